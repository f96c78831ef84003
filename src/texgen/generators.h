// Operations that create a picture from nothing: value noise and its
// fractal sum, sine plasma, a radial spot, a flat fill, a checkerboard,
// soft blobs, the Mandelbrot set and a one-dimensional cellular automaton.
// Each writes one layer completely. Layers must be 0..5 (texgen_run_op
// checks that before calling); on an empty canvas they do nothing.
#pragma once

#include <cstdint>

namespace texop {

// Random value noise on a grid of step s, cosine-interpolated between the
// grid points; sets the random state to seed when seed != 0. range is
// meant to be a power of two (256 gives values 0..255). A step below 1
// counts as 1.
void noise(int layer, int32_t step, int32_t seed, int32_t range, bool colour);

// Grey sine plasma: trunc(float(a / 256) * (float(sin(y fy) 63.5 + 127) + sin(fx x) 63.5)),
// low 8 bits.
void plasma(int layer, float x_frequency, float y_frequency, float amplitude);

// noise(layer, step, seed, 1) and then octaves - 1 finer octaves of noise
// added with saturation, each with range (range * persistence) >> 8 and
// half the step.
void fractal_noise(int layer, int32_t step, int32_t seed, int32_t range, int32_t persistence,
                   int32_t octaves, bool colour);

// A white spot at the centre falling off linearly with the distance.
void spot(int layer, float falloff);

// Every pixel the low 8 bits of red, green, blue.
void fill(int layer, int32_t red, int32_t green, int32_t blue);

// A checkerboard of cell_width x cell_height cells whose cell at the origin
// has the second colour. A cell side below 1 counts as 1.
void checker(int layer, int32_t cell_width, int32_t cell_height, int32_t red1, int32_t green1,
             int32_t blue1, int32_t red2, int32_t green2, int32_t blue2);

// The most blobs one operation draws; a larger count draws this many.
constexpr int32_t tex_max_blobs = 65536;

// count soft blobs at random places (the random state := seed).
void blobs(int layer, int32_t seed, int32_t count, bool colour);

// Escape counts of the Mandelbrot set over the rectangle left..right,
// bottom..top: pixel (n, 255 - n, 255 - n).
void mandelbrot(int layer, float left, float bottom, float right, float top);

// A random first row (the random state := seed) and each further row from
// the row above by the rule's bits.
void automaton(int layer, int32_t seed, int32_t rule);

}  // namespace texop
