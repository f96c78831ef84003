// The sound layer: the output (a PortAudio device or the silent output), the
// main MP3 stream (libmpg123), the tracker module (libopenmpt) and the
// spectrum of the mixed output (KissFFT). The music service is its only
// user in the engine; the offline modes use the decoder and the analyser on
// their own.
//
// Everything is mixed at 44100 Hz in stereo float. Positions are counted in
// sample frames of that rate; milliseconds are derived from them.
//
// Threads: the device output mixes on PortAudio's thread; the silent output
// mixes on the calling thread, lazily, whenever the main thread asks the
// layer anything, by as many samples as its clock says have passed. All
// functions below are called from the main thread only. The spectrum is
// handed over through snapshots that the main thread copies without ever
// making the audio thread wait; the timing of the output through a copy of a
// few hundred bytes under a lock of its own.
//
// Heard, not mixed: a device plays a sample some time after it was mixed
// (the frames it still holds: ALSA's delay, JACK's port latency). PortAudio
// tells for every buffer when its first frame will be heard; the position
// and the spectrum the main thread reads are those of the sound being heard
// at the moment of reading, so the picture never runs ahead of the sound.
// The silent output is heard as it is mixed, by its exact clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

constexpr int32_t sound_rate = 44100;
constexpr std::size_t sound_fft_size = 1024;
constexpr std::size_t sound_spectrum_bins = 512;

// ---- Spectrum analysis -------------------------------------------------------

// Magnitudes of one 1024-sample frame of mono sound under a Hann window.
//
// Scale: bin k covers k x 44100 / 1024 Hz (about 43.07 Hz per bin; bin 511
// ends just below 22050 Hz). The magnitude is |X[k]| x 2 / sum(window), so a
// sine of amplitude A whose frequency lies on a bin centre reads A in that
// bin: a full-scale sine (A = 1) gives 1.0. Between two bin centres the
// window spreads it over both neighbours (at worst about 0.64 each). A
// constant (DC) level c reads 2c in bin 0. Mono is (left + right) / 2, so a
// sound on one channel only reads half. Content authors scale the
// timeline's spectrum amplitudes from this: the frame driver's smoothing
// makes a steady tone settle near 3 times these values.
class SpectrumAnalyser {
public:
    SpectrumAnalyser();
    ~SpectrumAnalyser();
    SpectrumAnalyser(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

    void analyse(std::span<const float, sound_fft_size> mono,
                 std::span<float, sound_spectrum_bins> magnitudes);
    // The same from interleaved stereo: 1024 frames, 2048 floats.
    void analyse_stereo(std::span<const float, 2 * sound_fft_size> stereo,
                        std::span<float, sound_spectrum_bins> magnitudes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- MP3 decoding ------------------------------------------------------------

// An MP3 file decoded to 44100 Hz stereo float. The whole file is scanned
// when it opens, so the length is exact and seeks land on the exact sample
// (encoder delay and padding removed when the file carries the encoder's
// gapless information).
class Mp3Decoder {
public:
    Mp3Decoder();
    ~Mp3Decoder();
    Mp3Decoder(const Mp3Decoder&) = delete;
    Mp3Decoder& operator=(const Mp3Decoder&) = delete;

    bool open(const std::string& path);
    bool is_open() const;
    void close();
    int64_t length_samples() const;
    int64_t tell() const;
    bool seek(int64_t sample);
    // Decodes up to `frames` sample frames into `stereo` (2 floats each);
    // returns how many were decoded, 0 at the end of the file or on error.
    std::size_t read(float* stereo, std::size_t frames);
    // The 1024 frames that end just before `end_sample` (silence before the
    // start and after the end), as the output would have played them.
    void read_window(int64_t end_sample, std::span<float, 2 * sound_fft_size> stereo);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- Tracker modules -----------------------------------------------------------

// Master volume of the module: 64 is the module's own level; the gain is
// volume / 64 (0 silences it, 128 doubles it), handed to the player as its
// master gain in millibel.
int32_t module_gain_millibel(int32_t volume);

class ModulePlayer {
public:
    ModulePlayer();
    ~ModulePlayer();
    ModulePlayer(const ModulePlayer&) = delete;
    ModulePlayer& operator=(const ModulePlayer&) = delete;

    bool load_file(const std::string& path);
    bool load_memory(std::span<const uint8_t> data);
    bool is_loaded() const;
    void unload();
    void set_volume(int32_t volume);
    int32_t volume() const;
    // Renders `frames` stereo frames (the module repeats for ever); returns
    // the frames written, 0 when nothing is loaded.
    std::size_t read(float* stereo, std::size_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- Output ------------------------------------------------------------------

// Sound driver choices of the launcher's list, in list order.
enum class SoundDriver : int32_t { default_output = 0, no_sound = 1, backend_a = 2, backend_b = 3 };

// The launcher's list of sound drivers, in the order of SoundDriver:
// "Default", "No Sound", then this platform's two main PortAudio back ends
// under their own names.
std::vector<std::string> sound_driver_labels();

// Where the silent output takes its time from (microseconds, monotonic).
// Null restores the platform's monotonic clock. Tests install a fake.
void sound_set_time_source(std::function<int64_t()> source);

// Opens the output chosen by `driver`:
//   default_output  PortAudio's default device; when none can be opened, a
//                   warning on standard error and the silent output.
//   no_sound        the silent output.
//   backend_a/b     the default device of that PortAudio back end; false
//                   when it cannot be opened.
// Returns false when the chosen output cannot be had. Closes any output
// opened before.
bool sound_init(SoundDriver driver);
// Closes the output, the stream and the module. Safe to call when closed.
void sound_close();

// A stand-in device for tests, on the time source of sound_set_time_source:
// it mixes only when sound_test_device_pull asks, as a device's callback
// would, and says that the buffer's first frame is heard `latency_frames`
// after the time of the pull. Closes any output opened before.
bool sound_init_test_device();
void sound_test_device_pull(std::size_t frames, int32_t latency_frames);
bool sound_is_open();
bool sound_output_silent();
// What is playing the sound: "silent" or the device and back end's names.
std::string sound_output_name();

// ---- The main stream -----------------------------------------------------------

// Opens the MP3 as the stream (not playing yet); `loop` makes it start
// again from the beginning at its end. False when the file cannot be read.
bool sound_stream_open(const std::string& path, bool loop);
void sound_stream_close();
int64_t sound_stream_length_samples();
int32_t sound_stream_length_ms();
// Starts the stream at its current position; returns the channel (0), or
// -1 when no stream is open or no output.
int32_t sound_stream_play();
bool sound_stream_is_playing();
// The position: the sample being heard (on the silent output, the first
// not yet mixed). On a device it never goes back between two readings,
// except where the stream itself goes back (set, or looping), and after a
// set it reads the set position until that sound is heard, then moves on
// from there. Once a stream that does not loop has been heard to its end it
// stops, and reads 0.
int64_t sound_stream_position_samples();
int32_t sound_stream_time_ms();  // floor(position x 1000 / 44100)
void sound_stream_set_position_samples(int64_t sample);
void sound_stream_set_time_ms(int32_t ms);  // sample ceil(ms x 44100 / 1000)
// 0 to 255, 255 being the stream's own level.
void sound_stream_set_volume(int32_t volume);

// ---- The module ---------------------------------------------------------------

bool sound_module_load(const std::string& path);
bool sound_module_load_memory(std::span<const uint8_t> data);
void sound_module_play();
void sound_module_stop();
void sound_module_free();
bool sound_module_is_playing();
void sound_module_set_volume(int32_t volume);
int32_t sound_module_volume();

// ---- Spectrum ----------------------------------------------------------------

// The analyser runs while active: after every 1024 samples of mixed output
// it publishes their spectrum.
void sound_spectrum_set_active(bool active);
// Copies the spectrum of the sound being heard: on a device, the newest
// analysis frame that has been heard to its end (of those of the last
// 16 x 1024 samples); on the silent output the newest. Zeros before the first.
void sound_spectrum_read(std::span<float, sound_spectrum_bins> magnitudes);
// How many spectra have been published since the output opened.
uint64_t sound_spectrum_count();
