// The port ingress stage: admission of a received frame, its identity on the
// switch (source LTL, bridge domain, segment, class of service, no-learn
// mark) and the stages it runs next; the list function that counts a group
// on its port; the single-packet path's ingress step.
#include "krport_ingress.h"

#include <cstring>

#include "krpktlog.h"
#include "kr_platform.h"
#include "krbd.h"
#include "krbd_neighbours.h"
#include "krcard.h"
#include "kregress_neighbours.h"
#include "krflood_neighbours.h"
#include <cstdint>
#include "krpacket.h"
#include "krinband.h"
#include "krecp.h"
#include "krlacp.h"
#include "krbeacon.h"
#include "krport_inband.h"
#include "krdbus.h"
#include "krspan.h"
#include "kr_dp_threads.h"
#include "krvsim.h"
#include "kr_l3_module.h"
#include "krlisp.h"
#include "krl2_lookup_neighbours.h"
#include "krlog.h"
#include "krparse.h"
#include "krpktlist_walk.h"
#include "krporttable.h"
#include "krsched.h"

uint32_t kr_drop_ingress = 0;

#define ING_DEBUG(...) KR_LOG(kr_debug_print_krport, KR_LVL_DEBUG, __VA_ARGS__)
#define ING_DROP(...) KR_LOG(kr_debug_print_krport, KR_LVL_PACKET, __VA_ARGS__)
#define ING_ERR(...) KR_LOG(kr_debug_print_krport, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_HDRS_PARSED_BIT15 = 1u << 15;
constexpr uint32_t KR_STAGE_ARP_BIT = 1u << 1;
constexpr uint32_t KR_STAGE_EGRESS_ONLY = 0x40000000;
constexpr uint8_t KR_CTX_FLAG_NO_LIST_COUNT = 0x02;
constexpr uint16_t KR_CAPTURE_POINT_INGRESS = 1;
constexpr uint16_t KR_CAPTURE_POINT_DROP = 8;
constexpr uint16_t KR_CAPTURE_BIT_INGRESS = 0x01;
constexpr uint16_t KR_CAPTURE_BIT_DROP = 0x80;
constexpr uint8_t KR_COS_CONTROL = 6;
constexpr uint8_t KR_VZONE_SIDE_NONE = 2;
constexpr uint8_t KR_IP_PROTO_UDP = 17;
constexpr uint32_t KR_ETH_HDR_LEN = 14;

bool is_flood_mac(const uint8_t *mac)
{
    bool ipv4_mcast = mac[0] == 0x01 && mac[1] == 0x00 && mac[2] == 0x5e && (mac[3] & 0x80) == 0;
    bool ipv6_mcast = mac[0] == 0x33 && mac[1] == 0x33;
    return kr_mac_is_bcast(mac) || ipv4_mcast || ipv6_mcast;
}

kr_port_entry_t *port_in_use(uint32_t ltl)
{
    kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_ltl_port_entry(ltl) : nullptr;
    return e != nullptr && e->valid ? e : nullptr;
}

// The record of a live domain; out-of-range numbers (from injected frames)
// are refused quietly.
kr_bd_t *bd_in_use(uint32_t hwbd)
{
    if (hwbd == 0 || hwbd >= KR_MAX_HWBDS) return nullptr;
    kr_bd_t *bd = &kr_bd_table[hwbd];
    return kr_bd_is_live(bd) ? bd : nullptr;
}

// An unset control or packet VLAN (0) matches no frame.
bool is_card_vlan(uint16_t vlan, uint32_t card_vlan) { return card_vlan != 0 && vlan == card_vlan; }

uint32_t subgroups_with_ports(const kr_portchannel_entry_t &pce)
{
    uint32_t n = 0;
    for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) n += pce.num_ports[g] != 0 ? 1 : 0;
    return n;
}

// A broadcast on a port channel whose sub-groups each carry a copy.
bool pc_bcast_needs_sub_group_check(const kr_packet_ctx_t *ctx, const kr_port_entry_t *pc)
{
    return kr_mac_is_bcast(ctx->dmac) && pc->pc_entry_index < KR_MAX_PC &&
           subgroups_with_ports(kr_portchannel_table[pc->pc_entry_index]) >= 2;
}

// The per-VLAN state of a trunk (see vlan_fwd_state).
[[gnu::noinline]] uint32_t trunk_fwd_state(const kr_packet_ctx_t *ctx, const kr_port_entry_t *port,
                                           const kr_port_entry_t *pc, uint32_t missing_fwd, bool report_missing)
{
    bool by_bd = port->bd_trunk != 0;
    if (by_bd && ctx->bd == 0) return 0;
    uint32_t ltl = pc != nullptr ? pc->ltl : ctx->src_ltl;
    int present = 0;
    uint32_t state = kr_get_trunk_cbl_state(ltl, by_bd ? ctx->bd : ctx->vlan, &present);
    if (present) return state;
    if (report_missing) ING_DEBUG("CBL state is NULL ltl %d", (int)ltl);
    return missing_fwd;
}

// The frame's forwarding state on its port (1 forwarding). 'port' is the
// receiving entry, 'pc' its port channel or null; 'missing_fwd' is the state
// of a trunk that has no per-VLAN set.
inline uint32_t vlan_fwd_state(const kr_packet_ctx_t *ctx, const kr_port_entry_t *port, const kr_port_entry_t *pc,
                               uint32_t missing_fwd, bool report_missing)
{
    if (kr_word_get(port->port_mode) != KR_PORT_MODE_TRUNK) return kr_word_get((pc != nullptr ? pc : port)->cbl_state);
    return trunk_fwd_state(ctx, port, pc, missing_fwd, report_missing);
}

[[gnu::always_inline]] inline void count_rx(kr_port_entry_t *e, const uint8_t *dmac, uint64_t pkts, uint64_t bytes)
{
    kr_count_add(e->rx_packets, pkts);
    kr_count_add(e->rx_bytes, bytes);
    if (kr_mac_is_bcast(dmac)) {
        kr_count_add(e->rx_bcast_packets, pkts);
        kr_count_add(e->rx_bcast_bytes, bytes);
    } else if (kr_mac_is_group(dmac)) {
        kr_count_add(e->rx_mcast_packets, pkts);
        kr_count_add(e->rx_mcast_bytes, bytes);
    } else {
        kr_count_add(e->rx_ucast_packets, pkts);
        kr_count_add(e->rx_ucast_bytes, bytes);
    }
}

// Marks a dropped frame for capture point 8 when the drop-capture settings
// and the point's capture filter accept it; the egress list stage prints a
// group whose capture is 2 as dropped frames.
void mark_drop_capture(kr_packet_ctx_t *ctx)
{
    // The tool sets the capture words while frames pass: each is read once, whole.
    if (kr_word_get(kr_print_drop) == 0) return;
    const uint32_t vlan = kr_word_get(kr_print_drop_vlan), ltl = kr_word_get(kr_print_drop_ltl);
    if (vlan == 0 && ltl == 0) return;
    if (vlan != 0 && vlan != ctx->vlan) return;
    if (ltl != 0 && ltl != ctx->src_ltl && ltl != ctx->dest_ltl) return;
    if (prefix_evaluation(KR_CAPTURE_POINT_DROP, ctx) != 1) return;
    ctx->capture = 2;
    ctx->capture_points |= KR_CAPTURE_BIT_DROP;
}

// The drop ending of the stage. 'counted' is the port whose receive drops
// grow, null for drops that are not counted there.
uint32_t ingress_drop(kr_packet_ctx_t *ctx, kr_port_entry_t *counted)
{
    const uint32_t drop_ltl = kr_word_get(kr_print_drop_ltl);
    if (kr_word_get(kr_print_drop) != 0 && (drop_ltl == 0 || drop_ltl == ctx->src_ltl || drop_ltl == ctx->dest_ltl) &&
        kr_pktlog.print != 0) {
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "Ingress DROP src %d  bd %d  len %d", (int)ctx->src_ltl,
                    (int)ctx->bd, (int)ctx->length);
    }
    mark_drop_capture(ctx);
    ctx->dest_ltl = 0;
    ctx->stage_mask = 0;
    if (counted != nullptr) kr_count_add(counted->rx_drops, 1);
    return KR_STAGE_DROP;
}

// UDP over IPv4 to the layer-3 control port; decodes what is missing.
bool is_l3_ctrl_frame(kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt == nullptr) return false;
    kr_packet_request_headers(ctx, KR_HDR_L3 | KR_HDR_L4);
    return ctx->rx_type == KR_RX_TYPE_IPV4 && ctx->l3_valid == KR_L3_VALID_IPV4 && ctx->ip_proto == KR_IP_PROTO_UDP &&
           ctx->l4_valid == KR_L4_VALID_TCP_UDP && ctx->l4_dport == KR_L3_CTRL_UDP_PORT;
}

// Ingress capture: the LTL filter matches the source or, for a member, the
// member; the VLAN filter the frame's VLAN.
// A port-channel member speaks for its channel from here on: the channel's
// entry, or null (reported as 'fn') when it is gone.
kr_port_entry_t *pc_take_over(kr_packet_ctx_t *ctx, const kr_port_entry_t *member, const char *fn)
{
    ctx->orig_src_ltl = ctx->src_ltl;
    ctx->src_ltl = member->pc_ltl;
    kr_port_entry_t *pc = port_in_use(member->pc_ltl);
    if (pc == nullptr) ING_ERR("PORT_NO_PORT_ENTRY %s: port entry not found for %d", fn, (int)member->pc_ltl);
    return pc;
}

// Whether the member's sub-group is the one that passes the channel's
// broadcasts on; the other sub-groups' copies are duplicates.
bool sub_group_passes_bcast(const kr_packet_ctx_t *ctx, const kr_port_entry_t *member, const kr_port_entry_t *pc)
{
    if (kr_is_bcast_flood_allowed_on_sub_group(pc->ltl, member->sub_grp_id) == 1) {
        kr_sched_count(KR_STAT_VPC_BCAST_FWD);
        return true;
    }
    kr_sched_count(KR_STAT_VPC_BCAST_BLK);
    ING_DEBUG("Dropping duplicate src %d pc_ltl %d", (int)ctx->orig_src_ltl, (int)pc->ltl);
    return false;
}

bool is_inband_dest(const kr_packet_ctx_t *ctx)
{
    return ctx->dest_ltl == KR_LTL_INBAND_PSEC || ctx->dest_ltl == KR_LTL_INBAND;
}

// A frame bound for the supervisor goes on as a frame from the in-band port
// it is addressed to. -1 when its encapsulation fails (drop it).
int inband_redirect(kr_packet_ctx_t *ctx)
{
    uint32_t inband_ltl = ctx->dest_ltl;
    if (kr_dbus_inband_encap(ctx) == -1) {
        ING_DEBUG("kr_dbus_inband_encap() failed!");
        return -1;
    }
    ctx->vlan = (uint16_t)inband_vlan;
    ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd((uint16_t)inband_vlan, 0);
    ctx->orig_src_ltl = 0;
    ctx->unmatchable = 1;
    ctx->src_ltl = inband_ltl;
    return 0;
}

void mark_ingress_capture(kr_packet_ctx_t *ctx, bool member)
{
    if (kr_word_get(kr_print_ingress) == 0) return;
    const uint32_t ltl = kr_word_get(kr_print_ingress_ltl), vlan = kr_word_get(kr_print_ingress_vlan);
    if (ltl == 0 && vlan == 0) return;
    bool ltl_ok = ltl == 0 || ltl == ctx->src_ltl || (member && ltl == ctx->orig_src_ltl);
    bool vlan_ok = vlan == 0 || vlan == ctx->vlan;
    if (!ltl_ok || !vlan_ok) return;
    if (prefix_evaluation(KR_CAPTURE_POINT_INGRESS, ctx) != 1) return;
    ctx->capture = 1;
    ctx->capture_points = KR_CAPTURE_BIT_INGRESS;
}

[[gnu::noinline]] void print_ingress_capture(kr_packet_ctx_t *ctx)
{
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *pkt = walk.pkt(); pkt != nullptr; pkt = walk.next())
        kr_packet_print(ctx, pkt, nullptr, 1, KR_CAPTURE_POINT_INGRESS, 0, nullptr);
}

}  // namespace

// ---- Lookups ---------------------------------------------------------------------------------------

uint32_t kr_vlan_seg_to_hwbd(uint16_t vlan, uint32_t segment_id)
{
    if (vlan > 4094) return 0;
    if ((vlan == 0) == (segment_id == 0)) return 0;
    if (segment_id == 0) return kr_vlan_primary_to_hwbd(vlan);
    return kr_segment_to_hwbd(segment_id);
}

uint32_t kr_is_ctrl_proto_mac(const uint8_t *mac)
{
    if (KR_ASSERT_FAILS(mac != NULL)) return 0;
    if (mac[0] == 0x01 && mac[1] == 0x80 && mac[2] == 0xC2) return 1;
    static const uint8_t hvr[5] = {0x03, 0xA7, 0xC3, 0x7D, 0x41};
    return memcmp(mac, hvr, 5) == 0 && (mac[5] == 0xE5 || mac[5] == 0xE6) ? 1 : 0;
}

namespace {

// Whether the basic parse ran the same decoders with their checks on this
// packet, and nothing bound another since: their results then stand, and
// only the header length may have grown with a later decode. Taken once
// only: a walk from ingress again decodes anew.
inline bool basic_check_stands(kr_packet_ctx_t *ctx)
{
    if (ctx->basic_checked == nullptr || ctx->basic_checked != ctx->platform_pkt) return false;
    ctx->basic_checked = nullptr;
    if (ctx->l2_valid) ctx->hdr_len = (ctx->ingress_parse & 0x2) ? ctx->basic_hdr_len : ctx->l3_offset;
    if ((ctx->ingress_parse & 0x6) == 0x6 && ctx->rx_type == KR_RX_TYPE_IPV4) kr_th_decode_encap(ctx);
    return true;
}

// The decoders with their checks; 1 when one rejects the frame.
uint32_t decode_n_check(kr_packet_ctx_t *ctx)
{
    if (kr_eth_decode_n_check_encap(ctx, 1) == 1) return 1;
    ING_DEBUG("%s nh 0x%p encsize %u enctype %u rx_type %u", "kr_parse_n_check_packet", (void *)ctx->nh.raw,
              (unsigned)ctx->l3_offset, (unsigned)ctx->l2_encap, (unsigned)ctx->rx_type);
    if (ctx->ingress_parse & 0x2) {
        if (kr_nh_decode_n_check_encap(ctx, 1) == 1) return 1;
        if (ctx->rx_type == KR_RX_TYPE_IPV4 && (ctx->ingress_parse & 0x4)) kr_th_decode_encap(ctx);
    }
    return 0;
}

}  // namespace

uint32_t kr_parse_n_check_packet(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 1;
    if (basic_check_stands(ctx)) return 0;
    return decode_n_check(ctx);
}

// ---- Stage 0 ------------------------------------------------------------------------------------------

uint32_t kr_port_ingress_stage(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return KR_STAGE_DROP;
    kr_port_entry_t *port = kr_port_table_p != nullptr ? port_in_use(ctx->src_ltl) : nullptr;
    if (port == nullptr) {
        ING_DEBUG("%s: Port entry is NULL for LTL %d.Packet dropped.", __func__, (int)ctx->src_ltl);
        return ingress_drop(ctx, nullptr);
    }
    if (kr_word_get(port->portblock_mask) != 0) {
        ING_DEBUG("%s: LTL %d has portblock enabled.Packet dropped.", __func__, (int)ctx->src_ltl);
        kr_sched_count(KR_STAT_PORTBLOCK_INGRESS);
        return ingress_drop(ctx, port);
    }
    if (ctx->src_stage == 0 && ctx->src_ltl != KR_LTL_SPAN && kr_vxlan_first_pass(ctx) == 1) return KR_STAGE_CONTINUE;
    if (kr_word_get(port->vlan_vxlan_flag) == 0) ctx->segment_id = 0;
    ctx->hdrs_parsed &= ~KR_HDRS_PARSED_BIT15;

    if (kr_lacp_input(ctx) == 1) {
        ING_DEBUG("%s: Packet sourced out of KR_LTL_LACP_INDEX dropped.", __func__);
        return ingress_drop(ctx, port);
    }
    if (kr_ecp_input(ctx) == 1) {
        ING_DEBUG("%s: ECP Packet Consumed and Dropped", __func__);
        return ingress_drop(ctx, port);
    }
    if (kr_beacon_on != 0 && ctx->src_ltl == KR_LTL_ARP && kr_is_beacon_pkt(ctx) != 0)
        return kr_beacon_packet_handler(ctx);

    kr_port_entry_t *pc = nullptr;
    if (port->pc_ltl != 0) {
        pc = pc_take_over(ctx, port, __func__);
        if (pc == nullptr) return ingress_drop(ctx, port);
        if (pc_bcast_needs_sub_group_check(ctx, pc)) {
            if (kr_beacon_on != 0 && kr_is_beacon_pkt(ctx) != 0) {
                kr_beacon_packet_handler(ctx);
                kr_sched_count(KR_STAT_BEACONS_RX);
                ING_DROP("%s: Beacon Drop", __func__);
                return ingress_drop(ctx, nullptr);
            }
            if (!sub_group_passes_bcast(ctx, port, pc)) return ingress_drop(ctx, nullptr);
        }
    }

    // A standalone uplink's control-VLAN broadcasts are learnt only on the
    // VLAN's designated receiver.
    if (kr_ltl_is_phys(ctx->src_ltl) && pc == nullptr && is_card_vlan(ctx->vlan, kr_card.control_vlan) &&
        kr_mac_is_bcast(ctx->dmac) && kr_is_wyr_mode_l3() == 0) {
        if (kr_vlan_seg_to_hwbd(ctx->vlan, 0) == 0) {
            ING_DROP("%s: No HWBD for Control VLAN %d", __func__, (int)ctx->vlan);
            return ingress_drop(ctx, port);
        }
        uint32_t dr = kr_get_dr_port(ctx->vlan);
        if (dr != 0 && dr != ctx->src_ltl) ctx->no_learn = 1;
    }

    ctx->act_src_ltl = ctx->src_ltl;
    if (is_card_vlan(ctx->vlan, kr_card.control_vlan) || is_card_vlan(ctx->vlan, kr_card.packet_vlan) ||
        (ctx->src_ltl != 0 && ctx->src_ltl == kr_ltl_l3_ctrl && port->l3_ctrl_if == 1)) {
        ctx->cos = KR_COS_CONTROL;
    }

    if (ctx->vlan == KR_INJECT_VLAN) {
        ctx->unmatchable = 1;
        ctx->vlan = 0;
        kr_bd_t *bd = bd_in_use(ctx->bd);
        if (bd == nullptr) {
            ING_DEBUG("%s: Can't get a BD entry for BD %d: drop", __func__, (int)ctx->bd);
            return ingress_drop(ctx, port);
        }
        ctx->segment_id = kr_word_get(bd->segment_id);
        ING_DEBUG("%s: Inject: srcltl %d pc->vlan is %d pc->bd is %d", __func__, (int)ctx->src_ltl, (int)ctx->vlan,
                  (int)ctx->bd);
    } else if (uint32_t seg_id = kr_word_get(port->seg_id); seg_id == 0) {
        ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(ctx->vlan, 0);
        ctx->segment_id = 0;
    } else if (kr_word_get(port->vlan_vxlan_flag) == 0) {
        ctx->bd = (uint16_t)port->hw_bd;
        ctx->segment_id = seg_id;
    }

    if (is_inband_dest(ctx)) {
        if (inband_redirect(ctx) != 0) return ingress_drop(ctx, port);
        return KR_STAGE_CONTINUE;
    }

    if (kr_ltl_l3_ctrl != 0 && ctx->dest_ltl == kr_ltl_l3_ctrl && is_l3_ctrl_frame(ctx)) {
        ctx->dest_ltl = KR_LTL_L3_CTRL_SUP;
        ctx->vlan = 1;
        ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(1, 0);
        ctx->stage_mask = KR_STAGE_EGRESS_ONLY;
        ctx->egress_parse = 0;
        ctx->unmatchable = 1;
        ING_DEBUG("%s : Destination LTL (%d)", __func__, (int)ctx->dest_ltl);
        ING_DEBUG("%s : BD (%d)", __func__, (int)ctx->bd);
        return KR_STAGE_STOP;
    }

    ctx->src_sec_vlan = kr_word_get(port->pvlan_secondary);
    // A trunk without a per-VLAN set forwards every VLAN.
    uint32_t fwd = vlan_fwd_state(ctx, port, pc, 1, true);

    if (ctx->bd == 0) {
        ING_DROP("%s: Can't get a BD: drop", __func__);
        return ingress_drop(ctx, port);
    }
    if (kr_word_get(port->span_rx_cnt) != 0 && ctx->src_ltl != KR_LTL_SPAN) kr_span_ingress(ctx, port);
    if (kr_port_is_span_dest(port) && ctx->src_ltl != KR_LTL_SPAN) {
        ING_DROP("%s: SPAN drop", __func__);
        return ingress_drop(ctx, port);
    }
    // Bridge protocol frames still enter in the native VLAN or VLAN 1.
    if (fwd != 1 && ctx->src_ltl != KR_LTL_SDP && ctx->src_ltl != KR_LTL_SPAN) {
        bool native_or_1 = ctx->vlan == kr_word_get(port->native_vlan) || ctx->vlan == 1;
        if (!native_or_1 || kr_is_ctrl_proto_mac(ctx->dmac) == 0) {
            ING_DROP("%s: CBL VLAN Check drop", __func__);
            return ingress_drop(ctx, nullptr);
        }
    }
    if (kr_ltl_is_phys(ctx->src_ltl) && is_flood_mac(ctx->dmac) &&
        kr_is_bcast_flood_rx_allowed_on_bd(ctx->bd, ctx->src_ltl) == 0) {
        ING_DEBUG("Dropping duplicate flood/mcast on non-DR LTL %d, BD %d", (int)ctx->src_ltl, (int)ctx->bd);
        return ingress_drop(ctx, port);
    }
    kr_bd_t *bd = bd_in_use(ctx->bd);
    if (bd == nullptr) {
        ING_DROP("%s: Can't get a BD entry: drop", __func__);
        return ingress_drop(ctx, port);
    }
    if (kr_word_get(bd->bd_type) == KR_BD_TYPE_SEGMENT) ctx->segment_id = kr_word_get(bd->segment_id);
    if (kr_word_get(kr_drop_ingress) != 0) {
        ING_DROP("%s: Debug Drop", __func__);
        return ingress_drop(ctx, port);
    }

    kr_port_entry_t *eff = pc != nullptr ? pc : port;
    // The operations set and clear bits of the parse and stage words while
    // frames arrive: each is read whole.
    ctx->ingress_parse = kr_word_get(eff->ingress_parse);
    if ((ctx->ingress_parse & 0x1) && !basic_check_stands(ctx) && decode_n_check(ctx) == 1) {
        ING_DROP("%s: Parse drop!", __func__);
        return ingress_drop(ctx, eff);
    }
    mark_ingress_capture(ctx, pc != nullptr);

    ctx->stage_mask |= kr_word_get(eff->ingress_stages);
    if (kr_word_get(kr_num_vzones) != 0) {
        if (eff->is_lisp == 0) {
            kr_vsim_turn_on_stages(ctx);
            kr_vsim_set_actual_src_ltl(ctx);
        } else {
            ING_DEBUG("Lisp enabled, skip vsim stages");
        }
    }
    kr_l3_enable_stage(ctx);
    kr_lisp_enable_stages(ctx);
    if (kr_word_get(eff->vzone_side) != KR_VZONE_SIDE_NONE) ctx->no_learn = 1;
    ctx->no_learn |= eff->no_mac_learning;
    ctx->stage_mask |= KR_STAGE_ARP_BIT | kr_word_get(bd->stage_mask);
    ctx->list_stage_mask |= kr_word_get(bd->list_stage_mask);
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_ingress_list_stage(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 0;
    if (ctx->flags & KR_CTX_FLAG_NO_LIST_COUNT) return 0;
    uint32_t ltl = ctx->orig_src_ltl != 0 ? ctx->orig_src_ltl : ctx->src_ltl;
    if (kr_port_entry_t *e = kr_port_table_p != nullptr ? port_in_use(ltl) : nullptr)
        count_rx(e, ctx->dmac, ctx->list_pkts, ctx->list_bytes);
    if (ctx->capture == 1 && (ctx->capture_points & KR_CAPTURE_BIT_INGRESS) && ctx->pktlist != nullptr)
        print_ingress_capture(ctx);
    return 0;
}

// ---- The single-packet path ------------------------------------------------------------------------------

namespace {

// The single-packet drop ending: every drop after the source-port check is
// counted on the receiving port.
uint32_t single_drop(kr_packet_ctx_t *ctx, kr_port_entry_t *counted)
{
    const uint32_t drop_ltl = kr_word_get(kr_print_drop_ltl);
    if (kr_word_get(kr_print_drop) != 0 &&
        (drop_ltl == 0 || drop_ltl == ctx->src_ltl || drop_ltl == ctx->dest_ltl || drop_ltl == ctx->orig_src_ltl) &&
        kr_pktlog.print != 0) {
        kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "Ingress DROP src %d orig_src %d bd %d  len %d",
                    (int)ctx->src_ltl, (int)ctx->orig_src_ltl, (int)ctx->bd,
                    (int)kr_platform_packet_length(ctx->platform_pkt));
    }
    ctx->dest_ltl = 0;
    ctx->stage_mask = 0;
    if (counted != nullptr) kr_count_add(counted->rx_drops, 1);
    return KR_STAGE_DROP;
}

}  // namespace

uint32_t kr_port_ingress(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return KR_STAGE_DROP;
    if (ctx->platform_pkt == nullptr) return single_drop(ctx, nullptr);
    ctx->length = kr_platform_packet_length(ctx->platform_pkt);
    kr_port_entry_t *port = kr_port_table_p != nullptr ? port_in_use(ctx->src_ltl) : nullptr;
    if (port == nullptr) return single_drop(ctx, nullptr);
    const uint8_t *eth = kr_platform_get_contiguous_header(ctx->platform_pkt, 0, KR_ETH_HDR_LEN);
    if (eth == nullptr) return single_drop(ctx, port);
    memcpy(ctx->dmac, eth, 6);
    memcpy(ctx->smac, eth + 6, 6);
    if (ctx->length < KR_INGRESS_MIN_LEN) return single_drop(ctx, port);
    ctx->cos = 0;
    ctx->type = 0;

    ctx->vlan = kr_word_get(port->native_vlan);
    if (kr_word_get(port->port_mode) == KR_PORT_MODE_TRUNK) {
        uint32_t rc = kr_vlan_decap(ctx, kr_word_get(port->hw_vlan_cap));
        if (rc == 2 || ctx->platform_pkt == nullptr) {
            ING_DEBUG("VLAN Decap failed src %d dst %d", (int)ctx->src_ltl, (int)ctx->dest_ltl);
            return single_drop(ctx, port);
        }
    }

    kr_port_entry_t *pc = nullptr;
    if (port->pc_ltl != 0) {
        pc = pc_take_over(ctx, port, __func__);
        if (pc == nullptr) return single_drop(ctx, port);
        if (pc_bcast_needs_sub_group_check(ctx, pc) && !sub_group_passes_bcast(ctx, port, pc))
            return single_drop(ctx, port);
    }

    if (is_inband_dest(ctx)) {
        ING_DEBUG(" kr_port_ingress: Second Walkthrough, rescheduled for l2lookup ,INBAND VLAN : %d", (int)inband_vlan);
        if (inband_redirect(ctx) != 0) return single_drop(ctx, port);
        return KR_STAGE_CONTINUE;
    }

    ctx->bd = (uint16_t)kr_vlan_seg_to_hwbd(ctx->vlan, 0);
    // Here a trunk without a per-VLAN set forwards nothing.
    uint32_t fwd = vlan_fwd_state(ctx, port, pc, 0, false);
    if (ctx->bd == 0) return single_drop(ctx, port);
    if (kr_word_get(port->span_rx_cnt) != 0 && ctx->src_ltl != KR_LTL_SPAN) kr_span_ingress(ctx, port);
    if (kr_port_is_span_dest(port) && ctx->src_ltl != KR_LTL_SPAN) return single_drop(ctx, port);
    if (fwd != 1 && ctx->src_ltl != KR_LTL_SDP && ctx->src_ltl != KR_LTL_SPAN && kr_is_ctrl_proto_mac(ctx->dmac) == 0)
        return single_drop(ctx, port);
    if (kr_ltl_is_phys(ctx->src_ltl) && is_flood_mac(ctx->dmac) &&
        kr_is_bcast_flood_rx_allowed_on_bd(ctx->bd, ctx->src_ltl) == 0) {
        ING_DEBUG("Dropping duplicate flood/mcast on non-DR LTL %d, BD %d", (int)ctx->src_ltl, (int)ctx->bd);
        return single_drop(ctx, port);
    }
    if (kr_word_get(kr_drop_ingress) != 0) return single_drop(ctx, port);

    count_rx(port, ctx->dmac, 1, ctx->length);
    kr_port_entry_t *eff = pc != nullptr ? pc : port;
    ctx->ingress_parse = kr_word_get(eff->ingress_parse);
    if ((ctx->ingress_parse & 0x1) && kr_parse_n_check_packet(ctx) == 1) {
        ING_DROP("%s: Parse Problems - Drop!", __func__);
        return single_drop(ctx, port);
    }

    ctx->stage_mask |= kr_word_get(eff->ingress_stages);
    if (kr_word_get(kr_num_vzones) != 0 && eff->is_lisp == 0) {
        kr_vsim_turn_on_stages(ctx);
        kr_vsim_set_actual_src_ltl(ctx);
    }
    ctx->no_learn = kr_word_get(eff->vzone_side) != KR_VZONE_SIDE_NONE ? 1 : 0;
    return KR_STAGE_CONTINUE;
}
