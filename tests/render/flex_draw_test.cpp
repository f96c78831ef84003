// Soft bodies drawn by the scene pass and read back: a soft sphere dropped
// on a floor box falls, stops above the floor and flattens; the frames are
// written as PNG files (flex_drop_NNN.png in the test's directory) so that
// they can be looked at. Fur shells of a soft body come from its skin
// history.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "common/common.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "render/render.h"
#include "render/render_local.h"
#include "saved_display_state.h"
#include "scene_teardown.h"
#include "scene/scene.h"
#include "soft_bodies.h"

namespace {

constexpr int W = testgl::window_width;
constexpr int H = testgl::window_height;

void place(SplineTrack& track, Vec3 p) {
    spline_init(track, 1);
    spline_add_key(track, 0, 0.0f, p.x, p.y, p.z);
    spline_compute_tangents(track);
}

// A box from lo to hi, two triangles a side, wound outwards.
SceneObject box_object(const char* name, Vec3 lo, Vec3 hi) {
    soft::Mesh m;
    for (int k = 0; k < 8; ++k)
        m.vertices.push_back(Vec3{(k & 2) ? hi.x : lo.x, (k & 4) ? hi.y : lo.y, (k & 1) ? hi.z : lo.z});
    m.faces = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
               {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    return soft::rigid_object(m, name);
}

struct Region {
    int x0 = W, y0 = H, x1 = -1, y1 = -1, count = 0;
    double width() const { return x1 - x0 + 1; }
    double height() const { return y1 - y0 + 1; }
    double cy() const { return (y0 + y1) / 2.0; }
};

// Where the pixels of one flat colour lie (rows bottom-up as read).
Region region_of(const std::vector<uint8_t>& px, int r, int g, int b) {
    Region reg;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = &px[(static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4];
            if (std::abs(p[0] - r) > 6 || std::abs(p[1] - g) > 6 || std::abs(p[2] - b) > 6) continue;
            reg.x0 = std::min(reg.x0, x);
            reg.x1 = std::max(reg.x1, x);
            reg.y0 = std::min(reg.y0, y);
            reg.y1 = std::max(reg.y1, y);
            ++reg.count;
        }
    return reg;
}

class FlexDraw : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::scene_base_state();
        glEnable(GL_NORMALIZE);
    }
    void TearDown() override {
        testgl::end_scene_test(textures_);
    }
    GLuint texture(uint8_t r, uint8_t g, uint8_t b) {
        textures_.push_back(testgl::solid_texture(r, g, b, 255, 1, 1));
        return textures_.back();
    }
    testsupport::SavedDisplayState saved_;
    std::vector<GLuint> textures_;
};

// The camera looks from above the floor's front edge down onto it; -z is up.
Scene drop_scene(GLuint ball, GLuint floor) {
    Scene s;
    scene_init(s, "SOFT");
    s.ambient_enabled = false;
    SceneCamera cam;
    cam.name = "CAMERA01";
    place(cam.position_track, {0, -9, -3});
    place(cam.target_track, {0, 0, 0.6f});
    s.cameras.push_back(cam);
    soft::Values v;
    v.stiffness = 300.0f;
    v.damping = 2.0f;
    v.restitution = 1.5f;
    v.velocity_damping = 3.0f;
    v.gravity = {0, 0, 3.0f};
    v.radius = 0.1f;
    v.tangent = 0.6f;
    v.samples = 5;
    SceneObject body = soft::soft_object(soft::icosphere(1, 1.2f, {0, 0, -0.8f}), v, false, "BALL");
    body.texture = ball;
    s.objects.push_back(std::move(body));
    SceneObject box = box_object("FLOOR", {-5, -3, 1.5f}, {5, 3, 2.0f});
    box.texture = floor;
    s.objects.push_back(std::move(box));
    for (SceneObject& o : s.objects) o.frustum_test = true;
    return s;
}

TEST_F(FlexDraw, ASoftSphereDroppedOnAFloorStopsAboveItAndFlattens) {
    rand_reset();
    Scene s = drop_scene(texture(230, 120, 40), texture(40, 160, 60));
    std::optional<Region> first;
    Region last;
    float lowest_ever = -100.0f;
    for (int t = 0; t <= 60; ++t) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene_render(s, t, t == 0 ? 0 : t - 1);
        for (const Vec3& p : s.objects[0].flex.flex_sets[0].node_positions) lowest_ever = std::max(lowest_ever, p.z);
        const std::vector<uint8_t> px = testgl::read_pixels(0, 0, W, H);
        const Region ball = region_of(px, 230, 120, 40);
        ASSERT_GT(ball.count, 200) << "frame " << t;
        if (!first) first = ball;
        last = ball;
        if (t == 0 || t == 20 || t == 30 || t == 60) {
            char name[64];
            std::snprintf(name, sizeof name, "flex_drop_%03d.png", t);
            std::string error;
            EXPECT_TRUE(testgl::write_png(name, px, W, H, error)) << error;
        }
    }
    // Never through the floor: nodes stay above its top less the node radius.
    EXPECT_LE(lowest_ever, 1.5f);
    // It fell: the highest node came down to the floor.
    EXPECT_GT(lowest_ever, 1.2f);
    // On screen: lower (rows count up from the bottom), and flatter.
    EXPECT_LT(last.cy(), first->cy() - 10);
    const double round = first->height() / first->width();
    const double squashed = last.height() / last.width();
    EXPECT_LT(squashed, round * 0.95) << "round " << round << " squashed " << squashed;
    // The floor shows under the ball: the column through its middle meets
    // floor colour below the ball's lowest pixel.
    const std::vector<uint8_t> px = testgl::read_pixels(0, 0, W, H);
    const int mx = (last.x0 + last.x1) / 2;
    bool floor_below = false;
    for (int y = last.y0 - 1; y >= std::max(0, last.y0 - 15) && !floor_below; --y) {
        const uint8_t* p = &px[(static_cast<std::size_t>(y) * W + mx) * 4];
        floor_below = std::abs(p[0] - 40) < 8 && std::abs(p[1] - 160) < 8;
    }
    EXPECT_TRUE(floor_below);
}

TEST_F(FlexDraw, NoTimeNoStepAndTheSkinFollowsTheNodes) {
    rand_reset();
    Scene s = drop_scene(texture(230, 120, 40), texture(40, 160, 60));
    const std::vector<Vec3> start = s.objects[0].flex.flex_sets[0].node_positions;
    scene_render(s, 5, 5);  // no time passed
    for (std::size_t n = 0; n < start.size(); ++n)
        EXPECT_TRUE(vec3_equal(start[n], s.objects[0].flex.flex_sets[0].node_positions[n]));
    scene_render(s, 6, 5);
    EXPECT_FALSE(vec3_equal(start[0], s.objects[0].flex.flex_sets[0].node_positions[0]));
    // The drawn skin is the one built from the moved nodes.
    SceneObject copy = s.objects[0];
    flex_build_surface(copy);
    ASSERT_EQ(copy.mesh.vertices.size(), s.objects[0].mesh.vertices.size());
    for (std::size_t i = 0; i < copy.mesh.vertices.size(); ++i)
        ASSERT_TRUE(vec3_equal(copy.mesh.vertices[i], s.objects[0].mesh.vertices[i])) << i;
}

TEST_F(FlexDraw, SoftFurShellsComeFromTheSkinHistory) {
    rand_reset();
    Scene s = drop_scene(texture(230, 120, 40), texture(40, 160, 60));
    SceneObject& b = s.objects[0];
    b.fur.fur_on = true;
    b.fur.fur_texture = texture(250, 250, 250);
    b.fur.fur_mode = GL_MODULATE;
    b.fur.fur_layers = 8;
    b.fur.fur_length = 0.15f;
    b.fur.fur_min_alpha = 0.3f;
    b.fur.fur_lag = 30.0f;  // a ring of rnd(8 x 30 / 60) = 4 skins
    b.fur.flex_history_pos = 0;
    b.fur.fur_history.assign(4, b.mesh.vertices);
    const std::size_t skin = b.mesh.vertices.size();
    for (int t = 1; t <= 6; ++t) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene_render(s, t, t - 1);
    }
    ASSERT_EQ(b.fur.fur_history.size(), 4u);
    EXPECT_EQ(b.fur.flex_history_pos, 6 % 4);
    for (const auto& h : b.fur.fur_history) EXPECT_EQ(h.size(), skin);
    // The newest slot is this frame's skin, and the drawn skin is back.
    const auto& newest = b.fur.fur_history[static_cast<std::size_t>((b.fur.flex_history_pos + 3) % 4)];
    for (std::size_t i = 0; i < skin; ++i) ASSERT_TRUE(vec3_equal(newest[i], b.mesh.vertices[i]));
    // Shells show around the ball: lighter pixels outside its orange.
    const std::vector<uint8_t> px = testgl::read_pixels(0, 0, W, H);
    int light = 0;
    for (std::size_t i = 0; i < px.size(); i += 4)
        if (px[i] > 150 && px[i + 1] > 150 && px[i + 2] > 100) ++light;
    EXPECT_GT(light, 50);
}

}  // namespace
