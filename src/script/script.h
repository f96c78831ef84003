// The timeline script and its interpreter.
//
// The script: events on 64 layers, their commands and parameters, read from
// "scr\script.sqp" during loading or from a memory block that the live link
// delivers, and the evaluation of a parameter at a local time.
//
// The interpreter: each frame it walks layers first to last, picks each
// layer's active event and runs its commands. A command names a class and an
// action; the class's rows (script/actions.h, registered by the modules that
// own the records) say which parameter words the action reads and what it
// does with them. The "GL" class is the interpreter's own: frame state,
// full-screen polygons, viewports and copies of the frame into materials.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "script/actions.h"
#include "script/spline.h"

// Parameter modes as the editor writes them.
constexpr int32_t param_mode_constant = 0;
constexpr int32_t param_mode_linear = 1;    // keyed track, straight lines
constexpr int32_t param_mode_smooth = 2;    // keyed track, Hermite curve
constexpr int32_t param_mode_sine = 3;
constexpr int32_t param_mode_spectrum = 100;  // weighted band of the music spectrum
// The widest spectrum band, n = 511: all 512 bins. Wider widths read this band.
constexpr int64_t spectrum_band_widest = 511;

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
    // The author's section marks, in frames, ascending. The show does not
    // use them; capture and timedemo report per section.
    std::vector<int32_t> marker_frames;
};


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

// ---- The interpreter ----------------------------------------------------------

// One pass over a range of layers at one frame. Top-level passes come from
// the frame driver; "GL" "GRAB" runs nested passes that draw a range of
// layers at another time into a texture.
struct TimelinePass {
    TimelineScript* script = nullptr;
    int32_t frame = 0;           // F
    int32_t previous_frame = 0;  // P
    bool top_level = true;
    // A "VIEWPORT" or "GRAB" of this pass narrowed the viewport; the saved
    // one (x, y, width, height) is restored by the next widening command or
    // at the end of a top-level pass.
    bool viewport_set = false;
    std::array<int32_t, 4> saved_viewport{};
};

// One pass. With top_level, the basic OpenGL state is reset at its end
// (unless the frame lies past the script's end, when nothing happens at all).
void timeline_run(TimelineScript& script, int32_t current_frame, int32_t previous_frame,
                  bool top_level, int32_t first_layer, int32_t last_layer);

// Local time of an event at a frame: max(0, rnd((frame - start) * speed) + offset).
int32_t event_local_time(const TimelineEvent& event, int32_t frame);

// Whether an event runs at a frame: enabled, and start <= frame <= start + length.
bool event_active(const TimelineEvent& event, int32_t frame);

// The first event of the layer that is active at the frame, in file order, or null.
TimelineEvent* layer_active_event(TimelineScript& script, int32_t layer, int32_t frame);

// ---- Module state ---------------------------------------------------------------

// The polygon stipple pattern of "GL" "STATE" "STIPPLE": 32 rows of 4 bytes,
// the bottom row first, the most significant bit of a row's first byte its
// leftmost pixel. It starts as a drawn picture; "STIPPLE" -1 overwrites it
// with random bytes for good.
constexpr std::size_t gl_stipple_bytes = 128;

// Everything the module keeps between frames. The action rows and the
// pass-end hooks registered through script/actions.h are wiring made once at
// start-up, not state: they live in the interpreter and survive script_reset.
struct ScriptState {
    TimelineScript timeline_script;  // the show's one script
    std::array<uint8_t, gl_stipple_bytes> stipple{};
    // Bins summed by spectrum parameters so far: the work they cost, which
    // tests hold to its bound.
    uint64_t spectrum_bins_read = 0;
};

ScriptState& script_state();
inline TimelineScript& timeline_script() { return script_state().timeline_script; }
inline const std::array<uint8_t, gl_stipple_bytes>& gl_stipple_pattern() { return script_state().stipple; }

// An empty script and the initial stipple picture (tests).
void script_reset();
