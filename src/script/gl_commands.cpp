/*
 * Carries out the interpreter's own "GL" actions: a row's function reads its parameters from the
 * call through handles resolved at compile time and changes OpenGL state at once. Most of what it
 * sets stays in OpenGL for the commands that follow, so the order of commands in the timeline
 * matters. Two things are remembered outside OpenGL: the stipple pattern in the script state, and
 * the saved viewport with its flag in the pass, which "VIEWPORT" and "GRAB" share. "GRAB" can also
 * run the timeline again for another frame, and nested passes refuse the steps that would disturb
 * that picture's viewport or start a further run.
 */
#include <cmath>
#include <optional>

#include "common/engine_state.h"
#include "platform/gl.h"
#include "script/script_local.h"
#include "textures/textures.h"

namespace {

// ---- The stipple pattern ------------------------------------------------------

constexpr std::array<uint8_t, gl_stipple_bytes> stipple_picture = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x80, 0x01, 0xC0, 0x06, 0xC0, 0x03, 0x60,
    0x04, 0x60, 0x06, 0x20, 0x04, 0x30, 0x0C, 0x20, 0x04, 0x18, 0x18, 0x20, 0x04, 0x0C, 0x30, 0x20,
    0x04, 0x06, 0x60, 0x20, 0x44, 0x03, 0xC0, 0x22, 0x44, 0x01, 0x80, 0x22, 0x44, 0x01, 0x80, 0x22,
    0x44, 0x01, 0x80, 0x22, 0x44, 0x01, 0x80, 0x22, 0x44, 0x01, 0x80, 0x22, 0x44, 0x01, 0x80, 0x22,
    0x66, 0x01, 0x80, 0x66, 0x33, 0x01, 0x80, 0xCC, 0x19, 0x81, 0x81, 0x98, 0x0C, 0xC1, 0x83, 0x30,
    0x07, 0xE1, 0x87, 0xE0, 0x03, 0x3F, 0xFC, 0xC0, 0x03, 0x31, 0x8C, 0xC0, 0x03, 0x33, 0xCC, 0xC0,
    0x06, 0x64, 0x26, 0x60, 0x0C, 0xCC, 0x33, 0x30, 0x18, 0xCC, 0x33, 0x18, 0x10, 0xC4, 0x23, 0x08,
    0x10, 0x63, 0xC6, 0x08, 0x10, 0x30, 0x0C, 0x08, 0x10, 0x18, 0x18, 0x08, 0x10, 0x00, 0x00, 0x08,
};

// Hands over the pattern on every use, because OpenGL keeps its own copy: changing the bytes in
// the script state has no effect until glPolygonStipple runs again.
void stipple_enable() {
    glPolygonStipple(script_state().stipple.data());
    glEnable(GL_POLYGON_STIPPLE);
}

// ---- Window size ----------------------------------------------------------------

// "VIEWPORT" fractions and "GRAB" sizes are of the window, not of the
// letterbox band.
void window_size(int32_t& width, int32_t& height) {
    const WindowSize size = gl_window_size();
    width = size.width;
    height = size.height;
}

// ---- Viewport slot of a pass ----------------------------------------------------

void viewport_save(TimelinePass& pass) {
    // The pass has one slot, so a new save replaces the rectangle held before. Save before calling
    // glViewport, or the old rectangle is lost.
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    pass.saved_viewport = {v[0], v[1], v[2], v[3]};
}

// Needs an earlier viewport_save in the same pass. Clearing the flag lets the next "VIEWPORT" of
// the pass narrow the drawing again.
void viewport_restore(TimelinePass& pass) {
    glViewport(pass.saved_viewport[0], pass.saved_viewport[1], pass.saved_viewport[2],
               pass.saved_viewport[3]);
    pass.viewport_set = false;
}

// ---- "FULLSCREENPOLY" ----------------------------------------------------------

// OpenGL takes colour components from 0 to 1 and clamps the others.
constexpr ActionParam colour_params[] = {
    param_real("R", "red").within(range_clamped(0.0f, 1.0f)),
    param_real("G", "green").within(range_clamped(0.0f, 1.0f)),
    param_real("B", "blue").within(range_clamped(0.0f, 1.0f)),
    param_real("A", "alpha: opacity where blending uses it").within(range_clamped(0.0f, 1.0f)),
};
namespace colour_arg {
// Each handle is a position in colour_params (R is 0, A is 3), so it fits only calls of rows
// declared with that table. "FULLSCREENPOLY" and "CLEARCOLOR" both are, and share the handles.
constexpr RealArg r = real_arg(colour_params, "R"), g = real_arg(colour_params, "G"),
                  b = real_arg(colour_params, "B"), a = real_arg(colour_params, "A");
}

// Draws the unit square over what is there. Blending is left as it was, so A matters only if an
// earlier command switched blending on with a function that uses alpha.
void gl_fullscreen_poly(ActionCall& call) {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    // With depth writes and the depth test off, the polygon covers nearer things too and leaves
    // the depth buffer as it was, so later objects are still tested against the scene and not
    // against this polygon.
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    {
        const Gl2dScope flat;  // gives the colour back
        glColor4f(call.real(colour_arg::r), call.real(colour_arg::g), call.real(colour_arg::b), call.real(colour_arg::a));
        // The strip makes two triangles, from the first three and the last three vertices, which
        // together fill the square from 0 to 1.
        glBegin(GL_TRIANGLE_STRIP);
        glVertex3f(0.0f, 1.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, 0.0f);
        glVertex3f(1.0f, 1.0f, 0.0f);
        glVertex3f(1.0f, 0.0f, 0.0f);
        glEnd();
    }
    // The polygon leaves lighting off, texturing on and the modelview matrix
    // current, whatever they were before.
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_MODELVIEW);
    // Depth testing and depth writing also end up on, whatever they were. A polygon drawn after
    // "STENCIL" 0 therefore undoes that step's depth and texture settings, while its colour mask
    // and stencil function stay.
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
}

// ---- "CLEARCOLOR" --------------------------------------------------------------

void gl_clear_colour(ActionCall& call) {
    // Only stores the colour: it shows at the next "STATE" "CLEAR" whose VALUE contains the colour
    // bit, so this command has to come first.
    glClearColor(call.real(colour_arg::r), call.real(colour_arg::g), call.real(colour_arg::b), call.real(colour_arg::a));
}

// ---- "STATE" -------------------------------------------------------------------

// The states NAME picks and the words VALUE stands for with each; VALUE is
// rounded, except for "ALPHA". Values not listed do nothing.
constexpr int32_t depth_func_nearer = -1;  // passes for nearer or equal
constexpr int32_t depth_func_always = 0;
constexpr int32_t depth_func_farther = 1;  // passes for farther or equal
constexpr ActionChoice depth_func_choices[] = {
    {"NEARER", depth_func_nearer, "the depth test passes for nearer or equal"},
    {"ALWAYS", depth_func_always, "the depth test always passes"},
    {"FARTHER", depth_func_farther, "the depth test passes for farther or equal"},
};

constexpr int32_t blend_off = 0;
constexpr int32_t blend_on = 1;
constexpr ActionChoice blend_choices[] = {
    {"OFF", blend_off, "blending off"},
    {"ON", blend_on, "blending on"},
};

// "CLEAR" adds these bits: 7 clears all three buffers.
constexpr int32_t clear_colour_bit = 1;
// Powers of two, so that any sum names one set of buffers: 5 is colour and stencil, 6 is depth and
// stencil.
constexpr int32_t clear_depth_bit = 2;
constexpr int32_t clear_stencil_bit = 4;
constexpr ActionChoice clear_choices[] = {
    {"COLOUR", clear_colour_bit, "clears the colour buffer (add the bits: 7 clears all)"},
    {"DEPTH", clear_depth_bit, "clears the depth buffer"},
    {"STENCIL", clear_stencil_bit, "clears the stencil buffer"},
};

constexpr int32_t stencil_off = -1;    // end of masking
constexpr int32_t stencil_write = 0;   // start a mask
constexpr int32_t stencil_inside = 1;  // draw inside the mask
constexpr ActionChoice stencil_choices[] = {
    {"OFF", stencil_off, "end of masking"},
    {"WRITE", stencil_write, "start a mask: what is drawn next marks the stencil, and is not seen"},
    {"INSIDE", stencil_inside, "draw inside the mask only"},
};

constexpr int32_t stipple_random = -1;  // a new random pattern, then on
constexpr int32_t stipple_off = 0;
constexpr int32_t stipple_on = 1;
constexpr ActionChoice stipple_choices[] = {
    {"RANDOM", stipple_random, "a random stipple pattern from now on (for later 1s too), on"},
    {"OFF", stipple_off, "polygon stippling off"},
    {"ON", stipple_on, "polygon stippling with the stipple picture on"},
};

// The states themselves: the handler finds NAME's word in the list below
// and acts on the constant it stands for, so each word is written once.
constexpr int32_t gl_state_depth_func = 0;
// These numbers only link a word of state_choices to its case in gl_state; timelines give the
// word. A new state needs a constant, an entry in the list and a case.
constexpr int32_t gl_state_blend = 1;
constexpr int32_t gl_state_blend_func = 2;
constexpr int32_t gl_state_alpha = 3;
constexpr int32_t gl_state_clear = 4;
constexpr int32_t gl_state_stencil = 5;
constexpr int32_t gl_state_stipple = 6;
constexpr ActionChoice state_choices[] = {
    {"DEPTHFUNC", gl_state_depth_func, "VALUE is the depth test", depth_func_choices},
    {"BLEND", gl_state_blend, "VALUE switches blending", blend_choices},
    {"BLENDFUNC", gl_state_blend_func, "VALUE is the blend function", blend_func_choices},
    {"ALPHA", gl_state_alpha, "white current colour of opacity VALUE (0 to 1): sprites drawn next take it"},
    {"CLEAR", gl_state_clear, "VALUE is the sum of the buffers to clear", clear_choices},
    {"STENCIL", gl_state_stencil, "VALUE is the masking step", stencil_choices},
    {"STIPPLE", gl_state_stipple, "VALUE is the stippling", stipple_choices},
};

constexpr ActionParam state_params[] = {
    param_text("NAME", "the state to set; other names do nothing").choosing(state_choices),
    param_real("VALUE", "the state's setting, as NAME's word says (rounded, except for ALPHA)"),
};
namespace state_arg {
constexpr TextArg name = text_arg(state_params, "NAME");
// Without VALUE the command reads 0, which is a real setting for most states: ALWAYS, blending
// off, ALPHA blending, opacity 0, the start of a mask, stippling off. Only "CLEAR" does nothing
// with it.
constexpr RealArg value = real_arg(state_params, "VALUE");
}

// Sets the comparison only; it has no effect while the depth test is disabled. The equal cases
// pass, so a surface drawn twice at the same depth is drawn again.
void state_depth_func(int32_t v) {
    if (v == depth_func_nearer) glDepthFunc(GL_LEQUAL);
    else if (v == depth_func_always) glDepthFunc(GL_ALWAYS);
    else if (v == depth_func_farther) glDepthFunc(GL_GEQUAL);
}

void state_blend(int32_t v) {
    if (v == blend_off) glDisable(GL_BLEND);
    else if (v == blend_on) glEnable(GL_BLEND);
}

// Chooses the factors but does not switch blending on; "BLEND" does that. The result is source
// times the first factor plus destination times the second. For multiply that is twice the
// product: a source of 0.5 over 0.6 gives 0.3 + 0.3 = 0.6, so mid grey changes nothing.
void state_blend_func(int32_t v) {
    switch (v) {
    case blend_func_alpha: glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
    case blend_func_add_alpha: glBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
    case blend_func_add: glBlendFunc(GL_ONE, GL_ONE); break;
    case blend_func_multiply: glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR); break;
    case blend_func_product: glBlendFunc(GL_SRC_ALPHA, GL_SRC_COLOR); break;
    default: break;
    }
}

// Tests single bits, so higher bits are ignored: 8 clears nothing and 9 clears colour only. A
// negative VALUE has its high bits set as well; -1 clears all three.
void state_clear(int32_t v) {
    GLbitfield mask = 0;
    if (v & clear_colour_bit) mask |= GL_COLOR_BUFFER_BIT;
    if (v & clear_depth_bit) mask |= GL_DEPTH_BUFFER_BIT;
    if (v & clear_stencil_bit) mask |= GL_STENCIL_BUFFER_BIT;
    // glClear obeys the write masks. After "STENCIL" 0 has closed the colour and depth masks, a
    // clear of those buffers changes nothing until 1 or -1 opens them.
    if (mask != 0) glClear(mask);
}

// The steps are meant to run as 0, draw the mask, 1, draw the content, -1. None of them clears the
// stencil buffer, so marks of an earlier mask remain unless "CLEAR" with 4 runs before the new
// one.
void state_stencil(int32_t v) {
    if (v == stencil_write) {
        // Start writing a mask: whatever is drawn next marks the stencil
        // buffer with 1 and nothing else.
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        // The test always passes, and all three outcomes replace the stored value with the
        // reference 1, so every pixel of a drawn shape is marked.
        glStencilFunc(GL_ALWAYS, 1, 0xFFFFFFFFu);
        glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    } else if (v == stencil_inside) {
        // Draw inside the mask.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // Passes where the stored value is not 0, which is where the mask was drawn. Keeping the
        // value on every outcome lets several things be drawn inside the same mask.
        glStencilFunc(GL_NOTEQUAL, 0, 0xFFFFFFFFu);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        // Blending and lighting, which the write step turned off, are not turned on again here or
        // at the end of masking; content that needs them must set them itself.
        glEnable(GL_TEXTURE_2D);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_STENCIL_TEST);
    } else if (v == stencil_off) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_TEXTURE_2D);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
    }
}

void state_stipple(int32_t v) {
    if (v == stipple_on) {
        stipple_enable();
    } else if (v == stipple_off) {
        glDisable(GL_POLYGON_STIPPLE);
    } else if (v == stipple_random) {
        // Overwrites the working pattern in the script state, not the constant picture, one random
        // byte for every eight pixels.
        for (uint8_t& byte : script_state().stipple) byte = static_cast<uint8_t>(rand_int(256));
        stipple_enable();
    }
}

// The state NAME's word stands for, if it is one of the list.
std::optional<int32_t> gl_state_of(std::string_view name) {
    // Compares the whole text, case included: "blend" or an empty name finds nothing, and gl_state
    // then leaves everything unchanged.
    for (const ActionChoice& state : state_choices)
        if (state.word == name) return state.value;
    return std::nullopt;
}

void gl_state(ActionCall& call) {
    const std::optional<int32_t> state = gl_state_of(call.text(state_arg::name));
    if (!state) return;
    // Rounds to the nearest whole number, ties to even: 0.5 gives 0 and 1.5 gives 2. "ALPHA" reads
    // the unrounded value below, since an opacity of 0.5 would otherwise become 0.
    const int32_t v = rnd(call.real(state_arg::value));
    switch (*state) {
    case gl_state_depth_func: state_depth_func(v); break;
    case gl_state_blend: state_blend(v); break;
    case gl_state_blend_func: state_blend_func(v); break;
    case gl_state_alpha: glColor4f(1.0f, 1.0f, 1.0f, call.real(state_arg::value)); break;
    case gl_state_clear: state_clear(v); break;
    case gl_state_stencil: state_stencil(v); break;
    case gl_state_stipple: state_stipple(v); break;
    default: break;
    }
}

// ---- "VIEWPORT" ----------------------------------------------------------------

constexpr ActionParam viewport_params[] = {
    param_real("X", "left edge: pixels of the window, or when any value is negative a negated fraction of it"),
    param_real("Y", "bottom edge: pixels, or a negated fraction"),
    param_real("DX", "width: pixels, or a negated fraction; limited to the largest texture and the window"),
    param_real("DY", "height: pixels, or a negated fraction; limited to the largest texture and the window"),
};
namespace viewport_arg {
constexpr RealArg x = real_arg(viewport_params, "X"), y = real_arg(viewport_params, "Y"),
                  dx = real_arg(viewport_params, "DX"), dy = real_arg(viewport_params, "DY");
}

void gl_viewport(ActionCall& call) {
    // In a nested pass the viewport belongs to the "GRAB" that started it and must keep matching
    // the area to be copied.
    if (!call.top_level) return;
    TimelinePass& pass = *call.pass;
    float x = call.real(viewport_arg::x), y = call.real(viewport_arg::y);
    float dx = call.real(viewport_arg::dx), dy = call.real(viewport_arg::dy);

    // While the viewport is narrowed, a command with four positive values is ignored. Moving the
    // rectangle takes one command to widen and another to narrow.
    if (pass.viewport_set) {
        // Zero or negative values widen the viewport again.
        if (x <= 0.0f || y <= 0.0f || dx <= 0.0f || dy <= 0.0f) viewport_restore(pass);
        return;
    }

    int32_t width = 0, height = 0;
    window_size(width, height);
    // Negative values are fractions of the window.
    if (x < 0.0f || y < 0.0f || dx < 0.0f || dy < 0.0f) {
        // One negative value makes all four fractions, so pixels cannot be mixed in: an X of 10
        // would become -6400 in a window 640 wide. Zero stays zero. In a 640 by 480 window, X
        // -0.25, Y 0, DX -0.5, DY -1 gives x 160, y 0, width 320, height 480.
        x *= -static_cast<float>(width);
        dx *= -static_cast<float>(width);
        y *= -static_cast<float>(height);
        dy *= -static_cast<float>(height);
    }
    viewport_save(pass);
    // No larger than a texture can hold, and inside the window.
    const float max_size = static_cast<float>(gl_caps().max_texture_size);
    if (rnd(dx) > gl_caps().max_texture_size) dx = max_size;
    if (rnd(dy) > gl_caps().max_texture_size) dy = max_size;
    // The left edge is kept and the width gives way: x 500 with width 300 in a window of 640
    // leaves 140. The sum is taken in long double so that float rounding does not shift the
    // comparison.
    if (rnd(static_cast<long double>(x) + dx) > width) dx = static_cast<float>(width) - x;
    if (rnd(static_cast<long double>(y) + dy) > height) dy = static_cast<float>(height) - y;
    glViewport(rnd(x), rnd(y), rnd(dx), rnd(dy));
    pass.viewport_set = true;
}

// ---- "GRAB" --------------------------------------------------------------------

constexpr ActionParam grab_params[] = {
    param_name("NAME", ActionParamKind::material, ActionMatch::exact,
               "the material whose texture receives the copy (usually an empty picture)"),
    param_real("X", "width of the copy in pixels from the left; limited to the largest texture and the window; "
                    "negative: nothing is copied"),
    param_real("Y", "height of the copy in pixels from the bottom; limited likewise; negative: nothing is copied"),
    param_real("TIMEPOS", "below 0: copy the frame now; 0: nothing; above 0: draw the layers at these seconds"),
    // A first layer past the last stored one, or a last layer below 0,
    // leaves the nested pass with no layer to draw (the copy still happens).
    param_integer("RANGE1", "first layer drawn for a TIMEPOS above 0")
        .within({0.0f, static_cast<float>(timeline_layer_last), OutOfRange::clamped, OutOfRange::ignored}),
    param_integer("RANGE2", "last layer drawn for a TIMEPOS above 0")
        .within({0.0f, static_cast<float>(timeline_layer_last), OutOfRange::ignored, OutOfRange::clamped}),
};
namespace grab_arg {
constexpr TextArg name = text_arg(grab_params, "NAME");
constexpr RealArg x = real_arg(grab_params, "X"), y = real_arg(grab_params, "Y"),
                  timepos = real_arg(grab_params, "TIMEPOS");
constexpr IntegerArg range1 = integer_arg(grab_params, "RANGE1"), range2 = integer_arg(grab_params, "RANGE2");
}

// A copy size: no larger than a texture and than the window.
float grab_side(float value, int32_t window_side) {
    // Limits from above only, so a negative size passes through unchanged. With textures up to
    // 2048 and a window side of 640, 3000 becomes 2048 and then 640.
    if (rnd(value) > gl_caps().max_texture_size) value = static_cast<float>(gl_caps().max_texture_size);
    if (rnd(value) > window_side) value = static_cast<float>(window_side);
    return value;
}

// The sign of TIMEPOS picks the work: below 0 copies what is already drawn, 0 does nothing, above
// 0 draws a range of layers first and copies those.
void gl_grab(ActionCall& call) {
    TimelinePass& pass = *call.pass;
    const float timepos = call.real(grab_arg::timepos);
    // The target is the first material of that exact name; without one the
    // copies are skipped and everything else happens as usual.
    uint32_t texture = 0;
    const bool found = material_texture(call.text(grab_arg::name), texture);
    int32_t window_width = 0, window_height = 0;
    window_size(window_width, window_height);
    const int32_t width = rnd(grab_side(call.real(grab_arg::x), window_width));
    const int32_t height = rnd(grab_side(call.real(grab_arg::y), window_height));

    if (timepos < 0.0f) {
        if (found) texture_copy_from_framebuffer(0, 0, width, height, texture);
        // A copy of the current frame also ends a narrowed viewport, so "VIEWPORT", drawing and
        // "GRAB" need no widening command after them.
        if (pass.top_level && pass.viewport_set) viewport_restore(pass);
        return;
    }
    // The negated test also stops a TIMEPOS that is not a number. Nested passes stop here, so a
    // "GRAB" inside the layers being drawn cannot start itself again without end.
    if (!(timepos > 0.0f) || !pass.top_level) return;

    // Draw a range of layers at another time into the lower-left corner.
    viewport_save(pass);
    glViewport(0, 0, width, height);
    pass.viewport_set = true;
    // Seconds become frames at 60 per second: 2.5 gives frame 150. A time after the script's last
    // frame uses the current frame instead, and such a picture is made anew each time the command
    // runs.
    const int32_t at = rnd(static_cast<long double>(timepos) * 60.0L);
    const bool past_end = at > pass.script->end_frame;
    const int32_t frame = past_end ? pass.frame : at;
    // Nothing is cleared here before or after the layers, so they must cover or clear the corner
    // themselves, and what they draw stays in the frame until something is drawn over it.
    timeline_run(*pass.script, frame, frame, false, call.integer(grab_arg::range1), call.integer(grab_arg::range2));
    // Copies before the outer pass goes on, as its later layers may draw over this corner.
    if (found) texture_copy_from_framebuffer(0, 0, width, height, texture);
    viewport_restore(pass);

    // A picture of a fixed time is made once: until the script is reloaded
    // the command does nothing more.
    if (!past_end && call.command != nullptr)
        for (TimelineParam& param : call.command->params)
            if (param.name == "TIMEPOS") param.constant = 0.0f;
}

// The interpreter fills a call in the order of a row's parameter table, so the row must name the
// same table its function's handles were made from.
constexpr ActionRow gl_rows[] = {
    {"FULLSCREENPOLY", colour_params, gl_fullscreen_poly,
     "fills the viewport (within the letterbox band) with one colour, blending as STATE BLEND left it"},
    {"CLEARCOLOR", colour_params, gl_clear_colour, "sets the colour STATE CLEAR clears to; clears nothing"},
    {"STATE", state_params, gl_state, "sets one piece of drawing state: depth test, blending, clearing, masks"},
    {"VIEWPORT", viewport_params, gl_viewport,
     "narrows drawing to a rectangle of the window; a second one in the frame with a value 0 widens it again"},
    {"GRAB", grab_params, gl_grab,
     "copies the frame, or layers drawn at another time, into a material's texture"},
};
static_assert(action_rows_fit(gl_rows));

}  // namespace

// The view stays valid for the whole run, because the table is a module-level constant.
std::span<const ActionRow> gl_actions() { return gl_rows; }

// Gives the unchanging picture; the pattern in use is the one in the script state, which "STIPPLE"
// -1 overwrites.
const std::array<uint8_t, gl_stipple_bytes>& gl_stipple_picture() { return stipple_picture; }
