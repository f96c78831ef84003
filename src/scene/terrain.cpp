// Level-of-detail terrains: built from a "LODTERRAIN" "PARAM" line of a scene
// script. Loading makes everything the per-frame drawing needs and never
// changes it afterwards: the height field (from the built-in generator
// sequence or a generator program), the roughness of every quadtree node,
// the placement of the model file's objects over the landscape, the
// terrain's texture and its scene.
//
// The values of the line: p0 name; p1, p2 width and height (int); p3 a
// generator program (".TEX") or the built-in generator's displacement;
// p4-p6 colour factors and p7 detail of the built-in texture; p8 the
// drawing's detail level (int); p9 a material name (first character A-Z)
// or the generated texture's opacity 0 ... 1; p10-p12 x extent, y extent,
// height scale; p13 the placement threshold shift (int); p14 "MODULATE",
// "REPLACE" or a model file (".3DS"); p15 a model file when p14 is a mode.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/gl.h"
#include "scene/scene.h"
#include "scene/scene_local.h"
#include "texgen/texgen.h"
#include "textures/textures.h"

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A seed for one of the generator's operations, from the program's own
// random numbers (never the generator's). An operation keeps the
// generator's running state for a seed of 0, and the program's generator
// gives exactly 0 on its first draw: a terrain made before anything else
// drew a number would then take its noise from the generator's start state
// 0, which stays 0, and come out flat. A seed of 0 is taken as 1.
int32_t seed() { return std::max(rand_int(2147483647), 1); }

// Every height := the mean of red, green and blue of the result layer.
void heights_from_canvas(std::span<uint8_t> heights, int32_t width, int32_t height) {
    const TexCanvas& canvas = texgen_canvas();
    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (canvas.width != width || canvas.height != height || heights.size() < n) return;
    const std::span<const uint8_t> layer = tex_layer(tex_result_layer);
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t sum = uint32_t{layer[i * 3]} + layer[i * 3 + 1] + layer[i * 3 + 2];
        heights[i] = static_cast<uint8_t>(sum / 3);
    }
}

// The 0 ... 255 alpha of an opacity, and whether it leaves the texture
// translucent. An opacity outside 0 ... 1 is held to that range.
int32_t opacity_alpha(float opacity) {
    const ld a = static_cast<ld>(opacity) * 255.0L;
    if (!(a > 0.0L)) return 0;
    if (a >= 255.0L) return 255;
    return rnd(a);
}

// A quadtree walk over the node centres, children in the fixed order
// (x - dx/2, y - dy/2), (x - dx/2, y + dy/2), (x + dx/2, y + dy/2),
// (x + dx/2, y - dy/2), so that the roughness and placement maps and the
// drawing agree on where each node's value sits.
struct Tree {
    int32_t width, height;
    int32_t wrap_x(int32_t x) const { return x & (width - 1); }
    int32_t wrap_y(int32_t y) const { return y & (height - 1); }
    std::size_t at(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(wrap_y(y)) * static_cast<std::size_t>(width) + static_cast<std::size_t>(wrap_x(x));
    }
};

int32_t deviation(int32_t corner_a, int32_t corner_b, int32_t middle) {
    return std::abs((corner_a + corner_b) / 2 - middle);
}

void roughness_node(Terrain& t, const Tree& tree, int32_t x, int32_t y, int32_t dx, int32_t dy) {
    const auto h = [&](int32_t i, int32_t j) { return int32_t{t.heights[tree.at(i, j)]}; };
    const int32_t top = deviation(h(x - dx, y - dy), h(x + dx, y - dy), h(x, y - dy));
    const int32_t right = deviation(h(x + dx, y - dy), h(x + dx, y + dy), h(x + dx, y));
    const int32_t bottom = deviation(h(x - dx, y + dy), h(x + dx, y + dy), h(x, y + dy));
    const int32_t left = deviation(h(x - dx, y - dy), h(x - dx, y + dy), h(x - dx, y));
    t.roughness[tree.at(x, y)] = static_cast<uint8_t>(std::max({top, right, bottom, left}));
    if (dx == 1 || dy == 1) return;
    const int32_t hx = dx / 2, hy = dy / 2;
    roughness_node(t, tree, x - hx, y - hy, hx, hy);
    roughness_node(t, tree, x - hx, y + hy, hx, hy);
    roughness_node(t, tree, x + hx, y + hy, hx, hy);
    roughness_node(t, tree, x + hx, y - hy, hx, hy);
}

struct PlaceWalk {
    Terrain& t;
    Tree tree;
    uint32_t shift;
    int32_t count;
    int32_t min_half;  // width / 64: the smallest half-size considered

    void node(int32_t x, int32_t y, int32_t dx, int32_t dy) {
        const std::size_t i = tree.at(x, y);
        if ((uint32_t{t.roughness[i]} >> shift) > 1 && rand_int(3) != 0)
            t.placement[i] = static_cast<uint8_t>(rand_int(count + 1));
        // A node of half-size 1 has no children: its quarters would be
        // itself again.
        if (!(min_half < dx && min_half < dy) || dx == 1 || dy == 1) return;
        const int32_t hx = dx / 2, hy = dy / 2;
        node(x - hx, y - hy, hx, hy);
        node(x - hx, y + hy, hx, hy);
        node(x + hx, y + hy, hx, hy);
        node(x + hx, y - hy, hx, hy);
    }
};

// The model file's objects stand still on the landscape: only their meshes
// are drawn, at the placements.
void make_static(SceneObject& o) {
    matrix_identity(o.mesh_matrix);
    matrix_identity(o.inverse_matrix);
    spline_init(o.position_track, 1);
    spline_add_key(o.position_track, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    spline_init(o.scale_track, 1);
    spline_add_key(o.scale_track, 0, 0.0f, 1.0f, 1.0f, 1.0f);
    rotation_track_init(o.rotation_track, 1);
    rotation_track_add_key(o.rotation_track, 0, Quat{1.0f, 0.0f, 0.0f, 0.0f});
}

bool letter(const ShortStr& s) { return !s.empty() && s[0] >= 'A' && s[0] <= 'Z'; }

}  // namespace

bool terrain_side_valid(int32_t side) {
    return side >= terrain_min_side && side <= terrain_max_side && (side & (side - 1)) == 0;
}

void terrain_height_generate(std::span<uint8_t> heights, int32_t width, int32_t height, float displacement) {
    texgen_create(width, height);
    texop::noise(0, 32, seed(), 256, false);
    texop::noise(1, 64, seed(), 256, false);
    texop::displace(0, 1, 3, displacement, displacement);
    texop::fractal_noise(2, 32, seed(), 256, 140, 4, false);
    texop::blur(2, 2);
    texop::blend(3, 2, 4, 1.0f, -0.3f);
    heights_from_canvas(heights, width, height);
}

uint32_t terrain_texture_generate(int32_t width, int32_t height, float red, float green, float blue, float detail,
                                  float opacity) {
    texop::fractal_noise(2, 32, seed(), 128, 137, 6, false);
    texop::scale_rgb(3, 3, red, green, blue);
    texop::blend(3, 2, 4, 1.0f, -1.0f);
    if (detail != 0.0f) {
        texop::fractal_noise(1, 64, seed(), 256, 140, 4, true);
        texop::blend(1, 4, 4, detail, 1.0f);
    }
    uint32_t texture = 0;
    const TexCanvas& canvas = texgen_canvas();
    if (canvas.width == width && canvas.height == height && width > 0 && height > 0) {
        texture = texture_from_pixels(tex_layer(tex_result_layer), static_cast<uint32_t>(width),
                                      static_cast<uint32_t>(height), GL_RGBA, gl_caps().mipmap_filter, GL_REPEAT,
                                      static_cast<uint8_t>(opacity_alpha(opacity)), true, false, true);
    }
    texgen_release();
    return texture;
}

void compute_roughness(Terrain& t) {
    const std::size_t n = static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height);
    if (!terrain_side_valid(t.width) || !terrain_side_valid(t.height) || t.heights.size() < n) return;
    t.roughness.assign(n, 0);
    roughness_node(t, Tree{t.width, t.height}, t.width / 2, t.height / 2, t.width / 2, t.height / 2);
}

void place_objects(Terrain& t, int32_t shift, int32_t object_count) {
    const std::size_t n = static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height);
    if (!terrain_side_valid(t.width) || !terrain_side_valid(t.height) || t.roughness.size() < n) return;
    t.placement.assign(n, 0);
    PlaceWalk walk{t, Tree{t.width, t.height}, static_cast<uint32_t>(shift) & 31u,
                   std::clamp(object_count, 0, terrain_max_placeable),
                   static_cast<int32_t>(static_cast<uint32_t>(t.width) >> 6)};
    walk.node(t.width / 2, t.height / 2, t.width / 2, t.height / 2);
}

TerrainParams terrain_params(std::span<const ShortStr> values) {
    TerrainParams p;
    if (values.size() < 14) return p;
    const auto v = [&](std::size_t i) -> const ShortStr& { return values[i]; };
    p.valid = true;
    p.name = v(0);
    p.width = script_whole(v(1));
    p.height = script_whole(v(2));
    if (contains(v(3), ".TEX")) p.height_program = v(3);
    else p.displacement = script_number(v(3));
    p.colour = Vec3{script_number(v(4)), script_number(v(5)), script_number(v(6))};
    p.detail = script_number(v(7));
    p.draw_option = script_whole(v(8));
    if (letter(v(9))) p.material = v(9);
    else p.opacity = script_number(v(9));
    p.draw_factors = Vec3{script_number(v(10)), script_number(v(11)), script_number(v(12))};
    p.placement_shift = script_whole(v(13));
    if (values.size() >= 15) {
        if (v(14) == "MODULATE") p.texture_mode = GL_MODULATE;
        else if (v(14) == "REPLACE") p.texture_mode = GL_REPLACE;
    }
    if (values.size() >= 15 && contains(v(14), ".3DS")) p.model = v(14);
    else if (values.size() >= 16 && contains(v(15), ".3DS")) p.model = v(15);
    return p;
}

int32_t terrain_create(std::span<const ShortStr> values) { return terrain_create(terrain_params(values)); }

int32_t terrain_create(const TerrainParams& p) {
    if (!p.valid) return -1;
    const int32_t width = p.width, height = p.height;
    // Sides that are not powers of two in range would never end the
    // quadtree walks or would read outside the maps: no terrain at all.
    if (!terrain_side_valid(width) || !terrain_side_valid(height)) return -1;

    SceneState& state = scene_state();
    Terrain& t = state.terrain_list.emplace_back();
    t.name = p.name;
    t.draw_option = p.draw_option;
    t.width = width;
    t.height = height;
    t.draw_factors = p.draw_factors;

    // The scene: the model file's objects, made static, or empty.
    const std::string_view model = p.model;
    Scene& scene = state.scene_list.emplace_back();
    if (!model.empty()) {
        load_3ds(model, scene);
        for (SceneObject& o : scene.objects) make_static(o);
        scene.name = p.name;
    } else {
        scene_init(scene, p.name);
    }
    const int32_t models = static_cast<int32_t>(scene.objects.size());
    t.scene_index = static_cast<int32_t>(state.scene_list.size() - 1);
    t.object_index = scene_add_object(scene, p.name);

    const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    t.heights.assign(n, 0);
    t.roughness.assign(n, 0);
    t.placement.assign(n, 0);
    // The drawing's scratch, sized here so that the first frame of a big
    // terrain does not pay for it (up to 67 MB at 4096 x 4096).
    t.node_map.reserve(n);
    t.vertex_slots.assign(terrain_sample_count(width, height), -1);

    // Heights; the canvas stays for the texture.
    if (!p.height_program.empty()) {
        texgen_create(width, height);
        texgen_read_program_file(p.height_program);
        texgen_run_program();
        heights_from_canvas(t.heights, width, height);
    } else {
        terrain_height_generate(t.heights, width, height, p.displacement);
    }

    // The terrain's material: generated, or found by name.
    uint32_t texture = 0;
    bool translucent = false;
    if (p.material.empty()) {
        texture = terrain_texture_generate(width, height, p.colour.x, p.colour.y, p.colour.z, p.detail, p.opacity);
        translucent = opacity_alpha(p.opacity) < 255;
        material_append(Material{short_str(p.name), translucent, texture});
    } else {
        texgen_release();
        if (const Material* m = material_find(p.material)) {
            texture = m->texture;
            translucent = m->translucent;
        }
    }

    SceneObject& o = scene.objects[static_cast<std::size_t>(t.object_index)];
    o.terrain_mesh = true;
    o.texture = texture;
    o.blend_on = translucent;
    o.texture_mode = p.texture_mode;

    // Room for the first frames' meshes; the counts stay 0 until drawn.
    t.vertex_capacity = terrain_start_vertices;
    t.face_capacity = terrain_start_faces;
    o.mesh.vertices.reserve(terrain_start_vertices);
    o.mesh.tex_coords.reserve(terrain_start_vertices);
    o.mesh.vertex_normals.reserve(terrain_start_vertices);
    o.mesh.faces.reserve(terrain_start_faces);

    compute_roughness(t);
    if (!model.empty()) place_objects(t, p.placement_shift, models);
    return t.scene_index;
}
