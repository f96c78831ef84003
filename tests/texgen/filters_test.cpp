// The filters and distortions, checked against what their definitions fix:
// flat layers, impulses and step edges with known answers, rank-filter
// order, the naive weighted sum of the horizontal blur, mirror symmetry,
// exact integer moves, and the ways each operation reads a source that is
// also its destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "texgen_test_util.h"

using textest::advance;
using textest::copy_layer;
using textest::Lcg;

namespace {

// Every test starts from random state 0 and ends without a canvas, so no test inherits layers or a
// random sequence from the one before. Inside a test, texgen_create is called again for each new
// size or case; the release comes once, at the end, also after a failed ASSERT.
class Filters : public ::testing::Test {
protected:
    void SetUp() override { texgen_set_random_state(0); }
    void TearDown() override { texgen_release(); }
};

// Calls f once per pixel, row by row, and writes the result before going on to the next pixel. f
// may therefore read the pixel it is about to replace, as the mirror blend circle test does. The
// bounds come from the current canvas, so texgen_create has to run first.
template <typename F>
void paint(int layer, F f) {
    for (int y = 0; y < texgen_canvas().height; ++y)
        for (int x = 0; x < texgen_canvas().width; ++x) tex_put(layer, x, y, f(x, y));
}

// Every pixel tells where it came from: red = x, green = y.
TexRgb coords(int x, int y) {
    // Red and green hold the position itself as long as the sides do not exceed 256. Blue mixes
    // both coordinates and keeps the low 8 bits: (31, 31) gives 620, stored as 108. Expected
    // values built with this function wrap the same way, so they still compare equal.
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x * 7 + y * 13)};
}

// The same seed on the same canvas size has to give the same picture: run_case compares results
// from separately created canvases and would fail otherwise.
void random_picture(int layer, int32_t seed) { texop::noise(layer, 1, seed, 256, true); }

void flat(int layer, TexRgb c) {
    paint(layer, [&](int, int) { return c; });
}

std::string at(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

// The nine values of one channel around (x, y): the neighbours wrapped by
// the masks, the row and column of the pixel itself as they are (on sides
// that are not powers of two, x AND the mask need not be x).
std::array<int, 9> window(int layer, int x, int y, int ch) {
    // Filled row by row, so index 4 is the pixel itself, 0, 3 and 6 are the column to its left,
    // and 6, 7 and 8 the row below. The gradient formulas in the edge magnitude test depend on
    // this order.
    std::array<int, 9> v{};
    int i = 0;
    for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k) {
            // The mask is skipped for the pixel's own column because masking could move it
            // elsewhere on a width such as 5. Only the neighbours wrap.
            const int xx = k == 0 ? x : (x + k) & texgen_canvas().width_mask;
            const int yy = j == 0 ? y : (y + j) & texgen_canvas().height_mask;
            v[i++] = tex_pixel(layer, xx, yy)[ch];
        }
    return v;
}

// --- flat layers ---------------------------------------------------------------

TEST_F(Filters, FlatLayersGiveTheValuesTheDefinitionsFix) {
    // The middle kind is for operations that may lose a fraction when a weighted value is
    // truncated: a sum of 254.99 is stored as 254. For black it still demands exactly 0, since a
    // byte cannot be -1.
    enum class Want { same, same_or_one_below, fixed };
    struct Case {
        const char* name;
        // Operations with further parameters are wrapped in lambdas that fix them, so that every
        // row can be run with just a source and a destination.
        std::function<void(int, int)> run;  // (source, destination)
        Want want;
        uint8_t value = 0;
    };
    // The 181 of edge_magnitude comes from its bias: both gradients are 0 on a flat layer, 128 is
    // added to each, and the root of 128^2 + 128^2 = 32768 is 181.02, truncated. The two plain
    // edge filters have no such bias and give 0.
    const Case cases[] = {
        {"blur", texop::blur, Want::same},
        {"sharpen", texop::sharpen, Want::same},
        {"median", texop::median, Want::same},
        {"erode", texop::erode, Want::same},
        {"dilate", texop::dilate, Want::same},
        {"edge_horizontal", texop::edge_horizontal, Want::fixed, 0},
        {"edge_vertical", texop::edge_vertical, Want::fixed, 0},
        {"edge_magnitude", texop::edge_magnitude, Want::fixed, 181},
        {"emboss_angle", texop::emboss_angle, Want::fixed, 128},
        {"blur_horizontal 0", [](int s, int d) { texop::blur_horizontal(s, d, 0); }, Want::same},
        {"blur_horizontal 5", [](int s, int d) { texop::blur_horizontal(s, d, 5); }, Want::same},
        {"blur_horizontal max", [](int s, int d) { texop::blur_horizontal(s, d, INT32_MAX); }, Want::same},
        {"tile_half", texop::tile_half, Want::same},
        {"offset", [](int s, int d) { texop::offset(s, d, 5, -3); }, Want::same},
        {"jitter", [](int s, int d) { texop::jitter(s, d, 7, 12); }, Want::same},
        {"quadrant_mirror", [](int s, int d) { texop::quadrant_mirror(s, d, 2); }, Want::same},
        {"mirror_blend", [](int s, int d) { texop::mirror_blend(s, d, 3); }, Want::same_or_one_below},
        {"wave", [](int s, int d) { texop::wave(s, d, 0.3f, 5.5f, 0.2f, 3.3f); }, Want::same_or_one_below},
        {"twirl", [](int s, int d) { texop::twirl(s, d, 3, 1); }, Want::same_or_one_below},
        {"displace", [](int s, int d) { texop::displace(s, 3, d, 0.1f, -0.07f); }, Want::same_or_one_below},
        {"tunnel", [](int s, int d) { texop::tunnel(s, d, 32); }, Want::same_or_one_below},
        {"log_polar", texop::log_polar, Want::same_or_one_below},
    };
    const TexRgb colours[] = {{0, 0, 0}, {255, 255, 255}, {37, 128, 201}};
    // A square, a wide canvas and one whose sides are not powers of two, where wrapping by mask
    // differs from wrapping by remainder.
    const int sizes[][2] = {{16, 16}, {32, 8}, {5, 3}};
    for (const auto& size : sizes)
        for (const TexRgb colour : colours)
            for (const Case& c : cases) {
                // A new canvas for each case keeps the output of one operation from standing in
                // for the output of the next.
                texgen_create(size[0], size[1]);
                random_picture(3, 42);  // the displacement map
                flat(1, colour);
                flat(2, colour);  // what the pixels an operation leaves alone keep
                c.run(1, 2);
                const uint8_t in[3] = {colour.r, colour.g, colour.b};
                for (int y = 0; y < size[1]; ++y)
                    for (int x = 0; x < size[0]; ++x)
                        for (int ch = 0; ch < 3; ++ch) {
                            const int got = tex_pixel(2, x, y)[ch];
                            const int v = in[ch];
                            const std::string where = std::string(c.name) + " at " + at(x, y);
                            switch (c.want) {
                                case Want::same: ASSERT_EQ(got, v) << where; break;
                                // The comparison is done in int, so v - 1 is -1 for black and does
                                // not wrap round to 255.
                                case Want::same_or_one_below: ASSERT_TRUE(got == v || got == v - 1) << where; break;
                                case Want::fixed: ASSERT_EQ(got, c.value) << where; break;
                            }
                        }
            }
}

// --- neighbourhood filters ---------------------------------------------------------

TEST_F(Filters, BlurOfOnePointSpreadsOneTwoOneAcrossTheBorder) {
    // Only one pixel is set afterwards, so the zeros expected elsewhere also rely on a new canvas
    // being black.
    texgen_create(8, 8);
    tex_put(0, 0, 0, {255, 255, 255});
    texop::blur(0, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Column 7 and row 7 count as near because the wrap makes them the left and upper
            // neighbours of column 0 and row 0.
            const bool near_x = x == 0 || x == 1 || x == 7, near_y = y == 0 || y == 1 || y == 7;
            int want = 0;
            if (near_x && near_y) {
                const int edges = (x != 0) + (y != 0);
                // The weights 1 2 1 in both directions add up to 16: the centre keeps 4/16, a
                // direct neighbour gets 2/16 and a diagonal one 1/16. Of 255 that is 63.75, 31.875
                // and 15.94, each truncated.
                want = edges == 0 ? 63 : edges == 1 ? 31 : 15;
            }
            ASSERT_EQ(tex_get(1, x, y), (TexRgb{uint8_t(want), uint8_t(want), uint8_t(want)})) << at(x, y);
        }
}

TEST_F(Filters, SharpenShiftsEachSumBeforeSubtracting) {
    texgen_create(8, 8);
    flat(0, {100, 100, 100});
    // One black pixel in a flat layer is a direct neighbour of (5, 4) and a diagonal one of (3,
    // 5). The two checks thereby tell the weight of the direct sum (>> 2) from that of the
    // diagonal sum (>> 3).
    tex_put(0, 4, 4, {0, 0, 0});
    texop::sharpen(0, 1);
    EXPECT_EQ(tex_get(1, 4, 4).r, 0);    // 0 - 50 - 100, limited
    EXPECT_EQ(tex_get(1, 5, 4).r, 125);  // 250 - (400 >> 3) - (300 >> 2)
    // This pixel shows where the rounding happens: 300 >> 3 is 37, which leaves 113, while
    // truncating only the final 112.5 would give 112.
    EXPECT_EQ(tex_get(1, 3, 5).r, 113);  // 250 - (300 >> 3) - (400 >> 2)
    // No neighbour of (1, 1) is black, so the result is 250 - 50 - 100 and the value comes back
    // unchanged.
    EXPECT_EQ(tex_get(1, 1, 1).r, 100);
    flat(0, {0, 0, 0});
    tex_put(0, 2, 2, {100, 200, 255});
    texop::sharpen(0, 1);
    EXPECT_EQ(tex_get(1, 2, 2), (TexRgb{250, 255, 255}));  // 5c >> 1, limited to 255
    // Its only lit neighbour makes the result negative (0 - 25 in red), and the lower limit turns
    // that into 0.
    EXPECT_EQ(tex_get(1, 3, 2), (TexRgb{0, 0, 0}));
}

// Step edges: a vertical one (columns 0-7 dark, 8-15 light) and the same
// turned on its side. The wrap makes a second edge at the border.
TEST_F(Filters, EdgeFiltersOnStepEdges) {
    struct Case {
        const char* name;
        void (*run)(int, int);
        bool vertical_step;  // the edge runs along a column (else along a row)
        // Values expected in the two lines touching the step, in the two lines touching the
        // wrapped border, and everywhere else. Equal values in the first two mean that the filter
        // drops the sign of the gradient.
        int at_edge, at_border, elsewhere;
    };
    const Case cases[] = {
        {"edge_vertical", texop::edge_vertical, true, 80, 80, 0},
        {"edge_vertical", texop::edge_vertical, false, 0, 0, 0},
        {"edge_horizontal", texop::edge_horizontal, false, 80, 80, 0},
        {"edge_horizontal", texop::edge_horizontal, true, 0, 0, 0},
        // isqrt(158^2 + 128^2) rising, isqrt(98^2 + 128^2) falling.
        {"edge_magnitude", texop::edge_magnitude, true, 203, 161, 181},
        {"edge_magnitude", texop::edge_magnitude, false, 203, 161, 181},
        // Left minus right is negative at the edge (angle 0), positive at
        // the border (127); top minus bottom: 64 at the edge, 196 at the border.
        {"emboss_angle", texop::emboss_angle, true, 0, 127, 128},
        {"emboss_angle", texop::emboss_angle, false, 64, 196, 128},
    };
    for (const Case& c : cases) {
        texgen_create(16, 16);
        paint(0, [&](int x, int y) {
            // A step of only 10 keeps the expected results below 255, so that the limit does not
            // hide a wrong weight. Summed over three pixels it gives the gradient of 30 behind 128
            // + 30 = 158 and 128 - 30 = 98.
            const uint8_t v = (c.vertical_step ? x : y) >= 8 ? 10 : 0;
            return TexRgb{v, v, v};
        });
        c.run(0, 1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int across = c.vertical_step ? x : y;
                // A 3 x 3 window reaches across the step from both of its sides, hence columns 7
                // and 8. Columns 0 and 15 meet through the wrap, where the step runs from light to
                // dark.
                const int want = (across == 7 || across == 8)    ? c.at_edge
                                 : (across == 0 || across == 15) ? c.at_border
                                                                 : c.elsewhere;
                ASSERT_EQ(tex_get(1, x, y).g, want) << c.name << " " << at(x, y);
            }
    }
}

TEST_F(Filters, EdgeMagnitudeIsTheLimitedRootOfTheBiasedGradients) {
    // Noise of every contrast, from smooth to pixel-sized, so that the
    // squared sums range from near 0 to far above 255^2.
    for (int32_t step : {1, 2, 4, 16}) {
        texgen_create(32, 16);
        texop::noise(0, step, 900 + step, 256, true);
        texop::edge_magnitude(0, 1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const std::array<int, 9> n = window(0, x, y, ch);
                    // Right column minus left column, unweighted, plus the bias. The result lies
                    // between -637 and 893, so the sum of the two squares stays below 1.6 million
                    // and fits an int.
                    const int gx = n[2] + n[5] + n[8] - n[0] - n[3] - n[6] + 128;
                    const int gy = n[6] + n[7] + n[8] - n[0] - n[1] - n[2] + 128;
                    // The root is limited before it is compared as a byte. A difference of 765 in
                    // both directions would give about 1262, which has to appear as 255 and not as
                    // its low 8 bits.
                    const uint32_t want = std::min<uint32_t>(isqrt(static_cast<uint32_t>(gx * gx + gy * gy)), 255);
                    ASSERT_EQ(tex_pixel(1, x, y)[ch], want) << "step " << step << " at " << at(x, y);
                }
    }
}

TEST_F(Filters, EmbossAngleOfDiagonalRampsWrapsNegativeAngles) {
    struct Case {
        int ax, ay;  // value = 100 + ax * x + ay * y
        uint8_t want;
    };
    // gx = -8 ax, gy = -8 ay; atan(+-1) * 127.5 / pi = +-31.875.
    const Case cases[] = {
        {-1, -1, 159},  // gx > 0: 127.5 + 31.875
        {1, 1, 31},     // gx < 0: 31.875
        {1, -1, 225},   // gx < 0: -31.875, truncated to -31, low 8 bits
        {-1, 1, 95},    // gx > 0: 127.5 - 31.875
    };
    for (const Case& c : cases) {
        texgen_create(16, 16);
        paint(0, [&](int x, int y) {
            // The exponent-free ramp runs from 70 to 130 at the extremes, so the cast never wraps
            // and the slope is the same across the whole canvas.
            const uint8_t v = static_cast<uint8_t>(100 + c.ax * x + c.ay * y);
            return TexRgb{v, v, v};
        });
        texop::emboss_angle(0, 1);
        // The outermost pixels are left out because their windows wrap to the far end of the ramp,
        // where the slope is not the constant one.
        for (int y = 1; y < 15; ++y)
            for (int x = 1; x < 15; ++x) ASSERT_EQ(tex_get(1, x, y).b, c.want) << c.ax << c.ay << " " << at(x, y);
    }
}

TEST_F(Filters, RankFiltersPickFromTheNeighbourhoodInOrder) {
    // The 1 x 1 canvas is the extreme case of wrapping, where all neighbours have to be found on
    // the single pixel there is.
    const int sizes[][2] = {{16, 8}, {5, 3}, {1, 1}};
    for (const auto& size : sizes) {
        texgen_create(size[0], size[1]);
        random_picture(0, 1234);
        texop::erode(0, 1);
        texop::median(0, 2);
        texop::dilate(0, 3);
        for (int y = 0; y < size[1]; ++y)
            for (int x = 0; x < size[0]; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const std::array<int, 9> n = window(0, x, y, ch);
                    const int lo = tex_pixel(1, x, y)[ch], mid = tex_pixel(2, x, y)[ch], hi = tex_pixel(3, x, y)[ch];
                    ASSERT_EQ(lo, *std::min_element(n.begin(), n.end())) << at(x, y);
                    ASSERT_EQ(hi, *std::max_element(n.begin(), n.end())) << at(x, y);
                    // Erode never raises a value, dilate never lowers one.
                    ASSERT_LE(lo, n[4]);
                    ASSERT_GE(hi, n[4]);
                    // The median: one of the nine with at least five on each side.
                    ASSERT_NE(std::find(n.begin(), n.end(), mid), n.end());
                    // Together with the next count this pins the fifth value in order, also when
                    // values repeat. In 1 2 3 4 5 6 7 8 9 the value 4 has only four values up to
                    // it, and 6 has only four from it upwards, so just 5 passes both.
                    ASSERT_GE(std::count_if(n.begin(), n.end(), [&](int v) { return v <= mid; }), 5) << at(x, y);
                    ASSERT_GE(std::count_if(n.begin(), n.end(), [&](int v) { return v >= mid; }), 5) << at(x, y);
                }
    }
}

TEST_F(Filters, MedianRemovesASinglePixel) {
    texgen_create(8, 8);
    flat(0, {90, 90, 90});
    // The three channels stand out above, far below and moderately below 90, so outliers in both
    // directions have to go. The filter runs in place here, with layer 0 as source and
    // destination.
    tex_put(0, 3, 3, {255, 0, 17});
    texop::median(0, 0);
    for (uint8_t b : tex_layer(0)) ASSERT_EQ(b, 90);
}

// --- horizontal blur -------------------------------------------------------------

// The definition summed term by term: weight r - |k| + 1 on the pixel at
// x + k (wrapped), divided by (r + 1)^2.
uint8_t blur_horizontal_by_definition(int layer, int x, int y, int ch, int r) {
    int64_t sum = 0;
    // A radius larger than the width goes round the row several times and adds the same pixel
    // again with another weight. Unlike in window(), the mask is applied to the pixel's own column
    // too.
    for (int k = -r; k <= r; ++k)
        sum += static_cast<int64_t>(r - std::abs(k) + 1) * tex_pixel(layer, (x + k) & texgen_canvas().width_mask, y)[ch];
    // The weights add up to the divisor: for r = 2 they are 1 2 3 2 1, which is 9 = 3^2. The
    // product is computed in int, so this helper is usable only up to r = 46339.
    return static_cast<uint8_t>(sum / ((r + 1) * (r + 1)));
}

TEST_F(Filters, BlurHorizontalIsTheTriangleWeightedSum) {
    const int widths[] = {16, 8, 5, 12, 1};
    // The radii lie below, next to and well beyond the widths, so the window covers part of the
    // row, about all of it, or several rounds.
    const int radii[] = {0, 1, 2, 4, 7, 15, 16, 23, 40};
    for (int w : widths)
        for (int r : radii) {
            texgen_create(w, 3);
            random_picture(0, 77 + r);
            texop::blur_horizontal(0, 1, r);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < w; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        ASSERT_EQ(tex_pixel(1, x, y)[ch], blur_horizontal_by_definition(0, x, y, ch, r))
                            << "width " << w << " radius " << r << " at " << at(x, y);
        }
}

TEST_F(Filters, BlurHorizontalWithRadiusZeroOrBelowCopies) {
    // INT32_MIN belongs here because it cannot be negated in 32 bits: a copy has to come out
    // without relying on -r or on the square of r + 1.
    for (int r : {0, -1, -7, INT32_MIN}) {
        texgen_create(16, 4);
        random_picture(0, 5);
        texop::blur_horizontal(0, 1, r);
        EXPECT_EQ(copy_layer(1), copy_layer(0)) << r;
    }
}

TEST_F(Filters, BlurHorizontalOfHugeRadiiStaysExact) {
    // Row of 0 and 255 alternating: the odd offsets weigh exactly as much as
    // the even ones ((r + 1)^2 / 2 each, for odd r), so every pixel is
    // 255 / 2, truncated; also where the sum needs more than 64 bits.
    texgen_create(16, 2);
    paint(0, [](int x, int) { return (x & 1) ? TexRgb{255, 255, 255} : TexRgb{0, 0, 0}; });
    // For r = 3 the even offsets weigh 4 + 2 + 2 = 8 and the odd ones 3 + 3 + 1 + 1 = 8, so the
    // result is 255 * 8 / 16 = 127.5. For INT32_MAX, r + 1 no longer fits 32 bits, the divisor is
    // 2^62, and the weighted sum comes close to 2^69.
    for (int r : {3, 1000001, (1 << 28) - 1, (1 << 28) + 1, INT32_MAX}) {
        texop::blur_horizontal(0, 1, r);
        for (int x = 0; x < 16; ++x) ASSERT_EQ(tex_get(1, x, 0).r, 127) << r << " at " << x;
    }
}

// --- mirror blend ------------------------------------------------------------------

TEST_F(Filters, MirrorBlendLeavesTheCircleAlone) {
    texgen_create(32, 32);
    random_picture(0, 3);
    // Lifts the source to between 100 and 227, far from the 1, 2, 3 in the destination. A pixel
    // that was written can then be told from one that was left alone.
    paint(0, [](int x, int y) {
        const TexRgb c = tex_get(0, x, y);
        return TexRgb{uint8_t(100 + c.r / 2), uint8_t(100 + c.g / 2), uint8_t(100 + c.b / 2)};
    });
    flat(1, {1, 2, 3});
    texop::mirror_blend(0, 1, 6);  // circle of radius 16 - 6 around (16, 16)
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The circle includes its rim: (26, 16) has a squared distance of exactly 100 and has
            // to keep the old colour. Outside, a blend of values of at least 100 may lose one by
            // truncation, hence the limit of 99.
            const bool inside = (x - 16) * (x - 16) + (y - 16) * (y - 16) <= 100;
            if (inside)
                ASSERT_EQ(tex_get(1, x, y), (TexRgb{1, 2, 3})) << at(x, y);
            else
                ASSERT_GE(tex_get(1, x, y).r, 99) << at(x, y);
        }
}

TEST_F(Filters, MirrorBlendFadesIntoTheMirrorImages) {
    // Only the top-left quarter is white: a pixel there blends with three
    // black mirrors, its mirror across the middle with one white one.
    texgen_create(32, 32);
    paint(0, [](int x, int y) { return (x < 16 && y < 16) ? TexRgb{255, 255, 255} : TexRgb{0, 0, 0}; });
    // With m as the squared distance from (16, 16), f = 0.75 (m - g) / den, at most 0.75. The
    // pixel itself weighs 1 - f and each of its three mirrors f / 3. For (5, 5), m is 121 + 121 =
    // 242 and f = 0.75 * 178 / 192 = 0.6953125.
    texop::mirror_blend(0, 1, 8);  // g = 64, den = 192
    // (5, 5): m = 242 - 64 = 178, f = 0.6953125: 255 (1 - f).
    EXPECT_EQ(tex_get(1, 5, 5).r, 77);
    // (26, 5): m = 157, f = 0.61328125: 255 f 0.333333.
    EXPECT_EQ(tex_get(1, 26, 5).r, 52);
    // Beyond f = 0.75 all four weigh 0.25.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 2}}) EXPECT_EQ(tex_get(1, x, y).r, 63);
    // Towards the corner the white quarter fades monotonically.
    for (int d = 10; d < 16; ++d) EXPECT_LE(tex_get(1, 15 - d, 15 - d).r, tex_get(1, 16 - d, 16 - d).r) << d;
}

TEST_F(Filters, MirrorBlendWithAZeroDenominatorWeighsEachMirrorAQuarter) {
    texgen_create(16, 16);
    paint(0, coords);
    // The circle of radius 8 touches the sides here, so only the corner regions are blended. There
    // every pixel and its mirrors must weigh the same, even though the usual scale would divide by
    // zero.
    texop::mirror_blend(0, 1, 0);  // (w/2)(h/2) - (w/2)^2 = 0: scale 75000
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if ((x - 8) * (x - 8) + (y - 8) * (y - 8) > 64) {
                // (x + (15 - x) + x + (15 - x)) / 4 = 7.5
                ASSERT_EQ(tex_get(1, x, y).r, 7) << at(x, y);
                ASSERT_EQ(tex_get(1, x, y).g, 7) << at(x, y);
            }
}

TEST_F(Filters, MirrorBlendCornersMatchTheirMirrors) {
    texgen_create(64, 64);
    random_picture(0, 8);
    // Here g = 16^2 = 256 and den = 1024 - 256 = 768. The innermost pixel checked, (5, 5), has a
    // squared distance of 2 * 27^2 = 1458, and 1458 - 256 = 1202 exceeds den, so f has reached its
    // limit in the whole 6 x 6 block.
    texop::mirror_blend(0, 1, 16);
    // Far enough out, all four mirrored pixels weigh 0.25 each.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const TexRgb c = tex_get(1, x, y);
            ASSERT_EQ(tex_get(1, 63 - x, y), c) << at(x, y);
            ASSERT_EQ(tex_get(1, x, 63 - y), c) << at(x, y);
            ASSERT_EQ(tex_get(1, 63 - x, 63 - y), c) << at(x, y);
        }
}

// --- quadrant mirror ---------------------------------------------------------------

TEST_F(Filters, QuadrantMirrorMakesTheLayerSymmetric) {
    const int sizes[][2] = {{16, 16}, {32, 8}, {2, 2}};
    for (const auto& size : sizes)
        for (int q = 1; q <= 4; ++q) {
            const int w = size[0], h = size[1];
            texgen_create(w, h);
            random_picture(0, 10);
            // The destination gets a picture of its own because quadrants 3 and 4 are taken from
            // it and not from the source. With equal pictures the test could not tell the two
            // apart.
            random_picture(1, 20);
            // Copied before the call, since the operation overwrites the very block that old_dst
            // has to look up.
            const std::vector<uint8_t> before = copy_layer(1);
            auto old_dst = [&](int x, int y) {
                // Layers are stored row by row with three bytes per pixel: on a width of 16, pixel
                // (2, 1) starts at byte (16 + 2) * 3 = 54.
                const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
                return TexRgb{before[i], before[i + 1], before[i + 2]};
            };
            texop::quadrant_mirror(0, 1, q);
            const std::string name = "quadrant " + std::to_string(q) + " on " + std::to_string(w) + "x" + std::to_string(h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const TexRgb c = tex_get(1, x, y);
                    // Being equal to both mirror images fixes three quarters of the layer once the
                    // fourth is known, so the loops below need to check only the top-left quarter.
                    ASSERT_EQ(tex_get(1, w - 1 - x, y), c) << name << " " << at(x, y);
                    ASSERT_EQ(tex_get(1, x, h - 1 - y), c) << name << " " << at(x, y);
                }
            // Which quarter the picture comes from.
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    TexRgb want;
                    // Quadrant 1 is the top-left block, 2 the top-right, 3 the bottom-right and 4
                    // the bottom-left. A block other than the first reaches the top-left quarter
                    // mirrored, so w - 1 - x reads the right half from the outside inwards.
                    switch (q) {
                        case 1: want = tex_get(0, x, y); break;
                        case 2: want = tex_get(0, w - 1 - x, y); break;
                        case 3: want = old_dst(w - 1 - x, h - 1 - y); break;  // the destination's own block
                        default: want = old_dst(x, h - 1 - y); break;
                    }
                    ASSERT_EQ(tex_get(1, x, y), want) << name << " " << at(x, y);
                }
        }
}

TEST_F(Filters, QuadrantMirrorOnItselfUsesTheSourceBlocks) {
    for (int q = 1; q <= 4; ++q) {
        texgen_create(16, 8);
        random_picture(2, 30);
        const std::vector<uint8_t> before = copy_layer(2);
        auto old = [&](int x, int y) {
            const std::size_t i = (static_cast<std::size_t>(y) * 16 + x) * 3;
            return TexRgb{before[i], before[i + 1], before[i + 2]};
        };
        texop::quadrant_mirror(2, 2, q);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                // With a single layer the destination's own blocks are the source's blocks, so all
                // four quadrants come from the same old picture. 15 and 7 are the last column and
                // row of the 16 x 8 canvas.
                const TexRgb want = q == 1 ? old(x, y) : q == 2 ? old(15 - x, y) : q == 3 ? old(15 - x, 7 - y) : old(x, 7 - y);
                ASSERT_EQ(tex_get(2, x, y), want) << q << " " << at(x, y);
            }
    }
}

TEST_F(Filters, QuadrantMirrorOutsideOneToFourChangesNothing) {
    // The extremes check that the quadrant number is not used in arithmetic or as an index before
    // it is tested.
    for (int q : {0, 5, -1, INT32_MIN, INT32_MAX}) {
        texgen_create(8, 8);
        random_picture(0, 1);
        random_picture(1, 2);
        const std::vector<uint8_t> before = copy_layer(1);
        texop::quadrant_mirror(0, 1, q);
        EXPECT_EQ(copy_layer(1), before) << q;
    }
}

// --- moves by whole pixels -----------------------------------------------------------

TEST_F(Filters, OffsetMovesByWholePixelsWrapping) {
    struct Case {
        int32_t ox, oy;
        int sx, sy;  // where pixel (0, 0) reads from, on 16 x 8
    };
    // The offset is added to the position that is read, then masked: -2 & 7 = 6 and -35 & 15 = 13.
    // The 32-bit extremes reduce in the same way, to 15 or 7 for INT32_MAX and to 0 for INT32_MIN.
    const Case cases[] = {{16, 8, 0, 0}, {0, 0, 0, 0}, {3, -2, 3, 6}, {-35, 17, 13, 1},
                          {INT32_MAX, INT32_MIN, 15, 0}, {INT32_MIN, INT32_MAX, 0, 7}};
    for (const Case& c : cases) {
        texgen_create(16, 8);
        paint(0, coords);
        texop::offset(0, 1, c.ox, c.oy);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(tex_get(1, x, y), coords((x + c.sx) & 15, (y + c.sy) & 7)) << c.ox << "," << c.oy;
    }
}

TEST_F(Filters, OffsetByTheWholeSizeIsTheIdentity) {
    texgen_create(32, 16);
    random_picture(0, 9);
    texop::offset(0, 1, 32, 16);
    EXPECT_EQ(copy_layer(1), copy_layer(0));
    // Minus two widths and plus three heights: whole multiples of the size have to cancel out in
    // both directions.
    texop::offset(0, 1, -64, 48);
    EXPECT_EQ(copy_layer(1), copy_layer(0));
}

TEST_F(Filters, TileHalfShrinksAndRepeats) {
    texgen_create(16, 16);
    paint(0, coords);
    texop::tile_half(0, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const TexRgb c = tex_get(1, x, y);
            // Red 2x and 2x + 1 averaged twice each: (8x + 2) >> 2 = 2x.
            ASSERT_EQ(c.r, (2 * x) & 15) << at(x, y);
            ASSERT_EQ(c.g, (2 * y) & 15) << at(x, y);
            // Each 2 x 2 block shrinks to one pixel, so the reduced picture is 8 x 8 and has to
            // appear four times.
            ASSERT_EQ(tex_get(1, (x + 8) & 15, y), c);
            ASSERT_EQ(tex_get(1, x, (y + 8) & 15), c);
        }
    // One-pixel checkerboard: two 0 and two 255 in every block.
    paint(0, [](int x, int y) { return ((x + y) & 1) ? TexRgb{255, 255, 255} : TexRgb{0, 0, 0}; });
    // Each block sums to 510, and 510 >> 2 is 127, the half being cut off.
    texop::tile_half(0, 1);
    for (uint8_t b : tex_layer(1)) ASSERT_EQ(b, 127);
}

TEST_F(Filters, JitterMovesByTheRandomSequence) {
    struct Case {
        int32_t seed, amount;
        // The shift is 16 minus the amount and does not go below 0, so a larger amount means a
        // smaller shift and longer moves. Amount 3 gives 13, and -10 gives 26.
        int shift;  // -1: no move at all
    };
    const Case cases[] = {{5, 0, 16}, {5, 3, 13}, {1234567, 12, 4}, {99, 16, 0},
                          {99, 17, 0},        // beyond 16 moves as far as 16
                          {99, INT32_MAX, 0},
                          {8, -10, 26},       // negative amounts move less
                          {8, -16, -1},       // shift 32: nothing moves
                          {8, INT32_MIN, -1}};
    for (const Case& c : cases) {
        texgen_create(16, 8);
        paint(0, coords);
        // An unrelated state beforehand shows that jitter starts its sequence from the seed it is
        // given and not from whatever state it finds.
        texgen_set_random_state(777);
        texop::jitter(0, 1, c.seed, c.amount);
        // Two numbers are drawn for each pixel, one per axis, also in the cases where nothing
        // moves. The global state is left where those 256 draws end.
        EXPECT_EQ(texgen_random_state(), advance(static_cast<uint32_t>(c.seed), 2 * 16 * 8));
        Lcg l{static_cast<uint32_t>(c.seed)};
        auto move = [&]() -> int64_t {
            const int64_t d = static_cast<int64_t>(l.next()) - 32767;
            if (c.shift < 0) return 0;
            // floor(d / 2^shift)
            const int64_t p = int64_t{1} << c.shift;
            // Division in C++ truncates towards zero, so negative values need their own branch to
            // round down as a right shift does: for d = -5 and p = 4, -((5 + 3) / 4) is -2, where
            // -5 / 4 would be -1.
            return d >= 0 ? d / p : -((-d + p - 1) / p);
        };
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                // The horizontal move takes the first number and the vertical one the second.
                // Separate initialisers are evaluated from left to right; as arguments of one call
                // their order would not be fixed.
                const int64_t dx = move(), dy = move();
                ASSERT_EQ(tex_get(1, x, y), coords(static_cast<int>((x + dx) & 15), static_cast<int>((y + dy) & 7)))
                    << c.seed << "/" << c.amount << " at " << at(x, y);
            }
    }
}

// --- distortions -------------------------------------------------------------------

TEST_F(Filters, DistortionsWithoutStrengthCopy) {
    // Strength can vanish in several ways: amplitude 0, frequency 0 (the sine stays 0), turn 0,
    // factor 0, or a map value of 0. The black map is layer 4, which is never painted after
    // texgen_create.
    const std::pair<const char*, std::function<void(int, int)>> cases[] = {
        {"wave", [](int s, int d) { texop::wave(s, d, 0.7f, 0, 0.3f, 0); }},
        {"wave", [](int s, int d) { texop::wave(s, d, 0, 9, 0, 4); }},
        {"twirl", [](int s, int d) { texop::twirl(s, d, 0, 1); }},
        {"displace", [](int s, int d) { texop::displace(s, 3, d, 0, 0); }},
        {"displace on a black map", [](int s, int d) { texop::displace(s, 4, d, 3, 5); }},
    };
    for (const auto& [name, run] : cases) {
        texgen_create(32, 16);
        random_picture(0, 13);
        random_picture(3, 14);
        run(0, 1);
        // The copy has to be exact, without the tolerance of one granted to flat layers: a
        // position that falls on a whole pixel must return that pixel unchanged.
        EXPECT_EQ(copy_layer(1), copy_layer(0)) << name;
    }
}

TEST_F(Filters, WaveShiftsRowsAndColumnsBySineTimesAmplitude) {
    const float quarter = std::numbers::pi_v<float> / 2;  // sin of it rounds to exactly 1
    texgen_create(16, 16);
    paint(0, coords);
    texop::wave(0, 1, quarter, 3, 0, 0);
    for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(tex_get(1, x, 0), coords(x, 0));             // sin 0
        // The first pair of parameters moves pixels along x by an amount that depends on the row.
        // Only rows 0 and 1 are checked, because later multiples of the rounded quarter turn no
        // longer give exact sines.
        EXPECT_EQ(tex_get(1, x, 1), coords((x + 3) & 15, 1));  // sin(pi/2) * 3
    }
    // The second pair does the same along y, by an amount that depends on the column. The negative
    // amplitude also makes the read position wrap at the top.
    texop::wave(0, 1, 0, 0, quarter, -2);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(tex_get(1, 0, y), coords(0, y));
        EXPECT_EQ(tex_get(1, 1, y), coords(1, (y - 2) & 15));
    }
}

TEST_F(Filters, TwirlTurnsOnlyInsideHalfTheWidth) {
    texgen_create(32, 32);
    random_picture(0, 21);
    texop::twirl(0, 1, 6, 0.5f);
    int changed = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int d2 = (x - 16) * (x - 16) + (y - 16) * (y - 16);
            // Pixels exactly on the rim, such as (0, 16), already count as outside and must be
            // plain copies.
            if (d2 >= 16 * 16) {
                ASSERT_EQ(tex_get(1, x, y), tex_get(0, x, y)) << at(x, y);
            } else if (tex_get(1, x, y) != tex_get(0, x, y)) {
                ++changed;
            }
        }
    EXPECT_EQ(tex_get(1, 16, 16), tex_get(0, 16, 16));  // the centre stays
    // Roughly 800 pixels lie inside the circle. Some may hit an equal colour by chance or hardly
    // move near the centre, so the test asks only for a clear part of them.
    EXPECT_GT(changed, 200);
}

TEST_F(Filters, DisplaceMovesByTheMapsLargestChannel) {
    texgen_create(16, 8);
    paint(0, coords);
    // The largest value sits in the middle channel, so reading just the first or the last one
    // would fail. The moves come to 4 * 0.25 = 1 and 4 * -0.5 = -2, whole pixels that need no
    // blending.
    flat(3, {1, 4, 2});  // value 4
    texop::displace(0, 3, 1, 0.25f, -0.5f);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(tex_get(1, x, y), coords((x + 1) & 15, (y - 2) & 7)) << at(x, y);
}

TEST_F(Filters, TunnelReadsAngleAndInverseDistance) {
    texgen_create(32, 32);
    paint(0, coords);
    // The depth of 8 is divisible by the distances of the columns checked: 8 / 4 = 2 for column
    // 12, 8 / 8 = 1 for 8 and 24, and 8 / 2 = 4 for 18. The expected rows are therefore exact.
    texop::tunnel(0, 1, 8);
    // Along the centre row the angle is 0: u is 0 left of the centre and
    // w/2 right of it, v is depth / distance.
    EXPECT_EQ(tex_get(1, 12, 16), coords(0, 2));
    EXPECT_EQ(tex_get(1, 8, 16), coords(0, 1));
    EXPECT_EQ(tex_get(1, 18, 16), coords(16, 4));
    EXPECT_EQ(tex_get(1, 24, 16), coords(16, 1));
    // The centre column repeats the pixel before it.
    for (int y = 0; y < 32; ++y) ASSERT_EQ(tex_get(1, 16, y), tex_get(1, 15, y)) << y;
    // On a canvas one pixel wide every pixel is the centre column: it reads (0, 0).
    texgen_create(1, 4);
    paint(0, coords);
    texop::tunnel(0, 1, 8);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(tex_get(1, 0, y), coords(0, 0));
}

TEST_F(Filters, LogPolarStartsAtRadiusOneRightOfTheCentre) {
    texgen_create(32, 32);
    paint(0, coords);
    texop::log_polar(0, 1);
    // The centre is (16, 16), so the first pixel reads one step to its right, at angle 0 and
    // distance 1.
    EXPECT_EQ(tex_get(1, 0, 0), coords(17, 16));
}

// --- reading a source that is also the destination ------------------------------------

enum class Reading { through_scratch, into_scratch, directly };

struct OpCase {
    int opcode;
    // Tells what layer 5 must hold after a run between two other layers: a copy of the source, the
    // result itself, or its former content. TheScratchLayerKeepsTheCopyOrTheResult checks this.
    Reading reading;
    // Values not listed are 0. Layer numbers travel as floats like all other parameters, because
    // texgen_run_op takes one float array.
    std::array<float, 10> params;  // layers patched in below
};

// Each operation with the row of the dispatch: p0 source, p1 destination
// (displace: p0 source, p1 map, p2 destination).
const OpCase op_cases[] = {
    {31, Reading::through_scratch, {}},
    {33, Reading::through_scratch, {}},
    {34, Reading::through_scratch, {}},
    {35, Reading::through_scratch, {}},
    {36, Reading::through_scratch, {}},
    {37, Reading::through_scratch, {0, 0, 3}},
    {38, Reading::through_scratch, {0, 0, 5}},
    {39, Reading::through_scratch, {}},
    {40, Reading::through_scratch, {0, 0, 0.4f, 2.5f, 0.3f, 1.5f}},
    {41, Reading::through_scratch, {0, 0, 2, 1}},
    {42, Reading::into_scratch, {0, 0, 0, 0.05f, 0.03f}},
    {43, Reading::into_scratch, {}},
    {44, Reading::into_scratch, {0, 0, 71, 3}},
    {45, Reading::into_scratch, {0, 0, 5, -3}},
    {46, Reading::directly, {0, 0, 3}},
    {47, Reading::through_scratch, {0, 0, 20}},
    {48, Reading::through_scratch, {}},
    {49, Reading::into_scratch, {}},
    {50, Reading::through_scratch, {}},
    {51, Reading::through_scratch, {}},
};

// The fillers use other_seed plus the layer number, so they run upwards from 63 and never coincide
// with the picture or the map.
constexpr int picture_seed = 61, map_seed = 62, other_seed = 63;

// Runs an operation from `source` into `destination` (map: `map`), after
// putting the picture into the source and destination and the map picture
// into the map layer; returns the destination.
std::vector<uint8_t> run_case(const OpCase& c, int source, int destination, int map) {
    texgen_create(32, 16);
    // Gives each layer a different content first, so that an operation reading a wrong layer
    // changes the result instead of going unnoticed.
    for (int l = 0; l < tex_layer_count; ++l) random_picture(l, other_seed + l);
    // The destination gets the same picture as the source because some operations keep or read
    // destination pixels, such as the inside of the mirror blend circle. Only then can a run with
    // two layers equal a run on a single one.
    random_picture(destination, picture_seed);
    random_picture(source, picture_seed);
    std::array<float, 10> p = c.params;
    if (c.opcode == 42) {
        // Painted last, so the map must be a different layer from source and destination;
        // otherwise it would replace the picture there.
        random_picture(map, map_seed);
        p[0] = static_cast<float>(source);
        p[1] = static_cast<float>(map);
        p[2] = static_cast<float>(destination);
    } else {
        p[0] = static_cast<float>(source);
        p[1] = static_cast<float>(destination);
    }
    texgen_run_op(c.opcode, p.data());
    return copy_layer(destination);
}

TEST_F(Filters, SameLayerOrScratchAsSourceOrDestinationGivesTheSamePicture) {
    for (const OpCase& c : op_cases) {
        const std::string name = tex_find_op(c.opcode)->name;
        // The reference run uses three different layers, none of them the scratch layer 5. Every
        // other arrangement has to reproduce it byte for byte.
        const std::vector<uint8_t> distinct = run_case(c, 1, 2, 3);
        EXPECT_EQ(run_case(c, 2, 2, 3), distinct) << name << ": source is the destination";
        EXPECT_EQ(run_case(c, 5, 2, 3), distinct) << name << ": source is the scratch layer";
        EXPECT_EQ(run_case(c, 1, 5, 3), distinct) << name << ": destination is the scratch layer";
        EXPECT_EQ(run_case(c, 5, 5, 3), distinct) << name << ": both are the scratch layer";
        if (c.opcode == 42) {
            // Displace has a third layer that can collide with the scratch layer, so its map must
            // be read before anything is written there, or be kept elsewhere.
            EXPECT_EQ(run_case(c, 1, 2, 5), distinct) << name << ": map is the scratch layer";
        }
    }
}

TEST_F(Filters, TheScratchLayerKeepsTheCopyOrTheResult) {
    for (const OpCase& c : op_cases) {
        const std::string name = tex_find_op(c.opcode)->name;
        texgen_create(32, 16);
        random_picture(0, picture_seed);
        random_picture(1, map_seed);
        random_picture(5, other_seed);
        // Both copies are taken before the run: the source to recognise it in layer 5 and to show
        // that it was not changed, the old scratch content for operations that must not touch it.
        const std::vector<uint8_t> source = copy_layer(0), scratch = copy_layer(5);
        std::array<float, 10> p = c.params;
        p[0] = 0;
        // Displace expects its map in second place, which moves the destination to the third.
        // Either way the result lands in layer 2.
        p[1] = c.opcode == 42 ? 1 : 2;
        if (c.opcode == 42) p[2] = 2;
        texgen_run_op(c.opcode, p.data());
        switch (c.reading) {
            case Reading::through_scratch: EXPECT_EQ(copy_layer(5), source) << name; break;
            case Reading::into_scratch: EXPECT_EQ(copy_layer(5), copy_layer(2)) << name; break;
            case Reading::directly: EXPECT_EQ(copy_layer(5), scratch) << name; break;
        }
        EXPECT_EQ(copy_layer(0), source) << name << " changed its source";
    }
}

TEST_F(Filters, NothingHappensWithoutACanvas) {
    texgen_create(8, 8);
    // Creating and then releasing a canvas tests the state after use, where sizes or pointers left
    // over from the 8 x 8 canvas could still mislead an operation.
    texgen_release();
    texgen_set_random_state(4242);
    for (const OpCase& c : op_cases) {
        std::array<float, 10> p = c.params;
        texgen_run_op(c.opcode, p.data());
    }
    // Called directly, as terrain creation does.
    texop::blur(0, 1);
    texop::jitter(0, 1, 5, 3);
    texop::displace(0, 1, 2, 1, 1);
    texop::blur_horizontal(0, 1, 4);
    texop::quadrant_mirror(0, 1, 1);
    texop::mirror_blend(0, 1, 3);
    texop::tunnel(0, 1, 3);
    // Jitter would normally restart the sequence from its seed, so the untouched 4242 shows that
    // it returns before seeding or drawing anything.
    EXPECT_EQ(texgen_random_state(), 4242u);
    for (int l = 0; l < tex_layer_count; ++l) EXPECT_TRUE(tex_layer(l).empty());
}

}  // namespace
