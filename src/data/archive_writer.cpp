/*
 * Packs a directory into one ZIP image in memory, writes it out and reads it back through the
 * engine's own archive reader before it takes its final name. Each file is deflated in stretches
 * that end in a full flush, and the flush offsets become an index kept in the archive comment.
 * Because that comment has a size limit, packing repeats with wider spacing until the index fits.
 * The sorted files, the packed entries, the header offsets and the entry infos run in parallel:
 * position i is the same file in each of them.
 */
#include "data/archive_local.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>


namespace {

// The end record without its comment, as pak_build_image writes it: 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2
// bytes.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t max_name_length = 255;
// 1980-01-01 00:00, the earliest DOS date: every entry gets it so that the
// same files always give the same archive.
constexpr uint16_t fixed_dos_time = 0;
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0. Month and day count
// from 1, so the value is 33, not 0.
constexpr uint16_t fixed_dos_date = (0 << 9) | (1 << 5) | 1;

// ZIP numbers are little-endian, so the low byte goes first. Bits above the low 16 are dropped
// silently; callers must check ranges beforehand.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

struct PackedEntry {
    std::vector<uint8_t> data;  // compressed (or stored) bytes
    int32_t method = archive_method_stored;
    uint32_t crc = 0;
    // Uncompressed and compressed offsets of the full flushes.
    std::vector<std::pair<uint32_t, uint32_t>> flushes;
};

// Raw deflate with a full flush at every multiple of spacing: there the
// compressor forgets its history and pads to a byte, so the decoder can
// start there with an empty window and an empty bit buffer.
bool deflate_with_flushes(const std::vector<uint8_t>& input, uint64_t spacing, int level,
                          PackedEntry& packed) {
    z_stream zs{};
    // Negative window bits make zlib write bare deflate data without its own header and checksum,
    // the form that ZIP entries hold.
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    std::vector<uint8_t> out(std::max<std::size_t>(1024, input.size() / 2));
    uint64_t done_in = 0;
    bool ok = true;
    while (ok) {
        // With spacing 65536 and 150000 bytes of input the stops are 65536, 131072 and 150000.
        // Input that ends exactly on a multiple, such as 131072 bytes, finishes there and gets no
        // flush at its end.
        const uint64_t next_stop = std::min<uint64_t>((done_in / spacing + 1) * spacing, input.size());
        const bool last = next_stop >= input.size();
        zs.next_in = const_cast<Bytef*>(input.data() + done_in);
        zs.avail_in = static_cast<uInt>(next_stop - done_in);
        const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
        for (;;) {
            // Resizing may move the buffer, so next_out is derived again from total_out on every
            // pass.
            if (out.size() - zs.total_out < 65536) out.resize(out.size() * 2);
            zs.next_out = out.data() + zs.total_out;
            zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
            const int ret = deflate(&zs, flush);
            if (ret == Z_STREAM_ERROR) {
                ok = false;
                break;
            }
            // A full flush is complete only when deflate leaves output room unused; otherwise it
            // must be called again with the same flush value. The last stretch is done only at
            // Z_STREAM_END.
            if (last ? ret == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) break;
        }
        done_in = next_stop;
        if (last) break;
        // Both offsets count from the start of this entry, not of the archive. Another stretch
        // always follows a flush, so the compressed offset has a byte behind it, which
        // put_access_point relies on.
        packed.flushes.emplace_back(static_cast<uint32_t>(done_in), static_cast<uint32_t>(zs.total_out));
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    packed.data = std::move(out);
    return ok;
}

PackedEntry pack_entry(const std::vector<uint8_t>& input, uint64_t spacing, int level) {
    PackedEntry packed;
    packed.crc = static_cast<uint32_t>(crc32(0L, input.data(), static_cast<uInt>(input.size())));
    // Empty input is stored, and so is input that deflate leaves at the same size or larger. A
    // deflated entry therefore has at least one byte, which index_size_for needs for its "size -
    // 1".
    if (!input.empty() && deflate_with_flushes(input, spacing, level, packed) &&
        packed.data.size() < input.size()) {
        packed.method = archive_method_deflate;
        return packed;
    }
    packed.method = archive_method_stored;
    // These offsets belong to the discarded deflate stream. Left in place, they would make
    // build_index write access points for a stored entry.
    packed.flushes.clear();
    packed.data = input;
    return packed;
}

// An access point record of the index for a full flush. A record whose
// first byte is 0xFF would read as the end of the list, so a point whose
// offset has that low byte moves one byte on, with the byte it skips
// handed to the decoder as 8 pending bits.
void put_access_point(std::vector<uint8_t>& index, const PackedEntry& packed, uint32_t uncompressed,
                      uint32_t compressed) {
    uint32_t bit_state = 0;
    // put32 writes the low byte first, so that is the byte the list reader would test. Offset
    // 0x12FF becomes 0x1300, with the byte at 0x12FF packed below the bit count 8; the
    // uncompressed offset stays, since no data is lost.
    if ((compressed & 0xFF) == access_point_list_end) {
        bit_state = (8u << 16) | packed.data[compressed];
        compressed += 1;
    }
    put32(index, compressed);
    put32(index, uncompressed);
    put32(index, bit_state);
    put16(index, uncompressed % archive_window_size);
    put16(index, 0);  // no window data: nothing before a full flush is referred to
}

// After the magic comes one list per entry: the name, a zero byte, the records in rising offset
// order and the end byte. index_size_for computes the same layout, so the two must change
// together.
std::vector<uint8_t> build_index(const std::vector<PakFile>& files, const std::vector<PackedEntry>& packed) {
    std::vector<uint8_t> index(archive_index_magic.begin(), archive_index_magic.end());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Stored entries and those no longer than one spacing have no flushes and are left out of
        // the index.
        if (packed[i].flushes.empty()) continue;
        index.insert(index.end(), files[i].name.begin(), files[i].name.end());
        index.push_back(0);
        for (const auto& [uncompressed, compressed] : packed[i].flushes) {
            put_access_point(index, packed[i], uncompressed, compressed);
        }
        index.push_back(access_point_list_end);
    }
    // With no list at all the archive gets an empty comment instead of a lone magic.
    if (index.size() == archive_index_magic.size()) index.clear();
    return index;
}

// Index bytes the deflated entries would need with access points at this
// spacing.
std::size_t index_size_for(const std::vector<PakFile>& files, const std::vector<PackedEntry>& packed,
                           uint64_t spacing) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (packed[i].method != archive_method_deflate) continue;
        // Counts the flushes deflate_with_flushes would make: 150000 bytes at 65536 give 2, and
        // exactly 131072 bytes give 1, as the end of the input is no point.
        const uint64_t points = (files[i].data.size() - 1) / spacing;
        // The 2 extra bytes are the zero after the name and the end byte of the list.
        if (points > 0) size += files[i].name.size() + 2 + points * access_point_record_size;
    }
    return size == 0 ? 0 : size + archive_index_magic.size();
}

bool check_names(const std::vector<PakFile>& files, std::string& error) {
    std::map<std::string, std::string> seen;
    for (const PakFile& file : files) {
        if (file.name.empty() || file.name.size() > max_name_length) {
            error = "name \"" + file.name + "\" must have 1 to 255 bytes";
            return false;
        }
        // The index ends each name with a zero byte, so a name holding one would be cut short
        // there.
        if (file.name.find('\0') != std::string::npos) {
            error = "a name holds a zero byte";
            return false;
        }
        // The ZIP size fields and the flush offsets are 32 bits wide.
        if (file.data.size() > UINT32_MAX) {
            error = "\"" + file.name + "\" is larger than 4 GiB";
            return false;
        }
        // emplace keeps the name already there when the keys collide, so it->second is the earlier
        // of the two names for the message.
        auto [it, inserted] = seen.emplace(archive_name_key(file.name), file.name);
        if (!inserted) {
            error = "\"" + it->second + "\" and \"" + file.name +
                    "\" differ only in letter case or separators; the engine would find only one";
            return false;
        }
    }
    // The end record holds the number of entries in 16 bits.
    if (files.size() > 0xFFFF) {
        error = "more than 65535 files";
        return false;
    }
    return true;
}

}  // namespace

// The comment length is written as 16 bits, so this limit must not exceed 65535.
std::size_t pak_max_comment_size() { return archive_tail_search - end_record_size; }

// Takes files by value, so sorting leaves the caller's list as it was. The image is touched only
// once the index fits; a failure on the 4 GiB limit after that leaves it partly filled.
bool pak_build_image(std::vector<PakFile> files, const PakOptions& options, PakImage& image,
                     std::string& error) {
    std::sort(files.begin(), files.end(),
              [](const PakFile& a, const PakFile& b) { return a.name < b.name; });
    if (files.empty()) {
        error = "no files to pack";
        return false;
    }
    if (!check_names(files, error)) return false;
    // deflate_with_flushes divides by the spacing, so zero must be stopped here.
    if (options.every_kib == 0) {
        error = "the access point spacing must be at least 1 KiB";
        return false;
    }

    // Held in 64 bits, so that neither the conversion to bytes nor the doubling below wraps.
    uint64_t spacing = uint64_t{options.every_kib} * 1024;
    std::vector<PackedEntry> packed;
    std::vector<uint8_t> index;
    for (;;) {
        packed.clear();
        for (const PakFile& file : files) packed.push_back(pack_entry(file.data, spacing, options.level));
        index = build_index(files, packed);
        if (index.size() <= pak_max_comment_size()) break;
        // Too many points: widen the spacing until the same entries fit,
        // then pack again (an entry may come out stored this time).
        do {
            // Doubles at least once, so each round makes progress. The estimate reaches 0 once the
            // spacing covers the largest entry, which ends this loop; the outer loop then measures
            // the real index, because the choice between deflated and stored can change with the
            // spacing.
            spacing *= 2;
        } while (index_size_for(files, packed, spacing) > pak_max_comment_size());
    }

    std::vector<uint8_t>& out = image.bytes;
    out.clear();
    image.entries.clear();
    std::vector<uint32_t> header_offsets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PakFile& file = files[i];
        const PackedEntry& entry = packed[i];
        // Checked before each header, since the offset is narrowed to 32 bits on the next step.
        if (out.size() > UINT32_MAX) {
            error = "the archive would be larger than 4 GiB";
            return false;
        }
        header_offsets.push_back(static_cast<uint32_t>(out.size()));
        // Flag 0x0800 declares the name to be UTF-8. It is set as soon as one byte lies outside
        // ASCII; plain ASCII names read the same either way.
        const bool utf8 = std::any_of(file.name.begin(), file.name.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        put32(out, 0x04034B50);
        // The ZIP version needed to extract: 2.0 for deflate, 1.0 for stored data.
        put16(out, entry.method == archive_method_deflate ? 20 : 10);
        put16(out, utf8 ? 0x0800 : 0);
        put16(out, static_cast<uint32_t>(entry.method));
        put16(out, fixed_dos_time);
        put16(out, fixed_dos_date);
        // The checksum covers the uncompressed bytes. Packing is already finished, so checksum and
        // sizes can stand in the header ahead of the data.
        put32(out, entry.crc);
        put32(out, static_cast<uint32_t>(entry.data.size()));
        put32(out, static_cast<uint32_t>(file.data.size()));
        put16(out, static_cast<uint32_t>(file.name.size()));
        put16(out, 0);
        out.insert(out.end(), file.name.begin(), file.name.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
        image.entries.push_back(PakEntryInfo{file.name, entry.method,
                                             static_cast<uint32_t>(entry.data.size()),
                                             static_cast<uint32_t>(file.data.size()),
                                             static_cast<uint32_t>(entry.flushes.size())});
    }
    const uint64_t directory_start = out.size();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const PakFile& file = files[i];
        const PackedEntry& entry = packed[i];
        const bool utf8 = std::any_of(file.name.begin(), file.name.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        // The central directory repeats the flags, method, checksum and sizes of the local header;
        // a change to one of them must be made in both loops.
        put32(out, 0x02014B50);
        put16(out, 20);  // made by: MS-DOS attributes, version 2.0
        put16(out, entry.method == archive_method_deflate ? 20 : 10);
        put16(out, utf8 ? 0x0800 : 0);
        put16(out, static_cast<uint32_t>(entry.method));
        put16(out, fixed_dos_time);
        put16(out, fixed_dos_date);
        put32(out, entry.crc);
        put32(out, static_cast<uint32_t>(entry.data.size()));
        put32(out, static_cast<uint32_t>(file.data.size()));
        put16(out, static_cast<uint32_t>(file.name.size()));
        put16(out, 0);  // extra
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, header_offsets[i]);
        out.insert(out.end(), file.name.begin(), file.name.end());
    }
    const uint64_t directory_size = out.size() - directory_start;
    // Once the archive up to here fits in 32 bits, so do the directory's start and size written
    // below.
    if (out.size() > UINT32_MAX) {
        error = "the archive would be larger than 4 GiB";
        return false;
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice: entries on this disk and entries in total, equal for a single-disk
    // archive.
    put16(out, static_cast<uint32_t>(files.size()));
    put16(out, static_cast<uint32_t>(files.size()));
    put32(out, static_cast<uint32_t>(directory_size));
    put32(out, static_cast<uint32_t>(directory_start));
    // The comment must be the last thing in the file, with exactly this length.
    put16(out, static_cast<uint32_t>(index.size()));
    out.insert(out.end(), index.begin(), index.end());
    image.every_kib = static_cast<uint32_t>(spacing / 1024);
    image.index_size = index.size();
    return true;
}

// Appends to files without clearing it, then sorts the whole list. An empty directory is no error
// here; pak_build rejects it.
bool pak_collect_dir(const std::string& dir, std::vector<PakFile>& files, std::string& error,
                     const std::string& leave_out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The archive need not exist yet, so its path is resolved as far as it does exist.
    const fs::path left_out = leave_out.empty() ? fs::path() : fs::weakly_canonical(leave_out, ec);
    if (!fs::is_directory(dir, ec)) {
        error = dir + ": not a directory";
        return false;
    }
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) {
        error = dir + ": " + ec.message();
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            error = dir + ": " + ec.message();
            return false;
        }
        const fs::path& path = it->path();
        if (path.filename().string().starts_with(".")) {
            // Without this the walk would still enter a hidden directory and collect, say,
            // ".cache/a.txt", whose own file name has no leading dot.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        // Compares resolved paths, so another spelling of the archive's path still matches.
        if (!left_out.empty() && fs::weakly_canonical(path, ec) == left_out) continue;
        PakFile file;
        // For dir "data", the file "data/scr/a.txt" is named "scr/a.txt".
        file.name = path.lexically_relative(dir).generic_string();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            error = path.string() + ": cannot be read";
            return false;
        }
        file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            error = path.string() + ": cannot be read";
            return false;
        }
        files.push_back(std::move(file));
    }
    // Directory iteration has no fixed order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end(),
              [](const PakFile& a, const PakFile& b) { return a.name < b.name; });
    return true;
}

namespace {

// Entries are compared by position, since the directory was written in the order of image.entries.
// The contents are looked up by name, because the caller's files may be in another order than the
// sorted copy that was packed.
bool verify_mounted(const Archive& archive, const PakImage& image, const std::vector<PakFile>& files,
                    std::string& error) {
    std::map<std::string, const PakFile*> by_name;
    for (const PakFile& file : files) by_name[file.name] = &file;
    if (archive.entries.size() != image.entries.size()) {
        error = "the engine finds " + std::to_string(archive.entries.size()) + " entries instead of " +
                std::to_string(image.entries.size());
        return false;
    }
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < archive.entries.size(); ++i) {
        const ArchiveEntry& entry = archive.entries[i];
        const PakEntryInfo& info = image.entries[i];
        auto found = by_name.find(info.name);
        if (entry.stored_name != info.name || found == by_name.end()) {
            error = "entry " + std::to_string(i) + " reads back as \"" + entry.stored_name + "\"";
            return false;
        }
        // Catches an index that was lost or misread, which a read from the start of the entry need
        // not show.
        if (entry.access_points.size() != info.access_points) {
            error = info.name + ": the engine finds " + std::to_string(entry.access_points.size()) +
                    " access points instead of " + std::to_string(info.access_points);
            return false;
        }
        const std::vector<uint8_t>& data = found->second->data;
        bytes.assign(data.size(), 0);
        uint64_t got = archive_entry_read(archive, entry, 0, data.size(), bytes.data());
        if (got != data.size() || bytes != data) {
            error = info.name + ": reads back wrong (" + archive_error_text(archive_error()) + ")";
            return false;
        }
        // Just past each point, so that the read starts there.
        for (const AccessPoint& point : entry.access_points) {
            const uint64_t p = uint64_t{point.uncompressed_offset} + 1;
            // The inner min keeps the unsigned subtraction from wrapping. A point at 65536 in an
            // entry of 65537 bytes gives p = 65537 and n = 0, an empty read that passes.
            const uint64_t n = std::min<uint64_t>(4096, data.size() - std::min<uint64_t>(p, data.size()));
            bytes.assign(n, 0);
            got = archive_entry_read(archive, entry, p, n, bytes.data());
            if (got != n || !std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(p))) {
                error = info.name + ": reads back wrong from the access point at " +
                        std::to_string(point.uncompressed_offset);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool pak_verify(const std::string& path, const PakImage& image, const std::vector<PakFile>& files,
                std::string& error) {
    Archive* archive = archive_mount(path, 0);
    if (archive == nullptr) {
        error = "the written archive does not mount (code " + std::to_string(archive_error()) + ": " +
                archive_error_text(archive_error()) + ")";
        return false;
    }
    bool ok = true;
    // A damaged archive still mounts with the entries read before the damage, so a non-null result
    // alone proves nothing.
    if (archive_error() != 0) {
        error = "the written archive mounts with code " + std::to_string(archive_error()) + " (" +
                archive_error_text(archive_error()) + ")";
        ok = false;
    } else {
        ok = verify_mounted(*archive, image, files, error);
    }
    // Reached after success and failure alike, so the test mount does not stay in the engine's
    // archive list.
    archive_unmount(archive);
    return ok;
}

// Collects, builds, writes a temporary file, verifies it and only then renames it. Any failure
// before the rename leaves an existing archive at archive_path untouched, and a failure after the
// write begins removes the temporary file.
bool pak_build(const std::string& archive_path, const std::string& dir, const PakOptions& options,
               PakImage& image, std::string& error) {
    std::vector<PakFile> files;
    // An archive written into the directory it packs does not pack itself.
    if (!pak_collect_dir(dir, files, error, archive_path)) return false;
    if (files.empty()) {
        error = dir + ": no files to pack";
        return false;
    }
    if (!pak_build_image(files, options, image, error)) return false;
    const std::string temporary = archive_path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.bytes.data()),
                  static_cast<std::streamsize>(image.bytes.size()));
        // Closing flushes the buffered bytes, so a late write error, such as a full disk, shows in
        // the stream state only after this.
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            error = temporary + ": cannot be written";
            return false;
        }
    }
    if (!pak_verify(temporary, image, files, error)) {
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), archive_path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = archive_path + ": cannot be written";
        return false;
    }
    return true;
}
