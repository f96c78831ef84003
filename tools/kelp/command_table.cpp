// The table of kelp's subcommands, apart from main() so that the tests link
// every command's code without kelp's entry point.

#include "kelp.h"

namespace kelp {

// A function-local table: commands register from static initialisers of
// other translation units, whose order is not defined.
std::vector<Command>& command_table() {
    static std::vector<Command> table;
    return table;
}

bool register_command(const Command& command) {
    command_table().push_back(command);
    return true;
}

}  // namespace kelp
