// Feeds any byte sequence to the sectioned text reader the way the scene
// loaders use it.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "data/files.h"

// Loads the input into a buffer, takes it line by line and splits each line that is not a section,
// aborting when a line length or value count passes its bound.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FileBuffer buf;
    file_load_bytes(buf, std::span<const uint8_t>(data, size));
    int guard = 0;
    // The guard ends the loop after 99999 lines even if the position stops advancing.
    while (buf.pos < buf.end && ++guard < 100000) {
        ShortStr line;
        int32_t is_section = 0;
        text_next_line(buf, line, is_section);
        if (line.size() > short_str_max) std::abort();
        if (is_section) continue;
        ShortStr key;
        TextValues values;
        const int32_t count = text_split_key_values(line, key, values);
        if (count < 0 || count > static_cast<int32_t>(values.size())) std::abort();
        std::array<ShortStr, 3> few;
        if (text_split_key_values(line, key, few) > 3) std::abort();
    }
    file_close(buf);
    return 0;
}
