// Whole-file reading and writing for the music commands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audio {

std::optional<std::string> read_text_file(const std::string& path);
std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path);
// Creates missing parent directories; false when the file cannot be written.
bool write_binary_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace audio
