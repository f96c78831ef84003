/*
 * Processes the master bus as float channel pairs. The delay and the reverb add their wet signal
 * to the output buffers, while the limiter rewrites its pair in place. apply_delay can also add
 * its echoes to the reverb send, so it has to run before apply_reverb for those echoes to be heard
 * in the reverb. Delay lines and filter states are local to each call, so a song must be passed
 * whole: cutting it into blocks would lose the tails at each cut. Loop lengths come from the left
 * input, and the other buffers must be at least as long.
 */
#include "audio/effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>

namespace audio {

void apply_delay(const DelaySettings& settings, double tempo, double sample_rate, const std::vector<float>& in_l,
                 const std::vector<float>& in_r, std::vector<float>& out_l, std::vector<float>& out_r,
                 std::vector<float>& rev_l, std::vector<float>& rev_r, float to_reverb) {
    const std::size_t n = in_l.size();
    // Echo time in samples: 0.75 beats at tempo 120 and 48000 Hz is 0.75 * 0.5 * 48000 = 18000.
    // The floor of one keeps the lines from being empty, since line_l[pos] is read before any
    // wrap.
    const std::size_t d = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::llround(settings.beats * 60.0 / tempo * sample_rate)));
    std::vector<float> line_l(d, 0.0f), line_r(d, 0.0f);
    const float fb = static_cast<float>(settings.feedback);
    // Coefficient of a one-pole low-pass with its corner at settings.tone Hz. The filter sits
    // inside the feedback path, so each repeat is duller than the one before.
    const float lp = static_cast<float>(1.0 - std::exp(-6.283185307179586 * settings.tone / sample_rate));
    float tone_l = 0.0f, tone_r = 0.0f;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The oldest sample of each line is the echo; left echoes feed the
        // right line and back, so repeats bounce from side to side.
        float echo_l = line_l[pos];
        float echo_r = line_r[pos];
        tone_l += lp * (echo_l - tone_l);
        tone_r += lp * (echo_r - tone_r);
        float mono_in = 0.5f * (in_l[i] + in_r[i]);
        // The mono input enters the left line only. An impulse is heard on the left after d
        // samples, on the right after 2d scaled by fb, then on the left after 3d scaled by fb
        // squared. Both echoes were read above, before these writes replace them.
        line_l[pos] = mono_in + fb * tone_r;
        line_r[pos] = fb * tone_l;
        pos = pos + 1 == d ? 0 : pos + 1;
        out_l[i] += tone_l;
        out_r[i] += tone_r;
        rev_l[i] += tone_l * to_reverb;
        rev_r[i] += tone_r * to_reverb;
    }
}

namespace {

// Feedback delay with a one-pole low-pass (store) in the loop, so high frequencies die sooner than
// low ones. buf must not be empty, and feedback must stay below 1 for the tail to decay.
struct Comb {
    std::vector<float> buf;
    std::size_t pos = 0;
    float store = 0.0f;
    float process(float in, float feedback, float damp) {
        float out = buf[pos];
        store = out * (1.0f - damp) + store * damp;
        buf[pos] = in + store * feedback;
        if (++pos == buf.size()) pos = 0;
        return out;
    }
};

// Thickens the echoes. An impulse of 1 gives -1 at once, then 1 after one buffer length, 0.5 after
// two, and half as much on each further pass.
struct Allpass {
    std::vector<float> buf;
    std::size_t pos = 0;
    float process(float in) {
        float delayed = buf[pos];
        float out = delayed - in;
        buf[pos] = in + delayed * 0.5f;
        if (++pos == buf.size()) pos = 0;
        return out;
    }
};

// Delay lengths tuned at 44.1 kHz; the right side is longer by a spread so
// the two sides decorrelate into a wide image.
constexpr std::array<int, 8> comb_tuning = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int, 4> allpass_tuning = {556, 441, 341, 225};
constexpr int stereo_spread = 23;

// One output channel: the combs run in parallel on the same input, and their sum passes through
// the all-passes in series. Lengths are cut to whole samples: at 48000 Hz with spread 23, the
// first comb gets 1139 * 1.0884 = 1239.
struct ReverbSide {
    std::array<Comb, 8> combs;
    std::array<Allpass, 4> allpasses;
    ReverbSide(int spread, double scale) {
        for (std::size_t i = 0; i < combs.size(); ++i)
            combs[i].buf.assign(static_cast<std::size_t>((comb_tuning[i] + spread) * scale), 0.0f);
        for (std::size_t i = 0; i < allpasses.size(); ++i)
            allpasses[i].buf.assign(static_cast<std::size_t>((allpass_tuning[i] + spread) * scale), 0.0f);
    }
    float process(float in, float feedback, float damp) {
        float sum = 0.0f;
        for (Comb& c : combs) sum += c.process(in, feedback, damp);
        for (Allpass& a : allpasses) sum = a.process(sum);
        return sum;
    }
};

}  // namespace

void apply_reverb(const ReverbSettings& settings, double sample_rate, const std::vector<float>& in_l,
                  const std::vector<float>& in_r, std::vector<float>& out_l, std::vector<float>& out_r) {
    const double scale = sample_rate / 44100.0;
    ReverbSide left(0, scale), right(stereo_spread, scale);
    // Maps a size of 0 to 1 onto 0.7 to 0.98, which stays below 1 so that the combs decay.
    const float feedback = static_cast<float>(settings.size * 0.28 + 0.7);
    const float damp = static_cast<float>(settings.damp * 0.4);
    const float wet = 1.0f;  // the sends set the amount
    // wet1 and wet2 add up to 1. Width 1 keeps the sides apart (1 and 0), width 0 gives both the
    // same mix (0.5 and 0.5).
    const float wet1 = wet * static_cast<float>(settings.width * 0.5 + 0.5);
    const float wet2 = wet * static_cast<float>((1.0 - settings.width) * 0.5);
    // Eight combs with feedback near 1 build up to many times their input, so the input is scaled
    // down first.
    const float input_gain = 0.015f;
    for (std::size_t i = 0; i < in_l.size(); ++i) {
        float in = (in_l[i] + in_r[i]) * input_gain;
        float l = left.process(in, feedback, damp);
        float r = right.process(in, feedback, damp);
        out_l[i] += l * wet1 + r * wet2;
        out_r[i] += r * wet1 + l * wet2;
    }
}

LimiterStats limit(std::vector<float>& left, std::vector<float>& right, double ceiling, double sample_rate) {
    LimiterStats stats;
    const std::size_t n = left.size();
    if (n == 0) return stats;
    const std::size_t window = std::max<std::size_t>(1, static_cast<std::size_t>(sample_rate * 0.003));
    const double release = std::exp(-1.0 / (0.12 * sample_rate));

    // Gain each sample needs on its own.
    std::vector<float> need(n);
    for (std::size_t i = 0; i < n; ++i) {
        double peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        stats.input_peak = std::max(stats.input_peak, peak);
        need[i] = peak > ceiling ? static_cast<float>(ceiling / peak) : 1.0f;
    }
    // m[i]: the least gain needed in [i, i + window - 1] (sliding minimum).
    std::vector<float> least(n);
    // Indices whose needs rise from front to back, so the front is the minimum. The scan runs
    // backwards, so the front is also the furthest ahead and leaves the window first.
    std::deque<std::size_t> q;
    for (std::size_t j = n; j-- > 0;) {
        while (!q.empty() && need[q.back()] >= need[j]) q.pop_back();
        q.push_back(j);
        while (q.front() >= j + window) q.pop_front();
        least[j] = need[q.front()];
    }
    // The mean of m over [i - window + 1, i] is at most need[i], since every
    // window in it covers i; then a release that never rises above it.
    double sum = 0.0, gain = 1.0;
    std::size_t reduced = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += least[i];
        double count = static_cast<double>(std::min(i + 1, window));
        if (i >= window) sum -= least[i - window];
        // Near the start fewer than window values have been summed, and the missing ones count as
        // gain 1. With window 4 and a lone need of 0.5 at sample 10, the average falls 0.875,
        // 0.75, 0.625, 0.5 over samples 7 to 10.
        double avg = (sum + static_cast<double>(window - static_cast<std::size_t>(count))) / window;
        // A peak in the first samples has no room for the full ramp, so its own need caps the
        // average there.
        double target = std::min(avg, static_cast<double>(need[i]));
        // The reduction shrinks by the release factor per sample, while a lower target takes hold
        // at once.
        gain = std::min(target, 1.0 - (1.0 - gain) * release);
        if (gain < 0.98855) ++reduced;  // more than 0.1 dB
        stats.max_reduction_db = std::max(stats.max_reduction_db, -20.0 * std::log10(gain));
        left[i] = static_cast<float>(left[i] * gain);
        right[i] = static_cast<float>(right[i] * gain);
    }
    stats.limited_fraction = static_cast<double>(reduced) / static_cast<double>(n);
    return stats;
}

}  // namespace audio
