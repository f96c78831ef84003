// Whole files in and out, for every command of the author's tool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tools {

// Reads a whole file and never throws. False when it cannot be read
// completely, with the reason in the words every kelp command prints after
// the path: "no such file", "is a directory", or the system's own reason
// ("permission denied", ...).
bool read_input(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason);
// Whether a file could be read, with the same reasons, for inputs that
// another reader opens by name (an archive mounted by the engine).
bool check_input(const std::string& path, std::string& reason);
// The same without the reason.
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
