/*
 * Answers questions about the current OpenGL context and window, and brackets flat drawing with
 * saved and restored GL state. Capabilities and the test size share one static record, which
 * callers fill through the reference they get, while each 2D scope keeps its saved values in
 * itself. Extension queries need a current context.
 */
#include "platform/gl.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <cstring>

namespace {

// The layer's state: filled when the display opens.
struct GlState {
    DisplayCaps caps;
    int32_t test_width = -1;
    int32_t test_height = -1;
};

GlState state;

}  // namespace

DisplayCaps& gl_caps() { return state.caps; }

bool gl_extension_supported(const char* extension) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!list || !extension || !extension[0]) return false;
    const std::size_t length = std::strlen(extension);
    // Only a whole space-separated word counts: seeking GL_EXT_texture in "GL_EXT_texture3D
    // GL_EXT_texture", the match at 0 fails on the '3', and the search resumes at 14 and succeeds
    // at 17.
    for (const char* p = list; (p = std::strstr(p, extension)) != nullptr; p += length) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[length] == ' ' || p[length] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

void* gl_proc_address(const char* name, const char* extension) {
    if (!gl_extension_supported(extension)) return nullptr;
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

WindowSize gl_window_size() {
    // Zero is a valid test size; one negative value is enough to fall back to GLUT.
    if (state.test_width >= 0 && state.test_height >= 0) return {state.test_width, state.test_height};
    return {glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT)};
}

void gl_set_window_size(int32_t width, int32_t height) {
    state.test_width = width;
    state.test_height = height;
}

Gl2dScope::Gl2dScope(double right, Colour restore) : restore_(restore) {
    lighting_ = glIsEnabled(GL_LIGHTING);
    texturing_ = glIsEnabled(GL_TEXTURE_2D);
    glGetIntegerv(GL_MATRIX_MODE, &matrix_mode_);
    glGetFloatv(GL_CURRENT_COLOR, colour_);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0.0, right, 0.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

Gl2dScope::~Gl2dScope() {
    // glPopMatrix acts on the current mode's stack, so each pop selects its mode first and the
    // caller's mode returns only afterwards.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    if (restore_ == Colour::rgb_only) glColor3f(colour_[0], colour_[1], colour_[2]);
    else glColor4fv(colour_);
    glMatrixMode(static_cast<GLenum>(matrix_mode_));
    if (lighting_) glEnable(GL_LIGHTING);
    else glDisable(GL_LIGHTING);
    if (texturing_) glEnable(GL_TEXTURE_2D);
    else glDisable(GL_TEXTURE_2D);
}

// Assigns in place, so references from gl_caps stay valid.
void gl_reset() { state = GlState{}; }
