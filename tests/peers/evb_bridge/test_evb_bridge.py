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
