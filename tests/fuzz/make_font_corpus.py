#!/usr/bin/env python3
"""Writes the seed inputs of the font fuzz targets (font_fuzz.h):

corpus/font_bundle    whole bundle files, and 'R' + u32 count + unpacked
                      font records (packed by the target itself)
corpus/font_download  scripts of steps: op byte (0 chunk 8301, 1 chunk 20123,
                      2 font request, 3 link lost), u16 length, the bytes

Run from the repository root: python3 tests/fuzz/make_font_corpus.py
Inputs that libFuzzer found crashing are added to the same folders by hand.
"""
import importlib.util
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_bundle_script():
    path = os.path.join(ROOT, "tests", "data", "fonts", "make_font_bundle.py")
    found = importlib.util.spec_from_file_location("make_font_bundle", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def write(folder, name, data):
    out = os.path.join(HERE, "corpus", folder)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def bundle_seeds():
    mb = load_bundle_script()
    whole = mb.bundle()
    write("font_bundle", "seed_bundle", whole)
    write("font_bundle", "seed_header_only", whole[:29])
    name = b"Arial"
    records = mb.font_record(12, 2)
    write("font_bundle", "seed_records_one_font", b"R" + struct.pack("<I", 1) + records)
    packed = zlib.compress(records)
    over = struct.pack("<I", len(name)) + name + struct.pack("<5I", 0, 0, 1, len(records), 20000001) + packed
    write("font_bundle", "seed_packed_over_limit", over)
    short = struct.pack("<I", len(name)) + name + struct.pack("<5I", 0, 0, 1, len(records) + 1, len(packed)) + packed
    write("font_bundle", "seed_unpacked_size_wrong", short)
    wide = "Arial".encode("utf-16-le")
    wide_head = struct.pack("<I", 0x80000000 | len(wide)) + wide
    write("font_bundle", "seed_wide_name", wide_head + whole[4 + len(name):])


def step(op, data):
    return bytes([op]) + struct.pack("<H", len(data)) + data


def chunk(total, data, length=None):
    return step(0, struct.pack("<II", total, len(data) if length is None else length) + data)


def bundle_chunk(total, offset, data, length=None):
    return step(1, struct.pack("<III", total, offset, len(data) if length is None else length) + data)


def request(name, checksum):
    return step(2, struct.pack("<I", checksum) + name)


def download_seeds():
    font = bytes(range(40, 80))
    total = sum(font) & 0xFFFFFFFF
    seeds = {
        "seed_ttf_complete": request(b"face.ttf", total) + chunk(len(font), font),
        "seed_ttf_two_chunks": request(b"face.ttf", total) + chunk(len(font), font[:15]) + chunk(len(font), font[15:]),
        "seed_ttf_bad_checksum": request(b"face.ttf", total + 1) + chunk(len(font), font),
        "seed_ttf_length_past_record": request(b"face.ttf", total) + chunk(len(font), font, 200),
        "seed_ttf_total_over_limit": request(b"face.ttf", total) + chunk(33 << 20, font),
        "seed_ttf_more_than_total": request(b"face.ttf", total) + chunk(10, font),
        "seed_ttf_lost_link": request(b"face.ttf", total) + chunk(len(font), font[:9]) + step(3, b""),
        "seed_ttf_twice": request(b"a.ttf", total) + request(b"b.ttf", total) + chunk(len(font), font),
        "seed_bad_names": request(b"../x.ttf", 1) + request(b"a/b", 1) + request(b".x", 1) + request(b"", 1),
        "seed_bundle_in_order": bundle_chunk(len(font), 0, font[:20]) + bundle_chunk(len(font), 20, font[20:]),
        "seed_bundle_restart": bundle_chunk(len(font), 0, font[:20]) + bundle_chunk(len(font), 0, font[:10])
        + bundle_chunk(len(font), 10, font[10:]),
        "seed_bundle_hole": bundle_chunk(len(font), 0, font[:10]) + bundle_chunk(len(font), 20, font[20:]),
        "seed_bundle_length_past_record": bundle_chunk(len(font), 0, font, 500),
        "seed_bundle_lost_link": bundle_chunk(len(font), 0, font[:10]) + step(3, b""),
    }
    for name, data in seeds.items():
        write("font_download", name, data)


if __name__ == "__main__":
    bundle_seeds()
    download_seeds()
