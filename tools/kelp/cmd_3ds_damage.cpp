// kelp 3ds dump: where a 3DS file is damaged. The engine's reader takes what
// it can from a cut or garbled file and says nothing, which is right for the
// show and wrong for an author, who must learn that the model is not what
// the file was meant to hold. This walks the chunk tree itself, as a 3DS
// file nests it, and names the first chunk that does not fit.
#include <cstdio>

#include "cmd_3ds.h"
#include "cmd_3ds_dump.h"

namespace kelp3ds {

namespace {

std::string hex(uint16_t id) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", id);
    return b;
}

std::string at(uint16_t id, std::size_t offset) { return "chunk " + hex(id) + " at byte " + std::to_string(offset); }

struct Walker {
    static constexpr int max_depth = 32;
    const std::vector<uint8_t>& bytes;
    std::string damage;
    bool cut_named = false;  // damage names a chunk longer than what remains
    // The vertex count of the mesh being walked, once its vertex list is read.
    std::size_t mesh_vertices = 0;
    bool mesh_has_vertices = false;

    uint32_t u32(std::size_t p) const {
        return uint32_t{bytes[p]} | uint32_t{bytes[p + 1]} << 8 | uint32_t{bytes[p + 2]} << 16 |
               uint32_t{bytes[p + 3]} << 24;
    }
    uint16_t u16(std::size_t p) const { return static_cast<uint16_t>(bytes[p] | bytes[p + 1] << 8); }

    bool fail(std::string what) {
        damage = std::move(what);
        return false;
    }

    // The data of chunk id at p, [q, e), must hold `need` bytes.
    bool fixed(uint16_t id, std::size_t p, std::size_t q, std::size_t e, std::size_t need, const char* what) {
        if (e - q >= need) return true;
        return fail(at(id, p) + " holds " + std::to_string(e - q) + " bytes of data; " + what + " needs " +
                    std::to_string(need));
    }

    // A zero-terminated name at q; false when the data ends first.
    bool name(uint16_t id, std::size_t p, std::size_t& q, std::size_t e) {
        while (q < e && bytes[q] != 0) ++q;
        if (q >= e) return fail(at(id, p) + ": its name has no terminating zero byte before the chunk ends");
        ++q;
        return true;
    }

    // A count of records of `size` bytes, then the records.
    bool counted(uint16_t id, std::size_t p, std::size_t q, std::size_t e, std::size_t count_bytes, std::size_t size,
                 const char* records, std::size_t& end_of_records) {
        if (!fixed(id, p, q, e, count_bytes, "its count")) return false;
        const std::size_t n = count_bytes == 2 ? u16(q) : u32(q);
        const std::size_t need = count_bytes + n * size;
        if (e - q < need)
            return fail(at(id, p) + " counts " + std::to_string(n) + " " + records + " (" + std::to_string(need) +
                        " bytes), but holds " + std::to_string(e - q) + " bytes of data");
        end_of_records = q + need;
        return true;
    }

    bool track(uint16_t id, std::size_t p, std::size_t q, std::size_t e) {
        if (!fixed(id, p, q, e, 14, "the track header")) return false;
        const uint32_t keys = u32(q + 10);
        const std::size_t value_floats = id == chunk_track_rotation ? 4 : id == chunk_track_position || id == chunk_track_scale ? 3 : 1;
        std::size_t k = q + 14;
        for (uint32_t i = 0; i < keys; ++i) {
            if (e - k < 6)
                return fail(at(id, p) + " counts " + std::to_string(keys) + " keys, but its data ends in key " +
                            std::to_string(i));
            const uint16_t flags = u16(k + 4);
            std::size_t size = 6 + 4 * value_floats;
            for (int b = 0; b < 5; ++b)
                if (flags & (1u << b)) size += 4;
            if (e - k < size)
                return fail(at(id, p) + " counts " + std::to_string(keys) + " keys, but its data ends in key " +
                            std::to_string(i));
            k += size;
        }
        return true;
    }

    // What a chunk's data holds before its sub-chunks (or all of it), and
    // where the sub-chunks start; false on damage.
    bool data(uint16_t id, std::size_t p, std::size_t q, std::size_t e, std::size_t& children, bool& has_children) {
        has_children = false;
        children = e;
        std::size_t end = e;
        switch (id) {
            case chunk_mesh:
                mesh_has_vertices = false;
                has_children = true;
                children = q;
                return true;
            case chunk_main:
            case chunk_editor:
            case chunk_keyframer:
            case chunk_ambient:
            case chunk_node_object:
            case chunk_node_camera:
            case chunk_node_target:
            case chunk_node_light:
                has_children = true;
                children = q;
                return true;
            case chunk_object:
                if (!name(id, p, q, e)) return false;
                has_children = true;
                children = q;
                return true;
            case chunk_light:
                if (!fixed(id, p, q, e, 12, "the light's position")) return false;
                has_children = true;
                children = q + 12;
                return true;
            case chunk_faces:
                if (!counted(id, p, q, e, 2, 8, "faces", end)) return false;
                // The engine drops a face that names a vertex the mesh does
                // not have: the model is not what the file says.
                if (mesh_has_vertices)
                    for (std::size_t f = 0, n = u16(q); f < n; ++f)
                        for (std::size_t k = 0; k < 3; ++k)
                            if (const uint16_t v = u16(q + 2 + 8 * f + 2 * k); v >= mesh_vertices)
                                return fail(at(id, p) + ": face " + std::to_string(f) + " names vertex " +
                                            std::to_string(v) + ", but the mesh has " +
                                            std::to_string(mesh_vertices) + " vertices");
                has_children = true;
                children = end;
                return true;
            case chunk_vertices:
                if (!counted(id, p, q, e, 2, 12, "vertices", end)) return false;
                mesh_vertices = u16(q);
                mesh_has_vertices = true;
                return true;
            case chunk_tex_coords: return counted(id, p, q, e, 2, 8, "texture coordinates", end);
            case chunk_mesh_matrix: return fixed(id, p, q, e, 48, "the object matrix");
            case chunk_camera: return fixed(id, p, q, e, 32, "the camera");
            case chunk_color_float:
            case chunk_color_float_linear: return fixed(id, p, q, e, 12, "the colour");
            case chunk_kf_segment: return fixed(id, p, q, e, 8, "the animation segment");
            case chunk_node_header:
                if (!name(id, p, q, e)) return false;
                return fixed(id, p, q, e, 6, "the node header after its name");
            case chunk_instance_name: return name(id, p, q, e);
            case chunk_pivot: return fixed(id, p, q, e, 12, "the pivot");
            case chunk_track_position:
            case chunk_track_rotation:
            case chunk_track_scale:
            case chunk_track_fov:
            case chunk_track_roll: return track(id, p, q, e);
            default: return true;  // not read by the engine: only its length matters
        }
    }

    // The chunks in [q, e), each within e, and their insides.
    bool chunks(std::size_t q, std::size_t e, int depth) {
        while (q < e) {
            const std::size_t remain = e - q;
            if (remain < 6)
                return fail("at byte " + std::to_string(q) + " " + std::to_string(remain) +
                            (remain == 1 ? " byte remains" : " bytes remain") +
                            " of the enclosing chunk, too few for a 6-byte chunk header");
            if (!chunk(q, e, depth)) return false;
            q += u32(q + 2);
        }
        return true;
    }

    bool chunk(std::size_t p, std::size_t limit, int depth) {
        const uint16_t id = u16(p);
        const uint32_t length = u32(p + 2);
        const std::size_t remain = limit - p;
        if (length < 6)
            return fail(at(id, p) + " claims " + std::to_string(length) +
                        " bytes, fewer than its own 6-byte header");
        std::size_t children = 0;
        bool has_children = false;
        if (length > remain) {
            // A cut file cuts every chunk that holds the cut: look inside
            // what remains, so that the innermost cut chunk is named, the
            // one whose data was lost.
            if (data(id, p, p + 6, limit, children, has_children) && has_children && depth < max_depth) {
                chunks(children, limit, depth + 1);
                if (cut_named) return false;
            }
            cut_named = true;
            return fail(at(id, p) + " claims " + std::to_string(length) + " bytes, " + std::to_string(remain) +
                        (remain == 1 ? " remains" : " remain"));
        }
        if (!data(id, p, p + 6, p + length, children, has_children)) return false;
        if (!has_children) return true;
        // A real file nests a handful of levels; a deeper tree is garbage,
        // and the walk must not recurse without bound on it.
        if (depth >= max_depth) return fail(at(id, p) + " is nested more than 32 chunks deep");
        return chunks(children, p + length, depth + 1);
    }
};

}  // namespace

std::string find_3ds_damage(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "the file is empty";
    Walker w{bytes, {}};
    if (bytes.size() < 6 || w.u16(0) != chunk_main)
        return "not a 3DS file (it does not start with the main chunk 0x4D4D)";
    if (!w.chunk(0, bytes.size(), 0)) return w.damage;
    const std::size_t main_end = w.u32(2);
    if (main_end < bytes.size())
        return std::to_string(bytes.size() - main_end) + " bytes after the main chunk's end (byte " +
               std::to_string(main_end) + ")";
    return {};
}

}  // namespace kelp3ds
