// The content files of the show, as the engine reads them: every script,
// model and image is read by name, whole, into memory. A name is looked up
// first as a loose file on disk and then in the mounted ZIP archives
// ("nyx.dat"). This header is the module's interface: loading and reading
// files, mounting the archive at start-up, the error of the last operation,
// and the sectioned text reader of the scene scripts. How the archives are
// read (ZIP directory, "OMZ" index, access points) and written is in
// data/archive_local.h, shared by the module's files, "kelp pak" and tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"

// ---- Errors ----------------------------------------------------------------

// Set to 0 at the start of every archive operation (mounting, loading a
// file, reading an entry) and to one of the codes below when it fails.
// Codes of the operating system's file layer (errno values) pass through
// unchanged: ENOENT happens to be 2 as well.
int32_t archive_error();

constexpr int32_t archive_err_none = 0;
constexpr int32_t archive_err_not_found = 2;
constexpr int32_t archive_err_no_memory_entry = 301;
constexpr int32_t archive_err_no_memory_archive = 302;
constexpr int32_t archive_err_not_open = 303;
constexpr int32_t archive_err_seek_beyond_end = 304;
constexpr int32_t archive_err_bad_signature = 306;
constexpr int32_t archive_err_name_too_long = 307;
constexpr int32_t archive_err_extra_too_long = 308;
constexpr int32_t archive_err_data_ended = 310;
constexpr int32_t archive_err_bad_data = 311;
constexpr int32_t archive_err_bad_method = 312;
constexpr int32_t archive_err_no_index = 313;

// A short description of a code, for tools ("compressed data ended early").
std::string archive_error_text(int32_t code);

// ---- Loaded files ---------------------------------------------------------

// Offsets at which the two load slots begin. Each loaded file has a buffer
// of its own, so any file fits; the slot offsets keep pos and end the
// values loaders have always seen.
constexpr int32_t file_slot1_start = 0;
constexpr int32_t file_slot2_start = 1250000;
// Bytes that file_read_header copies.
constexpr std::size_t file_header_size = 36;

// A loaded file. pos and end are offsets in the load area: the file is
// exhausted when pos >= end. Loaders may move pos themselves; the bytes
// stay reachable through this handle even after file_close.
struct FileBuffer {
    int32_t end = 0;
    int32_t pos = 0;
    int32_t start = 0;  // the slot's start: pos - start is the offset in the file
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

// Loads the named file whole: a loose file on disk first, else the first
// matching archive entry. A missing file loads as an empty one (end == pos).
void file_load(FileBuffer& buf, std::string_view name);

// Loads bytes already in memory as if they had been read from a file.
void file_load_bytes(FileBuffer& buf, std::span<const uint8_t> bytes);

// Copies count bytes from pos to dst and adds count to pos. Bytes outside
// the file (before its start or from end on) are delivered as zeros.
void file_read(FileBuffer& buf, void* dst, int32_t count);

// The next line: bytes up to a CR, which is dropped together with the byte
// after it. A lone LF stays in the line; a line longer than 255 bytes comes
// in pieces. Empty at the end of the file.
ShortStr file_read_line(FileBuffer& buf);

// The bytes from pos to end (empty when exhausted), for loaders that parse
// from memory.
std::span<const uint8_t> file_remaining(const FileBuffer& buf);

// Frees the slot of the most recently loaded file; the argument is not
// looked at (files are closed in the reverse order of loading).
void file_close(FileBuffer& buf);

// Loads the file, copies its first 36 bytes (zeros past a shorter file's
// end) and closes it.
void file_read_header(std::string_view name, std::span<uint8_t, file_header_size> dst);

// The end of the loading phase: both slots become free.
void file_area_release();

// Resolves a name of the scripts ("scr\script.sqp") to a regular file on
// disk: "\" and "/" both separate, each component matches its directory's
// entries without regard to letter case (an exact match is preferred).
// Empty when there is no such ordinary file (a directory, or a hidden file
// whose name starts with ".", does not count), and when the file lies
// outside the data directory, the working directory at the time of the
// lookup: names come from content files, and a name that leaves the data
// (an absolute name, "..", or a link that points out) is not on disk.
std::string file_disk_path(std::string_view name);

// ---- Archives at start-up ------------------------------------------------------

struct Archive;  // a mounted archive (data/archive_local.h)

// Opens the ZIP file at path (found like a loose file: "\" or "/", any
// letter case), reads its directory and its index and appends it to
// archive_list. Returns null when the archive could not be added
// (archive_error tells why); a damaged archive is added with the entries
// read before the damage, and archive_error telling what was wrong.
Archive* archive_mount(std::string_view path, int32_t prefix_names);

// Closes every mounted archive and mounts each again from its path, in the
// same order: a content reload reads the archive that is on disk now (an
// archive rewritten by renaming a new file over the old one is a new file;
// the descriptor held so far still reads the old one). An archive that can
// no longer be opened stays unmounted, archive_error telling why.
void archive_remount_all();

// Back to the start state: every archive unmounted, no error, the load area
// free (tests).
void data_reset();

// ---- Scene-script text ------------------------------------------------------
//
// The sectioned text reader of the scene scripts: ini-like text with
// section headers in square brackets and lines "key = value, value, ...".
// Lines come out upper-cased, without comments and surrounding spaces; what
// the sections and keys mean is each loader's business.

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

// ---- The keys of the scene scripts, as rows ---------------------------------
//
// Every loader that reads a section of the scene scripts describes its keys
// as rows: the section, the key, how many values the key takes, what those
// values are, the function that acts on the line, and one line of help. The
// loader dispatches through its rows, and "kelp check" and the reference of
// the keys (docs/scene_keys.md, printed by "kelp check keys") read the same
// rows, so what the engine does, what the linter checks and what the
// documents say cannot drift apart.

// What a value is. A number reads as 0 when it is not one.
enum class TextValueKind : uint8_t {
    number,    // a decimal number
    whole,     // a number cut to a whole number
    flag,      // a number: anything other than 0 is on
    word,      // one of the words in range; another word leaves the field as it was
    name,      // a name, matched as the row's help tells
    material,  // a material's name (exactly, first match)
    file,      // a file name: a loose file or an entry of the archive
    text,      // a value whose meaning depends on its form (the help tells)
};

// "number", "whole number", ... as the reference prints them.
std::string_view text_value_kind_name(TextValueKind kind);

// One value of a key, at its position in the line (0 is the first value).
// range is where the loader defines one: "0 ... 50", or the words a word
// value knows ("MODULATE REPLACE"); empty when any value goes.
struct TextValueRow {
    int32_t position;
    std::string_view name;
    TextValueKind kind;
    std::string_view range;
    std::string_view help;
};

// A key takes values when the line has from min_values to max_values of
// them; text_value_capacity as max_values means "any number". A key with
// forms of different meaning (a line with none, or with three and more)
// has one row per form. values lists what the values of the longest form
// are; the values past min_values are optional.
constexpr int32_t text_values_any = static_cast<int32_t>(text_value_capacity);

template <class Reader>
struct TextKeyRow {
    std::string_view section;
    std::string_view key;
    int32_t min_values;
    int32_t max_values;
    std::span<const TextValueRow> values;
    void (*handler)(Reader&);
    std::string_view help;
};

// The row of section and key whose value count takes count values; null
// when there is none (the loaders then ignore the line).
template <class Reader>
const TextKeyRow<Reader>* text_key_find(std::span<const TextKeyRow<Reader>> rows, std::string_view section,
                                        std::string_view key, int32_t count) {
    for (const TextKeyRow<Reader>& row : rows)
        if (row.section == section && row.key == key && count >= row.min_values && count <= row.max_values)
            return &row;
    return nullptr;
}
