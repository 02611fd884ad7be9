#!/usr/bin/env python3
"""Writes the bitmap-font bundle that the font tests, the fuzz seeds and the
benchmarks use: tests/data/fonts/bundle.font (the layout of "KESTREL.FONT").

Three fonts, line heights 12, 16 and 24, in ascending order:
  12 and 24: 2 bits a pixel; 16: run-length coded.
Characters: space, '.', ',', '/', '-', 0-9, A-Z, a-z; every other code unit
has metric 0 (no advance, no pixels).
  advance(c, h) = base(c) + h // 8, base 3 for space and punctuation,
                  4 + ord(c) % 4 for letters and digits
  2-bit pixel (x, y) of a glyph: value (x + y) % 4 -> coverage 0/85/170/255
  run-length pixel (x, y):      level (x + 2y) % 9 -> coverage level*255>>3
so a test can work out any pixel by hand.

Run: python3 tests/data/fonts/make_font_bundle.py [output]
"""
import os
import struct
import sys
import zlib

FONTS = [(12, 2), (16, 1), (24, 2)]  # (line height, coding: 1 run-length, else 2 bits a pixel)
CHARS = " .,/-" + "0123456789" + "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + "abcdefghijklmnopqrstuvwxyz"
METRIC_COUNT = 65535


def advance(c, height):
    base = 4 + ord(c) % 4 if c.isalnum() else 3
    return base + height // 8


def two_bit(x, y):
    return (x + y) % 4


def run_level(x, y):
    return (x + 2 * y) % 9


def font_record(height, coding):
    metrics = [0] * METRIC_COUNT
    if coding == 1:
        stream = bytearray()
        for c in CHARS:
            adv = advance(c, height)
            metrics[ord(c)] = (len(stream) << 8) | adv
            levels = [run_level(x, y) for y in range(height) for x in range(adv)]
            i = 0
            while i < len(levels):
                run = 1
                while i + run < len(levels) and run < 16 and levels[i + run] == levels[i]:
                    run += 1
                stream.append(((run - 1) << 4) | levels[i])
                i += run
        width, rows, data = len(stream), 1, bytes(stream)
    else:
        columns = []
        width = 0
        for c in CHARS:
            adv = advance(c, height)
            metrics[ord(c)] = (width << 8) | adv
            columns.append((width, adv))
            width += (adv + 3) // 4
        rows = height
        data = bytearray(width * rows)
        for start, adv in columns:
            for y in range(height):
                for x in range(adv):
                    data[y * width + start + x // 4] |= two_bit(x, y) << (2 * (x % 4))
        data = bytes(data)
    body = struct.pack("<4I", height, coding, width, rows) + struct.pack("<%dI" % METRIC_COUNT, *metrics) + data
    return struct.pack("<I", len(body)) + body


def bundle():
    unpacked = b"".join(font_record(h, c) for h, c in FONTS)
    packed = zlib.compress(unpacked, 9)
    name = b"Arial"
    header = struct.pack("<I", len(name)) + name + struct.pack("<5I", 0, 0, len(FONTS), len(unpacked), len(packed))
    return header + packed


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "bundle.font")
    with open(out, "wb") as f:
        f.write(bundle())


if __name__ == "__main__":
    main()
