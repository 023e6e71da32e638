#!/usr/bin/env python3
"""Writes the committed seeds of hcuts_read_fuzz (the input format is
hcuts_read_fuzz.cpp's: a kind byte, then a big-endian TLV array): a trie
header of two dimensions, a batch of rules, an internal node with cuts and a
leaf, the format's own two examples, and an empty array of each kind.
    make_hcuts_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/hcuts]"""
import os
import struct
import sys


def tlv(t, value):
    return struct.pack(">HH", t, len(value)) + value


def arr(*members):
    return struct.pack(">I", len(members)) + b"".join(members)


def u8(t, v):
    return tlv(t, struct.pack(">B", v))


def u16(t, v):
    return tlv(t, struct.pack(">H", v))


def u32(t, v):
    return tlv(t, struct.pack(">I", v))


def rng(lo, hi):
    return tlv(21, arr(u32(23, lo), u32(24, hi)))


def desc(lo, hi):
    return tlv(20, arr(rng(lo, hi), u8(22, 0)))


def info(lo, hi, cuts):
    return tlv(44, arr(rng(lo, hi), u8(45, 1 if cuts > 1 else 0), u16(46, cuts)))


HEADER = arr(u32(0, 100), u32(1, 4), u16(2, 1), u16(4, 3), u8(6, 2), u32(7, 4), u8(10, 1), u16(12, 3), u16(13, 3),
             u16(14, 2), u32(16, 1), tlv(17, arr(u16(18, 2), tlv(19, arr(desc(0, 0xFFFFFFFF), desc(0, 0xFFFF))))),
             tlv(25, arr(u16(26, 0), u16(26, 7))), tlv(27, arr(u8(28, 1), u8(28, 1))),
             tlv(29, arr(u16(30, 0), u16(30, 1))))
RULES = arr(*[tlv(31, arr(u32(32, 10 + i), u8(33, 1 + i % 2), u8(51, i % 2), u8(34, 0),
                          tlv(19, arr(desc(i << 28, 0xFFFFFFFF), desc(0, 80 * i))))) for i in range(3)])
INNER = arr(u8(35, 0), u8(36, 1), u16(37, 1), u16(38, 0), u32(39, 1), u16(40, 0), tlv(41, arr(u16(48, 2))),
            tlv(43, arr(info(0, 0xFFFFFFFF, 2), info(0, 9, 4))),
            tlv(47, arr(*[u32(50, c) for c in (2, 3, 0xFFFFFFFF, 4, 2, 2, 3, 3, 4, 4)])))
LEAF = arr(u8(35, 1), u16(38, 2), u32(39, 2), u16(40, 1), tlv(42, arr(u16(49, 0), u16(49, 1))),
           tlv(43, arr(info(0, 0x7FFFFFFF, 1), info(0, 9, 1))))
# A trie of two nodes that name each other (no cuts: one child each), for
# the session fuzzer's verify, and a node that names itself.
HEADER_TWO = HEADER.replace(u32(1, 4), u32(1, 2))


def loop_node(node_id, child):
    return arr(u8(35, 0), u16(38, 0), u32(39, node_id), u16(40, 0),
               tlv(43, arr(info(0, 0xFFFFFFFF, 1), info(0, 9, 1))), tlv(47, arr(u32(50, child))))


SEEDS = {
    "header": b"\x01" + HEADER,
    "header_two_nodes": b"\x01" + HEADER_TWO,
    "loop_a": b"\x65" + loop_node(1, 2),
    "loop_b": b"\x65" + loop_node(2, 1),
    "inner_self": b"\x65" + loop_node(1, 1),
    "rules": b"\x64" + RULES,
    "inner": b"\x65" + INNER,
    "leaf": b"\x65" + LEAF,
    "inner_one_dim": bytes([3 * 1 + 2]) + arr(u8(35, 0), tlv(43, arr(info(0, 9, 4))),
                                             tlv(47, arr(u32(50, 1), u32(50, 2)))),
    "header_example": bytes.fromhex("0100000001000C00020005"),
    "rules_example": bytes.fromhex("6400000001001F00110000000200200004000000070021000101"),
    "empty_header": b"\x01" + arr(),
    "empty_rules": b"\x64" + arr(),
    "empty_node": b"\x65" + arr(),
}

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "hcuts")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
