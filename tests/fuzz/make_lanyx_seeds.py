#!/usr/bin/env python3
"""Writes the committed seeds of lanyx_fuzz (selector byte, then the frame as
it arrives on the service port): version-1 responses at layer 2 (802.3 length
and type 0x8870) and at layer 3, one with options, one split into two
fragments, a ping reply and flow notes, version PDUs from the layer-2 node's
MAC and the layer-3 node's address, a response from another MAC, version
PDUs and a ping reply from the node's MAC on another port (selector bit 7)
or from another address, and the
refusals: length 1501, wrong LLC and PID, version bit 3, version 3, a bad CRC
and a header cut short. Then, handed to stage 22 whole (selector bit 4),
responses from the bound port (GLTL 0x01000050) naming the live flows the
target makes (0x301, 0x501, 0x701, 0x901), a stale and no flow id, egress,
injected and denied ones, a TCP and a UDP inner frame, the two layer-2
fragments of one flow's packet, a lone later fragment, a ping reply, flow
notes and a version PDU. Version-2 headers (selector bit 6: to the version-2
reader alone; else as frames): responses naming the node by address or by
path 1, path 512, an undefined path, a position past the path, a first and a
later layer-2 fragment with its tuple, options (window scales, fragment size,
a length-1, an unknown and a filler option, an area past the header), the
platform-context block of kind 2 and with a wrong tag, flow notes, an error
PDU, a ping reply and a length past the frame, some also marked as come over
the layer-3 transport (bit 5). Packed here field by field, with the CRC
written out as its polynomial, independently of the module's writers.
    make_lanyx_seeds.py [OUT-FOLDER, default tests/fuzz/corpus/lanyx]"""
import os
import struct
import sys

NODE_MAC = bytes([0x02, 0x4E, 0, 0, 0, 0x01])
SERVICE_MAC = bytes([0x02, 0, 0, 0, 0, 0x06])
NODE_IP = bytes([10, 77, 0, 200])
HOST_IP = bytes([10, 77, 0, 1])
EXT = {1: 32, 2: 32, 3: 0, 4: 8, 5: 24, 6: 24, 7: 0, 8: 0, 9: 32}


def crc16(data):
    c = 0xFFFF
    for b in data:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


def v1(ptype, ext, payload_len, options=b"", seq=7, frag_flags=0, frag_off=0, first=1):
    """A version-1 header in wire form: every word big-endian, the CRC over the
    words byte-reversed with its own field zero."""
    base = struct.pack(">BBHIIHHHBB", first, ptype, frag_flags, 0x00000101, seq, payload_len, frag_off, 0,
                       len(options), 0)
    wire = bytearray(base + ext + options)
    host = b"".join(wire[i:i + 4][::-1] for i in range(0, len(wire), 4))
    struct.pack_into(">H", wire, 16, crc16(host))
    return bytes(wire)


PORT_GLTL = 0x01000050
SDP_LTL = 6


def response_ext(verdict=1, flags=0, options=0, src=50, dst=51, node=1, vlan=100, flow=0x201, direction=0):
    return struct.pack(">BBHIIIHH8sI", direction << 4, verdict, flags, options, src, dst, node, vlan, bytes(8), flow)


def inner(n=64, proto=6, tuple=False):
    f = bytearray(n)
    f[0:6] = bytes([0, 0x50, 0x56, 0, 0, 0x4D])
    f[6:12] = bytes([0, 0x50, 0x56, 0, 0, 0x3C])
    f[12:14] = b"\x08\x00"
    f[14] = 0x45
    struct.pack_into(">H", f, 16, n - 14)
    f[22], f[23] = 64, proto
    if not tuple:
        return bytes(f)
    f[26:30] = bytes([10, 1, 0, 0])
    f[30:34] = bytes([172, 16, 0, 0])
    struct.pack_into(">HH", f, 34, 1024, 80)
    if proto == 6:
        f[46] = 0x50
        f[47] = 0x10
    return bytes(f)


def l2(body, src=NODE_MAC, length=None, llc=b"\xaa\xaa\x03", oui=b"\x02\xa7\xc3", pid=0x0136):
    n = 22 + len(body)
    lf = length if length is not None else (n - 14 if n - 14 <= 1500 else 0x8870)
    f = SERVICE_MAC + src + struct.pack(">H", lf) + llc + oui + struct.pack(">H", pid) + body
    return f + bytes(max(0, 60 - len(f)))


def csum(b):
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF


def l3(body, src=NODE_IP):
    udp = struct.pack(">HHHH", 19999, 19999, 8 + len(body), 0) + body
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, src, HOST_IP)
    ip = ip[:10] + struct.pack(">H", csum(ip)) + ip[12:]
    return bytes([0x02, 0, 0, 0, 0x02, 0x08]) + NODE_MAC + b"\x08\x00" + ip + udp


def response(payload=None, **kw):
    p = inner() if payload is None else payload
    return v1(2, response_ext(**kw), len(p)) + p


def version_pdu(bitmap, first=0):
    return struct.pack(">BBBBI", first, 8, bitmap, 0, 0x00000101)


def seeds():
    p = inner(1450)
    half = len(p) // 2
    ping = struct.pack(">HHIHHIII", 1, 10, 3, 10, 1, 0x0A090001, 5, 0)
    opts = v1(2, response_ext(), 64, options=b"\x01\x02\x03\x04") + inner()
    return {
        "resp_len": (0, l2(response())),
        "resp_type": (0, l2(response(payload=p))),
        "resp_l3": (0, l3(response(node=2))),
        "resp_options": (0, l2(opts)),
        "resp_flags": (4, l2(response(flags=0xE7, options=0x0E070578, vlan=0x1000))),
        "resp_no_node": (0, l2(response(node=0))),
        "frag_first": (0, l2(v1(2, response_ext(), half, frag_flags=1) + p[:half])),
        "frag_second": (0, l2(v1(2, response_ext(), len(p) - half, frag_off=half) + p[half:])),
        "ping_reply": (0, l2(v1(6, ping, 0))),
        "flow_notes": (0, l2(v1(4, bytes(8), 32) + bytes(32))),
        "version_l2": (0, l2(version_pdu(0x06))),
        "version_l3": (0, l3(version_pdu(0x02))),
        "version_none": (0, l2(version_pdu(0x08))),
        "spoofed_version": (128, l2(version_pdu(0x01))),
        "spoofed_version_l3": (0, l3(version_pdu(0x01), src=bytes([10, 77, 0, 99]))),
        "spoofed_ping_reply": (128, l2(v1(6, ping, 0))),
        "other_mac": (0, l2(response(), src=bytes([2, 0, 0, 0, 0, 0x66]))),
        "len1501": (0, l2(response(), length=1501)),
        "llc": (0, l2(response(), llc=b"\xaa\xab\x03")),
        "pid": (0, l2(response(), pid=0x0137)),
        "oui": (0, l2(response(), oui=b"\x00\x00\x0c")),
        "verbit3": (0, l2(v1(2, response_ext(), 64, first=0x09) + inner())),
        "ver3": (0, l2(v1(2, response_ext(), 64, first=3) + inner())),
        "bad_crc": (0, l2(bytes([1, 2]) + response()[2:16] + b"\xde\xad" + response()[18:])),
        "short": (0, l2(response()[:40])),
        "unmapped": (1, l2(response(payload=p))),
        "shared": (2, l2(response())),
    }


def stage22_seeds():
    def resp(flow, payload=None, **kw):
        kw.setdefault("src", PORT_GLTL)
        kw.setdefault("dst", SDP_LTL)
        kw.setdefault("vlan", 10)
        return response(payload=inner(tuple=True) if payload is None else payload, flow=flow, **kw)

    p = inner(1450, tuple=True)
    half = len(p) // 2
    ext = response_ext(src=PORT_GLTL, dst=SDP_LTL, vlan=10, flow=0x301)
    ping = struct.pack(">HHIHHIII", 1, 10, 3, 10, 1, 0x0A090001, 5, 0)
    return {
        "s22_flow301": (16, l2(resp(0x301))),
        "s22_flow501_udp": (16, l2(resp(0x501, payload=inner(64, proto=17, tuple=True)))),
        "s22_flow701_egress": (16, l2(resp(0x701, src=51, dst=PORT_GLTL, direction=1))),
        "s22_flow901_injected": (16, l2(resp(0x901, flags=0x04))),
        "s22_reverse_flow": (16, l2(resp(0x201))),
        "s22_deny": (16, l2(resp(0x301, verdict=0))),
        "s22_offload_wscale": (16, l2(resp(0x301, flags=0x61, options=0x07070578))),
        "s22_stale_fid": (16, l2(resp(0x1234501))),
        "s22_no_fid": (16, l2(resp(0))),
        "s22_frag_first": (16, l2(v1(2, ext, half, frag_flags=1) + p[:half])),
        "s22_frag_second": (16, l2(v1(2, ext, len(p) - half, frag_off=half, seq=8) + p[half:])),
        "s22_ping_reply": (16, l2(v1(6, ping, 0))),
        "s22_flow_notes": (16, l2(v1(4, bytes(8), 32) + bytes(32))),
        "s22_version": (16, l2(version_pdu(0x06))),
        "s22_icmp_too_big": (16, l3(bytes(8))),
        # From the node's MAC, but in on another port than the node's.
        "s22_spoofed_version": (16 | 128, l2(version_pdu(0x01))),
        "s22_spoofed_ping_reply": (16 | 128, l2(v1(6, ping, 0))),
    }


def v2(ptype, body=b"", path_id=0, block=None, flags5=0, word6=0, word2=0, f=False, o=False, first=2):
    """A version-2 header in wire form: word 0 (version, body and block bits, length in words, path id),
    words 1 and 2, the rest of the body, the 12-byte block."""
    rest = struct.pack(">BBHI", ptype | (0x40 if f else 0) | (0x80 if o else 0), flags5, word6, word2) + body
    if block is not None:
        rest += block
    n = 4 + len(rest)
    return struct.pack(">BBH", first | 0x10 | (0x20 if block is not None else 0), n // 4, path_id) + rest


def flowdesc(length, seq, offset=0, more=False, tup=bytes(40)):
    return struct.pack(">HHI", (0x1000 if more else 0) | offset // 16, length, seq) + tup


def block(source=PORT_GLTL, kind=0, ident=10, egress=False, tag=0x13):
    return struct.pack(">BBHII", tag, 0x80 if egress else 0, 0, source, kind << 24 | ident)


def options(*opts):
    body = b"".join(opts)
    n = 2 + len(body)
    n += -n % 4
    return bytes([0, n // 4]) + body + bytes(n - 2 - len(body))


WSCALE = bytes([2, 10, 0, 0, 3, 7, 0, 0, 0, 0])
IPFRAG = bytes([3, 4, 0x05, 0x78])


def v2_seeds():
    p = inner(1450, tuple=True)
    half = 720
    tup = bytes(range(40))
    ping = struct.pack(">HHIHHIII", 1, 10, 3, 10, 1, 0x0A090001, 5, 0)
    by_addr = dict(flags5=0x40, word2=0x0A090001, word6=1 << 12)
    heads = {
        "v2_addr": v2(2, block=block(), **by_addr),
        "v2_path1": v2(2, path_id=1 << 4, block=block()),
        "v2_path512": v2(2, path_id=512 << 4, block=block()),
        "v2_path9": v2(2, path_id=9 << 4, block=block()),
        "v2_pos1": v2(2, path_id=1 << 4 | 1, block=block()),
        "v2_frag_first": v2(2, flowdesc(half, 9, 0, True), 1 << 4, block(), f=True),
        "v2_frag_later": v2(2, flowdesc(len(p) - half, 9, half, False, tup), 1 << 4, block(), f=True),
        "v2_options": v2(2, options(WSCALE, IPFRAG), 0, block(), o=True, **by_addr),
        "v2_frag_options": v2(2, flowdesc(64, 9) + options(WSCALE), 0, block(), f=True, o=True),
        "v2_opt_len1": v2(2, options(bytes([3, 1]), IPFRAG), 0, block(), o=True),
        "v2_opt_unknown": v2(2, options(bytes([9, 4, 0xde, 0xad]), bytes([1]), IPFRAG), 0, block(), o=True),
        "v2_opt_long": v2(2, bytes([0, 1, 3, 250]), 0, block(), o=True),
        "v2_opt_area_past": v2(2, bytes([0, 40, 2, 10]), 0, block(), o=True),
        "v2_block_kind2": v2(2, block=block(kind=2)),
        "v2_block_tag": v2(2, block=block(tag=0x23)),
        "v2_block_segment": v2(2, flags5=0x04, block=block(kind=1, ident=5000, egress=True)),
        "v2_notes": v2(4, word6=1 << 8 | 1) + bytes(36),
        "v2_error": v2(10, bytes(12)),
        "v2_ping": v2(6, ping),
        "v2_no_body": struct.pack(">BBH", 0x22, 4, 0) + block(),
    }
    out = {}
    for name, h in heads.items():
        payload = p[half:] if name == "v2_frag_later" else p[:half] if name == "v2_frag_first" else inner(tuple=True)
        out[name] = (0, l2(h + payload))
        out[name + "_alone"] = (64, h + payload)
    out["v2_l3_addr"] = (0, l3(v2(2, block=block(), flags5=0x40, word2=0x0A4D00C8) + inner()))
    out["v2_l3_mark"] = (32, l3(v2(2, block=block()) + inner()))
    out["v2_mark_alone"] = (64 | 32 | 4, v2(2, block=block()) + inner())
    long_head = v2(2, block=block())
    out["v2_len_past"] = (0, l2(long_head[:1] + bytes([40]) + long_head[2:]))
    out["v2_len_past_alone"] = (64, long_head[:1] + bytes([40]) + long_head[2:])
    out["s22_v2_addr"] = (16, l2(v2(2, block=block(), **by_addr) + inner(tuple=True)))
    out["s22_v2_frag_first"] = (16, l2(v2(2, flowdesc(half, 9, 0, True), 1 << 4, block(), f=True) + p[:half]))
    out["s22_v2_frag_later"] = (16, l2(v2(2, flowdesc(len(p) - half, 9, half, False, tup), 1 << 4, block(), f=True)
                                       + p[half:]))
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "lanyx")
    os.makedirs(out, exist_ok=True)
    for name, (sel, frame) in {**seeds(), **stage22_seeds(), **v2_seeds()}.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([sel]) + frame)


if __name__ == "__main__":
    main()
