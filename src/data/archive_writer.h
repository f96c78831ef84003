// Packing content into an archive the engine mounts: a ZIP whose local
// headers carry the sizes (no data descriptors), entries deflated (or
// stored where deflate does not help), and an "OMZ" index of access points
// in the comment so that large entries can be read from the middle.
// Used by "kelp pak build" and by tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Collects dir, builds, writes archive_path (through a temporary file that
// replaces it only once verified).
bool pak_build(const std::string& archive_path, const std::string& dir, const PakOptions& options,
               PakImage& image, std::string& error);
