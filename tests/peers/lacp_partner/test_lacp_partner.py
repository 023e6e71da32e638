#!/usr/bin/python3
"""The scripted LACP partner on its own: its frame against hand-written bytes
and tshark's LACP dissector, two partners aggregating with each other as
802.1AX has two ports do, the passive pair that never speaks, expiry and
defaulting, and the held-back synchronisation and collecting. Run as
ctest's lacp_partner_peer."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import scapy.contrib.lacp  # noqa: F401
except ImportError:
    print("needs python3-scapy")
    sys.exit(0)
import lacp_partner as lp  # noqa: E402


class Pair:
    """Two partners joined back to back on one port each."""

    def __init__(self, a_fields="key=1 system=02:aa:00:00:00:01", b_fields="key=2 system=02:bb:00:00:00:01"):
        self.sent = {"a": [], "b": []}
        self.a = lp.Partner(lambda t: self.sent["a"].append(t))
        self.b = lp.Partner(lambda t: self.sent["b"].append(t))
        self.now = 0
        self.a.command("port u0 " + a_fields)
        self.b.command("port u0 " + b_fields)
        self.deliver()

    def deliver(self):
        while self.sent["a"] or self.sent["b"]:
            for src, dst in (("a", self.b), ("b", self.a)):
                frames, self.sent[src] = self.sent[src], []
                for f in frames:
                    dst.command("rx u0 " + f.split()[2])

    def run(self, ms):
        for _ in range(0, ms, 100):
            self.now += 100
            for p in (self.a, self.b):
                p.command("tick %d" % self.now)
            self.deliver()

    def state(self, p):
        return p.ports["u0"].actor_state()


class Frames(unittest.TestCase):
    def test_bytes(self):
        out = []
        p = lp.Partner(out.append)
        p.command("port u0 key=7 system=02:aa:00:00:00:01 priority=100 port=3 port_priority=128 mac=02:aa:00:00:00:09")
        f = bytes.fromhex(out[0].split()[2])
        self.assertEqual(len(f), 124)
        self.assertEqual(f[:14].hex(), "0180c2000002" "02aa00000009" "8809")
        # subtype, version, actor TLV: priority, system, key, port priority, port, state (active,
        # short, aggregatable, defaulted)
        self.assertEqual(f[14:36].hex(), "0101" "0114" "0064" "02aa00000001" "0007" "0080" "0003" "47" "000000")
        # partner TLV of a defaulted partner: all zero but the short time-out
        self.assertEqual(f[36:56].hex(), "0214" + "00" * 14 + "02" + "000000")
        self.assertEqual(f[56:60].hex(), "0310" "0000")
        self.assertEqual(f[72:74].hex(), "0000")

    @unittest.skipUnless(shutil.which("tshark"), "needs tshark")
    def test_tshark_reads_it(self):
        out = []
        p = lp.Partner(out.append)
        p.command("port u0 key=300 system=02:aa:00:00:00:02 priority=4096 port=9")
        from scapy.utils import wrpcap
        from scapy.layers.l2 import Ether
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.pcap")
            wrpcap(path, [Ether(bytes.fromhex(out[0].split()[2]))])
            got = subprocess.run(["tshark", "-r", path, "-T", "fields", "-E", "separator=,", "-e", "lacp.actor.sys_priority",
                                  "-e", "lacp.actor.sysid", "-e", "lacp.actor.key", "-e", "lacp.actor.port",
                                  "-e", "lacp.actor.state"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(got, "4096,02:aa:00:00:00:02,300,9,0x47")


class Machines(unittest.TestCase):
    def test_two_partners_aggregate(self):
        pair = Pair()
        pair.run(1900)
        self.assertEqual(pair.state(pair.a) & lp.SYNC, 0, "waits 2 s before it attaches")
        pair.run(1500)
        self.assertEqual(pair.state(pair.a), 0x3F)
        self.assertEqual(pair.state(pair.b), 0x3F)
        self.assertEqual(pair.a.ports["u0"].partner.state, 0x3F)

    def test_passive_pair_stays_silent(self):
        pair = Pair("key=1 mode=passive", "key=2 mode=passive")
        pair.run(5000)
        self.assertEqual(pair.a.ports["u0"].sent + pair.b.ports["u0"].sent, 0)

    def test_silence_expires_then_defaults(self):
        pair = Pair()
        pair.run(4000)
        pair.b.command("set u0 silent=1")
        pair.run(2900)
        self.assertEqual(pair.state(pair.a) & lp.EXPIRED, 0)
        pair.run(200)
        self.assertTrue(pair.state(pair.a) & lp.EXPIRED, "3 s after the last PDU")
        pair.run(3000)
        self.assertEqual(pair.state(pair.a) & (lp.DEFAULTED | lp.SYNC), lp.DEFAULTED, "3 s later")

    def test_eight_ports_at_most_the_ninth_waits(self):
        sent = {"a": [], "b": []}
        a, b = lp.Partner(lambda t: sent["a"].append(t)), lp.Partner(lambda t: sent["b"].append(t))
        for i in range(9):
            a.command("port u%d key=1 system=02:aa:00:00:00:01 port=%d" % (i, i + 1))
            b.command("port u%d key=2 system=02:bb:00:00:00:01 port=%d" % (i, i + 1))

        def run(ms, now=[0]):
            for _ in range(0, ms, 100):
                now[0] += 100
                for p in (a, b):
                    p.command("tick %d" % now[0])
                while sent["a"] or sent["b"]:
                    for src, dst in (("a", b), ("b", a)):
                        frames, sent[src] = sent[src], []
                        for f in frames:
                            w = f.split()
                            dst.command("rx %s %s" % (w[1], w[2]))
        run(4000)
        states = [a.ports["u%d" % i].actor_state() for i in range(9)]
        self.assertEqual(states[:8], [0x3F] * 8)
        self.assertEqual(states[8] & lp.SYNC, 0, "the ninth best port waits")
        for p in (a, b):
            p.command("down u0")
        run(4000)
        self.assertEqual(a.ports["u8"].actor_state(), 0x3F, "it takes the place of the one that went down")

    def test_held_back_sync_and_collecting(self):
        pair = Pair()
        pair.b.command("set u0 sync=hold")
        pair.run(5000)
        self.assertEqual(pair.state(pair.b) & lp.SYNC, 0)
        self.assertEqual(pair.state(pair.a) & lp.COLLECTING, 0)
        pair.b.command("set u0 sync=normal collect=hold")
        pair.run(3000)
        self.assertEqual(pair.state(pair.b) & (lp.SYNC | lp.COLLECTING), lp.SYNC)
        self.assertEqual(pair.state(pair.a), 0x3F, "the other side collects once it is in sync")


if __name__ == "__main__":
    unittest.main()
