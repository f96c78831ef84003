/*
 * Turns a frame number into OpenGL work by walking layers in ascending order, taking one active
 * event per layer and running its commands through tables of action rows. Those tables and the
 * pass-end hooks sit in one process-wide table that must be filled before the first pass. For each
 * command the parameters are evaluated at the event's local time into a fresh call record, which
 * the row's function receives. State set by one command stays in force for later ones until a
 * top-level pass resets it at the end.
 */
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/profile.h"
#include "script/script_local.h"

namespace {

// The program's wiring: each class's rows and the resets added to the end of
// a top-level pass. Filled at start-up, read by every command afterwards.
struct ActionTable {
    // Indexed by the value of ActionClass. A class that nobody registered keeps an empty span, so
    // its commands find no row.
    std::array<std::span<const ActionRow>, action_class_count> rows{};
    std::vector<PassEndHook> pass_end_hooks;
};

// Built on first use, so registration from another file's static initialiser works whatever the
// initialisation order.
ActionTable& action_table() {
    static ActionTable table = [] {
        ActionTable t;
        t.rows[static_cast<std::size_t>(ActionClass::gl)] = gl_actions();
        return t;
    }();
    return table;
}

int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The basic state every top-level pass leaves behind, whatever its commands
// changed.
void pass_end_reset(TimelinePass& pass) {
    if (pass.viewport_set) {
        glViewport(pass.saved_viewport[0], pass.saved_viewport[1], pass.saved_viewport[2],
                   pass.saved_viewport[3]);
        pass.viewport_set = false;
    }
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glEnable(GL_TEXTURE_2D);
    // glClear obeys the depth and colour masks, so a mask left off by a command would stop later
    // clears from taking effect.
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Hooks run last, in the order they were added, and so have the final say over the state set
    // above.
    for (PassEndHook hook : action_table().pass_end_hooks) hook();
}

}  // namespace

int32_t event_local_time(const TimelineEvent& event, int32_t frame) {
    // The subtraction is done in 64 bits because frames far apart would overflow int32. With start
    // 100, speed 0.5 and offset 10, frame 160 gives 30 + 10 = 40.
    const long double elapsed = static_cast<long double>(int64_t{frame} - event.start) * event.speed;
    const int64_t t = int64_t{rnd(elapsed)} + event.time_offset;
    // A frame before the start can give a negative time, which becomes 0; in the same example
    // frame 60 gives -20 + 10 = -10, hence 0.
    return saturate(std::max<int64_t>(0, t));
}

bool event_active(const TimelineEvent& event, int32_t frame) {
    // Both ends count: start 100 with length 20 runs on frames 100 to 120, which is 21 frames, and
    // length 0 still runs for one. The 64-bit sum keeps a huge length from wrapping.
    return event.enabled && event.start <= frame && int64_t{frame} <= int64_t{event.start} + event.length;
}

TimelineEvent* layer_active_event(TimelineScript& script, int32_t layer, int32_t frame) {
    for (TimelineEvent& event : script.events)
        if (event.layer == layer && event_active(event, frame)) return &event;
    // The pointer returned above refers into script.events, so it holds only while that vector is
    // not resized.
    return nullptr;
}

std::optional<ActionClass> action_class_of(std::string_view class_word) {
    // The position in action_class_words is cast straight to the enum, so the words must stay in
    // enum order.
    for (std::size_t i = 0; i < action_class_count; ++i)
        if (action_class_words[i] == class_word) return static_cast<ActionClass>(i);
    return std::nullopt;
}

void actions_register(ActionClass action_class, std::span<const ActionRow> rows) {
    // All rows are checked before anything is stored. Too many parameter words would overrun the
    // fixed arrays of a call, so start-up stops here.
    for (const ActionRow& row : rows) {
        if (row.params.size() <= action_max_words) continue;
        std::fprintf(stderr, "action %.*s reads %zu parameter words, more than the %zu the interpreter holds\n",
                     static_cast<int>(row.action.size()), row.action.data(), row.params.size(), action_max_words);
        std::abort();
    }
    // Replaces whatever rows the class had. Only the span is kept, so the rows themselves must
    // outlive every later lookup.
    action_table().rows[static_cast<std::size_t>(action_class)] = rows;
}

std::span<const ActionRow> actions_of(ActionClass action_class) {
    return action_table().rows[static_cast<std::size_t>(action_class)];
}

const ActionRow* command_row(std::string_view class_word, std::string_view action) {
    const std::optional<ActionClass> cls = action_class_of(class_word);
    if (!cls) return nullptr;
    return action_row(*cls, action);
}

const ActionRow* action_row(ActionClass action_class, std::string_view action) {
    for (const ActionRow& row : actions_of(action_class))
        if (row.action == action) return &row;
    return nullptr;
}

const ActionParam* action_param(const ActionRow& row, std::string_view name) {
    for (const ActionParam& param : row.params)
        if (param.name == name) return &param;
    return nullptr;
}

std::string_view action_value_kind_word(ActionValueKind kind) {
    switch (kind) {
    case ActionValueKind::real: return "real";
    case ActionValueKind::integer: return "integer";
    case ActionValueKind::flag: return "flag";
    case ActionValueKind::text: return "text";
    case ActionValueKind::text_list: return "text list";
    }
    return "?";
}

std::string_view action_param_kind_word(ActionParamKind kind) {
    switch (kind) {
    case ActionParamKind::number: return "number";
    case ActionParamKind::sprite: return "sprite";
    case ActionParamKind::movelist: return "move list";
    case ActionParamKind::scene: return "scene";
    case ActionParamKind::object: return "object";
    case ActionParamKind::light: return "light";
    case ActionParamKind::particle_system: return "particle system";
    case ActionParamKind::material: return "material";
    case ActionParamKind::camera: return "camera";
    case ActionParamKind::text: return "text";
    case ActionParamKind::word: return "word";
    }
    return "?";
}

std::string_view action_match_words(ActionMatch match) {
    switch (match) {
    case ActionMatch::none: return "";
    case ActionMatch::part: return "part of the name";
    case ActionMatch::upper_part: return "part of the upper-cased name";
    case ActionMatch::exact: return "the exact name";
    case ActionMatch::upper_exact: return "the exact upper-cased name";
    }
    return "?";
}

void pass_end_hook_add(PassEndHook hook) {
    std::vector<PassEndHook>& hooks = action_table().pass_end_hooks;
    // Duplicates are dropped so that a hook runs once per pass. A hook must not add hooks while it
    // runs, as growing the vector would invalidate the loop in pass_end_reset.
    if (hook != nullptr && std::find(hooks.begin(), hooks.end(), hook) == hooks.end()) hooks.push_back(hook);
}

void command_run(TimelinePass& pass, const TimelineEvent& event, TimelineCommand& command) {
    const ActionRow* row = command_row(command.class_name, command.action);
    if (row == nullptr || row->run == nullptr) return;

    ActionCall call;
    call.time = event_local_time(event, pass.frame);
    // Uses the same mapping as time, so a previous frame from before the event's start is also
    // held at 0 or above.
    call.prev_time = event_local_time(event, pass.previous_frame);
    call.top_level = pass.top_level;
    // The pass lives on the stack of timeline_run, so an action must not keep this pointer after
    // it returns.
    call.pass = &pass;
    call.command = &command;

    // Every working value starts as its declaration's fallback. Each
    // parameter whose name the action declares sets that working value; a
    // later one of the same name overrides an earlier one. A text-list word
    // also keeps every text in order. (Registered rows never declare more
    // parameters than the call holds; the bound only keeps a row that
    // bypassed registration inside the arrays.)
    const std::size_t words = std::min(row->params.size(), action_max_words);
    for (std::size_t w = 0; w < words; ++w) call.values[w] = row->params[w].fallback;
    for (const TimelineParam& param : command.params) {
        // The search goes on after a match, so a name the row declares twice fills both words.
        for (std::size_t w = 0; w < words; ++w) {
            if (row->params[w].name != param.name) continue;
            switch (row->params[w].read) {
            case ActionValueKind::text_list:
                call.text_lists[w].push_back(param.text);
                // The list keeps each text, while this single slot ends up with the last one.
                call.texts[w] = param.text;
                break;
            case ActionValueKind::text:
                call.texts[w] = param.text;
                break;
            default:
                call.values[w] = param_eval(param, call.time, event.length);
                break;
            }
        }
    }
    if (profile_on()) {
        // The label string is built only while profiling. The scope covers the action itself, not
        // the parameter evaluation above.
        const ProfileScope measured(ProfileKind::action, command.class_name + " " + command.action);
        row->run(call);
    } else {
        row->run(call);
    }
}

void timeline_run(TimelineScript& script, int32_t current_frame, int32_t previous_frame,
                  bool top_level, int32_t first_layer, int32_t last_layer) {
    // The end frame itself still runs: with end_frame 600, frame 600 is drawn and 601 is not.
    if (script.end_frame < current_frame) return;

    TimelinePass pass;
    pass.script = &script;
    pass.frame = current_frame;
    pass.previous_frame = previous_frame;
    pass.top_level = top_level;

    // A range of -5 to 1000 becomes 0 to 255, and a range whose first layer exceeds its last runs
    // nothing.
    const int32_t first = std::max(first_layer, 0);
    const int32_t last = std::min(last_layer, timeline_layer_last);
    for (int32_t layer = first; layer <= last; ++layer) {
        TimelineEvent* event = layer_active_event(script, layer, current_frame);
        if (event == nullptr) continue;
        // Commands are taken by index: a nested pass may run while this
        // loop is in progress, but nothing adds or removes commands then.
        for (std::size_t c = 0; c < event->commands.size(); ++c)
            command_run(pass, *event, event->commands[c]);
    }

    // A nested pass runs in the middle of an outer one; resetting there would wipe blending,
    // stencil or depth state that the outer pass's earlier commands set up.
    if (top_level) pass_end_reset(pass);
}
