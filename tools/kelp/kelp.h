// kelp: the author's tool. Every subcommand registers itself from its own
// source file with KELP_COMMAND, so adding one touches no other file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_io.h"

namespace kelp {

// args holds the words after the subcommand name ("kelp pak build A D" gives
// {"build", "A", "D"} to the "pak" command). Returns the process exit code.
using CommandFn = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* summary;  // one line for "kelp --help"
    CommandFn run;
};

bool register_command(const Command& command);

// Prints "kelp: <message>" to standard error and returns exit code 1.
int fail(std::string_view message);

// Whole files in and out (files/file_io.h).
using tools::read_file;
using tools::write_file;

}  // namespace kelp

#define KELP_CONCAT_INNER(a, b) a##b
#define KELP_CONCAT(a, b) KELP_CONCAT_INNER(a, b)
#define KELP_COMMAND(name, summary, fn)                                  \
    static const bool KELP_CONCAT(kelp_registered_, __LINE__) =          \
        ::kelp::register_command(::kelp::Command{name, summary, fn})
