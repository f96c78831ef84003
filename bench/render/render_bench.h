// What the render benchmarks draw alike.
#pragma once

#include <cmath>

#include "scene/scene.h"

// A wavy grid of side x side quads filling most of the view at depth 5:
// 2 side^2 faces, texture coordinates over the whole grid.
inline SceneObject bench_wavy_grid(int side) {
    SceneObject o;
    for (int j = 0; j <= side; ++j)
        for (int i = 0; i <= side; ++i) {
            const float x = -2.0f + 4.0f * float(i) / float(side);
            const float y = -1.5f + 3.0f * float(j) / float(side);
            o.mesh.vertices.push_back({x, y, -5.0f + 0.2f * std::sin(3.0f * x) * std::cos(2.0f * y)});
            o.mesh.tex_coords.push_back({float(i) / float(side), float(j) / float(side)});
        }
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const int a = j * (side + 1) + i, b = a + 1, c = a + side + 1, d = c + 1;
            o.mesh.faces.push_back({a, b, d});
            o.mesh.faces.push_back({a, d, c});
        }
    compute_normals(o);
    compute_bbox(o);
    o.frustum_test = true;
    return o;
}
