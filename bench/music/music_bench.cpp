// Costs of the sound layer that the frame loop and the capture pay: one
// spectrum analysis, a capture frame's spectrum (seek, decode 1024 samples,
// analyse), and mixing on the silent output.
#include <benchmark/benchmark.h>

#include <cmath>

#include "fixtures.h"
#include "platform/sound.h"

namespace {

struct Mp3 {
    fixtures::ScratchDir dir{"bench"};
    std::filesystem::path path = dir.path / "bench.mp3";
    Mp3() { fixtures::write_mp3(path, fixtures::sine(440.0, 20.0, 0.5)); }
};

Mp3& mp3() {
    static Mp3 instance;
    return instance;
}

void BM_SpectrumAnalyse(benchmark::State& state) {
    SpectrumAnalyser analyser;
    std::array<float, 2 * sound_fft_size> stereo;
    for (std::size_t n = 0; n < stereo.size(); ++n) stereo[n] = static_cast<float>(std::sin(0.01 * n));
    std::array<float, sound_spectrum_bins> bins;
    for (auto _ : state) {
        analyser.analyse_stereo(stereo, bins);
        benchmark::DoNotOptimize(bins.data());
    }
}
BENCHMARK(BM_SpectrumAnalyse);

// What the virtual clock does once per captured frame.
void BM_CaptureFrameSpectrum(benchmark::State& state) {
    Mp3Decoder decoder;
    decoder.open(mp3().path.string());
    SpectrumAnalyser analyser;
    std::array<float, 2 * sound_fft_size> window;
    std::array<float, sound_spectrum_bins> bins;
    int64_t frame = 0;
    for (auto _ : state) {
        const int64_t sample = (frame * 44100 + 59) / 60;
        decoder.read_window(sample % decoder.length_samples(), window);
        analyser.analyse_stereo(window, bins);
        benchmark::DoNotOptimize(bins.data());
        ++frame;
    }
}
BENCHMARK(BM_CaptureFrameSpectrum);

// One second of the stream mixed and analysed on the silent output.
void BM_SilentMixOneSecond(benchmark::State& state) {
    int64_t now = 0;
    sound_set_time_source([&now] { return now; });
    sound_init(SoundDriver::no_sound);
    sound_stream_open(mp3().path.string(), true);
    sound_spectrum_set_active(true);
    sound_stream_play();
    for (auto _ : state) {
        now += 1'000'000;
        benchmark::DoNotOptimize(sound_stream_position_samples());
    }
    sound_close();
    sound_set_time_source(nullptr);
}
BENCHMARK(BM_SilentMixOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
