#include "script/interpreter.h"

// The "SCENE3D" actions join here as rows, with the 3D renderer; until then
// such commands find no row and do nothing.
std::span<const ActionRow> scene3d_actions() { return {}; }
