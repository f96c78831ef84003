/*
 * Checks the figures overlay in two halves: first its texts, which need no window, then what
 * reaches the pixels. Figures are gathered from shared engine, clock, music and script state by
 * overlay_current_figures, turned into placed lines by overlay_lines, and drawn through draw_text.
 * The drawing tests read the window back and measure a bounding box of lit pixels. Since that
 * state is global, the fixture resets it around the tests, and tests that change more put it back
 * themselves.
 */
#include "app/overlay.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/frame.h"
#include "common/engine_state.h"
#include "platform/gl.h"
#include "gl_env.h"
#include "music/music.h"
#include "music/music_local.h"
#include "script/script.h"

namespace {

// ---- The texts ------------------------------------------------------------------

TEST(OverlayText, TimeLineHasNoSpaces) {
    OverlayFigures f;
    f.ms = 125000;
    f.length_ms = 180000;
    EXPECT_EQ(overlay_lines(f)[0].text, "time125000/180000");
}

TEST(OverlayText, AllLinesInDrawingOrder) {
    OverlayFigures f;
    f.ms = 70000;
    f.length_ms = 200000;
    f.scenes = 4;
    f.max_texture_size = 2048;
    f.objpolys = 12345;
    f.parsys = 3;
    f.objs = 17;
    f.start_frame = 0;
    f.frames_since_start = 3500;
    const std::vector<OverlayLine> lines = overlay_lines(f);
    // The rows step down by 0.04 of the window height but leave out 0.05, the row where
    // overlay_draw_fps puts its text. The last entry is 3500 frames in 70000 ms: 3500 * 1000 /
    // 70000 = 50.00.
    const std::pair<float, std::string> want[] = {
        {0.29f, "time70000/200000"}, {0.25f, "scenes4"},   {0.21f, "maxtexsize2048"},
        {0.17f, "objpolys12345"},    {0.13f, "parsys3"},   {0.09f, "objs17"},
        {0.01f, "avfps50.00"}};
    ASSERT_EQ(lines.size(), std::size(want));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].y, want[i].first) << i;
        EXPECT_EQ(lines[i].text, want[i].second) << i;
    }
}

TEST(OverlayText, AverageFrameRate) {
    struct Case {
        // The average is frames * 1000 divided by the time since the start frame, which counts at
        // 60 frames a second. Two frames in 3000 ms give 0.67. When no time has passed there is
        // nothing to divide by, and the text is "thinking!" instead. In the last case the elapsed
        // time is about -4.25 billion ms, too large for 32 bits, so the subtraction has to be done
        // in a wider type.
        int32_t ms, start_frame, frames;
        const char* text;
    } cases[] = {
        {5000, 0, 300, "60.00"},
        {15000, 600, 300, "60.00"},       // 5000 ms since the start at 10000 ms
        {10000, 600, 0, "thinking!"},     // still at the start position
        {10017, 601, 0, "thinking!"},     // rnd(601 * 1000 / 60) = 10017
        {3000, 0, 2, "0.67"},
        {3, 0, 1, "333.33"},
        {1000, 0, -5, "-5.00"},
        {-1000, 0, 1, "-1.00"},            // the position went back before the start
        {INT32_MIN, INT32_MAX / 17, 1, "-0.00"},  // no overflow of the elapsed time
    };
    for (const Case& c : cases)
        EXPECT_EQ(overlay_average_fps(c.ms, c.start_frame, c.frames), c.text) << c.ms << " " << c.start_frame;
}

TEST(OverlayText, TwoDecimalsRoundToNearest) {
    // 0.125 and 0.375 are exact in binary and so are true ties; they go to the even digit, 0.12
    // and 0.38. 59.996 checks that the carry runs through to the whole part.
    const std::pair<double, const char*> cases[] = {
        {59.994, "59.99"}, {59.996, "60.00"}, {0.125, "0.12"}, {0.375, "0.38"}, {1234567.0, "1234567.00"}};
    for (auto [value, text] : cases) EXPECT_EQ(overlay_two_decimals(value), text) << value;
}

class OverlayState : public ::testing::Test {
protected:
    // Cleans up before as well as after, so a test does not depend on what ran earlier in the same
    // process. The music length and the display caps are not named here; tests that set them
    // restore them at their end.
    void SetUp() override {
        testgl::reset_state();
        engine_reset();
        frame_clock() = FrameClock{};
        timeline_script().start_frame = 0;
    }
    void TearDown() override {
        engine_reset();
        frame_clock() = FrameClock{};
        testgl::reset_state();
    }
};

TEST_F(OverlayState, FiguresComeFromTheEngineAndCountersClearWhenShown) {
    music_state().length_ms = 180000;
    gl_caps().max_texture_size = 1024;
    timeline_script().start_frame = 60;
    frame_clock().frames_since_start = 42;
    // Adds up over twelve rounds, as objects would during a frame, giving 12 objects, 1200
    // polygons and 24 particle systems.
    for (int i = 0; i < 12; ++i) {
        engine().stat_objs += 1;
        engine().stat_objpolys += 100;
        engine().stat_parsys += 2;
    }
    const OverlayFigures f = overlay_current_figures(2000);
    EXPECT_EQ(f.ms, 2000);
    EXPECT_EQ(f.length_ms, 180000);
    EXPECT_EQ(f.scenes, 0);  // no scene loaded
    EXPECT_EQ(f.max_texture_size, 1024);
    EXPECT_EQ(f.objs, 12);
    EXPECT_EQ(f.objpolys, 1200);
    EXPECT_EQ(f.parsys, 24);
    EXPECT_EQ(f.start_frame, 60);
    EXPECT_EQ(f.frames_since_start, 42);
    EXPECT_EQ(overlay_lines(f)[5].text, "objs12");

    overlay_draw(2000);
    EXPECT_EQ(engine().stat_objs, 0);
    EXPECT_EQ(engine().stat_objpolys, 0);
    EXPECT_EQ(engine().stat_parsys, 0);
    engine().stat_objs += 1;
    // Shows 1 and not 13: the count began again from zero after the draw.
    EXPECT_EQ(overlay_lines(overlay_current_figures(2017))[5].text, "objs1");
    gl_caps() = DisplayCaps{};
    music_state().length_ms = 0;
}

// ---- Drawing ----------------------------------------------------------------------

struct Box {
    // The corners start inside out, so the first lit pixel sets all four. Both ends are inclusive,
    // hence the + 1 in width and height: x0 = 80 and x1 = 89 make 10 pixels. With nothing lit the
    // sizes mean nothing, so check empty() first.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int lit = 0;
    bool empty() const { return lit == 0; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

// Bounding box of the pixels that are not black.
Box lit_box() {
    const auto px = testgl::read_pixels(0, 0, testgl::window_width, testgl::window_height);
    Box b;
    for (int y = 0; y < testgl::window_height; ++y)
        for (int x = 0; x < testgl::window_width; ++x) {
            // Four bytes a pixel, row after row. Row 0 is the bottom of the window, which is why
            // y0 can be compared with text positions directly.
            const uint8_t* p = &px[(static_cast<std::size_t>(y) * testgl::window_width + x) * 4];
            // Alpha is left out, as a cleared background may have any alpha and still be black.
            if (p[0] | p[1] | p[2]) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
                ++b.lit;
            }
        }
    return b;
}

std::array<float, 16> matrix(GLenum which) {
    std::array<float, 16> m{};
    glGetFloatv(which, m.data());
    return m;
}

class DrawText : public OverlayState {};

TEST_F(DrawText, StrokeTextStartsAtItsOriginInWindowFractions) {
    // The last argument chooses stroke text (true) or bitmap text (false). In the 320 by 240
    // window this origin is pixel (80, 120), and the capitals are 0.001 * 100 * 240 = 24 pixels
    // high.
    draw_text("HH", 0.25f, 0.5f, 0.001f, 0.001f, 1.0f, 1.0f, 1.0f, true);
    const Box b = lit_box();
    ASSERT_FALSE(b.empty());
    // Roman capitals are about 100 units high: 0.1 of the window here.
    EXPECT_NEAR(b.x0, 0.25 * 320, 4);
    EXPECT_NEAR(b.y0, 0.5 * 240, 2);
    EXPECT_NEAR(b.height(), 0.1 * 240, 3);
    // Both letters together must end before x = 160, so they take less than a quarter of the
    // window.
    EXPECT_LT(b.x1, 0.25 * 320 + 0.25 * 320);
}

TEST_F(DrawText, StrokeScaleStretchesEachDirection) {
    draw_text("HH", 0.1f, 0.2f, 0.001f, 0.001f, 1.0f, 1.0f, 1.0f, true);
    const Box small = lit_box();
    // Without a fresh window the next box would also take in the earlier drawing: the tall text
    // would measure as wide as the stretched one.
    testgl::reset_state();
    draw_text("HH", 0.1f, 0.2f, 0.002f, 0.001f, 1.0f, 1.0f, 1.0f, true);
    const Box wide = lit_box();
    testgl::reset_state();
    draw_text("HH", 0.1f, 0.2f, 0.001f, 0.003f, 1.0f, 1.0f, 1.0f, true);
    const Box tall = lit_box();
    EXPECT_NEAR(static_cast<double>(wide.width()) / small.width(), 2.0, 0.1);
    EXPECT_NEAR(wide.height(), small.height(), 1);
    EXPECT_NEAR(static_cast<double>(tall.height()) / small.height(), 3.0, 0.15);
    EXPECT_NEAR(tall.width(), small.width(), 1);
}

TEST_F(DrawText, TextHasTheColourAskedFor) {
    // A wider line makes sure the middle of the box falls on fully coloured pixels. It works
    // because the "I" is a single upright stroke.
    glLineWidth(3.0f);
    draw_text("I", 0.5f, 0.5f, 0.002f, 0.002f, 1.0f, 0.5f, 0.0f, true);
    glLineWidth(1.0f);
    const Box b = lit_box();
    ASSERT_FALSE(b.empty());
    const testgl::Rgba p = testgl::pixel_at((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
    EXPECT_EQ(p.r, 255);
    // 0.5 * 255 is 127.5, which may round either way.
    EXPECT_NEAR(p.g, 128, 1);
    EXPECT_EQ(p.b, 0);
}

TEST_F(DrawText, BitmapTextIgnoresTheScale) {
    // A scale of zero would shrink stroke text to nothing; here the letters must still show at
    // full size.
    draw_text("HH", 0.5f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, false);
    const Box b = lit_box();
    ASSERT_FALSE(b.empty());
    EXPECT_NEAR(b.x0, 160, 3);
    EXPECT_NEAR(b.y0, 120, 2);
    EXPECT_GE(b.height(), 10);  // Helvetica 18: capitals 13 pixels high
    EXPECT_LE(b.height(), 16);
}

TEST_F(DrawText, EmptyTextDrawsNothing) {
    draw_text("", 0.5f, 0.5f, 0.001f, 0.001f, 1.0f, 1.0f, 1.0f, true);
    draw_text("", 0.5f, 0.5f, 0.001f, 0.001f, 1.0f, 1.0f, 1.0f, false);
    EXPECT_TRUE(lit_box().empty());
}

TEST_F(DrawText, LeavesTheShowsStateAsItFoundIt) {
    // Runs through both settings of lighting and texturing and both current matrix modes, so a
    // draw_text that merely set fixed values on leaving would fail in one of the rounds.
    for (bool on : {false, true}) {
        if (on) {
            glEnable(GL_LIGHTING);
            glEnable(GL_TEXTURE_2D);
        } else {
            glDisable(GL_LIGHTING);
            glDisable(GL_TEXTURE_2D);
        }
        for (GLenum mode : {GL_MODELVIEW, GL_PROJECTION}) {
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            gluPerspective(45.0, 1.3333, 1.0, 50.0);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glTranslatef(1.0f, 2.0f, -3.0f);
            // Comes last, after both matrices are filled, so that draw_text is entered with this
            // mode current.
            glMatrixMode(mode);
            glColor4f(0.2f, 0.4f, 0.6f, 0.5f);
            // Reading a matrix by name does not depend on the current mode, so taking the snapshot
            // disturbs nothing.
            const auto projection = matrix(GL_PROJECTION_MATRIX);
            const auto modelview = matrix(GL_MODELVIEW_MATRIX);
            draw_text("abc", 0.1f, 0.1f, 0.001f, 0.001f, 1.0f, 0.0f, 0.0f, true);
            draw_text("abc", 0.1f, 0.1f, 0.001f, 0.001f, 1.0f, 0.0f, 0.0f, false);
            EXPECT_EQ(glIsEnabled(GL_LIGHTING), on ? GL_TRUE : GL_FALSE);
            EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), on ? GL_TRUE : GL_FALSE);
            GLint current_mode = 0;
            glGetIntegerv(GL_MATRIX_MODE, &current_mode);
            EXPECT_EQ(static_cast<GLenum>(current_mode), mode);
            EXPECT_EQ(matrix(GL_PROJECTION_MATRIX), projection);
            EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), modelview);
            GLfloat colour[4];
            glGetFloatv(GL_CURRENT_COLOR, colour);
            EXPECT_FLOAT_EQ(colour[0], 0.2f);
            EXPECT_FLOAT_EQ(colour[1], 0.4f);
            EXPECT_FLOAT_EQ(colour[2], 0.6f);
            EXPECT_FLOAT_EQ(colour[3], 1.0f);  // only red, green and blue come back
        }
    }
    glDisable(GL_LIGHTING);
    // OpenGL keeps an error until it is read, so one check here covers all rounds, including a
    // matrix stack that was pushed or popped too often.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DrawText, OverlayLinesStandInTheLowerLeftCorner) {
    music_state().length_ms = 180000;
    overlay_draw(125000);
    const Box lines = lit_box();
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines.x0, 0.01 * 320, 2);
    EXPECT_NEAR(lines.y0, 0.01 * 240, 2);
    // The top line's baseline is at 0.29 * 240 = 69.6, and 8.64 pixels are allowed for its
    // letters, so the box must end between 69.6 and 78.24.
    EXPECT_LT(lines.y1, 0.29 * 240 + 0.2 * 240 * 0.18);  // the top line's capitals
    EXPECT_GT(lines.y1, 0.29 * 240);
    // Clears the lines away so that the next box measures the frame rate text alone.
    testgl::reset_state();
    frame_clock().fps_text = "59.94";
    overlay_draw_fps();
    const Box fps = lit_box();
    ASSERT_FALSE(fps.empty());
    EXPECT_NEAR(fps.y0, 0.05 * 240, 2);
    // The text has to fit its gap: it starts at 0.05 * 240 = 12 and must end below 21.6, where the
    // objs line begins.
    EXPECT_LT(fps.y1, 0.09 * 240);
    music_state().length_ms = 0;
}

}  // namespace
