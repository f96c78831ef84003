// How every kelp subcommand speaks: one line on standard error per problem,
// starting with the command's name, and the same exit codes everywhere.
#include <cstdio>
#include <string>

#include "kelp.h"

namespace kelp {

namespace {
// The name stays empty until set_command_name runs; until then print_line starts its lines with
// plain "kelp: ".
std::string& command_name() {
    static std::string name;
    return name;
}

void print_line(std::string_view kind, std::string_view message) {
    const std::string& name = command_name();
    // With the name "sqp", warn("a.txt", "odd") prints "kelp sqp: a.txt: warning: odd".
    std::string line = name.empty() ? std::string("kelp: ") : "kelp " + name + ": ";
    line.append(kind);
    line.append(message);
    line += '\n';
    std::fputs(line.c_str(), stderr);
}
}  // namespace

void set_command_name(std::string_view name) { command_name() = std::string(name); }

int fail(std::string_view message) {
    print_line("", message);
    return exit_failed;
}

void warn(std::string_view where, std::string_view message) {
    print_line(std::string(where) + ": warning: ", message);
}

int usage_error(std::string_view usage, std::string_view message) {
    if (!message.empty()) print_line("", message);
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return exit_usage;
}

// Returns an exit code when the arguments settle the matter, and -1 when the command has to go on.
// No arguments count as a wrong command line; a lone --help or -h is a success and prints to
// standard output.
int help_or_usage(const std::vector<std::string>& args, std::string_view usage) {
    if (args.empty()) return usage_error(usage);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return exit_ok;
    }
    return -1;
}

bool read_input(const std::string& path, std::vector<uint8_t>& bytes) {
    std::string reason;
    if (tools::read_input(path, bytes, reason)) return true;
    // fail is called for its message only; the caller learns of the failure from the false below.
    fail(path + ": " + reason);
    return false;
}

bool check_input(const std::string& path) {
    std::string reason;
    if (tools::check_input(path, reason)) return true;
    fail(path + ": " + reason);
    return false;
}

bool read_nonempty_input(const std::string& path, std::vector<uint8_t>& bytes) {
    // read_input has already reported its failure, so no second line is printed.
    if (!read_input(path, bytes)) return false;
    if (!bytes.empty()) return true;
    fail(path + ": the file is empty");
    return false;
}

}  // namespace kelp
