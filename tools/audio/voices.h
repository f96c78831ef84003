// The instruments' voices: one note rendered on its own into a stereo
// scratch buffer that starts at the note's first sample. Drums are
// synthesised from sines, noise and square partials; tonal voices are a
// subtractive synth (band-limited saw, pulse, supersaw through a resonant
// low-pass), a plucked string (Karplus-Strong) and two-operator FM.
#pragma once

#include <vector>

#include "audio/score.h"
#include "audio/sequencer.h"

namespace audio {

struct StereoBuffer {
    std::vector<float> left;
    std::vector<float> right;
    std::size_t size() const { return left.size(); }
    // Every voice writes every sample it sounds for, so a reused buffer is
    // not cleared first.
    void resize(std::size_t n) {
        left.resize(n);
        right.resize(n);
    }
};

// Renders one note: out is resized to the note's whole sound, gate and tail.
// cutoff, when given, is the instrument's cut-off automation in song samples.
void render_note(const Patch& patch, const NoteEvent& note, double sample_rate, const Automation* cutoff,
                 StereoBuffer& out);

}  // namespace audio
