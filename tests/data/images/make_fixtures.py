#!/usr/bin/env python3
"""Builds the decoder test images and their reference pixels.

Run once by hand (ImageMagick's convert, cjpeg and djpeg needed); the results
are committed, so the tests need no tool at run time.

Inputs are real files shipped in Debian packages' documentation and images
made here by ImageMagick and cjpeg. Every reference is the output of a
decoder other than ours:
  PNG   convert FILE -depth 16 -endian MSB rgba:-   (high byte of each sample)
  GIF   convert 'FILE[last]' -depth 8 rgba:-        (the last image only)
  JPEG  djpeg -pnm FILE
Each reference is stored zlib-compressed as NAME.rgba.z: width x height
pixels of red, green, blue, alpha, straight (not premultiplied) colour.
Rules of the viewer that the reference tools do not share are applied here:
grey and RGB PNGs are opaque whatever their transparency chunk says, GIF
transparent pixels are all four bytes 0, JPEG pixels are opaque.

manifest.txt lists one image a line: file kind width height alpha, where
alpha is 1 when the decoder keeps an alpha channel (premultiplied by
default).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TMP = tempfile.mkdtemp()

REAL_GIFS = [
    # (file, name here)
    ("/usr/share/tcltk/tk8.6/images/tai-ku.gif", "real_interlaced_transparent.gif"),
    ("/usr/share/tcltk/tk8.6/images/logo64.gif", "real_odd_width.gif"),
    ("/usr/share/doc/cmake-data/CMakeLogo.gif", "real_logo.gif"),
    ("/usr/share/doc/cscope/contrib/webcscope/icons/folder.open.gif", "real_icon_transparent.gif"),
    ("/usr/share/doc/libxslt1-dev/html/redhat.gif", "real_64_colours.gif"),
]
REAL_PNGS = [
    ("/usr/share/doc/libpng-dev/examples/pngtest.png", "real_pngtest.png"),
]
REAL_JPEGS = [
    ("/usr/share/doc/nodejs/thin-white-stripe.jpg", "real_progressive_odd_width.jpg"),
]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, **kw).stdout


def convert(*args):
    # The system's own ImageMagick, not a wrapper earlier on PATH.
    exe = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
    return run([exe] + list(args))


def png_info(path):
    data = open(path, "rb").read()
    depth, colour_type, interlace = data[24], data[25], data[28]
    pos, has_trns = 8, False
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"tRNS":
            has_trns = True
        pos += 12 + n
    return depth, colour_type, interlace, has_trns


def png_reference(path):
    depth, colour_type, _, has_trns = png_info(path)
    geometry = convert(path, "-format", "%w %h", "info:").split()
    w, h = int(geometry[0]), int(geometry[1])
    raw = convert(path, "-depth", "16", "-endian", "MSB", "rgba:-")
    assert len(raw) == w * h * 8, (path, len(raw))
    out = bytearray(raw[0::2])  # high byte of each big-endian sample
    alpha = colour_type in (4, 6) or (colour_type == 3 and has_trns)
    if not alpha:
        out[3::4] = b"\xff" * (w * h)
    return w, h, out, alpha


def gif_reference(path):
    frames = convert(path, "-format", "%w %h\n", "info:").split()
    count = len(frames) // 2
    w, h = int(frames[-2]), int(frames[-1])
    raw = bytearray(convert("%s[%d]" % (path, count - 1), "-depth", "8", "rgba:-"))
    assert len(raw) == w * h * 4, (path, len(raw), w, h)
    for i in range(0, len(raw), 4):
        if raw[i + 3] == 0:
            raw[i:i + 4] = b"\0\0\0\0"
        else:
            assert raw[i + 3] == 255
    return w, h, raw


def read_pnm(data):
    parts = data.split(maxsplit=4)
    magic, w, h = parts[0], int(parts[1]), int(parts[2])
    pixels = parts[4]
    out = bytearray()
    if magic == b"P6":
        for i in range(w * h):
            out += pixels[i * 3:i * 3 + 3] + b"\xff"
    else:
        assert magic == b"P5"
        for i in range(w * h):
            out += bytes([pixels[i]] * 3) + b"\xff"
    return w, h, out


def jpeg_reference(path):
    return read_pnm(run(["djpeg", "-pnm", path]))


manifest = []


def add(name, kind, w, h, pixels, alpha):
    with open(os.path.join(HERE, name + ".rgba.z"), "wb") as f:
        f.write(zlib.compress(bytes(pixels), 9))
    manifest.append("%s %s %d %d %d" % (name, kind, w, h, 1 if alpha else 0))


def add_png(name):
    w, h, px, alpha = png_reference(os.path.join(HERE, name))
    add(name, "png", w, h, px, alpha)


def add_gif(name):
    w, h, px = gif_reference(os.path.join(HERE, name))
    add(name, "gif", w, h, px, True)


def add_jpeg(name):
    w, h, px = jpeg_reference(os.path.join(HERE, name))
    add(name, "jpeg", w, h, px, False)


def make_pngs():
    # A photograph with a smooth alpha ramp across it, 71 x 46 (odd width).
    src = os.path.join(TMP, "src.png")
    convert("rose:", "-resize", "71x46!", "(", "-size", "46x71", "gradient:white-black",
            "-rotate", "90", ")", "-alpha", "off", "-compose", "copy_opacity", "-composite",
            "png32:" + src)
    cases = [
        # name, extra convert arguments
        ("grey1.png", ["-alpha", "off", "-colorspace", "gray", "-depth", "1",
                       "-define", "png:color-type=0", "-define", "png:bit-depth=1"]),
        ("grey2.png", ["-alpha", "off", "-colorspace", "gray", "-depth", "2",
                       "-define", "png:color-type=0", "-define", "png:bit-depth=2"]),
        ("grey4_interlaced.png", ["-alpha", "off", "-colorspace", "gray", "-depth", "4",
                                  "-interlace", "PNG",
                                  "-define", "png:color-type=0", "-define", "png:bit-depth=4"]),
        ("grey8.png", ["-alpha", "off", "-colorspace", "gray", "-depth", "8",
                       "-define", "png:color-type=0", "-define", "png:bit-depth=8"]),
        ("grey16.png", ["-alpha", "off", "-colorspace", "gray", "-depth", "16",
                        "-define", "png:color-type=0", "-define", "png:bit-depth=16"]),
        ("rgb8.png", ["-alpha", "off", "-depth", "8",
                      "-define", "png:color-type=2", "-define", "png:bit-depth=8"]),
        ("rgb16_interlaced.png", ["-alpha", "off", "-depth", "16", "-interlace", "PNG",
                                  "-define", "png:color-type=2", "-define", "png:bit-depth=16"]),
        # Palette images go through "png8:", which honours the bit depth.
        ("palette1.png", ["-alpha", "off", "-colors", "2", "-define", "png:bit-depth=1"]),
        ("palette2.png", ["-alpha", "off", "-colors", "4", "-define", "png:bit-depth=2"]),
        ("palette4.png", ["-alpha", "off", "-colors", "16", "-define", "png:bit-depth=4"]),
        ("palette8.png", ["-alpha", "off", "-colors", "200", "-define", "png:bit-depth=8"]),
        ("palette8_trns.png", ["-channel", "A", "-threshold", "50%", "+channel",
                               "-colors", "60", "-define", "png:bit-depth=8"]),
        ("grey_alpha8.png", ["-colorspace", "gray", "-depth", "8",
                             "-define", "png:color-type=4", "-define", "png:bit-depth=8"]),
        ("grey_alpha16.png", ["-colorspace", "gray", "-depth", "16",
                              "-define", "png:color-type=4", "-define", "png:bit-depth=16"]),
        ("rgba8.png", ["-depth", "8", "-define", "png:color-type=6",
                       "-define", "png:bit-depth=8"]),
        ("rgba8_interlaced.png", ["-depth", "8", "-interlace", "PNG",
                                  "-define", "png:color-type=6", "-define", "png:bit-depth=8"]),
        ("rgba16.png", ["-depth", "16", "-define", "png:color-type=6",
                        "-define", "png:bit-depth=16"]),
    ]
    for name, args in cases:
        out = os.path.join(HERE, name)
        palette = name.startswith("palette")
        convert(src, *args, ("png8:" if palette else "") + out)
        depth, colour_type, interlace, has_trns = png_info(out)
        want_type = 3 if palette else int(
            [a for a in args if a.startswith("png:color-type=")][0].split("=")[1])
        assert has_trns == ("trns" in name), name
        want_depth = int([a for a in args if a.startswith("png:bit-depth=")][0].split("=")[1])
        assert (colour_type, depth) == (want_type, want_depth), (name, colour_type, depth)
        assert interlace == (1 if "interlaced" in name else 0), name
        add_png(name)


def make_gifs():
    src = os.path.join(TMP, "rose.ppm")
    convert("rose:", "-resize", "61x37!", src)
    cases = [
        ("two_colours.gif", ["-colors", "2"]),
        ("four_colours.gif", ["-colors", "4"]),
        ("sixteen_colours_interlaced.gif", ["-colors", "16", "-interlace", "GIF"]),
        ("full_palette.gif", ["-colors", "256"]),
        ("transparent_width33.gif", ["-resize", "33x20!", "-colors", "32", "-fuzz", "20%",
                                     "-transparent", "rgb(40,30,30)"]),
    ]
    for name, args in cases:
        convert(src, *args, os.path.join(HERE, name))
        add_gif(name)
    # Several images: frames of different sizes and offsets, local colour
    # tables on the later ones.
    anim = os.path.join(HERE, "three_images.gif")
    convert("-delay", "10", "(", "rose:", "-resize", "40x30!", "-colors", "64", ")",
            "(", "rose:", "-resize", "25x17!", "-colors", "8", "-repage", "40x30+3+4", ")",
            "(", "rose:", "-resize", "31x23!", "-flop", "-colors", "100", "-repage", "40x30+5+2",
            ")", anim)
    frames = convert(anim, "-format", "%w %h\n", "info:").split()
    assert len(frames) == 6, frames
    add_gif("three_images.gif")

    # Two images on one global colour table; the first one's graphic control
    # block is then set to make the colour of the second image's first pixel
    # transparent. The second image (the result) does not use transparency,
    # so that colour must still show.
    path = os.path.join(HERE, "earlier_transparent.gif")
    convert("-delay", "10", "(", "rose:", "-resize", "40x30!", "-colors", "16", ")",
            "(", "rose:", "-resize", "31x23!", "-flop", "-colors", "16",
            "-repage", "40x30+5+2", ")", "+map", path)
    data = bytearray(open(path, "rb").read())
    assert data[10] & 0x80
    table = data[13:13 + 3 * (2 << (data[10] & 7))]
    first = bytes(convert(path + "[1]", "-depth", "8", "rgba:-")[:3])
    index = [table[i:i + 3] for i in range(0, len(table), 3)].index(first)
    gce = data.index(b"\x21\xf9\x04")
    data[gce + 3] |= 1
    data[gce + 6] = index
    open(path, "wb").write(data)
    add_gif("earlier_transparent.gif")


def make_jpegs():
    src = os.path.join(TMP, "rose.ppm")
    convert("rose:", "-resize", "75x49!", src)
    cases = [
        ("baseline_420.jpg", ["-quality", "85"]),
        ("baseline_422.jpg", ["-quality", "90", "-sample", "2x1"]),
        ("baseline_444.jpg", ["-quality", "90", "-sample", "1x1"]),
        ("progressive.jpg", ["-quality", "80", "-progressive"]),
        ("grey.jpg", ["-quality", "80", "-grayscale"]),
        ("grey_progressive.jpg", ["-quality", "70", "-grayscale", "-progressive"]),
        ("restart_optimised.jpg", ["-quality", "75", "-restart", "1", "-optimize"]),
        ("arithmetic.jpg", ["-quality", "75", "-arithmetic"]),
        ("rgb_colourspace.jpg", ["-quality", "90", "-rgb"]),
    ]
    for name, args in cases:
        data = run(["cjpeg"] + args + [src])
        open(os.path.join(HERE, name), "wb").write(data)
        add_jpeg(name)
    # Refused: four-channel pictures (the test expects null, no reference).
    convert(src, "-colorspace", "CMYK", "-quality", "80", os.path.join(HERE, "cmyk.jpg"))


def main():
    for src, name in REAL_GIFS + REAL_PNGS + REAL_JPEGS:
        shutil.copyfile(src, os.path.join(HERE, name))
    for _, name in REAL_PNGS:
        add_png(name)
    for _, name in REAL_GIFS:
        add_gif(name)
    for _, name in REAL_JPEGS:
        add_jpeg(name)
    make_pngs()
    make_gifs()
    make_jpegs()
    with open(os.path.join(HERE, "manifest.txt"), "w") as f:
        f.write("# file kind width height alpha (made by make_fixtures.py)\n")
        f.write("\n".join(manifest) + "\n")
    shutil.rmtree(TMP)


if __name__ == "__main__":
    sys.exit(main())
