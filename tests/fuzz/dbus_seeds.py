#!/usr/bin/env python3
"""Writes the seeds of dbus_decap_fuzz into a folder (the input format is
dbus_decap_fuzz.cpp's: selector byte, frame): frames the supervisor sends to
the in-band port, flooded and directed, of both versions and in an upgrade,
and frames of a virtual machine to be wrapped, among them IGMPv3 reports
big enough to be split.
    dbus_seeds.py OUT-FOLDER"""
import os
import struct
import sys

INB = bytes.fromhex("02c419000001")
SUP0 = bytes.fromhex("001122334455")


def crc16(data):
    c = 0xFFFF
    for x in data:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


def wrapped(src, dst, status, vlan, inner, dbus_type=1, version=1):
    total = 54 + len(inner)
    w = [src, dst, 0, dbus_type << 8 | status << 12 | version << 20, vlan | (total - 32) << 16, 0, 0]
    w.append(crc16(b"".join(struct.pack("<I", v) for v in w) + b"\0\0"))
    outer = INB + SUP0 + struct.pack(">H", total - 14) + bytes.fromhex("aaaa0302a7c30115")
    return outer + struct.pack(">8I", *w) + inner


def ether(dst, ethertype, payload):
    return bytes.fromhex(dst) + bytes.fromhex("005056000001") + struct.pack(">H", ethertype) + payload


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack(">%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def igmpv3_report(records):
    recs = b"".join(struct.pack(">BBHI", 4, 0, 0, 0xEF000000 + i) for i in range(records))
    igmp = struct.pack(">BBHI", 0x22, 0, 0, records) + recs
    igmp = igmp[:2] + struct.pack(">H", csum(igmp)) + igmp[4:]
    ip = struct.pack(">BBHHHBBH4s4s", 0x46, 0xC0, 24 + len(igmp), 0, 0, 1, 2, 0,
                     bytes([10, 0, 0, 1]), bytes([224, 0, 0, 22])) + bytes([0x94, 4, 0, 0])
    ip = ip[:10] + struct.pack(">H", csum(ip)) + ip[12:]
    return ether("01005e000016", 0x0800, ip + igmp)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    plain = ether("005056000002", 0x88B5, bytes(range(46)))
    lacp = ether("0180c2000002", 0x8809, bytes(46))
    seeds = [
        (0x00, wrapped(0x31, 5, 0, 10, plain)),
        (0x00, wrapped(0x31, 0, 1, 0, plain)),
        (0x00, wrapped(1, 0, 1, 10, igmpv3_report(3))),
        (0x04, wrapped(0x31, 0x7000000, 0, 10, plain)),
        (0x01, wrapped(0x31, 0x1A000300, 0, 10, lacp)),
        (0x00, wrapped(0x31, 5, 0, 10, plain, dbus_type=3)),
        (0x00, wrapped(0x31, 5, 0, 10, plain, version=2)),
        (0x20, plain),
        (0xA0, ether("03a7c3cccccc", 0x88B5, bytes(46))),
        (0x20, igmpv3_report(175)),
        (0x21, igmpv3_report(180)),
        (0x20, igmpv3_report(1)),
    ]
    for i, (sel, frame) in enumerate(seeds):
        with open(os.path.join(out, "seed-%02d" % i), "wb") as f:
            f.write(bytes([sel]) + frame)


if __name__ == "__main__":
    main()
