#!/usr/bin/env python3
"""Writes the seeds of the evb fuzz target (tests/fuzz/corpus/evb): runs of
notification-34 pieces, each a little-endian u16 size and the piece (an
8-byte head: u32 LTL, u16 VLAN, u16 length << 1 | last; then the data: the
frame's addresses, two unfilled bytes, the ECP header in network order, the
sequence in host order, the payload)."""
import os
import struct
import sys

STATION = bytes.fromhex("005056000008")
BRIDGE = bytes.fromhex("001122334455")


def frame(hdr, seq, payload):
    return STATION + BRIDGE + b"\0\0" + struct.pack(">H", hdr) + struct.pack("<H", seq) + payload


def pieces(data, ltl=20):
    out = b""
    at = 0
    while True:
        n = min(1015, len(data) - at)
        last = at + n == len(data)
        p = struct.pack("<IHH", ltl, 7, (n << 1) | int(last)) + data[at:at + n] + (b"\0" if last else b"")
        out += struct.pack("<H", len(p)) + p
        at += n
        if last:
            return out


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "evb")
    os.makedirs(root, exist_ok=True)
    seeds = {
        "request": pieces(frame(0x1001, 5, bytes(range(40)))),
        "repeat": pieces(frame(0x1001, 5, b"x" * 20)) * 2,
        "ack": pieces(frame(0x1401, 1, bytes(46))),
        "two_pieces": pieces(frame(0x1001, 9, bytes(i & 0xFF for i in range(1496)))),
        "unknown_op": pieces(frame(0x1801, 3, b"abc")),
    }
    for name, data in seeds.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
