#!/usr/bin/env python3
"""Writes the seed inputs of the reliable-UDP fuzz target (rudp_fuzz.cpp).

Each input is a script: one operation byte (bits 0-5 modulo 6 choose it,
bit 6 is its flag) and the operation's fields:
  0 raw datagram        u16 length, the bytes
  1 data datagram       u16 sequence number, u16 payload length (flag: with
                        a u16 acknowledgement after it)
  2 read                u8 (count = value * 64 + 1)
  3 send                u16 byte count (modulo 8192)
  4 clock step          u8 (value * 40 ms), then the timer work (flag: quiet)
  5 acknowledgements    u8 count (modulo 9), u16 numbers

The parameters target (rudp_params_fuzz.cpp) takes a mode byte (bit 0:
values folded into range, bit 1: offered again halfway, bit 2: cut short)
and six i32 before the same script.

Run from the repository root: python3 tests/fuzz/make_rudp_corpus.py
Inputs that libFuzzer found crashing are added to the same folder by hand.
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "rudp")
OUT_PARAMS = OUT + "_params"

QUIET = 0x40


def raw(datagram):
    return bytes([0]) + struct.pack("<H", len(datagram)) + datagram


def data(seq, length, ack=None):
    if ack is None:
        return bytes([1]) + struct.pack("<HH", seq, length)
    return bytes([1 | 0x40]) + struct.pack("<HHH", seq, length, ack)


def read(units):
    return bytes([2, units])


def send(n):
    return bytes([3]) + struct.pack("<H", n)


def step(units, quiet=True):
    return bytes([4 | (QUIET if quiet else 0), units])


def acks(*numbers):
    return bytes([5, len(numbers)]) + b"".join(struct.pack("<H", n) for n in numbers)


def params(payload=509, hi_flight=24, lo_flight=8, hi_used=24, lo_used=4, slots=384):
    return bytes([22]) + struct.pack("<6i", payload, hi_flight, lo_flight, hi_used, lo_used, slots)


PUNCHED = params(1390, 24, 8, 128, 127, 512)


def seeds():
    s = {}
    s["empty"] = b""
    s["hello"] = raw(bytes([6]))
    s["hello_ack"] = raw(bytes([7]))
    s["bye"] = raw(bytes([8]))
    s["params_default"] = raw(params())
    s["params_punched"] = raw(PUNCHED)
    s["params_short"] = raw(PUNCHED[:-1])
    s["params_zero_slots"] = raw(params(slots=0))
    s["params_negative"] = raw(params(payload=-1, slots=-512))
    s["params_huge"] = raw(params(payload=0x7FFFFFFF, slots=0x7FFFFFFF))
    s["params_after_data"] = data(0, 10) + raw(PUNCHED) + read(255)
    s["ack_list_empty"] = raw(bytes([130]))
    s["ack_list_odd"] = raw(bytes([130, 0, 0, 0]))
    s["ack_list_nine"] = raw(bytes([130]) + bytes(18))
    s["data_short"] = raw(bytes([128, 0]))
    s["data_ack_short"] = raw(bytes([129, 0, 0, 0]))
    s["data_ack_empty"] = raw(bytes([129, 0, 0, 5, 0])) + read(1)
    s["data_full"] = data(0, 509) + read(10)
    s["data_over"] = data(0, 510) + read(10)
    s["data_ack_over"] = data(0, 508, ack=0) + read(10)
    s["data_seq_beyond_space"] = data(40000, 10) + data(65535, 10) + read(1)
    s["unknown_kind"] = raw(bytes([99, 1, 2, 3]))
    s["oversized_datagram"] = raw(bytes([128, 0, 0]) + bytes(2045))

    s["in_order"] = b"".join(data(i, 100) for i in range(20)) + read(255) + step(1)
    s["out_of_order"] = data(2, 50) + data(1, 50) + step(1) + read(3) + data(0, 50) + read(3)
    s["duplicates"] = data(0, 30) + read(1) + data(0, 30) + data(1, 30) + data(1, 30) + read(1) + step(1)
    s["near_wrap"] = data(32639, 10) + data(0, 10) + data(32000, 10) + read(4)
    s["window_fill"] = b"".join(data(i, 1) for i in range(381)) + data(381, 1) + read(0) + data(381, 1) + read(1)
    s["window_fill_punched"] = raw(PUNCHED) + b"".join(data(i, 1390) for i in range(512)) + read(255)
    s["bye_with_pending"] = data(0, 40) + raw(bytes([8])) + read(1) + read(1)

    s["send_and_retry_to_failure"] = send(100) + b"".join(step(126) for _ in range(12))
    s["send_full_window"] = send(8191) + send(8191)
    s["send_acked_in_order"] = send(3000) + acks(0, 1, 2, 3, 4, 5) + send(2000) + step(1)
    s["send_acked_out_of_order"] = send(5000) + acks(3) + step(3) + acks(1, 0) + step(50) + acks(2)
    s["burst_after_retry"] = send(509) + step(38) + send(509) + step(50) + step(50) + acks(0) + acks(1)
    s["piggyback"] = data(0, 10) + data(1, 10) + send(4000) + data(2, 100, ack=1) + data(3, 100, ack=0)
    s["acks_for_unsent"] = acks(0, 1, 2, 3, 4, 5, 6, 7) + send(10) + acks(60000, 32767)
    s["punched_send"] = raw(PUNCHED) + send(8000) + acks(0, 1, 2, 3, 4, 5) + step(1)
    s["params_then_bad_params"] = raw(PUNCHED) + raw(params(payload=10))
    return s


FOLD, AGAIN, CUT = 1, 2, 4


def offered(mode, payload=509, hi_flight=24, lo_flight=8, hi_used=24, lo_used=4, slots=384):
    return bytes([mode]) + struct.pack("<6i", payload, hi_flight, lo_flight, hi_used, lo_used, slots)


def params_seeds():
    traffic = (data(0, 100) + data(2, 100) + data(1, 100) + read(4) + send(6000) + step(10) + acks(0, 1, 2)
               + step(50, quiet=False) + read(200))
    s = {}
    s["default"] = offered(0) + traffic
    s["punched"] = offered(0, 1390, 24, 8, 128, 127, 512) + traffic
    s["smallest"] = offered(0, 16, 1, 0, 1, 0, 32) + traffic
    s["largest"] = offered(0, 2045, 4096, 4096, 4094, 4094, 4096) + traffic
    s["one_in_flight"] = offered(0, 100, 1, 1, 30, 30, 32) + send(2000) + step(40) + acks(0) + send(300) + traffic
    s["low_above_high"] = offered(0, 509, 8, 24, 24, 4, 384) + traffic
    s["used_past_slots"] = offered(0, 509, 24, 8, 383, 4, 384) + traffic
    s["negative"] = offered(0, -1, -2147483648, -1, -7, -8, -384) + traffic
    s["huge"] = offered(0, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647, 2147483647) + traffic
    s["zero"] = offered(0, 0, 0, 0, 0, 0, 0) + traffic
    s["folded_extremes"] = offered(FOLD, -1, 2147483647, -2147483648, 4093, 77, 4095) + traffic
    s["folded_small_window"] = offered(FOLD, 15, 31, 0, 29, 0, 0) + send(8000) + step(200) + traffic
    s["again_after_data"] = offered(AGAIN, 1000, 10, 5, 100, 50, 256) + traffic
    s["again_folded"] = offered(AGAIN | FOLD, 99, 99, 99, 99, 99, 99) + read(1) + traffic
    s["cut"] = offered(CUT) + traffic
    s["near_wrap"] = offered(0, 64, 30, 10, 30, 10, 33) + b"".join(data(s, 64) for s in range(0, 40)) + read(255)
    return s


def write(folder, blobs):
    os.makedirs(folder, exist_ok=True)
    for name, blob in blobs.items():
        with open(os.path.join(folder, "seed_" + name), "wb") as f:
            f.write(blob)


def main():
    write(OUT, seeds())
    write(OUT_PARAMS, params_seeds())


if __name__ == "__main__":
    main()
