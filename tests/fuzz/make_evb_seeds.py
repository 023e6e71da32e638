#!/usr/bin/env python3
"""Writes the seeds of the evb fuzz target (tests/fuzz/corpus/evb): runs of
notification-34 pieces (VDP PDUs of the bridge among them, for the target's
VSIs of segments 5000 to 5002), each a little-endian u16 size and the piece (an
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


def tlv(t, v):
    return struct.pack(">H", (t << 9) | len(v)) + v


MGR = tlv(5, bytes(16))


def vsi(t, status, seg, vid, ip=None, count=1):
    mac = bytes.fromhex("005056aabb") + bytes([seg - 4999])
    v = bytes([status, 0, 0, 0, 0, 4]) + bytes(6) + struct.pack(">I", seg) + mac
    v += bytes([244 if ip is not None else 4]) + struct.pack(">HI", count, seg) + mac + struct.pack(">H", vid)
    if ip is not None:
        v += bytes([0, 1, 4]) + struct.pack(">I", ip)
    return tlv(t, v)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "evb")
    os.makedirs(root, exist_ok=True)
    seeds = {
        "request": pieces(frame(0x1001, 5, bytes(range(40)))),
        "repeat": pieces(frame(0x1001, 5, b"x" * 20)) * 2,
        "ack": pieces(frame(0x1401, 1, bytes(46))),
        "two_pieces": pieces(frame(0x1001, 9, bytes(i & 0xFF for i in range(1496)))),
        "unknown_op": pieces(frame(0x1801, 3, b"abc")),
        "vdp_assoc_244": pieces(frame(0x1001, 11, MGR + vsi(3, 0x40, 5001, 300, 0x0A000001))),
        "vdp_deassoc": pieces(frame(0x1001, 12, MGR + vsi(4, 0x40, 5000, 0))),
        "vdp_keep_error": pieces(frame(0x1001, 13, MGR + vsi(3, 0x48, 5000, 200) + vsi(3, 0x51, 5001, 0, 1))),
        "vdp_hostile": pieces(frame(0x1001, 14, MGR + vsi(3, 0x40, 5000, 200, count=2) + vsi(3, 0x40, 5001, 0)[:30] +
                                    tlv(0, b"x") + tlv(33, b"") + tlv(127, bytes(5)))),
        "vdp_short": pieces(frame(0x1001, 15, MGR[:17])),
    }
    for name, data in seeds.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
