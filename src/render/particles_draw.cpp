// Particle systems inside a scene: following their lights, stepping and
// drawing. Not built yet: particles neither move nor draw.
#include "render/render_local.h"

void particles_follow_light(ParticleSystem&, const SceneLight&) {}
void particles_step(ParticleSystem&, int32_t) {}
void particles_draw(Scene&) {}
