// The music service's state, shared by its own files and reachable by its
// tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "music/music.h"

struct VirtualClock;

struct MusicState {
    std::array<float, spectrum_bins> spectrum{};
    int32_t length_ms = 0;
    MusicClock* installed_clock = nullptr;
    int32_t sync_wait_ms = music_sync_wait_default_ms;
    std::unique_ptr<VirtualClock> virtual_clock;
};

MusicState& music_state();
