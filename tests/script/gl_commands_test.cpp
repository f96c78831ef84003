// The "GL" actions under a real OpenGL context: clear colour and clears,
// blending, depth function, the current alpha, stencil masks, the stipple
// pattern and the viewport with its saved slot, read back from the frame.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include "common/common.h"
#include "platform/gl.h"
#include "gl_env.h"
#include "timeline_builders.h"
#include "script/script_local.h"

using namespace scriptbuild;
using testgl::pixel_at;

namespace {

// Fixture for running single commands against the real context. Because ev and pass are members, a
// test can inspect the pass afterwards or feed it further commands.
class GlCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // GL state and script state both outlive a test, so both are reset before and after each
        // one; a changed blend mode or stipple pattern would otherwise leak into the next.
        reset_gl();
        script_reset();
    }
    void TearDown() override {
        reset_gl();
        script_reset();
    }

    // Runs commands one by one in a top-level pass at frame 0, without the
    // end-of-pass reset, so the state they leave can be looked at.
    void run(std::vector<TimelineCommand> commands) {
        // Each call replaces the event and the pass, so a viewport saved by an earlier call is
        // forgotten, while the GL state itself carries over to the next call.
        ev = event(0, 100, 0, std::move(commands));
        pass = pass_at(&scr, 0);
        for (TimelineCommand& c : ev.commands) command_run(pass, ev, c);
    }

    // Empty on purpose: the commands are handed to command_run directly, and the script only gives
    // the pass something to point at.
    TimelineScript scr = script({});
    TimelineEvent ev;
    TimelinePass pass;
};

std::array<GLint, 4> current_viewport() {
    std::array<GLint, 4> v{};
    glGetIntegerv(GL_VIEWPORT, v.data());
    return v;
}

// A depth lies in 0..1 and a failed glReadPixels leaves d untouched, so -1 can't be mistaken for a
// value read from the buffer.
float depth_at(int x, int y) {
    float d = -1.0f;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
    return d;
}

// Starts at -1 for the same reason as depth_at: stencil values are not negative.
GLint stencil_at(int x, int y) {
    GLint s = -1;
    glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_INT, &s);
    return s;
}

}  // namespace

// Only the clear value turns blue; the pixel stays black because no clear follows.
TEST_F(GlCommands, ClearColourSetsButDoesNotClear) {
    run({clear_colour(0.0f, 0.0f, 1.0f, 1.0f)});
    GLfloat c[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, c);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
    expect_rgb(pixel_at(10, 10), 0, 0, 0);
}

// The value is rounded to an integer whose bits choose the buffers: 1 colour, 2 depth, 4 stencil.
// 4.4 becomes 4, stencil only. 2.5 is a tie and goes to the even 2, depth only; rounding up to 3
// would have cleared the colour too.
TEST_F(GlCommands, ClearTakesTheBitsOfTheRoundedValue) {
    struct Case {
        float value;
        bool colour, depth, stencil;
    };
    for (Case c : {Case{0, false, false, false}, Case{1, true, false, false}, Case{2, false, true, false},
                   Case{3, true, true, false}, Case{4.4f, false, false, true}, Case{7, true, true, true},
                   Case{2.5f, false, true, false}}) {
        SCOPED_TRACE(c.value);
        // Something in every buffer: red, depth 0.25, stencil 5.
        clear_to(1, 0, 0);
        glClearDepth(0.25);
        glClearStencil(5);
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // The clear values go back to 1 and 0 before CLEAR runs. If 0.25 and 5 stayed set, a
        // cleared buffer would look the same as an untouched one.
        glClearDepth(1.0);
        glClearStencil(0);
        run({clear_colour(0, 1, 0), state("CLEAR", c.value)});
        expect_rgb(pixel_at(50, 50), c.colour ? 0 : 255, c.colour ? 255 : 0, 0);
        EXPECT_FLOAT_EQ(depth_at(50, 50), c.depth ? 1.0f : 0.25f);
        EXPECT_EQ(stencil_at(50, 50), c.stencil ? 0 : 5);
        glClearColor(0, 0, 0, 1);
    }
}

// The order matters, since each run inherits the switch from the one before: -1 and 2 come while
// blending is on and must leave it on.
TEST_F(GlCommands, BlendSwitchesOnlyForZeroAndOne) {
    run({state("BLEND", 1)});
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    run({state("BLEND", -1)});
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    run({state("BLEND", 2)});
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    run({state("BLEND", 0)});
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    run({state("BLEND", 1.4f)});  // rounds to 1
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
}

TEST_F(GlCommands, BlendFunctionsMixThePolygonWithTheFrame) {
    // Frame (0.4, 0.2, 0.6); polygon (0.2, 0.4, 0.2) with alpha 0.5.
    struct Case {
        float value;
        GLenum src, dst;
        int r, g, b;
    };
    // Expected bytes are 255 * (polygon * src + frame * dst). For value 0, red is 0.2 * 0.5 + 0.4
    // * 0.5 = 0.3, or 77. For value 3, both terms are polygon * frame, so red is 2 * 0.2 * 0.4 =
    // 0.16, or 41.
    for (Case c : {Case{0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 77, 77, 102},
                   Case{1, GL_SRC_ALPHA, GL_ONE, 128, 102, 179},
                   Case{2, GL_ONE, GL_ONE, 153, 153, 204},
                   Case{3, GL_DST_COLOR, GL_SRC_COLOR, 41, 41, 61},
                   Case{4, GL_SRC_ALPHA, GL_SRC_COLOR, 46, 71, 56}}) {
        SCOPED_TRACE(c.value);
        clear_to(0.4f, 0.2f, 0.6f);
        run({state("BLEND", 1), state("BLENDFUNC", c.value), fill(0.2f, 0.4f, 0.2f, 0.5f)});
        GLint src = 0, dst = 0;
        glGetIntegerv(GL_BLEND_SRC, &src);
        glGetIntegerv(GL_BLEND_DST, &dst);
        EXPECT_EQ(static_cast<GLenum>(src), c.src);
        EXPECT_EQ(static_cast<GLenum>(dst), c.dst);
        // The tolerance of 2 covers rounding, as the frame colour is stored in bytes before it is
        // blended.
        expect_rgb(pixel_at(100, 100), c.r, c.g, c.b, 2);
    }
    // A value off the list keeps the function.
    run({state("BLENDFUNC", 5)});
    // The loop ended on value 4, whose source factor is GL_SRC_ALPHA, so that factor must still be
    // in force.
    GLint src = 0;
    glGetIntegerv(GL_BLEND_SRC, &src);
    EXPECT_EQ(src, GL_SRC_ALPHA);
}

TEST_F(GlCommands, DepthFunctionAndUnknownStates) {
    struct Case {
        float value;
        GLenum func;
    };
    // 2 runs straight after 1, so GL_GEQUAL must still be in force after it.
    for (Case c : {Case{-1, GL_LEQUAL}, Case{0, GL_ALWAYS}, Case{1, GL_GEQUAL}, Case{2, GL_GEQUAL}}) {
        run({state("DEPTHFUNC", c.value)});
        GLint f = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &f);
        EXPECT_EQ(static_cast<GLenum>(f), c.func) << c.value;
    }
    // An unknown name does nothing; names are compared exactly.
    run({state("DEPTHFUN", 0), state("depthfunc", 0)});
    // GL_GEQUAL is left from the loop. Had either name been taken for DEPTHFUNC, its value 0 would
    // have set GL_ALWAYS.
    GLint f = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &f);
    EXPECT_EQ(f, GL_GEQUAL);
}

TEST_F(GlCommands, AlphaSetsAWhiteCurrentColour) {
    // A colour that is not white, so the check shows that ALPHA replaces red and green as well as
    // the alpha.
    glColor4f(0.1f, 0.2f, 0.3f, 1.0f);
    run({state("ALPHA", 0.35f)});
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[3], 0.35f);
}

TEST_F(GlCommands, StencilMaskLimitsLaterDrawing) {
    // Mask: a polygon in the viewport (40, 30, 100, 80) writes 1 into the
    // stencil and nothing into the colour; then red is drawn inside it.
    clear_to(0, 0, 1);
    // The stencil is cleared first so that only the mask holds 1. The viewport with zeros widens
    // drawing to the whole window again, so the red fill is held back by the stencil alone.
    run({state("CLEAR", 4), state("STENCIL", 0), viewport(40, 30, 100, 80), fill(0, 1, 0), viewport(0, 0, 0, 0),
         state("STENCIL", 1), fill(1, 0, 0)});
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    expect_rgb(pixel_at(60, 50), 255, 0, 0);
    // The last pixel of the mask: 40 + 100 - 1 = 139 and 30 + 80 - 1 = 109.
    expect_rgb(pixel_at(139, 109), 255, 0, 0);
    expect_rgb(pixel_at(30, 50), 0, 0, 255);   // the mask never showed green
    expect_rgb(pixel_at(200, 150), 0, 0, 255);
    EXPECT_EQ(stencil_at(60, 50), 1);
    EXPECT_EQ(stencil_at(200, 150), 0);
    // End of masking: everything draws again.
    run({state("STENCIL", -1), fill(1, 1, 0)});
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
    expect_rgb(pixel_at(200, 150), 255, 255, 0);
}

TEST_F(GlCommands, StencilWriteTurnsOffWhatWouldSpoilTheMask) {
    // Both are switched on beforehand, so finding them off below is the work of the command.
    glEnable(GL_BLEND);
    glEnable(GL_LIGHTING);
    run({state("STENCIL", 0)});
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLint func = 0, ref = -1, pass_op = 0;
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    glGetIntegerv(GL_STENCIL_REF, &ref);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &pass_op);
    // GL_ALWAYS with GL_REPLACE and reference 1 writes a 1 wherever the polygon covers a pixel.
    // With the depth test off, the depth-pass operation is the one that applies.
    EXPECT_EQ(func, GL_ALWAYS);
    EXPECT_EQ(ref, 1);
    EXPECT_EQ(pass_op, GL_REPLACE);
    run({state("STENCIL", 1)});
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    glGetIntegerv(GL_STENCIL_REF, &ref);
    // Not equal to 0 lets drawing through wherever the mask wrote its 1.
    EXPECT_EQ(func, GL_NOTEQUAL);
    EXPECT_EQ(ref, 0);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

namespace {

// The stipple bit of window pixel (x, y): rows from the bottom, the most
// significant bit of a row's first byte leftmost.
bool stipple_bit(const std::array<uint8_t, gl_stipple_bytes>& pattern, int x, int y) {
    // A row of 32 pixels takes four bytes. Pixel (10, 3) is in byte 3 * 4 + 10 / 8 = 13, and its
    // bit is shifted down by 7 - 2 = 5.
    const uint8_t byte = pattern[static_cast<std::size_t>((y % 32) * 4 + (x % 32) / 8)];
    return (byte >> (7 - x % 8)) & 1;
}

// Expects white drawn through the pattern on black. The 64 x 64 square holds the 32 x 32 pattern
// twice each way, so its repetition is checked too. Mismatches are counted to give one failure
// instead of thousands.
void expect_stippled(const std::array<uint8_t, gl_stipple_bytes>& pattern) {
    const auto px = testgl::read_pixels(0, 0, 64, 64);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool lit = px[(static_cast<std::size_t>(y) * 64 + x) * 4] > 128;
            wrong += lit != stipple_bit(pattern, x, y);
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

TEST_F(GlCommands, StippleDrawsThePicturePattern) {
    // A few rows of the initial picture as the pattern says them.
    const auto& pattern = gl_stipple_pattern();
    // With four bytes to a row, bytes 8 and 9 open row 2, and 124 and 127 are the ends of row 31,
    // the topmost.
    EXPECT_EQ(pattern[8], 0x03);
    EXPECT_EQ(pattern[9], 0x80);
    EXPECT_EQ(pattern[124], 0x10);
    EXPECT_EQ(pattern[127], 0x08);
    run({state("STIPPLE", 1), fill(1, 1, 1)});
    EXPECT_TRUE(glIsEnabled(GL_POLYGON_STIPPLE));
    expect_stippled(pattern);
    run({state("STIPPLE", 0)});
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_STIPPLE));
}

TEST_F(GlCommands, RandomStippleReplacesThePatternForGood) {
    rand_reset();
    // Plain auto makes a copy, so the old pattern survives the command that overwrites it.
    const auto before = gl_stipple_pattern();
    run({state("STIPPLE", -1), fill(1, 1, 1)});
    const auto random = gl_stipple_pattern();
    EXPECT_NE(random, before);
    // Bytes from the one generator, in order.
    rand_reset();
    // After the second reset the generator repeats its sequence, so equality means the command
    // drew one number per byte, starting with the first.
    for (std::size_t i = 0; i < gl_stipple_bytes; ++i) EXPECT_EQ(random[i], rand_int(256)) << i;
    expect_stippled(random);
    // Later uses of 1 keep the random pattern.
    clear_to(0, 0, 0);
    run({state("STIPPLE", 0), state("STIPPLE", 1), fill(1, 1, 1)});
    EXPECT_EQ(gl_stipple_pattern(), random);
    expect_stippled(random);
}

TEST_F(GlCommands, ViewportOfNegativeFractionsAndItsRestore) {
    // Window 320 x 240: -0.25, -0.25, -0.5, -0.5 is (80, 60, 160, 120).
    run({viewport(-0.25f, -0.25f, -0.5f, -0.5f)});
    EXPECT_TRUE(pass.viewport_set);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{80, 60, 160, 120}));
    // While set, all-positive values change nothing; a zero widens again.
    command_run(pass, ev, ev.commands.emplace_back(viewport(1, 1, 10, 10)));
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{80, 60, 160, 120}));
    // Goes through command_run because run would make a new pass and lose the saved viewport. A
    // single zero among the four values, here the width, is enough to restore it.
    command_run(pass, ev, ev.commands.emplace_back(viewport(5, 5, 0, 5)));
    EXPECT_FALSE(pass.viewport_set);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{0, 0, 320, 240}));
}

TEST_F(GlCommands, ViewportDrawsIntoItsRectangleAndThePassEndRestoresIt) {
    TimelineScript s = script({event(0, 10, 0, {viewport(-0.25f, -0.25f, -0.5f, -0.5f), fill(1, 0, 0)})});
    timeline_run(s, 0, 0, true, 0, 63);
    // The rectangle covers x 80..239 and y 60..179. The samples lie just inside two opposite
    // corners and just outside the left, right and top edges.
    expect_rgb(pixel_at(81, 61), 255, 0, 0);
    expect_rgb(pixel_at(238, 178), 255, 0, 0);
    expect_rgb(pixel_at(78, 61), 0, 0, 0);
    expect_rgb(pixel_at(241, 178), 0, 0, 0);
    expect_rgb(pixel_at(160, 181), 0, 0, 0);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{0, 0, 320, 240}));
}

TEST_F(GlCommands, ViewportIsLimitedToTextureAndWindowSizes) {
    struct Case {
        float x, y, dx, dy;
        int32_t max_texture;
        std::array<GLint, 4> expected;
    };
    // Width and height are cut first by the texture limit, then by the window: from x = 300 only
    // 320 - 300 = 20 columns remain. In the last case -1 asks for the full 320 x 240, but starting
    // at (160, 120) leaves 160 x 120.
    for (Case c : {Case{10, 20, 100, 50, 2048, {10, 20, 100, 50}},
                   Case{10, 20, 100, 50, 64, {10, 20, 64, 50}},      // a texture's size
                   Case{300, 200, 100, 100, 2048, {300, 200, 20, 40}},  // inside the window
                   Case{10.4f, 20.6f, 99.5f, 50.5f, 2048, {10, 21, 100, 50}},  // rounded, ties to even
                   Case{-0.5f, -0.5f, -1.0f, -1.0f, 2048, {160, 120, 160, 120}}}) {
        reset_gl();
        gl_caps().max_texture_size = c.max_texture;
        run({viewport(c.x, c.y, c.dx, c.dy)});
        EXPECT_EQ(current_viewport(), c.expected) << c.x << " " << c.y << " " << c.dx << " " << c.dy;
        // run skips the end of the pass that would restore the viewport, so it is widened by hand
        // before the next case.
        glViewport(0, 0, 320, 240);
    }
}

TEST_F(GlCommands, NestedPassesIgnoreTheViewport) {
    ev = event(0, 100, 0, {viewport(10, 10, 50, 50)});
    // The false makes this a nested pass; run would build a top-level one, where the same positive
    // values would take effect.
    pass = pass_at(&scr, 0, false);
    command_run(pass, ev, ev.commands[0]);
    EXPECT_FALSE(pass.viewport_set);
    EXPECT_EQ(current_viewport(), (std::array<GLint, 4>{0, 0, 320, 240}));
}
