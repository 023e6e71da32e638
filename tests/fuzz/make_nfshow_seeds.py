#!/usr/bin/env python3
"""Writes the committed seeds of nfshow_fuzz (the input format is
nfshow_fuzz.cpp's: calls, each a u8 operation choice, a u32 argument, a u16
buffer length and the buffer): an aging poll; a page of entries of each
processor; the statistics, the monitor walk and the monitors of the port; and
the three dumps.
    make_nfshow_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/nfshow]"""
import os
import struct
import sys

OPS = [195, 196, 197, 198, 228, 291, 292, 293, 294, 295, 296, 376]


def call(op, arg, buf=b""):
    return struct.pack("<BIH", OPS.index(op), arg, len(buf)) + buf


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def page(cpu, start, max_, monitor):
    return words(0, start, cpu, 0, max_, 80, monitor) + bytes(10 * 80)


seeds = {
    "age": call(195, 0, bytes(16384)),
    "pages": call(196, 0, page(0, 0, 2, 1)) + call(196, 0, page(1, 2, 10, 2)) + call(196, 0, page(0, 9, 10, 1)),
    "stats": call(198, 0, bytes(4)) + call(228, 0, words(1, 1, 0)) + call(197, 0, words(2) + bytes(140))
    + call(293, 0, bytes(780)),
    "monitors": call(376, 0, words(65535)) + call(291, 0, words(0, 1) + bytes(92)) + call(292, 50, bytes(148)),
    "dumps": call(294, 50) + call(295, 50) + call(296, 50),
}
out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/nfshow"
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
