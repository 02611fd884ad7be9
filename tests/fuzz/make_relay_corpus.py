#!/usr/bin/env python3
"""Writes the seed inputs of the relay reply fuzz target (relay_reply_fuzz.cpp).

Each input is one flag byte (bit 0: a kind-18 datagram answers an entry
request) followed by the datagram: every reply kind at its length, one byte
short, with trailing bytes, with a bad address family, and list entries
with texts the reader must refuse.

Run from the repository root: python3 tests/fuzz/make_relay_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "relay_reply")


def address(port=40000, ip=(10, 1, 2, 3), family=2):
    return struct.pack("<H", family) + struct.pack(">H", port) + bytes(ip) + bytes(8)


def entry(name, host, port):
    return bytes([18]) + name.ljust(64, b"\0")[:64] + host.ljust(128, b"\0")[:128] + struct.pack("<H", port)


SEEDS = {
    "addr_reply": (0, bytes([11]) + address() + struct.pack("<I", 0x12345678)),
    "find_ack": (0, bytes([3]) + address()),
    "find_direct": (0, bytes([14]) + address(2198, (192, 168, 1, 20))),
    "find_turn": (0, bytes([13]) + struct.pack("<IH", 0xDEADBEEF, 1443)),
    "find_nack": (0, bytes([4])),
    "hello_ack": (0, bytes([7])),
    "params_ack": (0, bytes([23])),
    "list_header": (0, bytes([18]) + struct.pack("<II", 0, 3)),
    "list_entry": (1, entry(b"North", b"relay.example", 8500)),
    "list_entry_long_name": (1, entry(b"n" * 64, b"h", 1)),
    "list_entry_full_host": (1, entry(b"N", b"h" * 128, 1)),
    "list_entry_comma": (1, entry(b"N", b"a,b", 1)),
    "list_entry_newline": (1, entry(b"N\nM", b"h", 1)),
    "addr_reply_short": (0, bytes([11]) + address()),
    "find_ack_not_ipv4": (0, bytes([3]) + address(family=23)),
    "find_turn_short": (0, bytes([13, 1, 2, 3, 4, 5])),
    "list_header_as_entry": (1, bytes([18]) + struct.pack("<II", 0, 3)),
    "trailing_bytes": (0, bytes([14]) + address() + b"\xaa" * 40),
    "request_kind": (0, bytes([10, 0, 0, 0, 0])),
    "data_kind": (0, bytes([128, 0, 0, 1, 2, 3])),
    "empty": (0, b""),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (flag, datagram) in SEEDS.items():
        with open(os.path.join(OUT, "seed_" + name), "wb") as f:
            f.write(bytes([flag]) + datagram)


if __name__ == "__main__":
    main()
