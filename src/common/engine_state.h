// The run state that the application shell shares with the rest of the
// engine: the mode, the loading progress, the frames being drawn, the
// letterbox, and the statistics counters that the renderer counts up and
// the overlay reads and clears. It lives here, below every module, because
// the renderer reads it while the shell owns and fills it.
#pragma once

#include <cstdint>

enum class RunMode { show, debug };

struct EngineState {
    bool debug_mode = false;
    bool loading = true;
    int32_t load_step = 0;
    int32_t current_frame = 0;
    int32_t previous_frame = 0;
    bool overlay_on = false;
    int32_t bar_clear_frames = 0;
    bool resized = false;
    bool letterbox = false;
    float far_plane = 50.0f;
    int32_t stat_objpolys = 0;
    int32_t stat_parsys = 0;
    int32_t stat_objs = 0;
};

EngineState& engine();
// Back to the state before start-up (tests).
void engine_reset();
