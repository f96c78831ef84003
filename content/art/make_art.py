#!/usr/bin/env python3
"""The show's pictures, drawn from nothing: the title logo, the part titles,
the credits card, a cactus, a sun, a guitar, a moon, a mushroom and a
sparkle. Each is written as an RGBA PNG into the directory given on the
command line; the build encodes them with "kelp img" (colour, and the alpha
channel as a separate grey file where a material needs one).

Only the standard library is used. Shapes are signed distances evaluated
per pixel, so edges come out anti-aliased at any size; the lettering is a
small stroke font defined below.

    python3 make_art.py OUTDIR
"""
import math
import os
import struct
import sys
import zlib


# ---- PNG output ----------------------------------------------------------------

def write_png(path, width, height, pixels):
    """pixels: a flat list of (r, g, b, a) floats 0..1, rows from the top."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        row = pixels[y * width:(y + 1) * width]
        for r, g, b, a in row:
            raw += bytes((to_byte(r), to_byte(g), to_byte(b), to_byte(a)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def to_byte(v):
    return max(0, min(255, int(round(v * 255.0))))


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(e0, e1, x):
    t = clamp01((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


class Canvas:
    """An RGBA picture of floats, composited with "over"."""

    def __init__(self, width, height, background=(0.0, 0.0, 0.0, 0.0)):
        self.width = width
        self.height = height
        self.px = [background] * (width * height)

    def over(self, x, y, colour, alpha):
        if alpha <= 0.0:
            return
        i = y * self.width + x
        r, g, b, a = self.px[i]
        cr, cg, cb = colour
        out_a = alpha + a * (1.0 - alpha)
        if out_a <= 0.0:
            return
        k = a * (1.0 - alpha)
        self.px[i] = ((cr * alpha + r * k) / out_a, (cg * alpha + g * k) / out_a,
                      (cb * alpha + b * k) / out_a, out_a)

    def add(self, x, y, colour, amount):
        """Adds light (for pictures on black that are drawn additively)."""
        i = y * self.width + x
        r, g, b, a = self.px[i]
        self.px[i] = (min(1.0, r + colour[0] * amount), min(1.0, g + colour[1] * amount),
                      min(1.0, b + colour[2] * amount), a)

    def save(self, path):
        write_png(path, self.width, self.height, self.px)


# ---- Distance helpers ------------------------------------------------------------

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l2 = dx * dx + dy * dy
    t = 0.0 if l2 == 0.0 else clamp01(((px - ax) * dx + (py - ay) * dy) / l2)
    qx, qy = ax + dx * t - px, ay + dy * t - py
    return math.sqrt(qx * qx + qy * qy)


def distance_field(width, height, segments, reach):
    """Smallest distance (pixels) from each pixel centre to the segments,
    evaluated only within reach of each segment; elsewhere a large value."""
    far = 1e9
    field = [far] * (width * height)
    for ax, ay, bx, by in segments:
        x0 = max(0, int(math.floor(min(ax, bx) - reach)))
        x1 = min(width - 1, int(math.ceil(max(ax, bx) + reach)))
        y0 = max(0, int(math.floor(min(ay, by) - reach)))
        y1 = min(height - 1, int(math.ceil(max(ay, by) + reach)))
        for y in range(y0, y1 + 1):
            cy = y + 0.5
            row = y * width
            for x in range(x0, x1 + 1):
                d = seg_dist(x + 0.5, cy, ax, ay, bx, by)
                if d < field[row + x]:
                    field[row + x] = d
    return field


# ---- The stroke font -----------------------------------------------------------
# Glyphs in font units: baseline at y 0, x-height 5, ascenders 8, descenders
# -3, y upwards. Each glyph is (advance, [polyline, ...]); a polyline of one
# point is a dot.

def arc(cx, cy, rx, ry, a0, a1, steps=None):
    if steps is None:
        steps = max(4, int(abs(a1 - a0) / 12))
    pts = []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        pts.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return pts


BOWL = arc(2, 2.5, 2, 2.5, 0, 360, 32)

GLYPHS = {
    "a": (4, [BOWL, [(4, 5), (4, 0)]]),
    "b": (4, [[(0, 8), (0, 0)], BOWL]),
    "c": (4, [arc(2, 2.5, 2, 2.5, 40, 320)]),
    "d": (4, [BOWL, [(4, 8), (4, 0)]]),
    "e": (4, [[(0.05, 2.5), (4, 2.5)] + arc(2, 2.5, 2, 2.5, 0, 320)[1:]]),
    "f": (3, [[(1, 0), (1, 6.5)] + arc(2.5, 6.5, 1.5, 1.5, 180, 30)[1:], [(0, 5), (3, 5)]]),
    "g": (4, [BOWL, [(4, 5), (4, -1)] + arc(2, -1, 2, 2, 0, -160)[1:]]),
    "h": (4, [[(0, 8), (0, 0)], [(0, 3)] + arc(2, 3, 2, 2, 180, 0)[1:] + [(4, 0)]]),
    "i": (0, [[(0, 5), (0, 0)], [(0, 7)]]),
    "j": (1, [[(1, 5), (1, -1.5)] + arc(-0.5, -1.5, 1.5, 1.5, 0, -150)[1:], [(1, 7)]]),
    "k": (3.6, [[(0, 8), (0, 0)], [(3.5, 5), (0, 1.8)], [(1.3, 3.0), (3.6, 0)]]),
    "l": (0, [[(0, 8), (0, 0)]]),
    "m": (6, [[(0, 5), (0, 0)], [(0, 3.5)] + arc(1.5, 3.5, 1.5, 1.5, 180, 0)[1:] + [(3, 0)],
              [(3, 3.5)] + arc(4.5, 3.5, 1.5, 1.5, 180, 0)[1:] + [(6, 0)]]),
    "n": (4, [[(0, 5), (0, 0)], [(0, 3)] + arc(2, 3, 2, 2, 180, 0)[1:] + [(4, 0)]]),
    "o": (4, [BOWL]),
    "p": (4, [[(0, 5), (0, -3)], BOWL]),
    "r": (3, [[(0, 5), (0, 0)], [(0, 3)] + arc(2.2, 3, 2.2, 2, 180, 60)[1:]]),
    "s": (3.8, [arc(1.9, 3.75, 1.8, 1.25, 25, 270) + arc(1.9, 1.25, 1.9, 1.25, 90, -155)[1:]]),
    "t": (3, [[(1, 7), (1, 1.2)] + arc(2.4, 1.2, 1.4, 1.2, 180, 300)[1:], [(0, 5), (3, 5)]]),
    "u": (4, [[(0, 5), (0, 2)] + arc(2, 2, 2, 2, 180, 360)[1:], [(4, 5), (4, 0)]]),
    "v": (4, [[(0, 5), (2, 0), (4, 5)]]),
    "w": (6, [[(0, 5), (1.5, 0), (3, 4), (4.5, 0), (6, 5)]]),
    "x": (4, [[(0, 5), (4, 0)], [(0, 0), (4, 5)]]),
    "y": (4, [[(0, 5), (2.1, 0.2)], [(4, 5), (1.1, -3)]]),
    "z": (4, [[(0, 5), (4, 5), (0, 0), (4, 0)]]),
    "0": (4, [arc(2, 4, 2, 4, 0, 360, 36)]),
    "2": (4, [arc(2, 6, 2, 2, 160, -40) + [(0, 0), (4, 0)]]),
    "#": (4.4, [[(1.6, 7), (1.0, 1)], [(3.4, 7), (2.8, 1)], [(0.2, 5), (4.4, 5)], [(0, 3), (4.2, 3)]]),
    ":": (0, [[(0, 4.5)], [(0, 0.3)]]),
    ".": (0, [[(0, 0.3)]]),
    "!": (0, [[(0, 8), (0, 2.5)], [(0, 0.3)]]),
    "-": (3, [[(0, 3), (3, 3)]]),
    " ": (1.5, []),
}
GAP = 2.0  # between glyphs, font units


def text_width(text):
    w = 0.0
    for ch in text:
        w += GLYPHS[ch][0] + GAP
    return w - GAP if text else 0.0


def text_segments(text, x, y, scale):
    """Segments in pixels for text whose baseline starts at (x, y) (y
    downwards in the picture, font units up)."""
    segs = []
    pen = 0.0
    for ch in text:
        advance, lines = GLYPHS[ch]
        for line in lines:
            pts = [(x + (pen + px) * scale, y - py * scale) for px, py in line]
            if len(pts) == 1:
                segs.append((pts[0][0], pts[0][1], pts[0][0], pts[0][1]))
            for (ax, ay), (bx, by) in zip(pts, pts[1:]):
                segs.append((ax, ay, bx, by))
        pen += advance + GAP
    return segs


def draw_text(canvas, text, cx, baseline, scale, stroke, colour_at, glow=0.0, glow_colour=None,
              glow_alpha=0.0):
    """Centred text; colour_at(x, y) gives the stroke colour of a pixel."""
    x = cx - text_width(text) * scale / 2.0
    segs = text_segments(text, x, baseline, scale)
    reach = stroke + glow + 2.0
    field = distance_field(canvas.width, canvas.height, segs, reach)
    for y in range(canvas.height):
        for xx in range(canvas.width):
            d = field[y * canvas.width + xx]
            if d > reach:
                continue
            if glow > 0.0:
                g = (1.0 - clamp01((d - stroke) / glow)) ** 2 * glow_alpha
                canvas.over(xx, y, glow_colour, g)
            core = clamp01(stroke + 0.5 - d)
            canvas.over(xx, y, colour_at(xx, y), core)


# ---- The pictures --------------------------------------------------------------

def logo(out):
    """The title: "nebelglanz", pale silver over violet, with a blue glow."""
    c = Canvas(512, 128)
    top, bottom = (0.92, 0.97, 1.0), (0.72, 0.45, 1.0)

    def colour(x, y):
        return mix(top, bottom, smoothstep(30, 100, y))

    draw_text(c, "nebelglanz", 256, 86, 8.6, 5.2, colour, glow=14.0, glow_colour=(0.35, 0.5, 1.0),
              glow_alpha=0.75)
    c.save(os.path.join(out, "logo.png"))


def title(out, name, text, top, bottom, glow_colour):
    c = Canvas(256, 64)

    def colour(x, y):
        return mix(top, bottom, smoothstep(12, 52, y))

    draw_text(c, text, 128, 42, 4.0, 2.6, colour, glow=7.0, glow_colour=glow_colour, glow_alpha=0.8)
    c.save(os.path.join(out, name + ".png"))


def credits(out):
    """The end card, light text on a dark violet field with a thin frame."""
    w, h = 512, 256
    c = Canvas(w, h)
    for y in range(h):
        for x in range(w):
            # Rounded rectangle, soft inside.
            dx = max(abs(x + 0.5 - w / 2) - (w / 2 - 24), 0.0)
            dy = max(abs(y + 0.5 - h / 2) - (h / 2 - 24), 0.0)
            d = math.hypot(dx, dy) - 16.0
            inside = clamp01(0.5 - d)
            frame = clamp01(1.5 - abs(d + 6.0))
            shade = 0.08 + 0.06 * (1.0 - y / h)
            c.over(x, y, (shade * 0.7, shade * 0.4, shade * 1.4), inside * 0.92)
            c.over(x, y, (0.6, 0.5, 1.0), frame * 0.8)
    white, soft = (0.95, 0.95, 1.0), (0.7, 0.8, 0.7)
    lines = [
        ("demo: nebelglanz by kelp.", 78, 3.2, 2.1, white),
        ("music: strom by kelp", 128, 2.6, 1.7, soft),
        ("chiptune: zumm#02 by tonk", 168, 2.6, 1.7, soft),
        ("thanks for watching!", 214, 2.2, 1.5, (0.75, 0.6, 1.0)),
    ]
    for text, baseline, scale, stroke, colour in lines:
        draw_text(c, text, w / 2, baseline, scale, stroke, lambda x, y, col=colour: col,
                  glow=3.0, glow_colour=(0.3, 0.2, 0.6), glow_alpha=0.6)
    c.save(os.path.join(out, "credits.png"))


def capsule(px, py, ax, ay, bx, by, r):
    return seg_dist(px, py, ax, ay, bx, by) - r


def cactus(out):
    """A saguaro with two arms, ribbed, a pink flower on top."""
    s = 256
    c = Canvas(s, s)
    parts = [  # (ax, ay, bx, by, radius), y downwards
        (128, 236, 128, 44, 27),
        (128, 140, 76, 140, 17), (76, 140, 76, 76, 17),
        (128, 112, 184, 112, 16), (184, 112, 184, 58, 16),
    ]
    for y in range(s):
        for x in range(s):
            px, py = x + 0.5, y + 0.5
            best, part = 1e9, None
            for p in parts:
                d = capsule(px, py, *p)
                if d < best:
                    best, part = d, p
            cover = clamp01(0.5 - best)
            if cover <= 0.0:
                continue
            ax, ay, bx, by, r = part
            # Position across the limb, -1..1, for the ribs and the light.
            if ax == bx:
                across = (px - ax) / r
            else:
                across = (py - ay) / r
            across = max(-1.0, min(1.0, across))
            ribs = 0.5 + 0.5 * math.cos(across * math.pi * 3.0)
            light = 0.55 + 0.45 * (1.0 - (across + 0.4) ** 2)
            base = mix((0.10, 0.33, 0.16), (0.35, 0.72, 0.32), clamp01(light))
            col = mix(base, (base[0] * 0.55, base[1] * 0.55, base[2] * 0.55), (1.0 - ribs) * 0.6)
            edge = smoothstep(-5.0, 0.0, best)
            col = mix(col, (0.06, 0.2, 0.1), edge * 0.6)
            c.over(x, y, col, cover)
    # Spines: light ticks on the ribs, placed on a fixed lattice.
    for ax, ay, bx, by, r in parts:
        length = math.hypot(bx - ax, by - ay)
        steps = int(length / 9)
        for i in range(steps + 1):
            t = i / max(steps, 1)
            cx, cy = ax + (bx - ax) * t, ay + (by - ay) * t
            for k in (-0.66, 0.0, 0.66):
                if ax == bx:
                    sx, sy = cx + k * r, cy + (4 if k == 0.0 else 0)
                else:
                    sx, sy = cx + (4 if k == 0.0 else 0), cy + k * r
                ix, iy = int(sx), int(sy)
                if 0 <= ix < s and 0 <= iy < s and c.px[iy * s + ix][3] > 0.9:
                    c.over(ix, iy, (0.95, 0.95, 0.8), 0.9)
    # The flower.
    for y in range(8, 40):
        for x in range(108, 150):
            ang = math.atan2(y + 0.5 - 24, x + 0.5 - 128)
            rad = math.hypot(x + 0.5 - 128, y + 0.5 - 24)
            petal = 9.0 + 4.0 * math.cos(ang * 5.0)
            cover = clamp01(petal - rad + 0.5)
            col = mix((1.0, 0.85, 0.3), (1.0, 0.35, 0.6), smoothstep(2.0, 7.0, rad))
            c.over(x, y, col, cover)
    c.save(os.path.join(out, "cactus.png"))


def sun(out):
    """A big setting sun, yellow to magenta, cut by widening stripes below."""
    s = 256
    c = Canvas(s, s)
    cx, cy, r = 128, 128, 104
    for y in range(s):
        for x in range(s):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            t = (y + 0.5 - (cy - r)) / (2 * r)
            col = mix((1.0, 0.93, 0.35), (1.0, 0.45, 0.2), smoothstep(0.0, 0.55, t))
            col = mix(col, (0.95, 0.15, 0.55), smoothstep(0.45, 1.0, t))
            cover = clamp01(r + 0.5 - d)
            yy = y + 0.5 - cy
            if yy > 0:
                # Stripes: gaps that widen towards the bottom.
                period = 22.0
                phase = (yy % period) / period
                gap = 0.08 + 0.5 * (yy / r)
                cover *= smoothstep(gap - 0.02, gap + 0.02, phase)
            glow = clamp01(1.0 - (d - r) / 22.0) ** 2 * 0.5 if d > r else 0.0
            c.over(x, y, (1.0, 0.55, 0.3), glow)
            c.over(x, y, col, cover)
    c.save(os.path.join(out, "sun.png"))


def guitar(out):
    """A guitar on black: wooden body, dark sound hole, neck and strings."""
    s = 128
    c = Canvas(s, s, (0.0, 0.0, 0.0, 1.0))
    # Body: two circles along the diagonal, the neck up to the upper right.
    for y in range(s):
        for x in range(s):
            px, py = x + 0.5, y + 0.5
            d1 = math.hypot(px - 46, py - 84) - 30
            d2 = math.hypot(px - 68, py - 62) - 23
            body = min(d1, d2)
            neck = capsule(px, py, 70, 60, 114, 16, 5.0)
            head = capsule(px, py, 112, 18, 122, 8, 7.0)
            hole = math.hypot(px - 55, py - 74) - 9
            col = None
            if body < 0.5:
                t = clamp01(-body / 30.0)
                col = mix((0.55, 0.22, 0.05), (0.98, 0.62, 0.2), t)
                cover = clamp01(0.5 - body)
                c.over(x, y, col, cover)
            if min(neck, head) < 0.5:
                c.over(x, y, (0.32, 0.16, 0.07), clamp01(0.5 - min(neck, head)))
            if hole < 0.5:
                c.over(x, y, (0.02, 0.01, 0.0), clamp01(0.5 - hole))
    # Strings from the bridge over the hole to the head.
    for k in range(-2, 3):
        off = k * 1.6
        segs = [(40 + off, 96 + off, 114 + off, 16 + off)]
        field = distance_field(s, s, segs, 2.0)
        for i, d in enumerate(field):
            if d < 1.2:
                c.over(i % s, i // s, (0.9, 0.92, 0.95), clamp01(1.0 - d) * 0.9)
    c.save(os.path.join(out, "guitar.png"))


def moon(out):
    """A crescent moon on black with a few craters."""
    s = 128
    c = Canvas(s, s, (0.0, 0.0, 0.0, 1.0))
    craters = [(52, 44, 7), (40, 74, 9), (62, 96, 6), (30, 56, 4)]
    for y in range(s):
        for x in range(s):
            px, py = x + 0.5, y + 0.5
            d = math.hypot(px - 64, py - 64) - 50
            cut = math.hypot(px - 88, py - 52) - 44
            cover = clamp01(0.5 - d) * clamp01(cut + 0.5)
            if cover <= 0.0:
                continue
            shade = 0.75 + 0.25 * clamp01((64 - px) / 50.0)
            col = (0.98 * shade, 0.95 * shade, 0.78 * shade)
            for cx, cy, cr in craters:
                cd = math.hypot(px - cx, py - cy) - cr
                if cd < 0.5:
                    k = clamp01(0.5 - cd) * 0.25
                    col = (col[0] * (1 - k), col[1] * (1 - k), col[2] * (1 - k * 0.8))
            c.over(x, y, col, cover)
    c.save(os.path.join(out, "moon.png"))


def shroom(out):
    """A toadstool on black: red cap with white spots, pale stem."""
    s = 128
    c = Canvas(s, s, (0.0, 0.0, 0.0, 1.0))
    spots = [(44, 44, 7), (66, 34, 8), (88, 46, 6), (56, 58, 5), (80, 60, 5), (34, 60, 4), (98, 62, 4)]
    for y in range(s):
        for x in range(s):
            px, py = x + 0.5, y + 0.5
            # Stem: a rounded column widening at the foot.
            half = 11 + 4 * smoothstep(90, 118, py)
            stem = max(abs(px - 64) - half, 62 - py, py - 118)
            if stem < 0.5:
                shade = 0.8 + 0.2 * (1 - abs(px - 64) / half)
                c.over(x, y, (0.95 * shade, 0.9 * shade, 0.78 * shade), clamp01(0.5 - stem))
            # Cap: the upper half of an ellipse.
            e = math.hypot((px - 64) / 48.0, (py - 68) / 46.0) - 1.0
            cap = max(e * 46.0, py - 70)
            if cap < 0.5:
                t = clamp01((py - 22) / 48.0)
                col = mix((1.0, 0.25, 0.18), (0.7, 0.05, 0.1), t)
                for cx, cy, cr in spots:
                    sd = math.hypot(px - cx, py - cy) - cr
                    if sd < 0.5:
                        col = mix(col, (1.0, 0.97, 0.9), clamp01(0.5 - sd))
                c.over(x, y, col, clamp01(0.5 - cap))
    c.save(os.path.join(out, "shroom.png"))


def sparkle(out):
    """A star: soft round glow with a four-pointed flare, on black."""
    s = 64
    c = Canvas(s, s, (0.0, 0.0, 0.0, 1.0))
    for y in range(s):
        for x in range(s):
            dx, dy = (x + 0.5 - 32) / 32.0, (y + 0.5 - 32) / 32.0
            r = math.hypot(dx, dy)
            glow = math.exp(-r * r * 18.0)
            flare = math.exp(-abs(dx) * 40.0) * clamp01(1.0 - abs(dy)) + \
                math.exp(-abs(dy) * 40.0) * clamp01(1.0 - abs(dx))
            light = clamp01(glow + flare * 0.7)
            c.add(x, y, (0.85, 0.9, 1.0), light)
    c.save(os.path.join(out, "sparkle.png"))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_art.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    logo(out)
    title(out, "title_kaktus", "kaktus", (1.0, 0.9, 0.5), (1.0, 0.45, 0.2), (0.8, 0.2, 0.3))
    title(out, "title_guitar", "guitar", (0.7, 0.95, 1.0), (0.3, 0.5, 1.0), (0.2, 0.3, 0.9))
    title(out, "title_nyx", "nyx", (0.95, 0.9, 1.0), (0.7, 0.55, 1.0), (0.4, 0.2, 0.8))
    title(out, "title_shroom", "shroom", (1.0, 0.6, 0.9), (0.6, 1.0, 0.5), (0.9, 0.2, 0.6))
    credits(out)
    cactus(out)
    sun(out)
    guitar(out)
    moon(out)
    shroom(out)
    sparkle(out)


if __name__ == "__main__":
    main()
