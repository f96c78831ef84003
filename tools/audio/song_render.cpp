/*
 * Mixes a score's notes into a dry stereo bus and two send buses, runs the effects over them and
 * converts the result to integers. The notes take turns in one scratch buffer, from which they are
 * scaled by gain, level curve and pan and added to the buses at their start sample. The order of
 * the later stages matters: the delay runs before the reverb because it is also handed the
 * reverb's send buses, section statistics are taken after the master stage, and the limiter comes
 * last before conversion. The buses are as long as the song, so sound past its end is cut.
 */
#include "audio/song_render.h"

#include <algorithm>
#include <cmath>

#include "audio/sequencer.h"
#include "audio/voices.h"

namespace audio {

namespace {

struct Bus {
    std::vector<float> l, r;
    explicit Bus(std::size_t n) : l(n, 0.0f), r(n, 0.0f) {}
};

bool has_ramp(const Score& score, Ramp::Target target, int instrument) {
    for (const Section& sec : score.sections)
        for (const Ramp& r : sec.ramps)
            if (r.target == target && r.instrument == instrument) return true;
    return false;
}

}  // namespace

SongRender render_song(const Score& score) {
    const double sr = song_sample_rate;
    const std::size_t n = static_cast<std::size_t>(song_samples(score, sr));
    bool too_many = false;
    const std::vector<NoteEvent> notes = sequence_notes(score, sr, &too_many);
    // Refusing here, before the buses are allocated, drops the truncated note list instead of
    // rendering part of a song.
    if (too_many) {
        SongRender refused;
        refused.error = "the score has more than " + std::to_string(max_song_notes) + " notes";
        return refused;
    }
    Bus main(n), reverb_send(n), delay_send(n);

    std::vector<Automation> levels, cutoffs;
    for (std::size_t i = 0; i < score.instruments.size(); ++i) {
        int inst = static_cast<int>(i);
        levels.push_back(automation_for(score, Ramp::Target::level, inst, sr));
        // An empty curve stands for "no cut-off ramp" and keeps this list indexed like the
        // instruments. The note loop turns it into a null pointer, and the synth voice then uses
        // the patch's own cut-off.
        cutoffs.push_back(has_ramp(score, Ramp::Target::cutoff, inst)
                              ? automation_for(score, Ramp::Target::cutoff, inst, sr)
                              : Automation{});
    }

    StereoBuffer voice;
    for (const NoteEvent& note : notes) {
        // Besides skipping notes outside the song, this keeps the unsigned n - start below from
        // wrapping round.
        if (note.start < 0 || static_cast<std::size_t>(note.start) >= n) continue;
        const Patch& patch = score.instruments[note.instrument].patch;
        const Automation* cutoff = cutoffs[note.instrument].values.empty() ? nullptr : &cutoffs[note.instrument];
        render_note(patch, note, sr, cutoff, voice);
        const Automation& level = levels[note.instrument];
        // Panning only turns the far side down: a pan of 0.5 gives 0.5 left and 1.0 right, and the
        // centre leaves both at 1.
        const float pan_l = static_cast<float>(std::min(1.0, 1.0 - patch.pan));
        const float pan_r = static_cast<float>(std::min(1.0, 1.0 + patch.pan));
        const float gain = static_cast<float>(patch.gain);
        const float rev = static_cast<float>(patch.reverb);
        const float dly = static_cast<float>(patch.delay);
        const std::size_t start = static_cast<std::size_t>(note.start);
        const std::size_t count = std::min(voice.size(), n - start);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = start + i;
            float g = gain * level.at(static_cast<int64_t>(at));
            float l = voice.left[i] * g * pan_l;
            float r = voice.right[i] * g * pan_r;
            main.l[at] += l;
            main.r[at] += r;
            // The sends are taken after gain, level and pan, so a level ramp fades a note's echoes
            // along with its dry sound.
            if (rev > 0.0f) {
                reverb_send.l[at] += l * rev;
                reverb_send.r[at] += r * rev;
            }
            if (dly > 0.0f) {
                delay_send.l[at] += l * dly;
                delay_send.r[at] += r * dly;
            }
        }
    }

    apply_delay(score.delay, score.tempo, sr, delay_send.l, delay_send.r, main.l, main.r, reverb_send.l,
                reverb_send.r, 0.3f);
    apply_reverb(score.reverb, sr, reverb_send.l, reverb_send.r, main.l, main.r);

    // Master level, a DC blocker (the kick's sine sweeps leave offsets), and
    // a short fade at the very end so a ringing tail never stops on a click.
    const Automation master = automation_for(score, Ramp::Target::master, -1, sr);
    // One-pole coefficient for a corner near 8 Hz, about 0.99886 at 44100 Hz.
    const double dc_coef = std::exp(-6.283185307179586 * 8.0 / sr);
    double dc_in_l = 0.0, dc_out_l = 0.0, dc_in_r = 0.0, dc_out_r = 0.0;
    const std::size_t fade = std::min<std::size_t>(n, static_cast<std::size_t>(sr * 0.05));
    for (std::size_t i = 0; i < n; ++i) {
        double g = score.master_gain * master.at(static_cast<int64_t>(i));
        // The fade covers 2205 samples, or the whole song if that is shorter, and falls from 1 to
        // 1/fade on the last sample. It is zero only when n is, and then the loop never runs.
        if (i >= n - fade) g *= static_cast<double>(n - i) / static_cast<double>(fade);
        double l = main.l[i] * g, r = main.r[i] * g;
        dc_out_l = l - dc_in_l + dc_coef * dc_out_l;
        dc_in_l = l;
        dc_out_r = r - dc_in_r + dc_coef * dc_out_r;
        dc_in_r = r;
        main.l[i] = static_cast<float>(dc_out_l);
        main.r[i] = static_cast<float>(dc_out_r);
    }

    SongRender out;
    for (const Section& sec : score.sections) {
        std::size_t a = static_cast<std::size_t>(sample_at_beat(score, static_cast<long double>(sec.start_bar) * score.meter, sr));
        std::size_t b = static_cast<std::size_t>(
            sample_at_beat(score, static_cast<long double>(sec.start_bar + sec.bars) * score.meter, sr));
        // Only the end is clamped. A section starting at or past the end of the song gets an empty
        // loop, and both its figures are 0.
        b = std::min(b, n);
        double peak = 0.0, sum = 0.0;
        for (std::size_t i = a; i < b; ++i) {
            peak = std::max({peak, static_cast<double>(std::fabs(main.l[i])), static_cast<double>(std::fabs(main.r[i]))});
            sum += static_cast<double>(main.l[i]) * main.l[i] + static_cast<double>(main.r[i]) * main.r[i];
        }
        out.section_peak.push_back(peak);
        // The sum holds two channels per frame, hence the factor 2.
        out.section_rms.push_back(b > a ? std::sqrt(sum / (2.0 * static_cast<double>(b - a))) : 0.0);
    }
    // Decibels to linear amplitude: -1 dB gives about 0.891.
    const double ceiling = std::pow(10.0, score.ceiling_db / 20.0);
    out.limiter = limit(main.l, main.r, ceiling, sr);
    out.frames = static_cast<int64_t>(n);
    out.notes = notes.size();
    out.pcm.resize(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            double v = (c == 0 ? main.l[i] : main.r[i]) * 32767.0;
            // Clamping comes before the cast because converting an out-of-range double to int16_t
            // is undefined.
            out.pcm[2 * i + c] = static_cast<int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
        }
    }
    return out;
}

}  // namespace audio
