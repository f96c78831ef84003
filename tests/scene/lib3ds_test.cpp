// Cross-checks with lib3ds, an independent implementation of the format:
// files that lib3ds writes are read by our reader, and what we read agrees
// with what lib3ds reads back from the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include <lib3ds/camera.h>
#include <lib3ds/file.h>
#include <lib3ds/light.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>
#include <lib3ds/tracks.h>

#include "scene/scene.h"
#include "temp_dir.h"

namespace {

// Fills six 3DS files with random content through lib3ds, reads them back both with lib3ds and
// with load_3ds, and compares the two results. random_mesh and object_node build the parts; once
// inserted, these belong to the lib3ds file, and this deleter frees them along with it. A file has
// to be saved before either reader opens it. The expected values come from what lib3ds reads back,
// not from what was put in, so changes made while writing do not count against load_3ds.
struct FileDeleter {
    void operator()(Lib3dsFile* f) const { lib3ds_file_free(f); }
};
using FilePtr = std::unique_ptr<Lib3dsFile, FileDeleter>;

// TempDir() ends in a path separator, so the name can be appended as it is.
std::string temp_path(const std::string& name) { return testing::TempDir() + name; }

// A random mesh: vertices, texture coordinates, faces with flag words, and
// an object matrix with orthogonal axes of one length.
Lib3dsMesh* random_mesh(std::mt19937& rng, const std::string& name, int points, int faces) {
    // The mesh has no owner until the caller inserts it into a file, which then frees it.
    Lib3dsMesh* m = lib3ds_mesh_new(name.c_str());
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    lib3ds_mesh_new_point_list(m, static_cast<Lib3dsDword>(points));
    // As many texels as points, because the test later reads texelL with the vertex index.
    lib3ds_mesh_new_texel_list(m, static_cast<Lib3dsDword>(points));
    for (int i = 0; i < points; ++i) {
        for (int k = 0; k < 3; ++k) m->pointL[i].pos[k] = coord(rng);
        m->texelL[i][0] = coord(rng) / 100.0f;
        m->texelL[i][1] = coord(rng) / 100.0f;
    }
    lib3ds_mesh_new_face_list(m, static_cast<Lib3dsDword>(faces));
    for (int f = 0; f < faces; ++f) {
        // The modulo keeps indices within 0 to points - 1, so points must not be 0. Corners are
        // drawn independently: a face may name one vertex twice and must still come back
        // unchanged.
        for (int k = 0; k < 3; ++k) m->faceL[f].points[k] = static_cast<Lib3dsWord>(rng() % static_cast<unsigned>(points));
        m->faceL[f].flags = static_cast<Lib3dsWord>(rng() & 0x7);
    }
    // One of 1, 2 or 3. A length other than 1 matters because the reader's matrix divides by the
    // squared length, which a unit axis would not show.
    const float s = 1.0f + static_cast<float>(rng() % 3);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m->matrix[i][j] = (i == j) ? s : 0.0f;
    // Axes permuted: X along y, Y along -x.
    m->matrix[0][0] = 0;
    // With the entries set here the rows are X (0, s, 0), Y (-s, 0, 0) and Z (0, 0, s): a scaled
    // quarter turn about z, without mirroring. The two opposite signs make a transposed matrix
    // visible.
    m->matrix[0][1] = s;
    m->matrix[1][0] = -s;
    m->matrix[1][1] = 0;
    m->matrix[3][0] = coord(rng);
    m->matrix[3][1] = coord(rng);
    m->matrix[3][2] = coord(rng);
    // The loop above left s in this corner; an affine matrix needs 1 here.
    m->matrix[3][3] = 1;
    return m;
}

// Builds an object node with a two-key position track and links it into the file.
// lib3ds_file_insert_node looks the parent up by its id, so a parent must be inserted before its
// children; 0xFFFF means no parent. The file owns the node afterwards, so the returned pointer
// must not be freed.
Lib3dsNode* object_node(Lib3dsFile* file, const char* name, Lib3dsWord id, Lib3dsWord parent, float x) {
    Lib3dsNode* n = lib3ds_node_new_object();
    // snprintf cuts a name that is too long for the node's fixed array and still terminates it.
    std::snprintf(n->name, sizeof n->name, "%s", name);
    n->node_id = id;
    n->parent_id = parent;
    Lib3dsLin3Key* k = lib3ds_lin3_key_new();
    k->tcb.frame = 0;
    k->value[0] = x;
    k->value[1] = 1;
    k->value[2] = 2;
    lib3ds_lin3_track_insert(&n->data.object.pos_track, k);
    Lib3dsLin3Key* k2 = lib3ds_lin3_key_new();
    k2->tcb.frame = 30;
    // The x values differ between nodes and keys, for example 2 and 12 for MESH1, so swapped keys
    // or nodes show up in the comparison of x.
    k2->value[0] = x + 10;
    lib3ds_lin3_track_insert(&n->data.object.pos_track, k2);
    lib3ds_file_insert_node(file, n);
    return n;
}

}  // namespace

TEST(Lib3dsPeer, FilesWrittenByLib3dsReadAlike) {
    // Loose files are read inside the working directory only.
    const testsupport::ScopedWorkingDir in_temp(testing::TempDir());
    // The fixed seed repeats the same meshes from run to run, so a failing round can be
    // reproduced.
    std::mt19937 rng(2024);
    for (int round = 0; round < 6; ++round) {
        const std::string path = temp_path("lib3ds_peer_" + std::to_string(round) + ".3ds");
        {
            // The inner scope frees this file before the load below, so peer is built from the
            // bytes on disk alone.
            FilePtr file(lib3ds_file_new());
            file->ambient[0] = 0.1f;
            file->ambient[1] = 0.2f;
            file->ambient[2] = 0.3f * static_cast<float>(round);
            file->segment_from = 5;
            file->segment_to = 95 + round;
            // One to six meshes. From round 3 on there are at least four, which the node hierarchy
            // below needs.
            const int meshes = 1 + round;
            for (int i = 0; i < meshes; ++i)
                lib3ds_file_insert_mesh(file.get(), random_mesh(rng, "MESH" + std::to_string(i), 3 + static_cast<int>(rng() % 200),
                                                                1 + static_cast<int>(rng() % 300)));
            for (int i = 0; i < round * 2; ++i) {  // up to ten lights: eight are kept
                // One-digit suffixes make insertion order and alphabetical order the same, so the
                // comparison by index further down holds whichever of the two a list follows.
                const std::string name = "LIGHT" + std::to_string(i);
                Lib3dsLight* l = lib3ds_light_new(name.c_str());
                for (int k = 0; k < 3; ++k) {
                    // Light 3 sits at (30, 31, 32): components differ within a light and between
                    // lights, so mixed-up axes or records are noticed.
                    l->position[k] = static_cast<float>(i * 10 + k);
                    l->color[k] = static_cast<float>(k + 1) / static_cast<float>(i + 4);
                }
                lib3ds_file_insert_light(file.get(), l);
            }
            for (int i = 0; i < round % 3; ++i) {
                const std::string name = "CAM" + std::to_string(i);
                Lib3dsCamera* c = lib3ds_camera_new(name.c_str());
                for (int k = 0; k < 3; ++k) {
                    c->position[k] = static_cast<float>(i + k);
                    c->target[k] = static_cast<float>(-i - k);
                }
                c->roll = 12.5f * static_cast<float>(i);
                // A field of view of 40 corresponds to a lens of 2400 / 40 = 60, which the check
                // further down turns back into 40.
                c->fov = 40.0f + static_cast<float>(i);
                lib3ds_file_insert_camera(file.get(), c);
            }
            if (meshes >= 4) {
                // A hierarchy: MESH0 root, MESH1 under it, MESH2 under MESH1, MESH3 under MESH0.
                object_node(file.get(), "MESH0", 0, 0xFFFF, 1);
                object_node(file.get(), "MESH1", 1, 0, 2);
                object_node(file.get(), "MESH2", 2, 1, 3);
                object_node(file.get(), "MESH3", 3, 0, 4);
            }
            ASSERT_TRUE(lib3ds_file_save(file.get(), path.c_str()));
        }
        FilePtr peer(lib3ds_file_load(path.c_str()));
        ASSERT_TRUE(peer);
        Scene s;
        load_3ds(path, s);

        EXPECT_EQ(s.ambient.z, peer->ambient[2]);
        int mesh_count = 0;
        for (Lib3dsMesh* m = peer->meshes; m; m = m->next) ++mesh_count;
        // Equal counts, together with the lookup by name of our objects, show that no mesh was
        // lost, whatever order the two lists have.
        ASSERT_EQ(static_cast<int>(s.objects.size()), mesh_count) << round;
        for (const SceneObject& o : s.objects) {
            Lib3dsMesh* m = lib3ds_file_mesh_by_name(peer.get(), o.name.c_str());
            ASSERT_NE(m, nullptr) << o.name;
            // Fatal, because the loop runs over our vertices and uses the same index on the lib3ds
            // arrays.
            ASSERT_EQ(o.mesh.vertices.size(), m->points);
            for (std::size_t i = 0; i < o.mesh.vertices.size(); ++i) {
                EXPECT_EQ(o.mesh.vertices[i].x, m->pointL[i].pos[0]);
                EXPECT_EQ(o.mesh.vertices[i].y, m->pointL[i].pos[1]);
                EXPECT_EQ(o.mesh.vertices[i].z, m->pointL[i].pos[2]);
                EXPECT_EQ(o.mesh.tex_coords[i].u, m->texelL[i][0]);
                EXPECT_EQ(o.mesh.tex_coords[i].v, -m->texelL[i][1]);
            }
            ASSERT_EQ(o.mesh.faces.size(), m->faces);
            for (std::size_t f = 0; f < o.mesh.faces.size(); ++f) {
                for (int k = 0; k < 3; ++k) EXPECT_EQ(o.mesh.faces[f][static_cast<std::size_t>(k)], m->faceL[f].points[k]);
                EXPECT_EQ(o.mesh.face_flags[f], m->faceL[f].flags);
            }
            // The object matrix: rows are the axes over their squared
            // length, the offset minus the origin.
            for (int axis = 0; axis < 3; ++axis) {
                // The axis is a row in lib3ds but is spread over entries axis, axis + 4 and axis +
                // 8 of mesh_matrix. With s = 2, Y is (-2, 0, 0) and its squared length 4, so -0.5
                // is expected at mesh_matrix[1].
                const float* a = m->matrix[axis];
                const float sq = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
                for (int j = 0; j < 3; ++j)
                    EXPECT_FLOAT_EQ(o.mesh_matrix[static_cast<std::size_t>(j * 4 + axis)], a[j] / sq);
            }
            EXPECT_EQ(o.mesh_offset.x, -m->matrix[3][0]);
            EXPECT_EQ(o.mesh_offset.z, -m->matrix[3][2]);
        }
        std::vector<Lib3dsLight*> lights;
        for (Lib3dsLight* l = peer->lights; l; l = l->next) lights.push_back(l);
        // Round 4 writes exactly eight lights and round 5 writes ten, so both sides of the limit
        // are covered.
        ASSERT_EQ(s.lights.size(), std::min<std::size_t>(lights.size(), 8));
        for (std::size_t i = 0; i < s.lights.size(); ++i) {
            EXPECT_EQ(s.lights[i].name, lights[i]->name);
            EXPECT_EQ(s.lights[i].position.y, lights[i]->position[1]);
            EXPECT_EQ(s.lights[i].color.x, lights[i]->color[0]);
            EXPECT_EQ(s.lights[i].color.z, lights[i]->color[2]);
        }
        std::vector<Lib3dsCamera*> cameras;
        for (Lib3dsCamera* c = peer->cameras; c; c = c->next) cameras.push_back(c);
        ASSERT_EQ(s.cameras.size(), cameras.size());
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            EXPECT_EQ(s.cameras[i].name, cameras[i]->name);
            EXPECT_EQ(s.cameras[i].position.z, cameras[i]->position[2]);
            EXPECT_EQ(s.cameras[i].target.x, cameras[i]->target[0]);
            EXPECT_EQ(s.cameras[i].bank, cameras[i]->roll);
            // The file stores the lens; lib3ds turns it into a field of view.
            EXPECT_NEAR(2400.0f / s.cameras[i].lens, cameras[i]->fov, 1e-3f);
        }
        // Keyframer: segment, parents and position tracks as lib3ds reads them.
        bool any_node = false;
        // Looking at the top level is enough, since the root of a hierarchy is found there.
        for (Lib3dsNode* top = peer->nodes; top; top = top->next) any_node = true;
        if (any_node) {
            EXPECT_EQ(s.anim_start_frame, peer->segment_from);
            EXPECT_EQ(s.anim_end_frame, peer->segment_to);
            // The hierarchy made above: MESH2 hangs from MESH1, MESH3 from MESH0.
            EXPECT_EQ(s.objects[static_cast<std::size_t>(object_find(s, "MESH2"))].parent_name, "MESH1");
            EXPECT_EQ(s.objects[static_cast<std::size_t>(object_find(s, "MESH3"))].parent_name, "MESH0");
            for (const SceneObject& o : s.objects) {
                // Rounds 4 and 5 have MESH4 and MESH5, for which no node was made; they take the
                // branch below.
                Lib3dsNode* n = lib3ds_file_node_by_name(peer.get(), o.name.c_str(), LIB3DS_OBJECT_NODE);
                if (!n) {  // a mesh without a node: no parent, no tracks
                    EXPECT_TRUE(o.parent_name.empty()) << o.name;
                    EXPECT_EQ(o.position_track.count, 0u) << o.name;
                    continue;
                }
                EXPECT_EQ(o.parent_name, n->parent ? n->parent->name : "") << o.name;
                int keys = 0;
                for (Lib3dsLin3Key* k = n->data.object.pos_track.keyL; k; k = k->next) {
                    // Checked before the access, so a track that came out too short ends the test
                    // instead of being read past its end.
                    ASSERT_LT(static_cast<uint32_t>(keys), o.position_track.count);
                    const SplineKey& mine = o.position_track.keys[static_cast<std::size_t>(keys)];
                    EXPECT_EQ(mine.time, k->tcb.frame);
                    EXPECT_EQ(mine.x, k->value[0]);
                    // Bit 0 of the flags says that the key carries a tension; without it the
                    // reader is expected to fill in 0.5. The & binds tighter than the conditional
                    // operator.
                    EXPECT_EQ(mine.tension, k->tcb.flags & 1 ? k->tcb.tens : 0.5f);
                    ++keys;
                }
                // The loop ends with the lib3ds keys, so this comparison is what catches surplus
                // keys on our side.
                EXPECT_EQ(static_cast<uint32_t>(keys), o.position_track.count) << o.name;
            }
        }
        std::remove(path.c_str());
    }
}
