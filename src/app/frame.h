// The frame driver: GLUT's display callback. While loading it runs one
// loading step per call; then it turns the music position into a frame,
// waits until the frame has advanced, smooths the spectrum, runs the
// timeline interpreter, keeps the letterbox bars black, draws the overlay
// and swaps the buffers. The frame-rate bookkeeping it keeps is the frame
// clock (app/frame_clock.h).
#pragma once

#include <cstdint>
#include <functional>

void frame_display();

// What one show frame calls beyond the music service. Start-up builds them
// once from the defaults (adding what capture and timedemo need) and hands
// them over; tests put stand-ins in their place.
struct FrameParts {
    std::function<void()> loading_step;
    std::function<void(int32_t current_frame, int32_t previous_frame)> run_timeline;
    std::function<void(int32_t ms)> overlay_draw;      // the lines "time" to "avfps"
    std::function<void()> overlay_draw_fps;           // the last line, "fps"
    std::function<void()> swap_buffers;
    std::function<void()> after_frame;                // capture: after the swap of a show frame
};

FrameParts frame_default_parts();
void frame_set_parts(FrameParts parts);
FrameParts& frame_parts();
void frame_parts_reset();  // back to the real parts
