#!/usr/bin/env python3
"""Writes the seed inputs of the media fuzz targets (video_decode_fuzz.cpp
and image_local_fuzz.cpp; the layouts are in media_fuzz.h).

The pictures and streams are made here by ffmpeg (libx264, libx265), cjpeg
and ImageMagick: small H.264 and H.265 streams (one with four slices),
JPEGs of several layouts and a progressive one, PNGs of several colour
types; for the image surf, the same pictures sent in chunks, as data items
of each encoder mode, and with lying offsets and lengths.

Run from the repository root: python3 tests/fuzz/make_media_corpus.py
Inputs that libFuzzer found crashing are added to the same folders by hand.
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
VIDEO = os.path.join(HERE, "corpus", "video_decode")
IMAGE = os.path.join(HERE, "corpus", "image_local")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def make_inputs(tmp):
    src = os.path.join(tmp, "src.ppm")
    run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", src)
    out = {}
    for name, options in [("h264", ["-c:v", "libx264", "-f", "h264"]),
                          ("slices", ["-c:v", "libx264", "-x264-params", "slices=4", "-f", "h264"]),
                          ("h265", ["-c:v", "libx265", "-x265-params", "log-level=none", "-f", "hevc"])]:
        path = os.path.join(tmp, name)
        run("ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "3",
            "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-bf", "0", *options, path)
        out[name] = read(path)
    for name, options in [("j420", ["-sample", "2x2"]), ("j422", ["-sample", "2x1"]), ("jgrey", ["-grayscale"]),
                          ("jprog", ["-progressive"])]:
        path = os.path.join(tmp, name + ".jpg")
        run("cjpeg", "-quality", "50", *options, "-outfile", path, src)
        out[name] = read(path)
    for name, prefix in [("prgb", "PNG24:"), ("prgba", "PNG32:"), ("pal", "PNG8:"), ("grey", "PNG8:")]:
        path = os.path.join(tmp, name + ".png")
        extra = ["-colorspace", "Gray"] if name == "grey" else []
        run("convert", "-size", "16x12", "gradient:red-blue", *extra, prefix + path)
        out[name] = read(path)
    return out


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def item(kind, body):
    return struct.pack("<BH", kind, len(body)) + body


def chunk(offset, length, total, data):
    return struct.pack("<III", offset, length, total) + data


def main():
    with tempfile.TemporaryDirectory() as tmp:
        m = make_inputs(tmp)
    for path, name in [(0, "h264"), (0, "slices"), (1, "h265"), (2, "h264")]:
        write(VIDEO, "%d_%s" % (path, name), bytes([path]) + m[name])
    for name in ["j420", "j422", "jgrey", "jprog"]:
        write(VIDEO, "3_" + name, bytes([3, 4, 3]) + m[name])
        write(VIDEO, "4_" + name, bytes([4]) + m[name])
        write(VIDEO, "5_" + name, bytes([5]) + m[name])
    for name in ["prgb", "prgba", "pal", "grey"]:
        write(VIDEO, "6_" + name, bytes([6]) + m[name])

    png = m["prgb"]
    half = len(png) // 2
    write(IMAGE, "png_chunks", item(0, chunk(0, half, len(png), png[:half]))
          + item(0, chunk(half, len(png) - half, len(png), png[half:])))
    write(IMAGE, "png_keyed", item(1, chunk(0, len(png), len(png), png) + b"\0" * (-len(png) % 4) + b"K" * 16))
    write(IMAGE, "lying_chunks", item(0, chunk(0xFFFFFFF0, 0x20, 64, b"x" * 32))
          + item(0, chunk(0, 4000, 64, b"y" * 8)) + item(0, chunk(0, 8, 0, b"z" * 8)))
    for mode, name in [(1, "prgb"), (2, "j420"), (5, "prgba"), (8, "j422"), (9, "h264"), (13, "slices"),
                       (17, "h265")]:
        data = m[name]
        body = struct.pack("<II", mode, len(data)) + data
        write(IMAGE, "mode_%d" % mode, item(2, body) + item(2, body))
    write(IMAGE, "clear_and_drawing", item(2, struct.pack("<II", 100, 0)) + item(2, struct.pack("<III", 7, 1, 2))
          + item(2, struct.pack("<II", 18, 26) + b"\1" * 28))
    write(IMAGE, "set_image", item(3, m["j420"]))


if __name__ == "__main__":
    main()
