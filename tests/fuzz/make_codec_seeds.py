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

# The fuzz target's order of families; each family's records come once for
# every header width they are used at, as in the catalogues.
FAMILIES = ["rix_mgr", "kr_stats", "vim_rix", "l2fm", "rix_agents", "rix_agents_mac", "rix_agents_bd",
            "rix_agents_vtep", "rix_agents_dist"]

# The worked examples, byte for byte, with the width and record they decode as.
EXAMPLES = {
    "example_secure_learn": (16, "rix_agents_secure_new_learn_notif_t", bytes.fromhex(
        "00000008000200040000000500030004 0000000a002f000100002f000111002f 000122002f000133002f000144002f0001 55")),
    "example_inet16": (16, "inet_addr_t", bytes.fromhex("0000000200c50004000000 0100e600040a000001")),
    "example_inet32": (32, "inet_addr_t", bytes.fromhex(
        "00000002000000c500000004000000 01000000e6000000040a000001")),
}


def array(width, tlvs):
    out = struct.pack(">I", len(tlvs))
    for t, v in tlvs:
        out += (struct.pack(">HH", t, len(v)) if width == 16 else struct.pack(">II", t, len(v))) + v
    return out


def value(records, f, width):
    if f.sub:
        return encode(records, records[f.sub], width)
    if f.flags & 8:
        if f.tlv == 62:
            return struct.pack(">HHI", 64, 4, 5)
        if f.tlv == 13:
            return struct.pack(">HHI", 14, 4, 0x0A000001)
        if f.tlv == 229:
            return bytes([0, 0x11, 0x22, 0x33, 0x44, 0x55])
        if f.tlv in (149, 200):
            return b"seg-1\0"
        if f.ptr_to:
            # A pointer field carries its list's own array.
            sub = records[f.ptr_to]
            return encode(records, sub, sub.variant)
        if f.tlv == 188:
            return encode(records, records["rix_agents_dov_mac_cookie_t"], 16)
        return bytes(4)
    return bytes(f.width.wire())


def encode(records, r, width):
    tlvs = []
    counts = [g.count_field for g in r.fields if g.count_field]
    for f in sorted((f for f in r.fields if f.tlv is not None), key=lambda f: f.wire):
        n = 1
        if f.flags & 2:
            n = f.array_bytes.wire() // f.width.wire()
        for _ in range(n):
            v = value(records, f, width)
            if f.name in counts:
                v = struct.pack(">I" if not f.attrs.get("host") else "<I", 1)
            if f.tlv == 189:
                v = bytes([1])
            if f.tlv == 197:
                v = struct.pack(">I", 1)
            tlvs.append((f.tlv, v))
    return array(width, tlvs)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fams = {}
    for name in FAMILIES:
        fam = gen_codecs.parse_file(os.path.join(TABLES, name + ".tbl"))
        fams[fam.name] = fam
    records = gen_codecs.resolve(fams)
    index = 0
    where = {}
    for name in FAMILIES:
        for r in fams[name].records:
            for width in sorted(r.widths):
                a = encode(records, r, width)
                where[(width, r.name)] = index
                # The largest records are left to the fuzzer's own growth.
                if len(a) <= 16384:
                    suffix = "" if width == r.variant else "_%d" % width
                    with open(os.path.join(out, r.name + suffix), "wb") as f:
                        f.write(bytes([index, 0]) + a)
                index += 1
    for name, (width, rec, a) in EXAMPLES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([where[(width, rec)], 0]) + a)
    with open(os.path.join(out, "port_cmd_param"), "wb") as f:
        f.write(bytes([0, 2]) + struct.pack(">HHI", 64, 4, 5) + struct.pack(">HH", 146, 4) + array(16, []))


if __name__ == "__main__":
    main()
