#!/usr/bin/env python3
# Draws the built-in logo, the word-mark "Tarvelo mini" on a coloured band,
# and writes it as settings/logo.png (run by hand; the build embeds the result).
# Standard library only; the file must come out 800 x 100 RGB, 32785 bytes.
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 800, 100
FILE_SIZE = 32785

BAND_LEFT = (14, 59, 92)
BAND_RIGHT = (26, 127, 142)
INK = (255, 255, 255)
ACCENT = (242, 177, 52)


def capsule(x0, y0, x1, y1, r):
    """A straight stroke with round ends: (distance function, bounding box)."""
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy

    def dist(px, py):
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / ll))
        return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy)) - r

    return dist, (min(x0, x1) - r, min(y0, y1) - r, max(x0, x1) + r, max(y0, y1) + r)


def arc(cx, cy, radius, a0, a1, r):
    """A round stroke along a circle from angle a0 to a1 (degrees, clockwise
    on screen, 0 pointing right); a full ring when the span is 360."""
    a0r, span = math.radians(a0), math.radians(a1 - a0)
    ends = [(cx + radius * math.cos(a), cy + radius * math.sin(a)) for a in (a0r, a0r + span)]

    def dist(px, py):
        ang = (math.atan2(py - cy, px - cx) - a0r) % (2 * math.pi)
        if span >= 2 * math.pi or ang <= span:
            return abs(math.hypot(px - cx, py - cy) - radius) - r
        return min(math.hypot(px - ex, py - ey) for ex, ey in ends) - r

    reach = radius + r
    return dist, (cx - reach, cy - reach, cx + reach, cy + reach)


def dot(cx, cy, r):
    return capsule(cx, cy, cx, cy, r)


def word_mark(x, base, size, r):
    """The strokes of "Tarvelo" starting at x on baseline base; size is the
    x-height. Returns (strokes, x after the last letter)."""
    s = size
    cap = lambda x0, y0, x1, y1: capsule(x0, y0, x1, y1, r)
    h = s / 2 - r  # centre-line radius of the round letters
    mid = base - s / 2
    top = base - s
    asc = base - s * 1.55
    gap = s * 0.30
    out = []
    # T
    out += [cap(x, asc, x + s * 1.05, asc), cap(x + s * 0.525, asc, x + s * 0.525, base)]
    x += s * 1.05 + gap
    # a
    cx = x + h + r
    out += [arc(cx, mid, h, 0, 360, r), cap(cx + h, top + r, cx + h, base)]
    x = cx + h + r + gap
    # r
    sx = x + r
    out += [cap(sx, top + r, sx, base), arc(sx + h, mid, h, 180, 290, r)]
    x = sx + h * 1.4 + r + gap * 0.6
    # v
    out += [cap(x + r, top + r, x + s * 0.42, base), cap(x + s * 0.42, base, x + s * 0.84 - r, top + r)]
    x += s * 0.84 + gap
    # e
    cx = x + h + r
    out += [arc(cx, mid, h, 45, 360, r), cap(cx - h, mid, cx + h, mid)]
    x = cx + h + r + gap
    # l
    out += [cap(x + r, asc, x + r, base)]
    x += 2 * r + gap
    # o
    cx = x + h + r
    out += [arc(cx, mid, h, 0, 360, r)]
    x = cx + h + r
    return out, x


def small_word(x, base, size, r):
    """The strokes of "mini" in the accent lettering."""
    s = size
    cap = lambda x0, y0, x1, y1: capsule(x0, y0, x1, y1, r)
    h = s * 0.28
    top = base - s
    gap = s * 0.32
    out = []
    # m: a stem and two arches
    out += [cap(x + r, top + r, x + r, base)]
    for k in range(2):
        lx = x + r + k * 2 * h
        out += [arc(lx + h, top + h + r, h, 180, 360, r), cap(lx + 2 * h, top + h + r, lx + 2 * h, base)]
    x += r + 4 * h + r + gap
    # i
    out += [cap(x + r, top + r, x + r, base), dot(x + r, top - s * 0.38, r * 1.1)]
    x += 2 * r + gap
    # n
    out += [cap(x + r, top + r, x + r, base), arc(x + r + h, top + h + r, h, 180, 360, r),
            cap(x + r + 2 * h, top + h + r, x + r + 2 * h, base)]
    x += r + 2 * h + r + gap
    # i
    out += [cap(x + r, top + r, x + r, base), dot(x + r, top - s * 0.38, r * 1.1)]
    x += 2 * r
    return out, x


def badge(cx, cy):
    """A round badge with three signal arcs: the call going out."""
    ring = [arc(cx, cy, 30, 0, 360, 3.5)]
    waves = [arc(cx - 12, cy + 12, rad, 270, 360, 3.5) for rad in (10, 20, 30)]
    return ring, waves + [dot(cx - 12, cy + 12, 4.5)]


def render():
    pixels = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            t = x / (WIDTH - 1)
            row.append([a + (b - a) * t for a, b in zip(BAND_LEFT, BAND_RIGHT)])
        pixels.append(row)
    # a thin accent line along the bottom edge of the band
    for y in range(HEIGHT - 5, HEIGHT - 2):
        for x in range(WIDTH):
            pixels[y][x] = list(ACCENT)

    layers = []
    ring, waves = badge(52, 48)
    layers.append((ring, ACCENT))
    layers.append((waves, INK))
    mark, end = word_mark(110, 74, 38, 5.0)
    layers.append((mark, INK))
    mini, _ = small_word(end + 22, 74, 24, 3.2)
    layers.append((mini, ACCENT))

    for strokes, colour in layers:
        for dist, (bx0, by0, bx1, by1) in strokes:
            for y in range(max(0, int(by0) - 1), min(HEIGHT, int(by1) + 2)):
                for x in range(max(0, int(bx0) - 1), min(WIDTH, int(bx1) + 2)):
                    # coverage from the distance to the pixel centre: a one
                    # pixel wide soft edge keeps the strokes smooth
                    cover = max(0.0, min(1.0, 0.5 - dist(x + 0.5, y + 0.5)))
                    if cover > 0:
                        p = pixels[y][x]
                        for c in range(3):
                            p[c] = p[c] + (colour[c] - p[c]) * cover
    return pixels


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def encode(pixels):
    raw = bytearray()
    previous = None
    for row in pixels:
        line = bytes(max(0, min(255, int(round(v)))) for p in row for v in p)
        if previous is None:
            raw.append(0)
            raw += line
        else:
            # filter "Up": rows of the plain band become zeros
            raw.append(2)
            raw += bytes((a - b) & 0xFF for a, b in zip(line, previous))
        previous = line
    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0)
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    body = chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    # The file has a fixed size; an ancillary text chunk takes up the rest.
    keyword = b"Comment\x00"
    note = b"Tarvelo mini, the IP PBX for small businesses. "
    room = FILE_SIZE - len(head) - len(body) - 12 - len(keyword)
    if room < 0:
        sys.exit("make_logo: the picture compresses to %d bytes too many" % -room)
    text = (note * (room // len(note) + 1))[:room]
    return head + chunk(b"tEXt", keyword + text) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "settings/logo.png"
    png = encode(render())
    assert len(png) == FILE_SIZE
    with open(out, "wb") as f:
        f.write(png)
    print("%s: %d bytes" % (out, len(png)))


if __name__ == "__main__":
    main()
