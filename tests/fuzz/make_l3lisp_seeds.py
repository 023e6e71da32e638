#!/usr/bin/env python3
"""Writes the committed seeds of l3lisp_fuzz (selector byte, mapped length,
then the frame): every layer-3 LISP frame fixture (scapy's, made by
tests/fixtures/overlay/make_l3lisp_frames.py), the virtual machine's from
the LISP port and the other site's from the uplink, each through the stages
and through the scheduler, the decapsulated ones with 70 bytes mapped, and
two of the machine's as large TCP packets and with open checksums.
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


def grown(frame, payload):
    """The IPv4 TCP frame with 'payload' bytes behind its headers, its total
    length and header checksum made anew."""
    ihl = (frame[14] & 15) * 4
    tcp = (frame[14 + ihl + 12] >> 4) * 4
    head = bytearray(frame[:14 + ihl + tcp])
    struct.pack_into(">H", head, 16, ihl + tcp + payload)
    struct.pack_into(">H", head, 24, 0)
    words = sum(struct.unpack(">%dH" % (ihl // 2), bytes(head[14:14 + ihl])))
    while words >> 16:
        words = (words & 0xFFFF) + (words >> 16)
    struct.pack_into(">H", head, 24, ~words & 0xFFFF)
    return bytes(head) + bytes((i * 7 + 3) & 0xFF for i in range(payload))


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
        if name == "vm_mtu":
            # A large packet that is not TCP.
            variants.append((32 | 64, 50, "_large"))
        if name == "vm_tcp":
            # With its checksum open; and grown to 1,900 bytes of payload, a
            # large TCP packet of MSS 400 with its checksum open.
            variants.append((64, 0, "_open_csum"))
            big = grown(frame, 1900)
            for sel, suffix in ((32 | 64, "_large"), (32 | 64 | 2, "_large_sched")):
                with open(os.path.join(out, name + suffix), "wb") as f:
                    f.write(bytes([sel, 50]) + big)
        for sel, mapped, suffix in variants:
            with open(os.path.join(out, name + suffix), "wb") as f:
                f.write(bytes([sel, mapped]) + frame)


if __name__ == "__main__":
    main()
