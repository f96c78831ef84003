// Vector, quaternion and matrix helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/scene.h"

namespace {

constexpr float pi_f = 3.14159265358979f;

void expect_vec(const Vec3& v, float x, float y, float z, float tol = 1e-6f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

void expect_quat(const Quat& q, float w, float x, float y, float z, float tol = 1e-6f) {
    EXPECT_NEAR(q.w, w, tol);
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
}

void expect_matrix(const Mat4& m, const Mat4& want, float tol = 1e-5f) {
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)], tol) << "element " << k;
}

Mat4 identity() {
    Mat4 m;
    matrix_identity(m);
    return m;
}

}  // namespace

TEST(Vec3Ops, Normalize) {
    struct Case {
        Vec3 in;
        Vec3 want;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{3, 0, 4}, {0.6f, 0, 0.8f}},
        {{0, -2, 0}, {0, -1, 0}},
        // Squares of these overflow float32, not the extended arithmetic.
        {{3e30f, 0, 4e30f}, {0.6f, 0, 0.8f}},
        // Squares of these underflow float32.
        {{3e-30f, 0, 4e-30f}, {0.6f, 0, 0.8f}},
    };
    for (const Case& c : cases) {
        Vec3 v = c.in;
        vec3_normalize(v);
        expect_vec(v, c.want.x, c.want.y, c.want.z);
    }
}

TEST(Vec3Ops, CrossDotLengthScaleReflectEqual) {
    Vec3 out;
    vec3_cross(out, Vec3{1, 0, 0}, Vec3{0, 1, 0});
    expect_vec(out, 0, 0, 1);
    Vec3 a{1, 2, 3};
    vec3_cross(a, a, Vec3{4, 5, 6});  // aliasing the output
    expect_vec(a, -3, 6, -3);
    EXPECT_FLOAT_EQ(vec3_dot(Vec3{1, 2, 3}, Vec3{4, 5, 6}), 32.0f);
    EXPECT_FLOAT_EQ(vec3_length(Vec3{2, 3, 6}), 7.0f);
    Vec3 s{1, -2, 3};
    vec3_scale(s, 2.0f);
    expect_vec(s, 2, -4, 6);
    vec3_reflect(out, Vec3{0, 1, 0}, Vec3{1, -1, 0});
    expect_vec(out, 1, 1, 0);
    EXPECT_TRUE(vec3_equal(Vec3{0.0f, 1, 2}, Vec3{-0.0f, 1, 2}));
    EXPECT_FALSE(vec3_equal(Vec3{NAN, 1, 2}, Vec3{NAN, 1, 2}));
    EXPECT_FALSE(vec3_equal(Vec3{1, 2, 3}, Vec3{1, 2, 3.0000005f}));
}

TEST(QuatOps, FromAngleAxisKeepsAxisLength) {
    Quat q;
    quat_from_angle_axis(q, pi_f, 0, 0, 2);
    expect_quat(q, 0, 0, 0, 2);
    quat_from_angle_axis(q, pi_f / 2, 0, 0, 1);
    expect_quat(q, std::sqrt(0.5f), 0, 0, std::sqrt(0.5f));
}

TEST(QuatOps, MultiplyIsHamiltonProduct) {
    struct Case {
        Quat p, q, want;
    };
    const Case cases[] = {
        {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},   // i j = k
        {{0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, -1}},  // j i = -k
        {{0, 0, 0, 1}, {0, 0, 0, 1}, {-1, 0, 0, 0}},  // k k = -1
        {{1, 2, 3, 4}, {5, 6, 7, 8}, {-60, 12, 30, 24}},
    };
    for (const Case& c : cases) {
        Quat out;
        quat_multiply(out, c.p, c.q);
        expect_quat(out, c.want.w, c.want.x, c.want.y, c.want.z);
    }
    Quat p{1, 2, 3, 4};
    quat_multiply(p, p, Quat{5, 6, 7, 8});  // aliasing
    expect_quat(p, -60, 12, 30, 24);
    EXPECT_FLOAT_EQ(quat_dot(Quat{1, 2, 3, 4}, Quat{5, 6, 7, 8}), 70.0f);
}

TEST(QuatOps, Slerp) {
    Quat a, b, out;
    quat_from_angle_axis(a, 0.0f, 0, 0, 1);
    quat_from_angle_axis(b, pi_f / 2, 0, 0, 1);
    // Equal inputs take the linear branch and return the input for any t.
    for (float t : {-1.0f, 0.0f, 0.3f, 1.0f, 2.5f}) {
        quat_slerp(out, b, b, 0.0f, t);
        expect_quat(out, b.w, b.x, b.y, b.z);
    }
    struct Case {
        float spin, t, angle;  // result: rotation by angle about z
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 1, pi_f / 2},
        {0, 0.5f, pi_f / 4},
        {0, -1.0f / 3, -pi_f / 6},  // extrapolation backwards
        {0, 2, pi_f},
    };
    for (const Case& c : cases) {
        quat_slerp(out, a, b, c.spin, c.t);
        expect_quat(out, std::cos(c.angle / 2), 0, 0, std::sin(c.angle / 2), 1e-5f);
    }
    // One extra spin adds a half-turn of the quaternion (a full turn of the
    // rotation) over the way: half-way, the quaternion has turned by
    // (theta + pi) / 2.
    quat_slerp(out, a, b, 1.0f, 0.5f);
    const float theta = pi_f / 4;  // angle between a and b as quaternions
    const float half = (theta + pi_f) / 2;
    const float sigma = 1.0f / std::sin(theta);
    expect_quat(out, std::sin(theta - half) * sigma * a.w + std::sin(half) * sigma * b.w, 0, 0,
                std::sin(half) * sigma * b.z, 1e-5f);
    // The shorter path is not forced: from q to -q' goes the long way.
    Quat nb{-b.w, -b.x, -b.y, -b.z};
    quat_slerp(out, a, nb, 0.0f, 0.5f);
    EXPECT_LT(out.w, 0.5f);
}

TEST(QuatOps, ConjugateAndMatrix) {
    Quat q, c;
    quat_from_angle_axis(q, pi_f / 2, 0, 0, 1);
    quat_conjugate(c, q);
    expect_quat(c, q.w, 0, 0, -q.z);
    Mat4 m;
    quat_to_matrix(m, q);
    // The table's sense: m[1] = 2(xy - wz) = -1, m[4] = 2(xy + wz) = 1.
    expect_matrix(m, Mat4{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    quat_to_matrix(m, Quat{1, 0, 0, 0});
    expect_matrix(m, identity());
}

TEST(MatrixOps, RowsOverSquareLength) {
    Mat4 m;
    matrix_identity(m);
    // Row 0 = (2, 0, 0), row 1 = (0, 0, 3), row 2 = (0, -1, 0); translation (5, 6, 7).
    m = Mat4{2, 0, 0, 0, 0, 0, -1, 0, 0, 3, 0, 0, 5, 6, 7, 1};
    Mat4 out;
    matrix_rows_over_square_length(out, m);
    expect_matrix(out, Mat4{0.5f, 0, 0, 0, 0, 0, -1, 0, 0, 1.0f / 3, 0, 0, 5, 6, 7, 1});
    // A zero row stays zero instead of becoming NaN.
    m = Mat4{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    matrix_rows_over_square_length(out, m);
    expect_matrix(out, m);
}

TEST(MatrixOps, AffineInverse) {
    Mat4 t = identity(), out;
    t[12] = 1;
    t[13] = 2;
    t[14] = 3;
    matrix_affine_inverse(out, t);
    Mat4 want = identity();
    want[12] = -1;
    want[13] = -2;
    want[14] = -3;
    expect_matrix(out, want);
    // Rotation and uniform scale 2 with a translation: the product is the identity.
    Mat4 m = identity();
    matrix_translate(m, 4, -5, 6);
    matrix_rotate(m, 30.0f, 1, 2, 3);
    matrix_scale(m, 2, 2, 2);
    matrix_affine_inverse(out, m);
    Mat4 prod;
    matrix_multiply(prod, out, m);
    expect_matrix(prod, identity());
    // A zero axis row is kept unscaled (no NaN anywhere).
    Mat4 z = identity();
    z[0] = 0;
    matrix_affine_inverse(out, z);
    for (float f : out) EXPECT_FALSE(std::isnan(f));
}

TEST(MatrixOps, GlStyleOperations) {
    Mat4 m = identity();
    matrix_translate(m, 1, 2, 3);
    matrix_scale(m, 2, 2, 2);
    Vec3 p = matrix_transform_point(m, Vec3{1, 1, 1});
    expect_vec(p, 3, 4, 5);
    m = identity();
    matrix_rotate(m, 90.0f, 0, 0, 2);  // axis length does not matter
    p = matrix_transform_point(m, Vec3{1, 0, 0});
    expect_vec(p, 0, 1, 0);
    m = identity();
    matrix_rotate(m, 90.0f, 0, 0, 0);  // no axis: no rotation
    expect_matrix(m, identity());
}
