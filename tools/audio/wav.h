// 16-bit PCM WAV files, for listening to a render without the MP3 step.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace audio {

// A canonical RIFF/WAVE file: one "fmt " chunk (PCM, 16 bits) and the data.
std::vector<uint8_t> wav_bytes(std::span<const int16_t> interleaved, int channels, int sample_rate);

}  // namespace audio
