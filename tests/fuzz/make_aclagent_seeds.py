#!/usr/bin/env python3
"""Writes the seeds of acl_agent_fuzz (tests/fuzz/corpus/aclagent): runs of
steps {u8 callback, u8 data-path answer, u8 global id, u16 length, payload}
with the callbacks numbered as the fuzz target numbers them (0 open, 1 add
and 2 replace policy, 3 add and 4 replace node, 5 verify, 6 commit, 7 abort,
8 add and 9 delete instance, 10 statistics).

    tests/fuzz/make_aclagent_seeds.py [OUTDIR]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def step(cb, gid, payload=b"", answer=0):
    return struct.pack(">BBBH", cb, answer, gid, len(payload)) + payload


def policy(rules=2, root=907, kind=0):
    return struct.pack(">IBIIBI", 0, 1, rules, root, kind, 0)


def instance(ifindex, direction, gid):
    return struct.pack(">IHBBIB", ifindex, 0, direction, 0, gid, 0)


def stats_req(kind, roots):
    return struct.pack(">IB", len(roots), kind) + b"".join(struct.pack(">I", r) for r in roots)


def stats_resp(counters):
    """A host-order response of one entry with one block."""
    block = struct.pack("<III", 907, len(counters), 12 + 12 * len(counters))
    block += b"".join(struct.pack("<III", r, 0, c) for r, c in counters)
    entry = struct.pack("<III", 907, 1, 12 + len(block)) + block
    return struct.pack("<II", 1, 8 + len(entry)) + entry


SEEDS = {
    "download": step(0, 0) + step(1, 7, policy()) + step(3, 7, bytes([1]) + b"\x00" * 12)
    + step(8, 7, instance(0x1A000000, 1, 7)) + step(5, 0) + step(6, 0),
    "replace_and_delete": step(0, 0) + step(2, 9, policy(kind=2)) + step(9, 9, instance(0x1A000000, 2, 9))
    + step(4, 9, b"\x65" * 20) + step(7, 0),
    "failed_commit": step(0, 0) + step(1, 5, policy()) + step(5, 0) + step(6, 0, answer=6) + step(7, 0),
    "short_records": step(0, 0) + step(1, 3, policy()[:17]) + step(8, 3, instance(1, 1, 3)[:12]) + step(5, 0),
    "stats": step(10, 0, stats_req(1, [907])) + step(10, 0, stats_resp([(1, 5), (2, 7)]))
    + step(10, 0, stats_req(2, [907, 908])) + step(10, 0, stats_req(1, [1, 2, 3])[:9]),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "aclagent")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
