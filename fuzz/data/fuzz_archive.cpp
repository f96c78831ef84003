// Mounts any byte sequence as an archive and reads every entry it yields:
// whole, from the middle (through each access point) and piece by piece.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/archive_local.h"

namespace {

int archive_fd() {
    static int fd = memfd_create("archive", 0);
    return fd;
}

void read_range(const Archive& archive, const ArchiveEntry& entry, uint64_t p, uint64_t n) {
    n = std::min<uint64_t>(n, 1u << 18);
    std::vector<uint8_t> out(n);
    uint64_t got = archive_entry_read(archive, entry, p, n, out.data());
    if (got > n) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = archive_fd();
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
    if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    archive_unmount_all();
    const int32_t prefix = size > 0 ? (data[size - 1] & 1) : 0;
    Archive* archive = archive_mount("/proc/self/fd/" + std::to_string(fd), prefix);
    if (archive == nullptr) return 0;
    std::size_t checked = 0;
    for (const ArchiveEntry& entry : archive->entries) {
        if (++checked > 32) break;
        read_range(*archive, entry, 0, entry.size);
        read_range(*archive, entry, entry.size / 2, 4096);
        read_range(*archive, entry, entry.size, 1);
        read_range(*archive, entry, uint64_t{entry.size} + 1, 1);
        for (const AccessPoint& point : entry.access_points) {
            read_range(*archive, entry, uint64_t{point.uncompressed_offset} + 1, 512);
        }
        uint64_t streamed = 0;
        archive_entry_stream(*archive, entry, 1, 1u << 20,
                             [&](std::span<const uint8_t> piece) { streamed += piece.size(); });
        // Loading by name, where no loose file of that name is in the way.
        // Two entries may carry the same name; the first one wins, so the
        // loaded size is bounded by that entry's, not by this one's.
        const Archive* found_in = nullptr;
        const ArchiveEntry* found = archive_find(entry.name, &found_in);
        if (found != nullptr && found->size <= (1u << 20) && file_disk_path(entry.name).empty()) {
            FileBuffer buf;
            file_load(buf, entry.name);
            if (buf.end - buf.pos > static_cast<int64_t>(found->size)) std::abort();
            file_close(buf);
        }
    }
    return 0;
}
