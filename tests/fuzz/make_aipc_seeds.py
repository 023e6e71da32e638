#!/usr/bin/env python3
"""Writes the AIPC receive fuzzer's seeds: runs of frames (u16 length, bytes)
from a supervisor at node 0x0601 to the agent at 0x0602, domain 42: a whole
reliable MTS message, a 3000-byte message in three fragments out of order, a
node configuration frame, an acknowledgement, a duplicated message, and 64
requests from node 0x0702, a station that never acknowledges the replies."""
import os
import struct
import sys

SNAP = bytes([0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x20])
AGENT = bytes([0x02, 0xC4, 0x19, 0x10, 0x2A, 0x05])
SUP = bytes([0x00, 0x11, 0x22, 0x33, 0x44, 0x55])


def aipc(flags, typ, total, saddr, daddr, msg_id, offset, domain=42):
    return struct.pack(">BBHIIIIIIIbBHI", 0, flags, typ, total, saddr, daddr, 1, 0, msg_id, offset, 0, 0, domain, 0)


def frame(hdr, data):
    return AGENT + SUP + struct.pack(">H", 8 + len(hdr) + len(data)) + SNAP + hdr + data


def mts(opcode, payload, token=0, src=0x0601):
    return struct.pack(">IIIIIIII8sI", 4, 0x0602, src, 747, 100, opcode, 1, token, b"\0" * 8,
                       44 + len(payload)) + payload


def message(msg, msg_id, flags=1, src=0x0601):
    out, off, at = [], 0, 0
    while at < len(msg):
        chunk = msg[at:at + 1364]
        at += len(chunk)
        more = 0x20 if at < len(msg) else 0
        out.append(frame(aipc(flags | more, 0, 40 + len(chunk), src, 0x0602, msg_id, off), chunk))
        off += 40 + len(chunk)
    return out


def run(frames, advance_first=False):
    b = b""
    for i, f in enumerate(frames):
        word = len(f) | (0x8000 if advance_first and i == 0 else 0)
        b += struct.pack(">H", word) + f
    return b


def main(out):
    os.makedirs(out, exist_ok=True)
    whole = message(mts(9001, struct.pack("<II", 3, 4), 7), 10)
    frags = message(mts(5000, bytes(range(256)) * 11 + bytes(2956 - 2816)), 11)
    cfg = frame(aipc(0, 16, 40, 0x0601, 0xFFFFFFFF, 0, 0), struct.pack(">IIII", 1, 0x0601, 0, 0))
    ack = frame(aipc(2, 0, 40, 0x0601, 0x0602, 1, 0), b"")
    seeds = {
        "whole": run(whole),
        "fragments": run([frags[2], frags[0], frags[1]]),
        "config": run([cfg, ack]),
        "duplicate": run(whole + whole, advance_first=True),
        "flood": run([f for i in range(64) for f in message(mts(1810, bytes(30), 100 + i, 0x0702), 200 + i,
                                                              src=0x0702)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
