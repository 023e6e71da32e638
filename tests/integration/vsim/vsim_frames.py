#!/usr/bin/python3
"""The frames of the virtual-zone host tests, made with scapy. Each stdin line
"NAME SRC DST KIND [ARG...]" gives a line "NAME HEX" on stdout. Kinds:
  udp SPORT DPORT       IPv4/UDP, 64 bytes of payload
  snap OUI PID          802.3, LLC AA AA 03, the SNAP OUI (6 hex digits) and PID
  icmp ID               IPv4 ICMP echo request
Exit status 2 for a line it cannot read; 3 without scapy."""
import sys

try:
    from scapy.layers.inet import ICMP, IP, UDP
    from scapy.layers.l2 import LLC, SNAP, Dot3, Ether
except ImportError:
    print("needs python3-scapy", file=sys.stderr)
    sys.exit(3)


def build(src, dst, kind, args):
    if kind == "udp":
        return Ether(src=src, dst=dst) / IP(src="10.9.0.1", dst="10.9.0.2") / UDP(sport=int(args[0]),
                                                                              dport=int(args[1])) / bytes(64)
    if kind == "snap":
        return (Dot3(src=src, dst=dst) / LLC(dsap=0xAA, ssap=0xAA, ctrl=3)
                / SNAP(OUI=int(args[0], 16), code=int(args[1], 0)) / bytes(46))
    if kind == "icmp":
        return Ether(src=src, dst=dst) / IP(src="10.9.0.1", dst="10.9.0.2") / ICMP(type=8, id=int(args[0])) / bytes(32)
    raise ValueError(kind)


def main():
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        try:
            p = build(w[1], w[2], w[3], w[4:])
        except (ValueError, IndexError) as e:
            print("vsim_frames: %r: %s" % (line.strip(), e), file=sys.stderr)
            return 2
        print(w[0], bytes(p).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
