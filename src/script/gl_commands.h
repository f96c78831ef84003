// The "GL" class of timeline commands: frame state. Full-screen polygons, the
// clear colour, depth, blending, stencil masks and stippling, the viewport,
// and copies of the frame into material textures (now, or of a range of
// layers drawn at another time in a nested pass).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sprites/command_table.h"

std::span<const ActionRow> gl_actions();

// The polygon stipple pattern: 32 rows of 4 bytes, the bottom row first, the
// most significant bit of a row's first byte its leftmost pixel. It starts as
// a drawn picture; "STIPPLE" -1 overwrites it with random bytes for good.
constexpr std::size_t gl_stipple_bytes = 128;
const std::array<uint8_t, gl_stipple_bytes>& gl_stipple_pattern();
void gl_stipple_reset();  // back to the initial picture (tests)
