// The virtual zones' redirect stages and port hooks. Stage 10 sends a
// member's frame that leaves its zone to the zone's inside service-VM port,
// stage 17 a frame that enters a zone to the zone's outside port; the service
// VM passes what it accepts out of its other port toward the destination the
// sender chose. The port ingress hooks turn the stages on by the source
// port's role and give a frame that comes back from a service VM the port of
// its sender as actual source.
//
// The zone records and the port markings are written by the zone operations
// without a lock while these run on any processor: every field read here is
// read whole as a relaxed atomic, and the records stay allocated while the
// module runs. The only locks taken are a virtual port's forwarding-set read
// lock (inside kr_get_trunk_cbl_state) and a bridge domain's forwarding-table
// lock, each for one read.
#include <cstdint>

#include "krbd.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlog.h"
#include "krport_ingress.h"
#include "krport_iscsi.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krvsim.h"

#define VSIM_DEBUG(...) KR_LOG(kr_debug_print_krvsim, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kSrcRedirStage = 1u << 10;
constexpr uint32_t kDstRedirStage = 1u << 17;

// The frames a supervisor VM and the supervisor link send: never redirected.
constexpr uint16_t kSnapPidAipc = 0x0120;
constexpr uint16_t kSnapPidBeacon = 0x0132;
constexpr uint8_t kIpProtoUdp = 17;

// The flag byte's bit that asks for the port-channel pinning check of a
// frame with a prior source (set by layer-2 lookup).
constexpr uint8_t kPinningApplies = KR_PKT_FLAG_IP_MCAST_MAC;

// VLANs the port-up test answers for, and those that have a bit in a
// 4096-bit forwarding set; 4096 to 4101 have none and read as not forwarding.
constexpr uint32_t kPortUpVlans = 4102;
constexpr uint32_t kVlanSetBits = 4096;

bool from_inband_mac(const kr_packet_ctx_t *ctx)
{
    const kr_port_entry_t *inb = kr_get_valid_port_entry(KR_LTL_INBAND);
    return inb != nullptr && kr_mac_equal(ctx->smac, inb->mac);
}

bool exempt(kr_packet_ctx_t *ctx)
{
    if (ctx->l2_encap == KR_L2_ENCAP_SNAP_OWN && (ctx->ethertype == kSnapPidAipc || ctx->ethertype == kSnapPidBeacon))
        return true;
    if (ctx->platform_pkt != nullptr && kr_packet_request_headers(ctx, 0x80) != 0 &&
        ctx->l3_valid == KR_L3_VALID_IPV4 && ctx->ip_proto == kIpProtoUdp &&
        kr_packet_request_headers(ctx, 0x400) != 0 && ctx->l4_valid == KR_L4_VALID_TCP_UDP &&
        ctx->l4_dport == KR_L3_CTRL_UDP_PORT)
        return true;
    return from_inband_mac(ctx);
}

// The zone of a destination: its port's zone, or the marker 257 for a
// multi-destination LTL. False when the stage is to leave the frame alone
// (no port in use, or an LTL past the multi-destination ones).
bool dest_zone(uint32_t dest, uint32_t *zone)
{
    if (dest <= KR_MAX_LTL) {
        const kr_port_entry_t *e = kr_get_valid_port_entry(dest);
        if (e == nullptr) return false;
        *zone = kr_word_get(e->vzone_id);
        return true;
    }
    if (dest > KR_LTL_MD_LAST) return false;
    *zone = KR_VZONE_MAX_ID;
    return true;
}

bool pinning_fails(kr_packet_ctx_t *ctx, const char *fn)
{
    if (ctx->orig_src_ltl == 0 || (ctx->flags & kPinningApplies) == 0) return false;
    if (kr_check_iscsi_vpc_hm_pinning(ctx->orig_src_ltl, ctx->dest_ltl) != 1) return false;
    VSIM_DEBUG("%s: pinning check failed", fn);
    return true;
}

// What a zone that is not enabled for the frame's VLAN does with it: drop
// it when it denies by default, else let it pass unredirected.
uint32_t not_enabled(const kr_vzone_t *zone, const char *drop_line)
{
    if (zone == nullptr || kr_word_get(zone->default_action) != KR_VZONE_ACTION_DENY) return KR_STAGE_CONTINUE;
    VSIM_DEBUG("%s", drop_line);
    return KR_STAGE_DROP;
}

}  // namespace

// ---- Port ingress hooks ---------------------------------------------------------------------------

void kr_vsim_turn_on_stages(kr_packet_ctx_t *ctx)
{
    const kr_port_entry_t *src = kr_get_valid_port_entry(ctx->src_ltl);
    if (src == nullptr) return;
    switch (kr_word_get(src->vzone_side)) {
    case KR_VZONE_OUTSIDE:
        ctx->stage_mask |= kDstRedirStage;
        break;
    case KR_VZONE_REGULAR:
        ctx->stage_mask |= kSrcRedirStage | kDstRedirStage;
        break;
    default:
        break;
    }
}

void kr_vsim_set_actual_src_ltl(kr_packet_ctx_t *ctx)
{
    const kr_port_entry_t *src = kr_get_valid_port_entry(ctx->src_ltl);
    if (src == nullptr) {
        VSIM_DEBUG("krvsim: src port entry is NULL");
        return;
    }
    if (kr_word_get(src->vzone_side) > KR_VZONE_OUTSIDE) return;
    uint32_t bd = ctx->bd;
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return;
    // The lock is kept only while the domain is in use (its state byte 1).
    uint32_t held = 0;
    if (kr_bd_ft_lock(bd, &held) == 0) {
        VSIM_DEBUG("krvsim: unable to get bt ft lock dropping, bd not valid");
        kr_sched_count(KR_STAT_NO_ACT_SRC_LTL);
        return;
    }
    uint32_t actual = bridge_rtlookup(&ft, ctx->smac, (uint16_t)bd);
    if (actual == 0) kr_sched_count(KR_STAT_NO_ACT_SRC_LTL);
    ctx->act_src_ltl = actual;
    kr_bd_ft_unlock(bd, &held);
}

bool kr_vsim_is_src_port_inside(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return false;
    const kr_port_entry_t *src = kr_get_valid_port_entry(ctx->src_ltl);
    return src != nullptr && kr_word_get(src->vzone_side) == KR_VZONE_INSIDE;
}

// ---- Zone and port tests --------------------------------------------------------------------------

uint32_t kr_vsim_is_port_up(uint32_t ltl, uint32_t vlan)
{
    if (vlan >= kPortUpVlans) return 0;
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return 0;
    if (kr_word_get(e->port_mode) != KR_PORT_MODE_TRUNK) return kr_word_get(e->cbl_state) == KR_CBL_FWD ? 1 : 0;
    // Uplinks and port channels answer from their uplink-table row, virtual
    // ports and LTLs 6 and 16 from their own set; any other port has none.
    if (vlan >= kVlanSetBits) return 0;
    int found = 0;
    return kr_get_trunk_cbl_state(ltl, (uint16_t)vlan, &found) != 0 && found != 0 ? 1 : 0;
}

uint32_t kr_vsim_is_vzone_enabled(uint32_t zone, uint16_t vlan)
{
    if (zone == 0 || zone > KR_VZONE_LAST_ID) return 0;
    const kr_vzone_t *z = vzone_table[zone];
    if (z == nullptr || kr_word_get(z->enabled) != 1) return 0;
    if (kr_vsim_is_port_up(kr_word_get(z->inside_ltl), vlan) == 0) return 0;
    return kr_vsim_is_port_up(kr_word_get(z->outside_ltl), vlan) != 0 ? 1 : 0;
}

// ---- The stages -----------------------------------------------------------------------------------

uint32_t kr_vsim_src_redirect_stage(kr_packet_ctx_t *ctx)
{
    if (exempt(ctx)) return KR_STAGE_CONTINUE;
    const kr_port_entry_t *src = kr_get_valid_port_entry(ctx->src_ltl);
    if (src == nullptr) {
        VSIM_DEBUG("krvsimsrc: src port entry is NULL");
        return KR_STAGE_CONTINUE;
    }
    uint32_t src_zone = kr_word_get(src->vzone_id);
    uint8_t src_side = kr_word_get(src->vzone_side);
    uint32_t dst_zone = 0;
    if (!dest_zone(ctx->dest_ltl, &dst_zone)) {
        VSIM_DEBUG("krvsimsrc: src ltl %d dst ltl %d dst port entry is NULL", (int)ctx->src_ltl, (int)ctx->dest_ltl);
        return KR_STAGE_CONTINUE;
    }
    if (dst_zone == src_zone || src_side != KR_VZONE_REGULAR || dst_zone == KR_VZONE_MAX_ID || src_zone == 0)
        return KR_STAGE_CONTINUE;
    VSIM_DEBUG("krvsimsrc: dest_vzone_id %d source_vzone_id %d src ltl %d dest ltl %d", (int)dst_zone, (int)src_zone,
               (int)ctx->src_ltl, (int)ctx->dest_ltl);
    if (src_zone > KR_VZONE_MAX_ID || dst_zone > KR_VZONE_MAX_ID) return KR_STAGE_CONTINUE;
    if (pinning_fails(ctx, __func__)) {
        VSIM_DEBUG("krvsimsrc: VSIM dropping packet");
        return KR_STAGE_DROP;
    }
    const kr_vzone_t *zone = vzone_table[src_zone];
    if (kr_vsim_is_vzone_enabled(src_zone, ctx->vlan) != 1) return not_enabled(zone, "krvsimsrc: VSIM dropping packet");
    ctx->dest_ltl = kr_word_get(zone->inside_ltl);
    kr_lisp_disable_stages(ctx);
    ctx->stage_mask &= ~kDstRedirStage;
    VSIM_DEBUG("krvsimsrc: dest LTL  %d", (int)ctx->dest_ltl);
    return KR_STAGE_CONTINUE;
}

uint32_t kr_vsim_dst_redirect_stage(kr_packet_ctx_t *ctx)
{
    if (exempt(ctx)) return KR_STAGE_CONTINUE;
    const kr_port_entry_t *src = kr_get_valid_port_entry(ctx->src_ltl);
    if (src == nullptr) {
        VSIM_DEBUG("krvsimdst: src port entry is NULL");
        return KR_STAGE_CONTINUE;
    }
    uint32_t src_zone = kr_word_get(src->vzone_id);
    uint8_t src_side = kr_word_get(src->vzone_side);
    uint32_t dst_zone = 0;
    if (!dest_zone(ctx->dest_ltl, &dst_zone)) {
        VSIM_DEBUG("krvsimdst: src ltl %d dst ltl %d dst port entry is NULL", (int)ctx->src_ltl, (int)ctx->dest_ltl);
        return KR_STAGE_CONTINUE;
    }
    if (dst_zone == src_zone || src_side == KR_VZONE_INSIDE || dst_zone == 0 || dst_zone == KR_VZONE_MAX_ID)
        return KR_STAGE_CONTINUE;
    VSIM_DEBUG("krvsimdst: dest_vzone_id %d source_vzone_id %d src ltl %d dest ltl %d", (int)dst_zone, (int)src_zone,
               (int)ctx->src_ltl, (int)ctx->dest_ltl);
    if (src_zone > KR_VZONE_MAX_ID || dst_zone > KR_VZONE_MAX_ID) return KR_STAGE_CONTINUE;
    if (pinning_fails(ctx, __func__)) {
        VSIM_DEBUG("krvsimdst: VSIM dropping packet");
        return KR_STAGE_DROP;
    }
    const kr_vzone_t *zone = vzone_table[dst_zone];
    if (kr_vsim_is_vzone_enabled(dst_zone, ctx->vlan) != 1) return not_enabled(zone, "krvsimdst: VSIM dropping packet");
    ctx->dest_ltl = kr_word_get(zone->outside_ltl);
    VSIM_DEBUG("krvsimdst: dest LTL  %d", (int)ctx->dest_ltl);
    return KR_STAGE_CONTINUE;
}
