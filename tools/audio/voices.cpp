/*
 * Synthesises one note at a time into the caller's stereo buffer, with one renderer per instrument
 * kind, chosen by the dispatcher at the end. A renderer works out the length from the patch's
 * decay or release time, plus the gate for held voices, resizes the buffer and overwrites it from
 * sample 0. Oscillator phases are counted in cycles from 0 to 1, not in radians. Voices that use
 * noise seed it from the note, so changing the number or order of draws changes how that note
 * sounds. The synth and FM voices cut the buffer short once their envelope has died away.
 */
#include "audio/voices.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/noise.h"
#include "audio/notes.h"

namespace audio {

namespace {

constexpr double two_pi = 6.283185307179586476925;
constexpr double pi = 3.141592653589793238463;

// Topology-preserving state-variable filter: stable under fast cut-off
// changes, which the filter envelopes and sweeps make.
struct Svf {
    // Integrator state. It survives set, so the cut-off can move in the middle of a note without
    // restarting the filter.
    double ic1 = 0.0, ic2 = 0.0;
    double a1 = 1.0, a2 = 0.0, a3 = 0.0, k = 2.0;

    void set(double cutoff, double resonance, double sample_rate) {
        // The upper limit keeps the tangent away from its pole at half the sample rate. The lower
        // one keeps g positive even when a negative envelope amount pushes the requested cut-off
        // below zero.
        cutoff = std::clamp(cutoff, 10.0, sample_rate * 0.45);
        double g = std::tan(pi * cutoff / sample_rate);
        // k is the damping: resonance 0 gives 2, and the limit of 0.98 gives 0.04. It must stay
        // above 0, or the filter would ring without dying away.
        k = 2.0 - 2.0 * std::clamp(resonance, 0.0, 0.98);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    struct Out {
        double low, band, high;
    };
    Out run(double v0) {
        // Solves the two integrators for this sample without a delay in the feedback path: v1 is
        // the band output, v2 the low one, and the high output is what remains of the input. Call
        // it once per sample, as it advances the state.
        double v3 = v0 - ic2;
        double v1 = a1 * ic1 + a2 * v3;
        double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return {v2, v1, v0 - k * v1 - v2};
    }
};

// Band-limited step correction for the saw and pulse edges.
double poly_blep(double t, double dt) {
    // t is the phase and dt the phase step per sample. The correction runs from -1 to 0 in the
    // sample after the wrap and from 0 to 1 in the sample before it. At phase 0 the saw therefore
    // gives -1 - (-1) = 0, the middle of its jump.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

double osc_saw(double phase, double dt) { return 2.0 * phase - 1.0 - poly_blep(phase, dt); }

// The rising edge at phase 0 is corrected by adding and the falling edge at width by subtracting.
// shifted is the phase measured from the falling edge: with width 0.25, phase 0.25 maps to 0.
double osc_pulse(double phase, double dt, double width) {
    double v = phase < width ? 1.0 : -1.0;
    v += poly_blep(phase, dt);
    double shifted = phase + 1.0 - width;
    if (shifted >= 1.0) shifted -= 1.0;
    v -= poly_blep(shifted, dt);
    return v;
}

// Runs from -1 up to 1 at half a cycle and back. It has corners but no jumps, so it gets no step
// correction.
double osc_triangle(double phase) { return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase; }

// Attack, decay to sustain while the key is held, release after. Attack is
// linear; decay and release are exponential with time constants of a third
// of their times, so the stated time is where the curve is within 5 %.
struct Envelope {
    double attack_samples = 1.0;
    double decay_coef = 0.0, release_coef = 0.0, sustain = 1.0;
    int64_t gate = 0;
    double level = 0.0;

    Envelope(const Patch& p, int64_t gate_samples, double sr) : gate(gate_samples) {
        // The floor of one sample here and below avoids dividing by zero when a patch time is 0.
        attack_samples = std::max(1.0, p.attack * sr);
        decay_coef = std::exp(-3.0 / std::max(1.0, p.decay * sr));
        release_coef = std::exp(-3.0 / std::max(1.0, p.release * sr));
        sustain = p.sustain;
    }
    // Must be called once per sample in rising order of i, because level carries over. A key
    // released during the attack decays from the level reached so far, not from full.
    double next(int64_t i) {
        if (i < gate) {
            if (static_cast<double>(i) < attack_samples) {
                // The + 1 makes the first sample audible and the last one full: an attack of 4
                // samples gives 0.25, 0.5, 0.75, 1.
                level = std::max(level, (static_cast<double>(i) + 1.0) / attack_samples);
            } else {
                level = sustain + (level - sustain) * decay_coef;
            }
        } else {
            level *= release_coef;
        }
        return level;
    }
    // Waiting for the gate keeps a patch with zero sustain from ending while the key is still
    // held.
    bool finished(int64_t i) const { return i >= gate && level < 1e-5; }
};

// Length of a tail that decays by exp(-3 t / time) to about -80 dB.
int64_t tail_samples(double time, double sr) { return static_cast<int64_t>(std::ceil(time * sr * 3.1)) + 1; }

// Returns a frequency multiplier. The depth is in cents and fades in over 0.4 s once vibdelay has
// passed, so a depth of 20 swings the pitch by a factor of at most about 1.012.
double vibrato_factor(const Patch& p, double t) {
    if (p.vibrato <= 0.0) return 1.0;
    double fade = std::clamp((t - p.vibdelay) / 0.4, 0.0, 1.0);
    double cents = p.vibrato * fade * std::sin(two_pi * p.vibrate * t);
    return std::pow(2.0, cents / 1200.0);
}

// ---------------------------------------------------------------- drums

void render_kick(const Patch& p, const NoteEvent& n, double sr, StereoBuffer& out) {
    // Drums sound for their decay time whatever the note's gate, capped at 8 seconds.
    int64_t len = std::min<int64_t>(tail_samples(p.decay, sr), static_cast<int64_t>(sr * 8));
    out.resize(static_cast<std::size_t>(len));
    Noise noise(n.seed);
    Svf click_filter;
    click_filter.set(3500.0, 0.2, sr);
    double phase = 0.0;
    // Undoes the level change of the saturation, so a full-scale sine still peaks at 1 whatever
    // the drive.
    double norm = p.drive > 0.0 ? 1.0 / std::tanh(1.0 + p.drive) : 1.0;
    for (int64_t i = 0; i < len; ++i) {
        double t = static_cast<double>(i) / sr;
        // The pitch glides exponentially from pitch to end with sweep as time constant: from 150
        // to 50 Hz it has reached about 87 Hz at t = sweep. Adding up the phase keeps the wave
        // continuous while the frequency moves.
        double f = p.end + (p.pitch - p.end) * std::exp(-t / p.sweep);
        phase += f / sr;
        if (phase >= 1.0) phase -= 1.0;
        double s = std::sin(two_pi * phase) * std::exp(-3.0 * t / p.decay);
        if (p.drive > 0.0) s = std::tanh(s * (1.0 + p.drive)) * norm;
        double click = click_filter.run(noise.bipolar()).band * std::exp(-t / 0.003) * p.click;
        float v = static_cast<float>((s + click) * n.velocity);
        out.left[i] = v;
        out.right[i] = v;
    }
}

void render_snare(const Patch& p, const NoteEvent& n, double sr, StereoBuffer& out) {
    int64_t len = std::min<int64_t>(tail_samples(p.decay, sr), static_cast<int64_t>(sr * 8));
    out.resize(static_cast<std::size_t>(len));
    Noise noise(n.seed);
    Svf band, high;
    band.set(p.color, 0.3, sr);
    high.set(p.color * 0.35, 0.0, sr);
    double ph1 = 0.0, ph2 = 0.0;
    for (int64_t i = 0; i < len; ++i) {
        double t = static_cast<double>(i) / sr;
        // Both drum-head tones start 1.4 times too high and settle with a time constant of 8 ms.
        double bend = 1.0 + 0.4 * std::exp(-t / 0.008);
        ph1 += p.tone * bend / sr;
        ph2 += p.tone * 1.63 * bend / sr;
        ph1 -= std::floor(ph1);
        ph2 -= std::floor(ph2);
        double tone = (std::sin(two_pi * ph1) + 0.5 * std::sin(two_pi * ph2)) * std::exp(-3.0 * t / (p.decay * 0.6));
        // One draw feeds both filters, so the two bands are cut from the same noise.
        double w = noise.bipolar();
        double rattle = (band.run(w).band * 1.4 + high.run(w).high * 0.5) * std::exp(-3.0 * t / p.decay);
        float v = static_cast<float>((tone * p.body + rattle * (1.0 - p.body)) * n.velocity);
        out.left[i] = v;
        out.right[i] = v;
    }
}

void render_hat(const Patch& p, const NoteEvent& n, double sr, StereoBuffer& out) {
    // The attack is added to the length because the decay only starts once it is over.
    int64_t len = std::min<int64_t>(tail_samples(p.decay, sr) + static_cast<int64_t>(p.attack * sr),
                                    static_cast<int64_t>(sr * 8));
    out.resize(static_cast<std::size_t>(len));
    Noise noise(n.seed);
    // Six square partials at inharmonic ratios give the metallic ring.
    static constexpr std::array<double, 6> partials = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    std::array<double, 6> phase{};
    Svf hp1, hp2, tone;
    hp1.set(p.hp, 0.1, sr);
    hp2.set(p.hp, 0.1, sr);
    tone.set(std::min(p.hp * 1.6, sr * 0.45), 0.0, sr);
    double attack = std::max(1.0, p.attack * sr);
    for (int64_t i = 0; i < len; ++i) {
        double metal = 0.0;
        for (std::size_t k = 0; k < partials.size(); ++k) {
            phase[k] += partials[k] * 1.71 / sr;
            phase[k] -= std::floor(phase[k]);
            metal += phase[k] < 0.5 ? 1.0 : -1.0;
        }
        // Six squares sum to between -6 and 6, so the division brings the ring to the same range
        // as the noise before the two are blended.
        double raw = metal / 6.0 * p.metal + noise.bipolar() * (1.0 - p.metal);
        // Two second-order high-passes in series double the steepness of the cut.
        double v = hp2.run(hp1.run(raw).high).high;
        v = 0.6 * v + 0.4 * tone.run(v).band;
        double t_after = std::max(0.0, static_cast<double>(i) - attack) / sr;
        double env = std::min(1.0, (static_cast<double>(i) + 1.0) / attack) * std::exp(-3.0 * t_after / p.decay);
        float s = static_cast<float>(v * env * n.velocity * 1.5);
        out.left[i] = s;
        out.right[i] = s;
    }
}

void render_clap(const Patch& p, const NoteEvent& n, double sr, StereoBuffer& out) {
    // The extra 30 ms make room for the 22 ms that pass before the final decay begins.
    int64_t len = std::min<int64_t>(tail_samples(p.decay, sr) + static_cast<int64_t>(0.03 * sr),
                                    static_cast<int64_t>(sr * 8));
    out.resize(static_cast<std::size_t>(len));
    Noise noise(n.seed);
    Svf band;
    band.set(p.color, 0.45, sr);
    for (int64_t i = 0; i < len; ++i) {
        double t = static_cast<double>(i) / sr;
        // Three hands a few milliseconds apart, then the room.
        double env = 0.0;
        // The bursts start at 0, 11 and 22 ms and each has fallen to about 1 % when its window
        // closes. The room begins with the third burst, and max lets whichever is louder through.
        for (int k = 0; k < 3; ++k) {
            double tk = t - 0.011 * k;
            if (tk >= 0.0 && tk < 0.011) env = std::max(env, std::exp(-tk / 0.0025));
        }
        if (t >= 0.022) env = std::max(env, 0.8 * std::exp(-3.0 * (t - 0.022) / p.decay));
        float v = static_cast<float>(band.run(noise.bipolar()).band * env * n.velocity * 2.0);
        out.left[i] = v;
        out.right[i] = v;
    }
}

// ---------------------------------------------------------------- synth

void render_synth(const Patch& p, const NoteEvent& n, double sr, const Automation* cutoff, StereoBuffer& out) {
    int64_t len = std::min<int64_t>(n.length + tail_samples(p.release, sr), static_cast<int64_t>(sr * 60));
    out.resize(static_cast<std::size_t>(len));
    Noise noise(n.seed);
    const double base_hz = note_hz(n.note);
    const int voices = std::clamp(static_cast<int>(std::lround(p.voices)), 1, 9);
    const bool supersaw = p.wave == Wave::supersaw;
    std::array<double, 9> ratio{}, phase{}, pan_l{}, pan_r{};
    for (int v = 0; v < voices; ++v) {
        // Voices are spaced evenly: three of them sit at -1, 0 and 1. detune is the full width in
        // cents, so 20 puts the outer voices 10 cents either side. A single voice needs its own
        // case to avoid dividing by zero.
        double pos = voices == 1 ? 0.0 : static_cast<double>(v) / (voices - 1) * 2.0 - 1.0;  // -1..1
        ratio[v] = std::pow(2.0, pos * p.detune * 0.5 / 1200.0);
        // Random phases stop stacked voices from starting in step as one loud peak. A single voice
        // starts at 0 and draws no noise here.
        phase[v] = voices == 1 ? 0.0 : noise.unit();
        double pan = pos * p.spread;
        pan_l[v] = std::min(1.0, 1.0 - pan);
        pan_r[v] = std::min(1.0, 1.0 + pan);
    }
    // Detuned voices add up by power rather than amplitude, so four voices are scaled by 0.5, not
    // 0.25.
    const double unison_norm = 1.0 / std::sqrt(static_cast<double>(voices));
    double sub_phase = 0.0;
    Svf fl, fr;
    Envelope env(p, n.length, sr);
    // Key tracking is relative to middle C: at 1 the cut-off doubles with each octave above it, at
    // 0 it ignores the pitch.
    const double keytrack = std::pow(base_hz / 261.6255653, p.keytrack);
    const double fenv_coef = std::exp(-3.0 / std::max(1.0, p.fdecay * sr));
    double fenv = 1.0;
    const bool stereo = voices > 1 && p.spread > 0.0;
    for (int64_t i = 0; i < len; ++i) {
        // The filters are retuned every 16 samples to spare a tangent per sample. Sample 0
        // qualifies, so they are set before their first run.
        if ((i & 15) == 0) {
            // The curve is indexed by song position, hence the note's start is added. It replaces
            // the patch's cut-off, while key tracking and the envelope still apply on top.
            double base = cutoff ? cutoff->at(n.start + i) : p.cutoff;
            double fc = base * keytrack + p.envmod * fenv * (0.4 + 0.6 * n.velocity);
            fl.set(fc, p.resonance, sr);
            fr.set(fc, p.resonance, sr);
        }
        fenv *= fenv_coef;
        double t = static_cast<double>(i) / sr;
        double hz = base_hz * vibrato_factor(p, t);
        double l = 0.0, r = 0.0;
        for (int v = 0; v < voices; ++v) {
            double dt = hz * ratio[v] / sr;
            double s = 0.0;
            switch (p.wave) {
                case Wave::saw:
                case Wave::supersaw: s = osc_saw(phase[v], dt); break;
                case Wave::square: s = osc_pulse(phase[v], dt, 0.5); break;
                case Wave::pulse: s = osc_pulse(phase[v], dt, p.width); break;
                case Wave::triangle: s = osc_triangle(phase[v]); break;
                case Wave::sine: s = std::sin(two_pi * phase[v]); break;
                case Wave::noise: s = noise.bipolar(); break;
            }
            phase[v] += dt;
            if (phase[v] >= 1.0) phase[v] -= 1.0;
            l += s * pan_l[v];
            r += s * pan_r[v];
        }
        l *= unison_norm;
        r *= unison_norm;
        // The sub is a square one octave down, added after the unison scaling so its level does
        // not depend on the number of voices.
        if (p.sub > 0.0) {
            double dt = hz * 0.5 / sr;
            double s = osc_pulse(sub_phase, dt, 0.5) * p.sub;
            sub_phase += dt;
            if (sub_phase >= 1.0) sub_phase -= 1.0;
            l += s;
            r += s;
        }
        double a = env.next(i) * n.velocity * (supersaw ? 0.8 : 1.0);
        // With one voice or no spread both sums are equal, so one filter serves both sides.
        if (stereo) {
            out.left[i] = static_cast<float>(fl.run(l).low * a);
            out.right[i] = static_cast<float>(fr.run(r).low * a);
        } else {
            float s = static_cast<float>(fl.run(l).low * a);
            out.left[i] = s;
            out.right[i] = s;
        }
        // Trimming the buffer here spares the caller from mixing a silent tail; its size is what
        // tells the caller how far to mix.
        if (env.finished(i)) {
            out.left.resize(static_cast<std::size_t>(i + 1));
            out.right.resize(static_cast<std::size_t>(i + 1));
            break;
        }
    }
}

// ---------------------------------------------------------------- pluck

// Karplus-Strong: a noise burst circulating in a delay line one period long,
// lightly low-passed on every round, so the high partials die first as on a
// real string.
void render_pluck(const Patch& p, const NoteEvent& n, double sr, StereoBuffer& out) {
    const double hz = note_hz(n.note);
    const double period = std::max(2.0, sr / hz);
    // The string rings until the key is released or 1.3 decay times have passed, whichever is
    // first; after that the release mutes it.
    const int64_t ring = std::min<int64_t>(n.length, static_cast<int64_t>(p.decay * sr * 1.3));
    int64_t len = std::min<int64_t>(ring + tail_samples(p.release, sr), static_cast<int64_t>(sr * 30));
    out.resize(static_cast<std::size_t>(len));

    Noise noise(n.seed);
    // The spare slots leave room for the older of the two read taps, which lies one sample beyond
    // the whole delay.
    const std::size_t size = static_cast<std::size_t>(period) + 3;
    std::vector<double> line(size, 0.0);
    // Excitation: one period of noise, darker for soft notes and low brightness.
    double tone = std::clamp(0.15 + 0.85 * p.bright * (0.5 + 0.5 * n.velocity), 0.02, 1.0);
    double smooth = 0.0, mean = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
        // A one-pole low-pass: tone 1 leaves the noise as it is, smaller values dull it.
        smooth += tone * (noise.bipolar() - smooth);
        line[i] = smooth;
        mean += smooth;
    }
    mean /= static_cast<double>(size);
    // Removing the mean matters because an offset would circulate with the string and fade only as
    // slowly as the loop gain allows.
    for (double& v : line) v -= mean;

    // Loop gain for -60 dB after `decay` seconds; the averaging filter also
    // loses a little, mostly in the highs.
    const double loop_gain = std::pow(10.0, -3.0 / (p.decay * hz));
    const double release_coef = std::exp(-3.0 / std::max(1.0, p.release * sr));
    const double damp = 0.5 * p.damp;
    std::size_t w = 0;
    double prev = 0.0, mute = 1.0, body = 0.0, dc_in = 0.0, dc_out = 0.0;
    const double body_coef = 1.0 - std::exp(-two_pi * std::min(p.cutoff, sr * 0.45) / sr);
    // The averaging filter delays by `damp` samples; the line is that much
    // shorter so the loop is exactly one period and the note in tune.
    const double delay = period - damp;
    // At 44100 Hz, a 440 Hz note with damp 0.25 has a period of 100.227 and a delay of 99.977
    // samples: 99 whole and 0.977 between taps. Without the fraction, pitches would snap to
    // whole-sample periods.
    const std::size_t whole = static_cast<std::size_t>(delay);
    const double frac = delay - static_cast<double>(whole);
    const double level = 0.3 + 0.7 * n.velocity;
    for (int64_t i = 0; i < len; ++i) {
        // Read `period` samples back, linearly between two taps.
        std::size_t r0 = (w + size - whole) % size;
        // The tap one sample older, weighted by the fraction. Adding size first keeps the unsigned
        // subtraction from wrapping.
        std::size_t r1 = (r0 + size - 1) % size;
        double y = line[r0] * (1.0 - frac) + line[r1] * frac;
        double filtered = (1.0 - damp) * y + damp * prev;
        prev = y;
        // The release only turns the output down; the string itself keeps circulating unchanged.
        if (i >= ring) mute *= release_coef;
        line[w] = filtered * loop_gain;
        w = (w + 1) % size;
        // This low-pass sits outside the loop, so it colours the output without shortening the
        // ring.
        body += body_coef * (y - body);
        // DC blocker: the averaging filter keeps any offset forever.
        dc_out = body - dc_in + 0.995 * dc_out;
        dc_in = body;
        float s = static_cast<float>(dc_out * mute * level);
        out.left[i] = s;
        out.right[i] = s;
    }
}

// ---------------------------------------------------------------- fm

void render_fm(const Patch& p, const NoteEvent& n, double sr, StereoBuffer& out) {
    int64_t len = std::min<int64_t>(n.length + tail_samples(p.release, sr), static_cast<int64_t>(sr * 60));
    out.resize(static_cast<std::size_t>(len));
    const double hz = note_hz(n.note);
    const double index_coef = std::exp(-3.0 / std::max(1.0, p.idecay * sr));
    // Unlike the synth's symmetric spread, the second pair is raised by the full detune and the
    // first stays at the note's pitch.
    const double detune = std::pow(2.0, p.detune / 1200.0);
    const bool chorus = p.detune > 0.0;
    // Harder notes start with a higher modulation index and so a brighter tone. The index then
    // decays, leaving a purer sine as the note goes on.
    double index = p.index * (0.5 + 0.5 * n.velocity);
    double c1 = 0.0, m1 = 0.0, c2 = 0.0, m2 = 0.0;
    Envelope env(p, n.length, sr);
    for (int64_t i = 0; i < len; ++i) {
        double t = static_cast<double>(i) / sr;
        double f = hz * vibrato_factor(p, t);
        double a = env.next(i) * n.velocity;
        // The inner sine bends the phase of the outer one. It runs at ratio times the note's
        // frequency, which decides where the overtones fall.
        double s1 = std::sin(two_pi * c1 + index * std::sin(two_pi * m1));
        c1 += f / sr;
        m1 += f * p.ratio / sr;
        c1 -= std::floor(c1);
        m1 -= std::floor(m1);
        if (chorus) {
            double s2 = std::sin(two_pi * c2 + index * std::sin(two_pi * m2));
            c2 += f * detune / sr;
            m2 += f * detune * p.ratio / sr;
            c2 -= std::floor(c2);
            m2 -= std::floor(m2);
            // Each pair leans to one side, 75 to 25, and the weights on a side add up to 1, so the
            // chorus adds width without raising the peak.
            out.left[i] = static_cast<float>((0.75 * s1 + 0.25 * s2) * a);
            out.right[i] = static_cast<float>((0.25 * s1 + 0.75 * s2) * a);
        } else {
            out.left[i] = out.right[i] = static_cast<float>(s1 * a);
        }
        index *= index_coef;
        if (env.finished(i)) {
            out.left.resize(static_cast<std::size_t>(i + 1));
            out.right.resize(static_cast<std::size_t>(i + 1));
            break;
        }
    }
}

}  // namespace

// Only the synth receives the cut-off curve. The pluck filters with the patch's fixed cut-off, so
// a cut-off ramp has no effect on it or on the other kinds.
void render_note(const Patch& patch, const NoteEvent& note, double sample_rate, const Automation* cutoff,
                 StereoBuffer& out) {
    switch (patch.kind) {
        case InstrumentKind::kick: render_kick(patch, note, sample_rate, out); break;
        case InstrumentKind::snare: render_snare(patch, note, sample_rate, out); break;
        case InstrumentKind::hat: render_hat(patch, note, sample_rate, out); break;
        case InstrumentKind::clap: render_clap(patch, note, sample_rate, out); break;
        case InstrumentKind::synth: render_synth(patch, note, sample_rate, cutoff, out); break;
        case InstrumentKind::pluck: render_pluck(patch, note, sample_rate, out); break;
        case InstrumentKind::fm: render_fm(patch, note, sample_rate, out); break;
    }
}

}  // namespace audio
