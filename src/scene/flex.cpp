// Soft bodies, the scene module's side: the set-up that turns a closed mesh
// into nodes and springs, and the skin drawn in its place.
//
// The skin: every spring becomes a Hermite curve of q samples from a point
// just outside its first node to a point just outside its second (each end
// pushed out along the node normal by the node radius), bulging outward in
// the middle; every node face is then filled with 6k - 2 triangles (q = 2k +
// 1) spanned between the curves of its three springs: a centre triangle
// joining the three curve midpoints and one strip toward each corner. The
// curve ends are computed from the node alone, so all curves meeting at a
// node end in the same bits and the faces are stitched by position.
#include <algorithm>
#include <cmath>

#include "scene/scene_local.h"

namespace {

constexpr int32_t curve_end_time = 1000000;
constexpr int32_t curve_mid_time = 500000;
constexpr float curve_mid_tension = 0.5f;

struct FlexScratch {
    SceneObject normals_mesh;  // borrows the node arrays for compute_normals
    SplineTrack curve;
    std::vector<std::array<int32_t, 3>> face_slots;
    std::vector<int32_t> face_slot_count;
};

FlexScratch& scratch() {
    static FlexScratch s;
    return s;
}

Vec3 sub(const Vec3& a, const Vec3& b) {
    return to_vec(static_cast<ld>(a.x) - b.x, static_cast<ld>(a.y) - b.y, static_cast<ld>(a.z) - b.z);
}

// (b - r) x (a - r), in extended precision.
Vec3 cross_from(const Vec3& b, const Vec3& a, const Vec3& r) {
    const ld ux = static_cast<ld>(b.x) - r.x, uy = static_cast<ld>(b.y) - r.y, uz = static_cast<ld>(b.z) - r.z;
    const ld vx = static_cast<ld>(a.x) - r.x, vy = static_cast<ld>(a.y) - r.y, vz = static_cast<ld>(a.z) - r.z;
    return to_vec(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx);
}

ld dot_ld(const Vec3& a, const Vec3& b) {
    return static_cast<ld>(a.x) * b.x + static_cast<ld>(a.y) * b.y + static_cast<ld>(a.z) * b.z;
}

Vec3 negated(const Vec3& v) { return Vec3{-v.x, -v.y, -v.z}; }

void add_to(Vec3& acc, const Vec3& v) {
    acc.x = acc.x + v.x;
    acc.y = acc.y + v.y;
    acc.z = acc.z + v.z;
}

// Index-or-position equality of two nodes.
bool same_node(std::span<const Vec3> p, int32_t a, int32_t b) {
    return a == b || vec3_equal(p[static_cast<std::size_t>(a)], p[static_cast<std::size_t>(b)]);
}

// The skin's triangle list and normals for one node face.
struct SkinWriter {
    SceneObject& o;
    std::size_t next = 0;
    void triangle(int32_t a, int32_t b, int32_t c, const Vec3& normal) {
        if (next >= o.mesh.faces.size()) return;
        o.mesh.faces[next] = {a, b, c};
        o.mesh.face_normals[next] = normal;
        ++next;
    }
};

// The slot (1 or 2) whose curve starts, or else ends, at the position of
// skin vertex point; sample gets 0 or q - 1. Falls back to avoid when none
// does (a face whose corners coincide after a collapse).
int32_t find_slot(std::span<const Vec3> v, const std::array<int32_t, 3>& base, int32_t q, int32_t point,
                  int32_t avoid, int32_t& sample) {
    for (int32_t h = 1; h <= 2; ++h) {
        if (same_position(v, base[static_cast<std::size_t>(h)], point)) {
            sample = 0;
            return h;
        }
        if (same_position(v, base[static_cast<std::size_t>(h)] + q - 1, point)) {
            sample = q - 1;
            return h;
        }
    }
    sample = 0;
    return avoid == 1 ? 2 : 1;
}

}  // namespace

FlexRefusal flex_mesh_check(const SceneObject& o) {
    if (o.mesh.faces.empty() || o.mesh.edges.empty()) return FlexRefusal::no_faces;
    std::vector<int32_t> per_face(o.mesh.faces.size(), 0);
    bool open = false;
    for (const EdgeEntry& e : o.mesh.edges) {
        if (e.face >= per_face.size()) return FlexRefusal::non_manifold;
        ++per_face[e.face];
        if (e.other >= edge_open) {
            open = true;
            continue;
        }
        if (e.other >= per_face.size() || e.face == e.other) return FlexRefusal::non_manifold;
        ++per_face[e.other];
    }
    // An edge shared by three faces gives one of them a fourth entry.
    for (int32_t n : per_face)
        if (n > 3) return FlexRefusal::non_manifold;
    return open ? FlexRefusal::open_edge : FlexRefusal::ok;
}

int32_t flex_samples(int32_t script_value) {
    int32_t q = std::clamp(script_value, flex_min_samples, flex_max_samples);
    if (q % 2 == 0) q += 1;  // flex_max_samples is odd
    return q;
}

void flex_spring_ends(const FlexSet& set, std::span<const Vec3> p, std::size_t s, int32_t& i, int32_t& j) {
    const EdgeEntry& e = set.springs[s];
    const auto& a = set.node_faces[e.face];
    const auto& b = set.node_faces[e.other];
    const auto matches = [&](int32_t corner) {
        return same_node(p, a[static_cast<std::size_t>(corner)], b[0]) ||
               same_node(p, a[static_cast<std::size_t>(corner)], b[1]) ||
               same_node(p, a[static_cast<std::size_t>(corner)], b[2]);
    };
    if (!matches(0)) {
        i = a[1];
        j = a[2];
    } else {
        i = a[0];
        j = matches(1) ? a[1] : a[2];
    }
}

void flex_update_bounds(SceneObject& o) {
    const FlexSet& f = o.flex.flex_sets[0];
    float lo[3] = {10000000.0f, 10000000.0f, 10000000.0f};
    float hi[3] = {-10000000.0f, -10000000.0f, -10000000.0f};
    for (const Vec3& v : f.node_positions) {
        const float c[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            if (lo[k] > c[k]) lo[k] = c[k];
            if (c[k] > hi[k]) hi[k] = c[k];
        }
    }
    const ld r = f.node_radius;
    for (int k = 0; k < 3; ++k) {
        lo[k] = static_cast<float>(lo[k] - r);
        hi[k] = static_cast<float>(hi[k] + r);
    }
    // The corner order of compute_bbox: bit 0 z, bit 1 x, bit 2 y maximum.
    for (int corner = 0; corner < 8; ++corner) {
        Vec3& out = o.mesh.bbox_corners[static_cast<std::size_t>(corner)];
        out.x = (corner & 2) ? hi[0] : lo[0];
        out.y = (corner & 4) ? hi[1] : lo[1];
        out.z = (corner & 1) ? hi[2] : lo[2];
    }
}

void flex_node_normals(SceneObject& o) {
    FlexSet& f = o.flex.flex_sets[0];
    SceneObject& m = scratch().normals_mesh;
    m.mesh.vertices.swap(f.node_positions);
    m.mesh.faces.swap(f.node_faces);
    m.mesh.vertex_normals.swap(f.node_normals);
    m.mesh.face_normals.swap(f.node_face_normals);
    compute_normals(m);
    m.mesh.vertices.swap(f.node_positions);
    m.mesh.faces.swap(f.node_faces);
    m.mesh.vertex_normals.swap(f.node_normals);
    m.mesh.face_normals.swap(f.node_face_normals);
}

bool flex_build_surface(SceneObject& o) {
    FlexSet& f = o.flex.flex_sets[0];
    const int32_t q = f.samples_per_edge;
    const std::size_t ns = f.springs.size(), nf = f.node_faces.size(), nn = f.node_positions.size();
    // Only a body the set-up built (or one whose arrays still agree).
    if (q < flex_min_samples || q % 2 == 0 || nn == 0 || o.mesh.vertices.size() != ns * static_cast<std::size_t>(q) ||
        o.mesh.faces.size() != nf * static_cast<std::size_t>(3 * q - 5) || o.mesh.face_normals.size() != o.mesh.faces.size() ||
        o.mesh.vertex_normals.size() != o.mesh.vertices.size())
        return false;
    const int32_t k = q / 2;
    const ld r = f.node_radius, ts = f.tangent_scale;

    flex_node_normals(o);
    const std::span<const Vec3> p = f.node_positions;
    const std::span<const Vec3> nrm = f.node_normals;

    // Curves.
    SplineTrack& track = scratch().curve;
    if (track.capacity != 3) spline_init(track, 3);
    for (std::size_t s = 0; s < ns; ++s) {
        int32_t i = 0, j = 0;
        flex_spring_ends(f, p, s, i, j);
        const Vec3& pi = p[static_cast<std::size_t>(i)];
        const Vec3& pj = p[static_cast<std::size_t>(j)];
        const Vec3& ni = nrm[static_cast<std::size_t>(i)];
        const Vec3& nj = nrm[static_cast<std::size_t>(j)];
        const Vec3 e0 = to_vec(pi.x + ni.x * r, pi.y + ni.y * r, pi.z + ni.z * r);
        const Vec3 e1 = to_vec(pj.x + nj.x * r, pj.y + nj.y * r, pj.z + nj.z * r);
        const Vec3 mid = to_vec((static_cast<ld>(pi.x) + pj.x) * 0.35L + (static_cast<ld>(e0.x) + e1.x) * 0.15L,
                                (static_cast<ld>(pi.y) + pj.y) * 0.35L + (static_cast<ld>(e0.y) + e1.y) * 0.15L,
                                (static_cast<ld>(pi.z) + pj.z) * 0.35L + (static_cast<ld>(e0.z) + e1.z) * 0.15L);
        track.count = 0;
        spline_add_key(track, 0, 0.0f, e0.x, e0.y, e0.z);
        spline_add_key(track, curve_mid_time, curve_mid_tension, mid.x, mid.y, mid.z);
        spline_add_key(track, curve_end_time, 0.0f, e1.x, e1.y, e1.z);
        spline_compute_tangents(track);
        // The end tangents: twice the part of the chord toward the middle
        // that lies in the node's tangent plane, so the curve leaves the
        // node along the surface.
        Vec3 rf;
        vec3_reflect(rf, ni, sub(e0, mid));
        SplineKey& k0 = track.keys[0];
        k0.tan_x = static_cast<float>(ts * (static_cast<ld>(mid.x) - (static_cast<ld>(e0.x) + rf.x)));
        k0.tan_y = static_cast<float>(ts * (static_cast<ld>(mid.y) - (static_cast<ld>(e0.y) + rf.y)));
        k0.tan_z = static_cast<float>(ts * (static_cast<ld>(mid.z) - (static_cast<ld>(e0.z) + rf.z)));
        vec3_reflect(rf, nj, sub(e1, mid));
        SplineKey& k2 = track.keys[2];
        k2.tan_x = static_cast<float>(ts * ((static_cast<ld>(e1.x) + rf.x) - mid.x));
        k2.tan_y = static_cast<float>(ts * ((static_cast<ld>(e1.y) + rf.y) - mid.y));
        k2.tan_z = static_cast<float>(ts * ((static_cast<ld>(e1.z) + rf.z) - mid.z));
        Vec3* out = &o.mesh.vertices[s * static_cast<std::size_t>(q)];
        for (int32_t d = 0; d < q; ++d) {
            const int32_t time = static_cast<int32_t>((static_cast<int64_t>(d) * curve_end_time) / (q - 1));
            spline_eval_hermite(track, time, out[d].x, out[d].y, out[d].z);
        }
    }

    // Face table: the bases of each face's three springs, in spring order.
    std::vector<std::array<int32_t, 3>>& slots = scratch().face_slots;
    std::vector<int32_t>& used = scratch().face_slot_count;
    slots.assign(nf, {0, 0, 0});
    used.assign(nf, 0);
    for (std::size_t s = 0; s < ns; ++s) {
        const int32_t base = static_cast<int32_t>(s) * q;
        for (uint16_t face : {f.springs[s].face, f.springs[s].other}) {
            if (face >= nf || used[face] >= 3) continue;
            slots[face][static_cast<std::size_t>(used[face]++)] = base;
        }
    }

    // Triangles.
    const std::span<const Vec3> v = o.mesh.vertices;
    SkinWriter w{o};
    for (std::size_t fi = 0; fi < nf; ++fi) {
        const std::array<int32_t, 3>& b = slots[fi];
        const Vec3& fn = f.node_face_normals[fi];
        int32_t oq = 0, orr = 0;
        const int32_t hq = find_slot(v, b, q, b[0], 0, oq);
        const int32_t hr = find_slot(v, b, q, b[0] + q - 1, hq, orr);
        const int32_t bq = b[static_cast<std::size_t>(hq)], br = b[static_cast<std::size_t>(hr)];
        const int32_t m0 = b[0] + k, mq = bq + k, mr = br + k;

        const Vec3 centre = cross_from(v[static_cast<std::size_t>(mq)], v[static_cast<std::size_t>(mr)],
                                       v[static_cast<std::size_t>(m0)]);
        if (dot_ld(centre, fn) >= 0.0L)
            w.triangle(m0, mq, mr, centre);
        else
            w.triangle(m0, mr, mq, negated(centre));

        struct Corner {
            int32_t base_a, sample_a, base_b, sample_b, ref;
        };
        const Corner corners[3] = {
            {b[0], 0, bq, oq, mr},
            {b[0], q - 1, br, orr, mq},
            {bq, q - 1 - oq, br, q - 1 - orr, m0},
        };
        for (const Corner& c : corners) {
            int32_t a = c.base_a + k, bb = c.base_b + k;
            const Vec3 ref = v[static_cast<std::size_t>(c.ref)];
            for (int32_t h = k - 1; h >= 0; --h) {
                const int32_t a2 = c.base_a + (c.sample_a == 0 ? h : q - 1 - h);
                const int32_t b2 = c.base_b + (c.sample_b == 0 ? h : q - 1 - h);
                const Vec3 wn = cross_from(v[static_cast<std::size_t>(bb)], v[static_cast<std::size_t>(a)], ref);
                const bool up = dot_ld(wn, fn) >= 0.0L;
                const Vec3 n = up ? wn : negated(wn);
                if (h > 0) {
                    if (up) {
                        w.triangle(a, bb, a2, n);
                        w.triangle(b2, a2, bb, n);
                    } else {
                        w.triangle(bb, a, b2, n);
                        w.triangle(a2, b2, a, n);
                    }
                    a = a2;
                    bb = b2;
                } else {
                    if (up)
                        w.triangle(a, bb, b2, n);
                    else
                        w.triangle(bb, a, b2, n);
                }
            }
        }
    }

    // Vertex normals: sums of the adjacent triangles' normals.
    std::fill(o.mesh.vertex_normals.begin(), o.mesh.vertex_normals.end(), Vec3{});
    for (std::size_t t = 0; t < o.mesh.faces.size(); ++t)
        for (int32_t c : o.mesh.faces[t]) add_to(o.mesh.vertex_normals[static_cast<std::size_t>(c)], o.mesh.face_normals[t]);
    return true;
}

void flex_setup(SceneObject& o, const FlexSet& values) {
    if (o.is_dummy) return;
    // values may be flex_sets[0] itself, which is rebuilt below.
    const float ks = values.spring_stiffness, kd = values.spring_damping, e = values.restitution,
                m = values.mass, c = values.velocity_damping, r = values.node_radius, t = values.tangent_scale;
    const Vec3 g = values.gravity;
    const int32_t q = flex_samples(values.samples_per_edge);
    const int32_t k = q / 2;

    if (flex_mesh_check(o) != FlexRefusal::ok) {
        // Open or non-manifold meshes have no closed skin: the object stays
        // the rigid mesh it was loaded as.
        o.flex.flex_on = false;
        if (!o.casts_shadow) o.mesh.edges.clear();
        return;
    }

    FlexSet& f = o.flex.flex_sets[0];
    const std::size_t n = o.mesh.vertices.size();
    f.node_positions = o.mesh.vertices;
    f.node_normals = o.mesh.vertex_normals;
    f.node_normals.resize(n);
    f.node_faces = o.mesh.faces;
    f.node_face_normals = o.mesh.face_normals;
    f.node_face_normals.resize(o.mesh.faces.size());
    f.springs = std::move(o.mesh.edges);
    o.mesh.edges.clear();
    f.node_states.assign(n, FlexNodeState{});
    f.spring_rest_lengths.assign(f.springs.size(), 0.0f);

    f.spring_stiffness = ks;
    f.spring_damping = kd;
    f.restitution = static_cast<float>(static_cast<ld>(e) * 0.3333L);
    f.velocity_damping = c;
    f.gravity = g;
    f.node_radius = r;
    f.node_radius_sq = static_cast<float>(static_cast<ld>(r) * r);
    f.tangent_scale = t;
    f.samples_per_edge = q;
    if (m > 0.0f) {
        f.mass = m;
        f.inverse_mass = static_cast<float>(1.0L / m);
    } else {
        f.mass = 0.0f;
        f.inverse_mass = 0.0f;
    }

    std::vector<TexCoord> node_tc(n);
    std::copy_n(o.mesh.tex_coords.begin(), std::min(n, o.mesh.tex_coords.size()), node_tc.begin());
    const std::size_t nv = f.springs.size() * static_cast<std::size_t>(q);
    const std::size_t nt = f.node_faces.size() * static_cast<std::size_t>((k - 1) * 6 + 4);
    o.mesh.vertices.resize(nv);
    o.mesh.tex_coords.resize(nv);
    o.mesh.vertex_normals.resize(nv);
    o.mesh.faces.resize(nt);
    o.mesh.face_normals.resize(nt);
    o.mesh.face_flags.resize(nt, 0);

    flex_update_bounds(o);
    flex_build_surface(o);
    const float step = 1.0f / static_cast<float>(q - 1);
    for (std::size_t s = 0; s < f.springs.size(); ++s) {
        int32_t i = 0, j = 0;
        flex_spring_ends(f, f.node_positions, s, i, j);
        const TexCoord& a = node_tc[static_cast<std::size_t>(i)];
        const TexCoord& b = node_tc[static_cast<std::size_t>(j)];
        for (int32_t d = 0; d < q; ++d) {
            const ld wt = static_cast<float>(static_cast<ld>(d) * step);
            o.mesh.tex_coords[s * static_cast<std::size_t>(q) + static_cast<std::size_t>(d)] =
                TexCoord{static_cast<float>(a.u * (1.0L - wt) + b.u * wt), static_cast<float>(a.v * (1.0L - wt) + b.v * wt)};
        }
    }

    if (o.casts_shadow) {
        compute_edges(o);
        // Face numbers of the edge list are 16-bit: a larger skin casts no
        // shadow rather than one built from wrapped numbers.
        if (o.mesh.edges.empty()) o.casts_shadow = false;
    }

    for (int32_t set = 1; set < flex_set_count; ++set) {
        o.flex.flex_sets[static_cast<std::size_t>(set)].node_states.assign(n, FlexNodeState{});
        o.flex.flex_sets[static_cast<std::size_t>(set)].node_positions.assign(n, Vec3{});
    }
    o.flex.flex_bbox = false;
    for (FlexNodeState& st : f.node_states) st.velocity = Vec3{};
    for (std::size_t s = 0; s < f.springs.size(); ++s) {
        int32_t i = 0, j = 0;
        flex_spring_ends(f, f.node_positions, s, i, j);
        const Vec3 d = sub(f.node_positions[static_cast<std::size_t>(i)], f.node_positions[static_cast<std::size_t>(j)]);
        f.spring_rest_lengths[s] = vec3_length(d);
    }
}
