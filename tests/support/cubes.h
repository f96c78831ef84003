// Cubes built in memory for the drawing and timeline tests: one builder
// whose choices cover what the tests need of a box (corners of their own per
// side as a textured model has, or eight shared ones; where the texture
// lies on it).
#pragma once

#include <GL/gl.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "scene/scene.h"

namespace testgl {

enum class CubeCorners {
    per_side,  // 24 vertices: every side has its own four corners
    shared,    // 8 vertices, numbered in the order the sides below meet them
    numbered,  // 8 vertices, corner k at (bit 0 x, bit 1 y, bit 2 z) set = +half
};

enum class CubeUv {
    per_side,     // every side shows the whole texture (for per_side corners)
    by_position,  // u = 1 where x > 0, v = 1 where z > 0, else 0
    centre,       // every corner at (0.5, 0.5)
};

struct CubeShape {
    float half = 1.0f;  // half the side
    Vec3 centre{};
    CubeCorners corners = CubeCorners::per_side;
    CubeUv uv = CubeUv::per_side;
};

// Replaces o's mesh by a closed cube of side 2 x half around centre, two
// triangles a side, counter-clockwise seen from outside, with its normals
// and box; the rest of o is kept.
inline void cube_mesh(SceneObject& o, const CubeShape& shape) {
    o.mesh.vertices.clear();
    o.mesh.tex_coords.clear();
    o.mesh.faces.clear();
    const float h = shape.half;
    const Vec3 c = shape.centre;
    const auto uv_at = [&](const Vec3& v, std::size_t corner) {
        constexpr std::array<TexCoord, 4> square{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
        switch (shape.uv) {
        case CubeUv::per_side: return square[corner];
        case CubeUv::by_position: return TexCoord{(v.x > 0) ? 1.0f : 0.0f, (v.z > 0) ? 1.0f : 0.0f};
        case CubeUv::centre: break;
        }
        return TexCoord{0.5f, 0.5f};
    };
    if (shape.corners == CubeCorners::numbered) {
        for (int k = 0; k < 8; ++k) {
            const Vec3 v{c.x + ((k & 1) ? h : -h), c.y + ((k & 2) ? h : -h), c.z + ((k & 4) ? h : -h)};
            o.mesh.vertices.push_back(v);
            // A numbered corner belongs to three sides: per_side gives it
            // the texture's centre.
            o.mesh.tex_coords.push_back(shape.uv == CubeUv::per_side ? TexCoord{0.5f, 0.5f} : uv_at(v, 0));
        }
        constexpr int32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto& q : quads) {
            o.mesh.faces.push_back({q[0], q[1], q[2]});
            o.mesh.faces.push_back({q[0], q[2], q[3]});
        }
    } else {
        const std::array<std::array<Vec3, 4>, 6> quads{{
            {{{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}},  // -y
            {{{h, h, -h}, {-h, h, -h}, {-h, h, h}, {h, h, h}}},      // +y
            {{{h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}}},      // +x
            {{{-h, h, -h}, {-h, -h, -h}, {-h, -h, h}, {-h, h, h}}},  // -x
            {{{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}},      // +z
            {{{-h, h, -h}, {h, h, -h}, {h, -h, -h}, {-h, -h, -h}}},  // -z
        }};
        const auto index_of = [&](const Vec3& v, std::size_t corner) -> int32_t {
            if (shape.corners == CubeCorners::shared)
                for (std::size_t i = 0; i < o.mesh.vertices.size(); ++i)
                    if (o.mesh.vertices[i].x == v.x && o.mesh.vertices[i].y == v.y && o.mesh.vertices[i].z == v.z)
                        return static_cast<int32_t>(i);
            o.mesh.vertices.push_back(v);
            o.mesh.tex_coords.push_back(uv_at(v, corner));
            return static_cast<int32_t>(o.mesh.vertices.size() - 1);
        };
        for (const auto& q : quads) {
            std::array<int32_t, 4> idx{};
            for (std::size_t k = 0; k < 4; ++k) idx[k] = index_of(Vec3{q[k].x + c.x, q[k].y + c.y, q[k].z + c.z}, k);
            o.mesh.faces.push_back({idx[0], idx[1], idx[2]});
            o.mesh.faces.push_back({idx[0], idx[2], idx[3]});
        }
    }
    compute_normals(o);
    compute_bbox(o);
}

// A new object of that cube, named and textured.
inline SceneObject cube(const char* name, GLuint texture, const CubeShape& shape) {
    SceneObject o;
    o.name = name;
    cube_mesh(o, shape);
    o.texture = texture;
    return o;
}

}  // namespace testgl
