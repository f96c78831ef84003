// The XM writer and the chiptune: the show's module loads in libopenmpt
// with its patterns, instruments and channels, plays at least 20 s before
// it loops and is not silent; notes sound at their pitch; the bytes follow
// FastTracker 2's layout; and the reader survives any input.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/chip_samples.h"
#include "audio/chip_source.h"
#include "audio/noise.h"
#include "audio/xm.h"
#include "signal.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error here, so a wrong path shows only in what the caller does with the text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A module loaded in libopenmpt, freed on scope exit.
struct Openmpt {
    openmpt_module* mod = nullptr;
    explicit Openmpt(const std::vector<uint8_t>& bytes) {
        mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
    }
    ~Openmpt() {
        if (mod) openmpt_module_destroy(mod);
    }
    // The library hands out a string that the caller must give back, so the text is copied into s
    // before openmpt_free_string. A null result reads as an empty string.
    std::string metadata(const char* key) const {
        const char* v = openmpt_module_get_metadata(mod, key);
        std::string s = v ? v : "";
        openmpt_free_string(v);
        return s;
    }
    // Renders seconds of stereo float at 44.1 kHz; left channel returned.
    std::vector<float> render_left(double seconds) {
        // The chunk holds 1024 frames of two floats. Whole chunks are appended until the target is
        // met, so the result can run past it: 0.35 s asks for about 15435 samples and gets 16 *
        // 1024 = 16384 if the song lasts that long.
        std::vector<float> out, chunk(2 * 1024);
        std::size_t want = static_cast<std::size_t>(seconds * 44100);
        while (out.size() < want) {
            std::size_t got = openmpt_module_read_interleaved_float_stereo(mod, 44100, 1024, chunk.data());
            // Zero frames means the song is over; without this stop a song shorter than the time
            // asked for would keep the loop going forever.
            if (got == 0) break;
            for (std::size_t i = 0; i < got; ++i) out.push_back(chunk[2 * i]);
        }
        return out;
    }
};

// gtest's ASSERT macros need a function that returns void, so a parse error is recorded with
// EXPECT, and the test goes on with the module as the parser left it.
audio::XmModule build(const std::string& source) {
    auto r = audio::parse_chip_source(source);
    EXPECT_TRUE(r.ok()) << r.error;
    return r.module;
}

TEST(Chiptune, TheShowsModulePlaysInLibopenmpt) {
    auto module = build(read_file(std::string(NEBEL_SOURCE_DIR) + "/content/music/zumm.chip"));
    auto bytes = audio::write_xm(module);
    Openmpt mpt(bytes);
    ASSERT_NE(mpt.mod, nullptr);
    EXPECT_EQ(mpt.metadata("type"), "xm");
    EXPECT_EQ(mpt.metadata("title"), "zumm#02x");
    // The numbers pin the song as zumm.chip has it now; an edit to its patterns, instruments or
    // channels needs them changed here and in the reader's checks below. Six orders over four
    // patterns mean that some pattern plays more than once.
    EXPECT_EQ(openmpt_module_get_num_patterns(mpt.mod), 4);
    EXPECT_EQ(openmpt_module_get_num_instruments(mpt.mod), 6);
    EXPECT_EQ(openmpt_module_get_num_samples(mpt.mod), 6);
    EXPECT_EQ(openmpt_module_get_num_channels(mpt.mod), 6);
    EXPECT_EQ(openmpt_module_get_num_orders(mpt.mod), 6);
    const double duration = openmpt_module_get_duration_seconds(mpt.mod);
    EXPECT_GE(duration, 20.0);

    // Our own reader sees the same layout and the same play time.
    auto info = audio::read_xm_info(bytes);
    ASSERT_TRUE(info.ok()) << info.error;
    EXPECT_EQ(info.info.channels, 6);
    EXPECT_EQ(info.info.pattern_rows.size(), 4u);
    EXPECT_EQ(info.info.instrument_names.size(), 6u);
    EXPECT_NEAR(info.info.seconds, duration, 0.01);

    // Every part of it makes sound: the first pattern (chords, bass, drums)
    // and the melody after it.
    auto left = mpt.render_left(duration);
    ASSERT_GE(left.size(), static_cast<std::size_t>(20 * 44100));
    for (double at : {0.5, 3.0, 8.0, 15.0, 27.0, 35.0}) {
        std::span<const float> part(left.data() + static_cast<std::size_t>(at * 44100), 22050);
        EXPECT_GT(audiotest::rms(part), 0.02) << "silent at " << at << " s";
    }
}

// One long note per pattern on each wave, C-4 and A-4: the samples are
// tuned so that XM notes sound at their names' pitch.
TEST(Chiptune, NotesSoundAtTheirPitch) {
    for (const char* wave : {"pulse", "triangle", "saw", "sine"}) {
        for (auto [note, hz] : {std::pair{"C4", 261.6255653}, std::pair{"A4", 440.0}, std::pair{"E2", 82.40689}}) {
            std::string source = std::string("channels 2\ninstrument w ") + wave +
                                 "\n  bits 16\nend\npattern p rows 4\n  1 w " + note + " . . .\nend\norder p\n";
            auto bytes = audio::write_xm(build(source));
            Openmpt mpt(bytes);
            ASSERT_NE(mpt.mod, nullptr);
            openmpt_module_set_render_param(mpt.mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 8);
            auto left = mpt.render_left(0.35);
            ASSERT_GT(left.size(), 12000u);
            // Leaving out the first 1000 samples, about 23 ms, keeps the onset of the note out of
            // the measurement. The next 11000 last about 0.25 s, some 20 cycles of E2, the lowest
            // note here.
            std::span<const float> part(left.data() + 1000, 11000);
            double got = audiotest::pitch_hz(part, 44100);
            EXPECT_NEAR(audiotest::cents(got, hz), 0.0, 6.0) << wave << " " << note << ": " << got << " Hz";
        }
    }
}

TEST(Chiptune, SamplesAreTunedByRelativeNoteAndFinetune) {
    // The last rate is that of a wave of 64 samples per cycle sounding at middle C: 261.63 * 64 =
    // 16744. XM tunes a sample in whole semitones plus finetune steps of 1/128 semitone, or 0.78
    // cents, so the nearest step is at most 0.39 cents off and fits the limit of 0.5.
    for (double rate : {8363.0, 11025.0, 16744.04, 22050.0, 44100.0, 261.6255653 * 64}) {
        audio::XmSample s;
        audio::tune_sample(s, rate);
        EXPECT_NEAR(audiotest::cents(audio::xm_note_rate(s, 49), rate), 0.0, 0.5) << rate;
        // An octave up doubles the rate.
        EXPECT_NEAR(audio::xm_note_rate(s, 61) / audio::xm_note_rate(s, 49), 2.0, 1e-9);
    }
}

// XM stores numbers low byte first: the bytes 04 01 read as 0x0104. There is no bounds check, so
// at + 1 must lie inside b, and at + 3 for u32.
uint32_t u16(const std::vector<uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, std::size_t at) { return u16(b, at) | (u16(b, at + 2) << 16); }

// Each block's start is worked out from the sizes before it: the pattern at 60 + 276 = 336, the
// instrument at 336 + 9 + 10 = 355, its sample header at 355 + 263 = 618 and the sample data at
// 658. A change of size in one block shifts the checks after it.
TEST(XmWriter, LaysOutHeaderPatternsAndInstrumentsAsFastTracker2) {
    audio::XmModule m;
    m.name = "tiny";
    m.channels = 2;
    m.speed = 5;
    m.bpm = 140;
    m.restart = 1;
    m.orders = {0, 0};
    audio::XmPattern p;
    p.rows = 2;
    // Cells run row by row, so row r, channel c is cells[r * 2 + c]: indexes 2 and 3 are both in
    // row 1. Index 1 stays empty on purpose, as the packing has a form for that. The five values
    // are note, instrument, volume, effect and parameter.
    p.cells.resize(4);
    p.cells[0] = {49, 1, 0, 0, 0};
    p.cells[2] = {0, 0, 0x30, 0x0F, 0x20};
    p.cells[3] = {audio::xm_key_off, 0, 0, 0, 0};
    m.patterns.push_back(p);
    audio::XmInstrument inst;
    inst.name = "wave";
    // Samples are held as 16-bit values and written here as 8-bit ones, so multiples of 256 come
    // out exactly: 0, 2560 and 1280 become 0, 10 and 5.
    inst.sample.data = {0, 10 * 256, 5 * 256};
    inst.sample.loop = true;
    inst.sample.loop_start = 1;
    inst.sample.loop_length = 2;
    inst.sample.relative_note = -3;
    inst.sample.finetune = 17;
    inst.volume_envelope = {{0, 64}, {10, 32}};
    inst.sustain_point = 1;
    inst.fadeout = 300;
    m.instruments.push_back(inst);

    auto b = audio::write_xm(m);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 17), "Extended Module: ");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[17])), "tiny");
    EXPECT_EQ(b[37], 0x1A);
    EXPECT_EQ(u16(b, 58), 0x0104u);
    EXPECT_EQ(u32(b, 60), 276u);
    EXPECT_EQ(u16(b, 64), 2u);   // orders
    EXPECT_EQ(u16(b, 66), 1u);   // restart
    EXPECT_EQ(u16(b, 68), 2u);   // channels
    EXPECT_EQ(u16(b, 70), 1u);   // patterns
    EXPECT_EQ(u16(b, 72), 1u);   // instruments
    EXPECT_EQ(u16(b, 74), 1u);   // linear frequencies
    EXPECT_EQ(u16(b, 76), 5u);
    EXPECT_EQ(u16(b, 78), 140u);

    const std::size_t pat = 60 + 276;
    EXPECT_EQ(u32(b, pat), 9u);
    EXPECT_EQ(b[pat + 4], 0u);
    EXPECT_EQ(u16(b, pat + 5), 2u);
    // A byte with the top bit set says which fields follow: bit 0 note, 1 instrument, 2 volume, 3
    // effect, 4 parameter. 0x83 brings 49 and 1; 0x80 alone is the empty cell; 0x9C brings volume,
    // effect and parameter; 0x81 brings just the key-off, 97.
    const std::vector<uint8_t> packed = {0x83, 49, 1, 0x80, 0x9C, 0x30, 0x0F, 0x20, 0x81, 97};
    ASSERT_EQ(u16(b, pat + 7), packed.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + pat + 9, b.begin() + pat + 9 + packed.size()), packed);

    const std::size_t ins = pat + 9 + packed.size();
    EXPECT_EQ(u32(b, ins), 263u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[ins + 4])), "wave");
    EXPECT_EQ(u16(b, ins + 27), 1u);   // samples
    EXPECT_EQ(u32(b, ins + 29), 40u);  // sample header size
    EXPECT_EQ(u16(b, ins + 129), 0u);  // envelope point 0: tick 0, value 64
    EXPECT_EQ(u16(b, ins + 131), 64u);
    EXPECT_EQ(u16(b, ins + 133), 10u);
    EXPECT_EQ(u16(b, ins + 135), 32u);
    EXPECT_EQ(b[ins + 225], 2u);       // volume points
    EXPECT_EQ(b[ins + 227], 1u);       // sustain point
    EXPECT_EQ(b[ins + 233], 3u);       // envelope on, with sustain
    EXPECT_EQ(u16(b, ins + 239), 300u);
    const std::size_t smp = ins + 263;
    EXPECT_EQ(u32(b, smp), 3u);       // length, loop start, loop length in bytes
    EXPECT_EQ(u32(b, smp + 4), 1u);
    EXPECT_EQ(u32(b, smp + 8), 2u);
    EXPECT_EQ(b[smp + 14], 1u);       // forward loop, 8-bit
    EXPECT_EQ(static_cast<int8_t>(b[smp + 13]), 17);
    EXPECT_EQ(static_cast<int8_t>(b[smp + 16]), -3);
    // Deltas: 0, +10, -5.
    ASSERT_EQ(b.size(), smp + 40 + 3);
    EXPECT_EQ(b[smp + 40], 0u);
    EXPECT_EQ(b[smp + 41], 10u);
    EXPECT_EQ(b[smp + 42], 0xFBu);

    auto info = audio::read_xm_info(b);
    ASSERT_TRUE(info.ok()) << info.error;
    // The pattern holds note 49 and a key-off; only the first counts as a note.
    EXPECT_EQ(info.info.pattern_notes, std::vector<int>{1});
    EXPECT_EQ(info.info.sample_bytes, 3u);
    // Row 0 at speed 5, row 1 sets 32 BPM... F20 is tempo 32: row 1 takes
    // 5 * 2.5 / 32 s; then the second order plays both rows at that tempo.
    EXPECT_NEAR(info.info.seconds, 5 * 2.5 / 140 + 3 * (5 * 2.5 / 32), 1e-9);
    Openmpt mpt(b);
    ASSERT_NE(mpt.mod, nullptr);
    // Both work out to 0.089 + 1.172 = 1.261 s. The restart position 1 does not add a second pass.
    EXPECT_NEAR(openmpt_module_get_duration_seconds(mpt.mod), info.info.seconds, 0.01);
}

audio::XmModule one_channel(std::vector<std::vector<audio::XmCell>> patterns, std::vector<uint8_t> orders) {
    audio::XmModule m;
    m.channels = 1;
    m.orders = std::move(orders);
    for (auto& cells : patterns) {
        audio::XmPattern p;
        // One channel means one cell per row, so the list's length is the row count. It must be
        // read before the cells are moved away on the next line.
        p.rows = static_cast<int>(cells.size());
        p.cells = std::move(cells);
        m.patterns.push_back(std::move(p));
    }
    return m;
}

TEST(XmReader, PlayThroughFollowsJumpsBreaksAndSpeed) {
    using C = audio::XmCell;
    struct Case {
        const char* name;
        audio::XmModule module;
        int rows;
    };
    // Rows count until the song ends or comes back to a row already played. The break plays rows 0
    // and 1, then 2 and 3 of the second order: 4. The jump back plays three rows and stops on
    // reaching order 0, row 0 again. The jump forward plays one row, skips order 1 and plays the
    // row of order 2. F00 ends the song, and its own row is not counted.
    const Case cases[] = {
        {"plain", one_channel({{C{}, C{}, C{}, C{}}}, {0, 0}), 8},
        {"break to row 2 of the next", one_channel({{C{}, C{0, 0, 0, 0x0D, 0x02}, C{}, C{}}}, {0, 0}), 2 + 2},
        {"jump back loops", one_channel({{C{}, C{}, C{0, 0, 0, 0x0B, 0x00}, C{}}}, {0, 0}), 3},
        {"jump forward skips", one_channel({{C{0, 0, 0, 0x0B, 0x02}}, {C{}, C{}}, {C{}}}, {0, 1, 2}), 2},
        {"F00 halts", one_channel({{C{}, C{0, 0, 0, 0x0F, 0x00}, C{}}}, {0}), 1},
    };
    for (const Case& c : cases) {
        auto info = audio::read_xm_info(audio::write_xm(c.module));
        ASSERT_TRUE(info.ok()) << c.name << ": " << info.error;
        EXPECT_EQ(info.info.rows_played, c.rows) << c.name;
    }
}

TEST(XmReader, RefusesWhatIsNotThereAndSurvivesAnyBytes) {
    auto module = build(read_file(std::string(NEBEL_SOURCE_DIR) + "/content/music/zumm.chip"));
    const auto good = audio::write_xm(module);
    ASSERT_TRUE(audio::read_xm_info(good).ok());
    EXPECT_EQ(audio::read_xm_info(std::vector<uint8_t>(100, 0)).error, "not an XM module");
    // Every cut ends in an error, never a read past the end.
    for (std::size_t n = 0; n < good.size(); n += (n < 2000 ? 1 : 97)) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(audio::read_xm_info(cut).ok()) << n;
    }
    // Random damage anywhere: an answer either way, and a bounded play time.
    audio::Noise rng(77);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bad = good;
        int edits = 1 + static_cast<int>(rng.next_u32() % 8);
        for (int e = 0; e < edits; ++e) {
            // Odd rounds damage only the first 400 bytes, where the 336 bytes of file header and
            // the start of the first pattern lie; even rounds can hit any byte. Several edits may
            // land on the same place.
            std::size_t at = rng.next_u32() % (round % 2 ? 400 : bad.size());
            bad[at] = static_cast<uint8_t>(rng.next_u32());
        }
        auto info = audio::read_xm_info(bad);
        if (info.ok()) {
            // An order list has at most 256 entries and a pattern at most 256 rows, so a walk that
            // stops at the first repeated row cannot count more than 65536.
            EXPECT_LE(info.info.rows_played, 256 * 256);
        }
    }
}

TEST(ChipSource, ErrorsNameTheLine) {
    const std::string head = "channels 4\ninstrument w pulse\nend\ninstrument k kick\nend\nkit k k\n";
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"speed 0\n", "line 1: speed must be a whole number from 1 to 31"},
        {"bpm 300\n", "bpm must be"},
        {"channels 40\n", "channels must be"},
        {"title waytoolongforanxmtitle\n", "title longer than 20"},
        {"instrument w wobble\nend\n", "unknown chip wave \"wobble\""},
        {"instrument w pulse\n  duty 1.5\nend\n", "duty is out of range"},
        {"instrument w pulse\n  decay 0.1\nend\n", "unknown instrument setting \"decay\""},
        {"instrument k kick\n  decay 99\nend\n", "decay must be a number"},
        {"instrument w pulse\n  envelope 0:64 0:32\nend\n", "envelope ticks must rise"},
        {"instrument w pulse\n  envelope 0:65\nend\n", "TICK:VALUE, value 0..64"},
        {"instrument w pulse\n  bits 12\nend\n", "bits must be 8 or 16"},
        {head + "kit a w\n", "a kit key is one lower-case letter"},
        {head + "pattern p rows 4\n  1 w C4 . .\nend\norder p\n", "channel 1 has 3 rows, the pattern 4"},
        {head + "pattern p rows 4\n  5 w C4 . . .\nend\n", "channel must be a whole number from 1 to 4"},
        {head + "pattern p rows 4\n  1 q C4 . . .\nend\n", "unknown instrument \"q\""},
        {head + "pattern p rows 4\n  1 w H4 . . .\nend\n", "cannot read \"H4\""},
        {head + "pattern p rows 4\n  1 w C9 . . .\nend\n", "from C0 to B7"},
        {head + "pattern p rows 4\n  1 w C4v65 . . .\nend\n", "v0 to v64"},
        {head + "pattern p rows 4\n  1 w C4a4 . . .\nend\n", "cut short"},
        {head + "pattern p rows 4\n  1 w C4azz . . .\nend\n", "two hex digits"},
        {head + "pattern p rows 4\n  1 w C4x#00 . . .\nend\n", "0-9 or A-Z"},
        {head + "pattern p rows 4\n  1 kit C4 . . .\nend\n", "a note on a kit channel"},
        {head + "pattern p rows 4\n  1 kit q . . .\nend\n", "\"q\" is not in the kit"},
        {head + "pattern p rows 4\n  1 w C4 . . .\n  1 kit k . . .\nend\n", "already plays another instrument"},
        {head + "pattern p rows 4\n  1 w C4 . . . .\nend\n", "more rows than the pattern's 4"},
        {head + "pattern p rows 300\nend\n", "rows must be"},
        {head + "order nothing\n", "unknown pattern \"nothing\""},
        {head, "no \"order\" line"},
        {head + "pattern p rows 1\n  1 w C4\nend\norder p\nrestart 1\n", "restart position beyond the order list"},
        {head + "echo 1 1 2 20 0\n", "a channel cannot echo itself"},
        {head + "pattern p rows 1\nend\nchannels 6\n", "channels must come before the first pattern"},
        {"instrument w pulse\n", "block not closed"},
    };
    for (const Case& c : cases) {
        auto r = audio::parse_chip_source(c.text);
        EXPECT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error.find(c.expected), std::string::npos) << "text:\n" << c.text << "\nerror: " << r.error;
        // rfind with position 0 looks only at the start of the text, so the message must begin
        // with "line ", even for errors found at the end of the input such as a missing order.
        EXPECT_EQ(r.error.rfind("line ", 0), 0u) << r.error;
    }
}

TEST(ChipSource, CellsArpeggiosKitAndEcho) {
    auto m = build(R"(
channels 3
instrument w pulse
  volume 50
  pan 1
end
instrument k kick
end
kit k k
echo 3 1 2 20 -1
pattern p rows 6
  1 w C4a47 - . ^ D#4v32 xA04
  2 kit k kv40 . . . .
end
order p
)");
    ASSERT_EQ(m.patterns.size(), 1u);
    const auto& c = m.patterns[0].cells;
    auto at = [&](int row, int ch) { return c[static_cast<std::size_t>(row * 3 + ch)]; };
    EXPECT_EQ(at(0, 0).note, 49);
    EXPECT_EQ(at(0, 0).instrument, 1);
    EXPECT_EQ(at(0, 0).effect, 0);
    EXPECT_EQ(at(0, 0).param, 0x47);
    EXPECT_EQ(at(1, 0).note, 0);  // "-" goes on with the arpeggio
    EXPECT_EQ(at(1, 0).param, 0x47);
    EXPECT_TRUE(at(2, 0).empty());
    EXPECT_EQ(at(3, 0).note, audio::xm_key_off);
    // D#4 lies three semitones above C4: 49 + 3. The volume column stores a set volume as 0x10
    // plus the value, so v32 becomes 0x30.
    EXPECT_EQ(at(4, 0).note, 52);
    EXPECT_EQ(at(4, 0).volume, 0x10 + 32);
    EXPECT_EQ(at(5, 0).effect, 0x0A);
    EXPECT_EQ(at(5, 0).param, 0x04);
    EXPECT_EQ(at(0, 1).note, 49);  // kit drums play at C-4 with their instrument
    EXPECT_EQ(at(0, 1).instrument, 2);
    EXPECT_EQ(at(1, 1).volume, 0x10 + 40);
    // The echo: channel 1 two rows later, at volume 20, panned hard left on
    // every note.
    EXPECT_TRUE(at(0, 2).empty());
    EXPECT_TRUE(at(1, 2).empty());
    EXPECT_EQ(at(2, 2).note, 49);
    EXPECT_EQ(at(2, 2).volume, 0x10 + 20);
    EXPECT_EQ(at(2, 2).param, 0x47);  // an effect of its own stays
    // Row 3 of channel 1 holds the key-off, so the echo releases its note two rows later as well.
    EXPECT_EQ(at(5, 2).note, audio::xm_key_off);
    ASSERT_EQ(m.instruments.size(), 2u);
    EXPECT_EQ(m.instruments[0].sample.volume, 50);
    EXPECT_EQ(m.instruments[0].sample.panning, 255);
    EXPECT_TRUE(m.instruments[0].sample.loop);
    // The wave repeats for as long as the note lasts; a drum runs through its data once.
    EXPECT_FALSE(m.instruments[1].sample.loop);
    EXPECT_GT(m.instruments[1].sample.data.size(), 1000u);
}

}  // namespace
