// The readable form of a generator program, for the author's tool:
//
//   # a comment
//   section 0
//   noise layer=0 step=32 seed=1234 range=256 colour=0
//   blend source1=0 source2=1 destination=4 factor1=0.5 factor2=0.5
//
// One operation a line, by its name in the operation table (ops.h) with
// named parameters; p0..p9 name the positions directly, and "op N" writes
// an opcode by number. Parameters left out are 0. A value is a decimal
// number or "bits:XXXXXXXX", the float's 32 bits in hexadecimal. "section
// N count=C" stores C as the section's count instead of the number of
// operation lines. Disassembling and assembling again gives the same 22020
// bytes for any program table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "texgen/texgen.h"

struct TexTextMessage {
    int line = 0;  // 1-based; 0 for the whole text
    std::string text;
};

struct TexAssembly {
    TexProgram program;
    std::vector<TexTextMessage> errors;  // empty when the text assembled
    std::vector<TexTextMessage> warnings;
    // The text line of each stored row, 0 where no line wrote one.
    std::array<std::array<int, tex_section_ops>, tex_section_count> row_line{};
    bool ok() const { return errors.empty(); }
};

TexAssembly tex_assemble(std::string_view text);

// The readable form of a program table (sections with nothing stored are
// left out).
std::string tex_disassemble(const TexProgram& program);

// A parameter value as the readable form writes it: the shortest decimal
// that reads back to the same 32 bits, or "bits:XXXXXXXX" when none does
// (NaNs).
std::string tex_format_value(float value);
// Reads a value written either way; nullopt when the text is neither.
std::optional<float> tex_parse_value(std::string_view text);

// The first operation that will run and draw random numbers before any
// operation that runs has seeded the state: its section and row. In the
// show the state such an operation starts from is whatever the programs
// loaded before left behind.
struct TexRowRef {
    int section = 0;
    int row = 0;
};
std::optional<TexRowRef> tex_first_unseeded_draw(const TexProgram& program);
