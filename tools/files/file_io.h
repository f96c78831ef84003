// Whole files in and out, for every command of the author's tool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tools {

// False when the file cannot be read completely.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> read_binary_file(const std::string& path);
std::optional<std::string> read_text_file(const std::string& path);

// Writes beside the target and renames, so that a failed write leaves no
// half-written file behind. False when the file cannot be written (also
// when its directory does not exist).
bool write_file(const std::string& path, std::span<const uint8_t> bytes);
// The same after creating the missing parent directories (the build writes
// the music into directories of its own).
bool write_file_making_directories(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace tools
