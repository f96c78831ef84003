/*
 * Turns live link messages into bytes and a byte stream back into messages. Outgoing values go
 * through the live_encode functions, which all end in live_encode, where the header is put before
 * the payload. Incoming bytes go through LiveReader::feed, which checks each header against one
 * rule table, gathers the payload, checks some values and queues the message for take(). The
 * payload readers then pick out the numbers. That a hello comes first is not checked by the
 * reader: the caller has to pass the first message to live_check_hello.
 */
#include <algorithm>
#include <cstring>

#include "live/live.h"

namespace {

// Reads byte by byte, so the result depends neither on the machine's byte order nor on alignment:
// 0C 00 00 00 gives 12. The casts come before the shifts because a uint8_t would be promoted to a
// signed int, which p[3] << 24 could overflow.
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Length limits, both ends included, for one message type; the name is used in error texts.
struct TypeRule {
    const char* name;
    uint32_t min_length;
    uint32_t max_length;
};

// Indexed by type; type 0 is none.
constexpr TypeRule type_rules[] = {
    {nullptr, 0, 0},       {"hello", 8, 12},   {"script", 1, live_script_cap}, {"seek", 4, 4},
    {"pause", 1, 1},       {"position", 4, 4}, {"loaded", 4, 4},             {"mode", 1, 1},
    {"landed", 8, 8},      {"reload", 0, 0},   {"reloaded", 8, 8},
};
// Rows must stay in the order of LiveType's values, since the type number is the index. With 11
// rows, types 1 to 10 pass the range test, and a new type is refused until it has a row here.
constexpr uint32_t type_count = sizeof(type_rules) / sizeof(type_rules[0]);

}  // namespace

// Runs once the 8 header bytes are complete. On success the reader is inside a payload; on failure
// error_ is set, which makes every later feed() return false.
bool LiveReader::start_payload() {
    length_ = get_u32(header_);
    const uint32_t type = get_u32(header_ + 4);
    // Emptied now so that the next header starts at byte 0; from here in_payload_ is what tells
    // that a message is open.
    have_ = 0;
    // The range test must come before the shift and the table lookup: it keeps the shift below 32
    // and the index inside type_rules.
    if (type == 0 || type >= type_count || !(accepted_ & (1u << type))) {
        error_ = "unexpected message type " + std::to_string(type);
        return false;
    }
    const TypeRule& rule = type_rules[type];
    if (length_ < rule.min_length || length_ > rule.max_length) {
        error_ = std::string("a ") + rule.name + " message of " + std::to_string(length_) +
                 " bytes (allowed: " + std::to_string(rule.min_length) + " to " + std::to_string(rule.max_length) +
                 ")";
        return false;
    }
    current_ = LiveMessage{static_cast<LiveType>(type), {}};
    in_payload_ = true;
    return true;
}

// Messages completed before a fault stay queued and can still be taken after this returns false.
bool LiveReader::feed(std::span<const uint8_t> bytes) {
    if (failed()) return false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!in_payload_) {
            // Takes only what the header still lacks: with 3 bytes held and 20 arriving, 5 go to
            // the header and 15 are left for the payload.
            const std::size_t n = std::min(live_header_size - have_, bytes.size() - i);
            std::memcpy(header_ + have_, bytes.data() + i, n);
            have_ += n;
            i += n;
            if (have_ < live_header_size) break;
            // Goes straight on to the payload step even when no bytes are left, so a reload, whose
            // length is 0, is complete as soon as its header is.
            if (!start_payload()) return false;
        }
        // The payload grows with the bytes that really came, never with
        // the length a peer claims.
        const std::size_t want = length_ - current_.payload.size();
        const std::size_t n = std::min(want, bytes.size() - i);
        current_.payload.insert(current_.payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
        if (current_.payload.size() < length_) break;
        in_payload_ = false;
        // The value checks can read the payload without testing its size, because start_payload()
        // has already held the length to the type's rule.
        if (current_.type == LiveType::seek && live_payload_int(current_) < 0) {
            error_ = "a seek to a negative position";
            return false;
        }
        if (current_.type == LiveType::pause && current_.payload[0] > 1) {
            error_ = "a pause message that is neither 0 nor 1";
            return false;
        }
        if (current_.type == LiveType::mode && current_.payload[0] > static_cast<uint8_t>(LiveShowMode::show)) {
            error_ = "a mode message of " + std::to_string(current_.payload[0]) + " (allowed: 0 to 2)";
            return false;
        }
        if (current_.type == LiveType::landed &&
            (live_payload_landed(current_).asked < 0 || live_payload_landed(current_).position < 0)) {
            error_ = "a landed message with a negative position";
            return false;
        }
        ready_.push_back(std::move(current_));
        // The moved-from message is reset so that the next payload begins empty.
        current_ = {};
    }
    return true;
}

// Call only when has_message() is true: front() on an empty deque is undefined. Messages come out
// in the order they arrived.
LiveMessage LiveReader::take() {
    LiveMessage m = std::move(ready_.front());
    ready_.pop_front();
    return m;
}

std::vector<uint8_t> live_encode(LiveType type, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(live_header_size + payload.size());
    put_u32(out, static_cast<uint32_t>(payload.size()));
    put_u32(out, static_cast<uint32_t>(type));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> live_encode_hello(uint32_t version, uint32_t capabilities) {
    std::vector<uint8_t> payload(live_magic, live_magic + 4);
    put_u32(payload, version);
    // Capabilities passed with version 1 are dropped, which keeps that hello at 8 payload bytes;
    // version 2 has 12.
    if (version >= 2) put_u32(payload, capabilities);
    return live_encode(LiveType::hello, payload);
}

// The cast keeps the bit pattern, so -1 travels as FF FF FF FF and live_payload_int reads it back
// as -1.
std::vector<uint8_t> live_encode_int(LiveType type, int32_t value) {
    std::vector<uint8_t> payload;
    put_u32(payload, static_cast<uint32_t>(value));
    return live_encode(type, payload);
}

std::vector<uint8_t> live_encode_pause(bool paused) {
    const uint8_t b = paused ? 1 : 0;
    return live_encode(LiveType::pause, std::span<const uint8_t>(&b, 1));
}

std::vector<uint8_t> live_encode_mode(LiveShowMode mode) {
    const uint8_t b = static_cast<uint8_t>(mode);
    return live_encode(LiveType::mode, std::span<const uint8_t>(&b, 1));
}

std::vector<uint8_t> live_encode_landed(int32_t asked, int32_t position) {
    std::vector<uint8_t> payload;
    put_u32(payload, static_cast<uint32_t>(asked));
    put_u32(payload, static_cast<uint32_t>(position));
    return live_encode(LiveType::landed, payload);
}

std::vector<uint8_t> live_encode_reloaded(uint32_t count, int32_t milliseconds) {
    std::vector<uint8_t> payload;
    put_u32(payload, count);
    put_u32(payload, static_cast<uint32_t>(milliseconds));
    return live_encode(LiveType::reloaded, payload);
}

LiveReloaded live_payload_reloaded(const LiveMessage& m) {
    if (m.payload.size() != 8) return {};
    return {get_u32(m.payload.data()), static_cast<int32_t>(get_u32(m.payload.data() + 4))};
}

// A payload of the wrong size gives 0, which is also a valid value, so the caller should already
// know the message type.
int32_t live_payload_int(const LiveMessage& m) {
    return m.payload.size() == 4 ? static_cast<int32_t>(get_u32(m.payload.data())) : 0;
}

LiveShowMode live_payload_mode(const LiveMessage& m) {
    if (m.payload.size() != 1 || m.payload[0] > static_cast<uint8_t>(LiveShowMode::show)) return LiveShowMode::unknown;
    return static_cast<LiveShowMode>(m.payload[0]);
}

LiveLanding live_payload_landed(const LiveMessage& m) {
    if (m.payload.size() != 8) return {};
    return {static_cast<int32_t>(get_u32(m.payload.data())), static_cast<int32_t>(get_u32(m.payload.data() + 4))};
}

// *hello is written only when every check has passed; after a refusal it keeps what it held.
std::string live_check_hello(const LiveMessage& m, LiveHello* hello) {
    if (m.type != LiveType::hello) return "the first message is not a hello";
    if (m.payload.size() < 8 || std::memcmp(m.payload.data(), live_magic, 4) != 0)
        return "the peer does not speak the live protocol";
    const uint32_t version = get_u32(m.payload.data() + 4);
    if (version < 1 || version > live_protocol_version)
        return "the peer speaks protocol version " + std::to_string(version) + ", we speak 1 to " +
               std::to_string(live_protocol_version);
    // Version 1's hello is magic and version, version 2's adds the bits.
    const std::size_t expected = version == 1 ? 8 : 12;
    if (m.payload.size() != expected)
        return "a version-" + std::to_string(version) + " hello of " + std::to_string(m.payload.size()) +
               " bytes (expected " + std::to_string(expected) + ")";
    if (hello) *hello = {version, version >= 2 ? get_u32(m.payload.data() + 8) : 0u};
    return {};
}

std::string LiveAddress::text() const {
    return tcp ? "tcp:127.0.0.1:" + std::to_string(port) : path;
}
