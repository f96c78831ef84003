#include "music/music.h"

#include <algorithm>
#include <span>

#include "common/common.h"
#include "music/music_local.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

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

}  // namespace

// Reads the time of one frame and holds it until the frame is done (see
// music_use_virtual_clock).
struct VirtualClock final : MusicClock {
    int32_t frame = 0;
    bool opened = false;
    Mp3Decoder decoder;
    int32_t length_ms = 0;
    SpectrumAnalyser analyser;
    std::array<float, spectrum_bins> raw{};
    int32_t raw_frame = -1;
    std::function<void()> on_position_set;

    void open_stream() {
        if (opened) return;
        opened = true;
        if (decoder.open(music_stream_file))
            length_ms = static_cast<int32_t>(std::min<int64_t>(decoder.length_samples() * 1000 / sound_rate, INT32_MAX));
    }
    int32_t frame_ms() const { return ms_from_frame(frame); }

    int32_t position_ms() override {
        open_stream();
        return frame_ms() < length_ms ? frame_ms() : 0;
    }
    void set_position_ms(int32_t ms) override {
        frame = frame_from_ms(ms) + 1;
        if (on_position_set) on_position_set();
    }
    bool is_playing() override {
        open_stream();
        return frame_ms() < length_ms;
    }
    // The 1024 samples before the position's first sample, analysed as live
    // play does.
    const float* raw_spectrum() override {
        open_stream();
        if (raw_frame != frame) {
            const int64_t scaled = static_cast<int64_t>(std::max(position_ms(), 0)) * sound_rate;
            std::array<float, 2 * sound_fft_size> window;
            decoder.read_window((scaled + 999) / 1000, window);
            analyser.analyse_stereo(window, raw);
            raw_frame = frame;
        }
        return raw.data();
    }
};

namespace {

MusicState state;
StreamClock stream_clock;

MusicClock& active_clock() {
    if (state.installed_clock) return *state.installed_clock;
    if (state.virtual_clock) return *state.virtual_clock;
    return stream_clock;
}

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
    const int64_t deadline = monotonic_us() + static_cast<int64_t>(state.sync_wait_ms) * 1000;
    while (!ready()) {
        if (monotonic_us() > deadline) return false;
    }
    return true;
}

}  // namespace

MusicState& music_state() { return state; }

void music_reset() {
    state.spectrum.fill(0.0f);
    state.length_ms = 0;
    state.installed_clock = nullptr;
    state.sync_wait_ms = music_sync_wait_default_ms;
    state.virtual_clock.reset();
}

void music_set_clock(MusicClock* clock) {
    state.installed_clock = clock;
    if (!clock) state.virtual_clock.reset();
}

void music_use_virtual_clock(std::function<void()> on_position_set) {
    state.virtual_clock = std::make_unique<VirtualClock>();
    state.virtual_clock->on_position_set = std::move(on_position_set);
}

void music_virtual_clock_step(int32_t drawn_frame) {
    if (state.virtual_clock) state.virtual_clock->frame = drawn_frame + 1;
}

int32_t music_virtual_length_ms() {
    if (!state.virtual_clock) return 0;
    state.virtual_clock->open_stream();
    return state.virtual_clock->length_ms;
}

void music_set_sync_wait_ms(int32_t ms) { state.sync_wait_ms = ms; }

int32_t music_module_volume_for_step(int32_t step) {
    if (step >= 14) return 0;
    return rnd(static_cast<long double>(14 - step) * 64.0L / 14.0L);
}

void music_init(SoundDriver driver, bool loop) {
    if (!sound_init(driver)) fail("Couldn't init FMOD!", false);
    if (!sound_stream_open(music_stream_file, loop)) fail("Couldn't load strom.mp3!", true);
    state.length_ms = sound_stream_length_ms();
    state.spectrum.fill(0.0f);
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
int32_t music_length_ms() { return state.length_ms; }
std::array<float, spectrum_bins>& music_spectrum() { return state.spectrum; }

void music_close() {
    sound_stream_close();
    sound_close();
}
