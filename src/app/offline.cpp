#include "app/offline.h"

#include <GL/gl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "app/frame.h"
#include "common/common.h"
#include "common/engine_state.h"
#include "common/profile.h"
#include "platform/gl.h"
#include "platform/settings.h"
#include "music/music.h"
#include "platform/platform.h"
#include "image/image.h"
#include "script/script.h"

extern char** environ;

namespace {

// ---- Capture output ------------------------------------------------------------

enum class CaptureKind { none, png, video };

struct Offline {
    bool active = false;
    OfflineOptions options;
    CaptureKind capture = CaptureKind::none;
    std::filesystem::path out;
    int32_t to_frame = INT32_MAX;
    bool finished = false;

    // Timing.
    int64_t configured_us = 0;
    int64_t loading_start_us = 0;
    int64_t show_start_us = 0;
    int64_t last_frame_us = 0;
    // Processor time at the start of the show and at the end of the last
    // frame drawn: of the main thread, and of every thread.
    int64_t start_thread_cpu_us = 0, start_process_cpu_us = 0;
    int64_t last_thread_cpu_us = 0, last_process_cpu_us = 0;
    int64_t last_report_us = 0;
    std::vector<int64_t> frame_times_us;

    // What was drawn in each section of the timeline (between its marks):
    // frames, and the 3D counters summed over them.
    struct Section {
        int32_t from_frame = 0;
        int64_t frames = 0, objects = 0, polygons = 0, particle_systems = 0;
        // The time of each of its frames, to tell which stretch is slow.
        std::vector<int64_t> frame_times_us;
        // Processor time its frames took (timedemo only): of the main
        // thread, and of every thread.
        int64_t main_cpu_us = 0, all_cpu_us = 0;
    };
    std::vector<Section> sections;

    // Range, known at the first frame.
    int32_t first_frame = -1;
    int32_t last_frame = 0;
    int32_t frames_done = 0;
    bool progress_shown = false;
    bool progress_in_place = false;  // standard error is a terminal

    // Pixels of the frame being written, top row first, read just before
    // the swap by the wrapper around the frame driver's swap part.
    PngImage picture;
    std::vector<uint8_t> rows;
    bool pixels_ready = false;
    std::function<void()> original_swap;
    int32_t last_written = -1;

    // The video encoder.
    pid_t encoder = -1;
    int encoder_fd = -1;
    int32_t video_width = 0;
    int32_t video_height = 0;
};

Offline state;

// The show starts (or, in debug mode, starts again) when the virtual clock
// is set.
void start_cpu_times() {
    state.start_thread_cpu_us = state.last_thread_cpu_us = thread_cpu_us();
    state.start_process_cpu_us = state.last_process_cpu_us = process_cpu_us();
}

void on_show_start() {
    if (state.show_start_us == 0) {
        state.show_start_us = monotonic_us();
        state.last_frame_us = state.show_start_us;
        start_cpu_times();
    }
}

[[noreturn]] void capture_failed(const std::string& text) {
    // Below a progress line that is being written in place.
    std::fprintf(stderr, "%scapture: %s\n", state.progress_shown && state.progress_in_place ? "\n" : "",
                 text.c_str());
    program_exit();
}

bool ends_with(const std::string& text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return ascii_upper(text.substr(text.size() - suffix.size())) == ascii_upper(suffix);
}

// Reads the whole window from the back buffer: the finished picture just
// before it is shown (after the swap the back buffer's content is not
// defined, and the front buffer of a window need not be readable).
void read_window() {
    const auto [width, height] = gl_window_size();
    if (width <= 0 || height <= 0) capture_failed("the window has no size");
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<uint8_t>& pixels = state.picture.pixels;
    pixels.resize(row * static_cast<std::size_t>(height));
    state.rows.resize(pixels.size());
    GLint read_buffer = GL_BACK;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, state.rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glReadBuffer(static_cast<GLenum>(read_buffer));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * row,
                    state.rows.data() + static_cast<std::size_t>(height - 1 - y) * row, row);
    state.picture.width = static_cast<uint32_t>(width);
    state.picture.height = static_cast<uint32_t>(height);
    state.picture.channels = 3;
    state.pixels_ready = true;
}

// With --every N only frames whose number is a multiple of N are read and
// written; the others are drawn all the same, so the state they leave is
// that of a full capture.
bool frame_is_written() {
    return state.options.every <= 0 || engine().current_frame % state.options.every == 0;
}

// Installed in place of the frame driver's swap: a show frame is read just
// before it goes on screen. Loading screens are not captured.
void swap_with_capture() {
    if (state.active && !engine().loading && state.capture != CaptureKind::none && frame_is_written()) read_window();
    if (state.original_swap) state.original_swap();
}

std::string seconds_text(int32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%03d", ms / 1000, ms % 1000);
    return text;
}

// Starts ffmpeg reading raw frames from a pipe, with the music from the
// first captured frame's time as its sound. The arguments go straight to
// the program, never through a shell.
void start_encoder(int32_t width, int32_t height) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) capture_failed(std::string("no pipe for ffmpeg: ") + std::strerror(errno));
    std::error_code ec;
    const std::filesystem::path music = std::filesystem::absolute(music_stream_file, ec);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string start = seconds_text(ms_from_frame(state.first_frame));
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", size, "-framerate", "60", "-i", "pipe:0",
        "-ss", start, "-i", music.string(),
        "-map", "0:v:0", "-map", "1:a:0?",
        "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2",
        "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "192k", "-shortest",
        state.out.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (error != 0) {
        close(fds[1]);
        capture_failed(std::string("cannot start ffmpeg: ") + std::strerror(error));
    }
    // A dead encoder must show as a failed write, not kill the program.
    std::signal(SIGPIPE, SIG_IGN);
    state.encoder = pid;
    state.encoder_fd = fds[1];
    state.video_width = width;
    state.video_height = height;
}

void write_to_encoder(const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(state.encoder_fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) capture_failed("ffmpeg stopped taking frames");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Closes the pipe and waits for ffmpeg to finish the file.
void finish_encoder() {
    if (state.encoder_fd >= 0) close(state.encoder_fd);
    state.encoder_fd = -1;
    if (state.encoder <= 0) return;
    int status = 0;
    while (waitpid(state.encoder, &status, 0) < 0 && errno == EINTR) {
    }
    state.encoder = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "capture: ffmpeg failed; %s may be incomplete\n", state.out.c_str());
}

void capture_frame() {
    if (!frame_is_written()) return;
    // Without the swap wrapper (a frame driver whose parts were replaced),
    // the back buffer after the swap is the best there is.
    if (!state.pixels_ready) read_window();
    state.pixels_ready = false;
    const int32_t width = static_cast<int32_t>(state.picture.width);
    const int32_t height = static_cast<int32_t>(state.picture.height);
    if (state.capture == CaptureKind::png) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", engine().current_frame);
        const std::filesystem::path path = state.out / name;
        std::string error;
        if (!png_write_file(path.string(), state.picture, error)) capture_failed("cannot write " + path.string());
        return;
    }
    if (state.encoder < 0) start_encoder(width, height);
    if (width != state.video_width || height != state.video_height)
        capture_failed("the window changed size during a video capture");
    write_to_encoder(state.picture.pixels.data(), state.picture.pixels.size());
}

// ---- Progress and statistics ---------------------------------------------------------

// The last frame the range can reach: the --to frame, the timeline's end,
// or the last frame inside the music, whichever comes first.
int32_t last_frame_of_range() {
    int32_t last = std::min(state.to_frame, timeline_script().end_frame);
    const int32_t length_ms = music_virtual_length_ms();
    int32_t music_last = frame_from_ms(length_ms);
    while (music_last > 0 && ms_from_frame(music_last) >= length_ms) --music_last;
    return std::min(last, music_last);
}

// On a terminal the progress line is written over itself four times a
// second. Into a file or a pipe every carriage return would stay, piling up
// one endless line, so there a whole line goes out every ten seconds.
constexpr int64_t progress_in_place_us = 250000;
constexpr int64_t progress_line_us = 10000000;

void report_progress(bool final) {
    const int64_t now = monotonic_us();
    if (!state.progress_shown) state.progress_in_place = ::isatty(STDERR_FILENO) == 1;
    const int64_t every = state.progress_in_place ? progress_in_place_us : progress_line_us;
    if (!final && state.progress_shown && now - state.last_report_us < every) return;
    state.last_report_us = now;
    const int32_t total = std::max(state.last_frame - state.first_frame + 1, 1);
    const double seconds = static_cast<double>(now - state.show_start_us) / 1e6;
    const double rate = seconds > 0 ? state.frames_done / seconds : 0.0;
    const int32_t left_frames = std::max(total - state.frames_done, 0);
    const int64_t left_s = rate > 0 ? std::llround(left_frames / rate) : 0;
    std::fprintf(stderr, "%s%s: frame %d, %5.1f%%, %.1f frames/s, %lld:%02lld left%s",
                 state.progress_in_place ? "\r" : "", state.options.timedemo ? "timedemo" : "capture",
                 state.last_written, 100.0 * std::min(state.frames_done, total) / total, rate,
                 static_cast<long long>(left_s / 60), static_cast<long long>(left_s % 60),
                 state.progress_in_place ? "   " : "");
    if (final || !state.progress_in_place) std::fputc('\n', stderr);
    std::fflush(stderr);
    state.progress_shown = true;
}

// The 3D counters of the frame just drawn go to its section and start
// again from 0 (with the statistics overlay on, it has taken them already).
void count_section_work(int64_t frame_time_us, int64_t main_cpu, int64_t all_cpu) {
    const int32_t frame = engine().current_frame;
    auto section = std::upper_bound(state.sections.begin(), state.sections.end(), frame,
                                    [](int32_t f, const Offline::Section& s) { return f < s.from_frame; });
    if (section != state.sections.begin()) {
        --section;
        section->frames += 1;
        section->frame_times_us.push_back(frame_time_us);
        section->main_cpu_us += main_cpu;
        section->all_cpu_us += all_cpu;
        section->objects += engine().stat_objs;
        section->polygons += engine().stat_objpolys;
        section->particle_systems += engine().stat_parsys;
    }
    engine().stat_objs = 0;
    engine().stat_objpolys = 0;
    engine().stat_parsys = 0;
}

double percentile_ms(const std::vector<int64_t>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return static_cast<double>(sorted[rank - 1]) / 1000.0;
}

void print_timedemo() {
    std::vector<int64_t> sorted = state.frame_times_us;
    std::sort(sorted.begin(), sorted.end());
    const int64_t start = state.loading_start_us ? state.loading_start_us : state.configured_us;
    const double loading_s = state.show_start_us ? static_cast<double>(state.show_start_us - start) / 1e6 : 0.0;
    const int64_t end = state.last_frame_us ? state.last_frame_us : state.show_start_us;
    const double total_s = static_cast<double>(end - state.show_start_us) / 1e6;
    const double average = total_s > 0 ? static_cast<double>(sorted.size()) / total_s : 0.0;
    std::printf("timedemo: loading %.3f s\n", loading_s);
    std::printf("timedemo: %zu frames drawn in %.3f s, %.2f frames per second on average\n", sorted.size(),
                total_s, average);
    std::printf("timedemo: frame time min %.3f ms, median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
                percentile_ms(sorted, 0.0), percentile_ms(sorted, 0.5), percentile_ms(sorted, 0.99),
                sorted.empty() ? 0.0 : static_cast<double>(sorted.back()) / 1000.0);
    if (!sorted.empty()) {
        const double frames = static_cast<double>(sorted.size());
        std::printf("timedemo: processor time a frame %.3f ms on the main thread, %.3f ms in all threads\n",
                    static_cast<double>(state.last_thread_cpu_us - state.start_thread_cpu_us) / 1000.0 / frames,
                    static_cast<double>(state.last_process_cpu_us - state.start_process_cpu_us) / 1000.0 / frames);
    }
    // One line per section of the timeline that the range reached; the
    // first runs from the start to the first mark.
    for (const Offline::Section& s : state.sections) {
        if (s.frames == 0) continue;
        if (s.from_frame == INT32_MIN)
            std::printf("timedemo: section before the first mark:");
        else
            std::printf("timedemo: section from %.3f s:", static_cast<double>(s.from_frame) / 60.0);
        std::vector<int64_t> times = s.frame_times_us;
        std::sort(times.begin(), times.end());
        const double frames = static_cast<double>(s.frames);
        std::printf(" %lld frames, %lld objects, %lld polygons, %lld particle systems drawn;"
                    " frame time median %.3f ms, 99th percentile %.3f ms, max %.3f ms;"
                    " processor time a frame %.3f ms on the main thread, %.3f ms in all threads\n",
                    static_cast<long long>(s.frames), static_cast<long long>(s.objects),
                    static_cast<long long>(s.polygons), static_cast<long long>(s.particle_systems),
                    percentile_ms(times, 0.5), percentile_ms(times, 0.99),
                    times.empty() ? 0.0 : static_cast<double>(times.back()) / 1000.0,
                    static_cast<double>(s.main_cpu_us) / 1000.0 / frames,
                    static_cast<double>(s.all_cpu_us) / 1000.0 / frames);
    }
    if (profile_on()) {
        for (const std::string& line : profile_report_lines()) std::printf("%s\n", line.c_str());
        profile_stop();
    }
    std::fflush(stdout);
}

// Exit action: whatever way the range ended.
void offline_finish() {
    if (!state.active || state.finished) return;
    state.finished = true;
    if (state.progress_shown) report_progress(true);
    if (state.capture == CaptureKind::video) finish_encoder();
    if (state.options.timedemo) print_timedemo();
}

}  // namespace

bool offline_parse_size(std::string_view text, int32_t& width, int32_t& height) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    int32_t w = 0, h = 0;
    const auto parse = [](std::string_view part, int32_t& value) {
        if (part.empty()) return false;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        return ec == std::errc() && end == part.data() + part.size() && value >= 1 && value <= 16384;
    };
    if (!parse(text.substr(0, x), w) || !parse(text.substr(x + 1), h)) return false;
    width = w;
    height = h;
    return true;
}

bool offline_configure(const OfflineOptions& options) {
    const bool capture = !options.capture.empty();
    const auto reject = [](const char* why) {
        std::fprintf(stderr, "nebelglanz: %s\n", why);
        return false;
    };
    if (capture && options.timedemo) return reject("--capture and --timedemo cannot be used together");
    if (options.profile && !options.timedemo) return reject("--profile needs --timedemo");
    if (options.every > 0 && (!capture || ends_with(options.capture, ".mp4") || ends_with(options.capture, ".mkv")))
        return reject("--every needs --capture to a directory");
    if (!capture && !options.timedemo) {
        if (options.from_seconds || options.to_seconds) return reject("--from and --to need --capture or --timedemo");
        return true;
    }
    const auto bad_seconds = [](const std::optional<double>& s) {
        return s && (!std::isfinite(*s) || *s < 0.0 || *s > 2.0e6);
    };
    if (bad_seconds(options.from_seconds) || bad_seconds(options.to_seconds))
        return reject("--from and --to take a number of seconds, 0 or more");
    if (options.from_seconds && options.to_seconds && *options.to_seconds <= *options.from_seconds)
        return reject("--to must come after --from");

    offline_reset();
    state.options = options;
    state.to_frame = options.to_seconds ? rnd(static_cast<long double>(*options.to_seconds) * 60.0L) : INT32_MAX;
    if (capture) {
        state.out = options.capture;
        if (ends_with(options.capture, ".mp4") || ends_with(options.capture, ".mkv")) {
            state.capture = CaptureKind::video;
        } else {
            state.capture = CaptureKind::png;
            std::error_code ec;
            std::filesystem::create_directories(state.out, ec);
            if (!std::filesystem::is_directory(state.out)) {
                std::fprintf(stderr, "nebelglanz: cannot make the capture directory \"%s\"\n", state.out.c_str());
                return false;
            }
        }
    }
    // Nothing may wait for a click, nothing is heard, and the window is the
    // picture that is written.
    platform_set_batch(true);
    settings().sound_driver = SoundDriver::no_sound;
    settings().fullscreen = false;
    if (options.width > 0 && options.height > 0) {
        settings().width = options.width;
        settings().height = options.height;
    }
    state.active = true;
    state.configured_us = monotonic_us();
    music_use_virtual_clock(on_show_start);
    exit_action_register(offline_finish, "finish the capture");
    return true;
}

bool offline_active() { return state.active; }

void offline_add_parts(FrameParts& parts) {
    if (!state.active) return;
    if (state.capture != CaptureKind::none) {
        state.original_swap = parts.swap_buffers;
        parts.swap_buffers = swap_with_capture;
    }
    parts.after_frame = offline_after_frame;
}

void offline_display_opened() {
    if (!state.active) return;
    // The pictures must not depend on the renderer the machine happens to
    // have: always the filters of an accelerated display.
    gl_caps().hw_accelerated = true;
    gl_caps().mipmap_filter = settings().trilinear ? 0x2703 /* GL_LINEAR_MIPMAP_LINEAR */
                                            : 0x2701 /* GL_LINEAR_MIPMAP_NEAREST */;
    gl_caps().plain_filter = 0x2601; /* GL_LINEAR */
    state.loading_start_us = monotonic_us();
}

void offline_after_frame() {
    if (!state.active) return;
    const int64_t now = monotonic_us();
    if (state.first_frame < 0) {
        state.first_frame = engine().current_frame;
        state.last_frame = last_frame_of_range();
        if (state.show_start_us == 0) {
            state.show_start_us = now;
            start_cpu_times();
        }
        if (state.last_frame_us == 0) state.last_frame_us = state.show_start_us;
        state.sections.assign(1, {});
        state.sections[0].from_frame = INT32_MIN;
        for (int32_t mark : timeline_script().marker_frames) {
            Offline::Section section;
            section.from_frame = mark;
            state.sections.push_back(std::move(section));
        }
        // From the second frame on: the first one has no time of its own
        // (the show's clock starts at its end).
        if (state.options.profile) profile_start([] { glFinish(); });
    }
    const bool in_range = engine().current_frame <= state.to_frame;
    if (in_range) {
        if (state.capture != CaptureKind::none) capture_frame();
        state.last_written = engine().current_frame;
        state.frame_times_us.push_back(now - state.last_frame_us);
        if (state.frames_done > 0) profile_frame_end(engine().current_frame, now - state.last_frame_us);
        int64_t thread_cpu = 0, process_cpu = 0;
        if (state.options.timedemo) {
            const int64_t thread_now = thread_cpu_us(), process_now = process_cpu_us();
            thread_cpu = thread_now - state.last_thread_cpu_us;
            process_cpu = process_now - state.last_process_cpu_us;
            state.last_thread_cpu_us = thread_now;
            state.last_process_cpu_us = process_now;
        }
        count_section_work(now - state.last_frame_us, thread_cpu, process_cpu);
        state.last_frame_us = now;
        ++state.frames_done;
        report_progress(false);
    }
    if (engine().current_frame >= state.to_frame) program_exit();
    // On to the next frame: the frame driver finds it on its first reading.
    music_virtual_clock_step(engine().current_frame);
}

void offline_reset() {
    if (state.encoder_fd >= 0 || state.encoder > 0) finish_encoder();
    if (state.active) music_set_clock(nullptr);
    state.original_swap = nullptr;
    state.pixels_ready = false;
    state.last_written = -1;
    state.active = false;
    state.options = OfflineOptions{};
    state.capture = CaptureKind::none;
    state.out.clear();
    state.to_frame = INT32_MAX;
    state.finished = false;
    state.configured_us = state.loading_start_us = state.show_start_us = 0;
    state.last_frame_us = state.last_report_us = 0;
    state.start_thread_cpu_us = state.start_process_cpu_us = 0;
    state.last_thread_cpu_us = state.last_process_cpu_us = 0;
    state.frame_times_us.clear();
    state.first_frame = -1;
    state.last_frame = 0;
    state.frames_done = 0;
    state.progress_shown = false;
    state.progress_in_place = false;
}
