/*
 * Counts drawn frames against the music position and turns them into a rate text once more than a
 * second has passed.
 */
#include "app/frame_clock.h"

#include <cstdio>

#include "app/app_local.h"

FrameClock& frame_clock() { return app_state().frame_clock; }

void frame_clock_restart(int32_t start_ms) {
    frame_clock().fps_time_ms = start_ms;
    frame_clock().fps_text = "thinking!";
}

void frame_clock_wrap(int32_t start_ms) {
    // Left at the old, later position, it would stop measuring until the music got past it again.
    frame_clock().fps_time_ms = start_ms;
    frame_clock().frames_since_start = 0;
    frame_clock().fps_frames = 0;
}

void frame_clock_measure(int32_t ms) {
    FrameClock& clock = frame_clock();
    clock.fps_frames += 1;
    // 101 frames from 2000 to 3010 ms give "100.00"; exactly 1000 ms is not enough.
    if (clock.fps_time_ms + 1000 < ms && ms != clock.fps_time_ms) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f",
                      static_cast<double>(clock.fps_frames) * 1000.0 /
                          static_cast<double>(ms - clock.fps_time_ms));
        clock.fps_text = text;
        clock.fps_time_ms = ms;
        clock.fps_frames = 0;
    }
}
