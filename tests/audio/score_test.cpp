// The score format: note names and chord symbols, what a score parses to,
// the errors it reports (with their line), and that no text can crash it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/noise.h"
#include "audio/notes.h"
#include "audio/score.h"

namespace {

using audio::parse_score;

// Runs each token through pitches_from_token and compares the whole pitch list, order included. An
// empty expected list stands for "must be rejected", so the table covers valid and invalid
// spellings with one loop.
TEST(Notes, NamesChordsAndTokens) {
    struct Case {
        const char* text;
        std::vector<int> notes;  // empty: not valid
    };
    // Octaves start at C, with C0 at 12, so a note is 12 * (octave + 1) plus its semitone: C#4 is
    // 60 + 1 = 61. A flat keeps its written octave, which makes Cb4 the same 59 as B3, and G9
    // reaches 127. In a chord symbol the number after "@" places the root: Am@3 starts at A3 = 57
    // and stacks upward. A "+" joins notes and chords but needs something on both sides, and a
    // chord without an octave is refused.
    const Case cases[] = {
        {"A4", {69}},          {"C4", {60}},          {"C#4", {61}},        {"Db4", {61}},
        {"B3", {59}},          {"Cb4", {59}},         {"C0", {12}},         {"G9", {127}},
        {"Am@3", {57, 60, 64}}, {"C@4", {60, 64, 67}}, {"Am7@3", {57, 60, 64, 67}},
        {"Fmaj7@3", {53, 57, 60, 64}}, {"Dsus4@4", {62, 67, 69}}, {"Bdim@3", {59, 62, 65}},
        {"A2+E3", {45, 52}},   {"A1+Am@3", {33, 57, 60, 64}},
        {"H4", {}},            {"A", {}},             {"A10", {}},          {"a4", {}},
        {"Am", {}},            {"Am@", {}},           {"Axx@3", {}},        {"A4+", {}},
        {"+A4", {}},           {"", {}},
    };
    for (const Case& c : cases) {
        auto got = audio::pitches_from_token(c.text);
        if (c.notes.empty()) {
            EXPECT_FALSE(got.has_value()) << c.text;
        } else {
            // Has to stop the test here, because the next line dereferences the result.
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(*got, c.notes) << c.text;
        }
    }
    // Equal temperament from A4: twelve semitones down halves 440 to 220, and nine down gives 440
    // * 2^(-9/12) = 261.6256.
    EXPECT_NEAR(audio::note_hz(69), 440.0, 1e-9);
    EXPECT_NEAR(audio::note_hz(57), 220.0, 1e-9);
    EXPECT_NEAR(audio::note_hz(60), 261.6255653, 1e-6);
    // Names are written with sharps, so 61 comes back as C#4 even though Db4 parses to the same
    // pitch.
    EXPECT_EQ(audio::note_name(61), "C#4");
    EXPECT_EQ(audio::note_name(33), "A1");
}

// Shared by two tests: one checks the exact values written here, the other cuts and mutates this
// text. It has to stay a valid score, and a change to a number, a row or the order of blocks needs
// the matching expectation changed below.
constexpr const char* small_score = R"(# a small song
tempo 100
meter 3
grid 2
seed 7
master gain 0.5 ceiling -2
reverb size 0.5 damp 0.2 width 0.8
delay beats 0.5 feedback 0.2 tone 4000
chord low C2+G2

instrument k kick
  decay 0.3
  gain 0.9
end
instrument pad synth     # a comment after words
  wave supersaw
  voices 5
  cutoff 1200
end

pattern beat bars 1
  k x . X . o g
end
pattern chords bars 2 grid 1 swing 0.25
  pad Am@3 - - | low+C#4? D4! .
end

section intro bars 2
  play beat
end
section main bars 4
  play beat chords
  play beat bars 3-4
  level pad 0.5 1
  cutoff pad 400 2000 bars 2-3
  master 1 0.5 bars 4
end
)";

// Walks the parsed score in the order of the text. The sizes are asserted before elements are
// indexed, so a lost block ends the test instead of reading past a vector.
TEST(Score, ParsesEverySettingAndBlock) {
    auto r = parse_score(small_score);
    ASSERT_TRUE(r.ok()) << r.error;
    const audio::Score& s = r.score;
    // These doubles are compared exactly, so the text must convert to the same double as the
    // literal in the test; a detour through float would already break 0.8.
    EXPECT_EQ(s.tempo, 100.0);
    EXPECT_EQ(s.meter, 3);
    EXPECT_EQ(s.grid, 2);
    EXPECT_EQ(s.seed, 7u);
    EXPECT_EQ(s.master_gain, 0.5);
    EXPECT_EQ(s.ceiling_db, -2.0);
    EXPECT_EQ(s.reverb.size, 0.5);
    EXPECT_EQ(s.reverb.width, 0.8);
    EXPECT_EQ(s.delay.beats, 0.5);
    EXPECT_EQ(s.delay.tone, 4000.0);

    ASSERT_EQ(s.instruments.size(), 2u);
    EXPECT_EQ(s.instruments[0].patch.kind, audio::InstrumentKind::kick);
    EXPECT_EQ(s.instruments[0].patch.decay, 0.3);
    EXPECT_EQ(s.instruments[0].patch.pitch, 150.0);  // the kind's default
    EXPECT_EQ(s.instruments[1].patch.wave, audio::Wave::supersaw);
    EXPECT_EQ(s.instruments[1].patch.voices, 5.0);
    EXPECT_EQ(s.instruments[1].patch.decay, 0.2);  // synth default, not the kick's

    ASSERT_EQ(s.patterns.size(), 2u);
    const audio::Pattern& beat = s.patterns[0];
    EXPECT_EQ(beat.steps(), 6);  // 1 bar of 3 beats, 2 steps a beat
    ASSERT_EQ(beat.tracks.size(), 1u);
    const auto& steps = beat.tracks[0].steps;
    EXPECT_EQ(steps[0].kind, audio::Step::Kind::hit);
    // The row is "x . X . o g", and the letter of a drum hit sets its velocity: x is 0.8, X is
    // 1.0, o is 0.5 and g is 0.3.
    EXPECT_FLOAT_EQ(steps[0].velocity, 0.8f);
    EXPECT_EQ(steps[1].kind, audio::Step::Kind::rest);
    EXPECT_FLOAT_EQ(steps[2].velocity, 1.0f);
    EXPECT_FLOAT_EQ(steps[4].velocity, 0.5f);
    EXPECT_FLOAT_EQ(steps[5].velocity, 0.3f);

    const audio::Pattern& chords = s.patterns[1];
    EXPECT_EQ(chords.grid, 1);
    EXPECT_EQ(chords.swing, 0.25);
    const auto& c = chords.tracks[0].steps;
    // The row has seven tokens but six steps, because "|" only separates bars for the reader. Six
    // is also what 2 bars of 3 beats at grid 1 require.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c[0].notes, (std::vector<int>{57, 60, 64}));
    EXPECT_EQ(c[1].kind, audio::Step::Kind::hold);
    EXPECT_EQ(c[3].notes, (std::vector<int>{36, 43, 61}));  // named chord + note
    // The suffix on a note sets its velocity: "?" gives 0.5 and "!" gives 1.0. It applies to the
    // whole joined token, here low+C#4.
    EXPECT_FLOAT_EQ(c[3].velocity, 0.5f);
    EXPECT_FLOAT_EQ(c[4].velocity, 1.0f);

    ASSERT_EQ(s.sections.size(), 2u);
    // Bars count from zero across the song: the intro takes bars 0 and 1, so main starts at 2 and
    // its 4 bars bring the total to 6.
    EXPECT_EQ(s.sections[1].start_bar, 2);
    EXPECT_EQ(s.total_bars, 6);
    // At tempo 100 a beat lasts 60 / 100 = 0.6 seconds, so 6 bars of 3 beats make 10.8 seconds.
    EXPECT_NEAR(s.length_seconds(), 6 * 3 * 0.6, 1e-12);
    const auto& plays = s.sections[1].plays;
    // "play beat chords" makes one entry per pattern, so the two play lines give three entries and
    // the ranged one is last.
    ASSERT_EQ(plays.size(), 3u);
    // The text counts bars from one within the section and includes both ends; the stored range
    // counts from zero and still includes both, so "bars 3-4" becomes 2 and 3.
    EXPECT_EQ(plays[2].first_bar, 2);
    EXPECT_EQ(plays[2].last_bar, 3);
    const auto& ramps = s.sections[1].ramps;
    ASSERT_EQ(ramps.size(), 3u);
    EXPECT_EQ(ramps[1].target, audio::Ramp::Target::cutoff);
    EXPECT_EQ(ramps[1].first_bar, 1);
    EXPECT_EQ(ramps[1].last_bar, 2);
    EXPECT_EQ(ramps[2].target, audio::Ramp::Target::master);
    EXPECT_EQ(ramps[2].to, 0.5);
}

TEST(Score, ErrorsNameTheLineAndTheProblem) {
    const std::string inst = "instrument k kick\nend\ninstrument s synth\nend\n";
    struct Case {
        std::string text;
        const char* expected;
    };
    // Default bars have 4 beats of 4 steps, hence 16. The step limit needs meter 5: 64 bars * 5 *
    // 16 = 5120, while 4 beats would give exactly 4096 and pass. The 2001-bar song would also
    // exceed 1200 seconds, even at tempo 400 (0.6 seconds a bar), so it pins the bar limit as the
    // one reported first; 500 bars at tempo 20 break only the time limit, at 6000 seconds. The
    // long chord has 13 notes.
    const Case cases[] = {
        {"tempo 10\n", "line 1: tempo must be a number from 20 to 400"},
        {"tempo fast\n", "line 1: tempo must be"},
        {"tempo 120 130\n", "line 1: unknown or malformed line"},
        {"\n\nbogus\n", "line 3: unknown or malformed line starting with \"bogus\""},
        {"instrument k cowbell\nend\n", "unknown instrument kind \"cowbell\""},
        {"instrument k kick\n  cutoff 100\nend\n", "line 2: instrument \"k\": no setting \"cutoff\""},
        {"instrument k kick\n  decay 99\nend\n", "decay must be a number from 0.01 to 4"},
        {"instrument s synth\n  wave wobble\nend\n", "unknown wave \"wobble\""},
        {"instrument k kick\n  wave saw\nend\n", "only synth instruments have a wave"},
        {inst + "instrument k kick\nend\n", "line 5: instrument \"k\" defined twice"},
        {"instrument k kick\n", "block not closed"},
        {"end\n", "\"end\" outside a block"},
        {inst + "pattern p bars 1\n  k x . .\nend\n", "instrument \"k\" has 3 steps, the pattern 16"},
        {inst + "pattern p bars 1\n  q x\nend\n", "line 6: unknown instrument \"q\""},
        {inst + "pattern p bars 1\n  k x x x x x x x x x x x x x x x x x\nend\n", "more steps than the pattern's 16"},
        {inst + "pattern p bars 1\n  k A4 . . . . . . . . . . . . . . .\nend\n", "drum step \"A4\" must be one of"},
        {inst + "pattern p bars 1\n  s x . . . . . . . . . . . . . . .\nend\n", "\"x\" is not a note"},
        {inst + "pattern p bars 1\n  s - . . . . . . . . . . . . . . .\nend\n", "\"-\" needs a note before it"},
        {inst + "pattern p bars 65\nend\n", "pattern bars must be a whole number from 1 to 64"},
        {"meter 5\n" + inst + "pattern p bars 64 grid 16\nend\n", "more than 4096 steps"},
        {inst + "pattern p bars 1 swing 0.7\nend\n", "swing must be"},
        {inst + "section a bars 2\n  play nothing\nend\n", "unknown pattern \"nothing\""},
        {inst + "pattern p bars 1\nend\nsection a bars 2\n  play p bars 2-3\nend\n", "bar range \"2-3\""},
        {inst + "pattern p bars 1\nend\nsection a bars 2\n  play p bars 0-1\nend\n", "bar range \"0-1\""},
        {inst + "section a bars 2\n  level q 1\nend\n", "unknown instrument \"q\""},
        {inst + "section a bars 2\n  cutoff s 5\nend\n", "cutoff must be a number from 20"},
        {inst + "section a bars 2\n  master 1 2 3\nend\n", "master FROM [TO]"},
        {inst + "section a bars 1\nend\nsection a bars 1\nend\n", "section \"a\" defined twice"},
        {inst, "the score has no section"},
        {"section a bars 2000\nend\nsection b bars 1\nend\n", "song longer than 2000 bars"},
        {"tempo 20\nsection a bars 500\nend\n", "song longer than 1200 seconds"},
        {"chord A4 C4\n", "bad chord name \"A4\""},
        {"chord x H4\n", "\"H4\" is not a note"},
        {"chord big C1+C2+C3+C4+C5+C6+C7+C8+D1+D2+D3+D4+D5\n", "is not a note"},
        {"master gain 1 ceiling\n", "takes key value pairs"},
        {"reverb size 2\n", "size must be a number from 0 to 1"},
        {"delay beats 0\n", "delay beats must be"},
        {"pattern p bars 1\nend\nmeter 3\n", "meter must come before the first pattern"},
    };
    for (const Case& c : cases) {
        auto r = parse_score(c.text);
        EXPECT_FALSE(r.ok()) << c.text;
        // Only a part of the message has to match, so a case can leave out the line number or the
        // end of the wording.
        EXPECT_NE(r.error.find(c.expected), std::string::npos) << "text:\n" << c.text << "\nerror: " << r.error;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. It also holds for errors about the whole text, such as a missing section.
        EXPECT_EQ(r.error.rfind("line ", 0), 0u) << r.error;
    }
}

// Every mutation of a valid score either parses or reports a line: cut at
// every length, and many deterministic random byte changes.
TEST(Score, NoTextCrashesTheParser) {
    const std::string base = small_score;
    // The bound is inclusive, to cover both the empty text and the complete one. Each view ends
    // inside the larger buffer with no terminator at the cut, so the parser has to respect the
    // length.
    for (std::size_t n = 0; n <= base.size(); ++n) {
        auto r = parse_score(std::string_view(base).substr(0, n));
        // A cut may still leave a valid score, so success is accepted; only a failure has
        // something to prove.
        if (!r.ok()) {
            EXPECT_EQ(r.error.rfind("line ", 0), 0u) << r.error;
        }
    }
    // The fixed seed makes all rounds repeat exactly, so a failure can be reproduced. Adding,
    // removing or reordering a draw changes every text after it.
    audio::Noise rng(12345);
    // Characters that mean something in a score; the repeated 9 and e make huge numbers and
    // exponents more likely.
    const char alphabet[] = "0123456789 .-+|!?#@\n\tabxXoACEG-99e9e999999bars grid play end";
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        int edits = 1 + static_cast<int>(rng.next_u32() % 6);
        for (int e = 0; e < edits; ++e) {
            // The remainder needs a non-empty text, which the last line of this loop guarantees
            // for the next edit.
            std::size_t at = rng.next_u32() % text.size();
            uint32_t kind = rng.next_u32() % 3;
            // One time in four this is any byte, zero and values above 127 included; otherwise it
            // comes from the alphabet, whose terminating zero is left out by the "- 1".
            char ch = (rng.next_u32() % 4 == 0) ? static_cast<char>(rng.next_u32() & 0xFF)
                                                : alphabet[rng.next_u32() % (sizeof alphabet - 1)];
            // Overwrites, inserts before the position, or erases 1 to 8 bytes; erase stops at the
            // end of the text by itself.
            if (kind == 0) text[at] = ch;
            else if (kind == 1) text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), ch);
            else text.erase(at, 1 + rng.next_u32() % 8);
            if (text.empty()) text = "x";
        }
        auto r = parse_score(text);
        if (!r.ok()) {
            EXPECT_EQ(r.error.rfind("line ", 0), 0u) << r.error;
        } else {
            // An edited text that parses must still keep the length limit. If "bars 4" grew to
            // "bars 994", the song would have 996 bars of 1.8 seconds, about 1793 seconds, and
            // would have to be refused.
            EXPECT_LE(r.score.length_seconds(), audio::max_song_seconds);
        }
    }
}

// A file that cannot be opened yields an empty string and no error of its own.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The show's own score: the four parts in the scene order, on a clear
// tempo, about two and a half minutes long.
TEST(Score, TheShowsScoreHasItsFourParts) {
    auto r = parse_score(read_file(std::string(NEBEL_SOURCE_DIR) + "/content/music/strom.song"));
    ASSERT_TRUE(r.ok()) << r.error;
    const audio::Score& s = r.score;
    EXPECT_EQ(s.tempo, 120.0);
    EXPECT_EQ(s.meter, 4);
    // At tempo 120 a bar of 4 beats lasts 2 seconds, so the two bounds allow 70 to 80 bars.
    EXPECT_GE(s.length_seconds(), 140.0);
    EXPECT_LE(s.length_seconds(), 160.0);
    // Every section but the outro belongs to the part that starts its name,
    // and the parts follow the scene order, each present.
    const std::string parts[] = {"kaktus", "guitar", "nyx", "shroom"};
    std::vector<int> order;
    for (const audio::Section& sec : s.sections) {
        if (sec.name == "outro") continue;
        int part = -1;
        for (int p = 0; p < 4; ++p)
            if (sec.name.rfind(parts[p], 0) == 0) part = p;
        // Stops at a section whose name starts with none of the parts, before -1 can enter the
        // order.
        ASSERT_GE(part, 0) << sec.name;
        order.push_back(part);
    }
    // Repeats are allowed, so several sections in a row may belong to one part: 0, 0, 1, 2, 3
    // passes and 0, 1, 0 does not.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    // Sorting alone would accept a list such as 0, 0, 3, so each part is also looked up.
    for (int p = 0; p < 4; ++p) EXPECT_NE(std::find(order.begin(), order.end(), p), order.end()) << parts[p];
}

}  // namespace
