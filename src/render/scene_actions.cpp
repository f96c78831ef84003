// The "SCENE3D" actions of the timeline: drawing scenes, and the few scene
// properties the timeline animates (fog, camera, light colours, particle
// emitters, fur, grid copies and three mesh deformations). Every change
// stays in the records until another command changes it.
//
// Selection: scenes by substring of their name (an empty NAME selects
// none); objects, lights and particle systems of a selected scene by
// substring of their upper-cased name; cameras by exact upper-cased name,
// first match.
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "common/common.h"
#include "render/render.h"
#include "render/render_local.h"

namespace {

using K = ActionValueKind;

// ---- Selection ---------------------------------------------------------------

bool is_terrain_scene(std::size_t scene_index) {
    for (const Terrain& t : scene_state().terrain_list)
        if (t.scene_index >= 0 && static_cast<std::size_t>(t.scene_index) == scene_index) return true;
    return false;
}

template <typename Fn>
void for_each_scene(std::string_view name, Fn&& fn) {
    if (name.empty()) return;
    std::vector<Scene>& scenes = scene_state().scene_list;
    for (std::size_t i = 0; i < scenes.size(); ++i)
        if (scenes[i].name.find(name) != std::string::npos) fn(scenes[i], i);
}

bool upper_name_contains(std::string_view name, std::string_view part) {
    return ascii_upper(name).find(part) != std::string::npos;
}

template <typename Record, typename Fn>
void for_each_named(std::vector<Record>& records, std::string_view part, Fn&& fn) {
    for (Record& r : records)
        if (upper_name_contains(r.name, part)) fn(r);
}

// ---- "RENDER" -------------------------------------------------------------------

constexpr ActionWord render_words[] = {{"NAME", K::text_list}};

// Every "NAME" in order; a terrain's own scene is drawn by the scene that
// uses it, never on its own.
void scene3d_render(ActionCall& call) {
    for (std::string_view name : call.text_list(0)) {
        for_each_scene(name, [&](Scene& scene, std::size_t index) {
            if (!is_terrain_scene(index)) scene_render(scene, call.time, call.prev_time);
        });
    }
}

// ---- "FOG" -------------------------------------------------------------------------

constexpr ActionWord fog_words[] = {
    {"NAME", K::text}, {"ENABLE", K::flag}, {"R", K::real},   {"G", K::real},
    {"B", K::real},    {"START", K::real},  {"END", K::real}, {"DENSITY", K::real},
};

void scene3d_fog(ActionCall& call) {
    for_each_scene(call.text(0), [&](Scene& scene, std::size_t) {
        scene.fog_enabled = call.flag(1);
        scene.fog_color = Vec3{call.real(2), call.real(3), call.real(4)};
        scene.fog_start = call.real(5);
        scene.fog_end = call.real(6);
        scene.fog_density = call.real(7);
    });
}

// ---- "CAM" -------------------------------------------------------------------------

constexpr ActionWord cam_words[] = {{"NAME", K::text}, {"CNAME", K::text}, {"ZSCALE", K::real}};

// A scene without such a camera keeps the one it has.
void scene3d_cam(ActionCall& call) {
    const std::string_view cname = call.text(1);
    for_each_scene(call.text(0), [&](Scene& scene, std::size_t) {
        for (std::size_t c = 0; c < scene.cameras.size(); ++c) {
            if (ascii_upper(scene.cameras[c].name) != cname) continue;
            scene.current_camera = static_cast<int32_t>(c);
            scene.cameras[c].zscale = call.real(2);
            return;
        }
    });
}

// ---- "LIGHT" -----------------------------------------------------------------------

constexpr ActionWord light_words[] = {
    {"NAME", K::text}, {"LNAME", K::text}, {"R", K::real}, {"G", K::real}, {"B", K::real}, {"SIZE", K::real},
};

void scene3d_light(ActionCall& call) {
    for_each_scene(call.text(0), [&](Scene& scene, std::size_t) {
        for_each_named(scene.lights, call.text(1), [&](SceneLight& light) {
            light.color = Vec3{call.real(2), call.real(3), call.real(4)};
            light.size = call.real(5);
        });
    });
}

// ---- "PARSYS" ----------------------------------------------------------------------

constexpr ActionWord parsys_words[] = {
    {"NAME", K::text},        {"PNAME", K::text},  {"AMOUNT", K::real}, {"LIFETIME", K::real},
    {"RLIFETIME", K::real},   {"RPOS", K::real},   {"RVEC", K::real},   {"SIZE", K::real},
    {"R", K::real},           {"G", K::real},      {"B", K::real},      {"XPOS", K::real},
    {"YPOS", K::real},        {"ZPOS", K::real},   {"XVEC", K::real},   {"YVEC", K::real},
    {"ZVEC", K::real},        {"XGRAV", K::real},  {"YGRAV", K::real},  {"ZGRAV", K::real},
    {"BLENDFUNC", K::real},   {"INVERTGROWTH", K::flag}, {"ENABLE", K::flag},
};
enum ParsysWord : std::size_t {
    ps_name, ps_pname, ps_amount, ps_lifetime, ps_rlifetime, ps_rpos, ps_rvec, ps_size, ps_r, ps_g, ps_b,
    ps_xpos, ps_ypos, ps_zpos, ps_xvec, ps_yvec, ps_zvec, ps_xgrav, ps_ygrav, ps_zgrav, ps_blendfunc,
    ps_invertgrowth, ps_enable,
};

// base + spread / 2 - rand_int(rnd(spread * 1000)) * 0.001: uniform over the
// spread around the base, in steps of 0.001.
float spread_value(float base, float spread) {
    const int32_t steps = rand_int(rnd(static_cast<ld>(spread) * 1000));
    return static_cast<float>(static_cast<ld>(base) + static_cast<ld>(spread) / 2 - static_cast<ld>(steps) * 0.001L);
}

void parsys_resize(ParticleSystem& p, const ActionCall& call) {
    const int32_t n = std::clamp(call.integer(ps_amount), 0, max_particles);
    const std::size_t old_count = p.particles.size();
    if (static_cast<std::size_t>(n) == old_count) return;
    // Shrinking keeps the first particles as they are.
    p.particles.resize(static_cast<std::size_t>(n));
    const float rpos = call.real(ps_rpos), rvec = call.real(ps_rvec);
    const int32_t life_span = rnd(static_cast<ld>(call.real(ps_lifetime)) + call.real(ps_rlifetime));
    for (std::size_t i = old_count; i < p.particles.size(); ++i) {
        Particle& q = p.particles[i];
        q.position.x = spread_value(p.emitter.x, rpos);
        q.position.y = spread_value(p.emitter.y, rpos);
        q.position.z = spread_value(p.emitter.z, rpos);
        q.velocity.x = spread_value(p.velocity.x, rvec);
        q.velocity.y = spread_value(p.velocity.y, rvec);
        q.velocity.z = spread_value(p.velocity.z, rvec);
        q.life = rand_int(life_span);
        const auto colour = [](float c) { return c >= 0.0f ? c + 0.2f : rand_unit(); };
        q.color.x = colour(p.color.x);
        q.color.y = colour(p.color.y);
        q.color.z = colour(p.color.z);
    }
}

void parsys_blend(ParticleSystem& p, int32_t blendfunc) {
    switch (blendfunc) {
    case 0: p.blend_src = GL_SRC_ALPHA; p.blend_dst = GL_ONE_MINUS_SRC_ALPHA; break;
    case 1: p.blend_src = GL_SRC_ALPHA; p.blend_dst = GL_ONE; break;
    case 2: p.blend_src = GL_ONE; p.blend_dst = GL_ONE; break;
    case 3: p.blend_src = GL_DST_COLOR; p.blend_dst = GL_SRC_COLOR; break;
    case 4: p.blend_src = GL_SRC_ALPHA; p.blend_dst = GL_SRC_COLOR; break;
    default: break;
    }
}

// ENABLE 0 only switches the system off: its values and particles stay.
void scene3d_parsys(ActionCall& call) {
    for_each_scene(call.text(ps_name), [&](Scene& scene, std::size_t) {
        for_each_named(scene.particle_systems, call.text(ps_pname), [&](ParticleSystem& p) {
            p.enabled = call.flag(ps_enable);
            if (!p.enabled) return;
            p.color = Vec3{call.real(ps_r), call.real(ps_g), call.real(ps_b)};
            p.gravity = Vec3{call.real(ps_xgrav), call.real(ps_ygrav), call.real(ps_zgrav)};
            p.emitter = Vec3{call.real(ps_xpos), call.real(ps_ypos), call.real(ps_zpos)};
            p.velocity = Vec3{call.real(ps_xvec), call.real(ps_yvec), call.real(ps_zvec)};
            p.size = call.real(ps_size);
            p.life_min = call.integer(ps_lifetime);
            p.life_range = call.integer(ps_rlifetime);
            p.pos_spread = call.real(ps_rpos);
            p.vel_spread = call.real(ps_rvec);
            p.invert_growth = call.flag(ps_invertgrowth);
            parsys_blend(p, call.integer(ps_blendfunc));
            parsys_resize(p, call);
            if (p.bounds_on) particle_system_reset(p);
        });
    });
}

// ---- "OBJ" -------------------------------------------------------------------------

constexpr ActionWord obj_words[] = {{"NAME", K::text}, {"ONAME", K::text}};

// Accepted for the scripts that carry it; it changes nothing.
void scene3d_obj(ActionCall&) {}

// ---- "FUR" -------------------------------------------------------------------------

constexpr ActionWord fur_words[] = {
    {"NAME", K::text},    {"ONAME", K::text},  {"LAYERS", K::real}, {"LENGTH", K::real}, {"STRENGTH", K::real},
    {"XGRAV", K::real},   {"YGRAV", K::real},  {"ZGRAV", K::real},  {"LAXITY", K::real},
};

constexpr int32_t fur_max_layers = 50;
// A soft body's history ring holds rnd(layers x lag / 60) copies of its
// skin; the lag of a soft body is limited so that the ring stays at most
// 500 copies (LAXITY comes from the timeline).
constexpr float fur_max_soft_lag = 600.0f;

void scene3d_fur(ActionCall& call) {
    // The capped count is compared, so that a LAYERS above the cap does not
    // rebuild the history every frame.
    const int32_t layers = std::min(call.integer(2), fur_max_layers);
    const float laxity = call.real(8);
    for_each_scene(call.text(0), [&](Scene& scene, std::size_t) {
        for_each_named(scene.objects, call.text(1), [&](SceneObject& o) {
            const float lag = o.flex_on ? std::min(laxity, fur_max_soft_lag) : laxity;
            if (layers > 1 && laxity > 0.0f && (layers != o.fur_layers || lag != o.fur_lag)) {
                o.fur_layers = layers;
                o.fur_lag = lag;
                if (o.flex_on) {
                    // A new ring of past skin positions for the lagging shells.
                    o.flex_history_pos = 0;
                    o.fur_history.assign(static_cast<std::size_t>(fur_history_length(o)), o.vertices);
                }
            }
            o.fur_length = call.real(3);
            o.fur_min_alpha = call.real(4);
            const ld g = static_cast<ld>(o.fur_lag) / 60;
            o.fur_gravity = Vec3{static_cast<float>(call.real(5) * g), static_cast<float>(call.real(6) * g),
                                 static_cast<float>(call.real(7) * g)};
        });
    });
}

// ---- "OBJCOPY" ---------------------------------------------------------------------

constexpr ActionWord objcopy_words[] = {
    {"NAME", K::text},  {"ONAME", K::text}, {"X", K::real},    {"Y", K::real},        {"Z", K::real},
    {"XOFF", K::real},  {"YOFF", K::real},  {"ZOFF", K::real}, {"TEXSCALE", K::real},
};

void scene3d_objcopy(ActionCall& call) {
    for_each_scene(call.text(0), [&](Scene& scene, std::size_t) {
        for_each_named(scene.objects, call.text(1), [&](SceneObject& o) {
            o.copy_count = Vec3{call.real(2), call.real(3), call.real(4)};
            o.copy_spacing = Vec3{call.real(5) + 1.0f, call.real(6) + 1.0f, call.real(7) + 1.0f};
            o.copy_texture = call.real(8);
        });
    });
}

// ---- "OBJDISTORT" ------------------------------------------------------------------

constexpr ActionWord objdistort_words[] = {
    {"NAME", K::text}, {"ONAME", K::text}, {"STYLE", K::integer}, {"AX", K::real}, {"AY", K::real},
    {"AZ", K::real},   {"SX", K::real},    {"SY", K::real},       {"SZ", K::real},
};

// Sine and cosine of one angle in one call (the deformations turn every
// vertex three times).
void sin_cos(ld angle, ld& s, ld& c) { ::sincosl(angle, &s, &c); }

// Every deformation starts from the saved mesh p (plus the mesh offset) and
// its normals nb, so deformations never accumulate.
struct Deform {
    int32_t style = 0;
    ld pt = 0;  // pi x T
    ld ax = 0, ay = 0, az = 0, sx = 0, sy = 0, sz = 0;
};

// Pulsing blob: each vertex moves along its direction from the centre by a
// factor of its angles about the three axes.
void distort_blob(SceneObject& o, const Deform& d) {
    const ld px = d.pt * d.ax, py = d.pt * d.az, pz = d.pt * d.ay;
    const ld kx = 1 + d.sx * std::sin(0.1L * d.pt * d.ax);
    const ld ky = 1 + d.sy * std::sin(0.1L * d.pt * d.az);
    const ld kz = 1 + d.sz * std::sin(0.1L * d.pt * d.ay);
    const V3 off = widen(o.mesh_offset);
    const std::vector<Vec3>& saved = o.vertex_sets[0];
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const V3 s = widen(saved[i]);
        const V3 p{s.x + off.x, s.y + off.y, s.z + off.z};
        const ld f = 1 + 0.3L * (3 - std::cos(std::atan2(p.x, p.y) * kz + px) - std::cos(std::atan2(p.x, p.z) * ky + py) -
                                 std::cos(std::atan2(p.y, p.z) * kx + pz));
        o.vertices[i] = to_vec(p.x * f - off.x, p.y * f - off.y, p.z * f - off.z);
    }
}

// Taper (each axis scaled by the distance along the other two) and twist
// (turns about z, y and x by angles growing along the axis).
void distort_taper_twist(SceneObject& o, const Deform& d) {
    const ld bx = show_pi * d.sx * std::sin(d.pt * d.ax);
    const ld by = show_pi * d.sy * std::sin(d.pt * d.az);
    const ld bz = show_pi * d.sz * std::sin(d.pt * d.ay);
    const ld ex = d.sx * (std::cos(d.pt * d.ax) + 1) / 2;
    const ld ey = d.sy * (std::cos(d.pt * d.az) + 1) / 2;
    const ld ez = d.sz * (std::cos(d.pt * d.ay) + 1) / 2;
    const V3 off = widen(o.mesh_offset);
    const std::vector<Vec3>& saved = o.vertex_sets[0];
    const std::vector<Vec3>& normals = o.normal_sets[0];
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const V3 s = widen(saved[i]);
        const V3 p{s.x + off.x, s.y + off.y, s.z + off.z};
        const V3 nb = widen(normals[i]);
        const ld tz = ez * std::fabs(p.z) + 1, ty = ey * std::fabs(p.y) + 1, tx = ex * std::fabs(p.x) + 1;
        V3 q{p.x * tz * ty, p.y * tx * tz, p.z * tx * ty};
        V3 m{nb.x * tz * ty, nb.y * tz * tx, nb.z * tx * ty};
        // About z by bz q.z.
        ld sn, c;
        sin_cos(bz * q.z, sn, c);
        q = V3{q.x * c - q.y * sn, q.x * sn + q.y * c, q.z};
        m = V3{m.x * c - m.y * sn, m.x * sn + m.y * c, m.z};
        // About y by by q.y.
        sin_cos(by * q.y, sn, c);
        q = V3{q.x * c + q.z * sn, q.y, -q.x * sn + q.z * c};
        m = V3{m.x * c + m.z * sn, m.y, -m.x * sn + m.z * c};
        // About x by bx q.x.
        sin_cos(bx * q.x, sn, c);
        q = V3{q.x, q.y * c - q.z * sn, q.y * sn + q.z * c};
        m = V3{m.x, m.y * c - m.z * sn, m.y * sn + m.z * c};
        o.vertices[i] = to_vec(q.x - off.x, q.y - off.y, q.z - off.z);
        o.vertex_normals[i] = to_vec(m);
    }
}

// Bend about the three axes with radii 1 / curvature. A curvature near 0
// becomes 0.000001: a radius of a million, a bend too slight to see. The
// radii are large, so the arithmetic stays in extended precision until the
// result is stored.
void distort_bend(SceneObject& o, const Deform& d) {
    const auto curvature = [](ld k) { return std::fabs(k) < 0.000001L ? 0.000001L : k; };
    const ld ax = curvature(d.sx * std::sin(d.pt * d.ax));
    const ld ay = curvature(d.sy * std::sin(d.pt * d.az));
    const ld az = curvature(d.sz * std::sin(d.pt * d.ay));
    const ld rx = 1 / ax, ry = 1 / ay, rz = 1 / az;
    const V3 off = widen(o.mesh_offset);
    const std::vector<Vec3>& saved = o.vertex_sets[0];
    const std::vector<Vec3>& normals = o.normal_sets[0];
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const V3 s = widen(saved[i]);
        const V3 p{s.x + off.x, s.y + off.y, s.z + off.z};
        const V3 nb = widen(normals[i]);
        ld sn, c;
        sin_cos(az * p.y, sn, c);
        V3 q{p.x, -sn * (p.z - rz), rz + c * (p.z - rz)};
        V3 m{nb.x, -sn * (nb.z - rz), rz + c * (nb.z - rz)};
        sin_cos(ay * q.z, sn, c);
        q = V3{ry + c * (q.x - ry), q.y, -sn * (q.x - ry)};
        m = V3{ry + c * (m.x - ry), m.y, -sn * (m.x - ry)};
        sin_cos(ax * q.x, sn, c);
        const V3 v{-sn * (q.y - rx), rx + c * (q.y - rx), q.z};
        o.vertices[i] = to_vec(v.x - off.x, v.y - off.y, v.z - off.z);
        o.vertex_normals[i] = to_vec((nb.x - sn * (m.y - rx)) / 2, (nb.y + rx + c * (m.y - rx)) / 2, (nb.z + m.z) / 2);
    }
}

// A shadow caster's face normals follow its deformed corners; the shadow
// volumes need only their direction, so they stay unnormalised.
void caster_face_normals(SceneObject& o) {
    o.face_normals.resize(o.faces.size());
    const std::size_t n = o.vertices.size();
    for (std::size_t f = 0; f < o.faces.size(); ++f) {
        const auto& c = o.faces[f];
        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || static_cast<std::size_t>(c[0]) >= n ||
            static_cast<std::size_t>(c[1]) >= n || static_cast<std::size_t>(c[2]) >= n)
            continue;
        const V3 a = widen(o.vertices[static_cast<std::size_t>(c[0])]);
        const V3 b = widen(o.vertices[static_cast<std::size_t>(c[1])]);
        const V3 cc = widen(o.vertices[static_cast<std::size_t>(c[2])]);
        const V3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{cc.x - a.x, cc.y - a.y, cc.z - a.z};
        o.face_normals[f] = to_vec(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    }
}

void distort_object(SceneObject& o, const Deform& d) {
    // A terrain's mesh is rebuilt every frame with other counts: nothing
    // saved from it would fit the next frame.
    if (o.terrain_mesh) return;
    // The undeformed mesh is kept in set 0 from the first use on. A morphing
    // object already has its sets but no normal set: its normals now are
    // the ones saved.
    if (o.vertex_sets.empty()) {
        o.vertex_sets.push_back(o.vertices);
        o.normal_sets.push_back(o.vertex_normals);
    } else if (o.normal_sets.empty()) {
        o.normal_sets.push_back(o.vertex_normals);
    }
    // Only a saved mesh of the object's size can be deformed or restored.
    const std::size_t n = o.vertices.size();
    if (o.vertex_sets[0].size() != n || o.normal_sets[0].size() != n || o.vertex_normals.size() != n) return;

    if (d.style == -1) {
        o.vertices = o.vertex_sets[0];
        o.vertex_normals = o.normal_sets[0];
        // The box and a caster's face normals follow the restored mesh.
        if (!o.is_dummy) {
            compute_bbox(o);
            if (o.casts_shadow) caster_face_normals(o);
        }
        return;
    }
    if (d.style < 0 || d.style > 2 || o.is_dummy || !o.visible) return;
    switch (d.style) {
    case 0: distort_blob(o, d); break;
    case 1: distort_taper_twist(o, d); break;
    default: distort_bend(o, d); break;
    }
    compute_bbox(o);
    if (o.casts_shadow) caster_face_normals(o);
}

void scene3d_objdistort(ActionCall& call) {
    Deform d;
    d.style = call.integer(2);
    d.pt = static_cast<ld>(show_pi) * call.time;
    d.ax = call.real(3);
    d.ay = call.real(4);
    d.az = call.real(5);
    d.sx = call.real(6);
    d.sy = call.real(7);
    d.sz = call.real(8);
    for_each_scene(call.text(0), [&](Scene& scene, std::size_t) {
        for_each_named(scene.objects, call.text(1), [&](SceneObject& o) { distort_object(o, d); });
    });
}

constexpr ActionRow scene3d_rows[] = {
    {"RENDER", render_words, scene3d_render},       {"FOG", fog_words, scene3d_fog},
    {"CAM", cam_words, scene3d_cam},                {"LIGHT", light_words, scene3d_light},
    {"PARSYS", parsys_words, scene3d_parsys},       {"OBJ", obj_words, scene3d_obj},
    {"FUR", fur_words, scene3d_fur},                {"OBJCOPY", objcopy_words, scene3d_objcopy},
    {"OBJDISTORT", objdistort_words, scene3d_objdistort},
};
static_assert(action_rows_fit(scene3d_rows));
static_assert(std::size(parsys_words) == ps_enable + 1);

}  // namespace

std::span<const ActionRow> scene3d_actions() { return scene3d_rows; }

