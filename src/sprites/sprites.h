// Sprites and move lists: the 2D layer of the show.
//
// A sprite is a textured rectangle in screen space (x 0..1.3333 left to
// right, y 0..1 bottom to top), optionally a grid of vertices with their own
// colours and texture coordinates that can break into flying cells. A move
// list is a picture computed in software: every frame it is warped through a
// blend of two warp maps, drawn into, and uploaded into its texture.
//
// Both lists are filled by sprites_load during loading (one call per scene
// script, after the materials) and live until the process ends; the timeline
// changes the records every frame and never removes one.
//
// The timeline reaches them through the "SPRITE" and "MOVELIST" actions,
// whose rows live here and are registered once at start-up
// (sprites_register): they move, colour, mirror, texture, explode and draw
// the sprites, and warp, re-map and draw into the move lists. Every action
// works on each sprite (or move list) whose name contains the command's
// "NAME" as a substring, in list order; an empty "NAME" selects nothing.
// What "ANIMATE", "COLOR1", "COLOR2", "STATE" and "MATERIAL" set is state: it
// stays in the record until changed again, and a sprite shows only in frames
// in which a "RENDER" command names it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "data/files.h"
#include "script/spline.h"

// OpenGL texture environment modes, as stored in Sprite::texture_mode.
constexpr uint32_t sprite_mode_modulate = 0x2100;  // GL_MODULATE
constexpr uint32_t sprite_mode_replace = 0x1E01;   // GL_REPLACE

// The screen centre in sprite space, where every sprite starts.
constexpr float sprite_screen_width = 1.3333f;
constexpr float sprite_centre_x = 0.66665f;
constexpr float sprite_centre_y = 0.5f;

// Explode state of one grid vertex: offset (or velocity) in x and y, in
// sprite sizes, and the cell's turning angle in radians in z. Laid out like
// the scene code's three-float vectors.
struct CellVec {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Sprite {
    float width = 0.0f;   // screen units
    float height = 0.0f;
    SplineTrack position;  // one key: x, y of the centre, rotation in degrees (z)
    // One key each: red, green, blue of the lower-left, lower-right,
    // upper-right and upper-left corner.
    std::array<SplineTrack, 4> corner_colours;
    uint32_t texture = 0;                          // from the sprite's material
    uint32_t texture_mode = sprite_mode_modulate;  // GL_MODULATE or GL_REPLACE
    // Grid arrays, cols x rows entries each, row 0 at the top: vertex (c, r)
    // has index r * cols + c. Empty when the sprite has no grid.
    std::vector<float> grid_colours;     // 4 floats a vertex: r, g, b, a
    std::vector<float> grid_texcoords;   // 2 floats a vertex: u, v
    std::vector<CellVec> cell_offsets;   // explode state per vertex index
    std::vector<CellVec> cell_velocities;
    int32_t cols = 0;  // grid vertices per row; 0: no grid
    int32_t rows = 0;  // grid vertex rows; 0: no grid
    bool flip_x = false;
    bool flip_y = false;
    bool exploded = false;  // set by the first explode step, never cleared
    ShortStr name;          // upper case
};

// One warp-map entry: where a pixel takes its colour from in the previous
// picture, source row then source column, fixed point with 7 fraction bits
// (position * 128). Entries stay within rows 0..height-2 and columns
// 0..width-2 plus a fraction, so the pixel right of and below always exist.
struct WarpEntry {
    int16_t row = 0;
    int16_t col = 0;
};
static_assert(sizeof(WarpEntry) == 4, "a map entry is two 16-bit numbers");

// Map entries address at most 256 rows and columns (255 * 128 + 127 is the
// largest 16-bit fixed-point position that still has a row below it), and
// the clamps need two of each.
constexpr uint32_t movelist_min_side = 2;
constexpr uint32_t movelist_max_side = 256;

struct MoveList {
    uint32_t width = 0;   // pixels
    uint32_t height = 0;
    // Pixels are 32 bits, bytes red, green, blue, alpha in memory order.
    std::vector<uint32_t> image;       // the current picture
    std::vector<uint32_t> back_image;  // target of the next warp; swapped after it
    std::vector<WarpEntry> map1;       // the current warp map
    std::vector<WarpEntry> map2;       // the map under construction
    uint32_t map_progress = 0;         // entries of map2 computed so far
    float map_twist = 0.0f;            // latched while map2 is being built
    float map_amount = 0.0f;
    bool map_mode = false;
    uint32_t texture = 0;  // from the move list's material
    std::vector<uint32_t> picture;  // decoded picture, red first; empty when none
    int32_t picture_width = 0;
    int32_t picture_height = 0;
    int32_t picture_blend = 0;  // 0 "SOLID", 1 "CHROMA", 2 "TRANS", 3 "ADD"
    ShortStr name;  // upper case
};

// ---- Module state -------------------------------------------------------------

// Which code the picture blits take: packed integers (SSE2) or portable
// code; both give the same pixels.
enum class BlitPath { portable, simd };

// One jitter source shared by every move list's pictures, never reseeded by
// the show: state = state * 22695477 (mod 2^32), each draw yields state >> 16.
constexpr uint32_t picture_noise_start = 12783680u;

// The work of one action in one frame is bounded, so that no number in a
// timeline can hang a frame or claim the machine's memory. Each bound lies
// far above what the show uses (docs/sprites.md):
// "RENDER2PIC" styles 0 and 1 use half the AMOUNT, l = AMOUNT / 2, up to 8
// ((2l + 1)^2 = 289 rings or curves of 4l = 32 keys; the show uses l = 1).
constexpr int64_t picture_pattern_half_max = 8;
// "RENDER" style 2 and 3 tile at most 32 x 32 (the show uses 3 x 3).
constexpr int32_t sprite_patterns_max = 32;
// "RENDER" style 4 has a rim of at most 12 x 1024 vertices (the show uses 3).
constexpr int32_t sprite_kaleidoscope_max = 1024;
// "EXPLODE" runs at most 120 steps, two seconds of frames, in one frame (the
// show runs one a frame); a jump of the music position loses the rest.
constexpr int32_t sprite_explode_steps_max = 120;

// What the drawing actions did, counted for the tests that hold them to
// their bounds.
struct SpriteWork {
    uint64_t picture_rings = 0;         // rings drawn by "RENDER2PIC" style 0
    uint64_t picture_curves = 0;        // curves drawn by style 1
    uint64_t picture_curve_keys = 0;    // keys allocated for style 1's curve tracks
    uint64_t pattern_tiles = 0;         // tiles drawn by "RENDER" styles 2 and 3
    uint64_t kaleidoscope_rim = 0;      // rim vertices sent by "RENDER" style 4
    uint64_t explode_vertex_steps = 0;  // vertices moved by explosion steps
};

struct SpritesState {
    // The two lists of the whole program, in definition order (the order in
    // which one command that names several draws them). Users keep indexes,
    // never addresses: a definition may move earlier records.
    std::vector<Sprite> sprite_list;
    std::vector<MoveList> movelist_list;
    // Whether movelist_warp takes the SIMD path (on where it exists), and
    // the path movelist_draw's blits take (the packed one where it exists).
    // Tests and benchmarks may switch them.
    bool movelist_simd = false;
    BlitPath picture_blit_path = BlitPath::portable;
    uint32_t picture_noise = picture_noise_start;
    SpriteWork work;
};

SpritesState& sprites_state();
inline std::vector<Sprite>& sprite_list() { return sprites_state().sprite_list; }
inline std::vector<MoveList>& movelist_list() { return sprites_state().movelist_list; }

// Forgets every sprite and move list and puts the paths and the picture
// noise back to their start (tests and tools only).
void sprites_reset();

// Makes the "SPRITE" and "MOVELIST" rows the actions of their classes.
// The program calls it once at start-up.
void sprites_register();

// ---- Loading ----------------------------------------------------------------

// Reads the "SPRITES" and "MOVELISTS" sections of a scene script and appends
// every sprite and move list it defines. The loading sequence calls it once
// for each of the four scene scripts, after all materials are loaded.
void sprites_load(std::string_view script_name);

// The same on a script already in memory (tests, tools, fuzzing).
void sprites_load_text(std::span<const uint8_t> text);

// The keys of the "SPRITES" and "MOVELISTS" sections, as the loader
// dispatches them (the rows of data/files.h); "kelp check" and
// docs/scene_keys.md read them too. The reader of one definition line:
struct SpriteScriptReader {
    TextValues values{};
    int32_t count = 0;
};
std::span<const TextKeyRow<SpriteScriptReader>> sprite_script_keys();

// Sets up a move list's buffers: width x height pixels filled with
// (red, green, blue, 255), both maps allocated (not computed), progress 0,
// no picture. Sides outside movelist_min_side..movelist_max_side are not
// accepted: the list is left empty (width and height 0) and false returned.
bool movelist_create(MoveList& list, uint32_t width, uint32_t height, uint8_t red, uint8_t green,
                     uint8_t blue);

// ---- Drawing (screen space over whatever the frame holds) -------------------

// Every draw evaluates the sprite's tracks at local time T, saves the
// OpenGL state it changes and restores it; with depth false the sprite
// neither tests nor writes depth (and both are on afterwards).
void sprite_draw_quad(Sprite& sprite, int32_t time, bool depth);   // style 0
void sprite_draw_grid(Sprite& sprite, int32_t time, bool depth);   // style 1
// Styles 2 (use_grid false) and 3 (use_grid true): n x n alternately
// mirrored tiles; n <= 1 draws the sprite once.
void sprite_draw_patterns(Sprite& sprite, int32_t time, bool depth, int32_t n, bool use_grid);
// Style 4: an ellipse of 12 n triangles with moving texture coordinates;
// n <= 0 draws nothing.
void sprite_draw_kaleidoscope(Sprite& sprite, int32_t time, bool depth, int32_t n, float speed,
                              float scaling);

// ---- Move lists: warp maps and the warp ------------------------------------

// Computes the next count entries of map2 with the latched parameters (the
// arguments are latched when a new map starts); a complete map2 becomes
// map1.
void movelist_build_map(MoveList& list, uint32_t count, float twist, float amount, bool mode);

// Warps image into back_image through the blend of map1 and other_map by
// phase (0: map1 alone, 32767: other_map alone; clamped), then swaps the
// two images. other_map must have width x height entries (map2 of the same
// list or map1 of a list of the same size); a map of another size leaves
// the picture as it is. Uses the SIMD path when movelist_simd is on.
void movelist_warp(MoveList& list, std::span<const WarpEntry> other_map, int32_t phase);
bool movelist_simd_available();

// ---- Move lists: pictures drawn into them ("RENDER2PIC") ----------------------
// Every frame "RENDER2PIC" draws into a move list's current image in
// software: first its picture, swaying around the image's corner, then a
// generated pattern (rings of dots, bundles of spline curves, or one of two
// spectrum displays). The next warp smears what was drawn into trails.

constexpr int32_t picture_blend_solid = 0;   // "SOLID": copy every pixel
constexpr int32_t picture_blend_chroma = 1;  // "CHROMA": 0 is transparent
constexpr int32_t picture_blend_trans = 2;   // "TRANS": average with the image
constexpr int32_t picture_blend_add = 3;     // "ADD": saturating per-byte sum

// Pattern styles of movelist_draw; other values draw the picture only.
constexpr int32_t picture_style_rings = 0;
constexpr int32_t picture_style_curves = 1;
constexpr int32_t picture_style_spectrum_dots = 10;
constexpr int32_t picture_style_spectrum_rings = 11;

// picture_draw (sprites_local.h) into the list's current image with its
// picture and the music's smoothed spectrum.
void movelist_draw(MoveList& list, int32_t time, int32_t style, uint32_t amount, float speed);

// ---- Grid effects ---------------------------------------------------------------
// Run between draws by "SPRITE" "EXPLODE" and "EXTENDED": the explosion,
// which breaks the grid into cells that fly apart, spin and fall, and six
// patterns that rewrite the grid's texture coordinates and colours (waves,
// screen mapping and its rescale, a twirl, a tunnel, a spiral). The grid
// drawing style shows them.

// Starts the explosion on the first call (every cell gets a velocity away
// from (cx, cy), in fractions of the grid, y downwards) and advances it by
// steps steps; steps <= 0 moves nothing. Grids of fewer than 2 x 2 vertices
// are left alone. The sprite stays exploded for the rest of the show.
void sprite_explode(Sprite& sprite, int32_t steps, float strength, float cx, float cy, float spin,
                    float gx, float gy, float spin_damp, float move_damp);

// Grid effect styles; other values change nothing.
constexpr int32_t grid_style_waves = 0;
constexpr int32_t grid_style_screen = 1;
constexpr int32_t grid_style_rescale = 2;
constexpr int32_t grid_style_twirl = 3;
constexpr int32_t grid_style_tunnel = 4;
constexpr int32_t grid_style_spiral = 5;

// Rewrites the grid's texture coordinates and (except style 2) colours for
// local time T: r, g, b, a are the depths of the plasma colour modulation
// (0: white and opaque), x and y the style's strength or centre, speed its
// pace. The alpha of the current OpenGL colour, the window size and the
// display caps decide the rest (sprite_grid_effect_in in sprites_local.h
// takes them as arguments).
void sprite_grid_effect(Sprite& sprite, int32_t time, int32_t style, float x, float y, float r,
                        float g, float b, float a, float speed);
