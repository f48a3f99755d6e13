#!/usr/bin/env python3
"""scene-in-png.py against PNGs made here: a window grab with the scene's picture scaled into a
rectangle passes; a plain picture, another picture and unreadable files fail with their reason.
The PNGs are written with every filter type in turn, RGB and RGBA, as a Qt grab may be.

    scene_in_png_test.py SCENE_IN_PNG
"""

import os
import struct
import subprocess
import sys
import tempfile
import zlib

checker = sys.argv[1]
failures = 0


def paeth(a, b, c):
    # The candidate nearest to a + b - c; ties go to a, then b.
    p = a + b - c
    return min((abs(p - a), 0, a), (abs(p - b), 1, b), (abs(p - c), 2, c))[2]


def filtered(kind, line, previous, bpp):
    out = bytearray(len(line))
    for i, value in enumerate(line):
        left = line[i - bpp] if i >= bpp else 0
        up = previous[i]
        corner = previous[i - bpp] if i >= bpp else 0
        guess = [0, left, up, (left + up) >> 1, paeth(left, up, corner)][kind]
        out[i] = (value - guess) & 0xFF
    return bytes([kind]) + bytes(out)


def png(pixels, width, height, alpha=False, depth=8, interlace=0):
    """pixels(x, y) -> (r, g, b); row y is written with filter y % 5."""
    bpp = 4 if alpha else 3
    raw, previous = bytearray(), bytes(width * bpp)
    for y in range(height):
        line = bytearray()
        for x in range(width):
            line += bytes(pixels(x, y)) + (b"\xff" if alpha else b"")
        raw += filtered(y % 5, line, previous, bpp)
        previous = line

    def chunk(kind, body):
        crc = struct.pack(">I", zlib.crc32(kind + body))
        return struct.pack(">I", len(body)) + kind + body + crc

    header = struct.pack(">IIBBBBB", width, height, depth, 6 if alpha else 2, 0, 0, interlace)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(bytes(raw)))
        + chunk(b"IEND", b"")
    )


# The scene's picture of a 1280x800 host (blocks of 64), shown at a quarter of its size in a
# 320x200 rectangle at 30,20 of a 380x260 window: frame number 0b1011 = 11, a blueish grey band
# whose shade has moved on, and a host window over a small part of it.
RECT = (30, 20, 320, 200)
HOST_WIDTH = 1280


def scene(number=11, band=(0x40, 0x40, 0x5A), block_colour=None, window=True):
    def pixel(x, y):
        rx, ry, rw, rh = RECT
        if not (rx <= x < rx + rw and ry <= y < ry + rh):
            return (0xEE, 0xEE, 0xEE)  # the viewer window around the picture
        hx, hy = (x - rx) * 4, (y - ry) * 4  # in the host's pixels
        if hy < 64:
            if hx >= 16 * 64:
                return (0, 0, 0)
            bit = hx // 64
            if block_colour and bit == 2:
                return block_colour
            return (0xFF, 0xFF, 0xFF) if (number >> bit) & 1 else (0, 0, 0)
        if window and 800 <= hx < 1040 and 400 <= hy < 520:
            return (0xF5, 0xF5, 0xF7)
        return band

    return pixel


def run(name, data, want_status, want_text, rect=RECT, extra=()):
    global failures
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "window.png")
        with open(path, "wb") as f:
            f.write(data)
        args = [sys.executable, checker, path, *map(str, rect), "--host-width", str(HOST_WIDTH)]
        done = subprocess.run([*args, *extra], capture_output=True, text=True, timeout=60)
    out = done.stdout + done.stderr
    if done.returncode != want_status or want_text not in out:
        print(f"FAILED: {name}: exit {done.returncode} (expected {want_status}), "
              f"'{want_text}' not in: {out.strip()}")
        failures += 1
    else:
        print(f"ok: {name}: {out.strip()}")


W, H = 380, 260
run("the scene in RGB", png(scene(), W, H), 0, "(frame number 11)")
run("the scene in RGBA", png(scene(number=0xFFFE, band=(0x41, 0x40, 0x7F)), W, H, alpha=True),
    0, "(frame number 65534)")
run("a plain grey picture", png(lambda x, y: (0x40, 0x40, 0x40), W, H), 1,
    "every block is black")
run("a block of another colour", png(scene(block_colour=(0x80, 0x20, 0x20)), W, H), 1,
    "block 2 at 70,28 is #802020, neither black nor white")
run("blocks over a light picture", png(scene(band=(0xC0, 0xC8, 0xD0), window=False), W, H), 1,
    "the band below the blocks is not dark grey at 32 of 32 points")
run("a rectangle below the picture's top", png(scene(), W, H), 1,
    "block 0 at 38,68 is #40405a, neither black nor white", rect=(30, 60, 320, 200))
run("a rectangle outside the image", png(scene(), W, H), 1, "is not inside",
    rect=(100, 100, 320, 200))
run("a 16-bit PNG", png(scene(), 8, 8, depth=16), 1, "not 8-bit RGB or RGBA")
run("an interlaced PNG", png(scene(), 8, 8, interlace=1), 1, "interlaced")
good = png(scene(), W, H)
run("a cut file", good[: len(good) // 2], 1, "is not a readable PNG")
broken = bytearray(good)
broken[60] ^= 0xFF  # inside the image data: its chunk's CRC no longer holds
run("a corrupted file", bytes(broken), 1, "fails its CRC")
run("no rectangle", good, 2, "usage:", rect=())

if failures:
    print(f"scene-in-png: {failures} case(s) failed")
    sys.exit(1)
print("scene-in-png: every case passed")
