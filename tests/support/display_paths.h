// The display capabilities that choose the drawing code's paths, set as the
// display set-up would set them: llvmpipe offers every extension, and a
// test takes an older display's path by switching parts of it off.
#pragma once

#include <GL/gl.h>

#include "platform/gl.h"

namespace testgl {

inline void active_texture(GLenum unit) { glActiveTexture(unit); }
inline void client_active_texture(GLenum unit) { glClientActiveTexture(unit); }
inline LockArraysFn display_lock() {
    static const auto fn =
        reinterpret_cast<LockArraysFn>(gl_proc_address("glLockArraysEXT", "GL_EXT_compiled_vertex_array"));
    return fn;
}
inline UnlockArraysFn display_unlock() {
    static const auto fn =
        reinterpret_cast<UnlockArraysFn>(gl_proc_address("glUnlockArraysEXT", "GL_EXT_compiled_vertex_array"));
    return fn;
}
inline void lock_arrays(GLint first, GLsizei count) { display_lock()(first, count); }
inline void unlock_arrays() { display_unlock()(); }

// The second texture unit: the flag and both entry points, or none.
inline void set_multitexture(bool on) {
    DisplayCaps& caps = gl_caps();
    caps.has_multitexture = on;
    caps.gl_active_texture = on ? active_texture : nullptr;
    caps.gl_client_active_texture = on ? client_active_texture : nullptr;
}

struct DisplayPaths {
    bool multitexture = true;
    bool combine = true;
    bool add = true;
    bool lock = true;
};

// Multitexturing, the combine and add environments and array locking, each
// with its entry points; the other capabilities are left as they are.
inline void set_display_paths(const DisplayPaths& p) {
    set_multitexture(p.multitexture);
    DisplayCaps& caps = gl_caps();
    caps.has_env_combine = p.combine;
    caps.has_env_add = p.add;
    caps.has_lock_arrays = p.lock;
    caps.gl_lock_arrays = p.lock ? lock_arrays : nullptr;
    caps.gl_unlock_arrays = p.lock ? unlock_arrays : nullptr;
}

}  // namespace testgl
