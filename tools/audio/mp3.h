// MP3 encoding of the rendered song with libmp3lame: constant bit rate,
// joint stereo, and a LAME info frame first, which records the encoder
// delay and padding so that decoders that honour it (libmpg123 does) give
// back exactly the samples that went in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace audio {

struct Mp3Result {
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok() const { return error.empty(); }
};

Mp3Result encode_mp3(std::span<const int16_t> interleaved_stereo, int sample_rate, int kbps = 192);

}  // namespace audio
