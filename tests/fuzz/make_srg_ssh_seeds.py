#!/usr/bin/env python3
"""Writes the seeds of the SRG and SSH key fuzz target into
tests/fuzz/corpus/srgssh: an SSH key request and answer, an SRG file with a
body, a header-only one and one that declares more than it holds, and an SRG
record answer. The first byte selects the decoder (see srg_ssh_fuzz.cpp)."""
import base64
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "srgssh")
os.makedirs(out, exist_ok=True)


def tlvs(items):
    body = b"".join(struct.pack(">HH", t, len(v)) + v for t, v in items)
    return struct.pack(">I", len(items)) + body


blob = struct.pack(">I", 11) + b"ssh-ed25519" + struct.pack(">I", 32) + bytes(range(32))
key = b"ssh-ed25519 " + base64.b64encode(blob) + b" alice@sup"
seeds = {
    "ssh_req": b"\x00" + tlvs([(1, struct.pack(">I", 1)), (2, b"alice\x00"), (3, key + b"\x00")]),
    "ssh_rsp": b"\x01" + tlvs([(5, struct.pack(">I", 0)), (4, key + b"\x00")]),
}
hdr = lambda total, version=2: struct.pack(">IIIII", 0x379CAF7B, version, 7, total, 9)
seeds["srg_body"] = b"\x02" + hdr(52) + bytes(range(32)) + b"tail"
seeds["srg_header"] = b"\x02" + hdr(20)
seeds["srg_short"] = b"\x02" + hdr(400) + bytes(8)
rec = hdr(24) + b"abcd"
seeds["srg_answer"] = b"\x03" + tlvs([(0, struct.pack(">I", len(rec)))] + [(1, bytes([b])) for b in rec])
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
