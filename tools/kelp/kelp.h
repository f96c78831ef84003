// kelp: the author's tool. Every subcommand registers itself from its own
// source file with KELP_COMMAND, so adding one touches no other file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Whole binary files in and out; false when the file cannot be read or
// written completely.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes);
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace kelp

#define KELP_CONCAT_INNER(a, b) a##b
#define KELP_CONCAT(a, b) KELP_CONCAT_INNER(a, b)
#define KELP_COMMAND(name, summary, fn)                                  \
    static const bool KELP_CONCAT(kelp_registered_, __LINE__) =          \
        ::kelp::register_command(::kelp::Command{name, summary, fn})
