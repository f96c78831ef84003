// Runs the project's programs (kelp, nebelglanz) or any shell command the
// way an author would, and hands back the exit code and what was printed.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

struct ProgramRun {
    int code = -1;    // the exit code; -1 when the program did not exit normally
    std::string out;  // standard output (with standard error too when merged)
    std::string err;  // standard error when not merged
};

enum class Streams { separate, merged };

// Runs a shell command line, its output caught in files of the test's private
// temporary directory.
ProgramRun run_command(const std::string& command, Streams streams = Streams::separate);

// The built binaries: "kelp <arguments>" and "nebelglanz <arguments>".
ProgramRun run_kelp(const std::string& arguments, Streams streams = Streams::separate);
ProgramRun run_engine(const std::string& arguments, Streams streams = Streams::separate);

// A path quoted for the shell.
std::string quoted(const std::filesystem::path& path);

// The built binaries' paths.
std::filesystem::path kelp_binary();
std::filesystem::path engine_binary();

}  // namespace testsupport
