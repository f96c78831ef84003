// The pixel helpers the operations share: truncation and clamping as the
// generator defines them, the cosine-weighted sampling, the two square
// roots and the colour space conversions.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/common.h"
#include "texgen/texgen_local.h"

namespace {

// The show's pi as the generator uses it, a 32-bit float (3.1415926536 and
// the true value round to the same float).
constexpr float tex_pi = static_cast<float>(show_pi);
static_assert(tex_pi == 3.1415926536f);

}  // namespace

int32_t tex_trunc(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

uint8_t tex_clamp(double c) {
    if (c >= 255.0) return 255;
    if (c <= 0.0) return 0;
    if (std::isnan(c)) return 0;
    return static_cast<uint8_t>(c);
}

float tex_cos(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }
float tex_sin(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }

float tex_cosine_weight(float s) {
    const float c = tex_cos(s * tex_pi);
    return (1.0f - c) * 0.5f;
}

TexRgb tex_cosine_blend_weighted(const std::array<TexRgb, 4>& k, float wx, float wy) {
    const float w0 = (1.0f - wx) * (1.0f - wy);
    const float w1 = wx * (1.0f - wy);
    const float w2 = (1.0f - wx) * wy;
    const float w3 = wx * wy;
    auto channel = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        const float sum = static_cast<float>(a) * w0 + static_cast<float>(b) * w1 +
                          static_cast<float>(c) * w2 + static_cast<float>(d) * w3;
        return tex_low8(tex_trunc(sum));
    };
    return {channel(k[0].r, k[1].r, k[2].r, k[3].r), channel(k[0].g, k[1].g, k[2].g, k[3].g),
            channel(k[0].b, k[1].b, k[2].b, k[3].b)};
}

TexRgb tex_cosine_blend(const std::array<TexRgb, 4>& corners, float sx, float sy) {
    return tex_cosine_blend_weighted(corners, tex_cosine_weight(sx), tex_cosine_weight(sy));
}

TexRgb tex_sample(int layer, float fx, float fy) {
    const int32_t ix = tex_trunc(fx);
    const int32_t iy = tex_trunc(fy);
    const float sx = fx - static_cast<float>(ix);
    const float sy = fy - static_cast<float>(iy);
    const int32_t wm = texgen_canvas().width_mask;
    const int32_t hm = texgen_canvas().height_mask;
    // ix + 1 in unsigned arithmetic: INT32_MAX + 1 wraps as the processor would.
    const int32_t x0 = ix & wm;
    const int32_t x1 = static_cast<int32_t>(static_cast<uint32_t>(ix) + 1u) & wm;
    const int32_t y0 = iy & hm;
    const int32_t y1 = static_cast<int32_t>(static_cast<uint32_t>(iy) + 1u) & hm;
    return tex_cosine_blend({tex_get(layer, x0, y0), tex_get(layer, x1, y0), tex_get(layer, x0, y1),
                             tex_get(layer, x1, y1)},
                            sx, sy);
}

float approx_sqrt(float x) {
    // 32-bit wrapping arithmetic, as the bit trick is defined on int32.
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const int32_t d = static_cast<int32_t>(b - 0x3F800000u);
    const uint32_t r = static_cast<uint32_t>(d >> 1) + 0x3F800000u;
    return std::bit_cast<float>(r);
}

uint32_t isqrt(uint32_t n) {
    if (n == 0) return 0;
    // The sum n / x + x is formed in 64 bits: for n near 2^32 the first step
    // would otherwise overflow to 0 and the next one divide by zero.
    uint64_t x = n;
    for (;;) {
        const uint64_t next = (n / x + x) / 2;
        if (static_cast<uint32_t>(x - next) <= 1u) return static_cast<uint32_t>(next);
        x = next;
    }
}

TexHsv rgb_to_hsv(float r, float g, float b) {
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    TexHsv out;
    out.v = mx;
    out.s = (mx != 0.0f) ? (mx - mn) / mx : 0.0f;
    if (out.s == 0.0f) {
        out.h = -1.0f;
        return out;
    }
    const float d = mx - mn;
    float h;
    if (r == mx)
        h = (g - b) / d;
    else if (g == mx)
        h = 2.0f + (b - r) / d;
    else
        h = 4.0f + (r - g) / d;
    h *= 60.0f;
    while (h < 0.0f) h += 360.0f;
    while (h >= 360.0f) h -= 360.0f;
    out.h = h;
    return out;
}

namespace {
// Brings a hue into 0 <= h < 360 by adding or subtracting 360. Far from the
// range the steps would never end (360 vanishes against a huge float), so
// such a hue is first reduced exactly with fmod; within a million turns the
// literal steps are taken.
float wrap_hue(float h) {
    if (!std::isfinite(h)) return h;
    if (std::fabs(h) > 360.0f * 1.0e6f) h = static_cast<float>(std::fmod(static_cast<double>(h), 360.0));
    while (h < 0.0f) h += 360.0f;
    while (h >= 360.0f) h -= 360.0f;
    return h;
}
}  // namespace

TexRgbF hsv_to_rgb(float h, float s, float v) {
    h = wrap_hue(h);
    if (s == 0.0f) return {v, v, v};
    const float hh = h / 60.0f;
    int32_t i = tex_trunc(hh);
    const float f = hh - static_cast<float>(i);
    const float p = v * (1.0f - s);
    const float q = v * (1.0f - s * f);
    const float t = v * (1.0f - s * (1.0f - f));
    switch (i) {
        case 0: return {v, t, p};
        case 1: return {q, v, p};
        case 2: return {p, v, t};
        case 3: return {p, q, v};
        case 4: return {t, p, v};
        case 5: return {v, p, q};
        default: {
            // Only a hue that is not a number (or infinite) gets here. It
            // has no sector; every channel is NaN, which clamps to 0.
            const float nan = std::numeric_limits<float>::quiet_NaN();
            return {nan, nan, nan};
        }
    }
}
