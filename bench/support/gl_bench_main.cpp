// The main of every benchmark program that draws (see gl_bench.h).
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "common/engine_state.h"
#include "gl_bench.h"
#include "platform/gl.h"

namespace {

// The extension's entry points, found once the window's context exists.
LockArraysFn lock_fn = nullptr;
// Both pointers are null until main looks them up. The wrappers below call them unchecked, so they
// may be handed out only when both were found.
UnlockArraysFn unlock_fn = nullptr;
void lock_arrays(GLint first, GLsizei count) { lock_fn(first, count); }
void unlock_arrays() { unlock_fn(); }
void active_texture(GLenum unit) { glActiveTexture(unit); }
void client_active_texture(GLenum unit) { glClientActiveTexture(unit); }

}  // namespace

// Rewrites the shared capabilities in place. Call it once main has looked up the lock entry
// points, since before that a request for locking leaves it off.
void bench_display_paths(bool multitexture, bool lock) {
    DisplayCaps& caps = gl_caps();
    caps.has_multitexture = multitexture;
    caps.gl_active_texture = multitexture ? active_texture : nullptr;
    caps.gl_client_active_texture = multitexture ? client_active_texture : nullptr;
    caps.has_env_combine = caps.has_env_add = true;
    // Locking needs both entry points: with only one found, the flag is false and both pointers
    // below become null.
    caps.has_lock_arrays = lock && lock_fn && unlock_fn;
    caps.gl_lock_arrays = caps.has_lock_arrays ? lock_arrays : nullptr;
    caps.gl_unlock_arrays = caps.has_lock_arrays ? unlock_arrays : nullptr;
    caps.has_edge_clamp = true;
}

int main(int argc, char** argv) {
    setenv("NEBEL_BATCH", "1", 1);
    // Takes the library's own flags out of argv before GLUT starts.
    benchmark::Initialize(&argc, argv);
    // GLUT gets no arguments of its own: the rest of argv is the benchmark
    // library's.
    int glut_argc = 1;
    // A writable array, because glutInit takes non-const strings.
    char name[] = "bench";
    char* glut_argv[] = {name, nullptr};
    glutInit(&glut_argc, glut_argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGBA | GLUT_STENCIL);
    glutInitWindowSize(bench_window.width, bench_window.height);
    glutCreateWindow(bench_window.title);
    gl_set_window_size(bench_window.width, bench_window.height);

    // The display set-up and the base state of every frame.
    glViewport(0, 0, bench_window.width, bench_window.height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // A far plane of 0 in bench_window selects the engine's value.
    gluPerspective(45.0, 1.3333, 1.0, bench_window.far_plane > 0 ? bench_window.far_plane : engine().far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    // Less-or-equal lets a later pass over the same geometry draw at equal depth, which GL_LESS
    // would reject.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_TEXTURE_2D);
    // Keeps normals at unit length for lighting when the modelview matrix scales.
    glEnable(GL_NORMALIZE);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    // Looked up after the window exists and before any benchmark can call bench_display_paths.
    lock_fn = reinterpret_cast<LockArraysFn>(gl_proc_address("glLockArraysEXT", "GL_EXT_compiled_vertex_array"));
    unlock_fn = reinterpret_cast<UnlockArraysFn>(gl_proc_address("glUnlockArraysEXT", "GL_EXT_compiled_vertex_array"));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
