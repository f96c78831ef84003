// PLACEHOLDERS: the filter, distortion and colour operations whose bodies
// are not written yet. Each one here does nothing at all (the destination
// keeps its pixels, the random state is untouched), so a program that uses
// one still runs but its picture is incomplete.
//
// To write an operation: define it in filters.cpp or colour_ops.cpp with
// the signature its header declares, and delete its placeholder from this
// file in the same change (two definitions do not link). Delete the file
// when it is empty. Nothing else needs to change: the dispatch table in
// ops.cpp already calls these functions, and the build picks up every
// .cpp file of this directory.
#include "texgen/colour_ops.h"
#include "texgen/filters.h"

namespace texop {

// Colour operations and combiners (colour_ops.h).
void blend(int, int, int, float, float) {}
void multiply(int, int, int, float, float) {}
void dissolve(int, int, int, float, float) {}
void darker(int, int, int, float, float) {}
void lighter(int, int, int, float, float) {}
void xor_(int, int, int, float, float) {}
void or_(int, int, int, float, float) {}
void and_(int, int, int, float, float) {}
void scale_rgb(int, int, float, float, float) {}
void scale_hsv(int, int, float, float, float) {}
void add_rgb(int, int, int32_t, int32_t, int32_t) {}
void shift_hsv(int, int, float, float, float) {}
void sine_map(int, int, float, float, float) {}
void equalise(int, int) {}
void equalise_range(int, int) {}
void invert(int, int) {}
void rotate_bits(int, int, int32_t) {}

// Filters and distortions (filters.h).
void edge_magnitude(int, int) {}
void blur(int, int) {}
void sharpen(int, int) {}
void edge_horizontal(int, int) {}
void edge_vertical(int, int) {}
void blur_horizontal(int, int, int32_t) {}
void mirror_blend(int, int, int32_t) {}
void median(int, int) {}
void wave(int, int, float, float, float, float) {}
void twirl(int, int, float, float) {}
void displace(int, int, int, float, float) {}
void tile_half(int, int) {}
void jitter(int, int, int32_t, int32_t) {}
void offset(int, int, int32_t, int32_t) {}
void quadrant_mirror(int, int, int32_t) {}
void tunnel(int, int, float) {}
void emboss_angle(int, int) {}
void log_polar(int, int) {}
void erode(int, int) {}
void dilate(int, int) {}

}  // namespace texop
