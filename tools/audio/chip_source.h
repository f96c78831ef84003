// The chiptune source: a readable text (content/music/*.chip, format in
// docs/music.md) with the module's settings, instruments made from chip
// waves, a drum kit, patterns written row by row per channel, and the order
// list. Parsing builds the complete XM module, samples included.
#pragma once

#include <string>
#include <string_view>

#include "audio/xm.h"

namespace audio {

struct ChipResult {
    XmModule module;
    std::string error;  // "line N: ..." when parsing failed
    bool ok() const { return error.empty(); }
};

ChipResult parse_chip_source(std::string_view text);

}  // namespace audio
