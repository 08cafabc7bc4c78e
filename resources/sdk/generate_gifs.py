#!/usr/bin/env python3
"""Writes the SDK's small animated GIFs (selfie-video hints) beside this script. Run by hand when the
drawings change; the output is committed. The drawings are white on a clear ground with edges
blended towards black, the selfie screen's cover behind them; the screen plays 24 frames a second.
Uses only the standard library."""
import math
import os
import struct
import sys

W = H = 120  # 60 points at two pixels a point
LEVELS = 6  # coverage steps of the edges
# Index 0 is transparent; then white blended over black in LEVELS steps; then the accent green.
PALETTE = [(0, 0, 0)] + [(round(255 * k / LEVELS),) * 3 for k in range(1, LEVELS + 1)] + [(42, 211, 182)]
PALETTE += [(0, 0, 0)] * (16 - len(PALETTE))
GREEN = LEVELS + 1


def lzw(indices, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    table = {(i,): i for i in range(clear)}
    next_code, size = end + 1, min_code_size + 1
    out, bits, nbits = bytearray(), 0, 0

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    emit(clear)
    run = ()
    for px in indices:
        candidate = run + (px,)
        if candidate in table:
            run = candidate
            continue
        emit(table[run])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code, size = end + 1, min_code_size + 1
        run = (px,)
    if run:
        emit(table[run])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def write_gif(path, frames):
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", W, H, 0xF3, 0, 0)  # global table of 16 colours
    for rgb in PALETTE:
        data += bytes(rgb)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for indices in frames:
        # Disposal 2 (back to the clear ground), transparent index 0, 4 cs (the screen sets its own pace).
        data += b"\x21\xF9\x04\x09" + struct.pack("<H", 4) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, W, H, 0)
        data += b"\x04"
        payload = lzw(indices, 4)
        for i in range(0, len(payload), 255):
            chunk = payload[i:i + 255]
            data += bytes([len(chunk)]) + chunk
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


def cover(d):
    """Coverage of a pixel whose centre lies at signed distance d (pixels, negative inside)."""
    return max(0.0, min(1.0, 0.5 - d))


def segment(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy or 1)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def ellipse(x, y, cx, cy, rx, ry):
    """Approximate signed distance to an ellipse outline's inside."""
    k = math.hypot((x - cx) / rx, (y - cy) / ry)
    return (k - 1) * min(rx, ry)


def frame(distance, green=None):
    """Indices of one frame: `distance(x, y)` of the white drawing; `green(x, y)` of an accent."""
    out = []
    for py in range(H):
        for px in range(W):
            x, y = px + 0.5, py + 0.5
            if green and cover(green(x, y)) >= 0.5:
                out.append(GREEN)
                continue
            c = cover(distance(x, y))
            out.append(round(c * LEVELS))
    return out


def face(yaw, pitch):
    """A head seen from the front, turned by yaw (-1..1, to the right) and pitch (-1..1, down)."""
    cx, cy = 60, 60
    fx, fy = cx + 16 * yaw, cy + 12 * pitch  # where the features gather
    squeeze = 1 - 0.35 * abs(yaw)

    def d(x, y):
        head = abs(ellipse(x, y, cx, cy, 34, 42)) - 2.5
        eyes = min(math.hypot(x - (fx + s * 13 * squeeze), y - (fy - 8)) - 4 for s in (-1, 1))
        nose = segment(x, y, fx + 3 * yaw, fy - 2, fx + 5 * yaw, fy + 9) - 2
        mouth = segment(x, y, fx - 9 * squeeze, fy + 20, fx + 9 * squeeze, fy + 20) - 2
        return min(head, eyes, nose, mouth)

    return d


# Seven-segment digits drawn with round strokes.
SEGMENTS = {"a": ((-1, -1), (1, -1)), "b": ((1, -1), (1, 0)), "c": ((1, 0), (1, 1)), "d": ((-1, 1), (1, 1)),
            "e": ((-1, 0), (-1, 1)), "f": ((-1, -1), (-1, 0)), "g": ((-1, 0), (1, 0))}
DIGITS = {"1": "bc", "2": "abged", "3": "abgcd"}


def digit(ch, progress):
    """The digit in a ring that empties clockwise as `progress` goes from 0 to 1."""

    def d(x, y):
        strokes = min(segment(x, y, 60 + 14 * a[0], 60 + 22 * a[1], 60 + 14 * b[0], 60 + 22 * b[1])
                      for a, b in (SEGMENTS[s] for s in DIGITS[ch])) - 4
        angle = (math.atan2(x - 60, -(y - 60)) / (2 * math.pi)) % 1
        ring = abs(math.hypot(x - 60, y - 60) - 52) - 3
        if angle < progress:
            ring = max(ring, 1.0)
        return min(strokes, ring)

    return d


def recording(progress):
    """A ring filling clockwise around a dot: six seconds of recording."""

    def d(x, y):
        angle = (math.atan2(x - 60, -(y - 60)) / (2 * math.pi)) % 1
        track = abs(math.hypot(x - 60, y - 60) - 52) - 1
        done = abs(math.hypot(x - 60, y - 60) - 52) - 4
        ring = done if angle <= progress else track
        return min(ring, math.hypot(x - 60, y - 60) - 16)

    return d


def tick(progress):
    """A tick drawn into a full ring."""
    pts = [(36, 62), (53, 78), (86, 44)]
    total = sum(math.dist(pts[i], pts[i + 1]) for i in range(2))

    def d(x, y):
        return abs(math.hypot(x - 60, y - 60) - 52) - 4

    def g(x, y):
        left = progress * total
        best = 1e9
        for i in range(2):
            a, b = pts[i], pts[i + 1]
            length = math.dist(a, b)
            if left <= 0:
                break
            t = min(1.0, left / length)
            best = min(best, segment(x, y, a[0], a[1], a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t) - 5)
            left -= length
        return best

    return d, g


def main(folder):
    os.makedirs(folder, exist_ok=True)
    n = 48  # two seconds a swing
    horizontal = [frame(face(math.sin(2 * math.pi * i / n), 0)) for i in range(n)]
    vertical = [frame(face(0, math.sin(2 * math.pi * i / n))) for i in range(n)]
    # Three seconds: 3, 2, 1, each a second with its ring running out.
    countdown = [frame(digit(ch, i / 24)) for ch in "321" for i in range(0, 24, 2) for _ in range(2)]
    # Six seconds of recording (played once; the last frame stays).
    loader = [frame(recording(i / 72)) for i in range(0, 73) for _ in range(2)][:144]
    end = [frame(*tick(min(1.0, i / 8))) for i in range(12)]
    for name, frames in [("turn_face_horizontal", horizontal), ("turn_face_vertical", vertical),
                         ("countdown", countdown), ("loader", loader), ("recording_end", end)]:
        write_gif(os.path.join(folder, name + ".gif"), frames)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
