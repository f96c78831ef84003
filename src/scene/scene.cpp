// The scene records: the module's scene list and the operations that create
// scenes and objects with their defaults.
#include "common/engine_state.h"
#include "scene/scene.h"

SceneState& scene_state() {
    static SceneState state;
    return state;
}

void scene_state_reset() { scene_state() = SceneState{}; }

void scene_init(Scene& scene, std::string_view name) {
    scene = Scene{};
    scene.name = short_str(name);
    // The fog follows the far clipping distance of the moment the scene is
    // made; a later change of the far plane leaves it alone.
    const long double far_plane = engine().far_plane;
    scene.fog_start = static_cast<float>(0.2L * far_plane);
    scene.fog_end = static_cast<float>(far_plane);
}

int32_t scene_add_object(Scene& scene, std::string_view name) {
    SceneObject& object = scene.objects.emplace_back();
    object.name = short_str(name);
    return static_cast<int32_t>(scene.objects.size() - 1);
}
