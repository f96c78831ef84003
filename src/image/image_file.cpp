#include "image/image_file.h"

#if NEBEL_HAVE_DATA
#include "data/archive.h"
#else
#include <fstream>
#include <iterator>
#endif

std::vector<uint8_t> image_file_contents(const ShortStr& name) {
#if NEBEL_HAVE_DATA
    FileBuffer buf;
    file_load(buf, name);
    const std::span<const uint8_t> bytes = file_remaining(buf);
    std::vector<uint8_t> contents(bytes.begin(), bytes.end());
    file_close(buf);
    return contents;
#else
    // Without the archive layer (a partial build): loose files only.
    std::ifstream in(name, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#endif
}
