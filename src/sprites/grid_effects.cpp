#include "sprites/sprites_local.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "common/common.h"
#include "common/engine_state.h"
#include "platform/gl.h"
#include "textures/textures.h"

// Positions, angles and colours are computed in extended precision and
// rounded to float32 when stored in the grid arrays, as all sprite geometry.

namespace {

constexpr ld pi = static_cast<ld>(show_pi);

std::size_t vertex_count(const Sprite& s) {
    return static_cast<std::size_t>(s.cols) * static_cast<std::size_t>(s.rows);
}

// The texture that holds the copy of the window the screen mapping shows.
std::pair<int32_t, int32_t> screen_texture_of(const GridEffectContext& ctx) {
    return screen_texture_size(ctx.windowed, ctx.window_width, ctx.window_height, ctx.max_texture_size);
}

// A grid whose arrays hold every vertex; anything else is left alone.
bool explode_arrays_fit(const Sprite& s) {
    const std::size_t n = vertex_count(s);
    return s.cell_offsets.size() >= n && s.cell_velocities.size() >= n;
}

bool effect_arrays_fit(const Sprite& s) {
    const std::size_t n = vertex_count(s);
    return s.grid_texcoords.size() >= 2 * n && s.grid_colours.size() >= 4 * n;
}

// The part of a velocity that scatters: 1.5 d - rand_int(rnd(d * 100000)) / 100000.
ld scatter(ld d) { return 1.5L * d - rand_int(rnd(d * 100000.0L)) * 0.00001L; }

void explode_start(Sprite& s, ld strength, ld cx, ld cy, ld spin) {
    // With a single row or column of cells the fraction c / (cols - 2) is
    // 0 / 0: no number, so every cell takes the random kick.
    const bool spread = s.cols > 2 && s.rows > 2;
    for (int32_t c = 0; c <= s.cols - 2; ++c) {
        for (int32_t r = 0; r <= s.rows - 2; ++r) {
            CellVec& v = s.cell_velocities[static_cast<std::size_t>(r) * s.cols + c];
            ld dx = 0, dy = 0, d2 = 0;
            if (spread) {
                dx = static_cast<ld>(c) / (s.cols - 2) - cx;
                dy = static_cast<ld>(r) / (s.rows - 2) - cy;
                d2 = dx * dx + dy * dy;
            }
            ld k = 0;
            if (spread && d2 != 0 && !std::isnan(d2)) {
                k = strength / d2;
                v.x = static_cast<float>(scatter(dx) * k);
                v.y = static_cast<float>(scatter(dy) * k);
            } else {
                k = strength * 10000.0L;
                v.x = static_cast<float>((2.0L * rand_unit() - 1.0L) * k);
                v.y = static_cast<float>((2.0L * rand_unit() - 1.0L) * k);
            }
            v.z = static_cast<float>(scatter(spin) * k);
        }
    }
}

void explode_step(Sprite& s, ld gx, ld gy, ld spin_damp, ld move_damp) {
    const std::size_t n = vertex_count(s);
    for (std::size_t i = 0; i < n; ++i) {
        CellVec& o = s.cell_offsets[i];
        CellVec& v = s.cell_velocities[i];
        o.x += v.x;
        o.y += v.y;
        o.z += v.z;
        v.x = static_cast<float>(v.x * move_damp + gx);
        v.y = static_cast<float>(v.y * move_damp + gy);
        v.z = static_cast<float>(v.z * spin_damp);
    }
    sprites_state().work.explode_vertex_steps += n;
}

struct Colour {
    ld r = 1, g = 1, b = 1, a = 1;
};

// The plasma's terms of u and of v. They are separate so that a style whose
// u and v follow the grid's columns and rows can compute each once.
struct PlasmaU {
    ld red, green, blue, alpha;
};
struct PlasmaV {
    ld red, green, blue, alpha;
};

// The moving plasma of a point (u, v); depths 0 give white and opaque.
struct Plasma {
    ld depth_r, depth_g, depth_b, depth_a, phi, alpha0;

    PlasmaU of_u(ld u) const {
        return {std::cos(1.2L * u + 1.2L * phi), std::sin(1.8L * u + 0.8L * phi), std::sin(1.1L * u + phi),
                std::cos(1.5L * u + 1.3L * phi)};
    }
    PlasmaV of_v(ld v) const {
        return {std::cos(1.4L * v + 0.75L * phi), std::sin(1.3L * v + 1.05L * phi), std::cos(1.2L * v + 1.15L * phi),
                std::sin(1.6L * v + 0.85L * phi)};
    }
    Colour mix(const PlasmaU& pu, const PlasmaV& pv) const {
        Colour c;
        c.r = (1 - depth_r) + depth_r * (pu.red + pv.red) / 2;
        c.g = (1 - depth_g) + depth_g * (pu.green + pv.green) / 2;
        c.b = (1 - depth_b) + depth_b * (pu.blue + pv.blue) / 2;
        c.a = ((1 - depth_a) + depth_a * (pu.alpha + pv.alpha) / 2) * alpha0;
        return c;
    }
    Colour at(ld u, ld v) const { return mix(of_u(u), of_v(v)); }
};

// Writes vertex (c, r) of the grid.
struct GridWriter {
    Sprite& s;
    std::size_t index(int32_t c, int32_t r) const { return static_cast<std::size_t>(r) * s.cols + c; }
    void texcoord(int32_t c, int32_t r, ld u, ld v) {
        float* t = &s.grid_texcoords[2 * index(c, r)];
        t[0] = static_cast<float>(u);
        t[1] = static_cast<float>(v);
    }
    void colour(int32_t c, int32_t r, const Colour& k) {
        float* p = &s.grid_colours[4 * index(c, r)];
        p[0] = static_cast<float>(k.r);
        p[1] = static_cast<float>(k.g);
        p[2] = static_cast<float>(k.b);
        p[3] = static_cast<float>(k.a);
    }
};

// The terms of one grid column: they are the same in every row.
struct WaveColumn {
    ld gu, sway_u, sway_v;
    PlasmaU plasma;
};

void effect_waves(GridWriter& w, ld x, ld y, ld phi, const Plasma& plasma) {
    const Sprite& s = w.s;
    // Kept between calls so that a frame allocates nothing once it has grown.
    static std::vector<WaveColumn> columns;
    columns.resize(static_cast<std::size_t>(s.cols));
    for (int32_t c = 0; c < s.cols; ++c) {
        const ld gu = static_cast<ld>(c) / (s.cols - 1);
        columns[c] = {gu, std::sin(1.1L * gu + 1.1L * phi), std::cos(1.5L * gu + 1.25L * phi), plasma.of_u(gu)};
    }
    for (int32_t r = 0; r < s.rows; ++r) {
        const ld gv = static_cast<ld>(r) / (s.rows - 1);
        const ld sway_u = std::sin(1.6L * gv + phi), sway_v = std::cos(1.3L * gv + 0.9L * phi);
        const PlasmaV pv = plasma.of_v(gv);
        for (int32_t c = 0; c < s.cols; ++c) {
            const WaveColumn& col = columns[c];
            const ld u = col.gu + x * (col.sway_u + sway_u);
            const ld v = gv + y * (sway_v + col.sway_v);
            w.texcoord(c, r, u, v);
            w.colour(c, r, plasma.mix(col.plasma, pv));
        }
    }
}

void effect_screen(GridWriter& w, const GridEffectContext& ctx) {
    const auto [tw, th] = screen_texture_of(ctx);
    const Sprite& s = w.s;
    const ld fx = static_cast<ld>(ctx.window_width) / tw;
    const ld fy = static_cast<ld>(ctx.window_height) / th;
    Colour white;
    white.a = ctx.alpha0;
    for (int32_t r = 0; r < s.rows; ++r) {
        for (int32_t c = 0; c < s.cols; ++c) {
            w.texcoord(c, r, c * fx / (s.cols - 1), r * fy / (s.rows - 1));
            w.colour(c, r, white);
        }
    }
}

void effect_rescale(GridWriter& w, const GridEffectContext& ctx) {
    const auto [tw, th] = screen_texture_of(ctx);
    const ld fx = static_cast<ld>(ctx.window_width) / tw;
    const ld fy = static_cast<ld>(ctx.window_height) / th;
    const std::size_t n = vertex_count(w.s);
    for (std::size_t i = 0; i < n; ++i) {
        float* t = &w.s.grid_texcoords[2 * i];
        t[0] = static_cast<float>(t[0] * fx);
        t[1] = static_cast<float>(t[1] * fy);
    }
}

// The twirl and tunnel centre in grid units.
struct Centre {
    ld x, y;
};
Centre swaying_centre(const Sprite& s, ld x, ld y, ld phi) {
    return {(s.cols / 2) * (x * std::sin(0.888L * phi) + 1), (s.rows / 2) * (y * std::cos(0.666L * phi) + 1)};
}

void effect_twirl(GridWriter& w, ld x, ld y, ld phi, const Plasma& plasma) {
    const Sprite& s = w.s;
    const auto [X, Y] = swaying_centre(s, x, y, phi);
    const ld r0 = (X + Y) / 2;
    const ld K = 1 / (std::sqrt(2.0L * s.cols * s.rows) * (2 - std::sin(phi)) * 400);
    const ld M = (0.5L - std::cos(0.75L * phi)) * 400;
    for (int32_t r = 0; r < s.rows; ++r) {
        for (int32_t c = 0; c < s.cols; ++c) {
            const ld dx = c - X, dy = r - Y;
            const ld d = r0 - std::sqrt(dx * dx + dy * dy);
            const ld t = M * d * d * K;
            const ld u = (dx * std::cos(t) - dy * std::sin(t) + X) / s.cols;
            const ld v = (dx * std::sin(t) + dy * std::cos(t) + Y) / s.rows;
            w.texcoord(c, r, u, v);
            w.colour(c, r, plasma.at(u, v));
        }
    }
}

void effect_tunnel(GridWriter& w, ld x, ld y, ld phi, const Plasma& plasma) {
    const Sprite& s = w.s;
    const auto [X, Y] = swaying_centre(s, x, y, phi);
    const ld E = static_cast<ld>(s.cols + s.rows) / 4;
    const ld U = E / (2 * pi);
    const ld D = s.cols * (1.25L - std::sin(phi)) * s.rows * 0.05L;
    // A vertex straight above or below the centre has no angle: it keeps the
    // coordinates of the vertex before it, row by row.
    ld u = X / s.cols, v = Y / s.rows;
    for (int32_t r = 0; r < s.rows; ++r) {
        for (int32_t c = 0; c < s.cols; ++c) {
            const ld dx = std::fabs(c - X), dy = std::fabs(r - Y);
            const ld d2 = dx * dx + dy * dy;
            const ld m = d2 < 16 ? std::sqrt(d2) / 4 : 1;
            if (dx != 0) {
                const ld t = std::atan(dy / dx);
                u = ((U * t + E) * 2 + Y) / s.cols;
                v = (std::fabs(std::cos(t) * D / dx) * 2 + X) / s.rows;
            }
            Colour k = plasma.at(u, v);
            k.r *= m;
            k.g *= m;
            k.b *= m;
            w.texcoord(c, r, u, v);
            w.colour(c, r, k);
        }
    }
}

void effect_spiral(GridWriter& w, ld x, ld y, ld phi, const Plasma& plasma) {
    const Sprite& s = w.s;
    const ld X = 4 * s.cols * x * std::sin(0.888L * phi);
    const ld Y = 4 * s.rows * y * std::cos(0.666L * phi);
    const ld U = 2 * pi * (3.5L - 0.3333L * std::sin(phi)) / (s.rows + s.cols);
    const int32_t half_rows = s.rows / 2, half_cols = s.cols / 2;
    for (int32_t r = 0; r < s.rows; ++r) {
        const ld Z = std::exp((half_rows - std::abs(half_rows - r) + 0.06L * X + 0.08L * Y) * U);
        for (int32_t c = 0; c < s.cols; ++c) {
            const ld t = (c + 0.07L * Y + 0.09L * X) * U;
            const ld u = (half_cols + Z * std::cos(t) + X) / (4 * s.cols);
            const ld v = (half_rows + Z * std::sin(t) + Y) / (4 * s.rows);
            w.texcoord(c, r, u, v);
            w.colour(c, r, plasma.at(u, v));
        }
    }
}

}  // namespace

void sprite_explode(Sprite& sprite, int32_t steps, float strength, float cx, float cy, float spin,
                    float gx, float gy, float spin_damp, float move_damp) {
    if (sprite.cols < 2 || sprite.rows < 2 || !explode_arrays_fit(sprite)) return;
    if (!sprite.exploded) {
        explode_start(sprite, strength, cx, cy, spin);
        sprite.exploded = true;
    }
    // Each step moves every vertex; a jump of the music position must not
    // turn into millions of steps in one frame.
    steps = std::min(steps, sprite_explode_steps_max);
    for (int32_t i = 0; i < steps; ++i) explode_step(sprite, gx, gy, spin_damp, move_damp);
}

void sprite_grid_effect_in(Sprite& sprite, int32_t time, int32_t style, float x, float y, float r,
                           float g, float b, float a, float speed, const GridEffectContext& context) {
    // A grid of one vertex in a direction is no surface to map (the waves and
    // the screen mapping would divide by zero there): it is left alone.
    if (sprite.cols <= 1 || sprite.rows <= 1 || !effect_arrays_fit(sprite)) return;
    const ld phi = static_cast<ld>(time) * speed * pi;
    const Plasma plasma{r, g, b, a, phi, context.alpha0};
    GridWriter w{sprite};
    const auto [tw, th] = screen_texture_of(context);
    const bool texture_known = tw > 0 && th > 0;
    switch (style) {
    case grid_style_waves:
        effect_waves(w, x, y, phi, plasma);
        break;
    case grid_style_screen:
        if (texture_known) effect_screen(w, context);
        break;
    case grid_style_rescale:
        if (texture_known) effect_rescale(w, context);
        break;
    case grid_style_twirl: effect_twirl(w, x, y, phi, plasma); break;
    case grid_style_tunnel: effect_tunnel(w, x, y, phi, plasma); break;
    case grid_style_spiral: effect_spiral(w, x, y, phi, plasma); break;
    default: break;
    }
}

void sprite_grid_effect(Sprite& sprite, int32_t time, int32_t style, float x, float y, float r,
                        float g, float b, float a, float speed) {
    if (sprite.cols <= 0 || sprite.rows <= 0) return;
    GridEffectContext context;
    GLfloat current[4] = {1, 1, 1, 1};
    glGetFloatv(GL_CURRENT_COLOR, current);
    context.alpha0 = current[3];
    const WindowSize window = gl_window_size();
    context.window_width = window.width;
    context.window_height = window.height;
    context.windowed = gl_caps().windowed;
    context.max_texture_size = gl_caps().max_texture_size;
    sprite_grid_effect_in(sprite, time, style, x, y, r, g, b, a, speed, context);
}
