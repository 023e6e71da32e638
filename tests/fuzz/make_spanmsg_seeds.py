#!/usr/bin/env python3
"""Writes the seeds of the spanmsg fuzz target (tests/fuzz/corpus/spanmsg):
runs of steps (span_msgs_fuzz.cpp): a message (a handler byte 0 to 3 for the
interfaces, session, VLAN filter and remote session messages, bit 7 for the
other supervisor, a big-endian u16 length and a TLV payload: a u32 count,
then per field a u16 type, a u16 length and the value, all big-endian), 0xF0
and a flag byte (the clean-up), 0xF1 and an LTL byte (a port's removal),
0xF2 and the status the data path answers from then on."""
import os
import struct
import sys

IFS, SSN, FILTER, ERSPAN = range(4)


def tlv(fields):
    out = struct.pack(">I", len(fields))
    for t, v in fields:
        out += struct.pack(">HH", t, len(v)) + v
    return out


def u32(t, v):
    return (t, struct.pack(">I", v))


def u16(t, v):
    return (t, struct.pack(">H", v))


def uplink(n):
    return 0x25000000 | (5 << 14) | (n << 6)


def msg(handler, payload, other=False):
    return bytes([handler | (0x80 if other else 0)]) + struct.pack(">H", len(payload)) + payload


def ssn(action, n):
    return tlv([u32(1, action), u16(2, 0), u32(3, n), u32(4, 0)])


def filt(action, n, direction, vlans):
    bits = bytearray(512)
    for v in vlans:
        bits[v // 8] |= 0x80 >> (v % 8)
    vset = tlv([u32(1, 512), (2, bytes(bits))])
    return tlv([u16(0, 0), u32(1, action), u32(2, n), u32(3, direction), (4, vset)])


def intfs(action, mode, direction, n, ifs, count=None):
    fields = [u32(3, action), u32(4, mode), u32(5, direction), u32(6, n), u32(7, len(ifs) if count is None else count)]
    fields += [(8, tlv([u32(1, i), u32(2, 0)])) for i in ifs]
    return tlv(fields)


def erspan(action, n, dst=0x0a000001, ttl=64, eid=7, mtu=1500):
    f = [u16(0, 0), u32(1, action), u32(2, n), u32(3, 0), u32(4, dst), u32(5, 0), (6, bytes(6)), (7, bytes(6)),
         u32(8, 0), u32(9, ttl)]
    f += [u32(t, 0) for t in range(10, 15)]
    f += [u32(15, eid), u32(16, 0), u32(18, 3), u32(19, 46), u32(20, mtu), u32(21, 2)]
    return tlv(f)


SEEDS = {
    "session_sources_dests": msg(SSN, ssn(0, 1)) + msg(IFS, intfs(0, 1, 1, 1, [uplink(0), uplink(1)])) +
    msg(IFS, intfs(0, 2, 0, 1, [uplink(2)])) + msg(IFS, intfs(1, 1, 1, 1, [uplink(0)])) + msg(SSN, ssn(1, 1)),
    "filters": msg(SSN, ssn(0, 4)) + msg(FILTER, filt(0, 4, 0, [1, 7, 100, 4095])) +
    msg(FILTER, filt(0, 4, 1, [300])) + msg(FILTER, filt(1, 4, 0, [])),
    "remote_session": msg(ERSPAN, erspan(0, 9)) + msg(IFS, intfs(0, 2, 0, 9, [uplink(3)])) + msg(ERSPAN, erspan(1, 9)),
    "other_supervisor": msg(SSN, ssn(0, 6), other=True) + msg(IFS, intfs(0, 1, 3, 6, [uplink(1)]), other=True),
    "bad_counts_and_modes": msg(IFS, intfs(0, 3, 1, 2, [uplink(0)])) + msg(IFS, intfs(0, 1, 1, 2, [])) +
    msg(IFS, intfs(0, 1, 1, 2, [uplink(0)], count=9)) + msg(SSN, ssn(0, 65)),
    "refusals_cleanup_removal": b"\xf2\x01" + msg(SSN, ssn(0, 2)) + msg(IFS, intfs(0, 1, 1, 2, [uplink(0)])) +
    b"\xf2\x00" + b"\xf1\x11" + b"\xf0\x00" + b"\xf0\x01",
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "spanmsg")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
