// The timeline source compiler of "kelp sqp compile" (and "kelp live") on
// arbitrary text, with the authoring checks on (and scene-script names to
// check against) and off. It must refuse or compile every input without a
// fault, and what it does must hold together: a refusal has an error with
// a line and column inside the text; a source the checks pass compiles
// unchecked to the very same bytes; the file it writes reads back whole,
// loads into the interpreter's script, every event, command and parameter
// has its place in the text, and its dump (which has no tempo and no
// markers' names, the text's own) compiles to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "script/script.h"
#include "script/script_local.h"
#include "sqp_compile.h"

namespace {

std::size_t line_count(std::span<const uint8_t> text) {
    std::size_t lines = 1;
    for (uint8_t c : text) lines += c == '\n';
    return lines;
}

// A refusal names an error, and every finding a place in the text.
void expect_findings_placed(const kelp::SqpCompiled& c, std::size_t lines) {
    bool error = false;
    for (const kelp::SqpFinding& f : c.findings) {
        if (f.line < 1 || f.line > lines || f.column < 1 || f.message.empty()) __builtin_trap();
        error = error || f.severity == kelp::SqpSeverity::error;
    }
    if (error == c.ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> text(data, size);
    const std::size_t lines = line_count(text);
    static const kelp::SqpSceneNames names{{"KAKTUS", "K_SKY"}, {"ML_MOON"}, {"NYX.3DS"}, {"NEBULA", "MEMORY"}};

    kelp::SqpCompileOptions checked_options;
    checked_options.names = &names;
    const kelp::SqpCompiled checked = kelp::sqp_compile(text, checked_options);
    expect_findings_placed(checked, lines);

    kelp::SqpCompileOptions exact_options;
    exact_options.exact = true;
    const kelp::SqpCompiled exact = kelp::sqp_compile(text, exact_options);
    expect_findings_placed(exact, lines);
    if (!exact.findings.empty() && exact.ok) __builtin_trap();  // no authoring findings when exact
    // The checks only ever refuse more: what they pass is what the file holds.
    if (checked.ok && (!exact.ok || checked.bytes != exact.bytes)) __builtin_trap();
    if (!exact.ok) return 0;

    // Every event, command and parameter has its place in the text, and a
    // parameter's value (when it has one) lies inside its line.
    const kelp::SqpSource& where = exact.source;
    if (where.events.size() != exact.file.events.size()) __builtin_trap();
    for (std::size_t i = 0; i < where.events.size(); ++i) {
        const kelp::SqpSourceEvent& e = where.events[i];
        if (e.line < 1 || e.line > lines || e.commands.size() != exact.file.events[i].commands.size())
            __builtin_trap();
        for (std::size_t k = 0; k < e.commands.size(); ++k) {
            const kelp::SqpSourceCommand& c = e.commands[k];
            if (c.line < e.line || c.line > lines || c.params.size() != exact.file.events[i].commands[k].params.size())
                __builtin_trap();
            for (const kelp::SqpSourceParam& p : c.params) {
                const kelp::SqpExtent& v = p.value;
                if (v.line <= c.line || v.line > lines) __builtin_trap();
                if (!(v.begin == 0 && v.end == 0) && !(v.begin >= 1 && v.end > v.begin && v.end - 1 <= size))
                    __builtin_trap();
            }
        }
    }
    if (!(where.tempo == 0.0 || (where.tempo >= 1.0 && where.tempo <= 1000.0))) __builtin_trap();
    if (where.markers.size() != exact.file.markers.size()) __builtin_trap();

    SqpFile file;
    const SqpReadResult read = sqp_read(exact.bytes, file);
    if (!read.complete || read.trailing_bytes != 0) __builtin_trap();
    TimelineScript script;
    timeline_load_memory(script, exact.bytes.data(), exact.bytes.size());

    const std::string dumped = kelp::sqp_dump_text(file, "fuzz.sqp");
    const kelp::SqpCompiled again = kelp::sqp_compile(
        std::span(reinterpret_cast<const uint8_t*>(dumped.data()), dumped.size()));
    if (!again.ok || !again.exact || again.bytes != exact.bytes) __builtin_trap();
    return 0;
}
