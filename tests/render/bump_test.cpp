// Bump mapping and refraction, drawn for real and read back: the image
// animation and the light vectors on the CPU, the dot-product relief and
// the emboss reliefs (brighter on the side of the light) on every display
// path, with the extensions switched off one by one, the refraction's
// shifted picture, and the state the passes give back.
//
// With NEBEL_CAPTURE_DIR set, the frames the relief and refraction tests
// draw are written there as PNG files.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "display_paths.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "image/image.h"
#include "platform/gl.h"
#include "render/render.h"
#include "render/render_local.h"
#include "saved_display_state.h"
#include "textures/textures.h"

namespace {

using testgl::Rgba;
using testgl::window_height;
using testgl::window_width;

constexpr float quad_z = -5.0f;
constexpr float half_w = 2.0f, half_h = 1.5f;

// ---- Textures ---------------------------------------------------------------------

using testgl::solid_texture;
using testgl::texture_from;

std::vector<uint8_t> texture_pixels(GLuint texture) {
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
}

constexpr int relief_size = 256;

// A round relief in the middle of the texture: height 1 inside top, falling
// linearly to 0 over the flank, 0 outside (radii in texture units).
struct Profile {
    float top, flank;
    float height(float u, float v) const {
        const float r = std::hypot(u - 0.5f, v - 0.5f);
        if (r <= top) return 1.0f;
        if (r >= top + flank) return 0.0f;
        return 1.0f - (r - top) / flank;
    }
    float middle() const { return top + flank / 2; }  // half way down the flank
};
// A cone for the dot product's normals; a steep-sided plateau for
// embossing, whose shift of 0.006 (1.5 texels) needs a steep flank to show.
constexpr Profile cone{0.0f, 0.3f};
constexpr Profile plateau{0.2f, 0.04f};

// The plateau's height as grey, or inverted.
std::vector<uint8_t> height_image(bool inverted) {
    std::vector<uint8_t> px;
    for (int y = 0; y < relief_size; ++y)
        for (int x = 0; x < relief_size; ++x) {
            const float h = plateau.height((x + 0.5f) / relief_size, (y + 0.5f) / relief_size);
            int g = static_cast<int>(std::lround(h * 255.0f));
            if (inverted) g = 255 - g;
            for (int c : {g, g, g, 255}) px.push_back(static_cast<uint8_t>(c));
        }
    return px;
}

// The cone's normals in object space, encoded as colours (n + 1) / 2: u runs
// along the object's axis_u, v along axis_v, height along axis_n (by default
// x, y and z).
std::vector<uint8_t> normal_image(Vec3 axis_u = {1, 0, 0}, Vec3 axis_v = {0, 1, 0}, Vec3 axis_n = {0, 0, 1}) {
    std::vector<uint8_t> px;
    const float slope = 1.0f / cone.flank;  // height per texture unit on the flank
    for (int y = 0; y < relief_size; ++y)
        for (int x = 0; x < relief_size; ++x) {
            const float u = (x + 0.5f) / relief_size - 0.5f, v = (y + 0.5f) / relief_size - 0.5f;
            const float r = std::hypot(u, v);
            float nx = 0, ny = 0, nz = 1;
            if (r < cone.flank && r > 0) {
                nx = slope * u / r;
                ny = slope * v / r;
                const float len = std::sqrt(nx * nx + ny * ny + 1.0f);
                nx /= len;
                ny /= len;
                nz = 1.0f / len;
            }
            const float n[3] = {nx * axis_u.x + ny * axis_v.x + nz * axis_n.x,
                                nx * axis_u.y + ny * axis_v.y + nz * axis_n.y,
                                nx * axis_u.z + ny * axis_v.z + nz * axis_n.z};
            for (float c : n) px.push_back(static_cast<uint8_t>(std::lround((c + 1.0f) * 0.5f * 255.0f)));
            px.push_back(255);
        }
    return px;
}

// ---- Meshes --------------------------------------------------------------------------

// A quad facing the camera at quad_z, split into a grid so that the light
// vectors vary over it. coords maps a position to its texture coordinates.
template <typename Coords>
SceneObject make_quad(Coords coords, int cells = 8) {
    SceneObject o;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const float x = -half_w + 2 * half_w * i / cells, y = -half_h + 2 * half_h * j / cells;
            o.mesh.vertices.push_back({x, y, quad_z});
            o.mesh.tex_coords.push_back(coords(x, y));
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const int a = j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
            o.mesh.faces.push_back({a, b, c});
            o.mesh.faces.push_back({a, c, d});
        }
    compute_normals(o);
    compute_bbox(o);
    o.frustum_test = true;
    o.textured = false;
    return o;
}

// Texture coordinates with u along x and v along y; a texture unit is
// 2 half_h of the quad.
TexCoord plain_coords(float x, float y) { return {0.5f + x / (2 * half_h), 0.5f + y / (2 * half_h)}; }

// Embossing shifts along its fixed basis: with normal +z the tangent is
// (-1, 1, 0) / sqrt 2 and the binormal (-1, -1, 0) / sqrt 2. Coordinates that
// run along them make its shift point to the light in the picture.
TexCoord basis_coords(float x, float y) {
    const float k = 1.0f / (2 * half_h * std::sqrt(2.0f));
    return {0.5f + (-x + y) * k, 0.5f + (-x - y) * k};
}

// ---- Screen --------------------------------------------------------------------------

struct ScreenPoint {
    int x, y;
};

ScreenPoint screen_of(float x, float y, float z = quad_z) {
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble wx = 0, wy = 0, wz = 0;
    gluProject(x, y, z, model, projection, viewport, &wx, &wy, &wz);
    return {static_cast<int>(std::floor(wx)), static_cast<int>(std::floor(wy))};
}

// The mean grey (red, green, blue averaged) of a 5 x 5 patch around a point.
double grey_at(float x, float y) {
    const ScreenPoint p = screen_of(x, y);
    const auto px = testgl::read_pixels(p.x - 2, p.y - 2, 5, 5);
    double sum = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) sum += (px[i] + px[i + 1] + px[i + 2]) / 3.0;
    return sum / 25.0;
}

void capture(const std::string& name) {
    const char* dir = std::getenv("NEBEL_CAPTURE_DIR");
    if (dir == nullptr || *dir == '\0') return;
    const auto px = testgl::read_pixels(0, 0, window_width, window_height);
    std::string error;
    EXPECT_TRUE(testgl::write_png(std::string(dir) + "/" + name + ".png", px, window_width, window_height, error))
        << error;
}

// ---- Display paths ---------------------------------------------------------------------


// llvmpipe offers everything; the older displays' paths are taken by
// switching the flags off.
struct Caps {
    const char* name;
    bool dot3, multitexture, combine, add, lock;
};

void set_caps(const Caps& c) {
    testgl::set_display_paths({c.multitexture, c.combine, c.add, c.lock});
    DisplayCaps& caps = gl_caps();
    caps.has_env_dot3 = c.dot3;
    caps.windowed = false;
    caps.max_texture_size = 2048;
}

constexpr Caps all_paths[] = {
    {"dot product", true, true, true, true, true},
    {"dot product without locking", true, true, true, true, false},
    {"emboss on two units with combine", false, true, true, true, true},
    {"emboss on two units with add only", false, true, false, true, true},
    {"emboss on one unit", false, false, true, true, true},
    {"emboss on two units without combine or add", false, true, false, false, false},
    {"dot product offered on one unit: emboss", true, false, true, true, true},
};

// ---- Fixture ------------------------------------------------------------------------------

class Bump : public ::testing::Test {
protected:
    void SetUp() override {
        set_caps(all_paths[0]);
        engine_reset();
        gl_set_window_size(-1, -1);
        testgl::scene_base_state();
        const GLfloat no_ambient[4] = {0, 0, 0, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, no_ambient);
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        testgl::reset_state();
    }

    static void clear(float r = 0, float g = 0, float b = 0) {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void draw(SceneObject& o, std::span<const Vec3> lights, int32_t t = 0) { object_draw(o, scene_, t, lights); }

    testsupport::SavedDisplayState saved_;
    Scene scene_;
};

// ---- The image animation ----------------------------------------------------------------

TEST(BumpImage, AverageOfShiftedImagesWrapsAndHalvesPerByte) {
    // 4 x 2 pixels; a's red is its pixel number, b's red 100 + its number.
    std::vector<uint8_t> a, b;
    for (int i = 0; i < 8; ++i) {
        for (int c : {i, 2 * i + 1, 255, 10}) a.push_back(static_cast<uint8_t>(c));
        for (int c : {100 + i, 3, 255, 20}) b.push_back(static_cast<uint8_t>(c));
    }
    std::vector<uint8_t> out(8 * 4, 0xEE);
    // a shifted by (1, 0), b by (-1, 1): out(x, y) = a(x + 1, y) and b(x - 1, y + 1), wrapped.
    image_average_shifted(a, b, out, 4, 2, 1, 0, -1, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
            const int ia = y * 4 + ((x + 1) & 3), ib = ((y + 1) & 1) * 4 + ((x - 1) & 3);
            const std::size_t d = static_cast<std::size_t>(y * 4 + x) * 4;
            EXPECT_EQ(out[d], (ia + 100 + ib) / 2);            // red: the sum halved
            EXPECT_EQ(out[d + 1], (2 * ia + 1) / 2 + 3 / 2);    // green: each halved
            EXPECT_EQ(out[d + 2], 255 / 2 + 255 / 2);           // blue: 254, not 255
            EXPECT_EQ(out[d + 3], 15);
        }
    // Buffers smaller than the image are left alone.
    std::vector<uint8_t> small(4, 7);
    image_average_shifted(a, b, small, 4, 2, 0, 0, 0, 0);
    EXPECT_EQ(small, std::vector<uint8_t>(4, 7));
}

TEST_F(Bump, TheAnimatedImageIsUploadedEveryFrameAndInvertedForEmbossing) {
    constexpr int w = 16, h = 8;
    std::vector<uint8_t> image;
    for (int i = 0; i < w * h; ++i)
        for (int c : {(i * 37) & 255, (i * 11 + 5) & 255, (i * 3) & 255, 255}) image.push_back(static_cast<uint8_t>(c));
    for (bool dot3 : {true, false}) {
        SCOPED_TRACE(dot3 ? "dot product" : "emboss");
        Caps caps = all_paths[0];
        caps.dot3 = dot3;
        set_caps(caps);
        SceneObject o = make_quad(plain_coords);
        o.bump.bumpmap_on = true;
        o.bump.bump_pixels = image;
        o.bump.bump_width = w;
        o.bump.bump_height = h;
        o.bump.bump_texture = texture_from({}, w, h, GL_LINEAR);
        o.bump.bump_texture2 = texture_from({}, w, h, GL_LINEAR);
        // At t = 0 every shift is 0: the image, each green and blue byte
        // rounded down to even twice over.
        bump_prepare(o, 0, {});
        auto first = texture_pixels(o.bump.bump_texture);
        for (std::size_t i = 0; i < image.size(); i += 4) {
            ASSERT_EQ(first[i], image[i]) << i;
            ASSERT_EQ(first[i + 1], image[i + 1] & ~1) << i;
            ASSERT_EQ(first[i + 2], image[i + 2] & ~1) << i;
        }
        // Later the three averages of shifted copies, as computed here.
        const int32_t t = 77;
        auto r = [](long double x) { return rnd(x); };
        std::vector<uint8_t> a(image.size()), b(image.size()), c(image.size());
        image_average_shifted(image, image, a, w, h, r(t / 6.0L), -r(t / 5.0L), r(t / 13.5L), r(t / 4.0L));
        image_average_shifted(image, image, b, w, h, r(t / 5.0L), r(t / 16.5L), -r(t / 4.5L), r(t / 7.5L));
        image_average_shifted(a, b, c, w, h, -r(t / 7.0L), r(t / 8.5L), r(t / 9.5L), -r(t / 5.5L));
        bump_prepare(o, t, {});
        first = texture_pixels(o.bump.bump_texture);
        const auto second = texture_pixels(o.bump.bump_texture2);
        int differs = 0;
        for (std::size_t i = 0; i < image.size(); i += 4)
            for (std::size_t k = 0; k < 3; ++k) {
                ASSERT_EQ(first[i + k], c[i + k]) << i;
                differs += c[i + k] != image[i + k];
                // The second texture holds the inverse only where embossing
                // reads it; the dot product leaves it as it was (all 0).
                ASSERT_EQ(second[i + k], dot3 ? 0 : 255 - c[i + k]) << i;
            }
        EXPECT_GT(differs, 100);  // the picture moved
    }
}

// ---- Light vectors -------------------------------------------------------------------------

TEST_F(Bump, LightVectorsAreTheMeanDirectionToTheLights) {
    // One vertex at the origin with normal +z; the lights are given in the
    // object's space.
    auto one_vertex = [] {
        SceneObject o;
        o.mesh.vertices = {{0, 0, 0}};
        o.mesh.vertex_normals = {{0, 0, 1}};
        o.mesh.tex_coords = {{0.25f, 0.75f}};
        o.mesh.faces = {};
        o.bump.bumpmap_on = true;
        return o;
    };
    struct Case {
        const char* what;
        std::vector<Vec3> lights;
        Vec3 dot3;           // the encoded colour, (L + 1) / 2
        Vec3 emboss_l;       // L as embossing counts it
    };
    const float s = 1.0f / std::sqrt(2.0f);
    const Case cases[] = {
        {"one light straight ahead, far away", {{0, 0, 40}}, {0.5f, 0.5f, 1.0f}, {0, 0, 1}},
        {"one light in the surface's plane: embossing drops it", {{3, 0, 0}}, {1.0f, 0.5f, 0.5f}, {0, 0, 0}},
        {"one light low to the side", {{3, 0, 1}},
         {(3 / std::sqrt(10.0f) + 1) / 2, 0.5f, (1 / std::sqrt(10.0f) + 1) / 2},
         {3 / std::sqrt(10.0f), 0, 1 / std::sqrt(10.0f)}},
        {"two lights: the average of their unit vectors", {{5, 0, 5}, {0, 0, 2}},
         {(s / 2 + 1) / 2, 0.5f, ((s + 1) / 2 + 1) / 2}, {s / 2, 0, (s + 1) / 2}},
        {"a light behind counts for the combiner only, but still divides", {{0, 0, 4}, {0, 0, -4}},
         {0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}},
        {"no lights", {}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_caps(all_paths[0]);
        SceneObject o = one_vertex();
        bump_prepare(o, 0, c.lights);
        ASSERT_EQ(o.mesh.tangents.size(), 1u);
        EXPECT_NEAR(o.mesh.tangents[0].x, c.dot3.x, 1e-6f);
        EXPECT_NEAR(o.mesh.tangents[0].y, c.dot3.y, 1e-6f);
        EXPECT_NEAR(o.mesh.tangents[0].z, c.dot3.z, 1e-6f);

        set_caps(all_paths[2]);
        o = one_vertex();
        bump_prepare(o, 0, c.lights);
        ASSERT_EQ(o.mesh.tex_coords2.size(), 1u);
        // The basis of normal +z: tangent (-1, 1, 0) / sqrt 2, binormal (-1, -1, 0) / sqrt 2.
        EXPECT_NEAR(o.mesh.tangents[0].x, -s, 1e-6f);
        EXPECT_NEAR(o.mesh.binormals[0].y, -s, 1e-6f);
        const float du = (-s * c.emboss_l.x + s * c.emboss_l.y) * 0.006f;
        const float dv = (-s * c.emboss_l.x - s * c.emboss_l.y) * 0.006f;
        EXPECT_NEAR(o.mesh.tex_coords2[0].u, 0.25f + du, 1e-7f);
        EXPECT_NEAR(o.mesh.tex_coords2[0].v, 0.75f + dv, 1e-7f);
    }
}

// ---- Reliefs on every path -------------------------------------------------------------------

struct Relief {
    double toward;  // grey on the cone's flank that faces the light
    double away;    // on the flank turned away
    double flat;    // outside the cone
};

class BumpPaths : public Bump, public ::testing::WithParamInterface<Caps> {
protected:
    // The cone lit by one light on the side sign (+1 right, -1 left),
    // read on both flanks along x.
    Relief draw_relief(float sign, bool textured, const std::string& capture_name = {}) {
        const bool dot3 = bump_dot3_path();
        SceneObject o = make_quad(dot3 ? plain_coords : basis_coords);
        o.bump.bumpmap_on = true;
        o.bump.bump_texture = texture_from(dot3 ? normal_image() : height_image(false), relief_size, relief_size, GL_LINEAR);
        o.bump.bump_texture2 = texture_from(height_image(true), relief_size, relief_size, GL_LINEAR);
        o.textured = textured;
        if (textured) {
            o.texture = solid_texture(255, 255, 255);
            o.texture_mode = GL_MODULATE;
        }
        bump_fit_arrays(o);
        clear();
        // The texture pass multiplies by twice the lit colour: 0.5 keeps it.
        if (textured) testgl::one_light(0.5f);
        // Low over the surface, off to one side.
        const Vec3 light{sign * 10.0f, 0.0f, quad_z + 2.0f};
        draw(o, std::span<const Vec3>(&light, 1));
        if (!capture_name.empty()) capture(capture_name);
        const float flank = (dot3 ? cone : plateau).middle() * 2 * half_h;
        Relief r;
        r.toward = grey_at(sign * flank, 0.0f);
        r.away = grey_at(-sign * flank, 0.0f);
        r.flat = grey_at(-half_w + 0.2f, half_h - 0.2f);
        glDisable(GL_LIGHTING);
        glDisable(GL_LIGHT0);
        return r;
    }
};

TEST_P(BumpPaths, TheReliefIsBrighterOnTheSideOfTheLight) {
    set_caps(GetParam());
    for (float sign : {1.0f, -1.0f})
        for (bool textured : {false, true}) {
            SCOPED_TRACE(std::string(sign > 0 ? "light on the right" : "light on the left") +
                         (textured ? ", with a texture map" : ""));
            std::string name = GetParam().name;
            for (char& ch : name)
                if (ch == ' ' || ch == ',' || ch == ':') ch = '_';
            const Relief r = draw_relief(sign, textured, sign > 0 ? "bump_" + name + (textured ? "_textured" : "") : "");
            // A picture, not an empty screen, with the relief showing.
            EXPECT_GT(r.toward, 60.0) << r.toward;
            EXPECT_GT(r.flat, 20.0) << r.flat;
            EXPECT_GT(r.toward, r.away + 25.0) << r.toward << " vs " << r.away;
        }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, BumpPaths, ::testing::ValuesIn(all_paths),
                         [](const ::testing::TestParamInfo<Caps>& info) {
                             std::string n = info.param.name;
                             std::string out;
                             for (char c : n)
                                 if (std::isalnum(static_cast<unsigned char>(c))) out += c;
                             return out;
                         });

// ---- Refraction ---------------------------------------------------------------------------------

class Refraction : public Bump {
protected:
    // A black window with a red vertical stripe from x0 to x0 + 12 behind
    // everything, drawn in window coordinates.
    static void stripe_background(int x0) {
        clear();
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0, 0, 12, window_height);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
    }
    // Where the red is strongest along the middle row.
    static int reddest_column() {
        const auto px = testgl::read_pixels(0, window_height / 2, window_width, 1);
        int best = -1, best_red = 40;
        for (int x = 0; x < window_width; ++x)
            if (px[static_cast<std::size_t>(x) * 4] > best_red) {
                best_red = px[static_cast<std::size_t>(x) * 4];
                best = x;
            }
        return best;
    }
    // A refracting quad whose height image leans to +x everywhere, so that
    // the first slope pass (u + du) carries all of the refraction.
    SceneObject glass(float strength) {
        SceneObject o = make_quad(plain_coords);
        o.bump.bumpmap_on = true;
        o.bump.refractmap_on = true;
        o.bump.refract_strength = strength;
        std::vector<uint8_t> lean;
        for (int i = 0; i < 16; ++i)
            for (int c : {255, 128, 128, 255}) lean.push_back(static_cast<uint8_t>(c));
        o.bump.bump_texture = texture_from(lean, 4, 4, GL_LINEAR);
        for (std::size_t i = 0; i < lean.size(); i += 4)
            for (std::size_t k = 0; k < 3; ++k) lean[i + k] = static_cast<uint8_t>(255 - lean[i + k]);
        o.bump.bump_texture2 = texture_from(lean, 4, 4, GL_LINEAR);
        o.bump.refract_texture = texture_from({}, 512, 256, GL_LINEAR);  // a copy of the 320 x 240 window
        bump_fit_arrays(o);
        return o;
    }
};

TEST_F(Refraction, TheBackgroundStripeShiftsByTheStrength) {
    set_caps(all_paths[0]);
    testgl::one_light(0.5f);  // the lit multiply pass then keeps the refraction as it is
    constexpr int stripe = 200;
    struct Case {
        float strength;
        int shift;  // pixels: window width x strength
    };
    for (const Case c : {Case{0.05f, 16}, Case{0.1f, 32}, Case{0.0f, 0}}) {
        SCOPED_TRACE("strength " + std::to_string(c.strength));
        SceneObject o = glass(c.strength);
        stripe_background(stripe);
        const Vec3 light{0, 0, 10};
        draw(o, std::span<const Vec3>(&light, 1));
        if (c.strength == 0.1f) capture("refraction_stripe");
        EXPECT_FLOAT_EQ(o.scratch.refract_offset.u, 320.0f * c.strength / 512.0f);
        EXPECT_FLOAT_EQ(o.scratch.refract_offset.v, 240.0f * c.strength / 256.0f);
        // The stripe (12 columns) now shows shift columns further left.
        const int seen = reddest_column();
        ASSERT_GE(seen, 0) << "no stripe left";
        EXPECT_GE(seen, stripe - c.shift - 1);
        EXPECT_LE(seen, stripe - c.shift + 12);
        if (c.shift > 12) {
            EXPECT_LT(testgl::pixel_at(stripe + 6, window_height / 2).r, 40);
        }
    }
}

TEST_F(Refraction, ScreenCoordinatesAndACopyOnlyInsideTheWindow) {
    set_caps(all_paths[0]);
    SceneObject o = glass(0.05f);
    // Moved right so that its box straddles the window's right edge.
    for (Vec3& v : o.mesh.vertices) v.x += 3.0f;
    compute_bbox(o);
    GLuint tex = o.bump.refract_texture;
    // Mark the texture so that what the copy wrote shows.
    std::vector<uint8_t> marks(512 * 256 * 4, 77);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 256, GL_RGBA, GL_UNSIGNED_BYTE, marks.data());
    clear(0, 0, 1);
    refraction_prepare(o);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const auto px = texture_pixels(tex);
    auto texel = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * 512 + x) * 4]; };
    // Inside the window and the widened box: the blue of the window.
    EXPECT_EQ(texel(319, 120)[2], 255);
    EXPECT_EQ(texel(319, 120)[0], 0);
    // Beyond the window's right edge nothing was copied.
    EXPECT_EQ(texel(330, 120)[0], 77);
    EXPECT_EQ(texel(330, 120)[2], 77);
    // Far left of the box (the box starts right of the middle) nothing either.
    EXPECT_EQ(texel(5, 120)[0], 77);
    // Every vertex has its window position over the texture size.
    for (std::size_t i = 0; i < o.mesh.vertices.size(); ++i) {
        const ScreenPoint p = screen_of(o.mesh.vertices[i].x, o.mesh.vertices[i].y);
        EXPECT_NEAR(o.mesh.tex_coords[i].u * 512.0f, p.x, 1.0f) << i;
        EXPECT_NEAR(o.mesh.tex_coords[i].v * 256.0f, p.y, 1.0f) << i;
    }
}

TEST_F(Refraction, WithoutTheDotProductNothingIsPreparedOrShifted) {
    for (const Caps& caps : {all_paths[2], all_paths[6]}) {
        SCOPED_TRACE(caps.name);
        set_caps(caps);
        SceneObject o = glass(0.1f);
        const std::vector<TexCoord> before = o.mesh.tex_coords;
        stripe_background(200);
        const Vec3 light{0, 0, 10};
        draw(o, std::span<const Vec3>(&light, 1));
        EXPECT_EQ(o.scratch.refract_offset.u, 0.0f);
        ASSERT_EQ(o.mesh.tex_coords.size(), before.size());
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(o.mesh.tex_coords[i].u, before[i].u);
        // No shifted stripe: the red is where it was or gone.
        const int seen = reddest_column();
        EXPECT_TRUE(seen < 0 || seen >= 200) << seen;
    }
}

// ---- In a scene -----------------------------------------------------------------------------------

// A bump-mapped square finished with its scene and drawn by the scene pass:
// the lights reach the relief in the object's own space, wherever the
// object is placed.
TEST_F(Bump, ASceneFinishesAndDrawsTheReliefTowardsItsLight) {
    struct Case {
        const char* what;
        Caps caps;
    };
    for (const Case& c : {Case{"dot product", all_paths[0]}, Case{"emboss", all_paths[2]}}) {
        SCOPED_TRACE(c.what);
        set_caps(c.caps);
        const bool dot3 = bump_dot3_path();
        constexpr float place_x = 3.0f;
        for (float side : {1.0f, -1.0f}) {
            SCOPED_TRACE(side > 0 ? "light at +x" : "light at -x");
            scene_state_reset();
            Scene& s = scene_state().scene_list.emplace_back();
            scene_init(s, "BUMPY");
            s.ambient_enabled = false;
            SceneCamera cam;
            cam.name = "CAMERA01";
            cam.position = {0, -10, 0};
            cam.target = {0, 0, 0};
            s.cameras.push_back(cam);
            SceneLight light;
            light.name = "OMNI01";
            light.color = {1, 1, 1};
            // Both lights lie at +x in the scene; only in the object's own
            // space is one of them on its -x side.
            light.position = {place_x + side * 2.5f, -2.0f, 0.0f};
            s.lights.push_back(light);
            // A square in the x-z plane facing the camera (-y), u along x and
            // v along z, placed at x = place_x.
            const float half = 2.0f;
            SceneObject o;
            o.name = "PLATE";
            constexpr int cells = 8;
            for (int j = 0; j <= cells; ++j)
                for (int i = 0; i <= cells; ++i) {
                    const float u = float(i) / cells, v = float(j) / cells;
                    o.mesh.vertices.push_back({-half + 2 * half * u, 0.0f, -half + 2 * half * v});
                    if (dot3) {
                        o.mesh.tex_coords.push_back({u, v});
                    } else {
                        // Along the emboss basis of normal -y: tangent (-1, 0, 1) / sqrt 2,
                        // binormal (-1, 0, -1) / sqrt 2.
                        const float x = -half + 2 * half * u, z = -half + 2 * half * v;
                        const float k = 1.0f / (2 * half * std::sqrt(2.0f));
                        o.mesh.tex_coords.push_back({0.5f + (-x + z) * k, 0.5f + (-x - z) * k});
                    }
                }
            for (int j = 0; j < cells; ++j)
                for (int i = 0; i < cells; ++i) {
                    const int a = j * (cells + 1) + i, b = a + 1, cc = a + cells + 2, d = a + cells + 1;
                    o.mesh.faces.push_back({a, b, cc});
                    o.mesh.faces.push_back({a, cc, d});
                }
            compute_normals(o);
            compute_bbox(o);
            o.textured = false;
            o.bump.bumpmap_on = true;
            o.bump.bump_texture = texture_from(dot3 ? normal_image({1, 0, 0}, {0, 0, 1}, {0, -1, 0}) : height_image(false),
                                          relief_size, relief_size, GL_LINEAR);
            o.bump.bump_texture2 = texture_from(height_image(true), relief_size, relief_size, GL_LINEAR);
            spline_init(o.position_track, 1);
            spline_add_key(o.position_track, 0, 0.0f, place_x, 0.0f, 0.0f);
            spline_compute_tangents(o.position_track);
            s.objects.push_back(o);
            finish_scene();
            const SceneObject& done = s.objects[0];
            ASSERT_EQ(done.mesh.tangents.size(), done.mesh.vertices.size());
            ASSERT_EQ(done.mesh.tex_coords2.size(), done.mesh.vertices.size());
            if (!dot3) {
                // The emboss basis of normal -y.
                const float r = 1.0f / std::sqrt(2.0f);
                EXPECT_NEAR(done.mesh.tangents[0].x, -r, 1e-6f);
                EXPECT_NEAR(done.mesh.tangents[0].z, r, 1e-6f);
                EXPECT_NEAR(done.mesh.binormals[0].x, -r, 1e-6f);
                EXPECT_NEAR(done.mesh.binormals[0].z, -r, 1e-6f);
            }
            clear();
            scene_render(s, 0, 0);
            if (side > 0) capture(std::string("scene_") + (dot3 ? "dot3" : "emboss"));
            // Scene x grows to the left of the picture (the camera's up is -z).
            const float flank = (dot3 ? cone : plateau).middle() * 2 * half;
            auto grey_of_scene_x = [&](float x) {
                const double sx = window_width / 2.0 - (window_width / 2.0) * x * 2.414213562373095 / 1.3333 / 10.0;
                const auto px = testgl::read_pixels(static_cast<int>(sx) - 2, window_height / 2 - 2, 5, 5);
                double sum = 0;
                for (std::size_t i = 0; i < px.size(); i += 4) sum += (px[i] + px[i + 1] + px[i + 2]) / 3.0;
                return sum / 25.0;
            };
            const double toward = grey_of_scene_x(place_x + side * flank);
            const double away = grey_of_scene_x(place_x - side * flank);
            EXPECT_GT(toward, 60.0);
            EXPECT_GT(toward, away + 25.0) << toward << " vs " << away;
        }
    }
    scene_state_reset();
}

// ---- State -------------------------------------------------------------------------------------

TEST_F(Bump, EveryPathGivesBackTheStateItFound) {
    for (const Caps& caps : all_paths) {
        for (bool refracting : {false, true})
            for (bool textured : {false, true}) {
                SCOPED_TRACE(std::string(caps.name) + (refracting ? ", refracting" : "") +
                             (textured ? ", textured" : ""));
                set_caps(caps);
                SceneObject o = make_quad(plain_coords, 2);
                o.bump.bumpmap_on = true;
                o.bump.bump_texture = solid_texture(128, 128, 255);
                o.bump.bump_texture2 = solid_texture(128, 128, 128);
                o.textured = textured;
                o.texture = solid_texture(200, 200, 200);
                o.bump.refractmap_on = refracting;
                o.bump.refract_strength = 0.02f;
                o.bump.refract_texture = texture_from({}, 512, 256, GL_LINEAR);
                bump_fit_arrays(o);
                clear();
                glEnable(GL_FOG);
                const GLfloat fog[4] = {0.8f, 0.6f, 0.4f, 1.0f};
                glFogfv(GL_FOG_COLOR, fog);
                glColor4f(0.3f, 0.4f, 0.5f, 0.6f);
                const Vec3 light{1, 1, 5};
                draw(o, std::span<const Vec3>(&light, 1));
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
                GLfloat fog_after[4];
                glGetFloatv(GL_FOG_COLOR, fog_after);
                for (int i = 0; i < 4; ++i) EXPECT_EQ(fog_after[i], fog[i]);
                GLfloat colour[4];
                glGetFloatv(GL_CURRENT_COLOR, colour);
                EXPECT_FLOAT_EQ(colour[0], 0.3f);
                EXPECT_FLOAT_EQ(colour[3], 0.6f);
                EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
                EXPECT_FALSE(glIsEnabled(GL_BLEND));
                GLboolean depth_mask = GL_FALSE;
                glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
                EXPECT_TRUE(depth_mask);
                GLint active = 0, client = 0;
                glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
                glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &client);
                EXPECT_EQ(active, GL_TEXTURE0);
                EXPECT_EQ(client, GL_TEXTURE0);
                // Both units back to plain modulation, unit 1 off.
                for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1}) {
                    glActiveTexture(unit);
                    GLint mode = 0, scale = 0;
                    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
                    glGetTexEnviv(GL_TEXTURE_ENV, GL_RGB_SCALE, &scale);
                    // Unit 0 keeps the mode of its last texture, as after any
                    // texture pass; no combiner is left behind.
                    if (unit == GL_TEXTURE1)
                        EXPECT_EQ(mode, GL_MODULATE);
                    else
                        EXPECT_NE(mode, GL_COMBINE);
                    EXPECT_EQ(scale, 1) << unit;
                    if (unit == GL_TEXTURE1) {
                        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
                    }
                }
                glActiveTexture(GL_TEXTURE0);
                glClientActiveTexture(GL_TEXTURE1);
                EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
                glClientActiveTexture(GL_TEXTURE0);
                glDisable(GL_FOG);
                glColor4f(1, 1, 1, 1);
            }
    }
}

TEST_F(Bump, ArraysThatNoLongerMatchTheMeshAreFittedBeforeUse) {
    // A skin rebuilt with more vertices than at the scene's finish: the
    // passes must not read the old, shorter arrays.
    for (const Caps& caps : {all_paths[0], all_paths[4]}) {
        SCOPED_TRACE(caps.name);
        set_caps(caps);
        SceneObject o = make_quad(plain_coords, 2);
        o.bump.bumpmap_on = true;
        o.bump.bump_texture = solid_texture(128, 128, 255);
        o.bump.bump_texture2 = solid_texture(128, 128, 128);
        o.mesh.tangents.assign(2, Vec3{});
        o.mesh.binormals.clear();
        o.mesh.tex_coords2.assign(1, TexCoord{});
        const Vec3 light{0, 0, 5};
        clear();
        engine_reset();
        draw(o, std::span<const Vec3>(&light, 1));
        EXPECT_EQ(o.mesh.tangents.size(), o.mesh.vertices.size());
        EXPECT_EQ(o.mesh.binormals.size(), o.mesh.vertices.size());
        EXPECT_EQ(o.mesh.tex_coords2.size(), o.mesh.vertices.size());
        EXPECT_EQ(engine().stat_objs, 1);
    }
}

}  // namespace
