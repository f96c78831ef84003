// Mesh generators of kelp 3ds: primitives, lathe, extrusion, height grids and
// OBJ import. Everything is computed in double precision and stored as
// float, in a fixed order, so a source gives the same vertices on every run.
#include <assimp/cimport.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "cmd_3ds.h"

namespace kelp3ds {

namespace {

constexpr double pi = std::numbers::pi;
constexpr int max_segments = 4096;
// Ear clipping is cubic in the worst case: outlines stay short.
constexpr std::size_t max_outline_points = 1024;

// Collects new geometry and checks the 16-bit limits of the file before
// anything is added to the mesh.
struct Builder {
    Mesh& mesh;
    const Transform& t;
    std::size_t base;  // index of the first new vertex
    std::vector<std::array<float, 3>> vertices;
    std::vector<std::array<float, 2>> uv;
    std::vector<Face> faces;

    Builder(Mesh& m, const Transform& tr) : mesh(m), t(tr), base(m.vertices.size()) {}

    std::size_t vertex(double x, double y, double z, double u, double v) {
        vertices.push_back({static_cast<float>(t[0] * x + t[3] * y + t[6] * z + t[9]),
                            static_cast<float>(t[1] * x + t[4] * y + t[7] * z + t[10]),
                            static_cast<float>(t[2] * x + t[5] * y + t[8] * z + t[11])});
        uv.push_back({static_cast<float>(u), static_cast<float>(v)});
        return vertices.size() - 1;
    }
    void face(std::size_t a, std::size_t b, std::size_t c) {
        faces.push_back({static_cast<uint16_t>(base + a), static_cast<uint16_t>(base + b),
                         static_cast<uint16_t>(base + c), face_edges_visible});
    }
    void quad(std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
        face(a, b, c);
        face(a, c, d);
    }
    bool commit(std::string& error) {
        if (base + vertices.size() > max_mesh_entries || mesh.faces.size() + faces.size() > max_mesh_entries) {
            error = "the mesh would have " + std::to_string(base + vertices.size()) + " vertices and " +
                    std::to_string(mesh.faces.size() + faces.size()) + " faces; a 3DS mesh holds at most 65535 of each";
            return false;
        }
        // A mesh whose earlier statements gave fewer texture coordinates than
        // vertices gets zeros up to here, so the new ones line up.
        mesh.uv.resize(base, {0.0f, 0.0f});
        mesh.vertices.insert(mesh.vertices.end(), vertices.begin(), vertices.end());
        mesh.uv.insert(mesh.uv.end(), uv.begin(), uv.end());
        mesh.faces.insert(mesh.faces.end(), faces.begin(), faces.end());
        return true;
    }
};

// Checks the counts a generator will add before it makes anything, so a
// large request is refused at once instead of after building it.
bool fits(const Mesh& mesh, std::size_t vertices, std::size_t faces, std::string& error) {
    const std::size_t v = mesh.vertices.size() + vertices, f = mesh.faces.size() + faces;
    if (v <= max_mesh_entries && f <= max_mesh_entries) return true;
    error = "the mesh would have " + std::to_string(v) + " vertices and " + std::to_string(f) +
            " faces; a 3DS mesh holds at most 65535 of each";
    return false;
}

bool check_count(int value, int low, const char* what, std::string& error) {
    if (value < low || value > max_segments) {
        error = std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(max_segments) +
                ", not " + std::to_string(value);
        return false;
    }
    return true;
}

bool check_finite(std::initializer_list<double> values, std::string& error) {
    for (double v : values)
        if (!std::isfinite(v)) {
            error = "sizes must be finite numbers";
            return false;
        }
    return true;
}

// Cosine and sine of the angle `part` / `parts` of a full turn, exact at
// the quarter turns: sin(2 pi) is 2.4e-16, not 0, and a seam or a pole
// that is off by that much is not where its neighbour is, so the edges
// there do not pair up (stencil shadows take such edges as open and cast
// slivers from them).
std::array<double, 2> turn(int part, int parts) {
    if ((4 * static_cast<int64_t>(part)) % parts == 0) {
        switch ((4 * static_cast<int64_t>(part) / parts) % 4) {
        case 0: return {1.0, 0.0};
        case 1: return {0.0, 1.0};
        case 2: return {-1.0, 0.0};
        default: return {0.0, -1.0};
        }
    }
    const double a = 2.0 * pi * part / parts;
    return {std::cos(a), std::sin(a)};
}

// Rings of a surface of revolution around y: point i of the profile at
// (radius, height); the seam is repeated so the texture wraps once. Where
// the profile touches the axis the quad between two rings has only three
// distinct corners: it becomes one triangle, as a zero-area triangle would
// be taken for an edge of the outline by silhouettes and shadows.
void revolve(Builder& b, int segments, const std::vector<std::array<double, 2>>& profile) {
    const std::size_t n = profile.size();
    for (int s = 0; s <= segments; ++s) {
        const auto [c, sn] = turn(s, segments);
        for (std::size_t i = 0; i < n; ++i)
            b.vertex(profile[i][0] * c, profile[i][1], -profile[i][0] * sn, static_cast<double>(s) / segments,
                     static_cast<double>(i) / (n - 1));
    }
    for (int s = 0; s < segments; ++s)
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const std::size_t a = s * n + i, c = (s + 1) * n + i;
            if (profile[i][0] != 0.0) b.face(a, c, c + 1);
            if (profile[i + 1][0] != 0.0) b.face(a, c + 1, a + 1);
        }
}

double cross2(const std::array<double, 2>& o, const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Whether two edges of the outline cross (edges that share a corner do not).
bool outline_crosses(const std::vector<std::array<double, 2>>& poly) {
    const std::size_t n = poly.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            if (j == i + 1 || (i == 0 && j == n - 1)) continue;
            const auto &a = poly[i], &b = poly[(i + 1) % n], &c = poly[j], &d = poly[(j + 1) % n];
            const double d1 = cross2(a, b, c), d2 = cross2(a, b, d), d3 = cross2(c, d, a), d4 = cross2(c, d, b);
            if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
                return true;
        }
    return false;
}

// Ear clipping of a simple polygon given counter-clockwise; returns
// triangles as index triples, or false when no ear is found.
bool triangulate(const std::vector<std::array<double, 2>>& poly, std::vector<std::array<std::size_t, 3>>& out) {
    std::vector<std::size_t> idx(poly.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    while (idx.size() > 3) {
        bool clipped = false;
        for (std::size_t i = 0; i < idx.size() && !clipped; ++i) {
            const std::size_t ia = idx[(i + idx.size() - 1) % idx.size()], ib = idx[i], ic = idx[(i + 1) % idx.size()];
            if (cross2(poly[ia], poly[ib], poly[ic]) <= 0.0) continue;
            bool empty = true;
            for (std::size_t j : idx) {
                if (j == ia || j == ib || j == ic) continue;
                if (cross2(poly[ia], poly[ib], poly[j]) >= 0.0 && cross2(poly[ib], poly[ic], poly[j]) >= 0.0 &&
                    cross2(poly[ic], poly[ia], poly[j]) >= 0.0) {
                    empty = false;
                    break;
                }
            }
            if (!empty) continue;
            out.push_back({ia, ib, ic});
            idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(i));
            clipped = true;
        }
        if (!clipped) return false;
    }
    out.push_back({idx[0], idx[1], idx[2]});
    return true;
}

}  // namespace

Transform transform_identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; }

bool gen_box(Mesh& mesh, const Transform& t, double sx, double sy, double sz, std::string& error) {
    if (!check_finite({sx, sy, sz}, error)) return false;
    Builder b(mesh, t);
    const double hx = sx / 2, hy = sy / 2, hz = sz / 2;
    // Each side: its outward axis and two in-plane axes (u, v) so that
    // u × v points outwards; four corners of its own for flat normals.
    struct Side {
        int n[3], u[3], v[3];
    };
    static const Side sides[6] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    const double h[3] = {hx, hy, hz};
    for (const Side& s : sides) {
        const std::size_t first = b.vertices.size();
        static const int corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corner) {
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = (s.n[k] + c[0] * s.u[k] + c[1] * s.v[k]) * h[k];
            b.vertex(p[0], p[1], p[2], (c[0] + 1) / 2, (c[1] + 1) / 2);
        }
        b.quad(first, first + 1, first + 2, first + 3);
    }
    return b.commit(error);
}

bool gen_sphere(Mesh& mesh, const Transform& t, double radius, int segments, int rings, std::string& error) {
    if (!check_finite({radius}, error) || !check_count(segments, 3, "segments", error) ||
        !check_count(rings, 2, "rings", error) ||
        !fits(mesh, std::size_t(segments + 1) * (rings + 1), std::size_t(2) * segments * (rings - 1), error))
        return false;
    Builder b(mesh, t);
    for (int s = 0; s <= segments; ++s) {
        const auto [ca, sa] = turn(s, segments);
        for (int r = 0; r <= rings; ++r) {
            const auto [ce, se] = turn(r, 2 * rings);  // 0 at the north pole, a half turn at the south
            b.vertex(radius * se * ca, radius * ce, -radius * se * sa, static_cast<double>(s) / segments,
                     1.0 - static_cast<double>(r) / rings);
        }
    }
    const std::size_t n = static_cast<std::size_t>(rings) + 1;
    for (int s = 0; s < segments; ++s)
        for (int r = 0; r < rings; ++r) {
            const std::size_t a = s * n + r, c = (s + 1) * n + r;
            // The pole rows would make triangles of zero area: one each.
            if (r == 0) b.face(a, a + 1, c + 1);
            else if (r == rings - 1) b.face(a, a + 1, c);
            else b.quad(a, a + 1, c + 1, c);
        }
    return b.commit(error);
}

bool gen_icosphere(Mesh& mesh, const Transform& t, double radius, int subdivisions, std::string& error) {
    if (!check_finite({radius}, error)) return false;
    if (subdivisions < 0 || subdivisions > 5) {
        error = "subdivisions must be 0 to 5";
        return false;
    }
    const std::size_t steps = std::size_t{1} << (2 * subdivisions);  // 4^n
    if (!fits(mesh, 10 * steps + 2, 20 * steps, error)) return false;
    // The icosahedron: three golden rectangles. Every vertex is shared by
    // all faces that meet there, so the surface is closed by index, which
    // soft bodies need (their nodes are the vertices).
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> points = {
        {-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
        {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1},
    };
    std::vector<std::array<std::size_t, 3>> faces = {
        {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1},
    };
    const auto unit = [](std::array<double, 3> p) {
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return std::array<double, 3>{p[0] / l, p[1] / l, p[2] / l};
    };
    for (auto& p : points) p = unit(p);
    for (int level = 0; level < subdivisions; ++level) {
        // Each edge's midpoint once, found by its two ends (lower first).
        std::map<std::pair<std::size_t, std::size_t>, std::size_t> middle;
        const auto mid = [&](std::size_t a, std::size_t b) {
            const auto key = std::minmax(a, b);
            const auto found = middle.find(key);
            if (found != middle.end()) return found->second;
            points.push_back(unit({(points[a][0] + points[b][0]) / 2, (points[a][1] + points[b][1]) / 2,
                                   (points[a][2] + points[b][2]) / 2}));
            middle.emplace(key, points.size() - 1);
            return points.size() - 1;
        };
        std::vector<std::array<std::size_t, 3>> finer;
        finer.reserve(faces.size() * 4);
        for (const auto& f : faces) {
            const std::size_t ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
            finer.push_back({f[0], ab, ca});
            finer.push_back({f[1], bc, ab});
            finer.push_back({f[2], ca, bc});
            finer.push_back({ab, bc, ca});
        }
        faces = std::move(finer);
    }
    Builder b(mesh, t);
    // Spherical texture coordinates like the sphere's; with no seam of
    // doubled vertices the faces across u = 0 stretch over the whole map.
    for (const auto& p : points)
        b.vertex(radius * p[0], radius * p[1], radius * p[2],
                 std::clamp(0.5 + std::atan2(-p[2], p[0]) / (2.0 * pi), 0.0, 1.0),
                 std::clamp(0.5 + std::asin(std::clamp(p[1], -1.0, 1.0)) / pi, 0.0, 1.0));
    for (auto f : faces) {
        // Outward winding: (b - a) x (c - a) points away from the centre.
        const auto &a = points[f[0]], &c1 = points[f[1]], &c2 = points[f[2]];
        const double e1[3] = {c1[0] - a[0], c1[1] - a[1], c1[2] - a[2]};
        const double e2[3] = {c2[0] - a[0], c2[1] - a[1], c2[2] - a[2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        if (n[0] * a[0] + n[1] * a[1] + n[2] * a[2] < 0) std::swap(f[1], f[2]);
        b.face(f[0], f[1], f[2]);
    }
    return b.commit(error);
}

bool gen_cylinder(Mesh& mesh, const Transform& t, double radius, double height, int segments, std::string& error) {
    if (!check_finite({radius, height}, error) || !check_count(segments, 3, "segments", error) ||
        !fits(mesh, std::size_t(4) * segments + 6, std::size_t(4) * segments, error))
        return false;
    Builder b(mesh, t);
    const double h = height / 2;
    for (int s = 0; s <= segments; ++s) {
        const auto [c, sn] = turn(s, segments);
        const double x = radius * c, z = -radius * sn;
        b.vertex(x, -h, z, static_cast<double>(s) / segments, 0.0);
        b.vertex(x, h, z, static_cast<double>(s) / segments, 1.0);
    }
    for (int s = 0; s < segments; ++s) b.quad(2 * s, 2 * s + 2, 2 * s + 3, 2 * s + 1);
    // Caps: a centre and a ring of their own (flat normals), fanned.
    for (int cap = 0; cap < 2; ++cap) {
        const double y = cap ? h : -h;
        const std::size_t centre = b.vertex(0.0, y, 0.0, 0.5, 0.5);
        for (int s = 0; s <= segments; ++s) {
            const auto [c, sn] = turn(s, segments);
            b.vertex(radius * c, y, -radius * sn, 0.5 + 0.5 * c, 0.5 + 0.5 * sn);
        }
        for (int s = 0; s < segments; ++s) {
            if (cap) b.face(centre, centre + 1 + s, centre + 2 + s);
            else b.face(centre, centre + 2 + s, centre + 1 + s);
        }
    }
    return b.commit(error);
}

bool gen_torus(Mesh& mesh, const Transform& t, double major, double minor, int segments, int sides,
               std::string& error) {
    if (!check_finite({major, minor}, error) || !check_count(segments, 3, "segments", error) ||
        !check_count(sides, 3, "sides", error) ||
        !fits(mesh, std::size_t(segments + 1) * (sides + 1), std::size_t(2) * segments * sides, error))
        return false;
    std::vector<std::array<double, 2>> profile;
    for (int i = 0; i <= sides; ++i) {
        const auto [c, sn] = turn(i, sides);
        profile.push_back({major + minor * c, minor * sn});
    }
    Builder b(mesh, t);
    revolve(b, segments, profile);
    return b.commit(error);
}

bool gen_lathe(Mesh& mesh, const Transform& t, int segments, const std::vector<std::array<double, 2>>& profile,
               std::string& error) {
    if (!check_count(segments, 3, "segments", error)) return false;
    if (profile.size() < 2 || profile.size() > max_outline_points) {
        error = "a lathe profile needs 2 to 1024 points (radius, height)";
        return false;
    }
    for (const auto& p : profile)
        if (!check_finite({p[0], p[1]}, error)) return false;
    if (!fits(mesh, (segments + 1) * profile.size(), 2 * segments * (profile.size() - 1), error)) return false;
    Builder b(mesh, t);
    revolve(b, segments, profile);
    return b.commit(error);
}

bool gen_extrude(Mesh& mesh, const Transform& t, double depth, const std::vector<std::array<double, 2>>& outline_in,
                 std::string& error) {
    if (!check_finite({depth}, error)) return false;
    if (outline_in.size() < 3 || outline_in.size() > max_outline_points) {
        error = "an extrusion outline needs 3 to 1024 points (x, y)";
        return false;
    }
    for (const auto& p : outline_in)
        if (!check_finite({p[0], p[1]}, error)) return false;
    if (!fits(mesh, 6 * outline_in.size(), 4 * outline_in.size() - 4, error)) return false;
    std::vector<std::array<double, 2>> outline = outline_in;
    double area = 0.0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const auto& a = outline[i];
        const auto& c = outline[(i + 1) % outline.size()];
        area += a[0] * c[1] - c[0] * a[1];
    }
    if (area == 0.0) {
        error = "the extrusion outline encloses no area";
        return false;
    }
    if (area < 0.0) std::reverse(outline.begin(), outline.end());
    std::vector<std::array<std::size_t, 3>> tris;
    if (outline_crosses(outline) || !triangulate(outline, tris)) {
        error = "the extrusion outline crosses itself";
        return false;
    }
    double minx = outline[0][0], maxx = minx, miny = outline[0][1], maxy = miny;
    for (const auto& p : outline) {
        minx = std::min(minx, p[0]);
        maxx = std::max(maxx, p[0]);
        miny = std::min(miny, p[1]);
        maxy = std::max(maxy, p[1]);
    }
    const double w = maxx > minx ? maxx - minx : 1.0, hgt = maxy > miny ? maxy - miny : 1.0;
    Builder b(mesh, t);
    const double z0 = depth / 2, z1 = -depth / 2;  // front cap faces +z
    const std::size_t n = outline.size();
    for (int cap = 0; cap < 2; ++cap) {
        const std::size_t first = b.vertices.size();
        for (const auto& p : outline) b.vertex(p[0], p[1], cap ? z1 : z0, (p[0] - minx) / w, (p[1] - miny) / hgt);
        for (const auto& tr : tris) {
            if (cap) b.face(first + tr[0], first + tr[2], first + tr[1]);
            else b.face(first + tr[0], first + tr[1], first + tr[2]);
        }
    }
    double perimeter = 0.0, run = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        perimeter += std::hypot(outline[(i + 1) % n][0] - outline[i][0], outline[(i + 1) % n][1] - outline[i][1]);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = outline[i];
        const auto& c = outline[(i + 1) % n];
        const double next = run + std::hypot(c[0] - a[0], c[1] - a[1]);
        const std::size_t first = b.vertices.size();
        b.vertex(a[0], a[1], z0, run / perimeter, 1.0);
        b.vertex(a[0], a[1], z1, run / perimeter, 0.0);
        b.vertex(c[0], c[1], z1, next / perimeter, 0.0);
        b.vertex(c[0], c[1], z0, next / perimeter, 1.0);
        b.quad(first, first + 1, first + 2, first + 3);
        run = next;
    }
    return b.commit(error);
}

bool gen_grid(Mesh& mesh, const Transform& t, double sx, double sz, int nx, int nz, HeightFn fn, double p1,
              double p2, std::string& error) {
    if (!check_finite({sx, sz, p1, p2}, error) || !check_count(nx, 1, "columns", error) ||
        !check_count(nz, 1, "rows", error) ||
        !fits(mesh, std::size_t(nx + 1) * (nz + 1), std::size_t(2) * nx * nz, error))
        return false;
    Builder b(mesh, t);
    const double rmax = std::hypot(sx / 2, sz / 2);
    for (int j = 0; j <= nz; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double u = static_cast<double>(i) / nx, v = static_cast<double>(j) / nz;
            const double x = (u - 0.5) * sx, z = (0.5 - v) * sz;
            const double r = std::hypot(x, z);
            double y = 0.0;
            switch (fn) {
            case HeightFn::flat: break;
            case HeightFn::wave: y = p1 * std::sin(p2 * x) * std::cos(p2 * z); break;
            case HeightFn::ripple: y = p1 * std::sin(p2 * r); break;
            case HeightFn::dome: y = rmax > 0.0 ? p1 * (1.0 - (r / rmax) * (r / rmax)) : 0.0; break;
            case HeightFn::saddle: y = p1 * (x * x - z * z); break;
            }
            b.vertex(x, y, z, u, v);
        }
    const std::size_t row = static_cast<std::size_t>(nx) + 1;
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            const std::size_t a = j * row + i;
            b.quad(a, a + 1, a + 1 + row, a + row);
        }
    return b.commit(error);
}

bool import_obj(Mesh& mesh, const Transform& t, const std::string& path, std::string& error) {
    // Triangulated, nothing merged or reordered: vertices come out in the
    // order the importer keeps them, which is fixed for a given file.
    const aiScene* scene = aiImportFile(path.c_str(), aiProcess_Triangulate | aiProcess_SortByPType);
    if (scene == nullptr) {
        error = std::string("cannot import \"") + path + "\": " + aiGetErrorString();
        return false;
    }
    Builder b(mesh, t);
    bool ok = true;
    for (unsigned mi = 0; mi < scene->mNumMeshes && ok; ++mi) {
        const aiMesh* m = scene->mMeshes[mi];
        if (!(m->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
        const std::size_t first = b.vertices.size();
        if (first + m->mNumVertices > max_mesh_entries) {
            error = "\"" + path + "\" has more than 65535 vertices";
            ok = false;
            break;
        }
        for (unsigned v = 0; v < m->mNumVertices; ++v) {
            const aiVector3D& p = m->mVertices[v];
            double u = 0.0, w = 0.0;
            if (m->mTextureCoords[0] != nullptr) {
                u = m->mTextureCoords[0][v].x;
                w = m->mTextureCoords[0][v].y;
            }
            b.vertex(p.x, p.y, p.z, u, w);
        }
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace& face = m->mFaces[f];
            if (face.mNumIndices != 3) continue;
            b.face(first + face.mIndices[0], first + face.mIndices[1], first + face.mIndices[2]);
        }
    }
    aiReleaseImport(scene);
    if (!ok) return false;
    if (b.vertices.empty()) {
        error = "\"" + path + "\" holds no triangles";
        return false;
    }
    return b.commit(error);
}

}  // namespace kelp3ds
