#!/usr/bin/python3
"""A scripted LACP partner for the host's LACP tests: the switch at the far
end of one or more uplinks, which answers the host's LACPDUs as IEEE 802.1AX
has a partner answer them, on a clock the test drives.

It is written from the standard's state rules and the frame (slow protocols
subtype 1, 124 bytes to 01:80:C2:00:00:02), not from the host's code, and
knows the host only from what its PDUs carry. Frames are built and read with
scapy. Each port keeps its own receive machine (current_while: 3 s while its
actor's time-out is short, else 90 s; expired, then defaulted), periodic
machine (1 s while the host asks for short time-outs, else 30 s; only while
one side is active), selection (ports of one key facing one system and key
share an aggregator of at most eight, the best port priority and number
first, the others in standby; unselected when the partner's system, key or
port changes), mux with coupled control (waiting for 2 s, attached with
Synchronization, collecting and distributing once the host is in sync) and
transmit machine (at most three PDUs a second, held back while the link is
silent).

    lacp_partner.py

Commands, one a line on standard input; each answers zero or more lines and
then "ok" (or "error TEXT"):
    port NAME [key=K] [system=MAC] [priority=N] [port=N] [port_priority=N]
              [mac=MAC] [mode=active|passive] [rate=fast|slow]
                        makes (or sets) the partner port at the far end of
                        uplink NAME
    set NAME FIELD=VALUE ...
                        the same fields, and the behaviours:
                        silent=1        send nothing (frames are still read)
                        sync=hold       never synchronise (stays waiting)
                        collect=hold    synchronise but never collect
                        aggregatable=0  answer as an individual port
    down NAME, up NAME  the port's link goes down (it forgets its partner,
                        leaves its aggregator and neither sends nor reads) or
                        comes back
    rx NAME HEX         a frame the host sent out of uplink NAME (lost when no
                        port is at its far end, or its link is down)
    tick MS             the clock is now MS milliseconds
    pdu NAME [FIELD=VALUE ...]
                        prints "frame HEX": the port's PDU as it would send it
                        now, with actor_* / partner_* fields overridden
                        (actor_state=0x3d, partner_key=7, ...); nothing is sent
    frame NAME DST HEX  prints "frame HEX": an Ethernet frame from the port's
                        MAC to DST with the payload HEX (EtherType 0x0800)
    show NAME           prints "state NAME mux=M actor=0xAA partner=0xPP
                        host_timeout=T sent=N"
    reset               forgets every port
    quit
Frames to send come out as "tx NAME HEX" before the "ok" of the command
that made them.
"""
import sys

LACP_DST = "01:80:c2:00:00:02"
FAST_MS, SLOW_MS = 1000, 30000
SHORT_TIMEOUT_MS, LONG_TIMEOUT_MS = 3000, 90000
AGGREGATE_WAIT_MS = 2000
MAX_ACTIVE = 8

ACTIVITY, TIMEOUT, AGGREGATION, SYNC = 0x01, 0x02, 0x04, 0x08
COLLECTING, DISTRIBUTING, DEFAULTED, EXPIRED = 0x10, 0x20, 0x40, 0x80

DETACHED, WAITING, ATTACHED, COLL_DIST = "detached", "waiting", "attached", "collecting_distributing"


def num(text):
    return int(text, 0)


class Info:
    """One actor or partner half."""

    def __init__(self, sys_priority=0, system="00:00:00:00:00:00", key=0, port_priority=0, port=0, state=0):
        self.sys_priority, self.system, self.key = sys_priority, system.lower(), key
        self.port_priority, self.port, self.state = port_priority, port, state

    def ident(self):
        return (self.sys_priority, self.system, self.key, self.port_priority, self.port)

    @staticmethod
    def of(lacp, who):
        g = lambda f: getattr(lacp, who + "_" + f)
        return Info(g("system_priority"), str(g("system")), g("key"), g("port_priority"), g("port_number"), g("state"))


class Port:
    def __init__(self, name, index):
        self.name = name
        self.mac = "02:bb:00:00:00:%02x" % (index + 1)
        self.system, self.sys_priority, self.key = "02:bb:00:00:00:ff", 0x7000, 100
        self.port_priority, self.port = 0x80, index + 1
        self.active, self.fast = True, True
        self.silent, self.hold_sync, self.hold_collect, self.aggregatable = False, False, False, True
        self.partner = Info(state=TIMEOUT)   # the host as recorded; defaulted
        self.partner_known, self.expired = False, False
        self.selected, self.mux, self.wait_until = False, DETACHED, None
        self.current_until, self.periodic_due = None, None
        self.ntt, self.sent_times, self.sent = False, [], 0
        self.enabled = True

    def actor_state(self):
        s = 0
        if self.active:
            s |= ACTIVITY
        if self.fast:
            s |= TIMEOUT
        if self.aggregatable:
            s |= AGGREGATION
        if self.mux in (ATTACHED, COLL_DIST):
            s |= SYNC
        if self.mux == COLL_DIST:
            s |= COLLECTING | DISTRIBUTING
        if not self.partner_known:
            s |= DEFAULTED
        if self.expired:
            s |= EXPIRED
        return s

    def actor(self):
        return Info(self.sys_priority, self.system, self.key, self.port_priority, self.port, self.actor_state())

    def host_in_sync(self):
        """recordPDU's view of the host's Synchronization."""
        return self.partner_known and bool(self.partner.state & SYNC)


class Partner:
    def __init__(self, out):
        from scapy.contrib.lacp import LACP, SlowProtocol
        from scapy.layers.l2 import Ether
        self.Ether, self.SlowProtocol, self.LACP = Ether, SlowProtocol, LACP
        self.ports, self.now, self.out = {}, 0, out

    # ---- Frames ----
    def build(self, p, actor, partner, overrides=None):
        f = {}
        for who, i in (("actor", actor), ("partner", partner)):
            f.update({who + "_system_priority": i.sys_priority, who + "_system": i.system, who + "_key": i.key,
                      who + "_port_priority": i.port_priority, who + "_port_number": i.port, who + "_state": i.state})
        f.update(overrides or {})
        return bytes(self.Ether(dst=LACP_DST, src=p.mac) / self.SlowProtocol() / self.LACP(**f))

    def parse(self, raw):
        pkt = self.Ether(raw)
        if not pkt.haslayer(self.LACP) or len(raw) != 124:
            return None
        l = pkt[self.LACP]
        return Info.of(l, "actor"), Info.of(l, "partner"), pkt.dst.lower()

    # ---- The machines ----
    def current_while(self, p):
        return SHORT_TIMEOUT_MS if p.fast else LONG_TIMEOUT_MS

    def periodic_ms(self, p):
        return FAST_MS if p.partner.state & TIMEOUT else SLOW_MS

    def periodic_on(self, p):
        return p.active or bool(p.partner.state & ACTIVITY)

    def set_mux(self, p, mux):
        if p.mux != mux:
            p.mux = mux
            p.ntt = True

    def run_mux(self, p):
        # Coupled control: collecting and distributing follow the host's sync.
        if not p.selected:
            self.set_mux(p, DETACHED)
            p.wait_until = None
            return
        if p.mux == DETACHED:
            p.mux, p.wait_until = WAITING, self.now + AGGREGATE_WAIT_MS
        if p.mux == WAITING and not p.hold_sync and self.now >= p.wait_until:
            self.set_mux(p, ATTACHED)
        if p.mux == ATTACHED and self.host_coll_ok(p):
            self.set_mux(p, COLL_DIST)
        if p.mux == COLL_DIST and not self.host_coll_ok(p):
            self.set_mux(p, ATTACHED)

    def host_coll_ok(self, p):
        return p.host_in_sync() and not p.hold_collect

    def select(self, p):
        # Ports with the same key facing the same system and key share an
        # aggregator of at most MAX_ACTIVE ports, the best (port priority, then
        # number) first; the rest wait in standby. An individual port attaches
        # to an aggregator of its own.
        if not p.partner_known:
            p.selected = False
            return
        if not p.aggregatable or not p.partner.state & AGGREGATION:
            p.selected = True
            return
        group = sorted((q.port_priority, q.port, q.name) for q in self.ports.values()
                       if q.partner_known and q.aggregatable and q.partner.state & AGGREGATION and q.key == p.key
                       and (q.partner.system, q.partner.sys_priority, q.partner.key) ==
                       (p.partner.system, p.partner.sys_priority, p.partner.key))
        p.selected = (p.port_priority, p.port, p.name) in group[:MAX_ACTIVE]

    def record(self, p, actor, partner):
        was = p.partner.ident() if p.partner_known else None
        # A host that starts asking for short time-outs is answered at once.
        if actor.state & TIMEOUT and not p.partner.state & TIMEOUT:
            p.periodic_due = self.now
        host_sync = bool(actor.state & SYNC) and (
            (partner.ident() == p.actor().ident() and bool(partner.state & AGGREGATION) == p.aggregatable)
            or not actor.state & AGGREGATION)
        p.partner = Info(actor.sys_priority, actor.system, actor.key, actor.port_priority, actor.port,
                         (actor.state & ~SYNC) | (SYNC if host_sync else 0))
        if was is not None and was != p.partner.ident():
            p.selected = False   # another system, key or port: unselected, then selected anew
            self.run_mux(p)
        p.partner_known, p.expired = True, False
        p.current_until = self.now + self.current_while(p)
        self.select(p)
        # updateNTT: the host's view of this actor is stale.
        mine = p.actor()
        if partner.ident() != mine.ident() or (partner.state & 0x0F) != (mine.state & 0x0F):
            p.ntt = True

    def expire(self, p):
        if not p.enabled or p.current_until is None or self.now < p.current_until:
            return
        if not p.expired and p.partner_known:
            p.expired = True
            p.partner.state = (p.partner.state & ~SYNC) | TIMEOUT
            p.current_until = self.now + SHORT_TIMEOUT_MS
            p.ntt = True
        else:
            p.partner, p.partner_known, p.expired, p.current_until = Info(state=TIMEOUT), False, False, None
            p.selected = False
            p.ntt = True

    def transmit(self, p):
        if p.periodic_due is None and self.periodic_on(p):
            p.periodic_due = self.now + self.periodic_ms(p)
        if p.periodic_due is not None and self.now >= p.periodic_due:
            p.ntt = True
        # Both sides passive: nothing is sent at all.
        if not p.ntt or p.silent or not p.enabled or not self.periodic_on(p):
            return
        p.sent_times = [t for t in p.sent_times if self.now - t < FAST_MS]
        if len(p.sent_times) >= 3:
            return
        p.sent_times.append(self.now)
        p.ntt = False
        p.sent += 1
        p.periodic_due = self.now + self.periodic_ms(p) if self.periodic_on(p) else None
        self.out("tx %s %s" % (p.name, self.build(p, p.actor(), p.partner).hex()))

    def step(self, p):
        self.expire(p)
        # Another port's change can move this one in or out of its aggregator.
        for q in self.ports.values():
            self.select(q)
            self.run_mux(q)
        self.transmit(p)

    # ---- Commands ----
    def configure(self, p, fields):
        for kv in fields:
            k, _, v = kv.partition("=")
            if k == "key":
                p.key = num(v)
            elif k == "system":
                p.system = v.lower()
            elif k == "priority":
                p.sys_priority = num(v)
            elif k == "port":
                p.port = num(v)
            elif k == "port_priority":
                p.port_priority = num(v)
            elif k == "mac":
                p.mac = v.lower()
            elif k == "mode":
                p.active = v == "active"
            elif k == "rate":
                p.fast = v == "fast"
            elif k == "silent":
                p.silent = v == "1"
            elif k == "sync":
                p.hold_sync = v == "hold"
            elif k == "collect":
                p.hold_collect = v == "hold"
            elif k == "aggregatable":
                p.aggregatable = v == "1"
            else:
                raise ValueError("unknown field " + k)
        p.ntt = True
        if p.current_until is not None:
            p.current_until = self.now + self.current_while(p)

    def command(self, line):
        words = line.split()
        if not words:
            return
        cmd, args = words[0], words[1:]
        if cmd == "port":
            p = self.ports.get(args[0]) or Port(args[0], len(self.ports))
            self.ports[args[0]] = p
            self.configure(p, args[1:])
            self.step(p)
        elif cmd == "set":
            p = self.ports[args[0]]
            self.configure(p, args[1:])
            self.step(p)
        elif cmd in ("down", "up"):
            p = self.ports[args[0]]
            p.enabled = cmd == "up"
            if not p.enabled:
                # PORT_DISABLED: the partner's information goes, and the port
                # with it from its aggregator.
                p.partner, p.partner_known, p.expired, p.current_until = Info(state=TIMEOUT), False, False, None
                p.selected, p.mux, p.periodic_due, p.ntt = False, DETACHED, None, False
            else:
                p.ntt = True
            self.step(p)
        elif cmd == "rx":
            p = self.ports.get(args[0])
            if p is None or not p.enabled:
                return   # nobody at the far end of that uplink: the frame is lost
            got = self.parse(bytes.fromhex(args[1]))
            if got is None or got[2] != LACP_DST:
                raise ValueError("not an LACPDU to " + LACP_DST)
            self.record(p, got[0], got[1])
            self.step(p)
        elif cmd == "tick":
            self.now = int(args[0])
            for p in self.ports.values():
                self.expire(p)
            for p in self.ports.values():
                self.step(p)
        elif cmd == "pdu":
            p = self.ports[args[0]]
            over = {}
            for kv in args[1:]:
                k, _, v = kv.partition("=")
                over[k] = v.lower() if k.endswith("_system") else num(v)
            self.out("frame " + self.build(p, p.actor(), p.partner, over).hex())
        elif cmd == "frame":
            p = self.ports[args[0]]
            raw = bytes(self.Ether(dst=args[1], src=p.mac, type=0x0800) / bytes.fromhex(args[2]))
            self.out("frame " + raw.hex())
        elif cmd == "reset":
            self.ports = {}
        elif cmd == "show":
            p = self.ports[args[0]]
            self.out("state %s mux=%s actor=0x%02x partner=0x%02x host_timeout=%d sent=%d" % (
                p.name, p.mux, p.actor_state(), p.partner.state, 1 if p.partner.state & TIMEOUT else 0, p.sent))
        else:
            raise ValueError("unknown command " + cmd)


def main():
    def out(text):
        sys.stdout.write(text + "\n")

    partner = Partner(out)
    out("ready")
    sys.stdout.flush()
    for line in sys.stdin:
        if line.strip() == "quit":
            break
        try:
            partner.command(line)
            out("ok")
        except (KeyError, ValueError, IndexError) as e:
            out("error %s" % e)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
