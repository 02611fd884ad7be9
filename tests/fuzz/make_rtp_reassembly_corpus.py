#!/usr/bin/env python3
"""Writes the seed inputs of the RTP reassembly fuzz target
(rtp_reassembly_fuzz.h): a way byte (0 Motion JPEG, 1 VP8, 2 H.264,
3 H.265, +4 any payload type), then packets, each an order byte (bits 0-3:
places later, bit 6: dropped, bit 7: twice), a big-endian u16 length and
the packet.

Run from the repository root: python3 tests/fuzz/make_rtp_reassembly_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "rtp_reassembly")

MJPEG, VP8, H264, H265, ANY = 0, 1, 2, 3, 4
LATER, DROP, TWICE = 0x01, 0x40, 0x80


def rtp(seq, payload, pt, first=0x80, marker=False):
    return (bytes([first, pt | (0x80 if marker else 0)]) + struct.pack(">HI", seq & 0xFFFF, seq * 3000)
            + b"\x11\x22\x33\x44" + payload)


def stream(way, *items):
    """items: packets, or (order, packet) pairs."""
    out = bytes([way])
    for item in items:
        order, packet = item if isinstance(item, tuple) else (0, item)
        out += bytes([order]) + struct.pack(">H", len(packet)) + packet
    return out


def jpeg(seq, offset, payload, kind=1, q=80, w=40, h=30, extra=b"", marker=False):
    head = bytes([0]) + struct.pack(">I", offset)[1:] + bytes([kind, q, w, h])
    return rtp(seq, head + extra + payload, 26, marker=marker)


def tables(precision=0, length=128, body=None):
    body = bytes(range(1, 129)) if body is None else body
    return bytes([0, precision]) + struct.pack(">H", length) + body


def restart(interval=4):
    return struct.pack(">HH", interval, 0xFFFF)


def vp8(seq, frame, offset, chunk, flags=0, length=None):
    desc = struct.pack("<HHIB3x", frame, len(chunk) if length is None else length, offset, flags)
    return rtp(seq, desc + chunk, 110)


SCAN = bytes((i * 37) & 0xFF for i in range(600))
NEXT = jpeg(9, 0, SCAN[:100])

SEEDS = {
    # Motion JPEG: a picture is complete when the next one starts.
    "mjpeg_two_fragments": stream(MJPEG, jpeg(1, 0, SCAN[:300]), jpeg(2, 300, SCAN[300:], marker=True),
                                  jpeg(3, 0, SCAN[:50])),
    "mjpeg_type0": stream(MJPEG, jpeg(1, 0, SCAN, kind=0), jpeg(2, 0, SCAN[:10], kind=0)),
    "mjpeg_tables": stream(MJPEG, jpeg(1, 0, SCAN, q=200, extra=tables()), jpeg(2, 0, SCAN, q=200, extra=tables())),
    "mjpeg_tables_lie": stream(MJPEG, jpeg(1, 0, SCAN[:20], q=255, extra=tables(length=0xFFFF)), NEXT),
    "mjpeg_tables_16bit": stream(MJPEG, jpeg(1, 0, SCAN[:20], q=128, extra=tables(precision=1)), NEXT),
    "mjpeg_restart": stream(MJPEG, jpeg(1, 0, SCAN, kind=65, extra=restart()), jpeg(2, 0, SCAN, kind=65,
                                                                                  extra=restart(0))),
    "mjpeg_unknown_type": stream(MJPEG, jpeg(1, 0, SCAN, kind=7), NEXT),
    "mjpeg_zero_size": stream(MJPEG, jpeg(1, 0, SCAN, w=0, h=0), jpeg(2, 0, SCAN, w=0, h=0)),
    "mjpeg_lost": stream(MJPEG, jpeg(1, 0, SCAN[:300]), (DROP, jpeg(2, 300, SCAN[300:400])),
                         jpeg(3, 400, SCAN[400:]), jpeg(4, 0, SCAN)),
    "mjpeg_late": stream(MJPEG, (LATER * 2, jpeg(1, 0, SCAN[:300])), jpeg(2, 300, SCAN[300:]), jpeg(3, 0, SCAN)),
    "mjpeg_twice": stream(MJPEG, (TWICE, jpeg(1, 0, SCAN[:300])), jpeg(2, 300, SCAN[300:]), jpeg(3, 0, SCAN)),
    "mjpeg_far_offset": stream(MJPEG, jpeg(1, 0, SCAN[:10]), jpeg(2, 0xFFFFF0, SCAN), jpeg(3, 0, SCAN)),
    "mjpeg_wrong_type": stream(MJPEG, rtp(1, bytes(8) + SCAN, 96), rtp(2, bytes(4), 26)),
    "mjpeg_short": stream(MJPEG, b"\x80\x1a\x00", rtp(1, b"\0\0\0", 26), rtp(2, b"", 26, first=0x8F)),
    "mjpeg_wrap": stream(MJPEG, jpeg(65535, 0, SCAN[:300]), jpeg(65536, 300, SCAN[300:]), jpeg(65537, 0, SCAN)),
    # VP8: 12-byte descriptor, chunks by offset, bit 0 of the flags ends a frame.
    "vp8_one": stream(VP8, vp8(1, 7, 0, SCAN[:200], flags=1)),
    "vp8_chunks": stream(VP8, vp8(1, 7, 0, SCAN[:300]), vp8(2, 7, 300, SCAN[300:], flags=1)),
    "vp8_reordered": stream(VP8, (LATER, vp8(1, 7, 0, SCAN[:300])), vp8(2, 7, 300, SCAN[300:], flags=1),
                            vp8(3, 8, 0, SCAN[:40], flags=9)),
    "vp8_twice": stream(VP8, (TWICE, vp8(1, 7, 0, SCAN[:300])), vp8(2, 7, 300, SCAN[300:], flags=1)),
    "vp8_interleaved": stream(VP8, vp8(1, 7, 0, SCAN[:100]), vp8(2, 8, 0, SCAN[:100]), vp8(3, 9, 0, SCAN[:50]),
                              vp8(4, 7, 100, SCAN[100:200], flags=1), vp8(5, 8, 100, SCAN[100:150], flags=5)),
    "vp8_offset_far": stream(VP8, vp8(1, 7, 199990, SCAN[:100], flags=1), vp8(2, 7, 0xFFFFFFF0, SCAN[:64])),
    "vp8_length_lies": stream(VP8, vp8(1, 7, 0, SCAN[:20], flags=1, length=1288), vp8(2, 7, 0, b"", flags=1)),
    "vp8_rotation": stream(VP8, vp8(1, 1, 0, SCAN[:16], flags=3), vp8(2, 2, 0, SCAN[:16], flags=5),
                           vp8(3, 3, 0, SCAN[:16], flags=9)),
    "vp8_csrc": stream(VP8, rtp(1, bytes(8) + struct.pack("<HHIB3x", 1, 4, 0, 1) + b"abcd", 110, first=0x82)),
    # H.264 / H.265 through the jitter buffer.
    "h264_fu_a_shuffled": stream(H264, (LATER * 2, rtp(1, b"\x7c\x85ab", 96)), rtp(2, b"\x7c\x05cd", 96),
                                 rtp(3, b"\x7c\x45ef", 96), rtp(4, b"\x41\x01", 96)),
    "h264_fu_a_lost": stream(H264, rtp(1, b"\x7c\x85ab", 96), (DROP, rtp(2, b"\x7c\x05cd", 96)),
                             rtp(3, b"\x7c\x45ef", 96), *[rtp(s, b"\x41" + bytes([s]), 96) for s in range(4, 14)]),
    "h264_twice": stream(H264, (TWICE, rtp(1, b"\x67\x42", 96)), (TWICE | LATER, rtp(2, b"\x68\xce", 96)),
                         rtp(3, b"\x65\x88\x84", 96)),
    "h264_stap_a_late": stream(H264, (LATER * 9, rtp(5, b"\x18\x00\x02\x67\x42\x00\x02\x68\xce", 96)),
                               *[rtp(s, b"\x41" + bytes([s]), 96) for s in range(6, 16)]),
    "h264_wrap_shuffled": stream(H264, (LATER * 3, rtp(65534, b"\x41\x01", 96)), rtp(65535, b"\x41\x02", 96),
                                 rtp(0, b"\x41\x03", 96), rtp(1, b"\x41\x04", 96)),
    "h264_any_type": stream(H264 | ANY, rtp(1, b"\x41\x01", 33), (LATER, rtp(3, b"\x41\x03", 200)),
                            rtp(2, b"\x41\x02", 0)),
    "h265_fu_shuffled": stream(H265, rtp(1, b"\x62\x01\x93ab", 96), (LATER * 2, rtp(2, b"\x62\x01\x13cd", 96)),
                               rtp(3, b"\x62\x01\x53ef", 96), rtp(4, b"\x40\x01\x0c", 96)),
    "h265_ap_twice": stream(H265, (TWICE, rtp(1, b"\x60\x01\x00\x03\x40\x01\x0c\x00\x03\x42\x01\x01", 96))),
    "h265_big_fu": stream(H265, rtp(1, b"\x62\x01\x93" + bytes(30000), 96),
                          *[rtp(s, b"\x62\x01\x13" + bytes(30000), 96) for s in range(2, 6)],
                          rtp(6, b"\x62\x01\x53", 96)),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(HERE, "seed_" + name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
