// Builds image files by hand for the tests: a header, quantiser tables and
// symbol and value streams packed exactly as the format lays them out, so a
// test states every coefficient it decodes.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "image/image.h"

namespace imgtest {

struct PlaneSpec {
    std::vector<double> table;     // levels + 2 entries
    std::vector<uint8_t> symbols;  // one 2-bit symbol each
    std::vector<uint8_t> values;   // each below 2^bits
    int bits = 8;
};

inline std::vector<uint8_t> pack_symbols(const std::vector<uint8_t>& symbols) {
    std::vector<uint8_t> out((symbols.size() + 3) / 4, 0);
    for (std::size_t k = 0; k < symbols.size(); ++k)
        out[k / 4] |= static_cast<uint8_t>((symbols[k] & 3) << (2 * (k % 4)));
    return out;
}

inline std::vector<uint8_t> pack_values(const std::vector<uint8_t>& values, int bits) {
    std::vector<uint8_t> out((values.size() * bits + 7) / 8, 0);
    for (std::size_t k = 0; k < values.size(); ++k)
        for (int i = 0; i < bits; ++i)
            if ((values[k] >> i) & 1) {
                const std::size_t bit = k * bits + i;
                out[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            }
    return out;
}

// A whole file: header fields from the arguments and the planes (1 or 3).
inline std::vector<uint8_t> build_file(uint16_t width, uint16_t height, uint8_t bits, uint8_t levels,
                                       const std::vector<PlaneSpec>& planes) {
    ImageHeader h;
    h.signature = {'T', 'S', 'T'};
    h.width = width;
    h.height = height;
    h.bits = bits;
    h.levels = levels;
    for (std::size_t p = 0; p < planes.size() && p < 3; ++p) {
        h.symbol_counts[p] = static_cast<uint32_t>(planes[p].symbols.size());
        h.value_counts[p] = static_cast<uint32_t>(planes[p].values.size());
        h.value_bits[p] = static_cast<uint8_t>(planes[p].bits);
    }
    const auto head = image_header_bytes(h);
    std::vector<uint8_t> file(head.begin(), head.end());
    for (const PlaneSpec& p : planes)
        for (const double entry : p.table) {
            const uint64_t b = std::bit_cast<uint64_t>(entry);
            for (int i = 0; i < 8; ++i) file.push_back(static_cast<uint8_t>(b >> (8 * i)));
        }
    for (const PlaneSpec& p : planes) {
        const auto s = pack_symbols(p.symbols);
        const auto v = pack_values(p.values, p.bits);
        file.insert(file.end(), s.begin(), s.end());
        file.insert(file.end(), v.begin(), v.end());
    }
    return file;
}

}  // namespace imgtest
