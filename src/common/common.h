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

// The engine's one pseudo-random generator. It starts from a fixed state in
// every run and is never seeded from the clock, so everything computed from
// it during loading comes out the same in every run. (The texture generator
// has a generator of its own.)
float rand_unit();          // uniform in [0, 1)
int32_t rand_int(int32_t n);  // trunc(rand_unit() * n)
void rand_reset();          // back to the start state (tests)

// pi as the timeline and sprite code use it.
constexpr double show_pi = 3.1415926536;
