// The timeline's "SPRITE" and "MOVELIST" actions: they move, colour, mirror,
// texture, explode and draw the sprites, and warp, re-map and draw into the
// move lists. Their rows join the command table through sprite_actions()
// and movelist_actions() (sprites/command_table.h); the interpreter evaluates
// the parameters and calls them.
//
// Every action works on each sprite (or move list) whose name contains the
// command's "NAME" as a substring, in list order; an empty "NAME" selects
// nothing. What "ANIMATE", "COLOR1", "COLOR2", "STATE" and "MATERIAL" set is
// state: it stays in the record until changed again, and a sprite shows only
// in frames in which a "RENDER" command names it.
#pragma once

#include <cstdint>
#include <string_view>

struct MoveList;

// Whether a command's NAME selects an element of this name.
bool name_selects(std::string_view element_name, std::string_view name);

// The blend phase of "MOVELIST" "RENDER" at local time T:
// rnd((sin(T pi speed) + 1) * 16383.5), 0..32767, 16384 at speed 0.
int32_t movelist_render_phase(int32_t time, float speed);

// The map entries that a "REFRESH" with this AMOUNT computes in one frame:
// rnd(width * height * amount); a negative amount computes none.
uint32_t movelist_refresh_count(const MoveList& list, float amount);

// The texture of the first material named exactly name; false (texture left
// as it was) when there is none.
bool sprite_material_texture(std::string_view name, uint32_t& texture);
