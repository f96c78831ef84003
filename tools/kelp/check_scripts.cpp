// kelp check: the scene scripts. Line ends, the "MATERIALS" section (files
// and program sizes), and the "SPRITES" and "MOVELISTS" sections, whose
// lines are run through the engine's own sprite loader so that what counts
// as a definition here is exactly what counts in the show.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "check_content.h"
#include "data/files.h"
#include "image/image.h"
#include "sprites/sprites.h"
#include "texgen/texgen_local.h"
#include "texgen/texgen.h"
#include "textures/textures_local.h"
#include "textures/textures.h"

namespace kelp_check {

// Findings are appended in call order and kept in one list for all three severities. Both strings
// are taken by value and moved in, so a caller may hand over a temporary without a further copy.
void Report::error(std::string where, std::string text) {
    findings.push_back({Severity::error, std::move(where), std::move(text)});
}
void Report::warning(std::string where, std::string text) {
    findings.push_back({Severity::warning, std::move(where), std::move(text)});
}
// Counted afresh from the findings at each call, so there is no separate tally to keep in step
// when a finding is added.
int Report::errors() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const Finding& f) { return f.severity == Severity::error; }));
}
void Report::note(std::string where, std::string text) {
    findings.push_back({Severity::note, std::move(where), std::move(text)});
}
int Report::warnings() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const Finding& f) { return f.severity == Severity::warning; }));
}
int Report::notes() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(),
                                          [](const Finding& f) { return f.severity == Severity::note; }));
}

// Returns false for a file of zero bytes just as for one that yields nothing, so callers treat
// both as missing. The bytes are copied into the caller's vector before file_close, because the
// span does not own them.
bool load_content_file(std::string_view name, std::vector<uint8_t>& bytes) {
    FileBuffer buf;
    file_load(buf, name);
    const std::span<const uint8_t> data = file_remaining(buf);
    bytes.assign(data.begin(), data.end());
    file_close(buf);
    return !bytes.empty();
}

int line_number_at(std::span<const uint8_t> bytes, std::size_t pos) {
    // A line runs to a CR; the CR and the byte after it end it.
    int line = 1;
    // A position past the end is clamped, so it gives the number of the last line instead of
    // reading outside the span.
    const std::size_t last = std::min(pos, bytes.size());
    for (std::size_t i = 0; i + 1 < last; ++i) {
        if (bytes[i] != '\r') continue;
        if (i + 2 >= last) break;  // the terminator of the line that ends at pos
        ++line;
        ++i;  // the byte after the CR belongs to the terminator
    }
    return line;
}

namespace {

std::string at(std::string_view file, int line) { return std::string(file) + ":" + std::to_string(line); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The test for v > 0 must come first: a negative value turns into a large unsigned one, and the
// smallest int64_t would become 2^63, which has a single bit set.
bool is_power_of_two(int64_t v) { return v > 0 && std::has_single_bit(static_cast<uint64_t>(v)); }

// from_chars accepts no leading plus sign, hence the strip. The whole text must be consumed, so
// "", " 64", "64x" and a value too large for int64_t all fail. After "64x" out does hold 64, so
// use it only when the result is true.
bool parse_whole(std::string_view text, int64_t& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Follows the same pattern as parse_whole, but takes fractions and exponents too: "0.5", "+2" and
// "1e3" pass, "0.5f" does not.
bool is_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc{} && end == text.data() + text.size();
}

// An image file as the material loader and the sprite loader decode it.
bool decode_image(std::string_view name, ImageHeader& header) {
    std::vector<uint8_t> bytes;
    if (!load_content_file(name, bytes)) return false;
    // The pixels are decoded and dropped. Decoding them in full is what proves the file usable;
    // callers get just the header.
    std::vector<uint8_t> pixels;
    return image_decode_bytes(bytes, pixels, header, true);
}

// A file that must be there and decode as a picture.
bool check_image(const std::string& where, std::string_view role, std::string_view name, Report& report,
                 ImageHeader& header) {
    // The file is loaded here first because decode_image returns false both for a file that is not
    // there and for one it cannot decode, and the two need different messages.
    std::vector<uint8_t> bytes;
    if (!load_content_file(name, bytes)) {
        report.error(where, std::string(role) + " " + quoted(name) + " is missing (neither a loose file nor in nyx.dat)");
        return false;
    }
    if (!decode_image(name, header)) {
        report.error(where, std::string(role) + " " + quoted(name) + " is not an image file the engine can decode");
        return false;
    }
    return true;
}

void check_program(const std::string& where, const MaterialDef& material, std::string_view size_text,
                   Report& report) {
    std::vector<uint8_t> bytes;
    if (!load_content_file(material.source, bytes)) {
        report.error(where, "texture program " + quoted(material.source) +
                                " is missing (neither a loose file nor in nyx.dat)");
    } else {
        // A wrong length is a warning and not an end: the bytes are still decoded and searched for
        // a draw that comes before its seed.
        if (bytes.size() != tex_program_bytes)
            report.warning(where, "texture program " + quoted(material.source) + " has " +
                                      std::to_string(bytes.size()) + " bytes, not " +
                                      std::to_string(tex_program_bytes));
        const TexProgram program = tex_program_decode(bytes);
        if (const auto ref = tex_first_unseeded_draw(program))
            report.warning(where, "texture program " + quoted(material.source) + " draws random numbers (section " +
                                      std::to_string(ref->section) + ", operation " + std::to_string(ref->row + 1) +
                                      ") before it seeds them: its picture depends on the programs loaded before it");
    }
    // Checked even when the program file is missing, so one run reports both problems. Wrapping by
    // masking needs size - 1 to be an unbroken run of one bits: 256 gives 255, and coordinate 260
    // wraps to 4. With 200 the mask is 199 (binary 11000111), and coordinate 8 would land on 0.
    int64_t size = 0;
    if (!parse_whole(size_text, size) || !is_power_of_two(size))
        report.error(where, "texture program " + quoted(material.source) + " runs on a canvas of size " +
                                quoted(size_text) + ", which is not a power of two (coordinates wrap by masking)");
}

// These three tables hold the words accepted for values 3, 4 and 5 of a material line. The
// comparison is exact, including case, and a word outside its table earns a warning, not an error.
constexpr std::string_view format_words[] = {"RGBA", "RGB", "RGBA4", "RGB4", "RGBA8", "RGB8"};
constexpr std::string_view filter_words[] = {"MIP", "NORMAL", "NEAREST"};
constexpr std::string_view wrap_words[] = {"REPEAT", "CLAMP"};

// N is deduced from the array, so a table can gain a word without a change to the calls.
template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&words)[N]) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

}  // namespace

void check_line_ends(std::string_view file, std::span<const uint8_t> bytes, Report& report) {
    int line = 1;
    // Lines count from 1, so 0 in first_bad means none found yet. Both kinds share it: each
    // message names the line of the earliest bad end of either kind.
    int lone_lf = 0, lone_cr = 0, first_bad = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            // A CR that is the very last byte has nothing after it to lose, so it is not counted
            // as a lone one.
            if (i + 1 < bytes.size() && bytes[i + 1] != '\n') {
                ++lone_cr;
                if (first_bad == 0) first_bad = line;
            }
            ++line;
            // Steps over the byte after the CR. Without this the LF of a proper CR LF would reach
            // the branch below and count as a lone LF.
            ++i;
        } else if (bytes[i] == '\n') {
            ++lone_lf;
            if (first_bad == 0) first_bad = line;
        }
    }
    if (lone_lf > 0)
        report.error(at(file, first_bad), std::to_string(lone_lf) +
                                              " line ends without CR (LF only): the engine ends lines at CR "
                                              "only, so those lines run together");
    if (lone_cr > 0)
        report.error(at(file, first_bad), std::to_string(lone_cr) +
                                              " CRs are not followed by LF: the engine drops the byte after a "
                                              "CR, so those lines lose their first character");
    // The test for empty comes first because back() must not be called on an empty span. An empty
    // script gets no warning.
    if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r')
        report.warning(at(file, line), "the last line does not end in CR LF (the engine reads it all the same)");
}

// Fills content.materials, which the sprite and move list checks search by name. It therefore has
// to run before check_definitions, or those report materials as unknown that do exist.
void check_materials(std::string_view file, std::span<const uint8_t> bytes, Content& content,
                     Report& report) {
    ScriptWalker walker(bytes);
    while (walker.next()) {
        if (walker.section() != "MATERIALS" || walker.key() != "PARAM") continue;
        const std::string where = at(file, walker.line());
        // A line with too few values is dropped here, before the code below reads values 0 to 8 by
        // index.
        if (!text_key_find(material_script_keys(), walker.section(), walker.key(), walker.count())) {
            report.warning(where, "a material needs " +
                                      std::to_string(fewest_values(material_script_keys(), "MATERIALS", "PARAM")) +
                                      " values, this line has " + std::to_string(walker.count()) +
                                      ": it defines nothing");
            continue;
        }
        MaterialDef m;
        // The name is cut before the search for duplicates, so two long names that differ only
        // after the cut count as the same material.
        m.name = walker.value(0).substr(0, material_name_max);
        m.source = walker.value(1);
        m.where = where;
        if (walker.value(0).size() > material_name_max)
            report.warning(where, "the name is cut to its first " + std::to_string(material_name_max) +
                                      " characters: " + quoted(m.name));
        // Compares with the materials recorded so far, so it must run before this one is appended.
        // A duplicate is still recorded, but find_material searches from the front and returns the
        // earlier one.
        for (const MaterialDef& earlier : content.materials)
            if (earlier.name == m.name) {
                report.warning(where, "a second material named " + quoted(m.name) +
                                          ": every lookup finds the first (" + earlier.where + ")");
                break;
            }
        // The meaning of this value depends on the source: the canvas size for a ".TEX" program,
        // the picture size or "?" for a source of "?", and otherwise an alpha file name or "?" for
        // none.
        const ShortStr& second = walker.value(2);
        m.mipmapped = walker.value(4) == "MIP";
        // Needs a nonzero number in value 8 and one of the two formats without a digit. With "1"
        // there, "RGB" qualifies and "RGB8" does not.
        m.compressible = is_number(walker.value(8)) && std::atof(walker.value(8).c_str()) != 0.0 &&
                         (walker.value(3) == "RGB" || walker.value(3) == "RGBA");
        if (m.source.find(".TEX") != std::string::npos) {
            check_program(where, m, second, report);
            int64_t size = 0;
            // check_program has already reported a bad size. This test only guards the cast to
            // int32_t; a size such as 200 is reported there and still recorded here.
            if (parse_whole(second, size) && size > 0 && size <= INT32_MAX)
                m.width = m.height = static_cast<int32_t>(size);
        } else if (m.source == "?") {
            m.empty_picture = true;
            int64_t size = 0;
            // A size of "?" leaves picture_size untouched. The move list check compares sizes only
            // when picture_size is above 0.
            if (second != "?") {
                if (!parse_whole(second, size) || size <= 0)
                    report.error(where, "an empty picture's size must be a whole number above 0 or \"?\", not " +
                                            quoted(second));
                else
                    m.picture_size = m.width = m.height = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
            }
        } else {
            ImageHeader header;
            if (check_image(where, "image file", m.source, report, header)) {
                m.width = header.width;
                m.height = header.height;
            }
            if (second != "?") {
                ImageHeader alpha;
                // The comparison runs only if the alpha file itself passed check_image, so a
                // missing one is reported once, as missing. A 256 x 256 alpha file beside a 256 x
                // 128 colour file is warned about.
                if (check_image(where, "alpha file", second, report, alpha) &&
                    (alpha.bits != 8 || alpha.width != header.width || alpha.height != header.height))
                    report.warning(where, "alpha file " + quoted(second) +
                                              " is not an 8-bit picture of the colour file's size: it is ignored");
            }
        }
        if (!one_of(walker.value(3), format_words))
            report.warning(where, "unknown format " + quoted(walker.value(3)) + ": the previous line's choice is kept");
        if (!one_of(walker.value(4), filter_words))
            report.warning(where, "unknown filter " + quoted(walker.value(4)) + ": the previous line's choice is kept");
        if (!one_of(walker.value(5), wrap_words))
            report.warning(where, "unknown wrap " + quoted(walker.value(5)) + ": the previous line's choice is kept");
        // Indexes 6 to 8 appear in the message as values 7 to 9, counted from 1 as a script's
        // author would.
        for (int i = 6; i < 9; ++i)
            if (!is_number(walker.value(i)))
                report.warning(where, "value " + std::to_string(i + 1) + " " + quoted(walker.value(i)) +
                                          " is not a number: it reads as 0");
        // A translucent material (an alpha value below 1, or an alpha file)
        // makes the objects that show it blended, but a format without
        // alpha stores no alpha in the texture: they blend as if opaque.
        const std::string& format = walker.value(3);
        // Repeats the choice made by the branches above: only a source that is neither a program
        // nor "?" can have an alpha file.
        const bool alpha_file = m.source.find(".TEX") == std::string::npos && m.source != "?" && second != "?";
        const bool translucent = alpha_file || material_alpha_byte(walker.value(6)) < 255;
        if (translucent && (format == "RGB" || format == "RGB4" || format == "RGB8"))
            report.warning(where, std::string("the material is translucent (") +
                                      (alpha_file ? "an alpha file" : "alpha " + walker.value(6)) +
                                      ") but its format " + quoted(format) +
                                      " keeps no alpha: what shows it blends as if opaque; use an RGBA format");
        // Comes last because the move empties m, and the checks above still read its name and
        // source.
        content.materials.push_back(std::move(m));
    }
}

namespace {

const MaterialDef* find_material(const Content& content, std::string_view name) {
    for (const MaterialDef& m : content.materials)
        if (m.name == name) return &m;
    return nullptr;
}

// Runs one definition line through the engine's loader and tells whether
// it defined something.
bool engine_defines(std::string_view section, std::string_view line, bool sprite) {
    // The loader gives no verdict that is used here, so growth of the engine's list is the test.
    // The lists are shared by all calls and keep what was loaded, which is why callers can take
    // the new entry from back() after a true result.
    const std::size_t before = sprite ? sprite_list().size() : movelist_list().size();
    // The line gets its own section header, and both lines end in CR LF, since the engine ends
    // lines at CR. The span passed on views this local string, which lives until the function
    // returns.
    std::string text = "[" + std::string(section) + "]\r\n" + std::string(line) + "\r\n";
    sprites_load_text(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    const std::size_t after = sprite ? sprite_list().size() : movelist_list().size();
    return after > before;
}

void check_sprite_line(const ScriptWalker& w, const std::string& where, Content& content, Report& report) {
    if (!engine_defines("SPRITES", w.text(), true)) {
        // The loader does not say why it refused the line, so the value count is used to tell a
        // line that is too short from one with unusable values.
        const int needs = fewest_values(sprite_script_keys(), "SPRITES", "PARAM");
        if (w.count() < needs)
            report.error(where, "a sprite needs at least " + std::to_string(needs) + " values, this line has " + std::to_string(w.count()) +
                                    ": it defines nothing");
        else
            report.error(where, "this sprite line defines nothing: width and height must be numbers, the grid "
                                "whole numbers from 0 to 1024 (at most 1048576 vertices)");
        return;
    }
    // This is the sprite just loaded, because engine_defines returned true only if the list grew.
    // From here on the findings add up: an unknown material does not stop the later checks.
    const Sprite& sprite = sprite_list().back();
    content.sprites.push_back({sprite.name, where});
    if (!find_material(content, w.value(1)))
        report.error(where, "sprite " + quoted(sprite.name) + ": no material is named " + quoted(w.value(1)));
    if (w.value(2) != "MODULATE" && w.value(2) != "REPLACE")
        report.warning(where, "sprite " + quoted(sprite.name) + ": texture mode " + quoted(w.value(2)) +
                                  " is neither MODULATE nor REPLACE (MODULATE is used)");
    // Cells lie between neighbouring vertices, so a grid of 1 x 8 has 0 x 7 cells and nothing to
    // fill.
    if (sprite.cols == 1 || sprite.rows == 1)
        report.warning(where, "sprite " + quoted(sprite.name) + ": a grid of one vertex in a direction draws nothing");
}

void check_movelist_line(const ScriptWalker& w, const std::string& where, Content& content, Report& report) {
    if (!engine_defines("MOVELISTS", w.text(), false)) {
        // The sides are parsed again here just to choose the message. Both must be whole numbers
        // before the size message can print them; otherwise the general message at the end is
        // used.
        int64_t width = 0, height = 0;
        const int needs = fewest_values(sprite_script_keys(), "MOVELISTS", "PARAM");
        if (w.count() < needs)
            report.error(where, "a move list needs at least " + std::to_string(needs) + " values, this line has " + std::to_string(w.count()) +
                                    ": it defines nothing");
        else if (parse_whole(w.value(2), width) && parse_whole(w.value(3), height) &&
                 (width > movelist_max_side || height > movelist_max_side))
            report.error(where, "move list " + quoted(w.value(0)) + " is " + std::to_string(width) + " x " +
                                    std::to_string(height) + ": larger than " + std::to_string(movelist_max_side) +
                                    " a side, which the warp maps cannot address; it defines nothing");
        else
            report.error(where, "this move list line defines nothing: the sides must be whole numbers from " +
                                    std::to_string(movelist_min_side) + " to " + std::to_string(movelist_max_side) +
                                    ", the colour three numbers");
        return;
    }
    const MoveList& list = movelist_list().back();
    content.movelists.push_back({list.name, list.width, list.height, where});
    // The chain below reports the first case that applies: no such material, a material that is
    // not an empty picture, or an empty picture that is too small. A 320 x 200 list on a picture
    // of size 256 is an error because 256 < 320.
    const MaterialDef* material = find_material(content, w.value(1));
    if (!material) {
        report.error(where, "move list " + quoted(list.name) + ": no material is named " + quoted(w.value(1)));
    } else if (!material->empty_picture) {
        report.warning(where, "move list " + quoted(list.name) + ": material " + quoted(material->name) +
                                  " is not an empty picture (\"?\"), yet the move list overwrites its texture");
    } else if (material->picture_size > 0 && (static_cast<uint32_t>(material->picture_size) < list.width ||
                                              static_cast<uint32_t>(material->picture_size) < list.height)) {
        report.error(where, "move list " + quoted(list.name) + " is " + std::to_string(list.width) + " x " +
                                std::to_string(list.height) + " but its material " + quoted(material->name) +
                                " is only " + std::to_string(material->picture_size) + " a side: the upload fails");
    }
    // With seven or more values, 4 to 6 are passed over and the picture is looked for at 7; with
    // fewer it is looked for at 4. So 8 values put the picture at 7, 9 add a blend word at 8, 5
    // put the picture at 4, and exactly 4 or 7 mean no picture.
    const int picture_at = w.count() >= 7 ? 7 : 4;
    if (w.count() > picture_at) {
        // Filled because check_image requires it; its contents are not used here.
        ImageHeader header;
        check_image(where, "picture", w.value(picture_at), report, header);
        if (w.count() > picture_at + 1) {
            const ShortStr& blend = w.value(picture_at + 1);
            if (blend != "SOLID" && blend != "CHROMA" && blend != "TRANS" && blend != "ADD")
                report.warning(where, "move list " + quoted(list.name) + ": picture blend " + quoted(blend) +
                                          " is none of SOLID, CHROMA, TRANS, ADD (SOLID is used)");
        }
    }
}

}  // namespace

// Sends the definitions through the loader one line at a time, so each finding carries the number
// of its own line. It adds to content.sprites and content.movelists, and to the engine's lists as
// well, so a second run over the same bytes adds everything again.
void check_definitions(std::string_view file, std::span<const uint8_t> bytes, Content& content,
                       Report& report) {
    ScriptWalker walker(bytes);
    while (walker.next()) {
        if (walker.key() != "PARAM") continue;
        const std::string where = at(file, walker.line());
        if (walker.section() == "SPRITES") check_sprite_line(walker, where, content, report);
        else if (walker.section() == "MOVELISTS") check_movelist_line(walker, where, content, report);
    }
}

}  // namespace kelp_check
