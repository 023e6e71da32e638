#!/usr/bin/env python3
"""Writes the codec fuzz target's seeds: for every record of the message
families, an array carrying each of its fields once (counted arrays with one
element), numbered as the fuzz target numbers the records, as a decode (operation
0); the fuzzer varies the operation byte itself. And for every parse
operation of a table record, that record's array as a received message
(operation 2 with bit 2: the parse operations, the first accepted opcode).

    tests/fuzz/make_codec_seeds.py OUTDIR
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = os.path.join(HERE, "..", "..", "platform", "mantaro", "rix_mgr", "librixagents", "tables")
# The flow family's table lies with the flow library it decodes into.
FLOW_TABLES = os.path.join(HERE, "..", "..", "dpa", "kr_netflow", "tables")
sys.path.insert(0, TABLES)
import gen_codecs  # noqa: E402

# The fuzz target's order of families; each family's records come once for
# every header width they are used at, as in the catalogues.
FAMILIES = ["rix_mgr", "kr_stats", "vim_rix", "l2fm", "rix_agents", "rix_agents_mac", "rix_agents_bd",
            "rix_agents_vtep", "rix_agents_dist", "rix_agents_port", "rix_agents_lacp", "rix_agents_igmp",
            "rix_agents_span", "rix_agents_hulvey", "rix_agents_evb", "rix_agents_ha", "vsim", "kr_lisp",
            "kr_wqs_sxp", "kr_qos", "kr_nf", "pc_cfg", "kr_acllog", "kr_dhcps", "vns_agent"]
# Families of the target without a table, by their number of records: their
# seeds are their own script's (make_acllog_seeds.py), but they take their
# numbers among the others'.
UNTABLED = {"kr_acllog": 6}

# The hand-written codecs (operation 3), in the fuzz target's order, with a
# worked example of each.
HANDWRITTEN = {
    # Fabric view: two port channels, the first with one sub-group of 2 + 1 interfaces.
    "example_fabric_view": 0,
    "example_port_cmd_empty": 3,
    "example_port_cmd": 3,
    "example_lacp_channels": 2,
    "example_snoop_groups": 4,
    "example_cbl": 5,
    "example_cbl_list_first": 5,
}

# The worked examples, byte for byte, with the width and record they decode as.
EXAMPLES = {
    "example_secure_learn": (16, "rix_agents_secure_new_learn_notif_t", bytes.fromhex(
        "00000008000200040000000500030004 0000000a002f000100002f000111002f 000122002f000133002f000144002f0001 55")),
    "example_inet16": (16, "inet_addr_t", bytes.fromhex("0000000200c50004000000 0100e600040a000001")),
    "example_inet32": (32, "inet_addr_t", bytes.fromhex(
        "00000002000000c500000004000000 01000000e6000000040a000001")),
}


def array(width, tlvs):
    out = struct.pack(">I", len(tlvs))
    for t, v in tlvs:
        out += (struct.pack(">HH", t, len(v)) if width == 16 else struct.pack(">II", t, len(v))) + v
    return out


def value(records, f, width):
    if f.sub:
        return encode(records, records[f.sub], width)
    if f.flags & 8:
        if f.tlv == 62:
            return struct.pack(">HHI", 64, 4, 5)
        if f.tlv == 13:
            return struct.pack(">HHI", 14, 4, 0x0A000001)
        if f.tlv == 229:
            return bytes([0, 0x11, 0x22, 0x33, 0x44, 0x55])
        if f.tlv in (149, 200):
            return b"seg-1\0"
        if f.ptr_to:
            # A pointer field carries its list's own array.
            sub = records[f.ptr_to]
            return encode(records, sub, sub.variant)
        if f.tlv == 188:
            return encode(records, records["rix_agents_dov_mac_cookie_t"], 16)
        return bytes(4)
    return bytes(f.width.wire())


def encode(records, r, width):
    tlvs = []
    counts = {}
    for g in r.fields:
        if g.count_field:
            for k, c in enumerate(g.count_field.split("+")):
                counts[c] = 1 if k == 0 else 0
    for f in sorted((f for f in r.fields if f.tlv is not None), key=lambda f: f.wire):
        n = 1
        if f.flags & 2:
            n = f.array_bytes.wire() // f.width.wire()
        for _ in range(n):
            v = value(records, f, width)
            if f.name in counts:
                fmt = {"u8": "B", "u16": "H", "u32": "I"}[f.kind]
                v = struct.pack((">" if not f.attrs.get("host") else "<") + fmt, counts[f.name])
            if f.tlv == 189:
                v = bytes([1])
            if f.tlv == 197:
                v = struct.pack(">I", 1)
            tlvs.append((f.tlv, v))
    return array(width, tlvs)


def u32(v):
    return struct.pack(">I", v)


# ---- The flow family's worked examples, from the wire layouts ----

def nf_head(ident, count, capacity=0, flags=0):
    return struct.pack(">IHII", ident, flags, count, capacity)


def nf_field(ident, kind, size, offset, param=0):
    return array(16, [(1, u32(ident)), (2, u32(kind)), (3, u32(size)), (4, u32(offset)), (5, u32(param))])


def nf_list(ident, fields):
    return array(16, [(1, nf_head(ident, len(fields)) + b"".join(fields)), (2, u32(len(fields)))])


def nf_group(ident, alts):
    body = b"".join(u32(len(a)) + a for a in alts)
    return array(16, [(0, nf_head(ident, len(alts)) + body)])


def nf_text(tlv, s, width):
    return [(tlv, bytes([c])) for c in s.encode().ljust(width, b"\0")[:width]]


def nf_program(cmds, code_size):
    code = [array(16, [(0, u32(a)), (1, u32(b)), (2, u32(c)), (3, u32(d))]) for a, b, c, d in cmds]
    return array(16, [(0, u32(len(code)) + b"".join(code)), (1, u32(code_size))])


def nf_examples():
    fields = [nf_field(8, 1, 4, 28), nf_field(12, 1, 4, 32), nf_field(1, 2, 8, 40, 7)]
    fl = nf_list(0x4242, fields)
    alt = array(16, [(0, nf_list(1, [nf_field(8, 0, 0, 0)])), (1, nf_list(2, [nf_field(27, 0, 0, 0)]))])
    empty_alt = array(16, [(0, nf_list(0, [])), (1, nf_list(0, []))])
    group = nf_group(9, [alt, empty_alt])
    templ = array(16, nf_text(0, "tmpl", 41) + [(1, b"\1" + nf_list(5, [nf_field(40, 3, 4, 0)])),
                                             (2, b"\0"), (3, b"\1" + group)])
    master = array(16, [(0, u32(3))] + nf_text(1, "client", 41) + nf_text(2, "master", 41) +
                   nf_text(3, "the first", 81) + [(4, u32(0x11)), (5, u32(48)), (6, u32(2)), (7, u32(4)), (8, fl)])
    fdef = array(16, [(i, u32(w)) for i, w in enumerate([28, 2, 1, 0, 8, 8, 0, 48, 9])] + [(9, fl)])
    empty = nf_program([], 0)
    prog40 = nf_program([(1, 2, 3, 4), (5, 6, 7, 8)], 40)
    inp = [prog40, empty, empty, empty, nf_program([(9, 0, 4, 0)], 16), empty]
    build = array(16, [(0, b"".join(u32(len(p)) + p for p in inp)),
                       (1, b"".join(u32(len(empty)) + empty for _ in range(6))), (2, u32(7))])
    return {
        "example_nf_field_list": (16, "flow_def_field_list_st", fl),
        "example_nf_group": (16, "flow_def_alternate_group_st", group),
        "example_nf_template": (16, "flow_def_template_st", templ),
        "example_nf_master": (16, "flow_def_master_st", master),
        "example_nf_definition": (16, "flow_def_st", fdef),
        "example_nf_program": (16, "xty_build_program_st", prog40),
        "example_nf_build": (16, "xty_build_st", build),
    }


def handwritten_examples():
    intf = [array(16, [(4, u32(0x1A000000 + i)), (5, b"Ethernet3/%d" % (i + 1) + bytes(32 - 11))]) for i in range(3)]
    sgid = array(16, [(8, u32(3)), (9, b"\x02"), (10, b"\x01")] + [(11, i) for i in intf])
    pc1 = array(16, [(12, array(16, [(4, u32(0x16000001)), (6, b"\x01")])), (7, sgid)])
    pc2 = array(16, [(12, array(16, [(4, u32(0x16000002)), (6, b"\x00")]))])
    fabv = array(16, [(13, array(16, [(1, u32(0)), (2, b"\x02")])), (3, pc1), (3, pc2)])
    cmd = array(16, [(61, u32(7)), (14, u32(0)), (62, struct.pack(">HHI", 64, 4, 5))])
    pcmd_entry = array(16, [(2, u32(0x1A000001)), (14, u32(0)), (57, u32(1)), (60, cmd)])
    pcmd = array(16, [(58, array(16, [(57, u32(1)), (14, u32(0))])), (59, pcmd_entry)])
    pcmd_empty = array(16, [(58, array(16, [(57, u32(0)), (14, u32(0))]))])
    lacp = array(16, [(138, array(16, [(140, u32(9)), (51, u32(0)), (57, u32(1))])),
                      (139, array(16, [(136, u32(1)), (137, u32(0))]))])
    group = array(16, [(16, u32(1)), (17, u32(0xE0000001)), (3, b"\x00\x0a"), (31, b"\x00\x01"),
                       (18, array(16, [(2, u32(5))]))])
    snoop = array(16, [(32, array(16, [(9, u32(1)), (29, b"\x00\x01")])), (30, group)])
    solo = array(16, [(10, b"\x00\x01"), (12, array(16, [(2, u32(1)), (3, b"\x00\x0a"), (4, b"\x01")]))])
    vset = struct.pack("<I", 512) + bytes(512)
    lst = array(16, [(11, b"\x00\x01"), (13, array(16, [(2, u32(1)), (5, vset), (6, vset)]))])
    word = array(16, [(9, u32(0x55))])
    return {
        "example_fabric_view": fabv,
        "example_port_cmd_empty": pcmd_empty,
        "example_port_cmd": pcmd,
        "example_lacp_channels": lacp,
        "example_snoop_groups": snoop,
        "example_cbl": array(16, [(144, word), (55, solo), (56, lst)]),
        "example_cbl_list_first": array(16, [(144, word), (56, lst), (55, solo)]),
    }


def qos_items():
    """The QoS items of both layouts for the hand-written decoders (operation
    2 with bit 3), keyed by the decoder the target picks: (byte 0 + 512) % 6."""
    def t(ty, v):
        return struct.pack(">HH", ty, len(v)) + v
    rng = array(16, [(1, u32(64)), (2, u32(1500))])
    f8 = array(16, [(68, u32(1)), (5, b"\0"), (6, b"\x08"), (7, t(87, array(16, [(3, u32(1)), (4, rng)])))])
    cos = array(16, [(68, u32(2)), (5, b"\0"), (6, b"\x02"), (7, t(84, array(16, [(11, bytes([4, 0, 0, 0]))])))])
    flist = u32(2) + t(18, f8) + t(18, cos)
    cm = array(16, [(15, b"\x01"), (17, b"\x02"), (115, flist)])
    node = array(16, [(19, b"\x00"), (20, t(69, cm))])
    sa = array(16, [(21, u32(0)), (22, t(90, u32(46)))])
    group = array(16, [(23, t(105, bytes(8))), (107, t(108, bytes(8))), (109, t(110, bytes(8))), (25, u32(1)),
                       (66, u32(0)), (72, sa), (72, sa)])
    policy = array(16, [(19, b"\x02"), (20, t(71, array(16, [(27, u32(1)), (28, group)])))])
    av_rng = array(16, [(3, u32(1)), (4, rng)])
    av_f = array(16, [(68, u32(1)), (5, b"\0"), (6, b"\x08"), (7, av_rng)])
    av_cm = array(16, [(19, b"\x00"), (69, array(16, [(15, b"\x01"), (16, b"\0"), (17, b"\x01"), (18, av_f)]))])
    av_sa = array(16, [(21, bytes(4)), (22, u32(46))])
    av_g2 = array(16, [(23, bytes(8)), (24, bytes(8)), (66, bytes(4)), (72, av_sa), (72, av_sa)])
    av_policy = array(16, [(19, b"\x02"), (71, array(16, [(27, u32(1)), (75, av_g2)]))])
    av_pinst = array(16, [(29, bytes(8)), (44, u32(1)), (30, b"\x01"), (31, b"\x01"), (67, b"\0"), (33, b"\x00\x64")])
    stats = array(16, [(61, b"\x01"), (111, array(16, [(60, u32(1)), (62, u32(7))])),
                       (112, array(16, [(95, u32(1)), (104, array(16, [(93, b"\x01"), (94, u32(0x1B000001))]))]))])
    # which % 6: 0 current node, 1 older node, 2 older instance, 3 statistics
    # request, 4 older policy and class map bodies, 5 the converters.
    pick = lambda k: (k - 512) % 6
    return {
        "qos_node_classmap": (pick(0), node),
        "qos_node_policy": (pick(0), policy),
        "qos_node_av_classmap": (pick(1), av_cm),
        "qos_node_av_policy": (pick(1), av_policy),
        "qos_pinst_av": (pick(2), av_pinst),
        "qos_stats_req": (pick(3), stats),
        "qos_policy_av_body": (pick(4), array(16, [(27, u32(1)), (75, av_g2)])),
        "qos_node_content_value": (pick(5), t(69, cm)),
    }


def cookie_order_examples():
    """A MAC update and its reply whose cookie type comes again after a
    supervisor's cookie, naming the module's kind: refused whole."""
    cookie = array(16, [(148, u32(4100)), (229, bytes([0, 0x11, 0x22, 0x33, 0x44, 0x55]))])
    update = array(32, [(46, u32(0)), (9, u32(5)), (189, b"\x01"), (187, b"\x00\x0c"), (188, cookie),
                        (189, b"\x02"), (182, u32(0))])
    reply = array(32, [(14, u32(0)), (9, u32(5)), (189, b"\x01"), (188, cookie), (189, b"\x02"), (182, u32(0))])
    return {
        "example_mac_update_cookie_type_after": (32, "rix_agents_mac_update_t", update),
        "example_mac_update_rsp_cookie_type_after": (32, "rix_agents_mac_update_rsp_t", reply),
    }


def dhcps_examples():
    """Binding entries at the decoder's limits: the lease written twice (the
    later TLV 9 wins), a seventh MAC byte (refused), and a circuit string of
    81 characters (refused)."""
    def entry(macs, leases):
        return ([(1, u32(0x0500000A)), (2, struct.pack(">H", 10))] + [(3, bytes([b])) for b in macs] +
                [(5, u32(0x1A000001))] + leases + [(7, b"\x01"), (8, u32(1))])
    mac = [0x00, 0x50, 0x56, 0x00, 0x00, 0x09]
    twice = entry(mac, [(6, u32(600)), (9, u32(3600))])
    circuit = [(1, u32(1))] + [(2, b"c")] * 81 + [(3, u32(1)), (4, u32(0x1A000001))]
    return {
        "example_dhcps_lease_twice": (16, "kr_dhcps_be_t", array(16, twice)),
        "example_dhcps_list_lease_twice": (32, "kr_dhcps_be_list_t",
                                           array(32, [(1, u32(1)), (2, array(32, twice))])),
        "example_dhcps_seventh_mac_byte": (16, "kr_dhcps_be_t", array(16, entry(mac + [0x0a], [(6, u32(60))]))),
        "example_dhcps_circuit_81": (16, "kr_dhcp_relay_opt82_str_t", array(16, circuit)),
    }


def vns_examples():
    """Service-node records at the decoder's limits: a path with a fifth
    service (no room), a ping naming more nodes than it carries, a node with
    a seventh MAC byte, and a node-information answer whose node has a 257th
    port (no room inside the node)."""
    def svc(k):
        return (117, array(16, [(132, b"\x00"), (91, struct.pack(">H", k)), (108, u32(k)), (110, u32(k))]))
    def path(n, count):
        return array(16, [(91, struct.pack(">H", 1)), (130, b"\x01"), (156, b"\x00"), (129, u32(5)), (131, b"\x01"),
                          (125, bytes([count])), (167, b"\x00")] + [svc(k) for k in range(1, n + 1)])
    node = array(16, [(2, struct.pack(">H", 10)), (3, u32(0x0A000005)), (144, u32(4097))])
    ping = array(16, [(67, struct.pack(">H", 1)), (88, struct.pack(">H", 0)), (89, b"\x01"), (84, b"\x00"),
                      (80, u32(0)), (90, u32(2)), (47, struct.pack(">H", 3)), (92, node)])
    vsvc = [(0, struct.pack(">H", 3)), (82, b"\x01"), (104, b"\x01"), (144, u32(0)), (3, u32(0x0A000005)),
            (40, b"\x00"), (105, struct.pack(">H", 0)), (168, b"\x00"), (106, b"\x01"), (142, b"\x02")]
    mac7 = array(16, vsvc + [(45, bytes([b])) for b in range(7)])
    port = array(16, [(4, u32(0x1C000001)), (108, b"\x01"), (43, struct.pack(">H", 1)), (55, b"\x00"), (54, u32(0))])
    vsn = array(16, [(0, struct.pack(">H", 1)), (2, struct.pack(">H", 0)), (144, u32(0)), (3, u32(1)), (40, b"\x00"),
                     (1, b"\x01")] + [(45, bytes([b])) for b in range(6)] +
                [(104, b"\x01"), (106, b"\x01"), (49, struct.pack(">H", 257))] + [(50, port)] * 257)
    return {
        "example_vns_path_four_services": (16, "vns_agent_dpa_sdp_svcpath_cfg_req_t", path(4, 4)),
        "example_vns_path_fifth_service": (16, "vns_agent_dpa_sdp_svcpath_cfg_req_t", path(5, 5)),
        "example_vns_ping_count_past_nodes": (16, "vns_agent_dpa_sdp_ping_req_t", ping),
        "example_vns_seventh_mac_byte": (16, "vns_agent_dpa_vsvc_node_info_t", mac7),
        "example_vns_node_257_ports": (16, "vns_agent_dpa_sdp_vsn_info_resp_t",
                                       array(16, [(46, b"\x01"), (47, b"\x01"), (48, vsn)])),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    fams = {}
    for name in FAMILIES:
        if name in UNTABLED:
            continue
        folder = FLOW_TABLES if name == "kr_nf" else TABLES
        fam = gen_codecs.parse_file(os.path.join(folder, name + ".tbl"))
        fams[fam.name] = fam
    records = gen_codecs.resolve(fams)
    index = 0
    where = {}
    for name in FAMILIES:
        if name in UNTABLED:
            index += UNTABLED[name]
            continue
        for r in fams[name].records:
            for width in sorted(r.widths):
                a = encode(records, r, width)
                where[(width, r.name)] = index
                # The largest records are left to the fuzzer's own growth.
                if len(a) <= 16384:
                    suffix = "" if width == r.variant else "_%d" % width
                    with open(os.path.join(out, r.name + suffix), "wb") as f:
                        f.write(bytes([index & 255, (index >> 8) << 2]) + a)
                index += 1
    for name, (width, rec, a) in (list(EXAMPLES.items()) + list(cookie_order_examples().items()) +
                                  list(nf_examples().items()) + list(dhcps_examples().items()) +
                                  list(vns_examples().items())):
        with open(os.path.join(out, name), "wb") as f:
            i = where[(width, rec)]
            f.write(bytes([i & 255, (i >> 8) << 2]) + a)
    for name, a in handwritten_examples().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([HANDWRITTEN[name], 3]) + a)
    # The parse operations in the catalogue's order: which = byte 0 + 256 * (op >> 2).
    msgs = gen_codecs.parse_file(os.path.join(TABLES, "rix_agents_msgs.tbl"))
    parses = [op for op in msgs.msgops if op[0] == "parse"]
    for i, op in enumerate(parses):
        rec = records.get(op[2])
        if rec is None or "prefix" in op[4]:
            continue   # a hand-written record: its examples above serve
        first = (i - 256) % len(parses)
        with open(os.path.join(out, "parse_" + op[1][len("rix_agents_parse_"):]), "wb") as f:
            f.write(bytes([first, 6]) + encode(records, rec, rec.variant))
    for name, (pick, a) in qos_items().items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([pick, 10]) + a)
    with open(os.path.join(out, "port_cmd_param"), "wb") as f:
        f.write(bytes([0, 2]) + struct.pack(">HHI", 64, 4, 5) + struct.pack(">HH", 146, 4) + array(16, []))


if __name__ == "__main__":
    main()
