/*
 * Turns program text into the program table and back, and looks for draws that run before any
 * seeding. Assembly cuts the text into lines and words and feeds them to one Assembler, which
 * remembers the open section and the rows filled so far; its finish step must come last, because
 * it settles the counts. An error ends only its own line, so one pass reports errors from the
 * whole text. Disassembly writes values in the form the assembler's value reader accepts, which
 * lets a table survive the round trip.
 */
#include "texgen/texgen_local.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>


namespace {

constexpr std::string_view bits_prefix = "bits:";

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The words are views into the line, so the text must outlive them. Carriage return counts as a
// blank, which lets files with CRLF line ends assemble.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // Trailing blanks leave start at the end of the line; without this test they would add an
        // empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// The whole text must be a number: "12x", an empty text and a value too large for 64 bits give
// nullopt. Callers narrow the range themselves.
std::optional<int64_t> parse_integer(std::string_view text) {
    // from_chars takes a leading minus but refuses a plus, so the plus is dropped first.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

uint32_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }

// Compares bits rather than values: -0.0 equals 0 but has its sign bit set, so a row holding it
// counts as stored and is not lost in disassembly.
bool row_is_empty(const TexSection& s, int i) {
    if (s.opcodes[i] != 0) return false;
    for (float p : s.params[i])
        if (bits_of(p) != 0) return false;
    return true;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Lists what an error message offers; an operation without named parameters still accepts the ten
// positions.
std::string param_names(const TexOp& op) {
    std::string out;
    for (int i = 0; i < op.param_count; ++i) {
        if (i) out += ", ";
        out += op.params[i].name;
    }
    return out.empty() ? "p0 to p9" : out + " (or p0 to p9)";
}

// Index of a parameter name in a row (a named parameter of the operation or
// p0..p9), or -1.
int param_index(const TexOp* op, std::string_view name) {
    // Only the typed name is lowered, so names in the operation table have to be lower case to
    // match. They are tried before the positions.
    const std::string n = lower(name);
    if (op)
        for (int i = 0; i < op->param_count; ++i)
            if (n == op->params[i].name) return i;
    if (n.size() == 2 && n[0] == 'p' && n[1] >= '0' && n[1] <= '9') return n[1] - '0';
    return -1;
}

// Holds what has to be remembered between lines. rows[s] is both the number of operations accepted
// in section s and the index of its next free row.
struct Assembler {
    TexAssembly out;
    int current = -1;                       // section being written, -1 before the first
    std::array<bool, tex_section_count> seen{};
    std::array<int, tex_section_count> rows{};             // operation lines per section
    std::array<std::optional<int64_t>, tex_section_count> explicit_count{};
    std::array<int, tex_section_count> header_line{};

    void error(int line, std::string text) { out.errors.push_back({line, std::move(text)}); }
    void warn(int line, std::string text) { out.warnings.push_back({line, std::move(text)}); }

    void section_line(int line, const std::vector<std::string_view>& w) {
        if (w.size() < 2) return error(line, "expected a section number 0 to 4 after \"section\"");
        const std::optional<int64_t> n = parse_integer(w[1]);
        if (!n || *n < 0 || *n >= tex_section_count)
            return error(line, "expected a section number 0 to 4, got " + quoted(w[1]));
        const int s = static_cast<int>(*n);
        // The error returns before current changes, so operations below a refused section line
        // still go to the section that was open before it.
        if (seen[s]) return error(line, "section " + std::to_string(s) + " is written twice; expected each section once");
        seen[s] = true;
        current = s;
        header_line[s] = line;
        // The section is already open here, so operations after a bad count still land in it. If
        // count= is given more than once, the last one stands.
        for (std::size_t k = 2; k < w.size(); ++k) {
            const std::string word = lower(w[k]);
            // rfind with start position 0 can match only at the front, so this is a prefix test.
            if (word.rfind("count=", 0) != 0)
                return error(line, "expected \"count=N\" after the section number, got " + quoted(w[k]));
            const std::optional<int64_t> c = parse_integer(std::string_view(word).substr(6));
            // The count is stored in 32 bits, so only that range is enforced. Values such as -1 or
            // 150 are accepted as they are and get a warning in finish.
            if (!c || *c < INT32_MIN || *c > INT32_MAX)
                return error(line, "expected a whole number for the section's count, got " + quoted(w[k].substr(6)));
            explicit_count[s] = *c;
        }
    }

    void operation_line(int line, const std::vector<std::string_view>& w) {
        if (current < 0) return error(line, "expected \"section N\" before the first operation");
        std::size_t first_param = 1;
        int32_t opcode;
        const TexOp* op = nullptr;
        // Writing by number accepts opcodes the table does not know. op is then null, and only p0
        // to p9 can name parameters.
        if (lower(w[0]) == "op") {
            if (w.size() < 2) return error(line, "expected an opcode number after \"op\"");
            const std::optional<int64_t> n = parse_integer(w[1]);
            if (!n || *n < INT32_MIN || *n > INT32_MAX)
                return error(line, "expected a whole opcode number after \"op\", got " + quoted(w[1]));
            opcode = static_cast<int32_t>(*n);
            op = tex_find_op(opcode);
            first_param = 2;
        } else {
            op = tex_find_op(lower(w[0]));
            if (!op)
                return error(line, "unknown operation " + quoted(w[0]) +
                                       "; expected an operation name (docs/texgen.md), \"op N\" or \"section N\"");
            opcode = op->opcode;
        }
        TexSection& section = out.program.sections[current];
        const int index = rows[current];
        if (index >= tex_section_ops)
            return error(line, "section " + std::to_string(current) + " already holds 100 operations; expected at most 100");
        // The row is built in locals and stored after the last word is accepted, so a faulty line
        // leaves no partial row and uses up no index.
        std::array<float, tex_op_params> params{};
        std::array<bool, tex_op_params> given{};
        for (std::size_t k = first_param; k < w.size(); ++k) {
            const std::size_t eq = w[k].find('=');
            // Refuses a word with no equals sign, with nothing before it ("=1") or with nothing
            // after it ("step=").
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == w[k].size())
                return error(line, "expected NAME=VALUE, got " + quoted(w[k]));
            const std::string_view name = w[k].substr(0, eq);
            const std::string_view value = w[k].substr(eq + 1);
            const int i = param_index(op, name);
            if (i < 0)
                return error(line, quoted(name) + " is not a parameter of " +
                                       (op ? std::string(op->name) : "op " + std::to_string(opcode)) +
                                       "; expected " + (op ? param_names(*op) : std::string("p0 to p9")));
            // Tracking is by position, so a parameter written once by name and once as pN is
            // caught as a duplicate.
            if (given[i]) return error(line, "parameter " + quoted(name) + " is given twice (position p" + std::to_string(i) + ")");
            const std::optional<float> v = tex_parse_value(value);
            if (!v)
                return error(line, "expected a number or bits:XXXXXXXX for " + quoted(name) + ", got " + quoted(value));
            params[i] = *v;
            given[i] = true;
        }
        // This can only warn; the row is stored either way, so unusual tables can still be
        // written.
        if (op) check_kinds(line, *op, params);
        section.opcodes[index] = opcode;
        section.params[index] = params;
        out.row_line[current][index] = line;
        rows[current] = index + 1;
    }

    // Looks at every named parameter, including those left out, which are 0. Layers are truncated
    // before the test: 5.9 counts as layer 5 and -0.5 as layer 0, while 6 draws a warning. A NaN
    // flag equals neither 0 nor 1 and is reported too.
    void check_kinds(int line, const TexOp& op, const std::array<float, tex_op_params>& p) {
        for (int i = 0; i < op.param_count; ++i) {
            const TexParam& param = op.params[i];
            if (param.kind == TexParamKind::layer && !tex_layer_valid(tex_trunc(p[i])))
                warn(line, std::string(param.name) + "=" + tex_format_value(p[i]) +
                               " is not a layer 0 to 5: " + op.name + " will not run");
            if (param.kind == TexParamKind::flag && p[i] != 0.0f && p[i] != 1.0f)
                warn(line, std::string(param.name) + "=" + tex_format_value(p[i]) +
                               " is a flag: only 1 is true, this counts as 0");
        }
    }

    // Needs the final row totals, so it runs once after the last line. A section without count=
    // gets the number of its accepted operations.
    void finish() {
        for (int s = 0; s < tex_section_count; ++s) {
            TexSection& section = out.program.sections[s];
            if (!explicit_count[s]) {
                section.count = rows[s];
                continue;
            }
            const int64_t c = *explicit_count[s];
            section.count = static_cast<int32_t>(c);
            if (c < 0 || c > tex_section_ops)
                warn(header_line[s], "count " + std::to_string(c) + " is outside 0 to 100: the section runs " +
                                         std::to_string(tex_section_run_count(section)) + " operations");
            // The count is cut to 100 before comparing, since no more rows than that can run. With
            // count=5 and three operations written, rows 3 and 4 also run, with opcode 0 and zero
            // parameters.
            if (std::min<int64_t>(c, tex_section_ops) > rows[s])
                warn(header_line[s], "count " + std::to_string(c) + " is more than the " + std::to_string(rows[s]) +
                                         " operations written: the rows after them run as they are stored");
        }
    }
};

}  // namespace

// The prefix may be in either case. "bits:" with no digits falls through to the decimal branch and
// is refused there.
std::optional<float> tex_parse_value(std::string_view text) {
    if (text.size() > bits_prefix.size() && lower(text.substr(0, bits_prefix.size())) == bits_prefix) {
        const std::string_view hex = text.substr(bits_prefix.size());
        // More than eight digits is refused even if the extra ones are zeros. Fewer are allowed
        // and fill the low end: "bits:1" is 0x00000001.
        if (hex.size() > 8) return std::nullopt;
        uint32_t bits = 0;
        const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
        if (ec != std::errc() || end != hex.data() + hex.size()) return std::nullopt;
        return std::bit_cast<float>(bits);
    }
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Out of range is an error too: "1e60" does not fit a float.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// to_chars without a precision gives the shortest text that reads back to the same value. The
// result is still read back and compared as bits, because a NaN never equals itself and 0 equals
// -0.
std::string tex_format_value(float value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec == std::errc()) {
        std::string text(buf, end);
        const std::optional<float> back = tex_parse_value(text);
        if (back && bits_of(*back) == bits_of(value)) return text;
    }
    std::snprintf(buf, sizeof buf, "bits:%08X", bits_of(value));
    return buf;
}

TexAssembly tex_assemble(std::string_view text) {
    Assembler a;
    int line_no = 0;
    std::size_t pos = 0;
    // The test is <= so that the empty piece after a final newline is visited as well; it has no
    // words and is skipped. Without a newline, pos ends at size + 1 and the loop stops.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_no;
        // The comment is cut off before splitting, so a # ends the line even in the middle of a
        // word.
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty()) continue;
        if (lower(words[0]) == "section")
            a.section_line(line_no, words);
        else
            a.operation_line(line_no, words);
    }
    a.finish();
    // out is a member, not a local variable, so without std::move the return would copy the whole
    // table.
    return std::move(a.out);
}

std::string tex_disassemble(const TexProgram& program) {
    std::string out;
    for (int s = 0; s < tex_section_count; ++s) {
        const TexSection& section = program.sections[s];
        // Index of the last row with anything in it, or -1; empty rows between filled ones still
        // have to be written to keep positions.
        int last = -1;
        for (int i = 0; i < tex_section_ops; ++i)
            if (!row_is_empty(section, i)) last = i;
        const int runs = tex_section_run_count(section);
        // Covers both the rows that run and the rows merely stored. With a count of 2 and data up
        // to row 4, five rows are written, with the note before the third.
        const int rows = std::max(runs, last + 1);
        // A section without rows is still written if its count is not 0, for example -1, or that
        // count would be lost.
        if (rows == 0 && section.count == 0) continue;
        if (!out.empty()) out += "\n";
        out += "section " + std::to_string(s);
        // Without count= the assembler would use the number of lines, so the count is spelled out
        // whenever the two differ: a stored 150 writes 100 rows and "count=150".
        if (section.count != rows) out += " count=" + std::to_string(section.count);
        out += "\n";
        for (int i = 0; i < rows; ++i) {
            if (i == runs) out += "# the rows below are stored but not run (beyond the count)\n";
            const TexOp* op = tex_find_op(section.opcodes[i]);
            const auto& p = section.params[i];
            int named = 0;
            if (op) {
                out += op->name;
                named = op->param_count;
                for (int k = 0; k < named; ++k)
                    out += std::string(" ") + op->params[k].name + "=" + tex_format_value(p[k]);
            } else {
                out += "op " + std::to_string(section.opcodes[i]);
            }
            // Positions beyond the named ones are written only if a bit is set, since the
            // assembler fills omitted parameters with 0.
            for (int k = named; k < tex_op_params; ++k)
                if (bits_of(p[k]) != 0) out += " p" + std::to_string(k) + "=" + tex_format_value(p[k]);
            out += "\n";
        }
    }
    return out;
}

// Walks the rows in the order texgen_run_program takes them, stopping at the first one that
// touches the random state.
std::optional<TexRowRef> tex_first_unseeded_draw(const TexProgram& program) {
    for (int s = 0; s < tex_section_count; ++s) {
        const TexSection& section = program.sections[s];
        const int runs = tex_section_run_count(section);
        for (int i = 0; i < runs; ++i) {
            const TexOp* op = tex_find_op(section.opcodes[i]);
            // Mirrors the checks in texgen_run_op: an operation that dispatch would skip neither
            // seeds nor draws, so it must not decide the answer.
            if (!op || !op->run || !tex_op_layers_valid(*op, section.params[i].data())) continue;
            switch (tex_op_random_effect(*op, section.params[i].data())) {
                // Once a seed is set, later draws start from a known state, so the search can end.
                case TexRandomEffect::seeds: return std::nullopt;
                case TexRandomEffect::draws_unseeded: return TexRowRef{s, i};
                case TexRandomEffect::none: break;
            }
        }
    }
    return std::nullopt;
}
