// The device output, through PortAudio's ALSA back end onto ALSA's null
// device (configured for this process only): the stream is mixed on the
// device's own thread, its position moves, it stops at its end, and the
// spectrum comes across from that thread.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

// Before anything touches ALSA: its standard configuration plus the null
// default device.
const bool alsa_configured = [] {
    const std::string path = std::string("/usr/share/alsa/alsa.conf:") + NEBEL_SOURCE_DIR "/tests/music/alsa_null.conf";
    setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    return true;
}();

// Polls until `done` or about `seconds` have passed.
template <typename Done>
bool within(double seconds, Done done) {
    const int64_t deadline = monotonic_us() + static_cast<int64_t>(seconds * 1e6);
    while (!done()) {
        if (monotonic_us() > deadline) return false;
        sleep_ms(5);
    }
    return true;
}

class DeviceOutput : public ::testing::Test {
protected:
    fixtures::ScratchDir dir{"device"};
    std::filesystem::path mp3 = dir.path / "sine1k.mp3";
    void SetUp() override {
        ASSERT_TRUE(alsa_configured);
        ASSERT_TRUE(fixtures::write_mp3(mp3, fixtures::sine(1000.0, 1.0, 0.5)));
        if (!sound_init(SoundDriver::backend_a)) GTEST_SKIP() << "ALSA's null device is not available here";
    }
    void TearDown() override { sound_close(); }
};

}  // namespace

// ALSA's null device takes samples far faster than real time, so nothing
// here depends on the pace: only on the stream moving, wrapping and ending.
TEST_F(DeviceOutput, StreamPlaysOnTheDeviceThreadAndStopsAtItsEnd) {
    EXPECT_FALSE(sound_output_silent());
    EXPECT_NE(sound_output_name().find("ALSA"), std::string::npos) << sound_output_name();
    ASSERT_TRUE(sound_stream_open(mp3.string(), true));
    sound_spectrum_set_active(true);
    ASSERT_EQ(sound_stream_play(), 0);
    ASSERT_TRUE(within(5.0, [] { return sound_spectrum_count() >= 50; })) << sound_spectrum_count();
    // Looping: still playing long after its one second was first mixed.
    EXPECT_TRUE(sound_stream_is_playing());
    const int64_t at = sound_stream_position_samples();
    EXPECT_GE(at, 0);
    EXPECT_LT(at, 44100);
    std::array<float, sound_spectrum_bins> bins;
    sound_spectrum_read(bins);
    EXPECT_EQ(std::max_element(bins.begin(), bins.end()) - bins.begin(), 23);
    EXPECT_GT(bins[23], 0.4f);
    // Without looping it ends, reads 0 and stops.
    ASSERT_TRUE(sound_stream_open(mp3.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    ASSERT_TRUE(within(5.0, [] { return !sound_stream_is_playing(); }));
    EXPECT_EQ(sound_stream_position_samples(), 0);
    EXPECT_EQ(sound_stream_time_ms(), 0);
}

// The main thread reads the position as heard while the device's thread
// mixes and reports each buffer's time: it never goes back until the
// stream has been heard to its end and stops.
TEST_F(DeviceOutput, PositionReadWhileTheDeviceMixesNeverGoesBack) {
    ASSERT_TRUE(sound_stream_open(mp3.string(), false));
    sound_spectrum_set_active(true);
    ASSERT_EQ(sound_stream_play(), 0);
    int64_t last = 0, readings = 0;
    std::array<float, sound_spectrum_bins> bins;
    const bool ended = within(5.0, [&] {
        const bool playing = sound_stream_is_playing();
        const int64_t at = sound_stream_position_samples();
        sound_spectrum_read(bins);
        ++readings;
        if (!playing) return true;
        EXPECT_GE(at, last);
        EXPECT_LE(at, 44100);
        last = at;
        return false;
    });
    EXPECT_TRUE(ended) << "at " << last << " after " << readings << " readings";
    EXPECT_EQ(sound_stream_position_samples(), 0);
}

TEST_F(DeviceOutput, DefaultTakesTheDeviceWhenThereIsOne) {
    sound_close();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(sound_init(SoundDriver::default_output));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(sound_output_silent());
    EXPECT_EQ(printed.find("no output device"), std::string::npos) << printed;
    // The module plays on it too, at its volume.
    ASSERT_TRUE(sound_module_load_memory(fixtures::tiny_xm()));
    sound_module_play();
    sound_module_set_volume(32);
    EXPECT_EQ(sound_module_volume(), 32);
    EXPECT_TRUE(sound_module_is_playing());
}
