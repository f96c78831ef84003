// Builds 3DS bytes by hand for tests: nested chunks whose lengths are
// filled in when they close, and raw fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// Appends little-endian fields to one growing buffer, and the writing calls return the builder so
// that a test can chain a chunk tree in one expression. Whatever is written between open() and
// close() lies inside that chunk. The two must pair up, innermost first, since a stack of start
// offsets decides which length is filled in.
class ChunkBuilder {
public:
    ChunkBuilder& open(uint16_t id) {
        starts_.push_back(bytes_.size());
        u16(id);
        u32(0);
        return *this;
    }
    ChunkBuilder& close() {
        const std::size_t start = starts_.back();
        starts_.pop_back();
        // Counts the six header bytes too: open(), u16(), close() gives 8.
        const uint32_t length = static_cast<uint32_t>(bytes_.size() - start);
        for (int k = 0; k < 4; ++k) bytes_[start + 2 + static_cast<std::size_t>(k)] = static_cast<uint8_t>(length >> (8 * k));
        return *this;
    }
    // A chunk with a length given by hand (no contents are added).
    ChunkBuilder& header(uint16_t id, uint32_t length) {
        // Nothing goes on the stack, so no close() belongs to this chunk.
        u16(id);
        u32(length);
        return *this;
    }
    ChunkBuilder& u8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    ChunkBuilder& u16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    ChunkBuilder& u32(uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<uint8_t>(v >> (8 * k)));
        return *this;
    }
    ChunkBuilder& f32(float f) {
        uint32_t bits;
        // Copies the bit pattern: 1.0f goes out as 00 00 80 3F.
        std::memcpy(&bits, &f, 4);
        return u32(bits);
    }
    ChunkBuilder& floats(std::initializer_list<float> fs) {
        for (float f : fs) f32(f);
        return *this;
    }
    ChunkBuilder& str(std::string_view s) {
        for (char c : s) bytes_.push_back(static_cast<uint8_t>(c));
        bytes_.push_back(0);
        return *this;
    }
    ChunkBuilder& append(const std::vector<uint8_t>& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    // A chunk still open has length 0 here.
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<std::size_t> starts_;
};
