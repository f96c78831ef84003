/*
 * Takes the program's "--" options out of argv and leaves the remaining words, in their order, for
 * whoever reads the arguments next. options_parse walks the words and asks takes_value whether a
 * value belongs to the name; apply then stores a checked value, or apply_flag sets a switch, in
 * the caller's Options. Failures come back as false with a message in error, and nothing is
 * printed here. The sound name is the exception: it is stored unchecked, and options_sound_driver
 * looks it up when asked.
 */
#include "app/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

// The names --sound takes, and the help's list of them.
struct SoundName {
    const char* name;
    SoundDriver driver;
};
// Serves both the lookup in options_sound_driver and the driver list in the help, so a new entry
// shows up in both. Names must be lower case because the lookup lowers its input before comparing,
// and "default" must stay because an empty name turns into it.
constexpr SoundName sound_names[] = {
    {"default", SoundDriver::default_output},
    {"none", SoundDriver::no_sound},
    {"alsa", SoundDriver::backend_a},
    {"jack", SoundDriver::backend_b},
};

// The whole text has to be the number: "12x", "", "+5" and " 5" fail, as does a value too big for
// 32 bits. For "12x" value is already 12 when false is returned, so a caller that must keep its
// old value parses into a local.
bool parse_int(std::string_view text, int32_t& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Seconds in the usual notation with "." whatever the locale.
bool parse_seconds(std::string_view text, double& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The comparison turns away NaN as well as negative numbers, since NaN is not >= 0.
    return ec == std::errc() && end == text.data() + text.size() && value >= 0.0;
}

// Has to agree with the names apply handles. A name missing here goes to apply_flag and is refused
// as unknown; one listed here but not handled in apply would be accepted without effect.
bool takes_value(std::string_view name) {
    for (std::string_view v : {"--data", "--windowed", "--fullscreen", "--capture", "--from", "--to",
                               "--size", "--sound", "--every"})
        if (name == v) return true;
    return false;
}

// Expects a name that takes_value accepted. Options are applied in command-line order, so a
// repeated one overwrites the earlier value.
bool apply(const std::string& name, const std::string& value, Options& o, std::string& error) {
    // Fills error and returns false, so a branch can report and leave in one statement. "--every
    // 0" gives: option --every: "0" is not a whole number of frames, 1 or more.
    auto bad = [&](const char* expected) {
        error = "option " + name + ": \"" + value + "\" is not " + expected;
        return false;
    };
    if (name == "--data") o.data_dir = value;
    else if (name == "--windowed" || name == "--size") {
        if (!parse_size(value, o.width, o.height)) return bad("a size like 800x600");
        if (name == "--windowed") o.windowed_given = true;
        // The last display option decides: "--fullscreen 800x600:32 --size 640x480" ends as a
        // 640x480 window.
        o.fullscreen = false;
        o.size_given = true;
        o.display_given = true;
    } else if (name == "--fullscreen") {
        if (!parse_mode(value, o.width, o.height, o.bits)) return bad("a mode like 800x600:32");
        o.fullscreen = true;
        o.display_given = true;
    } else if (name == "--capture") {
        // An empty capture_out means that no capture was asked for, so "--capture=" is refused
        // instead of being taken as live play.
        if (value.empty()) return bad("a directory or a .mp4/.mkv file");
        o.capture_out = value;
    } else if (name == "--from") {
        if (!parse_seconds(value, o.from_seconds)) return bad("a number of seconds");
        o.from_text = value;
    } else if (name == "--to") {
        if (!parse_seconds(value, o.to_seconds)) return bad("a number of seconds");
    } else if (name == "--every") {
        // 0 is the default that stands for "not given", which is why it can't be given explicitly.
        if (!parse_int(value, o.every) || o.every < 1) return bad("a whole number of frames, 1 or more");
    } else if (name == "--sound") {
        o.sound = value;
    }
    return true;
}

bool apply_flag(const std::string& name, Options& o) {
    if (name == "--batch") o.batch = true;
    else if (name == "--help") o.help = true;
    else if (name == "--version") o.version = true;
    else if (name == "--timedemo") o.timedemo = true;
    else if (name == "--profile") o.profile = true;
    else if (name == "--debug") o.debug = true;
    else return false;
    return true;
}

}  // namespace

// Splits at the first "x", so "1x2x3" leaves "2x3" as the height and fails. Both sides must lie in
// 1 to 16384, and width and height are written only when both are good.
bool parse_size(const std::string& text, int32_t& width, int32_t& height) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    int32_t w = 0, h = 0;
    if (!parse_int(std::string_view(text).substr(0, x), w) ||
        !parse_int(std::string_view(text).substr(x + 1), h) || w <= 0 || h <= 0 || w > 16384 ||
        h > 16384)
        return false;
    width = w;
    height = h;
    return true;
}

// The depth is required and must be 16, 24 or 32. It waits in a local until the size has parsed
// too, so a failure leaves all three outputs as they were. "800x600:32" splits into "800x600" and
// "32".
bool parse_mode(const std::string& text, int32_t& width, int32_t& height, int32_t& bits) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    int32_t b = 0;
    if (!parse_int(std::string_view(text).substr(colon + 1), b) || (b != 16 && b != 24 && b != 32))
        return false;
    if (!parse_size(text.substr(0, colon), width, height)) return false;
    bits = b;
    return true;
}

// Compacts argv in place: kept is the next slot to fill and never passes i, so no unread word is
// overwritten. On false, *argc keeps its old value while argv may be partly shifted and options
// partly filled, so neither should be used further.
bool options_parse(int* argc, char** argv, Options& options, std::string& error) {
    int kept = 1;
    bool options_ended = false;
    for (int i = 1; i < *argc; ++i) {
        std::string word = argv[i];
        if (options_ended || word.rfind("--", 0) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        // A bare "--" is dropped itself, and every word after it is kept, even one that begins
        // with "--".
        if (word == "--") {
            options_ended = true;
            continue;
        }
        std::string name = word, value;
        // Only the first "=" separates, so "--data=a=b" has the value "a=b".
        const auto eq = word.find('=');
        const bool inline_value = eq != std::string::npos;
        if (inline_value) {
            name = word.substr(0, eq);
            value = word.substr(eq + 1);
        }
        if (takes_value(name)) {
            if (!inline_value) {
                if (i + 1 >= *argc) {
                    error = "option " + name + " needs a value";
                    return false;
                }
                // The next word is taken whatever it looks like. In "--from -1" the "-1" is the
                // value, refused as negative, and not a start position.
                value = argv[++i];
            }
            if (!apply(name, value, options, error)) return false;
        } else if (inline_value || !apply_flag(name, options)) {
            error = "unknown option " + word;
            return false;
        }
    }
    // C programs expect argv[argc] to be null. kept is at most the old *argc, so the slot exists.
    argv[kept] = nullptr;
    *argc = kept;
    // Debug mode runs for ever at the editor's pace: it is no run that
    // nobody watches or that is recorded frame by frame.
    if (options.debug) {
        // Looked at after the loop, so the order of the options doesn't matter. With several
        // conflicts only the first in this chain is named.
        const char* other = options.batch ? "--batch"
                            : !options.capture_out.empty() ? "--capture"
                            : options.timedemo ? "--timedemo"
                                               : nullptr;
        if (other) {
            error = std::string("--debug cannot be combined with ") + other;
            return false;
        }
    }
    return true;
}

// Lowers ASCII letters only, independent of the locale, so "ALSA" finds "alsa". driver is left
// alone when the name is unknown.
bool options_sound_driver(const std::string& name, SoundDriver& driver) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.empty()) lower = "default";
    for (const SoundName& s : sound_names)
        if (lower == s.name) {
            driver = s.driver;
            return true;
        }
    return false;
}

const char* options_usage() {
    // Built on the first call and kept in a static string, so the returned pointer stays valid
    // after the function returns.
    static const std::string text = [] {
        std::string drivers;
        for (const SoundName& s : sound_names) drivers += std::string(drivers.empty() ? "" : ", ") + s.name;
        return std::string(
                   "usage: nebelglanz [options] [START_SECONDS]\n"
                   "\n"
                   "Plays the show. START_SECONDS starts the music at that position.\n"
                   "\n"
                   "Before the show, a launcher window asks for the display mode, the texture\n"
                   "options and the sound driver. It does not appear when the command line\n"
                   "decides the display (--windowed, --fullscreen, --size), in batch runs\n"
                   "(--batch, or NEBEL_BATCH=1 in the environment), nor with --capture or\n"
                   "--timedemo; the show then takes the options below. Escape in the launcher\n"
                   "does nothing; \"Outta here!\" quits.\n"
                   "\n"
                   "Debug mode plays in a 320 x 240 window (--windowed WxH sets another size;\n"
                   "the window may be resized, and the picture follows), steered by the editor\n"
                   "(kelp live):\n"
                   "it moves the position and sends new timelines, the music loops and the\n"
                   "show wraps at its end. With --debug the show plays in debug mode and the\n"
                   "editor may connect before or after it starts; without it, the show asks\n"
                   "\"VEX_DEBUG_MODE=TRUE\" when an editor listens at start-up.\n"
                   "\n"
                   "options:\n"
                   "  --data DIR            change to the content directory DIR first\n"
                   "  --windowed WxH        play in a window (default 800x600); with --debug, the\n"
                   "                        size of debug mode's window (default 320x240)\n"
                   "  --fullscreen WxH:BITS play full screen in that mode\n"
                   "  --sound DRIVER        ") +
               drivers +
               " (any case; without the\n"
               "                        launcher; in it, the sound list decides)\n"
               "  --capture OUT         render every frame to OUT: a directory of PNG files,\n"
               "                        or a .mp4/.mkv video with the music\n"
               "  --from SECONDS        capture from this music position\n"
               "  --to SECONDS          capture up to this music position\n"
               "  --size WxH            window size of the capture\n"
               "  --every N             with --capture to a directory: write only the frames\n"
               "                        whose number is a multiple of N (all are still drawn)\n"
               "  --timedemo            draw every frame as fast as possible and report timings\n"
               "  --profile             with --timedemo: the time of every timeline action and\n"
               "                        drawing step, and the slowest frames\n"
               "  --debug               play in debug mode, with or without an editor yet\n"
               "  --batch               never open a dialog; messages go to standard error\n"
               "  --help                print this text\n"
               "  --version             print the version\n"
               "\n"
               "keys:\n"
               "  Escape                quit\n"
               "  d                     statistics overlay on / off\n"
               "\n"
               "environment:\n"
               "  NEBEL_BATCH=1         as --batch\n"
               "  NEBEL_LIVE_SOCKET     the editor's address: /path/to.sock or\n"
               "                        tcp:127.0.0.1:PORT (default: nebelglanz-live.sock\n"
               "                        in XDG_RUNTIME_DIR, else in /tmp/nebelglanz-live-UID)\n"
               "  XDG_RUNTIME_DIR       where the editor's socket is by default\n"
               "  NEBEL_TRACE_EXIT=1    name each exit action on standard error as it runs\n"
               "  DISPLAY               the X display to play on\n";
    }();
    return text.c_str();
}
