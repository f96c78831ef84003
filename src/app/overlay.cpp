/*
 * Puts the show's statistics on screen as lines of text. overlay_draw collects the figures from
 * the engine, music, timeline and frame clock, clears the work counters, and draws what
 * overlay_lines makes of the copy. The formatting functions work from their arguments, apart from
 * the start time, which comes from ms_from_frame.
 */
#include "app/overlay.h"

#include <charconv>

#include "app/frame_clock.h"
#include "app/text.h"
#include "common/common.h"
#include "common/engine_state.h"
#include "platform/gl.h"
#include "music/music.h"
#include "scene/scene.h"
#include "script/script.h"

namespace {

// Loaded 3D scenes: every scene of the four scene scripts.
int32_t loaded_scene_count() { return static_cast<int32_t>(scene_state().scene_list.size()); }

void draw_line(const OverlayLine& line) {
    draw_text(line.text, overlay_x, line.y, overlay_scale, overlay_scale, 1.0f, 1.0f, 1.0f, true);
}

}  // namespace

// Rounds to two decimals with "." in every locale. A number too long for the 64 characters makes
// to_chars fail and is shown as "inf".
std::string overlay_two_decimals(double value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("inf");
}

// Frames per second since the start frame: at 15000 ms, with the start at 5000 ms and 600 frames,
// 600 * 1000 / 10000 gives "60.00". With no time elapsed the division has no meaning, so a word
// stands in. The subtraction is done in 64 bits so it can't overflow.
std::string overlay_average_fps(int32_t ms, int32_t start_frame, int32_t frames_since_start) {
    const int32_t start_ms = ms_from_frame(start_frame);
    if (ms == start_ms) return "thinking!";
    const double elapsed = static_cast<double>(static_cast<int64_t>(ms) - start_ms);
    return overlay_two_decimals(static_cast<double>(frames_since_start) * 1000.0 / elapsed);
}

std::vector<OverlayLine> overlay_lines(const OverlayFigures& f) {
    auto n = [](int32_t v) { return std::to_string(v); };
    return {
        {0.29f, "time" + n(f.ms) + "/" + n(f.length_ms)},
        {0.25f, "scenes" + n(f.scenes)},
        {0.21f, "maxtexsize" + n(f.max_texture_size)},
        {0.17f, "objpolys" + n(f.objpolys)},
        {0.13f, "parsys" + n(f.parsys)},
        {0.09f, "objs" + n(f.objs)},
        {0.01f, "avfps" + overlay_average_fps(f.ms, f.start_frame, f.frames_since_start)},
    };
}

// Only reads; clearing the counters is left to overlay_draw.
OverlayFigures overlay_current_figures(int32_t ms) {
    OverlayFigures f;
    f.ms = ms;
    f.length_ms = music_length_ms();
    f.scenes = loaded_scene_count();
    f.max_texture_size = gl_caps().max_texture_size;
    f.objpolys = engine().stat_objpolys;
    f.parsys = engine().stat_parsys;
    f.objs = engine().stat_objs;
    f.start_frame = timeline_script().start_frame;
    f.frames_since_start = frame_clock().frames_since_start;
    return f;
}

void overlay_draw(int32_t ms) {
    // The copy must be taken before the counters are cleared, or the three lines would show 0.
    const OverlayFigures figures = overlay_current_figures(ms);
    // Shown once, then counted afresh: the lines give the last frame's work
    // (or everything since the overlay was last on).
    engine().stat_objpolys = 0;
    engine().stat_parsys = 0;
    engine().stat_objs = 0;
    for (const OverlayLine& line : overlay_lines(figures)) draw_line(line);
}

// Needs no figures and clears no counters, so it can be drawn without disturbing the other lines.
void overlay_draw_fps() { draw_line({overlay_fps_y, "fps" + frame_clock().fps_text}); }
