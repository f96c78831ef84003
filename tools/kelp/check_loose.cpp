// kelp check: loose files that shadow archive entries. The engine looks a
// name up on disk before it looks in nyx.dat, so a file left beside the
// archive (by a tool, or by hand) wins over the entry of the same name,
// however new the archive is. Such a file is reported when its bytes differ
// from the entry's: then the show plays something else than the archive
// holds, and nothing else in the show tells.

#include <string>
#include <vector>

#include "check_content.h"
#include "data/archive_local.h"
#include "kelp.h"

namespace kelp_check {

void check_loose_files(Report& report) {
    for (const auto& archive : data_state().archive_list) {
        for (const ArchiveEntry& entry : archive->entries) {
            // Only the first entry of a name is ever read.
            if (archive_find_entry(*archive, entry.name) != &entry) continue;
            const std::string loose = file_disk_path(entry.name);
            if (loose.empty()) continue;
            std::vector<uint8_t> on_disk;
            if (!kelp::read_file(loose, on_disk)) continue;
            std::vector<uint8_t> packed(entry.size);
            const uint64_t got = archive_entry_read(*archive, entry, 0, entry.size, packed.data());
            if (got == entry.size && packed == on_disk) continue;
            report.warning(loose, "this loose file overrides the entry \"" + entry.stored_name + "\" of " +
                                      archive->path + ", whose bytes differ (" + std::to_string(on_disk.size()) +
                                      " bytes here, " + std::to_string(entry.size) +
                                      " in the archive): the show reads this file, not the archive's; remove it "
                                      "to play what the archive holds");
        }
    }
}

}  // namespace kelp_check
