// The colour operations and combiners, checked against what their
// definitions fix: weighted sums and products at their limits, tie rules,
// bit patterns, HSV turns between the primaries, the equalisation tables
// with their rounding, and the fixed-seed dissolve replayed from the
// random sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "texgen_test_util.h"

using textest::advance;
using textest::copy_layer;
using textest::Lcg;

namespace {

// The generator state and the canvas are global to the texture code. SetUp gives the tests one
// known state to start from, and TearDown drops the canvas so that no layer is carried into the
// next test; a test makes its own canvas with texgen_create.
class ColourOps : public ::testing::Test {
protected:
    void SetUp() override { texgen_set_random_state(0); }
    void TearDown() override { texgen_release(); }
};

// The seed is what tells two pictures apart. The tests rely on one seed giving the same pixels in
// whichever layer it is drawn.
void random_picture(int layer, int32_t seed) { texop::noise(layer, 1, seed, 256, true); }

// Takes the size from the current canvas, so texgen_create has to come first.
void flat(int layer, TexRgb c) {
    for (int y = 0; y < texgen_canvas().height; ++y)
        for (int x = 0; x < texgen_canvas().width; ++x) tex_put(layer, x, y, c);
}

// ASSERT_EQ leaves this helper at the first wrong pixel, which keeps a failing case to one
// message; the calling test goes on with its next case.
void expect_flat(int layer, TexRgb c, const std::string& what) {
    for (int y = 0; y < texgen_canvas().height; ++y)
        for (int x = 0; x < texgen_canvas().width; ++x) ASSERT_EQ(tex_get(layer, x, y), c) << what << " at " << x << "," << y;
}

// --- per-pixel results ------------------------------------------------------------

// One pixel pair through one operation: s1 and s2 flat, the result flat.
TEST_F(ColourOps, CombinersOfOnePixelPair) {
    struct Case {
        const char* name;
        // The factors are fixed inside the lambda, so the loop below can run operations with
        // different parameters through one signature.
        std::function<void(int, int, int)> run;  // (source1, source2, destination)
        TexRgb s1, s2, want;
    };
    using texop::and_, texop::or_, texop::xor_;
    // Some results by hand. Blend truncates: 100 * 0.3 + 101 * 0.6 = 90.6 gives 90. Multiply
    // divides by 256, not 255, so white is not quite neutral: 255 * 128 / 256 = 127.5 gives 127.
    // Darker with factors 1 and 2 compares 20 with 10 * 2 = 20, a tie, and stores source 2's
    // unweighted 10; in green 30 is below 40, so 30 stays. For "and", -1 and -2 have the low bytes
    // 255 and 254.
    const Case cases[] = {
        {"blend halves of equal layers", [](int a, int b, int d) { texop::blend(a, b, d, 0.5f, 0.5f); },
         {3, 128, 255}, {3, 128, 255}, {3, 128, 255}},
        {"blend of white clamps", [](int a, int b, int d) { texop::blend(a, b, d, 1, 1); },
         {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {"blend with a negative factor clamps at 0", [](int a, int b, int d) { texop::blend(a, b, d, 1, -1); },
         {100, 50, 10}, {50, 100, 10}, {50, 0, 0}},
        {"blend truncates", [](int a, int b, int d) { texop::blend(a, b, d, 0.3f, 0.6f); },
         {10, 100, 200}, {10, 101, 50}, {9, 90, 90}},
        {"multiply by white", [](int a, int b, int d) { texop::multiply(a, b, d, 1, 1); },
         {255, 255, 255}, {0, 128, 255}, {0, 127, 254}},
        {"multiply scales by both factors", [](int a, int b, int d) { texop::multiply(a, b, d, 2, 0.5f); },
         {0, 51, 255}, {200, 100, 255}, {0, 19, 254}},
        {"multiply clamps", [](int a, int b, int d) { texop::multiply(a, b, d, 4, 1); },
         {200, 10, 255}, {200, 10, 0}, {255, 1, 0}},
        {"darker", [](int a, int b, int d) { texop::darker(a, b, d, 1, 1); },
         {10, 200, 77}, {20, 100, 77}, {10, 100, 77}},
        {"darker weighs but stores the value; ties give source 2",
         [](int a, int b, int d) { texop::darker(a, b, d, 1, 2); }, {20, 30, 50}, {10, 20, 30}, {10, 30, 50}},
        {"lighter", [](int a, int b, int d) { texop::lighter(a, b, d, 1, 1); },
         {10, 200, 77}, {20, 100, 77}, {20, 200, 77}},
        {"lighter ties give source 2", [](int a, int b, int d) { texop::lighter(a, b, d, 1, 2); },
         {20, 50, 30}, {10, 20, 20}, {10, 50, 20}},
        {"xor", [](int a, int b, int d) { xor_(a, b, d, 1, 1); }, {0xF0, 0xAA, 7}, {0x3C, 0x55, 7}, {0xCC, 0xFF, 0}},
        {"or", [](int a, int b, int d) { or_(a, b, d, 1, 1); }, {0xF0, 0xAA, 7}, {0x3C, 0x55, 7}, {0xFC, 0xFF, 7}},
        {"and", [](int a, int b, int d) { and_(a, b, d, 1, 1); }, {0xF0, 0xAA, 7}, {0x3C, 0x55, 7}, {0x30, 0, 7}},
        // trunc(200 * 2) = 400: low 8 bits 144; trunc(101 * 0.5) = 50.
        {"xor keeps the low 8 bits", [](int a, int b, int d) { xor_(a, b, d, 2, 0.5f); },
         {200, 1, 0}, {0, 101, 101}, {144, 50 ^ 2, 50}},
        {"and of negative products", [](int a, int b, int d) { and_(a, b, d, -1, 1); },
         {1, 2, 0}, {255, 255, 255}, {255, 254, 0}},
    };
    // Layers 0 and 1 hold the inputs and layer 2 the result. All 16 pixels are compared, so an
    // operation that misses the end of a row or the last row fails too.
    for (const Case& c : cases) {
        texgen_create(4, 4);
        flat(0, c.s1);
        flat(1, c.s2);
        c.run(0, 1, 2);
        expect_flat(2, c.want, c.name);
    }
}

TEST_F(ColourOps, SingleSourceOperationsOfOnePixel) {
    struct Case {
        const char* name;
        std::function<void(int, int)> run;
        TexRgb in, want;
    };
    // Some results by hand. scale_rgb truncates 201 * 0.5 = 100.5 to 100. In add_rgb, 1 +
    // INT32_MAX does not fit 32 bits, so the wanted 255 shows that the sum must not wrap.
    // rotate_bits turns left: 0xE1 is 11100001, and by 3 it becomes 00001111. sine_map without
    // frequency is (sin 0 + 1) * 127.5 = 127.5, cut to 127. scale_hsv doubles green's hue of 120
    // degrees to blue's 240. Saturation 0.5 * 5 is held at 1 and value 200 * 10 at 255, which
    // leaves pure red.
    const Case cases[] = {
        {"scale_rgb", [](int s, int d) { texop::scale_rgb(s, d, 0.5f, 2, -1); }, {201, 100, 50}, {100, 200, 0}},
        {"scale_rgb clamps", [](int s, int d) { texop::scale_rgb(s, d, 3, 1, 1e30f); }, {100, 7, 1}, {255, 7, 255}},
        {"add_rgb limits", [](int s, int d) { texop::add_rgb(s, d, 30, -20, INT32_MAX); }, {240, 10, 1}, {255, 0, 255}},
        {"add_rgb from the bottom", [](int s, int d) { texop::add_rgb(s, d, INT32_MIN, 5, 0); }, {255, 250, 9}, {0, 255, 9}},
        {"invert", texop::invert, {0, 100, 255}, {255, 155, 0}},
        {"rotate_bits 1", [](int s, int d) { texop::rotate_bits(s, d, 1); }, {128, 0x81, 0x40}, {1, 0x03, 0x80}},
        {"rotate_bits 3", [](int s, int d) { texop::rotate_bits(s, d, 3); }, {0xE1, 0x10, 0xFF}, {0x0F, 0x80, 0xFF}},
        {"rotate_bits 0", [](int s, int d) { texop::rotate_bits(s, d, 0); }, {0xE1, 0x10, 0xFF}, {0xE1, 0x10, 0xFF}},
        {"rotate_bits 8", [](int s, int d) { texop::rotate_bits(s, d, 8); }, {0xE1, 0x10, 0xFF}, {0xE1, 0x10, 0xFF}},
        {"sine_map without frequency is mid-grey", [](int s, int d) { texop::sine_map(s, d, 0, 0, 0); },
         {0, 77, 255}, {127, 127, 127}},
        // f = 0.5: sin(c pi / 2); c = 2 is a multiple of pi (127), c = 3 the trough (0).
        {"sine_map", [](int s, int d) { texop::sine_map(s, d, 0.5f, 0.5f, 2); }, {2, 3, 255}, {127, 0, 127}},
        {"scale_hsv turns green to blue", [](int s, int d) { texop::scale_hsv(s, d, 2, 1, 1); },
         {0, 255, 0}, {0, 0, 255}},
        {"scale_hsv saturation 0 gives grey at the value", [](int s, int d) { texop::scale_hsv(s, d, 1, 0, 1); },
         {200, 40, 90}, {200, 200, 200}},
        {"scale_hsv value 0 gives black", [](int s, int d) { texop::scale_hsv(s, d, 1, 1, 0); },
         {200, 40, 90}, {0, 0, 0}},
        {"scale_hsv limits saturation to 1 and value to 255",
         [](int s, int d) { texop::scale_hsv(s, d, 1, 5, 10); }, {200, 100, 100}, {255, 0, 0}},
        {"shift_hsv turns red to green", [](int s, int d) { texop::shift_hsv(s, d, 120, 0, 0); },
         {255, 0, 0}, {0, 255, 0}},
        {"shift_hsv by a whole turn", [](int s, int d) { texop::shift_hsv(s, d, -720, 0, 0); },
         {0, 0, 255}, {0, 0, 255}},
        {"shift_hsv darkens to black", [](int s, int d) { texop::shift_hsv(s, d, 0, 0, -300); },
         {10, 250, 100}, {0, 0, 0}},
        {"shift_hsv removes saturation", [](int s, int d) { texop::shift_hsv(s, d, 0, -2, 0); },
         {10, 250, 100}, {250, 250, 250}},
    };
    // The result goes to a layer other than the source; working in place is tested further down.
    for (const Case& c : cases) {
        texgen_create(4, 2);
        flat(0, c.in);
        c.run(0, 1);
        expect_flat(1, c.want, c.name);
    }
}

TEST_F(ColourOps, SineMapAtItsPeakAndSineShape) {
    texgen_create(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The 256 pixels hold the values 0 to 255 once each, so one call shows the whole
            // curve; value 127 sits at x = 15, y = 7.
            const uint8_t v = static_cast<uint8_t>(y * 16 + x);
            tex_put(0, x, y, {v, v, v});
        }
    const float f = 1.0f / 255.0f;  // half a period over 0..255
    texop::sine_map(0, 1, f, f, f);
    int previous = -1;
    for (int v = 0; v < 256; ++v) {
        const int got = tex_get(1, v % 16, v / 16).r;
        const double want = (std::sin(v * std::numbers::pi / 255) + 1) * 127.5;
        // The tolerance of 1 leaves room for cutting to a whole number and for single-precision
        // sines.
        ASSERT_NEAR(got, want, 1.0) << v;
        // The sine peaks at 127.5, halfway between two inputs, so 127 is the last value up to
        // which the curve must rise.
        if (v <= 127) {
            ASSERT_GE(got, previous) << v;  // rising to the peak
        }
        previous = got;
    }
    // At 127 the formula gives about 254.998, so 254 and 255 are both accepted, depending on how
    // the last bit of the sine falls.
    const int peak = tex_get(1, 127 % 16, 127 / 16).r;
    EXPECT_TRUE(peak == 254 || peak == 255) << peak;
}

TEST_F(ColourOps, InvertTwiceAndRotatingBackRestoreTheLayer) {
    texgen_create(16, 8);
    random_picture(0, 5);
    const std::vector<uint8_t> original = copy_layer(0);
    texop::invert(0, 1);
    // Checked byte by byte first, because the round trip alone would also pass if invert did
    // nothing but copy.
    for (std::size_t i = 0; i < original.size(); ++i) ASSERT_EQ(tex_layer(1)[i], 255 - original[i]);
    texop::invert(1, 1);
    EXPECT_EQ(copy_layer(1), original);
    for (int n = 0; n <= 8; ++n) {
        texop::rotate_bits(0, 2, n);
        // Turning by n and then by 8 - n makes a whole turn of the byte, for instance 3 + 5. The
        // second call works in place, and the ends of the loop cover the amounts 0 and 8.
        texop::rotate_bits(2, 2, 8 - n);
        EXPECT_EQ(copy_layer(2), original) << n;
    }
}

// --- equalisation --------------------------------------------------------------------

TEST_F(ColourOps, EqualiseOfOneColourGivesWhiteAndEqualiseRangeKeepsIt) {
    texgen_create(16, 16);
    flat(0, {0, 90, 255});
    // The one value present holds all the pixels, so its cumulative share is 1 and it maps to 255,
    // even from 0. In equalise_range the lowest and highest values coincide, which leaves no room
    // to move.
    texop::equalise(0, 1);
    expect_flat(1, {255, 255, 255}, "equalise");
    texop::equalise_range(0, 2);
    expect_flat(2, {0, 90, 255}, "equalise_range");
}

TEST_F(ColourOps, EqualiseRoundsTheCumulativeShareTiesToEven) {
    // Six pixels: 255/6 = 42.5 per pixel. Red holds 0, 1, 2, 3, 4, 5 (one
    // each): 42.5 -> 42, 85, 127.5 -> 128, 170, 212.5 -> 212, 255.
    texgen_create(3, 2);
    // Green has two values with three pixels each and blue a single value, so the three channels
    // must get tables of their own.
    for (int i = 0; i < 6; ++i) tex_put(0, i % 3, i / 3, {uint8_t(i), uint8_t(i < 3 ? 10 : 20), 7});
    texop::equalise(0, 1);
    const uint8_t want_red[6] = {42, 85, 128, 170, 212, 255};
    for (int i = 0; i < 6; ++i) {
        const TexRgb c = tex_get(1, i % 3, i / 3);
        EXPECT_EQ(c.r, want_red[i]) << i;
        EXPECT_EQ(c.g, i < 3 ? 128 : 255) << i;  // three of six: 127.5 -> 128
        EXPECT_EQ(c.b, 255) << i;
    }
}

TEST_F(ColourOps, EqualiseRangeSpreadsWithinTheChannelsOwnRange) {
    // Half 50, half 100: 50 + 0.5 * 50 = 75 for the lower, 100 for the upper.
    texgen_create(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) tex_put(0, x, y, x < 4 ? TexRgb{50, 0, 3} : TexRgb{100, 255, 3});
    // Source and destination are the same layer, so the counting has to be finished before the
    // first pixel is overwritten.
    texop::equalise_range(0, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const TexRgb c = tex_get(0, x, y);
            EXPECT_EQ(c.r, x < 4 ? 75 : 100);
            EXPECT_EQ(c.g, x < 4 ? 128 : 255);  // 0 + 127.5, ties to even
            EXPECT_EQ(c.b, 3);
        }
}

TEST_F(ColourOps, EqualisationKeepsTheOrderOfValues) {
    texgen_create(32, 32);
    texop::noise(0, 8, 321, 256, true);  // smooth, so the histogram is uneven
    texop::equalise(0, 1);
    texop::equalise_range(0, 2);
    // A view of layer 0, not a copy; it still shows the input because the two results went to
    // layers 1 and 2.
    const std::span<uint8_t> in = tex_layer(0);
    for (int layer : {1, 2})
        for (int ch = 0; ch < 3; ++ch) {
            // A table: equal inputs give equal outputs, larger ones never smaller.
            std::array<int, 256> seen;
            // -1 marks a value that does not occur in the input; outputs are 0 to 255, so the two
            // cannot be confused.
            seen.fill(-1);
            int lo = 255, hi = 0;
            // The channels lie interleaved, three bytes to a pixel: channel 1 is read at bytes 1,
            // 4, 7 and so on.
            for (std::size_t i = static_cast<std::size_t>(ch); i < in.size(); i += 3) {
                lo = std::min<int>(lo, in[i]);
                hi = std::max<int>(hi, in[i]);
                const int out = tex_layer(layer)[i];
                if (seen[in[i]] >= 0) {
                    ASSERT_EQ(out, seen[in[i]]);
                }
                seen[in[i]] = out;
            }
            int previous = -1;
            // The pixels come in no order of value, so whether the table rises can be checked only
            // now that it is complete. Values that did not occur are passed over.
            for (int v = 0; v < 256; ++v)
                if (seen[static_cast<std::size_t>(v)] >= 0) {
                    ASSERT_GE(seen[static_cast<std::size_t>(v)], previous);
                    previous = seen[static_cast<std::size_t>(v)];
                    // Just equalise_range promises to stay between the channel's lowest and
                    // highest input; equalise may use the whole of 0 to 255.
                    if (layer == 2) {
                        ASSERT_GE(previous, lo);
                        ASSERT_LE(previous, hi);
                    }
                }
            // The largest input has a cumulative share of 1, which gives 255 for equalise and lo +
            // (hi - lo) = hi for equalise_range.
            EXPECT_EQ(previous, layer == 1 ? 255 : hi);  // the largest value reaches the top
        }
}

// --- dissolve ------------------------------------------------------------------------

// The dissolve replayed from its definition on a w x h canvas: which source
// (1 or 2) each pixel ends up from, 0 for the grey.
std::vector<int> dissolve_by_definition(int w, int h, double d1, double d2) {
    std::vector<int> from(static_cast<std::size_t>(w * h), 0);
    Lcg l{0x02B49C6Au};
    // A step marks two pixels, so density 1 means 1.5 steps and three marks per pixel, many of
    // them on top of one another. For 16 x 16 at 0.25 it is 256 * 0.375 = 96 steps. nearbyint
    // takes ties to even in the default rounding mode.
    const int64_t count1 = static_cast<int64_t>(std::nearbyint(w * h * (d1 * 1.5)));
    const int64_t count2 = static_cast<int64_t>(std::nearbyint(w * h * (d2 * 1.5)));
    // The masks stand in for a remainder and need sizes that are powers of two: for 16 the mask is
    // 15 and yields 0 to 15.
    const uint32_t wm = static_cast<uint32_t>(w - 1), hm = static_cast<uint32_t>(h - 1);
    auto mark = [&](uint32_t x, uint32_t y, int source) { from[y * static_cast<uint32_t>(w) + x] = source; };
    // The sources take turns, one step each, until both counts are used up. The order matters,
    // because a later mark replaces an earlier one on the same pixel.
    for (int64_t i1 = 0, i2 = 0; i1 < count1 || i2 < count2;) {
        if (i1 < count1) {
            // A statement holds no more than one draw, since C++ leaves open in which order the
            // arguments of a call are evaluated. Swapped draws would exchange x and y.
            const uint32_t x = (l.next() >> 1) & wm;
            mark(x, l.next() & hm, 1);
            const uint32_t x2 = l.next() & wm;
            mark(x2, (l.next() >> 2) & hm, 1);
            ++i1;
        }
        if (i2 < count2) {
            // Source 2 draws y before x, the other way round from source 1, and the shifts change
            // places with them.
            const uint32_t y = (l.next() >> 1) & hm;
            mark(l.next() & wm, y, 2);
            const uint32_t y2 = l.next() & hm;
            mark((l.next() >> 2) & wm, y2, 2);
            ++i2;
        }
    }
    return from;
}

TEST_F(ColourOps, DissolveFollowsItsFixedRandomSequence) {
    struct Case {
        int w, h;
        float d1, d2;
    };
    // Both sources together, source 1 alone, source 2 alone, and densities high enough for many
    // marks to overlap. The two oblong canvases would show width and height being mixed up.
    const Case cases[] = {{16, 16, 0.25f, 0.5f}, {8, 32, 1, 0}, {32, 8, 0, 0.3f}, {16, 16, 2, 2}};
    for (const Case& c : cases) {
        texgen_create(c.w, c.h);
        random_picture(0, 1);
        random_picture(1, 2);
        // Some state other than the one the dissolve begins with: the end state checked below
        // counts from the fixed seed, so the operation must ignore what was set here.
        texgen_set_random_state(55);
        texop::dissolve(0, 1, 3, c.d1, c.d2);
        const std::vector<int> from = dissolve_by_definition(c.w, c.h, c.d1, c.d2);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int f = from[static_cast<std::size_t>(y * c.w + x)];
                // Source 1 is layer 0 and source 2 is layer 1, hence f - 1; pixels without a mark
                // are the grey 127.
                const TexRgb want = f == 0 ? TexRgb{127, 127, 127} : tex_get(f - 1, x, y);
                ASSERT_EQ(tex_get(3, x, y), want) << c.d1 << "/" << c.d2 << " at " << x << "," << y;
            }
        EXPECT_EQ(copy_layer(5), copy_layer(3)) << "built in the scratch layer";
        // Four draws to a step: the first case has 96 + 192 = 288 steps and so 1152 draws.
        const int64_t calls = 4 * (static_cast<int64_t>(std::nearbyint(c.w * c.h * (c.d1 * 1.5))) +
                                   static_cast<int64_t>(std::nearbyint(c.w * c.h * (c.d2 * 1.5))));
        EXPECT_EQ(texgen_random_state(), advance(0x02B49C6Au, static_cast<uint64_t>(calls)));
    }
}

TEST_F(ColourOps, DissolveCountsRoundTiesToEven) {
    // 2 x 2 pixels, density 0.25: 4 * 0.375 = 1.5 steps -> 2; density 0.75:
    // 4.5 -> 4. Each step of source 1 draws four values.
    texgen_create(2, 2);
    texop::dissolve(0, 1, 2, 0.25f, 0);
    EXPECT_EQ(texgen_random_state(), advance(0x02B49C6Au, 2 * 4));
    // This is the case that tells ties to even from rounding half up, which would turn 4.5 into 5
    // steps and 20 draws.
    texop::dissolve(0, 1, 2, 0.75f, 0);
    EXPECT_EQ(texgen_random_state(), advance(0x02B49C6Au, 4 * 4));
}

TEST_F(ColourOps, DissolveOfNothingIsGreyAndRepeatsExactly) {
    texgen_create(16, 16);
    random_picture(0, 1);
    random_picture(1, 2);
    // Without steps no pixel is marked, so the whole layer keeps the grey.
    texop::dissolve(0, 1, 2, 0, 0);
    expect_flat(2, {127, 127, 127}, "densities 0");
    texop::dissolve(0, 1, 2, 0.4f, 0.2f);
    const std::vector<uint8_t> first = copy_layer(2);
    // Overwrites the destination, so the comparison fails if the second run leaves old pixels
    // standing.
    random_picture(2, 9);
    texop::dissolve(0, 1, 2, 0.4f, 0.2f);
    EXPECT_EQ(copy_layer(2), first);
    // Absurd densities finish (at 16 steps per pixel and source).
    texop::dissolve(0, 1, 2, 1e30f, std::numeric_limits<float>::infinity());
    // Two sources, 4 draws a step, 16 steps a pixel and 16 * 16 pixels make 32768 draws.
    EXPECT_EQ(texgen_random_state(), advance(0x02B49C6Au, 2 * 4 * 16 * 16 * 16));
    // Both must count as no steps. NaN needs handling before the conversion to a whole number,
    // which C++ leaves undefined for it.
    texop::dissolve(0, 1, 2, -3, std::numeric_limits<float>::quiet_NaN());
    expect_flat(2, {127, 127, 127}, "negative and NaN densities");
}

// --- sources that are also the destination --------------------------------------------

TEST_F(ColourOps, DestinationMayBeASourceOrTheScratchLayer) {
    struct Case {
        const char* name;
        // Operations with one source ignore the second argument, so a single loop serves both
        // kinds.
        std::function<void(int, int, int)> run;  // (source1, source2, destination)
    };
    const Case cases[] = {
        {"blend", [](int a, int b, int d) { texop::blend(a, b, d, 0.7f, 0.6f); }},
        {"multiply", [](int a, int b, int d) { texop::multiply(a, b, d, 1.5f, 1); }},
        {"dissolve", [](int a, int b, int d) { texop::dissolve(a, b, d, 0.3f, 0.4f); }},
        {"darker", [](int a, int b, int d) { texop::darker(a, b, d, 1, 1.2f); }},
        {"lighter", [](int a, int b, int d) { texop::lighter(a, b, d, 1.1f, 1); }},
        {"xor", [](int a, int b, int d) { texop::xor_(a, b, d, 1, 3); }},
        {"or", [](int a, int b, int d) { texop::or_(a, b, d, 2, 1); }},
        {"and", [](int a, int b, int d) { texop::and_(a, b, d, 1, 1); }},
        {"scale_rgb", [](int a, int, int d) { texop::scale_rgb(a, d, 1.2f, 0.8f, 0.5f); }},
        {"scale_hsv", [](int a, int, int d) { texop::scale_hsv(a, d, 1.5f, 0.8f, 1.1f); }},
        {"add_rgb", [](int a, int, int d) { texop::add_rgb(a, d, 30, -20, 10); }},
        {"shift_hsv", [](int a, int, int d) { texop::shift_hsv(a, d, 90, 0.2f, -10); }},
        {"sine_map", [](int a, int, int d) { texop::sine_map(a, d, 0.01f, 0.02f, 0.03f); }},
        {"equalise", [](int a, int, int d) { texop::equalise(a, d); }},
        {"equalise_range", [](int a, int, int d) { texop::equalise_range(a, d); }},
        {"invert", [](int a, int, int d) { texop::invert(a, d); }},
        {"rotate_bits", [](int a, int, int d) { texop::rotate_bits(a, d, 3); }},
    };
    // (source1, source2, destination) layouts, the first with three distinct layers.
    const int layouts[][3] = {{0, 1, 2}, {2, 1, 2}, {0, 2, 2}, {5, 1, 2}, {0, 5, 2}, {0, 1, 5}, {5, 5, 5}};
    for (const Case& c : cases) {
        std::vector<uint8_t> reference;
        for (const auto& l : layouts) {
            texgen_create(16, 16);
            // Fills the layers with other pictures first, so that an operation reading a wrong
            // layer gives a different result.
            for (int layer = 0; layer < tex_layer_count; ++layer) random_picture(layer, 100 + layer);
            random_picture(l[0], 1);
            // The sources get seeds 1 and 2 whatever their layers, which is why the layouts must
            // agree. When both are one layer, a second picture would replace the first.
            if (l[1] != l[0]) random_picture(l[1], 2);
            const bool same_sources = l[0] == l[1];
            c.run(l[0], l[1], l[2]);
            const std::vector<uint8_t> got = copy_layer(l[2]);
            // The first layout, with three separate layers, supplies the result the others are
            // held to. The layout 5, 5, 5 feeds one picture in twice, so it is run but not
            // compared.
            if (reference.empty()) {
                reference = got;
            } else if (!same_sources) {
                EXPECT_EQ(got, reference) << c.name << " with layers " << l[0] << l[1] << l[2];
            }
        }
    }
}

TEST_F(ColourOps, NothingHappensWithoutACanvas) {
    texgen_create(4, 4);
    // Creating and then releasing makes sure there is no canvas, whatever came before.
    texgen_release();
    texgen_set_random_state(99);
    texop::blend(0, 1, 2, 1, 1);
    texop::dissolve(0, 1, 2, 1, 1);
    texop::scale_rgb(0, 1, 1, 1, 1);
    texop::scale_hsv(0, 1, 1, 1, 1);
    texop::equalise(0, 1);
    texop::equalise_range(0, 1);
    texop::rotate_bits(0, 1, 3);
    // The dissolve normally starts the generator from its own seed, so an unchanged 99 shows that
    // it stopped before doing that.
    EXPECT_EQ(texgen_random_state(), 99u);
    for (int l = 0; l < tex_layer_count; ++l) EXPECT_TRUE(tex_layer(l).empty());
}

}  // namespace
