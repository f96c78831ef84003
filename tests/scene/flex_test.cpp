// Soft-body set-up and skin on the processor: counts, sample clamping,
// refused meshes, straight and stitched curves, the skin's orientation and
// closure, texture coordinates, bounds, and the fur history of a finished
// scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "scene/scene.h"
#include "soft_bodies.h"

namespace {

// Compares the raw bytes, so it is stricter than a float comparison: 0.0 and -0.0 count as
// different. The curve tests need this because a curve end must repeat its point exactly, not just
// closely.
bool bit_equal(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof(Vec3)) == 0; }

// Each difference is taken in double, because a float subtraction could lose the digits that the
// 1e-6 tolerances below depend on.
double dist(const Vec3& a, const Vec3& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The sample count is held to 3..31 and an even count goes up to the next odd one, so 4 gives 5
// and 30 gives 31, while 32 is cut to 31. An odd count leaves one sample exactly in the middle of
// a curve. The two int32 extremes show that the rounding does not overflow.
TEST(FlexSamples, OddWithinRange) {
    struct Case {
        int32_t in, out;
    };
    const Case cases[] = {{-7, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 5}, {5, 5}, {10, 11},
                          {30, 31}, {31, 31}, {32, 31}, {100000, 31}, {INT32_MIN, 3}, {INT32_MAX, 31}};
    for (const Case& c : cases) EXPECT_EQ(flex_samples(c.in), c.out) << c.in;
}

TEST(FlexSetup, SkinCountsOfATetrahedron) {
    struct Case {
        int32_t script_q;
        std::size_t vertices, triangles;
    };
    // 6 springs x q samples; 4 faces x (6k - 2) triangles, q = 2k + 1.
    const Case cases[] = {{5, 30, 40}, {4, 30, 40}, {3, 18, 16}, {1, 18, 16}, {0, 18, 16}, {7, 42, 64}, {99, 186, 352}};
    // The script value goes through the same clamping first. For 99, q is 31 and k is 15, which
    // gives 6 x 31 = 186 vertices and 4 x (90 - 2) = 352 triangles; 4 gives the same skin as 5.
    for (const Case& c : cases) {
        soft::Values v;
        v.samples = c.script_q;
        const SceneObject o = soft::soft_object(soft::tetrahedron(), v);
        ASSERT_TRUE(o.flex.flex_on) << c.script_q;
        const FlexSet& f = o.flex.flex_sets[0];
        EXPECT_EQ(f.node_positions.size(), 4u);
        EXPECT_EQ(f.springs.size(), 6u);
        EXPECT_EQ(f.node_faces.size(), 4u);
        EXPECT_EQ(o.mesh.vertices.size(), c.vertices) << c.script_q;
        EXPECT_EQ(o.mesh.faces.size(), c.triangles) << c.script_q;
        EXPECT_EQ(o.mesh.tex_coords.size(), o.mesh.vertices.size());
        EXPECT_EQ(o.mesh.vertex_normals.size(), o.mesh.vertices.size());
        EXPECT_EQ(o.mesh.face_normals.size(), o.mesh.faces.size());
        EXPECT_EQ(o.mesh.face_flags.size(), o.mesh.faces.size());
        // The cast turns a negative index into a huge one, so this single upper bound rejects
        // indices below zero as well.
        for (const auto& tri : o.mesh.faces)
            for (int32_t k : tri) ASSERT_LT(static_cast<std::size_t>(k), o.mesh.vertices.size());
    }
}

TEST(FlexSetup, DerivedValues) {
    soft::Values v;
    v.restitution = 3.0f;
    v.mass = 2.0f;
    v.radius = 0.25f;
    const SceneObject o = soft::soft_object(soft::icosphere(1), v);
    const FlexSet& f = o.flex.flex_sets[0];
    // A restitution of 3 is capped just below 1.
    EXPECT_FLOAT_EQ(f.restitution, 0.9999f);
    EXPECT_EQ(f.mass, 2.0f);
    EXPECT_EQ(f.inverse_mass, 0.5f);
    EXPECT_EQ(f.node_radius_sq, 0.0625f);
    EXPECT_FALSE(o.flex.flex_bbox);
    EXPECT_TRUE(o.mesh.edges.empty());  // no shadow: no edge list
    for (const FlexNodeState& s : f.node_states) EXPECT_TRUE(vec3_equal(s.velocity, Vec3{}));
    // Set 0 was read through f above. The other sets must have their arrays sized too: a
    // once-divided icosahedron has 12 corners + 30 edge midpoints = 42 nodes.
    for (int s = 1; s < flex_set_count; ++s) {
        EXPECT_EQ(o.flex.flex_sets[s].node_positions.size(), 42u);
        EXPECT_EQ(o.flex.flex_sets[s].node_states.size(), 42u);
    }
    // Stops the test here on a mismatch, since the loop indexes both arrays with the same s.
    ASSERT_EQ(f.spring_rest_lengths.size(), f.springs.size());
    for (std::size_t s = 0; s < f.springs.size(); ++s) {
        int32_t i = 0, j = 0;
        flex_spring_ends(f, f.node_positions, s, i, j);
        EXPECT_NE(i, j);
        // The rest length is the distance between the two end nodes as set up, so the body starts
        // with its springs unstretched.
        EXPECT_NEAR(f.spring_rest_lengths[s], dist(f.node_positions[i], f.node_positions[j]), 1e-6);
    }

    // A mass of zero or less is stored as 0 with an inverse of 0, so no division by zero puts an
    // infinity into the set.
    for (float m : {0.0f, -1.0f}) {
        v.mass = m;
        const SceneObject z = soft::soft_object(soft::tetrahedron(), v);
        EXPECT_EQ(z.flex.flex_sets[0].mass, 0.0f);
        EXPECT_EQ(z.flex.flex_sets[0].inverse_mass, 0.0f);
    }
}

TEST(FlexSetup, RefusedMeshesStayRigid) {
    struct Case {
        const char* what;
        soft::Mesh mesh;
        FlexRefusal why;
    };
    // The last case keeps the tetrahedron's four vertices but has an empty face list, so it is
    // refused for its missing faces and not for missing points.
    const Case cases[] = {
        {"open", soft::open_mesh(), FlexRefusal::open_edge},
        {"non-manifold", soft::non_manifold_mesh(), FlexRefusal::non_manifold},
        {"no faces", soft::Mesh{soft::tetrahedron().vertices, {}}, FlexRefusal::no_faces},
    };
    for (const Case& c : cases) {
        // Both shadow settings run because they leave different edge lists: without a shadow the
        // list ends up empty, with one it is empty only for the mesh that has no faces.
        for (bool shadow : {false, true}) {
            // The reason for the refusal is read from a separate object with its own edge list, so
            // that o shows only what the set-up itself did.
            SceneObject probe = soft::rigid_object(c.mesh);
            compute_edges(probe);
            EXPECT_EQ(flex_mesh_check(probe), c.why) << c.what;
            const SceneObject o = soft::soft_object(c.mesh, {}, shadow);
            EXPECT_FALSE(o.flex.flex_on) << c.what;
            EXPECT_EQ(o.mesh.vertices.size(), c.mesh.vertices.size()) << c.what;
            EXPECT_EQ(o.mesh.faces.size(), c.mesh.faces.size()) << c.what;
            EXPECT_TRUE(o.flex.flex_sets[0].node_positions.empty()) << c.what;
            // A shadow caster keeps its own edge list; the soft body's is gone.
            EXPECT_EQ(o.mesh.edges.empty(), !shadow || c.mesh.faces.empty()) << c.what;
        }
    }
    // The counter-example: a closed mesh passes the same check, so the refusals above are not
    // simply the answer to everything.
    SceneObject good = soft::rigid_object(soft::icosphere(2));
    compute_edges(good);
    EXPECT_EQ(flex_mesh_check(good), FlexRefusal::ok);
}

// A zero radius leaves the curve ends on the nodes, and a zero tangent scale takes the bend out of
// the curves, so the samples can be checked against plain segments.
TEST(FlexSkin, StraightCurvesWithoutRadiusOrTangents) {
    soft::Values v;
    v.radius = 0.0f;
    v.tangent = 0.0f;
    v.samples = 7;
    const SceneObject o = soft::soft_object(soft::icosphere(1), v);
    const FlexSet& f = o.flex.flex_sets[0];
    // With q = 7 samples numbered 0 to 6, k = 3 is the middle one.
    const int32_t q = f.samples_per_edge, k = q / 2;
    for (std::size_t s = 0; s < f.springs.size(); ++s) {
        int32_t i = 0, j = 0;
        flex_spring_ends(f, f.node_positions, s, i, j);
        const Vec3& a = f.node_positions[i];
        const Vec3& b = f.node_positions[j];
        // Spring s owns the q consecutive skin vertices from s * q on, running from node i to node
        // j.
        const Vec3* c = &o.mesh.vertices[s * q];
        EXPECT_TRUE(bit_equal(c[0], a));
        EXPECT_TRUE(bit_equal(c[q - 1], b));
        const Vec3 mid{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        EXPECT_LT(dist(c[k], mid), 1e-6);
        const double len = dist(a, b);
        // By the triangle inequality the sum equals the length only for a point on the segment.
        // The spacing of the samples along it is not tested here.
        for (int32_t d = 0; d < q; ++d)  // on the segment: the two distances add up to its length
            EXPECT_NEAR(dist(c[d], a) + dist(c[d], b), len, 1e-5) << s << " " << d;
    }
}

TEST(FlexSkin, CurveEndsMeetBitIdenticallyAndTheSkinIsClosed) {
    for (int32_t q : {3, 5, 9}) {
        soft::Values v;
        v.samples = q;
        v.radius = 0.1f;
        v.tangent = 0.7f;
        SceneObject o = soft::soft_object(soft::icosphere(1), v, true);
        ASSERT_TRUE(o.flex.flex_on);
        ASSERT_TRUE(o.casts_shadow);
        const FlexSet& f = o.flex.flex_sets[0];
        std::map<int32_t, Vec3> end_at;  // node -> the skin point of the first curve ending there
        for (std::size_t s = 0; s < f.springs.size(); ++s) {
            int32_t i = 0, j = 0;
            flex_spring_ends(f, f.node_positions, s, i, j);
            const Vec3& e0 = o.mesh.vertices[s * q];
            const Vec3& e1 = o.mesh.vertices[s * q + q - 1];
            for (auto [node, p] : {std::pair{i, e0}, std::pair{j, e1}}) {
                // emplace keeps the first point stored for a node, so later curves ending there
                // are compared with that one and never replace it.
                auto [it, fresh] = end_at.emplace(node, p);
                if (!fresh) {
                    EXPECT_TRUE(bit_equal(it->second, p)) << "node " << node;
                }
                // Pushed out along the normal by the radius.
                EXPECT_NEAR(dist(p, f.node_positions[node]), 0.1, 1e-6);
            }
        }
        // Equal sizes mean that no node is left without a curve ending at it.
        EXPECT_EQ(end_at.size(), f.node_positions.size());
        // The skin's own edge list (a shadowed body) has no open edge: the
        // strips of neighbouring faces share their curves, the corners meet.
        ASSERT_FALSE(o.mesh.edges.empty());
        // Values from edge_open upwards mark an edge without a second face, so a smaller value
        // means that a neighbour was found.
        for (const EdgeEntry& e : o.mesh.edges) ASSERT_LT(e.other, edge_open) << "q " << q;
        // In a closed skin each triangle has three sides and each side is shared by two triangles.
        // For q = 3 the 80 faces give 80 x 4 = 320 triangles and so 480 edges.
        EXPECT_EQ(o.mesh.edges.size(), o.mesh.faces.size() * 3 / 2);
    }
}

TEST(FlexSkin, TrianglesFaceOutwardAndVertexNormalsSumThem) {
    // The sphere sits away from the origin, so a normal that was only right relative to the origin
    // would not pass unnoticed.
    const Vec3 centre{1.0f, -2.0f, 0.5f};
    const SceneObject o = soft::soft_object(soft::icosphere(2, 2.0f, centre));
    ASSERT_TRUE(o.flex.flex_on);
    std::vector<Vec3> sums(o.mesh.vertices.size());
    for (std::size_t t = 0; t < o.mesh.faces.size(); ++t) {
        const auto& tri = o.mesh.faces[t];
        const Vec3 &a = o.mesh.vertices[tri[0]], &b = o.mesh.vertices[tri[1]], &c = o.mesh.vertices[tri[2]];
        // g runs from the sphere's centre to the triangle's centroid. On this convex body a normal
        // points outward when its dot product with g is positive.
        const Vec3 g{(a.x + b.x + c.x) / 3 - centre.x, (a.y + b.y + c.y) / 3 - centre.y, (a.z + b.z + c.z) / 3 - centre.z};
        // The stored normal is the triangle's own cross product, pointing out.
        Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z}, n;
        vec3_cross(n, e1, e2);
        EXPECT_GT(vec3_dot(o.mesh.face_normals[t], g), 0.0f) << t;
        EXPECT_GT(vec3_dot(n, g), 0.0f) << "winding of " << t;
        // Sums by vertex index, so samples of different curves that meet at one place keep
        // separate sums. The stored vertex normal must equal this plain sum, neither averaged nor
        // brought to unit length.
        for (int32_t k : tri) {
            sums[k].x += o.mesh.face_normals[t].x;
            sums[k].y += o.mesh.face_normals[t].y;
            sums[k].z += o.mesh.face_normals[t].z;
        }
    }
    for (std::size_t i = 0; i < sums.size(); ++i) {
        EXPECT_NEAR(sums[i].x, o.mesh.vertex_normals[i].x, 1e-6);
        EXPECT_NEAR(sums[i].y, o.mesh.vertex_normals[i].y, 1e-6);
        EXPECT_NEAR(sums[i].z, o.mesh.vertex_normals[i].z, 1e-6);
    }
}

TEST(FlexSkin, TextureCoordinatesRunAlongTheSprings) {
    soft::Values v;
    v.samples = 5;
    const soft::Mesh mesh = soft::icosphere(1);
    const SceneObject o = soft::soft_object(mesh, v);
    const FlexSet& f = o.flex.flex_sets[0];
    for (std::size_t s = 0; s < f.springs.size(); ++s) {
        int32_t i = 0, j = 0;
        flex_spring_ends(f, f.node_positions, s, i, j);
        // rigid_object gives node n the coordinates (x, y) of its position.
        const Vec3 &a = mesh.vertices[i], &b = mesh.vertices[j];
        // The ends are compared exactly, the samples between them with a tolerance, because only
        // those are interpolated.
        EXPECT_EQ(o.mesh.tex_coords[s * 5].u, a.x);
        EXPECT_EQ(o.mesh.tex_coords[s * 5 + 4].v, b.y);
        EXPECT_NEAR(o.mesh.tex_coords[s * 5 + 2].u, (a.x + b.x) / 2, 1e-6);
        EXPECT_NEAR(o.mesh.tex_coords[s * 5 + 2].v, (a.y + b.y) / 2, 1e-6);
        // Sample 1 of 5 lies a quarter of the way along the spring, hence the weights 0.75 and
        // 0.25.
        EXPECT_NEAR(o.mesh.tex_coords[s * 5 + 1].u, 0.75 * a.x + 0.25 * b.x, 1e-6);
    }
}

TEST(FlexSkin, RebuiltFromMovedNodesAndBoundsFollow) {
    soft::Values v;
    v.radius = 0.2f;
    SceneObject o = soft::soft_object(soft::tetrahedron(), v);
    FlexSet& f = o.flex.flex_sets[0];
    for (Vec3& p : f.node_positions) p.x += 5.0f;
    f.node_positions[0].z = 7.0f;
    // Runs before the skin is rebuilt, so the box checked below must come from the moved nodes and
    // the radius. In x the nodes now span 4 to 6, which gives 3.8 to 6.2.
    flex_update_bounds(o);
    EXPECT_FLOAT_EQ(o.mesh.bbox_corners[0].x, 4.0f - 0.2f);
    EXPECT_FLOAT_EQ(o.mesh.bbox_corners[7].x, 6.0f + 0.2f);
    EXPECT_FLOAT_EQ(o.mesh.bbox_corners[7].z, 7.0f + 0.2f);
    EXPECT_FLOAT_EQ(o.mesh.bbox_corners[0].y, -1.2f);
    EXPECT_FLOAT_EQ(o.mesh.bbox_corners[4].y, 1.2f);  // bit 2: y maximum
    flex_build_surface(o);
    for (const Vec3& p : o.mesh.vertices) {
        EXPECT_GT(p.x, 3.0f);
        EXPECT_LE(p.z, 7.5f);
    }
    // A stretched node moves its curve ends with it.
    bool found = false;
    // Node 0 was raised to z = 7 and the radius pushes its curve ends further out, so at least one
    // skin point must lie above the node.
    for (const Vec3& p : o.mesh.vertices) found = found || p.z > 7.0f;
    EXPECT_TRUE(found);
}

TEST(FlexSkin, LargeShadowedSkinCastsNoShadow) {
    soft::Values v;
    // With 31 samples k is 15, so a face gives 6 x 15 - 2 = 88 triangles and the skin 112640. The
    // body stays soft and only gives up its shadow.
    v.samples = 31;  // 1280 faces x 88 triangles: past the edge list's face numbers
    const SceneObject o = soft::soft_object(soft::icosphere(3), v, true);
    ASSERT_TRUE(o.flex.flex_on);
    EXPECT_GT(o.mesh.faces.size(), static_cast<std::size_t>(edge_max_faces));
    EXPECT_FALSE(o.casts_shadow);
    EXPECT_TRUE(o.mesh.edges.empty());
}

TEST(FlexSkin, BrokenArraysAreLeftAlone) {
    SceneObject o = soft::soft_object(soft::tetrahedron());
    // The rebuild must notice the wrong size and return, neither writing past the three vertices
    // nor resizing the array.
    o.mesh.vertices.resize(3);  // no longer springs x q
    flex_build_surface(o);
    EXPECT_EQ(o.mesh.vertices.size(), 3u);
}

TEST(FinishScene, SoftBodyWithFurGetsItsHistory) {
    // The scene list is shared state, so it is reset here and again at the end to keep this test
    // apart from others.
    scene_state_reset();
    Scene s;
    scene_init(s, "SOFT");
    SceneObject o = soft::rigid_object(soft::icosphere(1));
    o.flex.flex_on = true;
    FlexSet& f = o.flex.flex_sets[0];
    // The fields are set by hand, so finish_scene has to do the whole set-up, including rounding 4
    // samples up to 5. That gives the 120 x 5 vertices expected below.
    f.samples_per_edge = 4;
    f.node_radius = 0.1f;
    f.tangent_scale = 0.5f;
    f.mass = 1.0f;
    o.fur.fur_on = true;
    o.fur.fur_layers = 50;
    o.fur.fur_lag = 6.0f;
    // push_back stores a copy, so f still refers to the local object and changes made through it
    // after this line would not reach the scene.
    s.objects.push_back(o);
    SceneObject open = soft::rigid_object(soft::open_mesh(), "OPEN");
    open.flex.flex_on = true;
    open.fur.fur_on = true;
    open.fur.fur_layers = 10;
    // 10 x 60 / 60 would give ten history entries, so the empty history below comes from the
    // refusal and not from a count of zero.
    open.fur.fur_lag = 60.0f;
    s.objects.push_back(open);
    scene_state().scene_list.push_back(std::move(s));
    finish_scene();
    const Scene& done = scene_state().scene_list.back();
    const SceneObject& a = done.objects[0];
    ASSERT_TRUE(a.flex.flex_on);
    EXPECT_EQ(a.mesh.vertices.size(), 120u * 5u);
    ASSERT_EQ(a.fur.fur_history.size(), 5u);  // rnd(50 x 6 / 60)
    // A history entry holds one element per skin vertex, not per node, so it must be sized after
    // the skin is built.
    for (const auto& h : a.fur.fur_history) EXPECT_EQ(h.size(), a.mesh.vertices.size());
    EXPECT_EQ(a.fur.flex_history_pos, 0);
    EXPECT_TRUE(a.mesh.vertex_sets.empty());
    // The refused body is a rigid fur object: no soft history.
    EXPECT_FALSE(done.objects[1].flex.flex_on);
    EXPECT_TRUE(done.objects[1].fur.fur_history.empty());
    scene_state_reset();
}

}  // namespace
