// kelp 3ds: what the model source, the 3DS writer and the structural 3DS
// reader of the tool share. A Model is the list of things a 3DS file says in
// the order the file says them; the source text, the file bytes and the
// source printed back from a file are three spellings of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/scene_local.h"

namespace kelp3ds {

// The chunk identifiers are the engine's own (scene/scene_local.h).
constexpr uint16_t no_parent = 0xFFFF;
// Faces made by the generators show all three edges (3DS's AB, BC, CA bits).
constexpr uint16_t face_edges_visible = 0x0007;

struct Face {
    uint16_t a = 0, b = 0, c = 0, flags = 0;
};

struct Mesh {
    std::string name;
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 2>> uv;  // as the file stores them (v not negated)
    std::vector<Face> faces;
    bool has_matrix = false;
    std::array<float, 12> matrix{};  // X axis, Y axis, Z axis, origin
};

struct Light {
    std::string name;
    std::array<float, 3> position{};
    std::array<float, 3> color{};
};

struct Camera {
    std::string name;
    std::array<float, 3> position{}, target{};
    float bank = 0.0f, lens = 0.0f;
};

// One key of a track. flags bit 0..4: tension, continuity, bias, ease to,
// ease from present (in that order in the file, before the value).
struct Key {
    uint32_t frame = 0;
    uint16_t flags = 0;
    std::array<float, 5> spline{};  // indexed by flag bit
    std::array<float, 4> value{};   // position/scale x y z; rotation angle, axis; fov/roll in [0]
};

struct Track {
    uint16_t chunk = 0;  // chunk_track_position .. chunk_track_roll
    std::vector<Key> keys;
};

// The parts of a node chunk, in file order.
struct NodePart {
    enum class Kind { header, instance, pivot, track } kind = Kind::header;
    std::string name;                   // header name or instance name
    uint16_t flags1 = 0, flags2 = 0;    // header flag words
    uint16_t parent = no_parent;        // header parent node number
    std::array<float, 3> pivot{};
    Track track;
};

struct Node {
    uint16_t chunk = chunk_node_object;  // chunk_node_object .. chunk_node_light
    std::vector<NodePart> parts;
};

struct Item {
    enum class Kind { ambient, mesh, light, camera, segment, node } kind = Kind::ambient;
    std::array<float, 3> ambient{};
    uint32_t segment_start = 0, segment_end = 0;
    Mesh mesh;
    Light light;
    Camera camera;
    Node node;
    bool in_editor() const { return kind == Kind::ambient || kind == Kind::mesh || kind == Kind::light || kind == Kind::camera; }
};

struct Model {
    std::vector<Item> items;
};

// Source text -> model. On a fault, false and error holds "FILE:LINE: what".
// base_dir resolves the file names of "obj" statements. With problems given,
// what reads but would not make what it says is listed there too, each
// "FILE:LINE: what": a face naming a vertex the mesh does not have (the
// engine drops it), a node naming a mesh, camera or light the source does not
// have (it animates nothing). Sources printed from damaged files carry such
// things on purpose, so only the build asks.
bool parse_source(const std::string& text, const std::string& file_name, const std::string& base_dir,
                  Model& model, std::string& error, std::vector<std::string>* problems = nullptr);

// Model -> source text that parse_source reads back to the same model.
std::string print_source(const Model& model, const std::string& origin);

// Model -> 3DS bytes. The same model always gives the same bytes.
std::vector<uint8_t> write_3ds(const Model& model);

// 3DS bytes -> model, walking every chunk within its parent. Returns false
// (with a reason) when the file does not start with a 3DS main chunk.
bool read_3ds_structure(const std::vector<uint8_t>& bytes, Model& model, std::string& error);

// Mesh generators. Each appends vertices, texture coordinates and faces to
// the mesh, transformed by the 4x3 matrix (rows: x, y, z, translation)
// given; false with a reason when the parameters are out of range or the
// mesh would pass 65535 vertices or faces.
using Transform = std::array<double, 12>;
Transform transform_identity();
bool gen_box(Mesh& mesh, const Transform& t, double sx, double sy, double sz, std::string& error);
bool gen_sphere(Mesh& mesh, const Transform& t, double radius, int segments, int rings, std::string& error);
// A subdivided icosahedron: 10 x 4^n + 2 vertices, 20 x 4^n faces, every
// vertex shared (closed by index), n = 0 to 5.
bool gen_icosphere(Mesh& mesh, const Transform& t, double radius, int subdivisions, std::string& error);
bool gen_cylinder(Mesh& mesh, const Transform& t, double radius, double height, int segments, std::string& error);
bool gen_torus(Mesh& mesh, const Transform& t, double major, double minor, int segments, int sides,
               std::string& error);
bool gen_lathe(Mesh& mesh, const Transform& t, int segments, const std::vector<std::array<double, 2>>& profile,
               std::string& error);
bool gen_extrude(Mesh& mesh, const Transform& t, double depth, const std::vector<std::array<double, 2>>& outline,
                 std::string& error);
// Height functions of the grid: y = f(x, z) with two parameters.
enum class HeightFn { flat, wave, ripple, dome, saddle };
bool gen_grid(Mesh& mesh, const Transform& t, double sx, double sz, int nx, int nz, HeightFn fn, double p1,
              double p2, std::string& error);
bool import_obj(Mesh& mesh, const Transform& t, const std::string& path, std::string& error);

constexpr std::size_t max_mesh_entries = 65535;

// kelp 3ds view MODEL OUT.png [...]: args as run() has them ("view" first).
int run_view(const std::vector<std::string>& args);

}  // namespace kelp3ds
