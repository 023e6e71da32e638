#!/usr/bin/env python3
"""Writes the seeds of frame_decode_fuzz into a folder: every frame of the
committed pcap fixtures, each behind a few selectors (the input format is
frame_decode_fuzz.cpp's: selector byte, tag control information, mapped
length, frame).
    frame_seeds.py OUT-FOLDER PCAP-FOLDER..."""
import glob
import os
import struct
import sys

# (selector, tag, mapped): one copy on access port 50; four copies there;
# tagged VLAN 10 on the virtual trunk; four tagged copies on the uplink; four
# copies on access port 20 with 40 bytes mapped, every other one a byte
# shorter; tagged with the injected-domain VLAN on the virtual trunk.
VARIANTS = [(0x00, 0, 0), (0x18, 0, 0), (0x05, 10, 0), (0x1E, 10, 0), (0x7B, 0, 40), (0x05, 3972, 0)]


def frames(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        return
    magic = data[:4]
    end = "<" if magic == b"\xd4\xc3\xb2\xa1" else ">" if magic == b"\xa1\xb2\xc3\xd4" else None
    if end is None:
        return
    off = 24
    while off + 16 <= len(data):
        incl = struct.unpack(end + "I", data[off + 8:off + 12])[0]
        off += 16
        if off + incl > len(data):
            return
        yield data[off:off + incl]
        off += incl


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    n = 0
    for folder in sys.argv[2:]:
        for path in sorted(glob.glob(os.path.join(folder, "*.pcap"))):
            name = os.path.splitext(os.path.basename(path))[0]
            for i, frame in enumerate(frames(path)):
                for sel, tag, mapped in VARIANTS:
                    seed = struct.pack(">BHB", sel, tag, mapped) + frame
                    with open(os.path.join(out, "%s-%d-%02x-%d" % (name, i, sel, tag)), "wb") as f:
                        f.write(seed)
                    n += 1
    print("%d seeds" % n)


main()
