/*
 * Turns the raw lines of a loaded file into cleaned lines, section names and key/value lists. A
 * loader calls text_next_line until the buffer is exhausted, then passes each line that is not a
 * section to text_split_key_values. The only state between calls is the buffer's pos, which
 * file_read_line advances.
 */
#include "data/files.h"

namespace {

constexpr std::string_view comment_marker = "//";

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

ShortStr text_read_clean_line(FileBuffer& buf) {
    // Kept in a named local because line is a view into its characters until the return.
    const ShortStr upper = ascii_upper(file_read_line(buf));
    std::string_view line = trim_start(upper);
    if (line.size() >= 2 && line.substr(0, 2) == comment_marker) return {};
    // A "//" anywhere starts a comment, even inside a value.
    const std::size_t comment = line.find(comment_marker);
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    return ShortStr(trim_end(line));
}

void text_next_line(FileBuffer& buf, ShortStr& line, int32_t& is_section) {
    line.clear();
    is_section = 0;
    while (buf.pos < buf.end && line.empty()) line = text_read_clean_line(buf);
    // "[A]" yields "A", while "[]" has only 2 characters and comes out as an ordinary line.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
        line = line.substr(1, line.size() - 2);
        is_section = 1;
    }
}

int32_t text_split_key_values(std::string_view line, ShortStr& key, std::span<ShortStr> values) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        key = ShortStr(line);
        return 0;
    }
    // Only the end is trimmed: leading spaces are expected to be gone already, as
    // text_read_clean_line leaves them.
    key = ShortStr(trim_end(line.substr(0, equals)));
    std::string_view rest = line.substr(equals + 1);
    // "K=" gives no values, but "K=," gives two empty ones.
    if (rest.empty()) return 0;
    std::size_t count = 0;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view value = comma == std::string_view::npos ? rest : rest.substr(0, comma);
        // Empty places count, so "1,,3" stores three values and later ones keep their positions.
        if (count < values.size()) values[count++] = ShortStr(trim_end(trim_start(value)));
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return static_cast<int32_t>(count);
}

std::string_view text_value_kind_name(TextValueKind kind) {
    switch (kind) {
    case TextValueKind::number: return "number";
    case TextValueKind::whole: return "whole number";
    case TextValueKind::flag: return "switch (0 off)";
    case TextValueKind::word: return "word";
    case TextValueKind::name: return "name";
    case TextValueKind::material: return "material";
    case TextValueKind::file: return "file";
    case TextValueKind::text: return "text";
    }
    return "value";
}
