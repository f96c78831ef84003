#include "music/music.h"

#include <algorithm>

std::array<float, spectrum_bins> spectrum{};
int32_t music_length_ms = 0;

namespace {
MusicClock* active_clock = nullptr;
const std::array<float, spectrum_bins> silence{};
}  // namespace

void music_set_clock(MusicClock* clock) { active_clock = clock; }

// The sound layer arrives with its own change; until then only an installed
// clock gives the show a position.
void music_init() {}
void music_loading_fade(int32_t) {}
void music_end_loading() {}
void music_start_stream() {}
void music_sync_start(int32_t start_ms) {
    if (active_clock) active_clock->set_position_ms(start_ms);
}
int32_t music_position() { return active_clock ? active_clock->position_ms() : 0; }
void music_set_position(int32_t ms) {
    if (active_clock) active_clock->set_position_ms(ms);
}
bool music_is_playing() { return active_clock && active_clock->is_playing(); }
const float* music_raw_spectrum() {
    return active_clock ? active_clock->raw_spectrum() : silence.data();
}
void music_close() {}
