#!/usr/bin/env python3
"""Writes the committed seeds of dhcp_opts_fuzz (the input format is
dhcp_opts_fuzz.cpp's: a selector byte, then a frame or a DHCP message): each
scapy frame of tests/fixtures/dhcp whole for both rewrites, also judged from
the client's port and from an uplink first, its DHCP
message for the removal and for the insertion, and the message for the
option walk; the request and the offer with option 82 also with a UDP
length past and short of the IPv4 payload.
    make_dhcp_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/dhcp]"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "dhcp")


def first_frame(path):
    with open(path, "rb") as f:
        data = f.read()
    endian = "<" if data[:4] == b"\xd4\xc3\xb2\xa1" else ">"
    incl = struct.unpack(endian + "I", data[24 + 8:24 + 12])[0]
    return data[24 + 16:24 + 16 + incl]


out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus", "dhcp")
os.makedirs(out, exist_ok=True)
for name in sorted(os.listdir(FIXTURES)):
    if not name.endswith(".pcap"):
        continue
    frame = first_frame(os.path.join(FIXTURES, name))
    if len(frame) < 42 + 240:
        continue
    base = name[:-5]
    msg = frame[42:]
    with open(os.path.join(out, "%s-frame" % base), "wb") as f:
        f.write(bytes([2 | 4]) + frame)
    for sel in (0, 1):
        with open(os.path.join(out, "%s-msg-%d" % (base, sel)), "wb") as f:
            f.write(bytes([sel]) + msg)
    with open(os.path.join(out, "%s-walk" % base), "wb") as f:
        f.write(bytes([3 | 255 << 2 & 0xFF]) + msg)
    for sel in (0x10, 0x30):
        with open(os.path.join(out, "%s-judged-%x" % (base, sel)), "wb") as f:
            f.write(bytes([sel | 2 | 4]) + frame)
    # A UDP length that lies about the IPv4 payload, either way, on the
    # messages the rewrites grow or shrink.
    if base in ("request", "offer_opt82"):
        udp_len = struct.unpack("!H", frame[38:40])[0]
        for name_, delta in (("udp-len-past", 8), ("udp-len-short", -8)):
            lying = frame[:38] + struct.pack("!H", udp_len + delta) + frame[40:]
            for sel in (0, 0x10, 0x30):
                with open(os.path.join(out, "%s-%s-%x" % (base, name_, sel)), "wb") as f:
                    f.write(bytes([sel | 2 | 4]) + lying)
