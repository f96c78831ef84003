// The frame driver: GLUT's display callback. While loading it runs one
// loading step per call; then it turns the music position into a frame,
// waits until the frame has advanced, smooths the spectrum, runs the
// timeline interpreter, keeps the letterbox bars black, draws the overlay
// and swaps the buffers.
#pragma once

#include <cstdint>
#include <functional>

#include "common/common.h"

// Frame-rate bookkeeping, shown by the overlay.
struct FrameClock {
    int32_t fps_time_ms = 0;
    int32_t frames_since_start = 0;
    int32_t fps_frames = 0;
    ShortStr fps_text = "thinking!";
};

extern FrameClock frame_clock;

void frame_display();

// What one show frame calls beyond the music service. The defaults are the
// real parts; tests put stand-ins in their place.
struct FrameParts {
    std::function<void()> loading_step;
    std::function<void(int32_t current_frame, int32_t previous_frame)> run_timeline;
    std::function<void(int32_t ms)> overlay_draw;      // the lines "time" to "avfps"
    std::function<void()> overlay_draw_fps;           // the last line, "fps"
    std::function<void()> swap_buffers;
    std::function<void()> after_frame;                // capture: after the swap of a show frame
};

FrameParts& frame_parts();
void frame_parts_reset();  // back to the real parts

// Window size as the frame driver sees it: GLUT's, unless a test set one
// (a negative size goes back to GLUT's).
int32_t window_width();
int32_t window_height();
void frame_set_window_size(int32_t width, int32_t height);
