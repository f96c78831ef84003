#include "platform/gl.h"

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <GL/glx.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr int32_t plane_edge = std::numeric_limits<int32_t>::max() / 2;

GlRect whole_plane() { return {-plane_edge, -plane_edge, plane_edge, plane_edge}; }

// The layer's state: filled when the display opens.
struct GlState {
    DisplayCaps caps;
    int32_t test_width = -1;
    int32_t test_height = -1;
    // Holds every pixel whose stencil may be non-zero (see gl_clear).
    GlRect stencil_extent = whole_plane();
};

GlState state;

}  // namespace

DisplayCaps& gl_caps() { return state.caps; }

bool gl_extension_supported(const char* extension) {
    const char* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (!list || !extension || !extension[0]) return false;
    const std::size_t length = std::strlen(extension);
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

void gl_reset() { state = GlState{}; }

GlRect gl_rect_union(const GlRect& a, const GlRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

GlRect gl_rect_intersection(const GlRect& a, const GlRect& b) {
    GlRect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
    if (r.empty()) return {};
    return r;
}

GlRect gl_scissor_limit() {
    if (!glIsEnabled(GL_SCISSOR_TEST)) return whole_plane();
    GLint box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    return {box[0], box[1], box[0] + std::max(box[2], 0), box[1] + std::max(box[3], 0)};
}

GlRect gl_stencil_extent() { return state.stencil_extent; }

void gl_stencil_written(const GlRect& r) { state.stencil_extent = gl_rect_union(state.stencil_extent, r); }

namespace {

// Whether drawing now may change the stencil: its test on (the buffer is
// written only then), a write mask other than 0, and an operation other
// than keeping the value.
bool stencil_writing() {
    if (!glIsEnabled(GL_STENCIL_TEST)) return false;
    GLint mask = 0, fail = GL_KEEP, zfail = GL_KEEP, zpass = GL_KEEP;
    glGetIntegerv(GL_STENCIL_WRITEMASK, &mask);
    glGetIntegerv(GL_STENCIL_FAIL, &fail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &zfail);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &zpass);
    return mask != 0 && (fail != GL_KEEP || zfail != GL_KEEP || zpass != GL_KEEP);
}

}  // namespace

void gl_stencil_note() {
    if (stencil_writing()) gl_stencil_written(gl_scissor_limit());
}

void gl_clear(GLbitfield mask) {
    if (mask & GL_STENCIL_BUFFER_BIT) gl_stencil_note();
    glClear(mask);
    if (!(mask & GL_STENCIL_BUFFER_BIT)) return;
    GLint value = 0, write_mask = 0;
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &value);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &write_mask);
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    const GLuint all = bits >= 32 ? ~0u : (1u << std::max(bits, 0)) - 1u;
    const GlRect box = gl_scissor_limit();
    if (value != 0 || (static_cast<GLuint>(write_mask) & all) != all) {
        // Something other than 0 left behind over the box.
        gl_stencil_written(box);
        return;
    }
    const GlRect& e = state.stencil_extent;
    const GlRect kept = gl_rect_intersection(e, box);
    if (kept.x0 == e.x0 && kept.y0 == e.y0 && kept.x1 == e.x1 && kept.y1 == e.y1) {
        state.stencil_extent = {};
    } else if (box.x0 <= e.x0 && box.x1 >= e.x1) {
        // A band across the rectangle's whole width: what stays is above or
        // below it (both: the rectangle as it was).
        if (box.y0 <= e.y0 && box.y1 > e.y0) state.stencil_extent.y0 = box.y1;
        else if (box.y1 >= e.y1 && box.y0 < e.y1) state.stencil_extent.y1 = box.y0;
    } else if (box.y0 <= e.y0 && box.y1 >= e.y1) {
        if (box.x0 <= e.x0 && box.x1 > e.x0) state.stencil_extent.x0 = box.x1;
        else if (box.x1 >= e.x1 && box.x0 < e.x1) state.stencil_extent.x1 = box.x0;
    }
    // Drawing that follows may write at once.
    gl_stencil_note();
}
