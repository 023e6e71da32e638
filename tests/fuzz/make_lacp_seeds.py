#!/usr/bin/env python3
"""Writes the seeds of the lacp fuzz target (tests/fuzz/corpus/lacp): runs of
steps (lacp_rx_fuzz.cpp): 0 and an uplink byte and the 32 bytes of a PDU's
actor and partner blocks (little-endian: u16 system priority, system MAC,
u16 key, u16 port priority, u16 port number, u8 state, a pad byte); 1 and a
u16 of milliseconds; 2 or 6 and an uplink byte (down, up); 3, 7 or 11 and,
for 11, an uplink byte (the supervisor link, system VLANs, the compatibility
check)."""
import os
import struct
import sys

PARTNER = bytes.fromhex("02bb000000ff")
HOST = bytes.fromhex("02a7c300003c")


def block(prio, mac, key, port_prio, port, state):
    return struct.pack("<H", prio) + mac + struct.pack("<HHHBB", key, port_prio, port, state, 0)


def pdu(n, state, echo_state=None, key=100):
    """The partner's PDU on uplink n (0 = LTL 17, channel 1 for 0 to 2)."""
    actor = block(0x7000, PARTNER, key, 0x80, n + 1, state)
    if echo_state is None:
        partner = block(0, bytes(6), 0, 0, 0, 0x02)
    else:
        partner = block(32768, HOST, 1 + n // 3, 0x80 + n, (6 << 8) | (n + 1), echo_state)
    return b"\x00" + bytes([n]) + actor + partner


def ms(t):
    return b"\x01" + struct.pack("<H", t)


def handshake(n):
    return (pdu(n, 0x47) + ms(100) + pdu(n, 0x05, 0x07) + ms(2100) + pdu(n, 0x0D, 0x0F) + ms(100) +
            pdu(n, 0x3D, 0x1F) + ms(100) + pdu(n, 0x3D, 0x3F) + ms(1000))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "lacp")
    os.makedirs(root, exist_ok=True)
    seeds = {
        "handshake": handshake(0),
        "three_members": b"".join(handshake(n) for n in range(3)),
        "silence": handshake(0) + ms(65535) + ms(65535),
        "other_key": handshake(0) + pdu(0, 0x3D, 0x3D, key=101) + ms(2000),
        "flaps": handshake(0) + b"\x02\x00" + ms(100) + b"\x06\x00" + b"\x03" + handshake(0) + b"\x07" +
                 b"\x0b\x01" + handshake(1) + ms(3000),
        "not_an_uplink": b"\x00\xff" + bytes(32),
    }
    for name, data in seeds.items():
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
