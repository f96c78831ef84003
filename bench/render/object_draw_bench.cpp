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
#include "common/engine_state.h"
#include "platform/gl.h"
#include "render/render_local.h"
#include "textures/textures.h"

namespace {

// A wavy grid of side x side quads filling most of the view at depth 5.
SceneObject grid_object(int side) {
    SceneObject o;
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i) {
            const float x = -2.0f + 4.0f * float(i) / float(side);
            const float y = -1.5f + 3.0f * float(j) / float(side);
            o.vertices.push_back({x, y, -5.0f + 0.2f * std::sin(3.0f * x) * std::cos(2.0f * y)});
            o.tex_coords.push_back({float(i) / float(side), float(j) / float(side)});
        }
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
            o.faces.push_back({a, b, d});
            o.faces.push_back({a, d, c});
        }
    compute_normals(o);
    compute_bbox(o);
    o.frustum_test = true;
    return o;
}

GLuint texture_of(int r, int g, int b, int a) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 64 * 64; ++i)
        for (int c : {(r + i) & 255, g, (b + i / 64) & 255, a}) px.push_back(uint8_t(c));
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 64, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return name;
}

void active_texture(GLenum unit) { glActiveTexture(unit); }
void client_active_texture(GLenum unit) { glClientActiveTexture(unit); }
LockArraysFn lock_fn = nullptr;
UnlockArraysFn unlock_fn = nullptr;
void lock_arrays(GLint first, GLsizei count) { lock_fn(first, count); }
void unlock_arrays() { unlock_fn(); }

void set_caps(bool multitexture, bool lock) {
    DisplayCaps& caps = gl_caps();
    caps.has_multitexture = multitexture;
    caps.gl_active_texture = multitexture ? active_texture : nullptr;
    caps.gl_client_active_texture = multitexture ? client_active_texture : nullptr;
    caps.has_env_combine = caps.has_env_add = true;
    caps.has_lock_arrays = lock && lock_fn && unlock_fn;
    caps.gl_lock_arrays = caps.has_lock_arrays ? lock_arrays : nullptr;
    caps.gl_unlock_arrays = caps.has_lock_arrays ? unlock_arrays : nullptr;
    caps.has_edge_clamp = true;
}

enum Surface { plain = 0, texture_env = 1, gloss_env = 2, toon = 3, outline = 4 };

void set_surface(SceneObject& o, int surface) {
    static const GLuint tex = texture_of(100, 50, 20, 255);
    static const GLuint env = texture_of(60, 60, 60, 255);
    static const GLuint gloss = texture_of(0, 0, 200, 64);
    static const GLuint ramp = texture_create_toon_ramp(1.0f, 0.8f, 0.6f);
    o.texture = tex;
    o.textured = surface == plain || surface == texture_env || surface == outline;
    o.envmap_on = surface == texture_env || surface == gloss_env;
    o.envmap_texture = env;
    o.envmap_mode = GL_REPLACE;
    o.glossmap_on = surface == gloss_env;
    o.gloss_texture = gloss;
    o.gloss_mode = GL_MODULATE;
    o.toon_on = surface == toon;
    o.toon_texture = ramp;
    o.toon_mode = GL_MODULATE;
    o.silhouette_width = surface == outline ? 3 : 0;
}

// Arguments: surface, two units (1) or one (0), locked arrays.
void BM_ObjectDraw(benchmark::State& state) {
    set_caps(state.range(1) != 0, state.range(2) != 0);
    SceneObject o = grid_object(100);
    set_surface(o, int(state.range(0)));
    const std::vector<Vec3> lights = {{0, 5, 5}, {3, -2, 4}};
    Scene scene;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        object_draw(o, scene, 0, lights);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(o.faces.size()));
}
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
    SceneObject o = grid_object(100);
    std::vector<Vec3> lights;
    for (int k = 0; k < state.range(0); ++k) lights.push_back({float(k) - 3.0f, 4.0f, 3.0f + float(k)});
    for (auto _ : state) {
        toon_prepare(o, lights);
        benchmark::DoNotOptimize(o.tex_coords.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(o.vertices.size()));
}
BENCHMARK(BM_ToonPrepare)->Arg(1)->Arg(2)->Arg(8);

}  // namespace

const GlBenchWindow bench_window{"object_draw_bench", 640, 480, 50.0};

void bench_window_ready() {
    lock_fn = reinterpret_cast<LockArraysFn>(gl_proc_address("glLockArraysEXT", "GL_EXT_compiled_vertex_array"));
    unlock_fn = reinterpret_cast<UnlockArraysFn>(gl_proc_address("glUnlockArraysEXT", "GL_EXT_compiled_vertex_array"));
}
