// The timeline script reader on arbitrary bytes: it must stop at the end of
// the data whatever the counts say, and the loaded parameters must evaluate
// without touching memory outside their tracks.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "script/script_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TimelineScript script;
    timeline_load_memory(script, data, size);
    volatile float sink = 0.0f;
    for (const TimelineEvent& e : script.events)
        for (const TimelineCommand& c : e.commands)
            for (const TimelineParam& p : c.params) {
                // Spectrum bands far wider than the spectrum only cost time
                // (linear in the width), so the fuzzer leaves them out.
                if (p.mode == param_mode_spectrum && !(std::fabs(p.phase) <= 4.0f)) continue;
                for (int32_t t : {0, 1, e.length / 2, e.length, e.length < INT32_MAX ? e.length + 1 : 0, -1, INT32_MAX})
                    sink = sink + param_eval(p, t, e.length);
            }
    // The file model the author's tool dumps must write back the same bytes
    // when the input was read completely, with CR LF line ends and no
    // negative count.
    SqpFile file;
    const SqpReadResult r = sqp_read(std::span<const uint8_t>(data, size), file);
    if (r.complete && r.trailing_bytes == 0 && r.odd_line_ends == 0 && !r.negative_count) {
        const std::vector<uint8_t> again = sqp_write(file);
        if (again.size() != size) __builtin_trap();
        for (std::size_t i = 0; i < size; ++i)
            if (again[i] != data[i]) __builtin_trap();
    }
    return 0;
}
