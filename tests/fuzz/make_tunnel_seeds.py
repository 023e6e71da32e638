#!/usr/bin/env python3
"""Writes the committed seeds of tunnel_rx_fuzz (selector byte, then the
frame): VXLAN to the first interface's address and to the segments' groups,
an outer header with options, a VNI without a domain, an inner VRRP
advertisement, multi-MAC clean frames announcing four and seven VTEPs, a
first fragment and a UDP length past the datagram.
Packed here field by field, independently of the module's writers.
    make_tunnel_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/tunnel]"""
import os
import struct
import sys


def csum(b):
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def ipv4(src, dst, proto, payload, options=b""):
    ihl = 5 + len(options) // 4
    h = struct.pack("!BBHHHBBH4s4s", 0x40 | ihl, 0, 20 + len(options) + len(payload), 0, 0, 64, proto, 0,
                    bytes(src), bytes(dst)) + options
    h = h[:10] + struct.pack("!H", csum(h)) + h[12:]
    return h + payload


def ether(dst, src, etype, payload):
    return bytes(dst) + bytes(src) + struct.pack("!H", etype) + payload


def vxlan(odst_mac, osrc, odst, vni, inner, options=b"", frag=0, udp_delta=0):
    udp = struct.pack("!HHHH", 61500, 8472, 16 + len(inner) + udp_delta, 0) + struct.pack("!B3xI", 8, vni << 8) + inner
    f = bytearray(ether(odst_mac, [0, 0x99, 0x88, 0x77, 0x66, 0x55], 0x0800, ipv4(osrc, odst, 17, udp, options)))
    if frag:
        f[20:22] = struct.pack("!H", frag)
        f[24:26] = b"\0\0"
        f[24:26] = struct.pack("!H", csum(bytes(f[14:34])))
    return bytes(f)


XMAC = [0x02, 0, 0, 0, 0x02, 0x08]
VM = [0, 0x50, 0x56, 0, 0, 0x3C]
REMOTE = [0, 0x50, 0x56, 0, 1, 1]
PEER = [10, 0, 0, 200]
inner_icmp = ether(VM, REMOTE, 0x0800, ipv4([10, 1, 0, 2], [10, 1, 0, 1], 1, bytes([8]) + bytes(63)))
vrrp = ether([1, 0, 0x5E, 0, 0, 0x12], [0, 0, 0x5E, 0, 1, 7], 0x0800, ipv4([10, 1, 0, 9], [224, 0, 0, 18], 112, bytes(20)))


def clean(count, carried):
    f = bytes([1, 0x80, 0xC2, 0, 0, 0x0E, 3, 0, 0, 0, 0, 1]) + bytes(10) + struct.pack("<IIHH", 0, 7, count, 0)
    return f + b"".join(struct.pack("!I", 0x0B000001 + i) for i in range(carried))


SEEDS = {
    "unicast": bytes([0]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x1000, inner_icmp),
    "group": bytes([0]) + vxlan([1, 0, 0x5E, 0, 0, 1], PEER, [239, 0, 0, 1], 0x1000, inner_icmp),
    "group_second_xface": bytes([1]) + vxlan([1, 0, 0x5E, 0, 0, 2], PEER, [239, 0, 0, 2], 0x1001, inner_icmp),
    "group_pinned": bytes([2]) + vxlan([1, 0, 0x5E, 0, 0, 1], PEER, [239, 0, 0, 1], 0x1000, inner_icmp),
    "options": bytes([0]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x1000, inner_icmp, bytes([1, 1, 1, 0])),
    "no_domain": bytes([0]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x777, inner_icmp),
    "vrrp": bytes([4]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x1000, vrrp),
    "clean_4": bytes([0]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x1000, clean(4, 4)),
    "clean_7": bytes([0]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x1000, clean(7, 7)),
    "first_fragment": bytes([0]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x1000, inner_icmp, frag=0x2000),
    "udp_length_past": bytes([0]) + vxlan(XMAC, PEER, [10, 0, 0, 1], 0x1000, inner_icmp, udp_delta=8),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "tunnel")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
