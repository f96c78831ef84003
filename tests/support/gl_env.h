// Shared fixture support for OpenGL tests: one GLUT window per test process,
// created before the first test by the environment in gl_env.cpp, under the
// virtual display that test.sh starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testgl {

constexpr int window_width = 320;
constexpr int window_height = 240;

// Reads the back buffer's RGBA pixels of a rectangle (rows bottom-up).
std::vector<uint8_t> read_pixels(int x, int y, int width, int height);

// RGBA pixels as read_pixels gives them (rows bottom-up) written to a PNG
// file of RGB, rows top-down; false with the reason when it cannot be
// written. For pictures a test leaves for people to look at.
bool write_png(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height, std::string& error);

// One pixel's RGBA.
struct Rgba {
    int r, g, b, a;
};
Rgba pixel_at(int x, int y);

// Puts the GL state back to what a fresh test expects (viewport, matrices,
// no scissor, no blending) so tests do not depend on each other's order.
void reset_state();

// reset_state(), then what the display set-up and the interpreter's clear
// leave before a 3D scene is drawn: the fixed projection (45 degrees, near
// plane 1) to `far_plane`, identity model-view, the depth test (less or
// equal, writing), back faces culled (front faces counter-clockwise),
// filled polygons, 2D texturing, the blend function ONE, ZERO and white
// colour. Errors left by earlier tests are cleared.
void scene_base_state(double far_plane = 50.0, double aspect = 1.3333);

// Lighting on with light 0 alone: a direction along +z (towards the
// viewer), white diffuse of the given level, no ambient or specular part.
void one_light(float level);

}  // namespace testgl
