// Drawing one scene object: the view test on its bounding box, the per-frame
// preparations of its surface (morphing, soft-body skin, bump, toon,
// refraction, shadows), its material, and the surface passes: texture map,
// environment map, gloss map, toon ramp and outline. The mesh is drawn from
// vertex arrays; two passes fold into one on two texture units when the
// display can combine them, and every combination has a path of blended
// passes for displays that cannot.
//
// Everything the drawing switches is put back before it returns, so the
// scene pass can rely on its own state between objects.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/engine_state.h"
#include "platform/gl.h"
#include "render/render_local.h"

namespace {

// What the display lets the surface passes do, read once per object.
struct Paths {
    bool multitexture = false;  // a second texture unit is reachable
    bool combine = false;
    bool add = false;
};

Paths display_paths() {
    const DisplayCaps& caps = gl_caps();
    Paths p;
    p.multitexture = caps.has_multitexture && caps.gl_active_texture != nullptr &&
                     caps.gl_client_active_texture != nullptr;
    p.combine = caps.has_env_combine;
    p.add = caps.has_env_add;
    return p;
}

void active_unit(GLenum unit) { gl_caps().gl_active_texture(unit); }
void client_unit(GLenum unit) { gl_caps().gl_client_active_texture(unit); }

// The state an object's drawing changes, as the caller left it.
struct SavedState {
    GLfloat colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    GLboolean lighting = GL_FALSE;
    GLboolean texture_2d = GL_FALSE;
    GLboolean blend = GL_FALSE;
    GLboolean fog = GL_FALSE;
    GLfloat fog_colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    GLint blend_src = GL_ONE;
    GLint blend_dst = GL_ZERO;
    GLboolean depth_mask = GL_TRUE;
};

void save_switches(SavedState& s) {
    s.texture_2d = glIsEnabled(GL_TEXTURE_2D);
    s.blend = glIsEnabled(GL_BLEND);
    s.fog = glIsEnabled(GL_FOG);
    glGetFloatv(GL_FOG_COLOR, s.fog_colour);
    glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
    glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
}

void set_switch(GLenum cap, GLboolean on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// Blending as the caller had it: off, or on with its factors.
void restore_blending(const SavedState& s) {
    glBlendFunc(static_cast<GLenum>(s.blend_src), static_cast<GLenum>(s.blend_dst));
    set_switch(GL_BLEND, s.blend);
}

void restore_state(const SavedState& s) {
    set_switch(GL_LIGHTING, s.lighting);
    set_switch(GL_TEXTURE_2D, s.texture_2d);
    set_switch(GL_BLEND, s.blend);
    set_switch(GL_FOG, s.fog);
    glFogfv(GL_FOG_COLOR, s.fog_colour);
    glDepthMask(s.depth_mask);
    glColor4fv(s.colour);
    glBlendFunc(static_cast<GLenum>(s.blend_src), static_cast<GLenum>(s.blend_dst));
}

// Environment coordinates on the active unit: from the object's two planes
// for the mode "LINEAR", else the sphere map of the eye-space normals.
void texgen_on(const SceneObject& o) {
    if (o.envmap.envmap_linear != 0) {
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
        glTexGenfv(GL_S, GL_OBJECT_PLANE, o.envmap.envmap_plane_s.data());
        glTexGenfv(GL_T, GL_OBJECT_PLANE, o.envmap.envmap_plane_t.data());
    } else {
        glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
        glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    }
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
}

void texgen_off() {
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
}

void bind_2d(uint32_t texture, int32_t mode) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
}

// Unit 1 takes the first coordinates and 2D texturing and becomes the
// active unit, for a pass that combines two textures.
void second_unit_on(const MeshArrays& arrays) {
    client_unit(GL_TEXTURE1_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    arrays.set_coords_here();
    active_unit(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
}

// Unit 1 emptied again; unit 0 active and client-active.
void second_unit_off() {
    texgen_off();
    glDisable(GL_TEXTURE_2D);
    active_unit(GL_TEXTURE0_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    client_unit(GL_TEXTURE0_ARB);
}

struct Surface {
    SceneObject& o;
    const SavedState& saved;
    MeshArrays& arrays;
    Paths paths;
    // The texture map and its mode drawn with: the object's, or a fur
    // shell's.
    uint32_t texture = 0;
    int32_t texture_mode = 0;
    // The texture map waits on unit 0 for the environment map on unit 1.
    bool texture_waits = false;
    // The gloss map waits on unit 0 for the environment map on unit 1.
    bool gloss_waits = false;
};

void texture_pass(Surface& s) {
    bind_2d(s.texture, s.texture_mode);
    s.arrays.set();
    if (s.o.envmap.envmap_on && s.paths.multitexture && (s.paths.combine || s.paths.add)) {
        second_unit_on(s.arrays);
        s.texture_waits = true;
        return;
    }
    // Alone, or with the environment map as a second pass over it.
    s.arrays.draw();
}

void envmap_step(Surface& s) {
    SceneObject& o = s.o;
    texgen_on(o);
    const bool over = o.textured || o.bump.bumpmap_on;
    if (over) {
        glEnable(GL_BLEND);
        if (o.textured)
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        else
            glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        glDepthMask(GL_FALSE);
    }
    bind_2d(o.envmap.envmap_texture, o.envmap.envmap_mode);

    if (o.envmap.glossmap_on && !o.textured) {
        // A bump path has set the arrays already; one that set none must
        // not leave unit 0 without them once unit 1 is client-active.
        if (!o.bump.bumpmap_on || !s.arrays.is_set()) s.arrays.set();
        if (s.paths.multitexture && s.paths.combine) {
            if (o.bump.bumpmap_on) glEnable(GL_LIGHTING);
            // The gloss map goes under the environment map: unit 0 holds
            // it, the environment map joins on unit 1 in the gloss step.
            texgen_off();
            bind_2d(o.envmap.gloss_texture, o.envmap.gloss_mode);
            second_unit_on(s.arrays);
            s.gloss_waits = true;
        } else {
            glDisable(GL_FOG);
            s.arrays.draw();
        }
    } else if (over) {
        if (s.texture_waits) {
            // Texture and environment map in one pass, the environment
            // added on unit 1: blending and depth writes as the caller had
            // them, as for any single pass.
            restore_blending(s.saved);
            glDepthMask(s.saved.depth_mask);
            if (s.paths.add) {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
            } else {
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
                glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_ADD);
            }
            s.arrays.draw();
            second_unit_off();
            s.texture_waits = false;
        } else {
            // A pass of its own over the surface below; fog would count twice.
            glDisable(GL_FOG);
            s.arrays.set();
            s.arrays.draw();
        }
    } else {
        s.arrays.set();
        s.arrays.draw();
    }

    if (over) {
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
    texgen_off();
}

void gloss_step(Surface& s) {
    SceneObject& o = s.o;
    if (s.gloss_waits) {
        // Unit 1: environment x (1 - gloss alpha) + gloss x gloss alpha.
        texgen_on(o);
        glBindTexture(GL_TEXTURE_2D, o.envmap.envmap_texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_INTERPOLATE_ARB);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB_ARB, GL_PREVIOUS_ARB);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB_ARB, GL_ONE_MINUS_SRC_ALPHA);
        s.arrays.draw();
        glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB_ARB, GL_CONSTANT_ARB);
        glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB_ARB, GL_SRC_ALPHA);
        second_unit_off();
        s.gloss_waits = false;
        return;
    }
    // The gloss map blended by its alpha over the environment pass.
    bind_2d(o.envmap.gloss_texture, o.envmap.gloss_mode);
    texgen_off();
    if (o.bump.bumpmap_on) glEnable(GL_LIGHTING);
    if (s.saved.fog) glEnable(GL_FOG);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    s.arrays.set();
    s.arrays.draw();
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
}

void toon_pass(Surface& s) {
    SceneObject& o = s.o;
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_1D);
    glBindTexture(GL_TEXTURE_1D, o.toon.toon_texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, o.toon.toon_mode);
    // Over an environment map the ramp tints the pass below.
    const bool tint = o.envmap.envmap_on;
    if (tint) {
        glEnable(GL_BLEND);
        glBlendFunc(static_cast<GLenum>(o.toon.toon_blend_src), static_cast<GLenum>(o.toon.toon_blend_dst));
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    s.arrays.set();
    s.arrays.draw();
    if (tint) glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_1D);
}

// The back faces' edges, drawn as wide black lines with the front faces
// culled: where they stick out of the front faces they outline the object.
void outline_pass(Surface& s) {
    const SceneObject& o = s.o;
    if (s.saved.fog) glEnable(GL_FOG);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glCullFace(GL_FRONT);
    glLineWidth(static_cast<GLfloat>(o.silhouette_width));
    glPolygonMode(GL_BACK, GL_LINE);
    if (o.silhouette_flag) {
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
        glEnable(GL_LINE_SMOOTH);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    const std::span<const Vec3> vertices = s.arrays.vertices();
    glBegin(GL_TRIANGLES);
    for (const auto& face : o.mesh.faces) {
        for (const int32_t i : face) {
            const auto v = static_cast<std::size_t>(i);
            glNormal3f(o.mesh.vertex_normals[v].x, o.mesh.vertex_normals[v].y, o.mesh.vertex_normals[v].z);
            glTexCoord2f(o.mesh.tex_coords[v].u, o.mesh.tex_coords[v].v);
            glVertex3f(vertices[v].x, vertices[v].y, vertices[v].z);
        }
    }
    glEnd();
    if (o.silhouette_flag) {
        glDisable(GL_LINE_SMOOTH);
        glDisable(GL_BLEND);
    }
    glPolygonMode(GL_BACK, GL_FILL);
    glLineWidth(1.0f);
    glCullFace(GL_BACK);
}

// The box-in-view test on the current matrices: the visibility flag, and
// the detail factor from the depths of the corners (a far object has all
// depths near 1, so its factor drops towards 0.25).
void view_test(SceneObject& o) {
    const BoxInView v = box_in_view(o.mesh.bbox_corners);
    o.scratch.fur_lod = static_cast<float>(1.0L - 0.75L * v.depth_product);
    o.scratch.visible = v.visible;
}

bool has_morph(const SceneObject& o) { return !o.mesh.vertex_sets.empty() && o.morph_param > 0; }

// A shininess outside 0 ... 128 is refused by OpenGL and would leave the
// previous object's; the nearest allowed value is kept instead.
GLfloat shininess(float surface_value) {
    const float s = surface_value * 128.0f;
    if (!(s > 0.0f)) return 0.0f;
    return std::min(s, 128.0f);
}

void set_material(const SceneObject& o) {
    const ObjectSurface& v = o.surface;
    const GLfloat ambient[4] = {v.ambient[0], v.ambient[1], v.ambient[2], 1.0f};
    const GLfloat diffuse[4] = {v.diffuse[0], v.diffuse[1], v.diffuse[2], 1.0f};
    const GLfloat specular[4] = {v.specular[0], v.specular[1], v.specular[2], 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess(v.shininess));
}

}  // namespace

void toon_prepare(SceneObject& object, std::span<const Vec3> light_positions) {
    const std::size_t n =
        std::min({object.mesh.vertices.size(), object.mesh.vertex_normals.size(), object.mesh.tex_coords.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = object.mesh.vertices[i];
        const Vec3& nrm = object.mesh.vertex_normals[i];
        ld u = 0.0L;
        for (const Vec3& l : light_positions) {
            const ld dx = static_cast<ld>(l.x) - p.x, dy = static_cast<ld>(l.y) - p.y,
                     dz = static_cast<ld>(l.z) - p.z;
            const ld dot = nrm.x * dx + nrm.y * dy + nrm.z * dz;
            if (!(dot > 0.0L)) continue;
            u += dot / std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        object.mesh.tex_coords[i].u = static_cast<float>(u);
    }
}

void object_draw(SceneObject& object, const Scene& scene, int32_t t, std::span<const Vec3> light_positions,
                 const FurShell* fur_shell) {
    SceneObject& o = object;
    if (o.is_dummy) return;
    // Every per-vertex array the passes read must cover the vertices; a mesh
    // that was never finished is not drawn rather than read past its end.
    if (o.mesh.vertex_normals.size() != o.mesh.vertices.size() || o.mesh.tex_coords.size() != o.mesh.vertices.size()) return;

    const Vec3 shell_scale = fur_shell != nullptr ? fur_shell->transform.scale : Vec3{};
    const bool shell = o.fur.fur_on && shell_scale.x * shell_scale.y * shell_scale.z != 0.0f;
    bool skin_rebuilt = false;
    if (shell) {
        // A fur shell of an object found visible when it was drawn itself.
        if (!o.scratch.visible) return;
    } else {
        o.scratch.visible = true;
        if (o.frustum_test) view_test(o);
        if (!o.scratch.visible) {
            // Out of view, but its shadows may still fall into it.
            if (o.casts_shadow && shadow_flags_off_screen(o, scene, light_positions)) {
                o.scratch.visible = true;
                if (has_morph(o)) object_morph(o, t);
            }
            return;
        }
        if (has_morph(o)) object_morph(o, t);
        if (o.flex.flex_on) skin_rebuilt = flex_build_surface(o);
        if (o.bump.bumpmap_on) bump_prepare(o, t, light_positions);
        if (o.toon.toon_on) toon_prepare(o, light_positions);
        if (o.bump.refractmap_on) refraction_prepare(o);
        // The facing bits are the shadow pass's own work.
        if (o.casts_shadow) shadow_flags_on_screen(o, scene, light_positions);
        // The preparations may rebuild the mesh; the arrays must still match.
        if (o.mesh.vertex_normals.size() != o.mesh.vertices.size() || o.mesh.tex_coords.size() != o.mesh.vertices.size()) return;
    }

    // What this drawing draws with. A shell's own vertices (a soft body's
    // earlier skin) stand in for the object's unless the skin was just
    // rebuilt from the nodes (a shell of no scale gets the preparations of
    // an object drawn itself).
    const uint32_t texture = fur_shell != nullptr ? fur_shell->texture : o.texture;
    const int32_t texture_mode = fur_shell != nullptr ? fur_shell->texture_mode : o.texture_mode;
    std::span<const Vec3> vertices = o.mesh.vertices;
    if (fur_shell != nullptr && !fur_shell->vertices.empty() && !skin_rebuilt) {
        if (fur_shell->vertices.size() != o.mesh.vertices.size()) return;
        vertices = fur_shell->vertices;
    }

    SavedState saved;
    glGetFloatv(GL_CURRENT_COLOR, saved.colour);
    if (!shell) glColor4f(1.0f, 1.0f, 1.0f, saved.colour[3]);

    set_material(o);

    saved.lighting = glIsEnabled(GL_LIGHTING);
    if ((!o.textured && !o.envmap.glossmap_on) || texture_mode == GL_REPLACE) glDisable(GL_LIGHTING);

    save_switches(saved);

    {
        MeshArrays arrays(o, vertices);
        Surface s{o, saved, arrays, display_paths(), texture, texture_mode};
        if (o.bump.bumpmap_on)
            bump_draw(o, scene, arrays, texture, texture_mode);
        else if (o.textured && !o.envmap.glossmap_on)
            texture_pass(s);
        if (o.envmap.envmap_on) envmap_step(s);
        if (o.envmap.glossmap_on && o.envmap.envmap_on && !o.textured) gloss_step(s);
        if (o.toon.toon_on && !o.bump.bumpmap_on && !o.textured && !o.envmap.glossmap_on) toon_pass(s);
        if (o.silhouette_width > 0) outline_pass(s);
    }

    restore_state(saved);
    engine().stat_objs += 1;
    engine().stat_objpolys += static_cast<int32_t>(o.mesh.faces.size());
}

BoxInView box_in_view(const std::array<Vec3, 8>& corners) {
    GLdouble model[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    // The corners in clip space, tested against the six planes of the view
    // volume there: left, right, bottom, top, far, near. Projected into
    // the window instead, a corner behind the eye comes out mirrored with a
    // depth above 1, as if beyond the far plane, and a box reaching from
    // behind the eye to past the far plane (a floor under the camera) was
    // thrown away though it fills the view. In clip space the tests hold
    // on both sides of the eye, and the viewport plays no part.
    std::array<int, 6> beyond{};
    BoxInView out;
    for (const Vec3& c : corners) {
        std::array<long double, 4> eye{}, clip{};
        const long double v[4] = {c.x, c.y, c.z, 1.0L};
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) eye[r] += static_cast<long double>(model[k * 4 + r]) * v[k];
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) clip[r] += static_cast<long double>(projection[k * 4 + r]) * eye[k];
        const long double x = clip[0], y = clip[1], z = clip[2], w = clip[3];
        beyond[0] += x < -w;
        beyond[1] += x > w;
        beyond[2] += y < -w;
        beyond[3] += y > w;
        beyond[4] += z > w;
        beyond[5] += z < -w;
        // The detail factor: window depths of the corners in front of the
        // eye and inside the depth range.
        if (w > 0.0L) {
            const long double depth = (z / w + 1.0L) / 2.0L;
            if (depth >= 0.0L && depth <= 1.0L) out.depth_product *= depth;
        }
    }
    out.visible = std::none_of(beyond.begin(), beyond.end(), [](int n) { return n >= 8; });
    return out;
}
