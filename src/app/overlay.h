// Text drawing in GLUT's fonts and the statistics overlay.
#pragma once

#include <cstdint>
#include <string_view>

void draw_text(std::string_view text, float x, float y, float scale_x, float scale_y,
               float red, float green, float blue, bool stroke);

// The lines "time" to "avfps"; the counters are cleared as they are shown.
void overlay_draw(int32_t ms);
// The last line, "fps", drawn after the frame driver updated its text.
void overlay_draw_fps();
