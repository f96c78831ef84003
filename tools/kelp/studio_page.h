// The studio's page files, built into kelp from tools/kelp/studio/ (the
// build writes the table, tools/kelp/studio/embed.cmake). The server serves
// these and nothing else.
#pragma once

#include <cstddef>
#include <span>

namespace studio {

struct PageFile {
    const char* path;  // as requested, "/" for the page itself
    const char* type;  // Content-Type
    const unsigned char* data;
    std::size_t size;
};

std::span<const PageFile> page_files();

}  // namespace studio
