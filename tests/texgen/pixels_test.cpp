// The pixel helpers the generator's operations share: truncation and
// clamping, the cosine-weighted sampling, the two square roots and the
// colour space conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "texgen/texgen.h"
#include "texgen/texgen_local.h"

namespace {

// Checks the small numeric helpers against values worked out by hand, mostly at the edges: ends of
// the integer range, NaN and infinity, wrapped coordinates and hues outside one turn. Most tests
// need no canvas; the sampling test creates one and fills it with a pattern that tells the
// position of a pixel by its colour. The generator's canvas and random state are shared by the
// whole process, so the fixture sets the state to 0 before a test and releases the canvas after
// it.
class TexPixels : public ::testing::Test {
protected:
    void SetUp() override { texgen_set_random_state(0); }
    void TearDown() override { texgen_release(); }
};

TEST_F(TexPixels, TruncationAndClamping) {
    EXPECT_EQ(tex_trunc(4.7), 4);
    EXPECT_EQ(tex_trunc(-4.7), -4);
    EXPECT_EQ(tex_trunc(-0.9), 0);
    EXPECT_EQ(tex_trunc(2147483647.0), INT32_MAX);
    // One past the largest int32, and NaN below, have no int32 value; both must give INT32_MIN.
    EXPECT_EQ(tex_trunc(2147483648.0), INT32_MIN);
    EXPECT_EQ(tex_trunc(std::nan("")), INT32_MIN);
    // Only the lowest byte is kept: 300 - 256 = 44, and -1 has all bits set, so 255. Nothing is
    // limited here, unlike in tex_clamp.
    EXPECT_EQ(tex_low8(300), 44);
    EXPECT_EQ(tex_low8(-1), 255);
    // Fractions are cut and not rounded, so 254.99 gives 254 and 0.7 gives 0. NaN must land on 0.
    const std::pair<double, int> clamps[] = {{255.0, 255}, {255.5, 255}, {1e30, 255}, {254.99, 254},
                                             {0.0, 0},     {-3.0, 0},    {0.7, 0},    {128.9, 128},
                                             {std::nan(""), 0}, {-INFINITY, 0}, {INFINITY, 255}};
    for (auto [c, expect] : clamps) EXPECT_EQ(tex_clamp(c), expect) << c;
}

TEST_F(TexPixels, CosineBlendWeightsCornersByFraction) {
    // Corner order: k[1] is one step in x from k[0], k[2] one step in y, and k[3] both.
    const std::array<TexRgb, 4> k{TexRgb{200, 0, 10}, TexRgb{100, 50, 20}, TexRgb{0, 100, 30},
                                  TexRgb{50, 150, 40}};
    EXPECT_EQ(tex_cosine_blend(k, 0, 0), k[0]);
    EXPECT_EQ(tex_cosine_blend(k, 1, 0), k[1]);
    EXPECT_EQ(tex_cosine_blend(k, 0, 1), k[2]);
    EXPECT_EQ(tex_cosine_blend(k, 1, 1), k[3]);
    // Halfway, every weight is a quarter (up to float rounding), truncated.
    const TexRgb mid = tex_cosine_blend(k, 0.5f, 0.5f);
    // The exact mean is 87.5 for red and 75 for green. The tolerance of 1 covers the truncation
    // and a weight that falls slightly short, which could turn 75 into 74.
    EXPECT_NEAR(mid.r, (200 + 100 + 0 + 50) / 4.0, 1.0);
    EXPECT_NEAR(mid.g, (0 + 50 + 100 + 150) / 4.0, 1.0);
    // At a quarter the cosine weight is (1 - cos(pi/4)) / 2, not 1/4.
    const TexRgb q = tex_cosine_blend(k, 0.25f, 0);
    // wx is about 0.146, which gives a red of about 185.4. Linear weights would give 175, far
    // outside the tolerance.
    const double wx = (1 - std::cos(M_PI / 4)) / 2;
    EXPECT_NEAR(q.r, 200 * (1 - wx) + 100 * wx, 1.0);
}

TEST_F(TexPixels, SampleReadsPixelsAndWrapsThroughTheMasks) {
    // Both sides are powers of two, so the masks 7 and 3 wrap a coordinate with a single AND.
    texgen_create(8, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            tex_put(1, x, y, {static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 60), 7});
    EXPECT_EQ(tex_sample(1, 3, 2), (TexRgb{90, 120, 7}));
    EXPECT_EQ(tex_sample(1, 8, 4), (TexRgb{0, 0, 7}));     // wraps to (0, 0)
    EXPECT_EQ(tex_sample(1, -8, -3), (TexRgb{0, 60, 7}));  // -8 AND 7 = 0, -3 AND 3 = 1
    // Between columns 7 and 0 (wrapped): half of each.
    const TexRgb edge = tex_sample(1, 7.5f, 0);
    // Red is 210 in column 7 and 0 in column 0, so half of each is 105.
    EXPECT_NEAR(edge.r, 105, 1);
    // Truncation is towards zero: -0.5 blends columns 0 and 1, not -1 and 0.
    const TexRgb neg = tex_sample(1, -0.5f, 0);
    // Columns 0 and 1 hold 0 and 30, hence 15. Rounding down would blend columns 7 and 0 and give
    // 105 instead.
    EXPECT_NEAR(neg.r, 15, 1);
    // Far outside the int32 range: no fault, some pixel of the layer.
    (void)tex_sample(1, 1e20f, -1e20f);
    (void)tex_sample(1, std::numeric_limits<float>::quiet_NaN(), 0);
}

TEST_F(TexPixels, ApproxSqrtIsExactForPowersOfFourAndOtherwiseSlightlyLarge) {
    for (float x : {1.0f, 4.0f, 16.0f, 64.0f, 1048576.0f, 0.25f, 0.0625f})
        EXPECT_EQ(approx_sqrt(x), std::sqrt(x)) << x;
    // Steps of 1.37 percent put about 1500 samples across nine decades, so they fall on many
    // places between the powers of four. The lower bound leaves room for float rounding only; the
    // upper one sits just above the worst ratio, 1.5 / 1.4142 = 1.0607.
    for (float x = 0.001f; x < 1e6f; x *= 1.0137f) {
        const double r = approx_sqrt(x), t = std::sqrt(static_cast<double>(x));
        ASSERT_GE(r, t * (1 - 1e-7)) << x;
        ASSERT_LE(r, t * 1.0625) << x;
    }
    EXPECT_EQ(approx_sqrt(2.0f), 1.5f);  // the largest error: halfway between 1 and 4
}

TEST_F(TexPixels, IsqrtOfSquaresAndTheFlatEdgeValue) {
    EXPECT_EQ(isqrt(0), 0u);
    for (uint32_t k = 1; k < 3000; ++k) ASSERT_EQ(isqrt(k * k), k) << k;
    // The largest square that fits in 32 bits.
    EXPECT_EQ(isqrt(65535u * 65535u), 65535u);
    // 128^2 + 128^2: a flat area through the edge filter gives 181.
    EXPECT_EQ(isqrt(32768), 181u);
    // Stops as soon as a step moves by at most 1, so it may stay one above.
    EXPECT_EQ(isqrt(3), 2u);
    EXPECT_EQ(isqrt(8), 3u);
    // The true root lies just below 65536, so both the rounded down value and one above it are
    // accepted.
    const uint32_t top = isqrt(0xFFFFFFFFu);
    EXPECT_GE(top, 65535u);
    EXPECT_LE(top, 65536u);
}

TEST_F(TexPixels, HsvOfPrimariesAndGrey) {
    struct Case {
        float r, g, b, h, s, v;
    };
    // Hue is in degrees, saturation runs from 0 to 1 and value keeps the 0 to 255 scale. Greys
    // have no hue and report -1. For (200, 100, 100) the saturation is (200 - 100) / 200 = 0.5.
    const Case cases[] = {{255, 0, 0, 0, 1, 255},     {0, 255, 0, 120, 1, 255}, {0, 0, 255, 240, 1, 255},
                          {255, 255, 0, 60, 1, 255},  {255, 0, 255, 300, 1, 255}, {128, 128, 128, -1, 0, 128},
                          {0, 0, 0, -1, 0, 0},        {200, 100, 100, 0, 0.5f, 200}};
    for (const Case& c : cases) {
        const TexHsv hsv = rgb_to_hsv(c.r, c.g, c.b);
        EXPECT_FLOAT_EQ(hsv.h, c.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_FLOAT_EQ(hsv.s, c.s);
        EXPECT_FLOAT_EQ(hsv.v, c.v);
    }
}

TEST_F(TexPixels, HsvSectorsAndRoundTrip) {
    struct Case {
        float h, r, g, b;
    };
    // The last three rows are one hue: -330 + 360 and 750 - 720 are both 30, halfway from red to
    // yellow, so green is half of 255.
    const Case sectors[] = {{0, 255, 0, 0},    {60, 255, 255, 0}, {120, 0, 255, 0}, {180, 0, 255, 255},
                            {240, 0, 0, 255},  {300, 255, 0, 255}, {30, 255, 127.5f, 0}, {-330, 255, 127.5f, 0},
                            {750, 255, 127.5f, 0}};
    for (const Case& c : sectors) {
        const TexRgbF rgb = hsv_to_rgb(c.h, 1, 255);
        EXPECT_NEAR(rgb.r, c.r, 1e-3) << c.h;
        EXPECT_NEAR(rgb.g, c.g, 1e-3) << c.h;
        EXPECT_NEAR(rgb.b, c.b, 1e-3) << c.h;
    }
    // With saturation 0 the hue plays no part and the value comes out unchanged.
    const TexRgbF grey = hsv_to_rgb(77, 0, 99);
    EXPECT_EQ(grey.r, 99.0f);
    EXPECT_EQ(grey.b, 99.0f);
    // 18 levels per channel from 0 to 255, 5832 colours in all. Greys are among them, so the hue
    // of -1 must also survive the way back.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const TexHsv hsv = rgb_to_hsv(r, g, b);
                const TexRgbF back = hsv_to_rgb(hsv.h, hsv.s, hsv.v);
                ASSERT_NEAR(back.r, r, 1e-2);
                ASSERT_NEAR(back.g, g, 1e-2);
                ASSERT_NEAR(back.b, b, 1e-2);
            }
}

TEST_F(TexPixels, HugeHuesEndAndNonNumbersClampToBlack) {
    // At 1e30 neighbouring floats lie much further apart than 360, so taking off one turn at a
    // time would leave the hue unchanged and never finish. The call has to return, and with finite
    // channels.
    const TexRgbF a = hsv_to_rgb(1e30f, 1, 255);
    EXPECT_TRUE(std::isfinite(a.r) && std::isfinite(a.g) && std::isfinite(a.b));
    const TexRgbF b = hsv_to_rgb(-3e38f, 0.5f, 100);
    EXPECT_TRUE(std::isfinite(b.r));
    const TexRgbF n = hsv_to_rgb(std::numeric_limits<float>::quiet_NaN(), 1, 255);
    EXPECT_EQ(tex_clamp(n.r), 0);
    const TexRgbF inf = hsv_to_rgb(std::numeric_limits<float>::infinity(), 1, 255);
    EXPECT_EQ(tex_clamp(inf.g), 0);
}

}  // namespace
