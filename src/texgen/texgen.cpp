// The generator's driver: the program table read from and written to its
// bytes, and the running of a program, one operation at a time through the
// operation table.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "texgen/texgen.h"
#include "texgen/texgen_local.h"

namespace {

// Builds the value from single bytes, lowest first, so the result is the same on any host byte
// order: 04 01 00 00 reads as 260. Each byte is widened before its shift, since a byte of 0x80 or
// more shifted by 24 would not fit a signed int. There is no bounds check; at + 3 must lie inside
// bytes.
uint32_t read_u32(std::span<const uint8_t> bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The inverse of read_u32. It overwrites in place, so out must already have its full size.
void write_u32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
    out[at + 3] = static_cast<uint8_t>(v >> 24);
}

constexpr std::size_t opcodes_offset = 4;
// The 4-byte count and 100 opcodes of 4 bytes end at 404; 100 rows of 40 bytes then end at 4404,
// which must equal tex_section_bytes.
constexpr std::size_t params_offset = 404;
constexpr std::size_t row_bytes = tex_op_params * 4;

}  // namespace

// ---------------------------------------------------------------------------
// Program table

TexProgram tex_program_decode(std::span<const uint8_t> bytes) {
    // Missing bytes read as 0: decode from a zero-padded copy of the table.
    std::vector<uint8_t> table(tex_program_bytes, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), tex_program_bytes), table.begin());
    TexProgram program;
    for (int s = 0; s < tex_section_count; ++s) {
        const std::size_t base = s * tex_section_bytes;
        TexSection& section = program.sections[s];
        section.count = static_cast<int32_t>(read_u32(table, base));
        for (int i = 0; i < tex_section_ops; ++i) {
            section.opcodes[i] = static_cast<int32_t>(read_u32(table, base + opcodes_offset + 4 * i));
            for (int k = 0; k < tex_op_params; ++k) {
                uint32_t bits = read_u32(table, base + params_offset + i * row_bytes + 4 * k);
                // Takes over the bit pattern instead of converting the number, matching the cast
                // in tex_program_encode.
                section.params[i][k] = std::bit_cast<float>(bits);
            }
        }
    }
    return program;
}

void texgen_read_program(std::span<const uint8_t> bytes) {
    texgen_program() = tex_program_decode(bytes);
    // A short file: run only the operations whose parameter row (which lies
    // after the section's opcodes) the file holds in full.
    for (int s = 0; s < tex_section_count; ++s) {
        const std::size_t rows_start = s * tex_section_bytes + params_offset;
        int32_t held = 0;
        // The subtraction is unsigned: without this test a file ending before the rows would wrap
        // to a huge size and count as holding all 100. A 500-byte file holds (500 - 404) / 40 = 2
        // rows of section 0 and none of the later sections.
        if (bytes.size() > rows_start)
            held = static_cast<int32_t>(std::min<std::size_t>((bytes.size() - rows_start) / row_bytes,
                                                              tex_section_ops));
        TexSection& section = texgen_program().sections[s];
        // Only ever lowers the count; a negative one stays negative and runs nothing.
        section.count = std::min(section.count, held);
    }
}

std::vector<uint8_t> tex_program_encode(const TexProgram& program) {
    std::vector<uint8_t> out(tex_program_bytes, 0);
    for (int s = 0; s < tex_section_count; ++s) {
        const std::size_t base = s * tex_section_bytes;
        const TexSection& section = program.sections[s];
        // The count is written unclamped, so even a negative or oversized one survives decoding
        // and encoding.
        write_u32(out, base, static_cast<uint32_t>(section.count));
        for (int i = 0; i < tex_section_ops; ++i) {
            write_u32(out, base + opcodes_offset + 4 * i, static_cast<uint32_t>(section.opcodes[i]));
            for (int k = 0; k < tex_op_params; ++k)
                write_u32(out, base + params_offset + i * row_bytes + 4 * k,
                          std::bit_cast<uint32_t>(section.params[i][k]));
        }
    }
    return out;
}

int32_t tex_section_run_count(const TexSection& section) {
    return std::clamp(section.count, 0, tex_section_ops);
}

// Since texgen_create zeroes the section counts, the program has to be read after the canvas is
// created, or nothing runs here.
void texgen_run_program() {
    for (const TexSection& section : texgen_program().sections) {
        const int32_t count = tex_section_run_count(section);
        for (int32_t i = 0; i < count; ++i) texgen_run_op(section.opcodes[i], section.params[i].data());
    }
}

// ---------------------------------------------------------------------------
// Dispatch

void texgen_run_op(int32_t opcode, const float* params) {
    if (!texgen_has_canvas()) return;
    const TexOp* op = tex_find_op(opcode);
    if (op == nullptr || op->run == nullptr) return;
    // Must come before run, which receives the raw floats and uses them as layer indices.
    if (!tex_op_layers_valid(*op, params)) return;
    op->run(params);
}
