#!/usr/bin/env python3
"""Builds the reference pictures of the YUV frame tests with ffmpeg.

Run once by hand (ffmpeg needed); the results are committed, so the tests
need no tool at run time. For each frame size the three planes of a 4:2:0
frame are made from integer formulas (plane_value below; yuv_test.cpp makes
the same planes) and ffmpeg converts them to RGB:

  scale   the chroma planes brought to full size with bilinear filtering,
          chroma sited at the centre of each 2 x 2 block of luma samples (as
          GL samples a half-size texture)
  geq     the conversion the three-plane video program applies to these
          frames, which signal nothing and are high definition: BT.709,
          limited range, Y' = 1.16438 (Y - 16), U' = U - 128, V' = V - 128,
          R = Y' + 1.79274 V', G = Y' - 0.21325 U' - 0.53291 V',
          B = Y' + 2.11240 U', reading each sample where it is (geq's
          default bilinear reading takes the last column and row from the
          ones before them)
  crop    the rows the frame's crop leaves visible

The RGB result is stored as NAME.rgb.z: the rows reference_rows() names (the
two first and two last visible rows, and every 16th row from row 7; whole
frames would add megabytes to the repository), each width pixels of red,
green, blue, every byte but the first three of a row replaced by its
difference (modulo 256) from the same channel of the pixel on its left, then
zlib-compressed.
"""
import os
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# (file name, width, height, rows cropped at the bottom)
FRAMES = [
    ("yuv_1366x768", 1366, 768, 0),
    ("yuv_1920x1088_crop8", 1920, 1088, 8),
]


def tri(v, period):
    """Integer triangle wave 0 .. period / 2."""
    m = v % period
    return abs(m - period // 2)


def plane_value(plane, x, y, width, height):
    """The sample at (x, y) of plane 0 (Y), 1 (U) or 2 (V) of a frame."""
    if plane == 0:
        # Ramps, and a checker of 8 x 8 squares whose edges show any shift
        # of the luma texels.
        return 16 + tri(5 * x + 2 * y, 400) + (((x >> 3) ^ (y >> 3)) & 1) * 24
    # Chroma: ramps in steps of 16, so that every bilinear mix of the
    # quarter-sample weights is a whole number (no rounding on either side),
    # with the outermost three samples of each row and column equal: GL
    # clamps at the edges, ffmpeg moves its filter window inside the plane,
    # and both then read the same values.
    cw, ch = (width + 1) // 2, (height + 1) // 2
    xc = min(max(x, 2), cw - 3)
    yc = min(max(y, 2), ch - 3)
    if plane == 1:
        return 32 + 16 * tri(xc + yc, 24)
    return 48 + 16 * tri(2 * xc + yc + 5, 22)


def reference_rows(visible):
    """The rows a reference holds, in order (yuv_test.cpp picks the same)."""
    return [y for y in range(visible) if y < 2 or y >= visible - 2 or y % 16 == 7]


def planes(width, height):
    cw, ch = (width + 1) // 2, (height + 1) // 2
    out = bytearray()
    for plane, (w, h) in enumerate([(width, height), (cw, ch), (cw, ch)]):
        for y in range(h):
            out.extend(plane_value(plane, x, y, width, height) for x in range(w))
    return bytes(out)


def main():
    y = "1.1643836*(lum(X,Y)-16)"
    geq = ("lum='clip(%s+1.7927411*(cr(X,Y)-128)+0.5,0,255)':"
           "cb='clip(%s-0.2132486*(cb(X,Y)-128)-0.5329093*(cr(X,Y)-128)+0.5,0,255)':"
           "cr='clip(%s+2.1124018*(cb(X,Y)-128)+0.5,0,255)':interpolation=nearest") % (y, y, y)
    for name, width, height, crop in FRAMES:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.yuv")
            dst = os.path.join(tmp, "out.yuv")
            with open(src, "wb") as f:
                f.write(planes(width, height))
            visible = height - crop
            chain = ("scale=w=%d:h=%d:flags=bilinear+full_chroma_int+accurate_rnd:"
                     "in_h_chr_pos=128:in_v_chr_pos=128:out_h_chr_pos=0:out_v_chr_pos=0,"
                     "format=yuv444p,geq=%s,crop=%d:%d:0:0") % (width, height, geq, width, visible)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                            "-s", "%dx%d" % (width, height), "-i", src, "-vf", chain,
                            "-f", "rawvideo", "-pix_fmt", "yuv444p", dst], check=True)
            with open(dst, "rb") as f:
                packed = f.read()
        # geq wrote R, G and B into the three planes: interleave them.
        n = width * visible
        r, g, b = packed[:n], packed[n:2 * n], packed[2 * n:3 * n]
        rgb = bytearray(3 * n)
        rgb[0::3], rgb[1::3], rgb[2::3] = r, g, b
        row = 3 * width
        out = bytearray()
        for y in reference_rows(visible):
            line = rgb[y * row:(y + 1) * row]
            delta = bytearray(line)
            for i in range(3, row):
                delta[i] = (line[i] - line[i - 3]) & 0xFF
            out.extend(delta)
        rgb = out
        with open(os.path.join(HERE, name + ".rgb.z"), "wb") as f:
            f.write(zlib.compress(bytes(rgb), 9))
        print(name, len(rgb), "bytes")


if __name__ == "__main__":
    main()
