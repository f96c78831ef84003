/*
 * Loads a named file whole and returns its bytes as a copy of their own, taken before the buffer
 * closes.
 */
#include "image/image_local.h"

#include "data/files.h"

std::vector<uint8_t> image_file_contents(const ShortStr& name) {
    FileBuffer buf;
    file_load(buf, name);
    const std::span<const uint8_t> bytes = file_remaining(buf);
    std::vector<uint8_t> contents(bytes.begin(), bytes.end());
    file_close(buf);
    return contents;
}
