#!/usr/bin/env python3
"""Writes the committed seeds of vsim_ops_fuzz (the input format is
vsim_ops_fuzz.cpp's: selector byte, u32 argument, then the buffer): zones with
both service-VM ports (access and trunk) and members, one without service VMs,
one naming missing ports and LTLs past the port table, one claiming 255
members, an empty record (which deletes), a zone id past the table, a move of
a member to another zone, the deletion, the clean-up, the walk from 0 and past
the last id, the service-VM and port queries, a port-channel removal and
member appends.
    make_vsim_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/vsim]"""
import os
import struct
import sys

INSERT, MODIFY, DELETE, CLEANUP, NEXT, SVM_INFO, IS_SVM, REMOVE_PC, APPEND = range(9)


def seed(sel, arg, buf=b""):
    return bytes([sel]) + struct.pack("<I", arg) + buf


def zone(zid, inside, outside, members, action=1, enabled=0, count=None, status=1):
    n = len(members) if count is None else count
    rec = bytearray(3104)
    struct.pack_into("<HxxIIBBBx", rec, 0, zid, inside, outside, action, enabled, n)
    for i, m in enumerate(members):
        struct.pack_into("<I", rec, 16 + 4 * i, m)
        struct.pack_into("<I", rec, 1040 + 4 * i, status)
        struct.pack_into("<I", rec, 2064 + 4 * i, (0x1A000000 + m) & 0xFFFFFFFF)
    struct.pack_into("<IIII", rec, 3088, (0x1A000000 + inside) & 0xFFFFFFFF, (0x1A000000 + outside) & 0xFFFFFFFF, 1, 1)
    return bytes(rec)


def seeds():
    return {
        "insert_access": seed(INSERT, 0, zone(1, 50, 51, [53, 54])),
        "insert_trunk": seed(INSERT, 0, zone(2, 52, 55, [50])),
        "insert_members_only": seed(INSERT, 0, zone(3, 0, 0, [53, 54, 0])),
        "insert_missing": seed(INSERT, 0, zone(4, 60, 600, [61, 569, 0xFFFFFFFF])),
        "insert_count255": seed(INSERT, 0, zone(5, 50, 51, [53], count=255)),
        "insert_empty": seed(INSERT, 0, zone(1, 0, 0, [])),
        "insert_id_past": seed(INSERT, 0, zone(257, 50, 51, [53])),
        "insert_id_max": seed(INSERT, 0, zone(256, 0, 51, [54])),
        "insert_move": seed(INSERT, 0, zone(6, 0, 0, [53])),
        "modify": seed(MODIFY, 0, zone(1, 50, 51, [53])),
        "delete": seed(DELETE, 0, struct.pack("<H", 1)),
        "delete_past": seed(DELETE, 0, struct.pack("<H", 300)),
        "cleanup": seed(CLEANUP, 0),
        "next_first": seed(NEXT, 0),
        "next_past": seed(NEXT, 256),
        "svm_info": seed(SVM_INFO, 50),
        "svm_info_none": seed(SVM_INFO, 700),
        "is_svm": seed(IS_SVM, 51),
        "is_svm_none": seed(IS_SVM, 0xFFFFFFFF),
        "remove_pc": seed(REMOVE_PC, 0, struct.pack("<I", 53)),
        "append": seed(APPEND, 0, struct.pack("<II", 1, 54)),
        "append_past": seed(APPEND, 0, struct.pack("<II", 258, 54)),
    }


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "vsim")
    os.makedirs(out, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
