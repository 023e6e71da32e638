#!/usr/bin/env python3
"""Writes the seed corpus of tlv_decode_fuzz: one folder per header width.
Each seed is a selector byte (table + 4 x operation, tables in the order of
tlv_decode_fuzz.cpp) followed by a TLV array in network order."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def array(hdr, tlvs):
    fmt = ">HH" if hdr == 4 else ">II"
    out = struct.pack(">I", len(tlvs))
    for t, v, *claimed in tlvs:
        out += struct.pack(fmt, t, claimed[0] if claimed else len(v)) + v
    return out


def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def seeds(hdr):
    vdc = lambda a, b: array(hdr, [(1, u16(a)), (2, u32(b))])
    bpdu = array(hdr, [(13, u32(0x11223344)), (14, u32(0x55667788)), (3, u32(2)),
                       (4, vdc(5, 7)), (4, vdc(0x0102, 0x03040506))])
    rsp = lambda a, b, c: array(hdr, [(5, vdc(a, b)), (15, u32(c))])
    rsp_msg = array(hdr, [(25, u32(1)), (3, u32(2)), (16, rsp(1, 2, 3)), (16, rsp(4, 5, 6))])
    kinds = array(hdr, [(1, bytes(range(8))), (2, b"\x01\x02\x03"), (3, u16(1)), (3, u16(2)),
                        (4, u32(7)), (4, u32(8)), (5, b"user"), (6, b"ab"), (6, b"cd"),
                        (7, bytes(range(7))), (99, b"unknown")])
    inner = array(hdr, [(1, u32(2)), (2, u32(0x51)), (2, u32(0x52))])
    tail = array(hdr, [(9, u32(1)), (11, array(hdr, [(1, u32(0))])), (10, inner)])
    wrap = 0x10000 if hdr == 4 else 0x100000000
    hostile = array(hdr, [(13, u32(1), wrap - 4), (14, u32(2))])
    yield "bpdu_decode", 0, bpdu
    yield "bpdu_caller_record", 4, bpdu
    yield "bpdu_get_field", 8, bpdu
    yield "bpdu_iterator", 12, bpdu
    yield "rsp_msg_decode", 1, rsp_msg
    yield "rsp_msg_iterator", 13, rsp_msg
    yield "kinds_decode", 2, kinds
    yield "kinds_get_field", 10, kinds
    yield "tail_decode", 3, tail
    # The nested record's open-ended array longer than its field's place.
    long_inner = array(hdr, [(1, u32(3)), (2, u32(0x51)), (2, u32(0x52)), (2, u32(0x53))])
    yield "tail_get_field", 11, array(hdr, [(9, u32(1)), (10, long_inner)])
    small = array(hdr, [(1, u32(0))])
    yield "tail_iterator", 15, array(hdr, [(11, small), (11, long_inner), (11, small)])
    yield "wrapping_length", 0, hostile


for hdr, name in ((4, "tlv16"), (8, "tlv32")):
    folder = os.path.join(HERE, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for seed, sel, body in seeds(hdr):
        with open(os.path.join(folder, seed), "wb") as f:
            f.write(bytes([sel]) + body)
