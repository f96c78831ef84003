// kelp 3ds as an author runs it: sources built into 3DS files, the files
// read back by the engine's reader and by lib3ds (a second, independent 3DS
// library), "source" and "build" round trips, and the error messages.
#include <gtest/gtest.h>
#include <lib3ds/camera.h>
#include <lib3ds/file.h>
#include <lib3ds/light.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scene/scene.h"

namespace {

// Result of one kelp command. The code starts at -1, a value no exit status can have, so a run
// that never ended normally cannot pass for one of the codes 0, 1 or 2 that the tests expect.
struct KelpRun {
    int code = -1;
    std::string out, err;
};

// Binary mode keeps each byte as it is on disk. A file that cannot be opened gives an empty string
// rather than an error, so callers that need contents check for them.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. That matters because the callers start kelp on it straight afterwards. Earlier contents
// are replaced.
void spit(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Callers append file names directly, relying on the separator that TempDir() puts at the end.
std::string dir() { return testing::TempDir(); }

KelpRun kelp(const std::string& arguments) {
    // Both capture files have fixed names and are overwritten by each run, so the text is copied
    // into the result before returning.
    const std::string out = dir() + "kelp_3ds_out.txt", err = dir() + "kelp_3ds_err.txt";
    const std::string command =
        std::string(NEBEL_BINARY_DIR) + "/kelp 3ds " + arguments + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    KelpRun r;
    // std::system gives a wait status, not an exit code: exit code 2 arrives as 0x0200 and
    // WEXITSTATUS takes out the 2. A kelp killed by a signal shows up as -1, or as 128 plus the
    // signal number when the shell reports it, and neither is a code the tests accept.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

std::vector<uint8_t> bytes_of(const std::string& path) {
    const std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Builds source text into a file; fails the test when kelp refuses it.
std::string build(const std::string& name, const std::string& source) {
    // The source lies in the same directory as its output, and both take their names from the test
    // case, so cases with different names keep separate files. The check on the exit code is an
    // EXPECT because ASSERT needs a function returning void; the path is therefore returned even
    // after a failed build.
    const std::string src = dir() + name + ".src", out = dir() + name + ".3ds";
    spit(src, source);
    const KelpRun r = kelp("build " + src + " " + out);
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    return out;
}

// Nothing the loader may report is passed on here. Callers judge a load by the scene itself,
// usually by asserting the number of objects before they index into it.
Scene engine_read(const std::string& path) {
    Scene scene;
    load_3ds_memory(bytes_of(path), path, scene);
    return scene;
}

// Frees the whole file with its meshes, lights and cameras. unique_ptr does not call it for a null
// pointer, so a failed load can be held and tested like any other.
struct Lib3dsDeleter {
    void operator()(Lib3dsFile* f) const { lib3ds_file_free(f); }
};
using Lib3dsPtr = std::unique_ptr<Lib3dsFile, Lib3dsDeleter>;

// Turns one of lib3ds's linked lists into a vector, in list order; a null head gives an empty
// vector. The pointers are borrowed and stay valid only as long as the Lib3dsFile that owns the
// list.
template <typename T>
std::vector<T*> list_of(T* first) {
    std::vector<T*> v;
    for (T* p = first; p != nullptr; p = p->next) v.push_back(p);
    return v;
}

// Stricter than == in one way and looser in another: 0.0f and -0.0f differ, while a NaN equals a
// NaN with the same payload.
bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// lib3ds keeps its meshes, lights and cameras sorted by name; the engine in
// file order. Every record of one must be found, equal, in the other.
void expect_peer_agrees(const std::string& path) {
    // An ASSERT that fails below leaves only this function, not the test that called it. The trace
    // adds the path to each message, since several tests share these checks.
    SCOPED_TRACE(path);
    const Scene scene = engine_read(path);
    Lib3dsPtr file(lib3ds_file_load(path.c_str()));
    ASSERT_TRUE(file) << "lib3ds cannot read " << path;
    const auto meshes = list_of(file->meshes);
    // lib3ds lists only real meshes, while the engine's objects also include dummies, such as
    // SPINNER in the worked example. They are left out of the count so that the two totals can
    // match.
    int engine_meshes = 0;
    for (const SceneObject& o : scene.objects) engine_meshes += o.is_dummy ? 0 : 1;
    ASSERT_EQ(static_cast<int>(meshes.size()), engine_meshes);
    for (const Lib3dsMesh* m : meshes) {
        // Looked up by name because positions in the two lists need not correspond. A negative
        // index means not found and must be caught before it is used as a subscript.
        const int i = object_find(scene, m->name);
        ASSERT_GE(i, 0) << m->name;
        const SceneObject& o = scene.objects[i];
        SCOPED_TRACE(m->name);
        // The sizes are asserted first because the loops below use one reader's counts to index
        // the other reader's arrays.
        ASSERT_EQ(m->points, o.mesh.vertices.size());
        ASSERT_EQ(m->faces, o.mesh.faces.size());
        for (std::size_t v = 0; v < o.mesh.vertices.size(); ++v) {
            ASSERT_TRUE(same_bits(m->pointL[v].pos[0], o.mesh.vertices[v].x)) << v;
            ASSERT_TRUE(same_bits(m->pointL[v].pos[1], o.mesh.vertices[v].y)) << v;
            ASSERT_TRUE(same_bits(m->pointL[v].pos[2], o.mesh.vertices[v].z)) << v;
        }
        // Texture coordinates are optional in a mesh. When present there must be one pair for each
        // vertex, and the engine holds v with its sign turned: 0.75 in the file is -0.75 in the
        // scene.
        if (m->texels > 0) {
            ASSERT_EQ(m->texels, o.mesh.vertices.size());
            for (std::size_t v = 0; v < m->texels; ++v) {
                ASSERT_EQ(m->texelL[v][0], o.mesh.tex_coords[v].u) << v;
                ASSERT_EQ(-m->texelL[v][1], o.mesh.tex_coords[v].v) << v;
            }
        }
        for (std::size_t f = 0; f < o.mesh.faces.size(); ++f) {
            for (int k = 0; k < 3; ++k) ASSERT_EQ(m->faceL[f].points[k], o.mesh.faces[f][k]) << f;
            ASSERT_EQ(m->faceL[f].flags, o.mesh.face_flags[f]) << f;
        }
    }
    const auto lights = list_of(file->lights);
    ASSERT_EQ(lights.size(), scene.lights.size());
    for (const Lib3dsLight* l : lights) {
        // Stays null when no engine light has the name, which the assertion after the loop catches
        // before anything is dereferenced.
        const SceneLight* e = nullptr;
        for (const SceneLight& s : scene.lights)
            if (s.name == l->name) e = &s;
        ASSERT_NE(e, nullptr) << l->name;
        // Exact comparison is right here: both readers take the same stored floats without
        // arithmetic, so there is no rounding to allow for.
        EXPECT_EQ(l->position[0], e->position.x);
        EXPECT_EQ(l->position[1], e->position.y);
        EXPECT_EQ(l->position[2], e->position.z);
        EXPECT_EQ(l->color[0], e->color.x);
        EXPECT_EQ(l->color[1], e->color.y);
        EXPECT_EQ(l->color[2], e->color.z);
    }
    const auto cameras = list_of(file->cameras);
    ASSERT_EQ(cameras.size(), scene.cameras.size());
    for (const Lib3dsCamera* c : cameras) {
        const SceneCamera* e = nullptr;
        for (const SceneCamera& s : scene.cameras)
            if (s.name == c->name) e = &s;
        ASSERT_NE(e, nullptr) << c->name;
        EXPECT_EQ(c->position[0], e->position.x);
        EXPECT_EQ(c->position[2], e->position.z);
        EXPECT_EQ(c->target[1], e->target.y);
        // Both names stand for the same stored number. The field of view below is derived instead,
        // which is why it gets a tolerance: a lens of 40 gives 2400 / 40 = 60 degrees.
        EXPECT_EQ(c->roll, e->bank);
        // lib3ds keeps the field of view that the lens gives.
        EXPECT_FLOAT_EQ(c->fov, 2400.0f / e->lens);
    }
    // Without a segment chunk lib3ds reports its own default of 0 to 100.
    if (scene.anim_start_frame != 0 || scene.anim_end_frame != 0) {
        EXPECT_EQ(file->segment_from, scene.anim_start_frame);
        EXPECT_EQ(file->segment_to, scene.anim_end_frame);
    }
}

std::string example_path() { return std::string(NEBEL_SOURCE_DIR) + "/docs/examples/orbit.src"; }

// ---------------------------------------------------------------------------

struct PrimitiveCase {
    // The name also becomes the file name in the temporary directory, so it must be unique in the
    // table; the statement is placed alone inside a mesh block.
    const char* name;
    const char* statement;
    std::size_t vertices, faces;
    bool convex;  // closed and convex round the origin: every face faces out
};

// The counts follow from the tessellation. Sphere 8 by 4: (8 + 1) x (4 + 1) = 45 vertices, as the
// seam is doubled, and 8 x 4 x 2 - 2 x 8 = 48 faces, as the pole rows have one triangle a segment.
// Concave extrude with 5 corners: 5 x 4 for the sides and 2 x 5 for the caps make 30 vertices; 5 x
// 2 and 2 x 3 make 16 faces. Grid 4 by 3: 5 x 4 = 20 vertices and 4 x 3 x 2 = 24 faces, whatever
// the height function.
const PrimitiveCase primitive_cases[] = {
    {"box", "box 2 4 6", 24, 12, true},
    {"sphere", "sphere 1.5 8 4", 45, 48, true},
    {"icosphere", "icosphere 1 2", 162, 320, true},
    {"cylinder", "cylinder 1 2 8", 38, 32, true},
    {"torus", "torus 2 0.5 8 6", 63, 96, false},
    {"lathe", "lathe 6  0 0  1 0.5  0 1", 21, 12, false},  // one triangle a segment at each pole
    {"lathe_open", "lathe 6  1 0  1.5 0.5  1 1", 21, 24, false},
    {"extrude", "extrude 2  -1 -1  1 -1  1 1  -1 1", 24, 12, true},
    {"extrude_concave", "extrude 1  0 0  4 0  4 4  2 1  0 4", 30, 16, false},
    {"grid_flat", "grid 4 3 4 3", 20, 24, false},
    {"grid_wave", "grid 4 3 4 3 wave 0.5 2", 20, 24, false},
    {"grid_ripple", "grid 4 3 4 3 ripple 0.5 2", 20, 24, false},
    {"grid_dome", "grid 4 3 4 3 dome 1", 20, 24, false},
    {"grid_saddle", "grid 4 3 4 3 saddle 0.25", 20, 24, false},
};

TEST(Kelp3dsBuild, PrimitivesHaveTheirCountsAndFaceOutwards) {
    for (const PrimitiveCase& c : primitive_cases) {
        SCOPED_TRACE(c.name);
        const std::string path = build(c.name, std::string("mesh \"M\"\n  ") + c.statement + "\nend\n");
        const Scene scene = engine_read(path);
        ASSERT_EQ(scene.objects.size(), 1u);
        const SceneObject& o = scene.objects[0];
        EXPECT_EQ(o.name, "M");
        EXPECT_EQ(o.mesh.vertices.size(), c.vertices);
        EXPECT_EQ(o.mesh.faces.size(), c.faces);
        ASSERT_EQ(o.mesh.face_flags.size(), c.faces);
        // Indices are checked before the loops below use them as subscripts; the ASSERT ends the
        // test at the first one out of range.
        for (const auto& f : o.mesh.faces)
            for (int k = 0; k < 3; ++k) ASSERT_LT(f[k], static_cast<int32_t>(o.mesh.vertices.size()));
        // Generated faces carry 7 throughout, unlike faces written out by hand, which keep the
        // flags given or get 0.
        for (uint16_t flags : o.mesh.face_flags) EXPECT_EQ(flags, 7);
        // No face without area: silhouettes and shadows take their edges
        // for edges of the outline.
        for (std::size_t f = 0; f < o.mesh.faces.size(); ++f) {
            const Vec3& a = o.mesh.vertices[o.mesh.faces[f][0]];
            const Vec3& b = o.mesh.vertices[o.mesh.faces[f][1]];
            const Vec3& d = o.mesh.vertices[o.mesh.faces[f][2]];
            Vec3 n;
            // The cross product of two edges is as long as twice the area, so its squared length
            // is zero just when two corners coincide or all three lie on a line.
            vec3_cross(n, Vec3{b.x - a.x, b.y - a.y, b.z - a.z}, Vec3{d.x - a.x, d.y - a.y, d.z - a.z});
            EXPECT_GT(vec3_dot(n, n), 0.0f) << "face " << f << " has no area";
        }
        // Corners at the same place are at exactly the same place (the seam
        // of a surface of revolution, its poles): no two corners lie closer
        // than 1e-6 without being equal.
        for (std::size_t i = 0; i < o.mesh.vertices.size(); ++i)
            for (std::size_t j = i + 1; j < o.mesh.vertices.size(); ++j) {
                const Vec3& p = o.mesh.vertices[i];
                const Vec3& q = o.mesh.vertices[j];
                // Squared distance, compared with 1e-12, the square of the 1e-6 limit. A value of
                // exactly zero is allowed, because corners with different normals or texture
                // coordinates may share a place. Each pair is visited once: 162 vertices give
                // 13041 pairs.
                const float d2 = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
                if (d2 > 0.0f) {
                    EXPECT_GT(d2, 1e-12f) << "corners " << i << " and " << j << " nearly meet";
                }
            }
        // Texture coordinates lie in the unit square (stored with v negated).
        for (const TexCoord& t : o.mesh.tex_coords) {
            EXPECT_GE(t.u, 0.0f);
            EXPECT_LE(t.u, 1.0f);
            EXPECT_LE(t.v, 0.0f);
            EXPECT_GE(t.v, -1.0f);
        }
        if (c.convex) {
            for (std::size_t f = 0; f < o.mesh.faces.size(); ++f) {
                const Vec3& a = o.mesh.vertices[o.mesh.faces[f][0]];
                const Vec3& b = o.mesh.vertices[o.mesh.faces[f][1]];
                const Vec3& d = o.mesh.vertices[o.mesh.faces[f][2]];
                // The middle of the face, read as a direction from the origin. This works only
                // because the convex cases have the origin inside them.
                const Vec3 centre{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3};
                const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{d.x - a.x, d.y - a.y, d.z - a.z};
                Vec3 n;
                vec3_cross(n, e1, e2);
                // For the side of box 2 4 6 at x = 1, the edges give a normal of length 4 x 6 = 24
                // along +x, and the dot product with the centre is 24. Reversed winding would turn
                // the normal round and give -24.
                EXPECT_GT(vec3_dot(n, centre), 0.0f) << "face " << f << " faces inwards";
            }
        }
        expect_peer_agrees(path);
    }
}

TEST(Kelp3dsBuild, PrimitiveShapes) {
    // Five meshes in one source. The engine keeps them in file order, so the indices 0 to 4 below
    // follow the order of the blocks.
    const Scene scene = engine_read(build("shapes", R"(
mesh "BOX"
  box 2 4 6
end
mesh "BALL"
  translate 10 0 0
  sphere 1.5 12 6
end
mesh "TUBE"
  rotate 90deg 1 0 0
  cylinder 1 2 8
end
mesh "DONUT"
  scale 2
  torus 2 0.5 16 8
end
mesh "HILL"
  grid 4 4 8 8 dome 2
end
)"));
    ASSERT_EQ(scene.objects.size(), 5u);
    // Corner 0 holds the smallest coordinates and corner 7 the largest. The pair copies both, and
    // std::tie later assigns new copies into the same lo and hi.
    const auto bbox = [&](int i) { return std::pair(scene.objects[i].mesh.bbox_corners[0], scene.objects[i].mesh.bbox_corners[7]); };
    auto [lo, hi] = bbox(0);
    // The sizes are full edge lengths centred on the origin: 2 4 6 reaches from -1 to 1 in x, -2
    // to 2 in y and -3 to 3 in z.
    EXPECT_EQ(lo.x, -1.0f);
    EXPECT_EQ(hi.y, 2.0f);
    EXPECT_EQ(hi.z, 3.0f);
    for (const Vec3& v : scene.objects[1].mesh.vertices)
        EXPECT_NEAR(std::sqrt((v.x - 10) * (v.x - 10) + v.y * v.y + v.z * v.z), 1.5, 1e-5);
    // A cylinder along y turned by 90 degrees about x lies along z.
    std::tie(lo, hi) = bbox(2);
    EXPECT_NEAR(lo.z, -1.0, 1e-6);
    EXPECT_NEAR(hi.z, 1.0, 1e-6);
    EXPECT_NEAR(hi.y, 1.0, 1e-6);
    std::tie(lo, hi) = bbox(3);
    EXPECT_NEAR(hi.x, 5.0, 1e-5);  // (2 + 0.5) x 2
    // The ring lies flat in x and z, so its height comes from the tube alone: 0.5 x 2 = 1.
    EXPECT_NEAR(hi.y, 1.0, 1e-5);
    std::tie(lo, hi) = bbox(4);
    EXPECT_NEAR(hi.y, 2.0, 1e-6);  // the centre of the dome
    EXPECT_NEAR(lo.y, 0.0, 1e-6);  // its corners
}

// Soft bodies take the vertices as nodes: an icosphere must be closed by
// index, each edge in two faces that run along it in opposite directions,
// and every vertex on the sphere.
TEST(Kelp3dsBuild, IcosphereIsClosedByIndex) {
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const Scene scene = engine_read(build("ico" + std::to_string(n),
                                              "mesh \"M\"\n  icosphere 2 " + std::to_string(n) + "\nend\n"));
        ASSERT_EQ(scene.objects.size(), 1u);
        const SceneObject& o = scene.objects[0];
        // Each level splits a triangle into four, so this is 4 to the power n. For n = 0 the
        // counts are the icosahedron's 12 and 20; for n = 2 they are 10 x 16 + 2 = 162 and 20 x 16
        // = 320.
        const std::size_t steps = std::size_t{1} << (2 * n);
        EXPECT_EQ(o.mesh.vertices.size(), 10 * steps + 2);
        EXPECT_EQ(o.mesh.faces.size(), 20 * steps);
        // Counts each face's edges 0-1, 1-2 and 2-0 with their direction. A closed surface with
        // consistent winding has every directed edge once and its reverse once. The keys are
        // indices, not positions, so a doubled vertex at a seam would show as an open edge.
        std::map<std::pair<int32_t, int32_t>, int> directed;
        for (const auto& f : o.mesh.faces)
            for (int k = 0; k < 3; ++k) ++directed[{f[k], f[(k + 1) % 3]}];
        for (const auto& [edge, count] : directed) {
            EXPECT_EQ(count, 1) << edge.first << "-" << edge.second;
            EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second << " is open";
        }
        for (const Vec3& v : o.mesh.vertices) EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 2.0, 1e-5);
    }
}

TEST(Kelp3dsBuild, ObjImportThroughAssimp) {
    // A unit cube as six quads, with texture coordinates.
    const std::string obj = dir() + "cube.obj";
    spit(obj,
         "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
         "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
         "f 1/1 4/4 3/3 2/2\nf 5/1 6/2 7/3 8/4\nf 1/1 2/2 6/3 5/4\n"
         "f 4/1 8/4 7/3 3/2\nf 1/1 5/2 8/3 4/4\nf 2/1 3/2 7/3 6/4\n");
    // The source names cube.obj without a directory; the file was written to the same directory
    // that build() uses for the source.
    const std::string path = build("cube", "mesh \"CUBE\"\n  translate 0 0 5\n  obj \"cube.obj\"\nend\n");
    const Scene scene = engine_read(path);
    ASSERT_EQ(scene.objects.size(), 1u);
    const SceneObject& o = scene.objects[0];
    EXPECT_EQ(o.mesh.faces.size(), 12u);
    // A lower bound only, because corners that share a position but differ in texture coordinates
    // may come back as separate vertices. The faces are exact: six quads make twelve triangles.
    ASSERT_GE(o.mesh.vertices.size(), 8u);
    for (const Vec3& v : o.mesh.vertices) {
        // Equality holds without tolerance since 0, 1, 5 and 6 are all exact floats, and so are
        // the sums of the translation.
        EXPECT_TRUE(v.x == 0.0f || v.x == 1.0f);
        EXPECT_TRUE(v.z == 5.0f || v.z == 6.0f);
    }
    EXPECT_EQ(o.mesh.bbox_corners[7].y, 1.0f);
    expect_peer_agrees(path);
}

TEST(Kelp3dsBuild, InlineMeshIsExact) {
    // Floats that decimal text with few digits would not keep, a negative
    // zero, hex floats and the raw bits of a NaN.
    const Scene scene = engine_read(build("inline", R"(
mesh "TRI"
  matrix 2 0 0  0 0.5 0  0 0 1  1 2 3
  vertex 0.1 0.2 0.3
  vertex -0 0x1.8p+1 1e-40
  vertex 16777217 3.40282347e38 bits:7fc00123
  uv 0.25 0.75
  uv 1 0
  face 0 1 2 0x8007
  face 2 1 0
end
)"));
    ASSERT_EQ(scene.objects.size(), 1u);
    const SceneObject& o = scene.objects[0];
    ASSERT_EQ(o.mesh.vertices.size(), 3u);
    EXPECT_EQ(o.mesh.vertices[0].x, 0.1f);
    // A comparison with == could not tell -0 from 0, so the sign bit itself is tested.
    EXPECT_TRUE(std::signbit(o.mesh.vertices[1].x));
    // 0x1.8p+1 is 1.5 x 2 = 3. The next value, 1e-40, is below the smallest normal float and would
    // become 0 if subnormals were flushed.
    EXPECT_EQ(o.mesh.vertices[1].y, 3.0f);
    EXPECT_EQ(o.mesh.vertices[1].z, 1e-40f);
    // 16777217 is 2^24 + 1, which a float cannot hold; it lies halfway between two floats and
    // rounds to the even one, 16777216.
    EXPECT_EQ(o.mesh.vertices[2].x, 16777216.0f);
    // A NaN is unequal even to itself, so its bits are compared, payload included.
    EXPECT_EQ(std::bit_cast<uint32_t>(o.mesh.vertices[2].z), 0x7fc00123u);
    EXPECT_EQ(o.mesh.tex_coords[0].v, -0.75f);
    EXPECT_EQ(o.mesh.tex_coords[1].u, 1.0f);
    EXPECT_EQ(o.mesh.tex_coords[2].u, 0.0f);  // no third pair in the file
    // The flags after the three indices are kept whole, upper bits too. The second face gives none
    // and gets 0.
    EXPECT_EQ(o.mesh.face_flags[0], 0x8007);
    EXPECT_EQ(o.mesh.face_flags[1], 0);
    // The object matrix turns into the world-to-object rotation.
    EXPECT_EQ(o.mesh_matrix[0], 0.5f);
    EXPECT_EQ(o.mesh_matrix[5], 2.0f);
    // The offset is the translation negated and nothing more: x is -1, not -0.5, although the
    // matrix scales that axis by 2.
    EXPECT_EQ(o.mesh_offset.x, -1.0f);
    EXPECT_EQ(o.mesh_offset.z, -3.0f);
}

TEST(Kelp3dsBuild, KeyframerOfTheWorkedExample) {
    const std::string path = dir() + "orbit.3ds";
    const KelpRun r = kelp("build " + example_path() + " " + path);
    ASSERT_EQ(r.code, 0) << r.err;
    const Scene scene = engine_read(path);
    EXPECT_EQ(scene.anim_start_frame, 0);
    EXPECT_EQ(scene.anim_end_frame, 240);
    EXPECT_EQ(scene.ambient.z, 0.2f);
    const int spinner = object_find(scene, "SPINNER");
    // Asserted because object_find returns a negative index for an unknown name, and the next line
    // subscripts with it.
    ASSERT_GE(spinner, 0);
    const SceneObject& s = scene.objects[spinner];
    EXPECT_TRUE(s.is_dummy);
    EXPECT_EQ(s.parent_name, "BASE");
    EXPECT_EQ(s.parent_index, 0);
    // Relative keys of half a turn about y add up: a full turn at 240.
    ASSERT_EQ(s.rotation_track.count, 3u);
    // Half a turn about y is the quaternion (0, 0, 1, 0). A second half turn gives w = cos(180
    // degrees) = -1: the same orientation as no rotation at all, but the sign shows that the turns
    // were added up and not reduced.
    EXPECT_NEAR(s.rotation_track.keys[1].q.y, 1.0, 1e-6);
    EXPECT_NEAR(s.rotation_track.keys[2].q.w, -1.0, 1e-6);
    const int planet = object_find(scene, "PLANET");
    ASSERT_GE(planet, 0);
    EXPECT_EQ(scene.objects[planet].parent_name, "SPINNER");
    EXPECT_EQ(scene.objects[planet].position_track.count, 3u);
    // A key that names no tension reads back as 0.5, as the dump test below shows too; 0.8 is
    // given in the source.
    EXPECT_EQ(scene.objects[planet].position_track.keys[0].tension, 0.5f);
    EXPECT_EQ(scene.objects[planet].position_track.keys[1].tension, 0.8f);
    EXPECT_EQ(scene.objects[planet].scale_track.keys[1].x, 1.3f);
    EXPECT_EQ(scene.objects[object_find(scene, "RING")].parent_name, "PLANET");
    EXPECT_EQ(scene.objects[object_find(scene, "FLOOR")].parent_name, "");
    ASSERT_EQ(scene.cameras.size(), 1u);
    const SceneCamera& cam = scene.cameras[0];
    EXPECT_EQ(cam.lens, 35.0f);
    EXPECT_EQ(cam.position_track.count, 5u);
    EXPECT_EQ(cam.position_track.keys[1].x, 8.0f);
    EXPECT_EQ(cam.target_track.count, 3u);
    EXPECT_EQ(cam.fov_track.count, 3u);
    EXPECT_EQ(cam.fov_track.keys[1].x, 30.0f);
    EXPECT_EQ(cam.roll_track.keys[1].x, -10.0f);
    ASSERT_EQ(scene.lights.size(), 2u);
    EXPECT_EQ(scene.lights[0].position_track.count, 2u);
    EXPECT_EQ(scene.lights[1].color.z, 0.4f);
    expect_peer_agrees(path);
}

TEST(Kelp3dsBuild, SameSourceSameBytes) {
    const std::string a = dir() + "det_a.3ds", b = dir() + "det_b.3ds";
    ASSERT_EQ(kelp("build " + example_path() + " " + a).code, 0);
    ASSERT_EQ(kelp("build " + example_path() + " " + b).code, 0);
    const auto bytes = bytes_of(a);
    // Without a size check two empty files would compare equal and the test would pass on nothing.
    // The two builds are separate processes, so anything that varies from run to run would show up
    // in the bytes.
    EXPECT_GT(bytes.size(), 10000u);
    EXPECT_EQ(bytes, bytes_of(b));
}

// ---------------------------------------------------------------------------

struct ErrorCase {
    const char* source;
    // Counted from 1, blank lines included. For a block that is never closed it is the line that
    // opens the block, not the end of the file.
    int line;
    const char* message;  // a part of the message
};

// Each source holds one mistake, so the first error reported is the one meant. Some limits are
// reached only by arithmetic: grid 300 by 300 needs 301 x 301 = 90601 vertices, more than 65535.
// In the extrude that crosses itself, the edge from (4, 0) to (0, 3) cuts the closing edge from
// (2, 4) to (0, 0).
const ErrorCase error_cases[] = {
    {"mesh \"A\"\n  box 1 1\nend\n", 2, "expected a size"},
    {"\n\nmesh \"A\"\n  sphere 1 2 4\nend\n", 4, "segments must be 3 to 4096"},
    {"mesh \"A\"\n  box 1 1 1\n", 1, "has no \"end\""},
    {"mesh A\nend\n", 1, "expected a name in double quotes"},
    {"frobnicate 1 2\n", 1, "unknown statement \"frobnicate\""},
    {"mesh \"A\"\n  vertex 1 2 x\nend\n", 2, "expected a coordinate, not \"x\""},
    {"mesh \"A\"\n  face 1 2 70000\nend\n", 2, "a vertex index must be 0 to 65535"},
    {"mesh \"A\"\n  grid 1 1 2 2 volcano\nend\n", 2, "unknown height function \"volcano\""},
    {"mesh \"A\"\n  extrude 1  0 0  1 1  2 2\nend\n", 2, "encloses no area"},
    {"mesh \"A\"\n  extrude 1  0 0  4 0  0 3  2 4\nend\n", 2, "crosses itself"},
    {"mesh \"A\"\n  lathe 8 1\nend\n", 2, "in pairs"},
    {"mesh \"A\"\n  grid 1 1 300 300\nend\n", 2, "at most 65535"},
    {"mesh \"A\"\n  obj \"missing.obj\"\nend\n", 2, "cannot import"},
    {"mesh \"A\n", 1, "no closing quote"},
    {"end\n", 1, "\"end\" without"},
    {"camera \"C\" position 0 0 0\n", 1, "needs a position and a target"},
    {"light \"L\" 1 2 3 colour 1 1 1\n", 1, "expected \"color\""},
    {"node object \"A\"\n  fov 0 45\nend\n", 2, "an object node has no fov track"},
    {"node camera \"C\"\n  rotation 0 1 0 0 1\nend\n", 2, "a camera node has no rotation track"},
    {"node object \"A\" parent \"NOBODY\"\nend\n", 1, "no earlier node is called \"NOBODY\""},
    {"node spot \"A\"\nend\n", 1, "unknown node kind \"spot\""},
    {"node object \"A\"\n  position 0 1 2 3 stiffness 2\nend\n", 2, "unknown key option \"stiffness\""},
    {"segment 0 -5\n", 1, "an end frame must be 0 to 4294967295"},
    {"ambient 1 1\n", 1, "expected a colour component"},
    {"mesh \"A\" extra\nend\n", 1, "unexpected \"extra\""},
    {"mesh \"A\"\n  rotate 10 0 0 0\n  box 1 1 1\nend\n", 2, "axis has no length"},
};

TEST(Kelp3dsBuild, ErrorsNameTheFileAndLine) {
    for (const ErrorCase& c : error_cases) {
        SCOPED_TRACE(c.source);
        const std::string src = dir() + "bad.src";
        spit(src, c.source);
        // Calls kelp directly, as build() would count the expected refusal as a failure.
        const KelpRun r = kelp("build " + src + " " + dir() + "bad.3ds");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(src + ":" + std::to_string(c.line) + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(Kelp3dsCommand, UsageAndUnreadableFiles) {
    // Exit code 2 stands for a command line that cannot be used; 1 is for a file that is missing
    // or refused.
    EXPECT_EQ(kelp("").code, 2);
    EXPECT_EQ(kelp("build onlyone").code, 2);
    KelpRun r = kelp("build " + dir() + "nothere.src " + dir() + "x.3ds");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("nothere.src: no such file"), std::string::npos) << r.err;
    const std::string junk = dir() + "junk.3ds";
    spit(junk, "this is no 3DS file at all");
    r = kelp("source " + junk);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not a 3DS file"), std::string::npos) << r.err;
    // dump shows what the engine makes of it, an empty scene, and says
    // that the file is no model.
    r = kelp("dump --json " + junk);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("junk.3ds: damaged: not a 3DS file"), std::string::npos) << r.err;
    // The JSON is complete even though the command fails: the engine's empty scene goes to
    // standard output and the complaint to standard error.
    EXPECT_EQ(r.out, "{\"ambient\":[0,0,0],\"anim\":[0,0],\"objects\":[],\"lights\":[],\"cameras\":[]}\n");
}

// ---------------------------------------------------------------------------

// source -> build -> dump --json equals dump --json of the file.
void expect_source_round_trip(const std::string& file, const std::string& tag) {
    SCOPED_TRACE(tag);
    // The input must be undamaged, since dump exits with 1 on a damaged file and the check below
    // would stop here.
    const KelpRun original = kelp("dump --json " + file);
    ASSERT_EQ(original.code, 0) << original.err;
    const KelpRun source = kelp("source " + file);
    ASSERT_EQ(source.code, 0) << source.err;
    // The tag sets the names of the rebuilt files, which stay behind afterwards; the worked
    // example's test reads orbit_again.3ds for its byte comparison.
    const std::string src = dir() + tag + "_again.src", again = dir() + tag + "_again.3ds";
    spit(src, source.out);
    const KelpRun built = kelp("build " + src + " " + again);
    ASSERT_EQ(built.code, 0) << built.err;
    const KelpRun rebuilt = kelp("dump --json " + again);
    ASSERT_EQ(rebuilt.code, 0);
    // Compares what the engine reads, not the bytes, because a file from another writer may hold
    // chunks that the engine skips and the source cannot carry over.
    EXPECT_EQ(rebuilt.out, original.out);
}

TEST(Kelp3dsSource, WorkedExampleRoundTripsToTheSameBytes) {
    const std::string path = dir() + "orbit_rt.3ds";
    ASSERT_EQ(kelp("build " + example_path() + " " + path).code, 0);
    expect_source_round_trip(path, "orbit");
    // kelp's own files come back byte for byte.
    EXPECT_EQ(bytes_of(dir() + "orbit_again.3ds"), bytes_of(path));
}

TEST(Kelp3dsDump, JsonLayout) {
    const std::string path = build("small", R"(
ambient 0.5 0.25 0
mesh "A"
  vertex 0 0 0
  vertex 1 0 0
  vertex 0 1 0
  uv 0 0.5
  face 0 1 2 3
end
light "L" 1 2 3 color 1 0 0
camera "C" position 0 0 5 target 0 0 0 bank 10 lens 40
segment 5 50
node object "A"
  position 5 1 2 3
  rotation 5 90deg 0 0 1
  scale 5 2 2 2 tension 0.25
end
node camera "C"
  fov 5 45
  roll 5 3
end
node target "C"
  position 5 0 0 1
end
node light "L"
  position 5 1 1 1
end
)");
    // Here the option follows the file name, while the other tests put it first; both orders must
    // work.
    const KelpRun r = kelp("dump " + path + " --json");
    ASSERT_EQ(r.code, 0) << r.err;
    // One uv pair for three vertices leaves the other two at zero, and its v of 0.5 appears as
    // -0.5. An object without a parent has index 65535. The 90 degree turn about z becomes w = z =
    // 0.707106769. The target node's key lands in the target_track of camera C, whose
    // position_track stays empty.
    EXPECT_EQ(r.out,
              "{\"ambient\":[0.5,0.25,0],\"anim\":[5,50],\"objects\":[{\"name\":\"A\",\"dummy\":false,\"parent\":\"\","
              "\"parent_index\":65535,\"vertices\":3,\"faces\":1,\"bbox\":[[0,0,0],[1,1,0]],"
              "\"vertex_data\":[[0,0,0],[1,0,0],[0,1,0]],\"uv\":[[0,-0.5],[0,0],[0,0]],\"face_data\":[[0,1,2,3]],"
              "\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],\"offset\":[0,0,0],\"position\":[[5,1,2,3]],"
              "\"rotation\":[[5,0.707106769,0,0,0.707106769]],\"scale\":[[5,2,2,2]],"
              "\"tension\":{\"position\":[0.5],\"scale\":[0.25]}}],"
              "\"lights\":[{\"name\":\"L\",\"position\":[1,2,3],\"color\":[1,0,0],\"position_track\":[[5,1,1,1]]}],"
              "\"cameras\":[{\"name\":\"C\",\"position\":[0,0,5],\"target\":[0,0,0],\"bank\":10,\"lens\":40,"
              "\"position_track\":[],\"target_track\":[[5,0,0,1]],\"fov_track\":[[5,45]],\"roll_track\":[[5,3]]}]}\n");
    const KelpRun plain = kelp("dump " + path);
    ASSERT_EQ(plain.code, 0);
    EXPECT_NE(plain.out.find("1 objects, 1 lights, 1 cameras"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("field-of-view track, 1 keys"), std::string::npos) << plain.out;
}

// A file written by lib3ds: its own chunk layout, with the material and
// smoothing chunks and node ids the engine skips.
std::string write_with_lib3ds(const std::string& path) {
    // The inserted mesh, light, camera and node belong to the file from then on, so the single
    // lib3ds_file_free at the end releases them all.
    Lib3dsFile* file = lib3ds_file_new();
    file->ambient[0] = 0.25f;
    // The segment is not zero, so expect_peer_agrees also compares the frame range instead of
    // passing over it.
    file->segment_from = 3;
    file->segment_to = 90;
    Lib3dsMesh* mesh = lib3ds_mesh_new("PYRAMID");
    lib3ds_mesh_new_point_list(mesh, 4);
    lib3ds_mesh_new_texel_list(mesh, 4);
    const float points[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.1f, 0.2f, 1.3f}};
    for (int i = 0; i < 4; ++i) {
        std::memcpy(mesh->pointL[i].pos, points[i], sizeof points[i]);
        mesh->texelL[i][0] = 0.125f * i;
        // The four pairs differ from each other, v running 1, 0.75, 0.5, 0.25, so a mix-up of
        // vertices or a missing change of sign would be noticed.
        mesh->texelL[i][1] = 1.0f - 0.25f * i;
    }
    lib3ds_mesh_new_face_list(mesh, 4);
    const int faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
    for (int f = 0; f < 4; ++f) {
        for (int k = 0; k < 3; ++k) mesh->faceL[f].points[k] = static_cast<Lib3dsWord>(faces[f][k]);
        mesh->faceL[f].flags = static_cast<Lib3dsWord>(f);
        mesh->faceL[f].smoothing = 1;
    }
    lib3ds_matrix_identity(mesh->matrix);
    mesh->matrix[3][0] = 0.5f;
    lib3ds_file_insert_mesh(file, mesh);
    Lib3dsLight* light = lib3ds_light_new("LAMP");
    light->position[1] = 7.0f;
    light->color[0] = 0.9f;
    light->color[1] = 0.1f;
    lib3ds_file_insert_light(file, light);
    Lib3dsCamera* camera = lib3ds_camera_new("VIEW");
    camera->position[2] = 10.0f;
    camera->target[0] = 1.0f;
    camera->roll = 5.0f;
    // The file stores a lens rather than an angle: 45 degrees corresponds to 2400 / 45, about
    // 53.33, and the peer check turns it back.
    camera->fov = 45.0f;
    lib3ds_file_insert_camera(file, camera);
    Lib3dsNode* node = lib3ds_node_new_object();
    // The node finds its mesh by this name, so it must be spelled like the mesh above.
    std::strcpy(node->name, "PYRAMID");
    node->node_id = 0;
    node->parent_id = LIB3DS_NO_PARENT;
    // One key at each end of the segment, moving the object from z = 0 to z = 4. The track takes
    // over the keys.
    for (int frame : {3, 90}) {
        Lib3dsLin3Key* key = lib3ds_lin3_key_new();
        key->tcb.frame = frame;
        key->value[2] = frame == 90 ? 4.0f : 0.0f;
        lib3ds_lin3_track_insert(&node->data.object.pos_track, key);
    }
    lib3ds_file_insert_node(file, node);
    EXPECT_TRUE(lib3ds_file_save(file, path.c_str()));
    lib3ds_file_free(file);
    return path;
}

TEST(Kelp3dsSource, FilesWrittenByLib3dsRoundTrip) {
    const std::string path = write_with_lib3ds(dir() + "lib3ds_made.3ds");
    // The engine reads what lib3ds wrote as lib3ds reads it.
    expect_peer_agrees(path);
    const Scene scene = engine_read(path);
    ASSERT_EQ(scene.objects.size(), 1u);
    EXPECT_EQ(scene.objects[0].mesh.faces.size(), 4u);
    EXPECT_EQ(scene.objects[0].position_track.count, 2u);
    expect_source_round_trip(path, "lib3ds");
}

// A chunk: identifier, length (with the header), data and sub-chunks.
std::string chunk(uint16_t id, const std::string& body) {
    std::string c;
    // The length counts the six header bytes as well. chunk(0x0100, ...) with a four byte body
    // starts 00 01 0A 00 00 00: identifier, then length 10, low byte first. Sub-chunks are nested
    // by passing finished chunks as the body, so the outer lengths come out right.
    const uint32_t length = static_cast<uint32_t>(body.size() + 6);
    c += static_cast<char>(id & 0xFF);
    c += static_cast<char>(id >> 8);
    for (int i = 0; i < 4; ++i) c += static_cast<char>(length >> (8 * i));
    return c + body;
}

std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string le_float(float f) {
    const uint32_t v = std::bit_cast<uint32_t>(f);
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}

TEST(Kelp3dsSource, ReaderEndConditionsAreKept) {
    // Chunks inside a mesh with an identifier of 0x4100 or below end the
    // engine's mesh reader, and those of 0x4000 or below end its object
    // reader: what follows them is not read, and the source must not say it.
    const std::string vertices = chunk(0x4110, le16(1) + le_float(1) + le_float(2) + le_float(3));
    // Its identifier 0x0100 is below 0x4100, so placed before the vertices it ends the mesh reader
    // before they are reached.
    const std::string scale = chunk(0x0100, le_float(1));
    const std::string mesh_a = chunk(0x4100, scale + vertices);
    const std::string mesh_b = chunk(0x4100, vertices);
    // The object's name ends with a zero byte, added as a character because a string literal would
    // stop at it. The empty 0x3000 chunk then ends the object reader, so mesh_b behind it must not
    // count either.
    const std::string object = chunk(0x4000, std::string("A") + '\0' + mesh_a + chunk(0x3000, "") + mesh_b);
    const std::string path = dir() + "early_end.3ds";
    spit(path, chunk(0x4D4D, chunk(0x3D3D, object)));
    const Scene scene = engine_read(path);
    ASSERT_EQ(scene.objects.size(), 1u);
    // Either mesh would give one vertex if it were read past its stopping chunk, so zero shows
    // that both end conditions held.
    EXPECT_EQ(scene.objects[0].mesh.vertices.size(), 0u);
    expect_source_round_trip(path, "early_end");
}

TEST(Kelp3dsSource, NeverCrashesOnDamagedFiles) {
    // Every prefix and a set of byte flips of a real file: source and dump
    // end with 0 or 1, never a signal, and whatever source prints builds
    // back into a file that the engine reads the same way.
    const std::string path = build("damage", R"(
mesh "A"
  box 1 1 1
end
light "L" 1 2 3
camera "C" position 0 0 5 target 0 0 0
node object "A"
  position 0 1 2 3
  rotation 0 1 0 0 1
end
)");
    const auto bytes = bytes_of(path);
    const std::string damaged = dir() + "damaged.3ds";
    std::vector<std::vector<uint8_t>> variants;
    // Cut lengths go up in steps of 53 and start at 0, so the empty file is among them; the
    // complete file is not.
    for (std::size_t n = 0; n < bytes.size(); n += 53) variants.emplace_back(bytes.begin(), bytes.begin() + n);
    for (std::size_t i = 0; i < bytes.size(); i += 71) {
        auto v = bytes;
        // Inverts all eight bits, so the byte is certain to change: 0x10 becomes 0xEF. Working on
        // a fresh copy keeps it to one changed byte a variant.
        v[i] ^= 0xFF;
        variants.push_back(v);
    }
    int reproduced = 0;
    for (const auto& v : variants) {
        // Opening truncates the file, so a short variant leaves no tail of a longer one, and the
        // temporary closes it before kelp reads it.
        std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size());
        // dump exits 1 on a damaged file, after printing what the engine read.
        const KelpRun dump = kelp("dump --json " + damaged);
        ASSERT_TRUE(dump.code == 0 || dump.code == 1) << dump.code;
        const KelpRun src = kelp("source " + damaged);
        ASSERT_TRUE(src.code == 0 || src.code == 1) << src.code;
        // A file that source refuses has no text to build back; such variants only have to end
        // without a crash.
        if (src.code != 0) continue;
        ++reproduced;
        const std::string s = dir() + "damaged_again.src", again = dir() + "damaged_again.3ds";
        spit(s, src.out);
        // The source of a damaged file can say what build refuses: a face
        // naming a vertex the mesh lost, a node whose mesh was cut away.
        const KelpRun built = kelp("build " + s + " " + again);
        // All three must hold: build refuses, dump also called the file damaged, and the reason is
        // one of these two. Any other refusal fails at the assertion below.
        if (built.code == 1 && dump.code == 1 &&
            (built.err.find("names vertex") != std::string::npos ||
             built.err.find("the source has no") != std::string::npos))
            continue;
        ASSERT_EQ(built.code, 0) << built.err;
        // Only the text is compared, not the exit code: dump may return 1 for the damaged file and
        // 0 for the clean rebuild while both describe the same scene.
        EXPECT_EQ(kelp("dump --json " + again).out, dump.out);
    }
    // Keeps the test from passing with hardly anything tried: if source refused most variants, the
    // loop would have skipped the round trip for them.
    EXPECT_GT(reproduced, static_cast<int>(variants.size()) / 2);
}

}  // namespace
