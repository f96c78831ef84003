// The image decoder on files built by hand: every coefficient, quantiser and
// expected byte below is worked out on paper from the format's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_local.h"
#include "image_file_builder.h"
#include "temp_dir.h"

using imgtest::build_file;
using imgtest::PlaneSpec;

namespace {

constexpr double f = haar_factor;

// 2 x 2 grey, L = 0, scale 1: low-pass 200, details 20 (right), 10 (below),
// 4 (diagonal). Vertical: column 0 gives 210f, 190f; column 1 gives 24f,
// 16f. Horizontal: (210 + 24) / 2 = 117, (210 - 24) / 2 = 93, (190 + 16) / 2
// = 103, (190 - 16) / 2 = 87.
PlaneSpec two_by_two_plane() { return {{1.0, 1.0}, {2, 2, 2, 2}, {200, 20, 10, 4}, 8}; }

std::vector<uint8_t> decode(const std::vector<uint8_t>& file, ImageHeader& header) {
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(image_decode_bytes(file, pixels, header, true));
    return pixels;
}

}  // namespace

TEST(ImageHeader, FieldsAtTheirOffsetsLittleEndian) {
    std::vector<uint8_t> bytes = {'a', 'b', 'c',                  // signature
                                  0x34, 0x12, 0x02, 0x01,         // width 0x1234, height 0x0102
                                  24, 5,                          // bits, levels
                                  1, 0, 0, 0, 2, 1, 0, 0, 3, 0, 0, 0x80,  // symbol counts
                                  4, 0, 0, 0, 5, 0, 1, 0, 6, 0, 0, 0,     // value counts
                                  7, 8, 1};                       // value bits
    ASSERT_EQ(bytes.size(), image_header_size);
    const ImageHeader h = image_header_parse(std::span<const uint8_t, 36>(bytes.data(), 36));
    EXPECT_EQ(h.signature[0], 'a');
    EXPECT_EQ(h.signature[2], 'c');
    EXPECT_EQ(h.width, 0x1234);
    EXPECT_EQ(h.height, 0x0102);
    EXPECT_EQ(h.bits, 24);
    EXPECT_EQ(h.levels, 5);
    EXPECT_EQ(h.symbol_counts[0], 1u);
    EXPECT_EQ(h.symbol_counts[1], 0x102u);
    EXPECT_EQ(h.symbol_counts[2], 0x80000003u);
    EXPECT_EQ(h.value_counts[0], 4u);
    EXPECT_EQ(h.value_counts[1], 0x10005u);
    EXPECT_EQ(h.value_counts[2], 6u);
    EXPECT_EQ(h.value_bits[0], 7);
    EXPECT_EQ(h.value_bits[1], 8);
    EXPECT_EQ(h.value_bits[2], 1);
    const auto again = image_header_bytes(h);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin()));
}

TEST(ImageStreams, SymbolsFourToAByteFromBitZero) {
    const std::vector<uint8_t> bytes = {0b11100100, 0b00000010};
    const uint8_t expected[] = {0, 1, 2, 3, 2};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(image_symbol_at(bytes, k), expected[k]) << k;
}

TEST(ImageStreams, ValuesAcrossByteBoundaries) {
    // 3-bit fields 5, 3, 7, 1: bits 0-2, 3-5, 6-8 (crossing), 9-11.
    const std::vector<uint8_t> bytes = {0xDD, 0x03};
    const uint8_t expected[] = {5, 3, 7, 1};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(image_value_at(bytes, k, 3), expected[k]) << k;
    // 8-bit values are whole bytes; 5-bit ones take their high bits from the next byte's low bits.
    EXPECT_EQ(image_value_at(bytes, 1, 8), 0x03);
    EXPECT_EQ(image_value_at(bytes, 1, 5), ((0xDD >> 5) | (0x03 << 3)) & 31);
}

TEST(ImageStreams, ZeroRunOfTheLargestLengthThenAValue) {
    // Run symbol, second symbol 3, value 2^3 - 1: run = 3 * 8 + 7 = 31, so
    // 32 coefficients are cleared and the next value lands on index 32.
    std::vector<int32_t> plane(40, 7);
    const auto symbols = imgtest::pack_symbols({1, 3, 2});
    const auto values = imgtest::pack_values({7, 5}, 3);
    coefficients_from_stream(plane, symbols, 3, values, 2, 3);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(plane[i], 0) << i;
    EXPECT_EQ(plane[32], 5);
    for (int i = 33; i < 40; ++i) EXPECT_EQ(plane[i], 7) << "beyond the streams nothing is written";
}

TEST(ImageStreams, SignsZerosAndEarlyEnds) {
    struct Case {
        const char* what;
        std::vector<uint8_t> symbols;
        std::vector<uint8_t> values;
        std::vector<int32_t> expected;  // plane of 5, prefilled with 9
    };
    const Case cases[] = {
        {"signs and a single zero", {2, 0, 3, 2}, {4, 6, 1}, {4, 0, -6, 1, 9}},
        {"a value symbol after the last value ends the plane", {2, 2, 3}, {8}, {8, 9, 9, 9, 9}},
        {"a run symbol without its second symbol ends the plane", {0, 1}, {3}, {0, 9, 9, 9, 9}},
        {"a run symbol without a value ends the plane", {2, 1, 0}, {8}, {8, 9, 9, 9, 9}},
        {"a run stops at the plane's end", {2, 1, 3}, {8, 255}, {8, 0, 0, 0, 0}},
        {"symbols beyond the plane are ignored", {2, 2, 2, 2, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> plane(5, 9);
        const auto s = imgtest::pack_symbols(c.symbols);
        const auto v = imgtest::pack_values(c.values, 8);
        coefficients_from_stream(plane, s, static_cast<uint32_t>(c.symbols.size()), v,
                                 static_cast<uint32_t>(c.values.size()), 8);
        EXPECT_EQ(plane, c.expected) << c.what;
    }
}

TEST(ImageStreams, NothingPastTheCountsIsRead) {
    // Eight value symbols and eight values in the bytes; every count of
    // symbols and of values up to eight, so the streams end at each place
    // inside a byte of symbols and inside a group of them.
    const auto symbols = imgtest::pack_symbols({2, 3, 2, 2, 3, 2, 2, 3});
    const auto values = imgtest::pack_values({1, 2, 3, 4, 5, 6, 7, 8}, 5);
    const std::vector<int32_t> all = {1, -2, 3, 4, -5, 6, 7, -8};
    for (uint32_t symbol_count = 0; symbol_count <= 8; ++symbol_count) {
        for (uint32_t value_count = 0; value_count <= 8; ++value_count) {
            std::vector<int32_t> plane(8, 9);
            coefficients_from_stream(plane, symbols, symbol_count, values, value_count, 5);
            const uint32_t reached = std::min(symbol_count, value_count);
            for (uint32_t i = 0; i < 8; ++i)
                EXPECT_EQ(plane[i], i < reached ? all[i] : 9)
                    << symbol_count << " symbols, " << value_count << " values, at " << i;
        }
    }
}

TEST(ImageStreams, CountsBeyondTheBytesAreCut) {
    // A count larger than its bytes must not read past them.
    std::vector<int32_t> plane(64, 9);
    const std::vector<uint8_t> symbols = {0xAA};  // four "+value" symbols
    const std::vector<uint8_t> values = {1, 2};
    coefficients_from_stream(plane, symbols, 1000, values, 1000, 8);
    EXPECT_EQ(plane[0], 1);
    EXPECT_EQ(plane[1], 2);
    EXPECT_EQ(plane[2], 9);
}

TEST(ImageDequantize, EveryBandGetsTheScaleOfItsLevel) {
    // 8 x 4, L = 1: table 1, 0.5, 0.25 means scales 1, 2, 4. Level 0 is the
    // whole plane minus its 4 x 2 quarter, level 1 that quarter minus its
    // 2 x 1 low-pass corner.
    const std::vector<int32_t> ones(32, 1);
    std::vector<double> out(32, -1.0);
    const std::vector<double> table = {1.0, 0.5, 0.25};
    dequantize_plane(ones, out, 8, 4, 1, table);
    const std::vector<double> expected = {4, 4, 2, 2, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 1, 1, 1, 1,  //
                                          1, 1, 1, 1, 1, 1, 1, 1,  //
                                          1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(out, expected);
}

TEST(ImageDequantize, AZeroEntryClearsItsLevelWhateverTheStream) {
    std::vector<int32_t> coefficients(16, 37);
    std::vector<double> out(16, -1.0);
    dequantize_plane(coefficients, out, 4, 4, 0, std::vector<double>{0.0, 0.5});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out[y * 4 + x], (x < 2 && y < 2) ? 74.0 : 0.0) << x << "," << y;
    EXPECT_EQ(image_dequantize_scale(0.0), 0.0);
    EXPECT_EQ(image_dequantize_scale(0.25), 4.0);
}

// The one-dimensional synthesis with its zero-detail rule, checked along a
// row (a 2n x 1 plane) and along a column (1 x 2n): low-pass samples, detail
// samples, and the expected outputs as multiples of 1/sqrt(2).
struct LineCase {
    const char* what;
    std::vector<double> lo, hi;
    std::vector<double> expected;
};

const LineCase line_cases[] = {
    {"a gradient without detail blends both ways inside",
     {10, 20, 30, 40}, {0, 0, 0, 0}, {10, 10, 18, 22, 28, 32, 40, 40}},
    {"a single step stays sharp (the far side is flat)",
     {10, 10, 20, 20}, {0, 0, 0, 0}, {10, 10, 10, 10, 20, 20, 20, 20}},
    {"a constant stays constant", {50, 50, 50, 50}, {0, 0, 0, 0}, {50, 50, 50, 50, 50, 50, 50, 50}},
    {"a neighbour with detail stops the even blend",
     {10, 20, 30, 40}, {4, 0, 0, 0}, {14, 6, 20, 22, 28, 32, 40, 40}},
    {"a detail is never blended", {10, 20, 30, 40}, {0, 2, 0, 0}, {10, 10, 22, 18, 30, 32, 40, 40}},
    {"equal samples on the far side stop the even blend",
     {0, 10, 20, 40, 40, 40}, {0, 0, 0, 0, 0, 0}, {0, 0, 8, 12, 20, 24, 40, 40, 40, 40, 40, 40}},
    {"equal samples on the far side stop the odd blend",
     {10, 10, 20, 30, 40, 50}, {0, 0, 0, 0, 0, 0}, {10, 10, 10, 10, 18, 20, 28, 32, 38, 42, 50, 50}},
    {"two samples are both edges", {10, 30}, {0, 0}, {10, 10, 30, 30}},
};

TEST(ImageInverseHaar, ZeroDetailRuleAlongRowsAndColumns) {
    for (const LineCase& c : line_cases) {
        const int n = static_cast<int>(c.lo.size());
        std::vector<double> line = c.lo;
        line.insert(line.end(), c.hi.begin(), c.hi.end());
        std::vector<double> row = line;
        inverse_haar(row, 2 * n, 1, 2 * n, 0);
        std::vector<double> column = line;
        inverse_haar(column, 1, 2 * n, 1, 0);
        for (int i = 0; i < 2 * n; ++i) {
            EXPECT_NEAR(row[i], c.expected[i] * f, 1e-9) << c.what << " (row) at " << i;
            EXPECT_NEAR(column[i], c.expected[i] * f, 1e-9) << c.what << " (column) at " << i;
        }
    }
}

TEST(ImageInverseHaar, OddLastRowAndColumnAreCarriedOver) {
    // 3 x 3, L = 0: the 2 x 2 part is synthesised (constant low-pass 2
    // gives 1 everywhere), row 2 is carried vertically and then
    // synthesised along itself; column 2 is carried horizontally.
    std::vector<double> plane = {2, 0, 5,  //
                                 0, 0, 6,  //
                                 7, 0, 9};
    inverse_haar(plane, 3, 3, 3, 0);
    // Column 2, vertical pass: lo 5, hi 6 give (11f, -1f); row 2 carried (9).
    // Row 2, horizontal pass: lo 7, hi 0 give 7f, 7f; its last column 9 stays.
    const std::vector<double> expected = {2 * f * f, 2 * f * f, 11 * f,  //
                                          2 * f * f, 2 * f * f, -1 * f,  //
                                          7 * f,     7 * f,     9};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(plane[i], expected[i], 1e-12) << i;
}

TEST(ImageInverseHaar, CoarsestLevelFirst) {
    // 4 x 4, L = 1, one low-pass coefficient of 400: level 1 makes a 2 x 2
    // of 200, level 0 spreads that to 100 everywhere.
    std::vector<double> plane(16, 0.0);
    plane[0] = 400;
    inverse_haar(plane, 4, 4, 4, 1);
    for (double v : plane) EXPECT_NEAR(v, 100.0, 1e-9);
}

TEST(ImageOutput, BytesClampAndRoundHalvesToEven) {
    const std::vector<double> in = {0.0, 255.0, 127.5, 126.5, -3.0, 300.0, 0.5, 254.5, 1.4999, 99.5,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
    const std::vector<uint8_t> expected = {0, 255, 128, 126, 0, 255, 0, 254, 1, 100, 0, 255, 0};
    std::vector<uint8_t> out(in.size(), 77);
    plane_to_bytes(in, out);
    EXPECT_EQ(out, expected);
}

TEST(ImageOutput, ColourModelAndBlueFirstByteOrder) {
    const std::vector<double> y = {100.0, 100.0, 0.0};
    const std::vector<double> u = {0.0, 20.0, -50.0};
    const std::vector<double> v = {0.0, 10.0, 0.0};
    std::vector<uint8_t> out(12, 77);
    planes_to_bgr(y, u, v, out);
    // No colour difference: grey (G = 59 * 1.694915 = 99.99998 rounds to 100).
    EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 4)), (std::vector<uint8_t>{100, 100, 100, 0}));
    // R = 100 + 11.40251, B = 100 + 40.56796, G = (100 - 33.42 - 15.46) * 1.694915 = 86.64.
    EXPECT_EQ((std::vector<uint8_t>(out.begin() + 4, out.begin() + 8)), (std::vector<uint8_t>{141, 87, 111, 0}));
    // B = -101.4 clamps to 0; G uses the unclamped B: (0 + 11.157) * 1.694915 = 18.91.
    EXPECT_EQ((std::vector<uint8_t>(out.begin() + 8, out.end())), (std::vector<uint8_t>{0, 19, 0, 0}));
}

TEST(ImageDecode, TwoByTwoGreyWorkedOnPaper) {
    ImageHeader header;
    const auto pixels = decode(build_file(2, 2, 8, 0, {two_by_two_plane()}), header);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{117, 93, 103, 87}));
    EXPECT_EQ(header.width, 2);
    EXPECT_EQ(header.height, 2);
    EXPECT_EQ(header.bits, 8);
    EXPECT_EQ(header.signature[0], 'T');
}

TEST(ImageDecode, QuantiserEntriesScaleBack) {
    // Entries 0.5 scale by 2: coefficients 100, 10, 5, 2 give the same picture.
    PlaneSpec p{{0.5, 0.5}, {2, 2, 2, 2}, {100, 10, 5, 2}, 8};
    ImageHeader header;
    EXPECT_EQ(decode(build_file(2, 2, 8, 0, {p}), header), (std::vector<uint8_t>{117, 93, 103, 87}));
    // A zero detail entry drops the details: only the low-pass 200 is left.
    p.table = {0.0, 0.5};
    EXPECT_EQ(decode(build_file(2, 2, 8, 0, {p}), header), (std::vector<uint8_t>{100, 100, 100, 100}));
}

TEST(ImageDecode, StreamsEndingEarlyLeaveZeroCoefficients) {
    // Only the low-pass coefficient is given; every detail reads as zero.
    PlaneSpec p{{1.0, 1.0}, {2}, {200}, 8};
    ImageHeader header;
    EXPECT_EQ(decode(build_file(2, 2, 8, 0, {p}), header), (std::vector<uint8_t>{100, 100, 100, 100}));
}

TEST(ImageDecode, LevelZeroHasAHalfSizeLowPassBand) {
    // 4 x 4, L = 0: the 2 x 2 low-pass band 200, 100 / 50, 20 gives four flat
    // 2 x 2 blocks (with two samples per line there is no interior to blend).
    PlaneSpec p{{1.0, 1.0}, {2, 2, 0, 0, 2, 2}, {200, 100, 50, 20}, 8};
    ImageHeader header;
    const auto pixels = decode(build_file(4, 4, 8, 0, {p}), header);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{100, 100, 50, 50,  //
                                            100, 100, 50, 50,  //
                                            25, 25, 10, 10,    //
                                            25, 25, 10, 10}));
}

TEST(ImageDecode, ColourPlanesGiveBlueGreenRedZero) {
    PlaneSpec y{{1.0, 1.0}, {2}, {200}, 8};
    PlaneSpec u{{1.0, 1.0}, {2}, {40}, 8};
    PlaneSpec v{{1.0, 1.0}, {2}, {20}, 8};
    ImageHeader header;
    const auto pixels = decode(build_file(2, 2, 24, 0, {y, u, v}), header);
    ASSERT_EQ(pixels.size(), 16u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ((std::vector<uint8_t>(pixels.begin() + 4 * i, pixels.begin() + 4 * i + 4)),
                  (std::vector<uint8_t>{141, 87, 111, 0}));
    // Zero colour differences decode to grey.
    const PlaneSpec none{{1.0, 1.0}, {}, {}, 8};
    const auto grey = decode(build_file(2, 2, 24, 0, {two_by_two_plane(), none, none}), header);
    EXPECT_EQ(grey, (std::vector<uint8_t>{117, 117, 117, 0, 93, 93, 93, 0, 103, 103, 103, 0, 87, 87, 87, 0}));
}

TEST(ImageDecode, AllocationKeepsOrRequiresTheBlock) {
    const auto file = build_file(2, 2, 8, 0, {two_by_two_plane()});
    ImageHeader header;
    // Allocating resizes to exactly width x height.
    std::vector<uint8_t> pixels(10, 1);
    ASSERT_TRUE(image_decode_bytes(file, pixels, header, true));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{117, 93, 103, 87}));
    // Not allocating writes into the caller's larger block and no further.
    pixels.assign(6, 1);
    ASSERT_TRUE(image_decode_bytes(file, pixels, header, false));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{117, 93, 103, 87, 1, 1}));
}

namespace {

struct Rejection {
    const char* what;
    std::vector<uint8_t> file;
    bool allocate = true;
    std::size_t block = 0;
};

std::vector<uint8_t> with_byte(std::vector<uint8_t> file, std::size_t at, uint8_t value) {
    file[at] = value;
    return file;
}

std::vector<uint8_t> cut(std::vector<uint8_t> file, std::size_t size) {
    file.resize(size);
    return file;
}

std::vector<Rejection> rejections() {
    const auto good = build_file(2, 2, 8, 0, {two_by_two_plane()});  // 36 + 16 + 1 + 4 bytes
    const PlaneSpec blank{{1.0, 1.0}, {}, {}, 8};
    const auto colour = build_file(2, 2, 24, 0, {two_by_two_plane(), blank, two_by_two_plane()});
    auto big = build_file(4096, 4097, 8, 0, {blank});
    return {
        {"an empty (missing) file", {}},
        {"a file shorter than its header", cut(good, 35)},
        {"a file ending inside its quantiser table", cut(good, 36 + 15)},
        {"a file ending inside its symbols", cut(good, 36 + 16)},
        {"a file ending inside its values", cut(good, good.size() - 1)},
        {"a colour file ending inside its third plane", cut(colour, colour.size() - 1)},
        {"a symbol count beyond the file", with_byte(good, 9, 5)},
        {"a value count beyond the file", with_byte(good, 21, 5)},
        {"a huge symbol count", with_byte(good, 12, 0xFF)},
        {"a huge value count", with_byte(good, 24, 0xFF)},
        {"16 bits per pixel", with_byte(good, 7, 16)},
        {"32 bits per pixel", with_byte(good, 7, 32)},
        {"17 levels (the table holds 18 entries)", with_byte(good, 8, 17)},
        {"255 levels", with_byte(good, 8, 255)},
        {"values of 0 bits", with_byte(good, 33, 0)},
        {"values of 9 bits", with_byte(good, 33, 9)},
        {"a colour plane with values of 0 bits", with_byte(colour, 34, 0)},
        {"more pixels than the decoder accepts", big},
        {"65535 x 65535 pixels", with_byte(with_byte(with_byte(with_byte(big, 3, 0xFF), 4, 0xFF), 5, 0xFF), 6, 0xFF)},
        {"a caller's block too small without allocation", good, false, 3},
    };
}

}  // namespace

TEST(ImageDecode, RejectedFilesLeaveTheOutputUntouched) {
    for (const Rejection& r : rejections()) {
        std::vector<uint8_t> pixels(r.allocate ? 7 : r.block, 0x5A);
        const std::vector<uint8_t> before = pixels;
        ImageHeader header;
        header.width = 99;
        header.bits = 24;
        EXPECT_FALSE(image_decode_bytes(r.file, pixels, header, r.allocate)) << r.what;
        EXPECT_EQ(pixels, before) << r.what;
        EXPECT_EQ(header.width, 0) << r.what;
        EXPECT_EQ(header.height, 0) << r.what;
        EXPECT_EQ(header.bits, 0) << r.what;
    }
}

TEST(ImageDecode, TheLargestAcceptedSizeAndExtraBytes) {
    // 4096 x 4096 with empty streams is accepted and all black; bytes after
    // the streams are ignored.
    const PlaneSpec blank{{1.0, 1.0}, {}, {}, 8};
    auto file = build_file(4096, 4096, 8, 0, {blank});
    file.push_back(0xEE);
    ImageHeader header;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(image_decode_bytes(file, pixels, header, true));
    EXPECT_EQ(pixels.size(), 4096u * 4096u);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), 4096 * 4096);
}

TEST(ImageDecode, ByNameFromALooseFile) {
    // Loose files are read inside the working directory only.
    const testsupport::ScopedWorkingDir in_temp(testing::TempDir());
    const std::string path = testing::TempDir() + "image_by_name.img";
    const auto file = build_file(2, 2, 8, 0, {two_by_two_plane()});
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    std::vector<uint8_t> pixels;
    ImageHeader header;
    EXPECT_TRUE(image_decode(pixels, header, path, true));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{117, 93, 103, 87}));
    std::remove(path.c_str());

    pixels.assign(3, 9);
    EXPECT_FALSE(image_decode(pixels, header, testing::TempDir() + "no_such_image.img", true));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{9, 9, 9}));
    EXPECT_EQ(header.bits, 0);
}

namespace {

// The decoder's answer built from its public stages, one whole plane at a
// time: streams into cleared coefficients, dequantisation, the inverse
// transform in place, then bytes, all with the baseline loops.
// image_decode_bytes makes the same values another way (rows dequantised as
// the synthesis reaches them, the finest level straight into bytes, two
// threads for large pictures, planes of zeros skipped, AVX2 loops where the
// processor has them), so the two must agree byte for byte.
std::vector<uint8_t> decode_by_stages(const std::vector<uint8_t>& file) {
    const ImageHeader h = image_header_parse(std::span<const uint8_t, image_header_size>(file.data(), image_header_size));
    const auto layout = image_layout(h, file.size());
    EXPECT_TRUE(layout);
    if (!layout) return {};
    const std::size_t n = std::size_t{h.width} * h.height;
    std::vector<std::vector<double>> planes;
    for (int p = 0; p < layout->planes; ++p) {
        const ImagePlaneLayout& at = layout->plane[static_cast<std::size_t>(p)];
        std::vector<double> table(h.levels + 2u);
        std::memcpy(table.data(), file.data() + at.table_offset, table.size() * 8);
        std::vector<int32_t> coefficients(n, 0);
        const std::span<const uint8_t> bytes(file);
        coefficients_from_stream(coefficients, bytes.subspan(at.symbol_offset, at.symbol_bytes), h.symbol_counts[p],
                                 bytes.subspan(at.value_offset, at.value_bytes), h.value_counts[p], h.value_bits[p]);
        std::vector<double> plane(n);
        dequantize_plane(coefficients, plane, h.width, h.height, h.levels, table);
        inverse_haar(plane, h.width, h.height, h.width, h.levels);
        planes.push_back(std::move(plane));
    }
    std::vector<uint8_t> out(image_pixel_bytes(h));
    if (planes.size() == 1)
        plane_to_bytes(planes[0], out);
    else
        planes_to_bgr(planes[0], planes[1], planes[2], out);
    return out;
}

// A plane of random streams: single zeros, zero runs and values of both
// signs in the given shares, enough symbols to cover cover_share of the
// plane (less than 1 ends the streams early). The low-pass band of luma is
// positive; colour differences are kept small (gain), so that many pixels
// land inside 0 to 255 rather than on a clamp.
PlaneSpec random_plane(std::mt19937& gen, int width, int height, int levels, bool luma, int bits,
                       double zero_share, double run_share, double cover_share) {
    PlaneSpec p;
    p.bits = bits;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double gain = luma ? 1.0 : 0.125;
    // Detail scales of 1/16 to 1/4, and a low-pass scale that undoes the
    // transform's gain.
    for (int i = 0; i <= levels; ++i) p.table.push_back(static_cast<double>(4 + gen() % 13) / gain);
    p.table.push_back(std::ldexp(1.0, -(levels + 1)) / gain);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const auto in_low_pass = [&](std::size_t c) {
        return static_cast<int>(c % static_cast<std::size_t>(width)) < (width >> (levels + 1)) &&
               static_cast<int>(c / static_cast<std::size_t>(width)) < (height >> (levels + 1));
    };
    const auto value = [&] { return static_cast<uint8_t>(gen() % (1u << bits)); };
    std::size_t covered = 0;
    while (covered < static_cast<std::size_t>(cover_share * static_cast<double>(pixels))) {
        const double u = unit(gen);
        if (luma && in_low_pass(covered)) {
            p.symbols.push_back(2);
            p.values.push_back(value());
            covered += 1;
        } else if (u < zero_share) {
            p.symbols.push_back(0);
            covered += 1;
        } else if (u < zero_share + run_share) {
            const uint8_t high = static_cast<uint8_t>(gen() % 4), low = value();
            p.symbols.insert(p.symbols.end(), {1, high});
            p.values.push_back(low);
            covered += (std::size_t{high} << bits) + low + 1;
        } else {
            p.symbols.push_back(static_cast<uint8_t>(2 + gen() % 2));
            p.values.push_back(value());
            covered += 1;
        }
    }
    return p;
}

struct StagesCase {
    const char* what;
    uint16_t width, height;
    uint8_t bits, levels;
    int value_bits;
    double zero_share, run_share, cover_share;
    // Colour differences without a stream, and the quantiser entry they get.
    bool empty_colour = false;
    double colour_entry = 1.0;
};

const StagesCase stages_cases[] = {
    {"colour on two threads, odd height", 300, 223, 24, 4, 8, 0.4, 0.05, 1.0},
    {"colour on two threads, odd width", 257, 256, 24, 6, 8, 0.6, 0.1, 1.0},
    {"grey on two threads, both sides odd", 263, 251, 8, 3, 8, 0.5, 0.05, 1.0},
    {"colour on one thread", 37, 29, 24, 2, 8, 0.4, 0.05, 1.0},
    {"narrow values and long runs", 300, 223, 24, 5, 3, 0.3, 0.3, 1.0},
    {"streams ending early", 300, 223, 24, 4, 8, 0.4, 0.05, 0.4},
    {"one column", 1, 61, 8, 2, 8, 0.5, 0.05, 1.0},
    {"one row", 61, 1, 24, 3, 8, 0.5, 0.05, 1.0},
    {"more levels than the size has", 3, 3, 24, 16, 8, 0.3, 0.0, 1.0},
    {"two by two", 2, 2, 8, 0, 8, 0.3, 0.0, 1.0},
    {"five by seven", 5, 7, 24, 1, 8, 0.5, 0.05, 1.0},
    {"empty colour differences", 300, 223, 24, 4, 8, 0.5, 0.05, 1.0, true},
    {"empty colour differences with a negative entry", 300, 223, 24, 4, 8, 0.5, 0.05, 1.0, true, -0.5},
    // 1 / 1e-310 is infinite: 0 times it is NaN, and the pixels are black
    // where a skipped plane would have left grey.
    {"empty colour differences with an infinite scale", 300, 223, 24, 4, 8, 0.5, 0.05, 1.0, true, 1e-310},
};

}  // namespace

TEST(ImageDecode, GivesTheBytesOfItsStages) {
    for (const bool wide : {true, false}) {
        image_decoder_allow_wide_vectors(wide);
        std::mt19937 gen(29);
        for (const StagesCase& c : stages_cases) {
            std::vector<PlaneSpec> planes;
            for (int p = 0; p < (c.bits == 24 ? 3 : 1); ++p) {
                if (p > 0 && c.empty_colour) {
                    planes.push_back({std::vector<double>(c.levels + 2u, 1.0), {}, {}, 8});
                    planes.back().table[1] = c.colour_entry;
                } else {
                    planes.push_back(random_plane(gen, c.width, c.height, c.levels, p == 0 || c.bits == 8,
                                                  c.value_bits, c.zero_share, c.run_share, c.cover_share));
                }
            }
            const auto file = build_file(c.width, c.height, c.bits, c.levels, planes);
            ImageHeader header;
            const std::vector<uint8_t> decoded = decode(file, header);
            const std::vector<uint8_t> expected = decode_by_stages(file);
            ASSERT_EQ(decoded.size(), expected.size()) << c.what;
            const auto [a, b] = std::mismatch(decoded.begin(), decoded.end(), expected.begin());
            EXPECT_TRUE(a == decoded.end())
                << c.what << (wide ? "" : " (baseline loops)") << ": first difference at byte "
                << (a - decoded.begin()) << ", " << int{*a} << " instead of " << int{*b};
        }
    }
    image_decoder_allow_wide_vectors(true);
}
