/*
 * Builds a shell command line whose output goes to capture files, runs it with std::system, and
 * reads the files into a ProgramRun before removing them. run_kelp and run_engine put the quoted
 * path of their binary in front and hand over to run_command. Their arguments go in as they are,
 * so a caller wraps paths in them with quoted().
 */
#include "program_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh file name for each run of this process: runs never read each
// other's output, not even from threads.
std::filesystem::path capture_file(const char* stream) {
    static std::atomic<unsigned> counter{0};
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::filesystem::path base = dir && dir[0] ? dir : "/tmp";
    return base / ("program_run_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "." + stream);
}

}  // namespace

std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        // A single quote cannot stand inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

ProgramRun run_command(const std::string& command, Streams streams) {
    const std::filesystem::path out = capture_file("out"), err = capture_file("err");
    // 2>&1 has to follow the file, or standard error would go to the old standard output.
    const std::string redirect = streams == Streams::merged ? " >" + quoted(out) + " 2>&1"
                                                             : " >" + quoted(out) + " 2>" + quoted(err);
    // In a group of its own, so that redirections of the command itself
    // still go where it says.
    const int status = std::system(("(" + command + ")" + redirect).c_str());
    ProgramRun r;
    // -1 covers a failed std::system as well as a shell ended by a signal.
    r.code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    if (streams == Streams::separate) r.err = slurp(err);
    std::error_code ec;
    // With an error code a failed removal does not throw and lose the result.
    std::filesystem::remove(out, ec);
    std::filesystem::remove(err, ec);
    return r;
}

std::filesystem::path kelp_binary() { return std::filesystem::path(NEBEL_BINARY_DIR) / "kelp"; }
std::filesystem::path engine_binary() { return std::filesystem::path(NEBEL_BINARY_DIR) / "nebelglanz"; }

ProgramRun run_kelp(const std::string& arguments, Streams streams) {
    return run_command(quoted(kelp_binary()) + " " + arguments, streams);
}

ProgramRun run_engine(const std::string& arguments, Streams streams) {
    return run_command(quoted(engine_binary()) + " " + arguments, streams);
}

}  // namespace testsupport
