#!/usr/bin/env python3
"""Writes the committed seeds of ipsnoop_ops_fuzz (the input format is
ipsnoop_ops_fuzz.cpp's: selector byte, then the buffer): tag records of one
and two ports (one beyond the table), export buffers of 1 and 3 records in
each mode, an aging buffer of one record, a zeroed and a named address
record, and a port-table request.
    make_ipsnoop_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/ipsnoop]"""
import os
import struct
import sys


def tags(sgt, action, ltls):
    return struct.pack("<HIHHII", 1, 2, sgt, 0, action, len(ltls)) + b"".join(struct.pack("<I", l) for l in ltls)


def export(n, start, mode):
    return struct.pack("<IIIB", n, start, 0, mode) + bytes(29 * n)


def record(ip, ltl, bd):
    return struct.pack("<IIHBBI", ip, ltl, 0, 0, 0, bd) + bytes(6)


SEEDS = {
    "tags_one": bytes([0]) + tags(3001, 0, [50]),
    "tags_two": bytes([0]) + tags(7, 1, [51, 600]),
    "export_0": bytes([1]) + export(3, 0, 0),
    "export_1": bytes([1]) + export(3, 2, 1),
    "export_2": bytes([1]) + export(1, 0, 2),
    "age": bytes([2]) + export(1, 0, 0),
    "next_first": bytes([3]) + record(0, 0, 0),
    "next_named": bytes([3]) + record(0x0A080007, 51, 11),
    "port_table": bytes([4]) + struct.pack("<III", 0, 52, 0) + bytes(108),
    "address_of": bytes([5]) + record(0, 50, 10),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "ipsnoop")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
