/*
 * Turns score text into a Score, or into the first error with its line number. Parser splits each
 * line into words and hands it to the handler for the block that is open, which appends to the
 * score as it goes. Names are looked up and stored as indices while reading, so chords,
 * instruments and patterns must be defined before the lines that use them. Instrument parameters
 * go through one table, which supplies the defaults for a new patch and also the checks when a
 * line sets a value.
 */
#include "audio/score.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <optional>

#include "audio/notes.h"
#include "audio/words.h"

namespace audio {

// Two bars of meter 4 at grid 4 make 32 steps. The ranges begin_pattern accepts allow up to 64 *
// 16 * 16 = 16384, far from overflowing an int, and it then refuses anything above
// max_pattern_steps.
int Pattern::steps() const { return bars * meter * grid; }

namespace {

// The score also takes numbers written with a "+" ("+3" semitones).
std::optional<double> parse_signed_number(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    return parse_number(text);
}

bool valid_name(std::string_view name) {
    // Leaving '+' out of names matters for chords, because pitches() cuts step words at that sign.
    // The suffixes '!' and '?' of parse_step are left out too, so they cannot be part of a name.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Parameter table: which kinds read a key, where it goes, its default for
// those kinds and its range.
constexpr unsigned bit(InstrumentKind k) { return 1u << static_cast<unsigned>(k); }
// Seven bits, for enum values 0 to 6. A kind numbered higher would miss the parameters that are
// shared by all kinds until this mask grows.
constexpr unsigned all_kinds = 0x7Fu;
constexpr unsigned tonal = bit(InstrumentKind::synth) | bit(InstrumentKind::pluck) | bit(InstrumentKind::fm);

// The member pointer lets one row serve both default_patch, which writes fallback, and
// set_patch_param, which checks lo and hi (both inclusive) before writing.
struct ParamSpec {
    unsigned kinds;
    std::string_view key;
    double Patch::*field;
    double fallback;
    double lo, hi;
};

const std::vector<ParamSpec>& param_specs() {
    using K = InstrumentKind;
    static const std::vector<ParamSpec> table = {
        {all_kinds, "gain", &Patch::gain, 0.5, 0.0, 4.0},
        {all_kinds, "pan", &Patch::pan, 0.0, -1.0, 1.0},
        {all_kinds, "reverb", &Patch::reverb, 0.0, 0.0, 1.0},
        {all_kinds, "delay", &Patch::delay, 0.0, 0.0, 1.0},
        {all_kinds, "humanize", &Patch::humanize, 0.0, 0.0, 1.0},
        {tonal, "strum", &Patch::strum, 0.0, 0.0, 0.2},
        {tonal, "transpose", &Patch::transpose, 0.0, -48.0, 48.0},
        {bit(K::kick), "pitch", &Patch::pitch, 150.0, 20.0, 1000.0},
        {bit(K::kick), "end", &Patch::end, 45.0, 20.0, 500.0},
        {bit(K::kick), "sweep", &Patch::sweep, 0.045, 0.001, 1.0},
        {bit(K::kick), "click", &Patch::click, 0.3, 0.0, 1.0},
        {bit(K::kick), "drive", &Patch::drive, 1.5, 0.0, 10.0},
        {bit(K::kick), "decay", &Patch::decay, 0.45, 0.01, 4.0},
        {bit(K::snare), "tone", &Patch::tone, 185.0, 40.0, 2000.0},
        {bit(K::snare), "body", &Patch::body, 0.45, 0.0, 1.0},
        {bit(K::snare), "decay", &Patch::decay, 0.16, 0.01, 4.0},
        {bit(K::snare) | bit(K::clap), "color", &Patch::color, 2500.0, 100.0, 16000.0},
        {bit(K::clap), "decay", &Patch::decay, 0.18, 0.01, 4.0},
        {bit(K::hat), "decay", &Patch::decay, 0.05, 0.005, 4.0},
        {bit(K::hat), "hp", &Patch::hp, 7000.0, 200.0, 18000.0},
        {bit(K::hat), "metal", &Patch::metal, 0.5, 0.0, 1.0},
        {bit(K::hat), "attack", &Patch::attack, 0.0, 0.0, 1.0},
        {bit(K::synth) | bit(K::fm), "attack", &Patch::attack, 0.005, 0.0, 20.0},
        {bit(K::synth) | bit(K::fm), "decay", &Patch::decay, 0.2, 0.001, 20.0},
        {bit(K::synth) | bit(K::fm), "sustain", &Patch::sustain, 0.7, 0.0, 1.0},
        {bit(K::synth) | bit(K::fm) | bit(K::pluck), "release", &Patch::release, 0.1, 0.001, 20.0},
        {bit(K::synth), "width", &Patch::width, 0.5, 0.05, 0.95},
        {bit(K::synth), "voices", &Patch::voices, 1.0, 1.0, 9.0},
        {bit(K::synth) | bit(K::fm), "detune", &Patch::detune, 0.0, 0.0, 100.0},
        {bit(K::synth), "spread", &Patch::spread, 0.0, 0.0, 1.0},
        {bit(K::synth), "sub", &Patch::sub, 0.0, 0.0, 1.0},
        {bit(K::synth) | bit(K::pluck), "cutoff", &Patch::cutoff, 20000.0, 20.0, 20000.0},
        {bit(K::synth), "resonance", &Patch::resonance, 0.0, 0.0, 0.98},
        {bit(K::synth), "envmod", &Patch::envmod, 0.0, 0.0, 20000.0},
        {bit(K::synth), "fdecay", &Patch::fdecay, 0.2, 0.001, 20.0},
        {bit(K::synth), "keytrack", &Patch::keytrack, 0.0, 0.0, 1.0},
        {bit(K::synth) | bit(K::fm), "vibrato", &Patch::vibrato, 0.0, 0.0, 200.0},
        {bit(K::synth) | bit(K::fm), "vibrate", &Patch::vibrate, 5.0, 0.1, 20.0},
        {bit(K::synth) | bit(K::fm), "vibdelay", &Patch::vibdelay, 0.3, 0.0, 10.0},
        {bit(K::pluck), "bright", &Patch::bright, 0.6, 0.0, 1.0},
        {bit(K::pluck), "damp", &Patch::damp, 0.3, 0.0, 1.0},
        {bit(K::pluck), "decay", &Patch::decay, 2.0, 0.05, 20.0},
        {bit(K::fm), "ratio", &Patch::ratio, 2.0, 0.125, 16.0},
        {bit(K::fm), "index", &Patch::index, 1.5, 0.0, 20.0},
        {bit(K::fm), "idecay", &Patch::idecay, 0.5, 0.001, 20.0},
    };
    return table;
}

std::optional<InstrumentKind> kind_from_name(std::string_view name) {
    static const std::pair<std::string_view, InstrumentKind> kinds[] = {
        {"kick", InstrumentKind::kick},   {"snare", InstrumentKind::snare}, {"hat", InstrumentKind::hat},
        {"clap", InstrumentKind::clap},   {"synth", InstrumentKind::synth}, {"pluck", InstrumentKind::pluck},
        {"fm", InstrumentKind::fm},
    };
    for (auto& [n, k] : kinds)
        if (n == name) return k;
    return std::nullopt;
}

std::optional<Wave> wave_from_name(std::string_view name) {
    static const std::pair<std::string_view, Wave> waves[] = {
        {"saw", Wave::saw},   {"square", Wave::square},     {"pulse", Wave::pulse}, {"triangle", Wave::triangle},
        {"sine", Wave::sine}, {"supersaw", Wave::supersaw}, {"noise", Wave::noise},
    };
    for (auto& [n, w] : waves)
        if (n == name) return w;
    return std::nullopt;
}


// The state of one parse. The instrument, pattern or section being filled is the last element of
// its vector in score_, and block_ tells which of them is open. text_ is only a view, so the
// caller's text must outlive the parser. run() moves the score out, so a Parser serves for one
// run.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    ScoreResult run() {
        std::size_t pos = 0;
        // pos may equal the size: after a final newline there is one more, empty line, for which
        // substr is still valid. The loop ends at the first error, so later lines cannot build on
        // a half-read definition.
        while (pos <= text_.size() && error_.empty()) {
            std::size_t nl = text_.find('\n', pos);
            std::string_view line = text_.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            ++line_no_;
            Words words = split_words(line);
            if (!words.empty()) handle(words);
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        // An open block at the end of the text means that its "end" checks never ran, such as the
        // step counts of a pattern.
        if (error_.empty() && block_ != Block::none) fail("block not closed with \"end\"");
        if (error_.empty()) finish();
        ScoreResult result;
        result.error = error_;
        // On an error the partial score is not handed out; the result then carries just the
        // message.
        if (error_.empty()) result.score = std::move(score_);
        return result;
    }

private:
    enum class Block { none, instrument, pattern, section };

    std::string_view text_;
    int line_no_ = 0;
    std::string error_;
    Score score_;
    Block block_ = Block::none;
    bool tempo_locked_ = false;  // meter and grid fixed once a pattern exists

    void fail(const std::string& message) {
        // The first message wins, as later ones may only follow from it. Handlers write "return
        // fail(...)" to leave at once, and code that goes on after a helper looks at error_ or at
        // an empty optional.
        if (error_.empty()) error_ = "line " + std::to_string(line_no_) + ": " + message;
    }

    std::optional<double> number(std::string_view word, double lo, double hi, std::string_view what) {
        auto v = parse_signed_number(word);
        // Both limits are allowed values. The error is already recorded when this returns nullopt,
        // so callers need only skip the assignment.
        if (!v || *v < lo || *v > hi) {
            fail(std::string(what) + " must be a number from " + fmt(lo) + " to " + fmt(hi) + ", not \"" +
                 std::string(word) + "\"");
            return std::nullopt;
        }
        return v;
    }

    std::optional<int> integer(std::string_view word, int lo, int hi, std::string_view what) {
        auto v = parse_int(word);
        if (!v || *v < lo || *v > hi) {
            fail(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + ", not \"" + std::string(word) + "\"");
            return std::nullopt;
        }
        return v;
    }

    static std::string fmt(double v) {
        char buf[32];
        // %g drops trailing zeros, so a limit reads 0.0625 or 20000 in messages, where
        // std::to_string would print 0.062500 and 20000.000000.
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }

    // "A-B" or "A" (1-based, inclusive) within a section of the given bars.
    bool bar_range(std::string_view word, int section_bars, int& first, int& last) {
        std::size_t dash = word.find('-');
        // Without a dash, substr takes the whole word and the single bar serves as both ends.
        auto a = parse_int(word.substr(0, dash));
        auto b = dash == std::string_view::npos ? a : parse_int(word.substr(dash + 1));
        if (!a || !b || *a < 1 || *b < *a || *b > section_bars) {
            fail("bar range \"" + std::string(word) + "\" must be A-B with 1 <= A <= B <= " +
                 std::to_string(section_bars));
            return false;
        }
        // Stored counting from zero with the last bar still included: "3-4" becomes 2 and 3, "5"
        // becomes 4 and 4.
        first = *a - 1;
        last = *b - 1;
        return true;
    }

    void handle(const Words& w) {
        switch (block_) {
            case Block::none: top_level(w); break;
            case Block::instrument: instrument_line(w); break;
            case Block::pattern: pattern_line(w); break;
            case Block::section: section_line(w); break;
        }
    }

    // Reads "key value key value ..." pairs from w[from] into a setter.
    template <typename Fn>
    void key_values(const Words& w, std::size_t from, Fn&& set) {
        // from must not exceed the word count, or the unsigned subtraction would wrap; callers
        // check for the words before it. A line with no pairs passes and changes nothing, and a
        // key given twice keeps its later value.
        if ((w.size() - from) % 2 != 0) {
            fail("\"" + std::string(w[0]) + "\" takes key value pairs");
            return;
        }
        for (std::size_t i = from; i + 1 < w.size() && error_.empty(); i += 2) set(w[i], w[i + 1]);
    }

    void top_level(const Words& w) {
        // The tests join keyword and word count, so a known keyword with the wrong number of
        // words, such as "tempo" alone, falls through to the last branch and is reported there as
        // malformed.
        std::string_view k = w[0];
        if (k == "tempo" && w.size() == 2) {
            if (auto v = number(w[1], 20.0, 400.0, "tempo")) score_.tempo = *v;
        } else if (k == "meter" && w.size() == 2) {
            // Each pattern copies the meter when it begins, so a later change would leave the
            // earlier patterns with bars of another length.
            if (tempo_locked_) return fail("meter must come before the first pattern");
            if (auto v = integer(w[1], 1, 16, "meter")) score_.meter = *v;
        } else if (k == "grid" && w.size() == 2) {
            if (auto v = integer(w[1], 1, 16, "grid")) score_.grid = *v;
        } else if (k == "seed" && w.size() == 2) {
            // The upper limit is the largest 32-bit int, because the value is parsed as an int
            // before it becomes unsigned.
            if (auto v = integer(w[1], 0, 2147483647, "seed")) score_.seed = static_cast<uint32_t>(*v);
        } else if (k == "tail" && w.size() == 2) {
            if (auto v = number(w[1], 0.0, 60.0, "tail")) score_.tail = *v;
        } else if (k == "master") {
            key_values(w, 1, [&](std::string_view key, std::string_view val) {
                if (key == "gain") {
                    if (auto v = number(val, 0.0, 8.0, "master gain")) score_.master_gain = *v;
                } else if (key == "ceiling") {
                    // Kept in dB, while limit() expects a linear ceiling, so it has to be
                    // converted before it gets there: -6 dB is about 0.5.
                    if (auto v = number(val, -24.0, 0.0, "master ceiling")) score_.ceiling_db = *v;
                } else {
                    fail("unknown master setting \"" + std::string(key) + "\"");
                }
            });
        } else if (k == "reverb") {
            key_values(w, 1, [&](std::string_view key, std::string_view val) {
                // The three settings share the range 0 to 1, so the key just selects the target
                // field, and a null pointer marks an unknown key.
                double* field = key == "size" ? &score_.reverb.size
                              : key == "damp" ? &score_.reverb.damp
                              : key == "width" ? &score_.reverb.width : nullptr;
                if (!field) return fail("unknown reverb setting \"" + std::string(key) + "\"");
                if (auto v = number(val, 0.0, 1.0, key)) *field = *v;
            });
        } else if (k == "delay") {
            key_values(w, 1, [&](std::string_view key, std::string_view val) {
                if (key == "beats") {
                    if (auto v = number(val, 0.0625, 4.0, "delay beats")) score_.delay.beats = *v;
                } else if (key == "feedback") {
                    // Capped below 1 because apply_delay feeds this share of each echo back, and
                    // at 1 or more the repeats would not be sure to fade.
                    if (auto v = number(val, 0.0, 0.95, "delay feedback")) score_.delay.feedback = *v;
                } else if (key == "tone") {
                    if (auto v = number(val, 100.0, 20000.0, "delay tone")) score_.delay.tone = *v;
                } else {
                    fail("unknown delay setting \"" + std::string(key) + "\"");
                }
            });
        } else if (k == "chord" && w.size() == 3) {
            define_chord(w[1], w[2]);
        } else if (k == "instrument" && w.size() == 3) {
            begin_instrument(w[1], w[2]);
        } else if (k == "pattern" && w.size() >= 2) {
            begin_pattern(w);
        } else if (k == "section" && w.size() >= 2) {
            begin_section(w);
        } else if (k == "end") {
            fail("\"end\" outside a block");
        } else {
            fail("unknown or malformed line starting with \"" + std::string(k) + "\"");
        }
    }

    void define_chord(std::string_view name, std::string_view notes_word) {
        // pitches() looks among the named chords first, so a chord called C4 would hide the note
        // of that name in later steps.
        if (!valid_name(name) || note_from_name(name) || chord_from_symbol(name))
            return fail("bad chord name \"" + std::string(name) + "\" (it must not read as a note)");
        for (const NamedChord& c : score_.chords)
            if (c.name == name) return fail("chord \"" + std::string(name) + "\" defined twice");
        if (score_.chords.size() >= 256) return fail("too many chords");
        // Read before the new chord is stored, so a definition can build on earlier chords but
        // cannot refer to itself.
        auto notes = pitches(notes_word);
        if (!notes) return fail("\"" + std::string(notes_word) + "\" is not a note, chord symbol or '+' of them");
        score_.chords.push_back(NamedChord{std::string(name), std::move(*notes)});
    }

    // Notes of a step word: note names, chord symbols and named chords
    // joined by '+'.
    std::optional<std::vector<int>> pitches(std::string_view word) const {
        std::vector<int> notes;
        while (true) {
            std::size_t plus = word.find('+');
            // Each piece is first looked up among the named chords, then read as a note or chord
            // symbol. With a chord "pad" defined as A3+C4, the word A2+pad gives 45, 57, 60.
            std::string_view piece = word.substr(0, plus);
            const NamedChord* named = nullptr;
            for (const NamedChord& c : score_.chords)
                if (c.name == piece) named = &c;
            if (named) {
                notes.insert(notes.end(), named->notes.begin(), named->notes.end());
            } else {
                auto p = pitches_from_token(piece);
                if (!p || piece.empty()) return std::nullopt;
                notes.insert(notes.end(), p->begin(), p->end());
            }
            // Checked after each piece on the running total, so a long word stops early. It
            // returns the same nullopt as an unreadable piece, and callers report both with one
            // message.
            if (notes.size() > static_cast<std::size_t>(max_chord_notes)) return std::nullopt;
            if (plus == std::string_view::npos) return notes;
            word.remove_prefix(plus + 1);
        }
    }

    void begin_instrument(std::string_view name, std::string_view kind_name) {
        if (!valid_name(name)) return fail("bad instrument name \"" + std::string(name) + "\"");
        if (find_instrument(score_, name) >= 0) return fail("instrument \"" + std::string(name) + "\" defined twice");
        if (score_.instruments.size() >= max_instruments) return fail("too many instruments");
        auto kind = kind_from_name(kind_name);
        if (!kind) return fail("unknown instrument kind \"" + std::string(kind_name) + "\"");
        // The patch starts with the defaults of its kind, so the lines that follow need to name
        // only what differs. The checks above come first, which means a refused line adds nothing
        // and opens no block.
        score_.instruments.push_back(Instrument{std::string(name), default_patch(*kind)});
        block_ = Block::instrument;
    }

    void instrument_line(const Words& w) {
        if (w[0] == "end" && w.size() == 1) {
            block_ = Block::none;
            return;
        }
        // The reference is fetched anew for each line, since begin_instrument can move the
        // vector's elements when it adds one.
        Patch& p = score_.instruments.back().patch;
        if (w.size() != 2) return fail("instrument settings are \"key value\"");
        // Handled apart from the parameter table because a wave is an enum, while the rows of the
        // table point at double fields.
        if (w[0] == "wave") {
            if (p.kind != InstrumentKind::synth) return fail("only synth instruments have a wave");
            auto wave = wave_from_name(w[1]);
            if (!wave) return fail("unknown wave \"" + std::string(w[1]) + "\"");
            p.wave = *wave;
            return;
        }
        std::string message;
        if (!set_patch_param(p, w[0], w[1], message))
            fail("instrument \"" + score_.instruments.back().name + "\": " + message);
    }

    void begin_pattern(const Words& w) {
        if (!valid_name(w[1])) return fail("bad pattern name \"" + std::string(w[1]) + "\"");
        if (find_pattern(score_, w[1]) >= 0) return fail("pattern \"" + std::string(w[1]) + "\" defined twice");
        if (score_.patterns.size() >= max_patterns) return fail("too many patterns");
        Pattern pat;
        pat.name = std::string(w[1]);
        // Starting values from the score. A "grid" pair on the pattern line can replace the first,
        // but the meter has no such key.
        pat.grid = score_.grid;
        pat.meter = score_.meter;
        key_values(w, 2, [&](std::string_view key, std::string_view val) {
            if (key == "bars") {
                if (auto v = integer(val, 1, 64, "pattern bars")) pat.bars = *v;
            } else if (key == "grid") {
                if (auto v = integer(val, 1, 16, "pattern grid")) pat.grid = *v;
            } else if (key == "swing") {
                if (auto v = number(val, 0.0, 0.5, "swing")) pat.swing = *v;
            } else {
                fail("unknown pattern setting \"" + std::string(key) + "\"");
            }
        });
        // key_values reports through error_ and returns nothing, so without this test a pattern
        // with a refused setting would still be stored and opened.
        if (!error_.empty()) return;
        // 64 bars of meter 4 at grid 16 make exactly 4096 steps and pass; with meter 5 they would
        // be 5120 and fail.
        if (pat.steps() > max_pattern_steps) return fail("pattern has more than 4096 steps");
        tempo_locked_ = true;
        score_.patterns.push_back(std::move(pat));
        block_ = Block::pattern;
    }

    // "INSTRUMENT step step ..."; "|" words are bar lines for the eye. Lines
    // of the same instrument continue one another.
    void pattern_line(const Words& w) {
        Pattern& pat = score_.patterns.back();
        if (w[0] == "end" && w.size() == 1) {
            // Step counts can be checked only here, because one instrument's steps may be spread
            // over several lines. An instrument that is not named in the pattern has no track, so
            // it needs no row of rests.
            for (const Track& t : pat.tracks) {
                if (static_cast<int>(t.steps.size()) != pat.steps()) {
                    return fail("pattern \"" + pat.name + "\": instrument \"" + score_.instruments[t.instrument].name +
                                "\" has " + std::to_string(t.steps.size()) + " steps, the pattern " +
                                std::to_string(pat.steps()));
                }
            }
            block_ = Block::none;
            return;
        }
        int inst = find_instrument(score_, w[0]);
        if (inst < 0) return fail("unknown instrument \"" + std::string(w[0]) + "\"");
        Track* track = nullptr;
        for (Track& t : pat.tracks)
            if (t.instrument == inst) track = &t;
        if (!track) {
            // The new track is added first and its address taken after, since push_back may move
            // the tracks that are already there.
            pat.tracks.push_back(Track{inst, {}});
            track = &pat.tracks.back();
        }
        // The three kinds named here take notes as steps; the rest are drums and take hit letters.
        bool drum = score_.instruments[inst].patch.kind != InstrumentKind::synth &&
                    score_.instruments[inst].patch.kind != InstrumentKind::pluck &&
                    score_.instruments[inst].patch.kind != InstrumentKind::fm;
        for (std::size_t i = 1; i < w.size() && error_.empty(); ++i) {
            // Bar lines are skipped without being counted or checked against the meter.
            if (w[i] == "|") continue;
            // Tested before the step is read, so a track never grows past the pattern's length.
            // "end" then has to catch only tracks that are too short.
            if (static_cast<int>(track->steps.size()) >= pat.steps())
                return fail("more steps than the pattern's " + std::to_string(pat.steps()));
            auto step = parse_step(w[i], drum);
            if (!step) return;
            // The test looks at the whole track, not at this line, so "-" may open a second line
            // that continues the first.
            if (step->kind == Step::Kind::hold && track->steps.empty())
                return fail("\"-\" needs a note before it to hold");
            track->steps.push_back(std::move(*step));
        }
    }

    std::optional<Step> parse_step(std::string_view word, bool drum) {
        Step s;
        // A rest is a Step left at its default values.
        if (word == ".") return s;
        if (word == "-") {
            s.kind = Step::Kind::hold;
            return s;
        }
        s.kind = Step::Kind::hit;
        if (drum) {
            // Case matters: x is a normal hit at 0.8, X an accent at 1.0, o a softer hit at 0.5
            // and g the faintest at 0.3. Drum hits leave notes empty.
            if (word == "x") s.velocity = 0.8f;
            else if (word == "X") s.velocity = 1.0f;
            else if (word == "o") s.velocity = 0.5f;
            else if (word == "g") s.velocity = 0.3f;
            else {
                fail("drum step \"" + std::string(word) + "\" must be one of . x X o g");
                return std::nullopt;
            }
            return s;
        }
        s.velocity = 0.8f;
        // The suffix must come off before the pitches are read. "Am7@3!" becomes velocity 1.0 with
        // notes 57, 60, 64, 67. The size test keeps a lone "!" from turning into an empty word,
        // and just one suffix is removed, so "A4!?" is refused.
        if (word.size() > 1 && word.back() == '!') {
            s.velocity = 1.0f;
            word.remove_suffix(1);
        } else if (word.size() > 1 && word.back() == '?') {
            s.velocity = 0.5f;
            word.remove_suffix(1);
        }
        auto notes = pitches(word);
        if (!notes) {
            fail("\"" + std::string(word) + "\" is not a note (A4, C#3), chord (Am7@3), named chord or '+' of them");
            return std::nullopt;
        }
        s.notes = std::move(*notes);
        return s;
    }

    void begin_section(const Words& w) {
        if (!valid_name(w[1])) return fail("bad section name \"" + std::string(w[1]) + "\"");
        if (find_section(score_, w[1]) >= 0) return fail("section \"" + std::string(w[1]) + "\" defined twice");
        Section sec;
        sec.name = std::string(w[1]);
        key_values(w, 2, [&](std::string_view key, std::string_view val) {
            if (key == "bars") {
                if (auto v = integer(val, 1, max_song_bars, "section bars")) sec.bars = *v;
            } else {
                fail("unknown section setting \"" + std::string(key) + "\"");
            }
        });
        if (!error_.empty()) return;
        // Sections follow one another in file order. After a first section of 8 bars, a second one
        // of 4 starts 8 bars later and brings the total to 12.
        sec.start_bar = score_.total_bars;
        // Both terms are at most max_song_bars, so the sum cannot overflow. The test comes before
        // the total is changed.
        if (score_.total_bars + sec.bars > max_song_bars) return fail("song longer than 2000 bars");
        score_.total_bars += sec.bars;
        score_.sections.push_back(std::move(sec));
        block_ = Block::section;
    }

    // Splits an optional trailing "bars A-B" off a section line.
    bool trailing_bars(Words& w, const Section& sec, int& first, int& last) {
        // Zero-based bounds covering the whole section, which stay in force when no bar range is
        // given.
        first = 0;
        last = sec.bars - 1;
        // At least three words means that one is left after the cut, so the caller can still read
        // w[0]. "play beat bars 3-4" leaves "play beat" with bars 2 to 3, counted from zero.
        if (w.size() >= 3 && w[w.size() - 2] == "bars") {
            if (!bar_range(w.back(), sec.bars, first, last)) return false;
            w.resize(w.size() - 2);
        }
        return true;
    }

    void section_line(const Words& words) {
        Section& sec = score_.sections.back();
        if (words[0] == "end" && words.size() == 1) {
            block_ = Block::none;
            return;
        }
        // A copy, because trailing_bars shortens the list.
        Words w = words;
        int first = 0, last = 0;
        if (!trailing_bars(w, sec, first, last)) return;
        if (w[0] == "play") {
            if (w.size() < 2) return fail("\"play\" needs pattern names");
            for (std::size_t i = 1; i < w.size(); ++i) {
                int p = find_pattern(score_, w[i]);
                if (p < 0) return fail("unknown pattern \"" + std::string(w[i]) + "\"");
                // Each name becomes a Play of its own, and the patterns on one line share the same
                // bar range. Other lines can add more over the same bars.
                sec.plays.push_back(Play{p, first, last});
            }
        } else if (w[0] == "level" || w[0] == "cutoff") {
            if (w.size() != 3 && w.size() != 4) return fail("\"" + std::string(w[0]) + " INSTRUMENT FROM [TO]\"");
            int inst = find_instrument(score_, w[1]);
            if (inst < 0) return fail("unknown instrument \"" + std::string(w[1]) + "\"");
            bool level = w[0] == "level";
            double hi = level ? 4.0 : 20000.0, lo = level ? 0.0 : 20.0;
            auto from = number(w[2], lo, hi, w[0]);
            // Without TO the ramp ends where it starts, which holds the value steady. If FROM was
            // refused, to is empty as well or adds no second message, because fail keeps the
            // first.
            auto to = w.size() == 4 ? number(w[3], lo, hi, w[0]) : from;
            if (!from || !to) return;
            sec.ramps.push_back(Ramp{level ? Ramp::Target::level : Ramp::Target::cutoff, inst, *from, *to, first, last});
        } else if (w[0] == "master") {
            if (w.size() != 2 && w.size() != 3) return fail("\"master FROM [TO]\"");
            auto from = number(w[1], 0.0, 4.0, "master level");
            auto to = w.size() == 3 ? number(w[2], 0.0, 4.0, "master level") : from;
            if (!from || !to) return;
            // The master ramp belongs to no single instrument, hence the index -1.
            sec.ramps.push_back(Ramp{Ramp::Target::master, -1, *from, *to, first, last});
        } else {
            fail("unknown section line \"" + std::string(w[0]) + "\"");
        }
    }

    // Runs after the last line, because each further section can add to the length. Its errors
    // therefore carry the number of the last line.
    void finish() {
        if (score_.sections.empty()) return fail("the score has no section");
        if (score_.length_seconds() > max_song_seconds) fail("song longer than 1200 seconds");
    }
};

// Linear search with an exact, case-sensitive match, giving the index or -1. The parser only
// appends to these lists, so an index stored in a track, play or ramp stays right as the score
// grows.
template <typename T>
int find_named(const std::vector<T>& items, std::string_view name) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

Patch default_patch(InstrumentKind kind) {
    Patch p;
    p.kind = kind;
    // Fields without a row for this kind keep the initial value that Patch gives them.
    for (const ParamSpec& s : param_specs())
        if (s.kinds & bit(kind)) p.*(s.field) = s.fallback;
    return p;
}

bool set_patch_param(Patch& patch, std::string_view key, std::string_view value, std::string& error) {
    for (const ParamSpec& s : param_specs()) {
        // Rows for other kinds are passed over, not refused: "decay" on a pluck skips the drum,
        // synth and fm rows and is checked against 0.05 to 20.
        if (s.key != key || !(s.kinds & bit(patch.kind))) continue;
        auto v = parse_signed_number(value);
        // A refused value leaves the patch as it was and fills error; on success error is not
        // touched. The caller adds the instrument's name and the line number.
        if (!v || *v < s.lo || *v > s.hi) {
            char range[64];
            std::snprintf(range, sizeof range, "%g to %g", s.lo, s.hi);
            error = std::string(key) + " must be a number from " + range + ", not \"" + std::string(value) + "\"";
            return false;
        }
        patch.*(s.field) = *v;
        return true;
    }
    // Reached when no row has both this key and this kind, so a real key of another kind, such as
    // "cutoff" on a kick, also ends here.
    error = "no setting \"" + std::string(key) + "\" for this kind of instrument";
    return false;
}

ScoreResult parse_score(std::string_view text) { return Parser(text).run(); }

int find_instrument(const Score& score, std::string_view name) { return find_named(score.instruments, name); }
int find_pattern(const Score& score, std::string_view name) { return find_named(score.patterns, name); }
int find_section(const Score& score, std::string_view name) { return find_named(score.sections, name); }

}  // namespace audio
