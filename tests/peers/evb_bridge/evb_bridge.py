#!/usr/bin/python3
"""A scripted adjacent bridge for the EVB station's tests: it stands at the far
end of an uplink (an interface in a network namespace), answers the
station's ECP requests with acknowledgements as the script says, sends
requests of its own with chosen sequence numbers, and writes every frame it
sees on the interface to a pcap file.

Frames are built and read here from the ECP layout alone (IEEE 802.1Qbg):
destination, source, EtherType 0x8940, a 16-bit header (version in bits
15-12, operation in 11-10: 0 request, 1 acknowledgement; subtype in 9-0,
1 = VDP), a 16-bit sequence number, the upper layer's payload; an
acknowledgement carries 46 zero bytes.

    evb_bridge.py --iface eth0 --station MAC --pcap FILE [--mac MAC]

Commands, one a line on standard input; each answers "ok <command>" once
done (so a reader can wait for it):
    ack auto            acknowledge every request (the start)
    ack withhold        acknowledge none
    ack drop N          leave out the next N acknowledgements, then acknowledge
    ack delay MS        send each acknowledgement MS milliseconds late
    ack repeat N        send each acknowledgement N times
    send SEQ HEX [SUBTYPE [OP]]
                        one frame to the station: a request of subtype 1 by
                        default, the payload in hexadecimal ('-' for none)
    request SEQ HEX     a request that is sent again every --retry-ms until
                        the station acknowledges it (at most --retries sends)
    ignore-acks N       take no notice of the station's next N acknowledgements
    pcap FILE           close the pcap file and record into FILE from now on
    quit                stop and close the pcap file
Events on standard output: "rx op=O subtype=S seq=N len=L src=M payload=HEX"
for every ECP frame from the station; for a request then "delivered seq=N"
when its sequence differs from the last request's (the first one always
does), else "repeat seq=N", as an ECP receiver hands a request on once;
"ack seq=N" for each acknowledgement sent, "dropped-ack seq=N" for one left
out, "acked seq=N" when the station acknowledged a request of "request",
"ignored seq=N" for one taken no notice of, "gave-up seq=N".
"""
import argparse
import struct
import sys
import threading
import time

ETHERTYPE = 0x8940
OP_REQUEST, OP_ACK = 0, 1
ACK_PAYLOAD = 46


def mac_bytes(text):
    return bytes(int(x, 16) for x in text.replace("-", ":").split(":"))


def mac_text(b):
    return ":".join("%02x" % x for x in b)


def build(dst, src, op, subtype, seq, payload=b""):
    """An ECP frame of 'payload', its addresses as 6-byte strings."""
    hdr = (1 << 12) | ((op & 3) << 10) | (subtype & 0x3FF)
    return dst + src + struct.pack(">HHH", ETHERTYPE, hdr, seq & 0xFFFF) + payload


def build_ack(request, mac):
    """The acknowledgement of a parsed request, from 'mac' to the request's
    source: the station's requests go to a group address, which is no
    sender's."""
    return build(request["src"], mac, OP_ACK, request["subtype"], request["seq"], bytes(ACK_PAYLOAD))


LLDP_ETHERTYPE = 0x88CC
NEAREST_CUSTOMER_BRIDGE = bytes.fromhex("0180c2000000")
EVB_OUI, EVB_SUBTYPE = bytes.fromhex("0080c2"), 0x0D
EVB_MODE_BRIDGE, EVB_MODE_STATION = 1, 2


def lldp_tlv(tlv_type, value):
    return struct.pack(">H", (tlv_type << 9) | len(value)) + value


def evb_tlv(mode, retries, rte, rwd, rka):
    """The EVB TLV of IEEE 802.1Qbg-2012: bridge and station status (0), R and
    RTE, the mode with RWD, RKA (the local values, ROL bits 0)."""
    value = EVB_OUI + bytes([EVB_SUBTYPE, 0, 0, ((retries & 7) << 5) | (rte & 0x1F),
                             ((mode & 3) << 6) | (rwd & 0x1F), rka & 0x1F])
    return lldp_tlv(127, value)


def lldpdu(mac, evb):
    """An LLDPDU to the nearest customer bridge from 'mac': chassis and port
    ID (both the MAC), a TTL of 120 s, the TLV 'evb', the end."""
    body = (lldp_tlv(1, b"\x04" + mac) + lldp_tlv(2, b"\x03" + mac) + lldp_tlv(3, struct.pack(">H", 120)) + evb +
            lldp_tlv(0, b""))
    return NEAREST_CUSTOMER_BRIDGE + mac + struct.pack(">H", LLDP_ETHERTYPE) + body


def parse(frame):
    """The fields of an ECP frame, or None for another frame."""
    if len(frame) < 18 or struct.unpack(">H", frame[12:14])[0] != ETHERTYPE:
        return None
    hdr, seq = struct.unpack(">HH", frame[14:18])
    return {"dst": frame[0:6], "src": frame[6:12], "version": hdr >> 12, "op": (hdr >> 10) & 3,
            "subtype": hdr & 0x3FF, "seq": seq, "payload": frame[18:]}


class Bridge:
    def __init__(self, iface, station, mac, pcap, retry_ms, retries):
        from scapy.all import conf  # noqa: F401  (loads scapy's sockets)
        from scapy.utils import PcapWriter
        self.iface, self.station, self.mac = iface, station, mac
        self.retry_s, self.retries = retry_ms / 1000.0, retries
        self.lock = threading.Lock()
        self.mode, self.drop, self.delay, self.repeat, self.ignore = "auto", 0, 0.0, 1, 0
        self.pending = {}  # seq -> [frame, sends, next time]
        self.last_rx = None  # the sequence of the last request received
        self.writer = PcapWriter(pcap, linktype=1, sync=True)
        self.out_lock = threading.Lock()

    def say(self, line):
        with self.out_lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def open(self):
        from scapy.all import conf
        self.sock = conf.L2socket(iface=self.iface)
        self.rx = conf.L2listen(iface=self.iface)
        threading.Thread(target=self.listen, daemon=True).start()
        threading.Thread(target=self.resend, daemon=True).start()

    def xmit(self, frame):
        from scapy.all import Raw
        self.sock.send(Raw(frame))

    def listen(self):
        while True:
            pkt = self.rx.recv()
            if pkt is None:
                continue
            raw = bytes(pkt)
            with self.lock:
                self.writer.write(pkt)
            f = parse(raw)
            if f is None or f["src"] == self.mac:
                continue
            self.say("rx op=%d subtype=%d seq=%d len=%d src=%s payload=%s" % (
                f["op"], f["subtype"], f["seq"], len(f["payload"]), mac_text(f["src"]), f["payload"].hex() or "-"))
            if f["op"] == OP_REQUEST:
                with self.lock:
                    new, self.last_rx = f["seq"] != self.last_rx, f["seq"]
                self.say("%s seq=%d" % ("delivered" if new else "repeat", f["seq"]))
                self.answer(f)
            elif f["op"] == OP_ACK:
                self.took_ack(f["seq"])

    def answer(self, req):
        with self.lock:
            if self.mode == "withhold":
                return
            if self.drop > 0:
                self.drop -= 1
                self.say("dropped-ack seq=%d" % req["seq"])
                return
            delay, repeat = self.delay, self.repeat
        ack = build_ack(req, self.mac)

        def go():
            for _ in range(repeat):
                self.xmit(ack)
                self.say("ack seq=%d" % req["seq"])
        if delay > 0:
            threading.Timer(delay, go).start()
        else:
            go()

    def took_ack(self, seq):
        with self.lock:
            if seq not in self.pending:
                return
            if self.ignore > 0:
                self.ignore -= 1
                self.say("ignored seq=%d" % seq)
                return
            del self.pending[seq]
        self.say("acked seq=%d" % seq)

    def resend(self):
        while True:
            time.sleep(self.retry_s / 4)
            now = time.monotonic()
            with self.lock:
                due = [(s, p) for s, p in self.pending.items() if p[2] <= now]
                for s, p in due:
                    if p[1] >= self.retries:
                        del self.pending[s]
                        self.say("gave-up seq=%d" % s)
                        continue
                    p[1] += 1
                    p[2] = now + self.retry_s
                    self.xmit(p[0])

    def command(self, words):
        cmd = words[0]
        if cmd == "ack":
            with self.lock:
                if words[1] in ("auto", "withhold"):
                    self.mode, self.drop, self.delay, self.repeat = words[1], 0, 0.0, 1
                elif words[1] == "drop":
                    self.mode, self.drop = "auto", int(words[2])
                elif words[1] == "delay":
                    self.delay = int(words[2]) / 1000.0
                elif words[1] == "repeat":
                    self.repeat = int(words[2])
                else:
                    raise ValueError(words[1])
        elif cmd in ("send", "request"):
            seq = int(words[1], 0)
            payload = b"" if words[2] == "-" else bytes.fromhex(words[2])
            subtype = int(words[3], 0) if len(words) > 3 else 1
            op = int(words[4], 0) if len(words) > 4 else OP_REQUEST
            frame = build(self.station, self.mac, op, subtype, seq, payload)
            if cmd == "request":
                with self.lock:
                    self.pending[seq] = [frame, 1, time.monotonic() + self.retry_s]
            self.xmit(frame)
        elif cmd == "ignore-acks":
            with self.lock:
                self.ignore = int(words[1])
        elif cmd == "pcap":
            from scapy.utils import PcapWriter
            with self.lock:
                self.writer.close()
                self.writer = PcapWriter(words[1], linktype=1, sync=True)
        else:
            raise ValueError(cmd)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--iface", required=True)
    ap.add_argument("--station", required=True, help="the station's MAC, the destination of its requests")
    ap.add_argument("--mac", default="02:bb:00:00:00:01", help="this bridge's MAC")
    ap.add_argument("--pcap", required=True)
    ap.add_argument("--retry-ms", type=int, default=300)
    ap.add_argument("--retries", type=int, default=5)
    a = ap.parse_args()
    b = Bridge(a.iface, mac_bytes(a.station), mac_bytes(a.mac), a.pcap, a.retry_ms, a.retries)
    b.open()
    b.say("ready")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        try:
            b.command(words)
            b.say("ok " + " ".join(words))
        except (ValueError, IndexError) as e:
            b.say("error %s: %s" % (" ".join(words), e))
    time.sleep(0.2)
    with b.lock:
        b.writer.close()
    b.say("bye")


if __name__ == "__main__":
    main()
