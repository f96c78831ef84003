// Whole-file reading for the image decoder, through the engine's file access
// (a loose file first, then the mounted archives).
#pragma once

#include <cstdint>
#include <vector>

#include "common/common.h"

// The named file's bytes; empty for a missing file.
std::vector<uint8_t> image_file_contents(const ShortStr& name);
