/*
 * Moves whole files between disk and memory as raw bytes, giving nullopt or false when a file
 * cannot be opened.
 */
#include "audio/file_io.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace audio {

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return std::vector<uint8_t>(text->begin(), text->end());
}

bool write_binary_file(const std::string& path, std::span<const uint8_t> bytes) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // ec is not examined, because a directory that could not be made shows up as a failed open
    // below.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing first brings out errors of data still buffered, such as a full disk, which the
    // destructor would not report.
    return static_cast<bool>(out.flush());
}

}  // namespace audio
