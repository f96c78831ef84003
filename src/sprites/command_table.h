// The timeline's command table: every command of a timeline event names a
// class ("SPRITE", "MOVELIST", "GL", "SCENE3D") and an action within it. Each
// module that owns a class keeps its own rows here: the action word, the
// parameter words it reads with their kinds, and the function that does the
// work. The interpreter (script/interpreter.cpp) finds the row, evaluates the
// command's parameters at the event's local time into the call's working
// values, and calls the row's function once.
//
// The table lives below the script module so that the modules the
// interpreter dispatches to can define rows without depending on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/common.h"

// How an action reads a parameter: the evaluated value unchanged, its
// rounding (ties to even), whether it differs from 0, or the parameter's
// text field (not evaluated).
enum class ActionValueKind : uint8_t { real, integer, flag, text };

struct ActionWord {
    std::string_view word;  // parameter name, upper case ("R", "NAME")
    ActionValueKind kind;
};

// No action reads more parameter words than this.
constexpr std::size_t action_max_words = 12;

struct TimelinePass;     // the interpreter's per-pass state (script/interpreter.h)
struct TimelineCommand;  // the command being run (script/timeline.h)

// One call of an action. The working values are indexed like the row's
// words; a word that the command does not carry reads as 0 (text: empty).
struct ActionCall {
    int32_t time = 0;       // T: local time of the event at the pass's frame
    int32_t prev_time = 0;  // T_prev: the same at the previous drawn frame
    bool top_level = true;  // false inside a nested pass ("GL" "GRAB")
    std::array<float, action_max_words> values{};
    std::array<std::string_view, action_max_words> texts{};  // valid during the call
    TimelinePass* pass = nullptr;        // for the interpreter's own actions
    TimelineCommand* command = nullptr;  // the command itself (the "GRAB" write-back)

    float real(std::size_t i) const { return values[i]; }
    int32_t integer(std::size_t i) const { return rnd(values[i]); }
    bool flag(std::size_t i) const { return values[i] != 0.0f; }
    std::string_view text(std::size_t i) const { return texts[i]; }
};

using ActionFn = void (*)(ActionCall& call);

struct ActionRow {
    std::string_view action;           // action word, upper case
    std::span<const ActionWord> words;  // at most action_max_words
    ActionFn run;
};

// The rows of the classes whose actions live with the sprites. Empty until
// those actions are built; a command of a class or action without a row
// does nothing.
std::span<const ActionRow> sprite_actions();
std::span<const ActionRow> movelist_actions();
