// kelp sqp: the timeline script as text. "dump" writes every field of a
// .sqp file as readable lines; "compile" turns such text (dumped, or written
// by hand) back into the packed file. dump then compile gives the same bytes
// for every well-formed file. docs/timeline.md describes the text form.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/common.h"
#include "kelp.h"
#include "sqp_actions.h"
#include "sqp_compile.h"
#include "script/script_local.h"

namespace {

using kelp::SqpExtent;
using kelp::SqpMarker;
using kelp::SqpSource;

// ---- Defaults of the compiler: fields holding them are left out of a dump ----

constexpr double default_speed = 1.0;
constexpr uint8_t default_enabled = 1;
constexpr double default_minimum = -std::numeric_limits<double>::infinity();
constexpr double default_maximum = std::numeric_limits<double>::infinity();

// Bitwise equality, so that -0 and NaN payloads are never taken for defaults.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// ---- Numbers and texts as the text form writes them ----------------------------

constexpr uint64_t canonical_nan = 0x7ff8000000000000ull;

// Shortest text that reads back to the same double; NaNs other than the
// plain quiet one keep their bits as "nan(HEX)".
std::string number_text(double v) {
    if (std::isnan(v)) {
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        if (bits == canonical_nan) return "nan";
        char buf[40];
        std::snprintf(buf, sizeof buf, "nan(%016llx)", static_cast<unsigned long long>(bits));
        return buf;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<double> parse_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s == "nan") return std::bit_cast<double>(canonical_nan);
    if (s.starts_with("nan(") && s.ends_with(")") && s.size() == 4 + 16 + 1) {
        uint64_t bits = 0;
        const auto r = std::from_chars(s.data() + 4, s.data() + 20, bits, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + 20) return std::nullopt;
        const double v = std::bit_cast<double>(bits);
        if (!std::isnan(v)) return std::nullopt;
        return v;
    }
    if (s.empty() || s.find("nan") != std::string_view::npos) return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A decimal number too large or small for a double is refused rather
    // than silently made infinite or zero.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

template <typename Int>
std::optional<Int> parse_int(std::string_view s, int64_t lo, int64_t hi) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return static_cast<Int>(v);
}

bool bare_word_ok(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

std::string quoted(std::string_view s) {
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

// Names: a bare word when that is unambiguous, quoted otherwise.
std::string name_text(std::string_view s) { return bare_word_ok(s) ? std::string(s) : quoted(s); }

// ---- Angles: the file stores degrees, the show uses radians ---------------------
// The sine's phase and the spectrum band's width are written as the show uses
// them (radians; for the spectrum that is the width as a fraction of the
// spectrum) whenever that converts back to the very same degrees; otherwise
// the degrees are written with the suffix "deg".

double show_units(double degrees) { return degrees * show_pi / 180.0; }
double file_degrees(double show) { return show * 180.0 / show_pi; }

std::string angle_text(double degrees) {
    if (std::isfinite(degrees)) {
        // The nearest double to degrees * pi / 180 does not always convert
        // back; a neighbour a few units in the last place away may, and the
        // shortest such text is the one written.
        std::string best;
        double candidate = show_units(degrees);
        for (int step = 0; step < 4; ++step) candidate = std::nextafter(candidate, -INFINITY);
        for (int step = 0; step <= 8; ++step, candidate = std::nextafter(candidate, INFINITY)) {
            if (!same(file_degrees(candidate), degrees)) continue;
            const std::string text = number_text(candidate);
            if (best.empty() || text.size() < best.size()) best = text;
        }
        if (!best.empty()) return best;
    }
    return number_text(degrees) + "deg";
}

// ---- dump ------------------------------------------------------------------------

std::string time_text(double seconds) {
    return number_text(seconds) + "s";
}

std::string frame_note(double seconds) {
    return "  # frame " + std::to_string(timeline_frames(seconds));
}

std::string keys_text(const std::vector<SqpKey>& keys) {
    std::string out;
    for (const SqpKey& k : keys) out += " " + number_text(k.fraction) + ":" + number_text(k.value);
    return out;
}

std::string param_line(const SqpParam& p) {
    std::string line = name_text(p.name) + " =";
    bool constant_done = false, text_done = false, keys_done = false;
    bool freq_done = false, amp_done = false, offset_done = false, phase_done = false;
    switch (p.mode) {
        case param_mode_constant:
            if (!p.text.empty() && same(p.constant, 0.0)) {
                line += " " + quoted(p.text);
                text_done = true;
            } else {
                line += " " + number_text(p.constant);
            }
            constant_done = true;
            break;
        case param_mode_linear:
        case param_mode_smooth:
            line += p.mode == param_mode_linear ? " linear" : " smooth";
            line += keys_text(p.keys);
            keys_done = true;
            break;
        case param_mode_sine:
            line += " sine " + number_text(p.frequency) + " " + number_text(p.amplitude) + " " +
                    number_text(p.offset) + " " + angle_text(p.phase_deg);
            freq_done = amp_done = offset_done = phase_done = true;
            break;
        case param_mode_spectrum:
            line += " spectrum " + number_text(p.frequency) + " " + angle_text(p.phase_deg) + " " +
                    number_text(p.amplitude) + " " + number_text(p.offset);
            freq_done = amp_done = offset_done = phase_done = true;
            break;
        default:
            line += " mode " + std::to_string(p.mode);
            break;
    }
    if (!constant_done && !same(p.constant, 0.0)) line += " const " + number_text(p.constant);
    if (!freq_done && !same(p.frequency, 0.0)) line += " freq " + number_text(p.frequency);
    if (!amp_done && !same(p.amplitude, 0.0)) line += " amp " + number_text(p.amplitude);
    if (!offset_done && !same(p.offset, 0.0)) line += " offset " + number_text(p.offset);
    if (!phase_done && !same(p.phase_deg, 0.0)) line += " phase " + angle_text(p.phase_deg);
    if (!keys_done && !p.keys.empty()) line += " keys" + keys_text(p.keys);
    if (p.key_count != p.keys.size()) line += " keycount " + std::to_string(p.key_count);
    if (!same(p.minimum, default_minimum)) line += " min " + number_text(p.minimum);
    if (!same(p.maximum, default_maximum)) line += " max " + number_text(p.maximum);
    if (!text_done && !p.text.empty()) line += " text " + quoted(p.text);
    return line;
}

std::string dump_text(const SqpFile& f, std::string_view source) {
    std::string out;
    auto put = [&out](const std::string& line) { out += line + "\n"; };
    put("# timeline script " + std::string(source) + ", written by kelp sqp dump");
    if (!f.header1.empty()) put("header1 " + quoted(f.header1));
    if (!f.header2.empty()) put("header2 " + quoted(f.header2));
    put("start " + time_text(f.start) + frame_note(f.start));
    if (!f.aux_text.empty()) put("aux_text " + quoted(f.aux_text));
    if (!same(f.aux_real1, 0.0)) put("aux_real1 " + number_text(f.aux_real1));
    put("end " + time_text(f.end) + frame_note(f.end));
    if (!same(f.aux_real2, 0.0)) put("aux_real2 " + number_text(f.aux_real2));
    if (!f.title.empty()) put("title " + quoted(f.title));
    for (double m : f.markers) put("marker " + time_text(m) + frame_note(m));
    if (f.aux_int != 0) put("aux_int " + std::to_string(f.aux_int));
    for (const SqpEvent& e : f.events) {
        put("");
        put("event " + name_text(e.name));
        if (e.aux_int != 0) put("  aux_int " + std::to_string(e.aux_int));
        put("  start " + time_text(e.start) + frame_note(e.start));
        if (!same(e.time_offset, 0.0)) put("  offset " + time_text(e.time_offset) + frame_note(e.time_offset));
        put("  length " + time_text(e.length) + frame_note(e.length));
        put("  layer " + std::to_string(e.layer));
        if (e.aux_byte1 != 0) put("  aux_byte1 " + std::to_string(e.aux_byte1));
        if (e.aux_byte2 != 0) put("  aux_byte2 " + std::to_string(e.aux_byte2));
        if (!same(e.speed, default_speed)) put("  speed " + number_text(e.speed));
        if (e.enabled == 0)
            put("  enabled no");
        else if (e.enabled != default_enabled)
            put("  enabled " + std::to_string(e.enabled));
        for (const SqpCommand& c : e.commands) {
            put("  command " + name_text(c.class_name) + " " + name_text(c.action));
            for (const SqpParam& p : c.params) put("    " + param_line(p));
        }
    }
    return out;
}

int run_dump(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!kelp::read_nonempty_input(path, bytes)) return kelp::exit_failed;
    SqpFile file;
    const SqpReadResult r = sqp_read(bytes, file);
    if (!r.complete)
        return kelp::fail(path + ": the data ends at byte " + std::to_string(r.stop_offset) +
                          " while reading " + r.stopped_in + " (" + std::to_string(file.events.size()) +
                          " whole events before it); nothing dumped");
    const std::string text = dump_text(file, path);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (r.trailing_bytes > 0)
        kelp::warn(path, std::to_string(r.trailing_bytes) + " bytes after the last event are not part of the script");
    if (r.negative_count)
        kelp::warn(path, "a marker or event count is negative and reads as none; compile writes the number of entries");
    if (r.odd_line_ends > 0)
        kelp::warn(path, std::to_string(r.odd_line_ends) + " lines do not end in CR LF; compile writes CR LF");
    return std::fflush(stdout) == 0 ? 0 : kelp::fail("cannot write the text");
}

// ---- compile ---------------------------------------------------------------------

struct Token {
    std::string text;
    bool quoted = false;
    std::size_t begin = 0;  // columns of the token in its line, 1-based, end one past
    std::size_t end = 0;
};

// A compile error: where it is and what was expected.
struct CompileError {
    std::size_t line;
    std::string message;
    std::size_t column = 0;
};

class LineParser {
public:
    LineParser(std::vector<Token> tokens, std::size_t line) : tokens_(std::move(tokens)), line_(line) {}

    bool done() const { return next_ >= tokens_.size(); }
    const Token* peek() const { return done() ? nullptr : &tokens_[next_]; }
    std::size_t line() const { return line_; }

    // The column is the word just taken, or the next one: the word the
    // message is about.
    [[noreturn]] void fail(const std::string& message) const {
        std::size_t column = 0;
        if (next_ > 0 && next_ <= tokens_.size()) column = tokens_[next_ - 1].begin;
        else if (next_ < tokens_.size()) column = tokens_[next_].begin;
        throw CompileError{line_, message, column};
    }
    // The extent from the next token to the last one of the line.
    SqpExtent rest_extent() const {
        if (done()) return {line_, 0, 0};
        return {line_, tokens_[next_].begin, tokens_.back().end};
    }

    std::string shown_next() const {
        if (done()) return "the end of the line";
        return "\"" + tokens_[next_].text + "\"";
    }

    const Token& take(const std::string& what) {
        if (done()) fail("expected " + what + ", found the end of the line");
        return tokens_[next_++];
    }

    std::string word_or_text(const std::string& what) { return take(what).text; }

    std::string text(const std::string& what) {
        const Token& t = take(what);
        if (!t.quoted) fail("expected " + what + " in double quotes, found \"" + t.text + "\"");
        return t.text;
    }

    double number(const std::string& what) {
        const Token& t = take(what);
        const auto v = t.quoted ? std::nullopt : parse_number(t.text);
        if (!v) fail("expected " + what + " (a number), found \"" + t.text + "\"");
        return *v;
    }

    template <typename Int>
    Int integer(const std::string& what, int64_t lo, int64_t hi) {
        const Token& t = take(what);
        const auto v = t.quoted ? std::nullopt : parse_int<Int>(t.text, lo, hi);
        if (!v)
            fail("expected " + what + " (a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + "), found \"" + t.text + "\"");
        return *v;
    }

    // Seconds: "12.5s", "750f" (frames of 1/60 s) or a plain number of seconds.
    double time(const std::string& what) {
        const Token& t = take(what);
        std::string_view s = t.text;
        bool frames = false;
        if (!t.quoted && s.size() > 1 && (s.back() == 's' || s.back() == 'f') && !s.ends_with("inf")) {
            frames = s.back() == 'f';
            s.remove_suffix(1);
        }
        const auto v = t.quoted ? std::nullopt : parse_number(s);
        if (!v) fail("expected " + what + " (seconds like 12.5s, or frames like 750f), found \"" + t.text + "\"");
        return frames ? *v / 60.0 : *v;
    }

    // The phase or band width: as the show uses it, or degrees with "deg".
    double angle(const std::string& what) {
        const Token& t = take(what);
        std::string_view s = t.text;
        const bool degrees = !t.quoted && s.ends_with("deg");
        if (degrees) s.remove_suffix(3);
        const auto v = t.quoted ? std::nullopt : parse_number(s);
        if (!v) fail("expected " + what + " (a number, or degrees like 90deg), found \"" + t.text + "\"");
        return degrees ? *v : file_degrees(*v);
    }

    bool next_is_key() const {
        const Token* t = peek();
        return t && !t->quoted && t->text.find(':') != std::string::npos;
    }

    SqpKey key() {
        const Token& t = take("a key fraction:value");
        const std::size_t colon = t.text.find(':');
        const auto f = parse_number(std::string_view(t.text).substr(0, colon));
        const auto v = parse_number(std::string_view(t.text).substr(colon + 1));
        if (!f || !v) fail("expected a key as fraction:value, like 0.5:1.25, found \"" + t.text + "\"");
        return {*f, *v};
    }

    void expect_end() const {
        if (!done()) fail("expected the end of the line, found " + shown_next());
    }

private:
    std::vector<Token> tokens_;
    std::size_t line_;
    std::size_t next_ = 0;
};

// Splits one line into words and quoted texts; "#" at the start of a word
// begins a comment.
std::vector<Token> tokenize(std::string_view line, std::size_t number) {
    std::vector<Token> out;
    std::size_t i = 0;
    std::size_t token_begin = 0;
    auto fail = [number, &token_begin](const std::string& m) { throw CompileError{number, m, token_begin + 1}; };
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '#') break;
        token_begin = i;
        Token t;
        t.begin = i + 1;
        if (c == '"') {
            t.quoted = true;
            ++i;
            for (;;) {
                if (i >= line.size()) fail("expected a closing \" before the end of the line");
                const char d = line[i++];
                if (d == '"') break;
                if (d != '\\') {
                    t.text += d;
                    continue;
                }
                if (i >= line.size()) fail("expected an escape after \\");
                const char e = line[i++];
                if (e == '"' || e == '\\') {
                    t.text += e;
                } else if (e == 'x' && i + 2 <= line.size()) {
                    unsigned v = 0;
                    const auto r = std::from_chars(line.data() + i, line.data() + i + 2, v, 16);
                    if (r.ec != std::errc() || r.ptr != line.data() + i + 2)
                        fail("expected two hex digits after \\x");
                    if (v == '\r') fail("a text cannot hold a carriage return: it ends lines in the file");
                    t.text += static_cast<char>(v);
                    i += 2;
                } else {
                    fail("expected \\\", \\\\ or \\xHH in a text");
                }
            }
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '#')
                fail("expected a space after the closing \"");
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                if (line[i] == '"') fail("expected a space before the opening \"");
                t.text += line[i++];
            }
        }
        t.end = i + 1;
        out.push_back(std::move(t));
    }
    return out;
}

// Keys must rise (equal fractions are allowed) and end at the first key past
// 0.999: the show's reader stops there, whatever the count says.
void check_keys(const LineParser& lp, const SqpParam& p) {
    for (std::size_t k = 0; k < p.keys.size(); ++k) {
        if (k > 0 && !(p.keys[k].fraction >= p.keys[k - 1].fraction))
            lp.fail("keys must be in ascending order: key " + std::to_string(k + 1) + " (" +
                    number_text(p.keys[k].fraction) + ") comes after " + number_text(p.keys[k - 1].fraction));
        if (p.keys[k].fraction > 0.999 && k + 1 < p.keys.size())
            lp.fail("no key may follow a key above 0.999 (key " + std::to_string(k + 1) + ", " +
                    number_text(p.keys[k].fraction) + ", ends the list)");
    }
    if (p.keys.size() > 255) lp.fail("at most 255 keys per parameter, found " + std::to_string(p.keys.size()));
    if (p.key_count < p.keys.size())
        lp.fail("keycount " + std::to_string(p.key_count) + " is smaller than the " +
                std::to_string(p.keys.size()) + " keys given");
    if (p.key_count > p.keys.size() && (p.keys.empty() || !(p.keys.back().fraction > 0.999)))
        lp.fail("keycount " + std::to_string(p.key_count) + " promises more than the " +
                std::to_string(p.keys.size()) + " keys given; that needs a last key above 0.999");
}

SqpParam parse_param(LineParser& lp) {
    SqpParam p;
    p.name = lp.word_or_text("a parameter name");
    lp.take("\"=\"");  // checked by the caller
    p.minimum = default_minimum;
    p.maximum = default_maximum;
    // Each field at most once.
    std::vector<std::string> seen;
    auto once = [&](const std::string& field) {
        for (const std::string& s : seen)
            if (s == field) lp.fail(field + " given twice");
        seen.push_back(field);
    };
    bool explicit_count = false;
    const Token* first = lp.peek();
    if (first && first->quoted) {
        p.text = lp.text("a text");
        once("text");
    } else if (first && parse_number(first->text)) {
        p.constant = lp.number("a constant");
        once("const");
    } else if (first && (first->text == "linear" || first->text == "smooth")) {
        p.mode = lp.take("a mode").text == "linear" ? param_mode_linear : param_mode_smooth;
        once("mode");
        once("keys");
        while (lp.next_is_key()) p.keys.push_back(lp.key());
    } else if (first && first->text == "sine") {
        lp.take("sine");
        p.mode = param_mode_sine;
        p.frequency = lp.number("the sine's frequency (periods per event)");
        p.amplitude = lp.number("the sine's amplitude");
        p.offset = lp.number("the sine's offset");
        p.phase_deg = lp.angle("the sine's phase");
        for (const char* f : {"mode", "freq", "amp", "offset", "phase"}) once(f);
    } else if (first && first->text == "spectrum") {
        lp.take("spectrum");
        p.mode = param_mode_spectrum;
        p.frequency = lp.number("the band's centre (fraction of the spectrum)");
        p.phase_deg = lp.angle("the band's width (fraction of the spectrum)");
        p.amplitude = lp.number("the band's amplitude");
        p.offset = lp.number("the band's offset");
        for (const char* f : {"mode", "freq", "amp", "offset", "phase"}) once(f);
    }
    while (!lp.done()) {
        const std::string field = lp.take("a field").text;
        once(field);
        if (field == "mode") p.mode = lp.integer<uint8_t>("the mode", 0, 255);
        else if (field == "const") p.constant = lp.number("the constant");
        else if (field == "freq") p.frequency = lp.number("the frequency");
        else if (field == "amp") p.amplitude = lp.number("the amplitude");
        else if (field == "offset") p.offset = lp.number("the offset");
        else if (field == "phase") p.phase_deg = lp.angle("the phase");
        else if (field == "min") p.minimum = lp.number("the minimum");
        else if (field == "max") p.maximum = lp.number("the maximum");
        else if (field == "text") p.text = lp.text("the text");
        else if (field == "keycount") {
            p.key_count = lp.integer<uint8_t>("the key count", 0, 255);
            explicit_count = true;
        } else if (field == "keys") {
            if (!lp.next_is_key()) lp.fail("expected keys as fraction:value after \"keys\"");
            while (lp.next_is_key()) p.keys.push_back(lp.key());
        } else {
            lp.fail("expected a parameter field (mode, const, freq, amp, offset, phase, keys, keycount, "
                    "min, max, text), found \"" + field + "\"");
        }
    }
    if (!explicit_count) {
        if (p.keys.size() > 255)
            lp.fail("at most 255 keys per parameter, found " + std::to_string(p.keys.size()));
        p.key_count = static_cast<uint8_t>(p.keys.size());
    }
    check_keys(lp, p);
    return p;
}

class Compiler {
public:
    SqpFile file;
    SqpSource source;

    void line(LineParser& lp) {
        const Token* first = lp.peek();
        if (!first) return;
        // "NAME = ..." is a parameter of the current command.
        if (lp_second_is_equals(lp)) {
            if (!command_) lp.fail("expected a \"command\" line before the parameter");
            if (command_->params.size() == 255) lp.fail("at most 255 parameters per command");
            LineParser value = lp;
            value.take("");
            value.take("");
            const SqpExtent extent = value.rest_extent();
            command_->params.push_back(parse_param(lp));
            source.events.back().commands.back().params.push_back({extent});
            return;
        }
        if (first->quoted) lp.fail("expected a keyword at the start of the line, found a text");
        const std::string word = lp.take("a keyword").text;
        if (word == "event") {
            if (file.events.size() == static_cast<std::size_t>(INT32_MAX)) lp.fail("too many events");
            file.events.emplace_back();
            event_ = &file.events.back();
            event_->speed = default_speed;
            event_->enabled = default_enabled;
            event_seen_.clear();
            command_ = nullptr;
            source.events.push_back({lp.line(), {}});
            event_->name = lp.done() ? std::string() : lp.word_or_text("the event's name");
        } else if (word == "command") {
            if (!event_) lp.fail("expected an \"event\" line before the command");
            if (event_->commands.size() == 255) lp.fail("at most 255 commands per event");
            event_->commands.emplace_back();
            command_ = &event_->commands.back();
            source.events.back().commands.push_back({lp.line(), {}});
            command_->class_name = lp.word_or_text("the command's class (SPRITE, MOVELIST, GL, SCENE3D)");
            command_->action = lp.word_or_text("the command's action");
        } else if (event_) {
            event_field(lp, word);
        } else {
            file_field(lp, word);
        }
        lp.expect_end();
    }

private:
    static bool lp_second_is_equals(const LineParser& lp) {
        LineParser copy = lp;
        copy.take("");
        const Token* t = copy.peek();
        return t && !t->quoted && t->text == "=";
    }

    void once(const LineParser& lp, std::vector<std::string>& seen, const std::string& field) {
        for (const std::string& s : seen)
            if (s == field) lp.fail(field + " given twice");
        seen.push_back(field);
    }

    void file_field(LineParser& lp, const std::string& word) {
        if (word != "marker") once(lp, file_seen_, word);
        if (word == "tempo") {
            source.tempo = lp.number("the tempo (beats a minute)");
            if (!(source.tempo >= 1.0 && source.tempo <= 1000.0))
                lp.fail("expected the tempo in beats a minute, from 1 to 1000");
            return;
        }
        SqpFile& f = file;
        if (word == "header1") f.header1 = lp.text("the first header line");
        else if (word == "header2") f.header2 = lp.text("the second header line");
        else if (word == "start") f.start = lp.time("the start time");
        else if (word == "aux_text") f.aux_text = lp.text("a text");
        else if (word == "aux_real1") f.aux_real1 = lp.number("a number");
        else if (word == "end") f.end = lp.time("the end time");
        else if (word == "aux_real2") f.aux_real2 = lp.number("a number");
        else if (word == "title") f.title = lp.text("the title");
        else if (word == "marker") {
            if (f.markers.size() == static_cast<std::size_t>(INT32_MAX)) lp.fail("too many markers");
            f.markers.push_back(lp.time("the marker's time"));
            SqpMarker m{f.markers.back(), {}, lp.line()};
            if (!lp.done()) m.name = lp.text("the marker's name");
            source.markers.push_back(std::move(m));
        } else if (word == "aux_int") f.aux_int = lp.integer<int32_t>("a number", INT32_MIN, INT32_MAX);
        else
            lp.fail("expected a script field (header1, header2, start, aux_text, aux_real1, end, aux_real2, "
                    "title, marker, aux_int, tempo) or \"event\", found \"" + word + "\"");
    }

    void event_field(LineParser& lp, const std::string& word) {
        once(lp, event_seen_, word);
        if (command_)
            lp.fail("expected a parameter (NAME = ...) or a new \"command\" or \"event\": event fields go "
                    "before the event's first command, found \"" + word + "\"");
        SqpEvent& e = *event_;
        if (word == "start") e.start = lp.time("the event's start");
        else if (word == "offset") e.time_offset = lp.time("the event's time offset");
        else if (word == "length") e.length = lp.time("the event's length");
        else if (word == "layer") e.layer = lp.integer<uint8_t>("the layer", 0, 255);
        else if (word == "speed") e.speed = lp.number("the speed");
        else if (word == "enabled") {
            const Token* t = lp.peek();
            if (t && !t->quoted && t->text == "yes") {
                lp.take("");
                e.enabled = 1;
            } else if (t && !t->quoted && t->text == "no") {
                lp.take("");
                e.enabled = 0;
            } else {
                e.enabled = lp.integer<uint8_t>("yes, no or a byte", 0, 255);
            }
        } else if (word == "aux_int") e.aux_int = lp.integer<int32_t>("a number", INT32_MIN, INT32_MAX);
        else if (word == "aux_byte1") e.aux_byte1 = lp.integer<uint8_t>("a byte", 0, 255);
        else if (word == "aux_byte2") e.aux_byte2 = lp.integer<uint8_t>("a byte", 0, 255);
        else
            lp.fail("expected an event field (start, offset, length, layer, speed, enabled, aux_int, aux_byte1, "
                    "aux_byte2), \"command\" or \"event\", found \"" + word + "\"");
    }

    SqpEvent* event_ = nullptr;
    SqpCommand* command_ = nullptr;
    std::vector<std::string> file_seen_;
    std::vector<std::string> event_seen_;
};

int run_compile(const std::string& source, const std::string& target) {
    std::vector<uint8_t> text;
    if (!kelp::read_input(source, text)) return kelp::exit_failed;
    if (std::all_of(text.begin(), text.end(), [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }))
        kelp::warn(source, "the source is empty: the timeline will have no events");
    const kelp::SqpCompiled compiled = kelp::sqp_compile(text);
    if (!compiled.ok)
        return kelp::fail(source + ":" + std::to_string(compiled.line) + ": " + compiled.message + "; nothing written");
    if (!kelp::write_file(target, compiled.bytes))
        return kelp::fail(target + ": cannot write the file (" + std::strerror(errno) + ")");
    return 0;
}

constexpr const char* sqp_usage =
    "usage: kelp sqp dump FILE.sqp          the script as text, on standard output\n"
    "       kelp sqp compile FILE.txt OUT.sqp  the text back into a script file\n"
    "       kelp sqp actions [--markdown]      every action and its parameters (--markdown: docs/actions.md)\n"
    "The text form is described in docs/timeline.md. dump refuses a script whose\n"
    "data ends inside an event; compile writes nothing when the text has an error\n"
    "(FILE:LINE: what), and warns of an empty text.\n"
    "exit codes: 0 done; 1 an input cannot be read or has errors, or the output\n"
    "cannot be written; 2 a wrong command line.\n";

int run_sqp(const std::vector<std::string>& args) {
    if (const int code = kelp::help_or_usage(args, sqp_usage); code >= 0) return code;
    if (args.size() == 2 && args[0] == "dump") return run_dump(args[1]);
    if (args.size() == 3 && args[0] == "compile") return run_compile(args[1], args[2]);
    if (args[0] == "actions") {
        if (args.size() > 2 || (args.size() == 2 && args[1] != "--markdown"))
            return kelp::usage_error(sqp_usage, "expected: kelp sqp actions [--markdown]");
        return kelp::sqp_actions({args.begin() + 1, args.end()});
    }
    if (args[0] != "dump" && args[0] != "compile")
        return kelp::usage_error(sqp_usage, "unknown action \"" + args[0] + "\" (dump, compile or actions)");
    return kelp::usage_error(sqp_usage, "wrong arguments for \"" + args[0] + "\"");
}

}  // namespace

kelp::SqpCompiled kelp::sqp_compile(std::span<const uint8_t> text) {
    SqpCompiled out;
    Compiler compiler;
    std::size_t number = 0;
    try {
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = begin;
            while (end < text.size() && text[end] != '\n') ++end;
            std::string_view line(reinterpret_cast<const char*>(text.data()) + begin, end - begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++number;
            LineParser lp(tokenize(line, number), number);
            compiler.line(lp);
            begin = end + 1;
        }
    } catch (const CompileError& e) {
        out.line = e.line;
        out.column = e.column;
        out.message = e.message;
        return out;
    }
    out.ok = true;
    out.bytes = sqp_write(compiler.file);
    out.file = std::move(compiler.file);
    out.source = std::move(compiler.source);
    return out;
}

KELP_COMMAND("sqp", "timeline script: dump as text, compile text", run_sqp);
