// The shell's state, shared by its files: the frame driver's clock and
// parts, the loading sequence's arguments and parts.
#pragma once

#include <string>
#include <vector>

#include "app/frame.h"
#include "app/loading.h"

struct AppState {
    FrameClock frame_clock;
    FrameParts frame_parts = frame_default_parts();
    std::vector<std::string> start_arguments;
    LoadingParts loading_parts = loading_default_parts();
};

AppState& app_state();
