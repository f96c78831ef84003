// Particle systems on the CPU: creating a system and its particles, and the
// box its particles can reach. Stepping and drawing belong to the renderer.
#include <algorithm>
#include <cmath>

#include "scene/scene.h"

namespace {

// A component of a newborn particle: the base value plus half the spread,
// minus a random part of the spread in steps of 0.001.
float spread_component(float base, float spread) {
    const ld r = static_cast<ld>(rand_int(rnd(static_cast<ld>(spread) * 1000.0L))) * 0.001L;
    return static_cast<float>(static_cast<ld>(base) + static_cast<ld>(spread) * 0.5L - r);
}

// A system's colour component: a negative one means a random value up to
// its magnitude.
float random_colour(float component) { return std::fabs(component) * rand_unit(); }

// life_min + life_range without overflow.
int64_t full_life(const ParticleSystem& s) { return int64_t{s.life_min} + s.life_range; }

}  // namespace

void particle_system_init(ParticleSystem& s, float red, float green, float blue, const Vec3& emitter,
                          const Vec3& velocity, const Vec3& gravity, int32_t count, int32_t life_min,
                          int32_t life_range, float size, float pos_spread, float vel_spread,
                          std::span<const LightAttractor> attractors) {
    const int32_t n = std::clamp(count, 0, max_particles);
    s.particles.assign(static_cast<std::size_t>(n), Particle{});
    s.attractors.assign(attractors.begin(), attractors.end());
    s.life_min = life_min;
    s.life_range = life_range;
    s.size = size;
    s.pos_spread = pos_spread;
    s.vel_spread = vel_spread;
    s.emitter = emitter;
    s.velocity = velocity;
    s.gravity = gravity;
    s.color = Vec3{red, green, blue};
    s.blend_src = GL_SRC_ALPHA;
    s.blend_dst = GL_ONE;
    s.bounds_on = false;
    s.enabled = true;
    s.invert_growth = true;

    const int32_t life = static_cast<int32_t>(std::clamp<int64_t>(full_life(s), INT32_MIN, INT32_MAX));
    const float colour[3] = {red, green, blue};
    for (Particle& p : s.particles) {
        p.position.x = spread_component(emitter.x, pos_spread);
        p.position.y = spread_component(emitter.y, pos_spread);
        p.position.z = spread_component(emitter.z, pos_spread);
        p.velocity.x = spread_component(velocity.x, vel_spread);
        p.velocity.y = spread_component(velocity.y, vel_spread);
        p.velocity.z = spread_component(velocity.z, vel_spread);
        p.life = rand_int(life);
        float c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = colour[k] >= 0.0f ? static_cast<float>(static_cast<ld>(colour[k]) + 0.2L) : random_colour(colour[k]);
        p.color = Vec3{c[0], c[1], c[2]};
    }
}

void particle_system_reset(ParticleSystem& s) {
    s.bounds_on = true;
    particle_system_bounds(s);
}

void particle_system_bounds(ParticleSystem& s) {
    // A system whose particles cannot live still gets the box of one frame.
    const int64_t frames = std::clamp<int64_t>(full_life(s), 1, max_particle_bounds_frames);
    const ld half_p = static_cast<ld>(s.pos_spread) * 0.5L;
    const ld half_v = static_cast<ld>(s.vel_spread) * 0.5L;
    auto offset = [](float base, ld d) { return static_cast<float>(static_cast<ld>(base) + d); };
    const Vec3 starts[2] = {
        {offset(s.emitter.x, half_p), offset(s.emitter.y, half_p), offset(s.emitter.z, half_p)},
        {offset(s.emitter.x, -half_p), offset(s.emitter.y, -half_p), offset(s.emitter.z, -half_p)},
    };
    const Vec3 speeds[3] = {
        {offset(s.velocity.x, half_v), offset(s.velocity.y, half_v), offset(s.velocity.z, half_v)},
        s.velocity,
        {offset(s.velocity.x, -half_v), offset(s.velocity.y, -half_v), offset(s.velocity.z, -half_v)},
    };
    Vec3 pos[6], vel[6];
    for (int i = 0; i < 6; ++i) {
        pos[i] = starts[i / 3];
        vel[i] = speeds[i % 3];
    }
    float lo[3] = {10000000.0f, 10000000.0f, 10000000.0f};
    float hi[3] = {-10000000.0f, -10000000.0f, -10000000.0f};
    for (int64_t frame = 0; frame < frames; ++frame) {
        for (int i = 0; i < 6; ++i) {
            const float c[3] = {pos[i].x, pos[i].y, pos[i].z};
            for (int k = 0; k < 3; ++k) {
                if (c[k] < lo[k]) lo[k] = c[k];
                if (c[k] > hi[k]) hi[k] = c[k];
            }
            vel[i].x += s.gravity.x;
            vel[i].y += s.gravity.y;
            vel[i].z += s.gravity.z;
            pos[i].x += vel[i].x;
            pos[i].y += vel[i].y;
            pos[i].z += vel[i].z;
        }
    }
    // The corner order of object boxes: bit 0 the z maximum, bit 1 the x
    // maximum, bit 2 the y maximum.
    for (int corner = 0; corner < 8; ++corner) {
        Vec3& out = s.bounds[static_cast<std::size_t>(corner)];
        out.x = (corner & 2) ? hi[0] : lo[0];
        out.y = (corner & 4) ? hi[1] : lo[1];
        out.z = (corner & 1) ? hi[2] : lo[2];
    }
}
