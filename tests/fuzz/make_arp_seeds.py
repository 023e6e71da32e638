#!/usr/bin/env python3
"""Writes the committed seeds of arp_input_fuzz (the input format is
arp_input_fuzz.cpp's: selector byte, then a port and VLAN byte and a frame,
an answer buffer, or an operation byte and its record): ARP requests,
gratuitous requests and replies on each VLAN from each port, an answer of
two elements and four bytes more, and one record of each operation.
    make_arp_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/arp]"""
import os
import struct
import sys


def arp(op, sha, spa, tpa, dst=b"\xff" * 6):
    eth = dst + sha + b"\x08\x06"
    body = struct.pack(">HHBBH", 1, 0x0800, 6, 4, op) + sha + spa + b"\x00" * 6 + tpa
    frame = eth + body
    return frame + b"\x00" * (60 - len(frame))


VM = bytes([0x00, 0x50, 0x56, 0, 0x30, 5])
A, B = bytes([10, 30, 0, 5]), bytes([10, 30, 0, 1])


def entry(ip, mac=b"\x00" * 6):
    return struct.pack("<IIH", 0, ip, 0) + mac + bytes(12)


SEEDS = {}
for port in (0, 1):
    for role in range(4):
        sel = bytes([0, port | role << 1])
        SEEDS["request_%d_%d" % (port, role)] = sel + arp(1, VM, A, B)
        SEEDS["garp_%d_%d" % (port, role)] = sel + arp(1, VM, A, A)
        SEEDS["reply_%d_%d" % (port, role)] = sel + arp(2, VM, A, B, dst=VM)
SEEDS["answer_20"] = bytes([1]) + struct.pack("<IIII", 50, 0x0a1e0005, 999, 0x0a1e0006) + b"\x01\x02\x03\x04"
SEEDS["add"] = bytes([2, 0]) + entry(0x0a1e0009, VM)
SEEDS["del"] = bytes([2, 1]) + entry(0x0a1e0009)
SEEDS["next"] = bytes([2, 2]) + entry(0)
SEEDS["get"] = bytes([2, 3]) + entry(0x0a1e0009)
SEEDS["resolve"] = bytes([2, 4]) + struct.pack("<IHHIII", 6, 1, 0, 0x0a1e0009, 1, 0xcacabeef) + bytes(8)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "arp")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
