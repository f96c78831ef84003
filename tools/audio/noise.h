// The synthesiser's own noise source. Rendering must give the same bytes on
// every run and every machine, so no library generator (whose sequence is not
// fixed by the standard) and no seeding from the clock: a xorshift32 whose
// seed comes from the score.
#pragma once

#include <cstdint>

namespace audio {

struct Noise {
    uint32_t state = 0x9E3779B9u;

    explicit Noise(uint32_t seed = 0x9E3779B9u) : state(seed ? seed : 0x9E3779B9u) {}

    uint32_t next_u32() {
        uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }
    // Uniform in [-1, 1).
    float bipolar() { return static_cast<float>(static_cast<int32_t>(next_u32())) * (1.0f / 2147483648.0f); }
    // Uniform in [0, 1).
    float unit() { return static_cast<float>(next_u32() >> 8) * (1.0f / 16777216.0f); }
};

// Mixes a seed from a few numbers, so each note gets its own noise stream
// that does not depend on the order voices are rendered in.
inline uint32_t mix_seed(uint32_t a, uint32_t b, uint32_t c = 0) {
    uint32_t h = 2166136261u;
    for (uint32_t v : {a, b, c}) {
        for (int i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 16777619u;
        }
    }
    return h ? h : 1u;
}

}  // namespace audio
