// The scene records: the module's scene list and the operations that create
// scenes and objects with their defaults.
#include <algorithm>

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

namespace {

// The ten values of a SURFACE record in their order, for either constness.
template <typename Surface>
auto& surface_slot(Surface& surface, int32_t i) {
    const int32_t k = std::clamp(i, 0, surface_value_count - 1);
    if (k < 3) return surface.ambient[static_cast<std::size_t>(k)];
    if (k < 6) return surface.diffuse[static_cast<std::size_t>(k - 3)];
    if (k < 9) return surface.specular[static_cast<std::size_t>(k - 6)];
    return surface.shininess;
}

}  // namespace

float& surface_value(ObjectSurface& surface, int32_t i) { return surface_slot(surface, i); }
float surface_value(const ObjectSurface& surface, int32_t i) { return surface_slot(surface, i); }

int32_t scene_add_object(Scene& scene, std::string_view name) {
    SceneObject& object = scene.objects.emplace_back();
    object.name = short_str(name);
    return static_cast<int32_t>(scene.objects.size() - 1);
}
