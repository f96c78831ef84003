// Rotation tracks, object transforms and the hierarchy, morphing.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/scene.h"

namespace {

constexpr float pi_f = 3.14159265358979f;

Quat about_z(float angle) {
    Quat q;
    quat_from_angle_axis(q, angle, 0, 0, 1);
    return q;
}

void expect_quat(const Quat& q, const Quat& want, float tol = 1e-5f) {
    EXPECT_NEAR(q.w, want.w, tol);
    EXPECT_NEAR(q.x, want.x, tol);
    EXPECT_NEAR(q.y, want.y, tol);
    EXPECT_NEAR(q.z, want.z, tol);
}

void expect_matrix(const Mat4& m, const Mat4& want, float tol = 1e-4f) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], tol) << "element " << k;
}

Mat4 identity() {
    Mat4 m;
    matrix_identity(m);
    return m;
}

RotationTrack track_of(std::initializer_list<std::pair<int32_t, Quat>> keys) {
    RotationTrack t;
    rotation_track_init(t, static_cast<uint32_t>(keys.size()));
    for (const auto& [frame, q] : keys) rotation_track_add_key(t, frame, q);
    rotation_track_compute_controls(t);
    return t;
}

void set_spline(SplineTrack& t, std::initializer_list<std::array<float, 4>> keys) {
    spline_init(t, static_cast<uint32_t>(keys.size()));
    for (const auto& k : keys) spline_add_key(t, static_cast<int32_t>(k[0]), 0.5f, k[1], k[2], k[3]);
    spline_compute_tangents(t);
}

}  // namespace

TEST(RotationTrack, AddKeyAndControls) {
    RotationTrack t;
    rotation_track_init(t, 2);
    rotation_track_add_key(t, 0, about_z(0));
    rotation_track_add_key(t, 10, about_z(1));
    rotation_track_add_key(t, 20, about_z(2));  // full: ignored
    EXPECT_EQ(t.count, 2u);
    EXPECT_EQ(t.keys[1].frame, 10);

    const RotationTrack three = track_of({{0, about_z(0)}, {10, about_z(pi_f / 2)}, {20, about_z(pi_f)}});
    // Evenly spaced rotations about one axis: the control points lie on the
    // same great circle, a third of the way to the neighbours.
    expect_quat(three.keys[0].q_out, about_z(pi_f / 6));
    expect_quat(three.keys[2].q_in, about_z(pi_f - pi_f / 6));
    expect_quat(three.keys[1].q_out, about_z(pi_f / 2 + pi_f / 6));
    expect_quat(three.keys[1].q_in, about_z(pi_f / 2 - pi_f / 6));
}

TEST(RotationTrack, Eval) {
    Quat out{9, 9, 9, 9};
    RotationTrack empty;
    rotation_track_eval(out, empty, 5);
    expect_quat(out, Quat{9, 9, 9, 9});  // unchanged

    const RotationTrack two = track_of({{0, about_z(0)}, {100, about_z(pi_f / 2)}});
    struct Case {
        int32_t t;
        float angle;
    };
    for (const Case& c : {Case{-10, 0}, Case{0, 0}, Case{50, pi_f / 4}, Case{100, pi_f / 2}, Case{150, pi_f / 2}}) {
        rotation_track_eval(out, two, c.t);
        expect_quat(out, about_z(c.angle));
    }

    const RotationTrack three = track_of({{0, about_z(0)}, {10, about_z(pi_f / 2)}, {20, about_z(pi_f)}});
    for (const Case& c : {Case{-5, 0}, Case{0, 0}, Case{5, pi_f / 4}, Case{10, pi_f / 2}, Case{15, 3 * pi_f / 4},
                          Case{20, pi_f}, Case{99, pi_f}}) {
        rotation_track_eval(out, three, c.t);
        expect_quat(out, about_z(c.angle));
    }

    // Keys of one frame never divide by zero.
    const RotationTrack same = track_of({{5, about_z(0)}, {5, about_z(1)}, {5, about_z(2)}});
    rotation_track_eval(out, same, 7);
    expect_quat(out, about_z(2));
    const RotationTrack two_same = track_of({{5, about_z(0)}, {5, about_z(1)}});
    rotation_track_eval(out, two_same, 6);
    expect_quat(out, about_z(1));
    // Frames at the ends of the int32 range.
    const RotationTrack wide = track_of({{INT32_MIN, about_z(0)}, {0, about_z(1)}, {INT32_MAX, about_z(2)}});
    rotation_track_eval(out, wide, INT32_MAX - 1);
    EXPECT_FALSE(std::isnan(out.w));
}

TEST(ObjectTransform, NodeForwardAndInverse) {
    SceneObject o;
    set_spline(o.position_track, {{0, 1, 2, 3}});
    set_spline(o.scale_track, {{0, 2, 2, 2}});
    o.rotation_track = track_of({{0, about_z(pi_f / 2)}});
    const Mat4 f = object_node_matrix(o, 0, false, false);
    // glTranslate(1, 2, 3), rotation, glScale(2): the point (1, 0, 0) goes to
    // translation + rotated (2, 0, 0). quat_to_matrix's sense turns +x to -y.
    const Vec3 p = matrix_transform_point(f, Vec3{1, 0, 0});
    EXPECT_NEAR(p.x, 1, 1e-5f);
    EXPECT_NEAR(p.y, 0, 1e-5f);
    EXPECT_NEAR(p.z, 3, 1e-5f);
    Mat4 prod;
    matrix_multiply(prod, object_node_matrix(o, 0, false, true), f);
    expect_matrix(prod, identity());

    // The shell scale widens the forward scale only: 2 + 0.1 forward, 1/2 back.
    const ShellTransform shell{Vec3{0.1f, 0.1f, 0.1f}, Vec3{}};
    SceneObject plain;
    set_spline(plain.scale_track, {{0, 2, 2, 2}});
    EXPECT_NEAR(object_node_matrix(plain, 0, false, false, shell)[0], 2.1f, 1e-6f);
    EXPECT_NEAR(object_node_matrix(plain, 0, false, true, shell)[0], 0.5f, 1e-6f);

    // A zero scale has no inverse: that axis stays unscaled.
    SceneObject flat;
    set_spline(flat.scale_track, {{0, 0, 2, 4}});
    const Mat4 inv = object_node_matrix(flat, 0, false, true);
    EXPECT_EQ(inv[0], 1.0f);
    EXPECT_EQ(inv[5], 0.5f);
    EXPECT_EQ(inv[10], 0.25f);

    // Empty tracks: no movement at all.
    expect_matrix(object_node_matrix(SceneObject{}, 17, true, false), identity());
}

TEST(ObjectTransform, ItselfAddsMeshMatrixAndOffset) {
    SceneObject o;
    o.mesh_matrix = Mat4{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, 0, 0, 1};
    matrix_affine_inverse(o.inverse_matrix, o.mesh_matrix);
    o.mesh_offset = Vec3{0, 0, 5};
    const Vec3 p = matrix_transform_point(object_node_matrix(o, 0, true, false), Vec3{1, 1, 1});
    EXPECT_NEAR(p.x, 1, 1e-6f);  // 2 * 1 - 1
    EXPECT_NEAR(p.y, 2, 1e-6f);
    EXPECT_NEAR(p.z, 12, 1e-6f);  // 2 * (1 + 5)
    Mat4 prod;
    matrix_multiply(prod, object_node_matrix(o, 0, true, true), object_node_matrix(o, 0, true, false));
    expect_matrix(prod, identity());
}

TEST(ObjectTransform, FurGravityBendsForwardOnly) {
    SceneObject o;
    o.fur.fur_on = true;
    const ShellTransform shell{Vec3{0.1f, 0.1f, 0.1f}, Vec3{0, -0.5f, 0}};
    o.mesh.bbox_corners[0] = Vec3{-1, -1, -1};
    o.mesh.bbox_corners[7] = Vec3{1, 1, 1};
    const Mat4 f = object_node_matrix(o, 0, false, false, shell);
    // Translate(h) Scale(1 + g) Rotate(30 deg about -y) Translate(-h), h = (1, 1, 1):
    // the y axis shrinks to half.
    EXPECT_NEAR(f[5], 0.5f * 1.1f, 1e-5f);
    o.fur.fur_on = false;
    EXPECT_NEAR(object_node_matrix(o, 0, false, false, shell)[5], 1.1f, 1e-6f);
}

TEST(Hierarchy, ParentsChainsAndLoops) {
    Scene s;
    scene_init(s, "H");
    for (const char* n : {"ROOT", "CHILD", "GRAND", "LOOPA", "LOOPB", "SELF"}) scene_add_object(s, n);
    s.objects[1].parent_name = "ROOT";
    s.objects[2].parent_name = "CHILD";
    s.objects[3].parent_name = "LOOPB";
    s.objects[4].parent_name = "LOOPA";
    s.objects[5].parent_name = "SELF";
    s.objects[0].parent_name = "NOBODY";
    EXPECT_EQ(object_chain(s, 2), (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(object_chain(s, 3), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(object_chain(s, 5), (std::vector<int32_t>{5}));
    EXPECT_EQ(object_parent(s, 0), -1);
    EXPECT_EQ(object_parent(s, 5), -1);
    EXPECT_TRUE(object_chain(s, 99).empty());

    // Parent translation, rotation and scale apply before the child's own.
    set_spline(s.objects[0].position_track, {{0, 10, 0, 0}});
    set_spline(s.objects[0].scale_track, {{0, 2, 2, 2}});
    s.objects[0].rotation_track = track_of({{0, about_z(pi_f / 2)}});
    set_spline(s.objects[1].position_track, {{0, 1, 0, 0}});
    const Vec3 p = matrix_transform_point(object_matrix(s, 1, 0, true, false), Vec3{0, 0, 0});
    EXPECT_NEAR(p.x, 10, 1e-5f);
    EXPECT_NEAR(p.y, -2, 1e-5f);
    Mat4 prod;
    matrix_multiply(prod, object_matrix(s, 2, 0, true, true), object_matrix(s, 2, 0, true, false));
    expect_matrix(prod, identity());
    // A loop ends: each object of it is applied once.
    set_spline(s.objects[3].position_track, {{0, 1, 0, 0}});
    set_spline(s.objects[4].position_track, {{0, 0, 1, 0}});
    const Vec3 q = matrix_transform_point(object_matrix(s, 3, 0, true, false), Vec3{0, 0, 0});
    EXPECT_NEAR(q.x, 1, 1e-6f);
    EXPECT_NEAR(q.y, 1, 1e-6f);
}

TEST(Morph, Choice) {
    struct Case {
        int32_t period, sets, t;
        int32_t a, b;
        float x;
    };
    const Case cases[] = {
        {10, 3, 25, 2, 0, 0.5f},  // the last set blends back into the first
        {10, 3, 30, 0, 1, 0.0f},
        {10, 3, 0, 0, 1, 0.0f},
        {10, 3, 14, 1, 2, 0.4f},
        {10, 3, -5, 2, 0, 0.5f},  // negative frames count back from the end
        // period x sets beyond int32: no negative set.
        {INT32_MAX, 3, INT32_MAX, 1, 2, 0.0f},
        {1000000000, 50, INT32_MAX, 2, 3, 0.147483647f},
        {7, 1, 12, 0, 0, 5.0f / 7},
    };
    for (const Case& c : cases) {
        const MorphChoice m = object_morph_choice(c.period, c.sets, c.t);
        EXPECT_EQ(m.a, c.a) << c.period << " " << c.t;
        EXPECT_EQ(m.b, c.b) << c.period << " " << c.t;
        EXPECT_NEAR(m.x, c.x, 1e-6f) << c.period << " " << c.t;
    }
}

TEST(Morph, Blend) {
    SceneObject o;
    o.mesh.vertices = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    o.mesh.faces = {{0, 1, 2}};
    o.mesh.vertex_sets = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {{4, 4, 4}, {4, 4, 4}, {4, 4, 4}}};
    o.morph_param = 10;
    o.casts_shadow = true;
    object_morph(o, 25);  // set 2 half-way into set 0
    EXPECT_TRUE(vec3_equal(o.mesh.vertices[1], Vec3{2.5f, 2, 2}));
    EXPECT_TRUE(vec3_equal(o.mesh.vertices[0], Vec3{2, 2, 2}));
    object_morph(o, 15);  // set 1 half-way into set 2
    EXPECT_TRUE(vec3_equal(o.mesh.vertices[1], Vec3{3, 2, 2}));
    object_morph(o, 30);  // set 0 again
    EXPECT_TRUE(vec3_equal(o.mesh.vertices[2], Vec3{0, 1, 0}));
    // Shadow casters get unnormalised face normals.
    EXPECT_TRUE(vec3_equal(o.mesh.face_normals[0], Vec3{0, 0, 1}));

    // A target of another size takes no part: set 1 half-way into set 2
    // shows set 2 whole, set 2 into set 0 still blends; with both foreign
    // the mesh stays as it was.
    o.mesh.vertex_sets[1].resize(1);
    object_morph(o, 15);
    for (const Vec3& v : o.mesh.vertices) EXPECT_TRUE(vec3_equal(v, Vec3{4, 4, 4}));
    object_morph(o, 25);
    EXPECT_TRUE(vec3_equal(o.mesh.vertices[1], Vec3{2.5f, 2, 2}));
    o.mesh.vertex_sets[2].resize(5);
    object_morph(o, 15);
    EXPECT_TRUE(vec3_equal(o.mesh.vertices[1], Vec3{2.5f, 2, 2}));

    // Nothing for dummies, invisible objects, one set or no period.
    struct Skip {
        bool dummy, visible;
        int sets;
        int32_t period;
    };
    for (const Skip& k : {Skip{true, true, 2, 10}, Skip{false, false, 2, 10}, Skip{false, true, 1, 10},
                          Skip{false, true, 2, 0}}) {
        SceneObject s;
        s.mesh.vertices = {{7, 7, 7}};
        s.is_dummy = k.dummy;
        s.scratch.visible = k.visible;
        s.mesh.vertex_sets.assign(static_cast<std::size_t>(k.sets), std::vector<Vec3>{{1, 1, 1}});
        s.morph_param = k.period;
        object_morph(s, 5);
        EXPECT_TRUE(vec3_equal(s.mesh.vertices[0], Vec3{7, 7, 7}));
    }
}
