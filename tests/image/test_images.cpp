/*
 * Paints repeatable pictures from a formula and measures how near a decoded picture comes to its
 * source. A test paints with make_picture, runs the pixels through the codec, and brings both
 * sides to the same layout: bgr0_to_rgb reorders colour output, while luma_of reduces the source
 * for grey output. psnr then compares the two sample by sample. Nothing is kept between calls;
 * even the random generator starts afresh for each picture, so equal arguments give equal pixels.
 */
#include "test_images.h"

#include <cmath>
#include <limits>

#include "common/common.h"

namespace imgtest {

// There is no default case, so a compiler can warn when a new pattern lacks a name. The "?" is for
// values outside the enum.
const char* pattern_name(Pattern pattern) {
    switch (pattern) {
        case Pattern::flat: return "flat";
        case Pattern::gradient: return "gradient";
        case Pattern::radial: return "radial";
        case Pattern::edges: return "edges";
        case Pattern::noise: return "noise";
        case Pattern::photo_like: return "photo_like";
    }
    return "?";
}

namespace {

// A small fixed generator so the pictures are the same on every run.
struct Lcg {
    uint32_t state = 12345;
    uint8_t next() {
        // The unsigned product wraps modulo 2^32, which is well defined and part of the generator.
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        return static_cast<uint8_t>(state >> 24);
    }
};

// Limits come before the conversion, since a double outside the byte range must not be cast.
// Halves round away from zero: 0.5 gives 1.
uint8_t clamp_byte(double v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(std::lround(v));
}

}  // namespace

RgbPicture make_picture(Pattern pattern, int width, int height) {
    RgbPicture p{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    Lcg lcg;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* px = &p.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // fx and fy run from 0 at the first pixel to 1 at the last; a side of one pixel would
            // divide by zero and gets 0.
            const double fx = width > 1 ? static_cast<double>(x) / (width - 1) : 0.0;
            const double fy = height > 1 ? static_cast<double>(y) / (height - 1) : 0.0;
            switch (pattern) {
                case Pattern::flat:
                    px[0] = 180; px[1] = 90; px[2] = 30;
                    break;
                case Pattern::gradient:
                    px[0] = clamp_byte(255 * fx);
                    px[1] = clamp_byte(255 * fy);
                    // Stays between 28 and 228, so blue never reaches the clamp.
                    px[2] = clamp_byte(128 + 100 * (fx - fy));
                    break;
                case Pattern::radial: {
                    const double d = std::hypot(fx - 0.5, fy - 0.4);
                    px[0] = clamp_byte(255 * (1 - d));
                    // Falls below zero far from the centre: at the corner fx = 0, fy = 1, d is
                    // about 0.78 and the clamp gives 0.
                    px[1] = clamp_byte(200 * (1 - 1.5 * d));
                    px[2] = clamp_byte(60 + 150 * d);
                    break;
                }
                case Pattern::edges: {
                    const bool check = ((x / 8) + (y / 8)) % 2 == 0;
                    // Measured in pixels, not fractions, so the disc stays round in any format. At
                    // 40 x 24 its centre is (24, 12) and its radius 7.2. The disc covers the
                    // 8-pixel checks.
                    const bool disc = std::hypot(x - width * 0.6, y - height * 0.5) < std::min(width, height) * 0.3;
                    px[0] = disc ? 250 : check ? 20 : 200;
                    px[1] = disc ? 30 : check ? 20 : 200;
                    px[2] = disc ? 40 : check ? 120 : 200;
                    break;
                }
                case Pattern::noise:
                    px[0] = lcg.next(); px[1] = lcg.next(); px[2] = lcg.next();
                    break;
                case Pattern::photo_like: {
                    // Smooth shapes with a little grain, like a photograph.
                    const double base = 120 + 60 * std::sin(fx * 5.1) * std::cos(fy * 3.7);
                    // One value from -4 to 4 is shared by all three channels, so the grain changes
                    // brightness more than hue.
                    const int grain = (lcg.next() % 9) - 4;
                    px[0] = clamp_byte(base + 40 * fx + grain);
                    px[1] = clamp_byte(base * 0.8 + 30 * fy + grain);
                    px[2] = clamp_byte(base * 0.6 + 50 * (1 - fx) + grain);
                    break;
                }
            }
        }
    }
    return p;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal inputs, and empty ones, end here; otherwise the error below would be a division by
    // zero.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    const double mse = sum / static_cast<double>(a.size());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> bgr0_to_rgb(const std::vector<uint8_t>& bgr0) {
    // Four bytes in, three out; the fourth byte of each pixel is dropped.
    std::vector<uint8_t> rgb(bgr0.size() / 4 * 3);
    for (std::size_t i = 0; i < bgr0.size() / 4; ++i) {
        rgb[3 * i + 0] = bgr0[4 * i + 2];
        rgb[3 * i + 1] = bgr0[4 * i + 1];
        rgb[3 * i + 2] = bgr0[4 * i + 0];
    }
    return rgb;
}

std::vector<uint8_t> luma_of(const RgbPicture& picture) {
    std::vector<uint8_t> out(picture.rgb.size() / 3);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The weights add up to 1, so white stays 255 and the result fits a byte. The flat
        // picture's 180, 90, 30 gives 110.4, stored as 110.
        const double y = 0.3 * picture.rgb[3 * i] + 0.59 * picture.rgb[3 * i + 1] + 0.11 * picture.rgb[3 * i + 2];
        out[i] = static_cast<uint8_t>(rnd(y));
    }
    return out;
}

}  // namespace imgtest
