/*
 * Draws pictures from parameters alone, taking no other layer as a source. The operations share
 * the canvas size, the layers and one random sequence. How many numbers an operation draws, and in
 * which order, is part of its result, because a later operation that does not seed goes on from
 * there. fractal_noise is built from noise and adds up passes drawn in tex_scratch_layer, so a
 * change in noise shows in both.
 */
#include "texgen/texgen_local.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "texgen/texgen.h"

namespace texop {

namespace {

void fill_layer(int layer, TexRgb c) {
    std::span<uint8_t> px = tex_layer(layer);
    for (std::size_t i = 0; i + 2 < px.size(); i += 3) {
        px[i] = c.r;
        px[i + 1] = c.g;
        px[i + 2] = c.b;
    }
}

// The cosine weights of the fractions i * (1/s) for i in [first, s).
std::vector<float> cell_weights(int64_t first, int64_t s, float inv) {
    std::vector<float> w;
    w.reserve(static_cast<std::size_t>(s - first));
    for (int64_t i = first; i < s; ++i) w.push_back(tex_cosine_weight(static_cast<float>(i) * inv));
    return w;
}

}  // namespace

// Works in two passes over the same layer: random colours at the grid points first, then each cell
// filled from corners read back out of the layer. The grid has no storage of its own, so the order
// of the cells affects the picture.
void noise(int layer, int32_t step, int32_t seed, int32_t range, bool colour) {
    if (!texgen_has_canvas()) return;
    const int32_t w = texgen_canvas().width, h = texgen_canvas().height;
    const int32_t wm = texgen_canvas().width_mask, hm = texgen_canvas().height_mask;
    // When the step does not divide the canvas, a wrapped corner may be no grid point, so the
    // second pass needs a known ground to read.
    fill_layer(layer, {0, 0, 0});
    if (seed != 0) texgen_set_random_state(static_cast<uint32_t>(seed));
    // A step of 0 would never advance; below 1 it counts as 1.
    const int64_t s = std::max<int32_t>(step, 1);
    // Range 256 gives mask 255. Range 1 gives mask 0, so the grid is black although the numbers
    // are still drawn. Range 0 wraps to a mask of all ones.
    const uint32_t mask = static_cast<uint32_t>(range) - 1u;

    for (int64_t y = 0; y < h; y += s) {
        for (int64_t x = 0; x < w; x += s) {
            TexRgb c;
            c.r = tex_low8(static_cast<int32_t>(texgen_random() & mask));
            if (colour) {
                c.g = tex_low8(static_cast<int32_t>(texgen_random() & mask));
                c.b = tex_low8(static_cast<int32_t>(texgen_random() & mask));
            } else {
                c.g = c.b = c.r;
            }
            tex_put(layer, static_cast<int32_t>(x), static_cast<int32_t>(y), c);
        }
    }
    if (s < 2) return;

    // Fill each cell from its four corners. Writes wrap through the masks
    // and the last write of a pixel wins; the wrapped column (x0 + i) AND wm
    // repeats with the period of the next power of two above the mask, so
    // a cell wider than that period only needs its last period of columns
    // to give the same picture. That keeps a huge step from taking forever.
    const float inv = 1.0f / static_cast<float>(s);
    const int64_t period_x = std::bit_ceil(static_cast<uint32_t>(w));
    const int64_t period_y = std::bit_ceil(static_cast<uint32_t>(h));
    // With w = 256 and s = 1000 the period is 256 and i0 is 744, so 256 columns are written
    // instead of 1000. Up to s = 256, i0 stays 0.
    const int64_t i0 = std::max<int64_t>(0, s - period_x);
    const int64_t j0 = std::max<int64_t>(0, s - period_y);
    const std::vector<float> wx = cell_weights(i0, s, inv);
    const std::vector<float> wy = cell_weights(j0, s, inv);

    for (int64_t y0 = 0; y0 < h; y0 += s) {
        for (int64_t x0 = 0; x0 < w; x0 += s) {
            const int32_t xa = static_cast<int32_t>(x0), ya = static_cast<int32_t>(y0);
            // With w = 256, mask 255 and s = 32, the last cell starts at 224 and its right corner
            // is 256 AND 255 = 0, so the edges join. With s = 100 the last cell starts at 200,
            // takes column 44 as its right corner and overwrites columns 0 to 43.
            const int32_t xb = static_cast<int32_t>((x0 + s) & wm);
            const int32_t yb = static_cast<int32_t>((y0 + s) & hm);
            const std::array<TexRgb, 4> corners{tex_get(layer, xa, ya), tex_get(layer, xb, ya),
                                                tex_get(layer, xa, yb), tex_get(layer, xb, yb)};
            for (int64_t j = j0; j < s; ++j) {
                const int32_t yy = static_cast<int32_t>((y0 + j) & hm);
                const float wyj = wy[static_cast<std::size_t>(j - j0)];
                for (int64_t i = i0; i < s; ++i) {
                    const int32_t xx = static_cast<int32_t>((x0 + i) & wm);
                    tex_put(layer, xx, yy,
                            tex_cosine_blend_weighted(corners, wx[static_cast<std::size_t>(i - i0)], wyj));
                }
            }
        }
    }
}

void plasma(int layer, float x_frequency, float y_frequency, float amplitude) {
    if (!texgen_has_canvas()) return;
    const int32_t w = texgen_canvas().width, h = texgen_canvas().height;
    // The factor is 1/256, so amplitude 256 gives a = 1 and values from 0 to 254. Larger
    // amplitudes wrap in tex_low8 instead of saturating: 300 becomes 44.
    const float a = static_cast<float>(static_cast<double>(amplitude) * 0.00390625);
    for (int32_t y = 0; y < h; ++y) {
        const float row =
            static_cast<float>(std::sin(static_cast<double>(y) * y_frequency) * 63.5 + 127.0);
        for (int32_t x = 0; x < w; ++x) {
            const double v =
                static_cast<double>(a) * (static_cast<double>(row) +
                                          std::sin(static_cast<double>(x_frequency) * x) * 63.5);
            const uint8_t c = tex_low8(tex_trunc(v));
            tex_put(layer, x, y, {c, c, c});
        }
    }
}

void fractal_noise(int layer, int32_t step, int32_t seed, int32_t range, int32_t persistence,
                   int32_t octaves, bool colour) {
    if (!texgen_has_canvas()) return;
    // Range 1: clears the layer, seeds and advances the sequence.
    noise(layer, step, seed, 1, colour);
    // With step 64, range 256, persistence 140 and 5 octaves, the added passes use steps 32, 16,
    // 8, 4 and ranges 140, 76, 41, 22. Range 140 means mask 139, which lets only some bit patterns
    // through.
    uint32_t r = static_cast<uint32_t>(range);
    int32_t s = step;
    for (int32_t k = 1; k < octaves; ++k) {
        r = (r * static_cast<uint32_t>(persistence)) >> 8;
        // This must stop before noise gets range 0, whose mask of all ones would add noise at full
        // strength.
        if (r == 0) break;
        s >>= 1;
        if (s <= 0) break;
        // Seed 0 continues the sequence, so each octave draws fresh numbers; passing seed again
        // would restart it.
        noise(tex_scratch_layer, s, 0, static_cast<int32_t>(r), colour);
        std::span<uint8_t> dst = tex_layer(layer);
        std::span<uint8_t> add = tex_layer(tex_scratch_layer);
        for (std::size_t i = 0; i < dst.size(); ++i)
            dst[i] = static_cast<uint8_t>(std::min(255, dst[i] + add[i]));
    }
}

void spot(int layer, float falloff) {
    if (!texgen_has_canvas()) return;
    const int32_t w = texgen_canvas().width, h = texgen_canvas().height;
    const int32_t cx = w / 2, cy = h / 2;
    // On a canvas one pixel wide the half width is 0 and the scale is
    // infinite; IEEE arithmetic then decides, as it always has.
    const float ex = 1.0f / static_cast<float>(cx);
    const float ey = 1.0f / static_cast<float>(cy);
    const float f = falloff * 180.0f;
    for (int32_t y = 0; y < h; ++y) {
        const float ny = static_cast<float>(y - cy) * ey;
        for (int32_t x = 0; x < w; ++x) {
            const float nx = static_cast<float>(x - cx) * ex;
            // On an even width nx is -1 at the left edge and 0 at the centre. With falloff 1 the
            // value falls from 255 to 75 there, and to about 0 in the corner.
            const float u = 255.0f - f * approx_sqrt(nx * nx + ny * ny);
            uint8_t c;
            if (u < 0.0f)
                c = 0;
            else if (u <= 255.0f)
                c = static_cast<uint8_t>(u);
            else
                c = 255;  // also a NaN distance
            tex_put(layer, x, y, {c, c, c});
        }
    }
}

void fill(int layer, int32_t red, int32_t green, int32_t blue) {
    if (!texgen_has_canvas()) return;
    fill_layer(layer, {tex_low8(red), tex_low8(green), tex_low8(blue)});
}

void checker(int layer, int32_t cell_width, int32_t cell_height, int32_t red1, int32_t green1,
             int32_t blue1, int32_t red2, int32_t green2, int32_t blue2) {
    if (!texgen_has_canvas()) return;
    const int32_t w = texgen_canvas().width, h = texgen_canvas().height;
    // A cell side of 0 has no meaning (and would divide by zero); below 1
    // it counts as 1.
    const int32_t cw = std::max(cell_width, 1);
    const int32_t ch = std::max(cell_height, 1);
    TexRgb a{tex_low8(red1), tex_low8(green1), tex_low8(blue1)};
    TexRgb b{tex_low8(red2), tex_low8(green2), tex_low8(blue2)};
    // Each line swaps a and b once per cell it starts. With w = 256 and cw = 100, cells start at
    // 0, 100 and 200: three swaps, which would leave the colours exchanged for the next line. 256
    // / 100 is 2 with a remainder, so one more swap restores them.
    const bool row_end_swap = (w / cw) % 2 == 0 && w % cw != 0;
    TexRgb current = a;
    for (int32_t y = 0; y < h; ++y) {
        if (y % ch == 0) std::swap(a, b);
        for (int32_t x = 0; x < w; ++x) {
            if (x % cw == 0) {
                current = a;
                std::swap(a, b);
            }
            tex_put(layer, x, y, current);
        }
        if (row_end_swap) std::swap(a, b);
    }
}

void blobs(int layer, int32_t seed, int32_t count, bool colour) {
    if (!texgen_has_canvas()) return;
    const int32_t w = texgen_canvas().width, h = texgen_canvas().height;
    const int32_t wm = texgen_canvas().width_mask, hm = texgen_canvas().height_mask;
    texgen_set_random_state(static_cast<uint32_t>(seed));
    const int32_t n = std::clamp(count, 0, tex_max_blobs);

    struct Blob {
        int32_t x, y;
        float i[3];
    };
    auto intensity = [] {
        return (static_cast<float>(texgen_random() & 255u) * (1.0f / 255.0f) + 0.1f) * 150.0f;
    };
    std::vector<Blob> blob(static_cast<std::size_t>(n));
    for (Blob& b : blob) {
        b.x = static_cast<int32_t>((static_cast<int64_t>(texgen_random()) * w) >> 8) & wm;
        b.y = static_cast<int32_t>((static_cast<int64_t>(texgen_random()) * h) >> 8) & hm;
        b.i[0] = intensity();
        if (colour) {
            b.i[1] = intensity();
            b.i[2] = intensity();
        } else {
            b.i[1] = b.i[2] = b.i[0];
        }
    }

    // Makes d = 1 where the squared distance is a third of the canvas area, about 148 pixels on
    // 256 x 256.
    const float s = 1.0f / (static_cast<float>(w * h) * 0.333333f);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (const Blob& b : blob) {
                const int32_t dx = b.x - x, dy = b.y - y;
                const float d = static_cast<float>(dx * dx + dy * dy) * s;
                // f is 1 at d = 0, touches 0 at d = 1 and turns negative beyond d = 2.25; at d = 4
                // it is about -7. The sum can therefore drop below 0 before tex_clamp.
                const float f = -0.444444f * (d * d * d) + 1.888888f * (d * d) - 2.444444f * d + 1.0f;
                sum[0] += f * b.i[0];
                if (colour) {
                    sum[1] += f * b.i[1];
                    sum[2] += f * b.i[2];
                }
            }
            const uint8_t r = tex_clamp(sum[0]);
            if (colour)
                tex_put(layer, x, y, {r, tex_clamp(sum[1]), tex_clamp(sum[2])});
            else
                tex_put(layer, x, y, {r, r, r});
        }
    }
}

namespace {
// Escape count of c: z := c; up to 256 updates z := z^2 + c while |z|^2 <= 16.
int32_t escape_count(float cr, float ci) {
    float zr = cr, zi = ci;
    for (int32_t n = 0; n < 256; ++n) {
        // The test comes before the update: c = 5 returns 0 at once, while c = 2 goes from 2 to 6
        // and returns 1.
        if (zr * zr + zi * zi > 16.0f) return n;
        const float nr = zr * zr - zi * zi + cr;
        zi = 2.0f * zr * zi + ci;
        zr = nr;
    }
    // Points that never escape share 255 with those that escape at the last test, so the count
    // fits a byte and 255 - n stays at 0 or above.
    return 255;
}
}  // namespace

void mandelbrot(int layer, float left, float bottom, float right, float top) {
    if (!texgen_has_canvas()) return;
    const int32_t w = texgen_canvas().width, h = texgen_canvas().height;
    const float dx = (right - left) / static_cast<float>(w);
    const float dy = (top - bottom) / static_cast<float>(h);
    float cy = bottom;
    for (int32_t y = 0; y < h; ++y) {
        // cx is summed up step by step, so its float rounding is part of the picture; left + x *
        // dx could give other counts in some pixels.
        float cx = left;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t n = escape_count(cx, cy);
            const uint8_t m = static_cast<uint8_t>(255 - n);
            tex_put(layer, x, y, {static_cast<uint8_t>(n), m, m});
            cx += dx;
        }
        cy += dy;
    }
}

void automaton(int layer, int32_t seed, int32_t rule) {
    if (!texgen_has_canvas()) return;
    const int32_t w = texgen_canvas().width, h = texgen_canvas().height;
    const int32_t wm = texgen_canvas().width_mask;
    texgen_set_random_state(static_cast<uint32_t>(seed));
    fill_layer(layer, {0, 0, 0});
    const TexRgb white{255, 255, 255};
    for (int32_t x = 0; x < w; ++x)
        if (texgen_random() < 1024u) tex_put(layer, x, 0, white);
    const uint32_t bits = static_cast<uint32_t>(rule);
    for (int32_t y = 1; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Bits 1, 3, 4 and 6 are set in rule 90, so a pixel turns white when exactly one of
            // its left and right neighbours is white. n is at most 7, so only the low 8 bits of
            // the rule count.
            uint32_t n = 0;
            if (tex_pixel(layer, (x - 1) & wm, y - 1)[0] != 0) n |= 1u;
            if (tex_pixel(layer, x, y - 1)[0] != 0) n |= 2u;
            if (tex_pixel(layer, (x + 1) & wm, y - 1)[0] != 0) n |= 4u;
            if ((bits >> n) & 1u) tex_put(layer, x, y, white);
        }
    }
}

}  // namespace texop
