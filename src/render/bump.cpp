// Bump mapping and refraction.
//
// A bump-mapped object lights a height image per vertex. Every frame its
// image is animated by averaging shifted copies of it, and the direction to
// the lights at each vertex is either encoded as a vertex colour that the
// dot-product combiner takes against the image (the dot-product path), or
// turned into texture coordinates shifted along the light, so that the image
// minus its shifted inverse embosses the relief (the emboss path, for
// displays without the combiner or without a second texture unit).
//
// A refracting object shows the picture behind it: the window region under
// its box is copied into its refraction texture and mapped onto it with
// screen-space coordinates; four more additive passes shift those
// coordinates by the bump image's slopes. It needs the dot-product path.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/common.h"
#include "platform/gl.h"
#include "render/render_local.h"
#include "textures/textures.h"

namespace {

constexpr GLenum dot3_rgb_ext = 0x8740;
constexpr GLenum dot3_rgb_arb = 0x86AE;

// The dot-product combine mode under the name the display offers; both
// compute 4 x ((a - 0.5) . (b - 0.5)) into red, green and blue.
GLenum dot3_mode() {
    static const GLenum mode = gl_extension_supported("GL_EXT_texture_env_dot3") ? dot3_rgb_ext : dot3_rgb_arb;
    return mode;
}

void active_unit(GLenum unit) { gl_caps().gl_active_texture(unit); }
void client_unit(GLenum unit) { gl_caps().gl_client_active_texture(unit); }

bool multitexture() {
    const DisplayCaps& caps = gl_caps();
    return caps.has_multitexture && caps.gl_active_texture != nullptr && caps.gl_client_active_texture != nullptr;
}

// A pixel of a w x h image at (x + dx, y + dy), wrapped by the masks.
std::size_t wrapped(int32_t x, int32_t y, int64_t dx, int64_t dy, int32_t w, int32_t h) {
    const int64_t mx = w - 1, my = h - 1;
    const int64_t px = (x + dx) & mx, py = (y + dy) & my;
    return static_cast<std::size_t>((py * w + px) * 4);
}

int32_t shift(int32_t t, ld divisor) { return rnd(static_cast<ld>(t) / divisor); }

void set_fog_colour_scaled(const GLfloat (&saved)[4], float factor) {
    const GLfloat scaled[4] = {saved[0] * factor, saved[1] * factor, saved[2] * factor, saved[3] * factor};
    glFogfv(GL_FOG_COLOR, scaled);
}

// The per-vertex arrays of the bump paths match the mesh (a soft body's skin
// may have been rebuilt since the scene was finished).
void fit_arrays(SceneObject& o) {
    const std::size_t n = o.mesh.vertices.size();
    if (o.mesh.tangents.size() != n || o.mesh.binormals.size() != n || o.mesh.tex_coords2.size() != n) bump_fit_arrays(o);
}

// ---- The dot-product path ------------------------------------------------------

void combine_reset(GLenum source1) {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, source1);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
}

// Moves every first coordinate by (du, dv), in place.
void shift_coords(SceneObject& o, float du, float dv) {
    for (TexCoord& c : o.mesh.tex_coords) {
        c.u = static_cast<float>(static_cast<ld>(c.u) + du);
        c.v = static_cast<float>(static_cast<ld>(c.v) + dv);
    }
}

void dot3_path(SceneObject& o, MeshArrays& arrays, uint32_t texture, int32_t texture_mode) {
    const bool refracting = o.bump.refractmap_on;
    const bool animated = !o.bump.bump_pixels.empty();
    GLfloat fog_colour[4];
    glGetFloatv(GL_FOG_COLOR, fog_colour);
    glDisable(GL_LIGHTING);
    if (glIsEnabled(GL_FOG)) set_fog_colour_scaled(fog_colour, 0.5f);

    // The light vectors as colours, or a constant view along the surface
    // normal for refraction; the refracting object's own coordinates are the
    // second set.
    const bool colour_array = !refracting;
    arrays.set(refracting ? o.mesh.tex_coords2 : o.mesh.tex_coords);
    if (colour_array) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(3, GL_FLOAT, 0, o.mesh.tangents.data());
    } else {
        glColor4f(0.5f, 0.5f, 0.7f, 1.0f);
    }

    // Unit 0: the height image dotted with the light vector.
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, o.bump.bump_texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, static_cast<GLint>(dot3_mode()));
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_PRIMARY_COLOR_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);

    // Unit 1: the surface's picture under that light.
    client_unit(GL_TEXTURE1_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    arrays.set_coords_here(o.mesh.tex_coords);
    active_unit(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    const uint32_t picture = refracting ? o.bump.refract_texture : o.textured ? texture : o.bump.bump_texture;
    glBindTexture(GL_TEXTURE_2D, picture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_ARB, GL_PREVIOUS_ARB);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_ARB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_ARB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB_ARB, GL_SRC_COLOR);
    if (animated) glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 2.0f);
    arrays.draw();

    if (refracting) {
        // The refraction moved along each slope of the height image: each
        // pass shifts the screen coordinates and weights the picture by the
        // image's slope on that side.
        glDepthMask(GL_FALSE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        const float du = o.scratch.refract_offset.u, dv = o.scratch.refract_offset.v;
        struct Pass {
            float su, sv;
            GLfloat colour[3];
        };
        const Pass passes[] = {{du, 0.0f, {1.0f, 0.5f, 0.5f}},
                               {-2.0f * du, 0.0f, {0.0f, 0.5f, 0.5f}},
                               {du, dv, {0.5f, 1.0f, 0.5f}},
                               {0.0f, -2.0f * dv, {0.5f, 0.0f, 0.5f}}};
        for (const Pass& p : passes) {
            shift_coords(o, p.su, p.sv);
            arrays.relock();
            glColor4f(p.colour[0], p.colour[1], p.colour[2], 1.0f);
            arrays.draw();
        }
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }

    // Both units back to plain modulation.
    combine_reset(GL_PREVIOUS_ARB);
    if (animated) glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE_ARB, 1.0f);
    glDisable(GL_TEXTURE_2D);
    active_unit(GL_TEXTURE0_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    client_unit(GL_TEXTURE0_ARB);
    combine_reset(GL_PRIMARY_COLOR_ARB);
    if (colour_array) glDisableClientState(GL_COLOR_ARRAY);
    glFogfv(GL_FOG_COLOR, fog_colour);

    if (refracting) {
        // The object's own texture (or its lighting alone) multiplied over
        // the refraction.
        glEnable(GL_LIGHTING);
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        glDepthMask(GL_FALSE);
        if (o.textured) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, texture_mode);
            arrays.set(o.mesh.tex_coords);
            arrays.draw();
        } else {
            glDisable(GL_TEXTURE_2D);
            arrays.set(o.mesh.tex_coords);
            arrays.draw();
            glEnable(GL_TEXTURE_2D);
        }
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
    }
}

// ---- The emboss path -------------------------------------------------------------

void emboss_path(SceneObject& o, MeshArrays& arrays, uint32_t texture, int32_t texture_mode) {
    const bool refracting = o.bump.refractmap_on;
    const bool picture = o.textured && !o.envmap.glossmap_on;
    GLfloat fog_colour[4];
    glGetFloatv(GL_FOG_COLOR, fog_colour);
    glDisable(GL_LIGHTING);
    if (refracting) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    } else {
        glDisable(GL_BLEND);
    }
    glEnable(GL_TEXTURE_2D);
    const DisplayCaps& caps = gl_caps();
    if (multitexture() && (caps.has_env_combine || caps.has_env_add)) {
        // Height plus the inverted height shifted towards the light, in one
        // pass on two units.
        glBindTexture(GL_TEXTURE_2D, o.bump.bump_texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        arrays.set(o.mesh.tex_coords);
        client_unit(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        arrays.set_coords_here(o.mesh.tex_coords2);
        active_unit(GL_TEXTURE1_ARB);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, o.bump.bump_texture2);
        if (caps.has_env_combine) {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_ARB);
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_ADD_SIGNED_ARB);
        } else {
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
        }
        arrays.draw();
        if (caps.has_env_combine) glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_ARB, GL_MODULATE);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
        active_unit(GL_TEXTURE0_ARB);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        client_unit(GL_TEXTURE0_ARB);
        if (picture) {
            set_fog_colour_scaled(fog_colour, 0.5f);
            glEnable(GL_BLEND);
            glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
            glDepthMask(GL_FALSE);
            glEnable(GL_LIGHTING);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, texture_mode);
            arrays.draw();
            glFogfv(GL_FOG_COLOR, fog_colour);
            glDisable(GL_BLEND);
            glDepthMask(GL_TRUE);
        } else if (refracting) {
            glDisable(GL_BLEND);
        }
        return;
    }
    // One unit: the height, then the shifted inverse added over it.
    glBindTexture(GL_TEXTURE_2D, o.bump.bump_texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    arrays.set(o.mesh.tex_coords);
    arrays.draw();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDepthMask(GL_FALSE);
    glBindTexture(GL_TEXTURE_2D, o.bump.bump_texture2);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    arrays.set(o.mesh.tex_coords2);
    arrays.draw();
    if (picture) {
        set_fog_colour_scaled(fog_colour, 0.25f);
        glEnable(GL_LIGHTING);
        glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, texture_mode);
        arrays.set(o.mesh.tex_coords);
        arrays.draw();
        glFogfv(GL_FOG_COLOR, fog_colour);
    }
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
}

}  // namespace

void image_average_shifted(std::span<const uint8_t> a, std::span<const uint8_t> b, std::span<uint8_t> out,
                           int32_t w, int32_t h, int32_t ax, int32_t ay, int32_t bx, int32_t by) {
    if (w <= 0 || h <= 0) return;
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (a.size() < bytes || b.size() < bytes || out.size() < bytes) return;
    std::size_t d = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x, d += 4) {
            const uint8_t* pa = &a[wrapped(x, y, ax, ay, w, h)];
            const uint8_t* pb = &b[wrapped(x, y, bx, by, w, h)];
            out[d] = static_cast<uint8_t>((pa[0] + pb[0]) / 2);
            out[d + 1] = static_cast<uint8_t>(pa[1] / 2 + pb[1] / 2);
            out[d + 2] = static_cast<uint8_t>(pa[2] / 2 + pb[2] / 2);
            out[d + 3] = static_cast<uint8_t>((pa[3] + pb[3]) / 2);
        }
}

void bump_prepare(SceneObject& object, int32_t t, std::span<const Vec3> light_positions) {
    SceneObject& o = object;
    fit_arrays(o);
    const bool dot3 = bump_dot3_path();
    const int32_t w = o.bump.bump_width, h = o.bump.bump_height;
    const std::size_t bytes = w > 0 && h > 0 ? static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 : 0;
    if (bytes > 0 && o.bump.bump_pixels.size() >= bytes) {
        // Four shifted copies of the image, averaged in pairs and the pairs
        // again, drift over the surface at unrelated speeds.
        const std::span<const uint8_t> image(o.bump.bump_pixels.data(), bytes);
        std::vector<uint8_t> pa(bytes), pb(bytes), pc(bytes);
        image_average_shifted(image, image, pa, w, h, shift(t, 6.0L), -shift(t, 5.0L), shift(t, 13.5L),
                              shift(t, 4.0L));
        image_average_shifted(image, image, pb, w, h, shift(t, 5.0L), shift(t, 16.5L), -shift(t, 4.5L),
                              shift(t, 7.5L));
        image_average_shifted(pa, pb, pc, w, h, -shift(t, 7.0L), shift(t, 8.5L), shift(t, 9.5L), -shift(t, 5.5L));
        texture_update_pixels(pc, static_cast<uint32_t>(w), static_cast<uint32_t>(h), o.bump.bump_texture);
        if (!dot3) {
            pixels_invert_rgb(pc, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            texture_update_pixels(pc, static_cast<uint32_t>(w), static_cast<uint32_t>(h), o.bump.bump_texture2);
        }
    }

    // The light direction at every vertex: the mean of the unit vectors to
    // the lights. Embossing has no lighting of its own, so lights behind the
    // surface must not count there; the combiner clamps them away itself.
    const std::size_t n = o.mesh.vertices.size();
    const std::size_t lights = light_positions.size();
    const std::size_t normals = o.mesh.vertex_normals.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = o.mesh.vertices[i];
        ld lx = 0.0L, ly = 0.0L, lz = 0.0L;
        for (const Vec3& l : light_positions) {
            ld dx = static_cast<ld>(l.x) - p.x, dy = static_cast<ld>(l.y) - p.y, dz = static_cast<ld>(l.z) - p.z;
            if (!dot3) {
                if (i >= normals) continue;
                const Vec3& nrm = o.mesh.vertex_normals[i];
                if (!(nrm.x * dx + nrm.y * dy + nrm.z * dz > 0.0L)) continue;
            }
            const ld len = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (len > 0.0L) {
                dx /= len;
                dy /= len;
                dz /= len;
            }
            lx += dx;
            ly += dy;
            lz += dz;
        }
        if (lights > 1) {
            const ld k = 1.0L / static_cast<ld>(lights);
            lx *= k;
            ly *= k;
            lz *= k;
        }
        if (dot3) {
            o.mesh.tangents[i] = Vec3{static_cast<float>((lx + 1.0L) * 0.5L), static_cast<float>((ly + 1.0L) * 0.5L),
                                 static_cast<float>((lz + 1.0L) * 0.5L)};
        } else {
            const Vec3& tg = o.mesh.tangents[i];
            const Vec3& bn = o.mesh.binormals[i];
            const ld su = (tg.x * lx + tg.y * ly + tg.z * lz) * 0.006L;
            const ld sv = (bn.x * lx + bn.y * ly + bn.z * lz) * 0.006L;
            o.mesh.tex_coords2[i] = TexCoord{static_cast<float>(o.mesh.tex_coords[i].u + su),
                                        static_cast<float>(o.mesh.tex_coords[i].v + sv)};
        }
    }
}

void refraction_prepare(SceneObject& object) {
    SceneObject& o = object;
    if (!bump_dot3_path()) return;
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const DisplayCaps& caps = gl_caps();
    const WindowSize window = gl_window_size();
    const int32_t limit_w = std::min({window.width, caps.max_texture_size, 4096});
    const int32_t limit_h = std::min({window.height, caps.max_texture_size, 4096});

    // The box's window rectangle, from the corners between the planes,
    // within the window and the largest copy a texture takes.
    ld left = std::numeric_limits<ld>::infinity(), right = -left, bottom = left, top = -left;
    for (const Vec3& c : o.mesh.bbox_corners) {
        GLdouble x = 0.0, y = 0.0, z = 0.0;
        if (gluProject(c.x, c.y, c.z, model, projection, viewport, &x, &y, &z) != GL_TRUE) continue;
        if (!(z > 0.0 && z < 1.0)) continue;
        left = std::min<ld>(left, x);
        right = std::max<ld>(right, x);
        bottom = std::min<ld>(bottom, y);
        top = std::max<ld>(top, y);
    }
    left = std::min<ld>(left, limit_w);
    right = std::min<ld>(right, limit_w);
    bottom = std::min<ld>(bottom, limit_h);
    top = std::min<ld>(top, limit_h);
    const ld mx = static_cast<ld>(window.width) * o.bump.refract_strength;
    const ld my = static_cast<ld>(window.height) * o.bump.refract_strength;
    if (left <= right && bottom <= top) {
        // Widened by what the slope passes may reach, then kept inside the
        // window and the texture.
        const int32_t wx = rnd(mx), wy = rnd(my);
        auto clamp_to = [](ld v, int32_t limit) {
            return static_cast<int32_t>(std::clamp<ld>(v, 0.0L, static_cast<ld>(std::max(limit, 0))));
        };
        const int32_t x0 = clamp_to(left - wx, limit_w), x1 = clamp_to(right + wx, limit_w);
        const int32_t y0 = clamp_to(bottom - wy, limit_h), y1 = clamp_to(top + wy, limit_h);
        if (x1 > x0 && y1 > y0 && o.bump.refract_texture != 0)
            texture_copy_from_framebuffer(x0, y0, x1 - x0, y1 - y0, o.bump.refract_texture);
    }

    const auto [tw, th] = screen_texture_size(caps.windowed, window.width, window.height, caps.max_texture_size);
    if (tw <= 0 || th <= 0) return;
    o.scratch.refract_offset = TexCoord{static_cast<float>(mx / tw), static_cast<float>(my / th)};
    const std::size_t n = std::min(o.mesh.vertices.size(), o.mesh.tex_coords.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& p = o.mesh.vertices[i];
        GLdouble x = 0.0, y = 0.0, z = 0.0;
        if (gluProject(p.x, p.y, p.z, model, projection, viewport, &x, &y, &z) == GL_TRUE)
            o.mesh.tex_coords[i] = TexCoord{static_cast<float>(x / tw), static_cast<float>(y / th)};
        else
            o.mesh.tex_coords[i] = TexCoord{};
    }
}

void bump_draw(SceneObject& object, const Scene& scene, MeshArrays& arrays, uint32_t texture, int32_t texture_mode) {
    (void)scene;
    fit_arrays(object);
    if (bump_dot3_path())
        dot3_path(object, arrays, texture, texture_mode);
    else
        emboss_path(object, arrays, texture, texture_mode);
}
