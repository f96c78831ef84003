// "SCENE3D" "OBJDISTORT" on an object of 10k vertices, run as the
// interpreter runs it (the row's function with the command's working
// values), the local time advancing one frame per iteration: the pulsing
// blob (0), taper and twist (1) and bend (2), and the restore (-1) for
// scale. The first deformation's copy of the mesh is made before timing.
#include <benchmark/benchmark.h>

#include <cmath>

#include "render/render.h"

namespace {

// A sphere of rows x columns vertices of radius 2 around (0.5, 0, 0.3),
// with its outward normals.
SceneObject sphere(int rows, int columns) {
    SceneObject o;
    o.name = "Sphere01";
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const double lat = 3.14159265358979 * (r + 0.5) / rows - 1.5707963267949;
            const double lon = 6.28318530717959 * c / columns;
            const Vec3 n{static_cast<float>(std::cos(lat) * std::cos(lon)),
                         static_cast<float>(std::cos(lat) * std::sin(lon)), static_cast<float>(std::sin(lat))};
            o.mesh.vertices.push_back(Vec3{0.5f + 2 * n.x, 2 * n.y, 0.3f + 2 * n.z});
            o.mesh.vertex_normals.push_back(n);
        }
    o.mesh_offset = Vec3{-0.5f, 0, -0.3f};
    compute_bbox(o);
    return o;
}

void objdistort(benchmark::State& state) {
    scene_state_reset();
    Scene& scene = scene_state().scene_list.emplace_back();
    scene_init(scene, "MODELS\\BLOB.3DS");
    scene.objects.push_back(sphere(100, 100));
    actions_register(ActionClass::scene3d, scene3d_actions());
    const ActionRow* row = command_row("SCENE3D", "OBJDISTORT");
    if (row == nullptr) {
        state.SkipWithError("no OBJDISTORT row");
        return;
    }
    ActionCall call;
    call.texts[0] = "BLOB";
    call.texts[1] = "SPHERE";
    call.values[2] = static_cast<float>(state.range(0));  // STYLE
    const float amounts[6] = {0.013f, 0.021f, 0.017f, 0.4f, 0.3f, 0.2f};  // AX AY AZ SX SY SZ
    for (int i = 0; i < 6; ++i) call.values[static_cast<std::size_t>(3 + i)] = amounts[i];
    row->run(call);  // saves the undeformed mesh
    int32_t t = 0;
    for (auto _ : state) {
        call.time = ++t;
        row->run(call);
        benchmark::DoNotOptimize(scene.objects[0].mesh.vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(scene.objects[0].mesh.vertices.size()));
    scene_state_reset();
}

}  // namespace

BENCHMARK(objdistort)->ArgName("style")->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
