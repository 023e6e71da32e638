#!/usr/bin/python3
"""The scripted LACP partner (lacp_partner.py) on real interfaces, on the
wall clock: a switch whose ports are the named interfaces of the namespace
it runs in, one system and one key for them all. It reads the slow-protocols
frames that arrive on each interface, sends its own on it, and follows each
interface's carrier (a port whose link is down forgets its partner). Other
frames are the namespace's stack's.

    lacp_wire.py [--key K] [--system MAC] [--slow] IFNAME...

It prints "ready" once it listens, and a line each time a port's state
changes ("up1: collecting and distributing, the host in sync"); it runs
until SIGTERM or SIGINT.
"""
import argparse
import logging
import os
import select
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
logging.getLogger("scapy.runtime").setLevel(logging.ERROR)   # a namespace without addresses is no fault
import lacp_partner as lp  # noqa: E402

ETH_P_SLOW = 0x8809
TICK_S = 0.1


def carrier(ifname):
    try:
        with open("/sys/class/net/%s/carrier" % ifname) as f:
            return f.read().strip() == "1"
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", type=int, default=100)
    ap.add_argument("--system", default="02:bb:00:00:00:ff")
    ap.add_argument("--slow", action="store_true")
    ap.add_argument("ifnames", nargs="+")
    a = ap.parse_args()
    sent = []
    partner = lp.Partner(sent.append)
    socks, links = {}, {}
    for name in a.ifnames:
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_SLOW))
        s.bind((name, ETH_P_SLOW))
        socks[s.fileno()] = (name, s)
        with open("/sys/class/net/%s/address" % name) as f:
            mac = f.read().strip()
        partner.command("port %s key=%d system=%s mac=%s rate=%s" % (name, a.key, a.system, mac,
                                                                     "slow" if a.slow else "fast"))
        links[name] = True
    stopping = []
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stopping.append(1))
    print("ready", flush=True)
    start, shown = time.monotonic(), {}

    def flush():
        for line in sent:
            _, name, frame = line.split()
            for _, (n, s) in socks.items():
                if n == name:
                    try:
                        s.send(bytes.fromhex(frame))
                    except OSError:
                        pass   # the link went down meanwhile
        sent.clear()

    next_tick = 0.0
    while not stopping:
        try:
            ready, _, _ = select.select(list(socks), [], [], TICK_S)
        except InterruptedError:
            continue
        for fd in ready:
            name, s = socks[fd]
            try:
                frame = s.recv(2048)
            except OSError:
                continue
            if len(frame) == 124 and frame[14] == 1:
                partner.command("rx %s %s" % (name, frame.hex()))
        now = time.monotonic()
        if now >= next_tick:
            next_tick = now + TICK_S
            for name in a.ifnames:
                up = carrier(name)
                if up != links[name]:
                    links[name] = up
                    partner.command(("up " if up else "down ") + name)
            partner.command("tick %d" % int((now - start) * 1000))
        flush()
        for name, p in partner.ports.items():
            st = p.partner.state if p.partner_known else 0
            text = "%s: %s, the host %s" % (name, p.mux.replace("_", " and ", 1) if p.mux == lp.COLL_DIST else p.mux,
                                            "in sync" if st & lp.SYNC else "not in sync")
            if shown.get(name) != text:
                shown[name] = text
                print(text, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
