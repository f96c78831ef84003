// What the texture generator's own files, kelp tex and the generator's tests
// share: the pixel helpers, the operation table, every operation not in
// texgen.h, and the readable program text of the author's tool. Other
// modules use texgen/texgen.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "texgen/texgen.h"

// The 3 bytes of pixel (x, y) of a layer; x and y must be inside the canvas.
inline uint8_t* tex_pixel(int layer, int32_t x, int32_t y) {
    TexCanvas& canvas = texgen_canvas();
    return canvas.layers[layer].data() + (static_cast<std::size_t>(y) * canvas.width + x) * 3;
}

// ---------------------------------------------------------------------------
// Pixel helpers the operations share (pixels.cpp; they read the canvas of
// texgen_state.cpp and nothing else of the generator)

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

// ===========================================================================
// The table of generator operations: one row per opcode with its name, its
// parameters and the call that runs it. texgen_run_op dispatches through
// it, and the author's tool (kelp tex) reads and writes the readable
// program form from the same rows, so an operation is added by adding a row.
// How a parameter is read from its 32-bit float.
enum class TexParamKind : uint8_t {
    layer,    // trunc(p), must be 0..5 or the operation is skipped
    integer,  // trunc(p)
    number,   // the float itself
    flag,     // true exactly when p == 1.0
};

struct TexParam {
    const char* name = nullptr;  // as written in the readable program form
    TexParamKind kind = TexParamKind::number;
};

// What an operation does with the generator's random state.
enum class TexRandomUse : uint8_t {
    none,             // neither reads nor sets it
    draws,            // continues the sequence left by earlier operations
    seeds_if_nonzero, // sets the state to its seed parameter when that is not 0, then draws
    seeds,            // always sets the state (to its seed parameter or a fixed value), then draws
};

using TexOpRun = void (*)(const float* p);

struct TexOp {
    int32_t opcode = -1;
    const char* name = nullptr;
    const char* summary = nullptr;  // one line for the documentation and the tool
    int param_count = 0;
    TexParam params[10];
    TexOpRun run = nullptr;
    TexRandomUse random = TexRandomUse::none;
    int seed_param = -1;  // position of the seed parameter, -1 when none
    // A parameter row that gives a typical picture (documentation, benchmarks).
    float example[10] = {};
};

// Every operation, by ascending opcode.
std::span<const TexOp> tex_ops();

// The row of an opcode or a name; nullptr when there is none.
const TexOp* tex_find_op(int32_t opcode);
const TexOp* tex_find_op(std::string_view name);

// True when every layer parameter of the row is in 0..5 (after truncation).
bool tex_op_layers_valid(const TexOp& op, const float* params);

// What the operation would do to the random state with these parameters:
// sets it (a seeding operation), draws from it without setting it first,
// or neither.
enum class TexRandomEffect : uint8_t { none, seeds, draws_unseeded };
TexRandomEffect tex_op_random_effect(const TexOp& op, const float* params);

// ===========================================================================
// Operations that create a picture from nothing: value noise and its
// fractal sum, sine plasma, a radial spot, a flat fill, a checkerboard,
// soft blobs, the Mandelbrot set and a one-dimensional cellular automaton.
// Each writes one layer completely. Layers must be 0..5 (texgen_run_op
// checks that before calling); on an empty canvas they do nothing.
namespace texop {

// Grey sine plasma: trunc(float(a / 256) * (float(sin(y fy) 63.5 + 127) + sin(fx x) 63.5)),
// low 8 bits.
void plasma(int layer, float x_frequency, float y_frequency, float amplitude);

// A white spot at the centre falling off linearly with the distance.
void spot(int layer, float falloff);

// Every pixel the low 8 bits of red, green, blue.
void fill(int layer, int32_t red, int32_t green, int32_t blue);

// A checkerboard of cell_width x cell_height cells whose cell at the origin
// has the second colour. A cell side below 1 counts as 1.
void checker(int layer, int32_t cell_width, int32_t cell_height, int32_t red1, int32_t green1,
             int32_t blue1, int32_t red2, int32_t green2, int32_t blue2);

// The most blobs one operation draws; a larger count draws this many.
constexpr int32_t tex_max_blobs = 65536;

// count soft blobs at random places (the random state := seed).
void blobs(int layer, int32_t seed, int32_t count, bool colour);

// Escape counts of the Mandelbrot set over the rectangle left..right,
// bottom..top: pixel (n, 255 - n, 255 - n).
void mandelbrot(int layer, float left, float bottom, float right, float top);

// A random first row (the random state := seed) and each further row from
// the row above by the rule's bits.
void automaton(int layer, int32_t seed, int32_t rule);

}  // namespace texop

// ===========================================================================
// Neighbourhood filters and distortions: read one layer, write another.
// Coordinates wrap through the canvas masks, so filtered textures stay
// tileable.
//
// The dispatch table (ops.cpp) already calls these with their parameters
// decoded: layers are checked to be 0..5 and integer parameters truncated,
// and nothing runs on an empty canvas. Terrain creation calls some of them
// directly, on a canvas whose size comes from a script, so each one also
// returns at once when !texgen_has_canvas().
// Each function is defined in filters.cpp.
//
// Reading a source that is also the destination:
//  - "through scratch": tex_copy_layer(source, tex_scratch_layer), read
//    only the copy, write the destination directly;
//  - "into scratch": read the source (and map) directly, write layer 5,
//    then tex_copy_layer(tex_scratch_layer, destination).
namespace texop {

void edge_magnitude(int source, int destination);                  // 31, through scratch
void sharpen(int source, int destination);                         // 34, through scratch
void edge_horizontal(int source, int destination);                 // 35, through scratch
void edge_vertical(int source, int destination);                   // 36, through scratch
void blur_horizontal(int source, int destination, int32_t radius); // 37, through scratch
void mirror_blend(int source, int destination, int32_t radius);    // 38, through scratch
void median(int source, int destination);                          // 39, through scratch
void wave(int source, int destination, float y_frequency, float x_amplitude, float x_frequency,
          float y_amplitude);                                      // 40, through scratch
void twirl(int source, int destination, float strength, float radius_factor);  // 41, through scratch
void tile_half(int source, int destination);                       // 43, into scratch
void jitter(int source, int destination, int32_t seed, int32_t amount);  // 44, into scratch
void offset(int source, int destination, int32_t x_offset, int32_t y_offset);  // 45, into scratch
void quadrant_mirror(int source, int destination, int32_t quadrant);  // 46, directly
void tunnel(int source, int destination, float depth);             // 47, through scratch
void emboss_angle(int source, int destination);                    // 48, through scratch
void log_polar(int source, int destination);                       // 49, into scratch
void erode(int source, int destination);                           // 50, through scratch
void dilate(int source, int destination);                          // 51, through scratch

}  // namespace texop

// ===========================================================================
// Colour operations and combiners: per-pixel changes of one layer and
// combinations of two layers into a third.
//
// The dispatch table (ops.cpp) already calls these with their parameters
// decoded: layers are checked to be 0..5 and integer parameters truncated,
// and nothing runs on an empty canvas. Terrain creation calls some of them
// directly, on a canvas whose size comes from a script, so each one also
// returns at once when !texgen_has_canvas().
// Each function is defined in colour_ops.cpp.
//
// "xor", "or" and "and" are operator words in C++, so those three carry a
// trailing underscore.
namespace texop {

void multiply(int source1, int source2, int destination, float factor_a, float factor_b); // 11
void dissolve(int source1, int source2, int destination, float density1, float density2); // 12
void darker(int source1, int source2, int destination, float weight1, float weight2);     // 13
void lighter(int source1, int source2, int destination, float weight1, float weight2);    // 14
void xor_(int source1, int source2, int destination, float factor1, float factor2);       // 15
void or_(int source1, int source2, int destination, float factor1, float factor2);        // 16
void and_(int source1, int source2, int destination, float factor1, float factor2);       // 17
void scale_hsv(int source, int destination, float hue, float saturation, float value);    // 21
void add_rgb(int source, int destination, int32_t red, int32_t green, int32_t blue);      // 22
void shift_hsv(int source, int destination, float hue, float saturation, float value);    // 23
void sine_map(int source, int destination, float red, float green, float blue);           // 24
void equalise(int source, int destination);                                               // 25
void equalise_range(int source, int destination);                                         // 26
void invert(int source, int destination);                                                 // 30
void rotate_bits(int source, int destination, int32_t count);                             // 32

}  // namespace texop

// ===========================================================================
// The readable form of a generator program, for the author's tool:
//
//   # a comment
//   section 0
//   noise layer=0 step=32 seed=1234 range=256 colour=0
//   blend source1=0 source2=1 destination=4 factor1=0.5 factor2=0.5
//
// One operation a line, by its name in the operation table (ops.h) with
// named parameters; p0..p9 name the positions directly, and "op N" writes
// an opcode by number. Parameters left out are 0. A value is a decimal
// number or "bits:XXXXXXXX", the float's 32 bits in hexadecimal. "section
// N count=C" stores C as the section's count instead of the number of
// operation lines. Disassembling and assembling again gives the same 22020
// bytes for any program table.
struct TexTextMessage {
    int line = 0;  // 1-based; 0 for the whole text
    std::string text;
};

struct TexAssembly {
    TexProgram program;
    std::vector<TexTextMessage> errors;  // empty when the text assembled
    std::vector<TexTextMessage> warnings;
    // The text line of each stored row, 0 where no line wrote one.
    std::array<std::array<int, tex_section_ops>, tex_section_count> row_line{};
    bool ok() const { return errors.empty(); }
};

TexAssembly tex_assemble(std::string_view text);

// The readable form of a program table (sections with nothing stored are
// left out).
std::string tex_disassemble(const TexProgram& program);

// A parameter value as the readable form writes it: the shortest decimal
// that reads back to the same 32 bits, or "bits:XXXXXXXX" when none does
// (NaNs).
std::string tex_format_value(float value);
// Reads a value written either way; nullopt when the text is neither.
std::optional<float> tex_parse_value(std::string_view text);

// The first operation that will run and draw random numbers before any
// operation that runs has seeded the state: its section and row. In the
// show the state such an operation starts from is whatever the programs
// loaded before left behind.
struct TexRowRef {
    int section = 0;
    int row = 0;
};
std::optional<TexRowRef> tex_first_unseeded_draw(const TexProgram& program);
