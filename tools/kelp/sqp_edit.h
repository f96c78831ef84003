// Edits of a timeline source (docs/timeline.md) that keep the author's text:
// each operation rewrites only the lines and words it changes, so comments,
// blank lines, order and spacing stay as written and a diff shows the edit
// alone. kelp studio applies the page's edits through it (docs/studio.md
// lists the operations); a history of whole texts gives undo and redo.
//
// Every edited text is compiled and checked as "kelp sqp compile" checks
// it (sqp_edit_check) before it is accepted; an operation the text cannot
// express exactly (a time that would not land on the frame asked for, a
// key out of order, a field the event cannot hold) refuses the whole step
// with a message and leaves the text as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "sqp_compile.h"

namespace kelp {

struct SqpEditResult {
    bool ok = false;
    std::string message;        // why the step was refused
    std::vector<uint8_t> text;  // the edited text when ok
    SqpCompiled compiled;       // and what it compiles to
};

// Applies ops (a JSON array of operations, docs/studio.md) to text, in
// order, as one step. Event ids are the events' indices in text, whatever
// the earlier operations of the step did to the order. options are those
// the text is compiled with (the scene scripts' names, when known).
SqpEditResult sqp_edit(std::span<const uint8_t> text, const nlohmann::json& ops,
                       const SqpCompileOptions& options = {});

// The one check an edited text must pass: it compiles, with the checks of
// kelp sqp compile (every command against the actions' declarations, every
// name against the scene scripts when options has them). Empty when it
// passes, else the first error as "line L, column C: message".
std::string sqp_edit_check(std::span<const uint8_t> text, SqpCompiled& compiled,
                           const SqpCompileOptions& options = {});

// The values a parameter takes over its event of length L, from the
// compiled file loaded and evaluated by the show's own reader and track
// code: what the show computes. At every local frame 0..L when that is at
// most points frames, else at points frames spread evenly from 0 to L.
// Empty when there is no such parameter, or for a spectrum band (it
// follows the music).
struct SqpCurve {
    int32_t length = 0;
    std::vector<int32_t> frames;
    std::vector<float> values;
};
SqpCurve sqp_param_curve(std::span<const uint8_t> compiled, std::size_t event, std::size_t command,
                         std::size_t param, int32_t points = 4096);
// What the show computes for that parameter at show frame F: the event's
// local time there (its speed and offset applied as the interpreter does)
// and the value. False when there is no such parameter, or for a spectrum.
bool sqp_param_at(std::span<const uint8_t> compiled, std::size_t event, std::size_t command, std::size_t param,
                  int32_t frame, int32_t& local, float& value);

// Whole texts, oldest first; at is the one on disk. A text that differs
// from the one at (a save from a text editor) becomes a step of its own.
struct SqpHistory {
    std::vector<std::vector<uint8_t>> texts;
    std::size_t at = 0;
    std::size_t limit = 500;  // steps kept
};
// Records text as the newest step unless it is the current one; the steps
// after the current one (the redo side) are dropped.
void history_push(SqpHistory& history, std::span<const uint8_t> text);
// The text to write for an undo or redo; null when there is none.
const std::vector<uint8_t>* history_undo(SqpHistory& history);
const std::vector<uint8_t>* history_redo(SqpHistory& history);

// Writes bytes to a new file beside path and renames it over path, so a
// reader (the editor's watcher, a text editor) sees the old or the new file
// and never half of one. False with a message.
bool write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error);

// The version of a text as the studio's API names it: a hash of its bytes.
std::string text_version(std::span<const uint8_t> text);

}  // namespace kelp
