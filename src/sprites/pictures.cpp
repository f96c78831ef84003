/*
 * Paints one frame's pattern into a 32-bit image: an optional picture is blitted first at a
 * swaying position, then rings, spline curves or marks for the music spectrum go on top.
 * movelist_draw hands a move list's image to picture_draw, which works out the blit corner and the
 * pattern size and passes control to one pattern. The patterns derive positions and colours from
 * time and speed and write through pixel_set and pixel_blend, which drop points outside the image,
 * while the blits clip whole rows beforehand. Rings and curves take their jitter from one noise
 * state in sprites_state(), so the order of drawing decides where later dots land. The SSE2 row
 * kernels have to give the same pixels as the portable ones.
 */
#include "sprites/sprites_local.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/common.h"
#include "music/music.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define NEBEL_PICTURES_SSE2 1
#else
#define NEBEL_PICTURES_SSE2 0
#endif

// The pattern formulas are evaluated in extended precision with the show's
// pi, as all timeline and sprite code does; integer sums such as T + 100ab
// are formed as 32-bit numbers (wrapping) and read as unsigned before they
// meet the trigonometry, exactly as the patterns were authored.

namespace {

constexpr ld pi = static_cast<ld>(show_pi);

// A 32-bit integer sum read as unsigned, as a real.
ld u32(uint32_t v) { return static_cast<ld>(v); }

// Keeps the low 32 bits, so -1 becomes 4294967295 and later sums wrap. With t = 50, a = -1 and b =
// 1, t + 100ab is 4294967246 rather than -50, and the sine is taken of that number.
uint32_t wrap(int64_t v) { return static_cast<uint32_t>(v); }

// Takes the low 8 bits without clamping: 256 would become 0 and -1 would become 255. Callers scale
// their values into 0..255 first.
uint32_t byte_of(int32_t v) { return static_cast<uint32_t>(v) & 0xFFu; }

// Compares in signed 64 bits, so a negative coordinate fails here instead of turning into a huge
// unsigned index.
bool inside(const PictureImage& image, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < static_cast<int64_t>(image.width) &&
           y < static_cast<int64_t>(image.height);
}

// Has no bounds check: callers test with inside() or clip first, and image.pixels must hold width
// * height entries.
uint32_t& pixel_at(PictureImage& image, int64_t x, int64_t y) {
    return image.pixels[static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)];
}

// Averages all channels in one addition. The mask has to clear the lowest bit of the upper bytes:
// a carry from the byte below lands there and the shift brings it back. For 200 and 100 the sum
// 300 leaves 44 plus a carry, and the shift gives 22 + 128 = 150.
uint32_t average(uint32_t a, uint32_t b) {
    return ((a & pixel_blend_mask) + (b & pixel_blend_mask)) >> 1;
}

// Per-byte sum capped at 255.
uint32_t add_saturated(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    // Going byte by byte keeps a carry out of the neighbouring channel: 200 + 100 is 300 and is
    // stored as 255.
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t s = ((a >> shift) & 0xFFu) + ((b >> shift) & 0xFFu);
        out |= std::min<uint32_t>(s, 255u) << shift;
    }
    return out;
}

// The part of the picture that lands inside the image, for a picture whose
// upper left corner is at (x, y): picture columns [c0, c1), rows [r0, r1).
struct Clip {
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    // For a picture wholly outside the image an end can lie below its start, so the test is >=
    // rather than equality.
    bool empty() const { return c0 >= c1 || r0 >= r1; }
};

// Returns the all-zero Clip, which counts as empty, when there is nothing valid to draw, so
// callers need a single test.
Clip clip_picture(const PictureImage& image, int64_t x, int64_t y, const PictureSource& picture) {
    Clip c;
    if (picture.width <= 0 || picture.height <= 0) return c;
    // 64-bit copies keep the product wp * hp from overflowing 32 bits.
    const int64_t wp = picture.width, hp = picture.height;
    // A picture whose pixels fall short of its stated size is not drawn.
    if (picture.pixels.size() < static_cast<std::size_t>(wp * hp)) return c;
    if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height) return c;
    // A 100 wide picture in a 640 wide image keeps columns 30..99 at x = -30 and columns 0..39 at
    // x = 600. At x = 700 c1 becomes -60 and the clip is empty.
    c.c0 = std::max<int64_t>(0, -x);
    c.c1 = std::min<int64_t>(wp, static_cast<int64_t>(image.width) - x);
    c.r0 = std::max<int64_t>(0, -y);
    c.r1 = std::min<int64_t>(hp, static_cast<int64_t>(image.height) - y);
    return c;
}

// Calls row(dst, src, n) for every clipped row.
template <typename RowFn>
void for_each_row(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                  RowFn row) {
    const Clip c = clip_picture(image, x, y, picture);
    if (c.empty()) return;
    // The empty test has to come first: a negative difference would turn into an enormous row
    // length here.
    const std::size_t n = static_cast<std::size_t>(c.c1 - c.c0);
    for (int64_t r = c.r0; r < c.r1; ++r) {
        uint32_t* dst = &pixel_at(image, x + c.c0, y + r);
        const uint32_t* src = &picture.pixels[static_cast<std::size_t>(r * picture.width + c.c0)];
        row(dst, src, n);
    }
}

// ---- Row kernels ----------------------------------------------------------------

void row_chroma_portable(uint32_t* dst, const uint32_t* src, std::size_t n) {
    // A hole is a pixel whose 32 bits are all zero; black with a nonzero alpha is copied.
    for (std::size_t i = 0; i < n; ++i)
        if (src[i] != 0) dst[i] = src[i];
}

// The test looks at the source alone: zero source pixels leave dst as it was, the others are mixed
// half and half with it.
void row_trans_portable(uint32_t* dst, const uint32_t* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (src[i] != 0) dst[i] = average(src[i], dst[i]);
}

// Pairs only: an odd last pixel stays as it was.
void row_add_portable(uint32_t* dst, const uint32_t* src, std::size_t n) {
    // Clears the lowest bit of the count, so 7 pixels become 6. The count is taken after clipping,
    // so the pixel left out is the last visible one of the row.
    const std::size_t paired = n & ~static_cast<std::size_t>(1);
    for (std::size_t i = 0; i < paired; ++i) dst[i] = add_saturated(dst[i], src[i]);
}

#if NEBEL_PICTURES_SSE2
// Unaligned access is needed because a clipped row can start at any pixel.
__m128i load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store4(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Keeps dst where src is 0 and takes value elsewhere.
__m128i select_nonzero(__m128i src, __m128i dst, __m128i value) {
    // The comparison yields all ones in a lane where src is 0 and all zeros elsewhere, so the mask
    // picks whole pixels.
    const __m128i zero = _mm_cmpeq_epi32(src, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(zero, dst), _mm_andnot_si128(zero, value));
}

void row_chroma_sse2(uint32_t* dst, const uint32_t* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i s = load4(src + i);
        store4(dst + i, select_nonzero(s, load4(dst + i), s));
    }
    // The remaining 0 to 3 pixels go through the portable kernel: for n = 10 the loop handles 8
    // and this call 2.
    row_chroma_portable(dst + i, src + i, n - i);
}

void row_trans_sse2(uint32_t* dst, const uint32_t* src, std::size_t n) {
    const __m128i mask = _mm_set1_epi32(static_cast<int>(pixel_blend_mask));
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i s = load4(src + i);
        const __m128i d = load4(dst + i);
        // The same sum as average(), in 32-bit lanes so that carries cross byte borders within a
        // pixel but not into the next pixel.
        const __m128i sum = _mm_add_epi32(_mm_and_si128(s, mask), _mm_and_si128(d, mask));
        store4(dst + i, select_nonzero(s, d, _mm_srli_epi32(sum, 1)));
    }
    row_trans_portable(dst + i, src + i, n - i);
}

void row_add_sse2(uint32_t* dst, const uint32_t* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) store4(dst + i, _mm_adds_epu8(load4(dst + i), load4(src + i)));
    // Of the 0 to 3 pixels left, two are done here with 8-byte loads and stores. A last odd one
    // stays untouched, as in row_add_portable: n = 7 is handled as 4 + 2.
    if (i + 2 <= n) {
        const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epu8(d, s));
    }
}
#endif

bool use_simd(BlitPath path) { return NEBEL_PICTURES_SSE2 && path == BlitPath::simd; }

// ---- Patterns -------------------------------------------------------------------

// (trig + 1) * 127.5, rounded: a byte that swings with its argument.
uint32_t swing_byte(ld trig) { return byte_of(rnd((trig + 1.0L) * 127.5L)); }

// Declared here, defined with the public pattern pieces below.
void draw_rings(PictureImage& image, uint32_t t, int64_t l, float speed);
void draw_curves(PictureImage& image, uint32_t t, int64_t l, float speed);

// A bin's level as a brightness 0..255.
uint32_t spectrum_brightness(ld s, ld lift, ld gain) {
    // lift * gain is the brightness of a silent bin: 0.025 * 1888 gives 47 for the dots, 0.03333 *
    // 888 gives 30 for the rings. The absolute value folds negative sums back before the cap.
    const int64_t c = std::llabs(static_cast<long long>(rnd((s + lift) * gain)));
    return static_cast<uint32_t>(std::min<int64_t>(c, 255));
}

uint32_t spectrum_colour(uint32_t t, ld i, ld c, ld speed) {
    const ld tt = t;
    // trig + 3 runs from 2 to 4, so a channel swings between half of c and c: for c = 200 between
    // 100 and 200. With c at most 255 the result fits a byte.
    const auto channel = [&](ld trig) { return byte_of(rnd((trig + 3.0L) * c / 4.0L)); };
    return picture_colour(channel(std::cos(2.0L * pi * speed * (tt + 0.11L * i))),
                          channel(std::sin(1.5L * pi * speed * (tt + 0.08L * i))),
                          channel(std::cos(pi * speed * (tt + 0.23L * i))));
}

void draw_spectrum(PictureImage& image, uint32_t t, uint32_t amount, ld speed, bool rings,
                   const SpectrumBins& bins) {
    const uint32_t n = std::min<uint32_t>(amount, 512);
    // One bin has no spread to divide by: nothing is drawn.
    if (n < 2) return;
    const int64_t W = image.width, H = image.height;
    for (uint32_t i = 0; i < n; ++i) {
        const ld fi = i;
        // Spreads the n points over bins 0..511 and, below, over the image's columns. With n = 8
        // and a width of 640, point 1 reads bin 73 and stands at x = 91.
        const int32_t bin = rnd(511.0L * fi / (n - 1));
        const ld s = bins[static_cast<std::size_t>(std::clamp(bin, 0, 511))];
        const int64_t x = rnd((W - 1) * fi / (n - 1));
        if (!rings) {
            const uint32_t colour = spectrum_colour(t, fi, spectrum_brightness(s, 0.025L, 1888.0L), speed);
            // Pairs of a height factor and a divisor for the resting row. At H = 480 a silent bin
            // puts its dots at rows 120, 80, 68, 53 and 48; s = 0.1 moves the first to 48 + 120 =
            // 168.
            static constexpr int64_t levels[5][2] = {{1, 4}, {3, 6}, {4, 7}, {6, 9}, {7, 10}};
            for (const auto& md : levels)
                pixel_blend(image, x, rnd(s * (H - 1) * md[0]) + H / md[1], colour);
        } else {
            const uint32_t colour = spectrum_colour(t, fi, spectrum_brightness(s, 0.03333L, 888.0L), speed);
            const int64_t y = rnd(3.0L * s * (H - 1)) + H / 16;
            // The added W / 32 keeps a ring visible for a silent bin: a 640 x 480 image gives
            // radius 20 at row 30, and s = 0.1 gives radius 80 at row 174.
            const int64_t radius = std::llabs(static_cast<long long>(rnd(1.25L * s * (H - 1)))) + W / 32;
            ring_draw(image, x, y, radius, colour);
        }
    }
}

}  // namespace

// ---- Pattern pieces -------------------------------------------------------------

DotRing dot_ring_at(uint32_t width, uint32_t height, uint32_t t, int64_t a, int64_t b,
                    float speed_f) {
    const ld speed = speed_f;
    const int64_t w2 = width / 2, h2 = height / 2;
    const int64_t w8 = width / 8, h8 = height / 8, h16 = height / 16;
    const ld ab = u32(t + 100u * wrap(a) * wrap(b));
    DotRing ring;
    ring.colour = picture_colour(swing_byte(std::cos(2.0L * pi * speed * ab)),
                                 swing_byte(std::sin(1.5L * pi * speed * ab)),
                                 swing_byte(std::cos(pi * speed * ab)));
    // For 640 x 480 this stays within -30..670. It can drop below zero, and ring_draw then draws
    // nothing.
    ring.radius = rnd((std::sin(0.3L * pi * speed * ab) + 1.0L) * w2 +
                      std::cos(0.5L * pi * speed * ab) * h16);
    // The centre sways by up to an eighth of the image around its middle. x depends on a and y on
    // b, so rings sharing a and b products still get different centres.
    ring.x = w2 + rnd(std::sin(pi * speed * u32(t + 100u * wrap(a))) * w8);
    ring.y = h2 + rnd(std::cos(pi * speed * u32(t + 100u * wrap(b))) * h8);
    return ring;
}

// Fills track with the 4 * l keys of curve (a, b) and readies it for curve_draw. The track must
// have been initialised for that many keys, as draw_curves does.
void curve_bundle_track(SplineTrack& track, uint32_t width, uint32_t height, uint32_t t,
                        int64_t a, int64_t b, int64_t l, float speed_f) {
    const ld speed = speed_f;
    const ld W = width, H = height;
    const ld w2 = width / 2, h2 = height / 2;
    const ld w4 = width / 4, h4 = height / 4;
    const uint32_t ua = wrap(a), ub = wrap(b);
    // Restarts the track, so one allocation serves all curves of a draw.
    track.count = 0;
    for (int64_t j = 1; j <= 4 * l; ++j) {
        const uint32_t k = wrap(8 * j);
        const int64_t jitter = rnd(4.0L * std::sin(pi * speed * u32(t + 64u * k * ua * ub)));
        // With k = 8j the keys lie 128 time units apart, moved by at most 4 either way, so their
        // times keep increasing. For l = 2 they run from about 128 to about 1024.
        const int32_t time = static_cast<int32_t>(wrap(16 * static_cast<int64_t>(k) + jitter));
        const ld tension = 0.25L * std::cos(pi * speed * u32(t + 64u * k)) + 0.6L;
        // In the third and fourth terms the integer sum itself is the angle;
        // pi and the speed then scale the result.
        const ld x = 1.5L * (std::sin(pi * speed * u32(t + 128u * ua)) * w4 +
                               std::cos(pi * (speed + 0.002L) * u32(t + 64u * k * ub)) * W +
                               std::sin(u32(t + 30u * (k + ua + ub))) * pi * (speed + 0.0025L) * w4 +
                               std::cos(u32(t + 40u * (k + ua))) * pi * (speed + 0.0015L) * w2) +
                       w2;
        const ld y = 1.5L * (std::cos(pi * speed * u32(t + 128u * ub)) * h4 +
                               std::sin(pi * (speed + 0.005L) * u32(t + 64u * k * ua)) * H +
                               std::sin(u32(t + 20u * (k + ua + ub))) * pi * (speed + 0.005L) * h2 +
                               std::cos(u32(t + 50u * (k + ub))) * pi * (speed + 0.001L) * h4) +
                       h2;
        // The third coordinate is no position: curve_draw reads it as the number of dots per time
        // step.
        spline_add_key(track, time, static_cast<float>(tension), static_cast<float>(x),
                       static_cast<float>(y), 3.0f);
    }
    // Tangents depend on neighbouring keys, so they are computed once all keys are in and before
    // the curve is evaluated.
    spline_compute_tangents(track);
}

namespace {

void draw_rings(PictureImage& image, uint32_t t, int64_t l, float speed) {
    // Runs over (2l + 1) squared index pairs, so l = 0 still draws the one ring at a = b = 0.
    for (int64_t a = -l; a <= l; ++a) {
        for (int64_t b = -l; b <= l; ++b) {
            const DotRing ring = dot_ring_at(image.width, image.height, t, a, b, speed);
            ring_draw(image, ring.x, ring.y, ring.radius, ring.colour);
            ++sprites_state().work.picture_rings;
        }
    }
}

void draw_curves(PictureImage& image, uint32_t t, int64_t l, float speed_f) {
    // No keys, no curve: amounts 0 and 1 draw nothing in this style.
    if (l <= 0) return;
    const ld speed = speed_f;
    SplineTrack track;
    spline_init(track, static_cast<uint32_t>(4 * l));
    sprites_state().work.picture_curve_keys += track.keys.size();
    for (int64_t a = -l; a <= l; ++a) {
        for (int64_t b = -l; b <= l; ++b) {
            curve_bundle_track(track, image.width, image.height, t, a, b, l, speed_f);
            const uint32_t ua = wrap(a), ub = wrap(b);
            const uint32_t colour =
                picture_colour(swing_byte(std::cos(2.0L * pi * speed * u32(t + 100u * ua * ub))),
                               swing_byte(std::sin(1.5L * pi * speed * u32(t + 75u * ua * ub))),
                               swing_byte(std::cos(pi * speed * u32(t + 50u * ua * ub))));
            // f lies in 0.5..1, so curve_draw shows between the middle half and the whole of the
            // curve.
            const ld f = 0.25L * std::cos(pi * speed * u32(t + 128u * ua * ub)) + 0.75L;
            curve_draw(image, track, static_cast<float>(f), colour);
            ++sprites_state().work.picture_curves;
        }
    }
}

}  // namespace

// ---- Noise ----------------------------------------------------------------------

uint32_t picture_noise_next() {
    // The common generator type with the noise multiplier, stepping the
    // state that the module keeps.
    Lcg32 noise{sprites_state().picture_noise, lcg_noise_multiplier, 0u};
    const uint32_t drawn = noise.high16();
    // Without storing the stepped state back, the next call would return the same number again.
    sprites_state().picture_noise = noise.state;
    return drawn;
}


// ---- Primitives -----------------------------------------------------------------

void pixel_set(PictureImage& image, int64_t x, int64_t y, uint32_t colour) {
    if (inside(image, x, y)) pixel_at(image, x, y) = colour;
}

void pixel_blend(PictureImage& image, int64_t x, int64_t y, uint32_t colour) {
    if (!inside(image, x, y)) return;
    uint32_t& p = pixel_at(image, x, y);
    // Mixes with what is already there, so a point hit several times moves closer to colour with
    // each hit.
    p = average(colour, p);
}

// Walks one eighth of a circle with the integer midpoint method and mirrors each step into eight
// points. A negative radius fails the loop test at once and uses no noise.
void ring_draw(PictureImage& image, int64_t x, int64_t y, int64_t radius, uint32_t colour) {
    int64_t d = 3 - 2 * radius;
    int64_t r = radius;
    for (int64_t i = 0; i <= r; ++i) {
        // The jitter adds -3..4 to each offset. It is drawn once per step, so the eight mirrored
        // points share it and the ragged ring stays symmetric.
        const int64_t dx = static_cast<int64_t>(picture_noise_next() & 7u) + i - 3;
        const int64_t dy = static_cast<int64_t>(picture_noise_next() & 7u) - r - 3;
        pixel_blend(image, x + dx, y + dy, colour);
        pixel_blend(image, x - dx, y + dy, colour);
        pixel_blend(image, x + dx, y - dy, colour);
        pixel_blend(image, x - dx, y - dy, colour);
        pixel_blend(image, x + dy, y + dx, colour);
        pixel_blend(image, x - dy, y + dx, colour);
        pixel_blend(image, x + dy, y - dx, colour);
        pixel_blend(image, x - dy, y - dx, colour);
        // d tells whether the next point still fits the present r. For radius 2, d starts at -1,
        // becomes 5 after step 0, and step 1 then lowers r to 1, which ends the loop.
        if (d < 0) {
            d += 4 * i + 6;
        } else {
            d += 4 * (i - r) + 10;
            --r;
        }
    }
}

// Draws the middle part of the curve as jittered dots; f = 1 shows all of it and f = 0 shrinks it
// to its midpoint in time.
void curve_draw(PictureImage& image, const SplineTrack& track, float f, uint32_t colour) {
    if (track.count == 0 || track.keys.size() < track.count) return;
    ld part = 0.5L * f + 0.5L;
    part = std::clamp(part, 0.5L, 1.0L);
    const ld t0 = track.keys[0].time;
    const ld t_last = track.keys[track.count - 1].time;
    // With keys from time 100 to 300 and f = 0.5, part is 0.75 and the drawn span is 150 to 250.
    const int64_t first = rnd(t_last * (1.0L - part) + t0 * part);
    const int64_t last = rnd(t_last * part + t0 * (1.0L - part));
    for (int64_t t = first; t <= last; ++t) {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        spline_eval_hermite(track, static_cast<int32_t>(t), x, y, z);
        const int64_t times = std::llabs(static_cast<long long>(rnd(z)));
        const int64_t px = rnd(x), py = rnd(y);
        for (int64_t n = 0; n < times; ++n) {
            // Offsets are -1..2 in both directions. The two draws stand in separate statements so
            // that x takes its noise before y.
            const int64_t jx = static_cast<int64_t>(picture_noise_next() & 3u) - 1;
            const int64_t jy = static_cast<int64_t>(picture_noise_next() & 3u) - 1;
            pixel_set(image, px + jx, py + jy, colour);
        }
    }
}

// ---- Blits ----------------------------------------------------------------------

bool picture_simd_available() { return NEBEL_PICTURES_SSE2 != 0; }

void picture_blit_solid(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                        BlitPath) {
    // A row copy is the same on both paths.
    for_each_row(image, x, y, picture, [](uint32_t* dst, const uint32_t* src, std::size_t n) {
        // Zero pixels are copied as well, so this style has no holes. memcpy requires that the
        // picture's and the image's storage do not overlap.
        std::memcpy(dst, src, n * sizeof(uint32_t));
    });
}

void picture_blit_chroma(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                         BlitPath path) {
#if NEBEL_PICTURES_SSE2
    // The SSE2 kernels exist just in builds that have SSE2, so the call needs the preprocessor
    // test as well as use_simd().
    if (use_simd(path)) return for_each_row(image, x, y, picture, row_chroma_sse2);
#endif
    (void)path;
    for_each_row(image, x, y, picture, row_chroma_portable);
}

void picture_blit_trans(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                        BlitPath path) {
#if NEBEL_PICTURES_SSE2
    if (use_simd(path)) return for_each_row(image, x, y, picture, row_trans_sse2);
#endif
    (void)path;
    for_each_row(image, x, y, picture, row_trans_portable);
}

void picture_blit_add(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                      BlitPath path) {
#if NEBEL_PICTURES_SSE2
    if (use_simd(path)) return for_each_row(image, x, y, picture, row_add_sse2);
#endif
    (void)path;
    for_each_row(image, x, y, picture, row_add_portable);
}

// Chooses the blit by the picture's own blend value; an unknown value draws nothing.
void picture_blit(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                  BlitPath path) {
    switch (picture.blend) {
    case picture_blend_solid: return picture_blit_solid(image, x, y, picture, path);
    case picture_blend_chroma: return picture_blit_chroma(image, x, y, picture, path);
    case picture_blend_trans: return picture_blit_trans(image, x, y, picture, path);
    case picture_blend_add: return picture_blit_add(image, x, y, picture, path);
    default: return;
    }
}

// ---- The whole draw -------------------------------------------------------------

void picture_draw(PictureImage& image, const PictureSource* picture, int32_t time, int32_t style,
                  uint32_t amount, float speed_f, const SpectrumBins& bins) {
    // Checked once for the whole draw, because the pixel functions test coordinates against the
    // stated size and not against the storage.
    if (image.pixels.size() < static_cast<std::size_t>(image.width) * image.height) return;
    // Times before zero count as zero; cast directly, they would become huge unsigned numbers.
    const uint32_t t = static_cast<uint32_t>(std::max(time, 0));
    const ld speed = speed_f;
    if (picture != nullptr && picture->width > 0 && picture->height > 0) {
        // The corner sways around the image's corner by up to half the picture.
        const ld wp = picture->width, hp = picture->height;
        // At t = 0 both sines are 0 and the corner sits at (0, 0). The two rates differ, so the
        // corner weaves instead of moving along a straight line.
        const int64_t x = rnd(wp * std::sin(0.5L * pi * speed * t) / 2.0L);
        const int64_t y = rnd(hp * std::sin(0.8L * pi * speed * t) / 2.0L);
        picture_blit(image, x, y, *picture, sprites_state().picture_blit_path);
    }
    // A count past 2^31 is a negative amount wrapped round and draws nothing.
    // Larger counts draw the largest pattern: rings and curves run
    // (2l + 1)^2 times and a curve keeps 4l keys, so a count of 10^8 would
    // ask for gigabytes and never finish.
    const bool count_sane = amount <= 0x7FFFFFFFu;
    // Amounts 4 and 5 both give l = 2, which means 25 rings, or 25 curves of 8 keys each.
    const int64_t l = std::min<int64_t>(amount / 2, picture_pattern_half_max);
    switch (style) {
    case picture_style_rings:
        if (count_sane) draw_rings(image, t, l, speed_f);
        break;
    case picture_style_curves:
        if (count_sane) draw_curves(image, t, l, speed_f);
        break;
    case picture_style_spectrum_dots: draw_spectrum(image, t, amount, speed, false, bins); break;
    case picture_style_spectrum_rings: draw_spectrum(image, t, amount, speed, true, bins); break;
    default: break;
    }
}

void movelist_draw(MoveList& list, int32_t time, int32_t style, uint32_t amount, float speed) {
    // The drawing goes into list.image, which movelist_warp reads as its source, so later warps
    // swirl and darken what is drawn here.
    PictureImage image{list.image, list.width, list.height};
    const PictureSource picture{list.picture, list.picture_width, list.picture_height,
                                list.picture_blend};
    // A list without a picture passes a null pointer, which skips the blit and leaves the pattern
    // alone.
    picture_draw(image, list.picture.empty() ? nullptr : &picture, time, style, amount, speed,
                 music_spectrum());
}
