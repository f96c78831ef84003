// The renderer's end-of-pass reset, registered as start-up does it: the
// state 3D drawing leaves behind is put back at the end of every top-level
// pass, read back from OpenGL itself.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include "common/engine_state.h"
#include "display_paths.h"
#include "gl_env.h"
#include "platform/gl.h"
#include "registered_actions.h"
#include "saved_display_state.h"
#include "render/render.h"
#include "script/script.h"

namespace {

// Everything the reset covers, switched away from its rest state.
void leave_3d_state_behind() {
    glEnable(GL_LIGHTING);
    glEnable(GL_FOG);
    for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q}) glEnable(gen);
    glEnable(GL_TEXTURE_1D);
    // Texture enables belong to the selected unit, so unit 1 has to be current for this one.
    // Selecting unit 0 again afterwards keeps the texture matrix change below on unit 0.
    glActiveTexture(GL_TEXTURE1_ARB);
    glEnable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0_ARB);
    // The client side has its own unit selector, which glActiveTexture does not move, so the
    // coordinate array needs a second switch there and back.
    glClientActiveTexture(GL_TEXTURE1_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0_ARB);
    // The two faces get different modes, neither of them GL_FILL, so each must be put back for the
    // check to pass.
    glPolygonMode(GL_FRONT, GL_LINE);
    glPolygonMode(GL_BACK, GL_POINT);
    glLineWidth(3.0f);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(2.0f, 3.0f, 4.0f);
    // Leaves a matrix mode other than GL_MODELVIEW selected, so that the matrix mode itself has
    // something to be restored.
    glMatrixMode(GL_PROJECTION);
}

// Selects unit 1 for the query and leaves unit 0 selected, whatever was current before.
bool unit1_texture_2d() {
    glActiveTexture(GL_TEXTURE1_ARB);
    const bool on = glIsEnabled(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0_ARB);
    return on;
}

bool unit1_coord_array() {
    glClientActiveTexture(GL_TEXTURE1_ARB);
    const bool on = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
    glClientActiveTexture(GL_TEXTURE0_ARB);
    return on;
}

// Reads the matrix of the active unit. The diagonal of the 16 values is at 0, 5, 10 and 15, the
// multiples of 5; after the scale by 2, 3, 4 the loop already fails at m[0] = 2.
bool texture_matrix_is_identity() {
    GLfloat m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    return true;
}

class RenderPassEnd : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::set_multitexture(true);
        testsupport::register_actions();
        testgl::reset_state();
        // The tests choose their times against this range: 10 lies inside it, 101 just past its
        // end.
        script.start_frame = 0;
        script.end_frame = 100;
    }
    void TearDown() override {
        leave_nothing_behind();
    }
    static void leave_nothing_behind() {
        render_pass_end_reset();
        // A top-level pass ends with 2D texturing on, as the first test expects, so it is switched
        // off separately here.
        glDisable(GL_TEXTURE_2D);
    }
    testsupport::SavedDisplayState saved_;  // gives the capabilities back after TearDown
    TimelineScript script;
};

TEST_F(RenderPassEnd, ATopLevelPassPutsBackWhat3DDrawingChanged) {
    leave_3d_state_behind();
    // Without these preconditions the checks after the pass could succeed on state that was never
    // changed.
    ASSERT_TRUE(glIsEnabled(GL_LIGHTING));
    ASSERT_TRUE(unit1_texture_2d());
    ASSERT_TRUE(unit1_coord_array());
    ASSERT_FALSE(texture_matrix_is_identity());

    timeline_run(script, 10, 9, true, 0, 63);

    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_FOG));
    for (GLenum gen : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q})
        EXPECT_FALSE(glIsEnabled(gen)) << gen;
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D));
    EXPECT_FALSE(unit1_texture_2d());
    EXPECT_FALSE(unit1_coord_array());
    GLint unit = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &unit);
    EXPECT_EQ(unit, GL_TEXTURE0_ARB);
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE_ARB, &unit);
    EXPECT_EQ(unit, GL_TEXTURE0_ARB);
    // This query writes two values, front then back, so it needs an array of two.
    GLint modes[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], GL_FILL);
    EXPECT_EQ(modes[1], GL_FILL);
    GLfloat width = 0.0f;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
    EXPECT_TRUE(texture_matrix_is_identity());
    GLint matrix_mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode);
    EXPECT_EQ(matrix_mode, GL_MODELVIEW);
    // The interpreter's own reset still ran before it.
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(RenderPassEnd, NestedPassesAndPassesPastTheEndLeaveTheStateAlone) {
    // Set once for both runs below: the checks after the second run also rely on the first having
    // left everything alone.
    leave_3d_state_behind();
    timeline_run(script, 10, 9, false, 0, 63);  // a "GRAB" pass
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_1D));
    EXPECT_TRUE(unit1_texture_2d());
    EXPECT_FALSE(texture_matrix_is_identity());
    // This is a top-level pass, so only the time, 101 against an end of 100, keeps the reset from
    // running.
    timeline_run(script, 101, 100, true, 0, 63);  // after the script's end nothing happens
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    EXPECT_TRUE(unit1_coord_array());
    GLfloat width = 0.0f;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 3.0f);
}

TEST_F(RenderPassEnd, WithoutMultitexturingTheSecondUnitIsNotTouched) {
    // Has to come after SetUp, which turns multitexturing on. The helper below calls OpenGL
    // directly, so it still switches unit 1's state on.
    testgl::set_multitexture(false);
    leave_3d_state_behind();
    timeline_run(script, 10, 9, true, 0, 63);
    // Lighting being off shows that the reset did run, so unit 1's state survived because it was
    // skipped.
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(unit1_texture_2d());
    EXPECT_TRUE(unit1_coord_array());
}

TEST(RenderRows, RegistrationGivesScene3dItsActions) {
    testsupport::register_actions();
    // Together with the nine names below this pins the exact set: a new action needs both the
    // count and the list changed. Registering again after earlier tests must not raise the count.
    EXPECT_EQ(actions_of(ActionClass::scene3d).size(), 9u);
    for (const char* action : {"RENDER", "FOG", "CAM", "LIGHT", "PARSYS", "OBJ", "FUR", "OBJCOPY", "OBJDISTORT"})
        EXPECT_NE(command_row("SCENE3D", action), nullptr) << action;
    EXPECT_EQ(command_row("SCENE3D", "NOSUCH"), nullptr);
    // Registration does not disturb the other classes.
    EXPECT_NE(command_row("SPRITE", "RENDER"), nullptr);
    EXPECT_NE(command_row("GL", "GRAB"), nullptr);
}

}  // namespace
