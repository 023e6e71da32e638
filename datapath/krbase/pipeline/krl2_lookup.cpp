// The layer-2 lookup stage and the bridge-domain accessors it shares.
#include <cstring>

#include "kr_bytes.h"
#include "krcard.h"
#include "krheap.h"
#include "krl2_lookup.h"
#include "krl2_lookup_neighbours.h"
#include "krl2_neighbours.h"
#include "krl2table_walk.h"
#include "krlog.h"
#include "krporttable.h"
#include "krsched.h"
#include "krstrings.h"

uint32_t kr_debug_print_krlayer2 = KR_DEBUG_DEFAULT;

#define L2_ERR(...) KR_LOG(kr_debug_print_krlayer2, KR_LVL_LOG, __VA_ARGS__)
#define L2_DEBUG(...) KR_LOG(kr_debug_print_krlayer2, KR_LVL_DEBUG, __VA_ARGS__)
#define L2_LOOKUP(...) KR_LOG(kr_debug_print_krlayer2, KR_LVL_PACKET, __VA_ARGS__)

// ---- Bridge-domain accessors -----------------------------------------------------------------

kr_bd_t *kr_bd_get(uint32_t bd)
{
    if (KR_ASSERT_FAILS(bd < KR_MAX_HWBDS)) return nullptr;
    return &kr_bd_table[bd];
}

int kr_layer2_init(void) { return kr_l2_table_init(); }
int kr_layer2_exit(void) { return kr_l2_table_exit(); }

namespace {

constexpr const char *kFn = "kr_layer2_lookup";
constexpr uint32_t kInbandLtl = KR_LTL_INBAND;
constexpr uint16_t kEthertypeEcp = 0x8940;
constexpr uint8_t kProtoIgmp = 2;
constexpr uint8_t kFlagMoveAllowed = IFBAF_MOVE;
constexpr uint8_t kFlagOwnMac = IFBAF_STATIC;
constexpr uint8_t kCtxFlagPinChecked = 0x20;
constexpr uint8_t kCtxFlagDecapNoDupCheck = 0x40;

constexpr uint8_t kMacLacp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};
constexpr uint8_t kMacHvr[6] = {0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE5};
constexpr uint8_t kMacOwnBpdu[6] = {0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE6};
constexpr uint8_t kMacBcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool mac_eq(const uint8_t *a, const uint8_t (&b)[6]) { return kr_mac_equal(a, b); }
bool is_ipv4_mcast(const uint8_t *m) { return m[0] == 0x01 && m[1] == 0x00 && m[2] == 0x5E && m[3] < 0x80; }
bool is_ipv6_mcast(const uint8_t *m) { return m[0] == 0x33 && m[1] == 0x33; }
bool is_local_ltl(uint32_t ltl) { return (ltl >= 1 && ltl <= 16) || kr_ltl_is_virt(ltl); }
bool is_network_ltl(uint32_t ltl) { return kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl); }

// 01-80-C2-xx-xx-xx but slow protocols and 01-80-C2-00-00-14/15, and our own BPDU address.
bool is_bpdu_dest(const uint8_t *d)
{
    if (mac_eq(d, kMacOwnBpdu)) return true;
    if (d[0] != 0x01 || d[1] != 0x80 || d[2] != 0xC2) return false;
    bool low = d[3] == 0 && d[4] == 0;
    return !(low && (d[5] == 0x02 || d[5] == 0x14 || d[5] == 0x15));
}

// The port channel of 'ltl' when it has more than one sub-group with members.
bool in_multi_subgroup_pc(uint32_t ltl)
{
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr || e->pc_entry_index >= KR_MAX_PC) return false;
    const kr_portchannel_entry_t &pc = kr_portchannel_table[e->pc_entry_index];
    uint32_t active = 0;
    for (uint32_t n : pc.num_ports) active += n != 0 ? 1 : 0;
    return active > 1;
}

bool sub_group_of(uint32_t ltl, uint32_t *sgid)
{
    uint8_t b[4];
    if (kr_get_port_sub_grp_id(ltl, b) != 0) return false;
    *sgid = kr_get_le32(b);
    return true;
}

// Headless: the agent's heartbeat indicator is 0. A failed read counts as not headless.
bool kr_layer2_is_rix_in_headless(void)
{
    uint8_t b[4];
    if (kr_get_dpa_heartbeat(0, b) != 0) {
        L2_ERR("L2INFRA_CHECK_HB_ERR %s: Failed getting DP heartbeat indicator, assuming non headless", __func__);
        return false;
    }
    if (kr_get_le32(b) == 0) {
        L2_DEBUG("%s: DPA not up, RIX is in headless mode", __func__);
        return true;
    }
    return false;
}

void kr_send_smac_new_learn_notif(kr_packet_ctx_t *ctx)
{
    uint32_t ltl = ctx->src_ltl;
    uint32_t if_index = 0, mode = 0;
    if (!kr_l2_port_is_secure(ltl) || kr_l2_port_if_index(ltl, &if_index) != 0 || kr_l2_port_mode(ltl, &mode) != 0) {
        return;
    }
    kr_bd_t *bd = kr_bd_get_if_in_use(ctx->bd);
    if (bd == nullptr) {
        L2_ERR("L2INFRA_BD_NOT_FOUND %s: Failed to get BD ref for BD %d", __func__, (int)ctx->bd);
        return;
    }
    uint16_t vlan = (uint16_t)kr_word_get(bd->swbd);
    if (mode == KR_PORT_MODE_PVLAN_HOST) {
        uint16_t secondary = 0;
        if (kr_l2_port_pvlan_secondary(ltl, &secondary) != 0) {
            L2_ERR("L2INFRA_NO_PORT_INFO Unable to get PVLAN HOST Info for ltl %d", (int)ltl);
            return;
        }
        L2_DEBUG("Converting Pri VLAN (%d) to Sec VLAN (%d) for ltl %d", (int)kr_word_get(bd->vlan), (int)secondary,
                 (int)ltl);
        vlan = secondary;
    }
    uint8_t *rec = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_SMAC_LEARN_NOTIF_SIZE));
    if (rec == nullptr) {
        L2_ERR("L2INFRA_NO_MEM Datapath heap alloc failed, size %d", (int)KR_SMAC_LEARN_NOTIF_SIZE);
        return;
    }
    memset(rec, 0, KR_SMAC_LEARN_NOTIF_SIZE);
    kr_smac_learn_notif_t n{};
    n.ltl = ltl;
    n.if_index = if_index;
    n.port_mode = mode;
    n.vlan = vlan;
    memcpy(n.mac, ctx->smac, 6);
    kr_smac_learn_rec_encode(&n, rec);
    kr_datapath_smac_new_learn_notif(rec);
    L2_DEBUG("Sent SMAC New Learn notif for ltl %u, vlan %u, mac(%02x:%02x:%02x:%02x:%02x:%02x)", ltl, (unsigned)vlan,
             n.mac[0], n.mac[1], n.mac[2], n.mac[3], n.mac[4], n.mac[5]);
    kr_heap_free(kr_datapath_heap, rec);
}


// One run of the stage: the context and the domain whose lock it holds
// (null: none). It also keeps what the stage read of the frame for later
// tests, the destination's group bit and the source's port entry (null: not
// read); a handler that is given the context may rewrite the frame, so after
// one the bit is read again and the entry forgotten (l2_handed).
struct l2_run_t {
    kr_packet_ctx_t *ctx;
    bool lookup_only;
    bool dest_group;
    kr_bd_t *locked;
    kr_port_entry_t *port;
};
void l2_handed(l2_run_t &r)
{
    r.dest_group = kr_mac_is_group(r.ctx->dmac);
    r.port = nullptr;
}
void l2_unlock(l2_run_t &r)
{
    if (r.locked == nullptr) return;
    uint32_t held = 1;
    kr_bd_ft_unlock_ptr(r.locked, &held);
    r.locked = nullptr;
}

uint32_t l2_drop(l2_run_t &r)
{
    r.ctx->dest_ltl = 0;
    l2_unlock(r);
    return KR_STAGE_DROP;
}

// To the supervisor through the in-band port; the pipeline walks again from ingress.
void l2_to_supervisor(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = kInbandLtl;
    ctx->stage_mask = KR_STAGE_MASK_INIT;
}

// Bridge and link-control destinations: true when decided here ('*result').
bool l2_link_control(l2_run_t &r, uint32_t *result)
{
    kr_packet_ctx_t *ctx = r.ctx;
    const uint8_t *d = ctx->dmac;
    // Link control belongs to the physical network: from any other port it
    // would reach the supervisor and the management port in the switch's name.
    if ((mac_eq(d, kMacLacp) || mac_eq(d, kMacHvr)) && !is_network_ltl(ctx->src_ltl)) {
        L2_DEBUG("krlayer2 Dropping link control packet In LTL %d", (int)ctx->src_ltl);
        *result = l2_drop(r);
        return true;
    }
    if (mac_eq(d, kMacLacp)) {
        uint32_t rc = kr_proc_lacp_pdu(ctx, 0, nullptr);
        if (rc == 0) l2_to_supervisor(ctx);
        *result = rc;
        return true;
    }
    if (mac_eq(d, kMacHvr)) {
        L2_DEBUG("%s: Transmitting HVR packet to platform code", kFn);
        uint32_t from = ctx->orig_src_ltl != 0 ? ctx->orig_src_ltl : ctx->src_ltl;
        void *device = kr_get_port_platform_device(from);
        if (device != nullptr && kr_platform_transmit_platform_packet(device, ctx->platform_pkt, 0) != 0) {
            L2_ERR("L2INFRA_PASS_HVR_TO_PLFT_ERR %s: Cannot send HVR pkt to platform code", kFn);
        }
        l2_to_supervisor(ctx);
        *result = KR_STAGE_CONTINUE;
        return true;
    }
    if (is_bpdu_dest(d) && !kr_mac_is_group(ctx->smac) && ctx->ethertype != kEthertypeEcp) {
        L2_DEBUG("krlayer2 Dropping BPDU packet: etype 0x%x In LTL %d", (unsigned)ctx->ethertype, (int)ctx->src_ltl);
        *result = l2_drop(r);
        return true;
    }
    return false;
}

// True for a frame that looped back from the physical network; '*move_ok'
// when the owning port's settings exempt it.
bool l2_is_loop(l2_run_t &r, bool *move_ok)
{
    kr_packet_ctx_t *ctx = r.ctx;
    if (!is_network_ltl(ctx->src_ltl)) return false;
    if (!kr_mac_is_group(ctx->dmac) && !r.lookup_only && ctx->no_learn == 0) return false;
    uint32_t src_add_ltl = kr_bd_mac_lookup(ctx->bd, ctx->smac);
    if (!is_local_ltl(src_add_ltl)) return false;
    const uint32_t loop = kr_check_disable_loop_detect(src_add_ltl, ctx);
    l2_handed(r);
    if (loop == 0) {
        L2_DEBUG("%s: It's a loop: src %d src_add_ltl %d", kFn, (int)ctx->src_ltl, (int)src_add_ltl);
        return true;
    }
    L2_DEBUG("%s: VRRP Adv Packet... !!!", kFn);
    *move_ok = true;
    return false;
}

enum class Learned { go_on, drop, drop_and_tell };

// The source last learned on this thread, in the list call named: the
// frames of one list that repeat it would only stamp the same entry again.
// The address with the domain, and the port with the learn's flags, are one
// word each, so that a frame compares two words and the call.
struct learn_memo_t {
    uint64_t key;   // MAC bytes little-endian in bits 0 to 47, the domain above
    uint64_t who;   // the LTL, the flags in bits 32 to 39
    uint64_t call;  // 0: none
};
[[gnu::tls_model("initial-exec")]] constinit thread_local learn_memo_t t_learned{};

inline uint64_t learn_key(const uint8_t *smac, uint16_t bd)
{
    return (uint64_t)kr_get_le32(smac) | (uint64_t)kr_get_le16(smac + 4) << 32 | (uint64_t)bd << 48;
}
inline uint64_t learn_who(uint32_t ltl, uint8_t flags) { return (uint64_t)ltl | (uint64_t)flags << 32; }

bool learned_in_this_list(const learn_memo_t &m, uint64_t key, uint64_t who)
{
    // A new source differs first in its address.
    return m.key == key && m.who == who && m.call != 0 && m.call == kr_sched_list_call;
}

Learned l2_learn(l2_run_t &r, bool move_ok)
{
    kr_packet_ctx_t *ctx = r.ctx;
    const uint8_t *smac = ctx->smac;
    uint32_t ltl = ctx->src_ltl;
    // The getter reads this same entry; it is asked only to report a missing one.
    kr_port_entry_t *port = kr_get_valid_port_entry(ltl);
    r.port = port;
    uint32_t automac_off = 0;
    if (port != nullptr)
        automac_off = port->automac_learning_disable;
    else if (kr_l2_port_automac_disabled(ltl, &automac_off) != 0)
        automac_off = 0;
    if (automac_off != 0 && smac[0] == 0x02 && smac[1] == 0xBF) {
        L2_DEBUG("%s: Dropping packet with MS-NLB cluster MAC (auto-mac-learning is disabled)", kFn);
        return Learned::drop;
    }
    if (kr_mac_is_group(smac) || ctx->no_learn != 0) return Learned::go_on;
    if (ltl == KR_LTL_SDP && mac_addr_is_lanyx_internal_mac(smac) == 0) return Learned::go_on;
    // The stage holds this domain's record (r.locked, of ctx->bd) when it learns.
    if (!kr_bd_is_live(r.locked)) return Learned::go_on;
    if (port == nullptr) {
        L2_ERR("L2INFRA_CANNOT_GET_PORT_ENTRY for ltl(%d)", (int)ltl);
        return Learned::go_on;
    }
    uint8_t flags = move_ok ? kFlagMoveAllowed : 0;
    uint32_t own = kr_mac_equal(smac, port->mac) ? 1 : 0;
    if (own != 0) flags |= kFlagOwnMac;
    uint32_t sec_vlan = 0;
    int rc;
    if (!kr_port_entry_is_secure(port)) {
        const uint64_t key = learn_key(smac, ctx->bd), who = learn_who(ltl, flags);
        if (learned_in_this_list(t_learned, key, who)) return Learned::go_on;
        // The learn's arguments are taken back from the two words: a frame the
        // memo answers then keeps nothing else live around the thread-local reads.
        rc = bridge_rtupdate_frame(smac, (uint8_t)(who >> 32), (uint32_t)who, port, &sec_vlan, (uint16_t)(key >> 48));
        learn_memo_t &memo = t_learned;
        if (rc == 0 && sec_vlan == 0)
            memo = {key, who, kr_sched_list_call};
        else
            memo.call = 0;
    } else if (port->is_lisp != 0) {
        L2_DEBUG("lisp enabled, skip kr_secure_mac_update for ltl %d", (int)ltl);
        rc = bridge_rtupdate_frame(smac, flags, ltl, port, &sec_vlan, ctx->bd);
    } else {
        rc = kr_secure_mac_update(&ft, smac, ltl, &sec_vlan, ctx->bd);
    }
    if (rc == 1) return Learned::drop;
    if (rc == 2) return Learned::drop_and_tell;
    if (sec_vlan != 0) {
        L2_DEBUG("%s: restored PVLAN secondary vlan %u for ltl %u", kFn, sec_vlan, ctx->src_ltl);
        ctx->vlan = (uint16_t)sec_vlan;
    }
    return Learned::go_on;
}

enum class Next { segment, lookup, dup_check, end, drop };

// IGMP control: punted to the supervisor (end) or flooded in the domain.
Next l2_igmp(l2_run_t &r)
{
    kr_packet_ctx_t *ctx = r.ctx;
    uint32_t hwbd = ctx->bd;
    kr_bd_t *bd = hwbd != 0 && hwbd < KR_MAX_HWBDS ? kr_bd_get_if_in_use(hwbd) : nullptr;
    int snoop = bd != nullptr ? kr_l2mcast_bd_snoop_state(hwbd) : -1;
    if (snoop >= 0) {
        if (kr_ltl_is_phys(ctx->src_ltl)) {
            if (kr_is_igmp_control_rx_allowed_on_bd(hwbd, ctx->src_ltl) == 0) return Next::drop;
        } else if (ctx->orig_src_ltl != 0 && in_multi_subgroup_pc(ctx->src_ltl)) {
            uint32_t sgid = 0;
            if (!sub_group_of(ctx->orig_src_ltl, &sgid)) {
                L2_ERR("L2INFRA_CANNOT_GET_SG_ID Getting SG id failed for %d", (int)ctx->orig_src_ltl);
            } else if (kr_is_bcast_flood_allowed_on_sub_group(ctx->src_ltl, sgid) == 0) {
                L2_DEBUG("%s: duplicate IGMP control packet drop", kFn);
                return Next::drop;
            }
        }
        if (snoop == 1 && !kr_layer2_is_rix_in_headless() && kr_l2lisp_is_igmp_rep_for_l2lisp_group(ctx) == 0) {
            kr_l2lisp_update_ts_if_query(ctx);
            L2_DEBUG("krlayer2 punting IGMP control. orig_src_ltl %#x, src_ltl %#x vlan %u", ctx->orig_src_ltl,
                     ctx->src_ltl, (unsigned)kr_word_get(bd->vlan));
            l2_to_supervisor(ctx);
            l2_unlock(r);
            return Next::end;
        }
    }
    uint32_t shown = 0;
    if (bd != nullptr) {
        uint32_t seg = kr_word_get(bd->segment_id);
        shown = seg != 0 ? seg : kr_word_get(bd->vlan);
    }
    L2_DEBUG("krlayer2 not punting IGMP control. orig_src_ltl %#x, src_ltl %#x vlan %u", ctx->orig_src_ltl,
             ctx->src_ltl, shown);
    ctx->dest_ltl = KR_BD_FLOOD_LTL(hwbd);
    kr_sched_count(KR_STAT_MCAST_FLOOD);
    return ctx->segment_id == 0 ? Next::end : Next::segment;
}

// A frame of an overlay segment: the overlay prepares it unless its domain
// is carried natively (encapsulation mode 1).
Next l2_segment(l2_run_t &r)
{
    kr_packet_ctx_t *ctx = r.ctx;
    kr_bd_t *bd = kr_bd_get(ctx->bd);
    if (bd == nullptr) return Next::drop;
    if (kr_word_get(bd->encap_mode) == 1) return Next::lookup;
    L2_DEBUG("%s: Pkt in Segment %d. Call Segment Encap Prep code", kFn, (int)ctx->segment_id);
    uint8_t done = 0;
    uint32_t rc = kr_vnsegment_encap_prep(ctx, &done);
    l2_handed(r);
    if (rc == 0) {
        l2_unlock(r);
        return Next::end;
    }
    if (rc == 1) return Next::drop;
    return done != 0 ? Next::dup_check : Next::lookup;
}

// The destination from the destination MAC; false for a static drop entry.
bool l2_lookup(l2_run_t &r)
{
    kr_packet_ctx_t *ctx = r.ctx;
    // Broadcast is a group address.
    if (r.dest_group) {
        if (mac_eq(ctx->dmac, kMacBcast)) {
            ctx->dest_ltl = KR_BD_FLOOD_LTL(ctx->bd);
            kr_sched_count(KR_STAT_BCAST_FLOOD);
            return true;
        }
        ctx->dest_ltl = kr_l2mcast_lookup(ctx);
        l2_handed(r);
        kr_sched_count(KR_STAT_MCAST_FLOOD);
        return true;
    }
    ctx->dest_ltl = kr_ft_walk::ft_bd_mac_lookup(ctx->bd, ctx->dmac);
    if (ctx->dest_ltl == 0) {
        L2_LOOKUP("%s: dest_ltl is %u", kFn, ctx->dest_ltl);
        return false;
    }
    if (ctx->dest_ltl >= KR_LTL_MD_FIRST && ctx->dest_ltl <= KR_LTL_MD_LAST) kr_sched_count(KR_STAT_UCAST_FLOOD);
    return true;
}

// A second copy of a flood that came in on a non-designated sub-group of a port channel.
bool l2_is_duplicate(l2_run_t &r)
{
    kr_packet_ctx_t *ctx = r.ctx;
    // Only reads: the cheapest first.
    if ((ctx->flags & kCtxFlagDecapNoDupCheck) != 0 || ctx->orig_src_ltl == 0 ||
        (r.dest_group && mac_eq(ctx->dmac, kMacBcast)) || !in_multi_subgroup_pc(ctx->src_ltl)) {
        return false;
    }
    bool dup = false;
    if (is_local_ltl(ctx->dest_ltl)) {
        if ((ctx->flags & kCtxFlagPinChecked) == 0) {
            dup = kr_check_iscsi_vpc_hm_pinning(ctx->orig_src_ltl, ctx->dest_ltl) == 1;
            ctx->flags |= kCtxFlagPinChecked;
        }
    } else if (is_ipv4_mcast(ctx->dmac) || is_ipv6_mcast(ctx->dmac)) {
        ctx->flags |= KR_PKT_FLAG_IP_MCAST_MAC;
    } else {
        uint32_t sgid = 0;
        if (!sub_group_of(ctx->orig_src_ltl, &sgid)) {
            L2_ERR("L2INFRA_CANNOT_GET_SG_ID Get SG id failed for %d", (int)ctx->orig_src_ltl);
            dup = true;
        } else if (kr_is_bcast_flood_allowed_on_sub_group(ctx->src_ltl, sgid) == 0) {
            kr_sched_count(KR_STAT_VPC_UUCAST_BLK);
            dup = true;
        }
    }
    if (dup) L2_DEBUG("%s: duplicate packet drop", kFn);
    return dup;
}

// The end: the lock goes, frames without a source port or domain are
// dropped, and virtual ports feed the IP database.
uint32_t l2_finish(l2_run_t &r)
{
    kr_packet_ctx_t *ctx = r.ctx;
    l2_unlock(r);
    kr_port_entry_t *port = r.port != nullptr ? r.port : kr_get_valid_port_entry(ctx->src_ltl);
    if (port == nullptr || ctx->bd >= KR_MAX_HWBDS) {
        L2_DEBUG("%s: BDP (or) Port entry is NULL for LTL %d.Packet dropped.", kFn, (int)ctx->src_ltl);
        return l2_drop(r);
    }
    // The port's tag changes by an operation while frames arrive.
    if (kr_ltl_is_virt(ctx->src_ltl) &&
        (port->seg_vlan_mode == 1 || kr_word_get(port->sgt) != 0 || kr_lisp_get_enable() != 0)) {
        kr_ipdb_parse_ip(ctx);
    }
    return KR_STAGE_CONTINUE;
}

}  // namespace

uint32_t kr_layer2_lookup(kr_packet_ctx_t *ctx)
{
    l2_run_t r{ctx, kr_sched_ctl(kr_sched_control.l2_lookup_only) != 0, kr_mac_is_group(ctx->dmac), nullptr, nullptr};
    uint32_t result = 0;

    if (r.dest_group && l2_link_control(r, &result)) return result;
    if (kr_mac_equal(ctx->dmac, ctx->smac)) {
        char text[18];
        snprintf_mac_address(text, sizeof text, ctx->smac);
        L2_DEBUG("krlayer2 dropping DA==SA[%s] ltl[%d] bd[%d] seg[%d] vlan[%d]", text, (int)ctx->dest_ltl,
                 (int)ctx->bd, (int)ctx->segment_id, (int)ctx->vlan);
        return l2_drop(r);
    }
    static constexpr uint8_t zero[6] = {};
    if (kr_mac_equal(ctx->smac, zero)) {
        L2_DEBUG("krlayer2 dropping all-zeroes SA");
        return l2_drop(r);
    }
    if (!r.lookup_only) {
        kr_bd_t *bd = kr_bd_get(ctx->bd);
        uint32_t held = 0;
        if (bd == nullptr || kr_bd_ft_lock_ptr(bd, &held) == 0) {
            L2_DEBUG("krlayer2 dropping, bd not valid");
            return l2_drop(r);
        }
        r.locked = bd;
    }

    bool move_ok = false;
    if (l2_is_loop(r, &move_ok)) return l2_drop(r);
    if (!r.lookup_only) {
        Learned learned = l2_learn(r, move_ok);
        if (learned == Learned::drop) return l2_drop(r);
        if (learned == Learned::drop_and_tell) {
            l2_drop(r);
            kr_send_smac_new_learn_notif(ctx);
            return KR_STAGE_DROP;
        }
    }

    Next next = Next::segment;
    if (ctx->ip_proto == kProtoIgmp && is_ipv4_mcast(ctx->dmac)) {
        next = l2_igmp(r);
        l2_handed(r);
    }
    if (next == Next::segment) next = ctx->segment_id != 0 ? l2_segment(r) : Next::lookup;
    if (next == Next::lookup) next = l2_lookup(r) ? Next::dup_check : Next::drop;
    if (next == Next::dup_check) next = l2_is_duplicate(r) ? Next::drop : Next::end;
    if (next == Next::drop) return l2_drop(r);
    return l2_finish(r);
}
