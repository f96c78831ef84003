// Soft bodies in the pass: the simulation step. Nodes are point masses
// joined by damped springs along the mesh's edges, pulled by gravity and
// slowed by damping. A step is integrated (Euler, midpoint or a four-stage
// rule), then checked for contacts with the other objects of the scene and
// with the body itself; a step that produced contacts is undone, the
// velocities are bounced along the contact normals and the step is tried
// again, at most five times, after which the velocities are shaken and the
// rest of the call is dropped. The skin follows the nodes when the object
// is drawn (flex_build_surface).
//
// A step whose result is not finite (stiff springs from a script blow the
// four-stage rule up) puts the body back to its state before the step with
// its velocities cleared: a NaN node would fail every position comparison
// and every later step, and its skin would poison the frame.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "common/common.h"
#include "render/render_local.h"

namespace {

constexpr int32_t max_attempts = 5;
// Bodies with more points than this are tested node by node only after the
// node's sphere has met their box.
constexpr std::size_t box_test_points = 31;
// Rigid obstacles in vertex mode count as their vertices moved inward by
// this many node radii.
constexpr ld inset_factor = 1.666L;

struct Contacts {
    std::array<FlexContact, flex_max_contacts> items;
    int32_t count = 0;
    bool full() const { return count >= flex_max_contacts; }
    void add(int32_t node, int32_t other, int32_t object, const Vec3& normal) {
        if (!full()) items[static_cast<std::size_t>(count++)] = FlexContact{node, other, object, normal};
    }
};

// Whether the object's soft-body arrays are what the set-up built.
bool soft_ready(const SceneObject& o) {
    const FlexSet& f = o.flex.flex_sets[0];
    const std::size_t n = f.node_positions.size();
    if (n == 0 || f.node_states.size() != n || f.spring_rest_lengths.size() != f.springs.size()) return false;
    for (int32_t s = 1; s < flex_set_count; ++s) {
        const FlexSet& w = o.flex.flex_sets[static_cast<std::size_t>(s)];
        if (w.node_positions.size() != n || w.node_states.size() != n) return false;
    }
    for (const EdgeEntry& e : f.springs)
        if (e.face >= f.node_faces.size() || e.other >= f.node_faces.size()) return false;
    for (const auto& face : f.node_faces)
        for (int32_t c : face)
            if (c < 0 || static_cast<std::size_t>(c) >= n) return false;
    return true;
}

// Forces on a state set: gravity times mass and velocity damping on every
// node, then the damped springs.
void compute_forces(const FlexSet& body, std::span<const Vec3> p, std::span<FlexNodeState> st) {
    const ld m = body.mass, c = body.velocity_damping, kd = body.spring_damping, ks = body.spring_stiffness;
    const Vec3& g = body.gravity;
    for (std::size_t n = 0; n < p.size(); ++n) {
        const Vec3& v = st[n].velocity;
        st[n].force = to_vec(g.x * m - c * v.x, g.y * m - c * v.y, g.z * m - c * v.z);
    }
    for (std::size_t s = 0; s < body.springs.size(); ++s) {
        int32_t i = 0, j = 0;
        flex_spring_ends(body, p, s, i, j);
        const Vec3& pi = p[static_cast<std::size_t>(i)];
        const Vec3& pj = p[static_cast<std::size_t>(j)];
        const ld dx = static_cast<ld>(pi.x) - pj.x, dy = static_cast<ld>(pi.y) - pj.y, dz = static_cast<ld>(pi.z) - pj.z;
        const ld len = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!(len > 0.0L)) continue;
        const Vec3& vi = st[static_cast<std::size_t>(i)].velocity;
        const Vec3& vj = st[static_cast<std::size_t>(j)].velocity;
        const ld dvx = static_cast<ld>(vi.x) - vj.x, dvy = static_cast<ld>(vi.y) - vj.y, dvz = static_cast<ld>(vi.z) - vj.z;
        const ld sc = -((dx * dvx + dy * dvy + dz * dvz) * kd + (len - body.spring_rest_lengths[s]) * ks) / len;
        Vec3& fi = st[static_cast<std::size_t>(i)].force;
        Vec3& fj = st[static_cast<std::size_t>(j)].force;
        fi = to_vec(fi.x + dx * sc, fi.y + dy * sc, fi.z + dz * sc);
        fj = to_vec(fj.x - dx * sc, fj.y - dy * sc, fj.z - dz * sc);
    }
}

// From source set src into destination set dst with step k: velocities from
// the source's forces, positions from the source's velocities, both added to
// set 0's.
void sub_step(SceneObject& o, int32_t src, int32_t dst, ld k) {
    FlexSet& y = o.flex.flex_sets[0];
    const FlexSet& s = o.flex.flex_sets[static_cast<std::size_t>(src)];
    FlexSet& d = o.flex.flex_sets[static_cast<std::size_t>(dst)];
    const ld kim = k * y.inverse_mass;
    for (std::size_t n = 0; n < y.node_positions.size(); ++n) {
        const Vec3 f = s.node_states[n].force, v = s.node_states[n].velocity;
        const Vec3 v0 = y.node_states[n].velocity, p0 = y.node_positions[n];
        d.node_states[n].velocity = to_vec(v0.x + f.x * kim, v0.y + f.y * kim, v0.z + f.z * kim);
        d.node_positions[n] = to_vec(p0.x + v.x * k, p0.y + v.y * k, p0.z + v.z * k);
    }
}

// One stage of the four-stage rule: the increments k x f(set 1) into a
// stage array (position increment in the velocity slot, velocity increment
// in the force slot).
void stage(SceneObject& o, std::vector<FlexNodeState>& out, ld k) {
    const FlexSet& y = o.flex.flex_sets[0];
    const FlexSet& w = o.flex.flex_sets[1];
    const ld kim = k * y.inverse_mass;
    for (std::size_t n = 0; n < out.size(); ++n) {
        const Vec3 v = w.node_states[n].velocity, f = w.node_states[n].force;
        out[n].velocity = to_vec(v.x * k, v.y * k, v.z * k);
        out[n].force = to_vec(f.x * kim, f.y * kim, f.z * kim);
    }
}

// Set 1 := set 0 + a stage's increments.
void state_plus(SceneObject& o, const std::vector<FlexNodeState>& a) {
    const FlexSet& y = o.flex.flex_sets[0];
    FlexSet& w = o.flex.flex_sets[1];
    for (std::size_t n = 0; n < a.size(); ++n) {
        const Vec3 p = y.node_positions[n], v = y.node_states[n].velocity;
        w.node_positions[n] = to_vec(static_cast<ld>(p.x) + a[n].velocity.x, static_cast<ld>(p.y) + a[n].velocity.y,
                                     static_cast<ld>(p.z) + a[n].velocity.z);
        w.node_states[n].velocity = to_vec(static_cast<ld>(v.x) + a[n].force.x, static_cast<ld>(v.y) + a[n].force.y,
                                           static_cast<ld>(v.z) + a[n].force.z);
    }
}

void forces_on(SceneObject& o, int32_t set) {
    FlexSet& s = o.flex.flex_sets[static_cast<std::size_t>(set)];
    compute_forces(o.flex.flex_sets[0], s.node_positions, s.node_states);
}

void integrate(SceneObject& o, ld h, int32_t method) {
    if (method == 0) {
        forces_on(o, 0);
        sub_step(o, 0, 0, h);
    } else if (method == 1) {
        forces_on(o, 0);
        sub_step(o, 0, 1, h / 2);
        forces_on(o, 1);
        sub_step(o, 1, 0, h);
    } else {
        // a1 = h/2 f(y), a2 = h/2 f(y + a1), a3 = h f(y + a2),
        // a4 = h f(y + a3); y += (a1 + 2 (a2 + a3) + a4) / 6.
        std::vector<FlexNodeState>& a1 = o.flex.flex_sets[2].node_states;
        std::vector<FlexNodeState>& a2 = o.flex.flex_sets[3].node_states;
        std::vector<FlexNodeState>& a3 = o.flex.flex_sets[4].node_states;
        FlexSet& y = o.flex.flex_sets[0];
        const FlexSet& w = o.flex.flex_sets[1];
        forces_on(o, 0);
        const ld half = h / 2, im = y.inverse_mass;
        for (std::size_t n = 0; n < a1.size(); ++n) {
            const Vec3 v = y.node_states[n].velocity, f = y.node_states[n].force;
            a1[n].velocity = to_vec(v.x * half, v.y * half, v.z * half);
            a1[n].force = to_vec(f.x * half * im, f.y * half * im, f.z * half * im);
        }
        state_plus(o, a1);
        forces_on(o, 1);
        stage(o, a2, half);
        state_plus(o, a2);
        forces_on(o, 1);
        stage(o, a3, h);
        state_plus(o, a3);
        forces_on(o, 1);
        for (std::size_t n = 0; n < a1.size(); ++n) {
            const Vec3 v = w.node_states[n].velocity, f = w.node_states[n].force;
            const ld a4p[3] = {v.x * h, v.y * h, v.z * h};
            const ld a4v[3] = {f.x * h * im, f.y * h * im, f.z * h * im};
            const Vec3 p = y.node_positions[n], u = y.node_states[n].velocity;
            const auto comb = [](ld a, ld b, ld c, ld d) { return (a + 2.0L * (b + c) + d) / 6.0L; };
            y.node_positions[n] =
                to_vec(p.x + comb(a1[n].velocity.x, a2[n].velocity.x, a3[n].velocity.x, a4p[0]),
                       p.y + comb(a1[n].velocity.y, a2[n].velocity.y, a3[n].velocity.y, a4p[1]),
                       p.z + comb(a1[n].velocity.z, a2[n].velocity.z, a3[n].velocity.z, a4p[2]));
            y.node_states[n].velocity =
                to_vec(u.x + comb(a1[n].force.x, a2[n].force.x, a3[n].force.x, a4v[0]),
                       u.y + comb(a1[n].force.y, a2[n].force.y, a3[n].force.y, a4v[1]),
                       u.z + comb(a1[n].force.z, a2[n].force.z, a3[n].force.z, a4v[2]));
        }
    }
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool body_finite(const FlexSet& f) {
    for (std::size_t n = 0; n < f.node_positions.size(); ++n)
        if (!finite(f.node_positions[n]) || !finite(f.node_states[n].velocity)) return false;
    return true;
}

// Open intervals: one range's bound strictly inside the other, or one range
// strictly containing the other.
bool ranges_overlap(float a0, float a1, float b0, float b1) {
    return (a0 < b0 && b0 < a1) || (a0 < b1 && b1 < a1) || (b0 < a0 && a0 < b1) || (b0 < a1 && a1 < b1);
}

bool boxes_overlap(const SceneObject& a, const SceneObject& b) {
    const Vec3 &alo = a.mesh.bbox_corners[0], &ahi = a.mesh.bbox_corners[7];
    const Vec3 &blo = b.mesh.bbox_corners[0], &bhi = b.mesh.bbox_corners[7];
    return ranges_overlap(alo.x, ahi.x, blo.x, bhi.x) && ranges_overlap(alo.y, ahi.y, blo.y, bhi.y) &&
           ranges_overlap(alo.z, ahi.z, blo.z, bhi.z);
}

bool sphere_meets_box(const Vec3& p, ld r, const Vec3& lo, const Vec3& hi) {
    return lo.x < p.x + r && hi.x > p.x - r && lo.y < p.y + r && hi.y > p.y - r && lo.z < p.z + r &&
           hi.z > p.z - r;
}

// A box contact's normal component on one axis: out through the minimum
// side, a little jitter when the node is inside the range, out through the
// maximum side otherwise.
float box_normal(float lo, float hi, float p, ld r) {
    if (lo > p - r) return -1.0f;
    if (hi >= p + r) return static_cast<float>(static_cast<ld>(rand_unit()) * 0.05L - 0.025L);
    return 1.0f;
}

void detect_contacts(Scene& scene, int32_t ai, Contacts& out, std::vector<Vec3>& inset) {
    out.count = 0;
    const SceneObject& a = scene.objects[static_cast<std::size_t>(ai)];
    if (a.flex.flex_none || a.is_dummy) return;
    const FlexSet& fa = a.flex.flex_sets[0];
    const ld r = fa.node_radius;
    const ld big_r = inset_factor * r;
    const std::span<const Vec3> nodes = fa.node_positions;
    for (std::size_t si = 0; si < scene.objects.size(); ++si) {
        const SceneObject& s = scene.objects[si];
        const bool self = static_cast<int32_t>(si) == ai;
        if (s.flex.flex_none || s.is_dummy) continue;
        if (!self && !boxes_overlap(a, s)) continue;
        const bool soft = s.flex.flex_on && (self || soft_ready(s));
        const Vec3& lo = s.mesh.bbox_corners[0];
        const Vec3& hi = s.mesh.bbox_corners[7];
        if (!soft && s.flex.flex_bbox) {
            for (std::size_t p = 0; p < nodes.size(); ++p) {
                const Vec3& pp = nodes[p];
                if (!sphere_meets_box(pp, r, lo, hi)) continue;
                Vec3 n;
                n.x = box_normal(lo.x, hi.x, pp.x, r);
                n.y = box_normal(lo.y, hi.y, pp.y, r);
                n.z = box_normal(lo.z, hi.z, pp.z, r);
                out.add(static_cast<int32_t>(p), -1, static_cast<int32_t>(si), n);
                if (out.full()) return;
            }
            continue;
        }
        std::span<const Vec3> points;
        ld reach = 0.0L;
        if (soft) {
            points = s.flex.flex_sets[0].node_positions;
            reach = r + s.flex.flex_sets[0].node_radius;
        } else {
            const std::size_t m = std::min(s.mesh.vertices.size(), s.mesh.vertex_normals.size());
            inset.resize(m);
            for (std::size_t k = 0; k < m; ++k) {
                const Vec3 &v = s.mesh.vertices[k], &nv = s.mesh.vertex_normals[k];
                inset[k] = to_vec(v.x - nv.x * big_r, v.y - nv.y * big_r, v.z - nv.z * big_r);
            }
            points = inset;
            reach = r + big_r;
        }
        const ld threshold = reach * reach;
        // A pair further apart than the reach on one axis is no contact. The
        // float difference is within a relative 2^-24 of the exact one, so
        // with this margin the cheap test never drops a pair that the exact
        // test below would keep: the contacts are exactly the same.
        const float axis_reach = static_cast<float>(reach * (1.0L + 0x1p-20L));
        const bool box_first = !self && points.size() > box_test_points;
        for (std::size_t p = 0; p < nodes.size(); ++p) {
            const Vec3& pp = nodes[p];
            if (box_first && !sphere_meets_box(pp, r, lo, hi)) continue;
            for (std::size_t q = self ? p + 1 : 0; q < points.size(); ++q) {
                const Vec3& qq = points[q];
                if (std::fabs(pp.x - qq.x) > axis_reach || std::fabs(pp.y - qq.y) > axis_reach ||
                    std::fabs(pp.z - qq.z) > axis_reach)
                    continue;
                const ld dx = static_cast<ld>(pp.x) - qq.x, dy = static_cast<ld>(pp.y) - qq.y,
                         dz = static_cast<ld>(pp.z) - qq.z;
                const ld d2 = dx * dx + dy * dy + dz * dz;
                if (!(d2 > 0.0L && d2 < threshold)) continue;
                const ld len = std::sqrt(d2);
                out.add(static_cast<int32_t>(p), static_cast<int32_t>(q), static_cast<int32_t>(si),
                        to_vec(dx / len, dy / len, dz / len));
                if (out.full()) return;
            }
        }
    }
}

// Bounces a node's velocity along a contact normal with restitution e.
void bounce(Vec3& v, const Vec3& n, ld e) {
    const ld vn = static_cast<ld>(n.x) * v.x + static_cast<ld>(n.y) * v.y + static_cast<ld>(n.z) * v.z;
    const ld k = vn < 0.0L ? -(e * 2.0L * (vn - e)) : e * (e + vn);
    v = to_vec(v.x + n.x * k, v.y + n.y * k, v.z + n.z * k);
}

void respond(Scene& scene, int32_t ai, std::span<const FlexContact> contacts) {
    FlexSet& fa = scene.objects[static_cast<std::size_t>(ai)].flex.flex_sets[0];
    for (std::size_t c = 0; c < contacts.size(); ++c) {
        const FlexContact& k = contacts[static_cast<std::size_t>(c)];
        bounce(fa.node_states[static_cast<std::size_t>(k.node)].velocity, k.normal, fa.restitution);
        if (k.object == ai || k.other < 0) continue;
        SceneObject& s = scene.objects[static_cast<std::size_t>(k.object)];
        if (!s.flex.flex_on) continue;
        FlexSet& fs = s.flex.flex_sets[0];
        if (static_cast<std::size_t>(k.other) >= fs.node_states.size()) continue;
        bounce(fs.node_states[static_cast<std::size_t>(k.other)].velocity, Vec3{-k.normal.x, -k.normal.y, -k.normal.z},
               fs.restitution);
    }
}

void shake(FlexSet& f) {
    for (FlexNodeState& st : f.node_states) {
        Vec3& v = st.velocity;
        v.x = static_cast<float>(v.x + v.y * (static_cast<ld>(rand_unit()) - 0.5L));
        v.y = static_cast<float>(v.y + v.z * (static_cast<ld>(rand_unit()) - 0.5L));
        v.z = static_cast<float>(v.z + v.x * (static_cast<ld>(rand_unit()) - 0.5L));
    }
}

}  // namespace

void flex_step(Scene& scene, int32_t object_index, int32_t substeps, float step, int32_t method) {
    if (object_index < 0 || static_cast<std::size_t>(object_index) >= scene.objects.size()) return;
    SceneObject& o = scene.objects[static_cast<std::size_t>(object_index)];
    if (o.is_dummy || !o.flex.flex_on || !soft_ready(o)) return;
    FlexSet& y = o.flex.flex_sets[0];
    const ld h = step;
    // The save area of the body being stepped.
    std::vector<FlexNodeState> saved_states;
    std::vector<Vec3> saved_positions;
    std::vector<Vec3> inset;
    Contacts contacts;
    for (int32_t n = 0; n < substeps; ++n) {
        for (int32_t attempt = 0;;) {
            saved_states = y.node_states;
            saved_positions = y.node_positions;
            integrate(o, h, method);
            if (!body_finite(y)) {
                y.node_states = saved_states;
                y.node_positions = saved_positions;
                for (FlexNodeState& st : y.node_states) st = FlexNodeState{};
                flex_update_bounds(o);
                return;
            }
            flex_update_bounds(o);
            detect_contacts(scene, object_index, contacts, inset);
            if (contacts.count == 0) break;
            y.node_states = saved_states;
            y.node_positions = saved_positions;
            respond(scene, object_index, std::span<const FlexContact>(contacts.items.data(), static_cast<std::size_t>(contacts.count)));
            if (++attempt < max_attempts) continue;
            shake(y);
            return;
        }
    }
}

std::vector<FlexContact> flex_contacts(Scene& scene, int32_t object_index) {
    if (object_index < 0 || static_cast<std::size_t>(object_index) >= scene.objects.size()) return {};
    const SceneObject& o = scene.objects[static_cast<std::size_t>(object_index)];
    if (o.is_dummy || !o.flex.flex_on || !soft_ready(o)) return {};
    Contacts contacts;
    std::vector<Vec3> inset;
    detect_contacts(scene, object_index, contacts, inset);
    return {contacts.items.begin(), contacts.items.begin() + contacts.count};
}

void flex_contact_response(Scene& scene, int32_t object_index, std::span<const FlexContact> contacts) {
    if (object_index < 0 || static_cast<std::size_t>(object_index) >= scene.objects.size()) return;
    const SceneObject& o = scene.objects[static_cast<std::size_t>(object_index)];
    if (o.is_dummy || !o.flex.flex_on || !soft_ready(o)) return;
    for (const FlexContact& c : contacts)
        if (c.node < 0 || static_cast<std::size_t>(c.node) >= o.flex.flex_sets[0].node_states.size()) return;
    respond(scene, object_index, contacts);
}
