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

// Exit codes, the same in every subcommand and told in each one's --help.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // the work failed: bad input, a file that cannot be read or written
constexpr int exit_usage = 2;   // the command line itself is wrong

// The subcommand being run, for the start of every message ("kelp 3ds: ...").
// main sets it before it runs one; unset, messages start with "kelp:".
void set_command_name(std::string_view name);

// Prints "kelp <command>: <message>" to standard error and returns exit_failed.
int fail(std::string_view message);
// Prints "kelp <command>: <where>: warning: <message>" to standard error;
// where is a path, or a path and line ("FILE:LINE").
void warn(std::string_view where, std::string_view message);
// A usage error: prints "kelp <command>: <message>" (when there is one) and the
// usage text to standard error and returns exit_usage.
int usage_error(std::string_view usage, std::string_view message = {});
// The usual head of a subcommand: with no arguments the usage goes to standard
// error (exit_usage), with --help or -h alone to standard output (exit_ok).
// Returns -1 when neither applies and the command should go on.
int help_or_usage(const std::vector<std::string>& args, std::string_view usage);

// Reads an input file whole, never throwing. On failure it prints one line,
// "kelp <command>: <path>: <reason>" ("no such file", "is a directory", or
// the system's reason) and returns false; the caller returns exit_failed.
bool read_input(const std::string& path, std::vector<uint8_t>& bytes);
// The same check without reading, for inputs that another reader opens by name.
bool check_input(const std::string& path);
// Like read_input, and an empty file is a failure too ("<path>: the file is empty"),
// for binary inputs where nothing is no file at all.
bool read_nonempty_input(const std::string& path, std::vector<uint8_t>& bytes);

// Whole files in and out (files/file_io.h).
using tools::read_file;
using tools::write_file;

}  // namespace kelp

#define KELP_CONCAT_INNER(a, b) a##b
#define KELP_CONCAT(a, b) KELP_CONCAT_INNER(a, b)
#define KELP_COMMAND(name, summary, fn)                                  \
    static const bool KELP_CONCAT(kelp_registered_, __LINE__) =          \
        ::kelp::register_command(::kelp::Command{name, summary, fn})
