#!/usr/bin/env python3
# Decodes the built-in logo with an independent reader: every chunk and CRC,
# the header, and the inflated picture data. Run by the CTest server.logo_png.
# Standard library only; must never accept a file a strict decoder would refuse.
import struct
import subprocess
import sys
import zlib

WIDTH, HEIGHT, FILE_SIZE = 800, 100, 32785
SIGNATURE = b"\x89PNG\r\n\x1a\n"


def fail(message):
    sys.exit("check_png: " + message)


def check(png):
    if len(png) != FILE_SIZE:
        fail("file is %d bytes, not %d" % (len(png), FILE_SIZE))
    if png[:8] != SIGNATURE:
        fail("no PNG signature")
    pos, chunks = 8, []
    while pos < len(png):
        if pos + 12 > len(png):
            fail("truncated chunk at offset %d" % pos)
        (length,) = struct.unpack(">I", png[pos:pos + 4])
        kind = png[pos + 4:pos + 8]
        if pos + 12 + length > len(png):
            fail("chunk %r runs past the end" % kind)
        data = png[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", png[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + data) & 0xFFFFFFFF != crc:
            fail("bad CRC in chunk %r at offset %d" % (kind, pos))
        if not all(65 <= c <= 90 or 97 <= c <= 122 for c in kind):
            fail("bad chunk type %r" % kind)
        chunks.append((kind, data))
        pos += 12 + length
        if kind == b"IEND":
            break
    if pos != len(png):
        fail("%d bytes after IEND" % (len(png) - pos))
    kinds = [k for k, _ in chunks]
    if kinds[0] != b"IHDR" or kinds.count(b"IHDR") != 1:
        fail("IHDR is not the one first chunk")
    if kinds[-1] != b"IEND" or chunks[-1][1]:
        fail("no empty IEND at the end")
    for kind in kinds:
        if not kind[0] & 0x20 and kind not in (b"IHDR", b"PLTE", b"IDAT", b"IEND"):
            fail("unknown critical chunk %r" % kind)
    ihdr = chunks[0][1]
    if len(ihdr) != 13:
        fail("IHDR of %d bytes" % len(ihdr))
    width, height, depth, colour, method, filtering, interlace = struct.unpack(">IIBBBBB", ihdr)
    if (width, height, depth, colour) != (WIDTH, HEIGHT, 8, 2):
        fail("header %dx%d depth %d colour type %d" % (width, height, depth, colour))
    if (method, filtering, interlace) != (0, 0, 0):
        fail("unexpected compression, filter or interlace method")
    idat_at = [i for i, k in enumerate(kinds) if k == b"IDAT"]
    if not idat_at or idat_at != list(range(idat_at[0], idat_at[-1] + 1)):
        fail("IDAT chunks missing or not consecutive")
    stream = b"".join(chunks[i][1] for i in idat_at)
    inflater = zlib.decompressobj()
    try:
        raw = inflater.decompress(stream) + inflater.flush()
    except zlib.error as e:
        fail("picture data does not inflate: %s" % e)
    if not inflater.eof or inflater.unused_data:
        fail("picture data stream incomplete or followed by extra bytes")
    row = 1 + WIDTH * 3
    if len(raw) != HEIGHT * row:
        fail("picture data inflates to %d bytes, not %d" % (len(raw), HEIGHT * row))
    bad = [y for y in range(HEIGHT) if raw[y * row] > 4]
    if bad:
        fail("row %d has filter type %d" % (bad[0], raw[bad[0] * row]))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--program":
        run = subprocess.run([sys.argv[2]], stdout=subprocess.PIPE, check=False)
        if run.returncode != 0:
            fail("%s exited with %d" % (sys.argv[2], run.returncode))
        png = run.stdout
    elif len(sys.argv) == 2:
        with open(sys.argv[1], "rb") as f:
            png = f.read()
    else:
        sys.exit("usage: check_png.py FILE | --program EXECUTABLE")
    check(png)
    print("check_png: valid %dx%d RGB PNG of %d bytes" % (WIDTH, HEIGHT, len(png)))


if __name__ == "__main__":
    main()
