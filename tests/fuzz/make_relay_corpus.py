#!/usr/bin/env python3
"""Writes the seed inputs of the relay reply fuzz target (relay_reply_fuzz.cpp).

Each input is one flag byte (bit 0: a kind-18 datagram answers an entry
request) followed by the datagram: every reply kind at its length, one byte
short, with trailing bytes, with a bad address family, and list entries
with texts the reader must refuse.

The relay set-up target (relay_connect_fuzz.cpp) takes a step byte (0 the
probe, 1 FIND, 2 hole punching, 3 ConnectByName; +4 symmetric NAT) and the
answers to the viewer's datagrams, each a control byte (bits 0-1 sender: 0
the one asked, 1 a stranger, 2 the other server, 3 the controller; bits 2-6
delay in 50 ms; bit 7 the next answer goes with it), a u16 length and the
datagram. Every address in them is on this machine.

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


OUT_CONNECT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "relay_connect")
PROBE, FIND, HELLO, CONNECT, SYMMETRIC = 0, 1, 2, 3, 4
ASKED, STRANGER, OTHER, CONTROLLER, WITH_NEXT = 0, 1, 2, 3, 0x80
SERVERS = [(b"127.0.0.1", 8500, b"A"), (b"127.0.0.2", 8500, b"B")]


def checksum(entries):
    total = 0
    for host, port, name in entries:
        total += sum(host.ljust(128, b"\0")) + sum(struct.pack("<i", port)) + sum(name.ljust(64, b"\0"))
    return total & 0xFFFFFFFF


def answer(datagram, sender=ASKED, delay=2, with_next=False):
    control = sender | (delay << 2) | (WITH_NEXT if with_next else 0)
    return bytes([control]) + struct.pack("<H", len(datagram)) + datagram


def addr_reply(port, total=None, ip=(127, 0, 0, 9)):
    return bytes([11]) + address(port, ip) + struct.pack("<I", checksum(SERVERS) if total is None else total)


def connect_seeds():
    ok_probe = answer(addr_reply(40000)) + answer(addr_reply(40000))
    symmetric_probe = answer(addr_reply(40000)) + answer(addr_reply(40001))
    listing = [(b"127.0.0.4", 8500, b"C"), (b"127.0.0.5", 8501, b"D")]
    s = {
        "probe_same_port": bytes([PROBE]) + ok_probe,
        "probe_port_changes": bytes([PROBE]) + symmetric_probe,
        "probe_strangers_first": bytes([PROBE]) + answer(addr_reply(1), STRANGER, 1, True) + answer(addr_reply(40000))
        + answer(addr_reply(2), OTHER, 1, True) + answer(addr_reply(40000)),
        "probe_one_silent": bytes([PROBE]) + answer(addr_reply(40000)) + answer(b"", delay=31) * 5,
        "probe_short_reply": bytes([PROBE]) + answer(addr_reply(40000)[:10]) + answer(addr_reply(40000)),
        "probe_list_transfer": bytes([PROBE]) + answer(addr_reply(40000, 7)) + answer(entry_header(2))
        + answer(entry(b"C", b"127.0.0.4", 8500))
        + answer(entry(b"D", b"127.0.0.5", 8501)) + answer(addr_reply(40000, checksum(listing)))
        + answer(addr_reply(40000, checksum(listing))),
        "probe_list_lies": bytes([PROBE]) + answer(addr_reply(40000, 7)) + answer(entry_header(400))
        + answer(entry(b"C,", b"127.0.0.4", 8500)) + answer(entry(b"", b"", 0)) + ok_probe,
        "find_direct": bytes([FIND]) + answer(bytes([14]) + address(1, (127, 0, 0, 1))),
        "find_turn": bytes([FIND]) + answer(bytes([13]) + struct.pack("<IH", 0xDEADBEEF, 1)),
        "find_ack": bytes([FIND | SYMMETRIC]) + answer(bytes([3]) + address(5000, (127, 0, 0, 3))),
        "find_nack_then_ack": bytes([FIND]) + answer(bytes([4])) + answer(bytes([3]) + address(5000, (127, 0, 0, 3))),
        "find_not_ipv4": bytes([FIND]) + answer(bytes([3]) + address(5000, (127, 0, 0, 3), family=23)),
        "find_strays": bytes([FIND]) + answer(bytes([4]), STRANGER, 0, True) + answer(bytes([7]), OTHER, 0, True)
        + answer(bytes([14]) + address(1, (127, 0, 0, 1))),
        "hello_ack": bytes([HELLO]) + answer(bytes([7]), CONTROLLER),
        "hello_late": bytes([HELLO]) + answer(b"", STRANGER) * 4 + answer(bytes([7]), CONTROLLER, 30),
        "hello_params": bytes([HELLO]) + answer(bytes([22]) + bytes(24), CONTROLLER, 1, True)
        + answer(bytes([6]), CONTROLLER),
        "connect_direct": bytes([CONNECT]) + ok_probe + answer(bytes([14]) + address(1, (127, 0, 0, 1))),
        "connect_turn": bytes([CONNECT]) + ok_probe + answer(bytes([13]) + struct.pack("<IH", 1, 1)),
        "connect_punched": bytes([CONNECT]) + symmetric_probe + answer(bytes([3]) + address(5000, (127, 0, 0, 3)))
        + answer(bytes([7]), CONTROLLER) + answer(bytes([23]), CONTROLLER),
        "connect_nothing": bytes([CONNECT]),
        "empty": b"",
    }
    return s


def entry_header(count):
    return bytes([18]) + struct.pack("<II", 0, count)


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, "seed_" + name), "wb") as f:
            f.write(data)


def main():
    write(OUT, {name: bytes([flag]) + datagram for name, (flag, datagram) in SEEDS.items()})
    write(OUT_CONNECT, connect_seeds())


if __name__ == "__main__":
    main()
