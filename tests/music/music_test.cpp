// The music service over the sound layer: start-up, the loading fade, the
// start of the stream with its bounded waits, position and spectrum through
// the clock, the end of the music, and the failure messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fixtures.h"
#include "music/music.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

// Thrown by the exit hook in place of ending the process, so that control unwinds out of the code
// under test into expect_exit.
struct ExitCalled {};

// Each test gets its own directory with both music files, a fake clock and a throwing exit hook.
// The sound layer, the music service and the exit actions are process-wide, so SetUp and TearDown
// both bring them back to a known state.
class MusicService : public ::testing::Test {
protected:
    fixtures::ScratchDir dir{"music"};
    // A pointer, because the directory can be entered only in SetUp. Declared after `dir`, it is
    // also destroyed before it, even when SetUp stops early.
    std::unique_ptr<fixtures::WorkingDir> cwd;
    fixtures::FakeClock clock;

    void SetUp() override {
        ASSERT_TRUE(fixtures::write_mp3(dir.path / "strom.mp3", fixtures::sine(440.0, 2.0, 0.5)));
        ASSERT_TRUE(fixtures::write_file(dir.path / "zumm#02x.xm", fixtures::tiny_xm()));
        cwd = std::make_unique<fixtures::WorkingDir>(dir.path);
        // Every reading of the clock lets 0.1 ms pass, so the start's waits
        // see the stream move without the test sleeping.
        clock.step_us = 100;
        sound_set_time_source(clock.source());
        // Clears what an earlier test may have left in the process-wide state before this one
        // installs its own hook and defaults.
        music_reset();
        exit_actions_clear();
        platform_set_exit_hook([] { throw ExitCalled{}; });
        music_set_clock(nullptr);
        music_set_sync_wait_ms(music_sync_wait_default_ms);
    }
    void TearDown() override {
        music_set_clock(nullptr);
        music_set_sync_wait_ms(music_sync_wait_default_ms);
        sound_close();
        // The source holds a pointer to this fixture's clock, so it must be taken out before the
        // fixture is destroyed.
        sound_set_time_source(nullptr);
        platform_set_exit_hook(nullptr);
        exit_actions_clear();
        music_reset();
        cwd.reset();
    }
    void advance_ms(int64_t ms) { clock.now_us += ms * 1000; }

    // Runs `action`, which must end the program; returns what it printed.
    template <typename Action>
    std::string expect_exit(Action action) {
        ::testing::internal::CaptureStderr();
        bool exited = false;
        try {
            action();
        } catch (const ExitCalled&) {
            exited = true;
        }
        // Fetching the text also ends the capture, and googletest allows only one at a time. It
        // comes before the check so that a failure can show what was printed.
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(exited) << printed;
        return printed;
    }
};

// A clock that never gets going: it ignores the position set and stays at 0, so a start that waits
// for movement has to run into its time limit.
struct StoppedClock final : MusicClock {
    float zeros[512] = {};
    int32_t position_ms() override { return 0; }
    void set_position_ms(int32_t) override {}
    bool is_playing() override { return false; }
    const float* raw_spectrum() override { return zeros; }
};

}  // namespace

TEST(MusicFade, VolumeFallsFrom64ToZeroOverTheLoadingSteps) {
    // The values are 64 x (14 - step) / 14, rounded: step 1 gives 59.4, so 59, and step 2 gives
    // 54.9, so 55. Steps 15 and 16 check that the volume stays at 0 and does not go negative.
    const int32_t expected[] = {64, 59, 55, 50, 46, 41, 37, 32, 27, 23, 18, 14, 9, 5, 0, 0, 0};
    for (int32_t step = 0; step < 17; ++step) EXPECT_EQ(music_module_volume_for_step(step), expected[step]) << step;
}

TEST_F(MusicService, RunsFromStartUpThroughLoadingToTheShow) {
    music_init(SoundDriver::no_sound, false);
    EXPECT_EQ(music_length_ms(), 2000);
    EXPECT_TRUE(std::all_of(music_spectrum().begin(), music_spectrum().end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(sound_module_is_playing());
    EXPECT_EQ(sound_module_volume(), 64);
    EXPECT_FALSE(music_is_playing());

    const int32_t expected[] = {64, 59, 55, 50, 46, 41, 37, 32, 27, 23, 18, 14, 9, 5, 0};
    for (int32_t step = 0; step <= 14; ++step) {
        music_loading_fade(step);
        EXPECT_EQ(sound_module_volume(), expected[step]) << step;
        advance_ms(30);
    }
    music_end_loading();
    EXPECT_FALSE(sound_module_is_playing());

    // Only the difference counts, since start-up may have registered actions of its own.
    const std::size_t actions = exit_action_count();
    music_start_stream();
    EXPECT_EQ(exit_action_count(), actions + 1);
    EXPECT_TRUE(music_is_playing());
    music_sync_start(1000);
    EXPECT_TRUE(music_is_playing());
    const int32_t at = music_position();
    // Each clock reading adds 0.1 ms, so the position may be slightly past the target; 10 ms
    // leaves room for about a hundred readings.
    EXPECT_GE(at, 1000);
    EXPECT_LT(at, 1010);

    advance_ms(200);
    EXPECT_NEAR(music_position(), at + 200, 1);
    music_set_position(1500);
    EXPECT_NEAR(music_position(), 1500, 1);

    // The spectrum of the 440 Hz stream, through the service.
    const float* raw = music_raw_spectrum();
    EXPECT_EQ(std::max_element(raw, raw + spectrum_bins) - raw, 10);  // 440 / 43.07

    // After its end the stream reads 0 and has stopped: the frame driver
    // ends the show.
    advance_ms(600);
    // 1500 + 600 = 2100 ms, past the 2000 ms length.
    EXPECT_FALSE(music_is_playing());
    EXPECT_EQ(music_position(), 0);

    // The exit action closes the stream and the output.
    expect_exit([] { program_exit(); });
    EXPECT_FALSE(sound_is_open());
}

TEST_F(MusicService, StartAtZeroWaitsForAPositivePosition) {
    music_init(SoundDriver::no_sound, false);
    music_end_loading();
    music_start_stream();
    music_sync_start(0);
    // Nothing advances the clock by hand here. Only the 0.1 ms per reading moves it, so ten
    // readings make the first millisecond.
    EXPECT_GT(music_position(), 0);
}

// On a device whose thread mixes ahead of what is heard, the start reads the
// start position at once and the clock moves on from it, never back.
TEST_F(MusicService, StartOnADeviceWaitsUntilTheStartIsHeard) {
    // The device thread below runs in real time, and the fake clock changes a plain integer on
    // every reading, which two threads must not share.
    sound_set_time_source(nullptr);
    ASSERT_TRUE(sound_init_test_device());
    // The stream is opened directly because music_init would choose an output of its own in place
    // of the test device.
    ASSERT_TRUE(sound_stream_open("strom.mp3", false));
    std::atomic<bool> stop{false};
    // 10 ms of sound per millisecond, each buffer heard 100 ms after.
    std::thread device([&] {
        while (!stop) {
            sound_test_device_pull(441, 4410);
            sleep_ms(1);
        }
    });
    music_start_stream();
    music_sync_start(500);
    const int32_t first = music_position();
    EXPECT_GE(first, 500);
    EXPECT_TRUE(music_is_playing());
    int32_t last = first;
    // About 50 ms of real time at ten times normal speed moves the position by roughly 500 ms.
    // That stays inside the 1500 ms left after the start; at the end the position would read 0 and
    // look like a step back.
    for (int i = 0; i < 50; ++i) {
        sleep_ms(1);
        const int32_t at = music_position();
        EXPECT_GE(at, last);
        last = at;
    }
    // The flag must be set before the join, or the thread would never leave its loop, and the
    // thread must be gone before sound_close takes away the device it pulls from.
    stop = true;
    device.join();
    exit_actions_clear();
    sound_close();
}

TEST_F(MusicService, DebugModeLoopsTheStream) {
    ::testing::internal::CaptureStderr();  // "Default" may warn that it plays silently
    music_init(SoundDriver::default_output, true);  // as start-up does in debug mode
    ::testing::internal::GetCapturedStderr();
    music_end_loading();
    music_start_stream();
    // Starts 100 ms before the end, so that 300 ms more crosses it: 2200 - 2000 = 200, in the
    // middle of the range checked below.
    music_sync_start(1900);
    advance_ms(300);
    EXPECT_TRUE(music_is_playing());
    EXPECT_GT(music_position(), 150);
    EXPECT_LT(music_position(), 250);
}

// A missing module is no failure, unlike a missing stream: the fade and the end of loading must
// still work with nothing loaded, and the stream must start after them.
TEST_F(MusicService, MissingModuleLeavesTheLoadingSilent) {
    std::filesystem::remove(dir.path / "zumm#02x.xm");
    music_init(SoundDriver::no_sound, false);
    EXPECT_FALSE(sound_module_is_playing());
    music_loading_fade(3);
    music_end_loading();
    music_start_stream();
    EXPECT_TRUE(music_is_playing());
}

// Each case prepares its files, then runs an action that must end in the exit hook with the given
// message. The cases share one fixture, so the loop undoes what each leaves behind.
TEST_F(MusicService, FailuresShowTheirMessageAndExit) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> action;
        const char* message;
    };
    const Case cases[] = {
        {"no stream file", [this] { std::filesystem::remove(dir.path / "strom.mp3"); }, [] { music_init(SoundDriver::no_sound, false); },
         "FMOD Error: Couldn't load strom.mp3!"},
        {"stream not an mp3",
         [this] { fixtures::write_file(dir.path / "strom.mp3", std::vector<uint8_t>(3000, 7)); },
         [] { music_init(SoundDriver::no_sound, false); }, "FMOD Error: Couldn't load strom.mp3!"},
        {"stream never plays", [] {},
         [] {
             music_init(SoundDriver::no_sound, false);
             music_start_stream();
             // Static because the exit leaves this lambda by an exception while the service still
             // points at the clock; a local one would be gone before the loop uninstalls it.
             static StoppedClock stopped;
             music_set_clock(&stopped);
             // Keeps the case short: the full default wait would otherwise have to run out.
             music_set_sync_wait_ms(20);
             music_sync_start(500);
         },
         "FMOD Error: Couldn't play strom.mp3!"},
        {"no output to play on", [] {}, [] { music_start_stream(); }, "FMOD Error: Couldn't play strom.mp3!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for every case, since earlier ones delete the file or replace it with bytes
        // that are no MP3.
        ASSERT_TRUE(fixtures::write_mp3(dir.path / "strom.mp3", fixtures::sine(440.0, 2.0, 0.5)));
        c.prepare();
        const std::string printed = expect_exit(c.action);
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        EXPECT_FALSE(sound_is_open());
        music_set_clock(nullptr);
        // The last case needs this: it starts the stream without music_init and expects that no
        // output is open.
        sound_close();
        exit_actions_clear();
    }
}

TEST_F(MusicService, UnavailableBackEndCannotInit) {
    // Tries the back end first, because the failure can be seen only where it has no device. If it
    // does open, the test is skipped and TearDown closes it.
    if (sound_init(SoundDriver::backend_b)) GTEST_SKIP() << "this machine has a JACK device";
    const std::string printed = expect_exit([] { music_init(SoundDriver::backend_b, false); });
    EXPECT_NE(printed.find("FMOD Error: Couldn't init FMOD!"), std::string::npos) << printed;
}

TEST_F(MusicService, InstalledClockReplacesTheStream) {
    struct Fixed final : MusicClock {
        int32_t ms = 4321;
        float bins[512] = {};
        int32_t position_ms() override { return ms; }
        void set_position_ms(int32_t v) override { ms = v; }
        bool is_playing() override { return true; }
        const float* raw_spectrum() override { return bins; }
    } fixed;
    music_init(SoundDriver::no_sound, false);
    music_set_clock(&fixed);
    EXPECT_EQ(music_position(), 4321);
    music_set_position(77);
    EXPECT_EQ(fixed.ms, 77);
    EXPECT_TRUE(music_is_playing());
    // Compares addresses, not contents: the service must hand on the installed clock's own array.
    EXPECT_EQ(music_raw_spectrum(), fixed.bins);
    // `fixed` is local to this test, so it must be uninstalled before it goes out of scope; the
    // calls after this reach the stream again.
    music_set_clock(nullptr);
    EXPECT_FALSE(music_is_playing());  // the real stream has not started
}
