// The readable program form from any text: the assembler reports errors
// but never faults, and whatever it accepts survives a disassembly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "texgen/texgen_local.h"
#include "texgen/texgen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const TexAssembly a = tex_assemble(text);
    if (!a.ok()) return 0;
    const TexAssembly again = tex_assemble(tex_disassemble(a.program));
    if (!again.ok() || tex_program_encode(again.program) != tex_program_encode(a.program)) std::abort();
    return 0;
}
