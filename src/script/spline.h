// Keyed curves: a short list of keys, each a frame time with a
// three-component value, evaluated at integer frame times either as a cubic
// Hermite curve through the keys or piecewise linearly. Timeline parameters,
// sprites, move-list patterns, 3DS keyframes and soft bodies all use them.
#pragma once

#include <cstdint>
#include <vector>

struct SplineKey {
    int32_t time = 0;       // frames (1/60 s) in the owner's time base
    float tension = 0.0f;   // factor on the central difference when tangents are made
    float x = 0.0f, y = 0.0f, z = 0.0f;           // value; 1-D users keep theirs in x
    float tan_x = 0.0f, tan_y = 0.0f, tan_z = 0.0f;  // set by spline_compute_tangents
};

static_assert(sizeof(SplineKey) == 32, "a key is eight 32-bit fields");

struct SplineTrack {
    uint32_t capacity = 0;       // key slots reserved by spline_init
    uint32_t count = 0;          // keys in use, 0..capacity
    std::vector<SplineKey> keys;  // exactly capacity slots; never grows
};

// Reserves capacity key slots and empties the track. Keys must then be added
// in ascending time order: nothing sorts them.
void spline_init(SplineTrack& track, uint32_t capacity);

// Appends a key; a full track ignores it silently.
void spline_add_key(SplineTrack& track, int32_t time, float tension, float x, float y, float z);

// Makes the tangents once the last key is in: inner keys get the central
// difference of their neighbours times their tension, the end keys 0.
void spline_compute_tangents(SplineTrack& track);

// Evaluate at frame time T. An empty track leaves x, y and z untouched;
// before the first key the first value holds, after the last the last.
void spline_eval_hermite(const SplineTrack& track, int32_t time, float& x, float& y, float& z);
void spline_eval_linear(const SplineTrack& track, int32_t time, float& x, float& y, float& z);
