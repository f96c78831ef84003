// Content file access: every script, model and image of the show is read
// by name, whole, into memory. A name is looked up first as a loose file on
// disk and then in the mounted ZIP archives ("nyx.dat"), whose deflated
// entries can be read from the middle by resuming the decoder at one of the
// access points of the "OMZ" index kept in the ZIP comment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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
extern int32_t archive_error;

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

// ---- The archive directory ---------------------------------------------------

// The ZIP comment holds the index only when it starts with these bytes.
constexpr std::string_view archive_index_magic = "OMZ";
// The end record (and with it the index) is looked for in this many bytes
// at the end of the file.
constexpr std::size_t archive_tail_search = 1500;
// Size of the deflate history window.
constexpr std::size_t archive_window_size = 32768;
// An access point as stored in the index: 16 bytes, then its window runs.
constexpr std::size_t access_point_record_size = 16;
// Ends the list of access points of one index block.
constexpr uint8_t access_point_list_end = 0xFF;

// A place in a deflate stream where decoding can start afresh with a new
// block header: the decoder's bit buffer and history window there.
struct AccessPoint {
    uint32_t compressed_offset = 0;    // from the entry's first data byte
    uint32_t uncompressed_offset = 0;  // the next byte the decoder produces
    uint32_t bit_state = 0;            // bits 0-15 pending bits, 16-23 their count
    uint16_t window_position = 0;      // write position in the history window
    uint16_t data_length = 0;          // bytes of window runs below
    // Runs to copy into the window, each: offset uint16, length uint16,
    // bytes. Checked at mount: every run lies inside the window and the
    // runs fill data_length exactly.
    std::vector<uint8_t> window_data;

    uint32_t bit_count() const { return (bit_state >> 16) & 0xFF; }
    uint32_t bit_value() const { return bit_state & 0xFFFF; }
};

constexpr int32_t archive_method_stored = 0;
constexpr int32_t archive_method_deflate = 8;

struct ArchiveEntry {
    ShortStr name;         // as stored, or "<archive>\<name>" when prefixed
    ShortStr stored_name;  // the name as the archive itself has it
    std::string key;       // name normalised for lookup (see archive_name_key)
    int32_t method = 0;
    int64_t data_offset = 0;  // of the first data byte in the archive file
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    std::vector<AccessPoint> access_points;
};

struct Archive {
    std::string path;  // as given to archive_mount
    int fd = -1;             // open for reading for the whole run
    int64_t file_size = 0;   // when mounted; reads never go past it
    int32_t prefix_names = 0;
    std::vector<ArchiveEntry> entries;  // in the order of the archive
};

// The mounted archives in mount order. Archives stay mounted until the
// process ends.
extern std::vector<std::unique_ptr<Archive>> archive_list;

// Opens the ZIP file at path (found like a loose file: "\" or "/", any
// letter case), reads its directory and its index and appends it to
// archive_list. Returns null when the archive could not be added
// (archive_error tells why); a damaged archive is added with the entries
// read before the damage, and archive_error telling what was wrong.
Archive* archive_mount(std::string_view path, int32_t prefix_names);

// Closes and forgets one mounted archive, or all of them (tools and tests;
// the show itself never unmounts).
void archive_unmount(const Archive* archive);
void archive_unmount_all();

// The form in which names are compared: a-z upper-cased, "/" made "\".
std::string archive_name_key(std::string_view name);

// The first entry of this archive whose name matches, or null.
const ArchiveEntry* archive_find_entry(const Archive& archive, std::string_view name);

// Searches the mounted archives in mount order; fills archive and returns
// the entry, or returns null (archive_error 2).
const ArchiveEntry* archive_find(std::string_view name, const Archive** archive);

// Reads up to n bytes of the entry's uncompressed data from position p into
// dst, which must have room for min(n, size - p) bytes. A deflated entry is
// decoded from the last access point before p (or from its start) and only
// as far as the bytes asked for. Returns the number of bytes delivered;
// fewer than asked means archive_error holds the reason. p beyond the
// entry's size delivers nothing (304); p equal to the size delivers nothing
// without error.
uint64_t archive_entry_read(const Archive& archive, const ArchiveEntry& entry, uint64_t p,
                            uint64_t n, uint8_t* dst);

// The same read, handing the bytes to sink piece by piece as they are
// produced (for tools that stream an entry without holding it whole).
using ArchiveSink = std::function<void(std::span<const uint8_t>)>;
uint64_t archive_entry_stream(const Archive& archive, const ArchiveEntry& entry, uint64_t p,
                              uint64_t n, const ArchiveSink& sink);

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

// Where the next file_load would place its file (tests).
int32_t file_next_slot_start();

// Resolves a name of the scripts ("scr\script.sqp") to a regular file on
// disk: "\" and "/" both separate, each component matches its directory's
// entries without regard to letter case (an exact match is preferred).
// Empty when there is no such ordinary file (a directory, or a hidden file
// whose name starts with ".", does not count).
std::string file_disk_path(std::string_view name);
