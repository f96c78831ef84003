// Picture drawing into move lists: the primitives, the four blits on both
// paths, and every pattern style on a blank image with a known spectrum.
#include "sprites/sprites_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/common.h"

namespace {

using Pixels = std::vector<uint32_t>;
using Point = std::pair<int64_t, int64_t>;
// The expected values below are worked out with this ten-digit constant in long double. Some tests
// compare them exactly after one rounding to float, so a different constant could change the last
// bit.
constexpr long double pi = 3.1415926536L;

// The pixels and the view that the drawing code writes through are kept together, so at() and
// touched() see what was drawn. The view refers to the vector's storage: copying a Canvas or
// replacing its vector does not point the view at the new storage.
struct Canvas {
    Pixels pixels;
    PictureImage image;
    Canvas(uint32_t w, uint32_t h, uint32_t fill = 0) : pixels(std::size_t(w) * h, fill) {
        image.pixels = pixels;
        image.width = w;
        image.height = h;
    }
    // There is no range check. An x equal to the width reads the first pixel of the next row, so
    // callers must keep both coordinates inside the image.
    uint32_t at(int64_t x, int64_t y) const { return pixels[std::size_t(y) * image.width + x]; }
    // Drawing is detected by value, so a write that leaves the background colour in place goes
    // unseen. Tests therefore draw colours that differ from the background.
    std::set<Point> touched(uint32_t background = 0) const {
        std::set<Point> out;
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                if (at(x, y) != background) out.insert({x, y});
        return out;
    }
};

// This is an independent model of the blend. Clearing the low bit of the upper three bytes keeps
// the shift from pushing it into the byte below; the lowest byte needs no mask because its low bit
// leaves the word. The sum wraps at 32 bits, so 0xFFFFFFFF with itself gives 0xFDFDFDFE, then
// 0x7EFEFEFF.
uint32_t average(uint32_t a, uint32_t b) { return ((a & 0xFEFEFEFFu) + (b & 0xFEFEFEFFu)) >> 1; }

// Every value a black pixel can take after being blended with colour 1..n times.
std::set<uint32_t> repeated_blends(uint32_t colour, int n = 40) {
    // Jittered points may hit one pixel several times, so a ring has a set of legal shades. A red
    // byte of 255 on black runs 127, 191, 223 and so on and stays at 254 from the eighth blend, so
    // 40 rounds are ample. Unblended black is not inserted for such a colour.
    std::set<uint32_t> out;
    uint32_t p = 0;
    for (int i = 0; i < n; ++i) out.insert(p = average(colour, p));
    return out;
}

SpectrumBins zero_bins() {
    SpectrumBins bins{};
    bins.fill(0.0f);
    return bins;
}

// The noise state and the blit path live in shared state. Resetting before each test makes the
// jitter start at the same value whatever ran before, which the exact point sets and draw counts
// below depend on.
class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        sprites_reset();
        sprites_state().picture_blit_path = picture_simd_available() ? BlitPath::simd : BlitPath::portable;
    }
};

// ---- Primitives -----------------------------------------------------------------

TEST_F(Pictures, PixelBlendAveragesBytesAndLosesTheAlphaCarry) {
    struct Case { uint32_t colour, pixel, expected; };
    // Without the mask the fourth row would turn green's 0x100 into 0x80 in red. The last row has
    // only even bytes, so averaging it with itself loses nothing.
    const Case cases[] = {
        {0x00FFFFFFu, 0x00000000u, 0x007F7F7Fu},  // the per-byte half
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x7EFEFEFFu},  // carry out of alpha lost
        {0x00000002u, 0x00000001u, 0x00000001u},  // red keeps its low bit until the shift
        {0x00000100u, 0x00000000u, 0x00000000u},  // green's low bit is masked away
        {0x00204080u, 0x00204080u, 0x00204080u},
    };
    for (const Case& c : cases) {
        Canvas cv(2, 2, c.pixel);
        pixel_blend(cv.image, 1, 1, c.colour);
        EXPECT_EQ(cv.at(1, 1), c.expected) << std::hex << c.colour << " on " << c.pixel;
        // A neighbour must keep its value, which catches a write to the wrong position.
        EXPECT_EQ(cv.at(0, 0), c.pixel);
    }
}

TEST_F(Pictures, PrimitivesClipToTheImage) {
    Canvas cv(5, 3);
    // The point (5, 0) has flat index 5, which is a valid pixel of the next row, so each
    // coordinate has to be checked by itself. The values of 2^40 become 0 when cut to 32 bits and
    // would then land inside the image, so the comparison must happen before any narrowing.
    const Point outside[] = {{-1, 0}, {0, -1}, {5, 0}, {0, 3}, {5, 3}, {-1, -1},
                             {INT64_C(1) << 40, 1}, {1, -(INT64_C(1) << 40)}};
    for (const Point& p : outside) {
        pixel_set(cv.image, p.first, p.second, 0xFFFFFFu);
        // White blended on black leaves 0x7F7F7F, so a stray blend would show up in touched() as
        // well as a stray set.
        pixel_blend(cv.image, p.first, p.second, 0xFFFFFFu);
    }
    EXPECT_TRUE(cv.touched().empty());
    // The last valid pixel must still be written, which catches a clip that is one too tight.
    pixel_set(cv.image, 4, 2, 0x123456u);
    EXPECT_EQ(cv.at(4, 2), 0x123456u);
}

TEST_F(Pictures, NoiseIsTheSharedMultiplicativeSequence) {
    // The ring of radius 0 below uses the first two of these as its jitter and then expects the
    // third, so a change to the generator breaks that test too.
    const uint32_t expected[] = {36309, 36656, 8023, 31301, 46212, 31282};
    for (uint32_t e : expected) EXPECT_EQ(picture_noise_next(), e);
    sprites_reset();
    EXPECT_EQ(sprites_state().picture_noise, 12783680u);
    EXPECT_EQ(picture_noise_next(), 36309u);
}

// Radius 0: one step of the circle with dx = (36309 & 7) - 3 = 2 and
// dy = (36656 & 7) - 0 - 3 = -3, mirrored eight ways.
TEST_F(Pictures, RingOfRadiusZeroBlendsEightJitteredPoints) {
    Canvas cv(20, 20);
    ring_draw(cv.image, 10, 10, 0, 0x00FFFFFFu);
    // The first four points are the offsets 2 and 3 from the centre with both signs; the last four
    // exchange the two offsets.
    const std::set<Point> expected = {{12, 7}, {8, 7}, {12, 13}, {8, 13},
                                      {7, 12}, {13, 12}, {7, 8}, {13, 8}};
    EXPECT_EQ(cv.touched(), expected);
    for (const Point& p : expected) EXPECT_EQ(cv.at(p.first, p.second), 0x007F7F7Fu);
    EXPECT_EQ(picture_noise_next(), 8023u) << "exactly two draws were used";
}

TEST_F(Pictures, RingIsSymmetricAndNearItsRadius) {
    // The centre is 40 pixels from the near edges and the ring reaches well under that, so
    // clipping cannot remove a mirror point and spoil the symmetry check.
    Canvas cv(80, 80);
    ring_draw(cv.image, 40, 40, 20, 0x00FFFFFFu);
    const std::set<Point> pts = cv.touched();
    // Without a minimum count the checks in the loop would pass on an empty set.
    ASSERT_GT(pts.size(), 40u);
    for (const auto& [x, y] : pts) {
        // Three mirrors are enough for each point: flipping x, flipping y and exchanging the axes
        // together generate all eight images.
        const int64_t dx = x - 40, dy = y - 40;
        // The eight mirror images share one jitter, so the set is symmetric.
        EXPECT_TRUE(pts.count({40 - dx, y}) && pts.count({x, 40 - dy}) && pts.count({40 + dy, 40 + dx}))
            << x << "," << y;
        const double d = std::sqrt(double(dx * dx + dy * dy));
        // The low three noise bits less 3 give a jitter of -3 to 4 on each axis, at most 4 * sqrt
        // 2 = 5.66 pixels in all. The margin of 7 leaves the rest for rounding to whole pixels.
        EXPECT_GT(d, 20 - 7.0);
        EXPECT_LT(d, 20 + 7.0);
    }
}

TEST_F(Pictures, RingWithNegativeRadiusDrawsNothingAndUsesNoNoise) {
    Canvas cv(20, 20);
    ring_draw(cv.image, 10, 10, -4, 0x00FFFFFFu);
    EXPECT_TRUE(cv.touched().empty());
    // The noise is shared by successive draws, so a ring that draws nothing must not advance it,
    // or later patterns would change.
    EXPECT_EQ(sprites_state().picture_noise, picture_noise_start);
}

TEST_F(Pictures, CurveOfAnEmptyTrackDrawsNothing) {
    Canvas cv(16, 16);
    SplineTrack track;
    // The 4 is only room for keys. None is added, so there is no first or last frame to draw
    // between.
    spline_init(track, 4);
    curve_draw(cv.image, track, 1.0f, 0x00FFFFFFu);
    EXPECT_TRUE(cv.touched().empty());
    EXPECT_EQ(sprites_state().picture_noise, picture_noise_start);
}

// A straight two-key curve from (10, 10) at frame 0 to (50, 10) at frame 100.
TEST_F(Pictures, CurveDrawsTheMiddlePartChosenByF) {
    SplineTrack track;
    spline_init(track, 2);
    spline_add_key(track, 0, 0.5f, 10, 10, 3);
    spline_add_key(track, 100, 0.5f, 50, 10, 3);
    // Tangents are computed from neighbouring keys, so this has to follow the last added key.
    spline_compute_tangents(track);
    struct Case { float f; int64_t min_x, max_x; int frames; };
    // f = 1: all 101 frames; f = 0 and below: only the middle frame 50 (x = 30).
    const Case cases[] = {{1.0f, 9, 52, 101}, {0.0f, 29, 32, 1}, {-3.0f, 29, 32, 1}, {0.5f, 19, 42, 51}};
    for (const Case& c : cases) {
        sprites_reset();
        Canvas cv(64, 24);
        curve_draw(cv.image, track, c.f, 0x00ABCDEFu);
        const std::set<Point> pts = cv.touched();
        ASSERT_FALSE(pts.empty()) << c.f;
        int64_t lo = 1000, hi = -1;
        for (const auto& [x, y] : pts) {
            // Curves write their colour unchanged, whereas rings average it with what is there, so
            // one exact value is expected however often a pixel is hit.
            EXPECT_EQ(cv.at(x, y), 0x00ABCDEFu);
            EXPECT_GE(y, 9);
            EXPECT_LE(y, 12);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        EXPECT_GE(lo, c.min_x) << c.f;
        EXPECT_LE(hi, c.max_x) << c.f;
        // Three jittered points of two draws each per frame.
        sprites_reset();
        // The noise is advanced by hand to find the state the draw should leave: at f = 1 that is
        // 101 * 3 * 2 = 606 steps.
        for (int i = 0; i < c.frames * 6; ++i) picture_noise_next();
        const uint32_t expected_state = sprites_state().picture_noise;
        sprites_reset();
        // Drawing over the earlier curve does no harm, since only the noise state is compared
        // here.
        curve_draw(cv.image, track, c.f, 0x00ABCDEFu);
        EXPECT_EQ(sprites_state().picture_noise, expected_state) << c.f;
    }
}

// ---- Blits ----------------------------------------------------------------------

Pixels numbered_picture(int32_t w, int32_t h, uint32_t base) {
    Pixels p(std::size_t(w) * h);
    // The multiplier is odd, so different indices give different values even after 32-bit
    // wrapping. A pixel copied from the wrong place is therefore noticed.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = base + uint32_t(i) * 0x01010101u;
    return p;
}

// The stated size is not checked against the number of pixels, which lets a test describe a
// picture shorter than it claims. The tests use blend 0 for solid, 1 for chroma, 2 for trans and 3
// for add.
PictureSource source(const Pixels& p, int32_t w, int32_t h, int32_t blend) {
    return PictureSource{p, w, h, blend};
}

// Tests looping over these compare each path with written-out results, so an error common to both
// is still found. The random test further down only compares the paths with each other.
const BlitPath both_paths[] = {BlitPath::portable, BlitPath::simd};

TEST_F(Pictures, SolidCopiesTheClippedPicture) {
    const Pixels pic = numbered_picture(4, 3, 0x10);
    for (BlitPath path : both_paths) {
        Canvas cv(5, 4, 0xEEu);
        picture_blit_solid(cv.image, -1, 2, source(pic, 4, 3, 0), path);
        // Picture columns 1..3 land on x 0..2, rows 0..1 on y 2..3.
        for (int64_t y = 0; y < 4; ++y)
            for (int64_t x = 0; x < 5; ++x) {
                const bool covered = x <= 2 && y >= 2;
                // The index undoes the offset (-1, 2): image pixel (0, 2) takes pic[1] and (2, 3)
                // takes pic[6]. Pixels outside the overlap must keep 0xEE.
                const uint32_t expected = covered ? pic[std::size_t((y - 2) * 4 + x + 1)] : 0xEEu;
                EXPECT_EQ(cv.at(x, y), expected) << x << "," << y;
            }
    }
}

TEST_F(Pictures, SolidPictureLargerThanTheImageCoversItAll) {
    const Pixels pic = numbered_picture(9, 7, 0x100);
    Canvas cv(6, 5);
    picture_blit_solid(cv.image, 0, 0, source(pic, 9, 7, 0), BlitPath::portable);
    // Source rows advance by the full picture width of 9 though only 6 pixels are copied, so (0,
    // 1) must be pic[9] and not pic[6].
    for (int64_t y = 0; y < 5; ++y)
        for (int64_t x = 0; x < 6; ++x) EXPECT_EQ(cv.at(x, y), pic[std::size_t(y * 9 + x)]);
}

TEST_F(Pictures, ChromaSkipsZeroPixels) {
    // Zeros stand at both ends and next to drawn pixels. The whole 32-bit value decides: 0x11 has
    // three zero bytes and is still copied.
    const Pixels pic = {0, 0x11, 0x22, 0, 0x44, 0};
    for (BlitPath path : both_paths) {
        Canvas cv(6, 1, 0x99u);
        picture_blit_chroma(cv.image, 0, 0, source(pic, 6, 1, 1), path);
        const Pixels expected = {0x99, 0x11, 0x22, 0x99, 0x44, 0x99};
        EXPECT_EQ(cv.pixels, expected);
    }
}

TEST_F(Pictures, TransAveragesNonZeroPixels) {
    const Pixels pic = {0x00FFFFFFu, 0, 0xFFFFFFFFu, 0x00000002u, 0x00FF00FFu};
    for (BlitPath path : both_paths) {
        Canvas cv(5, 1, 0);
        // White under white brings out the lost alpha carry, as in the single-pixel blend test, so
        // the blit has to follow the same arithmetic as pixel_blend().
        cv.pixels[2] = 0xFFFFFFFFu;
        cv.pixels[3] = 0x00000001u;
        picture_blit_trans(cv.image, 0, 0, source(pic, 5, 1, 2), path);
        const Pixels expected = {0x007F7F7Fu, 0, 0x7EFEFEFFu, 0x00000001u, 0x007F007Fu};
        EXPECT_EQ(cv.pixels, expected);
    }
}

TEST_F(Pictures, AddSaturatesPerByteAndSkipsTheOddLastPixel) {
    const Pixels pic = {0x80808080u, 0x01020304u, 0x10101010u};
    for (BlitPath path : both_paths) {
        // The first pixel adds 0x80 to 0x90, 0xF0, 1 and 1: the upper two bytes stop at 0xFF and
        // the lower two become 0x81. No carry may pass between bytes. Both paths must leave the
        // odd last pixel untouched.
        Canvas cv(3, 1, 0x90F00101u);
        picture_blit_add(cv.image, 0, 0, source(pic, 3, 1, 3), path);
        EXPECT_EQ(cv.pixels[0], 0xFFFF8181u);
        EXPECT_EQ(cv.pixels[1], 0x91F20405u);
        EXPECT_EQ(cv.pixels[2], 0x90F00101u) << "the third pixel has no partner";
        // Clipped to two columns the pair is complete; clipped to one, nothing.
        Canvas two(2, 1, 0x01010101u), one(1, 1, 0x01010101u);
        picture_blit_add(two.image, 0, 0, source(pic, 3, 1, 3), path);
        picture_blit_add(one.image, 0, 0, source(pic, 3, 1, 3), path);
        EXPECT_EQ(two.pixels, (Pixels{0x81818181u, 0x02030405u}));
        EXPECT_EQ(one.pixels, (Pixels{0x01010101u}));
    }
}

TEST_F(Pictures, BlitsIgnorePicturesShortOfTheirStatedSize) {
    // Three pixels cannot fill the stated 2 x 2, so the whole picture is refused rather than drawn
    // in part.
    const Pixels pic = {1, 2, 3};
    Canvas cv(4, 4);
    for (int32_t blend = 0; blend < 4; ++blend)
        picture_blit(cv.image, 0, 0, source(pic, 2, 2, blend), BlitPath::portable);
    // Here the size 3 x 1 matches the data, so the blend number alone is the reason nothing is
    // drawn.
    picture_blit(cv.image, 0, 0, source(pic, 3, 1, 7), BlitPath::portable);  // unknown blend
    EXPECT_TRUE(cv.touched().empty());
}

TEST_F(Pictures, PackedAndPortableBlitsGiveTheSamePixels) {
    if (!picture_simd_available()) GTEST_SKIP() << "no packed-integer path in this build";
    // The fixed seed repeats the same trials in each run, so a reported trial number can be looked
    // at again.
    std::mt19937 gen(7);
    std::uniform_int_distribution<uint32_t> any;
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t wp = 1 + int32_t(gen() % 13), hp = 1 + int32_t(gen() % 5);
        const uint32_t w = 1 + gen() % 17, h = 1 + gen() % 6;
        // With x from -14 to 15 and y from -6 to 5, pictures of up to 13 x 5 fall inside, across
        // each edge and entirely off the image, which covers empty overlaps as well.
        const int64_t x = int64_t(gen() % 30) - 14, y = int64_t(gen() % 12) - 6;
        Pixels pic(std::size_t(wp) * hp);
        // About a quarter of the pixels are zero so that the skipping in chroma and trans is
        // exercised beside drawn pixels.
        for (uint32_t& p : pic) p = (gen() % 4 == 0) ? 0 : any(gen);
        Pixels base(std::size_t(w) * h);
        for (uint32_t& p : base) p = any(gen);
        for (int32_t blend = 0; blend < 4; ++blend) {
            Canvas a(w, h), b(w, h);
            a.pixels = b.pixels = base;
            // Assigning to a vector may replace its storage, so the view is set again before
            // anything draws through it.
            a.image.pixels = a.pixels;
            b.image.pixels = b.pixels;
            const PictureSource src = source(pic, wp, hp, blend);
            picture_blit(a.image, x, y, src, BlitPath::portable);
            picture_blit(b.image, x, y, src, BlitPath::simd);
            ASSERT_EQ(a.pixels, b.pixels) << "blend " << blend << " trial " << trial;
        }
    }
}

// ---- The whole draw: picture sway -----------------------------------------------

TEST_F(Pictures, PictureSwaysAroundTheImageCorner) {
    const Pixels pic = numbered_picture(4, 4, 0x1000);
    struct Case { int32_t time; float speed; int64_t x, y; };
    // x = rnd(wp sin(0.5 pi speed T) / 2), y = rnd(hp sin(0.8 pi speed T) / 2).
    const Case cases[] = {{0, 1.0f, 0, 0}, {1, 1.0f, 2, 1}, {3, 1.0f, -2, 2}, {9, 0.0f, 0, 0}};
    for (const Case& c : cases) {
        Canvas cv(16, 16);
        const PictureSource src = source(pic, 4, 4, picture_blend_solid);
        // Style -1 selects no pattern, so the picture is the only thing drawn.
        picture_draw(cv.image, &src, c.time, -1, 0, c.speed, zero_bins());
        Canvas expected(16, 16);
        picture_blit_solid(expected.image, c.x, c.y, src, BlitPath::portable);
        EXPECT_EQ(cv.pixels, expected.pixels) << "T " << c.time;
        EXPECT_FALSE(cv.touched().empty());
    }
}

TEST_F(Pictures, DrawPathsAgreeForEveryBlend) {
    if (!picture_simd_available()) GTEST_SKIP() << "no packed-integer path in this build";
    Pixels pic = numbered_picture(33, 21, 0x00102030u);
    // The width 33 is not a multiple of 5, so the zeros shift from row to row and meet different
    // positions in a packed group. The odd width also leaves add an unpaired pixel when the row is
    // not clipped.
    for (std::size_t i = 0; i < pic.size(); i += 5) pic[i] = 0;
    for (int32_t blend = 0; blend < 4; ++blend) {
        for (int32_t time = 0; time < 40; time += 7) {
            Canvas a(48, 40, 0x40404040u), b(48, 40, 0x40404040u);
            const PictureSource src = source(pic, 33, 21, blend);
            // picture_draw() takes no path argument and reads this shared setting, so it must be
            // set before each of the two draws.
            sprites_state().picture_blit_path = BlitPath::portable;
            picture_draw(a.image, &src, time, -1, 0, 0.37f, zero_bins());
            sprites_state().picture_blit_path = BlitPath::simd;
            picture_draw(b.image, &src, time, -1, 0, 0.37f, zero_bins());
            ASSERT_EQ(a.pixels, b.pixels) << "blend " << blend << " T " << time;
        }
    }
}

// ---- Style 0: dot rings -----------------------------------------------------------

TEST_F(Pictures, DotRingAtRestSitsBelowTheCentreInPinkishWhite) {
    const DotRing r = dot_ring_at(64, 64, 0, 0, 0, 0.0f);
    EXPECT_EQ(r.x, 32);
    EXPECT_EQ(r.y, 40);       // 32 + rnd(cos 0 * 8)
    EXPECT_EQ(r.radius, 36);  // rnd(1 * 32 + 1 * 4)
    EXPECT_EQ(r.colour, picture_colour(255, 128, 255));  // 127.5 rounds to the even 128
}

// T + 100ab with a = -1, b = 1 is the 32-bit number 2^32 - 100 read unsigned.
TEST_F(Pictures, DotRingSumsWrapAsUnsigned) {
    const float speed = 0.001f;
    // The float speed is widened rather than written as 0.001L. The angle pi * s * ab is about
    // 13.5 million radians, and the tiny rounding error of 0.001f already moves it by about 0.6
    // radians.
    const long double s = speed;
    const long double ab = 4294967196.0L, a = 4294967196.0L, b = 100.0L;
    // Maps a wave value from -1 to 1 onto a colour byte from 0 to 255.
    const auto byte = [](long double v) { return uint32_t(rnd((v + 1) * 127.5L)); };
    const DotRing r = dot_ring_at(256, 128, 0, -1, 1, speed);
    EXPECT_EQ(r.colour, picture_colour(byte(std::cos(2 * pi * s * ab)), byte(std::sin(1.5L * pi * s * ab)),
                                       byte(std::cos(pi * s * ab))));
    // The sides 256 and 128 differ on purpose: the radius takes half the width, 128, and a
    // sixteenth of the height, 8, so exchanged sides would fail.
    EXPECT_EQ(r.radius, rnd((std::sin(0.3L * pi * s * ab) + 1) * 128 + std::cos(0.5L * pi * s * ab) * 8));
    EXPECT_EQ(r.x, 128 + rnd(std::sin(pi * s * a) * 32));
    EXPECT_EQ(r.y, 64 + rnd(std::cos(pi * s * b) * 16));
    // The signed reading would put the ring elsewhere: the case tells them apart.
    EXPECT_NE(r.x, 128 + rnd(std::sin(pi * s * -100.0L) * 32));
}

TEST_F(Pictures, RingsStyleWithAmountZeroDrawsOneRing) {
    Canvas cv(64, 64);
    picture_draw(cv.image, nullptr, 0, picture_style_rings, 0, 0.0f, zero_bins());
    const std::set<Point> pts = cv.touched();
    ASSERT_GT(pts.size(), 50u);
    // The jitter can place several points of one ring on the same pixel, so each result of
    // repeated blending is accepted rather than a single shade.
    const std::set<uint32_t> shades = repeated_blends(picture_colour(255, 128, 255));
    for (const auto& [x, y] : pts) {
        EXPECT_TRUE(shades.count(cv.at(x, y))) << std::hex << cv.at(x, y);
        const double d = std::hypot(double(x - 32), double(y - 40));
        EXPECT_GT(d, 36 - 7.0);
        EXPECT_LT(d, 36 + 7.0);
    }
}

TEST_F(Pictures, RingsStyleUsesHalfTheAmountRoundedDown) {
    Canvas two(96, 96), three(96, 96), zero(96, 96);
    picture_draw(two.image, nullptr, 17, picture_style_rings, 2, 0.013f, zero_bins());
    const uint32_t after_two = sprites_state().picture_noise;
    // Both draws must begin with the same noise, otherwise the jitter alone would make the
    // pictures differ.
    sprites_reset();
    picture_draw(three.image, nullptr, 17, picture_style_rings, 3, 0.013f, zero_bins());
    EXPECT_EQ(two.pixels, three.pixels);
    EXPECT_EQ(sprites_state().picture_noise, after_two);
    sprites_reset();
    picture_draw(zero.image, nullptr, 17, picture_style_rings, 0, 0.013f, zero_bins());
    EXPECT_LT(zero.touched().size(), two.touched().size()) << "nine rings cover more than one";
}

TEST_F(Pictures, NegativeAmountsWrappedRoundDrawNoCountedPattern) {
    for (int32_t style : {picture_style_rings, picture_style_curves}) {
        Canvas cv(32, 32);
        // This is -1 read as unsigned. It must draw nothing, whereas 0x7FFFFFFF in the next test
        // is a large positive amount that is capped and still draws.
        picture_draw(cv.image, nullptr, 5, style, 0xFFFFFFFFu, 0.1f, zero_bins());
        EXPECT_TRUE(cv.touched().empty()) << style;
    }
}

// Rings and curves run (2l + 1)^2 times with l = AMOUNT / 2, a curve track
// holding 4l keys: l stops at picture_pattern_half_max. The amounts rise
// and the asserts stop at the first one past the bound, so an unbounded
// draw fails on a count it can finish, long before 10^8.
TEST_F(Pictures, CountedPatternsStopAtTheirBound) {
    constexpr uint64_t side = 2 * picture_pattern_half_max + 1;
    const auto bounded = [](uint32_t amount) {
        // Where the bound does not apply, an amount of 17 gives l = 8, so 289 rings or curves and
        // 32 keys; 18 gives l = 9, so 361 and 36.
        const uint64_t l = std::min<uint64_t>(amount / 2, picture_pattern_half_max);
        return std::pair{(2 * l + 1) * (2 * l + 1), 4 * l};
    };
    for (const uint32_t amount : {2u, 17u, 18u, 20u, 1000u, 100000000u, 0x7FFFFFFFu}) {
        Canvas rings(16, 16);
        // The counters are cleared so that the numbers checked belong to this draw alone.
        sprites_state().work = {};
        picture_draw(rings.image, nullptr, 5, picture_style_rings, amount, 0.1f, zero_bins());
        ASSERT_EQ(sprites_state().work.picture_rings, bounded(amount).first) << amount;
        ASSERT_LE(sprites_state().work.picture_rings, side * side);

        Canvas curves(16, 16);
        sprites_state().work = {};
        picture_draw(curves.image, nullptr, 5, picture_style_curves, amount, 0.1f, zero_bins());
        ASSERT_EQ(sprites_state().work.picture_curves, bounded(amount).first) << amount;
        // One track is allocated for all of them: 4l keys.
        ASSERT_EQ(sprites_state().work.picture_curve_keys, bounded(amount).second) << amount;
    }
}

TEST_F(Pictures, UnknownStylesDrawOnlyThePicture) {
    for (int32_t style : {2, 9, 12, -1}) {
        Canvas cv(32, 32);
        // With no picture given, any pixel drawn would have to come from a pattern.
        picture_draw(cv.image, nullptr, 5, style, 4, 0.1f, zero_bins());
        EXPECT_TRUE(cv.touched().empty()) << style;
        EXPECT_EQ(sprites_state().picture_noise, picture_noise_start);
    }
}

// ---- Style 1: curve bundles -------------------------------------------------------

TEST_F(Pictures, CurveKeysAtRestFollowTheirIntegerAngles) {
    SplineTrack track;
    spline_init(track, 8);
    // At time 0 and speed 0 the terms driven by speed alone stand still. The small wobbles remain,
    // because constants such as 0.0025 are added to the speed before it scales them.
    curve_bundle_track(track, 200, 100, 0, 0, 0, 2, 0.0f);
    ASSERT_EQ(track.count, 8u);
    for (uint32_t j = 1; j <= 8; ++j) {
        const SplineKey& key = track.keys[j - 1];
        const long double k = 8 * j;
        EXPECT_EQ(key.time, int32_t(128 * j));
        EXPECT_FLOAT_EQ(key.tension, 0.85f);
        // sin(30k) and cos(40k): the integers themselves are the angles.
        const long double x = 1.5L * (200 + std::sin(30 * k) * pi * 0.0025L * 50 + std::cos(40 * k) * pi * 0.0015L * 100) + 100;
        const long double y = 1.5L * (25 + std::sin(20 * k) * pi * 0.005L * 50 + std::cos(50 * k) * pi * 0.001L * 25) + 50;
        // The comparison is exact: the expected value is rounded once, from long double to float.
        // Rounding an intermediate term to float in the implementation could break it.
        EXPECT_EQ(key.x, float(x)) << j;
        EXPECT_EQ(key.y, float(y)) << j;
        EXPECT_EQ(key.z, 3.0f);
    }
    // Tangents were made: the inner keys carry half the neighbours' difference.
    EXPECT_FLOAT_EQ(track.keys[1].tan_x, (track.keys[2].x - track.keys[0].x) * 0.85f);
    // The first key has no neighbour before it to form a difference with, so its tangent is 0.
    EXPECT_EQ(track.keys[0].tan_x, 0.0f);
}

TEST_F(Pictures, CurveKeysWrapNegativeGridPositions) {
    SplineTrack track;
    spline_init(track, 4);
    const float speed = 0.01f;
    const long double s = speed;
    // With T = 3 and a = -1, the sums 3 - 128 and 3 - 512 wrap to 4294967171 and 4294966787, and
    // the waves take those large values. The integer angles add a to k = 8 before multiplying,
    // which gives the factors 7 below.
    curve_bundle_track(track, 128, 128, 3, -1, 0, 1, speed);
    // Key 1 (k = 8) with a = -1, b = 0.
    const long double x = 1.5L * (std::sin(pi * s * (3.0L + 4294967296.0L - 128)) * 32 +
                                  std::cos(pi * (s + 0.002L) * 3.0L) * 128 +
                                  std::sin(3.0L + 30 * 7) * pi * (s + 0.0025L) * 32 +
                                  std::cos(3.0L + 40 * 7) * pi * (s + 0.0015L) * 64) + 64;
    const long double y = 1.5L * (std::cos(pi * s * 3.0L) * 32 +
                                  std::sin(pi * (s + 0.005L) * (3.0L + 4294967296.0L - 512)) * 128 +
                                  std::sin(3.0L + 20 * 7) * pi * (s + 0.005L) * 64 +
                                  std::cos(3.0L + 50 * 8) * pi * (s + 0.001L) * 32) + 64;
    EXPECT_EQ(track.keys[0].x, float(x));
    EXPECT_EQ(track.keys[0].y, float(y));
    // The time shift is 4 sin(0.03 pi) = 0.38, which rounds to 0, so the key stays at 128.
    EXPECT_EQ(track.keys[0].time, 128 + rnd(4 * std::sin(pi * s * 3.0L)));
    EXPECT_FLOAT_EQ(track.keys[0].tension, float(0.25L * std::cos(pi * s * 515.0L) + 0.6L));
}

TEST_F(Pictures, CurvesStyleNeedsAnAmountOfTwo) {
    // Both amounts halve to l = 0, and a track of 4l keys is then empty. The rings style differs:
    // at l = 0 it still draws one ring.
    for (uint32_t amount : {0u, 1u}) {
        Canvas cv(64, 64);
        picture_draw(cv.image, nullptr, 10, picture_style_curves, amount, 0.01f, zero_bins());
        EXPECT_TRUE(cv.touched().empty()) << amount;
        EXPECT_EQ(sprites_state().picture_noise, picture_noise_start);
    }
}

TEST_F(Pictures, CurvesStyleDrawsNineCurvesInTheirColours) {
    const float speed = 0.0037f;
    const uint32_t time = 200;
    const long double s = speed;
    std::set<uint32_t> colours;
    const auto byte = [](long double v) { return uint32_t(rnd((v + 1) * 127.5L)); };
    // a b is -1, 0 or 1; T + 100 a b wraps as a 32-bit number (200 - 100 = 100 for -1).
    for (uint32_t ab : {0xFFFFFFFFu, 0u, 1u}) {
        // The three channels use different steps, 100, 75 and 50. For a product of -1 the times
        // are 100, 125 and 150, so nine curves share just three colours.
        const long double red = uint32_t(time + 100u * ab), green = uint32_t(time + 75u * ab),
                          blue = uint32_t(time + 50u * ab);
        colours.insert(picture_colour(byte(std::cos(2 * pi * s * red)), byte(std::sin(1.5L * pi * s * green)),
                                      byte(std::cos(pi * s * blue))));
    }
    Canvas cv(256, 256);
    picture_draw(cv.image, nullptr, time, picture_style_curves, 2, speed, zero_bins());
    const std::set<Point> pts = cv.touched();
    ASSERT_GT(pts.size(), 100u);
    std::set<uint32_t> seen;
    for (const auto& [x, y] : pts) seen.insert(cv.at(x, y));
    // The check runs one way only, because a later curve may paint over an earlier one.
    for (uint32_t c : seen) EXPECT_TRUE(colours.count(c)) << std::hex << c;
}

// ---- Styles 10 and 11: the spectrum ----------------------------------------------

TEST_F(Pictures, SpectrumDotsOfASilentSpectrum) {
    Canvas cv(64, 64);
    picture_draw(cv.image, nullptr, 0, picture_style_spectrum_dots, 2, 0.0f, zero_bins());
    // c = rnd(0.025 * 1888) = 47; colour (47, rnd(35.25) = 35, 47), blended once on black.
    const uint32_t shade = average(picture_colour(47, 35, 47), 0);
    EXPECT_EQ(shade, 0x171117u);
    // Together with the two tests below, the heights follow rnd(level * (H - 1) * m) + H div (m +
    // 3) for m = 1, 3, 4, 6 and 7. In silence the first part is 0, which leaves 64 div 4, 6, 7, 9
    // and 10.
    std::set<Point> expected;
    for (int64_t x : {0, 63})
        for (int64_t y : {16, 10, 9, 7, 6}) expected.insert({x, y});
    EXPECT_EQ(cv.touched(), expected);
    for (const Point& p : expected) EXPECT_EQ(cv.at(p.first, p.second), shade);
}

TEST_F(Pictures, SpectrumDotsFollowTheBinLevel) {
    SpectrumBins bins = zero_bins();
    bins[511] = 0.1f;
    bins[0] = 1.0f;
    Canvas cv(64, 64);
    picture_draw(cv.image, nullptr, 0, picture_style_spectrum_dots, 2, 0.0f, bins);
    // Column 63 reads bin 511: c = rnd(0.125 * 1888) = 236.
    const uint32_t loud = average(picture_colour(236, 177, 236), 0);
    std::set<Point> col63;
    // The level 0.1 adds 6.3 m to the silent heights: 6 + 16, 19 + 10, 25 + 9, 38 + 7 and 44 + 6.
    for (int64_t y : {22, 29, 34, 45, 50}) {
        col63.insert({63, y});
        EXPECT_EQ(cv.at(63, y), loud) << y;
    }
    // Column 0 reads bin 0 at level 1: every one of its dots (63 m + H div d)
    // lies past the top of a 64-pixel image.
    EXPECT_EQ(cv.touched(), col63);
}

TEST_F(Pictures, SpectrumBrightnessCapsAt255) {
    SpectrumBins bins = zero_bins();
    bins.fill(0.2f);
    // rnd((0.2 + 0.025) * 1888) = 425, capped to 255: colour (255, 191, 255).
    // Heights rnd(0.2 * 399 m) + 400 div d: 180, 305, 376; the others are past the top.
    Canvas cv(2, 400);
    picture_draw(cv.image, nullptr, 0, picture_style_spectrum_dots, 2, 0.0f, bins);
    const uint32_t shade = average(picture_colour(255, 191, 255), 0);
    std::set<Point> expected;
    for (int64_t x : {0, 1})
        for (int64_t y : {180, 305, 376}) expected.insert({x, y});
    EXPECT_EQ(cv.touched(), expected);
    for (const auto& [x, y] : expected) EXPECT_EQ(cv.at(x, y), shade);
}

TEST_F(Pictures, SpectrumUsesAtMost512ColumnsAndNeedsTwo) {
    Canvas wide(1024, 32);
    // The amount 1000 is cut to 512 columns, one for each bin, and these are still spread from the
    // left edge to the right.
    picture_draw(wide.image, nullptr, 0, picture_style_spectrum_dots, 1000, 0.0f, zero_bins());
    std::set<int64_t> columns;
    for (const Point& p : wide.touched()) columns.insert(p.first);
    EXPECT_EQ(columns.size(), 512u);
    EXPECT_TRUE(columns.count(0) && columns.count(1023));
    for (int32_t style : {picture_style_spectrum_dots, picture_style_spectrum_rings}) {
        // Two columns are the least that can put one on each edge, so smaller amounts draw nothing
        // in either spectrum style.
        for (uint32_t amount : {0u, 1u}) {
            Canvas cv(32, 32);
            picture_draw(cv.image, nullptr, 0, style, amount, 0.0f, zero_bins());
            EXPECT_TRUE(cv.touched().empty()) << style << " " << amount;
        }
    }
}

TEST_F(Pictures, SpectrumRingsOfASilentSpectrum) {
    Canvas cv(64, 64);
    picture_draw(cv.image, nullptr, 0, picture_style_spectrum_rings, 2, 0.0f, zero_bins());
    // Two rings of radius 64/32 = 2 at (0, 4) and (63, 4);
    // c = rnd(0.03333 * 888) = 30, colour (30, rnd(22.5) = 22, 30).
    const std::set<uint32_t> shades = repeated_blends(picture_colour(30, 22, 30));
    const std::set<Point> pts = cv.touched();
    ASSERT_FALSE(pts.empty());
    for (const auto& [x, y] : pts) {
        // Each pixel is measured from the nearer of the two centres. There is no lower limit,
        // because jitter of up to 4 pixels can carry points of a ring of radius 2 right across its
        // centre.
        const double d = std::min(std::hypot(double(x), double(y - 4)), std::hypot(double(x - 63), double(y - 4)));
        EXPECT_LE(d, 2 + 7.0) << x << "," << y;
        EXPECT_TRUE(shades.count(cv.at(x, y)));
    }
}

TEST_F(Pictures, SpectrumRingsGrowWithTheLevel) {
    SpectrumBins bins = zero_bins();
    bins.fill(0.1f);
    Canvas cv(256, 256);
    picture_draw(cv.image, nullptr, 0, picture_style_spectrum_rings, 2, 0.0f, bins);
    // y = rnd(3 * 0.1 * 255) + 16 = 93; radius = rnd(1.25 * 0.1 * 255) + 8 = 40.
    for (const auto& [x, y] : cv.touched()) {
        // The centres are 255 pixels apart and each ring reaches at most about 47, so the nearer
        // centre is the one the pixel belongs to. The product 3 * 0.1f * 255 lies just above 76.5,
        // since 0.1f is slightly more than 0.1, hence 77 and y = 93.
        const double d = std::min(std::hypot(double(x), double(y - 93)), std::hypot(double(x - 255), double(y - 93)));
        EXPECT_GT(d, 40 - 7.0);
        EXPECT_LT(d, 40 + 7.0);
    }
}

}  // namespace
