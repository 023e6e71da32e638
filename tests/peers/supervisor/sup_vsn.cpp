/*
 * Translates between plain structs and TLV payloads. The build_ functions write fields in a fixed
 * order and leave sending to the caller. The parse_ functions look fields up by type and chain the
 * checks with &&, so the first field that cannot be read ends the parse with false and leaves
 * earlier fields already written. Lists travel as a count plus repeated TLVs, and elements() holds
 * the two against each other. A type number has its meaning within one message or nested element,
 * and the same number can have another width elsewhere.
 */
#include "sup_vsn.h"

namespace sup_vsn {

using sup_peer::tlv_view;
using sup_peer::tlv_writer;

bytes build_globalcfg(uint32_t sw_bd)
{
    return tlv_writer().u32(144, sw_bd).finish();
}

bytes build_vsncfg(const vsn_cfg &c)
{
    return tlv_writer()
        .u16(0, c.indx)
        .u16(2, c.vlan)
        .u32(144, c.sw_bd)
        .u32(3, c.ipaddr)
        .u8(40, c.fail_mode)
        .u8(1, c.valid)
        .u8(168, c.tcp_stchk)
        .u8(169, c.l3_frag_chk)
        .u8(82, c.type)
        .u8(104, c.l3_mode)
        .u16(105, c.l3_port)
        .u8(166, c.bypass_pellamtraffic)
        .finish();
}

namespace {

// One service as an element for build_svcpath(). parse_svc() reads the same four types and widths,
// so the two must change together.
tlv_writer svc_tlvs(const svc &s)
{
    tlv_writer w;
    w.u8(132, s.is_cluster).u16(91, s.vsn_indx).u32(108, s.prof_type).u32(110, s.prof_id);
    return w;
}

}   // namespace

bytes build_svcpath(const svcpath_cfg &c)
{
    tlv_writer w;
    w.u16(91, c.indx).u8(130, c.valid).u8(156, c.update_ver).u32(129, c.pp_id).u8(131, c.is_vsn);
    // The count normally follows the list, so three services give 3, but c.count overrides it and
    // may then disagree with the elements written below. The cast keeps the low 8 bits: 256
    // services would be stated as 0.
    w.u8(125, c.count.value_or(uint8_t(c.services.size()))).u8(167, c.pellam);
    for (const svc &s : c.services) w.nested(117, svc_tlvs(s));
    return w.finish();
}

// Type 6 goes out as one byte here, while parse_bindresp() reads a 32-bit value under the same
// number.
bytes build_vsnbind(const vsn_bind &b)
{
    return tlv_writer()
        .u16(0, b.vsn)
        .u16(91, b.value_91)
        .u8(6, b.ctrl)
        .u16(133, b.qbcpath_indx)
        .u32(4, b.veth)
        .u16(43, b.value_43)
        .u16(107, b.value_107)
        .finish();
}

bytes build_org(uint32_t veth, uint8_t valid)
{
    return tlv_writer().u32(4, veth).u8(55, valid).finish();
}

bytes build_vsn_info_req(uint32_t selector)
{
    return tlv_writer().u32(44, selector).finish();
}

bytes build_vsn_stats_req(uint8_t clear, uint8_t flow_table, uint16_t indx)
{
    return tlv_writer().u8(51, clear).u8(56, flow_table).u16(0, indx).finish();
}

// The cursor has type 64 both here and in the answer parse_conns() reads, but type 65 differs: 16
// bits in this request, 32 in the answer's count.
bytes build_conn_req(uint64_t cursor, uint16_t indx, uint16_t qbcpath_indx, uint16_t no_of_conns)
{
    return tlv_writer().u64(64, cursor).u16(0, indx).u16(91, qbcpath_indx).u16(65, no_of_conns).finish();
}

bytes build_vsvc_info_req(const std::vector<uint16_t> &nodes, const std::vector<uint16_t> &paths)
{
    tlv_writer w;
    w.u8(150, 0).u8(92, 0).u8(152, 0).u8(153, 0);
    // Each count goes ahead of its list, and an empty list still sends a count of 0.
    w.u16(47, uint16_t(nodes.size()));
    for (uint16_t n : nodes) w.u16(0, n);
    w.u16(154, uint16_t(paths.size()));
    for (uint16_t p : paths) w.u16(133, p);
    return w.finish();
}

bytes build_ping(const ping_cmd &c)
{
    tlv_writer w;
    w.u16(67, c.cmd_id).u16(88, c.seq_start).u8(89, c.timeout).u8(84, c.ping_tag).u32(80, c.ping_value);
    w.u32(90, c.no_of_seq).u16(47, uint16_t(c.nodes.size()));
    for (const ping_node &n : c.nodes) {
        // A fresh writer per node keeps its three fields inside one nested TLV, so the reader can
        // tell which address belongs to which vlan.
        tlv_writer e;
        e.u16(2, n.vlan).u32(3, n.ipaddr).u32(144, n.sw_bd);
        w.nested(92, e);
    }
    return w.finish();
}

// ---- Readers ----------------------------------------------------------------------------------------

namespace {

// The elements of 'type' parsed one by one; false unless 'count' of them
// arrived and each parsed.
template <class T, class F>
bool elements(const tlv_view &v, uint16_t type, uint32_t count, std::vector<T> *out, F parse)
{
    // The count comes from the message itself, so a lost or extra element fails the parse. A count
    // of 0 with no elements succeeds and leaves 'out' empty; after a bad element 'out' keeps those
    // parsed before it.
    std::vector<const bytes *> all = v.all(type);
    if (all.size() != count) return false;
    out->clear();
    for (const bytes *b : all) {
        T e{};
        if (!parse(*b, &e)) return false;
        out->push_back(e);
    }
    return true;
}

// 'n' one-byte TLVs of 'type', in order.
template <size_t N>
bool byte_run(const tlv_view &v, uint16_t type, std::array<uint8_t, N> *out)
{
    // N is deduced from the caller's array, so resizing that array changes how many TLVs must be
    // present.
    std::vector<const bytes *> all = v.all(type);
    if (all.size() != N) return false;
    for (size_t i = 0; i < N; i++) {
        if (all[i]->size() != 1) return false;
        (*out)[i] = (*all[i])[0];
    }
    return true;
}

bool parse_svc(const bytes &a, svc *s)
{
    tlv_view v;
    return v.load(a) && v.u8(132, &s->is_cluster) && v.u16(91, &s->vsn_indx) && v.u32(108, &s->prof_type) &&
           v.u32(110, &s->prof_id);
}

// Type 108 is one byte and the profile id sits under 43 here, while parse_svc() reads 108 as 32
// bits and the id under 110; the two layouts are not interchangeable.
bool parse_veth(const bytes &a, veth_info *e)
{
    tlv_view v;
    return v.load(a) && v.u32(4, &e->veth) && v.u8(108, &e->prof_type) && v.u16(43, &e->prof_id) &&
           v.u8(55, &e->org) && v.u32(54, &e->value_54);
}

// The order matters at the end: && makes sure that count has been read from type 49 before
// elements() uses it.
bool parse_vsn(const bytes &a, vsn_info *n)
{
    tlv_view v;
    uint16_t count = 0;
    return v.load(a) && v.u16(0, &n->indx) && v.u16(2, &n->vlan) && v.u32(144, &n->sw_bd) &&
           v.u32(3, &n->ipaddr) && v.u8(40, &n->fail_mode) && v.u8(1, &n->valid) && byte_run(v, 45, &n->mac) &&
           v.u8(104, &n->l3_mode) && v.u8(106, &n->online) && v.u16(49, &count) &&
           elements(v, 50, count, &n->veths, parse_veth);
}

bool parse_vsvc_node(const bytes &a, vsvc_node *n)
{
    tlv_view v;
    return v.load(a) && v.u16(0, &n->indx) && v.u8(82, &n->type) && v.u8(104, &n->l3_mode) &&
           v.u32(144, &n->sw_bd) && v.u32(3, &n->ipaddr) && v.u8(40, &n->fail_mode) && v.u16(105, &n->l3_port) &&
           v.u8(168, &n->tcp_stchk) && v.u8(106, &n->online) && v.u8(142, &n->version) && byte_run(v, 45, &n->mac);
}

// The count stays a local, since after a true result it equals services.size().
bool parse_vsvc_path(const bytes &a, vsvc_path *p)
{
    tlv_view v;
    uint8_t count = 0;
    return v.load(a) && v.u16(91, &p->indx) && v.u8(131, &p->is_vsn) && v.u8(125, &count) &&
           v.u32(129, &p->pp_id) && elements(v, 117, count, &p->services, parse_svc);
}

bool parse_vsvc_port(const bytes &a, vsvc_port *p)
{
    tlv_view v;
    return v.load(a) && v.u32(14, &p->veth) && v.u16(133, &p->qbcpath_indx) && v.u8(55, &p->org);
}

// Packet slots 0 to 36 are types 4 to 40, slots 37 to 42 types 102 to 107.
uint16_t pkt_type(uint32_t slot)
{
    // The jump steps over 41 to 101, the types of the flow counters: slot 36 gives 40, slot 37
    // gives 102 and slot 42 gives 107.
    return uint16_t(slot < 37 ? 4 + slot : 102 + slot - 37);
}

bool parse_stats(const bytes &a, vsn_stats *s)
{
    tlv_view v, all, pkt, fl;
    const bytes *b = nullptr;
    // The counters sit two levels down: type 1 wraps the whole set, and inside it type 2 holds the
    // packet counters and type 3 the flow counters.
    if (!v.load(a) || !v.u16(0, &s->indx) || (b = v.get_any(1)) == nullptr || !all.load(*b)) return false;
    if ((b = all.get_any(2)) == nullptr || !pkt.load(*b) || (b = all.get_any(3)) == nullptr || !fl.load(*b))
        return false;
    // With exactly 43 and 61 items, and each expected type looked up below, there is no room for
    // an unknown or repeated counter.
    if (pkt.items().size() != 43 || fl.items().size() != 61) return false;
    for (uint32_t i = 0; i < 43; i++)
        if (!pkt.u64(pkt_type(i), &s->pkt[i])) return false;
    for (uint16_t t = 41; t <= 101; t++)
        if (!fl.u64(t, &s->flow[flow_slot(t)])) return false;
    return true;
}

bool parse_flow(const bytes &a, flow *f)
{
    tlv_view v;
    return v.load(a) && v.u32(67, &f->flow_id) && v.u32(41, &f->flags) && v.u64(101, &f->bytes) &&
           v.u32(80, &f->tcp_value_1) && v.u32(81, &f->value_81) && v.u16(100, &f->tcp_value_2);
}

bool parse_conn(const bytes &a, conn *c)
{
    tlv_view v;
    if (!v.load(a)) return false;
    bool ok = v.u32(67, &c->conn_id) && v.u8(68, &c->proto) && v.u8(69, &c->kind) && v.u16(70, &c->eth_type) &&
              v.u16(41, &c->value_41) && v.u32(103, &c->segment) && v.u32(71, &c->ip_1) && v.u32(72, &c->ip_2) &&
              v.u16(73, &c->port_1) && v.u16(74, &c->port_2) && v.u32(75, &c->ltl_1) && v.u32(76, &c->ltl_2) &&
              v.u8(77, &c->action_1) && v.u8(78, &c->action_2) && v.u8(98, &c->offload_1) &&
              v.u8(99, &c->offload_2) && byte_run(v, 162, &c->actions_1) && byte_run(v, 163, &c->actions_2) &&
              byte_run(v, 164, &c->offloads_1) && byte_run(v, 165, &c->offloads_2) && v.u8(143, &c->list_len_1) &&
              v.u8(157, &c->list_len_2);
    std::vector<flow> fl;
    // Requiring exactly two flows is what makes fl[0] and fl[1] valid below.
    if (!ok || !elements(v, 79, 2, &fl, parse_flow)) return false;
    c->flows = {fl[0], fl[1]};
    return true;
}

// The status is nested one level deeper, under type 93, so its fields are read from st and not
// from v.
bool parse_reply_node(const bytes &a, ping_reply_node *n)
{
    tlv_view v, st;
    const bytes *b = nullptr;
    return v.load(a) && v.u16(2, &n->node.vlan) && v.u32(3, &n->node.ipaddr) && v.u32(144, &n->node.sw_bd) &&
           (b = v.get_any(93)) != nullptr && st.load(*b) && st.u8(94, &n->status.err_flag) &&
           st.u64(95, &n->status.rtt) && st.u32(96, &n->status.err);
}

}   // namespace

// Maps types 41 to 101 one to one onto slots 0 to 60, though not in type order: 41 to 61 give 0 to
// 20, 65 to 74 give 21 to 30, 64 gives 31, 62 and 63 give 32 and 33, and 75 to 101 give 34 to 60.
// A type below 41 would wrap to a huge unsigned value, so callers must stay in range.
uint32_t flow_slot(uint16_t type)
{
    if (type <= 61) return type - 41u;
    if (type == 62) return 32;
    if (type == 63) return 33;
    if (type == 64) return 31;
    if (type <= 74) return type - 65u + 21u;
    return type - 75u + 34u;
}

// True means that the answer could be read, not that the request succeeded; for that the caller
// looks at out->rc.
bool parse_resp(const bytes &a, resp *out)
{
    tlv_view v;
    return v.load(a) && v.u32(10, &out->rc) && v.u16(11, &out->slot) && v.u32(12, &out->id) &&
           v.u32(13, &out->extra);
}

bool parse_bindresp(const bytes &a, bind_resp *out)
{
    tlv_view v;
    return v.load(a) && v.u32(10, &out->rc) && v.u16(11, &out->slot) && v.u16(0, &out->vsn) &&
           v.u32(4, &out->veth) && v.u32(6, &out->ctrl);
}

// The count is one byte, so one answer lists at most 255 nodes.
bool parse_vsn_info_resp(const bytes &a, vsn_info_resp *out)
{
    tlv_view v;
    uint8_t count = 0;
    return v.load(a) && v.u8(46, &out->sdp_enable) && v.u8(47, &count) && elements(v, 48, count, &out->nodes, parse_vsn);
}

// All three counts are read before the first list. Types 92, 133 and 153 are nested elements in
// this answer, whereas build_vsvc_info_req() writes them as plain numbers.
bool parse_vsvc_info_resp(const bytes &a, vsvc_info_resp *out)
{
    tlv_view v;
    uint16_t nodes = 0, paths = 0, ports = 0;
    return v.load(a) && v.u16(47, &nodes) && v.u16(154, &paths) && v.u16(155, &ports) &&
           elements(v, 92, nodes, &out->nodes, parse_vsvc_node) &&
           elements(v, 133, paths, &out->paths, parse_vsvc_path) &&
           elements(v, 153, ports, &out->ports, parse_vsvc_port);
}

bool parse_vsn_stats_resp(const bytes &a, std::vector<vsn_stats> *out)
{
    tlv_view v;
    uint8_t count = 0;
    return v.load(a) && v.u8(47, &count) && elements(v, 0, count, out, parse_stats);
}

// A failed parse may already have changed out->cursor, so its value counts just after a true
// result.
bool parse_conns(const bytes &a, conns *out)
{
    tlv_view v;
    uint32_t count = 0;
    return v.load(a) && v.u64(64, &out->cursor) && v.u32(65, &count) && elements(v, 66, count, &out->list, parse_conn);
}

// The command id, tag and value come back under the types build_ping() wrote them with, so a
// caller can pair a reply with its command.
bool parse_ping_reply(const bytes &a, ping_reply *out)
{
    tlv_view v;
    uint16_t count = 0;
    return v.load(a) && v.u16(67, &out->cmd_id) && v.u8(84, &out->ping_tag) && v.u32(80, &out->ping_value) &&
           v.u32(91, &out->seq_num) && v.u16(47, &count) && elements(v, 92, count, &out->nodes, parse_reply_node);
}

bool parse_ipdb_info(const bytes &a, ipdb_info *out)
{
    tlv_view v;
    return v.load(a) && v.u32(9, &out->cmd) && v.u16(102, &out->slot) && v.u32(3, &out->ipaddr) &&
           v.u32(4, &out->ifindex) && v.u32(5, &out->ifindex_old);
}

// Hands over the matching payloads in order of arrival and removes them from the session, so a
// second call returns just what has come since. A message with the same opcode for another SAP
// stays listed.
std::vector<bytes> take_notifications(sup_link::sup_session &s, uint32_t opcode)
{
    std::vector<bytes> out;
    auto &n = s.notifications;
    for (size_t i = 0; i < n.size();) {
        if (n[i].h.opcode == opcode && n[i].h.dst_sap == kSap) {
            out.push_back(n[i].payload);
            // i does not advance after the erase, because the next message has moved into its
            // place and would be skipped.
            n.erase(n.begin() + long(i));
        } else {
            i++;
        }
    }
    return out;
}

}   // namespace sup_vsn
