// The move-list warp on both paths and the map rebuild, at the sizes the
// show uses. The warp runs every frame for every drawn move list; the map
// rebuild is spread over frames by the timeline.

#include <benchmark/benchmark.h>

#include <random>

#include "sprites/sprites_local.h"

namespace {

MoveList bench_list(uint32_t side) {
    MoveList list;
    movelist_create(list, side, side, 0, 0, 0);
    std::mt19937 gen(1);
    for (uint32_t& p : list.image) p = gen();
    movelist_build_map(list, side * side, 2.5f, 0.1f, true);
    movelist_build_map(list, side * side, 0.1f, 0.5f, false);
    return list;
}

void BM_warp_portable(benchmark::State& state) {
    MoveList list = bench_list(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        movelist_warp_portable(list, list.map2, 16384);
        benchmark::DoNotOptimize(list.image.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

void BM_warp_simd(benchmark::State& state) {
    MoveList list = bench_list(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) {
        movelist_warp_simd(list, list.map2, 16384);
        benchmark::DoNotOptimize(list.image.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}

// A whole new map in one call ("REFRESH" with AMOUNT 1).
void BM_build_map(benchmark::State& state) {
    const auto side = static_cast<uint32_t>(state.range(0));
    MoveList list = bench_list(side);
    for (auto _ : state) {
        movelist_build_map(list, side * side, 2.5f, 0.1f, true);
        benchmark::DoNotOptimize(list.map1.data());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

}  // namespace

BENCHMARK(BM_warp_portable)->Arg(128)->Arg(256);
BENCHMARK(BM_warp_simd)->Arg(128)->Arg(256);
BENCHMARK(BM_build_map)->Arg(128)->Arg(256);
