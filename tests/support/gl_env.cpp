/*
 * Opens one GLUT window for the test process and gives the tests helpers that set GL state, read
 * pixels back and save them as PNG. main registers GlEnvironment, whose SetUp opens the window,
 * trying again when the display refuses, and then calls reset_state. The helpers act on the GL
 * context that this window makes current, so they must not run before SetUp. Nothing here swaps
 * buffers, and read_pixels takes the back buffer, where a double-buffered window is drawn.
 */
#include "gl_env.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "image/image.h"
#include "temp_dir.h"

namespace testgl {

std::vector<uint8_t> read_pixels(int x, int y, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Rgba pixel_at(int x, int y) {
    auto p = read_pixels(x, y, 1, 1);
    return {p[0], p[1], p[2], p[3]};
}

void reset_state() {
    glViewport(0, 0, window_width, window_height);
    // The scissor test goes off before the glClear below, which would otherwise reach no further
    // than a leftover scissor box.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

void scene_base_state(double far_plane, double aspect) {
    reset_state();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, aspect, 1.0, far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glBlendFunc(GL_ONE, GL_ZERO);
    glColor4f(1, 1, 1, 1);
    // One call returns one recorded error, so it takes a loop to empty them.
    while (glGetError() != GL_NO_ERROR) {
    }
}

bool write_png(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, std::string& error) {
    PngImage img;
    img.width = static_cast<uint32_t>(width);
    img.height = static_cast<uint32_t>(height);
    img.channels = 3;
    if (rgba.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        error = "fewer pixels than the size says";
        return false;
    }
    // The last row is pushed first, since GL counts rows from the bottom and PNG from the top;
    // with width 3, row 1 starts at byte (1 * 3 + 0) * 4 = 12. Alpha is skipped.
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                img.pixels.push_back(rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 4 + c]);
    return png_write_file(path, img, error);
}

void one_light(float level) {
    const GLfloat dir[4] = {0, 0, 1, 0};
    const GLfloat diffuse[4] = {level, level, level, 1};
    const GLfloat black[4] = {0, 0, 0, 1};
    // GL transforms the position by the model-view matrix in force at this call, so call it while
    // that matrix is identity; w = 0 makes it a direction.
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
}

namespace {

void display_nothing() {}

// freeglut ends the process when its one attempt to reach the display
// fails, which a busy virtual display causes now and then. Its error
// callback jumps back here instead, and the window is tried again.
std::jmp_buf glut_failed;
int glut_attempts_left = 0;

void on_glut_error(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    if (glut_attempts_left > 0) std::longjmp(glut_failed, 1);
}

class GlEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("NEBEL_BATCH", "1", 1);
        glutInitErrorFunc(on_glut_error);
        // Allows 21 tries, the first and 20 repeats; as a global, the count keeps its value across
        // the jump.
        glut_attempts_left = 20;
        if (setjmp(glut_failed) != 0) {
            --glut_attempts_left;
            testsupport::wait_for_display();
        }
        open_window();
        // From here on the error callback returns instead of jumping, since the frame that setjmp
        // saved is gone once SetUp ends.
        glut_attempts_left = 0;
        reset_state();
    }

private:
    static void open_window() {
        int argc = 1;
        char name[] = "gltest";
        char* argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGBA | GLUT_STENCIL);
        glutInitWindowSize(window_width, window_height);
        glutCreateWindow("gltest");
        glutDisplayFunc(display_nothing);
    }
};

}  // namespace
}  // namespace testgl

int main(int argc, char** argv) {
    testsupport::use_private_temp_dir();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testgl::GlEnvironment);
    // Runs the environment's SetUp before the first test; GoogleTest owns the environment and
    // deletes it.
    return RUN_ALL_TESTS();
}
