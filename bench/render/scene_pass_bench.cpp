// Whole frames of the scene pass, drawn and finished (glFinish) in a
// 640 x 480 window: a lit scene of 20k faces with two lights, and fur of
// 10, 25 and 50 layers on an object near the camera and far from it.
//
// Run under the virtual display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" bench_render_scene_pass
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gl_bench.h"
#include "common/engine_state.h"
#include "render/render.h"
#include "scene/scene.h"

namespace {

constexpr int window_width = 640;
constexpr int window_height = 480;

GLuint checker_texture() {
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t v = ((x / 8 + y / 8) % 2) ? 220 : 90;
            uint8_t* p = &rgba[static_cast<std::size_t>(y * 64 + x) * 4];
            p[0] = v;
            p[1] = static_cast<uint8_t>(v / 2 + 60);
            p[2] = 40;
            p[3] = 255;
        }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// A UV sphere of about `faces` triangles and the given radius.
SceneObject sphere(const char* name, int faces, float radius, GLuint texture) {
    const int rings = static_cast<int>(std::sqrt(faces / 4.0));
    const int segments = faces / (2 * rings);
    SceneObject o;
    o.name = name;
    for (int r = 0; r <= rings; ++r) {
        const double phi = M_PI * r / rings;
        for (int s = 0; s <= segments; ++s) {
            const double theta = 2 * M_PI * s / segments;
            o.mesh.vertices.push_back(Vec3{static_cast<float>(radius * std::sin(phi) * std::cos(theta)),
                                      static_cast<float>(radius * std::sin(phi) * std::sin(theta)),
                                      static_cast<float>(radius * std::cos(phi))});
            o.mesh.tex_coords.push_back(TexCoord{static_cast<float>(s) / segments, static_cast<float>(r) / rings});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int32_t a = r * (segments + 1) + s, b = a + segments + 1;
            o.mesh.faces.push_back({a, a + 1, b + 1});
            o.mesh.faces.push_back({a, b + 1, b});
        }
    o.texture = texture;
    o.frustum_test = true;
    compute_normals(o);
    compute_bbox(o);
    return o;
}

Scene base_scene(float distance) {
    Scene s;
    scene_init(s, "BENCH");
    SceneCamera cam;
    cam.position = {0, -distance, 2};
    cam.target = {0, 0, 0};
    s.cameras.push_back(cam);
    for (const Vec3& at : {Vec3{-5, -5, 5}, Vec3{5, -3, -2}}) {
        SceneLight l;
        l.position = at;
        l.color = {0.9f, 0.8f, 0.7f};
        s.lights.push_back(l);
    }
    s.ambient = {0.1f, 0.1f, 0.1f};
    return s;
}

void finish_frame() {
    glFinish();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void run_frames(benchmark::State& state, Scene& s) {
    int32_t t = 0;
    engine().stat_objpolys = 0;
    for (auto _ : state) {
        scene_render(s, t + 1, t);
        ++t;
        finish_frame();
    }
    state.counters["faces_per_frame"] = static_cast<double>(engine().stat_objpolys) / static_cast<double>(state.iterations());
    render_pass_end_reset();
}

void BM_Scene20kFacesTwoLights(benchmark::State& state) {
    static const GLuint texture = checker_texture();
    Scene s = base_scene(6.0f);
    s.objects.push_back(sphere("BALL", 20000, 2.0f, texture));
    run_frames(state, s);
}
BENCHMARK(BM_Scene20kFacesTwoLights)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Fur on a ball of 2k faces: layers, camera distance (near 4: the ball
// fills much of the window; far 40: a few dozen pixels).
void BM_Fur(benchmark::State& state) {
    static const GLuint texture = checker_texture();
    const int layers = static_cast<int>(state.range(0));
    const float distance = static_cast<float>(state.range(1));
    Scene s = base_scene(distance);
    SceneObject o = sphere("FURBALL", 2000, 1.0f, texture);
    o.fur.fur_on = true;
    o.fur.fur_texture = texture;
    o.fur.fur_mode = GL_MODULATE;
    o.fur.fur_layers = layers;
    o.fur.fur_length = 0.3f;
    o.fur.fur_min_alpha = 0.1f;
    o.fur.fur_lag = 10.0f;
    o.scratch.fur_lod = 1.0f;  // object drawing lowers it for distant objects
    s.objects.push_back(o);
    run_frames(state, s);
    state.counters["fur_lod"] = s.objects[0].scratch.fur_lod;
}
BENCHMARK(BM_Fur)
    ->ArgNames({"layers", "distance"})
    ->ArgsProduct({{10, 25, 50}, {4, 40}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

const GlBenchWindow bench_window{"scene_pass_bench", window_width, window_height, 0};
