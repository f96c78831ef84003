// The texture generator: a canvas of six RGB layers, the program table of a
// ".TEX" file, the dispatch of one operation, the generator's own random
// numbers and the helpers the operations share.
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

// The one canvas of the show. Empty (0 x 0) outside texgen_create/texgen_release.
extern TexCanvas tex_canvas;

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

// The 3 bytes of pixel (x, y) of a layer; x and y must be inside the canvas.
inline uint8_t* tex_pixel(int layer, int32_t x, int32_t y) {
    return tex_canvas.layers[layer].data() + (static_cast<std::size_t>(y) * tex_canvas.width + x) * 3;
}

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

// The one program table of the show.
extern TexProgram tex_program;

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
// Shared helpers

struct TexRgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const TexRgb&, const TexRgb&) = default;
};

inline TexRgb tex_get(int layer, int32_t x, int32_t y) {
    const uint8_t* p = tex_pixel(layer, x, y);
    return {p[0], p[1], p[2]};
}
inline void tex_put(int layer, int32_t x, int32_t y, TexRgb c) {
    uint8_t* p = tex_pixel(layer, x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

// Truncation towards zero as the processor does it: NaN and values outside
// the int32 range give INT32_MIN (whose low 8 bits are 0).
int32_t tex_trunc(double v);

// Stores an integer as a byte: its low 8 bits.
constexpr uint8_t tex_low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

// The clamping rule: 255 when c >= 255, 0 when c <= 0, trunc(c) otherwise
// (NaN gives 0).
uint8_t tex_clamp(double c);

// A parameter as a flag: true exactly when it equals 1.0.
constexpr bool tex_flag(float p) { return p == 1.0f; }

// Cosine-weighted blend of four corners (top-left, top-right, bottom-left,
// bottom-right) at fractions (sx, sy): wx = (1 - cos(sx * pi)) * 0.5, the
// same for wy, weights (1-wx)(1-wy), wx(1-wy), (1-wx)wy, wx*wy, everything
// in 32-bit floats; each channel is the truncated weighted sum.
TexRgb tex_cosine_blend(const std::array<TexRgb, 4>& corners, float sx, float sy);

// One cosine weight (1 - cos(s * pi)) * 0.5 as tex_cosine_blend computes it;
// operations that reuse weights along a row precompute them with this.
float tex_cosine_weight(float s);

// tex_cosine_blend with the weights already computed.
TexRgb tex_cosine_blend_weighted(const std::array<TexRgb, 4>& corners, float wx, float wy);

// Reads a layer at a real position: ix = trunc(fx), iy = trunc(fy), the
// fractions fx - ix, fy - iy, the four corners (ix, iy), (ix+1, iy),
// (ix, iy+1), (ix+1, iy+1) wrapped by the masks, and tex_cosine_blend.
TexRgb tex_sample(int layer, float fx, float fy);

// The cheap square root: the float's bits as a signed 32-bit integer b,
// ((b - 0x3F800000) >> 1 arithmetic) + 0x3F800000, back to a float. Exact
// for powers of 4, otherwise up to about 6 % too large.
float approx_sqrt(float x);

// Integer square root by Newton's steps from n: x' = (n / x + x) / 2 until
// x - x' (unsigned) is at most 1; returns x'. isqrt(0) = 0.
uint32_t isqrt(uint32_t n);

// h in degrees (-1 when s = 0), s in 0..1, v in 0..255 from r, g, b in 0..255.
struct TexHsv {
    float h = 0, s = 0, v = 0;
};
TexHsv rgb_to_hsv(float r, float g, float b);

struct TexRgbF {
    float r = 0, g = 0, b = 0;
};
TexRgbF hsv_to_rgb(float h, float s, float v);

// cos and sin of a 32-bit float argument, rounded to a 32-bit float.
float tex_cos(float a);
float tex_sin(float a);
