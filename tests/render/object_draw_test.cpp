// Drawing single objects for real and reading the pixels back: the view
// test, lighting and material, the texture, environment, gloss, toon and
// outline passes, every path without the optional extensions against the
// picture with them, and the state the drawing leaves behind.
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/engine_state.h"
#include "cubes.h"
#include "display_paths.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "platform/gl.h"
#include "render/render_local.h"
#include "saved_display_state.h"
#include "textures/textures.h"

namespace {

using testgl::Rgba;
using testgl::window_height;
using testgl::window_width;

// Eye-space depth of the flat test quads. screen_of and pixel_of default to the same value, so a
// probe at (x, y) hits the point of the quad with those coordinates; a quad drawn at another depth
// must be probed with that depth passed in.
constexpr float quad_z = -5.0f;

// ---- Meshes ---------------------------------------------------------------------

// A quad at depth z from (x0, y0) to (x1, y1), facing the camera (or away
// from it), texture coordinates 0 ... 1 across it.
SceneObject make_quad(float x0, float y0, float x1, float y1, float z = quad_z, bool facing = true) {
    // The corners run counter-clockwise as seen from the eye, which looks down -z: lower left,
    // lower right, upper right, upper left. The tests that set vertex normals by hand rely on this
    // order. Swapping the last two indices of each triangle reverses the winding and so turns the
    // quad away.
    SceneObject o;
    o.mesh.vertices = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
    o.mesh.tex_coords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    if (facing)
        o.mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    else
        o.mesh.faces = {{0, 2, 1}, {0, 3, 2}};
    // Normals and box come from the mesh, so both calls must follow the vertices and faces. A test
    // that moves vertices afterwards has to call them again or switch the view test off.
    compute_normals(o);
    compute_bbox(o);
    // The view test is on and the texture off by default; each test then switches on just the
    // surface it needs.
    o.frustum_test = true;
    o.textured = false;
    return o;
}

// A cube of eight shared corners around (0, 0, z), drawn untextured.
SceneObject untextured_cube(float half, float z) {
    // Two triangles to a side make 12 polygons, the number CountsEveryObjectDrawn adds up. With
    // the centre at z, the side nearest the eye lies at z + half.
    SceneObject o;
    testgl::cube_mesh(o, {half, {0, 0, z}, testgl::CubeCorners::numbered, testgl::CubeUv::centre});
    o.frustum_test = true;
    o.textured = false;
    return o;
}

// ---- Textures -------------------------------------------------------------------

using testgl::solid_texture;
using testgl::texture_from;

// 256 x 1 texels: red = the texel number, so red reads back s x 256.
GLuint s_ramp_texture(int g = 40, int b = 40) {
    // Red carries the coordinate while green and blue stay fixed, so a test can read s from red
    // and still check in the other two channels what was added or blended. For example s = 0.25
    // falls at texel 64 and reads back as red 64, give or take the filtering between neighbours.
    std::vector<uint8_t> px;
    for (int i = 0; i < 256; ++i)
        for (int c : {i, g, b, 255}) px.push_back(static_cast<uint8_t>(c));
    return texture_from(px, 256, 1);
}

// ---- Screen --------------------------------------------------------------------

struct ScreenPoint {
    // Whole window pixels counted from the lower left corner, as OpenGL counts them, so a larger y
    // is higher up.
    int x, y;
};

// Where a point in front of the identity view lands on the window.
ScreenPoint screen_of(float x, float y, float z = quad_z) {
    // Uses whatever matrices and viewport are current, so it must be called under the same view
    // the object was drawn with. Called after a draw, as most tests do, it also relies on the draw
    // having left the matrices as they were.
    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLdouble wx = 0, wy = 0, wz = 0;
    gluProject(x, y, z, model, projection, viewport, &wx, &wy, &wz);
    // Pixel i covers the range from i up to i + 1, so the coordinate is rounded down. A plain cast
    // rounds towards zero and would put -0.5 into column 0 instead of -1.
    return {static_cast<int>(std::floor(wx)), static_cast<int>(std::floor(wy))};
}

// The depth must be that of the surface being probed: under a perspective view the same x and y at
// another depth land on another pixel.
Rgba pixel_of(float x, float y, float z = quad_z) {
    const ScreenPoint p = screen_of(x, y, z);
    return testgl::pixel_at(p.x, p.y);
}

// The limit itself still passes: 128 against 131 with a tolerance of 3 is near.
bool near(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

::testing::AssertionResult colour_near(const Rgba& got, int r, int g, int b, int tolerance = 3) {
    // Alpha is left out of the comparison. The default of 3 levels absorbs rounding and texture
    // filtering, and returning an AssertionResult lets EXPECT_TRUE print both colours on failure.
    if (near(got.r, r, tolerance) && near(got.g, g, tolerance) && near(got.b, b, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << got.r << ", " << got.g << ", " << got.b << "), want (" << r
                                         << ", " << g << ", " << b << ") +-" << tolerance;
}

// ---- Display paths ---------------------------------------------------------------

// The display's own entry points, found as the display set-up finds them.

// What the display offers (llvmpipe has every extension), with some of it
// switched off to take the paths of older displays.
struct CapsChoice {
    // The tests fill this by position, as in {true, true, false, true}, so the order of the fields
    // is part of its use: a field put in the middle would silently change what every such list
    // means.
    bool multitexture = true;
    bool combine = true;
    bool add = true;
    bool lock = true;
};

// GoogleTest finds this overload through the type's namespace and prints parameters with it. It is
// declared here, ahead of caps_name, which its body needs.
void PrintTo(const CapsChoice& c, std::ostream* os);

// The choice is global and lasts until the next call; the fixture's SetUp returns to everything
// on. Edge clamping is no part of the choice, so it is set on after the paths have been chosen and
// is the same for all of them.
void set_caps(const CapsChoice& c) {
    testgl::set_display_paths({c.multitexture, c.combine, c.add, c.lock});
    DisplayCaps& caps = gl_caps();
    caps.has_edge_clamp = true;
}

// Gives for example "multitexture combine lock" or "single unit lock". Each switch adds or changes
// a word of its own, so two different choices get different names, which the parameterised tests
// need for unique test names.
std::string caps_name(const CapsChoice& c) {
    return std::string(c.multitexture ? "multitexture" : "single unit") + (c.combine ? " combine" : "") +
           (c.add ? " add" : "") + (c.lock ? " lock" : "");
}

void PrintTo(const CapsChoice& c, std::ostream* os) { *os << caps_name(c); }

// ---- The state object drawing must give back -------------------------------------

struct GlSnapshot {
    // The enable flags without a unit in their name are read on the unit active when the snapshot
    // starts. Those ending in 0 or 1 belong to that texture unit, and coord_array is the
    // coordinate array of unit 0, the partner of coords_1.
    GLboolean lighting, texture_2d, texture_1d, blend, fog, line_smooth, cull;
    GLfloat fog_colour[4];
    GLint blend_src, blend_dst;
    GLboolean depth_mask;
    GLfloat colour[4];
    GLboolean gen_s0, gen_t0, gen_s1, gen_t1, texture_2d_1, coords_1;
    GLint active, client_active;
    GLint polygon_mode[2];
    GLfloat line_width;
    GLint cull_mode;
    GLboolean vertex_array, normal_array, coord_array;

    static GlSnapshot take() {
        GlSnapshot s{};
        s.lighting = glIsEnabled(GL_LIGHTING);
        s.texture_2d = glIsEnabled(GL_TEXTURE_2D);
        s.texture_1d = glIsEnabled(GL_TEXTURE_1D);
        s.blend = glIsEnabled(GL_BLEND);
        s.fog = glIsEnabled(GL_FOG);
        s.line_smooth = glIsEnabled(GL_LINE_SMOOTH);
        s.cull = glIsEnabled(GL_CULL_FACE);
        glGetFloatv(GL_FOG_COLOR, s.fog_colour);
        glGetIntegerv(GL_BLEND_SRC, &s.blend_src);
        glGetIntegerv(GL_BLEND_DST, &s.blend_dst);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_mask);
        glGetFloatv(GL_CURRENT_COLOR, s.colour);
        // Both selectors are read before the queries below move them. Texture generation follows
        // the active unit and the coordinate array follows the client-active one, so each has to
        // be switched in turn.
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
        glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &s.client_active);
        glActiveTexture(GL_TEXTURE0);
        s.gen_s0 = glIsEnabled(GL_TEXTURE_GEN_S);
        s.gen_t0 = glIsEnabled(GL_TEXTURE_GEN_T);
        glActiveTexture(GL_TEXTURE1);
        s.gen_s1 = glIsEnabled(GL_TEXTURE_GEN_S);
        s.gen_t1 = glIsEnabled(GL_TEXTURE_GEN_T);
        s.texture_2d_1 = glIsEnabled(GL_TEXTURE_2D);
        // The active unit goes back to what was found, and the client-active one likewise further
        // down. Otherwise taking a snapshot would itself change the state being compared.
        glActiveTexture(static_cast<GLenum>(s.active));
        glClientActiveTexture(GL_TEXTURE1);
        s.coords_1 = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTexture(GL_TEXTURE0);
        s.coord_array = glIsEnabled(GL_TEXTURE_COORD_ARRAY);
        glClientActiveTexture(static_cast<GLenum>(s.client_active));
        s.vertex_array = glIsEnabled(GL_VERTEX_ARRAY);
        s.normal_array = glIsEnabled(GL_NORMAL_ARRAY);
        // The query writes two values, the mode for front faces and the mode for back faces, which
        // is why the field is an array. The outline draws back faces as lines, so a mode left over
        // would show in the second one.
        glGetIntegerv(GL_POLYGON_MODE, s.polygon_mode);
        glGetFloatv(GL_LINE_WIDTH, &s.line_width);
        glGetIntegerv(GL_CULL_FACE_MODE, &s.cull_mode);
        return s;
    }
};

// An empty result means the two states agree. Otherwise it lists the names of what changed, so
// that comparing it with "" prints them all in one failure message.
std::string differences(const GlSnapshot& a, const GlSnapshot& b) {
    std::string out;
    auto check = [&](bool same, const char* what) {
        if (!same) out += std::string(what) + " ";
    };
    check(a.lighting == b.lighting, "lighting");
    check(a.texture_2d == b.texture_2d, "texture_2d");
    check(a.texture_1d == b.texture_1d, "texture_1d");
    check(a.blend == b.blend, "blend");
    check(a.fog == b.fog, "fog");
    check(a.line_smooth == b.line_smooth, "line_smooth");
    check(a.cull == b.cull, "cull");
    // Compared exactly, without a tolerance: a value that was left alone or put back reads back
    // the same both times. A name can appear up to four times here, once for each component that
    // differs.
    for (int i = 0; i < 4; ++i) {
        check(a.fog_colour[i] == b.fog_colour[i], "fog_colour");
        check(a.colour[i] == b.colour[i], "colour");
    }
    check(a.blend_src == b.blend_src, "blend_src");
    check(a.blend_dst == b.blend_dst, "blend_dst");
    check(a.depth_mask == b.depth_mask, "depth_mask");
    check(a.gen_s0 == b.gen_s0 && a.gen_t0 == b.gen_t0, "texgen unit 0");
    check(a.gen_s1 == b.gen_s1 && a.gen_t1 == b.gen_t1, "texgen unit 1");
    check(a.texture_2d_1 == b.texture_2d_1, "texture_2d unit 1");
    check(a.coords_1 == b.coords_1, "coord array unit 1");
    check(a.active == b.active, "active unit");
    check(a.client_active == b.client_active, "client-active unit");
    check(a.polygon_mode[0] == b.polygon_mode[0] && a.polygon_mode[1] == b.polygon_mode[1], "polygon mode");
    check(a.line_width == b.line_width, "line width");
    check(a.cull_mode == b.cull_mode, "cull face mode");
    check(a.vertex_array == b.vertex_array && a.normal_array == b.normal_array && a.coord_array == b.coord_array,
          "client arrays");
    return out;
}

// ---- Fixture ------------------------------------------------------------------------

class ObjectDraw : public ::testing::Test {
protected:
    // The reset sets the drawing counters to zero, which tests that count from their first draw
    // depend on. Without global ambient light a lit surface is just light times material times
    // texture, so a 0.5 light on white gives 127.5, read as 128.
    void SetUp() override {
        set_caps(CapsChoice{});
        engine_reset();
        testgl::scene_base_state();
        const GLfloat no_ambient[4] = {0, 0, 0, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, no_ambient);
    }
    void TearDown() override {
        // Checks here catch an OpenGL error raised anywhere in the test body, even where the test
        // looks at nothing but pixels. What follows switches off the lights, texturing, culling
        // and depth test the test may have left on.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHT1);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        testgl::reset_state();
    }

    // The object is taken by reference because drawing writes to it: the visible flag and the
    // detail factor in scratch are results the tests read afterwards. Without further arguments it
    // is drawn with no toon lights, at time 0 and as itself rather than as a fur shell.
    void draw(SceneObject& o, std::span<const Vec3> lights = {}, int32_t t = 0, const FurShell* shell = nullptr) {
        object_draw(o, scene_, t, lights, shell);
    }
    // Depth is cleared along with colour, or what an earlier case drew could hide the next one.
    // Tests pass a grey when black or white pixels must be told apart from an untouched
    // background.
    static void clear(float grey = 0.0f) {
        glClearColor(grey, grey, grey, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // GoogleTest constructs the fixture before SetUp and destroys it after TearDown, so this
    // object's lifetime encloses every change the test makes to the display paths.
    testsupport::SavedDisplayState saved_;
    Scene scene_;
};

// ---- View test ------------------------------------------------------------------------

TEST_F(ObjectDraw, BoxesOutOfViewAreNotDrawnAndClearTheFlag) {
    // At depth 5 the view reaches about 2.76 to either side.
    struct Case {
        const char* what;
        float x0, x1, z;
        bool visible;
    };
    // With the view ending at about 2.76 on either side, -8 to -6 lies wholly outside and -3.5 to
    // -1.5 crosses the edge. The eye looks down -z, so z = 5 is behind it. The two depth cases
    // keep x in the middle, so that depth alone can reject them.
    const Case cases[] = {
        {"all corners left of the viewport", -8.0f, -6.0f, quad_z, false},
        {"all corners right of the viewport", 6.0f, 8.0f, quad_z, false},
        {"straddling the left edge", -3.5f, -1.5f, quad_z, true},
        {"behind the camera", -1.0f, 1.0f, 5.0f, false},
        {"beyond the far plane", -1.0f, 1.0f, -60.0f, false},
        {"in the middle", -1.0f, 1.0f, quad_z, true},
    };
    const GLuint white = solid_texture(255, 255, 255);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        // The counters add up from draw to draw; starting each case at zero makes the expected
        // values 1 object and 2 triangles, or none.
        engine_reset();
        SceneObject o = make_quad(c.x0, -1.0f, c.x1, 1.0f, c.z);
        o.textured = true;
        o.texture = white;
        o.scratch.visible = !c.visible;  // the test writes it either way
        draw(o);
        EXPECT_EQ(o.scratch.visible, c.visible);
        EXPECT_EQ(engine().stat_objs, c.visible ? 1 : 0);
        EXPECT_EQ(engine().stat_objpolys, c.visible ? 2 : 0);
        // The pixels are checked besides the flag and the counters, so an object reported as drawn
        // has to show and one reported as dropped must leave the window black. The buffer holds
        // four bytes a pixel and the loop looks at red.
        const auto px = testgl::read_pixels(0, 0, window_width, window_height);
        int lit = 0;
        for (std::size_t i = 0; i < px.size(); i += 4) lit += px[i] > 128;
        if (c.visible)
            EXPECT_GT(lit, 0);
        else
            EXPECT_EQ(lit, 0);
    }
    // The straddling quad covers the window's first column.
    clear();
    // Its left side at -3.5 lies past the view's edge at -2.76, so column 0 must be white: an
    // object partly in view is cut at the edge, not dropped.
    SceneObject edge = make_quad(-3.5f, -1.0f, -1.5f, 1.0f);
    edge.textured = true;
    edge.texture = white;
    draw(edge);
    EXPECT_TRUE(colour_near(testgl::pixel_at(0, window_height / 2), 255, 255, 255));
}

// A "VIEWPORT" command moves the viewport away from the window's corner
// (the small monitor of a show): the test measures corners inside it.
TEST_F(ObjectDraw, TheViewTestMeasuresInsideAViewportAwayFromTheCorner) {
    const GLuint white = solid_texture(255, 255, 255);
    // The upper right quarter of the window. The quad's left side at x = 1.5 is (1.5 + 2.76) /
    // 5.52 = 0.77 of the way across this viewport, which is 0.89 of the window's width. Measured
    // against 0 to half the window, without the viewport's own corner, the quad would count as out
    // of view.
    glViewport(window_width / 2, window_height / 2, window_width / 2, window_height / 2);
    clear();
    engine_reset();
    SceneObject o = make_quad(1.5f, 0.5f, 2.5f, 1.5f);  // in the upper right of the view
    o.textured = true;
    o.texture = white;
    o.scratch.visible = false;
    draw(o);
    // The whole window is the viewport again before the pixels are examined, and nothing drawn
    // later is squeezed into the quarter.
    glViewport(0, 0, window_width, window_height);
    EXPECT_TRUE(o.scratch.visible);
    EXPECT_EQ(engine().stat_objs, 1);
    const auto px = testgl::read_pixels(0, 0, window_width, window_height);
    int lit = 0;
    for (std::size_t i = 0; i < px.size(); i += 4) lit += px[i] > 128;
    EXPECT_GT(lit, 0);
}

// A floor under the camera that reaches from behind the eye to past the far
// plane fills the lower half of the view: every corner is beyond the depth
// range at one end or the other, but none beyond the same plane.
TEST_F(ObjectDraw, AFloorFromBehindTheEyeToPastTheFarPlaneIsDrawn) {
    const GLuint white = solid_texture(255, 255, 255);
    clear();
    engine_reset();
    SceneObject floor;
    // Two corners lie behind the eye at z = 10 and two past the far plane at z = -80. Dropping an
    // object because each corner is outside some plane would lose it; dropping needs all corners
    // outside the same one.
    floor.mesh.vertices = {{-5, -1, 10}, {5, -1, 10}, {5, -1, -80}, {-5, -1, -80}};
    floor.mesh.tex_coords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    floor.mesh.faces = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};  // both sides
    compute_normals(floor);
    compute_bbox(floor);
    floor.frustum_test = true;
    floor.textured = true;
    floor.texture = white;
    draw(floor);
    EXPECT_TRUE(floor.scratch.visible);
    EXPECT_EQ(engine().stat_objs, 1);
    // The floor runs parallel to the line of sight one unit below the eye, so its horizon is at
    // mid-height: a quarter of the way up hits it, three quarters of the way up misses it.
    EXPECT_TRUE(colour_near(testgl::pixel_at(window_width / 2, window_height / 4), 255, 255, 255));
    // Above the horizon: nothing.
    EXPECT_TRUE(colour_near(testgl::pixel_at(window_width / 2, window_height * 3 / 4), 0, 0, 0));
}

TEST_F(ObjectDraw, WithoutTheCullingSwitchAnObjectCountsAsVisible) {
    // The same quad the view test drops in its first case, so the missing switch is the only
    // difference. It counts as visible and drawn although no part of it reaches the window, and
    // the 0.5 put into the detail factor must survive.
    SceneObject o = make_quad(-8.0f, -1.0f, -6.0f, 1.0f);
    o.frustum_test = false;
    o.scratch.visible = false;
    o.scratch.fur_lod = 0.5f;
    draw(o);
    EXPECT_TRUE(o.scratch.visible);
    EXPECT_EQ(o.scratch.fur_lod, 0.5f);  // the detail factor comes with the test only
    EXPECT_EQ(engine().stat_objs, 1);
}

TEST_F(ObjectDraw, DetailFactorFallsWithDistance) {
    // Starts above the largest factor allowed, 1, so the first distance passes the comparison too.
    // After that every factor must be strictly smaller than the one before.
    float previous = 2.0f;
    for (float z : {-2.0f, -5.0f, -15.0f, -45.0f}) {
        SceneObject o = untextured_cube(0.5f, z);
        draw(o);
        // Stops the test when the cube is dropped, because the factor would then not be the result
        // of this draw.
        ASSERT_TRUE(o.scratch.visible) << z;
        EXPECT_GE(o.scratch.fur_lod, 0.25f) << z;
        EXPECT_LE(o.scratch.fur_lod, 1.0f) << z;
        EXPECT_LT(o.scratch.fur_lod, previous) << z;
        previous = o.scratch.fur_lod;
    }
    EXPECT_LT(previous, 0.3f);  // far away: towards 0.25
}

TEST_F(ObjectDraw, DummiesDrawNothing) {
    // The quad is in full view, so the flag would turn true if the view test ran on it. That it
    // stays false shows a dummy is left before that step.
    SceneObject o = make_quad(-1, -1, 1, 1);
    o.is_dummy = true;
    o.scratch.visible = false;
    clear();
    draw(o);
    EXPECT_FALSE(o.scratch.visible);
    EXPECT_EQ(engine().stat_objs, 0);
}

TEST_F(ObjectDraw, AnUnfinishedMeshIsNotReadPastItsEnd) {
    // Faces index four vertices, so each array in use must have four entries. The first draw lacks
    // texture coordinates while textured, the second has three normals; the quad is rebuilt in
    // between so that each draw has a single shortage. No reset separates them, so the final 0
    // covers both.
    SceneObject o = make_quad(-1, -1, 1, 1);
    o.textured = true;
    o.mesh.tex_coords.clear();  // texture coordinates never built
    draw(o);
    o = make_quad(-1, -1, 1, 1);
    o.mesh.vertex_normals.pop_back();
    draw(o);
    EXPECT_EQ(engine().stat_objs, 0);
}

// ---- Fur shells ------------------------------------------------------------------------

TEST_F(ObjectDraw, FurShellsSkipTheViewTestAndKeepTheCallersColour) {
    const GLuint white = solid_texture(255, 255, 255);
    // Off to the left, where the view test would drop it: a shell is drawn
    // anyway once its object was found visible.
    SceneObject o = make_quad(-3.5f, -1.0f, -1.5f, 1.0f);
    // The quad itself is partly in view, so its true box would pass the test and prove nothing.
    // With all eight corners at x = -100 the view test would reject it, and pixels can appear only
    // if the test is skipped.
    o.mesh.bbox_corners.fill(Vec3{-100.0f, 0.0f, -5.0f});
    o.textured = true;
    o.texture = white;
    o.fur.fur_on = true;
    FurShell shell;
    // The drawing does not apply this scale to the vertices: at a tenth of its size the quad would
    // cover -0.35 to -0.15 and column 2 would stay black, whereas the check below expects it drawn
    // in place.
    shell.transform.scale = {0.1f, 0.1f, 0.1f};
    shell.texture = white;
    shell.texture_mode = GL_MODULATE;
    o.scratch.visible = true;
    clear();
    // White texture times this colour gives 127.5. A shell keeps the caller's colour, so it reads
    // about 128, while the object drawn as itself further down sets white and reads 255 under the
    // same glColor4f.
    glColor4f(0.5f, 0.5f, 0.5f, 1.0f);
    draw(o, {}, 0, &shell);
    EXPECT_TRUE(o.scratch.visible);
    EXPECT_TRUE(colour_near(testgl::pixel_at(2, window_height / 2), 128, 128, 128));

    // A shell of an object out of view draws nothing.
    o.scratch.visible = false;
    clear();
    draw(o, {}, 0, &shell);
    EXPECT_TRUE(colour_near(testgl::pixel_at(2, window_height / 2), 0, 0, 0));

    // The object itself (no shell scale) is tested and gets white.
    o.scratch.visible = true;
    // Replaces the corners at -100 with the true ones, since this draw does go through the view
    // test.
    compute_bbox(o);
    clear();
    glColor4f(0.5f, 0.5f, 0.5f, 1.0f);
    draw(o);
    EXPECT_TRUE(colour_near(testgl::pixel_at(2, window_height / 2), 255, 255, 255));
}

TEST_F(ObjectDraw, FurShellsDrawWithTheirOwnTextureAndSkin) {
    // The shell's texture and vertices are drawn; the object's stay as they
    // were (its own texture would draw black, its own place is the left).
    const GLuint white = solid_texture(255, 255, 255);
    const GLuint black = solid_texture(0, 0, 0);
    SceneObject o = make_quad(-3.5f, -1.0f, -1.5f, 1.0f);
    o.textured = true;
    o.texture = black;
    o.fur.fur_on = true;
    o.scratch.visible = true;
    // The skin stands on the right and the object on the left, so where the white appears tells
    // whose vertices were used. It has four vertices like the object, whose faces are reused for
    // it.
    const SceneObject skin = make_quad(1.5f, -1.0f, 3.5f, 1.0f);
    FurShell shell;
    shell.transform.scale = {0.1f, 0.1f, 0.1f};
    shell.texture = white;
    shell.texture_mode = GL_MODULATE;
    shell.vertices = skin.mesh.vertices;
    const std::vector<Vec3> own = o.mesh.vertices;
    // The grey reads back as 64, which separates an untouched background from the black the
    // object's own texture would leave.
    clear(0.25f);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    draw(o, {}, 0, &shell);
    EXPECT_TRUE(colour_near(testgl::pixel_at(window_width - 3, window_height / 2), 255, 255, 255));
    EXPECT_TRUE(colour_near(testgl::pixel_at(2, window_height / 2), 64, 64, 64));
    EXPECT_EQ(o.texture, black);
    EXPECT_EQ(o.mesh.vertices.size(), own.size());
    for (std::size_t i = 0; i < own.size(); ++i) EXPECT_TRUE(vec3_equal(o.mesh.vertices[i], own[i]));

    // A skin of another vertex count cannot be drawn with the object's
    // faces: nothing is drawn.
    const std::vector<Vec3> short_skin(skin.mesh.vertices.begin(), skin.mesh.vertices.end() - 1);
    // The faces index vertex 3, which a skin of three vertices does not have, so drawing it would
    // read past its end. The grey at the right edge shows that the whole shell is left out, not
    // just the triangle concerned.
    shell.vertices = short_skin;
    clear(0.25f);
    draw(o, {}, 0, &shell);
    EXPECT_TRUE(colour_near(testgl::pixel_at(window_width - 3, window_height / 2), 64, 64, 64));
}

// ---- Material and lighting ----------------------------------------------------------------

TEST_F(ObjectDraw, LightingFollowsTheSurfaceAndTheMaterial) {
    // Grey levels of white textures under a 0.5 light along the normals.
    const GLuint white = solid_texture(255, 255, 255);
    const GLuint black = solid_texture(0, 0, 0);
    struct Case {
        const char* what;
        bool multitexture;
        int expected;
        // A plain function pointer is enough because the lambdas capture nothing; the two textures
        // are handed in as arguments instead.
        void (*set)(SceneObject&, GLuint white, GLuint black);
    };
    // Under the 0.5 light a lit white surface gives 255 x 0.5, about 128; a diffuse material of
    // 0.5 halves that again to 64; an unlit one stays at 255. Each expected value therefore tells
    // directly whether lighting took part.
    const Case cases[] = {
        {"texture MODULATE is lit", true, 128,
         [](SceneObject& o, GLuint w, GLuint) {
             o.textured = true;
             o.texture = w;
             o.texture_mode = GL_MODULATE;
         }},
        {"the diffuse SURFACE values are the material", true, 64,
         [](SceneObject& o, GLuint w, GLuint) {
             o.textured = true;
             o.texture = w;
             o.surface.diffuse[0] = o.surface.diffuse[1] = o.surface.diffuse[2] = 0.5f;
         }},
        {"texture REPLACE", true, 255,
         [](SceneObject& o, GLuint w, GLuint) {
             o.textured = true;
             o.texture = w;
             o.texture_mode = GL_REPLACE;
         }},
        // The environment pass over a black REPLACE texture shows whether
        // the object is lit: its MODULATE takes the lit colour.
        {"texture REPLACE leaves the whole object unlit", false, 255,
         [](SceneObject& o, GLuint w, GLuint b) {
             o.textured = true;
             o.texture = b;
             o.texture_mode = GL_REPLACE;
             o.envmap.envmap_on = true;
             o.envmap.envmap_texture = w;
             o.envmap.envmap_mode = GL_MODULATE;
         }},
        {"texture MODULATE under an environment map is lit", false, 128,
         [](SceneObject& o, GLuint w, GLuint b) {
             // The black base adds nothing, so the pixel is the environment pass alone: 255 times
             // the lit colour of 0.5. It is the counterpart of the case above, where REPLACE on
             // the base switches the lighting off.
             o.textured = true;
             o.texture = b;
             o.envmap.envmap_on = true;
             o.envmap.envmap_texture = w;
             o.envmap.envmap_mode = GL_MODULATE;
         }},
        {"a gloss map is lit", true, 128,
         [](SceneObject& o, GLuint w, GLuint) {
             // The gloss texture is opaque, so it covers the environment entirely. The 255 that
             // the unlit environment would give drops out and the lit gloss, 128, remains.
             o.envmap.glossmap_on = true;
             o.envmap.gloss_texture = w;
             o.envmap.gloss_mode = GL_MODULATE;
             o.envmap.envmap_on = true;
             o.envmap.envmap_texture = w;
             o.envmap.envmap_mode = GL_REPLACE;
         }},
        {"a gloss map is lit on one unit too", false, 128,
         [](SceneObject& o, GLuint w, GLuint) {
             // The same surface on one texture unit, where environment and gloss are separate
             // passes; the result must equal the case above.
             o.envmap.glossmap_on = true;
             o.envmap.gloss_texture = w;
             o.envmap.gloss_mode = GL_MODULATE;
             o.envmap.envmap_on = true;
             o.envmap.envmap_texture = w;
             o.envmap.envmap_mode = GL_REPLACE;
         }},
        {"an environment map alone is unlit", true, 255,
         [](SceneObject& o, GLuint w, GLuint) {
             o.envmap.envmap_on = true;
             o.envmap.envmap_texture = w;
             o.envmap.envmap_mode = GL_MODULATE;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapsChoice caps;
        // The other paths stay on, so the cases differ in nothing but the number of texture units.
        caps.multitexture = c.multitexture;
        set_caps(caps);
        clear();
        testgl::one_light(0.5f);
        SceneObject o = make_quad(-1, -1, 1, 1);
        c.set(o, white, black);
        draw(o);
        EXPECT_TRUE(colour_near(pixel_of(0, 0), c.expected, c.expected, c.expected));
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING));  // given back
    }
}

TEST_F(ObjectDraw, ShininessOutsideItsRangeIsHeldAtTheLimit) {
    SceneObject o = make_quad(-1, -1, 1, 1);
    // The surface value is multiplied by 128: 3.0 gives 384 and is held at 128, -1.0 is held at 0,
    // and 0.25 gives 32. OpenGL refuses a shininess outside 0 to 128 and keeps the old one, so
    // without the limits the read-back would be stale and an error would be raised.
    o.surface.shininess = 3.0f;  // 384: more than OpenGL takes
    draw(o);
    // Reading the front here and the back after the next draw shows that the material is set for
    // both faces.
    GLfloat s = 0;
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &s);
    EXPECT_EQ(s, 128.0f);
    o.surface.shininess = -1.0f;
    draw(o);
    glGetMaterialfv(GL_BACK, GL_SHININESS, &s);
    EXPECT_EQ(s, 0.0f);
    o.surface.shininess = 0.25f;
    draw(o);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &s);
    EXPECT_EQ(s, 32.0f);
}

// ---- Environment maps ----------------------------------------------------------------------

TEST_F(ObjectDraw, AnObjectWithOnlyAnEnvironmentMapIsUnlit) {
    clear();
    // If the light did reach the surface, the pixel would be a quarter of the texture, about (50,
    // 38, 25), far outside the tolerance.
    testgl::one_light(0.25f);
    SceneObject o = make_quad(-1, -1, 1, 1);
    o.envmap.envmap_on = true;
    o.envmap.envmap_texture = solid_texture(200, 150, 100);
    o.envmap.envmap_mode = GL_MODULATE;  // lighting would show through MODULATE
    draw(o);
    EXPECT_TRUE(colour_near(pixel_of(0, 0), 200, 150, 100));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
}

// The sphere-map s of a vertex at eye position p with eye normal n.
double sphere_s(Vec3 p, Vec3 n) {
    // Follows OpenGL's sphere-map rule: u is the direction from the eye to the vertex, r its
    // reflection about n, and s = r.x / m + 0.5. For p = (0, 0, -5) and n = (0.6, 0, 0.8), n.u is
    // -0.8, r is (0.96, 0, 0.28), m is 3.2 and s is 0.8. The normal must have length 1, and p must
    // not be the eye itself, since its length divides.
    const double len = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    const double u[3] = {p.x / len, p.y / len, p.z / len};
    const double nu = n.x * u[0] + n.y * u[1] + n.z * u[2];
    const double r[3] = {u[0] - 2 * nu * n.x, u[1] - 2 * nu * n.y, u[2] - 2 * nu * n.z};
    const double m = 2.0 * std::sqrt(r[0] * r[0] + r[1] * r[1] + (r[2] + 1) * (r[2] + 1));
    return r[0] / m + 0.5;
}

// The sphere-map s at (x, y) of the quad from (-1, -1) to (1, 1): computed
// at its corners and interpolated across the triangle the point lies in
// (all at one depth, so linearly on the screen too).
double sphere_s_in_quad(float x, float y, Vec3 n) {
    // OpenGL generates the coordinate at the vertices and interpolates between them, so evaluating
    // sphere_s at the point itself would give a slightly different value from the one on screen.
    auto at = [&](float cx, float cy) { return sphere_s({cx, cy, quad_z}, n); };
    const double s0 = at(-1, -1), s1 = at(1, -1), s2 = at(1, 1), s3 = at(-1, 1);
    const double u = (x + 1.0) / 2.0, v = (y + 1.0) / 2.0;
    // The diagonal from corner 0 to corner 2 separates the quad's two triangles, and the corner
    // weights differ on either side. At (0.75, 0.3), u is 0.875 and v is 0.65, so the first branch
    // weighs corners 0, 1 and 2 by 0.125, 0.225 and 0.65.
    if (v <= u)  // triangle 0, 1, 2
        return s0 + (s1 - s0) * (u - v) + (s2 - s0) * v;
    return s0 + (s2 - s0) * u + (s3 - s0) * (v - u);  // triangle 0, 2, 3
}

TEST_F(ObjectDraw, SphereMapAndLinearPlanesGiveTheirOwnCoordinates) {
    const GLuint ramp = s_ramp_texture();
    // Normals tilted to the right so the sphere map moves away from the
    // middle of the ramp.
    const Vec3 normal{0.6f, 0.0f, 0.8f};
    // The planes are filled in for both kinds, so the envmap_linear switch alone decides which
    // coordinates are generated.
    auto make = [&](bool linear) {
        SceneObject o = make_quad(-1, -1, 1, 1);
        o.mesh.vertex_normals.assign(4, normal);
        o.envmap.envmap_on = true;
        o.envmap.envmap_texture = ramp;
        o.envmap.envmap_mode = GL_REPLACE;
        o.envmap.envmap_linear = linear ? 1 : 0;
        o.envmap.envmap_plane_s = {0.5f, 0.0f, 0.0f, 0.5f};  // s = (x + 1) / 2
        o.envmap.envmap_plane_t = {0.0f, 0.5f, 0.0f, 0.5f};
        return o;
    };
    // The linear plane gives s = 0.125, 0.5 and 0.875 at these points, so red is expected near 32,
    // 128 and 224.
    for (float x : {-0.75f, 0.0f, 0.75f}) {
        SCOPED_TRACE(x);
        clear();
        SceneObject linear = make(true);
        draw(linear);
        const double s_linear = (x + 1.0) / 2.0;
        EXPECT_TRUE(near(pixel_of(x, 0.3f).r, static_cast<int>(s_linear * 256.0), 3)) << pixel_of(x, 0.3f).r;

        clear();
        SceneObject sphere = make(false);
        draw(sphere);
        const double s_sphere = sphere_s_in_quad(x, 0.3f, normal);
        EXPECT_TRUE(near(pixel_of(x, 0.3f).r, static_cast<int>(s_sphere * 256.0), 4))
            << pixel_of(x, 0.3f).r << " want " << s_sphere * 256.0;
        // A check on the test itself: the two mappings must lie further apart than the pixel
        // tolerances at every probe, or one could pass for the other.
        EXPECT_GT(std::abs(s_sphere - s_linear), 0.05);
    }
}

// ---- Multitexture paths and their fallbacks --------------------------------------------------

std::vector<uint8_t> picture() { return testgl::read_pixels(0, 0, window_width, window_height); }

int largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Both pictures must be of the same size, because b is indexed by a's length; here they are
    // both whole windows. The alpha bytes are compared along with the colours.
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

TEST_F(ObjectDraw, TextureWithEnvironmentLooksTheSameOnEveryPath) {
    // Texture and environment are chosen so that their sum stays below 255 in each channel, at
    // most 100 + 128 in red. Clamping at white would otherwise make a wrong sum look right.
    const GLuint texture = solid_texture(100, 50, 20);
    const GLuint env = s_ramp_texture(60, 30);
    auto make = [&](int32_t mode) {
        SceneObject o = make_quad(-1, -1, 1, 1);
        o.textured = true;
        o.texture = texture;
        o.texture_mode = mode;
        o.envmap.envmap_on = true;
        o.envmap.envmap_texture = env;
        o.envmap.envmap_mode = GL_REPLACE;
        o.envmap.envmap_linear = 1;
        o.envmap.envmap_plane_s = {0.25f, 0.0f, 0.0f, 0.25f};  // s = (x + 1) / 4: red 0 ... 128
        o.envmap.envmap_plane_t = {0.0f, 0.5f, 0.0f, 0.5f};
        return o;
    };
    // The first entry supplies the reference picture and the later ones are compared with it.
    // Their pixels are also checked against computed values, so an error shared by all paths would
    // still show.
    const CapsChoice paths[] = {
        {true, true, true, true},     // one pass, unit 1 adds
        {true, true, false, true},    // one pass, unit 1 combines with ADD
        {true, false, true, false},   // one pass, add without combine
        {false, true, true, true},    // no second unit: two passes
        {true, false, false, true},   // a second unit that can neither add nor combine
    };
    for (int32_t mode : {GL_MODULATE, GL_REPLACE}) {
        // Declared inside the mode loop, so MODULATE and REPLACE each get a reference of their
        // own.
        std::vector<uint8_t> reference;
        for (const CapsChoice& c : paths) {
            SCOPED_TRACE(caps_name(c) + (mode == GL_REPLACE ? " REPLACE" : " MODULATE"));
            set_caps(c);
            // The object is opaque: the grey behind it does not show through.
            clear(0.2f);
            SceneObject o = make(mode);
            draw(o);
            // Texture plus environment: (100 + red of the ramp, 50 + 60, 20 + 30).
            EXPECT_TRUE(colour_near(pixel_of(0.0f, 0.0f), 100 + 64, 110, 50, 3));
            // Here s is (0.9 + 1) / 4 = 0.475, and 0.475 x 256 is 121.6, hence the 121 in red.
            EXPECT_TRUE(colour_near(pixel_of(0.9f, 0.0f), 100 + 121, 110, 50, 4));
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            // The picture is taken before the quad behind is drawn: that one is larger and would
            // change the pixels around this object.
            if (reference.empty())
                reference = picture();
            else
                EXPECT_LE(largest_difference(reference, picture()), 2);
            // It wrote its depth: a quad behind it stays hidden.
            SceneObject behind = make_quad(-2, -2, 2, 2, quad_z - 1.0f);
            // Its colour (100, 50, 20) would replace the sum at the centre if the passes had left
            // no depth behind. This matters most where several passes draw the same surface.
            behind.textured = true;
            behind.texture = texture;
            behind.texture_mode = GL_REPLACE;
            draw(behind);
            EXPECT_TRUE(colour_near(pixel_of(0.0f, 0.0f), 100 + 64, 110, 50, 3));
        }
    }
}

TEST_F(ObjectDraw, GlossOverEnvironmentLooksTheSameOnEveryPath) {
    const int gloss_alpha = 64;
    // Gloss has blue alone and the environment has none, so blue measures the share of the gloss
    // while red and green measure what is left of the environment.
    const GLuint gloss = solid_texture(0, 0, 200, gloss_alpha);
    const GLuint env = s_ramp_texture(120, 0);
    auto make = [&]() {
        SceneObject o = make_quad(-1, -1, 1, 1);
        o.envmap.glossmap_on = true;
        o.envmap.gloss_texture = gloss;
        o.envmap.gloss_mode = GL_MODULATE;
        o.envmap.envmap_on = true;
        o.envmap.envmap_texture = env;
        o.envmap.envmap_mode = GL_REPLACE;
        o.envmap.envmap_linear = 1;
        o.envmap.envmap_plane_s = {0.5f, 0.0f, 0.0f, 0.5f};
        o.envmap.envmap_plane_t = {0.0f, 0.5f, 0.0f, 0.5f};
        return o;
    };
    const CapsChoice paths[] = {
        {true, true, true, true},    // one pass: unit 1 interpolates by the gloss alpha
        {true, true, false, false},  // the same without add
        {true, false, true, true},   // no combine: two passes
        {false, true, true, true},   // no second unit: two passes
    };
    const double a = gloss_alpha / 255.0;
    // With an alpha of 64 the gloss share a is 0.251. At the centre the environment is (128, 120,
    // 0), so the result is 128 x 0.749 = 96, 120 x 0.749 = 90 and 200 x 0.251 = 50.
    auto expect = [&](double env_colour, double gloss_colour) {
        return static_cast<int>(std::lround(env_colour * (1.0 - a) + gloss_colour * a));
    };
    std::vector<uint8_t> reference;
    for (const CapsChoice& c : paths) {
        SCOPED_TRACE(caps_name(c));
        set_caps(c);
        clear(0.2f);
        SceneObject o = make();
        draw(o);
        // Environment x (1 - gloss alpha) + gloss colour x gloss alpha.
        EXPECT_TRUE(colour_near(pixel_of(0.0f, 0.0f), expect(128, 0), expect(120, 0), expect(0, 200), 3));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        if (reference.empty())
            reference = picture();
        else
            EXPECT_LE(largest_difference(reference, picture()), 2);
        // Drawn with REPLACE it would show a blue of 200 at the centre, so the unchanged mixture
        // proves that depth was written on this path too.
        SceneObject behind = make_quad(-2, -2, 2, 2, quad_z - 1.0f);
        behind.textured = true;
        behind.texture = gloss;
        behind.texture_mode = GL_REPLACE;
        draw(behind);
        EXPECT_TRUE(colour_near(pixel_of(0.0f, 0.0f), expect(128, 0), expect(120, 0), expect(0, 200), 3));
    }
}

TEST_F(ObjectDraw, FogFallsOnceOnPassesDrawnOverEachOther) {
    // Linear black fog from 0 to 10: the quad at depth 5 keeps half its
    // colour. A pass drawn over another is not fogged again, so on one
    // texture unit the environment map adds unfogged and the gloss map
    // (the last pass) is fogged; on two units the fog falls on the sum.
    const GLuint texture = solid_texture(100, 100, 100);
    const GLuint env = solid_texture(60, 60, 60);
    const GLuint gloss = solid_texture(0, 0, 200, 128);
    const double a = 128 / 255.0;
    struct Case {
        const char* what;
        bool gloss;
        bool multitexture;
        double r, b;
    };
    // The fog factor at depth 5 is (10 - 5) / 10 = 0.5. Texture and environment give 0.5 x 160 =
    // 80 on two units but 50 + 60 = 110 on one. With gloss, a is 0.502, so red is about 15 against
    // 30 and blue about 65 against 80.
    const Case cases[] = {
        {"texture and environment on two units", false, true, 0.5 * 160, 0.5 * 160},
        {"texture and environment on one unit", false, false, 0.5 * 100 + 60, 0.5 * 100 + 60},
        {"gloss and environment on two units", true, true, 0.5 * 60 * (1 - a), 0.5 * (60 * (1 - a) + 200 * a)},
        {"gloss and environment on one unit", true, false, 60 * (1 - a), 60 * (1 - a) + 0.5 * 200 * a},
    };
    glFogi(GL_FOG_MODE, GL_LINEAR);
    glFogf(GL_FOG_START, 0.0f);
    glFogf(GL_FOG_END, 10.0f);
    const GLfloat black[4] = {0, 0, 0, 1};
    // Black fog darkens without adding a colour, so half fog is simply half of what was drawn. The
    // state stays set for all cases; the loop just switches fog on and off.
    glFogfv(GL_FOG_COLOR, black);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapsChoice caps;
        caps.multitexture = c.multitexture;
        set_caps(caps);
        clear();
        glEnable(GL_FOG);
        SceneObject o = make_quad(-1, -1, 1, 1);
        o.envmap.envmap_on = true;
        o.envmap.envmap_texture = env;
        o.envmap.envmap_mode = GL_REPLACE;
        if (c.gloss) {
            o.envmap.glossmap_on = true;
            o.envmap.gloss_texture = gloss;
            o.envmap.gloss_mode = GL_MODULATE;
        } else {
            o.textured = true;
            o.texture = texture;
        }
        draw(o);
        // Probed at the centre, where the surface is exactly 5 from the eye. Red and green share
        // one expected value, because texture and environment are grey and the gloss has neither
        // of the two.
        const Rgba p = pixel_of(0, 0);
        EXPECT_TRUE(colour_near(p, static_cast<int>(std::lround(c.r)), static_cast<int>(std::lround(c.r)),
                                static_cast<int>(std::lround(c.b)), 4));
        // Drawing a pass without fog means switching it off or changing it, so it must be on again
        // for the caller afterwards.
        EXPECT_TRUE(glIsEnabled(GL_FOG));
        glDisable(GL_FOG);
    }
}

// ---- Toon shading --------------------------------------------------------------------------

TEST(ToonPrepare, SumsTheLightsFacingEachVertex) {
    struct Case {
        const char* what;
        std::vector<Vec3> lights;
        float expected;
    };
    // A vertex at the origin with normal +z; lights are object-space points.
    const float c60 = 0.5f, s60 = 0.8660254f;
    // Each light adds the cosine between the normal and its direction, and its distance does not
    // matter: those at heights 3 and 10 both add 1. The sum is not held at 1, hence 2.0 for the
    // pair, and a negative cosine counts as 0, so a light below takes nothing away from one above.
    const Case cases[] = {
        {"no lights", {}, 0.0f},
        {"one light straight above", {{0, 0, 3}}, 1.0f},
        {"two lights straight above", {{0, 0, 3}, {0, 0, 10}}, 2.0f},
        {"one light at 60 degrees", {{s60 * 4, 0, c60 * 4}}, 0.5f},
        {"two lights at 60 degrees", {{s60 * 4, 0, c60 * 4}, {0, -s60 * 2, c60 * 2}}, 1.0f},
        {"a light below adds nothing", {{0, 0, -3}, {0, 0, 3}}, 1.0f},
        {"a light in the vertex's plane adds nothing", {{5, 0, 0}}, 0.0f},
    };
    for (const Case& c : cases) {
        SceneObject o;
        o.mesh.vertices = {{0, 0, 0}};
        o.mesh.vertex_normals = {{0, 0, 1}};
        // The 0.7 is a value no case expects, so a coordinate left unwritten would show, even with
        // no lights, where 0 must be stored.
        o.mesh.tex_coords = {{0.7f, 0.25f}};
        toon_prepare(o, c.lights);
        EXPECT_NEAR(o.mesh.tex_coords[0].u, c.expected, 1e-6f) << c.what;
        EXPECT_EQ(o.mesh.tex_coords[0].v, 0.25f) << c.what;  // t stays
    }
}

TEST(ToonPrepare, ArraysShorterThanTheVerticesAreNotOverrun) {
    SceneObject o;
    // Two vertices and two normals but a single coordinate: the one that exists is computed as
    // usual, and the array neither grows nor is written past its end.
    o.mesh.vertices = {{0, 0, 0}, {1, 0, 0}};
    o.mesh.vertex_normals = {{0, 0, 1}, {0, 0, 1}};
    o.mesh.tex_coords = {{0, 0}};
    const std::vector<Vec3> lights = {{0, 0, 5}};
    toon_prepare(o, lights);
    EXPECT_NEAR(o.mesh.tex_coords[0].u, 1.0f, 1e-6f);
    ASSERT_EQ(o.mesh.tex_coords.size(), 1u);
}

class ToonDraw : public ObjectDraw {
protected:
    // Expects four normals in make_quad's corner order: lower left, lower right, upper right,
    // upper left. They replace the computed ones, which lets a test choose the toon coordinate at
    // each corner. The ramp is made from white, so its bands read as greys.
    SceneObject toon_quad(std::vector<Vec3> normals) {
        SceneObject o = make_quad(-1, -1, 1, 1);
        o.mesh.vertex_normals = std::move(normals);
        o.toon.toon_on = true;
        o.toon.toon_texture = texture_create_toon_ramp(1.0f, 1.0f, 1.0f);
        o.toon.toon_mode = GL_MODULATE;
        return o;
    }
};

TEST_F(ToonDraw, TheRampShowsInBands) {
    // Left edge faces sideways (s = 0), right edge faces the light (s = 1):
    // across the quad the ramp's four bands of 16, 16, 24 and 8 texels.
    SceneObject o = toon_quad({{1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}});
    // At this distance the direction to the light hardly changes across the quad, so s is close to
    // 0 along the left edge and to 1 along the right.
    const std::vector<Vec3> lights = {{0, 0, 1000}};
    clear(0.5f);
    draw(o, lights);
    const ScreenPoint left = screen_of(-1, 0), right = screen_of(1, 0);
    const int width = right.x - left.x;
    // One pixel is left out on either side, since the edge pixels may fall outside the quad and
    // show the grey background as a band of its own.
    const auto row = testgl::read_pixels(left.x + 1, left.y, width - 2, 1);
    std::vector<std::pair<int, int>> bands;  // level, pixels
    // Joins equal neighbours into runs, so that the row becomes a list of levels from left to
    // right with their widths. A level that came back later would count as a further band and fail
    // the check for four.
    for (std::size_t i = 0; i < row.size(); i += 4) {
        const int level = row[i];
        EXPECT_EQ(row[i + 1], level);
        if (bands.empty() || bands.back().first != level)
            bands.emplace_back(level, 1);
        else
            ++bands.back().second;
    }
    ASSERT_EQ(bands.size(), 4u);
    const int levels[4] = {0, 100, 230, 255};
    const int texels[4] = {16, 16, 24, 8};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(bands[k].first, levels[k]) << k;
        // The ramp has 64 texels in all, so a band of 16 takes a quarter of the quad's width and
        // the last one of 8 an eighth, within 3 pixels.
        EXPECT_NEAR(bands[k].second, width * texels[k] / 64.0, 3.0) << k;
    }
}

TEST_F(ToonDraw, TwoLightsFacingAVertexReachTheBrightestBand) {
    // Each light alone lights the quad at about 0.57 (the 230 band).
    const float angle = 55.0f * 3.14159265f / 180.0f;
    // The cosine of 55 degrees is 0.574, and 0.574 x 64 is 36.7, which lies in the third band,
    // texels 32 to 55, with level 230. Both lights together give 1.15, beyond the ramp's end,
    // where the brightest band must hold rather than the ramp starting over.
    const Vec3 a{1000 * std::sin(angle), 0, 1000 * std::cos(angle)};
    const Vec3 b{-1000 * std::sin(angle), 0, 1000 * std::cos(angle)};
    struct Case {
        std::vector<Vec3> lights;
        int level;
    };
    // The last case has no lights at all: s is then 0 and the quad is drawn in the darkest band,
    // not left out, which the grey background would reveal.
    const Case cases[] = {{{a}, 230}, {{b}, 230}, {{a, b}, 255}, {{}, 0}};
    for (const Case& c : cases) {
        SceneObject o = toon_quad(std::vector<Vec3>(4, Vec3{0, 0, 1}));
        clear(0.5f);
        draw(o, c.lights);
        EXPECT_TRUE(colour_near(pixel_of(0, 0), c.level, c.level, c.level, 1)) << c.lights.size();
    }
}

TEST_F(ToonDraw, OverAnEnvironmentMapTheRampTintsIt) {
    SceneObject o = toon_quad(std::vector<Vec3>(4, Vec3{0, 0, 1}));
    o.envmap.envmap_on = true;
    o.envmap.envmap_texture = solid_texture(100, 100, 100);
    o.envmap.envmap_mode = GL_REPLACE;
    // s = 0.6: the 230 band. Default factors DST_COLOR, SRC_COLOR: 2 x env x ramp.
    const std::vector<Vec3> lights = {{0, 800, 600}};
    clear();
    draw(o, lights);
    // The factors DST_COLOR and SRC_COLOR each yield environment times ramp, so the blended sum is
    // twice the product: 2 x 0.392 x 0.902 x 255 = 180. The light's cosine is 600 / 1000 = 0.6,
    // which is texel 38 and so the 230 band.
    const int expected = static_cast<int>(std::lround(2.0 * (100 / 255.0) * (230 / 255.0) * 255));
    EXPECT_TRUE(colour_near(pixel_of(0, 0), expected, expected, expected, 2));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D));
}

// ---- Outline ------------------------------------------------------------------------------

// Dark pixels in a row of the picture from x on, until the first light one.
int dark_run(int x, int y) {
    // Returns 0 when the pixel at x is already light, which the caller uses to search for the
    // start of the line. The bound on the window's width ends a run that reaches the right border;
    // x must not be negative.
    const auto row = testgl::read_pixels(0, y, window_width, 1);
    int n = 0;
    while (x + n < window_width && row[4 * (x + n)] < 64) ++n;
    return n;
}

TEST_F(ObjectDraw, OutlineWidthIsTheLineWidthInPixels) {
    // A quad turned away from the camera: its back faces are drawn as lines.
    for (int width : {0, 1, 3, 5}) {
        SCOPED_TRACE(width);
        clear(1.0f);
        SceneObject o = make_quad(-1, -1, 1, 1, quad_z, false);
        o.silhouette_width = width;
        draw(o);
        const auto px = picture();
        // With a width of 0 no pixel at all may be dark: a quad turned away is neither filled nor
        // outlined.
        int dark = 0;
        for (std::size_t i = 0; i < px.size(); i += 4) dark += px[i] < 64;
        if (width == 0) {
            EXPECT_EQ(dark, 0);
            continue;
        }
        // Across the left edge, half-way up.
        const ScreenPoint edge = screen_of(-1.0f, 0.0f);
        // Starts to the left of where a line centred on the edge could begin and moves right to
        // its first dark pixel. The upper bound ends the search when no line was drawn; the run is
        // then 0 and the comparison below fails.
        int first = edge.x - width - 2;
        while (first < edge.x + width && dark_run(first, edge.y) == 0) ++first;
        EXPECT_EQ(dark_run(first, edge.y), width);
    }
}

TEST_F(ObjectDraw, SmoothOutlinesBlendTheirEdges) {
    // Across the left edge of a quad turned away: hard lines are black or
    // white, smoothed ones fade in between.
    for (bool smooth : {false, true}) {
        SCOPED_TRACE(smooth);
        clear(1.0f);
        SceneObject o = make_quad(-1, -1, 1, 1, quad_z, false);
        o.silhouette_width = 3;
        o.silhouette_flag = smooth;
        draw(o);
        // A band of rows across the left edge.
        const ScreenPoint edge = screen_of(-1.0f, 0.0f);
        // 13 pixels across, six on either side of the edge, which leaves white margins around the
        // 3-pixel line, and nine rows to gather enough samples.
        const auto band = testgl::read_pixels(edge.x - 6, edge.y - 4, 13, 9);
        int dark = 0, between = 0;
        std::string seen;
        for (std::size_t i = 0; i < band.size(); i += 4) {
            // Below 40 counts as black, above 215 as white, and what lies between as blended. A
            // hard line must yield none of the last kind.
            dark += band[i] < 40;
            between += band[i] >= 40 && band[i] <= 215;
            // Writes the band out as text with a bar after each 13th value, so that a failure
            // message shows the pixels row by row.
            seen += std::to_string(band[i]) + ((i / 4) % 13 == 12 ? " | " : " ");
        }
        SCOPED_TRACE(seen);
        // Without this the hard-line case would pass on an empty picture, which has no in-between
        // pixels either.
        EXPECT_GT(dark + between, 0);
        if (smooth)
            EXPECT_GT(between, 0);
        else
            EXPECT_EQ(between, 0);
        // Smooth lines need line smoothing and blending, both of which were off before, so both
        // must be off again.
        EXPECT_FALSE(glIsEnabled(GL_LINE_SMOOTH));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
    }
}

TEST_F(ObjectDraw, OutlineRingsTheFrontFaces) {
    const GLuint white = solid_texture(255, 255, 255);
    // With its centre at -6 and a half side of 1, the front face lies at -5, the depth given to
    // screen_of for the edge below.
    SceneObject cube = untextured_cube(1.0f, -6.0f);
    cube.textured = true;
    cube.texture = white;
    cube.texture_mode = GL_REPLACE;
    cube.silhouette_width = 3;
    // Grey keeps the three results apart: white for the face, black for the outline and 128 for
    // the background.
    clear(0.5f);
    draw(cube);
    // The front face is white; just outside its left edge the outline is black.
    const ScreenPoint edge = screen_of(-1.0f, 0.0f, -5.0f);
    EXPECT_TRUE(colour_near(testgl::pixel_at(edge.x + 4, edge.y), 255, 255, 255));
    EXPECT_TRUE(colour_near(testgl::pixel_at(edge.x - 1, edge.y), 0, 0, 0));
    // A 3-pixel line centred on the edge reaches about one and a half pixels outwards, so one
    // pixel out is black and six pixels out is background again.
    EXPECT_TRUE(colour_near(testgl::pixel_at(edge.x - 6, edge.y), 128, 128, 128, 2));
    // Without the outline the same pixel is background.
    cube.silhouette_width = 0;
    clear(0.5f);
    draw(cube);
    EXPECT_TRUE(colour_near(testgl::pixel_at(edge.x - 1, edge.y), 128, 128, 128, 2));
}

// ---- Morphing ----------------------------------------------------------------------------

TEST_F(ObjectDraw, AMorphingObjectIsDrawnBetweenItsSets) {
    const GLuint white = solid_texture(255, 255, 255);
    SceneObject o = make_quad(-2.5f, -0.5f, -1.5f, 0.5f);
    // Two sets with the same faces, centred at x = -2 and x = 2. The period of 10 is the time from
    // one set to the next: time 5 is half-way, at 0; time 10 is the second set; time 15 is
    // half-way back to the first.
    o.mesh.vertex_sets = {o.mesh.vertices, make_quad(1.5f, -0.5f, 2.5f, 0.5f).mesh.vertices};
    o.morph_param = 10;
    o.textured = true;
    o.texture = white;
    o.texture_mode = GL_REPLACE;
    // The box was computed for the first set alone, so the view test is off and the moving quad
    // does not depend on it.
    o.frustum_test = false;
    struct Case {
        int32_t t;
        float x;  // centre of the quad drawn
    };
    for (const Case& c : {Case{0, -2.0f}, Case{5, 0.0f}, Case{10, 2.0f}, Case{15, 0.0f}}) {
        clear();
        draw(o, {}, c.t);
        EXPECT_TRUE(colour_near(pixel_of(c.x, 0), 255, 255, 255)) << c.t;
        // The place the quad is not at must be black, so drawing both sets, or a stale one, fails.
        // The quad reaches half a unit to either side of its centre, so -2 and 0 do not overlap.
        const float other = c.x == 0.0f ? -2.0f : 0.0f;
        EXPECT_TRUE(colour_near(pixel_of(other, 0), 0, 0, 0)) << c.t;
    }
    // A period of 0 does not morph.
    o.morph_param = 0;
    // The vertices are set again because the draws above may have left a mixture in them. At time
    // 5 with a period of 0 the quad must stay at the left, where a morph would have moved it to
    // the middle.
    o.mesh.vertices = make_quad(-2.5f, -0.5f, -1.5f, 0.5f).mesh.vertices;
    clear();
    draw(o, {}, 5);
    EXPECT_TRUE(colour_near(pixel_of(-2.0f, 0), 255, 255, 255));
}

// ---- State and errors ----------------------------------------------------------------------

// One of every surface combination that takes its own road through the
// passes.
std::vector<std::pair<const char*, SceneObject>> every_surface() {
    const GLuint tex = solid_texture(200, 100, 50);
    const GLuint env = s_ramp_texture();
    const GLuint gloss = solid_texture(0, 0, 200, 64);
    const GLuint ramp = texture_create_toon_ramp(1.0f, 0.5f, 0.25f);
    auto quad = [] { return make_quad(-1, -1, 1, 1); };
    std::vector<std::pair<const char*, SceneObject>> out;
    // Takes the object by value, so each entry is a snapshot: o can be altered step by step for
    // the next entry without touching those already stored. What was set earlier stays on until o
    // is assigned a new quad.
    auto add = [&](const char* what, SceneObject o) { out.emplace_back(what, std::move(o)); };

    add("untextured", quad());
    SceneObject o = quad();
    o.textured = true;
    o.texture = tex;
    add("texture MODULATE", o);
    o.texture_mode = GL_REPLACE;
    add("texture REPLACE", o);
    o.texture_mode = GL_MODULATE;
    o.envmap.envmap_on = true;
    o.envmap.envmap_texture = env;
    o.envmap.envmap_mode = GL_REPLACE;
    add("texture and sphere map", o);
    o.envmap.envmap_linear = 1;
    o.envmap.envmap_plane_s = {1, 0, 0, 0};
    o.envmap.envmap_plane_t = {0, 1, 0, 0};
    add("texture and linear environment", o);
    o = quad();
    o.envmap.envmap_on = true;
    o.envmap.envmap_texture = env;
    o.envmap.envmap_mode = GL_REPLACE;
    add("environment alone", o);
    o.envmap.glossmap_on = true;
    o.envmap.gloss_texture = gloss;
    o.envmap.gloss_mode = GL_MODULATE;
    add("gloss and environment", o);
    // Switching off the flags alone leaves the texture names in place, so these entries also show
    // that a surface is chosen by its flag.
    o.envmap.glossmap_on = false;
    o.toon.toon_on = true;
    o.toon.toon_texture = ramp;
    o.toon.toon_mode = GL_MODULATE;
    add("toon over environment", o);
    o.envmap.envmap_on = false;
    add("toon", o);
    o = quad();
    o.textured = true;
    o.texture = tex;
    o.envmap.glossmap_on = true;
    o.envmap.gloss_texture = gloss;
    o.envmap.gloss_mode = GL_MODULATE;
    o.envmap.envmap_on = true;
    o.envmap.envmap_texture = env;
    o.envmap.envmap_mode = GL_REPLACE;
    add("texture, gloss and environment", o);
    o = quad();
    o.bump.bumpmap_on = true;
    o.envmap.envmap_on = true;
    o.envmap.envmap_texture = env;
    o.envmap.envmap_mode = GL_REPLACE;
    add("bump and environment", o);
    o.envmap.glossmap_on = true;
    o.envmap.gloss_texture = gloss;
    o.envmap.gloss_mode = GL_MODULATE;
    add("bump, gloss and environment", o);
    o = quad();
    o.textured = true;
    o.texture = tex;
    o.silhouette_width = 3;
    add("outline", o);
    o.silhouette_flag = true;
    add("smooth outline", o);
    // The view test is off so that the empty mesh is not dropped there but goes on to the drawing
    // itself, which has to cope with no arrays.
    o = SceneObject{};
    o.textured = true;
    o.frustum_test = false;
    add("no vertices", o);
    o = quad();
    o.casts_shadow = true;
    o.bump.refractmap_on = true;
    o.flex.flex_on = true;
    // Both sets are equal, so morphing runs without changing the shape.
    o.mesh.vertex_sets = {o.mesh.vertices, o.mesh.vertices};
    o.morph_param = 4;
    add("shadow, refraction, soft body, morph", o);
    return out;
}

// Adds the parameter to the existing fixture through WithParamInterface; TestWithParam would bring
// in a second ::testing::Test base.
class ObjectDrawState : public ObjectDraw, public ::testing::WithParamInterface<CapsChoice> {};

TEST_P(ObjectDrawState, EverySurfaceGivesBackTheStateItFound) {
    set_caps(GetParam());
    // Two callers: the basic state, and a blended, fogged, lit pass with
    // depth writes off (as for blended objects).
    for (bool busy : {false, true}) {
        for (auto& [what, object] : every_surface()) {
            SCOPED_TRACE(std::string(what) + (busy ? " in a busy state" : ""));
            clear();
            if (busy) {
                // Values unlike the basic ones on purpose: a pass that puts back a default instead
                // of what it found, such as black fog or depth writes on, is caught here while it
                // would go unnoticed in the basic state.
                testgl::one_light(0.8f);
                glEnable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ONE);
                glDepthMask(GL_FALSE);
                glEnable(GL_FOG);
                const GLfloat fog[4] = {0.25f, 0.5f, 0.75f, 1.0f};
                glFogfv(GL_FOG_COLOR, fog);
                glColor4f(0.3f, 0.4f, 0.5f, 0.6f);
            } else {
                glDisable(GL_LIGHTING);
                glDisable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ZERO);
                glDepthMask(GL_TRUE);
                glDisable(GL_FOG);
                glColor4f(1, 1, 1, 1);
            }
            // Taken after the clear and all the set-up, so that the comparison covers the draw
            // alone.
            const GlSnapshot before = GlSnapshot::take();
            draw(object);
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            EXPECT_EQ(differences(before, GlSnapshot::take()), "");
            // The arrays are unlocked: a lock of our own is accepted, and
            // so is its unlock.
            if (GetParam().lock) {
                // Locking arrays that are already locked is an error in OpenGL, so a lock left
                // over from the draw shows up in glGetError. Choices without the lock path skip
                // this.
                testgl::lock_arrays(0, 1);
                testgl::unlock_arrays();
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            }
        }
    }
    // The last round ends in the busy state, and TearDown's own list of switches includes neither
    // blending and fog nor depth writes.
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
    glDepthMask(GL_TRUE);
}

INSTANTIATE_TEST_SUITE_P(Paths, ObjectDrawState,
                         ::testing::Values(CapsChoice{true, true, true, true}, CapsChoice{true, true, true, false},
                                           CapsChoice{true, true, false, true}, CapsChoice{true, false, false, true},
                                           CapsChoice{false, false, false, true}),
                         [](const ::testing::TestParamInfo<CapsChoice>& info) {
                             // GoogleTest allows no spaces in test names, so "single unit lock"
                             // becomes "single_unit_lock".
                             std::string name = caps_name(info.param);
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

TEST_F(ObjectDraw, CountsEveryObjectDrawn) {
    SceneObject a = make_quad(-1, -1, 1, 1);
    SceneObject cube = untextured_cube(0.5f, -4.0f);
    // Lies wholly beyond the left edge of the view at 2.76, so the view test drops it and it adds
    // nothing to either counter.
    SceneObject gone = make_quad(-9, -1, -8, 1);
    draw(a);
    draw(cube);
    draw(gone);
    draw(a);
    // Counts draws rather than distinct objects: the quad counts twice, the cube once and the one
    // out of view not at all.
    EXPECT_EQ(engine().stat_objs, 3);
    EXPECT_EQ(engine().stat_objpolys, 2 + 12 + 2);
}

}  // namespace
