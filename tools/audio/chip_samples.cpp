/*
 * Builds XM samples from a sound description and works out the tuning that plays them at the right
 * pitch. make_chip_sample picks a branch by wave: one computed cycle, a stretch of seeded noise,
 * or a drum note rendered to a buffer. Values from -1 to 1 go through to_pcm, and tune_sample then
 * stores the rate wanted at C-4 as relative note and fine-tune. xm_note_rate goes the other way,
 * from stored tuning to a rate.
 */
#include "audio/chip_samples.h"

#include <algorithm>
#include <cmath>

#include "audio/noise.h"
#include "audio/notes.h"
#include "audio/sequencer.h"
#include "audio/voices.h"
#include "common/common.h"

namespace audio {

namespace {

constexpr double two_pi = 6.283185307179586476925;
constexpr double middle_c = 261.6255653005986;

// Steps are rounded before the amplitude is applied, so the levels scale with it. With 16 steps,
// 0.1 becomes level 8, or 0.067; at amplitude 0.7 that is 1529, and 1536 once rounded for 8 bits.
int16_t to_pcm(double v, const ChipSound& s) {
    if (s.steps > 1) {
        // Quantise to `steps` evenly spaced levels from -1 to 1.
        double level = std::round((v + 1.0) * 0.5 * (s.steps - 1));
        v = level / (s.steps - 1) * 2.0 - 1.0;
    }
    double x = std::clamp(v * s.amplitude, -1.0, 1.0) * 32767.0;
    int16_t out = static_cast<int16_t>(std::lround(x));
    // 8-bit samples keep the high byte only: round to it here so the
    // written 8-bit value is the rounded one.
    if (!s.sixteen_bit) out = static_cast<int16_t>(std::clamp<long>(std::lround(x / 256.0), -128, 127) * 256);
    return out;
}

}  // namespace

void tune_sample(XmSample& sample, double rate_at_c4) {
    double semis = 12.0 * std::log2(rate_at_c4 / 8363.0);
    int whole = rnd(semis);
    // Fine-tune counts 128ths of a semitone. The 64-sample cycle needs 16744 Hz for middle C,
    // which is 12.019 semitones above 8363: relative note 12, fine-tune 2.
    int fine = std::clamp<int>(rnd((semis - whole) * 128.0), -128, 127);
    sample.relative_note = static_cast<int8_t>(std::clamp(whole, -96, 95));
    sample.finetune = static_cast<int8_t>(fine);
}

double xm_note_rate(const XmSample& sample, int xm_note) {
    double note = (xm_note - 1) + sample.relative_note;  // 0-based, C-4 = 48
    // A semitone is 64 period units and an octave 768. Note 49 with no tuning gives 4608, hence
    // 8363 Hz.
    double period = 7680.0 - note * 64.0 - sample.finetune / 2.0;
    return 8363.0 * std::pow(2.0, (4608.0 - period) / 768.0);
}

XmSample make_chip_sample(const ChipSound& s, uint32_t seed) {
    XmSample out;
    out.sixteen_bit = s.sixteen_bit;
    switch (s.wave) {
        case ChipWave::pulse:
        case ChipWave::triangle:
        case ChipWave::saw:
        case ChipWave::sine: {
            for (int i = 0; i < chip_cycle; ++i) {
                double ph = static_cast<double>(i) / chip_cycle;
                double v = 0.0;
                if (s.wave == ChipWave::pulse) v = ph < s.duty ? 1.0 : -1.0;
                else if (s.wave == ChipWave::triangle) v = ph < 0.5 ? 4.0 * ph - 1.0 : 3.0 - 4.0 * ph;
                else if (s.wave == ChipWave::saw) v = 2.0 * ph - 1.0;
                else v = std::sin(two_pi * ph);
                out.data.push_back(to_pcm(v, s));
            }
            out.loop = true;
            out.loop_start = 0;
            out.loop_length = chip_cycle;
            tune_sample(out, middle_c * chip_cycle);
            break;
        }
        case ChipWave::noise: {
            Noise noise(seed);
            for (int i = 0; i < 16384; ++i) out.data.push_back(to_pcm(noise.bipolar(), s));
            out.loop = true;
            out.loop_length = static_cast<uint32_t>(out.data.size());
            tune_sample(out, chip_drum_rate);
            break;
        }
        case ChipWave::kick:
        case ChipWave::snare:
        case ChipWave::hat: {
            Patch p = s.drum;
            p.kind = s.wave == ChipWave::kick ? InstrumentKind::kick
                   : s.wave == ChipWave::snare ? InstrumentKind::snare : InstrumentKind::hat;
            NoteEvent n;
            n.velocity = 1.0f;
            n.seed = seed;
            n.length = 1;
            StereoBuffer buf;
            render_note(p, n, chip_drum_rate, nullptr, buf);
            // The tiny start value keeps the division below defined when the buffer is silent.
            double peak = 1e-9;
            for (float v : buf.left) peak = std::max(peak, static_cast<double>(std::fabs(v)));
            for (float v : buf.left) out.data.push_back(to_pcm(v / peak, s));
            // Drop the near-silent end.
            while (out.data.size() > 16 && std::abs(out.data.back()) < 64) out.data.pop_back();
            tune_sample(out, chip_drum_rate);
            break;
        }
    }
    return out;
}

}  // namespace audio
