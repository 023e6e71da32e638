#!/usr/bin/python3
"""The service-node peer on its own: its answers against headers written out
byte by byte, its CRC against a bitwise CRC written here, the refusals, the
rule list, the command line in pipe mode, the control-socket mode on a
virtual port of a running stand-in host, and as root the AF_PACKET and UDP
modes in a network namespace of their own. Run as ctest's service_node_peer."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "service_node.py")
sys.path.insert(0, HERE)
try:
    import crcmod.predefined  # noqa: F401
    from scapy.layers.inet import IP, TCP, UDP
    from scapy.layers.l2 import ARP, Dot1Q, Ether
except ImportError:
    print("needs python3-scapy and python3-crcmod")
    sys.exit(0)
import service_node as sn  # noqa: E402


def h(text):
    return bytes.fromhex("".join(text.split()))


def bitwise_crc(b):
    c = 0xFFFF
    for x in b:
        c ^= x
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c


NODE_MAC = h("02 00 00 00 00 0a")
PORT_MAC = h("02 00 00 00 00 06")


def l2(dst, src, lanyx):
    n = 22 + len(lanyx)
    return dst + src + (n - 14).to_bytes(2, "big") + h("aa aa 03 02 a7 c3 01 36") + lanyx


def inner_frame(l4=None, size=60):
    p = Ether(dst="00:50:56:00:00:02", src="00:50:56:00:00:01") / IP(src="10.0.0.1", dst="10.0.0.2") / (
        l4 if l4 is not None else TCP(sport=1234, dport=80))
    b = bytes(p)
    return b + bytes(max(0, size - len(b)))


INNER = inner_frame()

# An ingress request: service flags bit 10, profile 7, ports 0x31 and 0xaa, VLAN 100, flow 0x12345.
REQ_INGRESS = h("""01 01 00 00  00 00 05 02  00 00 00 01  00 3c 00 00  f3 2f 00 00
                   00 00 00 01  00 00 00 07  00 00 00 31  00 00 00 aa  00 00 00 64
                   00 00 00 00 00 00 00 00  00 01 23 45""")
RESP_INGRESS = h("""01 02 00 00  00 00 00 00  00 00 00 01  00 3c 00 00  6e 12 00 00
                    00 01 00 00  00 00 00 00  00 00 00 31  00 00 00 aa  00 00 00 64
                    00 00 00 00 00 00 00 00  00 01 23 45""")
# An egress request of a segment frame (VLAN field 0x1000), answered "abort" with every
# option by a node that names itself 5.
REQ_EGRESS = h("""01 01 00 00  00 00 05 02  00 00 00 02  00 3c 00 00  12 57 00 00
                  10 00 00 00  00 00 00 07  00 00 00 31  00 00 00 aa  00 00 10 00
                  00 00 00 00 00 00 00 00  00 01 23 46""")
RESP_EGRESS = h("""01 02 00 00  00 00 00 00  00 00 00 02  00 3c 00 00  77 91 00 00
                   10 02 00 65  03 07 05 78  00 00 00 31  00 00 00 aa  00 05 10 00
                   00 00 00 00 00 00 00 00  00 01 23 46""")
REQUEST = l2(NODE_MAC, PORT_MAC, REQ_INGRESS + INNER)
ANSWER = l2(PORT_MAC, NODE_MAC, RESP_INGRESS + INNER)


class Answers(unittest.TestCase):
    def test_crc(self):
        self.assertEqual(sn.crc16(b"123456789"), 0x4B37)
        rnd = random.Random(7)
        for n in (20, 44, 52, 56):
            b = bytes(rnd.randrange(256) for _ in range(n))
            zeroed = b[:16] + b"\0\0" + b[18:]
            want = bitwise_crc(b"".join(zeroed[i:i + 4][::-1] for i in range(0, n, 4)))
            self.assertEqual(sn.v1_crc(b), want, n)

    def test_response(self):
        rules = [{"proto": 6, "verdict": "abort", "offload": True, "injected": True, "ipfrag": 1400, "wscale": [7, 3]}]
        cases = [
            ("ingress, default permit", REQ_INGRESS, {}, RESP_INGRESS),
            ("egress segment frame, every option", REQ_EGRESS, {"rules": rules, "node_index": 5}, RESP_EGRESS),
        ]
        for name, req, args, resp in cases:
            with self.subTest(name):
                out = sn.Node(**args).frame(l2(NODE_MAC, PORT_MAC, req + INNER))
                self.assertEqual([f.hex() for f in out], [l2(PORT_MAC, NODE_MAC, resp + INNER).hex()])

    def test_outer_addresses(self):
        cases = [
            ("0x8870 type field", {}, REQUEST[:12] + h("88 70") + REQUEST[14:], ANSWER),
            ("service MAC and spoofed source", {"service_mac": "02:00:00:00:00:66", "spoof_mac": "02:00:00:00:00:99"},
             REQUEST, h("02 00 00 00 00 66 02 00 00 00 00 99") + ANSWER[12:]),
            ("own MAC of the l2 mode", {"own_mac": h("02 00 00 00 00 0b")}, REQUEST,
             PORT_MAC + h("02 00 00 00 00 0b") + ANSWER[12:]),
        ]
        for name, args, req, want in cases:
            with self.subTest(name):
                self.assertEqual(sn.Node(**args).frame(req), [want])

    def test_length_or_type_field(self):
        # 1514 bytes on the wire carry the length 1500, one more the type field, both ways.
        for size, field in ((1440, "05 dc"), (1441, "88 70")):
            with self.subTest(size=size):
                inner = inner_frame(size=size)
                req = l2(NODE_MAC, PORT_MAC, sn.v1_header(1, 1, size, REQ_INGRESS[20:52]) + inner)
                req = req[:12] + h(field) + req[14:]
                out = sn.Node().frame(req)
                self.assertEqual((len(out[0]), out[0][12:14]), (22 + 52 + size, h(field)))

    @unittest.skipUnless(shutil.which("tshark"), "needs tshark")
    def test_tshark_reads_the_outer_head(self):
        big = inner_frame(size=1441)
        req = l2(NODE_MAC, PORT_MAC, sn.v1_header(1, 1, len(big), REQ_INGRESS[20:52]) + big)
        frames = sn.Node().frame(REQUEST) + sn.Node().frame(req[:12] + h("88 70") + req[14:])
        from scapy.utils import wrpcap
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "answers.pcap")
            wrpcap(path, [Ether(f) for f in frames])
            r = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=,", "-e", "eth.len",
                                "-e", "eth.type", "-e", "llc.dsap", "-e", "llc.ssap", "-e", "llc.control",
                                "-e", "llc.oui", "-e", "llc.pid"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.stdout.splitlines(), ["120,,0xaa,0xaa,0x0003,%d,0x0136" % 0x02A7C3,
                                                 ",0x8870,0xaa,0xaa,0x0003,%d,0x0136" % 0x02A7C3])

    def test_version_pdu(self):
        probe = l2(NODE_MAC, PORT_MAC, h("00 07 06 00 00 00 05 02")) + bytes(30)
        for bitmap in (0x02, 0x06, 0x01, 0x08):
            with self.subTest(bitmap=bitmap):
                want = PORT_MAC + NODE_MAC + h("00 10 aa aa 03 02 a7 c3 01 36 00 08") + bytes([bitmap]) + bytes(5 + 30)
                self.assertEqual(sn.Node(versions=bitmap).frame(probe), [want])

    def test_ping_reply(self):
        ext = "00 00 00 0a  00 00 00 09  00 0a 00 03  0a 00 00 02  11 22 33 44  00 00 00 01"
        ping = h("01 05 00 00  00 00 05 02  00 00 00 03  00 0a 00 00  ab 92 00 00" + ext) + b"ABcdEFfhIJ"
        reply = h("01 06 00 00  00 00 00 00  00 00 00 03  00 0a 00 00  fd e2 00 00" + ext) + b"ABcdEFfhIJ"
        self.assertEqual(sn.Node().frame(l2(NODE_MAC, PORT_MAC, ping)), [l2(PORT_MAC, NODE_MAC, reply)])

    def test_malformed(self):
        hdr = 22
        cases = [
            ("crc", {hdr + 16: 0x6e, hdr + 17: 0x13}),
            ("llc", {15: 0xab}),
            ("pid", {21: 0x37}),
            ("len1501", {12: 0x05, 13: 0xdd}),
            # Bit 3 and version 3 come with a CRC that fits them: only the version byte is wrong.
            ("verbit3", {hdr: 0x09, hdr + 16: 0x87, hdr + 17: 0x78}),
            ("ver3", {hdr: 0x03, hdr + 16: 0xf4, hdr + 17: 0x49}),
        ]
        for m, changes in cases:
            with self.subTest(m):
                want = bytearray(ANSWER)
                for i, v in changes.items():
                    want[i] = v
                self.assertEqual(sn.Node(malform=m).frame(REQUEST), [bytes(want)])
        with self.subTest("short"):
            want = l2(PORT_MAC, NODE_MAC, RESP_INGRESS[:51])
            self.assertEqual(sn.Node(malform="short").frame(REQUEST), [want])
            self.assertEqual(want[12:14], h("00 3b"))

    def test_fragments(self):
        first = h("""01 02 00 01  00 00 00 00  00 00 00 01  00 1e 00 00  96 bd 00 00""") + RESP_INGRESS[20:]
        second = h("""01 02 00 00  00 00 00 00  00 00 00 01  00 1e 00 1e  47 79 00 00""") + RESP_INGRESS[20:]
        halves = [l2(PORT_MAC, NODE_MAC, first + INNER[:30]), l2(PORT_MAC, NODE_MAC, second + INNER[30:])]
        ext = REQ_INGRESS[20:52]
        frag1 = l2(NODE_MAC, PORT_MAC, sn.v1_header(1, 1, 30, ext, frag_flags=1) + INNER[:30])
        frag2 = l2(NODE_MAC, PORT_MAC, sn.v1_header(1, 1, 30, ext, frag_offset=30) + INNER[30:])
        with self.subTest("split answer"):
            self.assertEqual(sn.Node(split=True).frame(REQUEST), halves)
        with self.subTest("a fragmented request is answered whole, split where it was"):
            node = sn.Node()
            self.assertEqual(node.frame(frag1), [])
            self.assertEqual(node.frame(frag2), halves)
        with self.subTest("a second fragment without its first"):
            log = Log()
            self.assertEqual(sn.Node(log=log).frame(frag2), [])
            self.assertIn("fits nothing", log.lines()[0]["error"])

    def test_refused(self):
        def change(i, v):
            b = bytearray(REQUEST)
            b[i] = v
            return bytes(b)

        cases = [
            ("bad CRC", change(22 + 17, 0x30), "crc"),
            ("LLC", change(16, 0x13), "llc"),
            ("OUI", change(19, 0xc4), "oui"),
            ("PID", change(21, 0x37), "pid"),
            ("length 1501", REQUEST[:12] + h("05 dd") + REQUEST[14:], "length"),
            ("length short of the frame", REQUEST[:12] + h("00 77") + REQUEST[14:], "length"),
            ("version bit 3", change(22, 0x09), "bit 3"),
            ("version 4", change(22, 0x04), "version 4"),
            ("header cut", l2(NODE_MAC, PORT_MAC, REQ_INGRESS[:51]), "short"),
            ("payload cut", l2(NODE_MAC, PORT_MAC, REQ_INGRESS + INNER[:59]), "payload"),
            ("UDP to another port", bytes(Ether() / IP(dst="10.1.1.1") / UDP(sport=19999, dport=4789) / REQ_INGRESS),
             "UDP port"),
        ]
        for name, frame, why in cases:
            with self.subTest(name):
                log = Log()
                self.assertEqual(sn.Node(log=log).frame(frame), [])
                self.assertIn(why, log.lines()[0]["error"])

    def test_rules(self):
        rules = [{"proto": 17, "dport": 53, "verdict": "deny"},
                 {"ethertype": 0x0806, "verdict": "abort"},
                 {"proto": 6, "sport": 1234, "offload": True}]
        udp53 = inner_frame(UDP(sport=999, dport=53))
        cases = [
            ("UDP to 53", udp53, 0, 0),
            ("UDP to 54: no rule, permit", inner_frame(UDP(sport=999, dport=54)), 1, 0),
            ("ARP", bytes(Ether() / ARP()), 2, 0),
            ("TCP from 1234, permit by default with offload", INNER, 1, 1),
            ("TCP from 1235", inner_frame(TCP(sport=1235, dport=80)), 1, 0),
            ("tagged UDP to 53", udp53[:12] + h("81 00 00 64") + udp53[12:], 0, 0),
            # A later IPv4 fragment carries no ports to match.
            ("later fragment", bytes(Ether() / IP(proto=17, frag=10) / bytes(range(8)) / bytes(26)), 1, 0),
        ]
        for name, inner, verdict, flags in cases:
            with self.subTest(name):
                req = sn.v1_header(1, 1, len(inner), REQ_INGRESS[20:52])
                out = sn.Node(rules=rules).frame(l2(NODE_MAC, PORT_MAC, req + inner))
                self.assertEqual(out[0][22 + 21], verdict)
                self.assertEqual(sn.be16(out[0], 22 + 22), flags)

    def test_layer3(self):
        req = (Ether(dst="02:00:00:00:00:0a", src="02:00:00:00:00:06") / IP(src="192.0.2.6", dst="192.0.2.10")
               / UDP(sport=40000, dport=19999) / (REQ_INGRESS + INNER))
        cases = [({}, "02:00:00:00:00:0a", "192.0.2.10"),
                 ({"spoof_mac": "02:00:00:00:00:99", "spoof_ip": "192.0.2.99"}, "02:00:00:00:00:99", "192.0.2.99")]
        for args, mac, ip in cases:
            with self.subTest(args=args):
                out = sn.Node(**args).frame(bytes(req))
                self.assertEqual(len(out), 1)
                p = Ether(out[0])
                self.assertEqual((p.dst, p.src, p[IP].src, p[IP].dst), ("02:00:00:00:00:06", mac, ip, "192.0.2.6"))
                self.assertEqual((p[UDP].sport, p[UDP].dport, p[UDP].len, p[IP].len), (19999, 19999, 8 + 112, 140))
                self.assertEqual(bytes(p[UDP].payload), RESP_INGRESS + INNER)
                chk = p[IP].chksum
                del p[IP].chksum
                self.assertEqual(Ether(bytes(p))[IP].chksum, chk)

    def test_silent(self):
        log = Log()
        self.assertEqual(sn.Node(silent=True, log=log).frame(REQUEST), [])
        self.assertEqual([(r["dir"], r["type"], r["flow_id"]) for r in log.lines()], [("rx", 1, 0x12345)])


# Version 2, written out from the layout tables. An egress request on path 0x12, position 3,
# profile 7, from source port 0x31 in VLAN 100.
V2_REQ = h("32 06 01 23  01 04 00 07  00 00 05 02  13 80 00 00  00 00 00 31  00 00 00 64")
V2_RESP = h("32 06 01 23  02 04 10 00  00 00 00 00  13 80 00 00  00 00 00 31  00 00 00 64")
# An ingress request of segment 5000.
V2_REQ_SEG = h("32 06 01 23  01 08 00 07  00 00 05 02  13 00 00 00  00 00 00 31  01 00 13 88")
V2_RESP_SEG = h("32 06 01 23  02 00 10 00  00 00 00 00  13 00 00 00  00 00 00 31  01 00 13 88")
# "abort", offload, injected, window scales 7 and 3, fragment size 1400, named by address 192.0.2.10:
# the option area is its header, the 10-byte type 2 and the 4-byte type 3 (16 bytes).
V2_RESP_ALL = h("""32 0a 01 23  82 4d 20 00  c0 00 02 0a
                   00 04  02 0a 00 00 03 07 00 00 00 00  03 04 05 78
                   13 80 00 00  00 00 00 31  00 00 00 64""")
V2_BLOCK = V2_REQ[12:]
# The flow descriptor of a request in two fragments: sequence 9, 32 bytes at 0, then 28 at 32.
V2_FRAG1 = h("32 12 01 23  41 04 00 07  00 00 05 02  10 00 00 20  00 00 00 09") + bytes(40) + V2_BLOCK
V2_FRAG2 = h("32 12 01 23  41 04 00 07  00 00 05 02  00 02 00 1c  00 00 00 09") + bytes(40) + V2_BLOCK
# The tuple of INNER in VLAN 100 as the reader takes it, word by word: MACs, ethertype 0x0800 with
# protocol 6 and layer 4, the context, the addresses, the ports.
V2_TUPLE = h("""00 56 50 00  50 00 01 00  02 00 00 56  04 06 08 00  00 00 64 00
                0a 00 00 01  0a 00 00 02  00 50 04 d2  00 00 00 00  00 00 00 00""")
# Ping: node 10, text of 3 bytes, sequence 9, bridge domain 10, command 3, 10.0.0.2, time 0x0000000111223344.
V2_PING_BODY = h("00 0a 00 03  00 00 00 09  00 0a 00 03  0a 00 00 02  11 22 33 44  00 00 00 01")
# Flow notes: 10.0.0.1:1234 -> 10.0.0.2:80 TCP in VLAN 100, MSS 1460, scale 7, SACK, window 100,
# flags 0x12, nxt 0x1000, una 0x2000; the second the other way, MSS 536, flags 0x01.
NOTE_A = h("04 06  0a 00 00 01  0a 00 00 02  00 50 04 d2  05 b4 07 01  00 64 00 12  00 00 10 00  00 00 20 00")
NOTE_B = h("04 06  0a 00 00 02  0a 00 00 01  04 d2 00 50  02 18 00 00  00 00 00 01  00 00 00 00  00 00 00 00")
NOTE_FIELDS_A = {"proto": 6, "src": "10.0.0.1", "dst": "10.0.0.2", "dport": 80, "sport": 1234, "mss": 1460,
                 "scale": 7, "sack": 1, "rwnd": 100, "flags": 0x12, "nxt": 0x1000, "una": 0x2000}


def v1_with_crc(b):
    b = bytearray(b)
    b[16:18] = bytes(2)
    b[16:18] = bitwise_crc(b"".join(bytes(b[i:i + 4])[::-1] for i in range(0, len(b), 4))).to_bytes(2, "big")
    return bytes(b)


class Version2(unittest.TestCase):
    def test_response(self):
        rules = [{"proto": 6, "verdict": "abort", "offload": True, "injected": True, "ipfrag": 1400, "wscale": [7, 3]}]
        cases = [
            ("egress, default permit", V2_REQ, {}, V2_RESP),
            ("ingress segment frame", V2_REQ_SEG, {}, V2_RESP_SEG),
            ("every option, named by address", V2_REQ, {"rules": rules, "node_address": "192.0.2.10"}, V2_RESP_ALL),
        ]
        for name, req, args, resp in cases:
            with self.subTest(name):
                log = Log()
                out = sn.Node(log=log, **args).frame(l2(NODE_MAC, PORT_MAC, req + INNER))
                self.assertEqual([f.hex() for f in out], [l2(PORT_MAC, NODE_MAC, resp + INNER).hex()])
                rx = log.lines()[0]
                self.assertEqual((rx["version"], rx["type"], rx["path_id"], rx["profile_id"], rx["src_index"]),
                                 (2, 1, 0x123, 7, 0x31))

    def test_spoofed_permit(self):
        # A stranger's frame naming another node by address: what the data path must refuse.
        out = sn.Node(node_address="192.0.2.10", spoof_mac="02:00:00:00:00:99").frame(
            l2(NODE_MAC, PORT_MAC, V2_REQ + INNER))
        self.assertEqual(out[0][6:12], h("02 00 00 00 00 99"))
        self.assertEqual(out[0][22 + 5:22 + 12], h("44 10 00 c0 00 02 0a"))

    def test_fragments(self):
        first = h("32 12 01 23  42 04 10 00  00 00 00 00  10 00 00 20  00 00 00 09") + bytes(40) + V2_BLOCK
        second = h("32 12 01 23  42 04 10 00  00 00 00 00  00 02 00 1c  00 00 00 09") + V2_TUPLE + V2_BLOCK
        halves = [l2(PORT_MAC, NODE_MAC, first + INNER[:32]), l2(PORT_MAC, NODE_MAC, second + INNER[32:])]
        node = sn.Node()
        self.assertEqual(node.frame(l2(NODE_MAC, PORT_MAC, V2_FRAG1 + INNER[:32])), [])
        self.assertEqual([f.hex() for f in node.frame(l2(NODE_MAC, PORT_MAC, V2_FRAG2 + INNER[32:]))],
                         [f.hex() for f in halves])
        with self.subTest("split answer"):
            self.assertEqual(sn.Node(split=True).frame(l2(NODE_MAC, PORT_MAC, V2_REQ + INNER))[0][22:42],
                             h("32 12 01 23  42 04 10 00  00 00 00 00  10 00 00 20  00 00 00 00"))

    def test_ping_reply_at_its_version(self):
        v2 = h("12 09 00 00  05 00 00 00  00 00 05 02") + V2_PING_BODY + b"abc"
        v2_reply = h("12 09 00 00  06 00 00 00  00 00 00 00") + V2_PING_BODY + b"abc"
        empty = V2_PING_BODY[:2] + h("00 00") + V2_PING_BODY[4:]
        cases = [
            ("version 2", l2(NODE_MAC, PORT_MAC, v2), l2(PORT_MAC, NODE_MAC, v2_reply)),
            # 58 bytes come padded to 60; the text length says where the ping ends.
            ("version 2 without text, padded",
             l2(NODE_MAC, PORT_MAC, h("12 09 00 00  05 00 00 00  00 00 05 02") + empty) + bytes(2),
             l2(PORT_MAC, NODE_MAC, h("12 09 00 00  06 00 00 00  00 00 00 00") + empty) + bytes(2)),
        ]
        for name, ping, reply in cases:
            with self.subTest(name):
                self.assertEqual(sn.Node().frame(ping), [reply])

    def test_notes(self):
        v1 = h("00 64") + NOTE_A + h("10 00") + NOTE_B
        v2 = h("10 01") + NOTE_A + h("00 00 00 64") + h("10 01") + NOTE_B + h("80 00 13 88")
        v1_hdr = "01 04 00 00  %s  00 40 00 00  00 00 00 00  00 01 00 02  00 00 00 00"
        cases = [
            # The node's own header has sender id and sequence 0.
            ("version 1", v1_with_crc(h(v1_hdr % "00 00 05 02  00 00 00 05")) + v1,
             v1_with_crc(h(v1_hdr % "00 00 00 00  00 00 00 00")) + v1,
             [dict(NOTE_FIELDS_A, head=0x64), {"head": 0x1000, "sport": 80, "dport": 1234, "mss": 536, "flags": 1}]),
            ("version 2", h("12 03 00 00  04 00 01 02  00 00 05 02") + v2,
             h("12 03 00 00  04 00 01 02  00 00 00 00") + v2,
             [dict(NOTE_FIELDS_A, head=0x1001, context=100), {"head": 0x1001, "context": 0x80001388}]),
        ]
        for name, pdu, back_pdu, want in cases:
            with self.subTest(name):
                log = Log()
                frame = l2(NODE_MAC, PORT_MAC, pdu)
                self.assertEqual(sn.Node(log=log).frame(frame), [])
                notes = log.lines()[0]["notes"]
                self.assertEqual(len(notes), 2)
                for got, w in zip(notes, want):
                    self.assertEqual({k: got[k] for k in w}, w)
                back = sn.Node(notes_back=True).frame(frame)
                self.assertEqual([f.hex() for f in back], [l2(PORT_MAC, NODE_MAC, back_pdu).hex()])
        with self.subTest("notes cut short"):
            log = Log()
            self.assertEqual(sn.Node(log=log).frame(l2(NODE_MAC, PORT_MAC, cases[1][1][:-1])), [])
            self.assertIn("payload", log.lines()[0]["error"])

    def test_malformed(self):
        opt1 = h("32 08 01 23  82 04 10 00  00 00 00 00  00 02 03 01  03 04 05 78") + V2_BLOCK
        unknown = h("32 08 01 23  82 04 10 00  00 00 00 00  00 02 09 04  de ad 00 00") + V2_BLOCK
        cases = [
            # 84 bytes of header and payload announced as 88.
            ("v2len", V2_RESP[:1] + h("16") + V2_RESP[2:]),
            ("v2opt1", opt1),
            ("v2optunk", unknown),
            ("v2ctx2", V2_RESP[:20] + h("02 00 00 64")),
        ]
        for m, want in cases:
            with self.subTest(m):
                out = sn.Node(malform=m).frame(l2(NODE_MAC, PORT_MAC, V2_REQ + INNER))
                self.assertEqual([f.hex() for f in out], [l2(PORT_MAC, NODE_MAC, want + INNER).hex()])
        with self.subTest("a version-1 request is answered whole"):
            self.assertEqual(sn.Node(malform="v2opt1").frame(REQUEST), [ANSWER])

    def test_refused(self):
        cases = [
            ("length past the frame", V2_REQ[:1] + h("17") + V2_REQ[2:] + INNER, "header length"),
            ("length short of the block", V2_REQ[:1] + h("02") + V2_REQ[2:] + INNER, "header length"),
            ("block tag", V2_REQ[:12] + h("23") + V2_REQ[13:] + INNER, "tag"),
            ("flow descriptor past the header", h("32 06 01 23  41 04 00 07") + V2_REQ[8:] + INNER,
             "flow descriptor"),
            ("fragment cut", V2_FRAG1 + INNER[:31], "payload"),
        ]
        for name, lanyx, why in cases:
            with self.subTest(name):
                log = Log()
                self.assertEqual(sn.Node(log=log).frame(l2(NODE_MAC, PORT_MAC, lanyx)), [])
                self.assertIn(why, log.lines()[0]["error"])

    def test_version_pdu_bitmap(self):
        # The bitmap is the node's to give; a version-2 header still answers what it reads.
        probe = l2(NODE_MAC, PORT_MAC, h("00 07 06 00 00 00 05 02")) + bytes(30)
        self.assertEqual(sn.Node(versions=0x06).frame(probe)[0][22:26], h("00 08 06 00"))


class Log:
    def __init__(self):
        self.text = ""

    def write(self, s):
        self.text += s

    def flush(self):
        pass

    def lines(self):
        return [json.loads(x) for x in self.text.splitlines()]


class CommandLine(unittest.TestCase):
    def test_pipe(self):
        with tempfile.TemporaryDirectory() as d:
            rules, log = os.path.join(d, "rules.json"), os.path.join(d, "log")
            with open(rules, "w") as f:
                json.dump([{"proto": 6, "verdict": "deny"}], f)
            probe = l2(NODE_MAC, PORT_MAC, h("00 07 06 00 00 00 05 02")) + bytes(30)
            text = "\n".join([REQUEST.hex(), "zz", probe.hex()]) + "\n"
            r = subprocess.run([sys.executable, PEER, "--mode", "pipe", "--rules", rules, "--versions", "0x06",
                                "--log", log], input=text, capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            denied = bytearray(ANSWER)
            denied[22 + 21] = 0
            denied[22 + 16:22 + 18] = sn.v1_crc(denied[22:74]).to_bytes(2, "big")
            want_pdu = PORT_MAC + NODE_MAC + h("00 10 aa aa 03 02 a7 c3 01 36 00 08 06") + bytes(35)
            self.assertEqual(r.stdout.split("\n"), [denied.hex(), ".", ".", want_pdu.hex(), ".", ""])
            with open(log) as f:
                recs = [json.loads(x) for x in f]
            self.assertEqual([(x["dir"], x["type"], x["version"], x["flow_id"], x["verdict"]) for x in recs],
                             [("rx", 1, 1, 0x12345, None), ("tx", 2, 1, 0x12345, "deny"),
                              ("rx", None, None, None, None), ("rx", 7, 0, None, None), ("tx", 8, 0, None, None)])
            self.assertEqual((recs[0]["hex"], recs[1]["hex"]), (REQUEST.hex(), denied.hex()))

    def test_bad_arguments(self):
        for args in (["--mode", "l2"], ["--mode", "l3"], ["--mode", "pipe", "--malform", "oui"],
                     ["--mode", "pipe", "--node-address", "nowhere"]):
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, PEER] + args, capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 2)


HOST_TOOLS = {k: os.environ.get(k, "") for k in ("KR_VMKHOST", "KR_VMKHOSTCTL", "KR_PORT_AGENT")}


@unittest.skipUnless(all(os.access(p, os.X_OK) for p in HOST_TOOLS.values()),
                     "needs vmkhost, vmkhostctl and kr_port_agent built (paths in KR_VMKHOST, KR_VMKHOSTCTL, "
                     "KR_PORT_AGENT, as ctest passes them)")
class HostPort(unittest.TestCase):
    """The ctl mode on port b of a running host, talked to from port a through the host's switch."""
    MAC_A, MAC_B = "02:00:00:00:0a:01", "02:00:00:00:0a:02"

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sn-host.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.root = os.path.join(self.dir, "root")
        os.mkdir(self.root)
        self.host_out = open(os.path.join(self.dir, "host.out"), "w+")
        self.addCleanup(self.host_out.close)
        self.host = subprocess.Popen([HOST_TOOLS["KR_VMKHOST"], "--root", self.root], stdout=self.host_out,
                                     stderr=subprocess.STDOUT)
        self.addCleanup(self.stop, self.host)
        for _ in range(200):
            self.host_out.seek(0)
            if "vmkhost: ready" in self.host_out.read():
                break
            self.assertIsNone(self.host.poll(), "vmkhost exited")
            time.sleep(0.05)
        else:
            self.fail("vmkhost did not start")
        self.ctl("portset", "create", "dvs0")
        for p, mac in (("a", self.MAC_A), ("b", self.MAC_B)):
            self.ctl("port", "add", "dvs0", "vnic", p + ".eth0", "mac", mac)
            self.ctl("port", "connect", p + ".eth0")
            self.ctl("port", "up", p + ".eth0")
        r = subprocess.run([HOST_TOOLS["KR_PORT_AGENT"], "--root", self.root, "access", "1", self.MAC_A, self.MAC_B],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    @staticmethod
    def stop(p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def ctl(self, *args):
        r = subprocess.run([HOST_TOOLS["KR_VMKHOSTCTL"], "--root", self.root] + list(args), capture_output=True,
                           text=True, timeout=30)
        self.assertEqual(r.returncode, 0, "%s: %s%s" % (args, r.stdout, r.stderr))
        return r.stdout.splitlines()[1:]

    def peer(self, *args):
        log = os.path.join(self.dir, "peer.log")
        p = subprocess.Popen([sys.executable, PEER, "--mode", "ctl", "--root", self.root, "--port", "b.eth0",
                              "--log", log] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(p.stderr.close)
        self.addCleanup(p.stdout.close)
        self.addCleanup(self.stop, p)
        self.assertEqual(p.stdout.readline().strip(), "ready", p.stderr.read() if p.poll() is not None else "")
        return p, log

    def answers_at_a(self, want):
        """The lanyx frames that leave port a, until there are want of them (5 s at most)."""
        got, end = [], time.time() + 5
        while len(got) < want and time.time() < end:
            for line in self.ctl("port", "collect", "a.eth0"):
                f = bytes.fromhex(line.split()[3])
                if f[14:22] == h("aa aa 03 02 a7 c3 01 36"):
                    got.append(f)
            time.sleep(0.02)
        return got

    def test_request_answered_through_the_switch(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", dir=self.dir, delete=False) as f:
            json.dump([{"proto": 6, "dport": 80, "verdict": "deny"}], f)
        p, log = self.peer("--rules", f.name)
        mac_a, mac_b = sn.mac_bytes(self.MAC_A), sn.mac_bytes(self.MAC_B)
        # Two requests: a TCP frame to port 80 the rule denies, and a ping the node answers.
        ext = "00 00 00 0a  00 00 00 09  00 0a 00 03  0a 00 00 02  11 22 33 44  00 00 00 01"
        ping = h("01 05 00 00  00 00 05 02  00 00 00 03  00 0a 00 00  ab 92 00 00" + ext) + b"ABcdEFfhIJ"
        self.ctl("port", "inject", "a.eth0", l2(mac_b, mac_a, REQ_INGRESS + INNER).hex())
        self.ctl("port", "inject", "a.eth0", l2(mac_b, mac_a, ping).hex())
        got = self.answers_at_a(2)
        denied = bytearray(l2(mac_a, mac_b, RESP_INGRESS + INNER))
        denied[22 + 21] = 0
        denied[22 + 16:22 + 18] = sn.v1_crc(denied[22:74]).to_bytes(2, "big")
        reply = h("01 06 00 00  00 00 00 00  00 00 00 03  00 0a 00 00  fd e2 00 00" + ext) + b"ABcdEFfhIJ"
        self.assertEqual([x.hex() for x in got], [bytes(denied).hex(), l2(mac_a, mac_b, reply).hex()])
        self.assertEqual(sn.be32(got[0], 22 + 48), 0x12345)
        with open(log) as f:
            recs = [json.loads(x) for x in f]
        self.assertEqual([(r["dir"], r["type"], r["flow_id"], r["verdict"]) for r in recs if "error" not in r],
                         [("rx", 1, 0x12345, None), ("tx", 2, 0x12345, "deny"), ("rx", 5, None, None),
                          ("tx", 6, None, None)])
        p.terminate()
        self.assertEqual(p.wait(10), 0)

    def test_host_gone(self):
        p, _ = self.peer()
        self.ctl("stop")
        self.host.wait(10)
        self.assertEqual(p.wait(10), 1)
        self.assertIn("service_node: host:", p.stderr.read())


NETNS_L2 = """
import socket, subprocess, sys, time
def sh(c): subprocess.run(c, shell=True, check=True)
sh("ip link set lo up; ip link add dp type veth peer name vsn; ip link set dp up; ip link set vsn up")
a = socket.socket(socket.AF_PACKET, socket.SOCK_RAW); a.bind(("vsn", 0)); mac = a.getsockname()[4].hex()
p = subprocess.Popen([sys.executable, PEER, "--mode", "l2", "--iface", "vsn"], stdout=subprocess.PIPE, text=True)
assert p.stdout.readline().strip() == "ready"
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
s.bind(("dp", 0)); s.settimeout(5)
req = bytes.fromhex(mac.replace(":", "")) + bytes.fromhex(REQ)[6:]
s.send(req)
while True:
    f, a = s.recvfrom(65535)
    if a[2] != socket.PACKET_OUTGOING and f[12:14] != b"\\x86\\xdd":
        break
print(f.hex()); p.terminate()
"""

NETNS_L3 = """
import socket, subprocess, sys
subprocess.run("ip link set lo up", shell=True, check=True)
p = subprocess.Popen([sys.executable, PEER, "--mode", "l3", "--bind", "127.0.0.2"] + ARGS, stdout=subprocess.PIPE,
                     text=True)
assert p.stdout.readline().strip() == "ready"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 19999)); s.settimeout(5)
s.sendto(bytes.fromhex(REQ), ("127.0.0.2", 19999))
b, src = s.recvfrom(65535)
print(b.hex(), src[0], src[1]); p.terminate()
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root and unshare for a network namespace")
class Sockets(unittest.TestCase):
    def netns(self, script, **env):
        pre = "".join("%s = %r\n" % kv for kv in dict(env, PEER=PEER).items())
        r = subprocess.run(["unshare", "-n", sys.executable, "-c", pre + textwrap.dedent(script)], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.split()

    def test_l2_over_veth(self):
        got = bytes.fromhex(self.netns(NETNS_L2, REQ=REQUEST.hex())[0])
        self.assertEqual(got[:6], PORT_MAC)
        self.assertEqual(got[12:], ANSWER[12:])

    def test_l3_over_udp(self):
        for args, src in (([], "127.0.0.2"), (["--spoof-ip", "127.0.0.9"], "127.0.0.9")):
            with self.subTest(args=args):
                out = self.netns(NETNS_L3, REQ=(REQ_INGRESS + INNER).hex(), ARGS=args)
                self.assertEqual(out, [(RESP_INGRESS + INNER).hex(), src, "19999"])


if __name__ == "__main__":
    unittest.main()
