// Picture drawing into move lists: every frame the "RENDER2PIC" command draws
// into a move list's current image in software — first its picture, swaying
// around the image's corner, then a generated pattern (rings of dots, bundles
// of spline curves, or one of two spectrum displays). The next warp smears
// what was drawn into trails. Everything here works on 32-bit pixels in
// memory, bytes red, green, blue, alpha, and never touches OpenGL.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "script/spline.h"

struct MoveList;

// A move list's current image: width x height pixels, row by row.
struct PictureImage {
    std::span<uint32_t> pixels;  // at least width * height pixels
    uint32_t width = 0;
    uint32_t height = 0;
};

// A decoded picture file and how it is laid over the image.
struct PictureSource {
    std::span<const uint32_t> pixels;  // at least width * height pixels
    int32_t width = 0;
    int32_t height = 0;
    int32_t blend = 0;  // picture_blend_*
};

constexpr int32_t picture_blend_solid = 0;   // "SOLID": copy every pixel
constexpr int32_t picture_blend_chroma = 1;  // "CHROMA": 0 is transparent
constexpr int32_t picture_blend_trans = 2;   // "TRANS": average with the image
constexpr int32_t picture_blend_add = 3;     // "ADD": saturating per-byte sum

// Pattern styles of movelist_draw; other values draw the picture only.
constexpr int32_t picture_style_rings = 0;
constexpr int32_t picture_style_curves = 1;
constexpr int32_t picture_style_spectrum_dots = 10;
constexpr int32_t picture_style_spectrum_rings = 11;

// Keeps the red byte whole and the top seven bits of green, blue and alpha,
// so that two pixels can be added and halved as one 32-bit number.
constexpr uint32_t pixel_blend_mask = 0xFEFEFEFFu;

// A pattern colour: red + 256 green + 65536 blue, alpha 0.
constexpr uint32_t picture_colour(uint32_t red, uint32_t green, uint32_t blue) {
    return red + 256u * green + 65536u * blue;
}

// ---- Noise ------------------------------------------------------------------
// One jitter source shared by every move list, never reseeded by the show:
// state = state * 22695477 (mod 2^32), each draw yields state >> 16.
constexpr uint32_t picture_noise_start = 12783680u;
uint32_t picture_noise_next();
void picture_noise_reset(uint32_t state = picture_noise_start);  // tests, benchmarks
uint32_t picture_noise_state();

// ---- Primitives -------------------------------------------------------------
// All clip against the image: pixels outside 0..width-1, 0..height-1 are
// never touched. Coordinates are 64-bit so that no sum can overflow.
void pixel_set(PictureImage& image, int64_t x, int64_t y, uint32_t colour);
// The pixel becomes ((colour & M) + (pixel & M)) >> 1: the per-byte average
// (alpha only approximately, its carry is lost).
void pixel_blend(PictureImage& image, int64_t x, int64_t y, uint32_t colour);
// A midpoint circle whose points jitter by the noise; pixels are blended.
void ring_draw(PictureImage& image, int64_t x, int64_t y, int64_t radius, uint32_t colour);
// A thick jittered curve through the middle part of the track's time span:
// f in 0..1 picks how much of it (0 the middle half, 1 all of it). A track
// without keys draws nothing.
void curve_draw(PictureImage& image, const SplineTrack& track, float f, uint32_t colour);

// ---- Picture blits ------------------------------------------------------------
// The picture with its upper left corner at (x, y), clipped to the image.
// Each blend has a packed-integer (SSE2) path and a portable one; both give
// the same pixels. The additive blit works on pairs of pixels, so the last
// pixel of a clipped row of odd length is left alone on both paths.
enum class BlitPath { portable, simd };

// True when this build and processor have the packed-integer path.
bool picture_simd_available();
// The path movelist_draw uses: the packed one when available. Tests and
// benchmarks may switch it.
extern BlitPath picture_blit_path;

void picture_blit_solid(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                        BlitPath path);
void picture_blit_chroma(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                         BlitPath path);
void picture_blit_trans(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                        BlitPath path);
void picture_blit_add(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                      BlitPath path);
// By the picture's blend; an unknown blend draws nothing.
void picture_blit(PictureImage& image, int64_t x, int64_t y, const PictureSource& picture,
                  BlitPath path);

// ---- Pattern pieces ----------------------------------------------------------------
// Integer sums such as T + 100ab are 32-bit numbers read as unsigned before
// they meet the trigonometry, so a negative product turns into a large angle.

// Ring (a, b) of the dot-ring pattern at local time T.
struct DotRing {
    int64_t x = 0, y = 0, radius = 0;
    uint32_t colour = 0;
};
DotRing dot_ring_at(uint32_t width, uint32_t height, uint32_t time, int64_t a, int64_t b,
                    float speed);

// Curve (a, b) of a bundle of half-size l: empties the track (which must hold
// 4 l keys) and fills it with the curve's keys, tangents made.
void curve_bundle_track(SplineTrack& track, uint32_t width, uint32_t height, uint32_t time,
                        int64_t a, int64_t b, int64_t l, float speed);

// ---- The whole draw -------------------------------------------------------------
using SpectrumBins = std::array<float, 512>;

// The picture (when picture is not null), swayed by speed and T, then the
// pattern of the style. T is the local time in frames (negative values are
// taken as 0). Styles 0 and 1 draw (amount + 1)^2 rings or curves for even
// amounts; an amount of 2^31 or more (a negative count wrapped round) draws
// no pattern. Styles 10 and 11 use min(amount, 512) spectrum bins and draw
// nothing for fewer than two.
void picture_draw(PictureImage& image, const PictureSource* picture, int32_t time, int32_t style,
                  uint32_t amount, float speed, const SpectrumBins& bins);

// The "RENDER2PIC" work on a move list: picture_draw into its current image
// with its picture and the music's smoothed spectrum.
void movelist_draw(MoveList& list, int32_t time, int32_t style, uint32_t amount, float speed);
