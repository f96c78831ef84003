/*
 * Checks a track of timed keys with three float components, read back either along straight lines
 * or along a Hermite curve. The order of calls matters: spline_init sets the capacity and empties
 * the track, spline_add_key appends, spline_compute_tangents fills in the slopes, and then an
 * evaluator writes x, y and z through references. The helpers run that order for tracks that vary
 * in x alone. Most results are compared exactly, so float32 rounding is part of what is pinned
 * down.
 */
#include "script/spline.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace {

// A 1-D track of (time, x) keys with the tension the loaders use.
SplineTrack track_of(std::initializer_list<std::pair<int32_t, float>> keys, float tension = 0.5f) {
    SplineTrack t;
    // The capacity has to cover the whole list, because a full track drops further keys. Tangents
    // come last, since each inner one needs the key after it.
    spline_init(t, static_cast<uint32_t>(keys.size()));
    for (auto [time, x] : keys) spline_add_key(t, time, tension, x, 0.0f, 0.0f);
    spline_compute_tangents(t);
    return t;
}

float linear_x(const SplineTrack& t, int32_t time) {
    // The start value lies outside the results expected in these tests, so an evaluator that
    // writes nothing shows up as -99.
    float x = -99.0f, y = -99.0f, z = -99.0f;
    spline_eval_linear(t, time, x, y, z);
    return x;
}

float hermite_x(const SplineTrack& t, int32_t time) {
    float x = -99.0f, y = -99.0f, z = -99.0f;
    spline_eval_hermite(t, time, x, y, z);
    return x;
}

TEST(SplineTrack, EmptyTrackLeavesTheOutputsAlone) {
    SplineTrack t;
    spline_init(t, 4);
    spline_compute_tangents(t);
    for (auto eval : {spline_eval_linear, spline_eval_hermite}) {
        float x = 7.0f, y = 8.0f, z = 9.0f;
        eval(t, 5, x, y, z);
        EXPECT_EQ(x, 7.0f);
        EXPECT_EQ(y, 8.0f);
        EXPECT_EQ(z, 9.0f);
    }
}

TEST(SplineTrack, OneKeyHoldsItsValueEverywhere) {
    SplineTrack t;
    spline_init(t, 1);
    spline_add_key(t, 20, 0.5f, 1.5f, 2.5f, 3.5f);
    spline_compute_tangents(t);
    for (int32_t time : {-100, 19, 20, 21, 100000}) {
        float x = 0, y = 0, z = 0;
        spline_eval_hermite(t, time, x, y, z);
        EXPECT_EQ(x, 1.5f);
        EXPECT_EQ(y, 2.5f);
        EXPECT_EQ(z, 3.5f);
        spline_eval_linear(t, time, x, y, z);
        EXPECT_EQ(z, 3.5f);
    }
}

TEST(SplineTrack, TwoKeysInterpolateStraightAndHoldTheEnds) {
    const SplineTrack t = track_of({{0, 0.0f}, {10, 1.0f}});
    // With two keys both tangents are zero, and such a curve meets the straight line between the
    // keys only in the middle: at time 5, s = 0.5 and both give 0.5.
    const std::pair<int32_t, float> cases[] = {{-5, 0.0f}, {0, 0.0f}, {5, 0.5f}, {10, 1.0f}, {20, 1.0f}};
    for (auto [time, want] : cases) {
        EXPECT_EQ(hermite_x(t, time), want) << "T=" << time;
        EXPECT_EQ(linear_x(t, time), want) << "T=" << time;
    }
}

TEST(SplineTrack, AllThreeComponentsAreInterpolated) {
    SplineTrack t;
    spline_init(t, 2);
    spline_add_key(t, 0, 0.5f, 0.0f, 10.0f, -4.0f);
    spline_add_key(t, 4, 0.5f, 4.0f, 2.0f, 4.0f);
    float x = 0, y = 0, z = 0;
    // Time 1 of 4 is s = 0.25, so y = 10 + 0.25 * (2 - 10) = 8 and z = -4 + 0.25 * 8 = -2.
    spline_eval_linear(t, 1, x, y, z);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 8.0f);
    EXPECT_EQ(z, -2.0f);
}

TEST(SplineTrack, TangentsAreCentralDifferencesTimesTensionAndZeroAtTheEnds) {
    SplineTrack t;
    spline_init(t, 4);
    spline_add_key(t, 0, 0.5f, 1.0f, 0.0f, 0.0f);
    spline_add_key(t, 10, 0.5f, 5.0f, 2.0f, 0.0f);
    spline_add_key(t, 30, 0.25f, 9.0f, 6.0f, -8.0f);
    spline_add_key(t, 31, 0.5f, 3.0f, 0.0f, 0.0f);
    // Garbage in the end tangents must be overwritten.
    t.keys[0].tan_x = 42.0f;
    t.keys[3].tan_z = 42.0f;
    spline_compute_tangents(t);
    // Each inner key uses its own tension: key 1 gets (9 - 1) * 0.5 = 4, key 2 gets (3 - 5) * 0.25
    // = -0.5.
    EXPECT_EQ(t.keys[1].tan_x, (9.0f - 1.0f) * 0.5f);  // segment lengths play no part
    EXPECT_EQ(t.keys[1].tan_y, 3.0f);
    EXPECT_EQ(t.keys[1].tan_z, -4.0f);
    EXPECT_EQ(t.keys[2].tan_x, (3.0f - 5.0f) * 0.25f);
    for (int k : {0, 3}) {
        EXPECT_EQ(t.keys[k].tan_x, 0.0f);
        EXPECT_EQ(t.keys[k].tan_y, 0.0f);
        EXPECT_EQ(t.keys[k].tan_z, 0.0f);
    }
}

TEST(SplineTrack, ThreeKeysPassThroughEveryKeyAndHoldTheLast) {
    const SplineTrack t = track_of({{0, 0.0f}, {10, 1.0f}, {20, 0.0f}});
    EXPECT_EQ(t.keys[1].tan_x, 0.0f);
    for (auto eval : {hermite_x, linear_x}) {
        EXPECT_EQ(eval(t, 0), 0.0f);
        EXPECT_EQ(eval(t, 10), 1.0f);  // s = 0 of the second segment
        EXPECT_EQ(eval(t, 20), 0.0f);
        EXPECT_EQ(eval(t, 500), 0.0f);
    }
}

TEST(SplineTrack, HermiteFollowsTheBasisFunctionsInFloat32) {
    const SplineTrack t = track_of({{0, 0.0f}, {10, 2.0f}, {20, 6.0f}, {40, 6.0f}});
    // Inner tangents: key 1 (6 - 0) * 0.5 = 3, key 2 (6 - 2) * 0.5 = 2.
    const float s = 3.0f / 10.0f;
    const float s2 = s * s, s3 = s2 * s;
    const float want = (2.0f * s3 - 3.0f * s2 + 1.0f) * 2.0f + (-2.0f * s3 + 3.0f * s2) * 6.0f +
                       (s3 - 2.0f * s2 + s) * 3.0f + (s3 - s2) * 2.0f;
    EXPECT_EQ(hermite_x(t, 13), want);
    // Linear on the same keys.
    EXPECT_EQ(linear_x(t, 13), 2.0f + 4.0f * s);
}

TEST(SplineTrack, LinearNeverOvershootsWhileHermiteMay) {
    // The middle tangent is (1 - 0) * 0.5 = 0.5, which lifts the curve above the flat second
    // segment: at time 20 it is 1 + 0.125 * 0.5 = 1.0625.
    const SplineTrack t = track_of({{0, 0.0f}, {10, 1.0f}, {30, 1.0f}});
    bool hermite_overshoots = false;
    for (int32_t time = -5; time <= 45; ++time) {
        const float l = linear_x(t, time);
        EXPECT_GE(l, 0.0f);
        EXPECT_LE(l, 1.0f);
        if (hermite_x(t, time) > 1.0f) hermite_overshoots = true;
    }
    EXPECT_TRUE(hermite_overshoots);
}

TEST(SplineTrack, AFullTrackIgnoresFurtherKeys) {
    SplineTrack t;
    spline_init(t, 2);
    spline_add_key(t, 0, 0.5f, 1.0f, 0, 0);
    spline_add_key(t, 10, 0.5f, 2.0f, 0, 0);
    // The third key is dropped, so time 30 still holds the 2.0 of the second.
    spline_add_key(t, 20, 0.5f, 3.0f, 0, 0);
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.keys.size(), 2u);
    EXPECT_EQ(linear_x(t, 30), 2.0f);
}

TEST(SplineTrack, EqualKeyTimesNeverDivideByZero) {
    // At the shared time the first key answers, and past it the last one does.
    const SplineTrack two = track_of({{5, 1.0f}, {5, 2.0f}});
    EXPECT_EQ(linear_x(two, 5), 1.0f);
    EXPECT_EQ(linear_x(two, 6), 2.0f);
    EXPECT_EQ(hermite_x(two, 6), 2.0f);
    const SplineTrack three = track_of({{0, 0.0f}, {5, 1.0f}, {5, 3.0f}, {10, 4.0f}});
    EXPECT_EQ(linear_x(three, 5), 3.0f);  // the zero-length segment is skipped
    EXPECT_EQ(hermite_x(three, 5), 3.0f);
    EXPECT_EQ(linear_x(three, 4), 0.8f);
}

TEST(SplineTrack, ExtremeKeyTimesDoNotOverflow) {
    // The first segment spans 2^31, one more than int32_t can hold, so subtracting the key times
    // in 32 bits would overflow.
    const SplineTrack t = track_of({{INT32_MIN, 0.0f}, {0, 1.0f}, {INT32_MAX, 2.0f}});
    EXPECT_EQ(linear_x(t, INT32_MIN), 0.0f);
    EXPECT_EQ(linear_x(t, 0), 1.0f);
    EXPECT_EQ(linear_x(t, INT32_MAX), 2.0f);
    EXPECT_FLOAT_EQ(linear_x(t, INT32_MIN / 2), 0.5f);
}

TEST(SplineTrack, InitEmptiesTheTrackAgain) {
    SplineTrack t = track_of({{0, 1.0f}, {1, 2.0f}});
    spline_init(t, 3);
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.capacity, 3u);
    float x = 5.0f, y = 0, z = 0;
    spline_eval_linear(t, 0, x, y, z);
    EXPECT_EQ(x, 5.0f);
}

}  // namespace
