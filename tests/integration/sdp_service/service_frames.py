#!/usr/bin/python3
"""The frames of the service-insertion host tests, made with scapy. Each stdin
line "NAME SRC DST SIP DIP KIND [ARG...]" gives a line "NAME HEX" on stdout.
Kinds:
  tcp SPORT DPORT FLAGS   IPv4/TCP with scapy's flag letters (S, SA, A, PA, R...),
                          32 bytes of payload when P is among them
  udp SPORT DPORT         IPv4/UDP, 64 bytes of payload
  icmp TYPE ID            IPv4 ICMP of that type (8 echo request, 0 reply)
  arp                     an ARP request from SIP for DIP
Frames shorter than 60 bytes are padded to 60. Exit status 2 for a line it cannot read; 3 without scapy."""
import sys

try:
    from scapy.layers.inet import ICMP, IP, TCP, UDP
    from scapy.layers.l2 import ARP, Ether
except ImportError:
    print("needs python3-scapy", file=sys.stderr)
    sys.exit(3)


def build(src, dst, sip, dip, kind, args):
    eth = Ether(src=src, dst=dst)
    if kind == "arp":
        return eth / ARP(op=1, hwsrc=src, psrc=sip, pdst=dip)
    ip = IP(src=sip, dst=dip, id=1)
    if kind == "tcp":
        flags = args[2]
        seg = TCP(sport=int(args[0]), dport=int(args[1]), flags=flags, seq=1000, ack=2000 if "A" in flags else 0,
                  window=8192)
        return eth / ip / seg / (bytes(range(32)) if "P" in flags else b"")
    if kind == "udp":
        return eth / ip / UDP(sport=int(args[0]), dport=int(args[1])) / bytes(64)
    if kind == "icmp":
        return eth / ip / ICMP(type=int(args[0]), id=int(args[1])) / bytes(32)
    raise ValueError(kind)


def main():
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        try:
            p = build(w[1], w[2], w[3], w[4], w[5], w[6:])
        except (ValueError, IndexError) as e:
            print("service_frames: %r: %s" % (line.strip(), e), file=sys.stderr)
            return 2
        # Padded as the switch delivers a short frame.
        b = bytes(p)
        print(w[0], (b + bytes(max(0, 60 - len(b)))).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
