// The flood destination decision as the member walks run it: what it reads
// of the frame's source is read once per walk, and the tests most members
// settle on stay inline in the walk; the rare ones are out of line in
// krflood_dest.cpp. kr_need_flood_to_dest (krflood.h) is the same decision
// for one member.
#pragma once

#include <cstdint>

#include "krbd.h"
#include "krflood.h"
#include "krflood_neighbours.h"
#include "krlog.h"
#include "krporttable.h"
#include "krsched.h"

// The source's side of the decision, the same for every member of a walk.
struct kr_flood_src_t {
    kr_port_entry_t *se;      // the source's valid entry, else null
    kr_port_entry_t *table;   // the port table
    uint32_t max_ltl;         // the last LTL it holds, 0 without one: a member's one bound test
    uint32_t src;
    uint32_t se_pc_ltl;       // its port channel, 0 none (or no entry)
    bool se_pinned;           // an entry with iSCSI pinning
    bool src_uplink;          // a physical port or port channel
    bool unicast;             // the frame's destination address is not a group's
    bool late;                // DHCP trust or zones to ask about
    bool plain;               // no port channel, no pinning, nothing late: kr_flood_judge_as<true>
};


// The out-of-line parts of the decision, each logging as the decision does.
uint32_t kr_flood_dest_drop_ltl(uint32_t dest);
uint32_t kr_flood_dest_same_pc(uint32_t dest);
uint32_t kr_flood_dest_pinned(const kr_port_entry_t *se, const kr_port_entry_t *de);
uint32_t kr_flood_dest_no_entry(uint32_t dest);
uint32_t kr_flood_dest_blocked(const kr_port_entry_t *de);
bool kr_flood_trunk_forwards(uint32_t dest, uint16_t vlan);
bool kr_flood_uufb_holds_back(const kr_packet_ctx_t *ctx, const kr_port_entry_t *de, uint32_t dest);
bool kr_flood_uplink_takes(const kr_packet_ctx_t *ctx, uint32_t dest, uint32_t *first_uplink);
uint32_t kr_flood_dest_untrusted(uint32_t dest);
uint32_t kr_flood_vsim_dest(kr_packet_ctx_t *ctx, uint32_t dest);

inline bool kr_flood_uplink_or_pc(uint32_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

// The pinning operation sets the flags while frames flood.
inline bool kr_flood_pin_flag(const kr_port_entry_t *e)
{
    return kr_word_get(e->priv_info.veth_pinning) == 1 || kr_word_get(e->cp_info.veth_pinning) == 1;
}

inline kr_flood_src_t kr_flood_src(const kr_packet_ctx_t *ctx)
{
    kr_flood_src_t s;
    s.src = ctx->src_ltl;
    s.se = kr_get_valid_port_entry(s.src);
    s.se_pc_ltl = s.se != nullptr ? s.se->pc_ltl : 0;
    s.se_pinned = s.se != nullptr && kr_flood_pin_flag(s.se);
    s.src_uplink = kr_flood_uplink_or_pc(s.src);
    s.table = kr_port_table_p;
    s.max_ltl = s.table != nullptr ? KR_MAX_LTL : 0;
    s.unicast = !kr_mac_is_group(ctx->dmac);
    s.late = (ctx->pkt_flags & KR_PKT_DHCP_TRUSTED_ONLY) != 0 || kr_word_get(kr_num_vzones) != 0;
    s.plain = s.se_pc_ltl == 0 && !s.se_pinned && !s.late;
    return s;
}

// kr_get_valid_port_entry from the walk's table.
inline kr_port_entry_t *kr_flood_dest_entry(const kr_flood_src_t &s, uint32_t dest)
{
    if (dest > s.max_ltl) return nullptr;
    kr_port_entry_t *e = &s.table[dest];
    return e->valid ? e : nullptr;
}

// The members a walk refused for pinning or a port block, each of which
// counted once.
struct kr_flood_tally_t {
    uint32_t pinned;
    uint32_t blocked;
};

// The decision of kr_flood_judge; 'kPlain' for a source that is in no
// port channel, has no pinning and asks neither DHCP trust nor zones, whose
// tests of them it leaves out.
template <bool kPlain>
[[gnu::always_inline]] inline uint32_t kr_flood_judge_as(kr_packet_ctx_t *ctx, const kr_flood_src_t &s, uint32_t dest,
                                                         uint32_t *first_uplink, uint32_t *is_uplink,
                                                         kr_flood_tally_t *tally)
{
    *is_uplink = 0;
    if (dest == 0) return kr_flood_dest_drop_ltl(dest);
    if (!kPlain && s.se_pc_ltl != 0 && s.se_pc_ltl == dest) return kr_flood_dest_same_pc(dest);
    // The source itself, whose entry is the one the walk read: refused, for
    // its pinning when it has it.
    if (dest == s.src) {
        if (kPlain || !s.se_pinned) return 0;
        if (tally != nullptr) tally->pinned++;
        return kr_flood_dest_pinned(s.se, s.se);
    }
    kr_port_entry_t *de = kr_flood_dest_entry(s, dest);
    if (!kPlain && de != nullptr && s.se_pinned && kr_flood_pin_flag(de)) {
        if (tally != nullptr) tally->pinned++;
        return kr_flood_dest_pinned(s.se, de);
    }
    // A flood never goes from the physical network back to it.
    if (s.src_uplink && kr_flood_uplink_or_pc(dest)) return 0;
    if (de == nullptr) return kr_flood_dest_no_entry(dest);
    if (krportblock_is_enabled(de)) {
        if (tally != nullptr) tally->blocked++;
        return kr_flood_dest_blocked(de);
    }
    // The port channel itself is the member that receives floods.
    if (de->pc_ltl != 0) return 0;
    // Forwarding of the frame's (primary) VLAN on the destination.
    if (kr_word_get(de->port_mode) != KR_PORT_MODE_TRUNK) {
        if (kr_word_get(de->cbl_state) != 1) return 0;
    } else if (!kr_flood_trunk_forwards(dest, ctx->vlan)) {
        return 0;
    }
    if (s.unicast && kr_ltl_is_virt(dest) && kr_flood_uufb_holds_back(ctx, de, dest)) return 0;
    if (de->port_type == KR_PORT_TYPE_PHYS || de->port_type == KR_PORT_TYPE_CHAN) {
        *is_uplink = 1;
        if (s.src != KR_LTL_SPAN && !kr_flood_uplink_takes(ctx, dest, first_uplink)) return 0;
    }
    if (kPlain || !s.late) return 1;
    if ((ctx->pkt_flags & KR_PKT_DHCP_TRUSTED_ONLY) != 0 && kr_flood_dest_untrusted(dest) != 0) return 0;
    if (kr_word_get(kr_num_vzones) == 0) return 1;
    return kr_flood_vsim_dest(ctx, dest);
}

// kr_need_flood_to_dest for one member of a walk whose source is 's'; a
// non-null 'tally' adds the refusals it counted.
[[gnu::always_inline]] inline uint32_t kr_flood_judge(kr_packet_ctx_t *ctx, const kr_flood_src_t &s, uint32_t dest,
                                                      uint32_t *first_uplink, uint32_t *is_uplink,
                                                      kr_flood_tally_t *tally = nullptr)
{
    if (s.plain) return kr_flood_judge_as<true>(ctx, s, dest, first_uplink, is_uplink, tally);
    return kr_flood_judge_as<false>(ctx, s, dest, first_uplink, is_uplink, tally);
}
