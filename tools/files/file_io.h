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

// Creates missing parent directories, writes beside the target and renames,
// so that a failed write leaves no half-written file behind. False when the
// file cannot be written.
bool write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace tools
