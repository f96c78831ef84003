// The window of a benchmark program that draws: GLUT under the virtual
// display, the show's fixed projection (45 degrees, aspect 1.3333) with a
// far plane of the program's choice, and the base state of a frame. Such a
// program defines `bench_window` and links the shared main
// (gl_bench_main.cpp, `nebel_add_bench(... GL)`), which opens the window
// before it runs the benchmarks.
#pragma once

struct GlBenchWindow {
    const char* title;
    int width, height;
    double far_plane;  // 0: the engine's own
};
extern const GlBenchWindow bench_window;

// Sets the display paths that object drawing takes: multitexturing (the
// two-unit passes, with combine and add) or one unit, and locked vertex
// arrays when the display offers them. The rest of the capabilities stay.
void bench_display_paths(bool multitexture, bool lock_arrays);
