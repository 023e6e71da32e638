#!/usr/bin/env python3
"""Writes the seeds of pdl_msg_fuzz (tests/fuzz/corpus/pdl): policy-download
messages in both header widths, each behind the byte that picks the width."""
import os
import struct
import sys

def tlv(width, t, v):
    f = ">HH" if width == 16 else ">II"
    return struct.pack(f, t, len(v)) + v

def array(width, items):
    return struct.pack(">I", len(items)) + b"".join(tlv(width, t, v) for t, v in items)

def message(width, opcode, user, payload, length=None):
    hdr = array(width, [(1, struct.pack(">I", 1)), (2, struct.pack(">I", 0)), (3, struct.pack(">I", opcode)),
                        (4, struct.pack(">I", user)), (5, struct.pack(">Q", 0x1122334455667788)),
                        (6, struct.pack(">Q", 77)), (7, struct.pack(">Q", 99))])
    n = len(payload) if length is None else length
    return array(width, [(1, hdr), (2, struct.pack(">I", n)), (3, payload)])

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "pdl")
os.makedirs(out, exist_ok=True)
seeds = {
    "open16": b"\x00" + message(16, 4, 3, b"\x01\x02\x03"),
    "verify32": b"\x01" + message(32, 16, 6, bytes(300)),
    "short_len16": b"\x00" + message(16, 19, 4, b"abc", 1000),
    "empty32": b"\x01" + message(32, 22, 5, b""),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
