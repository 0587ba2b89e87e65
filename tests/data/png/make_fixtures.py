#!/usr/bin/env python3
"""Writes the small PNG fixtures of the imaging tests with nothing but zlib and struct,
so they come from a writer other than libpng. Run from this folder; the files are
committed, so the tests never need this script."""
import struct
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def pack_row(samples, depth):
    """Packs sample values of `depth` bits (1, 2, 4, 8, 16) into bytes."""
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, nbits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        nbits += depth
        if nbits == 8:
            out.append(acc)
            acc, nbits = 0, 0
    if nbits:
        out.append(acc << (8 - nbits))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def image_data(pixels, width, height, channels, depth, interlace):
    """pixels[y][x] is a tuple of channel samples; returns the filtered (type 0) stream."""
    raw = bytearray()
    if not interlace:
        for y in range(height):
            raw.append(0)
            raw += pack_row([s for x in range(width) for s in pixels[y][x]], depth)
        return bytes(raw)
    for x0, y0, dx, dy in ADAM7:
        xs = list(range(x0, width, dx))
        if not xs:
            continue
        for y in range(y0, height, dy):
            raw.append(0)
            raw += pack_row([s for x in xs for s in pixels[y][x]], depth)
    return bytes(raw)


def png(path, width, height, depth, color, pixels, interlace=0, extra=b"", phys=None):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color, 0, 0, interlace))
    if phys is not None:
        out += chunk(b"pHYs", struct.pack(">IIB", *phys))
    out += extra
    out += chunk(b"IDAT", zlib.compress(image_data(pixels, width, height, channels, depth, interlace)))
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)
    return out


# Palette, 4 bits per index, 5 x 3; 2835 pixels per metre.
palette = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255])
png("palette4.png", 5, 3, 4, 3, [[((x + y) % 3,) for x in range(5)] for y in range(3)],
    extra=chunk(b"PLTE", palette), phys=(2835, 2835, 1))
# Grey, 16 bits, 4 x 2; a physical-size chunk in an unknown unit.
png("grey16.png", 4, 2, 16, 0, [[(x * 1000 + y * 30000,) for x in range(4)] for y in range(2)],
    phys=(1000, 2000, 0))
# Grey with alpha, 8 bits, 3 x 2.
png("greyalpha.png", 3, 2, 8, 4, [[(x * 50 + y, 128) for x in range(3)] for y in range(2)])
# RGB with alpha, 8 bits, 3 x 2; 600 dpi (23622 pixels per metre).
png("rgba.png", 3, 2, 8, 6, [[(x, y, 7, 200) for x in range(3)] for y in range(2)],
    phys=(23622, 23622, 1))
# RGB, Adam7 interlaced, 9 x 9: pixel (x, y) is (20 x, 20 y, x + y).
png("interlaced.png", 9, 9, 8, 2, [[(20 * x, 20 * y, x + y) for x in range(9)] for y in range(9)],
    interlace=1)
# Grey, 1 bit, 10 x 3: a checkerboard.
png("grey1.png", 10, 3, 1, 0, [[((x + y) % 2,) for x in range(10)] for y in range(3)])
# A good header with image data that is cut short.
good = png("truncated.png", 40, 40, 8, 2, [[(x, y, 0) for x in range(40)] for y in range(40)])
with open("truncated.png", "wb") as f:
    f.write(good[: len(good) // 2])
with open("notpng.png", "wb") as f:
    f.write(b"this is not a PNG file\n")
