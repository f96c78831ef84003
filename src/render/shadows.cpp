// Stencil shadow volumes: the shadow pass after the opaque objects, the
// facing of faces toward each light and the screen tests that decide whether
// an object's volume is drawn. Not built yet: no shadow is drawn.
#include "render/render_local.h"

void shadow_pass(Scene&, int32_t) {}
bool shadow_flags_off_screen(SceneObject&, const Scene&, std::span<const Vec3>) { return false; }
void shadow_flags_on_screen(SceneObject&, const Scene&, std::span<const Vec3>) {}
void shadow_prepare(SceneObject&, const Scene&, std::span<const Vec3>) {}
