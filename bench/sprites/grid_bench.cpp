// Grid effects of grid sprites: the explosion step and each extended style,
// once per frame over the grid's vertices.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/common.h"
#include "sprite_builders.h"
#include "sprites/sprites_local.h"

namespace {

Sprite grid_sprite(int32_t cols, int32_t rows) { return testsupport::grid_sprite(cols, rows, 0.5f); }

// Arguments: vertices a side, style.
void BM_GridEffect(benchmark::State& state) {
    Sprite s = grid_sprite(int32_t(state.range(0)), int32_t(state.range(0)));
    const int32_t style = int32_t(state.range(1));
    GridEffectContext ctx;
    ctx.window_width = 800;
    ctx.window_height = 600;
    ctx.max_texture_size = 2048;
    ctx.alpha0 = 1.0f;
    int32_t t = 0;
    for (auto _ : state) {
        sprite_grid_effect_in(s, t, style, 0.1f, 0.2f, 0.5f, 0.5f, 0.5f, 0.3f, 0.02f, ctx);
        // The rescale keeps multiplying; keep its input bounded.
        if (style == grid_style_rescale) s.grid_texcoords.assign(s.grid_texcoords.size(), 0.5f);
        t = (t + 1) % 10000;
        benchmark::DoNotOptimize(s.grid_texcoords.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.cols) * s.rows);
}
BENCHMARK(BM_GridEffect)
    ->ArgNames({"side", "style"})
    ->ArgsProduct({{16, 32, 64}, {grid_style_waves, grid_style_screen, grid_style_rescale, grid_style_twirl,
                                  grid_style_tunnel, grid_style_spiral}});

// One explosion step a frame (after the start), arguments: vertices a side.
void BM_ExplodeStep(benchmark::State& state) {
    Sprite s = grid_sprite(int32_t(state.range(0)), int32_t(state.range(0)));
    rand_reset();
    sprite_explode(s, 0, 0.001f, 0.5f, 0.5f, 0.3f, 0.0f, 0.0005f, 0.98f, 0.97f);
    for (auto _ : state) {
        sprite_explode(s, 1, 0.001f, 0.5f, 0.5f, 0.3f, 0.0f, 0.0005f, 0.98f, 0.97f);
        benchmark::DoNotOptimize(s.cell_offsets.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(s.cols) * s.rows);
}
BENCHMARK(BM_ExplodeStep)->Arg(16)->Arg(32)->Arg(64);

// The start of the explosion: every cell's velocity from the random generator.
void BM_ExplodeStart(benchmark::State& state) {
    const Sprite fresh = grid_sprite(int32_t(state.range(0)), int32_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Sprite s = fresh;
        state.ResumeTiming();
        sprite_explode(s, 0, 0.001f, 0.5f, 0.5f, 0.3f, 0.0f, 0.0005f, 0.98f, 0.97f);
        benchmark::DoNotOptimize(s.cell_velocities.data());
    }
}
BENCHMARK(BM_ExplodeStart)->Arg(16)->Arg(64);

}  // namespace
