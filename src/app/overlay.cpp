// Replaced by the text and overlay drawing.
#include "app/overlay.h"
void draw_text(std::string_view, float, float, float, float, float, float, float, bool) {}
void overlay_draw(int32_t) {}
void overlay_draw_fps() {}
