// Particle systems in a scene: the step and the rebirth against values
// worked out by hand, the bound on the steps of one frame, following the
// light of the same name, and the quads drawn for real.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effect_scenes.h"

namespace {

using namespace fx;

void expect_vec(const Vec3& v, float x, float y, float z, const char* what) {
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
    EXPECT_FLOAT_EQ(v.z, z) << what;
}

// One particle, no spreads: a rebirth puts it exactly at the emitter with
// the base velocity and the minimum life.
ParticleSystem one_particle() {
    ParticleSystem s;
    particle_system_init(s, 0.3f, -1.0f, 0.5f, Vec3{1, 2, 3}, Vec3{0.5f, 0, 0}, Vec3{0, 0, -0.25f}, 1, 3, 0, 1.0f,
                         0.0f, 0.0f);
    Particle& p = s.particles[0];
    p.position = {0, 0, 0};
    p.velocity = {1, 0, 0};
    p.life = 2;
    return s;
}

TEST(ParticleStep, GravityMovesAgesAndRebirthsAtTheEmitter) {
    ParticleSystem s = one_particle();
    particles_step(s, 0);
    expect_vec(s.particles[0].position, 0, 0, 0, "no step, no change");
    EXPECT_EQ(s.particles[0].life, 2);

    particles_step(s, 1);
    expect_vec(s.particles[0].velocity, 1, 0, -0.25f, "velocity after 1");
    expect_vec(s.particles[0].position, 1, 0, -0.25f, "position after 1");
    EXPECT_EQ(s.particles[0].life, 1);

    // The second step ages it to 0: it is reborn.
    particles_step(s, 1);
    const Particle& p = s.particles[0];
    expect_vec(p.position, 1, 2, 3, "reborn at the emitter");
    expect_vec(p.velocity, 0.5f, 0, 0, "with the base velocity");
    EXPECT_EQ(p.life, 3);
    // Colour components of 0 or more are the system's; a negative one is
    // random up to its magnitude.
    EXPECT_FLOAT_EQ(p.color.x, 0.3f);
    EXPECT_GE(p.color.y, 0.0f);
    EXPECT_LT(p.color.y, 1.0f);
    EXPECT_FLOAT_EQ(p.color.z, 0.5f);
}

TEST(ParticleStep, AttractorsPullByStrengthOverSquaredDistance) {
    ParticleSystem s = one_particle();
    s.gravity = {};
    s.particles[0].velocity = {};
    s.particles[0].life = 100;
    // At distance 2 with strength 0.5: velocity += (2, 0, 0) x 0.5 / 4.
    // An attractor sitting on the particle pulls nothing.
    s.attractors = {LightAttractor{{2, 0, 0}, 0.5f}, LightAttractor{{0, 0, 0}, 100.0f}};
    particles_step(s, 1);
    expect_vec(s.particles[0].velocity, 0.25f, 0, 0, "velocity");
    expect_vec(s.particles[0].position, 0.25f, 0, 0, "position");
}

TEST(ParticleStep, RebirthSpreadsInThousandthsAroundTheEmitter) {
    ParticleSystem s;
    particle_system_init(s, 1, 1, 1, Vec3{10, 20, 30}, Vec3{1, 2, 3}, Vec3{}, 200, 1, 0, 1.0f, 2.0f, 0.5f);
    particles_step(s, 1);  // a life of 1: every particle is reborn
    for (const Particle& p : s.particles) {
        EXPECT_EQ(p.life, 1);
        for (auto [v, base, half] : {std::tuple{p.position.x, 10.0f, 1.0f}, std::tuple{p.position.z, 30.0f, 1.0f},
                                     std::tuple{p.velocity.y, 2.0f, 0.25f}}) {
            EXPECT_LE(v, base + half);
            EXPECT_GT(v, base - half);
            // base + half - k / 1000 for a whole k.
            const double k = (static_cast<double>(base) + half - v) * 1000.0;
            EXPECT_NEAR(k, std::round(k), 0.01);
        }
    }
}

TEST(ParticleStep, OneFrameRunsAtMostOneFullLifePlusOne) {
    struct Case {
        int32_t life_min, life_range, limit;
    };
    for (const Case& c : {Case{10, 0, 11}, Case{3, 4, 8}, Case{0, 0, 1}, Case{-5, 2, 1},
                          Case{1000000, 1000000, max_particle_steps},
                          Case{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), max_particle_steps}}) {
        ParticleSystem s;
        s.life_min = c.life_min;
        s.life_range = c.life_range;
        EXPECT_EQ(particles_step_limit(s), c.limit) << c.life_min << " + " << c.life_range;
    }
    // A jump of the music: 11 steps run, not 2^31. The particle (life 11)
    // is reborn on the eleventh at the emitter, 100 away; a twelfth step
    // would have moved it on.
    ParticleSystem s;
    particle_system_init(s, 1, 1, 1, Vec3{100, 0, 0}, Vec3{1, 0, 0}, Vec3{}, 1, 10, 0, 1.0f, 0.0f, 0.0f);
    s.particles[0].position = {};
    s.particles[0].life = 11;
    particles_step(s, std::numeric_limits<int32_t>::max());
    expect_vec(s.particles[0].position, 100, 0, 0, "reborn on the last step");
    EXPECT_EQ(s.particles[0].life, 10);
}

TEST(ParticleFollow, TheEmitterAndTheBoxMoveWithTheLight) {
    SceneLight light;
    light.position = {5, 6, 7};
    ParticleSystem s;
    particle_system_init(s, 1, 1, 1, Vec3{1, 1, 1}, Vec3{}, Vec3{}, 3, 5, 0, 1.0f, 2.0f, 0.0f);
    particle_system_reset(s);
    const Vec3 corner = s.bounds[7];
    particles_follow_light(s, light);
    expect_vec(s.emitter, 5, 6, 7, "emitter");
    expect_vec(s.bounds[7], corner.x + 4, corner.y + 5, corner.z + 6, "box");
    // Without a box only the emitter moves.
    s.bounds_on = false;
    light.position = {0, 0, 0};
    particles_follow_light(s, light);
    expect_vec(s.emitter, 0, 0, 0, "emitter");
    expect_vec(s.bounds[7], corner.x + 4, corner.y + 5, corner.z + 6, "box stays");
}

// ---- In the scene pass -----------------------------------------------------------------

constexpr Colour white{255, 255, 255};

class ParticlesDrawn : public EffectTest {
protected:
    // A system of one particle at p with alpha 1 (full life) in white.
    ParticleSystem still_system(const char* name, Vec3 p, float size) {
        ParticleSystem s;
        particle_system_init(s, 0.8f, 0.8f, 0.8f, p, Vec3{}, Vec3{}, 1, 11, 0, size, 0.0f, 0.0f);
        s.particles[0].position = p;
        s.particles[0].life = 10;  // alpha = 10 x 1 / (11 - 1) = 1
        s.texture = texture(white);
        s.texture_mode = GL_MODULATE;
        s.name = name;
        return s;
    }
};

TEST_F(ParticlesDrawn, ParticlesFollowTheLightOfTheSameName) {
    Scene s = camera_scene();
    SceneLight fire = light_at("FIRE", 0, 0, 0);
    spline_init(fire.position_track, 2);
    spline_add_key(fire.position_track, 0, 0.0f, 0, 0, 0);
    spline_add_key(fire.position_track, 10, 0.0f, 2, 0, 0);
    spline_compute_tangents(fire.position_track);
    s.lights.push_back(fire);
    s.particle_systems.push_back(still_system("FIRE", {}, 0.5f));
    s.particle_systems.push_back(still_system("FIRE2", {}, 0.5f));
    clear();
    scene_render(s, 10, 9);
    expect_vec(s.particle_systems[0].emitter, s.lights[0].position.x, s.lights[0].position.y, s.lights[0].position.z,
               "follows FIRE");
    EXPECT_FLOAT_EQ(s.lights[0].position.x, 2.0f);
    expect_vec(s.particle_systems[1].emitter, 0, 0, 0, "FIRE2 follows no light");
    // One step ran: the particle aged by one.
    EXPECT_EQ(s.particle_systems[0].particles[0].life, 9);
    // A frame that does not advance neither follows nor steps.
    s.particle_systems[0].emitter = {};
    scene_render(s, 10, 10);
    expect_vec(s.particle_systems[0].emitter, 0, 0, 0, "no time passed");
    EXPECT_EQ(s.particle_systems[0].particles[0].life, 9);
    EXPECT_EQ(engine().stat_parsys, 4);
}

TEST_F(ParticlesDrawn, AQuadFacingTheCameraSizedByAge) {
    struct Case {
        const char* what;
        bool invert_growth;
        int32_t life;
        bool enabled;
        bool out_of_view;
        bool drawn_large;
    };
    for (const Case& c : {Case{"full life, shrinking", true, 10, true, false, true},
                          Case{"just born, growing: tiny", false, 10, true, false, false},
                          Case{"old, growing: full size", false, 1, true, false, true},
                          Case{"switched off", true, 10, false, false, false},
                          Case{"box out of view", true, 10, true, true, false}}) {
        SCOPED_TRACE(c.what);
        engine().stat_parsys = 0;
        engine().stat_objpolys = 0;
        Scene s = camera_scene();
        ParticleSystem p = still_system("DUST", {}, 2.0f);
        p.invert_growth = c.invert_growth;
        p.particles[0].life = c.life;
        p.enabled = c.enabled;
        if (c.out_of_view) {
            p.bounds_on = true;
            for (Vec3& b : p.bounds) b = {100, 0, 0};
        }
        s.particle_systems.push_back(p);
        clear();
        scene_render(s, 0, 0);
        const Frame f;
        // The quad is 2 x 2 at depth 10: about 48 pixels high. Its colour
        // is 0.8 + 0.2 + 0.2, white, added at alpha 1 for full life.
        const testgl::Rgba centre = f.at(W / 2, H / 2);
        const testgl::Rgba edge = f.at(W / 2, H / 2 + 20);
        if (c.drawn_large) {
            // Alpha 1 for the full life, 0.1 for the old particle.
            EXPECT_GT(centre.r, c.life == 10 ? 240 : 15);
            EXPECT_GT(edge.r, c.life == 10 ? 240 : 15);
        } else {
            EXPECT_LT(edge.r, 5);
        }
        EXPECT_EQ(engine().stat_parsys, c.enabled && !c.out_of_view ? 1 : 0);
        EXPECT_EQ(engine().stat_objpolys, c.enabled && !c.out_of_view ? 2 : 0);
        EXPECT_NEAR(f.at(W / 2, H / 2 + 30).r, 0, 2) << "nothing beyond the quad";
    }
}

}  // namespace
