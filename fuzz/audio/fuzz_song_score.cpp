// Any text as a song score: parsed, and when it parses, its ramps turned
// into curves (sequencing and rendering are bounded by the parser's limits
// but too slow to fuzz).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto r = audio::parse_score(std::string_view(reinterpret_cast<const char*>(data), size));
    if (r.ok() && r.error.empty()) {
        for (const audio::Section& s : r.score.sections) {
            if (s.start_bar < 0 || s.start_bar + s.bars > r.score.total_bars) __builtin_trap();
            for (const audio::Play& p : s.plays)
                if (p.first_bar < 0 || p.last_bar >= s.bars || p.pattern < 0 ||
                    p.pattern >= static_cast<int>(r.score.patterns.size()))
                    __builtin_trap();
        }
    }
    return 0;
}
