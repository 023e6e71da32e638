#!/usr/bin/env python3
"""Writes the seeds of qos_agent_fuzz (tests/fuzz/corpus/qosagent): runs of
steps {u8 entry, u8 answer (bit 7: the older layout), u8 policy id, u8 node
id, u16 length, payload} with the entries numbered as the fuzz target numbers
them (0 open, 1 add, 2 delete and 3 replace policy, 4 add, 5 delete and 6
replace node, 7 verify, 8 commit, 9 abort, 10 add, 11 delete and 12 replace
instance, 13 statistics, 14 table maps, 15 the fair-queuing switch).

    tests/fuzz/make_qosagent_seeds.py [OUTDIR]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def step(entry, gid=0, node=0, payload=b"", answer=0):
    return struct.pack(">BBBBH", entry, answer, gid, node, len(payload)) + payload


def tlv(t, v):
    return struct.pack(">HH", t, len(v)) + v


def array(*tlvs):
    return struct.pack(">I", len(tlvs)) + b"".join(tlvs)


def classmap_cos(bits):
    """The current layout's class map of one CoS filter."""
    flt = array(tlv(5, bytes([2])), tlv(7, tlv(84, array(tlv(11, struct.pack(">I", bits))))))
    cm = array(tlv(15, bytes([1])), tlv(17, bytes([1])), tlv(115, struct.pack(">I", 1) + tlv(18, flt)))
    return array(tlv(19, bytes([0])), tlv(20, tlv(69, cm)))


def pinst(gid, pid, use, target, kind=0):
    return array(tlv(29, struct.pack(">Q", gid)), tlv(44, struct.pack(">I", pid)), tlv(30, bytes([use])),
                 tlv(31, bytes([kind])), tlv(67, bytes([0])), tlv(33, tlv(33, struct.pack(">I", target))))


def stats_av(kind, ids):
    body = struct.pack("<IB3x", len(ids), kind) + b"".join(struct.pack("<I", i) for i in ids)
    return body + b"".join(b"\0" * 4 + struct.pack(">I", 0x1B000100 + i) for i in ids)


def ginfo(*maps):
    hdr = struct.pack("<IIII", 0, 1, 2, 0)
    return hdr + array(*[tlv(t, bytes(range(64)) + struct.pack(">II", 1, 2))[: 4 + n] for t, n in maps])


SEEDS = {
    "download": step(0) + step(1, 5) + step(4, 5, 6, classmap_cos(0x20)) + step(10, 5, 0, pinst(5, 900, 1, 0x1B000100))
    + step(7) + step(8),
    "replace_and_delete": step(0) + step(1, 5) + step(6, 5, 6, classmap_cos(1)) + step(12, 5, 0, pinst(5, 901, 2, 561, 1))
    + step(5, 5, 6) + step(11, 5, 0, pinst(5, 901, 2, 561, 1)) + step(2, 5) + step(8),
    "failed_steps": step(0) + step(2, 9) + step(4, 5, 6, classmap_cos(4), answer=6) + step(7) + step(9),
    "stats": step(0) + step(1, 5) + step(13, 0, 0, stats_av(3, [900, 901]), answer=0x80)
    + step(13, 0, 0, struct.pack("<I", 1000) + b"\0" * 8, answer=0x80),
    "table_maps": step(14, 0, 0, ginfo((1, 72), (5, 72), (12, 72))) + step(14, 0, 0, ginfo((11, 30), (2, 72)))
    + step(15, 0, 0, struct.pack("<I", 1)) + step(15, 0, 0, struct.pack("<I", 0)),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "qosagent")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
