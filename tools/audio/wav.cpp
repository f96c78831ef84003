/*
 * Builds a WAV file in memory by appending each field low byte first, so the result does not
 * depend on the host's byte order.
 */
#include "audio/wav.h"

namespace audio {

namespace {
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFFu);
    put16(out, v >> 16);
}
void tag(std::vector<uint8_t>& out, const char (&t)[5]) { out.insert(out.end(), t, t + 4); }
}  // namespace

std::vector<uint8_t> wav_bytes(std::span<const int16_t> interleaved, int channels, int sample_rate) {
    const uint32_t data_bytes = static_cast<uint32_t>(interleaved.size() * 2);
    std::vector<uint8_t> out;
    // The header is 12 bytes of RIFF, 24 of "fmt " and 8 of "data", 44 in all.
    out.reserve(44 + data_bytes);
    tag(out, "RIFF");
    // The size leaves out the tag and itself: 44 - 8 = 36.
    put32(out, 36 + data_bytes);
    tag(out, "WAVE");
    tag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, static_cast<uint32_t>(channels));
    put32(out, static_cast<uint32_t>(sample_rate));
    // Bytes per second: 44100 Hz in stereo gives 176400.
    put32(out, static_cast<uint32_t>(sample_rate * channels * 2));
    put16(out, static_cast<uint32_t>(channels * 2));
    put16(out, 16);
    tag(out, "data");
    put32(out, data_bytes);
    for (int16_t s : interleaved) put16(out, static_cast<uint16_t>(s));
    return out;
}

}  // namespace audio
