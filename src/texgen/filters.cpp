// Neighbourhood filters and distortions of the texture generator.
//
// Each operation reads its source in one of three ways, and the way
// decides what happens when the source is also the destination:
//  - through scratch: the source is first copied whole into the scratch
//    layer 5, every read comes from that copy and the results go straight
//    into the destination;
//  - into scratch: the source (and map) are read directly, the results go
//    into the scratch layer, which is then copied whole to the destination;
//  - directly (quadrant_mirror only), see there.
// The scratch layer keeps what the operation left there (the copy, or the
// result), as programs may go on to read it.
//
// All neighbour coordinates wrap by AND with the canvas masks; on any
// canvas that keeps them inside the canvas. Geometry (sample positions) is
// computed in 32-bit floats, as tex_sample takes it; values formed from
// bytes and a real weight are computed in double, which holds them
// exactly.
#include "texgen/texgen_local.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "texgen/texgen.h"

namespace texop {

namespace {

constexpr int scratch = tex_scratch_layer;

__extension__ using u128 = unsigned __int128;

int32_t canvas_w() { return texgen_canvas().width; }
int32_t canvas_h() { return texgen_canvas().height; }
std::size_t row_bytes() { return static_cast<std::size_t>(texgen_canvas().width) * 3; }

float tex_atan(float a) { return static_cast<float>(std::atan(static_cast<double>(a))); }
float tex_exp(float a) { return static_cast<float>(std::exp(static_cast<double>(a))); }

// Where an operation writes its results: straight into a layer, or, when
// the operation also reads that layer while it writes, into a private copy
// of the layer that replaces it at the end. Writing into a layer that is
// still being read would let early results leak into later ones.
class LayerWriter {
public:
    LayerWriter(int layer, bool layer_is_read) : layer_(layer), aside_(layer_is_read) {
        std::span<uint8_t> px = tex_layer(layer);
        if (aside_) {
            own_.assign(px.begin(), px.end());
            data_ = own_.data();
        } else {
            data_ = px.data();
        }
    }
    LayerWriter(const LayerWriter&) = delete;
    LayerWriter& operator=(const LayerWriter&) = delete;

    uint8_t* row(int32_t y) { return data_ + static_cast<std::size_t>(y) * row_bytes(); }
    void put(int32_t x, int32_t y, TexRgb c) {
        uint8_t* p = row(y) + static_cast<std::size_t>(x) * 3;
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    // Puts the results in place. Call once, after the last write.
    void finish() {
        if (!aside_) return;
        std::span<uint8_t> px = tex_layer(layer_);
        std::copy(own_.begin(), own_.end(), px.begin());
    }

private:
    int layer_;
    bool aside_;
    std::vector<uint8_t> own_;
    uint8_t* data_ = nullptr;
};

// Through scratch: copies the source into the scratch layer (reads then
// come from layer 5) and gives the writer of the destination. A
// destination that is the scratch layer itself is written aside, so that
// the operation reads the unchanged source throughout and the destination
// ends up holding its result as any other layer would.
LayerWriter through_scratch(int source, int destination) {
    tex_copy_layer(source, scratch);
    return LayerWriter(destination, destination == scratch);
}

// Into scratch: the results go to the scratch layer, aside when the
// operation reads the scratch layer as a source or map (for the same
// reason as above); finish_into_scratch then copies them to the
// destination.
LayerWriter into_scratch(bool reads_scratch) { return LayerWriter(scratch, reads_scratch); }

void finish_into_scratch(LayerWriter& out, int destination) {
    out.finish();
    tex_copy_layer(scratch, destination);
}

// ---------------------------------------------------------------------------
// 3 x 3 neighbourhoods

// The nine values of one channel around a pixel, row by row:
//   0 1 2      (x-1, y-1) (x, y-1) (x+1, y-1)
//   3 4 5  =   (x-1, y)   (x, y)   (x+1, y)
//   6 7 8      (x-1, y+1) (x, y+1) (x+1, y+1)
using Window = std::array<int32_t, 9>;

// Runs kernel(window) -> byte for every channel of every pixel, through
// scratch.
template <typename Kernel>
void neighbourhood_filter(int source, int destination, Kernel kernel) {
    LayerWriter out = through_scratch(source, destination);
    const uint8_t* s = tex_layer(scratch).data();
    const int32_t w = canvas_w(), h = canvas_h();
    const int32_t wm = texgen_canvas().width_mask, hm = texgen_canvas().height_mask;
    const std::size_t stride = row_bytes();
    // Byte offsets of each column's wrapped left and right neighbours.
    std::vector<std::size_t> left(static_cast<std::size_t>(w)), right(static_cast<std::size_t>(w));
    for (int32_t x = 0; x < w; ++x) {
        left[static_cast<std::size_t>(x)] = static_cast<std::size_t>((x - 1) & wm) * 3;
        right[static_cast<std::size_t>(x)] = static_cast<std::size_t>((x + 1) & wm) * 3;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* up = s + static_cast<std::size_t>((y - 1) & hm) * stride;
        const uint8_t* mid = s + static_cast<std::size_t>(y) * stride;
        const uint8_t* down = s + static_cast<std::size_t>((y + 1) & hm) * stride;
        uint8_t* o = out.row(y);
        for (int32_t x = 0; x < w; ++x) {
            const std::size_t l = left[static_cast<std::size_t>(x)];
            const std::size_t c = static_cast<std::size_t>(x) * 3;
            const std::size_t r = right[static_cast<std::size_t>(x)];
            for (std::size_t ch = 0; ch < 3; ++ch) {
                const Window n{up[l + ch],  up[c + ch],  up[r + ch],  mid[l + ch], mid[c + ch],
                               mid[r + ch], down[l + ch], down[c + ch], down[r + ch]};
                o[c + ch] = kernel(n);
            }
        }
    }
    out.finish();
}

uint8_t limit_byte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The median of nine values by a fixed exchange network (19 exchanges):
// after it, n[4] holds the value with at least five values on either side.
uint8_t median_of(Window n) {
    auto order = [&](int a, int b) {
        const int32_t lo = std::min(n[a], n[b]), hi = std::max(n[a], n[b]);
        n[a] = lo;
        n[b] = hi;
    };
    order(1, 2), order(4, 5), order(7, 8);
    order(0, 1), order(3, 4), order(6, 7);
    order(1, 2), order(4, 5), order(7, 8);
    order(0, 3), order(5, 8), order(4, 7);
    order(3, 6), order(1, 4), order(2, 5);
    order(4, 7), order(4, 2), order(6, 4);
    order(4, 2);
    return static_cast<uint8_t>(n[4]);
}

// 127.5 / pi: the gradient's angle in (-pi/2, pi/2) becomes (-63.75, 63.75).
constexpr double emboss_scale = 40.584510488301454;

uint8_t emboss_value(int32_t gx, int32_t gy) {
    if (gx == 0) return gy > 0 ? 196 : (gy == 0 ? 128 : 64);
    const double a = std::atan(static_cast<double>(gy) / static_cast<double>(gx));
    const double v = gx < 0 ? a * emboss_scale : a * emboss_scale + 127.5;
    return tex_low8(tex_trunc(v));
}

}  // namespace

void blur(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination, [](const Window& n) {
        const int32_t sum = n[0] + 2 * n[1] + n[2] + 2 * n[3] + 4 * n[4] + 2 * n[5] + n[6] + 2 * n[7] + n[8];
        return static_cast<uint8_t>(sum >> 4);
    });
}

void sharpen(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination, [](const Window& n) {
        const int32_t corners = n[0] + n[2] + n[6] + n[8];
        const int32_t edges = n[1] + n[3] + n[5] + n[7];
        return limit_byte(((5 * n[4]) >> 1) - (corners >> 3) - (edges >> 2));
    });
}

void edge_vertical(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination, [](const Window& n) {
        const int32_t g = std::abs(n[0] + 2 * n[3] + n[6] - n[2] - 2 * n[5] - n[8]);
        return limit_byte(2 * g);
    });
}

void edge_horizontal(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination, [](const Window& n) {
        const int32_t g = std::abs(n[0] + 2 * n[1] + n[2] - n[6] - 2 * n[7] - n[8]);
        return limit_byte(2 * g);
    });
}

namespace {

// isqrt(n) limited to 255, for every n below 65536. Newton's steps from
// above never fall below the floor of the root, so from 65536 up (root 256
// or more) the limited result is always 255 and the table covers the rest.
constexpr uint32_t magnitude_table_size = 65536;

const std::array<uint8_t, magnitude_table_size>& magnitude_table() {
    static const std::array<uint8_t, magnitude_table_size> table = [] {
        std::array<uint8_t, magnitude_table_size> t{};
        for (uint32_t n = 0; n < magnitude_table_size; ++n)
            t[n] = static_cast<uint8_t>(std::min<uint32_t>(isqrt(n), 255));
        return t;
    }();
    return table;
}

}  // namespace

void edge_magnitude(int source, int destination) {
    if (!texgen_has_canvas()) return;
    const std::array<uint8_t, magnitude_table_size>& limited_root = magnitude_table();
    neighbourhood_filter(source, destination, [&limited_root](const Window& n) {
        // The bias of 128 is added before squaring: a flat area gives
        // isqrt(2 * 128^2) = 181.
        const int32_t gx = (n[2] + n[5] + n[8]) - (n[0] + n[3] + n[6]) + 128;
        const int32_t gy = (n[6] + n[7] + n[8]) - (n[0] + n[1] + n[2]) + 128;
        const uint32_t sum = static_cast<uint32_t>(gx * gx + gy * gy);
        return sum < magnitude_table_size ? limited_root[sum] : uint8_t{255};
    });
}

void median(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination, [](const Window& n) { return median_of(n); });
}

void erode(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination,
                         [](const Window& n) { return static_cast<uint8_t>(*std::min_element(n.begin(), n.end())); });
}

void dilate(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination,
                         [](const Window& n) { return static_cast<uint8_t>(*std::max_element(n.begin(), n.end())); });
}

void emboss_angle(int source, int destination) {
    if (!texgen_has_canvas()) return;
    neighbourhood_filter(source, destination, [](const Window& n) {
        const int32_t gx = n[0] + 2 * n[3] + n[6] - n[2] - 2 * n[5] - n[8];
        const int32_t gy = n[0] + 2 * n[1] + n[2] - n[6] - 2 * n[7] - n[8];
        return emboss_value(gx, gy);
    });
}

// ---------------------------------------------------------------------------
// Horizontal triangle blur

// The weights r - |k| + 1 for k = -r..r are the sum over all pairs (a, b)
// in 0..r of the pixel at x + a - b: a box of r + 1 pixels run forwards,
// then one run backwards over its results. Wrapped columns repeat with the
// period P of the next power of two above the width mask, so both boxes
// are sums over a periodic row, taken from prefix sums in constant time
// whatever the radius. The result is the exact integer quotient of the
// definition, for every radius up to 2^31 - 1, at the cost of a radius of 1.
void blur_horizontal(int source, int destination, int32_t radius) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = through_scratch(source, destination);
    const uint8_t* s = tex_layer(scratch).data();
    const int32_t w = canvas_w(), h = canvas_h();
    const uint32_t wm = static_cast<uint32_t>(texgen_canvas().width_mask);

    // A negative radius has no triangle; it counts as 0, a copy.
    const int64_t r = std::max<int32_t>(radius, 0);
    const int64_t len = r + 1;
    const int64_t period = int64_t{1} << std::bit_width(wm);
    const int64_t period_mask = period - 1;
    const int64_t full = len / period;  // whole periods in one box
    const int64_t rest = len % period;
    const u128 divisor = static_cast<u128>(len) * static_cast<u128>(len);
    // The weighted sum is at most 255 (r + 1)^2: below 2^64 for r + 1 < 2^28,
    // where plain 64-bit division does (the usual case, and much faster).
    const bool narrow = len < (int64_t{1} << 28);
    const uint64_t narrow_divisor = static_cast<uint64_t>(len) * static_cast<uint64_t>(len);

    // Prefix sums over two periods: sum of v[i .. i + n - 1] = pre[i + n] - pre[i].
    std::vector<int64_t> e_pre(static_cast<std::size_t>(2 * period + 1));
    std::vector<int64_t> b_pre(static_cast<std::size_t>(2 * period + 1));
    std::vector<int64_t> box(static_cast<std::size_t>(period));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = s + static_cast<std::size_t>(y) * row_bytes();
        uint8_t* o = out.row(y);
        for (std::size_t ch = 0; ch < 3; ++ch) {
            for (int64_t i = 0; i < 2 * period; ++i) {
                const std::size_t col = static_cast<std::size_t>(static_cast<uint64_t>(i) & wm);
                e_pre[static_cast<std::size_t>(i + 1)] = e_pre[static_cast<std::size_t>(i)] + row[col * 3 + ch];
            }
            const int64_t e_total = e_pre[static_cast<std::size_t>(period)];
            // box[i]: the r + 1 values from column i onwards (at most 255 * 2^31).
            for (int64_t i = 0; i < period; ++i)
                box[static_cast<std::size_t>(i)] = full * e_total + e_pre[static_cast<std::size_t>(i + rest)] -
                                                   e_pre[static_cast<std::size_t>(i)];
            for (int64_t i = 0; i < 2 * period; ++i)
                b_pre[static_cast<std::size_t>(i + 1)] =
                    b_pre[static_cast<std::size_t>(i)] + box[static_cast<std::size_t>(i & period_mask)];
            const int64_t b_total = b_pre[static_cast<std::size_t>(period)];
            for (int32_t x = 0; x < w; ++x) {
                // The r + 1 boxes ending at column x start at x - r.
                const int64_t start = (x - r) & period_mask;  // (x - r) mod P, also below 0
                const int64_t part = b_pre[static_cast<std::size_t>(start + rest)] - b_pre[static_cast<std::size_t>(start)];
                uint8_t v;
                if (narrow) {
                    v = static_cast<uint8_t>((static_cast<uint64_t>(full) * static_cast<uint64_t>(b_total) +
                                              static_cast<uint64_t>(part)) /
                                             narrow_divisor);
                } else {
                    const u128 sum = static_cast<u128>(full) * static_cast<u128>(b_total) + static_cast<u128>(part);
                    v = static_cast<uint8_t>(sum / divisor);
                }
                o[static_cast<std::size_t>(x) * 3 + ch] = v;
            }
        }
    }
    out.finish();
}

// ---------------------------------------------------------------------------
// Mirror blend

void mirror_blend(int source, int destination, int32_t radius) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = through_scratch(source, destination);
    const int32_t w = canvas_w(), h = canvas_h();
    const int64_t hw = w / 2, hh = h / 2;
    const int64_t inner = hw - radius;
    const int64_t g = inner * inner;
    const int64_t den = hw * hh - g;
    const double e = den == 0 ? 75000.0 : 0.75 / static_cast<double>(den);
    for (int32_t y = 0; y < h; ++y) {
        const int64_t dy = y - hh;
        const int32_t my = h - 1 - y;
        for (int32_t x = 0; x < w; ++x) {
            const int64_t dx = x - hw;
            const int64_t m = dy * dy + dx * dx - g;
            if (m <= 0) continue;  // inside the circle: the destination keeps its pixel
            const double f = static_cast<double>(m) * e;
            double c, d;
            if (f <= 0.75) {
                c = 1.0 - f;
                d = f * 0.333333;
            } else {
                c = d = 0.25;
            }
            const int32_t mx = w - 1 - x;
            const uint8_t* self = tex_pixel(scratch, x, y);
            const uint8_t* across = tex_pixel(scratch, mx, y);
            const uint8_t* diagonal = tex_pixel(scratch, mx, my);
            const uint8_t* below = tex_pixel(scratch, x, my);
            uint8_t* o = out.row(y) + static_cast<std::size_t>(x) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const int32_t mirrors = across[ch] + diagonal[ch] + below[ch];
                o[ch] = tex_low8(tex_trunc(d * mirrors + c * self[ch]));
            }
        }
    }
    out.finish();
}

// ---------------------------------------------------------------------------
// Distortions

void wave(int source, int destination, float y_frequency, float x_amplitude, float x_frequency,
          float y_amplitude) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = through_scratch(source, destination);
    const int32_t w = canvas_w(), h = canvas_h();
    // The vertical shift depends on the column only.
    std::vector<float> column_shift(static_cast<std::size_t>(w));
    for (int32_t x = 0; x < w; ++x)
        column_shift[static_cast<std::size_t>(x)] = tex_sin(static_cast<float>(x) * x_frequency) * y_amplitude;
    for (int32_t y = 0; y < h; ++y) {
        const float ox = tex_sin(static_cast<float>(y) * y_frequency) * x_amplitude;
        for (int32_t x = 0; x < w; ++x)
            out.put(x, y,
                    tex_sample(scratch, static_cast<float>(x) + ox,
                               static_cast<float>(y) + column_shift[static_cast<std::size_t>(x)]));
    }
    out.finish();
}

void twirl(int source, int destination, float strength, float radius_factor) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = through_scratch(source, destination);
    const int32_t w = canvas_w(), h = canvas_h();
    const int32_t cx = w / 2, cy = h / 2;
    const float k = 1.0f / (std::sqrt(static_cast<float>(2 * w * h)) * radius_factor);
    for (int32_t y = 0; y < h; ++y) {
        const int32_t dy = y - cy;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = x - cx;
            const float u = static_cast<float>(cx) - approx_sqrt(static_cast<float>(dx * dx + dy * dy));
            if (u <= 0.0f) {
                out.put(x, y, tex_get(scratch, x, y));
                continue;
            }
            const float a = strength * u * u * k;
            const float ca = tex_cos(a), sa = tex_sin(a);
            const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
            out.put(x, y,
                    tex_sample(scratch, static_cast<float>(cx) + fdx * ca - fdy * sa,
                               static_cast<float>(cy) + fdx * sa + fdy * ca));
        }
    }
    out.finish();
}

void displace(int source, int map, int destination, float x_factor, float y_factor) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = into_scratch(source == scratch || map == scratch);
    const int32_t w = canvas_w(), h = canvas_h();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* m = tex_pixel(map, x, y);
            // The HSV value of the map pixel: its largest channel.
            const float v = static_cast<float>(std::max({m[0], m[1], m[2]}));
            out.put(x, y, tex_sample(source, static_cast<float>(x) + v * x_factor, static_cast<float>(y) + v * y_factor));
        }
    finish_into_scratch(out, destination);
}

void tunnel(int source, int destination, float depth) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = through_scratch(source, destination);
    const int32_t w = canvas_w(), h = canvas_h();
    const int32_t cx = w / 2, cy = h / 2;
    const float c = static_cast<float>(w) / 6.2831853072f;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t dy = y - cy;
        // The centre column has no angle; it repeats the pixel before it.
        // Only on a canvas one pixel wide is there none before it in the
        // row: it then reads position (0, 0).
        float u = 0.0f, v = 0.0f;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t dx = x - cx;
            if (dx != 0) {
                const float f = 1.0f / static_cast<float>(dx);
                const float a = tex_atan(static_cast<float>(dy) * f);
                u = f <= 0.0f ? c * a : static_cast<float>(cx) + c * a;
                v = std::fabs(tex_cos(a) * depth * f);
            }
            // trunc, corners wrapped by the masks and the cosine blend of
            // the fractions: exactly tex_sample at (u, v).
            out.put(x, y, tex_sample(scratch, u, v));
        }
    }
    out.finish();
}

void log_polar(int source, int destination) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = into_scratch(source == scratch);
    const int32_t w = canvas_w(), h = canvas_h();
    const float cx = static_cast<float>(w / 2), cy = static_cast<float>(h / 2);
    const float c = 6.2831853072f / static_cast<float>(h);
    for (int32_t y = 0; y < h; ++y) {
        const float r = tex_exp(static_cast<float>(y) * c);
        for (int32_t x = 0; x < w; ++x) {
            const float a = static_cast<float>(x) * c;
            out.put(x, y, tex_sample(source, r * tex_cos(a) + cx, r * tex_sin(a) + cy));
        }
    }
    finish_into_scratch(out, destination);
}

void tile_half(int source, int destination) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = into_scratch(source == scratch);
    const int32_t w = canvas_w(), h = canvas_h();
    const int32_t wm = texgen_canvas().width_mask, hm = texgen_canvas().height_mask;
    for (int32_t y = 0; y < h; ++y) {
        const int32_t sy = (2 * y) & hm, sy1 = (sy + 1) & hm;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx = (2 * x) & wm, sx1 = (sx + 1) & wm;
            const uint8_t* a = tex_pixel(source, sx, sy);
            const uint8_t* b = tex_pixel(source, sx1, sy);
            const uint8_t* c = tex_pixel(source, sx, sy1);
            const uint8_t* d = tex_pixel(source, sx1, sy1);
            uint8_t* o = out.row(y) + static_cast<std::size_t>(x) * 3;
            for (int ch = 0; ch < 3; ++ch) o[ch] = static_cast<uint8_t>((a[ch] + b[ch] + c[ch] + d[ch]) >> 2);
        }
    }
    finish_into_scratch(out, destination);
}

void offset(int source, int destination, int32_t x_offset, int32_t y_offset) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = into_scratch(source == scratch);
    const int32_t w = canvas_w(), h = canvas_h();
    const uint32_t wm = static_cast<uint32_t>(texgen_canvas().width_mask);
    const uint32_t hm = static_cast<uint32_t>(texgen_canvas().height_mask);
    // Sums in unsigned 32-bit arithmetic: an offset near the int32 limits
    // wraps as the processor's addition does.
    for (int32_t y = 0; y < h; ++y) {
        const int32_t sy = static_cast<int32_t>((static_cast<uint32_t>(y) + static_cast<uint32_t>(y_offset)) & hm);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t sx =
                static_cast<int32_t>((static_cast<uint32_t>(x) + static_cast<uint32_t>(x_offset)) & wm);
            out.put(x, y, tex_get(source, sx, sy));
        }
    }
    finish_into_scratch(out, destination);
}

void jitter(int source, int destination, int32_t seed, int32_t amount) {
    if (!texgen_has_canvas()) return;
    LayerWriter out = into_scratch(source == scratch);
    const int32_t w = canvas_w(), h = canvas_h();
    const uint32_t wm = static_cast<uint32_t>(texgen_canvas().width_mask);
    const uint32_t hm = static_cast<uint32_t>(texgen_canvas().height_mask);
    texgen_set_random_state(static_cast<uint32_t>(seed));
    // The shift 16 - amount. An amount above 16 moves as far as 16 does
    // (shift 0); one so far below 0 that the shift reaches 32 moves nothing
    // (every bit shifted out). Either way two random values per pixel are
    // drawn.
    const int64_t shift = std::max<int64_t>(16 - int64_t{amount}, 0);
    auto step = [shift](uint32_t random) -> uint32_t {
        if (shift >= 32) return 0;
        return (random - 32767u) >> shift;
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t dx = step(texgen_random());
            const uint32_t dy = step(texgen_random());
            const int32_t sx = static_cast<int32_t>((static_cast<uint32_t>(x) + dx) & wm);
            const int32_t sy = static_cast<int32_t>((static_cast<uint32_t>(y) + dy) & hm);
            out.put(x, y, tex_get(source, sx, sy));
        }
    finish_into_scratch(out, destination);
}

// ---------------------------------------------------------------------------
// Quadrant mirror

namespace {

// The mirror steps of quadrant_mirror, on one layer (hw, hh: half sizes).
void mirror_step(int layer, int step, int32_t w, int32_t h) {
    const int32_t hw = w / 2, hh = h / 2;
    const std::size_t half_row = static_cast<std::size_t>(hw) * 3;
    switch (step) {
        case 0:  // top rows: left half mirrored onto the right
            for (int32_t y = 0; y < hh; ++y)
                for (int32_t x = 0; x < hw; ++x) tex_put(layer, w - 1 - x, y, tex_get(layer, x, y));
            break;
        case 1:  // right half: top rows copied upside down onto the bottom rows
            for (int32_t y = 0; y < hh; ++y) {
                const uint8_t* from = tex_pixel(layer, hw, y);
                std::copy(from, from + half_row, tex_pixel(layer, hw, h - 1 - y));
            }
            break;
        case 2:  // bottom rows: right half mirrored onto the left
            for (int32_t y = hh; y < h; ++y)
                for (int32_t x = 0; x < hw; ++x) tex_put(layer, x, y, tex_get(layer, w - 1 - x, y));
            break;
        case 3:  // left half: bottom rows copied upside down onto the top rows
            for (int32_t y = 0; y < hh; ++y) {
                const uint8_t* from = tex_pixel(layer, 0, h - 1 - y);
                std::copy(from, from + half_row, tex_pixel(layer, 0, y));
            }
            break;
        default: break;
    }
}

}  // namespace

// Directly: one quarter of the source is copied to the same place of the
// destination, and the destination is then mirrored onto itself in three
// steps. With the same layer as source and destination the copy changes
// nothing, and the mirrors work on the source's quarters.
void quadrant_mirror(int source, int destination, int32_t quadrant) {
    if (!texgen_has_canvas()) return;
    // Quadrants are 1 to 4; any other number names no quarter and leaves
    // the destination as it is.
    if (quadrant < 1 || quadrant > 4) return;
    const int32_t w = canvas_w(), h = canvas_h();
    const int32_t hw = w / 2, hh = h / 2;
    const int q = quadrant - 1;
    if (source != destination) {
        const int32_t y0 = (q / 2) * hh, x0 = (q % 2) * hw;
        for (int32_t y = y0; y < y0 + hh; ++y) {
            const uint8_t* from = tex_pixel(source, x0, y);
            std::copy(from, from + static_cast<std::size_t>(hw) * 3, tex_pixel(destination, x0, y));
        }
    }
    mirror_step(destination, q, w, h);
    mirror_step(destination, (q + 1) % 4, w, h);
    mirror_step(destination, (q + 2) % 4, w, h);
}

}  // namespace texop
