#include "data/archive_local.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One entry as it goes into an archive: the fields of its local header,
// its data as stored (deflated or not) and its access points as index
// records. Entries packed here and entries copied from an archive being
// rewritten take the same road into the file.
struct OutEntry {
    std::string name;
    uint16_t version = 10;
    uint16_t flags = 0;
    uint16_t method = archive_method_stored;
    uint16_t time = fixed_dos_time;
    uint16_t date = fixed_dos_date;
    uint32_t crc = 0;
    uint32_t size = 0;               // uncompressed
    std::vector<uint8_t> extra;      // of the local header
    std::vector<uint8_t> data;       // as stored
    std::vector<uint8_t> points;     // index records of its access points
    uint32_t point_count = 0;
};

// An access point record of the index for a full flush. A record whose
// first byte is 0xFF would read as the end of the list, so a point whose
// offset has that low byte moves one byte on, with the byte it skips
// handed to the decoder as 8 pending bits.
void put_flush_point(std::vector<uint8_t>& index, const std::vector<uint8_t>& data, uint32_t uncompressed,
                     uint32_t compressed) {
    uint32_t bit_state = 0;
    if ((compressed & 0xFF) == access_point_list_end) {
        bit_state = (8u << 16) | data[compressed];
        compressed += 1;
    }
    put32(index, compressed);
    put32(index, uncompressed);
    put32(index, bit_state);
    put16(index, uncompressed % archive_window_size);
    put16(index, 0);  // no window data: nothing before a full flush is referred to
}

// An access point read from an index, written back as it was. Its first
// byte cannot be 0xFF: the reader would have taken it for the list's end.
void put_kept_point(std::vector<uint8_t>& index, const AccessPoint& point) {
    put32(index, point.compressed_offset);
    put32(index, point.uncompressed_offset);
    put32(index, point.bit_state);
    put16(index, point.window_position);
    put16(index, static_cast<uint32_t>(point.window_data.size()));
    index.insert(index.end(), point.window_data.begin(), point.window_data.end());
}

bool has_utf8_name(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

OutEntry out_entry_of(const PakFile& file, const PackedEntry& packed) {
    OutEntry out;
    out.name = file.name;
    out.version = packed.method == archive_method_deflate ? 20 : 10;
    out.flags = has_utf8_name(file.name) ? 0x0800 : 0;
    out.method = static_cast<uint16_t>(packed.method);
    out.crc = packed.crc;
    out.size = static_cast<uint32_t>(file.data.size());
    out.data = packed.data;
    for (const auto& [uncompressed, compressed] : packed.flushes) {
        put_flush_point(out.points, packed.data, uncompressed, compressed);
        ++out.point_count;
    }
    return out;
}

std::vector<uint8_t> build_index(const std::vector<OutEntry>& entries) {
    std::vector<uint8_t> index(archive_index_magic.begin(), archive_index_magic.end());
    for (const OutEntry& entry : entries) {
        if (entry.point_count == 0) continue;
        index.insert(index.end(), entry.name.begin(), entry.name.end());
        index.push_back(0);
        index.insert(index.end(), entry.points.begin(), entry.points.end());
        index.push_back(access_point_list_end);
    }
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

// The archive file: local headers with their data, the central directory,
// the end record with the index as its comment.
bool assemble(const std::vector<OutEntry>& entries, const std::vector<uint8_t>& index, PakImage& image,
              std::string& error) {
    std::vector<uint8_t>& out = image.bytes;
    out.clear();
    image.entries.clear();
    if (entries.size() > 0xFFFF) {
        error = "more than 65535 files";
        return false;
    }
    std::vector<uint32_t> header_offsets;
    for (const OutEntry& entry : entries) {
        if (out.size() > UINT32_MAX) {
            error = "the archive would be larger than 4 GiB";
            return false;
        }
        header_offsets.push_back(static_cast<uint32_t>(out.size()));
        put32(out, 0x04034B50);
        put16(out, entry.version);
        put16(out, entry.flags);
        put16(out, entry.method);
        put16(out, entry.time);
        put16(out, entry.date);
        put32(out, entry.crc);
        put32(out, static_cast<uint32_t>(entry.data.size()));
        put32(out, entry.size);
        put16(out, static_cast<uint32_t>(entry.name.size()));
        put16(out, static_cast<uint32_t>(entry.extra.size()));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), entry.extra.begin(), entry.extra.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
        image.entries.push_back(PakEntryInfo{entry.name, entry.method, static_cast<uint32_t>(entry.data.size()),
                                             entry.size, entry.point_count});
    }
    const uint64_t directory_start = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const OutEntry& entry = entries[i];
        put32(out, 0x02014B50);
        put16(out, 20);  // made by: MS-DOS attributes, version 2.0
        put16(out, entry.version);
        put16(out, entry.flags);
        put16(out, entry.method);
        put16(out, entry.time);
        put16(out, entry.date);
        put32(out, entry.crc);
        put32(out, static_cast<uint32_t>(entry.data.size()));
        put32(out, entry.size);
        put16(out, static_cast<uint32_t>(entry.name.size()));
        put16(out, 0);  // extra
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, header_offsets[i]);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
    }
    const uint64_t directory_size = out.size() - directory_start;
    if (out.size() > UINT32_MAX) {
        error = "the archive would be larger than 4 GiB";
        return false;
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory_size));
    put32(out, static_cast<uint32_t>(directory_start));
    put16(out, static_cast<uint32_t>(index.size()));
    out.insert(out.end(), index.begin(), index.end());
    image.index_size = index.size();
    return true;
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

bool pak_build_image(std::vector<PakFile> files, const PakOptions& options, PakImage& image,
                     std::string& error) {
    std::sort(files.begin(), files.end(),
              [](const PakFile& a, const PakFile& b) { return a.name < b.name; });
    if (files.empty()) {
        error = "no files to pack";
        return false;
    }
    if (!check_names(files, error)) return false;
    if (options.every_kib == 0) {
        error = "the access point spacing must be at least 1 KiB";
        return false;
    }

    uint64_t spacing = uint64_t{options.every_kib} * 1024;
    std::vector<PackedEntry> packed;
    std::vector<OutEntry> entries;
    std::vector<uint8_t> index;
    for (;;) {
        packed.clear();
        entries.clear();
        for (const PakFile& file : files) packed.push_back(pack_entry(file.data, spacing, options.level));
        for (std::size_t i = 0; i < files.size(); ++i) entries.push_back(out_entry_of(files[i], packed[i]));
        index = build_index(entries);
        if (index.size() <= pak_max_comment_size()) break;
        // Too many points: widen the spacing until the same entries fit,
        // then pack again (an entry may come out stored this time).
        do {
            spacing *= 2;
        } while (index_size_for(files, packed, spacing) > pak_max_comment_size());
    }
    if (!assemble(entries, index, image, error)) return false;
    image.every_kib = static_cast<uint32_t>(spacing / 1024);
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

// ---- Rewriting entries of an archive ------------------------------------------

namespace {

int64_t read_exact(int fd, uint8_t* dst, std::size_t count, int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, dst + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return -1;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<int64_t>(done);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) { return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16); }

// A mounted entry as it is in the file: its local header's fields, its
// stored bytes and its access points, copied without decoding anything.
bool copy_entry(const Archive& archive, const ArchiveEntry& entry, OutEntry& out, std::string& error) {
    uint8_t header[30];
    const std::size_t name_length = entry.stored_name.size();
    const int64_t extra_at = entry.header_offset + 30 + static_cast<int64_t>(name_length);
    if (read_exact(archive.fd, header, sizeof header, entry.header_offset) < 0 || extra_at > entry.data_offset) {
        error = entry.stored_name + ": its local header cannot be read";
        return false;
    }
    out.name = entry.stored_name;
    out.version = get16(header + 4);
    out.flags = get16(header + 6);
    out.method = get16(header + 8);
    out.time = get16(header + 10);
    out.date = get16(header + 12);
    out.crc = get32(header + 14);
    out.size = entry.size;
    out.extra.resize(static_cast<std::size_t>(entry.data_offset - extra_at));
    out.data.resize(entry.compressed_size);
    if ((!out.extra.empty() && read_exact(archive.fd, out.extra.data(), out.extra.size(), extra_at) < 0) ||
        (!out.data.empty() && read_exact(archive.fd, out.data.data(), out.data.size(), entry.data_offset) < 0)) {
        error = entry.stored_name + ": its data runs past the end of the archive";
        return false;
    }
    for (const AccessPoint& point : entry.access_points) {
        put_kept_point(out.points, point);
        ++out.point_count;
    }
    return true;
}

// Index bytes of one entry's block (none without access points).
std::size_t index_block_size(const OutEntry& entry) {
    return entry.point_count == 0 ? 0 : entry.name.size() + 2 + entry.points.size();
}

// The bytes an entry reads as, from p, at most 4096 of them.
std::vector<uint8_t> sample_of(const Archive& archive, const ArchiveEntry& entry, uint64_t p) {
    const uint64_t n = p < entry.size ? std::min<uint64_t>(4096, entry.size - p) : 0;
    std::vector<uint8_t> bytes(n);
    bytes.resize(archive_entry_read(archive, entry, p, n, bytes.data()));
    return bytes;
}

// The written archive against what it must hold: every entry in its place
// with its size and access points; the new entries read back whole and
// from each point; the copied ones give the bytes the old archive gave,
// from their start and from each point.
bool verify_rewrite(const std::string& path, const Archive* old_archive, const std::vector<OutEntry>& entries,
                    const std::vector<const ArchiveEntry*>& sources, const std::vector<const PakFile*>& files,
                    std::string& error) {
    Archive* archive = archive_mount(path, 0);
    if (archive == nullptr || archive_error() != 0) {
        error = "the written archive does not mount cleanly (" + archive_error_text(archive_error()) + ")";
        if (archive != nullptr) archive_unmount(archive);
        return false;
    }
    bool ok = archive->entries.size() == entries.size();
    if (!ok) error = "the written archive holds " + std::to_string(archive->entries.size()) + " entries instead of " +
                     std::to_string(entries.size());
    for (std::size_t i = 0; ok && i < entries.size(); ++i) {
        const ArchiveEntry& entry = archive->entries[i];
        ok = entry.stored_name == entries[i].name && entry.size == entries[i].size &&
             entry.access_points.size() == entries[i].point_count;
        if (!ok) {
            error = entries[i].name + ": the written entry differs in name, size or access points";
            break;
        }
        std::vector<uint64_t> starts = {0};
        for (const AccessPoint& point : entry.access_points) starts.push_back(uint64_t{point.uncompressed_offset} + 1);
        if (files[i] != nullptr) {
            const std::vector<uint8_t>& data = files[i]->data;
            std::vector<uint8_t> bytes(data.size());
            ok = archive_entry_read(*archive, entry, 0, data.size(), bytes.data()) == data.size() && bytes == data;
            for (uint64_t p : starts) {
                const std::vector<uint8_t> sample = sample_of(*archive, entry, p);
                ok = ok && (p >= data.size() || std::equal(sample.begin(), sample.end(),
                                                           data.begin() + static_cast<std::ptrdiff_t>(p)));
            }
        } else {
            for (uint64_t p : starts) ok = ok && sample_of(*archive, entry, p) == sample_of(*old_archive, *sources[i], p);
        }
        if (!ok) error = entries[i].name + ": reads back wrong from the written archive";
    }
    archive_unmount(archive);
    return ok;
}

struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    mode_t mode = 0644;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::string& path) {
    FileStamp stamp;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.mode = st.st_mode & 07777;
    return stamp;
}

// Writes bytes to a new hidden file beside path; its name, or empty.
std::string write_beside(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                         std::string& error) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = (dir / ("." + target.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = dir.string() + ": cannot create a file there (" + std::strerror(errno) + ")";
        return {};
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // On disk before it takes the old archive's name: a crash leaves the
    // old archive or the whole new one, never a part.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(name.c_str());
        error = name + ": cannot be written (" + std::strerror(saved) + ")";
        return {};
    }
    return name;
}

}  // namespace

bool pak_replace(const std::string& archive_path, const std::vector<PakFile>& files, const PakOptions& options,
                 PakImage& image, std::string& error) {
    if (files.empty()) {
        error = "no files to put into the archive";
        return false;
    }
    if (!check_names(files, error)) return false;
    if (options.every_kib == 0) {
        error = "the access point spacing must be at least 1 KiB";
        return false;
    }
    // Another writer (a content build) may replace the archive while this
    // one reads it: then the work is done again on the newer archive,
    // rather than putting back what it replaced.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const FileStamp before = stamp_of(archive_path);
        std::vector<OutEntry> entries;
        std::vector<const ArchiveEntry*> sources;  // per entry: the old entry copied, or null
        std::vector<const PakFile*> placed;        // per entry: the new file, or null
        Archive* old_archive = nullptr;
        if (before.exists) {
            old_archive = archive_mount(archive_path, 0);
            if (old_archive == nullptr || (archive_error() != 0 && archive_error() != archive_err_no_index)) {
                error = archive_path + ": the archive cannot be rewritten, it is damaged (" +
                        archive_error_text(archive_error()) + ")";
                if (old_archive != nullptr) archive_unmount(old_archive);
                return false;
            }
            for (const ArchiveEntry& entry : old_archive->entries) {
                OutEntry out;
                if (!copy_entry(*old_archive, entry, out, error)) {
                    archive_unmount(old_archive);
                    error = archive_path + ": " + error;
                    return false;
                }
                entries.push_back(std::move(out));
                sources.push_back(&entry);
                placed.push_back(nullptr);
            }
        }
        const auto unmount_old = [&] {
            if (old_archive != nullptr) archive_unmount(old_archive);
        };
        // Each new file takes the place of the first entry of its name (the
        // one the engine finds; later ones of that name are dropped), or,
        // when the archive lacks it, goes before the first entry whose name
        // sorts after its own: a sorted archive stays sorted and comes out
        // as packing the changed tree afresh would make it.
        std::vector<std::size_t> new_slots;
        for (const PakFile& file : files) {
            const std::string key = archive_name_key(file.name);
            std::size_t slot = entries.size();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (archive_name_key(entries[i].name) != key) continue;
                if (slot == entries.size()) {
                    slot = i;
                } else {
                    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
                    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
                    placed.erase(placed.begin() + static_cast<std::ptrdiff_t>(i));
                    --i;
                }
            }
            if (slot == entries.size()) {
                slot = static_cast<std::size_t>(
                    std::find_if(entries.begin(), entries.end(), [&](const OutEntry& e) { return e.name > file.name; }) -
                    entries.begin());
                entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(slot), OutEntry{});
                sources.insert(sources.begin() + static_cast<std::ptrdiff_t>(slot), nullptr);
                placed.insert(placed.begin() + static_cast<std::ptrdiff_t>(slot), nullptr);
            }
            // A replaced entry keeps the archive's spelling of its name.
            const std::string name = slot < entries.size() && !entries[slot].name.empty() ? entries[slot].name
                                                                                           : file.name;
            entries[slot] = OutEntry{};
            entries[slot].name = name;
            sources[slot] = nullptr;
            placed[slot] = &file;
        }
        // The new entries' access points share the comment with those kept:
        // their spacing widens until the index fits. Kept points are dropped
        // (from the last entry on) only if even they alone do not fit.
        std::size_t kept_size = archive_index_magic.size();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (placed[i] == nullptr) kept_size += index_block_size(entries[i]);
        for (std::size_t i = entries.size(); i-- > 0 && kept_size > pak_max_comment_size();) {
            if (placed[i] != nullptr || entries[i].point_count == 0) continue;
            kept_size -= index_block_size(entries[i]);
            entries[i].points.clear();
            entries[i].point_count = 0;
        }
        uint64_t spacing = uint64_t{options.every_kib} * 1024;
        std::vector<uint8_t> index;
        for (;;) {
            std::size_t new_size = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (placed[i] == nullptr) continue;
                const std::string name = std::move(entries[i].name);
                entries[i] = out_entry_of(*placed[i], pack_entry(placed[i]->data, spacing, options.level));
                entries[i].name = name;
                new_size += index_block_size(entries[i]);
            }
            if (kept_size + new_size <= pak_max_comment_size()) break;
            spacing *= 2;
        }
        index = build_index(entries);
        if (!assemble(entries, index, image, error)) {
            unmount_old();
            return false;
        }
        image.every_kib = static_cast<uint32_t>(std::min<uint64_t>(spacing / 1024, UINT32_MAX));
        const std::string temporary = write_beside(archive_path, image.bytes, before.exists ? before.mode : 0644, error);
        if (temporary.empty()) {
            unmount_old();
            return false;
        }
        const bool verified = verify_rewrite(temporary, old_archive, entries, sources, placed, error);
        unmount_old();
        if (!verified) {
            ::unlink(temporary.c_str());
            return false;
        }
        if (!(stamp_of(archive_path) == before)) {
            ::unlink(temporary.c_str());
            continue;
        }
        if (std::rename(temporary.c_str(), archive_path.c_str()) != 0) {
            error = archive_path + ": cannot be replaced (" + std::strerror(errno) + ")";
            ::unlink(temporary.c_str());
            return false;
        }
        return true;
    }
    error = archive_path + ": it kept changing while being rewritten";
    return false;
}
