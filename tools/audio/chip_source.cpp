/*
 * Turns the text form of a chiptune into an XM module, or into an error message with a line
 * number. The parser reads one line at a time and passes it to the top-level, instrument or
 * pattern handler, depending on which block is open. Names are resolved to indices as they are
 * read, so instruments must come before the kit and pattern lines that use them, and patterns
 * before the order lines. The first error stops the reading. After a good read the echoes are
 * written into the patterns, the samples are made, and the parts are moved into the module.
 */
#include "audio/chip_source.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "audio/chip_samples.h"
#include "audio/noise.h"
#include "audio/notes.h"
#include "audio/score.h"
#include "audio/words.h"

namespace audio {

namespace {

// Until run() makes the real sample, xm.sample serves as a holder for the volume and panning read
// from the text.
struct ChipInstrument {
    std::string name;
    ChipSound sound;
    XmInstrument xm;
};

// A pattern while it is being written. Both vectors are indexed by 0-based channel and sized when
// the pattern begins.
struct PatternDraft {
    std::string name;
    XmPattern pattern;
    std::vector<int> filled;  // rows written so far, per channel
    std::vector<int> channel_instrument;  // -2 unused, -1 kit, else instrument index
};

// A parser is good for one run: run() moves the module and the pattern cells out of it. The text
// is held as a view, so it must outlive the parser.
class ChipParser {
public:
    explicit ChipParser(std::string_view text) : text_(text) {}

    ChipResult run() {
        std::size_t pos = 0;
        // A text ending in a newline gives one last empty line, which is counted but not handled.
        while (error_.empty()) {
            std::size_t nl = text_.find('\n', pos);
            std::string_view line = text_.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            ++line_no_;
            Words w = split_words(line);
            if (!w.empty()) handle(w);
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        // These checks need the whole text, so the line number they report is that of the last
        // line read.
        if (error_.empty() && block_ != Block::none) fail("block not closed with \"end\"");
        if (error_.empty() && module_.orders.empty()) fail("no \"order\" line");
        // Restart can be given before the order lines, so it can be compared with the list's
        // length only now. With 4 orders, 3 is the highest restart accepted.
        if (error_.empty() && module_.restart >= static_cast<int>(module_.orders.size()))
            fail("restart position beyond the order list");
        ChipResult result;
        result.error = error_;
        if (!error_.empty()) return result;
        // Echoes edit the pattern drafts, so this has to come before their cells are moved into
        // the module.
        apply_echoes();
        uint32_t seed = 0x7A756D6Du;
        for (ChipInstrument& inst : instruments_) {
            // The instrument's index is mixed into a fixed seed, so the seed depends on the
            // position in the file and stays the same from run to run.
            XmSample sample = make_chip_sample(inst.sound, mix_seed(seed, static_cast<uint32_t>(&inst - instruments_.data())));
            sample.name = inst.name;
            // The volume and panning set in the text are carried over first, because the new
            // sample replaces the struct that holds them.
            sample.volume = inst.xm.sample.volume;
            sample.panning = inst.xm.sample.panning;
            inst.xm.sample = std::move(sample);
            inst.xm.name = inst.name;
            // Pushed in index order: cells refer to an instrument by this index plus one.
            module_.instruments.push_back(inst.xm);
        }
        // The order list holds pattern indices, so the patterns must keep the order in which they
        // were defined.
        for (PatternDraft& d : patterns_) module_.patterns.push_back(std::move(d.pattern));
        result.module = std::move(module_);
        return result;
    }

private:
    enum class Block { none, instrument, pattern };
    std::string_view text_;
    int line_no_ = 0;
    std::string error_;
    Block block_ = Block::none;
    XmModule module_;
    // Set once something depends on the channel count: a pattern's cell layout or an echo's
    // channel numbers.
    bool channels_locked_ = false;
    std::vector<ChipInstrument> instruments_;
    // Maps a kit letter to an index in instruments_.
    std::map<char, int> kit_;
    std::vector<PatternDraft> patterns_;
    // Channels are stored from 0 here, though the text counts from 1. The pan is already on the 0
    // to 255 scale.
    struct Echo {
        int to, from, rows, volume, pan;
    };
    std::vector<Echo> echoes_;

    // Copies the source channel into the echo channel `rows` later, at the
    // echo's volume and panning (set on every note, since a new note resets
    // the panning to the sample's), in every pattern that leaves the echo
    // channel free.
    void apply_echoes() {
        const std::size_t channels = static_cast<std::size_t>(module_.channels);
        // Echoes run in file order, so one whose source is the target of an earlier echo copies
        // the rows that one filled in.
        for (const Echo& e : echoes_) {
            for (PatternDraft& d : patterns_) {
                if (d.channel_instrument[static_cast<std::size_t>(e.to)] != -2) continue;
                // With a delay of 3, row 63 takes the cell of row 60. The first 3 rows stay empty,
                // since an echo does not carry over from the previous pattern, and a delay as long
                // as the pattern copies nothing.
                for (int r = d.pattern.rows - 1; r >= e.rows; --r) {
                    XmCell c = d.pattern.cells[static_cast<std::size_t>(r - e.rows) * channels + static_cast<std::size_t>(e.from)];
                    // Empty cells and key-offs are copied unchanged; only real notes get the
                    // echo's volume and panning.
                    if (c.note >= 1 && c.note <= 96) {
                        // The volume column stores a volume as 0x10 plus its value, so 20 becomes
                        // 0x24. A volume written on the source note is replaced.
                        c.volume = static_cast<uint8_t>(0x10 + e.volume);
                        // Effect 0 with parameter 0 means no effect. A note that already has an
                        // effect keeps it, as a cell has room for one, and then gets no panning
                        // from the echo.
                        if (c.effect == 0 && c.param == 0) {
                            c.effect = 0x08;
                            c.param = static_cast<uint8_t>(std::clamp(e.pan, 0, 255));
                        }
                    }
                    d.pattern.cells[static_cast<std::size_t>(r) * channels + static_cast<std::size_t>(e.to)] = c;
                }
            }
        }
    }

    // Keeps the first message. It returns void so that handlers can report and leave with "return
    // fail(...)".
    void fail(const std::string& message) {
        if (error_.empty()) error_ = "line " + std::to_string(line_no_) + ": " + message;
    }

    // Bounds are inclusive. An empty result means the error is already recorded, so callers just
    // stop.
    std::optional<int> integer(std::string_view word, int lo, int hi, std::string_view what) {
        auto v = parse_int(word);
        if (!v || *v < lo || *v > hi) {
            fail(std::string(what) + " must be a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + ", not \"" + std::string(word) + "\"");
            return std::nullopt;
        }
        return v;
    }

    std::optional<double> number(std::string_view word, double lo, double hi, std::string_view what) {
        auto v = parse_number(word);
        if (!v || *v < lo || *v > hi) {
            fail(std::string(what) + " is out of range or not a number: \"" + std::string(word) + "\"");
            return std::nullopt;
        }
        return v;
    }

    // Returns -1 when the name is unknown, the same value pattern_line uses for the kit.
    int find_instrument(std::string_view name) const {
        for (std::size_t i = 0; i < instruments_.size(); ++i)
            if (instruments_[i].name == name) return static_cast<int>(i);
        return -1;
    }
    int find_pattern(std::string_view name) const {
        for (std::size_t i = 0; i < patterns_.size(); ++i)
            if (patterns_[i].name == name) return static_cast<int>(i);
        return -1;
    }

    // An open block takes the line whatever its first word is. At top level a known keyword with
    // the wrong number of words falls through to the "malformed" error at the end.
    void handle(const Words& w) {
        if (block_ == Block::instrument) return instrument_line(w);
        if (block_ == Block::pattern) return pattern_line(w);
        std::string_view k = w[0];
        if (k == "title" && w.size() == 2) {
            if (w[1].size() > 20) return fail("title longer than 20 characters");
            module_.name = std::string(w[1]);
        } else if (k == "speed" && w.size() == 2) {
            if (auto v = integer(w[1], 1, 31, "speed")) module_.speed = *v;
        } else if (k == "bpm" && w.size() == 2) {
            if (auto v = integer(w[1], 32, 255, "bpm")) module_.bpm = *v;
        } else if (k == "channels" && w.size() == 2) {
            if (channels_locked_) return fail("channels must come before the first pattern");
            if (auto v = integer(w[1], 1, 32, "channels")) module_.channels = *v;
        } else if (k == "restart" && w.size() == 2) {
            if (auto v = integer(w[1], 0, 255, "restart")) module_.restart = *v;
        } else if (k == "instrument" && w.size() == 3) {
            begin_instrument(w[1], w[2]);
        } else if (k == "kit" && w.size() == 3) {
            // In a cell the letters a, v and x begin the arpeggio, volume and effect suffixes, so
            // as drum keys they would be ambiguous. parse_cell makes the same exclusions.
            if (w[1].size() != 1 || w[1][0] < 'b' || w[1][0] > 'z' || w[1][0] == 'v' || w[1][0] == 'x')
                return fail("a kit key is one lower-case letter other than a, v and x");
            int inst = find_instrument(w[2]);
            if (inst < 0) return fail("unknown instrument \"" + std::string(w[2]) + "\"");
            // A later line for the same letter replaces the entry. Patterns already read keep the
            // earlier instrument, because their cells store its number.
            kit_[w[1][0]] = inst;
        } else if (k == "pattern" && w.size() == 4 && w[2] == "rows") {
            begin_pattern(w[1], w[3]);
        } else if (k == "echo" && w.size() == 6) {
            auto to = integer(w[1], 1, module_.channels, "echo channel");
            auto from = integer(w[2], 1, module_.channels, "echo source channel");
            auto rows = integer(w[3], 1, 255, "echo delay rows");
            auto volume = integer(w[4], 0, 64, "echo volume");
            auto pan = number(w[5], -1.0, 1.0, "echo pan");
            // The five words are parsed before this test, but fail() keeps the first message, so
            // the leftmost bad word is the one reported.
            if (!to || !from || !rows || !volume || !pan) return;
            if (*to == *from) return fail("a channel cannot echo itself");
            // The channel numbers were checked against the current count, so the count may not
            // change from here on.
            channels_locked_ = true;
            // Pan -1, 0 and 1 become 1, 128 and 255.
            echoes_.push_back(Echo{*to - 1, *from - 1, *rows, *volume, static_cast<int>(std::lround(128.0 + *pan * 127.0))});
        } else if (k == "order" && w.size() >= 2) {
            // Several order lines add to one list. The index fits a byte because begin_pattern
            // stops at 256 patterns.
            for (std::size_t i = 1; i < w.size(); ++i) {
                int p = find_pattern(w[i]);
                if (p < 0) return fail("unknown pattern \"" + std::string(w[i]) + "\"");
                if (module_.orders.size() >= 256) return fail("more than 256 orders");
                module_.orders.push_back(static_cast<uint8_t>(p));
            }
        } else {
            fail("unknown or malformed line starting with \"" + std::string(k) + "\"");
        }
    }

    // The instrument is added and its block opened only after the name and wave have passed, so
    // instrument_line can rely on instruments_.back().
    void begin_instrument(std::string_view name, std::string_view wave) {
        if (find_instrument(name) >= 0) return fail("instrument \"" + std::string(name) + "\" defined twice");
        if (name.size() > 22) return fail("instrument name longer than 22 characters");
        if (instruments_.size() >= 128) return fail("more than 128 instruments");
        static const std::pair<std::string_view, ChipWave> waves[] = {
            {"pulse", ChipWave::pulse}, {"triangle", ChipWave::triangle}, {"saw", ChipWave::saw},
            {"sine", ChipWave::sine},   {"noise", ChipWave::noise},       {"kick", ChipWave::kick},
            {"snare", ChipWave::snare}, {"hat", ChipWave::hat},
        };
        ChipInstrument inst;
        inst.name = std::string(name);
        bool known = false;
        for (auto& [n, wv] : waves) {
            if (n != wave) continue;
            inst.sound.wave = wv;
            known = true;
        }
        if (!known) return fail("unknown chip wave \"" + std::string(wave) + "\"");
        // Drums start from the default patch of their kind, which the settings in the block then
        // change one by one.
        if (inst.sound.wave == ChipWave::kick) inst.sound.drum = default_patch(InstrumentKind::kick);
        if (inst.sound.wave == ChipWave::snare) inst.sound.drum = default_patch(InstrumentKind::snare);
        if (inst.sound.wave == ChipWave::hat) inst.sound.drum = default_patch(InstrumentKind::hat);
        instruments_.push_back(std::move(inst));
        block_ = Block::instrument;
    }

    bool is_drum(const ChipInstrument& inst) const {
        return inst.sound.wave == ChipWave::kick || inst.sound.wave == ChipWave::snare ||
               inst.sound.wave == ChipWave::hat;
    }

    void instrument_line(const Words& w) {
        ChipInstrument& inst = instruments_.back();
        if (w[0] == "end" && w.size() == 1) {
            block_ = Block::none;
            return;
        }
        std::string_view k = w[0];
        if (k == "envelope") {
            if (w.size() < 2 || w.size() > 13) return fail("an envelope has 1 to 12 points TICK:VALUE");
            // A second envelope line replaces the first instead of adding to it.
            inst.xm.volume_envelope.clear();
            for (std::size_t i = 1; i < w.size(); ++i) {
                // Without a colon the whole word is read as the tick and the value is left empty,
                // so the point is rejected below.
                std::size_t colon = w[i].find(':');
                auto tick = parse_int(w[i].substr(0, colon));
                auto value = colon == std::string_view::npos ? std::nullopt : parse_int(w[i].substr(colon + 1));
                if (!tick || !value || *tick < 0 || *tick > 65535 || *value < 0 || *value > 64)
                    return fail("envelope point \"" + std::string(w[i]) + "\" must be TICK:VALUE, value 0..64");
                // Ticks must rise strictly: "0:64 10:32 10:0" fails at the third point.
                if (!inst.xm.volume_envelope.empty() && *tick <= inst.xm.volume_envelope.back().tick)
                    return fail("envelope ticks must rise");
                inst.xm.volume_envelope.push_back(
                    XmEnvelopePoint{static_cast<uint16_t>(*tick), static_cast<uint16_t>(*value)});
            }
            return;
        }
        if (k == "autovibrato" && w.size() == 4) {
            auto depth = integer(w[1], 0, 15, "vibrato depth");
            auto rate = integer(w[2], 0, 63, "vibrato rate");
            auto sweep = integer(w[3], 0, 255, "vibrato sweep");
            if (!depth || !rate || !sweep) return;
            inst.xm.vibrato_depth = static_cast<uint8_t>(*depth);
            inst.xm.vibrato_rate = static_cast<uint8_t>(*rate);
            inst.xm.vibrato_sweep = static_cast<uint8_t>(*sweep);
            return;
        }
        // Envelope and autovibrato take more words and have returned by now; the settings below
        // are one key and one value.
        if (w.size() != 2) return fail("instrument settings are \"key value\"");
        if (k == "volume") {
            if (auto v = integer(w[1], 0, 64, "volume")) inst.xm.sample.volume = static_cast<uint8_t>(*v);
        } else if (k == "pan") {
            if (auto v = number(w[1], -1.0, 1.0, "pan"))
                inst.xm.sample.panning = static_cast<uint8_t>(std::lround(128.0 + *v * 127.0));
        } else if (k == "sustain") {
            if (auto v = integer(w[1], 0, 11, "sustain point")) inst.xm.sustain_point = *v;
        } else if (k == "fadeout") {
            if (auto v = integer(w[1], 0, 4095, "fadeout")) inst.xm.fadeout = static_cast<uint16_t>(*v);
        } else if (k == "duty") {
            if (auto v = number(w[1], 0.05, 0.95, "duty")) inst.sound.duty = *v;
        } else if (k == "steps") {
            if (auto v = integer(w[1], 0, 256, "steps")) inst.sound.steps = *v;
        } else if (k == "amplitude") {
            if (auto v = number(w[1], 0.0, 1.0, "amplitude")) inst.sound.amplitude = *v;
        } else if (k == "bits") {
            auto v = parse_int(w[1]);
            if (!v || (*v != 8 && *v != 16)) return fail("bits must be 8 or 16");
            inst.sound.sixteen_bit = *v == 16;
        } else if (is_drum(inst)) {
            // Keys not matched above go to the drum patch, which checks them itself. The names
            // above win, so "volume" or "amplitude" on a drum sets the sample and does not reach
            // the patch.
            std::string message;
            if (!set_patch_param(inst.sound.drum, k, w[1], message)) fail("instrument \"" + inst.name + "\": " + message);
        } else {
            fail("unknown instrument setting \"" + std::string(k) + "\"");
        }
    }

    void begin_pattern(std::string_view name, std::string_view rows_word) {
        if (find_pattern(name) >= 0) return fail("pattern \"" + std::string(name) + "\" defined twice");
        if (patterns_.size() >= 256) return fail("more than 256 patterns");
        auto rows = integer(rows_word, 1, 256, "rows");
        if (!rows) return;
        channels_locked_ = true;
        PatternDraft d;
        d.name = std::string(name);
        d.pattern.rows = *rows;
        // Cells are stored row by row, with one cell for each channel in a row. This layout relies
        // on the channel count locked above.
        d.pattern.cells.assign(static_cast<std::size_t>(*rows) * static_cast<std::size_t>(module_.channels), XmCell{});
        d.filled.assign(static_cast<std::size_t>(module_.channels), 0);
        d.channel_instrument.assign(static_cast<std::size_t>(module_.channels), -2);
        patterns_.push_back(std::move(d));
        block_ = Block::pattern;
    }

    // "CHANNEL INSTRUMENT step step ..." or "CHANNEL kit step ...".
    void pattern_line(const Words& w) {
        PatternDraft& d = patterns_.back();
        if (w[0] == "end" && w.size() == 1) {
            for (std::size_t c = 0; c < d.filled.size(); ++c) {
                // A channel may be left out of a pattern, but one that was started must fill it
                // exactly.
                if (d.channel_instrument[c] != -2 && d.filled[c] != d.pattern.rows)
                    return fail("pattern \"" + d.name + "\": channel " + std::to_string(c + 1) + " has " +
                                std::to_string(d.filled[c]) + " rows, the pattern " + std::to_string(d.pattern.rows));
            }
            block_ = Block::none;
            return;
        }
        if (w.size() < 2) return fail("a pattern line is \"CHANNEL INSTRUMENT steps...\"");
        auto ch = integer(w[0], 1, module_.channels, "channel");
        if (!ch) return;
        std::size_t c = static_cast<std::size_t>(*ch - 1);
        // An unknown name also gives -1, so the next line looks at the word again to tell it from
        // the kit.
        int inst = w[1] == "kit" ? -1 : find_instrument(w[1]);
        if (inst == -1 && w[1] != "kit") return fail("unknown instrument \"" + std::string(w[1]) + "\"");
        // A channel can be continued on further lines, which go on at the next free row, but they
        // must name the same instrument or the kit again.
        if (d.channel_instrument[c] != -2 && d.channel_instrument[c] != inst)
            return fail("channel " + std::to_string(c + 1) + " already plays another instrument in this pattern");
        d.channel_instrument[c] = inst;
        for (std::size_t i = 2; i < w.size() && error_.empty(); ++i) {
            // Bars are visual separators and take up no row.
            if (w[i] == "|") continue;
            if (d.filled[c] >= d.pattern.rows) return fail("more rows than the pattern's " + std::to_string(d.pattern.rows));
            // With 4 channels, row 5 of the second channel is cell 5 * 4 + 1 = 21.
            std::size_t at = static_cast<std::size_t>(d.filled[c]) * static_cast<std::size_t>(module_.channels) + c;
            // The cell one row up in the same channel, or null on the first row. The pointer stays
            // valid because the cell vector is not resized while steps are read.
            const XmCell* previous = d.filled[c] > 0 ? &d.pattern.cells[at - static_cast<std::size_t>(module_.channels)] : nullptr;
            auto cell = parse_cell(w[i], inst, previous);
            if (!cell) return;
            d.pattern.cells[at] = *cell;
            ++d.filled[c];
        }
    }

    // A cell: "." empty; "-" empty but going on with the previous cell's
    // arpeggio or vibrato; otherwise an optional note ("C#5", "^" key off,
    // or a kit letter) followed by suffixes vNN (volume 0..64), aXY
    // (arpeggio, hex) and xEPP (any effect E, 0-9A-Z, parameter hex).
    std::optional<XmCell> parse_cell(std::string_view word, int inst, const XmCell* previous) {
        // The word is read from left to right, with pos at the next unread character: first the
        // optional note, then suffixes until the word ends.
        XmCell cell;
        if (word == ".") return cell;
        if (word == "-") {
            // Effect 0 is an arpeggio only when its parameter is nonzero. The copied cell carries
            // the effect too, so in "C4a37 - -" the arpeggio runs for three rows.
            if (previous && ((previous->effect == 0 && previous->param != 0) || previous->effect == 4)) {
                cell.effect = previous->effect;
                cell.param = previous->param;
            }
            return cell;
        }
        std::size_t pos = 0;
        if (word[0] == '^') {
            // A key-off names no instrument, but suffixes may still follow it.
            cell.note = xm_key_off;
            pos = 1;
        } else if (inst == -1 && word[0] >= 'b' && word[0] <= 'z' && word[0] != 'v' && word[0] != 'x') {
            auto it = kit_.find(word[0]);
            if (it == kit_.end()) {
                fail("\"" + std::string(1, word[0]) + "\" is not in the kit");
                return std::nullopt;
            }
            cell.note = 49;  // C-4: drums play at their own rate
            // Instrument numbers in cells start at 1, hence the added one here and for notes
            // below.
            cell.instrument = static_cast<uint8_t>(it->second + 1);
            pos = 1;
        } else if (word[0] >= 'A' && word[0] <= 'G') {
            if (inst < 0) {
                fail("a note on a kit channel: \"" + std::string(word) + "\"");
                return std::nullopt;
            }
            // A note takes two characters, or three with a sharp or flat: "C#5v32" leaves "v32"
            // for the suffix loop.
            std::size_t len = word.size() > 1 && (word[1] == '#' || word[1] == 'b') ? 3 : 2;
            auto midi = word.size() >= len ? note_from_name(word.substr(0, len)) : std::nullopt;
            // XM notes run from 1 to 96. Taking 11 from the MIDI number makes C4, MIDI 60, note
            // 49, and B7, MIDI 107, note 96.
            if (!midi || *midi - 11 < 1 || *midi - 11 > 96) {
                fail("\"" + std::string(word) + "\" does not start with a note from C0 to B7");
                return std::nullopt;
            }
            cell.note = static_cast<uint8_t>(*midi - 11);
            cell.instrument = static_cast<uint8_t>(inst + 1);
            pos = len;
        }
        // Suffixes can come in any order and need no note before them. The effect has one slot, so
        // a later "a" or "x" replaces an earlier one, as a later "v" does the volume.
        while (pos < word.size()) {
            char s = word[pos];
            if (s == 'v') {
                std::size_t end = pos + 1;
                while (end < word.size() && word[end] >= '0' && word[end] <= '9') ++end;
                // The digits end at the first other character, so "v32a37" splits into volume 32,
                // stored as 0x30, and an arpeggio.
                auto v = parse_int(word.substr(pos + 1, end - pos - 1));
                if (!v || *v > 64) {
                    fail("volume in \"" + std::string(word) + "\" must be v0 to v64");
                    return std::nullopt;
                }
                cell.volume = static_cast<uint8_t>(0x10 + *v);
                pos = end;
            } else if (s == 'a' || s == 'x') {
                // Characters needed after the suffix letter: two hex digits for "a", and an effect
                // character before them for "x".
                std::size_t digits = s == 'a' ? 2 : 3;
                if (word.size() - pos - 1 < digits) {
                    fail("effect in \"" + std::string(word) + "\" is cut short");
                    return std::nullopt;
                }
                // Arpeggio is effect 0, so "a" leaves this as it is.
                int effect = 0;
                if (s == 'x') {
                    char e = word[pos + 1];
                    if (e >= '0' && e <= '9') effect = e - '0';
                    else if (e >= 'A' && e <= 'Z') effect = e - 'A' + 10;
                    else {
                        fail("effect letter in \"" + std::string(word) + "\" must be 0-9 or A-Z");
                        return std::nullopt;
                    }
                }
                // The parameter is the last two characters of the suffix: "xA0F" gives effect 10
                // and parameter 0x0F. The test below zero guards against a sign in place of a
                // digit.
                auto param = parse_int(word.substr(pos + digits - 1, 2), 16);
                if (!param || *param < 0) {
                    fail("effect parameter in \"" + std::string(word) + "\" must be two hex digits");
                    return std::nullopt;
                }
                cell.effect = static_cast<uint8_t>(effect);
                cell.param = static_cast<uint8_t>(*param);
                // Steps over the suffix letter as well, so 3 characters for "a" and 4 for "x".
                pos += digits + 1;
            } else {
                fail("cannot read \"" + std::string(word) + "\"");
                return std::nullopt;
            }
        }
        return cell;
    }
};

}  // namespace

// The result owns its data, so the text need only last for this call.
ChipResult parse_chip_source(std::string_view text) { return ChipParser(text).run(); }

}  // namespace audio
