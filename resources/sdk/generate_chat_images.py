#!/usr/bin/env python3
"""Writes the chat artwork (bubbles, avatar, marks, button backgrounds, play button, screen icons) as @2x PNGs
beside this script. Run by hand when the drawings change; the output is committed. Shapes are
white or grey so the SDK can tint them. Uses only the standard library."""
import math
import os
import struct
import zlib

OUT = os.path.dirname(os.path.abspath(__file__))


def png(name, w, h, pixel):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            r, g, b, a = pixel(x + 0.5, y + 0.5)
            rows += bytes((r, g, b, max(0, min(255, int(round(a * 255))))))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(os.path.join(OUT, name + "@2x.png"), "wb") as f:
        f.write(data)


def cover(d):
    """Coverage of a pixel whose centre lies at signed distance d (negative inside)."""
    return max(0.0, min(1.0, 0.5 - d))


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx, cy = min(max(x, x0 + r), x1 - r), min(max(y, y0 + r), y1 - r)
    inside = x0 + r <= x <= x1 - r or y0 + r <= y <= y1 - r
    if inside and x0 <= x <= x1 and y0 <= y <= y1:
        return -min(x - x0, x1 - x, y - y0, y1 - y)
    return math.hypot(x - cx, y - cy) - r


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def segment(x, y, ax, ay, bx, by, half):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - half


WHITE = (255, 255, 255)


def supersampled(inside, n=4):
    """Coverage of the pixel whose centre is (x, y) by the region `inside` (point test), n x n samples."""
    def cov(x, y):
        hits = 0
        for j in range(n):
            for i in range(n):
                if inside(x - 0.5 + (i + 0.5) / n, y - 0.5 + (j + 0.5) / n):
                    hits += 1
        return hits / (n * n)
    return cov


def bubble(name, tail_left):
    # 44 x 36 points, stretched around its centre: a rounded body and, at the lower corner on the
    # sender's side, a tail that flares out of the body to a point 4 points beyond it.
    w, h = 88, 72
    flare, radius, tail_h, tail_w = 8, 30, 36, 40  # pixels

    def inside(x, y):
        if tail_left:
            x = w - x  # the same drawing mirrored
        # Body: from the left edge to `flare` before the right edge.
        if rounded_rect(x, y, 0, 0, w - flare, h, radius) <= 0:
            return True
        # Tail: below h - tail_h, between the body and a curve that reaches the image edge at the bottom.
        if y < h - tail_h or y > h:
            return False
        t = (y - (h - tail_h)) / tail_h
        edge = (w - flare) + flare * t ** 2.2
        return w - flare - tail_w <= x <= edge

    cov = supersampled(inside)
    png(name, w, h, lambda x, y: (*WHITE, cov(x, y)))


bubble("bubbleIn", True)
bubble("bubbleInGreen", True)
bubble("bubbleOut", False)


def avatar(x, y):
    ring = circle(x, y, 35, 35, 35)
    inner = circle(x, y, 35, 28, 11)
    body = circle(x, y, 35, 66, 22)
    a = cover(ring)
    if cover(inner) > 0.5 or cover(body) > 0.5 and ring < -3:
        return (255, 255, 255, a)
    return (42, 51, 143, a)


png("serverAvatar", 70, 70, avatar)


def declined(x, y):
    d = circle(x, y, 16, 16, 16)
    cross = min(segment(x, y, 10, 10, 22, 22, 2), segment(x, y, 22, 10, 10, 22, 2))
    if cover(cross) > 0.5:
        return (255, 255, 255, cover(d))
    return (255, 57, 81, cover(d))


png("declinedIcon", 32, 32, declined)


def play(x, y):
    d = circle(x, y, 44, 44, 43)
    tri = max(-(x - 34), (x - 34) * 0.5 + abs(y - 44) - 20) / 1.1
    if tri < 0:
        return (40, 40, 40, 0.9 * cover(d))
    return (255, 255, 255, 0.85 * cover(d))


png("playButton", 88, 88, play)


def button(x, y):
    # 64 points high as the row's buttons: the pill fills the upper 50 points, so the title, 7 points
    # above the frame's centre, sits in the pill's middle; neighbouring buttons stand 10 points apart.
    return (*WHITE, cover(rounded_rect(x, y, 0, 0, 80, 100, 20)))


png("buttonBackground", 80, 128, button)
png("buttonPressed", 80, 128, button)


def clock(x, y):
    d = abs(circle(x, y, 15, 12, 10)) - 1.5
    hands = min(segment(x, y, 15, 12, 15, 5, 1.2), segment(x, y, 15, 12, 20, 12, 1.2))
    return (255, 255, 255, cover(min(d, hands)))


png("messageSending", 30, 24, clock)


def ticks(x, y):
    # Drawn in the left 12 of the mark's 15 points, clear of the bubble's edge.
    first = min(segment(x, y, 2, 13, 7, 18, 1.5), segment(x, y, 7, 18, 16, 6, 1.5))
    second = segment(x, y, 12, 16.5, 22, 6, 1.5)
    return (255, 255, 255, cover(min(first, second)))


png("messageRead", 30, 24, ticks)


def email(x, y):
    # 24 x 24 points: an envelope outline with its flap.
    frame = abs(rounded_rect(x, y, 4, 10, 44, 38, 4)) - 1.5
    flap = min(segment(x, y, 6, 12, 24, 26, 1.5), segment(x, y, 24, 26, 42, 12, 1.5))
    return (*WHITE, cover(min(frame, flap)))


png("emailIcon", 48, 48, email)


def support(x, y):
    # 24 x 24 points: a speech bubble outline with three dots.
    body = abs(rounded_rect(x, y, 4, 6, 44, 34, 10)) - 1.5
    tail = min(segment(x, y, 14, 34, 10, 43, 1.5), segment(x, y, 10, 43, 22, 34, 1.5))
    dots = min(circle(x, y, cx, 20, 2.5) for cx in (15, 24, 33))
    return (*WHITE, cover(min(body, tail, dots)))


png("supportIcon", 48, 48, support)


def got_it(x, y):
    # 16 x 16 points: a tick.
    return (*WHITE, cover(min(segment(x, y, 5, 17, 12, 24, 2), segment(x, y, 12, 24, 27, 8, 2))))


png("gotItTick", 32, 32, got_it)
