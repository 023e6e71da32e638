#!/usr/bin/env python3
"""Writes the committed seeds of tso_fuzz (selector byte, MSS and MTU as
big-endian u16, header offset, mapped length, fail byte, then the frame):
plain TCP frames cut at MTU 1500 whole, mapped in part, from a read-only
clone and with a failing allocation, one needing no cut, and VXLAN frames
cut late at MTU 1500, at 9000 with a smaller MSS, for a multi-destination
LTL, past the segment limit and on an offloading uplink. Packed here field
by field, independently of the module's writers.
    make_tso_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/tso]"""
import os
import struct
import sys

ACK, PSH, FIN = 0x10, 0x08, 0x01


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ipv4(src, dst, proto, payload, ident=0x1234, df=0x4000):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, df, 64, proto, 0, bytes(src), bytes(dst))
    return h[:10] + struct.pack("!H", csum(h)) + h[12:] + payload


def tcp(payload_len, flags):
    opts = bytes([1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2])
    h = struct.pack("!HHIIBBHHH", 40000, 5201, 0xFFFFF000, 0x01020304, (32 // 4) << 4, flags, 502, 0, 0) + opts
    return h + bytes((i * 7 + 3) & 0xFF for i in range(payload_len))


def ether(dst, src, payload, etype=0x0800):
    return bytes(dst) + bytes(src) + struct.pack("!H", etype) + payload


VM = [0, 0x50, 0x56, 0, 0, 0x3C]
PEER = [0, 0x50, 0x56, 0, 1, 1]


def plain(payload_len, flags=ACK):
    return ether(PEER, VM, ipv4([192, 168, 1, 1], [192, 168, 1, 2], 6, tcp(payload_len, flags)))


def vxlan(payload_len, flags=ACK):
    inner = plain(payload_len, flags)
    udp = struct.pack("!HHHH", 61500, 8472, 16 + len(inner), 0) + struct.pack("!B3xI", 8, 0x123456 << 8) + inner
    return ether([0, 0x11, 0x22, 0x33, 0x44, 0x55], [2, 0, 0, 0, 2, 8], ipv4([10, 0, 0, 1], [10, 0, 0, 200], 17, udp))


def seed(sel, mss, mtu, l3, mapped, fail, frame):
    return struct.pack("!BHHBBB", sel, mss, mtu, l3, mapped, fail) + frame


SEEDS = {
    "plain_3000": seed(0x01, 1448, 1500, 14, 0, 0, plain(3000, ACK | PSH | FIN)),
    "plain_mapped_14": seed(0x05, 1448, 1500, 14, 14, 0, plain(3000)),
    "plain_clone": seed(0x09, 1448, 1500, 14, 0, 0, plain(3000)),
    "plain_csum_mark": seed(0x21, 536, 1500, 14, 0, 0, plain(2000)),
    "plain_alloc_fails": seed(0x41, 1448, 1500, 14, 0, 1 << 2, plain(5000)),
    "plain_no_cut": seed(0x01, 1448, 1500, 14, 0, 0, plain(1434)),
    "vxlan_5000": seed(0x00, 1448, 1500, 0, 0, 0, vxlan(5000)),
    "vxlan_fin_tag": seed(0x02, 1448, 1500, 0, 0, 0, vxlan(3000, ACK | PSH | FIN)),
    "vxlan_mss_below": seed(0x00, 1448, 9000, 0, 0, 0, vxlan(3000)),
    "vxlan_multi_dest": seed(0x80, 8948, 9000, 0, 0, 0, vxlan(3000)),
    "vxlan_mapped_200": seed(0x04, 1448, 1500, 0, 200, 0, vxlan(3000)),
    "vxlan_49_segs": seed(0x00, 1000, 1500, 0, 0, 0, vxlan(48001)),
    "vxlan_offload": seed(0x10, 1448, 1500, 0, 0, 0, vxlan(5000)),
    "vxlan_alloc_fails": seed(0x40, 1448, 1500, 0, 0, 2 << 2, vxlan(5000)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "tso")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
