// The encoder of the show's image files, the mirror of image.h: the forward
// Haar transform, quantisers per level stored as the decoder applies them,
// and the symbol and magnitude streams. kelp's "img encode" command and the
// tests use it; the engine itself only decodes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/image.h"

struct ImageEncodeOptions {
    int levels = -1;    // L (0 to 16); -1 picks one from the size
    int quality = 75;   // 1 to 100: higher is better and bigger
    bool grey = false;  // one grey plane (8 bits) instead of colour (24 bits)
};

// Encodes width x height pixels, red first, of 1 (grey), 3 (RGB) or 4 (RGBA,
// alpha ignored) bytes each. Colour input with grey set is reduced to its
// luma; grey input without grey set becomes a colour image with zero colour
// differences. Returns the file's bytes, or nothing with a message in error.
std::optional<std::vector<uint8_t>> image_encode(std::span<const uint8_t> pixels, int32_t width,
                                                 int32_t height, int channels,
                                                 const ImageEncodeOptions& options, std::string& error);

// The level count used when none is asked for: the low-pass band keeps at
// least 4 samples on the short side, and at most 6 levels.
int image_default_levels(int32_t width, int32_t height);

// The quantiser step of the finest detail band of luma at a quality.
double image_quality_step(int quality);

// Forward transform in place, the exact inverse of inverse_haar without its
// smoothing: per level horizontal then vertical analysis, the coarser levels
// on the upper-left quarter. An odd last row or column is carried over.
void forward_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride,
                  int32_t levels);

// One plane's part of the file.
struct EncodedPlane {
    std::vector<double> table;     // levels + 2 quantiser entries
    std::vector<uint8_t> symbols;  // packed four to a byte
    std::vector<uint8_t> values;   // packed b-bit fields
    uint32_t symbol_count = 0;
    uint32_t value_count = 0;
    uint8_t value_bits = 1;
    // The plane exactly as the decoder will rebuild it, before conversion to
    // bytes.
    std::vector<double> reconstruction;
};

// Encodes one plane of samples (luma, a colour difference or grey) with the
// given quantiser steps, one per detail level and then the low-pass band.
// Each table entry stored is 1 / step; coefficients are multiples of the
// scale the decoder derives from it. A step widens where a band's largest
// coefficient would not fit the value width; the value width is the one
// from the narrowest that keeps the steps up to 8 that gives the smallest
// streams.
//
// The decoder smooths blocks whose detail is exactly zero, which would blur
// sharp edges and fine patterns, so the details are chosen in a closed loop:
// level by level, coarsest first, the level is rebuilt with the decoder's
// own synthesis from what the decoder will have, and the remaining error is
// fed back into the level's details while that lowers it.
EncodedPlane encode_plane(std::span<const double> samples, int32_t width, int32_t height, int32_t levels,
                          std::span<const double> steps);

// One analysis step (horizontal, then vertical) on the w x h upper-left part
// of a plane: the inverse of one synthesis step of inverse_haar without its
// smoothing.
void forward_haar_step(std::span<double> plane, int32_t width, int32_t height, int32_t stride);

// Symbols and values for quantised coefficients in raster order; trailing
// zeros are left out (the decoder's planes start cleared). Every magnitude
// must be below 2^bits.
void coefficients_to_stream(std::span<const int32_t> coefficients, int bits, EncodedPlane& out);

// The colour model of the format: luma and the two colour differences.
struct YuvSample {
    double y, u, v;
};
YuvSample image_rgb_to_yuv(double red, double green, double blue);
