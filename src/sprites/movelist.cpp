// Move lists: warp maps and the warp that blends two of them.
//
// A warp map tells for every pixel from which point of the previous picture
// it takes its colour. Repeated every frame, the warp makes whatever is drawn
// into the picture swirl and zoom into a fading trail: the bilinear weights
// add up to 255 but are divided by 256, so every warp darkens a little.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sprites/sprites_local.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


bool movelist_create(MoveList& list, uint32_t width, uint32_t height, uint8_t red, uint8_t green,
                     uint8_t blue) {
    list.width = 0;
    list.height = 0;
    list.image.clear();
    list.back_image.clear();
    list.map1.clear();
    list.map2.clear();
    list.map_progress = 0;
    list.picture.clear();
    list.picture_width = 0;
    list.picture_height = 0;
    list.picture_blend = 0;
    if (width < movelist_min_side || height < movelist_min_side || width > movelist_max_side ||
        height > movelist_max_side)
        return false;

    list.width = width;
    list.height = height;
    const std::size_t n = std::size_t{width} * height;
    // Bytes red, green, blue, alpha in memory order.
    const uint8_t bytes[4] = {red, green, blue, 255};
    uint32_t fill = 0;
    std::memcpy(&fill, bytes, sizeof fill);
    list.image.assign(n, fill);
    list.back_image.assign(n, fill);
    list.map1.assign(n, WarpEntry{});
    list.map2.assign(n, WarpEntry{});
    return true;
}

namespace {

// One entry of a map: the source position of pixel (column c, row r) for a
// picture centred at (hw, hh), in extended precision as the maps were
// designed. Clamped so that the pixel below and to the right exist.
WarpEntry map_entry(uint32_t c, uint32_t r, uint32_t width, uint32_t height, long double turn,
                    long double amount, bool mode) {
    const long double hw = width / 2;
    const long double hh = height / 2;
    const long double x = c / hw - 1.0L;
    const long double y = r / hh - 1.0L;
    const long double dist = std::sqrt(x * x + y * y);
    const long double a = turn * std::sin(15.0L * dist);
    long double s = mode ? std::fabs(a) * (1.1L - dist) + 1.1L : 0.94L - (std::fabs(a) + 0.1L * dist);
    s = amount * (s - 1.0L) + 1.0L;
    const long double ca = std::cos(a);
    const long double sa = std::sin(a);
    const long double xr = x * s * ca - y * s * sa;
    const long double yr = y * s * ca + x * s * sa;

    int32_t row = rnd((yr + 1.0L) * hh * 128.0L);
    int32_t col = rnd((xr + 1.0L) * hw * 128.0L);
    const int32_t row_end = static_cast<int32_t>(height - 1) * 128;
    const int32_t col_end = static_cast<int32_t>(width - 1) * 128;
    if (row < 0) row = 0;
    if (row >= row_end) row = row_end - 128;
    if (col < 0) col = 0;
    if (col >= col_end) col = col_end - 128;
    return WarpEntry{static_cast<int16_t>(row), static_cast<int16_t>(col)};
}

bool usable(const MoveList& list, std::span<const WarpEntry> other_map) {
    const std::size_t n = std::size_t{list.width} * list.height;
    return list.width >= movelist_min_side && list.height >= movelist_min_side &&
           list.image.size() == n && list.back_image.size() == n && list.map1.size() == n &&
           other_map.size() == n;
}

}  // namespace

void movelist_build_map(MoveList& list, uint32_t count, float twist, float amount, bool mode) {
    const std::size_t total = std::size_t{list.width} * list.height;
    if (count == 0 || total == 0 || list.map2.size() != total || list.map1.size() != total) return;
    if (list.map_progress >= total) list.map_progress = 0;  // never past the end
    if (list.map_progress == 0) {
        list.map_twist = twist;
        list.map_amount = amount;
        list.map_mode = mode;
    }
    if (std::size_t{list.map_progress} + count > total)
        count = static_cast<uint32_t>(total - list.map_progress);

    const long double turn = static_cast<long double>(list.map_twist) * show_pi * 0.09L *
                             static_cast<long double>(list.map_amount);
    const uint32_t end = list.map_progress + count;
    for (uint32_t i = list.map_progress; i < end; ++i)
        list.map2[i] = map_entry(i % list.width, i / list.width, list.width, list.height, turn,
                                 list.map_amount, list.map_mode);

    list.map_progress = end;
    if (list.map_progress == total) {
        list.map_progress = 0;
        std::swap(list.map1, list.map2);
    }
}

namespace {

// The blended source coordinate of one axis with 7 fraction bits, kept where
// the pixel after it still lies inside the picture (a map from another list
// could point anywhere).
inline int32_t blend_coordinate(int32_t e1, int32_t e2, int32_t q, int32_t p, int32_t limit) {
    int32_t c = (e1 * q + e2 * p) >> 15;
    return std::clamp(c, 0, limit);
}

inline uint32_t channel(uint32_t pixel, int shift) { return (pixel >> shift) & 255u; }

}  // namespace

void movelist_warp_portable(MoveList& list, std::span<const WarpEntry> other_map, int32_t phase) {
    if (!usable(list, other_map)) return;
    const int32_t p = std::clamp(phase, 0, 32767);
    const int32_t q = 32767 - p;
    const uint32_t w = list.width;
    const int32_t row_limit = static_cast<int32_t>(list.height - 1) * 128 - 1;
    const int32_t col_limit = static_cast<int32_t>(w - 1) * 128 - 1;
    const uint32_t* src = list.image.data();
    uint32_t* dst = list.back_image.data();
    const std::size_t n = list.image.size();

    for (std::size_t i = 0; i < n; ++i) {
        const WarpEntry e1 = list.map1[i];
        const WarpEntry e2 = other_map[i];
        // Doubling gives 8 fraction bits: the integer part and a weight 0..254.
        const int32_t r = blend_coordinate(e1.row, e2.row, q, p, row_limit) * 2;
        const int32_t c = blend_coordinate(e1.col, e2.col, q, p, col_limit) * 2;
        const uint32_t fr = static_cast<uint32_t>(r & 255);
        const uint32_t fc = static_cast<uint32_t>(c & 255);
        const std::size_t at = static_cast<std::size_t>(r >> 8) * w + static_cast<std::size_t>(c >> 8);
        const uint32_t p00 = src[at], p01 = src[at + 1], p10 = src[at + w], p11 = src[at + w + 1];

        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t left = (channel(p00, shift) * (255 - fr) + channel(p10, shift) * fr) >> 8;
            const uint32_t right = (channel(p01, shift) * (255 - fr) + channel(p11, shift) * fr) >> 8;
            const uint32_t v = std::min<uint32_t>((left * (255 - fc) + right * fc) >> 8, 255);
            out |= v << shift;
        }
        dst[i] = out;
    }
    std::swap(list.image, list.back_image);
}

#if defined(__SSE2__)

bool movelist_simd_available() { return true; }

namespace {

// Bilinear blend of the 2 x 2 pixels at src[at], src[at + 1], src[at + w],
// src[at + w + 1] with 8-bit weights, all four channels at once in 16-bit
// lanes: every product is at most 255 * 255 and every sum of two weighted
// values at most 65025, so nothing overflows an unsigned 16-bit lane.
inline uint32_t bilinear_sse2(const uint32_t* src, std::size_t at, std::size_t w, int fr, int fc) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i top =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at)), zero);
    const __m128i bottom =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + at + w)), zero);
    // Down the columns: [left pixel, right pixel] of the source row pair.
    const __m128i down = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<short>(255 - fr))),
                      _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(fr)))),
        8);
    // Across: the left half weighted by 255 - fc, the right half by fc.
    const __m128i across_weights = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(255 - fc)),
                                                      _mm_set1_epi16(static_cast<short>(fc)));
    const __m128i weighted = _mm_mullo_epi16(down, across_weights);
    const __m128i sum = _mm_srli_epi16(_mm_add_epi16(weighted, _mm_srli_si128(weighted, 8)), 8);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
}

}  // namespace

void movelist_warp_simd(MoveList& list, std::span<const WarpEntry> other_map, int32_t phase) {
    if (!usable(list, other_map)) return;
    const int32_t p = std::clamp(phase, 0, 32767);
    const int32_t q = 32767 - p;
    const std::size_t w = list.width;
    const int16_t row_limit = static_cast<int16_t>(static_cast<int32_t>(list.height - 1) * 128 - 1);
    const int16_t col_limit = static_cast<int16_t>(static_cast<int32_t>(w - 1) * 128 - 1);
    const uint32_t* src = list.image.data();
    uint32_t* dst = list.back_image.data();
    const std::size_t n = list.image.size();
    const WarpEntry* m1 = list.map1.data();
    const WarpEntry* m2 = other_map.data();

    // Four map entries a step: pairs (e1, e2) of 16-bit numbers meet (q, p)
    // in one multiply-add, giving e1 q + e2 p on 32 bits exactly.
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(p) << 16) |
                                                                static_cast<uint32_t>(q)));
    const __m128i limits = _mm_set_epi16(col_limit, row_limit, col_limit, row_limit, col_limit,
                                         row_limit, col_limit, row_limit);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) int16_t coords[8];

    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m1 + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m2 + i));
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), 15);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), 15);
        __m128i packed = _mm_packs_epi32(lo, hi);  // row, col of four pixels; always in range
        packed = _mm_min_epi16(_mm_max_epi16(packed, zero), limits);
        _mm_store_si128(reinterpret_cast<__m128i*>(coords), packed);
        for (int k = 0; k < 4; ++k) {
            const int r = coords[2 * k];
            const int c = coords[2 * k + 1];
            const std::size_t at = static_cast<std::size_t>(r >> 7) * w + static_cast<std::size_t>(c >> 7);
            dst[i + k] = bilinear_sse2(src, at, w, (r & 127) * 2, (c & 127) * 2);
        }
    }
    for (; i < n; ++i) {
        const int32_t r = blend_coordinate(m1[i].row, m2[i].row, q, p, row_limit);
        const int32_t c = blend_coordinate(m1[i].col, m2[i].col, q, p, col_limit);
        const std::size_t at = static_cast<std::size_t>(r >> 7) * w + static_cast<std::size_t>(c >> 7);
        dst[i] = bilinear_sse2(src, at, w, (r & 127) * 2, (c & 127) * 2);
    }
    std::swap(list.image, list.back_image);
}

#else

bool movelist_simd_available() { return false; }

void movelist_warp_simd(MoveList& list, std::span<const WarpEntry> other_map, int32_t phase) {
    movelist_warp_portable(list, other_map, phase);
}

#endif

void movelist_warp(MoveList& list, std::span<const WarpEntry> other_map, int32_t phase) {
    if (sprites_state().movelist_simd && movelist_simd_available())
        movelist_warp_simd(list, other_map, phase);
    else
        movelist_warp_portable(list, other_map, phase);
}
