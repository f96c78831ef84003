// The texture generator: a canvas of six RGB layers, the program table of a
// ".TEX" file, the dispatch of one operation, the generator's own random
// numbers, and the operations other modules run directly (the terrain
// builder: noise, fractal noise, displace, blur, scale RGB, blend). The
// other operations, the pixel helpers and the program text of kelp tex are
// in texgen/texgen_local.h.
//
// Every number here is fixed: a program gives the same bytes on every run
// and every machine (32-bit floats where the operations say so, truncation
// towards zero, the clamping rule below).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/common.h"

// ---------------------------------------------------------------------------
// Canvas

constexpr int tex_layer_count = 6;
constexpr int tex_result_layer = 4;   // the layer that becomes the texture
constexpr int tex_scratch_layer = 5;  // working copy of the operations; never cleared
// The largest side a canvas may have. A texture never exceeds 2048, and the
// upload scales anything larger down; the limit only keeps an absurd size
// in a script from asking for gigabytes.
constexpr int32_t tex_max_side = 4096;

struct TexCanvas {
    int32_t width = 0;
    int32_t height = 0;
    int32_t width_mask = -1;   // width - 1: coordinates wrap by AND with the masks
    int32_t height_mask = -1;
    std::array<std::vector<uint8_t>, tex_layer_count> layers;  // width * height * 3 bytes each
};

// The one canvas of the show (texgen_canvas() below). Empty (0 x 0) outside
// texgen_create/texgen_release.

// Gives the six layers room for width x height pixels (reusing the buffers
// of an earlier canvas), sets the count of every program section to 0,
// clears layers 0-4 to black and records the size and masks. A side of 0 or
// less gives an empty canvas on which no operation does anything; a side
// above tex_max_side is cut to tex_max_side.
void texgen_create(int32_t width, int32_t height);

// Frees the six layers; the canvas is empty afterwards.
void texgen_release();

// True when the canvas has pixels.
bool texgen_has_canvas();

// True for a layer index 0 to 5.
constexpr bool tex_layer_valid(int32_t layer) { return layer >= 0 && layer < tex_layer_count; }

// The bytes of one layer (empty when the canvas is). The layer must be valid.
std::span<uint8_t> tex_layer(int layer);

// Copies one whole layer onto another (nothing when they are the same).
// The "through scratch" and "into scratch" operations use it with layer 5.
void tex_copy_layer(int from, int to);

// ---------------------------------------------------------------------------
// Program table: exactly the bytes of a program file, little-endian.

constexpr int tex_section_count = 5;
constexpr int tex_section_ops = 100;
constexpr int tex_op_params = 10;
constexpr std::size_t tex_section_bytes = 4404;
constexpr std::size_t tex_program_bytes = tex_section_count * tex_section_bytes;  // 22020

struct TexSection {
    int32_t count = 0;
    std::array<int32_t, tex_section_ops> opcodes{};
    std::array<std::array<float, tex_op_params>, tex_section_ops> params{};
};

struct TexProgram {
    std::array<TexSection, tex_section_count> sections{};
};

// The one program table of the show is texgen_program() below.

// Reads a program file's bytes into the table. The table is cleared first,
// so bytes a short file lacks read as 0; and a section runs only the
// operations whose opcode and whole parameter row the file holds. Bytes
// after the first 22020 are ignored.
void texgen_read_program(std::span<const uint8_t> bytes);

// Reads the first 22020 bytes of a program file (through the file access
// layer: a loose file or an archive entry) into the table, as above. A
// missing file reads as empty: every section runs nothing.
void texgen_read_program_file(std::string_view name);

// Decodes program bytes into a table without touching the show's table
// (the author's tool uses it). Same rules as texgen_read_program, except
// that the counts are kept exactly as stored.
TexProgram tex_program_decode(std::span<const uint8_t> bytes);

// The 22020 bytes of a program table.
std::vector<uint8_t> tex_program_encode(const TexProgram& program);

// The number of operations a section runs: its count limited to 0..100.
int32_t tex_section_run_count(const TexSection& section);

// Runs the program table on the canvas: sections 0 to 4 in order, each
// operation of a section in order.
void texgen_run_program();

// ---------------------------------------------------------------------------
// Dispatch

// Runs one operation. Opcodes without an operation do nothing; so does an
// operation any of whose layer parameters is outside 0..5, and every
// operation on an empty canvas (the random state is then left alone too).
void texgen_run_op(int32_t opcode, const float* params);

// ---------------------------------------------------------------------------
// Random numbers of the generator (not the engine's rand()).

// state := state * 22695477 mod 2^32; returns state >> 16 (0 .. 65535).
uint32_t texgen_random();
// The state persists across operations, programs and canvases; it is 0
// when the show starts. Operations that take a seed set it.
void texgen_set_random_state(uint32_t state);
uint32_t texgen_random_state();

// ---------------------------------------------------------------------------
// State

// The generator's state: the one canvas, the one program table and the
// generator's own random numbers (not the program's).
struct TexgenState {
    TexCanvas canvas;
    TexProgram program;
    Lcg32 random{0u, lcg_noise_multiplier, 0u};
};

TexgenState& texgen_state();
inline TexCanvas& texgen_canvas() { return texgen_state().canvas; }
inline TexProgram& texgen_program() { return texgen_state().program; }

// Back to the start state: empty canvas, cleared program, random state 0
// (tests).
void texgen_reset();

// ---------------------------------------------------------------------------
// Operations other modules run directly
//
// Called with their parameters decoded; each returns at once on an empty
// canvas, since the terrain builder's canvas size comes from a script.
// Layers must be 0..5. The filters go "through scratch" (the result is built
// in layer 5 and copied to the destination) or "into scratch" (layer 5 is
// the destination's working copy), so a source may be the destination.

namespace texop {

// Random value noise on a grid of step s, cosine-interpolated between the
// grid points; sets the random state to seed when seed != 0. range is
// meant to be a power of two (256 gives values 0..255). A step below 1
// counts as 1.
void noise(int layer, int32_t step, int32_t seed, int32_t range, bool colour);

// noise(layer, step, seed, 1) and then octaves - 1 finer octaves of noise
// added with saturation, each with range (range * persistence) >> 8 and
// half the step.
void fractal_noise(int layer, int32_t step, int32_t seed, int32_t range, int32_t persistence,
                   int32_t octaves, bool colour);

// 3x3 blur with the weights 1 2 1 / 2 4 2 / 1 2 1, divided by 16.
void blur(int source, int destination);                            // 33, through scratch

// Each pixel samples the source at (x + v * x_factor, y + v * y_factor), v
// the largest channel of the map layer's pixel there.
void displace(int source, int map, int destination, float x_factor, float y_factor);  // 42, into scratch

// Per channel source1 * factor1 + source2 * factor2, by the clamping rule.
void blend(int source1, int source2, int destination, float factor1, float factor2);      // 10

// Each channel times its factor, by the clamping rule.
void scale_rgb(int source, int destination, float red, float green, float blue);          // 20

}  // namespace texop
