#include "platform/sound.h"

#include <dlfcn.h>
#include <mpg123.h>
#include <portaudio.h>
#include <kiss_fftr.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "common/common.h"
#include "platform/platform.h"

// ---- Spectrum analysis -------------------------------------------------------

struct SpectrumAnalyser::Impl {
    kiss_fftr_cfg config = nullptr;
    std::array<float, sound_fft_size> window{};
    float scale = 0.0f;
    std::array<float, sound_fft_size> input{};
    std::array<kiss_fft_cpx, sound_fft_size / 2 + 1> output{};
};

SpectrumAnalyser::SpectrumAnalyser() : impl_(std::make_unique<Impl>()) {
    impl_->config = kiss_fftr_alloc(static_cast<int>(sound_fft_size), 0, nullptr, nullptr);
    // Periodic Hann window: its samples add up to exactly N / 2, so the
    // scale below makes a bin-centred sine of amplitude A read A.
    double sum = 0.0;
    for (std::size_t n = 0; n < sound_fft_size; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * 3.14159265358979323846 * static_cast<double>(n) /
                                              static_cast<double>(sound_fft_size));
        impl_->window[n] = static_cast<float>(w);
        sum += w;
    }
    impl_->scale = static_cast<float>(2.0 / sum);
}

SpectrumAnalyser::~SpectrumAnalyser() {
    if (impl_ && impl_->config) kiss_fftr_free(impl_->config);
}

void SpectrumAnalyser::analyse(std::span<const float, sound_fft_size> mono,
                               std::span<float, sound_spectrum_bins> magnitudes) {
    Impl& s = *impl_;
    for (std::size_t n = 0; n < sound_fft_size; ++n) s.input[n] = mono[n] * s.window[n];
    kiss_fftr(s.config, s.input.data(), s.output.data());
    for (std::size_t k = 0; k < sound_spectrum_bins; ++k) {
        const float re = s.output[k].r, im = s.output[k].i;
        magnitudes[k] = std::sqrt(re * re + im * im) * s.scale;
    }
}

void SpectrumAnalyser::analyse_stereo(std::span<const float, 2 * sound_fft_size> stereo,
                                      std::span<float, sound_spectrum_bins> magnitudes) {
    std::array<float, sound_fft_size> mono;
    for (std::size_t n = 0; n < sound_fft_size; ++n)
        mono[n] = (stereo[2 * n] + stereo[2 * n + 1]) * 0.5f;
    analyse(mono, magnitudes);
}

// ---- MP3 decoding ------------------------------------------------------------

struct Mp3Decoder::Impl {
    mpg123_handle* handle = nullptr;
    int64_t length = 0;
};

Mp3Decoder::Mp3Decoder() : impl_(std::make_unique<Impl>()) {}
Mp3Decoder::~Mp3Decoder() { close(); }

bool Mp3Decoder::is_open() const { return impl_->handle != nullptr; }

void Mp3Decoder::close() {
    if (!impl_->handle) return;
    mpg123_close(impl_->handle);
    mpg123_delete(impl_->handle);
    impl_->handle = nullptr;
    impl_->length = 0;
}

bool Mp3Decoder::open(const std::string& path) {
    close();
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) return false;
    // Float stereo at the mixing rate, whatever the file has; the library
    // resamples other rates itself.
    mpg123_param(handle, MPG123_ADD_FLAGS,
                 MPG123_FORCE_STEREO | MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_format_none(handle);
    bool ok = mpg123_format(handle, sound_rate, MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK &&
              mpg123_open(handle, path.c_str()) == MPG123_OK;
    if (ok) {
        // The full scan gives the exact length and a seek index.
        ok = mpg123_scan(handle) == MPG123_OK;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (ok) {
        ok = mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK && rate == sound_rate &&
             channels == 2 && encoding == MPG123_ENC_FLOAT_32;
    }
    const off_t length = ok ? mpg123_length(handle) : off_t{-1};
    if (!ok || length <= 0) {
        mpg123_close(handle);
        mpg123_delete(handle);
        return false;
    }
    impl_->handle = handle;
    impl_->length = static_cast<int64_t>(length);
    return true;
}

int64_t Mp3Decoder::length_samples() const { return impl_->length; }

int64_t Mp3Decoder::tell() const {
    if (!impl_->handle) return 0;
    const off_t at = mpg123_tell(impl_->handle);
    return at < 0 ? 0 : static_cast<int64_t>(at);
}

bool Mp3Decoder::seek(int64_t sample) {
    if (!impl_->handle) return false;
    sample = std::clamp<int64_t>(sample, 0, impl_->length);
    return mpg123_seek(impl_->handle, static_cast<off_t>(sample), SEEK_SET) >= 0;
}

std::size_t Mp3Decoder::read(float* stereo, std::size_t frames) {
    if (!impl_->handle || frames == 0) return 0;
    unsigned char* out = reinterpret_cast<unsigned char*>(stereo);
    const std::size_t wanted = frames * 2 * sizeof(float);
    std::size_t got = 0;
    // A format notice or a frame the decoder skips can return no bytes
    // without being the end; a few retries tell the two apart.
    for (int idle = 0; got < wanted && idle < 8;) {
        std::size_t done = 0;
        const int result = mpg123_read(impl_->handle, out + got, wanted - got, &done);
        got += done;
        if (result == MPG123_DONE) break;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        idle = done == 0 ? idle + 1 : 0;
    }
    return got / (2 * sizeof(float));
}

void Mp3Decoder::read_window(int64_t end_sample, std::span<float, 2 * sound_fft_size> stereo) {
    std::fill(stereo.begin(), stereo.end(), 0.0f);
    const int64_t start = end_sample - static_cast<int64_t>(sound_fft_size);
    const int64_t first = std::max<int64_t>(start, 0);
    const int64_t last = std::min<int64_t>(end_sample, impl_->length);
    if (!impl_->handle || last <= first || !seek(first)) return;
    float* into = stereo.data() + 2 * (first - start);
    read(into, static_cast<std::size_t>(last - first));
}

// ---- Tracker modules -----------------------------------------------------------

int32_t module_gain_millibel(int32_t volume) {
    if (volume <= 0) return INT32_MIN;
    return rnd(2000.0L * std::log10(static_cast<long double>(volume) / 64.0L));
}

struct ModulePlayer::Impl {
    openmpt_module* module = nullptr;
    int32_t volume = 64;
};

ModulePlayer::ModulePlayer() : impl_(std::make_unique<Impl>()) {}
ModulePlayer::~ModulePlayer() { unload(); }

bool ModulePlayer::is_loaded() const { return impl_->module != nullptr; }

void ModulePlayer::unload() {
    if (impl_->module) openmpt_module_destroy(impl_->module);
    impl_->module = nullptr;
}

bool ModulePlayer::load_memory(std::span<const uint8_t> data) {
    unload();
    if (data.empty()) return false;
    int error = 0;
    const char* message = nullptr;
    impl_->module = openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent,
                                                       nullptr, openmpt_error_func_ignore, nullptr, &error,
                                                       &message, nullptr);
    if (message) openmpt_free_string(message);
    if (!impl_->module) return false;
    // The loading tune repeats for as long as the loading takes.
    openmpt_module_set_repeat_count(impl_->module, -1);
    set_volume(impl_->volume);
    return true;
}

bool ModulePlayer::load_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        unload();
        return false;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return load_memory(data);
}

void ModulePlayer::set_volume(int32_t volume) {
    impl_->volume = volume;
    if (impl_->module && volume > 0)
        openmpt_module_set_render_param(impl_->module, OPENMPT_MODULE_RENDER_MASTERGAIN_MILLIBEL,
                                        module_gain_millibel(volume));
}

int32_t ModulePlayer::volume() const { return impl_->volume; }

std::size_t ModulePlayer::read(float* stereo, std::size_t frames) {
    if (!impl_->module || frames == 0) return 0;
    const std::size_t done = openmpt_module_read_interleaved_float_stereo(impl_->module, sound_rate, frames, stereo);
    // Volume 0 mutes: the module keeps its place but nothing is heard.
    if (impl_->volume <= 0) std::fill(stereo, stereo + 2 * done, 0.0f);
    return done;
}

// ---- The mixer ----------------------------------------------------------------

namespace {

// The latest spectrum, written by whichever thread mixes and copied by the
// main thread. A sequence count, odd while a write is under way, lets the
// reader notice a write it overlapped and read again; the writer never
// waits for the reader.
struct SpectrumSnapshot {
    std::atomic<uint64_t> sequence{0};
    std::array<std::atomic<float>, sound_spectrum_bins> bins{};

    void clear() {
        for (auto& b : bins) b.store(0.0f, std::memory_order_relaxed);
        sequence.store(0, std::memory_order_release);
    }

    void publish(std::span<const float, sound_spectrum_bins> values) {
        // Each bin is a release store, so a reader that sees a new bin also
        // sees the odd count stored before it. (Fences would do the same,
        // but ThreadSanitizer does not follow fences; these it checks.)
        const uint64_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < sound_spectrum_bins; ++i) bins[i].store(values[i], std::memory_order_release);
        sequence.store(s + 2, std::memory_order_release);
    }

    void read(std::span<float, sound_spectrum_bins> out) const {
        // A few tries; should the writer keep overlapping, the last copy
        // stands: it mixes two consecutive spectra, which affects one
        // frame's smoothing at most.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const uint64_t before = sequence.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < sound_spectrum_bins; ++i) out[i] = bins[i].load(std::memory_order_acquire);
            const uint64_t after = sequence.load(std::memory_order_relaxed);
            if (before == after && (before & 1) == 0) return;
        }
    }

    uint64_t count() const { return sequence.load(std::memory_order_acquire) / 2; }
};

// The spectra of the last few analysis frames, each with the output frame
// that follows its last sample, so that the reader can take the one whose
// sound is being heard rather than the one just mixed. A slot being
// rewritten reads as unusable (end -1) until it is whole again.
struct SpectrumRing {
    std::array<SpectrumSnapshot, 16> slots;
    std::array<std::atomic<int64_t>, 16> ends{};
    std::atomic<uint64_t> count{0};

    void clear() {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            slots[i].clear();
            ends[i].store(-1);
        }
        count.store(0);
    }

    void publish(std::span<const float, sound_spectrum_bins> values, int64_t end) {
        const uint64_t n = count.load(std::memory_order_relaxed);
        const std::size_t slot = n % slots.size();
        ends[slot].store(-1);
        slots[slot].publish(values);
        ends[slot].store(end);
        count.store(n + 1);
    }

    // The newest spectrum that ends at or before output frame `heard`, or
    // the oldest kept when all are newer and older ones were dropped; zeros
    // before the first is heard.
    void read(std::span<float, sound_spectrum_bins> out, int64_t heard) const {
        for (int attempt = 0; attempt < 8; ++attempt) {
            const uint64_t n = count.load();
            if (n == 0) {
                std::fill(out.begin(), out.end(), 0.0f);
                return;
            }
            const uint64_t kept = std::min<uint64_t>(n, slots.size());
            std::size_t slot = (n - kept) % slots.size();
            bool heard_one = false;
            for (uint64_t k = 0; k < kept; ++k) {
                const std::size_t at = (n - 1 - k) % slots.size();
                const int64_t end = ends[at].load();
                if (end >= 0 && end <= heard) {
                    slot = at;
                    heard_one = true;
                    break;
                }
            }
            // Nothing analysed has been heard yet: silence so far.
            if (!heard_one && n <= slots.size()) {
                std::fill(out.begin(), out.end(), 0.0f);
                return;
            }
            const int64_t before = ends[slot].load();
            if (before < 0) continue;
            slots[slot].read(out);
            if (ends[slot].load() == before) return;
        }
    }
};

enum class OutputKind { closed, silent, device, test_device };

// A change of the stream's course, marked at a frame of the output. Output
// frames are counted from the opening of the output; the stream's position
// at any output frame follows from the newest mark at or before it.
struct StreamMark {
    int64_t output = 0;    // the output frame from which the mark holds
    int64_t position = 0;  // the stream's position at that frame
    bool playing = false;  // from there on the stream moves with the output
    bool jump = false;     // set by the program (open, close, set position)
};

constexpr std::size_t mark_ring_size = 16;

// What a device has mixed and when it will be heard, and the stream's marks
// within that span. Written under both locks (the mixer's, then this one),
// read by the main thread under this lock alone: the copy is a few hundred
// bytes, so the device's thread never waits for more than that copy.
struct OutputTiming {
    int64_t mixed = 0;           // output frames mixed so far
    int64_t buffer_start = 0;    // output frame that starts the newest buffer
    double buffer_heard = -1.0;  // when that frame is heard (output clock, s); < 0: nothing yet
    std::array<StreamMark, mark_ring_size> marks{};
    uint64_t mark_count = 0;  // marks ever made; the newest is (mark_count - 1) % size

    void mark(const StreamMark& m) { marks[mark_count++ % mark_ring_size] = m; }
};

// The stream's position and playing state at `heard`, an output frame that
// has been mixed. Frames the device still holds from before a jump of the
// program's are heard as the jump's target: the show never returns to
// where it was before the jump, and the position moves on from the target
// once the target's own sound is heard.
struct HeardStream {
    int64_t position = 0;
    bool playing = false;
};

HeardStream stream_at(const OutputTiming& t, int64_t heard) {
    const uint64_t kept = std::min<uint64_t>(t.mark_count, mark_ring_size);
    HeardStream result;
    bool found = false;
    const StreamMark* held = nullptr;
    for (uint64_t k = 0; k < kept; ++k) {
        const StreamMark& m = t.marks[(t.mark_count - 1 - k) % mark_ring_size];
        if (m.output > heard) {
            if (m.jump && !held) held = &m;
            continue;
        }
        result.position = m.playing ? m.position + (heard - m.output) : m.position;
        result.playing = m.playing;
        found = true;
        break;
    }
    if (!found && kept > 0) {
        // Older than every mark kept: the oldest one, counted back.
        const StreamMark& m = t.marks[(t.mark_count - kept) % mark_ring_size];
        result.position = m.playing ? std::max<int64_t>(m.position - (m.output - heard), 0) : m.position;
        result.playing = m.playing;
    }
    if (held) result.position = held->position;
    return result;
}

// No device holds a second of sound; one that says so (or whose clock is not
// the one its buffers' times are on) is believed up to here, so the show
// moves on with the mixing whatever the device reports.
constexpr int64_t max_output_latency = sound_rate;

// The output frame being heard at `now` (output clock, seconds): the
// newest buffer's first frame, moved on by the time since it was heard (or
// back by the time until it will be). Never more than was mixed, never
// below 0, never more than a second behind the mixing, and never less than
// `previous`, what the last call said: the device's report of each buffer
// jitters a little, the position must not.
int64_t heard_output_frame(const OutputTiming& t, double now, int64_t previous) {
    if (t.buffer_heard < 0.0) return std::max<int64_t>({previous, t.mixed - max_output_latency, 0});
    const double offset = std::round((now - t.buffer_heard) * sound_rate);
    // Beyond any sensible latency the offset is clamped before it becomes
    // an integer; the limits below decide anyway.
    const double limit = 3600.0 * sound_rate;
    const int64_t frames = static_cast<int64_t>(std::clamp(std::isfinite(offset) ? offset : 0.0, -limit, limit));
    int64_t heard = t.buffer_start + frames;
    heard = std::min(heard, t.mixed);
    heard = std::max({heard, previous, t.mixed - max_output_latency});
    return std::max<int64_t>(heard, 0);
}

struct Mixer {
    // Guards everything below except the atomics; held by the device
    // callback while it mixes and by the main thread while it changes state.
    std::mutex lock;

    Mp3Decoder stream;
    bool stream_loop = false;
    std::atomic<bool> stream_playing{false};
    std::atomic<int64_t> stream_position{0};
    int64_t stream_length = 0;
    int32_t stream_volume = 255;

    ModulePlayer module;
    std::atomic<bool> module_playing{false};

    std::atomic<bool> analyser_active{false};
    SpectrumAnalyser analyser;
    std::array<float, 2 * sound_fft_size> analysis_frame{};
    std::size_t analysis_fill = 0;
    std::array<float, sound_spectrum_bins> analysis_result{};
    SpectrumRing spectra;

    // Output frames mixed since the output opened, and the stream's marks
    // of the buffer being mixed, handed over with it.
    int64_t output_mixed = 0;
    std::array<StreamMark, 4> pending{};
    std::size_t pending_count = 0;

    std::mutex timing_lock;
    OutputTiming timing;  // guarded by timing_lock

    // The device's stream and PortAudio's figure of its output latency, for
    // a back end that does not tell each buffer's time. Set before it starts.
    PaStream* device = nullptr;
    double device_latency_s = 0.0;

    std::array<float, 2 * 1024> scratch{};
};


struct OutputState {
    OutputKind kind = OutputKind::closed;
    std::string name;
    PaStream* device = nullptr;
    bool portaudio_up = false;
    // Silent output: time of opening and the sample frames mixed since.
    int64_t silent_start_us = 0;
    int64_t silent_mixed = 0;
    // Devices: the output frame heard at the last reading (main thread).
    int64_t last_heard = 0;
    std::function<int64_t()> time_source;
};

// The sound layer's state: the mixer the device callback runs and the
// output it feeds.
struct SoundState {
    Mixer mixer;
    OutputState output;
};

SoundState& sound_state() {
    static SoundState state;
    return state;
}

Mixer& mixer() { return sound_state().mixer; }

int64_t now_us() {
    const OutputState& output = sound_state().output;
    return output.time_source ? output.time_source() : monotonic_us();
}

// A mark of the buffer being mixed; the buffer hands it over when done.
void pend_mark(Mixer& m, const StreamMark& mark) {
    if (m.pending_count < m.pending.size()) m.pending[m.pending_count++] = mark;
}

// A mark the program makes (the caller holds the mixer's lock, so no buffer
// is being mixed): it holds from the next frame mixed.
void mark_now(Mixer& m, StreamMark mark) {
    mark.output = m.output_mixed;
    std::lock_guard<std::mutex> guard(m.timing_lock);
    m.timing.mark(mark);
}

// Adds the stream to `out`; handles its end (loop or stop).
void mix_stream(Mixer& m, float* out, std::size_t frames) {
    const float gain = static_cast<float>(m.stream_volume) / 255.0f;
    std::size_t done = 0;
    int restarts = 0;
    while (done < frames && m.stream_playing.load(std::memory_order_relaxed)) {
        const std::size_t chunk = std::min(frames - done, m.scratch.size() / 2);
        const std::size_t got = m.stream.read(m.scratch.data(), chunk);
        for (std::size_t i = 0; i < 2 * got; ++i) out[2 * done + i] += m.scratch[i] * gain;
        done += got;
        m.stream_position.fetch_add(static_cast<int64_t>(got), std::memory_order_relaxed);
        if (got == chunk) continue;
        // The end of the file (or a stream that cannot be decoded further).
        const int64_t at = m.output_mixed + static_cast<int64_t>(done);
        if (m.stream_loop && restarts++ < 2) {
            m.stream.seek(0);
            m.stream_position.store(0, std::memory_order_relaxed);
            pend_mark(m, {at, 0, true, false});
        } else {
            // Stopped before the position drops to 0: whoever reads 0 then
            // also reads "not playing", the end rather than a lost sync.
            m.stream_playing.store(false);
            m.stream.seek(0);
            m.stream_position.store(0);
            pend_mark(m, {at, 0, false, false});
        }
    }
}

// Moves the stream on by `frames` without decoding them, as mixing would
// have: wrapping when it loops, stopping at 0 when it does not.
void skip_stream(Mixer& m, int64_t frames) {
    if (!m.stream_playing.load(std::memory_order_relaxed) || m.stream_length <= 0) return;
    int64_t at = m.stream_position.load(std::memory_order_relaxed) + frames;
    if (at >= m.stream_length) {
        if (!m.stream_loop) {
            m.stream_playing.store(false);
            m.stream.seek(0);
            m.stream_position.store(0);
            return;
        }
        at %= m.stream_length;
    }
    m.stream.seek(at);
    m.stream_position.store(at);
}

// Feeds the analyser with what was mixed; publishes every full frame.
void analyse_output(Mixer& m, const float* out, std::size_t frames) {
    if (!m.analyser_active.load(std::memory_order_relaxed)) return;
    std::size_t at = 0;
    while (at < frames) {
        const std::size_t take = std::min(frames - at, sound_fft_size - m.analysis_fill);
        std::copy(out + 2 * at, out + 2 * (at + take), m.analysis_frame.begin() + 2 * m.analysis_fill);
        m.analysis_fill += take;
        at += take;
        if (m.analysis_fill == sound_fft_size) {
            m.analyser.analyse_stereo(m.analysis_frame, m.analysis_result);
            m.spectra.publish(m.analysis_result, m.output_mixed + static_cast<int64_t>(at));
            m.analysis_fill = 0;
        }
    }
}

// Mixes `frames` stereo frames into `out`. The caller holds the lock. A
// device tells when the buffer's first frame will be heard (`heard_at`, on
// its output clock); the silent output, heard as it is mixed, passes -1.
void mix(Mixer& m, float* out, std::size_t frames, double heard_at = -1.0) {
    std::fill(out, out + 2 * frames, 0.0f);
    if (m.module_playing.load(std::memory_order_relaxed)) {
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t chunk = std::min(frames - done, m.scratch.size() / 2);
            const std::size_t got = m.module.read(m.scratch.data(), chunk);
            for (std::size_t i = 0; i < 2 * got; ++i) out[2 * done + i] += m.scratch[i];
            if (got == 0) break;
            done += got;
        }
    }
    mix_stream(m, out, frames);
    analyse_output(m, out, frames);
    for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
    {
        std::lock_guard<std::mutex> guard(m.timing_lock);
        OutputTiming& t = m.timing;
        for (std::size_t i = 0; i < m.pending_count; ++i) t.mark(m.pending[i]);
        if (heard_at >= 0.0 && std::isfinite(heard_at)) {
            t.buffer_start = m.output_mixed;
            t.buffer_heard = heard_at;
        }
        t.mixed = m.output_mixed + static_cast<int64_t>(frames);
    }
    m.pending_count = 0;
    m.output_mixed += static_cast<int64_t>(frames);
}

// The silent output mixes, and throws away, whatever its clock says has
// played since the last call. Every main-thread entry calls this first, so
// positions and the spectrum are as current as with a device.
void silent_catch_up() {
    if (sound_state().output.kind != OutputKind::silent) return;
    const int64_t elapsed = now_us() - sound_state().output.silent_start_us;
    if (elapsed <= 0) return;
    const int64_t due = elapsed * sound_rate / 1000000 - sound_state().output.silent_mixed;
    if (due <= 0) return;
    Mixer& m = mixer();
    std::lock_guard<std::mutex> guard(m.lock);
    std::array<float, 2 * 1024> block;
    int64_t left = due;
    // After a long silence of the caller (a long loading step, or a show on
    // the offline clock that never asks), the stream jumps instead of
    // decoding what nobody hears; the last two analysis frames are mixed.
    constexpr int64_t mixed_tail = 2 * static_cast<int64_t>(sound_fft_size);
    if (left > sound_rate) {
        const int64_t skip = left - mixed_tail;
        skip_stream(m, skip);
        m.output_mixed += skip;
        for (int64_t done = 0; done < skip && m.module_playing.load(std::memory_order_relaxed);) {
            const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(skip - done, 1024));
            if (m.module.read(block.data(), n) == 0) break;
            done += static_cast<int64_t>(n);
        }
        m.analysis_fill = 0;
        left = mixed_tail;
    }
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(left, 1024));
        mix(m, block.data(), n);
        left -= static_cast<int64_t>(n);
    }
    sound_state().output.silent_mixed += due;
}

// Entry of every main-thread operation: the silent output catches up, then
// the mixer is ours until the guard goes.
std::unique_lock<std::mutex> enter() {
    silent_catch_up();
    return std::unique_lock<std::mutex>(mixer().lock);
}

// PortAudio tells, for every buffer, when its first frame reaches the
// converter (ALSA from the delay of the frames still queued, JACK from the
// ports' latency). A back end that does not know says 0; then the stream's
// overall output latency from the callback's own time stands in.
double buffer_heard_at(const Mixer& m, const PaStreamCallbackTimeInfo* time) {
    if (time && time->outputBufferDacTime > 0.0 && std::isfinite(time->outputBufferDacTime))
        return time->outputBufferDacTime;
    const double base = time && time->currentTime > 0.0 ? time->currentTime
                        : m.device                      ? Pa_GetStreamTime(m.device)
                                                        : -1.0;
    return base < 0.0 ? -1.0 : base + m.device_latency_s;
}

int device_callback(const void*, void* output_buffer, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    PaStreamCallbackFlags, void*) {
    Mixer& m = mixer();
    std::lock_guard<std::mutex> guard(m.lock);
    mix(m, static_cast<float*>(output_buffer), static_cast<std::size_t>(frames), buffer_heard_at(m, time));
    return paContinue;
}

bool output_is_device() {
    const OutputKind kind = sound_state().output.kind;
    return kind == OutputKind::device || kind == OutputKind::test_device;
}

// The output clock now, in seconds: the device's own, or for the test
// device the layer's time source.
double output_clock_now() {
    const OutputState& o = sound_state().output;
    if (o.kind == OutputKind::device && o.device) return Pa_GetStreamTime(o.device);
    return static_cast<double>(now_us()) / 1e6;
}

OutputTiming timing_copy() {
    Mixer& m = mixer();
    std::lock_guard<std::mutex> guard(m.timing_lock);
    return m.timing;
}

// The output frame being heard now (main thread).
int64_t heard_output_frame_now(const OutputTiming& t) {
    OutputState& o = sound_state().output;
    o.last_heard = heard_output_frame(t, output_clock_now(), o.last_heard);
    return o.last_heard;
}

int64_t heard_output_frame_now() { return heard_output_frame_now(timing_copy()); }

// What a device is playing now, as it is heard.
HeardStream heard_stream() {
    const OutputTiming t = timing_copy();
    return stream_at(t, heard_output_frame_now(t));
}

// ALSA and JACK report every device and server they fail to find on
// standard error; for the show a missing device is one warning of our own.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

void quiet_backends() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using AlsaSetHandler = int (*)(AlsaHandler);
    using JackSetHandler = void (*)(void (*)(const char*));
    if (auto set = reinterpret_cast<AlsaSetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
        set(quiet_alsa);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<JackSetHandler>(dlsym(RTLD_DEFAULT, name))) set(quiet_jack);
}

bool portaudio_start() {
    if (sound_state().output.portaudio_up) return true;
    // Never let the JACK client start a server of its own on our behalf.
    setenv("JACK_NO_START_SERVER", "1", 0);
    quiet_backends();
    sound_state().output.portaudio_up = Pa_Initialize() == paNoError;
    return sound_state().output.portaudio_up;
}

void portaudio_stop() {
    if (sound_state().output.device) {
        Pa_StopStream(sound_state().output.device);
        Pa_CloseStream(sound_state().output.device);
        sound_state().output.device = nullptr;
        std::lock_guard<std::mutex> guard(mixer().lock);
        mixer().device = nullptr;
    }
    if (sound_state().output.portaudio_up) Pa_Terminate();
    sound_state().output.portaudio_up = false;
}

// Opens `device` for stereo float output at the mixing rate.
bool open_device(PaDeviceIndex device) {
    if (device == paNoDevice || device < 0) return false;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxOutputChannels < 2) return false;
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 2;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = info->defaultLowOutputLatency;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &parameters, sound_rate, paFramesPerBufferUnspecified, paNoFlag,
                      device_callback, nullptr) != paNoError)
        return false;
    {
        Mixer& m = mixer();
        std::lock_guard<std::mutex> guard(m.lock);
        const PaStreamInfo* stream_info = Pa_GetStreamInfo(stream);
        m.device = stream;
        m.device_latency_s = stream_info && stream_info->outputLatency > 0.0 ? stream_info->outputLatency : 0.0;
    }
    if (Pa_StartStream(stream) != paNoError) {
        Pa_CloseStream(stream);
        std::lock_guard<std::mutex> guard(mixer().lock);
        mixer().device = nullptr;
        return false;
    }
    sound_state().output.device = stream;
    sound_state().output.kind = OutputKind::device;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    sound_state().output.name = std::string(info->name ? info->name : "?") + " (" + (api && api->name ? api->name : "?") + ")";
    return true;
}

PaDeviceIndex default_device_of(PaHostApiTypeId type) {
    const PaHostApiIndex index = Pa_HostApiTypeIdToHostApiIndex(type);
    if (index < 0) return paNoDevice;
    const PaHostApiInfo* api = Pa_GetHostApiInfo(index);
    return api ? api->defaultOutputDevice : paNoDevice;
}

void open_silent() {
    sound_state().output.kind = OutputKind::silent;
    sound_state().output.name = "silent";
    sound_state().output.silent_start_us = now_us();
    sound_state().output.silent_mixed = 0;
}

void reset_mixer() {
    Mixer& m = mixer();
    std::lock_guard<std::mutex> guard(m.lock);
    m.stream.close();
    m.stream_playing = false;
    m.stream_position = 0;
    m.stream_length = 0;
    m.stream_volume = 255;
    m.stream_loop = false;
    m.module.unload();
    m.module.set_volume(64);
    m.module_playing = false;
    m.analyser_active = false;
    m.analysis_fill = 0;
    m.spectra.clear();
    m.output_mixed = 0;
    m.pending_count = 0;
    std::lock_guard<std::mutex> timing_guard(m.timing_lock);
    m.timing = OutputTiming{};
    m.timing.mark({0, 0, false, false});
}

}  // namespace

// ---- Output ------------------------------------------------------------------

std::vector<std::string> sound_driver_labels() {
    // The names PortAudio gives these back ends.
    return {"Default", "No Sound", "ALSA", "JACK Audio Connection Kit"};
}

void sound_set_time_source(std::function<int64_t()> source) { sound_state().output.time_source = std::move(source); }

bool sound_init(SoundDriver driver) {
    sound_close();
    switch (driver) {
        case SoundDriver::no_sound:
            open_silent();
            return true;
        case SoundDriver::default_output:
            if (portaudio_start() && open_device(Pa_GetDefaultOutputDevice())) return true;
            portaudio_stop();
            std::fprintf(stderr, "sound: no output device could be opened; the show plays silently\n");
            open_silent();
            return true;
        case SoundDriver::backend_a:
        case SoundDriver::backend_b: {
            const PaHostApiTypeId type = driver == SoundDriver::backend_a ? paALSA : paJACK;
            if (portaudio_start() && open_device(default_device_of(type))) return true;
            portaudio_stop();
            return false;
        }
    }
    return false;
}

void sound_close() {
    // The device's thread must be gone before the mixer's parts go.
    portaudio_stop();
    sound_state().output.kind = OutputKind::closed;
    sound_state().output.name.clear();
    sound_state().output.last_heard = 0;
    reset_mixer();
}

bool sound_init_test_device() {
    sound_close();
    sound_state().output.kind = OutputKind::test_device;
    sound_state().output.name = "test device";
    return true;
}

void sound_test_device_pull(std::size_t frames, int32_t latency_frames) {
    if (sound_state().output.kind != OutputKind::test_device) return;
    std::vector<float> buffer(2 * frames);
    Mixer& m = mixer();
    std::lock_guard<std::mutex> guard(m.lock);
    const double now = static_cast<double>(now_us()) / 1e6;
    mix(m, buffer.data(), frames, now + static_cast<double>(latency_frames) / sound_rate);
}

bool sound_is_open() { return sound_state().output.kind != OutputKind::closed; }
bool sound_output_silent() { return sound_state().output.kind == OutputKind::silent; }
std::string sound_output_name() { return sound_state().output.name; }

// ---- The main stream -----------------------------------------------------------

bool sound_stream_open(const std::string& path, bool loop) {
    auto guard = enter();
    Mixer& m = mixer();
    m.stream_playing = false;
    m.stream_position = 0;
    m.stream_loop = loop;
    mark_now(m, {0, 0, false, true});
    if (!m.stream.open(path)) {
        m.stream_length = 0;
        return false;
    }
    m.stream_length = m.stream.length_samples();
    return true;
}

void sound_stream_close() {
    auto guard = enter();
    Mixer& m = mixer();
    m.stream_playing = false;
    m.stream.close();
    m.stream_position = 0;
    m.stream_length = 0;
    mark_now(m, {0, 0, false, true});
}

int64_t sound_stream_length_samples() {
    auto guard = enter();
    return mixer().stream_length;
}

int32_t sound_stream_length_ms() {
    const int64_t samples = sound_stream_length_samples();
    return static_cast<int32_t>(std::min<int64_t>(samples * 1000 / sound_rate, INT32_MAX));
}

int32_t sound_stream_play() {
    auto guard = enter();
    Mixer& m = mixer();
    if (sound_state().output.kind == OutputKind::closed || !m.stream.is_open()) return -1;
    m.stream_playing = true;
    mark_now(m, {0, m.stream_position.load(), true, false});
    return 0;
}

// The frame driver polls these in a tight loop while it waits for the next
// frame: they never take the mixer's lock, so the polling cannot hold up
// the device's thread. The silent output is heard as it is mixed; a device
// is heard later by what it still holds.
bool sound_stream_is_playing() {
    if (!output_is_device()) {
        silent_catch_up();
        return mixer().stream_playing.load();
    }
    return heard_stream().playing;
}

int64_t sound_stream_position_samples() {
    if (!output_is_device()) {
        silent_catch_up();
        return mixer().stream_position.load();
    }
    return heard_stream().position;
}

int32_t sound_stream_time_ms() {
    const int64_t samples = sound_stream_position_samples();
    return static_cast<int32_t>(std::min<int64_t>(samples * 1000 / sound_rate, INT32_MAX));
}

void sound_stream_set_position_samples(int64_t sample) {
    auto guard = enter();
    Mixer& m = mixer();
    if (!m.stream.is_open()) return;
    sample = std::clamp<int64_t>(sample, 0, m.stream_length);
    if (m.stream.seek(sample)) {
        m.stream_position = sample;
        mark_now(m, {0, sample, m.stream_playing.load(), true});
    }
}

void sound_stream_set_time_ms(int32_t ms) {
    // The first sample at or after ms, so that the time reads back as ms.
    const int64_t scaled = static_cast<int64_t>(ms) * sound_rate;
    sound_stream_set_position_samples(scaled >= 0 ? (scaled + 999) / 1000 : 0);
}

void sound_stream_set_volume(int32_t volume) {
    auto guard = enter();
    mixer().stream_volume = std::clamp(volume, 0, 255);
}

// ---- The module ---------------------------------------------------------------

bool sound_module_load(const std::string& path) {
    auto guard = enter();
    mixer().module_playing = false;
    return mixer().module.load_file(path);
}

bool sound_module_load_memory(std::span<const uint8_t> data) {
    auto guard = enter();
    mixer().module_playing = false;
    return mixer().module.load_memory(data);
}

void sound_module_play() {
    auto guard = enter();
    if (sound_state().output.kind != OutputKind::closed && mixer().module.is_loaded()) mixer().module_playing = true;
}

void sound_module_stop() {
    auto guard = enter();
    mixer().module_playing = false;
}

void sound_module_free() {
    auto guard = enter();
    mixer().module_playing = false;
    mixer().module.unload();
}

bool sound_module_is_playing() {
    auto guard = enter();
    return mixer().module_playing.load();
}

void sound_module_set_volume(int32_t volume) {
    auto guard = enter();
    mixer().module.set_volume(volume);
}

int32_t sound_module_volume() {
    auto guard = enter();
    return mixer().module.volume();
}

// ---- Spectrum ----------------------------------------------------------------

void sound_spectrum_set_active(bool active) {
    auto guard = enter();
    Mixer& m = mixer();
    if (active && !m.analyser_active) m.analysis_fill = 0;
    m.analyser_active = active;
}

void sound_spectrum_read(std::span<float, sound_spectrum_bins> magnitudes) {
    // No lock: the snapshots' sequence counts keep the copy whole. A device
    // gives the spectrum of the sound being heard, the silent output the
    // newest.
    int64_t heard = INT64_MAX;
    if (output_is_device()) heard = heard_output_frame_now();
    else silent_catch_up();
    mixer().spectra.read(magnitudes, heard);
}

uint64_t sound_spectrum_count() {
    silent_catch_up();
    return mixer().spectra.count.load();
}
