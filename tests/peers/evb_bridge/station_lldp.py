#!/usr/bin/python3
"""The EVB station's side of the LLDP exchange that a bridge such as lldpad
waits for before its ECP (the station itself speaks no LLDP): LLDPDUs to the
nearest customer bridge with the EVB TLV in station mode, sent from an
interface (the uplink's host end).

    station_lldp.py --iface IF --mac MAC [--count N] [--interval-ms MS]
        [--retries R] [--rte E] [--rwd E] [--rka E]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evb_bridge as eb  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iface", required=True)
    ap.add_argument("--mac", required=True, help="the station's MAC")
    ap.add_argument("--count", type=int, default=3)
    ap.add_argument("--interval-ms", type=int, default=200)
    ap.add_argument("--retries", type=int, default=3)
    ap.add_argument("--rte", type=int, default=14, help="the ECP timer exponent")
    ap.add_argument("--rwd", type=int, default=20)
    ap.add_argument("--rka", type=int, default=20)
    a = ap.parse_args()
    from scapy.all import conf, Raw
    frame = eb.lldpdu(eb.mac_bytes(a.mac), eb.evb_tlv(eb.EVB_MODE_STATION, a.retries, a.rte, a.rwd, a.rka))
    sock = conf.L2socket(iface=a.iface)
    for i in range(a.count):
        if i:
            time.sleep(a.interval_ms / 1000.0)
        sock.send(Raw(frame))
    sock.close()
    print("sent %d" % a.count)


if __name__ == "__main__":
    main()
