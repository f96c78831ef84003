// kelp check: what the stencil shadows need from the content.
//
// The shadow pass counts each shadow volume into the stencil buffer and
// expects it to hold 0 when a shadowed scene is drawn: some layer before it
// in the same frame must clear the stencil ("GL" "STATE" with a "CLEAR"
// value that has bit 4), and nothing that writes the stencil (another
// shadowed scene, a stencil mask) may come between the clear and the scene.
//
// Volumes end 100 units behind their casters, past the far plane at 50, and
// have no caps: where a volume is not closed off by geometry behind it, its
// far side is clipped away and the background seen through it darkens. The
// check follows rays from each light through the caster's vertices and
// reports a caster whose shadow can leave all other geometry of its scene.

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "check_content.h"
#include "common/common.h"
#include "scene/scene.h"
#include "script/script_local.h"
#include "sprites/sprites_local.h"

namespace kelp_check {

namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

constexpr ld volume_length = 100.0L;
// Rays per caster and light: enough to find an open side of a shadow,
// bounded for meshes of many thousand vertices.
constexpr std::size_t max_rays = 48;

// Distance along dir (unit) from o to the triangle, or -1 for none.
ld ray_triangle(const V3& o, const V3& dir, const V3& a, const V3& b, const V3& c) {
    const V3 e1 = v3_sub(b, a), e2 = v3_sub(c, a);
    const V3 p = v3_cross(dir, e2);
    const ld det = v3_dot(e1, p);
    if (std::fabs(det) < 1e-12L) return -1;
    const ld inv = 1.0L / det;
    const V3 s = v3_sub(o, a);
    const ld u = v3_dot(s, p) * inv;
    if (u < 0 || u > 1) return -1;
    const V3 q = v3_cross(s, e1);
    const ld v = v3_dot(dir, q) * inv;
    if (v < 0 || u + v > 1) return -1;
    return v3_dot(e2, q) * inv;
}

// Every object's vertices in scene space at frame 0, as drawn.
std::vector<std::vector<V3>> scene_vertices(const Scene& scene) {
    std::vector<std::vector<V3>> out(scene.objects.size());
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        const SceneObject& o = scene.objects[i];
        if (o.is_dummy) continue;
        const Mat4 m = object_matrix(scene, static_cast<int32_t>(i), 0, true, false);
        for (const Vec3& v : o.mesh.vertices) out[i].push_back(widen(matrix_transform_point(m, v)));
    }
    return out;
}

Vec3 light_position(const SceneLight& light) {
    Vec3 p = light.position;
    if (light.position_track.count > 0) spline_eval_hermite(light.position_track, 0, p.x, p.y, p.z);
    return p;
}

bool hits_other_geometry(const Scene& scene, const std::vector<std::vector<V3>>& verts, std::size_t caster,
                         const V3& from, const V3& dir) {
    for (std::size_t j = 0; j < scene.objects.size(); ++j) {
        if (j == caster || scene.objects[j].is_dummy) continue;
        const std::vector<V3>& v = verts[j];
        for (const auto& f : scene.objects[j].mesh.faces) {
            if (f[0] < 0 || f[1] < 0 || f[2] < 0 || static_cast<std::size_t>(std::max({f[0], f[1], f[2]})) >= v.size())
                continue;
            const ld d = ray_triangle(from, dir, v[static_cast<std::size_t>(f[0])], v[static_cast<std::size_t>(f[1])],
                                      v[static_cast<std::size_t>(f[2])]);
            if (d > 1e-4L && d <= volume_length) return true;
        }
    }
    return false;
}

}  // namespace

void check_shadow_volumes(const std::string& where, const Scene& scene, std::span<const bool> casters, Report& report) {
    const std::vector<std::vector<V3>> verts = scene_vertices(scene);
    const std::size_t lights = std::min<std::size_t>(scene.lights.size(), static_cast<std::size_t>(max_scene_lights));
    for (std::size_t i = 0; i < scene.objects.size() && i < casters.size(); ++i) {
        if (!casters[i] || scene.objects[i].is_dummy || verts[i].empty()) continue;
        const std::vector<V3>& v = verts[i];
        const std::size_t stride = std::max<std::size_t>(1, v.size() / max_rays);
        for (std::size_t l = 0; l < lights; ++l) {
            const V3 light = widen(light_position(scene.lights[l]));
            bool open = false;
            for (std::size_t k = 0; k < v.size() && !open; k += stride) {
                V3 dir = v3_sub(v[k], light);
                const ld len = std::sqrt(v3_dot(dir, dir));
                if (!(len > 0)) continue;
                dir = {dir.x / len, dir.y / len, dir.z / len};
                open = !hits_other_geometry(scene, verts, i, v[k], dir);
            }
            if (open)
                report.warning(where, "the shadow of " + quoted(scene.objects[i].name) + " from light " +
                                          quoted(scene.lights[l].name) +
                                          " can leave the scene's geometry: shadow volumes reach 100 units, past the "
                                          "far plane, and where no geometry stands behind them the background seen "
                                          "through them darkens");
        }
    }
}

namespace {

bool selects(const std::vector<std::string>& selectors, std::string_view scene_name) {
    return std::any_of(selectors.begin(), selectors.end(),
                       [&](const std::string& s) { return name_selects(scene_name, s); });
}

// What one command does to the stencil buffer.
enum class StencilUse { none, clears, writes_shadows, writes };

StencilUse stencil_use(const TimelineCommand& c, const Content& content) {
    if (c.class_name == "GL" && c.action == "STATE") {
        // NAME says what to change, VALUE how; a later one of a word
        // overrides an earlier one, as the interpreter reads them.
        const TimelineParam* name = nullptr;
        const TimelineParam* value = nullptr;
        for (const TimelineParam& p : c.params) {
            if (p.name == "NAME") name = &p;
            if (p.name == "VALUE") value = &p;
        }
        if (name == nullptr) return StencilUse::none;
        // A value that varies over the event may be anything.
        const bool constant = value == nullptr || value->mode == param_mode_constant;
        const int32_t v = value == nullptr ? 0 : rnd(value->constant);
        if (name->text == "CLEAR" && (!constant || (v & 4) != 0)) return StencilUse::clears;
        if (name->text == "STENCIL" && constant && v == 0) return StencilUse::writes;
        return StencilUse::none;
    }
    if (c.class_name == "SCENE3D" && c.action == "RENDER") {
        std::vector<std::string> names;
        for (const TimelineParam& p : c.params)
            if (p.name == "NAME") names.push_back(ascii_upper(p.text));
        for (const SceneDef& s : content.scenes)
            if (s.shadowed && selects(names, s.name)) return StencilUse::writes_shadows;
    }
    return StencilUse::none;
}

}  // namespace

void check_stencil_clears(std::span<const uint8_t> timeline_bytes, const Content& content, Report& report) {
    if (std::none_of(content.scenes.begin(), content.scenes.end(), [](const SceneDef& s) { return s.shadowed; }))
        return;
    SqpFile sqp;
    sqp_read(timeline_bytes, sqp);
    TimelineScript script;
    timeline_from_sqp(sqp, script);
    // Which events run changes only where an event starts or ends: one frame
    // of each stretch stands for all of it.
    std::set<int64_t> starts;
    for (const TimelineEvent& e : script.events) {
        if (!e.enabled) continue;
        starts.insert(e.start);
        starts.insert(int64_t{e.start} + e.length + 1);
    }
    std::set<std::size_t> reported;
    for (int64_t frame64 : starts) {
        if (frame64 > INT32_MAX) continue;
        const auto frame = static_cast<int32_t>(frame64);
        bool clean = false;  // nothing clears the stencil between frames
        for (int32_t layer = 0; layer < 64; ++layer) {
            const auto event = std::find_if(script.events.begin(), script.events.end(), [&](const TimelineEvent& e) {
                return e.layer == layer && event_active(e, frame);
            });
            if (event == script.events.end()) continue;
            for (const TimelineCommand& c : event->commands) {
                switch (stencil_use(c, content)) {
                case StencilUse::clears: clean = true; break;
                case StencilUse::writes: clean = false; break;
                case StencilUse::writes_shadows: {
                    const auto index = static_cast<std::size_t>(event - script.events.begin());
                    if (!clean && reported.insert(index).second)
                        report.warning(std::string(timeline_name) + ": event " + std::to_string(index + 1) +
                                           " (layer " + std::to_string(layer) + ")",
                                       "at frame " + std::to_string(frame) +
                                           " it renders a shadowed scene while no earlier layer of the frame has "
                                           "cleared the stencil (\"GL\" \"STATE\" \"CLEAR\" with 4): its shadows "
                                           "add to what the stencil still holds");
                    clean = false;
                    break;
                }
                case StencilUse::none: break;
                }
            }
        }
    }
}

}  // namespace kelp_check
