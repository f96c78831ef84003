// Scenes for the tests of the effects drawn inside the scene pass (shadows,
// particles, flares): flat-coloured meshes built in memory, a camera at
// (0, -10, 0) looking at the origin, and the base state the display set-up
// leaves for a frame.
//
// For that camera scene x grows to the left of the picture and scene z
// downwards (the up vector is -z); y is the depth.
#pragma once

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <initializer_list>
#include <vector>

#include "common/engine_state.h"
#include "cubes.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "image/image.h"
#include "render/render.h"
#include "render/render_local.h"
#include "saved_display_state.h"
#include "scene_teardown.h"
#include "scene/scene.h"

namespace fx {

constexpr int W = testgl::window_width;
constexpr int H = testgl::window_height;
constexpr double cot_half_fov = 2.414213562373095;  // 1 / tan(22.5 deg)
constexpr double aspect = 1.3333;
constexpr float camera_distance = 10.0f;

struct Colour {
    int r, g, b;
};

// The pixel a scene point lands on for the test camera.
struct Pixel {
    int x, y;
};
inline Pixel project(double x, double y, double z) {
    const double depth = y + camera_distance;
    return {static_cast<int>(W / 2.0 + (W / 2.0) * (-x * cot_half_fov / aspect / depth)),
            static_cast<int>(H / 2.0 + (H / 2.0) * (-z * cot_half_fov / depth))};
}

class Frame {
public:
    Frame() : pixels_(testgl::read_pixels(0, 0, W, H)) {}
    testgl::Rgba at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    testgl::Rgba at(Pixel p) const { return at(p.x, p.y); }
    const std::vector<uint8_t>& bytes() const { return pixels_; }

private:
    std::vector<uint8_t> pixels_;
};

// With NEBEL_CAPTURE_DIR set, the frame is also written there as
// <name>.png, to look at what a test drew.
inline void capture(const Frame& f, const char* name) {
    const char* dir = std::getenv("NEBEL_CAPTURE_DIR");
    if (dir == nullptr || *dir == 0) return;
    std::string error;
    EXPECT_TRUE(testgl::write_png(std::string(dir) + "/" + name + ".png", f.bytes(), W, H, error)) << error;
}

inline void place(SplineTrack& track, float x, float y, float z) {
    spline_init(track, 1);
    spline_add_key(track, 0, 0.0f, x, y, z);
    spline_compute_tangents(track);
}

inline void finish(SceneObject& o) {
    compute_normals(o);
    compute_bbox(o);
    o.mesh.face_flags.assign(o.mesh.faces.size(), 0);
}

// A square of side 2 x half in the x-z plane at depth y, its front side
// towards the camera (-y).
inline SceneObject square(const char* name, float half, float y, GLuint texture) {
    SceneObject o;
    o.name = name;
    o.mesh.vertices = {{-half, y, -half}, {half, y, -half}, {half, y, half}, {-half, y, half}};
    o.mesh.tex_coords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    o.mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    o.texture = texture;
    finish(o);
    return o;
}

// The face flags the shadow passes write, cleared, as a finished object
// has them.
inline SceneObject with_face_flags(SceneObject o) {
    o.mesh.face_flags.assign(o.mesh.faces.size(), 0);
    return o;
}

// A cube for the effect scenes: the texture placed by position, every side
// with corners of its own (as a textured model has) or the eight shared.
inline testgl::CubeShape effect_cube(float half, Vec3 centre, bool seams) {
    return {half, centre, seams ? testgl::CubeCorners::per_side : testgl::CubeCorners::shared, testgl::CubeUv::by_position};
}

inline Scene camera_scene() {
    Scene s;
    scene_init(s, "MODELS\\EFFECTS.3DS");
    SceneCamera cam;
    cam.name = "CAMERA01";
    cam.position = {0, -camera_distance, 0};
    cam.target = {0, 0, 0};
    s.cameras.push_back(cam);
    s.ambient_enabled = false;
    return s;
}

inline SceneLight light_at(const char* name, float x, float y, float z) {
    SceneLight l;
    l.name = name;
    l.position = {x, y, z};
    l.color = {1, 1, 1};
    place(l.position_track, x, y, z);
    return l;
}

// A white spot fading out from the middle (alpha 1 - r^2, or a ring when
// ring is set), for particles and flares that look like light.
inline GLuint spot_texture(bool ring) {
    constexpr int n = 32;
    std::vector<uint8_t> rgba;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = (x + 0.5) / n * 2 - 1, dy = (y + 0.5) / n * 2 - 1;
            const double r = std::sqrt(dx * dx + dy * dy);
            double a = ring ? std::max(0.0, 1.0 - std::fabs(r - 0.8) * 8) * 0.5 : std::max(0.0, 1.0 - r * r);
            for (int v : {255, 255, 255, static_cast<int>(a * 255)}) rgba.push_back(static_cast<uint8_t>(v));
        }
    return testgl::texture_from(rgba, n, n, GL_LINEAR);
}

// The state the display set-up and the interpreter's clear leave before a
// scene is drawn: a 45 degree view to a far plane at 50, depth test, back
// faces culled, 2D texturing on, colour, depth and stencil cleared.
class EffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::scene_base_state();
        engine().stat_objs = 0;
        engine().stat_objpolys = 0;
        engine().stat_parsys = 0;
    }
    void TearDown() override {
        testgl::end_scene_test(textures_);
        glDisable(GL_STENCIL_TEST);
    }
    GLuint texture(const Colour& c, int alpha = 255) {
        textures_.push_back(testgl::solid_texture(c.r, c.g, c.b, alpha, 1, 1));
        return textures_.back();
    }
    GLuint spot(bool ring = false) {
        textures_.push_back(spot_texture(ring));
        return textures_.back();
    }
    static void clear() {
        glClearColor(0, 0, 0, 1);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    testsupport::SavedDisplayState saved_;
    std::vector<GLuint> textures_;
};

}  // namespace fx
