// The display's OpenGL layer: what the display offers (its capabilities and
// the extension entry points, probed once when it opens), the window's size,
// and the scope that every flat drawing (text, sprites, full-screen
// polygons) runs in. Modules above read the display through here only, so
// that nothing else needs to know GLUT or GLX.
#pragma once

#include <GL/gl.h>

#include <cstdint>

// ---- Extension constants -------------------------------------------------------

// The enumerants of the extensions the engine uses (multitexture, the
// combine texture environment, compression, edge clamping), for GL headers
// that lack them. Their values are fixed by the extensions.
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif
#ifndef GL_TEXTURE0_ARB
#define GL_TEXTURE0_ARB 0x84C0
#endif
#ifndef GL_TEXTURE1_ARB
#define GL_TEXTURE1_ARB 0x84C1
#endif
#ifndef GL_ACTIVE_TEXTURE_ARB
#define GL_ACTIVE_TEXTURE_ARB 0x84E0
#endif
#ifndef GL_CLIENT_ACTIVE_TEXTURE_ARB
#define GL_CLIENT_ACTIVE_TEXTURE_ARB 0x84E1
#endif
#ifndef GL_COMPRESSED_RGB_ARB
#define GL_COMPRESSED_RGB_ARB 0x84ED
#endif
#ifndef GL_COMPRESSED_RGBA_ARB
#define GL_COMPRESSED_RGBA_ARB 0x84EE
#endif
#ifndef GL_COMBINE_ARB
#define GL_COMBINE_ARB 0x8570
#endif
#ifndef GL_COMBINE_RGB_ARB
#define GL_COMBINE_RGB_ARB 0x8571
#endif
#ifndef GL_RGB_SCALE_ARB
#define GL_RGB_SCALE_ARB 0x8573
#endif
#ifndef GL_ADD_SIGNED_ARB
#define GL_ADD_SIGNED_ARB 0x8574
#endif
#ifndef GL_PRIMARY_COLOR_ARB
#define GL_PRIMARY_COLOR_ARB 0x8577
#endif
#ifndef GL_PREVIOUS_ARB
#define GL_PREVIOUS_ARB 0x8578
#endif
#ifndef GL_SOURCE0_RGB_ARB
#define GL_SOURCE0_RGB_ARB 0x8580
#endif
#ifndef GL_SOURCE1_RGB_ARB
#define GL_SOURCE1_RGB_ARB 0x8581
#endif
#ifndef GL_OPERAND0_RGB_ARB
#define GL_OPERAND0_RGB_ARB 0x8590
#endif
#ifndef GL_OPERAND1_RGB_ARB
#define GL_OPERAND1_RGB_ARB 0x8591
#endif
#ifndef GL_TEXTURE_COMPRESSED_ARB
#define GL_TEXTURE_COMPRESSED_ARB 0x86A1
#endif

// ---- Capabilities ------------------------------------------------------------

using LockArraysFn = void (*)(GLint first, GLsizei count);
using UnlockArraysFn = void (*)();
using ActiveTextureFn = void (*)(GLenum unit);

// Set once when the display opens; the texture code, the renderer and the
// timeline's commands read them.
struct DisplayCaps {
    bool windowed = false;
    bool hw_accelerated = true;
    GLenum mipmap_filter = 0x2701;  // GL_LINEAR_MIPMAP_NEAREST
    GLenum plain_filter = 0x2601;   // GL_LINEAR
    int32_t max_texture_size = 2048;
    bool use_texture_compression = false;
    bool has_edge_clamp = false;
    bool has_env_combine = false;
    bool has_env_add = false;
    bool has_env_dot3 = false;
    bool has_lock_arrays = false;
    LockArraysFn gl_lock_arrays = nullptr;
    UnlockArraysFn gl_unlock_arrays = nullptr;
    bool has_multitexture = false;
    ActiveTextureFn gl_client_active_texture = nullptr;
    ActiveTextureFn gl_active_texture = nullptr;
    bool screen_saver_was_active = false;
};

DisplayCaps& gl_caps();

// ---- Extension entry points ----------------------------------------------------

// An extension entry point, or null. GLX returns an address for any name,
// so an entry point counts as found only when its extension is also in the
// extension string of the current context.
void* gl_proc_address(const char* name, const char* extension);
bool gl_extension_supported(const char* extension);

// ---- Window size -------------------------------------------------------------

struct WindowSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The window's size in pixels (not the letterbox band's): GLUT's, unless a
// test set one.
WindowSize gl_window_size();
// Tests: every reader sees this size instead of GLUT's; a negative width or
// height goes back to GLUT's.
void gl_set_window_size(int32_t width, int32_t height);

// ---- The 2D scope ----------------------------------------------------------------

// Flat drawing over the whole window. On entry it saves the matrix mode,
// lighting, 2D texturing and the current colour, pushes a projection of
// gluOrtho2D(0, right, 0, 1) and an identity modelview, and leaves the
// modelview matrix current. On exit it pops both matrices and restores what
// it saved. Text keeps the alpha that glColor3f sets (1); everything else
// gets its alpha back.
class Gl2dScope {
public:
    enum class Colour { rgba, rgb_only };
    explicit Gl2dScope(double right = 1.0, Colour restore = Colour::rgba);
    ~Gl2dScope();
    Gl2dScope(const Gl2dScope&) = delete;
    Gl2dScope& operator=(const Gl2dScope&) = delete;

private:
    GLint matrix_mode_ = GL_MODELVIEW;
    GLboolean lighting_ = GL_FALSE;
    GLboolean texturing_ = GL_FALSE;
    GLfloat colour_[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    Colour restore_;
};

// ---- Tests ----------------------------------------------------------------------

// Back to the state before the display opened: default capabilities, GLUT's
// window size.
void gl_reset();
