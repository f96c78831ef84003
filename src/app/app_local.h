// The shell's state, shared by its files: the frame clock, the frame
// driver's parts, the loading sequence's arguments and parts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/frame_clock.h"

// Named here only: their headers belong to the frame driver and the loading
// sequence, and a file that keeps its state here (the frame clock, the
// loading sequence) need not open the other's header for it.
struct FrameParts;
struct LoadingParts;

// The parts stay empty until their owner first asks for them and fills in
// its real ones (frame.cpp, loading.cpp).
struct AppState {
    FrameClock frame_clock;
    std::unique_ptr<FrameParts> frame_parts;
    std::vector<std::string> start_arguments;
    std::unique_ptr<LoadingParts> loading_parts;

    // Defined where both part types are known (app_state.cpp).
    AppState();
    ~AppState();
    AppState(AppState&&) noexcept;
    AppState& operator=(AppState&&) noexcept;
};

AppState& app_state();
