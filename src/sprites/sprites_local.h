// What the sprite module's own files, its tests and benchmarks, and kelp
// check share beyond sprites/sprites.h: the software pictures of move lists
// (32-bit pixels in memory, bytes red, green, blue, alpha, never OpenGL),
// the display's part of the grid effects, both warp paths, and the pieces of
// the "SPRITE" and "MOVELIST" actions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "script/actions.h"
#include "script/spline.h"
#include "sprites/sprites.h"

// ---- Pictures drawn into move lists --------------------------------------------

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

// Keeps the red byte whole and the top seven bits of green, blue and alpha,
// so that two pixels can be added and halved as one 32-bit number.
constexpr uint32_t pixel_blend_mask = 0xFEFEFEFFu;

// A pattern colour: red + 256 green + 65536 blue, alpha 0.
constexpr uint32_t picture_colour(uint32_t red, uint32_t green, uint32_t blue) {
    return red + 256u * green + 65536u * blue;
}

// ---- Noise ------------------------------------------------------------------
// The jitter draws state >> 16 after stepping sprites_state().picture_noise.
uint32_t picture_noise_next();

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
// Each blend has a packed-integer (SSE2) path and a portable one
// (BlitPath); both give the same pixels. The additive blit works on pairs of
// pixels, so the last pixel of a clipped row of odd length is left alone on
// both paths.

// True when this build and processor have the packed-integer path.
bool picture_simd_available();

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

// ---- Warp paths ---------------------------------------------------------------------

// Both paths of movelist_warp: they give the same integers.
void movelist_warp_portable(MoveList& list, std::span<const WarpEntry> other_map, int32_t phase);
void movelist_warp_simd(MoveList& list, std::span<const WarpEntry> other_map, int32_t phase);

// ---- Grid effects: the display's part -------------------------------------------

// What the extended effects read from the display: the alpha of the current
// OpenGL colour, and the window and texture sizes for the screen mapping.
struct GridEffectContext {
    float alpha0 = 1.0f;
    int32_t window_width = 0;
    int32_t window_height = 0;
    bool windowed = false;
    int32_t max_texture_size = 2048;
};

// sprite_grid_effect with the display's part given. Grids with one vertex
// in a direction are left alone (the waves and the screen mapping would
// divide by zero on them).
void sprite_grid_effect_in(Sprite& sprite, int32_t time, int32_t style, float x, float y, float r,
                           float g, float b, float a, float speed, const GridEffectContext& context);

// ---- The actions' pieces ------------------------------------------------------------

// The rows sprites_register makes the "SPRITE" and "MOVELIST" classes.
std::span<const ActionRow> sprite_actions();
std::span<const ActionRow> movelist_actions();

// Whether a command's NAME selects an element of this name.
bool name_selects(std::string_view element_name, std::string_view name);

// The blend phase of "MOVELIST" "RENDER" at local time T:
// rnd((sin(T pi speed) + 1) * 16383.5), 0..32767, 16384 at speed 0.
int32_t movelist_render_phase(int32_t time, float speed);

// The map entries that a "REFRESH" with this AMOUNT computes in one frame:
// rnd(width * height * amount); a negative amount computes none.
uint32_t movelist_refresh_count(const MoveList& list, float amount);
