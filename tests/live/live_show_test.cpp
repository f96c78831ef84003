// An author's session for real: kelp live on a small timeline, the show
// started with --debug in its 320 x 240 window on an X server of the test's
// own, the timeline source changed on disk, the change seen in the pixels
// read back from the X server, and the play position moved from the
// editor's terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "show_window.h"
#include "program_run.h"

// Xlib last: its macros (None, Bool, Status) would break what follows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using livetest::Child;
using livetest::slurp;
using livetest::until;
using namespace livetest;

std::string timeline(const char* r, const char* g, const char* b) {
    return std::string("end 50s\n"
                       "event colour\n"
                       "  start 0s\n"
                       "  length 50s\n"
                       "  layer 1\n"
                       "  command GL CLEARCOLOR\n") +
           "    R = " + r + "\n    G = " + g + "\n    B = " + b + "\n    A = 1\n" +
           "  command GL STATE\n"
           "    NAME = \"CLEAR\"\n"
           "    VALUE = 7\n";
}

TEST(LiveShow, AnAuthorsSessionEndToEnd) {
    const fs::path work = fs::path(::testing::TempDir()) / "session";
    fs::create_directories(work / "data" / "scr");
    ASSERT_EQ(testsupport::run_command("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=60 "
                                       "-c:a libmp3lame " + testsupport::quoted(work / "data" / "strom.mp3"))
                  .code,
              0);
    const fs::path source = work / "show.txt";
    write_text(source, timeline("1", "0", "0"));

    PrivateDisplay display(work / "xvfb.log");
    ASSERT_FALSE(display.name.empty()) << slurp(work / "xvfb.log");
    setenv("NEBEL_LIVE_SOCKET", (work / "live.sock").c_str(), 1);

    const fs::path kelp_out = work / "kelp.out", show_out = work / "show.out";
    Child kelp = Child::spawn({testsupport::kelp_binary().string(), "live", "--data", (work / "data").string(),
                              source.string()},
                             kelp_out, true);
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("waiting for the show") != std::string::npos; }, 20s))
        << slurp(kelp_out);
    // kelp live has kept the data directory's timeline up to date, in its archive.
    EXPECT_TRUE(fs::exists(work / "data" / "nyx.dat"));

    setenv("DISPLAY", display.name.c_str(), 1);
    setenv("NEBEL_BATCH", "1", 1);  // no dialog may wait for a click
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    Child show = Child::spawn({testsupport::engine_binary().string(), "--debug", "--data", (work / "data").string()},
                              show_out, false);
    unsetenv("NEBEL_LIVE_SOCKET");

    Display* x = XOpenDisplay(display.name.c_str());
    ASSERT_TRUE(x);
    // The window tree is walked while the show creates its windows: a window
    // gone between the listing and the question about it is skipped.
    XSetErrorHandler(count_x_error);
    std::optional<Window> window;
    ASSERT_TRUE(until([&] { return (window = find_window(x, DefaultRootWindow(x))).has_value(); }, 20s))
        << slurp(show_out);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x, *window, &attributes));
    EXPECT_EQ(attributes.width, 320);  // debug mode's window
    EXPECT_EQ(attributes.height, 240);
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("the show is connected") != std::string::npos; }, 20s))
        << slurp(kelp_out) << slurp(show_out);

    auto colour_is = [&](int r, int g, int b) {
        const Rgb p = centre_pixel(x, *window);
        return std::abs(p.r - r) <= 8 && std::abs(p.g - g) <= 8 && std::abs(p.b - b) <= 8;
    };
    ASSERT_TRUE(until([&] { return colour_is(255, 0, 0); }, 30s)) << slurp(show_out);

    // The author saves a change: the show draws it.
    const auto saved = std::chrono::steady_clock::now();
    write_text(source, timeline("0", "1", "0"));
    ASSERT_TRUE(until([&] { return colour_is(0, 255, 0); }, 20s)) << slurp(kelp_out) << slurp(show_out);
    // A figure for the reader of the log, not a limit: machines differ.
    std::printf("the saved change was on screen after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - saved)
                                           .count()));
    EXPECT_NE(slurp(kelp_out).find("the show plays the new timeline"), std::string::npos);

    // A save with an error is reported with file and line, and nothing
    // reaches the show: it keeps the last good timeline.
    write_text(source, timeline("0", "0", "1") + "  bogus field\n");
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("show.txt:14:") != std::string::npos; }, 20s))
        << slurp(kelp_out);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(colour_is(0, 255, 0));

    // The editor moves the play position; the music follows, and the show
    // reports the position its music clock gives from there on.
    kelp.say("g 0:20");
    std::this_thread::sleep_for(1500ms);
    kelp.say("pos");
    ASSERT_TRUE(until(
        [&] {
            const auto p = last_position(slurp(kelp_out));
            return p && *p > 20.0;
        },
        10s))
        << slurp(kelp_out);
    const double reported = *last_position(slurp(kelp_out));
    EXPECT_GT(reported, 20.0);
    EXPECT_LT(reported, 30.0);
    EXPECT_TRUE(show.running()) << slurp(show_out);

    XCloseDisplay(x);
    kelp.say("q");
    EXPECT_TRUE(until([&] { return !kelp.running(); }, 10s));
    show.end();
    kelp.end();
}

// Started with --debug before any editor, the show plays in debug mode (its
// window, and it wraps at its end instead of ending), and the editor that
// comes later takes it over. Without --debug and without an editor, it is
// the show as usual: it ends after its timeline.
TEST(LiveShow, TheShowMayStartBeforeItsEditor) {
    const fs::path work = fs::path(::testing::TempDir()) / "first";
    fs::create_directories(work / "data" / "scr");
    ASSERT_EQ(testsupport::run_command("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=4 "
                                       "-c:a libmp3lame " + testsupport::quoted(work / "data" / "strom.mp3"))
                  .code,
              0);
    std::ofstream(work / "short.txt") << "end 1s\n";
    ASSERT_EQ(testsupport::run_kelp("sqp compile " + testsupport::quoted(work / "short.txt") + " " +
                                    testsupport::quoted(work / "data" / "scr" / "script.sqp"))
                  .code,
              0);
    PrivateDisplay display(work / "xvfb.log");
    ASSERT_FALSE(display.name.empty());
    const fs::path socket = work / "live.sock";
    const std::string env = "DISPLAY=" + display.name + " NEBEL_BATCH=1 LIBGL_ALWAYS_SOFTWARE=1 NEBEL_LIVE_SOCKET=" +
                            testsupport::quoted(socket) + " ";
    const auto alone = testsupport::run_command(env + "timeout 60 " + testsupport::quoted(testsupport::engine_binary()) +
                                                " --windowed 400x300 --sound none --data " +
                                                testsupport::quoted(work / "data"));
    EXPECT_EQ(alone.code, 0) << alone.err;
    EXPECT_EQ(alone.err.find("live link"), std::string::npos) << alone.err;
    EXPECT_EQ(alone.err.find("output device"), std::string::npos) << alone.err;

    setenv("NEBEL_LIVE_SOCKET", socket.c_str(), 1);
    setenv("DISPLAY", display.name.c_str(), 1);
    setenv("NEBEL_BATCH", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    const fs::path show_out = work / "show.out", kelp_out = work / "kelp.out";
    // --sound in any case; in debug mode too the show then opens no device.
    Child show = Child::spawn({testsupport::engine_binary().string(), "--debug", "--sound", "None", "--data",
                               (work / "data").string()},
                              show_out, false);
    Display* x = XOpenDisplay(display.name.c_str());
    ASSERT_TRUE(x);
    XSetErrorHandler(count_x_error);
    std::optional<Window> window;
    ASSERT_TRUE(until([&] { return (window = find_window(x, DefaultRootWindow(x))).has_value(); }, 20s))
        << slurp(show_out);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x, *window, &attributes));
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(attributes.height, 240);
    // Well past the end of its one second: wrapping, not ended.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(show.running()) << slurp(show_out);

    const fs::path source = work / "red.txt";
    write_text(source, timeline("1", "0", "0"));
    Child kelp = Child::spawn({testsupport::kelp_binary().string(), "live", source.string()}, kelp_out, true);
    unsetenv("NEBEL_LIVE_SOCKET");
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("the show plays the new timeline") != std::string::npos; },
                      20s))
        << slurp(kelp_out) << slurp(show_out);
    EXPECT_NE(slurp(kelp_out).find("the show is connected"), std::string::npos);
    ASSERT_TRUE(until(
        [&] {
            const Rgb p = centre_pixel(x, *window);
            return std::abs(p.r - 255) <= 8 && p.g >= 0 && p.g <= 8 && p.b >= 0 && p.b <= 8;
        },
        30s))
        << slurp(show_out);
    XCloseDisplay(x);
    kelp.say("q");
    EXPECT_TRUE(until([&] { return !kelp.running(); }, 10s));
    show.end();
    kelp.end();
    EXPECT_EQ(slurp(show_out).find("output device"), std::string::npos) << slurp(show_out);
}

// --debug is refused with the runs nobody watches.
TEST(LiveShow, DebugIsNoRunNobodyWatches) {
    for (const char* other : {"--batch", "--timedemo", "--capture out"}) {
        const auto refused = testsupport::run_engine(std::string("--debug ") + other);
        EXPECT_EQ(refused.code, 2) << other;
        EXPECT_NE(refused.err.find("--debug cannot be combined with"), std::string::npos) << other;
    }
}

}  // namespace
