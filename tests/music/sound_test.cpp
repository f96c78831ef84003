// The sound layer: MP3 length, positions and seeks; the silent output on an
// injected clock; looping and the end of a stream; the module's volume; the
// spectrum's scale; the fallback of "Default" without a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

#include "fixtures.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

constexpr double two_pi = 6.283185307179586;

struct Files {
    fixtures::ScratchDir dir{"sound"};
    std::filesystem::path sine440 = dir.path / "sine440.mp3";  // 2 s, amplitude 0.5
    std::filesystem::path sine1k = dir.path / "sine1k.mp3";    // 1 s, amplitude 0.5
    std::filesystem::path text = dir.path / "not_music.mp3";
    std::filesystem::path tones = dir.path / "440_then_1k.mp3";  // 1 s of each, amplitude 0.5
    Files() {
        std::vector<float> both = fixtures::sine(440.0, 1.0, 0.5);
        const std::vector<float> high = fixtures::sine(1000.0, 1.0, 0.5);
        both.insert(both.end(), high.begin(), high.end());
        EXPECT_TRUE(fixtures::write_mp3(tones, both));
        EXPECT_TRUE(fixtures::write_mp3(sine440, fixtures::sine(440.0, 2.0, 0.5)));
        EXPECT_TRUE(fixtures::write_mp3(sine1k, fixtures::sine(1000.0, 1.0, 0.5)));
        EXPECT_TRUE(fixtures::write_file(text, std::vector<uint8_t>(4000, 'x')));
    }
};

Files& files() {
    static Files instance;
    return instance;
}

// The lag (in samples, within +-limit) at which decoded left-channel samples
// best match a 440 Hz sine of amplitude 0.5 that starts at sample `first`.
int best_lag(const std::vector<float>& stereo, int64_t first, int limit, double* rms_error = nullptr) {
    int best = 0;
    double best_error = 1e30;
    const std::size_t frames = stereo.size() / 2;
    for (int lag = -limit; lag <= limit; ++lag) {
        double error = 0.0;
        for (std::size_t n = 0; n < frames; ++n) {
            const double ideal = 0.5 * std::sin(two_pi * 440.0 * static_cast<double>(first + static_cast<int64_t>(n) + lag) / 44100.0);
            const double d = stereo[2 * n] - ideal;
            error += d * d;
        }
        if (error < best_error) {
            best_error = error;
            best = lag;
        }
    }
    if (rms_error) *rms_error = std::sqrt(best_error / static_cast<double>(frames));
    return best;
}

std::size_t peak_bin(std::span<const float> bins) {
    return static_cast<std::size_t>(std::max_element(bins.begin(), bins.end()) - bins.begin());
}

}  // namespace

// ---- Decoder ------------------------------------------------------------------

TEST(Mp3Decoder, LengthIsExactSampleCount) {
    Mp3Decoder decoder;
    ASSERT_TRUE(decoder.open(files().sine440.string()));
    EXPECT_EQ(decoder.length_samples(), 88200);
    // Reading to the end gives exactly that many frames.
    std::vector<float> buffer(2 * 4096);
    int64_t total = 0;
    for (std::size_t got; (got = decoder.read(buffer.data(), 4096)) > 0;) total += static_cast<int64_t>(got);
    EXPECT_EQ(total, 88200);
}

TEST(Mp3Decoder, RejectsWhatIsNotAnMp3) {
    Mp3Decoder decoder;
    EXPECT_FALSE(decoder.open(files().text.string()));
    EXPECT_FALSE(decoder.is_open());
    EXPECT_FALSE(decoder.open((files().dir.path / "missing.mp3").string()));
    std::vector<float> buffer(64);
    EXPECT_EQ(decoder.read(buffer.data(), 32), 0u);
}

TEST(Mp3Decoder, SeeksLandOnTheExactSample) {
    Mp3Decoder decoder;
    ASSERT_TRUE(decoder.open(files().sine440.string()));
    for (int64_t target : {int64_t{0}, int64_t{1}, int64_t{37}, int64_t{1152}, int64_t{44100}, int64_t{44123},
                           int64_t{70001}, int64_t{88200 - 2048}}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(decoder.seek(target));
        EXPECT_EQ(decoder.tell(), target);
        std::vector<float> block(2 * 2048);
        ASSERT_EQ(decoder.read(block.data(), 2048), 2048u);
        double error = 0.0;
        EXPECT_EQ(best_lag(block, target, 20, &error), 0);
        EXPECT_LT(error, 0.02);
    }
}

TEST(Mp3Decoder, WindowEndsAtThePositionWithSilenceBeforeTheStart) {
    Mp3Decoder decoder;
    ASSERT_TRUE(decoder.open(files().sine440.string()));
    std::array<float, 2 * sound_fft_size> window;
    decoder.read_window(500, window);
    for (std::size_t n = 0; n < sound_fft_size - 500; ++n) ASSERT_EQ(window[2 * n], 0.0f) << n;
    std::vector<float> tail(window.begin() + 2 * (sound_fft_size - 500), window.end());
    EXPECT_EQ(best_lag(tail, 0, 20), 0);
    // Past the end the window holds the last samples and then silence.
    decoder.read_window(88200 + 24, window);
    for (std::size_t n = sound_fft_size - 24; n < sound_fft_size; ++n) ASSERT_EQ(window[2 * n], 0.0f) << n;
    std::vector<float> last(window.begin(), window.begin() + 2 * 1000);
    EXPECT_EQ(best_lag(last, 88200 + 24 - 1024, 20), 0);
}

// ---- Spectrum analysis -----------------------------------------------------------

TEST(SpectrumAnalyser, BinCentredSineReadsItsAmplitude) {
    SpectrumAnalyser analyser;
    std::array<float, sound_spectrum_bins> bins;
    struct Case {
        std::size_t bin;
        float amplitude;
    };
    for (const Case c : {Case{4, 1.0f}, Case{24, 1.0f}, Case{100, 0.25f}, Case{400, 0.5f}}) {
        SCOPED_TRACE(c.bin);
        std::array<float, sound_fft_size> mono;
        for (std::size_t n = 0; n < sound_fft_size; ++n)
            mono[n] = c.amplitude * static_cast<float>(std::sin(two_pi * static_cast<double>(c.bin * n) / sound_fft_size));
        analyser.analyse(mono, bins);
        EXPECT_EQ(peak_bin(bins), c.bin);
        EXPECT_NEAR(bins[c.bin], c.amplitude, 0.001f * c.amplitude + 1e-5f);
        // The Hann window spreads a bin-centred sine over its two neighbours
        // at half height, and nowhere else.
        EXPECT_NEAR(bins[c.bin - 1], c.amplitude / 2, 0.001f);
        EXPECT_NEAR(bins[c.bin + 1], c.amplitude / 2, 0.001f);
        EXPECT_LT(bins[c.bin + 3], 0.001f);
    }
}

TEST(SpectrumAnalyser, OneKilohertzPeaksInBin23AndSilenceIsZero) {
    SpectrumAnalyser analyser;
    std::array<float, sound_spectrum_bins> bins;
    std::array<float, 2 * sound_fft_size> stereo;
    for (std::size_t n = 0; n < sound_fft_size; ++n)
        stereo[2 * n] = stereo[2 * n + 1] = static_cast<float>(std::sin(two_pi * 1000.0 * static_cast<double>(n) / 44100.0));
    analyser.analyse_stereo(stereo, bins);
    EXPECT_EQ(peak_bin(bins), 23u);  // 1000 Hz / 43.07 Hz per bin = 23.2
    EXPECT_GT(bins[23], 0.85f);
    EXPECT_LT(bins[23], 1.0f);
    stereo.fill(0.0f);
    analyser.analyse_stereo(stereo, bins);
    EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
}

// ---- Modules -------------------------------------------------------------------

namespace {
double module_rms(int32_t volume) {
    ModulePlayer player;
    EXPECT_TRUE(player.load_memory(fixtures::tiny_xm()));
    player.set_volume(volume);
    std::vector<float> out(2 * 22050);
    EXPECT_EQ(player.read(out.data(), 22050), 22050u);
    double sum = 0.0;
    for (float v : out) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(out.size()));
}
}  // namespace

TEST(ModulePlayer, MasterVolumeScalesTheGain) {
    EXPECT_EQ(module_gain_millibel(64), 0);
    EXPECT_EQ(module_gain_millibel(32), -602);
    EXPECT_EQ(module_gain_millibel(128), 602);
    EXPECT_EQ(module_gain_millibel(0), INT32_MIN);
    const double full = module_rms(64);
    ASSERT_GT(full, 0.01);
    EXPECT_NEAR(module_rms(32) / full, 0.5, 0.01);
    EXPECT_NEAR(module_rms(16) / full, 0.25, 0.01);
    EXPECT_NEAR(module_rms(128) / full, 2.0, 0.02);
    EXPECT_EQ(module_rms(0), 0.0);
}

TEST(ModulePlayer, RejectsDamagedModulesAndKeepsPlaying) {
    ModulePlayer player;
    auto bytes = fixtures::tiny_xm();
    EXPECT_FALSE(player.load_memory(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40)));
    EXPECT_FALSE(player.load_memory({}));
    EXPECT_FALSE(player.is_loaded());
    std::vector<float> out(2 * 100);
    EXPECT_EQ(player.read(out.data(), 100), 0u);
    // A whole module repeats for ever: 30 s of a 2 s song.
    ASSERT_TRUE(player.load_memory(bytes));
    std::vector<float> block(2 * 44100);
    for (int second = 0; second < 30; ++second) ASSERT_EQ(player.read(block.data(), 44100), 44100u) << second;
}

// ---- Output, stream and module in the layer ---------------------------------------------

class SoundLayer : public ::testing::Test {
protected:
    fixtures::FakeClock clock;
    void SetUp() override {
        sound_set_time_source(clock.source());
        ASSERT_TRUE(sound_init(SoundDriver::no_sound));
        ASSERT_TRUE(sound_output_silent());
    }
    void TearDown() override {
        sound_close();
        sound_set_time_source(nullptr);
    }
    void advance_ms(int64_t ms) { clock.now_us += ms * 1000; }
};

TEST_F(SoundLayer, SilentOutputAdvancesTheStreamByItsClock) {
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    EXPECT_EQ(sound_stream_length_samples(), 88200);
    EXPECT_EQ(sound_stream_length_ms(), 2000);
    // Not started: time passes, the position does not.
    advance_ms(300);
    EXPECT_EQ(sound_stream_position_samples(), 0);
    EXPECT_FALSE(sound_stream_is_playing());
    ASSERT_EQ(sound_stream_play(), 0);
    EXPECT_TRUE(sound_stream_is_playing());
    advance_ms(250);
    EXPECT_EQ(sound_stream_position_samples(), 11025);
    EXPECT_EQ(sound_stream_time_ms(), 250);
    clock.now_us += 1;  // below one sample: nothing moves
    EXPECT_EQ(sound_stream_position_samples(), 11025);
    clock.now_us += 22;  // 23 us: the next sample
    EXPECT_EQ(sound_stream_position_samples(), 11026);
    advance_ms(250);
    EXPECT_EQ(sound_stream_time_ms(), 500);
}

TEST_F(SoundLayer, SetTimeIsSampleAccurate) {
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    struct Case {
        int32_t ms;
        int64_t sample;
    };
    for (const Case c : {Case{0, 0}, Case{1, 45}, Case{1234, 54420}, Case{1999, 88156}, Case{25, 1103}, Case{-5, 0}}) {
        SCOPED_TRACE(c.ms);
        sound_stream_set_time_ms(c.ms);
        EXPECT_EQ(sound_stream_position_samples(), c.sample);
        EXPECT_EQ(sound_stream_time_ms(), std::max(c.ms, 0));
    }
    sound_stream_set_time_ms(1234);
    advance_ms(100);
    EXPECT_EQ(sound_stream_position_samples(), 54420 + 4410);
    EXPECT_EQ(sound_stream_time_ms(), 1334);
    // Beyond the end the position stops at the end.
    sound_stream_set_time_ms(50000);
    EXPECT_EQ(sound_stream_position_samples(), 88200);
}

TEST_F(SoundLayer, StreamThatDoesNotLoopStopsAndReadsZero) {
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    advance_ms(1990);
    EXPECT_TRUE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_time_ms(), 1990);
    advance_ms(20);
    EXPECT_FALSE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), 0);
    EXPECT_EQ(sound_stream_time_ms(), 0);
    advance_ms(1000);
    EXPECT_EQ(sound_stream_time_ms(), 0);
}

TEST_F(SoundLayer, LoopingStreamStartsAgainAtItsEnd) {
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), true));
    ASSERT_EQ(sound_stream_play(), 0);
    advance_ms(2500);
    EXPECT_TRUE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), 110250 - 88200);
    advance_ms(2000);
    EXPECT_TRUE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), 110250 - 88200);
}

TEST_F(SoundLayer, LongSilencesJumpAheadExactly) {
    // Gaps over a second are skipped rather than decoded; where the stream
    // lands and what the analyser sees must not tell the difference.
    ASSERT_TRUE(sound_stream_open(files().sine1k.string(), true));
    sound_spectrum_set_active(true);
    ASSERT_EQ(sound_stream_play(), 0);
    advance_ms(600'000 + 250);  // ten minutes of a 1 s loop, and a quarter
    EXPECT_TRUE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), (600'250 * 441 / 10) % 44100);
    std::array<float, sound_spectrum_bins> bins;
    sound_spectrum_read(bins);
    EXPECT_EQ(peak_bin(bins), 23u);
    EXPECT_GT(bins[23], 0.4f);
    sound_stream_close();
    ASSERT_TRUE(sound_stream_open(files().sine1k.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    advance_ms(5000);
    EXPECT_FALSE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), 0);
}

TEST_F(SoundLayer, PlayFailsWithoutAStream) {
    EXPECT_EQ(sound_stream_play(), -1);
    EXPECT_FALSE(sound_stream_open(files().text.string(), false));
    EXPECT_EQ(sound_stream_play(), -1);
    EXPECT_EQ(sound_stream_length_ms(), 0);
    sound_close();
    EXPECT_EQ(sound_stream_play(), -1);
}

TEST_F(SoundLayer, SpectrumFollowsThePlayingStream) {
    ASSERT_TRUE(sound_stream_open(files().sine1k.string(), false));
    std::array<float, sound_spectrum_bins> bins;
    ASSERT_EQ(sound_stream_play(), 0);
    advance_ms(100);
    // The analyser is off: nothing is published.
    EXPECT_EQ(sound_spectrum_count(), 0u);
    sound_spectrum_read(bins);
    EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
    sound_spectrum_set_active(true);
    advance_ms(100);  // 4410 samples: four full frames
    EXPECT_EQ(sound_spectrum_count(), 4u);
    sound_spectrum_read(bins);
    EXPECT_EQ(peak_bin(bins), 23u);
    EXPECT_GT(bins[23], 0.4f);  // amplitude 0.5, 0.2 bin off centre
    EXPECT_LT(bins[23], 0.5f);
    // The stream's volume is part of the mixed output.
    sound_stream_set_volume(0);
    advance_ms(50);
    sound_spectrum_read(bins);
    EXPECT_LT(*std::max_element(bins.begin(), bins.end()), 1e-6f);
}

TEST_F(SoundLayer, ModulePlaysAtItsVolumeUntilStopped) {
    ASSERT_TRUE(sound_module_load_memory(fixtures::tiny_xm()));
    EXPECT_EQ(sound_module_volume(), 64);
    sound_module_play();
    EXPECT_TRUE(sound_module_is_playing());
    sound_spectrum_set_active(true);
    advance_ms(200);
    std::array<float, sound_spectrum_bins> loud;
    sound_spectrum_read(loud);
    const float loud_peak = *std::max_element(loud.begin(), loud.end());
    EXPECT_GT(loud_peak, 0.05f);
    sound_module_set_volume(0);
    EXPECT_EQ(sound_module_volume(), 0);
    advance_ms(200);
    std::array<float, sound_spectrum_bins> quiet;
    sound_spectrum_read(quiet);
    EXPECT_EQ(*std::max_element(quiet.begin(), quiet.end()), 0.0f);
    sound_module_stop();
    EXPECT_FALSE(sound_module_is_playing());
    sound_module_free();
    sound_module_play();
    EXPECT_FALSE(sound_module_is_playing());  // nothing left to play
}

// ---- Drivers ---------------------------------------------------------------------

// ---- A device: heard later than mixed -----------------------------------------------

// The stand-in device takes 441 frames (10 ms) every 10 ms of its clock, as
// a device's callback would, and says each buffer is heard `latency` frames
// after it was taken. Reading right after k buffers, the sound heard is
// frame k x 441 - latency of the output.
class HeardDevice : public ::testing::Test {
protected:
    fixtures::FakeClock clock;
    int64_t mixed = 0;
    void SetUp() override {
        sound_set_time_source(clock.source());
        ASSERT_TRUE(sound_init_test_device());
        EXPECT_FALSE(sound_output_silent());
    }
    void TearDown() override {
        sound_close();
        sound_set_time_source(nullptr);
    }
    void run_ms(int ms, int32_t latency) {
        for (int i = 0; i < ms / 10; ++i) {
            sound_test_device_pull(441, latency);
            mixed += 441;
            clock.now_us += 10'000;
        }
    }
};

TEST_F(HeardDevice, PositionIsWhatWasMixedLessWhatTheDeviceStillHolds) {
    struct Case {
        int32_t latency;
        int64_t heard;        // after 500 ms: 22050 mixed
        int64_t heard_later;  // 3 ms on, nothing mixed meanwhile
    };
    const Case cases[] = {
        {0, 22050, 22050},          // nothing held; never beyond what was mixed
        {441, 21609, 21741},        // one buffer
        {4410, 17640, 17772},       // 100 ms
        {30000, 0, 0},              // more than was mixed: 0, not below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        ASSERT_TRUE(sound_init_test_device());
        mixed = 0;
        ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
        ASSERT_EQ(sound_stream_play(), 0);
        run_ms(500, c.latency);
        EXPECT_EQ(sound_stream_position_samples(), c.heard);
        EXPECT_EQ(sound_stream_position_samples(), c.heard);
        EXPECT_EQ(sound_stream_time_ms(), static_cast<int32_t>(c.heard * 1000 / 44100));
        clock.now_us += 3'000;
        EXPECT_EQ(sound_stream_position_samples(), c.heard_later);
        EXPECT_TRUE(sound_stream_is_playing());
    }
}

// A device that says it holds more than a second (or whose clock is not
// its buffers') is believed up to a second: the show moves on regardless.
TEST_F(HeardDevice, NoMoreThanASecondBehindTheMixing) {
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    run_ms(1500, 80000);
    EXPECT_EQ(sound_stream_position_samples(), 66150 - 44100);
    EXPECT_TRUE(sound_stream_is_playing());
}

TEST_F(HeardDevice, NothingIsHeardBeforeTheFirstSpectrumEnds) {
    ASSERT_TRUE(sound_stream_open(files().sine1k.string(), false));
    sound_spectrum_set_active(true);
    ASSERT_EQ(sound_stream_play(), 0);
    run_ms(50, 4410);  // two analysis frames mixed, nothing heard yet
    ASSERT_EQ(sound_spectrum_count(), 2u);
    std::array<float, sound_spectrum_bins> bins;
    sound_spectrum_read(bins);
    EXPECT_EQ(*std::max_element(bins.begin(), bins.end()), 0.0f);
    run_ms(100, 4410);
    sound_spectrum_read(bins);
    EXPECT_EQ(peak_bin(bins), 23u);
}

TEST_F(HeardDevice, JitterInTheDevicesReportNeverMovesThePositionBack) {
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    run_ms(300, 4410);
    EXPECT_EQ(sound_stream_position_samples(), 13230 - 4410);
    // The device now says its buffers are heard 1590 frames later: taken
    // alone, that would put the sound heard back at 13671 - 6000 = 7671.
    // The position holds until the sound catches up, then moves again.
    run_ms(10, 6000);
    EXPECT_EQ(sound_stream_position_samples(), 13230 - 4410);
    int64_t last = sound_stream_position_samples();
    for (int i = 0; i < 9; ++i) {
        run_ms(10, 6000);
        const int64_t now = sound_stream_position_samples();
        EXPECT_GE(now, last) << i;
        last = now;
    }
    EXPECT_EQ(last, mixed - 6000);
}

TEST_F(HeardDevice, StreamEndsWhenItsLastSampleIsHeard) {
    ASSERT_TRUE(sound_stream_open(files().sine1k.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    run_ms(1050, 4410);  // all 44100 frames mixed, the last 4410 still held
    EXPECT_TRUE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), 46305 - 4410);
    run_ms(60, 4410);
    EXPECT_FALSE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), 0);
}

TEST_F(HeardDevice, LoopStartsAgainWhenItsStartIsHeard) {
    ASSERT_TRUE(sound_stream_open(files().sine1k.string(), true));
    ASSERT_EQ(sound_stream_play(), 0);
    run_ms(1050, 4410);  // mixed: 2205 into the second time round
    EXPECT_EQ(sound_stream_position_samples(), 46305 - 4410);
    run_ms(60, 4410);
    EXPECT_TRUE(sound_stream_is_playing());
    EXPECT_EQ(sound_stream_position_samples(), 48951 - 4410 - 44100);
}

TEST_F(HeardDevice, SetPositionReadsTheTargetUntilItsSoundIsHeard) {
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    run_ms(500, 4410);
    EXPECT_EQ(sound_stream_position_samples(), 17640);
    sound_stream_set_time_ms(1500);  // sample 66150, from output frame 22050 on
    EXPECT_EQ(sound_stream_position_samples(), 66150);
    run_ms(50, 4410);  // the old sound still plays: the show waits at the target
    EXPECT_EQ(sound_stream_position_samples(), 66150);
    run_ms(100, 4410);
    EXPECT_EQ(sound_stream_position_samples(), 66150 + (mixed - 4410 - 22050));
    // Back is back, at once.
    sound_stream_set_time_ms(100);
    EXPECT_EQ(sound_stream_position_samples(), 4410);
}

TEST_F(HeardDevice, SpectrumIsThatOfTheSoundHeard) {
    ASSERT_TRUE(sound_stream_open(files().tones.string(), false));
    sound_spectrum_set_active(true);
    ASSERT_EQ(sound_stream_play(), 0);
    std::array<float, sound_spectrum_bins> bins;
    // 1.1 s mixed, the 1 kHz half begun; 200 ms held, 440 Hz still heard.
    run_ms(1100, 8820);
    sound_spectrum_read(bins);
    EXPECT_EQ(peak_bin(bins), 10u);
    run_ms(300, 8820);
    sound_spectrum_read(bins);
    EXPECT_EQ(peak_bin(bins), 23u);
}

// A device mixes on a thread of its own while the main thread reads and
// sets; what the main thread reads stays whole and in order. (The suite
// also runs under ThreadSanitizer, which watches every access here.)
TEST(HeardDeviceThread, MainThreadReadsWhileTheDeviceThreadMixes) {
    sound_set_time_source(nullptr);
    ASSERT_TRUE(sound_init_test_device());
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    sound_spectrum_set_active(true);
    ASSERT_EQ(sound_stream_play(), 0);
    std::atomic<bool> stop{false};
    std::thread device([&] {
        // 10 ms of sound every millisecond, each buffer heard 50 ms after
        // it is taken, until the main thread has seen the stream end.
        while (!stop) {
            sound_test_device_pull(441, 2205);
            sleep_ms(1);
        }
    });
    int64_t last = 0;
    bool set_once = false, ended = false;
    std::array<float, sound_spectrum_bins> bins;
    const int64_t deadline = monotonic_us() + 20'000'000;
    while (!ended && monotonic_us() < deadline) {
        const int64_t at = sound_stream_position_samples();
        // Back only to 0, at the end, once it was heard.
        if (at < last) {
            EXPECT_EQ(at, 0);
            EXPECT_FALSE(sound_stream_is_playing());
        }
        EXPECT_LE(at, 88200);
        last = at;
        sound_spectrum_read(bins);
        for (float b : bins) ASSERT_TRUE(std::isfinite(b));
        if (!set_once && at > 22050) {
            sound_stream_set_volume(128);
            sound_stream_set_time_ms(1000);  // forward: the position follows
            last = 44100;
            set_once = true;
        }
        ended = set_once && !sound_stream_is_playing();
    }
    stop = true;
    device.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(set_once);
    EXPECT_GT(sound_spectrum_count(), 0u);
    sound_close();
}

TEST(SoundDrivers, LabelsFollowTheDriverOrder) {
    const auto labels = sound_driver_labels();
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[static_cast<int>(SoundDriver::default_output)], "Default");
    EXPECT_EQ(labels[static_cast<int>(SoundDriver::no_sound)], "No Sound");
    EXPECT_EQ(labels[2], "ALSA");
    EXPECT_EQ(labels[3], "JACK Audio Connection Kit");
}

TEST(SoundDrivers, DefaultFallsBackToTheSilentOutputWithoutADevice) {
    fixtures::FakeClock clock;
    sound_set_time_source(clock.source());
    ::testing::internal::CaptureStderr();
    const bool opened = sound_init(SoundDriver::default_output);
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(sound_is_open());
    if (!sound_output_silent()) {
        sound_close();
        sound_set_time_source(nullptr);
        GTEST_SKIP() << "this machine has a sound device: " << sound_output_name();
    }
    EXPECT_NE(warnings.find("sound: no output device could be opened"), std::string::npos) << warnings;
    EXPECT_EQ(sound_output_name(), "silent");
    // The fallback plays like "No Sound": by the clock.
    ASSERT_TRUE(sound_stream_open(files().sine440.string(), false));
    ASSERT_EQ(sound_stream_play(), 0);
    clock.now_us += 400'000;
    EXPECT_EQ(sound_stream_time_ms(), 400);
    // A named back end has no fallback: without its device the choice fails.
    for (SoundDriver backend : {SoundDriver::backend_a, SoundDriver::backend_b}) {
        const bool ok = sound_init(backend);
        EXPECT_EQ(ok, sound_is_open());
        if (ok) {
            EXPECT_FALSE(sound_output_silent());
        }
    }
    sound_close();
    sound_set_time_source(nullptr);
}
