/*
 * Encodes interleaved 16-bit stereo to MP3 in memory: set up the encoder, feed it chunks, flush
 * it, then overwrite the first frame with the finished info tag. On an error the result may
 * already hold part of the stream, so callers must check ok() before using the bytes.
 */
#include "audio/mp3.h"

#include <lame/lame.h>

#include <algorithm>
#include <memory>

namespace audio {

namespace {
// Lets unique_ptr close the encoder on each early return.
struct LameCloser {
    void operator()(lame_global_flags* gf) const { lame_close(gf); }
};
}  // namespace

Mp3Result encode_mp3(std::span<const int16_t> pcm, int sample_rate, int kbps) {
    Mp3Result result;
    std::unique_ptr<lame_global_flags, LameCloser> gf(lame_init());
    if (!gf) {
        result.error = "lame_init failed";
        return result;
    }
    lame_set_num_channels(gf.get(), 2);
    lame_set_in_samplerate(gf.get(), sample_rate);
    // Set to the input rate because lame may otherwise choose a lower one to suit the bit rate and
    // resample.
    lame_set_out_samplerate(gf.get(), sample_rate);
    lame_set_mode(gf.get(), JOINT_STEREO);
    lame_set_VBR(gf.get(), vbr_off);
    lame_set_brate(gf.get(), kbps);
    lame_set_quality(gf.get(), 2);
    lame_set_bWriteVbrTag(gf.get(), 1);
    // Without an automatic ID3 tag, the stream begins with the reserved info frame, which the copy
    // at the end relies on.
    lame_set_write_id3tag_automatic(gf.get(), 0);
    if (lame_init_params(gf.get()) < 0) {
        result.error = "lame_init_params refused the settings";
        return result;
    }

    // lame takes non-const buffers and at most an int of samples per call:
    // encode in chunks through a copy.
    constexpr std::size_t chunk_frames = 8192;
    std::vector<short> chunk(chunk_frames * 2);
    // The worst case lame documents for one call, 1.25 times the samples plus 7200 bytes: 17440
    // here.
    std::vector<unsigned char> out(chunk_frames * 5 / 4 + 7200);
    // Counts left and right pairs, so an odd last sample is dropped.
    const std::size_t frames = pcm.size() / 2;
    for (std::size_t f = 0; f < frames; f += chunk_frames) {
        std::size_t count = std::min(chunk_frames, frames - f);
        std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(f * 2), count * 2, chunk.begin());
        int written = lame_encode_buffer_interleaved(gf.get(), chunk.data(), static_cast<int>(count), out.data(),
                                                     static_cast<int>(out.size()));
        if (written < 0) {
            result.error = "lame_encode_buffer_interleaved failed (" + std::to_string(written) + ")";
            return result;
        }
        result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + written);
    }
    // lame holds back samples between calls, and without the flush the end of the song would be
    // missing.
    int written = lame_encode_flush(gf.get(), out.data(), static_cast<int>(out.size()));
    if (written < 0) {
        result.error = "lame_encode_flush failed";
        return result;
    }
    result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + written);

    // The first frame was reserved for the info tag; fill it in now that the
    // frame count, delay and padding are known.
    std::vector<unsigned char> tag(4096);
    std::size_t tag_size = lame_get_lametag_frame(gf.get(), tag.data(), tag.size());
    // Size 0 means there is no tag, and the second test keeps the copy inside the encoded bytes.
    // The copy replaces bytes, so the length stays the same.
    if (tag_size > 0 && tag_size <= result.bytes.size())
        std::copy_n(tag.begin(), tag_size, result.bytes.begin());
    return result;
}

}  // namespace audio
