/*
 * Checks the rounding, frame timing, string and random helpers. Rounding goes to the nearest whole
 * number, halves to the even one, and the frame conversions keep to the same rule at 60 frames a
 * second. The random generator holds one shared state, so a test that needs a known sequence calls
 * rand_reset first.
 */
#include "common/common.h"

#include <gtest/gtest.h>

#include <set>

TEST(Rnd, RoundsHalfwayCasesToEven) {
    struct Case { long double x; int32_t expected; };
    const Case cases[] = {{0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {-0.5L, 0}, {-1.5L, -2},
                          {4.5L, 4}, {1.4999L, 1}, {1.5001L, 2}, {-2.7L, -3}};
    for (const Case& c : cases) EXPECT_EQ(rnd(c.x), c.expected) << static_cast<double>(c.x);
}

TEST(Rnd, SaturatesOutsideInt32) {
    EXPECT_EQ(rnd(1e30L), INT32_MAX);
    EXPECT_EQ(rnd(-1e30L), INT32_MIN);
}

TEST(FrameClock, MillisecondsToFramesTiesToEven) {
    // 25 ms is 1.5 frames and 75 ms is 4.5 frames: both go to the even neighbour.
    EXPECT_EQ(frame_from_ms(25), 2);
    EXPECT_EQ(frame_from_ms(75), 4);
    // 8 ms is 0.48 of a frame and rounds down.
    EXPECT_EQ(frame_from_ms(8), 0);
    EXPECT_EQ(frame_from_ms(10000), 600);
    EXPECT_EQ(ms_from_frame(600), 10000);
    EXPECT_EQ(ms_from_frame(1), 17);  // 16.67
    EXPECT_EQ(ms_from_frame(3), 50);
}

TEST(ShortStr, CutsAt255Bytes) {
    EXPECT_EQ(short_str(std::string(300, 'x')).size(), 255u);
    EXPECT_EQ(short_str("abc"), "abc");
}

TEST(AsciiUpper, OnlyLettersAToZChange) {
    EXPECT_EQ(ascii_upper("scr\\script_kaktus.ini"), "SCR\\SCRIPT_KAKTUS.INI");
    // The neighbours of the letters stay: ` comes just before a and { just after z. Bytes above
    // 127 are not letters here.
    EXPECT_EQ(ascii_upper("\xe4\xf6z{`"), "\xe4\xf6Z{`");
}

TEST(Random, SameSequenceFromTheStartStateAndInRange) {
    rand_reset();
    std::vector<float> first;
    for (int i = 0; i < 1000; ++i) {
        float v = rand_unit();
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
        first.push_back(v);
    }
    rand_reset();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rand_unit(), first[i]);
    std::set<float> distinct(first.begin(), first.end());
    EXPECT_GT(distinct.size(), 990u);
}

TEST(Random, RandIntTruncatesIntoRange) {
    rand_reset();
    int counts[7] = {};
    for (int i = 0; i < 7000; ++i) {
        int v = rand_int(7);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
        ++counts[v];
    }
    // An even spread gives 1000 each; 800 leaves room for chance.
    for (int c : counts) EXPECT_GT(c, 800);
}
