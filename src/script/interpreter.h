// The timeline interpreter: each frame it walks layers first to last, picks
// each layer's active event and runs its commands. A command names a class
// and an action; the class's rows in the command table (sprites/
// command_table.h) say which parameter words the action reads and what it
// does with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "script/timeline.h"
#include "sprites/command_table.h"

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

// The command table's row for a class and action word, or null.
const ActionRow* command_row(std::string_view class_word, std::string_view action);

// Runs one command of an event in a pass: finds its row, evaluates the
// parameters the row reads at the event's local time and calls the action.
void command_run(TimelinePass& pass, const TimelineEvent& event, TimelineCommand& command);

// The rows of the "SCENE3D" class, owned by the 3D scene commands.
std::span<const ActionRow> scene3d_actions();
