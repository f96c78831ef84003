/*
 * Checks window and OpenGL set-up: what a reshape does to viewport, scissor box, projection and
 * matrix mode, how capabilities and filters are chosen, where the letterbox rectangles lie, and
 * how two keys act. Most tests call the function under test, then read the result back from OpenGL
 * or from the global engine() and gl_caps() records, so the reshape and probe tests need a current
 * context. These records outlive a test, so tests that depend on a starting value set it
 * themselves first.
 */
#include "app/display.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>

#include "app/startup.h"
#include "app_test_support.h"
#include "common/engine_state.h"
#include "platform/gl.h"
#include "platform/settings.h"
#include "gl_env.h"

namespace {

PixelRect scissor_box() {
    GLint box[4];
    glGetIntegerv(GL_SCISSOR_BOX, box);
    return {box[0], box[1], box[2], box[3]};
}

PixelRect viewport() {
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    return {box[0], box[1], box[2], box[3]};
}

// Letterboxing is switched on after engine_reset(), so the reset cannot overwrite the flag.
class Reshape : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::reset_state();
        engine_reset();
        engine().letterbox = true;
    }
    // Tests end on odd shapes such as 200x1000, so a last reshape to the real window size restores
    // the viewport and projection for whatever runs next.
    void TearDown() override {
        on_reshape(testgl::window_width, testgl::window_height);
        testgl::reset_state();
    }
};

TEST_F(Reshape, ScissorBandIsTheMiddleSixtyPercent) {
    struct Case { int w, h; PixelRect band; };
    // OpenGL counts y from the bottom. A fifth of the height is cut at each end: 480 / 5 = 96,
    // leaving 480 - 2 * 96 = 288. For height 1 the fifth rounds down to 0 and the band is the
    // whole window.
    const Case cases[] = {
        {640, 480, {0, 96, 640, 288}},
        {320, 240, {0, 48, 320, 144}},
        {800, 600, {0, 120, 800, 360}},
        {100, 0, {0, 0, 100, 1}},  // height 0 counts as 1
    };
    for (const Case& c : cases) {
        on_reshape(c.w, c.h);
        EXPECT_EQ(scissor_box(), c.band) << c.w << "x" << c.h;
        EXPECT_EQ(viewport(), (PixelRect{0, 0, c.w, c.h == 0 ? 1 : c.h}));
    }
}

TEST_F(Reshape, WithoutLetterboxTheScissorIsLeftAlone) {
    engine().letterbox = false;
    // A box unlike the 640x480 band (0, 96, 640, 288), so a stray scissor call would show.
    glScissor(1, 2, 3, 4);
    on_reshape(640, 480);
    EXPECT_EQ(scissor_box(), (PixelRect{1, 2, 3, 4}));
}

TEST_F(Reshape, SetsResizedAndKeepsTheMatrixMode) {
    // Not GL_MODELVIEW, so a reshape that simply ended in that mode would fail here.
    glMatrixMode(GL_TEXTURE);
    on_reshape(640, 480);
    EXPECT_TRUE(engine().resized);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_TEXTURE);
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(Reshape, ProjectionKeepsItsFourToThreeAspectForEveryShape) {
    // Cotangent of half a 45 degree field of view, about 2.41421. m[5] is this vertical scale and
    // m[0] is it divided by the aspect, about 1.81071. An exact 4/3 would give 1.81066, outside
    // the 1e-5 tolerance, so the constant has to be 1.3333.
    const double f = 1.0 / std::tan(22.5 * 3.14159265358979323846 / 180.0);
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1000, 200}, std::pair{200, 1000}}) {
        on_reshape(w, h);
        GLfloat m[16];
        glGetFloatv(GL_PROJECTION_MATRIX, m);
        EXPECT_NEAR(m[5], f, 1e-5);
        EXPECT_NEAR(m[0], f / 1.3333, 1e-5);
        // Near 1 and far 50: m[10] = (far + near) / (near - far).
        EXPECT_NEAR(m[10], 51.0 / -49.0, 1e-5);
    }
}

TEST(Caps, MaxTextureSizeIsClampedTo2048) {
    struct Case { int reported, expected; };
    for (Case c : {Case{4096, 2048}, Case{16384, 2048}, Case{2048, 2048}, Case{1024, 1024}, Case{64, 64}})
        EXPECT_EQ(clamp_max_texture_size(c.reported), c.expected);
}

// The last name shows that "Mesa" alone must not count as software, since hardware drivers report
// it too.
TEST(Caps, SoftwareRenderersAreRecognised) {
    EXPECT_TRUE(renderer_is_software("llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_TRUE(renderer_is_software("softpipe"));
    EXPECT_TRUE(renderer_is_software("Mesa X11 swrast"));
    EXPECT_FALSE(renderer_is_software("AMD Radeon RX 6600 (radeonsi, navi23)"));
    EXPECT_FALSE(renderer_is_software("Mesa Intel(R) UHD Graphics 620"));
}

TEST(Caps, FiltersFollowAccelerationAndTrilinear) {
    struct Case { bool hw, trilinear; GLenum mip, plain; };
    // Trilinear changes only the blending between mipmap levels, so the plain filter ignores it;
    // without acceleration it has no effect at all.
    const Case cases[] = {
        {true, true, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
        {true, false, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
        {false, true, GL_NEAREST, GL_NEAREST},
        {false, false, GL_NEAREST, GL_NEAREST},
    };
    for (const Case& c : cases) {
        caps_set_filters(c.hw, c.trilinear);
        EXPECT_EQ(gl_caps().hw_accelerated, c.hw);
        EXPECT_EQ(gl_caps().mipmap_filter, c.mip);
        EXPECT_EQ(gl_caps().plain_filter, c.plain);
    }
}

TEST(Caps, ProbeUnderTheSoftwareRendererWarnsAndFallsBackToNearest) {
    settings_reset();
    // With trilinear requested, GL_NEAREST below can only come from recognising the software
    // renderer.
    settings().trilinear = true;
    testing::internal::CaptureStderr();
    gl_probe_caps();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_TRUE(renderer_is_software(renderer)) << "tests expect Mesa's software renderer";
    EXPECT_FALSE(gl_caps().hw_accelerated);
    EXPECT_EQ(gl_caps().mipmap_filter, static_cast<GLenum>(GL_NEAREST));
    EXPECT_NE(err.find("This mode is not 3d-hardware-accelerated by your video card.\n"
                       "Please choose another mode in the Settings Screen."),
              std::string::npos)
        << err;
    EXPECT_LE(gl_caps().max_texture_size, 2048);
    EXPECT_GE(gl_caps().max_texture_size, 64);
    // Compression is off unless the launcher's option asks for it.
    EXPECT_FALSE(gl_caps().use_texture_compression);
    // Mesa offers multitexturing; its entry points are found with the extension.
    EXPECT_TRUE(gl_caps().has_multitexture);
    EXPECT_NE(gl_caps().gl_active_texture, nullptr);
}

TEST(Caps, CompressionFollowsTheOptionWhenSupported) {
    settings_reset();
    settings().texture_compression = true;
    testing::internal::CaptureStderr();
    gl_probe_caps();
    const std::string err = testing::internal::GetCapturedStderr();
    const bool supported = gl_extension_supported("GL_ARB_texture_compression");
    // Holds on either kind of display: the option takes effect if the extension exists, otherwise
    // the warning must appear.
    EXPECT_EQ(gl_caps().use_texture_compression, supported);
    EXPECT_EQ(err.find("Texture Compression is not supported") != std::string::npos, !supported);
    settings_reset();
}

TEST(Caps, AnEntryPointWithoutItsExtensionIsNotFound) {
    // GLX answers an address for any name; the extension decides.
    EXPECT_EQ(gl_proc_address("glActiveTextureARB", "GL_NO_SUCH_extension"), nullptr);
    EXPECT_EQ(gl_proc_address("glNoSuchFunction", "GL_NO_SUCH_extension"), nullptr);
    // Same function name as in the first check; only the extension differs.
    EXPECT_NE(gl_proc_address("glActiveTextureARB", "GL_ARB_multitexture"), nullptr);
    EXPECT_FALSE(gl_extension_supported("GL_ARB_multi"));  // a prefix is not a name
}

TEST(Display, GameModeString) {
    EXPECT_EQ(game_mode_string(800, 600, 32), "800x600:32");
    EXPECT_EQ(game_mode_string(1024, 768, 16), "1024x768:16");
}

// The three pieces meet without gap or overlap: 96 + 288 = 384, where the upper bar starts, and
// 384 + 96 = 480.
TEST(Display, LetterboxBars) {
    EXPECT_EQ(letterbox_lower_bar(640, 480), (PixelRect{0, 0, 640, 96}));
    EXPECT_EQ(letterbox_upper_bar(640, 480), (PixelRect{0, 384, 640, 96}));
    EXPECT_EQ(letterbox_band(640, 480), (PixelRect{0, 96, 640, 288}));
}

TEST(Keys, EscapeExitsThroughTheExitActions) {
    install_throwing_exit();
    // Static, so the lambdas can use it without capturing. Each action appends its digit: "second"
    // makes 2, then "first" makes 2 * 10 + 1 = 21; registration order would give 12.
    static int ran = 0;
    ran = 0;
    exit_action_register([] { ran = ran * 10 + 1; }, "first");
    exit_action_register([] { ran = ran * 10 + 2; }, "second");
    EXPECT_THROW(on_key(27, 0, 0), ExitCalled);
    EXPECT_EQ(ran, 21);  // most recent first
    EXPECT_EQ(exit_action_count(), 0u);
    platform_set_exit_hook(nullptr);
}

TEST(Keys, LowerCaseDTogglesTheOverlayAndClearsTheBarsWhenSwitchedOff) {
    engine_reset();
    on_key('d', 0, 0);
    EXPECT_TRUE(engine().overlay_on);
    EXPECT_EQ(engine().bar_clear_frames, 0);
    on_key('d', 0, 0);
    EXPECT_FALSE(engine().overlay_on);
    EXPECT_EQ(engine().bar_clear_frames, 4);
    // Cleared so that a key in the loop that wrongly restarted the countdown would be noticed.
    engine().bar_clear_frames = 0;
    for (unsigned char key : {'D', 'x', ' ', '\r'}) {
        on_key(key, 0, 0);
        EXPECT_FALSE(engine().overlay_on) << key;
        EXPECT_EQ(engine().bar_clear_frames, 0) << key;
    }
}

}  // namespace
