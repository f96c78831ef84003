// Vector, quaternion and matrix helpers. Every result is computed in
// extended precision from the float32 inputs and rounded once when stored.
#include <cmath>

#include "scene/scene.h"

namespace {

// Storage is column-major: element (row, col) sits at col * 4 + row, so the translation (0..2, 3)
// is m[12], m[13] and m[14]. This const overload widens to ld, which lets products of two reads
// run in extended precision without casts.
ld at(const Mat4& m, int row, int col) { return m[static_cast<std::size_t>(col * 4 + row)]; }
// Chosen for any non-const matrix, even when only reading. It yields a plain float, so arithmetic
// on it needs its own cast to ld.
float& at(Mat4& m, int row, int col) { return m[static_cast<std::size_t>(col * 4 + row)]; }

// 1 / (squared length of row i over columns 0-2). A row of length zero has
// no direction to scale along: it is kept unscaled instead of becoming NaN.
ld row_inverse_square(const Mat4& m, int i) {
    const ld sq = at(m, i, 0) * at(m, i, 0) + at(m, i, 1) * at(m, i, 1) + at(m, i, 2) * at(m, i, 2);
    return sq == 0.0L ? 1.0L : 1.0L / sq;
}

}  // namespace

void vec3_set(Vec3& out, float x, float y, float z) {
    out.x = x;
    out.y = y;
    out.z = z;
}

// A zero vector stays zero instead of dividing by zero, so callers cannot count on unit length
// afterwards.
void vec3_normalize(Vec3& v) {
    const ld x = v.x, y = v.y, z = v.z;
    const ld len = std::sqrt(x * x + y * y + z * z);
    if (len == 0.0L) {
        v = Vec3{};
        return;
    }
    v.x = static_cast<float>(x / len);
    v.y = static_cast<float>(y / len);
    v.z = static_cast<float>(z / len);
}

void vec3_cross(Vec3& out, const Vec3& a, const Vec3& b) {
    // All six inputs are copied before the first store, so out may be a or b.
    const ld ax = a.x, ay = a.y, az = a.z, bx = b.x, by = b.y, bz = b.z;
    out.x = static_cast<float>(ay * bz - by * az);
    out.y = static_cast<float>(az * bx - bz * ax);
    out.z = static_cast<float>(ax * by - bx * ay);
}

float vec3_dot(const Vec3& a, const Vec3& b) {
    return static_cast<float>(static_cast<ld>(a.x) * b.x + static_cast<ld>(a.y) * b.y +
                              static_cast<ld>(a.z) * b.z);
}

float vec3_length(const Vec3& v) {
    const ld x = v.x, y = v.y, z = v.z;
    return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

void vec3_scale(Vec3& v, float s) {
    v.x = static_cast<float>(static_cast<ld>(v.x) * s);
    v.y = static_cast<float>(static_cast<ld>(v.y) * s);
    v.z = static_cast<float>(static_cast<ld>(v.z) * s);
}

// Exact comparison with no tolerance: 0 and -0 are equal, and a NaN component makes even a vector
// and itself unequal.
bool vec3_equal(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Computes v - 2(n·v)n, a mirror reflection only if n has unit length. With n = (0, 1, 0) and v =
// (1, -1, 0), d is -1 and out is (1, 1, 0).
void vec3_reflect(Vec3& out, const Vec3& n, const Vec3& v) {
    const ld d = static_cast<ld>(n.x) * v.x + static_cast<ld>(n.y) * v.y + static_cast<ld>(n.z) * v.z;
    // Copies keep n and v intact while out is written, in case out is one of them.
    const Vec3 nn = n, vv = v;
    out.x = static_cast<float>(vv.x - 2.0L * d * nn.x);
    out.y = static_cast<float>(vv.y - 2.0L * d * nn.y);
    out.z = static_cast<float>(vv.z - 2.0L * d * nn.z);
}

// The angle is in radians and the axis is used as given: the result is a unit quaternion only for
// a unit axis.
void quat_from_angle_axis(Quat& out, float angle, float x, float y, float z) {
    const ld half = static_cast<ld>(angle) / 2.0L;
    const ld s = std::sin(half);
    out.w = static_cast<float>(std::cos(half));
    out.x = static_cast<float>(x * s);
    out.y = static_cast<float>(y * s);
    out.z = static_cast<float>(z * s);
}

// Hamilton product p * q, so order matters. The inputs are copied first because the rotation track
// reader passes its running quaternion as both out and p.
void quat_multiply(Quat& out, const Quat& p, const Quat& q) {
    const ld pw = p.w, px = p.x, py = p.y, pz = p.z;
    const ld qw = q.w, qx = q.x, qy = q.y, qz = q.z;
    out.w = static_cast<float>(pw * qw - px * qx - py * qy - pz * qz);
    out.x = static_cast<float>(pw * qx + px * qw + py * qz - pz * qy);
    out.y = static_cast<float>(pw * qy + py * qw + qx * pz - px * qz);
    out.z = static_cast<float>(pw * qz + pz * qw + px * qy - qx * py);
}

float quat_dot(const Quat& a, const Quat& b) {
    return static_cast<float>(static_cast<ld>(a.w) * b.w + static_cast<ld>(a.x) * b.x +
                              static_cast<ld>(a.y) * b.y + static_cast<ld>(a.z) * b.z);
}

void quat_slerp(Quat& out, const Quat& a, const Quat& b, float spin, float t) {
    const ld c = static_cast<ld>(a.w) * b.w + static_cast<ld>(a.x) * b.x +
                 static_cast<ld>(a.y) * b.y + static_cast<ld>(a.z) * b.z;
    ld ka, kb;
    if (1.0L - std::fabs(c) < 0.000001L) {
        ka = 1.0L - t;
        kb = t;
    } else {
        const ld theta = std::acos(c);
        const ld sigma = 1.0L / std::sin(theta);
        const ld phi = theta + static_cast<ld>(spin) * true_pi;
        ka = std::sin(theta - t * phi) * sigma;
        kb = std::sin(t * phi) * sigma;
    }
    const Quat qa = a, qb = b;
    out.w = static_cast<float>(ka * qa.w + kb * qb.w);
    out.x = static_cast<float>(ka * qa.x + kb * qb.x);
    out.y = static_cast<float>(ka * qa.y + kb * qb.y);
    out.z = static_cast<float>(ka * qa.z + kb * qb.z);
}

void quat_conjugate(Quat& out, const Quat& q) {
    out.w = q.w;
    out.x = -q.x;
    out.y = -q.y;
    out.z = -q.z;
}

// Expects a unit quaternion. The rotation part is the transpose of the usual column-vector form,
// so it turns the opposite way to matrix_rotate: 90 degrees about z gives m[1] = -1 and m[4] = 1.
void quat_to_matrix(Mat4& m, const Quat& q) {
    const ld w = q.w, x = q.x, y = q.y, z = q.z;
    m[0] = static_cast<float>(1.0L - 2.0L * (y * y + z * z));
    m[1] = static_cast<float>(2.0L * (x * y - w * z));
    m[2] = static_cast<float>(2.0L * (x * z + w * y));
    m[3] = 0.0f;
    m[4] = static_cast<float>(2.0L * (x * y + w * z));
    m[5] = static_cast<float>(1.0L - 2.0L * (x * x + z * z));
    m[6] = static_cast<float>(2.0L * (y * z - w * x));
    m[7] = 0.0f;
    m[8] = static_cast<float>(2.0L * (x * z - w * y));
    m[9] = static_cast<float>(2.0L * (y * z + w * x));
    m[10] = static_cast<float>(1.0L - 2.0L * (x * x + y * y));
    m[11] = 0.0f;
    m[12] = 0.0f;
    m[13] = 0.0f;
    m[14] = 0.0f;
    m[15] = 1.0f;
}

void matrix_identity(Mat4& out) { out = Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Divides each rotation row by its squared length, so a row of length 2 becomes one of length 1/2:
// (2, 0, 0) turns into (0.5, 0, 0). The translation is carried over unscaled.
void matrix_rows_over_square_length(Mat4& out, const Mat4& m) {
    // The copy lets out and m be the same matrix.
    const Mat4 in = m;
    for (int i = 0; i < 3; ++i) {
        const ld s = row_inverse_square(in, i);
        for (int j = 0; j < 3; ++j) at(out, i, j) = static_cast<float>(at(in, i, j) * s);
        at(out, i, 3) = in[static_cast<std::size_t>(12 + i)];
    }
    at(out, 3, 0) = 0.0f;
    at(out, 3, 1) = 0.0f;
    at(out, 3, 2) = 0.0f;
    at(out, 3, 3) = 1.0f;
}

// Inverts by transposing and dividing by squared row lengths, not by a general elimination. This
// holds for a rotation with one uniform scale plus a translation: scale 2 with x translation 6
// gives scale 0.5 and translation -3.
void matrix_affine_inverse(Mat4& out, const Mat4& m) {
    const Mat4 in = m;
    for (int i = 0; i < 3; ++i) {
        const ld s = row_inverse_square(in, i);
        for (int j = 0; j < 3; ++j) at(out, i, j) = static_cast<float>(at(in, j, i) * s);
        // The translation uses the stored (rounded) rotation part.
        const ld t = static_cast<ld>(at(out, i, 0)) * at(in, 0, 3) +
                     static_cast<ld>(at(out, i, 1)) * at(in, 1, 3) +
                     static_cast<ld>(at(out, i, 2)) * at(in, 2, 3);
        at(out, i, 3) = static_cast<float>(-t);
    }
    at(out, 3, 0) = 0.0f;
    at(out, 3, 1) = 0.0f;
    at(out, 3, 2) = 0.0f;
    at(out, 3, 3) = 1.0f;
}

void matrix_multiply(Mat4& out, const Mat4& a, const Mat4& b) {
    // The product is built in a temporary because the functions below pass m as both out and a.
    Mat4 r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            ld sum = 0.0L;
            for (int k = 0; k < 4; ++k) sum += at(a, i, k) * at(b, k, j);
            at(r, i, j) = static_cast<float>(sum);
        }
    out = r;
}

// Multiplies on the right, so the move happens in m's local space, before what m already does: on
// a matrix that scales by 2, moving x by 1 shifts points by 2.
void matrix_translate(Mat4& m, float x, float y, float z) {
    Mat4 t;
    matrix_identity(t);
    t[12] = x;
    t[13] = y;
    t[14] = z;
    matrix_multiply(m, m, t);
}

// Also multiplies on the right: columns 0 to 2 are scaled and the translation stays as it was.
void matrix_scale(Mat4& m, float x, float y, float z) {
    Mat4 s;
    matrix_identity(s);
    s[0] = x;
    s[5] = y;
    s[10] = z;
    matrix_multiply(m, m, s);
}

void matrix_rotate(Mat4& m, float angle_degrees, float x, float y, float z) {
    ld ax = x, ay = y, az = z;
    const ld len = std::sqrt(ax * ax + ay * ay + az * az);
    if (len == 0.0L || !std::isfinite(len)) return;  // no axis: no rotation, as OpenGL does
    ax /= len;
    ay /= len;
    az /= len;
    const ld rad = static_cast<ld>(angle_degrees) * true_pi / 180.0L;
    const ld c = std::cos(rad), s = std::sin(rad), k = 1.0L - c;
    Mat4 r;
    matrix_identity(r);
    at(r, 0, 0) = static_cast<float>(ax * ax * k + c);
    at(r, 0, 1) = static_cast<float>(ax * ay * k - az * s);
    at(r, 0, 2) = static_cast<float>(ax * az * k + ay * s);
    at(r, 1, 0) = static_cast<float>(ay * ax * k + az * s);
    at(r, 1, 1) = static_cast<float>(ay * ay * k + c);
    at(r, 1, 2) = static_cast<float>(ay * az * k - ax * s);
    at(r, 2, 0) = static_cast<float>(az * ax * k - ay * s);
    at(r, 2, 1) = static_cast<float>(az * ay * k + ax * s);
    at(r, 2, 2) = static_cast<float>(az * az * k + c);
    matrix_multiply(m, m, r);
}

// Treats v as having w = 1, so the translation applies. The bottom row is not read and there is no
// perspective divide, so m should be affine.
Vec3 matrix_transform_point(const Mat4& m, const Vec3& v) {
    Vec3 out;
    const ld x = v.x, y = v.y, z = v.z;
    out.x = static_cast<float>(at(m, 0, 0) * x + at(m, 0, 1) * y + at(m, 0, 2) * z + at(m, 0, 3));
    out.y = static_cast<float>(at(m, 1, 0) * x + at(m, 1, 1) * y + at(m, 1, 2) * z + at(m, 1, 3));
    out.z = static_cast<float>(at(m, 2, 0) * x + at(m, 2, 1) * y + at(m, 2, 2) * z + at(m, 2, 3));
    return out;
}
