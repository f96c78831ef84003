// The music service: the only part of the engine that talks to the sound
// layer. It opens the loading-phase module and the main stream, fades the
// module during loading, starts the stream at the show's start position,
// reports and sets the play position (the clock of the whole show) and keeps
// the spectrum that pictures react to.
//
// The clock is the stream as the sound layer plays it, or, for capture and
// timedemo, a virtual clock that reads the stream file itself and moves on
// by exactly one frame when told to, however long a frame takes to draw.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/sound.h"

constexpr int spectrum_bins = 512;

// The show's music file, read by the stream and the virtual clock alike.
constexpr const char* music_stream_file = "strom.mp3";

// ---- Start-up and loading --------------------------------------------------------

// Opens the output of `driver`, the stream (repeating at its end when
// `loop`: the debug mode may run the show for ever) and the loading-phase
// module, which starts playing at full volume. Ends the program with a
// message when the output or the stream cannot be had.
void music_init(SoundDriver driver, bool loop);
void music_loading_fade(int32_t step);
void music_end_loading();
void music_start_stream();
void music_sync_start(int32_t start_ms);
void music_close();

// The module's master volume at a loading step: rnd((14 - step) x 64 / 14)
// before step 14, 0 from it on (64, 59, 55, ... 9, 5, 0).
int32_t music_module_volume_for_step(int32_t step);

// How long each of the two waits of music_sync_start may poll before the
// start is given up with "Couldn't play strom.mp3!". Tests shorten it.
constexpr int32_t music_sync_wait_default_ms = 5000;
void music_set_sync_wait_ms(int32_t ms);

// ---- The play position -------------------------------------------------------------

int32_t music_position();
void music_set_position(int32_t ms);
bool music_is_playing();
// 512 magnitudes of the sound at the current position.
const float* music_raw_spectrum();

// The stream's length in milliseconds, shown by the overlay.
int32_t music_length_ms();

// The smoothed spectrum, smoothed once per drawn frame by the frame driver
// and read by the timeline's spectrum parameters and the spectrum pictures.
std::array<float, spectrum_bins>& music_spectrum();

// ---- Clocks -------------------------------------------------------------------------

// Where the play position comes from.
struct MusicClock {
    virtual ~MusicClock() = default;
    virtual int32_t position_ms() = 0;
    virtual void set_position_ms(int32_t ms) = 0;
    virtual bool is_playing() = 0;
    // 512 magnitudes of the sound at the current position.
    virtual const float* raw_spectrum() = 0;
};

// Installs a clock of the caller's (tests use fakes); null goes back to the
// real stream, also from the virtual clock.
void music_set_clock(MusicClock* clock);

// The virtual clock of capture and timedemo. It reads the time of one frame
// and holds it until music_virtual_clock_step. Set to a position it already
// reads the frame after it, as a playing stream would have moved on by the
// time the show reads it; so the waits of the start are met and the first
// frame drawn is the one after the start frame, as in live play. Past the
// end of the music it reads 0 and has stopped, like the real stream. Its
// spectrum is that of the 1024 samples the output would just have played.
// `on_position_set` runs whenever the show sets the position (its start).
void music_use_virtual_clock(std::function<void()> on_position_set = {});
// After `drawn_frame` was drawn: on to the frame after it.
void music_virtual_clock_step(int32_t drawn_frame);
// The stream file's length as the virtual clock reads it (0 when unreadable).
int32_t music_virtual_length_ms();

// ---- Tests --------------------------------------------------------------------------

// Back to the state before music_init: the real clock, no virtual clock,
// a zero spectrum and length, the default wait. Does not close the output.
void music_reset();
