#!/usr/bin/env python3
"""Writes the committed seeds of acl_session_fuzz (the input format is
acl_session_fuzz.cpp's: calls of a selector byte, an argument byte, a u16
length, little-endian, and that many bytes): a list downloaded with an
instance in the table in force, its counters collected and its instance
removed; a replacement with a clear and a switch; an aborted session and the
emptying of a table; a VLAN access list published, attached, replaced and
released; flows made and read back by new-flow collection, listing and a
paged probe with the cookie it returned; a list whose two nodes name
each other, refused at verify beside the list in force. The classifier pieces are the committed seeds of
hcuts_read_fuzz.
    make_aclses_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/aclses]"""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
def hcuts_seeds(*names):
    return [open(os.path.join(here, "corpus", "hcuts", name), "rb").read() for name in names]


pieces = hcuts_seeds("header", "rules", "inner", "leaf")
loop_pieces = hcuts_seeds("header_two_nodes", "rules", "loop_a", "loop_b")

OPEN, ADD, REPLACE, ADD_PINST, DEL_PINST, NODE, VERIFY, COMMIT, ABORT = 0, 1, 3, 4, 5, 6, 10, 11, 12
STATS, GET_STATS, CLEANUP, SWITCH, ADD_VPINST, DEL_VPINST = 15, 16, 17, 18, 13, 14
ADD_VACL, REPLACE_VACL, DEL_VACL, FLOW, PROBE, DETAIL, NEW, CONFIG = 20, 21, 22, 23, 24, 25, 26, 27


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


def vacl(vacl_id, entries):
    # The record, its unread address field, then 270 bytes per entry.
    rec = struct.pack("<IIBI", vacl_id, 0, 1, len(entries)) + b"\xdb" * 8
    return rec + b"".join(struct.pack("<IB", acl, kind) + b"\0" * 265 for acl, kind in entries)


def vpinst(vlan, vacl_id):
    return struct.pack("<IHBI", 0, vlan, 0, vacl_id)


def flow_key(src, sport, action=0, kind=1):
    return struct.pack("<IIHHH", src, 0x0A000002, sport, 80, 6) + b"\0" * 26 + struct.pack("<HBBB", 50, 0, action, kind) + b"\0" * 3


def cookie(key, valid=1):
    return key + struct.pack("<I", valid)


SEEDS = {
    # Two nodes that name each other: verify refuses the list, and a lookup
    # over the list in force never walks round.
    "loop": download(5, 77) + call(OPEN, 0) + call(REPLACE, 0, policy(5, 3, 77)) +
            b"".join(call(NODE, 0, node(5, p)) for p in loop_pieces) + call(VERIFY) + call(COMMIT) + call(ABORT),
    "download": download(5, 77) + stats(1, 77, 500) + call(GET_STATS, 0, struct.pack("<I", 256)) +
                call(OPEN, 0) + call(DEL_PINST, 0, pinst(50, 1, 5)) + call(COMMIT),
    "replace": download(6, 66, 1) + call(OPEN, 1) + call(REPLACE, 0, policy(6, 3, 66, 0)) +
               b"".join(call(NODE, 0, node(6, p)) for p in pieces) + call(COMMIT) + stats(2, 66) +
               call(SWITCH, 1, struct.pack("<I", 0)),
    "abort": call(OPEN, 2) + call(ADD, 0, policy(7, 3, 88)) + call(NODE, 0, node(7, pieces[0])) +
             call(ADD_PINST, 0, pinst(51, 2, 7)) + call(ADD_VPINST, 0, struct.pack("<IHBI", 0, 10, 0, 3)) +
             call(ABORT) + download(8, 99, 2) + call(CLEANUP, 2),
    "vacl": download(5, 77) + call(OPEN, 0) + call(ADD_VACL, 0, vacl(9, [(5, 2), (0, 1)])) +
            call(ADD_VPINST, 0, vpinst(1, 9)) + call(VERIFY) + call(COMMIT) + call(OPEN, 0) +
            call(REPLACE_VACL, 0, vacl(9, [(5, 3)])) + call(DEL_VPINST, 0, vpinst(1, 9)) + call(DEL_VACL, 0, struct.pack("<I", 9)) +
            call(VERIFY) + call(COMMIT),
    "flows": b"".join(call(FLOW, 3, flow_key(0x0A000001 + i, 1000 + i, i % 2)) for i in range(6)) +
             call(NEW, 0, struct.pack("<I", 2)) + call(DETAIL, 0, struct.pack("<II", 2, 10) + cookie(flow_key(0x0A000001, 1000), 0)) +
             call(PROBE, 0, struct.pack("<I", 2) + cookie(flow_key(0x0A000003, 1002))) +
             call(CONFIG, 0, struct.pack("<BBHH", 0, 0, 1, 1) + b"\0" * 98) + call(FLOW, 1, flow_key(0x0B000001, 7)),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "corpus", "aclses")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
