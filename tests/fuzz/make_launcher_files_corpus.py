#!/usr/bin/env python3
"""Writes the seed inputs of the launcher-files fuzz target (launcher_files_fuzz.cpp).

An input is one byte (0: saved systems, 1: pass code) followed by the file.
Saved systems: u32 version, i32 connect automatically (version 3 on), i32
count, then per system: name, password (texts), u32 flags (v2 on), i32 kind
and display name (v4 on), i32 extra count and the extras (v5 on: u32 number
from v6, label, f64, f64, f32). Pass code: u32 version, the code (text).
A text is a u32 byte length (bit 31: UTF-16) and the bytes.

Run from the repository root: python3 tests/fuzz/make_launcher_files_corpus.py
Inputs that libFuzzer found are added to the same folder by hand.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "launcher_files")


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def text(s, wide=False):
    if wide:
        data = s.encode("utf-16-le")
        return u32(len(data) | 0x80000000) + data
    data = s.encode("latin-1")
    return u32(len(data)) + data


def extra(version, number=3, label="zone", wide=False):
    head = u32(number) if version >= 6 else b""
    return head + text(label, wide) + struct.pack("<ddf", 1.5, -2.0, 0.25)


def system(version, name="Home", password="pw", flags=1, kind=0, display="", extras=0, wide=False):
    b = text(name, wide) + text(password)
    if version >= 2:
        b += u32(flags)
    if version >= 4:
        b += u32(kind) + text(display, wide)
    if version >= 5:
        b += u32(extras) + b"".join(extra(version, i) for i in range(extras))
    return b


def systems_file(version, records, flag=1, count=None):
    b = u32(version)
    if version >= 3:
        b += u32(flag)
    b += u32(len(records) if count is None else count)
    return b + b"".join(records)


def seeds():
    out = {}
    for v in range(1, 7):
        out["systems_v%d" % v] = b"\0" + systems_file(v, [system(v), system(v, "S-1", "", 0, 1, "Shown", 2)])
    out["systems_demo"] = b"\0" + systems_file(6, [system(6, "MORV Demo", "tulip")])
    out["systems_empty"] = b"\0" + systems_file(6, [], flag=0)
    out["systems_wide"] = b"\0" + systems_file(6, [system(6, "K\u00fcche", display="\u6e2f", wide=True, extras=1)])
    out["systems_64"] = b"\0" + systems_file(2, [system(2, "s%d" % i) for i in range(64)])
    out["systems_count65"] = b"\0" + systems_file(2, [system(2)], count=65)
    out["systems_extras17"] = b"\0" + systems_file(5, [system(5)])[:-4] + u32(17)
    out["systems_cut"] = b"\0" + systems_file(6, [system(6), system(6, "x")])[:-7]
    out["systems_longtext"] = b"\0" + u32(6) + u32(1) + u32(1) + u32(25001) + b"a" * 25001 + text("") + u32(0) * 3
    out["passcode"] = b"\1" + u32(1) + text("1234")
    out["passcode_off"] = b"\1" + u32(1) + u32(0)
    out["passcode_wide"] = b"\1" + u32(9) + text("12\u00e934", True)
    out["passcode_cut"] = b"\1" + u32(1) + u32(4) + b"12"
    out["passcode_oddwide"] = b"\1" + u32(1) + u32(0x80000003) + b"abc"
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
