// The generator's canvas, program table, dispatch and random numbers (the
// pixel helpers are in pixels_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "texgen_test_util.h"

using textest::copy_layer;
using textest::fill_pattern;
using textest::Lcg;
using textest::row;

namespace {

// Covers the path of a program through the generator: bytes are decoded into five sections,
// sections and rows run in order, and each row is dispatched by opcode to an operation that writes
// canvas layers. Canvas, program table and random state are shared by the whole process, so the
// fixture sets the state to 0 first and releases the canvas afterwards. Tests that run a program
// create the canvas before they read the program, because creating one sets the section counts to
// 0. Program files are built byte by byte here, so the decoder is not checked against its own
// encoder alone.
class TexgenCore : public ::testing::Test {
protected:
    void SetUp() override { texgen_set_random_state(0); }
    void TearDown() override { texgen_release(); }
};

// --- random numbers --------------------------------------------------------

TEST_F(TexgenCore, RandomFromSeedOneGives346AndLeavesTheMultiplier) {
    // From state 1 one step leaves the multiplier itself, so nothing is added to the product. The
    // number drawn is the upper half of the new state: 22695477 / 65536 = 346, rounded down.
    texgen_set_random_state(1);
    EXPECT_EQ(texgen_random(), 346u);
    EXPECT_EQ(texgen_random_state(), 22695477u);
}

TEST_F(TexgenCore, RandomFollowsTheMultiplicativeSequence) {
    for (uint32_t seed : {12345u, 0xDEADBEEFu, 7u}) {
        texgen_set_random_state(seed);
        // A second implementation from the test helpers runs in step with the generator, so the
        // first wrong draw is reported with its seed and step.
        Lcg model{seed};
        for (int i = 0; i < 2000; ++i) {
            const uint32_t v = texgen_random();
            ASSERT_EQ(v, model.next()) << "seed " << seed << " step " << i;
            ASSERT_LE(v, 65535u);
        }
    }
}

TEST_F(TexgenCore, StateZeroStaysZero) {
    // Each step only multiplies, so a state of 0 can't be left by drawing; it takes a new seed.
    texgen_set_random_state(0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(texgen_random(), 0u);
    EXPECT_EQ(texgen_random_state(), 0u);
}

TEST_F(TexgenCore, RandomStateSurvivesANewCanvas) {
    // Neither creating nor releasing a canvas touches the random state. A test that depends on it
    // must set it itself.
    texgen_set_random_state(99);
    texgen_create(8, 8);
    EXPECT_EQ(texgen_random_state(), 99u);
    texgen_release();
    EXPECT_EQ(texgen_random_state(), 99u);
}

// --- canvas ------------------------------------------------------------------

TEST_F(TexgenCore, CreateClearsLayersZeroToFourButNotScratch) {
    texgen_create(16, 8);
    EXPECT_EQ(texgen_canvas().width, 16);
    EXPECT_EQ(texgen_canvas().height, 8);
    // A mask is the side minus 1, which wraps coordinates when the side is a power of two.
    EXPECT_EQ(texgen_canvas().width_mask, 15);
    EXPECT_EQ(texgen_canvas().height_mask, 7);
    for (int l = 0; l < tex_layer_count; ++l) {
        EXPECT_EQ(tex_layer(l).size(), 16u * 8u * 3u);
        // Each layer gets data that isn't black, including the scratch layer, so that both the
        // clearing and the keeping can be seen.
        fill_pattern(l, static_cast<uint8_t>(l + 1));
    }
    const std::vector<uint8_t> scratch = copy_layer(tex_scratch_layer);
    // A count left in the table, to show that creating a canvas also empties the program.
    texgen_program().sections[2].count = 7;
    texgen_create(16, 8);
    for (int l = 0; l < tex_scratch_layer; ++l)
        for (uint8_t b : tex_layer(l)) ASSERT_EQ(b, 0) << "layer " << l;
    EXPECT_EQ(copy_layer(tex_scratch_layer), scratch);
    EXPECT_EQ(texgen_program().sections[2].count, 0);
}

TEST_F(TexgenCore, ReleaseEmptiesTheCanvasAndOperationsThenDoNothing) {
    texgen_create(8, 8);
    texgen_release();
    EXPECT_FALSE(texgen_has_canvas());
    for (int l = 0; l < tex_layer_count; ++l) EXPECT_TRUE(tex_layer(l).empty());
    texgen_set_random_state(5);
    // Layer 0 is valid and the seed is 0, so the missing canvas is the only reason not to draw.
    // Any draw would move the state away from 5.
    const auto p = row({0, 1, 0, 256, 1});
    texgen_run_op(0, p.data());  // noise would draw random numbers
    EXPECT_EQ(texgen_random_state(), 5u);
}

TEST_F(TexgenCore, SizesOfZeroOrBelowGiveAnEmptyCanvas) {
    const int32_t sizes[][2] = {{0, 0}, {0, 16}, {16, 0}, {-1, 16}, {16, -256}, {INT32_MIN, INT32_MIN}};
    for (const auto& s : sizes) {
        texgen_create(s[0], s[1]);
        EXPECT_FALSE(texgen_has_canvas()) << s[0] << " x " << s[1];
        // Both sides become 0 even when only one was bad: 16 x 0 must not keep its width of 16.
        EXPECT_EQ(texgen_canvas().width, 0);
        EXPECT_EQ(texgen_canvas().height, 0);
        for (int l = 0; l < tex_layer_count; ++l) EXPECT_TRUE(tex_layer(l).empty());
        texgen_set_random_state(77);
        // Runs every operation in the table with its own example parameters. None may touch the
        // empty layers or move the random state.
        for (const TexOp& op : tex_ops()) texgen_run_op(op.opcode, op.example);
        EXPECT_EQ(texgen_random_state(), 77u);
    }
}

TEST_F(TexgenCore, SidesBeyondTheLimitAreCut) {
    // Only the side that is too long is cut; the other keeps its 4. The size below is computed as
    // size_t from the first factor on, so the product isn't formed in int.
    texgen_create(INT32_MAX, 4);
    EXPECT_EQ(texgen_canvas().width, tex_max_side);
    EXPECT_EQ(texgen_canvas().height, 4);
    EXPECT_EQ(tex_layer(4).size(), static_cast<std::size_t>(tex_max_side) * 4 * 3);
    texgen_create(2, 1 << 20);
    EXPECT_EQ(texgen_canvas().height, tex_max_side);
}

// --- program table -----------------------------------------------------------

void put_u32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the bits of the float unchanged, so fractions and signs reach the file exactly.
void put_f32(std::vector<uint8_t>& b, std::size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put_u32(b, at, v);
}

// A program file built by hand from the documented layout.
struct ProgramBytes {
    // Five sections of 4404 bytes: a count of 4 bytes, 100 opcodes of 4 bytes, then 100 rows of
    // ten 4-byte floats. That is 4 + 400 + 4000, and five times that is 22020.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(22020, 0);
    // The count is set apart from the rows, so a test can store one that doesn't fit them, such as
    // 1000 or -7.
    void count(int s, int32_t n) { put_u32(bytes, s * 4404, static_cast<uint32_t>(n)); }
    // Takes at most ten parameters; an eleventh would run into the next row, or past the end of
    // the buffer in the last row of the last section. Parameters not given stay 0, and the
    // section's count isn't raised.
    void op(int s, int i, int32_t opcode, std::initializer_list<float> params) {
        put_u32(bytes, s * 4404 + 4 + 4 * i, static_cast<uint32_t>(opcode));
        int k = 0;
        // For section 4, row 99, the section starts at 17616 and the parameters at 17616 + 404 +
        // 3960 = 21980. The tenth float then ends exactly at 22020.
        for (float p : params) put_f32(bytes, s * 4404 + 404 + 40 * i + 4 * k++, p);
    }
};

TEST_F(TexgenCore, ProgramBytesDecodeAtTheirDocumentedOffsets) {
    ProgramBytes f;
    f.count(0, 2);
    f.op(0, 0, 4, {4, 10, 20, 30});
    f.op(0, 1, 33, {4, 4});
    f.count(4, 1);
    // Row 99 lies far beyond the count of 1. The decoder keeps such rows, and without them the
    // encoded bytes below couldn't match.
    f.op(4, 99, 7, {1, -2, -1.5f, 1, 1.5f, 0, 0, 0, 0, 9.25f});
    const TexProgram p = tex_program_decode(f.bytes);
    EXPECT_EQ(p.sections[0].count, 2);
    EXPECT_EQ(p.sections[0].opcodes[0], 4);
    EXPECT_EQ(p.sections[0].params[0][3], 30.0f);
    EXPECT_EQ(p.sections[0].opcodes[1], 33);
    EXPECT_EQ(p.sections[4].count, 1);
    EXPECT_EQ(p.sections[4].opcodes[99], 7);
    EXPECT_EQ(p.sections[4].params[99][2], -1.5f);
    EXPECT_EQ(p.sections[4].params[99][9], 9.25f);
    EXPECT_EQ(tex_program_encode(p), f.bytes);
}

TEST_F(TexgenCore, ProgramRunsSectionsAndOperationsInOrder) {
    ProgramBytes f;
    f.count(0, 2);
    // Opcode 4 is fill: the layer, then red, green and blue.
    f.op(0, 0, 4, {4, 255, 0, 0});
    f.op(0, 1, 4, {4, 0, 255, 0});  // the later fill of section 0 wins
    f.count(3, 1);
    f.op(3, 0, 4, {2, 1, 2, 3});
    texgen_create(4, 4);
    texgen_read_program(f.bytes);
    texgen_run_program();
    EXPECT_EQ(tex_get(4, 3, 3), (TexRgb{0, 255, 0}));
    EXPECT_EQ(tex_get(2, 0, 0), (TexRgb{1, 2, 3}));

    ProgramBytes g;  // a later section overrides an earlier one
    // Section 1 is put in first, yet it runs second: the order comes from the position in the
    // file.
    g.count(1, 1);
    g.op(1, 0, 4, {4, 9, 9, 9});
    g.count(0, 1);
    g.op(0, 0, 4, {4, 200, 200, 200});
    texgen_create(4, 4);
    texgen_read_program(g.bytes);
    texgen_run_program();
    EXPECT_EQ(tex_get(4, 1, 2), (TexRgb{9, 9, 9}));
}

TEST_F(TexgenCore, EmptySectionsLeaveTheResultBlack) {
    texgen_create(8, 8);
    texgen_read_program(ProgramBytes{}.bytes);
    texgen_run_program();
    for (uint8_t b : tex_layer(4)) ASSERT_EQ(b, 0);
}

TEST_F(TexgenCore, CountsOutsideZeroToHundredAreLimited) {
    TexSection s;
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {5, 5}, {100, 100}, {101, 100},
                                                 {INT32_MAX, 100}, {-1, 0}, {INT32_MIN, 0}};
    // Negative counts run nothing and large ones stop at 100, the number of rows a section holds.
    for (auto [stored, runs] : cases) {
        s.count = stored;
        EXPECT_EQ(tex_section_run_count(s), runs) << stored;
    }
    // A count of 1000 in a file runs the section's 100 rows and reads nothing beyond.
    ProgramBytes f;
    f.count(0, 1000);
    // Each row fills layer 4 with its own index as red, so the final colour tells which row ran
    // last.
    for (int i = 0; i < 100; ++i) f.op(0, i, 4, {4, static_cast<float>(i), 0, 0});
    // If a negative count ran anything, this fill would replace the 99 expected from section 0.
    f.count(1, -7);
    f.op(1, 0, 4, {4, 1, 1, 1});
    texgen_create(4, 4);
    texgen_read_program(f.bytes);
    texgen_run_program();
    EXPECT_EQ(tex_get(4, 0, 0), (TexRgb{99, 0, 0}));
}

TEST_F(TexgenCore, ShortFileRunsOnlyTheRowsItHolds) {
    ProgramBytes f;
    f.count(0, 3);
    f.op(0, 0, 4, {4, 10, 0, 0});
    f.op(0, 1, 4, {4, 20, 0, 0});
    f.op(0, 2, 4, {4, 30, 0, 0});
    // Cut inside row 2's parameters: rows 0 and 1 are complete.
    std::vector<uint8_t> cut(f.bytes.begin(), f.bytes.begin() + 404 + 40 * 2 + 12);
    texgen_create(4, 4);
    texgen_read_program(cut);
    // The stored count is lowered from 3 to 2, so the incomplete row isn't run with made-up
    // parameters. Red 20 below comes from row 1.
    EXPECT_EQ(texgen_program().sections[0].count, 2);
    for (int s = 1; s < 5; ++s) EXPECT_EQ(texgen_program().sections[s].count, 0);
    texgen_run_program();
    EXPECT_EQ(tex_get(4, 0, 0), (TexRgb{20, 0, 0}));

    // Cut before the parameters: the section runs nothing.
    texgen_create(4, 4);
    // 300 bytes hold the count and many opcodes but end before offset 404, where the parameters
    // start, so no row is complete.
    texgen_read_program(std::span(f.bytes).first(300));
    EXPECT_EQ(texgen_program().sections[0].count, 0);
    // An empty file: nothing at all.
    texgen_read_program({});
    for (const TexSection& s : texgen_program().sections) EXPECT_EQ(s.count, 0);
    // A long file: the bytes after 22020 are ignored.
    std::vector<uint8_t> longer = f.bytes;
    // The extra bytes are 0xFF and not 0, so reading them as program data would show.
    longer.resize(30000, 0xFF);
    texgen_read_program(longer);
    EXPECT_EQ(texgen_program().sections[0].count, 3);
}

TEST_F(TexgenCore, ReadingAProgramReplacesLeftoversOfTheLastOne) {
    ProgramBytes f;
    f.count(2, 1);
    // Section 2 has a count of 1, but the data is in row 5, which never runs. Rows like this must
    // be wiped too, not just the counts.
    f.op(2, 5, 4, {4, 1, 1, 1});
    texgen_create(4, 4);
    texgen_read_program(f.bytes);
    // Ten bytes reach only the count and the first opcodes of section 0, so section 2 gets nothing
    // from this file.
    texgen_read_program(std::span(f.bytes).first(10));
    EXPECT_EQ(texgen_program().sections[2].opcodes[5], 0);
    EXPECT_EQ(texgen_program().sections[2].params[5][1], 0.0f);
}

// --- dispatch ----------------------------------------------------------------

TEST_F(TexgenCore, OpcodesWithoutAnOperationDoNothing) {
    texgen_create(8, 8);
    // Patterns and not black, so that even an operation that only clears a layer would be noticed.
    for (int l = 0; l < tex_layer_count; ++l) fill_pattern(l, static_cast<uint8_t>(l * 3));
    std::vector<std::vector<uint8_t>> before;
    for (int l = 0; l < tex_layer_count; ++l) before.push_back(copy_layer(l));
    texgen_set_random_state(12345);
    // The first parameters are valid layers, so a call can't be skipped for a bad layer instead of
    // its opcode.
    const auto p = row({0, 1, 2, 256, 1, 1, 1, 1, 1, 1});
    // The gaps inside the table, the values just outside both ends and the extremes of int32.
    for (int32_t opcode : {9, 18, 19, 27, 28, 29, -1, 52, 1000, INT32_MIN, INT32_MAX})
        texgen_run_op(opcode, p.data());
    EXPECT_EQ(texgen_random_state(), 12345u);
    for (int l = 0; l < tex_layer_count; ++l) EXPECT_EQ(copy_layer(l), before[l]) << "layer " << l;
}

TEST_F(TexgenCore, EveryDocumentedOpcodeHasARow) {
    const int32_t documented[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 16, 17,
                                  20, 21, 22, 23, 24, 25, 26, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                                  40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51};
    // Equal sizes, together with finding each code below, mean that the table has no row beyond
    // the documented ones.
    EXPECT_EQ(tex_ops().size(), std::size(documented));
    for (int32_t c : documented) {
        const TexOp* op = tex_find_op(c);
        ASSERT_NE(op, nullptr) << c;
        // Looking up by name must lead back to the same row, so no two operations can share a
        // name.
        EXPECT_EQ(tex_find_op(op->name), op);
        EXPECT_NE(op->run, nullptr);
    }
    for (int32_t c : {9, 18, 19, 27, 28, 29}) EXPECT_EQ(tex_find_op(c), nullptr);
}

TEST_F(TexgenCore, LayerParametersTruncateAndOutOfRangeSkipsTheOperation) {
    struct Case {
        float layer;
        int written;  // -1: the operation is skipped
    };
    // The parameter is truncated before the range check: -0.5 becomes 0 and is accepted, while 6.0
    // and -1.0 fall outside 0 to 5. NaN truncates to INT32_MIN, so it is refused as well.
    const Case cases[] = {{4.7f, 4}, {0.0f, 0}, {-0.5f, 0}, {5.9f, 5}, {3.0f, 3},
                          {6.0f, -1}, {-1.0f, -1}, {1e10f, -1}, {std::numeric_limits<float>::quiet_NaN(), -1},
                          {std::numeric_limits<float>::infinity(), -1}, {-1e30f, -1}};
    for (const Case& c : cases) {
        texgen_create(4, 4);
        const auto p = row({c.layer, 17, 18, 19});
        texgen_run_op(4, p.data());
        for (int l = 0; l < tex_layer_count; ++l) {
            // Creating a canvas doesn't clear the scratch layer. After the 5.9 case it can still
            // hold that fill, so it is checked only in the case that writes it.
            if (l == tex_scratch_layer && c.written != tex_scratch_layer) continue;
            const TexRgb expect = (l == c.written) ? TexRgb{17, 18, 19} : TexRgb{0, 0, 0};
            EXPECT_EQ(tex_get(l, 2, 1), expect) << "layer param " << c.layer << ", layer " << l;
        }
    }
    // A skipped operation leaves the random state alone too.
    texgen_create(4, 4);
    texgen_set_random_state(3);
    const auto bad = row({7, 1, 0, 256, 0});
    texgen_run_op(0, bad.data());
    EXPECT_EQ(texgen_random_state(), 3u);
    // Every layer parameter is checked, not just the first.
    EXPECT_FALSE(tex_op_layers_valid(*tex_find_op("blend"), row({0, 1, 6, 1, 1}).data()));
    EXPECT_TRUE(tex_op_layers_valid(*tex_find_op("blend"), row({0, 1, 5, 1, 1}).data()));
}

TEST_F(TexgenCore, OnlyExactlyOneIsATrueFlag) {
    // noise's colour flag: true gives independent channels.
    auto colour_differs = [](float flag) {
        texgen_create(8, 8);
        const auto p = row({0, 1, 4242, 256, flag});
        texgen_run_op(0, p.data());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const TexRgb c = tex_get(0, x, y);
                if (c.r != c.g || c.g != c.b) return true;
            }
        return false;
    };
    EXPECT_TRUE(colour_differs(1.0f));
    // Flags aren't truncated like layers or treated as true when nonzero: 0.999, 1.0001 and 2 are
    // all false.
    EXPECT_FALSE(colour_differs(0.999f));
    EXPECT_FALSE(colour_differs(1.0001f));
    EXPECT_FALSE(colour_differs(2.0f));
    EXPECT_TRUE(tex_flag(1.0f));
    EXPECT_FALSE(tex_flag(std::numeric_limits<float>::quiet_NaN()));
}

TEST_F(TexgenCore, RandomEffectOfEachRowFollowsItsSeed) {
    const TexOp& noise = *tex_find_op("noise");
    EXPECT_EQ(tex_op_random_effect(noise, row({0, 8, 5, 256}).data()), TexRandomEffect::seeds);
    EXPECT_EQ(tex_op_random_effect(noise, row({0, 8, 0, 256}).data()), TexRandomEffect::draws_unseeded);
    // The seed is truncated first, so 0.5 counts as 0 and leaves the generator unseeded.
    EXPECT_EQ(tex_op_random_effect(noise, row({0, 8, 0.5f, 256}).data()), TexRandomEffect::draws_unseeded);
    // Blobs seeds even with a seed of 0, unlike noise; the rule belongs to the operation and not
    // to the value alone.
    EXPECT_EQ(tex_op_random_effect(*tex_find_op("blobs"), row({0, 0, 3}).data()), TexRandomEffect::seeds);
    EXPECT_EQ(tex_op_random_effect(*tex_find_op("fill"), row({0}).data()), TexRandomEffect::none);
    EXPECT_EQ(tex_op_random_effect(*tex_find_op("dissolve"), row({0}).data()), TexRandomEffect::seeds);
}

}  // namespace
