// The archives inside the data module: the ZIP directory with its "OMZ"
// index of access points, reading entries from the middle, the module's
// state, and writing archives the engine mounts. Shared by the module's own
// files, "kelp pak", the archive tests, benchmark and fuzz target; the rest
// of the engine uses data/files.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "data/files.h"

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
    int64_t header_offset = 0;  // of its local header ("PK", 3, 4) in the archive file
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

// The mounted archives in mount order. Archives stay mounted until the
// process ends.

// Closes and forgets one mounted archive, or all of them (tools and tests;
// the show itself never unmounts).
void archive_unmount(const Archive* archive);
void archive_unmount_all();

// ---- Module state -----------------------------------------------------------

// Which of the two load slots hold a file (files are closed in the reverse
// order of loading).
struct FileLoadArea {
    bool slot1_in_use = false;
    bool slot2_in_use = false;
};

struct DataState {
    int32_t archive_error = 0;  // read through archive_error()
    // The mounted archives in mount order. Archives stay mounted until the
    // process ends, or until a content reload mounts them again.
    std::vector<std::unique_ptr<Archive>> archive_list;
    FileLoadArea load_area;
};

DataState& data_state();

// Where the next file_load would place its file.
int32_t file_next_slot_start();

// ---- Writing archives ---------------------------------------------------------
//
// Packing content into an archive the engine mounts: a ZIP whose local
// headers carry the sizes (no data descriptors), entries deflated (or
// stored where deflate does not help), and an "OMZ" index of access points
// in the comment so that large entries can be read from the middle.
// Used by "kelp pak build" and by tests.

struct PakFile {
    std::string name;  // "/"-separated, as stored in the archive
    std::vector<uint8_t> data;
};

struct PakOptions {
    // An access point about every this many KiB of uncompressed data of each
    // deflated entry; widened (doubled) while the index would not fit in
    // the comment.
    uint32_t every_kib = 64;
    int level = 9;  // zlib compression level
};

struct PakEntryInfo {
    std::string name;
    int32_t method = 0;
    uint32_t compressed_size = 0;
    uint32_t size = 0;
    uint32_t access_points = 0;
};

struct PakImage {
    std::vector<uint8_t> bytes;  // the whole archive file
    uint32_t every_kib = 0;      // the spacing finally used
    std::size_t index_size = 0;  // bytes of the comment
    std::vector<PakEntryInfo> entries;
};

// The largest comment that keeps the end record within the bytes in which
// the reader looks for it.
std::size_t pak_max_comment_size();

// Builds the archive image of files (sorted by name here; names must be
// unique without regard to case and separators). False with a message in
// error when the files cannot be packed.
bool pak_build_image(std::vector<PakFile> files, const PakOptions& options, PakImage& image,
                     std::string& error);

// The regular files under dir, named relative to it with "/" separators,
// sorted by name; names beginning with "." (files and directories) are left
// out, and so is the file leave_out (the archive being written).
bool pak_collect_dir(const std::string& dir, std::vector<PakFile>& files, std::string& error,
                     const std::string& leave_out = {});

// Mounts the archive at path and checks that it gives back files exactly,
// through the index as well as without it.
bool pak_verify(const std::string& path, const PakImage& image, const std::vector<PakFile>& files,
                std::string& error);

// Puts files into the archive at archive_path: each replaces the entry of
// its name (names compared as the engine compares them), or is added when
// the archive has none; every other entry keeps its bytes and its access
// points, and the index is written anew. The new archive is written beside
// the old one, checked, and renamed over it, so that a reader sees either
// archive whole, and a show that has the old one open goes on reading it.
// A missing archive is made with files alone. False with a message in error
// when nothing was changed (a damaged archive is not rewritten).
bool pak_replace(const std::string& archive_path, const std::vector<PakFile>& files, const PakOptions& options,
                 PakImage& image, std::string& error);

// Collects dir, builds, writes archive_path (through a temporary file that
// replaces it only once verified).
bool pak_build(const std::string& archive_path, const std::string& dir, const PakOptions& options,
               PakImage& image, std::string& error);
