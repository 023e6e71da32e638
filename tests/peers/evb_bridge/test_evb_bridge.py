#!/usr/bin/python3
"""The scripted bridge's own frames against hand-written bytes and against
tshark's ecp21 dissector, so that the bridge and the station cannot share a
mistake. Run as ctest's evb_bridge_peer."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evb_bridge as eb  # noqa: E402

STATION = bytes.fromhex("005056000008")
BRIDGE = bytes.fromhex("02bb00000001")


class Frames(unittest.TestCase):
    def test_request_bytes(self):
        f = eb.build(STATION, BRIDGE, eb.OP_REQUEST, 1, 0x0203, b"\xaa\xbb")
        self.assertEqual(f.hex(), "005056000008" "02bb00000001" "8940" "1001" "0203" "aabb")

    def test_ack_of_a_request(self):
        req = eb.parse(bytes.fromhex("0180c2000000" "005056000008" "8940" "1001" "fffe" "0102"))
        ack = eb.build_ack(req, BRIDGE)
        self.assertEqual(ack.hex(), "005056000008" "02bb00000001" "8940" "1401" "fffe" + "00" * 46)
        self.assertEqual(len(ack), 64)

    def test_station_lldpdu_bytes(self):
        f = eb.lldpdu(STATION, eb.evb_tlv(eb.EVB_MODE_STATION, 3, 14, 20, 21))
        self.assertEqual(f.hex(), "0180c2000000" "005056000008" "88cc"
                         "0207" "04" "005056000008" "0407" "03" "005056000008" "0602" "0078"
                         "fe09" "0080c2" "0d" "00" "00" "6e" "94" "15" "0000")

    def test_parse(self):
        cases = [
            ("8940" "1001" "0001", {"version": 1, "op": 0, "subtype": 1, "seq": 1}),
            ("8940" "1401" "ffff", {"version": 1, "op": 1, "subtype": 1, "seq": 65535}),
            ("8940" "1bff" "0010", {"version": 1, "op": 2, "subtype": 0x3FF, "seq": 16}),
        ]
        for tail, want in cases:
            with self.subTest(tail):
                f = eb.parse(STATION + BRIDGE + bytes.fromhex(tail) + b"xy")
                for k, v in want.items():
                    self.assertEqual(f[k], v)
                self.assertEqual(f["payload"], b"xy")
        self.assertIsNone(eb.parse(STATION + BRIDGE + bytes.fromhex("0800") + bytes(20)))
        self.assertIsNone(eb.parse(STATION + BRIDGE + bytes.fromhex("8940")))


# VDP PDUs written from the protocol's tables: manager ID 0a10 + 16 zero
# bytes; an associate (type 3) of length 37: status, type ID 000000, version
# 00, VSI ID format 04, VSI ID 000000000000 + segment 00001388 (5000) + MAC
# 005056aabb01, filter format 04, one entry 0001: group 00001388, the MAC,
# VID word 0000; format 244 (f4, length 44) adds 000104 0a010205.
MGR = "0a10" + "00" * 16
VSIID = "000000000000" "00001388" "005056aabb01"
ENTRY = "00001388" "005056aabb01"


def assoc4(status="00", vid="0000", t="06"):
    return t + "25" + status + "000000" "00" "04" + VSIID + "04" "0001" + ENTRY + vid


def assoc244(status="00", vid="0000", t="06"):
    return t + "2c" + status + "000000" "00" "04" + VSIID + "f4" "0001" + ENTRY + vid + "000104" "0a010205"


class Vdp(unittest.TestCase):
    def answer(self, payload_hex, *mode):
        a = eb.vdp_answer(bytes.fromhex(payload_hex), list(mode))
        return None if a is None else a.hex()

    def test_answers_by_mode(self):
        cases = [
            (("clean", "200"), MGR + assoc4(), MGR + assoc4("40", "00c8")),
            (("clean",), MGR + assoc4(vid="0123"), MGR + assoc4("40", "0123")),
            (("keep",), MGR + assoc4(), MGR + assoc4("48")),
            (("error", "3"), MGR + assoc4(), MGR + assoc4("43")),
            (("error", "1", "300"), MGR + assoc244(), MGR + assoc244("41", "012c")),
            (("hard",), MGR + assoc4(), MGR + assoc4("50")),
            (("deassoc",), MGR + assoc4(vid="00c8"), MGR + assoc4("40", "00c8", t="08")),
            (("format", "4"), MGR + assoc244(), MGR + assoc4("40")),
            (("format", "244", "100"), MGR + assoc4(), MGR + "062c400000000004" + VSIID + "f40001" + ENTRY +
             "0064" "000104" "00000000"),
            (("format", "5"), MGR + assoc4(), MGR + "06254000000000" "04" + VSIID + "05" "0001" + ENTRY + "0000"),
        ]
        for mode, req, want in cases:
            with self.subTest(mode):
                self.assertEqual(self.answer(req, *mode), want)

    def test_one_answer_per_vsi_tlv_in_order(self):
        req = MGR + assoc4() + assoc244() + "fe03" "02a7c3"
        self.assertEqual(self.answer(req, "clean", "7"), MGR + assoc4("40", "0007") + assoc244("40", "0007"))

    def test_organizationally_specific_tlv(self):
        # Header fe 2f: type 127, length 38 + 9; OUI 02a7c3, subtype f1, 04 +
        # the VSI ID, 05 + the instance, the name "vm-web-01".
        name = b"vm-web-01"
        org = ("fe2f" "02a7c3" "f1" "04" + VSIID + "05" + "34323031613362342d35366337" "2d3864" + name.hex())
        [(t, value)] = list(eb.vdp_tlvs(bytes.fromhex(org)))
        self.assertEqual(t, eb.VDP_ORG)
        o = eb.parse_org(value)
        self.assertEqual((o["seg"], o["mac"].hex(), o["instance"], o["name"]),
                         (5000, "005056aabb01", b"4201a3b4-56c7-8d", name))
        self.assertIsNone(eb.parse_org(bytes.fromhex("02a7c3f2" "04" + VSIID + "05" + "00" * 16)), "another subtype")
        self.assertIsNone(eb.parse_org(bytes.fromhex("02a7c3f1" "04" + VSIID + "05" + "00" * 15)), "too short")

    def test_nothing_to_answer(self):
        for req, mode in [(MGR + assoc4(), ("silent",)), (MGR + assoc4("40"), ("clean",)), (MGR, ("clean",)),
                          (assoc4(), ("clean",)), (MGR + assoc4()[:40], ("clean",))]:
            with self.subTest(req=req, mode=mode):
                self.assertIsNone(self.answer(req, *mode))

    def test_parse_vsi(self):
        t, value = list(eb.vdp_tlvs(bytes.fromhex(MGR + assoc244(vid="3064"))))[1]
        v = eb.parse_vsi(t, value)
        self.assertEqual((v["type"], v["seg"], v["mac"].hex(), v["format"], v["vid"]),
                         (3, 5000, "005056aabb01", 244, 0x3064))
        self.assertIsNone(eb.parse_vsi(3, value[:24]))


@unittest.skipIf(shutil.which("tshark") is None, "needs tshark (apt-get install -y tshark)")
class Tshark(unittest.TestCase):
    def test_ecp21_reads_what_the_bridge_builds(self):
        from scapy.utils import wrpcap
        from scapy.all import Ether
        frames = [
            eb.build(STATION, BRIDGE, eb.OP_REQUEST, 1, 7, bytes.fromhex("0a0b0c")),
            eb.build_ack(eb.parse(eb.build(BRIDGE, STATION, eb.OP_REQUEST, 1, 65535, b"\x01")), BRIDGE),
            eb.build(STATION, BRIDGE, eb.OP_REQUEST, 1, 0, bytes(40)),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "f.pcap")
            wrpcap(path, [Ether(f) for f in frames])
            out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=,", "-e", "ecp.ver",
                                  "-e", "ecp.op", "-e", "ecp.subtype", "-e", "ecp.seqno"],
                                 capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(out, ["1,0x0000,0x0001,7", "1,0x0001,0x0001,65535", "1,0x0000,0x0001,0"])

    def test_vdp21_reads_an_answer_as_a_response(self):
        from scapy.utils import wrpcap
        from scapy.all import Ether
        answer = eb.vdp_answer(bytes.fromhex(MGR + assoc4()), ["clean", "200"])
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "v.pcap")
            wrpcap(path, [Ether(eb.build(STATION, BRIDGE, eb.OP_REQUEST, 1, 9, answer))])
            out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=;", "-E", "aggregator=,",
                                  "-e", "vdp21.tlvtype", "-e", "vdp21.tlvlen", "-e", "vdp21.assoc.flags.req_rsp",
                                  "-e", "vdp21.VSIID", "-e", "vdp21.filterformat"],
                                 capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(out, ["5,3;16,37;1;00:00:00:00:00:00:00:00:13:88:00:50:56:aa:bb:01;0x04"])

    def test_lldp_reads_the_station_lldpdu(self):
        from scapy.utils import wrpcap
        from scapy.all import Ether
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "l.pcap")
            wrpcap(path, [Ether(eb.lldpdu(STATION, eb.evb_tlv(eb.EVB_MODE_STATION, 3, 14, 20, 20)))])
            out = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=,", "-e", "lldp.chassis.id.mac",
                                  "-e", "lldp.port.id.mac", "-e", "lldp.time_to_live", "-e", "lldp.ieee.802_1.subtype"],
                                 capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(out, ["00:50:56:00:00:08,00:50:56:00:00:08,120,0x0d"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
