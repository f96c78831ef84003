// The interpreter's protocol: how a timeline command reaches the module that
// owns what it changes.
//
// Every command of a timeline event names a class ("SPRITE", "MOVELIST",
// "GL", "SCENE3D") and an action within it. The module that owns a class's
// records defines the class's rows in its own folder: the action word, the
// parameter words it reads with their kinds, and the function that does the
// work. The program registers those rows once at start-up; the interpreter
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

struct ActionWord {
    std::string_view word;  // parameter name, upper case ("R", "NAME")
    ActionValueKind kind;
};

// No action reads more parameter words than this ("SCENE3D" "PARSYS" reads
// 23). A row with more words is a programming error: actions_register stops
// the program on one, and action_rows_fit lets a module's table check itself
// at compile time, so no word is ever dropped.
constexpr std::size_t action_max_words = 32;

struct TimelinePass;     // the interpreter's per-pass state (script/script.h)
struct TimelineCommand;  // the command being run (script/script.h)

// One call of an action. The working values are indexed like the row's
// words; a word that the command does not carry reads as 0 (text: empty,
// text list: no entries).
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

    float real(std::size_t i) const { return values[i]; }
    int32_t integer(std::size_t i) const { return rnd(values[i]); }
    bool flag(std::size_t i) const { return values[i] != 0.0f; }
    std::string_view text(std::size_t i) const { return texts[i]; }
    std::span<const std::string_view> text_list(std::size_t i) const { return text_lists[i]; }
};

using ActionFn = void (*)(ActionCall& call);

struct ActionRow {
    std::string_view action;           // action word, upper case
    std::span<const ActionWord> words;  // at most action_max_words
    ActionFn run;
};

// Whether every row reads at most action_max_words words; for a
// static_assert next to a module's table.
constexpr bool action_rows_fit(std::span<const ActionRow> rows) {
    for (const ActionRow& row : rows)
        if (row.words.size() > action_max_words) return false;
    return true;
}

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

// A reset run at the end of every top-level pass, after the interpreter's
// own. Hooks run in the order they were added; adding one twice adds it once.
using PassEndHook = void (*)();
void pass_end_hook_add(PassEndHook hook);
