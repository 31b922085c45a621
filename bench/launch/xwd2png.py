#!/usr/bin/env python3
"""Turns the frame buffer that Xvfb keeps in a file (Xvfb -fbdir DIR writes
DIR/Xvfb_screen0, an XWD image of 24-bit colour in 32-bit pixels) into a
PNG, so that a screenshot of the virtual display can be looked at without
any X tool. Usage: xwd2png.py Xvfb_screen0 out.png"""
import struct
import sys
import zlib


def main(src, dst):
    data = open(src, "rb").read()
    (header_size, _version, _fmt, depth, width, height, _xoff, byte_order, _unit, _bit_order, _pad,
     bpp, bpl, _vclass, red_mask, green_mask, blue_mask, _bprgb, _cmap_entries, ncolors,
     _ww, _wh, _wx, _wy, _bw) = struct.unpack(">25I", data[:100])
    if bpp != 32:
        sys.exit("only 32-bit pixels are handled (found %d)" % bpp)
    pixels = header_size + ncolors * 12
    fmt = "<I" if byte_order == 0 else ">I"

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = bytearray(b"\0")
        base = pixels + y * bpl
        for x in range(width):
            (p,) = struct.unpack_from(fmt, data, base + 4 * x)
            line += bytes(((p >> rs) & 255, (p >> gs) & 255, (p >> bs) & 255))
        rows.append(bytes(line))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
    open(dst, "wb").write(png)
    del depth


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
