// Level-of-detail terrain drawing: the per-frame rebuild on the CPU (where
// nodes split for each detail level, the view test, the fans and their
// joins, the growing arrays, the placements) and whole frames drawn under
// the virtual display (the terrain's texture and a placed model on screen,
// the same frame twice, the cases that draw nothing).
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "chunk_builder.h"
#include "common/engine_state.h"
#include "cubes.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "image/image.h"
#include "render/render.h"
#include "render/render_local.h"
#include "saved_display_state.h"
#include "scene_teardown.h"
#include "scene/scene_local.h"
#include "temp_dir.h"
#include "textures/textures.h"

namespace {

// ---- The rebuild on the CPU ----------------------------------------------------------

// A square terrain of side n whose x and y extents equal n, so sample i
// lies at X(i) = i - n / 2 exactly.
struct Field {
    int32_t n;
    std::vector<uint8_t> heights, roughness, placement;
    explicit Field(int32_t side)
        : n(side), heights(static_cast<std::size_t>(side) * side, 0), roughness(heights), placement(heights) {}
    uint8_t& at(std::vector<uint8_t>& map, int32_t x, int32_t y) { return map[static_cast<std::size_t>(y) * n + x]; }
};

// Matrices that put every point at the middle of a 320 x 240 viewport: no
// node is ever out of view.
struct View {
    std::array<double, 16> model{}, projection{};
    std::array<int, 4> viewport{0, 0, 320, 240};
    View() {
        for (int i = 0; i < 16; i += 5) model[static_cast<std::size_t>(i)] = 1e-6, projection[static_cast<std::size_t>(i)] = 1.0;
        model[15] = 1.0;
    }
};

struct Build {
    SceneObject object;
    std::vector<uint8_t> map;
    std::vector<int32_t> slots;
    std::array<TerrainPlacement, terrain_placement_slots> placements{};
    int32_t vertex_capacity = terrain_start_vertices;
    int32_t face_capacity = terrain_start_faces;
    int32_t placed = 0;
};

void build(Build& b, Field& f, Vec3 camera, int32_t option, const View& view = View{}, float height_scale = 0.0f,
           int32_t limit = terrain_placement_limit) {
    TerrainMeshInput in;
    in.heights = f.heights;
    in.roughness = f.roughness;
    in.placement = f.placement;
    in.width = in.height = f.n;
    in.resolution = terrain_resolution_factor(option);
    in.roughness_weight = terrain_roughness_weight(option);
    in.factors = Vec3{static_cast<float>(f.n), static_cast<float>(f.n), height_scale};
    in.camera = camera;
    in.model = view.model.data();
    in.projection = view.projection.data();
    in.viewport = view.viewport.data();
    b.placed = terrain_build_mesh(b.object, in, b.placements, limit, b.vertex_capacity, b.face_capacity, b.map, b.slots);
}

uint8_t node(const Build& b, int32_t n, int32_t x, int32_t y) { return b.map[static_cast<std::size_t>(y) * n + x]; }

TEST(TerrainMesh, FarCameraDrawsTheWholeTerrainAsOneFan) {
    Field f(64);
    Build b;
    build(b, f, Vec3{0, 0, 1e6f}, 4);
    ASSERT_EQ(b.object.mesh.vertices.size(), 9u);
    // The root's neighbours wrap onto the root itself, a leaf: all eight.
    ASSERT_EQ(b.object.mesh.faces.size(), 8u);
    // The fan runs from the corner (-32, -32) through the side's midpoint;
    // its fourth face ends at the corner (32, 32).
    const auto p0 = static_cast<std::size_t>(b.object.mesh.faces[0][0]), p1 = static_cast<std::size_t>(b.object.mesh.faces[0][1]),
               p2 = static_cast<std::size_t>(b.object.mesh.faces[0][2]), p5 = static_cast<std::size_t>(b.object.mesh.faces[3][2]);
    EXPECT_EQ(b.object.mesh.vertices[p0].x, 0.0f);
    EXPECT_EQ(b.object.mesh.vertices[p1].x, -32.0f);
    EXPECT_EQ(b.object.mesh.vertices[p1].y, -32.0f);
    EXPECT_EQ(b.object.mesh.vertices[p2].x, 0.0f);
    EXPECT_EQ(b.object.mesh.vertices[p2].y, -32.0f);
    EXPECT_EQ(b.object.mesh.vertices[p5].x, 32.0f);
    EXPECT_EQ(b.object.mesh.vertices[p5].y, 32.0f);
    // Texture coordinates run 0 ... 1 over the terrain, not wrapped.
    EXPECT_EQ(b.object.mesh.tex_coords[p1].u, 0.0f);
    EXPECT_EQ(b.object.mesh.tex_coords[p5].u, 1.0f);
    EXPECT_EQ(b.object.mesh.tex_coords[p5].v, 1.0f);
    for (const Vec3& nrm : b.object.mesh.vertex_normals) EXPECT_TRUE(vec3_equal(nrm, Vec3{0, 0, 1}));
    EXPECT_EQ(b.object.mesh.vertex_normals.size(), 9u);
    EXPECT_EQ(b.object.mesh.tex_coords.size(), 9u);
    // Counter-clockwise seen from +z.
    for (const auto& face : b.object.mesh.faces) {
        const Vec3 &p = b.object.mesh.vertices[static_cast<std::size_t>(face[0])],
                   &q = b.object.mesh.vertices[static_cast<std::size_t>(face[1])],
                   &r = b.object.mesh.vertices[static_cast<std::size_t>(face[2])];
        const double cross = (double(q.x) - p.x) * (double(r.y) - p.y) - (double(q.y) - p.y) * (double(r.x) - p.x);
        EXPECT_GT(cross, 0.0);
    }
    EXPECT_EQ(b.placed, 0);
}

TEST(TerrainMesh, FlatRootSplitsWithinTheDetailLevelsDistance) {
    // Root of 64: s = 64, split while the distance is at most C x 64. The
    // camera's height above the base plane counts fully.
    struct Case {
        int32_t option;
        float reach;
    };
    const Case cases[] = {{0, 96}, {1, 144}, {2, 192}, {3, 240}, {4, 288}, {-3, 96}, {9, 288}};
    for (const Case& c : cases) {
        Field f(64);
        Build near, far;
        build(near, f, Vec3{0, 0, c.reach}, c.option);
        build(far, f, Vec3{0, 0, std::nextafter(c.reach, 1e9f)}, c.option);
        EXPECT_EQ(node(near, 64, 32, 32), terrain_node_split) << c.option;
        EXPECT_EQ(node(far, 64, 32, 32), terrain_node_leaf) << c.option;
        EXPECT_EQ(far.object.mesh.faces.size(), 8u);
    }
    EXPECT_EQ(terrain_resolution_factor(4), 3 * terrain_resolution_factor(0));
}

TEST(TerrainMesh, RoughNodeSplitsFromFarther) {
    // The half-size-4 node at (4, 4) lies at X = Y = -28; its ancestors are
    // made rough enough to split for any camera in this test.
    for (uint8_t r : {uint8_t{200}, uint8_t{0}}) {
        Field f(64);
        for (auto [x, y] : {std::pair{32, 32}, {16, 16}, {8, 8}}) f.at(f.roughness, x, y) = 255;
        f.at(f.roughness, 4, 4) = r;
        // Roughness 200 at level 0: within 1.5 x 200 = 300; flat: 1.5 x 8 = 12.
        const float reach = r == 200 ? 300.0f : 12.0f;
        Build near, far;
        build(near, f, Vec3{-28, -28, reach}, 0);
        build(far, f, Vec3{-28, -28, reach + 0.5f}, 0);
        EXPECT_EQ(node(near, 64, 8, 8), terrain_node_split);
        EXPECT_EQ(node(far, 64, 8, 8), terrain_node_split);
        EXPECT_EQ(node(near, 64, 4, 4), terrain_node_split) << int(r);
        EXPECT_EQ(node(far, 64, 4, 4), terrain_node_leaf) << int(r);
    }
}

// The leaves of a rebuild in emission order, with their half-sizes.
struct Leaf {
    int32_t x, y, d;
};
void leaves(const Build& b, int32_t n, int32_t x, int32_t y, int32_t d, std::vector<Leaf>& out) {
    const uint8_t v = node(b, n, x, y);
    if (v == terrain_node_leaf) out.push_back({x, y, d});
    if (v != terrain_node_split) return;
    const int32_t h = d / 2;
    leaves(b, n, x - h, y - h, h, out);
    leaves(b, n, x - h, y + h, h, out);
    leaves(b, n, x + h, y + h, h, out);
    leaves(b, n, x + h, y - h, h, out);
}

// A rough random field, as the loader makes its maps.
Field rough_field(int32_t n, unsigned seed) {
    Field f(n);
    std::srand(seed);
    Terrain t;
    t.width = t.height = n;
    t.heights.resize(static_cast<std::size_t>(n) * n);
    for (uint8_t& h : t.heights) h = static_cast<uint8_t>(std::rand() % 64);
    compute_roughness(t);
    f.heights = t.heights;
    f.roughness = t.roughness;
    return f;
}

TEST(TerrainMesh, LeavesMeetFinerNeighboursWithoutCracks) {
    Field f = rough_field(128, 7);
    Build b;
    build(b, f, Vec3{-50, -40, 10}, 2, View{}, 20.0f);
    std::vector<Leaf> all;
    leaves(b, 128, 64, 64, 64, all);
    ASSERT_GT(all.size(), 50u);
    const std::vector<Vec3>& v = b.object.mesh.vertices;
    // Grid coordinates of a vertex: the extents equal the side, so
    // X = i - 64 exactly.
    const auto grid = [&](int32_t index) {
        const Vec3& p = v[static_cast<std::size_t>(index)];
        return std::pair<int32_t, int32_t>{static_cast<int32_t>(p.x) + 64, static_cast<int32_t>(p.y) + 64};
    };
    // Every face starts at its fan's centre; the fans in emission order.
    std::vector<int32_t> bases;
    for (const auto& face : b.object.mesh.faces)
        if (bases.empty() || bases.back() != face[0]) bases.push_back(face[0]);
    ASSERT_EQ(bases.size(), all.size());

    const auto wrap = [](int32_t c) { return c & 127; };
    int joins = 0, beyond_nine = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const Leaf& l = all[k];
        const int32_t base = bases[k];
        EXPECT_EQ(grid(base), (std::pair<int32_t, int32_t>{l.x, l.y}));
        // The points the fan passes through, on the grid (fans share
        // vertices, so the indices tell nothing).
        std::vector<std::pair<int32_t, int32_t>> used;
        for (const auto& face : b.object.mesh.faces)
            if (face[0] == base)
                for (int32_t c : face) used.push_back(grid(c));
        const std::array<std::pair<int32_t, int32_t>, 4> across{
            {{l.x, l.y - 2 * l.d}, {l.x + 2 * l.d, l.y}, {l.x, l.y + 2 * l.d}, {l.x - 2 * l.d, l.y}}};
        const std::array<std::pair<int32_t, int32_t>, 4> midpoint{
            {{l.x, l.y - l.d}, {l.x + l.d, l.y}, {l.x, l.y + l.d}, {l.x - l.d, l.y}}};
        // Beyond the centre, corners and midpoints: a neighbour two or more
        // levels finer.
        for (const auto& [ux, uy] : used)
            beyond_nine += std::abs(ux - l.x) % l.d != 0 || std::abs(uy - l.y) % l.d != 0;
        for (std::size_t s = 0; s < 4; ++s) {
            const uint8_t n = node(b, 128, wrap(across[s].first), wrap(across[s].second));
            const bool has_mid = std::find(used.begin(), used.end(), midpoint[s]) != used.end();
            // A finer neighbour's corner sits on the leaf's midpoint; a
            // coarser one has no vertex there.
            if (n == terrain_node_split) {
                EXPECT_TRUE(has_mid) << l.x << "," << l.y << " side " << s;
                ++joins;
            }
            if (n == terrain_node_unvisited) {
                EXPECT_FALSE(has_mid) << l.x << "," << l.y << " side " << s;
            }
        }
    }
    EXPECT_GT(joins, 10);
    // Some neighbours are two or more levels finer: their fans needed
    // points beyond the nine.
    EXPECT_GT(beyond_nine, 0);

    // No crack: no vertex of any triangle lies inside the outer edge of
    // another (a T-junction).
    std::set<std::pair<int32_t, int32_t>> used_points;
    for (const auto& face : b.object.mesh.faces)
        for (int32_t c : face) used_points.insert(grid(c));
    int t_junctions = 0;
    for (const auto& face : b.object.mesh.faces) {
        const auto [ax, ay] = grid(face[1]);
        const auto [bx, by] = grid(face[2]);
        ASSERT_TRUE(ax == bx || ay == by);
        const int32_t steps = std::max(std::abs(bx - ax), std::abs(by - ay));
        for (int32_t i = 1; i < steps; ++i)
            t_junctions += used_points.count({ax + (bx - ax) / steps * i, ay + (by - ay) / steps * i}) != 0;
    }
    EXPECT_EQ(t_junctions, 0);
}

TEST(TerrainMesh, ArraysGrowInStepsAndAreKept) {
    Field f = rough_field(256, 3);
    Build b;
    build(b, f, Vec3{0, 0, 5}, 4, View{}, 30.0f);
    const std::size_t nv = b.object.mesh.vertices.size(), nf = b.object.mesh.faces.size();
    ASSERT_GT(nv, static_cast<std::size_t>(terrain_start_vertices));
    ASSERT_GT(nf, static_cast<std::size_t>(terrain_start_faces));
    EXPECT_EQ((b.vertex_capacity - terrain_start_vertices) % terrain_capacity_step, 0);
    EXPECT_EQ((b.face_capacity - terrain_start_faces) % terrain_capacity_step, 0);
    EXPECT_LT(static_cast<int64_t>(nv), b.vertex_capacity);
    EXPECT_LT(static_cast<int64_t>(nf), b.face_capacity);
    EXPECT_GE(b.object.mesh.vertices.capacity(), static_cast<std::size_t>(b.vertex_capacity));
    EXPECT_GE(b.object.mesh.faces.capacity(), static_cast<std::size_t>(b.face_capacity));
    EXPECT_EQ(b.object.mesh.tex_coords.size(), nv);
    EXPECT_EQ(b.object.mesh.vertex_normals.size(), nv);
    for (const auto& face : b.object.mesh.faces)
        for (int32_t c : face) ASSERT_TRUE(c >= 0 && static_cast<std::size_t>(c) < nv);

    // The same frame again: the same mesh, no array moved or grew.
    const std::vector<Vec3> first = b.object.mesh.vertices;
    const Vec3* data = b.object.mesh.vertices.data();
    const int32_t vc = b.vertex_capacity, fc = b.face_capacity;
    build(b, f, Vec3{0, 0, 5}, 4, View{}, 30.0f);
    EXPECT_EQ(b.object.mesh.vertices.data(), data);
    EXPECT_EQ(b.vertex_capacity, vc);
    EXPECT_EQ(b.face_capacity, fc);
    ASSERT_EQ(b.object.mesh.vertices.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_TRUE(vec3_equal(first[i], b.object.mesh.vertices[i]));

    // A farther camera makes fewer triangles; the capacities never shrink.
    build(b, f, Vec3{0, 0, 400}, 0, View{}, 30.0f);
    EXPECT_LT(b.object.mesh.faces.size(), nf);
    EXPECT_EQ(b.vertex_capacity, vc);
}

TEST(TerrainMesh, PlacementsAtSplitNodesUpToTheLimit) {
    Field f(256);
    std::fill(f.roughness.begin(), f.roughness.end(), 255);
    std::fill(f.placement.begin(), f.placement.end(), 3);
    for (uint8_t& h : f.heights) h = 100;
    struct Case {
        int32_t limit;
        int32_t expect;
    };
    for (const Case& c : {Case{terrain_placement_limit, 299}, Case{5, 5}, Case{0, 0}, Case{1000, 300}}) {
        Build b;
        build(b, f, Vec3{0, 0, 10}, 4, View{}, 51.0f, c.limit);
        EXPECT_EQ(b.placed, c.expect) << c.limit;
        for (int32_t k = 0; k < b.placed; ++k) {
            const TerrainPlacement& p = b.placements[static_cast<std::size_t>(k)];
            EXPECT_EQ(p.object, 2);
            EXPECT_FLOAT_EQ(p.angle, 140.0f);
            EXPECT_FLOAT_EQ(p.position.z, 20.0f);  // 100 / 255 x 51
            const int32_t x = static_cast<int32_t>(p.position.x) + 128, y = static_cast<int32_t>(p.position.y) + 128;
            EXPECT_EQ(node(b, 256, x & 255, y & 255), terrain_node_split);
        }
    }
    // The first placement is the root's.
    Build b;
    build(b, f, Vec3{0, 0, 10}, 4, View{}, 51.0f);
    EXPECT_EQ(b.placements[0].position.x, 0.0f);
    EXPECT_EQ(b.placements[0].position.y, 0.0f);
}

TEST(TerrainMesh, NodeOutOfViewIsDroppedAndItsNeighbourStillSplitsItsSide) {
    // x in [-32, 0] fills the viewport's width, y and depth always fit: the
    // half-size-4 node at (36, 36) covers x 0 ... 8, right of the view.
    View v;
    v.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    v.projection = {1.0 / 16, 0, 0, 0, 0, 1e-6, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    Field f(64);
    Build b;
    // Level 0: a flat half-size-4 node splits within 12. The camera is 5
    // from (36, 36) and 13 from its left neighbour (28, 36), a leaf.
    build(b, f, Vec3{9, 4, 0}, 0, v);
    EXPECT_EQ(node(b, 64, 36, 36), terrain_node_culled);
    EXPECT_EQ(node(b, 64, 28, 36), terrain_node_leaf);
    bool found = false, uses_p4 = false;
    // Every face starts at its fan's centre.
    for (const auto& face : b.object.mesh.faces) {
        const Vec3& c = b.object.mesh.vertices[static_cast<std::size_t>(face[0])];
        // Nothing of the dropped node is drawn.
        EXPECT_FALSE(c.x > 0 && c.x < 8 && c.y > 0 && c.y < 8) << c.x << "," << c.y;
    }
    for (const auto& face : b.object.mesh.faces) {
        const Vec3& c = b.object.mesh.vertices[static_cast<std::size_t>(face[0])];
        if (c.x != -4.0f || c.y != 4.0f) continue;
        found = true;
        // The leaf's right side goes through its midpoint (32, 36), P4.
        for (const int32_t i : face) {
            const Vec3& p = b.object.mesh.vertices[static_cast<std::size_t>(i)];
            uses_p4 = uses_p4 || (p.x == 0.0f && p.y == 4.0f);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(uses_p4);
}

TEST(TerrainMesh, BadInputMakesAnEmptyMesh) {
    Field f(64);
    Build b;
    build(b, f, Vec3{0, 0, 1e6f}, 0);
    ASSERT_FALSE(b.object.mesh.faces.empty());
    TerrainMeshInput in;
    in.heights = f.heights;
    in.roughness = f.roughness;
    in.placement = f.placement;
    in.width = 64;
    in.height = 128;  // the maps hold only 64 x 64
    View v;
    in.model = v.model.data();
    in.projection = v.projection.data();
    in.viewport = v.viewport.data();
    EXPECT_EQ(terrain_build_mesh(b.object, in, b.placements, 299, b.vertex_capacity, b.face_capacity, b.map, b.slots), 0);
    EXPECT_TRUE(b.object.mesh.faces.empty());
    EXPECT_TRUE(b.object.mesh.vertices.empty());
}

// The mesh as OpenGL is given it: for each triangle in order, each corner's
// position, normal and texture coordinates, whatever the vertices' order or
// sharing.
std::vector<float> triangle_corners(const SceneObject& o) {
    std::vector<float> out;
    out.reserve(o.mesh.faces.size() * 24);
    for (const auto& face : o.mesh.faces)
        for (const int32_t c : face) {
            const auto i = static_cast<std::size_t>(c);
            const Vec3 &p = o.mesh.vertices[i], &n = o.mesh.vertex_normals[i];
            const TexCoord& uv = o.mesh.tex_coords[i];
            out.insert(out.end(), {p.x, p.y, p.z, n.x, n.y, n.z, uv.u, uv.v});
        }
    return out;
}

// FNV-1a over the bytes of the floats.
uint64_t digest(const std::vector<float>& values) {
    uint64_t h = 14695981039346656037ull;
    for (const float f : values) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof bits);
        for (int k = 0; k < 4; ++k) h = (h ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
    }
    return h;
}

TEST(TerrainMesh, SharedVerticesKeepTheFansTriangles) {
    // The digests were taken from the rebuild when each fan still made its
    // own nine or more vertices: sharing them must leave every triangle, in
    // order, with the same corners to the last bit.
    View cut;  // the half-size-4 node at (36, 36) of a 64 field is out of view
    cut.model = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    cut.projection = {1.0 / 16, 0, 0, 0, 0, 1e-6, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    struct Case {
        const char* what;
        int32_t side;
        unsigned seed;  // 0: flat
        Vec3 camera;
        int32_t option;
        float height_scale;
        View view;
        std::size_t faces;
        uint64_t digest;
    };
    const Case cases[] = {
        {"one fan, its corners on both ends of the wrap", 64, 0, {0, 0, 1e6f}, 4, 0.0f, View{}, 8, 0xc5c4a10f798d4645},
        {"rough, joins up to several levels", 128, 7, {-50, -40, 10}, 2, 20.0f, View{}, 15164, 0xa8433733799c2b60},
        {"rough, fine along two edges", 128, 5, {-60, 60, 8}, 4, 20.0f, View{}, 19714, 0x6d1ab71d13a43c97},
        {"rough, many leaves", 256, 3, {0, 0, 5}, 4, 30.0f, View{}, 75992, 0x208cfb5e5cc599d6},
        {"a node out of view", 64, 0, {9, 4, 0}, 0, 0.0f, cut, 216, 0xff0fbf7826354be5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Field f = c.seed != 0 ? rough_field(c.side, c.seed) : Field(c.side);
        Build b;
        build(b, f, c.camera, c.option, c.view, c.height_scale);
        const SceneObject& o = b.object;
        EXPECT_EQ(o.mesh.faces.size(), c.faces);
        EXPECT_EQ(digest(triangle_corners(o)), c.digest) << std::hex << digest(triangle_corners(o));

        // Each sample once: no two vertices with the same texture
        // coordinates (which name the sample), and every vertex used.
        std::set<std::pair<float, float>> samples;
        for (const TexCoord& uv : o.mesh.tex_coords) EXPECT_TRUE(samples.insert({uv.u, uv.v}).second) << uv.u << "," << uv.v;
        std::vector<bool> used(o.mesh.vertices.size(), false);
        for (const auto& face : o.mesh.faces)
            for (const int32_t i : face) used[static_cast<std::size_t>(i)] = true;
        EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
        // The same frame again reuses the slots left by the first: the same mesh.
        const std::vector<float> first = triangle_corners(o);
        const std::size_t vertices = o.mesh.vertices.size();
        build(b, f, c.camera, c.option, c.view, c.height_scale);
        EXPECT_EQ(b.object.mesh.vertices.size(), vertices);
        EXPECT_TRUE(triangle_corners(b.object) == first);
    }
}

// ---- Frames ------------------------------------------------------------------------------

constexpr int W = testgl::window_width;
constexpr int H = testgl::window_height;

class TerrainFrame : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::scene_base_state(200.0, 4.0 / 3.0);
        scene_state_reset();
        green_ = testgl::solid_texture(0, 200, 0);
        red_ = testgl::solid_texture(220, 0, 0);
        make_terrain();
    }
    void TearDown() override {
        testgl::end_scene_test(std::array<GLuint, 2>{green_, red_});
        scene_state_reset();
    }

    // Scene 0: a flat 64 x 64 terrain spanning -32 ... 32, green, with the
    // red cube placed at its centre. Scene 1 shows it from above (+z, the
    // side its faces turn to), rolled so that the picture is upright.
    void make_terrain() {
        SceneState& st = scene_state();
        Scene& land = st.scene_list.emplace_back();
        scene_init(land, "LAND");
        // A rock standing on z = 0.
        SceneObject rock = testgl::cube("ROCK", red_, {.half = 3.0f, .centre = {0, 0, 3.0f}});
        rock.texture_mode = GL_REPLACE;
        rock.frustum_test = true;
        land.objects.push_back(rock);
        const int32_t index = scene_add_object(land, "LAND");
        SceneObject& o = land.objects[static_cast<std::size_t>(index)];
        o.terrain_mesh = true;
        o.texture = green_;
        o.texture_mode = GL_REPLACE;
        Terrain& t = st.terrain_list.emplace_back();
        t.name = "LAND";
        t.width = t.height = 64;
        t.heights.assign(64 * 64, 0);
        t.roughness = t.heights;
        t.placement = t.heights;
        t.placement[32 * 64 + 32] = 1;  // the root's centre holds object 0
        t.draw_factors = Vec3{64, 64, 0};
        t.vertex_capacity = terrain_start_vertices;
        t.face_capacity = terrain_start_faces;
        t.scene_index = 0;
        t.object_index = index;

        Scene& view = st.scene_list.emplace_back();
        scene_init(view, "VIEW");
        view.ambient_enabled = false;
        view.terrain_index = 0;
        SceneCamera& cam = view.cameras.emplace_back();
        cam.name = "CAM";
        cam.position = Vec3{0, -30, 30};
        cam.target = Vec3{0, 0, 0};
        cam.bank = 180.0f;
    }
    static Scene& view() { return scene_state().scene_list[1]; }
    static Terrain& terrain() { return scene_state().terrain_list[0]; }

    std::vector<uint8_t> frame() {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene_render(view(), 0, 0);
        return testgl::read_pixels(0, 0, W, H);
    }
    static int count(const std::vector<uint8_t>& px, const std::function<bool(int, int, int)>& is) {
        int n = 0;
        for (std::size_t i = 0; i < px.size(); i += 4) n += is(px[i], px[i + 1], px[i + 2]);
        return n;
    }
    static bool green(int r, int g, int b) { return r < 10 && std::abs(g - 200) < 6 && b < 10; }
    static bool red(int r, int g, int b) { return std::abs(r - 220) < 6 && g < 10 && b < 10; }
    static bool dark(int r, int g, int b) { return r < 8 && g < 8 && b < 8; }

    GLuint green_ = 0, red_ = 0;
    testsupport::SavedDisplayState saved_;
};

TEST_F(TerrainFrame, ShowsTheTerrainsTextureAndThePlacedModel) {
    const std::vector<uint8_t> px = frame();
    EXPECT_EQ(terrain().placement_count, 1);
    // The cube stands at the target: the middle of the picture is red.
    const std::size_t mid = (static_cast<std::size_t>(H / 2) * W + W / 2) * 4;
    EXPECT_TRUE(red(px[mid], px[mid + 1], px[mid + 2]));
    // The terrain fills the lower part of the picture, the sky above its
    // far edge stays black.
    const std::size_t low = (static_cast<std::size_t>(20) * W + W / 2) * 4;
    EXPECT_TRUE(green(px[low], px[low + 1], px[low + 2]));
    const std::size_t top = (static_cast<std::size_t>(H - 3) * W + W / 2) * 4;
    EXPECT_TRUE(dark(px[top], px[top + 1], px[top + 2]));
    EXPECT_GT(count(px, green), W * H / 4);
    EXPECT_GT(count(px, red), 200);
    // Every lit pixel is one of the two colours (no cracks, no stray fans).
    EXPECT_EQ(count(px, [](int r, int g, int b) { return !dark(r, g, b) && !green(r, g, b) && !red(r, g, b); }), 0);

    if (const char* out = std::getenv("NEBEL_TERRAIN_PNG")) {
        std::string error;
        EXPECT_TRUE(testgl::write_png(out, px, W, H, error)) << error;
    }
}

TEST_F(TerrainFrame, TheSameFrameTwiceGivesTheSameBytes) {
    const std::vector<uint8_t> a = frame();
    const std::vector<uint8_t> b = frame();
    EXPECT_EQ(a, b);
}

TEST_F(TerrainFrame, WithoutItsPlacementOnlyTheTerrainShows) {
    terrain().placement.assign(64 * 64, 0);
    const std::vector<uint8_t> px = frame();
    EXPECT_EQ(terrain().placement_count, 0);
    EXPECT_EQ(count(px, red), 0);
    EXPECT_GT(count(px, green), W * H / 4);
}

TEST_F(TerrainFrame, PlacementsOfTheTerrainObjectOrBeyondAreSkipped) {
    // 2 names the terrain object itself, 3 nothing.
    for (uint8_t v : {uint8_t{2}, uint8_t{3}}) {
        terrain().placement[32 * 64 + 32] = v;
        const std::vector<uint8_t> px = frame();
        EXPECT_EQ(terrain().placement_count, 1);
        EXPECT_EQ(count(px, red), 0);
    }
}

// A toon-shaded placed model takes the drawing scene's light in its own
// space: moved to its placement and turned by its angle.
TEST_F(TerrainFrame, PlacedObjectsSeeTheLightsInTheirOwnSpace) {
    SceneLight& light = view().lights.emplace_back();
    light.position = Vec3{20, 0, 3};
    SceneObject& rock = scene_state().scene_list[0].objects[0];
    rock.toon.toon_on = true;
    rock.toon.toon_mode = GL_MODULATE;
    rock.textured = false;
    // The mean toon coordinate of the cube's +x face (vertices 8-11) and of
    // its -x face (12-15).
    const auto sides = [&] {
        double plus = 0, minus = 0;
        for (int i = 0; i < 4; ++i) {
            plus += rock.mesh.tex_coords[static_cast<std::size_t>(8 + i)].u;
            minus += rock.mesh.tex_coords[static_cast<std::size_t>(12 + i)].u;
        }
        return std::pair<double, double>{plus / 4, minus / 4};
    };
    frame();
    ASSERT_EQ(terrain().placement_count, 1);
    EXPECT_EQ(terrain().placements[0].angle, 0.0f);
    const auto [plus0, minus0] = sides();
    EXPECT_GT(plus0, minus0 + 0.2);
    // A height of 128 at the node turns the cube by 179.2 degrees: now its
    // -x face looks towards the light.
    terrain().heights[32 * 64 + 32] = 128;
    frame();
    EXPECT_NEAR(terrain().placements[0].angle, 179.2f, 1e-4);
    const auto [plus1, minus1] = sides();
    EXPECT_GT(minus1, plus1 + 0.2);
}

TEST_F(TerrainFrame, NothingIsDrawnWithoutACameraOrATerrain) {
    const std::function<void()> breakers[] = {
        [] { view().current_camera = 1; },
        [] { view().current_camera = -1; },
        [] { view().cameras.clear(); },
        [] { view().terrain_index = 5; },
        [] { terrain().scene_index = 9; },
        [] { terrain().object_index = 7; },
    };
    for (const auto& breaker : breakers) {
        scene_state_reset();
        make_terrain();
        breaker();
        const std::vector<uint8_t> px = frame();
        EXPECT_EQ(count(px, dark), W * H);
    }
}

TEST_F(TerrainFrame, ATranslucentTerrainBlendsAndPutsTheStateBack) {
    SceneObject& o = scene_state().scene_list[0].objects.back();
    o.blend_on = true;
    o.blend_src = GL_ONE;
    o.blend_dst = GL_ONE;
    const std::vector<uint8_t> px = frame();
    EXPECT_GT(count(px, green), W * H / 4);
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask, GL_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

// Sharing a vertex between fans must not change a pixel: the rebuilt mesh
// of a rough field, drawn textured (a texture whose every texel differs),
// lit and fogged, gives the same bytes as the same triangles each with
// vertices of its own.
TEST_F(TerrainFrame, SharedVerticesDrawTheSameBytesAsOwnVertices) {
    std::vector<uint8_t> rgba(64 * 64 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const auto k = static_cast<uint32_t>(i / 4);
        rgba[i] = static_cast<uint8_t>(k * 37);
        rgba[i + 1] = static_cast<uint8_t>(k / 64 * 4);
        rgba[i + 2] = static_cast<uint8_t>((k % 64) * 4);
        rgba[i + 3] = 255;
    }
    const GLuint texture = testgl::texture_from(rgba, 64, 64, GL_LINEAR);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(-20, -90, 45, 0, 0, 0, 0, 0, 1);
    Field f = rough_field(128, 11);
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    TerrainMeshInput in;
    in.heights = f.heights;
    in.roughness = f.roughness;
    in.placement = f.placement;
    in.width = in.height = f.n;
    in.resolution = terrain_resolution_factor(4);
    in.roughness_weight = terrain_roughness_weight(4);
    in.factors = Vec3{128, 128, 25};
    in.camera = Vec3{-20, -90, 45};
    in.model = model;
    in.projection = projection;
    in.viewport = viewport;
    Build b;
    terrain_build_mesh(b.object, in, b.placements, 0, b.vertex_capacity, b.face_capacity, b.map, b.slots);
    SceneObject& shared = b.object;
    ASSERT_GT(shared.mesh.faces.size(), 2000u);
    ASSERT_LT(shared.mesh.vertices.size(), shared.mesh.faces.size());
    SceneObject own;
    for (const auto& face : shared.mesh.faces) {
        const auto first = static_cast<int32_t>(own.mesh.vertices.size());
        for (const int32_t c : face) {
            const auto i = static_cast<std::size_t>(c);
            own.mesh.vertices.push_back(shared.mesh.vertices[i]);
            own.mesh.vertex_normals.push_back(shared.mesh.vertex_normals[i]);
            own.mesh.tex_coords.push_back(shared.mesh.tex_coords[i]);
        }
        own.mesh.faces.push_back({first, first + 1, first + 2});
    }
    for (SceneObject* o : {&shared, &own}) {
        o->texture = texture;
        o->texture_mode = GL_MODULATE;
        o->frustum_test = false;
    }

    testgl::one_light(0.9f);
    const GLfloat light_at[4] = {0.3f, -0.5f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light_at);
    const GLfloat fog_colour[4] = {0.2f, 0.3f, 0.5f, 1.0f};
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 60.0f);
    glFogf(GL_FOG_END, 180.0f);
    glFogfv(GL_FOG_COLOR, fog_colour);
    const auto draw = [&](SceneObject& o) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        object_draw(o, view(), 0, {});
        return testgl::read_pixels(0, 0, W, H);
    };
    const std::vector<uint8_t> a = draw(shared), c = draw(own);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDeleteTextures(1, &texture);
    // The terrain fills most of the picture, in many colours.
    EXPECT_GT(count(a, [](int r, int g, int bl) { return !dark(r, g, bl); }), W * H / 2);
    std::set<uint32_t> colours;
    for (std::size_t i = 0; i < a.size(); i += 4) colours.insert(uint32_t(a[i]) << 16 | uint32_t(a[i + 1]) << 8 | a[i + 2]);
    EXPECT_GT(colours.size(), 1000u);
    EXPECT_TRUE(a == c);
}

// A model file of pyramids standing on z = 0 and pointing to +z, each
// named, faces outwards.
std::vector<uint8_t> pyramids(const std::vector<std::pair<std::string, float>>& shapes) {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor);
    for (const auto& [name, r] : shapes) {
        const float h = 3.0f * r;
        b.open(chunk_object).str(name).open(chunk_mesh);
        b.open(chunk_vertices).u16(5).floats({-r, -r, 0, r, -r, 0, r, r, 0, -r, r, 0, 0, 0, h}).close();
        b.open(chunk_tex_coords).u16(5).floats({0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f}).close();
        b.open(chunk_mesh_matrix).floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}).close();
        b.open(chunk_faces).u16(6);
        for (const auto& f : {std::array<uint16_t, 3>{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 3, 2}, {0, 2, 1}})
            b.u16(f[0]).u16(f[1]).u16(f[2]).u16(0);
        b.close();
        b.close().close();
    }
    b.close().close();
    return b.bytes();
}

// A generated landscape as a script makes it: the built-in height field and
// texture, two kinds of pyramid strewn over it, seen from above its edge.
// The background is magenta, which the landscape's texture never is: any
// magenta pixel in the lower half of the picture, where the terrain fills
// the view, is a hole in the mesh.
TEST_F(TerrainFrame, AGeneratedLandscapeHasNoHoles) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(testing::TempDir()) / "terrain_landscape";
    fs::create_directories(dir / "m");
    {
        const std::vector<uint8_t> bytes = pyramids({{"TREE", 2.0f}, {"ROCK", 1.2f}});
        std::ofstream(dir / "m" / "trees.3ds", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    testsupport::ScopedWorkingDir in_dir(dir);
    scene_state_reset();
    textures_reset();
    rand_reset();
    material_append(Material{short_str("BARK"), false, red_});
    const std::string script =
        "[LODTERRAIN]\r\nPARAM = VALE, 256, 256, 10, 0.55, 0.5, 0.3, 0.25, 2, 1, 200, 200, 30, 2, MODULATE, "
        "m\\trees.3ds\r\n[OBJS]\r\nCURRENTOBJ = TREE\r\nTEXTUREMAP = BARK, REPLACE\r\n";
    load_scene_definitions_text(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(script.data()), script.size()));
    ASSERT_EQ(scene_state().terrain_list.size(), 1u);
    ASSERT_EQ(scene_state().scene_list.size(), 1u);
    ASSERT_EQ(scene_state().scene_list[0].objects.size(), 3u);

    Scene& view = scene_state().scene_list.emplace_back();
    scene_init(view, "VIEW");
    view.ambient_enabled = false;
    view.terrain_index = 0;
    SceneCamera& cam = view.cameras.emplace_back();
    cam.position = Vec3{10, -95, 60};
    cam.target = Vec3{0, 0, 10};
    cam.bank = 180.0f;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, 4.0 / 3.0, 1.0, 500.0);
    glMatrixMode(GL_MODELVIEW);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene_render(scene_state().scene_list[1], 0, 0);
    const std::vector<uint8_t> px = testgl::read_pixels(0, 0, W, H);
    glClearColor(0, 0, 0, 1);

    const Terrain& t = scene_state().terrain_list[0];
    EXPECT_GT(t.placement_count, 0);
    EXPECT_LE(t.placement_count, terrain_placement_limit);
    const SceneObject& land = scene_state().scene_list[0].objects[2];
    EXPECT_GT(land.mesh.faces.size(), 1000u);
    int holes = 0, trees = 0;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 4;
            holes += px[i] > 240 && px[i + 1] < 15 && px[i + 2] > 240;
        }
    for (std::size_t i = 0; i < px.size(); i += 4) trees += red(px[i], px[i + 1], px[i + 2]);
    EXPECT_EQ(holes, 0);
    EXPECT_GT(trees, 0);  // some of the placed trees are in view

    if (const char* out = std::getenv("NEBEL_TERRAIN_LANDSCAPE_PNG")) {
        // The picture for the documentation, under a night-blue sky.
        glClearColor(0.05f, 0.07f, 0.2f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene_render(scene_state().scene_list[1], 0, 0);
        const std::vector<uint8_t> shot = testgl::read_pixels(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        std::string error;
        EXPECT_TRUE(testgl::write_png(out, shot, W, H, error)) << error;
    }
    textures_reset();
}

}  // namespace
