// MP3 encoding: what libmpg123 decodes from our file is as long as what
// went in (the info frame carries delay and padding), at the same rate and
// channels, and is the same music, not silence.
#include <gtest/gtest.h>
#include <mpg123.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "audio/mp3.h"
#include "audio/score.h"
#include "audio/song_render.h"
#include "audio/wav.h"
#include "files/file_io.h"
#include "signal.h"

namespace {

// Samples are interleaved, left then right, so a frame takes two entries. An empty error means the
// whole file was decoded; after a failure midway, pcm keeps what came before it.
struct Decoded {
    long rate = 0;
    int channels = 0;
    std::vector<int16_t> pcm;
    std::string error;
};

// Reads the file to its end through libmpg123. The handle is freed on each way out once it has
// been made.
Decoded decode(const std::string& path) {
    Decoded d;
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        d.error = "mpg123_new failed";
        return d;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clears the list of allowed output formats first, so that the one added next is the only one
    // left and the bytes can be read as 16-bit stereo.
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(mh, path.c_str()) != MPG123_OK) {
        d.error = mpg123_strerror(mh);
        mpg123_delete(mh);
        return d;
    }
    int enc = 0;
    mpg123_getformat(mh, &d.rate, &d.channels, &enc);
    std::vector<unsigned char> buf(65536);
    while (true) {
        size_t done = 0;
        int r = mpg123_read(mh, buf.data(), buf.size(), &done);
        const int16_t* s = reinterpret_cast<const int16_t*>(buf.data());
        // Takes the data before looking at the status, because a call can deliver bytes and report
        // the end or an error together. The count is in bytes, hence the halving.
        d.pcm.insert(d.pcm.end(), s, s + done / 2);
        if (r == MPG123_DONE) break;
        // A notice, not a failure: the format is fetched again and reading goes on.
        if (r == MPG123_NEW_FORMAT) {
            mpg123_getformat(mh, &d.rate, &d.channels, &enc);
            continue;
        }
        if (r != MPG123_OK) {
            d.error = mpg123_strerror(mh);
            break;
        }
    }
    mpg123_close(mh);
    mpg123_delete(mh);
    return d;
}

std::string temp_path(const char* name) {
    return testing::TempDir() + "audio_mp3_" + std::to_string(getpid()) + "_" + name;
}

TEST(Mp3, DecodesToTheSameLengthAndSound) {
    // Five and a bit seconds, so the length is no whole number of MP3 frames.
    auto parsed = audio::parse_score(R"(
tempo 117
tail 0.3
instrument k kick
end
instrument h hat
end
instrument b synth
  wave saw
  cutoff 900
  gain 0.4
end
pattern p bars 1
  k X . . . x . . . X . . . x . . .
  h . . x . . . x . . . x . . . x .
  b A2 - - . A2 . C3 - . E3 - - G2 - - .
end
section a bars 2
  play p
end
section b bars 1
  play p
end
)");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    auto song = audio::render_song(parsed.score);
    // An MP3 frame holds 1152 samples per channel. With a whole multiple, the length check below
    // would say less about how the padding at the end is handled.
    ASSERT_NE(song.frames % 1152, 0);
    auto mp3 = audio::encode_mp3(song.pcm, 44100, 192);
    ASSERT_TRUE(mp3.ok()) << mp3.error;
    // 192 kbit/s constant: the file size follows the length.
    double seconds = static_cast<double>(song.frames) / 44100.0;
    // 627 bytes is about one frame at this rate (144 * 192000 / 44100), so the size may be off by
    // four frames.
    EXPECT_NEAR(static_cast<double>(mp3.bytes.size()), seconds * 192000 / 8, 4 * 627.0);

    const std::string path = temp_path("song.mp3");
    ASSERT_TRUE(tools::write_file_making_directories(path, mp3.bytes));
    Decoded d = decode(path);
    // Removed before the checks, so a failing one leaves no file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(d.error.empty()) << d.error;
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(d.channels, 2);
    const long frames = static_cast<long>(d.pcm.size() / 2);
    EXPECT_NEAR(frames, song.frames, 1152) << "decoded " << frames << " frames of " << song.frames;

    // Not silent, as loud as what went in, and in step with it: the info
    // frame told the decoder to skip the encoder's delay.
    double in_rms = audiotest::rms16(song.pcm), out_rms = audiotest::rms16(d.pcm);
    EXPECT_GT(out_rms, 0.02);
    // The ratio in decibels: 0.5 dB allows about 6 percent either way.
    EXPECT_NEAR(20 * std::log10(out_rms / in_rms), 0.0, 0.5);
    // The lengths may differ by up to a frame, so only the common part is compared.
    const std::size_t n = std::min(d.pcm.size(), song.pcm.size());
    double dot = 0, ea = 0, eb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        dot += static_cast<double>(d.pcm[i]) * song.pcm[i];
        ea += static_cast<double>(d.pcm[i]) * d.pcm[i];
        eb += static_cast<double>(song.pcm[i]) * song.pcm[i];
    }
    // Normalised correlation: 1 for the same waveform whatever its volume, near 0 for unrelated
    // sound. A leftover delay would shift one against the other and pull it down.
    EXPECT_GT(dot / std::sqrt(ea * eb), 0.97);
}

TEST(Mp3, SilenceAndTinyInputsEncode) {
    // Nothing at all, a single frame, one short of a full MP3 frame, and a whole second. Even the
    // empty input must give some bytes.
    for (std::size_t frames : {std::size_t{0}, std::size_t{1}, std::size_t{1151}, std::size_t{44100}}) {
        std::vector<int16_t> pcm(frames * 2, 0);
        auto mp3 = audio::encode_mp3(pcm, 44100, 192);
        ASSERT_TRUE(mp3.ok()) << frames << ": " << mp3.error;
        EXPECT_FALSE(mp3.bytes.empty()) << frames;
    }
}

TEST(Wav, HeaderDescribesTheData) {
    std::vector<int16_t> pcm = {1, -1, 256, -256};
    auto bytes = audio::wav_bytes(pcm, 2, 44100);
    ASSERT_EQ(bytes.size(), 44u + 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(bytes[4], 44u);  // 36 + 8 data bytes
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(bytes[22], 2u);                     // channels
    // 44100 fits in 16 bits, so the two low bytes of the little-endian field are enough.
    EXPECT_EQ(bytes[24] | (bytes[25] << 8), 44100 & 0xFFFF);
    EXPECT_EQ(bytes[34], 16u);                    // bits
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(bytes[40], 8u);
    EXPECT_EQ(bytes[44], 1u);
    // Samples are stored low byte first: -1 becomes FF FF at 46 and 47, and 256 becomes 00 01 at
    // 48 and 49.
    EXPECT_EQ(bytes[46], 0xFFu);
    EXPECT_EQ(bytes[47], 0xFFu);
    EXPECT_EQ(bytes[49], 1u);
}

}  // namespace
