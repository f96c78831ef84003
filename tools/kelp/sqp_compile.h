// The compiler of kelp sqp's text form (docs/timeline.md), shared by
// "kelp sqp compile" and "kelp live" (and kelp studio, which runs its
// editor), which compile on every save, and the dump that prints a file in
// that form.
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

// Where a part of the text stands: its line (1-based) and the columns of
// its first and one past its last byte (1-based), for tools that point into
// the source or, later, rewrite one value in place.
struct SqpExtent {
    std::size_t line = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct SqpSourceParam {
    SqpExtent value;  // the text after "NAME =" up to the end of the line or its comment
};

struct SqpSourceCommand {
    std::size_t line = 0;
    std::vector<SqpSourceParam> params;  // one per parameter, in order
};

struct SqpSourceEvent {
    std::size_t line = 0;
    std::vector<SqpSourceCommand> commands;  // one per command, in order
};

// A named place on the time line; its time also goes to the file's marker
// list (which the show never reads), its name only lives in the text.
struct SqpMarker {
    double seconds = 0.0;
    std::string name;
    std::size_t line = 0;
};

// What the text holds beyond the packed file: the source lines of every
// event and command, the tempo and the markers' names. None of it changes a
// byte of the compiled file.
struct SqpSource {
    double tempo = 0.0;            // beats a minute; 0 when the text gives none
    std::vector<SqpMarker> markers;
    std::vector<SqpSourceEvent> events;  // one per event of file.events
};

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
    SqpSource source;            // and where they stand in the text, when ok
};

SqpCompiled sqp_compile(std::span<const uint8_t> text, const SqpCompileOptions& options = {});

// "SOURCE:LINE:COLUMN: error: reason".
std::string sqp_finding_text(std::string_view source, const SqpFinding& finding);

// The text form of a file, as "kelp sqp dump" prints it (first line the
// comment naming the source, then "exact"). A file holds no tempo and no
// markers' names, so a dump has neither; compiling it gives the same bytes.
std::string sqp_dump_text(const SqpFile& file, std::string_view source);

// The scene scripts' names for a timeline source: those of the show
// directory data_dir (its loose scr/ files, else its nyx.dat) when it is
// given, otherwise those beside the source (the content folder's scr/
// holds both). False when no scene script is found there.
bool sqp_scene_names(const std::filesystem::path& source, const std::filesystem::path& data_dir,
                     SqpSceneNames& names);

}  // namespace kelp
