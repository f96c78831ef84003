/*
 * Looks up the first word of the command line in a table of registered commands and hands the
 * remaining words to the match, whose return value becomes the exit code. The table is filled
 * during static initialisation, before main reads it.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelp.h"

namespace kelp {

namespace {
// A function-local table: commands register from static initialisers of
// other translation units, whose order is not defined.
std::vector<Command>& command_table() {
    // Built on the first call, whichever source file registers first.
    static std::vector<Command> table;
    return table;
}

void print_usage(std::FILE* out) {
    std::fprintf(out, "usage: kelp <command> [arguments]\n\ncommands:\n");
    // Sorts a copy, so the table keeps its registration order.
    auto commands = command_table();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const Command& c : commands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out, "\n\"kelp <command> --help\" tells more about one command.\n");
}
}  // namespace

bool register_command(const Command& command) {
    command_table().push_back(command);
    return true;
}

int fail(std::string_view message) {
    // A string_view need not end in a zero byte, so the length is passed as the precision.
    std::fprintf(stderr, "kelp: %.*s\n", static_cast<int>(message.size()), message.data());
    return 1;
}

}  // namespace kelp

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        kelp::print_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const kelp::Command& c : kelp::command_table()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            // argc is at least 2 here, so with no further words the range is empty and the command
            // gets an empty list.
            std::vector<std::string> args(argv + 2, argv + argc);
            return c.run(args);
        }
    }
    std::fprintf(stderr, "kelp: unknown command \"%s\"\n\n", argv[1]);
    kelp::print_usage(stderr);
    return 2;
}
