// The music's waveform for the studio: the MP3 decoded once with libmpg123
// (the decoder the show plays it with) into the peaks of short blocks, from
// which any number of points is reduced without decoding again.

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "studio_server.h"

namespace studio {

PeakBlocks decode_peak_blocks(const std::filesystem::path& mp3) {
    PeakBlocks out;
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> h(mpg123_new(nullptr, &err), mpg123_delete);
    if (!h) {
        out.error = "the MP3 decoder does not start";
        return out;
    }
    // The page is told why a file cannot be decoded; the decoder's own
    // messages would only clutter the editor's terminal.
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Sixteen-bit samples at the file's own rate and channels.
    mpg123_format_none(h.get());
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
        mpg123_format(h.get(), rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h.get(), mp3.c_str()) != MPG123_OK) {
        out.error = mp3.string() + ": cannot open the music";
        return out;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0 || channels < 1) {
        mpg123_close(h.get());
        out.error = mp3.string() + ": the music has no format the decoder reads";
        return out;
    }
    out.rate = rate;
    std::vector<int16_t> buf(16384 * static_cast<std::size_t>(channels));
    float lo = 1.0f, hi = -1.0f;
    int in_block = 0;
    for (;;) {
        std::size_t done = 0;
        const int r = mpg123_read(h.get(), buf.data(), buf.size() * sizeof(int16_t), &done);
        const std::size_t frames = done / sizeof(int16_t) / static_cast<std::size_t>(channels);
        for (std::size_t f = 0; f < frames; ++f) {
            int sum = 0;
            for (int c = 0; c < channels; ++c) sum += buf[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            const float v = static_cast<float>(sum) / (32768.0f * static_cast<float>(channels));
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            if (++in_block == peak_block_samples) {
                out.min.push_back(lo);
                out.max.push_back(hi);
                lo = 1.0f;
                hi = -1.0f;
                in_block = 0;
            }
        }
        out.samples += static_cast<int64_t>(frames);
        if (r == MPG123_DONE) break;
        if (r == MPG123_NEW_FORMAT) continue;  // the same format again: we fixed it
        if (r != MPG123_OK) {
            if (out.samples == 0) out.error = mp3.string() + ": the music does not decode";
            break;
        }
    }
    if (in_block > 0) {
        out.min.push_back(lo);
        out.max.push_back(hi);
    }
    mpg123_close(h.get());
    return out;
}

Peaks reduce_peaks(const PeakBlocks& blocks, int points) {
    Peaks out;
    if (blocks.rate <= 0 || points <= 0) return out;
    out.frames = static_cast<int64_t>(std::llround(static_cast<double>(blocks.samples) * 60.0 / blocks.rate));
    const std::size_t n = blocks.min.size();
    out.min.assign(static_cast<std::size_t>(points), 0.0f);
    out.max.assign(static_cast<std::size_t>(points), 0.0f);
    if (n == 0) return out;
    for (int p = 0; p < points; ++p) {
        // Point p covers blocks [a, b); a slice narrower than a block takes
        // the block it lies in.
        std::size_t a = static_cast<std::size_t>(static_cast<double>(p) * static_cast<double>(n) / points);
        std::size_t b = static_cast<std::size_t>(static_cast<double>(p + 1) * static_cast<double>(n) / points);
        a = std::min(a, n - 1);
        b = std::clamp(b, a + 1, n);
        float lo = blocks.min[a], hi = blocks.max[a];
        for (std::size_t i = a + 1; i < b; ++i) {
            lo = std::min(lo, blocks.min[i]);
            hi = std::max(hi, blocks.max[i]);
        }
        out.min[static_cast<std::size_t>(p)] = lo;
        out.max[static_cast<std::size_t>(p)] = hi;
    }
    return out;
}

}  // namespace studio
