#!/usr/bin/env python3
"""Writes the codec fuzz target's seeds: for every record of the message
families, an array carrying each of its fields once (counted arrays with one
element), numbered as the fuzz target numbers the records, as a decode (operation
0); the fuzzer varies the operation byte itself.

    tests/fuzz/make_codec_seeds.py OUTDIR
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, "..", "..", "platform", "mantaro", "rix_mgr", "librixagents", "tables")
sys.path.insert(0, TABLES)
import gen_codecs  # noqa: E402

# The fuzz target's order of families.
FAMILIES = ["rix_mgr", "kr_stats", "vim_rix", "l2fm", "rix_agents"]


def array(tlvs):
    out = struct.pack(">I", len(tlvs))
    for t, v in tlvs:
        out += struct.pack(">HH", t, len(v)) + v
    return out


def value(records, f):
    if f.sub:
        return encode(records, records[f.sub])
    if f.flags & 8:
        if f.tlv == 62:
            return struct.pack(">HHI", 64, 4, 5)
        if f.tlv == 13:
            return struct.pack(">HHI", 14, 4, 0x0A000001)
        return bytes(4)
    return bytes(f.width)


def encode(records, r):
    tlvs = []
    for f in sorted((f for f in r.fields if f.tlv is not None), key=lambda f: f.wire):
        n = 1
        if f.flags & 2:
            n = f.array_bytes // f.width
        for _ in range(n):
            v = value(records, f)
            if f.name in [g.count_field for g in r.fields if g.count_field]:
                v = struct.pack(">I", 1)
            tlvs.append((f.tlv, v))
    return array(tlvs)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fams = {}
    for name in FAMILIES:
        fam = gen_codecs.parse_file(os.path.join(TABLES, name + ".tbl"))
        fams[fam.name] = fam
    records = gen_codecs.resolve(fams)
    index = 0
    for name in FAMILIES:
        for r in fams[name].records:
            a = encode(records, r)
            # The largest records are left to the fuzzer's own growth.
            if len(a) <= 16384:
                with open(os.path.join(out, r.name), "wb") as f:
                    f.write(bytes([index, 0]) + a)
            index += 1
    with open(os.path.join(out, "port_cmd_param"), "wb") as f:
        f.write(bytes([0, 2]) + struct.pack(">HHI", 64, 4, 5) + struct.pack(">HH", 146, 4) + array([]))


if __name__ == "__main__":
    main()
