#!/usr/bin/env python3
"""Writes the seed inputs of the stream server's fuzz target
(stream_data_fuzz.h): a reader byte (0 video, 1 video over TURN, 2 audio,
3 audio over TURN), then the data after the 20300 sub-code.

Run from the repository root: python3 tests/fuzz/make_stream_corpus.py
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "stream_data")


def u32(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def pair(port):
    addr = struct.pack("<HH4s8x", 2, struct.unpack("<H", struct.pack(">H", port))[0], bytes([127, 0, 0, 1]))
    return addr + addr


def turn(host, port=0):
    text = host.encode()
    pad = (4 - len(text) % 4) % 4
    return u32(0, port) + bytes(range(64)) + u32(len(text)) + text + b"\0" * pad


SEEDS = {
    "video_udp": b"\0" + u32(0, 7, 0, 30, 5004) + pair(6000) + u32(1, 512, 256, 1024),
    "video_bad_rate": b"\0" + u32(1, 7, 2, 60, 5004) + pair(6000) + u32(0, 500, 100, 50),
    "video_connect_back": b"\0" + u32(0, 8, 3, 15, 0) + pair(6001) + u32(0, 256, 256, 1024),
    "video_short": b"\0" + u32(0, 7, 0, 30, 5004) + pair(6000)[:20],
    "video_turn": b"\1" + u32(0, 9, 1, 30, 0) + turn("relay.local", 1443),
    "video_turn_long_host": b"\1" + u32(0, 9, 1, 30, 0) + turn("h" * 300),
    "audio_plain": b"\2" + u32(3, 0, 5006) + pair(6002) + u32(2),
    "audio_vad": b"\2" + u32(4, 6, 5008) + pair(6003) + u32(0),
    "audio_short": b"\2" + u32(3, 0),
    "audio_turn": b"\3" + u32(5, 0, 4) + turn("relay.local"),
    "audio_turn_cut": b"\3" + u32(5, 0, 4) + turn("relay.local")[:40],
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
