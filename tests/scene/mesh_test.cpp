// Normals, bounding boxes and edge lists, and the fast forms against the
// plain (pairwise) ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

#include "scene/scene_local.h"

namespace {

SceneObject make_mesh(std::vector<Vec3> v, std::vector<std::array<int32_t, 3>> f) {
    SceneObject o;
    o.mesh.vertices = std::move(v);
    o.mesh.faces = std::move(f);
    return o;
}

std::vector<std::pair<int, int>> edge_pairs(const SceneObject& o) {
    std::vector<std::pair<int, int>> out;
    for (const EdgeEntry& e : o.mesh.edges) out.emplace_back(e.face, e.other);
    return out;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_normals(const SceneObject& a, const SceneObject& b) {
    ASSERT_EQ(a.mesh.vertex_normals.size(), b.mesh.vertex_normals.size());
    ASSERT_EQ(a.mesh.face_normals.size(), b.mesh.face_normals.size());
    for (std::size_t i = 0; i < a.mesh.vertex_normals.size(); ++i) {
        EXPECT_TRUE(same_bits(a.mesh.vertex_normals[i].x, b.mesh.vertex_normals[i].x) &&
                    same_bits(a.mesh.vertex_normals[i].y, b.mesh.vertex_normals[i].y) &&
                    same_bits(a.mesh.vertex_normals[i].z, b.mesh.vertex_normals[i].z))
            << "vertex " << i;
    }
    for (std::size_t i = 0; i < a.mesh.face_normals.size(); ++i)
        EXPECT_TRUE(same_bits(a.mesh.face_normals[i].x, b.mesh.face_normals[i].x)) << "face " << i;
}

constexpr uint16_t open0 = 0xFFFD, open1 = 0xFFFE, open2 = 0xFFFF;

}  // namespace

TEST(Normals, Cases) {
    const float d = no_direction_normal;
    // One triangle in the xy plane, counter-clockwise: normal +z.
    SceneObject o = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    compute_normals(o);
    for (const Vec3& n : o.mesh.vertex_normals) EXPECT_EQ(n.z, 1.0f);
    EXPECT_EQ(o.mesh.face_normals[0].z, 1.0f);

    // A degenerate face (corners on a line) gets the default direction, and
    // so do its corners; a vertex used by no face too.
    o = make_mesh({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}, {{0, 1, 2}});
    compute_normals(o);
    EXPECT_NEAR(o.mesh.face_normals[0].x, d, 1e-6f);
    EXPECT_NEAR(o.mesh.face_normals[0].y, d, 1e-6f);
    for (const Vec3& n : o.mesh.vertex_normals) {
        EXPECT_NEAR(n.x, d, 1e-6f);
        EXPECT_NEAR(n.z, d, 1e-6f);
    }
    EXPECT_EQ(o.mesh.vertex_normals[3].x, d);  // set, not normalised

    // Two faces at right angles sharing an edge through duplicated
    // vertices: every vertex at a shared position gets the normalised sum of
    // both faces; the larger face weighs more.
    o = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0},        // face 0 in z = 0, area 0.5, normal +z
                   {0, 0, 0}, {0, 0, 2}, {1, 0, 0}},       // face 1 in y = 0, area 1, normal +y
                  {{0, 1, 2}, {3, 4, 5}});
    compute_normals(o);
    // Raw normals: (0, 0, 1) and (0, 2, 0): the seam vertices get (0, 2, 1)/sqrt(5).
    for (int v : {0, 1, 3, 5}) {
        EXPECT_NEAR(o.mesh.vertex_normals[static_cast<std::size_t>(v)].y, 2.0f / std::sqrt(5.0f), 1e-6f) << v;
        EXPECT_NEAR(o.mesh.vertex_normals[static_cast<std::size_t>(v)].z, 1.0f / std::sqrt(5.0f), 1e-6f) << v;
    }
    EXPECT_EQ(o.mesh.vertex_normals[2].z, 1.0f);
    EXPECT_EQ(o.mesh.vertex_normals[4].y, 1.0f);

    // No vertices or faces: nothing to do, nothing grows.
    o = SceneObject{};
    compute_normals(o);
    EXPECT_TRUE(o.mesh.vertex_normals.empty());
    EXPECT_TRUE(o.mesh.face_normals.empty());
}

TEST(Normals, WeldingComparesFloatValues) {
    // -0 and +0 are one position; a NaN vertex equals nothing, not even a
    // vertex of the same bits.
    const float nan = std::nanf("");
    SceneObject o = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                               {-0.0f, 0, 0}, {0, 0, -1}, {0, -1, 0},
                               {nan, 5, 5}, {nan, 5, 5}, {7, 7, 7}},
                              {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}});
    compute_normals(o);
    const Vec3 n0 = o.mesh.vertex_normals[0], n3 = o.mesh.vertex_normals[3];
    EXPECT_TRUE(vec3_equal(n0, n3));
    // Both faces' normals, (0, 0, 1) and (-1, 0, 0), summed.
    EXPECT_NEAR(n0.x, -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(n0.z, std::sqrt(0.5f), 1e-6f);
    SceneObject plain = o;
    compute_normals_plain(plain);
    expect_same_normals(o, plain);
    EXPECT_TRUE(same_position(o.mesh.vertices, 6, 6));
    EXPECT_FALSE(same_position(o.mesh.vertices, 6, 7));
    EXPECT_TRUE(same_position(o.mesh.vertices, 0, 3));
}

TEST(BoundingBox, CornerOrder) {
    SceneObject o = make_mesh({{1, -2, 3}, {-4, 5, -6}, {0, 0, 0}}, {});
    compute_bbox(o);
    const Vec3 want[8] = {{-4, -2, -6}, {-4, -2, 3}, {1, -2, -6}, {1, -2, 3},
                          {-4, 5, -6},  {-4, 5, 3},  {1, 5, -6},  {1, 5, 3}};
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(vec3_equal(o.mesh.bbox_corners[static_cast<std::size_t>(k)], want[k])) << k;
    // No vertices: the starting extremes stay.
    o = SceneObject{};
    compute_bbox(o);
    EXPECT_EQ(o.mesh.bbox_corners[0].x, 10000000.0f);
    EXPECT_EQ(o.mesh.bbox_corners[7].x, -10000000.0f);
}

TEST(EdgeList, Cases) {
    struct Case {
        const char* what;
        SceneObject mesh;
        std::vector<std::pair<int, int>> want;
    };
    const std::vector<Case> cases = {
        {"one triangle", make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}),
         {{0, open0}, {0, open2}, {0, open1}}},
        {"shared edge through duplicated vertices",
         make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {3, 5, 4}}),
         // Face 0 shares its corners 1, 2 (edge 1); face 1 its corners 0, 2 (edge 2).
         {{0, 1}, {0, open0}, {0, open2}, {1, open0}, {1, open1}}},
        {"closed tetrahedron",
         make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}),
         {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
        {"doubled face: three faces on one edge make more entries than 3 x faces allows",
         make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}}),
         {{0, 1}, {0, 2}, {1, 2}}},
        {"no faces", make_mesh({{0, 0, 0}}, {}), {}},
    };
    for (const Case& c : cases) {
        SceneObject fast = c.mesh, plain = c.mesh;
        compute_edges(fast);
        compute_edges_plain(plain);
        EXPECT_EQ(edge_pairs(fast), c.want) << c.what;
        EXPECT_EQ(edge_pairs(plain), c.want) << c.what;
    }
    // More shared edges than 3 x faces: four faces on one edge give six
    // pairs for four faces' worth of room... and then some open edges.
    SceneObject fan = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                                {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 1, 5}});
    SceneObject fan_plain = fan;
    compute_edges(fan);
    compute_edges_plain(fan_plain);
    EXPECT_EQ(edge_pairs(fan), edge_pairs(fan_plain));
    EXPECT_GE(fan.mesh.edges.size(), 6u);
}

TEST(EdgeList, DummiesAndTooManyFaces) {
    SceneObject dummy = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    dummy.is_dummy = true;
    dummy.mesh.edges = {EdgeEntry{7, 7}};
    compute_edges(dummy);
    ASSERT_EQ(dummy.mesh.edges.size(), 1u);  // left alone
    // Face numbers must stay below the open-edge codes.
    SceneObject big = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    big.mesh.faces.assign(static_cast<std::size_t>(edge_max_faces) + 1, {0, 1, 2});
    big.mesh.edges = {EdgeEntry{1, 2}};
    compute_edges(big);
    EXPECT_TRUE(big.mesh.edges.empty());
    // Exactly edge_max_faces faces still get a list: a strip of separate
    // triangles, three open edges each.
    SceneObject most;
    for (int32_t f = 0; f < edge_max_faces; ++f) {
        const float x = static_cast<float>(f);
        most.mesh.vertices.push_back({x, 0, 0});
        most.mesh.vertices.push_back({x, 1, 0});
        most.mesh.vertices.push_back({x, 0, 1});
        most.mesh.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    }
    compute_edges(most);
    ASSERT_EQ(most.mesh.edges.size(), 3u * edge_max_faces);
    EXPECT_EQ(most.mesh.edges.back().face, edge_max_faces - 1);
}

// A torus of n x n quads, two triangles each, on distinct positions; with
// back_to_back every triangle also comes reversed (a two-sided skin).
SceneObject torus(int n, bool back_to_back) {
    SceneObject o;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) o.mesh.vertices.push_back({static_cast<float>(i), static_cast<float>(j), 0});
    const auto at = [n](int i, int j) { return (i % n) * n + j % n; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            o.mesh.faces.push_back({a, b, c});
            o.mesh.faces.push_back({a, c, d});
            if (back_to_back) {
                o.mesh.faces.push_back({a, c, b});
                o.mesh.faces.push_back({a, d, c});
            }
        }
    return o;
}

// Faces that nearly all meet one another would make the search and the list
// quadratic (65533 copies of one triangle pair up two billion times); such a
// tangle gets no list. Closed meshes, two-sided ones too, keep theirs.
TEST(EdgeList, TanglesGetNoListClosedMeshesKeepTheirs) {
    const auto copies = [](int count, std::array<int32_t, 3> face) {
        SceneObject o = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
        o.mesh.faces.assign(static_cast<std::size_t>(count), face);
        return o;
    };
    SceneObject fan = make_mesh({{0, 0, 0}, {1, 0, 0}}, {});
    for (int32_t k = 0; k < 1000; ++k) {
        fan.mesh.vertices.push_back({0, static_cast<float>(k + 1), static_cast<float>(k)});
        fan.mesh.faces.push_back({0, 1, k + 2});
    }
    struct Case {
        const char* what;
        SceneObject mesh;
    };
    const std::vector<Case> tangles = {
        // Every pair of faces shares an edge: half a million pairs.
        {"1000 copies of one triangle", copies(1000, {0, 1, 2})},
        {"1000 triangles on one edge", fan},
        // No pair shares an edge, yet every face is a candidate of every other.
        {"1000 triangles with two corners at one position", copies(1000, {0, 0, 1})},
        {"the most faces a list can have, all one triangle", copies(edge_max_faces, {0, 1, 2})},
        {"159 copies of one triangle: past the part every mesh gets", copies(159, {0, 1, 2})},
    };
    for (const Case& c : tangles) {
        SceneObject o = c.mesh;
        o.mesh.edges = {EdgeEntry{1, 2}};
        EXPECT_EQ(compute_edges(o), EdgeListResult::tangle) << c.what;
        EXPECT_TRUE(o.mesh.edges.empty()) << c.what;
    }
    // Up to 158 faces a mesh gets its list however tangled, the same as the
    // plain search's.
    SceneObject small = copies(158, {0, 1, 2}), small_plain = small;
    EXPECT_EQ(compute_edges(small), EdgeListResult::built);
    compute_edges_plain(small_plain);
    EXPECT_EQ(small.mesh.edges.size(), 158u * 157u / 2u);
    EXPECT_EQ(edge_pairs(small), edge_pairs(small_plain));

    // A closed torus: three neighbours a face. Two-sided, a face meets its
    // twin and the two faces beyond each of its edges: seven, and nothing
    // is open. A small one agrees with the plain search; a large one (14 400
    // faces) is no tangle.
    for (const auto& [n, back_to_back, per_face] : {std::tuple{4, false, 3}, std::tuple{4, true, 7},
                                                    std::tuple{60, false, 3}, std::tuple{60, true, 7}}) {
        SceneObject o = torus(n, back_to_back);
        const std::size_t faces = o.mesh.faces.size();
        ASSERT_EQ(compute_edges(o), EdgeListResult::built) << n << " " << back_to_back;
        EXPECT_EQ(o.mesh.edges.size(), faces * static_cast<std::size_t>(per_face) / 2) << n << " " << back_to_back;
        std::vector<int> met(faces, 0);
        for (const EdgeEntry& e : o.mesh.edges) {
            ASSERT_LT(e.other, edge_open);
            ++met[e.face];
            ++met[e.other];
        }
        EXPECT_EQ(std::count(met.begin(), met.end(), per_face), static_cast<std::ptrdiff_t>(faces));
        if (n == 4) {
            SceneObject plain = torus(n, back_to_back);
            compute_edges_plain(plain);
            EXPECT_EQ(edge_pairs(o), edge_pairs(plain));
        }
    }
}

// Random meshes on a small grid of positions, with repeated vertices,
// degenerate and doubled faces, -0 and NaN coordinates: the fast forms give
// exactly the plain forms' output.
TEST(FastForms, AgreeWithPlainForms) {
    std::mt19937 rng(12345);
    const float nan = std::nanf("");
    for (int round = 0; round < 300; ++round) {
        const int nv = 1 + static_cast<int>(rng() % 40);
        const int nf = static_cast<int>(rng() % 60);
        const int grid = 1 + static_cast<int>(rng() % 4);
        SceneObject o;
        for (int v = 0; v < nv; ++v) {
            float c[3];
            for (float& x : c) {
                x = static_cast<float>(rng() % static_cast<unsigned>(grid));
                if (x == 0.0f && rng() % 2) x = -0.0f;
            }
            if (rng() % 25 == 0) c[rng() % 3] = nan;
            o.mesh.vertices.push_back({c[0], c[1], c[2]});
        }
        for (int f = 0; f < nf; ++f) {
            std::array<int32_t, 3> face{};
            for (int32_t& k : face) k = static_cast<int32_t>(rng() % static_cast<unsigned>(nv));
            o.mesh.faces.push_back(face);
            if (rng() % 10 == 0) o.mesh.faces.push_back(face);  // doubled
        }
        SceneObject fast = o, plain = o;
        compute_normals(fast);
        compute_normals_plain(plain);
        expect_same_normals(fast, plain);
        compute_edges(fast);
        compute_edges_plain(plain);
        ASSERT_EQ(edge_pairs(fast), edge_pairs(plain)) << "round " << round;
    }
}
