#!/usr/bin/env python3
"""Writes the SDK's small animated GIFs (selfie-video hints) beside this script. Run by hand when the
drawings change; the output is committed. Uses only the standard library."""
import math
import os
import struct
import sys

W = H = 64
PALETTE = [(255, 255, 255), (42, 51, 143), (42, 211, 182), (255, 57, 81)]


def lzw(indices, min_code_size=2):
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


def frame(draw):
    return [draw(x, y) for y in range(H) for x in range(W)]


def write_gif(path, frames, delay_cs=4):
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", W, H, 0xF1, 0, 0)  # global table of 4 colours
    for rgb in PALETTE:
        data += bytes(rgb)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for indices in frames:
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, W, H, 0)
        data += b"\x02"
        payload = lzw(indices)
        for i in range(0, len(payload), 255):
            chunk = payload[i:i + 255]
            data += bytes([len(chunk)]) + chunk
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)


def dot(cx, cy, r, colour):
    return lambda x, y: colour if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else 0


def main(folder):
    os.makedirs(folder, exist_ok=True)
    n = 12
    horizontal = [frame(dot(32 + 18 * math.sin(2 * math.pi * i / n), 32, 10, 1)) for i in range(n)]
    vertical = [frame(dot(32, 32 + 18 * math.sin(2 * math.pi * i / n), 10, 1)) for i in range(n)]
    countdown = [frame(dot(32, 32, 28 - 8 * i, 2)) for i in range(3)]
    loader = [frame(dot(32 + 20 * math.cos(2 * math.pi * i / n), 32 + 20 * math.sin(2 * math.pi * i / n), 6, 2)) for i in range(n)]
    recording_end = [frame(dot(32, 32, 4 + 4 * i, 3)) for i in range(6)]
    for name, frames in [("turn_face_horizontal", horizontal), ("turn_face_vertical", vertical), ("countdown", countdown),
                         ("loader", loader), ("recording_end", recording_end)]:
        write_gif(os.path.join(folder, name + ".gif"), frames)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
