// The music service: the only part of the engine that talks to the sound
// layer. It opens the loading-phase module and the main stream, fades the
// module during loading, starts the stream at the show's start position,
// reports and sets the play position (the clock of the whole show) and keeps
// the spectrum that pictures react to.
#pragma once

#include <array>
#include <cstdint>

constexpr int spectrum_bins = 512;

// The smoothed spectrum, smoothed once per drawn frame by the frame driver
// and read by the timeline's spectrum parameters and the spectrum pictures.
extern std::array<float, spectrum_bins> spectrum;

// The stream's length in milliseconds, shown by the overlay.
extern int32_t music_length_ms;

// Where the play position comes from. Live play reads the sound layer's
// stream; capture and timedemo use a virtual clock; tests use fakes.
struct MusicClock {
    virtual ~MusicClock() = default;
    virtual int32_t position_ms() = 0;
    virtual void set_position_ms(int32_t ms) = 0;
    virtual bool is_playing() = 0;
    // 512 magnitudes of the sound at the current position.
    virtual const float* raw_spectrum() = 0;
};

// Installs the clock that music_position and friends read; null restores
// the real stream.
void music_set_clock(MusicClock* clock);

void music_init();
void music_loading_fade(int32_t step);
void music_end_loading();
void music_start_stream();
void music_sync_start(int32_t start_ms);
int32_t music_position();
void music_set_position(int32_t ms);
bool music_is_playing();
const float* music_raw_spectrum();
void music_close();

// The module's master volume at a loading step: rnd((14 - step) x 64 / 14)
// before step 14, 0 from it on (64, 59, 55, ... 9, 5, 0).
int32_t music_module_volume_for_step(int32_t step);

// How long each of the two waits of music_sync_start may poll before the
// start is given up with "Couldn't play strom.mp3!". Tests shorten it.
constexpr int32_t music_sync_wait_default_ms = 5000;
void music_set_sync_wait_ms(int32_t ms);
