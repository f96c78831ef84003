// Text drawing in GLUT's fonts, for the loading screen and the overlay.
#pragma once

#include <string_view>

// Draws text whose first character's origin is at (x, y), in fractions of
// the window from its lower left corner: in the stroke font scaled by
// (scale_x, scale_y), or in the bitmap font, where the scale is not used.
// The matrices, the matrix mode, lighting, 2D texturing and the colour's
// red, green and blue are as they were afterwards.
void draw_text(std::string_view text, float x, float y, float scale_x, float scale_y,
               float red, float green, float blue, bool stroke);
