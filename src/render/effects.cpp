// The entries of the effects that draw inside the scene pass. Each one is
// the single place where its effect joins the pass; the effects that are not
// built yet leave the picture and the records as they are.
#include "render/render_local.h"

void shadow_pass(Scene&, int32_t) {}
bool shadow_flags_off_screen(SceneObject&, const Scene&, std::span<const Vec3>) { return false; }
void shadow_flags_on_screen(SceneObject&, const Scene&, std::span<const Vec3>) {}
void shadow_prepare(SceneObject&, const Scene&, std::span<const Vec3>) {}

void particles_follow_light(ParticleSystem&, const SceneLight&) {}
void particles_step(ParticleSystem&, int32_t) {}
void particles_draw(Scene&) {}
void flares_draw(Scene&, int32_t, int32_t) {}

void flex_step(Scene&, int32_t, int32_t, float, int32_t) {}
void flex_build_surface(SceneObject&) {}

void terrain_draw(Scene&, int32_t, int32_t) {}

void bump_prepare(SceneObject&, std::span<const Vec3>) {}
void refraction_prepare(SceneObject&) {}
void bump_draw(SceneObject&, const Scene&) {}
