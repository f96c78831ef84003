// The build renders and encodes the whole show's music on every change, so
// its cost matters: the full song, a section-sized slice of it, and the MP3
// encoding of a minute of sound.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/mp3.h"
#include "audio/score.h"
#include "audio/song_render.h"

namespace {

audio::Score show_score() {
    std::ifstream in(std::string(NEBEL_SOURCE_DIR) + "/content/music/strom.song", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return audio::parse_score(text).score;
}

// The whole 150 s song, as the build renders it (without the encoding).
void BM_RenderShowSong(benchmark::State& state) {
    const audio::Score score = show_score();
    for (auto _ : state) {
        auto song = audio::render_song(score);
        benchmark::DoNotOptimize(song.pcm.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(score.length_seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderShowSong)->Unit(benchmark::kMillisecond)->Iterations(2);

// One part of it: the shroom sections, the busiest.
void BM_RenderShroom(benchmark::State& state) {
    audio::Score score = show_score();
    std::vector<audio::Section> keep;
    int bars = 0;
    for (audio::Section s : score.sections) {
        if (s.name.rfind("shroom", 0) != 0) continue;
        s.start_bar = bars;
        bars += s.bars;
        keep.push_back(s);
    }
    score.sections = keep;
    score.total_bars = bars;
    for (auto _ : state) {
        auto song = audio::render_song(score);
        benchmark::DoNotOptimize(song.pcm.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(score.length_seconds(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderShroom)->Unit(benchmark::kMillisecond);

void BM_EncodeMp3Minute(benchmark::State& state) {
    std::vector<int16_t> pcm(44100 * 60 * 2);
    for (std::size_t i = 0; i < pcm.size() / 2; ++i) {
        double t = static_cast<double>(i) / 44100.0;
        double v = 0.3 * std::sin(2 * 3.14159265 * 220 * t) + 0.2 * std::sin(2 * 3.14159265 * 331 * t * (1 + 0.01 * std::sin(t)));
        pcm[2 * i] = static_cast<int16_t>(v * 32767);
        pcm[2 * i + 1] = static_cast<int16_t>(v * 0.8 * 32767);
    }
    for (auto _ : state) {
        auto mp3 = audio::encode_mp3(pcm, 44100, 192);
        benchmark::DoNotOptimize(mp3.bytes.data());
    }
    state.counters["audio_s_per_s"] = benchmark::Counter(60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EncodeMp3Minute)->Unit(benchmark::kMillisecond);

}  // namespace
