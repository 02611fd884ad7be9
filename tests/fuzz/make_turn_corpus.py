#!/usr/bin/env python3
"""Writes the seed inputs of the relayed-stream record fuzz target
(turn_record_fuzz.cpp).

Each input is a chunk-size byte, a buffer-size byte, then the stream:
records of the kinds a relayed stream carries (data blocks, pings,
ordinary records, empty ones), cut short, with lying lengths, with
garbage in front, and at the buffers' limits.

Run from the repository root: python3 tests/fuzz/make_turn_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "turn_record")

DATA = 20125
PING = 21224


def record(code, data=b"", length=None, sink=0):
    return struct.pack("<HHi", sink, code, len(data) if length is None else length) + data


def block(payload, count=None):
    pad = b"\0" * (-len(payload) % 4)
    body = struct.pack("<i", len(payload) if count is None else count) + payload + pad
    return record(DATA, body)


def pattern(n, seed=1):
    return bytes((seed + i * 7) & 0xFF for i in range(n))


SEEDS = {
    "one_block": (0, 4, block(b"hello")),
    "ping": (1, 4, record(PING, struct.pack("<I", 7))),
    "ordinary": (2, 4, record(20113, pattern(24))),
    "empty_then_byte": (0, 4, record(20245) + b"\0"),
    "empty_alone": (0, 4, record(20245)),
    "mixed": (3, 8, record(PING, struct.pack("<I", 1)) + block(b"abc") + record(20120, pattern(8)) + block(b"")),
    "block_too_big_for_buffer": (0, 0, block(pattern(40))),
    "block_count_lies": (0, 8, block(pattern(8), count=9)),
    "block_count_negative": (0, 8, block(pattern(8), count=-1)),
    "block_no_count": (0, 8, record(DATA)),
    "negative_length": (0, 8, record(1, length=-8) + block(b"xy")),
    "huge_length": (0, 8, record(1, length=0x7FFFFFF0) + block(b"xy")),
    "data_header_too_long": (0, 8, record(DATA, length=5000) + block(b"after")),
    "garbage_first": (5, 8, b"\x01\x02\x03" + block(b"synced")),
    "split_one_byte": (0, 8, block(pattern(100)) * 3),
    "at_run_limit": (15, 255, record(20113, pattern(4096 - 8))),
    "past_run_limit": (15, 255, record(20113, pattern(4096 - 7))),
    "at_read_limit": (15, 255, block(pattern(2048 - 12))),
    "past_read_limit": (15, 255, block(pattern(2048 - 11)) + block(b"ok")),
    "many_small": (2, 1, b"".join(block(bytes([i])) for i in range(60))),
    "nothing": (0, 0, b""),
    "header_only_bytes": (0, 0, b"\0\0\x9d\x4e"),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (chunk, outsize, stream) in SEEDS.items():
        with open(os.path.join(OUT, "seed_" + name), "wb") as f:
            f.write(bytes([chunk, outsize]) + stream)


if __name__ == "__main__":
    main()
