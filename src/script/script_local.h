// What the script module's own files and the author's tool (kelp sqp, kelp
// check) share beyond the public interface in script/script.h: the .sqp file
// exactly as stored, and the interpreter's own pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "script/script.h"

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

// ---- The interpreter's pieces -------------------------------------------------------

// Layers are stored as bytes; no event lies outside 0..255, so a pass over a
// wider range needs to look no further.
constexpr int32_t timeline_layer_last = 255;

// Runs one command of an event in a pass: finds its row, evaluates the
// parameters the row reads at the event's local time and calls the action.
void command_run(TimelinePass& pass, const TimelineEvent& event, TimelineCommand& command);

// The rows of the interpreter's own "GL" class.
std::span<const ActionRow> gl_actions();

// The picture the stipple pattern starts as.
const std::array<uint8_t, gl_stipple_bytes>& gl_stipple_picture();
