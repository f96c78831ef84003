// param_eval per mode: it runs for every parameter of every active command
// every frame, so each mode's cost per call matters.
#include <benchmark/benchmark.h>

#include <limits>

#include "music/music.h"
#include "script/script_local.h"

namespace {

TimelineParam make_param(int32_t mode) {
    TimelineParam p;
    p.mode = mode;
    p.constant = 0.5f;
    p.minimum = -std::numeric_limits<float>::infinity();
    p.maximum = std::numeric_limits<float>::infinity();
    return p;
}

// A keyed track over a 600-frame event; the segment search is linear, so
// the time sweeps all segments.
TimelineParam keyed(int32_t mode, uint32_t keys) {
    TimelineParam p = make_param(mode);
    spline_init(p.track, keys);
    for (uint32_t k = 0; k < keys; ++k)
        spline_add_key(p.track, static_cast<int32_t>(600 * k / (keys - 1)), 0.5f,
                       static_cast<float>(k % 3), 0.0f, 0.0f);
    spline_compute_tangents(p.track);
    return p;
}

void run(benchmark::State& state, const TimelineParam& p) {
    for (int i = 0; i < spectrum_bins; ++i) music_spectrum()[static_cast<std::size_t>(i)] = static_cast<float>(i % 17) * 0.1f;
    int32_t t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(param_eval(p, t, 600));
        t = t == 600 ? 0 : t + 1;
    }
}

void BM_Constant(benchmark::State& state) { run(state, make_param(param_mode_constant)); }
void BM_UnknownMode(benchmark::State& state) { run(state, make_param(42)); }
void BM_Linear(benchmark::State& state) {
    run(state, keyed(param_mode_linear, static_cast<uint32_t>(state.range(0))));
}
void BM_Smooth(benchmark::State& state) {
    run(state, keyed(param_mode_smooth, static_cast<uint32_t>(state.range(0))));
}
void BM_Sine(benchmark::State& state) {
    TimelineParam p = make_param(param_mode_sine);
    p.frequency = 3.0f;
    p.amplitude = 0.5f;
    p.offset = 0.5f;
    p.phase = 0.3f;
    run(state, p);
}
// Band width as a fraction of the spectrum: 0 (one bin), 0.1 (52 bins) and
// 1 (the widest band, 512 bins).
void BM_Spectrum(benchmark::State& state) {
    TimelineParam p = make_param(param_mode_spectrum);
    p.frequency = 0.3f;
    p.phase = static_cast<float>(state.range(0)) / 100.0f;
    p.amplitude = 2.0f;
    run(state, p);
}

BENCHMARK(BM_Constant);
BENCHMARK(BM_UnknownMode);
BENCHMARK(BM_Linear)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(BM_Smooth)->Arg(2)->Arg(8)->Arg(32);
BENCHMARK(BM_Sine);
BENCHMARK(BM_Spectrum)->Arg(0)->Arg(10)->Arg(100);

}  // namespace
