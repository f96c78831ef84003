// Tiny timelines in memory for the tests of the interpreter and its
// actions: parameters, commands, events and scripts, and the OpenGL state
// every test starts from.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gl.h"
#include "gl_env.h"
#include "script/script_local.h"

namespace scriptbuild {

// Parameters clamp to their minimum and maximum: keep them wide.
inline TimelineParam constant_param(const std::string& name, float value) {
    TimelineParam p;
    p.name = name;
    p.mode = param_mode_constant;
    p.constant = value;
    p.minimum = -1e30f;
    p.maximum = 1e30f;
    return p;
}

// Starts from a constant of 0, so the number beside the text is defined and has the same wide
// limits.
inline TimelineParam text_param(const std::string& name, const std::string& text) {
    TimelineParam p = constant_param(name, 0.0f);
    p.text = text;
    return p;
}

// A linear track from 0 at local time 0 to 1 at local time span.
inline TimelineParam ramp_param(const std::string& name, int32_t span) {
    TimelineParam p = constant_param(name, 0.0f);
    p.mode = param_mode_linear;
    spline_init(p.track, 2);
    spline_add_key(p.track, 0, 0.5f, 0.0f, 0.0f, 0.0f);
    spline_add_key(p.track, span, 0.5f, 1.0f, 0.0f, 0.0f);
    // The tangents come last, when both keys are in the track. A span of 0 would put the two keys
    // at the same time.
    spline_compute_tangents(p.track);
    return p;
}

// The parameters keep the order the caller lists them in.
inline TimelineCommand command(const std::string& cls, const std::string& action,
                               std::vector<TimelineParam> params) {
    TimelineCommand c;
    c.class_name = cls;
    c.action = action;
    c.params = std::move(params);
    return c;
}

inline TimelineCommand fill(float r, float g, float b, float a = 1.0f) {
    return command("GL", "FULLSCREENPOLY",
                   {constant_param("R", r), constant_param("G", g), constant_param("B", b), constant_param("A", a)});
}

inline TimelineCommand clear_colour(float r, float g, float b, float a = 1.0f) {
    return command("GL", "CLEARCOLOR",
                   {constant_param("R", r), constant_param("G", g), constant_param("B", b), constant_param("A", a)});
}

inline TimelineCommand state(const std::string& name, float value) {
    return command("GL", "STATE", {text_param("NAME", name), constant_param("VALUE", value)});
}

inline TimelineCommand viewport(float x, float y, float dx, float dy) {
    return command("GL", "VIEWPORT",
                   {constant_param("X", x), constant_param("Y", y), constant_param("DX", dx), constant_param("DY", dy)});
}

// The size goes under the names X and Y here, while viewport uses those for the position and
// passes DX and DY as well. The ranges are converted because a parameter holds a float, which is
// exact for whole numbers up to 2^24 = 16777216.
inline TimelineCommand grab(const std::string& material, float w, float h, float timepos, int32_t range1 = 0,
                            int32_t range2 = 0) {
    return command("GL", "GRAB",
                   {text_param("NAME", material), constant_param("X", w), constant_param("Y", h),
                    constant_param("TIMEPOS", timepos), constant_param("RANGE1", static_cast<float>(range1)),
                    constant_param("RANGE2", static_cast<float>(range2))});
}

// The event is enabled and runs at speed 1, so a test that needs another speed or a disabled event
// changes the returned value.
inline TimelineEvent event(int32_t start, int32_t length, int32_t layer, std::vector<TimelineCommand> commands) {
    TimelineEvent e;
    e.start = start;
    e.length = length;
    e.layer = layer;
    e.speed = 1.0f;
    e.enabled = true;
    e.commands = std::move(commands);
    return e;
}

// The frame range is far wider than a small test needs, so that its events decide what runs and
// not the script's end.
inline TimelineScript script(std::vector<TimelineEvent> events) {
    TimelineScript s;
    s.start_frame = 0;
    s.end_frame = 100000;
    s.events = std::move(events);
    return s;
}

// The pass keeps the bare pointer, so the script must outlive it. previous_frame equals frame,
// which means no time has gone by; a test of what happens between two frames sets previous_frame
// itself.
inline TimelinePass pass_at(TimelineScript* s, int32_t frame, bool top_level = true) {
    TimelinePass p;
    p.script = s;
    p.frame = frame;
    p.previous_frame = frame;
    p.top_level = top_level;
    return p;
}

inline void clear_to(float r, float g, float b) {
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Puts the clear colour back to the one reset_state sets, so that a later glClear in the test
    // does not repeat this colour.
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
}

// Everything the commands may leave behind, back to the defaults.
inline void reset_gl() {
    // This also clears, but under whatever colour and depth masks the last test left; the masks
    // are opened next and the clear at the end reaches the channels they had shut out.
    testgl::reset_state();
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    // The depth test and, further down, 2D texturing end up on, unlike in a new GL context, and
    // the depth function is LESS where scene_base_state takes LEQUAL.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glBlendFunc(GL_ONE, GL_ZERO);
    glDisable(GL_POLYGON_STIPPLE);
    glStencilFunc(GL_ALWAYS, 0, 0xFFFFFFFFu);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // gl_caps() is shared by the whole process, so a test that lowered the limit would otherwise
    // pass it on. The value is fixed and not asked from the driver.
    gl_caps().max_texture_size = 2048;
}

// Compares red, green and blue but not alpha. The tolerance takes up rounding to 8 bits: 0.5 * 255
// = 127.5 may arrive as 127 or 128, and with tol 1 a wanted 128 accepts 127 to 129.
inline void expect_rgb(const testgl::Rgba& p, int r, int g, int b, int tol = 1) {
    EXPECT_TRUE(std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol)
        << "got (" << p.r << "," << p.g << "," << p.b << ") want (" << r << "," << g << "," << b << ")";
}

}  // namespace scriptbuild
