// Bump mapping (dot-product and emboss) and refraction. Not built yet: such
// objects draw their other surfaces only.
#include "render/render_local.h"

void bump_prepare(SceneObject&, std::span<const Vec3>) {}
void refraction_prepare(SceneObject&) {}
void bump_draw(SceneObject&, const Scene&) {}
