// The synthesiser: the same score gives the same bytes, every voice sounds
// at its note's pitch, drums and tails end, and the limiter holds its
// ceiling without touching what is below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/effects.h"
#include "audio/notes.h"
#include "audio/score.h"
#include "audio/song_render.h"
#include "audio/voices.h"
#include "signal.h"

namespace {

// Turns seconds into sample positions throughout these tests and is the rate handed to the note
// renderer and the limiter. The pitch estimates depend on both sides using the same value.
constexpr double sr = 44100.0;

// Puts drums, synth, pluck and fm through reverb, delay, humanize, strum and a cutoff ramp, so
// that any of them could upset repeatability. The pointer leads into a static string that the next
// call overwrites, so use the text before calling again.
const char* busy_score(uint32_t seed) {
    static std::string text;
    text = R"(
tempo 128
seed )" + std::to_string(seed) + R"(
reverb size 0.7
delay beats 0.75 feedback 0.5
instrument k kick
end
instrument s snare
  reverb 0.3
end
instrument h hat
  humanize 0.8
end
instrument c clap
end
instrument pad synth
  wave supersaw
  voices 7
  detune 30
  spread 1
  reverb 0.5
  delay 0.4
end
instrument g pluck
  strum 0.01
  humanize 0.5
end
instrument b fm
  delay 0.3
end
pattern p bars 1
  k X . . . x . . . X . . . x . . .
  s . . . . X . . . . . . . X . . o
  h x x x x x x x x x x x x x x x x
  c . . . . . . . . . . . . X . . .
  pad Am7@3 - - - - - - - Fmaj7@3 - - - - - - -
  g Am@3 - Am@3 - . . C@4 - . . . . G@3 - - -
  b A5 . E5 . C6 . . . B5 . . . G5 . . .
end
section a bars 2
  play p
  cutoff pad 300 3000
end
)";
    return text.c_str();
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// score that fails to parse is recorded as a failure and still rendered.
audio::SongRender render(const char* text) {
    auto r = audio::parse_score(text);
    EXPECT_TRUE(r.ok()) << r.error;
    return audio::render_song(r.score);
}

TEST(Synth, TheSameScoreGivesTheSameBytes) {
    auto a = render(busy_score(5));
    auto b = render(busy_score(5));
    ASSERT_EQ(a.pcm.size(), b.pcm.size());
    EXPECT_TRUE(a.pcm == b.pcm);
    // Two silent renders would be equal as well, so the sound must have a real level.
    EXPECT_GT(audiotest::rms16(a.pcm), 0.02);
    // The seed is what the noise comes from: another seed, other bytes.
    auto c = render(busy_score(6));
    EXPECT_FALSE(a.pcm == c.pcm);
}

// The length is in samples, cut to a whole number: 0.6 seconds is 26460. The seed is fixed so that
// noise repeats from run to run, and the drum tests pass -1 as the note.
audio::NoteEvent note_event(int midi, double seconds) {
    audio::NoteEvent n;
    n.note = midi;
    n.length = static_cast<int64_t>(seconds * sr);
    n.velocity = 1.0f;
    n.seed = 99;
    return n;
}

struct PitchCase {
    const char* name;
    audio::InstrumentKind kind;
    audio::Wave wave;
    int note;
};

// Renders one note per row, measures its fundamental by autocorrelation and compares it with
// note_hz in cents, so the tolerance means the same for low and high notes.
TEST(Synth, EveryVoiceSoundsAtItsNotesPitch) {
    using K = audio::InstrumentKind;
    using W = audio::Wave;
    const PitchCase cases[] = {
        {"saw A2", K::synth, W::saw, 45},          {"saw A3", K::synth, W::saw, 57},
        {"square C4", K::synth, W::square, 60},    {"pulse E5", K::synth, W::pulse, 76},
        {"triangle A4", K::synth, W::triangle, 69}, {"sine G3", K::synth, W::sine, 55},
        {"supersaw D4", K::synth, W::supersaw, 62}, {"pluck E2", K::pluck, W::saw, 40},
        {"pluck A3", K::pluck, W::saw, 57},        {"pluck C5", K::pluck, W::saw, 72},
        {"pluck A5", K::pluck, W::saw, 81},        {"fm A3", K::fm, W::saw, 57},
        {"fm F#5", K::fm, W::saw, 78},
    };
    for (const PitchCase& c : cases) {
        audio::Patch p = audio::default_patch(c.kind);
        p.wave = c.wave;
        if (c.wave == W::pulse) p.width = 0.3;
        if (c.wave == W::supersaw) {
            p.voices = 5;
            p.detune = 10;
        }
        if (c.kind == K::fm) p.ratio = 2.0;  // harmonic: the carrier is the fundamental
        // A long decay keeps the string ringing through the measured window, which ends about 0.23
        // seconds into the note.
        if (c.kind == K::pluck) p.decay = 3.0;
        audio::StereoBuffer out;
        audio::render_note(p, note_event(c.note, 0.6), sr, nullptr, out);
        // The window below reaches sample 2000 + 8192 = 10192 and must lie inside the buffer.
        ASSERT_GT(out.size(), 12000u) << c.name;
        // Skips the first 45 ms, where the attack would disturb the estimate. The estimator needs
        // at least 2940 samples at this rate, twice its longest lag of 1470.
        std::span<const float> part(out.left.data() + 2000, 8192);
        double hz = audiotest::pitch_hz(part, sr);
        // The lowest string is the strictest case: E2 at 82.4 Hz has a period of about 535
        // samples, so one sample too many shifts it by 3.2 cents, still outside the 1.5 allowed.
        // If no pitch is found the estimate is 0, whose distance in cents is infinite, and the
        // check fails.
        double want = audio::note_hz(c.note);
        // The estimator is good to a fraction of a cent on these; a string
        // loop one sample too long or short is several cents off.
        EXPECT_NEAR(audiotest::cents(hz, want), 0.0, 1.5) << c.name << ": " << hz << " Hz, want " << want;
    }
}

TEST(Synth, VibratoSwingsAroundThePitch) {
    audio::Patch p = audio::default_patch(audio::InstrumentKind::synth);
    p.wave = audio::Wave::sine;
    p.vibrato = 50;
    p.vibrate = 4;
    p.vibdelay = 0;
    audio::StereoBuffer out;
    audio::render_note(p, note_event(69, 2.0), sr, nullptr, out);
    // Around a crest of the vibrato the pitch is clearly sharp, by less
    // than the depth.
    // Crests at t = 1/16 s + k/4 s; 0.5625 s is the first after the fade-in.
    const std::size_t window = 3000;
    // Centres the window on the crest. Its 3000 samples are just above the estimator's minimum of
    // 2940 and cover about a quarter of the 11025-sample vibrato cycle.
    const std::size_t crest_start = static_cast<std::size_t>(0.5625 * sr) - window / 2;
    std::span<const float> crest(out.left.data() + crest_start, window);
    double sharp = audiotest::cents(audiotest::pitch_hz(crest, sr), 440.0);
    // The window averages over the rounded top of the swing, so the reading falls below the full
    // 50 cents; the upper bound leaves 5 cents of room.
    EXPECT_GT(sharp, 25.0);
    EXPECT_LT(sharp, 55.0);
}

TEST(Synth, TheKickFallsToItsEndPitchAndDrumsEnd) {
    audio::Patch kick = audio::default_patch(audio::InstrumentKind::kick);
    kick.pitch = 200;
    kick.end = 50;
    kick.drive = 0;
    kick.click = 0;
    kick.decay = 1.0;
    audio::StereoBuffer out;
    audio::render_note(kick, note_event(-1, 0.1), sr, nullptr, out);
    // Starts at sample 17640, long after the 4410-sample note length, so the drum has to ring on
    // past its gate.
    std::span<const float> late(out.left.data() + static_cast<std::size_t>(0.4 * sr), 8192);
    EXPECT_NEAR(audiotest::pitch_hz(late, sr), 50.0, 1.0);

    using K = audio::InstrumentKind;
    for (K kind : {K::kick, K::snare, K::hat, K::clap}) {
        audio::Patch p = audio::default_patch(kind);
        audio::render_note(p, note_event(-1, 0.1), sr, nullptr, out);
        // The tail is found by subtracting 100 from an unsigned size, which would wrap around on a
        // shorter buffer.
        ASSERT_GT(out.size(), 100u);
        ASSERT_LT(out.size(), static_cast<std::size_t>(sr * 8));
        double head = audiotest::rms(std::span<const float>(out.left.data(), 100));
        double tail = audiotest::rms(std::span<const float>(out.left.data() + out.size() - 100, 100));
        // Without a loud enough head, the relative tail check below would say little. A factor of
        // 1e-3 means the last 100 samples are 60 dB down.
        EXPECT_GT(head, 0.05) << static_cast<int>(kind);
        EXPECT_LT(tail, head * 1e-3) << static_cast<int>(kind);
    }
}

TEST(Synth, ReleasedNotesFadeOutAndStop) {
    using K = audio::InstrumentKind;
    for (K kind : {K::synth, K::pluck, K::fm}) {
        audio::Patch p = audio::default_patch(kind);
        // Full sustain keeps the level up to the end of the gate, so the drop measured later comes
        // from the release.
        p.sustain = 1.0;
        p.release = 0.2;
        audio::StereoBuffer out;
        audio::render_note(p, note_event(57, 0.5), sr, nullptr, out);
        const std::size_t gate = static_cast<std::size_t>(0.5 * sr);
        ASSERT_GT(out.size(), gate) << static_cast<int>(kind);
        // The gate is 22050 samples and the allowance after it about 28224, so the buffer may hold
        // at most about 50274.
        EXPECT_LE(out.size(), gate + static_cast<std::size_t>(0.2 * sr * 3.2)) << static_cast<int>(kind);
        double held = audiotest::rms(std::span<const float>(out.left.data() + gate - 2000, 2000));
        double end = audiotest::rms(std::span<const float>(out.left.data() + out.size() - 500, 500));
        EXPECT_GT(held, 0.01) << static_cast<int>(kind);
        // One hundredth of the held level is 40 dB down, low enough that the cut at the end of the
        // buffer does not click.
        EXPECT_LT(end, held * 0.01) << static_cast<int>(kind);
    }
}

TEST(Limiter, HoldsTheCeilingAndLeavesQuietSoundAlone) {
    std::vector<float> l(3 * 44100), r(3 * 44100);
    for (std::size_t i = 0; i < l.size(); ++i) {
        double t = static_cast<double>(i) / sr;
        // The burst covers samples 10001 to 10399, about two cycles of the 220 Hz tone, and only
        // on the left; the right channel stays at 0.3.
        double burst = (i > 10000 && i < 10400) ? 2.5 : 0.3;  // a loud crack in a quiet tone
        l[i] = static_cast<float>(burst * std::sin(2 * 3.14159265 * 220 * t));
        r[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 330 * t));
    }
    // The limiter works in place, so the input is copied for the comparisons at the end.
    const std::vector<float> l0 = l, r0 = r;
    const double ceiling = std::pow(10.0, -1.0 / 20.0);
    auto stats = audio::limit(l, r, ceiling, sr);
    EXPECT_NEAR(stats.input_peak, 2.5, 0.01);
    // Bringing 2.5 down to the ceiling of 0.891 takes 20 * log10(2.5 / 0.891), about 9 dB.
    EXPECT_GT(stats.max_reduction_db, 8.0);
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_LE(std::fabs(l[i]), ceiling + 1e-6) << i;
        ASSERT_LE(std::fabs(r[i]), ceiling + 1e-6) << i;
    }
    // Well before the crack (more than the look-ahead) and long after it
    // (more than the release) nothing changes.
    for (std::size_t i = 0; i < 9000; ++i) ASSERT_EQ(l[i], l0[i]) << i;
    // Starts at 2 seconds, some 1.76 seconds after the burst. The small tolerance allows for a
    // gain that has not returned to exactly one, while the samples before the burst must match bit
    // for bit.
    for (std::size_t i = 88200; i < l.size(); ++i) ASSERT_NEAR(l[i], l0[i], 1e-5) << i;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The show's music as the build renders it: never over the ceiling, the
// limiter only catching peaks, and every section audible.
TEST(Synth, TheShowsMusicIsBalanced) {
    auto parsed = audio::parse_score(read_file(std::string(NEBEL_SOURCE_DIR) + "/content/music/strom.song"));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    auto song = audio::render_song(parsed.score);
    // Converts decibels to a 16-bit level and rounds up, leaving room for sample rounding: a
    // ceiling of -2 would give 26027.7 and so 26028.
    const int ceiling = static_cast<int>(std::ceil(32767.0 * std::pow(10.0, parsed.score.ceiling_db / 20.0)));
    int peak = 0;
    // Widening to int first matters for -32768, whose absolute value does not fit in 16 bits.
    for (int16_t v : song.pcm) peak = std::max(peak, std::abs(int{v}));
    EXPECT_LE(peak, ceiling);
    // 6 dB is about a factor of two, so the limiter may never quite halve the signal.
    EXPECT_LT(song.limiter.max_reduction_db, 6.0);
    for (std::size_t i = 0; i < parsed.score.sections.size(); ++i) {
        // -30 dB is an RMS of about 0.032. A silent section gives minus infinity and fails too.
        EXPECT_GT(20.0 * std::log10(song.section_rms[i]), -30.0) << parsed.score.sections[i].name;
    }
}

}  // namespace
