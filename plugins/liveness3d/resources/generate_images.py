#!/usr/bin/env python3
"""Writes the liveness plug-in's images (PNG, drawn from simple shapes) into this folder."""
import math
import os
import struct
import zlib


def png(path, size, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, size)) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def ring(cx, cy, r, width, x, y):
    return abs(math.hypot(x - cx, y - cy) - r) <= width / 2


def oval(x, y, s):  # an upright face oval
    return abs(math.hypot((x - s / 2) / 0.7, y - s / 2) - s * 0.4) <= s * 0.03


def camera(x, y, s):
    body = s * 0.15 <= x <= s * 0.85 and s * 0.3 <= y <= s * 0.75
    lens = math.hypot(x - s / 2, y - s * 0.52) <= s * 0.14
    top = s * 0.38 <= x <= s * 0.62 and s * 0.22 <= y <= s * 0.3
    return (body or top) and not lens


def cross(x, y, s):
    d = s * 0.06
    inside = s * 0.25 <= x <= s * 0.75 and s * 0.25 <= y <= s * 0.75
    return inside and (abs(x - y) <= d or abs(x + y - s) <= d)


def tick(x, y, s):
    a = (s * 0.28, s * 0.52); b = (s * 0.44, s * 0.68); c = (s * 0.74, s * 0.36)

    def near(p, q):
        px, py = q[0] - p[0], q[1] - p[1]
        t = max(0, min(1, ((x - p[0]) * px + (y - p[1]) * py) / (px * px + py * py)))
        return math.hypot(x - p[0] - t * px, y - p[1] - t * py) <= s * 0.05

    return near(a, b) or near(b, c) or ring(s / 2, s / 2, s * 0.42, s * 0.06, x, y)


def warning(x, y, s):
    bar = abs(x - s / 2) <= s * 0.05 and s * 0.25 <= y <= s * 0.6
    dot = math.hypot(x - s / 2, y - s * 0.72) <= s * 0.05
    return bar or dot or ring(s / 2, s / 2, s * 0.42, s * 0.06, x, y)


def face(shade, eyes_y=0.45, halo=False):
    """A head in skin tone, lit by `shade(x)` (0..1 of the width), eyes at `eyes_y` of the height."""
    skin = (224, 172, 138)

    def pixel(x, y, s):
        x += 0.5
        y += 0.5
        inside = ((x - s / 2) / (s * 0.27)) ** 2 + ((y - s * 0.52) / (s * 0.36)) ** 2 <= 1
        if inside:
            eye = any(math.hypot(x - s * ex, y - s * eyes_y) <= s * 0.035 for ex in (0.4, 0.6))
            if eye:
                return (40, 40, 40, 255)
            k = shade(x / s)
            return tuple(int(c * k) for c in skin) + (255,)
        if halo and math.hypot(x - s / 2, y - s * 0.5) <= s * 0.48:
            return (255, 250, 220, 255)
        return (0, 0, 0, 0)

    return pixel


def shape(test, colour):
    return lambda x, y, s: colour + (255,) if test(x + 0.5, y + 0.5, s) else (0, 0, 0, 0)


here = os.path.dirname(os.path.abspath(__file__))
white = (255, 255, 255)
for name, test, colour in [
    ("zoom_ideal", oval, white),
    ("zoom_camera", camera, white),
    ("zoom_cancel", cross, white),
    ("liveness-success-icon", tick, (76, 175, 80)),
    ("liveness-warning-icon", warning, (244, 67, 54)),
]:
    png(os.path.join(here, name + "@2x.png"), 96, shape(test, colour))
png(os.path.join(here, "liveness-close-icon@2x.png"), 96, shape(cross, white))
# The retry panel's pictures: a face well lit, lit from one side, lit from behind, and seen from below.
for name, pixel in [
    ("liveness-ideal-image", face(lambda u: 1.0)),
    ("zoom_good_lighting", face(lambda u: 1.0)),
    ("zoom_good_face_angle", face(lambda u: 1.0)),
    ("zoom_bad_side_lighting", face(lambda u: 0.3 + 0.7 * u)),
    ("zoom-face-guy-lighting-back", face(lambda u: 0.4, halo=True)),
    ("zoom_bad_face_angle", face(lambda u: 1.0, eyes_y=0.3)),
]:
    png(os.path.join(here, name + "@2x.png"), 96, pixel)
