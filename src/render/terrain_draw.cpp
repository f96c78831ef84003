// Level-of-detail terrain drawing. Not built yet: a terrain draws nothing.
#include "render/render_local.h"

void terrain_draw(Scene&, int32_t, int32_t) {}
