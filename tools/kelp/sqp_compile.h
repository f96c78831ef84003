// The compiler of kelp sqp's text form (docs/timeline.md), shared by
// "kelp sqp compile" and "kelp live", which compiles on every save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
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

struct SqpCompiled {
    bool ok = false;
    std::size_t line = 0;     // of the first error (1-based)
    std::size_t column = 0;   // of the word the error is about (1-based), 0 when the whole line
    std::string message;      // the error
    std::vector<uint8_t> bytes;  // the packed script when ok
    SqpFile file;             // and its fields
    SqpSource source;         // and where they stand in the text
};

SqpCompiled sqp_compile(std::span<const uint8_t> text);

}  // namespace kelp
