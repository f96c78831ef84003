// Sprite drawing under a real OpenGL context: every style on a known
// texture, read back from the frame; mirroring and the front face, the depth
// switch, the alpha of the current colour, and the state each draw restores.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gl_env.h"
#include "gl_textures.h"
#include "sprites/sprites.h"

namespace {

using testgl::pixel_at;
using testgl::Rgba;

// Sprite space is 1.3333 x 1 over the 320 x 240 window.
constexpr float px_x = 1.3333f / 320.0f;

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0};
constexpr Colour white{255, 255, 255};

// A 2 x 2 nearest-filtered texture: first row (v = 0) a, b; second c, d.
GLuint texture_2x2(Colour a, Colour b, Colour c, Colour d) {
    std::vector<uint8_t> rgba;
    for (const Colour& t : {a, b, c, d})
        for (int v : {int{t.r}, int{t.g}, int{t.b}, 255}) rgba.push_back(static_cast<uint8_t>(v));
    return testgl::texture_from(rgba, 2, 2);
}

void one_key(SplineTrack& track, float x, float y, float z) {
    spline_init(track, 1);
    spline_add_key(track, 0, 0.5f, x, y, z);
    spline_compute_tangents(track);
}

// A sprite as a definition line makes it: at the centre, white corners.
// Width 0.66665 and height 0.5 cover pixels 80..240 x 60..180.
Sprite make_sprite(GLuint texture, uint32_t mode = sprite_mode_replace, float w = 0.66665f,
                   float h = 0.5f) {
    Sprite s;
    s.width = w;
    s.height = h;
    s.texture = texture;
    s.texture_mode = mode;
    s.name = "TEST";
    one_key(s.position, sprite_centre_x, sprite_centre_y, 0.0f);
    for (auto& track : s.corner_colours) one_key(track, 1.0f, 1.0f, 1.0f);
    return s;
}

void make_grid(Sprite& s, int32_t cols, int32_t rows) {
    s.cols = cols;
    s.rows = rows;
    const std::size_t n = static_cast<std::size_t>(cols) * rows;
    s.grid_colours.assign(4 * n, 1.0f);
    s.grid_texcoords.assign(2 * n, 0.0f);
    s.cell_offsets.assign(n, CellVec{});
    s.cell_velocities.assign(n, CellVec{});
}

// Texture coordinates that spread the whole texture over the grid, the way
// a plain quad shows it (v = 1 at the bottom row).
void spread_texture(Sprite& s) {
    for (int32_t r = 0; r < s.rows; ++r)
        for (int32_t c = 0; c < s.cols; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * s.cols + c;
            s.grid_texcoords[2 * i] = static_cast<float>(c) / (s.cols - 1);
            s.grid_texcoords[2 * i + 1] = static_cast<float>(r) / (s.rows - 1);
        }
}

bool is(const Rgba& p, Colour c, int tol = 2) {
    return std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol;
}

std::string show(const Rgba& p) {
    return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

#define EXPECT_PIXEL(x, y, colour)                                              \
    do {                                                                        \
        const Rgba p_ = pixel_at((x), (y));                                     \
        EXPECT_TRUE(is(p_, (colour))) << "at " << (x) << "," << (y) << " " << show(p_); \
    } while (0)

class SpriteDraw : public ::testing::Test {
protected:
    void SetUp() override {
        testgl::reset_state();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor4f(1, 1, 1, 1);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        glFrontFace(GL_CCW);
        tex = texture_2x2(red, green, blue, yellow);
    }
    GLuint tex = 0;
};

}  // namespace

TEST_F(SpriteDraw, QuadShowsTheTextureUprightAtTheCentre) {
    Sprite s = make_sprite(tex);
    sprite_draw_quad(s, 0, false);
    // Texture row 0 (red, green) on top, row 1 (blue, yellow) below.
    EXPECT_PIXEL(120, 150, red);
    EXPECT_PIXEL(200, 150, green);
    EXPECT_PIXEL(120, 90, blue);
    EXPECT_PIXEL(200, 90, yellow);
    // Edges: pixels 80..239 and 60..179.
    EXPECT_PIXEL(78, 120, (Colour{0, 0, 0}));
    EXPECT_PIXEL(242, 120, (Colour{0, 0, 0}));
    EXPECT_PIXEL(160, 57, (Colour{0, 0, 0}));
    EXPECT_PIXEL(160, 182, (Colour{0, 0, 0}));
    EXPECT_PIXEL(82, 62, blue);
    EXPECT_PIXEL(237, 177, green);
}

TEST_F(SpriteDraw, PositionAndRotationComeFromTheTrackAtT) {
    Sprite s = make_sprite(tex, sprite_mode_replace, 0.2f, 0.5f);
    // Two keys: the sprite moves from x 0.3 to 1.0 between frames 0 and 10.
    spline_init(s.position, 2);
    spline_add_key(s.position, 0, 0.5f, 0.3f, 0.5f, 0.0f);
    spline_add_key(s.position, 10, 0.5f, 1.0f, 0.5f, 90.0f);
    spline_compute_tangents(s.position);
    sprite_draw_quad(s, 10, false);
    // At T = 10 the centre is at x 1.0 (pixel 240) and the sprite is turned
    // by 90 degrees counter-clockwise: 120 pixels wide (180..300) and 48
    // high (96..144), its top edge (red, green) now on the left.
    EXPECT_PIXEL(210, 110, red);
    EXPECT_PIXEL(210, 130, green);
    EXPECT_PIXEL(270, 110, blue);
    EXPECT_PIXEL(270, 130, yellow);
    EXPECT_PIXEL(240, 150, (Colour{0, 0, 0}));
    EXPECT_PIXEL(176, 120, (Colour{0, 0, 0}));
}

TEST_F(SpriteDraw, FlipsMirrorAndKeepTheSpriteFrontFacing) {
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    struct Case {
        bool fx, fy;
        Colour ul, ur, ll, lr;
    };
    for (Case c : {Case{false, false, red, green, blue, yellow}, Case{true, false, green, red, yellow, blue},
                   Case{false, true, blue, yellow, red, green}, Case{true, true, yellow, blue, green, red}}) {
        glClear(GL_COLOR_BUFFER_BIT);
        Sprite s = make_sprite(tex);
        s.flip_x = c.fx;
        s.flip_y = c.fy;
        sprite_draw_quad(s, 0, false);
        SCOPED_TRACE(std::to_string(c.fx) + std::to_string(c.fy));
        EXPECT_PIXEL(120, 150, c.ul);
        EXPECT_PIXEL(200, 150, c.ur);
        EXPECT_PIXEL(120, 90, c.ll);
        EXPECT_PIXEL(200, 90, c.lr);
        GLint front = 0;
        glGetIntegerv(GL_FRONT_FACE, &front);
        EXPECT_EQ(front, GL_CCW);
    }
}

TEST_F(SpriteDraw, CornerColoursModulateTheTexture) {
    const GLuint white_tex = texture_2x2(white, white, white, white);
    Sprite s = make_sprite(white_tex, sprite_mode_modulate);
    one_key(s.corner_colours[0], 1, 0, 0);  // lower left
    one_key(s.corner_colours[1], 0, 1, 0);  // lower right
    one_key(s.corner_colours[2], 0, 0, 1);  // upper right
    one_key(s.corner_colours[3], 1, 1, 0);  // upper left
    sprite_draw_quad(s, 0, false);
    const Rgba ll = pixel_at(81, 61), lr = pixel_at(238, 61), ur = pixel_at(238, 178), ul = pixel_at(81, 178);
    EXPECT_GT(ll.r, 230);
    EXPECT_LT(ll.g, 25);
    EXPECT_GT(lr.g, 230);
    EXPECT_LT(lr.r, 25);
    EXPECT_GT(ur.b, 230);
    EXPECT_GT(ul.r, 230);
    EXPECT_GT(ul.g, 230);
    EXPECT_LT(ul.b, 25);
}

TEST_F(SpriteDraw, AlphaOfTheCurrentColourMakesTheQuadTranslucent) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const GLuint white_tex = texture_2x2(white, white, white, white);
    Sprite s = make_sprite(white_tex, sprite_mode_modulate);
    glColor4f(0.2f, 0.3f, 0.4f, 0.5f);
    sprite_draw_quad(s, 0, false);
    const Rgba p = pixel_at(160, 120);
    EXPECT_NEAR(p.r, 128, 2);
    EXPECT_NEAR(p.g, 128, 2);
    // The colour is put back after the draw.
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 0.2f);
    EXPECT_FLOAT_EQ(c[3], 0.5f);
    glDisable(GL_BLEND);
}

TEST_F(SpriteDraw, WithoutDepthTheSpriteIgnoresDepthAndTurnsItOnAfterwards) {
    // A depth buffer of 0 with GL_LESS fails every fragment.
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    Sprite s = make_sprite(tex);
    sprite_draw_quad(s, 0, true);
    EXPECT_PIXEL(120, 150, (Colour{0, 0, 0}));
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    sprite_draw_quad(s, 0, false);
    EXPECT_PIXEL(120, 150, red);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_TRUE(mask);
    // The draw did not write depth: the buffer still holds 0.
    float depth = 1.0f;
    glReadPixels(160, 120, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_FLOAT_EQ(depth, 0.0f);
}

TEST_F(SpriteDraw, EveryDrawPutsBackTheStateItChanges) {
    glMatrixMode(GL_PROJECTION);
    glEnable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
    Sprite s = make_sprite(tex);
    make_grid(s, 3, 3);
    GLfloat projection_before[16], projection_after[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection_before);
    sprite_draw_quad(s, 0, true);
    sprite_draw_grid(s, 0, true);
    sprite_draw_patterns(s, 0, true, 2, false);
    sprite_draw_kaleidoscope(s, 0, true, 1, 1.0f, 0.2f);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[2], 0.3f);
    glGetFloatv(GL_PROJECTION_MATRIX, projection_after);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(projection_before[i], projection_after[i]);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(SpriteDraw, GridWithoutVerticesDrawsTheQuadAndTooSmallGridsNothing) {
    Sprite s = make_sprite(tex);
    sprite_draw_grid(s, 0, false);  // cols = rows = 0
    EXPECT_PIXEL(120, 150, red);
    EXPECT_PIXEL(200, 90, yellow);
    for (auto [cols, rows] : {std::pair{1, 4}, std::pair{4, 1}}) {
        glClear(GL_COLOR_BUFFER_BIT);
        Sprite g = make_sprite(tex);
        make_grid(g, cols, rows);
        sprite_draw_grid(g, 0, false);
        sprite_draw_patterns(g, 0, false, 3, true);
        const auto all = testgl::read_pixels(0, 0, 320, 240);
        bool any = false;
        for (std::size_t i = 0; i < all.size(); i += 4) any = any || all[i] || all[i + 1] || all[i + 2];
        EXPECT_FALSE(any) << cols << "x" << rows;
    }
}

TEST_F(SpriteDraw, GridVerticesCarryTheirOwnColoursAndTextureCoordinates) {
    Sprite s = make_sprite(tex, sprite_mode_replace);
    make_grid(s, 5, 3);
    spread_texture(s);
    sprite_draw_grid(s, 0, false);
    // Row 0 of the grid is the top and has v = 0: red and green above.
    EXPECT_PIXEL(120, 150, red);
    EXPECT_PIXEL(200, 150, green);
    EXPECT_PIXEL(120, 90, blue);
    EXPECT_PIXEL(200, 90, yellow);

    // Modulated by per-vertex colours: the top row dark, the others white.
    glClear(GL_COLOR_BUFFER_BIT);
    const GLuint white_tex = texture_2x2(white, white, white, white);
    Sprite m = make_sprite(white_tex, sprite_mode_modulate);
    make_grid(m, 2, 2);
    for (int i = 0; i < 2; ++i) {
        m.grid_colours[4 * i] = 0.0f;  // top vertices: no red
    }
    sprite_draw_grid(m, 0, false);
    EXPECT_LT(pixel_at(160, 177).r, 15);
    EXPECT_GT(pixel_at(160, 62).r, 240);
    EXPECT_GT(pixel_at(160, 177).g, 240);
}

TEST_F(SpriteDraw, ExplodedGridAtRestLooksLikeTheWholeGrid) {
    glEnable(GL_CULL_FACE);  // cells are drawn with culling off
    Sprite s = make_sprite(tex);
    make_grid(s, 6, 4);
    spread_texture(s);
    sprite_draw_grid(s, 0, false);
    const auto whole = testgl::read_pixels(0, 0, 320, 240);
    glClear(GL_COLOR_BUFFER_BIT);
    s.exploded = true;
    sprite_draw_grid(s, 0, false);
    const auto exploded = testgl::read_pixels(0, 0, 320, 240);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) differing += std::abs(whole[i] - exploded[i]) > 2;
    // Cell seams may rasterise a pixel apart; the picture is the same.
    EXPECT_LT(differing, 40u);
    EXPECT_PIXEL(120, 150, red);
    EXPECT_PIXEL(200, 90, yellow);
}

TEST_F(SpriteDraw, ExplodedCellsMoveByTheirOffsets) {
    Sprite s = make_sprite(tex);
    make_grid(s, 3, 3);  // four cells of 80 x 60 pixels
    spread_texture(s);
    s.exploded = true;
    // The upper-left cell (index 0) moves one sprite width right and half a
    // sprite height down, onto where nothing else is drawn.
    s.cell_offsets[0] = CellVec{1.0f, 0.5f, 0.0f};
    sprite_draw_grid(s, 0, false);
    EXPECT_PIXEL(120, 150, (Colour{0, 0, 0}));  // the cell's old place is empty
    EXPECT_PIXEL(280, 90, red);                  // 160 px right, 60 px down
    // A half turn shows the cell upside down: its top (red) at the bottom.
    glClear(GL_COLOR_BUFFER_BIT);
    const GLuint rows_tex = texture_2x2(red, red, blue, blue);
    Sprite t = make_sprite(rows_tex);
    make_grid(t, 2, 2);
    spread_texture(t);
    t.exploded = true;
    t.cell_offsets[0] = CellVec{0.0f, 0.0f, 3.1415926536f};
    sprite_draw_grid(t, 0, false);
    // The turn by pi mirrors x; y is multiplied by -cos(0.666 pi) = 0.498:
    // the cell keeps its top up and shrinks to 60 pixels (90..150).
    EXPECT_PIXEL(160, 140, red);
    EXPECT_PIXEL(160, 100, blue);
    EXPECT_PIXEL(160, 80, (Colour{0, 0, 0}));
    EXPECT_PIXEL(160, 160, (Colour{0, 0, 0}));
}

TEST_F(SpriteDraw, PatternsTileMirroredCopies) {
    Sprite s = make_sprite(tex);
    sprite_draw_patterns(s, 0, false, 3, false);
    // Tiles of 53.3 x 40 pixels; column i from 80, row j from 60 (bottom).
    // Upper-left quarter of each tile shows: red unmirrored, green when
    // flipped in x, blue when flipped in y, yellow when both.
    auto upper_left_of = [](int i, int j) {
        return std::pair{static_cast<int>(80 + i * 53.333 + 13), static_cast<int>(60 + j * 40 + 30)};
    };
    const Colour expected[3][3] = {
        // j = 0 (bottom), 1, 2; column i = 0 unflipped in x, 1 flipped, 2 not.
        {red, blue, red},
        {green, yellow, green},
        {red, blue, red},
    };
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            auto [x, y] = upper_left_of(i, j);
            EXPECT_PIXEL(x, y, expected[i][j]);
        }
    // The sprite's own key and flips are untouched.
    EXPECT_FLOAT_EQ(s.position.keys[0].x, sprite_centre_x);
    EXPECT_FLOAT_EQ(s.position.keys[0].y, sprite_centre_y);
    EXPECT_FLOAT_EQ(s.position.keys[0].z, 0.0f);
    EXPECT_FALSE(s.flip_x);
    EXPECT_FALSE(s.flip_y);
}

// n^2 tiles, n at most sprite_patterns_max; the counts rise and the asserts
// stop at the first one past the bound.
TEST_F(SpriteDraw, PatternsDrawAtMostTheBoundOfTiles) {
    Sprite s = make_sprite(tex);
    for (const int32_t n : {3, sprite_patterns_max, sprite_patterns_max + 1, 100, 1 << 16, INT32_MAX}) {
        sprites_state().work = {};
        sprite_draw_patterns(s, 0, false, n, false);
        const uint64_t side = std::min(n, sprite_patterns_max);
        ASSERT_EQ(sprites_state().work.pattern_tiles, side * side) << n;
    }
    EXPECT_FLOAT_EQ(s.position.keys[0].x, sprite_centre_x);
}

TEST_F(SpriteDraw, PatternsOfOneOrLessDrawTheSpriteOnce) {
    for (int32_t n : {1, 0, -3}) {
        glClear(GL_COLOR_BUFFER_BIT);
        Sprite s = make_sprite(tex);
        sprite_draw_patterns(s, 0, false, n, false);
        EXPECT_PIXEL(120, 150, red);
        EXPECT_PIXEL(200, 90, yellow);
    }
}

namespace {

// Triangles that a draw sends, counted in feedback mode.
int feedback_triangles(const std::function<void()>& draw) {
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_2D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint n = glRenderMode(GL_RENDER);
    int triangles = 0;
    for (GLint i = 0; i < n;) {
        const auto token = static_cast<GLint>(buffer[i]);
        if (token == GL_POLYGON_TOKEN) {
            const auto count = static_cast<GLint>(buffer[i + 1]);
            triangles += count - 2;
            i += 2 + 2 * count;
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i += 2;
        } else {
            ADD_FAILURE() << "unexpected token " << token;
            break;
        }
    }
    return triangles;
}

}  // namespace

TEST_F(SpriteDraw, KaleidoscopeFillsTheRectangleWithTwelveNTrianglesAndCornerFans) {
    const GLuint white_tex = texture_2x2(white, white, white, white);
    Sprite s = make_sprite(white_tex, sprite_mode_modulate);
    // n = 1: N = 12; fan 0 has 13 rim vertices (12 triangles), each corner
    // fan 4 (3 triangles).
    EXPECT_EQ(feedback_triangles([&] { sprite_draw_kaleidoscope(s, 0, false, 1, 1.0f, 0.1f); }), 24);
    EXPECT_EQ(feedback_triangles([&] { sprite_draw_kaleidoscope(s, 0, false, 2, 1.0f, 0.1f); }), 48);
    EXPECT_EQ(feedback_triangles([&] { sprite_draw_kaleidoscope(s, 0, false, 0, 1.0f, 0.1f); }), 0);

    // The whole rectangle is covered, nothing outside it.
    glClear(GL_COLOR_BUFFER_BIT);
    sprite_draw_kaleidoscope(s, 7, false, 3, 0.5f, 0.1f);
    for (int y = 62; y < 178; y += 7)
        for (int x = 82; x < 238; x += 7) EXPECT_PIXEL(x, y, white);
    EXPECT_PIXEL(78, 120, (Colour{0, 0, 0}));
    EXPECT_PIXEL(160, 182, (Colour{0, 0, 0}));
}

// A rim of N = 12n vertices: the middle fan sends N + 1 of them and the four
// corner fans N / 4 + 1 each. n stops at sprite_kaleidoscope_max.
TEST_F(SpriteDraw, KaleidoscopeRimStopsAtItsBound) {
    Sprite s = make_sprite(tex);
    for (const int32_t n : {3, sprite_kaleidoscope_max, sprite_kaleidoscope_max + 1, 5000, 1 << 24, INT32_MAX}) {
        sprites_state().work = {};
        sprite_draw_kaleidoscope(s, 0, false, n, 1.0f, 0.1f);
        const uint64_t rim = 12 * uint64_t(std::min(n, sprite_kaleidoscope_max));
        ASSERT_EQ(sprites_state().work.kaleidoscope_rim, (rim + 1) + 4 * (rim / 4 + 1)) << n;
    }
}

TEST_F(SpriteDraw, KaleidoscopeColoursCentresAndRimByCorner) {
    const GLuint white_tex = texture_2x2(white, white, white, white);
    Sprite s = make_sprite(white_tex, sprite_mode_modulate);
    one_key(s.corner_colours[0], 1, 0, 0);  // every centre
    one_key(s.corner_colours[1], 0, 1, 0);  // rim i mod 3 = 0
    one_key(s.corner_colours[2], 0, 1, 0);
    one_key(s.corner_colours[3], 0, 1, 0);
    sprite_draw_kaleidoscope(s, 0, false, 4, 1.0f, 0.1f);
    // The ellipse's centre is red, its rim green; the corners of the
    // rectangle are the corner fans' centres: red again.
    const Rgba centre = pixel_at(160, 120);
    EXPECT_GT(centre.r, 200);
    EXPECT_LT(centre.g, 60);
    const Rgba rim = pixel_at(160, 178);
    EXPECT_GT(rim.g, 180);
    const Rgba corner = pixel_at(81, 61);
    EXPECT_GT(corner.r, 200);
}

TEST_F(SpriteDraw, KaleidoscopeTextureCoordinatesMoveWithTime) {
    // Texture: left column red/blue, right column green/yellow; with
    // scaling 0.25 at T = 0 the centre of fan 0 maps (0.5, 0.75) and the rim
    // vertices (0.75, 0.75), (0.75, 0.5), (0.5, 0.5): the ellipse shows
    // texels near the middle of the texture; with speed the picture changes.
    Sprite s = make_sprite(tex);
    sprite_draw_kaleidoscope(s, 0, false, 2, 0.01f, 0.25f);
    const auto at_zero = testgl::read_pixels(80, 60, 160, 120);
    glClear(GL_COLOR_BUFFER_BIT);
    sprite_draw_kaleidoscope(s, 50, false, 2, 0.01f, 0.25f);
    const auto at_fifty = testgl::read_pixels(80, 60, 160, 120);
    EXPECT_NE(at_zero, at_fifty);
    glClear(GL_COLOR_BUFFER_BIT);
    sprite_draw_kaleidoscope(s, 50, false, 2, 0.0f, 0.25f);
    const auto still = testgl::read_pixels(80, 60, 160, 120);
    EXPECT_EQ(at_zero, still);
}
