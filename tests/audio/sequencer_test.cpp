// The sequencer: where notes land in samples (on the tempo's grid, with
// swing and strums), how long they are held, how sections loop patterns,
// the ramps' curves, and that the rendered sound starts where the note does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/score.h"
#include "audio/sequencer.h"
#include "audio/song_render.h"

namespace {

audio::Score parse(const std::string& text) {
    auto r = audio::parse_score(text);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.score;
}

std::vector<audio::NoteEvent> of_instrument(const std::vector<audio::NoteEvent>& all, int inst) {
    std::vector<audio::NoteEvent> out;
    for (const auto& e : all)
        if (e.instrument == inst) out.push_back(e);
    return out;
}

// At 120 BPM a beat is 22050 samples and a sixteenth 5512.5: odd sixteenths
// fall on half samples and round to the even neighbour.
TEST(Sequencer, StepsLandOnTheTempoGrid) {
    auto s = parse(R"(
tempo 120
instrument h hat
end
pattern p bars 1
  h x x . x . . . . x . . . . . . x
end
section a bars 1
end
section b bars 2
  play p
end
)");
    auto notes = audio::sequence_notes(s);
    std::vector<int64_t> starts;
    for (const auto& n : notes) starts.push_back(n.start);
    const int64_t bar = 4 * 22050;
    std::vector<int64_t> expected;
    for (int b = 1; b <= 2; ++b) {
        for (int64_t at : {int64_t{0}, int64_t{5512}, int64_t{16538}, int64_t{44100}, int64_t{82688}})
            expected.push_back(b * bar + at);
    }
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(audio::song_samples(s), 3 * bar);
    EXPECT_DOUBLE_EQ(audio::bar_seconds(s, 3), 6.0);
}

TEST(Sequencer, OddTemposRoundEachPositionOnce) {
    auto s = parse(R"(
tempo 133
instrument h hat
end
pattern p bars 1 grid 3
  h x . . . . . . . . . . x
end
section a bars 3
  play p
end
)");
    auto notes = audio::sequence_notes(s);
    ASSERT_EQ(notes.size(), 6u);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        long double beats = (i / 2) * 4.0L + (i % 2 ? 11.0L / 3.0L : 0.0L);
        long double exact = beats * 60.0L / 133.0L * 44100.0L;
        EXPECT_EQ(notes[i].start, static_cast<int64_t>(std::nearbyintl(exact))) << i;
    }
}

TEST(Sequencer, HoldsSetTheGateAndRestsOrThePatternEndStopIt) {
    auto s = parse(R"(
tempo 120
instrument s synth
end
pattern p bars 1
  s C4 - - . E4 - G4 . . . . . . A4 - -
end
section a bars 2
  play p
end
)");
    auto notes = audio::sequence_notes(s);
    ASSERT_EQ(notes.size(), 8u);
    const double step = 5512.5;
    struct Expect {
        int note;
        int first, last;  // steps [first, last)
    };
    const Expect expect[] = {{60, 0, 3}, {64, 4, 6}, {67, 6, 7}, {69, 13, 16}};
    for (int bar = 0; bar < 2; ++bar) {
        for (int i = 0; i < 4; ++i) {
            const auto& n = notes[static_cast<std::size_t>(bar * 4 + i)];
            const Expect& e = expect[i];
            int64_t a = std::llrint(bar * 88200 + e.first * step);
            int64_t b = std::llrint(bar * 88200 + e.last * step);
            EXPECT_EQ(n.note, e.note);
            EXPECT_EQ(n.start, a) << bar << " " << i;
            EXPECT_EQ(n.length, b - a) << bar << " " << i;
        }
    }
}

TEST(Sequencer, SectionsLoopPatternsOverTheirBarRanges) {
    auto s = parse(R"(
tempo 120
instrument h hat
end
instrument k kick
end
pattern two bars 2
  h x . . . . . . . . . . . . . . . | o . . . . . . . . . . . . . . .
end
pattern one bars 1
  k x . . . . . . . . . . . . . . .
end
section intro bars 1
end
section main bars 5
  play two
  play one bars 3-4
end
)");
    auto notes = audio::sequence_notes(s);
    auto h = of_instrument(notes, 0), k = of_instrument(notes, 1);
    // "two" from bar 1 of main (song bar 1): bars 1, 2 | 3, 4 | 5 (cut).
    ASSERT_EQ(h.size(), 5u);
    for (std::size_t i = 0; i < h.size(); ++i) {
        EXPECT_EQ(h[i].start, static_cast<int64_t>(i + 1) * 88200);
        EXPECT_FLOAT_EQ(h[i].velocity, i % 2 ? 0.5f : 0.8f);
    }
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].start, 3 * 88200);
    EXPECT_EQ(k[1].start, 4 * 88200);
    EXPECT_TRUE(std::is_sorted(notes.begin(), notes.end(),
                               [](const auto& a, const auto& b) { return a.start < b.start; }));
}

TEST(Sequencer, SwingDelaysEverySecondStep) {
    auto s = parse(R"(
tempo 120
instrument h hat
end
pattern p bars 1 swing 0.2
  h x x x x . . . . . . . . . . . .
end
section a bars 1
  play p
end
)");
    auto notes = audio::sequence_notes(s);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].start, 0);
    EXPECT_EQ(notes[1].start, std::llrint(1.2 * 5512.5));
    EXPECT_EQ(notes[2].start, 11025);
    EXPECT_EQ(notes[3].start, std::llrint(3.2 * 5512.5));
}

// A chord strums low to high on a down stroke (the beat and its eighth) and
// high to low on an up stroke (the eighth's "and"); every string still
// lets go where the step ends. Transpose moves every note.
TEST(Sequencer, ChordsStrumDownAndUp) {
    auto s = parse(R"(
tempo 120
instrument g pluck
  strum 0.01
  transpose 12
end
pattern p bars 1
  g C3+E3+G3 - C3+E3+G3 - . . . . . . . . . . . .
end
section a bars 1
  play p
end
)");
    auto notes = audio::sequence_notes(s);
    ASSERT_EQ(notes.size(), 6u);
    const int64_t strum = 441;
    const int down[] = {60, 64, 67}, up[] = {67, 64, 60};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(notes[i].note, down[i]);
        EXPECT_EQ(notes[i].start, i * strum);
        EXPECT_EQ(notes[i].start + notes[i].length, 11025);
        EXPECT_EQ(notes[3 + i].note, up[i]);
        EXPECT_EQ(notes[3 + i].start, 11025 + i * strum);
        EXPECT_EQ(notes[3 + i].start + notes[3 + i].length, 22050);
    }
}

TEST(Sequencer, RampsInterpolateAcrossTheirBarsAndHold) {
    auto s = parse(R"(
tempo 120
instrument p synth
  cutoff 500
end
section a bars 2
  level p 0 1 bars 2
end
section b bars 2
  cutoff p 1000 3000
end
section c bars 1
  level p 0.5
end
)");
    auto level = audio::automation_for(s, audio::Ramp::Target::level, 0);
    auto cutoff = audio::automation_for(s, audio::Ramp::Target::cutoff, 0);
    auto master = audio::automation_for(s, audio::Ramp::Target::master, -1);
    const int64_t bar = 88200;
    EXPECT_FLOAT_EQ(level.at(0), 1.0f);            // before the ramp: the default
    EXPECT_NEAR(level.at(bar + 64), 64.0f / bar, 1e-6f);  // on the ramp's way up
    EXPECT_NEAR(level.at(bar + bar / 2), 0.5f, 1e-4);
    EXPECT_FLOAT_EQ(level.at(3 * bar), 1.0f);      // held after it
    EXPECT_FLOAT_EQ(level.at(4 * bar + 10), 0.5f); // the next section's step
    EXPECT_FLOAT_EQ(cutoff.at(0), 500.0f);
    EXPECT_NEAR(cutoff.at(3 * bar), 2000.0f, 0.1f);
    EXPECT_FLOAT_EQ(cutoff.at(5 * bar - 1), 3000.0f);
    EXPECT_FLOAT_EQ(master.at(bar), 1.0f);
}

// End to end: short hats rendered through the whole mix start on the
// sample the sequencer gave them.
TEST(Sequencer, RenderedHitsStartOnTheirSamples) {
    auto s = parse(R"(
tempo 97
master gain 1
instrument h hat
  decay 0.01
  metal 0
  gain 1
end
pattern p bars 1
  h . . . x . . . . . x . . . . . X
end
section a bars 2
  play p
end
)");
    auto notes = audio::sequence_notes(s);
    ASSERT_EQ(notes.size(), 6u);
    auto song = audio::render_song(s);
    const std::size_t frames = static_cast<std::size_t>(song.frames);
    for (const auto& n : notes) {
        // Silence just before, sound from the note's first few samples on.
        std::size_t at = static_cast<std::size_t>(n.start);
        ASSERT_LT(at + 8, frames);
        int before = 0, after = 0;
        for (std::size_t i = at - 200; i < at; ++i) before = std::max(before, std::abs(int{song.pcm[2 * i]}));
        for (std::size_t i = at; i < at + 4; ++i) after = std::max(after, std::abs(int{song.pcm[2 * i]}));
        EXPECT_LT(before, 8) << "sound before the note at " << at;
        EXPECT_GT(after, 300) << "no sound at the note's start " << at;
    }
}

}  // namespace

namespace {

// Stacked plays of a dense pattern: more notes than the sequencer takes.
// The render refuses before it allocates the song's buffers.
TEST(Sequencer, RefusesScoresWithTooManyNotes) {
    std::string steps;
    for (int i = 0; i < 256; ++i) steps += " big";
    auto r = audio::parse_score("tempo 400\nmeter 16\ninstrument s synth\nend\n"
                                "chord big C1+C2+C3+C4+C5+C6+C7+C8+D1+D2+D3+D4\n"
                                "pattern p bars 1 grid 16\n  s" + steps + "\nend\n"
                                "section a bars 70\n  play p p p p p p p p p p\nend\n");
    ASSERT_TRUE(r.ok()) << r.error;
    bool too_many = false;
    auto notes = audio::sequence_notes(r.score, audio::song_sample_rate, &too_many);
    EXPECT_TRUE(too_many);
    EXPECT_EQ(notes.size(), audio::max_song_notes);
    auto song = audio::render_song(r.score);
    EXPECT_FALSE(song.ok());
    EXPECT_NE(song.error.find("more than 2000000 notes"), std::string::npos) << song.error;
    EXPECT_TRUE(song.pcm.empty());
}

}  // namespace
