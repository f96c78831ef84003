// kelp check: the 3D sections of the scene scripts. Each line is checked
// against the keys the scene loader acts on and the values each needs; the
// model files a scene names are read with the engine's 3DS reader (and the
// tool's structural reader, which sees every light before the engine keeps
// eight); materials are matched as the loader matches them. Options that
// arrive while no scene of the file is open are reported, as the loader
// ignores them.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "check_content.h"
#include "cmd_3ds.h"
#include "common/common.h"
#include "image/image.h"
#include "scene/scene.h"
#include "script/script_local.h"
#include "sprites/sprites_local.h"

namespace kelp_check {

namespace {

std::string at(std::string_view file, int line) { return std::string(file) + ":" + std::to_string(line); }

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

using SceneRow = TextKeyRow<SceneScriptReader>;

// The keys of a section, in the order of the loader's rows, each once.
std::string keys_text(std::span<const SceneRow> rows, std::string_view section) {
    // A vector searched linearly, not a set, so the keys come out in row order. A key with several
    // rows for different value counts is named once.
    std::vector<std::string_view> keys;
    for (const SceneRow& r : rows)
        if (r.section == section && std::find(keys.begin(), keys.end(), r.key) == keys.end()) keys.push_back(r.key);
    std::string out;
    for (std::string_view key : keys) out += (out.empty() ? "" : ", ") + std::string(key);
    return out;
}

// What a line of n values that no row of its key takes lacks: the fewest
// values a row of the key takes, or, between two forms, the next form up
// (and "or none" when a form takes none): "three values (or none)".
std::string needs_text(std::span<const SceneRow> rows, std::string_view section, std::string_view key, int n) {
    // Both minima start at text_values_any, the value that stands for no limit found yet. With
    // rows that take 0 and 3 values and a line of 1, fewest is 0, next_up is 3 and none is true,
    // which gives "three values (or none)".
    int fewest = text_values_any, next_up = text_values_any;
    bool none = false;
    for (const SceneRow& r : rows) {
        if (r.section != section || r.key != key) continue;
        fewest = std::min(fewest, r.min_values);
        if (r.min_values > n) next_up = std::min(next_up, r.min_values);
        none = none || r.max_values == 0;
    }
    // Below the shortest form the count is given in digits: a line of 1 value for a key that needs
    // at least 3 gives "3 values".
    if (n < fewest) return std::to_string(fewest) + " values";
    static constexpr const char* words[] = {"none", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
    // The words are indexed by the number itself, so 3 gives "three"; a number past the end of the
    // table, such as 11, is written in digits.
    const std::string count = next_up < static_cast<int>(std::size(words)) ? words[next_up] : std::to_string(next_up);
    return count + " values" + (none ? " (or none)" : "");
}

// The whole name must be equal, case included, unlike the object and light selectors, which match
// a part of a name.
bool material_named(const Content& content, std::string_view name) {
    return std::any_of(content.materials.begin(), content.materials.end(),
                       [&](const MaterialDef& m) { return m.name == name; });
}

// The view of a camera at frame t, as the scene pass sets it up: undefined
// when position and target (nearly) coincide or the view runs along z.
bool view_defined(const SceneCamera& camera, int32_t t) {
    // The camera's fixed position and target are the starting values; they go to the track
    // evaluation by reference, so that keyed values at frame t can replace them.
    Vec3 position = camera.position, target = camera.target;
    spline_eval_hermite(camera.position_track, t, position.x, position.y, position.z);
    spline_eval_hermite(camera.target_track, t, target.x, target.y, target.z);
    Vec3 d{target.x - position.x, target.y - position.y, target.z - position.z};
    vec3_normalize(d);
    constexpr float limit = 0.01125f;
    // A vector of length 1 has at least one component of 0.577 or more, so three components within
    // the limit mean that no direction came out of the normalisation.
    if (std::fabs(d.x) <= limit && std::fabs(d.y) <= limit && std::fabs(d.z) <= limit) return false;
    // The bound is 0.98875, so a direction within about 8.6 degrees of the z axis, up or down,
    // counts as undefined.
    return std::fabs(d.z) < 1.0f - limit;
}

// What the walk knows of the scene a file has open.
struct OpenScene {
    // While this is false, option lines are reported and close_scene does nothing.
    bool open = false;
    std::string name;
    // Same order as model.objects; a terrain's own name is appended after the names of its placed
    // models.
    std::vector<std::string> object_names;  // upper case
    std::vector<std::string> light_names;   // upper case
    // Stays empty when the model file is missing or unreadable, although the scene itself still
    // counts as open.
    Scene model;                            // as the engine loads it
    // The index is that of model.objects and so of object_names too. A terrain's own name has no
    // flag, so loops over the names must also stop at this size.
    std::vector<bool> casters;              // per object: "SHADOW" on
    std::string where;                      // its "SCENENAME" line
    std::string terrain_object;             // a terrain's own object: its name
};

// At the end of a scene: whether its shadows can reach empty space.
void close_scene(OpenScene& scene, const Content& content, Report& report) {
    // Clearing the flag makes a second call harmless: a header may close a scene, and the next
    // "SCENENAME" or the end of the file calls this again.
    if (!scene.open) return;
    scene.open = false;
    // Two switches must both be on: the scene's own "SHADOW" under [3DS], kept in its entry in
    // content, and "SHADOW" of at least one object. The entry of a scene opened by "SCENENAME" is
    // the last one, so this must run before the next scene is appended.
    const bool shadowed = !content.scenes.empty() && content.scenes.back().shadowed;
    if (!shadowed || std::none_of(scene.casters.begin(), scene.casters.end(), [](bool b) { return b; })) return;
    const std::vector<bool>& c = scene.casters;
    // std::vector<bool> packs its flags into bits and has no array of bool to point at, so they
    // are copied into one that a span can cover. The array lives until the check below has
    // returned.
    const std::unique_ptr<bool[]> flags = std::make_unique<bool[]>(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) flags[i] = c[i];
    check_shadow_volumes(scene.where, scene.model, std::span<const bool>(flags.get(), c.size()), report);
}

// Fills the scene's names, caster flags and model for the option lines that follow. On a missing
// or unreadable file it returns early and leaves them empty, so later selectors of that scene
// match nothing.
void check_model(const std::string& where, std::string_view name, OpenScene& scene, Report& report) {
    std::vector<uint8_t> bytes;
    if (!load_content_file(name, bytes)) {
        report.error(where, "model file " + quoted(name) + " is missing (neither a loose file nor in nyx.dat): the "
                                                           "scene is empty");
        return;
    }
    // The structural reader runs first: a file it refuses is reported and never handed to the
    // engine's reader, whose own light list could not show how many lights were dropped.
    kelp3ds::Model structure;
    std::string error;
    if (!kelp3ds::read_3ds_structure(bytes, structure, error)) {
        report.error(where, "model file " + quoted(name) + " is not a 3DS file (" + error + "): the scene is empty");
        return;
    }
    const auto lights = std::count_if(structure.items.begin(), structure.items.end(),
                                      [](const kelp3ds::Item& i) { return i.kind == kelp3ds::Item::Kind::light; });
    if (lights > max_scene_lights)
        report.error(where, "model file " + quoted(name) + " has " + std::to_string(lights) + " lights: only the first " +
                                std::to_string(max_scene_lights) + " are kept");
    Scene loaded;
    load_3ds_memory(bytes, name, loaded);
    for (const SceneObject& o : loaded.objects) {
        scene.object_names.push_back(ascii_upper(o.name));
        // Meshes over the face limit are reported by their count alone; the edge list is tried
        // only for the others, and not for dummies, so a mesh gets one message at most.
        if (static_cast<int64_t>(o.mesh.faces.size()) > edge_max_faces) {
            report.warning(where, "mesh " + quoted(o.name) + " has " + std::to_string(o.mesh.faces.size()) +
                                      " faces, more than " + std::to_string(edge_max_faces) +
                                      ": it gets no edge list, so it casts no shadow and cannot be a soft body");
        } else if (!o.is_dummy) {
            // The edges are computed on a copy, so that the object kept in scene.model stays as
            // the loader made it.
            SceneObject mesh = o;
            if (compute_edges(mesh) == EdgeListResult::tangle)
                report.warning(where, "mesh " + quoted(o.name) + ": its faces nearly all meet one another (" +
                                          std::to_string(o.mesh.faces.size()) +
                                          " faces): it gets no edge list, so it casts no shadow and cannot be a "
                                          "soft body");
        }
    }
    // Only lights that the engine kept are listed, so a "CURRENTLIGHT" that names a dropped one is
    // reported as matching no light.
    for (const SceneLight& l : loaded.lights) scene.light_names.push_back(ascii_upper(l.name));
    // One flag per object, dummies included, so that the indices agree; all are off until a
    // "SHADOW" line selects the object.
    scene.casters.assign(loaded.objects.size(), false);
    for (const SceneCamera& c : loaded.cameras) {
        // The set merges the key times of both tracks: position keys at 0 and 60 and target keys
        // at 0 and 90 give the frames 0, 60 and 90.
        std::set<int32_t> frames;
        for (const SplineTrack* track : {&c.position_track, &c.target_track})
            for (uint32_t k = 0; k < track->count; ++k) frames.insert(track->keys[k].time);
        // Without this frame the test below would run over an empty set, where none_of is true,
        // and a camera without keys would be reported whatever its view.
        if (frames.empty()) frames.insert(0);
        // One keyed frame with a defined view is enough to pass. Frames between the keys are not
        // sampled.
        if (std::none_of(frames.begin(), frames.end(), [&](int32_t t) { return view_defined(c, t); }))
            report.error(where, "camera " + quoted(c.name) + " of " + quoted(name) +
                                    " has no defined view at any keyed frame: its position equals its target or it "
                                    "looks straight along z");
    }
    // The move comes last because the loops above still read the loaded objects, lights and
    // cameras.
    scene.model = std::move(loaded);
}

void check_material_value(const std::string& where, const ScriptWalker& w, int index, const Content& content,
                          Report& report) {
    // Values count from 0, so index 1 needs two values on the line. An optional name that was left
    // out is no error.
    if (w.count() <= index) return;
    if (!material_named(content, w.value(index)))
        report.error(where, w.key() + ": no material is named " + quoted(w.value(index)) + " (the field stays as it was)");
}

// Returns true only when the image was decoded; the header then holds the size that
// check_bump_materials compares. After false the caller must not use the header.
bool check_bump_image(const std::string& where, std::string_view name, Report& report, ImageHeader& header) {
    std::vector<uint8_t> bytes;
    if (!load_content_file(name, bytes)) {
        report.error(where, "bump image " + quoted(name) + " is missing (neither a loose file nor in nyx.dat)");
        return false;
    }
    // The pixels are dropped on return; only success and the header matter to the caller.
    std::vector<uint8_t> pixels;
    if (!image_decode_bytes(bytes, pixels, header, true)) {
        report.error(where, "bump image " + quoted(name) + " is not an image file the engine can decode");
        return false;
    }
    return true;
}

// The first material of the name wins; null when there is none. The pointer refers into
// content.materials and holds only while that vector is not changed.
const MaterialDef* bump_material_named(const Content& content, std::string_view name) {
    const auto m = std::find_if(content.materials.begin(), content.materials.end(),
                                [&](const MaterialDef& d) { return d.name == name; });
    return m == content.materials.end() ? nullptr : &*m;
}

std::string size_text(int32_t w, int32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The animated bump image is written over level 0 of its materials every
// frame (the second one only where the display embosses): the engine keeps
// the bump map static unless each is the image's size, single-level and
// uncompressed.
void check_bump_materials(const std::string& where, const ScriptWalker& w, const ImageHeader& image,
                          const Content& content, Report& report) {
    for (int i = 0; i < 2; ++i) {
        const MaterialDef* m = bump_material_named(content, w.value(i));
        // An unknown name was already reported by check_material_value before this call, so it is
        // passed over here.
        if (m == nullptr) continue;
        const std::string what = std::string(i == 0 ? "bump material " : "inverted bump material ") + quoted(m->name);
        const std::string static_map = ": the engine keeps the bump map static" +
                                       std::string(i == 1 ? " on displays that emboss" : "");
        // The tests are independent of one another: a material that is mipmapped and also of the
        // wrong size gets both messages.
        if (m->mipmapped)
            report.error(where, what + " is mipmapped (filter MIP), its smaller levels would keep the first picture" +
                                    static_map + "; use NORMAL or NEAREST");
        // A width of 0 skips the comparison. Otherwise both sides must agree: a 256 x 256 material
        // with a 128 x 256 image is reported.
        if (m->width > 0 && (m->width != image.width || m->height != image.height))
            report.error(where, what + " is " + size_text(m->width, m->height) + ", the bump image " +
                                    size_text(image.width, image.height) + static_map +
                                    "; give both the same size");
        // A warning, not an error, since it depends on an option of the launcher whether the
        // texture is really compressed.
        if (m->compressible)
            report.warning(where, what + " may be stored compressed (compress value not 0, format RGB or RGBA)" +
                                      static_map + " when the launcher's compression option is on");
    }
}

// Refraction copies the window into its material at the window's own
// coordinates: the engine switches refraction off unless the texture holds
// a copy of the window (the empty picture of size "?") and is single-level
// and uncompressed.
void check_refraction_material(const std::string& where, const ScriptWalker& w, const Content& content,
                               Report& report) {
    const MaterialDef* m = bump_material_named(content, w.value(0));
    if (m == nullptr) return;
    const std::string what = "refraction material " + quoted(m->name);
    const std::string off = ": the engine switches refraction off";
    // A picture_size above 0 is a fixed size; it gives a warning only, because such a texture may
    // still be able to hold the window.
    if (!m->empty_picture || m->picture_size > 0)
        report.warning(where, what + " is not the window-sized empty picture (source \"?\", size \"?\")" + off +
                                  " when it cannot hold a copy of the window");
    if (m->mipmapped) report.error(where, what + " is mipmapped (filter MIP)" + off + "; use NORMAL or NEAREST");
    if (m->compressible)
        report.warning(where, what + " may be stored compressed (compress value not 0, format RGB or RGBA)" + off +
                                  " when the launcher's compression option is on");
}

// A "LODTERRAIN" "PARAM" line as terrain creation reads it; true when it
// makes a terrain (and so opens its scene).
bool check_terrain(const std::string& where, const ScriptWalker& w, const Content& content, OpenScene& scene,
                   Report& report) {
    // Text that is no number reads as 0, and a fraction is cut off: "256.7" counts as 256. The
    // result stays a double, so a huge value can be range-checked before it is converted.
    const auto whole = [&](int i) { return std::trunc(std::atof(w.value(i).c_str())); };
    const double width = whole(1), height = whole(2);
    // The order matters: the range is tested on the double first, because converting a double that
    // does not fit into int32_t is undefined. NaN fails the comparisons and is refused too.
    const auto valid = [](double side) {
        return side >= terrain_min_side && side <= terrain_max_side &&
               terrain_side_valid(static_cast<int32_t>(side));
    };
    // The caller takes false as "no scene open", so each option line after this one is reported as
    // well. The model file and the height program are not looked at.
    if (!valid(width) || !valid(height)) {
        report.error(where, "terrain " + quoted(w.value(0)) + ": width " + w.value(1) + " and height " + w.value(2) +
                                " must each be a power of two from " + std::to_string(terrain_min_side) + " to " +
                                std::to_string(terrain_max_side) +
                                ": no terrain is made, and the options after it have no scene to act on");
        return false;
    }
    // A level out of range does not stop the terrain; the message names the nearer bound. "-1" is
    // reported as drawn at 0, while "-0.5" is cut to zero and passes.
    const double option = whole(8);
    if (option < 0 || option > terrain_max_draw_option)
        report.warning(where, "terrain detail level " + w.value(8) + " is outside 0 ... " +
                                  std::to_string(terrain_max_draw_option) + ": it is drawn at " +
                                  (option < 0 ? "0" : std::to_string(terrain_max_draw_option)));
    // Only a name containing ".TEX" is looked up as a file; other values of this field are not
    // checked.
    if (w.value(3).find(".TEX") != std::string::npos) {
        std::vector<uint8_t> bytes;
        if (!load_content_file(w.value(3), bytes))
            report.error(where, "height program " + quoted(w.value(3)) + " is missing: the terrain is flat");
    }
    const std::string& p9 = w.value(9);
    // A leading capital letter marks the value as a material name; an empty value or one that
    // starts otherwise, such as a number, is not looked up.
    if (!p9.empty() && p9[0] >= 'A' && p9[0] <= 'Z') check_material_value(where, w, 9, content, report);
    std::string model;
    // The fifteenth value is tried first and the sixteenth only if that names no ".3DS" file, so
    // at most one model file is read.
    if (w.count() >= 15 && w.value(14).find(".3DS") != std::string::npos) model = w.value(14);
    else if (w.count() >= 16 && w.value(15).find(".3DS") != std::string::npos) model = w.value(15);
    if (!model.empty()) {
        // This must come before the terrain's own name is appended: the count below is then that
        // of the placeable objects alone, and the names keep the indices of the caster flags.
        check_model(where, model, scene, report);
        if (scene.object_names.size() > static_cast<std::size_t>(terrain_max_placeable))
            report.warning(where, "model file " + quoted(model) + " has " + std::to_string(scene.object_names.size()) +
                                      " objects: only the first " + std::to_string(terrain_max_placeable) +
                                      " can be placed on the terrain");
    }
    scene.object_names.push_back(ascii_upper(w.value(0)));
    scene.terrain_object = scene.object_names.back();
    return true;
}

// "FLEX" with its values: the samples per edge the engine will use, and
// whether each selected mesh can be a soft body at all.
void check_flex(const std::string& where, const ScriptWalker& w, std::string_view selector, const OpenScene& scene,
                Report& report) {
    // Reads the eleventh value, so the caller must have made sure that the line has it.
    const double value = std::trunc(std::atof(w.value(10).c_str()));
    // Clamped while still a double, because converting a value outside the int32_t range is
    // undefined: 1e12 becomes 2147483647.
    const int32_t q = static_cast<int32_t>(std::clamp<double>(value, INT32_MIN, INT32_MAX));
    const int32_t used = flex_samples(q);
    // Rounding an even count up to the next odd one is expected and not reported: 4 giving 5
    // passes. Any other difference means that a limit took effect. The largest int32_t is odd, so
    // the + 1 cannot overflow.
    if (used != (q % 2 == 0 ? q + 1 : q))
        report.warning(where, "FLEX: " + w.value(10) + " samples per edge: the engine uses " + std::to_string(used) +
                                  " (odd, " + std::to_string(flex_min_samples) + " to " +
                                  std::to_string(flex_max_samples) + ")");
    // An empty string is found in every name, so without this line a "FLEX" with no object
    // selected would be checked against all meshes.
    if (selector.empty()) return;
    for (const SceneObject& o : scene.model.objects) {
        if (o.is_dummy || ascii_upper(o.name).find(selector) == std::string::npos) continue;
        SceneObject mesh = o;
        // The edge list must be built before flex_mesh_check judges the mesh. The result is kept
        // because no_faces is also the answer when no list was made, and only this value tells a
        // tangle from a mesh with no or too many faces.
        const EdgeListResult made = compute_edges(mesh);
        const std::string name = quoted(o.name);
        switch (flex_mesh_check(mesh)) {
        case FlexRefusal::no_faces:
            if (made == EdgeListResult::tangle)
                report.error(where, "FLEX: mesh " + name +
                                        " has no edge list (its faces nearly all meet one another): it stays a "
                                        "rigid object");
            else
                report.error(where, "FLEX: mesh " + name + " has no edge list (no faces, or more than " +
                                        std::to_string(edge_max_faces) + "): it stays a rigid object");
            break;
        case FlexRefusal::open_edge:
            report.error(where, "FLEX: mesh " + name + " is open (an edge belongs to one face only): a soft body "
                                    "needs a closed mesh, it stays a rigid object");
            break;
        case FlexRefusal::non_manifold:
            report.error(where, "FLEX: mesh " + name + " has an edge shared by more than two faces: a soft body "
                                    "needs a closed mesh, it stays a rigid object");
            break;
        case FlexRefusal::ok: {
            // With 5 samples per edge each face gives 3 * 5 - 5 = 10 skin triangles, so 100 faces
            // make 1000. The product is taken in 64 bits so that a large mesh cannot overflow it.
            // Exceeding the limit costs only the shadow, hence a warning.
            const int64_t skin = static_cast<int64_t>(o.mesh.faces.size()) * (3 * used - 5);
            if (skin > edge_max_faces)
                report.warning(where, "FLEX: the skin of mesh " + name + " has " + std::to_string(skin) +
                                          " triangles, more than " + std::to_string(edge_max_faces) +
                                          ": it casts no shadow");
            break;
        }
        }
    }
}

// Names that a selector picks: a part of the upper-cased name; an empty
// selector picks nothing.
bool selects_any(const std::vector<std::string>& names, std::string_view selector) {
    return !selector.empty() && std::any_of(names.begin(), names.end(), [&](const std::string& n) {
               return n.find(selector) != std::string::npos;
           });
}

}  // namespace

// A line passes through ever narrower tests: section, key, number of values, then the meaning of
// the key. content.materials must be filled before the call, or each material name is reported as
// unknown; scenes are appended to content for check_scene_selection. The open scene is local, so
// none carries over into the next file.
void check_scenes(std::string_view file, std::span<const uint8_t> bytes, Content& content, Report& report) {
    ScriptWalker w(bytes);
    OpenScene scene;
    // Shared by both keys: a "CURRENTLIGHT" line replaces the object selector as well. Opening a
    // new scene does not reset it.
    std::string current;  // the selector of CURRENTOBJ and CURRENTLIGHT
    while (w.next()) {
        // The headers passed since the last line are looked at before any line is skipped, so that
        // a section without lines of its own still closes the scene. Other headers, such as
        // [LIGHTS], leave it open.
        for (const ShortStr& header : w.headers_before())
            if (header == "3DS" || header == "LODTERRAIN") close_scene(scene, content, report);
        const std::string& section = w.section();
        const std::span<const SceneRow> rows = scene_script_keys();
        // A section without any row in the loader's table is not a scene section and is passed
        // over silently.
        if (std::none_of(rows.begin(), rows.end(), [&](const SceneRow& r) { return r.section == section; })) continue;
        const std::string where = at(file, w.line());
        const std::string& key = w.key();
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const SceneRow& r) { return r.section == section && r.key == key; })) {
            report.warning(where, "unknown key " + quoted(key) + " in section [" + section +
                                      "]: the engine ignores it (it knows " + keys_text(rows, section) + ")");
            continue;
        }
        const int n = w.count();
        // The key is known at this point, so a failed lookup can only come from the number of
        // values.
        if (text_key_find(rows, section, key, n) == nullptr) {
            report.error(where, quoted(key) + " needs " + needs_text(rows, section, key, n) + ", this line has " +
                                    std::to_string(n) + ": it does nothing");
            continue;
        }
        if (section == "3DS" && key == "SCENENAME") {
            // The old scene is closed before the new one is appended, because close_scene reads
            // the last entry of content.scenes and would otherwise take the new scene's shadow
            // switch.
            close_scene(scene, content, report);
            scene = OpenScene{};
            scene.open = true;
            scene.where = where;
            scene.name = w.value(0);
            // Appended even if the model turns out to be missing, so the timeline check still
            // covers the scene.
            content.scenes.push_back({w.value(0), where});
            check_model(where, w.value(0), scene, report);
            continue;
        }
        if (section == "LODTERRAIN") {
            // A terrain's scene is drawn by the scenes that name it, never
            // by a RENDER of its own.
            scene = OpenScene{};
            scene.name = w.value(0);
            // The scene is still marked closed during the call, which fills in its names and
            // model; only a valid terrain opens it.
            scene.open = check_terrain(where, w, content, scene, report);
            continue;
        }
        if (key == "CURRENTOBJ" || key == "CURRENTLIGHT") {
            // The selector is stored even when it matches nothing or no scene is open; it then
            // applies to the lines after it.
            current = w.value(0);
            if (scene.open && !selects_any(key == "CURRENTOBJ" ? scene.object_names : scene.light_names, current))
                report.warning(where, quoted(current) + " is part of no " + (key == "CURRENTOBJ" ? "object" : "light") +
                                          " name of " + quoted(scene.name) + ": the lines after it change nothing");
            continue;
        }
        // Placed after the selector keys, which are accepted without an open scene.
        if (!scene.open) {
            report.error(where, quoted(key) + " comes while no scene of this file is open (before its \"SCENENAME\", "
                                              "or after a new [3DS] header): it changes nothing");
            continue;
        }
        if (section == "3DS") {
            if (key == "PARSYS") check_material_value(where, w, 1, content, report);
            // A [3DS] header closes any scene, so one that is open in this section came from a
            // "SCENENAME" after it and owns the last entry. Any number but 0 switches shadows on,
            // and the last such line counts.
            if (key == "SHADOW") content.scenes.back().shadowed = std::atof(w.value(0).c_str()) != 0.0;
            continue;
        }
        if (section == "LIGHTS") {
            // The second name may be left out: check_material_value passes over an index beyond
            // the line's values.
            if (key == "TEXTUREMAP") {
                check_material_value(where, w, 0, content, report);
                check_material_value(where, w, 1, content, report);
            }
            continue;
        }
        // Objects.
        if (key == "SHADOW")
            for (std::size_t i = 0; i < scene.object_names.size() && i < scene.casters.size(); ++i)
                if (!current.empty() && scene.object_names[i].find(current) != std::string::npos)
                    scene.casters[i] = std::atof(w.value(0).c_str()) != 0.0;
        if (key == "TEXTUREMAP" || key == "REFRACTMAP" || key == "FURMAP" || key == "GLOSSMAP" || key == "ENVMAP")
            check_material_value(where, w, 0, content, report);
        if (key == "BUMPMAP") {
            check_material_value(where, w, 0, content, report);
            check_material_value(where, w, 1, content, report);
            ImageHeader image;
            // The image is the third value. The materials are compared with it only after it was
            // decoded, since the comparison needs its size.
            if (n >= 3 && check_bump_image(where, w.value(2), report, image))
                check_bump_materials(where, w, image, content, report);
        }
        // The selector is matched against the terrain's own name only; terrain_object is empty in
        // a scene opened by "SCENENAME", which rules those out.
        if ((key == "SHADOW" || key == "BUMPMAP" || key == "VERTEXFX") && !scene.terrain_object.empty() &&
            !current.empty() && scene.terrain_object.find(current) != std::string::npos)
            report.warning(where, quoted(key) + " is refused on the terrain's own object " +
                                      quoted(scene.terrain_object) +
                                      " (its mesh changes every frame); only placed models take it");
        // check_flex reads the value at index 10, so shorter forms of the key are not passed to
        // it.
        if (key == "FLEX" && n >= 11) check_flex(where, w, current, scene, report);
        if (key == "REFRACTMAP") check_refraction_material(where, w, content, report);
        // The sign is ignored, so a negative number of layers is held to the same limit as a
        // positive one.
        if (key == "FURMAP" && std::abs(std::atof(w.value(1).c_str())) > max_fur_layers)
            report.warning(where, "fur of " + w.value(1) + " layers: at most " + std::to_string(max_fur_layers) +
                                      " are drawn");
    }
    // No header follows the last scene of a file, so its shadow check would be lost without this
    // call.
    close_scene(scene, content, report);
}

// Needs the scenes gathered from all the scripts, so it must run after check_scenes has seen each
// of them.
void check_scene_selection(std::span<const uint8_t> timeline_bytes, const Content& content, Report& report) {
    if (content.scenes.empty()) return;
    SqpFile sqp;
    sqp_read(timeline_bytes, sqp);
    TimelineScript script;
    timeline_from_sqp(sqp, script);
    // Gathered once from the whole timeline, whatever the time of the event. Without any RENDER
    // the list stays empty and each scene is reported.
    std::vector<std::string> selectors;
    for (const TimelineEvent& event : script.events)
        for (const TimelineCommand& command : event.commands) {
            if (command.class_name != "SCENE3D" || command.action != "RENDER") continue;
            // Every NAME of a RENDER draws.
            for (const TimelineParam& p : command.params)
                if (p.name == "NAME") selectors.push_back(ascii_upper(p.text));
        }
    for (const SceneDef& scene : content.scenes) {
        // One matching selector is enough; how often or when the scene is drawn does not matter.
        const bool drawn = std::any_of(selectors.begin(), selectors.end(),
                                       [&](const std::string& s) { return name_selects(scene.name, s); });
        if (!drawn)
            report.warning(scene.where, "scene " + quoted(scene.name) +
                                            " is selected by no SCENE3D RENDER of the timeline (a NAME that is part of "
                                            "its name): it is loaded and never drawn");
    }
}

}  // namespace kelp_check
