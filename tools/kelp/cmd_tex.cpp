// kelp tex: the author's tool for texture generator programs. Assembles the
// readable form into a ".TEX" program, disassembles a program, and renders
// one to a PNG the way the material loader runs it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "kelp.h"
#include "texgen/texgen_local.h"
#include "texgen/texgen.h"

namespace {

// Assembles, disassembles and renders texture generator programs, and lists their operations.
// run_tex passes the whole argument list on, so the handlers find their action word in args[0] and
// their own arguments from args[1]. A program exists as text, as a decoded TexProgram and as
// packed bytes; load_program accepts text or bytes and hands back both the decoded and the packed
// form. Rendering goes through a canvas held by the texgen functions rather than by a variable
// here, so creating, reading, running, copying out and releasing must keep that order.
constexpr const char* usage =
    "usage: kelp tex asm FILE.txt OUT.TEX       assemble the readable form\n"
    "       kelp tex dis FILE.TEX               print the readable form\n"
    "       kelp tex render FILE.TEX|FILE.txt OUT.png [--size WxH] [--layer N|all]\n"
    "                                           run the program (256x256 unless --size) and\n"
    "                                           write layer 4 (or layer N, 0 to 5), row 0 at\n"
    "                                           the top; --layer all writes the six layers of\n"
    "                                           the canvas as OUT-0.png to OUT-5.png\n"
    "       kelp tex ops                        list the operations and their parameters\n"
    "The readable form is described in docs/texgen.md. A program file of no bytes\n"
    "is refused; an empty text is a warning (the program draws nothing).\n"
    "exit codes: 0 done; 1 an input cannot be read or has errors, or the output\n"
    "cannot be written; 2 a wrong command line.\n";

using kelp::read_file;
using kelp::write_file;

// Only the last four characters count, and only A to Z are folded, so the result does not depend
// on the locale: "WALL.TXT" is text, "wall.txt.bak" is not.
bool ends_with_txt(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return ext == ".txt";
}

void warn_if_blank(const std::string& path, const std::vector<uint8_t>& text) {
    for (uint8_t c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
    kelp::warn(path, "the program text is empty: the texture will be black");
}

// Warnings and errors both go through kelp::fail, told apart by the kind prefix. Its return value
// is dropped here: the callers decide the exit code from a.ok(), so warnings alone do not stop
// them. A line of 0 or less means the message belongs to no single line, and the number is left
// out.
void print_messages(const std::string& file, const std::vector<TexTextMessage>& messages, const char* kind) {
    for (const TexTextMessage& m : messages) {
        if (m.line > 0)
            kelp::fail(file + ":" + std::to_string(m.line) + ": " + kind + m.text);
        else
            kelp::fail(file + ": " + kind + m.text);
    }
}

// Reads a program from either form. Text errors are printed; false on failure.
bool load_program(const std::string& path, TexProgram& program, std::vector<uint8_t>& raw, bool& from_text,
                  TexAssembly* assembly) {
    std::vector<uint8_t> bytes;
    from_text = ends_with_txt(path);
    // A program file of no bytes is no program; a text of none is one
    // that does nothing, which is worth a warning only.
    if (!(from_text ? kelp::read_input(path, bytes) : kelp::read_nonempty_input(path, bytes))) return false;
    if (from_text) warn_if_blank(path, bytes);
    if (from_text) {
        TexAssembly a = tex_assemble(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        print_messages(path, a.warnings, "warning: ");
        print_messages(path, a.errors, "");
        if (!a.ok()) return false;
        program = a.program;
        // The text form is encoded as well, so that tex_render can feed raw to the generator
        // whichever form was read.
        raw = tex_program_encode(program);
        // This must stay last, since the move empties a, which program was copied from above. The
        // caller needs the assembly for its row_line table.
        if (assembly) *assembly = std::move(a);
    } else {
        raw = std::move(bytes);
        // Decodes from raw, because bytes has just been moved from.
        program = tex_program_decode(raw);
    }
    return true;
}

// Reports only the first unseeded draw. With an assembly the warning points at the source line of
// that row; without one, or when the row has no line, it names the file alone. The section and
// operation numbers in the message count from 0.
void warn_unseeded(const std::string& path, const TexProgram& program, const TexAssembly* assembly) {
    const std::optional<TexRowRef> r = tex_first_unseeded_draw(program);
    if (!r) return;
    const TexSection& s = program.sections[r->section];
    const TexOp* op = tex_find_op(s.opcodes[r->row]);
    std::string where = path;
    if (assembly && assembly->row_line[r->section][r->row] > 0)
        where += ":" + std::to_string(assembly->row_line[r->section][r->row]);
    kelp::warn(where, std::string(op ? op->name : "?") + " (section " + std::to_string(r->section) + ", operation " +
               std::to_string(r->row) +
               ") draws random numbers before any operation seeds them: in the show it continues from the state "
               "the programs loaded before it left; this preview starts from 0");
}

// A file of exactly 22020 bytes gives no message. Size is judged on the bytes as read, before
// decoding, so the caller must pass the file's own length.
void warn_file_size(const std::string& path, std::size_t size) {
    if (size < tex_program_bytes)
        kelp::warn(path, std::to_string(size) +
                   " bytes, shorter than a program (22020): the missing bytes read as 0, the show runs only the "
                   "operations the file holds in full, and asm writes all 22020");
    else if (size > tex_program_bytes)
        kelp::warn(path, std::to_string(size) + " bytes: everything after the first 22020 is ignored");
}

int tex_asm(const std::vector<std::string>& args) {
    if (args.size() != 3) return kelp::usage_error(usage, "expected: kelp tex asm FILE.txt OUT.TEX");
    std::vector<uint8_t> text;
    if (!kelp::read_input(args[1], text)) return kelp::exit_failed;
    warn_if_blank(args[1], text);
    const TexAssembly a = tex_assemble(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    print_messages(args[1], a.warnings, "warning: ");
    print_messages(args[1], a.errors, "");
    if (!a.ok()) return 1;
    if (!write_file(args[2], tex_program_encode(a.program))) return kelp::fail(args[2] + ": cannot write the file");
    return 0;
}

int tex_dis(const std::vector<std::string>& args) {
    if (args.size() != 2) return kelp::usage_error(usage, "expected: kelp tex dis FILE.TEX");
    std::vector<uint8_t> bytes;
    if (!kelp::read_nonempty_input(args[1], bytes)) return kelp::exit_failed;
    warn_file_size(args[1], bytes.size());
    const TexProgram program = tex_program_decode(bytes);
    warn_unseeded(args[1], program, nullptr);
    std::printf("# %s: texture generator program\n%s", args[1].c_str(), tex_disassemble(program).c_str());
    return 0;
}

// Takes "640x480" or "640X480". For the first, x is 3, and stol must use 3 characters on the left
// and 7 - 3 - 1 = 3 on the right, so "640x480px" is refused. stol throws on an empty or
// overflowing side, as in "64x", which the catch turns into false. The range is checked while the
// values are still long, before narrowing, and w and h are set only when both sides pass.
bool parse_size(const std::string& text, int32_t& w, int32_t& h) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    try {
        std::size_t used = 0;
        const long a = std::stol(text.substr(0, x), &used);
        if (used != x) return false;
        const long b = std::stol(text.substr(x + 1), &used);
        if (used != text.size() - x - 1) return false;
        if (a < 1 || b < 1 || a > tex_max_side || b > tex_max_side) return false;
        w = static_cast<int32_t>(a);
        h = static_cast<int32_t>(b);
        return true;
    } catch (...) {
        return false;
    }
}

// OUT.png, OUT.PNG or OUT: the name of one layer's file under --layer all.
std::string layer_file(const std::string& out, int layer) {
    // "out.PNG" and "out" both give "out-2.png" for layer 2, while "out.jpg" gives
    // "out.jpg-2.png". The size must exceed 4 so that a name of just ".png" does not shrink to
    // nothing.
    std::string stem = out;
    if (stem.size() > 4) {
        std::string ext = stem.substr(stem.size() - 4);
        for (char& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        if (ext == ".png") stem.resize(stem.size() - 4);
    }
    return stem + "-" + std::to_string(layer) + ".png";
}

int tex_render(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    int32_t w = 256, h = 256;
    int layer = tex_result_layer;
    bool all_layers = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--size") {
            if (i + 1 >= args.size() || !parse_size(args[i + 1], w, h))
                return kelp::usage_error(usage, "expected --size WxH with both sides 1 to " + std::to_string(tex_max_side) +
                                  (i + 1 < args.size() ? ", got \"" + args[i + 1] + "\"" : std::string()));
            ++i;
        } else if (args[i] == "--layer") {
            // A missing value becomes an empty string, which matches neither form below and so
            // reaches the usage error.
            const std::string v = i + 1 < args.size() ? args[i + 1] : std::string();
            if (v == "all") {
                all_layers = true;
            } else if (v.size() == 1 && v[0] >= '0' && v[0] < '0' + tex_layer_count) {
                layer = v[0] - '0';
                // The last --layer wins: a number given after "all" goes back to one layer.
                all_layers = false;
            } else {
                return kelp::usage_error(usage, "expected --layer 0 to 5 or --layer all" +
                                                    (i + 1 < args.size() ? ", got \"" + v + "\"" : std::string()));
            }
            ++i;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2)
        return kelp::usage_error(usage, "expected: kelp tex render FILE.TEX|FILE.txt OUT.png [--size WxH] [--layer N|all]");

    TexProgram program;
    std::vector<uint8_t> raw;
    bool from_text = false;
    TexAssembly assembly;
    if (!load_program(files[0], program, raw, from_text, &assembly)) return 1;
    // Text is left out because its raw bytes come from the encoder, so their count says nothing
    // about the file the user gave.
    if (!from_text) warn_file_size(files[0], raw.size());
    warn_unseeded(files[0], program, from_text ? &assembly : nullptr);

    // As the material loader does: a fresh canvas, the program's bytes read
    // into the table, every section run; the random state as at the start.
    texgen_set_random_state(0);
    texgen_create(w, h);
    // A file may be longer or shorter than a program. The min drops the excess and keeps first()
    // within raw, which a short file would otherwise overrun.
    texgen_read_program(std::span(raw).first(std::min(raw.size(), tex_program_bytes)));
    texgen_run_program();
    // Every layer is copied out before any file is written, so a failed
    // write leaves the canvas to be released on one path only.
    std::vector<std::pair<std::string, PngImage>> outputs;
    for (int l = 0; l < tex_layer_count; ++l) {
        if (!all_layers && l != layer) continue;
        PngImage image;
        image.width = static_cast<uint32_t>(w);
        image.height = static_cast<uint32_t>(h);
        image.channels = 3;
        const std::span<uint8_t> pixels = tex_layer(l);
        // Copies the pixels, because the span refers to the canvas, which is released before the
        // files are written.
        image.pixels.assign(pixels.begin(), pixels.end());
        outputs.emplace_back(all_layers ? layer_file(files[1], l) : files[1], std::move(image));
    }
    texgen_release();
    // Stops at the first file that fails; under --layer all, the layers written before it stay on
    // disk.
    for (const auto& [path, image] : outputs) {
        std::string error;
        if (!png_write_file(path, image, error)) return kelp::fail(error);
    }
    return 0;
}

const char* kind_name(TexParamKind k) {
    switch (k) {
        case TexParamKind::layer: return "layer";
        case TexParamKind::integer: return "integer";
        case TexParamKind::number: return "number";
        case TexParamKind::flag: return "flag";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return "?";
}

int tex_list_ops() {
    for (const TexOp& op : tex_ops()) {
        std::printf("%2d %-16s", op.opcode, op.name);
        for (int i = 0; i < op.param_count; ++i) std::printf(" %s(%s)", op.params[i].name, kind_name(op.params[i].kind));
        std::printf("\n   %s\n", op.summary);
    }
    return 0;
}

int run_tex(const std::vector<std::string>& args) {
    // A negative code means go on; anything else is the exit code. args[0] is read unchecked
    // below, so an empty list must end here.
    if (const int code = kelp::help_or_usage(args, usage); code >= 0) return code;
    if (args[0] == "asm") return tex_asm(args);
    if (args[0] == "dis") return tex_dis(args);
    if (args[0] == "render") return tex_render(args);
    if (args[0] == "ops") return tex_list_ops();
    return kelp::usage_error(usage, "unknown tex action \"" + args[0] + "\"; expected asm, dis, render or ops");
}

}  // namespace

KELP_COMMAND("tex", "texture generator programs: asm, dis, render, ops", run_tex);
