#!/usr/bin/env python3
"""Writes the committed seeds of nfserial_fuzz (the input format is
nfserial_fuzz.cpp's: a selector byte, then the record): flow definitions of
three fields and of none, a field list, one field, a build of twelve programs
with two of them filled, and a program of three commands.
    make_nfserial_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/nfserial]"""
import os
import struct
import sys


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def field(fid, kind, size, offset, param=0):
    return words(1, fid, kind, size, offset, param)


def field_list(fields):
    return words(2, 0) + struct.pack("<H", 0x0100) + words(len(fields), 0, len(fields)) + b"".join(fields)


def flow_def(fields, key_size, record_size):
    return words(7, 28, 1, len(fields) - 1, 0, key_size, 8, 0, record_size, 0) + field_list(fields)


def program(cmds):
    code = b"".join(words(*c) for c in cmds)
    return words(9, len(code)) + code


def build(programs):
    body = b"".join(programs)
    return words(10, 8 + len(body)) + body


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/nfserial"
    os.makedirs(out, exist_ok=True)
    three = [field(74, 1, 4, 28), field(77, 1, 4, 32), field(174, 2, 4, 36)]
    cmds = [(1, 28, 4, 0), (2, 32, 4, 0), (133, 0, 0, 0)]
    progs = [program([])] * 12
    progs[4] = program(cmds)
    progs[10] = program(cmds)
    seeds = {
        "def_three": bytes([0]) + flow_def(three, 8, 48),
        "def_none": bytes([0]) + words(7, 28, 0, 0, 0, 0, 0, 0, 28, 0) + field_list([]),
        "list": bytes([1]) + field_list(three),
        "field": bytes([2]) + field(175, 2, 4, 40),
        "build": bytes([3]) + build(progs),
        "program": bytes([4]) + program(cmds),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
