// Grid effects of grid sprites, run between draws by the timeline's "SPRITE"
// "EXPLODE" and "EXTENDED" commands: the explosion, which breaks the grid
// into cells that fly apart, spin and fall, and six patterns that rewrite the
// grid's texture coordinates and colours (waves, screen mapping and its
// rescale, a twirl, a tunnel, a spiral). The grid drawing style shows them.
#pragma once

#include <cstdint>
#include <utility>

struct Sprite;

// Starts the explosion on the first call (every cell gets a velocity away
// from (cx, cy), in fractions of the grid, y downwards) and advances it by
// steps steps; steps <= 0 moves nothing. Grids of fewer than 2 x 2 vertices
// are left alone. The sprite stays exploded for the rest of the show.
void sprite_explode(Sprite& sprite, int32_t steps, float strength, float cx, float cy, float spin,
                    float gx, float gy, float spin_damp, float move_damp);

// What the extended effects read from the display: the alpha of the current
// OpenGL colour, and the window and texture sizes for the screen mapping.
struct GridEffectContext {
    float alpha0 = 1.0f;
    int32_t window_width = 0;
    int32_t window_height = 0;
    bool windowed = false;
    int32_t max_texture_size = 2048;
};

// Grid effect styles; other values change nothing.
constexpr int32_t grid_style_waves = 0;
constexpr int32_t grid_style_screen = 1;
constexpr int32_t grid_style_rescale = 2;
constexpr int32_t grid_style_twirl = 3;
constexpr int32_t grid_style_tunnel = 4;
constexpr int32_t grid_style_spiral = 5;

// The size of the texture that holds a copy of the window: the largest
// texture when windowed, else the powers of two that cover the window (from
// 256 wide and 128 high), capped at the largest texture.
std::pair<int32_t, int32_t> grid_screen_texture_size(const GridEffectContext& context);

// Rewrites the grid's texture coordinates and (except style 2) colours for
// local time T: r, g, b, a are the depths of the plasma colour modulation
// (0: white and opaque), x and y the style's strength or centre, speed its
// pace. Grids with one vertex in a direction are left alone (the waves and
// the screen mapping would divide by zero on them).
void sprite_grid_effect_in(Sprite& sprite, int32_t time, int32_t style, float x, float y, float r,
                           float g, float b, float a, float speed, const GridEffectContext& context);

// The same with the context read from OpenGL and the display layer.
void sprite_grid_effect(Sprite& sprite, int32_t time, int32_t style, float x, float y, float r,
                        float g, float b, float a, float speed);
