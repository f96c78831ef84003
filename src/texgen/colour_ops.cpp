// Colour operations and combiners of the texture generator.
//
// Every operation here except dissolve computes each output byte from the
// bytes at the same place only, so it writes the destination in place even
// when the destination is one of its sources. Products of a byte and a
// float parameter are formed in double precision, which holds them exactly:
// the truncation then sees the true value of the formula.
#include "texgen/texgen_local.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <vector>

#include "common/common.h"
#include "texgen/texgen.h"

namespace texop {

namespace {

// One byte-to-byte table per channel (red, green, blue).
using ChannelTable = std::array<uint8_t, 256>;
using ChannelTables = std::array<ChannelTable, 3>;

template <typename F>
ChannelTable make_table(F f) {
    ChannelTable t{};
    for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = f(v);
    return t;
}

// Maps every byte of the source through its channel's table into the
// destination.
void apply_tables(int source, int destination, const ChannelTables& tables) {
    std::span<const uint8_t> in = tex_layer(source);
    std::span<uint8_t> out = tex_layer(destination);
    for (std::size_t i = 0; i + 2 < out.size(); i += 3) {
        out[i] = tables[0][in[i]];
        out[i + 1] = tables[1][in[i + 1]];
        out[i + 2] = tables[2][in[i + 2]];
    }
}

void apply_same_table(int source, int destination, const ChannelTable& table) {
    apply_tables(source, destination, {table, table, table});
}

// Combines two layers byte by byte: out = f(s1, s2).
template <typename F>
void combine(int source1, int source2, int destination, F f) {
    std::span<const uint8_t> a = tex_layer(source1);
    std::span<const uint8_t> b = tex_layer(source2);
    std::span<uint8_t> out = tex_layer(destination);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = f(a[i], b[i]);
}

// A byte times a float parameter, exactly.
double scaled(uint8_t c, float factor) { return static_cast<double>(c) * static_cast<double>(factor); }

// trunc(s1 * a) and trunc(s2 * b) for the bitwise combiners; a product
// outside the int32 range (or NaN) truncates to INT32_MIN, whose low 8
// bits are 0.
uint32_t bits_of(uint8_t c, float factor) { return static_cast<uint32_t>(tex_trunc(scaled(c, factor))); }

// Limits x to lo..hi; NaN stays NaN (and later stores as 0).
float limit(float x, float lo, float hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// Rebuilds every pixel through HSV: adjust(h, s, v) changes the three in
// place; saturation is then limited to 0..1 and value to 0..255. The
// channels of the result lie in 0..255, where the clamping rule is plain
// truncation (and a NaN from absurd factors stores as 0).
template <typename Adjust>
void map_hsv(int source, int destination, Adjust adjust) {
    std::span<const uint8_t> in = tex_layer(source);
    std::span<uint8_t> out = tex_layer(destination);
    for (std::size_t i = 0; i + 2 < out.size(); i += 3) {
        TexHsv c = rgb_to_hsv(in[i], in[i + 1], in[i + 2]);
        adjust(c);
        c.s = limit(c.s, 0.0f, 1.0f);
        c.v = limit(c.v, 0.0f, 255.0f);
        const TexRgbF rgb = hsv_to_rgb(c.h, c.s, c.v);
        out[i] = tex_clamp(rgb.r);
        out[i + 1] = tex_clamp(rgb.g);
        out[i + 2] = tex_clamp(rgb.b);
    }
}

struct Histogram {
    std::array<std::array<uint32_t, 256>, 3> count{};
};

Histogram histogram_of(int layer) {
    Histogram hist;
    std::span<const uint8_t> px = tex_layer(layer);
    for (std::size_t i = 0; i + 2 < px.size(); i += 3) {
        ++hist.count[0][px[i]];
        ++hist.count[1][px[i + 1]];
        ++hist.count[2][px[i + 2]];
    }
    return hist;
}

// The cumulative table of the equalisations: acc starts at `start` and
// grows by count[v] * step (32-bit floats throughout); table[v] is acc
// rounded to the nearest integer, ties to even. Float sums can only stray
// a tiny fraction past the range, so the limit to 0..255 never changes a
// value that was meant to be in it.
ChannelTable cumulative_table(const std::array<uint32_t, 256>& count, float start, float step) {
    ChannelTable t{};
    float acc = start;
    for (int v = 0; v < 256; ++v) {
        acc = acc + static_cast<float>(count[static_cast<std::size_t>(v)]) * step;
        t[static_cast<std::size_t>(v)] = static_cast<uint8_t>(std::clamp(rnd(acc), 0, 255));
    }
    return t;
}

float pixel_count() {
    return static_cast<float>(static_cast<int64_t>(texgen_canvas().width) * texgen_canvas().height);
}

// The largest number of dissolve steps per source: 16 per pixel, which
// runs densities up to 10.67 exactly (by then every pixel has been
// overwritten many times over). It keeps an absurd density in a damaged
// program from running for hours.
constexpr int64_t dissolve_steps_per_pixel = 16;

int64_t dissolve_count(float density) {
    const int64_t pixels = static_cast<int64_t>(texgen_canvas().width) * texgen_canvas().height;
    // w * h * (d * 1.5) is exact in double: 24 bits of d, 2 of 1.5 and at
    // most 24 of the pixel count.
    const double want = static_cast<double>(pixels) * (static_cast<double>(density) * 1.5);
    if (!(want > 0.0)) return 0;  // also NaN
    const double cap = static_cast<double>(pixels * dissolve_steps_per_pixel);
    if (want >= cap) return pixels * dissolve_steps_per_pixel;
    return static_cast<int64_t>(std::nearbyint(want));  // ties to even
}

}  // namespace

// ---------------------------------------------------------------------------
// Combiners of two sources

void blend(int source1, int source2, int destination, float factor1, float factor2) {
    if (!texgen_has_canvas()) return;
    combine(source1, source2, destination,
            [=](uint8_t a, uint8_t b) { return tex_clamp(scaled(a, factor1) + scaled(b, factor2)); });
}

void multiply(int source1, int source2, int destination, float factor_a, float factor_b) {
    if (!texgen_has_canvas()) return;
    const double f = static_cast<double>(factor_a) * static_cast<double>(factor_b) * 0.00392156862745;
    combine(source1, source2, destination,
            [=](uint8_t a, uint8_t b) { return tex_clamp(static_cast<double>(a * b) * f); });
}

void darker(int source1, int source2, int destination, float weight1, float weight2) {
    if (!texgen_has_canvas()) return;
    combine(source1, source2, destination,
            [=](uint8_t a, uint8_t b) { return scaled(a, weight1) < scaled(b, weight2) ? a : b; });
}

void lighter(int source1, int source2, int destination, float weight1, float weight2) {
    if (!texgen_has_canvas()) return;
    combine(source1, source2, destination,
            [=](uint8_t a, uint8_t b) { return scaled(a, weight1) > scaled(b, weight2) ? a : b; });
}

void xor_(int source1, int source2, int destination, float factor1, float factor2) {
    if (!texgen_has_canvas()) return;
    combine(source1, source2, destination, [=](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(bits_of(a, factor1) ^ bits_of(b, factor2));
    });
}

void or_(int source1, int source2, int destination, float factor1, float factor2) {
    if (!texgen_has_canvas()) return;
    combine(source1, source2, destination, [=](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(bits_of(a, factor1) | bits_of(b, factor2));
    });
}

void and_(int source1, int source2, int destination, float factor1, float factor2) {
    if (!texgen_has_canvas()) return;
    combine(source1, source2, destination, [=](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(bits_of(a, factor1) & bits_of(b, factor2));
    });
}

// A fixed-seed random mix: pixels of both sources copied to their own
// places on a grey picture, two per step and source, built in the scratch
// layer and then copied to the destination.
void dissolve(int source1, int source2, int destination, float density1, float density2) {
    if (!texgen_has_canvas()) return;
    const int32_t wm = texgen_canvas().width_mask, hm = texgen_canvas().height_mask;
    // The picture is built in the scratch layer. When a source is the
    // scratch layer itself, it is built aside instead, so that the grey
    // fill does not wipe the source before its pixels are taken.
    std::span<uint8_t> scratch = tex_layer(tex_scratch_layer);
    const bool reads_scratch = source1 == tex_scratch_layer || source2 == tex_scratch_layer;
    std::vector<uint8_t> aside;
    std::span<uint8_t> out = scratch;
    if (reads_scratch) {
        aside.resize(scratch.size());
        out = aside;
    }
    std::fill(out.begin(), out.end(), uint8_t{127});
    texgen_set_random_state(0x02B49C6Au);

    const int32_t w = texgen_canvas().width;
    auto copy_pixel = [&](int source, uint32_t x, uint32_t y) {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x) * 3;
        const uint8_t* from = tex_pixel(source, static_cast<int32_t>(x), static_cast<int32_t>(y));
        out[at] = from[0];
        out[at + 1] = from[1];
        out[at + 2] = from[2];
    };
    const uint32_t xm = static_cast<uint32_t>(wm), ym = static_cast<uint32_t>(hm);
    const int64_t count1 = dissolve_count(density1), count2 = dissolve_count(density2);
    for (int64_t i1 = 0, i2 = 0; i1 < count1 || i2 < count2;) {
        if (i1 < count1) {
            uint32_t x = (texgen_random() >> 1) & xm;
            uint32_t y = texgen_random() & ym;
            copy_pixel(source1, x, y);
            x = texgen_random() & xm;
            y = (texgen_random() >> 2) & ym;
            copy_pixel(source1, x, y);
            ++i1;
        }
        if (i2 < count2) {
            uint32_t y = (texgen_random() >> 1) & ym;
            uint32_t x = texgen_random() & xm;
            copy_pixel(source2, x, y);
            y = texgen_random() & ym;
            x = (texgen_random() >> 2) & xm;
            copy_pixel(source2, x, y);
            ++i2;
        }
    }
    if (reads_scratch) std::copy(aside.begin(), aside.end(), scratch.begin());
    tex_copy_layer(tex_scratch_layer, destination);
}

// ---------------------------------------------------------------------------
// One source

void scale_rgb(int source, int destination, float red, float green, float blue) {
    if (!texgen_has_canvas()) return;
    auto scale_by = [](float f) {
        return make_table([f](int v) { return tex_clamp(scaled(static_cast<uint8_t>(v), f)); });
    };
    apply_tables(source, destination, {scale_by(red), scale_by(green), scale_by(blue)});
}

void add_rgb(int source, int destination, int32_t red, int32_t green, int32_t blue) {
    if (!texgen_has_canvas()) return;
    auto add = [](int32_t offset) {
        return make_table([offset](int v) {
            return static_cast<uint8_t>(std::clamp<int64_t>(int64_t{v} + offset, 0, 255));
        });
    };
    apply_tables(source, destination, {add(red), add(green), add(blue)});
}

void scale_hsv(int source, int destination, float hue, float saturation, float value) {
    if (!texgen_has_canvas()) return;
    map_hsv(source, destination, [=](TexHsv& c) {
        c.h = c.h * hue;
        c.s = c.s * saturation;
        c.v = c.v * value;
    });
}

void shift_hsv(int source, int destination, float hue, float saturation, float value) {
    if (!texgen_has_canvas()) return;
    map_hsv(source, destination, [=](TexHsv& c) {
        c.h = c.h + hue;
        c.s = c.s + saturation;
        c.v = c.v + value;
    });
}

void sine_map(int source, int destination, float red, float green, float blue) {
    if (!texgen_has_canvas()) return;
    auto wave = [](float frequency) {
        // f * pi is stored as a 32-bit float before it scales the value.
        const float fp = static_cast<float>(static_cast<double>(frequency) * show_pi);
        return make_table([fp](int v) {
            const double s = std::sin(static_cast<double>(v) * static_cast<double>(fp));
            return tex_low8(tex_trunc((s + 1.0) * 127.5));
        });
    };
    apply_tables(source, destination, {wave(red), wave(green), wave(blue)});
}

void equalise(int source, int destination) {
    if (!texgen_has_canvas()) return;
    const Histogram hist = histogram_of(source);
    const float step = 255.0f / pixel_count();
    ChannelTables tables;
    for (int c = 0; c < 3; ++c) tables[c] = cumulative_table(hist.count[c], 0.0f, step);
    apply_tables(source, destination, tables);
}

void equalise_range(int source, int destination) {
    if (!texgen_has_canvas()) return;
    const Histogram hist = histogram_of(source);
    ChannelTables tables;
    for (int c = 0; c < 3; ++c) {
        const std::array<uint32_t, 256>& count = hist.count[c];
        int lo = 255, hi = 0;
        for (int v = 0; v < 256; ++v)
            if (count[static_cast<std::size_t>(v)] != 0) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        const float step = static_cast<float>(hi - lo) / pixel_count();
        tables[c] = cumulative_table(count, static_cast<float>(lo), step);
    }
    apply_tables(source, destination, tables);
}

void invert(int source, int destination) {
    if (!texgen_has_canvas()) return;
    apply_same_table(source, destination, make_table([](int v) { return static_cast<uint8_t>(255 - v); }));
}

void rotate_bits(int source, int destination, int32_t count) {
    if (!texgen_has_canvas()) return;
    const uint32_t n = static_cast<uint32_t>(count);
    const uint32_t left = n & 31u, right = (8u - n) & 31u;
    apply_same_table(source, destination, make_table([=](int v) {
                         const uint32_t c = static_cast<uint32_t>(v);
                         return static_cast<uint8_t>((c << left) | (c >> right));
                     }));
}

}  // namespace texop
