#!/usr/bin/env python3
"""Writes the seeds of the lacpmsg fuzz target (tests/fuzz/corpus/lacpmsg):
runs of steps (lacp_msgs_fuzz.cpp): a message (a handler byte 0 to 6, bit 7
for the other supervisor, a big-endian u16 length and a TLV payload: a u32
count, then per field a u16 type, a u16 length and the value, all big-endian),
0xF0 and a u16 of seconds, 0xF1 or 0xF2 and an uplink byte (link down, up),
0xF3 or 0xF4 (offload on, off)."""
import os
import struct
import sys

UP, RX, TX, CFG, ETH, CHAN, CLEAR = range(7)


def tlv(fields):
    out = struct.pack(">I", len(fields))
    for t, v in fields:
        out += struct.pack(">HH", t, len(v)) + v
    return out


def u32(t, v):
    return (t, struct.pack(">I", v))


def uplink(n):
    return 0x25000000 | (5 << 14) | (n << 6)


def pc(n):
    return (22 << 24) | n


def msg(handler, payload, other=False):
    return bytes([handler | (0x80 if other else 0)]) + struct.pack(">H", len(payload)) + payload


def proto_up(n, channel=7, mode=5, prio=0x80):
    return tlv([u32(92, uplink(n)), u32(95, pc(channel)), u32(96, 0), u32(101, prio), u32(97, mode)])


def channel_config(n, flags, channel=7, mode=5, prio=0x80, state=1, offload=1, kind=5):
    return tlv([u32(92, uplink(n)), u32(102, offload), u32(103, channel), u32(101, prio), u32(97, mode), u32(96, 0),
                u32(104, state), u32(94, flags), u32(145, kind)])


def info(token, if_type, ifs):
    return tlv([u32(140, token), (105, bytes([if_type])), u32(57, len(ifs))] +
               [(106, tlv([u32(77, i)])) for i in ifs])


def hw_en(n, channel=7):
    return tlv([u32(92, uplink(n)), u32(93, pc(channel))])


def clock(seconds):
    return b"\xf0" + struct.pack(">H", seconds)


SEEDS = {
    "proto_up_answered_later": msg(UP, proto_up(0)) + msg(UP, proto_up(1)) + clock(80),
    "proto_up_then_offload_off": msg(UP, proto_up(0)) + msg(CFG, channel_config(0, 0x01, offload=0)),
    "proto_up_from_other": msg(UP, proto_up(2), other=True),
    "channel_config_partial": msg(CFG, channel_config(3, 0x2f)) + msg(CFG, channel_config(3, 0x84, prio=9)) +
    msg(CFG, channel_config(3, 0x20, state=2)),
    "channel_4096": msg(CFG, channel_config(4, 0x03, channel=4096)),
    "hw_enabled": msg(UP, proto_up(5)) + msg(RX, hw_en(5)) + msg(TX, hw_en(5)) + msg(RX, hw_en(6)),
    "information": msg(UP, proto_up(0)) + msg(UP, proto_up(1)) +
    msg(ETH, info(1, 37, [uplink(i) for i in range(10)])) + msg(CHAN, info(2, 22, [pc(3), pc(7)])) +
    msg(CLEAR, info(3, 22, [pc(7)])),
    "information_limits": msg(ETH, info(4, 37, [uplink(i) for i in range(11)])) + msg(ETH, info(5, 22, [uplink(0)])) +
    msg(CHAN, info(6, 22, [])),
    "links_and_offload": msg(UP, proto_up(0)) + b"\xf1\x00" + b"\xf2\x00" + b"\xf4" + b"\xf3" + clock(5),
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "lacpmsg")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
