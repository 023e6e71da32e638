#!/usr/bin/env python3
"""Writes the committed seeds of qos_queue_fuzz (the input format is
qos_queue_fuzz.cpp's: steps of a selector byte, a u32 argument and a u8
length with its bytes): queues added on uplinks and read back, cleared and
rated, a channel member added and removed, a tick, and the statistics reads
with short and long counts.
    make_qosqueue_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/qosqueue]"""
import os
import struct
import sys


def step(sel, arg, body=b""):
    return struct.pack("<BIB", sel, arg, len(body)) + body


def add(cls, ltl, bw=30, depth=0):
    return step(0, 0, struct.pack("<IIII", bw, depth, ltl, cls))


def cls(c):
    return struct.pack("<I", c)


def inst_req(pc, members):
    rec = struct.pack("<II", 1, len(members)) + b"".join(struct.pack("<I", m) for m in members)
    rec = rec.ljust(40, b"\0")
    desc = struct.pack("<QIBBBI", 3, 1, 5, 0, 0, pc)
    return rec + desc


def desc(use, ltl):
    return struct.pack("<QIBBBI", 3, 1, use, 0, 0, ltl)


SEEDS = {
    "add_read": add(1, 17) + add(2, 18, 50, 16) + step(1, 17, cls(1) + bytes(52)) + step(3, 17, cls(1))
    + step(7, 0) + step(7, 0) + step(2, 17, cls(1)),
    "refused": add(3072, 17) + add(1, 50) + add(9, 17) + add(1, 17, 0) + step(1, 60, cls(1)) + step(2, 49, cls(1)),
    "member": step(4, 20, inst_req(561, [18, 19, 20])) + step(5, 20, struct.pack("<I", 561))
    + step(5, 21, struct.pack("<I", 561)) + step(5, 20, struct.pack("<I", 600)) + step(8, 561) + step(8, 0),
    "member_overflow": step(4, 20, inst_req(561, list(range(17, 25))) .replace(struct.pack("<I", 8), struct.pack("<I", 200), 1)),
    "tick": add(1, 17) + add(2, 17, 60) + add(1, 18) + step(9, 0) + step(9, 0) + step(6, 17) + step(6, 99),
    "stats": step(10, 0, desc(5, 17) + bytes(160)) + step(11, 3, desc(5, 561) + bytes(20))
    + step(10, 4, desc(1, 50) + bytes(7)) + step(11, 4, desc(2, 3000) + bytes(40)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "qosqueue")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
