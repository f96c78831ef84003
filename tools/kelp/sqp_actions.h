// kelp sqp actions: the timeline's vocabulary, printed from the engine's
// own action declarations.
#pragma once

#include <string>
#include <vector>

namespace kelp {

// args are the words after "actions": none (plain text) or "--markdown"
// (the Markdown of docs/actions.md). Returns the exit code.
int sqp_actions(const std::vector<std::string>& args);

}  // namespace kelp
