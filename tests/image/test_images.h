// Synthetic pictures for the codec tests and their quality measure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imgtest {

// width x height pixels of red, green, blue.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

enum class Pattern { flat, gradient, radial, edges, noise, photo_like };
const char* pattern_name(Pattern pattern);

RgbPicture make_picture(Pattern pattern, int width, int height);

// Peak signal-to-noise ratio in dB over all samples (infinity when equal).
// a and b hold the same number of samples.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Blue-first decoder output (B, G, R, 0) to red-first RGB.
std::vector<uint8_t> bgr0_to_rgb(const std::vector<uint8_t>& bgr0);

// The luma the encoder makes of a colour picture, rounded to bytes.
std::vector<uint8_t> luma_of(const RgbPicture& picture);

}  // namespace imgtest
