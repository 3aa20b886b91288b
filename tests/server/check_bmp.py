"""Checks the statistics graphs as a BMP reader sees them: runs the dump
tool, parses each file's headers, palette and pixel rows independently of
the server's code, and asks ImageMagick's identify when it is installed."""

import argparse
import shutil
import struct
import subprocess
import sys
import tempfile

PALETTE = [(255, 255, 255), (0, 0, 0), (192, 192, 192), (0, 255, 0), (255, 0, 0), (0, 0, 255), (0, 255, 0)]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def decode(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        fail(path + ": no BM signature")
    size, _, offset = struct.unpack_from("<IIi", data, 2)
    header, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    used = struct.unpack_from("<I", data, 46)[0]
    if size != len(data) or header != 40 or planes != 1 or bits != 4 or compression != 0:
        fail("%s: header %r" % (path, (size, len(data), header, planes, bits, compression)))
    if (width, height) != (241, 101) or used != 16 or offset != 54 + 64:
        fail("%s: size %dx%d colours %d offset %d" % (path, width, height, used, offset))
    palette = [struct.unpack_from("<BBBB", data, 54 + 4 * i) for i in range(16)]
    for i, (blue, green, red) in enumerate(PALETTE):
        if palette[i][:3] != (blue, green, red):
            fail("%s: palette entry %d is %r" % (path, i, palette[i]))
    stride = (width * 4 + 31) // 32 * 4
    if offset + stride * height != len(data):
        fail(path + ": pixel data length")
    def pixel(x, y):
        b = data[offset + y * stride + x // 2]
        return b >> 4 if x % 2 == 0 else b & 15
    return pixel


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.program, folder], check=True, timeout=30)
        for name in ("performance.bmp", "calls.bmp", "registrations.bmp"):
            pixel = decode(folder + "/" + name)
            if pixel(0, 95) != 1 or pixel(20, 95) != 2 or pixel(101, 90) != 6:
                fail(name + ": axis, grid or time marker missing")
            if name == "performance.bmp" and (pixel(30, 5) != 3 or pixel(30, 35) != 4 or pixel(7, 50) != 4):
                fail(name + ": bars or limit line missing")
            if name != "performance.bmp" and not any(pixel(x, y) in (4, 5) for x in range(1, 240) for y in range(1, 100)):
                fail(name + ": no series drawn")
            if shutil.which("identify"):
                out = subprocess.run(["identify", folder + "/" + name], capture_output=True, text=True, timeout=30)
                if out.returncode != 0 or "BMP" not in out.stdout or "241x101" not in out.stdout:
                    fail(name + ": identify says " + out.stdout + out.stderr)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
