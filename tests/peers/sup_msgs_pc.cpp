/*
 * Packs port-channel membership and load-balancing messages into TLV arrays and reads the answers
 * back. The builders fill a tlv_writer and return its finished bytes, while the parsers load a
 * tlv_view and accept nothing beyond the fields they expect. VLAN and module sets share one shape,
 * four size bytes and then bits counted from the top of each byte.
 */
#include "sup_msgs_pc.h"

namespace sup_peer {

namespace {

// Its size word (512) least significant byte first, then bit n under
// 0x80 >> (n % 8) of byte n / 8.
bytes vlan_bits(const std::vector<uint16_t> &vlans)
{
    bytes s(516, 0);
    // 512 is 0x0200, so the four size bytes are 00 02 00 00 and just this one is non-zero.
    s[1] = 0x02;
    for (uint16_t v : vlans)
        if (v < 4096) s[4 + v / 8] |= uint8_t(0x80 >> (v % 8));
    return s;
}

}   // namespace

bytes build_pc_memb_vlans(uint8_t oper, uint32_t token, const std::vector<uint16_t> &vlans,
                          const std::vector<pc_member> &members)
{
    tlv_writer w;
    bytes vs = vlan_bits(vlans);
    w.u8(19, oper).u16(20, uint16_t(members.size())).u32(9, token).raw(5, vs.data(), vs.size());
    for (const pc_member &p : members)
        w.nested(21, tlv_writer().u32(22, p.if_index).u32(23, p.subgroup).u32(14, p.status));
    return w.finish();
}

std::vector<uint16_t> vlan_set_members(const bytes &set)
{
    std::vector<uint16_t> out;
    // The size test ends the loop early on a short set, and the size bytes are skipped unread.
    for (uint32_t v = 0; v < 4096 && 4 + v / 8 < set.size(); v++)
        if (set[4 + v / 8] & (0x80 >> (v % 8))) out.push_back(uint16_t(v));
    return out;
}

// ---- Load balancing ----

bytes build_pc_lb_cfg_req(uint32_t algo, const std::vector<uint32_t> &modules)
{
    // A 256-bit set: its byte count (32) least significant byte first, then the bits.
    uint8_t set[36] = {32};
    for (uint32_t m : modules)
        if (m < 256) set[4 + m / 8] |= uint8_t(0x80 >> (m % 8));
    return tlv_writer().u32(18, algo).raw(19, set, sizeof set).finish();
}

bytes build_pc_lb_cfg_rsp(uint32_t status) { return tlv_writer().u32(20, status).finish(); }

bool parse_pc_lb_cfg_rsp(const bytes &a, uint32_t *status)
{
    tlv_view v;
    return v.load(a) && v.items().size() == 1 && v.u32(20, status);
}

bytes build_pc_lb_fwd_req(uint32_t pc_if_index, uint32_t sgid, const pc_flow &f)
{
    tlv_writer flow;
    flow.u16(28, f.vlan).u16(36, f.value_36).u32(31, f.src_ip).u32(32, f.dst_ip).u16(33, f.src_port);
    flow.u16(34, f.dst_port).u32(35, f.flags).raw(29, f.src_mac.data(), 6).raw(30, f.dst_mac.data(), 6);
    return tlv_writer().u32(38, pc_if_index).u32(40, sgid).nested(41, flow).finish();
}

bytes build_pc_lb_fwd_rsp(const pc_lb_fwd_rsp &r)
{
    return tlv_writer().u32(38, r.pc_if_index).u32(42, r.mem_if_index).u32(43, r.rbh).u32(44, r.status).finish();
}

bool parse_pc_lb_fwd_rsp(const bytes &a, pc_lb_fwd_rsp *out)
{
    tlv_view v;
    // Four TLVs holding four different types means one of each, in whatever order; on false, 'out'
    // may be partly filled.
    return v.load(a) && v.items().size() == 4 && v.u32(38, &out->pc_if_index) && v.u32(42, &out->mem_if_index) &&
           v.u32(43, &out->rbh) && v.u32(44, &out->status);
}

}   // namespace sup_peer
