// Renders a whole score to 16-bit stereo PCM at 44.1 kHz: every note through
// its instrument's voice, levels, pans and sends, then the delay, the reverb,
// the master level and the limiter. Deterministic: one thread, a fixed order
// of summation and the score's own noise seeds, so the same score gives the
// same bytes on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/effects.h"
#include "audio/score.h"

namespace audio {

struct SongRender {
    std::vector<int16_t> pcm;  // interleaved left, right
    int64_t frames = 0;        // sample frames (pcm.size() / 2)
    int sample_rate = 44100;
    std::size_t notes = 0;
    LimiterStats limiter;
    // Per section, of the mix before the limiter: for balancing the score.
    std::vector<double> section_peak;
    std::vector<double> section_rms;
    std::string error;  // set (and nothing rendered) when the score is too big to render
    bool ok() const { return error.empty(); }
};

SongRender render_song(const Score& score);

}  // namespace audio
