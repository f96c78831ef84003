// The "SPRITE" and "MOVELIST" timeline actions, run through the interpreter's
// command dispatch: selection, state that stays, placement and drawing, the
// warp phase and map rebuilding, pictures and the explosion over frames.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/common.h"
#include "platform/gl.h"
#include "gl_env.h"
#include "gl_textures.h"
#include "registered_actions.h"
#include "timeline_builders.h"
#include "music/music.h"
#include "script/script_local.h"
#include "sprites/sprites_local.h"
#include "textures/textures.h"
#include "saved_display_state.h"

namespace {

using scriptbuild::command;
// Both aliases exist to keep the parameter lists readable: number gives a command parameter a
// constant value, text gives it a word.
constexpr auto number = scriptbuild::constant_param;
constexpr auto text = scriptbuild::text_param;

// Runs one command of an event that starts at frame 0 with the given speed,
// at frame F with previous frame P.
void run(TimelineCommand c, int32_t frame = 0, int32_t previous = 0, float speed = 1.0f) {
    // Script, event and pass live for this one call only, so whatever carries over from one run to
    // the next is held by the sprite and move lists themselves. The event starts at 0 and both
    // ranges reach 100000, which puts every frame used below inside them. Local time is then the
    // frame times speed: frame 18 at speed 0.5 is local time 9.
    TimelineScript script;
    script.end_frame = 100000;
    TimelineEvent event;
    event.start = 0;
    event.length = 100000;
    event.speed = speed;
    event.enabled = true;
    TimelinePass pass;
    pass.script = &script;
    pass.frame = frame;
    pass.previous_frame = previous;
    command_run(pass, event, c);
}

// Replaces the track's contents by a single key at time 0. With one key the curve is constant, so
// the tests may evaluate it at any time, such as 500 or 33, and get the key's values back. The
// tangents are computed last because they depend on the finished key.
void one_key(SplineTrack& track, float x, float y, float z) {
    spline_init(track, 1);
    spline_add_key(track, 0, 0.5f, x, y, z);
    spline_compute_tangents(track);
}

// A sprite as the loader makes it: centred, white, optionally with a grid.
Sprite make_sprite(const std::string& name, float w = 0.2f, float h = 0.2f, int32_t cols = 0, int32_t rows = 0) {
    // The position 0.66665, 0.5 is the middle of the 1.3333 x 1 screen. A grid is made only when
    // both counts are positive; its arrays then hold four colour floats, two texture coordinates,
    // one offset and one velocity per grid point, so point i starts at 4 * i and 2 * i in the
    // first two.
    Sprite s;
    s.name = name;
    s.width = w;
    s.height = h;
    one_key(s.position, 0.66665f, 0.5f, 0.0f);
    for (SplineTrack& t : s.corner_colours) one_key(t, 1, 1, 1);
    if (cols > 0 && rows > 0) {
        const std::size_t n = std::size_t(cols) * rows;
        s.cols = cols;
        s.rows = rows;
        s.grid_colours.assign(4 * n, 1.0f);
        s.grid_texcoords.assign(2 * n, 0.0f);
        s.cell_offsets.assign(n, CellVec{});
        s.cell_velocities.assign(n, CellVec{});
    }
    return s;
}

// The image gets a different-looking colour in neighbouring pixels, so a warp visibly changes it.
// The product is cut to 32 bits and the OR forces the top byte, which is alpha in little-endian
// RGBA: pixel 0 is 0xFF000000 and pixel 1 is 0xFF3779B1.
MoveList make_movelist(const std::string& name, uint32_t w, uint32_t h) {
    MoveList m;
    EXPECT_TRUE(movelist_create(m, w, h, 0, 0, 0));
    m.name = name;
    for (std::size_t i = 0; i < m.image.size(); ++i) m.image[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
    return m;
}

// The lists and the random sequence are shared by the whole process. Tests address their sprites
// by index from 0 and compare random kicks exactly, so each must begin with empty lists and the
// sequence at its start; clearing again afterwards keeps sprites out of the tests that follow.
class SpriteCommands : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::register_actions();
        sprites_reset();
        rand_reset();
        testgl::reset_state();
    }
    void TearDown() override { sprites_reset(); }
};

// ---- Selection ------------------------------------------------------------------

TEST_F(SpriteCommands, NameSelectsEveryContainingNameAndEmptySelectsNone) {
    // MOON is the one name without STAR in it. The other three hold the word alone, at the front
    // and at the end, so neither an exact nor a prefix comparison would pass.
    for (const char* n : {"STAR", "MOON", "STAR2", "BIGSTAR"}) sprite_list().push_back(make_sprite(n));
    run(command("SPRITE", "STATE", {text("NAME", "STAR"), number("FLIPX", 1)}));
    EXPECT_TRUE(sprite_list()[0].flip_x);
    EXPECT_FALSE(sprite_list()[1].flip_x);
    EXPECT_TRUE(sprite_list()[2].flip_x);
    EXPECT_TRUE(sprite_list()[3].flip_x);
    run(command("SPRITE", "STATE", {text("NAME", ""), number("FLIPY", 1)}));
    for (const Sprite& s : sprite_list()) EXPECT_FALSE(s.flip_y) << s.name;
    run(command("SPRITE", "STATE", {number("FLIPY", 1)}));  // no NAME at all
    for (const Sprite& s : sprite_list()) EXPECT_FALSE(s.flip_y) << s.name;
    // The first argument is the sprite's name and the second the part looked for in it. The
    // relation is one way: STARS is longer than STAR and so is not contained in it, while GST sits
    // in the middle of BIGSTAR.
    EXPECT_FALSE(name_selects("STAR", ""));
    EXPECT_FALSE(name_selects("STAR", "STARS"));
    EXPECT_TRUE(name_selects("BIGSTAR", "GST"));
}

// The explosion's random kicks go to the selected sprites in list order.
TEST_F(SpriteCommands, SelectedSpritesAreWorkedInListOrder) {
    // The expected kicks come from two stand-alone sprites of the same grid size, exploded
    // directly in the order the command should use. With 0 steps the call draws the random
    // velocities without moving anything. The sequence is then rewound, so the command draws the
    // same numbers and any other order would swap the two sets.
    sprite_list().push_back(make_sprite("BITS1", 0.2f, 0.2f, 3, 3));
    sprite_list().push_back(make_sprite("BITS2", 0.2f, 0.2f, 3, 3));
    Sprite first = make_sprite("X", 0.2f, 0.2f, 3, 3), second = first;
    sprite_explode(first, 0, 0.01f, 0, 0, 0.5f, 0, 0, 1, 1);
    sprite_explode(second, 0, 0.01f, 0, 0, 0.5f, 0, 0, 1, 1);
    rand_reset();
    run(command("SPRITE", "EXPLODE", {text("NAME", "BITS"), number("STRENGTH", 0.01f), number("ROT", 0.5f),
                                      number("XYDAMP", 1), number("ROTDAMP", 1)}));
    for (std::size_t i = 0; i < first.cell_velocities.size(); ++i) {
        EXPECT_EQ(sprite_list()[0].cell_velocities[i].x, first.cell_velocities[i].x) << i;
        EXPECT_EQ(sprite_list()[1].cell_velocities[i].x, second.cell_velocities[i].x) << i;
    }
    // If both sprites had received equal kicks, the loop above would pass in either order.
    EXPECT_NE(first.cell_velocities[0].x, second.cell_velocities[0].x);
}

// ---- Sprite state ------------------------------------------------------------------

TEST_F(SpriteCommands, AnimateSetsSizeAndTheOneKey) {
    // Position and turn are given as fractions: X 0.5 of the 1.3333 wide screen is 0.66665, and
    // ROT 0.25 of a full turn is 90 degrees. DX and DY are taken as sizes unchanged.
    sprite_list().push_back(make_sprite("LOGO"));
    run(command("SPRITE", "ANIMATE", {text("NAME", "LOGO"), number("X", 0.5f), number("Y", 0.5f),
                                      number("DX", 0.2f), number("DY", 0.3f), number("ROT", 0.25f)}));
    const Sprite& s = sprite_list()[0];
    EXPECT_EQ(s.width, 0.2f);
    EXPECT_EQ(s.height, 0.3f);
    float x = 0, y = 0, rot = 0;
    spline_eval_hermite(s.position, 500, x, y, rot);
    EXPECT_EQ(x, 0.66665f);
    EXPECT_EQ(y, 0.5f);
    EXPECT_EQ(rot, 90.0f);
    // The sprite already had one key from make_sprite. A count of 1 shows the command replaces
    // that key; appending would make the track grow with every frame.
    EXPECT_EQ(s.position.count, 1u);
}

TEST_F(SpriteCommands, ColoursSetTheCornerTracks) {
    // COLOR1 carries corners 0 and 1, COLOR2 corners 2 and 3. The parameter numbers count from 1,
    // so R3 lands in corner_colours[2].
    sprite_list().push_back(make_sprite("LOGO"));
    run(command("SPRITE", "COLOR1", {text("NAME", "LOGO"), number("R1", 0.1f), number("G1", 0.2f), number("B1", 0.3f),
                                     number("R2", 0.4f), number("G2", 0.5f), number("B2", 0.6f)}));
    run(command("SPRITE", "COLOR2", {text("NAME", "LOGO"), number("R3", 0.7f), number("G3", 0.8f), number("B3", 0.9f),
                                     number("R4", 1.0f), number("G4", 0.0f), number("B4", 0.25f)}));
    const float expected[4][3] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {1.0f, 0.0f, 0.25f}};
    for (int k = 0; k < 4; ++k) {
        // Starting from -1 keeps an evaluation that writes nothing from passing where the expected
        // channel is 0.
        float r = -1, g = -1, b = -1;
        spline_eval_hermite(sprite_list()[0].corner_colours[k], 33, r, g, b);
        EXPECT_EQ(r, expected[k][0]) << k;
        EXPECT_EQ(g, expected[k][1]) << k;
        EXPECT_EQ(b, expected[k][2]) << k;
    }
}

TEST_F(SpriteCommands, StateFlipsOnAnyNonZeroValue) {
    sprite_list().push_back(make_sprite("LOGO"));
    struct Case { float fx, fy; bool x, y; };
    // The cases run on the same sprite in this order, so each also has to clear what the one
    // before it set: the second turns flip_x off again. 0.4 would become 0 if cut to an integer,
    // and -2 would fail a greater-than-zero test, yet both must flip.
    const Case cases[] = {{0.4f, 0, true, false}, {0, -2, false, true}, {0, 0, false, false}, {1, 1, true, true}};
    for (const Case& c : cases) {
        run(command("SPRITE", "STATE", {text("NAME", "LOGO"), number("FLIPX", c.fx), number("FLIPY", c.fy)}));
        EXPECT_EQ(sprite_list()[0].flip_x, c.x) << c.fx;
        EXPECT_EQ(sprite_list()[0].flip_y, c.y) << c.fy;
    }
}

TEST_F(SpriteCommands, MaterialWritesTheModeOfEverySelectedSprite) {
    sprite_list().push_back(make_sprite("A1"));
    sprite_list().push_back(make_sprite("A2"));
    // Textures 5 and 9 are only markers to show that nothing overwrites them. The second sprite
    // starts in modulate mode, so the switch to replace is a visible change there.
    sprite_list()[0].texture = 5;
    sprite_list()[1].texture = 9;
    sprite_list()[1].texture_mode = sprite_mode_modulate;
    // Texture and mode are handled independently: the material name finds nothing, but ENV still
    // takes effect on both sprites.
    run(command("SPRITE", "MATERIAL", {text("NAME", "A"), text("MATERIALN", "NO SUCH MATERIAL"), text("ENV", "REPLACE")}));
    for (const Sprite& s : sprite_list()) EXPECT_EQ(s.texture_mode, sprite_mode_replace) << s.name;
    EXPECT_EQ(sprite_list()[0].texture, 5u) << "an unknown material leaves the texture";
    EXPECT_EQ(sprite_list()[1].texture, 9u);
    run(command("SPRITE", "MATERIAL", {text("NAME", "A2"), text("ENV", "DECAL")}));
    EXPECT_EQ(sprite_list()[1].texture_mode, sprite_mode_replace) << "an unknown word leaves the mode";
    run(command("SPRITE", "MATERIAL", {text("NAME", "A"), text("ENV", "MODULATE")}));
    for (const Sprite& s : sprite_list()) EXPECT_EQ(s.texture_mode, sprite_mode_modulate) << s.name;
}

TEST_F(SpriteCommands, MaterialGivesEverySelectedSpriteTheFirstExactMatch) {
    // The material table is global, so a copy is kept and put back at the end. The checks in
    // between are EXPECTs, which carry on after a failure, so the last line is still reached.
    const std::vector<Material> saved = material_table();
    // The order of these three decides the test. STONE2 comes first and would win with the
    // containing match used for sprite names; the second STONE, 43, would win if the last match
    // counted. Only the first exact match gives 42.
    material_append(Material{"STONE2", false, 41});
    material_append(Material{"STONE", false, 42});
    material_append(Material{"STONE", true, 43});
    for (const char* n : {"ROCK1", "ROCK2", "TREE"}) sprite_list().push_back(make_sprite(n));
    sprite_list()[1].texture_mode = sprite_mode_replace;
    run(command("SPRITE", "MATERIAL", {text("NAME", "ROCK"), text("MATERIALN", "STONE"), text("ENV", "MODULATE")}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sprite_list()[i].texture, 42u) << i;
        EXPECT_EQ(sprite_list()[i].texture_mode, sprite_mode_modulate) << i;
    }
    // TREE is not selected by ROCK and keeps the texture 0 it was made with.
    EXPECT_EQ(sprite_list()[2].texture, 0u);
    material_table() = saved;
}

// ---- Drawing -------------------------------------------------------------------

struct Rgb { int r, g, b; };
// Reads one pixel of the drawn picture in the 320 x 240 coordinates used by the tests.
Rgb at(int x, int y) {
    const testgl::Rgba p = testgl::pixel_at(x, y);
    return {p.r, p.g, p.b};
}
// white and black leave a gap between 40 and 200 on purpose: a half-blended or tinted pixel
// satisfies neither, so it fails whichever check is made on it.
bool white(int x, int y) { const Rgb p = at(x, y); return p.r > 200 && p.g > 200 && p.b > 200; }
bool black(int x, int y) { const Rgb p = at(x, y); return p.r < 40 && p.g < 40 && p.b < 40; }

// The screen is 1.3333 x 1 units on 320 x 240 pixels: 240 pixels a unit.
TEST_F(SpriteCommands, AnimatePlacesAndTurnsWhatRenderDraws) {
    Sprite s = make_sprite("BAR");
    s.texture = testgl::solid_texture(255, 255, 255);
    sprite_list().push_back(s);
    const auto animate = [](float x, float y, float rot) {
        run(command("SPRITE", "ANIMATE", {text("NAME", "BAR"), number("X", x), number("Y", y), number("DX", 0.4f),
                                          number("DY", 0.1f), number("ROT", rot)}));
    };
    // One render command serves all three placements, because run takes it by value and the
    // placement is kept in the sprite by ANIMATE.
    const TimelineCommand render = command("SPRITE", "RENDER", {text("NAME", "BAR"), number("STYLE", 0)});

    // The bar covers x 112 to 208 and y 108 to 132, so (200, 120) lies inside it, (220, 120) just
    // past its end and (160, 150) below or above it.
    animate(0.5f, 0.5f, 0.0f);  // 96 x 24 pixels around (160, 120)
    run(render);
    EXPECT_TRUE(white(160, 120));
    EXPECT_TRUE(white(200, 120));
    EXPECT_TRUE(black(160, 150));
    EXPECT_TRUE(black(220, 120));

    // The black checks need an empty picture: (200, 120) was white under the first bar and must
    // now be black. After the turn the bar covers x 148 to 172 and y 72 to 168.
    testgl::reset_state();
    animate(0.5f, 0.5f, 0.25f);  // a quarter turn: 24 wide, 96 high
    run(render);
    EXPECT_TRUE(white(160, 120));
    EXPECT_TRUE(white(160, 160));
    EXPECT_TRUE(black(200, 120));

    testgl::reset_state();
    // X and Y scale by different sides: 0.25 * 320 = 80 and 0.75 * 240 = 180. The bar covers x 32
    // to 128, clear of the screen centre.
    animate(0.25f, 0.75f, 0.0f);  // centre (80, 180)
    run(render);
    EXPECT_TRUE(white(80, 180));
    EXPECT_TRUE(black(160, 120));
}

TEST_F(SpriteCommands, RenderDrawsOnlyKnownStylesOfSelectedSprites) {
    Sprite s = make_sprite("DOT");
    s.texture = testgl::solid_texture(255, 255, 255);
    sprite_list().push_back(s);
    // Two ways of drawing nothing, an unknown style and a name no sprite contains, share the one
    // black check after them. The sprite would cover 48 x 48 pixels around that point.
    run(command("SPRITE", "RENDER", {text("NAME", "DOT"), number("STYLE", 7)}));
    run(command("SPRITE", "RENDER", {text("NAME", "DASH"), number("STYLE", 0)}));
    EXPECT_TRUE(black(160, 120));
    run(command("SPRITE", "RENDER", {text("NAME", "DOT"), number("STYLE", 1)}));  // no grid: the quad
    EXPECT_TRUE(white(160, 120));
}

// ---- Explosion over frames ----------------------------------------------------------

TEST_F(SpriteCommands, ExplodeStepsByTheLocalTimeSinceTheLastFrame) {
    // A twin sprite is stepped by direct calls with the step counts the command should work out,
    // 0, 3 and 2, and must end with exactly the same offsets.
    sprite_list().push_back(make_sprite("BITS", 0.2f, 0.2f, 4, 4));
    Sprite expected = make_sprite("X", 0.2f, 0.2f, 4, 4);
    const std::vector<TimelineParam> params = {text("NAME", "BITS"), number("STRENGTH", 0.01f), number("X", 0.4f),
                                               number("Y", 0.6f),    number("ROT", 0.3f),        number("GY", 0.001f),
                                               number("XYDAMP", 0.9f), number("ROTDAMP", 0.8f)};
    const auto explode = [&](int32_t steps) {
        // The direct call takes the rotation damping before the XY damping, the reverse of the
        // parameter list above; 0.8 and 0.9 differ so that a swap shows.
        sprite_explode(expected, steps, 0.01f, 0.4f, 0.6f, 0.3f, 0.0f, 0.001f, 0.8f, 0.9f);
    };
    explode(0);
    explode(3);
    explode(2);  // speed 0.5: frames 14 -> 18 are local times 7 -> 9
    // The twin has already used up random numbers for its kicks. Rewinding lets the command draw
    // the same ones when it starts the explosion.
    rand_reset();
    run(command("SPRITE", "EXPLODE", params), 10, 10);  // starts, moves nothing
    EXPECT_TRUE(sprite_list()[0].exploded);
    for (const CellVec& o : sprite_list()[0].cell_offsets) EXPECT_EQ(o.x, 0.0f);
    // Steps are the difference of the two local times: 13 - 10 = 3 at speed 1.
    run(command("SPRITE", "EXPLODE", params), 13, 10);  // three steps
    run(command("SPRITE", "EXPLODE", params), 18, 14, 0.5f);
    // 5 - 9 would be -4 steps. The twin gets no matching call, so any movement here breaks the
    // comparison below.
    run(command("SPRITE", "EXPLODE", params), 5, 9);    // time ran back: no step
    for (std::size_t i = 0; i < expected.cell_offsets.size(); ++i) {
        EXPECT_EQ(sprite_list()[0].cell_offsets[i].x, expected.cell_offsets[i].x) << i;
        EXPECT_EQ(sprite_list()[0].cell_offsets[i].y, expected.cell_offsets[i].y) << i;
        EXPECT_EQ(sprite_list()[0].cell_offsets[i].z, expected.cell_offsets[i].z) << i;
    }
    // Rules out a match in which neither sprite moved.
    EXPECT_NE(sprite_list()[0].cell_offsets[0].y, 0.0f);
}

TEST_F(SpriteCommands, ExtendedMapsTheGridAtTheLocalTime) {
    // The two settings changed next are global, so this object is created before them and held
    // until the test ends.
    const testsupport::SavedDisplayState saved;
    gl_caps().windowed = false;
    gl_caps().max_texture_size = 1024;
    sprite_list().push_back(make_sprite("GRID", 0.2f, 0.2f, 3, 3));
    // Style 1 takes its alpha from the current GL colour, which the check on grid_colours below
    // reads back as 0.5.
    glColor4f(1, 1, 1, 0.5f);
    run(command("SPRITE", "EXTENDED", {text("NAME", "GRID"), number("STYLE", 1)}));
    const Sprite& s = sprite_list()[0];
    // Point 8 is the last of the 3 x 3 grid. The 320 x 240 screen sits in a texture with
    // power-of-two sides, 512 x 256, so the far corner maps to 0.625 and 0.9375 instead of 1.
    EXPECT_FLOAT_EQ(s.grid_texcoords[2 * 8], 320.0f / 512);
    EXPECT_FLOAT_EQ(s.grid_texcoords[2 * 8 + 1], 240.0f / 256);
    // Point 4 is the middle of the grid, and component 3 of its colour is the alpha.
    EXPECT_EQ(s.grid_colours[4 * 4 + 3], 0.5f);
    // Waves at local time 20 equal the effect called at T = 20.
    Sprite expected = make_sprite("X", 0.2f, 0.2f, 3, 3);
    // The B left out of the command is matched by 0 here. This sprite is fresh while the one in
    // the list has been through style 1, so equality also shows that the waves overwrite every
    // coordinate and colour.
    sprite_grid_effect(expected, 20, 0, 0.1f, 0.2f, 1, 0.5f, 0, 0.25f, 0.03f);
    run(command("SPRITE", "EXTENDED", {text("NAME", "GRID"), number("STYLE", 0), number("X", 0.1f), number("Y", 0.2f),
                                       number("R", 1), number("G", 0.5f), number("A", 0.25f), number("SPEED", 0.03f)}),
        40, 39, 0.5f);
    EXPECT_EQ(sprite_list()[0].grid_texcoords, expected.grid_texcoords);
    EXPECT_EQ(sprite_list()[0].grid_colours, expected.grid_colours);
    // The current colour belongs to the GL context and would otherwise tint what is drawn later.
    glColor4f(1, 1, 1, 1);
}

// ---- Move lists -------------------------------------------------------------------

TEST_F(SpriteCommands, RenderPhaseSwingsWithTheLocalTime) {
    // The cases fit 16383.5 * (1 + sin(pi * time * speed)). Time 1 at speed 0.5 is a quarter
    // swing, 16383.5 * 2 = 32767; time 3 is three quarters, which gives 0. Speed 0 stays in the
    // middle at any time.
    struct Case { int32_t time; float speed; int32_t phase; };
    const Case cases[] = {
        {0, 0.0f, 16384}, {12345, 0.0f, 16384},  // rnd(16383.5) is the even 16384
        {0, 3.0f, 16384},  {1, 0.5f, 32767},      // sin = 1
        {3, 0.5f, 0},                             // sin = -1
    };
    for (const Case& c : cases) EXPECT_EQ(movelist_render_phase(c.time, c.speed), c.phase) << c.time << " " << c.speed;
}

// Each call covers the whole map, so it completes and becomes map 1 at once, pushing the previous
// one to map 2. The result is map 1 from twist2 and map 2 from twist1; reversing the calls would
// exchange them.
void build_maps(MoveList& m, float twist1, float twist2) {
    movelist_build_map(m, m.width * m.height, twist1, 0.3f, true);
    movelist_build_map(m, m.width * m.height, twist2, 0.6f, false);
}

TEST_F(SpriteCommands, RenderWarpsByOwnOrNamedMapsAndUploads) {
    // The list receives copies. The local a and b keep their first pictures and maps and serve as
    // the baseline for the expected results.
    MoveList a = make_movelist("WA", 8, 8), b = make_movelist("WB", 8, 8);
    build_maps(a, 2.5f, 0.1f);
    build_maps(b, -1.0f, 3.0f);
    movelist_list() = {a, b};

    // NAME2 equal to NAME: the list's own two maps, phase 16384 at speed 0.
    MoveList expect_a = a;
    movelist_warp(expect_a, expect_a.map2, 16384);
    run(command("MOVELIST", "RENDER", {text("NAME", "WA"), text("NAME2", "WA"), number("SPEED", 0)}), 50);
    EXPECT_EQ(movelist_list()[0].image, expect_a.image);
    EXPECT_NE(movelist_list()[0].image, a.image);

    // Another NAME2: towards that list's current map; both lists selected by "W".
    MoveList expect_b = movelist_list()[1];
    // The blend runs from a list's own map 1 to WB's map 1. That holds for WB itself too: the NAME
    // given is W, not WB, so the case of equal names does not apply and its map 2 is not used.
    movelist_warp(expect_a, b.map1, 16384);
    movelist_warp(expect_b, b.map1, 16384);
    run(command("MOVELIST", "RENDER", {text("NAME", "W"), text("NAME2", "WB"), number("SPEED", 0)}), 77);
    EXPECT_EQ(movelist_list()[0].image, expect_a.image);
    EXPECT_EQ(movelist_list()[1].image, expect_b.image);

    // An unknown NAME2 warps nothing, but the picture is still uploaded.
    GLuint tex = testgl::solid_texture(255, 255, 255, 255, 8, 8);
    // The texture starts out solid white, so the picture found in it later can only come from the
    // upload.
    movelist_list()[0].texture = tex;
    const std::vector<uint32_t> before = movelist_list()[0].image;
    run(command("MOVELIST", "RENDER", {text("NAME", "WA"), text("NAME2", "WC"), number("SPEED", 0)}), 78);
    EXPECT_EQ(movelist_list()[0].image, before);
    // Zeros here mean a read that delivers nothing does not look like the picture.
    std::vector<uint32_t> uploaded(64, 0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, uploaded.data());
    EXPECT_EQ(uploaded, before);
}

TEST_F(SpriteCommands, RefreshBuildsASliceOfANewMapPerFrame) {
    // The side lengths matter: 256 x 256 is 65536 entries, and AMOUNT 0.01 of that is 655.36, used
    // as 655 a frame. A hundred frames make 65500 and leave 36 for one more.
    MoveList m = make_movelist("SWIRL", 256, 256);
    build_maps(m, 2.5f, 0.1f);
    movelist_list().push_back(m);
    MoveList whole = m;
    // Built on a copy in a single call, so m keeps its old map 1 for the checks made while the
    // slices are running.
    movelist_build_map(whole, 65536, 1.5f, 0.4f, true);  // the map the slices must add up to

    const TimelineCommand refresh = command("MOVELIST", "REFRESH", {text("NAME", "SWIRL"), number("AMOUNT", 0.01f),
                                                                    number("SCALING", 0.4f), number("ROT", 1.5f),
                                                                    number("MODE", 1)});
    // Arguments after the first slice are ignored until the map is complete.
    const TimelineCommand other = command("MOVELIST", "REFRESH", {text("NAME", "SWIRL"), number("AMOUNT", 0.01f),
                                                                  number("SCALING", 0.9f), number("ROT", -3.0f)});
    run(refresh);
    EXPECT_EQ(movelist_list()[0].map_progress, 655u);
    // Together with the run above this makes 100 slices, half of them asking for another twist and
    // scaling. If any of those values were taken up, the finished map would differ from whole.
    for (int frame = 1; frame < 100; ++frame) run(frame % 2 ? other : refresh);
    EXPECT_EQ(movelist_list()[0].map_progress, 65500u);
    EXPECT_EQ(movelist_list()[0].map1.size(), m.map1.size());
    EXPECT_TRUE(std::memcmp(movelist_list()[0].map1.data(), m.map1.data(), m.map1.size() * sizeof(WarpEntry)) == 0)
        << "the current map stays until the new one is complete";
    // The final slice still asks for 655 entries but only 36 are open. Completion resets the
    // progress to 0 and makes the new map current, even though this call carries the other
    // arguments.
    run(other);  // the 101st frame: the remaining 36 entries
    EXPECT_EQ(movelist_list()[0].map_progress, 0u);
    EXPECT_TRUE(std::memcmp(movelist_list()[0].map1.data(), whole.map1.data(), m.map1.size() * sizeof(WarpEntry)) == 0);

    // AMOUNT 1: a whole map in one frame; a negative AMOUNT builds nothing.
    run(command("MOVELIST", "REFRESH", {text("NAME", "SWIRL"), number("AMOUNT", -0.5f), number("ROT", 9.0f)}));
    EXPECT_EQ(movelist_list()[0].map_progress, 0u);
    run(command("MOVELIST", "REFRESH", {text("NAME", "SWIRL"), number("AMOUNT", 1), number("SCALING", 0.4f),
                                        number("ROT", 4.0f), number("MODE", 1)}));
    EXPECT_EQ(movelist_list()[0].map_progress, 0u);
    EXPECT_TRUE(std::memcmp(movelist_list()[0].map2.data(), whole.map1.data(), m.map1.size() * sizeof(WarpEntry)) == 0)
        << "the new map is current at once, the previous one waits as map 2";
    // ROT 4 instead of 1.5 must give another map; otherwise the map 2 check could pass without the
    // exchange.
    EXPECT_FALSE(std::memcmp(movelist_list()[0].map1.data(), whole.map1.data(), m.map1.size() * sizeof(WarpEntry)) == 0);
    EXPECT_EQ(movelist_refresh_count(m, 0.01f), 655u);
    // The count is not limited to the size of the map: 2.0 * 65536 = 131072. Negative amounts stop
    // at 0, which matters because the count is unsigned.
    EXPECT_EQ(movelist_refresh_count(m, 2.0f), 131072u);
    EXPECT_EQ(movelist_refresh_count(m, -1.0f), 0u);
}

TEST_F(SpriteCommands, Render2PicDrawsThePatternAtTheLocalTime) {
    // All bands but one are silent, which makes the picture depend on known input alone.
    music_spectrum().fill(0.0f);
    music_spectrum()[511] = 0.1f;
    MoveList m = make_movelist("SCOPE", 64, 64);
    movelist_list().push_back(m);
    MoveList expected = m;
    // The arguments are what the command should derive: frame 60 at speed 0.5 is local time 30,
    // AMOUNT 2.4 becomes the whole number 2, and STYLE 10 is the spectrum dots.
    movelist_draw(expected, 30, picture_style_spectrum_dots, 2, 0.25f);
    run(command("MOVELIST", "RENDER2PIC", {text("NAME", "SCOPE"), number("AMOUNT", 2.4f), number("SPEED", 0.25f),
                                           number("STYLE", 10)}),
        60, 59, 0.5f);
    EXPECT_EQ(movelist_list()[0].image, expected.image);
    // Shows that something was drawn; two untouched pictures would be equal as well.
    EXPECT_NE(movelist_list()[0].image, m.image);
    // The spectrum is shared with other tests, so it is left silent.
    music_spectrum().fill(0.0f);
}

}  // namespace
