// Lens flares of a scene's lights: a glow that breathes with the light's
// pulsation and grows with its distance, and six coloured rings that turn
// and breathe with time. The rings fade in while the light is in sight and
// out while geometry hides it; whether it is hidden is read back from the
// depth buffer at the light's pixel, one value per light per frame.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "common/common.h"
#include "common/profile.h"
#include "render/render_local.h"

namespace {

struct Ring {
    float turn;    // signed turning rate
    float period;  // frames of one breath
    float amount;  // how much it breathes
    int colour;    // 0 red, 1 green, 2 blue: the light's component shows
};
constexpr std::array<Ring, 6> rings{{
    {0.5f, 200.0f, 2.5f, 0},
    {-0.4f, 150.0f, 2.5f, 2},
    {-0.2f, 250.0f, 2.1f, 1},
    {-0.3f, 225.0f, 2.5f, 0},
    {0.1f, 175.0f, 2.5f, 2},
    {0.25f, 275.0f, 2.1f, 1},
}};

Vec3 scaled(const Vec3& v, ld s) {
    return {static_cast<float>(v.x * s), static_cast<float>(v.y * s), static_cast<float>(v.z * s)};
}

// The quad spanned by a and b around the current origin.
void flare_quad(const Vec3& a, const Vec3& b) {
    glPushMatrix();
    glTranslatef(static_cast<float>(-0.5L * (static_cast<ld>(a.x) + b.x)),
                 static_cast<float>(-0.5L * (static_cast<ld>(a.y) + b.y)),
                 static_cast<float>(-0.5L * (static_cast<ld>(a.z) + b.z)));
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(0, 1);
    glVertex3f(a.x, a.y, a.z);
    glTexCoord2f(1, 1);
    glVertex3f(a.x + b.x, a.y + b.y, a.z + b.z);
    glTexCoord2f(1, 0);
    glVertex3f(b.x, b.y, b.z);
    glEnd();
    glPopMatrix();
}

void bind(uint32_t texture, int32_t mode) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, texture_env_mode(mode));
}

}  // namespace

FlareSight flare_sight(const Vec3& position, const GLdouble* model, const GLdouble* projection, const GLint* viewport) {
    GLdouble x = 0, y = 0, z = 0;
    if (gluProject(position.x, position.y, position.z, model, projection, viewport, &x, &y, &z) != GL_TRUE)
        return FlareSight::hidden;
    if (!(x >= viewport[0] && x < viewport[0] + viewport[2] && y >= viewport[1] && y < viewport[1] + viewport[3] &&
          z >= 0.0 && z <= 1.0))
        return FlareSight::in_sight;
    // The nearest pixel, kept inside the viewport (x just below its right
    // edge rounds onto the next column).
    const int32_t px = std::clamp(rnd(x), viewport[0], viewport[0] + viewport[2] - 1);
    const int32_t py = std::clamp(rnd(y), viewport[1], viewport[1] + viewport[3] - 1);
    GLfloat stored = 0.0f;
    const ProfileScope measured(ProfileKind::step, "3D: flare depth read");
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &stored);
    return stored > z ? FlareSight::in_sight : FlareSight::hidden;
}

float flare_fade_step(float fade, FlareSight sight, int32_t steps) {
    // Time running backwards (the play position moved back) does not fade.
    const ld s = std::max(steps, 0);
    const ld f = sight == FlareSight::in_sight ? std::min(1.0L, fade + s * 0.04L) : std::max(0.0L, fade - s * 0.01L);
    return static_cast<float>(f);
}

void flares_draw(Scene& scene, int32_t t, int32_t steps) {
    const std::size_t n = std::min<std::size_t>(scene.lights.size(), static_cast<std::size_t>(max_scene_lights));
    if (n == 0) return;
    Vec3 right, up, view, eye;
    if (!scene_camera_axes(scene, right, up, view, &eye)) return;

    // Lighting goes back to what the pass had, not on: an unlit scene stays
    // unlit for what follows.
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);

    for (std::size_t i = 0; i < n; ++i) {
        SceneLight& light = scene.lights[i];
        // A light that was given no flare textures has no flare: without
        // them the glow and the rings would be plain squares.
        if (light.flare_texture == 0 && light.flare_texture2 == 0) continue;
        const ld g = light.size + (std::sin((static_cast<ld>(light.pulsate_phase) + t) * true_pi * light.pulsate_rate) + 1.0L) *
                                      light.pulsate_depth * 0.3L;
        if (!(g > 0.0L)) continue;
        glPushMatrix();
        glTranslatef(light.position.x, light.position.y, light.position.z);

        // The glow, larger with distance so that it keeps its size on screen.
        bind(light.flare_texture2, light.flare_mode2);
        glPushMatrix();
        const ld dx = static_cast<ld>(light.position.x) - eye.x, dy = static_cast<ld>(light.position.y) - eye.y,
                 dz = static_cast<ld>(light.position.z) - eye.z;
        const float spread = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz) * 0.3L);
        glScalef(spread, spread, spread);
        glColor4f(light.color.x + 0.2f, light.color.y + 0.2f, light.color.z + 0.2f, 1.0f);
        flare_quad(scaled(right, g), scaled(up, g));
        glPopMatrix();

        light.flare_fade = flare_fade_step(light.flare_fade, flare_sight(light.position, model, projection, viewport), steps);

        const ld fade = light.flare_fade;
        const Vec3 a = scaled(right, fade * g), b = scaled(up, fade * g);
        bind(light.flare_texture, light.flare_mode);
        const float c[3] = {light.color.x + 0.1f, light.color.y + 0.1f, light.color.z + 0.1f};
        for (const Ring& r : rings) {
            glPushMatrix();
            glRotatef(static_cast<float>(r.turn * static_cast<ld>(t) * true_pi), view.x, view.y, view.z);
            const float breath = static_cast<float>(std::fabs(std::sin(t * true_pi / r.period)) * r.amount + 3.0L);
            glScalef(breath, breath, breath);
            glColor4f(r.colour == 0 ? c[0] : 0.1f, r.colour == 1 ? c[1] : 0.1f, r.colour == 2 ? c[2] : 0.1f,
                      light.flare_fade);
            flare_quad(a, b);
            glPopMatrix();
        }
        glPopMatrix();
    }

    glEnable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (lighting)
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
}
