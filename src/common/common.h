// Shared helpers of the whole engine: rounding, the one random generator,
// script text. Everything here is exact and the same on every run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Script text is at most 255 bytes; longer text is cut.
constexpr std::size_t short_str_max = 255;
using ShortStr = std::string;

// Cuts text to the 255 bytes a ShortStr holds.
ShortStr short_str(std::string_view text);

// Upper-cases the ASCII letters a-z only; every other byte stays as it is.
std::string ascii_upper(std::string_view text);
char ascii_upper(char c);

// rnd: nearest integer, ties to even, from an extended-precision value.
// Used wherever a real becomes a frame, a millisecond, a volume or an
// integer parameter. Values outside int32 saturate.
int32_t rnd(long double x);

// Music time to frames: rnd(ms * 60 / 1000), and back: rnd(frame * 1000 / 60).
int32_t frame_from_ms(int32_t ms);
int32_t ms_from_frame(int32_t frame);

// The engine's one kind of pseudo-random generator: 32-bit linear
// congruential, state = state x multiplier + increment (mod 2^32). Every
// user keeps its own, so that one user's draws never shift another's
// sequence, and none is ever seeded from the clock: everything computed
// from them comes out the same in every run.
struct Lcg32 {
    uint32_t state = 0;
    uint32_t multiplier = 134775813u;
    uint32_t increment = 1u;

    uint32_t next() {
        state = state * multiplier + increment;
        return state;
    }
    // The top 24 bits as an exact float in [0, 1).
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
    // The top 16 bits.
    uint32_t high16() { return next() >> 16; }
};

// The multiplier of the texture generator's and the pictures' noise
// (increment 0).
constexpr uint32_t lcg_noise_multiplier = 22695477u;

// The program's generator (terrain placement, particles, the stipple, the
// grid effects): multiplier 134775813, increment 1, from state 0.
float rand_unit();          // uniform in [0, 1)
int32_t rand_int(int32_t n);  // trunc(rand_unit() * n)
void rand_reset();          // back to the start state (tests)

// pi as the timeline and sprite code use it.
constexpr double show_pi = 3.1415926536;
