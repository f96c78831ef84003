// One object of 20 000 faces drawn with each surface mode, on two texture
// units and on one, with and without locked arrays; and the toon
// coordinates on the processor. Each drawing ends with glFinish, so the
// time includes the rasteriser's work (llvmpipe under Xvfb here).
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "gl_bench.h"
#include "render_bench.h"
#include "common/engine_state.h"
#include "platform/gl.h"
#include "render/render_local.h"
#include "textures/textures.h"

namespace {

// Builds a 64 x 64 RGBA gradient: red grows by one per texel along a row, blue by one per row,
// both wrapping at 256, while green and alpha stay constant. With r = 100, texel 200 gets red 300
// & 255 = 44.
GLuint texture_of(int r, int g, int b, int a) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 64 * 64; ++i)
        for (int c : {(r + i) & 255, g, (b + i / 64) & 255, a}) px.push_back(uint8_t(c));
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Only level 0 is uploaded, so the minifying filter must be one without mipmaps; with OpenGL's
    // default filter the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return name;
}


// The values travel as benchmark arguments and come back through state.range(0) as plain integers.
enum Surface { plain = 0, texture_env = 1, gloss_env = 2, toon = 3, outline = 4 };

// The textures are made on the first call, which therefore needs a current GL context, and are
// then shared by all later cases. Every switch is assigned on each call, so nothing depends on the
// object's earlier state.
void set_surface(SceneObject& o, int surface) {
    static const GLuint tex = texture_of(100, 50, 20, 255);
    static const GLuint env = texture_of(60, 60, 60, 255);
    static const GLuint gloss = texture_of(0, 0, 200, 64);
    static const GLuint ramp = texture_create_toon_ramp(1.0f, 0.8f, 0.6f);
    o.texture = tex;
    // The gloss and toon surfaces go without the base texture, although its name is set for all.
    o.textured = surface == plain || surface == texture_env || surface == outline;
    o.envmap.envmap_on = surface == texture_env || surface == gloss_env;
    o.envmap.envmap_texture = env;
    o.envmap.envmap_mode = GL_REPLACE;
    o.envmap.glossmap_on = surface == gloss_env;
    o.envmap.gloss_texture = gloss;
    o.envmap.gloss_mode = GL_MODULATE;
    o.toon.toon_on = surface == toon;
    o.toon.toon_texture = ramp;
    o.toon.toon_mode = GL_MODULATE;
    o.silhouette_width = surface == outline ? 3 : 0;
}

// Arguments: surface, two units (1) or one (0), locked arrays.
void BM_ObjectDraw(benchmark::State& state) {
    bench_display_paths(state.range(1) != 0, state.range(2) != 0);
    SceneObject o = bench_wavy_grid(100);
    set_surface(o, int(state.range(0)));
    const std::vector<Vec3> lights = {{0, 5, 5}, {3, -2, 4}};
    Scene scene;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        object_draw(o, scene, 0, lights);
        glFinish();
    }
    // Counts faces: 100 x 100 quads of two triangles give 20 000 per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t(o.mesh.faces.size()));
}
// Real time is used because processor time of the benchmark's thread would miss rasterising done
// in other threads while glFinish waits.
BENCHMARK(BM_ObjectDraw)
    ->ArgNames({"surface", "units2", "lock"})
    ->Args({plain, 1, 1})
    ->Args({plain, 1, 0})
    ->Args({texture_env, 1, 1})
    ->Args({texture_env, 0, 1})
    ->Args({gloss_env, 1, 1})
    ->Args({gloss_env, 0, 1})
    ->Args({toon, 1, 1})
    ->Args({outline, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The toon coordinates of 10 201 vertices, arguments: lights.
void BM_ToonPrepare(benchmark::State& state) {
    SceneObject o = bench_wavy_grid(100);
    std::vector<Vec3> lights;
    // Each light gets its own place: the first is at (-3, 4, 3), the eighth at (4, 4, 10).
    for (int k = 0; k < state.range(0); ++k) lights.push_back({float(k) - 3.0f, 4.0f, 3.0f + float(k)});
    for (auto _ : state) {
        toon_prepare(o, lights);
        benchmark::DoNotOptimize(o.mesh.tex_coords.data());
    }
    // Counts vertices, not vertices times lights, so the rate shows what additional lights cost.
    state.SetItemsProcessed(state.iterations() * int64_t(o.mesh.vertices.size()));
}
BENCHMARK(BM_ToonPrepare)->Arg(1)->Arg(2)->Arg(8);

}  // namespace

const GlBenchWindow bench_window{"object_draw_bench", 640, 480, 50.0};
