// kelp check: values of the scene scripts that the timeline overrides. A
// flare's "SIZE" under [LIGHTS] is the light's size only until a
// "SCENE3D" "LIGHT" command of the timeline selects that light: the command
// sets the size (and the colour) every frame in which it runs, and the last
// value it set stays after it. An author who changes the script's value and
// sees nothing change is told so once per line, as a note: nothing is wrong.

#include <algorithm>
#include <string>
#include <vector>

#include "check_content.h"
#include "common/common.h"
#include "scene/scene.h"
#include "script/script_local.h"
#include "sprites/sprites_local.h"

namespace kelp_check {

namespace {

// A "SIZE" line and the lights it sets.
struct SizeLine {
    std::string where;
    std::string scene;                // the scene's name, as the timeline selects it
    std::vector<std::string> lights;  // upper case
    std::string value;
};

std::vector<SizeLine> size_lines(std::string_view file, std::span<const uint8_t> bytes) {
    std::vector<SizeLine> found;
    ScriptWalker w(bytes);
    bool open = false;
    std::string scene;
    std::vector<std::string> lights;
    std::string current;
    while (w.next()) {
        for (const ShortStr& header : w.headers_before())
            if (header == "LODTERRAIN") open = false;
        if (w.section() == "3DS" && w.key() == "SCENENAME" && w.count() >= 1) {
            open = true;
            scene = w.value(0);
            lights.clear();
            std::vector<uint8_t> model;
            if (load_content_file(scene, model)) {
                Scene loaded;
                load_3ds_memory(model, scene, loaded);
                for (const SceneLight& l : loaded.lights) lights.push_back(ascii_upper(l.name));
            }
            continue;
        }
        if (w.section() != "LIGHTS") continue;
        if (w.key() == "CURRENTLIGHT" && w.count() >= 1) current = w.value(0);
        if (w.key() != "SIZE" || w.count() < 1 || !open || current.empty()) continue;
        SizeLine line{std::string(file) + ":" + std::to_string(w.line()), scene, {}, w.value(0)};
        for (const std::string& l : lights)
            if (l.find(current) != std::string::npos) line.lights.push_back(l);
        if (!line.lights.empty()) found.push_back(std::move(line));
    }
    return found;
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

}  // namespace

void check_timeline_overrides(std::span<const ScriptBytes> scripts, std::span<const uint8_t> timeline_bytes,
                              Report& report) {
    std::vector<SizeLine> lines;
    for (const ScriptBytes& s : scripts) {
        std::vector<SizeLine> more = size_lines(s.name, s.bytes);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    if (lines.empty() || timeline_bytes.empty()) return;
    SqpFile sqp;
    sqp_read(timeline_bytes, sqp);
    TimelineScript script;
    timeline_from_sqp(sqp, script);
    for (const SizeLine& line : lines) {
        // The earliest event whose "LIGHT" reaches one of the line's lights.
        const TimelineEvent* first = nullptr;
        std::string light;
        for (const TimelineEvent& event : script.events) {
            if (first != nullptr && event.start >= first->start) continue;
            for (const TimelineCommand& command : event.commands) {
                if (command.class_name != "SCENE3D" || command.action != "LIGHT") continue;
                std::string name, lname;
                for (const TimelineParam& p : command.params) {
                    if (p.name == "NAME" && name.empty()) name = ascii_upper(p.text);
                    if (p.name == "LNAME" && lname.empty()) lname = ascii_upper(p.text);
                }
                if (!name_selects(line.scene, name)) continue;
                const auto hit = std::find_if(line.lights.begin(), line.lights.end(),
                                              [&](const std::string& l) { return l.find(lname) != std::string::npos; });
                if (hit == line.lights.end()) continue;
                first = &event;
                light = *hit;
                break;
            }
        }
        if (first == nullptr) continue;
        char from[32];
        std::snprintf(from, sizeof from, "%.2f s", first->start / 60.0);
        report.note(line.where, "SIZE " + line.value + " of light " + quoted(light) + " in " + quoted(line.scene) +
                                    " holds only until " + from + ": from there a SCENE3D LIGHT of the timeline sets " +
                                    "the light's size every frame it runs, and its last value stays");
    }
}

}  // namespace kelp_check
