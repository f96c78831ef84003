// Object animation on the processor: rotation tracks with their spherical
// control points, the transform of an object at a frame as a matrix
// (forward and inverse), the walk up the hierarchy, and morphing between
// vertex sets.
#include <algorithm>
#include <cmath>

#include "scene/scene.h"

namespace {

// Position of t in the segment from frame a to frame b (a < b), as a float.
float segment_fraction(int32_t a, int32_t b, int32_t t) {
    return static_cast<float>(static_cast<ld>(static_cast<int64_t>(t) - a) /
                              static_cast<ld>(static_cast<int64_t>(b) - a));
}

// The inverse of a scale factor; an axis scaled by 0 has no inverse and is
// left unscaled.
float inverse_scale(float s) { return s == 0.0f ? 1.0f : static_cast<float>(1.0L / s); }

bool is_zero(const Vec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

}  // namespace

void rotation_track_init(RotationTrack& track, uint32_t capacity) {
    track.capacity = capacity;
    track.count = 0;
    track.keys.assign(capacity, RotationKey{});
}

void rotation_track_add_key(RotationTrack& track, int32_t frame, const Quat& q) {
    if (track.count >= track.capacity || track.count >= track.keys.size()) return;
    RotationKey& key = track.keys[track.count];
    key.frame = frame;
    key.q = q;
    ++track.count;
}

void rotation_track_compute_controls(RotationTrack& track) {
    const uint32_t n = std::min<uint32_t>(track.count, static_cast<uint32_t>(track.keys.size()));
    if (n <= 2) return;
    RotationKey* k = track.keys.data();
    const float third_back = -0.3333333f, third = 0.3333333f, half = 0.5f, back = -1.0f;
    for (uint32_t i = 1; i + 1 < n; ++i) {
        Quat a, b, c;
        quat_slerp(a, k[i].q, k[i - 1].q, 0.0f, third_back);
        quat_slerp(b, k[i].q, k[i + 1].q, 0.0f, third);
        quat_slerp(c, a, b, 0.0f, half);
        quat_slerp(k[i].q_in, k[i].q, c, 0.0f, back);
        k[i].q_out = c;
    }
    quat_slerp(k[0].q_out, k[0].q, k[1].q, 0.0f, third);
    quat_slerp(k[n - 1].q_in, k[n - 1].q, k[n - 2].q, 0.0f, third);
}

void rotation_track_eval(Quat& out, const RotationTrack& track, int32_t t) {
    const uint32_t n = std::min<uint32_t>(track.count, static_cast<uint32_t>(track.keys.size()));
    if (n == 0) return;
    const RotationKey* k = track.keys.data();
    if (n == 1 || t <= k[0].frame) {
        out = k[0].q;
        return;
    }
    if (n == 2) {
        if (t <= k[1].frame)
            quat_slerp(out, k[0].q, k[1].q, 0.0f, segment_fraction(k[0].frame, k[1].frame, t));
        else
            out = k[1].q;
        return;
    }
    uint32_t i = 0;
    while (i + 1 < n && !(k[i].frame <= t && t < k[i + 1].frame)) ++i;
    if (i + 1 >= n) {
        out = k[n - 1].q;
        return;
    }
    const float s = segment_fraction(k[i].frame, k[i + 1].frame, t);
    // Extra half-turns from the change of w, truncated toward zero; kept as
    // a float so that no value of w can overflow an integer.
    const float spins =
        static_cast<float>(std::trunc((static_cast<ld>(k[i + 1].q.w) - k[i].q.w) / (2 * true_pi)));
    Quat a, b, c, d, e;
    quat_slerp(a, k[i].q, k[i].q_out, spins, s);
    quat_slerp(b, k[i].q_out, k[i + 1].q_in, spins, s);
    quat_slerp(c, k[i + 1].q_in, k[i + 1].q, spins, s);
    quat_slerp(d, a, b, spins, s);
    quat_slerp(e, b, c, spins, s);
    quat_slerp(out, d, e, spins, s);
}

int32_t object_find(const Scene& scene, std::string_view name) {
    for (std::size_t i = 0; i < scene.objects.size(); ++i)
        if (scene.objects[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t object_parent(const Scene& scene, int32_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= scene.objects.size()) return -1;
    const SceneObject& o = scene.objects[static_cast<std::size_t>(i)];
    if (o.parent_name.empty()) return -1;
    const int32_t p = object_find(scene, o.parent_name);
    return p == i ? -1 : p;
}

std::vector<int32_t> object_chain(const Scene& scene, int32_t i) {
    std::vector<int32_t> chain;
    const std::size_t n = scene.objects.size();
    if (i < 0 || static_cast<std::size_t>(i) >= n) return chain;
    // A chain that comes back to an object it has passed (names are not
    // unique, so a file can make a loop) ends there.
    std::vector<bool> seen(n, false);
    for (int32_t k = i; k >= 0 && !seen[static_cast<std::size_t>(k)] && chain.size() < n;
         k = object_parent(scene, k)) {
        seen[static_cast<std::size_t>(k)] = true;
        chain.push_back(k);
    }
    return chain;
}

Mat4 object_node_matrix(const SceneObject& o, int32_t t, bool itself, bool inverse, const ShellTransform& shell) {
    Mat4 m;
    matrix_identity(m);
    float px = 0.0f, py = 0.0f, pz = 0.0f;
    spline_eval_hermite(o.position_track, t, px, py, pz);
    float sx = 1.0f, sy = 1.0f, sz = 1.0f;
    spline_eval_hermite(o.scale_track, t, sx, sy, sz);
    Quat q{1.0f, 0.0f, 0.0f, 0.0f};
    rotation_track_eval(q, o.rotation_track, t);
    Mat4 rot;
    if (!inverse) {
        matrix_translate(m, px, py, pz);
        if (o.fur.fur_on && !is_zero(shell.scale) && !is_zero(shell.gravity)) {
            const Vec3& g = shell.gravity;
            const Vec3 h{static_cast<float>((static_cast<ld>(o.mesh.bbox_corners[7].x) - o.mesh.bbox_corners[0].x) * 0.5L),
                         static_cast<float>((static_cast<ld>(o.mesh.bbox_corners[7].y) - o.mesh.bbox_corners[0].y) * 0.5L),
                         static_cast<float>((static_cast<ld>(o.mesh.bbox_corners[7].z) - o.mesh.bbox_corners[0].z) * 0.5L)};
            Vec3 axis = g;
            vec3_normalize(axis);
            matrix_translate(m, h.x, h.y, h.z);
            matrix_scale(m, 1.0f + g.x, 1.0f + g.y, 1.0f + g.z);
            matrix_rotate(m, static_cast<float>(static_cast<ld>(vec3_length(g)) * 60.0L), axis.x, axis.y, axis.z);
            matrix_translate(m, -h.x, -h.y, -h.z);
        }
        quat_to_matrix(rot, q);
        matrix_multiply(m, m, rot);
        matrix_scale(m, sx + shell.scale.x, sy + shell.scale.y, sz + shell.scale.z);
        if (itself) {
            matrix_multiply(m, m, o.mesh_matrix);
            matrix_translate(m, o.mesh_offset.x, o.mesh_offset.y, o.mesh_offset.z);
        }
    } else {
        if (itself) {
            matrix_translate(m, -o.mesh_offset.x, -o.mesh_offset.y, -o.mesh_offset.z);
            matrix_multiply(m, m, o.inverse_matrix);
        }
        matrix_scale(m, inverse_scale(sx), inverse_scale(sy), inverse_scale(sz));
        Quat conj;
        quat_conjugate(conj, q);
        quat_to_matrix(rot, conj);
        matrix_multiply(m, m, rot);
        matrix_translate(m, -px, -py, -pz);
    }
    return m;
}

Mat4 object_matrix(const Scene& scene, int32_t i, int32_t t, bool itself, bool inverse, const ShellTransform& shell) {
    Mat4 m;
    matrix_identity(m);
    const std::vector<int32_t> chain = object_chain(scene, i);
    if (chain.empty()) return m;
    if (inverse) {
        // object^-1 x parent^-1 x ... x root^-1
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const Mat4 node = object_node_matrix(scene.objects[static_cast<std::size_t>(chain[k])], t, k == 0 && itself,
                                                 true, k == 0 ? shell : ShellTransform{});
            matrix_multiply(m, m, node);
        }
    } else {
        // root x ... x parent x object
        for (std::size_t k = chain.size(); k-- > 0;) {
            const Mat4 node = object_node_matrix(scene.objects[static_cast<std::size_t>(chain[k])], t, k == 0 && itself,
                                                 false, k == 0 ? shell : ShellTransform{});
            matrix_multiply(m, m, node);
        }
    }
    return m;
}

MorphChoice object_morph_choice(int32_t period, int32_t set_count, int32_t t) {
    MorphChoice c;
    if (period < 1 || set_count < 1) return c;
    // In 64 bits: period x sets can pass the int32 range, and a negative
    // frame must not give a negative set.
    const int64_t span = static_cast<int64_t>(period) * set_count;
    int64_t tp = static_cast<int64_t>(t) % span;
    if (tp < 0) tp += span;
    c.a = static_cast<int32_t>(tp / period);
    c.b = c.a + 1 > set_count - 1 ? 0 : c.a + 1;
    c.x = static_cast<float>(static_cast<ld>(tp % period) / period);
    return c;
}

void object_morph(SceneObject& o, int32_t t) {
    if (o.is_dummy || !o.scratch.visible || o.mesh.vertex_sets.size() < 2 || o.morph_param < 1) return;
    const MorphChoice c = object_morph_choice(o.morph_param, static_cast<int32_t>(o.mesh.vertex_sets.size()), t);
    const std::vector<Vec3>& a = o.mesh.vertex_sets[static_cast<std::size_t>(c.a)];
    const std::vector<Vec3>& b = o.mesh.vertex_sets[static_cast<std::size_t>(c.b)];
    // Targets come from other meshes of the model file and may hold another
    // number of vertices: such a target has no shape for this mesh, so only
    // targets of the mesh's own size take part (a blend with a foreign one
    // shows the other target whole; two foreign ones leave the mesh).
    const std::size_t n = o.mesh.vertices.size();
    const bool a_fits = a.size() == n, b_fits = b.size() == n;
    if (!a_fits && !b_fits) return;
    const ld x = !a_fits ? 1.0L : !b_fits ? 0.0L : static_cast<ld>(c.x);
    const ld y = 1.0L - x;
    const std::vector<Vec3>& bb = b_fits ? b : a;
    const std::vector<Vec3>& aa = a_fits ? a : b;
    for (std::size_t v = 0; v < n; ++v) {
        o.mesh.vertices[v].x = static_cast<float>(aa[v].x * y + bb[v].x * x);
        o.mesh.vertices[v].y = static_cast<float>(aa[v].y * y + bb[v].y * x);
        o.mesh.vertices[v].z = static_cast<float>(aa[v].z * y + bb[v].z * x);
    }
    if (!o.casts_shadow) return;
    o.mesh.face_normals.resize(o.mesh.faces.size());
    for (std::size_t f = 0; f < o.mesh.faces.size(); ++f) {
        const Vec3& p = o.mesh.vertices[static_cast<std::size_t>(o.mesh.faces[f][0])];
        const Vec3& q = o.mesh.vertices[static_cast<std::size_t>(o.mesh.faces[f][1])];
        const Vec3& r = o.mesh.vertices[static_cast<std::size_t>(o.mesh.faces[f][2])];
        const ld e1x = static_cast<ld>(q.x) - p.x, e1y = static_cast<ld>(q.y) - p.y, e1z = static_cast<ld>(q.z) - p.z;
        const ld e2x = static_cast<ld>(r.x) - p.x, e2y = static_cast<ld>(r.y) - p.y, e2z = static_cast<ld>(r.z) - p.z;
        o.mesh.face_normals[f] = Vec3{static_cast<float>(e1y * e2z - e2y * e1z), static_cast<float>(e1z * e2x - e2z * e1x),
                                 static_cast<float>(e1x * e2y - e2x * e1y)};
    }
}
