// The scene pass: one 3D scene for one frame. It sets the lights, the fog
// and the camera, advances the soft bodies by the frames that have passed,
// and draws the objects in the order that depth, blending and refraction
// need: terrain, opaque objects with their grid copies, shadows, blended
// objects and fur shells, particles and flares, refracting objects last
// (they sample what is already on screen).
//
// State discipline: the blend switch, the blend factors and the current
// colour are saved on entry and put back before every object and at the
// end; fog is off and the texture matrix is identity on return. Everything
// else (lighting, the lights, culling) is left as the last step set it; the
// interpreter's end-of-pass reset puts it back for the 2D work.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/common.h"
#include "common/profile.h"
#include "render/render.h"
#include "render/render_local.h"

namespace {

// A camera whose position and target coincide, or that looks straight
// along the z axis, has no view at t; the view is taken from the first
// later frame that has one. The search tries at most this many frames (a
// minute of show time; stretches before the first key, where the tracks
// cannot change, count as one) and ends after the last key. A camera that
// finds no view keeps the view it had the last time it had one.
constexpr int32_t camera_lookahead_frames = 3600;
constexpr ld camera_degenerate = 0.01125L;

// Attracted lights integrate once per elapsed frame. The elapsed time comes
// from the timeline's speeds and offsets, so it is bounded here: a jump of
// more than a minute of frames integrates one minute.
constexpr int64_t max_light_steps = 3600;

// Fur: at most this many shells, and a soft body's history ring of at least
// one and at most this many past skins.
constexpr int32_t max_fur_layers = 50;

// Soft bodies: at most this many frame steps per drawn frame, this many
// relaxation iterations, and only this many for bodies out of view.
constexpr int64_t max_flex_steps = 4;
constexpr int32_t flex_iterations = 20;
constexpr int32_t flex_iterations_unseen = 6;

struct SavedState {
    GLboolean blend = GL_FALSE;
    std::array<GLfloat, 4> colour{1, 1, 1, 1};
    GLint blend_src = GL_ONE;
    GLint blend_dst = GL_ZERO;
};

SavedState save_state() {
    SavedState s;
    glGetBooleanv(GL_BLEND, &s.blend);
    glGetFloatv(GL_CURRENT_COLOR, s.colour.data());
    glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
    glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
    return s;
}

void restore_colour(const SavedState& s) { glColor4fv(s.colour.data()); }

void restore_state(const SavedState& s) {
    restore_colour(s);
    if (s.blend)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glBlendFunc(static_cast<GLenum>(s.blend_src), static_cast<GLenum>(s.blend_dst));
}

// The lights a scene draws with: OpenGL has eight.
std::size_t lights_used(const Scene& scene) {
    return std::min<std::size_t>(scene.lights.size(), static_cast<std::size_t>(max_scene_lights));
}

bool scene_lit(const Scene& scene) { return scene.ambient_enabled && lights_used(scene) > 0; }

GLenum gl_light(std::size_t i) { return static_cast<GLenum>(GL_LIGHT0 + i); }

int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// 0 ... 1; a value that is not a number counts as 0.
float clamp_unit(ld v) {
    if (v > 1.0L) return 1.0f;
    if (v >= 0.0L) return static_cast<float>(v);
    return 0.0f;
}

// The working storage of one pass: the object-space positions of the lights
// for the object being drawn, one a light.
struct LightPositions {
    std::array<Vec3, max_scene_lights> pos{};
    std::size_t count = 0;
    std::span<const Vec3> span() const { return {pos.data(), count}; }
};

void object_space_lights(const Scene& scene, int32_t i, int32_t t, const Vec3& offset, LightPositions& out) {
    out.count = lights_used(scene);
    object_light_positions(scene, i, t, offset, std::span<Vec3>(out.pos.data(), out.count));
}

void set_light_colours(const Scene& scene, int32_t t) {
    for (std::size_t i = 0; i < lights_used(scene); ++i) {
        const SceneLight& light = scene.lights[i];
        const ld wave = std::sin((static_cast<ld>(light.pulsate_phase) + t) * true_pi * light.pulsate_rate) *
                        static_cast<ld>(light.pulsate_depth);
        const GLfloat diffuse[4] = {clamp_unit(light.color.x + wave), clamp_unit(light.color.y + wave),
                                    clamp_unit(light.color.z + wave), 1.0f};
        const GLfloat ambient[4] = {0, 0, 0, 1};
        const GLfloat specular[4] = {1, 1, 1, 1};
        glEnable(gl_light(i));
        glLightfv(gl_light(i), GL_DIFFUSE, diffuse);
        glLightfv(gl_light(i), GL_AMBIENT, ambient);
        glLightfv(gl_light(i), GL_SPECULAR, specular);
    }
}

void set_fog(const Scene& scene) {
    if (!scene.fog_enabled) {
        glDisable(GL_FOG);
        return;
    }
    glEnable(GL_FOG);
    const GLfloat colour[4] = {scene.fog_color.x, scene.fog_color.y, scene.fog_color.z, 1.0f};
    glFogfv(GL_FOG_COLOR, colour);
    glFogf(GL_FOG_DENSITY, scene.fog_density);
    glFogf(GL_FOG_START, scene.fog_start);
    glFogf(GL_FOG_END, scene.fog_end);
}

// A repeat count of the grid: rounded, at most max_copy_repeat. A negative
// count leaves no copy along its axis (the range -n ... n is empty).
int32_t copy_repeat(float n) { return std::clamp(rnd(n), -1, max_copy_repeat); }

Vec3 bbox_extent(const SceneObject& o) {
    return {static_cast<float>(static_cast<ld>(o.mesh.bbox_corners[7].x) - o.mesh.bbox_corners[0].x),
            static_cast<float>(static_cast<ld>(o.mesh.bbox_corners[7].y) - o.mesh.bbox_corners[0].y),
            static_cast<float>(static_cast<ld>(o.mesh.bbox_corners[7].z) - o.mesh.bbox_corners[0].z)};
}

// Step 8 for one object: every grid copy, each with its own piece of the
// texture when the copy texture scale asks for it.
void draw_grid_copies(Scene& scene, int32_t index, int32_t t, const SavedState& saved, LightPositions& lights) {
    SceneObject& o = scene.objects[static_cast<std::size_t>(index)];
    const int32_t nx = copy_repeat(o.copies.copy_count.x), ny = copy_repeat(o.copies.copy_count.y), nz = copy_repeat(o.copies.copy_count.z);
    const Vec3 extent = bbox_extent(o);
    const bool spread = o.copies.copy_texture != 0.0f;
    const bool needs_lights = o.bump.bumpmap_on || o.toon.toon_on || o.casts_shadow;
    if (spread) {
        const ld s = o.copies.copy_texture;
        glMatrixMode(GL_TEXTURE);
        glPushMatrix();
        glScalef(static_cast<float>(s / (2 * nx + 1)), static_cast<float>(s / (2 * ny + 1)),
                 static_cast<float>(s / (2 * nz + 1)));
        glMatrixMode(GL_MODELVIEW);
    }
    for (int32_t i = -nx; i <= nx; ++i)
        for (int32_t j = -ny; j <= ny; ++j)
            for (int32_t k = -nz; k <= nz; ++k) {
                const Vec3 offset{static_cast<float>(i * static_cast<ld>(o.copies.copy_spacing.x) * extent.x),
                                  static_cast<float>(j * static_cast<ld>(o.copies.copy_spacing.y) * extent.y),
                                  static_cast<float>(k * static_cast<ld>(o.copies.copy_spacing.z) * extent.z)};
                if (needs_lights) object_space_lights(scene, index, t, offset, lights);
                restore_state(saved);
                if (spread) {
                    glMatrixMode(GL_TEXTURE);
                    glPushMatrix();
                    glTranslatef(static_cast<float>(nx + i), static_cast<float>(ny - j + 1), static_cast<float>(nz + k));
                    glMatrixMode(GL_MODELVIEW);
                }
                glPushMatrix();
                glTranslatef(offset.x, offset.y, offset.z);
                // A soft body's vertices are already in scene space.
                if (!o.flex.flex_on) object_apply_transform(scene, index, t, true, false);
                object_draw(o, scene, t, lights.span());
                glPopMatrix();
                if (spread) {
                    glMatrixMode(GL_TEXTURE);
                    glPopMatrix();
                    glMatrixMode(GL_MODELVIEW);
                }
            }
    if (spread) {
        glMatrixMode(GL_TEXTURE);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
}

// Step 11 for a blended object: drawn over the opaque scene without depth
// writes, both faces. Additive objects (source factor GL_ONE) only add
// light and are never fogged.
void draw_blended(Scene& scene, int32_t index, int32_t t, const SavedState& saved, LightPositions& lights) {
    SceneObject& o = scene.objects[static_cast<std::size_t>(index)];
    restore_colour(saved);
    glEnable(GL_BLEND);
    glBlendFunc(static_cast<GLenum>(o.blend_src), static_cast<GLenum>(o.blend_dst));
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    if (scene.fog_enabled && o.blend_src != GL_ONE)
        glEnable(GL_FOG);
    else
        glDisable(GL_FOG);
    if (o.bump.bumpmap_on || o.toon.toon_on) object_space_lights(scene, index, t, Vec3{}, lights);
    glPushMatrix();
    if (!o.flex.flex_on) object_apply_transform(scene, index, t, true, false);
    object_draw(o, scene, t, lights.span());
    glPopMatrix();
}

// Length of a soft body's fur history ring for n0 shells: rnd(lag x n0 / 60),
// within the bounds the scene loader and the "FUR" action keep it in.
int32_t fur_ring_length(const SceneObject& o, int32_t n0) {
    return std::clamp(rnd(static_cast<ld>(o.fur.fur_lag) * n0 / 60.0L), 1, max_fur_history);
}

// The ring holds exactly `length` skins of the current vertex count. The
// timeline's "FUR" changes the layers and the lag at run time, and skins of
// another size cannot be drawn, so the ring is fitted here before use.
void fit_fur_ring(SceneObject& o, int32_t length) {
    if (o.fur.fur_history.size() != static_cast<std::size_t>(length)) o.fur.fur_history.resize(static_cast<std::size_t>(length));
    for (std::vector<Vec3>& slot : o.fur.fur_history)
        if (slot.size() != o.mesh.vertices.size()) slot = o.mesh.vertices;
    if (o.fur.flex_history_pos < 0 || o.fur.flex_history_pos >= length) o.fur.flex_history_pos = 0;
}

int32_t ring_slot(int64_t pos, int32_t length) {
    const int64_t r = pos % length;
    return static_cast<int32_t>(r < 0 ? r + length : r);
}

// Step 11 for a fur object: N shells, each a little larger, brighter and
// more transparent than the one inside it. Rigid objects draw the outer
// shells at an earlier frame of their animation so the fur trails behind
// the motion; soft bodies take the earlier skins from their history ring.
void draw_fur(Scene& scene, int32_t index, int32_t t, const SavedState& saved, LightPositions& lights) {
    SceneObject& o = scene.objects[static_cast<std::size_t>(index)];
    // Every shell draws with the fur texture and mode; its scale, gravity
    // and (for a soft body) skin are set per layer below.
    FurShell shell;
    shell.texture = o.fur.fur_texture;
    shell.texture_mode = o.fur.fur_mode;
    const Vec3 gravity = o.fur.fur_gravity;
    const int32_t n0 = std::clamp(o.fur.fur_layers, 0, max_fur_layers);
    const int32_t n = std::clamp(rnd(static_cast<ld>(n0) * o.scratch.fur_lod), 0, n0);
    const ld lag = o.fur.fur_lag;

    int32_t ring = 1;
    if (o.flex.flex_on) {
        ring = fur_ring_length(o, n0);
        fit_fur_ring(o, ring);
        o.fur.fur_history[static_cast<std::size_t>(o.fur.flex_history_pos)] = o.mesh.vertices;
        o.fur.flex_history_pos = (o.fur.flex_history_pos + 1) % ring;
    }

    if (scene.fog_enabled)
        glEnable(GL_FOG);
    else
        glDisable(GL_FOG);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    const Vec3 extent = bbox_extent(o);
    const Vec3& low = o.mesh.bbox_corners[0];
    const Vec3& high = o.mesh.bbox_corners[7];
    for (int32_t layer = 1; layer <= n; ++layer) {
        const ld f = static_cast<ld>(layer) / n;
        glPushMatrix();
        const ld b = 0.25L + 0.75L * f * f;
        const ld a = static_cast<ld>(o.fur.fur_min_alpha) + (1.0L - o.fur.fur_min_alpha) * (1.0L - f) * (1.0L - f);
        glColor4f(static_cast<float>(b), static_cast<float>(b), static_cast<float>(b), static_cast<float>(a));
        shell.transform.gravity = Vec3{static_cast<float>(gravity.x * f), static_cast<float>(gravity.y * f),
                                       static_cast<float>(gravity.z * f)};
        const float scale = static_cast<float>(static_cast<ld>(o.fur.fur_length) * std::sqrt(f));
        shell.transform.scale = Vec3{scale, scale, scale};
        if (!o.flex.flex_on) {
            const int32_t td = rnd(t - f * lag * (1.0L + 0.25L * std::sin(0.01L * true_pi * (t + lag * f))) *
                                           (1.0L + 0.3333L * std::cos(0.007L * true_pi * (t + 0.25L * lag * f))));
            if (td >= 0) {
                float x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
                spline_eval_hermite(o.position_track, t, x0, y0, z0);
                spline_eval_hermite(o.position_track, td, x1, y1, z1);
                glTranslatef(static_cast<float>(0.75L * (static_cast<ld>(x0) - x1)),
                             static_cast<float>(0.75L * (static_cast<ld>(y0) - y1)),
                             static_cast<float>(0.75L * (static_cast<ld>(z0) - z1)));
                object_apply_transform(scene, index, td, true, false, shell.transform);
                object_draw(o, scene, td, lights.span(), &shell);
            } else {
                object_apply_transform(scene, index, 0, true, false, shell.transform);
                object_draw(o, scene, 0, lights.span(), &shell);
            }
        } else {
            const int32_t d = rnd(static_cast<ld>(layer) * n0 * lag *
                                  (0.75L + 0.25L * std::sin(0.006L * true_pi * (t + lag * f))) / (60.0L * n));
            const int32_t slot = ring_slot(static_cast<int64_t>(o.fur.flex_history_pos) - d, ring);
            shell.vertices = o.fur.fur_history[static_cast<std::size_t>(slot)];
            const Vec3& g = shell.transform.gravity;
            if (g.x != 0.0f || g.y != 0.0f || g.z != 0.0f) {
                Vec3 axis = g;
                vec3_normalize(axis);
                glTranslatef(high.x, high.y, high.z);
                glScalef(1.0f + g.x, 1.0f + g.y, 1.0f + g.z);
                glRotatef(60.0f * vec3_length(g), axis.x, axis.y, axis.z);
                glTranslatef(-high.x, -high.y, -high.z);
            }
            const Vec3 centre{static_cast<float>(low.x + 0.5L * extent.x), static_cast<float>(low.y + 0.5L * extent.y),
                              static_cast<float>(low.z + 0.5L * extent.z)};
            glTranslatef(centre.x, centre.y, centre.z);
            glScalef(1.0f + scale, 1.0f + scale, 1.0f + scale);
            glTranslatef(-centre.x, -centre.y, -centre.z);
            object_draw(o, scene, t, lights.span(), &shell);
        }
        glPopMatrix();
    }

    restore_colour(saved);
    if (scene_lit(scene)) glEnable(GL_LIGHTING);
}

// Step 15 for a refracting object.
void draw_refracting(Scene& scene, int32_t index, int32_t t, const SavedState& saved, LightPositions& lights) {
    SceneObject& o = scene.objects[static_cast<std::size_t>(index)];
    if (o.bump.bumpmap_on || o.toon.toon_on) object_space_lights(scene, index, t, Vec3{}, lights);
    restore_state(saved);
    glPushMatrix();
    if (!o.flex.flex_on) object_apply_transform(scene, index, t, true, false);
    object_draw(o, scene, t, lights.span());
    glPopMatrix();
}

// Whether a camera looking from p to q has a view: the two points differ and
// the line of sight is not along the z axis (the up vector's axis). dir gets
// the normalised line of sight.
bool camera_view_defined(const Vec3& p, const Vec3& q, Vec3& dir) {
    dir = Vec3{static_cast<float>(static_cast<ld>(q.x) - p.x), static_cast<float>(static_cast<ld>(q.y) - p.y),
               static_cast<float>(static_cast<ld>(q.z) - p.z)};
    vec3_normalize(dir);
    if (!std::isfinite(dir.x) || !std::isfinite(dir.y) || !std::isfinite(dir.z)) return false;
    if (std::fabs(dir.x) <= camera_degenerate && std::fabs(dir.y) <= camera_degenerate &&
        std::fabs(dir.z) <= camera_degenerate)
        return false;
    return std::fabs(static_cast<ld>(dir.z)) < 1.0L - camera_degenerate;
}

// The frames over which a track can change: before its first key and after
// its last it holds one value. An empty track never changes.
struct TrackSpan {
    bool keyed = false;
    int64_t first = 0;  // the first key's frame
    int64_t last = 0;   // the latest frame of any key
};

TrackSpan track_span(const SplineTrack& track) {
    TrackSpan s;
    const uint32_t n = std::min<uint32_t>(track.count, static_cast<uint32_t>(track.keys.size()));
    if (n == 0) return s;
    s.keyed = true;
    s.first = track.keys[0].time;
    s.last = track.keys[0].time;
    for (uint32_t k = 1; k < n; ++k) s.last = std::max<int64_t>(s.last, track.keys[k].time);
    return s;
}

}  // namespace

// The inverse of (copy offset x object transform) applied to each light's
// scene position: where the light is as the object's own vertices see it.
void object_light_positions(const Scene& scene, int32_t i, int32_t t, const Vec3& copy_offset, std::span<Vec3> out) {
    Mat4 m = object_matrix(scene, i, t, true, true);
    matrix_translate(m, -copy_offset.x, -copy_offset.y, -copy_offset.z);
    const std::size_t n = std::min(out.size(), lights_used(scene));
    for (std::size_t l = 0; l < n; ++l) out[l] = matrix_transform_point(m, scene.lights[l].position);
}

void scene_setup_camera(Scene& scene, int32_t t) {
    if (scene.cameras.empty() || scene.current_camera < 0 ||
        scene.current_camera >= static_cast<int32_t>(scene.cameras.size()))
        return;
    SceneCamera& cam = scene.cameras[static_cast<std::size_t>(scene.current_camera)];
    const Vec3 kept_position = cam.position, kept_target = cam.target;

    // Both tracks are constant before the earlier of their first keys and
    // after the later of their last keys: the search skips the first such
    // stretch and ends in the second.
    const TrackSpan ps = track_span(cam.position_track), ts = track_span(cam.target_track);
    const bool keyed = ps.keyed || ts.keyed;
    const int64_t first = std::min(ps.keyed ? ps.first : ts.first, ts.keyed ? ts.first : ps.first);
    const int64_t last = std::max(ps.keyed ? ps.last : ts.last, ts.keyed ? ts.last : ps.last);
    constexpr int64_t frame_max = std::numeric_limits<int32_t>::max();

    Vec3 dir;
    bool found = false;
    int64_t frame = t;
    for (int32_t tries = 0; tries < camera_lookahead_frames && frame <= frame_max; ++tries) {
        spline_eval_hermite(cam.position_track, static_cast<int32_t>(frame), cam.position.x, cam.position.y,
                            cam.position.z);
        spline_eval_hermite(cam.target_track, static_cast<int32_t>(frame), cam.target.x, cam.target.y, cam.target.z);
        if (camera_view_defined(cam.position, cam.target, dir)) {
            found = true;
            break;
        }
        if (!keyed || frame > last) break;
        frame = frame < first ? first + 1 : frame + 1;
    }
    if (found) {
        float roll = cam.bank, unused_y = 0.0f, unused_z = 0.0f;
        spline_eval_hermite(cam.roll_track, static_cast<int32_t>(frame), roll, unused_y, unused_z);
        cam.bank = roll;
    } else {
        // No view in reach: the camera stays where it last had one (its
        // position, target and roll from then). One that never had a view
        // leaves the model-view matrix as it is.
        cam.position = kept_position;
        cam.target = kept_target;
        if (!camera_view_defined(cam.position, cam.target, dir)) return;
    }

    Vec3 up{0.0f, 0.0f, -1.0f};
    Vec3 side;
    vec3_cross(side, dir, up);
    vec3_normalize(side);
    vec3_cross(up, side, dir);
    vec3_normalize(up);

    glScalef(1.0f, 1.0f, cam.zscale);
    glRotatef(cam.bank, 0.0f, 0.0f, 1.0f);
    gluLookAt(cam.position.x, cam.position.y, cam.position.z, cam.target.x, cam.target.y, cam.target.z, up.x, up.y,
              up.z);
}

void scene_update_lights(Scene& scene, int32_t t, int32_t steps) {
    const std::size_t count = lights_used(scene);
    if (count == 0) return;
    GLdouble view[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, view);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int64_t light_steps = std::min<int64_t>(steps, max_light_steps);

    for (std::size_t i = 0; i < count; ++i) {
        SceneLight& light = scene.lights[i];
        if (light.attractors.empty()) {
            spline_eval_hermite(light.position_track, t, light.position.x, light.position.y, light.position.z);
        } else {
            for (int64_t s = 0; s < light_steps; ++s) {
                for (const LightAttractor& a : light.attractors) {
                    const ld dx = static_cast<ld>(a.position.x) - light.position.x;
                    const ld dy = static_cast<ld>(a.position.y) - light.position.y;
                    const ld dz = static_cast<ld>(a.position.z) - light.position.z;
                    const ld q = dx * dx + dy * dy + dz * dz;
                    if (!(q > 0.001L)) continue;
                    const ld pull = a.strength / q;
                    light.velocity.x = static_cast<float>(light.velocity.x + dx * pull);
                    light.velocity.y = static_cast<float>(light.velocity.y + dy * pull);
                    light.velocity.z = static_cast<float>(light.velocity.z + dz * pull);
                }
                light.position.x = static_cast<float>(static_cast<ld>(light.position.x) + light.velocity.x);
                light.position.y = static_cast<float>(static_cast<ld>(light.position.y) + light.velocity.y);
                light.position.z = static_cast<float>(static_cast<ld>(light.position.z) + light.velocity.z);
            }
        }
        const GLfloat position[4] = {light.position.x, light.position.y, light.position.z, 1.0f};
        glLightfv(gl_light(i), GL_POSITION, position);

        GLdouble wx = 0, wy = 0, wz = 0;
        if (gluProject(light.position.x, light.position.y, light.position.z, view, projection, viewport, &wx, &wy,
                       &wz) == GL_TRUE) {
            // Relative to the viewport, which a letterboxed frame moves
            // away from the window's corner: the position is measured from
            // the viewport's centre, and on screen means inside it.
            const GLdouble x = wx - viewport[0], y = wy - viewport[1];
            const GLdouble w = viewport[2], h = viewport[3];
            light.screen_pos = Vec3{static_cast<float>(x - w / 2), static_cast<float>(y - h / 2), static_cast<float>(wz)};
            light.on_screen = !(x < 0 || x >= w || y < 0 || y >= h || wz > 1 || wz < 0);
        } else {
            light.screen_pos = Vec3{};
            light.on_screen = false;
        }
    }
}

void scene_render(Scene& scene, int32_t t, int32_t t_prev) {
    const int64_t elapsed = static_cast<int64_t>(t) - t_prev;
    const SavedState saved = save_state();

    // Ambient light and the scene's lights.
    const GLfloat ambient[4] = {scene.ambient.x, scene.ambient.y, scene.ambient.z, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    for (std::size_t i = 0; i < static_cast<std::size_t>(max_scene_lights); ++i) glDisable(gl_light(i));
    const bool lit = scene_lit(scene);
    if (lit) {
        glEnable(GL_LIGHTING);
        set_light_colours(scene, t);
    } else {
        glDisable(GL_LIGHTING);
    }

    set_fog(scene);

    // Camera, then the lights placed through its view.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    scene_setup_camera(scene, t);
    glPushMatrix();
    scene_update_lights(scene, t, saturate32(elapsed));
    glPopMatrix();

    if (scene.terrain_index >= 0) {
        const ProfileScope measured(ProfileKind::step, "3D: terrain");
        terrain_draw(scene, scene.terrain_index, t);
        restore_state(saved);
    }

    // Soft bodies: at most four frames at once; bodies out of view relax
    // only in the first iterations.
    const int64_t flex_steps = std::min(elapsed, max_flex_steps);
    if (flex_steps >= 1) {
        const ProfileScope measured(ProfileKind::step, "3D: soft bodies");
        const float step = static_cast<float>(static_cast<ld>(flex_steps) * 0.005L);
        for (int32_t k = 1; k <= flex_iterations; ++k)
            for (std::size_t i = 0; i < scene.objects.size(); ++i) {
                const SceneObject& o = scene.objects[i];
                if (o.is_dummy || !o.flex.flex_on || !(o.scratch.visible || k <= flex_iterations_unseen)) continue;
                flex_step(scene, static_cast<int32_t>(i), 1, step, 2);
            }
    }

    // Opaque objects with their grid copies. Fur objects are drawn here as
    // well (their skin) and get their shells with the blended objects.
    LightPositions lights;
    lights.count = lights_used(scene);
    bool blended_seen = false, refracting_seen = false;
    std::optional<ProfileScope> opaque;
    if (profile_on()) opaque.emplace(ProfileKind::step, "3D: opaque objects");
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        const SceneObject& o = scene.objects[i];
        if (o.is_dummy) continue;
        if (o.blend_on || o.bump.refractmap_on) {
            blended_seen = blended_seen || o.blend_on;
            refracting_seen = refracting_seen || o.bump.refractmap_on;
            continue;
        }
        if (o.fur.fur_on) blended_seen = true;
        draw_grid_copies(scene, static_cast<int32_t>(i), t, saved, lights);
    }

    opaque.reset();

    glDisable(GL_FOG);
    if (scene.shadow_enabled) {
        const ProfileScope measured(ProfileKind::step, "3D: shadows");
        shadow_pass(scene, t);
    }

    if (blended_seen) {
        const ProfileScope measured(ProfileKind::step, "3D: blended and fur objects");
        if (lit) glEnable(GL_LIGHTING);
        for (std::size_t i = 0; i < scene.objects.size(); ++i) {
            const SceneObject& o = scene.objects[i];
            if (o.is_dummy || !(o.blend_on || (o.fur.fur_on && o.scratch.visible))) continue;
            if (o.fur.fur_on)
                draw_fur(scene, static_cast<int32_t>(i), t, saved, lights);
            else
                draw_blended(scene, static_cast<int32_t>(i), t, saved, lights);
        }
        glEnable(GL_CULL_FACE);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        glDisable(GL_FOG);
        glDisable(GL_LIGHTING);
    }

    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);

    std::optional<ProfileScope> particles;
    if (profile_on()) particles.emplace(ProfileKind::step, "3D: particles");
    if (elapsed > 0) {
        for (ParticleSystem& system : scene.particle_systems) {
            for (std::size_t l = 0; l < lights_used(scene); ++l)
                if (scene.lights[l].name == system.name) particles_follow_light(system, scene.lights[l]);
            particles_step(system, saturate32(elapsed));
        }
    }
    glPushMatrix();
    particles_draw(scene);
    glPopMatrix();
    particles.reset();
    {
        const ProfileScope measured(ProfileKind::step, "3D: flares");
        glPushMatrix();
        flares_draw(scene, t, saturate32(elapsed));
        glPopMatrix();
    }

    // Refracting objects last: they show what is behind them.
    if (refracting_seen) {
        const ProfileScope measured(ProfileKind::step, "3D: refracting objects");
        if (lit) glEnable(GL_LIGHTING);
        for (std::size_t i = 0; i < scene.objects.size(); ++i) {
            const SceneObject& o = scene.objects[i];
            if (o.is_dummy || !o.bump.refractmap_on) continue;
            draw_refracting(scene, static_cast<int32_t>(i), t, saved, lights);
        }
        glDisable(GL_LIGHTING);
    }

    restore_state(saved);
}
