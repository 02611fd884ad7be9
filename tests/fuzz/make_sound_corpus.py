#!/usr/bin/env python3
"""Writes the seed inputs of the WAVE reader and media transfer fuzz targets
(wav_fuzz.cpp, media_chunks_fuzz.cpp; formats in sound_fuzz.h).

Run from the repository root: python3 tests/fuzz/make_sound_corpus.py
Inputs that libFuzzer found are added to the same folders by hand.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(cid, body, size=None):
    return cid + struct.pack("<I", len(body) if size is None else size) + body


def fmt(tag, channels, rate, bits, extra=False):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    return chunk(b"fmt ", body + (struct.pack("<H", 0) if extra else b""))


def wave(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def sine(n, rate, bits):
    out = bytearray()
    for i in range(n):
        v = math.sin(2 * math.pi * 440 * i / rate)
        out += struct.pack("<h", int(v * 8000)) if bits == 16 else bytes([128 + int(v * 60)])
    return bytes(out)


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def wav_seeds():
    pcm16 = sine(64, 8000, 16)
    pcm8 = sine(64, 11025, 8)
    seeds = {
        "pcm16": wave(fmt(1, 1, 8000, 16), chunk(b"data", pcm16)),
        "pcm8": wave(fmt(1, 1, 11025, 8), chunk(b"data", pcm8)),
        "stereo_extra": wave(fmt(1, 2, 22050, 16, True), chunk(b"data", pcm16)),
        "mulaw": wave(fmt(7, 1, 8000, 8), chunk(b"fact", struct.pack("<I", 64)), chunk(b"data", bytes(range(64)))),
        "alaw": wave(fmt(6, 1, 8000, 8), chunk(b"data", bytes(range(64, 128)))),
        "list_odd": wave(fmt(1, 1, 8000, 16), chunk(b"LIST", b"abc"), chunk(b"data", pcm16)),
        "data_too_long": wave(fmt(1, 1, 8000, 16), chunk(b"data", pcm16, 100000)),
        "huge_chunk": wave(fmt(1, 1, 8000, 16), chunk(b"junk", b"\0\0", 0xFFFFFFF8), chunk(b"data", pcm16)),
        "zero_chunk": wave(fmt(1, 1, 8000, 16), chunk(b"pad ", b""), chunk(b"data", pcm16)),
        "no_data": wave(fmt(1, 1, 8000, 16)),
        "empty_data": wave(fmt(1, 1, 8000, 16), chunk(b"data", b"")),
        "short_fmt": wave(chunk(b"fmt ", b"\x01\x00\x01"), chunk(b"data", pcm16)),
        "header_only": b"RIFF\0\0\0\0WAVE",
    }
    for name, data in seeds.items():
        write("wav", name, data)


def transfer(name, expected, chunks):
    out = bytes([len(name)]) + name + struct.pack("<I", expected)
    for body, total in chunks:
        out += struct.pack("<II", len(body), total) + body
    return out


def media_seeds():
    payload = bytes((i * 7) & 0xFF for i in range(300))
    seeds = {
        "whole": transfer(b"demo.mp4", 300, [(payload, 300)]),
        "three": transfer(b"demo.mp4", 300, [(payload[:100], 300), (payload[100:250], 300), (payload[250:], 300)]),
        "short": transfer(b"clip.mp4", 300, [(payload[:100], 300)]),
        "too_much": transfer(b"clip.mp4", 200, [(payload[:150], 200), (payload[150:300], 200)]),
        "wrong_total": transfer(b"clip.mp4", 300, [(payload, 301)]),
        "empty": transfer(b"e.mp4", 0, [(b"", 0)]),
        "dotdot": transfer(b"..", 10, [(payload[:10], 10)]),
        "hidden": transfer(b".x", 10, [(payload[:10], 10)]),
        "no_name": transfer(b"", 10, [(payload[:10], 10)]),
        "backslash": transfer(b"a\\b.mp4", 10, [(payload[:10], 10)]),
        "after_done": transfer(b"d.mp4", 10, [(payload[:10], 10), (payload[:5], 10)]),
    }
    for name, data in seeds.items():
        write("media_chunks", name, data)


if __name__ == "__main__":
    wav_seeds()
    media_seeds()
