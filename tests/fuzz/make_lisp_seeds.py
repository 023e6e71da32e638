#!/usr/bin/env python3
"""Writes the committed seeds of lisp_config_fuzz (the input format is
lisp_config_fuzz.cpp's: selector byte, u32 argument, then the buffer): LISP
on, a locator by pool record and by its own operations, the roles and the
proxy router by the global request, LISP ports enabled, narrowed and
disabled, an address learnt and noticed, the locator's and a port's state
changes, the statistics and the record read back, the pool deleted, and
the map cache's messages (adds, deletes), lookups and walks, deletes,
registration and ageing.
    make_lisp_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/lisp]"""
import os
import struct
import sys


def seed(sel, arg, buf=b""):
    return bytes([sel]) + struct.pack("<I", arg) + buf


def pool(ip, vlan, ltl):
    return struct.pack("<HHIIII6s2x", 0, vlan, ip, 0xFFFFFF00, 0xC0A80101, ltl, bytes([0, 0x50, 0x56, 1, 2, 3]))


def ports(enable, gw, mask, ltls):
    return struct.pack("<IIII", enable, gw, mask, len(ltls)) + b"".join(struct.pack("<I", l) for l in ltls)


LISP_BD = 1 << 16
SEEDS = {
    "enable": seed(0, 1),
    "rloc_ip_mac": seed(1, 0xC0A8010A, bytes([0, 0x50, 0x56, 1, 2, 3])),
    "rloc_zero": seed(1, 0, bytes(6)),
    "rloc_vlan": seed(2, 10),
    "config": seed(4, 0, bytes(48)),
    "ports_on": seed(5, 0, ports(1, 0x0A090001, 0xFFFFFF00, [100, 101, 20])),
    "ports_narrow": seed(5, 0, ports(1, 0x0A090004, 0xFFFFFFFE, [100])),
    "ports_off": seed(5, 0, ports(0, 0, 0, [101])),
    "ports_short": seed(5, 0, ports(1, 0, 0, [100, 101])[:-4]),
    "ports_570": seed(5, 0, struct.pack("<IIII", 1, 0, 0, 570)),
    "global_all": seed(6, 0, struct.pack("<IIII", 1, 1, 0xAC100009, 1)),
    "global_5": seed(6, 0, struct.pack("<IIII", 5, 1, 1, 1)),
    "rloc_ltl": seed(7, 100),
    "stats": seed(9, 0, bytes(288)),
    "roles": seed(12, 1),
    "pool": seed(14, 0, pool(0xC0A8010A, 10, 100)),
    "pool_delete": seed(15, 0, pool(0, 0, 0)),
    "notice_add": seed(16, LISP_BD | (1 << 8), struct.pack("<I", 0x0A090005)),
    "notice_delete": seed(16, LISP_BD | (2 << 8), struct.pack("<I", 0x0A090005)),
    "notice_move": seed(16, LISP_BD | (3 << 8) | 1, struct.pack("<I", 0x0A090006)),
    "learn": seed(17, LISP_BD, struct.pack("<I", 0x0A090007)),
    "port_down": seed(18, 100 | (2 << 16)),
    "port_up": seed(18, 100 | (1 << 16)),
    "cache_add_encap": seed(19, 0, struct.pack("<IIIII", 1, 0x0A320000, 16, 1, 0xC0A80214)),
    "cache_add_native": seed(19, 0, struct.pack("<IIIII", 1, 0x0A3C0000, 16, 2, 0)),
    "cache_add_host": seed(19, 0, struct.pack("<IIIII", 1, 0x0A32000A, 32, 1, 0xC0A80214)),
    "cache_add_len40": seed(19, 0, struct.pack("<IIIII", 1, 0x0A320000, 40, 1, 0xC0A80214)),
    "cache_del": seed(19, 0, struct.pack("<IIIII", 2, 0x0A320000, 16, 0, 0)),
    "cache_del_remote": seed(19, 0, struct.pack("<IIIII", 3, 0, 0, 0, 0)),
    "cache_del_dyn": seed(19, 0, struct.pack("<IIIII", 4, 0x0A090005, 32, 0, 0)),
    "mapcache_lookup": seed(20, 0, struct.pack("<BxxxIB", 0, 0x0A32000A, 0).ljust(60, b"\0")),
    "mapcache_lookup_local": seed(20, 0, struct.pack("<BxxxIB", 1, 0x0A090005, 0).ljust(60, b"\0")),
    "mapcache_reset": seed(20, 0, struct.pack("<BxxxIB", 2, 0x0A32000A, 2).ljust(60, b"\0")),
    "mapcache_walk": seed(20, 0, struct.pack("<BxxxIB", 0, 0, 1).ljust(60, b"\0")),
    "mapcache_resume": seed(20, 0, (struct.pack("<BxxxIBxxx", 0, 1, 1) + bytes([10, 50, 0, 0]) +
                                    struct.pack("<I", 16)).ljust(60, b"\0")),
    "delete_remote": seed(21, 0, struct.pack("<II", 0, 0)),
    "delete_host": seed(21, 0, struct.pack("<II", 1, 0x0A32000A)),
    "register_local": seed(22, 0, bytes([1])),
    "age": seed(23, 0, bytes([1])),
}

out = sys.argv[1] if len(sys.argv) > 1 else "tests/fuzz/corpus/lisp"
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
