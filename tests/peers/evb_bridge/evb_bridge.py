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
    vdp MODE [ARGS]     how VSI TLVs in the station's VDP PDUs are answered: each
                        new request PDU with VSI TLVs gets one PDU back (the
                        request's manager ID, a response per VSI TLV echoing its
                        VSI ID and filter), sent as a "request" is:
                          clean [VID]    status 0x40, the VID (else the request's)
                          keep [VID]     the keep flag (0x48)
                          error N [VID]  error value N (0x40 | N)
                          hard [VID]     the hard-error flag (0x50)
                          deassoc        a de-associate (type 4, status 0x40)
                          format F [VID] clean, in filter format F
                          silent         no answer (the start)
    vdp-push TYPE STATUS [VID]
                        a PDU to the station with a response of TYPE and STATUS
                        for each VSI it has heard of, echoing its last TLV
    forget              as for a station that started again: forget the last
                        request's sequence, the answers awaiting
                        acknowledgement and the VSIs heard of
    quit                stop and close the pcap file
Events on standard output: "rx op=O subtype=S seq=N len=L src=M dst=M payload=HEX"
for every ECP frame from the station; for a request then "delivered seq=N"
when its sequence differs from the last request's (the first one always
does), else "repeat seq=N", as an ECP receiver hands a request on once;
"ack seq=N" for each acknowledgement sent, "dropped-ack seq=N" for one left
out, "acked seq=N" when the station acknowledged a request of "request",
"ignored seq=N" for one taken no notice of, "gave-up seq=N". For the VSI
TLVs of a new VDP request: "vdp pdu seq=N len=L vsis=K", then per TLV
"vdp tlv type=T status=S seg=N mac=M format=F vid=V len=L", and for the
station's organizationally specific TLV "vdp org seg=N mac=M instance=HEX
name=HEX" (the name's bytes, '-' for none); "vdp answer
seq=N vsis=K" for each PDU the bridge sends.

VDP (IEEE 802.1Qbg) as this station speaks it, from its own tables: TLV
header 7-bit type, 9-bit length; manager ID type 5 of 16 bytes; VSI TLVs
types 1-4: status, 3-byte type ID, version, VSI ID format, 16-byte VSI ID
(segment at bytes 6-9, MAC at 10-15), filter format, 16-bit entry count,
the entry: format 4 group ID, MAC, VID word; 244 adds 00 01 04 and an IPv4
address. Response status: bit 6 response, bit 4 hard error, bit 3 keep,
bits 3-0 error.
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


VDP_MGR, VDP_DEASSOC, VDP_RESPONSE, VDP_ORG = 5, 4, 0x40, 127
ORG_HEAD = bytes([0x02, 0xA7, 0xC3, 0xF1])
VDP_MODES = ("clean", "keep", "error", "hard", "deassoc", "format", "silent")


def vdp_tlv(t, value):
    return struct.pack(">H", (t << 9) | len(value)) + value


def vdp_tlvs(payload):
    """The (type, value) of each TLV of a VDP PDU, until one runs past its end."""
    at = 0
    while len(payload) - at >= 2:
        hdr = struct.unpack(">H", payload[at:at + 2])[0]
        t, n = hdr >> 9, hdr & 0x1FF
        if at + 2 + n > len(payload):
            return
        yield t, payload[at + 2:at + 2 + n]
        at += 2 + n


def parse_vsi(t, value):
    """A VSI TLV's fields (its value after the header), or None when it is too
    short to name a VSI and a filter."""
    if len(value) < 25:
        return None
    entry = value[25:]
    return {"type": t, "status": value[0], "head": value[1:6], "vsiid": value[6:22],
            "seg": struct.unpack(">I", value[12:16])[0], "mac": value[16:22], "format": value[22],
            "count": value[23:25], "entry": entry,
            "vid": struct.unpack(">H", entry[10:12])[0] if len(entry) >= 12 else None}


def parse_org(value):
    """The station's organizationally specific TLV (its value): OUI 02-a7-c3,
    subtype 0xf1, 4 and the 16-byte VSI ID, 5 and the 16-byte instance, then
    the name; None for another."""
    if len(value) < 38 or value[0:4] != ORG_HEAD or value[4] != 4 or value[21] != 5:
        return None
    vsiid = value[5:21]
    return {"seg": struct.unpack(">I", vsiid[6:10])[0], "mac": vsiid[10:16], "instance": value[22:38],
            "name": value[38:]}


def vsi_answer(req, t=None, status=VDP_RESPONSE, vid=None, fmt=None):
    """A response to the parsed VSI TLV 'req': its VSI ID and filter echoed,
    'vid' as the whole VID word when given, in filter format 'fmt' when given
    (244 to 4 drops the address block, 4 to 244 adds one of 0.0.0.0)."""
    entry = bytearray(req["entry"])
    if vid is not None and len(entry) >= 12:
        entry[10:12] = struct.pack(">H", vid)
    f = req["format"] if fmt is None else fmt
    if fmt is not None and fmt != req["format"]:
        if fmt == 4:
            entry = entry[:12]
        elif fmt == 244 and req["format"] == 4:
            entry += bytes([0, 1, 4, 0, 0, 0, 0])
    value = bytes([status]) + req["head"] + req["vsiid"] + bytes([f]) + req["count"] + bytes(entry)
    return vdp_tlv(req["type"] if t is None else t, value)


def vdp_answer(payload, mode):
    """The bridge's PDU answering the station's PDU 'payload' in 'mode' (a list:
    the mode's name and its numbers), or None: silent, or no VSI TLV to answer."""
    name = mode[0]
    if name == "silent":
        return None
    tlvs = list(vdp_tlvs(payload))
    if not tlvs or tlvs[0][0] != VDP_MGR:
        return None
    answers = []
    for t, value in tlvs[1:]:
        req = parse_vsi(t, value) if 1 <= t <= 4 else None
        if req is None or req["status"] & VDP_RESPONSE:
            continue
        num = [int(x, 0) for x in mode[1:]]
        if name == "clean":
            answers.append(vsi_answer(req, vid=num[0] if num else None))
        elif name == "keep":
            answers.append(vsi_answer(req, status=VDP_RESPONSE | 0x08, vid=num[0] if num else None))
        elif name == "error":
            answers.append(vsi_answer(req, status=VDP_RESPONSE | (num[0] & 0x0F), vid=num[1] if len(num) > 1 else None))
        elif name == "hard":
            answers.append(vsi_answer(req, status=VDP_RESPONSE | 0x10, vid=num[0] if num else None))
        elif name == "deassoc":
            answers.append(vsi_answer(req, t=VDP_DEASSOC))
        elif name == "format":
            answers.append(vsi_answer(req, fmt=num[0], vid=num[1] if len(num) > 1 else None))
        else:
            raise ValueError(name)
    if not answers:
        return None
    return vdp_tlv(VDP_MGR, tlvs[0][1]) + b"".join(answers)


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
        self.vdp_mode = ["silent"]
        self.vsis = {}  # (segment, MAC) -> the VSI TLV last heard
        self.tx_seq = 1000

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
            self.say("rx op=%d subtype=%d seq=%d len=%d src=%s dst=%s payload=%s" % (
                f["op"], f["subtype"], f["seq"], len(f["payload"]), mac_text(f["src"]), mac_text(f["dst"]),
                f["payload"].hex() or "-"))
            if f["op"] == OP_REQUEST:
                with self.lock:
                    new, self.last_rx = f["seq"] != self.last_rx, f["seq"]
                self.say("%s seq=%d" % ("delivered" if new else "repeat", f["seq"]))
                self.answer(f)
                if new and f["subtype"] == 1:
                    self.vdp(f)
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

    def vdp(self, req):
        """Records the VSI TLVs of a station's request and answers them."""
        vsis = []
        for t, value in vdp_tlvs(req["payload"]):
            v = parse_vsi(t, value) if 1 <= t <= 4 else None
            if v is not None:
                vsis.append(v)
        if not vsis:
            return
        self.say("vdp pdu seq=%d len=%d vsis=%d" % (req["seq"], len(req["payload"]), len(vsis)))
        for v in vsis:
            self.say("vdp tlv type=%d status=0x%02x seg=%d mac=%s format=%d vid=%s len=%d" % (
                v["type"], v["status"], v["seg"], mac_text(v["mac"]), v["format"],
                "-" if v["vid"] is None else "0x%04x" % v["vid"], 27 + len(v["entry"])))
            with self.lock:
                self.vsis[(v["seg"], v["mac"])] = v
        for t, value in vdp_tlvs(req["payload"]):
            org = parse_org(value) if t == VDP_ORG else None
            if org is not None:
                self.say("vdp org seg=%d mac=%s instance=%s name=%s" % (
                    org["seg"], mac_text(org["mac"]), org["instance"].hex(), org["name"].hex() or "-"))
        with self.lock:
            mode = list(self.vdp_mode)
        answer = vdp_answer(req["payload"], mode)
        if answer is not None:
            self.vdp_send(answer, sum(1 for t, _ in vdp_tlvs(answer) if t != VDP_MGR))

    def vdp_send(self, payload, count):
        """A VDP PDU to the station, sent again until acknowledged."""
        with self.lock:
            self.tx_seq = (self.tx_seq + 1) & 0xFFFF
            seq = self.tx_seq
            frame = build(self.station, self.mac, OP_REQUEST, 1, seq, payload)
            self.pending[seq] = [frame, 1, time.monotonic() + self.retry_s]
        self.xmit(frame)
        self.say("vdp answer seq=%d vsis=%d" % (seq, count))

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
        elif cmd == "vdp":
            if words[1] not in VDP_MODES:
                raise ValueError(words[1])
            with self.lock:
                self.vdp_mode = words[1:]
        elif cmd == "vdp-push":
            t, status = int(words[1], 0), int(words[2], 0)
            vid = int(words[3], 0) if len(words) > 3 else None
            with self.lock:
                known = list(self.vsis.values())
            for v in known:
                self.vdp_send(vdp_tlv(VDP_MGR, bytes(16)) + vsi_answer(v, t=t, status=status, vid=vid), 1)
        elif cmd == "forget":
            with self.lock:
                self.last_rx, self.pending, self.vsis = None, {}, {}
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
