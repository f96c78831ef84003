// Lens flares: whether a light is in sight (read back from the depth
// buffer), the fade of the rings over the frames, and the flare drawn.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <string>

#include "effect_scenes.h"

namespace {

using namespace fx;

TEST(FlareFade, InOverTwentyFiveFramesOutOverAHundred) {
    struct Case {
        float fade;
        FlareSight sight;
        int32_t steps;
        float expected;
    };
    for (const Case& c : {Case{0.0f, FlareSight::in_sight, 1, 0.04f}, Case{0.0f, FlareSight::in_sight, 25, 1.0f},
                          Case{0.9f, FlareSight::in_sight, 10, 1.0f}, Case{1.0f, FlareSight::hidden, 1, 0.99f},
                          Case{1.0f, FlareSight::hidden, 50, 0.5f}, Case{0.3f, FlareSight::hidden, 100, 0.0f},
                          Case{0.5f, FlareSight::in_sight, 0, 0.5f}, Case{0.5f, FlareSight::hidden, -40, 0.5f},
                          Case{0.5f, FlareSight::in_sight, -40, 0.5f}}) {
        EXPECT_NEAR(flare_fade_step(c.fade, c.sight, c.steps), c.expected, 1e-6f)
            << c.fade << (c.sight == FlareSight::in_sight ? " in sight " : " hidden ") << c.steps;
    }
}

constexpr Colour white{255, 255, 255};
constexpr Colour grey{128, 128, 128};

class Flares : public EffectTest {
protected:
    // The test camera's matrices as the scene pass leaves them for flares.
    void camera_matrices() {
        glLoadIdentity();
        gluLookAt(0, -camera_distance, 0, 0, 0, 0, 0, 0, -1);
        glGetDoublev(GL_MODELVIEW_MATRIX, model_);
        glGetDoublev(GL_PROJECTION_MATRIX, projection_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
    }
    FlareSight sight(float x, float y, float z) { return flare_sight(Vec3{x, y, z}, model_, projection_, viewport_); }

    Scene flare_scene(Vec3 light) {
        Scene s = camera_scene();
        SceneLight l = light_at("LAMP", light.x, light.y, light.z);
        l.color = {0.5f, 0.5f, 0.5f};
        l.flare_texture = texture(white);
        l.flare_texture2 = texture(white);
        l.flare_mode = l.flare_mode2 = GL_MODULATE;
        l.size = 0.2f;
        s.lights.push_back(l);
        return s;
    }

    GLdouble model_[16]{}, projection_[16]{};
    GLint viewport_[4]{};
};

TEST_F(Flares, ALightIsInSightUnlessTheDepthBufferHoldsSomethingInFront) {
    camera_matrices();
    clear();
    EXPECT_EQ(sight(0, 0, 0), FlareSight::in_sight) << "nothing drawn";
    EXPECT_EQ(sight(100, 0, 0), FlareSight::in_sight) << "off screen";
    EXPECT_EQ(sight(0, -20, 0), FlareSight::in_sight) << "behind the camera";
    EXPECT_EQ(sight(0, -10, 0), FlareSight::hidden) << "in the eye's plane: cannot be projected";
    // Right at the window's edges the pixel read stays inside the viewport.
    EXPECT_EQ(sight(-5.52f, 0, 0), FlareSight::in_sight) << "at the right edge";

    // An occluder at depth 10 covering the centre.
    Scene s = camera_scene();
    s.objects.push_back(square("WALL", 1.0f, 0.0f, texture(grey)));
    scene_render(s, 0, 0);
    camera_matrices();
    EXPECT_EQ(sight(0, 2, 0), FlareSight::hidden) << "behind the wall";
    EXPECT_EQ(sight(0, -2, 0), FlareSight::in_sight) << "in front of the wall";
    EXPECT_EQ(sight(3, 2, 0), FlareSight::in_sight) << "beside the wall";
}

TEST_F(Flares, AFlareBehindAnOccluderFadesAwayOverAHundredFrames) {
    Scene s = flare_scene({0, 2, 0});
    s.objects.push_back(square("WALL", 1.0f, 0.0f, texture(grey)));
    for (int32_t t = 1; t <= 50; ++t) {
        clear();
        scene_render(s, t, t - 1);
    }
    EXPECT_NEAR(s.lights[0].flare_fade, 0.5f, 1e-4f);
    clear();
    scene_render(s, 100, 50);
    EXPECT_NEAR(s.lights[0].flare_fade, 0.0f, 1e-4f);  // float steps of 0.01 add up
    // Moved in front of the wall it comes back over 25 frames.
    place(s.lights[0].position_track, 0, -2, 0);
    clear();
    scene_render(s, 110, 100);
    EXPECT_NEAR(s.lights[0].flare_fade, 0.4f, 1e-4f);
    clear();
    scene_render(s, 125, 110);
    EXPECT_EQ(s.lights[0].flare_fade, 1.0f);
}

TEST_F(Flares, TheGlowAndRingsAreDrawnAtTheLightAndTheRingsFollowTheFade) {
    Scene s = flare_scene({0, 0, 0});
    clear();
    scene_render(s, 0, 0);
    const Frame lit;
    // The glow (0.2 x 10 x 0.3 = 0.6 wide) at the centre, additive grey
    // 0.7; the rings, 3 to 5.5 times the quad, spread faintly around it.
    EXPECT_GT(lit.at(W / 2, H / 2).r, 170);
    EXPECT_GT(lit.at(W / 2 + 4, H / 2).g, 20) << "a ring near the glow";
    EXPECT_EQ(lit.at(0, 0).r, 0) << "nothing in the corner";

    // Without rings (faded out) only the glow is left.
    s.lights[0].flare_fade = 0.0f;
    place(s.lights[0].position_track, 0, 0, 0);
    SceneObject wall = square("WALL", 0.05f, -1.0f, texture(grey));
    s.objects.push_back(wall);  // hides the light's own pixel: it stays hidden
    clear();
    scene_render(s, 0, 0);
    const Frame faded;
    EXPECT_EQ(s.lights[0].flare_fade, 0.0f);
    EXPECT_LT(faded.at(W / 2 + 4, H / 2 + 4).g, lit.at(W / 2 + 4, H / 2 + 4).g);

    // A light given no flare textures has no flare.
    Scene bare = camera_scene();
    bare.lights.push_back(light_at("BARE", 0, 0, 0));
    clear();
    scene_render(bare, 0, 0);
    EXPECT_EQ(Frame().at(W / 2, H / 2).r, 0);
}

}  // namespace
