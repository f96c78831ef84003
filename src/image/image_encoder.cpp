#include "image/image_local.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

constexpr std::array<uint8_t, 3> encoder_signature = {'N', 'G', 'W'};

// Chroma tolerates coarser steps than luma; each coarser level gets a finer
// step than the one below it, because an error there spreads over a block
// twice as wide and shows as blocks.
constexpr double chroma_step_factor = 2.0;
constexpr double coarser_level_factor = 1.0 / 1.5;
constexpr double low_pass_step_limit = 0.5;

// Band of each coefficient: 0..levels for the detail bands, levels + 1 for
// the low-pass band.
std::vector<uint8_t> band_map(int32_t width, int32_t height, int32_t levels) {
    std::vector<uint8_t> band(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int32_t b = levels + 1;
            for (int32_t i = 0; i <= levels; ++i) {
                if (x >= (width >> (i + 1)) || y >= (height >> (i + 1))) {
                    b = i;
                    break;
                }
            }
            band[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] = static_cast<uint8_t>(b);
        }
    }
    return band;
}

struct BitWriter {
    std::vector<uint8_t>& bytes;
    uint64_t bit = 0;
    void put(unsigned value, int bits) {
        for (int i = 0; i < bits; ++i, ++bit) {
            if ((bit >> 3) >= bytes.size()) bytes.push_back(0);
            if ((value >> i) & 1u) bytes[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
        }
    }
};

int32_t quantize(double c, double scale, int32_t limit) {
    if (scale == 0.0) return 0;
    const int32_t q = rnd(static_cast<long double>(c / scale));
    return std::clamp(q, -limit, limit);
}

}  // namespace

YuvSample image_rgb_to_yuv(double red, double green, double blue) {
    // The decoder's inverse: R = Y + 1.140251 V, B = Y + 2.028398 U and
    // G = (Y - 0.3 R - 0.11 B) * 1.694915, so Y weighs 0.3, 0.59, 0.11.
    const double y = 0.3 * red + 0.59 * green + 0.11 * blue;
    return {y, (blue - y) / colour_u_to_blue, (red - y) / colour_v_to_red};
}

int image_default_levels(int32_t width, int32_t height) {
    const int32_t side = std::min(width, height);
    int levels = 0;
    while (levels < 6 && (side >> (levels + 2)) >= 4) ++levels;
    return levels;
}

double image_quality_step(int quality) {
    const int q = std::clamp(quality, 1, 100);
    return 0.5 * std::exp2((100 - q) / 12.5);
}

void forward_haar_step(std::span<double> plane, int32_t width, int32_t height, int32_t stride) {
    if (width <= 0 || height <= 0) return;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t st = static_cast<std::size_t>(stride);
    const int32_t hw = width / 2, hh = height / 2;
    double* p = plane.data();

    std::vector<double> t(w * static_cast<std::size_t>(height));
    for (int32_t r = 0; r < height; ++r) {
        const double* in = p + static_cast<std::size_t>(r) * st;
        double* row = t.data() + static_cast<std::size_t>(r) * w;
        for (int32_t x = 0; x < hw; ++x) {
            const double a = in[2 * x], b = in[2 * x + 1];
            row[x] = (a + b) * haar_factor;
            row[x + hw] = (a - b) * haar_factor;
        }
        if (width % 2 != 0) row[width - 1] = in[width - 1];
    }
    for (int32_t y = 0; y < hh; ++y) {
        const double* even_row = t.data() + 2 * static_cast<std::size_t>(y) * w;
        const double* odd_row = even_row + w;
        double* lo = p + static_cast<std::size_t>(y) * st;
        double* hi = p + static_cast<std::size_t>(y + hh) * st;
        for (std::size_t x = 0; x < w; ++x) {
            lo[x] = (even_row[x] + odd_row[x]) * haar_factor;
            hi[x] = (even_row[x] - odd_row[x]) * haar_factor;
        }
    }
    if (height % 2 != 0)
        std::copy_n(t.data() + static_cast<std::size_t>(height - 1) * w, w,
                    p + static_cast<std::size_t>(height - 1) * st);
}

void forward_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride, int32_t levels) {
    for (int32_t i = 0; i <= levels; ++i) forward_haar_step(plane, width >> i, height >> i, stride);
}

void coefficients_to_stream(std::span<const int32_t> coefficients, int bits, EncodedPlane& out) {
    out.symbols.clear();
    out.values.clear();
    out.symbol_count = 0;
    out.value_count = 0;
    out.value_bits = static_cast<uint8_t>(bits);
    BitWriter values{out.values};
    const auto put_symbol = [&](unsigned symbol) {
        const uint32_t k = out.symbol_count++;
        if ((k >> 2) >= out.symbols.size()) out.symbols.push_back(0);
        out.symbols[k >> 2] |= static_cast<uint8_t>(symbol << ((k & 3) * 2));
    };
    const auto put_value = [&](unsigned value) {
        values.put(value, bits);
        ++out.value_count;
    };
    // A run costs two symbols and a value; single zeros one symbol each.
    const uint64_t longest_run = uint64_t{4} << bits;
    const auto put_zeros = [&](uint64_t count) {
        while (count > 0) {
            if (2 * count > static_cast<uint64_t>(4 + bits)) {
                const uint64_t run = std::min(count, longest_run);
                put_symbol(1);
                put_symbol(static_cast<unsigned>((run - 1) >> bits));
                put_value(static_cast<unsigned>((run - 1) & ((uint64_t{1} << bits) - 1)));
                count -= run;
            } else {
                put_symbol(0);
                --count;
            }
        }
    };
    uint64_t zeros = 0;
    for (const int32_t c : coefficients) {
        if (c == 0) {
            ++zeros;
            continue;
        }
        put_zeros(zeros);
        zeros = 0;
        put_symbol(c > 0 ? 2 : 3);
        put_value(static_cast<unsigned>(c > 0 ? c : -c));
    }
    // Trailing zeros need no symbols: the decoder clears its planes.
}

namespace {

// A w x h rectangle of doubles, rows w apart.
struct Grid {
    int32_t w = 0, h = 0;
    std::vector<double> v;
    Grid() = default;
    Grid(int32_t width, int32_t height)
        : w(width), h(height), v(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0) {}
    double& at(int32_t x, int32_t y) { return v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x]; }
};

// Rebuilds one level exactly as the decoder does: the coarser picture it
// will have in the upper-left quarter, the dequantised details around it,
// one synthesis step.
Grid synthesize_level(const Grid& coarser, std::span<const int32_t> q, int32_t plane_width, int32_t w, int32_t h,
                      double scale) {
    Grid level(w, h);
    const int32_t qw = w / 2, qh = h / 2;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            level.at(x, y) = (x < qw && y < qh)
                                 ? coarser.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(qw) + x]
                                 : q[static_cast<std::size_t>(y) * static_cast<std::size_t>(plane_width) + x] * scale;
    inverse_haar(level.v, w, h, w, 0);
    return level;
}

double squared_error(const Grid& a, const Grid& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.v.size(); ++i) {
        const double d = a.v[i] - b.v[i];
        sum += d * d;
    }
    return sum;
}

constexpr int closed_loop_rounds = 6;
constexpr int local_search_passes = 3;
// A change must win more than this many squared scales: a detail that is
// not zero costs bits, so near-ties stay as they are.
constexpr double local_search_margin = 0.25;
// Coefficients whose own outputs are off by less than this many squared
// scales are left alone (a change of one step moves them about that much).
constexpr double local_search_threshold = 0.5;

// One level of the closed loop with the decoder's synthesis spelled out in
// its two passes, so the effect of one coefficient can be recomputed where
// it acts: its column's vertical pass within two pairs either way, then the
// horizontal pass of those rows within two pairs either way.
struct LevelFit {
    int32_t w, h, hw, hh;
    Grid p;  // the level as the decoder sees it: coarser picture and details
    Grid t;  // after the vertical pass
    Grid u;  // after the horizontal pass: the level's output
    const Grid& target;

    LevelFit(Grid level, const Grid& goal)
        : w(level.w), h(level.h), hw(level.w / 2), hh(level.h / 2), p(std::move(level)), t(w, h), u(w, h),
          target(goal) {
        for (int32_t x = 0; x < w; ++x) vertical(x, 0, hh - 1);
        for (int32_t r = 0; r < h; ++r) horizontal(r, 0, hw - 1);
    }

    void vertical(int32_t x, int32_t from, int32_t to) {
        const std::ptrdiff_t st = w;
        for (int32_t y = std::max(from, 0); y <= std::min(to, hh - 1); ++y)
            haar_synthesize_pair(&p.at(x, 0), &p.at(x, hh), st, hh, y, t.at(x, 2 * y), t.at(x, 2 * y + 1));
        if (h % 2 != 0) t.at(x, h - 1) = p.at(x, h - 1);
    }

    void horizontal(int32_t r, int32_t from, int32_t to) {
        for (int32_t x = std::max(from, 0); x <= std::min(to, hw - 1); ++x)
            haar_synthesize_pair(&t.at(0, r), &t.at(hw, r), 1, hw, x, u.at(2 * x, r), u.at(2 * x + 1, r));
        if (w % 2 != 0) u.at(w - 1, r) = t.at(w - 1, r);
    }

    // The output rectangle a change of sample (x, y) of p can reach.
    struct Reach {
        int32_t pair_from, pair_to;  // vertical pairs recomputed
        int32_t row_from, row_to;    // output rows
        int32_t hpair_from, hpair_to;
        int32_t col_from, col_to;
    };
    Reach reach(int32_t x, int32_t y) const {
        Reach r{};
        const int32_t vy = y < hh ? y : y < 2 * hh ? y - hh : -1;
        if (vy < 0) {
            r.pair_from = 1, r.pair_to = 0;
            r.row_from = r.row_to = h - 1;
        } else {
            r.pair_from = std::max(vy - 2, 0), r.pair_to = std::min(vy + 2, hh - 1);
            r.row_from = 2 * r.pair_from, r.row_to = 2 * r.pair_to + 1;
        }
        const int32_t hx = x < hw ? x : x < 2 * hw ? x - hw : -1;
        if (hx < 0) {
            r.hpair_from = 1, r.hpair_to = 0;
            r.col_from = r.col_to = w - 1;
        } else {
            r.hpair_from = std::max(hx - 2, 0), r.hpair_to = std::min(hx + 2, hw - 1);
            r.col_from = 2 * r.hpair_from, r.col_to = 2 * r.hpair_to + 1;
        }
        return r;
    }

    double local_error(const Reach& r) {
        double sum = 0.0;
        for (int32_t y = r.row_from; y <= r.row_to; ++y)
            for (int32_t x = r.col_from; x <= r.col_to; ++x) {
                const double d = u.at(x, y) - target.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
                sum += d * d;
            }
        return sum;
    }

    // The error of the 2 x 2 outputs (or the carried row or column) that
    // sample (x, y) feeds directly.
    double home_error(int32_t x, int32_t y) {
        const int32_t vy = y < hh ? y : y < 2 * hh ? y - hh : -1;
        const int32_t hx = x < hw ? x : x < 2 * hw ? x - hw : -1;
        Reach r{};
        r.row_from = vy < 0 ? h - 1 : 2 * vy;
        r.row_to = vy < 0 ? h - 1 : 2 * vy + 1;
        r.col_from = hx < 0 ? w - 1 : 2 * hx;
        r.col_to = hx < 0 ? w - 1 : 2 * hx + 1;
        return local_error(r);
    }

    void recompute(int32_t x, const Reach& r) {
        vertical(x, r.pair_from, r.pair_to);
        for (int32_t y = r.row_from; y <= r.row_to; ++y) {
            horizontal(y, r.hpair_from, r.hpair_to);
            // The carried last column depends on nothing else.
            if (w % 2 != 0) u.at(w - 1, y) = t.at(w - 1, y);
        }
    }

    // Sets sample (x, y) to value when that lowers the error near it by
    // more than margin; returns whether it did.
    bool try_value(int32_t x, int32_t y, double value, double margin) {
        const Reach r = reach(x, y);
        const double before = local_error(r);
        const double old = p.at(x, y);
        p.at(x, y) = value;
        recompute(x, r);
        if (local_error(r) + margin < before) return true;
        p.at(x, y) = old;
        recompute(x, r);
        return false;
    }
};

}  // namespace

EncodedPlane encode_plane(std::span<const double> samples, int32_t width, int32_t height, int32_t levels,
                          std::span<const double> steps) {
    const std::size_t bands = static_cast<std::size_t>(levels) + 2;
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::vector<uint8_t> band = band_map(width, height, levels);

    // The picture each level should rebuild (targets[i] is level i's input
    // to the forward transform), and the forward coefficients.
    std::vector<Grid> targets;
    std::vector<double> coefficients(samples.begin(), samples.end());
    for (int32_t i = 0; i <= levels; ++i) {
        Grid target(width >> i, height >> i);
        for (int32_t y = 0; y < target.h; ++y)
            for (int32_t x = 0; x < target.w; ++x)
                target.at(x, y) = coefficients[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
        targets.push_back(std::move(target));
        forward_haar_step(coefficients, width >> i, height >> i, width);
    }

    std::vector<double> largest(bands, 0.0);
    for (std::size_t i = 0; i < n; ++i) largest[band[i]] = std::max(largest[band[i]], std::fabs(coefficients[i]));

    // The narrowest value width that keeps every band at its asked step.
    int narrowest = 1;
    for (std::size_t b = 0; b < bands; ++b) {
        const double top = std::nearbyint(largest[b] / steps[b]);
        while (narrowest < 8 && top > static_cast<double>((1 << narrowest) - 1)) ++narrowest;
    }

    // Choose the value width on the plain quantisation; the closed loop
    // below changes few coefficients.
    struct Choice {
        int bits = 8;
        std::vector<double> table, scale;
        std::vector<int32_t> q;
        std::size_t size = std::numeric_limits<std::size_t>::max();
    } best;
    for (int bits = narrowest; bits <= 8; ++bits) {
        const int32_t limit = (1 << bits) - 1;
        Choice c;
        c.bits = bits;
        c.table.resize(bands);
        c.scale.resize(bands);
        for (std::size_t b = 0; b < bands; ++b) {
            const double step = std::max(steps[b], largest[b] / limit);
            c.table[b] = 1.0 / step;
            // Round to what the decoder will multiply by.
            c.scale[b] = image_dequantize_scale(c.table[b]);
        }
        c.q.resize(n);
        for (std::size_t i = 0; i < n; ++i) c.q[i] = quantize(coefficients[i], c.scale[band[i]], limit);
        EncodedPlane trial;
        coefficients_to_stream(c.q, bits, trial);
        c.size = trial.symbols.size() + trial.values.size();
        if (c.size < best.size) best = std::move(c);
    }

    // Closed loop, coarsest level first.
    const int32_t limit = (1 << best.bits) - 1;
    std::vector<int32_t>& q = best.q;
    Grid rebuilt(width >> (levels + 1), height >> (levels + 1));
    for (int32_t y = 0; y < rebuilt.h; ++y)
        for (int32_t x = 0; x < rebuilt.w; ++x)
            rebuilt.at(x, y) = q[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] * best.scale[bands - 1];
    for (int32_t i = levels; i >= 0; --i) {
        const int32_t w = width >> i, h = height >> i;
        const double scale = best.scale[static_cast<std::size_t>(i)];
        const Grid& target = targets[static_cast<std::size_t>(i)];
        Grid level = synthesize_level(rebuilt, q, width, w, h, scale);
        double error = squared_error(level, target);
        // First whole-level rounds: what is still missing, quantised as
        // details of this level and added while that helps.
        for (int round = 0; round < closed_loop_rounds && error > 0.0 && scale > 0.0; ++round) {
            Grid residual(w, h);
            for (std::size_t k = 0; k < residual.v.size(); ++k) residual.v[k] = target.v[k] - level.v[k];
            forward_haar_step(residual.v, w, h, w);
            std::vector<int32_t> trial = q;
            bool changed = false;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    if (x < w / 2 && y < h / 2) continue;
                    const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x;
                    const int32_t add = quantize(residual.at(x, y), scale, 2 * limit);
                    if (add == 0) continue;
                    trial[at] = std::clamp(q[at] + add, -limit, limit);
                    changed = changed || trial[at] != q[at];
                }
            }
            if (!changed) break;
            Grid again = synthesize_level(rebuilt, trial, width, w, h, scale);
            const double trial_error = squared_error(again, target);
            if (trial_error >= error) break;
            q = std::move(trial);
            level = std::move(again);
            error = trial_error;
        }
        // Then one coefficient at a time: a detail of zero lets the decoder
        // blend its block into the neighbours, which can cost far more than
        // the smallest detail that stops it.
        if (scale > 0.0 && error > 0.0 && w > 0 && h > 0) {
            Grid start(w, h);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    start.at(x, y) = (x < w / 2 && y < h / 2)
                                         ? rebuilt.v[static_cast<std::size_t>(y) * static_cast<std::size_t>(w / 2) + x]
                                         : q[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x] * scale;
            LevelFit fit(std::move(start), target);
            const double margin = local_search_margin * scale * scale;
            for (int pass = 0; pass < local_search_passes; ++pass) {
                bool changed = false;
                for (int32_t y = 0; y < h; ++y) {
                    for (int32_t x = 0; x < w; ++x) {
                        if (x < w / 2 && y < h / 2) continue;
                        // Only where the output this coefficient mainly
                        // shapes is off by more than a step could win.
                        if (fit.home_error(x, y) < local_search_threshold * scale * scale) continue;
                        int32_t& c = q[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x];
                        // Step one way while it helps, doubling the stride.
                        for (const int32_t direction : {1, -1}) {
                            bool moved = false;
                            for (int32_t stride = 1;; stride *= 2) {
                                const int32_t next = c + direction * stride;
                                if (next < -limit || next > limit) break;
                                if (!fit.try_value(x, y, next * scale, margin)) break;
                                c = next;
                                moved = true;
                            }
                            if (moved) {
                                changed = true;
                                break;
                            }
                        }
                    }
                }
                if (!changed) break;
            }
            level = std::move(fit.u);
        }
        rebuilt = std::move(level);
    }

    EncodedPlane out;
    coefficients_to_stream(q, best.bits, out);
    out.table = std::move(best.table);
    out.reconstruction = std::move(rebuilt.v);
    return out;
}

std::optional<std::vector<uint8_t>> image_encode(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                                                 int channels, const ImageEncodeOptions& options,
                                                 std::string& error) {
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        error = "image size " + std::to_string(width) + " x " + std::to_string(height) +
                " is outside 1 to 65535 pixels a side";
        return std::nullopt;
    }
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (n > image_max_pixels) {
        error = "image of " + std::to_string(n) + " pixels is larger than the decoder accepts (" +
                std::to_string(image_max_pixels) + ")";
        return std::nullopt;
    }
    if (channels != 1 && channels != 3 && channels != 4) {
        error = "unsupported pixel layout of " + std::to_string(channels) + " bytes a pixel";
        return std::nullopt;
    }
    if (pixels.size() < n * static_cast<std::size_t>(channels)) {
        error = "pixel buffer holds fewer than width x height pixels";
        return std::nullopt;
    }
    const int levels = options.levels < 0 ? image_default_levels(width, height) : options.levels;
    if (levels > image_max_levels) {
        error = "levels must be 0 to " + std::to_string(image_max_levels);
        return std::nullopt;
    }
    if (options.quality < 1 || options.quality > 100) {
        error = "quality must be 1 to 100";
        return std::nullopt;
    }

    const int planes = options.grey ? 1 : 3;
    std::vector<std::vector<double>> data(planes, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* px = pixels.data() + i * static_cast<std::size_t>(channels);
        const double r = px[0];
        const double g = channels == 1 ? px[0] : px[1];
        const double b = channels == 1 ? px[0] : px[2];
        if (options.grey) {
            // A grey picture made from colour is first a picture of bytes,
            // as the author would see it converted.
            data[0][i] = channels == 1 ? r : static_cast<double>(rnd(image_rgb_to_yuv(r, g, b).y));
        } else {
            const YuvSample s = image_rgb_to_yuv(r, g, b);
            data[0][i] = s.y;
            data[1][i] = channels == 1 ? 0.0 : s.u;
            data[2][i] = channels == 1 ? 0.0 : s.v;
        }
    }

    ImageHeader header;
    header.signature = encoder_signature;
    header.width = static_cast<uint16_t>(width);
    header.height = static_cast<uint16_t>(height);
    header.bits = static_cast<uint8_t>(options.grey ? 8 : 24);
    header.levels = static_cast<uint8_t>(levels);

    const double base = image_quality_step(options.quality);
    std::vector<EncodedPlane> encoded;
    for (int p = 0; p < planes; ++p) {
        std::vector<double> steps(static_cast<std::size_t>(levels) + 2);
        double step = base * (p == 0 ? 1.0 : chroma_step_factor);
        for (int i = 0; i <= levels + 1; ++i) {
            steps[static_cast<std::size_t>(i)] = step;
            if (i <= levels) step *= coarser_level_factor;
        }
        // The low-pass band is small, and an error there shifts a whole
        // block that no detail can move back: at most half a grey level.
        const double low_pass_gain = std::ldexp(1.0, levels + 1);
        steps.back() = std::min(steps.back(), low_pass_step_limit * low_pass_gain);
        encoded.push_back(encode_plane(data[p], width, height, levels, steps));
        header.symbol_counts[p] = encoded.back().symbol_count;
        header.value_counts[p] = encoded.back().value_count;
        header.value_bits[p] = encoded.back().value_bits;
    }
    for (int p = planes; p < 3; ++p) header.value_bits[p] = 0;

    std::vector<uint8_t> file;
    const auto head = image_header_bytes(header);
    file.insert(file.end(), head.begin(), head.end());
    for (const EncodedPlane& plane : encoded) {
        for (const double entry : plane.table) {
            const uint64_t bits = std::bit_cast<uint64_t>(entry);
            for (int i = 0; i < 8; ++i) file.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        }
    }
    for (const EncodedPlane& plane : encoded) {
        file.insert(file.end(), plane.symbols.begin(), plane.symbols.end());
        file.insert(file.end(), plane.values.begin(), plane.values.end());
    }
    return file;
}
