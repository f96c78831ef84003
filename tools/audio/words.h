// The line reading that the score and the chiptune source share: a line
// split into words, and the numbers in them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace audio {

using Words = std::vector<std::string_view>;

// Splits a line at spaces, tabs and carriage returns. A word that starts
// with '#' starts a comment (a '#' inside a word is a sharp: "C#4").
Words split_words(std::string_view line);

// A finite decimal number that is the whole text ("+" not accepted).
std::optional<double> parse_number(std::string_view text);

// An integer in `base` that is the whole text.
std::optional<int> parse_int(std::string_view text, int base = 10);

}  // namespace audio
