// The bounding box of what a test drew, for the text and overlay tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gl_env.h"

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    int lit = 0;
    bool empty() const { return lit == 0; }
    int width() const { return x1 - x0 + 1; }
    int height() const { return y1 - y0 + 1; }
};

// Bounding box of the pixels that are not black.
inline Box lit_box() {
    const auto px = testgl::read_pixels(0, 0, testgl::window_width, testgl::window_height);
    Box b;
    for (int y = 0; y < testgl::window_height; ++y)
        for (int x = 0; x < testgl::window_width; ++x) {
            const uint8_t* p = &px[(static_cast<std::size_t>(y) * testgl::window_width + x) * 4];
            if (p[0] | p[1] | p[2]) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
                ++b.lit;
            }
        }
    return b;
}

