#!/usr/bin/env python3
"""Writes the committed seeds of podrec_fuzz (the input format is
podrec_fuzz.cpp's: selector byte, then a record or, with selector 5, a state
blob): IP database records of 0, 1 and 10 entries, an iSCSI record, VXLAN
records of 0 and 2 endpoints, a state blob carrying all three, and host
configuration texts (the initial one, a blob with two port-channel uplinks).
    make_podrec_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/podrec]"""
import os
import struct
import sys


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def ipdb(n):
    entries = b"".join(words(2, 40, 3, 3, 4) + bytes([10, 0, 0, i + 1]) + words(4, 4, 10, 5, 4, 7) for i in range(n))
    return words(2, 48 * n + 12, 0, n) + entries + words(0xFFFFFFFF)


def iscsi(name):
    n = (len(name) + 1 + 3) // 4 * 4
    return words(4, n + 16, 0, 0, n) + name.ljust(n, b"\0") + words(0xFFFFFFFF)


def vxlan(addrs, card):
    c = len(addrs)
    return words(5, 4 * c + 44, 0, 3, 0, 4, c, 1, 4 * c) + b"".join(bytes(a) for a in addrs) + words(2, 4, card, 0xFFFFFFFF)


def blob(records):
    pad = 0 if (len(records) + 16) % 3 == 0 else 3 - (len(records) + 16) % 3
    return words(0, len(records)) + records + words(0xFFFFFFFF, pad) + b"\0" * pad


INFRA = words(1, 12, 6, 4, 1, 0xFFFFFFFF, 0)
HOST_INFRA = words(1, 12, 1024, 4, 1, 0xFFFFFFFF, 0)


def lacp(entries):
    body = b"".join(words(2, 4, 5, 3, 4, l, 4, 4, p, 5, 4, c, 6, 4, m, 7, 4, r) for l, p, c, m, r in entries)
    return words(2, len(body) + 24, 0, 4, 0, 1, 4, len(entries)) + body + words(0xFFFFFFFF, 0)
TWO = [[10, 20, 0, 1], [10, 20, 0, 2]]
SEEDS = {
    "ipdb_empty": bytes([0]) + ipdb(0),
    "ipdb_one": bytes([0]) + ipdb(1),
    "ipdb_ten_show": bytes([1]) + ipdb(10),
    "iscsi": bytes([2]) + iscsi(b"vmnic7"),
    "vxlan_none": bytes([3]) + vxlan([], 3),
    "vxlan_two_show": bytes([4]) + vxlan(TWO, 3),
    "state_all": bytes([5]) + blob(INFRA + ipdb(2) + iscsi(b"vmnic12") + vxlan(TWO, 3)),
    "host_init": bytes([6]) + b"init=0\0",
    "host_lacp": bytes([7]) + blob(HOST_INFRA + lacp([(17, 0, 3, 1, 100), (19, 0, 4, 2, 32768)])),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "podrec")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
