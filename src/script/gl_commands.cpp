#include <cmath>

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
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    pass.saved_viewport = {v[0], v[1], v[2], v[3]};
}

void viewport_restore(TimelinePass& pass) {
    glViewport(pass.saved_viewport[0], pass.saved_viewport[1], pass.saved_viewport[2],
               pass.saved_viewport[3]);
    pass.viewport_set = false;
}

// ---- "FULLSCREENPOLY" ----------------------------------------------------------

constexpr ActionWord colour_words[] = {
    {"R", ActionValueKind::real},
    {"G", ActionValueKind::real},
    {"B", ActionValueKind::real},
    {"A", ActionValueKind::real},
};

void gl_fullscreen_poly(ActionCall& call) {
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    {
        const Gl2dScope flat;  // gives the colour back
        glColor4f(call.real(0), call.real(1), call.real(2), call.real(3));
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
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
}

// ---- "CLEARCOLOR" --------------------------------------------------------------

void gl_clear_colour(ActionCall& call) {
    glClearColor(call.real(0), call.real(1), call.real(2), call.real(3));
}

// ---- "STATE" -------------------------------------------------------------------

constexpr ActionWord state_words[] = {
    {"NAME", ActionValueKind::text},
    {"VALUE", ActionValueKind::real},
};

void state_depth_func(int32_t v) {
    if (v == -1) glDepthFunc(GL_LEQUAL);
    else if (v == 0) glDepthFunc(GL_ALWAYS);
    else if (v == 1) glDepthFunc(GL_GEQUAL);
}

void state_blend(int32_t v) {
    if (v == 0) glDisable(GL_BLEND);
    else if (v == 1) glEnable(GL_BLEND);
}

void state_blend_func(int32_t v) {
    switch (v) {
    case 0: glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
    case 1: glBlendFunc(GL_SRC_ALPHA, GL_ONE); break;
    case 2: glBlendFunc(GL_ONE, GL_ONE); break;
    case 3: glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR); break;
    case 4: glBlendFunc(GL_SRC_ALPHA, GL_SRC_COLOR); break;
    default: break;
    }
}

void state_clear(int32_t v) {
    GLbitfield mask = 0;
    if (v & 1) mask |= GL_COLOR_BUFFER_BIT;
    if (v & 2) mask |= GL_DEPTH_BUFFER_BIT;
    if (v & 4) mask |= GL_STENCIL_BUFFER_BIT;
    if (mask != 0) gl_clear(mask);
}

void state_stencil_set(int32_t v);

void state_stencil(int32_t v) {
    // Writes of a mask drawn so far count before the state changes, and
    // after it (see gl_stencil_note).
    gl_stencil_note();
    state_stencil_set(v);
    gl_stencil_note();
}

void state_stencil_set(int32_t v) {
    if (v == 0) {
        // Start writing a mask: whatever is drawn next marks the stencil
        // buffer with 1 and nothing else.
        glDisable(GL_BLEND);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDepthMask(GL_FALSE);
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glStencilFunc(GL_ALWAYS, 1, 0xFFFFFFFFu);
        glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
    } else if (v == 1) {
        // Draw inside the mask.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glStencilFunc(GL_NOTEQUAL, 0, 0xFFFFFFFFu);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        glEnable(GL_TEXTURE_2D);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_STENCIL_TEST);
    } else if (v == -1) {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_TEXTURE_2D);
        glDepthMask(GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
    }
}

void state_stipple(int32_t v) {
    if (v == 1) {
        stipple_enable();
    } else if (v == 0) {
        glDisable(GL_POLYGON_STIPPLE);
    } else if (v == -1) {
        for (uint8_t& byte : script_state().stipple) byte = static_cast<uint8_t>(rand_int(256));
        stipple_enable();
    }
}

void gl_state(ActionCall& call) {
    const std::string_view name = call.text(0);
    const int32_t v = call.integer(1);
    if (name == "DEPTHFUNC") state_depth_func(v);
    else if (name == "BLEND") state_blend(v);
    else if (name == "BLENDFUNC") state_blend_func(v);
    else if (name == "ALPHA") glColor4f(1.0f, 1.0f, 1.0f, call.real(1));
    else if (name == "CLEAR") state_clear(v);
    else if (name == "STENCIL") state_stencil(v);
    else if (name == "STIPPLE") state_stipple(v);
}

// ---- "VIEWPORT" ----------------------------------------------------------------

constexpr ActionWord viewport_words[] = {
    {"X", ActionValueKind::real},
    {"Y", ActionValueKind::real},
    {"DX", ActionValueKind::real},
    {"DY", ActionValueKind::real},
};

void gl_viewport(ActionCall& call) {
    if (!call.top_level) return;
    TimelinePass& pass = *call.pass;
    float x = call.real(0), y = call.real(1), dx = call.real(2), dy = call.real(3);

    if (pass.viewport_set) {
        // Zero or negative values widen the viewport again.
        if (x <= 0.0f || y <= 0.0f || dx <= 0.0f || dy <= 0.0f) viewport_restore(pass);
        return;
    }

    int32_t width = 0, height = 0;
    window_size(width, height);
    // Negative values are fractions of the window.
    if (x < 0.0f || y < 0.0f || dx < 0.0f || dy < 0.0f) {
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
    if (rnd(static_cast<long double>(x) + dx) > width) dx = static_cast<float>(width) - x;
    if (rnd(static_cast<long double>(y) + dy) > height) dy = static_cast<float>(height) - y;
    glViewport(rnd(x), rnd(y), rnd(dx), rnd(dy));
    pass.viewport_set = true;
}

// ---- "GRAB" --------------------------------------------------------------------

constexpr ActionWord grab_words[] = {
    {"NAME", ActionValueKind::text},     {"X", ActionValueKind::real},
    {"Y", ActionValueKind::real},        {"TIMEPOS", ActionValueKind::real},
    {"RANGE1", ActionValueKind::integer}, {"RANGE2", ActionValueKind::integer},
};

// A copy size: no larger than a texture and than the window.
float grab_side(float value, int32_t window_side) {
    if (rnd(value) > gl_caps().max_texture_size) value = static_cast<float>(gl_caps().max_texture_size);
    if (rnd(value) > window_side) value = static_cast<float>(window_side);
    return value;
}

void gl_grab(ActionCall& call) {
    TimelinePass& pass = *call.pass;
    const float timepos = call.real(3);
    // The target is the first material of that exact name; without one the
    // copies are skipped and everything else happens as usual.
    uint32_t texture = 0;
    const bool found = material_texture(call.text(0), texture);
    int32_t window_width = 0, window_height = 0;
    window_size(window_width, window_height);
    const int32_t width = rnd(grab_side(call.real(1), window_width));
    const int32_t height = rnd(grab_side(call.real(2), window_height));

    if (timepos < 0.0f) {
        if (found) texture_copy_from_framebuffer(0, 0, width, height, texture);
        if (pass.top_level && pass.viewport_set) viewport_restore(pass);
        return;
    }
    if (!(timepos > 0.0f) || !pass.top_level) return;

    // Draw a range of layers at another time into the lower-left corner.
    viewport_save(pass);
    glViewport(0, 0, width, height);
    pass.viewport_set = true;
    const int32_t at = rnd(static_cast<long double>(timepos) * 60.0L);
    const bool past_end = at > pass.script->end_frame;
    const int32_t frame = past_end ? pass.frame : at;
    timeline_run(*pass.script, frame, frame, false, call.integer(4), call.integer(5));
    if (found) texture_copy_from_framebuffer(0, 0, width, height, texture);
    viewport_restore(pass);

    // A picture of a fixed time is made once: until the script is reloaded
    // the command does nothing more.
    if (!past_end && call.command != nullptr)
        for (TimelineParam& param : call.command->params)
            if (param.name == "TIMEPOS") param.constant = 0.0f;
}

constexpr ActionRow gl_rows[] = {
    {"FULLSCREENPOLY", colour_words, gl_fullscreen_poly},
    {"CLEARCOLOR", colour_words, gl_clear_colour},
    {"STATE", state_words, gl_state},
    {"VIEWPORT", viewport_words, gl_viewport},
    {"GRAB", grab_words, gl_grab},
};

}  // namespace

std::span<const ActionRow> gl_actions() { return gl_rows; }

const std::array<uint8_t, gl_stipple_bytes>& gl_stipple_picture() { return stipple_picture; }
