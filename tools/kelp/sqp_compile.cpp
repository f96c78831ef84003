// The timeline's text form: the dump that prints a file and the compiler
// that reads it back, with the authoring checks (sqp_compile.h).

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
#include "render/render.h"
#include "script/actions.h"
#include "script/script_local.h"
#include "sprites/sprites.h"
#include "sqp_compile.h"

namespace {

// ---- Defaults of the compiler: fields holding them are left out of a dump ----

constexpr double default_speed = 1.0;
// Used on both sides: dump_text omits an enabled byte equal to this, and Compiler::line starts
// each new event with it. Changing it changes the meaning of texts already dumped without the
// field.
constexpr uint8_t default_enabled = 1;
// A missing bound is an infinite one: parse_param starts from this pair and param_line omits them,
// so a parameter without min and max is not limited.
constexpr double default_minimum = -std::numeric_limits<double>::infinity();
constexpr double default_maximum = std::numeric_limits<double>::infinity();

// Bitwise equality, so that -0 and NaN payloads are never taken for defaults.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// ---- Numbers and texts as the text form writes them ----------------------------

constexpr uint64_t canonical_nan = 0x7ff8000000000000ull;

// Shortest text that reads back to the same double; NaNs other than the
// plain quiet one keep their bits as "nan(HEX)".
std::string number_text(double v) {
    // An unusual NaN has its bits written out because a decimal text cannot carry them. The digits
    // are padded to sixteen, which makes the text exactly 21 characters long, the length
    // parse_number insists on: the bits 7ff8000000000001 become "nan(7ff8000000000001)".
    if (std::isnan(v)) {
        const uint64_t bits = std::bit_cast<uint64_t>(v);
        if (bits == canonical_nan) return "nan";
        char buf[40];
        std::snprintf(buf, sizeof buf, "nan(%016llx)", static_cast<unsigned long long>(bits));
        return buf;
    }
    char buf[64];
    // Without a format or precision, std::to_chars gives the shortest text that std::from_chars
    // reads back to the same value: 0.1 stays "0.1", infinity is "inf" and negative zero is "-0".
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Reads back what number_text writes. The result is empty unless the whole text is one number, so
// "1.5x" is refused. std::from_chars takes no leading plus sign, which is why one is removed
// first.
std::optional<double> parse_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s == "nan") return std::bit_cast<double>(canonical_nan);
    // The length test comes before the fixed offsets 4 and 20 are used, so both lie inside the
    // text.
    if (s.starts_with("nan(") && s.ends_with(")") && s.size() == 4 + 16 + 1) {
        uint64_t bits = 0;
        const auto r = std::from_chars(s.data() + 4, s.data() + 20, bits, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + 20) return std::nullopt;
        const double v = std::bit_cast<double>(bits);
        // Bits that form no NaN are refused; otherwise "nan(3ff0000000000000)" would be a second
        // spelling of 1.
        if (!std::isnan(v)) return std::nullopt;
        return v;
    }
    // std::from_chars has NaN spellings of its own, and which bits they give is not pinned down.
    // Only the two forms handled above pass, so "-nan" and "nan(1)" are refused here.
    if (s.empty() || s.find("nan") != std::string_view::npos) return std::nullopt;
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A decimal number too large or small for a double is refused rather
    // than silently made infinite or zero.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The limits are tested on the 64-bit value before the cast, so nothing is lost in narrowing: with
// limits 0 and 255, "256" is refused instead of wrapping to 0. Callers must pass limits that fit
// Int.
template <typename Int>
std::optional<Int> parse_int(std::string_view s, int64_t lo, int64_t hi) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < lo || v > hi) return std::nullopt;
    return static_cast<Int>(v);
}

// Decides whether name_text can do without quotes. An empty name, a leading digit or any other
// character needs them, so "3D" is written quoted. The casts to unsigned char are required:
// std::isalpha and std::isalnum are undefined for negative values, which a plain char may hold.
bool bare_word_ok(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// The result is printable ASCII on a single line. A newline has to become \x0a, because
// sqp_compile splits the source at newlines before tokenize looks at any quotes; written raw, it
// would cut the text in two.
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

// Names: a bare word when that is unambiguous, quoted otherwise.
std::string name_text(std::string_view s) { return bare_word_ok(s) ? std::string(s) : quote_text(s); }

// ---- Angles: the file stores degrees, the show uses radians ---------------------
// The sine's phase and the spectrum band's width are written as the show uses
// them (radians; for the spectrum that is the width as a fraction of the
// spectrum) whenever that converts back to the very same degrees; otherwise
// the degrees are written with the suffix "deg".

double show_units(double degrees) { return degrees * show_pi / 180.0; }
// angle_text tests its candidates with this function and LineParser::angle converts with it, so a
// candidate that passes the test compiles to the same bits. A second copy of the formula with
// another order of operations could round differently and break that.
double file_degrees(double show) { return show * 180.0 / show_pi; }

std::string angle_text(double degrees) {
    if (std::isfinite(degrees)) {
        // The nearest double to degrees * pi / 180 does not always convert
        // back; a neighbour a few units in the last place away may, and the
        // shortest such text is the one written.
        std::string best;
        double candidate = show_units(degrees);
        // Steps to the fourth double below the converted value; the loop after it then tries nine
        // neighbours in rising order.
        for (int step = 0; step < 4; ++step) candidate = std::nextafter(candidate, -INFINITY);
        for (int step = 0; step <= 8; ++step, candidate = std::nextafter(candidate, INFINITY)) {
            if (!same(file_degrees(candidate), degrees)) continue;
            const std::string text = number_text(candidate);
            // Only a strictly shorter text replaces the best one, so among texts of equal length
            // the lowest candidate stays.
            if (best.empty() || text.size() < best.size()) best = text;
        }
        if (!best.empty()) return best;
    }
    // Reached for infinities and NaNs, and for degrees that none of the candidates converts back
    // to. The suffix makes LineParser::angle take the number without converting it, so nothing is
    // rounded.
    return number_text(degrees) + "deg";
}

// ---- dump ------------------------------------------------------------------------

std::string time_text(double seconds) {
    // The suffix is added to any number, so an infinite time becomes "infs"; LineParser::time
    // removes the s and reads "inf".
    return number_text(seconds) + "s";
}

// The "#" stands at the start of a word, so tokenize drops the note as a comment. Editing the
// frame number in a dump therefore changes nothing; the seconds before it count.
std::string frame_note(double seconds) {
    return "  # frame " + std::to_string(timeline_frames(seconds));
}

// Each key brings its own leading space, so an empty list adds nothing and a curve without keys is
// written as the bare word "linear" or "smooth".
std::string keys_text(const std::vector<SqpKey>& keys) {
    std::string out;
    for (const SqpKey& k : keys) out += " " + number_text(k.fraction) + ":" + number_text(k.value);
    return out;
}

// Writes the short form of the mode first, then by name each remaining field that differs from its
// default, even one the mode does not use, since the file holds it. The flags record what the
// short form covered: a field written a second time would be refused by parse_param.
std::string param_line(const SqpParam& p) {
    std::string line = name_text(p.name) + " =";
    bool constant_done = false, text_done = false, keys_done = false;
    bool freq_done = false, amp_done = false, offset_done = false, phase_done = false;
    switch (p.mode) {
        case param_mode_constant:
            // A text may stand alone only when the constant is exactly positive zero. With a
            // constant of -0 the line becomes NAME = -0 text "ABC", so the sign bit survives the
            // round trip.
            if (!p.text.empty() && same(p.constant, 0.0)) {
                line += " " + quote_text(p.text);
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
            // The order differs from the sine's: centre, width, amplitude, offset, with the width
            // held in phase_deg. parse_param reads both forms by position, so a change of order
            // has to be made in both functions.
            line += " spectrum " + number_text(p.frequency) + " " + angle_text(p.phase_deg) + " " +
                    number_text(p.amplitude) + " " + number_text(p.offset);
            freq_done = amp_done = offset_done = phase_done = true;
            break;
        default:
            // A mode without a word of its own keeps its number. No flag is set here, so the
            // fields it carries all follow by name below.
            line += " mode " + std::to_string(p.mode);
            break;
    }
    if (!constant_done && !same(p.constant, 0.0)) line += " const " + number_text(p.constant);
    if (!freq_done && !same(p.frequency, 0.0)) line += " freq " + number_text(p.frequency);
    if (!amp_done && !same(p.amplitude, 0.0)) line += " amp " + number_text(p.amplitude);
    if (!offset_done && !same(p.offset, 0.0)) line += " offset " + number_text(p.offset);
    if (!phase_done && !same(p.phase_deg, 0.0)) line += " phase " + angle_text(p.phase_deg);
    if (!keys_done && !p.keys.empty()) line += " keys" + keys_text(p.keys);
    // The stored count is written only when it disagrees with the list; parse_param derives it
    // from the keys otherwise.
    if (p.key_count != p.keys.size()) line += " keycount " + std::to_string(p.key_count);
    if (!same(p.minimum, default_minimum)) line += " min " + number_text(p.minimum);
    if (!same(p.maximum, default_maximum)) line += " max " + number_text(p.maximum);
    if (!text_done && !p.text.empty()) line += " text " + quote_text(p.text);
    return line;
}

// The order of the lines is part of the form: the script's own fields come before the first event,
// and an event's fields before its first command, because Compiler::line reads them by what has
// been opened so far. Fields at their defaults are left out.
std::string dump_text(const SqpFile& f, std::string_view source) {
    std::string out;
    auto put = [&out](const std::string& line) { out += line + "\n"; };
    put("# timeline script " + std::string(source) + ", written by kelp sqp dump");
    // A file holds more than an author would write (layers to 255, any word,
    // any double): its text compiles back to the same bytes unchecked.
    // Remove this line to have the text checked as a hand-written one.
    put("exact");
    if (!f.header1.empty()) put("header1 " + quote_text(f.header1));
    if (!f.header2.empty()) put("header2 " + quote_text(f.header2));
    put("start " + time_text(f.start) + frame_note(f.start));
    if (!f.aux_text.empty()) put("aux_text " + quote_text(f.aux_text));
    if (!same(f.aux_real1, 0.0)) put("aux_real1 " + number_text(f.aux_real1));
    put("end " + time_text(f.end) + frame_note(f.end));
    if (!same(f.aux_real2, 0.0)) put("aux_real2 " + number_text(f.aux_real2));
    if (!f.title.empty()) put("title " + quote_text(f.title));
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
        // The byte 1 is the default and is omitted, and 0 is "no". Any other byte keeps its
        // number, since "yes" would compile to 1.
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

// ---- compile ---------------------------------------------------------------------

struct Token {
    // For a quoted text, the content with its escapes resolved. Its length can therefore differ
    // from end - column.
    std::string text;
    // The number readers and the "=" test refuse quoted tokens, so "5" in quotes stays a text and
    // is not taken for the number 5.
    bool quoted = false;
    std::size_t column = 0;  // 1-based: the first byte (the opening quote of a text)
    std::size_t end = 0;     // 1-based, one past the last byte (the closing quote)
};

// A fault of the form: where it is and what was expected. It ends the compile.
struct CompileError {
    std::size_t line;
    std::size_t column;
    std::string message;
};

// What a number stands for, for the authoring checks: a value the show
// computes with (single precision, finite), a clamp bound (infinite means
// none), or a field the show never reads.
enum class NumberUse { value, bound, unread };

// The authoring findings of one compile; null in a parser when the source
// is taken exactly as written.
struct Findings {
    // In the order of discovery; sqp_compile sorts the list by place at the end.
    std::vector<kelp::SqpFinding> list;
    void add(kelp::SqpSeverity s, std::size_t line, std::size_t column, std::string message) {
        list.push_back({s, line, column, std::move(message)});
    }
};

// Tells a number no double can hold from a malformed one, as parse_number returns nothing for
// either. "1e999" gives true; "1e999x" gives false, because the number does not use up the whole
// text.
bool out_of_double_range(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc::result_out_of_range && r.ptr == s.data() + s.size();
}

// Held as a double, so unusable_number compares before anything is narrowed to float.
constexpr double float_max = std::numeric_limits<float>::max();

// Each frame the program runs the layers 0 to 63 of the timeline.
constexpr int32_t show_last_layer = 63;

// Why the show cannot use v as a number of this use, or empty.
std::string unusable_number(double v, std::string_view written, NumberUse use) {
    if (use == NumberUse::unread) return {};
    const std::string shown = "\"" + std::string(written) + "\"";
    if (std::isnan(v)) return shown + " is not a number the show can compute with";
    if (std::isinf(v)) {
        if (use == NumberUse::bound) return {};
        return shown + " is not a number the show can compute with";
    }
    // The show narrows to single precision; a larger double becomes infinite.
    if (std::fabs(v) > float_max)
        return shown + " overflows the show's numbers (single precision, at most about 3.4e38)";
    return {};
}

// Reads one tokenized line from left to right. Only take moves the position, and the value readers
// are built on it. Faults of the form throw through fail and fail_at, in exact mode too; findings
// about use go through error_at and warning_at, which do nothing when checks is null. A copy has a
// position of its own, which Compiler uses to look ahead without consuming words.
class LineParser {
public:
    LineParser(std::vector<Token> tokens, std::size_t line, std::size_t length, Findings* checks)
        : tokens_(std::move(tokens)), line_(line), length_(length), checks_(checks) {}

    bool done() const { return next_ >= tokens_.size(); }
    const Token* peek() const { return done() ? nullptr : &tokens_[next_]; }
    std::size_t line() const { return line_; }
    Findings* checks() const { return checks_; }

    // The column of the word last taken (the line's first before any).
    std::size_t column() const {
        if (next_ == 0) return tokens_.empty() ? 1 : tokens_[0].column;
        return tokens_[next_ - 1].column;
    }

    // The extent from the next token to the last one of the line.
    kelp::SqpExtent rest_extent() const {
        // A column of 0, which no token has, marks an empty extent: nothing follows on the line.
        if (done()) return {line_, 0, 0};
        return {line_, tokens_[next_].column, tokens_.back().end};
    }

    // Points at the word last taken, so call it after taking the faulty word; a word that is still
    // ahead needs fail_at with its own column.
    [[noreturn]] void fail(const std::string& message) const { throw CompileError{line_, column(), message}; }
    [[noreturn]] void fail_at(std::size_t column, const std::string& message) const {
        throw CompileError{line_, column, message};
    }

    void error_at(std::size_t column, std::string message) const {
        if (checks_) checks_->add(kelp::SqpSeverity::error, line_, column, std::move(message));
    }
    void warning_at(std::size_t column, std::string message) const {
        if (checks_) checks_->add(kelp::SqpSeverity::warning, line_, column, std::move(message));
    }

    std::string shown_next() const {
        if (done()) return "the end of the line";
        return "\"" + tokens_[next_].text + "\"";
    }

    // The reference stays valid as long as the parser, since the tokens do not change after
    // construction. The argument only feeds the message, so callers that have already seen the
    // token pass an empty one. On a line of 12 bytes a missing word is reported at column 13.
    const Token& take(const std::string& what) {
        if (done()) fail_at(length_ + 1, "expected " + what + ", found the end of the line");
        return tokens_[next_++];
    }

    std::string word_or_text(const std::string& what) { return take(what).text; }

    std::string text(const std::string& what) {
        const Token& t = take(what);
        if (!t.quoted) fail("expected " + what + " in double quotes, found \"" + t.text + "\"");
        return t.text;
    }

    // A number that does not fit a double at all is refused as such, also in
    // exact mode; one the show cannot use is an authoring error.
    double checked(double v, std::string_view written, std::size_t column, NumberUse use) const {
        // The value is returned even when a finding is added, so reading goes on and one compile
        // can report several unusable numbers.
        const std::string why = unusable_number(v, written, use);
        if (!why.empty()) error_at(column, why);
        return v;
    }

    [[noreturn]] void fail_number(const Token& t, const std::string& what, const std::string& expected) const {
        // One unit suffix is cut off for the range test, so "1e999s" is reported as beyond the
        // range of numbers and not as a malformed time. A quoted token skips that test, because it
        // was never read as a number.
        std::string_view s = t.text;
        for (std::string_view suffix : {"deg", "s", "f"})
            if (s.size() > suffix.size() && s.ends_with(suffix)) {
                s.remove_suffix(suffix.size());
                break;
            }
        if (!t.quoted && (out_of_double_range(t.text) || out_of_double_range(s)))
            fail_at(t.column, "\"" + t.text + "\" (" + what + ") lies beyond the range of numbers (a double "
                              "reaches about 1.8e308 and its smallest step is about 4.9e-324)");
        fail_at(t.column, "expected " + what + " (" + expected + "), found \"" + t.text + "\"");
    }

    double number(const std::string& what, NumberUse use = NumberUse::value) {
        const Token& t = take(what);
        const auto v = t.quoted ? std::nullopt : parse_number(t.text);
        if (!v) fail_number(t, what, "a number");
        return checked(*v, t.text, t.column, use);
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
    double time(const std::string& what, NumberUse use = NumberUse::value) {
        const Token& t = take(what);
        std::string_view s = t.text;
        bool frames = false;
        // A unit letter counts only when something stands before it. "inf" ends in f without being
        // a count of frames, so it is kept whole, while "infs" still loses its s.
        if (!t.quoted && s.size() > 1 && (s.back() == 's' || s.back() == 'f') && !s.ends_with("inf")) {
            frames = s.back() == 'f';
            s.remove_suffix(1);
        }
        const auto v = t.quoted ? std::nullopt : parse_number(s);
        if (!v) fail_number(t, what, "seconds like 12.5s, or frames like 750f");
        // For "750f" this gives 750 / 60 = 12.5 seconds.
        const double seconds = frames ? *v / 60.0 : *v;
        // The seconds are multiplied back to frames and compared as floating point, before
        // anything becomes an integer. The largest count, 2147483647 frames, is about 35791394
        // seconds. The findings do not stop the reading; the seconds are returned as they are.
        if (use == NumberUse::value) {
            // The show counts frames in 32 bits.
            if (!std::isfinite(seconds))
                error_at(t.column, "\"" + t.text + "\" is not a time the show can use");
            else if (std::fabs(static_cast<long double>(seconds) * 60.0L) > static_cast<long double>(INT32_MAX))
                error_at(t.column, "\"" + t.text + "\" is beyond the show's frames (at most " +
                                       std::to_string(INT32_MAX) + ", about 414 days)");
        }
        return seconds;
    }

    // The phase or band width: as the show uses it, or degrees with "deg".
    double angle(const std::string& what) {
        const Token& t = take(what);
        std::string_view s = t.text;
        const bool degrees = !t.quoted && s.ends_with("deg");
        if (degrees) s.remove_suffix(3);
        const auto v = t.quoted ? std::nullopt : parse_number(s);
        if (!v) fail_number(t, what, "a number, or degrees like 90deg");
        checked(*v, t.text, t.column, NumberUse::value);
        // "90deg" is stored as 90, while a plain 0.5 is stored as 0.5 * 180 / pi, about 28.65
        // degrees.
        return degrees ? *v : file_degrees(*v);
    }

    // Ends a list of keys without a closing mark: in "0:1 1:2 min 0" the word "min" has no colon,
    // so two keys are read and "min" is left for the field loop. A quoted text is not a key even
    // when it holds a colon.
    bool next_is_key() const {
        const Token* t = peek();
        return t && !t->quoted && t->text.find(':') != std::string::npos;
    }

    // Call only after next_is_key has returned true: the token is split at its first colon, which
    // is taken to be there.
    SqpKey key() {
        const Token& t = take("a key fraction:value");
        const std::size_t colon = t.text.find(':');
        const auto f = parse_number(std::string_view(t.text).substr(0, colon));
        const auto v = parse_number(std::string_view(t.text).substr(colon + 1));
        if (!f || !v) {
            if (out_of_double_range(std::string_view(t.text).substr(0, colon)) ||
                out_of_double_range(std::string_view(t.text).substr(colon + 1)))
                fail("the key \"" + t.text + "\" holds a number beyond the range of numbers (a double reaches "
                     "about 1.8e308)");
            fail("expected a key as fraction:value, like 0.5:1.25, found \"" + t.text + "\"");
        }
        checked(*f, std::string_view(t.text).substr(0, colon), t.column, NumberUse::value);
        // The column is moved on to the value. For the key "0.5:1.25" at column 10 the colon has
        // index 3, so the value starts at column 14.
        checked(*v, std::string_view(t.text).substr(colon + 1), t.column + colon + 1, NumberUse::value);
        return {*f, *v};
    }

    // Points at the first surplus word itself, which has not been taken yet, so column() would
    // name the word before it.
    void expect_end() const {
        if (!done()) fail_at(tokens_[next_].column, "expected the end of the line, found " + shown_next());
    }

private:
    std::vector<Token> tokens_;
    std::size_t line_;
    std::size_t length_;
    Findings* checks_;
    std::size_t next_ = 0;
};

// Splits one line into words and quoted texts; "#" at the start of a word
// begins a comment.
std::vector<Token> tokenize(std::string_view line, std::size_t number) {
    std::vector<Token> out;
    std::size_t i = 0;
    // The position is captured by reference, so a fault is reported where the scan stands at that
    // moment. That is why the carriage return check sets i before calling it.
    auto fail = [number, &i](const std::string& m) { throw CompileError{number, i + 1, m}; };
    // The file ends its lines at a carriage return: one inside a line would
    // split a text or a word in two when the show reads it.
    if (const std::size_t cr = line.find('\r'); cr != std::string_view::npos) {
        i = cr;
        fail("a carriage return inside a line: the file ends its lines there");
    }
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // Tested only where a token could begin: "A#1" stays one word. After a closing quote a
        // comment may follow without a space.
        if (c == '#') break;
        Token t;
        t.column = i + 1;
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
                    // The branch is entered only when two more bytes exist. std::from_chars stops
                    // at the first byte that is no hex digit, so the test of its end pointer
                    // refuses "\x4g", while "\x41" gives "A".
                    const auto r = std::from_chars(line.data() + i, line.data() + i + 2, v, 16);
                    if (r.ec != std::errc() || r.ptr != line.data() + i + 2)
                        fail("expected two hex digits after \\x");
                    // The search at the top sees only raw bytes; the escape \x0d would bring in a
                    // carriage return by another way.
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
                // A quote may only open a token, so AB"CD" is refused instead of being read as one
                // word or as two.
                if (line[i] == '"') fail("expected a space before the opening \"");
                t.text += line[i++];
            }
        }
        // Here i is the 0-based index just past the token, so adding 1 gives the 1-based column
        // after it: the word AB at column 1 has the end 3.
        t.end = i + 1;
        out.push_back(std::move(t));
    }
    return out;
}

// Keys must rise (equal fractions are allowed) and end at the first key past
// 0.999: the show's reader stops there, whatever the count says.
void check_keys(const LineParser& lp, const SqpParam& p) {
    for (std::size_t k = 0; k < p.keys.size(); ++k) {
        // Written as a negated >= so that a NaN fraction fails as well. The fractions 0, 0.5, 0.5,
        // 1 pass; 0.5 followed by 0.25 does not.
        if (k > 0 && !(p.keys[k].fraction >= p.keys[k - 1].fraction))
            lp.fail("keys must be in ascending order: key " + std::to_string(k + 1) + " (" +
                    number_text(p.keys[k].fraction) + ") comes after " + number_text(p.keys[k - 1].fraction));
        if (p.keys[k].fraction > 0.999 && k + 1 < p.keys.size())
            lp.fail("no key may follow a key above 0.999 (key " + std::to_string(k + 1) + ", " +
                    number_text(p.keys[k].fraction) + ", ends the list)");
    }
    // parse_param makes this test itself before it derives a count; here it covers lists that came
    // with an explicit keycount.
    if (p.keys.size() > 255) lp.fail("at most 255 keys per parameter, found " + std::to_string(p.keys.size()));
    if (p.key_count < p.keys.size())
        lp.fail("keycount " + std::to_string(p.key_count) + " is smaller than the " +
                std::to_string(p.keys.size()) + " keys given");
    // A count above the number of keys is accepted only when the last key ends the list by itself.
    // With the keys 0:0 and 1:5 a keycount of 4 passes, since 1 is above 0.999; with 0:0 and 0.9:5
    // it does not.
    if (p.key_count > p.keys.size() && (p.keys.empty() || !(p.keys.back().fraction > 0.999)))
        lp.fail("keycount " + std::to_string(p.key_count) + " promises more than the " +
                std::to_string(p.keys.size()) + " keys given; that needs a last key above 0.999");
}

// Where the parts of a parameter line stand, for the authoring checks.
struct ParamPlaces {
    std::size_t name = 0;
    std::size_t value = 0;  // the first word after "="
    std::size_t constant = 0;
    // Stays 0 unless a "mode" field was written; check_param then points at the value instead.
    std::size_t mode = 0;
    // One column for each key, in step with SqpParam::keys, as take_keys adds to both together.
    std::vector<std::size_t> keys;
};

// Reads in two stages: at most one short form right after the "=", then named fields in any order
// up to the end of the line. A short form marks the fields it sets as given, so "sine 1 2 3 4 amp
// 5" is refused, while "sine 1 2 3 4 const 5" is accepted. Faults throw, so a returned parameter
// has passed check_keys.
SqpParam parse_param(LineParser& lp, ParamPlaces& at) {
    SqpParam p;
    p.name = lp.word_or_text("a parameter name");
    at.name = lp.column();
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
    auto take_keys = [&]() {
        while (lp.next_is_key()) {
            p.keys.push_back(lp.key());
            at.keys.push_back(lp.column());
        }
    };
    bool explicit_count = false;
    const Token* first = lp.peek();
    at.value = first ? first->column : lp.column() + 1;  // after the "=" when the value is missing
    at.constant = at.value;
    if (first && first->quoted) {
        p.text = lp.text("a text");
        once("text");
    } else if (first && (parse_number(first->text) || out_of_double_range(first->text))) {
        // A number out of range is let into this branch on purpose: lp.number then refuses it with
        // the message about the range.
        p.constant = lp.number("a constant");
        once("const");
    } else if (first && (first->text == "linear" || first->text == "smooth")) {
        p.mode = lp.take("a mode").text == "linear" ? param_mode_linear : param_mode_smooth;
        once("mode");
        // Marked even when no key follows, so a later "keys" field cannot add a second list to the
        // curve.
        once("keys");
        take_keys();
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
        // The name is recorded before its value is read, and a repeated field stops here. Without
        // this the later value would replace the earlier one silently, and a second "keys" would
        // append to the first.
        once(field);
        if (field == "mode") {
            p.mode = lp.integer<uint8_t>("the mode", 0, 255);
            at.mode = lp.column();
        } else if (field == "const") {
            p.constant = lp.number("the constant");
            at.constant = lp.column();
        } else if (field == "freq") p.frequency = lp.number("the frequency");
        else if (field == "amp") p.amplitude = lp.number("the amplitude");
        else if (field == "offset") p.offset = lp.number("the offset");
        else if (field == "phase") p.phase_deg = lp.angle("the phase");
        else if (field == "min") p.minimum = lp.number("the minimum", NumberUse::bound);
        else if (field == "max") p.maximum = lp.number("the maximum", NumberUse::bound);
        else if (field == "text") p.text = lp.text("the text");
        else if (field == "keycount") {
            p.key_count = lp.integer<uint8_t>("the key count", 0, 255);
            explicit_count = true;
        } else if (field == "keys") {
            if (!lp.next_is_key()) lp.fail("expected keys as fraction:value after \"keys\"");
            take_keys();
        } else if (out_of_double_range(field) || parse_number(field)) {
            // A second value, as in "NAME = 1 2", ends up here. It gets a message of its own,
            // because the word is a valid number in the wrong place and not a misspelt field.
            lp.fail("\"" + field + "\" stands where a field name belongs: a parameter takes one value, then "
                    "fields (mode, const, freq, amp, offset, phase, keys, keycount, min, max, text)" +
                    (out_of_double_range(field) ? std::string(", and it lies beyond the range of numbers") : ""));
        } else {
            lp.fail("expected a parameter field (mode, const, freq, amp, offset, phase, keys, keycount, "
                    "min, max, text), found \"" + field + "\"");
        }
    }
    if (!explicit_count) {
        // This has to precede the cast below: 256 keys would otherwise become a count of 0.
        if (p.keys.size() > 255)
            lp.fail("at most 255 keys per parameter, found " + std::to_string(p.keys.size()));
        p.key_count = static_cast<uint8_t>(p.keys.size());
    }
    check_keys(lp, p);
    return p;
}

// Builds the file and its source map from lines given in order, then finish runs once after the
// last of them. The two structures grow side by side, so an event, command or parameter has the
// same index in both. The current event and command decide what a line may mean: parameters need a
// command, and other words go to the event or, before the first one, to the script.
class Compiler {
public:
    SqpFile file;
    kelp::SqpSource source;

    explicit Compiler(const kelp::SqpCompileOptions& options) : names_(options.names) {}

    void line(LineParser& lp) {
        const Token* first = lp.peek();
        if (!first) return;
        // "NAME = ..." is a parameter of the current command.
        if (lp_second_is_equals(lp)) {
            // The test for "=" comes before the keywords, so a parameter may itself be called
            // "event" or "start".
            if (!command_) lp.fail("expected a \"command\" line before the parameter");
            if (command_->params.size() == 255) lp.fail("at most 255 parameters per command");
            // The copy skips the name and the "=" to measure what follows them; lp still stands at
            // the name, where parse_param begins.
            LineParser value = lp;
            value.take("");
            value.take("");
            const kelp::SqpExtent extent = value.rest_extent();
            ParamPlaces at;
            command_->params.push_back(parse_param(lp, at));
            source.events.back().commands.back().params.push_back({extent});
            // The row is null in exact mode, and also when check_command knew no such action. One
            // unknown action therefore does not bring a further finding for each of its
            // parameters.
            if (lp.checks() && row_) check_param(lp, command_->params.back(), at);
            // expect_end is not needed on this path: parse_param reads until the line is used up.
            return;
        }
        if (first->quoted) lp.fail_at(first->column, "expected a keyword at the start of the line, found a text");
        const std::string word = lp.take("a keyword").text;
        if (word == "event") {
            if (file.events.size() == static_cast<std::size_t>(INT32_MAX)) lp.fail("too many events");
            file.events.emplace_back();
            // Adding an event may move the earlier ones in memory, so the pointer is taken anew
            // after each insertion.
            event_ = &file.events.back();
            event_->speed = default_speed;
            event_->enabled = default_enabled;
            event_seen_.clear();
            // The old command belongs to the previous event. Clearing it makes a parameter wait
            // for a new "command" line, and lets event_field accept fields again.
            command_ = nullptr;
            event_->name = lp.done() ? std::string() : lp.word_or_text("the event's name");
            source.events.push_back({lp.line(), {}});
        } else if (word == "command") {
            if (!event_) lp.fail("expected an \"event\" line before the command");
            if (event_->commands.size() == 255) lp.fail("at most 255 commands per event");
            event_->commands.emplace_back();
            command_ = &event_->commands.back();
            command_->class_name = lp.word_or_text("the command's class (SPRITE, MOVELIST, GL, SCENE3D)");
            // Saved now, because reading the action moves lp.column() on to the action's word,
            // where check_command reports an unknown action.
            const std::size_t class_column = lp.column();
            command_->action = lp.word_or_text("the command's action");
            source.events.back().commands.push_back({lp.line(), {}});
            command_names_.clear();
            if (lp.checks()) check_command(lp, class_column);
        } else if (event_) {
            // Once an event has begun, no line leads back to the script's fields: a "title" after
            // the first event is refused by event_field.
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
        // A marker may be given many times, each line adding to the list; the other script fields
        // may stand only once.
        if (word != "marker") once(lp, file_seen_, word);
        // The tempo lives only in the text (for the editors' beat grid); the
        // file has no place for it.
        if (word == "tempo") {
            source.tempo = lp.number("the tempo (beats a minute)", NumberUse::unread);
            // The negated form also refuses "nan", which parse_number accepts. This is a fault and
            // not a finding, so it holds in exact mode too.
            if (!(source.tempo >= 1.0 && source.tempo <= 1000.0))
                lp.fail("expected the tempo in beats a minute, from 1 to 1000");
            return;
        }
        SqpFile& f = file;
        if (word == "header1") f.header1 = lp.text("the first header line");
        else if (word == "header2") f.header2 = lp.text("the second header line");
        else if (word == "start") f.start = lp.time("the start time");
        else if (word == "aux_text") f.aux_text = lp.text("a text");
        else if (word == "aux_real1") f.aux_real1 = lp.number("a number", NumberUse::unread);
        else if (word == "end") f.end = lp.time("the end time");
        else if (word == "aux_real2") f.aux_real2 = lp.number("a number", NumberUse::unread);
        else if (word == "title") f.title = lp.text("the title");
        else if (word == "marker") {
            if (f.markers.size() == static_cast<std::size_t>(INT32_MAX)) lp.fail("too many markers");
            f.markers.push_back(lp.time("the marker's time"));
            // A marker may carry a name; the file keeps only its time.
            kelp::SqpMarker m{f.markers.back(), {}, lp.line()};
            if (!lp.done()) m.name = lp.text("the marker's name");
            // The source map gets one entry for each time in file.markers, in the same order.
            source.markers.push_back(std::move(m));
        } else if (word == "aux_int") f.aux_int = lp.integer<int32_t>("a number", INT32_MIN, INT32_MAX);
        else if (word == "exact")
            lp.fail("\"exact\" must be the first line of the text (only comments and blank lines before it)");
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
        else if (word == "length") {
            e.length = lp.time("the event's length");
            // The second test lets a length pass that is slightly negative but still counts as
            // frame 0.
            if (e.length < 0.0 && timeline_frames(e.length) < 0)
                lp.error_at(lp.column(), "the length is negative: the event never runs");
        } else if (word == "layer") {
            e.layer = lp.integer<uint8_t>("the layer", 0, 255);
            // The file holds any byte; each frame runs layers 0 to 63. A
            // higher one runs only inside a "GL" "GRAB" that draws it,
            // which finish() looks for once the whole source is read.
            if (e.layer > show_last_layer && lp.checks()) high_layers_.push_back({e.layer, lp.line(), lp.column()});
        } else if (word == "speed") e.speed = lp.number("the speed");
        else if (word == "enabled") {
            const Token* t = lp.peek();
            // Only the bare words are taken as yes and no. Any other token goes to integer, which
            // refuses quoted texts and numbers outside a byte.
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

public:
    // The checks that need the whole source: layers above the frame's that
    // no "GL" "GRAB" draws.
    void finish(Findings& findings) const {
        // Each grab adds the span of layers from its RANGE1 to its RANGE2, both ends included.
        // With 64 and 70 an event on layer 66 counts as drawn, while one on layer 71 is reported
        // unless another grab covers it. A span whose first layer is above its last covers
        // nothing.
        std::vector<std::pair<int32_t, int32_t>> grabbed;
        for (const SqpEvent& e : file.events)
            for (const SqpCommand& c : e.commands) {
                if (upper(c.class_name) != "GL" || upper(c.action) != "GRAB") continue;
                double first = 0.0, last = 0.0;
                for (const SqpParam& p : c.params) {
                    // There is no early exit, so of two parameters with the same name the last one
                    // counts, in line with the warning check_param gives. A missing one leaves the
                    // bound at 0.
                    if (upper(p.name) == "RANGE1") first = p.constant;
                    if (upper(p.name) == "RANGE2") last = p.constant;
                }
                auto layer = [](double v) {
                    // A value that is not finite counts as layer 0, so rnd is not asked to make an
                    // integer of it. The result is held to 0 to 255, the range event_field accepts
                    // for a layer.
                    return std::isfinite(v) ? std::clamp(rnd(static_cast<float>(v)), 0, 255) : 0;
                };
                grabbed.push_back({layer(first), layer(last)});
            }
        for (const HighLayer& h : high_layers_) {
            if (std::any_of(grabbed.begin(), grabbed.end(),
                            [&](const auto& g) { return h.layer >= g.first && h.layer <= g.second; }))
                continue;
            findings.add(kelp::SqpSeverity::error, h.line, h.column,
                         "layer " + std::to_string(h.layer) + " is never drawn: each frame runs layers 0 to " +
                             std::to_string(show_last_layer) + ", and no GL GRAB of the script draws it");
        }
    }

private:
    // ---- The authoring checks: what the show makes of a command ----

    void check_command(const LineParser& lp, std::size_t class_column) {
        // Cleared first, so an unknown class or action does not leave the previous command's row
        // behind for check_param to judge by.
        row_ = nullptr;
        // Only these copies are upper-cased for the lookup; the file keeps the names in the case
        // the source gave them.
        const std::string class_word = upper(command_->class_name);
        const std::string action = upper(command_->action);
        const std::optional<ActionClass> cls = action_class_of(class_word);
        if (!cls) {
            lp.error_at(class_column, "no command class \"" + command_->class_name + "\" (the classes are " +
                                          list_text(action_class_words) + "): the command does nothing");
            return;
        }
        row_ = action_row(*cls, action);
        if (!row_) {
            std::vector<std::string_view> words;
            for (const ActionRow& r : actions_of(*cls)) words.push_back(r.action);
            lp.error_at(lp.column(), class_word + " has no action \"" + command_->action + "\" (its actions are " +
                                         list_text(words) + "): the command does nothing");
        }
    }

    // Compares the parameter with its declaration and adds findings; the parameter itself is not
    // changed. An undeclared name ends the check, a text parameter goes on to check_text, and a
    // number is judged by the values it can reach over the event. Needs row_ to be set, which the
    // caller tests.
    void check_param(const LineParser& lp, const SqpParam& p, const ParamPlaces& at) {
        const std::string name = upper(p.name);
        const ActionParam* decl = action_param(*row_, name);
        const std::string what = std::string(row_->action) + " " + name;
        if (!decl) {
            std::vector<std::string_view> words;
            for (const ActionParam& w : row_->params) words.push_back(w.name);
            lp.error_at(at.name, upper(command_->class_name) + " " + std::string(row_->action) +
                                     " reads no parameter \"" + p.name + "\" (it reads " + list_text(words) + ")");
            return;
        }
        // A text list reads every text of its name, so repeating it is normal there and not worth
        // a warning.
        if (decl->read != ActionValueKind::text_list &&
            std::find(command_names_.begin(), command_names_.end(), name) != command_names_.end())
            lp.warning_at(at.name, "parameter \"" + name + "\" is given twice in this command: the last one counts");
        command_names_.push_back(name);
        const bool known_mode = p.mode == param_mode_constant || p.mode == param_mode_linear ||
                                p.mode == param_mode_smooth || p.mode == param_mode_sine ||
                                p.mode == param_mode_spectrum;
        if (!known_mode)
            lp.error_at(at.mode ? at.mode : at.value, "mode " + std::to_string(p.mode) +
                                                          " is none the show knows: it uses the constant");
        const bool keyed = p.mode == param_mode_linear || p.mode == param_mode_smooth;
        if (keyed && p.keys.empty())
            lp.warning_at(at.value, "a keyed curve without keys gives its constant");

        if (decl->read == ActionValueKind::text || decl->read == ActionValueKind::text_list) {
            check_text(lp, *decl, p, at, what);
            return;
        }
        // The values the parameter takes over the event, as the show
        // computes them (single precision, clamped to min and max): the
        // constant, every key of a keyed curve, a sine's offset plus and
        // minus its amplitude, a band's offset and offset plus amplitude
        // (the band's level runs from 0 to about 1). A smooth curve may
        // swing past its keys; that is not followed here.
        struct Reach {
            float value;
            std::size_t column;
        };
        std::vector<Reach> reach;
        auto f = [](double v) { return static_cast<float>(v); };
        if (keyed && !p.keys.empty()) {
            for (std::size_t k = 0; k < p.keys.size(); ++k)
                reach.push_back({f(p.keys[k].value), k < at.keys.size() ? at.keys[k] : at.value});
        } else if (p.mode == param_mode_sine) {
            // The absolute value makes this the lower end whatever the sign: offset 1 with
            // amplitude -2 reaches -1 and 3, the same as with amplitude 2.
            reach.push_back({f(p.offset) - std::fabs(f(p.amplitude)), at.value});
            reach.push_back({f(p.offset) + std::fabs(f(p.amplitude)), at.value});
        } else if (p.mode == param_mode_spectrum) {
            reach.push_back({f(p.offset), at.value});
            // The sign is kept here, because the band's level only adds in one direction: offset 1
            // with amplitude -3 runs from 1 to -2.
            reach.push_back({f(p.offset) + f(p.amplitude), at.value});
        } else {
            // Also the path of an unknown mode and of a keyed curve without keys, both of which
            // fall back on the constant.
            reach.push_back({f(p.constant), at.constant});
        }
        const float lo = f(p.minimum), hi = f(p.maximum);
        // With min 0 and max 1, reaches of -1 and 3 become 0 and 1, so a parameter's own bounds
        // can keep it inside the action's range. A NaN fails both comparisons and stays as it is.
        for (Reach& r : reach) {
            if (r.value < lo) r.value = lo;
            else if (r.value > hi) r.value = hi;
        }
        if (decl->range) {
            const ActionRange& range = *decl->range;
            auto seen = [&](float v) {
                // An integer parameter is compared after rounding, so 5.2 still lies inside a
                // range that ends at 5.
                return decl->read == ActionValueKind::integer ? static_cast<float>(rnd(v)) : v;
            };
            bool below_done = false, above_done = false;
            for (const Reach& r : reach) {
                if (!std::isfinite(r.value)) continue;  // reported as a number already
                const float v = seen(r.value);
                const bool below = v < range.min, above = v > range.max;
                // At most one finding is given for each side. With the range 0 to 1 and keys of 2,
                // 3 and -1, the 2 and the -1 are reported and the 3 is passed over.
                if ((below && below_done) || (above && above_done) || (!below && !above)) continue;
                const OutOfRange how = below ? range.below : range.above;
                const float end = below ? range.min : range.max;
                const std::string message =
                    what + " reaches " + number_text(r.value) + ", " + (below ? "below" : "above") +
                    " its range " + number_text(range.min) + " to " + number_text(range.max) + ": " +
                    (how == OutOfRange::ignored ? "the show ignores such a value"
                                                : "the show clamps it to " + number_text(end));
                // An ignored value leaves that part of the action without effect, so it is an
                // error and the compile yields no file. A clamped one still does something and
                // only warns.
                if (how == OutOfRange::ignored) lp.error_at(r.column, message);
                else lp.warning_at(r.column, message);
                (below ? below_done : above_done) = true;
            }
        } else if (decl->kind == ActionParamKind::word && !decl->choices.empty() && reach.size() == 1 &&
                   std::isfinite(reach[0].value)) {
            // Judged only when there is a single reach value: a curve running between several
            // values may pass numbers that stand for no word.
            const int32_t v = rnd(reach[0].value);
            if (std::none_of(decl->choices.begin(), decl->choices.end(),
                             [v](const ActionChoice& c) { return c.value == v; }))
                lp.warning_at(reach[0].column, what + " is " + std::to_string(v) + ", which stands for none of " +
                                                   choice_list(*decl) + ": the show does nothing for it");
        }
    }

    void check_text(const LineParser& lp, const ActionParam& decl, const SqpParam& p, const ParamPlaces& at,
                    const std::string& what) {
        // The show upper-cases a timeline's texts and keeps 255 characters.
        const std::string text = upper(p.text.substr(0, std::min<std::size_t>(p.text.size(), 255)));
        if (decl.kind == ActionParamKind::word && !decl.choices.empty()) {
            // The words are compared with the upper-cased text, so the case in the source does not
            // matter here.
            if (std::none_of(decl.choices.begin(), decl.choices.end(),
                             [&](const ActionChoice& c) { return c.word == text; }))
                lp.warning_at(at.value, what + " \"" + p.text + "\" is none of " + choice_list(decl) +
                                            ": the show does nothing for it");
            return;
        }
        // Without a list of names in the options there is nothing to compare with, and an empty
        // text is not judged either.
        if (!names_ || text.empty()) return;
        const std::vector<std::string>* defined = nullptr;
        const char* sort = "";
        switch (decl.kind) {
            case ActionParamKind::sprite: defined = &names_->sprites; sort = "sprite"; break;
            case ActionParamKind::movelist: defined = &names_->movelists; sort = "move list"; break;
            case ActionParamKind::scene: defined = &names_->scenes; sort = "scene"; break;
            case ActionParamKind::material: defined = &names_->materials; sort = "material"; break;
            // The remaining kinds name none of the four sorts of records listed here, so there is
            // nothing to look up.
            default: return;
        }
        // The declaration decides how a name is sought. Where a part is enough, "LOGO" is found in
        // a defined "BIGLOGO"; where the whole name is needed, it is not.
        const bool whole = decl.match == ActionMatch::exact || decl.match == ActionMatch::upper_exact;
        const bool found = std::any_of(defined->begin(), defined->end(), [&](const std::string& n) {
            return whole ? n == text : n.find(text) != std::string::npos;
        });
        if (!found)
            lp.warning_at(at.value, what + " \"" + p.text + "\" is " + (whole ? "the name of no " : "part of no ") +
                                        sort + " the scene scripts define: the command finds nothing");
    }

    static std::string upper(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }

    template <class Words>
    static std::string list_text(const Words& words) {
        std::string out;
        for (std::string_view w : words) out += (out.empty() ? "" : ", ") + std::string(w);
        return out;
    }

    static std::string choice_list(const ActionParam& decl) {
        std::string out;
        for (const ActionChoice& c : decl.choices) {
            out += out.empty() ? "" : ", ";
            out += std::string(c.word);
            if (decl.read != ActionValueKind::text) out += " (" + std::to_string(c.value) + ")";
        }
        return "its words " + out;
    }

    struct HighLayer {
        int32_t layer;
        std::size_t line, column;
    };
    std::vector<HighLayer> high_layers_;
    // Borrowed from the options and possibly null; the names must outlive the compiler.
    const kelp::SqpSceneNames* names_;
    // Points into this object's own file, like command_ below, so a copied Compiler would still
    // write into the original.
    SqpEvent* event_ = nullptr;
    SqpCommand* command_ = nullptr;
    const ActionRow* row_ = nullptr;  // of the current command, when it has one
    // Upper-cased names of the current command's declared parameters, collected only while checks
    // are on; they serve the warning about repeated ones.
    std::vector<std::string> command_names_;
    std::vector<std::string> file_seen_;
    std::vector<std::string> event_seen_;
};

// Every action row the show registers at start-up, so the checks see the
// whole vocabulary.
void register_engine_actions() {
    // The static initialiser runs once in the process, so compiling several texts does not
    // register the rows again.
    static const bool done = [] {
        sprites_register();
        render_register();
        return true;
    }();
    (void)done;
}

// Whether the line is the word "exact" alone (a comment may follow).
bool is_exact_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (line.substr(i, 5) != "exact") return false;
    i += 5;
    // The word has to end here, so a line starting with "exactly" does not count.
    if (i < line.size() && line[i] != ' ' && line[i] != '\t') return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // A further word makes the result false. The line then goes to the compiler like any other,
    // and file_field refuses it with its message about "exact".
    return i == line.size() || line[i] == '#';
}

bool is_blank_line(std::string_view line) {
    for (char c : line) {
        // Only spaces and tabs can have come before this "#", as anything else has already
        // returned false.
        if (c == '#') return true;
        if (c != ' ' && c != '\t') return false;
    }
    return true;
}

}  // namespace

// Feeds the source to one Compiler line by line. A fault of the form ends the reading, but the
// findings collected up to then are kept. Warnings alone do not stop the result; with any error
// the function returns before ok, bytes, file and source are set, leaving the findings and the
// place of the first error.
kelp::SqpCompiled kelp::sqp_compile(std::span<const uint8_t> text, const SqpCompileOptions& options) {
    SqpCompiled out;
    out.exact = options.exact;
    Findings findings;
    Compiler compiler(options);
    // Needed before the first command is checked. An "exact" line is not known yet at this point,
    // so the rows are registered for such a text as well.
    if (!options.exact) register_engine_actions();
    std::size_t number = 0;
    bool before_first = true;  // no line but comments and blanks yet
    try {
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = begin;
            while (end < text.size() && text[end] != '\n') ++end;
            std::string_view line(reinterpret_cast<const char*>(text.data()) + begin, end - begin);
            // Accepts lines ending in a carriage return and a newline. Only one is removed;
            // another one left in the line is refused by tokenize.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++number;
            // Moves past the newline. A last line without one is still read, and a newline at the
            // very end adds no empty line.
            begin = end + 1;
            if (before_first && !is_blank_line(line)) {
                // Cleared by the first line with content, whatever it says, so "exact" is
                // recognised nowhere else.
                before_first = false;
                if (is_exact_line(line)) {
                    out.exact = true;
                    continue;
                }
            }
            LineParser lp(tokenize(line, number), number, line.size(), out.exact ? nullptr : &findings);
            compiler.line(lp);
        }
        // Runs only when every line was read. After a fault the grabs further down are unknown,
        // and a layer one of them draws would be reported wrongly.
        if (!out.exact) compiler.finish(findings);
    } catch (const CompileError& e) {
        findings.add(SqpSeverity::error, e.line, e.column, e.message);
    }
    // finish adds its findings last although they belong to earlier lines, so the list has to be
    // sorted by place. The stable sort keeps the order of discovery for findings at the same
    // column.
    std::stable_sort(findings.list.begin(), findings.list.end(), [](const SqpFinding& a, const SqpFinding& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    out.findings = std::move(findings.list);
    // The list is sorted by now, so this finds the first error in the source, which need not be
    // the first one discovered.
    for (const SqpFinding& f : out.findings)
        if (f.severity == SqpSeverity::error) {
            out.line = f.line;
            out.column = f.column;
            out.message = f.message;
            return out;
        }
    out.ok = true;
    // The bytes have to be written before the next line moves the file away.
    out.bytes = sqp_write(compiler.file);
    out.file = std::move(compiler.file);
    out.source = std::move(compiler.source);
    return out;
}

std::string kelp::sqp_finding_text(std::string_view source, const SqpFinding& finding) {
    // Gives lines such as "show.txt:3:7: error: " followed by the message, with line and column
    // counted from 1.
    return std::string(source) + ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column) + ": " +
           (finding.severity == SqpSeverity::error ? "error: " : "warning: ") + finding.message;
}

std::string kelp::sqp_dump_text(const SqpFile& file, std::string_view source) { return dump_text(file, source); }
