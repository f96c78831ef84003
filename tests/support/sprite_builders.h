// Sprites built by hand for the sprite tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sprites/sprites.h"

namespace testsupport {

// A grid sprite of cols x rows vertices as the loader leaves it before any
// effect: white opaque colours, every texture coordinate texcoord, no
// explosion offsets or velocities.
inline Sprite grid_sprite(int32_t cols, int32_t rows, float texcoord = 0.0f) {
    Sprite s;
    s.cols = cols;
    s.rows = rows;
    const std::size_t n = std::size_t(cols) * rows;
    s.grid_colours.assign(4 * n, 1.0f);
    s.grid_texcoords.assign(2 * n, texcoord);
    s.cell_offsets.assign(n, CellVec{});
    s.cell_velocities.assign(n, CellVec{});
    return s;
}

}  // namespace testsupport
