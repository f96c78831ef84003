/*
 * Turns a parsed score into a list of timed notes and into level, cut-off and master curves, with
 * all times in samples. sequence_notes walks sections and their plays, repeats patterns over the
 * bars and hands each repeat to Sequencer, which turns hits into events and sorts nothing itself;
 * the sort by start comes last. automation_for builds a curve with one value per automation_block
 * samples, and Automation::at reads between them. Both paths place bars through sample_at_beat, so
 * notes and ramps share one time grid.
 */
#include "audio/sequencer.h"

#include <algorithm>
#include <cmath>

#include "audio/noise.h"
#include "common/common.h"

namespace audio {

// Converts from the song's absolute beat instead of adding up step lengths, so rounding errors
// cannot pile up. At tempo 120 and 48000 Hz, beat 3 is 1.5 s, or sample 72000.
int64_t sample_at_beat(const Score& score, long double beats, double sample_rate) {
    long double seconds = beats * 60.0L / static_cast<long double>(score.tempo);
    return rnd(seconds * static_cast<long double>(sample_rate));
}

int64_t song_samples(const Score& score, double sample_rate) {
    long double bars_beats = static_cast<long double>(score.total_bars) * score.meter;
    return sample_at_beat(score, bars_beats, sample_rate) + rnd(static_cast<long double>(score.tail) * sample_rate);
}

double bar_seconds(const Score& score, int bar) { return bar * score.seconds_per_bar(); }

namespace {

bool is_tonal(InstrumentKind k) {
    return k == InstrumentKind::synth || k == InstrumentKind::pluck || k == InstrumentKind::fm;
}

struct Sequencer {
    const Score& score;
    double sample_rate;
    std::vector<NoteEvent> events;
    // Hits seen so far; it advances even when humanize is 0, so changing one patch's humanize
    // leaves the other hits' random draws alone.
    uint32_t counter = 0;
    bool too_many = false;

    // Beat of step `step` of a pattern instance starting at song bar `bar`;
    // every second step is late by the pattern's swing.
    long double step_beat(const Pattern& pat, int bar, int step) const {
        // With meter 4, grid 4 and swing 0.5, step 3 of bar 2 falls on beat 8 + 0.75 + 0.125 =
        // 8.875.
        long double beats = static_cast<long double>(bar) * score.meter + static_cast<long double>(step) / pat.grid;
        if (step % 2 == 1) beats += static_cast<long double>(pat.swing) / pat.grid;
        return beats;
    }

    void instance(const Pattern& pat, int bar, int max_steps) {
        for (const Track& track : pat.tracks) {
            const Patch& patch = score.instruments[track.instrument].patch;
            // A repeat cut short by its play also cuts its holds: a held note ends at step n at
            // the latest.
            int n = std::min<int>(max_steps, static_cast<int>(track.steps.size()));
            for (int s = 0; s < n; ++s) {
                const Step& step = track.steps[s];
                if (step.kind != Step::Kind::hit) continue;
                // e becomes the first step after the holds. A hold with no hit before it in this
                // repeat starts no note.
                int e = s + 1;
                while (e < n && track.steps[e].kind == Step::Kind::hold) ++e;
                int64_t start = sample_at_beat(score, step_beat(pat, bar, s), sample_rate);
                int64_t end = sample_at_beat(score, step_beat(pat, bar, e), sample_rate);
                // Down strokes on the beats and their eighths, up strokes on the
                // eighths' "and": floor(2 * step / grid) odd.
                bool up = ((2 * s) / pat.grid) % 2 == 1;
                add_step(track.instrument, patch, step, up, start, end);
            }
        }
    }

    void add_step(int instrument, const Patch& patch, const Step& step, bool up, int64_t start, int64_t end) {
        // One draw per step, so the notes of a chord share their velocity.
        Noise human(mix_seed(score.seed, ++counter, 0x48554Du));
        float velocity = step.velocity;
        if (patch.humanize > 0.0) velocity *= 1.0f + static_cast<float>(patch.humanize) * 0.3f * human.bipolar();
        velocity = std::clamp(velocity, 0.0f, 1.0f);
        if (!is_tonal(patch.kind)) {
            // Drums give one event with note -1 and ignore the step's notes.
            push(instrument, start, end, -1, velocity);
            return;
        }
        // Chords strum low to high on a down stroke, high to low on an up one.
        std::vector<int> notes = step.notes;
        std::sort(notes.begin(), notes.end());
        if (up) std::reverse(notes.begin(), notes.end());
        int64_t strum = rnd(static_cast<long double>(patch.strum) * sample_rate);
        for (std::size_t i = 0; i < notes.size(); ++i) {
            // A note dropped below for leaving the MIDI range still uses up its strum slot. A
            // strum of 0.01 s at 48000 Hz starts the third note 960 samples late.
            int64_t offset = strum * static_cast<int64_t>(i);
            int note = notes[i] + static_cast<int>(std::lround(patch.transpose));
            if (note < 0 || note > 127) continue;
            // Chord notes end together, but one strummed past the end still gets one sample.
            push(instrument, start + offset, std::max<int64_t>(end, start + offset + 1), note, velocity);
        }
    }

    void push(int instrument, int64_t start, int64_t end, int note, float velocity) {
        if (events.size() >= max_song_notes) {
            too_many = true;
            return;
        }
        NoteEvent ev;
        ev.instrument = instrument;
        ev.start = start;
        ev.length = std::max<int64_t>(1, end - start);
        ev.note = note;
        ev.velocity = velocity;
        // The event's index goes into the seed, so two notes with the same start get different
        // inputs. It is the index before sorting, so generation order affects the sound seeds.
        ev.seed = mix_seed(score.seed, static_cast<uint32_t>(events.size()), static_cast<uint32_t>(start));
        events.push_back(ev);
    }
};

}  // namespace

std::vector<NoteEvent> sequence_notes(const Score& score, double sample_rate, bool* too_many) {
    Sequencer seq{score, sample_rate, {}, 0, false};
    for (const Section& sec : score.sections) {
        for (const Play& play : sec.plays) {
            const Pattern& pat = score.patterns[play.pattern];
            // Needs pat.bars of at least 1 to advance. A 2-bar pattern over bars 0 to 2 starts at
            // 0 and 2, and the second repeat is limited to one bar.
            for (int b = play.first_bar; b <= play.last_bar; b += pat.bars) {
                int bars_left = play.last_bar - b + 1;
                int max_steps = std::min(pat.bars, bars_left) * pat.meter * pat.grid;
                seq.instance(pat, sec.start_bar + b, max_steps);
                if (seq.too_many) break;
            }
        }
    }
    if (too_many) *too_many = seq.too_many;
    // Tracks and plays overlap in time, so events arrive unsorted; the stable sort keeps
    // generation order for equal starts.
    std::stable_sort(seq.events.begin(), seq.events.end(),
                     [](const NoteEvent& a, const NoteEvent& b) { return a.start < b.start; });
    // A member is not moved implicitly on return; without std::move the vector would be copied.
    return std::move(seq.events);
}

float Automation::at(int64_t sample) const {
    if (values.empty()) return 1.0f;
    if (sample <= 0) return values.front();
    int64_t block = sample / automation_block;
    // The last value holds past the end, which also keeps block + 1 in range below.
    if (block + 1 >= static_cast<int64_t>(values.size())) return values.back();
    float frac = static_cast<float>(sample % automation_block) / automation_block;
    return values[block] + (values[block + 1] - values[block]) * frac;
}

Automation automation_for(const Score& score, Ramp::Target target, int instrument, double sample_rate) {
    float initial = 1.0f;
    if (target == Ramp::Target::cutoff) initial = static_cast<float>(score.instruments[instrument].patch.cutoff);
    // One extra value covers the rounded-down division, the other gives the last block a
    // right-hand neighbour to interpolate towards.
    int64_t blocks = song_samples(score, sample_rate) / automation_block + 2;
    Automation curve;
    curve.values.assign(static_cast<std::size_t>(blocks), initial);
    // Ramps in song order; each writes from its start to the song's end, so
    // a later ramp takes over where it begins and the last value holds.
    for (const Section& sec : score.sections) {
        for (const Ramp& ramp : sec.ramps) {
            if (ramp.target != target || ramp.instrument != instrument) continue;
            int64_t a = sample_at_beat(score, static_cast<long double>(sec.start_bar + ramp.first_bar) * score.meter,
                                       sample_rate);
            // last_bar is inclusive, so the ramp ends where the following bar starts.
            int64_t b = sample_at_beat(score,
                                       static_cast<long double>(sec.start_bar + ramp.last_bar + 1) * score.meter,
                                       sample_rate);
            for (int64_t i = a / automation_block; i < blocks; ++i) {
                int64_t t = i * automation_block;
                // The first point may lie before a, because the block index rounds down; the clamp
                // gives it the from value. A ramp from 1 to 0 with a = 0 and b = 192000 has f =
                // 0.5 and value 0.5 at t = 96000.
                double f = t >= b ? 1.0 : std::max(0.0, static_cast<double>(t - a) / static_cast<double>(b - a));
                curve.values[static_cast<std::size_t>(i)] = static_cast<float>(ramp.from + (ramp.to - ramp.from) * f);
            }
        }
    }
    return curve;
}

}  // namespace audio
