/*
 * Builds the LISP messages a supervisor sends as TLV arrays and parses two the module sends back.
 * Builders are stateless, writing fields in a fixed order; parsers load the outer array, then each
 * repeated record as a nested array, and check the stated count.
 */
#include "sup_msgs_lisp.h"

namespace sup_peer {

bytes build_lisp_port_ipv4(uint32_t enabled, uint32_t gateway, uint32_t mask, const std::vector<uint32_t> &if_index)
{
    tlv_writer w;
    // Type 4 carries the count of the type 5 entries that follow: two interfaces give 4=2 and two
    // 5s, an empty list 4=0 and none.
    w.u32(1, enabled).u32(2, gateway).u32(3, mask).u32(4, uint32_t(if_index.size()));
    for (uint32_t i : if_index) w.u32(5, i);
    return w.finish();
}

bytes build_lisp_global(uint32_t valid_parts, uint32_t itr_etr, uint32_t petr)
{
    return tlv_writer().u32(1, valid_parts).u32(2, itr_etr).u32(3, petr).u32(4, 0).finish();
}

bytes build_lisp_cache_op(uint32_t op, uint32_t eid, uint32_t mask_len, uint32_t action, uint32_t locator)
{
    return tlv_writer().u32(1, op).u32(2, eid).u32(3, mask_len).u32(4, action).u32(5, locator).finish();
}

bytes build_lisp_rloc_pool(uint8_t op, uint16_t vlan, uint32_t addr, uint32_t mask, uint32_t gateway,
                           uint32_t if_index, const std::array<uint8_t, 6> &mac)
{
    // Types go out as 9, 4 to 8, then 22, not in ascending order; keep the sequence when editing.
    return tlv_writer()
        .u8(9, op)
        .u16(4, vlan)
        .u32(5, addr)
        .u32(6, mask)
        .u32(7, gateway)
        .u32(8, if_index)
        .raw(22, mac.data(), 6)
        .finish();
}

bytes build_lisp_stats_query() { return tlv_writer().u32(1, 0).finish(); }

bool parse_lisp_notify(const bytes &a, lisp_notify *out)
{
    tlv_view v;
    uint32_t n = 0;
    // Header fields land directly in 'out', so a false return can leave it partly overwritten.
    if (!v.load(a) || !v.u32(1, &out->msg_type) || !v.u32(2, &out->module_id) || !v.u32(3, &out->local_eid) ||
        !v.u32(4, &out->mask_len) || !v.u32(5, &n))
        return false;
    out->records.clear();
    for (const bytes *r : v.all(6)) {
        tlv_view e;
        lisp_record x;
        if (!e.load(*r) || !e.u32(1, &x.eid) || !e.u32(2, &x.mask_len) || !e.u32(3, &x.locator) ||
            !e.u32(4, &x.value_4) || !e.u32(5, &x.value_5))
            return false;
        out->records.push_back(x);
    }
    // A count of 2 with one record fails; 0 with none passes.
    return out->records.size() == n;
}

bool parse_lisp_eid_stats(const bytes &a, std::vector<lisp_eid_stats> *out)
{
    tlv_view v;
    uint32_t n = 0;
    if (!v.load(a) || !v.u32(1, &n)) return false;
    out->clear();
    for (const bytes *r : v.all(2)) {
        tlv_view e;
        lisp_eid_stats x;
        // The mask length is 16 bits here, but 32 in the notify records.
        if (!e.load(*r) || !e.u32(1, &x.eid) || !e.u16(2, &x.mask_len) || !e.u32(3, &x.value) ||
            !e.u32(4, &x.stat_1) || !e.u32(5, &x.stat_2))
            return false;
        out->push_back(x);
    }
    return out->size() == n;
}

}   // namespace sup_peer
