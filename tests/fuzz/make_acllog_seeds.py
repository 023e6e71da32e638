#!/usr/bin/env python3
"""Writes the codec fuzz target's seeds of the ACL-logging family (its six
records follow the port-channel family's, at 282 to 287; make_codec_seeds.py
numbers every family), as a decode
(operation 0), and the address union's converter on a raw value.

    tests/fuzz/make_acllog_seeds.py OUTDIR
"""
import os
import struct
import sys

FIRST = 282


def array(tlvs):
    out = struct.pack(">I", len(tlvs))
    for t, v in tlvs:
        out += struct.pack(">HH", t, len(v)) + v
    return out


def sel(i, op=0):
    which = FIRST + i
    return bytes([which & 0xFF, ((which >> 8) << 2) | op])


def ipaddr(kind, v4):
    return struct.pack("<II12x", kind, v4)


def server(v4, port, level):
    return ipaddr(1, v4) + struct.pack("<HH", port, level)


def config():
    return (struct.pack("<BBHHIBB", 0, 1, 5000, 4000, 300, 4, 6) + ipaddr(1, 0x0A000001) +
            server(0x0A000063, 514, 7) + server(0, 514, 0) + server(0, 514, 0))


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "acllog_cmd": sel(0) + array([(24, struct.pack(">H", 1)), (25, struct.pack(">H", 2)),
                                      (26, struct.pack(">I", 9))]),
        "acllog_resp": sel(1) + array([(t, struct.pack(">H", t)) for t in (18, 19)] + [(20, struct.pack(">I", 5))] +
                                      [(t, struct.pack(">H", t)) for t in (21, 22, 23)]),
        "acllog_config_msg": sel(2) + array([(15, struct.pack(">H", 0)), (16, struct.pack(">I", 7)),
                                             (17, config())]),
        "acllog_config": sel(3) + array([(1, b"\x00"), (2, b"\x01"), (3, struct.pack(">H", 5000)),
                                         (4, struct.pack(">H", 10)), (11, struct.pack(">I", 60)), (12, b"\x17"),
                                         (13, b"\x07"), (14, ipaddr(1, 0x0A000001)),
                                         (27, server(1, 514, 7)), (27, server(2, 515, 6)), (27, server(3, 516, 5))]),
        "acllog_ipaddr": sel(5) + array([(7, struct.pack(">I", 1)),
                                         (8, struct.pack(">HH", 9, 4) + bytes([10, 0, 0, 1]))]),
        "acllog_ipaddr_v6": sel(5) + array([(7, struct.pack(">I", 2)),
                                            (8, struct.pack(">HH", 10, 16) + bytes(range(16)))]),
        "acllog_union_raw": bytes([0, 2]) + struct.pack(">HH", 9, 4) + bytes([10, 0, 0, 1]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
