#!/usr/bin/env python3
"""Writes the seed inputs of the controller-audio receive fuzz target
(rtp_audio_fuzz.cpp; the input format is in rtp_audio_fuzz.h). The Opus
seeds are frames that ffmpeg encodes at test time of this script.

Run from the repository root: python3 tests/fuzz/make_rtp_audio_corpus.py
Inputs that libFuzzer found are added to the same folder by hand.
"""
import math
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER = os.path.join(HERE, "corpus", "rtp_audio")

OPUS, MULAW, PCM, ALAW, NONE = range(5)


def rtp(seq, payload, csrcs=0, ext=None, pad=0, first=None, pt=0):
    b0 = 0x80 | csrcs | (0x10 if ext is not None else 0) | (0x20 if pad else 0)
    if first is not None:
        b0 = first
    out = struct.pack(">BBHI4s", b0, pt, seq & 0xFFFF, seq * 160, b"\x11\x22\x33\x44")
    out += b"\x00\x00\x00\x01" * csrcs
    if ext is not None:
        out += struct.pack(">HH", 0xBEDE, len(ext) // 4) + ext
    out += payload
    if pad:
        out += b"\x00" * (pad - 1) + bytes([pad])
    return out


def stream(kind, sixteen, packets):
    out = bytes([kind, 1 if sixteen else 0])
    for p in packets:
        out += struct.pack("<H", len(p)) + p
    return out


def tone(n, rate):
    return [int(8000 * math.sin(2 * math.pi * 440 * i / rate)) for i in range(n)]


def opus_frames():
    """Opus packets of a 440 Hz tone: ffmpeg writes an Ogg file, whose
    pages are cut into packets here."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "t.opus")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=16000:duration=0.3", "-ac", "1", "-c:a", "libopus",
                        "-frame_duration", "20", path], check=True)
        data = open(path, "rb").read()
    frames = []
    at = 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        nseg = data[at + 26]
        lacing = data[at + 27:at + 27 + nseg]
        body = at + 27 + nseg
        packet = b""
        for l in lacing:
            packet += data[body:body + l]
            body += l
            if l < 255:
                frames.append(packet)
                packet = b""
        at = body
    # The first two packets are the Ogg headers.
    return [f for f in frames[2:] if f]


def write(name, data):
    os.makedirs(FOLDER, exist_ok=True)
    with open(os.path.join(FOLDER, name), "wb") as f:
        f.write(data)


def main():
    ulaw = bytes((0xF0 + i) & 0xFF for i in range(80))
    write("mulaw_8k", stream(MULAW, False, [rtp(i, ulaw) for i in range(6)]))
    write("alaw_16k", stream(ALAW, True, [rtp(i, bytes(160)) for i in range(5)]))
    pcm = b"".join(struct.pack("<h", v) for v in tone(320, 16000))
    write("pcm_16k", stream(PCM, True, [rtp(i, pcm) for i in range(3)]))
    write("header_parts", stream(MULAW, True, [
        rtp(1, ulaw, csrcs=2),
        rtp(2, ulaw, ext=b"\x01\x02\x03\x04"),
        rtp(3, ulaw, pad=4),
        rtp(4, ulaw, csrcs=15, ext=b"\x00" * 8, pad=255),
    ]))
    write("bad_headers", stream(PCM, True, [
        rtp(1, pcm, first=0x40),
        rtp(2, b"", first=0x8F),
        rtp(3, b"\xBE\xDE\xFF\xFF", first=0x90),
        rtp(4, ulaw + b"\x00", first=0xA0),
        rtp(5, ulaw, pt=200),
        b"\x80",
    ]))
    write("unknown_codec", stream(NONE, True, [rtp(i, ulaw) for i in range(4)]))
    frames = opus_frames()
    write("opus_tone", stream(OPUS, True, [rtp(i, f) for i, f in enumerate(frames)]))
    write("opus_lost_and_corrupt", stream(OPUS, True, [rtp(0, frames[0]), rtp(1, b""), rtp(2, b"\xFF\xFF\xFF"),
                                                        rtp(3, frames[1] if len(frames) > 1 else frames[0])]))


if __name__ == "__main__":
    main()
