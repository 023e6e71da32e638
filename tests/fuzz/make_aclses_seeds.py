#!/usr/bin/env python3
"""Writes the committed seeds of acl_session_fuzz (the input format is
acl_session_fuzz.cpp's: calls of a selector byte, an argument byte, a u16
length, little-endian, and that many bytes): a list downloaded with an
instance in the table in force, its counters collected and its instance
removed; a replacement with a clear and a switch; an aborted session and the
emptying of a table. The classifier pieces are the committed seeds of
hcuts_read_fuzz.
    make_aclses_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/aclses]"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
pieces = [open(os.path.join(here, "corpus", "hcuts", name), "rb").read() for name in ("header", "rules", "inner", "leaf")]

OPEN, ADD, REPLACE, ADD_PINST, DEL_PINST, NODE, VERIFY, COMMIT, ABORT = 0, 1, 3, 4, 5, 6, 10, 11, 12
STATS, GET_STATS, CLEANUP, SWITCH, ADD_VPINST = 15, 16, 17, 18, 13


def call(selector, arg=0, payload=b""):
    return struct.pack("<BBH", selector, arg, len(payload)) + payload


def policy(acl_id, numrules, root, stats=1, kind=0):
    return struct.pack("<IIBIIBI", acl_id, 0, stats, numrules, root, kind, 0)


def node(acl_id, piece):
    return struct.pack("<II", acl_id, 0) + piece


def pinst(ltl, direction, acl_id):
    return struct.pack("<IHBBIB", ltl, 0, direction, 0, acl_id, 0)


def download(acl_id, root, table=0, ltl=50):
    return (call(OPEN, table) + call(ADD, 0, policy(acl_id, 3, root)) +
            b"".join(call(NODE, 0, node(acl_id, p)) for p in pieces) + call(ADD_PINST, 0, pinst(ltl, 1, acl_id)) +
            call(VERIFY) + call(COMMIT))


def stats(kind, *roots):
    return call(STATS, 0, struct.pack("<IIB", 0, len(roots), kind) + b"".join(struct.pack("<I", r) for r in roots))


SEEDS = {
    "download": download(5, 77) + stats(1, 77, 500) + call(GET_STATS, 0, struct.pack("<I", 256)) +
                call(OPEN, 0) + call(DEL_PINST, 0, pinst(50, 1, 5)) + call(COMMIT),
    "replace": download(6, 66, 1) + call(OPEN, 1) + call(REPLACE, 0, policy(6, 3, 66, 0)) +
               b"".join(call(NODE, 0, node(6, p)) for p in pieces) + call(COMMIT) + stats(2, 66) +
               call(SWITCH, 1, struct.pack("<I", 0)),
    "abort": call(OPEN, 2) + call(ADD, 0, policy(7, 3, 88)) + call(NODE, 0, node(7, pieces[0])) +
             call(ADD_PINST, 0, pinst(51, 2, 7)) + call(ADD_VPINST, 0, struct.pack("<IHBI", 0, 10, 0, 3)) +
             call(ABORT) + download(8, 99, 2) + call(CLEANUP, 2),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "aclses")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
