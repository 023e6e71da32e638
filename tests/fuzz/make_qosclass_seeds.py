#!/usr/bin/env python3
"""Writes the committed seeds of qos_class_fuzz (the input format is
qos_class_fuzz.cpp's: a count byte, that many policy nodes each behind a u16
length, little-endian, then a frame): class maps of every filter type,
match-any and match-all, a map nested in another, maps that name themselves
or each other, a policer node, flat maps whose walks the commit lays out (a
match-any map that matches at its third filter, maps that a type of unknown
length ends), over an IPv4/UDP frame and a frame that is not IP.
    make_qosclass_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/qosclass]"""
import os
import struct
import sys


def filt(ftype, value=b"", negate=0, fid=0):
    return struct.pack("<IBB", fid, negate, ftype) + value.ljust(20, b"\0")[:20]


def bmp(size, *bits):
    b = bytearray(size)
    for n in bits:
        b[n // 8] |= 1 << (n % 8)
    return struct.pack("<I", size) + bytes(b)


def ranges(ftype, *rs):
    return struct.pack("<IBBI", 0, 0, ftype, len(rs)) + b"".join(struct.pack("<II", lo, hi) for lo, hi in rs)


def classmap(op, *filters):
    return struct.pack("<B3xBBB", 0, op, 0, len(filters)) + b"".join(filters)


def policer():
    return struct.pack("<B3xQQQQIIB3x", 1, 10, 10, 20000, 20000, 1, 3, 0x03) + bytes(28)


def udp_frame(tos=0xB9, dport=5000):
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, tos, 20 + 8 + 20, 1, 0, 64, 17, 0, bytes([10, 1, 1, 1]), bytes([10, 2, 2, 2]))
    return bytes.fromhex("020000000002020000000001") + b"\x08\x00" + ip + struct.pack("!HHHH", 1234, dport, 28, 0) + bytes(20)


def seed(nodes, frame):
    return bytes([len(nodes) - 1]) + b"".join(struct.pack("<H", len(n)) + n for n in nodes) + frame


proto = lambda n, neg=0: filt(11, struct.pack("!H", n), neg)
SEEDS = {
    "every_type": seed([classmap(1, filt(0), filt(1, struct.pack("<I", 5)), filt(2, bmp(4, 0)), filt(3, bmp(8, 46)),
                                 filt(4, bmp(4, 5)), filt(5, bmp(8, 1)), filt(6, bmp(16, 127)), filt(10, bmp(4, 0)),
                                 proto(11), proto(14, 1)),
                        classmap(2, ranges(8, (64, 64), (0, 100)), ranges(9, (5000, 5010)))], udp_frame()),
    "nested": seed([classmap(2, filt(7, struct.pack("<I", 1))), classmap(1, filt(3, bmp(8, 46)))], udp_frame()),
    "self": seed([classmap(1, filt(7, struct.pack("<I", 0)))], udp_frame()),
    "each_other": seed([classmap(1, filt(7, struct.pack("<I", 1))), classmap(2, filt(7, struct.pack("<I", 0), 1))],
                       udp_frame()),
    "chain": seed([classmap(1, filt(7, struct.pack("<I", 1))), classmap(1, filt(7, struct.pack("<I", 2))),
                   classmap(1, filt(7, struct.pack("<I", 3))), classmap(1, filt(7, struct.pack("<I", 0)))], udp_frame()),
    "laid_out": seed([classmap(2, filt(12)), classmap(1, filt(3, bmp(8, 10)), filt(2, bmp(4, 2)), filt(3, bmp(8, 46))),
                      classmap(1, filt(0, b"", 1), filt(3, bmp(8, 46))), classmap(2)], udp_frame()),
    "policer_not_ip": seed([policer(), classmap(0)], bytes.fromhex("020000000002020000000001") + b"\x88\xb5" + bytes(46)),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "qosclass")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
