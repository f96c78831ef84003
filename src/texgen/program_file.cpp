/*
 * Passes a file's remaining bytes, at most one table's worth, to the decoder before closing the
 * buffer.
 */
#include <algorithm>

#include "data/files.h"
#include "texgen/texgen.h"

void texgen_read_program_file(std::string_view name) {
    FileBuffer buf;
    file_load(buf, name);
    const std::span<const uint8_t> bytes = file_remaining(buf);
    texgen_read_program(bytes.first(std::min(bytes.size(), tex_program_bytes)));
    file_close(buf);
}
