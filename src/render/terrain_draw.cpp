// Level-of-detail terrain drawing. Every frame the terrain object's mesh is
// rebuilt from scratch for the current camera by two walks of the quadtree:
// the refinement walk splits a node while the camera is near enough for its
// size and roughness and drops middle-sized nodes out of view; the emission
// walk writes one triangle fan for each leaf, through the midpoint of every
// side whose same-size neighbour was split, so that fans meet a neighbour
// one level finer without a crack. The same walk records the objects that
// stand at split nodes. Then the terrain and its objects are drawn with the
// ordinary object drawing.
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "render/render_local.h"

namespace {

constexpr std::array<float, 5> resolution_table{1.5f, 2.25f, 3.0f, 3.75f, 4.5f};
constexpr std::array<float, 5> roughness_weight_table{1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

std::size_t option_slot(int32_t draw_option) {
    return static_cast<std::size_t>(std::clamp(draw_option, 0, terrain_max_draw_option));
}

// One side of a leaf's fan: the points strictly between its two
// corners that the fan passes through, as offsets from the side's first
// corner along the fan's turn. None: the neighbour is coarser. Only the
// midpoint: the neighbour is as fine or one level finer. More: the
// neighbour's leaves are two or more levels finer, and the fan meets
// each of their corners, so no gap opens between them.
struct Side {
    std::vector<int32_t> inner;  // kept from fan to fan: no allocation once grown
    int32_t count = 0;
    void push(int32_t t) {
        if (static_cast<std::size_t>(count) == inner.size()) inner.push_back(t);
        else inner[static_cast<std::size_t>(count)] = t;
        ++count;
    }
};

// One rebuild: the inputs, the node map and the placements found so far.
struct MeshBuild {
    SceneObject& o;
    const TerrainMeshInput& in;
    std::span<TerrainPlacement> placements;
    int32_t limit;
    int32_t& vertex_capacity;
    int32_t& face_capacity;
    std::vector<uint8_t>& map;
    std::vector<int32_t>& slots;
    float inv_w, inv_h;  // 1 / W and 1 / H as single floats, once per frame
    int32_t placed = 0;
    std::vector<int32_t> points_{};  // scratch of side()
    std::array<Side, 4> sides{};     // scratch of fan()

    std::size_t at(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(y & (in.height - 1)) * static_cast<std::size_t>(in.width) +
               static_cast<std::size_t>(x & (in.width - 1));
    }
    float X(int32_t i) const { return static_cast<float>((static_cast<ld>(i * inv_w) - 0.5L) * in.factors.x); }
    float Y(int32_t j) const { return static_cast<float>((static_cast<ld>(j * inv_h) - 0.5L) * in.factors.y); }
    float Z(int32_t i, int32_t j) const {
        return static_cast<float>(static_cast<ld>(in.heights[at(i, j)]) * (1.0L / 255.0L) * in.factors.z);
    }

    // Whether all eight corners of the node's box fall beyond one side of
    // the view (or cannot be projected).
    bool out_of_view(int32_t x, int32_t y, int32_t dx, int32_t dy) const {
        std::array<int, 6> beyond{};
        for (int corner = 0; corner < 8; ++corner) {
            const double cx = (corner & 2) ? X(x + dx) : X(x - dx);
            const double cy = (corner & 4) ? Y(y + dy) : Y(y - dy);
            const double cz = (corner & 1) ? in.factors.z : 0.0;
            GLdouble wx = 0, wy = 0, wz = 0;
            if (gluProject(cx, cy, cz, in.model, in.projection, in.viewport, &wx, &wy, &wz) != GL_TRUE) {
                for (int& n : beyond) ++n;
                continue;
            }
            beyond[0] += wx < 0.0;
            beyond[1] += wx >= in.viewport[2];
            beyond[2] += wy < 0.0;
            beyond[3] += wy >= in.viewport[3];
            beyond[4] += wz > 1.0;
            beyond[5] += wz < 0.0;
        }
        return std::any_of(beyond.begin(), beyond.end(), [](int n) { return n == 8; });
    }

    void refine(int32_t x, int32_t y, int32_t dx, int32_t dy) {
        const std::size_t i = at(x, y);
        if (dx == 1 || dy == 1) {
            map[i] = terrain_node_leaf;
            return;
        }
        // Distance on the base plane: the camera's height counts, the
        // node's own does not.
        const ld ex = static_cast<ld>(in.camera.x) - X(x), ey = static_cast<ld>(in.camera.y) - Y(y),
                 ez = in.camera.z;
        const ld l = std::sqrt(ex * ex + ey * ey + ez * ez);
        const float s = static_cast<float>(2 * dx);
        ld k = static_cast<ld>(in.roughness_weight) * in.roughness[i] / s;
        if (k < 1.0L) k = 1.0L;
        const ld e = l / (static_cast<ld>(in.resolution) * s * k);
        if (e > 1.0L) {
            map[i] = terrain_node_leaf;
            return;
        }
        // Large nodes are always split and the smallest are not worth the
        // eight projections.
        if (dx < in.width / 8 && dy < in.height / 8 && dx > 2 && dy > 2 && out_of_view(x, y, dx, dy)) {
            map[i] = terrain_node_culled;
            return;
        }
        map[i] = terrain_node_split;
        const int32_t hx = dx / 2, hy = dy / 2;
        refine(x - hx, y - hy, hx, hy);
        refine(x - hx, y + hy, hx, hy);
        refine(x + hx, y + hy, hx, hy);
        refine(x + hx, y - hy, hx, hy);
    }

    // The vertex at sample (i, j), 0 <= i <= W, 0 <= j <= H: made once a
    // frame and shared by every fan through that sample, so that OpenGL
    // transforms and lights it once. Its values depend on (i, j) alone, so a
    // fan sees the same vertex it would have made itself. The sample's slot
    // names the vertex (not wrapped: i = 0 and i = W lie at opposite edges);
    // a slot is believed only if that vertex is this frame's and lies at
    // (i, j). The texture coordinates are exact multiples of 1 / W and 1 / H
    // (powers of two) and so name the sample. The slots are never cleared:
    // an entry of an earlier frame fails the check and is replaced.
    int32_t vertex(int32_t i, int32_t j) {
        // Not wrapped: the texture spans the terrain once.
        const TexCoord uv{i * inv_w, j * inv_h};
        int32_t& slot = slots[static_cast<std::size_t>(j) * static_cast<std::size_t>(in.width + 1) +
                              static_cast<std::size_t>(i)];
        if (slot >= 0 && static_cast<std::size_t>(slot) < o.mesh.tex_coords.size()) {
            const TexCoord& there = o.mesh.tex_coords[static_cast<std::size_t>(slot)];
            if (there.u == uv.u && there.v == uv.v) return slot;
        }
        slot = static_cast<int32_t>(o.mesh.vertices.size());
        o.mesh.vertices.push_back(Vec3{X(i), Y(j), Z(i, j)});
        o.mesh.tex_coords.push_back(uv);
        o.mesh.vertex_normals.push_back(Vec3{0.0f, 0.0f, 1.0f});
        return slot;
    }

    // Where the leaves of the split node (x, y, dx, dy) have corners along
    // one of its sides: x coordinates along a side of constant y (the +y
    // side when positive), y coordinates along a side of constant x.
    void side_points(int32_t x, int32_t y, int32_t dx, int32_t dy, bool along_x, bool positive,
                     std::vector<int32_t>& out) const {
        if (map[at(x, y)] != terrain_node_split || dx == 1 || dy == 1) {
            out.push_back(along_x ? x - dx : y - dy);
            out.push_back(along_x ? x + dx : y + dy);
            return;
        }
        const int32_t hx = dx / 2, hy = dy / 2;
        if (along_x) {
            const int32_t cy = positive ? y + hy : y - hy;
            side_points(x - hx, cy, hx, hy, along_x, positive, out);
            side_points(x + hx, cy, hx, hy, along_x, positive, out);
        } else {
            const int32_t cx = positive ? x + hx : x - hx;
            side_points(cx, y - hy, hx, hy, along_x, positive, out);
            side_points(cx, y + hy, hx, hy, along_x, positive, out);
        }
    }

    void side(int32_t nx, int32_t ny, int32_t dx, int32_t dy, int which, Side& out) {
        const uint8_t v = map[at(nx, ny)];
        out.count = 0;
        if (v == terrain_node_unvisited) return;
        const int32_t length = (which == 0 || which == 2) ? 2 * dx : 2 * dy;
        if (v != terrain_node_split) {
            out.push(length / 2);
            return;
        }
        // The neighbour's side that faces this leaf.
        points_.clear();
        switch (which) {
        case 0: side_points(nx, ny, dx, dy, true, true, points_); break;     // top: its +y side
        case 1: side_points(nx, ny, dx, dy, false, false, points_); break;   // right: its -x side
        case 2: side_points(nx, ny, dx, dy, true, false, points_); break;    // bottom: its -y side
        default: side_points(nx, ny, dx, dy, false, true, points_); break;   // left: its +x side
        }
        const int32_t start = (which == 0 || which == 2) ? nx - dx : ny - dy;
        std::sort(points_.begin(), points_.end());
        points_.erase(std::unique(points_.begin(), points_.end()), points_.end());
        for (const int32_t p : points_) {
            const int32_t offset = p - start;
            if (offset <= 0 || offset >= length) continue;
            // Bottom and left run backwards along their axis.
            out.push((which >= 2) ? length - offset : offset);
        }
        if (which >= 2) std::reverse(out.inner.begin(), out.inner.begin() + out.count);
    }

    void face(int32_t a, int32_t b, int32_t c) { o.mesh.faces.push_back({a, b, c}); }

    void fan(int32_t x, int32_t y, int32_t dx, int32_t dy) {
        // The four sides: the same-size neighbour across each, looked up at
        // wrapped coordinates, and the points the side passes through.
        const std::array<std::pair<int32_t, int32_t>, 4> across{
            {{x, y - 2 * dy}, {x + 2 * dx, y}, {x, y + 2 * dy}, {x - 2 * dx, y}}};
        int32_t extra = 0, faces = 0;
        for (int k = 0; k < 4; ++k) {
            side(across[static_cast<std::size_t>(k)].first, across[static_cast<std::size_t>(k)].second, dx, dy, k,
                 sides[static_cast<std::size_t>(k)]);
            const Side& sd = sides[static_cast<std::size_t>(k)];
            const int32_t mid = (k == 0 || k == 2) ? dx : dy;
            for (int32_t i = 0; i < sd.count; ++i) extra += sd.inner[static_cast<std::size_t>(i)] != mid;
            faces += sd.count + 1;
        }
        // Room for this fan with a margin of 10, so the arrays never move
        // while a fan is written.
        const int64_t need_v = std::max<int64_t>(10, 9 + extra + 1), need_f = std::max<int64_t>(10, faces + 1);
        if (static_cast<int64_t>(o.mesh.vertices.size()) + need_v >= vertex_capacity) {
            while (static_cast<int64_t>(o.mesh.vertices.size()) + need_v >= vertex_capacity)
                vertex_capacity += terrain_capacity_step;
            o.mesh.vertices.reserve(static_cast<std::size_t>(vertex_capacity));
            o.mesh.tex_coords.reserve(static_cast<std::size_t>(vertex_capacity));
            o.mesh.vertex_normals.reserve(static_cast<std::size_t>(vertex_capacity));
        }
        if (static_cast<int64_t>(o.mesh.faces.size()) + need_f >= face_capacity) {
            while (static_cast<int64_t>(o.mesh.faces.size()) + need_f >= face_capacity) face_capacity += terrain_capacity_step;
            o.mesh.faces.reserve(static_cast<std::size_t>(face_capacity));
        }
        // The centre lies inside this leaf alone, so every fan's faces
        // start at a vertex of their own. The corners are always used; a
        // side's midpoint (P2, P4, P6, P8) only where the side has one.
        const int32_t centre = vertex(x, y);  // P0
        const std::array<int32_t, 4> corners{
            vertex(x - dx, y - dy),  // P1
            vertex(x + dx, y - dy),  // P3
            vertex(x + dx, y + dy),  // P5
            vertex(x - dx, y + dy),  // P7
        };
        // Counter-clockwise seen from +z: top from P1 to P3, right from P3
        // to P5, bottom from P5 to P7, left from P7 back to P1.
        struct Run {
            int32_t sx, sy, ux, uy;  // the first corner and the unit step along the side
        };
        const std::array<Run, 4> runs{
            {{x - dx, y - dy, 1, 0}, {x + dx, y - dy, 0, 1}, {x + dx, y + dy, -1, 0}, {x - dx, y + dy, 0, -1}}};
        for (std::size_t k = 0; k < 4; ++k) {
            const Run& r = runs[k];
            const Side& sd = sides[k];
            int32_t previous = corners[k];
            for (int32_t i = 0; i < sd.count; ++i) {
                const int32_t t = sd.inner[static_cast<std::size_t>(i)];
                const int32_t index = vertex(r.sx + t * r.ux, r.sy + t * r.uy);
                face(centre, previous, index);
                previous = index;
            }
            face(centre, previous, corners[(k + 1) % 4]);
        }
    }

    void emit(int32_t x, int32_t y, int32_t dx, int32_t dy) {
        const std::size_t i = at(x, y);
        const uint8_t node = map[i];
        if (node == terrain_node_leaf) {
            fan(x, y, dx, dy);
            return;
        }
        if (node != terrain_node_split) return;
        // Objects come into view where the camera is near enough for their
        // node to split.
        if (in.placement[i] != 0 && placed < limit) {
            TerrainPlacement& p = placements[static_cast<std::size_t>(placed++)];
            p.object = in.placement[i] - 1;
            p.angle = static_cast<float>(in.heights[i] * 1.4L);
            p.position = Vec3{X(x), Y(y), Z(x, y)};
        }
        const int32_t hx = dx / 2, hy = dy / 2;
        emit(x - hx, y - hy, hx, hy);
        emit(x - hx, y + hy, hx, hy);
        emit(x + hx, y + hy, hx, hy);
        emit(x + hx, y - hy, hx, hy);
    }
};

bool valid_side(int32_t side) { return side >= terrain_min_side && side <= terrain_max_side && (side & (side - 1)) == 0; }

// Blending as the scene pass does it for a blended object: its factors, no
// depth writes, both faces.
void blend_on(const SceneObject& o) {
    if (!o.blend_on) return;
    glEnable(GL_BLEND);
    glBlendFunc(static_cast<GLenum>(o.blend_src), static_cast<GLenum>(o.blend_dst));
    glDepthMask(GL_FALSE);
    glDisable(GL_CULL_FACE);
}

void blend_off(const SceneObject& o) {
    if (!o.blend_on) return;
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
}

}  // namespace

float terrain_resolution_factor(int32_t draw_option) { return resolution_table[option_slot(draw_option)]; }
float terrain_roughness_weight(int32_t draw_option) { return roughness_weight_table[option_slot(draw_option)]; }

int32_t terrain_build_mesh(SceneObject& object, const TerrainMeshInput& in, std::span<TerrainPlacement> placements,
                           int32_t limit, int32_t& vertex_capacity, int32_t& face_capacity,
                           std::vector<uint8_t>& node_map, std::vector<int32_t>& vertex_slots) {
    object.mesh.vertices.clear();
    object.mesh.tex_coords.clear();
    object.mesh.vertex_normals.clear();
    object.mesh.faces.clear();
    const std::size_t n = static_cast<std::size_t>(std::max(in.width, 0)) * static_cast<std::size_t>(std::max(in.height, 0));
    if (!valid_side(in.width) || !valid_side(in.height) || in.heights.size() < n || in.roughness.size() < n ||
        in.placement.size() < n || in.model == nullptr || in.projection == nullptr || in.viewport == nullptr)
        return 0;
    node_map.assign(n, terrain_node_unvisited);
    // Stale slots are harmless (see MeshBuild::vertex); only a new size
    // needs new ones, so a frame neither clears nor allocates them.
    const std::size_t samples = terrain_sample_count(in.width, in.height);
    if (vertex_slots.size() != samples) vertex_slots.assign(samples, -1);
    MeshBuild b{object,
                in,
                placements,
                std::clamp<int32_t>(limit, 0, static_cast<int32_t>(std::min<std::size_t>(placements.size(), INT32_MAX))),
                vertex_capacity,
                face_capacity,
                node_map,
                vertex_slots,
                1.0f / static_cast<float>(in.width),
                1.0f / static_cast<float>(in.height)};
    const int32_t hw = in.width / 2, hh = in.height / 2;
    b.refine(hw, hh, hw, hh);
    b.emit(hw, hh, hw, hh);
    return b.placed;
}

void terrain_draw(Scene& scene, int32_t terrain_index, int32_t t) {
    SceneState& state = scene_state();
    if (terrain_index < 0 || static_cast<std::size_t>(terrain_index) >= state.terrain_list.size()) return;
    Terrain& terrain = state.terrain_list[static_cast<std::size_t>(terrain_index)];
    if (terrain.scene_index < 0 || static_cast<std::size_t>(terrain.scene_index) >= state.scene_list.size()) return;
    Scene& own = state.scene_list[static_cast<std::size_t>(terrain.scene_index)];
    if (terrain.object_index < 0 || static_cast<std::size_t>(terrain.object_index) >= own.objects.size()) return;
    // The refinement needs the camera of the scene that shows the terrain.
    if (scene.current_camera < 0 || static_cast<std::size_t>(scene.current_camera) >= scene.cameras.size()) return;
    const SceneCamera& camera = scene.cameras[static_cast<std::size_t>(scene.current_camera)];

    GLdouble model[16], projection[16];
    GLint viewport[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);

    SceneObject& o = own.objects[static_cast<std::size_t>(terrain.object_index)];
    TerrainMeshInput in;
    in.heights = terrain.heights;
    in.roughness = terrain.roughness;
    in.placement = terrain.placement;
    in.width = terrain.width;
    in.height = terrain.height;
    in.resolution = terrain_resolution_factor(terrain.draw_option);
    in.roughness_weight = terrain_roughness_weight(terrain.draw_option);
    in.factors = terrain.draw_factors;
    in.camera = camera.position;
    in.model = model;
    in.projection = projection;
    in.viewport = viewport;
    terrain.placement_count = terrain_build_mesh(o, in, terrain.placements, terrain_placement_limit,
                                                 terrain.vertex_capacity, terrain.face_capacity, terrain.node_map,
                                                 terrain.vertex_slots);

    // The lights the drawing scene has set, where the terrain's objects see
    // them: the terrain stands in the scene's own space, each placed object
    // is moved and turned about z. The objects are drawn as objects of the
    // drawing scene, whose lights these positions are (the terrain's own
    // scene may hold other lights, or none).
    std::array<Vec3, max_scene_lights> lights{};
    const std::size_t light_count = std::min<std::size_t>(scene.lights.size(), max_scene_lights);
    for (std::size_t l = 0; l < light_count; ++l) lights[l] = scene.lights[l].position;

    glPushMatrix();
    o.frustum_test = false;  // the mesh is already cut to the view
    blend_on(o);
    object_draw(o, scene, t, std::span<const Vec3>(lights.data(), light_count));
    blend_off(o);
    glPopMatrix();

    const int32_t placeable = static_cast<int32_t>(own.objects.size()) - 1;
    const int32_t count = std::clamp(terrain.placement_count, 0, terrain_placement_limit);
    for (int32_t k = 0; k < count; ++k) {
        const TerrainPlacement& p = terrain.placements[static_cast<std::size_t>(k)];
        if (p.object < 0 || p.object >= placeable || p.object == terrain.object_index) continue;
        SceneObject& placed = own.objects[static_cast<std::size_t>(p.object)];
        std::array<Vec3, max_scene_lights> local{};
        Mat4 m;
        matrix_identity(m);
        matrix_rotate(m, -p.angle, 0.0f, 0.0f, 1.0f);
        matrix_translate(m, -p.position.x, -p.position.y, -p.position.z);
        for (std::size_t l = 0; l < light_count; ++l) local[l] = matrix_transform_point(m, lights[l]);
        glPushMatrix();
        glTranslatef(p.position.x, p.position.y, p.position.z);
        glRotatef(p.angle, 0.0f, 0.0f, 1.0f);
        blend_on(placed);
        object_draw(placed, scene, t, std::span<const Vec3>(local.data(), light_count));
        blend_off(placed);
        glPopMatrix();
    }
}
