// The master bus: a tempo-synced ping-pong delay and a Schroeder-Moorer
// reverb (eight damped combs and four all-passes per side) fed by the
// instruments' sends, and the look-ahead peak limiter that keeps the mix
// below its ceiling without clipping.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/score.h"

namespace audio {

// Adds the delay's echoes of (in_l, in_r) to (out_l, out_r) and, scaled by
// to_reverb, to the reverb send (rev_l, rev_r).
void apply_delay(const DelaySettings& settings, double tempo, double sample_rate, const std::vector<float>& in_l,
                 const std::vector<float>& in_r, std::vector<float>& out_l, std::vector<float>& out_r,
                 std::vector<float>& rev_l, std::vector<float>& rev_r, float to_reverb);

// Adds the reverb of (in_l, in_r) to (out_l, out_r).
void apply_reverb(const ReverbSettings& settings, double sample_rate, const std::vector<float>& in_l,
                  const std::vector<float>& in_r, std::vector<float>& out_l, std::vector<float>& out_r);

struct LimiterStats {
    double input_peak = 0.0;      // largest |sample| before limiting
    double max_reduction_db = 0.0;  // deepest gain reduction, dB (>= 0)
    double limited_fraction = 0.0;  // share of samples reduced by more than 0.1 dB
};

// Limits the stereo pair in place to at most `ceiling` (linear). The gain
// is the minimum needed over a 3 ms look-ahead window, smoothed over the same
// window (so it never rises above what any sample in reach needs) and
// released over 120 ms.
LimiterStats limit(std::vector<float>& left, std::vector<float>& right, double ceiling, double sample_rate);

}  // namespace audio
