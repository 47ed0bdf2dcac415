#!/usr/bin/env python3
"""Draws Quellmar.ico: one 32x32 image in 16 colours.

The picture is a window with a blue title bar, lifted out of a grey window
behind it, with a yellow star on its face: the window that the command
brings forward, found by its wildcard. Run it to rewrite the icon beside it.
"""
import os
import struct

SIZE = 32
# The 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, SILVER, GREY, YELLOW, BLUE, WHITE, TRANSPARENT = 0, 4, 7, 8, 11, 12, 15, None


def draw():
    image = [[TRANSPARENT] * SIZE for _ in range(SIZE)]

    def box(left, top, right, bottom, colour):
        for y in range(top, bottom + 1):
            for x in range(left, right + 1):
                image[y][x] = colour

    def window(left, top, right, bottom, bar):
        box(left, top, right, bottom, BLACK)
        box(left + 1, top + 1, right - 1, bottom - 1, WHITE)
        box(left + 1, top + 1, right - 1, top + 5, bar)

    window(1, 1, 21, 19, GREY)
    box(2, 7, 20, 18, SILVER)
    window(8, 9, 30, 30, BLUE)
    box(26, 11, 28, 13, WHITE)
    # A five-pointed star, filled by testing each pixel against its outline.
    import math
    cx, cy, outer, inner = 19.5, 21.5, 7.5, 3.2
    points = []
    for i in range(10):
        angle = math.pi / 2 + i * math.pi / 5
        radius = outer if i % 2 == 0 else inner
        points.append((cx + radius * math.cos(angle), cy - radius * math.sin(angle)))
    for y in range(SIZE):
        for x in range(SIZE):
            px, py, inside = x + 0.5, y + 0.5, False
            for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
                if (y1 > py) != (y2 > py) and px < x1 + (py - y1) * (x2 - x1) / (y2 - y1):
                    inside = not inside
            if inside:
                image[y][x] = YELLOW
    return image


def encode(image):
    xor, mask = bytearray(), bytearray()
    for row in reversed(image):  # bitmaps run bottom-up
        for x in range(0, SIZE, 2):
            hi, lo = (row[x] or 0), (row[x + 1] or 0)
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is None else 0)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    body = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(body), 22)
    return directory + body


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Quellmar.ico")
    with open(out, "wb") as f:
        f.write(encode(draw()))
