#!/usr/bin/env python3
"""Writes the committed seeds of vnet_hdr_fuzz (one read of a tap-vnet
device: the little-endian virtio-net header, then the frame): a frame with
no requests, a short one, a tagged one, TCP and UDP checksums left open as
the module takes them, an ICMP checksum completed here, TCP GSO packets over
IPv4 and IPv6 larger than a receive slot, one of a single segment, a
verified checksum, and GSO of UDP and ECN-marked GSO, which are refused.
Packed here
field by field, independently of the stand-in's reader.
    make_vnethdr_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/vnethdr]"""
import os
import struct
import sys


def vnet(flags, gso, hdr_len, gso_size, start, offset):
    return struct.pack("<BBHHHH", flags, gso, hdr_len, gso_size, start, offset)


def ipv4(proto, payload):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, 0x4000, 64, proto, 0, bytes([192, 168, 1, 1]),
                    bytes([192, 168, 1, 2]))
    s = sum(struct.unpack("!10H", h))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return h[:10] + struct.pack("!H", ~s & 0xFFFF) + h[12:] + payload


def ipv6(proto, payload):
    return struct.pack("!IHBB", 0x60000000, len(payload), proto, 64) + bytes([0xFD] + [0] * 14 + [1]) + \
        bytes([0xFD] + [0] * 14 + [2]) + payload


def ether(payload, tag=None, ethertype=0x0800):
    h = bytes([0, 0x50, 0x56, 0, 1, 1, 0, 0x50, 0x56, 0, 0, 0x3C])
    if tag is not None:
        h += struct.pack("!HH", 0x8100, tag)
    return h + struct.pack("!H", ethertype) + payload


def tcp(n):
    return struct.pack("!HHIIBBHHH", 40000, 5201, 1, 2, 5 << 4, 0x10, 502, 0, 0) + bytes(i & 0xFF for i in range(n))


def udp(n):
    return struct.pack("!HHHH", 5000, 53, 8 + n, 0) + bytes(n)


SEEDS = {
    "plain": vnet(0, 0, 0, 0, 0, 0) + ether(ipv4(6, tcp(100))),
    "short": vnet(0, 0, 0, 0, 0, 0) + ether(ipv4(17, udp(4))),
    "tagged": vnet(0, 0, 0, 0, 0, 0) + ether(ipv4(6, tcp(100)), tag=0x2064),
    "tcp_csum": vnet(1, 0, 0, 0, 34, 16) + ether(ipv4(6, tcp(300))),
    "udp_csum_tagged": vnet(1, 0, 0, 0, 38, 6) + ether(ipv4(17, udp(300)), tag=100),
    "icmp_csum": vnet(1, 0, 0, 0, 34, 2) + ether(ipv4(1, bytes([8, 0, 0, 0, 0, 1, 0, 1]) + bytes(56))),
    "tcp_gso": vnet(1, 1, 54, 1448, 34, 16) + ether(ipv4(6, tcp(6000))),
    "udp_gso": vnet(1, 3, 42, 1472, 34, 6) + ether(ipv4(17, udp(3000))),
    "tcp6_gso": vnet(1, 4, 74, 1428, 54, 16) + ether(ipv6(6, tcp(9000)), ethertype=0x86DD),
    "tcp_gso_one_segment": vnet(1, 1, 54, 1448, 34, 16) + ether(ipv4(6, tcp(1000))),
    "tcp_gso_ecn": vnet(1, 0x81, 54, 1448, 34, 16) + ether(ipv4(6, tcp(6000))),
    "data_valid": vnet(2, 0, 0, 0, 0, 0) + ether(ipv6(17, udp(200)), ethertype=0x86DD),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus",
                                                             "vnethdr")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
