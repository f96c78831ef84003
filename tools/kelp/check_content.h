// kelp check: the author's linter for a show directory. The parts here are
// called by cmd_check.cpp in the order the engine loads the show: the
// scene scripts' materials, then their sprites and move lists, then the
// timeline, which is checked against everything defined before it and
// against the music's length.
//
// Every check reads the content through the engine's own code: the file
// layer (nyx.dat plus loose files), the sectioned text reader, the sprite
// loader, the timeline reader and the command table. Names are matched as
// the engine matches them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/files.h"

struct Scene;

namespace kelp_check {

enum class Severity { warning, error, note };

struct Finding {
    Severity severity;
    std::string where;  // "scr\script_nyx.ini:12", "scr\script.sqp: event 3 \"intro\""
    std::string text;
};

struct Report {
    std::vector<Finding> findings;
    void error(std::string where, std::string text);
    void warning(std::string where, std::string text);
    // Not a fault: something the author may not expect (nothing to fix).
    void note(std::string where, std::string text);
    int errors() const;
    int warnings() const;
    int notes() const;
};

// What the scene scripts define, in loading order, with where.
struct MaterialDef {
    std::string name;  // as stored: upper case, cut to 100 characters
    std::string source;
    bool empty_picture = false;  // source "?"
    int32_t picture_size = 0;    // an empty picture's size; 0 for "?" (the display's)
    int32_t width = 0;           // level 0 as the source gives it; 0 when unknown or the display's
    int32_t height = 0;
    bool mipmapped = false;      // filter "MIP": a mipmap chain
    bool compressible = false;   // stored compressed when the launcher's compression option is on
    std::string where;
};
struct SpriteDef {
    std::string name;
    std::string where;
};
struct MoveListDef {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string where;
};
struct SceneDef {
    std::string name;  // as the engine names it: the model file name, upper case
    std::string where;
    bool shadowed = false;  // "SHADOW" on: the scene runs the shadow pass
};
struct Content {
    std::vector<MaterialDef> materials;
    std::vector<SpriteDef> sprites;
    std::vector<MoveListDef> movelists;
    std::vector<SceneDef> scenes;
};

// The four scene scripts, in the order the engine loads them.
inline constexpr const char* scene_script_names[] = {
    "scr\\script_kaktus.ini", "scr\\script_guitar.ini", "scr\\script_nyx.ini",
    "scr\\script_shroom.ini"};
inline constexpr const char* timeline_name = "scr\\script.sqp";
inline constexpr const char* music_stream_name = "strom.mp3";
inline constexpr const char* music_module_name = "zumm#02x.xm";

// Loads a file as the engine does (loose file, then the mounted archives).
// False when it is missing or empty, which the engine cannot tell apart.
bool load_content_file(std::string_view name, std::vector<uint8_t>& bytes);

// Lines must end in CR LF: the engine ends a line at a CR and drops the
// byte after it.
void check_line_ends(std::string_view file, std::span<const uint8_t> bytes, Report& report);

// The "MATERIALS" section: every file a definition names, program sizes,
// keywords. Appends the materials to content.
void check_materials(std::string_view file, std::span<const uint8_t> bytes, Content& content,
                     Report& report);

// The "SPRITES" and "MOVELISTS" sections, each line run through the
// engine's own loader; materials resolved against all scripts' materials.
void check_definitions(std::string_view file, std::span<const uint8_t> bytes, Content& content,
                       Report& report);

// The 3D sections "3DS", "LODTERRAIN", "OBJS" and "LIGHTS": keys, value
// counts, model files (lights, cameras, face counts), bump images and
// materials, and options that reach no open scene. Appends the scenes to
// content. Called for every script after all materials, as in loading.
void check_scenes(std::string_view file, std::span<const uint8_t> bytes, Content& content, Report& report);

// Scenes that no "SCENE3D" "RENDER" of the timeline selects (by a part of
// the scene's name): they are loaded and never drawn.
void check_scene_selection(std::span<const uint8_t> timeline_bytes, const Content& content, Report& report);

// Shadowed scenes that the timeline renders while the stencil may hold
// something: no earlier layer of the frame cleared it since it was last
// written (check_shadows.cpp).
void check_stencil_clears(std::span<const uint8_t> timeline_bytes, const Content& content, Report& report);

// Casters of a shadowed scene whose shadow volumes (100 units long, past the
// far plane) can leave all other geometry of the scene at frame 0.
void check_shadow_volumes(const std::string& where, const ::Scene& scene, std::span<const bool> casters,
                          Report& report);

// The music files as the sound layer opens them. last_frame is the last
// frame whose time lies inside the stream (-1 when there is no stream).
struct MusicInfo {
    bool stream_ok = false;
    int32_t length_ms = 0;
    int32_t last_frame = -1;
};
MusicInfo check_music(Report& report);

// The lines of the timeline's source, when it is at hand and compiles to
// the very timeline checked: findings on an event or a command then name
// the source line it was written on.
struct TimelineSourceLines {
    std::string path;
    std::vector<std::size_t> events;                 // the line of each event
    std::vector<std::vector<std::size_t>> commands;  // of each event's commands
};

// The timeline: structure, end frame against the music, every command and
// parameter word against the engine's command table, and every name.
void check_timeline(std::span<const uint8_t> bytes, const Content& content, const MusicInfo& music,
                    Report& report, const TimelineSourceLines* source = nullptr);

// The line number of the line that ends just before pos (the position the
// engine's reader stands at after reading it), counting lines as the
// engine's line reader splits them.
int line_number_at(std::span<const uint8_t> bytes, std::size_t pos);

// The fewest values with which a row of the section's key acts (the rows
// of the loaders, data/files.h); 0 when no row has the key.
template <class Reader>
int fewest_values(std::span<const TextKeyRow<Reader>> rows, std::string_view section, std::string_view key) {
    int fewest = text_values_any;
    bool found = false;
    for (const TextKeyRow<Reader>& r : rows)
        if (r.section == section && r.key == key) {
            fewest = std::min(fewest, static_cast<int>(r.min_values));
            found = true;
        }
    return found ? fewest : 0;
}

// "kelp check keys": the reference of the scene scripts' keys, read from
// the loaders' rows; markdown for docs/scene_keys.md.
std::string scene_keys_reference(bool markdown);

// Walks a scene script with the engine's reader, remembering the section,
// the line number and the split values of every definition line.
class ScriptWalker {
public:
    explicit ScriptWalker(std::span<const uint8_t> bytes) : bytes_(bytes) { file_load_bytes(buf_, bytes); }

    // The next definition line (not a section header); false at the end.
    bool next() {
        headers_.clear();
        for (;;) {
            if (buf_.pos >= buf_.end) return false;
            ShortStr line;
            int32_t is_section = 0;
            text_next_line(buf_, line, is_section);
            line_ = line_number_at(bytes_, static_cast<std::size_t>(buf_.pos - buf_.start));
            if (is_section != 0) {
                section_ = line;
                headers_.push_back(line);
                continue;
            }
            if (line.empty()) return false;
            text_ = line;
            count_ = text_split_key_values(line, key_, values_);
            return true;
        }
    }

    const ShortStr& section() const { return section_; }
    const ShortStr& key() const { return key_; }
    const ShortStr& text() const { return text_; }
    int line() const { return line_; }
    int count() const { return count_; }
    const ShortStr& value(int i) const { return values_[static_cast<std::size_t>(i)]; }
    // The section headers passed since the previous definition line.
    const std::vector<ShortStr>& headers_before() const { return headers_; }

private:
    std::span<const uint8_t> bytes_;
    FileBuffer buf_;
    std::vector<ShortStr> headers_;
    ShortStr section_, key_, text_;
    TextValues values_{};
    int line_ = 0;
    int count_ = 0;
};

// ---- The archive and the timeline's overrides ----------------------------

// Loose files in the show directory that override an entry of a mounted
// archive with different bytes (check_loose.cpp).
void check_loose_files(Report& report);

// A scene script by name with its bytes.
struct ScriptBytes {
    std::string_view name;
    std::span<const uint8_t> bytes;
};

// Values of the scene scripts that the timeline sets every frame: a
// light's "SIZE" that a "SCENE3D" "LIGHT" reaches, a note per line
// (check_overrides.cpp).
void check_timeline_overrides(std::span<const ScriptBytes> scripts, std::span<const uint8_t> timeline_bytes,
                              Report& report);

}  // namespace kelp_check
