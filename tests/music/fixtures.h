// Sound fixtures made by the tests themselves: MP3 files encoded from
// generated signals with LAME, a tiny XM module built byte by byte, a
// scratch directory, and a fake clock for the silent output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fixtures {

// Encodes `mono` (44100 Hz, -1 to 1) as a stereo MP3 with the encoder's
// gapless information, so decoders can give back exactly this many samples.
// Returns false when encoding fails.
bool write_mp3(const std::filesystem::path& path, const std::vector<float>& mono, int kbps = 192);

// `seconds` of a sine of `frequency` Hz and `amplitude`, starting at phase 0.
std::vector<float> sine(double frequency, double seconds, double amplitude);

// A two-channel XM module: one instrument (a looped 64-sample square wave),
// one 16-row pattern whose first row plays C-4.
std::vector<uint8_t> tiny_xm();
bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A fresh directory under the system's temporary directory, removed when
// the object goes.
struct ScratchDir {
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    std::filesystem::path path;
};

// Changes the working directory for the object's lifetime.
struct WorkingDir {
    explicit WorkingDir(const std::filesystem::path& path);
    ~WorkingDir();
    std::filesystem::path previous;
};

// A clock for the silent output that moves only when told to (and, when
// `step_us` is set, by that much on every reading).
struct FakeClock {
    int64_t now_us = 1'000'000;
    int64_t step_us = 0;
    std::function<int64_t()> source() {
        return [this] {
            const int64_t t = now_us;
            now_us += step_us;
            return t;
        };
    }
};

}  // namespace fixtures
