#!/usr/bin/env python3
"""Writes the committed seeds of sdp_ops_fuzz (the input format is
sdp_ops_fuzz.cpp's: selector byte, u32 argument, then the buffer): a
setting, node configurations of both modes and a deletion, a path of four
services and one claiming five, a binding and an unbinding, a node MAC, an
organisation port, the queries, a ping, a probe past the table, and ARP
notifications with a cookie that names nothing.
    make_sdp_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/sdp]"""
import os
import struct
import sys


def seed(sel, arg, buf=b""):
    return bytes([sel]) + struct.pack("<I", arg) + buf


def node(index, valid, l3, ip, typ, bd, failmode=0, bypass=0):
    return struct.pack("<HBB", index, valid, l3) + struct.pack(">I", ip) + struct.pack(
        "<BxHBBBxHB5x", typ, 0, failmode, 0, 0, bd, bypass)


def path(index, services, count=None):
    head = struct.pack("<HBBIBBB", index, 1, 2, 9, 0, len(services) if count is None else count, 1) + bytes(1)
    body = b"".join(struct.pack("<BxHII", 0, vsn, 1, pid) for vsn, pid in services)
    return head + body + bytes(48 - len(body))


SEEDS = {
    "set_value": seed(0, 2, struct.pack("<II", 7, 3)),
    "set_bd": seed(0, 4, struct.pack("<II", 4101, 0)),
    "node_l2": seed(8, 0, node(5, 1, 0, 0x0A000005, 3, 10)),
    "node_l3": seed(8, 0, node(6, 1, 1, 0x0A000006, 1, 0, failmode=1, bypass=1)),
    "node_delete": seed(8, 0, node(5, 0, 0, 0, 0, 0)),
    "path_four": seed(9, 0, path(1, [(5, 1), (6, 2), (300, 3), (0, 4)])),
    "path_five": seed(9, 0, path(2, [(5, 1)], count=5)),
    "bind": seed(1, 7, struct.pack("<HHII", 0, 1, 50, 0)),
    "unbind": seed(1, 8, struct.pack("<HHII", 0, 0, 51, 0)),
    "vsn_mac": seed(1, 6, struct.pack("<HHI", 6, 0, 0) + bytes([2, 0, 0, 0, 0, 6]) + bytes(2)),
    "org": seed(4, 10, struct.pack("<IB3x", 52, 1)),
    "info": seed(2, 3),
    "vsn_info": seed(3, 5),
    "pktstats": seed(5, 5, bytes(344)),
    "genericdata": seed(6, 15, bytes(8204)),
    "ping": seed(7, 0, struct.pack("<IHH", 1, 0, 10) + struct.pack(">I", 0x0A000005) + struct.pack("<I", 1)),
    "probe_far": seed(10, 0, struct.pack("<HH", 400, 10) + struct.pack(">I", 0x0A000005)),
    "path_info": seed(11, 1),
    "arp_resolved": seed(12, 0, struct.pack("<II6s2xI4xQ", 10, 0x0A000005, bytes([2, 0, 0, 0, 0, 5]), 1, 0x1000)),
    "arp_deleted": seed(13, 0, struct.pack("<II6s2xI4xQ", 10, 0x0A000005, bytes(6), 1, 8)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "sdp")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
