// First cut: the camera's view and every object once, opaque.
#include <GL/gl.h>
#include <GL/glu.h>

#include <array>

#include "render/render.h"
#include "render/render_local.h"

void scene_setup_camera(Scene& scene, int32_t t) {
    if (scene.cameras.empty() || scene.current_camera < 0 ||
        scene.current_camera >= static_cast<int32_t>(scene.cameras.size()))
        return;
    SceneCamera& cam = scene.cameras[static_cast<std::size_t>(scene.current_camera)];
    spline_eval_hermite(cam.position_track, t, cam.position.x, cam.position.y, cam.position.z);
    spline_eval_hermite(cam.target_track, t, cam.target.x, cam.target.y, cam.target.z);
    gluLookAt(cam.position.x, cam.position.y, cam.position.z, cam.target.x, cam.target.y, cam.target.z, 0, 0, 1);
}

void scene_update_lights(Scene&, int32_t, int32_t) {}

void scene_render(Scene& scene, int32_t t, int32_t) {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    scene_setup_camera(scene, t);
    const std::array<Vec3, max_scene_lights> lights{};
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        glPushMatrix();
        object_apply_transform(scene, static_cast<int32_t>(i), t, true, false);
        object_draw(scene.objects[i], scene, t, std::span<const Vec3>(lights.data(), scene.lights.size()));
        glPopMatrix();
    }
}
