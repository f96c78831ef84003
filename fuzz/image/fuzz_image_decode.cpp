// The image decoder on any bytes: it must reject or decode, never read or
// write outside its buffers, and a decoded picture must be exactly the size
// its header states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    // Keep each run quick: the decoder accepts up to 16 mega-pixels, which
    // is a matter of memory and time, not of correctness.
    if (size >= image_header_size) {
        const ImageHeader h = image_header_parse(file.first<image_header_size>());
        if (uint64_t{h.width} * h.height > (uint64_t{1} << 14)) return 0;
    }
    std::vector<uint8_t> pixels;
    ImageHeader header;
    if (image_decode_bytes(file, pixels, header, true)) {
        if (pixels.size() != image_pixel_bytes(header)) std::abort();
        // Without allocation, into a block of exactly the right size.
        std::vector<uint8_t> exact(pixels.size(), 0);
        ImageHeader again;
        if (!image_decode_bytes(file, exact, again, false) || exact != pixels) std::abort();
    } else if (header.width != 0 || header.height != 0 || header.bits != 0 || !pixels.empty()) {
        std::abort();
    }
    return 0;
}
