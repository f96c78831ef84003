// Neighbourhood filters and distortions: read one layer, write another.
// Coordinates wrap through the canvas masks, so filtered textures stay
// tileable.
//
// The dispatch table (ops.cpp) already calls these with their parameters
// decoded: layers are checked to be 0..5 and integer parameters truncated,
// and nothing runs on an empty canvas. Terrain creation calls some of them
// directly, on a canvas whose size comes from a script, so each one also
// returns at once when !texgen_has_canvas().
// Each function is defined in filters.cpp.
//
// Reading a source that is also the destination:
//  - "through scratch": tex_copy_layer(source, tex_scratch_layer), read
//    only the copy, write the destination directly;
//  - "into scratch": read the source (and map) directly, write layer 5,
//    then tex_copy_layer(tex_scratch_layer, destination).
#pragma once

#include <cstdint>

namespace texop {

void edge_magnitude(int source, int destination);                  // 31, through scratch
void blur(int source, int destination);                            // 33, through scratch
void sharpen(int source, int destination);                         // 34, through scratch
void edge_horizontal(int source, int destination);                 // 35, through scratch
void edge_vertical(int source, int destination);                   // 36, through scratch
void blur_horizontal(int source, int destination, int32_t radius); // 37, through scratch
void mirror_blend(int source, int destination, int32_t radius);    // 38, through scratch
void median(int source, int destination);                          // 39, through scratch
void wave(int source, int destination, float y_frequency, float x_amplitude, float x_frequency,
          float y_amplitude);                                      // 40, through scratch
void twirl(int source, int destination, float strength, float radius_factor);  // 41, through scratch
void displace(int source, int map, int destination, float x_factor, float y_factor);  // 42, into scratch
void tile_half(int source, int destination);                       // 43, into scratch
void jitter(int source, int destination, int32_t seed, int32_t amount);  // 44, into scratch
void offset(int source, int destination, int32_t x_offset, int32_t y_offset);  // 45, into scratch
void quadrant_mirror(int source, int destination, int32_t quadrant);  // 46, directly
void tunnel(int source, int destination, float depth);             // 47, through scratch
void emboss_angle(int source, int destination);                    // 48, through scratch
void log_polar(int source, int destination);                       // 49, into scratch
void erode(int source, int destination);                           // 50, through scratch
void dilate(int source, int destination);                          // 51, through scratch

}  // namespace texop
