// The studio's format-preserving edits of a timeline source on arbitrary
// text and arbitrary operations: no input may fault; an accepted step gives
// a text that compiles, and a refused one says why.
//
// The input is the text, then (after the last NUL byte, when there is one)
// the bytes that choose the operations and their numbers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sqp_edit.h"

namespace {

using json = nlohmann::json;

struct Bytes {
    std::span<const uint8_t> b;
    std::size_t at = 0;
    uint32_t next() {
        uint32_t v = 0;
        for (int i = 0; i < 2; ++i) v = v << 8 | (at < b.size() ? b[at++] : 0u);
        return v;
    }
};

json op_of(Bytes& in) {
    static const char* const kinds[] = {"move", "resize", "delete", "duplicate", "create", "rename", "set",
                                        "mode", "add_command", "remove_command", "add_key", "move_key",
                                        "remove_key"};
    static const char* const modes[] = {"constant", "linear", "smooth", "sine", "spectrum"};
    static const char* const params[] = {"R", "G", "NAME", "A", "X"};
    json op{{"op", kinds[in.next() % 13]},
            {"id", in.next() % 8},
            {"start", in.next()},
            {"length", in.next() % 3000},
            {"layer", in.next() % 70},
            {"name", in.next() % 2 ? "n" : "a \"b\""},
            {"command", in.next() % 4},
            {"param", params[in.next() % 5]},
            {"mode", modes[in.next() % 5]},
            {"index", in.next() % 5},
            {"t", (in.next() % 1200) / 1000.0 - 0.1},
            {"v", (static_cast<int>(in.next()) - 32768) / 1000.0},
            {"class", "GL"},
            {"action", "FULLSCREENPOLY"}};
    if (in.next() % 3 == 0) op["value"] = "text";
    else op["value"] = (static_cast<int>(in.next()) - 32768) / 100.0;
    if (in.next() % 4 == 0) op.erase("layer");
    return op;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::size_t split = size;
    for (std::size_t i = size; i > 0; --i)
        if (data[i - 1] == 0) {
            split = i - 1;
            break;
        }
    const std::span<const uint8_t> text(data, split);
    Bytes in{std::span<const uint8_t>(data, size).subspan(split == size ? size : split + 1)};
    json ops = json::array();
    for (int n = 1 + static_cast<int>(in.next() % 3); n > 0; --n) ops.push_back(op_of(in));
    const kelp::SqpEditResult r = kelp::sqp_edit(text, ops);
    if (r.ok) {
        kelp::SqpCompiled c;
        if (!kelp::sqp_edit_check(r.text, c).empty()) __builtin_trap();
    } else if (r.message.empty()) {
        __builtin_trap();
    }
    return 0;
}
