// Move lists: creation, the warp maps and their sliced building, and the
// warp through a blend of two maps on both the SIMD and the portable path.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "sprites/sprites_local.h"

namespace {

uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t v = 0;
    std::memcpy(&v, bytes, 4);
    return v;
}

uint8_t byte_of(uint32_t pixel, int k) { return static_cast<uint8_t>(pixel >> (8 * k)); }

MoveList make_list(uint32_t w, uint32_t h, uint8_t grey = 0) {
    MoveList list;
    EXPECT_TRUE(movelist_create(list, w, h, grey, grey, grey));
    return list;
}

// Every entry points at its own pixel, except where the pixel below or to
// the right would not exist.
std::vector<WarpEntry> identity_map(uint32_t w, uint32_t h) {
    std::vector<WarpEntry> map(std::size_t{w} * h);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            map[r * w + c] = WarpEntry{static_cast<int16_t>(std::min(r, h - 2) * 128),
                                       static_cast<int16_t>(std::min(c, w - 2) * 128)};
    return map;
}

using WarpFn = void (*)(MoveList&, std::span<const WarpEntry>, int32_t);

struct WarpPath {
    const char* name;
    WarpFn fn;
};

class WarpPaths : public ::testing::TestWithParam<WarpPath> {};

}  // namespace

TEST(MoveListCreate, FillsBothImagesWithTheOpaqueColour) {
    MoveList list;
    ASSERT_TRUE(movelist_create(list, 4, 3, 255, 128, 0));
    EXPECT_EQ(list.width, 4u);
    EXPECT_EQ(list.height, 3u);
    ASSERT_EQ(list.image.size(), 12u);
    ASSERT_EQ(list.back_image.size(), 12u);
    EXPECT_EQ(list.map1.size(), 12u);
    EXPECT_EQ(list.map2.size(), 12u);
    for (uint32_t p : list.image) EXPECT_EQ(p, rgba(255, 128, 0, 255));
    for (uint32_t p : list.back_image) EXPECT_EQ(p, rgba(255, 128, 0, 255));
    EXPECT_EQ(list.map_progress, 0u);
    EXPECT_TRUE(list.picture.empty());
}

TEST(MoveListCreate, RefusesSidesTheMapsCannotAddress) {
    struct Case {
        uint32_t w, h;
        bool ok;
    };
    for (Case c : {Case{2, 2, true}, Case{256, 256, true}, Case{256, 2, true}, Case{1, 8, false},
                   Case{8, 1, false}, Case{257, 16, false}, Case{16, 257, false}, Case{0, 0, false}}) {
        MoveList list;
        EXPECT_EQ(movelist_create(list, c.w, c.h, 1, 2, 3), c.ok) << c.w << "x" << c.h;
        if (!c.ok) {
            EXPECT_EQ(list.width, 0u);
            EXPECT_TRUE(list.image.empty());
        }
    }
}

TEST(MoveListMap, NoTwistNoAmountIsTheIdentityClampedAtTheLastRowAndColumn) {
    for (auto [w, h] : {std::pair{6u, 4u}, std::pair{7u, 5u}, std::pair{2u, 2u}}) {
        MoveList list = make_list(w, h);
        movelist_build_map(list, w * h, 0.0f, 0.0f, false);
        EXPECT_EQ(list.map_progress, 0u);
        const auto expected = identity_map(w, h);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(list.map1[i].row, expected[i].row) << w << "x" << h << " entry " << i;
            EXPECT_EQ(list.map1[i].col, expected[i].col) << w << "x" << h << " entry " << i;
        }
    }
}

TEST(MoveListMap, ZoomWithoutTwistMatchesHandValues) {
    // Twist 0, mode off, amount 1: s = 0.94 - 0.1 r. The corner (0, 0) of a
    // 4 x 4 list has x = y = -1, r = sqrt 2, s = 0.798579; the source is
    // (1 - 0.798579) * 2 * 128 = 51.56 -> 52 in both coordinates. The centre
    // pixel (2, 2) stays at 2 * 128.
    MoveList list = make_list(4, 4);
    movelist_build_map(list, 16, 0.0f, 1.0f, false);
    EXPECT_EQ(list.map1[0].row, 52);
    EXPECT_EQ(list.map1[0].col, 52);
    EXPECT_EQ(list.map1[2 * 4 + 2].row, 256);
    EXPECT_EQ(list.map1[2 * 4 + 2].col, 256);
    // Pixel (column 1, row 2): x = -0.5, y = 0, r = 0.5, s = 0.89:
    // column (1 - 0.445) * 256 = 142.08 -> 142, row 256.
    EXPECT_EQ(list.map1[2 * 4 + 1].row, 256);
    EXPECT_EQ(list.map1[2 * 4 + 1].col, 142);
}

TEST(MoveListMap, TwistTurnsAroundTheCentre) {
    // With twist the entries move off the zoom's radial line, by the same
    // angle for points at the same distance: a(r) = A sin(15 r).
    MoveList list = make_list(64, 64);
    movelist_build_map(list, 64 * 64, 2.5f, 1.0f, true);
    const long double A = 2.5L * 3.1415926536L * 0.09L;
    // The pixel on the right axis at distance 0.5 (column 48, row 32).
    const long double a = A * std::sin(15.0L * 0.5L);
    const long double s = std::fabs(a) * (1.1L - 0.5L) + 1.1L;
    const int32_t row = rnd((0.5L * s * std::sin(a) + 1.0L) * 32 * 128);
    const int32_t col = rnd((0.5L * s * std::cos(a) + 1.0L) * 32 * 128);
    EXPECT_EQ(list.map1[32 * 64 + 48].row, row);
    EXPECT_EQ(list.map1[32 * 64 + 48].col, col);
    // Every entry stays where the pixel after it exists.
    for (const WarpEntry& e : list.map1) {
        EXPECT_GE(e.row, 0);
        EXPECT_LT(e.row, 63 * 128);
        EXPECT_GE(e.col, 0);
        EXPECT_LT(e.col, 63 * 128);
    }
}

TEST(MoveListMap, SlicedBuildLatchesItsParametersAndSwapsWhenComplete) {
    MoveList list = make_list(256, 256);
    MoveList whole = make_list(256, 256);
    movelist_build_map(whole, 256 * 256, 0.1f, 0.5f, false);

    // 655 entries a frame: 100 frames leave 36 entries for the 101st.
    const std::vector<WarpEntry> before = list.map1;
    for (int frame = 0; frame < 100; ++frame) {
        // Later arguments are ignored while the map is being built.
        movelist_build_map(list, 655, frame == 0 ? 0.1f : 9.0f, frame == 0 ? 0.5f : 0.0f, frame != 0);
        ASSERT_EQ(list.map_progress, 655u * (frame + 1));
    }
    EXPECT_EQ(list.map_progress, 65500u);
    EXPECT_EQ(std::memcmp(list.map1.data(), before.data(), before.size() * 4), 0);
    movelist_build_map(list, 655, 3.0f, 3.0f, true);
    EXPECT_EQ(list.map_progress, 0u);
    ASSERT_EQ(list.map1.size(), whole.map1.size());
    EXPECT_EQ(std::memcmp(list.map1.data(), whole.map1.data(), whole.map1.size() * 4), 0);

    // The next call starts a new map with its own parameters.
    movelist_build_map(list, 10, 2.5f, 0.1f, true);
    EXPECT_EQ(list.map_progress, 10u);
    EXPECT_FLOAT_EQ(list.map_twist, 2.5f);
    EXPECT_FLOAT_EQ(list.map_amount, 0.1f);
    EXPECT_TRUE(list.map_mode);
    // A count of 0 does nothing at all.
    movelist_build_map(list, 0, 1.0f, 1.0f, false);
    EXPECT_EQ(list.map_progress, 10u);
}

TEST(MoveListMap, BothLoadTimeBuildsLeaveTheSecondMapCurrent) {
    MoveList list = make_list(32, 32);
    movelist_build_map(list, 32 * 32, 2.5f, 0.1f, true);
    movelist_build_map(list, 32 * 32, 0.1f, 0.5f, false);
    MoveList first = make_list(32, 32);
    movelist_build_map(first, 32 * 32, 2.5f, 0.1f, true);
    MoveList second = make_list(32, 32);
    movelist_build_map(second, 32 * 32, 0.1f, 0.5f, false);
    EXPECT_EQ(std::memcmp(list.map1.data(), second.map1.data(), 32 * 32 * 4), 0);
    EXPECT_EQ(std::memcmp(list.map2.data(), first.map1.data(), 32 * 32 * 4), 0);
}

TEST_P(WarpPaths, IdentityDarkensAUniformPictureBy2) {
    // 200 down the column: (200 * 255) >> 8 = 199; across: 198.
    MoveList list = make_list(8, 6, 200);
    const auto id = identity_map(8, 6);
    list.map1 = id;
    GetParam().fn(list, id, 12345);
    for (uint32_t p : list.image) EXPECT_EQ(p, rgba(198, 198, 198, 253));
    // The images were exchanged: the old picture is now the back image.
    for (uint32_t p : list.back_image) EXPECT_EQ(p, rgba(200, 200, 200, 255));
}

TEST_P(WarpPaths, KnownPictureThroughAKnownMap) {
    // A 4 x 4 picture whose pixel (c, r) has red 16 c + 64 r (only red
    // varies, the other channels 0). Map: every pixel takes its colour from
    // a quarter pixel below and half a pixel right of its own position.
    MoveList list = make_list(4, 4);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) list.image[r * 4 + c] = rgba(16 * c + 64 * r, 0, 0, 0);
    std::vector<WarpEntry> map(16);
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            map[r * 4 + c] = WarpEntry{static_cast<int16_t>(std::min(r, 2u) * 128 + 32),
                                       static_cast<int16_t>(std::min(c, 2u) * 128 + 64)};
    list.map1 = map;
    const auto source = list.image;
    GetParam().fn(list, map, 0);
    // Phase 0 still multiplies by 32767 / 32768: an entry e becomes
    // (e * 32767) >> 15, one less than e for every e > 0. So row 128 r + 32
    // reads row r with 8-bit fraction 62, column 128 c + 64 column c with 126.
    auto red = [&](uint32_t rr, uint32_t cc) { return uint32_t{byte_of(source[rr * 4 + cc], 0)}; };
    for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t ri = std::min(r, 2u), ci = std::min(c, 2u);
            const uint32_t left = (red(ri, ci) * (255 - 62) + red(ri + 1, ci) * 62) >> 8;
            const uint32_t right = (red(ri, ci + 1) * (255 - 62) + red(ri + 1, ci + 1) * 62) >> 8;
            const uint32_t expected = (left * (255 - 126) + right * 126) >> 8;
            EXPECT_EQ(byte_of(list.image[r * 4 + c], 0), expected) << c << "," << r;
            EXPECT_EQ(byte_of(list.image[r * 4 + c], 3), 0);
        }
    }
    // By hand for pixel (0, 0): down the columns (0 * 193 + 64 * 62) >> 8 = 15
    // and (16 * 193 + 80 * 62) >> 8 = 31, across (15 * 129 + 31 * 126) >> 8 = 22.
    EXPECT_EQ(byte_of(list.image[0], 0), 22);
    // Pixel (3, 3) reads the last 2 x 2 block: 160, 176, 224, 240.
    // (160 * 193 + 224 * 62) >> 8 = 174, (176 * 193 + 240 * 62) >> 8 = 190,
    // (174 * 129 + 190 * 126) >> 8 = 181.
    EXPECT_EQ(byte_of(list.image[15], 0), 181);
}

TEST_P(WarpPaths, PhaseSelectsAndClampsTheMaps) {
    // Map 1 points every pixel at (0, 0), the other map at (1, 1); pixel
    // (0, 0) is red, (1, 1) is green, the rest black. Phase 32767 turns the
    // entry 128 into (128 * 32767) >> 15 = 127: fraction 254 of the way to
    // (1, 1), so green reads (255 * 254 >> 8) * 254 >> 8 = 251.
    struct Case {
        int32_t phase;
        uint8_t red, green;
    };
    for (Case c : {Case{0, 253, 0}, Case{-5, 253, 0}, Case{32767, 0, 251}, Case{40000, 0, 251},
                   Case{16384, 0, 0}}) {
        MoveList list = make_list(4, 4);
        list.image[0] = rgba(255, 0, 0, 0);
        list.image[5] = rgba(0, 255, 0, 0);
        std::vector<WarpEntry> at00(16, WarpEntry{0, 0});
        std::vector<WarpEntry> at11(16, WarpEntry{128, 128});
        list.map1 = at00;
        GetParam().fn(list, at11, c.phase);
        if (c.phase == 16384) {
            // Just over the middle: (0 * 16383 + 128 * 16384) >> 15 = 64,
            // eight fraction bits 128: a quarter of each of the four pixels.
            const uint32_t red_left = (255 * 127) >> 8;             // column 0, down the rows
            const uint32_t red = (red_left * 127) >> 8;             // across
            const uint32_t green_right = (255 * 128) >> 8;
            const uint32_t green = (green_right * 128) >> 8;
            EXPECT_EQ(byte_of(list.image[7], 0), red);
            EXPECT_EQ(byte_of(list.image[7], 1), green);
        } else {
            EXPECT_EQ(byte_of(list.image[7], 0), c.red) << c.phase;
            EXPECT_EQ(byte_of(list.image[7], 1), c.green) << c.phase;
        }
    }
}

TEST_P(WarpPaths, MapOfAnotherSizeLeavesThePictureAlone) {
    MoveList list = make_list(8, 8, 100);
    list.map1 = identity_map(8, 8);
    const auto other = identity_map(4, 4);
    GetParam().fn(list, other, 100);
    for (uint32_t p : list.image) EXPECT_EQ(p, rgba(100, 100, 100, 255));
}

TEST_P(WarpPaths, ForeignEntriesNeverReadOutsideThePicture) {
    // A map from a larger list (or any garbage) is clamped to this picture:
    // the far corner entries read the last 2 x 2 block.
    MoveList list = make_list(5, 3, 0);
    list.image.back() = rgba(255, 255, 255, 255);
    std::vector<WarpEntry> far(15, WarpEntry{32767, 32767});
    std::vector<WarpEntry> neg(15, WarpEntry{-32768, -32768});
    list.map1 = far;
    GetParam().fn(list, far, 0);
    // (2 * 128 - 1, 4 * 128 - 1): fraction 254 of the way to the last pixel.
    const uint32_t down = (255 * 254) >> 8, expected = (down * 254) >> 8;
    EXPECT_EQ(byte_of(list.image[0], 0), expected);
    std::fill(list.image.begin(), list.image.end(), rgba(0, 0, 0, 0));
    list.image.back() = rgba(255, 255, 255, 255);
    list.map1 = neg;
    GetParam().fn(list, neg, 32767);
    for (uint32_t p : list.image) EXPECT_EQ(byte_of(p, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Both, WarpPaths,
                         ::testing::Values(WarpPath{"portable", movelist_warp_portable},
                                           WarpPath{"simd", movelist_warp_simd}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoveListWarp, SimdAndPortableGiveTheSameIntegers) {
    EXPECT_TRUE(movelist_simd_available()) << "x86-64 always has SSE2";
    std::mt19937 gen(7);
    for (auto [w, h] : {std::pair{256u, 256u}, std::pair{37u, 5u}, std::pair{2u, 2u}, std::pair{3u, 131u}}) {
        MoveList a = make_list(w, h);
        for (uint32_t& p : a.image) p = gen();
        movelist_build_map(a, w * h, 2.5f, 0.1f, true);
        movelist_build_map(a, w * h, 0.1f, 0.5f, false);
        // Also a map of random numbers, clamped by the warp.
        std::vector<WarpEntry> noise(std::size_t{w} * h);
        for (WarpEntry& e : noise) e = WarpEntry{static_cast<int16_t>(gen()), static_cast<int16_t>(gen())};
        MoveList b = a;
        for (int32_t phase : {0, 1, 16384, 32766, 32767, -1, 70000}) {
            movelist_warp_portable(a, a.map2, phase);
            movelist_warp_simd(b, b.map2, phase);
            ASSERT_EQ(a.image, b.image) << w << "x" << h << " phase " << phase;
            movelist_warp_portable(a, noise, phase);
            movelist_warp_simd(b, noise, phase);
            ASSERT_EQ(a.image, b.image) << w << "x" << h << " noise phase " << phase;
        }
    }
}

TEST(MoveListWarp, DefaultPathFollowsTheSwitch) {
    MoveList a = make_list(16, 16);
    std::mt19937 gen(3);
    for (uint32_t& p : a.image) p = gen();
    movelist_build_map(a, 256, 2.5f, 1.0f, true);
    MoveList b = a;
    sprites_state().movelist_simd = false;
    movelist_warp(a, a.map1, 1000);
    sprites_state().movelist_simd = true;
    movelist_warp(b, b.map1, 1000);
    EXPECT_EQ(a.image, b.image);
    EXPECT_NE(a.image, a.back_image);
}
