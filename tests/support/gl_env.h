// Shared fixture support for OpenGL tests: one GLUT window per test process,
// created before the first test by the environment in gl_env.cpp, under the
// virtual display that test.sh starts.
#pragma once

#include <cstdint>
#include <vector>

namespace testgl {

constexpr int window_width = 320;
constexpr int window_height = 240;

// Reads the back buffer's RGBA pixels of a rectangle (rows bottom-up).
std::vector<uint8_t> read_pixels(int x, int y, int width, int height);

// One pixel's RGBA.
struct Rgba {
    int r, g, b, a;
};
Rgba pixel_at(int x, int y);

// Puts the GL state back to what a fresh test expects (viewport, matrices,
// no scissor, no blending) so tests do not depend on each other's order.
void reset_state();

}  // namespace testgl
