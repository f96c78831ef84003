#include "app/frame.h"

#include <GL/freeglut.h>

#include <cstdio>

#include "app/display.h"
#include "app/live_link.h"
#include "app/loading.h"
#include "app/overlay.h"
#include "common/engine_state.h"
#include "music/music.h"
#include "platform/platform.h"
#include "script/script.h"

FrameClock frame_clock;

namespace {

// The music moves in 40 ms steps on the editor's side of the live link.
constexpr int32_t live_unit_ms = 40;
constexpr float spectrum_decay = 0.666f;
constexpr int32_t bar_clear_count = 4;
constexpr int32_t debug_idle_sleep_ms = 30;

FrameParts parts;
bool parts_ready = false;
int32_t test_window_width = -1;
int32_t test_window_height = -1;

void real_run_timeline(int32_t current, int32_t previous) {
    timeline_run(timeline_script(), current, previous, true, 0, 63);
}

void real_swap() { glutSwapBuffers(); }

void scissor(const PixelRect& r) { glScissor(r.x, r.y, r.width, r.height); }

void clear_all() { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT); }

// Debug mode: take a new script from the editor, then agree on the
// position with it. Returns the position to use.
int32_t exchange_with_editor(int32_t ms) {
    if (live_link_reload_pending()) {
        const uint8_t* address = live_link_script_address();
        const int32_t length = live_link_script_length();
        if (address && length > 0)
            timeline_load_memory(timeline_script(), address, static_cast<std::size_t>(length));
    }
    const int32_t q = ms / live_unit_ms;
    const int32_t r = live_link_exchange_position(q);
    if (q * live_unit_ms != r * live_unit_ms) {
        ms = r * live_unit_ms;
        music_set_position(ms);
    }
    return ms;
}

void wrap_to_start() {
    const int32_t s = ms_from_frame(timeline_script().start_frame);
    music_set_position(s);
    frame_clock.fps_time_ms = s;
    frame_clock.frames_since_start = 0;
    frame_clock.fps_frames = 0;
    engine.current_frame = engine.previous_frame = timeline_script().start_frame;
}

// Finds the frame to draw; returns the music position it was read at.
int32_t find_frame() {
    for (;;) {
        engine.previous_frame = engine.current_frame;
        int32_t ms = music_position();
        if (engine.debug_mode) ms = exchange_with_editor(ms);
        engine.current_frame = frame_from_ms(ms);
        if (engine.current_frame > timeline_script().end_frame) {
            if (!engine.debug_mode) program_exit();
            wrap_to_start();
            ms = ms_from_frame(timeline_script().start_frame);
        }
        if (!engine.debug_mode && engine.current_frame <= 0) {
            if (music_is_playing())
                message_box("Couldn't get time synced with Muzik!", "FMOD Error", mb_iconwarning);
            program_exit();
        }
        if (engine.debug_mode || engine.current_frame > engine.previous_frame) return ms;
    }
}

void smooth_spectrum() {
    const float* raw = music_raw_spectrum();
    for (int i = 0; i < spectrum_bins; ++i) spectrum[i] = spectrum[i] * spectrum_decay + raw[i];
}

void draw_overlay(int32_t ms) {
    const int32_t w = window_width();
    const int32_t h = window_height();
    if (engine.letterbox) {
        scissor(letterbox_lower_bar(w, h));
        glClearColor(0, 0, 0, 1);
        clear_all();
        scissor(letterbox_band(w, h));
        glDisable(GL_SCISSOR_TEST);
    }
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    parts.overlay_draw(ms);
    frame_clock.fps_frames += 1;
    if (frame_clock.fps_time_ms + 1000 < ms && ms != frame_clock.fps_time_ms) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f",
                      static_cast<double>(frame_clock.fps_frames) * 1000.0 /
                          static_cast<double>(ms - frame_clock.fps_time_ms));
        frame_clock.fps_text = text;
        frame_clock.fps_time_ms = ms;
        frame_clock.fps_frames = 0;
    }
    parts.overlay_draw_fps();
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
    if (engine.letterbox) glEnable(GL_SCISSOR_TEST);
}

void clear_bars_if_due(int32_t ms) {
    frame_clock.fps_time_ms = ms;
    if (engine.bar_clear_frames <= 0 || !engine.letterbox) return;
    const int32_t w = window_width();
    const int32_t h = window_height();
    glClearColor(0, 0, 0, 1);
    scissor(letterbox_lower_bar(w, h));
    clear_all();
    scissor(letterbox_upper_bar(w, h));
    clear_all();
    scissor(letterbox_band(w, h));
    engine.bar_clear_frames -= 1;
}

}  // namespace

FrameParts& frame_parts() {
    if (!parts_ready) frame_parts_reset();
    return parts;
}

void frame_parts_reset() {
    parts.loading_step = loading_step;
    parts.run_timeline = real_run_timeline;
    parts.overlay_draw = overlay_draw;
    parts.overlay_draw_fps = overlay_draw_fps;
    parts.swap_buffers = real_swap;
    parts.after_frame = [] {};
    parts_ready = true;
}

void frame_set_window_size(int32_t width, int32_t height) {
    test_window_width = width;
    test_window_height = height;
}

int32_t window_width() {
    return test_window_width >= 0 ? test_window_width : glutGet(GLUT_WINDOW_WIDTH);
}

int32_t window_height() {
    return test_window_height >= 0 ? test_window_height : glutGet(GLUT_WINDOW_HEIGHT);
}

void frame_display() {
    frame_parts();
    if (engine.loading) {
        parts.loading_step();
        parts.swap_buffers();
        return;
    }
    const int32_t ms = find_frame();
    if (engine.debug_mode) {
        if (engine.current_frame == engine.previous_frame) {
            sleep_ms(debug_idle_sleep_ms);
            parts.swap_buffers();
            return;
        }
        if (engine.current_frame < engine.previous_frame)
            engine.previous_frame = engine.current_frame - 1 > 0 ? engine.current_frame - 1 : 0;
    }
    smooth_spectrum();
    parts.run_timeline(engine.current_frame, engine.previous_frame);
    if (engine.resized) {
        engine.bar_clear_frames = bar_clear_count;
        engine.resized = false;
    }
    if (engine.overlay_on) draw_overlay(ms);
    else clear_bars_if_due(ms);
    frame_clock.frames_since_start += 1;
    parts.swap_buffers();
    parts.after_frame();
}
