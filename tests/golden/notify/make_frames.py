#!/usr/bin/python3
# Builds the golden notification frames with scapy, from the frame's layout
# alone: an 802.3 frame with LLC/SNAP (OUI 02-A7-C3, protocol 0x0120), the
# 40-byte AIPC header, the 44-byte MTS header (opcode 9040 from SAP 800), the
# type word and the data. Run it to write the .hex files beside it.
import os
import struct

from scapy.layers.l2 import Dot3, LLC, SNAP
from scapy.packet import Raw

AGENT_MAC = "02:c4:19:00:00:08"
AIPC_MAC = "02:c4:19:00:00:02"
CARD = 2
DOMAIN = 0x12C
NODE = ((CARD + 1) << 8) | 2


def frame(ntype, data, aipc_id, mts_id, src=AIPC_MAC):
    n = len(data)
    aipc = struct.pack(">BBHIIIIIIIBBHI", 0, 0, 0, n + 88, NODE, 0xFFFFFFFF, 0, 0, aipc_id, 0, 0, 0, DOMAIN, 0)
    mts = struct.pack(">IIIIIIII8sI", 4, 0xFFFFFFFF, NODE, 0, 800, 9040, mts_id, 0, b"\0" * 8, n + 48)
    assert len(aipc) == 40 and len(mts) == 44
    p = (Dot3(dst=AGENT_MAC, src=src) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0x02A7C3, code=0x0120)
         / Raw(aipc + mts + struct.pack(">I", ntype) + data))
    return bytes(p)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    cases = {
        "type38_1024.hex": frame(38, bytes((i * 7 + 3) & 0xFF for i in range(1024)), 1, 1),
        "type0_none.hex": frame(0, b"", 2, 2),
        # A running host's first heap usage request (collection 1), its message
        # numbers left 0 and its control-channel port without a MAC.
        "type30_heap_usage.hex": frame(30, bytes(8) + struct.pack("<Q", 1) + bytes(64), 0, 0,
                                       src="00:00:00:00:00:00"),
    }
    for name, f in cases.items():
        with open(os.path.join(here, name), "w") as out:
            h = f.hex()
            for i in range(0, len(h), 64):
                out.write(h[i:i + 64] + "\n")
        print(name, len(f))


if __name__ == "__main__":
    main()
