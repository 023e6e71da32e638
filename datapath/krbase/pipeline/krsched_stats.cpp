// The scheduler's statistics, control and log operations, and the scheduler
// log itself: its switches, event names and the lines it writes.
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "rq9v.h"
#include "kr_platform_nic.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krpktlist_walk.h"
#include "krprint.h"
#include "krporttable.h"
#include "krsched.h"

uint32_t kr_debug_print_krsched_api = KR_DEBUG_DEFAULT;

std::atomic<uint32_t> kr_sched_log_enabled{0};
std::atomic<uint32_t> kr_sched_log_events_enabled{0};
std::atomic<uint32_t> kr_sched_log_pktlist_enabled{0};
std::atomic<uint32_t> kr_sched_log_pkt_enabled{0};
std::atomic<uint32_t> kr_sched_log_pktdata_enabled{0};
std::atomic<uint32_t> kr_sched_log_pktparse_enabled{0};
std::atomic<uint32_t> kr_sched_log_stage_enabled[KR_MAX_STAGES];

static inline uint32_t rd(const std::atomic<uint32_t> &w) { return w.load(std::memory_order_relaxed); }
static inline void wr(std::atomic<uint32_t> &w, uint32_t v) { w.store(v, std::memory_order_relaxed); }

// ---- Counter labels and record offsets ---------------------------------------------------------

static constexpr const char *kr_sched_stat_labels[KR_STAT_COUNT] = {
    "Packet lists in", "Packets in", "Packet lists out", "Packets out",
    "Max packet list size in", "Max packet list size out",
    "Packet lists cloned", "Packets cloned", "Packets remapped", "IDS Packets too small",
    "Remap clone failures", "Remap packets too small", "Packets failing VLAN decap", "Packets w/o mapped header",
    "IDS Access VLAN mismatch drops", "BD Injected Packet Drops", "BD Inj Pkts on Non-Virt Ports",
    "IGMP Rx FWD on port error", "IGMP Rx FWD on non-control port", "IGMP Rx FWD on DR port",
    "IGMP Rx BLK on non-DR port",
    "Flood Rx FWD on DR port", "Flood Rx FWD on control port", "Flood Rx BLK on  non-DR port",
    "Flood Tx FWD on DR port", "Flood Tx BLK on non-DR port",
    "vPC-HM BCast BLK non-desig SG", "vPC-HM BCast FWD desig SG", "vPC-HM BLK subgrp mismatch",
    "vPC-HM UUCAST BLK non-desig SG",
    "iSCSI Rx BLK on non-pin ltl",
    "New contexts allocated", "Contexts re-used", "Contexts added to active", "Contexts added to complete",
    "Transmit lists split", "Lists dropped while disabled", "Out of contexts", "Unparseable headers",
    "Context lists unavailable", "No source port entry", "Stage lost packets", "Invalid active list",
    "Invalid completed list", "", "",
    "Context clone failures", "Null packet lists in", "Null active packet lists", "Actual src ltl not available",
    "Ingress parse failures", "Egress parse failures", "Transmit packets dropped", "Transmit lists dropped",
    "Active tail matches", "Completion tail matches", "Active other matches",
    "Completion other matches", "Total cpu cycles", "Max cycles in one sched run",
    "Unicast Flood Decisions", "Broadcast Flood Decisions", "Multicast Flood Decisions", "Flood due to non-SC",
    "Floods due to DA not found", "Single Destination Floods", "Multiple Destination Floods",
    "Updates with No Table", "Updates with No Space", "Updates with No Alloc", "Updates with No Insert",
    "iSCSI Unicast Pin Decisions", "iSCSI Flood Pin Decisions", "Beacon packets received",
    "Portblock ingress drops", "Portblock unicast egress drops", "Portblock mult-dst egress drops",
    "IDS Double tag packet in trunk", "IDS 803 frame length", "IDS SNAP with zero OUI + length", "IDS L3 IP version",
    "IDS L3 v4 fields consistency", "IDS L3 v4 IHL < 5", "IDS L3 v4 payload length", "IDS L3 v4 frag_offset!=0 & DF=1",
    "IDS L3 v4 SA is broadcast", "IDS L3 v4 SA is localhost", "IDS L3 v4 DA is localhost", "IDS L3 v4 DA is zero",
    "IDS L3 v4 SA is equal to DA", "IDS L3 v4 SA is class D network", "IDS L3 v4 SA is class E network",
    "IDS L3 v4 DA is class E network",
    "vPC-HM invalid desig SG", "Persistent contexts expired", "Persistent contexts allocated", "Quick context matches",
    "Ack suppressions",
};

// The record: u32 version at 0; four u64 at 8; the two 32-bit maxima at 40
// and 44; the counters from "Packet lists cloned" on at 48 onwards; 30
// reserved u64 from 744; the last five from 984.
static constexpr uint32_t stat_offset(uint32_t s)
{
    if (s < KR_STAT_MAX_LIST_IN) return 8 + 8 * s;
    if (s == KR_STAT_MAX_LIST_IN) return 40;
    if (s == KR_STAT_MAX_LIST_OUT) return 44;
    if (s <= KR_STAT_IDS_V4_DA_CLASS_E) return 48 + 8 * (s - KR_STAT_LISTS_CLONED);
    return 984 + 8 * (s - KR_STAT_VPC_INVALID_DESIG);
}
static_assert(stat_offset(KR_STAT_ISCSI_RX_BLK) == 240);
static_assert(stat_offset(KR_STAT_FLOOD_LIST_CLONE_FAIL) == 352);
static_assert(stat_offset(KR_STAT_ACTIVE_TAIL_MATCH) == 432);
static_assert(stat_offset(KR_STAT_UPD_NO_TABLE) == 536);
static_assert(stat_offset(KR_STAT_IDS_803_LEN) == 624);
static_assert(stat_offset(KR_STAT_IDS_V4_DA_CLASS_E) == 736);
static_assert(stat_offset(KR_STAT_ACK_SUPPRESSIONS) == 1016);
static_assert(stat_offset(KR_STAT_COUNT - 1) + 8 == KR_SCHED_STATS_REC_SIZE);

uint32_t kr_sched_stat_offset(kr_sched_stat_t s) { return s < KR_STAT_COUNT ? stat_offset(s) : 0; }
const char *kr_sched_stat_label(kr_sched_stat_t s) { return s < KR_STAT_COUNT ? kr_sched_stat_labels[s] : ""; }

// ---- Operations -------------------------------------------------------------------------------------

int kr_get_sched_control(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *b = static_cast<uint8_t *>(buf);
    const kr_sched_control_t &c = kr_sched_control;
    b[0] = wyr_do_packet_list != 0 ? 1 : 0;
    b[1] = (uint8_t)rd(c.sched_enabled);
    b[2] = (uint8_t)rd(c.match_enabled);
    b[3] = (uint8_t)rd(c.match_vacl_flow);
    b[4] = (uint8_t)rd(c.l2_lookup_only);
    b[5] = (uint8_t)rd(c.aipc_list_stages);
    b[6] = (uint8_t)rd(c.aipc_print);
    b[7] = (uint8_t)rd(c.ids_checks);
    kr_put_le32(b + 8, rd(c.match_depth));
    kr_put_le32(b + 12, rd(c.tx_list_limit));
    kr_put_le32(b + 16, rd(c.persist_enabled));
    kr_put_le32(b + 20, rd(c.quick_match));
    kr_put_le32(b + 24, rd(c.ack_suppress));
    return 0;
}

int kr_get_sched_log(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *b = static_cast<uint8_t *>(buf);
    b[0] = (uint8_t)rd(kr_sched_log_enabled);
    b[1] = (uint8_t)rd(kr_sched_log_events_enabled);
    b[2] = (uint8_t)rd(kr_sched_log_pktlist_enabled);
    b[3] = (uint8_t)rd(kr_sched_log_pkt_enabled);
    b[4] = (uint8_t)rd(kr_sched_log_pktdata_enabled);
    b[5] = (uint8_t)rd(kr_sched_log_pktparse_enabled);
    return 0;
}

int kr_get_sched_stats(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint8_t *b = static_cast<uint8_t *>(buf);
    memset(b + 744, 0, 984 - 744);
    kr_put_le32(b, KR_SCHED_STATS_VERSION);
    for (uint32_t s = 0; s < KR_STAT_COUNT; s++) {
        uint64_t v = kr_sched_stat((kr_sched_stat_t)s);
        if (s == KR_STAT_MAX_LIST_IN || s == KR_STAT_MAX_LIST_OUT)
            kr_put_le32(b + stat_offset(s), (uint32_t)v);
        else
            kr_put_le64(b + stat_offset(s), v);
    }
    return 0;
}

int kr_get_sched_stage(uint32_t stage, void *buf)
{
    if (buf == nullptr) return 2;
    if (stage >= KR_MAX_STAGES) return 4;
    uint8_t *b = static_cast<uint8_t *>(buf);
    const kr_stage_t &row = kr_stages[stage];
    const kr_stage_stats_t &ps = kr_stage_stats[stage];
    const kr_stage_stats_t &ls = kr_list_stage_stats[stage];
    b[0] = (uint8_t)stage;
    b[1] = row.func != nullptr ? 1 : 0;
    b[2] = row.midfunc != nullptr ? 1 : 0;
    b[3] = row.listfunc != nullptr ? 1 : 0;
    kr_put_le64(b + 8, ps.calls.load(std::memory_order_relaxed));
    kr_put_le64(b + 16, ps.returned_2.load(std::memory_order_relaxed));
    kr_put_le64(b + 24, ps.drops.load(std::memory_order_relaxed));
    kr_put_le64(b + 32, ls.calls.load(std::memory_order_relaxed));
    kr_put_le64(b + 40, ls.returned_2.load(std::memory_order_relaxed));
    kr_put_le64(b + 48, ls.drops.load(std::memory_order_relaxed));
    kr_put_le64(b + 56, ps.unused.load(std::memory_order_relaxed));
    kr_put_le64(b + 64, ls.unused.load(std::memory_order_relaxed));
    kr_put_text(b + 72, 32, row.name);
    return 0;
}

static uint64_t value_of(const void *buf) { return kr_get_le64(static_cast<const uint8_t *>(buf)); }

int kr_set_sched(uint32_t command, void *buf)
{
    if (buf == nullptr) return 2;
    uint64_t v = value_of(buf);
    uint32_t on = v != 0 ? 1 : 0;
    kr_sched_control_t &c = kr_sched_control;
    switch (command) {
    case 1: wr(c.sched_enabled, on); break;
    case 2:
        if (v == 0) kr_platform_sched_old();
        else if (v == 1) kr_platform_sched_new();
        break;
    case 3: wr(c.match_enabled, on); break;
    case 4: wr(c.match_vacl_flow, on); break;
    case 5: wr(c.l2_lookup_only, on); break;
    case 6: wr(c.match_depth, (uint32_t)v); break;
    case 7: wr(c.tx_list_limit, (uint32_t)v); break;
    case 8: wr(c.aipc_list_stages, on); break;
    case 9: wr(c.aipc_print, on); break;
    case 10: kr_sched_stats_clear(); break;
    case 11: kr_sched_port_stats_clear(); break;
    case 12: wr(c.ids_checks, on); break;
    case 13: wr(c.persist_enabled, on); break;
    case 14: wr(c.quick_match, on); break;
    case 15: wr(c.ack_suppress, on); break;
    default: return 2;   // 0 and above 15
    }
    return 0;
}

// The master follows what is on: any dump turns on the event lines too.
static void kr_sched_log_recompute(void)
{
    if (rd(kr_sched_log_pktlist_enabled) || rd(kr_sched_log_pkt_enabled) || rd(kr_sched_log_pktdata_enabled) ||
        rd(kr_sched_log_pktparse_enabled)) {
        wr(kr_sched_log_events_enabled, 1);
        wr(kr_sched_log_enabled, 1);
        return;
    }
    uint32_t master = rd(kr_sched_log_events_enabled);
    for (const std::atomic<uint32_t> &s : kr_sched_log_stage_enabled) master |= rd(s);
    wr(kr_sched_log_enabled, master != 0 ? 1 : 0);
}

int kr_set_sched_log(uint32_t command, void *buf)
{
    if (buf == nullptr) return 2;
    uint32_t on = value_of(buf) != 0 ? 1 : 0;
    switch (command) {
    case 0:
        for (std::atomic<uint32_t> *w : {&kr_sched_log_events_enabled, &kr_sched_log_pktlist_enabled,
                                         &kr_sched_log_pkt_enabled, &kr_sched_log_pktdata_enabled,
                                         &kr_sched_log_pktparse_enabled})
            wr(*w, on);
        for (std::atomic<uint32_t> &s : kr_sched_log_stage_enabled) wr(s, on);
        if (on)
            wr(kr_sched_log_enabled, 1);
        else
            kr_sched_log_recompute();
        return 0;
    case 1: wr(kr_sched_log_events_enabled, on); break;
    case 2:
        wr(kr_sched_log_pktlist_enabled, on);
        if (on) {
            wr(kr_sched_log_events_enabled, 1);
            wr(kr_sched_log_enabled, 1);
        }
        break;
    case 3: wr(kr_sched_log_pkt_enabled, on); break;
    case 4: wr(kr_sched_log_pktdata_enabled, on); break;
    case 5: wr(kr_sched_log_pktparse_enabled, on); break;
    default:
        if (command < 6 || command > 36) return 2;
        wr(kr_sched_log_stage_enabled[command - 6], 1);
        break;
    }
    kr_sched_log_recompute();
    return 0;
}

// The port record: the LTL, then per stage 'registered' and the drops.
static void kr_fill_port_rec(uint8_t *b, uint32_t ltl, uint32_t row)
{
    kr_put_le32(b, ltl);
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) {
        b[4 + 8 * s] = kr_stages[s].func != nullptr ? 1 : 0;
        kr_put_le32(b + 4 + 8 * s + 4, kr_sched_port_stats[row].drops[s].load(std::memory_order_relaxed));
    }
}
static_assert(4 + 8 * KR_MAX_STAGES == KR_SCHED_PORT_REC_SIZE);

int kr_get_sched_port_info(uint32_t ltl, void *buf)
{
    if (buf == nullptr) return 2;
    if (ltl > KR_MAX_LTL) return 4;
    kr_fill_port_rec(static_cast<uint8_t *>(buf), ltl, ltl);
    return 0;
}

int kr_get_sched_mcast_port_info(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    kr_fill_port_rec(static_cast<uint8_t *>(buf), 0xFFFFFFFF, KR_SCHED_MDST_ROW);
    return 0;
}

int kr_get_sched_flood_port_info(uint32_t ident, void *buf) { return kr_get_sched_mcast_port_info(ident, buf); }

int kr_get_sched_cycles_per_sec(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    uint64_t freq = kr_platform_cycles_per_second();
    KR_LOG(kr_debug_print_krsched_api, KR_LVL_DEBUG, "%s: %lu", __func__, (unsigned long)freq);
    // Never a zero divisor for the reader.
    kr_put_le64(static_cast<uint8_t *>(buf), freq != 0 ? freq : 1);
    return freq != 0 ? 0 : 1;
}

int kr_get_sched_ids_state(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    *static_cast<uint8_t *>(buf) = (uint8_t)rd(kr_sched_control.ids_checks);
    return 0;
}

// ---- The scheduler log --------------------------------------------------------------------------------

static constexpr const char *kr_sched_event_names[KR_SCHED_EV_COUNT] = {
    "Zero", "None", "Enter", "Packet", "MatchActive", "Stage", "AddComplete", "AddActive", "ActiveList",
    "FloodList", "ActivePacket", "ActiveMatch", "CompleteList", "ListStage", "DropList", "DropPacket",
    "SendList", "SendPacket", "Exit", "Q-Complete", "Q-Active", "MatchCompl", "MiddleStage",
};

const char *kr_sched_log_name(uint32_t event) { return event < KR_SCHED_EV_COUNT ? kr_sched_event_names[event] : ""; }

#define SCHED_LOG(...) kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, __VA_ARGS__)

// "%p" of a packet, or "(NULL)".
struct kr_ptr_text_t {
    char text[24];
    explicit kr_ptr_text_t(const void *p)
    {
        if (p == nullptr)
            snprintf(text, sizeof text, "(NULL)");
        else
            snprintf(text, sizeof text, "%p", p);
    }
};

static const char *stage_name(uint32_t stage) { return stage < KR_MAX_STAGES ? kr_stages[stage].name : "null"; }

static void kr_log_stage_line(uint32_t event, kr_packet_ctx_t *ctx, uint32_t stage, int32_t result, uint32_t remaining)
{
    kr_ptr_text_t pkt(ctx != nullptr ? ctx->platform_pkt : nullptr);
    if (result == -1)
        SCHED_LOG("SCHED %s: %d (%s) packet %s about to run remaining %x", kr_sched_log_name(event), (int)stage,
                  stage_name(stage), pkt.text, remaining);
    else
        SCHED_LOG("SCHED %s: %d (%s) packet %s returned %d remaining %x", kr_sched_log_name(event), (int)stage,
                  stage_name(stage), pkt.text, (int)result, remaining);
}

void kr_sched_log_stage(uint32_t event, kr_packet_ctx_t *ctx, uint32_t stage, int32_t result)
{
    if (rd(kr_sched_log_events_enabled))
        kr_log_stage_line(event, ctx, stage, result, ctx != nullptr ? ctx->stage_mask : 0);
    if (rd(kr_sched_log_pktparse_enabled) && ctx != nullptr) kr_packet_print_parse(ctx);
}

void kr_sched_log_list_stage(uint32_t event, kr_packet_ctx_t *ctx, uint32_t stage, int32_t result)
{
    if (rd(kr_sched_log_events_enabled))
        kr_log_stage_line(event, ctx, stage, result, ctx != nullptr ? ctx->list_stage_mask : 0);
    if (rd(kr_sched_log_pktparse_enabled) && ctx != nullptr) kr_packet_print_parse(ctx);
}

void kr_sched_log_middle_stage(uint32_t event, kr_packet_ctx_t *ctx, uint32_t stage, int32_t result)
{
    if (stage >= KR_MAX_STAGES) return;
    kr_ptr_text_t pkt(ctx != nullptr ? ctx->platform_pkt : nullptr);
    uint32_t remaining = ctx != nullptr ? ctx->mid_stage_mask : 0;
    if (result == -1)
        SCHED_LOG("SCHED %s: %d (%s) packet %s about to run. Remaining %x", kr_sched_log_name(event), (int)stage,
                  stage_name(stage), pkt.text, remaining);
    else
        SCHED_LOG("SCHED %s: %d (%s) packet %s returned %d. Remaining %x", kr_sched_log_name(event), (int)stage,
                  stage_name(stage), pkt.text, (int)result, remaining);
}

void kr_sched_log_packet(uint32_t event, vmk_PktList list, kr_packet_ctx_t *ctx)
{
    kr_ptr_text_t pkt(ctx != nullptr ? ctx->platform_pkt : nullptr);
    SCHED_LOG("SCHED %s: pktlist %p  packet %s  length %d  vlan %d", kr_sched_log_name(event), static_cast<void *>(list),
              pkt.text, ctx != nullptr ? (int)ctx->length : -1, ctx != nullptr ? (int)ctx->vlan : -1);
    display_packet(ctx != nullptr ? ctx->platform_pkt : nullptr);
}

void kr_sched_log_add_list(uint32_t event, kr_ctx_list_t *ctxlist, kr_packet_ctx_t *ctx)
{
    kr_ptr_text_t pkt(ctx != nullptr ? ctx->platform_pkt : nullptr);
    SCHED_LOG("SCHED %s: ctxlist %p  packet %s", kr_sched_log_name(event), static_cast<void *>(ctxlist), pkt.text);
    display_packet(ctx != nullptr ? ctx->platform_pkt : nullptr);
}

void kr_sched_log_pktlist(uint32_t event, uint32_t ltl, vmk_PktList list)
{
    SCHED_LOG("SCHED %s: pktlist %p  size %d LTL %d", kr_sched_log_name(event), static_cast<void *>(list),
              list != nullptr ? (int)kr_platform_pktlist_size(list) : 0, (int)ltl);
    display_pktlist(list);
}

void kr_sched_log_egress_list(uint32_t event, kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    SCHED_LOG("SCHED %s: pktlist %p  size %d  vlan %d  tag_needed %d LTL %d", kr_sched_log_name(event),
              static_cast<void *>(ctx->pktlist), ctx->pktlist != nullptr ? (int)kr_platform_pktlist_size(ctx->pktlist) : 0,
              (int)ctx->vlan, (int)ctx->hw_tag, (int)ctx->dest_ltl);
    display_pktlist(ctx->pktlist);
}

void kr_sched_log_copy_list(uint32_t event, kr_packet_ctx_t *from, kr_packet_ctx_t *to)
{
    kr_ptr_text_t a(from != nullptr ? from->pktlist : nullptr);
    kr_ptr_text_t b(to != nullptr ? to->pktlist : nullptr);
    SCHED_LOG("SCHED %s: copy list %s to %s", kr_sched_log_name(event), from != nullptr ? a.text : "null",
              to != nullptr ? b.text : "null");
    if (from != nullptr && from->platform_pkt != nullptr) display_pktlist(from->pktlist);
    if (to != nullptr && to->platform_pkt != nullptr) display_pktlist(to->pktlist);
}

void kr_sched_pkt_data_print(vmk_PktHandle *pkt)
{
    if (pkt == nullptr) {
        SCHED_LOG("print_data: NULL packet data - can't print");
        return;
    }
    uint8_t *frame = kr_platform_packet_mac_header(pkt);
    if (frame == nullptr) {
        SCHED_LOG("NULL packet data - can't print");
        return;
    }
    uint32_t n = kr_platform_packet_buffer_length(pkt);
    uint32_t mapped = kr_platform_packet_mapped_length(pkt);
    uint32_t len = kr_platform_packet_length(pkt);
    if (mapped < n) n = mapped;
    if (len < n) n = len;
    if (n > 64) n = 64;
    krprint_hex(frame, (int)n, 4, 1);
}

static void kr_log_pkt_info(vmk_PktHandle *pkt)
{
    char info[120];
    kr_platform_pkt_info(pkt, info, sizeof info);
    SCHED_LOG("Pkt Info: %s", info);
}

void display_packet(vmk_PktHandle *pkt)
{
    if (pkt == nullptr) {
        SCHED_LOG("display_packet: NULL pkt - can't print");
        return;
    }
    if (!rd(kr_sched_log_pkt_enabled)) return;
    kr_log_pkt_info(pkt);
    kr_sched_pkt_data_print(pkt);
}

void display_pktlist(vmk_PktList list)
{
    if (list == nullptr) {
        SCHED_LOG("display_pktlist: NULL pktlist - can't print");
        return;
    }
    bool consistent = kr_platform_pktlist_check(nullptr, list) != 0;
    if (consistent && !rd(kr_sched_log_pktlist_enabled)) return;
    char info[120];
    kr_platform_pktlist_info(list, info, sizeof info);
    SCHED_LOG("List Info: %s", info);
    bool data = !consistent || rd(kr_sched_log_pkt_enabled) != 0;
    // A broken list is walked no further than its count says.
    uint32_t left = kr_platform_pktlist_size(list);
    kr_pktlist_walk walk(list);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr && left > 0; p = walk.next(), left--) {
        kr_log_pkt_info(p);
        if (data) kr_sched_pkt_data_print(p);
    }
}
