#include "sprites/command_table.h"

// The "SPRITE" and "MOVELIST" actions join here as rows; until they do, the
// interpreter finds no row and such commands do nothing.
std::span<const ActionRow> sprite_actions() { return {}; }
std::span<const ActionRow> movelist_actions() { return {}; }
