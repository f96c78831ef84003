// The 3DS reader on arbitrary bytes: it must stop at the end of the data
// whatever the chunk lengths and counts say, and everything it builds must
// be usable: faces index real vertices, every per-vertex array has one
// entry a vertex, walks up the hierarchy end, and the animation of the
// loaded objects evaluates. Small meshes also check the fast normal and
// edge computations against the plain ones.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scene/scene_local.h"

namespace {

bool same_bits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Scene scene;
    load_3ds_memory(std::span<const uint8_t>(data, size), "FUZZ.3DS", scene);
    if (scene.lights.size() > static_cast<std::size_t>(max_scene_lights)) __builtin_trap();
    volatile float sink = 0.0f;
    for (std::size_t i = 0; i < scene.objects.size(); ++i) {
        SceneObject& o = scene.objects[i];
        const std::size_t nv = o.mesh.vertices.size();
        if (o.mesh.tex_coords.size() != nv || o.mesh.vertex_normals.size() != nv) __builtin_trap();
        if (o.mesh.face_flags.size() != o.mesh.faces.size() || o.mesh.face_normals.size() != o.mesh.faces.size()) __builtin_trap();
        for (const auto& f : o.mesh.faces)
            for (int32_t v : f)
                if (v < 0 || static_cast<std::size_t>(v) >= nv) __builtin_trap();
        if (o.mesh.faces.size() <= 300) {
            SceneObject fast = o, plain = o;
            compute_normals(fast);
            compute_normals_plain(plain);
            for (std::size_t v = 0; v < nv; ++v)
                if (!same_bits(fast.mesh.vertex_normals[v], plain.mesh.vertex_normals[v])) __builtin_trap();
            const EdgeListResult made = compute_edges(fast);
            // A face is filed under at most three keys, each naming at most
            // every face: a mesh whose 3 x faces² fits the search's budget
            // is never taken for a tangle.
            const std::size_t nf = o.mesh.faces.size(), ne = fast.mesh.edges.size();
            if (made == EdgeListResult::tangle && 3 * nf * nf <= edge_search_budget(nf))
                __builtin_trap();
            // The plain finder looks every pair of faces up in the list of
            // edges found so far: on a mesh whose faces nearly all meet
            // (tens of thousands of pairs from 300 faces) one input takes a
            // second, and the fuzzer, drawn to such inputs, spends most of
            // its time there instead of in the reader. Such large tangles are
            // left to the fast finder alone, and so are those it refuses
            // (which the plain finder, the definition, has no budget for);
            // every mesh-like input (edges about one and a half a face) and
            // every small tangle is checked.
            if (made == EdgeListResult::built && nf * nf + ne * ne <= 400000) {
                compute_edges_plain(plain);
                if (fast.mesh.edges.size() != plain.mesh.edges.size()) __builtin_trap();
                for (std::size_t e = 0; e < fast.mesh.edges.size(); ++e)
                    if (fast.mesh.edges[e].face != plain.mesh.edges[e].face || fast.mesh.edges[e].other != plain.mesh.edges[e].other)
                        __builtin_trap();
            }
        }
        const std::vector<int32_t> chain = object_chain(scene, static_cast<int32_t>(i));
        if (chain.size() > scene.objects.size()) __builtin_trap();
        for (int32_t t : {INT32_MIN, -1, 0, 1, 17, 1000, INT32_MAX}) {
            const Mat4 f = object_matrix(scene, static_cast<int32_t>(i), t, true, false);
            const Mat4 b = object_matrix(scene, static_cast<int32_t>(i), t, true, true);
            sink = sink + f[0] + b[15];
        }
    }
    // A morph over all the file's meshes, as the scene loader builds one.
    if (scene.objects.size() >= 2) {
        SceneObject& first = scene.objects[0];
        for (const SceneObject& o : scene.objects) first.mesh.vertex_sets.push_back(o.mesh.vertices);
        first.morph_param = 7;
        first.casts_shadow = true;
        first.is_dummy = false;
        first.scratch.visible = true;
        for (int32_t t : {INT32_MIN, 0, 13, INT32_MAX}) object_morph(first, t);
    }
    return 0;
}
