/*
 * Runs the tool's commands by name. Commands enter one shared table through register_command, and
 * main looks the first argument up there, records the command's name for later messages and hands
 * the remaining words to its run function. What run returns becomes the exit code. With no
 * command, or one the table lacks, the usage goes to standard error and the code is 2.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "kelp.h"

namespace kelp {

namespace {
// A function-local table: commands register from static initialisers of
// other translation units, whose order is not defined.
std::vector<Command>& command_table() {
    static std::vector<Command> table;
    return table;
}

void print_usage(std::FILE* out) {
    std::fprintf(out, "usage: kelp <command> [arguments]\n\ncommands:\n");
    // A copy, so sorting the listing leaves the table itself in registration order.
    auto commands = command_table();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    for (const Command& c : commands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n\"kelp <command> --help\" tells more about one command.\n"
                 "Exit codes, the same for every command: 0 done, 1 the work failed (bad input, a file\n"
                 "that cannot be read or written), 2 a wrong command line.\n");
}
}  // namespace

// Returning a value lets a registration stand as the initialiser of a static variable.
bool register_command(const Command& command) {
    command_table().push_back(command);
    return true;
}

}  // namespace kelp

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        kelp::print_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (const kelp::Command& c : kelp::command_table()) {
        if (std::strcmp(c.name, argv[1]) == 0) {
            // For "kelp sqp" argc is 2, so both ends of the range meet and args is empty.
            std::vector<std::string> args(argv + 2, argv + argc);
            kelp::set_command_name(c.name);
            // No input may end the tool through an exception: whatever a
            // command let through is reported as its failure.
            try {
                return c.run(args);
            } catch (const std::bad_alloc&) {
                return kelp::fail("not enough memory");
            } catch (const std::exception& e) {
                return kelp::fail(std::string("internal error: ") + e.what());
            }
        }
    }
    std::fprintf(stderr, "kelp: unknown command \"%s\"\n\n", argv[1]);
    kelp::print_usage(stderr);
    return 2;
}
