// Format-preserving edits of a timeline source (sqp_edit.h).
//
// The text is held as its lines, each with its own line end, so that every
// line an edit does not touch is written back byte for byte. A scan of the
// statements (which line is an event, a field, a command, a parameter, and
// the words of each) locates what an operation changes; after every
// operation the text is compiled again, which both validates it and gives
// the next operation fresh positions.

#include "sqp_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "script/script.h"

namespace kelp {
namespace {

using json = nlohmann::json;

// ---- The text's words ----------------------------------------------------------
// The compiler's splitting of a line: words and quoted texts, "#" at the
// start of a word begins a comment. Only texts that compiled are scanned,
// so an unclosed quote here simply ends the line.

struct Word {
    std::string text;  // unescaped
    bool quoted = false;
    // Offsets count raw bytes, so a quoted word runs from its opening quote to one past its
    // closing one. Edits cut the line at these offsets and never at text.size(), which is shorter
    // once escapes are resolved.
    std::size_t begin = 0, end = 0;  // 0-based byte offsets in the line
};

std::vector<Word> split_words(std::string_view line) {
    std::vector<Word> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // The test runs only where a word could begin, so a "#" inside a bare word stays part of
        // it: "a#b" is one word, "a #b" is the word "a" and a comment.
        if (c == '#') break;
        Word w;
        w.begin = i;
        if (c == '"') {
            w.quoted = true;
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    const char e = line[i + 1];
                    if (e == 'x' && i + 3 < line.size()) {
                        unsigned v = 0;
                        std::from_chars(line.data() + i + 2, line.data() + i + 4, v, 16);
                        w.text += static_cast<char>(v);
                        i += 4;
                    } else {
                        w.text += e;
                        i += 2;
                    }
                } else {
                    w.text += line[i++];
                }
            }
            // Steps over the closing quote so that end covers it. When the quote is never closed,
            // i is already at the end of the line and must not pass it.
            if (i < line.size()) ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w.text += line[i++];
        }
        w.end = i;
        out.push_back(std::move(w));
    }
    return out;
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// so a number keeps its exact value through the text. 0.1 comes out as "0.1", with no trailing
// digits.
std::string number_text(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<double> parse_number(std::string_view s) {
    // std::from_chars takes no leading "+", so it is dropped first. The whole word must then be
    // used up: "12" is a number, "12f" and "0:1" are not, which is what lets mode_part tell a
    // constant from the other forms.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Stricter than what split_words would read as one bare word: "intro_2" may stand bare, "2nd" and
// "a-b" get quotes. That keeps names from being taken for a number, an "=" or a comment. The casts
// matter because the ctype functions are undefined for negative char values.
bool bare_word_ok(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

std::string quote_text(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string name_text(std::string_view s) { return bare_word_ok(s) ? std::string(s) : quote_text(s); }

// ---- The text as lines and statements --------------------------------------------

struct Line {
    std::string body;  // without its line end
    std::string end;   // "\n", "\r\n", or "" for a last line without one
};

struct CommandAt {
    // The block of a command is the range [line, last], both ends included. Comment and blank
    // lines after the last statement lie outside it, so they stay when the command is removed.
    std::size_t line = 0, last = 0;  // 0-based; last is its last statement line
    std::vector<std::size_t> params;
};

struct EventAt {
    std::size_t line = 0, last = 0;
    std::vector<std::pair<std::string, std::size_t>> fields;  // word, line
    std::vector<CommandAt> commands;
    // Gives the first line with that word when a field occurs twice. The result is an index into
    // Doc::lines and goes stale with any insertion or removal above it.
    std::optional<std::size_t> field(std::string_view word) const {
        for (const auto& [w, l] : fields)
            if (w == word) return l;
        return std::nullopt;
    }
};

// The events refer to lines by index only. Changing words within a line keeps those indexes good;
// adding or removing lines doesn't, and then the document has to be read again (Editor::refresh)
// before an event's positions are used.
struct Doc {
    std::vector<Line> lines;
    std::vector<EventAt> events;
    std::string eol = "\n";  // the file's own line end, for new lines
};

// Works in two passes: first cut the bytes into lines, then sort the statements into events,
// fields, commands and parameters. It reports no errors and skips what it can't place, so callers
// compare its event count with the compiler's.
Doc read_doc(std::span<const uint8_t> text) {
    Doc d;
    std::size_t begin = 0;
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    while (begin < all.size()) {
        std::size_t end = all.find('\n', begin);
        Line l;
        if (end == std::string_view::npos) {
            l.body = std::string(all.substr(begin));
            end = all.size();
        } else {
            l.body = std::string(all.substr(begin, end - begin));
            l.end = "\n";
            ++end;
        }
        // A "\r" counts as part of the line end only when a "\n" follows it. On a last line
        // without a line end it stays in the body, so body plus end is still exactly what was
        // read.
        if (!l.body.empty() && l.body.back() == '\r' && !l.end.empty()) {
            l.body.pop_back();
            l.end = "\r\n";
        }
        d.lines.push_back(std::move(l));
        begin = end;
    }
    // The first line end found decides for new lines. In a file that mixes both kinds the existing
    // lines keep their own, since each Line carries its end.
    for (const Line& l : d.lines)
        if (!l.end.empty()) {
            d.eol = l.end;
            break;
        }
    for (std::size_t i = 0; i < d.lines.size(); ++i) {
        const std::vector<Word> w = split_words(d.lines[i].body);
        if (w.empty()) continue;
        // Tested before the keywords, so a parameter that happens to be called "event" or
        // "command", as in "event = 3", doesn't open a new block. The "=" has to stand as a word
        // of its own and unquoted.
        const bool param = w.size() >= 2 && !w[1].quoted && w[1].text == "=";
        if (param) {
            if (!d.events.empty() && !d.events.back().commands.empty()) {
                d.events.back().commands.back().params.push_back(i);
                d.events.back().commands.back().last = i;
                d.events.back().last = i;
            }
            continue;
        }
        if (!w[0].quoted && w[0].text == "event") {
            d.events.push_back({i, i, {}, {}});
            continue;
        }
        if (d.events.empty()) continue;  // the script's own fields
        EventAt& e = d.events.back();
        // Only lines with words get this far, so last marks the event's final statement. Blank
        // lines and comments below it belong to no event here; a comment right above the next
        // event goes with that one through lead_of.
        e.last = i;
        if (!w[0].quoted && w[0].text == "command") e.commands.push_back({i, i, {}});
        else if (e.commands.empty()) e.fields.emplace_back(w[0].text, i);
        else e.commands.back().last = i;
    }
    return d;
}

// The inverse of read_doc: with no edit in between it returns the same bytes, whatever mix of line
// ends the text has.
std::vector<uint8_t> write_doc(const Doc& d) {
    std::vector<uint8_t> out;
    for (const Line& l : d.lines) {
        out.insert(out.end(), l.body.begin(), l.body.end());
        out.insert(out.end(), l.end.begin(), l.end.end());
    }
    return out;
}

bool comment_only(const Line& l) {
    // A line that is empty or all blanks gives npos and counts as no comment. That is what makes a
    // blank line end the comment block lead_of walks up through.
    const std::size_t k = l.body.find_first_not_of(" \t");
    return k != std::string::npos && l.body[k] == '#';
}

std::string indent_of(const Line& l) { return l.body.substr(0, l.body.find_first_not_of(" \t")); }

// The first line of a statement's block: its comment lines directly above
// (no blank line between) belong to it.
std::size_t lead_of(const Doc& d, std::size_t line) {
    while (line > 0 && comment_only(d.lines[line - 1])) --line;
    return line;
}

// Inserts lines after line `after` (or at the top when after is npos). The
// line before the insertion gets a line end if it had none.
void insert_lines(Doc& d, std::size_t at, std::vector<std::string> bodies) {
    // at is the index the first new line will have: 0 puts it at the top, lines.size() at the end.
    // Without the added line end, the old last line and the first new one would run together when
    // written.
    if (at > 0 && d.lines[at - 1].end.empty()) d.lines[at - 1].end = d.eol;
    std::vector<Line> add;
    for (std::string& b : bodies) add.push_back({std::move(b), d.eol});
    d.lines.insert(d.lines.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
}

// Replaces words [a, b) of a line with text (a == b inserts before word a,
// or at the end of the words when there is none).
void replace_words(Line& l, std::size_t a, std::size_t b, const std::string& text) {
    // Splits the line as it is now, so a and b must count the words of the current body, with b no
    // larger than their number.
    const std::vector<Word> w = split_words(l.body);
    if (a < b) {
        // Everything outside the replaced words is kept, spacing and comment included: in "  start
        // 100f  # drop", replacing [1, 2) with "120f" gives "  start 120f  # drop".
        l.body = l.body.substr(0, w[a].begin) + text + l.body.substr(w[b - 1].end);
    } else if (a < w.size()) {
        l.body.insert(w[a].begin, text + " ");
    } else {
        // The end of the last word, not of the line: text added after a trailing comment would
        // become part of that comment.
        const std::size_t at = w.empty() ? l.body.size() : w.back().end;
        l.body.insert(at, " " + text);
    }
}

// A time written as the neighbour writes it: frames when the old text is in
// frames, else seconds when they are short and exact, else frames.
std::string time_text(int32_t frames, std::string_view like) {
    // "inf" also ends in an f but is no frame count, so it is kept out of the test.
    const bool in_frames = like.ends_with("f") && !like.ends_with("inf");
    // True when the time in seconds has at most three decimals, at 60 frames a second. 45 frames
    // pass (45000 / 60 = 750, so 0.75); 46 don't (46000 leaves 40) and are written "46f". The
    // product is 64-bit because 1 << 28 frames times 1000 doesn't fit in 32.
    if (!in_frames && (static_cast<int64_t>(frames) * 1000) % 60 == 0) {
        const std::string s = number_text(frames / 60.0);
        // The seconds are used only if they convert back to the same frame. The suffix follows the
        // neighbour: 90 frames beside "2s" become "1.5s", beside "2" they become "1.5".
        if (timeline_frames(frames / 60.0) == frames) return s + (like.ends_with("s") || like.empty() ? "s" : "");
    }
    return std::to_string(frames) + "f";
}

// A dump notes the frame after each time ("# frame 750"); a changed time
// keeps that note true.
void fix_frame_note(Line& l, int32_t frames) {
    const std::size_t k = l.body.rfind("# frame ");
    if (k == std::string::npos) return;
    std::size_t e = k + 8;
    std::size_t d = e;
    if (d < l.body.size() && l.body[d] == '-') ++d;
    while (d < l.body.size() && std::isdigit(static_cast<unsigned char>(l.body[d]))) ++d;
    // Only a bare number that ends the line is rewritten. A comment such as "# frame 750 is the
    // drop" has more text after the digits and is left as it was.
    if (d == e || d != l.body.size()) return;
    l.body = l.body.substr(0, e) + std::to_string(frames);
}

// Carries a refusal out of any depth of an operation to sqp_edit, which adds the operation's
// number and name. The document may be half changed by then, so the catch there ends the whole
// step.
struct Refused {
    std::string message;
};

// Being noreturn lets value_text and mode_text end in a refusal with no return after it.
[[noreturn]] void refuse(const std::string& m) { throw Refused{m}; }

// The JSON's fields, refused with a message when missing or of the wrong kind.
int64_t int_of(const json& op, const char* key, int64_t lo, int64_t hi) {
    // contains comes first because reading a missing key from a const json object is undefined in
    // nlohmann::json. It is also false for anything that isn't an object, so that case ends in the
    // same message.
    if (!op.contains(key) || !op[key].is_number()) refuse(std::string("\"") + key + "\" must be a number");
    const double v = op[key].get<double>();
    // The number is read as a double, so 3 and 3.0 are both accepted and 3.5 is refused. Writing
    // the range test as a negation makes NaN fail it too, before the cast, which is undefined for
    // values out of range.
    if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)) || v != std::floor(v))
        refuse(std::string("\"") + key + "\" must be a whole number from " + std::to_string(lo) + " to " +
               std::to_string(hi));
    return static_cast<int64_t>(v);
}

double number_of(const json& op, const char* key) {
    if (!op.contains(key) || !op[key].is_number()) refuse(std::string("\"") + key + "\" must be a number");
    const double v = op[key].get<double>();
    if (!std::isfinite(v)) refuse(std::string("\"") + key + "\" must be a finite number");
    return v;
}

// The fallback stands in for an absent key only. A key that is present with the wrong kind of
// value is still refused.
double number_or(const json& op, const char* key, double fallback) {
    return op.contains(key) ? number_of(op, key) : fallback;
}

std::string string_of(const json& op, const char* key) {
    if (!op.contains(key) || !op[key].is_string()) refuse(std::string("\"") + key + "\" must be a text");
    return op[key].get<std::string>();
}

// A value as the text writes it: a number, or a quoted text.
std::string value_text(const json& v) {
    if (v.is_number()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) refuse("the value must be a finite number");
        return number_text(d);
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (s.find('\r') != std::string::npos || s.find('\n') != std::string::npos)
            refuse("a text cannot hold a line end");
        return quote_text(s);
    }
    refuse("the value must be a number or a text");
}

// The words of a parameter line that say its mode: [a, b) of the line's
// words, and the mode word when it begins with one.
struct ModePart {
    // The empty range at word 2, right after the name and the "=", is the default: replace_words
    // then inserts there instead of replacing, which covers a parameter line with no value yet.
    std::size_t a = 2, b = 2;
    std::string mode;  // "constant", "text", "linear", "smooth", "sine", "spectrum" or ""
};

ModePart mode_part(const std::vector<Word>& w) {
    ModePart m;
    if (w.size() <= 2) return m;
    const Word& f = w[2];
    // The quote decides before the content does, so "5" in quotes is a text and a bare 5 is a
    // constant.
    if (f.quoted) m = {2, 3, "text"};
    else if (parse_number(f.text)) m = {2, 3, "constant"};
    else if (f.text == "linear" || f.text == "smooth") {
        // Keys are the run of bare words with a colon. In "x = linear 0:1 1:4" the words 3 and 4
        // qualify, so b ends at 5 and the mode part is words 2 to 4.
        std::size_t b = 3;
        while (b < w.size() && !w[b].quoted && w[b].text.find(':') != std::string::npos) ++b;
        m = {2, b, f.text};
    } else if (f.text == "sine" || f.text == "spectrum") {
        // The mode word and up to four numbers after it fill words 2 to 6, hence 7. The minimum
        // keeps b inside the line when fewer are written.
        m = {2, std::min<std::size_t>(7, w.size()), f.text};
    }
    return m;
}

std::string key_text(double t, double v) { return number_text(t) + ":" + number_text(v); }

// Changes the lines in place, one operation per apply call. It doesn't judge the result: sqp_edit
// compiles the text after each call, compares it with the expected start and length, and replaces
// doc_ with a fresh reading before the next one.
class Editor {
public:
    explicit Editor(std::span<const uint8_t> text) : doc_(read_doc(text)) {}

    Doc doc_;
    std::vector<std::ptrdiff_t> ids_;  // id of the step's first text -> event index now, -1 deleted

    std::size_t event_index(const json& op) {
        const int64_t id = int_of(op, "id", 0, static_cast<int64_t>(ids_.size()) - 1);
        if (ids_.empty()) refuse("there is no event");
        // Operations name events by their place in the text the step began with, so a caller can
        // build a whole list without following the shifts. Events made during the step get no id
        // and can't be named until the next one.
        const std::ptrdiff_t i = ids_[static_cast<std::size_t>(id)];
        if (i < 0) refuse("event " + std::to_string(id) + " was deleted earlier in this step");
        return static_cast<std::size_t>(i);
    }

    // Index shifts for an event inserted at or removed from index i.
    void inserted(std::size_t i) {
        // Duplicating event 1 of three calls inserted(2) and turns [0, 1, 2] into [0, 1, 3]: id 2
        // still means the same event, now one place later. The index passed is at least 1, so the
        // -1 of deleted events isn't touched.
        for (std::ptrdiff_t& x : ids_)
            if (x >= static_cast<std::ptrdiff_t>(i)) ++x;
    }
    void removed(std::size_t i) {
        // Deleting event 0 of three turns [0, 1, 2] into [-1, 0, 1]. Skipping this would make
        // later operations of the step change the wrong event.
        for (std::ptrdiff_t& x : ids_) {
            if (x == static_cast<std::ptrdiff_t>(i)) x = -1;
            else if (x > static_cast<std::ptrdiff_t>(i)) --x;
        }
    }

    std::string field_indent(const EventAt& e) const {
        // Looks for the nearest example to copy: the event's own fields, its commands, then any
        // event's fields. Two spaces beyond the event line is the last resort.
        if (!e.fields.empty()) return indent_of(doc_.lines[e.fields.front().second]);
        if (!e.commands.empty()) return indent_of(doc_.lines[e.commands.front().line]);
        for (const EventAt& o : doc_.events)
            if (!o.fields.empty()) return indent_of(doc_.lines[o.fields.front().second]);
        return indent_of(doc_.lines[e.line]) + "  ";
    }
    std::string command_indent(const EventAt& e) const {
        if (!e.commands.empty()) return indent_of(doc_.lines[e.commands.front().line]);
        for (const EventAt& o : doc_.events)
            if (!o.commands.empty()) return indent_of(doc_.lines[o.commands.front().line]);
        return field_indent(e);
    }
    std::string param_indent(const EventAt& e, const CommandAt& c) const {
        // The same search, widening from this command to its event and then to the whole text.
        if (!c.params.empty()) return indent_of(doc_.lines[c.params.front()]);
        for (const CommandAt& o : e.commands)
            if (!o.params.empty()) return indent_of(doc_.lines[o.params.front()]);
        for (const EventAt& oe : doc_.events)
            for (const CommandAt& o : oe.commands)
                if (!o.params.empty()) return indent_of(doc_.lines[o.params.front()]);
        return indent_of(doc_.lines[c.line]) + "  ";
    }
    // How this file writes times: like the first start it has.
    std::string time_style() const {
        for (const EventAt& e : doc_.events)
            if (const auto l = e.field("start")) {
                const std::vector<Word> w = split_words(doc_.lines[*l].body);
                if (w.size() >= 2) return w[1].text;
            }
        // A text with no start to copy gets its times in frames, the one form that can state every
        // whole frame.
        return "0f";
    }

    // Sets an event field's value, or adds its line after the fields there are.
    void set_field(std::size_t ei, const std::string& word, const std::string& value, std::optional<int32_t> frames) {
        EventAt& e = doc_.events[ei];
        if (const auto l = e.field(word)) {
            Line& line = doc_.lines[*l];
            // A field line with a value has that one word replaced. One with the field's name
            // alone gets the value inserted after it, through the empty range [1, 1).
            replace_words(line, 1, split_words(line.body).size() >= 2 ? 2 : 1, value);
            if (frames) fix_frame_note(line, *frames);
            return;
        }
        // Fields go before the first command, in the order start, length, layer.
        std::size_t after = e.line;
        // A new field goes below the last one the event has, or directly below the event line when
        // it has none. Every later line index is then off by one, so a caller that goes on to edit
        // must refresh first.
        if (!e.fields.empty()) after = e.fields.back().second;
        insert_lines(doc_, after + 1, {field_indent(e) + word + " " + value});
    }

    std::string time_like(const EventAt& e, const char* word) const {
        if (const auto l = e.field(word)) {
            const std::vector<Word> w = split_words(doc_.lines[*l].body);
            if (w.size() >= 2) return w[1].text;
        }
        return time_style();
    }

    CommandAt& command_at(std::size_t ei, const json& op) {
        EventAt& e = doc_.events[ei];
        // The largest index is 254 because an event holds at most 255 commands. The reference
        // returned points into doc_ and dies with the next refresh.
        const int64_t k = int_of(op, "command", 0, 254);
        if (static_cast<std::size_t>(k) >= e.commands.size())
            refuse("the event has " + std::to_string(e.commands.size()) + " commands; there is no command " +
                   std::to_string(k));
        return e.commands[static_cast<std::size_t>(k)];
    }

    // The line of a parameter of the command, by name (the first of that name).
    std::optional<std::size_t> param_line(const CommandAt& c, const std::string& name) const {
        for (std::size_t l : c.params) {
            // Compares the unescaped text, so a parameter whose name is quoted in the source is
            // found by its plain name.
            const std::vector<Word> w = split_words(doc_.lines[l].body);
            if (!w.empty() && w[0].text == name) return l;
        }
        return std::nullopt;
    }

    // Writes a parameter's mode part, adding its line when the command has none.
    void set_mode_part(std::size_t ei, const json& op, const std::string& text) {
        const CommandAt& c = command_at(ei, op);
        const std::string name = string_of(op, "param");
        if (name.empty()) refuse("the parameter needs a name");
        if (const auto l = param_line(c, name)) {
            Line& line = doc_.lines[*l];
            const ModePart m = mode_part(split_words(line.body));
            // Only the mode part is swapped. The name as it was written, the spacing before the
            // value and a comment at the end of the line all stay.
            replace_words(line, m.a, m.b, text);
            return;
        }
        // Below the command's last statement line, so the new parameter comes after those already
        // there and before the next command.
        insert_lines(doc_, c.last + 1, {param_indent(doc_.events[ei], c) + name_text(name) + " = " + text});
    }

    // The keys of a keyed parameter: its line and the words of its keys.
    struct Keys {
        // A snapshot of one line. The offsets in words fit it only until that line is changed, so
        // each key operation makes a single edit with them.
        std::size_t line;
        std::vector<Word> words;
        ModePart mode;
    };
    Keys keys_of(std::size_t ei, const json& op) {
        const CommandAt& c = command_at(ei, op);
        const std::string name = string_of(op, "param");
        const auto l = param_line(c, name);
        if (!l) refuse("the command has no parameter " + name);
        Keys k{*l, split_words(doc_.lines[*l].body), {}};
        k.mode = mode_part(k.words);
        if (k.mode.mode != "linear" && k.mode.mode != "smooth")
            refuse(name + " is not keyed: set its mode to linear or smooth first");
        return k;
    }

    void apply(const json& op) {
        if (!op.is_object() || !op.contains("op") || !op["op"].is_string()) refuse("an operation needs \"op\"");
        const std::string kind = op["op"].get<std::string>();
        if (kind == "move") {
            const std::size_t ei = event_index(op);
            const int32_t start = static_cast<int32_t>(int_of(op, "start", 0, 1 << 28));
            set_field(ei, "start", time_text(start, time_like(doc_.events[ei], "start")), start);
            // Noted for sqp_edit, which converts the compiled start back to frames and refuses the
            // operation if it landed elsewhere.
            expect_start_ = {ei, start};
            if (op.contains("layer")) {
                // If the event had no start, set_field has just added a line, and the index of the
                // layer line is one too low until the text is read again.
                refresh();
                // Stops at 63, tighter than the 255 a file can hold, and does so for exact sources
                // as well.
                set_field(ei, "layer", std::to_string(int_of(op, "layer", 0, 63)), std::nullopt);
            }
        } else if (kind == "resize") {
            const std::size_t ei = event_index(op);
            const int32_t length = static_cast<int32_t>(int_of(op, "length", 0, 1 << 28));
            set_field(ei, "length", time_text(length, time_like(doc_.events[ei], "length")), length);
            expect_length_ = {ei, length};
        } else if (kind == "rename") {
            const std::size_t ei = event_index(op);
            const std::string name = string_of(op, "name");
            if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos)
                refuse("a name cannot hold a line end");
            Line& l = doc_.lines[doc_.events[ei].line];
            const std::size_t n = split_words(l.body).size();
            replace_words(l, 1, n >= 2 ? 2 : 1, name_text(name));
        } else if (kind == "delete") {
            const std::size_t ei = event_index(op);
            const EventAt& e = doc_.events[ei];
            // Takes the comments directly above the event along with it. Comments and blank lines
            // after its last statement stay in the text.
            const std::size_t from = lead_of(doc_, e.line);
            erase_lines(from, e.last);
            removed(ei);
        } else if (kind == "duplicate") {
            const std::size_t ei = event_index(op);
            const EventAt e = doc_.events[ei];
            // The leading empty line sets the copy apart. Copying starts at the event line, so
            // comments inside the event are repeated and the block above it isn't.
            std::vector<std::string> copy{""};
            for (std::size_t l = e.line; l <= e.last; ++l) copy.push_back(doc_.lines[l].body);
            insert_lines(doc_, e.last + 1, copy);
            inserted(ei + 1);
            // move_new works on the copy through doc_.events, which knows nothing of the new lines
            // until they are read back.
            refresh();
            move_new(ei + 1, op);
        } else if (kind == "create") {
            std::string name = op.contains("name") ? string_of(op, "name") : std::string("new");
            if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos)
                refuse("a name cannot hold a line end");
            const int32_t start = static_cast<int32_t>(int_of(op, "start", 0, 1 << 28));
            const int32_t length = op.contains("length") ? static_cast<int32_t>(int_of(op, "length", 0, 1 << 28)) : 59;
            const int64_t layer = int_of(op, "layer", 0, 63);
            EventAt like = doc_.events.empty() ? EventAt{} : doc_.events.back();
            // With no event to imitate, field_indent isn't called: it would look up a line by
            // index, and an empty text has none.
            const std::string fi = doc_.events.empty() ? std::string("  ") : field_indent(like);
            const std::string ci = doc_.events.empty() ? fi : command_indent(like);
            const std::string style = time_style();
            std::vector<std::string> add;
            // Keeps one blank line between the last text and the new event, and adds none to an
            // empty text or after a line that is already empty.
            if (!doc_.lines.empty() && !doc_.lines.back().body.empty()) add.push_back("");
            add.push_back("event " + name_text(name));
            add.push_back(fi + "start " + time_text(start, style));
            add.push_back(fi + "length " + time_text(length, style));
            add.push_back(fi + "layer " + std::to_string(layer));
            if (op.contains("command")) {
                const json& c = op["command"];
                add.push_back(ci + "command " + name_text(string_of(c, "class")) + " " + name_text(string_of(c, "action")));
            }
            insert_lines(doc_, doc_.lines.size(), add);
            // The events haven't been read again yet, so their old count is the index of the one
            // just appended. Nothing before it moves, so the ids need no shift.
            const std::size_t ni = doc_.events.size();
            expect_start_ = {ni, start};
            expect_length_ = {ni, length};
        } else if (kind == "add_command") {
            const std::size_t ei = event_index(op);
            const EventAt& e = doc_.events[ei];
            if (e.commands.size() >= 255) refuse("an event holds at most 255 commands");
            insert_lines(doc_, e.last + 1, {command_indent(e) + "command " + name_text(string_of(op, "class")) + " " +
                                                 name_text(string_of(op, "action"))});
        } else if (kind == "remove_command") {
            const std::size_t ei = event_index(op);
            const CommandAt c = command_at(ei, op);
            // Removes the command with the comments directly above it and its parameters, down to
            // its last statement line.
            erase_lines(lead_of(doc_, c.line), c.last);
        } else if (kind == "set") {
            const std::size_t ei = event_index(op);
            if (!op.contains("value")) refuse("\"value\" must be a number or a text");
            // Replaces the whole mode part, so setting a value on a keyed, sine or spectrum
            // parameter turns it into a constant or a text and drops what was there.
            set_mode_part(ei, op, value_text(op["value"]));
        } else if (kind == "mode") {
            const std::size_t ei = event_index(op);
            set_mode_part(ei, op, mode_text(ei, op));
        } else if (kind == "add_key") {
            const std::size_t ei = event_index(op);
            Keys k = keys_of(ei, op);
            const double t = number_of(op, "t"), v = number_of(op, "v");
            // After the last key at or before t: equal fractions keep their order.
            std::size_t at = k.mode.a + 1;
            // With the keys 0:1 0.5:2 1:3 and t = 0.5, at passes the first two and stops at 1:3,
            // so the new key goes in after 0.5:2.
            while (at < k.mode.b && parse_number(k.words[at].text.substr(0, k.words[at].text.find(':'))).value_or(0) <= t)
                ++at;
            Line& l = doc_.lines[k.line];
            // words[at - 1] is the key before the new one, or the mode word itself when t is lower
            // than every key.
            l.body.insert(k.words[at - 1].end, " " + key_text(t, v));
        } else if (kind == "move_key" || kind == "remove_key") {
            const std::size_t ei = event_index(op);
            Keys k = keys_of(ei, op);
            // The mode word sits in the range too, hence the extra 1: "linear 0:1 1:4" has a = 2
            // and b = 5, so two keys, the first of them at word a + 1.
            const std::size_t count = k.mode.b - k.mode.a - 1;
            if (count == 0) refuse("the parameter has no keys");
            const std::size_t index = static_cast<std::size_t>(int_of(op, "index", 0, static_cast<int64_t>(count) - 1));
            const Word& w = k.words[k.mode.a + 1 + index];
            Line& l = doc_.lines[k.line];
            if (kind == "move_key") {
                // The key is rewritten where it stands; a new t doesn't move it past its
                // neighbours, so its index stays the same for later operations.
                l.body = l.body.substr(0, w.begin) + key_text(number_of(op, "t"), number_of(op, "v")) + l.body.substr(w.end);
            } else {
                if (count == 1) refuse("the last key cannot be removed: set the parameter's mode to constant instead");
                // The word before the removed key: the previous key, or the mode word for index 0.
                // Cutting from its end takes the space between them away too.
                const Word& before = k.words[k.mode.a + index];
                l.body = l.body.substr(0, before.end) + l.body.substr(w.end);
            }
        } else {
            refuse("unknown operation \"" + kind + "\"");
        }
    }

    // A duplicate may be placed elsewhere in the same step.
    void move_new(std::size_t ni, const json& op) {
        if (op.contains("start")) {
            const int32_t start = static_cast<int32_t>(int_of(op, "start", 0, 1 << 28));
            set_field(ni, "start", time_text(start, time_like(doc_.events[ni], "start")), start);
            expect_start_ = {ni, start};
            // Needed for the same reason as in a move: the copy may just have gained a start line,
            // which shifts the lines below it.
            refresh();
        }
        if (op.contains("layer")) set_field(ni, "layer", std::to_string(int_of(op, "layer", 0, 63)), std::nullopt);
    }

    std::string mode_text(std::size_t ei, const json& op) {
        const std::string mode = string_of(op, "mode");
        if (mode == "constant") {
            if (!op.contains("value")) refuse("a constant needs \"value\"");
            return value_text(op["value"]);
        }
        if (mode == "linear" || mode == "smooth") {
            std::string out = mode;
            if (op.contains("keys")) {
                if (!op["keys"].is_array() || op["keys"].empty()) refuse("\"keys\" must be a list of [t, v]");
                for (const json& k : op["keys"]) {
                    if (!k.is_array() || k.size() != 2 || !k[0].is_number() || !k[1].is_number())
                        refuse("each key must be [t, v]");
                    // Each number is wrapped in a small object so that number_of can apply its
                    // finite check to it.
                    out += " " + key_text(number_of(json{{"t", k[0]}}, "t"), number_of(json{{"v", k[1]}}, "v"));
                }
                return out;
            }
            // Keep the keys there are; a constant becomes a flat pair of keys.
            const CommandAt& c = command_at(ei, op);
            const std::string name = string_of(op, "param");
            double v = 0.0;
            if (const auto l = param_line(c, name)) {
                const std::vector<Word> w = split_words(doc_.lines[*l].body);
                const ModePart m = mode_part(w);
                if (m.mode == "linear" || m.mode == "smooth") {
                    // Existing keys are carried over as they are written, so switching between
                    // linear and smooth changes the mode word and not a digit of the keys.
                    for (std::size_t i = m.a + 1; i < m.b; ++i) out += " " + w[i].text;
                    if (m.b > m.a + 1) return out;
                }
                // mode_part says "constant" only for a word that parses, so the value is there. A
                // parameter "x = 3" set to linear becomes "linear 0:3 1:3". A text, a sine, a
                // spectrum or a parameter not yet in the command starts from 0.
                if (m.mode == "constant") v = *parse_number(w[2].text);
            }
            return out + " " + key_text(0, v) + " " + key_text(1, v);
        }
        // The numbers are positional: freq, amp, offset, phase. All four are written even when
        // left at their defaults, which is also the count mode_part later takes as the mode part.
        if (mode == "sine")
            return "sine " + number_text(number_or(op, "freq", 1)) + " " + number_text(number_or(op, "amp", 1)) + " " +
                   number_text(number_or(op, "offset", 0)) + " " + number_text(number_or(op, "phase", 0));
        if (mode == "spectrum")
            return "spectrum " + number_text(number_or(op, "centre", 0.05)) + " " +
                   number_text(number_or(op, "width", 0.02)) + " " + number_text(number_or(op, "amp", 1)) + " " +
                   number_text(number_or(op, "offset", 0));
        refuse("unknown mode \"" + mode + "\" (constant, linear, smooth, sine, spectrum)");
    }

    void erase_lines(std::size_t from, std::size_t last) {
        // Both facts are read before the erase, while last still names the line. Here last is
        // included in the range to erase, unlike the end iterator built from it.
        const bool was_last = last + 1 == doc_.lines.size();
        const bool had_end = !doc_.lines[last].end.empty();
        doc_.lines.erase(doc_.lines.begin() + static_cast<std::ptrdiff_t>(from),
                         doc_.lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        // The file's last line keeps its lack of a line end.
        if (was_last && !had_end && !doc_.lines.empty()) doc_.lines.back().end.clear();
    }

    // Brings events and line indexes back in step with the lines in the middle of an operation. It
    // doesn't compile; that happens once, after the operation is complete.
    void refresh() { doc_ = read_doc(write_doc(doc_)); }

    // What a move or a resize asked for, checked against the compiled text:
    // a time the text cannot say exactly is refused, not approximated.
    std::optional<std::pair<std::size_t, int32_t>> expect_start_, expect_length_;
};

}  // namespace

std::string sqp_edit_check(std::span<const uint8_t> text, SqpCompiled& compiled, const SqpCompileOptions& options) {
    compiled = sqp_compile(text, options);
    // An empty string means the text compiled. compiled is filled in either case, so a caller can
    // still read its findings.
    if (compiled.ok) return {};
    std::string where = "line " + std::to_string(compiled.line);
    if (compiled.column > 0) where += ", column " + std::to_string(compiled.column);
    return where + ": " + compiled.message;
}

SqpEditResult sqp_edit(std::span<const uint8_t> text, const nlohmann::json& ops, const SqpCompileOptions& options) {
    SqpEditResult r;
    SqpCompiled first;
    // The scan in read_doc relies on a text that compiles, so a source with errors is turned away
    // before any operation is looked at.
    if (const std::string m = sqp_edit_check(text, first, options); !m.empty()) {
        r.message = "the source has an error (" + m + "): fix it in the text first";
        return r;
    }
    if (!ops.is_array() || ops.empty()) {
        r.message = "\"ops\" must be a list of operations";
        return r;
    }
    Editor ed(text);
    // The scan and the compiler must agree on the events, since an index from one is used in the
    // other from here on.
    if (ed.doc_.events.size() != first.file.events.size()) {
        r.message = "the source's events could not be located for editing";
        return r;
    }
    for (std::size_t i = 0; i < first.file.events.size(); ++i) ed.ids_.push_back(static_cast<std::ptrdiff_t>(i));
    SqpCompiled now;
    for (std::size_t n = 0; n < ops.size(); ++n) {
        const std::string what = ops[n].is_object() && ops[n].contains("op") && ops[n]["op"].is_string()
                                     ? ops[n]["op"].get<std::string>()
                                     : std::string("?");
        try {
            // An expectation belongs to one operation. Left over from the one before, it would be
            // checked against an event index that may have shifted since.
            ed.expect_start_.reset();
            ed.expect_length_.reset();
            ed.apply(ops[n]);
            const std::vector<uint8_t> t = write_doc(ed.doc_);
            if (const std::string m = sqp_edit_check(t, now, options); !m.empty())
                refuse("the text would have an error: " + m);
            // The index is the event's place after the operation, so it fits the file compiled
            // just now. The bounds test comes first because the lookup would otherwise run past
            // the events.
            if (const auto& e = ed.expect_start_;
                e && (e->first >= now.file.events.size() || timeline_frames(now.file.events[e->first].start) != e->second))
                refuse("the start cannot be written to land on frame " + std::to_string(e->second));
            if (const auto& e = ed.expect_length_;
                e && (e->first >= now.file.events.size() || timeline_frames(now.file.events[e->first].length) != e->second))
                refuse("the length cannot be written as " + std::to_string(e->second) + " frames");
            ed.doc_ = read_doc(t);
            if (ed.doc_.events.size() != now.file.events.size()) refuse("the edit lost track of the events");
        } catch (const Refused& e) {
            r.message = "operation " + std::to_string(n + 1) + " (" + what + "): " + e.message;
            return r;
        } catch (const nlohmann::json::exception& e) {
            r.message = "operation " + std::to_string(n + 1) + " (" + what + "): " + e.what();
            return r;
        }
    }
    // Reached only when every operation has passed, so a step is applied whole or not at all. now
    // holds the compile of the last operation's text, which is the text returned here.
    r.ok = true;
    r.text = write_doc(ed.doc_);
    r.compiled = std::move(now);
    return r;
}

SqpCurve sqp_param_curve(std::span<const uint8_t> compiled, std::size_t event, std::size_t command,
                         std::size_t param, int32_t points) {
    SqpCurve out;
    TimelineScript script;
    timeline_load_memory(script, compiled.data(), compiled.size());
    if (event >= script.events.size()) return out;
    const TimelineEvent& e = script.events[event];
    if (command >= e.commands.size() || param >= e.commands[command].params.size()) return out;
    const TimelineParam& p = e.commands[command].params[param];
    // For a spectrum parameter, as for an index out of range, the curve comes back without any
    // points.
    if (p.mode == param_mode_spectrum) return out;
    out.length = std::max(e.length, 0);
    points = std::max(points, 2);
    // One point per frame if they fit, both ends included: length 59 with 100 points gives the
    // frames 0 to 59. Length 600 with 5 points gives 0, 150, 300, 450 and 600. The addition is
    // 64-bit so that the largest length doesn't overflow.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(out.length) + 1, points);
    for (int64_t i = 0; i < n; ++i) {
        // The division is reached only when there are fewer points than frames. n is then points,
        // at least 2, so n - 1 isn't zero; a length of 0 gives n = 1 and takes the first branch.
        const auto t = n == static_cast<int64_t>(out.length) + 1
                           ? static_cast<int32_t>(i)
                           : static_cast<int32_t>(std::llround(static_cast<double>(i) * out.length / (n - 1)));
        out.frames.push_back(t);
        out.values.push_back(param_eval(p, t, out.length));
    }
    return out;
}

bool sqp_param_at(std::span<const uint8_t> compiled, std::size_t event, std::size_t command, std::size_t param,
                  int32_t frame, int32_t& local, float& value) {
    TimelineScript script;
    timeline_load_memory(script, compiled.data(), compiled.size());
    if (event >= script.events.size()) return false;
    const TimelineEvent& e = script.events[event];
    if (command >= e.commands.size() || param >= e.commands[command].params.size()) return false;
    const TimelineParam& p = e.commands[command].params[param];
    // local and value are written only when the function returns true; on false the caller's
    // variables keep what they held.
    if (p.mode == param_mode_spectrum) return false;
    local = event_local_time(e, frame);
    // The length is clamped as in sqp_param_curve, so both evaluate the parameter over the same
    // span.
    value = param_eval(p, local, std::max(e.length, 0));
    return true;
}

void history_push(SqpHistory& h, std::span<const uint8_t> text) {
    // Pushing the text that is already current changes nothing, and in particular keeps the texts
    // that can still be redone.
    if (!h.texts.empty() && std::equal(text.begin(), text.end(), h.texts[h.at].begin(), h.texts[h.at].end())) return;
    // A new text after an undo drops the undone ones: with A, B, C and at on B, pushing D leaves
    // A, B, D with at on D.
    if (!h.texts.empty()) h.texts.resize(h.at + 1);
    h.texts.emplace_back(text.begin(), text.end());
    // One push adds one text, so removing the oldest is enough to stay within the limit.
    if (h.texts.size() > h.limit) h.texts.erase(h.texts.begin());
    h.at = h.texts.size() - 1;
}

const std::vector<uint8_t>* history_undo(SqpHistory& h) {
    if (h.texts.empty() || h.at == 0) return nullptr;
    // The pointer leads into h.texts and is good only until the next push, which may move or
    // remove the texts. Copy the bytes to keep them.
    return &h.texts[--h.at];
}

const std::vector<uint8_t>* history_redo(SqpHistory& h) {
    // Written with at + 1 so that an empty history, where size() - 1 would wrap around, is covered
    // by the same test.
    if (h.at + 1 >= h.texts.size()) return nullptr;
    return &h.texts[++h.at];
}

bool write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes, std::string& error) {
    // In the same directory as the target, because rename can replace a file in one step only
    // within one file system. Readers see the old file or the new one, never part of one.
    const std::filesystem::path tmp = path.parent_path() / ("." + path.filename().string() + ".kelp-new");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = tmp.string() + ": " + std::strerror(errno);
        return false;
    }
    // The new file keeps the old one's permissions.
    struct stat st {};
    // fchmod sets the bits exactly, whereas the mode given to open is reduced by the umask. When
    // there is no old file, stat fails and the mode from open stays.
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal before any byte was written is no failure; the same piece is tried again.
            if (errno == EINTR) continue;
            error = tmp.string() + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        done += static_cast<std::size_t>(n);
    }
    // close can still report a failed write, so it is checked before the rename. If it fails the
    // rename isn't tried, and the old file stays in place.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string text_version(std::span<const uint8_t> text) {
    // FNV-1a, 64 bits: versions only need to differ when texts do.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : text) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    char buf[20];
    // Padded to 16 digits, so every version has the same length. With the closing zero that takes
    // 17 of the 20 bytes.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace kelp
