// The sequencer: turns a parsed score into notes at sample positions, and
// section ramps into automation curves. Timing is exact beat arithmetic in
// extended precision, rounded once to the nearest sample (ties to even), so
// a note on a beat at 120 BPM and 44100 Hz starts on sample beat * 22050.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/score.h"

namespace audio {

constexpr double song_sample_rate = 44100.0;

struct NoteEvent {
    int instrument = 0;
    int64_t start = 0;    // first sample
    int64_t length = 1;   // samples the key is held (the gate); tails ring on
    int note = -1;        // MIDI note with the instrument's transpose; -1 for drums
    float velocity = 0.8f;
    uint32_t seed = 1;    // this note's own noise stream
};

// Sample position of a time given in beats from the start of the song.
int64_t sample_at_beat(const Score& score, long double beats, double sample_rate = song_sample_rate);

// Song length in samples: all bars plus the tail.
int64_t song_samples(const Score& score, double sample_rate = song_sample_rate);

// Start of a bar (0-based from the song start) in seconds.
double bar_seconds(const Score& score, int bar);

// A score may stack any number of patterns; past this many notes the
// sequencer stops, so a hostile score cannot exhaust memory.
constexpr std::size_t max_song_notes = 2'000'000;

// Every note of the song, sorted by start (ties keep score order). When the
// song has more than max_song_notes, the list stops there and too_many (if
// given) is set.
std::vector<NoteEvent> sequence_notes(const Score& score, double sample_rate = song_sample_rate,
                                      bool* too_many = nullptr);

// A parameter over the song, sampled every automation_block samples and
// interpolated linearly between.
constexpr int automation_block = 64;

struct Automation {
    std::vector<float> values;  // one per block, plus one past the end
    float at(int64_t sample) const;
};

// The curve of one ramp target: the instrument's level (default 1), its
// cut-off (default the patch's), or the master level (instrument -1).
Automation automation_for(const Score& score, Ramp::Target target, int instrument,
                          double sample_rate = song_sample_rate);

}  // namespace audio
