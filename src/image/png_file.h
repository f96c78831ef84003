// PNG reading and writing through libpng, for kelp's "img" command and the
// image benchmark. The engine reads no PNG files itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA; 8 bits each
    std::vector<uint8_t> pixels;  // rows top first, no padding
};

// Reads a PNG of any kind as 8-bit samples, keeping whether it has colour
// and alpha. On failure returns false with a message naming the file.
bool png_read_file(const std::string& path, PngImage& image, std::string& error);

// The same from memory (the benchmark times this against the image decoder).
bool png_read_memory(const std::vector<uint8_t>& bytes, PngImage& image, std::string& error);

// Writes 1, 2, 3 or 4 channels of 8 bits.
bool png_write_file(const std::string& path, const PngImage& image, std::string& error);
