// LACP frames between the uplinks, the supervisor and the agent: the table of
// the last PDUs per uplink, the decisions per direction, the module's own
// answers while headless or during a supervisor upgrade, and the operations.
#include "krlacp.h"

#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krporttable.h"
#include "krhostdata.h"
#include "krbd.h"
#include "krcard.h"
#include "krinband.h"
#include "krlog.h"
#include "krport_inband.h"
#include "krportchannel.h"
#include "krportvlan.h"
#include "krsched.h"
#include "rq9v.h"

uint32_t kr_debug_print_krlacp = KR_DEBUG_DEFAULT;
// The shared codec's debug word in the module's build.
uint32_t kr_debug_print_kr_lacp_pdu_utils = KR_DEBUG_DEFAULT;

#define LACP_ERR(...) KR_LOG(kr_debug_print_krlacp, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define LACP_INFO(...) KR_LOG(kr_debug_print_krlacp, KR_PORT_LVL_INFO, __VA_ARGS__)
#define LACP_TRACE(...) KR_LOG(kr_debug_print_krlacp, KR_PORT_LVL_TRACE, __VA_ARGS__)

uint32_t lacp_offload_enabled = 0;
vmk_Lock kr_lacp_config_table_lock = nullptr;

namespace {

kr_lacp_port_t g_own_rows[KR_LACP_PORTS];
kr_lacp_port_t *g_rows = g_own_rows;

constexpr uint32_t kInbandLtl = KR_LTL_INBAND;
constexpr uint32_t kAgentSrcLtl = 11;
constexpr uint32_t kEgressOnly = 0x40000000;
constexpr uint8_t kUnsetMac[6] = {};

bool mac_eq(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, 6) == 0; }
// The identity of an actor or partner record: everything up to the state.
bool same_lag(const kr_lacp_info_t &a, const kr_lacp_info_t &b)
{
    return a.sys_priority == b.sys_priority && mac_eq(a.sys_mac, b.sys_mac) && a.key == b.key &&
           a.port_priority == b.port_priority && a.port_number == b.port_number;
}

uint32_t offload(void) { return kr_word_get(lacp_offload_enabled); }

// One information block of notification 19.
void put_info(uint8_t *out, const kr_lacp_info_t &i)
{
    kr_put_le16(out + KR_LACP_INFO_SYS_PRIORITY, i.sys_priority);
    memcpy(out + KR_LACP_INFO_SYS_MAC, i.sys_mac, 6);
    kr_put_le16(out + KR_LACP_INFO_KEY, i.key);
    kr_put_le16(out + KR_LACP_INFO_PORT_PRIORITY, i.port_priority);
    kr_put_le16(out + KR_LACP_INFO_PORT_NUMBER, i.port_number);
    out[KR_LACP_INFO_STATE] = i.state;
    out[KR_LACP_INFO_STATE + 1] = 0;
}

void config_lock(void)
{
    if (kr_lacp_config_table_lock == nullptr) return;
    vmk_SpinlockLock(kr_lacp_config_table_lock);
    wyr_platform_incr_rq9_lock_count(1, "kr_lacp_config_lock", __LINE__);
}
void config_unlock(void)
{
    if (kr_lacp_config_table_lock == nullptr) return;
    vmk_SpinlockUnlock(kr_lacp_config_table_lock);
    wyr_platform_incr_rq9_lock_count(-1, "kr_lacp_config_unlock", __LINE__);
}

// The uplink's own MAC, false when the port has none.
bool port_mac(uint32_t ltl, uint8_t mac[6])
{
    uint32_t len = 6;
    return kr_get_port_mac_addr(ltl, mac, &len) == 0 && !mac_eq(mac, kUnsetMac);
}

// A full copy of the frame with its whole length mapped, or null (logged).
kr_packet_ctx_t *copy_frame(kr_packet_ctx_t *ctx, uint32_t *failure)
{
    kr_packet_ctx_t *copy = kr_replicate_packet(ctx, -1);
    if (copy == nullptr) {
        LACP_ERR("%s:Failed to replicate packet.", "kr_lacp_enqueue_pdu");
        *failure = 0xFFFFFFFF;
        return nullptr;
    }
    if (copy->mapped_len < ctx->length || copy->length < KR_LACP_FRAME_SIZE) {
        LACP_ERR("%s : Mapped len %d, needed %d", "kr_lacp_enqueue_pdu", (int)copy->mapped_len, (int)ctx->length);
    } else if (kr_platform_packet_mac_header(copy->platform_pkt) == nullptr) {
        LACP_ERR("%s:Failed to get pointer to MAC Header for packet %p", "kr_lacp_enqueue_pdu",
                 (void *)copy->platform_pkt);
    } else {
        return copy;
    }
    kr_platform_free_packet(copy->platform_pkt);
    kr_free_packet(copy);
    return nullptr;
}

void set_source_mac(kr_packet_ctx_t *copy, const uint8_t *mac)
{
    memcpy(kr_platform_packet_mac_header(copy->platform_pkt) + 6, mac, 6);
    memcpy(copy->smac, mac, 6);
}

// The fields every generated frame gets; the copy is then queued.
void finish_and_queue(kr_packet_ctx_t *copy, const uint32_t p[7])
{
    copy->src_ltl = p[0];
    copy->act_src_ltl = p[1];
    copy->orig_src_ltl = p[2];
    copy->dest_ltl = p[3];
    copy->stage_mask = p[4];
    copy->list_stage_mask = p[5];
    copy->lacp_flags = (uint8_t)p[6];
    copy->no_learn = 0;
    copy->is_inband = 0;
    copy->unmatchable = 1;
    kr_enqueue_packet_context_list(copy);
}

// ---- Per direction ---------------------------------------------------------------------------

uint32_t headless_replay(kr_packet_ctx_t *ctx, uint32_t ltl)
{
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    uint8_t mac[6];
    if (row == nullptr) {
        LACP_ERR("LTL(%d):No LACP PDU Cache", (int)ltl);
    } else if (ctx->orig_src_ltl == 0) {
        LACP_INFO("(LTL %d):Not a PC member ==> skip LACP replay", (int)ltl);
    } else if (uint8_t st = row->upstream_pdu[0].state; (st & ~KR_LACP_STATE_ACTIVITY) != 0x3C) {
        LACP_INFO("(LTL %d):Upstream not channeling, State 0x%x ==> skip LACP replay", (int)ltl, st);
    } else if (!port_mac(ltl, mac)) {
        LACP_ERR("%s:Failed to get Source MAC for LTL %d", "kr_lacp_headless_mode", (int)ltl);
    } else {
        LACP_INFO("(LTL %d): Executing a LACP replay in headless mode", (int)ltl);
        // The host repeats what the upstream last agreed with it.
        const kr_lacp_info_t pdu[2] = {row->upstream_pdu[1], row->upstream_pdu[0]};
        const uint32_t params[7] = {kInbandLtl, kAgentSrcLtl, 0, ltl, kEgressOnly, kEgressOnly, 0};
        kr_lacp_enqueue_pdu(ctx, mac, params, pdu);
    }
    ctx->dest_ltl = 0;
    return 1;
}

// A marker request carries no actor or partner: it never replaces the records.
uint32_t from_upstream(kr_packet_ctx_t *ctx, uint32_t ltl, const kr_lacp_info_t pdu[2], bool marker)
{
    if ((ctx->lacp_flags & 0x3) != 0) {
        LACP_TRACE("(LTL %d) : Self sourced packet rx'ed, flags %x", (int)ltl, ctx->lacp_flags);
        return 0;
    }
    kr_lacp_port_t *row = marker ? nullptr : kr_lacp_get_port(ltl);
    if (row != nullptr) {
        row->upstream_pdu[0] = pdu[0];
        row->upstream_pdu[1] = pdu[1];
        memcpy(row->upstream_mac, ctx->smac, 6);
        if (kr_inb_mux_is_valid(0) && kr_inb_mux_version_get(0) == 1) {
            uint8_t one[4];
            kr_put_le32(one, 1);
            kr_set_port_is_lacp(ltl, one);
        }
    }
    if (offload() != 0 && marker) return 1;
    if (offload() != 0) {
        uint8_t notif[KR_LACP_PDU_NOTIF_SIZE];
        kr_put_le32(notif + KR_LACP_PDU_NOTIF_LTL, ltl);
        put_info(notif + KR_LACP_PDU_NOTIF_ACTOR, pdu[0]);
        put_info(notif + KR_LACP_PDU_NOTIF_PARTNER, pdu[1]);
        if (kr_dp_send_notify(KR_DP_NOTIFY_LACP_PDU, notif, sizeof notif) != 0)
            LACP_ERR("%s: Sending LACP PDU notfn failed for LTL %d", "kr_send_lacp_pdu_notification", (int)ltl);
        return 1;
    }
    if (!kr_inb_mux_is_valid(0)) {
        if (!marker) return headless_replay(ctx, ltl);
        ctx->dest_ltl = 0;
        return 1;
    }
    if (kr_lacp_upgrade_notify_needed(ltl) != 0) kr_lacp_upgrade_notify(ltl, ctx);
    return kr_is_lacp_allowed(ltl, KR_LACP_DIR_RX);
}

bool upgrade_in_progress(void)
{
    uint32_t st = kr_word_get(kr_card.upgrade_state);
    return st != 0 && st != 2;
}

uint32_t upgrade_replay(kr_packet_ctx_t *ctx, uint32_t ltl, const kr_lacp_info_t pdu[2])
{
    LACP_INFO("(LTL %d, DIR TX) : LACP Upgrade Replay needed", (int)ltl);
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("(LTL %d) : No PDU cache", (int)ltl);
        return 1;
    }
    const kr_lacp_info_t &upg = pdu[0];
    const kr_lacp_info_t &up_actor = row->upstream_pdu[0];
    const kr_lacp_info_t &up_partner = row->upstream_pdu[1];
    const kr_lacp_info_t &old_actor = row->dov_pdu[0];
    const kr_lacp_info_t &old_partner = row->dov_pdu[1];
    const char *refusal = nullptr;
    if (!same_lag(upg, old_actor))
        refusal = "LTL(%d) : Upg DOV LAG not matching Old DOV LAG";
    else if (!same_lag(upg, up_partner))
        refusal = "LTL(%d) : Upg DOV LAG not matching Upstream's PA LAG";
    else if (!same_lag(old_partner, up_actor))
        refusal = "LTL(%d) : Old DOV's PA LAG not matching Upstream's LAG";
    else if ((upg.state & KR_LACP_STATE_AGGREGATION) == 0)
        refusal = "LTL(%d) : Upgrade DOV not aggregating";
    else if ((up_actor.state & KR_LACP_STATE_AGGREGATION) == 0)
        refusal = "LTL(%d) : Upstream not aggreg";
    else if ((old_actor.state & KR_LACP_STATE_AGGREGATION) == 0)
        refusal = "LTL(%d) : Old DOV not aggreg";
    if (refusal != nullptr) {
        LACP_INFO(refusal, (int)ltl);
        LACP_INFO("(LTL %d) : No resp to Upgrade DOV's LACP PDU", (int)ltl);
        return 1;
    }
    kr_lacp_info_t out[2] = {up_actor, upg};
    if ((up_actor.state & KR_LACP_STATE_SYNC) == 0) {
        LACP_INFO("LTL(%d) : Upstream not yet in sync", (int)ltl);
    } else if ((upg.state & KR_LACP_STATE_SYNC) == 0) {
        LACP_INFO("LTL(%d) : Upgrade DOV not yet in sync", (int)ltl);
        out[0].state &= 0xC7;
    } else if ((upg.state & KR_LACP_STATE_COLLECTING) == 0) {
        LACP_INFO("LTL(%d) : Upgrade DOV not yet collecting", (int)ltl);
        out[0].state &= 0xDF;
    }
    LACP_TRACE("(LTL %d) : Sending Phased PDU to Upgrade DOV", (int)ltl);
    const uint32_t params[7] = {ltl, 0, 0, kInbandLtl, KR_STAGE_MASK_INIT, KR_STAGE_MASK_INIT, 1};
    kr_lacp_enqueue_pdu(ctx, row->upstream_mac, params, out);
    return 1;
}

uint32_t from_supervisor(kr_packet_ctx_t *ctx, uint32_t ltl, const uint8_t *dov_mac, const kr_lacp_info_t pdu[2],
                         bool marker)
{
    if (offload() != 0) {
        LACP_TRACE("LACP Offload Enabled: Dropping DOV PDU on LTL %d", (int)ltl);
        return 1;
    }
    bool upgrading = upgrade_in_progress();
    uint8_t sec_mac[6];
    bool from_upgrader = kr_inb_mux_mac_get(1, sec_mac) == 0 && mac_eq(sec_mac, dov_mac);
    uint8_t version = kr_inb_mux_get_version_from_mac(dov_mac);
    if (from_upgrader && upgrading && version == 0 && !marker) return upgrade_replay(ctx, ltl, pdu);
    if (!upgrading)
        LACP_TRACE("(LTL %d, DIR TX) : Upgrade not in prog, no replay", (int)ltl);
    else if (version != 0)
        LACP_TRACE("(LTL %d, DIR TX) : LACP PDU not from upgrade DOV, no replay", (int)ltl);
    if (kr_lacp_port_t *row = marker ? nullptr : kr_lacp_get_port(ltl)) {
        row->dov_pdu[0] = pdu[0];
        row->dov_pdu[1] = pdu[1];
    }
    return kr_is_lacp_allowed(ltl, KR_LACP_DIR_TX);
}

uint32_t from_agent(kr_packet_ctx_t *ctx, const kr_lacp_info_t pdu[2])
{
    uint32_t ltl = KR_LTL_ARP + (pdu[0].port_number & 0xFF);
    LACP_TRACE("%s: LTL = %d", "kr_lacp_tx_pdu_to_upstream", (int)ltl);
    if (kr_lacp_get_port(ltl) == nullptr) {
        LACP_ERR("%s:Not valid Physical LTL %d", "kr_lacp_tx_pdu_to_upstream", (int)ltl);
        return 1;
    }
    uint8_t vlan_buf[4];
    if (kr_get_port_native_vlan(ltl, vlan_buf) != 0) {
        LACP_ERR("Failed to get Native VLAN for LTL %d", (int)ltl);
        return 1;
    }
    uint8_t mac[6];
    if (!port_mac(ltl, mac)) {
        LACP_ERR("%s:Failed to get Source MAC for LTL %d", "kr_lacp_tx_pdu_to_upstream", (int)ltl);
        return 1;
    }
    uint32_t failure = 1;
    kr_packet_ctx_t *copy = copy_frame(ctx, &failure);
    if (copy == nullptr) return failure;
    set_source_mac(copy, mac);
    copy->vlan = (uint16_t)kr_get_le32(vlan_buf);
    const uint32_t params[7] = {kInbandLtl, kAgentSrcLtl, 0, ltl, kEgressOnly, kEgressOnly, 0};
    LACP_TRACE("%s, NEW LACP PKT : Src(%d), Dst(%d), VLAN(%d), FLAGS(%x)", "kr_lacp_tx_pdu_to_upstream",
               (int)kInbandLtl, (int)ltl, (int)copy->vlan, 0u);
    finish_and_queue(copy, params);
    ctx->dest_ltl = 0;
    return 1;
}

}  // namespace

// ---- The table ----------------------------------------------------------------------------------

void kr_lacp_set_db_ptr(kr_lacp_port_t *block) { g_rows = block != nullptr ? block : g_own_rows; }

void kr_lacp_db_init(void)
{
    memset(g_rows, 0, sizeof(kr_lacp_port_t) * KR_LACP_PORTS);
    kr_word_set(lacp_offload_enabled, 0);
}

int kr_lacp_table_init(void)
{
    kr_lacp_db_init();
    if (kr_bd_lock_create(&kr_lacp_config_table_lock, "kr_lacp_table_init", VMK_SPINLOCK, 2) != 0) {
        kr_lacp_config_table_lock = nullptr;
        LACP_ERR("%s: Failed to create the LACP configuration lock", __func__);
        return -1;
    }
    return 0;
}

void kr_lacp_table_exit(void)
{
    memset(g_rows, 0, sizeof(kr_lacp_port_t) * KR_LACP_PORTS);
    if (kr_lacp_config_table_lock != nullptr) {
        vmk_SpinlockDestroy(kr_lacp_config_table_lock);
        kr_lacp_config_table_lock = nullptr;
    }
}

kr_lacp_port_t *kr_lacp_get_port(uint32_t ltl)
{
    if (!kr_ltl_is_phys(ltl) || kr_get_valid_port_entry(ltl) == nullptr) return nullptr;
    return &g_rows[ltl - KR_LTL_PHYS_FIRST];
}

// ---- Frames -----------------------------------------------------------------------------------

uint32_t kr_lacp_input_agent(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) {
        LACP_ERR("%s:Packet pointer NULL !!", "kr_lacp_input");
        return 1;
    }
    if (!mac_eq(ctx->dmac, KR_LACP_MAC)) return 0;
    return kr_proc_lacp_pdu(ctx, KR_LACP_DIR_AGENT, nullptr);
}

uint32_t kr_proc_lacp_pdu(kr_packet_ctx_t *ctx, uint32_t dir, const uint8_t *dov_mac)
{
    if (ctx == nullptr) {
        LACP_ERR("%s: PACKET Pointer NULL !!", __func__);
        return 1;
    }
    uint32_t ltl = 0;
    if (dir == KR_LACP_DIR_RX)
        ltl = ctx->orig_src_ltl != 0 ? ctx->orig_src_ltl : ctx->src_ltl;
    else if (dir == KR_LACP_DIR_TX)
        ltl = ctx->dest_ltl;
    else if (dir == KR_LACP_DIR_AGENT)
        ltl = KR_LTL_ARP;
    ctx->unmatchable = 1;

    // kr_lacp_parse_pdu
    kr_lacp_info_t pdu[2] = {};
    uint8_t frame[KR_LACP_FRAME_SIZE];
    bool parsed = false;
    if (kr_platform_packet_mac_header(ctx->platform_pkt) == nullptr) {
        LACP_ERR("%s: NULL Packet", "kr_lacp_parse_pdu");
    } else {
        uint32_t len = kr_platform_packet_length(ctx->platform_pkt);
        parsed = len == KR_LACP_FRAME_SIZE && kr_platform_copy_unmapped(ctx->platform_pkt, len, 0, frame) == 0 &&
                 kr_lacp_decode_pdu(ltl, dir, frame, len, pdu) == 0;
        if (!parsed) LACP_ERR("(LTL %d):Failed to parse LACP PDU", (int)ltl);
    }
    if (!parsed) {
        LACP_ERR("(LTL %d) : Failed to parse LACP PDU for DIR %d, PKT LACP FLAGS %x", (int)ltl, (int)dir,
                 ctx->lacp_flags);
        return 1;
    }
    const bool marker = frame[KR_LACP_PDU_OFF] == 2;
    if (dir == KR_LACP_DIR_RX) return from_upstream(ctx, ltl, pdu, marker);
    if (dir == KR_LACP_DIR_TX && dov_mac != nullptr) return from_supervisor(ctx, ltl, dov_mac, pdu, marker);
    if (dir == KR_LACP_DIR_AGENT) return from_agent(ctx, pdu);
    return 0;
}

uint32_t kr_is_lacp_allowed(uint32_t ltl, uint32_t dir)
{
    const char *way = dir != 0 ? "TX" : "RX";
    if (!kr_ltl_is_phys(ltl)) {
        LACP_ERR("[%s] LACP PDU for Non Physical Port %d", way, (int)ltl);
        return 1;
    }
    if (kr_get_valid_port_entry(ltl) == nullptr) {
        LACP_ERR("%s:Failed to get Port Entry for LTL %d", __func__, (int)ltl);
        return 1;
    }
    uint32_t inb_ltl = 0;
    kr_inb_phys_find_first_port(&inb_ltl);
    uint32_t inb_in_pc = kr_inb_phys_get_pc_ltl() != 0 ? 1 : 0;
    LACP_TRACE("[%s] LACP PDU LTL %d :: inband_phys_ltl(%d), inband_in_pc(%d)", way, (int)ltl, (int)inb_ltl,
               (int)inb_in_pc);
    if (inb_in_pc == 0 && inb_ltl != 0 && ltl == inb_ltl) {
        LACP_INFO("[%s] : Dropping LACP PDU on LTL %d", way, (int)ltl);
        return 1;
    }
    return 0;
}

uint32_t kr_lacp_upgrade_notify_needed(uint32_t ltl)
{
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr || kr_word_get(row->upgrade_notify) == 0 || !kr_inb_mux_is_valid(1)) return 0;
    kr_word_set(row->upgrade_notify, 0);
    if (!upgrade_in_progress()) {
        LACP_TRACE("(LTL %d : Upgrade not in prog, no upgrade notify", (int)ltl);
        return 0;
    }
    LACP_INFO("(LTL %d): Upgrade notify needed", (int)ltl);
    return 1;
}

uint32_t kr_lacp_upgrade_notify(uint32_t ltl, kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) {
        LACP_ERR("Packet Context is NULL");
        return 0xFFFFFFFF;
    }
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("(LTL %d) : No PDU cache", (int)ltl);
        return 0xFFFFFFFF;
    }
    const kr_lacp_info_t pdu[2] = {row->upstream_pdu[0], row->dov_pdu[0]};
    const uint32_t params[7] = {ltl, 0, 0, kInbandLtl, KR_STAGE_MASK_INIT, KR_STAGE_MASK_INIT, 1};
    return kr_lacp_enqueue_pdu(ctx, row->upstream_mac, params, pdu);
}

uint32_t kr_lacp_enqueue_pdu(kr_packet_ctx_t *ctx, const uint8_t *mac, const uint32_t params[7],
                             const kr_lacp_info_t pdu[2])
{
    uint32_t failure = 0xFFFFFFFF;
    kr_packet_ctx_t *copy = copy_frame(ctx, &failure);
    if (copy == nullptr) return 0xFFFFFFFF;
    uint8_t *frame = kr_platform_packet_mac_header(copy->platform_pkt);
    if (kr_lacp_encode_pdu(pdu, frame + KR_LACP_PDU_OFF, KR_LACP_PDU_SIZE) != 0) {
        LACP_ERR("%s:Failed to generate LACP PDU buffer", __func__);
        kr_platform_free_packet(copy->platform_pkt);
        kr_free_packet(copy);
        return 0xFFFFFFFF;
    }
    set_source_mac(copy, mac);
    LACP_TRACE("NEW LACP PKT : Src(%d), Dst(%d), VLAN(%d), FLAGS(%x), is_inband(%d), act_src_ltl(%d)", (int)params[0],
               (int)params[3], (int)copy->vlan, params[6], 0, (int)params[1]);
    finish_and_queue(copy, params);
    return 0;
}

int kr_datapath_lacp_host_data_update(const uint8_t *buf)
{
    if (buf == nullptr ||
        kr_dp_send_notify(KR_DP_NOTIFY_LACP_HOST_DATA, const_cast<uint8_t *>(buf), KR_LACP_HOST_DATA_NOTIF_SIZE) != 0) {
        LACP_ERR("%s: Sending LACP host data update failed", __func__);
        return -1;
    }
    return 0;
}

// ---- Operations --------------------------------------------------------------------------------

int kr_lacp_tx_pdu(uint32_t, const void *frame, uint32_t *len)
{
    if (frame == nullptr || len == nullptr) {
        LACP_ERR("%s: Input Arg NULL", __func__);
        return KR_DPA_STATUS_BAD_ARG;
    }
    if (*len != KR_LACP_FRAME_SIZE) {
        LACP_ERR("LACP Payload buffer len not %d bytes", (int)KR_LACP_FRAME_SIZE);
        return KR_DPA_STATUS_BAD_ARG;
    }
    dravik_send_lacp_upstream(KR_LTL_ARP, frame, KR_LACP_FRAME_SIZE);
    return KR_DPA_STATUS_OK;
}

int kr_set_lacp_offload_state(uint32_t, const void *buf)
{
    if (buf == nullptr) {
        LACP_ERR("LACP State Argument NULL !! ");
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_word_set(lacp_offload_enabled, kr_get_le32(static_cast<const uint8_t *>(buf)));
    return KR_DPA_STATUS_OK;
}

int kr_get_lacp_offload_state(uint32_t, void *buf)
{
    if (buf == nullptr) {
        LACP_ERR("LACP State Argument NULL !! ");
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_put_le32(static_cast<uint8_t *>(buf), offload());
    return KR_DPA_STATUS_OK;
}

int kr_lacp_set_host_config(uint32_t ltl, const void *buf)
{
    if (buf == nullptr) {
        LACP_ERR("%s: NULL Arg for LTL %d", __func__, (int)ltl);
        return KR_DPA_STATUS_BAD_ARG;
    }
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("%s: Failed to get LACP Port for LTL %d", __func__, (int)ltl);
        return KR_DPA_STATUS_FAIL;
    }
    const uint8_t *b = static_cast<const uint8_t *>(buf);
    const uint32_t no = kr_get_le32(b), mode = kr_get_le32(b + 4), prio = kr_get_le32(b + 8);
    bool changed = false;
    config_lock();
    if (row->channel_no != no) {
        LACP_INFO("%s: Channel no changed for LTL %d", __func__, (int)ltl);
        changed = true;
    }
    if (row->channel_mode != mode) {
        LACP_INFO("%s: Channel mode changed for LTL %d", __func__, (int)ltl);
        changed = true;
    }
    if (row->port_priority != prio) {
        LACP_INFO("%s: Channel port priority changed for LTL %d", __func__, (int)ltl);
        changed = true;
    }
    row->channel_no = no;
    row->channel_mode = mode;
    row->port_priority = prio;
    config_unlock();
    if (!changed) {
        LACP_TRACE("%s: No change in LACP Config for LTL %d", __func__, (int)ltl);
    } else {
        LACP_INFO("Need to update host data for LTL %d", (int)ltl);
        krplatform_update_host_data();
    }
    return KR_DPA_STATUS_OK;
}

int kr_lacp_clear_host_config(uint32_t ltl)
{
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("%s: Failed to get LACP Port for LTL %d", __func__, (int)ltl);
        return KR_DPA_STATUS_FAIL;
    }
    config_lock();
    row->channel_no = 0;
    row->channel_mode = 0;
    row->port_priority = 0;
    config_unlock();
    return KR_DPA_STATUS_OK;
}

int kr_lacp_get_host_config(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("%s: Failed to get LACP Port for LTL %d", __func__, (int)ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    config_lock();
    kr_put_le32(b, row->channel_no);
    kr_put_le32(b + 4, row->channel_mode);
    kr_put_le32(b + 8, row->port_priority);
    config_unlock();
    return KR_DPA_STATUS_OK;
}

int kr_set_lacp_upgrade_notify(uint32_t ltl, const void *buf)
{
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("LTL %d not found :: failed to set Upgrade notify knob", (int)ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    if (buf == nullptr) {
        LACP_ERR("Upgrade Notify Argument is NULL");
        return KR_DPA_STATUS_FAIL;
    }
    kr_word_set(row->upgrade_notify, static_cast<const uint8_t *>(buf)[0]);
    return KR_DPA_STATUS_OK;
}

int kr_get_lacp_upgrade_notify(uint32_t ltl, void *buf)
{
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("LTL %d not found :: failed to get Upgrade notify knob", (int)ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    if (buf == nullptr) {
        LACP_ERR("Upgrade Notify Argument is NULL");
        return KR_DPA_STATUS_FAIL;
    }
    kr_put_le32(static_cast<uint8_t *>(buf), kr_word_get(row->upgrade_notify));
    return KR_DPA_STATUS_OK;
}

int kr_get_lacp_port_info(uint32_t ltl, void *buf)
{
    kr_lacp_port_t *row = kr_lacp_get_port(ltl);
    if (row == nullptr) {
        LACP_ERR("No LACP info for LTL %d", (int)ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    if (buf == nullptr) {
        LACP_ERR("NULL Argument for GET LACP INFO");
        return KR_DPA_STATUS_NO_ENTRY;
    }
    uint8_t *b = static_cast<uint8_t *>(buf);
    memset(b, 0, KR_LACP_PORT_INFO_SIZE);
    const kr_lacp_info_t *recs[4] = {&row->dov_pdu[0], &row->dov_pdu[1], &row->upstream_pdu[0],
                                     &row->upstream_pdu[1]};
    for (uint32_t i = 0; i < 4; i++) {
        uint8_t *r = b + i * KR_LACP_PORT_INFO_REC_SIZE;
        kr_put_le32(r + KR_LACP_PORT_INFO_REC_PRIORITY, recs[i]->sys_priority);
        memcpy(r + KR_LACP_PORT_INFO_REC_MAC, recs[i]->sys_mac, 6);
        kr_put_le32(r + KR_LACP_PORT_INFO_REC_KEY, recs[i]->key);
        kr_put_le32(r + KR_LACP_PORT_INFO_REC_PORT_PRIORITY, recs[i]->port_priority);
        kr_put_le32(r + KR_LACP_PORT_INFO_REC_PORT_NUMBER, recs[i]->port_number);
        r[KR_LACP_PORT_INFO_REC_STATE] = recs[i]->state;
    }
    return KR_DPA_STATUS_OK;
}
