// The chiptune's instruments as XM samples: single-cycle loops of pulse,
// triangle, saw and sine waves, looped noise, and one-shot drums rendered by
// the song synthesiser's drum voices. Each sample is tuned (relative note
// and fine-tune) so that the XM note C-4 sounds middle C, and drums play at
// their rendering rate on C-4.
#pragma once

#include <cstdint>

#include "audio/score.h"
#include "audio/xm.h"

namespace audio {

enum class ChipWave { pulse, triangle, saw, sine, noise, kick, snare, hat };

struct ChipSound {
    ChipWave wave = ChipWave::pulse;
    double duty = 0.5;        // pulse width
    int steps = 0;            // amplitude levels (16 gives the stepped 4-bit triangle); 0 smooth
    double amplitude = 0.7;   // of full scale
    bool sixteen_bit = false;
    Patch drum;               // kick, snare, hat parameters
};

// Samples in one cycle of the looped waves.
constexpr int chip_cycle = 64;
// Rate the drums and the noise are rendered at.
constexpr double chip_drum_rate = 22050.0;

XmSample make_chip_sample(const ChipSound& sound, uint32_t seed);

// Sets relative note and fine-tune so that C-4 plays the sample at
// rate_at_c4 samples per second (FT2's linear table: C-4 is 8363 Hz).
void tune_sample(XmSample& sample, double rate_at_c4);

// The playback rate of a sample at an XM note (1 = C-0), linear table.
double xm_note_rate(const XmSample& sample, int xm_note);

}  // namespace audio
