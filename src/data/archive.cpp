/*
 * Serves content files by name from loose files on disk or from mounted ZIP-style archives, and
 * lets callers read them through a FileBuffer cursor. Mounting walks an archive's local headers
 * into an entry list and then hangs the access points of the comment's index on those entries, so
 * that a read in the middle of a deflated entry can start close to its target. A load takes a
 * slot, tries the disk without regard to letter case, falls back on the archives in mount order,
 * and leaves the bytes in the buffer. Archives, slot flags and the last error share one DataState,
 * which nothing here locks. Failures show as short or empty data plus a code in archive_error, so
 * a caller must look at that code before the next call that clears it.
 */
#include "data/archive_local.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

// Built on first use, so it is there even for a caller that runs during static initialisation.
// Everything below reaches the mounted archives, the slots and the error code through this one
// object.
DataState& data_state() {
    static DataState state;
    return state;
}

// Holds either one of the archive_err codes or a plain errno value; archive_error_text tells them
// apart. Successful lookups do not clear it, while mounting, loading and reading an entry do.
int32_t archive_error() { return data_state().archive_error; }

namespace {

// The signatures as little-endian numbers: in the file 0x04034B50 is the bytes 50 4B 03 04, which
// is how le32 puts them together.
constexpr uint32_t sig_local_header = 0x04034B50;
constexpr uint32_t sig_central_directory = 0x02014B50;
constexpr uint32_t sig_end_record = 0x06054B50;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t max_name_length = 255;
constexpr std::size_t max_extra_length = 255;
// Past the end of an entry's compressed data the decoder may still look at
// this many bytes before the data counts as ended.
constexpr uint64_t inflate_input_slack = 2;

// Assembled byte by byte, so the result depends neither on the host's byte order nor on the
// alignment of p, which may point at an odd offset inside a header.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads up to count bytes at offset; returns the bytes read (short at the
// end of the file) or -1 with errno set.
int64_t read_at(int fd, uint8_t* dst, uint64_t count, int64_t offset) {
    uint64_t done = 0;
    while (done < count) {
        // One read call may transfer less than a very large request, so the work is cut into
        // pieces of at most 1 GiB and the loop carries on from what arrived.
        std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(count - done, 1u << 30));
        ssize_t got = ::pread(fd, dst + done, chunk, static_cast<off_t>(offset + done));
        if (got < 0) {
            // An interrupted call has read nothing; it is repeated instead of being reported as a
            // failure.
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

// The archive's own file name without directory and extension: the prefix
// of entry names in a prefix-named archive.
std::string archive_prefix(std::string_view path) {
    std::size_t slash = path.find_last_of("\\/");
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos) base = base.substr(0, dot);
    return std::string(base);
}

// Keeps the first error of a mount: a problem with the index must not hide an earlier one from the
// directory walk, which is usually the cause.
void set_error_once(int32_t code) {
    if (data_state().archive_error == 0) data_state().archive_error = code;
}

// ---- Mounting ------------------------------------------------------------

// Walks the local headers from the start of the file. Stops at the first
// central directory record, or with an error at anything else; the entries
// read until then stay.
void read_directory(Archive& archive) {
    int64_t offset = 0;
    const std::string prefix = archive.prefix_names ? archive_prefix(archive.path) : std::string();
    for (;;) {
        uint8_t header[local_header_size];
        // The signature is read alone first, because the record at this place may be of another
        // kind and shorter than a local header.
        int64_t got = read_at(archive.fd, header, 4, offset);
        if (got < 0) { data_state().archive_error = errno; return; }
        if (got < 4) { data_state().archive_error = archive_err_bad_signature; return; }
        uint32_t signature = le32(header);
        if (signature == sig_central_directory) return;
        if (signature != sig_local_header) { data_state().archive_error = archive_err_bad_signature; return; }
        got = read_at(archive.fd, header + 4, local_header_size - 4, offset + 4);
        if (got < 0) { data_state().archive_error = errno; return; }
        if (got < static_cast<int64_t>(local_header_size - 4)) {
            data_state().archive_error = archive_err_bad_signature;
            return;
        }
        const int32_t method = le16(header + 8);
        const uint32_t compressed_size = le32(header + 18);
        const uint32_t size = le32(header + 22);
        const uint16_t name_length = le16(header + 26);
        const uint16_t extra_length = le16(header + 28);

        // Must come before the read below, which fills a buffer of exactly max_name_length bytes.
        // The name has no terminating zero, so its length goes along with it from here on.
        if (name_length > max_name_length) { data_state().archive_error = archive_err_name_too_long; return; }
        char name[max_name_length];
        got = read_at(archive.fd, reinterpret_cast<uint8_t*>(name), name_length,
                      offset + static_cast<int64_t>(local_header_size));
        if (got < 0) { data_state().archive_error = errno; return; }
        if (got < name_length) { data_state().archive_error = archive_err_bad_signature; return; }
        if (extra_length > max_extra_length) { data_state().archive_error = archive_err_extra_too_long; return; }
        const int64_t data_offset =
            offset + static_cast<int64_t>(local_header_size) + name_length + extra_length;
        // The extra field is not looked at, but a header cut off inside it
        // is a damaged record, not an entry.
        if (data_offset > archive.file_size) { data_state().archive_error = archive_err_bad_signature; return; }

        try {
            // In a prefix-named archive, entry "sky.jpg" of "nyx.dat" is found as "nyx\sky.jpg",
            // cut to 255 bytes. The stored name is kept beside it because the index may use that
            // one. The key is computed once here, so lookups only compare strings.
            ArchiveEntry entry;
            entry.stored_name.assign(name, name_length);
            entry.name = archive.prefix_names ? short_str(prefix + "\\" + entry.stored_name)
                                              : entry.stored_name;
            entry.key = archive_name_key(entry.name);
            entry.method = method;
            entry.header_offset = offset;
            entry.data_offset = data_offset;
            entry.compressed_size = compressed_size;
            entry.size = size;
            archive.entries.push_back(std::move(entry));
        } catch (const std::bad_alloc&) {
            // Only this entry is lost; the offset still moves on below, and the walk goes to the
            // next record.
            data_state().archive_error = archive_err_no_memory_entry;
        }
        // An entry whose data runs past the end of the file stays (it reads
        // short); the walk then ends at the missing next record.
        offset = data_offset + compressed_size;
    }
}

// Window runs: offset uint16, length uint16, bytes; each inside the 32 KB
// window, together exactly data_length bytes.
bool window_runs_valid(std::span<const uint8_t> data) {
    std::size_t at = 0;
    while (at < data.size()) {
        // The subtraction cannot wrap, since the loop holds at below the size; the same order of
        // checks protects the run length two lines further on.
        if (data.size() - at < 4) return false;
        const std::size_t run_offset = le16(&data[at]);
        const std::size_t run_length = le16(&data[at + 2]);
        at += 4;
        if (run_length > data.size() - at) return false;
        if (run_offset + run_length > archive_window_size) return false;
        at += run_length;
    }
    return true;
}

// Guards everything read_deflated later takes on faith from a point. inflatePrime accepts at most
// 16 bits at a time, hence the first limit. A window position equal to the window size is allowed
// and means 0, as access_point_history takes it modulo that size.
bool access_point_valid(const AccessPoint& point, const ArchiveEntry& entry) {
    if (point.bit_count() > 16) return false;
    if (point.window_position > archive_window_size) return false;
    if (point.compressed_offset > entry.compressed_size) return false;
    if (point.uncompressed_offset > entry.size) return false;
    return window_runs_valid(point.window_data);
}

// Returns the first match, as archive_find_entry does, so that with duplicate names the points
// land on the entry that lookups deliver. Null means the block names no known entry.
ArchiveEntry* entry_for_index_block(Archive& archive, std::string_view block_name) {
    const std::string key = archive_name_key(block_name);
    for (ArchiveEntry& entry : archive.entries) {
        if (entry.key == key) return &entry;
    }
    // In a prefix-named archive the index still names entries the way the
    // archive itself stores them.
    if (archive.prefix_names) {
        for (ArchiveEntry& entry : archive.entries) {
            if (archive_name_key(entry.stored_name) == key) return &entry;
        }
    }
    return nullptr;
}

// A point that fails the check is dropped without an error: reads then begin at an earlier point
// or at the entry's start, which takes longer but needs no index. Of two points with the same
// compressed offset the first stays.
void attach_access_point(ArchiveEntry& entry, AccessPoint&& point) {
    if (!access_point_valid(point, entry)) return;
    for (const AccessPoint& existing : entry.access_points) {
        if (existing.compressed_offset == point.compressed_offset) return;
    }
    try {
        entry.access_points.push_back(std::move(point));
    } catch (const std::bad_alloc&) {
        set_error_once(archive_err_no_memory_entry);
    }
}

// Parses the "OMZ" index in the comment. Parsing stops where the comment
// ends in the middle of a block; what was read before stays.
void parse_index(Archive& archive, std::span<const uint8_t> comment) {
    if (comment.empty()) return;
    if (comment.size() < archive_index_magic.size() ||
        std::memcmp(comment.data(), archive_index_magic.data(), archive_index_magic.size()) != 0) {
        set_error_once(archive_err_no_index);
        return;
    }
    std::size_t at = archive_index_magic.size();
    while (at < comment.size()) {
        const auto* name_begin = comment.data() + at;
        const auto* name_end = static_cast<const uint8_t*>(
            std::memchr(name_begin, 0, comment.size() - at));
        if (name_end == nullptr) return;
        std::string_view name(reinterpret_cast<const char*>(name_begin),
                              static_cast<std::size_t>(name_end - name_begin));
        at += name.size() + 1;
        // The pointer stays good through the block because parsing adds to an entry's access
        // points but never to the entry list. A null entry does not end the parsing: its records
        // are still stepped over, or the next block's name would be looked for in the wrong place.
        ArchiveEntry* entry = entry_for_index_block(archive, name);
        for (;;) {
            if (at >= comment.size()) return;
            // The marker stands where the first byte of another record would be, so it is tested
            // before asking whether a whole record is left.
            if (comment[at] == access_point_list_end) {
                ++at;
                break;
            }
            if (comment.size() - at < access_point_record_size) return;
            const uint8_t* record = comment.data() + at;
            AccessPoint point;
            point.compressed_offset = le32(record);
            point.uncompressed_offset = le32(record + 4);
            point.bit_state = le32(record + 8);
            point.window_position = le16(record + 12);
            point.data_length = le16(record + 14);
            at += access_point_record_size;
            if (comment.size() - at < point.data_length) return;
            if (entry != nullptr) {
                point.window_data.assign(comment.begin() + static_cast<std::ptrdiff_t>(at),
                                         comment.begin() + static_cast<std::ptrdiff_t>(at + point.data_length));
                attach_access_point(*entry, std::move(point));
            }
            at += point.data_length;
        }
    }
}

// Must run after read_directory, because access points can only be attached to entries that exist.
// Only the last archive_tail_search bytes are read, or the whole file if it is shorter. An archive
// with no end record there simply has no index.
void read_index(Archive& archive) {
    const uint64_t tail_size = std::min<uint64_t>(static_cast<uint64_t>(archive.file_size),
                                                   archive_tail_search);
    std::vector<uint8_t> tail(tail_size);
    int64_t got = read_at(archive.fd, tail.data(), tail_size,
                          archive.file_size - static_cast<int64_t>(tail_size));
    if (got < 0) {
        set_error_once(errno);
        return;
    }
    tail.resize(static_cast<std::size_t>(got));
    // The first end record in the tail, searched from its beginning.
    for (std::size_t i = 0; i + 4 <= tail.size(); ++i) {
        if (le32(&tail[i]) != sig_end_record) continue;
        if (tail.size() - i < end_record_size) return;
        // The comment's length is in the last two of the record's 22 bytes. With the record at
        // tail position 100, the length is at 120 and the comment starts at 122.
        const std::size_t comment_length = le16(&tail[i + 20]);
        const std::size_t comment_start = i + end_record_size;
        // A comment said to run past the end of the file is cut there.
        const std::size_t available = std::min(comment_length, tail.size() - comment_start);
        parse_index(archive, std::span<const uint8_t>(tail).subspan(comment_start, available));
        return;
    }
}

// ---- Reading entries -------------------------------------------------------

// Where the read bytes go: a caller's buffer of fixed size, a vector that
// grows as bytes arrive (so a size field that lies costs nothing), or a
// sink that takes them piece by piece.
struct ReadTarget {
    uint8_t* dst = nullptr;
    std::vector<uint8_t>* grow = nullptr;
    const ArchiveSink* sink = nullptr;
    std::vector<uint8_t> piece;

    // Room for the bytes from produced on, at most want of them.
    uint8_t* room(uint64_t produced, uint64_t want, uint64_t& length) {
        if (sink != nullptr) {
            // The one 64 KiB piece is used again for each round, so a sink that wants to keep
            // bytes must copy them before it returns.
            if (piece.empty()) piece.resize(1u << 16);
            length = std::min<uint64_t>(want, piece.size());
            return piece.data();
        }
        if (grow == nullptr) {
            length = want;
            return dst + produced;
        }
        // Grows only when full, by at least 1 MiB or by its own size, but never beyond what is
        // wanted: an entry of 5 MiB goes through 1, 2, 4 and 5 MiB. Growing may move the storage,
        // so a pointer from an earlier call must not be used after this one.
        if (produced >= grow->size()) {
            uint64_t step = std::max<uint64_t>(grow->size(), 1u << 20);
            grow->resize(static_cast<std::size_t>(produced + std::min(want, step)));
        }
        length = std::min<uint64_t>(want, grow->size() - produced);
        return grow->data() + produced;
    }

    // The bytes just written into the room.
    void commit(const uint8_t* at, uint64_t made) {
        if (sink != nullptr && made > 0) (*sink)(std::span<const uint8_t>(at, made));
    }
};

uint64_t read_stored(const Archive& archive, const ArchiveEntry& entry, uint64_t p, uint64_t n,
                     ReadTarget& target) {
    // A stored entry is its compressed bytes: never read into the records
    // that follow it, nor past the end of the file.
    const uint64_t in_file = static_cast<uint64_t>(
        std::max<int64_t>(0, archive.file_size - entry.data_offset));
    // The smallest of three limits holds. With size 100, compressed size 80 and plenty of file
    // behind it, a read of 50 bytes at 50 gets the 30 bytes up to 80 and reports
    // archive_err_data_ended.
    const uint64_t readable = std::min<uint64_t>({entry.size, entry.compressed_size, in_file});
    const uint64_t want = p < readable ? std::min(n, readable - p) : 0;
    uint64_t produced = 0;
    while (produced < want) {
        uint64_t length = 0;
        uint8_t* room = target.room(produced, want - produced, length);
        int64_t got = read_at(archive.fd, room, length,
                              entry.data_offset + static_cast<int64_t>(p + produced));
        if (got < 0) {
            data_state().archive_error = errno;
            return produced;
        }
        target.commit(room, static_cast<uint64_t>(got));
        produced += static_cast<uint64_t>(got);
        // read_at comes back short only at the end of the file, so asking again would bring
        // nothing.
        if (static_cast<uint64_t>(got) < length) break;
    }
    if (produced < n) data_state().archive_error = archive_err_data_ended;
    return produced;
}

// Strictly before p, not at it; for p = 0 there is none, and decoding starts at the entry's
// beginning. The points need not be sorted, so all are looked at.
const AccessPoint* access_point_before(const ArchiveEntry& entry, uint64_t p) {
    const AccessPoint* best = nullptr;
    for (const AccessPoint& point : entry.access_points) {
        if (point.uncompressed_offset < p &&
            (best == nullptr || point.uncompressed_offset > best->uncompressed_offset)) {
            best = &point;
        }
    }
    return best;
}

// The decoder's history at an access point: its window runs copied into
// an empty 32 KB window, handed to zlib oldest byte first.
std::vector<uint8_t> access_point_history(const AccessPoint& point) {
    std::vector<uint8_t> window(archive_window_size, 0);
    const std::vector<uint8_t>& data = point.window_data;
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
        const std::size_t run_offset = le16(&data[at]);
        const std::size_t run_length = le16(&data[at + 2]);
        at += 4;
        std::memcpy(window.data() + run_offset, data.data() + at, run_length);
        at += run_length;
    }
    const std::size_t write_position = point.window_position % archive_window_size;
    std::rotate(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(write_position),
                window.end());
    return window;
}

// Negative window bits select raw deflate, as archive entries carry no zlib header or checksum.
// The object cannot be copied, because zlib's internal state refers back to its z_stream and must
// be ended exactly once.
struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// Decodes forward from the nearest access point, or from the start, throws away the output before
// p, and then delivers up to n bytes to the target. Whatever was delivered before an error stays
// counted in the result, which is how a damaged entry can still load in part.
uint64_t read_deflated(const Archive& archive, const ArchiveEntry& entry, uint64_t p, uint64_t n,
                       ReadTarget& target) {
    const uint64_t in_file = static_cast<uint64_t>(
        std::max<int64_t>(0, archive.file_size - entry.data_offset));
    const uint64_t input_limit =
        std::min<uint64_t>(uint64_t{entry.compressed_size} + inflate_input_slack, in_file);

    Inflater inflater;
    if (!inflater.ready) {
        data_state().archive_error = archive_err_no_memory_entry;
        return 0;
    }
    z_stream& zs = inflater.stream;
    uint64_t input_at = 0;  // from the entry's data start
    uint64_t position = 0;  // uncompressed position of the decoder's next byte
    if (const AccessPoint* point = access_point_before(entry, p)) {
        input_at = point->compressed_offset;
        position = point->uncompressed_offset;
        if (point->data_length > 0) {
            std::vector<uint8_t> history = access_point_history(*point);
            inflateSetDictionary(&zs, history.data(), static_cast<uInt>(history.size()));
        }
        if (point->bit_count() > 0) {
            // A deflate block may begin in the middle of a byte. The bits left over from the byte
            // before compressed_offset are pushed in ahead of the input; with a count of 3 the
            // mask is 7, so only the low three bits of the value go in.
            inflatePrime(&zs, static_cast<int>(point->bit_count()),
                         static_cast<int>(point->bit_value() & ((1u << point->bit_count()) - 1)));
        }
    }

    std::vector<uint8_t> input(16384);
    std::vector<uint8_t> discard(position < p ? archive_window_size : 0);
    uint64_t produced = 0;
    while (produced < n) {
        // Input is fetched only once the decoder has used all of the last piece, since next_in is
        // set back to the buffer's start and any unread bytes would be overwritten.
        if (zs.avail_in == 0) {
            if (input_at >= input_limit) {
                data_state().archive_error = archive_err_data_ended;
                break;
            }
            const uint64_t chunk = std::min<uint64_t>(input.size(), input_limit - input_at);
            int64_t got = read_at(archive.fd, input.data(), chunk,
                                  entry.data_offset + static_cast<int64_t>(input_at));
            if (got < 0) {
                data_state().archive_error = errno;
                break;
            }
            if (got == 0) {
                data_state().archive_error = archive_err_data_ended;
                break;
            }
            input_at += static_cast<uint64_t>(got);
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        const bool skipping = position < p;
        uint64_t room_length = 0;
        uint8_t* room = nullptr;
        if (skipping) {
            room = discard.data();
            // Ends the thrown-away part exactly at p, so that the first delivered byte is the one
            // asked for. From position 0 to p = 40000 it takes at least two rounds, of at most
            // 32768 and 7232 bytes.
            room_length = std::min<uint64_t>(discard.size(), p - position);
        } else {
            room = target.room(produced, n - produced, room_length);
            // avail_out is narrower than the 64-bit length, so a larger room is filled in several
            // rounds instead of having its size cut by the cast.
            room_length = std::min<uint64_t>(room_length, 1u << 30);
        }
        zs.next_out = room;
        zs.avail_out = static_cast<uInt>(room_length);
        const int ret = inflate(&zs, Z_NO_FLUSH);
        const uint64_t made = room_length - zs.avail_out;
        if (skipping) {
            position += made;
        } else {
            target.commit(room, made);
            produced += made;
        }
        // Comes before the look at ret: a stream that ends with the very last byte asked for is a
        // success, not data that ended too early.
        if (produced >= n) break;
        if (ret == Z_STREAM_END) {
            data_state().archive_error = archive_err_data_ended;
            break;
        }
        if (ret == Z_MEM_ERROR) {
            data_state().archive_error = archive_err_no_memory_entry;
            break;
        }
        // Z_BUF_ERROR with no input left only means that the decoder wants more, and the next
        // round fetches it. With input still there it would mean no progress, and the loop would
        // never end.
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && zs.avail_in == 0)) {
            data_state().archive_error = archive_err_bad_data;
            break;
        }
    }
    return produced;
}

uint64_t read_entry(const Archive& archive, const ArchiveEntry& entry, uint64_t p, uint64_t n,
                    ReadTarget& target) {
    // Each read starts with a clean code, so afterwards a nonzero one belongs to this read. A read
    // at exactly the entry's end returns 0 without an error, while one beyond it is an error.
    data_state().archive_error = 0;
    if (archive.fd < 0) {
        data_state().archive_error = archive_err_not_open;
        return 0;
    }
    if (p > entry.size) {
        data_state().archive_error = archive_err_seek_beyond_end;
        return 0;
    }
    // The subtraction cannot wrap, because a p beyond the size was turned away above. A request
    // running past the end is shortened without an error.
    n = std::min<uint64_t>(n, entry.size - p);
    if (n == 0) return 0;
    if (entry.method == archive_method_stored) return read_stored(archive, entry, p, n, target);
    if (entry.method != archive_method_deflate) {
        data_state().archive_error = archive_err_bad_method;
        return 0;
    }
    return read_deflated(archive, entry, p, n, target);
}

// ---- Loose files on disk -----------------------------------------------

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

// An empty dir stands for the working directory and yields a relative path; the root already ends
// in a slash and gets no second one.
std::string path_join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

// The names in dir that equal name but for letter case, in byte order so
// that the choice among several does not depend on the directory's order.
std::vector<std::string> names_ignoring_case(const std::string& dir, std::string_view name) {
    std::vector<std::string> found;
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr) return found;
    while (const dirent* item = ::readdir(listing)) {
        std::string_view candidate(item->d_name);
        if (candidate != name && same_letters(candidate, name)) found.emplace_back(candidate);
    }
    ::closedir(listing);
    std::sort(found.begin(), found.end());
    return found;
}

// ---- The load slots --------------------------------------------------------

int32_t take_slot() {
    FileLoadArea& area = data_state().load_area;
    if (area.slot1_in_use) {
        area.slot2_in_use = true;
        return file_slot2_start;
    }
    area.slot1_in_use = true;
    area.slot2_in_use = false;
    return file_slot1_start;
}

void set_buffer(FileBuffer& buf, int32_t start, std::shared_ptr<const std::vector<uint8_t>> bytes) {
    buf.start = start;
    buf.pos = start;
    // Has to be computed before the move below empties the pointer. The cast fits because the
    // loaders hold every file to largest_file(start).
    buf.end = start + static_cast<int32_t>(bytes->size());
    buf.bytes = std::move(bytes);
}

// Largest file whose end still fits the int32 offsets of a FileBuffer.
uint64_t largest_file(int32_t start) { return static_cast<uint64_t>(INT32_MAX - start); }

// Returns an empty vector on failure, never a null pointer, since set_buffer dereferences the
// result. The reason is left in archive_error.
std::shared_ptr<const std::vector<uint8_t>> read_loose_file(const std::string& path, int32_t start) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        data_state().archive_error = errno;
        return bytes;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        data_state().archive_error = errno;
    } else if (static_cast<uint64_t>(info.st_size) > largest_file(start)) {
        data_state().archive_error = EFBIG;
    } else {
        bytes->resize(static_cast<std::size_t>(info.st_size));
        int64_t got = read_at(fd, bytes->data(), bytes->size(), 0);
        if (got < 0) {
            data_state().archive_error = errno;
            got = 0;
        }
        // Trims the buffer to what arrived, in case the file became shorter between fstat and the
        // read.
        bytes->resize(static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// Like read_loose_file, gives an empty vector and an error code when nothing can be loaded. The
// vector may have grown further than the decoder came, so it is cut to the bytes really delivered
// at the end.
std::shared_ptr<const std::vector<uint8_t>> read_archived_file(std::string_view name, int32_t start) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    const Archive* archive = nullptr;
    const ArchiveEntry* entry = archive_find(name, &archive);
    if (entry == nullptr) return bytes;
    if (entry->size > largest_file(start)) {
        data_state().archive_error = EFBIG;
        return bytes;
    }
    ReadTarget target;
    target.grow = bytes.get();
    uint64_t got = read_entry(*archive, *entry, 0, entry->size, target);
    // A damaged entry loads as far as it could be read.
    bytes->resize(static_cast<std::size_t>(got));
    return bytes;
}

// Reads as 0 outside the content, also for a buffer that was never loaded. The content ends at the
// stored bytes or at buf.end, whichever comes first.
uint8_t byte_at(const FileBuffer& buf, int64_t pos) {
    const int64_t offset = pos - buf.start;
    const int64_t valid = buf.bytes ? std::min<int64_t>(static_cast<int64_t>(buf.bytes->size()),
                                                        int64_t{buf.end} - buf.start)
                                    : 0;
    return (offset >= 0 && offset < valid) ? (*buf.bytes)[static_cast<std::size_t>(offset)] : 0;
}

// Saturates instead of overflowing, so a cursor pushed far past the end stays past the end and
// does not turn negative.
int32_t advance(int32_t pos, int64_t by) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{pos} + by, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- Public interface --------------------------------------------------------

std::string archive_error_text(int32_t code) {
    switch (code) {
        case archive_err_none: return "no error";
        case archive_err_not_found: return "file not found on disk nor in any mounted archive";
        case archive_err_no_memory_entry: return "no memory for an entry record or an access point";
        case archive_err_no_memory_archive: return "no memory for an archive record";
        case archive_err_not_open: return "operation on a file that is not open";
        case archive_err_seek_beyond_end: return "seek beyond the end of an entry";
        case archive_err_bad_signature:
            return "a record begins neither with a local header nor with the central directory";
        case archive_err_name_too_long: return "entry name longer than 255 bytes";
        case archive_err_extra_too_long: return "entry extra field longer than 255 bytes";
        case archive_err_data_ended: return "compressed data ended before the requested bytes";
        case archive_err_bad_data: return "invalid compressed data";
        case archive_err_bad_method: return "compression method other than stored or deflate";
        case archive_err_no_index: return "the archive comment does not begin with \"OMZ\"";
        // Any code without a case of its own is taken as an errno value from a system call.
        default: return std::strerror(code);
    }
}

// "Gfx/Sky.jpg" and "GFX\SKY.JPG" both give the key "GFX\SKY.JPG". Letters outside ASCII keep
// their case and must match exactly.
std::string archive_name_key(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = c == '/' ? '\\' : ascii_upper(c);
    return key;
}

namespace {
std::string disk_path_anywhere(std::string_view name);
}  // namespace

// Returns null only if the record cannot be allocated or the file cannot be opened as one. A
// damaged archive is mounted with the entries found so far, and the error code tells of the
// damage, so a non-null result alone does not mean that all went well. The returned pointer stays
// valid while other archives are mounted, because the list holds pointers to the records.
Archive* archive_mount(std::string_view path, int32_t prefix_names) {
    data_state().archive_error = 0;
    std::unique_ptr<Archive> archive;
    try {
        archive = std::make_unique<Archive>();
        archive->path = std::string(path);
    } catch (const std::bad_alloc&) {
        data_state().archive_error = archive_err_no_memory_archive;
        return nullptr;
    }
    archive->prefix_names = prefix_names;
    // The archive's name gets the same case-blind lookup as content names.
    const std::string disk_path = disk_path_anywhere(archive->path);
    // If the walk finds nothing, the path is opened as given, which either works or leaves the
    // errno to report.
    archive->fd = ::open(disk_path.empty() ? archive->path.c_str() : disk_path.c_str(),
                         O_RDONLY | O_CLOEXEC);
    if (archive->fd < 0) {
        data_state().archive_error = errno;
        return nullptr;
    }
    struct stat info {};
    // Opening a directory for reading succeeds on Linux, so it has to be recognised here.
    if (::fstat(archive->fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        data_state().archive_error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(archive->fd);
        return nullptr;
    }
    archive->file_size = info.st_size;
    read_directory(*archive);
    read_index(*archive);
    data_state().archive_list.push_back(std::move(archive));
    return data_state().archive_list.back().get();
}

// The pointer is only compared, never followed, until it is found in the list; an archive that is
// not mounted is ignored. Entry pointers from a removed archive are invalid afterwards.
void archive_unmount(const Archive* archive) {
    auto& archive_list = data_state().archive_list;
    auto it = std::find_if(archive_list.begin(), archive_list.end(),
                           [archive](const auto& mounted) { return mounted.get() == archive; });
    if (it == archive_list.end()) return;
    if ((*it)->fd >= 0) ::close((*it)->fd);
    archive_list.erase(it);
}

// Paths and prefix modes are copied first, since unmounting destroys the records that hold them.
// The order, and with it which archive wins a name, is kept. An archive that no longer opens drops
// out of the list, and all earlier Archive and entry pointers become invalid.
void archive_remount_all() {
    std::vector<std::pair<std::string, int32_t>> mounted;
    for (const auto& archive : data_state().archive_list) mounted.emplace_back(archive->path, archive->prefix_names);
    archive_unmount_all();
    int32_t first_error = 0;
    for (const auto& [path, prefix_names] : mounted) {
        archive_mount(path, prefix_names);
        // Every mount clears the code, so the first failure is saved here and put back after the
        // loop.
        if (first_error == 0) first_error = data_state().archive_error;
    }
    data_state().archive_error = first_error;
}

void archive_unmount_all() {
    for (auto& archive : data_state().archive_list) {
        if (archive->fd >= 0) ::close(archive->fd);
        archive->fd = -1;
    }
    data_state().archive_list.clear();
}

const ArchiveEntry* archive_find_entry(const Archive& archive, std::string_view name) {
    const std::string key = archive_name_key(name);
    for (const ArchiveEntry& entry : archive.entries) {
        if (entry.key == key) return &entry;
    }
    return nullptr;
}

// The archive mounted first wins when several contain the name. On failure the output pointer is
// left as it was; on success an older error code is not cleared.
const ArchiveEntry* archive_find(std::string_view name, const Archive** archive) {
    for (const auto& mounted : data_state().archive_list) {
        if (const ArchiveEntry* entry = archive_find_entry(*mounted, name)) {
            if (archive != nullptr) *archive = mounted.get();
            return entry;
        }
    }
    data_state().archive_error = archive_err_not_found;
    return nullptr;
}

// dst needs room for n bytes or for the rest of the entry from p, whichever is less. A result
// below n is either the entry's end or an error, and archive_error tells which.
uint64_t archive_entry_read(const Archive& archive, const ArchiveEntry& entry, uint64_t p,
                            uint64_t n, uint8_t* dst) {
    ReadTarget target;
    target.dst = dst;
    return read_entry(archive, entry, p, n, target);
}

// The sink gets pieces of at most 64 KiB, in order, beginning at p. Pieces already handed over are
// not taken back if an error follows.
uint64_t archive_entry_stream(const Archive& archive, const ArchiveEntry& entry, uint64_t p,
                              uint64_t n, const ArchiveSink& sink) {
    ReadTarget target;
    target.sink = &sink;
    return read_entry(archive, entry, p, n, target);
}

namespace {

// Whether a path found on disk lies inside the data directory (the working
// directory now), after every symbolic link and ".." is resolved.
bool inside_data_dir(const std::string& path) {
    char real[PATH_MAX];
    char base[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr || ::realpath(".", base) == nullptr) return false;
    const std::string_view dir(base), file(real);
    // The root is the one resolved directory that ends in a slash, so the comparison below would
    // not fit it.
    if (dir == "/") return true;
    // The slash after the prefix matters: with the data directory "/data/show", the file
    // "/data/show2/a" has the same beginning but lies outside.
    return file.size() > dir.size() && file.substr(0, dir.size()) == dir && file[dir.size()] == '/';
}

// The case-blind walk of file_disk_path; names are taken as they are, an
// absolute name from the root and ".." as the parent.
std::string disk_path_anywhere(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t next = name.find_first_of("\\/", at);
        if (next == std::string_view::npos) next = name.size();
        // Empty parts are dropped, so doubled slashes count as one. The leading slash is lost here
        // too and is put back below from the name's first character.
        if (next > at) parts.push_back(name.substr(at, next - at));
        at = next + 1;
    }
    if (parts.empty()) return {};
    std::string dir = (name.front() == '\\' || name.front() == '/') ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        const bool last = i + 1 == parts.size();
        if (part == "." || part == "..") {
            // A name that ends in "." or ".." stands for a directory and can never be a file.
            if (last) return {};
            dir = path_join(dir, part);
            continue;
        }
        std::vector<std::string> candidates{std::string(part)};
        bool resolved = false;
        for (std::size_t c = 0; c < candidates.size() && !resolved; ++c) {
            const std::string path = path_join(dir, candidates[c]);
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0) {
                if (!last && S_ISDIR(info.st_mode)) {
                    dir = path;
                    resolved = true;
                } else if (last && S_ISREG(info.st_mode) && candidates[c].front() != '.') {
                    return path;
                }
            }
            // The exact spelling failed: try the other spellings once.
            if (c == 0 && !resolved) {
                std::vector<std::string> more = names_ignoring_case(dir, part);
                candidates.insert(candidates.end(), more.begin(), more.end());
            }
        }
        if (!resolved) return {};
    }
    return {};
}

}  // namespace

std::string file_disk_path(std::string_view name) {
    // Names come from content files: the file a name finds must lie inside
    // the data directory, whether the name goes there from the root, by
    // "..", or through a link. A name that leaves it is not on disk (the
    // archives may still have it); links that stay inside are followed as
    // usual.
    std::string path = disk_path_anywhere(name);
    if (path.empty() || !inside_data_dir(path)) return {};
    return path;
}

// A file on disk takes precedence over one of the same name in an archive. If it is there but
// cannot be read, the archives are not asked; the buffer is empty and the error is set. A slot is
// taken even when nothing is found, so each load needs its file_close.
void file_load(FileBuffer& buf, std::string_view name) {
    data_state().archive_error = 0;
    const ShortStr wanted = short_str(name);
    const int32_t start = take_slot();
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    const std::string path = file_disk_path(wanted);
    if (!path.empty()) {
        bytes = read_loose_file(path, start);
    } else {
        bytes = read_archived_file(wanted, start);
    }
    set_buffer(buf, start, std::move(bytes));
}

// Copies the bytes, so the caller's memory may go away afterwards. It takes a slot like file_load
// and needs a file_close as well, but leaves archive_error alone.
void file_load_bytes(FileBuffer& buf, std::span<const uint8_t> bytes) {
    const int32_t start = take_slot();
    const std::size_t size = std::min<uint64_t>(bytes.size(), largest_file(start));
    set_buffer(buf, start, std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
}

// Always fills count bytes and always moves the cursor by count, with zeros where the file has
// none. In a file of 10 bytes with the cursor at 8, reading 4 gives the last two bytes and two
// zeros, and leaves the cursor at 12. Callers that must notice the end compare pos with end.
void file_read(FileBuffer& buf, void* dst, int32_t count) {
    if (count <= 0) return;
    auto* out = static_cast<uint8_t*>(dst);
    const int64_t first = int64_t{buf.pos} - buf.start;
    const int64_t valid = buf.bytes ? std::min<int64_t>(static_cast<int64_t>(buf.bytes->size()),
                                                        int64_t{buf.end} - buf.start)
                                    : 0;
    std::memset(out, 0, static_cast<std::size_t>(count));
    const int64_t from = std::max<int64_t>(first, 0);
    const int64_t to = std::min<int64_t>(first + count, valid);
    if (from < to) {
        std::memcpy(out + (from - first), buf.bytes->data() + from, static_cast<std::size_t>(to - from));
    }
    buf.pos = advance(buf.pos, count);
}

// A line ends at a carriage return; the byte after it is skipped unseen, as the line feed of the
// pair. A line feed alone ends nothing and stays in the text. After 255 bytes the line is cut and
// the next call carries on with the rest. At the end the result is empty, just as for an empty
// line, so loops must test pos against end.
ShortStr file_read_line(FileBuffer& buf) {
    ShortStr line;
    if (buf.pos >= buf.end) return line;
    uint8_t c = 0;
    for (;;) {
        c = byte_at(buf, buf.pos);
        buf.pos = advance(buf.pos, 1);
        if (c == 13) break;
        line.push_back(static_cast<char>(c));
        if (buf.pos >= buf.end || line.size() >= short_str_max) break;
    }
    if (c == 13) buf.pos = advance(buf.pos, 1);
    return line;
}

// A view into the buffer's own bytes, not a copy: it lasts only as long as some buffer holds them.
// The cursor does not move.
std::span<const uint8_t> file_remaining(const FileBuffer& buf) {
    if (!buf.bytes) return {};
    const int64_t first = int64_t{buf.pos} - buf.start;
    const int64_t valid = std::min<int64_t>(static_cast<int64_t>(buf.bytes->size()),
                                            int64_t{buf.end} - buf.start);
    if (first < 0 || first >= valid) return {};
    return std::span<const uint8_t>(*buf.bytes).subspan(static_cast<std::size_t>(first),
                                                       static_cast<std::size_t>(valid - first));
}

// Does not look at which buffer is closed: slot 2 is freed first, then slot 1, so nested loads
// have to be closed in reverse order. The buffer keeps its bytes and can still be read.
void file_close(FileBuffer&) {
    FileLoadArea& area = data_state().load_area;
    if (area.slot2_in_use) {
        area.slot2_in_use = false;
    } else {
        area.slot1_in_use = false;
    }
}

// Loads the whole file for its first bytes and frees the slot again. A missing or short file gives
// zeros in place of what it lacks.
void file_read_header(std::string_view name, std::span<uint8_t, file_header_size> dst) {
    FileBuffer buf;
    file_load(buf, name);
    file_read(buf, dst.data(), static_cast<int32_t>(dst.size()));
    file_close(buf);
}

void file_area_release() {
    data_state().load_area = FileLoadArea{};
}

// The start that the next load would get, without taking the slot; it must choose the same way as
// take_slot.
int32_t file_next_slot_start() {
    return data_state().load_area.slot1_in_use ? file_slot2_start : file_slot1_start;
}

void data_reset() {
    // Comes first, while the list still holds the descriptors to close; the assignment below then
    // replaces the whole state, slots and error code included.
    archive_unmount_all();
    data_state() = DataState{};
}
