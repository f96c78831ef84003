// kelp 3ds dump: the engine's reader fills a Scene from the bytes, and this
// prints it; nothing here reads the file itself, so the dump shows exactly
// what the show will draw from.
#include "cmd_3ds_dump.h"

#include <cmath>
#include <cstdio>

#include "scene/scene.h"

namespace kelp3ds {

namespace {

// Both dumps print their floats through this. Nine significant digits are enough to read back the
// identical float, and %g drops trailing zeros: 0.5f prints as 0.5, 0.1f as 0.100000001.
std::string num(float f) {
    // JSON has no NaN or infinity: null, and numbers beyond any float.
    if (std::isnan(f)) return "null";
    if (std::isinf(f)) return f > 0 ? "1e999" : "-1e999";
    // The longest results look like -1.17549435e-38, 15 characters and the terminator, so 32 bytes
    // leave room.
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
    return b;
}

// Returns the name with its quotes already on, so callers add none. The text dump uses it too,
// which keeps a line break inside a name from splitting a line of output.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            // Names are bytes, not UTF-8: every byte outside ASCII as a
            // code point of its own.
            char b[8];
            // A byte is at most 0xFF, so the result is always six characters, which fit in b with
            // the terminator.
            std::snprintf(b, sizeof b, "\\u%04x", u);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string vec(const Vec3& v) { return "[" + num(v.x) + "," + num(v.y) + "," + num(v.z) + "]"; }

// With values 3 a key becomes [time,x,y,z]; with any other count only [time,x], the form the
// camera's field-of-view and roll tracks ask for.
std::string spline_json(const SplineTrack& t, int values) {
    std::string s = "[";
    // The loop stops at the smaller of the track's count and the keys really stored: a count of 5
    // over 3 keys writes 3 entries and never indexes past the vector.
    for (uint32_t i = 0; i < t.count && i < t.keys.size(); ++i) {
        const SplineKey& k = t.keys[i];
        if (i) s += ",";
        s += "[" + std::to_string(k.time) + "," + num(k.x);
        if (values == 3) s += "," + num(k.y) + "," + num(k.z);
        s += "]";
    }
    return s + "]";
}

// Uses the same bounds as spline_json, so entry i here belongs to key i of the same track there.
std::string tension_json(const SplineTrack& t) {
    std::string s = "[";
    for (uint32_t i = 0; i < t.count && i < t.keys.size(); ++i) s += (i ? "," : "") + num(t.keys[i].tension);
    return s + "]";
}

// Every key is written for every object, dummies and empty meshes included, with empty arrays
// where there is no data, so a consumer can rely on a fixed set of keys. The text dump instead
// leaves out what is empty.
std::string object_json(const SceneObject& o) {
    std::string s = "{\"name\":" + json_string(o.name) + ",\"dummy\":" + (o.is_dummy ? "true" : "false") +
                    ",\"parent\":" + json_string(o.parent_name) + ",\"parent_index\":" + std::to_string(o.parent_index) +
                    ",\"vertices\":" + std::to_string(o.mesh.vertices.size()) + ",\"faces\":" + std::to_string(o.mesh.faces.size()) +
                    ",\"bbox\":[" + vec(o.mesh.bbox_corners[0]) + "," + vec(o.mesh.bbox_corners[7]) + "]";
    s += ",\"vertex_data\":[";
    for (std::size_t i = 0; i < o.mesh.vertices.size(); ++i) s += (i ? "," : "") + vec(o.mesh.vertices[i]);
    s += "],\"uv\":[";
    // Runs over its own length, not the vertex count, so a mesh with fewer texture coordinates
    // than vertices shows a shorter array here.
    for (std::size_t i = 0; i < o.mesh.tex_coords.size(); ++i)
        s += (i ? ",[" : "[") + num(o.mesh.tex_coords[i].u) + "," + num(o.mesh.tex_coords[i].v) + "]";
    s += "],\"face_data\":[";
    for (std::size_t i = 0; i < o.mesh.faces.size(); ++i) {
        // The flags may be fewer than the faces; a face without one gets 0, so each entry still
        // has four numbers: three vertex indices and the flags.
        const uint16_t flags = i < o.mesh.face_flags.size() ? o.mesh.face_flags[i] : 0;
        s += (i ? ",[" : "[") + std::to_string(o.mesh.faces[i][0]) + "," + std::to_string(o.mesh.faces[i][1]) + "," +
             std::to_string(o.mesh.faces[i][2]) + "," + std::to_string(flags) + "]";
    }
    s += "],\"matrix\":[";
    // Written in storage order, column after column: elements 12 to 14 are the fourth column,
    // which the text dump shows at the end of its three rows.
    for (int i = 0; i < 16; ++i) s += (i ? "," : "") + num(o.mesh_matrix[i]);
    s += "],\"offset\":" + vec(o.mesh_offset);
    s += ",\"position\":" + spline_json(o.position_track, 3);
    s += ",\"rotation\":[";
    const RotationTrack& r = o.rotation_track;
    for (uint32_t i = 0; i < r.count && i < r.keys.size(); ++i) {
        const RotationKey& k = r.keys[i];
        s += (i ? ",[" : "[") + std::to_string(k.frame) + "," + num(k.q.w) + "," + num(k.q.x) + "," + num(k.q.y) + "," +
             num(k.q.z) + "]";
    }
    s += "],\"scale\":" + spline_json(o.scale_track, 3);
    // Tensions sit apart from the tracks so that key entries hold just the time and values. The
    // first closing brace ends the tension object, the second the whole object.
    s += ",\"tension\":{\"position\":" + tension_json(o.position_track) + ",\"scale\":" + tension_json(o.scale_track) +
         "}}";
    return s;
}

// Each dump fills a fresh Scene, so nothing carries over from one call to the next.
Scene read_scene(const std::vector<uint8_t>& bytes) {
    Scene scene;
    load_3ds_memory(bytes, "", scene);
    return scene;
}

// A track with count 0 gives an empty string, so callers append the result without testing and no
// bare heading appears.
std::string text_track(const char* name, const SplineTrack& t, int values) {
    if (t.count == 0) return "";
    // The heading gives the track's own count while the loop also stops at the stored keys, so a
    // count of 5 over 3 keys reads "5 keys" above three lines.
    std::string s = std::string("    ") + name + " track, " + std::to_string(t.count) + " keys:";
    for (uint32_t i = 0; i < t.count && i < t.keys.size(); ++i) {
        const SplineKey& k = t.keys[i];
        s += "\n      frame " + std::to_string(k.time) + ": " + num(k.x);
        if (values == 3) s += " " + num(k.y) + " " + num(k.z);
        s += "  (tension " + num(k.tension) + ")";
    }
    return s + "\n";
}

}  // namespace

// The JSON is joined by hand, so each name must go through json_string and each float through num
// to keep it valid.
std::string engine_dump_json(const std::vector<uint8_t>& bytes) {
    const Scene scene = read_scene(bytes);
    std::string s = "{\"ambient\":" + vec(scene.ambient) + ",\"anim\":[" + std::to_string(scene.anim_start_frame) + "," +
                    std::to_string(scene.anim_end_frame) + "],\"objects\":[";
    for (std::size_t i = 0; i < scene.objects.size(); ++i) s += (i ? "," : "") + object_json(scene.objects[i]);
    s += "],\"lights\":[";
    for (std::size_t i = 0; i < scene.lights.size(); ++i) {
        const SceneLight& l = scene.lights[i];
        // The std::string wrapper is needed because the next operand is a literal too, and two
        // char pointers cannot be added. The objects loop does without it, as object_json returns
        // a string.
        s += std::string(i ? "," : "") + "{\"name\":" + json_string(l.name) + ",\"position\":" + vec(l.position) +
             ",\"color\":" + vec(l.color) + ",\"position_track\":" + spline_json(l.position_track, 3) + "}";
    }
    s += "],\"cameras\":[";
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const SceneCamera& c = scene.cameras[i];
        s += std::string(i ? "," : "") + "{\"name\":" + json_string(c.name) + ",\"position\":" + vec(c.position) +
             ",\"target\":" + vec(c.target) + ",\"bank\":" + num(c.bank) + ",\"lens\":" + num(c.lens) +
             ",\"position_track\":" + spline_json(c.position_track, 3) +
             ",\"target_track\":" + spline_json(c.target_track, 3) + ",\"fov_track\":" + spline_json(c.fov_track, 1) +
             ",\"roll_track\":" + spline_json(c.roll_track, 1) + "}";
    }
    return s + "]}\n";
}

std::string engine_dump_text(const std::vector<uint8_t>& bytes) {
    const Scene scene = read_scene(bytes);
    std::string s = "ambient " + num(scene.ambient.x) + " " + num(scene.ambient.y) + " " + num(scene.ambient.z) + "\n";
    s += "animation frames " + std::to_string(scene.anim_start_frame) + " to " + std::to_string(scene.anim_end_frame) +
         "\n";
    s += std::to_string(scene.objects.size()) + " objects, " + std::to_string(scene.lights.size()) + " lights, " +
         std::to_string(scene.cameras.size()) + " cameras\n";
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        const SceneObject& o = scene.objects[i];
        s += "\nobject " + std::to_string(i) + " " + json_string(o.name) + (o.is_dummy ? " (dummy)" : "") + "\n";
        s += "    parent " + (o.parent_name.empty() ? std::string("none") : json_string(o.parent_name)) +
             ", node number " + std::to_string(o.parent_index) + "\n";
        s += "    " + std::to_string(o.mesh.vertices.size()) + " vertices, " + std::to_string(o.mesh.faces.size()) + " faces\n";
        // Without vertices there is no box worth showing, so the line is left out.
        if (!o.mesh.vertices.empty()) {
            const Vec3 &a = o.mesh.bbox_corners[0], &b = o.mesh.bbox_corners[7];
            s += "    box " + num(a.x) + " " + num(a.y) + " " + num(a.z) + " to " + num(b.x) + " " + num(b.y) + " " +
                 num(b.z) + "\n";
        }
        s += "    matrix rows";
        for (int row = 0; row < 3; ++row) {
            s += row ? " |" : "";
            // The matrix is stored by columns, so row 0 prints elements 0, 4, 8 and 12. The fourth
            // row (3, 7, 11, 15) appears only in the JSON.
            for (int col = 0; col < 4; ++col) s += " " + num(o.mesh_matrix[col * 4 + row]);
        }
        s += "\n    offset " + num(o.mesh_offset.x) + " " + num(o.mesh_offset.y) + " " + num(o.mesh_offset.z) + "\n";
        s += text_track("position", o.position_track, 3);
        const RotationTrack& r = o.rotation_track;
        // Rotation keys are a type of their own with four components, so text_track cannot take
        // them; this block follows its rules, printing nothing for count 0 and stopping at the
        // stored keys.
        if (r.count) {
            s += "    rotation track, " + std::to_string(r.count) + " keys (absolute, w x y z):";
            for (uint32_t k = 0; k < r.count && k < r.keys.size(); ++k)
                s += "\n      frame " + std::to_string(r.keys[k].frame) + ": " + num(r.keys[k].q.w) + " " +
                     num(r.keys[k].q.x) + " " + num(r.keys[k].q.y) + " " + num(r.keys[k].q.z);
            s += "\n";
        }
        s += text_track("scale", o.scale_track, 3);
    }
    for (const SceneLight& l : scene.lights) {
        s += "\nlight " + json_string(l.name) + " at " + num(l.position.x) + " " + num(l.position.y) + " " +
             num(l.position.z) + ", colour " + num(l.color.x) + " " + num(l.color.y) + " " + num(l.color.z) + "\n";
        s += text_track("position", l.position_track, 3);
    }
    for (const SceneCamera& c : scene.cameras) {
        s += "\ncamera " + json_string(c.name) + " at " + num(c.position.x) + " " + num(c.position.y) + " " +
             num(c.position.z) + ", looking at " + num(c.target.x) + " " + num(c.target.y) + " " + num(c.target.z) +
             ", bank " + num(c.bank) + ", lens " + num(c.lens) + "\n";
        s += text_track("position", c.position_track, 3);
        s += text_track("target", c.target_track, 3);
        // Field of view and roll are single numbers held in x, hence 1; y and z of these keys are
        // not printed.
        s += text_track("field-of-view", c.fov_track, 1);
        s += text_track("roll", c.roll_track, 1);
    }
    return s;
}

}  // namespace kelp3ds
