// The program's own command-line options. They are taken out of the
// argument list before GLUT sees it and before the start position is
// counted, as glutInit takes out its own. Only words that begin with "--"
// are options: "-1" stays a start-position argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound.h"

struct Options {
    std::string data_dir;          // --data DIR: change to the content directory first
    bool fullscreen = false;       // --fullscreen WxH:BITS
    int32_t width = 800;           // --windowed WxH (default 800x600), --size WxH
    int32_t height = 600;
    int32_t bits = 32;
    bool batch = false;            // --batch: no dialogs
    bool help = false;
    bool version = false;
    std::string capture_out;       // --capture OUT (directory, .mp4 or .mkv)
    int32_t every = 0;             // --every N: a PNG capture writes only frames that are multiples of N
    bool timedemo = false;         // --timedemo
    bool profile = false;          // --profile
    double from_seconds = -1.0;    // --from SECONDS
    std::string from_text;         // --from as written
    bool size_given = false;       // --size or --windowed was given
    bool windowed_given = false;   // --windowed was given (debug mode's window takes its size)
    bool display_given = false;    // --windowed, --fullscreen or --size: no launcher
    double to_seconds = -1.0;      // --to SECONDS
    std::string sound;             // --sound default|none|alsa|jack, any case; empty when not given
    bool debug = false;            // --debug: debug mode, an editor connected now or later
};

// Parses and removes the program's options from argc/argv (argv[0] stays).
// Returns false with a message for an unknown option or a bad value.
bool options_parse(int* argc, char** argv, Options& options, std::string& error);

const char* options_usage();

// The sound driver a --sound name stands for (any case); false for a name
// that is none of them. An empty name is the default output.
bool options_sound_driver(const std::string& name, SoundDriver& driver);

// "800x600" and "800x600:32".
bool parse_size(const std::string& text, int32_t& width, int32_t& height);
bool parse_mode(const std::string& text, int32_t& width, int32_t& height, int32_t& bits);
