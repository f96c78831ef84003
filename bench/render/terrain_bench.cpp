// Level-of-detail terrains: the per-frame rebuild of the mesh on the
// processor alone (generated 256 x 256 and 1024 x 1024 height fields, detail
// levels 0 and 4, a camera flying a fixed circle low over the landscape),
// whole frames drawn and finished in an 800 x 600 window with the median
// and 99th percentile of the frame times, and the floor under them: the
// same triangles drawn bare.
//
// Run under the virtual display:
//   xvfb-run -a -s "-screen 0 1280x1024x24 +extension GLX" bench_render_terrain
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "gl_bench.h"
#include "common/engine_state.h"
#include "render/render.h"
#include "render/render_local.h"
#include "scene/scene.h"
#include "texgen/texgen.h"

namespace {

constexpr int window_width = 800;
constexpr int window_height = 600;
constexpr int path_frames = 240;
// The landscape spans extent x extent units (a bench argument, 1000 or
// 8000: about 1 or 8 units a sample for 1024 samples); heights 0 ... 80.
constexpr float height_scale = 80.0f;

// A generated landscape's maps, made once per size.
struct Maps {
    int32_t side = 0;
    std::vector<uint8_t> heights, roughness, placement;
};

const Maps& maps(int32_t side) {
    static std::vector<Maps> made;
    for (const Maps& m : made)
        if (m.side == side) return m;
    rand_reset();
    Terrain t;
    t.width = t.height = side;
    t.heights.resize(static_cast<std::size_t>(side) * side);
    terrain_height_generate(t.heights, side, side, 12.0f);
    texgen_release();
    compute_roughness(t);
    Maps& m = made.emplace_back();
    m.side = side;
    m.heights = t.heights;
    m.roughness = t.roughness;
    m.placement.assign(t.heights.size(), 0);
    return m;
}

// Frame k of the flight: a circle of radius 300 at 120 above the base plane,
// looking ahead and down.
void camera_at(int k, Vec3& eye, Vec3& target) {
    const double a = 2 * M_PI * k / path_frames;
    eye = Vec3{static_cast<float>(300 * std::cos(a)), static_cast<float>(300 * std::sin(a)), 120.0f};
    const double b = a + 0.35;
    target = Vec3{static_cast<float>(300 * std::cos(b)), static_cast<float>(300 * std::sin(b)), 40.0f};
}

// The matrices gluPerspective and gluLookAt would make, for the view test
// without a GL context.
void view_matrices(const Vec3& eye, const Vec3& target, std::array<double, 16>& model,
                   std::array<double, 16>& projection) {
    const double f = 1.0 / std::tan(22.5 * M_PI / 180), aspect = 4.0 / 3.0, n = 1, fa = 1000;
    projection = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
    double d[3] = {target.x - eye.x, target.y - eye.y, target.z - eye.z};
    const double dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& c : d) c /= dl;
    const double up[3] = {0, 0, -1};
    double s[3] = {d[1] * up[2] - d[2] * up[1], d[2] * up[0] - d[0] * up[2], d[0] * up[1] - d[1] * up[0]};
    const double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (double& c : s) c /= sl;
    const double u[3] = {s[1] * d[2] - s[2] * d[1], s[2] * d[0] - s[0] * d[2], s[0] * d[1] - s[1] * d[0]};
    model = {s[0], u[0], -d[0], 0, s[1], u[1], -d[1], 0, s[2], u[2], -d[2], 0, 0, 0, 0, 1};
    model[12] = -(s[0] * eye.x + s[1] * eye.y + s[2] * eye.z);
    model[13] = -(u[0] * eye.x + u[1] * eye.y + u[2] * eye.z);
    model[14] = (d[0] * eye.x + d[1] * eye.y + d[2] * eye.z);
}

// The flight's mesh: rebuilt for frame k of the camera's circle, with the
// scratch the rebuild keeps between frames.
struct Flight {
    Flight(const Maps& m, int32_t detail_option, float side_extent)
        : maps(m), option(detail_option), extent(side_extent) {}
    const Maps& maps;
    int32_t option;
    float extent;
    SceneObject mesh;
    std::vector<uint8_t> node_map;
    std::vector<int32_t> vertex_slots;
    std::array<TerrainPlacement, terrain_placement_slots> placements{};
    int32_t vertex_capacity = terrain_start_vertices, face_capacity = terrain_start_faces;
    std::array<double, 16> model{}, projection{};

    // Rebuilds the mesh for frame k; model and projection hold its view.
    void build(int k) {
        static const std::array<int, 4> viewport{0, 0, window_width, window_height};
        Vec3 eye, target;
        camera_at(k % path_frames, eye, target);
        view_matrices(eye, target, model, projection);
        TerrainMeshInput in;
        in.heights = maps.heights;
        in.roughness = maps.roughness;
        in.placement = maps.placement;
        in.width = in.height = maps.side;
        in.resolution = terrain_resolution_factor(option);
        in.roughness_weight = terrain_roughness_weight(option);
        in.factors = Vec3{extent, extent, height_scale};
        in.camera = eye;
        in.model = model.data();
        in.projection = projection.data();
        in.viewport = viewport.data();
        terrain_build_mesh(mesh, in, placements, terrain_placement_limit, vertex_capacity, face_capacity, node_map,
                           vertex_slots);
    }
};

void BM_TerrainBuildMesh(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t option = static_cast<int32_t>(state.range(1));
    const float extent = static_cast<float>(state.range(2));
    Flight flight{maps(side), option, extent};
    int k = 0;
    double faces = 0;
    for (auto _ : state) {
        flight.build(k++);
        faces += static_cast<double>(flight.mesh.mesh.faces.size());
        benchmark::DoNotOptimize(flight.mesh.mesh.faces.data());
    }
    state.counters["triangles_per_frame"] = faces / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TerrainBuildMesh)
    ->ArgNames({"side", "option", "extent"})
    ->ArgsProduct({{256, 1024}, {0, 4}, {1000, 8000}})
    ->Unit(benchmark::kMicrosecond);

GLuint ground_texture() {
    std::vector<uint8_t> rgba(256 * 256 * 4);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &rgba[static_cast<std::size_t>(y * 256 + x) * 4];
            p[0] = static_cast<uint8_t>(80 + (x ^ y) % 60);
            p[1] = static_cast<uint8_t>(110 + (x * y) % 50);
            p[2] = 50;
            p[3] = 255;
        }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, 256, 256, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// Whole frames: clear, the scene pass with the terrain (and its camera
// flying the circle), finish and swap, as a show frame in capture mode.
// Lit: the viewing scene has two lights and fog, so the terrain is lit per
// vertex and fogged as in most shows; otherwise neither.
void terrain_frames(benchmark::State& state, bool lit) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t option = static_cast<int32_t>(state.range(1));
    const float extent = static_cast<float>(state.range(2));
    const bool with_terrain = side > 0;
    static const GLuint texture = ground_texture();
    const Maps& m = maps(with_terrain ? side : 2);
    scene_state_reset();
    SceneState& st = scene_state();
    Scene& land = st.scene_list.emplace_back();
    scene_init(land, "LAND");
    const int32_t index = scene_add_object(land, "LAND");
    land.objects[static_cast<std::size_t>(index)].terrain_mesh = true;
    land.objects[static_cast<std::size_t>(index)].texture = texture;
    Terrain& t = st.terrain_list.emplace_back();
    t.width = t.height = m.side;
    t.heights = m.heights;
    t.roughness = m.roughness;
    t.placement = m.placement;
    t.draw_option = option;
    t.draw_factors = Vec3{extent, extent, height_scale};
    t.vertex_capacity = terrain_start_vertices;
    t.face_capacity = terrain_start_faces;
    t.scene_index = 0;
    t.object_index = index;
    Scene& view = st.scene_list.emplace_back();
    scene_init(view, "VIEW");
    view.ambient_enabled = false;
    view.terrain_index = with_terrain ? 0 : -1;
    SceneCamera& cam = view.cameras.emplace_back();
    cam.bank = 180.0f;
    if (lit) {
        view.ambient_enabled = true;
        view.ambient = Vec3{0.2f, 0.2f, 0.2f};
        for (const Vec3& at : {Vec3{-400, 300, 500}, Vec3{500, -200, 300}}) {
            SceneLight& light = view.lights.emplace_back();
            light.color = Vec3{0.8f, 0.8f, 0.7f};
            spline_init(light.position_track, 1);
            spline_add_key(light.position_track, 0, 0, at.x, at.y, at.z);
        }
        view.fog_enabled = true;
        view.fog_color = Vec3{0.4f, 0.5f, 0.6f};
        view.fog_start = 200.0f;
        view.fog_end = 1000.0f;
    }

    std::vector<double> times;
    int k = 0;
    double faces = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        camera_at(k++ % path_frames, cam.position, cam.target);
        SplineTrack& p = cam.position_track;
        spline_init(p, 1);
        spline_add_key(p, 0, 0, cam.position.x, cam.position.y, cam.position.z);
        SplineTrack& q = cam.target_track;
        spline_init(q, 1);
        spline_add_key(q, 0, 0, cam.target.x, cam.target.y, cam.target.z);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene_render(scene_state().scene_list[1], k, k - 1);
        render_pass_end_reset();
        glutSwapBuffers();
        glFinish();
        faces += static_cast<double>(scene_state().scene_list[0].objects[0].mesh.faces.size());
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    state.counters["triangles_per_frame"] = faces / static_cast<double>(state.iterations());
    scene_state_reset();
}
void BM_TerrainFrame(benchmark::State& state) { terrain_frames(state, false); }
void BM_TerrainFrameLit(benchmark::State& state) { terrain_frames(state, true); }
// side 0: the same frame without the terrain, the machine's base cost.
BENCHMARK(BM_TerrainFrame)
    ->ArgNames({"side", "option", "extent"})
    ->Args({0, 0, 1000})
    ->ArgsProduct({{256, 1024}, {0, 4}, {1000, 8000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(path_frames);
BENCHMARK(BM_TerrainFrameLit)
    ->ArgNames({"side", "option", "extent"})
    ->ArgsProduct({{1024}, {0, 4}, {1000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(path_frames);

// The floor under the whole frames: the same meshes (rebuilt for the same
// flight, outside the timed part) seen the same way, drawn with one
// glDrawElements of their shared vertices and nothing else: no lighting, no
// fog, only the positions, and the ground texture with its coordinates or
// not at all. What is left is what the rasteriser needs for that many
// triangles covering that much of the window.
void BM_TerrainFloor(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t option = static_cast<int32_t>(state.range(1));
    const float extent = static_cast<float>(state.range(2));
    const bool textured = state.range(3) != 0;
    static const GLuint texture = ground_texture();
    Flight flight{maps(side), option, extent};
    const SceneObject& o = flight.mesh;

    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glColor4f(1, 1, 1, 1);
    if (textured) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();

    std::vector<double> times;
    int k = 0;
    double faces = 0;
    for (auto _ : state) {
        flight.build(k++);
        faces += static_cast<double>(o.mesh.faces.size());

        const auto start = std::chrono::steady_clock::now();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(flight.projection.data());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(flight.model.data());
        glVertexPointer(3, GL_FLOAT, 0, o.mesh.vertices.data());
        if (textured) glTexCoordPointer(2, GL_FLOAT, 0, o.mesh.tex_coords.data());
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(o.mesh.faces.size() * 3), GL_UNSIGNED_INT, o.mesh.faces.data());
        glutSwapBuffers();
        glFinish();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    glEnable(GL_TEXTURE_2D);
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    state.counters["triangles_per_frame"] = faces / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TerrainFloor)
    ->ArgNames({"side", "option", "extent", "textured"})
    ->ArgsProduct({{1024}, {0, 4}, {1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(path_frames);

}  // namespace

const GlBenchWindow bench_window{"terrain_bench", window_width, window_height, 1000.0};
