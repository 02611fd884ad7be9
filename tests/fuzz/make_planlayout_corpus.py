#!/usr/bin/env python3
"""Writes the seed inputs of the floor-plan fuzz target (planlayout_fuzz.cpp).

An input is one byte (bits 0-2: floors - 1, bit 3: the reader's flag)
followed by the floors: u32 count; per entity u32 kind, u32 blob length,
the blob padded to 4; then i32 base height, i32 floor height, i32 tag.
A blob is the common part (version 1610: linkId, auxValue, flags, line
colour, fill colour, extra value, group, line alpha, fill alpha, four
bytes; with flag 1 a value list) followed by the kind's own fields.

Run from the repository root: python3 tests/fuzz/make_planlayout_corpus.py
Inputs that libFuzzer found are added to the same folder by hand.
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "planlayout")


def ints(*v):
    return struct.pack("<%di" % len(v), *v)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def string(text, wide=False):
    if wide:
        data = text.encode("utf-16-le")
        return u32(len(data) | 0x80000000) + data
    data = text.encode("latin-1")
    return u32(len(data)) + data


def common(link=0, aux=0, flags=0, line=0xFFFFFF, fill=0xFFFFFF, group=0, line_alpha=255,
           fill_alpha=255, boosts=(0, 0), elevation=255, values=None):
    b = ints(link, aux) + u32(flags) + u32(line) + u32(fill) + ints(0x10000, group, line_alpha, fill_alpha)
    b += bytes([boosts[0], boosts[1], elevation, 255])
    if values is not None:
        b += ints(len(values), *values)
    return b


def record(kind, blob, length=None):
    n = len(blob) if length is None else length
    pad = (-len(blob)) % 4
    return u32(kind) + u32(n) + blob + b"\xff" * pad


def floor(records, base=0, height=320, tag=-1, count=None):
    n = len(records) if count is None else count
    return u32(n) + b"".join(records) + ints(base, height, tag)


def plan(floors, flag=0):
    return bytes([(len(floors) - 1) & 7 | (flag << 3)]) + b"".join(floors)


def polygon(points, **c):
    return common(**c) + u32(len(points)) + b"".join(ints(x, y) for x, y in points)


def wall(start, steps, **c):
    return common(**c) + ints(*start) + u32(len(steps)) + b"".join(ints(v, a) for v, a in steps)


def sensor(corners, zones, **c):
    """zones: (tag, u, v, height, size, colour); None when the record has a value list."""
    b = common(**c) + b"".join(ints(x, y) for x, y in corners)
    if zones is None:
        return b
    return b + u32(len(zones)) + b"".join(ints(*z[:5]) + u32(z[5]) for z in zones)


def video_map(rect, cols, rows, cells=None, **c):
    b = common(**c) + ints(*rect) + ints(cols, rows)
    if cells is None:
        cells = [(c * 1000 // max(cols - 1, 1), r * 1000 // max(rows - 1, 1), 0, c * 1000 // max(cols - 1, 1),
                  r * 1000 // max(rows - 1, 1)) for r in range(rows) for c in range(cols)]
    return b + b"".join(ints(*p) for p in cells)


KEY = "ABCDEF0123456789abcdef0123456789"
L = [(0, 0), (200, 0), (200, 100), (100, 100), (100, 200), (0, 200)]
COMB = [(0, 0), (500, 0), (500, 300), (400, 300), (400, 50), (300, 50), (300, 300), (200, 300), (200, 50),
        (100, 50), (100, 300), (0, 300)]
HOLE = [(0, 0), (300, 0), (300, 300), (0, 300), (0, 0), (100, 100), (100, 200), (200, 200), (200, 100), (100, 100)]
PINCH = [(0, 0), (100, 0), (100, 100), (200, 100), (200, 200), (100, 200), (100, 100), (0, 100)]


def star(n, seed):
    pts = []
    r = seed
    for i in range(n):
        r = (r * 1103515245 + 12345) & 0x7FFFFFFF
        radius = 200 + r % 9800
        a = 2 * math.pi * i / n
        pts.append((round(radius * math.cos(a)), round(radius * math.sin(a))))
    return pts


def every_kind(flag_values=None):
    v = flag_values
    return [
        record(0, polygon(L, flags=4, values=v)),
        record(1, common(values=v) + string("Kitchen") + ints(100, 200, 11, 12)),
        record(2, wall((10, 20), [(110, 0), (70, 1)], values=v)),
        record(3, common(values=v) + ints(5, 6, 1, 2, 3, 4)),
        record(4, common(values=v) + ints(300, 400, 50, 350, 10)),
        record(6, common(values=v) + ints(300, 300, 100, 100) + string(KEY)),
        record(7, polygon([(0, 0), (10, 0), (10, 10), (0, 10)], values=v) + string(KEY)),
        record(8, common(values=v) + ints(1, 2, 30, 40)),
        record(9, video_map((0, 0, 200, 100), 2, 2, values=v)),
        record(10, sensor([(0, 0), (100, 0), (100, 100), (0, 100)],
                          None if v is not None else [(99, 500, 250, 600, 40, 0x800000FF)], values=v)),
    ]


SEEDS = {
    "every_kind": plan([floor(every_kind(), 40, 300, 99)]),
    "every_kind_values": plan([floor(every_kind([1, 2, 3]), 40, 300, 99)], flag=1),
    "empty_floor": plan([floor([])]),
    "eight_floors": plan([floor([record(1, common() + string("F%d" % i) + ints(i, i, 0, 0))], i * 320)
                          for i in range(8)]),
    "unknown_kinds": plan([floor([record(5, ints(1, 2, 3) + string("x")), record(200, b""),
                                  record(0xFFFFFFFF, b"abc"), record(3, common() + ints(1, 2, 0, 0, 0, 0))]),
                           floor([record(1, common() + string("next floor") + ints(1, 1, 0, 0))])]),
    "empty_blobs": plan([floor([record(k, b"") for k in (0, 1, 2, 3, 4, 6, 7, 8, 9, 10)])]),
    "walls_with_openings": plan([floor([
        record(2, wall((0, 0), [(400, 0)], flags=0x84)),
        record(2, wall((100, 0), [(200, 0)], group=2)),
        record(2, wall((250, 0), [(300, 0)], group=3)),
        record(2, wall((0, 400), [(400, 0), (0, 1)], group=5)),
        record(2, wall((0, 0), [(400, 1)])),
    ])]),
    "wall_closed_loop": plan([floor([record(2, wall((0, 0), [(100, 0), (100, 1), (0, 0), (0, 1)], flags=4))])]),
    "wall_odd_axes": plan([floor([record(2, wall((5, 5), [(50, 0), (50, 0), (9, 7), (-40, 1), (3, 1)]))])]),
    "polygons": plan([floor([record(0, polygon(p, flags=4, group=g)) for p, g in
                             ((L, 0), (COMB, 4), (HOLE, 1), (PINCH, 0), ([(0, 0), (100, 100), (100, 0), (0, 100)], 0),
                              ([(0, 0), (10, 0), (20, 0), (20, 20), (10, 10)], 0), (list(reversed(L)), 0))])]),
    "star_600": plan([floor([record(0, polygon(star(600, 7)))])]),
    "arcs": plan([floor([record(4, common(flags=4, group=g) + ints(500, 500, r, s, e)) for r, s, e, g in
                         ((50, 0, 90, 0), (1000, 0, 0, 0), (30, 350, 10, 12), (50, 10, 350, 1),
                          (50, 2000000000, -2000000000, 0), (1, -7, 7, 13), (2147483647, 0, 45, 0))])]),
    "sensor_zones": plan([floor([record(10, sensor([(0, 0), (400, 50), (350, 300), (20, 280)],
                                                   [(i, i * 100, 1000 - i * 100, i * 50, 30, 0xFF00FF00 + i)
                                                    for i in range(11)], flags=4, group=4))])]),
    "video_maps": plan([floor([record(9, video_map((10, 20, 400, 300), 3, 3)),
                               record(9, video_map((0, 0, 10, 10), 129, 2, cells=[])),
                               record(9, video_map((0, 0, 10, 10), 2, 2, cells=[(1, 2, 3, 4, 5)])),
                               record(9, video_map((0, 0, 10, 10), 0, 5, cells=[]))])]),
    "stairs": plan([floor([record(8, common(link=d, aux=15 | f << 8 | 15 << 16) + ints(0, 0, 100, 200))
                           for d, f in ((0, 1), (1, 8), (2, 1), (3, 3), (9, 1))])]),
    "images": plan([floor([record(6, common(elevation=125) + ints(0, 0, 250, 250) + string(KEY)),
                           record(6, common() + ints(0, 0, 1, 1) + string("short")),
                           record(7, polygon(L) + string(KEY, wide=True))])]),
    "blob_past_the_end": plan([floor([record(1, common() + string("kept") + ints(1, 1, 0, 0)),
                                      record(0, polygon(L), length=5000)])]),
    "strings": plan([floor([record(1, common() + u32(0) + ints(1, 2, 0, 0)),
                            record(1, common() + u32(30000) + ints(1, 2, 0, 0)),
                            record(1, common() + u32(0x80000003) + b"abc" + ints(1, 2, 0, 0)),
                            record(1, common() + string("Küche", wide=True) + ints(1, 2, 0, 0))])]),
    "values_too_many": plan([floor([record(3, common() + ints(1025) + ints(1, 2, 0, 0, 0, 0)),
                                    record(3, common(values=list(range(20))) + ints(1, 2, 0, 0, 0, 0))])], flag=1),
    "huge_count": plan([floor([record(3, common() + ints(1, 2, 0, 0, 0, 0))], count=0xFFFFFFFF)]),
    "short_common_part": plan([floor([record(0, ints(1, 2, 3)), record(4, ints(7)),
                                      record(10, common() + ints(1, 2, 3))])]),
    "wide_extents": plan([floor([record(0, polygon([(-2147483648, -2147483648), (2147483647, -2147483648),
                                                    (2147483647, 2147483647)], flags=4)),
                                 record(8, common() + ints(2147483647, 2147483647, 2147483647, -5)),
                                 record(6, common() + ints(-2147483648, 0, 2147483647, 5) + string(""))])]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
