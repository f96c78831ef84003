/*
 * Reads and writes whole files as raw bytes and reports failure through the return value. Writing
 * goes through a temporary file that takes the target's name once it is complete.
 */
#include "files/file_io.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tools {

std::optional<std::string> read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream tests as good after opening, so an error during reading shows only here.
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!read_file(path, bytes)) return std::nullopt;
    return bytes;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file_making_directories(const std::string& path, std::span<const uint8_t> bytes) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // An error is not reported here; write_file then fails to open its file.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    return write_file(path, bytes);
}

bool write_file(const std::string& path, std::span<const uint8_t> bytes) {
    // The same directory keeps the rename within one file system.
    const std::string tmp = path + ".kelp-tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed after a short write too, and a failed flush
    // counts.
    if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace tools
