#!/usr/bin/env python3
"""Writes the seed inputs of the video metadata fuzz target
(video_metadata_fuzz.h): updates, each a u8 count of picture sizes, the
sizes (two i32 each), then one metadata record (u32 length, 26-byte boxes:
16-byte label, value, left, right, top, bottom as i16), ended by 0xFE 0xFE.

Run from the repository root: python3 tests/fuzz/make_video_metadata_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "video_metadata")


def box(label, value, left, right, top, bottom):
    return label.encode()[:16].ljust(16, b"\0") + struct.pack("<5h", value, left, right, top, bottom)


def record(*boxes, length=None):
    body = b"".join(boxes)
    return struct.pack("<I", len(body) if length is None else length) + body


def update(sizes, rec):
    return bytes([len(sizes)]) + b"".join(struct.pack("<ii", w, h) for w, h in sizes) + rec + b"\xfe\xfe"


PERSON = box("person", 87, 100, 400, 200, 900)
CAR = box("car", 55, 500, 950, 100, 600)
SIXTEEN = [box("obj%d" % i, i, i * 60, i * 60 + 50, 10, 990) for i in range(16)]
WIDE = [(1280, 720), (2147483647, 2147483647), (65536, 65536), (100000, 40000), (-5, -5), (0, 0), (1, 1)]

SEEDS = {
    "one_box": update([(640, 360)], record(PERSON)),
    "two_boxes_sizes": update([(640, 360), (1920, 1080), (1, 1)], record(PERSON, CAR)),
    "sixteen": update([(1024, 576)], record(*SIXTEEN)),
    "seventeen_cut": update([(1024, 576)], record(*SIXTEEN, box("extra", 1, 0, 1000, 0, 1000))),
    "length_lies": update([(320, 240)], record(PERSON, length=0xFFFFFFFF)),
    "length_short": update([(320, 240)], record(PERSON, CAR)[:30]),
    "part_box": update([(320, 240)], record(PERSON) + b"half a box"),
    "extremes": update([(1024, 576)], record(box("x" * 16, -32768, -32768, 32767, -32768, 32767),
                                             box("", 32767, 32767, -32768, 32767, -32768))),
    "wide_pictures": update(WIDE, record(PERSON, box("edge", -1, -32768, 32767, -32768, 32767))),
    "no_boxes": update([(640, 480)], record()),
    "then_fewer": update([(640, 480)], record(PERSON, CAR)) + update([(800, 600)], record(CAR))
    + update([(800, 600)], record()),
    "label_unterminated": update([(640, 480)], record(box("abcdefghijklmnop", 99, 0, 1000, 0, 1000))),
    "empty": b"",
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
