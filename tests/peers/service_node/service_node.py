#!/usr/bin/python3
"""A service node for the tests of service insertion. It takes the frames the
data path sends a node (a 22-byte 802.3/LLC/SNAP head or Ethernet/IPv4/UDP to
port 19999, then a lanyx header), checks them, judges the inner frame by a rule
list and answers as a node would: a response for a request, a version PDU for a
version probe (with the bitmap it is given), a reply for a ping at the header
version the ping came with; a request in two fragments is answered once its
second fragment is there, in two fragments split where it was. It reads and
writes header versions 1 and 2 and logs every flow note it receives. The byte
layouts are written out here, field by field, so that a fault of the data
path's codec is not repeated by this one.

  pipe: each stdin line is one frame in hex; each answer is printed as a hex
        line, then a line "." (flushed).
  l2:   AF_PACKET on --iface (root).
  l3:   UDP socket bound to --bind ADDR port 19999; answers go back to the
        sender's address, port 19999.
  ctl:  the virtual port --port ID of the stand-in host on --root DIR: frames
        the port sent are fetched with "port collect" on the host's control
        socket and answers injected with "port inject" (no root).
"""
import argparse
import collections
import json
import signal
import os
import socket
import sys
import time

import crcmod.predefined

LLC = b"\xaa\xaa\x03"
OUI = b"\x02\xa7\xc3"
PID = 0x0136
TYPE_LANYX = 0x8870
L3_PORT = 19999
L2_HEAD = 22
# Extension bytes of a version-1 header by PDU type.
EXT_V1 = {1: 32, 2: 32, 3: 0, 4: 8, 5: 24, 6: 24, 7: 0, 8: 0, 9: 32}
# Version 2: word 0 bits, word 1 bits, the parts' sizes.
V2_BODY, V2_BLOCK = 0x10, 0x20
V2_F, V2_O = 0x40, 0x80
V2_FLOWDESC, V2_BLOCK_LEN, V2_PING = 48, 12, 24
V2_ADDR_KIND = 0x40
# Bytes of one flow note by header version.
NOTE_LEN = {1: 32, 2: 36}
# The 2-bit verdict of a response.
VERDICTS = {"deny": 0, "permit": 1, "abort": 2}
# Requests whose first fragment waits for its second, per sender.
MAX_HELD = 64
MALFORMS = ("crc", "llc", "pid", "len1501", "verbit3", "ver3", "short",
            # Version-2 answers: length field past the frame, an option of length 1, an unknown
            # option, a platform-context block of kind 2.
            "v2len", "v2opt1", "v2optunk", "v2ctx2")
# Response flag bits.
RF_OFFLOAD, RF_INJECTED, RF_IPFRAG, RF_WSCALE = 0x01, 0x04, 0x20, 0x40

crc16 = crcmod.predefined.mkCrcFun("modbus")


class Bad(Exception):
    """A frame the node refuses; the text names what is wrong."""


def be16(b, o):
    return int.from_bytes(b[o:o + 2], "big")


def be32(b, o):
    return int.from_bytes(b[o:o + 4], "big")


def swap_words(b):
    """Reverses the bytes of every whole 32-bit word; a tail shorter than a word stays."""
    n = len(b) - len(b) % 4
    return b"".join(b[i:i + 4][::-1] for i in range(0, n, 4)) + bytes(b[n:])


def v1_crc(wire):
    """CRC of a version-1 header given in wire form: over the word-reversed bytes, CRC field zero."""
    b = bytearray(wire)
    b[16:18] = b"\0\0"
    return crc16(swap_words(bytes(b)))


def v1_header(pdu_type, seq, payload_len, ext=b"", frag_flags=0, frag_offset=0, sender_id=0, first=1,
              bad_crc=False):
    """A finished version-1 header in wire form."""
    h = bytearray(20)
    h[0] = first
    h[1] = pdu_type
    h[2:4] = frag_flags.to_bytes(2, "big")
    h[4:8] = sender_id.to_bytes(4, "big")
    h[8:12] = (seq & 0xFFFFFFFF).to_bytes(4, "big")
    h[12:14] = payload_len.to_bytes(2, "big")
    h[14:16] = frag_offset.to_bytes(2, "big")
    h += ext
    crc = v1_crc(h)
    if bad_crc:
        crc ^= 0x0001
    h[16:18] = crc.to_bytes(2, "big")
    return bytes(h)


def response_ext(direction, verdict, flags, options, src_gltl, dst_gltl, node_index, vlan, flow_id):
    return (bytes([direction & 0xF0, verdict & 0xFF]) + flags.to_bytes(2, "big") + options.to_bytes(4, "big")
            + src_gltl.to_bytes(4, "big") + dst_gltl.to_bytes(4, "big") + node_index.to_bytes(2, "big")
            + vlan.to_bytes(2, "big") + bytes(8) + flow_id.to_bytes(4, "big"))


def v2_header(pdu_type, body=b"", path_id=0, block=None, flags5=0, word6=0, word2=0, f=False, o=False,
              first=2):
    """A version-2 header in wire form: word 0, words 1 and 2, the rest of the body, the block."""
    rest = bytes([pdu_type & 0x3F | (V2_F if f else 0) | (V2_O if o else 0), flags5 & 0xFF])
    rest += (word6 & 0xFFFF).to_bytes(2, "big") + (word2 & 0xFFFFFFFF).to_bytes(4, "big") + body
    if block is not None:
        rest += block
    n = 4 + len(rest)
    if n % 4 or n // 4 > 255:
        raise ValueError("a version-2 header of %d bytes" % n)
    b0 = first | V2_BODY | (V2_BLOCK if block is not None else 0)
    return bytes([b0, n // 4]) + (path_id & 0xFFFF).to_bytes(2, "big") + rest


def v2_flowdesc(length, seq, offset=0, more=False, tuple_=bytes(40)):
    """The 48-byte flow descriptor; offset in bytes, a multiple of 16."""
    if offset % 16 or offset // 16 > 0xFFF or len(tuple_) != 40:
        raise ValueError("fragment offset %d" % offset)
    return (((1 << 12) if more else 0) | offset // 16).to_bytes(2, "big") + length.to_bytes(2, "big") \
        + (seq & 0xFFFFFFFF).to_bytes(4, "big") + tuple_


def v2_block(source, kind, ident, egress=False, tag=0x13):
    """The 12-byte platform-context block."""
    return bytes([tag, 0x80 if egress else 0, 0, 0]) + (source & 0xFFFFFFFF).to_bytes(4, "big") \
        + (((kind & 0xF) << 24) | (ident & 0xFFFFFF)).to_bytes(4, "big")


def v2_options(opts):
    """An option area: the 2-byte option header (its second byte the area's length in words), the
    options given as bytes, then type-0 bytes up to a whole word."""
    body = b"".join(opts)
    n = 2 + len(body)
    n += -n % 4
    return bytes([0, n // 4]) + body + bytes(n - 2 - len(body))


def opt_wscale(first, second):
    """Option type 2: byte 5 the first window scale, byte 4 the second."""
    return bytes([2, 10, 0, 0, second & 0xFF, first & 0xFF, 0, 0, 0, 0])


def opt_ipfrag(size):
    return bytes([3, 4]) + (size & 0xFFFF).to_bytes(2, "big")


def v2_tuple(frame, context):
    """The 40-byte tuple of a split packet in wire form: laid out as the reader sees it once every
    word is in host (little-endian) order, then each word reversed."""
    f = inner_fields(frame)
    t = bytearray(40)
    if len(frame) >= 12:
        t[0:6], t[6:12] = frame[6:12], frame[0:6]
    t[12:14] = f.get("ethertype", 0).to_bytes(2, "little")
    t[14] = f.get("proto", 0)
    layer = 4 if "sport" in f else 3 if "proto" in f else 2
    t[15] = layer | (0x10 if f.get("ipfrag") else 0)
    t[16] = context >> 24 & 0xFF
    t[17:20] = (context & 0xFFFFFF).to_bytes(3, "little")
    if "proto" in f:
        t[20:24] = f["ip_src"][::-1]
        t[24:28] = f["ip_dst"][::-1]
    t[28:30] = f.get("sport", 0).to_bytes(2, "little")
    t[30:32] = f.get("dport", 0).to_bytes(2, "little")
    return swap_words(bytes(t))


def flow_context(h):
    """The flow context of a request's frame: a segment with bit 31, else its VLAN."""
    if "segment" in h:
        return 0x80000000 | h["segment"]
    return h.get("vlan", 0)


def flow_note(version, proto, src, dst, sport, dport, mss=0, scale=0, sack=0, rwnd=0, flags=0, nxt=0, una=0,
              context=0):
    """One flow note: 32 bytes in version 1, 36 (the context behind) in version 2. Addresses as text."""
    if version == 1:
        head = (context & 0xFFFF).to_bytes(2, "big") if context >> 24 == 0 else b"\x10\x00"
    else:
        head = b"\x10\x01"
    b = head + bytes([4, proto & 0xFF]) + socket.inet_aton(src) + socket.inet_aton(dst)
    b += dport.to_bytes(2, "big") + sport.to_bytes(2, "big") + mss.to_bytes(2, "big") + bytes([scale, sack])
    b += rwnd.to_bytes(2, "big") + flags.to_bytes(2, "big") + nxt.to_bytes(4, "big") + una.to_bytes(4, "big")
    if version != 1:
        b += context.to_bytes(4, "big")
    return b


def read_notes(version, b):
    """The flow notes of a type-4 payload, as log fields."""
    size = NOTE_LEN[1 if version == 1 else 2]
    notes = []
    for o in range(0, len(b) - len(b) % size, size):
        n = b[o:o + size]
        rec = {"head": be16(n, 0), "proto": n[3], "src": socket.inet_ntoa(n[4:8]), "dst": socket.inet_ntoa(n[8:12]),
               "dport": be16(n, 12), "sport": be16(n, 14), "mss": be16(n, 16), "scale": n[18], "sack": n[19],
               "rwnd": be16(n, 20), "flags": be16(n, 22), "nxt": be32(n, 24), "una": be32(n, 28)}
        if size == 36:
            rec["context"] = be32(n, 32)
        notes.append(rec)
    return notes


def notes_pdu(version, notes, note_object=1):
    """A flow-notes PDU (type 4) carrying the notes given as bytes, header and payload."""
    payload = b"".join(notes)
    if version == 1:
        ext = bytes([0, note_object, 0, (len(payload) // 32) & 0xFF]) + bytes(4)
        return v1_header(4, 0, len(payload), ext) + payload
    return v2_header(4, word6=note_object << 8 | (len(payload) // 36) & 0xFF) + payload


def version_pdu(bitmap, first=0):
    """A node's version PDU: header version 0, type 8, the bitmap, sender id 0."""
    return bytes([first, 8, bitmap & 0xFF, 0]) + bytes(4)


def mac_bytes(text):
    b = bytes(int(x, 16) for x in text.replace("-", ":").split(":"))
    if len(b) != 6:
        raise ValueError("not a MAC: " + text)
    return b


def mac_text(b):
    return ":".join("%02x" % x for x in b)


def split_outer(frame):
    """Checks the outer head of a frame from the data path; answers (outer fields, lanyx bytes)."""
    if len(frame) < 14:
        raise Bad("short frame")
    tf = be16(frame, 12)
    out = {"dst": frame[0:6], "src": frame[6:12]}
    if tf == 0x0800:
        if len(frame) < 34 or frame[14] >> 4 != 4:
            raise Bad("not IPv4")
        ihl = (frame[14] & 0x0F) * 4
        total = be16(frame, 16)
        if ihl < 20 or total < ihl + 8 or len(frame) < 14 + total:
            raise Bad("IPv4 length")
        if frame[23] != 17:
            raise Bad("not UDP")
        u = 14 + ihl
        if be16(frame, u + 2) != L3_PORT:
            raise Bad("UDP port %d" % be16(frame, u + 2))
        ulen = be16(frame, u + 4)
        if ulen < 8 or ulen != total - ihl:
            raise Bad("UDP length")
        out.update(kind="l3", ip_src=frame[26:30], ip_dst=frame[30:34], sport=be16(frame, u))
        return out, frame[u + 8:u + ulen]
    if len(frame) < L2_HEAD:
        raise Bad("short frame")
    if frame[14:17] != LLC:
        raise Bad("llc")
    if frame[17:20] != OUI:
        raise Bad("oui")
    if be16(frame, 20) != PID:
        raise Bad("pid")
    out["kind"] = "l2"
    if tf == TYPE_LANYX:
        return out, frame[L2_HEAD:]
    if tf > 1500:
        raise Bad("length field 0x%04x" % tf)
    # A frame under 60 bytes may come padded; a longer one must carry its own length.
    if 14 + tf > len(frame) or (14 + tf < len(frame) and len(frame) > 60):
        raise Bad("length field %d for %d bytes" % (tf, len(frame)))
    return out, frame[L2_HEAD:14 + tf]


def parse_lanyx(b):
    """Reads a lanyx header in wire form; answers its fields, the header length and the payload."""
    if len(b) < 8:
        raise Bad("short header")
    ver = b[0] & 7
    if b[0] & 0x08:
        raise Bad("version bit 3")
    if ver == 0:
        return {"version": 0, "type": b[1], "bitmap": b[2], "sender_id": be32(b, 4), "hlen": 8, "payload": b""}
    if ver == 2:
        return parse_v2(b)
    if ver != 1:
        raise Bad("version %d" % ver)
    if len(b) < 20:
        raise Bad("short header")
    t = b[1]
    hlen = 20 + EXT_V1.get(t, 0) + b[18]
    if len(b) < hlen:
        raise Bad("short header")
    got, want = be16(b, 16), v1_crc(b[:hlen])
    if got != want:
        raise Bad("crc 0x%04x, computed 0x%04x" % (got, want))
    h = {"version": 1, "type": t, "frag_flags": be16(b, 2), "sender_id": be32(b, 4), "sequence": be32(b, 8),
         "payload_length": be16(b, 12), "frag_offset": be16(b, 14), "options_length": b[18], "hlen": hlen,
         "ext": bytes(b[20:20 + EXT_V1.get(t, 0)])}
    if t == 1:
        h.update(direction=b[20] >> 4, request_flags=be16(b, 22), profile_id=be32(b, 24), src_gltl=be32(b, 28),
                 dst_gltl=be32(b, 32), vlan=be16(b, 38), flow_id=be32(b, 48))
    plen = h["payload_length"]
    if len(b) - hlen < plen:
        raise Bad("payload %d of %d bytes" % (len(b) - hlen, plen))
    h["payload"] = bytes(b[hlen:hlen + plen])
    if t == 4:
        h["notes"] = read_notes(1, h["payload"])
    return h


def parse_v2(b):
    """Reads a version-2 header in wire form (the parts that word 0 and word 1 announce)."""
    if len(b) < 4:
        raise Bad("short header")
    hlen = 4 * b[1]
    if hlen < 4 or len(b) < hlen:
        raise Bad("header length %d of %d bytes" % (hlen, len(b)))
    h = {"version": 2, "hlen": hlen, "path_id": be16(b, 2), "type": None, "ext": b""}
    end = hlen - (V2_BLOCK_LEN if b[0] & V2_BLOCK else 0)
    if end < 4:
        raise Bad("header length %d for its parts" % hlen)
    o = 4
    if b[0] & V2_BODY:
        if end < 12:
            raise Bad("header length %d for its body" % hlen)
        t = b[4] & 0x3F
        h.update(type=t, f=bool(b[4] & V2_F), o=bool(b[4] & V2_O), flags5=b[5], word6=be16(b, 6),
                 sender_id=be32(b, 8))
        o = 12
        if t in (5, 6):
            if end < o + V2_PING:
                raise Bad("header length %d for a ping" % hlen)
            h["ext"] = bytes(b[o:o + V2_PING])
            o += V2_PING
        if h["f"]:
            if end < o + V2_FLOWDESC:
                raise Bad("header length %d for a flow descriptor" % hlen)
            w = be16(b, o)
            h.update(frag_flags=w >> 12 & 1, frag_offset=(w & 0xFFF) * 16, frag_length=be16(b, o + 2),
                     sequence=be32(b, o + 4), tuple=bytes(b[o + 8:o + 48]).hex())
            o += V2_FLOWDESC
        if h["o"]:
            if end < o + 2 or end < o + 4 * b[o + 1]:
                raise Bad("option area past the header")
            h["options"] = bytes(b[o:o + 4 * b[o + 1]]).hex()
            o += 4 * b[o + 1]
        if t == 1:
            h.update(egress=bool(b[5] & 0x04), request_flags=b[5], profile_id=be16(b, 6))
        elif t == 4:
            h.update(note_object=b[6], note_count=b[7])
    if b[0] & V2_BLOCK:
        k = bytes(b[hlen - V2_BLOCK_LEN:hlen])
        if k[0] != 0x13:
            raise Bad("platform block tag 0x%02x" % k[0])
        ctx = be32(k, 8)
        h.update(block_egress=bool(k[1] & 0x80), src_index=be32(k, 4), context=ctx, ctx_kind=ctx >> 24 & 0xF)
        if ctx >> 24 & 0xF:
            h["segment"] = ctx & 0xFFFFFF
        else:
            h["vlan"] = ctx & 0xFFFF
    rest = bytes(b[hlen:])
    t = h["type"]
    if t == 1 and h.get("f"):
        if len(rest) < h["frag_length"]:
            raise Bad("payload %d of %d bytes" % (len(rest), h["frag_length"]))
        rest = rest[:h["frag_length"]]
    elif t in (5, 6):
        n = be16(h["ext"], 2)
        if len(rest) < n:
            raise Bad("payload %d of %d bytes" % (len(rest), n))
        rest = rest[:n]
    elif t == 4:
        n = 36 * h["note_count"]
        if len(rest) < n:
            raise Bad("payload %d of %d bytes" % (len(rest), n))
        rest = rest[:n]
        h["notes"] = read_notes(2, rest)
    h["payload"] = rest
    return h


def inner_fields(frame):
    """The rule keys of an inner Ethernet frame: ethertype, IPv4 protocol, ports."""
    f = {}
    if len(frame) < 14:
        return f
    o, et = 14, be16(frame, 12)
    if et == 0x8100 and len(frame) >= 18:
        o, et = 18, be16(frame, 16)
    f["ethertype"] = et
    if et != 0x0800 or len(frame) < o + 20:
        return f
    f["proto"] = frame[o + 9]
    f["ip_src"], f["ip_dst"] = bytes(frame[o + 12:o + 16]), bytes(frame[o + 16:o + 20])
    ihl = (frame[o] & 0x0F) * 4
    first = be16(frame, o + 6) & 0x1FFF == 0
    f["ipfrag"] = be16(frame, o + 6) & 0x3FFF != 0
    if first and f["proto"] in (6, 17, 132) and len(frame) >= o + ihl + 4:
        f["sport"], f["dport"] = be16(frame, o + ihl), be16(frame, o + ihl + 2)
    return f


def judge(rules, frame):
    f = inner_fields(frame)
    for r in rules:
        if all(k not in r or f.get(k) == r[k] for k in ("ethertype", "proto", "sport", "dport")):
            return r
    return {}


class Node:
    def __init__(self, rules=(), versions=0x02, node_index=0, silent=False, malform=None, split=False,
                 spoof_mac=None, spoof_ip=None, service_mac=None, own_mac=None, log=None, node_address=None,
                 notes_back=False):
        if malform is not None and malform not in MALFORMS:
            raise ValueError("malform " + malform)
        for r in rules:
            v = r.get("verdict", "permit")
            if not (v in VERDICTS or (isinstance(v, int) and 0 <= v <= 255)):
                raise ValueError("verdict %r" % (v,))
        self.rules, self.versions, self.node_index = list(rules), versions, node_index
        self.silent, self.malform, self.split = silent, malform, split
        self.spoof_mac = mac_bytes(spoof_mac) if spoof_mac else None
        self.spoof_ip = socket.inet_aton(spoof_ip) if spoof_ip else None
        self.service_mac = mac_bytes(service_mac) if service_mac else None
        self.own_mac = own_mac
        # Version 2: a response naming its node by address (address kind 01).
        self.node_address = socket.inet_aton(node_address) if node_address else None
        self.notes_back = notes_back
        self.log = log
        self.held = collections.OrderedDict()

    def join(self, sender, h):
        """A fragmented request: holds the first fragment and answers the whole one with the second.
        None while there is nothing to answer yet; raises Bad for a fragment that fits nothing held."""
        if h["type"] != 1 or not (h.get("frag_flags", 0) & 1 or h.get("frag_offset", 0)):
            return h
        key = (sender, h["sequence"])
        if h["frag_offset"] == 0:
            self.held[key] = h
            self.held.move_to_end(key)
            while len(self.held) > MAX_HELD:
                self.held.popitem(last=False)
            return None
        first = self.held.pop(key, None)
        if first is None or len(first["payload"]) != h["frag_offset"]:
            raise Bad("fragment at %d fits nothing held" % h["frag_offset"])
        return dict(first, payload=first["payload"] + h["payload"], split_at=h["frag_offset"])

    def note(self, d, hx, **kw):
        if self.log is None:
            return
        rec = {"dir": d, "type": kw.pop("type", None), "version": kw.pop("version", None),
               "flow_id": kw.pop("flow_id", None), "verdict": kw.pop("verdict", None), "hex": hx.hex()}
        rec.update(kw)
        self.log.write(json.dumps(rec) + "\n")
        self.log.flush()

    # --- answers, as lanyx bytes (header and payload) with what the log says of them

    def answer(self, h):
        """The answers to one received header: a list of (lanyx bytes, log fields)."""
        if h["version"] == 2:
            return self.answer_v2(h)
        m = None if self.malform and self.malform.startswith("v2") else self.malform
        first = (1 if h["version"] else 0)
        if m == "verbit3":
            first |= 0x08
        elif m == "ver3":
            first = 3
        out = []
        if h["version"] == 0:
            if h["type"] != 7:
                return []
            b = version_pdu(self.versions, first)
            if m == "short":
                b = b[:4]
            return [(b, {"type": 8, "version": 0, "bitmap": self.versions})]
        if h["type"] == 5:
            b = v1_header(6, h["sequence"], len(h["payload"]), h["ext"], first=first, bad_crc=m == "crc")
            out.append((b, h["payload"], {"type": 6, "version": 1}))
        elif h["type"] == 4 and self.notes_back and h["payload"]:
            pdu = notes_pdu(1, [h["payload"]], h["ext"][1])
            out.append((pdu[:28], pdu[28:], {"type": 4, "version": 1, "notes": len(h["notes"])}))
        elif h["type"] == 1:
            r = judge(self.rules, h["payload"])
            v = r.get("verdict", "permit")
            flags, options = 0, 0
            if r.get("offload"):
                flags |= RF_OFFLOAD
            if r.get("injected"):
                flags |= RF_INJECTED
            if "ipfrag" in r:
                flags |= RF_IPFRAG
                options |= r["ipfrag"] & 0xFFFF
            if "wscale" in r:
                flags |= RF_WSCALE
                options |= (r["wscale"][0] & 0xFF) << 16 | (r["wscale"][1] & 0xFF) << 24
            ext = response_ext(h["direction"] << 4, VERDICTS.get(v, v), flags, options,
                               h["src_gltl"], h["dst_gltl"], self.node_index, h["vlan"], h["flow_id"])
            fields = {"type": 2, "version": 1, "flow_id": h["flow_id"], "verdict": v, "sequence": h["sequence"]}
            inner = h["payload"]
            k = h.get("split_at") or ((len(inner) + 1) // 2 if self.split else 0)
            if 0 < k < len(inner):
                for off, part, mf in ((0, inner[:k], 1), (k, inner[k:], 0)):
                    b = v1_header(2, h["sequence"], len(part), ext, frag_flags=mf, frag_offset=off, first=first,
                                  bad_crc=m == "crc")
                    out.append((b, part, dict(fields, frag_offset=off, more=bool(mf))))
            else:
                out.append((v1_header(2, h["sequence"], len(inner), ext, first=first, bad_crc=m == "crc"), inner,
                            fields))
        res = []
        for hdr, payload, fields in out:
            res.append((hdr[:-1] if m == "short" else hdr + payload, fields))
        return res

    def answer_v2(self, h):
        """The version-2 answers: a ping reply, notes sent back, a response (in two fragments when split)."""
        m = self.malform
        first = {"verbit3": 0x0A, "ver3": 0x03}.get(m, 0x02)
        out = []
        if h["type"] == 5:
            out.append((v2_header(6, h["ext"], first=first), h["payload"], {"type": 6, "version": 2}))
        elif h["type"] == 4 and self.notes_back and h["payload"]:
            out.append((v2_header(4, word6=h["note_object"] << 8 | h["note_count"], first=first), h["payload"],
                        {"type": 4, "version": 2, "notes": len(h["notes"])}))
        elif h["type"] == 1:
            r = judge(self.rules, h["payload"])
            v = r.get("verdict", "permit")
            flags5 = (0x01 if r.get("offload") else 0) | (0x04 if h["egress"] else 0)
            flags5 |= 0x08 if r.get("injected") else 0
            word2 = 0
            if self.node_address:
                flags5 |= V2_ADDR_KIND
                word2 = be32(self.node_address, 0)
            opts = []
            if "wscale" in r:
                opts.append(opt_wscale(r["wscale"][0], r["wscale"][1]))
            if "ipfrag" in r:
                opts.append(opt_ipfrag(r["ipfrag"]))
            if m == "v2opt1":
                opts = [bytes([3, 1])] + [opt_ipfrag(r.get("ipfrag", 1400))]
            elif m == "v2optunk":
                opts = [bytes([9, 4, 0xde, 0xad])] + opts
            area = v2_options(opts) if opts else b""
            block = None
            if "context" in h:
                kind = 2 if m == "v2ctx2" else h["ctx_kind"]
                block = v2_block(h["src_index"], kind, h["context"], h["block_egress"])
            fields = {"type": 2, "version": 2, "verdict": v, "path_id": h["path_id"]}
            verdict = VERDICTS.get(v, v) & 0xF
            inner = h["payload"]
            k = h.get("split_at") or ((len(inner) + 1) // 2 if self.split else 0)
            k += -k % 16
            seq = h.get("sequence", 0)
            parts = [(0, inner, False)]
            if 0 < k < len(inner):
                parts = [(0, inner[:k], True), (k, inner[k:], False)]
            for off, part, more in parts:
                body = b""
                if len(parts) > 1:
                    tup = v2_tuple(inner, flow_context(h)) if off else bytes(40)
                    body = v2_flowdesc(len(part), seq, off, more, tup)
                body += area
                hdr = v2_header(2, body, h["path_id"], block, flags5, verdict << 12, word2, f=len(parts) > 1,
                                o=bool(area), first=first)
                if m == "v2len":
                    hdr = hdr[:1] + bytes([(len(hdr) + len(part)) // 4 + 1]) + hdr[2:]
                out.append((hdr, part, dict(fields, frag_offset=off, more=more) if len(parts) > 1 else fields))
        return [(hdr[:-1] if m == "short" else hdr + payload, fields) for hdr, payload, fields in out]

    def lanyx(self, b):
        """Answers to lanyx bytes; refusals are logged and answered with nothing."""
        try:
            h = parse_lanyx(b)
        except Bad as e:
            return None, str(e)
        return h, None

    # --- whole frames (pipe and l2)

    def frame(self, frame):
        try:
            outer, b = split_outer(frame)
        except Bad as e:
            self.note("rx", frame, error=str(e))
            return []
        h, err = self.lanyx(b)
        if h is None:
            self.note("rx", frame, outer=outer["kind"], error=err)
            return []
        whole = self.joined(outer["src"] if outer["kind"] == "l2" else outer["ip_src"], h, frame, outer=outer["kind"])
        if self.silent or whole is None:
            return []
        h = whole
        frames = []
        for ans, fields in self.answer(h):
            f = self.wrap(outer, ans)
            self.note("tx", f, outer=outer["kind"], **fields)
            frames.append(f)
        return frames

    def joined(self, sender, h, raw, **where):
        """Logs a received header; answers the request to serve, None while there is none."""
        try:
            whole = self.join(sender, h)
        except Bad as e:
            self.note("rx", raw, error=str(e), **where, **self.rx_fields(h))
            return None
        self.note("rx", raw, **where, **self.rx_fields(h))
        return whole

    @staticmethod
    def rx_fields(h):
        d = {k: h[k] for k in ("type", "version", "sequence", "flow_id", "bitmap", "frag_flags", "frag_offset",
                               "direction", "request_flags", "profile_id", "src_gltl", "dst_gltl", "vlan",
                               "path_id", "frag_length", "egress", "block_egress", "src_index", "context", "segment",
                               "sender_id", "notes")
             if k in h}
        return d

    def wrap(self, outer, b):
        if outer["kind"] == "l3":
            from scapy.layers.inet import IP, UDP
            from scapy.layers.l2 import Ether
            src_mac = self.spoof_mac or outer["dst"]
            ip_src = self.spoof_ip or outer["ip_dst"]
            p = (Ether(dst=mac_text(outer["src"]), src=mac_text(src_mac))
                 / IP(src=socket.inet_ntoa(ip_src), dst=socket.inet_ntoa(outer["ip_src"]), ttl=64, id=0)
                 / UDP(sport=L3_PORT, dport=L3_PORT) / b)
            return bytes(p)
        m = self.malform
        dst = self.service_mac or outer["src"]
        src = self.spoof_mac or self.own_mac or outer["dst"]
        n = L2_HEAD + len(b)
        lf = n - 14 if n - 14 <= 1500 else TYPE_LANYX
        if m == "len1501":
            lf = 1501
        llc = b"\xaa\xab\x03" if m == "llc" else LLC
        pid = 0x0137 if m == "pid" else PID
        f = dst + src + lf.to_bytes(2, "big") + llc + OUI + pid.to_bytes(2, "big") + b
        if len(f) < 60 and m != "short":
            f += bytes(60 - len(f))
        return f

    # --- UDP payloads (l3 socket mode)

    def datagram(self, b, sender):
        h, err = self.lanyx(b)
        if h is None:
            self.note("rx", b, outer="udp", source=sender, error=err)
            return []
        whole = self.joined(sender, h, b, outer="udp", source=sender)
        if self.silent or whole is None:
            return []
        h = whole
        res = []
        for ans, fields in self.answer(h):
            self.note("tx", ans, outer="udp", destination=sender, **fields)
            res.append(ans)
        return res


def run_pipe(node):
    for line in sys.stdin:
        line = line.strip()
        if line:
            try:
                frame = bytes.fromhex(line)
            except ValueError:
                node.note("rx", b"", error="not hex")
                frame = None
            if frame is not None:
                for f in node.frame(frame):
                    sys.stdout.write(f.hex() + "\n")
        sys.stdout.write(".\n")
        sys.stdout.flush()


def run_l2(node, iface):
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
    s.bind((iface, 0))
    node.own_mac = s.getsockname()[4]
    print("ready", flush=True)
    while True:
        frame, addr = s.recvfrom(65535)
        if addr[2] == socket.PACKET_OUTGOING or len(frame) < 14:
            continue
        # Only 802.3 and lanyx-typed frames: the namespace's own ARP and IPv6 stay its stack's.
        tf = be16(frame, 12)
        if tf != TYPE_LANYX and tf > 1500:
            continue
        for f in node.frame(frame):
            try:
                s.send(f)
            except OSError as e:
                node.note("tx", f, error=str(e))


def run_l3(node, addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, L3_PORT))
    raw = None
    if node.spoof_ip:
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    print("ready", flush=True)
    while True:
        b, (ip, _) = s.recvfrom(65535)
        for ans in node.datagram(b, ip):
            try:
                if raw is None:
                    s.sendto(ans, (ip, L3_PORT))
                else:
                    from scapy.layers.inet import IP, UDP
                    p = (IP(src=socket.inet_ntoa(node.spoof_ip), dst=ip, ttl=64)
                         / UDP(sport=L3_PORT, dport=L3_PORT) / ans)
                    raw.sendto(bytes(p), (ip, 0))
            except OSError as e:
                node.note("tx", ans, error=str(e))


# The host's control socket takes one command line of at most this many bytes.
CTL_LINE_MAX = 16383
CTL_COLLECT_MAX = 64
CTL_IDLE_S = 0.005


class CtlError(Exception):
    """The host refused a command or did not answer."""


def ctl_ask(root, line, timeout=10.0):
    """One command to the host on root, one connection as the host serves it; answers the lines after "ok"."""
    if "\n" in line or len(line) > CTL_LINE_MAX:
        raise CtlError("command too long")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.settimeout(timeout)
        s.connect(os.path.join(root, "vmkhost.ctl"))
        s.sendall((line + "\n").encode())
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    except OSError as e:
        raise CtlError("%s: %s" % (line.split(" ", 2)[:2], e))
    finally:
        s.close()
    out = b"".join(chunks).decode(errors="replace")
    if not out.startswith("ok\n"):
        raise CtlError(out.strip() or "no answer")
    return out[3:].splitlines()


def parse_collected(lines):
    """The frames of a "port collect" answer (lines "UPTIME_US VLAN SRCPORT HEX"): (vlan, bytes) each;
    a line that does not read so is answered as (None, the line)."""
    res = []
    for line in lines:
        f = line.split()
        try:
            if len(f) != 4 or not f[0].isdigit() or not f[2].isdigit():
                raise ValueError
            vlan = int(f[1])
            if not 0 <= vlan <= 4095:
                raise ValueError
            res.append((vlan, bytes.fromhex(f[3])))
        except ValueError:
            res.append((None, line))
    return res


def run_ctl(node, root, port):
    info = ctl_ask(root, "port show " + port)
    for kv in info:
        if kv.startswith("mac="):
            node.own_mac = mac_bytes(kv[4:])
    print("ready", flush=True)
    while True:
        got = parse_collected(ctl_ask(root, "port collect %s %d" % (port, CTL_COLLECT_MAX)))
        for vlan, frame in got:
            if vlan is None:
                node.note("rx", b"", error="collected line %r" % frame[:80])
                continue
            # As at the veth: the switch's own announcements and the like are not for the node.
            if len(frame) < 14 or (be16(frame, 12) != TYPE_LANYX and be16(frame, 12) > 1500):
                continue
            for f in node.frame(frame):
                # A tagged frame is answered in its VLAN.
                cmd = "port inject %s %s" % (port, f.hex()) + (" vlan %d" % vlan if vlan else "")
                try:
                    if not 14 <= len(f) <= 9216:
                        raise CtlError("a frame of %d bytes" % len(f))
                    ctl_ask(root, cmd)
                except CtlError as e:
                    node.note("tx", f, error=str(e))
        if len(got) < CTL_COLLECT_MAX:
            time.sleep(CTL_IDLE_S)


def port_name(text):
    if not text or len(text) > 63 or not all(c.isprintable() and not c.isspace() for c in text):
        raise argparse.ArgumentTypeError("a port id or name without blanks, at most 63 characters")
    return text


def main(argv=None):
    ap = argparse.ArgumentParser(description="lanyx service node for the tests")
    ap.add_argument("--mode", choices=("pipe", "l2", "l3", "ctl"), required=True)
    ap.add_argument("--iface")
    ap.add_argument("--bind")
    ap.add_argument("--root")
    ap.add_argument("--port", type=port_name)
    ap.add_argument("--rules")
    ap.add_argument("--versions", type=lambda s: int(s, 0), default=0x02)
    ap.add_argument("--node-index", type=lambda s: int(s, 0), default=0)
    ap.add_argument("--silent", action="store_true")
    ap.add_argument("--malform", choices=MALFORMS)
    ap.add_argument("--split", action="store_true")
    ap.add_argument("--spoof-mac")
    ap.add_argument("--spoof-ip")
    ap.add_argument("--service-mac")
    ap.add_argument("--node-address", help="version 2: responses name the node by this IPv4 address")
    ap.add_argument("--notes-back", action="store_true", help="answer flow notes with the same notes")
    ap.add_argument("--log")
    a = ap.parse_args(argv)
    if a.mode == "l2" and not a.iface:
        ap.error("--mode l2 needs --iface")
    if a.mode == "l3" and not a.bind:
        ap.error("--mode l3 needs --bind")
    if a.mode == "ctl" and not (a.root and a.port):
        ap.error("--mode ctl needs --root and --port")
    rules = []
    if a.rules:
        with open(a.rules) as f:
            rules = json.load(f)
        if not isinstance(rules, list) or not all(isinstance(r, dict) for r in rules):
            ap.error("--rules must hold a JSON list of objects")
    log = open(a.log, "a") if a.log else None
    try:
        node = Node(rules, a.versions, a.node_index, a.silent, a.malform, a.split, a.spoof_mac, a.spoof_ip,
                    a.service_mac, log=log, node_address=a.node_address, notes_back=a.notes_back)
    except (ValueError, OSError) as e:
        ap.error(str(e))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        if a.mode == "pipe":
            run_pipe(node)
        elif a.mode == "l2":
            run_l2(node, a.iface)
        elif a.mode == "ctl":
            run_ctl(node, a.root, a.port)
        else:
            run_l3(node, a.bind)
    except KeyboardInterrupt:
        pass
    except CtlError as e:
        print("service_node: host: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
