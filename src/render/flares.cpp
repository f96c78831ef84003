// Lens flares of a scene's lights. Not built yet: lights have no flares.
#include "render/render_local.h"

void flares_draw(Scene&, int32_t, int32_t) {}
