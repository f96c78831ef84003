// The sectioned text reader of the scene scripts: ini-like text with
// section headers in square brackets and lines "key = value, value, ...".
// Lines come out upper-cased, without comments and surrounding spaces; what
// the sections and keys mean is each loader's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/common.h"
#include "data/archive.h"

// Room for values that every loader provides.
constexpr std::size_t text_value_capacity = 22;
using TextValues = std::array<ShortStr, text_value_capacity>;

// The next line of the file, upper-cased (a-z only), without leading
// spaces, comments ("//" to the end of the line) and trailing spaces. Only
// the space character counts as white space. Empty for an empty line, a
// comment line, or at the end of the file.
ShortStr text_read_clean_line(FileBuffer& buf);

// Skips lines that clean to nothing and delivers the next one. A line of
// more than 2 characters in square brackets is a section header: line then
// holds the text between the brackets and is_section is 1. At the end of the
// file line is empty and is_section 0.
void text_next_line(FileBuffer& buf, ShortStr& line, int32_t& is_section);

// Splits "key = v1, v2, ..." at the first "=" and then at every ",".
// Values are trimmed of spaces; an empty text after "=" gives no values. At
// most values.size() values are stored (the first ones; any further values
// of the line are dropped) and their number is returned. Elements past the
// count are left as they were.
int32_t text_split_key_values(std::string_view line, ShortStr& key, std::span<ShortStr> values);
