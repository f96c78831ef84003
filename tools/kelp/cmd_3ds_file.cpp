// The 3DS side of kelp 3ds: writing a model as chunks, and reading a file's
// chunks back into a model for "kelp 3ds source".
#include <bit>
#include <cstring>

#include "cmd_3ds.h"

namespace kelp3ds {

namespace {

// Appends little-endian values and nested chunks to bytes. begin and end must pair up like
// brackets: each end closes the chunk opened last, and a chunk's length stays 0 until its end has
// run.
class ChunkWriter {
public:
    std::vector<uint8_t> bytes;

    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void f32(float v) { u32(std::bit_cast<uint32_t>(v)); }
    void str(const std::string& s) {
        for (char c : s) u8(static_cast<uint8_t>(c));
        u8(0);
    }
    void begin(uint16_t id) {
        open_.push_back(bytes.size());
        u16(id);
        u32(0);
    }
    void end() {
        const std::size_t start = open_.back();
        open_.pop_back();
        // The length counts the 6-byte header and everything nested inside: a chunk with no data
        // gets 6, a colour of three floats gets 6 + 12 = 18. It is stored 2 bytes into the chunk,
        // after the identifier.
        const uint32_t length = static_cast<uint32_t>(bytes.size() - start);
        for (int i = 0; i < 4; ++i) bytes[start + 2 + i] = static_cast<uint8_t>(length >> (8 * i));
    }

private:
    std::vector<std::size_t> open_;
};

void write_color(ChunkWriter& w, const std::array<float, 3>& c) {
    w.begin(chunk_color_float);
    for (float v : c) w.f32(v);
    w.end();
}

// Vertices must come before texture coordinates, since read_mesh keeps no more pairs than it has
// vertices at that point. The counts are 16-bit, so the caller has to keep each list within
// max_mesh_entries.
void write_mesh(ChunkWriter& w, const Mesh& m) {
    w.begin(chunk_object);
    w.str(m.name);
    w.begin(chunk_mesh);
    w.begin(chunk_vertices);
    w.u16(static_cast<uint16_t>(m.vertices.size()));
    for (const auto& v : m.vertices)
        for (float f : v) w.f32(f);
    w.end();
    if (!m.uv.empty()) {
        w.begin(chunk_tex_coords);
        w.u16(static_cast<uint16_t>(m.uv.size()));
        for (const auto& t : m.uv) {
            w.f32(t[0]);
            w.f32(t[1]);
        }
        w.end();
    }
    w.begin(chunk_faces);
    w.u16(static_cast<uint16_t>(m.faces.size()));
    for (const Face& f : m.faces) {
        w.u16(f.a);
        w.u16(f.b);
        w.u16(f.c);
        w.u16(f.flags);
    }
    w.end();
    if (m.has_matrix) {
        w.begin(chunk_mesh_matrix);
        for (float f : m.matrix) w.f32(f);
        w.end();
    }
    w.end();
    w.end();
}

// After 14 bytes of track header come keys of varying size: a position key with flags 0 takes 4 +
// 2 + 12 = 18 bytes, and with flags 0x05 it takes 26, as tension and bias add 4 each. read_track
// has to follow the same layout.
void write_track(ChunkWriter& w, const Track& t) {
    w.begin(t.chunk);
    w.u16(0);  // track flags: the engine reads none of these
    for (int i = 0; i < 8; ++i) w.u8(0);
    w.u32(static_cast<uint32_t>(t.keys.size()));
    // Rotation keys carry an angle and an axis, field of view and roll a single number, position
    // and scale three. read_track makes the same choice; if the two came apart, the keys after the
    // first would be read from the wrong place.
    const int values = t.chunk == chunk_track_rotation ? 4 : (t.chunk == chunk_track_fov || t.chunk == chunk_track_roll) ? 1 : 3;
    for (const Key& k : t.keys) {
        w.u32(k.frame);
        w.u16(k.flags);
        for (int b = 0; b < 5; ++b)
            if (k.flags & (1u << b)) w.f32(k.spline[b]);
        for (int i = 0; i < values; ++i) w.f32(k.value[i]);
    }
    w.end();
}

void write_node(ChunkWriter& w, const Node& n, uint16_t ordinal) {
    w.begin(n.chunk);
    // The node number other programs use to rebuild the hierarchy; parents
    // are numbered by the order of the nodes.
    w.begin(chunk_node_id);
    w.u16(ordinal);
    w.end();
    for (const NodePart& p : n.parts) {
        switch (p.kind) {
        case NodePart::Kind::header:
            w.begin(chunk_node_header);
            w.str(p.name);
            w.u16(p.flags1);
            w.u16(p.flags2);
            w.u16(p.parent);
            w.end();
            break;
        case NodePart::Kind::instance:
            w.begin(chunk_instance_name);
            w.str(p.name);
            w.end();
            break;
        case NodePart::Kind::pivot:
            w.begin(chunk_pivot);
            for (float f : p.pivot) w.f32(f);
            w.end();
            break;
        case NodePart::Kind::track:
            write_track(w, p.track);
            break;
        }
    }
    w.end();
}

// node_ordinal is shared by reference across calls and moves on only for nodes, so the first node
// gets 0 and the next 1, whatever items lie between them.
void write_item(ChunkWriter& w, const Item& item, uint16_t& node_ordinal) {
    switch (item.kind) {
    case Item::Kind::ambient:
        w.begin(chunk_ambient);
        write_color(w, item.ambient);
        w.end();
        break;
    case Item::Kind::mesh:
        write_mesh(w, item.mesh);
        break;
    case Item::Kind::light:
        w.begin(chunk_object);
        w.str(item.light.name);
        w.begin(chunk_light);
        for (float f : item.light.position) w.f32(f);
        // The colour has to follow the position directly: read_object looks for its header right
        // after the 12 bytes of floats.
        write_color(w, item.light.color);
        w.end();
        w.end();
        break;
    case Item::Kind::camera:
        w.begin(chunk_object);
        w.str(item.camera.name);
        w.begin(chunk_camera);
        for (float f : item.camera.position) w.f32(f);
        for (float f : item.camera.target) w.f32(f);
        w.f32(item.camera.bank);
        w.f32(item.camera.lens);
        w.end();
        w.end();
        break;
    case Item::Kind::segment:
        w.begin(chunk_kf_segment);
        w.u32(item.segment_start);
        w.u32(item.segment_end);
        w.end();
        break;
    case Item::Kind::node:
        write_node(w, item.node, node_ordinal++);
        break;
    }
}

}  // namespace

std::vector<uint8_t> write_3ds(const Model& model) {
    ChunkWriter w;
    w.begin(chunk_main);
    w.begin(chunk_version);
    w.u32(3);
    w.end();
    // The usual layout keeps the editor data in 0x3D3D and the keyframer in
    // the 0xB000 after it. A model that puts keyframer data before editor
    // data (only "kelp 3ds source" of an unusual file does) gets its
    // keyframer runs as 0xB000 chunks inside 0x3D3D, where the engine meets
    // them in the same order.
    bool editor_after_keyframer = false;
    bool seen_keyframer = false;
    for (const Item& item : model.items) {
        // Mesh, light, segment, node keeps the usual layout. Mesh, node, light sets
        // editor_after_keyframer, as the light follows a node; the editor chunk then holds the
        // mesh, a keyframer chunk with the node, and the light, in that order.
        if (!item.in_editor()) seen_keyframer = true;
        else if (seen_keyframer) editor_after_keyframer = true;
    }
    uint16_t node_ordinal = 0;
    w.begin(chunk_editor);
    w.begin(chunk_mesh_version);
    w.u32(3);
    w.end();
    bool keyframer_open = false;
    for (const Item& item : model.items) {
        if (!item.in_editor() && !editor_after_keyframer) continue;
        // Neighbouring keyframer items share one chunk. It has to be closed before an editor item
        // is written, or that item would land inside the keyframer, where read_keyframer passes
        // over it.
        if (!item.in_editor() && !keyframer_open) {
            w.begin(chunk_keyframer);
            keyframer_open = true;
        } else if (item.in_editor() && keyframer_open) {
            w.end();
            keyframer_open = false;
        }
        write_item(w, item, node_ordinal);
    }
    if (keyframer_open) w.end();
    w.end();
    if (!editor_after_keyframer && seen_keyframer) {
        w.begin(chunk_keyframer);
        for (const Item& item : model.items)
            if (!item.in_editor()) write_item(w, item, node_ordinal);
        w.end();
    }
    w.end();
    return w.bytes;
}

// ---------------------------------------------------------------------------
// Reading: every chunk is walked within its parent (a length that passes the
// parent's end is cut there, one below 6 ends the parent), so any input is
// read in time linear in its size.

namespace {

// Walks the bytes and appends items to model in the order they are met. Positions are passed by
// reference and move forward; a number that would cross end is read as 0 and sets the position to
// end, so a cut-off chunk gives zeros and the loops still stop. It holds references, so bytes and
// model must outlive it.
struct Reader {
    const std::vector<uint8_t>& bytes;
    Model& model;
    std::array<float, 3> color{};  // the last float colour read, as the engine keeps it

    uint16_t u16(std::size_t& p, std::size_t end) const {
        if (p + 2 > end) {
            p = end;
            return 0;
        }
        const uint16_t v = static_cast<uint16_t>(bytes[p] | bytes[p + 1] << 8);
        p += 2;
        return v;
    }
    uint32_t u32(std::size_t& p, std::size_t end) const {
        if (p + 4 > end) {
            p = end;
            return 0;
        }
        const uint32_t v = uint32_t{bytes[p]} | uint32_t{bytes[p + 1]} << 8 | uint32_t{bytes[p + 2]} << 16 |
                           uint32_t{bytes[p + 3]} << 24;
        p += 4;
        return v;
    }
    float f32(std::size_t& p, std::size_t end) const { return std::bit_cast<float>(u32(p, end)); }
    std::string str(std::size_t& p, std::size_t end) const {
        std::string s;
        while (p < end && bytes[p] != 0) {
            // Characters past 255 are dropped but still stepped over, so the fields after the name
            // are read from the right place.
            if (s.size() < 255) s.push_back(static_cast<char>(bytes[p]));
            ++p;
        }
        if (p < end) ++p;
        return s;
    }

    // Calls fn(id, data start, chunk end) for every chunk in [p, end); an
    // identifier outside [first, last] ends the walk, as it ends the
    // engine's object and mesh readers.
    template <typename Fn>
    void walk(std::size_t p, std::size_t end, Fn&& fn, uint16_t first = 0, uint16_t last = 0xFFFF) {
        while (p + 6 <= end) {
            std::size_t q = p;
            const uint16_t id = u16(q, end);
            const uint32_t length = u32(q, end);
            if (id < first || id > last) return;
            // A length of 0 would leave p where it is and loop forever.
            if (length < 6) return;
            // Comparing with the space left avoids adding a huge length to p, which could wrap
            // where size_t has 32 bits. With p = 100, end = 150 and length 80, the chunk ends at
            // 150.
            const std::size_t chunk_end = length > end - p ? end : p + length;
            fn(id, q, chunk_end);
            p = chunk_end;
        }
    }

    // The colour reader: the header right at p decides.
    void read_color(std::size_t p, std::size_t end) {
        if (p + 6 > end) return;
        std::size_t q = p;
        const uint16_t id = u16(q, end);
        u32(q, end);
        // Any other kind of chunk leaves color alone, so the light or ambient that asked takes the
        // last float colour read, or black if there was none yet.
        if (id != chunk_color_float && id != chunk_color_float_linear) return;
        for (float& c : color) c = f32(q, end);
    }

    // All chunks of the mesh go into one item, which is added even if nothing in it could be read.
    // An identifier outside chunk_mesh + 1 to 0x41FF ends the walk, and what was read before it is
    // kept.
    void read_mesh(const std::string& name, std::size_t p, std::size_t end) {
        Item item;
        item.kind = Item::Kind::mesh;
        Mesh& m = item.mesh;
        m.name = name;
        walk(p, end, [&](uint16_t id, std::size_t q, std::size_t e) {
            if (id == chunk_vertices) {
                const uint16_t n = u16(q, e);
                // The count is only an upper limit. A chunk that claims 1000 vertices but holds
                // 120 bytes of them gives 10, since each needs 12 whole bytes.
                for (uint16_t i = 0; i < n && q + 12 <= e && m.vertices.size() < max_mesh_entries; ++i) {
                    std::array<float, 3> v;
                    for (float& f : v) f = f32(q, e);
                    m.vertices.push_back(v);
                }
            } else if (id == chunk_faces) {
                const uint16_t n = u16(q, e);
                for (uint16_t i = 0; i < n && q + 8 <= e && m.faces.size() < max_mesh_entries; ++i) {
                    Face f;
                    f.a = u16(q, e);
                    f.b = u16(q, e);
                    f.c = u16(q, e);
                    f.flags = u16(q, e);
                    m.faces.push_back(f);
                }
            } else if (id == chunk_tex_coords) {
                // Only as many pairs as there are vertices so far are kept.
                const uint16_t n = u16(q, e);
                // Coordinates that come before the vertex chunk are therefore all dropped, as the
                // limit is then 0.
                for (uint16_t i = 0; i < n && q + 8 <= e && m.uv.size() < m.vertices.size(); ++i) {
                    const float u = f32(q, e);
                    const float v = f32(q, e);
                    m.uv.push_back({u, v});
                }
            } else if (id == chunk_mesh_matrix) {
                // Too short for twelve floats, so has_matrix is not set. The return leaves only
                // the lambda; the walk goes on with the next chunk.
                if (e - q < 48) return;
                m.has_matrix = true;
                for (float& f : m.matrix) f = f32(q, e);
            }
        }, chunk_mesh + 1, 0x41FF);
        model.items.push_back(std::move(item));
    }

    // The name belongs to the object chunk, so each mesh, light or camera found inside gets it. An
    // object with none of these adds no item.
    void read_object(std::size_t p, std::size_t end) {
        const std::string name = str(p, end);
        walk(p, end, [&](uint16_t id, std::size_t q, std::size_t e) {
            if (id == chunk_mesh) {
                read_mesh(name, q, e);
            } else if (id == chunk_light) {
                Item item;
                item.kind = Item::Kind::light;
                item.light.name = name;
                for (float& f : item.light.position) f = f32(q, e);
                read_color(q, e);
                item.light.color = color;
                model.items.push_back(std::move(item));
            } else if (id == chunk_camera) {
                Item item;
                item.kind = Item::Kind::camera;
                item.camera.name = name;
                for (float& f : item.camera.position) f = f32(q, e);
                for (float& f : item.camera.target) f = f32(q, e);
                item.camera.bank = f32(q, e);
                item.camera.lens = f32(q, e);
                model.items.push_back(std::move(item));
            }
        }, chunk_object + 1, 0x4FFF);
    }

    Track read_track(uint16_t id, std::size_t q, std::size_t e) {
        Track t;
        t.chunk = id;
        u16(q, e);
        q = q + 8 <= e ? q + 8 : e;
        const uint32_t count = u32(q, e);
        const int values = id == chunk_track_rotation ? 4 : (id == chunk_track_fov || id == chunk_track_roll) ? 1 : 3;
        // A key needs at least its frame and flags, 6 bytes. One cut off after that is kept with
        // zeros for the missing numbers, and a count in the billions ends with the data.
        for (uint32_t i = 0; i < count && q + 6 <= e; ++i) {
            Key k;
            k.frame = u32(q, e);
            k.flags = u16(q, e);
            for (int b = 0; b < 5; ++b)
                if (k.flags & (1u << b)) k.spline[b] = f32(q, e);
            for (int v = 0; v < values; ++v) k.value[v] = f32(q, e);
            // Only bits 0 to 4 have a number behind them, so the higher ones are dropped: 0x0025
            // becomes 0x0005.
            k.flags &= 0x1F;
            t.keys.push_back(k);
        }
        return t;
    }

    void read_node(uint16_t kind, std::size_t p, std::size_t end) {
        Item item;
        item.kind = Item::Kind::node;
        item.node.chunk = kind;
        walk(p, end, [&](uint16_t id, std::size_t q, std::size_t e) {
            NodePart part;
            switch (id) {
            case chunk_node_header:
                part.kind = NodePart::Kind::header;
                part.name = str(q, e);
                part.flags1 = u16(q, e);
                part.flags2 = u16(q, e);
                part.parent = u16(q, e);
                break;
            case chunk_instance_name:
                part.kind = NodePart::Kind::instance;
                part.name = str(q, e);
                break;
            case chunk_pivot:
                part.kind = NodePart::Kind::pivot;
                for (float& f : part.pivot) f = f32(q, e);
                break;
            case chunk_track_position:
            case chunk_track_rotation:
            case chunk_track_scale:
            case chunk_track_fov:
            case chunk_track_roll:
                part.kind = NodePart::Kind::track;
                part.track = read_track(id, q, e);
                break;
            default:
                // The node number chunk is among those dropped here; write_node gives new numbers
                // by order. Returning skips the push_back below, not the rest of the node.
                return;
            }
            item.node.parts.push_back(std::move(part));
        });
        model.items.push_back(std::move(item));
    }

    void read_keyframer(std::size_t p, std::size_t end) {
        walk(p, end, [&](uint16_t id, std::size_t q, std::size_t e) {
            if (id >= chunk_node_object && id <= chunk_node_light) {
                read_node(id, q, e);
            } else if (id == chunk_kf_segment) {
                Item item;
                item.kind = Item::Kind::segment;
                item.segment_start = u32(q, e);
                item.segment_end = u32(q, e);
                model.items.push_back(item);
            }
        });
    }

    // Serves the chunks inside the editor chunk and those after it, so both levels are treated
    // alike. An ambient chunk adds an item even without a float colour in it; it then takes the
    // colour read last.
    void editor_chunk(uint16_t id, std::size_t q, std::size_t e) {
        if (id == chunk_ambient) {
            read_color(q, e);
            Item item;
            item.kind = Item::Kind::ambient;
            item.ambient = color;
            model.items.push_back(item);
        } else if (id == chunk_object) {
            read_object(q, e);
        } else if (id == chunk_keyframer) {
            read_keyframer(q, e);
        }
    }

    void read_editor(std::size_t p, std::size_t end) {
        walk(p, end, [&](uint16_t id, std::size_t q, std::size_t e) { editor_chunk(id, q, e); });
    }
};

}  // namespace

// The model is emptied first, so nothing of an earlier file stays in it, even on failure.
bool read_3ds_structure(const std::vector<uint8_t>& bytes, Model& model, std::string& error) {
    model = Model{};
    Reader r{bytes, model, {}};
    std::size_t p = 0;
    const uint16_t id = r.u16(p, bytes.size());
    if (bytes.size() < 6 || id != chunk_main) {
        error = "not a 3DS file (it does not start with the main chunk 0x4D4D)";
        return false;
    }
    // The engine reads on from just inside the main chunk to the end of the
    // file, and its editor reader carries on past the end of 0x3D3D: so the
    // keyframer chunk that follows 0x3D3D (the usual layout) is read, and so
    // is whatever editor data follows at that level.
    bool in_editor = false;
    // Chunks ahead of the first editor chunk, such as the version, are skipped, and so is a
    // keyframer there. in_editor is never cleared, so everything after that chunk goes to
    // editor_chunk, except a further editor chunk, which is read as the first was.
    r.walk(6, bytes.size(), [&](uint16_t outer, std::size_t q, std::size_t e) {
        if (outer == chunk_editor) {
            in_editor = true;
            r.read_editor(q, e);
        } else if (in_editor) {
            r.editor_chunk(outer, q, e);
        }
    });
    return true;
}

}  // namespace kelp3ds
