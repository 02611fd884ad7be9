#!/usr/bin/env python3
"""Writes the seed inputs of the MP3 clip fuzz target (mp3_fuzz.h): a flag
byte (bit 0: decode twice), then the clip. The clips are short tones made
by ffmpeg (with LAME), at the sample rates of MPEG-1, -2 and -2.5, with and
without an ID3v2 tag, and cut or damaged copies of them.

Run from the repository root: python3 tests/fuzz/make_mp3_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import os
import subprocess
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "mp3")


def encode(rate, channels, bitrate, seconds=0.15, tag=True, codec="libmp3lame", fmt="mp3"):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "clip." + fmt)
        cmd = ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=%d" % rate,
               "-t", str(seconds), "-ac", str(channels), "-c:a", codec, "-b:a", bitrate, "-map_metadata", "-1"]
        if fmt == "mp3":
            cmd += ["-write_xing", "0", "-id3v2_version", "3" if tag else "0"]
            if tag:
                cmd += ["-metadata", "title=Door bell"]
        subprocess.run(cmd + ["-f", fmt, out], check=True)
        with open(out, "rb") as f:
            return f.read()


def tag_size(clip):
    if clip[:3] != b"ID3":
        return 0
    b = clip[6:10]
    return (b[0] << 21 | b[1] << 14 | b[2] << 7 | b[3]) + 10


def main():
    os.makedirs(HERE, exist_ok=True)
    mono44 = encode(44100, 1, "64k")
    plain = encode(22050, 1, "32k", tag=False)
    seeds = {
        "mono_44100": b"\0" + mono44,
        "stereo_48000": b"\0" + encode(48000, 2, "128k"),
        "mpeg2_16000": b"\0" + encode(16000, 1, "24k", tag=False),
        "mpeg25_8000": b"\0" + encode(8000, 1, "8k"),
        "mpeg25_11025_twice": b"\1" + encode(11025, 1, "16k"),
        "no_tag_twice": b"\1" + plain,
        "layer2": b"\0" + encode(32000, 1, "64k", codec="mp2", fmt="mp2"),
        "cut_in_frame": b"\0" + plain[: len(plain) // 2 + 7],
        "cut_in_tag": b"\0" + mono44[: max(tag_size(mono44) - 4, 10)],
        "tag_lies": b"\0" + b"ID3\x03\x00\x00\x7f\x7f\x7f\x7f" + plain,
        "junk_first": b"\0" + bytes((i * 91) & 0xFF for i in range(300)) + plain,
        "damaged": b"\0" + bytes(b ^ 0x5A if i % 97 == 50 else b for i, b in enumerate(plain)),
        "headers_only": b"\0" + b"\xff\xfb\x90\x64" * 64,
        "free_format": b"\0" + (b"\xff\xfb\x00\x00" + bytes(200)) * 4,
        "empty": b"\0",
    }
    for name, data in seeds.items():
        with open(os.path.join(HERE, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
