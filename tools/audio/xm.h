// FastTracker 2 extended modules (XM, version 0x0104): the writer that the
// chiptune builder uses, and a reader of a module's layout for "kelp xm info"
// and for checking what was written. The reader treats its input as
// untrusted: every length is checked against the bytes that are there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace audio {

constexpr uint8_t xm_key_off = 97;

struct XmCell {
    uint8_t note = 0;        // 1 (C-0) .. 96 (B-7), 97 key off, 0 none
    uint8_t instrument = 0;  // 1-based, 0 none
    uint8_t volume = 0;      // volume column byte, 0 none (0x10..0x50 set volume 0..64)
    uint8_t effect = 0;
    uint8_t param = 0;
    bool empty() const { return note == 0 && instrument == 0 && volume == 0 && effect == 0 && param == 0; }
};

struct XmPattern {
    int rows = 64;
    std::vector<XmCell> cells;  // rows * channels, row-major
};

struct XmSample {
    std::string name;
    std::vector<int16_t> data;  // written as 8-bit (high byte) unless sixteen_bit
    bool sixteen_bit = false;
    bool loop = false;
    uint32_t loop_start = 0;   // in samples
    uint32_t loop_length = 0;  // in samples
    uint8_t volume = 64;
    int8_t finetune = 0;       // 1/128 semitone
    uint8_t panning = 128;
    int8_t relative_note = 0;
};

struct XmEnvelopePoint {
    uint16_t tick = 0;
    uint16_t value = 0;  // 0..64
};

struct XmInstrument {
    std::string name;
    XmSample sample;  // one sample, mapped to every note
    std::vector<XmEnvelopePoint> volume_envelope;  // empty: no envelope
    int sustain_point = -1;
    uint16_t fadeout = 0;
    uint8_t vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
};

struct XmModule {
    std::string name;
    int channels = 4;
    int speed = 6;   // ticks per row
    int bpm = 125;
    int restart = 0; // order position the song loops to
    std::vector<uint8_t> orders;
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;
};

std::vector<uint8_t> write_xm(const XmModule& module);

struct XmInfo {
    std::string name;
    std::string tracker;
    int version = 0;
    int channels = 0;
    int restart = 0;
    int speed = 0;
    int bpm = 0;
    bool linear_frequencies = false;
    std::vector<int> orders;
    std::vector<int> pattern_rows;
    std::vector<int> pattern_notes;  // cells with a note, per pattern
    std::vector<std::string> instrument_names;
    std::vector<int> instrument_samples;
    std::size_t sample_bytes = 0;
    // Play-through of the order list honouring speed and tempo changes
    // (Fxx), pattern breaks (Dxx) and position jumps (Bxx), until the song
    // ends or comes back to a row it played.
    int rows_played = 0;
    double seconds = 0.0;
};

struct XmInfoResult {
    XmInfo info;
    std::string error;
    bool ok() const { return error.empty(); }
};

XmInfoResult read_xm_info(std::span<const uint8_t> bytes);

}  // namespace audio
