#!/usr/bin/env python3
"""Writes the committed seeds of nf_export_fuzz (the input format is
nf_export_fuzz.cpp's: a u8 road, then the aged-record buffer {u32 table, u32
block count, blocks of {u32 monitor id, u32 record count, u32 record size,
records}}): a poll of both monitors' blocks, a failed poll, a notification of
one block, a block of the monitor without exporter first, and a block whose
records run past its buffer.
    make_nfexport_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/nfexport]"""
import os
import struct
import sys

SIZE = 20   # the monitors' records


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def record(i):
    return bytes([10, 0, 0, i & 0xFF, 10, 0, 1, 1, 17, 0]) + struct.pack(">HH", 1024 + i, 53) + bytes(2) + words(i + 1)


def block(monitor, n, size=SIZE, claimed=None):
    return words(monitor, n if claimed is None else claimed, size) + b"".join(record(i)[:size].ljust(size, b"\0")
                                                                             for i in range(n))


def aged(*blocks, count=None):
    return words(1, len(blocks) if count is None else count) + b"".join(blocks)


seeds = {
    "poll": b"\x00" + aged(block(1, 3), block(1, 70)),
    "refused": b"\x02" + aged(block(1, 2)),
    "note": b"\x01" + aged(block(1, 5)),
    "noexporter": b"\x00" + aged(block(2, 2), block(1, 2)),
    "past": b"\x01" + aged(block(1, 2, claimed=9)),
}
out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/nfexport"
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
