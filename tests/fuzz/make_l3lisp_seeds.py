#!/usr/bin/env python3
"""Writes the committed seeds of l3lisp_fuzz (selector byte, mapped length,
then the frame): every layer-3 LISP frame fixture (scapy's, made by
tests/fixtures/overlay/make_l3lisp_frames.py), the virtual machine's from
the LISP port and the other site's from the uplink, each through the stages
and through the scheduler, and the decapsulated ones with 70 bytes mapped.
    make_l3lisp_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/l3lisp]"""
import glob
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "overlay")


def first_frame(path):
    with open(path, "rb") as f:
        data = f.read()
    end = "<" if data[:4] == b"\xd4\xc3\xb2\xa1" else ">"
    incl = struct.unpack(end + "I", data[32:36])[0]
    return data[40:40 + incl]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "l3lisp")
    os.makedirs(out, exist_ok=True)
    for path in sorted(glob.glob(os.path.join(FIXTURES, "l3lisp_*.pcap"))):
        name = os.path.basename(path)[len("l3lisp_"):-len(".pcap")]
        frame = first_frame(path)
        rx = 1 if name.startswith("rx_") else 0
        variants = [(rx, 0, ""), (rx | 2, 0, "_sched")]
        if rx:
            variants.append((rx | 4, 70, "_mapped70"))
        if name == "vm_native":
            variants.append((8, 0, "_petr"))
        if name == "vm_mtu_plus1":
            variants.append((16, 0, "_no_mtu"))
        for sel, mapped, suffix in variants:
            with open(os.path.join(out, name + suffix), "wb") as f:
                f.write(bytes([sel, mapped]) + frame)


if __name__ == "__main__":
    main()
