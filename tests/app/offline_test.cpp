// Capture and timedemo on the virtual clock, driving the real frame driver
// with stand-in drawing: every frame of the range drawn once, PNG files
// named by frame, the end of the range and of the music, a video through
// ffmpeg, and the timedemo figures.
#include <gtest/gtest.h>

#include <GL/freeglut.h>
#include <fcntl.h>
#include <png.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

#include "app/app.h"
#include "app/frame.h"
#include "app/frame_clock.h"
#include "app/offline.h"
#include "common/common.h"
#include "common/engine_state.h"
#include "common/profile.h"
#include "platform/gl.h"
#include "platform/settings.h"
#include "fixtures.h"
#include "gl_env.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "script/script.h"

namespace {

// Thrown by the exit hook that SetUp installs, so that the program's exit unwinds out of the frame
// driver into run_show instead of ending the test process.
struct ExitCalled {};

// The colour the stand-in timeline gives frame f (left half; the right half
// is a gradient so that the pictures are not flat).
std::array<int, 3> colour_of(int32_t f) { return {f % 256, (f * 37) % 256, 200}; }

// A file that cannot be opened gives an empty vector, just like an empty file, so a comparison of
// two files should first establish that both exist.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pixels are packed three bytes each without row padding: in a picture 320 wide, (2, 2) starts at
// byte (2 * 320 + 2) * 3 = 1926. at() does not check its range, so callers make sure of the size
// first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // top row first
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Uses libpng's simplified interface in its fixed order: begin reads the header, then the wanted
// format is set, and only then does PNG_IMAGE_SIZE give the right buffer size. A row stride of 0
// means tightly packed rows. Failure at either stage gives a picture of size 0 x 0.
Picture read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) p = Picture{};
    return p;
}

// A directory is listed in no particular order, so the names are sorted. The frame numbers are
// padded with zeros, which makes the order of the text the order of the frames.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Both ends are included: 11 to 40 gives 30 names, from frame_000011.png to frame_000040.png.
std::vector<std::string> frame_names(int32_t first, int32_t last) {
    std::vector<std::string> names;
    char name[32];
    for (int32_t f = first; f <= last; ++f) {
        std::snprintf(name, sizeof name, "frame_%06d.png", f);
        names.push_back(name);
    }
    return names;
}

// Runs the real frame driver on a short show, frames 10 to 40, with a two-second tone as its
// music. Each drawn frame is noted in calls as a pair of current and previous frame. A test first
// configures capture or timedemo, then calls run_show, which returns when the exit hook throws; a
// test that wants other drawing changes stand_ins before that.
class Offline : public ::testing::Test {
protected:
    fixtures::ScratchDir dir{"offline"};
    std::unique_ptr<fixtures::WorkingDir> cwd;
    std::vector<std::pair<int32_t, int32_t>> calls;
    FrameParts stand_ins;

    void SetUp() override {
        // The file is written before the working directory changes, and it is later opened by its
        // bare name. Its 2 s of a 440 Hz tone set the end of the music, frame 120, and the peak
        // expected in the spectrum.
        ASSERT_TRUE(fixtures::write_mp3(dir.path / "strom.mp3", fixtures::sine(440.0, 2.0, 0.5)));
        cwd = std::make_unique<fixtures::WorkingDir>(dir.path);
        testgl::reset_state();
        engine_reset();
        engine().loading = false;
        settings_reset();
        gl_caps() = DisplayCaps{};
        frame_clock() = FrameClock{};
        music_spectrum().fill(0.0f);
        timeline_script().start_frame = 10;
        timeline_script().end_frame = 40;
        exit_actions_clear();
        platform_set_exit_hook([] { throw ExitCalled{}; });
        FrameParts& parts = stand_ins;
        parts.loading_step = [] {};
        // Records the call before drawing, then fills the window with the frame's own colour, so
        // that a picture can be matched to the frame it should show.
        parts.run_timeline = [this](int32_t current, int32_t previous) {
            calls.emplace_back(current, previous);
            const auto c = colour_of(current);
            glClearColor(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            // With both matrices at identity the corners are given directly in the range -1 to 1,
            // so the quad covers x from 0 to 1, the right half. The left half keeps the clear
            // colour.
            glBegin(GL_QUADS);
            glColor3f(1, 0, 0);
            glVertex2f(0, -1);
            glColor3f(0, 1, 0);
            glVertex2f(1, -1);
            glColor3f(0, 0, 1);
            glVertex2f(1, 1);
            glColor3f(static_cast<float>(current % 7) / 7.0f, 1, 1);
            glVertex2f(0, 1);
            glEnd();
        };
        parts.overlay_draw = [](int32_t) {};
        parts.overlay_draw_fps = [] {};
        parts.swap_buffers = [] { glutSwapBuffers(); };
        parts.after_frame = [] {
            if (offline_active()) offline_after_frame();
        };
    }
    // Capture and timedemo leave global settings behind, batch mode and the sound driver among
    // them, and each has to be undone for the next test. The working directory is given back last,
    // before the scratch directory itself is destroyed.
    void TearDown() override {
        app_reset();
        music_reset();
        platform_set_exit_hook(nullptr);
        platform_set_batch(false);
        exit_actions_clear();
        engine_reset();
        settings_reset();
        gl_caps() = DisplayCaps{};
        testgl::reset_state();
        cwd.reset();
    }

    // Starts the show at `start_frame` as the end of loading does, then runs
    // the frame driver until the program exits.
    // The frame driver's parts as start-up builds them: the stand-ins, with
    // what capture and timedemo add.
    void run_show(int32_t start_frame) {
        // Works on a copy, because offline_add_parts changes the parts it is given; stand_ins
        // stays as it was, and a test can run the show more than once.
        FrameParts parts = stand_ins;
        offline_add_parts(parts);
        frame_set_parts(std::move(parts));
        // The engine's frame, the clock and the music must all start from the same place. Frame
        // 10, for example, is 167 ms.
        engine().current_frame = start_frame;
        frame_clock().fps_time_ms = ms_from_frame(start_frame);
        music_sync_start(frame_clock().fps_time_ms);
        try {
            // Leaving the loop by ExitCalled is the expected end. The limit of 5000 frames, far
            // more than these tests draw, turns a show that does not stop into a failure instead
            // of a hang.
            for (int i = 0; i < 5000; ++i) frame_display();
            ADD_FAILURE() << "the show never ended";
        } catch (const ExitCalled&) {
        }
    }

    // A timedemo (with the profile or not) from frame 10 to the end of the
    // show; what it printed on the standard output.
    std::string run_timedemo(bool profile = false) {
        // The options are configured before the display is reported open, since
        // offline_display_opened changes nothing while no mode is active. Output on the standard
        // error is captured too, but dropped.
        OfflineOptions options;
        options.timedemo = true;
        options.profile = profile;
        if (!offline_configure(options)) {
            ADD_FAILURE() << "timedemo options refused";
            return {};
        }
        offline_display_opened();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        run_show(10);
        ::testing::internal::GetCapturedStderr();
        return ::testing::internal::GetCapturedStdout();
    }

    // The size is asserted first, and then each pair must follow the one before by exactly one
    // frame, so a skipped, repeated or reordered frame fails. For 11 to 40 that is 30 calls, from
    // (11, 10) to (40, 39).
    void expect_every_frame(int32_t first, int32_t last) {
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(last - first + 1));
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, first + static_cast<int32_t>(i));
            EXPECT_EQ(calls[i].second, calls[i].first - 1);
        }
    }

    OfflineOptions capture_to(const std::filesystem::path& out) {
        OfflineOptions o;
        o.capture = out.string();
        return o;
    }
};

}  // namespace

TEST_F(Offline, CapturesEveryFrameOfTheShowAsPng) {
    const auto out = dir.path / "frames";
    // Configuring a capture also switches to batch mode and to no sound output, which the next
    // checks confirm before anything is drawn.
    ASSERT_TRUE(offline_configure(capture_to(out)));
    EXPECT_TRUE(offline_active());
    EXPECT_TRUE(platform_batch());
    EXPECT_EQ(settings().sound_driver, SoundDriver::no_sound);
    ::testing::internal::CaptureStderr();
    run_show(10);
    const std::string progress = ::testing::internal::GetCapturedStderr();
    // The first frame drawn is the one after the start; the show ends after
    // the timeline's end frame 40.
    expect_every_frame(11, 40);
    EXPECT_EQ(names_in(out), frame_names(11, 40));
    // The first, a middle and the last frame stand for the range. For frame 25 the colour is 25,
    // 25 * 37 = 925 modulo 256 = 157, and 200.
    for (int32_t f : {11, 25, 40}) {
        SCOPED_TRACE(f);
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", f);
        const Picture p = read_png(out / name);
        // The size is asserted because an unreadable file gives an empty picture, and at() would
        // then read outside its data.
        ASSERT_EQ(p.width, testgl::window_width);
        ASSERT_EQ(p.height, testgl::window_height);
        const auto expected = colour_of(f);
        // Both points lie in the left half, x below 160, where the flat colour is. One step of
        // tolerance allows for rounding on the way through floating-point colours.
        for (auto [x, y] : {std::pair{2, 2}, std::pair{100, 230}}) {
            const auto got = p.at(x, y);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 1) << x << "," << y;
        }
        // Rows are top first: the gradient's top-right corner is blue.
        const auto top_right = p.at(318, 1);
        // If the rows were stored bottom first, this place would show the quad's lower right
        // corner, which is green.
        EXPECT_GT(top_right[2], 200);
        EXPECT_LT(top_right[0], 40);
    }
    EXPECT_NE(progress.find("capture: frame 40, 100.0%"), std::string::npos) << progress;
}

TEST_F(Offline, TheProgressLineIsWrittenInPlaceOnlyOnATerminal) {
    // Into a file: whole lines, no carriage return piling up in it.
    ASSERT_TRUE(offline_configure(capture_to(dir.path / "to_file")));
    ::testing::internal::CaptureStderr();
    run_show(10);
    const std::string into_file = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(into_file.find('\r'), std::string::npos) << into_file;
    ASSERT_FALSE(into_file.empty());
    EXPECT_EQ(into_file.back(), '\n');
    std::size_t lines = 0;
    // Steps from line start to line start; each must begin with the 15 characters of the prefix,
    // which would not hold if updates ran together on one line.
    for (std::size_t at = 0; at < into_file.size(); at = into_file.find('\n', at) + 1, ++lines)
        EXPECT_EQ(into_file.compare(at, 15, "capture: frame "), 0) << into_file;
    EXPECT_GE(lines, 1u);
    EXPECT_NE(into_file.rfind("capture: frame 40, 100.0%"), std::string::npos) << into_file;

    // On a terminal (a pseudo-terminal in raw mode, so that it adds no
    // carriage returns of its own): the line goes back to its start.
    offline_reset();
    calls.clear();
    // The terminal side of the pair can only be opened after grantpt and unlockpt. What the
    // program writes to that side is read back from the master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // Without raw mode the terminal would turn each newline into a carriage return and a newline,
    // and the test could not tell those from the program's own.
    termios raw{};
    ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
    ASSERT_TRUE(offline_configure(capture_to(dir.path / "to_terminal")));
    // Flushed before descriptor 2 is switched, so that text still in the buffer goes to the old
    // place, and again after the run, so that all progress text reaches the terminal before the
    // old descriptor returns.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(terminal, 2);
    run_show(10);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(terminal);
    std::string on_terminal;
    char chunk[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // The master does not block here, so read gives an error once the text is used up, and the
    // loop ends instead of waiting for more.
    for (ssize_t n; (n = ::read(master, chunk, sizeof chunk)) > 0;) on_terminal.append(chunk, static_cast<std::size_t>(n));
    ::close(master);
    // Searching backwards from position 0 can only match at the very start, so this checks what
    // the output begins with.
    EXPECT_EQ(on_terminal.rfind("\rcapture: frame ", 0), 0u) << on_terminal;
    EXPECT_NE(on_terminal.find("\rcapture: frame 40, 100.0%"), std::string::npos) << on_terminal;
    // The first newline is also the last character: the line is rewritten in place throughout and
    // finished only once.
    EXPECT_EQ(on_terminal.find('\n'), on_terminal.size() - 1) << on_terminal;
}

TEST_F(Offline, ToEndsTheRangeAtItsFrame) {
    auto options = capture_to(dir.path / "frames");
    // 0.5 s at 60 frames a second is frame 30, which is still drawn and written, while the
    // timeline's own end at 40 is not reached.
    options.to_seconds = 0.5;  // frame 30
    ASSERT_TRUE(offline_configure(options));
    ::testing::internal::CaptureStderr();
    run_show(10);
    ::testing::internal::GetCapturedStderr();
    expect_every_frame(11, 30);
    EXPECT_EQ(names_in(dir.path / "frames"), frame_names(11, 30));
}

TEST_F(Offline, EveryDrawsAllFramesButWritesOnlyItsMultiples) {
    auto options = capture_to(dir.path / "frames");
    // The choice goes by the frame number, not by a count from the start: the range begins at 11,
    // but the first file is 14, a multiple of 7.
    options.every = 7;
    ASSERT_TRUE(offline_configure(options));
    ::testing::internal::CaptureStderr();
    run_show(10);
    ::testing::internal::GetCapturedStderr();
    expect_every_frame(11, 40);
    EXPECT_EQ(names_in(dir.path / "frames"),
              (std::vector<std::string>{"frame_000014.png", "frame_000021.png", "frame_000028.png", "frame_000035.png"}));
    // A written frame is the picture of its own frame, not of one before it.
    const auto expected = colour_of(21);
    // colour_of(21) is 21, 777 modulo 256 = 9, and 200. Frame 20 would have 228 as its green, so a
    // picture one frame late is noticed.
    const auto got = read_png(dir.path / "frames" / "frame_000021.png").at(2, 2);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 1);
}

TEST_F(Offline, ShowEndsWithTheMusicWhenTheTimelineIsLonger) {
    // Puts the timeline's end far beyond the music, so that only the end of the stream can stop
    // the show.
    timeline_script().end_frame = 100000;
    ASSERT_TRUE(offline_configure(capture_to(dir.path / "frames")));
    ::testing::internal::CaptureStderr();
    run_show(100);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // 2 s of music: frame 119 (1983 ms) is the last inside it; at frame 120
    // the stream has ended, reads 0 and has stopped.
    expect_every_frame(101, 119);
    EXPECT_EQ(names_in(dir.path / "frames"), frame_names(101, 119));
    // The position reading 0 at the end of the stream must be taken as the end of the show, not as
    // a failure to get the music in step.
    EXPECT_EQ(printed.find("Couldn't get time synced"), std::string::npos) << printed;
}

TEST_F(Offline, TwoCapturesOfARangeGiveIdenticalFiles) {
    std::vector<std::filesystem::path> outs = {dir.path / "a", dir.path / "b"};
    for (const auto& out : outs) {
        calls.clear();
        auto options = capture_to(out);
        // 0.4 s is frame 24, and the start at frame 3 makes 4 the first frame drawn, so each run
        // writes 21 files.
        options.to_seconds = 0.4;
        ASSERT_TRUE(offline_configure(options));
        ::testing::internal::CaptureStderr();
        run_show(3);
        ::testing::internal::GetCapturedStderr();
        offline_reset();
    }
    // The lists of names are compared first; the loop then knows that both directories hold the
    // same files and compares them byte for byte.
    const auto names = names_in(outs[0]);
    ASSERT_EQ(names, frame_names(4, 24));
    ASSERT_EQ(names_in(outs[1]), names);
    for (const auto& name : names) EXPECT_EQ(file_bytes(outs[0] / name), file_bytes(outs[1] / name)) << name;
}

TEST_F(Offline, VirtualClockMeetsTheStartWaitsEvenAtFrameZero) {
    ASSERT_TRUE(offline_configure(capture_to(dir.path / "frames")));
    EXPECT_TRUE(music_is_playing());
    // The virtual clock reads one frame past the position it is given. Frame 1 lies at 16.7 ms,
    // read as 17, so even a start at 0 gives a position other than 0.
    music_sync_start(0);
    EXPECT_EQ(music_position(), 17);  // frame 1
    EXPECT_TRUE(music_is_playing());
    // The position stands still until a frame is done.
    EXPECT_EQ(music_position(), 17);
    // Set to frame 119, the last inside the 2 s of music, it reads frame
    // 120 at 2000 ms: the music has ended, the position reads 0.
    music_set_position(1983);
    EXPECT_EQ(music_position(), 0);
    EXPECT_FALSE(music_is_playing());
    // Setting a position inside the music again makes it play again. Frame 118 is at 1966.7 ms,
    // which is read as 1967.
    music_set_position(1950);  // frame 117: reads 118
    EXPECT_EQ(music_position(), 1967);
    EXPECT_TRUE(music_is_playing());
}

TEST_F(Offline, SpectrumIsTheStreamsAtTheFrame) {
    ASSERT_TRUE(offline_configure(capture_to(dir.path / "frames")));
    music_sync_start(1000);  // frame 60; the clock reads frame 61, 1017 ms
    // The sample number used below is worked out from this position, so the test stops here if the
    // clock reads anything else.
    ASSERT_EQ(music_position(), 1017);
    const float* raw = music_raw_spectrum();
    Mp3Decoder decoder;
    ASSERT_TRUE(decoder.open("strom.mp3"));
    // Works out the expected spectrum separately, from a window decoded straight from the file. It
    // has two values for each sample position, one a channel, hence twice the transform size.
    std::array<float, 2 * sound_fft_size> window;
    decoder.read_window(44850, window);  // ceil(1017 x 44.1)
    SpectrumAnalyser analyser;
    std::array<float, sound_spectrum_bins> expected;
    analyser.analyse_stereo(window, expected);
    for (std::size_t k = 0; k < sound_spectrum_bins; ++k) ASSERT_FLOAT_EQ(raw[k], expected[k]) << k;
    EXPECT_EQ(std::max_element(raw, raw + spectrum_bins) - raw, 10);  // 440 Hz
}

TEST_F(Offline, TimedemoDrawsEveryFrameAndPrintsItsFigures) {
    const std::string printed = run_timedemo();
    expect_every_frame(11, 40);
    // Times differ from run to run, so the patterns fix only the wording and the number format.
    // The frame count of 30, for frames 11 to 40, is exact.
    EXPECT_TRUE(std::regex_search(printed, std::regex("timedemo: loading [0-9]+\\.[0-9]{3} s\n"))) << printed;
    EXPECT_TRUE(std::regex_search(printed, std::regex("timedemo: 30 frames drawn in [0-9.]+ s, [0-9.]+ frames per second on average\n")))
        << printed;
    EXPECT_TRUE(std::regex_search(printed, std::regex("frame time min [0-9.]+ ms, median [0-9.]+ ms, 99th percentile [0-9.]+ ms, max [0-9.]+ ms")))
        << printed;
    EXPECT_TRUE(std::regex_search(printed, std::regex("timedemo: processor time a frame [0-9.]+ ms on the main thread, "
                                                      "[0-9.]+ ms in all threads\n")))
        << printed;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);  // only strom.mp3
}

TEST_F(Offline, TimedemoSumsWhatEachSectionDrew) {
    // Marks at frames 20 and 30 (a third and half a second).
    timeline_script().marker_frames = {20, 30};
    // The initialiser copies the old function into inner before the new one replaces it, so the
    // usual drawing and recording still happen and the counters are added on top.
    stand_ins.run_timeline = [inner = stand_ins.run_timeline](int32_t current, int32_t previous) {
        inner(current, previous);
        engine().stat_objs += 2;
        engine().stat_objpolys += current;
        if (current >= 30) engine().stat_parsys += 1;
        // The last section is slow: every frame takes at least 15 ms.
        if (current >= 30) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    };
    const std::string printed = run_timedemo();
    expect_every_frame(11, 40);
    // Frames 11-19, 20-29 and 30-40; polygons are the sums of the frame numbers.
    EXPECT_NE(printed.find("timedemo: section before the first mark: 9 frames, 18 objects, 135 polygons, 0 particle "
                           "systems drawn; frame time median "),
              std::string::npos)
        << printed;
    // The mark at frame 20 gives 20 / 60 = 0.333 s. Its ten frames add two objects each, 20 in
    // all, and the numbers 20 to 29 sum to 245 polygons.
    EXPECT_NE(printed.find("timedemo: section from 0.333 s: 10 frames, 20 objects, 245 polygons, 0 particle systems "
                           "drawn; frame time median "),
              std::string::npos)
        << printed;
    // Each section's own frame times: the slow one shows them.
    std::smatch slow;
    ASSERT_TRUE(std::regex_search(printed, slow,
                                  std::regex("timedemo: section from 0\\.500 s: 11 frames, 22 objects, 385 polygons, "
                                             "11 particle systems drawn; frame time median ([0-9.]+) ms, 99th "
                                             "percentile ([0-9.]+) ms, max ([0-9.]+) ms; processor time a "
                                             "frame ([0-9.]+) ms on the main thread, ([0-9.]+) ms in all "
                                             "threads\n")))
        << printed;
    // A sleep lasts at least the time asked for, so 15 ms is a firm lower bound for the median.
    // The percentile and the maximum are only held to their order, as the machine's load can
    // stretch them.
    EXPECT_GE(std::stod(slow[1]), 15.0) << printed;
    EXPECT_GE(std::stod(slow[2]), std::stod(slow[1])) << printed;
    EXPECT_GE(std::stod(slow[3]), std::stod(slow[2])) << printed;
    // Sleeping takes no processor time: far below the 15 ms a frame.
    EXPECT_LT(std::stod(slow[4]), 10.0) << printed;
    EXPECT_GE(std::stod(slow[5]), std::stod(slow[4])) << printed;
    // The counters start from 0 for every frame.
    EXPECT_EQ(engine().stat_objs, 0);
}

TEST_F(Offline, TimedemoCountsTheProcessorTimeOfTheMainThreadAndOfAllThreads) {
    // Every frame keeps the main thread busy for 2 ms of its own processor
    // time, and a helper thread for 2 ms more.
    stand_ins.run_timeline = [inner = stand_ins.run_timeline](int32_t current, int32_t previous) {
        inner(current, previous);
        auto spin = [] {
            // The loop waits on the thread's own processor time, not on the wall clock, so time
            // spent waiting for a processor does not count and each thread really uses 2 ms.
            const int64_t until = thread_cpu_us() + 2000;
            while (thread_cpu_us() < until) {
            }
        };
        spin();
        std::thread helper(spin);
        // Joined before the frame goes on, so the helper's work falls inside the frame that
        // started it.
        helper.join();
    };
    const std::string printed = run_timedemo();
    std::smatch cpu;
    ASSERT_TRUE(std::regex_search(printed, cpu,
                                  std::regex("timedemo: processor time a frame ([0-9.]+) ms on the main thread, "
                                             "([0-9.]+) ms in all threads\n")))
        << printed;
    const double main_thread = std::stod(cpu[1]), all = std::stod(cpu[2]);
    EXPECT_GE(main_thread, 2.0) << printed;
    // The helper's 2 ms must appear only in the total: if the main thread's time were printed
    // twice, this check would fail.
    EXPECT_GE(all, main_thread + 2.0) << printed;
}

TEST_F(Offline, ProfilePrintsWhereTheTimeOfEveryFrameAfterTheFirstWent) {
    stand_ins.run_timeline = [inner = stand_ins.run_timeline](int32_t current, int32_t previous) {
        // The scope is open until the lambda returns, so the whole of the inner drawing is booked
        // under this name.
        const ProfileScope action(ProfileKind::action, "SPRITE RENDER");
        inner(current, previous);
    };
    const std::string printed = run_timedemo(true);
    expect_every_frame(11, 40);
    // 30 frames drawn: the first one starts the clock and the profile.
    EXPECT_TRUE(std::regex_search(printed, std::regex("profile: 29 frames, [0-9.]+ ms in all"))) << printed;
    // The 29 in the pattern is the number of times the action ran in the 29 profiled frames, once
    // in each.
    EXPECT_TRUE(std::regex_search(printed, std::regex("profile: +[0-9.]+ +[0-9.]+ +[0-9.]+% +[0-9.]+ +29 +[0-9.]+  action SPRITE RENDER\n")))
        << printed;
    EXPECT_NE(printed.find("profile: the slowest frames:\nprofile: frame "), std::string::npos) << printed;
    EXPECT_FALSE(profile_on());
}

TEST_F(Offline, VideoCaptureHasEveryFrameAndTheMusic) {
    // The shell's command -v returns a status other than 0 when the program is not found, and the
    // test is then skipped, not failed.
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    // The ending .mkv asks for a video, while a path without such an ending becomes a directory of
    // pictures.
    const auto out = dir.path / "show.mkv";
    auto options = capture_to(out);
    options.to_seconds = 0.5;
    ASSERT_TRUE(offline_configure(options));
    ::testing::internal::CaptureStderr();
    run_show(0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    expect_every_frame(1, 30);
    ASSERT_TRUE(std::filesystem::exists(out)) << printed;
    // With -count_frames ffprobe decodes the stream and counts, so nb_read_frames tells how many
    // frames are really in the file, not what its header says.
    const std::string probe = "ffprobe -v error -count_frames -show_entries stream=codec_type,width,height,nb_read_frames "
                              "-show_entries format=duration -of default=noprint_wrappers=1 \"" + out.string() + "\"";
    FILE* pipe = popen(probe.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) report += buffer;
    pclose(pipe);
    EXPECT_NE(report.find("codec_type=video"), std::string::npos) << report;
    EXPECT_NE(report.find("width=320"), std::string::npos) << report;
    EXPECT_NE(report.find("height=240"), std::string::npos) << report;
    EXPECT_NE(report.find("nb_read_frames=30"), std::string::npos) << report;
    EXPECT_NE(report.find("codec_type=audio"), std::string::npos) << report;
    std::smatch duration;
    ASSERT_TRUE(std::regex_search(report, duration, std::regex("duration=([0-9.]+)"))) << report;
    // 30 frames at 60 a second last 0.5 s. The tolerance of 0.06 s, between three and four frames,
    // leaves room for the sound, which comes in blocks of its own length.
    EXPECT_NEAR(std::stod(duration[1]), 0.5, 0.06) << report;
}

TEST_F(Offline, DisplayOpenedForcesTheFiltersOfAnAcceleratedDisplay) {
    gl_caps().hw_accelerated = false;
    gl_caps().mipmap_filter = gl_caps().plain_filter = 0x2600;  // GL_NEAREST
    offline_display_opened();  // not active: nothing changes
    EXPECT_FALSE(gl_caps().hw_accelerated);
    OfflineOptions options;
    options.timedemo = true;
    ASSERT_TRUE(offline_configure(options));
    for (bool trilinear : {false, true}) {
        settings().trilinear = trilinear;
        // Put back in each pass, so that the values checked come from this call and are not left
        // over from the pass before.
        gl_caps().hw_accelerated = false;
        gl_caps().mipmap_filter = gl_caps().plain_filter = 0x2600;
        offline_display_opened();
        EXPECT_TRUE(gl_caps().hw_accelerated);
        EXPECT_EQ(gl_caps().mipmap_filter, trilinear ? 0x2703u : 0x2701u);
        EXPECT_EQ(gl_caps().plain_filter, 0x2601u);
    }
}

TEST_F(Offline, ConfigureRejectsOptionsThatCannotWorkTogether) {
    struct Case {
        const char* name;
        OfflineOptions options;
        bool ok;
    };
    // Builds the options from the fields a case is about. Empty braces leave from or to unset,
    // which is not the same as a time of 0.
    auto make = [](std::string capture, bool timedemo, std::optional<double> from, std::optional<double> to,
                   bool profile = false) {
        OfflineOptions o;
        o.capture = std::move(capture);
        o.timedemo = timedemo;
        o.profile = profile;
        o.from_seconds = from;
        o.to_seconds = to;
        return o;
    };
    auto with_every = [](OfflineOptions o, int32_t every) {
        o.every = every;
        return o;
    };
    const std::string out = (dir.path / "x").string();
    // A range must have a positive length, so equal ends are refused. The case with strom.mp3
    // names a file that SetUp has already written, which can serve neither as a directory nor as a
    // video.
    const Case cases[] = {
        {"nothing", make("", false, {}, {}), true},
        {"capture and timedemo", make(out, true, {}, {}), false},
        {"from without a mode", make("", false, 3.0, {}), false},
        {"to without a mode", make("", false, {}, 3.0), false},
        {"negative from", make(out, false, -1.0, {}), false},
        {"to before from", make(out, false, 5.0, 4.0), false},
        {"to equal to from", make("", true, 5.0, 5.0), false},
        {"not a number", make("", true, std::nan(""), {}), false},
        {"a range", make("", true, 1.5, 2.0), true},
        {"profile with timedemo", make("", true, {}, {}, true), true},
        {"profile alone", make("", false, {}, {}, true), false},
        {"profile with a capture", make(out, false, {}, {}, true), false},
        {"capture into a file that is not a video", make((dir.path / "strom.mp3").string(), false, {}, {}), false},
        {"every with a frame capture", with_every(make(out, false, {}, {}), 5), true},
        {"every without a capture", with_every(make("", true, {}, {}), 5), false},
        {"every with a video", with_every(make((dir.path / "x.mp4").string(), false, {}, {}), 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(offline_configure(c.options), c.ok);
        ::testing::internal::GetCapturedStderr();
        // An accepted case leaves its mode and exit actions in place, so both are cleared before
        // the next one is configured.
        offline_reset();
        exit_actions_clear();
    }
    // Nothing asked for: live play stays.
    ASSERT_TRUE(offline_configure(OfflineOptions{}));
    EXPECT_FALSE(offline_active());
}

TEST(OfflineSize, ParsesWidthByHeight) {
    struct Case {
        const char* text;
        bool ok;
        int32_t width, height;
    };
    // Both limits, 1 and 16384, are themselves allowed. The whole text has to match: a sign, a
    // leading space, a capital X or anything after the height is refused.
    for (const Case c : {Case{"1280x720", true, 1280, 720}, Case{"1x1", true, 1, 1}, Case{"16384x16384", true, 16384, 16384},
                         Case{"16385x10", false, 0, 0}, Case{"0x10", false, 0, 0}, Case{"640", false, 0, 0},
                         Case{"640x", false, 0, 0}, Case{"x480", false, 0, 0}, Case{"-640x480", false, 0, 0},
                         Case{"640x480x", false, 0, 0}, Case{" 640x480", false, 0, 0}, Case{"640X480", false, 0, 0}}) {
        SCOPED_TRACE(c.text);
        int32_t w = 0, h = 0;
        EXPECT_EQ(offline_parse_size(c.text, w, h), c.ok);
        // Width and height are checked only after success, so the test sets no rule for what a
        // refused text leaves in them.
        if (c.ok) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
    }
}
