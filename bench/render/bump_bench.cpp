// Bump mapping and refraction: the per-frame preparation on the processor
// (the image animation and the light vectors) and whole objects drawn on
// each display path, in an 800 x 600 window as the show's capture mode
// draws. Each drawing ends with glFinish, so the time includes the
// rasteriser's work (llvmpipe under Xvfb here).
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

constexpr int window_w = 800, window_h = 600;

std::vector<uint8_t> bumpy_image(int size) {
    std::vector<uint8_t> px;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int h = int(127.5 + 127.5 * std::sin(x * 0.2) * std::cos(y * 0.15));
            for (int c : {h, 255 - h, (h * 3) & 255, 255}) px.push_back(uint8_t(c));
        }
    return px;
}

GLuint texture_of(const std::vector<uint8_t>& px, int w, int h) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.empty() ? nullptr : px.data());
    return name;
}


enum Path { dot3 = 0, emboss_two_units = 1, emboss_one_unit = 2 };

void set_caps(int path) {
    bench_display_paths(path != emboss_one_unit, true);
    DisplayCaps& caps = gl_caps();
    caps.has_env_dot3 = path == dot3;
    caps.windowed = false;
    caps.max_texture_size = 2048;
}

// A textured bump-mapped grid with an animated 256 x 256 image.
SceneObject bump_object(int side, bool refracting) {
    static const std::vector<uint8_t> image = bumpy_image(256);
    static const GLuint bump = texture_of(image, 256, 256);
    static const GLuint bump2 = texture_of(image, 256, 256);
    static const GLuint picture = texture_of(bumpy_image(64), 64, 64);
    static const GLuint grab = texture_of({}, 1024, 1024);  // a copy of the 800 x 600 window
    SceneObject o = bench_wavy_grid(side);
    o.bump.bumpmap_on = true;
    o.bump.bump_pixels = image;
    o.bump.bump_width = o.bump.bump_height = 256;
    o.bump.bump_texture = bump;
    o.bump.bump_texture2 = bump2;
    o.textured = true;
    o.texture = picture;
    o.texture_mode = GL_MODULATE;
    o.bump.refractmap_on = refracting;
    o.bump.refract_texture = grab;
    o.bump.refract_strength = 0.02f;
    bump_fit_arrays(o);
    return o;
}

const std::vector<Vec3> lights = {{0, 5, 5}, {3, -2, 4}};

// Arguments: path, refraction (dot product only), animated image (else the
// bump textures stay as loaded).
void BM_BumpDraw(benchmark::State& state) {
    set_caps(int(state.range(0)));
    SceneObject o = bump_object(100, state.range(1) != 0);
    if (state.range(2) == 0) {
        o.bump.bump_pixels.clear();
        o.bump.bump_width = o.bump.bump_height = 0;
    }
    Scene scene;
    int32_t t = 0;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        object_draw(o, scene, t++, lights);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(o.mesh.faces.size()));
}
BENCHMARK(BM_BumpDraw)
    ->ArgNames({"path", "refract", "animated"})
    ->Args({dot3, 0, 1})
    ->Args({dot3, 0, 0})
    ->Args({dot3, 1, 1})
    ->Args({dot3, 1, 0})
    ->Args({emboss_two_units, 0, 1})
    ->Args({emboss_one_unit, 0, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The preparation alone (no drawing), arguments: path.
void BM_BumpPrepare(benchmark::State& state) {
    set_caps(int(state.range(0)));
    SceneObject o = bump_object(100, false);
    int32_t t = 0;
    for (auto _ : state) {
        bump_prepare(o, t++, lights);
        benchmark::DoNotOptimize(o.mesh.tangents.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(o.mesh.vertices.size()));
}
BENCHMARK(BM_BumpPrepare)->Arg(dot3)->Arg(emboss_two_units)->Unit(benchmark::kMillisecond);

// One average of two shifted 256 x 256 images.
void BM_ImageAverageShifted(benchmark::State& state) {
    const int size = int(state.range(0));
    const std::vector<uint8_t> a = bumpy_image(size), b = bumpy_image(size);
    std::vector<uint8_t> out(a.size());
    for (auto _ : state) {
        image_average_shifted(a, b, out, size, size, 13, -7, -5, 21);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
}
BENCHMARK(BM_ImageAverageShifted)->Arg(256)->Arg(512);

}  // namespace

const GlBenchWindow bench_window{"bump_bench", window_w, window_h, 50.0};
