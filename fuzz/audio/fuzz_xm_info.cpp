// Any bytes as an XM module for "kelp xm info".
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/xm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = audio::read_xm_info(std::span<const uint8_t>(data, size));
    (void)r;
    return 0;
}
