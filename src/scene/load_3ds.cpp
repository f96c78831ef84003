// The 3DS reader: meshes, lights, cameras, the ambient colour and the
// keyframer (segment, node hierarchy with dummies, pivots, tracks) of a
// model file, read through the engine's file access into a Scene.
//
// Each reader walks the sub-chunks of its own chunk and nothing beyond, so
// the whole file is passed once. The one exception is kept because model
// files rely on it: the editor chunk's reader carries on at the file's top
// level after the editor chunk, so the keyframer chunk that follows it is
// read. Every chunk's end is clamped to the end of its parent (and so of
// the data), and a chunk length below the 6 header bytes ends its reader.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "data/files.h"
#include "scene/scene_local.h"

namespace {

class Reader {
public:
    Reader(FileBuffer& buf, Scene& scene, NormalsFn normals) : buf_(buf), scene_(scene), normals_(normals) {}

    void read_file() {
        if (buf_.end - buf_.pos < chunk_header_size) return;
        if (u16() != chunk_main) return;
        u32();  // the main chunk's length: its sub-chunks are walked to the end of the data
        bool editor_seen = false;
        walk(buf_.end, [&](uint16_t id, int32_t end) {
            if (id == chunk_editor) {
                editor_seen = true;
                walk(end, [&](uint16_t sub, int32_t sub_end) {
                    editor_chunk(sub, sub_end);
                    return true;
                });
            } else if (editor_seen) {
                editor_chunk(id, end);
            }
            return true;
        });
        finish();
    }

private:
    // ---- Primitive reads (little-endian; zeros past the end of the data) ----
    uint16_t u16() {
        uint8_t b[2];
        file_read(buf_, b, 2);
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }
    uint32_t u32() {
        uint8_t b[4];
        file_read(buf_, b, 4);
        return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
               static_cast<uint32_t>(b[3]) << 24;
    }
    float f32() {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    Vec3 vec3() {
        Vec3 v;
        v.x = f32();
        v.y = f32();
        v.z = f32();
        return v;
    }
    // A zero-terminated string ending at the latest at end; 255 characters
    // are kept.
    ShortStr string(int32_t end) {
        ShortStr s;
        while (buf_.pos < end) {
            uint8_t c;
            file_read(buf_, &c, 1);
            if (c == 0) break;
            if (s.size() < short_str_max) s.push_back(static_cast<char>(c));
        }
        return s;
    }

    // Calls handle(id, end) for each chunk from pos up to limit, then moves
    // pos to that chunk's end; handle returns false to end the walk.
    template <typename Handle>
    void walk(int32_t limit, Handle handle) {
        while (limit - buf_.pos >= chunk_header_size) {
            const int64_t p = buf_.pos;
            const uint16_t id = u16();
            const uint32_t length = u32();
            if (length < static_cast<uint32_t>(chunk_header_size)) return;
            const int32_t end = static_cast<int32_t>(std::min<int64_t>(p + length, limit));
            const bool go = handle(id, end);
            buf_.pos = end;
            if (!go) return;
        }
    }

    // ---- Objects by name ---------------------------------------------------
    // Names are looked up for every node; the index of each name's objects
    // (in index order) keeps that constant-time however many objects a file
    // makes.
    int32_t first_object(const ShortStr& name) const {
        const auto it = by_name_.find(name);
        return it == by_name_.end() || it->second.empty() ? -1 : it->second.front();
    }
    int32_t append_object(SceneObject&& object) {
        const int32_t index = static_cast<int32_t>(scene_.objects.size());
        by_name_[object.name].push_back(index);
        scene_.objects.push_back(std::move(object));
        return index;
    }
    void rename_object(int32_t index, const ShortStr& name) {
        SceneObject& o = scene_.objects[static_cast<std::size_t>(index)];
        std::vector<int32_t>& old_list = by_name_[o.name];
        old_list.erase(std::find(old_list.begin(), old_list.end(), index));
        std::vector<int32_t>& new_list = by_name_[name];
        new_list.insert(std::lower_bound(new_list.begin(), new_list.end(), index), index);
        o.name = name;
    }
    template <typename T>
    static T* first_named(std::vector<T>& list, const ShortStr& name) {
        for (T& item : list)
            if (item.name == name) return &item;
        return nullptr;
    }

    // ---- Editor ----------------------------------------------------------------
    void editor_chunk(uint16_t id, int32_t end) {
        if (id == chunk_ambient) {
            colour(end);
            scene_.ambient = current_colour_;
        } else if (id == chunk_object) {
            object(end);
        } else if (id == chunk_keyframer) {
            keyframer(end);
        }
    }

    // One colour sub-chunk: the float forms set the current colour, the
    // others leave it.
    void colour(int32_t end) {
        if (end - buf_.pos < chunk_header_size) return;
        const uint16_t id = u16();
        u32();
        if (id == chunk_color_float || id == chunk_color_float_linear) current_colour_ = vec3();
    }

    void object(int32_t end) {
        current_name_ = string(end);
        walk(end, [&](uint16_t id, int32_t sub_end) {
            if (id <= chunk_object || id >= 0x5000) return false;
            if (id == chunk_mesh) mesh(sub_end);
            else if (id == chunk_light) light(sub_end);
            else if (id == chunk_camera) camera(sub_end);
            return true;
        });
    }

    void mesh(int32_t end) {
        SceneObject o;
        o.name = current_name_;
        std::size_t tex_coord_count = 0;
        walk(end, [&](uint16_t id, int32_t sub_end) {
            if (id <= chunk_mesh || id >= 0x4200) return false;
            switch (id) {
            case chunk_vertices: {
                // A second vertex list continues the first: the arrays hold
                // every vertex read.
                const uint16_t n = u16();
                for (uint32_t k = 0; k < n && buf_.pos < sub_end; ++k) o.mesh.vertices.push_back(vec3());
                o.mesh.tex_coords.resize(o.mesh.vertices.size());
                break;
            }
            case chunk_faces: {
                const uint16_t n = u16();
                for (uint32_t k = 0; k < n && buf_.pos < sub_end; ++k) {
                    const int32_t a = u16(), b = u16(), c = u16();
                    o.mesh.faces.push_back({a, b, c});
                    o.mesh.face_flags.push_back(u16());
                }
                break;
            }
            case chunk_tex_coords: {
                const uint16_t n = u16();
                for (uint32_t k = 0; k < n && buf_.pos < sub_end; ++k) {
                    const float u = f32(), v = f32();
                    if (tex_coord_count < o.mesh.vertices.size()) o.mesh.tex_coords[tex_coord_count++] = TexCoord{u, -v};
                }
                break;
            }
            case chunk_mesh_matrix: {
                Mat4 axes;
                matrix_identity(axes);
                for (int row = 0; row < 3; ++row) {
                    const Vec3 axis = vec3();
                    axes[static_cast<std::size_t>(row)] = axis.x;
                    axes[static_cast<std::size_t>(4 + row)] = axis.y;
                    axes[static_cast<std::size_t>(8 + row)] = axis.z;
                }
                const Vec3 origin = vec3();
                matrix_rows_over_square_length(o.mesh_matrix, axes);
                matrix_affine_inverse(o.inverse_matrix, o.mesh_matrix);
                o.mesh_offset = Vec3{-origin.x, -origin.y, -origin.z};
                break;
            }
            default:
                break;
            }
            return true;
        });
        // Faces may name vertices the file never gave (or give them before
        // the vertices): those faces are dropped once the mesh is complete.
        const int32_t nv = static_cast<int32_t>(o.mesh.vertices.size());
        std::size_t kept = 0;
        for (std::size_t f = 0; f < o.mesh.faces.size(); ++f) {
            const auto& face = o.mesh.faces[f];
            if (face[0] >= nv || face[1] >= nv || face[2] >= nv) continue;
            o.mesh.faces[kept] = face;
            o.mesh.face_flags[kept] = o.mesh.face_flags[f];
            ++kept;
        }
        o.mesh.faces.resize(kept);
        o.mesh.face_flags.resize(kept);
        o.mesh.tex_coords.resize(o.mesh.vertices.size());
        normals_(o);
        compute_bbox(o);
        append_object(std::move(o));
    }

    void light(int32_t end) {
        SceneLight& l = scene_.lights.emplace_back();
        l.position = vec3();
        l.name = current_name_;
        colour(end);
        l.color = current_colour_;
    }

    void camera(int32_t) {
        SceneCamera& c = scene_.cameras.emplace_back();
        c.position = vec3();
        c.target = vec3();
        c.bank = f32();
        c.lens = f32();
        c.zscale = 1.0f;
        c.name = current_name_;
    }

    // ---- Keyframer -------------------------------------------------------------
    void keyframer(int32_t end) {
        walk(end, [&](uint16_t id, int32_t sub_end) {
            if (id >= chunk_node_object && id <= chunk_node_light) {
                node(id, sub_end);
            } else if (id == chunk_kf_segment) {
                scene_.anim_start_frame = static_cast<int32_t>(u32());
                scene_.anim_end_frame = static_cast<int32_t>(u32());
            }
            return true;
        });
    }

    // The parent name of a node with parent number parent, from the node
    // read before it.
    ShortStr parent_name_for(uint16_t parent) const {
        if (parent == no_parent_index) return {};
        if (parent > previous_parent_ || previous_parent_ == no_parent_index) return previous_name_;
        // Up from the previous node to the ancestor that has the same
        // parent: a sibling. Names can repeat, so the chain can loop; it
        // never takes more steps than there are objects.
        int32_t index = first_object(previous_name_);
        for (std::size_t steps = 0; index >= 0 && steps < scene_.objects.size(); ++steps) {
            const SceneObject& o = scene_.objects[static_cast<std::size_t>(index)];
            if (o.parent_index == parent) return o.parent_name;
            if (o.parent_name.empty()) break;
            index = first_object(o.parent_name);
        }
        return {};
    }

    void node(uint16_t kind, int32_t end) {
        int32_t record = -1;  // the object this node's header found
        walk(end, [&](uint16_t id, int32_t sub_end) {
            switch (id) {
            case chunk_node_header: {
                current_name_ = string(sub_end);
                u16();
                u16();
                const uint16_t parent = u16();
                if (current_name_ == dummy_node_name) {
                    SceneObject dummy;
                    dummy.name = current_name_;
                    dummy.is_dummy = true;
                    dummy.scratch.visible = false;
                    append_object(std::move(dummy));
                }
                record = first_object(current_name_);
                if (record < 0) break;
                SceneObject& o = scene_.objects[static_cast<std::size_t>(record)];
                o.parent_index = parent;
                o.parent_name = parent_name_for(parent);
                previous_parent_ = parent;
                previous_name_ = current_name_;
                break;
            }
            case chunk_instance_name:
                current_name_ = string(sub_end);
                if (record >= 0) rename_object(record, current_name_);
                previous_name_ = current_name_;
                break;
            case chunk_pivot: {
                const Vec3 pivot = vec3();
                const int32_t index = first_object(current_name_);
                if (index < 0) break;
                SceneObject& o = scene_.objects[static_cast<std::size_t>(index)];
                o.mesh_matrix[12] = o.mesh_matrix[12] - pivot.x;
                o.mesh_matrix[13] = o.mesh_matrix[13] - pivot.y;
                o.mesh_matrix[14] = o.mesh_matrix[14] - pivot.z;
                matrix_affine_inverse(o.inverse_matrix, o.mesh_matrix);
                break;
            }
            case chunk_track_position:
            case chunk_track_rotation:
            case chunk_track_scale:
            case chunk_track_fov:
            case chunk_track_roll:
                track(kind, id, sub_end);
                break;
            default:
                break;
            }
            return true;
        });
    }

    // The number of keys to read: the count of the file, but no more than
    // the chunk's bytes can hold, so that a damaged count cannot ask for
    // gigabytes.
    uint32_t key_count(int32_t end, int32_t value_floats) {
        const uint32_t count = u32();
        const int64_t left = std::max<int64_t>(0, int64_t{end} - buf_.pos);
        const int64_t room = left / (track_key_fixed_size + 4 * value_floats);
        return static_cast<uint32_t>(std::min<int64_t>(count, room));
    }

    // Frame and spline flags of a key, then the floats its flags announce;
    // returns the tension.
    float key_head(int32_t& frame) {
        frame = static_cast<int32_t>(u32());
        const uint16_t flags = u16();
        float tension = default_key_tension;
        for (int bit = 0; bit < key_flag_bits; ++bit)
            if (flags & (1u << bit)) {
                const float f = f32();
                if (bit == 0) tension = f;
            }
        return tension;
    }

    void spline_track(SplineTrack& t, int32_t end, int32_t value_floats) {
        const uint32_t n = key_count(end, value_floats);
        spline_init(t, n);
        for (uint32_t k = 0; k < n; ++k) {
            int32_t frame;
            const float tension = key_head(frame);
            float v[3] = {0.0f, 0.0f, 0.0f};
            for (int32_t i = 0; i < value_floats; ++i) v[i] = f32();
            spline_add_key(t, frame, tension, v[0], v[1], v[2]);
        }
        spline_compute_tangents(t);
    }

    void rotation_track(RotationTrack& t, int32_t end) {
        const uint32_t n = key_count(end, 4);
        rotation_track_init(t, n);
        Quat running{1.0f, 0.0f, 0.0f, 0.0f};
        for (uint32_t k = 0; k < n; ++k) {
            int32_t frame;
            key_head(frame);
            const float angle = f32(), x = f32(), y = f32(), z = f32();
            Quat q;
            quat_from_angle_axis(q, angle, x, y, z);
            quat_multiply(running, running, q);
            rotation_track_add_key(t, frame, running);
        }
        rotation_track_compute_controls(t);
    }

    void track(uint16_t kind, uint16_t id, int32_t end) {
        u16();
        u32();
        u32();
        if (kind == chunk_node_object) {
            if (id != chunk_track_position && id != chunk_track_rotation && id != chunk_track_scale) return;
            const int32_t index = first_object(current_name_);
            if (index < 0) return;
            SceneObject& o = scene_.objects[static_cast<std::size_t>(index)];
            if (id == chunk_track_position) spline_track(o.position_track, end, 3);
            else if (id == chunk_track_scale) spline_track(o.scale_track, end, 3);
            else rotation_track(o.rotation_track, end);
        } else if (kind == chunk_node_camera) {
            if (id != chunk_track_position && id != chunk_track_fov && id != chunk_track_roll) return;
            SceneCamera* c = first_named(scene_.cameras, current_name_);
            if (!c) return;
            if (id == chunk_track_position) spline_track(c->position_track, end, 3);
            else if (id == chunk_track_fov) spline_track(c->fov_track, end, 1);
            else spline_track(c->roll_track, end, 1);
        } else if (kind == chunk_node_target) {
            if (id != chunk_track_position) return;
            SceneCamera* c = first_named(scene_.cameras, current_name_);
            if (c) spline_track(c->target_track, end, 3);
        } else if (kind == chunk_node_light) {
            if (id != chunk_track_position) return;
            SceneLight* l = first_named(scene_.lights, current_name_);
            if (l) spline_track(l->position_track, end, 3);
        }
    }

    void finish() {
        if (scene_.lights.size() > static_cast<std::size_t>(max_scene_lights))
            scene_.lights.resize(static_cast<std::size_t>(max_scene_lights));
        // Two nodes of one name in a row make an object its own parent;
        // such a link is dropped so that no walk up the hierarchy starts in
        // a loop.
        for (std::size_t i = 0; i < scene_.objects.size(); ++i) {
            SceneObject& o = scene_.objects[i];
            if (!o.parent_name.empty() && first_object(o.parent_name) == static_cast<int32_t>(i)) o.parent_name.clear();
        }
    }

    FileBuffer& buf_;
    Scene& scene_;
    NormalsFn normals_;
    ShortStr current_name_;
    Vec3 current_colour_;  // black until the file gives a colour
    uint16_t previous_parent_ = no_parent_index;
    ShortStr previous_name_;
    std::unordered_map<std::string, std::vector<int32_t>> by_name_;
};

void read_loaded(FileBuffer& buf, Scene& scene, NormalsFn normals) {
    Reader reader(buf, scene, normals);
    reader.read_file();
}

}  // namespace

void load_3ds(std::string_view file_name, Scene& scene) {
    scene_init(scene, file_name);
    FileBuffer buf;
    file_load(buf, file_name);
    read_loaded(buf, scene, compute_normals);
    file_close(buf);
}

void load_3ds_memory_with(std::span<const uint8_t> bytes, std::string_view name, Scene& scene, NormalsFn normals) {
    scene_init(scene, name);
    FileBuffer buf;
    file_load_bytes(buf, bytes);
    read_loaded(buf, scene, normals);
    file_close(buf);
}

void load_3ds_memory(std::span<const uint8_t> bytes, std::string_view name, Scene& scene) {
    load_3ds_memory_with(bytes, name, scene, compute_normals);
}
