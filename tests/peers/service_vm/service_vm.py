#!/usr/bin/python3
"""A service virtual machine for the tests of virtual zones. It owns a zone's
inside and outside ports: a frame that arrives on one leaves, unchanged, from
the other when the rule list accepts it, and is dropped otherwise. Every frame
it takes is logged as one JSON line. The frame's fields are read here, byte by
byte, from the layouts of Ethernet, 802.1Q, 802.3/LLC/SNAP, IPv4, ICMP, TCP and
UDP, so that nothing of the switch's own parsing is repeated.

A zone's member floods reach only its own zone and the inside port: the
service VM passes broadcasts on as any frame, and the switch floods them on
from the outside port to the ports outside the zone, not back to the inside.

  pipe: each stdin line is "inside HEX" or "outside HEX"; the answer is a line
        "PORT HEX" for a forwarded frame (PORT the one it leaves by), then a
        line "." (flushed).
  ctl:  the virtual ports --inside ID and --outside ID of the stand-in host
        on --root DIR: frames the switch sent them are fetched with "port
        collect" on the host's control socket, forwarded ones sent with "port
        inject" into the other port (no root).
  veth: AF_PACKET on the interfaces --inside IFACE and --outside IFACE (root).

Rules (--rules FILE, a JSON list): the first rule whose keys all match decides
by its "action", "forward" or "drop"; a frame no rule matches is dropped.
Without --rules every frame is forwarded. Keys: "from" ("inside" or
"outside"), "src", "dst" (MACs), "vlan", "ethertype", "proto", "sport",
"dport", "icmp_type".
"""
import argparse
import json
import os
import select
import signal
import socket
import sys
import time

SIDES = ("inside", "outside")
OTHER = {"inside": "outside", "outside": "inside"}
ACTIONS = ("forward", "drop")
MATCH_KEYS = ("from", "src", "dst", "vlan", "ethertype", "proto", "sport", "dport", "icmp_type")
TPID = 0x8100
LLC_SNAP = b"\xaa\xaa\x03"
ETH_IPV4 = 0x0800
IP_ICMP, IP_TCP, IP_UDP = 1, 6, 17
FRAME_MIN, FRAME_MAX = 14, 9216


def be16(b, o):
    return int.from_bytes(b[o:o + 2], "big")


def mac_bytes(text):
    parts = text.replace("-", ":").split(":")
    b = bytes(int(x, 16) for x in parts if len(x) <= 2)
    if len(parts) != 6 or len(b) != 6:
        raise ValueError("not a MAC: " + text)
    return b


def mac_text(b):
    return ":".join("%02x" % x for x in b)


def fields(frame, vlan=0):
    """What the rules and the log say of a frame. 'vlan' is the VLAN the
    frame came in on when the port delivered it untagged with one (ctl)."""
    f = {"len": len(frame)}
    if len(frame) < 14:
        f["error"] = "short frame"
        return f
    f["dst"], f["src"] = mac_text(frame[0:6]), mac_text(frame[6:12])
    o, tf = 14, be16(frame, 12)
    f["vlan"] = vlan
    if tf == TPID:
        if len(frame) < 18:
            f["error"] = "short tag"
            return f
        f["vlan"] = be16(frame, 14) & 0x0FFF
        o, tf = 18, be16(frame, 16)
    if tf <= 1500:
        # 802.3: a length, then LLC; the maker's SNAP frames carry an OUI and a protocol identifier.
        if len(frame) >= o + 8 and frame[o:o + 3] == LLC_SNAP:
            f["oui"] = frame[o + 3:o + 6].hex()
            f["pid"] = be16(frame, o + 6)
        return f
    f["ethertype"] = tf
    if tf != ETH_IPV4:
        return f
    if len(frame) < o + 20 or frame[o] >> 4 != 4:
        f["error"] = "short IPv4 header"
        return f
    ihl = (frame[o] & 0x0F) * 4
    if ihl < 20 or len(frame) < o + ihl:
        f["error"] = "IPv4 header length"
        return f
    f["proto"] = frame[o + 9]
    f["ip_src"] = socket.inet_ntoa(frame[o + 12:o + 16])
    f["ip_dst"] = socket.inet_ntoa(frame[o + 16:o + 20])
    if be16(frame, o + 6) & 0x1FFF:
        return f   # a later fragment carries no transport header
    t = o + ihl
    if f["proto"] == IP_ICMP and len(frame) >= t + 2:
        f["icmp_type"] = frame[t]
    elif f["proto"] in (IP_TCP, IP_UDP) and len(frame) >= t + 4:
        f["sport"], f["dport"] = be16(frame, t), be16(frame, t + 2)
    return f


def check_rules(rules):
    if not isinstance(rules, list):
        raise ValueError("rules must be a JSON list")
    for i, r in enumerate(rules):
        if not isinstance(r, dict):
            raise ValueError("rule %d is not an object" % i)
        if r.get("action") not in ACTIONS:
            raise ValueError("rule %d: action is forward or drop" % i)
        for k in r:
            if k != "action" and k not in MATCH_KEYS:
                raise ValueError("rule %d: unknown key %s" % (i, k))
        if "from" in r and r["from"] not in SIDES:
            raise ValueError("rule %d: from is inside or outside" % i)
        for k in ("src", "dst"):
            if k in r:
                r[k] = mac_text(mac_bytes(r[k]))
    return rules


class ServiceVM:
    def __init__(self, rules=None, log=None):
        self.rules = check_rules(list(rules)) if rules is not None else [{"action": "forward"}]
        self.log = log

    def judge(self, side, f):
        """The action for a frame's fields and the index of the rule that gave it (None: no rule)."""
        if "error" in f:
            return "drop", None
        keys = dict(f, **{"from": side})
        for i, r in enumerate(self.rules):
            if all(keys.get(k) == v for k, v in r.items() if k != "action"):
                return r["action"], i
        return "drop", None

    def frame(self, side, frame, vlan=0):
        """A frame that arrived on 'side': the port it leaves by, or None when dropped."""
        f = fields(frame, vlan)
        action, rule = self.judge(side, f)
        if action == "forward" and not FRAME_MIN <= len(frame) <= FRAME_MAX:
            action, f["error"] = "drop", "a frame of %d bytes" % len(frame)
        self.note(side, action, rule, f, frame)
        return OTHER[side] if action == "forward" else None

    def note(self, side, action, rule, f, frame, **extra):
        if self.log is None:
            return
        rec = {"port": side, "action": action, "rule": rule}
        rec.update(f)
        rec.update(extra)
        rec["hex"] = frame.hex()
        self.log.write(json.dumps(rec) + "\n")
        self.log.flush()


def run_pipe(vm):
    for line in sys.stdin:
        words = line.split()
        if words:
            frame = None
            if len(words) == 2 and words[0] in SIDES:
                try:
                    frame = bytes.fromhex(words[1])
                except ValueError:
                    pass
            if frame is None:
                vm.note(None, "drop", None, {"error": "not a side and hex"}, b"")
            else:
                out = vm.frame(words[0], frame)
                if out:
                    sys.stdout.write("%s %s\n" % (out, frame.hex()))
        sys.stdout.write(".\n")
        sys.stdout.flush()


def run_veth(vm, ifaces):
    socks = {}
    for side in SIDES:
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        s.bind((ifaces[side], 0))
        socks[side] = s
    by_fd = {s.fileno(): side for side, s in socks.items()}
    print("ready", flush=True)
    while True:
        ready, _, _ = select.select(list(socks.values()), [], [])
        for s in ready:
            side = by_fd[s.fileno()]
            frame, addr = s.recvfrom(65535)
            # What this namespace sends itself is no frame of the switch's.
            if addr[2] == socket.PACKET_OUTGOING:
                continue
            out = vm.frame(side, frame)
            if out:
                try:
                    socks[out].send(frame)
                except OSError as e:
                    vm.note(out, "drop", None, {"error": str(e)}, frame)


# The host's control socket takes one command line of at most this many bytes.
CTL_LINE_MAX = 16383
CTL_COLLECT_MAX = 64
CTL_IDLE_S = 0.005


class CtlError(Exception):
    """The host refused a command or did not answer."""


def ctl_ask(root, line, timeout=10.0):
    """One command line to the host on 'root' over a connection of its own; the lines after "ok"."""
    if "\n" in line or len(line) > CTL_LINE_MAX:
        raise CtlError("command too long")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    chunks = []
    try:
        s.settimeout(timeout)
        s.connect(os.path.join(root, "vmkhost.ctl"))
        s.sendall((line + "\n").encode())
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    except OSError as e:
        raise CtlError("%s: %s" % (" ".join(line.split(" ", 3)[:3]), e))
    finally:
        s.close()
    out = b"".join(chunks).decode(errors="replace")
    if not out.startswith("ok\n"):
        raise CtlError(out.strip() or "no answer")
    return out[3:].splitlines()


def collected(lines):
    """The frames of a "port collect" answer, lines "UPTIME_US VLAN SRCPORT HEX": (vlan, bytes)
    each; a line that does not read so gives (None, the line)."""
    res = []
    for line in lines:
        w = line.split()
        try:
            if len(w) != 4 or not w[0].isdigit() or not w[2].isdigit():
                raise ValueError
            vlan = int(w[1])
            if not 0 <= vlan <= 4095:
                raise ValueError
            res.append((vlan, bytes.fromhex(w[3])))
        except ValueError:
            res.append((None, line))
    return res


def run_ctl(vm, root, ports):
    for side in SIDES:
        ctl_ask(root, "port show " + ports[side])
    print("ready", flush=True)
    while True:
        busy = False
        for side in SIDES:
            got = collected(ctl_ask(root, "port collect %s %d" % (ports[side], CTL_COLLECT_MAX)))
            busy = busy or len(got) == CTL_COLLECT_MAX
            for vlan, frame in got:
                if vlan is None:
                    vm.note(side, "drop", None, {"error": "collected line %r" % frame[:80]}, b"")
                    continue
                out = vm.frame(side, frame, vlan)
                if out:
                    # A frame handed over in a VLAN goes back in the same one.
                    cmd = "port inject %s %s" % (ports[out], frame.hex()) + (" vlan %d" % vlan if vlan else "")
                    try:
                        ctl_ask(root, cmd)
                    except CtlError as e:
                        vm.note(out, "drop", None, {"error": str(e)}, frame)
        if not busy:
            time.sleep(CTL_IDLE_S)


def port_name(text):
    if not text or len(text) > 63 or not all(c.isprintable() and not c.isspace() for c in text):
        raise argparse.ArgumentTypeError("a port id, port or interface name without blanks, at most 63 characters")
    return text


def main(argv=None):
    ap = argparse.ArgumentParser(description="service VM of a virtual zone for the tests")
    ap.add_argument("--mode", choices=("pipe", "ctl", "veth"), required=True)
    ap.add_argument("--root")
    ap.add_argument("--inside", type=port_name)
    ap.add_argument("--outside", type=port_name)
    ap.add_argument("--rules")
    ap.add_argument("--log")
    a = ap.parse_args(argv)
    if a.mode != "pipe" and not (a.inside and a.outside):
        ap.error("--mode %s needs --inside and --outside" % a.mode)
    if a.mode == "ctl" and not a.root:
        ap.error("--mode ctl needs --root")
    rules = None
    if a.rules:
        try:
            with open(a.rules) as f:
                rules = check_rules(json.load(f))
        except (OSError, ValueError) as e:
            ap.error("--rules: %s" % e)
    log = open(a.log, "a") if a.log else None
    vm = ServiceVM(rules, log)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    ports = {"inside": a.inside, "outside": a.outside}
    try:
        if a.mode == "pipe":
            run_pipe(vm)
        elif a.mode == "ctl":
            run_ctl(vm, a.root, ports)
        else:
            run_veth(vm, ports)
    except KeyboardInterrupt:
        pass
    except CtlError as e:
        print("service_vm: host: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("service_vm: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
