// Soft bodies in the pass: the simulation step and the skin rebuilt from the
// nodes before drawing. Not built yet: a soft body stays a rigid mesh.
#include "render/render_local.h"

void flex_step(Scene&, int32_t, int32_t, float, int32_t) {}
void flex_build_surface(SceneObject&) {}
