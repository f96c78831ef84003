// Live content for real: kelp live watching a content folder (the reload
// fixture's sources and rules), the show started with --debug on an X server
// of the test's own, sources changed on disk, the change seen in the pixels
// read back from the X server while the show's position stays where it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "program_run.h"
#include "show_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace livetest;

const fs::path fixture = fs::path(NEBEL_SOURCE_DIR) / "tests" / "app" / "reload_fixture";

std::string read_text(const fs::path& path) { return slurp(path); }

void replace_in(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = read_text(path);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in " << path;
    text.replace(at, from.size(), to);
    write_text(path, text);
}

bool near(const Rgb& p, int r, int g, int b, int slack = 40) {
    return std::abs(p.r - r) <= slack && std::abs(p.g - g) <= slack && std::abs(p.b - b) <= slack;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// until() with a finer step, for the times from save to picture.
template <typename Cond>
bool until_seen(Cond cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

long long ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

TEST(LiveContent, SavesReachTheRunningShowAtTheSamePosition) {
    const fs::path work = fs::path(::testing::TempDir()) / "content_session";
    fs::remove_all(work);
    const fs::path content = work / "content", data = work / "data";
    fs::create_directories(data);
    fs::copy(fixture, content, fs::copy_options::recursive);
    fs::create_directories(content / "music");
    fs::copy_file(NEBEL_RELOAD_FIXTURE, data / "nyx.dat");
    ASSERT_EQ(testsupport::run_command("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=30 "
                                       "-c:a libmp3lame " + testsupport::quoted(data / "strom.mp3"))
                  .code,
              0);

    PrivateDisplay display(work / "xvfb.log");
    ASSERT_FALSE(display.name.empty()) << slurp(work / "xvfb.log");
    setenv("NEBEL_LIVE_SOCKET", (work / "live.sock").c_str(), 1);
    const fs::path kelp_out = work / "kelp.out", show_out = work / "show.out";
    Child kelp = Child::spawn({testsupport::kelp_binary().string(), "live", "--data", data.string(), "--content",
                               content.string(), (content / "scr" / "script.sqt").string()},
                              kelp_out, true);
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("waiting for the show") != std::string::npos; }, 20s))
        << slurp(kelp_out);
    EXPECT_NE(slurp(kelp_out).find("watching " + content.string() + " for content"), std::string::npos)
        << slurp(kelp_out);

    setenv("DISPLAY", display.name.c_str(), 1);
    setenv("NEBEL_BATCH", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // A larger debug window than the usual 320 x 240.
    Child show = Child::spawn(
        {testsupport::engine_binary().string(), "--debug", "--windowed", "400x300", "--data", data.string()}, show_out,
        false);
    unsetenv("NEBEL_LIVE_SOCKET");

    Display* x = XOpenDisplay(display.name.c_str());
    ASSERT_TRUE(x);
    XSetErrorHandler(count_x_error);
    std::optional<Window> window;
    ASSERT_TRUE(until([&] { return (window = find_window(x, DefaultRootWindow(x))).has_value(); }, 20s))
        << slurp(show_out);
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("the show is connected") != std::string::npos; }, 20s))
        << slurp(kelp_out) << slurp(show_out);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x, *window, &attributes));
    EXPECT_EQ(attributes.width, 400);
    EXPECT_EQ(attributes.height, 300);

    // The square at the left shows the texture program's colour; right of
    // the ball's middle there is nothing yet.
    const auto square = [&] { return window_pixel(x, *window, 0.25, 0.5); };
    const auto beside_ball = [&] { return window_pixel(x, *window, 0.62, 0.5); };
    ASSERT_TRUE(until([&] { return near(square(), 200, 60, 40); }, 30s)) << slurp(show_out);
    ASSERT_TRUE(near(beside_ball(), 0, 0, 0, 8));
    // The window can be resized, and the picture follows it.
    XResizeWindow(x, *window, 560, 420);
    XSync(x, False);
    ASSERT_TRUE(until(
        [&] {
            XWindowAttributes now;
            return XGetWindowAttributes(x, *window, &now) && now.width == 560 && now.height == 420 &&
                   near(window_pixel(x, *window, 0.25, 0.5), 200, 60, 40) &&
                   // Near the square's top right corner: inside it only
                   // when the picture fills the new size.
                   near(window_pixel(x, *window, 0.38, 0.33), 200, 60, 40) &&
                   near(window_pixel(x, *window, 0.05, 0.5), 0, 0, 0, 8);
        },
        20s))
        << slurp(show_out);

    // Away from the start (where a reload that lost the position would also
    // land), then paused: the position must not move, and is compared after
    // the reloads.
    kelp.say("g 4");
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("position 4.00 s") != std::string::npos; }, 10s))
        << slurp(kelp_out);
    kelp.say("pause");
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("paused") != std::string::npos; }, 10s)) << slurp(kelp_out);
    std::this_thread::sleep_for(300ms);
    const std::size_t positions_before = count_of(slurp(kelp_out), "position ");
    kelp.say("pos");
    ASSERT_TRUE(until([&] { return count_of(slurp(kelp_out), "position ") > positions_before; }, 10s));
    const std::optional<double> held = last_position(slurp(kelp_out));
    ASSERT_TRUE(held) << slurp(kelp_out);
    ASSERT_GE(*held, 4.0);

    struct Edit {
        const char* what;
        std::function<void()> save;
        std::function<bool()> seen;
    };
    const Edit edits[] = {
        {"texture program",
         [&] { replace_in(content / "tex" / "tint.txt", "red=200 green=60 blue=40", "red=40 green=200 blue=60"); },
         [&] { return near(square(), 40, 200, 60); }},
        {"model source", [&] { replace_in(content / "models" / "ball.src", "sphere 0.5 8 4", "sphere 0.9 8 4"); },
         [&] { return !near(beside_ball(), 0, 0, 0, 8); }},
        {"scene script",
         [&] { replace_in(content / "scr" / "script_kaktus.ini", "F_TINT, TINT,", "F_TINT, DOT,"); },
         // The picture's middle: red and green 128 there, blue 128.
         [&] { return near(square(), 128, 128, 128, 48); }},
    };
    std::vector<std::pair<std::string, long long>> latencies;
    for (const Edit& edit : edits) {
        const std::size_t reloads = count_of(slurp(kelp_out), "the show reloaded its content");
        const auto saved = std::chrono::steady_clock::now();
        edit.save();
        ASSERT_TRUE(until_seen(edit.seen, 60s)) << edit.what << "\n" << slurp(kelp_out) << slurp(show_out);
        latencies.emplace_back(edit.what, ms_since(saved));
        ASSERT_TRUE(until([&] { return count_of(slurp(kelp_out), "the show reloaded its content") > reloads; }, 20s))
            << slurp(kelp_out);
    }

    // A source with an error: reported with file and line, nothing reloaded,
    // the picture stays.
    const Rgb before_error = square();
    const std::size_t reloads = count_of(slurp(kelp_out), "the show reloaded its content");
    replace_in(content / "tex" / "tint.txt", "fill layer=4", "fill layer=banana");
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("nothing reloaded") != std::string::npos; }, 20s))
        << slurp(kelp_out);
    EXPECT_NE(slurp(kelp_out).find("tint.txt:3:"), std::string::npos) << slurp(kelp_out);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(count_of(slurp(kelp_out), "the show reloaded its content"), reloads);
    EXPECT_TRUE(near(square(), before_error.r, before_error.g, before_error.b, 4));

    // The music is not live: the editor says so and does nothing else.
    write_text(content / "music" / "strom.song", "tempo 120\n");
    ASSERT_TRUE(until([&] { return slurp(kelp_out).find("the music is not live") != std::string::npos; }, 20s))
        << slurp(kelp_out);

    // Where the show was paused it still is.
    const std::size_t positions_after = count_of(slurp(kelp_out), "position ");
    kelp.say("pos");
    ASSERT_TRUE(until([&] { return count_of(slurp(kelp_out), "position ") > positions_after; }, 10s));
    EXPECT_EQ(last_position(slurp(kelp_out)), held) << slurp(kelp_out);
    EXPECT_TRUE(show.running()) << slurp(show_out);

    // Figures for the reader of the log, not limits: machines differ.
    for (const auto& [what, ms] : latencies) std::printf("%s: on screen %lld ms after the save\n", what.c_str(), ms);

    XCloseDisplay(x);
    kelp.say("q");
    EXPECT_TRUE(until([&] { return !kelp.running(); }, 10s));
    show.end();
    kelp.end();
}

}  // namespace
