/*
 * Builds the ACL-logging messages as bytes and reads the reply back. build_config lays the
 * settings out with config_block, then wraps that block unchanged in a TLV, so the integers inside
 * it keep their own little-endian order.
 */
#include "sup_acllog.h"

namespace sup_acllog {

namespace {

void le16(bytes &b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void le32(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}

}  // namespace

bytes config_block(const config &c)
{
    // The zero fill matters: bytes 20 to 31, and bytes 8 to 19 of each server entry, are never
    // written below and go out as zeros.
    bytes b(104, 0);
    b[0] = c.disable;
    b[1] = c.implicit_deny;
    le16(b, 2, c.max_deny);
    le16(b, 4, c.max_allow);
    le32(b, 6, c.timeout);
    b[10] = c.facility;
    b[11] = c.severity;
    le32(b, 12, c.dov_addr_type);
    le32(b, 16, c.dov_ipv4);
    for (size_t s = 0; s < 3; s++) {
        // The last entry starts at 32 + 24 * 2 = 80 and ends exactly at 104.
        size_t at = 32 + 24 * s;
        le32(b, at, c.servers[s].addr_type);
        le32(b, at + 4, c.servers[s].ipv4);
        le16(b, at + 20, c.servers[s].port);
        le16(b, at + 22, c.servers[s].log_level);
    }
    return b;
}

bytes build_config(uint16_t req_flags, uint32_t req_id, const config &c)
{
    bytes block = config_block(c);
    return sup_peer::tlv_writer().u16(15, req_flags).u32(16, req_id).raw(17, block.data(), block.size()).finish();
}

bytes build_cmd(uint16_t req_flags, uint16_t cmd, uint32_t req_id)
{
    return sup_peer::tlv_writer().u16(24, req_flags).u16(25, cmd).u32(26, req_id).finish();
}

bool parse_reply(const bytes &a, reply *out)
{
    sup_peer::tlv_view v;
    if (!v.load(a)) return false;
    // Fields land in a local first, so a failed parse leaves *out untouched.
    reply r;
    if (!v.u16(18, &r.req_flags) || !v.u16(19, &r.cmd) || !v.u32(20, &r.req_id) || !v.u16(21, &r.status) ||
        !v.u16(22, &r.deny_flows) || !v.u16(23, &r.allow_flows))
        return false;
    *out = r;
    return true;
}

}  // namespace sup_acllog
