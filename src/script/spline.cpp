#include "script/spline.h"

// All arithmetic here is float32 on float32 data, as the curves were authored;
// the build forbids contraction into fused multiply-adds, so the results are
// the same on every machine.

void spline_init(SplineTrack& track, uint32_t capacity) {
    track.capacity = capacity;
    track.count = 0;
    track.keys.assign(capacity, SplineKey{});
}

void spline_add_key(SplineTrack& track, int32_t time, float tension, float x, float y, float z) {
    if (track.count >= track.capacity || track.count >= track.keys.size()) return;
    SplineKey& key = track.keys[track.count];
    key.time = time;
    key.tension = tension;
    key.x = x;
    key.y = y;
    key.z = z;
    ++track.count;
}

void spline_compute_tangents(SplineTrack& track) {
    const uint32_t n = track.count;
    if (n < 3) return;
    SplineKey* k = track.keys.data();
    for (uint32_t i = 1; i + 1 < n; ++i) {
        k[i].tan_x = (k[i + 1].x - k[i - 1].x) * k[i].tension;
        k[i].tan_y = (k[i + 1].y - k[i - 1].y) * k[i].tension;
        k[i].tan_z = (k[i + 1].z - k[i - 1].z) * k[i].tension;
    }
    k[0].tan_x = k[0].tan_y = k[0].tan_z = 0.0f;
    k[n - 1].tan_x = k[n - 1].tan_y = k[n - 1].tan_z = 0.0f;
}

namespace {

void copy_value(const SplineKey& key, float& x, float& y, float& z) {
    x = key.x;
    y = key.y;
    z = key.z;
}

// Position of T within the segment a..b as a float in [0, 1). The frame
// differences are taken in 64 bits so that extreme key times cannot overflow.
float segment_fraction(const SplineKey& a, const SplineKey& b, int32_t time) {
    const float done = static_cast<float>(static_cast<int64_t>(time) - a.time);
    const float span = static_cast<float>(static_cast<int64_t>(b.time) - a.time);
    return done / span;
}

void lerp_keys(const SplineKey& a, const SplineKey& b, float s, float& x, float& y, float& z) {
    x = a.x + (b.x - a.x) * s;
    y = a.y + (b.y - a.y) * s;
    z = a.z + (b.z - a.z) * s;
}

// The first segment i with t_i <= T < t_{i+1}, or n - 1 when T lies at or
// beyond the last key (or no segment brackets it). Equal-time keys never
// form a selected segment, so no division by zero can follow.
uint32_t find_segment(const SplineTrack& track, int32_t time) {
    const uint32_t n = track.count;
    const SplineKey* k = track.keys.data();
    for (uint32_t i = 0; i + 1 < n; ++i)
        if (k[i].time <= time && time < k[i + 1].time) return i;
    return n - 1;
}

// Shared by both evaluations: true when the result is already written
// (empty track, one key, before the first key, or the two-key case).
bool eval_short_cases(const SplineTrack& track, int32_t time, float& x, float& y, float& z) {
    const uint32_t n = track.count;
    if (n == 0) return true;
    const SplineKey* k = track.keys.data();
    if (time <= k[0].time || n == 1) {
        copy_value(k[0], x, y, z);
        return true;
    }
    if (n == 2) {
        if (time <= k[1].time)
            lerp_keys(k[0], k[1], segment_fraction(k[0], k[1], time), x, y, z);
        else
            copy_value(k[1], x, y, z);
        return true;
    }
    return false;
}

}  // namespace

void spline_eval_hermite(const SplineTrack& track, int32_t time, float& x, float& y, float& z) {
    if (eval_short_cases(track, time, x, y, z)) return;
    const uint32_t i = find_segment(track, time);
    const SplineKey* k = track.keys.data();
    if (i == track.count - 1) {
        copy_value(k[i], x, y, z);
        return;
    }
    const SplineKey& a = k[i];
    const SplineKey& b = k[i + 1];
    const float s = segment_fraction(a, b, time);
    const float s2 = s * s;
    const float s3 = s2 * s;
    const float h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float h2 = -2.0f * s3 + 3.0f * s2;
    const float h3 = s3 - 2.0f * s2 + s;
    const float h4 = s3 - s2;
    x = h1 * a.x + h2 * b.x + h3 * a.tan_x + h4 * b.tan_x;
    y = h1 * a.y + h2 * b.y + h3 * a.tan_y + h4 * b.tan_y;
    z = h1 * a.z + h2 * b.z + h3 * a.tan_z + h4 * b.tan_z;
}

void spline_eval_linear(const SplineTrack& track, int32_t time, float& x, float& y, float& z) {
    if (eval_short_cases(track, time, x, y, z)) return;
    const uint32_t i = find_segment(track, time);
    const SplineKey* k = track.keys.data();
    if (i == track.count - 1) {
        copy_value(k[i], x, y, z);
        return;
    }
    lerp_keys(k[i], k[i + 1], segment_fraction(k[i], k[i + 1], time), x, y, z);
}
