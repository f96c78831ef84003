// The shell's state, shared by its files: the frame clock, the frame
// driver's parts, the loading sequence's arguments and parts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/frame_clock.h"
#include "app/loading.h"

// The parts stay empty until their owner first asks for them and fills in
// its real ones (frame.cpp, loading.cpp): the state itself needs neither
// file, so every file of the shell can keep its state here.
struct AppState {
    FrameClock frame_clock;
    std::optional<FrameParts> frame_parts;
    std::vector<std::string> start_arguments;
    std::optional<LoadingParts> loading_parts;
};

AppState& app_state();
