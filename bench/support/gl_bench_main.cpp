// The main of every benchmark program that draws (see gl_bench.h).
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "common/engine_state.h"
#include "gl_bench.h"
#include "platform/gl.h"

__attribute__((weak)) void bench_window_ready() {}

int main(int argc, char** argv) {
    setenv("NEBEL_BATCH", "1", 1);
    benchmark::Initialize(&argc, argv);
    // GLUT gets no arguments of its own: the rest of argv is the benchmark
    // library's.
    int glut_argc = 1;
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
    gluPerspective(45.0, 1.3333, 1.0, bench_window.far_plane > 0 ? bench_window.far_plane : engine().far_plane);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_NORMALIZE);
    glFogi(GL_FOG_MODE, GL_LINEAR);
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    bench_window_ready();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
