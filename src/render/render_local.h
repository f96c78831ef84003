// What the renderer's own files share: the steps of the scene pass, object
// drawing and transforms, and the entry points of the effects that draw
// inside the pass. Each effect is called from exactly one place of the pass.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scene/scene.h"

// ---- The scene pass (scene_pass.cpp) -------------------------------------------

// Loads the current camera's view into the model-view matrix; nothing
// without cameras or with the current camera past the last.
void scene_setup_camera(Scene& scene, int32_t t);
// Moves the lights (attractors integrate steps frames), sets their OpenGL
// positions through the current view and their screen positions.
void scene_update_lights(Scene& scene, int32_t t, int32_t steps);
// The scene's lights (at most 8, as many as out holds) in the space of
// object i drawn at t and moved by a grid-copy offset.
void object_light_positions(const Scene& scene, int32_t i, int32_t t, const Vec3& copy_offset, std::span<Vec3> out);

// ---- Object transforms (transform.cpp) ----------------------------------------

// Multiplies the current OpenGL matrix by object i's transform at frame t,
// with its ancestors (forward: parent x ... x object; inverse: the reverse).
void object_apply_transform(const Scene& scene, int32_t i, int32_t t, bool itself, bool inverse);

// ---- Object drawing (object_draw.cpp) ------------------------------------------

// Draws one object whose transform is on the model-view matrix; light
// positions are the scene's lights in the object's own space (one a light).
void object_draw(SceneObject& object, const Scene& scene, int32_t t, std::span<const Vec3> light_positions);
// The toon shading coordinates: s of every first texture coordinate.
void toon_prepare(SceneObject& object, std::span<const Vec3> light_positions);

// ---- Effects inside the pass ------------------------------------------------------
// shadows.cpp, particles_draw.cpp, flares.cpp, flex_step.cpp, terrain_draw.cpp,
// bump.cpp.
// The stencil shadows, particles, flares, terrain, soft bodies, bump mapping
// and refraction each enter the pass through these entries. Until an effect is built its entry
// draws nothing and changes nothing, so a scene that asks for it draws as if
// it did not.

void shadow_pass(Scene& scene, int32_t t);
// The off-screen and on-screen shadow tests and the shadow preparation of an
// object that casts shadows. The off-screen test returns whether one of its
// shadows may reach the screen.
bool shadow_flags_off_screen(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);
void shadow_flags_on_screen(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);
void shadow_prepare(SceneObject& object, const Scene& scene, std::span<const Vec3> light_positions);

void particles_follow_light(ParticleSystem& system, const SceneLight& light);
void particles_step(ParticleSystem& system, int32_t steps);
void particles_draw(Scene& scene);
void flares_draw(Scene& scene, int32_t t, int32_t steps);

// Advances soft body object_index by substeps integration steps of size
// step with method 0 (Euler), 1 (midpoint) or another (the four-stage rule),
// with contacts against the scene's objects and itself. The skin is rebuilt
// by object drawing (flex_build_surface, scene module).
void flex_step(Scene& scene, int32_t object_index, int32_t substeps, float step, int32_t method);
// A soft body's contact: its node, the other body's node (-1 for a box
// contact), the other object, and the normal the node is bounced along.
struct FlexContact {
    int32_t node = 0;
    int32_t other = -1;
    int32_t object = 0;
    Vec3 normal;
};
constexpr int32_t flex_max_contacts = 24;
// The contacts of soft body object_index as they stand (at most
// flex_max_contacts), and the velocity response to them: the steps use
// both; tests see them here.
std::vector<FlexContact> flex_contacts(Scene& scene, int32_t object_index);
void flex_contact_response(Scene& scene, int32_t object_index, std::span<const FlexContact> contacts);

void terrain_draw(Scene& scene, int32_t terrain_index, int32_t t);

void bump_prepare(SceneObject& object, std::span<const Vec3> light_positions);
void refraction_prepare(SceneObject& object);
// The bump surface pass of a bump-mapped object (dot-product or emboss).
void bump_draw(SceneObject& object, const Scene& scene);
