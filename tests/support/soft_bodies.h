// Closed and broken meshes for the soft-body tests and benchmarks: a
// tetrahedron, icospheres of 12, 42, 162 and 642 nodes, an open mesh and a
// non-manifold one, and a soft body built from them the way a finished
// scene builds it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "scene/scene.h"

namespace soft {

struct Mesh {
    std::vector<Vec3> vertices;
    std::vector<std::array<int32_t, 3>> faces;
};

// Faces wound counter-clockwise seen from outside: (b - a) x (c - a) points out.
inline Mesh tetrahedron(float s = 1.0f) {
    Mesh m;
    m.vertices = {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
    m.faces = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    return m;
}

// An icosahedron subdivided `levels` times, on a sphere of radius r around
// centre: 12, 42, 162, 642 nodes for levels 0 to 3.
inline Mesh icosphere(int levels, float r = 1.0f, Vec3 centre = {}) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                            {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int32_t, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                             {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                             {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                             {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    auto unit = [](std::array<double, 3> v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
    };
    for (auto& v : p) v = unit(v);
    for (int l = 0; l < levels; ++l) {
        std::map<std::pair<int32_t, int32_t>, int32_t> mids;
        auto mid = [&](int32_t a, int32_t b) {
            const auto key = std::minmax(a, b);
            auto it = mids.find(key);
            if (it != mids.end()) return it->second;
            const auto& pa = p[static_cast<std::size_t>(a)];
            const auto& pb = p[static_cast<std::size_t>(b)];
            p.push_back(unit({pa[0] + pb[0], pa[1] + pb[1], pa[2] + pb[2]}));
            const int32_t i = static_cast<int32_t>(p.size() - 1);
            mids.emplace(key, i);
            return i;
        };
        std::vector<std::array<int32_t, 3>> g;
        for (const auto& tri : f) {
            const int32_t a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
            g.push_back({tri[0], a, c});
            g.push_back({tri[1], b, a});
            g.push_back({tri[2], c, b});
            g.push_back({a, b, c});
        }
        f = std::move(g);
    }
    Mesh m;
    for (const auto& v : p)
        m.vertices.push_back(Vec3{static_cast<float>(centre.x + r * v[0]), static_cast<float>(centre.y + r * v[1]),
                                  static_cast<float>(centre.z + r * v[2])});
    m.faces = f;
    return m;
}

// A tetrahedron without its last face: three open edges.
inline Mesh open_mesh() {
    Mesh m = tetrahedron();
    m.faces.pop_back();
    return m;
}

// A tetrahedron with a fin: a fifth face on the edge 0-1, which three faces
// then share.
inline Mesh non_manifold_mesh() {
    Mesh m = tetrahedron();
    m.vertices.push_back(Vec3{3.0f, 0.0f, 0.0f});
    m.faces.push_back({0, 1, 4});
    return m;
}

// The "FLEX" values as a script gives them.
struct Values {
    float stiffness = 40.0f, damping = 0.5f, restitution = 1.0f, mass = 1.0f, velocity_damping = 0.1f;
    Vec3 gravity{0.0f, 0.0f, 1.0f};
    float radius = 0.1f, tangent = 0.5f;
    int32_t samples = 5;
};

// A mesh object as loaded: normals, box, texture coordinates (u = x, v = y of
// each vertex so that every node has its own), flags.
inline SceneObject rigid_object(const Mesh& m, const char* name = "BODY") {
    SceneObject o;
    o.name = name;
    o.mesh.vertices = m.vertices;
    o.mesh.faces = m.faces;
    o.mesh.face_flags.assign(m.faces.size(), 0);
    o.mesh.tex_coords.resize(m.vertices.size());
    for (std::size_t i = 0; i < m.vertices.size(); ++i) o.mesh.tex_coords[i] = TexCoord{m.vertices[i].x, m.vertices[i].y};
    compute_normals(o);
    compute_bbox(o);
    o.frustum_test = true;
    return o;
}

// What finishing a scene does for an object with "FLEX" values.
inline SceneObject soft_object(const Mesh& m, const Values& v = {}, bool shadow = false, const char* name = "BODY") {
    SceneObject o = rigid_object(m, name);
    o.casts_shadow = shadow;
    o.flex.flex_on = true;
    FlexSet& f = o.flex.flex_sets[0];
    f.spring_stiffness = v.stiffness;
    f.spring_damping = v.damping;
    f.restitution = v.restitution;
    f.mass = v.mass;
    f.velocity_damping = v.velocity_damping;
    f.gravity = v.gravity;
    f.node_radius = v.radius;
    f.tangent_scale = v.tangent;
    f.samples_per_edge = v.samples;
    compute_edges(o);
    flex_setup(o, o.flex.flex_sets[0]);
    return o;
}

}  // namespace soft
