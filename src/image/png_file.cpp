/*
 * Reads and writes 8-bit pixel buffers through libpng's simplified interface. Both readers open
 * their source, a file or memory, and then share one finishing step that picks the sample format,
 * sizes the buffer and decodes. A png_image must be zeroed and given its version before the first
 * libpng call, and its state is released by hand when a call fails.
 */
#include "image/image_local.h"

#include <png.h>

#include <cstring>

namespace {

// Keeps just the colour and alpha flags of what libpng found, so 16-bit and palette files also
// come out as plain 8-bit samples. Grey with alpha gives 1 + 1 = 2 channels.
uint32_t format_for(const png_image& image, int& channels) {
    const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
    if (colour) return alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    return alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;
}

bool finish_read(png_image& png, PngImage& image, std::string& error, const std::string& what) {
    int channels = 0;
    // Must be set before PNG_IMAGE_SIZE, which derives the byte count from it: 10 x 5 pixels of
    // RGBA need 200 bytes.
    png.format = format_for(png, channels);
    image.width = png.width;
    image.height = png.height;
    image.channels = channels;
    image.pixels.assign(PNG_IMAGE_SIZE(png), 0);
    // No background colour is needed because alpha is kept, and a row stride of 0 means tightly
    // packed rows.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        error = what + ": " + png.message;
        png_image_free(&png);
        image = PngImage{};
        return false;
    }
    return true;
}

}  // namespace

bool png_read_file(const std::string& path, PngImage& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = path + ": cannot read as PNG: " + png.message;
        png_image_free(&png);
        return false;
    }
    return finish_read(png, image, error, path);
}

bool png_read_memory(const std::vector<uint8_t>& bytes, PngImage& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        error = std::string("cannot read as PNG: ") + png.message;
        png_image_free(&png);
        return false;
    }
    return finish_read(png, image, error, "PNG in memory");
}

bool png_write_file(const std::string& path, const PngImage& image, std::string& error) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    switch (image.channels) {
        case 1: png.format = PNG_FORMAT_GRAY; break;
        case 2: png.format = PNG_FORMAT_GA; break;
        case 3: png.format = PNG_FORMAT_RGB; break;
        case 4: png.format = PNG_FORMAT_RGBA; break;
        default: error = path + ": cannot write " + std::to_string(image.channels) + " channels"; return false;
    }
    if (image.pixels.size() < PNG_IMAGE_SIZE(png)) {
        error = path + ": pixel buffer too small";
        return false;
    }
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        error = path + ": cannot write PNG: " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}
