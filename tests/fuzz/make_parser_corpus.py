#!/usr/bin/env python3
"""Writes the seed inputs of the parser fuzz targets: session, login,
serverlist, locator (comm_fuzz.h), ecf (decode_fuzz.h), base64,
ezuncompress, address (util_fuzz.h) and cmdline (cmdline_fuzz.h). Each
header says how its target reads an input.

Run from the repository root: python3 tests/fuzz/make_parser_corpus.py
Inputs that libFuzzer found crashing are added to the same folders by hand.
"""
import os
import struct
import zlib

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def pad4(b):
    return b + b"\0" * (-len(b) % 4)


def str8(text):
    data = text.encode("latin-1")
    return u32(len(data)) + pad4(data)


def str16(text):
    data = text.encode("utf-16-le")
    return u32(len(data) | 0x80000000) + pad4(data)


def record(sink, code, data=b""):
    return u16(sink) + u16(code) + u32(len(data)) + data


def write(folder, name, data):
    path = os.path.join(CORPUS, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def session():
    three = record(0, 100) + record(0, 102, b"abcdefghijklm\0\0\0") + record(5, 104, u32(7))
    write("session", "seed_three_whole", u8(255) + three)
    write("session", "seed_three_byte_by_byte", u8(0) + three)
    write("session", "seed_three_in_fives", u8(4) + three)
    # A record for sink 7 waited for while the main listener handles an odd
    # code: the reply is cut from inside the callback, the records between
    # wait in the pending queue.
    nested = record(7, 201, u32(1)) + record(0, 300) + record(9, 302) + record(7, 400, u32(2)) + record(0, 500)
    write("session", "seed_wait_inside_callback", u8(6) + nested)
    write("session", "seed_version_and_broadcast",
          u8(31) + record(0, 8121, str8("Controller 9.1") + u32(0) * 5) + record(0x7FFF, 600, u32(3)))
    write("session", "seed_negative_length", u8(255) + record(0, 100) + u16(0) + u16(101) + u32(0xFFFFFFF0))
    write("session", "seed_oversize_length", u8(255) + u16(0) + u16(101) + u32(1000000))
    write("session", "seed_largest_record", u8(255) + record(0, 102, b"\x11" * 4000) + record(0, 104))
    write("session", "seed_cut_short", u8(3) + record(0, 100, u32(1) * 8)[:-5])


def login():
    def stream(password, *records):
        return u8(len(password)) + password.encode() + b"".join(records)

    # First word 0: the harness answers with the request's sink id.
    challenge = record(0, 15, str8("Q7f3kLm9Zx2Pw8Rt"))
    write("login", "seed_accepted", stream("secret", challenge, record(0, 28)))
    write("login", "seed_rejected", stream("secret", challenge, record(0, 29)))
    write("login", "seed_no_login_answer", stream("secret", challenge))
    write("login", "seed_wrong_challenge_code", stream("secret", record(0, 16, str8("x"))))
    write("login", "seed_answer_for_another_sink", stream("pw", record(5, 15, str8("abc")), challenge,
                                                          record(0, 28)))
    write("login", "seed_short_challenge", stream("pw", record(0, 15, str8("ab")), record(0, 28)))
    write("login", "seed_empty_challenge", stream("pw", record(0, 15), record(0, 28)))
    write("login", "seed_wide_challenge", stream("pw", record(0, 15, str16("Q7f3kLm9Zx2Pw8Rt\u0141")), record(0, 28)))
    write("login", "seed_password_of_33", stream("p" * 33, challenge, record(0, 28)))
    write("login", "seed_empty_password", stream("", challenge, record(0, 28)))
    write("login", "seed_cut_answer", stream("pw", challenge[:10]))


def serverlist():
    write("serverlist", "seed_file_two", u8(0) + b"Relay One,relay1.example.net,8500\r\nTwo,10.0.0.2,9000\n")
    write("serverlist", "seed_file_odd_lines",
          u8(0) + b"no commas\n,,\nname only,\n" + b"Long," + b"h" * 140 + b",1\nok,1.2.3.4,-5\n")
    write("serverlist", "seed_file_forty", u8(0) + b"".join(b"S%d,10.0.0.%d,%d\n" % (i, i, 8500 + i)
                                                           for i in range(40)))

    def datagram(d):
        return u16(len(d)) + d

    def entry(name, host, port):
        return u8(18) + name.ljust(64, b"\0") + host.ljust(128, b"\0") + u16(port)

    header = lambda n: u8(18) + b"\0" * 4 + u32(n)
    write("serverlist", "seed_list_two",
          u8(1) + datagram(header(2)) + datagram(entry(b"One", b"10.0.0.1", 8500)) +
          datagram(entry(b"Two", b"relay.example.net", 9000)))
    write("serverlist", "seed_list_cut_at_32", u8(1) + datagram(header(40)) +
          b"".join(datagram(entry(b"S%d" % i, b"10.0.1.%d" % i, 8500)) for i in range(33)))
    write("serverlist", "seed_list_short_entry", u8(1) + datagram(header(1)) + datagram(entry(b"x", b"y", 1)[:100]))
    write("serverlist", "seed_list_comma", u8(1) + datagram(header(1)) + datagram(entry(b"a,b", b"h", 1)))
    write("serverlist", "seed_list_wrong_kind", u8(1) + datagram(u8(5) + b"\0" * 8) + datagram(header(0)))


def locator():
    def datagram(d):
        return u16(len(d)) + d

    def reply(kind_of_unit, flags, name):
        return u32(2) + bytes([127, 0, 0, 1]) + u16(4000) + u8(kind_of_unit) + u8(flags) + name.ljust(28, b"\0")

    named = u32(18504) + bytes([127, 0, 0, 1]) + u16(4001) + u8(1) + u8(0) + b"Home".ljust(168, b"\0")
    write("locator", "seed_two_replies", datagram(reply(1, 0, b"Home")) + datagram(reply(7, 0x80, b"Office")))
    write("locator", "seed_named_reply", datagram(named))
    write("locator", "seed_full_name_field", datagram(reply(12, 0, b"N" * 28)) + datagram(named[:12] + b"M" * 168))
    write("locator", "seed_wrong_sizes", datagram(reply(1, 0, b"a")[:39]) + datagram(reply(1, 0, b"a") + b"x") +
          datagram(b""))
    write("locator", "seed_wrong_type", datagram(u32(3) + reply(1, 0x10, b"x")[4:]))


def ecf_image(width, height, palette, nibbles):
    out = u16(width) + u16(height) + u16(0) + u16(len(palette))
    out += b"".join(u32(p) for p in palette)
    if len(nibbles) % 2:
        nibbles = nibbles + [0]
    out += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
    return out


def solid_ecf(width, height, pixel):
    nibbles = []
    left = width * height
    while left > 0:
        run = min(255, left)
        nibbles += [3, run >> 4, run & 0xF, 0]
        left -= run
    return ecf_image(width, height, [pixel], nibbles + [15])


def ecf():
    write("ecf", "seed_ecf1_solid", u8(0) + solid_ecf(16, 8, 0xFF2040C0))
    write("ecf", "seed_ecf1_two_runs", u8(0) + ecf_image(4, 2, [0xFF0000FF, 0x80FFFFFF],
                                                           [3, 0, 4, 0, 3, 0, 4, 1, 15]))
    write("ecf", "seed_ecf1_no_end", u8(0) + ecf_image(4, 2, [0xFF0000FF], [3, 0, 8, 0]))
    write("ecf", "seed_ecf1_palette_past_end", u8(0) + u16(2) + u16(2) + u16(0) + u16(300) + u32(1))

    def primitive(shape_a, shape_b, width, height, shading, ecf2):
        data = u32(len(shape_a)) + u32(len(shape_b)) + u32(width) + u32(height) + shape_a + shape_b
        return u8(1) + u32(len(data)) + data + u16(len(shading)) + shading + ecf2

    shading = u16(2) + u16(3) + u16(0) + u32(0) + u16(40) + u16(20) + u16(10) + u16(2) + u16(0)
    flat = u16(0) + u16(0) + u16(0) + u32(0x10) + u16(0) * 5
    ecf2 = lambda height: u32(1) + u32(0x0000FF) + u32(0xFF0000) + u32(200) + u32(height)
    a = solid_ecf(20, 10, 0xFFFFFFFF)
    b = solid_ecf(20, 10, 0x80808080)
    write("ecf", "seed_primitive_two_shapes", primitive(a, b, 24, 12, shading, ecf2(0)))
    write("ecf", "seed_primitive_flat_taller", primitive(a, b"", 24, 12, flat, ecf2(30)))
    write("ecf", "seed_primitive_no_shapes", primitive(b"", b"", 8, 8, shading, ecf2(0)))
    write("ecf", "seed_primitive_shape_b_only", primitive(b"", b, 24, 12, shading, ecf2(0)))
    write("ecf", "seed_primitive_lengths_past_end", u8(1) + u32(16) + u32(5000) + u32(0) + u32(8) + u32(8))
    write("ecf", "seed_primitive_short_shading", primitive(a, b"", 24, 12, shading[:5], ecf2(0)))


def util():
    for name, text in [("plain", b"SGVsbG8sIHdvcmxkIQ=="), ("spaces", b"SGVs\r\nbG8s IHdv\tcmxk"),
                       ("partial_group", b"QUJDRA"), ("outside_alphabet", b"@@##$$!!"), ("empty", b"")]:
        write("base64", "seed_" + name, text)

    text = b"The quick brown fox jumps over the lazy dog. " * 20
    packed = zlib.compress(text)
    write("ezuncompress", "seed_fits", u32(len(text)) + packed)
    write("ezuncompress", "seed_too_small", u32(10) + packed)
    write("ezuncompress", "seed_cut", u32(len(text)) + packed[: len(packed) // 2])
    write("ezuncompress", "seed_empty_result", u32(0) + zlib.compress(b""))
    write("ezuncompress", "seed_not_zlib", u32(64) + b"not a zlib stream")

    for name, length, body in [("address_port", 0, b"192.168.1.10:8500"), ("address", 0, b"10.0.0.1"),
                               ("address_zero", 0, b"0.0.0.0:80"), ("address_big", 0, b"256.1.1.1:70000"),
                               ("hex", 4, b"1A2b"), ("hex_long", 24, b"FFFFFFFFFFFFFFFFFFFFFFFF"),
                               ("hex_negative", 0xF0, b"12"), ("hex_stop", 8, b"12zz")]:
        write("address", "seed_" + name, u8(length) + body)


def cmdline():
    for name, text in [
        ("loopback", b"/LOOPBACK:4000 /WNDDX:800 /WNDDY:600 /WNDX:10 /WNDY:20"),
        ("named", b'-systemid="home" -password="pw" -userid="me" -access="1234"'),
        ("sockfile", b"/SOCKFILE:/tmp/a b/c /FULL"),
        ("slash_modes", b"/USER:x/PASS:y/NAME:z"),
        ("socket", b"/SOCKET:3 /LOOPBACK"),
        ("unterminated_quote", b'-systemid="home -password="'),
        ("long_value", b"/NAME:" + b"n" * 400),
        ("numbers", b"/WNDDX:-99999999999 /WNDDY:+12x /WNDX: /WNDY:2147483648"),
    ]:
        write("cmdline", "seed_" + name, text)


if __name__ == "__main__":
    session()
    login()
    serverlist()
    locator()
    ecf()
    util()
    cmdline()
