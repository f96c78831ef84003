// Particle systems inside a scene: following their lights, stepping the
// particles by the frames that have passed, and drawing every system as one
// batch of camera-facing quads that fade (and grow or shrink) with age.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "common/engine_state.h"
#include "render/render_local.h"

namespace {

// One operand is widened before the sum, so two large 32-bit lives cannot overflow.
int64_t full_life(const ParticleSystem& s) { return int64_t{s.life_min} + s.life_range; }

int32_t saturate32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// base + spread / 2 - random(rnd(spread x 1000)) x 0.001.
float reborn_component(float base, float spread) {
    // With base 10 and spread 2 the range is rnd(2000); a draw of 500 gives 10 + 1 - 0.5 = 10.5.
    const ld r = static_cast<ld>(rand_int(rnd(static_cast<ld>(spread) * 1000.0L))) * 0.001L;
    return static_cast<float>(static_cast<ld>(base) + static_cast<ld>(spread) * 0.5L - r);
}

// A negative component sets the scale of a random one: -0.5 with a draw of 0.4 gives 0.2.
float reborn_colour(float c) { return c >= 0.0f ? c : std::fabs(c) * rand_unit(); }

// Each axis and each colour component takes its own draw. Position, velocity, life and colour use
// up random numbers in that order, so reordering them changes what a given random sequence
// produces.
void rebirth(const ParticleSystem& s, Particle& p) {
    p.position = {reborn_component(s.emitter.x, s.pos_spread), reborn_component(s.emitter.y, s.pos_spread),
                  reborn_component(s.emitter.z, s.pos_spread)};
    p.velocity = {reborn_component(s.velocity.x, s.vel_spread), reborn_component(s.velocity.y, s.vel_spread),
                  reborn_component(s.velocity.z, s.vel_spread)};
    p.life = saturate32(int64_t{s.life_min} + rand_int(s.life_range));
    p.color = {reborn_colour(s.color.x), reborn_colour(s.color.y), reborn_colour(s.color.z)};
}

// Velocity changes before position, so this frame's pull and gravity already move the particle.
// Ageing comes last: a particle with life 1 reaches 0 here and is reborn at once, so it is drawn
// at its new start, not one step past it.
void step_once(ParticleSystem& s) {
    for (Particle& p : s.particles) {
        for (const LightAttractor& a : s.attractors) {
            const ld dx = static_cast<ld>(a.position.x) - p.position.x;
            const ld dy = static_cast<ld>(a.position.y) - p.position.y;
            const ld dz = static_cast<ld>(a.position.z) - p.position.z;
            const ld q = dx * dx + dy * dy + dz * dz;
            // Keeps the division away from zero when a particle sits on the attractor; written as
            // a negation, it skips a NaN distance too.
            if (!(q > 0.001L)) continue;
            // The offset itself is scaled, so the gain falls with distance, not its square:
            // strength 1 at 2 units gives q = 4, pull 0.25 and a gain of 0.5.
            const ld pull = a.strength / q;
            p.velocity = {static_cast<float>(p.velocity.x + dx * pull), static_cast<float>(p.velocity.y + dy * pull),
                          static_cast<float>(p.velocity.z + dz * pull)};
        }
        p.velocity = {p.velocity.x + s.gravity.x, p.velocity.y + s.gravity.y, p.velocity.z + s.gravity.z};
        p.position = {p.position.x + p.velocity.x, p.position.y + p.velocity.y, p.position.z + p.velocity.z};
        // Decrementing the smallest int32_t would be signed overflow, so that value stays and the
        // test below renews the particle.
        p.life = p.life > std::numeric_limits<int32_t>::min() ? p.life - 1 : p.life;
        if (p.life <= 0) rebirth(s, p);
    }
}

}  // namespace

GLint texture_env_mode(int32_t mode) {
    switch (mode) {
    case GL_MODULATE:
    case GL_REPLACE:
    case GL_DECAL:
    case GL_BLEND:
    case GL_ADD:
        return mode;
    // OpenGL rejects an unknown mode and keeps the one before it, which would let one system draw
    // with another's mode.
    default:
        return GL_MODULATE;
    }
}

int32_t particles_step_limit(const ParticleSystem& s) {
    // L + 1 frames renew every particle at least once, so more steps in one
    // frame (a jump of the music) cannot change what the system looks like,
    // only how long the frame takes. Long lives are limited as well.
    const int64_t renew = std::max<int64_t>(full_life(s), 0) + 1;
    // life_min 30 with life_range 20 allows 51 steps, a full life of 1000 is held to 600, and a
    // negative one still allows 1.
    return static_cast<int32_t>(std::min<int64_t>(renew, max_particle_steps));
}

// On false none of the outputs is written.
bool scene_camera_axes(const Scene& scene, Vec3& right, Vec3& up, Vec3& view, Vec3* eye) {
    if (scene.cameras.empty() || scene.current_camera < 0 ||
        static_cast<std::size_t>(scene.current_camera) >= scene.cameras.size())
        return false;
    const SceneCamera& cam = scene.cameras[static_cast<std::size_t>(scene.current_camera)];
    view = {static_cast<float>(static_cast<ld>(cam.target.x) - cam.position.x),
            static_cast<float>(static_cast<ld>(cam.target.y) - cam.position.y),
            static_cast<float>(static_cast<ld>(cam.target.z) - cam.position.z)};
    vec3_normalize(view);
    // Looking along +y gives right = (-1, 0, 0) and up = (0, 0, 1).
    vec3_cross(right, view, Vec3{0.0f, 0.0f, -1.0f});
    vec3_normalize(right);
    vec3_cross(up, view, right);
    vec3_normalize(up);
    if (eye != nullptr) *eye = cam.position;
    return true;
}

void particles_follow_light(ParticleSystem& s, const SceneLight& light) {
    const ld dx = static_cast<ld>(light.position.x) - s.emitter.x;
    const ld dy = static_cast<ld>(light.position.y) - s.emitter.y;
    const ld dz = static_cast<ld>(light.position.z) - s.emitter.z;
    // The offset above needs the old emitter, so this assignment must follow it. Living particles
    // stay where they are; only rebirths use the new place.
    s.emitter = light.position;
    if (!s.bounds_on) return;
    for (Vec3& c : s.bounds)
        c = {static_cast<float>(c.x + dx), static_cast<float>(c.y + dy), static_cast<float>(c.z + dz)};
}

void particles_step(ParticleSystem& s, int32_t steps) {
    // Zero or negative steps leave the particles untouched.
    const int32_t n = std::min(steps, particles_step_limit(s));
    for (int32_t i = 0; i < n; ++i) step_once(s);
}

void particles_draw(Scene& scene) {
    if (scene.particle_systems.empty()) return;
    Vec3 a, b, view;
    // Leaves before any OpenGL state is changed, so there is nothing to put back.
    if (!scene_camera_axes(scene, a, b, view, nullptr)) return;

    // Lighting goes back to what the pass had, not on: an unlit scene stays
    // unlit for what follows.
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);
    const GLboolean fog = glIsEnabled(GL_FOG);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    // Without depth writes, overlapping quads blend instead of hiding one another by draw order.
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);

    for (ParticleSystem& s : scene.particle_systems) {
        if (!s.enabled) continue;
        if (s.bounds_on && !box_in_view(s.bounds).visible) continue;
        engine().stat_parsys += 1;
        // A quad counts as two polygons: 100 particles add 200.
        engine().stat_objpolys = saturate32(int64_t{engine().stat_objpolys} + 2 * int64_t(s.particles.size()));
        // Fog suits only ordinary alpha blending; an additive system would add the fog colour
        // again with every overlapping quad.
        if (scene.fog_enabled && s.blend_src == GL_SRC_ALPHA && s.blend_dst == GL_ONE_MINUS_SRC_ALPHA)
            glEnable(GL_FOG);
        else
            glDisable(GL_FOG);
        glBindTexture(GL_TEXTURE_2D, s.texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, texture_env_mode(s.texture_mode));
        glBlendFunc(static_cast<GLenum>(s.blend_src), static_cast<GLenum>(s.blend_dst));
        // Alpha runs from 1 down to 0 over one full life. A life of one frame
        // or less has no span to fade over: such particles draw at full alpha.
        const int64_t span = full_life(s) - 1;
        // A full life of 51 gives span 50 and k = 0.02, so a particle with 25 frames left has
        // alpha 0.5.
        const ld k = span > 0 ? 1.0L / static_cast<ld>(span) : 1.0L;

        glBegin(GL_QUADS);
        for (const Particle& p : s.particles) {
            // The cap matters for particles whose life exceeds the span, for instance after the
            // system's lifetime was lowered.
            const ld alpha = std::min(1.0L, p.life * k);
            glColor4f(p.color.x + 0.2f, p.color.y + 0.2f, p.color.z + 0.2f, static_cast<float>(alpha));
            // With span 50 and life 40, an inverted system draws at 0.8 of its size and shrinks;
            // otherwise it draws at 0.2 and grows.
            const ld grow = s.invert_growth ? alpha : std::min(1.0L, static_cast<ld>(span - p.life) * k);
            const ld size = s.size * grow;
            const ld ax = a.x * size, ay = a.y * size, az = a.z * size;
            const ld bx = b.x * size, by = b.y * size, bz = b.z * size;
            // Starting half of both edges back centres the quad on the particle, so size is the
            // whole edge, not a half.
            const ld cx = p.position.x - (ax + bx) * 0.5L, cy = p.position.y - (ay + by) * 0.5L,
                     cz = p.position.z - (az + bz) * 0.5L;
            // The corners go round the outline, as GL_QUADS needs; t falls along a and s falls
            // along b.
            glTexCoord2f(1, 1);
            glVertex3f(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz));
            glTexCoord2f(1, 0);
            glVertex3f(static_cast<float>(cx + ax), static_cast<float>(cy + ay), static_cast<float>(cz + az));
            glTexCoord2f(0, 0);
            glVertex3f(static_cast<float>(cx + ax + bx), static_cast<float>(cy + ay + by),
                       static_cast<float>(cz + az + bz));
            glTexCoord2f(0, 1);
            glVertex3f(static_cast<float>(cx + bx), static_cast<float>(cy + by), static_cast<float>(cz + bz));
        }
        glEnd();
    }

    // Culling, depth writes and blending end at fixed values, whatever the caller had; only
    // lighting and fog are restored from what was read at the start.
    glEnable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    if (lighting)
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
    if (fog)
        glEnable(GL_FOG);
    else
        glDisable(GL_FOG);
}
