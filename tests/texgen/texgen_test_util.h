// Helpers shared by the generator tests: an independent model of the
// generator's random sequence and small layer readers.
#pragma once

#include <cstdint>
#include <vector>

#include "texgen/texgen_local.h"

namespace textest {

// The generator's sequence, written out from its definition:
// state := state * 22695477 mod 2^32, value := state >> 16.
struct Lcg {
    uint32_t state;
    uint32_t next() {
        state = static_cast<uint32_t>((static_cast<uint64_t>(state) * 22695477ull) & 0xFFFFFFFFull);
        return state >> 16;
    }
};

// The state after n further values, from an explicit loop.
inline uint32_t advance(uint32_t state, uint64_t n) {
    Lcg l{state};
    for (uint64_t i = 0; i < n; ++i) l.next();
    return l.state;
}

inline std::vector<uint8_t> copy_layer(int layer) {
    std::span<uint8_t> px = tex_layer(layer);
    return {px.begin(), px.end()};
}

inline void fill_pattern(int layer, uint8_t seed) {
    std::span<uint8_t> px = tex_layer(layer);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(seed + i * 7);
}

// A parameter row from a short list; the rest 0.
inline std::array<float, 10> row(std::initializer_list<float> values) {
    std::array<float, 10> r{};
    std::size_t i = 0;
    for (float v : values) r[i++] = v;
    return r;
}

}  // namespace textest
