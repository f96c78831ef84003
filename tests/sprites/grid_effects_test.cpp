// Grid effects of grid sprites: the explosion's start and motion, and each
// extended style's texture coordinates and colours at a known time.
#include "sprites/sprites_local.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "common/common.h"
#include "platform/gl.h"
#include "gl_env.h"
#include "saved_display_state.h"
#include "sprite_builders.h"

namespace {

// Expected values are worked out in long double and narrowed to float only in the comparison, so
// rounding in the test's own arithmetic hardly adds to the difference being measured.
constexpr long double pi = 3.1415926536L;

using testsupport::grid_sprite;

// Cells and vertices share this row-major index: cell (c, r) sits at the index of vertex (c, r),
// with the stride cols, not cols - 1. In a 3 x 3 grid cell (0, 1) is entry 3 and entry 2 holds no
// cell. The cast comes before the product so that it is not formed in 32 bits.
std::size_t at(const Sprite& s, int32_t c, int32_t r) { return std::size_t(r) * s.cols + c; }
float u_of(const Sprite& s, int32_t c, int32_t r) { return s.grid_texcoords[2 * at(s, c, r)]; }
float v_of(const Sprite& s, int32_t c, int32_t r) { return s.grid_texcoords[2 * at(s, c, r) + 1]; }
// Points at four floats, red, green, blue and alpha, inside the sprite's own vector; the pointer
// is good only until that vector is resized or replaced.
const float* colour_of(const Sprite& s, int32_t c, int32_t r) { return &s.grid_colours[4 * at(s, c, r)]; }

// Builds the context by hand so that a style can run without OpenGL. alpha0 is the alpha that the
// colour expectations scale by. Tests of styles whose expectations do not involve the window pass
// 0 x 0.
GridEffectContext screen(int32_t w, int32_t h, bool windowed = false, int32_t max = 1024, float alpha0 = 1.0f) {
    GridEffectContext ctx;
    ctx.window_width = w;
    ctx.window_height = h;
    ctx.windowed = windowed;
    ctx.max_texture_size = max;
    ctx.alpha0 = alpha0;
    return ctx;
}

class GridEffects : public ::testing::Test {
protected:
    // Explosions draw from one global random stream. Rewinding it before each test makes the drawn
    // velocities independent of which tests ran earlier.
    void SetUp() override { rand_reset(); }
};

// ---- Explosion ------------------------------------------------------------------

TEST_F(GridEffects, CellsAroundTheMiddleFlyDiagonallyAway) {
    // 3 x 3 vertices, 2 x 2 cells; centre (0.5, 0.5): d2 = 0.5 for every cell,
    // k = 2 strength, each axis 0.5 to 1.5 times strength / distance outwards.
    Sprite s = grid_sprite(3, 3);
    const float strength = 0.01f;
    // Arguments after the sprite: steps, strength, centre x and y, spin, gravity x and y, then the
    // factors kept per step by the spin and by the velocity. With 0 steps the call draws the
    // velocities and moves nothing.
    sprite_explode(s, 0, strength, 0.5f, 0.5f, 0.0f, 0, 0, 1, 1);
    EXPECT_TRUE(s.exploded);
    for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 2; ++c) {
            const CellVec& v = s.cell_velocities[at(s, c, r)];
            const float sx = c == 0 ? -1.0f : 1.0f, sy = r == 0 ? -1.0f : 1.0f;
            // |d| = 0.5 per axis: |v| in [0.75 - 0.5, 0.75] * 2 strength, pointing away.
            EXPECT_GT(v.x * sx, 0.25f * 2 * strength * 0.999f) << c << "," << r;
            // With strength 0.01 the speed per axis lies between 0.005 and 0.015. The factors
            // 0.999 and 1.001 only leave room for float rounding at the ends.
            EXPECT_LE(v.x * sx, 0.75f * 2 * strength * 1.001f);
            EXPECT_GT(v.y * sy, 0.25f * 2 * strength * 0.999f);
            EXPECT_LE(v.y * sy, 0.75f * 2 * strength * 1.001f);
            EXPECT_EQ(v.z, 0.0f) << "no spin asked";
        }
    // The last column and row are vertices, not cells.
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.cell_velocities[at(s, 2, i)].x, 0.0f);
        EXPECT_EQ(s.cell_velocities[at(s, i, 2)].y, 0.0f);
    }
    for (const CellVec& o : s.cell_offsets) EXPECT_EQ(o.x + o.y + o.z, 0.0f) << "steps 0 moves nothing";
}

TEST_F(GridEffects, FirstCellTakesTheFirstRandomNumbersInAxisOrder) {
    // Draws the numbers the first cell should get, in the order x, y, spin. The limit is the
    // distance times 100000, so scaling the result by 0.00001 gives back a fraction of that
    // distance.
    const int32_t nx = rand_int(rnd(-0.5L * 100000));
    const int32_t ny = rand_int(rnd(-0.5L * 100000));
    const int32_t na = rand_int(rnd(0.3L * 100000));
    // Rewinds the stream so that the explosion meets the same three numbers again; a draw added
    // before the first cell, or a changed order, breaks the equalities below.
    rand_reset();
    Sprite s = grid_sprite(3, 3);
    sprite_explode(s, 0, 0.01f, 0.5f, 0.5f, 0.3f, 0, 0, 1, 1);
    // Strength over the squared distance: 0.5 squared twice is 0.5, so k is 0.01 / 0.5 = 0.02.
    const long double k = 0.01f / 0.5L;
    const CellVec& v = s.cell_velocities[0];
    // Exact equality holds only while the sprite code rounds to float at the same point. For
    // example nx = -20000 gives (-0.75 + 0.2) * 0.02 = -0.011.
    EXPECT_EQ(v.x, float((1.5L * -0.5L - nx * 0.00001L) * k));
    EXPECT_EQ(v.y, float((1.5L * -0.5L - ny * 0.00001L) * k));
    // The spin scales with k as well, so cells near the centre turn faster than those far out.
    EXPECT_EQ(v.z, float((1.5L * 0.3f - na * 0.00001L) * k));
}

TEST_F(GridEffects, CellAtTheCentreGetsARandomKick) {
    Sprite s = grid_sprite(3, 3);
    const float strength = 0.002f;
    // The centre falls on cell (0, 0), where the squared distance is 0 and strength / distance has
    // no value; this cell needs its own rule.
    sprite_explode(s, 0, strength, 0.0f, 0.0f, 0.0f, 0, 0, 1, 1);
    const CellVec& v = s.cell_velocities[0];
    // The kick is limited to 10000 times the strength on each axis, here 20.
    EXPECT_LE(std::fabs(v.x), strength * 10000 * 1.0001f);
    EXPECT_LE(std::fabs(v.y), strength * 10000 * 1.0001f);
    EXPECT_GT(std::fabs(v.x) + std::fabs(v.y), 0.0f);
    // The cell right of it: dx = 1, dy = 0, k = strength; it moves right only.
    const CellVec& right = s.cell_velocities[at(s, 1, 0)];
    EXPECT_GT(right.x, 0.5f * strength * 0.999f);
    EXPECT_LE(right.x, 1.5f * strength * 1.001f);
    // The random part is a share of the distance along the same axis, so with dy = 0 there is
    // nothing to draw from and the result is exactly 0.
    EXPECT_EQ(right.y, 0.0f);
}

TEST_F(GridEffects, ASingleRowOfCellsIsKickedAtRandom) {
    Sprite s = grid_sprite(4, 2);  // three cells in one row
    // With one row every cell takes the random kick, not just one lying on the centre, so the
    // bound for all three is 0.001 * 10000 = 10 per axis.
    sprite_explode(s, 0, 0.001f, 0.5f, 0.5f, 0.0f, 0, 0, 1, 1);
    for (int32_t c = 0; c < 3; ++c) {
        const CellVec& v = s.cell_velocities[at(s, c, 0)];
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
        EXPECT_LE(std::fabs(v.x), 10.0f * 1.0001f);
        EXPECT_LE(std::fabs(v.y), 10.0f * 1.0001f);
        EXPECT_GT(std::fabs(v.x) + std::fabs(v.y), 0.0f);
    }
}

TEST_F(GridEffects, ExplosionLeavesSmallGridsAlone) {
    // None of these sizes encloses a cell: a cell needs two vertices each way.
    for (auto [cols, rows] : {std::pair{0, 0}, std::pair{1, 5}, std::pair{5, 1}}) {
        Sprite s = grid_sprite(cols, rows);
        // Steps and gravity are non-zero on purpose: if the early exit came after the motion, the
        // offsets would show it.
        sprite_explode(s, 3, 1.0f, 0.5f, 0.5f, 1.0f, 0.1f, 0.1f, 1, 1);
        EXPECT_FALSE(s.exploded) << cols << "x" << rows;
        for (const CellVec& o : s.cell_offsets) EXPECT_EQ(o.x, 0.0f);
    }
}

TEST_F(GridEffects, TheStartHappensOnce) {
    Sprite once = grid_sprite(4, 4);
    sprite_explode(once, 0, 0.01f, 0.3f, 0.6f, 0.5f, 0, 0, 1, 1);
    // The number that follows a single start marks how far the stream has been used; any extra
    // draw by a second start would shift it.
    const float next_after_one = rand_unit();
    rand_reset();
    Sprite s = grid_sprite(4, 4);
    sprite_explode(s, 0, 0.01f, 0.3f, 0.6f, 0.5f, 0, 0, 1, 1);
    sprite_explode(s, 0, 0.5f, 0.9f, 0.1f, 2.0f, 0, 0, 1, 1);  // new arguments are not used
    EXPECT_EQ(rand_unit(), next_after_one) << "the second call drew no random numbers";
    for (std::size_t i = 0; i < s.cell_velocities.size(); ++i) {
        EXPECT_EQ(s.cell_velocities[i].x, once.cell_velocities[i].x);
        EXPECT_EQ(s.cell_velocities[i].z, once.cell_velocities[i].z);
    }
}

// Gravity with no damping: offset after n steps n v0 + g n (n - 1) / 2,
// velocity v0 + n g, without limit; spin halves every step.
TEST_F(GridEffects, MotionOverAFewFramesFallsAndSpinsDown) {
    Sprite s = grid_sprite(3, 3);
    // Spin factor 0.5 and velocity factor 1, with gravity on y only, so each term of the motion
    // can be checked by itself.
    sprite_explode(s, 0, 0.01f, 0.5f, 0.5f, 0.4f, 0.0f, 0.002f, 0.5f, 1.0f);
    // A copy, not a reference, because the next call changes the velocities in place.
    const CellVec v0 = s.cell_velocities[0];
    // The start has already happened, so strength, centre and spin are ignored and passed as 0;
    // gravity and the factors are read on every call.
    sprite_explode(s, 5, 0, 0, 0, 0, 0.0f, 0.002f, 0.5f, 1.0f);
    const CellVec& o = s.cell_offsets[0];
    EXPECT_NEAR(o.x, 5 * v0.x, 1e-6);
    // Each step moves the cell first and then adds gravity, so five steps add 0 + 1 + 2 + 3 + 4 =
    // 10 times g. The opposite order would give 15.
    EXPECT_NEAR(o.y, 5 * v0.y + 0.002 * 10, 1e-6);
    // The spin is likewise applied before it is halved: the first step counts in full and the sum
    // is 1.9375 times v0.z.
    EXPECT_NEAR(o.z, v0.z * (1 + 0.5 + 0.25 + 0.125 + 0.0625), 1e-6);
    EXPECT_NEAR(s.cell_velocities[0].y, v0.y + 5 * 0.002, 1e-6);
    // The vertices that are no cells fall too (their offsets are never drawn).
    EXPECT_NEAR(s.cell_offsets[at(s, 2, 2)].y, 0.002 * 10, 1e-6);
}

TEST_F(GridEffects, StepsAddUpAcrossCalls) {
    Sprite a = grid_sprite(4, 3), b = grid_sprite(4, 3);
    sprite_explode(a, 0, 0.01f, 0.2f, 0.7f, 0.3f, 0.001f, 0.003f, 0.9f, 0.95f);
    rand_reset();
    sprite_explode(b, 0, 0.01f, 0.2f, 0.7f, 0.3f, 0.001f, 0.003f, 0.9f, 0.95f);
    sprite_explode(a, 3, 0, 0, 0, 0, 0.001f, 0.003f, 0.9f, 0.95f);
    for (int i = 0; i < 3; ++i) sprite_explode(b, 1, 0, 0, 0, 0, 0.001f, 0.003f, 0.9f, 0.95f);
    // A negative step count must neither run backwards nor disturb the state, as when time jumps
    // back.
    sprite_explode(b, -4, 0, 0, 0, 0, 0.001f, 0.003f, 0.9f, 0.95f);  // no step
    for (std::size_t i = 0; i < a.cell_offsets.size(); ++i) {
        EXPECT_EQ(a.cell_offsets[i].x, b.cell_offsets[i].x);
        EXPECT_EQ(a.cell_offsets[i].y, b.cell_offsets[i].y);
        EXPECT_EQ(a.cell_offsets[i].z, b.cell_offsets[i].z);
    }
}

// A jump of the music position asks for millions of steps in one frame;
// at most sprite_explode_steps_max of them run, each over every vertex. The
// steps rise, and the asserts stop at the first step count past the bound.
TEST_F(GridEffects, OneFrameRunsAtMostTheBoundOfSteps) {
    Sprite s = grid_sprite(4, 3);
    const uint64_t vertices = s.cell_offsets.size();
    sprite_explode(s, 0, 0.01f, 0.2f, 0.7f, 0.3f, 0.0f, 0.0f, 0.5f, 0.5f);
    for (const int32_t steps : {1, 2, sprite_explode_steps_max, sprite_explode_steps_max + 1, 1000, 1 << 20,
                                INT32_MAX}) {
        // The counter accumulates over calls, so it is cleared before each one. It counts steps
        // times vertices: two steps on this 4 x 3 grid make 24.
        sprites_state().work.explode_vertex_steps = 0;
        sprite_explode(s, steps, 0, 0, 0, 0, 0.0f, 0.0f, 0.5f, 0.5f);
        const uint64_t want = std::min<uint64_t>(steps, sprite_explode_steps_max) * vertices;
        ASSERT_EQ(sprites_state().work.explode_vertex_steps, want) << steps << " steps";
    }
    // The bound is far above the show's one step a frame, and the steps it
    // keeps are the ones that would have run.
    Sprite a = grid_sprite(4, 3), b = grid_sprite(4, 3);
    rand_reset();
    sprite_explode(a, 0, 0.01f, 0.2f, 0.7f, 0.3f, 0.001f, 0.003f, 0.9f, 0.95f);
    rand_reset();
    sprite_explode(b, 0, 0.01f, 0.2f, 0.7f, 0.3f, 0.001f, 0.003f, 0.9f, 0.95f);
    // The 5000 must stay above sprite_explode_steps_max, or the two sprites would take different
    // numbers of steps.
    sprite_explode(a, 5000, 0, 0, 0, 0, 0.001f, 0.003f, 0.9f, 0.95f);
    for (int i = 0; i < sprite_explode_steps_max; ++i) sprite_explode(b, 1, 0, 0, 0, 0, 0.001f, 0.003f, 0.9f, 0.95f);
    for (std::size_t i = 0; i < a.cell_offsets.size(); ++i) {
        EXPECT_EQ(a.cell_offsets[i].x, b.cell_offsets[i].x);
        EXPECT_EQ(a.cell_offsets[i].y, b.cell_offsets[i].y);
    }
}

// ---- Extended styles -------------------------------------------------------------

TEST_F(GridEffects, ScreenMappingSpansTheWindowPartOfTheTexture) {
    Sprite s = grid_sprite(5, 4);
    // Only the window and texture sizes and alpha0 matter to this style; the ones passed for the
    // other parameters must leave no trace. The expected spans are 640 / 1024 = 0.625 and 480 /
    // 512 = 0.9375.
    sprite_grid_effect_in(s, 77, grid_style_screen, 0, 0, 1, 1, 1, 1, 1, screen(640, 480, false, 1024, 0.5f));
    EXPECT_FLOAT_EQ(u_of(s, 4, 0), 0.625f);
    EXPECT_FLOAT_EQ(v_of(s, 0, 3), 0.9375f);
    // Column 2 of 0 to 4 is halfway, 0.5 * 0.625, and row 1 of 0 to 3 is a third, 0.9375 / 3; both
    // come to 0.3125.
    EXPECT_FLOAT_EQ(u_of(s, 2, 1), 0.3125f);
    EXPECT_FLOAT_EQ(v_of(s, 2, 1), 0.3125f);
    for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 5; ++c) {
            const float* k = colour_of(s, c, r);
            EXPECT_EQ(k[0], 1.0f);
            EXPECT_EQ(k[1], 1.0f);
            EXPECT_EQ(k[2], 1.0f);
            EXPECT_EQ(k[3], 0.5f);
        }
}

TEST_F(GridEffects, RescaleMultipliesWhatIsThereEveryCall) {
    Sprite s = grid_sprite(2, 2);
    // Four vertices with a u, v pair each; a replacement must keep these eight entries because the
    // effect indexes by the grid size.
    s.grid_texcoords = {1, 1, 0.5f, 0.25f, 0, 0, 0.8f, 1};
    s.grid_colours[5] = 0.3f;
    const GridEffectContext ctx = screen(640, 480, false, 1024);
    sprite_grid_effect_in(s, 0, grid_style_rescale, 0, 0, 0, 0, 0, 0, 0, ctx);
    EXPECT_FLOAT_EQ(s.grid_texcoords[0], 0.625f);
    EXPECT_FLOAT_EQ(s.grid_texcoords[1], 0.9375f);
    EXPECT_FLOAT_EQ(s.grid_texcoords[2], 0.3125f);
    // The style scales in place, so a second call gives 0.625 * 0.625 = 0.390625. A caller has to
    // write fresh coordinates before each call to avoid the shrinking.
    sprite_grid_effect_in(s, 0, grid_style_rescale, 0, 0, 0, 0, 0, 0, 0, ctx);
    EXPECT_FLOAT_EQ(s.grid_texcoords[0], 0.390625f);
    EXPECT_FLOAT_EQ(s.grid_texcoords[1], 0.87890625f);
    EXPECT_EQ(s.grid_colours[5], 0.3f) << "colours stay";
}

TEST_F(GridEffects, WavesAtAKnownTime) {
    Sprite s = grid_sprite(5, 3);
    const int32_t time = 30;
    const float speed = 0.02f, x = 0.1f, y = 0.05f, dr = 1.0f, da = 0.5f;
    // After the style come the strengths in u and v, the depths for red, green, blue and alpha,
    // and the speed.
    sprite_grid_effect_in(s, time, grid_style_waves, x, y, dr, 0, 0, da, speed, screen(0, 0, false, 1024, 0.8f));
    // The speed is widened from float, not written as a long double literal, so that it carries
    // the same rounding as the argument. Here phi is 0.6 pi.
    const long double phi = time * (long double)speed * pi;
    const long double gu = 0.75L, gv = 0.5L;  // vertex (3, 1)
    const long double u = gu + x * (std::sin(1.1L * gu + 1.1L * phi) + std::sin(1.6L * gv + phi));
    const long double v = gv + y * (std::cos(1.3L * gv + 0.9L * phi) + std::cos(1.5L * gu + 1.25L * phi));
    EXPECT_FLOAT_EQ(u_of(s, 3, 1), float(u));
    EXPECT_FLOAT_EQ(v_of(s, 3, 1), float(v));
    const float* k = colour_of(s, 3, 1);
    // A channel is 1 - depth + depth * wave. At depth 1 only the wave is left, which is about
    // -0.76 here: the style does not clamp to 0.
    EXPECT_FLOAT_EQ(k[0], float((std::cos(1.2L * gu + 1.2L * phi) + std::cos(1.4L * gv + 0.75L * phi)) / 2));
    EXPECT_EQ(k[1], 1.0f) << "depth 0: full green";
    EXPECT_EQ(k[2], 1.0f);
    // At depth 0.5 the alpha swings between 0 and 1 before it is multiplied by alpha0, 0.8.
    EXPECT_FLOAT_EQ(k[3], float((0.5L + 0.5L * (std::cos(1.5L * gu + 1.3L * phi) + std::sin(1.6L * gv + 0.85L * phi)) / 2) * 0.8f));
    // Without strength the grid is mapped straight.
    Sprite flat = grid_sprite(5, 3);
    sprite_grid_effect_in(flat, time, grid_style_waves, 0, 0, 0, 0, 0, 0, speed, screen(0, 0));
    EXPECT_EQ(u_of(flat, 4, 2), 1.0f);
    EXPECT_EQ(v_of(flat, 4, 2), 1.0f);
    EXPECT_EQ(u_of(flat, 2, 1), 0.5f);
}

TEST_F(GridEffects, TwirlTurnsAboutItsCentreKeepingDistances) {
    Sprite s = grid_sprite(9, 7);
    const int32_t time = 40;
    const float speed = 0.01f;
    // x = y = 0: the centre (4, 3) stands still.
    sprite_grid_effect_in(s, time, grid_style_twirl, 0, 0, 0, 0, 0, 0, speed, screen(0, 0));
    EXPECT_FLOAT_EQ(u_of(s, 4, 3), 4.0f / 9);
    EXPECT_FLOAT_EQ(v_of(s, 4, 3), 3.0f / 7);
    const long double phi = time * (long double)speed * pi;
    // The two factors of 400 cancel in M * K. The divisor cannot reach 0, as 2 - sin(phi) stays
    // between 1 and 3.
    const long double K = 1 / (std::sqrt(2.0L * 9 * 7) * (2 - std::sin(phi)) * 400);
    const long double M = (0.5L - std::cos(0.75L * phi)) * 400;
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 0; c < 9; ++c) {
            const long double dx = c - 4, dy = r - 3;
            // Undoes the scaling to texture coordinates. This style divides by the vertex count, 9
            // and 7, while the waves divide by one less.
            const long double du = u_of(s, c, r) * 9.0L - 4, dv = v_of(s, c, r) * 7.0L - 3;
            EXPECT_NEAR(std::hypot(du, dv), std::hypot(dx, dy), 1e-5) << c << "," << r;
            const long double d = 3.5L - std::hypot(dx, dy);
            const long double t = M * d * d * K;
            // The angle depends on the squared difference to 3.5, so it keeps its sign beyond that
            // radius. Checking du is enough for the size of dv, since the distance is already
            // checked.
            EXPECT_NEAR(du, dx * std::cos(t) - dy * std::sin(t), 1e-5);
        }
}

TEST_F(GridEffects, TunnelDarkensTheMiddleAndRepeatsOnTheCentreColumn) {
    Sprite s = grid_sprite(8, 6);
    const int32_t time = 25;
    const float speed = 0.03f;
    sprite_grid_effect_in(s, time, grid_style_tunnel, 0, 0, 0, 0, 0, 0, speed, screen(0, 0, false, 1024, 0.75f));
    // Centre X = 4, Y = 3. Vertex (4, r) has dx = 0 and repeats vertex (3, r).
    for (int32_t r = 0; r < 6; ++r) {
        // With dx = 0 the quotient dy / dx has no value, so the vertex to the left supplies the
        // coordinates; the equality is therefore exact.
        EXPECT_EQ(u_of(s, 4, r), u_of(s, 3, r)) << r;
        EXPECT_EQ(v_of(s, 4, r), v_of(s, 3, r)) << r;
    }
    // Shade sqrt(d2) / 4 inside a radius of 4: black at the centre, half at distance 2.
    EXPECT_EQ(colour_of(s, 4, 3)[0], 0.0f);
    EXPECT_FLOAT_EQ(colour_of(s, 6, 3)[1], 0.5f);
    // Vertex (0, 0) is 5 away from the centre, outside the radius of 4, where the shade stays at
    // 1.
    EXPECT_FLOAT_EQ(colour_of(s, 0, 0)[2], 1.0f);
    EXPECT_FLOAT_EQ(colour_of(s, 4, 3)[3], 0.75f) << "alpha is not shaded";
    // Vertex (6, 1): dx = 2, dy = 2.
    const long double phi = time * (long double)speed * pi;
    const long double E = 14.0L / 4, U = E / (2 * pi), D = 8 * (1.25L - std::sin(phi)) * 6 * 0.05L;
    // The angle for dy / dx = 1. Here dy is 3 - r, counted the other way from the twirl's r - 3.
    const long double t = std::atan(1.0L);
    // U * t is an eighth of E, so this is ((0.4375 + 3.5) * 2 + 3) / 8, about 1.36: coordinates
    // above 1 are expected.
    EXPECT_FLOAT_EQ(u_of(s, 6, 1), float(((U * t + E) * 2 + 3) / 8));
    // cos(t) / dx equals one over the distance from the centre, so v falls off as D / distance.
    EXPECT_FLOAT_EQ(v_of(s, 6, 1), float((std::fabs(std::cos(t) * D / 2) * 2 + 4) / 6));
}

TEST_F(GridEffects, SpiralAtAKnownTime) {
    Sprite s = grid_sprite(6, 5);
    const int32_t time = 12;
    const float speed = 0.05f, x = 0.2f, y = 0.1f;
    sprite_grid_effect_in(s, time, grid_style_spiral, x, y, 0, 0, 0, 0, speed, screen(0, 0));
    const long double phi = time * (long double)speed * pi;
    // Divided by 24 and 20 below, X and Y shift the centre by at most x and y in texture units;
    // they also bend the radius and the angle.
    const long double X = 4 * 6 * x * std::sin(0.888L * phi), Y = 4 * 5 * y * std::cos(0.666L * phi);
    const long double U = 2 * pi * (3.5L - 0.3333L * std::sin(phi)) / 11;
    // Vertex (1, 4): radius exponent 2 - |2 - 4| = 0.
    const long double Z = std::exp((0 + 0.06L * X + 0.08L * Y) * U);
    const long double t = (1 + 0.07L * Y + 0.09L * X) * U;
    EXPECT_FLOAT_EQ(u_of(s, 1, 4), float((3 + Z * std::cos(t) + X) / 24));
    EXPECT_FLOAT_EQ(v_of(s, 1, 4), float((2 + Z * std::sin(t) + Y) / 20));
    for (float c : s.grid_colours) EXPECT_EQ(c, 1.0f) << "depths 0: white, opaque";
}

TEST_F(GridEffects, UnknownStylesAndMissingGridsChangeNothing) {
    Sprite s = grid_sprite(4, 4);
    // A value the builder would not leave there, so that a fallback to plain mapping would be
    // noticed.
    s.grid_texcoords[3] = 0.7f;
    const std::vector<float> tex = s.grid_texcoords, col = s.grid_colours;
    for (int32_t style : {6, 7, -1, 100}) {
        sprite_grid_effect_in(s, 10, style, 1, 1, 1, 1, 1, 1, 1, screen(640, 480));
        EXPECT_EQ(s.grid_texcoords, tex);
        EXPECT_EQ(s.grid_colours, col);
    }
    Sprite none;
    for (int32_t style = 0; style <= 5; ++style)
        sprite_grid_effect_in(none, 10, style, 1, 1, 1, 1, 1, 1, 1, screen(640, 480));
    EXPECT_TRUE(none.grid_texcoords.empty());
}

TEST_F(GridEffects, GridsOfOneVertexInADirectionAreLeftAlone) {
    for (auto [cols, rows] : {std::pair{1, 4}, std::pair{4, 1}, std::pair{1, 1}}) {
        // With a single column, c / (cols - 1) would be 0 / 0, so the styles must leave before
        // writing anything, colours included.
        Sprite s = grid_sprite(cols, rows);
        const std::vector<float> tex = s.grid_texcoords, col = s.grid_colours;
        for (int32_t style = 0; style <= 5; ++style) {
            sprite_grid_effect_in(s, 10, style, 0.1f, 0.1f, 1, 1, 1, 1, 0.1f, screen(640, 480));
            EXPECT_EQ(s.grid_texcoords, tex) << cols << "x" << rows << " style " << style;
            EXPECT_EQ(s.grid_colours, col) << cols << "x" << rows << " style " << style;
        }
    }
    // Two vertices each way is enough.
    Sprite s = grid_sprite(2, 2);
    sprite_grid_effect_in(s, 10, grid_style_spiral, 0.1f, 0.1f, 0, 0, 0, 0, 0.1f, screen(640, 480));
    EXPECT_NE(s.grid_texcoords[0], 0.0f);
}

// ---- Through OpenGL: alpha from the current colour, the window from GLUT ----------

TEST_F(GridEffects, ReadsAlphaFromTheCurrentColourAndTheWindowSize) {
    testgl::reset_state();
    const testsupport::SavedDisplayState saved;
    gl_caps().windowed = false;
    gl_caps().max_texture_size = 1024;
    // This call has no context argument, so alpha0 comes from OpenGL's current colour. 0.25 is
    // exact in binary, which allows the strict comparison below.
    glColor4f(1, 1, 1, 0.25f);
    Sprite s = grid_sprite(3, 3);
    gl_set_window_size(-1, -1);  // GLUT's window: 320 x 240
    sprite_grid_effect(s, 0, grid_style_screen, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(u_of(s, 2, 2), 320.0f / 512);
    EXPECT_FLOAT_EQ(v_of(s, 2, 2), 240.0f / 256);
    EXPECT_EQ(colour_of(s, 1, 1)[3], 0.25f);
    // An explicit size takes the place of GLUT's, and the spans change from 320 / 512 and 240 /
    // 256 to those of 640 x 480.
    gl_set_window_size(640, 480);
    sprite_grid_effect(s, 0, grid_style_screen, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(u_of(s, 2, 2), 0.625f);
    EXPECT_FLOAT_EQ(v_of(s, 2, 2), 0.9375f);
    // The window size and the current colour outlive the test, so both are put back for whatever
    // runs next in this process.
    gl_set_window_size(-1, -1);
    glColor4f(1, 1, 1, 1);
}

}  // namespace
