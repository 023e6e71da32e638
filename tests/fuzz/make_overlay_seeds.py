#!/usr/bin/env python3
"""Writes the committed seeds of overlay_ops_fuzz (the input format is
overlay_ops_fuzz.cpp's: selector byte, u32 argument, then the buffer): an
interface given an address, changed and taken away, the listing and counter
reads, a flow's interface, VTEPs added, read back, marked, swept and removed,
and the sequence numbers advanced one by one and in a batch.
    make_overlay_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/overlay]"""
import os
import struct
import sys


def seed(sel, arg, buf=b""):
    return bytes([sel]) + struct.pack("<I", arg) + buf


def vtep(ip, flags=0):
    return struct.pack("<IIB3x", ip, flags, 0)


SEEDS = {
    "address": seed(0, 100, struct.pack("<IB3x", 0x0A000001, 0)),
    "address_zero": seed(0, 101, struct.pack("<IB3x", 0, 0)),
    "next_first": seed(1, 0xFFFFFFFF, bytes(4)),
    "info": seed(2, 100, bytes(20)),
    "port_stats": seed(3, 100, bytes(224)),
    "interface_off": seed(4, 104, struct.pack("<I", 0)),
    "bd_stats": seed(5, 100, struct.pack("<I", 2)),
    "encap": seed(6, 0, bytes([0, 0x50, 0x56, 1, 2, 3]) + bytes(10)),
    "vtep_next": seed(7, 2, vtep(0)),
    "vtep_add": seed(8, 2, vtep(0x0B000001, 2)),
    "vtep_remove": seed(9, 2, vtep(0x0B000001)),
    "dirty": seed(10, 0, struct.pack("<I", 0)),
    "sweep": seed(11, 1, struct.pack("<I", 0)),
    "dsn_batch": seed(12, 0, struct.pack("<III", 2, 11, 12)),
    "dsn_batch_short": seed(12, 0, struct.pack("<II", 50, 11)),
    "dsn_all": seed(13, 0),
}

out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/overlay"
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
