// The trap of a stale loose timeline, end to end with the real programs:
// kelp live with --data writes each good timeline into the data
// directory's nyx.dat, a content build then repacks nyx.dat from newer
// sources, and a show started afterwards plays the newest source, as a
// frame it captures shows. A loose scr/script.sqp left by an earlier kelp
// live (which used to keep the timeline that way) would override both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "image/image.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using livetest::Child;
using livetest::slurp;
using livetest::until;
using testsupport::quoted;

// A timeline that fills every frame of its first ten seconds with one colour.
std::string one_colour(const char* r, const char* g, const char* b) {
    return std::string("end 10s\n"
                       "event colour\n"
                       "  start 0s\n"
                       "  length 10s\n"
                       "  layer 1\n"
                       "  command GL CLEARCOLOR\n") +
           "    R = " + r + "\n    G = " + g + "\n    B = " + b + "\n    A = 1\n" +
           "  command GL STATE\n"
           "    NAME = \"CLEAR\"\n"
           "    VALUE = 7\n";
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Rgb {
    int r = -1, g = -1, b = -1;
};

// What a show started from data draws at 1 s: the centre pixel of the frame
// it captures there.
Rgb frame_at_one_second(const fs::path& data, const fs::path& work, const std::string& name) {
    const fs::path out = work / name;
    const auto run = testsupport::run_command(quoted(testsupport::engine_binary()) + " --batch --sound none --data " +
                                              quoted(data) + " --capture " + quoted(out) +
                                              " --size 320x240 --from 1 --to 1.02");
    EXPECT_EQ(run.code, 0) << run.err;
    PngImage png;
    std::string error;
    if (!png_read_file((out / "frame_000061.png").string(), png, error)) {
        ADD_FAILURE() << error;
        return {};
    }
    const std::size_t at = (static_cast<std::size_t>(png.height / 2) * png.width + png.width / 2) * png.channels;
    return {png.pixels[at], png.pixels[at + 1], png.pixels[at + 2]};
}

::testing::AssertionResult is_colour(const Rgb& p, int r, int g, int b) {
    if (std::abs(p.r - r) <= 8 && std::abs(p.g - g) <= 8 && std::abs(p.b - b) <= 8)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the frame shows (" << p.r << ", " << p.g << ", " << p.b << "), not (" << r
                                         << ", " << g << ", " << b << ")";
}

TEST(LooseTimeline, AShowStartedAfterAContentBuildPlaysTheNewestSource) {
    const fs::path work = fs::path(::testing::TempDir()) / "loose_timeline";
    fs::remove_all(work);
    const fs::path data = work / "show", tree = work / "tree";
    fs::create_directories(data / "scr");
    fs::create_directories(tree / "scr");
    ASSERT_EQ(testsupport::run_command("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=4 "
                                       "-c:a libmp3lame " + quoted(data / "strom.mp3"))
                  .code,
              0);

    // The content build's tree and archive: a red timeline and a file
    // that must survive every rewrite of the archive.
    write_text(work / "content.sqt", one_colour("1", "0", "0"));
    write_text(tree / "keep.txt", "kept");
    ASSERT_EQ(testsupport::run_kelp("sqp compile " + quoted(work / "content.sqt") + " " +
                                    quoted(tree / "scr" / "script.sqp"))
                  .code,
              0);
    ASSERT_EQ(testsupport::run_kelp("pak build " + quoted(data / "nyx.dat") + " " + quoted(tree)).code, 0);
    // What an earlier kelp live left: a loose timeline, blue.
    write_text(work / "old.sqt", one_colour("0", "0", "1"));
    ASSERT_EQ(testsupport::run_kelp("sqp compile " + quoted(work / "old.sqt") + " " +
                                    quoted(data / "scr" / "script.sqp"))
                  .code,
              0);
    EXPECT_TRUE(is_colour(frame_at_one_second(data, work, "stale"), 0, 0, 255));

    // The author edits live, green; no show is connected, the data
    // directory is still kept up to date.
    const fs::path source = work / "live.sqt";
    write_text(source, one_colour("0", "1", "0"));
    const fs::path said = work / "kelp.out";
    Child kelp = Child::spawn({testsupport::kelp_binary().string(), "live", "--socket", (work / "live.sock").string(),
                               "--data", data.string(), source.string()},
                              said, true);
    ASSERT_TRUE(until([&] { return slurp(said).find("waiting for the show") != std::string::npos; }, 20s))
        << slurp(said);
    kelp.say("q");
    EXPECT_TRUE(until([&] { return !kelp.running(); }, 10s));
    kelp.end();
    EXPECT_NE(slurp(said).find("removed " + (data / "scr" / "script.sqp").string()), std::string::npos) << slurp(said);
    EXPECT_FALSE(fs::exists(data / "scr" / "script.sqp"));
    EXPECT_TRUE(is_colour(frame_at_one_second(data, work, "live"), 0, 255, 0));
    EXPECT_EQ(testsupport::run_kelp("pak cat " + quoted(data / "nyx.dat") + " keep.txt").out, "kept");
    // Nothing but what was there: no temporary left beside the archive.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"nyx.dat", "scr", "strom.mp3"}));

    // The source changes again, white, and the content build repacks.
    write_text(work / "content.sqt", one_colour("1", "1", "1"));
    ASSERT_EQ(testsupport::run_kelp("sqp compile " + quoted(work / "content.sqt") + " " +
                                    quoted(tree / "scr" / "script.sqp"))
                  .code,
              0);
    ASSERT_EQ(testsupport::run_kelp("pak build " + quoted(data / "nyx.dat") + " " + quoted(tree)).code, 0);
    EXPECT_TRUE(is_colour(frame_at_one_second(data, work, "built"), 255, 255, 255));

    const auto check = testsupport::run_kelp("check " + quoted(data), testsupport::Streams::merged);
    EXPECT_EQ(check.out.find("shadows"), std::string::npos) << check.out;
}

}  // namespace
