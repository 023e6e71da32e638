#!/usr/bin/env python3
"""Writes the committed seeds of nfconf_fuzz (the input format is
nfconf_fuzz.cpp's: records, each a u16 header of its length, bit 15 for
operation 189): a five-tuple monitor with its attributes, definition and build
on the input of LTL 50 and the output of LTL 51; the same with the monitor's
cache size 0; a workspace cache of one entry; an immediate cache whose input
program gives its record back with command 137; and a removal.
    make_nfconf_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/nfconf]"""
import os
import struct
import sys


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def rec(monitor_id, dtype, payload, remove=False):
    body = words(monitor_id, dtype) + payload
    return struct.pack("<H", len(body) | (0x8000 if remove else 0)) + body


def flow_mon(mid, size, cache_type=1):
    b = bytearray(475)
    b[0:4] = b"mon1"
    b[128:140] = words(mid, size, cache_type)
    return bytes(b)


def attr():
    return bytes(64) + words(60, 15, 1800)


def if_cfg(ltl, direction):
    return words(ltl) + bytes([1, 0, 0, 0]) + words(direction, 1) + bytes(64)


def flow_def():
    fields = [(74, 1, 4, 28), (77, 1, 4, 32), (28, 1, 1, 36), (25, 1, 1, 37), (111, 1, 2, 38), (112, 1, 2, 40),
              (159, 2, 4, 44), (157, 2, 4, 48), (175, 2, 4, 52)]
    flist = words(2, 0) + struct.pack("<H", 0) + words(0, 0, len(fields))
    flist += b"".join(words(1, f, k, s, o, 0) for f, k, s, o in fields)
    return words(7, 28, 6, 3, 0, 16, 12, 0, 56, 0) + flist


def program(cmds):
    code = b"".join(words(*c) for c in cmds)
    return words(9, len(code)) + code


KEY = [(36, 28, 4, 0), (0, 32, 4, 0), (0, 36, 1, 0), (0, 37, 1, 0), (38, 0, 0, 0), (41, 38, 2, 0), (0, 40, 2, 0),
       (42, 44, 1, 0), (37, 0, 0, 0)]


def main_cmds(end_new, end_old):
    return [(133, 0, 0, 4), (98, 44, 4, 0), (0, 48, 4, 0), (121, 52, 4, 0), (end_new, 0, 0, 0), (116, 44, 4, 0),
            (0, 48, 4, 0), (121, 52, 4, 0), (end_old, 0, 0, 0)]


def build(input_last=((134, 0, 0, 1), (136, 0, 0, 0), (137, 0, 0, 0))):
    progs = [program([]) for _ in range(12)]
    progs[4] = program(KEY + main_cmds(135, 135))
    progs[5] = program(list(input_last))
    progs[11] = program(KEY + main_cmds(136, 137))
    body = b"".join(progs)
    return words(10, 8 + len(body)) + body


def session(size, cache_type=1, **kw):
    return (rec(1, 11, flow_mon(1, size, cache_type)) + rec(1, 13, attr()) + rec(1, 7, flow_def()) + rec(1, 10, build(**kw))
            + rec(1, 12, if_cfg(50, 0)) + rec(1, 12, if_cfg(51, 1)))


out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "nfconf")
os.makedirs(out, exist_ok=True)
seeds = {
    "install": session(64),
    "size_zero": session(0),
    "workspace_one": session(1, 4),
    "immediate_137": session(8, 3, input_last=[(137, 0, 0, 0)]),
    "remove": rec(2, 12, if_cfg(50, 0), remove=True),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
