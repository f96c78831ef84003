// What the image module's own files (and its tests) share: whole-file
// reading through the engine's file access, and the encoder's steps -- the
// forward transform, the quantised streams of one plane, the colour model.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "image/image.h"

// The named file's bytes (a loose file first, then the mounted archives);
// empty for a missing file.
std::vector<uint8_t> image_file_contents(const ShortStr& name);

// Whether the decoder may use its AVX2 loops on processors that have them
// (the default). Off, it uses the loops of the x86-64 baseline everywhere;
// the tests decode both ways. Takes effect from the next picture on.
void image_decoder_allow_wide_vectors(bool allow);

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
