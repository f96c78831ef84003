// The readable program form: exact round trips of any table, value
// spelling, the assembler's messages, and the unseeded-random check.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"

namespace {

// Takes the low 8 bits of each draw. The standard fixes the mt19937 sequence, so a seed gives the
// same table on every platform and a failure can be repeated.
std::vector<uint8_t> random_bytes(std::mt19937& rng, std::size_t n) {
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// Goes from bytes to table, text, table and back to bytes, and compares with the input padded by
// zeros. A failing ASSERT returns from this helper alone, so a caller's loop carries on with the
// next table.
void expect_round_trip(const std::vector<uint8_t>& bytes) {
    const TexProgram p = tex_program_decode(bytes);
    const std::string text = tex_disassemble(p);
    const TexAssembly a = tex_assemble(text);
    ASSERT_TRUE(a.ok()) << (a.errors.empty() ? "" : a.errors[0].text) << "\n" << text.substr(0, 2000);
    std::vector<uint8_t> padded = bytes;
    padded.resize(tex_program_bytes, 0);
    ASSERT_EQ(tex_program_encode(a.program), padded) << text.substr(0, 2000);
}

TEST(ProgramText, AnyTableSurvivesDisassemblyAndAssembly) {
    // Nearly all opcodes and counts drawn this way are out of range. Of the 5000 parameters in a
    // table about one in 256 has all exponent bits set, so some 20 are NaNs whose payload must
    // survive.
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20; ++i) expect_round_trip(random_bytes(rng, tex_program_bytes));
}

TEST(ProgramText, PlausibleProgramsWithLeftoversSurviveToo) {
    std::mt19937 rng(7);
    const std::span<const TexOp> ops = tex_ops();
    for (int n = 0; n < 40; ++n) {
        TexProgram p;
        for (TexSection& s : p.sections) {
            const int rows = static_cast<int>(rng() % 12);
            for (int i = 0; i < rows; ++i) {
                // One row in five gets an opcode from -5 to 64, which mixes known ones, the gaps
                // between them and numbers outside the table. The cast comes before the
                // subtraction because rng() is unsigned and would wrap instead of going negative.
                s.opcodes[i] = (rng() % 5 == 0) ? static_cast<int32_t>(rng() % 70) - 5
                                                : ops[rng() % ops.size()].opcode;
                for (float& v : s.params[i]) {
                    // The cases cover plain zero, small whole numbers, exact eighths from -125 to
                    // 124.875, any bit pattern, negative zero and multiples of 0.1 that have no
                    // exact float. Negative zero equals 0 in a comparison, so text that leaves out
                    // zeros by value would lose its sign bit.
                    switch (rng() % 6) {
                        case 0: v = 0; break;
                        case 1: v = static_cast<float>(rng() % 6); break;
                        case 2: v = static_cast<float>(static_cast<int>(rng() % 2000) - 1000) / 8.0f; break;
                        case 3: v = std::bit_cast<float>(static_cast<uint32_t>(rng())); break;
                        case 4: v = -0.0f; break;
                        default: v = 0.1f * static_cast<float>(rng() % 100); break;
                    }
                }
            }
            // Counts equal to, below and above the rows written, and out of range.
            const int32_t counts[] = {rows, rows - 1, rows + 3, -2, 150, 0};
            // With no rows written, rows - 1 is a count of -1. The stored number has to come back
            // as it was, even where running the section would limit it.
            s.count = counts[rng() % 6];
        }
        expect_round_trip(tex_program_encode(p));
    }
}

TEST(ProgramText, ShortFilesDisassembleAsTheirZeroPaddedTable) {
    std::mt19937 rng(3);
    // 5000 bytes hold section 0 and the first 596 bytes of section 1, ending inside the parameters
    // of its row 4. Decoding keeps the stored counts here, unlike texgen_read_program, which
    // lowers them to the complete rows.
    expect_round_trip(random_bytes(rng, 5000));
    expect_round_trip({});
}

TEST(ProgramText, ValuesReadBackToTheSameBits) {
    // The list holds the largest float, the smallest subnormal and normal ones, both infinities,
    // and NaNs that differ in sign, payload and quiet bit. 16777217 is 2^24 + 1 and already rounds
    // to 16777216 as a literal.
    const float values[] = {0.0f, -0.0f, 1.0f, 0.1f, -1.5f, 3.4028235e38f, 1e-45f, 1.17549435e-38f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::bit_cast<float>(0x7FC00000u), std::bit_cast<float>(0xFFC00001u),
                            std::bit_cast<float>(0x7F800001u), 16777217.0f, 0.999f};
    for (float v : values) {
        const std::string text = tex_format_value(v);
        const std::optional<float> back = tex_parse_value(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Bits are compared because a NaN is unequal to itself and -0 equals 0, so comparing
        // values would fail the first and miss the second.
        EXPECT_EQ(std::bit_cast<uint32_t>(*back), std::bit_cast<uint32_t>(v)) << text;
    }
    EXPECT_EQ(tex_format_value(0.5f), "0.5");
    EXPECT_EQ(tex_format_value(256.0f), "256");
    EXPECT_EQ(tex_format_value(std::bit_cast<float>(0x7FC00001u)), "bits:7FC00001");
    // Reading is looser than writing: a leading plus and any letter case of the bits form are
    // accepted. A number too large for a float, such as 1e60, is refused instead of becoming
    // infinity.
    EXPECT_EQ(tex_parse_value("+2"), 2.0f);
    EXPECT_EQ(tex_parse_value("BITS:3f800000"), 1.0f);
    for (const char* bad : {"", "abc", "1.5x", "bits:", "bits:123456789", "bits:zz", "1e60", "--1", "0x10"})
        EXPECT_FALSE(tex_parse_value(bad).has_value()) << bad;
}

TEST(ProgramText, AssemblesNamedParametersSectionsAndCounts) {
    const TexAssembly a = tex_assemble(
        "# comment line\n"
        "SECTION 2\n"
        "  Noise layer=1 step=16 seed=99 range=256 colour=1   # trailing comment\n"
        "blend source1=1 source2=0 destination=4 factor1=0.5 factor2=-0.25\n"
        "op 9 p0=7\n"
        "fill p0=3 red=1 p9=bits:3F800000\n"
        "section 0 count=150\n"
        "spot falloff=2\n");
    ASSERT_TRUE(a.ok()) << a.errors[0].text;
    const TexSection& s = a.program.sections[2];
    // Without count= the section's count is the number of rows written.
    EXPECT_EQ(s.count, 4);
    // Opcode 0 is noise, so "Noise" and "SECTION" were matched without regard to case.
    EXPECT_EQ(s.opcodes[0], 0);
    EXPECT_EQ(s.params[0][0], 1.0f);
    EXPECT_EQ(s.params[0][1], 16.0f);
    // A name stands for a fixed position whatever else is given: noise's are layer, step, seed,
    // range, colour, so colour is parameter 4.
    EXPECT_EQ(s.params[0][4], 1.0f);
    EXPECT_EQ(s.opcodes[1], 10);
    EXPECT_EQ(s.params[1][4], -0.25f);
    EXPECT_EQ(s.opcodes[2], 9);
    EXPECT_EQ(s.params[2][0], 7.0f);
    EXPECT_EQ(s.opcodes[3], 4);
    // p0 is the same slot as fill's layer. p9 lies past fill's four named parameters and is still
    // stored.
    EXPECT_EQ(s.params[3][0], 3.0f);
    EXPECT_EQ(s.params[3][9], 1.0f);
    // The written count is kept, although one row follows and no more than 100 could run. The
    // warning checked below is the only sign of it.
    EXPECT_EQ(a.program.sections[0].count, 150);
    EXPECT_EQ(a.program.sections[0].opcodes[0], 3);
    EXPECT_EQ(a.program.sections[0].params[0][1], 2.0f);
    EXPECT_EQ(a.row_line[2][0], 3);
    EXPECT_EQ(a.row_line[2][3], 6);
    EXPECT_EQ(a.row_line[0][0], 8);
    EXPECT_EQ(a.program.sections[1].count, 0);
    ASSERT_FALSE(a.warnings.empty());  // count 150
    EXPECT_EQ(a.warnings[0].line, 7);
}

TEST(ProgramText, ErrorsNameTheLineAndWhatWasExpected) {
    struct Case {
        const char* text;
        int line;
        const char* expected;  // part of the message
    };
    // Every text gives its first error on the line stated. In "fill red=1 p1=2" both spellings
    // mean parameter 1, which is why the second counts as a repeat.
    const Case cases[] = {
        {"noise layer=0\n", 1, "expected \"section N\" before the first operation"},
        {"section 0\nnoize layer=0\n", 2, "unknown operation \"noize\""},
        {"section\n", 1, "expected a section number 0 to 4"},
        {"section 5\n", 1, "expected a section number 0 to 4, got \"5\""},
        {"section x\n", 1, "got \"x\""},
        {"section 1\nsection 1\n", 2, "section 1 is written twice"},
        {"section 1 size=3\n", 1, "expected \"count=N\""},
        {"section 1 count=1.5\n", 1, "expected a whole number for the section's count"},
        {"section 0\nfill layer\n", 2, "expected NAME=VALUE, got \"layer\""},
        {"section 0\nfill =3\n", 2, "expected NAME=VALUE"},
        {"section 0\nfill layer=\n", 2, "expected NAME=VALUE"},
        {"section 0\nfill colour=1\n", 2, "\"colour\" is not a parameter of fill; expected layer, red, green, blue"},
        {"section 0\nfill red=1 p1=2\n", 2, "parameter \"p1\" is given twice"},
        {"section 0\nfill red=one\n", 2, "expected a number or bits:XXXXXXXX for \"red\", got \"one\""},
        {"section 0\nop\n", 2, "expected an opcode number after \"op\""},
        {"section 0\nop 3.5\n", 2, "expected a whole opcode number"},
        {"section 0\nop 99 foo=1\n", 2, "\"foo\" is not a parameter of op 99; expected p0 to p9"},
    };
    for (const Case& c : cases) {
        const TexAssembly a = tex_assemble(c.text);
        ASSERT_FALSE(a.ok()) << c.text;
        EXPECT_EQ(a.errors[0].line, c.line) << c.text;
        EXPECT_NE(a.errors[0].text.find(c.expected), std::string::npos) << a.errors[0].text;
    }
    std::string many = "section 3\n";
    for (int i = 0; i < 101; ++i) many += "fill layer=4\n";
    const TexAssembly a = tex_assemble(many);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.errors[0].line, 102);
    EXPECT_NE(a.errors[0].text.find("at most 100"), std::string::npos);
}

TEST(ProgramText, WarnsAboutLayersThatSkipAndFlagsThatAreNotOne) {
    const TexAssembly a = tex_assemble("section 0\nfill layer=6\nnoise layer=4.9 colour=0.999\nfill layer=-1\n");
    ASSERT_TRUE(a.ok());
    // Exactly three: layer 4.9 truncates to 4 and gets no warning of its own. The noise has no
    // seed either, but that is reported by tex_first_unseeded_draw and not by the assembler.
    ASSERT_EQ(a.warnings.size(), 3u);
    EXPECT_EQ(a.warnings[0].line, 2);
    EXPECT_NE(a.warnings[0].text.find("will not run"), std::string::npos);
    EXPECT_EQ(a.warnings[1].line, 3);
    EXPECT_NE(a.warnings[1].text.find("only 1 is true"), std::string::npos);
    EXPECT_EQ(a.warnings[2].line, 4);
}

TEST(ProgramText, FindsTheFirstDrawBeforeAnySeed) {
    struct Case {
        const char* text;
        // Section and row, both counted from 0, of the first row that runs and draws before a
        // seed; nullopt if there is none.
        std::optional<std::pair<int, int>> at;
    };
    // A seed is truncated before the test for zero, so 0.9 counts as no seed. In that case the row
    // is 1 because the unknown op 9 takes up row 0 without drawing.
    const Case cases[] = {
        {"section 0\nfill layer=4\nnoise seed=0\n", std::pair{0, 1}},
        {"section 0\nnoise seed=5\nnoise seed=0\n", std::nullopt},
        {"section 0\nblobs seed=0 count=3\nnoise seed=0\n", std::nullopt},  // blobs always seeds
        {"section 1\nfractal_noise seed=0\nsection 0\nautomaton seed=1\n", std::nullopt},  // section 0 runs first
        {"section 0\nnoise layer=9 seed=0\n", std::nullopt},                  // never runs
        {"section 0 count=1\nfill\nnoise seed=0\n", std::nullopt},            // beyond the count
        {"section 0\nfill\nsection 3\nop 9\nfractal_noise seed=0.9\n", std::pair{3, 1}},
        {"section 0\nplasma\nspot\nmandelbrot\n", std::nullopt},
        {"section 0\ndissolve\nnoise seed=0\n", std::nullopt},                 // fixed seed
    };
    for (const Case& c : cases) {
        const TexAssembly a = tex_assemble(c.text);
        ASSERT_TRUE(a.ok()) << c.text;
        const std::optional<TexRowRef> r = tex_first_unseeded_draw(a.program);
        // Asserting that both agree on having a value makes it valid to dereference c.at below.
        ASSERT_EQ(r.has_value(), c.at.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(r->section, c.at->first) << c.text;
            EXPECT_EQ(r->row, c.at->second) << c.text;
        }
    }
}

TEST(ProgramText, DisassemblyNamesEveryParameterAndMarksRowsBeyondTheCount) {
    TexProgram p;
    TexSection& s = p.sections[1];
    s.count = 1;
    s.opcodes[0] = 4;
    // Fill names four parameters. The zeros in p4 to p8 are left out of the text, while the 2.5 in
    // p9 must appear under its number.
    s.params[0] = {4, 10, 20, 30, 0, 0, 0, 0, 0, 2.5f};
    s.opcodes[1] = 33;
    s.params[1] = {0, 4};
    const std::string text = tex_disassemble(p);
    // A named parameter is written even when it is 0, as source=0 shows. The count appears because
    // it differs from the two rows stored. The marker is a comment to the assembler, so count=1 is
    // what keeps the blur from running when the text is read back.
    EXPECT_EQ(text,
              "section 1 count=1\n"
              "fill layer=4 red=10 green=20 blue=30 p9=2.5\n"
              "# the rows below are stored but not run (beyond the count)\n"
              "blur source=0 destination=4\n");
    // Sections with no count and no rows give no text, so an empty table is an empty string, which
    // assembles again without errors.
    EXPECT_EQ(tex_disassemble(TexProgram{}), "");
}

}  // namespace
