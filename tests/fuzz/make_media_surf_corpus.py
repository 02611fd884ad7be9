#!/usr/bin/env python3
"""Writes the seed inputs of the camera and media playback fuzz target
(media_surf_fuzz.h): the script of make_surf_corpus.py over the code table
of media_surf_fuzz.h, building camera views (type 19) and media playback
surfs (type 50), sending them properties, data (20185) and stream
information (20300). Every camera is on this machine (127.0.0.1, a port
nobody listens on) and no view asks for a relayed path. The media files
are tiny clips made by ffmpeg, sent as the chunks the surf asks for.

Run from the repository root: python3 tests/fuzz/make_media_surf_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_surf_corpus import step, u8, u16, u32, wstring  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "media_surf")

# The code table of media_surf_fuzz.h.
CODES = [20113, 20114, 20115, 20116, 20120, 20121, 20122, 20124, 20185, 20300]
MJPEG, H264, VP8, H265 = 1, 2, 3, 9
UDP, TCP = 0, 1
CAMERA = "rtsp://127.0.0.1:1/live"


def record(code, data, first_word=0):
    return u8(CODES.index(code)) + u16(first_word) + u16(len(data)) + data


def string(text):
    data = text.encode()
    return u32(len(data)) + data + b"\0" * (-len(data) % 4)


def profile(kind=H264, transport=TCP, payload=96, url=CAMERA, block=b"", values=(0, 0, 0, 0, 0)):
    out = b"".join(string(t) for t in (url, url + "/track1", "user", "pass", ""))
    out += struct.pack("<Iii", kind, transport, payload) + struct.pack("<5I", *values)
    return out + u32(len(block)) + block + b"\0" * (-len(block) % 4)


def common(sid, type_code, x=0, y=0, w=320, h=180, style=0, children=0, alpha=255):
    word = type_code | (children << 8) | (alpha << 20)
    return u32(sid) + u32(word) + (u16(x) + u16(y) + u16(w) + u16(h)) * 2 + u32(style)


def camera(sid, kind=1, prof=None, crop=(0, 0, 0, 0), style=0, placeholder=0, **kw):
    part = u32(placeholder) + u8(kind)
    if kind != 0:
        part += prof if prof is not None else profile()
    if kind in (2, 3):
        part += bytes(crop)
    return common(sid, 19, style=style, **kw) + part


def info_text(sid):
    word = 38 | (255 << 20)
    return u32(sid) + u32(word) + (u16(0) + u16(0) + u16(200) + u16(20)) * 2 + u32(0) + \
        wstring("stats") + bytes([255, 255, 255]) + u8(12) + u8(0x11) + u8(1) + u8(0)


def playback(sid, path="http://controller.invalid/clip.mp4", volume=50, expected=0, **kw):
    return common(sid, 50, **kw) + u32(0) + string(path) + u32(volume) + u32(expected)


def page(*trees):
    return record(20114, b"".join(u32(0) + t for t in trees), len(trees) - 1)


def prop(sid, which, value, ms=0):
    return record(20120, u32(sid) + u32(which) + u32(value & 0xFFFFFFFF) + u32(ms))


def event(sid, data):
    return record(20185, u32(sid) + data)


def box(label, value, left, right, top, bottom):
    return label.encode()[:16].ljust(16, b"\0") + struct.pack("<5h", value, left, right, top, bottom)


def clip(video=True, audio=True, fmt="mp4"):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "clip." + fmt)
        cmd = ["ffmpeg", "-v", "error"]
        if video:
            cmd += ["-f", "lavfi", "-i", "testsrc=size=32x32:rate=10"]
        if audio:
            cmd += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"]
        cmd += ["-t", "0.3"]
        if video:
            cmd += ["-c:v", "mpeg4", "-q:v", "20"]
        if audio:
            cmd += ["-c:a", "mp2", "-b:a", "32k"]
        subprocess.run(cmd + ["-map_metadata", "-1", "-f", fmt, out], check=True)
        with open(out, "rb") as f:
            return f.read()


def chunks(sid, data, size=1500, total=None):
    out = b""
    for at in range(0, len(data), size):
        part = data[at:at + size]
        out += event(sid, u32(17) + u32(len(part)) + u32(len(data) if total is None else total) + part)
    return out


def seeds():
    both = clip()
    sound = clip(video=False, fmt="mpegts")
    pictures = clip(audio=False, fmt="avi")
    enable = prop(7, 0x20000, 1)
    s = {}
    # Camera views: every codec and transport, shown and enabled, then gone.
    for name, kind, transport, payload in (("h264_tcp", H264, TCP, 96), ("h265_udp", H265, UDP, 96),
                                           ("mjpeg_udp", MJPEG, UDP, 26), ("vp8_tcp", VP8, TCP, 110)):
        s["camera_" + name] = page(camera(7, prof=profile(kind, transport, payload))) + enable + step(5) + \
            record(20115, u32(0) + u32(7)) + step(1)
    s["camera_not_enabled"] = page(camera(7)) + step(2)
    s["camera_kind_0"] = page(camera(7, kind=0)) + enable
    s["camera_crop"] = page(camera(7, kind=2, crop=(10, 20, 30, 40))) + enable + step(2) + prop(7, 0x20000, 0)
    s["camera_cut_profile"] = record(20114, u32(0) + camera(7)[:60])
    s["camera_rerecord"] = page(camera(7)) + enable + page(camera(7, prof=profile(MJPEG, UDP, 26))) + step(3)
    s["camera_rotated"] = page(camera(7, style=0x100000), camera(8, style=0x10000), camera(9, style=0x800000)) + \
        prop(8, 0x20000, 1) + step(2)
    s["camera_port_mode"] = page(camera(7, style=0x80000 | (3 << 24))) + enable + step(2)
    s["camera_info_child"] = page(camera(7, children=1) + info_text(70)) + enable + step(3)
    s["camera_placeholder"] = page(camera(7), camera(8, placeholder=7)) + step(1)
    s["camera_zoom_jog"] = page(camera(7)) + event(7, u32(ord("#")) + u32(300) + u32(3000) + u32(100) + u32(200)) + \
        step(10) + event(7, u32(ord("$")) + u32(1) + u32(50) + u32(2)) + step(5) + \
        event(7, u32(ord("$")) + u32(0) + u32(0) + u32(0)) + event(7, u32(ord("#")) + u32(0) + u32(0xFFFFFFFF) +
                                                                       u32(0x7FFFFFFF) + u32(0x80000000))
    s["camera_meta"] = page(camera(7)) + event(7, u32(ord("&")) + u32(52) + box("person", 90, 100, 400, 100, 900)
                                                 + box("car", 40, 500, 990, 10, 500)) + step(1)
    s["camera_meta_lies"] = page(camera(7)) + event(7, u32(ord("&")) + u32(0xFFFFFFFF) + bytes(30))
    s["camera_picture_anim"] = page(camera(7)) + prop(7, 0x4000000, 1000, 500) + step(30) + prop(7, 0x200000, 1)
    s["camera_source_address"] = page(camera(7, style=0x80000)) + \
        record(20300, u32(7) + u32(2) + bytes([127, 0, 0, 1]) + u16(9) + bytes(10)) + enable + step(2)
    s["camera_hidden_then_shown"] = page(camera(7, alpha=0)) + enable + prop(7, 0x2000000, 255) + step(3)
    # Media playback: a file the controller sends in chunks.
    s["playback_clip"] = page(playback(9, expected=len(both))) + event(9, u32(14) + u32(3)) + chunks(9, both) + \
        step(20) + event(9, u32(14) + u32(5)) + step(5) + event(9, u32(14) + u32(3)) + step(20) + \
        event(9, u32(14) + u32(2))
    s["playback_sound_only"] = page(playback(9, "http://controller.invalid/a.ts", expected=len(sound))) + \
        event(9, u32(14) + u32(3)) + chunks(9, sound) + step(30)
    s["playback_pictures_only"] = page(playback(9, "https://controller.invalid/v.avi", 100, len(pictures))) + \
        event(9, u32(14) + u32(3)) + chunks(9, pictures) + step(30)
    s["playback_damaged"] = page(playback(9, expected=len(both))) + event(9, u32(14) + u32(3)) + \
        chunks(9, bytes(b ^ 0x33 if i % 50 == 7 else b for i, b in enumerate(both))) + step(30)
    s["playback_chunk_lies"] = page(playback(9, expected=100)) + event(9, u32(14) + u32(3)) + \
        event(9, u32(17) + u32(5000) + u32(100) + bytes(20)) + chunks(9, bytes(300), total=100)
    s["playback_size_changes"] = page(playback(9, expected=len(both))) + event(9, u32(14) + u32(3)) + \
        chunks(9, both[:3000]) + chunks(9, both[3000:], total=7)
    s["playback_unnamed"] = page(playback(9, "", expected=10)) + event(9, u32(14) + u32(3))
    s["playback_removed_while_playing"] = page(playback(9, expected=len(both))) + event(9, u32(14) + u32(3)) + \
        chunks(9, both) + step(2) + record(20115, u32(0) + u32(9)) + step(1)
    s["playback_volume_info"] = page(playback(9, volume=0xFFFFFFFF, expected=len(sound), w=1000, h=600)) + \
        prop(9, 0x20000, 1) + event(9, u32(14) + u32(3)) + chunks(9, sound, 700) + step(10)
    return s


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(HERE, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
