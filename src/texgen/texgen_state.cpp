// The generator's state and the canvas: the one canvas with its six layers,
// the storage of the program table and the generator's own random numbers.
// Every other file of the generator works on what this one keeps.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "texgen/texgen.h"

TexgenState& texgen_state() {
    static TexgenState state;
    return state;
}

void texgen_reset() { texgen_state() = TexgenState{}; }

namespace {

int32_t clamp_side(int32_t side) {
    if (side <= 0) return 0;
    return std::min(side, tex_max_side);
}

}  // namespace

// ---------------------------------------------------------------------------
// Canvas

void texgen_create(int32_t width, int32_t height) {
    width = clamp_side(width);
    height = clamp_side(height);
    // One side of 0 empties the other too: 256 x 0 becomes 0 x 0, so both sides and the byte count
    // agree that there is no canvas.
    if (width == 0 || height == 0) width = height = 0;
    texgen_canvas().width = width;
    texgen_canvas().height = height;
    // A side of 256 gives the mask 255, and 256 & 255 wraps back to 0. An empty canvas gets -1,
    // the same as after texgen_release.
    texgen_canvas().width_mask = width - 1;
    texgen_canvas().height_mask = height - 1;
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    for (int l = 0; l < tex_layer_count; ++l) {
        std::vector<uint8_t>& layer = texgen_canvas().layers[l];
        layer.resize(bytes);
        // resize zeroes only the bytes it adds, so pixels of an earlier canvas have to be cleared
        // here. The scratch layer may keep old bytes: an operation must write it before reading
        // it.
        if (l != tex_scratch_layer) std::fill(layer.begin(), layer.end(), uint8_t{0});
    }
    // A program has to be read after this call, or its section counts are lost here.
    for (TexSection& s : texgen_program().sections) s.count = 0;
}

void texgen_release() {
    for (std::vector<uint8_t>& layer : texgen_canvas().layers) {
        layer.clear();
        layer.shrink_to_fit();
    }
    texgen_canvas().width = texgen_canvas().height = 0;
    texgen_canvas().width_mask = texgen_canvas().height_mask = -1;
}

bool texgen_has_canvas() { return texgen_canvas().width > 0 && texgen_canvas().height > 0; }

std::span<uint8_t> tex_layer(int layer) { return texgen_canvas().layers[layer]; }

void tex_copy_layer(int from, int to) {
    // std::copy must not start writing inside the range it reads. The lengths agree because
    // texgen_create sizes the layers alike.
    if (from == to) return;
    std::vector<uint8_t>& src = texgen_canvas().layers[from];
    std::vector<uint8_t>& dst = texgen_canvas().layers[to];
    std::copy(src.begin(), src.end(), dst.begin());
}

// ---------------------------------------------------------------------------
// Random numbers

uint32_t texgen_random() { return texgen_state().random.high16(); }

void texgen_set_random_state(uint32_t state) { texgen_state().random.state = state; }
uint32_t texgen_random_state() { return texgen_state().random.state; }
