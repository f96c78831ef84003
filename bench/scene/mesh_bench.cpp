// Normals, edge lists and whole 3DS loads: the position-grouped forms
// against the plain pairwise ones, for meshes of 1k, 10k and 60k faces.
//
// The meshes are grids of quads whose four vertices are their own (as
// modelling programs split vertices along texture seams): every inner
// position is shared by four vertices, every inner edge by two faces.
#include <benchmark/benchmark.h>

#include <cmath>

#include "chunk_builder.h"
#include "scene/scene_local.h"

namespace {

SceneObject grid_mesh(int faces) {
    const int quads = faces / 2;
    const int w = static_cast<int>(std::sqrt(static_cast<double>(quads)));
    const int h = (quads + w - 1) / w;
    SceneObject o;
    int made = 0;
    for (int y = 0; y < h && made < quads; ++y)
        for (int x = 0; x < w && made < quads; ++x, ++made) {
            const int32_t base = static_cast<int32_t>(o.mesh.vertices.size());
            const auto height = [](int px, int py) { return std::sin(px * 0.1f) * std::cos(py * 0.13f); };
            for (int k = 0; k < 4; ++k) {
                const int px = x + (k & 1), py = y + (k >> 1);
                o.mesh.vertices.push_back(Vec3{static_cast<float>(px), static_cast<float>(py), height(px, py)});
            }
            o.mesh.faces.push_back({base, base + 1, base + 3});
            o.mesh.faces.push_back({base, base + 3, base + 2});
        }
    return o;
}

template <void (*Fn)(SceneObject&)>
void run_on_mesh(benchmark::State& state) {
    const SceneObject mesh = grid_mesh(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        SceneObject o = mesh;
        state.ResumeTiming();
        Fn(o);
        benchmark::DoNotOptimize(o.mesh.vertex_normals.data());
        benchmark::DoNotOptimize(o.mesh.edges.data());
    }
    state.counters["faces"] = static_cast<double>(mesh.mesh.faces.size());
}

// A model file of four grid meshes of the given face count each.
std::vector<uint8_t> model_file(int faces_per_mesh) {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    for (int m = 0; m < 4; ++m) {
        const SceneObject o = grid_mesh(faces_per_mesh);
        b.open(chunk_object).str("MESH" + std::to_string(m)).open(chunk_mesh);
        b.open(chunk_vertices).u16(static_cast<uint16_t>(o.mesh.vertices.size()));
        for (const Vec3& v : o.mesh.vertices) b.floats({v.x, v.y, v.z});
        b.close();
        b.open(chunk_tex_coords).u16(static_cast<uint16_t>(o.mesh.vertices.size()));
        for (const Vec3& v : o.mesh.vertices) b.floats({v.x / 100.0f, v.y / 100.0f});
        b.close();
        b.open(chunk_faces).u16(static_cast<uint16_t>(o.mesh.faces.size()));
        for (const auto& f : o.mesh.faces)
            b.u16(static_cast<uint16_t>(f[0])).u16(static_cast<uint16_t>(f[1])).u16(static_cast<uint16_t>(f[2])).u16(7);
        b.close();
        b.open(chunk_mesh_matrix).floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}).close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

template <NormalsFn Normals>
void run_load(benchmark::State& state) {
    const std::vector<uint8_t> bytes = model_file(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Scene s;
        load_3ds_memory_with(bytes, "BENCH.3DS", s, Normals);
        benchmark::DoNotOptimize(s.objects.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// compute_edges reports what it made; the runner takes a plain function.
void compute_edges_fast(SceneObject& o) { compute_edges(o); }

void fast_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
}
void plain_sizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond); }
// The plain forms are quadratic: at 60k faces one run takes many seconds.
void plain_large(benchmark::internal::Benchmark* b) { b->Arg(60000)->Iterations(1)->Unit(benchmark::kMillisecond); }
// 16k vertices a mesh at most (the vertex count is 16 bits).
void load_sizes(benchmark::internal::Benchmark* b) { b->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond); }

}  // namespace

BENCHMARK(run_on_mesh<compute_normals>)->Name("compute_normals/fast")->Apply(fast_sizes);
BENCHMARK(run_on_mesh<compute_normals_plain>)->Name("compute_normals/plain")->Apply(plain_sizes);
BENCHMARK(run_on_mesh<compute_normals_plain>)->Name("compute_normals/plain")->Apply(plain_large);
BENCHMARK(run_on_mesh<compute_edges_fast>)->Name("compute_edges/fast")->Apply(fast_sizes);
BENCHMARK(run_on_mesh<compute_edges_plain>)->Name("compute_edges/plain")->Apply(plain_sizes);
BENCHMARK(run_on_mesh<compute_edges_plain>)->Name("compute_edges/plain")->Apply(plain_large);
BENCHMARK(run_load<compute_normals>)->Name("load_3ds/fast")->Apply(load_sizes);
BENCHMARK(run_load<compute_normals_plain>)->Name("load_3ds/plain")->Apply(load_sizes);
