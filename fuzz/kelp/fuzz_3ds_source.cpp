// The model source compiler of "kelp 3ds build" on arbitrary text. It must
// refuse or compile every input without a fault, and what it compiles must
// hold: the file written is whole (no chunk damaged, as dump checks) when
// the build would write it, the
// engine's reader takes it, and the source printed back from the model
// compiles to the very same bytes.
//
// "obj" statements hand a file name to the OBJ importer (a library, not this
// code): inputs that could name one are passed over, so that the fuzzer
// neither reads the machine's files nor fuzzes the importer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd_3ds.h"
#include "cmd_3ds_dump.h"
#include "scene/scene_local.h"

namespace {

// A line whose first word is "obj", as the source's tokenizer splits words.
bool has_obj_statement(const std::string& text) {
    auto ends_word = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#' || c == '"'; };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        if (text.compare(i, 3, "obj") == 0 && (i + 3 == text.size() || ends_word(text[i + 3]))) return true;
        while (i < text.size() && text[i] != '\n') ++i;
        ++i;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (has_obj_statement(text)) return 0;
    kelp3ds::Model model;
    std::string error;
    std::vector<std::string> problems;
    if (!kelp3ds::parse_source(text, "fuzz.src", "/nonexistent/", model, error, &problems)) {
        // A refusal always says where and why.
        if (error.rfind("fuzz.src:", 0) != 0) __builtin_trap();
        return 0;
    }
    for (const std::string& p : problems)
        if (p.rfind("fuzz.src:", 0) != 0) __builtin_trap();
    const std::vector<uint8_t> bytes = kelp3ds::write_3ds(model);
    // A source the build takes gives a whole file. (One with faces naming
    // vertices its mesh lacks is refused by the build, and dump would call
    // the file it makes damaged.)
    if (problems.empty() && !kelp3ds::find_3ds_damage(bytes).empty()) __builtin_trap();
    Scene scene;
    load_3ds_memory(bytes, "FUZZ.3DS", scene);

    const std::string printed = kelp3ds::print_source(model, "fuzz.src");
    kelp3ds::Model again;
    if (!kelp3ds::parse_source(printed, "printed.src", "", again, error)) __builtin_trap();
    if (kelp3ds::write_3ds(again) != bytes) __builtin_trap();
    return 0;
}
