/*
 * Turns script commands for sprites and move lists into changes of their records and into draw
 * calls. Parameter tables describe the arguments of each command, compile-time handles made from
 * those tables fetch the values from an ActionCall, and a handler applies them to the elements
 * that NAME selects in the shared sprite or move list vectors. Some sprite handlers store state
 * such as colours, size or texture, while others draw or step the grid with it. For move lists,
 * REFRESH builds maps piece by piece, RENDER2PIC draws into the image, and RENDER warps and then
 * uploads that image to the texture. Two row tables at the end join command words to parameters
 * and handlers, and sprites_register hands both over.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "common/common.h"
#include "sprites/sprites_local.h"
#include "textures/textures.h"

namespace {

using P = ActionParamKind;
using M = ActionMatch;

// NAME of every action: the sprites or move lists it applies to.
constexpr ActionParam sprite_name =
    param_name("NAME", P::sprite, M::part, "every sprite whose name contains this text, in list order");
// M::part declares the matching that for_each_selected carries out: the argument may be just a
// piece of the element's name. Parameters resolved by whole name, such as NAME2 and MATERIALN, use
// M::exact instead.
constexpr ActionParam movelist_name =
    param_name("NAME", P::movelist, M::part, "every move list whose name contains this text, in list order");

// Calls fn on every element of the list that NAME selects, in list order.
// Indexes, not references, are walked: nothing here adds elements, but the
// records are never held across a call.
template <typename T, typename Fn>
void for_each_selected(std::vector<T>& list, std::string_view name, Fn fn) {
    // name_selects would refuse an empty name for every element anyway; leaving here only spares
    // the walk.
    if (name.empty()) return;
    // The size is read again on each pass and the element is indexed afresh, so no iterator or
    // reference outlives one call of fn.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (name_selects(list[i].name, name)) fn(list[i]);
}

// Key 0 of a one-key track: the value the drawing evaluates at any time.
void set_key0(SplineTrack& track, long double x, long double y, long double z) {
    // A track without keys stays empty, so the command has no effect on it; this function changes
    // an existing key but never adds one.
    if (track.keys.empty()) return;
    SplineKey& key = track.keys[0];
    // Callers compute in long double, and the value is narrowed to float once, here, at the moment
    // of storing.
    key.x = static_cast<float>(x);
    key.y = static_cast<float>(y);
    key.z = static_cast<float>(z);
}

// ---- "SPRITE" -------------------------------------------------------------------

// Drawing styles of "RENDER"; other values draw nothing.
constexpr int32_t sprite_style_quad = 0;
constexpr int32_t sprite_style_grid = 1;
constexpr int32_t sprite_style_patterns = 2;
constexpr int32_t sprite_style_grid_patterns = 3;
// The styles must stay one unbroken run, because the range of STYLE below is given just by its
// first and last value. A style added after this one needs a new upper bound there, a row in the
// choices and a case in sprite_render.
constexpr int32_t sprite_style_kaleidoscope = 4;
constexpr ActionChoice sprite_style_choices[] = {
    {"QUAD", sprite_style_quad, "one quad"},
    {"GRID", sprite_style_grid, "the vertex grid, as the grid effects left it"},
    {"PATTERNS", sprite_style_patterns, "PATTERNS x PATTERNS alternately mirrored quads"},
    {"GRIDPATTERNS", sprite_style_grid_patterns, "PATTERNS x PATTERNS alternately mirrored grids"},
    {"KALEIDOSCOPE", sprite_style_kaleidoscope, "an ellipse of 12 x PATTERNS triangles with moving texture"},
};

constexpr ActionParam render_params[] = {
    sprite_name,
    param_flag("DEPTH", "on: the sprite tests and writes depth; off: neither"),
    param_integer("STYLE", "how the sprite is drawn")
        .choosing(sprite_style_choices)
        .within(range_ignored(sprite_style_quad, sprite_style_kaleidoscope)),
    param_integer("PATTERNS", "tiles per side (styles 2, 3: 1 or less draws one, at most 32) or rim "
                              "divisions (style 4: 0 or less draws nothing, at most 1024)"),
    param_real("SPEED", "style 4: pace of the moving texture"),
    param_real("SCALING", "style 4: scale of the texture"),
};
namespace render_arg {
// Handles are looked up by word in the table at compile time, so the handlers do not depend on the
// position of a row. Renaming a row means changing the word here too.
constexpr TextArg name = text_arg(render_params, "NAME");
constexpr FlagArg depth = flag_arg(render_params, "DEPTH");
constexpr IntegerArg style = integer_arg(render_params, "STYLE"), patterns = integer_arg(render_params, "PATTERNS");
constexpr RealArg speed = real_arg(render_params, "SPEED"), scaling = real_arg(render_params, "SCALING");
}

// Reads the arguments once and then draws each selected sprite at the call's local time, in list
// order. SPEED and SCALING reach only the kaleidoscope, and PATTERNS is used by styles 2, 3 and 4.
void sprite_render(ActionCall& call) {
    const bool depth = call.flag(render_arg::depth);
    const int32_t style = call.integer(render_arg::style), patterns = call.integer(render_arg::patterns);
    const float speed = call.real(render_arg::speed), scaling = call.real(render_arg::scaling);
    for_each_selected(sprite_list(), call.text(render_arg::name), [&](Sprite& s) {
        switch (style) {
        case sprite_style_quad: sprite_draw_quad(s, call.time, depth); break;
        case sprite_style_grid: sprite_draw_grid(s, call.time, depth); break;
        // The last argument chooses what fills each tile: false here for plain quads, true in the
        // next case for the vertex grid.
        case sprite_style_patterns: sprite_draw_patterns(s, call.time, depth, patterns, false); break;
        case sprite_style_grid_patterns: sprite_draw_patterns(s, call.time, depth, patterns, true); break;
        case sprite_style_kaleidoscope: sprite_draw_kaleidoscope(s, call.time, depth, patterns, speed, scaling); break;
        default: break;
        }
    });
}

constexpr ActionParam animate_params[] = {
    sprite_name,
    param_real("X", "centre across, as a fraction of the screen's width"),
    param_real("Y", "centre up, as a fraction of the screen's height"),
    param_real("DX", "width in screen units (the screen is 1.3333 wide)"),
    param_real("DY", "height in screen units (the screen is 1 high)"),
    param_real("ROT", "turn, in whole turns"),
};
namespace animate_arg {
constexpr TextArg name = text_arg(animate_params, "NAME");
constexpr RealArg x = real_arg(animate_params, "X"), y = real_arg(animate_params, "Y"),
                  dx = real_arg(animate_params, "DX"), dy = real_arg(animate_params, "DY"),
                  rot = real_arg(animate_params, "ROT");
}

// X and Y are fractions of the screen's width and height, ROT is in turns.
void sprite_animate(ActionCall& call) {
    // Taken before the walk, so all selected sprites get the same placement.
    const float x = call.real(animate_arg::x), y = call.real(animate_arg::y);
    const float dx = call.real(animate_arg::dx), dy = call.real(animate_arg::dy);
    const float rot = call.real(animate_arg::rot);
    for_each_selected(sprite_list(), call.text(animate_arg::name), [&](Sprite& s) {
        // Width and height are plain fields already in screen units, so they are stored as given,
        // unlike X and Y, which are fractions and need scaling.
        s.width = dx;
        s.height = dy;
        // The position track carries the angle in its z, in degrees. With X = 0.5, Y = 0.25 and
        // ROT = 0.25 the key becomes (0.66665, 0.25, 90). Y needs no factor because the screen is
        // 1 unit high.
        set_key0(s.position, x * 1.3333L, y, rot * 360.0L);
    });
}

// Two corner colours each: lower left and lower right, then upper right
// and upper left.
constexpr ActionParam color1_params[] = {
    sprite_name,
    param_real("R1", "red of the lower-left corner"),    param_real("G1", "green of the lower-left corner"),
    param_real("B1", "blue of the lower-left corner"),   param_real("R2", "red of the lower-right corner"),
    param_real("G2", "green of the lower-right corner"), param_real("B2", "blue of the lower-right corner"),
};
// The numbering runs round the sprite, not row by row: 3 is the upper right and 4 the upper left,
// matching tracks 2 and 3 of corner_colours.
constexpr ActionParam color2_params[] = {
    sprite_name,
    param_real("R3", "red of the upper-right corner"),  param_real("G3", "green of the upper-right corner"),
    param_real("B3", "blue of the upper-right corner"), param_real("R4", "red of the upper-left corner"),
    param_real("G4", "green of the upper-left corner"), param_real("B4", "blue of the upper-left corner"),
};

// The six components of a pair of corners, in the order of the rows above.
struct CornerArgs {
    // Lets COLOR1 and COLOR2 share one handler body although their rows have different words.
    TextArg name;
    RealArg r1, g1, b1, r2, g2, b2;
};
// Being consteval, this can run only during compilation, so no table is searched by word while the
// show plays. The words must be passed in the order red, green, blue of the first corner, then of
// the second.
consteval CornerArgs corner_args(std::span<const ActionParam> params, std::string_view r1, std::string_view g1,
                                 std::string_view b1, std::string_view r2, std::string_view g2,
                                 std::string_view b2) {
    return {text_arg(params, "NAME"), real_arg(params, r1), real_arg(params, g1), real_arg(params, b1),
            real_arg(params, r2),     real_arg(params, g2), real_arg(params, b2)};
}
constexpr CornerArgs color1_arg = corner_args(color1_params, "R1", "G1", "B1", "R2", "G2", "B2");
constexpr CornerArgs color2_arg = corner_args(color2_params, "R3", "G3", "B3", "R4", "G4", "B4");

// Two corner colours: tracks first and first + 1 (lower-left, lower-right,
// upper-right, upper-left).
void set_corner_pair(ActionCall& call, const CornerArgs& a, std::size_t first) {
    // Writes two neighbouring tracks, so first + 1 must also be a valid index; the two callers
    // pass 0 and 2, which together cover tracks 0 to 3. The other pair keeps its colours, so a
    // full recolouring takes both commands.
    for_each_selected(sprite_list(), call.text(a.name), [&](Sprite& s) {
        set_key0(s.corner_colours[first], call.real(a.r1), call.real(a.g1), call.real(a.b1));
        set_key0(s.corner_colours[first + 1], call.real(a.r2), call.real(a.g2), call.real(a.b2));
    });
}
void sprite_color1(ActionCall& call) { set_corner_pair(call, color1_arg, 0); }
void sprite_color2(ActionCall& call) { set_corner_pair(call, color2_arg, 2); }

constexpr ActionParam state_params[] = {
    sprite_name,
    param_flag("FLIPX", "on: the sprite is mirrored left to right"),
    param_flag("FLIPY", "on: the sprite is mirrored top to bottom"),
};
namespace state_arg {
constexpr TextArg name = text_arg(state_params, "NAME");
constexpr FlagArg flip_x = flag_arg(state_params, "FLIPX"), flip_y = flag_arg(state_params, "FLIPY");
}

// The flags are assigned, not toggled: repeating the command with the same arguments changes
// nothing, and both directions are set on each call.
void sprite_state(ActionCall& call) {
    for_each_selected(sprite_list(), call.text(state_arg::name), [&](Sprite& s) {
        s.flip_x = call.flag(state_arg::flip_x);
        s.flip_y = call.flag(state_arg::flip_y);
    });
}

constexpr ActionParam explode_params[] = {
    sprite_name,
    param_real("STRENGTH", "how hard the grid's cells fly apart (read on the first call only)"),
    param_real("X", "centre of the explosion across, as a fraction of the grid (first call only)"),
    param_real("Y", "centre of the explosion down, as a fraction of the grid (first call only)"),
    param_real("ROT", "how fast the cells spin (first call only)"),
    param_real("GX", "pull added to every cell's velocity across at each step"),
    param_real("GY", "pull added to every cell's velocity down at each step"),
    param_real("XYDAMP", "factor of every cell's velocity at each step"),
    param_real("ROTDAMP", "factor of every cell's spin at each step"),
};
namespace explode_arg {
constexpr TextArg name = text_arg(explode_params, "NAME");
constexpr RealArg strength = real_arg(explode_params, "STRENGTH"), x = real_arg(explode_params, "X"),
                  y = real_arg(explode_params, "Y"), rot = real_arg(explode_params, "ROT"),
                  gx = real_arg(explode_params, "GX"), gy = real_arg(explode_params, "GY"),
                  xy_damp = real_arg(explode_params, "XYDAMP"), rot_damp = real_arg(explode_params, "ROTDAMP");
}

// One simulation step per local-time frame since the last drawn frame.
void sprite_explode_action(ActionCall& call) {
    namespace a = explode_arg;
    // Widened before subtracting, so two times far apart cannot overflow. From 107 to 110 this
    // gives 3 steps; when the local time has not moved it gives 0, and when it jumps back the
    // count is negative and is passed on as such.
    const int64_t steps = int64_t{call.time} - call.prev_time;
    // Brings the difference back into the 32-bit range by saturating instead of wrapping: a
    // difference of 2147483648 becomes 2147483647, not a negative count.
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(steps, INT32_MIN, INT32_MAX));
    for_each_selected(sprite_list(), call.text(a::name), [&](Sprite& s) {
        // All the values are passed on every call, including those the table describes as read on
        // the first one; the handler itself keeps no note of which call is the first. The spin
        // damping goes before the velocity damping, the reverse of the table's order, and since
        // both are floats the compiler would not notice a swap.
        sprite_explode(s, n, call.real(a::strength), call.real(a::x), call.real(a::y), call.real(a::rot),
                       call.real(a::gx), call.real(a::gy), call.real(a::rot_damp), call.real(a::xy_damp));
    });
}

constexpr ActionChoice grid_style_choices[] = {
    {"WAVES", grid_style_waves, "waves run through the texture and the plasma colours"},
    {"SCREEN", grid_style_screen, "the grid maps the screen texture as it lies on the window"},
    {"RESCALE", grid_style_rescale, "the texture coordinates scaled from the window to the screen texture; colours stay"},
    {"TWIRL", grid_style_twirl, "a twirl about a centre that sways about X, Y"},
    {"TUNNEL", grid_style_tunnel, "a tunnel about a centre that sways about X, Y"},
    {"SPIRAL", grid_style_spiral, "a spiral about a centre that sways about X, Y"},
};

constexpr ActionParam extended_params[] = {
    sprite_name,
    param_integer("STYLE", "the grid effect; grids of fewer than 2 x 2 vertices are left alone")
        .choosing(grid_style_choices)
        .within(range_ignored(grid_style_waves, grid_style_spiral)),
    param_real("X", "the style's strength or centre across"),
    param_real("Y", "the style's strength or centre up"),
    param_real("R", "depth of the plasma's red modulation (0: white)"),
    param_real("G", "depth of the plasma's green modulation (0: white)"),
    param_real("B", "depth of the plasma's blue modulation (0: white)"),
    param_real("A", "depth of the plasma's alpha modulation (0: opaque)"),
    param_real("SPEED", "the style's pace"),
};
namespace extended_arg {
constexpr TextArg name = text_arg(extended_params, "NAME");
constexpr IntegerArg style = integer_arg(extended_params, "STYLE");
// The handle a is the alpha depth. The handler also shortens this namespace to a, so the alpha
// value is written a::a there.
constexpr RealArg x = real_arg(extended_params, "X"), y = real_arg(extended_params, "Y"),
                  r = real_arg(extended_params, "R"), g = real_arg(extended_params, "G"),
                  b = real_arg(extended_params, "B"), a = real_arg(extended_params, "A"),
                  speed = real_arg(extended_params, "SPEED");
}

void sprite_extended(ActionCall& call) {
    namespace a = extended_arg;
    // The style is not checked here; it goes to sprite_grid_effect as the call delivers it, along
    // with the strengths and the pace.
    for_each_selected(sprite_list(), call.text(a::name), [&](Sprite& s) {
        sprite_grid_effect(s, call.time, call.integer(a::style), call.real(a::x), call.real(a::y), call.real(a::r),
                           call.real(a::g), call.real(a::b), call.real(a::a), call.real(a::speed));
    });
}

// This table is both the description of ENV and its parser: sprite_material walks it to find the
// mode. A new row therefore works without a change to the handler.
constexpr ActionChoice env_choices[] = {
    {"MODULATE", static_cast<int32_t>(sprite_mode_modulate), "the texture times the corner colours"},
    {"REPLACE", static_cast<int32_t>(sprite_mode_replace), "the texture alone"},
};

constexpr ActionParam material_params[] = {
    sprite_name,
    param_name("MATERIALN", P::material, M::exact, "the material whose texture the sprite shows; none: it stays"),
    param_text("ENV", "how the texture is laid on; other words: the mode stays").choosing(env_choices),
};
namespace material_arg {
constexpr TextArg name = text_arg(material_params, "NAME"), material = text_arg(material_params, "MATERIALN"),
                  env = text_arg(material_params, "ENV");
}

// An unknown material leaves the texture, an unknown ENV word the mode.
void sprite_material(ActionCall& call) {
    // Looked up once for all selected sprites. The zero is only a starting value and is stored in
    // no sprite unless the lookup reports success.
    uint32_t texture = 0;
    const bool found = material_texture(call.text(material_arg::material), texture);
    const std::string_view env = call.text(material_arg::env);
    for_each_selected(sprite_list(), call.text(material_arg::name), [&](Sprite& s) {
        // Texture and mode are independent: an unknown material with a known ENV still changes the
        // mode, and the other way round.
        if (found) s.texture = texture;
        // The whole word must match a row; without a match the loop ends with the mode untouched.
        for (const ActionChoice& mode : env_choices)
            if (env == mode.word) s.texture_mode = static_cast<uint32_t>(mode.value);
    });
}

// Each row pairs a parameter table with a handler whose handles were made from that same table.
// Pairing a handler with another table would make its handles refer to the wrong arguments.
constexpr ActionRow sprite_rows[] = {
    {"RENDER", render_params, sprite_render, "draws every selected sprite at T in one of five styles"},
    {"ANIMATE", animate_params, sprite_animate, "places, sizes and turns every selected sprite"},
    {"COLOR1", color1_params, sprite_color1, "colours the two lower corners of every selected sprite"},
    {"COLOR2", color2_params, sprite_color2, "colours the two upper corners of every selected sprite"},
    {"STATE", state_params, sprite_state, "mirrors every selected sprite, or not"},
    {"EXPLODE", explode_params, sprite_explode_action,
     "breaks every selected grid sprite into cells that fly apart, spin and fall, one step a frame of T"},
    {"EXTENDED", extended_params, sprite_extended,
     "rewrites the texture coordinates and colours of every selected grid sprite by a pattern"},
    {"MATERIAL", material_params, sprite_material, "gives every selected sprite a texture and its mode"},
};
static_assert(action_rows_fit(sprite_rows));

// ---- "MOVELIST" -----------------------------------------------------------------

constexpr ActionParam ml_render_params[] = {
    movelist_name,
    param_name("NAME2", P::movelist, M::exact,
               "NAME itself: blend between the list's own two maps; else the list whose map 1 is blended towards"),
    param_real("SPEED", "how fast the blend swings: sin(pi x T x SPEED)"),
};
namespace ml_render_arg {
constexpr TextArg name = text_arg(ml_render_params, "NAME"), name2 = text_arg(ml_render_params, "NAME2");
constexpr RealArg speed = real_arg(ml_render_params, "SPEED");
}

// The first move list of exactly this name, or null.
MoveList* movelist_named(std::string_view name) {
    // A plain search that compares whole names, unlike name_selects. The pointer leads into the
    // shared vector and would dangle if the vector grew, so it must not be kept; movelist_render
    // uses it at once.
    for (MoveList& m : movelist_list())
        if (m.name == name) return &m;
    return nullptr;
}

// Warp by a blend that swings with the local time (between the list's own
// two maps when NAME2 is NAME, else towards the current map of the list
// NAME2 names), then upload the picture into the list's texture.
void movelist_render(ActionCall& call) {
    const std::string_view name = call.text(ml_render_arg::name), name2 = call.text(ml_render_arg::name2);
    // Computed once, so all lists selected by this command swing together.
    const int32_t phase = movelist_render_phase(call.time, call.real(ml_render_arg::speed));
    for_each_selected(movelist_list(), name, [&](MoveList& list) {
        // Compares the two arguments, not the list's own name. With NAME and NAME2 both "tun", the
        // lists "tunnel1" and "tunnel2" each blend towards their own map2, although neither is
        // called "tun". When the arguments differ, NAME2 must be a full name; if no list has it,
        // the warp is skipped but the image is still uploaded.
        if (name2 == name) {
            movelist_warp(list, list.map2, phase);
        } else if (const MoveList* other = movelist_named(name2)) {
            movelist_warp(list, other->map1, phase);
        }
        // A list without a material has no texture to fill.
        if (list.texture == 0) return;
        // A view of the image as bytes, without a copy; the length is four bytes a pixel, so 256 x
        // 256 pixels give 262144 bytes.
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(list.image.data()),
                                             list.image.size() * sizeof(uint32_t));
        // Comes after the warp so that the texture receives this call's result. Pixels that
        // RENDER2PIC draws after this point have to wait for the next upload.
        texture_update_pixels(bytes, list.width, list.height, list.texture);
    });
}

constexpr ActionParam refresh_params[] = {
    movelist_name,
    // Past 1 the frame finishes the map it is building, as 1 does.
    param_real("AMOUNT", "the fraction of a new map computed in this frame; 0 or less computes none")
        .within({0.0f, 1.0f, OutOfRange::ignored, OutOfRange::clamped}),
    param_real("SCALING", "the new map's amount of movement (taken when a new map starts)"),
    param_real("ROT", "the new map's twist (taken when a new map starts)"),
    param_flag("MODE", "which of the two map formulas the new map uses (taken when a new map starts)"),
};
namespace refresh_arg {
constexpr TextArg name = text_arg(refresh_params, "NAME");
constexpr RealArg amount = real_arg(refresh_params, "AMOUNT"), scaling = real_arg(refresh_params, "SCALING"),
                  rot = real_arg(refresh_params, "ROT");
constexpr FlagArg mode = flag_arg(refresh_params, "MODE");
}

// AMOUNT is the fraction of a new map computed in this frame.
void movelist_refresh(ActionCall& call) {
    namespace a = refresh_arg;
    for_each_selected(movelist_list(), call.text(a::name), [&](MoveList& list) {
        // The count is worked out for each list, since the same AMOUNT means more pixels in a
        // larger one. ROT goes before SCALING here, the reverse of the table's order.
        movelist_build_map(list, movelist_refresh_count(list, call.real(a::amount)), call.real(a::rot),
                           call.real(a::scaling), call.flag(a::mode));
    });
}

// By the formula in these rows AMOUNT = 5 gives l = 2 and so 25 rings or curves, the same as 4.
// From 16 upwards l stays at 8, which makes 289.
constexpr ActionChoice picture_style_choices[] = {
    {"RINGS", picture_style_rings, "(2l + 1)^2 rings, l = AMOUNT / 2 (at most 8)"},
    {"CURVES", picture_style_curves, "(2l + 1)^2 curves, l = AMOUNT / 2 (at most 8)"},
    {"SPECTRUMDOTS", picture_style_spectrum_dots, "AMOUNT columns of the music's spectrum as dots (at most 512)"},
    {"SPECTRUMRINGS", picture_style_spectrum_rings, "AMOUNT columns of the music's spectrum as rings (at most 512)"},
};

// STYLE declares no range of ignored values, unlike the sprite's RENDER, because a value outside
// the choices still draws the list's picture.
constexpr ActionParam render2pic_params[] = {
    movelist_name,
    param_integer("AMOUNT", "how many patterns, as the style says; a negative count draws no ring and no curve, "
                            "and the most spectrum columns"),
    param_real("SPEED", "the patterns' pace"),
    param_integer("STYLE", "the pattern drawn over the list's picture; other values draw the picture only")
        .choosing(picture_style_choices),
};
namespace render2pic_arg {
constexpr TextArg name = text_arg(render2pic_params, "NAME");
constexpr IntegerArg amount = integer_arg(render2pic_params, "AMOUNT"), style = integer_arg(render2pic_params, "STYLE");
constexpr RealArg speed = real_arg(render2pic_params, "SPEED");
}

// AMOUNT = -1 turns into 4294967295. That is past 2^31, so the ring and curve styles draw no
// pattern, while the spectrum styles cut it down to 512 columns.
void movelist_render2pic(ActionCall& call) {
    namespace a = render2pic_arg;
    // A negative count wraps round, as the drawing takes it unsigned.
    const uint32_t amount = static_cast<uint32_t>(call.integer(a::amount));
    for_each_selected(movelist_list(), call.text(a::name), [&](MoveList& list) {
        movelist_draw(list, call.time, call.integer(a::style), amount, call.real(a::speed));
    });
}

constexpr ActionRow movelist_rows[] = {
    {"RENDER", ml_render_params, movelist_render,
     "warps every selected move list by a blend that swings with T, then uploads its picture into its texture"},
    {"REFRESH", refresh_params, movelist_refresh, "computes part of a new warp map for every selected move list"},
    {"RENDER2PIC", render2pic_params, movelist_render2pic,
     "draws the list's picture and a pattern into every selected move list"},
};
static_assert(action_rows_fit(movelist_rows));

}  // namespace

// Tells whether name occurs anywhere in the element's name: "sun" selects "sun", "sunset" and
// "bigsun". The empty text is refused explicitly because find would report it at position 0 of any
// string and so select everything.
bool name_selects(std::string_view element_name, std::string_view name) {
    return !name.empty() && element_name.find(name) != std::string_view::npos;
}

// Maps the swing of the sine from -1..1 to a blend weight of 0..32767. With speed 0.5, time 1
// gives sin(pi / 2) = 1 and so 32767, time 3 gives 0, and time 5 is back at 32767: a full swing
// takes 2 / speed units of time. Time 0 or speed 0 lands in the middle of the range.
int32_t movelist_render_phase(int32_t time, float speed) {
    // Held as long double so that time is multiplied in that type; a large time multiplied
    // directly by the float speed could lose its low digits.
    const long double pi = show_pi;
    return rnd((std::sin(time * pi * speed) + 1.0L) * 16383.5L);
}

// Converts a fraction of the map into a number of pixels: a 256 x 128 list with amount 0.25 gives
// 8192. Amounts above 1 are not cut here, so the result can exceed the size of the map.
uint32_t movelist_refresh_count(const MoveList& list, float amount) {
    // The width is converted first, which keeps the product of width and height out of 32-bit
    // integer arithmetic, where it could wrap.
    const int32_t count = rnd(static_cast<long double>(list.width) * list.height * amount);
    // A negative amount must stop here: cast directly to unsigned it would become a huge count
    // instead of no work.
    return count > 0 ? static_cast<uint32_t>(count) : 0u;
}

// The spans refer to constant tables with static storage, so callers may keep them for the whole
// run.
std::span<const ActionRow> sprite_actions() { return sprite_rows; }
std::span<const ActionRow> movelist_actions() { return movelist_rows; }

// The handlers above are local to this source, so the command tables handed over here are the way
// to reach them from outside.
void sprites_register() {
    actions_register(ActionClass::sprite, sprite_actions());
    actions_register(ActionClass::movelist, movelist_actions());
}
