// Soft bodies on the processor: one frame's worth of simulation (20
// iterations of the four-stage step at h = 0.005, as the scene pass runs a
// visible body) plus the skin rebuilt once, for icospheres of 42, 162 and
// 642 nodes with 5 samples per spring, resting just above a box obstacle or
// a vertex-mode obstacle (the same box as its eight corners), and the skin
// alone.
#include <benchmark/benchmark.h>

#include "common/common.h"
#include "render/render_local.h"
#include "scene/scene.h"
#include "../../tests/support/soft_bodies.h"

namespace {

SceneObject floor_box(bool vertex_mode) {
    soft::Mesh m;
    const Vec3 lo{-4, -4, 1.25f}, hi{4, 4, 2};
    for (int k = 0; k < 8; ++k)
        m.vertices.push_back(Vec3{(k & 2) ? hi.x : lo.x, (k & 4) ? hi.y : lo.y, (k & 1) ? hi.z : lo.z});
    m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    SceneObject o = soft::rigid_object(m, "FLOOR");
    o.flex.flex_bbox = !vertex_mode;
    return o;
}

Scene body_scene(int levels, bool vertex_mode) {
    soft::Values v;
    v.stiffness = 300.0f;
    v.damping = 2.0f;
    v.restitution = 1.5f;
    v.velocity_damping = 3.0f;
    v.gravity = {0, 0, 3.0f};
    // Nodes closer than two radii touch each other: the radius follows the
    // edge length of the finer spheres.
    v.radius = levels <= 1 ? 0.1f : levels == 2 ? 0.05f : 0.025f;
    v.samples = 5;
    Scene s;
    s.objects.push_back(soft::soft_object(soft::icosphere(levels, 1.0f), v));
    s.objects.push_back(floor_box(vertex_mode));
    return s;
}

// args: icosphere level (1, 2, 3 = 42, 162, 642 nodes), obstacle (0 box, 1 vertices).
void BM_FlexFrame(benchmark::State& state) {
    rand_reset();
    Scene s = body_scene(static_cast<int>(state.range(0)), state.range(1) != 0);
    // Let it land first so that contacts take part.
    for (int i = 0; i < 20 * 30; ++i) flex_step(s, 0, 1, 0.005f, 2);
    for (auto _ : state) {
        for (int k = 0; k < 20; ++k) flex_step(s, 0, 1, 0.005f, 2);
        flex_build_surface(s.objects[0]);
        benchmark::DoNotOptimize(s.objects[0].mesh.vertices.data());
    }
    state.counters["nodes"] = static_cast<double>(s.objects[0].flex.flex_sets[0].node_positions.size());
    state.counters["triangles"] = static_cast<double>(s.objects[0].mesh.faces.size());
}
BENCHMARK(BM_FlexFrame)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->ArgNames({"level", "vertex_mode"})
    ->Unit(benchmark::kMillisecond);

void BM_FlexSkin(benchmark::State& state) {
    Scene s = body_scene(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        flex_build_surface(s.objects[0]);
        benchmark::DoNotOptimize(s.objects[0].mesh.vertices.data());
    }
}
BENCHMARK(BM_FlexSkin)->DenseRange(1, 3)->ArgName("level")->Unit(benchmark::kMicrosecond);

}  // namespace
