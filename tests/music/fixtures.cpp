/*
 * Makes the sound data and the temporary surroundings that tests run on. Samples at 44100 Hz go
 * from sine into write_mp3, which encodes the whole file in memory and hands it to write_file only
 * once its tag is in place. tiny_xm also builds its bytes in memory and leaves storing them to the
 * caller. The two directory types undo in their destructors what their constructors did, so a
 * WorkingDir set inside a ScratchDir has to go first.
 */
#include "fixtures.h"

#include <lame/lame.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>

namespace fixtures {

std::vector<float> sine(double frequency, double seconds, double amplitude) {
    // Rounded rather than cut, so a product just below a whole number loses no sample: 2.0 s gives
    // 88200. The phase is worked out afresh from n, so no error builds up along the signal.
    const auto count = static_cast<std::size_t>(std::llround(seconds * 44100.0));
    std::vector<float> out(count);
    for (std::size_t n = 0; n < count; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(n) / 44100.0));
    return out;
}

bool write_mp3(const std::filesystem::path& path, const std::vector<float>& mono, int kbps) {
    lame_global_flags* lame = lame_init();
    if (!lame) return false;
    lame_set_in_samplerate(lame, 44100);
    lame_set_out_samplerate(lame, 44100);
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_brate(lame, kbps);
    lame_set_quality(lame, 2);
    lame_set_bWriteVbrTag(lame, 1);  // the Info frame carries delay and padding
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return false;
    }
    std::vector<unsigned char> encoded;
    std::vector<unsigned char> chunk(1 << 16);
    const std::size_t block = 4096;
    // One second, 44100 samples, goes in as ten blocks of 4096 and a last one of 3140. The same
    // pointer serves as left and right, which makes both channels equal.
    for (std::size_t at = 0; at < mono.size(); at += block) {
        const std::size_t n = std::min(block, mono.size() - at);
        const int got = lame_encode_buffer_ieee_float(lame, mono.data() + at, mono.data() + at,
                                                      static_cast<int>(n), chunk.data(),
                                                      static_cast<int>(chunk.size()));
        if (got < 0) {
            lame_close(lame);
            return false;
        }
        encoded.insert(encoded.end(), chunk.begin(), chunk.begin() + got);
    }
    // The encoder still holds samples after the last block; without the flush the end of the
    // signal would be missing.
    const int tail = lame_encode_flush(lame, chunk.data(), static_cast<int>(chunk.size()));
    if (tail < 0) {
        lame_close(lame);
        return false;
    }
    encoded.insert(encoded.end(), chunk.begin(), chunk.begin() + tail);
    // The encoder reserved the first frame for the tag; put it there now.
    std::vector<unsigned char> tag(4096);
    // The tag is complete only after the flush, when the sample count and padding are known, and
    // it must be fetched before lame_close frees the encoder.
    const std::size_t tag_size = lame_get_lametag_frame(lame, tag.data(), tag.size());
    lame_close(lame);
    // The tag overwrites bytes already encoded, so it must not be longer than they are; size 0
    // means there is no tag to place.
    if (tag_size == 0 || tag_size > encoded.size()) return false;
    std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(tag_size), encoded.begin());
    return write_file(path, std::vector<uint8_t>(encoded.begin(), encoded.end()));
}

namespace {
// Collects bytes with the low byte first, as XM stores its numbers: u16(0x0104) appends 04 01.
// text cuts or zero-fills to exactly `width`, which keeps the fixed-width fields that follow in
// place.
struct Bytes {
    std::vector<uint8_t> data;
    void u8(unsigned v) { data.push_back(static_cast<uint8_t>(v)); }
    void u16(unsigned v) {
        u8(v & 0xFF);
        u8((v >> 8) & 0xFF);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void text(const std::string& s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void zeros(std::size_t n) { data.insert(data.end(), n, 0); }
};
}  // namespace

std::vector<uint8_t> tiny_xm() {
    Bytes b;
    b.text("Extended Module: ", 17);
    b.text("nebel test", 20);
    b.u8(0x1A);
    b.text("nebel tests", 20);
    b.u16(0x0104);
    b.u32(276);  // header size from this field on: 4 + 16 + 256
    b.u16(1);    // song length
    b.u16(0);    // restart position
    b.u16(2);    // channels
    b.u16(1);    // patterns
    b.u16(1);    // instruments
    b.u16(1);    // linear frequency table
    b.u16(6);    // tempo
    b.u16(125);  // BPM
    b.zeros(256);  // order table: pattern 0

    // Pattern 0: 16 rows; row 0 channel 0 = C-4 with instrument 1.
    Bytes rows;
    // An unpacked cell is five bytes: note, instrument, volume, effect and parameter. Notes count
    // from 1 at C-0, so C-4 is 4 x 12 + 1 = 49.
    rows.u8(49);
    rows.u8(1);
    rows.u8(0);
    rows.u8(0);
    rows.u8(0);
    rows.u8(0x80);  // channel 1 empty
    for (int r = 1; r < 16; ++r) {
        // A byte with only the top bit set is a packed cell with no fields. The pattern data comes
        // to 5 + 1 + 15 x 2 = 36 bytes.
        rows.u8(0x80);
        rows.u8(0x80);
    }
    // Pattern header length, counting itself: 4 + 1 + 2 + 2.
    b.u32(9);
    b.u8(0);
    b.u16(16);
    b.u16(static_cast<unsigned>(rows.data.size()));
    b.data.insert(b.data.end(), rows.data.begin(), rows.data.end());

    // Instrument 1 with one sample.
    const std::size_t start = b.data.size();
    b.u32(263);
    b.text("square", 22);
    b.u8(0);
    b.u16(1);
    b.u32(40);      // sample header size
    b.zeros(96);    // keymap: every note plays sample 0
    b.zeros(48);    // volume envelope
    b.zeros(48);    // panning envelope
    b.zeros(2 + 3 + 3 + 2 + 4);  // point counts, sustain and loops, types, vibrato
    b.u16(0);       // fadeout
    b.u16(0);       // reserved
    // The fields above take 243 bytes from `start`, so 20 zeros fill up the declared 263. A field
    // added above shrinks this padding by itself, but the total must not pass 263.
    b.zeros(263 - (b.data.size() - start));
    const int length = 64;
    b.u32(length);  // sample length
    b.u32(0);       // loop start
    b.u32(length);  // loop length
    b.u8(64);       // volume
    b.u8(0);        // finetune
    b.u8(1);        // forward loop, 8 bits
    b.u8(128);      // panning
    b.u8(0);        // relative note
    b.u8(0);
    b.text("square", 22);
    int previous = 0;
    for (int i = 0; i < length; ++i) {
        const int value = i < length / 2 ? 100 : -100;
        // Each byte is the step from the sample before: 100 first, then zeros, then at i = 32 a
        // step of -200, stored as 56. The player's 8-bit sum wraps, 100 + 56 = 156, which reads as
        // -100.
        b.u8(static_cast<uint8_t>((value - previous) & 0xFF));  // delta coding
        previous = value;
    }
    return b.data;
}

bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

ScratchDir::ScratchDir(const std::string& name) {
    std::random_device device;
    // Process id and random number keep test programs running side by side out of each other's
    // directories.
    path = std::filesystem::temp_directory_path() /
           ("nebel_" + name + "_" + std::to_string(::getpid()) + "_" + std::to_string(device()));
    std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// `previous` is read before the body changes the directory. If the change throws, the destructor
// does not run and there is nothing to restore.
WorkingDir::WorkingDir(const std::filesystem::path& path) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

WorkingDir::~WorkingDir() {
    // The error code form reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

}  // namespace fixtures
