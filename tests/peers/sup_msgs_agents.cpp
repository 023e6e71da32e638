// The supervisor peer's agent messages, from their byte layouts.
#include "sup_msgs_agents.h"

#include <cstring>

namespace sup_peer {

namespace {

// A 516-byte VLAN set: its size word (512) least significant byte first, then
// bit n under 0x80 >> (n % 8) of byte n / 8.
bytes vlan_set(const std::vector<uint16_t> &vlans)
{
    // Four bytes of size and 512 of bits, one bit for each of the 4096 VLANs.
    bytes s(516, 0);
    s[0] = 0x00, s[1] = 0x02;
    // VLAN 100 lands in byte 4 + 100 / 8 = 16 under the bit 0x80 >> 4 = 0x08. Numbers from 4096 up
    // are skipped, which keeps the index within the 516 bytes, and a repeated VLAN changes
    // nothing.
    for (uint16_t v : vlans)
        if (v < 4096) s[4 + v / 8] |= uint8_t(0x80 >> (v % 8));
    return s;
}

// Taking the pointer lets callers pass the result of get_any straight in: a missing field and an
// unreadable array both come back as false, so a chain of && can walk down the nested arrays.
bool view_of(const bytes *b, tlv_view *v) { return b != nullptr && v->load(*b); }

// The set must hold at least 516 bytes, since VLAN 4095 is read from byte 4 + 511 = 515; the
// callers check that size first. VLANs are appended in ascending order, so the order and
// duplicates given to vlan_set do not come back.
void vlans_of(const bytes &set, std::vector<uint16_t> *out)
{
    for (uint32_t v = 0; v < 4096; v++)
        if (set[4 + v / 8] & (0x80 >> (v % 8))) out->push_back(uint16_t(v));
}

}   // namespace

// Three levels of nesting: type 58 holds the number of interfaces and the overall status, type 59
// one interface with its own command count, and type 60 one command. parse_port_cmd checks both
// counts against the arrays it finds.
bytes build_port_cmd(const port_cmd_msg &m)
{
    tlv_writer out;
    out.nested(58, tlv_writer().u32(57, uint32_t(m.intfs.size())).u32(14, m.status));
    for (const port_cmd_intf &i : m.intfs) {
        tlv_writer e;
        e.u32(2, i.if_index).u32(14, i.status).u32(57, uint32_t(i.cmds.size()));
        for (const port_cmd &c : i.cmds) {
            // The parameter: inner TLV 146 for backup pinning, 90 for a
            // port's secure aging time and its VLANs (148515), 64 for a plain word.
            tlv_writer cmd;
            cmd.u32(61, c.code).u32(14, c.status);
            bytes param(4);
            if (c.code == 24) {
                bytes inner = tlv_writer().raw(146, c.backup.data(), c.backup.size()).finish();
                // The parameter's header is put together by hand: a two-byte type, then a two-byte
                // length, both most significant byte first. An inner array of 291 bytes would have
                // its length written as 01 23.
                param = {0x00, 146, uint8_t(inner.size() >> 8), uint8_t(inner.size())};
                param.insert(param.end(), inner.begin(), inner.end());
            } else if (c.code == 19) {
                // A backup that is not a 516-byte set is replaced by a set with no VLANs, so type
                // 5 has its full width even when the command was filled in by hand.
                bytes set = c.backup.size() == 516 ? c.backup : vlan_set({});
                bytes inner = tlv_writer().u32(91, c.word).raw(5, set.data(), set.size()).finish();
                param = {0x00, 90, uint8_t(inner.size() >> 8), uint8_t(inner.size())};
                param.insert(param.end(), inner.begin(), inner.end());
            } else {
                // A plain word needs no inner array: after type 64 and length 4 come its own
                // bytes, so 300 is written as 00 00 01 2C.
                param = {0x00, 64, 0x00, 0x04, uint8_t(c.word >> 24), uint8_t(c.word >> 16), uint8_t(c.word >> 8),
                         uint8_t(c.word)};
            }
            cmd.raw(62, param.data(), param.size());
            e.nested(60, cmd);
        }
        out.nested(59, e);
    }
    return out.finish();
}

// The backup field carries the VLAN set here, next to the seconds in word. Code 19 is what makes
// build_port_cmd and port_cmd_vlans read it as a set rather than as backup data.
port_cmd psec_aging_time_cmd(uint32_t seconds, const std::vector<uint16_t> &vlans)
{
    port_cmd c;
    c.code = 19;
    c.word = seconds;
    c.backup = vlan_set(vlans);
    return c;
}

std::vector<uint16_t> port_cmd_vlans(const port_cmd &c)
{
    std::vector<uint16_t> out;
    // Other codes and other sizes give an empty list. The size test is also needed by vlans_of,
    // which indexes the set without checks.
    if (c.code == 19 && c.backup.size() == 516) vlans_of(c.backup, &out);
    return out;
}

// Interfaces are appended to the message without clearing it first, so start from an empty one. On
// a false return it may already hold the status and some interfaces.
bool parse_port_cmd(const bytes &a, port_cmd_msg *out)
{
    tlv_view v, h;
    if (!v.load(a) || !view_of(v.get_any(58), &h)) return false;
    uint32_t n = 0;
    if (!h.u32(57, &n) || !h.u32(14, &out->status)) return false;
    auto entries = v.all(59);
    if (entries.size() != n) return false;
    for (const bytes *eb : entries) {
        tlv_view e;
        port_cmd_intf i;
        uint32_t q = 0;
        if (!e.load(*eb) || !e.u32(2, &i.if_index) || !e.u32(14, &i.status) || !e.u32(57, &q)) return false;
        auto cmds = e.all(60);
        if (cmds.size() != q) return false;
        for (const bytes *cb : cmds) {
            tlv_view c;
            port_cmd pc;
            if (!c.load(*cb) || !c.u32(61, &pc.code) || !c.u32(14, &pc.status)) return false;
            const bytes *p = c.get_any(62);
            if (p == nullptr || p->size() < 4) return false;
            uint16_t type = uint16_t((*p)[0] << 8 | (*p)[1]);
            bytes inner(p->begin() + 4, p->end());
            // A parameter of another type, or type 64 with a size other than 4, is still accepted:
            // the command then keeps its default word and backup. Types 146 and 90 must contain
            // their fields or the message fails.
            if (type == 64 && inner.size() == 4) {
                pc.word = uint32_t(inner[0]) << 24 | uint32_t(inner[1]) << 16 | uint32_t(inner[2]) << 8 | inner[3];
            } else if (type == 146) {
                tlv_view b;
                const bytes *sg = nullptr;
                if (!b.load(inner) || (sg = b.get(146, 31)) == nullptr) return false;
                pc.backup = *sg;
            } else if (type == 90) {
                tlv_view b;
                const bytes *set = nullptr;
                if (!b.load(inner) || !b.u32(91, &pc.word) || (set = b.get(5, 516)) == nullptr) return false;
                pc.backup = *set;
            }
            i.cmds.push_back(pc);
        }
        out->intfs.push_back(i);
    }
    return true;
}

bytes build_cbl_req(uint32_t cbl, const std::vector<cbl_solo> &solo, const std::vector<cbl_list> &list)
{
    tlv_writer s;
    // The counts in this message are 16 bits wide, so a list has to stay below 65536 entries for
    // its count to match.
    s.u16(10, uint16_t(solo.size()));
    for (const cbl_solo &e : solo) s.nested(12, tlv_writer().u32(2, e.if_index).u16(3, e.vlan).u8(4, e.state));
    tlv_writer l;
    l.u16(11, uint16_t(list.size()));
    for (const cbl_list &e : list) {
        bytes en = vlan_set(e.enable), dis = vlan_set(e.disable);
        l.nested(13, tlv_writer().u32(2, e.if_index).raw(5, en.data(), en.size()).raw(6, dis.data(), dis.size()));
    }
    return tlv_writer().nested(144, tlv_writer().u32(9, cbl)).nested(55, s).nested(56, l).finish();
}


bool parse_cbl_req(const bytes &a, uint32_t *cbl, std::vector<cbl_solo> *solo, std::vector<cbl_list> *list)
{
    tlv_view v, w, s, l;
    uint16_t ns = 0, nl = 0;
    // The views are opened from the outside in, and && stops before a view that did not load is
    // asked for a field.
    if (!v.load(a) || !view_of(v.get_any(144), &w) || !w.u32(9, cbl) || !view_of(v.get_any(55), &s) ||
        !s.u16(10, &ns) || !view_of(v.get_any(56), &l) || !l.u16(11, &nl))
        return false;
    auto se = s.all(12), le = l.all(13);
    if (se.size() != ns || le.size() != nl) return false;
    for (const bytes *b : se) {
        tlv_view e;
        cbl_solo c;
        if (!e.load(*b) || !e.u32(2, &c.if_index) || !e.u16(3, &c.vlan) || !e.u8(4, &c.state)) return false;
        // Both lists are appended to as entries pass and are not cleared here; a false return can
        // leave part of the message in them.
        solo->push_back(c);
    }
    for (const bytes *b : le) {
        tlv_view e;
        cbl_list c;
        const bytes *en = nullptr, *dis = nullptr;
        if (!e.load(*b) || !e.u32(2, &c.if_index) || (en = e.get(5, 516)) == nullptr || (dis = e.get(6, 516)) == nullptr)
            return false;
        vlans_of(*en, &c.enable);
        vlans_of(*dis, &c.disable);
        list->push_back(c);
    }
    return true;
}

bool parse_status_token(const bytes &a, uint32_t *status, uint32_t *token)
{
    tlv_view v;
    return v.load(a) && v.u32(14, status) && v.u32(9, token);
}

bytes build_pc_memb(uint8_t oper, uint32_t token, const std::vector<pc_member> &m)
{
    tlv_writer w;
    // The VLAN set is fixed to VLAN 1, so byte 4 holds 0x40.
    bytes vs = vlan_set({1});
    w.u8(19, oper).u16(20, uint16_t(m.size())).u32(9, token).raw(5, vs.data(), vs.size());
    for (const pc_member &p : m) w.nested(21, tlv_writer().u32(22, p.if_index).u32(23, p.subgroup).u32(14, p.status));
    return w.finish();
}

bool parse_pc_memb(const bytes &a, uint8_t *oper, uint32_t *token, std::vector<pc_member> *m)
{
    tlv_view v;
    uint16_t n = 0;
    // The VLAN set has to be there in full width, but its content is not handed on.
    if (!v.load(a) || !v.u8(19, oper) || !v.u16(20, &n) || !v.u32(9, token) || v.get(5, 516) == nullptr)
        return false;
    auto all = v.all(21);
    if (all.size() != n) return false;
    for (const bytes *b : all) {
        tlv_view e;
        pc_member p;
        if (!e.load(*b) || !e.u32(22, &p.if_index) || !e.u32(23, &p.subgroup) || !e.u32(14, &p.status)) return false;
        m->push_back(p);
    }
    return true;
}

bool parse_link_status(const bytes &a, std::vector<link_state> *out)
{
    tlv_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(57, &n)) return false;
    auto all = v.all(69);
    if (all.size() != n) return false;
    for (const bytes *b : all) {
        tlv_view e;
        link_state s;
        // Lookup by type does not show the order the TLVs came in, so the sequence of types is
        // stored apart. The array is loaded again in the test below, which is where a failed load
        // is turned into false.
        if (e.load(*b)) s.order = e.types();
        if (!e.load(*b) || !e.u32(2, &s.if_index) || !e.u32(65, &s.speed) || !e.u8(66, &s.duplex) ||
            !e.u8(68, &s.state) || !e.u32(14, &s.status) || !e.u32(67, &s.value_67))
            return false;
        out->push_back(s);
    }
    return true;
}

bytes build_snoop_config(uint32_t token, const std::vector<snoop_vlan> &vl)
{
    tlv_writer w;
    w.u32(9, token).u16(27, uint16_t(vl.size()));
    for (const snoop_vlan &s : vl) w.nested(28, tlv_writer().u8(15, s.enabled).u16(3, s.vlan));
    return w.finish();
}

bytes build_snoop_groups(uint32_t token, const std::vector<snoop_group> &g)
{
    tlv_writer w;
    w.nested(32, tlv_writer().u32(9, token).u16(29, uint16_t(g.size())));
    for (const snoop_group &e : g) {
        tlv_writer x;
        x.u32(16, e.bd).u32(17, e.group).u16(3, e.vlan).u16(31, uint16_t(e.members.size()));
        // One array per member, and their number has to agree with type 31 written just before; a
        // group without members gets a count of 0 and no arrays.
        for (uint32_t m : e.members) x.nested(18, tlv_writer().u32(2, m));
        w.nested(30, x);
    }
    return w.finish();
}

bytes build_lacp_proto_up(uint32_t if_index, uint32_t pc, uint32_t compat, uint32_t prio, uint32_t mode)
{
    return tlv_writer().u32(92, if_index).u32(95, pc).u32(96, compat).u32(101, prio).u32(97, mode).finish();
}

bytes build_lacp_hw_en(uint32_t if_index, uint32_t pc) { return tlv_writer().u32(92, if_index).u32(93, pc).finish(); }

// The words go out by position: v[0] under type 92, v[1] under 102, and so on to v[8] under 145.
// The 9 in the parameter is not enforced by the language, so the caller must pass nine readable
// words.
bytes build_channel_config(const uint32_t v[9])
{
    static const uint16_t types[9] = {92, 102, 103, 101, 97, 96, 104, 94, 145};
    tlv_writer w;
    for (int i = 0; i < 9; i++) w.u32(types[i], v[i]);
    return w.finish();
}

bytes build_lacp_info_req(uint32_t token, uint8_t if_type, const std::vector<uint32_t> &ifs)
{
    tlv_writer w;
    w.u32(140, token).u8(105, if_type).u32(57, uint32_t(ifs.size()));
    for (uint32_t i : ifs) w.nested(106, tlv_writer().u32(77, i));
    return w.finish();
}

bool parse_lacp_state_change(const bytes &a, uint32_t *if_index, uint32_t *pc, uint32_t *flags)
{
    tlv_view v;
    return v.load(a) && v.u32(92, if_index) && v.u32(93, pc) && v.u32(94, flags);
}

namespace {

// One side's system MAC and its eight state flags as bits.
bool parse_lacp_proto(const bytes *a, uint8_t mac_out[6], uint8_t *state_out)
{
    tlv_view proto, element, sys, state;
    // The paths differ: the MAC lies at 123, 118 and then 117, while the state array 115 sits
    // beside 123, directly under the given array.
    if (!view_of(a, &proto) || !view_of(proto.get_any(123), &element) || !view_of(element.get_any(118), &sys) ||
        !view_of(proto.get_any(115), &state))
        return false;
    auto mac = sys.all(117);
    if (mac.size() != 6) return false;
    for (int i = 0; i < 6; i++) {
        if (mac[i]->size() != 1) return false;
        mac_out[i] = (*mac[i])[0];
    }
    *state_out = 0;
    // Types 107 to 114 become bits 0 to 7. With 107 and 109 non-zero and the rest zero the result
    // is 0x01 | 0x04 = 0x05. Any non-zero byte counts as set, and one missing flag fails the
    // parse.
    for (int k = 0; k < 8; k++) {
        uint8_t f = 0;
        if (!state.u8(uint16_t(107 + k), &f)) return false;
        if (f != 0) *state_out |= uint8_t(1u << k);
    }
    return true;
}

bool parse_lacp_port(const bytes &a, lacp_port *p)
{
    tlv_view v, stats;
    const bytes *lag = nullptr, *at = nullptr;
    // lag and at are set inside the condition, so they may be used only after it has passed. Type
    // 133 describes the actor and 134 the partner in the same layout, read by one function.
    if (!v.load(a) || !v.u32(77, &p->if_index) || !v.u32(103, &p->channel) || !v.u32(94, &p->flags) ||
        (lag = v.get(99, 128)) == nullptr || (at = v.get(132, 26)) == nullptr || !v.u64(141, &p->aggregated_for) ||
        !view_of(v.get_any(131), &stats) || !stats.u64(124, &p->pdus_sent) ||
        !parse_lacp_proto(v.get_any(133), p->actor_mac, &p->actor_state) ||
        !parse_lacp_proto(v.get_any(134), p->partner_mac, &p->partner_state))
        return false;
    // Both texts end at their first zero byte or at the field's width, 128 and 26, so neither
    // needs a terminator.
    p->lag_id.assign(reinterpret_cast<const char *>(lag->data()), strnlen(reinterpret_cast<const char *>(lag->data()), 128));
    p->aggregated_at.assign(reinterpret_cast<const char *>(at->data()), strnlen(reinterpret_cast<const char *>(at->data()), 26));
    return true;
}

}   // namespace

bool parse_lacp_eth_info(const bytes &a, uint32_t *token, std::vector<lacp_port> *out)
{
    tlv_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(140, token) || !v.u32(57, &n)) return false;
    auto all = v.all(135);
    if (all.size() != n) return false;
    // Has to come after the comparison: n is then the number of entries really present, and a huge
    // count in the message cannot ask for a huge allocation.
    out->reserve(n);
    for (const bytes *b : all) {
        lacp_port p;
        if (!parse_lacp_port(*b, &p)) return false;
        out->push_back(p);
    }
    return true;
}

bool parse_lacp_channels(const bytes &a, uint32_t *token, uint32_t *result, std::vector<lacp_channel> *out)
{
    tlv_view v, h;
    uint32_t n = 0;
    if (!v.load(a) || !view_of(v.get_any(138), &h) || !h.u32(140, token) || !h.u32(51, result) || !h.u32(57, &n))
        return false;
    auto all = v.all(139);
    if (all.size() != n) return false;
    for (const bytes *b : all) {
        tlv_view c;
        lacp_channel ch;
        uint32_t k = 0;
        // Two counts are checked: n for the channels and k for the members inside one. A channel
        // with k = 0 and no member arrays passes.
        if (!c.load(*b) || !c.u32(136, &ch.channel) || !c.u32(137, &k)) return false;
        auto members = c.all(135);
        if (members.size() != k) return false;
        for (const bytes *m : members) {
            lacp_port p;
            if (!parse_lacp_port(*m, &p)) return false;
            ch.members.push_back(p);
        }
        out->push_back(ch);
    }
    return true;
}

bytes build_span_ssn(uint32_t action, uint32_t ssn, uint32_t ltl)
{
    return tlv_writer().u32(1, action).u16(2, 0).u32(3, ssn).u32(4, ltl).finish();
}

bytes build_span_filter(uint32_t action, uint32_t ssn, uint32_t dir, const std::vector<uint16_t> &vlans)
{
    bytes s = vlan_set(vlans);
    tlv_writer set;
    set.u32(1, 512);
    // The size travels as its own TLV, so the set's first four bytes are skipped and its 512 bytes
    // of bits follow, one TLV to a byte.
    set.byte_list(2, s.data() + 4, 512);
    return tlv_writer().u16(0, 0).u32(1, action).u32(2, ssn).u32(3, dir).nested(4, set).finish();
}

bytes build_span_if(uint32_t action, uint32_t mode, uint32_t dir, uint32_t ssn, const std::vector<uint32_t> &ifs)
{
    tlv_writer w;
    w.u32(3, action).u32(4, mode).u32(5, dir).u32(6, ssn).u32(7, uint32_t(ifs.size()));
    for (uint32_t i : ifs) w.nested(8, tlv_writer().u32(1, i).u32(2, 0));
    return w.finish();
}

bool parse_span_if_resp(const bytes &a, uint32_t *result, uint32_t *count, std::vector<uint32_t> *results)
{
    tlv_view v;
    if (!v.load(a) || !v.u32(3, result)) return false;
    // The count travels in no TLV: it reads as 0.
    *count = 0;
    // With no count to compare against, any number of entries passes, including none. The index
    // must be present but is dropped; parse_span_if_items returns it together with the result.
    for (const bytes *b : v.all(5)) {
        tlv_view e;
        uint32_t i = 0, r = 0;
        if (!e.load(*b) || !e.u32(1, &i) || !e.u32(2, &r)) return false;
        results->push_back(r);
    }
    return true;
}

bool parse_span_if_items(const bytes &a, uint32_t *result, std::vector<span_if_item> *items)
{
    tlv_view v;
    if (!v.load(a) || !v.u32(3, result)) return false;
    for (const bytes *b : v.all(5)) {
        tlv_view e;
        span_if_item it;
        if (!e.load(*b) || !e.u32(1, &it.if_index) || !e.u32(2, &it.error)) return false;
        items->push_back(it);
    }
    return true;
}

bytes build_hulvey_modv_req(uint32_t word) { return tlv_writer().u32(1, word).finish(); }

bytes build_hulvey_fabv_req(uint32_t word, uint32_t resume)
{
    return tlv_writer().u32(1, word).nested(2, tlv_writer().u32(3, resume)).finish();
}

bool parse_fabric_view(const bytes &a, std::vector<fabv_pc> *out)
{
    tlv_view v, h;
    uint8_t n = 0;
    uint32_t first = 0;
    // The header's word of type 1 must be present but is not handed on. Type 2 is a single byte,
    // so one view holds at most 255 entries of type 3.
    if (!v.load(a) || !view_of(v.get_any(13), &h) || !h.u32(1, &first) || !h.u8(2, &n)) return false;
    auto pcs = v.all(3);
    if (pcs.size() != n) return false;
    for (const bytes *pb : pcs) {
        tlv_view p, ph;
        fabv_pc pc;
        uint8_t m = 0;
        if (!p.load(*pb) || !view_of(p.get_any(12), &ph) || !ph.u32(4, &pc.if_index) || !ph.u8(6, &m)) return false;
        auto sgs = p.all(7);
        if (sgs.size() != m) return false;
        for (const bytes *sb : sgs) {
            tlv_view s;
            fabv_sgid sg;
            if (!s.load(*sb) || !s.u32(8, &sg.sgid) || !s.u8(9, &sg.a) || !s.u8(10, &sg.b)) return false;
            auto intfs = s.all(11);
            // One list holds the interfaces of both counts, so a = 2 and b = 1 needs three arrays.
            // They are kept together, without a mark for the count they belong to.
            if (intfs.size() != size_t(sg.a) + sg.b) return false;
            for (const bytes *ib : intfs) {
                tlv_view i;
                uint32_t idx = 0;
                const bytes *name = nullptr;
                if (!i.load(*ib) || !i.u32(4, &idx) || (name = i.get(5, 32)) == nullptr) return false;
                sg.intfs.emplace_back(idx, std::string(reinterpret_cast<const char *>(name->data()),
                                                       strnlen(reinterpret_cast<const char *>(name->data()), 32)));
            }
            pc.sgids.push_back(sg);
        }
        out->push_back(pc);
    }
    return true;
}

bytes build_evb_cmd(uint32_t cmd, uint32_t if_index, uint8_t slot)
{
    return tlv_writer().u32(284, cmd).u32(285, if_index).u8(286, slot).finish();
}

bytes build_evb_params(const uint8_t p[4], const uint8_t mac[6])
{
    // The address is one six-byte field here. The pointers carry no size, so the caller must
    // provide four and six readable bytes.
    return tlv_writer().u8(279, p[0]).u8(280, p[1]).u8(281, p[2]).u8(282, p[3]).raw(283, mac, 6).finish();
}

bool parse_lacp_proto_up_rsp(const bytes &a, lacp_proto_up_rsp *o)
{
    tlv_view v;
    const bytes *lag = nullptr;
    if (!v.load(a) || !v.u32(98, &o->result) || !v.u32(92, &o->if_index) || !v.u32(93, &o->pc) ||
        (lag = v.get(99, 128)) == nullptr || !v.u32(100, &o->proto) || !v.u32(94, &o->flags))
        return false;
    o->lag_id.assign(reinterpret_cast<const char *>(lag->data()), strnlen(reinterpret_cast<const char *>(lag->data()), 128));
    return true;
}

bool parse_two_words(const bytes &a, uint16_t t1, uint16_t t2, uint32_t *v1, uint32_t *v2)
{
    tlv_view v;
    // The item count shuts out extra TLVs: with two different types asked for, both must be there
    // and nothing else.
    return v.load(a) && v.items().size() == 2 && v.u32(t1, v1) && v.u32(t2, v2);
}

bool parse_span_result(const bytes &a, uint32_t *result)
{
    tlv_view v;
    return v.load(a) && v.u32(0, result);
}

bool parse_modv_pnics(const bytes &a, std::vector<pnic> *out)
{
    tlv_view v;
    uint8_t n = 0;
    if (!v.load(a) || !v.u8(1, &n)) return false;
    auto all = v.all(2);
    if (all.size() != n) return false;
    // Bounds the search for the zero by the field's width, so a name of exactly 32 characters
    // comes back whole.
    auto text = [](const bytes *b, size_t w) {
        return std::string(reinterpret_cast<const char *>(b->data()), strnlen(reinterpret_cast<const char *>(b->data()), w));
    };
    for (const bytes *b : all) {
        tlv_view e;
        pnic p;
        const bytes *name, *drv, *ver, *fw, *desc;
        // The five pointers have no initial value; they are set in this condition and read only
        // after it has passed. Type 5 must hold six bytes, which are not handed on.
        if (!e.load(*b) || !e.u32(3, &p.if_index) || (name = e.get(4, 32)) == nullptr || e.get(5, 6) == nullptr ||
            (drv = e.get(6, 16)) == nullptr || (ver = e.get(7, 32)) == nullptr || (fw = e.get(8, 16)) == nullptr ||
            (desc = e.get(9, 64)) == nullptr)
            return false;
        p.name = text(name, 32);
        p.driver = text(drv, 16);
        p.version = text(ver, 32);
        p.firmware = text(fw, 16);
        p.description = text(desc, 64);
        out->push_back(p);
    }
    return true;
}

bytes build_erspan(const erspan &e)
{
    tlv_writer w;
    w.u16(0, 0).u32(1, e.action).u32(2, e.ssn).u32(3, 0).u32(4, e.dst_ip).u32(5, 0);
    w.byte_list(6, e.mac1, 6).byte_list(7, e.mac2, 6);
    w.u32(8, 0).u32(9, e.ttl);
    // Types 10 to 14 are sent as zeros, and the sequence then goes 15, 16, 18: no TLV of type 17
    // is written.
    for (uint16_t t = 10; t <= 14; t++) w.u32(t, 0);
    w.u32(15, e.erspan_id).u32(16, 0).u32(18, e.ip_prec).u32(19, e.dscp).u32(20, e.mtu).u32(21, e.hdr_version);
    return w.finish();
}

bytes build_evb_status(uint32_t status)
{
    // Four bare bytes without a TLV header, most significant first: 258 gives 00 00 01 02.
    return {uint8_t(status >> 24), uint8_t(status >> 16), uint8_t(status >> 8), uint8_t(status)};
}

bool parse_evb_vsi(const bytes &a, evb_vsi_info *o)
{
    tlv_view v;
    const bytes *m = nullptr;
    // Types 287 to 299 are 13, so 13 items with each of them found means one of each and nothing
    // else.
    if (!v.load(a) || v.items().size() != 13 || !v.u32(287, &o->ltl) || !v.u32(288, &o->segment) ||
        (m = v.get(289, 6)) == nullptr || !v.u32(290, &o->ipv4) || !v.u8(291, &o->vdp_state) ||
        !v.u8(292, &o->vsi_state) || !v.u32(293, &o->rwd_expiries) || !v.u32(294, &o->since_cmd) ||
        !v.u32(295, &o->since_rsp) || !v.u32(296, &o->cmd_type) || !v.u32(297, &o->cmd_len) ||
        !v.u32(298, &o->rsp_type) || !v.u32(299, &o->rsp_len))
        return false;
    std::memcpy(o->mac, m->data(), 6);
    return true;
}

bool parse_evb_ecp(const bytes &a, evb_ecp_sess *o)
{
    tlv_view v;
    // Types 300 to 318 are 19, and each has to be found once. Type 318 is read between 304 and
    // 305; as fields are found by type, the order of the calls does not follow the numbers.
    return v.load(a) && v.items().size() == 19 && v.u64(300, &o->session) && v.u8(301, &o->ack_timeout) &&
           v.u8(302, &o->max_retries) && v.u64(303, &o->tx_frames) && v.u64(304, &o->tx_errors) &&
           v.u64(318, &o->tx_queue) && v.u64(305, &o->rx_frames) && v.u32(306, &o->enabled) &&
           v.u8(307, &o->rx_state) && v.u8(308, &o->tx_state) && v.u32(309, &o->ack_timer_expired) &&
           v.u32(310, &o->ack_received) && v.u32(311, &o->req_received) && v.u16(312, &o->last_rx_seq) &&
           v.u32(313, &o->reserved) && v.u8(314, &o->retries) && v.u16(315, &o->rx_seq) && v.u16(316, &o->tx_seq) &&
           v.u16(317, &o->seq_step);
}

bool parse_evb_vsi(const bytes &a, uint32_t *ltl, uint32_t *segment, uint8_t mac[6], uint8_t *vdp_state)
{
    evb_vsi_info o;
    // The short form goes through the full parser, so all 13 fields must be valid, and the
    // caller's variables change only after that has worked.
    if (!parse_evb_vsi(a, &o)) return false;
    *ltl = o.ltl, *segment = o.segment, *vdp_state = o.vdp_state;
    std::memcpy(mac, o.mac, 6);
    return true;
}

bool parse_evb_ecp(const bytes &a, uint64_t *session, uint64_t *tx_queue, uint16_t *rx_seq)
{
    evb_ecp_sess o;
    if (!parse_evb_ecp(a, &o)) return false;
    *session = o.session, *tx_queue = o.tx_queue, *rx_seq = o.rx_seq;
    return true;
}

namespace {

tlv_writer ha_node_tlvs(const ha_node &n)
{
    tlv_writer w;
    w.u32(208, n.v208).u32(209, n.v209);
    // Goes out as 48 one-byte TLVs, which parse_ha_node counts, while type 216 is a single field
    // of 20 bytes.
    w.byte_list(210, n.v210, 48);
    w.u16(211, n.v211).u16(212, n.v212).u8(213, n.v213).u32(214, n.v214).u32(215, n.v215).raw(216, n.v216, 20);
    return w;
}

bool parse_ha_node(const bytes *b, ha_node *n)
{
    tlv_view v;
    if (!view_of(b, &v)) return false;
    auto list = v.all(210);
    if (list.size() != 48) return false;
    for (int i = 0; i < 48; i++) {
        if (list[i]->size() != 1) return false;
        n->v210[i] = (*list[i])[0];
    }
    const bytes *t = v.get(216, 20);
    if (t == nullptr) return false;
    std::memcpy(n->v216, t->data(), 20);
    return v.u32(208, &n->v208) && v.u32(209, &n->v209) && v.u16(211, &n->v211) && v.u16(212, &n->v212) &&
           v.u8(213, &n->v213) && v.u32(214, &n->v214) && v.u32(215, &n->v215);
}

}   // namespace

bytes build_ha_node_lp(const ha_node &local, const ha_node &peer)
{
    return tlv_writer().nested(271, ha_node_tlvs(local)).nested(272, ha_node_tlvs(peer)).finish();
}

bool parse_ha_node_lp(const bytes &a, ha_node *local, ha_node *peer)
{
    tlv_view v;
    // The local node is filled before the peer is looked at, so after a false return it may
    // already hold new values.
    return v.load(a) && parse_ha_node(v.get_any(271), local) && parse_ha_node(v.get_any(272), peer);
}

bytes build_bootvars(const std::string &first, const std::string &second)
{
    return tlv_writer().text(222, first, 256).text(223, second, 256).finish();
}

bool parse_bootvars(const bytes &a, std::string *first, std::string *second)
{
    tlv_view v;
    const bytes *f = nullptr, *s = nullptr;
    // Both fields are found before either string is assigned, so a message with one of them
    // missing leaves the two strings as they were.
    if (!v.load(a) || (f = v.get(222, 256)) == nullptr || (s = v.get(223, 256)) == nullptr) return false;
    first->assign(reinterpret_cast<const char *>(f->data()), strnlen(reinterpret_cast<const char *>(f->data()), 256));
    second->assign(reinterpret_cast<const char *>(s->data()), strnlen(reinterpret_cast<const char *>(s->data()), 256));
    return true;
}

}   // namespace sup_peer
