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

using P = ActionParamKind;
using M = ActionMatch;

// The selections every action starts from.
constexpr ActionParam scene_name =
    param_name("NAME", P::scene, M::part, "every scene whose name contains this text; empty: none");
constexpr ActionParam object_name = param_name(
    "ONAME", P::object, M::upper_part, "every object of those scenes whose upper-cased name contains this text");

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

constexpr ActionParam render_params[] = {
    {"NAME", ActionValueKind::text_list, P::scene, "a scene to draw, by a part of its name; give any number of them",
     M::part},
};
namespace render_arg {
constexpr TextListArg names = text_list_arg(render_params, "NAME");
}

// Every "NAME" in order; a terrain's own scene is drawn by the scene that
// uses it, never on its own.
void scene3d_render(ActionCall& call) {
    for (std::string_view name : call.text_list(render_arg::names)) {
        for_each_scene(name, [&](Scene& scene, std::size_t index) {
            if (!is_terrain_scene(index)) scene_render(scene, call.time, call.prev_time);
        });
    }
}

// ---- "FOG" -------------------------------------------------------------------------

constexpr ActionParam fog_params[] = {
    scene_name,
    param_flag("ENABLE", "fog on or off"),
    param_real("R", "red of the fog").within(range_clamped(0.0f, 1.0f)),
    param_real("G", "green of the fog").within(range_clamped(0.0f, 1.0f)),
    param_real("B", "blue of the fog").within(range_clamped(0.0f, 1.0f)),
    param_real("START", "distance where the fog begins"),
    param_real("END", "distance where the fog is whole"),
    param_real("DENSITY", "kept with the scene; the show's fog is linear (START to END), so it changes nothing seen"),
};
namespace fog_arg {
constexpr TextArg name = text_arg(fog_params, "NAME");
constexpr FlagArg enable = flag_arg(fog_params, "ENABLE");
constexpr RealArg r = real_arg(fog_params, "R"), g = real_arg(fog_params, "G"), b = real_arg(fog_params, "B"),
                  start = real_arg(fog_params, "START"), end = real_arg(fog_params, "END"),
                  density = real_arg(fog_params, "DENSITY");
}

void scene3d_fog(ActionCall& call) {
    namespace a = fog_arg;
    for_each_scene(call.text(a::name), [&](Scene& scene, std::size_t) {
        scene.fog_enabled = call.flag(a::enable);
        scene.fog_color = Vec3{call.real(a::r), call.real(a::g), call.real(a::b)};
        scene.fog_start = call.real(a::start);
        scene.fog_end = call.real(a::end);
        scene.fog_density = call.real(a::density);
    });
}

// ---- "CAM" -------------------------------------------------------------------------

constexpr ActionParam cam_params[] = {
    scene_name,
    param_name("CNAME", P::camera, M::upper_exact,
               "the first camera of each scene whose upper-cased name is this text; none: the scene keeps its own"),
    param_real("ZSCALE", "depth scale of that camera's view"),
};
namespace cam_arg {
constexpr TextArg name = text_arg(cam_params, "NAME"), cname = text_arg(cam_params, "CNAME");
constexpr RealArg zscale = real_arg(cam_params, "ZSCALE");
}

// A scene without such a camera keeps the one it has.
void scene3d_cam(ActionCall& call) {
    const std::string_view cname = call.text(cam_arg::cname);
    for_each_scene(call.text(cam_arg::name), [&](Scene& scene, std::size_t) {
        for (std::size_t c = 0; c < scene.cameras.size(); ++c) {
            if (ascii_upper(scene.cameras[c].name) != cname) continue;
            scene.current_camera = static_cast<int32_t>(c);
            scene.cameras[c].zscale = call.real(cam_arg::zscale);
            return;
        }
    });
}

// ---- "LIGHT" -----------------------------------------------------------------------

constexpr ActionParam light_params[] = {
    scene_name,
    param_name("LNAME", P::light, M::upper_part, "every light of those scenes whose upper-cased name contains this text"),
    param_real("R", "red of the light"),
    param_real("G", "green of the light"),
    param_real("B", "blue of the light"),
    param_real("SIZE", "size of the light's flare"),
};
namespace light_arg {
constexpr TextArg name = text_arg(light_params, "NAME"), lname = text_arg(light_params, "LNAME");
constexpr RealArg r = real_arg(light_params, "R"), g = real_arg(light_params, "G"), b = real_arg(light_params, "B"),
                  size = real_arg(light_params, "SIZE");
}

void scene3d_light(ActionCall& call) {
    namespace a = light_arg;
    for_each_scene(call.text(a::name), [&](Scene& scene, std::size_t) {
        for_each_named(scene.lights, call.text(a::lname), [&](SceneLight& light) {
            light.color = Vec3{call.real(a::r), call.real(a::g), call.real(a::b)};
            light.size = call.real(a::size);
        });
    });
}

// ---- "PARSYS" ----------------------------------------------------------------------

// A negative colour component gives every new particle a random one.
constexpr ActionParam parsys_params[] = {
    scene_name,
    param_name("PNAME", P::particle_system, M::upper_part,
               "every particle system of those scenes whose upper-cased name contains this text"),
    param_integer("AMOUNT", "the particle count; lowering keeps the first, raising adds fresh ones")
        .within(range_clamped(0.0f, static_cast<float>(max_particles))),
    param_real("LIFETIME", "least life of a particle, in frames (rounded)"),
    param_real("RLIFETIME", "random frames of life added to LIFETIME (rounded)"),
    param_real("RPOS", "width of the emitter box new particles start in"),
    param_real("RVEC", "width of the random range of the particles' velocities"),
    param_real("SIZE", "size of a particle"),
    param_real("R", "red of the particles; negative: random for each"),
    param_real("G", "green of the particles; negative: random for each"),
    param_real("B", "blue of the particles; negative: random for each"),
    param_real("XPOS", "emitter position x"),
    param_real("YPOS", "emitter position y"),
    param_real("ZPOS", "emitter position z"),
    param_real("XVEC", "base velocity x"),
    param_real("YVEC", "base velocity y"),
    param_real("ZVEC", "base velocity z"),
    param_real("XGRAV", "gravity x"),
    param_real("YGRAV", "gravity y"),
    param_real("ZGRAV", "gravity z"),
    param_integer("BLENDFUNC", "how the particles blend; other values keep the blending")
        .choosing(blend_func_choices)
        .within(range_ignored(blend_func_alpha, blend_func_product)),
    param_flag("INVERTGROWTH", "on: particles shrink as they die; off: they grow"),
    param_flag("ENABLE", "off switches the system off and changes nothing else; on sets every value"),
};
namespace parsys_arg {
constexpr TextArg name = text_arg(parsys_params, "NAME"), pname = text_arg(parsys_params, "PNAME");
constexpr IntegerArg amount = integer_arg(parsys_params, "AMOUNT"),
                     blendfunc = integer_arg(parsys_params, "BLENDFUNC");
constexpr RealArg lifetime = real_arg(parsys_params, "LIFETIME"), rlifetime = real_arg(parsys_params, "RLIFETIME"),
                  rpos = real_arg(parsys_params, "RPOS"), rvec = real_arg(parsys_params, "RVEC"),
                  size = real_arg(parsys_params, "SIZE"), r = real_arg(parsys_params, "R"),
                  g = real_arg(parsys_params, "G"), b = real_arg(parsys_params, "B"),
                  xpos = real_arg(parsys_params, "XPOS"), ypos = real_arg(parsys_params, "YPOS"),
                  zpos = real_arg(parsys_params, "ZPOS"), xvec = real_arg(parsys_params, "XVEC"),
                  yvec = real_arg(parsys_params, "YVEC"), zvec = real_arg(parsys_params, "ZVEC"),
                  xgrav = real_arg(parsys_params, "XGRAV"), ygrav = real_arg(parsys_params, "YGRAV"),
                  zgrav = real_arg(parsys_params, "ZGRAV");
constexpr FlagArg invertgrowth = flag_arg(parsys_params, "INVERTGROWTH"), enable = flag_arg(parsys_params, "ENABLE");
}
namespace ps = parsys_arg;

// base + spread / 2 - rand_int(rnd(spread * 1000)) * 0.001: uniform over the
// spread around the base, in steps of 0.001.
float spread_value(float base, float spread) {
    const int32_t steps = rand_int(rnd(static_cast<ld>(spread) * 1000));
    return static_cast<float>(static_cast<ld>(base) + static_cast<ld>(spread) / 2 - static_cast<ld>(steps) * 0.001L);
}

void parsys_resize(ParticleSystem& p, const ActionCall& call) {
    const int32_t n = std::clamp(call.integer(ps::amount), 0, max_particles);
    const std::size_t old_count = p.particles.size();
    if (static_cast<std::size_t>(n) == old_count) return;
    // Shrinking keeps the first particles as they are.
    p.particles.resize(static_cast<std::size_t>(n));
    const float rpos = call.real(ps::rpos), rvec = call.real(ps::rvec);
    const int32_t life_span = rnd(static_cast<ld>(call.real(ps::lifetime)) + call.real(ps::rlifetime));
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
    case blend_func_alpha: p.blend_src = GL_SRC_ALPHA; p.blend_dst = GL_ONE_MINUS_SRC_ALPHA; break;
    case blend_func_add_alpha: p.blend_src = GL_SRC_ALPHA; p.blend_dst = GL_ONE; break;
    case blend_func_add: p.blend_src = GL_ONE; p.blend_dst = GL_ONE; break;
    case blend_func_multiply: p.blend_src = GL_DST_COLOR; p.blend_dst = GL_SRC_COLOR; break;
    case blend_func_product: p.blend_src = GL_SRC_ALPHA; p.blend_dst = GL_SRC_COLOR; break;
    default: break;
    }
}

// ENABLE 0 only switches the system off: its values and particles stay.
void scene3d_parsys(ActionCall& call) {
    for_each_scene(call.text(ps::name), [&](Scene& scene, std::size_t) {
        for_each_named(scene.particle_systems, call.text(ps::pname), [&](ParticleSystem& p) {
            p.enabled = call.flag(ps::enable);
            if (!p.enabled) return;
            p.color = Vec3{call.real(ps::r), call.real(ps::g), call.real(ps::b)};
            p.gravity = Vec3{call.real(ps::xgrav), call.real(ps::ygrav), call.real(ps::zgrav)};
            p.emitter = Vec3{call.real(ps::xpos), call.real(ps::ypos), call.real(ps::zpos)};
            p.velocity = Vec3{call.real(ps::xvec), call.real(ps::yvec), call.real(ps::zvec)};
            p.size = call.real(ps::size);
            p.life_min = rnd(call.real(ps::lifetime));
            p.life_range = rnd(call.real(ps::rlifetime));
            p.pos_spread = call.real(ps::rpos);
            p.vel_spread = call.real(ps::rvec);
            p.invert_growth = call.flag(ps::invertgrowth);
            parsys_blend(p, call.integer(ps::blendfunc));
            parsys_resize(p, call);
            if (p.bounds_on) particle_system_reset(p);
        });
    });
}

// ---- "OBJ" -------------------------------------------------------------------------

constexpr ActionParam obj_params[] = {scene_name, object_name};

// Accepted for the scripts that carry it; it changes nothing.
void scene3d_obj(ActionCall&) {}

// ---- "FUR" -------------------------------------------------------------------------

constexpr int32_t fur_max_layers = 50;
// A soft body's history ring holds rnd(layers x lag / 60) copies of its
// skin; the lag of a soft body is limited so that the ring stays at most
// 500 copies (LAXITY comes from the timeline).
constexpr float fur_max_soft_lag = 600.0f;

// LAYERS and LAXITY set the shells only together: LAYERS above 1 (at most
// 50) and LAXITY above 0; the rest is set on every call.
constexpr ActionParam fur_params[] = {
    scene_name,
    object_name,
    param_integer("LAYERS", "fur shells over the skin, with LAXITY above 0; 1 or less: the shells stay")
        .within({2.0f, static_cast<float>(fur_max_layers), OutOfRange::ignored, OutOfRange::clamped}),
    param_real("LENGTH", "length of the fur"),
    param_real("STRENGTH", "opacity of the outermost shell"),
    param_real("XGRAV", "sag of the fur along x, times the lag / 60"),
    param_real("YGRAV", "sag of the fur along y, times the lag / 60"),
    param_real("ZGRAV", "sag of the fur along z, times the lag / 60"),
    param_real("LAXITY", "frames the outermost shell lags behind the skin, with LAYERS above 1; 0 or less: the "
                         "shells stay; a soft body's lag is at most 600"),
};
namespace fur_arg {
constexpr TextArg name = text_arg(fur_params, "NAME"), oname = text_arg(fur_params, "ONAME");
constexpr IntegerArg layers = integer_arg(fur_params, "LAYERS");
constexpr RealArg length = real_arg(fur_params, "LENGTH"), strength = real_arg(fur_params, "STRENGTH"),
                  xgrav = real_arg(fur_params, "XGRAV"), ygrav = real_arg(fur_params, "YGRAV"),
                  zgrav = real_arg(fur_params, "ZGRAV"), laxity = real_arg(fur_params, "LAXITY");
}

void scene3d_fur(ActionCall& call) {
    // The capped count is compared, so that a LAYERS above the cap does not
    // rebuild the history every frame.
    namespace a = fur_arg;
    const int32_t layers = std::min(call.integer(a::layers), fur_max_layers);
    const float laxity = call.real(a::laxity);
    for_each_scene(call.text(a::name), [&](Scene& scene, std::size_t) {
        for_each_named(scene.objects, call.text(a::oname), [&](SceneObject& o) {
            const float lag = o.flex.flex_on ? std::min(laxity, fur_max_soft_lag) : laxity;
            if (layers > 1 && laxity > 0.0f && (layers != o.fur.fur_layers || lag != o.fur.fur_lag)) {
                o.fur.fur_layers = layers;
                o.fur.fur_lag = lag;
                if (o.flex.flex_on) {
                    // A new ring of past skin positions for the lagging shells.
                    o.fur.flex_history_pos = 0;
                    o.fur.fur_history.assign(static_cast<std::size_t>(fur_history_length(o)), o.mesh.vertices);
                }
            }
            o.fur.fur_length = call.real(a::length);
            o.fur.fur_min_alpha = call.real(a::strength);
            const ld g = static_cast<ld>(o.fur.fur_lag) / 60;
            o.fur.fur_gravity = Vec3{static_cast<float>(call.real(a::xgrav) * g), static_cast<float>(call.real(a::ygrav) * g),
                                 static_cast<float>(call.real(a::zgrav) * g)};
        });
    });
}

// ---- "OBJCOPY" ---------------------------------------------------------------------

// The drawing rounds a count and keeps it within -1 (no copy along that
// axis) and max_copy_repeat.
constexpr ActionRange copy_count_range = range_clamped(-1.0f, static_cast<float>(max_copy_repeat));
constexpr ActionParam objcopy_params[] = {
    scene_name,
    object_name,
    param_real("X", "copies to each side along x (-n to n, rounded); negative: none").within(copy_count_range),
    param_real("Y", "copies to each side along y (-n to n, rounded); negative: none").within(copy_count_range),
    param_real("Z", "copies to each side along z (-n to n, rounded); negative: none").within(copy_count_range),
    param_real("XOFF", "spacing along x: (XOFF + 1) x the object's box size"),
    param_real("YOFF", "spacing along y: (YOFF + 1) x the object's box size"),
    param_real("ZOFF", "spacing along z: (ZOFF + 1) x the object's box size"),
    param_real("TEXSCALE", "not 0: each copy gets its own part of the texture, scaled by this"),
};
namespace objcopy_arg {
constexpr TextArg name = text_arg(objcopy_params, "NAME"), oname = text_arg(objcopy_params, "ONAME");
constexpr RealArg x = real_arg(objcopy_params, "X"), y = real_arg(objcopy_params, "Y"),
                  z = real_arg(objcopy_params, "Z"), xoff = real_arg(objcopy_params, "XOFF"),
                  yoff = real_arg(objcopy_params, "YOFF"), zoff = real_arg(objcopy_params, "ZOFF"),
                  texscale = real_arg(objcopy_params, "TEXSCALE");
}

void scene3d_objcopy(ActionCall& call) {
    namespace a = objcopy_arg;
    for_each_scene(call.text(a::name), [&](Scene& scene, std::size_t) {
        for_each_named(scene.objects, call.text(a::oname), [&](SceneObject& o) {
            o.copies.copy_count = Vec3{call.real(a::x), call.real(a::y), call.real(a::z)};
            o.copies.copy_spacing = Vec3{call.real(a::xoff) + 1.0f, call.real(a::yoff) + 1.0f, call.real(a::zoff) + 1.0f};
            o.copies.copy_texture = call.real(a::texscale);
        });
    });
}

// ---- "OBJDISTORT" ------------------------------------------------------------------

// Deformation styles; other values deform nothing (the mesh is still kept
// on first use).
constexpr int32_t distort_style_restore = -1;
constexpr int32_t distort_style_blob = 0;
constexpr int32_t distort_style_taper_twist = 1;
constexpr int32_t distort_style_bend = 2;
constexpr ActionChoice distort_style_choices[] = {
    {"RESTORE", distort_style_restore, "back to the undeformed mesh"},
    {"BLOB", distort_style_blob, "pulsing blob: points move along their direction from the origin"},
    {"TAPERTWIST", distort_style_taper_twist, "taper and twist about the three axes"},
    {"BEND", distort_style_bend, "bend about the three axes"},
};

constexpr ActionParam objdistort_params[] = {
    scene_name,
    object_name,
    param_integer("STYLE", "the deformation, always of the mesh kept on first use")
        .choosing(distort_style_choices)
        .within(range_ignored(distort_style_restore, distort_style_bend)),
    param_real("AX", "speed of the deformation about x"),
    param_real("AY", "speed of the deformation about z"),
    param_real("AZ", "speed of the deformation about y"),
    param_real("SX", "strength about x (blob: how much the lobes' count swings)"),
    param_real("SY", "strength about y"),
    param_real("SZ", "strength about z"),
};
namespace objdistort_arg {
constexpr TextArg name = text_arg(objdistort_params, "NAME"), oname = text_arg(objdistort_params, "ONAME");
constexpr IntegerArg style = integer_arg(objdistort_params, "STYLE");
constexpr RealArg ax = real_arg(objdistort_params, "AX"), ay = real_arg(objdistort_params, "AY"),
                  az = real_arg(objdistort_params, "AZ"), sx = real_arg(objdistort_params, "SX"),
                  sy = real_arg(objdistort_params, "SY"), sz = real_arg(objdistort_params, "SZ");
}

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
    const std::vector<Vec3>& saved = o.mesh.vertex_sets[0];
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const V3 s = widen(saved[i]);
        const V3 p{s.x + off.x, s.y + off.y, s.z + off.z};
        const ld f = 1 + 0.3L * (3 - std::cos(std::atan2(p.x, p.y) * kz + px) - std::cos(std::atan2(p.x, p.z) * ky + py) -
                                 std::cos(std::atan2(p.y, p.z) * kx + pz));
        o.mesh.vertices[i] = to_vec(p.x * f - off.x, p.y * f - off.y, p.z * f - off.z);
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
    const std::vector<Vec3>& saved = o.mesh.vertex_sets[0];
    const std::vector<Vec3>& normals = o.mesh.normal_sets[0];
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
        o.mesh.vertices[i] = to_vec(q.x - off.x, q.y - off.y, q.z - off.z);
        o.mesh.vertex_normals[i] = to_vec(m);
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
    const std::vector<Vec3>& saved = o.mesh.vertex_sets[0];
    const std::vector<Vec3>& normals = o.mesh.normal_sets[0];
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
        o.mesh.vertices[i] = to_vec(v.x - off.x, v.y - off.y, v.z - off.z);
        o.mesh.vertex_normals[i] = to_vec((nb.x - sn * (m.y - rx)) / 2, (nb.y + rx + c * (m.y - rx)) / 2, (nb.z + m.z) / 2);
    }
}

// A shadow caster's face normals follow its deformed corners; the shadow
// volumes need only their direction, so they stay unnormalised.
void caster_face_normals(SceneObject& o) {
    o.mesh.face_normals.resize(o.mesh.faces.size());
    const std::size_t n = o.mesh.vertices.size();
    for (std::size_t f = 0; f < o.mesh.faces.size(); ++f) {
        const auto& c = o.mesh.faces[f];
        if (c[0] < 0 || c[1] < 0 || c[2] < 0 || static_cast<std::size_t>(c[0]) >= n ||
            static_cast<std::size_t>(c[1]) >= n || static_cast<std::size_t>(c[2]) >= n)
            continue;
        const V3 a = widen(o.mesh.vertices[static_cast<std::size_t>(c[0])]);
        const V3 b = widen(o.mesh.vertices[static_cast<std::size_t>(c[1])]);
        const V3 cc = widen(o.mesh.vertices[static_cast<std::size_t>(c[2])]);
        const V3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{cc.x - a.x, cc.y - a.y, cc.z - a.z};
        o.mesh.face_normals[f] = to_vec(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    }
}

void distort_object(SceneObject& o, const Deform& d) {
    // A terrain's mesh is rebuilt every frame with other counts: nothing
    // saved from it would fit the next frame.
    if (o.terrain_mesh) return;
    // The undeformed mesh is kept in set 0 from the first use on. A morphing
    // object already has its sets but no normal set: its normals now are
    // the ones saved.
    if (o.mesh.vertex_sets.empty()) {
        o.mesh.vertex_sets.push_back(o.mesh.vertices);
        o.mesh.normal_sets.push_back(o.mesh.vertex_normals);
    } else if (o.mesh.normal_sets.empty()) {
        o.mesh.normal_sets.push_back(o.mesh.vertex_normals);
    }
    // Only a saved mesh of the object's size can be deformed or restored.
    const std::size_t n = o.mesh.vertices.size();
    if (o.mesh.vertex_sets[0].size() != n || o.mesh.normal_sets[0].size() != n || o.mesh.vertex_normals.size() != n) return;

    if (d.style == distort_style_restore) {
        o.mesh.vertices = o.mesh.vertex_sets[0];
        o.mesh.vertex_normals = o.mesh.normal_sets[0];
        // The box and a caster's face normals follow the restored mesh.
        if (!o.is_dummy) {
            compute_bbox(o);
            if (o.casts_shadow) caster_face_normals(o);
        }
        return;
    }
    if (d.style < distort_style_blob || d.style > distort_style_bend || o.is_dummy || !o.scratch.visible) return;
    switch (d.style) {
    case distort_style_blob: distort_blob(o, d); break;
    case distort_style_taper_twist: distort_taper_twist(o, d); break;
    default: distort_bend(o, d); break;
    }
    compute_bbox(o);
    if (o.casts_shadow) caster_face_normals(o);
}

void scene3d_objdistort(ActionCall& call) {
    namespace a = objdistort_arg;
    Deform d;
    d.style = call.integer(a::style);
    d.pt = static_cast<ld>(show_pi) * call.time;
    d.ax = call.real(a::ax);
    d.ay = call.real(a::ay);
    d.az = call.real(a::az);
    d.sx = call.real(a::sx);
    d.sy = call.real(a::sy);
    d.sz = call.real(a::sz);
    for_each_scene(call.text(a::name), [&](Scene& scene, std::size_t) {
        for_each_named(scene.objects, call.text(a::oname), [&](SceneObject& o) { distort_object(o, d); });
    });
}

constexpr ActionRow scene3d_rows[] = {
    {"RENDER", render_params, scene3d_render,
     "draws every selected scene at T from its current camera, for each NAME in order"},
    {"FOG", fog_params, scene3d_fog, "sets the fog of every selected scene"},
    {"CAM", cam_params, scene3d_cam, "makes a camera the current one of every selected scene that has it"},
    {"LIGHT", light_params, scene3d_light, "sets the colour and flare size of every selected light"},
    {"PARSYS", parsys_params, scene3d_parsys, "sets the emitter of every selected particle system"},
    {"OBJ", obj_params, scene3d_obj, "accepted; changes nothing"},
    {"FUR", fur_params, scene3d_fur, "sets the fur shells of every selected object"},
    {"OBJCOPY", objcopy_params, scene3d_objcopy, "draws every selected object as a grid of copies"},
    {"OBJDISTORT", objdistort_params, scene3d_objdistort, "deforms the mesh of every selected object at T"},
};
static_assert(action_rows_fit(scene3d_rows));

}  // namespace

std::span<const ActionRow> scene3d_actions() { return scene3d_rows; }

