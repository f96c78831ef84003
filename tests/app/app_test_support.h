// Stand-ins shared by the shell's tests: a music clock driven by the test,
// and an exit that throws instead of ending the process.
#pragma once

#include <deque>
#include <vector>

#include "music/music.h"
#include "platform/platform.h"

struct ExitCalled {};

// Positions are handed out in order; the last one repeats.
struct ScriptedClock : MusicClock {
    std::deque<int32_t> positions;
    int32_t last = 0;
    bool playing = true;
    int reads = 0;
    std::vector<int32_t> set_calls;
    std::vector<float> raw = std::vector<float>(spectrum_bins, 0.0f);

    int32_t position_ms() override {
        ++reads;
        if (!positions.empty()) {
            last = positions.front();
            positions.pop_front();
        }
        return last;
    }
    void set_position_ms(int32_t ms) override {
        set_calls.push_back(ms);
        last = ms;
        positions.clear();
    }
    bool is_playing() override { return playing; }
    const float* raw_spectrum() override { return raw.data(); }
};

inline void install_throwing_exit() {
    exit_actions_clear();
    platform_set_exit_hook([] { throw ExitCalled{}; });
}
