// The 3DS reader on files built by hand: what well-formed files give, and
// that damaged ones neither crash nor hang nor lose what they do hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "chunk_builder.h"
#include "common/engine_state.h"
#include "scene/scene_local.h"
#include "temp_dir.h"

namespace {

// Assembles 3DS files in memory from nested chunks, loads them and checks the resulting Scene,
// first for well-formed input and then for damaged input. The add_ helpers append whole objects to
// a ChunkBuilder, file_of wraps them in the main, editor and keyframer chunks, and load passes the
// bytes to load_3ds_memory. Chunks must be closed in the reverse order of opening, so helpers that
// leave one open rely on their caller to close it. Some tests change the shared engine or scene
// state and set it again before they end. The last tests go through a file on disk and through the
// scene records directly.
constexpr float pi_f = 3.14159265358979f;

// Input for add_mesh. The name is a borrowed pointer and has to outlive the spec.
struct MeshSpec {
    const char* name;
    std::vector<Vec3> vertices;
    // Three vertex indices followed by the flag word of the face.
    std::vector<std::array<uint16_t, 4>> faces;
    // When this is empty, add_mesh writes no texture coordinate chunk at all.
    std::vector<TexCoord> uv;
};

// Appends a complete named object with its mesh. The counts are stored in 16 bits, so lists of
// more than 65535 entries cannot be expressed. Indices are written unchecked, which lets a test
// name vertices that do not exist.
void add_mesh(ChunkBuilder& b, const MeshSpec& m) {
    b.open(chunk_object).str(m.name).open(chunk_mesh);
    b.open(chunk_vertices).u16(static_cast<uint16_t>(m.vertices.size()));
    for (const Vec3& v : m.vertices) b.floats({v.x, v.y, v.z});
    b.close();
    if (!m.uv.empty()) {
        b.open(chunk_tex_coords).u16(static_cast<uint16_t>(m.uv.size()));
        for (const TexCoord& t : m.uv) b.floats({t.u, t.v});
        b.close();
    }
    // The chunk stays open after the face records so that the smoothing chunk lies inside it: its
    // length therefore covers more than the faces, and the count has to tell where they end.
    b.open(chunk_faces).u16(static_cast<uint16_t>(m.faces.size()));
    for (const auto& f : m.faces) b.u16(f[0]).u16(f[1]).u16(f[2]).u16(f[3]);
    b.open(chunk_smoothing).u32(1).close();  // a sub-chunk of the faces: skipped
    b.close();
    // Closes the mesh chunk, then the object chunk, both opened in the first line.
    b.close().close();
}

// The smallest mesh with a face. Several tests reuse its vertices and faces under another name.
const MeshSpec triangle{"TRI", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 7}}, {}};

// The colour is a sub-chunk that follows the three position floats inside the light chunk, so the
// reader has to take the fixed part before it looks for chunks.
void add_light(ChunkBuilder& b, const char* name, Vec3 pos, Vec3 colour) {
    b.open(chunk_object).str(name).open(chunk_light).floats({pos.x, pos.y, pos.z});
    b.open(chunk_color_float).floats({colour.x, colour.y, colour.z}).close();
    b.close().close();
}

// The eight floats are position, target, bank and lens in that order; LightsCamerasAndColours
// relies on these values.
void add_camera(ChunkBuilder& b, const char* name) {
    b.open(chunk_object).str(name).open(chunk_camera).floats({1, 2, 3, 4, 5, 6, 7.5f, 35}).close().close();
}

// A track chunk: flags, 8 bytes, count, then the keys' bytes as given.
void open_track(ChunkBuilder& b, uint16_t id, uint32_t count) { b.open(id).u16(0).u32(0).u32(0).u32(count); }

// Writes the name, two zero words and the parent. The parent is the number of a node counted from
// 0 in file order, with 0xFFFF for none: in HierarchyAndDummies, 3 stands for D, the fourth node.
void node_header(ChunkBuilder& b, const char* name, uint16_t parent) {
    b.open(chunk_node_header).str(name).u16(0).u16(0).u16(parent).close();
}

// A whole file: main chunk, editor chunk with body, keyframer chunk after it.
std::vector<uint8_t> file_of(const std::function<void(ChunkBuilder&)>& editor,
                             const std::function<void(ChunkBuilder&)>& keyframer = {}) {
    ChunkBuilder b;
    b.open(chunk_main);
    b.open(chunk_version).u32(3).close();
    b.open(chunk_editor);
    b.open(chunk_mesh_version).u32(3).close();
    editor(b);
    b.close();
    // A default-constructed std::function tests false, so leaving out the second argument gives a
    // file without a keyframer chunk. The editor callback has no such test and must be callable.
    if (keyframer) {
        b.open(chunk_keyframer);
        keyframer(b);
        b.close();
    }
    b.close();
    return b.bytes();
}

// Loads from memory without touching the disk. The name passed here becomes the name of the scene,
// which some tests check.
Scene load(const std::vector<uint8_t>& bytes) {
    Scene s;
    load_3ds_memory(bytes, "TEST.3DS", s);
    return s;
}

// A turn by an angle about z is the quaternion (cos(angle / 2), 0, 0, sin(angle / 2)). The sign
// counts too: for 3 pi / 2, w must be about -0.707 and z about 0.707, although the negated
// quaternion would describe the same rotation.
void expect_quat_angle_z(const Quat& q, float angle) {
    EXPECT_NEAR(q.w, std::cos(angle / 2), 1e-5f);
    EXPECT_NEAR(q.x, 0, 1e-6f);
    EXPECT_NEAR(q.y, 0, 1e-6f);
    EXPECT_NEAR(q.z, std::sin(angle / 2), 1e-5f);
}

}  // namespace

TEST(Load3ds, MeshWithoutKeyframer) {
    // The fog range is derived from the far plane during the load, so this has to come first. With
    // 80 the fog starts at a fifth of it, 16, and ends at 80.
    engine().far_plane = 80.0f;
    const Scene s = load(file_of([](ChunkBuilder& b) {
        b.open(chunk_ambient).open(chunk_color_float).floats({0.1f, 0.2f, 0.3f}).close().close();
        // The second face has the top bit of its flag word set, which shows that the whole 16 bits
        // are kept.
        add_mesh(b, MeshSpec{"BOX", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 2}}, {{0, 1, 2, 3}, {1, 3, 2, 0x8007}},
                             {{0.5f, 0.25f}, {1, 1}, {0, 0}, {0.75f, -0.5f}}});
    }));
    EXPECT_EQ(s.name, "TEST.3DS");
    EXPECT_EQ(s.fog_start, 16.0f);
    EXPECT_EQ(s.fog_end, 80.0f);
    // engine() is shared with other tests, so the value is set back once the fog has been checked.
    engine().far_plane = 50.0f;
    EXPECT_TRUE(vec3_equal(s.ambient, Vec3{0.1f, 0.2f, 0.3f}));
    ASSERT_EQ(s.objects.size(), 1u);
    const SceneObject& o = s.objects[0];
    EXPECT_EQ(o.name, "BOX");
    EXPECT_EQ(o.mesh.vertices.size(), 4u);
    // The four words of a face are split: the indices go to faces, widened to 32 bits, and the
    // flag word goes to face_flags at the same position.
    EXPECT_EQ(o.mesh.faces, (std::vector<std::array<int32_t, 3>>{{0, 1, 2}, {1, 3, 2}}));
    EXPECT_EQ(o.mesh.face_flags, (std::vector<uint16_t>{3, 0x8007}));
    // v is negated.
    EXPECT_EQ(o.mesh.tex_coords[0].u, 0.5f);
    EXPECT_EQ(o.mesh.tex_coords[0].v, -0.25f);
    // The sign is flipped for negative input as well: -0.5 becomes 0.5.
    EXPECT_EQ(o.mesh.tex_coords[3].v, 0.5f);
    // Normals and box are computed.
    EXPECT_EQ(o.mesh.vertex_normals.size(), 4u);
    EXPECT_EQ(o.mesh.face_normals.size(), 2u);
    // The vertices span 0 to 2 on each axis, so corner 7 is the one with the three maxima.
    EXPECT_TRUE(vec3_equal(o.mesh.bbox_corners[7], Vec3{2, 2, 2}));
    // No keyframer: empty tracks, no parent, no segment.
    EXPECT_EQ(o.position_track.count, 0u);
    EXPECT_EQ(o.rotation_track.count, 0u);
    EXPECT_EQ(o.scale_track.count, 0u);
    EXPECT_TRUE(o.parent_name.empty());
    // The same value that marks a missing parent in the file marks it in the object.
    EXPECT_EQ(o.parent_index, 0xFFFF);
    EXPECT_EQ(s.anim_start_frame, 0);
    EXPECT_EQ(s.anim_end_frame, 0);
    // Mesh defaults.
    EXPECT_TRUE(o.textured);
    EXPECT_TRUE(o.scratch.visible);
    EXPECT_FALSE(o.is_dummy);
    EXPECT_EQ(o.texture_mode, GL_MODULATE);
    EXPECT_EQ(o.surface.shininess, 0.1f);
}

TEST(Load3ds, LightsCamerasAndColours) {
    const Scene s = load(file_of([](ChunkBuilder& b) {
        // Nine lights, one more than the scene keeps. Position and blue depend on i, so a wrong
        // selection or order would be seen.
        for (int i = 0; i < 9; ++i) {
            const std::string name = "L" + std::to_string(i);
            add_light(b, name.c_str(), Vec3{static_cast<float>(i), 0, 0}, Vec3{0.5f, 0.25f, static_cast<float>(i) / 10});
        }
        // A light whose colour comes in the 24-bit form keeps the current colour.
        b.open(chunk_object).str("L24").open(chunk_light).floats({0, 0, 0});
        b.open(chunk_color_24).u8(255).u8(0).u8(0).close().close().close();
        // The camera follows the surplus lights, so it is found only if the reader steps over
        // those correctly.
        add_camera(b, "CAM");
    }));
    ASSERT_EQ(s.lights.size(), 8u);  // the first eight, in file order
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.lights[static_cast<std::size_t>(i)].name, "L" + std::to_string(i));
        EXPECT_EQ(s.lights[static_cast<std::size_t>(i)].position.x, static_cast<float>(i));
        EXPECT_EQ(s.lights[static_cast<std::size_t>(i)].color.z, static_cast<float>(i) / 10);
        // The file has no value for size or on_screen; these are what the reader fills in.
        EXPECT_EQ(s.lights[static_cast<std::size_t>(i)].size, 1.0f);
        EXPECT_TRUE(s.lights[static_cast<std::size_t>(i)].on_screen);
    }
    ASSERT_EQ(s.cameras.size(), 1u);
    const SceneCamera& c = s.cameras[0];
    EXPECT_EQ(c.name, "CAM");
    EXPECT_TRUE(vec3_equal(c.position, Vec3{1, 2, 3}));
    EXPECT_TRUE(vec3_equal(c.target, Vec3{4, 5, 6}));
    EXPECT_EQ(c.bank, 7.5f);
    EXPECT_EQ(c.lens, 35.0f);
    EXPECT_EQ(c.zscale, 1.0f);
}

TEST(Load3ds, MeshMatrixAndPivot) {
    const Scene s = load(file_of(
        [](ChunkBuilder& b) {
            b.open(chunk_object).str("M").open(chunk_mesh);
            // A mesh with one vertex and no face chunk is enough here, since only the matrices are
            // of interest.
            b.open(chunk_vertices).u16(1).floats({1, 2, 3}).close();
            // X axis (2, 0, 0), Y axis (0, 2, 0), Z axis (0, 0, 2), origin (5, 6, 7).
            b.open(chunk_mesh_matrix).floats({2, 0, 0, 0, 2, 0, 0, 0, 2, 5, 6, 7}).close();
            b.close().close();
        },
        [](ChunkBuilder& b) {
            b.open(chunk_node_object);
            node_header(b, "M", 0xFFFF);
            // The pivot comes from the keyframer, so the matrix is complete only after both parts
            // of the file have been read.
            b.open(chunk_pivot).floats({1, 1, 1}).close();
            b.close();
        }));
    ASSERT_EQ(s.objects.size(), 1u);
    const SceneObject& o = s.objects[0];
    // An axis of length 2 is divided by its squared length: 2 / 4 = 0.5.
    EXPECT_EQ(o.mesh_matrix[0], 0.5f);
    EXPECT_EQ(o.mesh_matrix[5], 0.5f);
    EXPECT_EQ(o.mesh_matrix[12], -1.0f);  // minus the pivot
    EXPECT_EQ(o.mesh_matrix[14], -1.0f);
    // The inverse undoes x' = 0.5 x - 1, which gives x = 2 x' + 2: 2 on the diagonal and 2 in the
    // offset.
    EXPECT_EQ(o.inverse_matrix[0], 2.0f);
    EXPECT_EQ(o.inverse_matrix[12], 2.0f);
    // The origin goes into the offset with its sign flipped and does not enter the translation of
    // mesh_matrix, which holds just the pivot.
    EXPECT_TRUE(vec3_equal(o.mesh_offset, Vec3{-5, -6, -7}));
}

TEST(Load3ds, HierarchyAndDummies) {
    const Scene s = load(file_of(
        [](ChunkBuilder& b) {
            // Objects and nodes are given in the same order, so object index and node number agree
            // for these four.
            for (const char* n : {"A", "B", "C", "D"}) add_mesh(b, MeshSpec{n, triangle.vertices, triangle.faces, {}});
        },
        [](ChunkBuilder& b) {
            b.open(chunk_kf_segment).u32(10).u32(90).close();
            // B and D hang from A, and C hangs from B, so both siblings and a second level occur.
            const std::pair<const char*, uint16_t> nodes[] = {{"A", 0xFFFF}, {"B", 0}, {"C", 1}, {"D", 0}};
            for (const auto& [name, parent] : nodes) {
                b.open(chunk_node_object);
                node_header(b, name, parent);
                b.close();
            }
            // A dummy under D with an instance name.
            b.open(chunk_node_object);
            // No mesh has this name, so the node has to add an object of its own, the fifth, which
            // takes its name from the instance chunk.
            node_header(b, "$$$DUMMY", 3);
            b.open(chunk_instance_name).str("HELPER").close();
            b.close();
        }));
    EXPECT_EQ(s.anim_start_frame, 10);
    EXPECT_EQ(s.anim_end_frame, 90);
    ASSERT_EQ(s.objects.size(), 5u);
    const char* want_parent[] = {"", "A", "B", "A", "D"};
    // The parent of the dummy is D at index 3, so name and index have to describe the same link.
    const uint16_t want_index[] = {0xFFFF, 0, 1, 0, 3};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s.objects[i].parent_name, want_parent[i]) << i;
        EXPECT_EQ(s.objects[i].parent_index, want_index[i]) << i;
    }
    const SceneObject& d = s.objects[4];
    EXPECT_EQ(d.name, "HELPER");
    EXPECT_TRUE(d.is_dummy);
    EXPECT_FALSE(d.scratch.visible);
    EXPECT_TRUE(d.mesh.vertices.empty());
}

TEST(Load3ds, TwoInstancesOfOneMesh) {
    const Scene s = load(file_of([](ChunkBuilder& b) { add_mesh(b, MeshSpec{"BOX", triangle.vertices, triangle.faces, {}}); },
                                 [](ChunkBuilder& b) {
                                     for (const char* inst : {"BOX01", "BOX02"}) {
                                         b.open(chunk_node_object);
                                         node_header(b, "BOX", 0xFFFF);
                                         b.open(chunk_instance_name).str(inst).close();
                                         open_track(b, chunk_track_position, 1);
                                         // A key is a 32-bit frame, a 16-bit flag word and the
                                         // values. inst[4] is the last digit of the name, so the
                                         // first node gets x = 1 and the second x = 2.
                                         b.u32(0).u16(0).floats({inst[4] == '1' ? 1.0f : 2.0f, 0, 0}).close();
                                         b.close();
                                     }
                                 }));
    ASSERT_EQ(s.objects.size(), 1u);
    // The instance name of the first node has replaced the mesh name BOX.
    EXPECT_EQ(s.objects[0].name, "BOX01");
    ASSERT_EQ(s.objects[0].position_track.count, 1u);
    EXPECT_EQ(s.objects[0].position_track.keys[0].x, 1.0f);  // the second node changed nothing
}

TEST(Load3ds, Tracks) {
    const Scene s = load(file_of(
        [](ChunkBuilder& b) {
            add_mesh(b, MeshSpec{"OBJ", triangle.vertices, triangle.faces, {}});
            add_camera(b, "CAM");
            add_light(b, "LAMP", Vec3{}, Vec3{1, 1, 1});
        },
        [](ChunkBuilder& b) {
            b.open(chunk_node_object);
            node_header(b, "OBJ", 0xFFFF);
            // Rotation: three keys of pi/2 about z, accumulated.
            open_track(b, chunk_track_rotation, 3);
            // The values are an angle and an axis. Keys hold the turn since the previous key, so
            // the reader has to add them up to pi / 2, pi and 3 pi / 2.
            for (uint32_t f : {0u, 10u, 20u}) b.u32(f).u16(0).floats({pi_f / 2, 0, 0, 1});
            b.close();
            // Position: spline flags 0x0019 carry tension, ease to, ease from.
            open_track(b, chunk_track_position, 2);
            // 0x0019 has bits 0, 3 and 4 set, and one float precedes the position for each of
            // them. If too few were skipped, a 9 would end up in the coordinates.
            b.u32(0).u16(0x0019).floats({0.25f, 9, 9}).floats({1, 2, 3});
            // 0x0002 announces a single float that is not the tension, so the key must keep the
            // default tension of 0.5 and still read (4, 5, 6).
            b.u32(5).u16(0x0002).floats({9}).floats({4, 5, 6});
            b.close();
            open_track(b, chunk_track_scale, 1);
            b.u32(0).u16(0).floats({2, 2, 2}).close();
            open_track(b, chunk_track_fov, 1);  // not an object track: skipped
            b.u32(0).u16(0).floats({45}).close();
            b.close();

            b.open(chunk_node_camera);
            node_header(b, "CAM", 0xFFFF);
            open_track(b, chunk_track_position, 1);
            b.u32(3).u16(0).floats({7, 8, 9}).close();
            open_track(b, chunk_track_fov, 1);
            b.u32(0).u16(0).floats({60}).close();
            open_track(b, chunk_track_roll, 1);
            b.u32(0).u16(0).floats({15}).close();
            open_track(b, chunk_track_rotation, 1);  // not a camera track
            b.u32(0).u16(0).floats({1, 0, 0, 1}).close();
            b.close();

            b.open(chunk_node_target);
            // The target node bears the name of the camera. Its position track belongs in the
            // camera's target_track and must leave position_track alone.
            node_header(b, "CAM", 0xFFFF);
            open_track(b, chunk_track_position, 1);
            b.u32(0).u16(0).floats({-1, -2, -3}).close();
            b.close();

            b.open(chunk_node_light);
            node_header(b, "LAMP", 0xFFFF);
            open_track(b, chunk_track_position, 1);
            b.u32(0).u16(0).floats({4, 4, 4}).close();
            b.close();
        }));
    const SceneObject& o = s.objects[0];
    ASSERT_EQ(o.rotation_track.count, 3u);
    expect_quat_angle_z(o.rotation_track.keys[0].q, pi_f / 2);
    // Half of pi makes w = 0 and z = 1, which would fail if the second key were taken as an
    // absolute angle.
    expect_quat_angle_z(o.rotation_track.keys[1].q, pi_f);
    expect_quat_angle_z(o.rotation_track.keys[2].q, 3 * pi_f / 2);
    EXPECT_EQ(o.rotation_track.keys[2].frame, 20);
    ASSERT_EQ(o.position_track.count, 2u);
    EXPECT_EQ(o.position_track.keys[0].tension, 0.25f);
    EXPECT_EQ(o.position_track.keys[0].x, 1.0f);
    EXPECT_EQ(o.position_track.keys[1].tension, 0.5f);
    // The last coordinate is right only if exactly one spline float was skipped.
    EXPECT_EQ(o.position_track.keys[1].z, 6.0f);
    EXPECT_EQ(o.position_track.keys[1].time, 5);
    EXPECT_EQ(o.scale_track.count, 1u);
    const SceneCamera& c = s.cameras[0];
    ASSERT_EQ(c.position_track.count, 1u);
    // Frame 3 tells the camera's own track from that of its target, whose key is at frame 0.
    EXPECT_EQ(c.position_track.keys[0].time, 3);
    EXPECT_EQ(c.fov_track.keys[0].x, 60.0f);
    // Field of view and roll have one value per key; it is stored in x, and the rest stays 0.
    EXPECT_EQ(c.fov_track.keys[0].y, 0.0f);
    EXPECT_EQ(c.roll_track.keys[0].x, 15.0f);
    ASSERT_EQ(c.target_track.count, 1u);
    EXPECT_EQ(c.target_track.keys[0].z, -3.0f);
    ASSERT_EQ(s.lights[0].position_track.count, 1u);
    EXPECT_EQ(s.lights[0].position_track.keys[0].y, 4.0f);
}

TEST(Load3ds, EditorCarriesOnToTheKeyframerOnlyAfterIt) {
    // A keyframer before the editor chunk is not read; one after it is.
    const auto kf = [](ChunkBuilder& b, uint32_t start) {
        // The start frame works as a marker: a scene without a keyframer has 0, so a nonzero start
        // proves that the chunk was read.
        b.open(chunk_keyframer).open(chunk_kf_segment).u32(start).u32(start + 1).close().close();
    };
    ChunkBuilder before;
    before.open(chunk_main);
    kf(before, 5);
    before.open(chunk_editor).close();
    before.close();
    // The reader goes on from the editor chunk and does not turn back to what came before it.
    EXPECT_EQ(load(before.bytes()).anim_start_frame, 0);
    ChunkBuilder after;
    after.open(chunk_main);
    after.open(chunk_editor).close();
    kf(after, 5);
    after.close();
    EXPECT_EQ(load(after.bytes()).anim_start_frame, 5);
    // The keyframer inside the editor chunk is read too.
    ChunkBuilder inside;
    inside.open(chunk_main).open(chunk_editor);
    kf(inside, 7);
    inside.close().close();
    EXPECT_EQ(load(inside.bytes()).anim_start_frame, 7);
}

TEST(Load3ds, ForeignAndMissingFiles) {
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {0x4D},
        {0x4D, 0x4D, 0x06, 0, 0},
        ChunkBuilder().open(0x1234).close().bytes(),
    };
    // The inputs are an empty file, a single byte, a header cut one byte short of its six, and a
    // complete chunk that is not a main chunk. They give an empty scene that still has its name.
    for (const auto& bytes : cases) {
        const Scene s = load(bytes);
        EXPECT_TRUE(s.objects.empty());
        EXPECT_EQ(s.name, "TEST.3DS");
    }
    Scene s;
    // A file that cannot be found is treated in the same way: no exception, and the name is set.
    load_3ds("no such file.3ds", s);
    EXPECT_TRUE(s.objects.empty());
    EXPECT_EQ(s.name, "no such file.3ds");
}

// Damaged files: every case must load without crash or hang, keeping what
// the file does hold.
TEST(Load3ds, DamagedChunks) {
    // A chunk length below 6 would never advance: the reader stops there.
    {
        ChunkBuilder b;
        b.open(chunk_main).open(chunk_editor);
        add_mesh(b, MeshSpec{"FIRST", triangle.vertices, triangle.faces, {}});
        // Writes a bare header with a length of 3, which is less than the six bytes of the header
        // itself.
        b.header(0x4000, 3);
        add_mesh(b, MeshSpec{"NEVER", triangle.vertices, triangle.faces, {}});
        b.close().close();
        const Scene s = load(b.bytes());
        // The mesh before the broken header is kept, and what follows it at the same level is
        // given up.
        ASSERT_EQ(s.objects.size(), 1u);
        EXPECT_EQ(s.objects[0].name, "FIRST");
    }
    // Lengths that pass the end of the data, or overflow an offset.
    for (uint32_t length : {0xFFFFFFFFu, 0x7FFFFFFFu, 1000u}) {
        ChunkBuilder b;
        b.open(chunk_main).open(chunk_editor);
        // The id and length are written by hand so that no close() replaces the length. The
        // builder does not count this chunk as open, hence only three closes follow: mesh, editor
        // and main.
        b.u16(chunk_object).u32(length).str("BIG").open(chunk_mesh);
        b.open(chunk_vertices).u16(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).close();
        b.close();
        b.close().close();
        const Scene s = load(b.bytes());
        // The length is cut to the data that is there, so the object is still read in full. Adding
        // 0xFFFFFFFF to a 32-bit offset would wrap around instead.
        ASSERT_EQ(s.objects.size(), 1u) << length;
        EXPECT_EQ(s.objects[0].mesh.vertices.size(), 3u);
    }
    // A vertex list whose count is larger than its data stops at its end.
    {
        ChunkBuilder b;
        b.open(chunk_main).open(chunk_editor).open(chunk_object).str("SHORT").open(chunk_mesh);
        // The count promises 60000 vertices, but six floats make just two.
        b.open(chunk_vertices).u16(60000).floats({1, 2, 3, 4, 5, 6}).close();
        b.close().close().close().close();
        const Scene s = load(b.bytes());
        ASSERT_EQ(s.objects.size(), 1u);
        EXPECT_EQ(s.objects[0].mesh.vertices.size(), 2u);
        // No texture coordinates were given, yet the list has an entry per vertex; both sizes
        // follow the vertices read and not the count.
        EXPECT_EQ(s.objects[0].mesh.tex_coords.size(), 2u);
        EXPECT_EQ(s.objects[0].mesh.vertex_normals.size(), 2u);
    }
}

TEST(Load3ds, FacesAreCheckedAgainstTheVertices) {
    ChunkBuilder b;
    b.open(chunk_main).open(chunk_editor).open(chunk_object).str("M").open(chunk_mesh);
    // Faces before the vertices; one face names a vertex that never comes.
    b.open(chunk_faces).u16(3).u16(0).u16(1).u16(2).u16(1).u16(0).u16(1).u16(9).u16(2).u16(2).u16(3).u16(4).u16(3).close();
    // After this list the highest valid index is 2, so the face (2, 3, 4) would still be wrong. It
    // becomes valid with the next list, which is why faces can be judged only at the end of the
    // mesh.
    b.open(chunk_vertices).u16(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).close();
    // A second vertex list continues the first; its room is what was read.
    b.open(chunk_vertices).u16(2).floats({0, 0, 1, 1, 1, 1}).close();
    // More texture coordinates than vertices: only five are stored.
    b.open(chunk_tex_coords).u16(7);
    // u equals the index, so the last stored entry shows which ones were kept.
    for (int i = 0; i < 7; ++i) b.floats({static_cast<float>(i), 1});
    b.close();
    b.close().close().close().close();
    const Scene s = load(b.bytes());
    ASSERT_EQ(s.objects.size(), 1u);
    const SceneObject& o = s.objects[0];
    EXPECT_EQ(o.mesh.vertices.size(), 5u);
    EXPECT_EQ(o.mesh.faces, (std::vector<std::array<int32_t, 3>>{{0, 1, 2}, {2, 3, 4}}));
    // The face (0, 1, 9) is dropped together with its flag word 2, so the two lists stay parallel.
    EXPECT_EQ(o.mesh.face_flags, (std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(o.mesh.face_normals.size(), 2u);
    ASSERT_EQ(o.mesh.tex_coords.size(), 5u);
    EXPECT_EQ(o.mesh.tex_coords[4].u, 4.0f);
}

TEST(Load3ds, KeyCountsAreCappedByTheChunk) {
    const Scene s = load(file_of([](ChunkBuilder& b) { add_mesh(b, MeshSpec{"OBJ", triangle.vertices, triangle.faces, {}}); },
                                 [](ChunkBuilder& b) {
                                     b.open(chunk_node_object);
                                     node_header(b, "OBJ", 0xFFFF);
                                     // The chunk holds one key of 4 + 2 + 16 = 22 bytes. Reserving
                                     // room for the stated count would ask for billions of keys,
                                     // so the capacity must come from the bytes present.
                                     open_track(b, chunk_track_rotation, 4000000000u);
                                     b.u32(0).u16(0).floats({1, 0, 0, 1});
                                     b.close();
                                     // Two keys of 4 + 2 + 12 = 18 bytes follow, hence a capacity
                                     // of 2. Multiplying this count by a key size would overflow
                                     // 32 bits.
                                     open_track(b, chunk_track_position, 0xFFFFFFFFu);
                                     b.u32(0).u16(0).floats({1, 2, 3});
                                     b.u32(4).u16(0).floats({1, 2, 3});
                                     b.close();
                                     b.close();
                                 }));
    const SceneObject& o = s.objects[0];
    EXPECT_EQ(o.rotation_track.capacity, 1u);
    EXPECT_EQ(o.rotation_track.count, 1u);
    EXPECT_EQ(o.position_track.capacity, 2u);
    EXPECT_EQ(o.position_track.count, 2u);
}

TEST(Load3ds, ParentLoopsAreBroken) {
    // Two consecutive nodes of one name: the second makes the object its
    // own parent; the link is dropped.
    const Scene s = load(file_of([](ChunkBuilder& b) { add_mesh(b, MeshSpec{"A", triangle.vertices, triangle.faces, {}}); },
                                 [](ChunkBuilder& b) {
                                     // Both nodes stand for object A, and parent 0 is the first of
                                     // them, so the link would lead from the object back to
                                     // itself.
                                     for (uint16_t parent : {uint16_t{0xFFFF}, uint16_t{0}}) {
                                         b.open(chunk_node_object);
                                         node_header(b, "A", parent);
                                         b.close();
                                     }
                                     // Nodes that walk up a chain that loops.
                                     for (uint16_t parent : {uint16_t{5}, uint16_t{2}, uint16_t{1}}) {
                                         // These are nodes 2, 3 and 4. Number 5 does not occur in
                                         // the file, while 2 and 1 again lead to A.
                                         b.open(chunk_node_object);
                                         node_header(b, "A", parent);
                                         b.close();
                                     }
                                 }));
    ASSERT_EQ(s.objects.size(), 1u);
    EXPECT_TRUE(s.objects[0].parent_name.empty());
    // The chain ends after the object itself; with a link to itself left in place, the walk up
    // would have no end.
    EXPECT_EQ(object_chain(s, 0), (std::vector<int32_t>{0}));
}

TEST(Load3ds, ManyNodesAndObjects) {
    // Thousands of tiny nodes and dummies: each one found by name, the
    // hierarchy a long chain.
    const int n = 5000;
    const Scene s = load(file_of([](ChunkBuilder&) {},
                                 [&](ChunkBuilder& b) {
                                     for (int i = 0; i < n; ++i) {
                                         b.open(chunk_node_object);
                                         // Node i has node i - 1 as its parent, and the first has
                                         // none. 5000 stays well below 0xFFFF, so no number is
                                         // mistaken for the missing parent.
                                         node_header(b, "$$$DUMMY", i == 0 ? 0xFFFF : static_cast<uint16_t>(i - 1));
                                         b.open(chunk_instance_name).str("D" + std::to_string(i)).close();
                                         b.close();
                                     }
                                 }));
    ASSERT_EQ(s.objects.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(s.objects[100].parent_name, "D99");
    // The last object reaches the root through every other one, so its chain, itself included, has
    // n entries.
    EXPECT_EQ(object_chain(s, n - 1).size(), static_cast<std::size_t>(n));
}

TEST(Load3ds, ReadsThroughTheEngineFileAccess) {
    // Loose files are read inside the working directory only.
    const testsupport::ScopedWorkingDir in_temp(testing::TempDir());
    // load_3ds by name finds a loose file on disk.
    const std::vector<uint8_t> bytes = file_of([](ChunkBuilder& b) { add_mesh(b, triangle); });
    const std::string path = testing::TempDir() + "scene_load_test.3ds";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The file is opened in binary mode because text mode could alter bytes on some platforms.
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the buffered bytes, so it has to happen before load_3ds opens the file.
    std::fclose(f);
    Scene s;
    load_3ds(path, s);
    ASSERT_EQ(s.objects.size(), 1u);
    EXPECT_EQ(s.objects[0].name, "TRI");
    std::remove(path.c_str());
}

TEST(SceneRecords, InitAndAddObject) {
    // scene_init takes the fog range from the far plane, so it has to be set beforehand: 100 gives
    // 20 and 100.
    engine().far_plane = 100.0f;
    Scene s;
    scene_init(s, "NAME");
    EXPECT_EQ(s.fog_start, 20.0f);
    EXPECT_EQ(s.fog_end, 100.0f);
    engine().far_plane = 50.0f;
    EXPECT_EQ(s.fog_density, 0.5f);
    EXPECT_EQ(s.terrain_index, -1);
    EXPECT_TRUE(s.ambient_enabled);
    // The return value is the index of the new object.
    EXPECT_EQ(scene_add_object(s, "X"), 0);
    EXPECT_EQ(scene_add_object(s, "Y"), 1);
    // The reference is taken after both additions, since growing the vector may move its elements.
    const SceneObject& o = s.objects[1];
    EXPECT_EQ(o.name, "Y");
    EXPECT_TRUE(o.mesh.vertices.empty());
    EXPECT_EQ(o.position_track.count, 0u);
    EXPECT_EQ(o.parent_index, 0xFFFF);
    EXPECT_EQ(o.blend_src, GL_SRC_ALPHA);
    EXPECT_EQ(o.blend_dst, GL_ONE);
    EXPECT_EQ(o.toon.toon_blend_src, GL_DST_COLOR);
    EXPECT_TRUE(o.flex.flex_bbox);
    // The module's list and its reset.
    scene_state().scene_list.push_back(std::move(s));
    EXPECT_EQ(scene_state().scene_list.size(), 1u);
    // scene_state() is shared too; the reset also keeps this scene from being seen by later tests.
    scene_state_reset();
    EXPECT_TRUE(scene_state().scene_list.empty());
}
