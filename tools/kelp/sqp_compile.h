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

struct SqpCompiled {
    bool ok = false;
    std::size_t line = 0;     // of the first error (1-based)
    std::string message;      // the error
    std::vector<uint8_t> bytes;  // the packed script when ok
    SqpFile file;             // and its fields
};

SqpCompiled sqp_compile(std::span<const uint8_t> text);

}  // namespace kelp
