// The frame clock: the frame-rate bookkeeping of the show, measured in music
// time. The end of loading starts it, the frame driver keeps it, and the
// overlay shows it. It sits below all three so that none of them needs
// another for it.
#pragma once

#include <cstdint>

#include "common/common.h"

struct FrameClock {
    int32_t fps_time_ms = 0;         // music position of the last rate measured
    int32_t frames_since_start = 0;  // frames drawn since the start (or the last wrap)
    int32_t fps_frames = 0;          // frames drawn since fps_time_ms
    ShortStr fps_text = "thinking!";  // the last rate, as the overlay shows it
};

FrameClock& frame_clock();

// When loading ends: the show starts at start_ms and no rate is known yet.
void frame_clock_restart(int32_t start_ms);

// Debug mode's wrap to the start: counting begins again at start_ms.
void frame_clock_wrap(int32_t start_ms);

// One more frame with the overlay on: once more than a second of music has
// passed since fps_time_ms, fps_text becomes the rate over that time, with
// two decimals, and the measuring starts again at ms.
void frame_clock_measure(int32_t ms);
