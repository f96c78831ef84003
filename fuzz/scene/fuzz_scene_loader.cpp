// The scene definitions of a scene script are content: any bytes must load
// without crashing, hanging or touching memory out of bounds, and what they
// build must keep the limits the renderer relies on. The script runs in a
// scratch data directory holding one model file ("M.3DS": two boxes, a
// triangle and three lights) and materials of those names, so that the
// object, light and particle options find something to change.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../tests/support/chunk_builder.h"
#include "platform/gl.h"
#include "render/render_local.h"
#include "scene/scene_local.h"
#include "textures/textures.h"

namespace {

void add_box(ChunkBuilder& b, const char* name, float at) {
    static const uint16_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    b.open(chunk_object).str(name).open(chunk_mesh);
    b.open(chunk_vertices).u16(8);
    for (int c = 0; c < 8; ++c) b.floats({at + (c & 1), static_cast<float>((c >> 1) & 1), static_cast<float>(c >> 2)});
    b.close();
    b.open(chunk_tex_coords).u16(8);
    for (int c = 0; c < 8; ++c) b.floats({0.25f * c, 0.5f});
    b.close();
    b.open(chunk_faces).u16(12);
    for (const auto& f : faces) b.u16(f[0]).u16(f[1]).u16(f[2]).u16(0);
    b.close();
    b.close().close();
}

std::vector<uint8_t> model_file() {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    add_box(b, "BOX01", 0.0f);
    add_box(b, "MYBOX", 3.0f);
    b.open(chunk_object).str("TRI").open(chunk_mesh);
    b.open(chunk_vertices).u16(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).close();
    b.open(chunk_faces).u16(1).u16(0).u16(1).u16(2).u16(0).close();
    b.close().close();
    for (const char* name : {"FIRE1", "FIRE2", "SUN"}) {
        b.open(chunk_object).str(name).open(chunk_light).floats({1, 2, 3});
        b.open(chunk_color_float).floats({0.5f, 0.25f, 1}).close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

// The scratch data directory. The fuzzer itself reads its corpus from the
// working directory, so each input changes into the data directory and
// back.
std::string data_dir;

// Terrains add their own materials to the material table, which lives in
// the texture module, not in the scene state that each input resets. Every
// input starts from the same three materials again: otherwise the table
// grows with every input run, each lookup walks all of it (the fuzzer ran
// ever slower, and memory grew), and what an input does depends on the
// inputs run before it.
void reset_materials() {
    textures_reset();
    for (const char* name : {"A", "B", "GLASS"}) material_append({name, std::string(name) == "GLASS", 0});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz_scene_loader_XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    data_dir = dir;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(data_dir, ignored);
    });
    const std::vector<uint8_t> bytes = model_file();
    std::ofstream(data_dir + "/M.3DS", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // No display: the window size is set, and textures stay 0.
    gl_set_window_size(320, 240);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    scene_state_reset();
    reset_materials();
    const int back = open(".", O_RDONLY | O_DIRECTORY);
    if (back < 0 || chdir(data_dir.c_str()) != 0) std::abort();
    load_scene_definitions_text(std::span<const uint8_t>(data, size));
    if (fchdir(back) != 0) std::abort();
    close(back);
    // Terrains: sizes the walks can end on, maps of that size, placements
    // that name a model of the terrain's scene, and a mesh built from them
    // for a camera taken from the input.
    for (Terrain& t : scene_state().terrain_list) {
        if (!terrain_side_valid(t.width) || !terrain_side_valid(t.height)) __builtin_trap();
        const std::size_t n = static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height);
        if (t.heights.size() != n || t.roughness.size() != n || t.placement.size() != n) __builtin_trap();
        if (t.scene_index < 0 || static_cast<std::size_t>(t.scene_index) >= scene_state().scene_list.size())
            __builtin_trap();
        Scene& own = scene_state().scene_list[static_cast<std::size_t>(t.scene_index)];
        if (t.object_index != static_cast<int32_t>(own.objects.size()) - 1) __builtin_trap();
        for (uint8_t v : t.placement)
            if (v > t.object_index) __builtin_trap();
        if (n > 256u * 256u) continue;  // the big ones cost time, not coverage
        static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        static const int viewport[4] = {0, 0, 320, 240};
        TerrainMeshInput in;
        in.heights = t.heights;
        in.roughness = t.roughness;
        in.placement = t.placement;
        in.width = t.width;
        in.height = t.height;
        in.resolution = terrain_resolution_factor(t.draw_option);
        in.roughness_weight = terrain_roughness_weight(t.draw_option);
        in.factors = t.draw_factors;
        in.camera = Vec3{static_cast<float>(size % 97), static_cast<float>(size % 31), static_cast<float>(size % 13)};
        in.model = identity;
        in.projection = identity;
        in.viewport = viewport;
        SceneObject& o = own.objects[static_cast<std::size_t>(t.object_index)];
        t.placement_count = terrain_build_mesh(o, in, t.placements, terrain_placement_limit, t.vertex_capacity,
                                               t.face_capacity, t.node_map, t.vertex_slots);
        if (t.placement_count < 0 || t.placement_count > terrain_placement_limit) __builtin_trap();
        if (o.mesh.tex_coords.size() != o.mesh.vertices.size() || o.mesh.vertex_normals.size() != o.mesh.vertices.size()) __builtin_trap();
        for (const auto& face : o.mesh.faces)
            for (int32_t c : face)
                if (c < 0 || static_cast<std::size_t>(c) >= o.mesh.vertices.size()) __builtin_trap();
    }
    for (Scene& scene : scene_state().scene_list) {
        if (scene.lights.size() > static_cast<std::size_t>(max_scene_lights)) __builtin_trap();
        for (const ParticleSystem& ps : scene.particle_systems)
            if (ps.particles.size() > static_cast<std::size_t>(max_particles)) __builtin_trap();
        for (SceneObject& o : scene.objects) {
            const std::size_t nv = o.mesh.vertices.size();
            if (o.mesh.vertex_sets.size() > static_cast<std::size_t>(max_vertex_sets) ||
                o.mesh.normal_sets.size() > static_cast<std::size_t>(max_vertex_sets))
                __builtin_trap();
            if (o.fur.fur_layers > max_fur_layers) __builtin_trap();
            if (o.fur.fur_history.size() > static_cast<std::size_t>(max_fur_history)) __builtin_trap();
            if (o.bump.bump_pixels.size() != std::size_t{4} * static_cast<std::size_t>(o.bump.bump_width) *
                                            static_cast<std::size_t>(o.bump.bump_height))
                __builtin_trap();
            if (o.bump.bumpmap_on && (o.mesh.tex_coords2.size() != nv || o.mesh.tangents.size() != nv || o.mesh.binormals.size() != nv))
                __builtin_trap();
            if (o.mesh.tex_coords.size() != nv) __builtin_trap();
            // A soft body's skin has the shape its set-up gave it, and is
            // rebuilt from its nodes within it.
            if (o.flex.flex_on) {
                const FlexSet& f = o.flex.flex_sets[0];
                const int32_t q = f.samples_per_edge;
                if (q < flex_min_samples || q > flex_max_samples || q % 2 == 0 ||
                    nv != f.springs.size() * static_cast<std::size_t>(q) ||
                    o.mesh.faces.size() != f.node_faces.size() * static_cast<std::size_t>(3 * q - 5))
                    __builtin_trap();
                flex_build_surface(o);
                if (o.mesh.vertices.size() != nv) __builtin_trap();
            }
            // Morph targets of other lengths must not be read past.
            for (int32_t t : {0, 7, 1000}) object_morph(o, t);
        }
    }
    return 0;
}
