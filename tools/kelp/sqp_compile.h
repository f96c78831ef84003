// The compiler of kelp sqp's text form (docs/timeline.md), shared by
// "kelp sqp compile" and "kelp live", which compiles on every save, and the
// dump that prints a file in that form.
//
// A source is checked twice. Its form: what the file can hold (layers to
// 255, any class word, any double), refused with one error at the first
// fault. And, unless the source asks to be taken exactly as it is (a first
// line "exact", which every dump writes, or SqpCompileOptions::exact), what
// the show will make of it: every command against the actions' own
// parameter declarations (script/actions.h), every number against what the
// show's single-precision values hold, every layer against the layers the
// show draws, and every name against the scene scripts when they are known.
// Those findings are all reported, each with its line and column; one
// error among them and nothing is compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "script/script_local.h"

namespace kelp {

enum class SqpSeverity : uint8_t { warning, error };

struct SqpFinding {
    SqpSeverity severity = SqpSeverity::error;
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in bytes
    std::string message;     // one line
};

// What the scene scripts define, upper-cased as the engine reads them.
struct SqpSceneNames {
    std::vector<std::string> sprites;
    std::vector<std::string> movelists;
    std::vector<std::string> scenes;
    std::vector<std::string> materials;
};

struct SqpCompileOptions {
    bool exact = false;                     // the file as written: form only
    const SqpSceneNames* names = nullptr;   // when the scene scripts are known
};

// Where an event of the source begins, and each of its commands.
struct SqpEventLines {
    std::size_t event = 0;
    std::vector<std::size_t> commands;
};

struct SqpCompiled {
    bool ok = false;
    bool exact = false;  // the authoring checks were off
    // Every finding in the order of the source; when !ok, at least one error.
    std::vector<SqpFinding> findings;
    // The first error (when !ok), for callers that show one line.
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
    std::vector<uint8_t> bytes;  // the packed script when ok
    SqpFile file;                // and its fields
    std::vector<SqpEventLines> lines;  // of every event, when ok
};

SqpCompiled sqp_compile(std::span<const uint8_t> text, const SqpCompileOptions& options = {});

// "SOURCE:LINE:COLUMN: error: reason".
std::string sqp_finding_text(std::string_view source, const SqpFinding& finding);

// The text form of a file, as "kelp sqp dump" prints it (first line the
// comment naming the source, then "exact").
std::string sqp_dump_text(const SqpFile& file, std::string_view source);

// The scene scripts' names for a timeline source: those of the show
// directory data_dir (its loose scr/ files, else its nyx.dat) when it is
// given, otherwise those beside the source (the content folder's scr/
// holds both). False when no scene script is found there.
bool sqp_scene_names(const std::filesystem::path& source, const std::filesystem::path& data_dir,
                     SqpSceneNames& names);

}  // namespace kelp
