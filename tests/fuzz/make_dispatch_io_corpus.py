#!/usr/bin/env python3
"""Writes the seed inputs of the dispatcher's input and output fuzz target
(dispatch_io_fuzz.h): the script of make_surf_corpus.py over the code table
of dispatch_io_fuzz.h (text entry, sound, audio, PCM, file exchange and the
echo-cancel mode, with the tree records for the edit fields).

Run from the repository root: python3 tests/fuzz/make_dispatch_io_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_surf_corpus import step, text_surf, u8, u16, u32, wstring  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "dispatch_io")
# Seeds that still break the product wait here (see pending/README.md).
PENDING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pending", "dispatch_io")
PENDING_SEEDS = set()

# The code table of dispatch_io_fuzz.h.
CODES = [20113, 20114, 20115, 20120,
         20132, 21203, 20133, 21133,
         20128, 21211, 20159, 20164, 20163, 20160, 20187,
         20139, 20171, 20199, 20129, 20130, 5067, 5511, 6004, 6006, 5013, 5014, 5071, 20141, 20142,
         20134, 20135, 21128, 21205,
         20162]


def record(code, data, first_word=0):
    return u8(CODES.index(code)) + u16(first_word) + u16(len(data)) + data


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def sine16(rate, seconds, channels=1):
    out = bytearray()
    for i in range(int(rate * seconds)):
        v = int(8000 * math.sin(2 * math.pi * 440 * i / rate))
        out += struct.pack("<h", v) * channels
    return bytes(out)


def wav(rate, pcm, channels=1, bits=16, tag=1):
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    body = b"WAVE" + b"fmt " + u32(len(fmt)) + fmt + b"data" + u32(len(pcm)) + pcm
    return b"RIFF" + u32(len(body)) + body


def wave_format(rate, channels=1, bits=16, tag=1):
    """The 18-byte format block of 5067 / 5511."""
    align = channels * bits // 8
    return struct.pack("<HHIIHHH", tag, channels, rate, rate * align, align, bits, 0)


def mp3_clip():
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "clip.mp3")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050",
                        "-t", "0.1", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k", "-map_metadata", "-1",
                        "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3", out], check=True)
        with open(out, "rb") as f:
            return f.read()


def request(text):
    """A text entry request: nine words, then the title."""
    return b"".join(u32(w) for w in (1, 0, 2, 3, 0, 40, 0, 0, 1)) + wstring(text)


def file_request(request_id, description="Settings", pattern="*.cfg", title="Save settings", ext="cfg"):
    return u32(request_id) + wstring(description) + wstring(pattern) + wstring(title) + wstring(ext)


def chunk(total, offset, data):
    return u32(total) + u32(offset) + u32(len(data)) + padded(data)


def edit_page():
    items = [text_surf(44, 63, text="12"), text_surf(45, 63, style=0x400000, text="a\r\nb", mode=0),
             text_surf(40, 6, style=0x31010000)]
    return record(20114, b"".join(u32(0) + i for i in items), len(items) - 1)


def seeds():
    tone = wav(8000, sine16(8000, 0.05))
    key = bytes(range(0xA0, 0xB0))
    clip = mp3_clip()
    fmt16 = u8(1) + u8(16) + u32(8000) + u32(16000)
    s = {}
    # Text entry.
    s["text_entry_for_field"] = edit_page() + record(21203, u32(44) + request("PIN")) + step(2) + \
        record(21133, u32(1) + wstring("1234")) + record(20133, b"") + step(2)
    s["text_entry_for_text"] = edit_page() + record(21203, u32(40) + request("Name")) + step(1) + record(20133, b"")
    s["text_entry_free"] = record(20132, request("Free text")) + step(1) + record(21133, u32(0)) + \
        record(20132, request("")) + step(1)
    s["text_entry_missing_surf"] = record(21203, u32(999) + request("x")) + record(21133, b"")
    s["text_entry_removed_field"] = edit_page() + record(21203, u32(45) + request("t")) + \
        record(20115, u32(0) + u32(45)) + step(1) + record(21133, u32(2)) + step(1)
    s["text_entry_long_title"] = record(20132, request("T" * 600))
    # Click sound and slots.
    s["click"] = record(20128, u32(80) + u32(len(tone)) + padded(tone)) + record(21211, b"") + step(5)
    s["click_size_lies"] = record(20128, u32(80) + u32(0xFFFFFFF0) + tone) + record(21211, b"")
    s["slots"] = record(20159, u32(3) + u32(len(tone)) + padded(tone)) + record(20160, u32(3) + u32(40)) + \
        step(2) + record(20187, u32(3)) + record(20160, u32(16) + u32(1))
    s["slot_cached_then_loaded"] = record(20164, u32(5) + u32(len(tone)) + padded(tone) + key) + \
        record(20163, u32(9) + key) + record(20160, u32(9) + u32(100)) + step(1)
    s["slot_bad_wave"] = record(20159, u32(1) + u32(40) + b"RIFF" + u32(0xFFFFFF) + b"WAVEfmt " + u32(2) +
                                bytes(24)) + record(20160, u32(1) + u32(50))
    s["volume_then_click"] = record(20139, u32(0) + u32(30)) + record(20128, u32(100) + u32(len(tone)) +
                                                                       padded(tone)) + record(21211, b"")
    # Audio output.
    s["output_format_pcm"] = record(20129, fmt16) + record(6004, u32(1600) + sine16(8000, 0.1)) + step(3) + \
        record(20130, b"")
    s["output_format_refused"] = record(20129, u8(3) + u8(24) + u32(96000) + u32(1)) + record(6004, u32(4) + bytes(4))
    s["stream_open_pcm"] = record(5067, wave_format(16000) + u32(64000) + u32(0)) + \
        record(6004, u32(3200) + sine16(16000, 0.1)) + record(5014, b"") + step(5) + record(5071, b"")
    s["stream_open_sound_ulaw"] = record(5511, wave_format(8000) + u32(0)) + \
        record(6006, u32(800) + bytes((i * 7) & 0xFF for i in range(800))) + step(2) + record(5071, b"")
    s["stream_data_chunks"] = record(5067, wave_format(22050, 2) + u32(0) + u32(100)) + \
        record(5013, sine16(22050, 0.05, 2)) + step(2) + record(20130, b"")
    s["stream_zero_bytes"] = record(5067, wave_format(8000) + u32(0) + u32(0)) + record(6004, u32(0)) + \
        record(6006, u32(0)) + record(5013, b"") + step(3)
    s["stream_open_odd_format"] = record(5067, wave_format(7, 9, 3) + u32(0) + u32(0)) + \
        record(6004, u32(16) + bytes(16)) + record(5013, bytes(64))
    s["stream_pcm_length_lies"] = record(5067, wave_format(8000) + u32(0) + u32(0)) + \
        record(6004, u32(0x7FFFFFFF) + bytes(32))
    # MP3 clips.
    s["clip"] = record(20171, u32(0) + u32(len(clip)) + u32(7) + u32(1) + padded(clip)) + step(10) + step(10)
    s["clips_removed"] = record(20171, u32(0) + u32(len(clip)) + u32(7) + u32(1) + padded(clip)) + \
        record(20171, u32(0) + u32(len(clip)) + u32(8) + u32(2) + padded(clip)) + record(20199, u32(2)) + \
        record(20199, u32(1)) + step(5)
    s["clip_cut"] = record(20171, u32(0) + u32(len(clip)) + u32(7) + u32(1) + clip[:len(clip) // 3])
    # The PCM stream (microphone).
    s["pcm_open_close"] = record(20141, u32(5) + u16(20143) + u16(20144) + u16(20145) + u32(2)) + step(10) + \
        record(20142, b"")
    s["pcm_open_twice"] = record(20141, u32(5) + u16(20143) + u16(20144) + u16(20145) + u32(2)) + step(2) + \
        record(20141, u32(6) + u16(1) + u16(2) + u16(3) + u32(0)) + step(2) + record(20142, b"")
    s["pcm_open_long"] = record(20141, u32(5) + u16(20143) + u16(20144) + u16(20145) + u32(0xFFFFFFFF)) + \
        step(20) + record(20130, b"")
    # File exchange.
    s["file_save"] = record(20134, file_request(11)) + record(20135, chunk(10, 0, b"hello")) + \
        record(20135, chunk(10, 5, b"world"))
    s["file_save_gap"] = record(20134, file_request(12)) + record(20135, chunk(10, 4, b"hello")) + \
        record(20135, chunk(0xFFFFFFFF, 0, b"x"))
    s["file_save_cancel"] = record(20134, file_request(13)) + record(20135, chunk(100, 0, b"abc")) + \
        record(21128, b"") + record(20135, chunk(100, 3, b"def"))
    s["file_save_length_lies"] = record(20134, file_request(14)) + record(20135, u32(5) + u32(0) + u32(900) + b"ab")
    s["file_save_then_open"] = record(20134, file_request(15)) + record(20135, chunk(3, 0, b"abc")) + \
        record(21205, file_request(16, "All", "*", "Open", ""))
    s["file_open_cut"] = record(21205, u32(1) + wstring("x")[:6])
    s["file_data_without_save"] = record(20135, chunk(3, 0, b"abc")) + record(21128, b"")
    # Echo cancelling.
    for mode, parameter in ((1, 4), (0, 0), (2, 2147483647), (1, -2147483648 & 0xFFFFFFFF), (7, 134217728)):
        s["echo_mode_%d_%d" % (mode, parameter)] = record(20162, u32(mode) + u32(parameter))
    s["echo_mode_short"] = record(20162, u32(1))
    return s


def main():
    os.makedirs(HERE, exist_ok=True)
    os.makedirs(PENDING, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(PENDING if name in PENDING_SEEDS else HERE, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
