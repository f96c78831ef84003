// kelp song: renders the show's music from its score, and prints the score's
// timing (tempo, bars and sections in seconds and frames of 1/60 s) for the
// timeline author.
#include <chrono>
#include <cmath>
#include <new>
#include <cstdio>
#include <string>

#include "files/file_io.h"
#include "audio/mp3.h"
#include "audio/score.h"
#include "audio/sequencer.h"
#include "audio/song_render.h"
#include "audio/wav.h"
#include "common/common.h"
#include "kelp.h"

namespace {

// Reads a score and either renders it to sound files or prints its timing as tables. song_command
// picks the subcommand, and both begin with load_score, which hands back a parsed score or an exit
// status. Rendering keeps the samples and the encoded MP3 in memory and writes files once both
// steps have succeeded. The timing report does no rendering: it takes its times from the score and
// turns them into frames with frames_at.
constexpr const char* usage =
    "usage: kelp song render SCORE OUT.mp3 [--wav OUT.wav]\n"
    "       kelp song info SCORE\n"
    "\n"
    "render   renders the music of a score (docs/music.md) and encodes it as MP3\n"
    "         (192 kbit/s); --wav writes the same samples as a WAV file too. It\n"
    "         prints the length, the limiter's work and each section's levels.\n"
    "info     prints the score's timing for the timeline author: tempo, the\n"
    "         length, and where each section and bar starts, in seconds and in\n"
    "         frames of 1/60 s.\n"
    "\n"
    "exit codes: 0 done; 1 the score cannot be read or has errors, or an output\n"
    "cannot be written; 2 a wrong command line.\n";

// An empty result means that status holds the exit code to return; on success status is left as it
// was.
std::optional<audio::Score> load_score(const std::string& path, int& status) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_input(path, bytes)) {
        status = kelp::exit_failed;
        return std::nullopt;
    }
    audio::ScoreResult parsed = audio::parse_score(std::string(bytes.begin(), bytes.end()));
    if (!parsed.ok()) {
        status = kelp::fail(path + ": " + parsed.error);
        return std::nullopt;
    }
    // The score is a member of a local object, which a plain return would copy, so the move is
    // written out.
    return std::move(parsed.score);
}

// Turns seconds into frames of 1/60 s as a whole number: 2.5 s is frame 150. The tables share this
// function so that equal times give equal frames.
int32_t frames_at(double seconds) { return rnd(static_cast<long double>(seconds) * 60.0L); }

int song_render(const std::vector<std::string>& args) {
    std::string wav_path;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--wav") {
            if (i + 1 >= args.size()) return kelp::usage_error(usage, "--wav needs a file name");
            // Advances past the file name so that it is not counted as a positional word as well.
            // Other words, even ones starting with "--", land in files and are caught by the count
            // below.
            wav_path = args[++i];
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) return kelp::usage_error(usage, "render needs SCORE and OUT.mp3");
    int status = 0;
    auto score = load_score(files[0], status);
    if (!score) return status;

    // A steady clock is not moved by changes to the system time, so the differences printed at the
    // end are real durations.
    auto t0 = std::chrono::steady_clock::now();
    audio::SongRender song = audio::render_song(*score);
    if (!song.ok()) return kelp::fail(files[0] + ": " + song.error);
    auto t1 = std::chrono::steady_clock::now();
    // The bit rate also appears as text in the usage and in the last line printed; change them
    // together.
    audio::Mp3Result mp3 = audio::encode_mp3(song.pcm, song.sample_rate, 192);
    auto t2 = std::chrono::steady_clock::now();
    if (!mp3.ok()) return kelp::fail("MP3 encoding failed: " + mp3.error);
    // The first output is written after rendering and encoding have both succeeded, so a failure
    // in either leaves existing files alone. If the WAV fails later, the MP3 has already been
    // written.
    if (!tools::write_file_making_directories(files[1], mp3.bytes)) return kelp::fail(files[1] + ": cannot write the file");
    if (!wav_path.empty()) {
        auto wav = audio::wav_bytes(song.pcm, 2, song.sample_rate);
        if (!tools::write_file_making_directories(wav_path, wav)) return kelp::fail(wav_path + ": cannot write the file");
    }
    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    // These frames are audio frames, not the 1/60 s ones of song_info: 96000 of them at 48000 Hz
    // are 2.000 s. The cast to double keeps the fraction of a second.
    std::printf("%s: %.3f s, %lld frames at %d Hz, %zu notes\n", files[1].c_str(),
                static_cast<double>(song.frames) / song.sample_rate, static_cast<long long>(song.frames),
                song.sample_rate, song.notes);
    std::printf("  mix peak %.3f before the limiter; at most %.2f dB of reduction, over 0.1 dB on %.3f %% of samples\n",
                song.limiter.input_peak, song.limiter.max_reduction_db, song.limiter.limited_fraction * 100.0);
    // section_peak and section_rms are indexed like the score's sections, so the renderer must
    // fill one value for each section, in the same order.
    for (std::size_t i = 0; i < score->sections.size(); ++i) {
        // The tiny addend keeps silence finite: a level of 0 prints as -240.0 dBFS, where the
        // logarithm of 0 would be minus infinity. A level of 0.5 prints as -6.0.
        std::printf("  %-16s peak %6.1f dBFS, rms %6.1f dBFS before the limiter\n", score->sections[i].name.c_str(),
                    20.0 * std::log10(song.section_peak[i] + 1e-12), 20.0 * std::log10(song.section_rms[i] + 1e-12));
    }
    std::printf("  rendered in %.0f ms, encoded (192 kbit/s CBR, %zu bytes) in %.0f ms\n", ms(t0, t1),
                mp3.bytes.size(), ms(t1, t2));
    return 0;
}

int song_info(const std::vector<std::string>& args) {
    if (args.size() != 2) return kelp::usage_error(usage, "info needs SCORE");
    int status = 0;
    auto score = load_score(args[1], status);
    if (!score) return status;
    const audio::Score& s = *score;
    std::printf("tempo %g BPM, %d beats a bar: a beat is %.4f s (%.2f frames), a bar %.4f s (%.2f frames)\n", s.tempo,
                s.meter, s.seconds_per_beat(), s.seconds_per_beat() * 60.0, s.seconds_per_bar(),
                s.seconds_per_bar() * 60.0);
    std::printf("length %d bars + %.3f s tail = %.3f s (%d frames)\n\n", s.total_bars, s.tail, s.length_seconds(),
                frames_at(s.length_seconds()));
    std::printf("%-16s %5s %5s %10s %7s %10s %7s\n", "section", "bar", "bars", "start s", "frame", "end s", "frame");
    for (const audio::Section& sec : s.sections) {
        // Bars count from 0 in the score and from 1 in print. A section with start_bar 8 and 4
        // bars shows as bar 9 and ends where bar index 12 starts, so its end equals the start of a
        // section that follows directly.
        double a = audio::bar_seconds(s, sec.start_bar), b = audio::bar_seconds(s, sec.start_bar + sec.bars);
        std::printf("%-16s %5d %5d %10.3f %7d %10.3f %7d\n", sec.name.c_str(), sec.start_bar + 1, sec.bars, a,
                    frames_at(a), b, frames_at(b));
    }
    std::printf("\n%5s %10s %7s  %s\n", "bar", "start s", "frame", "section");
    // Index of the section the current bar belongs to. It moves forward only, which relies on
    // sections being ordered by start_bar and on there being at least one when the score has bars.
    std::size_t si = 0;
    for (int bar = 0; bar < s.total_bars; ++bar) {
        while (si + 1 < s.sections.size() && bar >= s.sections[si + 1].start_bar) ++si;
        double t = audio::bar_seconds(s, bar);
        // The name is printed on a section's first bar and left blank on the others: with sections
        // starting at 0 and 8, on rows 1 and 9.
        std::printf("%5d %10.3f %7d  %s\n", bar + 1, t, frames_at(t),
                    bar == s.sections[si].start_bar ? s.sections[si].name.c_str() : "");
    }
    return 0;
}

int song_command(const std::vector<std::string>& args) {
    if (const int code = kelp::help_or_usage(args, usage); code >= 0) return code;
    // Covers loading, rendering and encoding alike, since an allocation can fail in any of them;
    // other exceptions pass through.
    try {
        if (args[0] == "render") return song_render(args);
        if (args[0] == "info") return song_info(args);
    } catch (const std::bad_alloc&) {
        // A long score at the limits needs gigabytes; say so, do not crash.
        return kelp::fail("not enough memory to render this score");
    }
    // Reached when neither name matched, as both branches above return.
    return kelp::usage_error(usage, "unknown song subcommand \"" + args[0] + "\"");
}

}  // namespace

KELP_COMMAND("song", "render the show's music from its score, or print its timing", song_command);
