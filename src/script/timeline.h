// The timeline script: events on 64 layers, their commands and parameters,
// read from "scr\script.sqp" during loading or from a memory block that the
// live link delivers, and the evaluation of a parameter at a local time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/common.h"
#include "script/spline.h"

// Parameter modes as the editor writes them.
constexpr int32_t param_mode_constant = 0;
constexpr int32_t param_mode_linear = 1;    // keyed track, straight lines
constexpr int32_t param_mode_smooth = 2;    // keyed track, Hermite curve
constexpr int32_t param_mode_sine = 3;
constexpr int32_t param_mode_spectrum = 100;  // weighted band of the music spectrum

struct TimelineParam {
    ShortStr name;        // upper case, e.g. "NAME", "SPEED", "R"
    int32_t mode = param_mode_constant;
    float constant = 0.0f;
    float frequency = 0.0f;  // sine: periods per event; spectrum: band centre (fraction)
    float amplitude = 0.0f;
    float offset = 0.0f;
    float phase = 0.0f;      // radians; spectrum: band width (fraction)
    float minimum = 0.0f;    // clamps, applied in every mode
    float maximum = 0.0f;
    ShortStr text;           // names of sprites, scenes, materials...
    SplineTrack track;       // modes 1 and 2, value in x, times in local frames
};

struct TimelineCommand {
    ShortStr class_name;  // "SPRITE", "MOVELIST", "GL" or "SCENE3D"
    ShortStr action;      // e.g. "RENDER", "FOG"
    std::vector<TimelineParam> params;
};

struct TimelineEvent {
    int32_t start = 0;        // first frame
    int32_t length = 0;       // active from start to start + length, both included
    int32_t time_offset = 0;  // frames added to the local time
    int32_t layer = 0;        // 0..255 as stored; the show draws 0..63
    float speed = 0.0f;       // elapsed frames to local time
    std::vector<TimelineCommand> commands;
    bool enabled = false;
};

struct TimelineScript {
    int32_t start_frame = 0;  // where the show starts and, in debug mode, wraps to
    int32_t end_frame = 0;    // last frame of the show
    std::vector<TimelineEvent> events;
};

// The show's one script.
extern TimelineScript timeline_script;

// Readers: the old content is released first. A script cut short keeps its
// header fields as far as they were read and every event that was read in
// full; the event in which the data ran out and everything after it are
// dropped (see sqp_read).
void timeline_load_file(TimelineScript& script, const char* name);
void timeline_load_memory(TimelineScript& script, const uint8_t* data, std::size_t length);

// The value of a parameter at local time T (frames) of an event of length L
// frames, clamped to the parameter's minimum and maximum. Allocates nothing.
// Modes outside the editor's list, and keyed modes whose track is empty,
// give the constant.
float param_eval(const TimelineParam& param, int32_t time, int32_t length);

// Time in seconds as the file stores it, to frames: rnd(seconds * 60).
int32_t timeline_frames(double seconds);

// ---- The file as written ---------------------------------------------------
// Every field of a .sqp file exactly as stored: texts in their original case
// and length, times in seconds, phases in degrees, the ignored fields too.
// The loader turns this into a TimelineScript; the author's tool dumps and
// rebuilds it byte for byte.

struct SqpKey {
    double fraction = 0.0;  // of the event, 0..1
    double value = 0.0;
};

struct SqpParam {
    std::string name;
    uint8_t mode = 0;
    double constant = 0.0;
    double frequency = 0.0;
    double amplitude = 0.0;
    double offset = 0.0;
    double phase_deg = 0.0;
    uint8_t key_count = 0;     // as promised by the file
    std::vector<SqpKey> keys;  // as read: stops after a fraction above 0.999
    double minimum = 0.0;
    double maximum = 0.0;
    std::string text;
};

struct SqpCommand {
    std::string class_name;
    std::string action;
    std::vector<SqpParam> params;  // the count is a byte
};

struct SqpEvent {
    std::string name;
    int32_t aux_int = 0;      // ignored by the show
    double start = 0.0;       // seconds
    double time_offset = 0.0;
    double length = 0.0;
    uint8_t layer = 0;
    uint8_t aux_byte1 = 0;    // ignored by the show
    uint8_t aux_byte2 = 0;    // ignored by the show
    double speed = 0.0;
    uint8_t enabled = 0;      // non-zero: enabled
    std::vector<SqpCommand> commands;  // the count is a byte
};

struct SqpFile {
    std::string header1;      // ignored by the show
    std::string header2;      // ignored by the show
    double start = 0.0;       // seconds
    std::string aux_text;     // ignored by the show
    double aux_real1 = 0.0;   // ignored by the show
    double end = 0.0;         // seconds
    double aux_real2 = 0.0;   // ignored by the show
    std::string title;
    std::vector<double> markers;  // seconds
    int32_t aux_int = 0;      // ignored by the show
    std::vector<SqpEvent> events;
};

struct SqpReadResult {
    bool complete = false;         // every element the counts promised was there
    std::size_t stop_offset = 0;   // where reading stopped (the data's length if complete)
    std::string stopped_in;        // what was being read when the data ran out
    std::size_t trailing_bytes = 0;  // bytes after the last event (complete files)
    std::size_t odd_line_ends = 0;   // lines whose CR was not followed by LF
    bool header_complete = false;  // elements 1 to 12 were all read
    bool negative_count = false;   // a marker or event count below 0, read as none
};

// Reads the packed format. It never reads past the data. When the data ends
// early, file holds the header fields read so far and the events read in
// full; the event being read is dropped. A line needs its CR; the byte after
// the CR is skipped when there is one (a missing final byte after the very
// last CR is not an error). Negative counts read as zero.
SqpReadResult sqp_read(std::span<const uint8_t> data, SqpFile& file);

// Writes the packed format: lines end in CR LF, the key count is the
// parameter's key_count (keys as given), the other counts are the sizes of
// the lists. The caller keeps every list at 255 entries or fewer.
std::vector<uint8_t> sqp_write(const SqpFile& file);

// Fills a script from a file model (upper-casing and cutting the texts,
// converting times to frames and narrowing to float32).
void timeline_from_sqp(const SqpFile& file, TimelineScript& script);
