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

void write_text(const fs::path& path, const std::string& text) {
    // Written beside and renamed into place, as many text editors save.
    const fs::path temporary = path.string() + ".swp";
    std::ofstream(temporary, std::ios::binary) << text;
    fs::rename(temporary, path);
}

// An X server of the test's own: the show's window is the only one on it.
struct PrivateDisplay {
    Child server;
    std::string name;
    PrivateDisplay(const fs::path& log) {
        int fds[2];
        if (pipe(fds) != 0) return;
        server = Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                               "+extension", "GLX", "-nolisten", "tcp"},
                              log, false, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~PrivateDisplay() { server.end(); }
};

struct Rgb {
    int r = -1, g = -1, b = -1;
};

// The show's window: the one named as the show names it.
std::optional<Window> find_window(Display* d, Window w) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool ours = std::strcmp(name, "glKELP") == 0;
        XFree(name);
        if (ours) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = find_window(d, children[i]);
    if (children) XFree(children);
    return found;
}

// Xlib's default error handler ends the program. A read that races the
// show's window (found before it is mapped, or while it goes away) is a
// failed read to retry, not the end of the test.
int x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}

// Errors are counted by count_x_error, which the test installs once it has
// opened the display.
Rgb centre_pixel(Display* d, Window w) {
    XSync(d, False);
    const int errors_before = x_errors;
    XWindowAttributes a;
    // XGetImage of a window that is not viewable is a BadMatch.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return {};
    XImage* image = XGetImage(d, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    XSync(d, False);
    if (!image || x_errors != errors_before) {
        if (image) XDestroyImage(image);
        return {};
    }
    const unsigned long p = XGetPixel(image, 0, 0);
    Rgb out{static_cast<int>((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
            static_cast<int>((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
            static_cast<int>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))};
    XDestroyImage(image);
    return out;
}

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

// The last position kelp live printed, in seconds.
std::optional<double> last_position(const std::string& output) {
    static const std::regex line("position ([0-9.]+) s");
    std::optional<double> last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        last = std::stod((*it)[1]);
    return last;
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

// Without a listening editor --debug changes nothing: the show plays in
// show mode and ends after its timeline (debug mode would wrap for ever).
TEST(LiveShow, WithoutAnEditorDebugChangesNothing) {
    const fs::path work = fs::path(::testing::TempDir()) / "alone";
    fs::create_directories(work / "data" / "scr");
    ASSERT_EQ(testsupport::run_command("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=4 "
                                       "-c:a libmp3lame " + testsupport::quoted(work / "data" / "strom.mp3"))
                  .code,
              0);
    std::ofstream(work / "show.txt") << "end 1s\n";
    ASSERT_EQ(testsupport::run_kelp("sqp compile " + testsupport::quoted(work / "show.txt") + " " +
                                    testsupport::quoted(work / "data" / "scr" / "script.sqp"))
                  .code,
              0);
    PrivateDisplay display(work / "xvfb.log");
    ASSERT_FALSE(display.name.empty());
    const std::string env = "DISPLAY=" + display.name + " NEBEL_BATCH=1 LIBGL_ALWAYS_SOFTWARE=1 NEBEL_LIVE_SOCKET=" +
                            testsupport::quoted(work / "nobody.sock") + " ";
    const auto run = testsupport::run_command(env + "timeout 60 " + testsupport::quoted(testsupport::engine_binary()) +
                                              " --debug --windowed 400x300 --data " +
                                              testsupport::quoted(work / "data"));
    EXPECT_EQ(run.code, 0) << run.err;

    // And it is refused with the runs nobody watches.
    for (const char* other : {"--batch", "--timedemo", "--capture out"}) {
        const auto refused = testsupport::run_engine(std::string("--debug ") + other);
        EXPECT_EQ(refused.code, 2) << other;
        EXPECT_NE(refused.err.find("--debug cannot be combined with"), std::string::npos) << other;
    }
}

}  // namespace
