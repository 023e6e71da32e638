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
# copies on the segment's port with 40 bytes mapped, every other one a byte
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


def ip_checksum(header):
    s = sum(struct.unpack("!%dH" % (len(header) // 2), header))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def udp_frame(dmac, smac, sip, dip, sport, dport, payload):
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    ip = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0x4000, 64, 17, 0, sip, dip))
    ip[10:12] = struct.pack("!H", ip_checksum(bytes(ip)))
    return dmac + smac + b"\x08\x00" + bytes(ip) + udp


# The overlay's frames, which no fixture holds: the segment's port to the
# remote address (encapsulated), and the remote VTEP's tunnel frame to the
# interface on the uplink, tagged VLAN 10 (decapsulated into the segment).
def overlay_seeds():
    remote, vm = bytes([0, 0x50, 0x56, 0x80, 0, 1]), bytes([2, 0, 0, 0, 0, 0x39])
    xface, hop = bytes([2, 0, 0, 0, 0, 0x38]), bytes([0, 0x11, 0x22, 0, 0, 1])
    seg_a, seg_b = bytes([10, 50, 0, 1]), bytes([10, 50, 0, 2])
    yield "overlay-encap", struct.pack(">BHB", 0x03, 0, 0) + udp_frame(remote, vm, seg_a, seg_b, 1000, 2000, b"x" * 18)
    inner = udp_frame(vm, remote, seg_b, seg_a, 2000, 1000, b"x" * 18)
    vxlan = struct.pack("!BBHI", 0x08, 0, 0, 0x5000 << 8) + inner
    tunnel = udp_frame(xface, hop, bytes([10, 1, 0, 1]), bytes([10, 0, 0, 1]), 61500, 8472, vxlan)
    yield "overlay-decap", struct.pack(">BHB", 0x06, 10, 0) + tunnel
    # The same as a first fragment, and with a UDP length past the datagram.
    fragment = bytearray(tunnel)
    fragment[20:22] = struct.pack("!H", 0x2000)
    fragment[24:26] = b"\0\0"
    fragment[24:26] = struct.pack("!H", ip_checksum(bytes(fragment[14:34])))
    yield "overlay-decap-fragment", struct.pack(">BHB", 0x06, 10, 0) + bytes(fragment)
    lying = tunnel[:38] + struct.pack("!H", struct.unpack("!H", tunnel[38:40])[0] + 8) + tunnel[40:]
    yield "overlay-decap-udp-length", struct.pack(">BHB", 0x06, 10, 0) + lying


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
    for name, seed in overlay_seeds():
        with open(os.path.join(out, name), "wb") as f:
            f.write(seed)
        n += 1
    print("%d seeds" % n)


main()
