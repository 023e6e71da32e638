// The port egress stage: destination checks and output port, then admission
// in the frame's VLAN, tagging and padding; and the single-packet path's
// egress step over the same checks.
#include "krport_egress.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "krporttable.h"
#include "krpc_loadbal.h"
#include "krpc_pinning.h"
#include "krport_macmove.h"
#include "krpktlog.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krcard.h"
#include "kregress_neighbours.h"
#include "krl2table.h"
#include "krparse.h"
#include "krlog.h"
#include "krport_ingress.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krstrings.h"

#define EG_DEBUG(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define EG_ERR(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define EG_PIN(...) KR_LOG(kr_debug_print_krport, KR_PORT_LVL_INFO, __VA_ARGS__)
#define EG_MAP_ERR(...) KR_LOG(kr_debug_print_krport, KR_LVL_ERROR, __VA_ARGS__)
// Lines of the packet log, written while its capture switch is on.
#define EG_PKTLOG(...)                                                                  \
    do {                                                                                \
        if (kr_pktlog.print != 0) kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, __VA_ARGS__); \
    } while (0)

namespace {

constexpr uint32_t kStageEgressMask = 0x40000000;          // stage 30
constexpr uint32_t kStageFloodEgressMask = 0x40040000;     // stages 18 and 30
constexpr uint32_t kMdstLast = 4670;
constexpr uint16_t kCapBit(uint32_t point) { return (uint16_t)(1u << (point - 1)); }

constexpr bool is_uplink_or_pc(uint32_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

bool iscsi_pinning(const kr_port_entry_t *e)
{
    return kr_word_get(e->priv_info.veth_pinning) != 0 || kr_word_get(e->cp_info.veth_pinning) != 0;
}

uint32_t sub_group_of(uint32_t ltl)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    return e != nullptr ? e->sub_grp_id : KR_NO_SUB_GROUP;
}

// What the drop ending needs: the destination entry charged for a counted
// drop, and the port channel being resolved (0 when none).
struct egress_state {
    kr_port_entry_t *dest = nullptr;
    uint32_t pc_ltl = 0;
};

bool ltl_filter_match(uint32_t filter, const kr_packet_ctx_t *ctx, uint32_t pc_ltl)
{
    return filter == ctx->src_ltl || filter == ctx->dest_ltl || (pc_ltl != 0 && filter == pc_ltl);
}

// Every refusal of the stage ends here. A dropped frame that the drop print
// filters and capture filter 8 accept is marked with capture 2, the value the
// egress list stage prints a freed group for.
uint32_t egress_drop(kr_packet_ctx_t *ctx, egress_state st, bool counted)
{
    if ((kr_debug_print_krport & KR_PORT_LVL_TRACE) != 0) {
        char dmac[20];
        snprintf_mac_address(dmac, sizeof dmac, ctx->dmac);
        EG_DEBUG("EGR DROP SRC %d, dest %d  vlan %d DMAC %s**", (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)ctx->vlan,
                 dmac);
    }
    // The tool sets the capture words while frames pass: each is read once, whole.
    if (kr_word_get(kr_print_drop) != 0) {
        const uint32_t drop_ltl = kr_word_get(kr_print_drop_ltl), drop_vlan = kr_word_get(kr_print_drop_vlan);
        bool ltl_ok = drop_ltl == 0 || ltl_filter_match(drop_ltl, ctx, st.pc_ltl);
        if (ltl_ok)
            EG_PKTLOG("Egress DROP src %d  dest %d bd %d  len %d", (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)ctx->bd,
                      (int)ctx->length);
        bool vlan_ok = drop_vlan == 0 || drop_vlan == ctx->vlan;
        bool filtered = drop_ltl != 0 || drop_vlan != 0;
        if (filtered && ltl_ok && vlan_ok && prefix_evaluation(8, ctx) == 1) {
            ctx->capture = 2;
            ctx->capture_points |= kCapBit(8);
        }
    }
    if (counted && st.dest != nullptr) kr_word_add(st.dest->tx_drops, 1);
    ctx->dest_ltl = 0;
    return KR_STAGE_CONTINUE;
}

// The in-band port's frame: taken out of its supervisor encapsulation and sent
// round the stages again with its new destination.
uint32_t egress_inband(kr_packet_ctx_t *ctx, egress_state st)
{
    if (kr_word_get(kr_print_cpu) != 0) {
        EG_PKTLOG("Egress from CPU src %d  dst %d  bd %d  len %d", (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)ctx->bd,
                  (int)ctx->length);
        ctx->capture = 1;
        ctx->capture_points |= kCapBit(6);
    }
    if (kr_dbus_decap(ctx, 1) == -1) {
        EG_DEBUG("kr_dbus_decap() failed!");
        return egress_drop(ctx, st, false);
    }
    if (kr_word_get(kr_drop_cpu) != 0) ctx->dest_ltl = 0;
    ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(ctx->vlan, 0);
    if (ctx->dest_ltl >= KR_LTL_MD_FIRST && ctx->dest_ltl <= kMdstLast) {
        ctx->stage_mask = kStageFloodEgressMask;
        EG_DEBUG("kr_stage_flood|kr_stage_egress");
    } else {
        ctx->stage_mask = kStageEgressMask;
        EG_DEBUG("kr_stage_egress");
    }
    ctx->is_inband = 1;
    ctx->flags |= KR_PKT_FLAG_INBAND_DECAP;
    kr_port_entry_t *e = kr_get_valid_port_entry(ctx->dest_ltl);
    if (e != nullptr && kr_word_get(e->vzone_side) <= 1) ctx->dest_ltl = 0;
    ctx->unmatchable = 1;
    return KR_STAGE_STOP;
}

// Picks the member of port channel 'pce' for the frame from 'src'. The member's
// entry, or null after a drop (its result in '*result').
kr_port_entry_t *egress_pc_member(kr_packet_ctx_t *ctx, egress_state st, kr_port_entry_t *src, uint32_t pc_index,
                                  uint32_t *result)
{
    kr_portchannel_entry_t *pce = &kr_portchannel_table[pc_index];
    // The re-pinning (beacon tick, channel clean-up) and the port view move
    // these beside the lanes: whole words.
    const uint32_t used = kr_word_get(src->pc_ltl_used);
    if (kr_ltl_is_pc(used) && used != ctx->dest_ltl) {
        EG_DEBUG("LTL %u, old PC LTL %u, new PC LTL %u", src->ltl, used, ctx->dest_ltl);
        kr_update_pinned_sub_group_id(src, KR_NO_SUB_GROUP, 1);
    }
    if (used != ctx->dest_ltl) kr_word_set(src->pc_ltl_used, ctx->dest_ltl);

    uint32_t cur = kr_word_get(src->pinned_sub_grp_id);
    EG_DEBUG("Curr val of pinned SGID = %u", cur);
    uint32_t pref = KR_NO_SUB_GROUP;
    kr_get_avail_pinned_dov_sgid(src, pce, &pref);
    uint32_t sg;
    if (pref != KR_NO_SUB_GROUP) {
        if (pref != cur) {
            kr_update_pinned_sub_group_id(src, pref, 1);
            EG_DEBUG("Set pinned_sg_id to %u", pref);
            EG_PIN("[%s:%u] Set pinned_sg_id to %u for ltl %u", __func__, (unsigned)__LINE__, pref, src->ltl);
        }
        sg = pref;
    } else if (cur < KR_PC_MAX_SUB_GROUPS && pce->num_ports[cur] != 0) {
        sg = cur;
    } else {
        sg = kr_get_avail_sgid_and_update(ctx->dest_ltl, src) == -1 ? KR_NO_SUB_GROUP : kr_word_get(src->pinned_sub_grp_id);
        if (sg < KR_PC_MAX_SUB_GROUPS)
            EG_DEBUG("[%s:%u] Set pinned_sg_id to %u for ltl %u", __func__, (unsigned)__LINE__, sg, src->ltl);
    }
    // A sub-group number from outside the table is no sub-group.
    if (sg >= KR_PC_MAX_SUB_GROUPS) {
        EG_ERR("PORT_NO_SG_PINNING No SG for pinning src %d dst %d", (int)ctx->src_ltl, (int)ctx->dest_ltl);
        *result = egress_drop(ctx, st, true);
        return nullptr;
    }

    uint32_t num_ports = pce->num_ports[sg];
    uint32_t rbh = num_ports == 1 ? 0 : kr_pc_get_rbh(ctx, num_ports);
    uint32_t member = rbh < KR_PC_MAX_MEMBERS ? pce->mem_lltl[sg][rbh] : 0;
    EG_DEBUG("rbh %d num_ports %d memb_ltl %d src %d dst %d", (int)rbh, (int)num_ports, (int)member,
             (int)ctx->src_ltl, (int)ctx->dest_ltl);
    kr_port_entry_t *m = rbh < KR_PC_MAX_MEMBERS ? kr_get_valid_port_entry(member) : nullptr;
    if (m == nullptr) {
        EG_ERR("PORT_NO_PORT_ENTRY entry NULL/invalid %d rbh %d pinned sgid %d src_ltl %d", (int)member, (int)rbh,
               (int)sg, (int)ctx->src_ltl);
        *result = egress_drop(ctx, st, true);
        return nullptr;
    }
    ctx->dest_ltl = member;
    return m;
}

// The tag decision of trunks and mapped access ports.
uint32_t egress_tag(kr_packet_ctx_t *ctx, egress_state st, kr_port_entry_t *out)
{
    kr_port_entry_t *dest = st.dest;
    if (dest->tag_native == 0 && ctx->vlan == kr_word_get(dest->native_vlan)) {
        if (kr_packet_has_vlan_tag(ctx)) {
            kr_sched_count(KR_STAT_IDS_DOUBLE_TAG);
            EG_DEBUG("Egress drop 8.5");
            return egress_drop(ctx, st, true);
        }
        return KR_STAGE_CONTINUE;
    }
    EG_DEBUG("pc_vlan %d native %d HW VLAN %d", (int)ctx->vlan, (int)kr_word_get(dest->native_vlan),
             (int)out->hw_vlan_tx_cap);
    if (out->hw_vlan_tx_cap != 0) {
        ctx->hw_tag = 1;
        return KR_STAGE_CONTINUE;
    }
    ctx->unmatchable = 1;
    if (kr_vlan_encap(ctx, 0) != 0) {
        EG_DEBUG("Egress drop 8");
        return egress_drop(ctx, st, true);
    }
    return KR_STAGE_CONTINUE;
}

// Admission on an access port, and the padding of short frames.
[[gnu::always_inline]] inline uint32_t egress_access(kr_packet_ctx_t *ctx, egress_state st)
{
    kr_port_entry_t *dest = st.dest;
    if (ctx->src_ltl == KR_LTL_INBAND) {
        if (!kr_is_ctrl_proto_mac(ctx->dmac) && kr_word_get(dest->cbl_state) == 0) {
            EG_DEBUG("Dropping Inband(A) pkt src %d dst %d ", (int)ctx->src_ltl, (int)ctx->dest_ltl);
            return egress_drop(ctx, st, true);
        }
    } else if (kr_word_get(dest->cbl_state) != KR_CBL_FWD) {
        EG_DEBUG("Egress drop 9");
        return egress_drop(ctx, st, true);
    }
    if (ctx->length < KR_MIN_FRAME_LEN) {
        ctx->unmatchable = 1;
        if (kr_pad_runt(ctx) != 0) {
            EG_DEBUG("Egress drop 8.5. Runt pkt handling.");
            return egress_drop(ctx, st, true);
        }
    }
    return KR_STAGE_CONTINUE;
}

// Second half: the output port's VLAN rules, tagging, capture marks. Out of
// line: the usual frame's pass reaches it as its last step.
[[gnu::noinline]] uint32_t egress_admit(kr_packet_ctx_t *ctx, egress_state st, kr_port_entry_t *out, bool dest_is_pc)
{
    kr_port_entry_t *dest = st.dest;
    if (out->platform_device == nullptr) {
        EG_DEBUG("Egress drop 6");
        return egress_drop(ctx, st, true);
    }
    kr_port_entry_t *pv = dest_is_pc ? out : dest;
    if (!kr_port_is_span_dest(pv) && kr_word_get(pv->pvlan_type) != KR_PVLAN_TYPE_NONE &&
        kr_egress_check_pvlan(&ctx, pv) == 0)
        return egress_drop(ctx, st, true);

    if (kr_word_get(dest->port_mode) == KR_PORT_MODE_TRUNK) {
        uint16_t key = dest->bd_trunk != 0 ? ctx->bd : ctx->vlan;
        int present = 0;
        uint32_t state = kr_get_trunk_cbl_state(ctx->dest_ltl, key, &present);
        if (present == 0) {
            EG_DEBUG("CBL state is NULL ltl %d", (int)ctx->src_ltl);
            EG_DEBUG("Dropping src %d dst %d ", (int)ctx->src_ltl, (int)ctx->dest_ltl);
            return egress_drop(ctx, st, true);
        }
        if (ctx->src_ltl == KR_LTL_INBAND) {
            if (!kr_is_ctrl_proto_mac(ctx->dmac) && state == 0) {
                EG_DEBUG("Dropping Inband pkt src %d dst %d ", (int)ctx->src_ltl, (int)ctx->dest_ltl);
                return egress_drop(ctx, st, true);
            }
        } else if (state != 1) {
            EG_DEBUG("src %d dst %d vlan %d", (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)ctx->vlan);
            EG_DEBUG("Dropping src %d dst %d due to CBL state not FWD", (int)ctx->src_ltl, (int)ctx->dest_ltl);
            return egress_drop(ctx, st, true);
        }
        if (egress_tag(ctx, st, out) != KR_STAGE_CONTINUE || ctx->dest_ltl == 0) return KR_STAGE_CONTINUE;
    } else if (kr_word_get(dest->vlan_vxlan_flag) == 0) {
        if (egress_access(ctx, st) != KR_STAGE_CONTINUE || ctx->dest_ltl == 0) return KR_STAGE_CONTINUE;
    } else {
        if (egress_access(ctx, st) != KR_STAGE_CONTINUE || ctx->dest_ltl == 0) return KR_STAGE_CONTINUE;
        uint32_t hwbd = kr_vlan_seg_to_hwbd(0, ctx->segment_id);
        kr_bd_t *bd = hwbd != 0 && hwbd < KR_MAX_HWBDS ? kr_hwbd_to_bd(hwbd) : nullptr;
        if (bd == nullptr) {
            EG_MAP_ERR("BD ptr is null for access port with mappings.");
            return egress_drop(ctx, st, true);
        }
        // The mapping table is keyed by the software bridge domain.
        uint32_t vlan = kr_port_vlan_vxlan_mapping_node_lookup(dest->b2d_table, kr_word_get(bd->swbd));
        if (vlan == 0) return egress_drop(ctx, st, true);
        ctx->vlan = (uint16_t)vlan;
        if (egress_tag(ctx, st, out) != KR_STAGE_CONTINUE || ctx->dest_ltl == 0) return KR_STAGE_CONTINUE;
    }

    if (kr_word_get(kr_drop_egress) != 0) return egress_drop(ctx, st, true);

    if (kr_word_get(kr_print_aipc) != 0 && (ctx->src_ltl == KR_LTL_L2DEV_FIRST || ctx->dest_ltl == KR_LTL_L2DEV_FIRST)) {
        ctx->capture = 1;
        ctx->capture_points |= kCapBit(10);
    }
    if (kr_word_get(kr_print_inband) != 0 && (ctx->src_ltl == KR_LTL_INBAND_PSEC || ctx->src_ltl == KR_LTL_INBAND)) {
        ctx->capture = 1;
        ctx->capture_points |= kCapBit(7);
    }
    const uint32_t egress_ltl = kr_word_get(kr_print_egress_ltl), egress_vlan = kr_word_get(kr_print_egress_vlan);
    if (kr_word_get(kr_print_egress) != 0 && (egress_ltl != 0 || egress_vlan != 0)) {
        bool ltl_ok = egress_ltl == 0 || egress_ltl == ctx->dest_ltl || (st.pc_ltl != 0 && egress_ltl == st.pc_ltl);
        bool vlan_ok = egress_vlan == 0 || egress_vlan == ctx->vlan;
        if (ltl_ok && vlan_ok && prefix_evaluation(2, ctx) == 1) {
            ctx->capture = 1;
            ctx->capture_points |= kCapBit(2);
        }
    }
    return KR_STAGE_CONTINUE;
}

// Two neighbouring bytes of an entry in one load, compared with the pair
// the fast check wants.
uint16_t byte_pair(const uint8_t *first)
{
    uint16_t v;
    memcpy(&v, first, 2);
    return v;
}
constexpr uint16_t pair_of(uint8_t first, uint8_t second)
{
    return std::endian::native == std::endian::little ? (uint16_t)(first | second << 8) : (uint16_t)(first << 8 | second);
}
static_assert(offsetof(kr_port_entry_t, pc_entry_index) == offsetof(kr_port_entry_t, valid) + 1);
static_assert(offsetof(kr_port_entry_t, span_dest) == offsetof(kr_port_entry_t, span_tx_cnt) + 1);
static_assert(KR_PVLAN_TYPE_NONE == 0);
// An entry made valid holds 1.
constexpr uint16_t kValidNoChannel = pair_of(1, KR_PC_INDEX_NONE);

// The name the stage's log lines carry, this body's being another.
constexpr const char kStageName[] = "kr_port_egress_stage";

// The stage with all its cases.
[[gnu::noinline]] uint32_t egress_full(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return KR_STAGE_DROP;
    if (ctx->platform_pkt == nullptr) return KR_STAGE_DROP;
    egress_state st;

    // LTLs 0 to 5 are no uplinks: their own cases come first in one test.
    if (ctx->dest_ltl <= KR_LTL_INBAND_PSEC) {
        if (ctx->dest_ltl == 0) {
            EG_DEBUG("Egress drop 1");
            return egress_drop(ctx, st, false);
        }
        if (ctx->dest_ltl == KR_LTL_AIPC) {
            EG_DEBUG("Egress drop 3");
            return egress_drop(ctx, st, false);
        }
        if (ctx->dest_ltl == KR_LTL_INBAND_PSEC || ctx->dest_ltl == KR_LTL_INBAND) return egress_inband(ctx, st);
    } else if (is_uplink_or_pc(ctx->dest_ltl) && is_uplink_or_pc(ctx->src_ltl)) {
        EG_DEBUG("Egress drop 2");
        return egress_drop(ctx, st, false);
    }
    if (ctx->dest_ltl == ctx->src_ltl) {
        const uint32_t bad_ltl = kr_word_get(kr_print_bad_ltl);
        if (kr_word_get(kr_print_bad) != 0 && (bad_ltl == 0 || bad_ltl == ctx->dest_ltl)) {
            EG_PKTLOG("Trying to send packet out same interface %d", (int)ctx->dest_ltl);
            kr_packet_print(ctx, ctx->platform_pkt, nullptr, 1, 9, 0, nullptr);
            ctx->capture_points |= kCapBit(9);
        }
        EG_DEBUG("Egress drop 4");
        return egress_drop(ctx, st, false);
    }
    if (kr_word_get(kr_card.log_inb_mac_move) != 0 && ctx->src_ltl == kr_get_l2_or_l3_inb_ltl() &&
        ctx->vlan == kr_get_l2_or_l3_packet_vlan() && ctx->l2_valid != 0 && kr_mac_is_bcast(ctx->dmac) &&
        ctx->ethertype == 0x8035)
        kr_packet_print(ctx, ctx->platform_pkt, nullptr, 1, 2, 0, nullptr);

    kr_port_entry_t *dest = kr_get_valid_port_entry(ctx->dest_ltl);
    if (dest == nullptr) {
        EG_DEBUG("NULL UNIPORT!!!");
        EG_ERR("PORT_NO_PORT_ENTRY port_entry(%p) NULL/invalid for ltl %d",
               static_cast<void *>(kr_get_ltl_port_entry(ctx->dest_ltl)), (int)ctx->dest_ltl);
        return egress_drop(ctx, st, false);
    }
    st.dest = dest;
    bool dest_is_pc = dest->pc_entry_index != KR_PC_INDEX_NONE;
    if (dest_is_pc) st.pc_ltl = ctx->dest_ltl;

    if (kr_word_get(dest->portblock_mask) != 0) {
        EG_DEBUG("%s: LTL %d has portblock enabled. Packet dropped.", kStageName, (int)ctx->dest_ltl);
        kr_sched_count(KR_STAT_PORTBLOCK_UCAST_EGRESS);
        return egress_drop(ctx, st, true);
    }

    if ((ctx->flags & KR_PKT_FLAG_IP_MCAST_MAC) != 0 && ctx->orig_src_ltl != 0 && kr_word_get(dest->vzone_side) == 2 &&
        !kr_mac_is_bcast(ctx->dmac)) {
        uint32_t src_sg = sub_group_of(ctx->orig_src_ltl);
        if (iscsi_pinning(dest)) {
            uint32_t pinned = dest->pinned_phys_ltl;
            if (src_sg != sub_group_of(pinned) && ctx->orig_src_ltl != pinned) {
                kr_sched_count(KR_STAT_ISCSI_RX_BLK);
                EG_DEBUG("kriscsi: pinning mismatch src ltl %d dst ltl %d pinned ltl %d", (int)ctx->orig_src_ltl,
                         (int)ctx->dest_ltl, (int)pinned);
                return egress_drop(ctx, st, false);
            }
        } else if (dest->pinned_sub_grp_id != KR_NO_SUB_GROUP && dest->pinned_sub_grp_id != src_sg) {
            if (kr_mac_is_group(ctx->dmac))
                EG_DEBUG("SubGrpId mismatch (mcast) ltl %d id %d ltl %d id %d", (int)ctx->orig_src_ltl, (int)src_sg,
                         (int)ctx->dest_ltl, (int)dest->pinned_sub_grp_id);
            else
                EG_DEBUG("SubGrpId mismatch (ucast) ltl %d id %d ltl %d id %d", (int)ctx->orig_src_ltl, (int)src_sg,
                         (int)ctx->dest_ltl, (int)dest->pinned_sub_grp_id);
            kr_sched_count(KR_STAT_VPC_SUBGRP_BLK);
            return egress_drop(ctx, st, false);
        }
    }

    if (kr_ltl_l3_ctrl != 0 && ctx->dest_ltl == kr_ltl_l3_ctrl) {
        kr_packet_request_headers(ctx, KR_HDR_L3 | KR_HDR_L4);
        if (ctx->l3_valid == KR_L3_VALID_IPV4 && ctx->ip_proto == 17 && ctx->l4_valid == KR_L4_VALID_TCP_UDP &&
            ctx->l4_dport == 4785) {
            ctx->dest_ltl = KR_LTL_STUN_LAST;
            ctx->vlan = 1;
            ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(1, 0);
            EG_DEBUG("%s : Destination LTL (%d)", kStageName, (int)ctx->dest_ltl);
            EG_DEBUG("%s : BD (%d)", kStageName, (int)ctx->bd);
        }
    }

    if (kr_word_get(dest->span_tx_cnt) != 0 && ctx->src_ltl != KR_LTL_SPAN) {
        ctx->unmatchable = 1;
        kr_span_egress(ctx, dest);
    }
    if (kr_port_is_span_dest(dest) && ctx->src_ltl != KR_LTL_SPAN) {
        EG_DEBUG("Egress drop 5");
        return egress_drop(ctx, st, true);
    }

    kr_port_entry_t *src = kr_get_valid_port_entry(ctx->src_ltl);
    if (src == nullptr) {
        EG_ERR("PORT_NO_PORT_ENTRY Port Entry is NULL for %d", (int)ctx->src_ltl);
        return egress_drop(ctx, st, true);
    }
    if (kr_word_get(src->vzone_side) <= 1) {
        uint32_t held = 0;
        if (!kr_bd_ft_lock(ctx->bd, &held)) {
            EG_DEBUG("krvsim: unable to get bt ft lock dropping, bd not valid");
            return egress_drop(ctx, st, true);
        }
        uint32_t actual = bridge_rtlookup(&ft, ctx->smac, ctx->bd);
        kr_bd_ft_unlock(ctx->bd, &held);
        src = kr_get_valid_port_entry(actual);
        if (src == nullptr) {
            EG_ERR("PORT_NO_PORT_ENTRY krvsim: Actual Port Entry is NULL %d", (int)actual);
            return egress_drop(ctx, st, true);
        }
    }

    kr_port_entry_t *out = dest;
    if (iscsi_pinning(src)) {
        kr_port_entry_t *pinned = kr_get_valid_port_entry(src->pinned_phys_ltl);
        if (pinned == nullptr) {
            EG_DEBUG("kriscsi: pinned port entry NULL/invalid src ltl %d dest ltl %d", (int)ctx->src_ltl,
                     (int)ctx->dest_ltl);
            return egress_drop(ctx, st, false);
        }
        EG_DEBUG("kriscsi: Pinning egress src (%d) dst (%d) new dst(%d)", (int)ctx->src_ltl, (int)ctx->dest_ltl,
                 (int)src->pinned_phys_ltl);
        kr_sched_count(KR_STAT_ISCSI_UCAST_PIN);
        ctx->dest_ltl = src->pinned_phys_ltl;
        out = pinned;
    } else if (dest->pc_entry_index == KR_PC_INDEX_NONE) {
        if (kr_ltl_is_phys(ctx->dest_ltl) && src->pinned_sub_grp_id != KR_NO_SUB_GROUP) {
            kr_unpin_from_channel(src);
            kr_port_mac_move_cancel(src->ltl);
        }
    } else if (dest->pc_entry_index >= KR_MAX_PC) {
        EG_ERR("PORT_NO_PCE_ENTRY PCE is NULL for ind %d", (int)dest->pc_entry_index);
        return egress_drop(ctx, st, true);
    } else {
        uint32_t result = KR_STAGE_CONTINUE;
        out = egress_pc_member(ctx, st, src, dest->pc_entry_index, &result);
        if (out == nullptr) return result;
    }
    return egress_admit(ctx, st, out, dest_is_pc);
}

}  // namespace

// The usual frame in one pass that changes nothing: valid ports on both
// sides, the destination no port channel and not blocked, mirrored or
// private, the source neither pinned nor in a zone, no log or capture switch
// on. egress_full would take such a frame through the same tests untouched;
// the second half it reaches as egress_full does. Anything else takes
// egress_full from the start. Keep the two in step.
uint32_t kr_port_egress_stage(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->platform_pkt == nullptr) [[unlikely]]
        return egress_full(ctx);
    uint32_t d = ctx->dest_ltl;
    uint32_t s = ctx->src_ltl;
    kr_port_entry_t *table = kr_port_table_p;
    // d from 6 to the table's last LTL, s in the table; above 5, d is the L3
    // control LTL only when one is set. The switches in one test.
    if (d - (KR_LTL_INBAND_PSEC + 1) > KR_MAX_LTL - (KR_LTL_INBAND_PSEC + 1) || s > KR_MAX_LTL || d == s ||
        table == nullptr || d == kr_ltl_l3_ctrl || (ctx->flags & KR_PKT_FLAG_IP_MCAST_MAC) != 0 ||
        (kr_word_get(kr_card.log_inb_mac_move) | kr_word_get(kr_drop_egress) | kr_word_get(kr_print_aipc) |
         kr_word_get(kr_print_inband) | kr_word_get(kr_print_egress)) != 0)
        return egress_full(ctx);
    kr_port_entry_t *dest = &table[d];
    kr_port_entry_t *src = &table[s];
    // A virtual port, the usual destination, is neither uplink nor channel.
    // Any entry of the table can be read: a source not valid takes the long
    // way below in any case.
    if (!kr_ltl_is_virt(d) && is_uplink_or_pc(d) &&
        (is_uplink_or_pc(s) || (kr_ltl_is_phys(d) && src->pinned_sub_grp_id != KR_NO_SUB_GROUP)))
        return egress_full(ctx);
    // Valid and no port channel, and neither mirrored nor a mirror's
    // destination, each pair of bytes in one load.
    if (byte_pair(&dest->valid) != kValidNoChannel || byte_pair(&dest->span_tx_cnt) != 0 || src->valid == 0 ||
        (kr_word_get(dest->portblock_mask) | kr_word_get(dest->pvlan_type)) != 0 || dest->platform_device == nullptr)
        return egress_full(ctx);
    if (kr_word_get(src->vzone_side) <= 1 || iscsi_pinning(src)) return egress_full(ctx);
    if (kr_word_get(dest->port_mode) == KR_PORT_MODE_TRUNK || kr_word_get(dest->vlan_vxlan_flag) != 0)
        return egress_admit(ctx, egress_state{dest, 0}, dest, false);
    if (s == KR_LTL_INBAND || kr_word_get(dest->cbl_state) != KR_CBL_FWD || ctx->length < KR_MIN_FRAME_LEN)
        return egress_full(ctx);
    return KR_STAGE_CONTINUE;
}

// The single-packet path has no egress list stage behind it: a confirmed
// frame goes to the output port's list transmit function here, tagged as the
// list stage would tag it; everything else is freed with its context.
uint32_t kr_port_egress(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return KR_STAGE_DROP;
    uint32_t r = kr_port_egress_stage(ctx);
    if (r == KR_STAGE_STOP) return KR_STAGE_STOP;

    vmk_PktHandle *pkt = ctx->platform_pkt;
    ctx->platform_pkt = nullptr;
    // A drop leaves with destination 0, whose entry may be in use: it is freed.
    bool sent = r == KR_STAGE_CONTINUE && ctx->dest_ltl != 0;
    kr_port_entry_t *out = sent ? kr_get_valid_port_entry(ctx->dest_ltl) : nullptr;
    // LTL 7 needs the worker queue's record, which only the list stage makes.
    if (pkt != nullptr && out != nullptr && out->transmit_list != nullptr && ctx->dest_ltl != KR_LTL_RESCHED) {
        if (ctx->hw_tag != 0) kr_platform_set_hw_vlan_tag(pkt, (uint16_t)(((uint32_t)ctx->cos << 13) | ctx->vlan));
        uint32_t len = ctx->length;
        ctx->pktlist = kr_packet_embedded_list(ctx);
        kr_platform_pktlist_clear(ctx->pktlist);
        kr_platform_pktlist_enqueue(ctx->pktlist, pkt, nullptr);
        uint32_t unsent = out->transmit_list(ctx->dest_ltl, out->platform_device, ctx->pktlist);
        kr_word_add(out->tx_packets, 1);
        kr_word_add(out->tx_bytes, len);
        if (unsent != 0) kr_word_add(out->tx_drops, unsent);
    } else if (pkt != nullptr) {
        kr_platform_free_packet(pkt);
    }
    kr_free_packet(ctx);
    return KR_STAGE_CONTINUE;
}
