// The interpreter's protocol: how a timeline command reaches the module that
// owns what it changes.
//
// Every command of a timeline event names a class ("SPRITE", "MOVELIST",
// "GL", "SCENE3D") and an action within it. The module that owns a class's
// records defines the class's rows in its own folder: the action word, the
// declaration of every parameter it reads, and the function that does the
// work. The declarations are the one description of the timeline's
// vocabulary: the interpreter fills a call from them, the handler reads
// its parameters through them by name, and kelp prints and checks them
// ("kelp sqp actions" writes docs/actions.md from them). The program registers those rows once at start-up; the interpreter
// finds the row, evaluates the command's parameters at the event's local
// time into the call's working values, and calls the row's function once.
// The "GL" rows are the interpreter's own and need no registration.
//
// The interpreter also resets the basic OpenGL state at the end of every
// top-level pass. Modules above it that change more state (the 3D renderer)
// add their own reset to that end through a hook, so the interpreter never
// needs to know them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/common.h"

// How an action reads a parameter: the evaluated value unchanged, its
// rounding (ties to even), whether it differs from 0, or the parameter's
// text field (not evaluated).
//
// A command may carry a word more than once. For every kind but text_list
// the last one counts: it overrides the earlier ones. A text_list word keeps
// them all: ActionCall::text_list lists the texts of every parameter of that
// word in the command's order (an action that draws several scenes in one
// command, "SCENE3D" "RENDER", reads its "NAME"s so); ActionCall::text still
// gives the last one.
enum class ActionValueKind : uint8_t { real, integer, flag, text, text_list };

// What a parameter's value means, for the tools that check a timeline and
// offer its parameters: a number, the name of records of one sort, free
// text, or one word of the parameter's list of choices (a number standing
// for a word, or a text that must be one of the words).
enum class ActionParamKind : uint8_t {
    number,
    sprite,
    movelist,
    scene,
    object,
    light,
    particle_system,
    material,
    camera,
    text,
    word,
};

// How a name parameter finds its records: by a part of their name, by a
// part of their upper-cased name, or by the whole (upper-cased) name.
// Timeline texts are compared as they are.
enum class ActionMatch : uint8_t { none, part, upper_part, exact, upper_exact };

// What the engine does with a value beyond one end of a range: it ignores
// it (the action, or this parameter's part of it, changes nothing) or it
// clamps it to that end.
enum class OutOfRange : uint8_t { ignored, clamped };

struct ActionRange {
    float min = 0.0f;
    float max = 0.0f;
    OutOfRange below = OutOfRange::ignored;
    OutOfRange above = OutOfRange::ignored;
};

constexpr ActionRange range_ignored(float min, float max) {
    return {min, max, OutOfRange::ignored, OutOfRange::ignored};
}
constexpr ActionRange range_clamped(float min, float max) {
    return {min, max, OutOfRange::clamped, OutOfRange::clamped};
}

// One word of a parameter's list. A number parameter compares its rounded
// value with `value`; a text parameter compares its text with `word`, and
// `value` is then what the word stands for in the engine (its position
// where nothing else fits). `values` lists, where a word
// decides what another parameter means ("GL" "STATE": NAME picks the
// state, VALUE sets it), that parameter's words for this one.
struct ActionChoice {
    std::string_view word;
    int32_t value = 0;
    std::string_view help;
    std::span<const ActionChoice> values{};
};

// One parameter of an action: the declaration the interpreter fills the
// call from, the handler reads by name, and the tools print and check.
// An absent parameter reads as `fallback` (a text as empty). `range` is
// given only where the action's behaviour defines one.
struct ActionParam {
    std::string_view name;  // upper case ("R", "NAME")
    ActionValueKind read = ActionValueKind::real;
    ActionParamKind kind = ActionParamKind::number;
    std::string_view help;  // one line
    ActionMatch match = ActionMatch::none;
    float fallback = 0.0f;
    std::optional<ActionRange> range{};
    std::span<const ActionChoice> choices{};

    constexpr ActionParam within(ActionRange r) const {
        ActionParam p = *this;
        p.range = r;
        return p;
    }
    constexpr ActionParam choosing(std::span<const ActionChoice> words) const {
        ActionParam p = *this;
        p.kind = ActionParamKind::word;
        p.choices = words;
        return p;
    }
};

// Declarations by sort, so that a module's table reads as a list.
constexpr ActionParam param_real(std::string_view name, std::string_view help) {
    return {name, ActionValueKind::real, ActionParamKind::number, help};
}
constexpr ActionParam param_integer(std::string_view name, std::string_view help) {
    return {name, ActionValueKind::integer, ActionParamKind::number, help};
}
constexpr ActionParam param_flag(std::string_view name, std::string_view help) {
    return {name, ActionValueKind::flag, ActionParamKind::number, help};
}
constexpr ActionParam param_text(std::string_view name, std::string_view help) {
    return {name, ActionValueKind::text, ActionParamKind::text, help};
}
// A name of records of a sort, found as `match` says.
constexpr ActionParam param_name(std::string_view name, ActionParamKind kind, ActionMatch match,
                                 std::string_view help) {
    return {name, ActionValueKind::text, kind, help, match};
}

// No action reads more parameters than this ("SCENE3D" "PARSYS" reads 23).
// A row with more is a programming error: actions_register stops the
// program on one, and action_rows_fit lets a module's table check itself at
// compile time, so no parameter is ever dropped.
constexpr std::size_t action_max_words = 32;

// A handler's way to a parameter: its position in the row's declaration,
// found by name at compile time, with the way it is read in its type. A
// name the row does not declare, or a read the declaration does not make,
// stops the build (action_arg throws during constant evaluation).
template <ActionValueKind Read>
struct ActionArg {
    std::size_t index;
};

template <ActionValueKind Read>
consteval ActionArg<Read> action_arg(std::span<const ActionParam> params, std::string_view name) {
    for (std::size_t i = 0; i < params.size() && i < action_max_words; ++i) {
        if (params[i].name != name) continue;
        if (params[i].read != Read) throw "the parameter is declared with another read kind";
        return ActionArg<Read>{i};
    }
    throw "the row declares no parameter of that name (within the words a call holds)";
}

using RealArg = ActionArg<ActionValueKind::real>;
using IntegerArg = ActionArg<ActionValueKind::integer>;
using FlagArg = ActionArg<ActionValueKind::flag>;
using TextArg = ActionArg<ActionValueKind::text>;
using TextListArg = ActionArg<ActionValueKind::text_list>;

consteval RealArg real_arg(std::span<const ActionParam> params, std::string_view name) {
    return action_arg<ActionValueKind::real>(params, name);
}
consteval IntegerArg integer_arg(std::span<const ActionParam> params, std::string_view name) {
    return action_arg<ActionValueKind::integer>(params, name);
}
consteval FlagArg flag_arg(std::span<const ActionParam> params, std::string_view name) {
    return action_arg<ActionValueKind::flag>(params, name);
}
consteval TextArg text_arg(std::span<const ActionParam> params, std::string_view name) {
    return action_arg<ActionValueKind::text>(params, name);
}
consteval TextListArg text_list_arg(std::span<const ActionParam> params, std::string_view name) {
    return action_arg<ActionValueKind::text_list>(params, name);
}

struct TimelinePass;     // the interpreter's per-pass state (script/script.h)
struct TimelineCommand;  // the command being run (script/script.h)

// One call of an action. The working values are indexed like the row's
// declarations; a parameter that the command does not carry reads as its
// declared fallback (text: empty, text list: no entries).
struct ActionCall {
    int32_t time = 0;       // T: local time of the event at the pass's frame
    int32_t prev_time = 0;  // T_prev: the same at the previous drawn frame
    bool top_level = true;  // false inside a nested pass ("GL" "GRAB")
    std::array<float, action_max_words> values{};
    std::array<std::string_view, action_max_words> texts{};  // valid during the call
    // Filled for text_list words only: every text of the word, in order.
    std::array<std::vector<std::string_view>, action_max_words> text_lists{};
    TimelinePass* pass = nullptr;        // for the interpreter's own actions
    TimelineCommand* command = nullptr;  // the command itself (the "GRAB" write-back)

    float real(RealArg a) const { return values[a.index]; }
    int32_t integer(IntegerArg a) const { return rnd(values[a.index]); }
    bool flag(FlagArg a) const { return values[a.index] != 0.0f; }
    std::string_view text(TextArg a) const { return texts[a.index]; }
    std::string_view text(TextListArg a) const { return texts[a.index]; }  // the last one
    std::span<const std::string_view> text_list(TextListArg a) const { return text_lists[a.index]; }
};

using ActionFn = void (*)(ActionCall& call);

struct ActionRow {
    std::string_view action;              // action word, upper case
    std::span<const ActionParam> params;  // at most action_max_words
    ActionFn run;
    std::string_view help{};  // one line: what the action does
};

// Whether every row reads at most action_max_words parameters; for a
// static_assert next to a module's table.
constexpr bool action_rows_fit(std::span<const ActionRow> rows) {
    for (const ActionRow& row : rows)
        if (row.params.size() > action_max_words) return false;
    return true;
}

// ---- Words shared by several classes ---------------------------------------

// Blend functions, by the number "GL" "STATE" "BLENDFUNC" and "SCENE3D"
// "PARSYS" "BLENDFUNC" give; other numbers keep the blending.
constexpr int32_t blend_func_alpha = 0;     // source alpha, one minus source alpha
constexpr int32_t blend_func_add_alpha = 1; // source alpha, one
constexpr int32_t blend_func_add = 2;       // one, one
constexpr int32_t blend_func_multiply = 3;  // destination colour, source colour
constexpr int32_t blend_func_product = 4;   // source alpha, source colour

inline constexpr ActionChoice blend_func_choices[] = {
    {"ALPHA", blend_func_alpha, "normal transparency by alpha"},
    {"ADDALPHA", blend_func_add_alpha, "additive by alpha"},
    {"ADD", blend_func_add, "additive"},
    {"MULTIPLY", blend_func_multiply, "multiply (twice the product)"},
    {"PRODUCT", blend_func_product, "alpha plus product"},
};

// The command classes, in the order of their words below.
enum class ActionClass : uint8_t { sprite, movelist, gl, scene3d };
constexpr std::size_t action_class_count = 4;
constexpr std::array<std::string_view, action_class_count> action_class_words = {"SPRITE", "MOVELIST", "GL",
                                                                                  "SCENE3D"};

// The class of a command's class word, if it is one.
std::optional<ActionClass> action_class_of(std::string_view class_word);

// Makes rows the actions of a class, replacing what the class had. The rows
// must outlive the program's use of them (module-level tables do) and fit
// (action_rows_fit); a row with more words stops the program with a message.
// A class without rows, or a command whose action has no row, does nothing.
void actions_register(ActionClass action_class, std::span<const ActionRow> rows);

// The rows a class has now ("GL": the interpreter's own from the start).
std::span<const ActionRow> actions_of(ActionClass action_class);

// The row for a class word and action word, or null.
const ActionRow* command_row(std::string_view class_word, std::string_view action);

// The row of a class for an action word, or null.
const ActionRow* action_row(ActionClass action_class, std::string_view action);

// The declaration of a row's parameter of that name, or null.
const ActionParam* action_param(const ActionRow& row, std::string_view name);

// The words the tools print for a read kind, a meaning and a match
// ("real", "sprite", "part of the name").
std::string_view action_value_kind_word(ActionValueKind kind);
std::string_view action_param_kind_word(ActionParamKind kind);
std::string_view action_match_words(ActionMatch match);

// A reset run at the end of every top-level pass, after the interpreter's
// own. Hooks run in the order they were added; adding one twice adds it once.
using PassEndHook = void (*)();
void pass_end_hook_add(PassEndHook hook);
