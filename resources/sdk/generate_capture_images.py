#!/usr/bin/env python3
"""Writes the capture screens' artwork (shutter, flash, default document frames, rotate hints,
retake and accept icons, the turn-document picture) as @2x PNGs beside this script. Run by hand when the drawings change;
the output is committed. Icons are white so the SDK can tint them. Uses only the standard library."""
import math
import os
import struct
import zlib

OUT = os.path.dirname(os.path.abspath(__file__))
S = 2  # pixels per point


def png(name, w, h, pixel):
    """w x h in points; pixel(x, y) gets point coordinates and answers (r, g, b, a)."""
    rows = bytearray()
    for py in range(h * S):
        rows.append(0)
        for px in range(w * S):
            r, g, b, a = pixel((px + 0.5) / S, (py + 0.5) / S)
            rows += bytes((r, g, b, max(0, min(255, int(round(a * 255))))))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w * S, h * S, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(OUT, name + "@2x.png"), "wb") as f:
        f.write(data)


def cover(d):
    """Coverage of a pixel whose centre lies at signed distance d (points, negative inside)."""
    return max(0.0, min(1.0, 0.5 - d * S))


def rounded_rect(x, y, x0, y0, x1, y1, r):
    qx = abs(x - (x0 + x1) / 2) - ((x1 - x0) / 2 - r)
    qy = abs(y - (y0 + y1) / 2) - ((y1 - y0) / 2 - r)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def segment(x, y, ax, ay, bx, by, half):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) - half


def white(a):
    return (255, 255, 255, a)


def shutter_inner(x, y):
    return white(cover(math.hypot(x - 25, y - 25) - 23))


def shutter_outer(x, y):
    d = abs(math.hypot(x - 34, y - 34) - 31.5) - 2.5
    return white(cover(d))


def bolt(filled):
    pts = [(23, 6), (12, 22), (19, 22), (16, 34), (28, 17), (21, 17), (23, 6)]

    def pixel(x, y):
        edge = min(segment(x, y, *pts[i], *pts[i + 1], 1.2) for i in range(len(pts) - 1))
        inside = False
        for i in range(len(pts) - 1):
            (ax, ay), (bx, by) = pts[i], pts[i + 1]
            if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                inside = not inside
        d = -1.0 if (filled and inside) else edge
        return white(cover(min(d, edge)))

    return pixel


def frame(w, h):
    """A document outline with brighter corner marks."""

    def pixel(x, y):
        outline = abs(rounded_rect(x, y, 2, 2, w - 2, h - 2, 12)) - 1.0
        corner = 1e9
        for cx, cy, sx, sy in ((2, 2, 1, 1), (w - 2, 2, -1, 1), (2, h - 2, 1, -1), (w - 2, h - 2, -1, -1)):
            corner = min(corner, segment(x, y, cx + sx * 12, cy, cx + sx * 40, cy, 2.0),
                         segment(x, y, cx, cy + sy * 12, cx, cy + sy * 40, 2.0))
        a = max(cover(outline) * 0.55, cover(corner))
        return white(a)

    return pixel


def phone(landscape):
    w, h = (96, 64) if landscape else (64, 96)

    def pixel(x, y):
        if landscape:
            body = abs(rounded_rect(x, y, 6, 10, 90, 54, 8)) - 1.5
        else:
            body = abs(rounded_rect(x, y, 10, 6, 54, 90, 8)) - 1.5
        arc = abs(math.hypot(x - w / 2, y - h / 2) - 26) - 1.5
        angle = math.atan2(y - h / 2, x - w / 2)
        arc = arc if -2.6 < angle < -0.5 else 1e9
        return white(max(cover(body), cover(arc)))

    return pixel, w, h


def triangle(x, y, a, b, c):
    """Signed distance-like measure: negative inside the triangle abc."""
    def side(p, q):
        (px, py), (qx, qy) = p, q
        nx, ny = qy - py, px - qx
        n = math.hypot(nx, ny)
        return ((x - px) * nx + (y - py) * ny) / n
    return max(side(a, b), side(b, c), side(c, a))


def retake(x, y):
    """A circular arrow: an open ring whose top end carries the arrowhead, pointing clockwise."""
    ring = abs(math.hypot(x - 10, y - 10) - 6.5) - 1.2
    angle = math.degrees(math.atan2(y - 10, x - 10))
    if -90 < angle < -25:
        ring = 1e9
    head = triangle(x, y, (10.0, 0.6), (14.6, 3.5), (10.0, 6.4))
    return white(cover(min(ring, head)))


def accept(x, y):
    d = min(segment(x, y, 3, 10.5, 8, 15.5, 1.4), segment(x, y, 8, 15.5, 17, 4.5, 1.4))
    return white(cover(d))


def turn_document(x, y):
    # The picture of the turn-document step (named by its instruction type): the card's front on the
    # left, its back on the right, an arrow turning one into the other over the top. 220 x 120 points.
    def card(x0, y0):
        return abs(rounded_rect(x, y, x0, y0, x0 + 86, y0 + 54, 6)) - 1.5
    front = card(8, 56)
    photo = abs(rounded_rect(x, y, 16, 66, 40, 98, 3)) - 1.2
    lines = min(segment(x, y, 48, 70 + 9 * i, 84 - 8 * (i % 2), 70 + 9 * i, 1.6) for i in range(4))
    back = card(126, 56)
    stripe = rounded_rect(x, y, 126, 64, 212, 76, 0)
    back_lines = min(segment(x, y, 134, 86 + 8 * i, 200 - 14 * i, 86 + 8 * i, 1.4) for i in range(3))
    # The arrow: an arc from above the front to above the back, its head pointing down.
    cx, cy, r = 110, 78, 66
    ang = math.atan2(y - cy, x - cx)
    arc = abs(math.hypot(x - cx, y - cy) - r) - 1.8
    if not (-math.pi * 0.80 <= ang <= -math.pi * 0.22):
        arc = 1e9
    tip = (cx + r * math.cos(-math.pi * 0.20), cy + r * math.sin(-math.pi * 0.20))
    head = min(segment(x, y, tip[0], tip[1], tip[0] - 11, tip[1] - 3, 1.8),
               segment(x, y, tip[0], tip[1], tip[0] + 1, tip[1] - 12, 1.8))
    d = min(front, photo, lines, back, stripe, back_lines, arc, head)
    return white(cover(d))


png("takePhotoButtonInner", 50, 50, shutter_inner)
png("takePhotoButtonOuter", 68, 68, shutter_outer)
png("flashOff", 40, 40, bolt(False))
png("flashOn", 40, 40, bolt(True))
png("DEFAULT_PHOTO_FRAME_PORTRAIT", 200, 290, frame(200, 290))
png("DEFAULT_PHOTO_FRAME_LANDSCAPE", 290, 200, frame(290, 200))
for name, landscape in (("phoneRotateToPortrait", False), ("phoneRotateToLandscape", True)):
    fn, w, h = phone(landscape)
    png(name, w, h, fn)
png("retake", 20, 20, retake)
png("accept", 20, 20, accept)
png("TURN_DOCUMENT", 220, 120, turn_document)
