// The operations that create a picture: each checked against what its
// definition fixes (the random sequence, cell layout, radial profile, set
// membership, automaton rule), never against stored output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "texgen_test_util.h"

using textest::advance;
using textest::copy_layer;
using textest::Lcg;
using textest::row;

namespace {

// Runs the drawing operations on small canvases and compares the pixels they leave with values
// worked out in the test itself. A test calls texgen_create, then a texop function or
// texgen_run_op, and reads the result back through tex_get, tex_layer or copy_layer. Canvas,
// layers and random state are global, so the fixture sets the state to 0 before a test and
// releases the canvas after it. Operations that use random numbers are checked by replaying the
// same seed in an Lcg, and often by comparing the final state too, which catches a value drawn too
// many or too few.
class Generators : public ::testing::Test {
protected:
    // A seed argument of 0 continues from the current state, so without this reset a test that
    // passes 0 first would depend on the test run before it.
    void SetUp() override { texgen_set_random_state(0); }
    void TearDown() override { texgen_release(); }
};

// Needs a canvas, since the loop limits come from it. A failing ASSERT leaves just this helper, at
// the first bad pixel; the calling test goes on with its next statement.
void expect_grey(int layer) {
    for (int y = 0; y < texgen_canvas().height; ++y)
        for (int x = 0; x < texgen_canvas().width; ++x) {
            const TexRgb c = tex_get(layer, x, y);
            ASSERT_TRUE(c.r == c.g && c.g == c.b) << x << "," << y;
        }
}

// Compares whole pixels, so a difference in one channel is enough to fail. As in expect_grey, a
// failure ends the helper and not the test.
void expect_flat(int layer, TexRgb colour) {
    for (int y = 0; y < texgen_canvas().height; ++y)
        for (int x = 0; x < texgen_canvas().width; ++x) ASSERT_EQ(tex_get(layer, x, y), colour) << x << "," << y;
}

// --- noise -------------------------------------------------------------------

TEST_F(Generators, NoiseStepOneIsTheRandomSequenceInRowOrder) {
    texgen_create(8, 4);
    // With step 1 each pixel is its own grid point, so no blending hides the raw values. The range
    // 256 becomes the mask 255.
    texop::noise(2, 1, 777, 256, false);
    Lcg l{777};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t v = static_cast<uint8_t>(l.next() & 255);
            ASSERT_EQ(tex_get(2, x, y), (TexRgb{v, v, v})) << x << "," << y;
        }
    // With colour, three values per pixel in the order red, green, blue.
    texop::noise(2, 1, 31, 64, true);
    Lcg c{31};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Each variable is initialised completely before the next, so the three draws happen
            // in the order red, green, blue. As arguments of one function call their order would
            // not be fixed.
            const uint8_t r = static_cast<uint8_t>(c.next() & 63), g = static_cast<uint8_t>(c.next() & 63),
                          b = static_cast<uint8_t>(c.next() & 63);
            ASSERT_EQ(tex_get(2, x, y), (TexRgb{r, g, b}));
        }
}

TEST_F(Generators, NoiseWithSeedZeroContinuesTheSequence) {
    texgen_create(4, 4);
    texop::noise(0, 1, 555, 256, false);
    texop::noise(1, 1, 0, 256, false);
    // The first picture takes 4 * 4 = 16 values from seed 555, so the second has to begin with the
    // seventeenth.
    Lcg l{advance(555, 16)};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(tex_get(1, x, y).r, l.next() & 255);
}

TEST_F(Generators, NoiseOfRangeOneIsBlackButConsumesOneValuePerGridPoint) {
    texgen_create(16, 8);
    // A pixel that is not black beforehand, so that the flat check shows the operation really
    // writes black and does not merely leave the layer alone.
    tex_put(3, 5, 5, {9, 9, 9});
    texop::noise(3, 4, 1000, 1, false);
    expect_flat(3, {0, 0, 0});
    // Range 1 gives the mask 0, so every value turns black but is still drawn. A 16 by 8 canvas
    // with step 4 has 4 * 2 = 8 grid points, and colour takes three values for each, 24 in all.
    EXPECT_EQ(texgen_random_state(), advance(1000, 4 * 2));
    texop::noise(3, 4, 1000, 1, true);
    EXPECT_EQ(texgen_random_state(), advance(1000, 4 * 2 * 3));
}

// The literal definition of the cell fill, every offset of every cell in
// order, for comparing the generator's faster loops against.
std::vector<uint8_t> noise_by_definition(int32_t w, int32_t h, int32_t s, uint32_t seed, int32_t range) {
    // Pixels that no later step writes keep this starting value. On a 12 wide canvas the mask 11
    // clears bit 2, so the cell fill never reaches columns 4 to 7.
    std::vector<TexRgb> px(static_cast<std::size_t>(w * h));
    auto at = [&](int64_t x, int64_t y) -> TexRgb& { return px[static_cast<std::size_t>(y * w + x)]; };
    Lcg l{seed};
    // All grid values are drawn before any blending, row by row, so the random order does not
    // depend on how the cells are filled.
    for (int64_t y = 0; y < h; y += s)
        for (int64_t x = 0; x < w; x += s) {
            const uint8_t v = static_cast<uint8_t>(l.next() & static_cast<uint32_t>(range - 1));
            at(x, y) = {v, v, v};
        }
    // For a power of two the mask wraps like a remainder: 17 & 15 is 1. For other sizes it still
    // gives an index inside the canvas, but not the remainder: 12 & 11 is 8.
    const int32_t wm = w - 1, hm = h - 1;
    // The result is compared byte for byte, so the form of the float arithmetic matters: i * inv
    // can differ from i / s in the last bit when s is not a power of two.
    const float inv = 1.0f / static_cast<float>(s);
    // The order of the cells is part of the definition. Cells write into the same pixels that
    // later cells read as corners, so another order can give another picture when the step does
    // not divide the side.
    for (int64_t y0 = 0; y0 < h; y0 += s)
        for (int64_t x0 = 0; x0 < w; x0 += s) {
            // The corners are copied before the cell is written, because a wrapping cell can
            // overwrite them. They need not be grid points: with width 8 and step 13 the right
            // corner is column 13 & 7 = 5, which holds no random value.
            const std::array<TexRgb, 4> k{at(x0, y0), at((x0 + s) & wm, y0), at(x0, (y0 + s) & hm),
                                          at((x0 + s) & wm, (y0 + s) & hm)};
            for (int64_t j = 0; j < s; ++j)
                for (int64_t i = 0; i < s; ++i)
                    at((x0 + i) & wm, (y0 + j) & hm) =
                        tex_cosine_blend(k, static_cast<float>(i) * inv, static_cast<float>(j) * inv);
        }
    std::vector<uint8_t> out;
    for (const TexRgb& c : px) out.insert(out.end(), {c.r, c.g, c.b});
    return out;
}

TEST_F(Generators, NoiseCellsFollowTheDefinitionForEveryStep) {
    struct Case {
        int32_t w, h, s;
    };
    // Steps dividing the side, not dividing it, larger than it, and sides
    // that are not powers of two (the masks then do not wrap cleanly).
    const Case cases[] = {{16, 16, 4}, {16, 8, 8}, {16, 16, 6}, {8, 8, 3},  {8, 8, 24},
                          {8, 4, 13},  {12, 12, 5}, {12, 10, 20}, {6, 5, 40}, {32, 16, 32}};
    for (const Case& c : cases) {
        // A fresh canvas for each case, since pixels the masks never reach would otherwise show
        // what the case before left there.
        texgen_create(c.w, c.h);
        texop::noise(0, c.s, 4711, 256, false);
        EXPECT_EQ(copy_layer(0), noise_by_definition(c.w, c.h, c.s, 4711, 256))
            << c.w << "x" << c.h << " step " << c.s;
    }
}

TEST_F(Generators, NoiseGridPointsKeepTheirValuesAndCellsStayBetweenCorners) {
    texgen_create(32, 32);
    texop::noise(0, 8, 99, 256, false);
    Lcg l{99};
    std::vector<uint8_t> grid;
    for (int y = 0; y < 32; y += 8)
        for (int x = 0; x < 32; x += 8) {
            const uint8_t v = static_cast<uint8_t>(l.next() & 255);
            grid.push_back(v);
            EXPECT_EQ(tex_get(0, x, y).r, v);
        }
    // The grid is 4 by 4 and wraps, so the cells in the last column and row blend towards index 4
    // & 3 = 0.
    auto g = [&](int gx, int gy) { return grid[static_cast<std::size_t>((gy & 3) * 4 + (gx & 3))]; };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int gx = x / 8, gy = y / 8;
            const int lo = std::min({g(gx, gy), g(gx + 1, gy), g(gx, gy + 1), g(gx + 1, gy + 1)});
            const int hi = std::max({g(gx, gy), g(gx + 1, gy), g(gx, gy + 1), g(gx + 1, gy + 1)});
            const int v = tex_get(0, x, y).r;
            // The lower limit allows one step for rounding down in the blend; the largest corner
            // may never be exceeded.
            ASSERT_GE(v, lo - 1) << x << "," << y;
            ASSERT_LE(v, hi) << x << "," << y;
        }
}

TEST_F(Generators, NoiseStepBelowOneCountsAsOneAndHugeStepsFinish) {
    texgen_create(8, 8);
    texop::noise(0, 1, 5, 256, false);
    const std::vector<uint8_t> step1 = copy_layer(0);
    texop::noise(0, 0, 5, 256, false);
    EXPECT_EQ(copy_layer(0), step1);
    texop::noise(0, -20, 5, 256, false);
    EXPECT_EQ(copy_layer(0), step1);
    // One grid point, every corner the same pixel: the picture is that value.
    texop::noise(0, 1 << 30, 6, 256, false);
    const uint8_t v = static_cast<uint8_t>(Lcg{6}.next() & 255);
    for (uint8_t b : tex_layer(0)) ASSERT_TRUE(b == v || b + 1 == v);
}

// --- fractal noise -------------------------------------------------------------

TEST_F(Generators, FractalNoiseWithOneOctaveIsBlack) {
    texgen_create(16, 16);
    tex_put(1, 0, 0, {50, 50, 50});
    // The first octave is drawn with range 1: it adds nothing to the picture but uses one value
    // per grid point, 2 * 2 = 4 for step 8 on 16 by 16.
    texop::fractal_noise(1, 8, 3, 256, 128, 1, false);
    expect_flat(1, {0, 0, 0});
    EXPECT_EQ(texgen_random_state(), advance(3, 4));
}

TEST_F(Generators, FractalNoiseSumsOctavesOfHalvedStepAndScaledRange) {
    struct Case {
        int32_t step, range, persistence, octaves;
        bool colour;
    };
    // The second case keeps its range at 256 down to step 1. In the third the range grows: 200 *
    // 300 >> 8 = 234, then 274, then 321, with steps 4, 2 and 1.
    const Case cases[] = {{8, 256, 128, 3, false}, {16, 256, 256, 5, true}, {8, 200, 300, 4, false}};
    for (const Case& c : cases) {
        texgen_create(32, 16);
        // The same picture from plain noise operations.
        texop::noise(2, c.step, 321, 1, c.colour);
        const std::vector<uint8_t> first = copy_layer(2);
        std::vector<int> sum(first.begin(), first.end());
        uint32_t r = static_cast<uint32_t>(c.range);
        int32_t s = c.step;
        for (int k = 1; k < c.octaves; ++k) {
            r = r * static_cast<uint32_t>(c.persistence) >> 8;
            s >>= 1;
            // The test comes before the draw, so an octave whose step or range has reached 0 uses
            // no random values.
            if (r == 0 || s <= 0) break;
            texop::noise(3, s, 0, static_cast<int32_t>(r), c.colour);
            const std::vector<uint8_t> octave = copy_layer(3);
            // Limiting after each octave equals limiting the final sum, since nothing negative is
            // ever added.
            for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = std::min(255, sum[i] + octave[i]);
        }
        const uint32_t state_after = texgen_random_state();
        texgen_create(32, 16);
        texop::fractal_noise(2, c.step, 321, c.range, c.persistence, c.octaves, c.colour);
        const std::vector<uint8_t> got = copy_layer(2);
        ASSERT_EQ(got.size(), sum.size());
        for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], sum[i]) << i;
        EXPECT_EQ(texgen_random_state(), state_after);
    }
}

TEST_F(Generators, FractalNoiseStopsWhenTheStepOrRangeRunsOut) {
    texgen_create(8, 8);
    // The octave count alone would allow about two thousand million rounds; the step reaching 0
    // has to end the loop.
    texop::fractal_noise(0, 4, 11, 256, 128, INT32_MAX, false);  // steps 4, 2, 1, then stop
    // Three octaves drawn: 4 grid points, then 16, then 64.
    EXPECT_EQ(texgen_random_state(), advance(11, 4 + 16 + 64));
    texop::fractal_noise(0, 4, 11, 256, 0, 5, false);  // range 0 at once
    EXPECT_EQ(texgen_random_state(), advance(11, 4));
}

// --- plasma ------------------------------------------------------------------

TEST_F(Generators, PlasmaWithoutFrequenciesIsFlatAndAmplitudeWraps) {
    // With both frequencies 0 the sines vanish and amplitude * 127 / 256 remains, cut to a whole
    // number and then to eight bits. So 128 gives 63.5, stored as 63, and 1024 gives 508, stored
    // as 508 - 256 = 252.
    const std::pair<float, uint8_t> cases[] = {{256, 127}, {512, 254}, {1024, 252}, {0, 0}, {128, 63}};
    for (auto [a, v] : cases) {
        texgen_create(8, 8);
        texop::plasma(0, 0, 0, a);
        expect_flat(0, {v, v, v});
    }
}

TEST_F(Generators, PlasmaRowsAndColumnsSeparate) {
    texgen_create(64, 32);
    texop::plasma(0, 0.3f, 0, 256);  // no y term: every row the same
    for (int y = 1; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(tex_get(0, x, y), tex_get(0, x, 0));
    texop::plasma(0, 0, 0.2f, 256);  // no x term: every column the same
    for (int y = 0; y < 32; ++y)
        for (int x = 1; x < 64; ++x) ASSERT_EQ(tex_get(0, x, y), tex_get(0, 0, y));
    texop::plasma(0, 0.11f, 0.07f, 256);
    expect_grey(0);
    // At amplitude 256 each sine term adds between -63.5 and 63.5 to 127, so the sum stays within
    // 0 and 254 and does not wrap.
    for (uint8_t b : tex_layer(0)) ASSERT_LE(b, 254);
    // The peak: sin = 1 in both terms gives (127 + 63.5 + 63.5), truncated.
    texgen_create(8, 8);
    texop::plasma(0, 1.5707963f, 1.5707963f, 256);
    EXPECT_EQ(tex_get(0, 1, 1).r, 253);  // sin(1.5707963) is a hair below 1
}

// --- spot --------------------------------------------------------------------

TEST_F(Generators, SpotWithoutFalloffIsWhite) {
    texgen_create(16, 8);
    texop::spot(0, 0);
    expect_flat(0, {255, 255, 255});
}

TEST_F(Generators, SpotFallsOffLinearlyFromTheCentre) {
    texgen_create(64, 64);
    texop::spot(1, 1);
    expect_grey(1);
    EXPECT_EQ(tex_get(1, 32, 32).r, 255);
    // The middle of each edge is at distance 1: 255 - 180.
    EXPECT_EQ(tex_get(1, 0, 32).r, 75);
    EXPECT_EQ(tex_get(1, 32, 0).r, 75);
    // Stops at 31 because 32 + 32 would lie outside the canvas, while 32 - 32 is still column 0.
    for (int d = 0; d < 32; ++d) {
        const int v = tex_get(1, 32 + d, 32).r;
        EXPECT_EQ(v, tex_get(1, 32 - d, 32).r) << d;
        EXPECT_EQ(v, tex_get(1, 32, 32 + d).r) << d;
        EXPECT_EQ(v, tex_get(1, 32, 32 - d).r) << d;
        if (d > 0) {
            EXPECT_LE(v, tex_get(1, 32 + d - 1, 32).r) << d;
        }
    }
    // Everywhere: 255 - 180 r, with r up to about 6 % too large, limited at 0.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The exact distance in half widths. At r = 0.5 the limits are 255 - 90 + 1 = 166
            // above and 255 - 95.625 - 1, about 158.4, below.
            const double r = std::hypot((x - 32) / 32.0, (y - 32) / 32.0);
            const int v = tex_get(1, x, y).r;
            ASSERT_LE(v, std::max(0.0, 255 - 180 * r) + 1) << x << "," << y;
            ASSERT_GE(v, std::max(0.0, 255 - 180 * r * 1.0625) - 1) << x << "," << y;
        }
}

TEST_F(Generators, SpotOnANarrowCanvasStaysDefined) {
    texgen_create(1, 4);  // half width 0
    texop::spot(0, 1);
    expect_grey(0);
}

// --- fill --------------------------------------------------------------------

TEST_F(Generators, FillStoresTheLowEightBits) {
    struct Case {
        float r, g, b;
        TexRgb expect;
    };
    // Fractions are dropped towards zero before the low byte is taken: 300.7 becomes 300 and then
    // 300 - 256 = 44, and -0.9 becomes 0. The last case fixes that NaN and 1e20, which no int can
    // hold, end up as 0.
    const Case cases[] = {{10, 20, 30, {10, 20, 30}},
                          {266, -1, 511, {10, 255, 255}},
                          {300.7f, 0.9f, -0.9f, {44, 0, 0}},
                          {std::nanf(""), 1e20f, 255, {0, 0, 255}}};
    for (const Case& c : cases) {
        texgen_create(4, 2);
        // Goes through texgen_run_op and not texop::fill, so the conversion from float parameters
        // is tested as well. The layer comes first in the row, then the colour.
        const auto p = row({3, c.r, c.g, c.b});
        texgen_run_op(4, p.data());
        expect_flat(3, c.expect);
    }
}

// --- checker -----------------------------------------------------------------

TEST_F(Generators, CheckerCellsAlternateFromColourTwoAtTheOrigin) {
    const TexRgb one{255, 255, 255}, two{10, 20, 30};
    // Each of these widths fits an even number of times into 256, so a row ends on the other
    // colour than it began with. The next test covers an odd number of cell starts.
    const int32_t sizes[][2] = {{32, 32}, {32, 16}, {8, 64}};
    for (const auto& cell : sizes) {
        texgen_create(256, 128);
        texop::checker(0, cell[0], cell[1], one.r, one.g, one.b, two.r, two.g, two.b);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 256; ++x) {
                const bool even = ((x / cell[0]) + (y / cell[1])) % 2 == 0;
                ASSERT_EQ(tex_get(0, x, y), even ? two : one) << x << "," << y;
            }
    }
}

TEST_F(Generators, CheckerRowsStayInStepWhenTheWidthIsNotAMultiple) {
    // 64 wide, cells 24: three cell starts a row; the row-end exchange keeps
    // every row of a cell row the same.
    const TexRgb one{1, 1, 1}, two{2, 2, 2};
    texgen_create(64, 8);
    texop::checker(0, 24, 8, 1, 1, 1, 2, 2, 2);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(tex_get(0, x, y), (x >= 24 && x < 48) ? one : two) << x;
}

TEST_F(Generators, CheckerCellOfZeroCountsAsOne) {
    texgen_create(4, 4);
    texop::checker(0, 0, 0, 1, 1, 1, 2, 2, 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(tex_get(0, x, y).r, (x + y) % 2 == 0 ? 2 : 1);
}

// --- blobs -------------------------------------------------------------------

TEST_F(Generators, BlobsOfCountZeroAreBlack) {
    texgen_create(16, 16);
    // Fills the layer first, so that black afterwards proves that blobs clears it even when there
    // is nothing to draw.
    texop::fill(0, 9, 9, 9);
    texop::blobs(0, 5, 0, false);
    expect_flat(0, {0, 0, 0});
    EXPECT_EQ(texgen_random_state(), 5u);
}

TEST_F(Generators, OneBlobPeaksAtItsRandomPlaceWithItsIntensity) {
    const int w = 64, h = 32;
    texgen_create(w, h);
    texop::blobs(2, 1234, 1, true);
    Lcg l{1234};
    // The draws must follow the generator's order: x, y, then red, green and blue. With width 64,
    // multiplying and shifting amounts to (value >> 2) & 63, and with height 32 to (value >> 3) &
    // 31; the masks rely on both being powers of two.
    const int bx = static_cast<int>((static_cast<uint64_t>(l.next()) * w) >> 8) & (w - 1);
    const int by = static_cast<int>((static_cast<uint64_t>(l.next()) * h) >> 8) & (h - 1);
    double intensity[3];
    // Ranges from 0.1 * 150 = 15 to 1.1 * 150 = 165, so a single blob never reaches the limit of
    // 255.
    for (double& i : intensity) i = ((l.next() & 255) / 255.0 + 0.1) * 150.0;
    EXPECT_EQ(texgen_random_state(), l.state);
    const TexRgb centre = tex_get(2, bx, by);
    EXPECT_NEAR(centre.r, std::floor(intensity[0]), 1);
    EXPECT_NEAR(centre.g, std::floor(intensity[1]), 1);
    EXPECT_NEAR(centre.b, std::floor(intensity[2]), 1);
    // The brightest pixel, and the profile falls with the (unwrapped) distance.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TexRgb c = tex_get(2, x, y);
            ASSERT_LE(c.r, centre.r);
            // Squared distance divided by a third of the canvas area, here about 682.7, so d = 1
            // lies about 26 pixels from the centre.
            const double d = ((bx - x) * (bx - x) + (by - y) * (by - y)) / (w * h * 0.333333);
            // The cubic is 1 at d = 0 and touches 0 at d = 1. Between 1 and 2.25 it is slightly
            // positive again, at most about 0.13, and beyond that negative, which is why the
            // expected value is clamped.
            const double f = -0.444444 * d * d * d + 1.888888 * d * d - 2.444444 * d + 1;
            ASSERT_NEAR(c.r, std::clamp(std::floor(f * intensity[0]), 0.0, 255.0), 1) << x << "," << y;
        }
}

TEST_F(Generators, BlobsWithoutColourAreGreyAndDrawThreeValuesEach) {
    texgen_create(32, 32);
    texop::blobs(0, 42, 7, false);
    expect_grey(0);
    // Each blob takes two values for its place, then one for a grey intensity or three for a
    // coloured one.
    EXPECT_EQ(texgen_random_state(), advance(42, 7 * 3));
    texop::blobs(0, 42, 7, true);
    EXPECT_EQ(texgen_random_state(), advance(42, 7 * 5));
    texop::blobs(0, 42, -3, true);  // a negative count draws none
    EXPECT_EQ(texgen_random_state(), 42u);
}

// --- Mandelbrot --------------------------------------------------------------

TEST_F(Generators, MandelbrotKnowsItsMembers) {
    texgen_create(256, 256);
    texop::mandelbrot(0, -2, -2, 2, 2);  // 1/64 per pixel, exact in float
    struct Case {
        int x, y, n;  // c = (x / 64 - 2, y / 64 - 2); row 0 is the bottom
    };
    // The counts fit a limit on |z| wider than 2. For c = 0.5 the values 0.5, 0.75, 1.06, 1.63 and
    // 3.15 are all counted and the next, about 10.4, is not, which gives 5. Members of the set run
    // to the full 255.
    const Case cases[] = {
        {128, 128, 255},  // c = 0
        {64, 128, 255},   // c = -1, a 2-cycle
        {0, 128, 255},    // c = -2, the tip: z stays at 2
        {128, 192, 255},  // c = i, pre-periodic
        {144, 128, 255},  // c = 0.25, the cusp
        {192, 128, 2},    // c = 1: 1, 2, 5
        {160, 128, 5},    // c = 0.5
        {128, 0, 1},      // c = -2i: -4 - 2i escapes at the second test
        {255, 255, 1},    // c = (1.98, 1.98): c^2 + c escapes
    };
    for (const Case& c : cases) {
        // Red holds the count, green and blue its complement, so members are pure red.
        const uint8_t m = static_cast<uint8_t>(255 - c.n);
        EXPECT_EQ(tex_get(0, c.x, c.y), (TexRgb{static_cast<uint8_t>(c.n), m, m})) << c.x << "," << c.y;
    }
}

TEST_F(Generators, MandelbrotOverTheUsualWindow) {
    texgen_create(256, 256);
    texop::mandelbrot(4, -2, -1.5f, 1, 1.5f);
    // Column 128 is -2 + 128 * 3 / 256 = -0.5, inside the set; the corners tested below lie well
    // outside and escape within a few steps.
    EXPECT_EQ(tex_get(4, 128, 128), (TexRgb{255, 0, 0}));  // c = (-0.5, 0)
    for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 255}, {255, 255}}) {
        const TexRgb c = tex_get(4, x, y);
        EXPECT_LE(c.r, 3) << x << "," << y;
        EXPECT_EQ(c.g, 255 - c.r);
        EXPECT_EQ(c.b, 255 - c.r);
    }
}

// --- automaton ---------------------------------------------------------------

TEST_F(Generators, AutomatonFirstRowIsOnePixelInSixtyFour) {
    texgen_create(256, 4);
    texop::automaton(1, 8765, 0);
    Lcg l{8765};
    int lit = 0;
    for (int x = 0; x < 256; ++x) {
        const bool on = l.next() < 1024;
        lit += on;
        ASSERT_EQ(tex_get(1, x, 0), (on ? TexRgb{255, 255, 255} : TexRgb{0, 0, 0})) << x;
    }
    // Rule 0 keeps only the first row.
    for (int y = 1; y < 4; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(tex_get(1, x, y), (TexRgb{0, 0, 0}));
    // Just the first row draws random values, one per pixel; the rows below are computed from the
    // row above.
    EXPECT_EQ(texgen_random_state(), l.state);
}

TEST_F(Generators, AutomatonRowsFollowTheRuleBits) {
    // Rules 30 and 110 treat left and right differently, so they would reveal swapped neighbours;
    // the others in the list are symmetric.
    for (int32_t rule : {254, 90, 30, 110, 150, 1, 255}) {
        texgen_create(64, 48);
        texop::automaton(0, 31337, rule);
        for (int y = 1; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // The left neighbour has weight 1, the pixel above 2 and the right neighbour 4,
                // with the row wrapping at its ends. Under rule 110 (binary 01101110) a lit left
                // neighbour alone gives n = 1 and a lit pixel, a lit right neighbour alone n = 4
                // and a dark one.
                const int n = (tex_get(0, (x + 63) % 64, y - 1).r ? 1 : 0) +
                              (tex_get(0, x, y - 1).r ? 2 : 0) + (tex_get(0, (x + 1) % 64, y - 1).r ? 4 : 0);
                const bool on = (rule >> n) & 1;
                ASSERT_EQ(tex_get(0, x, y), (on ? TexRgb{255, 255, 255} : TexRgb{0, 0, 0}))
                    << "rule " << rule << " at " << x << "," << y;
            }
    }
}

TEST_F(Generators, AutomatonFromStateZeroLightsTheWholeFirstRow) {
    texgen_create(16, 2);
    // Seed 0 leaves the draws to start from the state 0 that SetUp put there, and the values that
    // follow all stay below the threshold of 1024.
    texop::automaton(0, 0, 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(tex_get(0, x, 0).r, 255);
}

// --- every operation on awkward canvases ----------------------------------------

TEST_F(Generators, EveryOperationStaysInsideAwkwardCanvases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first number is the layer, kept valid and different in each row; the rest push the
    // parameters to huge, negative, NaN, infinite, zero and small ordinary values.
    const std::array<float, 10> rows[] = {
        row({0, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f}),
        row({5, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f, -1e9f}),
        row({4, nan, nan, nan, nan, nan, nan, nan, nan, nan}),
        row({3, inf, -inf, inf, -inf, inf, -inf, inf, -inf, inf}),
        row({2, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
        row({1, 3, 2, 5, 1, 4, 1, 3, 2, 1}),
    };
    const int32_t sizes[][2] = {{1, 1}, {1, 7}, {3, 5}, {2, 2}, {5, 1}};
    for (const auto& s : sizes) {
        texgen_create(s[0], s[1]);
        // Takes the operations from the table, so a newly added one is covered here without
        // changing the test.
        for (const TexOp& op : tex_ops()) {
            if (op.opcode == 6) continue;  // blobs: its count is exercised below
            for (const auto& p : rows) texgen_run_op(op.opcode, p.data());
            texgen_run_op(op.opcode, op.example);
        }
        texop::blobs(0, 1, 100, true);
        // No picture is predicted here: the calls have to return, and each layer must still have
        // width * height * 3 bytes, for example 45 on the 3 by 5 canvas.
        for (int l = 0; l < tex_layer_count; ++l)
            EXPECT_EQ(tex_layer(l).size(), static_cast<std::size_t>(s[0] * s[1] * 3));
    }
}

}  // namespace
