#include "music/music.h"

#include <algorithm>
#include <span>

#include "common/common.h"
#include "common/engine_state.h"
#include "platform/platform.h"
#include "platform/sound.h"

std::array<float, spectrum_bins> spectrum{};
int32_t music_length_ms = 0;

namespace {

constexpr const char* stream_file = "strom.mp3";
constexpr const char* module_file = "zumm#02x.xm";
constexpr const char* error_caption = "FMOD Error";

static_assert(spectrum_bins == static_cast<int>(sound_spectrum_bins));

// The real clock: the main stream as the sound layer plays it.
struct StreamClock final : MusicClock {
    std::array<float, spectrum_bins> raw{};
    int32_t position_ms() override { return sound_stream_time_ms(); }
    void set_position_ms(int32_t ms) override { sound_stream_set_time_ms(ms); }
    bool is_playing() override { return sound_stream_is_playing(); }
    const float* raw_spectrum() override {
        sound_spectrum_read(std::span<float, sound_spectrum_bins>(raw));
        return raw.data();
    }
};

StreamClock stream_clock;
MusicClock* installed_clock = nullptr;
int32_t sync_wait_ms = music_sync_wait_default_ms;

MusicClock& active_clock() { return installed_clock ? *installed_clock : stream_clock; }

[[noreturn]] void fail(const char* text, bool close_library) {
    message_box(text, error_caption, mb_iconwarning);
    if (close_library) sound_close();
    program_exit();
}

// Polls `ready` without sleeping, as the start must be as tight as it can
// be, but never longer than the bound: a stream that does not start must not
// hold the program.
template <typename Ready>
bool wait_bounded(Ready ready) {
    const int64_t deadline = monotonic_us() + static_cast<int64_t>(sync_wait_ms) * 1000;
    while (!ready()) {
        if (monotonic_us() > deadline) return false;
    }
    return true;
}

}  // namespace

void music_set_clock(MusicClock* clock) { installed_clock = clock; }

void music_set_sync_wait_ms(int32_t ms) { sync_wait_ms = ms; }

int32_t music_module_volume_for_step(int32_t step) {
    if (step >= 14) return 0;
    return rnd(static_cast<long double>(14 - step) * 64.0L / 14.0L);
}

void music_init() {
    if (!sound_init(engine.debug_mode ? SoundDriver::default_output : settings.sound_driver))
        fail("Couldn't init FMOD!", false);
    // Looping only in debug mode, where the editor may run the show for ever.
    if (!sound_stream_open(stream_file, engine.debug_mode)) fail("Couldn't load strom.mp3!", true);
    music_length_ms = sound_stream_length_ms();
    spectrum.fill(0.0f);
    // Without the module the loading phase is simply silent.
    if (sound_module_load(module_file)) {
        sound_module_set_volume(64);
        sound_module_play();
    }
}

void music_loading_fade(int32_t step) { sound_module_set_volume(music_module_volume_for_step(step)); }

void music_end_loading() {
    sound_module_stop();
    sound_module_free();
}

void music_start_stream() {
    sound_spectrum_set_active(true);
    if (sound_stream_play() < 0) fail("Couldn't play strom.mp3!", true);
    sound_stream_set_volume(255);
    exit_action_register(music_close, "close music");
}

void music_sync_start(int32_t start_ms) {
    MusicClock& c = active_clock();
    if (!wait_bounded([&] { return c.is_playing(); })) fail("Couldn't play strom.mp3!", true);
    c.set_position_ms(start_ms);
    // Waiting only for a positive position is not enough: the silent output
    // moves in real time and reads 1 to 8 ms right after a start at 0, which
    // is still frame 0, and the frame driver takes frame 0 while playing for a
    // lost sync. Wait until the position is at least in frame 1.
    if (!wait_bounded([&] { return c.is_playing() && frame_from_ms(c.position_ms()) > 0; }))
        fail("Couldn't play strom.mp3!", true);
}

int32_t music_position() { return active_clock().position_ms(); }
void music_set_position(int32_t ms) { active_clock().set_position_ms(ms); }
bool music_is_playing() { return active_clock().is_playing(); }
const float* music_raw_spectrum() { return active_clock().raw_spectrum(); }

void music_close() {
    sound_stream_close();
    sound_close();
}
