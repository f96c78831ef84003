// The command table of kelp for tests that run a subcommand in-process:
// the same interface as the real tool's main, without its main (messages
// and exit codes come from the tool's own report.cpp).
#include <cstdio>
#include <vector>

#include "kelp.h"

namespace kelp {

std::vector<Command>& test_command_table() {
    static std::vector<Command> table;
    return table;
}

bool register_command(const Command& command) {
    test_command_table().push_back(command);
    return true;
}

}  // namespace kelp
