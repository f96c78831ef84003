// Sprite drawing: a plain quad, a grid of vertices (whole, or exploded into
// tumbling cells), a mirrored n x n tiling of either, and a kaleidoscope of
// triangle fans. Sprites are drawn in screen space over whatever the frame
// already holds, and every draw puts back the OpenGL state it changes.

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/gl.h"
#include "sprites/sprites.h"

namespace {


// What a draw may vary without touching the sprite: the tiling draws
// shrunken, alternately mirrored copies.
struct SpriteLook {
    // The size to draw, in screen units; for a tile of a pattern this is the sprite's size divided
    // by n.
    float width = 0.0f;
    float height = 0.0f;
    bool flip_x = false;
    bool flip_y = false;
};

// The look of a sprite drawn once, at its own size and with its own flips. Only the tiling of
// sprite_draw_patterns passes anything else.
SpriteLook own_look(const Sprite& sprite) {
    return {sprite.width, sprite.height, sprite.flip_x, sprite.flip_y};
}

struct Rgb {
    float r = 1.0f, g = 1.0f, b = 1.0f;
};

struct Placement {
    // The rotation goes to glRotatef and so is in degrees.
    float x = 0.0f, y = 0.0f, rot = 0.0f;
};

Placement placement_at(const Sprite& sprite, int32_t time) {
    Placement p;
    // The third component of the position track is the rotation, not a depth; sprite_draw_patterns
    // relies on this when it writes key.z.
    spline_eval_hermite(sprite.position, time, p.x, p.y, p.rot);
    return p;
}

std::array<Rgb, 4> corners_at(const Sprite& sprite, int32_t time) {
    // In an unflipped sprite, entries 0 to 3 belong to the corners (-x, -y), (+x, -y), (+x, +y)
    // and (-x, +y), the order in which draw_quad emits them.
    std::array<Rgb, 4> c;
    for (std::size_t k = 0; k < 4; ++k)
        spline_eval_hermite(sprite.corner_colours[k], time, c[k].r, c[k].g, c[k].b);
    return c;
}

float current_alpha() {
    // The sprite's opacity is whatever alpha the caller left in the current OpenGL colour. It must
    // be read before the geometry sets colours of its own. colour() writes the same alpha back, so
    // the tiles of a quad pattern all read one value.
    GLfloat colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    return colour[3];
}

// Positions are computed in long double and narrowed only here, so that vertices shared by
// neighbouring cells or tiles stay together.
void vertex(ld x, ld y) { glVertex2f(static_cast<float>(x), static_cast<float>(y)); }

void colour(const Rgb& c, float alpha) { glColor4f(c.r, c.g, c.b, alpha); }

// The frame of every draw: screen-space projection, the sprite's texture and
// mode, its place and turn; then the geometry in the sprite's own frame,
// centred on the sprite; then everything put back.
template <class Geometry>
void sprite_frame(const Sprite& sprite, const Placement& at, const SpriteLook& look, bool depth,
                  Geometry&& geometry) {
    // Without depth the sprite covers what is already there, whatever its depth, and leaves the
    // depth buffer unchanged for later draws.
    if (!depth) {
        glDisable(GL_DEPTH_TEST);
        glDepthMask(GL_FALSE);
    }
    {
        // The inner block limits the life of this scope: it ends before the depth state is set
        // again below.
        const Gl2dScope flat(1.3333);
        glEnable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glBindTexture(GL_TEXTURE_2D, sprite.texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(sprite.texture_mode));
        // A mirror in one direction turns the winding round: keep the sprite
        // front-facing.
        const bool clockwise = look.flip_x != look.flip_y;
        // Both flips together amount to a half turn, which keeps the winding, so only unequal
        // flips switch the front face.
        if (clockwise) glFrontFace(GL_CW);
        // Translation comes first in the code, so the geometry is turned about its own centre and
        // then moved. The other order would swing the sprite around the screen's origin.
        glTranslatef(at.x, at.y, 0.0f);
        glRotatef(at.rot, 0.0f, 0.0f, 1.0f);

        geometry();

        // Counter-clockwise fronts, depth testing and depth writing are the fixed state between
        // draws; they are set outright, not saved and restored.
        if (clockwise) glFrontFace(GL_CCW);
    }
    if (!depth) {
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
    }
}

// ---- Style 0: quad ------------------------------------------------------------

void draw_quad(Sprite& sprite, int32_t time, bool depth, const SpriteLook& look) {
    const Placement at = placement_at(sprite, time);
    const auto corner = corners_at(sprite, time);
    // Taken before the geometry runs, because its first colour() call replaces the current colour.
    const float alpha = current_alpha();
    // A flip negates the positions while texture coordinates and colours stay with their corner,
    // so picture and colours mirror together. With flip_x and hw = 0.2, corner 0 moves from x =
    // -0.2 to 0.2 and keeps u = 0.
    const ld sx = look.flip_x ? -1 : 1, sy = look.flip_y ? -1 : 1;
    const ld hw = static_cast<ld>(look.width) / 2, hh = static_cast<ld>(look.height) / 2;
    sprite_frame(sprite, at, look, depth, [&] {
        glBegin(GL_QUADS);
        // v is 1 along the -y edge and 0 along the +y edge, so v runs against the y axis.
        glTexCoord2f(0.0f, 1.0f);
        colour(corner[0], alpha);
        vertex(-sx * hw, -sy * hh);
        glTexCoord2f(1.0f, 1.0f);
        colour(corner[1], alpha);
        vertex(sx * hw, -sy * hh);
        glTexCoord2f(1.0f, 0.0f);
        colour(corner[2], alpha);
        vertex(sx * hw, sy * hh);
        glTexCoord2f(0.0f, 0.0f);
        colour(corner[3], alpha);
        vertex(-sx * hw, sy * hh);
        glEnd();
    });
}

// ---- Style 1: grid ------------------------------------------------------------

bool grid_complete(const Sprite& s) {
    // Guards the raw pointer reads of grid_vertex_look: four colour floats, two texture
    // coordinates, one offset and one velocity per vertex. A 3 x 2 grid has n = 6 and needs 24,
    // 12, 6 and 6 elements. Code that changes cols or rows must resize all four arrays, or the
    // grid is not drawn.
    const std::size_t n = static_cast<std::size_t>(s.cols) * static_cast<std::size_t>(s.rows);
    return s.grid_colours.size() == 4 * n && s.grid_texcoords.size() == 2 * n &&
           s.cell_offsets.size() == n && s.cell_velocities.size() == n;
}

void grid_vertex_look(const Sprite& s, std::size_t index) {
    // Sets all four components, so a grid takes its alpha from its own colours and not from
    // current_alpha().
    glColor4fv(&s.grid_colours[4 * index]);
    glTexCoord2fv(&s.grid_texcoords[2 * index]);
}

void draw_grid_whole(const Sprite& s, const SpriteLook& look, ld stepx, ld stepy) {
    const ld sx = look.flip_x ? -1 : 1, sy = look.flip_y ? -1 : 1;
    const ld w = look.width, h = look.height;
    // Each strip joins row r to row r + 1, so 3 rows give 2 strips. Row 0 lies on the +y edge:
    // with stepy = 0.5 the rows sit at h/2, 0 and -h/2, negated by flip_y.
    for (int32_t r = 0; r + 1 < s.rows; ++r) {
        const ld y0 = (0.5L - r * stepy) * sy * h;
        const ld y1 = (0.5L - (r + 1) * stepy) * sy * h;
        glBegin(GL_QUAD_STRIP);
        for (int32_t c = 0; c < s.cols; ++c) {
            const ld x = (c * stepx - 0.5L) * sx * w;
            grid_vertex_look(s, static_cast<std::size_t>(r) * s.cols + c);
            // The vertex of row r comes before that of row r + 1; this order makes the quads
            // counter-clockwise in an unflipped sprite.
            vertex(x, y0);
            grid_vertex_look(s, static_cast<std::size_t>(r + 1) * s.cols + c);
            vertex(x, y1);
        }
        glEnd();
    }
}

void draw_grid_exploded(const Sprite& s, const SpriteLook& look, ld stepx, ld stepy) {
    const ld sx = look.flip_x ? -1 : 1, sy = look.flip_y ? -1 : 1;
    const ld w = look.width, h = look.height;
    // The half extents carry the signs of the flips, and hy is negative in an unflipped sprite
    // because rows run towards -y.
    const ld hx = sx * w * stepx / 2;   // half a cell
    const ld hy = -sy * h * stepy / 2;
    // Tumbling can turn a cell's back to the viewer, where culling would drop it. The previous
    // setting is kept for the end of the draw.
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glBegin(GL_QUADS);
    for (int32_t r = 0; r + 1 < s.rows; ++r) {
        for (int32_t c = 0; c + 1 < s.cols; ++c) {
            // A cell uses the offset stored at its first vertex, so the offsets of the last row
            // and last column are not read here.
            const std::size_t d = static_cast<std::size_t>(r) * s.cols + c;
            const CellVec& off = s.cell_offsets[d];
            // z is the turn of the cell in radians, while x and y are shifts in fractions of the
            // sprite's size.
            const ld a = off.z;
            // The centre of the cell. With 3 columns, w = 1 and no offset, cell 0 gets (0 - 0.5) *
            // 1 + 0.25 = -0.25, the middle of the left half.
            const ld cx = (off.x + c * stepx - 0.5L) * sx * w + hx;
            const ld cy = (0.5L - r * stepy - off.y) * sy * h + hy;
            // At a = 0 the cosines are 1 and the sine 0, so a cell without offset lies exactly
            // where draw_grid_whole would put it.
            const ld ca = std::cos(a), sa = std::sin(a), tumble = std::cos(0.666L * a);
            // A turn by a whose vertical extent shrinks as if the cell tumbled.
            auto corner = [&](ld p, ld q, std::size_t index) {
                grid_vertex_look(s, index);
                vertex(cx + (p * ca - q * sa), cy + (p * sa + q * ca) * tumble);
            };
            const std::size_t cols = static_cast<std::size_t>(s.cols);
            // The signs of p and q pair each corner with its grid vertex, going round the cell;
            // swapping two of them would twist the quad or its texture.
            corner(-hx, -hy, d);
            corner(-hx, hy, d + cols);
            corner(hx, hy, d + cols + 1);
            corner(hx, -hy, d + 1);
        }
    }
    glEnd();
    if (culling) glEnable(GL_CULL_FACE);
}

void draw_grid(Sprite& sprite, int32_t time, bool depth, const SpriteLook& look) {
    // A zero side means that the sprite has no grid, and it is drawn as a plain quad, which does
    // use the corner colours and the current alpha.
    if (sprite.cols == 0 || sprite.rows == 0) {
        draw_quad(sprite, time, depth, look);
        return;
    }
    // A grid needs two vertices each way (the steps divide by cols - 1 and
    // rows - 1); anything less draws nothing.
    if (sprite.cols < 2 || sprite.rows < 2 || !grid_complete(sprite)) return;
    // The distance between vertices as a fraction of the sprite: 5 columns give 0.25, 2 columns
    // give 1.
    const ld stepx = 1.0L / (sprite.cols - 1);
    const ld stepy = 1.0L / (sprite.rows - 1);
    const Placement at = placement_at(sprite, time);
    sprite_frame(sprite, at, look, depth, [&] {
        if (sprite.exploded)
            draw_grid_exploded(sprite, look, stepx, stepy);
        else
            draw_grid_whole(sprite, look, stepx, stepy);
    });
}

}  // namespace

void sprite_draw_quad(Sprite& sprite, int32_t time, bool depth) {
    draw_quad(sprite, time, depth, own_look(sprite));
}

void sprite_draw_grid(Sprite& sprite, int32_t time, bool depth) {
    draw_grid(sprite, time, depth, own_look(sprite));
}

// ---- Styles 2 and 3: patterns ----------------------------------------------------

void sprite_draw_patterns(Sprite& sprite, int32_t time, bool depth, int32_t n, bool use_grid) {
    auto draw = [&](int32_t t, const SpriteLook& look) {
        if (use_grid)
            draw_grid(sprite, t, depth, look);
        else
            draw_quad(sprite, t, depth, look);
    };
    // Zero and negative counts also draw the sprite once, untiled and at the real time.
    if (n <= 1) {
        draw(time, own_look(sprite));
        return;
    }
    // n^2 tiles: beyond the bound the tiles are smaller than anything shown.
    n = std::min(n, sprite_patterns_max);
    // The tiles are placed through the position track's key 0 and drawn at
    // time 0, where the one-key track yields exactly that key.
    if (sprite.position.count == 0 || sprite.position.keys.empty()) return;
    // Evaluated at the real time, before key 0 is overwritten below.
    const Placement at = placement_at(sprite, time);
    // The corner from which the tiles are laid out, parallel to the screen axes. The rotation is
    // not applied to this layout; it turns each tile about its own centre through key.z.
    const ld left = static_cast<ld>(at.x) - static_cast<ld>(sprite.width) / 2;
    const ld bottom = static_cast<ld>(at.y) - static_cast<ld>(sprite.height) / 2;
    const ld tw = static_cast<ld>(sprite.width) / n;
    const ld th = static_cast<ld>(sprite.height) / n;

    SplineKey& key = sprite.position.keys[0];
    // The key belongs to the sprite and only serves as a channel to placement_at(), so it is saved
    // here and put back after the loops; a return in between would leave the sprite at its last
    // tile.
    const float saved_x = key.x, saved_y = key.y, saved_z = key.z;
    key.z = at.rot;
    SpriteLook look{static_cast<float>(tw), static_cast<float>(th), sprite.flip_x, sprite.flip_y};
    for (int32_t i = 1; i <= n; ++i) {
        // Each column starts again from the sprite's own flip_y, which alternates up the column
        // while flip_x alternates between columns. Neighbours therefore meet along the same edge
        // of the picture, and the seams of an unrotated pattern match.
        look.flip_y = sprite.flip_y;
        for (int32_t j = 1; j <= n; ++j) {
            // The centre of column i. With at.x = 0.6, width 0.8 and n = 2, left is 0.2, tw is
            // 0.4, and the centres are 0.4 and 0.8.
            key.x = static_cast<float>(left + (i - 1) * tw + tw / 2);
            key.y = static_cast<float>(bottom + (j - 1) * th + th / 2);
            // Time 0 also reaches corners_at(), so the tiles of a quad pattern take the corner
            // colours of time 0.
            draw(0, look);
            ++sprites_state().work.pattern_tiles;
            look.flip_y = !look.flip_y;
        }
        look.flip_x = !look.flip_x;
    }
    key.x = saved_x;
    key.y = saved_y;
    key.z = saved_z;
}

// ---- Style 4: kaleidoscope ---------------------------------------------------------

void sprite_draw_kaleidoscope(Sprite& sprite, int32_t time, bool depth, int32_t n, float speed,
                              float scaling) {
    // The rim divides by n; no rim, no picture.
    if (n <= 0) return;
    // 12n rim vertices: beyond the bound the rim is a circle already.
    n = std::min(n, sprite_kaleidoscope_max);
    const Placement at = placement_at(sprite, time);
    const auto corner = corners_at(sprite, time);
    const float alpha = current_alpha();
    const SpriteLook look = own_look(sprite);
    const ld sx = look.flip_x ? -1 : 1, sy = look.flip_y ? -1 : 1;
    const ld hw = static_cast<ld>(look.width) / 2, hh = static_cast<ld>(look.height) / 2;
    // A multiple of 12 divides by 4, so the rim splits into whole quarters, and by 3, so the cycle
    // of rim textures and colours closes without a seam.
    const int64_t rim_count = int64_t{12} * n;  // N
    const ld half = static_cast<ld>(rim_count / 2);
    // The phase of the texture motion; at speed 0 it stays 0 and the picture stands still.
    const ld phi = static_cast<ld>(time) * speed * show_pi;
    const ld s = scaling;

    struct Tex {
        float u, v;
    };
    auto tex = [](ld u, ld v) { return Tex{static_cast<float>(u), static_cast<float>(v)}; };
    // Sine or cosine plus 1 lies in 0..2, so u here ranges over 0..2 * scaling. The differing
    // factors of phi keep the texture points from moving in step.
    const Tex centre0 = tex(s * (std::cos(1.9L * phi) + 1), 1 - s * (std::sin(0.9L * phi) + 1));
    const Tex centres = tex(4 * s * (std::cos(3.3L * phi) + 1), 1 - 4 * s * (std::sin(3.1L * phi) + 1));
    const std::array<Tex, 3> rim_tex = {
        tex(1 - s * (std::sin(1.5L * phi) + 1), 1 - s * (std::sin(1.2L * phi) + 1)),
        tex(1 - s * (std::sin(1.1L * phi) + 1), s * (std::cos(0.8L * phi) + 1)),
        tex(s * (std::cos(2.5L * phi) + 1), s * (std::cos(2.2L * phi) + 1)),
    };

    auto centre_vertex = [&](const Tex& t, ld x, ld y) {
        glTexCoord2f(t.u, t.v);
        colour(corner[0], alpha);
        vertex(x, y);
    };
    auto rim_vertex = [&](int64_t i) {
        const std::size_t k = static_cast<std::size_t>(i % 3);
        // half is 6n, so i = 3n gives beta = pi / 2, a quarter of the way round.
        const ld beta = static_cast<ld>(i) * show_pi / half;
        glTexCoord2f(rim_tex[k].u, rim_tex[k].v);
        colour(corner[1 + k], alpha);
        // An ellipse that touches the sprite's edges. In an unflipped sprite it starts at the
        // middle of the -y edge and passes -x, +y and +x, which is clockwise.
        vertex(-sx * hw * std::sin(beta), -sy * hh * std::cos(beta));
        ++sprites_state().work.kaleidoscope_rim;
    };
    auto fan = [&](const Tex& t, ld x, ld y, int64_t from, int64_t to) {
        glBegin(GL_TRIANGLE_FAN);
        centre_vertex(t, x, y);
        // Both ends are included, so adjoining fans share their end vertex and leave no gap. One
        // draw emits 24n + 5 rim vertices: 29 for n = 1.
        if (from <= to)
            for (int64_t i = from; i <= to; ++i) rim_vertex(i);
        else
            for (int64_t i = from; i >= to; --i) rim_vertex(i);
        glEnd();
    };

    const int64_t quarter = rim_count / 4;
    sprite_frame(sprite, at, look, depth, [&] {
        // The inner fan runs the rim backwards to be counter-clockwise. The four others start from
        // the rectangle's corners, see the rim from outside and so run it forwards; together the
        // five fill the rectangle.
        fan(centre0, 0, 0, rim_count, 0);
        fan(centres, -sx * hw, -sy * hh, 0, quarter);
        fan(centres, -sx * hw, sy * hh, quarter, 2 * quarter);
        fan(centres, sx * hw, sy * hh, 2 * quarter, 3 * quarter);
        fan(centres, sx * hw, -sy * hh, 3 * quarter, rim_count);
    });
}
