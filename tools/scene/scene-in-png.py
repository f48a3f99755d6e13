#!/usr/bin/env python3
"""Whether a rectangle of a PNG shows the test scene of the media runs.

    scene-in-png.py PNG X Y W H [--host-width PIXELS]

The rectangle (in the PNG's pixels) is where a window shows the remote picture. The scene
paints a frame number along the top edge of the host's screen as 16 black or white blocks,
64 host pixels wide each, and a dark grey band (about 0x40 per channel, the blue a little
higher as the band's shade changes) below them. The picture is scaled into the rectangle, so
a block is 64 * W / PIXELS wide (PIXELS: the host screen's width, 1920 unless given).

Exits 0 with the frame number read when the rectangle shows the scene; otherwise prints why
and exits 1 (also for a file that is not a readable 8-bit RGB or RGBA PNG). Exits 2 for a
command line it cannot use. Standard library only.
"""

import struct
import sys
import zlib

BLOCKS = 16
BLOCK = 64  # host pixels
# A band sample counts as dark grey when its red and green are within this range and its blue
# within the wider one (the shade adds up to 0x3f to the blue).
GREY_RG = (0x20, 0x60)
GREY_B = (0x20, 0xA0)
BAND_SHARE = 0.75  # of the band's samples must be dark grey (a host window may cover a part)


class NotTheScene(Exception):
    pass


class UnreadablePng(Exception):
    pass


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(kind, line, previous, bpp):
    """One scanline's bytes after its filter (kind 0..4) is undone."""
    out = bytearray(line)
    n = len(out)
    if kind == 0:
        return out
    if kind == 1:  # Sub
        for i in range(bpp, n):
            out[i] = (out[i] + out[i - bpp]) & 0xFF
    elif kind == 2:  # Up
        for i in range(n):
            out[i] = (out[i] + previous[i]) & 0xFF
    elif kind == 3:  # Average
        for i in range(n):
            left = out[i - bpp] if i >= bpp else 0
            out[i] = (out[i] + ((left + previous[i]) >> 1)) & 0xFF
    elif kind == 4:  # Paeth
        for i in range(n):
            if i >= bpp:
                out[i] = (out[i] + paeth(out[i - bpp], previous[i], previous[i - bpp])) & 0xFF
            else:
                out[i] = (out[i] + previous[i]) & 0xFF
    else:
        raise UnreadablePng(f"unknown filter type {kind}")
    return out


class Image:
    """The first `rows` scanlines of an 8-bit RGB or RGBA, non-interlaced PNG."""

    def __init__(self, data, rows=None):
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            raise UnreadablePng("not a PNG file")
        pos, header, idat = 8, None, []
        while True:
            if pos + 8 > len(data):
                raise UnreadablePng("the file ends before its IEND chunk")
            length, kind = struct.unpack(">I4s", data[pos : pos + 8])
            body = data[pos + 8 : pos + 8 + length]
            crc = data[pos + 8 + length : pos + 12 + length]
            if len(body) != length or len(crc) != 4:
                raise UnreadablePng(f"chunk {kind!r} is cut short")
            if zlib.crc32(kind + body) != struct.unpack(">I", crc)[0]:
                raise UnreadablePng(f"chunk {kind!r} fails its CRC")
            pos += 12 + length
            if kind == b"IHDR":
                header = struct.unpack(">IIBBBBB", body)
            elif kind == b"IDAT":
                idat.append(body)
            elif kind == b"IEND":
                break
        if header is None:
            raise UnreadablePng("no IHDR chunk")
        width, height, depth, colour, _, _, interlace = header
        if depth != 8 or colour not in (2, 6):
            raise UnreadablePng(f"bit depth {depth}, colour type {colour}: not 8-bit RGB or RGBA")
        if interlace != 0:
            raise UnreadablePng("interlaced")
        if width == 0 or height == 0:
            raise UnreadablePng("no pixels")
        self.width, self.height = width, height
        self.bpp = 3 if colour == 2 else 4
        stride = width * self.bpp
        wanted = height if rows is None else min(rows, height)
        try:
            raw = zlib.decompressobj().decompress(b"".join(idat), wanted * (stride + 1))
        except zlib.error as error:
            raise UnreadablePng(f"its image data does not inflate ({error})") from None
        if len(raw) < wanted * (stride + 1):
            raise UnreadablePng("its image data ends early")
        self.rows = []
        previous = bytes(stride)
        for y in range(wanted):
            start = y * (stride + 1)
            line = unfilter(raw[start], raw[start + 1 : start + 1 + stride], previous, self.bpp)
            self.rows.append(line)
            previous = line

    def mean(self, cx, cy, half):
        """The mean colour of the square of side 2*half+1 around (cx, cy)."""
        totals, count = [0, 0, 0], 0
        for y in range(max(0, cy - half), min(len(self.rows), cy + half + 1)):
            row = self.rows[y]
            for x in range(max(0, cx - half), min(self.width, cx + half + 1)):
                i = x * self.bpp
                totals[0] += row[i]
                totals[1] += row[i + 1]
                totals[2] += row[i + 2]
                count += 1
        return tuple(t // count for t in totals)


def hex_colour(rgb):
    return "#%02x%02x%02x" % rgb


def read_scene(image, x, y, w, h, host_width):
    """The frame number the rectangle shows; NotTheScene says why there is none."""
    if x < 0 or y < 0 or w <= 0 or h <= 0 or x + w > image.width or y + h > image.height:
        raise NotTheScene(
            f"the rectangle {w}x{h} at {x},{y} is not inside the {image.width}x{image.height} image"
        )
    block = BLOCK * w / host_width
    if block < 3:
        raise NotTheScene(f"a block would be {block:.1f} px wide: too small to read")
    if BLOCKS * block > w + 0.5 or 2 * block > h:
        raise NotTheScene("the rectangle cannot hold the frame number blocks and the band")
    half = max(0, int(block / 6))

    number = 0
    for bit in range(BLOCKS):
        cx, cy = int(x + (bit + 0.5) * block), int(y + block / 2)
        rgb = image.mean(cx, cy, half)
        if max(rgb) < 0x50:
            continue
        if min(rgb) > 0xB0:
            number |= 1 << bit
            continue
        raise NotTheScene(
            f"block {bit} at {cx},{cy} is {hex_colour(rgb)}, neither black nor white"
        )
    if number == 0:
        raise NotTheScene("every block is black: no frame number (the scene starts at 1)")

    top, bottom = y + 1.25 * block, y + h - 0.25 * block
    points = [
        (int(x + w * (i + 0.5) / 8), int(top + (bottom - top) * (j + 0.5) / 4))
        for i in range(8)
        for j in range(4)
    ]
    off = []
    for cx, cy in points:
        r, g, b = image.mean(cx, cy, half)
        grey = all(GREY_RG[0] <= c <= GREY_RG[1] for c in (r, g)) and GREY_B[0] <= b <= GREY_B[1]
        if not grey or abs(r - g) > 0x18:
            off.append(f"{cx},{cy} {hex_colour((r, g, b))}")
    if len(off) > len(points) * (1 - BAND_SHARE):
        raise NotTheScene(
            f"the band below the blocks is not dark grey at {len(off)} of {len(points)} points "
            f"({'; '.join(off[:4])})"
        )
    return number


def main(argv):
    args = argv[1:]
    host_width = 1920
    if "--host-width" in args:
        at = args.index("--host-width")
        try:
            host_width = int(args[at + 1])
        except (IndexError, ValueError):
            host_width = 0
        del args[at : at + 2]
        if host_width <= 0:
            print("scene-in-png: --host-width needs a positive number of pixels", file=sys.stderr)
            return 2
    try:
        if len(args) != 5:
            raise ValueError
        png, (x, y, w, h) = args[0], map(int, args[1:])
    except ValueError:
        print("usage: scene-in-png.py PNG X Y W H [--host-width PIXELS]", file=sys.stderr)
        return 2
    try:
        with open(png, "rb") as f:
            image = Image(f.read(), rows=y + h)
        number = read_scene(image, x, y, w, h, host_width)
    except OSError as error:
        print(f"scene-in-png: cannot read {png}: {error.strerror}")
        return 1
    except UnreadablePng as error:
        print(f"scene-in-png: {png} is not a readable PNG: {error}")
        return 1
    except NotTheScene as error:
        print(f"scene-in-png: {png} does not show the test scene at {w}x{h}+{x}+{y}: {error}")
        return 1
    print(f"scene-in-png: {png} shows the test scene at {w}x{h}+{x}+{y} (frame number {number})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
