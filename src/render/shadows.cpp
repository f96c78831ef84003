// Stencil shadow volumes: the shadow pass after the opaque objects, the
// facing of faces toward each light, the silhouette quads extruded away from
// a light, and the screen tests that decide whether an object's volume is
// drawn for a light at all.
//
// The volumes are counted z-pass: front faces of the volume that pass the
// depth test count up, back faces count down, and every pixel left with a
// count other than 0 lies in a shadow and is darkened. That needs face
// culling on (with both sides drawn in one pass the counts cancel) and a
// stencil of 0 when the first run starts, which the timeline's clear gives.
// Volumes have no caps and end 100 units from their silhouette: where no
// geometry stands behind a volume inside the far plane, its back side is
// clipped away and the empty background under it is darkened too.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "render/render_local.h"

namespace {

constexpr ld extrusion = 100.0L;

// The corners of an object's box, as the twelve triangles of its six sides.
constexpr std::array<std::array<int, 3>, 12> box_triangles{{
    {4, 2, 0}, {4, 6, 2}, {6, 3, 2}, {6, 7, 3}, {7, 1, 3}, {7, 5, 1},
    {5, 0, 1}, {5, 4, 0}, {0, 3, 1}, {0, 2, 3}, {5, 6, 4}, {5, 7, 6},
}};

std::size_t lights_used(const Scene& scene) {
    return std::min<std::size_t>(scene.lights.size(), static_cast<std::size_t>(max_scene_lights));
}

uint16_t facing_bit(std::size_t light) { return static_cast<uint16_t>(1u << (15 - light)); }

// The eight box corners on screen, relative to the viewport centre, with
// their window depth; a corner that cannot be projected sits at (0, 0, 0).
std::array<V3, 8> corners_on_screen(const SceneObject& o) {
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    std::array<V3, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) {
        const Vec3& c = o.mesh.bbox_corners[i];
        GLdouble x = 0, y = 0, z = 0;
        if (gluProject(c.x, c.y, c.z, model, projection, viewport, &x, &y, &z) != GL_TRUE) continue;
        out[i] = {static_cast<ld>(x) - viewport[0] - viewport[2] / 2.0L, static_cast<ld>(y) - viewport[1] - viewport[3] / 2.0L, z};
    }
    return out;
}

}  // namespace

bool shadow_segment_hits_triangle(const ScreenPos& a_, const ScreenPos& b_, const ScreenPos& c_, const ScreenPos& light) {
    const V3 a{a_.x, a_.y, a_.z}, b{b_.x, b_.y, b_.z}, c{c_.x, c_.y, c_.z}, d{light.x, light.y, light.z};
    const V3 e1 = v3_sub(b, a), e2 = v3_sub(c, a);
    const V3 p = v3_cross(d, e2);
    const ld det = v3_dot(e1, p);
    if (det > -0.0001L && det < 0.0001L) return false;
    const ld inv = 1.0L / det;
    const V3 s = v3_sub(V3{}, a);
    const ld u = v3_dot(s, p) * inv;
    if (!(u >= 0.0L && u <= 1.0L)) return false;
    const V3 q = v3_cross(s, e1);
    const ld v = v3_dot(d, q) * inv;
    if (!(v >= 0.0L && u + v <= 1.0L)) return false;
    const ld t = v3_dot(e2, q) * inv;
    return t >= 0.0L && t <= 1.0L;
}

bool shadow_segment_hits_box(std::span<const ScreenPos, 8> corners, const ScreenPos& light) {
    for (const auto& tri : box_triangles)
        if (shadow_segment_hits_triangle(corners[static_cast<std::size_t>(tri[0])], corners[static_cast<std::size_t>(tri[1])],
                                         corners[static_cast<std::size_t>(tri[2])], light))
            return true;
    return false;
}

void shadow_flags_from_screen(SceneObject& o, const Scene& scene, std::span<const ScreenPos, 8> corners) {
    const std::size_t n = lights_used(scene);
    o.scratch.light_flags.fill(0);
    if (!o.frustum_test) {
        for (std::size_t k = 0; k < n; ++k) o.scratch.light_flags[k] = 1;
        return;
    }
    // Corners on both sides of the view axis in x, in y and in depth: the
    // box surrounds the eye's line of sight and reaches behind it, and no
    // light can be told apart from it.
    bool seen[6] = {};
    for (const ScreenPos& c : corners) {
        seen[c.x < 0 ? 0 : 1] = true;
        seen[c.y < 0 ? 2 : 3] = true;
        seen[c.z < 0 ? 4 : 5] = true;
    }
    if (std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; })) return;
    for (std::size_t k = 0; k < n; ++k) {
        const Vec3& l = scene.lights[k].screen_pos;
        o.scratch.light_flags[k] = shadow_segment_hits_box(corners, ScreenPos{l.x, l.y, l.z}) ? 0 : 1;
    }
}

bool shadow_flags_from_screen_off(SceneObject& o, const Scene& scene, std::span<const ScreenPos, 8> corners) {
    const std::size_t n = lights_used(scene);
    o.scratch.light_flags.fill(0);
    bool any = false;
    for (std::size_t k = 0; k < n; ++k) {
        const SceneLight& light = scene.lights[k];
        if (light.on_screen) continue;
        const ScreenPos l{light.screen_pos.x, light.screen_pos.y, light.screen_pos.z};
        // Every corner on the far side of the centre from the light.
        if (std::all_of(corners.begin(), corners.end(),
                        [&](const ScreenPos& c) { return c.x * l.x + c.y * l.y + c.z * l.z <= 0.0L; }))
            continue;
        // Every corner at least as far from the centre as the light.
        const ld light_length = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
        if (std::all_of(corners.begin(), corners.end(), [&](const ScreenPos& c) {
                return std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) >= light_length;
            }))
            continue;
        if (shadow_segment_hits_box(corners, l)) continue;
        o.scratch.light_flags[k] = 1;
        any = true;
    }
    return any;
}

namespace {

std::array<ScreenPos, 8> screen_corners(const SceneObject& o) {
    const std::array<V3, 8> c = corners_on_screen(o);
    std::array<ScreenPos, 8> out{};
    for (std::size_t i = 0; i < 8; ++i) out[i] = {c[i].x, c[i].y, c[i].z};
    return out;
}

}  // namespace

bool shadow_flags_off_screen(SceneObject& object, const Scene& scene, std::span<const Vec3>) {
    const std::array<ScreenPos, 8> corners = screen_corners(object);
    return shadow_flags_from_screen_off(object, scene, corners);
}

void shadow_flags_on_screen(SceneObject& object, const Scene& scene, std::span<const Vec3>) {
    std::array<ScreenPos, 8> corners{};
    if (object.frustum_test) corners = screen_corners(object);
    shadow_flags_from_screen(object, scene, corners);
}

void shadow_prepare(SceneObject& o, const Scene& scene, std::span<const Vec3> light_positions) {
    if (o.is_dummy || !o.scratch.visible) return;
    const std::size_t faces = std::min(o.mesh.faces.size(), o.mesh.face_normals.size());
    if (o.mesh.face_flags.size() < o.mesh.faces.size()) o.mesh.face_flags.resize(o.mesh.faces.size(), 0);
    const std::size_t n = std::min(lights_used(scene), light_positions.size());
    for (std::size_t k = 0; k < n; ++k) {
        if (!o.scratch.light_flags[k]) continue;
        const uint16_t bit = facing_bit(k);
        const V3 l = widen(light_positions[k]);
        for (std::size_t f = 0; f < faces; ++f) {
            const auto idx = static_cast<std::size_t>(o.mesh.faces[f][0]);
            if (idx >= o.mesh.vertices.size()) continue;
            const V3 d = v3_sub(l, widen(o.mesh.vertices[idx]));
            // A light in the plane of the face counts as facing it.
            if (v3_dot(widen(o.mesh.face_normals[f]), d) >= 0.0L)
                o.mesh.face_flags[f] = static_cast<uint16_t>(o.mesh.face_flags[f] | bit);
            else
                o.mesh.face_flags[f] = static_cast<uint16_t>(o.mesh.face_flags[f] & ~bit);
        }
    }
}

namespace {

// Corners of two faces are shared when they are the same vertex or lie at
// the same position (texture seams duplicate vertices).
bool same_corner(const SceneObject& o, int32_t a, int32_t b) { return same_position(o.mesh.vertices, a, b); }

Vec3 extruded(const Vec3& p, const V3& light) {
    V3 d = v3_sub(widen(p), light);
    const ld len = std::sqrt(v3_dot(d, d));
    if (len > 0.0L) d = {d.x / len, d.y / len, d.z / len};
    else d = {};
    return {static_cast<float>(p.x + extrusion * d.x), static_cast<float>(p.y + extrusion * d.y),
            static_cast<float>(p.z + extrusion * d.z)};
}

void add_quad(std::vector<Vec3>& out, const Vec3& p, const Vec3& q, const V3& light) {
    out.push_back(p);
    out.push_back(extruded(p, light));
    out.push_back(q);
    out.push_back(extruded(q, light));
}

bool vertex_ok(const SceneObject& o, std::size_t face) {
    for (int32_t v : o.mesh.faces[face])
        if (v < 0 || static_cast<std::size_t>(v) >= o.mesh.vertices.size()) return false;
    return true;
}

}  // namespace

void shadow_volume_build(const SceneObject& o, const Scene& scene, std::span<const Vec3> light_positions, int32_t l,
                         std::vector<Vec3>& out) {
    out.clear();
    if (o.is_dummy || !o.scratch.visible) return;
    const std::size_t n = std::min(lights_used(scene), light_positions.size());
    std::size_t first = 0, last = n;
    if (l >= 0) {
        if (static_cast<std::size_t>(l) >= n) return;
        first = static_cast<std::size_t>(l);
        last = first + 1;
    }
    const std::size_t faces = std::min(o.mesh.faces.size(), o.mesh.face_flags.size());
    for (std::size_t k = first; k < last; ++k) {
        if (!o.scratch.light_flags[k]) continue;
        const uint16_t bit = facing_bit(k);
        const V3 light = widen(light_positions[k]);
        for (const EdgeEntry& e : o.mesh.edges) {
            const std::size_t a = e.face;
            if (a >= faces || !vertex_ok(o, a)) continue;
            const bool a_faces = (o.mesh.face_flags[a] & bit) != 0;
            const auto& fa = o.mesh.faces[a];
            if (e.other >= edge_open) {
                // An edge of one face only: always part of the silhouette,
                // turned so that the quad faces away from the volume.
                const int m = e.other - edge_open, next = (m + 1) % 3;
                const Vec3& p = o.mesh.vertices[static_cast<std::size_t>(fa[static_cast<std::size_t>(a_faces ? m : next)])];
                const Vec3& q = o.mesh.vertices[static_cast<std::size_t>(fa[static_cast<std::size_t>(a_faces ? next : m)])];
                add_quad(out, p, q, light);
                continue;
            }
            const std::size_t b = e.other;
            if (b >= faces || !vertex_ok(o, b)) continue;
            const bool b_faces = (o.mesh.face_flags[b] & bit) != 0;
            if (a_faces == b_faces) continue;
            const auto& f = a_faces ? fa : o.mesh.faces[b];
            const auto& g = a_faces ? o.mesh.faces[b] : fa;
            auto shared = [&](int corner) {
                return std::any_of(g.begin(), g.end(),
                                   [&](int32_t v) { return same_corner(o, f[static_cast<std::size_t>(corner)], v); });
            };
            int m = -1, other = -1;
            for (int c = 0; c < 3 && other < 0; ++c) {
                if (!shared(c)) continue;
                if (m < 0)
                    m = c;
                else
                    other = c;
            }
            // Faces paired without a common side have no edge to extrude.
            if (other < 0) continue;
            // Follow F's winding: corners 0 and 2 are the side from 2 to 0.
            if (m == 0 && other == 2) std::swap(m, other);
            add_quad(out, o.mesh.vertices[static_cast<std::size_t>(f[static_cast<std::size_t>(m)])],
                     o.mesh.vertices[static_cast<std::size_t>(f[static_cast<std::size_t>(other)])], light);
        }
    }
}

namespace {

// The quads as triangles of the strips P, P', Q, Q': (P, P', Q) and
// (Q, P', Q'), the winding of a strip.
void draw_quads(const std::vector<Vec3>& quads) {
    if (quads.empty()) return;
    glBegin(GL_TRIANGLES);
    for (std::size_t i = 0; i + 3 < quads.size(); i += 4) {
        const Vec3 &p = quads[i], &pe = quads[i + 1], &q = quads[i + 2], &qe = quads[i + 3];
        glVertex3f(p.x, p.y, p.z);
        glVertex3f(pe.x, pe.y, pe.z);
        glVertex3f(q.x, q.y, q.z);
        glVertex3f(q.x, q.y, q.z);
        glVertex3f(pe.x, pe.y, pe.z);
        glVertex3f(qe.x, qe.y, qe.z);
    }
    glEnd();
}

// The light positions in a caster's own space, as the pass computes them
// for drawing. A soft body's skin is already in scene space: its lights are
// the scene positions and it is drawn without its transform.
void caster_lights(const Scene& scene, int32_t i, int32_t t, std::span<Vec3> out) {
    const SceneObject& o = scene.objects[static_cast<std::size_t>(i)];
    if (o.flex.flex_on) {
        for (std::size_t l = 0; l < out.size(); ++l) out[l] = scene.lights[l].position;
        return;
    }
    object_light_positions(scene, i, t, Vec3{}, out);
}

}  // namespace

void shadow_volume_draw(const Scene& scene, int32_t i, std::span<const Vec3> light_positions, int32_t l) {
    if (i < 0 || static_cast<std::size_t>(i) >= scene.objects.size()) return;
    std::vector<Vec3> quads;
    shadow_volume_build(scene.objects[static_cast<std::size_t>(i)], scene, light_positions, l, quads);
    draw_quads(quads);
}

void shadow_pass(Scene& scene, int32_t t) {
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    // Front faces count up and back faces down only while the other side is
    // culled; with both sides in one pass the counts would cancel.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);

    const std::size_t n = lights_used(scene);
    const int32_t runs = scene.add_shadow ? static_cast<int32_t>(n) : 1;
    std::array<Vec3, max_scene_lights> lights{};
    std::vector<Vec3> quads;
    for (int32_t run = 0; run < runs; ++run) {
        const int32_t l = scene.add_shadow ? run : -1;
        if (run > 0) glClear(GL_STENCIL_BUFFER_BIT);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glStencilFunc(GL_ALWAYS, 1, ~0u);
        for (std::size_t i = 0; i < scene.objects.size(); ++i) {
            SceneObject& o = scene.objects[i];
            if (!o.casts_shadow || !o.scratch.visible || o.is_dummy) continue;
            const std::span<Vec3> positions(lights.data(), n);
            caster_lights(scene, static_cast<int32_t>(i), t, positions);
            // The facing bits come from the same light positions the volume
            // is built with, whatever object drawing did before (grid copies,
            // blended and refracting casters drawn after this pass).
            shadow_prepare(o, scene, positions);
            shadow_volume_build(o, scene, positions, l, quads);
            if (quads.empty()) continue;
            glPushMatrix();
            if (!o.flex.flex_on) object_apply_transform(scene, static_cast<int32_t>(i), t, true, false);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
            draw_quads(quads);
            glFrontFace(GL_CW);
            glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
            draw_quads(quads);
            glFrontFace(GL_CCW);
            glPopMatrix();
        }
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glColor4f(0.0f, 0.0f, 0.0f, scene.shadow_strength);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glStencilFunc(GL_NOTEQUAL, 0, ~0u);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glDisable(GL_DEPTH_TEST);

        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        gluOrtho2D(0, 1, 0, 1);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glBegin(GL_TRIANGLE_STRIP);
        glVertex3f(0, 1, 0);
        glVertex3f(0, 0, 0);
        glVertex3f(1, 1, 0);
        glVertex3f(1, 0, 0);
        glEnd();
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);

        glEnable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
    }
    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
    glDisable(GL_STENCIL_TEST);
}
