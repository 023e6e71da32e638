#!/usr/bin/python3
# A DHCP client of scapy's own: broadcasts a DISCOVER carrying option 82 (a
# circuit id "Vethernet 5" of 80 bytes and a remote id of 20) on IFACE and
# writes the first OFFER that answers it to OUT-PCAP. Retries while the server
# is not listening yet; exits 2 when no offer came.
#   dhcp_discover.py IFACE OUT-PCAP
import sys

from scapy.all import BOOTP, DHCP, IP, UDP, Ether, conf, get_if_hwaddr, srp1, wrpcap

conf.verb = 0
conf.checkIPaddr = False
iface, out = sys.argv[1], sys.argv[2]
mac = get_if_hwaddr(iface)
agent = (b"\x01\x50" + b"Vethernet 5".ljust(80, b"\0") + b"\x02\x14" + b"02:11:22:33:44:55".ljust(20, b"\0"))
discover = (Ether(dst="ff:ff:ff:ff:ff:ff", src=mac) / IP(src="0.0.0.0", dst="255.255.255.255") /
            UDP(sport=68, dport=67) / BOOTP(op=1, xid=0x4242, chaddr=bytes.fromhex(mac.replace(":", ""))) /
            DHCP(options=[("message-type", "discover"), ("relay_agent_information", agent), "end"]))
for _ in range(10):
    offer = srp1(discover, iface=iface, timeout=3, filter="udp and src port 67")
    if offer is not None and DHCP in offer:
        wrpcap(out, [offer])
        sys.exit(0)
sys.exit(2)
