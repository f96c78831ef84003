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

// ---- Extended precision and pi ----------------------------------------------------

// Geometry and timing are stored as float32 and computed in extended
// precision (long double), rounded to float32 only when stored. Every module
// that computes that way spells the type as ld.
using ld = long double;

// The show has two values of pi, and they are different on purpose: the
// timeline and the sprite code compute with 3.1415926536, the geometry with
// pi itself. Pictures depend on every bit of them, so each user keeps the
// value (and the rounding of it) that it computes with:
//
//   show_pi     3.1415926536 rounded to double: the sprites, the move lists'
//               warp maps, the grid effects, the pictures, the deformations
//               of "OBJDISTORT", the texture generator and kelp sqp.
//   show_pi_ld  3.1415926536 rounded to long double (its last bits differ
//               from show_pi's): the timeline's waves and phases.
//   true_pi     pi to the precision of long double: slerp's extra spins,
//               the matrix rotation's degrees, the rotation tracks' whole
//               turns, the lights' pulsing, the trailing camera's sway and
//               the flares' rings.
constexpr double show_pi = 3.1415926536;
constexpr ld show_pi_ld = 3.1415926536L;
constexpr ld true_pi = 3.141592653589793238462643383279502884L;
