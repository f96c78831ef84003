// The live link's message reader on arbitrary bytes, as either side reads
// them and cut into pieces of any size: it must never read outside the
// data, never hold more than the bytes that came, and give the same
// messages whatever the pieces were.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "live/live.h"

namespace {

struct Outcome {
    bool failed = false;
    std::vector<LiveMessage> messages;
};

Outcome read_all(std::span<const uint8_t> data, uint32_t accepted, std::size_t piece) {
    Outcome out;
    LiveReader reader(accepted);
    for (std::size_t i = 0; i < data.size(); i += piece) {
        const std::size_t n = piece < data.size() - i ? piece : data.size() - i;
        const bool ok = reader.feed(data.subspan(i, n));
        // Messages completed before a fault are still whole.
        while (reader.has_message()) out.messages.push_back(reader.take());
        if (!ok) break;
    }
    out.failed = reader.failed();
    for (const LiveMessage& m : out.messages) {
        // What a side does with a message it has accepted.
        if (m.type == LiveType::hello) {
            LiveHello hello;
            // A hello taken is of a version we speak, in that version's size.
            if (live_check_hello(m, &hello).empty() &&
                (hello.version < 1 || hello.version > live_protocol_version ||
                 m.payload.size() != (hello.version == 1 ? 8u : 12u) || (hello.version == 1 && hello.capabilities)))
                __builtin_trap();
        }
        if (m.payload.size() == 4) (void)live_payload_int(m);
        // The reader lets through only values the payload readers take.
        if (m.type == LiveType::mode && static_cast<uint8_t>(live_payload_mode(m)) != m.payload[0]) __builtin_trap();
        if (m.type == LiveType::landed) {
            const LiveLanding l = live_payload_landed(m);
            if (l.asked < 0 || l.position < 0) __builtin_trap();
        }
        // A reload carries nothing; a reloaded report its count and time.
        if (m.type == LiveType::reload && !m.payload.empty()) __builtin_trap();
        if (m.type == LiveType::reloaded) {
            if (m.payload.size() != 8) __builtin_trap();
            (void)live_payload_reloaded(m);
        }
        if (m.payload.size() > data.size() || m.payload.size() > live_script_cap) __builtin_trap();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the piece size; the rest is the stream.
    const std::size_t piece = 1 + data[0] % 61;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    for (uint32_t accepted : {live_show_accepts, live_editor_accepts}) {
        const Outcome whole = read_all(stream, accepted, stream.size() + 1);
        const Outcome pieces = read_all(stream, accepted, piece);
        if (whole.failed != pieces.failed || whole.messages.size() != pieces.messages.size()) __builtin_trap();
        for (std::size_t i = 0; i < whole.messages.size(); ++i)
            if (whole.messages[i].type != pieces.messages[i].type ||
                whole.messages[i].payload != pieces.messages[i].payload)
                __builtin_trap();
    }
    return 0;
}
