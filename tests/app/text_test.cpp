/*
 * Draws with draw_text into the 320 by 240 test window and judges the result from the lit pixels.
 * Positions are fractions of the window counted from the lower left, and the last argument picks
 * stroke text (true) or bitmap text (false). The fixture resets the OpenGL state around each test,
 * and a test that compares several pictures must also reset between them. The last test looks at
 * the OpenGL state that draw_text leaves behind instead of the picture.
 */
#include "app/text.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <array>

#include "gl_env.h"
#include "lit_box.h"

namespace {

// Takes the name of a query, such as GL_PROJECTION_MATRIX, not the matrix mode GL_PROJECTION.
// Returning an array lets EXPECT_EQ compare all 16 values at once.
std::array<float, 16> matrix(GLenum which) {
    std::array<float, 16> m{};
    glGetFloatv(which, m.data());
    return m;
}

class DrawText : public ::testing::Test {
protected:
    void SetUp() override { testgl::reset_state(); }
    void TearDown() override { testgl::reset_state(); }
};

TEST_F(DrawText, StrokeTextStartsAtItsOriginInWindowFractions) {
    draw_text("HH", 0.25f, 0.5f, 0.001f, 0.001f, 1.0f, 1.0f, 1.0f, true);
    const Box b = lit_box();
    ASSERT_FALSE(b.empty());
    // Roman capitals are about 100 units high: 0.1 of the window here.
    EXPECT_NEAR(b.x0, 0.25 * 320, 4);
    EXPECT_NEAR(b.y0, 0.5 * 240, 2);
    EXPECT_NEAR(b.height(), 0.1 * 240, 3);
    // Both letters together must end before x = 160, the middle of the window.
    EXPECT_LT(b.x1, 0.25 * 320 + 0.25 * 320);
}

TEST_F(DrawText, StrokeScaleStretchesEachDirection) {
    draw_text("HH", 0.1f, 0.2f, 0.001f, 0.001f, 1.0f, 1.0f, 1.0f, true);
    const Box small = lit_box();
    // Without this reset the box would enclose the earlier text as well, and the ratios below
    // would be wrong.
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
    // A thicker stroke makes sure that the pixel in the middle of the box lies on the letter's
    // upright.
    glLineWidth(3.0f);
    draw_text("I", 0.5f, 0.5f, 0.002f, 0.002f, 1.0f, 0.5f, 0.0f, true);
    glLineWidth(1.0f);
    const Box b = lit_box();
    ASSERT_FALSE(b.empty());
    const testgl::Rgba p = testgl::pixel_at((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
    EXPECT_EQ(p.r, 255);
    // 0.5 of 255 is 127.5, which may be stored as 127 or 128.
    EXPECT_NEAR(p.g, 128, 1);
    EXPECT_EQ(p.b, 0);
}

TEST_F(DrawText, BitmapTextIgnoresTheScale) {
    // A scale of zero would shrink stroke text to a point, while bitmap letters keep their size in
    // pixels.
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
    // Both settings are tried because a draw_text that simply switched lighting and texturing on
    // or off at the end would still pass with one of them. The two matrix modes are tried for the
    // same reason.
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
            // Neither matrix is left as the identity, so a draw_text that loaded the identity
            // instead of restoring the old matrix would be caught.
            gluPerspective(45.0, 1.3333, 1.0, 50.0);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            glTranslatef(1.0f, 2.0f, -3.0f);
            // The mode under test is set last, since filling the two matrices changes it.
            glMatrixMode(mode);
            glColor4f(0.2f, 0.4f, 0.6f, 0.5f);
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
    // OpenGL keeps an error until it is asked for, so this one check covers both kinds of text in
    // all four rounds.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
