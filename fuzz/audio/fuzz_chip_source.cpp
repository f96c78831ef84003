// Any text as a chiptune source: parsed, and when it parses, written as an
// XM module that our reader must take back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/chip_source.h"
#include "audio/xm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    auto r = audio::parse_chip_source(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!r.ok()) return 0;
    auto bytes = audio::write_xm(r.module);
    if (!audio::read_xm_info(bytes).ok()) __builtin_trap();
    return 0;
}
