// Colour operations and combiners: per-pixel changes of one layer and
// combinations of two layers into a third.
//
// The dispatch table (ops.cpp) already calls these with their parameters
// decoded: layers are checked to be 0..5 and integer parameters truncated,
// and nothing runs on an empty canvas. Terrain creation calls some of them
// directly, on a canvas whose size comes from a script, so each one also
// returns at once when !texgen_has_canvas().
// Each function is defined in colour_ops.cpp.
//
// "xor", "or" and "and" are operator words in C++, so those three carry a
// trailing underscore.
#pragma once

#include <cstdint>

namespace texop {

void blend(int source1, int source2, int destination, float factor1, float factor2);      // 10
void multiply(int source1, int source2, int destination, float factor_a, float factor_b); // 11
void dissolve(int source1, int source2, int destination, float density1, float density2); // 12
void darker(int source1, int source2, int destination, float weight1, float weight2);     // 13
void lighter(int source1, int source2, int destination, float weight1, float weight2);    // 14
void xor_(int source1, int source2, int destination, float factor1, float factor2);       // 15
void or_(int source1, int source2, int destination, float factor1, float factor2);        // 16
void and_(int source1, int source2, int destination, float factor1, float factor2);       // 17
void scale_rgb(int source, int destination, float red, float green, float blue);          // 20
void scale_hsv(int source, int destination, float hue, float saturation, float value);    // 21
void add_rgb(int source, int destination, int32_t red, int32_t green, int32_t blue);      // 22
void shift_hsv(int source, int destination, float hue, float saturation, float value);    // 23
void sine_map(int source, int destination, float red, float green, float blue);           // 24
void equalise(int source, int destination);                                               // 25
void equalise_range(int source, int destination);                                         // 26
void invert(int source, int destination);                                                 // 30
void rotate_bits(int source, int destination, int32_t count);                             // 32

}  // namespace texop
