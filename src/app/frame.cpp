#include "app/frame.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <limits>
#include <memory>

#include "app/app_local.h"
#include "app/display.h"
#include "app/frame_clock.h"
#include "app/live_link.h"
#include "app/loading.h"
#include "app/overlay.h"
#include "common/engine_state.h"
#include "music/music.h"
#include "platform/gl.h"
#include "platform/platform.h"
#include "script/script.h"

namespace {

// The music moves in 40 ms steps on the editor's side of the live link.
constexpr int32_t live_unit_ms = 40;
constexpr float spectrum_decay = 0.666f;
constexpr int32_t bar_clear_count = 4;
constexpr int32_t debug_idle_sleep_ms = 30;

void real_run_timeline(int32_t current, int32_t previous) {
    timeline_run(timeline_script(), current, previous, true, 0, 63);
}

void real_swap() { glutSwapBuffers(); }

FrameParts& parts() {
    // The real parts until start-up or a test puts others in their place.
    std::unique_ptr<FrameParts>& p = app_state().frame_parts;
    if (!p) p = std::make_unique<FrameParts>(frame_default_parts());
    return *p;
}

void scissor(const PixelRect& r) { glScissor(r.x, r.y, r.width, r.height); }

void clear_all() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT); }

// Debug mode: take a new script from the editor, then agree on the
// position with it. Returns the position to use.
int32_t exchange_with_editor(int32_t ms) {
    if (live_link_reload_pending()) {
        const uint8_t* address = live_link_script_address();
        const int32_t length = live_link_script_length();
        // Without an address or a positive length the loaded script stays in use.
        if (address && length > 0)
            timeline_load_memory(timeline_script(), address, static_cast<std::size_t>(length));
    }
    const int32_t q = ms / live_unit_ms;
    const int32_t r = live_link_exchange_position(q);
    // Compared as units: q * 40 and r * 40 overflow for large positions. The
    // editor's position is kept where it still is a millisecond count.
    if (q != r) {
        // When the units agree, ms keeps its remainder: 1010 ms is unit 25, and an answer of 25
        // leaves 1010. An answer of 30 gives 1200, and a negative one gives 0.
        ms = std::clamp(r, 0, std::numeric_limits<int32_t>::max() / live_unit_ms) * live_unit_ms;
        music_set_position(ms);
    }
    return ms;
}

// Debug mode, between two frames: the content reload the editor asked
// for. True when one was done.
bool reload_content_if_asked() {
    if (!live_link_content_reload_pending()) return false;
    const auto started = std::chrono::steady_clock::now();
    const uint8_t* address = live_link_script_address();
    const int32_t length = live_link_script_length();
    loading_reload_content(address && length > 0
                               ? std::span<const uint8_t>(address, static_cast<std::size_t>(length))
                               : std::span<const uint8_t>());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    live_link_content_done(static_cast<int32_t>(std::min<int64_t>(took.count(), INT32_MAX)));
    return true;
}

void wrap_to_start() {
    const int32_t s = ms_from_frame(timeline_script().start_frame);
    music_set_position(s);
    frame_clock_wrap(s);
    engine().current_frame = engine().previous_frame = timeline_script().start_frame;
}

// Finds the frame to draw; returns the music position it was read at.
int32_t find_frame() {
    for (;;) {
        // Outside debug mode the loop polls until the frame number grows, so the timeline never
        // gets an empty or backward step.
        engine().previous_frame = engine().current_frame;
        int32_t ms = music_position();
        if (engine().debug_mode) ms = exchange_with_editor(ms);
        engine().current_frame = frame_from_ms(ms);
        if (engine().current_frame > timeline_script().end_frame) {
            if (!engine().debug_mode) program_exit();
            wrap_to_start();
            ms = ms_from_frame(timeline_script().start_frame);
        }
        if (!engine().debug_mode && engine().current_frame <= 0) {
            if (music_is_playing())
                message_box("Couldn't get time synced with Muzik!", "FMOD Error", mb_iconwarning);
            program_exit();
        }
        if (engine().debug_mode || engine().current_frame > engine().previous_frame) return ms;
    }
}

// Runs once per drawn frame, so the fade follows the frame rate. A steady raw value of 1 settles
// near 3, since 1 / (1 - 0.666) is about 2.99.
void smooth_spectrum() {
    const float* raw = music_raw_spectrum();
    auto& smoothed = music_spectrum();
    for (int i = 0; i < spectrum_bins; ++i) smoothed[i] = smoothed[i] * spectrum_decay + raw[i];
}

// The overlay's lines "time" to "avfps", with the lower bar cleared under
// them and the blending the text needs switched on.
void draw_overlay_lines(int32_t ms) {
    const auto [w, h] = gl_window_size();
    if (engine().letterbox) {
        scissor(letterbox_lower_bar(w, h));
        glClearColor(0, 0, 0, 1);
        clear_all();
        scissor(letterbox_band(w, h));
        glDisable(GL_SCISSOR_TEST);
    }
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    parts().overlay_draw(ms);
}

// The last line, "fps", then the state of the show's drawing back.
void draw_overlay_fps_line() {
    parts().overlay_draw_fps();
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
    if (engine().letterbox) glEnable(GL_SCISSOR_TEST);
}

void clear_bars_if_due() {
    if (engine().bar_clear_frames <= 0 || !engine().letterbox) return;
    const auto [w, h] = gl_window_size();
    glClearColor(0, 0, 0, 1);
    scissor(letterbox_lower_bar(w, h));
    clear_all();
    scissor(letterbox_upper_bar(w, h));
    clear_all();
    scissor(letterbox_band(w, h));
    engine().bar_clear_frames -= 1;
}

}  // namespace

FrameParts frame_default_parts() {
    FrameParts p;
    p.loading_step = loading_step;
    p.run_timeline = real_run_timeline;
    p.overlay_draw = overlay_draw;
    p.overlay_draw_fps = overlay_draw_fps;
    p.swap_buffers = real_swap;
    // frame_display calls this unchecked, and an empty std::function would throw.
    p.after_frame = [] {};
    return p;
}

void frame_set_parts(FrameParts p) { parts() = std::move(p); }
FrameParts& frame_parts() { return parts(); }
void frame_parts_reset() { parts() = frame_default_parts(); }

void frame_display() {
    if (engine().loading) {
        parts().loading_step();
        parts().swap_buffers();
        return;
    }
    const bool reloaded = engine().debug_mode && reload_content_if_asked();
    const int32_t ms = find_frame();
    if (engine().debug_mode) {
        // Fresh content is drawn as a seek to the same position draws it,
        // paused or not.
        if (reloaded)
            engine().previous_frame = engine().current_frame - 1 > 0 ? engine().current_frame - 1 : 0;
        else if (engine().current_frame == engine().previous_frame) {
            sleep_ms(debug_idle_sleep_ms);
            parts().swap_buffers();
            return;
        }
        if (engine().current_frame < engine().previous_frame)
            engine().previous_frame = engine().current_frame - 1 > 0 ? engine().current_frame - 1 : 0;
    }
    smooth_spectrum();
    parts().run_timeline(engine().current_frame, engine().previous_frame);
    if (engine().resized) {
        engine().bar_clear_frames = bar_clear_count;
        engine().resized = false;
    }
    if (engine().overlay_on) {
        draw_overlay_lines(ms);
        // Between the lines: the "fps" line shows a new rate in the frame
        // that measured it.
        frame_clock_measure(ms);
        draw_overlay_fps_line();
    } else {
        // With the overlay off the rate is not measured: it starts afresh
        // from here when the overlay comes back.
        frame_clock().fps_time_ms = ms;
        clear_bars_if_due();
    }
    frame_clock().frames_since_start += 1;
    parts().swap_buffers();
    parts().after_frame();
}
