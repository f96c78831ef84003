// kelp song and kelp xm as an author runs them: the timing table of the
// show's score, a render to MP3 and WAV, the chiptune built and described,
// the error messages, and the built module in a second player (xmp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "signal.h"
#include "program_run.h"

namespace {

// Reads in binary so that sizes match the bytes on disk. A file that cannot be opened comes back
// as an empty string, which the size checks below then reject.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The process id keeps test processes that run at the same time from writing over each other's
// files. Nothing is created here, and each test removes what it made.
std::string temp(const std::string& name) {
    return testing::TempDir() + "audio_kelp_" + std::to_string(getpid()) + "_" + name;
}

using KelpRun = testsupport::ProgramRun;
KelpRun shell(const std::string& command) { return testsupport::run_command(command); }
KelpRun kelp(const std::string& arguments) { return testsupport::run_kelp(arguments); }

const std::string music = std::string(NEBEL_SOURCE_DIR) + "/content/music/";

TEST(KelpSong, InfoPrintsTempoSectionsAndBarsInSecondsAndFrames) {
    KelpRun r = kelp("song info " + music + "strom.song");
    ASSERT_EQ(r.code, 0) << r.err;
    // A beat is 60 / 120 = 0.5 s, and 30 frames to a beat means 60 frames a second.
    EXPECT_NE(r.out.find("tempo 120 BPM, 4 beats a bar: a beat is 0.5000 s (30.00 frames), a bar 2.0000 s (120.00 frames)"),
              std::string::npos)
        << r.out;
    // The first section of each part with its start in seconds and frames.
    for (const char* line : {"kaktus_intro         1     4      0.000       0",
                             "guitar              21     8     40.000    2400",
                             "nyx                 37     8     72.000    4320",
                             "shroom              53     8    104.000    6240"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // Bars count from 1, so bar 37 starts after 36 bars: 36 * 2 s = 72 s, and 72 * 60 = frame
    // 4320.
    EXPECT_NE(r.out.find("   37     72.000    4320  nyx"), std::string::npos) << r.out;
}

TEST(KelpSong, RendersMp3AndWav) {
    const std::string score = temp("tiny.song"), mp3 = temp("tiny.mp3"), wav = temp("tiny.wav");
    // The unnamed stream closes at the end of this statement, so the score is on disk before kelp
    // opens it. Its one bar has 16 steps: four notes, each held for three more.
    std::ofstream(score) << "tempo 120\ninstrument b synth\nend\npattern p bars 1\n"
                            "  b A3 - - - C4 - - - E4 - - - A4 - - -\nend\nsection s bars 1\n  play p\nend\n";
    KelpRun r = kelp("song render '" + score + "' '" + mp3 + "' --wav '" + wav + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2.000 s, 88200 frames at 44100 Hz, 4 notes"), std::string::npos) << r.out;
    // Only a lower bound: 40000 bytes over 2 s is 160 kbit/s.
    EXPECT_GT(slurp(mp3).size(), 40000u);
    // A 44-byte header, then 4 bytes a frame (two 16-bit channels): 352844 bytes in all.
    EXPECT_EQ(slurp(wav).size(), 44u + 88200u * 4u);
    for (const std::string& f : {score, mp3, wav}) std::remove(f.c_str());
}

TEST(KelpSong, ErrorsAreClearAndExitWithOne) {
    struct Case {
        std::string args;
        const char* message;
        int code = 1;  // 2 for a wrong command line
    };
    const std::string bad = temp("bad.song"), good = temp("good.song");
    std::ofstream(bad) << "tempo 120\nsection s bars 1\n  play nothing\nend\n";
    // This score has to parse, so that the render using it fails at the output path and not
    // earlier.
    std::ofstream(good) << "tempo 120\nsection s bars 1\nend\n";
    const Case cases[] = {
        {"song info /nonexistent/x.song", "kelp song: /nonexistent/x.song: no such file"},
        {"song info '" + bad + "'", "line 3: unknown pattern \"nothing\""},
        {"song render '" + bad + "' '" + temp("x.mp3") + "'", "line 3: unknown pattern"},
        // A file where a directory should be.
        {"song render '" + good + "' '" + bad + "/x.mp3'", "cannot write"},
        {"song render " + music + "strom.song", "usage: kelp song", 2},
        {"song play x", "unknown song subcommand \"play\"", 2},
        {"xm build /nonexistent/x.chip x.xm", "kelp xm: /nonexistent/x.chip: no such file"},
        {"xm info '" + bad + "'", "not an XM module"},
        {"xm build " + music + "strom.song x.xm", "line 12: unknown or malformed line starting with \"tempo\""},
    };
    for (const Case& c : cases) {
        KelpRun r = kelp(c.args);
        // EXPECT rather than ASSERT: one failing case hides none of the others, and the files are
        // still removed.
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
    }
    std::remove(bad.c_str());
    std::remove(good.c_str());
}

TEST(KelpXm, BuildsTheChiptuneAndDescribesIt) {
    const std::string xm = temp("zumm#02x.xm");
    KelpRun built = kelp("xm build " + music + "zumm.chip '" + xm + "'");
    ASSERT_EQ(built.code, 0) << built.err;
    KelpRun info = kelp("xm info '" + xm + "'");
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("name \"zumm#02x\", tracker \"kelp\", version 1.04"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("6 channels, 4 patterns, 6 instruments, 6 orders (restart at 1)"), std::string::npos)
        << info.out;
    // 38.40 s over 384 rows is 0.1 s a row.
    EXPECT_NE(info.out.find("plays 384 rows, 38.40 s"), std::string::npos) << info.out;

    // A second, independent player: xmp (libxmp) renders it to sound.
    if (shell("command -v xmp").code != 0) GTEST_SKIP() << "xmp is not installed (scripts/install-deps.sh has it)";
    const std::string wav = temp("xmp.wav");
    KelpRun played = shell("xmp --nocmd --norc --quiet -d wav -o '" + wav + "' '" + xm + "'");
    ASSERT_EQ(played.code, 0) << played.err;
    std::string bytes = slurp(wav);
    // Also guards the next line, which steps over 44 header bytes and would underflow the length
    // on a shorter file.
    ASSERT_GT(bytes.size(), 44u + 20u * 44100u * 4u) << "xmp played less than 20 s";
    // A view into bytes, not a copy, with the samples of both channels interleaved.
    std::span<const int16_t> pcm(reinterpret_cast<const int16_t*>(bytes.data() + 44), (bytes.size() - 44) / 2);
    // Full scale is 1, so 0.03 is about 983 in 16-bit units; a silent render fails here.
    EXPECT_GT(audiotest::rms16(pcm), 0.03);
    std::remove(wav.c_str());
    std::remove(xm.c_str());
}

}  // namespace
