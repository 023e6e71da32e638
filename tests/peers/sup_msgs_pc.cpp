#include "sup_msgs_pc.h"

namespace sup_peer {

namespace {

// Its size word (512) least significant byte first, then bit n under
// 0x80 >> (n % 8) of byte n / 8.
bytes vlan_bits(const std::vector<uint16_t> &vlans)
{
    bytes s(516, 0);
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
    for (uint32_t v = 0; v < 4096 && 4 + v / 8 < set.size(); v++)
        if (set[4 + v / 8] & (0x80 >> (v % 8))) out.push_back(uint16_t(v));
    return out;
}

}   // namespace sup_peer
