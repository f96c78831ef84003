// Whole frames of the scene pass with its effects, drawn and finished
// (glFinish) in a 640 x 480 window: stencil shadows of a 2,000-face caster
// over a plane for 1, 4 and 8 lights, one run for all lights or one run per
// light; 1k and 10k additive particles stepped 1 or 60 frames per drawn
// frame; and the flares' occlusion read-back with 1, 4 and 8 lights, on
// screen (one depth value read per light) against off screen (none read).
//
// Run under the virtual display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" bench_render_shadows
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "gl_bench.h"
#include "common/engine_state.h"
#include "render/render.h"
#include "render/render_local.h"
#include "scene/scene.h"

namespace {

constexpr int window_width = 640;
constexpr int window_height = 480;

GLuint white_texture() {
    const uint8_t rgba[4] = {220, 220, 220, 255};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// A UV sphere of about `faces` triangles with shared vertices (closed).
SceneObject sphere(int faces, float radius, GLuint texture) {
    const int rings = static_cast<int>(std::sqrt(faces / 4.0));
    const int segments = faces / (2 * rings);
    SceneObject o;
    o.name = "BALL";
    auto index = [&](int r, int s) -> int32_t {
        if (r == 0) return 0;
        if (r == rings) return 1;
        return 2 + (r - 1) * segments + (s % segments);
    };
    o.mesh.vertices.push_back(Vec3{0, 0, radius});
    o.mesh.vertices.push_back(Vec3{0, 0, -radius});
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const double phi = M_PI * r / rings, theta = 2 * M_PI * s / segments;
            o.mesh.vertices.push_back(Vec3{static_cast<float>(radius * std::sin(phi) * std::cos(theta)),
                                      static_cast<float>(radius * std::sin(phi) * std::sin(theta)),
                                      static_cast<float>(radius * std::cos(phi))});
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int32_t a = index(r, s), b = index(r, s + 1), c = index(r + 1, s), d = index(r + 1, s + 1);
            if (r != 0) o.mesh.faces.push_back({a, c, b});
            if (r != rings - 1) o.mesh.faces.push_back({b, c, d});
        }
    o.mesh.tex_coords.assign(o.mesh.vertices.size(), TexCoord{});
    o.texture = texture;
    o.frustum_test = true;
    o.casts_shadow = true;
    compute_normals(o);
    compute_bbox(o);
    o.mesh.face_flags.assign(o.mesh.faces.size(), 0);
    compute_edges(o);
    return o;
}

// A ground square at depth 6 behind the ball, facing the camera.
SceneObject ground(GLuint texture) {
    SceneObject o;
    o.name = "GROUND";
    const float h = 30.0f;
    o.mesh.vertices = {{-h, 6, -h}, {h, 6, -h}, {h, 6, h}, {-h, 6, h}};
    o.mesh.tex_coords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    o.mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    o.texture = texture;
    o.frustum_test = true;
    compute_normals(o);
    compute_bbox(o);
    return o;
}

Scene camera_scene() {
    Scene s;
    scene_init(s, "BENCH");
    SceneCamera cam;
    cam.position = {0, -10, 0};
    cam.target = {0, 0, 0};
    s.cameras.push_back(cam);
    s.ambient_enabled = false;
    return s;
}

// n lights on a circle in front of the ball.
void add_lights(Scene& s, int n) {
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        SceneLight l;
        l.position = {static_cast<float>(3 * std::cos(a)), -6.0f, static_cast<float>(3 * std::sin(a))};
        spline_init(l.position_track, 1);
        spline_add_key(l.position_track, 0, 0.0f, l.position.x, l.position.y, l.position.z);
        spline_compute_tangents(l.position_track);
        l.color = {1, 1, 1};
        s.lights.push_back(l);
    }
}

void finish_frame() {
    glFinish();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void run_frames(benchmark::State& state, Scene& s, int32_t steps) {
    int32_t t = 0;
    for (auto _ : state) {
        scene_render(s, t + steps, t);
        t += steps;
        finish_frame();
    }
    render_pass_end_reset();
}

// args: lights, shadows (0 off, 1 one run, 2 one run per light)
void BM_Shadows(benchmark::State& state) {
    static const GLuint texture = white_texture();
    Scene s = camera_scene();
    s.objects.push_back(ground(texture));
    s.objects.push_back(sphere(2000, 1.0f, texture));
    add_lights(s, static_cast<int>(state.range(0)));
    s.shadow_enabled = state.range(1) != 0;
    s.add_shadow = state.range(1) == 2;
    s.shadow_strength = 0.5f;
    state.counters["faces"] = static_cast<double>(s.objects[1].mesh.faces.size());
    run_frames(state, s, 1);
}
BENCHMARK(BM_Shadows)
    ->ArgNames({"lights", "shadows"})
    ->ArgsProduct({{1, 4, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

ParticleSystem sparks(int count) {
    static const GLuint texture = white_texture();
    ParticleSystem p;
    particle_system_init(p, 1.0f, 0.5f, 0.2f, Vec3{0, 0, 0}, Vec3{0, 0, -0.05f}, Vec3{0, 0, 0.002f}, count, 30, 60,
                         0.1f, 0.5f, 0.05f);
    p.texture = texture;
    p.texture_mode = GL_MODULATE;
    p.name = "SPARKS";
    return p;
}

// args: particles, steps per drawn frame
void BM_Particles(benchmark::State& state) {
    Scene s = camera_scene();
    s.particle_systems.push_back(sparks(static_cast<int>(state.range(0))));
    run_frames(state, s, static_cast<int32_t>(state.range(1)));
}
BENCHMARK(BM_Particles)
    ->ArgNames({"particles", "steps"})
    ->ArgsProduct({{1000, 10000}, {1, 60}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// The particle step alone, on the processor.
void BM_ParticlesStepOnly(benchmark::State& state) {
    ParticleSystem p = sparks(static_cast<int>(state.range(0)));
    for (auto _ : state) particles_step(p, static_cast<int32_t>(state.range(1)));
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_ParticlesStepOnly)
    ->ArgNames({"particles", "steps"})
    ->ArgsProduct({{1000, 10000}, {1, 60}})
    ->Unit(benchmark::kMicrosecond);

// Flares of n lights in front of a ground: on screen each reads one depth
// value back (the pipeline waits for the frame so far); off screen none is
// read. The difference is the cost of the read-backs.
void BM_FlareOcclusion(benchmark::State& state) {
    static const GLuint texture = white_texture();
    Scene s = camera_scene();
    s.objects.push_back(ground(texture));
    add_lights(s, static_cast<int>(state.range(0)));
    const bool on_screen = state.range(1) != 0;
    for (SceneLight& l : s.lights) {
        l.flare_texture = l.flare_texture2 = texture;
        l.flare_mode = l.flare_mode2 = GL_MODULATE;
        l.size = 0.05f;
        if (!on_screen) {
            // Behind the camera: off screen, no read-back.
            l.position.y = -20.0f;
            spline_init(l.position_track, 1);
            spline_add_key(l.position_track, 0, 0.0f, l.position.x, l.position.y, l.position.z);
            spline_compute_tangents(l.position_track);
        }
    }
    run_frames(state, s, 1);
}
BENCHMARK(BM_FlareOcclusion)
    ->ArgNames({"lights", "on_screen"})
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace

const GlBenchWindow bench_window{"shadows_bench", window_width, window_height, 0};
