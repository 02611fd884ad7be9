#!/usr/bin/env python3
"""Writes the seed inputs of the voice configuration fuzz target
(voice_config_fuzz.h): the data of a 20229 record.

Run from the repository root: python3 tests/fuzz/make_voice_corpus.py
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "voice_config")


def u32(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def string(text):
    data = text.encode()
    return u32(len(data)) + data + b"\0" * ((4 - len(data) % 4) % 4)


def head(count, port=9100):
    return u32(100, 100, 0) + bytes([127, 0, 0, 1]) + struct.pack("<H", port) + u32(count)


def resource(number, name):
    return u32(number) + string(name) + bytes(range(16))


def model(kind, ident, names):
    return u32(kind, ident, len(names)) + b"".join(resource(i, n) for i, n in enumerate(names))


SEEDS = {
    "empty": head(0),
    "one_model": head(1) + model(0, 7, ["computer.kws", "computer.dat"]),
    "kinds": head(3) + model(0, 1, ["a.kws"]) + model(1, 2, []) + model(2, 3, ["c.kws"]),
    "six_models": head(6) + b"".join(model(0, i, ["m%d.kws" % i]) for i in range(6)),
    "many_resources": head(1) + model(0, 9, ["r%d" % i for i in range(7)]),
    "cut_in_name": (head(1) + model(0, 7, ["computer.kws"]))[:34],
    "cut_in_digest": (head(1) + model(0, 7, ["computer.kws"]))[:-5],
    "huge_count": head(0xFFFFFFFF) + model(0, 1, ["x"]),
    "wide_name": head(1) + u32(0, 4, 1, 0, 0x80000008) + "ab.k".encode("utf-16-le") + bytes(16),
    "long_name": head(1) + model(0, 5, ["n" * 300]),
    "header_only": u32(100, 100, 0) + bytes([127, 0]),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
