#include "image/image.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "image/image_local.h"

namespace {

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void write_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void write_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

double read_f64(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    return std::bit_cast<double>(bits);
}

uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

ImageHeader image_header_parse(std::span<const uint8_t, image_header_size> bytes) {
    const uint8_t* p = bytes.data();
    ImageHeader h;
    std::copy_n(p, 3, h.signature.begin());
    h.width = read_u16(p + 3);
    h.height = read_u16(p + 5);
    h.bits = p[7];
    h.levels = p[8];
    for (int i = 0; i < 3; ++i) {
        h.symbol_counts[i] = read_u32(p + 9 + 4 * i);
        h.value_counts[i] = read_u32(p + 21 + 4 * i);
        h.value_bits[i] = p[33 + i];
    }
    return h;
}

std::array<uint8_t, image_header_size> image_header_bytes(const ImageHeader& h) {
    std::array<uint8_t, image_header_size> out{};
    uint8_t* p = out.data();
    std::copy(h.signature.begin(), h.signature.end(), p);
    write_u16(p + 3, h.width);
    write_u16(p + 5, h.height);
    p[7] = h.bits;
    p[8] = h.levels;
    for (int i = 0; i < 3; ++i) {
        write_u32(p + 9 + 4 * i, h.symbol_counts[i]);
        write_u32(p + 21 + 4 * i, h.value_counts[i]);
        p[33 + i] = h.value_bits[i];
    }
    return out;
}

int image_plane_count(const ImageHeader& header) {
    if (header.bits == 8) return 1;
    if (header.bits == 24) return 3;
    return 0;
}

std::size_t image_pixel_bytes(const ImageHeader& header) {
    const std::size_t pixels = std::size_t{header.width} * header.height;
    if (header.bits == 8) return pixels;
    if (header.bits == 24) return pixels * 4;
    return 0;
}

std::optional<ImageLayout> image_layout(const ImageHeader& header, std::size_t file_size) {
    ImageLayout layout;
    layout.planes = image_plane_count(header);
    if (layout.planes == 0) return std::nullopt;
    if (header.levels > image_max_levels) return std::nullopt;
    if (uint64_t{header.width} * header.height > image_max_pixels) return std::nullopt;

    // All sums in 64 bits: counts are 32-bit and a file is far smaller.
    const uint64_t table_bytes = (uint64_t{header.levels} + 2) * 8;
    uint64_t offset = image_header_size;
    for (int p = 0; p < layout.planes; ++p) {
        layout.plane[p].table_offset = static_cast<std::size_t>(offset);
        offset += table_bytes;
    }
    for (int p = 0; p < layout.planes; ++p) {
        const int bits = header.value_bits[p];
        if (bits < 1 || bits > 8) return std::nullopt;
        const uint64_t symbol_bytes = ceil_div(header.symbol_counts[p], 4);
        const uint64_t value_bytes = ceil_div(uint64_t{header.value_counts[p]} * bits, 8);
        layout.plane[p].symbol_offset = static_cast<std::size_t>(offset);
        layout.plane[p].symbol_bytes = static_cast<std::size_t>(symbol_bytes);
        offset += symbol_bytes;
        layout.plane[p].value_offset = static_cast<std::size_t>(offset);
        layout.plane[p].value_bytes = static_cast<std::size_t>(value_bytes);
        offset += value_bytes;
        if (offset > file_size) return std::nullopt;
    }
    if (offset > file_size) return std::nullopt;
    layout.end = static_cast<std::size_t>(offset);
    return layout;
}

uint8_t image_value_at(std::span<const uint8_t> bytes, std::size_t k, int bits) {
    const uint64_t bit = uint64_t{k} * static_cast<uint64_t>(bits);
    const std::size_t byte = static_cast<std::size_t>(bit >> 3);
    const unsigned shift = static_cast<unsigned>(bit & 7);
    unsigned word = bytes[byte];
    // A field that crosses into the next byte takes its high bits from
    // that byte's low bits.
    if (shift + static_cast<unsigned>(bits) > 8) word |= static_cast<unsigned>(bytes[byte + 1]) << 8;
    return static_cast<uint8_t>((word >> shift) & ((1u << bits) - 1u));
}


namespace {

// The bits of a little-endian stream from bit position `bit` on: at least
// 57 of them, zero past the end of the bytes (the header's counts keep the
// decoder from using those). Reading by position keeps each load off the
// chain of positions, so consecutive reads overlap.
inline uint64_t bits_at(std::span<const uint8_t> bytes, uint64_t bit) {
    const std::size_t at = static_cast<std::size_t>(bit >> 3);
    uint64_t v = 0;
    if (std::endian::native == std::endian::little && at + 8 <= bytes.size()) {
        std::memcpy(&v, bytes.data() + at, 8);
    } else {
        for (std::size_t i = 0; i < 8 && at + i < bytes.size(); ++i) v |= uint64_t{bytes[at + i]} << (8 * i);
    }
    return v >> (bit & 7);
}

// The coefficient of symbol 0 (a single zero), 2 (the value in the low bits
// of ready) or 3 (the value negated), without branches: the three come in no
// order a predictor could learn.
inline int32_t coefficient(uint64_t ready, uint64_t mask, unsigned symbol) {
    const int32_t magnitude = static_cast<int32_t>(ready & mask);
    const int32_t negate = -static_cast<int32_t>(symbol & 1);
    return ((magnitude ^ negate) - negate) * static_cast<int32_t>(symbol >> 1);
}

// How far a stream reached and whether it gave anything but zeros.
struct StreamEnd {
    std::size_t reached = 0;
    bool nonzero = false;
};

// Decodes the streams into out[0, count) in raster order; nothing past what
// they reach is written. value_bits is 1 to 8, so every coefficient fits T.
template <class T>
StreamEnd decode_stream(T* out, std::size_t count, std::span<const uint8_t> symbols, uint32_t symbol_count,
                          std::span<const uint8_t> values, uint32_t value_count, int value_bits) {
    const unsigned bits = static_cast<unsigned>(value_bits);
    const uint64_t n_sym = std::min<uint64_t>(symbol_count, uint64_t{symbols.size()} * 4);
    const uint64_t n_val = std::min<uint64_t>(value_count, uint64_t{values.size()} * 8 / bits);
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    std::size_t c = 0;
    uint64_t s = 0, v = 0;
    uint64_t value_bit = 0;  // v * bits
    int32_t seen = 0;        // every coefficient ORed in
    while (c < count && s < n_sym) {
        const uint64_t next_symbols = bits_at(symbols, 2 * s);
        const uint64_t next_values = bits_at(values, value_bit);
        // Four symbols at once while none of them is a run and everything
        // they need is there: positions, symbols and values.
        const unsigned group = static_cast<unsigned>(next_symbols & 0xFF);
        if ((group & ~(group >> 1) & 0x55) == 0 && c + 4 <= count && s + 4 <= n_sym) {
            const unsigned s0 = group & 3, s1 = (group >> 2) & 3, s2 = (group >> 4) & 3, s3 = group >> 6;
            // Symbols 2 and 3 take a value, 0 does not.
            const unsigned taken = (s0 >> 1) + (s1 >> 1) + (s2 >> 1) + (s3 >> 1);
            if (v + taken <= n_val) {
                uint64_t ready = next_values;
                const int32_t k0 = coefficient(ready, mask, s0);
                ready >>= bits * (s0 >> 1);
                const int32_t k1 = coefficient(ready, mask, s1);
                ready >>= bits * (s1 >> 1);
                const int32_t k2 = coefficient(ready, mask, s2);
                ready >>= bits * (s2 >> 1);
                const int32_t k3 = coefficient(ready, mask, s3);
                out[c] = static_cast<T>(k0);
                out[c + 1] = static_cast<T>(k1);
                out[c + 2] = static_cast<T>(k2);
                out[c + 3] = static_cast<T>(k3);
                seen |= k0 | k1 | k2 | k3;
                value_bit += bits * taken;
                v += taken;
                s += 4;
                c += 4;
                continue;
            }
        }
        const unsigned symbol = static_cast<unsigned>(next_symbols & 3);
        if (symbol == 1) {
            // A zero run: the next symbol gives the high bits of its length.
            if (s + 1 >= n_sym || v >= n_val) break;
            const uint64_t run = (((next_symbols >> 2) & 3) << bits) + (next_values & mask);
            value_bit += bits;
            s += 2;
            ++v;
            // The run clears run + 1 coefficients, never past the plane.
            const std::size_t stop = static_cast<std::size_t>(std::min<uint64_t>(count, c + run + 1));
            std::fill(out + c, out + stop, T{0});
            c = stop;
            continue;
        }
        const unsigned take = symbol >> 1;
        if (take != 0 && v >= n_val) break;
        const int32_t k = coefficient(next_values, mask, symbol);
        out[c] = static_cast<T>(k);
        seen |= k;
        value_bit += bits * take;
        v += take;
        ++s;
        ++c;
    }
    return {std::min(c, count), seen != 0};
}

}  // namespace

void coefficients_from_stream(std::span<int32_t> plane, std::span<const uint8_t> symbols,
                              uint32_t symbol_count, std::span<const uint8_t> values,
                              uint32_t value_count, int value_bits) {
    if (value_bits < 1 || value_bits > 8) return;
    (void)decode_stream(plane.data(), plane.size(), symbols, symbol_count, values, value_count, value_bits);
}

double image_dequantize_scale(double entry) { return entry == 0.0 ? 0.0 : 1.0 / entry; }

namespace {

// Scales the rectangle [x0, x1) x [y0, y1) of a plane.
void scale_rect(std::span<const int32_t> in, std::span<double> out, int32_t stride, int32_t x0,
                int32_t x1, int32_t y0, int32_t y1, double scale) {
    for (int32_t y = y0; y < y1; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        for (int32_t x = x0; x < x1; ++x) out[row + x] = in[row + x] * scale;
    }
}

}  // namespace

void dequantize_plane(std::span<const int32_t> coefficients, std::span<double> out, int32_t width,
                      int32_t height, int32_t levels, std::span<const double> table) {
    for (int32_t i = 0; i <= levels; ++i) {
        const double scale = image_dequantize_scale(table[static_cast<std::size_t>(i)]);
        const int32_t w = width >> i, h = height >> i;
        const int32_t qw = width >> (i + 1), qh = height >> (i + 1);
        // The level's rectangle minus its upper-left quarter, row by row:
        // above the quarter's bottom only the columns right of it.
        scale_rect(coefficients, out, width, qw, w, 0, qh, scale);
        scale_rect(coefficients, out, width, 0, w, qh, h, scale);
    }
    const double scale = image_dequantize_scale(table[static_cast<std::size_t>(levels) + 1]);
    scale_rect(coefficients, out, width, 0, width >> (levels + 1), 0, height >> (levels + 1), scale);
}

namespace {

// Where an interior block has no detail, each output may lean a fifth
// towards its neighbouring block, which hides the block edges of smooth
// gradients; the far-side checks keep steps and flat areas exact.
inline void synthesize(const double* lo, const double* hi, std::ptrdiff_t step, int32_t n, int32_t y,
                       double& even, double& odd) {
    const auto L = [&](int32_t k) { return lo[k * step]; };
    const auto H = [&](int32_t k) { return hi[k * step]; };
    const double l = L(y), h = H(y);
    if (y == 0 || y == n - 1 || h != 0.0) {
        even = (l + h) * haar_factor;
        odd = (l - h) * haar_factor;
        return;
    }
    if (H(y - 1) == 0.0 && L(y + 1) != l && (y == n - 2 || L(y + 2) != L(y + 1)))
        even = (0.8 * l + 0.2 * L(y - 1)) * haar_factor;
    else
        even = l * haar_factor;
    if (H(y + 1) == 0.0 && L(y - 1) != l && (y == 1 || L(y - 2) != L(y - 1)))
        odd = (0.8 * l + 0.2 * L(y + 1)) * haar_factor;
    else
        odd = l * haar_factor;
}

// The same for an interior position (1 <= y <= n - 2) from its neighbours,
// written as selects so that a loop of it vectorises: every candidate is
// computed with the operations of synthesize and the rule picks one.
// near_start stands for y == 1 (no L(y - 2)), near_end for y == n - 2 (no
// L(y + 2)); the missing sample's argument is then ignored.
inline void synthesize_interior(double lm2, double lm1, double l, double lp1, double lp2, double hm1, double h,
                                double hp1, bool near_start, bool near_end, double& even, double& odd) {
    // Every candidate is computed and the rule only selects: no branch in a
    // loop of it (see CMakeLists.txt for what lets the compiler do so).
    const double sum = (l + h) * haar_factor;
    const double difference = (l - h) * haar_factor;
    const double flat = l * haar_factor;
    const double towards_previous = (0.8 * l + 0.2 * lm1) * haar_factor;
    const double towards_next = (0.8 * l + 0.2 * lp1) * haar_factor;
    const bool blend_even = (hm1 == 0.0) & (lp1 != l) & (near_end | (lp2 != lp1));
    const bool blend_odd = (hp1 == 0.0) & (lm1 != l) & (near_start | (lm2 != lm1));
    const bool detail = h != 0.0;
    const double zero_even = blend_even ? towards_previous : flat;
    const double zero_odd = blend_odd ? towards_next : flat;
    even = detail ? sum : zero_even;
    odd = detail ? difference : zero_odd;
}

// The rows one output pair y of a synthesis step along columns reads: low-pass
// rows y - 2 to y + 2 and detail rows y - 1 to y + 1, each pointing at the
// first column of the stretch. Rows outside 0 to n - 1 point at a present row
// (clamped), which the rule then does not use.
struct PairRows {
    std::array<const double*, 5> lo;
    std::array<const double*, 3> hi;
};

// Output rows 2y and 2y + 1 of a step along columns, for count columns:
// from the rows of a pair (PairRows) at an edge (plain sums and
// differences) or inside (the zero-detail rule; near_start and near_end as
// for synthesize_interior).
[[gnu::always_inline]] inline void synthesize_columns(const double* __restrict lm2, const double* __restrict lm1,
                                                      const double* __restrict l0, const double* __restrict lp1,
                                                      const double* __restrict lp2, const double* __restrict hm1,
                                                      const double* __restrict h0, const double* __restrict hp1,
                                                      bool edge, bool near_start, bool near_end, std::size_t count,
                                                      double* __restrict even, double* __restrict odd) {
    if (edge) {
        for (std::size_t x = 0; x < count; ++x) {
            even[x] = (l0[x] + h0[x]) * haar_factor;
            odd[x] = (l0[x] - h0[x]) * haar_factor;
        }
        return;
    }
    for (std::size_t x = 0; x < count; ++x)
        synthesize_interior(lm2[x], lm1[x], l0[x], lp1[x], lp2[x], hm1[x], h0[x], hp1[x], near_start, near_end,
                            even[x], odd[x]);
}

// One step along a row of width samples (low-pass half, then detail half)
// into out; an odd last sample is carried over.
[[gnu::always_inline]] inline void synthesize_row(const double* __restrict row, int32_t width,
                                                  double* __restrict out) {
    const int32_t hw = width / 2;
    const double* __restrict hi = row + hw;
    if (hw >= 5) {
        // The two positions at each end need the edge cases; the rest have
        // all their neighbours.
        // Without branches as well: at 1 and hw - 2 the missing sample's
        // place is taken by its neighbour and the flag says to ignore it.
        const int32_t e = hw - 1;
        out[0] = (row[0] + hi[0]) * haar_factor;
        out[1] = (row[0] - hi[0]) * haar_factor;
        synthesize_interior(row[0], row[0], row[1], row[2], row[3], hi[0], hi[1], hi[2], true, false, out[2],
                            out[3]);
        for (int32_t x = 2; x < hw - 2; ++x) {
            double even, odd;
            synthesize_interior(row[x - 2], row[x - 1], row[x], row[x + 1], row[x + 2], hi[x - 1], hi[x],
                                hi[x + 1], false, false, even, odd);
            out[2 * x] = even;
            out[2 * x + 1] = odd;
        }
        synthesize_interior(row[e - 3], row[e - 2], row[e - 1], row[e], row[e], hi[e - 2], hi[e - 1], hi[e], false,
                            true, out[2 * e - 2], out[2 * e - 1]);
        out[2 * e] = (row[e] + hi[e]) * haar_factor;
        out[2 * e + 1] = (row[e] - hi[e]) * haar_factor;
    } else {
        for (int32_t x = 0; x < hw; ++x) synthesize(row, hi, 1, hw, x, out[2 * x], out[2 * x + 1]);
    }
    if (width % 2 != 0) out[width - 1] = row[width - 1];
}

// The rows of pair y from functions giving low-pass row k and detail row k.
template <class LoRow, class HiRow>
PairRows pair_rows(LoRow lo, HiRow hi, int32_t n, int32_t y) {
    const auto clamp = [n](int32_t k) { return std::clamp(k, 0, n - 1); };
    PairRows r;
    for (int32_t i = 0; i < 5; ++i) r.lo[static_cast<std::size_t>(i)] = lo(clamp(y - 2 + i));
    for (int32_t i = 0; i < 3; ++i) r.hi[static_cast<std::size_t>(i)] = hi(clamp(y - 1 + i));
    return r;
}

}  // namespace

void haar_synthesize_pair(const double* lo, const double* hi, std::ptrdiff_t step, int32_t n, int32_t y,
                          double& even, double& odd) {
    synthesize(lo, hi, step, n, y, even, odd);
}

namespace {

// The byte of a value as image_byte_from_value, with the clamps as selects
// (NaN fails v > 0) so that loops of it vectorise.
inline int32_t byte_from_value(double v) {
    constexpr double shift = 4503599627370496.0;  // 2^52
    const bool above_zero = v > 0.0, below_top = v < 255.0;
    const double top = below_top ? v : 255.0;
    const double clamped = above_zero ? top : 0.0;
    return static_cast<int32_t>((clamped + shift) - shift);
}

}  // namespace

uint8_t image_byte_from_value(double v) {
    // Adding and taking away 2^52 leaves no fraction bits, so the sum is
    // rounded to an integer in the default mode: nearest, halves to even.
    // (Exact for 0 < v < 2^52; four times a pixel, much faster than rnd.)
    return static_cast<uint8_t>(byte_from_value(v));
}

namespace {

[[gnu::always_inline]] inline void grey_bytes(const double* __restrict in, std::size_t n, uint8_t* __restrict o) {
    for (std::size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(byte_from_value(in[i]));
}

[[gnu::always_inline]] inline void bgr_bytes(const double* __restrict ys, const double* __restrict us,
                                             const double* __restrict vs, std::size_t n, uint8_t* __restrict o) {
    for (std::size_t i = 0; i < n; ++i) {
        const double luma = ys[i];
        const double red = luma + colour_v_to_red * vs[i];
        const double blue = luma + colour_u_to_blue * us[i];
        const double green = (luma - 0.3 * red - 0.11 * blue) * colour_green_scale;
        if constexpr (std::endian::native == std::endian::little) {
            // One 32-bit store a pixel: blue in the lowest byte, 0 in the highest.
            const uint32_t pixel = static_cast<uint32_t>(byte_from_value(blue)) |
                                   static_cast<uint32_t>(byte_from_value(green)) << 8 |
                                   static_cast<uint32_t>(byte_from_value(red)) << 16;
            std::memcpy(o + 4 * i, &pixel, 4);
        } else {
            o[4 * i + 0] = static_cast<uint8_t>(byte_from_value(blue));
            o[4 * i + 1] = static_cast<uint8_t>(byte_from_value(green));
            o[4 * i + 2] = static_cast<uint8_t>(byte_from_value(red));
            o[4 * i + 3] = 0;
        }
    }
}

// bgr_bytes for colour differences that are all +0 (grey stored as colour):
// the products with them are +0, so red and blue are both luma + 0 and
// green is made from them with the same operations.
[[gnu::always_inline]] inline void bgr_bytes_grey(const double* __restrict ys, std::size_t n, uint8_t* __restrict o) {
    for (std::size_t i = 0; i < n; ++i) {
        const double luma = ys[i];
        const double red = luma + 0.0;
        const double green = (luma - 0.3 * red - 0.11 * red) * colour_green_scale;
        const int32_t grey = byte_from_value(red);
        if constexpr (std::endian::native == std::endian::little) {
            const uint32_t pixel = static_cast<uint32_t>(grey) | static_cast<uint32_t>(byte_from_value(green)) << 8 |
                                   static_cast<uint32_t>(grey) << 16;
            std::memcpy(o + 4 * i, &pixel, 4);
        } else {
            o[4 * i + 0] = static_cast<uint8_t>(grey);
            o[4 * i + 1] = static_cast<uint8_t>(byte_from_value(green));
            o[4 * i + 2] = static_cast<uint8_t>(grey);
            o[4 * i + 3] = 0;
        }
    }
}

// Dequantised coefficients: each multiplied by the scale, as dequantize_plane.
[[gnu::always_inline]] inline void dequantize_row(const int16_t* __restrict in, std::size_t n, double scale,
                                                  double* __restrict out) {
    for (std::size_t x = 0; x < n; ++x) out[x] = static_cast<double>(in[x]) * scale;
}

// The decoder's loops, compiled twice on x86-64: for the baseline (two
// doubles a vector) and for processors with AVX2 (four), chosen when a
// picture is decoded. The same operations on every value either way (no
// fused multiply-add: contraction stays off), so the same bytes.
struct DecoderKernels {
    void (*columns)(const double*, const double*, const double*, const double*, const double*, const double*,
                    const double*, const double*, bool, bool, bool, std::size_t, double*, double*);
    void (*row)(const double*, int32_t, double*);
    void (*dequantize)(const int16_t*, std::size_t, double, double*);
    void (*grey)(const double*, std::size_t, uint8_t*);
    void (*bgr)(const double*, const double*, const double*, std::size_t, uint8_t*);
    void (*bgr_grey)(const double*, std::size_t, uint8_t*);
};

// The pointers are the functions' own restrict parameters: only so does the
// compiler know that the rows do not overlap and vectorise without checks.
void columns_base(const double* __restrict lm2, const double* __restrict lm1, const double* __restrict l0,
                  const double* __restrict lp1, const double* __restrict lp2, const double* __restrict hm1,
                  const double* __restrict h0, const double* __restrict hp1, bool edge, bool near_start,
                  bool near_end, std::size_t count, double* __restrict even, double* __restrict odd) {
    synthesize_columns(lm2, lm1, l0, lp1, lp2, hm1, h0, hp1, edge, near_start, near_end, count, even, odd);
}
void row_base(const double* __restrict row, int32_t width, double* __restrict out) { synthesize_row(row, width, out); }
void dequantize_base(const int16_t* __restrict in, std::size_t n, double scale, double* __restrict out) {
    dequantize_row(in, n, scale, out);
}
void grey_base(const double* __restrict in, std::size_t n, uint8_t* __restrict out) { grey_bytes(in, n, out); }
void bgr_base(const double* __restrict y, const double* __restrict u, const double* __restrict v, std::size_t n,
              uint8_t* __restrict out) {
    bgr_bytes(y, u, v, n, out);
}
void bgr_grey_base(const double* __restrict y, std::size_t n, uint8_t* __restrict out) { bgr_bytes_grey(y, n, out); }
constexpr DecoderKernels base_kernels{columns_base, row_base, dequantize_base, grey_base, bgr_base, bgr_grey_base};

#if defined(__x86_64__) && defined(__GNUC__)
#define NEBEL_IMAGE_AVX2 1
[[gnu::target("avx2")]] void columns_avx2(const double* __restrict lm2, const double* __restrict lm1,
                                          const double* __restrict l0, const double* __restrict lp1,
                                          const double* __restrict lp2, const double* __restrict hm1,
                                          const double* __restrict h0, const double* __restrict hp1, bool edge,
                                          bool near_start, bool near_end, std::size_t count,
                                          double* __restrict even, double* __restrict odd) {
    synthesize_columns(lm2, lm1, l0, lp1, lp2, hm1, h0, hp1, edge, near_start, near_end, count, even, odd);
}
[[gnu::target("avx2")]] void row_avx2(const double* __restrict row, int32_t width, double* __restrict out) {
    synthesize_row(row, width, out);
}
[[gnu::target("avx2")]] void dequantize_avx2(const int16_t* __restrict in, std::size_t n, double scale,
                                             double* __restrict out) {
    dequantize_row(in, n, scale, out);
}
[[gnu::target("avx2")]] void grey_avx2(const double* __restrict in, std::size_t n, uint8_t* __restrict out) {
    grey_bytes(in, n, out);
}
[[gnu::target("avx2")]] void bgr_avx2(const double* __restrict y, const double* __restrict u,
                                      const double* __restrict v, std::size_t n, uint8_t* __restrict out) {
    bgr_bytes(y, u, v, n, out);
}
[[gnu::target("avx2")]] void bgr_grey_avx2(const double* __restrict y, std::size_t n, uint8_t* __restrict out) {
    bgr_bytes_grey(y, n, out);
}
constexpr DecoderKernels avx2_kernels{columns_avx2, row_avx2, dequantize_avx2, grey_avx2, bgr_avx2, bgr_grey_avx2};
#endif

// One columns step of a pair through a kernel.
void columns_pair(const DecoderKernels& k, const PairRows& r, int32_t n, int32_t y, std::size_t count, double* even,
                  double* odd) {
    k.columns(r.lo[0], r.lo[1], r.lo[2], r.lo[3], r.lo[4], r.hi[0], r.hi[1], r.hi[2], y == 0 || y == n - 1, y == 1,
              y == n - 2, count, even, odd);
}

// The image module's state: whether the AVX2 loops may be used where the
// processor has them (the tests turn them off to check the baseline ones).
struct ImageModuleState {
    std::atomic<bool> wide_vectors{true};
};
ImageModuleState image_state;

const DecoderKernels& decoder_kernels() {
#ifdef NEBEL_IMAGE_AVX2
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2 && image_state.wide_vectors.load(std::memory_order_relaxed)) return avx2_kernels;
#endif
    return base_kernels;
}

}  // namespace

void image_decoder_allow_wide_vectors(bool allow) { image_state.wide_vectors.store(allow, std::memory_order_relaxed); }

void plane_to_bytes(std::span<const double> plane, std::span<uint8_t> out) {
    grey_bytes(plane.data(), std::min(plane.size(), out.size()), out.data());
}

void planes_to_bgr(std::span<const double> y, std::span<const double> u, std::span<const double> v,
                   std::span<uint8_t> out) {
    bgr_bytes(y.data(), u.data(), v.data(), std::min({y.size(), u.size(), v.size(), out.size() / 4}), out.data());
}

void inverse_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride,
                  int32_t levels) {
    const std::size_t n = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
    const auto scratch = std::make_unique_for_overwrite<double[]>(n);
    inverse_haar(plane, width, height, stride, levels, std::span<double>(scratch.get(), n));
}

void inverse_haar(std::span<double> plane, int32_t width, int32_t height, int32_t stride, int32_t levels,
                  std::span<double> scratch) {
    if (levels > 0) inverse_haar(plane, width / 2, height / 2, stride, levels - 1, scratch);
    if (width <= 0 || height <= 0) return;

    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t st = static_cast<std::size_t>(stride);
    const int32_t hh = height / 2;
    double* p = plane.data();

    // Vertical synthesis into t (this level's size, rows w apart); an odd
    // last row has no partner and is carried over. Every element of t is
    // written before it is read.
    const std::span<double> t = scratch.first(w * static_cast<std::size_t>(height));
    const auto lo = [&](int32_t k) { return p + static_cast<std::size_t>(k) * st; };
    const auto hi = [&](int32_t k) { return p + static_cast<std::size_t>(hh + k) * st; };
    for (int32_t y = 0; y < hh; ++y) {
        double* even_row = t.data() + (2 * static_cast<std::size_t>(y)) * w;
        columns_pair(base_kernels, pair_rows(lo, hi, hh, y), hh, y, w, even_row, even_row + w);
    }
    if (height % 2 != 0)
        std::copy_n(p + static_cast<std::size_t>(height - 1) * st, w,
                    t.data() + static_cast<std::size_t>(height - 1) * w);

    // Horizontal synthesis from t back into the plane, row by row.
    for (int32_t r = 0; r < height; ++r)
        row_base(t.data() + static_cast<std::size_t>(r) * w, width, p + static_cast<std::size_t>(r) * st);
}

namespace {

// One plane on its way from the streams to values: the quantised
// coefficients (16 bits hold every magnitude of up to 8 bits with its sign),
// the scale of each level and of the low-pass band, and the synthesised
// coarser levels.
//
// Nothing is dequantised into a whole plane: each synthesis step scales the
// rows of its detail bands as it reaches them, and reads the low-pass band
// it refines from the step before. The finest step (level 0) hands out its
// rows a pair at a time to be turned into bytes at once, so the plane's
// values never exist all at once.
struct DecodedPlane {
    int32_t width = 0, height = 0, levels = 0;
    // Every value of the plane is +0 (no coefficient but zeros, and scales
    // that keep 0 a plus zero): the synthesis would make nothing else, so it
    // is skipped. Grey pictures stored as colour have two such planes.
    bool zero = false;
    std::vector<int16_t> coefficients;
    std::array<double, image_table_size> scale{};
    // The output of the coarser steps: level k >= 1 (w >> k by h >> k, rows
    // w >> k apart) lies at the start for odd k and after the level-1 part
    // for even k, so that a step never overwrites the band it reads.
    std::vector<double> bands;

    const double* band(int32_t k) const { return bands.data() + band_offset(k); }
    double* band(int32_t k) { return bands.data() + band_offset(k); }
    std::size_t band_offset(int32_t k) const {
        return k % 2 != 0 ? 0
                          : static_cast<std::size_t>(width >> 1) * static_cast<std::size_t>(height >> 1);
    }
};

// One synthesis step (level k of a plane) that makes its output rows in
// pairs, from the level's coefficients and the coarser band below it.
class LevelSynthesis {
public:
    LevelSynthesis(const DecodedPlane& plane, int32_t k, const DecoderKernels& kernels)
        : kernels_(kernels),
          coefficients_(plane.coefficients.data()),
          stride_(static_cast<std::size_t>(plane.width)),
          w_(plane.width >> k),
          h_(plane.height >> k),
          hw_(w_ / 2),
          hh_(h_ / 2),
          scale_(plane.scale[static_cast<std::size_t>(k)]),
          lo_band_(plane.band(k + 1)),
          right_(static_cast<std::size_t>(w_ - hw_)),
          lo_ring_(5 * right_),
          hi_ring_(3 * static_cast<std::size_t>(w_)),
          t_(2 * static_cast<std::size_t>(w_)) {}

    int32_t width() const { return w_; }
    int32_t height() const { return h_; }

    // Output rows 2y and 2y + 1 (w values each); y from 0 to h / 2 - 1,
    // in increasing order from any start.
    void pair(int32_t y, double* even, double* odd) {
        const std::size_t w = static_cast<std::size_t>(w_), hw = static_cast<std::size_t>(hw_);
        // Rows y - 2 to y + 2 of the low-pass part right of the coarser band
        // (the horizontal details above the vertical ones) and rows y - 1 to
        // y + 1 of the vertical details, dequantised into their rings.
        for (lo_next_ = std::max(lo_next_, y - 2); lo_next_ <= std::min(y + 2, hh_ - 1); ++lo_next_)
            kernels_.dequantize(row_of(lo_next_) + hw, right_, scale_, lo_slot(lo_next_));
        for (hi_next_ = std::max(hi_next_, y - 1); hi_next_ <= std::min(y + 1, hh_ - 1); ++hi_next_)
            kernels_.dequantize(row_of(hh_ + hi_next_), w, scale_, hi_slot(hi_next_));

        double* t_even = t_.data();
        double* t_odd = t_even + w;
        const auto band_row = [&](int32_t r) { return lo_band_ + static_cast<std::size_t>(r) * hw; };
        const auto left_hi = [&](int32_t r) { return static_cast<const double*>(hi_slot(r)); };
        const auto ring_lo = [&](int32_t r) { return static_cast<const double*>(lo_slot(r)); };
        const auto right_hi = [&](int32_t r) { return static_cast<const double*>(hi_slot(r) + hw); };
        columns_pair(kernels_, pair_rows(band_row, left_hi, hh_, y), hh_, y, hw, t_even, t_odd);
        columns_pair(kernels_, pair_rows(ring_lo, right_hi, hh_, y), hh_, y, right_, t_even + hw, t_odd + hw);
        kernels_.row(t_even, w_, even);
        kernels_.row(t_odd, w_, odd);
    }

    // The last output row of an odd height: its coefficients carried over
    // vertically, then synthesised along the row.
    void last_row(double* out) {
        kernels_.dequantize(row_of(h_ - 1), static_cast<std::size_t>(w_), scale_, t_.data());
        kernels_.row(t_.data(), w_, out);
    }

private:
    const int16_t* row_of(int32_t r) const { return coefficients_ + static_cast<std::size_t>(r) * stride_; }
    double* lo_slot(int32_t r) { return lo_ring_.data() + static_cast<std::size_t>(r % 5) * right_; }
    double* hi_slot(int32_t r) { return hi_ring_.data() + static_cast<std::size_t>(r % 3) * static_cast<std::size_t>(w_); }
    const DecoderKernels& kernels_;
    const int16_t* coefficients_;
    std::size_t stride_;
    int32_t w_, h_, hw_, hh_;
    double scale_;
    const double* lo_band_;  // hw x hh, rows hw apart
    std::size_t right_;      // w - hw
    std::vector<double> lo_ring_, hi_ring_, t_;
    int32_t lo_next_ = 0, hi_next_ = 0;  // the first rows not yet in the rings
};

// The plane's table and streams to its coefficients, then every synthesis
// step but the finest.
void decode_plane(std::span<const uint8_t> file, const ImageHeader& header, const ImagePlaneLayout& at, int p,
                  const DecoderKernels& kernels, DecodedPlane& plane) {
    const int32_t w = header.width, h = header.height, levels = header.levels;
    plane.width = w;
    plane.height = h;
    plane.levels = levels;
    for (int i = 0; i <= levels + 1; ++i)
        plane.scale[static_cast<std::size_t>(i)] =
            image_dequantize_scale(read_f64(file.data() + at.table_offset + 8 * static_cast<std::size_t>(i)));

    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    plane.coefficients.resize(n);
    const StreamEnd end =
        decode_stream(plane.coefficients.data(), n, file.subspan(at.symbol_offset, at.symbol_bytes),
                      header.symbol_counts[p], file.subspan(at.value_offset, at.value_bytes), header.value_counts[p],
                      header.value_bits[p]);
    // 0 times a finite scale without sign is +0, and the synthesis of +0
    // (sums, differences and blends of +0, times positive constants) is +0
    // again. Any other scale (negative, infinite, NaN) goes the long way.
    const auto keeps_plus_zero = [](double s) { return std::isfinite(s) && !std::signbit(s); };
    plane.zero = !end.nonzero && std::all_of(plane.scale.begin(), plane.scale.begin() + levels + 2, keeps_plus_zero);
    if (plane.zero) return;
    // A stream that ends early leaves zeros behind.
    std::fill(plane.coefficients.begin() + static_cast<std::ptrdiff_t>(end.reached), plane.coefficients.end(),
              int16_t{0});

    const std::size_t quarter = static_cast<std::size_t>(w >> 1) * static_cast<std::size_t>(h >> 1);
    const std::size_t sixteenth = static_cast<std::size_t>(w >> 2) * static_cast<std::size_t>(h >> 2);
    plane.bands.resize(quarter + sixteenth);

    // The low-pass band, then levels L to 1, each into its part of bands.
    const int32_t lw = w >> (levels + 1), lh = h >> (levels + 1);
    const double low_scale = plane.scale[static_cast<std::size_t>(levels) + 1];
    double* low = plane.band(levels + 1);
    for (int32_t y = 0; y < lh; ++y)
        for (int32_t x = 0; x < lw; ++x)
            low[static_cast<std::size_t>(y) * static_cast<std::size_t>(lw) + static_cast<std::size_t>(x)] =
                plane.coefficients[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] *
                low_scale;
    for (int32_t k = levels; k >= 1; --k) {
        LevelSynthesis level(plane, k, kernels);
        const int32_t lvw = level.width(), lvh = level.height();
        if (lvw <= 0 || lvh <= 0) continue;
        double* out = plane.band(k);
        const std::size_t row = static_cast<std::size_t>(lvw);
        for (int32_t y = 0; y < lvh / 2; ++y)
            level.pair(y, out + 2 * static_cast<std::size_t>(y) * row, out + (2 * static_cast<std::size_t>(y) + 1) * row);
        if (lvh % 2 != 0) level.last_row(out + static_cast<std::size_t>(lvh - 1) * row);
    }
}

// The decoder's work memory, kept between the calls of a thread: loading
// decodes picture after picture, and fresh blocks of a few megabytes each
// time cost more in page faults than the decoding of a photograph's
// streams. Up to kept_bytes stay after a call (a 1024 x 1024 colour
// picture needs about 14 MB); a larger picture's memory is given back.
struct DecoderMemory {
    static constexpr std::size_t kept_bytes = std::size_t{32} << 20;
    std::array<DecodedPlane, 3> planes;

    void trim() {
        std::size_t bytes = 0;
        for (const DecodedPlane& p : planes)
            bytes += p.coefficients.capacity() * sizeof(int16_t) + p.bands.capacity() * sizeof(double);
        if (bytes > kept_bytes) planes = {};
    }
};
thread_local DecoderMemory decoder_memory;

// Runs work on a second thread while this one runs here, and returns when
// both are done; an exception on either side is passed on from here.
template <class Work, class Here>
void on_worker(Work&& work, Here&& here) {
    std::exception_ptr failed;
    {
        std::jthread worker([&] {
            try {
                work();
            } catch (...) {
                failed = std::current_exception();
            }
        });
        here();  // an exception here joins the worker on its way out
    }
    if (failed) std::rethrow_exception(failed);
}

// The finest step of every plane together, rows first_pair to end_pair - 1
// of pairs (and the odd last row with the last pair), straight into bytes.
void finish_rows(std::span<const DecodedPlane> planes, int32_t first_pair, int32_t end_pair, bool last_row,
                 const DecoderKernels& kernels, std::span<uint8_t> pixels) {
    const int32_t w = planes[0].width;
    const std::size_t row = static_cast<std::size_t>(w);
    const std::size_t count = planes.size();
    // A plane of +0 keeps its rows of +0.
    std::vector<std::optional<LevelSynthesis>> levels(count);
    for (std::size_t p = 0; p < count; ++p)
        if (!planes[p].zero) levels[p].emplace(planes[p], 0, kernels);
    std::vector<double> values(2 * row * count, 0.0);
    const auto out_row = [&](std::size_t p, int32_t i) { return values.data() + (2 * p + static_cast<std::size_t>(i)) * row; };
    const std::size_t bytes_per_row = row * (count == 1 ? 1 : 4);
    const bool grey_colour = count == 3 && planes[1].zero && planes[2].zero;
    const auto emit = [&](int32_t i, int32_t r) {
        const std::span<uint8_t> out = pixels.subspan(static_cast<std::size_t>(r) * bytes_per_row, bytes_per_row);
        if (count == 1)
            kernels.grey(out_row(0, i), row, out.data());
        else if (grey_colour)
            kernels.bgr_grey(out_row(0, i), row, out.data());
        else
            kernels.bgr(out_row(0, i), out_row(1, i), out_row(2, i), row, out.data());
    };
    for (int32_t y = first_pair; y < end_pair; ++y) {
        for (std::size_t p = 0; p < count; ++p)
            if (levels[p]) levels[p]->pair(y, out_row(p, 0), out_row(p, 1));
        emit(0, 2 * y);
        emit(1, 2 * y + 1);
    }
    if (last_row) {
        for (std::size_t p = 0; p < count; ++p)
            if (levels[p]) levels[p]->last_row(out_row(p, 0));
        emit(0, planes[0].height - 1);
    }
}

}  // namespace

bool image_decode_bytes(std::span<const uint8_t> file, std::vector<uint8_t>& pixels, ImageHeader& header,
                        bool allocate) {
    header = ImageHeader{};
    if (file.size() < image_header_size) return false;
    const ImageHeader read = image_header_parse(file.first<image_header_size>());
    const std::optional<ImageLayout> layout = image_layout(read, file.size());
    if (!layout) return false;
    const std::size_t need = image_pixel_bytes(read);
    if (!allocate && pixels.size() < need) return false;

    const DecoderKernels& kernels = decoder_kernels();
    DecoderMemory& memory = decoder_memory;
    std::array<DecodedPlane, 3>& planes = memory.planes;
    const std::size_t count = static_cast<std::size_t>(layout->planes);
    const auto decode = [&](std::size_t p) {
        decode_plane(file, read, layout->plane[p], static_cast<int>(p), kernels, planes[p]);
    };
    const std::span<const DecodedPlane> decoded(planes.data(), count);
    const int32_t pairs = read.height / 2;
    const bool odd_row = read.height % 2 != 0;
    if (uint64_t{read.width} * read.height < image_parallel_pixels) {
        for (std::size_t p = 0; p < count; ++p) decode(p);
        if (allocate) pixels.resize(need);
        if (read.width > 0 && read.height > 0)
            finish_rows(decoded, 0, pairs, odd_row, kernels, std::span<uint8_t>(pixels).first(need));
    } else {
        // Two threads: first the colour differences beside the luma (a grey
        // picture has only the one plane), then the lower half of the rows
        // beside the upper half. Each half reads the planes and writes only
        // its own rows.
        if (count == 3)
            on_worker(
                [&] {
                    decode(1);
                    decode(2);
                },
                [&] { decode(0); });
        else
            decode(0);
        if (allocate) pixels.resize(need);
        const std::span<uint8_t> out = std::span<uint8_t>(pixels).first(need);
        on_worker([&] { finish_rows(decoded, pairs / 2, pairs, odd_row, kernels, out); },
                  [&] { finish_rows(decoded, 0, pairs / 2, false, kernels, out); });
    }
    memory.trim();
    header = read;
    return true;
}

bool image_decode(std::vector<uint8_t>& pixels, ImageHeader& header, const ShortStr& name, bool allocate) {
    const std::vector<uint8_t> file = image_file_contents(name);
    return image_decode_bytes(file, pixels, header, allocate);
}
