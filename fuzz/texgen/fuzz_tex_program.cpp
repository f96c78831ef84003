// Program files are untrusted: any bytes, read into the program table and
// run on a small canvas, must stay inside the canvas; and the readable form
// of any table must assemble back to the same bytes.
//
// Input: byte 0 picks the canvas size, byte 1 the random state's start,
// the rest is the program file (any length).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"

namespace {

constexpr int32_t sides[8] = {1, 2, 3, 4, 5, 8, 16, 32};

// Blobs cost count x pixels; a fuzzed count of tens of thousands on every
// row would only make the run slow, not find faults, so it is kept small.
void limit_blob_counts() {
    for (TexSection& s : texgen_program().sections)
        for (int i = 0; i < tex_section_run_count(s); ++i)
            if (s.opcodes[i] == 6 && !(s.params[i][2] <= 64.0f)) s.params[i][2] = 64.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int32_t w = sides[data[0] & 7], h = sides[(data[0] >> 3) & 7];
    const std::span<const uint8_t> file(data + 2, size - 2);

    texgen_set_random_state(static_cast<uint32_t>(data[1]) * 0x01010101u);
    texgen_create(w, h);
    texgen_read_program(file);
    limit_blob_counts();
    texgen_run_program();
    for (int l = 0; l < tex_layer_count; ++l)
        if (tex_layer(l).size() != static_cast<std::size_t>(w) * h * 3) std::abort();
    texgen_release();

    // Disassembly and assembly reproduce the (zero-padded) table exactly.
    const TexProgram program = tex_program_decode(file);
    const TexAssembly again = tex_assemble(tex_disassemble(program));
    if (!again.ok() || tex_program_encode(again.program) != tex_program_encode(program)) std::abort();
    (void)tex_first_unseeded_draw(program);
    return 0;
}
