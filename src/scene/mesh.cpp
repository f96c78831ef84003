// Derived mesh data: face and vertex normals, bounding boxes and edge lists.
//
// Vertices are compared by position, exactly. Both the normal welding and
// the edge list are defined by comparing every vertex (or face) with every
// other; here vertices are first grouped by position, so that both run in
// about linear time and give exactly the output of the plain forms (kept
// below as compute_normals_plain and compute_edges_plain), in the same
// order.
#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "scene/scene_local.h"

namespace {

constexpr Vec3 default_normal{no_direction_normal, no_direction_normal, no_direction_normal};

bool is_zero(const Vec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

void add_to(Vec3& acc, const Vec3& v) {
    acc.x = acc.x + v.x;
    acc.y = acc.y + v.y;
    acc.z = acc.z + v.z;
}

// Normalised, or the default direction when exactly zero.
Vec3 normalized_or_default(Vec3 v) {
    if (is_zero(v)) return default_normal;
    vec3_normalize(v);
    return v;
}

// The first two steps of the normals, shared by both forms: the raw face
// normals added to their corners (larger faces weigh more), the face
// normals stored normalised.
void accumulate_face_normals(SceneObject& o) {
    const std::size_t nv = o.mesh.vertices.size(), nf = o.mesh.faces.size();
    o.mesh.vertex_normals.assign(nv, Vec3{});
    o.mesh.face_normals.assign(nf, Vec3{});
    for (std::size_t f = 0; f < nf; ++f) {
        const auto& face = o.mesh.faces[f];
        const Vec3& a = o.mesh.vertices[static_cast<std::size_t>(face[0])];
        const Vec3& b = o.mesh.vertices[static_cast<std::size_t>(face[1])];
        const Vec3& c = o.mesh.vertices[static_cast<std::size_t>(face[2])];
        const ld e1x = static_cast<ld>(b.x) - a.x, e1y = static_cast<ld>(b.y) - a.y,
                 e1z = static_cast<ld>(b.z) - a.z;
        const ld e2x = static_cast<ld>(c.x) - a.x, e2y = static_cast<ld>(c.y) - a.y,
                 e2z = static_cast<ld>(c.z) - a.z;
        Vec3 n{static_cast<float>(e1y * e2z - e2y * e1z), static_cast<float>(e1z * e2x - e2z * e1x),
               static_cast<float>(e1x * e2y - e2x * e1y)};
        if (is_zero(n)) n = default_normal;
        for (int k = 0; k < 3; ++k) add_to(o.mesh.vertex_normals[static_cast<std::size_t>(face[k])], n);
        vec3_normalize(n);
        o.mesh.face_normals[f] = n;
    }
}

// A group number per vertex: two vertices have the same number exactly when
// same_position holds for them. Sorting by float value (not by bits) makes
// -0 and +0 one position; a vertex with a NaN coordinate equals no other
// vertex and gets a group of its own.
std::vector<int32_t> position_groups(std::span<const Vec3> v) {
    const std::size_t n = v.size();
    std::vector<int32_t> group(n, -1);
    std::vector<int32_t> order;
    order.reserve(n);
    int32_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(v[i].x) || std::isnan(v[i].y) || std::isnan(v[i].z))
            group[i] = next++;
        else
            order.push_back(static_cast<int32_t>(i));
    }
    const auto less = [&](int32_t a, int32_t b) {
        const Vec3& p = v[static_cast<std::size_t>(a)];
        const Vec3& q = v[static_cast<std::size_t>(b)];
        if (p.x != q.x) return p.x < q.x;
        if (p.y != q.y) return p.y < q.y;
        return p.z < q.z;
    };
    std::sort(order.begin(), order.end(), less);
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && !vec3_equal(v[static_cast<std::size_t>(order[k - 1])], v[static_cast<std::size_t>(order[k])]))
            ++next;
        group[static_cast<std::size_t>(order[k])] = next;
    }
    if (!order.empty()) ++next;
    return group;
}

// Whether face q shares an edge with face r, with same(i, j) telling
// whether corner i of q and corner j of r lie at one position. The first
// two matches (corner of q, corner of r, in this order) count; they must be
// different corners of q. Returns those two corners of q.
template <typename Same>
bool shared_corners(Same same, int32_t& c0, int32_t& c1) {
    int32_t rec[2] = {0, 0};
    int32_t n = 0;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            if (same(i, j)) {
                if (n == 2) break;
                rec[n++] = i;
            }
    if (n != 2 || rec[0] == rec[1]) return false;
    c0 = rec[0];
    c1 = rec[1];
    return true;
}

// The open edges of face q: each edge whose two corners have room left.
void append_open_edges(std::vector<EdgeEntry>& edges, int32_t q, int32_t (&c)[3]) {
    static constexpr int32_t pairs[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (const auto& p : pairs) {
        const int32_t i = p[0], j = p[1];
        if (c[i] < 2 && c[j] < 2) {
            ++c[i];
            ++c[j];
            // Edge k joins corners k and (k + 1) mod 3.
            const int32_t k = (i + j == 1) ? 0 : (i + j == 3) ? 1 : 2;
            edges.push_back(EdgeEntry{static_cast<uint16_t>(q), static_cast<uint16_t>(edge_open + k)});
        }
    }
}

uint64_t pair_key(uint32_t a, uint32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<uint64_t>(a) << 32) | b;
}

}  // namespace

bool same_position(std::span<const Vec3> vertices, int32_t i, int32_t j) {
    return i == j || vec3_equal(vertices[static_cast<std::size_t>(i)], vertices[static_cast<std::size_t>(j)]);
}

void compute_normals(SceneObject& o) {
    accumulate_face_normals(o);
    const std::size_t nv = o.mesh.vertices.size();
    if (nv == 0) return;
    // Members of each position group in index order (counting sort).
    const std::vector<int32_t> group = position_groups(o.mesh.vertices);
    int32_t groups = 0;
    for (int32_t g : group) groups = std::max(groups, g + 1);
    std::vector<int32_t> start(static_cast<std::size_t>(groups) + 1, 0);
    for (int32_t g : group) ++start[static_cast<std::size_t>(g) + 1];
    for (int32_t g = 0; g < groups; ++g) start[static_cast<std::size_t>(g) + 1] += start[static_cast<std::size_t>(g)];
    std::vector<int32_t> members(nv);
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t v = 0; v < nv; ++v) members[static_cast<std::size_t>(fill[static_cast<std::size_t>(group[v])]++)] = static_cast<int32_t>(v);
    // Every member ends with the sum of the group's normals taken in index
    // order (the order in which the pairwise welding adds them), normalised.
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t b = start[static_cast<std::size_t>(g)], e = start[static_cast<std::size_t>(g) + 1];
        Vec3 sum = o.mesh.vertex_normals[static_cast<std::size_t>(members[static_cast<std::size_t>(b)])];
        for (int32_t k = b + 1; k < e; ++k) add_to(sum, o.mesh.vertex_normals[static_cast<std::size_t>(members[static_cast<std::size_t>(k)])]);
        const Vec3 n = normalized_or_default(sum);
        for (int32_t k = b; k < e; ++k) o.mesh.vertex_normals[static_cast<std::size_t>(members[static_cast<std::size_t>(k)])] = n;
    }
}

void compute_normals_plain(SceneObject& o) {
    accumulate_face_normals(o);
    const std::size_t nv = o.mesh.vertices.size();
    if (nv == 0) return;
    std::vector<Vec3>& normal = o.mesh.vertex_normals;
    for (std::size_t s = 0; s + 1 < nv; ++s) {
        bool first = true;
        for (std::size_t p = s + 1; p < nv; ++p) {
            if (!same_position(o.mesh.vertices, static_cast<int32_t>(s), static_cast<int32_t>(p))) continue;
            add_to(normal[s], normal[p]);
            if (first) {
                normal[p] = normal[s];
                first = false;
            }
        }
        normal[s] = normalized_or_default(normal[s]);
    }
    normal[nv - 1] = normalized_or_default(normal[nv - 1]);
}

void compute_bbox(SceneObject& o) {
    float lo[3] = {10000000.0f, 10000000.0f, 10000000.0f};
    float hi[3] = {-10000000.0f, -10000000.0f, -10000000.0f};
    for (const Vec3& v : o.mesh.vertices) {
        const float c[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k) {
            if (lo[k] > c[k]) lo[k] = c[k];
            if (c[k] > hi[k]) hi[k] = c[k];
        }
    }
    // Bit 0 of the corner number selects the z maximum, bit 1 the x
    // maximum, bit 2 the y maximum.
    for (int corner = 0; corner < 8; ++corner) {
        Vec3& out = o.mesh.bbox_corners[static_cast<std::size_t>(corner)];
        out.x = (corner & 2) ? hi[0] : lo[0];
        out.y = (corner & 4) ? hi[1] : lo[1];
        out.z = (corner & 1) ? hi[2] : lo[2];
    }
}

EdgeListResult compute_edges(SceneObject& o) {
    if (o.is_dummy) return EdgeListResult::dummy;
    o.mesh.edges.clear();
    const int32_t nf = static_cast<int32_t>(o.mesh.faces.size());
    if (nf > edge_max_faces) {
        o.mesh.edges.shrink_to_fit();
        return EdgeListResult::too_many_faces;
    }
    if (nf == 0) {
        o.mesh.edges.shrink_to_fit();
        return EdgeListResult::built;
    }
    const std::vector<int32_t> group = position_groups(o.mesh.vertices);
    std::vector<std::array<uint32_t, 3>> fg(static_cast<std::size_t>(nf));
    for (int32_t f = 0; f < nf; ++f)
        for (int k = 0; k < 3; ++k)
            fg[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)] =
                static_cast<uint32_t>(group[static_cast<std::size_t>(o.mesh.faces[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)])]);

    // A face r can share an edge with q only when r holds two different
    // positions of q's corners, or, when two corners of q lie at one
    // position, when r holds that position exactly once. So every face is
    // filed under each pair of different positions it holds, and under each
    // position it holds exactly once.
    std::vector<std::pair<uint64_t, int32_t>> by_pair;
    std::vector<std::pair<uint32_t, int32_t>> by_single;
    by_pair.reserve(static_cast<std::size_t>(nf) * 3);
    for (int32_t r = 0; r < nf; ++r) {
        const auto& g = fg[static_cast<std::size_t>(r)];
        uint64_t keys[3];
        int nk = 0;
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) {
                if (g[a] == g[b]) continue;
                const uint64_t key = pair_key(g[a], g[b]);
                if (std::find(keys, keys + nk, key) == keys + nk) keys[nk++] = key;
            }
        for (int k = 0; k < nk; ++k) by_pair.emplace_back(keys[k], r);
        for (int a = 0; a < 3; ++a)
            if (std::count(g.begin(), g.end(), g[a]) == 1) by_single.emplace_back(g[a], r);
    }
    std::sort(by_pair.begin(), by_pair.end());
    std::sort(by_single.begin(), by_single.end());

    // Calls visit(first, last) for each run of faces filed under a key of
    // face q: the faces that may share an edge with it.
    const auto for_each_run = [&](int32_t q, auto&& visit) {
        const auto& g = fg[static_cast<std::size_t>(q)];
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b) {
                if (g[a] == g[b]) {
                    const auto lo = std::lower_bound(by_single.begin(), by_single.end(), std::make_pair(g[a], INT32_MIN));
                    const auto hi = std::upper_bound(lo, by_single.end(), std::make_pair(g[a], INT32_MAX));
                    visit(lo, hi);
                } else {
                    const uint64_t key = pair_key(g[a], g[b]);
                    const auto lo = std::lower_bound(by_pair.begin(), by_pair.end(), std::make_pair(key, INT32_MIN));
                    const auto hi = std::upper_bound(lo, by_pair.end(), std::make_pair(key, INT32_MAX));
                    visit(lo, hi);
                }
            }
    };
    // Faces that nearly all meet one another (thousands of copies of one
    // triangle, or of triangles on the same two positions) would make the
    // search quadratic in time and the list quadratic in length: 65533
    // copies of one triangle pair up two billion times. Such a tangle is no
    // surface that a shadow or a soft body can use, so it gets no list, as
    // a mesh with too many faces does. Counted before any work is done.
    const std::size_t budget = edge_search_budget(static_cast<std::size_t>(nf));
    std::size_t looked_at = 0;
    for (int32_t q = 0; q < nf && looked_at <= budget; ++q)
        for_each_run(q, [&](auto lo, auto hi) { looked_at += static_cast<std::size_t>(hi - lo); });
    if (looked_at > budget) {
        o.mesh.edges.shrink_to_fit();
        return EdgeListResult::tangle;
    }

    std::unordered_set<uint32_t> listed;  // face pairs already entered, lower << 16 | higher
    std::vector<int32_t> candidates;
    for (int32_t q = 0; q < nf; ++q) {
        const auto& g = fg[static_cast<std::size_t>(q)];
        candidates.clear();
        for_each_run(q, [&](auto lo, auto hi) {
            for (; lo != hi; ++lo) candidates.push_back(lo->second);
        });
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

        int32_t c[3] = {0, 0, 0};
        for (int32_t r : candidates) {
            if (r == q) continue;
            const auto& h = fg[static_cast<std::size_t>(r)];
            int32_t c0, c1;
            if (!shared_corners([&](int32_t i, int32_t j) { return g[static_cast<std::size_t>(i)] == h[static_cast<std::size_t>(j)]; }, c0, c1))
                continue;
            ++c[c0];
            ++c[c1];
            const uint32_t key = static_cast<uint32_t>(std::min(q, r)) << 16 | static_cast<uint32_t>(std::max(q, r));
            if (listed.insert(key).second)
                o.mesh.edges.push_back(EdgeEntry{static_cast<uint16_t>(q), static_cast<uint16_t>(r)});
        }
        append_open_edges(o.mesh.edges, q, c);
    }
    o.mesh.edges.shrink_to_fit();
    return EdgeListResult::built;
}

void compute_edges_plain(SceneObject& o) {
    if (o.is_dummy) return;
    o.mesh.edges.clear();
    const int32_t nf = static_cast<int32_t>(o.mesh.faces.size());
    if (nf == 0 || nf > edge_max_faces) {
        o.mesh.edges.shrink_to_fit();
        return;
    }
    const std::span<const Vec3> v = o.mesh.vertices;
    for (int32_t q = 0; q < nf; ++q) {
        const auto& fq = o.mesh.faces[static_cast<std::size_t>(q)];
        int32_t c[3] = {0, 0, 0};
        for (int32_t r = 0; r < nf; ++r) {
            if (r == q) continue;
            const auto& fr = o.mesh.faces[static_cast<std::size_t>(r)];
            int32_t c0, c1;
            if (!shared_corners([&](int32_t i, int32_t j) { return same_position(v, fq[static_cast<std::size_t>(i)], fr[static_cast<std::size_t>(j)]); }, c0, c1))
                continue;
            ++c[c0];
            ++c[c1];
            bool found = false;
            for (const EdgeEntry& e : o.mesh.edges)
                if (e.other < edge_open && ((e.face == q && e.other == r) || (e.face == r && e.other == q))) {
                    found = true;
                    break;
                }
            if (!found) o.mesh.edges.push_back(EdgeEntry{static_cast<uint16_t>(q), static_cast<uint16_t>(r)});
        }
        append_open_edges(o.mesh.edges, q, c);
    }
    o.mesh.edges.shrink_to_fit();
}
