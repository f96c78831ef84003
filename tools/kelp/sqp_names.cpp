// The scene scripts' names for the timeline compiler's checks: what the
// sprites, move lists, scenes and materials of a show are called, read with
// the engine's own line reader (which upper-cases as the show does).

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "check_content.h"
#include "data/archive_local.h"
#include "kelp.h"
#include "sqp_compile.h"

namespace {

namespace fs = std::filesystem;

// A file of a folder by the engine's name ("scr\\script_nyx.ini"), whatever
// the letter case of the name on disk.
bool read_loose(const fs::path& dir, std::string_view name, std::vector<uint8_t>& bytes) {
    fs::path at = dir;
    std::string part;
    auto step = [&](const std::string& wanted) {
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(at, ec))
            if (archive_name_key(e.path().filename().string()) == archive_name_key(wanted)) {
                at = e.path();
                return true;
            }
        return false;
    };
    for (char c : name) {
        if (c == '\\' || c == '/') {
            if (!step(part)) return false;
            part.clear();
        } else {
            part += c;
        }
    }
    if (!step(part)) return false;
    std::error_code ec;
    return fs::is_regular_file(at, ec) && kelp::read_file(at.string(), bytes) && !bytes.empty();
}

bool read_entry(const Archive* archive, std::string_view name, std::vector<uint8_t>& bytes) {
    if (!archive) return false;
    const ArchiveEntry* entry = archive_find_entry(*archive, name);
    if (!entry) return false;
    bytes.resize(entry->size);
    bytes.resize(archive_entry_read(*archive, *entry, 0, entry->size, bytes.data()));
    return !bytes.empty();
}

void collect(std::span<const uint8_t> bytes, kelp::SqpSceneNames& names) {
    kelp_check::ScriptWalker w(bytes);
    while (w.next()) {
        if (w.count() < 1 || (w.key() != "PARAM" && w.key() != "SCENENAME")) continue;
        const std::string section = w.section();
        const std::string name = w.value(0);
        if (section == "MATERIALS" && w.key() == "PARAM") names.materials.push_back(name.substr(0, 100));
        else if (section == "SPRITES" && w.key() == "PARAM") names.sprites.push_back(name);
        else if (section == "MOVELISTS" && w.key() == "PARAM") names.movelists.push_back(name);
        else if (section == "3DS" && w.key() == "SCENENAME") names.scenes.push_back(name);
    }
}

}  // namespace

bool kelp::sqp_scene_names(const fs::path& source, const fs::path& data_dir, SqpSceneNames& names) {
    names = {};
    bool any = false;
    if (!data_dir.empty()) {
        // As the show loads them: a loose file first, then nyx.dat.
        const Archive* archive = nullptr;
        std::error_code ec;
        if (fs::is_regular_file(data_dir / "nyx.dat", ec)) {
            archive = archive_mount((data_dir / "nyx.dat").string(), 0);
        }
        for (const char* name : kelp_check::scene_script_names) {
            std::vector<uint8_t> bytes;
            if (!read_loose(data_dir, name, bytes) && !read_entry(archive, name, bytes)) continue;
            collect(bytes, names);
            any = true;
        }
        if (archive) archive_unmount(archive);
        return any;
    }
    // The content folder: the scripts lie beside the timeline's source.
    const fs::path dir = source.parent_path().empty() ? fs::path(".") : source.parent_path();
    for (const char* name : kelp_check::scene_script_names) {
        std::vector<uint8_t> bytes;
        const std::string_view base = std::string_view(name).substr(std::string_view(name).find('\\') + 1);
        if (!read_loose(dir, base, bytes)) continue;
        collect(bytes, names);
        any = true;
    }
    return any;
}
