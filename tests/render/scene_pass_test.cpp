// The scene pass drawn for real and read back: where objects land for a
// known camera, grid copies, fog, blended, fur and refracting objects, the
// hierarchy, the camera's look-ahead, the lights, and the OpenGL state the
// pass leaves behind.
//
// The scenes are built in memory. Objects are flat squares in the x-z plane
// facing the camera (or cubes), textured with one flat colour and drawn
// unlit unless a test is about the lights, so every covered pixel has a
// known colour whatever passes object drawing chooses for the default
// surface (texture map, MODULATE).
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "common/engine_state.h"
#include "cubes.h"
#include "display_paths.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "platform/gl.h"
#include "render/render.h"
#include "render/render_local.h"
#include "saved_display_state.h"
#include "scene_teardown.h"
#include "scene/scene.h"
#include "textures/textures.h"

namespace {

constexpr int W = testgl::window_width;
constexpr int H = testgl::window_height;
constexpr double cot_half_fov = 2.414213562373095;  // 1 / tan(22.5 deg)
constexpr double aspect = 1.3333;
constexpr float camera_distance = 10.0f;

struct Colour {
    int r, g, b;
};
constexpr Colour red{255, 0, 0};
constexpr Colour green{0, 255, 0};
constexpr Colour blue{0, 0, 255};
constexpr Colour white{255, 255, 255};
constexpr Colour orange{200, 80, 40};

// Where a scene point lands in the window for the test camera: at
// (0, -camera_distance, 0) looking at the origin. The pass's up vector
// works out to -z, so the camera's right is -x: scene x grows to the left
// of the picture and scene z downwards.
struct ScreenPoint {
    double x, y;
};
ScreenPoint project(double x, double y, double z) {
    const double depth = y + camera_distance;
    return {W / 2.0 + (W / 2.0) * (-x * cot_half_fov / aspect / depth), H / 2.0 + (H / 2.0) * (-z * cot_half_fov / depth)};
}
// Half the size in pixels (x, y) of a length at a depth.
double half_pixels_x(double half, double depth) { return (W / 2.0) * half * cot_half_fov / aspect / depth; }
double half_pixels_y(double half, double depth) { return (H / 2.0) * half * cot_half_fov / depth; }

class Frame {
public:
    Frame() : pixels_(testgl::read_pixels(0, 0, W, H)) {}
    testgl::Rgba at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)) * 4;
        return {pixels_[i], pixels_[i + 1], pixels_[i + 2], pixels_[i + 3]};
    }
    testgl::Rgba at(ScreenPoint p) const { return at(static_cast<int>(p.x), static_cast<int>(p.y)); }
    bool dark(int x, int y) const {
        const testgl::Rgba p = at(x, y);
        return p.r < 8 && p.g < 8 && p.b < 8;
    }
    // The box around every pixel that is not dark, if any.
    struct Box {
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        double cx() const { return (x0 + x1 + 1) / 2.0; }
        double cy() const { return (y0 + y1 + 1) / 2.0; }
    };
    std::optional<Box> lit_box() const {
        Box b;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (!dark(x, y)) {
                    b.x0 = std::min(b.x0, x);
                    b.x1 = std::max(b.x1, x);
                    b.y0 = std::min(b.y0, y);
                    b.y1 = std::max(b.y1, y);
                }
        if (b.x1 < 0) return std::nullopt;
        return b;
    }
    // Runs of lit pixels along one row: (first, last) columns.
    std::vector<std::pair<int, int>> row_runs(int y) const {
        std::vector<std::pair<int, int>> runs;
        for (int x = 0; x < W; ++x) {
            if (dark(x, y)) continue;
            if (!runs.empty() && runs.back().second == x - 1)
                runs.back().second = x;
            else
                runs.emplace_back(x, x);
        }
        return runs;
    }
    std::vector<std::pair<int, int>> column_runs(int x) const {
        std::vector<std::pair<int, int>> runs;
        for (int y = 0; y < H; ++y) {
            if (dark(x, y)) continue;
            if (!runs.empty() && runs.back().second == y - 1)
                runs.back().second = y;
            else
                runs.emplace_back(y, y);
        }
        return runs;
    }

private:
    std::vector<uint8_t> pixels_;
};

void expect_colour(const testgl::Rgba& p, const Colour& c, int tolerance, const char* what) {
    EXPECT_NEAR(p.r, c.r, tolerance) << what;
    EXPECT_NEAR(p.g, c.g, tolerance) << what;
    EXPECT_NEAR(p.b, c.b, tolerance) << what;
}

// A texture of one row of texels, sampled without filtering.
GLuint row_texture(std::initializer_list<Colour> texels) {
    std::vector<uint8_t> rgba;
    for (const Colour& c : texels)
        for (int v : {c.r, c.g, c.b, 255}) rgba.push_back(static_cast<uint8_t>(v));
    return testgl::texture_from(rgba, static_cast<int>(texels.size()), 1);
}

void place(SplineTrack& track, float x, float y, float z) {
    spline_init(track, 1);
    spline_add_key(track, 0, 0.0f, x, y, z);
    spline_compute_tangents(track);
}

struct Key {
    int32_t time;
    float x, y, z;
};
void keys(SplineTrack& track, std::initializer_list<Key> ks) {
    spline_init(track, static_cast<uint32_t>(ks.size()));
    for (const Key& k : ks) spline_add_key(track, k.time, 0.0f, k.x, k.y, k.z);
    spline_compute_tangents(track);
}

void finish(SceneObject& o) {
    compute_normals(o);
    compute_bbox(o);
}

// A square of side 2 x half in the x-z plane around the origin, its front
// (counter-clockwise) side towards -y, the camera's side.
SceneObject square(const char* name, float half, GLuint texture) {
    SceneObject o;
    o.name = name;
    o.mesh.vertices = {{-half, 0, -half}, {half, 0, -half}, {half, 0, half}, {-half, 0, half}};
    o.mesh.tex_coords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    o.mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    o.texture = texture;
    finish(o);
    return o;
}

Scene camera_scene() {
    Scene s;
    scene_init(s, "MODELS\\TEST.3DS");
    SceneCamera cam;
    cam.name = "CAMERA01";
    cam.position = {0, -camera_distance, 0};
    cam.target = {0, 0, 0};
    s.cameras.push_back(cam);
    return s;
}

bool texture_matrix_is_identity() {
    GLfloat m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    for (int i = 0; i < 16; ++i)
        if (m[i] != (i % 5 == 0 ? 1.0f : 0.0f)) return false;
    return true;
}

class ScenePass : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::scene_base_state();
        glEnable(GL_NORMALIZE);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        engine().stat_objs = 0;
        engine().stat_objpolys = 0;
    }
    void TearDown() override {
        testgl::end_scene_test(textures_);
    }
    GLuint texture(std::initializer_list<Colour> texels) {
        textures_.push_back(row_texture(texels));
        return textures_.back();
    }
    void clear() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }

    testsupport::SavedDisplayState saved_;
    std::vector<GLuint> textures_;
};

// ---- Where things land -----------------------------------------------------------

TEST_F(ScenePass, ACubeCoversItsBoxInItsColourAndNothingElse) {
    Scene s = camera_scene();
    s.ambient_enabled = false;
    SceneObject box = testgl::cube("CUBE", texture({orange}), {.half = 1.0f});
    box.mesh.face_flags.assign(box.mesh.faces.size(), 0);
    s.objects.push_back(box);
    clear();
    scene_render(s, 0, 0);
    const Frame frame;

    // The front face at depth 9 hides the rest of the cube.
    const double hx = half_pixels_x(1.0, 9.0), hy = half_pixels_y(1.0, 9.0);
    int wrong_inside = 0, lit_outside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double dx = std::fabs(x + 0.5 - W / 2.0), dy = std::fabs(y + 0.5 - H / 2.0);
            if (dx < hx - 1.5 && dy < hy - 1.5) {
                const testgl::Rgba p = frame.at(x, y);
                if (std::abs(p.r - orange.r) > 3 || std::abs(p.g - orange.g) > 3 || std::abs(p.b - orange.b) > 3)
                    ++wrong_inside;
            } else if (dx > hx + 1.5 || dy > hy + 1.5) {
                if (!frame.dark(x, y)) ++lit_outside;
            }
        }
    EXPECT_EQ(wrong_inside, 0);
    EXPECT_EQ(lit_outside, 0);
    EXPECT_EQ(engine().stat_objs, 1);
}

TEST_F(ScenePass, ASceneWithoutCamerasDrawsInTheIdentityView) {
    // No camera: the model-view matrix stays identity, so the eye sits at
    // the origin looking down -z.
    Scene s;
    scene_init(s, "NOCAM");
    s.ambient_enabled = false;
    SceneObject o = square("SQ", 1.0f, texture({red}));
    // Turn the square to face +z (towards the eye) and put it 10 in front.
    for (Vec3& v : o.mesh.vertices) v = Vec3{v.x, v.z, -10.0f};
    finish(o);
    s.objects.push_back(o);
    clear();
    scene_render(s, 0, 0);
    const auto box = Frame().lit_box();
    ASSERT_TRUE(box.has_value());
    EXPECT_NEAR(box->cx(), W / 2.0, 1.0);
    EXPECT_NEAR(box->cy(), H / 2.0, 1.0);
}

struct GridCase {
    const char* what;
    Vec3 count;
    Vec3 spacing;
    int copies;           // objects drawn
    int runs_across;      // lit runs along the middle row
    int runs_down;        // lit runs along the middle column
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.what; }

class GridCopies : public ScenePass, public ::testing::WithParamInterface<GridCase> {};

TEST_P(GridCopies, AreSpacedByTheBoxExtentTimesTheSpacing) {
    const GridCase& c = GetParam();
    Scene s = camera_scene();
    s.ambient_enabled = false;
    SceneObject o = square("SQ", 1.0f, texture({white}));
    o.copies.copy_count = c.count;
    o.copies.copy_spacing = c.spacing;
    s.objects.push_back(o);
    clear();
    scene_render(s, 0, 0);
    const Frame frame;
    EXPECT_EQ(engine().stat_objs, c.copies) << c.what;

    const double hx = half_pixels_x(1.0, 10.0), hy = half_pixels_y(1.0, 10.0);
    const auto across = frame.row_runs(H / 2);
    ASSERT_EQ(static_cast<int>(across.size()), c.runs_across) << c.what;
    const int nx = static_cast<int>(std::lround(c.count.x));
    for (int i = -nx; i <= nx && c.runs_across == 2 * nx + 1 && nx > 0; ++i) {
        // The box is 2 wide; copy i sits at i x spacing x 2 (scene x grows
        // to the left of the picture, so the runs come in reverse order).
        const ScreenPoint p = project(i * c.spacing.x * 2.0, 0, 0);
        const auto& run = across[static_cast<std::size_t>(nx - i)];
        EXPECT_NEAR((run.first + run.second + 1) / 2.0, p.x, 1.5) << c.what << " copy " << i;
        EXPECT_NEAR(run.second + 1 - run.first, 2 * hx, 2.0) << c.what << " copy " << i;
    }
    const auto down = frame.column_runs(W / 2);
    ASSERT_EQ(static_cast<int>(down.size()), c.runs_down) << c.what;
    const int nz = static_cast<int>(std::lround(c.count.z));
    for (int k = -nz; k <= nz && c.runs_down == 2 * nz + 1 && nz > 0; ++k) {
        const ScreenPoint p = project(0, 0, k * c.spacing.z * 2.0);
        const auto& run = down[static_cast<std::size_t>(nz - k)];
        EXPECT_NEAR((run.first + run.second + 1) / 2.0, p.y, 1.5) << c.what << " copy " << k;
        EXPECT_NEAR(run.second + 1 - run.first, 2 * hy, 2.0) << c.what << " copy " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ScenePass, GridCopies,
    ::testing::Values(GridCase{"no copies", {0, 0, 0}, {0, 0, 0}, 1, 1, 1},
                      GridCase{"three across", {1, 0, 0}, {1.5f, 0, 0}, 3, 3, 1},
                      GridCase{"three down", {0, 0, 1}, {0, 0, 1.5f}, 3, 1, 3},
                      GridCase{"nine in a plane", {1, 0, 1}, {1.5f, 0, 1.5f}, 9, 3, 3},
                      GridCase{"counts are rounded", {0.4f, 0, 1.4f}, {1.5f, 0, 1.5f}, 3, 1, 3},
                      GridCase{"a negative count leaves no copy", {-1, 0, 0}, {1.5f, 0, 0}, 0, 0, 0},
                      GridCase{"huge counts are bounded", {1e9f, 0, 0}, {1.5f, 0, 0}, 21, 5, 1}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(ScenePass, ACopyTextureScaleSpreadsOneTextureOverTheGrid) {
    struct Case {
        float scale;
        Colour left, middle, right;  // as seen in the picture
    };
    const GLuint stripes = texture({red, green, blue});
    // Copy -1 (scene x -3, right in the picture) shows the first third of
    // the texture, copy +1 the last; without spreading every copy shows the
    // whole texture, whose middle is green.
    for (const Case& c : {Case{1.0f, blue, green, red}, Case{0.0f, green, green, green}}) {
        Scene s = camera_scene();
        s.ambient_enabled = false;
        SceneObject o = square("SQ", 1.0f, stripes);
        o.copies.copy_count = {1, 0, 0};
        o.copies.copy_spacing = {1.5f, 0, 0};
        o.copies.copy_texture = c.scale;
        s.objects.push_back(o);
        clear();
        scene_render(s, 0, 0);
        const Frame frame;
        expect_colour(frame.at(project(3, 0, 0)), c.left, 3, "left copy");
        expect_colour(frame.at(project(0, 0, 0)), c.middle, 3, "middle copy");
        expect_colour(frame.at(project(-3, 0, 0)), c.right, 3, "right copy");
        EXPECT_TRUE(texture_matrix_is_identity());
    }
}

TEST_F(ScenePass, AKeyframedChildFollowsItsParent) {
    Scene s = camera_scene();
    s.ambient_enabled = false;
    SceneObject parent;
    parent.name = "PARENT";
    parent.is_dummy = true;
    parent.scratch.visible = false;
    keys(parent.position_track, {{0, 0, 0, 0}, {100, 2, 0, 0}});
    rotation_track_init(parent.rotation_track, 2);
    rotation_track_add_key(parent.rotation_track, 0, Quat{1, 0, 0, 0});
    const float h = std::sqrt(0.5f);
    rotation_track_add_key(parent.rotation_track, 100, Quat{h, 0, h, 0});  // a quarter turn about y: x goes to z
    s.objects.push_back(parent);
    SceneObject child = square("CHILD", 0.5f, texture({white}));
    child.parent_name = "PARENT";
    place(child.position_track, 2, 0, 0);
    s.objects.push_back(child);

    struct Case {
        int32_t t;
        Vec3 expected;  // the child's centre in the scene
    };
    // At 100 the parent has moved by (2, 0, 0) and turned the child's own
    // offset (2, 0, 0) to (0, 0, 2); applied the other way round the child
    // would sit at (4, 0, 0).
    for (const Case& c : {Case{0, {2, 0, 0}}, Case{100, {2, 0, 2}}}) {
        clear();
        scene_render(s, c.t, c.t);
        const auto box = Frame().lit_box();
        ASSERT_TRUE(box.has_value()) << c.t;
        const ScreenPoint p = project(c.expected.x, c.expected.y, c.expected.z);
        EXPECT_NEAR(box->cx(), p.x, 1.5) << c.t;
        EXPECT_NEAR(box->cy(), p.y, 1.5) << c.t;
        EXPECT_EQ(engine().stat_objs, 1);
        engine().stat_objs = 0;
    }
}

TEST_F(ScenePass, ASoftBodyIsDrawnWhereItsVerticesAreWithoutItsTransform) {
    Scene s = camera_scene();
    s.ambient_enabled = false;
    SceneObject o = square("SOFT", 1.0f, texture({white}));
    place(o.position_track, 3, 0, 0);
    s.objects.push_back(o);
    for (bool soft : {false, true}) {
        s.objects[0].flex.flex_on = soft;
        clear();
        scene_render(s, 0, 0);
        const auto box = Frame().lit_box();
        ASSERT_TRUE(box.has_value());
        EXPECT_NEAR(box->cx(), project(soft ? 0 : 3, 0, 0).x, 1.5) << soft;
    }
}

// ---- Fog and blending ---------------------------------------------------------------

TEST_F(ScenePass, FogGrowsWithDistanceAndAdditiveObjectsAreNotFogged) {
    Scene s = camera_scene();
    s.ambient_enabled = false;
    s.fog_enabled = true;
    s.fog_color = {0, 0, 1};
    s.fog_start = 5;
    s.fog_end = 30;
    const GLuint tex = texture({red});
    struct Placed {
        const char* name;
        Vec3 at;
        bool blended;
        int32_t src;
        int expected_blue;  // linear fog: 255 x (z - start) / (end - start)
    };
    const std::array<Placed, 4> placed{{
        {"NEAR", {-3, 0, 0}, false, GL_SRC_ALPHA, 51},     // depth 10
        {"FAR", {3, 15, 3}, false, GL_SRC_ALPHA, 204},     // depth 25
        {"ADDITIVE", {-3, 15, 3}, true, GL_ONE, 0},        // depth 25, never fogged
        {"BLENDED", {3, 15, -3}, true, GL_SRC_ALPHA, 204}, // depth 25, fogged
    }};
    for (const Placed& p : placed) {
        SceneObject o = square(p.name, 1.0f, tex);
        place(o.position_track, p.at.x, p.at.y, p.at.z);
        o.blend_on = p.blended;
        o.blend_src = p.src;
        o.blend_dst = GL_ONE;
        s.objects.push_back(o);
    }
    clear();
    scene_render(s, 0, 0);
    const Frame frame;
    for (const Placed& p : placed) {
        const testgl::Rgba px = frame.at(project(p.at.x, p.at.y, p.at.z));
        EXPECT_NEAR(px.b, p.expected_blue, 12) << p.name;
        EXPECT_NEAR(px.r, 255 - p.expected_blue, 12) << p.name;
    }
    EXPECT_FALSE(glIsEnabled(GL_FOG));
}

TEST_F(ScenePass, BlendedObjectsShowBothSidesAndOpaqueOnesOnlyTheirFront) {
    struct Case {
        bool blended;
        bool expect_drawn;
    };
    for (const Case& c : {Case{false, false}, Case{true, true}}) {
        Scene s = camera_scene();
        s.ambient_enabled = false;
        SceneObject o = square("BACK", 1.0f, texture({white}));
        o.mesh.faces = {{0, 2, 1}, {0, 3, 2}};  // turned away from the camera
        finish(o);
        o.blend_on = c.blended;
        o.blend_src = GL_ONE;
        o.blend_dst = GL_ONE;
        s.objects.push_back(o);
        clear();
        scene_render(s, 0, 0);
        EXPECT_EQ(Frame().lit_box().has_value(), c.expect_drawn) << c.blended;
        // Culling and depth writes are on again after the blended objects.
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_TRUE(mask);
    }
}

TEST_F(ScenePass, RefractingObjectsAreDrawnAfterTheBlendedOnes) {
    Scene s = camera_scene();
    s.ambient_enabled = false;
    // An additive red square in front, a larger refracting green one behind
    // it. The blended square writes no depth, so the refracting one covers
    // it when drawn later; drawn earlier, the red would add to the green.
    SceneObject front = square("GLOW", 1.0f, texture({red}));
    front.blend_on = true;
    front.blend_src = GL_ONE;
    front.blend_dst = GL_ONE;
    s.objects.push_back(front);
    SceneObject back = square("GLASS", 2.0f, texture({green}));
    back.bump.refractmap_on = true;
    place(back.position_track, 0, 2, 0);
    s.objects.push_back(back);
    clear();
    scene_render(s, 0, 0);
    expect_colour(Frame().at(W / 2, H / 2), green, 3, "centre");
    EXPECT_EQ(engine().stat_objs, 2);
}

// ---- Fur -----------------------------------------------------------------------------

class FurShells : public ScenePass {
protected:
    Scene fur_scene(int32_t layers, float lod) {
        Scene s = camera_scene();
        s.ambient_enabled = false;
        SceneObject o = square("FUR", 1.0f, texture({red}));
        o.fur.fur_on = true;
        o.fur.fur_texture = texture({white});
        o.fur.fur_mode = GL_MODULATE;
        o.fur.fur_layers = layers;
        o.fur.fur_length = 0.5f;
        o.fur.fur_min_alpha = 1.0f;
        o.fur.fur_lag = 0.0f;
        o.scratch.fur_lod = lod;
        s.objects.push_back(o);
        return s;
    }
};

TEST_F(FurShells, GrowOutToTheFurLength) {
    // The outermost shell is scaled by 1 + length: the square of half size 1
    // reaches 1.5; with opaque shells its last layer is white.
    for (bool fur : {false, true}) {
        Scene s = fur_scene(4, 1.0f);
        s.objects[0].fur.fur_on = fur;
        clear();
        scene_render(s, 0, 0);
        const Frame frame;
        EXPECT_EQ(frame.dark(static_cast<int>(project(1.25, 0, 0).x), H / 2), !fur) << fur;
        EXPECT_TRUE(frame.dark(static_cast<int>(project(1.7, 0, 0).x), H / 2)) << fur;
        if (fur) expect_colour(frame.at(project(1.25, 0, 0)), white, 3, "outer shell");
        EXPECT_EQ(engine().stat_objs, fur ? 5 : 1);
        engine().stat_objs = 0;
        // Texture, mode and shell state are back as they were.
        const SceneObject& o = s.objects[0];
        EXPECT_EQ(o.texture, textures_[textures_.size() - 2]);
        EXPECT_EQ(o.fur.fur_texture, textures_.back());
        EXPECT_EQ(o.texture_mode, GL_MODULATE);
        EXPECT_EQ(o.scratch.fur_shell_scale.x, 0.0f);
        EXPECT_EQ(o.scratch.fur_shell_scale.z, 0.0f);
    }
}

TEST_F(FurShells, GravityBendsTheShellsButStaysTheObjectsOwn) {
    // Gravity of -0.5 along z squashes the outer shell towards +z about
    // the box's far corner (z = 1): it then spans z 1.25 down to -0.25 and
    // no shell reaches z = -1.25, which the unbent outer shell (half size
    // 1.5) covers. Each shell's share of the gravity goes to the transform
    // as an argument; the object's value and the fur values stay as loaded.
    for (bool bent : {false, true}) {
        Scene s = fur_scene(4, 1.0f);
        SceneObject& o = s.objects[0];
        const Vec3 gravity = bent ? Vec3{0, 0, -0.5f} : Vec3{};
        o.fur.fur_gravity = gravity;
        const std::vector<Vec3> skin = o.mesh.vertices;
        clear();
        scene_render(s, 0, 0);
        const Frame frame;
        const ScreenPoint below = project(0, 0, -1.25);
        EXPECT_EQ(frame.dark(static_cast<int>(below.x), static_cast<int>(below.y)), bent) << bent;
        // The shells are still drawn when bent: they reach past the object
        // (half size 1) on the far side.
        const ScreenPoint far = project(0, 0, 1.2);
        EXPECT_FALSE(frame.dark(static_cast<int>(far.x), static_cast<int>(far.y))) << bent;
        EXPECT_TRUE(vec3_equal(o.fur.fur_gravity, gravity)) << bent;
        EXPECT_EQ(o.texture, textures_[textures_.size() - 2]);
        EXPECT_EQ(o.fur.fur_texture, textures_.back());
        EXPECT_EQ(o.fur.fur_mode, GL_MODULATE);
        EXPECT_TRUE(vec3_equal(o.scratch.fur_shell_scale, Vec3{}));
        ASSERT_EQ(o.mesh.vertices.size(), skin.size());
        for (std::size_t v = 0; v < skin.size(); ++v) EXPECT_TRUE(vec3_equal(o.mesh.vertices[v], skin[v]));
    }
}

TEST_F(FurShells, LayerCountFollowsTheDetailFactorAndIsCappedAtFifty) {
    struct Case {
        int32_t layers;
        float lod;
        int shells;
    };
    for (const Case& c : {Case{10, 1.0f, 10}, Case{10, 0.5f, 5}, Case{10, 0.25f, 2}, Case{1000000, 1.0f, 50},
                          Case{0, 1.0f, 0}, Case{-5, 1.0f, 0}}) {
        Scene s = fur_scene(c.layers, c.lod);
        clear();
        engine().stat_objs = 0;
        scene_render(s, 0, 0);
        EXPECT_EQ(engine().stat_objs, 1 + c.shells) << c.layers << " x " << c.lod;
        EXPECT_EQ(s.objects[0].fur.fur_layers, c.layers);
    }
}

TEST_F(FurShells, ASoftBodyKeepsAHistoryRingOfAtLeastOneSkin) {
    struct Case {
        int32_t layers;
        float lag;
        std::size_t ring;
    };
    // rnd(lag x layers / 60), at least 1 (small lags round to 0), bounded.
    for (const Case& c : {Case{3, 0.0f, 1}, Case{10, 1.0f, 1}, Case{50, 6.0f, 5}, Case{50, 1e9f, max_fur_history},
                          Case{50, -30.0f, 1}}) {
        Scene s = fur_scene(c.layers, 1.0f);
        SceneObject& o = s.objects[0];
        o.flex.flex_on = true;
        o.fur.fur_lag = c.lag;
        const std::vector<Vec3> skin = o.mesh.vertices;
        clear();
        scene_render(s, 1, 0);
        EXPECT_EQ(o.fur.fur_history.size(), c.ring) << c.lag;
        EXPECT_EQ(o.fur.flex_history_pos, c.ring == 1 ? 0 : 1) << c.lag;
        // The current skin is back in place after the shells.
        ASSERT_EQ(o.mesh.vertices.size(), skin.size());
        for (std::size_t v = 0; v < skin.size(); ++v) EXPECT_TRUE(vec3_equal(o.mesh.vertices[v], skin[v]));
        EXPECT_EQ(engine().stat_objs, 1 + c.layers) << c.lag;
        engine().stat_objs = 0;
    }
}

TEST_F(FurShells, ARigidObjectsShellsTrailBehindItsMotion) {
    // The square moves right in the picture (scene x = 4 - 0.08 t). At
    // t = 100 the outer shell is drawn at its place of about frame 82,
    // three quarters of the way back to now: some 0.36 behind, on the left.
    Scene s = fur_scene(4, 1.0f);
    SceneObject& o = s.objects[0];
    o.fur.fur_length = 0.0f;
    o.fur.fur_lag = 30.0f;
    keys(o.position_track, {{0, 4, 0, 0}, {1000, -76, 0, 0}});
    clear();
    scene_render(s, 100, 99);
    const Frame frame;
    const double centre = project(-4, 0, 0).x, w = half_pixels_x(1.0, 10.0);
    EXPECT_FALSE(frame.dark(static_cast<int>(centre - w - 5), H / 2));  // trailing fur
    EXPECT_TRUE(frame.dark(static_cast<int>(centre - w - 16), H / 2));  // not further
    EXPECT_TRUE(frame.dark(static_cast<int>(centre + w + 3), H / 2));   // nothing ahead
}

TEST_F(FurShells, ASoftBodysShellsShowEarlierSkins) {
    // The skin moves right in the picture from frame to frame (scene x down
    // by 0.25 a frame); the lagging shells come from earlier skins, so fur
    // trails on the left and not on the right.
    Scene s = fur_scene(10, 1.0f);
    SceneObject& o = s.objects[0];
    o.flex.flex_on = true;
    o.fur.fur_length = 0.0f;
    o.fur.fur_lag = 30.0f;  // ring of 5 skins
    const std::vector<Vec3> rest = o.mesh.vertices;
    for (int32_t frame = 0; frame < 8; ++frame) {
        for (std::size_t v = 0; v < rest.size(); ++v) o.mesh.vertices[v] = Vec3{rest[v].x - 0.25f * frame, rest[v].y, rest[v].z};
        clear();
        scene_render(s, frame, frame - 1);
    }
    const Frame frame;
    const double now = project(-0.25 * 7, 0, 0).x;
    const double w = half_pixels_x(1.0, 10.0);
    EXPECT_FALSE(frame.dark(static_cast<int>(now - w - 10), H / 2));  // trailing fur
    EXPECT_TRUE(frame.dark(static_cast<int>(now + w + 3), H / 2));    // nothing ahead
}

// ---- Camera -------------------------------------------------------------------------

TEST_F(ScenePass, TheCameraTakesItsViewFromTheFirstFrameThatHasOne) {
    struct Case {
        const char* what;
        Vec3 undefined_at;  // the camera position before frame 5; the target is the origin
    };
    for (const Case& c : {Case{"position on the target", {0, 0, 0}}, Case{"looking straight down", {0, 0, 10}},
                          Case{"looking straight up", {0, 0, -10}}}) {
        Scene s = camera_scene();
        s.ambient_enabled = false;
        SceneCamera& cam = s.cameras[0];
        const Vec3 u = c.undefined_at;
        keys(cam.position_track, {{0, u.x, u.y, u.z}, {4, u.x, u.y, u.z}, {5, 0, -camera_distance, 0}});
        keys(cam.roll_track, {{0, 0, 0, 0}, {5, 90, 0, 0}});
        s.objects.push_back(square("SQ", 1.0f, texture({white})));
        clear();
        scene_render(s, 0, 0);
        EXPECT_FLOAT_EQ(cam.position.y, -camera_distance) << c.what;
        // The roll is read at the frame the view came from.
        EXPECT_FLOAT_EQ(cam.bank, 90.0f) << c.what;
        const auto box = Frame().lit_box();
        ASSERT_TRUE(box.has_value()) << c.what;
        EXPECT_NEAR(box->cx(), W / 2.0, 1.0) << c.what;
        EXPECT_NEAR(box->cy(), H / 2.0, 1.0) << c.what;
    }
}

TEST_F(ScenePass, ACameraWithoutAViewKeepsItsLastGoodViewAndDoesNotHang) {
    Scene s = camera_scene();
    s.ambient_enabled = false;
    SceneObject o = square("SQ", 1.0f, texture({white}));
    place(o.position_track, 2, 0, 0);
    s.objects.push_back(o);
    clear();
    scene_render(s, 0, 0);
    const auto good = Frame().lit_box();
    ASSERT_TRUE(good.has_value());

    struct Case {
        const char* what;
        std::vector<Key> position;
    };
    const std::vector<Case> cases{
        {"on the target forever", {{0, 0, 0, 0}}},
        {"on the target over a long stretch", {{0, 0, 0, 0}, {2000000000, 0, 0, 0}}},
        {"on the target to the last frame", {{0, 0, 0, 0}, {std::numeric_limits<int32_t>::max(), 0, 0, 0}}},
        {"above the target forever", {{-100, 0, 0, 10}, {100, 0, 0, 20}, {std::numeric_limits<int32_t>::max(), 0, 0, 5}}},
    };
    for (const Case& c : cases) {
        SceneCamera& cam = s.cameras[0];
        spline_init(cam.position_track, static_cast<uint32_t>(c.position.size()));
        for (const Key& k : c.position) spline_add_key(cam.position_track, k.time, 0.0f, k.x, k.y, k.z);
        spline_compute_tangents(cam.position_track);
        for (int32_t t : {20, std::numeric_limits<int32_t>::max() - 5}) {
            clear();
            const auto started = std::chrono::steady_clock::now();
            scene_render(s, t, t - 1);
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            // Not a speed check: a search without bound would run for hours.
            EXPECT_LT(seconds, 60.0) << c.what;
            EXPECT_FLOAT_EQ(cam.position.y, -camera_distance) << c.what;
            const auto box = Frame().lit_box();
            ASSERT_TRUE(box.has_value()) << c.what;
            EXPECT_EQ(box->x0, good->x0) << c.what;
            EXPECT_EQ(box->y0, good->y0) << c.what;
            EXPECT_EQ(box->x1, good->x1) << c.what;
        }
    }
}

TEST_F(ScenePass, ACameraThatNeverHadAViewLeavesTheViewAlone) {
    Scene s = camera_scene();
    s.cameras[0].position = {1, 2, 3};
    s.cameras[0].target = {1, 2, 3};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    scene_setup_camera(s, 0);
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST_F(ScenePass, TheCameraRollAndDepthScaleApplyToTheView) {
    struct Case {
        float roll;
        float zscale;
        Vec3 seen_at;  // the scene point whose place the square's centre takes
    };
    // A square at scene (2, 0, 0), eye (-2, 0, -10). A roll of 90 degrees
    // turns the eye's x to its y: eye (0, -2, -10), where scene (0, 0, 2)
    // lies. A depth scale of 0.5 brings it to eye depth 5.
    for (const Case& c : {Case{0, 1, {2, 0, 0}}, Case{90, 1, {0, 0, 2}}, Case{0, 0.5f, {2, -5, 0}}}) {
        Scene s = camera_scene();
        s.ambient_enabled = false;
        s.cameras[0].bank = c.roll;
        s.cameras[0].zscale = c.zscale;
        SceneObject o = square("SQ", 0.5f, texture({white}));
        place(o.position_track, 2, 0, 0);
        s.objects.push_back(o);
        clear();
        scene_render(s, 0, 0);
        const auto box = Frame().lit_box();
        ASSERT_TRUE(box.has_value()) << c.roll;
        const ScreenPoint p = project(c.seen_at.x, c.seen_at.y, c.seen_at.z);
        EXPECT_NEAR(box->cx(), p.x, 1.5) << c.roll << " " << c.zscale;
        EXPECT_NEAR(box->cy(), p.y, 1.5) << c.roll << " " << c.zscale;
        const double depth = c.seen_at.y + camera_distance;
        EXPECT_NEAR(box->x1 + 1 - box->x0, 2 * half_pixels_x(0.5, depth), 2.0);
    }
}

// ---- Lights --------------------------------------------------------------------------

TEST_F(ScenePass, LightColoursPulsateAndAreClampedToOne) {
    struct Case {
        const char* what;
        float colour, rate, depth, phase;
        float expected;
    };
    // sin((phase + t) x pi x rate) at t = 0: rate 0.5 with phase 1 gives 1,
    // with phase 3 gives -1.
    for (const Case& c : {Case{"rate 0 keeps the colour", 0.5f, 0.0f, 0.3f, 0.0f, 0.5f},
                          Case{"within range", 0.4f, 0.5f, 0.2f, 1.0f, 0.6f},
                          Case{"above 1 is clamped", 0.9f, 0.5f, 0.5f, 1.0f, 1.0f},
                          Case{"below 0 is clamped", 0.2f, 0.5f, 0.5f, 3.0f, 0.0f}}) {
        Scene s = camera_scene();
        s.ambient = {0.1f, 0.2f, 0.3f};
        SceneLight l;
        l.name = "OMNI01";
        l.color = {c.colour, c.colour, c.colour};
        l.pulsate_rate = c.rate;
        l.pulsate_depth = c.depth;
        l.pulsate_phase = c.phase;
        s.lights.push_back(l);
        scene_render(s, 0, 0);
        GLfloat diffuse[4], ambient[4], specular[4], model[4];
        glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        glGetLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glGetLightfv(GL_LIGHT0, GL_SPECULAR, specular);
        glGetFloatv(GL_LIGHT_MODEL_AMBIENT, model);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(diffuse[k], c.expected, 1e-5) << c.what;
            EXPECT_EQ(ambient[k], 0.0f);
            EXPECT_EQ(specular[k], 1.0f);
        }
        EXPECT_EQ(diffuse[3], 1.0f);
        EXPECT_NEAR(model[0], 0.1f, 1e-6);
        EXPECT_NEAR(model[2], 0.3f, 1e-6);
        EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
        EXPECT_FALSE(glIsEnabled(GL_LIGHT1));
    }
}

TEST_F(ScenePass, LightingIsUsedOnlyWithTheSwitchOnAndLights) {
    struct Case {
        bool switch_on;
        int lights;
        bool lit;
    };
    for (const Case& c : {Case{true, 1, true}, Case{false, 1, false}, Case{true, 0, false}, Case{true, 10, true}}) {
        Scene s = camera_scene();
        s.ambient_enabled = c.switch_on;
        for (int i = 0; i < c.lights; ++i) {
            SceneLight l;
            l.color = {1, 1, 1};
            s.lights.push_back(l);
        }
        glEnable(GL_LIGHT3);
        scene_render(s, 0, 0);
        EXPECT_EQ(static_cast<bool>(glIsEnabled(GL_LIGHTING)), c.lit) << c.switch_on << " " << c.lights;
        // Lights past the eighth have no OpenGL light and are left out.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(static_cast<bool>(glIsEnabled(static_cast<GLenum>(GL_LIGHT0 + i))), c.lit && i < c.lights)
                << c.lights << " light " << i;
    }
}

TEST_F(ScenePass, AttractedLightsIntegrateOnePerElapsedFrame) {
    struct Case {
        int32_t t, t_prev;
        float expected_x;
    };
    // A light at rest at the origin, an attractor of strength 0.4 at x = 2:
    // step 1 velocity 2 x 0.4 / 4 = 0.2, position 0.2; step 2 velocity
    // 0.2 + 1.8 x 0.4 / 3.24, position 0.2 + that.
    const float two_steps = 0.2f + (0.2f + 1.8f * 0.4f / 3.24f);
    for (const Case& c : {Case{7, 7, 0.0f}, Case{8, 7, 0.2f}, Case{9, 7, two_steps}, Case{2, 7, 0.0f}}) {
        Scene s = camera_scene();
        SceneLight l;
        l.color = {1, 1, 1};
        l.attractors.push_back(LightAttractor{{2, 0, 0}, 0.4f});
        keys(l.position_track, {{0, 5, 5, 5}});  // ignored: attractors move the light
        s.lights.push_back(l);
        scene_render(s, c.t, c.t_prev);
        EXPECT_NEAR(s.lights[0].position.x, c.expected_x, 1e-5) << c.t - c.t_prev;
        EXPECT_EQ(s.lights[0].position.y, 0.0f);
    }
}

TEST_F(ScenePass, AnyElapsedTimeIsIntegratedInBoundedWork) {
    Scene s = camera_scene();
    SceneLight l;
    l.attractors.push_back(LightAttractor{{2, 0, 0}, 0.4f});
    s.lights.push_back(l);
    const auto started = std::chrono::steady_clock::now();
    scene_render(s, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min());
    scene_render(s, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    // Not a speed check: two thousand million steps would take minutes.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 60.0);
}

TEST_F(ScenePass, LightsArePlacedThroughTheViewAndProjectedForTheFlares) {
    struct Case {
        const char* what;
        Vec3 at;
        bool on_screen;
    };
    for (const Case& c : {Case{"in the middle", {0, 0, 0}, true}, Case{"off to a side", {2, 5, -1}, true},
                          Case{"far to the left", {-100, 0, 0}, false}, Case{"behind the camera", {0, -20, 0}, false}}) {
        Scene s = camera_scene();
        SceneLight l;
        l.color = {1, 1, 1};
        place(l.position_track, c.at.x, c.at.y, c.at.z);
        s.lights.push_back(l);
        scene_render(s, 0, 0);
        const SceneLight& r = s.lights[0];
        EXPECT_EQ(r.on_screen, c.on_screen) << c.what;
        if (c.on_screen) {
            const ScreenPoint p = project(c.at.x, c.at.y, c.at.z);
            EXPECT_NEAR(r.screen_pos.x, p.x - W / 2.0, 1e-3) << c.what;
            EXPECT_NEAR(r.screen_pos.y, p.y - H / 2.0, 1e-3) << c.what;
            EXPECT_GT(r.screen_pos.z, 0.0f);
            EXPECT_LT(r.screen_pos.z, 1.0f);
        }
        // The OpenGL position is the eye-space one: (-x, -z, -(y + 10)).
        GLfloat pos[4];
        glGetLightfv(GL_LIGHT0, GL_POSITION, pos);
        EXPECT_NEAR(pos[0], -c.at.x, 1e-4) << c.what;
        EXPECT_NEAR(pos[1], -c.at.z, 1e-4) << c.what;
        EXPECT_NEAR(pos[2], -(c.at.y + camera_distance), 1e-4) << c.what;
        EXPECT_EQ(pos[3], 1.0f);
    }
}

// A letterboxed frame draws its scenes into a viewport that does not start
// at the window's corner: the lights' screen positions (which the shadow
// tests compare with the corners of boxes) are relative to the viewport's
// centre, and "on screen" means inside the viewport.
TEST_F(ScenePass, LightsAreProjectedIntoAViewportAwayFromTheCorner) {
    struct Case {
        const char* what;
        double ndc_x, ndc_y;  // where the light lands in the viewport, -1 ... 1
    };
    const int vx = W / 8, vy = H / 4, vw = W / 2, vh = H / 2;
    for (const Case& c : {Case{"the centre", 0.0, 0.0}, Case{"near the top", 0.2, 0.8},
                          Case{"near the right", 0.9, -0.3}, Case{"near the bottom left", -0.9, -0.9}}) {
        glViewport(vx, vy, vw, vh);
        Scene s = camera_scene();
        SceneLight l;
        l.color = {1, 1, 1};
        // Inverse of the projection above, at the depth of the origin.
        const double x = -c.ndc_x * camera_distance * aspect / cot_half_fov;
        const double z = -c.ndc_y * camera_distance / cot_half_fov;
        place(l.position_track, static_cast<float>(x), 0.0f, static_cast<float>(z));
        s.lights.push_back(l);
        scene_render(s, 0, 0);
        glViewport(0, 0, W, H);
        const SceneLight& r = s.lights[0];
        EXPECT_TRUE(r.on_screen) << c.what;
        EXPECT_NEAR(r.screen_pos.x, c.ndc_x * vw / 2.0, 1e-2) << c.what;
        EXPECT_NEAR(r.screen_pos.y, c.ndc_y * vh / 2.0, 1e-2) << c.what;
    }
}

TEST(ObjectLightPositions, BringTheLightsIntoTheObjectsOwnSpace) {
    struct Case {
        const char* what;
        Vec3 position, scale;
        bool quarter_turn;     // about y: the object's x points along the scene's z
        Vec3 mesh_offset;
        Vec3 copy_offset;
        bool moved_parent;     // hangs from a parent at (1, 0, 0)
        Vec3 light, expected;
    };
    const std::vector<Case> cases{
        {"moved", {3, 0, 0}, {1, 1, 1}, false, {}, {}, false, {5, 1, 0}, {2, 1, 0}},
        {"moved and scaled", {3, 0, 0}, {2, 2, 2}, false, {}, {}, false, {5, 0, 4}, {1, 0, 2}},
        {"turned", {}, {1, 1, 1}, true, {}, {}, false, {0, 0, 2}, {2, 0, 0}},
        {"mesh offset", {}, {1, 1, 1}, false, {-1, 0, 0}, {}, false, {5, 0, 0}, {6, 0, 0}},
        {"grid copy", {}, {1, 1, 1}, false, {}, {3, 0, 0}, false, {5, 0, 0}, {2, 0, 0}},
        {"turned grid copy", {}, {1, 1, 1}, true, {}, {0, 0, 3}, false, {0, 0, 5}, {2, 0, 0}},
        {"child of a moved parent", {1, 0, 0}, {1, 1, 1}, false, {}, {}, true, {5, 0, 0}, {3, 0, 0}},
    };
    for (const Case& c : cases) {
        Scene s;
        scene_init(s, "LIGHTS");
        SceneObject parent;
        parent.name = "PARENT";
        place(parent.position_track, 1, 0, 0);
        s.objects.push_back(parent);
        SceneObject o;
        o.name = "OBJ";
        place(o.position_track, c.position.x, c.position.y, c.position.z);
        place(o.scale_track, c.scale.x, c.scale.y, c.scale.z);
        if (c.quarter_turn) {
            rotation_track_init(o.rotation_track, 1);
            const float h = std::sqrt(0.5f);
            rotation_track_add_key(o.rotation_track, 0, Quat{h, 0, h, 0});
        }
        o.mesh_offset = c.mesh_offset;
        if (c.moved_parent) o.parent_name = "PARENT";
        s.objects.push_back(o);
        SceneLight far_light;
        far_light.position = {100, 100, 100};
        SceneLight l;
        l.position = c.light;
        s.lights = {l, far_light};
        std::array<Vec3, 8> out{};
        object_light_positions(s, 1, 0, c.copy_offset, std::span<Vec3>(out.data(), 1));
        EXPECT_NEAR(out[0].x, c.expected.x, 1e-5) << c.what;
        EXPECT_NEAR(out[0].y, c.expected.y, 1e-5) << c.what;
        EXPECT_NEAR(out[0].z, c.expected.z, 1e-5) << c.what;
        // Only as many lights as there is room for.
        EXPECT_EQ(out[1].x, 0.0f) << c.what;
    }
}

TEST_F(ScenePass, ALitObjectIsBrighterFacingTheLight) {
    // Lit drawing with the default surface: the square facing the camera
    // gets light from a light between them, none from a light behind it.
    struct Case {
        Vec3 light;
        bool bright;
    };
    std::array<int, 2> seen{};
    int n = 0;
    for (const Case& c : {Case{{0, -5, 0}, true}, Case{{0, 5, 0}, false}}) {
        Scene s = camera_scene();
        SceneLight l;
        l.color = {1, 1, 1};
        l.position = c.light;
        s.lights.push_back(l);
        s.objects.push_back(square("SQ", 1.0f, texture({white})));
        clear();
        scene_render(s, 0, 0);
        seen[static_cast<std::size_t>(n++)] = Frame().at(W / 2, H / 2).r;
    }
    EXPECT_GT(seen[0], seen[1] + 100);
}

// ---- The state the pass leaves --------------------------------------------------------

struct GlSnapshot {
    bool lighting, fog, gen_s, gen_t, gen_r, gen_q, tex1d, tex2d_unit1, coords_unit1, blend, cull;
    GLint polygon[2];
    GLfloat line_width;
    bool texture_identity;
    GLint blend_src, blend_dst;
    GLfloat colour[4];
    GLint modelview_depth, texture_depth, matrix_mode;
    GLboolean depth_mask;

    static GlSnapshot take() {
        GlSnapshot s{};
        s.lighting = glIsEnabled(GL_LIGHTING);
        s.fog = glIsEnabled(GL_FOG);
        s.gen_s = glIsEnabled(GL_TEXTURE_GEN_S);
        s.gen_t = glIsEnabled(GL_TEXTURE_GEN_T);
        s.gen_r = glIsEnabled(GL_TEXTURE_GEN_R);
        s.gen_q = glIsEnabled(GL_TEXTURE_GEN_Q);
        s.tex1d = glIsEnabled(GL_TEXTURE_1D);
        glActiveTexture(GL_TEXTURE1_ARB);
        s.tex2d_unit1 = glIsEnabled(GL_TEXTURE_2D);
        glActiveTexture(GL_TEXTURE0_ARB);
        glClientActiveTexture(GL_TEXTURE1_ARB);
        s.coords_unit1 = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTexture(GL_TEXTURE0_ARB);
        s.blend = glIsEnabled(GL_BLEND);
        s.cull = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_POLYGON_MODE, s.polygon);
        glGetFloatv(GL_LINE_WIDTH, &s.line_width);
        s.texture_identity = texture_matrix_is_identity();
        glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
        glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
        glGetFloatv(GL_CURRENT_COLOR, s.colour);
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelview_depth);
        glGetIntegerv(GL_TEXTURE_STACK_DEPTH, &s.texture_depth);
        glGetIntegerv(GL_MATRIX_MODE, &s.matrix_mode);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
        return s;
    }
};

TEST_F(ScenePass, TheStateIsRestoredByThePassAndTheEndOfPassReset) {
    testgl::set_multitexture(true);
    gl_caps().has_env_combine = true;
    gl_caps().has_env_add = true;

    // A scene that asks for everything the pass and object drawing switch:
    // lights, fog, copies spread over a texture, blended, fur, refracting,
    // toon, outlined and environment-mapped objects.
    Scene s = camera_scene();
    s.fog_enabled = true;
    s.fog_start = 5;
    s.fog_end = 30;
    SceneLight l;
    l.color = {1, 1, 1};
    l.position = {0, -5, 0};
    s.lights.push_back(l);
    const GLuint tex = texture({white, red});
    SceneObject copies = square("COPIES", 0.5f, tex);
    copies.copies.copy_count = {1, 0, 1};
    copies.copies.copy_spacing = {1.5f, 0, 1.5f};
    copies.copies.copy_texture = 1.0f;
    s.objects.push_back(copies);
    SceneObject glow = square("GLOW", 0.5f, tex);
    glow.blend_on = true;
    s.objects.push_back(glow);
    SceneObject fur = square("FUR", 0.5f, tex);
    fur.fur.fur_on = true;
    fur.fur.fur_texture = tex;
    fur.fur.fur_mode = GL_MODULATE;
    fur.fur.fur_layers = 5;
    fur.fur.fur_length = 0.3f;
    fur.fur.fur_min_alpha = 0.2f;
    fur.fur.fur_lag = 10.0f;
    fur.scratch.fur_lod = 1.0f;
    s.objects.push_back(fur);
    SceneObject glass = square("GLASS", 0.5f, tex);
    glass.bump.refractmap_on = true;
    s.objects.push_back(glass);
    SceneObject toon = square("TOON", 0.5f, tex);
    toon.textured = false;
    toon.toon.toon_on = true;
    toon.toon.toon_texture = texture_create_toon_ramp(0.2f, 0.6f, 1.0f);  // a one-dimensional ramp
    toon.toon.toon_mode = GL_MODULATE;
    toon.silhouette_width = 3;
    toon.silhouette_flag = true;
    s.objects.push_back(toon);
    SceneObject chrome = square("CHROME", 0.5f, tex);
    chrome.envmap.envmap_on = true;
    chrome.envmap.envmap_texture = tex;
    chrome.envmap.envmap_mode = GL_MODULATE;
    s.objects.push_back(chrome);

    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    glColor4f(0.3f, 0.5f, 0.7f, 0.9f);
    const GlSnapshot before = GlSnapshot::take();
    clear();
    scene_render(s, 20, 19);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // What the pass itself promises.
    const GlSnapshot after_pass = GlSnapshot::take();
    EXPECT_TRUE(after_pass.blend);
    EXPECT_EQ(after_pass.blend_src, GL_DST_COLOR);
    EXPECT_EQ(after_pass.blend_dst, GL_ZERO);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(after_pass.colour[k], before.colour[k]) << k;
    EXPECT_FALSE(after_pass.fog);
    EXPECT_TRUE(after_pass.texture_identity);
    EXPECT_EQ(after_pass.matrix_mode, GL_MODELVIEW);
    EXPECT_EQ(after_pass.modelview_depth, before.modelview_depth);
    EXPECT_EQ(after_pass.texture_depth, before.texture_depth);
    EXPECT_TRUE(after_pass.cull);
    EXPECT_TRUE(after_pass.depth_mask);

    // And after the end of the interpreter's pass, the rest state again.
    render_pass_end_reset();
    const GlSnapshot after = GlSnapshot::take();
    EXPECT_EQ(after.lighting, before.lighting);
    EXPECT_EQ(after.fog, before.fog);
    EXPECT_EQ(after.gen_s, before.gen_s);
    EXPECT_EQ(after.gen_t, before.gen_t);
    EXPECT_EQ(after.gen_r, before.gen_r);
    EXPECT_EQ(after.gen_q, before.gen_q);
    EXPECT_EQ(after.tex1d, before.tex1d);
    EXPECT_EQ(after.tex2d_unit1, before.tex2d_unit1);
    EXPECT_EQ(after.coords_unit1, before.coords_unit1);
    EXPECT_EQ(after.polygon[0], before.polygon[0]);
    EXPECT_EQ(after.polygon[1], before.polygon[1]);
    EXPECT_EQ(after.line_width, before.line_width);
    EXPECT_TRUE(after.texture_identity);
    EXPECT_EQ(after.blend, before.blend);
    EXPECT_EQ(after.blend_src, before.blend_src);
    EXPECT_EQ(after.blend_dst, before.blend_dst);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(after.colour[k], before.colour[k]) << k;
    EXPECT_EQ(after.matrix_mode, GL_MODELVIEW);
    glDisable(GL_BLEND);
}

}  // namespace
