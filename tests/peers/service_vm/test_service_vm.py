#!/usr/bin/python3
"""The service-VM peer on its own: the fields it reads against scapy's
dissection, its rule list, the command line in pipe mode, the control-socket
mode between two VLANs of a running stand-in host, and as root the veth mode
in a network namespace of its own. Run as ctest's service_vm_peer."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "service_vm.py")
sys.path.insert(0, HERE)
try:
    from scapy.layers.inet import ICMP, IP, TCP, UDP
    from scapy.layers.l2 import ARP, LLC, SNAP, Dot1Q, Dot3, Ether
except ImportError:
    print("needs python3-scapy")
    sys.exit(0)
import service_vm as sv  # noqa: E402

A, B = "02:00:00:00:0b:01", "02:00:00:00:0b:02"


def eth(*layers, dst=B, src=A):
    p = Ether(dst=dst, src=src)
    for x in layers:
        p = p / x
    return bytes(p)


ICMP_ECHO = eth(IP(src="10.0.0.1", dst="10.0.0.2") / ICMP(type=8))
TCP_80 = eth(IP(src="10.0.0.1", dst="10.0.0.2") / TCP(sport=1234, dport=80))
UDP_53 = eth(IP(src="10.0.0.1", dst="10.0.0.2") / UDP(sport=999, dport=53))
TAGGED_UDP = eth(Dot1Q(vlan=30) / IP(src="10.0.0.1", dst="10.0.0.2") / UDP(sport=5, dport=4785))
SNAP_120 = bytes(Dot3(dst=B, src=A) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3) / SNAP(OUI=0x02A7C3, code=0x0120) / bytes(30))
LATER_FRAGMENT = eth(IP(src="10.0.0.1", dst="10.0.0.2", proto=17, frag=10) / bytes(20))
BROADCAST_ARP = eth(ARP(psrc="10.0.0.1", pdst="10.0.0.2"), dst="ff:ff:ff:ff:ff:ff")


class Fields(unittest.TestCase):
    def test_against_scapy(self):
        cases = [
            ("ICMP echo", ICMP_ECHO, {"ethertype": 0x0800, "proto": 1, "icmp_type": 8, "ip_src": "10.0.0.1"}),
            ("TCP", TCP_80, {"proto": 6, "sport": 1234, "dport": 80, "ip_dst": "10.0.0.2"}),
            ("tagged UDP", TAGGED_UDP, {"vlan": 30, "ethertype": 0x0800, "proto": 17, "dport": 4785}),
            ("maker's SNAP", SNAP_120, {"oui": "02a7c3", "pid": 0x0120}),
            ("later fragment: no ports", LATER_FRAGMENT, {"proto": 17}),
            ("ARP", BROADCAST_ARP, {"ethertype": 0x0806, "dst": "ff:ff:ff:ff:ff:ff"}),
        ]
        for name, frame, want in cases:
            with self.subTest(name):
                p = Ether(frame)
                f = sv.fields(frame)
                self.assertEqual((f["src"], f["dst"], f["len"]), (p.src, p.dst, len(frame)))
                self.assertEqual({k: f.get(k) for k in want}, want)
                if name.startswith("later"):
                    self.assertNotIn("dport", f)

    def test_cut_frames(self):
        cases = [("13 bytes", ICMP_ECHO[:13], "short frame"), ("tag cut", TAGGED_UDP[:16], "short tag"),
                 ("IPv4 header cut", ICMP_ECHO[:30], "short IPv4"),
                 ("header length 24 of 20", ICMP_ECHO[:14] + b"\x46" + ICMP_ECHO[15:34], "IPv4 header length")]
        for name, frame, why in cases:
            with self.subTest(name):
                self.assertIn(why, sv.fields(frame)["error"])
                self.assertIsNone(sv.ServiceVM().frame("inside", frame))


class Log:
    def __init__(self):
        self.text = ""

    def write(self, s):
        self.text += s

    def flush(self):
        pass

    def lines(self):
        return [json.loads(x) for x in self.text.splitlines()]


class Rules(unittest.TestCase):
    def test_first_match_decides(self):
        rules = [{"proto": 1, "action": "drop"},
                 {"from": "outside", "dport": 53, "action": "drop"},
                 {"src": "02-00-00-00-0B-01", "action": "forward"}]
        cases = [
            ("ICMP dropped both ways", "inside", ICMP_ECHO, None, 0),
            ("ICMP from outside", "outside", ICMP_ECHO, None, 0),
            ("UDP 53 from inside", "inside", UDP_53, "outside", 2),
            ("UDP 53 from outside", "outside", UDP_53, None, 1),
            ("TCP from A", "outside", TCP_80, "inside", 2),
            ("TCP from another source: no rule", "inside", eth(IP() / TCP(), src="02:00:00:00:0b:09"), None, None),
        ]
        for name, side, frame, out, rule in cases:
            with self.subTest(name):
                log = Log()
                self.assertEqual(sv.ServiceVM(rules, log).frame(side, frame), out)
                rec = log.lines()[0]
                self.assertEqual((rec["port"], rec["action"], rec["rule"], rec["hex"]),
                                 (side, "drop" if out is None else "forward", rule, frame.hex()))

    def test_without_rules_everything_passes(self):
        cases = [("ICMP", ICMP_ECHO, "outside"), ("tagged UDP", TAGGED_UDP, "outside"), ("SNAP", SNAP_120, "outside"),
                 ("broadcast ARP", BROADCAST_ARP, "outside"),
                 ("IPv4 multicast", eth(IP() / UDP(), dst="01:00:5e:00:00:05"), "outside"),
                 ("a frame cut short of its IPv4 header", ICMP_ECHO[:30], None)]
        for name, frame, out in cases:
            with self.subTest(name):
                self.assertEqual(sv.ServiceVM().frame("inside", frame), out)

    def test_bad_rules(self):
        for rules in ({"action": "drop"}, [{"proto": 1}], [{"action": "pass"}], [{"port": 3, "action": "drop"}],
                      [{"from": "middle", "action": "drop"}], [{"src": "02:00", "action": "drop"}]):
            with self.subTest(rules=rules):
                with self.assertRaises(ValueError):
                    sv.ServiceVM(rules)


class CommandLine(unittest.TestCase):
    def test_pipe(self):
        with tempfile.TemporaryDirectory() as d:
            rules, log = os.path.join(d, "rules.json"), os.path.join(d, "log")
            with open(rules, "w") as f:
                json.dump([{"proto": 1, "action": "drop"}, {"action": "forward"}], f)
            text = "\n".join(["inside " + TCP_80.hex(), "outside " + ICMP_ECHO.hex(), "middle 00", "outside zz",
                              "outside " + UDP_53.hex()]) + "\n"
            r = subprocess.run([sys.executable, PEER, "--mode", "pipe", "--rules", rules, "--log", log], input=text,
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.split("\n"), ["outside " + TCP_80.hex(), ".", ".", ".", ".",
                                                    "inside " + UDP_53.hex(), ".", ""])
            with open(log) as f:
                recs = [json.loads(x) for x in f]
            self.assertEqual([(x["port"], x["action"], x["rule"]) for x in recs],
                             [("inside", "forward", 1), ("outside", "drop", 0), (None, "drop", None),
                              (None, "drop", None), ("outside", "forward", 1)])

    def test_bad_arguments(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as bad:
            bad.write('[{"action": "maybe"}]')
            bad.flush()
            for args in (["--mode", "ctl", "--inside", "a", "--outside", "b"], ["--mode", "veth", "--inside", "a"],
                         ["--mode", "pipe", "--rules", bad.name], ["--mode", "pipe", "--rules", "/nonexistent"]):
                with self.subTest(args=args):
                    r = subprocess.run([sys.executable, PEER] + args, capture_output=True, text=True, timeout=60)
                    self.assertEqual(r.returncode, 2, r.stderr)


HOST_TOOLS = {k: os.environ.get(k, "") for k in ("KR_VMKHOST", "KR_VMKHOSTCTL", "KR_PORT_AGENT")}


@unittest.skipUnless(all(os.access(p, os.X_OK) for p in HOST_TOOLS.values()),
                     "needs vmkhost, vmkhostctl and kr_port_agent built (paths in KR_VMKHOST, KR_VMKHOSTCTL, "
                     "KR_PORT_AGENT, as ctest passes them)")
class HostPorts(unittest.TestCase):
    """The ctl mode bridging VLAN 1 (ports a and in) to VLAN 2 (ports out and b) of a running host: a frame
    from a to b's address reaches b only through the service VM."""
    MACS = {"a": "02:00:00:00:0c:01", "in": "02:00:00:00:0c:0a", "out": "02:00:00:00:0c:0b",
            "b": "02:00:00:00:0c:02", "t": "02:00:00:00:0c:0f"}

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="svm-host.")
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
        for p, mac in self.MACS.items():
            self.ctl("port", "add", "dvs0", "vnic", p + ".eth0", "mac", mac)
            self.ctl("port", "connect", p + ".eth0")
            self.ctl("port", "up", p + ".eth0")
        # VLAN 2's bridge domain comes with a trunk (port t) that carries it.
        self.agent("trunk", "1", "2", self.MACS["t"])
        self.agent("access", "1", self.MACS["a"], self.MACS["in"])
        self.agent("access", "2", self.MACS["out"], self.MACS["b"])

    def agent(self, *args):
        r = subprocess.run([HOST_TOOLS["KR_PORT_AGENT"], "--root", self.root] + list(args), capture_output=True,
                           text=True, timeout=60)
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
        p = subprocess.Popen([sys.executable, PEER, "--mode", "ctl", "--root", self.root, "--inside", "in.eth0",
                              "--outside", "out.eth0", "--log", log] + list(args), stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        self.addCleanup(p.stderr.close)
        self.addCleanup(p.stdout.close)
        self.addCleanup(self.stop, p)
        self.assertEqual(p.stdout.readline().strip(), "ready", p.stderr.read() if p.poll() is not None else "")
        return p, log

    def at(self, port, want, pred, seconds=5):
        """The frames that leave 'port' and satisfy 'pred', until there are 'want' of them."""
        got, end = [], time.time() + seconds
        while len(got) < want and time.time() < end:
            for line in self.ctl("port", "collect", port):
                f = bytes.fromhex(line.split()[3])
                if pred(f):
                    got.append(f)
            time.sleep(0.02)
        return got

    def test_forwards_between_the_ports(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", dir=self.dir, delete=False) as f:
            json.dump([{"from": "inside", "dport": 81, "action": "drop"}, {"action": "forward"}], f)
        p, log = self.peer("--rules", f.name)
        a, b = self.MACS["a"], self.MACS["b"]
        frames = [eth(IP(src="10.0.0.1", dst="10.0.0.2") / UDP(sport=7, dport=d) / bytes(20), dst=b, src=a)
                  for d in (80, 81, 82)]
        for fr in frames:
            self.ctl("port", "inject", "a.eth0", fr.hex())
        mine = lambda fr: fr[6:12] == sv.mac_bytes(a) and fr[12:14] == b"\x08\x00"  # noqa: E731
        got = self.at("b.eth0", 2, mine)
        self.assertEqual([x.hex() for x in got], [frames[0].hex(), frames[2].hex()], "unchanged, 81 dropped")
        time.sleep(0.2)
        self.assertEqual(self.at("b.eth0", 1, mine, seconds=0.3), [])
        with open(log) as fl:
            recs = [json.loads(x) for x in fl if '"dport"' in x]
        self.assertEqual([(r["port"], r["action"], r["dport"]) for r in recs],
                         [("inside", "forward", 80), ("inside", "drop", 81), ("inside", "forward", 82)])
        p.terminate()
        self.assertEqual(p.wait(10), 0)

    def test_host_gone(self):
        p, _ = self.peer()
        self.ctl("stop")
        self.host.wait(10)
        self.assertEqual(p.wait(10), 1)
        self.assertIn("service_vm: host:", p.stderr.read())


NETNS_VETH = """
import json, socket, subprocess, sys, time
def sh(c): subprocess.run(c, shell=True, check=True)
for i in ("a", "b"):
    sh("ip link add dp_%s type veth peer name svm_%s; ip link set dp_%s up; ip link set svm_%s up" % (i, i, i, i))
p = subprocess.Popen([sys.executable, PEER, "--mode", "veth", "--inside", "svm_a", "--outside", "svm_b",
                      "--rules", RULES, "--log", LOG], stdout=subprocess.PIPE, text=True)
assert p.stdout.readline().strip() == "ready"
tx = socket.socket(socket.AF_PACKET, socket.SOCK_RAW); tx.bind(("dp_a", 0))
rx = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003)); rx.bind(("dp_b", 0)); rx.settimeout(1)
for f in FRAMES:
    tx.send(bytes.fromhex(f))
got = []
try:
    while True:
        f, a = rx.recvfrom(65535)
        if a[2] != socket.PACKET_OUTGOING and f[12:14] == b"\\x08\\x00":
            got.append(f.hex())
except socket.timeout:
    pass
print(json.dumps(got)); p.terminate()
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"),
                     "needs root, unshare and ip for a network namespace")
class Veth(unittest.TestCase):
    def test_veth_pair(self):
        with tempfile.TemporaryDirectory() as d:
            rules, log = os.path.join(d, "rules.json"), os.path.join(d, "log")
            with open(rules, "w") as f:
                json.dump([{"proto": 1, "action": "drop"}, {"action": "forward"}], f)
            frames = [TCP_80.hex(), ICMP_ECHO.hex(), UDP_53.hex()]
            pre = "".join("%s = %r\n" % kv for kv in dict(PEER=PEER, RULES=rules, LOG=log, FRAMES=frames).items())
            r = subprocess.run(["unshare", "-n", sys.executable, "-c", pre + textwrap.dedent(NETNS_VETH)],
                               capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(json.loads(r.stdout), [TCP_80.hex(), UDP_53.hex()])
            with open(log) as f:
                recs = [json.loads(x) for x in f if '"ethertype": 2048' in x]
            self.assertEqual([(x["port"], x["action"]) for x in recs],
                             [("inside", "forward"), ("inside", "drop"), ("inside", "forward")])


if __name__ == "__main__":
    unittest.main()
