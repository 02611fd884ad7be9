#!/usr/bin/env python3
"""Writes the seed inputs of the camera-stream fuzz targets (rtsp_fuzz.h):
rtsp_reply (server bytes on the RTSP connection), rtsp_profile (the data of
a record holding one stream profile), depacketizer (a codec byte, then
RTP packets each behind a big-endian u16 length) and rtsp_exchange (a
session byte, then the camera's answers to the client's requests in turn,
each behind a big-endian u16 length).

Run from the repository root: python3 tests/fuzz/make_rtsp_corpus.py
Inputs that libFuzzer found crashing are added to the same folders by hand.
"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def ok(cseq, headers="", body=""):
    text = "RTSP/1.0 200 OK\r\nCSeq: %d\r\n%s" % (cseq, headers)
    if body:
        text += "Content-Length: %d\r\n" % len(body)
    return (text + "\r\n" + body).encode()


def frame(channel, payload):
    return b"$" + bytes([channel]) + struct.pack(">H", len(payload)) + payload


REPLIES = {
    "options": ok(2, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n"),
    "describe": ok(3, "Content-Base: rtsp://10.0.0.5/live/\r\nContent-Type: application/sdp\r\n",
                   "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"),
    "setup_udp": ok(4, "Transport: RTP/AVP;unicast;client_port=4232-4233;server_port=6970-6971\r\n"
                       "Session: 12345678;timeout=60\r\n"),
    "setup_tcp": ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: abc\r\n"),
    "play_frames": ok(5, "RTCP-Interval: 200\r\n") + frame(1, b"rtcp") + frame(0, b"\x80\x60\x00\x01" + bytes(9)),
    "challenge": b"RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\nWWW-Authenticate: Basic realm=\"Camera\"\r\n"
                 b"WWW-Authenticate: Digest realm=\"Camera\", nonce=\"0a4f113b\", algorithm=MD5\r\n\r\n",
    "challenge_sha": b"RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n"
                     b"www-authenticate: Digest realm=\"x\", nonce=\"n\", algorithm=SHA-256\r\n\r\n",
    "lower_case": b"RTSP/1.0 200 OK\r\ncseq: 2\r\ncontent-length: 3\r\n\r\nabc",
    "long_value": ok(2, "Session: " + "s" * 400 + "\r\n"),
    "huge_length": ok(2, "Content-Length: 99999999999\r\n"),
    "no_blank_line": b"RTSP/1.0 200 OK\r\nCSeq: 2\r\n",
    "frame_cut": frame(0, b"abcdef")[:5],
    "not_rtsp": b"HTTP/1.1 404 Not Found\r\n\r\n",
    "unquoted": b"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=x, nonce=\"\r\n\r\n",
}


def string(text):
    data = text.encode()
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def profile(texts=("rtsp://10.0.0.5/live", "rtsp://10.0.0.5/live/track1", "user", "pass", ""), kind=2,
            transport=1, payload=96, values=(0, 0, 0, 0, 0), block=b"", count=None):
    out = b"".join(string(t) for t in texts)
    out += struct.pack("<Iii", kind, transport, payload) + struct.pack("<5I", *values)
    out += struct.pack("<I", len(block) if count is None else count) + block + b"\0" * (-len(block) % 4)
    return out


PROFILES = {
    "h264": profile(block=b"\0\0\0\x01\x67\x42\xc0\x1e\0\0\0\x01\x68\xce\x0f\xc8"),
    "h265_any_type": profile(kind=9, payload=-1),
    "mjpeg_udp": profile(kind=1, transport=0, payload=26),
    "own_audio": profile(texts=(":1554/streamid=1", ":1554/streamid=1", "", "", ":1554/streamid=1"), kind=4,
                         transport=0, payload=0),
    "camera_size": profile(kind=3, values=(1280, 720, 0, 0, 0)),
    "count_lies": profile(block=b"abcd", count=400),
    "count_huge": profile(count=0xFFFFFFF0),
    "short": profile()[:30],
    "wide_text": struct.pack("<I", 0x80000004) + "hé".encode("utf-16-le") + profile()[4 + 20:],
    "empty": b"",
}


def rtp(seq, payload, pt=96, first=0x80):
    return bytes([first, pt]) + struct.pack(">H", seq & 0xFFFF) + struct.pack(">I", seq * 3000) + b"\x11\x22\x33\x44" + payload


def packets(codec, *items):
    return bytes([codec]) + b"".join(struct.pack(">H", len(p)) + p for p in items)


H264, H265, ANY = 0, 1, 2
STREAMS = {
    "singles": packets(H264, rtp(1, b"\x67\x42"), rtp(2, b"\x68\xce"), rtp(3, b"\x65\x88\x84")),
    "reorder": packets(H264, rtp(1, b"\x41\x01"), rtp(3, b"\x41\x03"), rtp(2, b"\x41\x02"), rtp(2, b"\x41\x02")),
    "wrap": packets(H264, rtp(65535, b"\x41\x01"), rtp(0, b"\x41\x02")),
    "stap_a": packets(H264, rtp(5, b"\x18\x00\x02\x67\x42\x00\x02\x68\xce")),
    "stap_a_overstated": packets(H264, rtp(5, b"\x18\x00\x02\x67\x42\x00\x09\x68")),
    "fu_a": packets(H264, rtp(1, b"\x7c\x85ab"), rtp(2, b"\x7c\x05cd"), rtp(3, b"\x7c\x45ef")),
    "fu_a_no_start": packets(H264, rtp(1, b"\x7c\x05cd"), rtp(2, b"\x7c\x45ef")),
    "overflow": packets(H264, rtp(1, b"\x7c\x85a"), *[rtp(s, b"\x41" + bytes([s])) for s in range(3, 12)]),
    "h265_fu": packets(H265, rtp(1, b"\x62\x01\x93ab"), rtp(2, b"\x62\x01\x13cd"), rtp(3, b"\x62\x01\x53ef")),
    "h265_ap": packets(H265, rtp(1, b"\x60\x01\x00\x03\x40\x01\x0c\x00\x03\x42\x01\x01")),
    "h265_paci": packets(H265, rtp(1, b"\x64\x01\x00\x00")),
    "any_type": packets(H264 | ANY, rtp(1, b"\x41\x01", pt=33), rtp(2, b"\x41\x02", pt=200)),
    "padding": packets(H264, rtp(1, b"\x41\x01\x02\x02", first=0xA0), rtp(2, b"\x41\x09", first=0xA0)),
    "extension": packets(H264, rtp(1, b"\x00\x00\x00\x01abcd\x41\x01", first=0x90),
                         rtp(2, b"\x00\x00\x00\x09\x41", first=0x90)),
    "csrc": packets(H264, rtp(1, b"\0\0\0\1\x41\x01", first=0x81), rtp(2, b"\x41", first=0x8F)),
    "short": packets(H264, b"\x80\x60\x00", rtp(1, b""), rtp(2, b"\x7c")),
}


def write(folder, seeds):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, "seed_" + name), "wb") as f:
            f.write(data)


UDP, TCP, CREDENTIALS, NO_DESCRIBE = 0, 1, 2, 4
SDP = "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
OPTIONS = ok(2, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n")
DESCRIBE = ok(3, "Content-Base: rtsp://127.0.0.1/live/\r\nContent-Type: application/sdp\r\n", SDP)
SETUP_UDP = ok(4, "Transport: RTP/AVP;unicast;client_port=4232-4233;server_port=9-10\r\n"
                  "Session: 12345678;timeout=60\r\n")
SETUP_TCP = ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: abc\r\n")
PLAY = ok(5, "RTP-Info: url=rtsp://127.0.0.1/live/track1;seq=1\r\n")
RTP = frame(0, b"\x80\x60\x00\x01" + bytes(8) + b"\x65\x88") + frame(1, b"\x80\xc8" + bytes(26))
CHALLENGE = (b"RTSP/1.0 401 Unauthorized\r\nCSeq: %d\r\nWWW-Authenticate: Basic realm=\"Camera\"\r\n"
             b"WWW-Authenticate: Digest realm=\"Camera\", nonce=\"0a4f113b\"\r\n\r\n")


def session(mode, *answers):
    return bytes([mode]) + b"".join(struct.pack(">H", len(a)) + a for a in answers)


EXCHANGES = {
    "udp": session(UDP, OPTIONS, DESCRIBE, SETUP_UDP, ok(5), ok(6)),
    "tcp_with_frames": session(TCP, OPTIONS, DESCRIBE, SETUP_TCP, PLAY + RTP * 4, RTP + ok(6)),
    "tcp_frames_before_reply": session(TCP, OPTIONS, DESCRIBE, SETUP_TCP, RTP + PLAY + RTP, ok(6)),
    "no_describe": session(TCP | NO_DESCRIBE, OPTIONS, SETUP_TCP, PLAY + RTP),
    "digest": session(TCP | CREDENTIALS, CHALLENGE % 2, OPTIONS.replace(b"CSeq: 2", b"CSeq: 3"),
                      DESCRIBE.replace(b"CSeq: 3", b"CSeq: 4"), SETUP_TCP.replace(b"CSeq: 4", b"CSeq: 5"),
                      PLAY.replace(b"CSeq: 5", b"CSeq: 6") + RTP),
    "challenge_twice": session(TCP | CREDENTIALS, CHALLENGE % 2, CHALLENGE % 3),
    "challenge_without_credentials": session(UDP, CHALLENGE % 2, ok(3)),
    "wrong_cseq_then_right": session(TCP, ok(7) + ok(1) + OPTIONS, DESCRIBE),
    "split_reply": session(TCP, OPTIONS[:10], OPTIONS[10:], DESCRIBE),
    "body_longer_than_sent": session(TCP, OPTIONS, ok(3, "Content-Length: 500\r\n")[:-2] + b"\r\nabc"),
    "huge_length": session(UDP, OPTIONS, ok(3, "Content-Length: 99999999999\r\n")),
    "server_error": session(TCP, OPTIONS, b"RTSP/1.0 454 Session Not Found\r\nCSeq: 3\r\n\r\n"),
    "long_session": session(TCP, OPTIONS, DESCRIBE, ok(4, "Transport: RTP/AVP/TCP;interleaved=200-201\r\n"
                                                          "Session: " + "s" * 400 + "\r\n"), PLAY),
    "udp_odd_ports": session(UDP, OPTIONS, DESCRIBE, ok(4, "Transport: RTP/AVP;server_port=99999999-0\r\n"
                                                           "Session: x\r\n"), ok(5, "RTCP-Interval: 1\r\n")),
    "frame_cut": session(TCP, OPTIONS, DESCRIBE, SETUP_TCP, PLAY + frame(0, bytes(100))[:40]),
    "big_frame": session(TCP, OPTIONS, DESCRIBE, SETUP_TCP, PLAY + frame(0, bytes(60000))),
    "hang_up_at_once": session(UDP),
    "garbage": session(TCP, b"\x00\xff" * 300),
}

write("rtsp_reply", REPLIES)
write("rtsp_profile", PROFILES)
write("depacketizer", STREAMS)
write("rtsp_exchange", EXCHANGES)
