/*
 * Describes the texture operations as table rows and answers questions about them. A row ties an
 * opcode to a name, a typed parameter list and a lambda that decodes a float array and calls the
 * operation. An opcode or a name leads to a row, tex_op_layers_valid judges its layer numbers, and
 * the row's run does the work. The lambdas only decode, so the layer check has to come before run.
 * The lookup structures are built from op_table on first use and do not change afterwards.
 */
#include "texgen/texgen_local.h"

#include <algorithm>
#include <array>

#include "texgen/texgen.h"

namespace {

using K = TexParamKind;
using R = TexRandomUse;

// Parameter decoding shared by the rows below.
int L(const float* p, int i) { return tex_trunc(p[i]); }
// Converts exactly as L does; the two names only show whether a row means a layer or a plain
// number. The fraction is dropped, so 2.9 gives 2 and -20.7 gives -20.
int32_t I(const float* p, int i) { return tex_trunc(p[i]); }
// Only 1.0 counts as true, so 2 or 0.5 in a flag's place reads as false.
bool F(const float* p, int i) { return tex_flag(p[i]); }

// These four helpers pair a name with its kind. The kind does not drive the decoding: the row's
// lambda picks L, I, F or the bare float by itself, so the two must be kept in step by hand. The
// layer kind also decides which values tex_op_layers_valid looks at.
constexpr TexParam layer(const char* n) { return {n, K::layer}; }
constexpr TexParam integer(const char* n) { return {n, K::integer}; }
constexpr TexParam number(const char* n) { return {n, K::number}; }
constexpr TexParam flag(const char* n) { return {n, K::flag}; }

// Two-source combiners and one-source operations share their parameter lists.
#define TWO_SOURCES(a, b) layer("source1"), layer("source2"), layer("destination"), number(a), number(b)
// These are macros because each expands to several list entries. ONE_SOURCE fills positions 0 and
// 1, so a row's own parameters start at p[2]; TWO_SOURCES fills all five, with its numbers at p[3]
// and p[4]. The count in a row is that of the expanded entries: ONE_SOURCE and one integer make 3.
#define ONE_SOURCE layer("source"), layer("destination")

// clang-format off
const TexOp op_table[] = {
    // Generators: create a picture in one layer.
    {0, "noise", "random value noise on a grid of `step`, cosine-interpolated; seeds when `seed` is not 0",
     5, {layer("layer"), integer("step"), integer("seed"), integer("range"), flag("colour")},
     [](const float* p) { texop::noise(L(p, 0), I(p, 1), I(p, 2), I(p, 3), F(p, 4)); },
     R::seeds_if_nonzero, 2, {0, 32, 1234, 256, 0}},
    {1, "plasma", "grey sine plasma; amplitude 256 spans 0 to 254",
     4, {layer("layer"), number("x_frequency"), number("y_frequency"), number("amplitude")},
     [](const float* p) { texop::plasma(L(p, 0), p[1], p[2], p[3]); },
     R::none, -1, {0, 0.049087385f, 0.098174770f, 256}},
    {2, "fractal_noise", "noise octaves of halving step and range scaled by persistence/256, added",
     7, {layer("layer"), integer("step"), integer("seed"), integer("range"), integer("persistence"),
         integer("octaves"), flag("colour")},
     [](const float* p) { texop::fractal_noise(L(p, 0), I(p, 1), I(p, 2), I(p, 3), I(p, 4), I(p, 5), F(p, 6)); },
     R::seeds_if_nonzero, 2, {0, 64, 4321, 256, 140, 5, 0}},
    {3, "spot", "white at the centre, falling off linearly (falloff 1: 75 at the middle of each edge)",
     2, {layer("layer"), number("falloff")},
     [](const float* p) { texop::spot(L(p, 0), p[1]); },
     R::none, -1, {0, 1}},
    {4, "fill", "every pixel one colour (low 8 bits of each value)",
     4, {layer("layer"), integer("red"), integer("green"), integer("blue")},
     [](const float* p) { texop::fill(L(p, 0), I(p, 1), I(p, 2), I(p, 3)); },
     R::none, -1, {0, 40, 90, 200}},
    {5, "checker", "checkerboard of cell_width x cell_height cells, colour 2 at the origin",
     9, {layer("layer"), integer("cell_width"), integer("cell_height"), integer("red1"), integer("green1"),
         integer("blue1"), integer("red2"), integer("green2"), integer("blue2")},
     [](const float* p) { texop::checker(L(p, 0), I(p, 1), I(p, 2), I(p, 3), I(p, 4), I(p, 5), I(p, 6), I(p, 7), I(p, 8)); },
     R::none, -1, {0, 32, 32, 255, 255, 255, 0, 0, 0}},
    {6, "blobs", "`count` soft blobs at random places; distant blobs darken",
     4, {layer("layer"), integer("seed"), integer("count"), flag("colour")},
     [](const float* p) { texop::blobs(L(p, 0), I(p, 1), I(p, 2), F(p, 3)); },
     R::seeds, 1, {0, 77, 12, 1}},
    {7, "mandelbrot", "escape counts n over left..right, bottom..top as (n, 255-n, 255-n)",
     5, {layer("layer"), number("left"), number("bottom"), number("right"), number("top")},
     [](const float* p) { texop::mandelbrot(L(p, 0), p[1], p[2], p[3], p[4]); },
     R::none, -1, {0, -2, -1.5f, 1, 1.5f}},
    {8, "automaton", "random first row, each next row by the bits of `rule` (left neighbour bit 0)",
     3, {layer("layer"), integer("seed"), integer("rule")},
     [](const float* p) { texop::automaton(L(p, 0), I(p, 1), I(p, 2)); },
     R::seeds, 1, {0, 99, 90}},

    // Colour operations and combiners.
    {10, "blend", "clamp(s1 * factor1 + s2 * factor2)",
     5, {TWO_SOURCES("factor1", "factor2")},
     [](const float* p) { texop::blend(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 0.5f, 0.5f}},
    {11, "multiply", "clamp(s1 * s2 * factor_a * factor_b / 255)",
     5, {TWO_SOURCES("factor_a", "factor_b")},
     [](const float* p) { texop::multiply(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 1, 1}},
    {12, "dissolve", "random pixels of both sources on grey, with a fixed seed",
     5, {TWO_SOURCES("density1", "density2")},
     [](const float* p) { texop::dissolve(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::seeds, -1, {0, 1, 4, 0.3f, 0.3f}},
    {13, "darker", "per channel s1 if s1 * weight1 < s2 * weight2, else s2",
     5, {TWO_SOURCES("weight1", "weight2")},
     [](const float* p) { texop::darker(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 1, 1}},
    {14, "lighter", "per channel s1 if s1 * weight1 > s2 * weight2, else s2",
     5, {TWO_SOURCES("weight1", "weight2")},
     [](const float* p) { texop::lighter(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 1, 1}},
    {15, "xor", "trunc(s1 * factor1) XOR trunc(s2 * factor2), low 8 bits",
     5, {TWO_SOURCES("factor1", "factor2")},
     [](const float* p) { texop::xor_(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 1, 1}},
    {16, "or", "trunc(s1 * factor1) OR trunc(s2 * factor2), low 8 bits",
     5, {TWO_SOURCES("factor1", "factor2")},
     [](const float* p) { texop::or_(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 1, 1}},
    {17, "and", "trunc(s1 * factor1) AND trunc(s2 * factor2), low 8 bits",
     5, {TWO_SOURCES("factor1", "factor2")},
     [](const float* p) { texop::and_(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 1, 1}},
    {20, "scale_rgb", "each channel times its factor, clamped",
     5, {ONE_SOURCE, number("red"), number("green"), number("blue")},
     [](const float* p) { texop::scale_rgb(L(p, 0), L(p, 1), p[2], p[3], p[4]); },
     R::none, -1, {0, 4, 1.2f, 0.8f, 0.5f}},
    {21, "scale_hsv", "hue, saturation and value times their factors",
     5, {ONE_SOURCE, number("hue"), number("saturation"), number("value")},
     [](const float* p) { texop::scale_hsv(L(p, 0), L(p, 1), p[2], p[3], p[4]); },
     R::none, -1, {0, 4, 1.5f, 0.8f, 1}},
    {22, "add_rgb", "each channel plus its integer offset, limited to 0..255",
     5, {ONE_SOURCE, integer("red"), integer("green"), integer("blue")},
     [](const float* p) { texop::add_rgb(L(p, 0), L(p, 1), I(p, 2), I(p, 3), I(p, 4)); },
     R::none, -1, {0, 4, 30, -20, 10}},
    {23, "shift_hsv", "hue (degrees), saturation and value plus their offsets",
     5, {ONE_SOURCE, number("hue"), number("saturation"), number("value")},
     [](const float* p) { texop::shift_hsv(L(p, 0), L(p, 1), p[2], p[3], p[4]); },
     R::none, -1, {0, 4, 90, 0.2f, 0}},
    {24, "sine_map", "each channel through (sin(c * frequency * pi) + 1) * 127.5",
     5, {ONE_SOURCE, number("red"), number("green"), number("blue")},
     [](const float* p) { texop::sine_map(L(p, 0), L(p, 1), p[2], p[3], p[4]); },
     R::none, -1, {0, 4, 0.01f, 0.02f, 0.03f}},
    {25, "equalise", "histogram equalisation over the full range, per channel",
     2, {ONE_SOURCE},
     [](const float* p) { texop::equalise(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {26, "equalise_range", "histogram equalisation within each channel's own range",
     2, {ONE_SOURCE},
     [](const float* p) { texop::equalise_range(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {30, "invert", "255 minus each channel",
     2, {ONE_SOURCE},
     [](const float* p) { texop::invert(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {32, "rotate_bits", "rotates the 8 bits of each channel left by `count`",
     3, {ONE_SOURCE, integer("count")},
     [](const float* p) { texop::rotate_bits(L(p, 0), L(p, 1), I(p, 2)); },
     R::none, -1, {0, 4, 3}},

    // Filters and distortions.
    {31, "edge_magnitude", "isqrt of the squared gradients (a flat area gives 181)",
     2, {ONE_SOURCE},
     [](const float* p) { texop::edge_magnitude(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {33, "blur", "3 x 3 blur, weights 1 2 1 / 2 4 2 / 1 2 1",
     2, {ONE_SOURCE},
     [](const float* p) { texop::blur(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {34, "sharpen", "3 x 3 sharpening, clamped",
     2, {ONE_SOURCE},
     [](const float* p) { texop::sharpen(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {35, "edge_horizontal", "upper row minus lower row, doubled and limited to 255",
     2, {ONE_SOURCE},
     [](const float* p) { texop::edge_horizontal(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {36, "edge_vertical", "left column minus right column, doubled and limited to 255",
     2, {ONE_SOURCE},
     [](const float* p) { texop::edge_vertical(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {37, "blur_horizontal", "triangular blur along the rows over +-radius",
     3, {ONE_SOURCE, integer("radius")},
     [](const float* p) { texop::blur_horizontal(L(p, 0), L(p, 1), I(p, 2)); },
     R::none, -1, {0, 4, 4}},
    {38, "mirror_blend", "fades into its mirror images towards the corners, for seamless tiling",
     3, {ONE_SOURCE, integer("radius")},
     [](const float* p) { texop::mirror_blend(L(p, 0), L(p, 1), I(p, 2)); },
     R::none, -1, {0, 4, 64}},
    {39, "median", "median of the 3 x 3 neighbourhood",
     2, {ONE_SOURCE},
     [](const float* p) { texop::median(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {40, "wave", "rows shifted by sin(y * y_frequency) * x_amplitude, columns likewise",
     6, {ONE_SOURCE, number("y_frequency"), number("x_amplitude"), number("x_frequency"), number("y_amplitude")},
     [](const float* p) { texop::wave(L(p, 0), L(p, 1), p[2], p[3], p[4], p[5]); },
     R::none, -1, {0, 4, 0.05f, 8, 0.05f, 8}},
    {41, "twirl", "rotation strongest at the centre, vanishing at half the width",
     4, {ONE_SOURCE, number("strength"), number("radius_factor")},
     [](const float* p) { texop::twirl(L(p, 0), L(p, 1), p[2], p[3]); },
     R::none, -1, {0, 4, 2, 1}},
    {42, "displace", "moves each pixel by the map's value times the factors",
     5, {layer("source"), layer("map"), layer("destination"), number("x_factor"), number("y_factor")},
     [](const float* p) { texop::displace(L(p, 0), L(p, 1), L(p, 2), p[3], p[4]); },
     R::none, -1, {0, 1, 4, 0.1f, 0.1f}},
    {43, "tile_half", "half size, repeated twice in each direction",
     2, {ONE_SOURCE},
     [](const float* p) { texop::tile_half(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {44, "jitter", "moves each pixel by a random amount (the random state := seed)",
     4, {ONE_SOURCE, integer("seed"), integer("amount")},
     [](const float* p) { texop::jitter(L(p, 0), L(p, 1), I(p, 2), I(p, 3)); },
     R::seeds, 2, {0, 4, 5, 3}},
    {45, "offset", "each pixel from (x + x_offset, y + y_offset), wrapping: the picture moves by minus the offsets",
     4, {ONE_SOURCE, integer("x_offset"), integer("y_offset")},
     [](const float* p) { texop::offset(L(p, 0), L(p, 1), I(p, 2), I(p, 3)); },
     R::none, -1, {0, 4, 64, 32}},
    {46, "quadrant_mirror", "one quarter mirrored into the other three (quadrant 1 to 4)",
     3, {ONE_SOURCE, integer("quadrant")},
     [](const float* p) { texop::quadrant_mirror(L(p, 0), L(p, 1), I(p, 2)); },
     R::none, -1, {0, 4, 1}},
    {47, "tunnel", "angle and inverse distance from the centre as texture coordinates",
     3, {ONE_SOURCE, number("depth")},
     [](const float* p) { texop::tunnel(L(p, 0), L(p, 1), p[2]); },
     R::none, -1, {0, 4, 32}},
    {48, "emboss_angle", "the gradient's direction as a grey value (flat: 128)",
     2, {ONE_SOURCE},
     [](const float* p) { texop::emboss_angle(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {49, "log_polar", "log-polar mapping around the centre",
     2, {ONE_SOURCE},
     [](const float* p) { texop::log_polar(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {50, "erode", "smallest value of the 3 x 3 neighbourhood",
     2, {ONE_SOURCE},
     [](const float* p) { texop::erode(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
    {51, "dilate", "largest value of the 3 x 3 neighbourhood",
     2, {ONE_SOURCE},
     [](const float* p) { texop::dilate(L(p, 0), L(p, 1)); },
     R::none, -1, {0, 4}},
};
// clang-format on

#undef TWO_SOURCES
#undef ONE_SOURCE

// Rows by opcode for the dispatch; opcodes 0..51.
constexpr int32_t max_opcode = 51;

// Index from opcode to row, so that a lookup by opcode needs no search. The static local is filled
// once, on the first call, and C++ makes that safe when several threads arrive together. The
// pointers lead into op_table, which lives as long as the program, so callers may keep them.
const std::array<const TexOp*, max_opcode + 1>& rows_by_opcode() {
    static const std::array<const TexOp*, max_opcode + 1> rows = [] {
        // The braces set each entry to nullptr. Opcodes without a row, such as 9, 18 and 27, keep
        // that value.
        std::array<const TexOp*, max_opcode + 1> r{};
        // The opcode is used as an index without a check, so each row's opcode must lie in
        // 0..max_opcode. A new row with opcode 52 needs max_opcode raised first. If two rows had
        // the same opcode, the later one would win here.
        for (const TexOp& op : op_table) r[op.opcode] = &op;
        return r;
    }();
    return rows;
}

// Holds a sorted copy, because op_table is grouped by theme: 30 and 32 stand before 31 there. The
// copied rows still point to the same name strings, but their addresses differ from those
// tex_find_op returns, so compare rows by opcode and not by pointer.
const std::vector<TexOp>& sorted_ops() {
    static const std::vector<TexOp> ops = [] {
        std::vector<TexOp> v(std::begin(op_table), std::end(op_table));
        // std::sort does not keep the order of equal elements, which does not matter as long as
        // opcodes are unique.
        std::sort(v.begin(), v.end(), [](const TexOp& a, const TexOp& b) { return a.opcode < b.opcode; });
        return v;
    }();
    return ops;
}

}  // namespace

// The span looks into the static vector, which is not modified after it is built, so it stays
// valid between calls.
std::span<const TexOp> tex_ops() { return sorted_ops(); }

const TexOp* tex_find_op(int32_t opcode) {
    // Both ends are tested before indexing, because a negative opcode would otherwise become a
    // huge array index.
    if (opcode < 0 || opcode > max_opcode) return nullptr;
    // This can still be nullptr inside the range: opcode 9 passes the test above but has no row.
    // Callers must check the result in either case.
    return rows_by_opcode()[opcode];
}

// Searches the table in its own order and compares whole names, case included, so "blur" does not
// find "blur_horizontal". The search is linear, unlike the one by opcode. Each row needs a name
// that is not null, since it is compared as a string.
const TexOp* tex_find_op(std::string_view name) {
    for (const TexOp& op : op_table)
        if (name == op.name) return &op;
    return nullptr;
}

// params must hold at least op.param_count floats. The other kinds are not judged, so true says
// nothing about steps, seeds or factors.
bool tex_op_layers_valid(const TexOp& op, const float* params) {
    // The value goes through the same tex_trunc as L, so the number checked is the number the
    // lambda will pass. 5.9 counts as layer 5 and -0.5 as layer 0, while 6 fails. For displace
    // this covers the map at position 1 as well as source and destination.
    for (int i = 0; i < op.param_count; ++i)
        if (op.params[i].kind == TexParamKind::layer && !tex_layer_valid(tex_trunc(params[i]))) return false;
    return true;
}

// Works from the row and the parameters alone, without running anything or touching the random
// state. It turns the row's fixed description into the effect for one set of parameters; only
// seeds_if_nonzero depends on the values.
TexRandomEffect tex_op_random_effect(const TexOp& op, const float* params) {
    switch (op.random) {
        case TexRandomUse::none: return TexRandomEffect::none;
        case TexRandomUse::draws: return TexRandomEffect::draws_unseeded;
        // No parameter is read here, because a seeding row may have no seed parameter: dissolve
        // has seed_param -1 and uses a fixed seed.
        case TexRandomUse::seeds: return TexRandomEffect::seeds;
        case TexRandomUse::seeds_if_nonzero:
            // Rows of this kind need a real seed_param, as it is used as an index. The seed is
            // truncated first, just as the lambda does for noise: 1234 seeds, while 0.5 becomes 0
            // and leaves the operation drawing from whatever state came before.
            return tex_trunc(params[op.seed_param]) != 0 ? TexRandomEffect::seeds
                                                        : TexRandomEffect::draws_unseeded;
    }
    // Reached only if op.random holds none of the listed values. The switch has no default, so
    // compilers that check enum switches can report a newly added enumerator.
    return TexRandomEffect::none;
}
