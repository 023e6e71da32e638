// The stage table, the packet-list scheduler, its counters, control words and
// log, and the data-path operations that read and set them (KR_DATAPATH
// builds).
//
// Frames enter through kr_sched_packet_list: each gets a packet context and
// runs the pending stages of its 32-bit stage mask, lowest number first; the
// stage number is the bit. Stages are registered at the data path's start
// and removed at its stop only; the scheduler reads the table without a
// lock. A call runs in its caller's thread under the host's portset lock and
// uses only the tables of the processor it runs on. Counters, control words
// and log switches are shared between processors without a lock: relaxed
// atomics, each read or written whole; an exact count is not required.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "krpacket.h"
#include "krdpa_contract.h"

// The tables and counters below live in this module only: the frame path's
// stages reach them directly, not through the module's symbol table.
#define KR_SCHED_LOCAL __attribute__((visibility("hidden")))

extern uint32_t kr_debug_print_krsched;
extern uint32_t kr_debug_print_krsched_api;

// ---- Stage table ---------------------------------------------------------------------------

constexpr uint32_t KR_MAX_STAGES = 31;   // stages 0 to 30; bit 31 names no stage
constexpr uint32_t KR_STAGE_NAME_SIZE = 16;

// Results of a per-packet stage.
enum : uint32_t {
    KR_STAGE_CONTINUE = 0,
    KR_STAGE_DROP = 1,    // dest_ltl and stage_mask become 0
    KR_STAGE_STOP = 2,    // wait for group work, pending bits kept
};

typedef uint32_t (*kr_stage_func_t)(kr_packet_ctx_t *ctx);
// Runs once for a group; it puts the context back on a list or frees it.
typedef void (*kr_stage_midfunc_t)(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);
// 2 ends the list-stage walk of the group for this call.
typedef uint32_t (*kr_stage_listfunc_t)(kr_packet_ctx_t *ctx);

struct kr_stage_t {
    kr_stage_func_t func;
    kr_stage_midfunc_t midfunc;
    kr_stage_listfunc_t listfunc;
    char name[KR_STAGE_NAME_SIZE];
};

// Row 31 stays empty, so that the stage loop may read the row of any bit.
extern KR_SCHED_LOCAL kr_stage_t kr_stages[KR_MAX_STAGES + 1];

// One row of a stage counter table: calls, a counter nothing raises, calls
// that returned 2, drops charged to the stage.
struct kr_stage_stats_t {
    std::atomic<uint64_t> calls;
    std::atomic<uint64_t> unused;
    std::atomic<uint64_t> returned_2;
    std::atomic<uint64_t> drops;
};
extern KR_SCHED_LOCAL kr_stage_stats_t kr_stage_stats[KR_MAX_STAGES];
extern KR_SCHED_LOCAL kr_stage_stats_t kr_list_stage_stats[KR_MAX_STAGES];
extern KR_SCHED_LOCAL kr_stage_stats_t kr_middle_stage_stats[KR_MAX_STAGES];

// Registers the three functions (each may be null) and the name (null: empty;
// cut to 15 characters) of 'stage', replacing what was there (a warning per
// filled slot) and clearing its counters. 0, or -1 for a stage above 30.
int kr_sched_register_stage(uint32_t stage, const char *name, kr_stage_func_t func, kr_stage_listfunc_t listfunc,
                            kr_stage_midfunc_t midfunc);
// Empties the row (its counters stay). 0, or -1 for a stage above 30.
int kr_sched_deregister_stage(uint32_t stage);
// Zeroes the stage's rows of the three counter tables; above 30 ignored.
void kr_stage_stats_clear(uint32_t stage);

// ---- Control words ------------------------------------------------------------------------------

struct kr_sched_control_t {
    std::atomic<uint32_t> sched_enabled;     // 0: every list is freed on entry
    std::atomic<uint32_t> match_depth;
    std::atomic<uint32_t> match_enabled;
    std::atomic<uint32_t> match_vacl_flow;
    std::atomic<uint32_t> l2_lookup_only;
    std::atomic<uint32_t> aipc_list_stages;
    std::atomic<uint32_t> aipc_print;
    std::atomic<uint32_t> tx_list_limit;
    std::atomic<uint32_t> word8;             // 1; no reader or setter here
    std::atomic<uint32_t> ids_checks;
    std::atomic<uint32_t> persist_enabled;
    std::atomic<uint32_t> quick_match;
    std::atomic<uint32_t> ack_suppress;
};
extern KR_SCHED_LOCAL kr_sched_control_t kr_sched_control;

static inline uint32_t kr_sched_ctl(const std::atomic<uint32_t> &word) { return word.load(std::memory_order_relaxed); }

// ---- Counters --------------------------------------------------------------------------------------

// The scheduler's global counters, in the order of the statistics record.
enum kr_sched_stat_t : uint32_t {
    KR_STAT_LISTS_IN, KR_STAT_PKTS_IN, KR_STAT_LISTS_OUT, KR_STAT_PKTS_OUT,
    KR_STAT_MAX_LIST_IN, KR_STAT_MAX_LIST_OUT,
    KR_STAT_LISTS_CLONED, KR_STAT_PKTS_CLONED, KR_STAT_PKTS_REMAPPED, KR_STAT_IDS_TOO_SMALL,
    KR_STAT_REMAP_CLONE_FAIL, KR_STAT_REMAP_TOO_SMALL, KR_STAT_VLAN_DECAP_FAIL, KR_STAT_NO_MAPPED_HDR,
    KR_STAT_IDS_ACCESS_VLAN, KR_STAT_BD_INJ_DROPS, KR_STAT_BD_INJ_NON_VIRT,
    KR_STAT_IGMP_RX_PORT_ERR, KR_STAT_IGMP_RX_NON_CTRL, KR_STAT_IGMP_RX_DR, KR_STAT_IGMP_RX_BLK,
    KR_STAT_FLOOD_RX_DR, KR_STAT_FLOOD_RX_CTRL, KR_STAT_FLOOD_RX_BLK, KR_STAT_FLOOD_TX_DR, KR_STAT_FLOOD_TX_BLK,
    KR_STAT_VPC_BCAST_BLK, KR_STAT_VPC_BCAST_FWD, KR_STAT_VPC_SUBGRP_BLK, KR_STAT_VPC_UUCAST_BLK,
    KR_STAT_ISCSI_RX_BLK,
    KR_STAT_NEW_CTX, KR_STAT_CTX_REUSED, KR_STAT_CTX_TO_ACTIVE, KR_STAT_CTX_TO_COMPLETE,
    KR_STAT_TX_LISTS_SPLIT, KR_STAT_LISTS_DROPPED_DISABLED, KR_STAT_OUT_OF_CTX, KR_STAT_UNPARSEABLE,
    KR_STAT_NO_CTX_LISTS, KR_STAT_NO_SRC_PORT, KR_STAT_STAGE_LOST_PKTS, KR_STAT_INVALID_ACTIVE,
    KR_STAT_INVALID_COMPLETE, KR_STAT_FLOOD_LIST_CLONE_FAIL, KR_STAT_FLOOD_LIST_CLONE_FAIL_PKTS,
    KR_STAT_CTX_CLONE_FAIL, KR_STAT_NULL_LISTS_IN, KR_STAT_NULL_ACTIVE_LISTS, KR_STAT_NO_ACT_SRC_LTL,
    KR_STAT_INGRESS_PARSE_FAIL, KR_STAT_EGRESS_PARSE_FAIL, KR_STAT_TX_PKTS_DROPPED, KR_STAT_TX_LISTS_DROPPED,
    KR_STAT_ACTIVE_TAIL_MATCH, KR_STAT_COMPLETE_TAIL_MATCH, KR_STAT_ACTIVE_OTHER_MATCH,
    KR_STAT_COMPLETE_OTHER_MATCH, KR_STAT_TOTAL_CYCLES, KR_STAT_MAX_CYCLES,
    KR_STAT_UCAST_FLOOD, KR_STAT_BCAST_FLOOD, KR_STAT_MCAST_FLOOD, KR_STAT_FLOOD_NON_SC,
    KR_STAT_FLOOD_DA_NOT_FOUND, KR_STAT_SINGLE_DEST_FLOOD, KR_STAT_MULTI_DEST_FLOOD,
    KR_STAT_UPD_NO_TABLE, KR_STAT_UPD_NO_SPACE, KR_STAT_UPD_NO_ALLOC, KR_STAT_UPD_NO_INSERT,
    KR_STAT_ISCSI_UCAST_PIN, KR_STAT_ISCSI_FLOOD_PIN, KR_STAT_BEACONS_RX,
    KR_STAT_PORTBLOCK_INGRESS, KR_STAT_PORTBLOCK_UCAST_EGRESS, KR_STAT_PORTBLOCK_MDST_EGRESS,
    KR_STAT_IDS_DOUBLE_TAG, KR_STAT_IDS_803_LEN, KR_STAT_IDS_SNAP_ZERO_OUI, KR_STAT_IDS_IP_VERSION,
    KR_STAT_IDS_V4_CONSISTENCY, KR_STAT_IDS_V4_IHL, KR_STAT_IDS_V4_PAYLOAD, KR_STAT_IDS_V4_FRAG_DF,
    KR_STAT_IDS_V4_SA_BCAST, KR_STAT_IDS_V4_SA_LOCAL, KR_STAT_IDS_V4_DA_LOCAL, KR_STAT_IDS_V4_DA_ZERO,
    KR_STAT_IDS_V4_SA_EQ_DA, KR_STAT_IDS_V4_SA_CLASS_D, KR_STAT_IDS_V4_SA_CLASS_E, KR_STAT_IDS_V4_DA_CLASS_E,
    KR_STAT_VPC_INVALID_DESIG, KR_STAT_PERSIST_EXPIRED, KR_STAT_PERSIST_ALLOCATED, KR_STAT_QUICK_MATCHES,
    KR_STAT_ACK_SUPPRESSIONS,
    KR_STAT_COUNT
};

extern KR_SCHED_LOCAL std::atomic<uint64_t> kr_sched_stats[KR_STAT_COUNT];

// A plain, unlocked increment: relaxed load and store, never a locked add.
static inline void kr_sched_count(kr_sched_stat_t s, uint64_t n = 1)
{
    std::atomic<uint64_t> &c = kr_sched_stats[s];
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}
// The same for a counter word of a shared record (a port's receive, transmit
// and drop counters), which other processors raise and read at the same time.
template <typename T, typename V>
static inline void kr_count_add(T &field, V n)
{
    std::atomic_ref<T> c(field);
    c.store(c.load(std::memory_order_relaxed) + static_cast<T>(n), std::memory_order_relaxed);
}
static inline void kr_sched_count_max(kr_sched_stat_t s, uint64_t v)
{
    if (v > kr_sched_stats[s].load(std::memory_order_relaxed)) kr_sched_stats[s].store(v, std::memory_order_relaxed);
}
static inline uint64_t kr_sched_stat(kr_sched_stat_t s) { return kr_sched_stats[s].load(std::memory_order_relaxed); }

// The label the inspection tool prints for a counter ("" for the two
// unlabelled flood clone counters).
const char *kr_sched_stat_label(kr_sched_stat_t s);

// Drops per stage of each LTL 0 to 570; row 570 collects the multi-destination
// (flood) LTLs 569 to 4670. 128 bytes a row.
constexpr uint32_t KR_SCHED_PORT_ROWS = 571;
constexpr uint32_t KR_SCHED_MDST_ROW = 570;
struct kr_sched_port_stats_t {
    std::atomic<uint8_t> in_use;
    std::atomic<uint32_t> drops[KR_MAX_STAGES];
};
static_assert(sizeof(kr_sched_port_stats_t) == 128);
extern KR_SCHED_LOCAL kr_sched_port_stats_t kr_sched_port_stats[KR_SCHED_PORT_ROWS];

// Zeroes kr_sched_stats, the three stage counter tables and the port drops.
void kr_sched_stats_clear(void);
// Zeroes the port drops alone.
void kr_sched_port_stats_clear(void);

// ---- Per-processor context caches (their rules are the cache code's) -----------------------------

constexpr uint32_t KR_SCHED_MAX_CPUS = 100;   // processors at or above use no cache
struct kr_ctx_cache_t {
    kr_packet_ctx_t *slot[2];
    uint32_t count;
};
extern kr_packet_ctx_t *kr_static_contexts[KR_SCHED_MAX_CPUS];
extern kr_packet_ctx_t *kr_static_active_contexts[KR_SCHED_MAX_CPUS];
extern kr_ctx_cache_t kr_ctx_cache[KR_SCHED_MAX_CPUS];
extern uint64_t static_ctx_max_age;   // cycles per second / 32

// ---- The scheduler -----------------------------------------------------------------------------------

// Names the list call this thread is inside (0: none), so that stages may
// keep what holds for the rest of one list: its frames all come from one port.
// Initial-exec: a read is one load, not a call that costs the caller its registers.
[[gnu::tls_model("initial-exec")]] extern thread_local constinit uint64_t kr_sched_list_call;

// Sets the control words to their defaults, clears the tables and counters and
// registers the pipeline's stages 0, 1, 7, 18, 29, 21, 30. 0. First step of the
// data path's start.
int kr_scheduler_init(void);
// Disables the scheduler and removes the pipeline's stages. Last step of the stop.
void kr_scheduler_exit(void);

// Runs a list of host packets from one source port through the stages.
// 'src_stage' is 0 for lists from the host; for a re-scheduled list it is the
// recorded stage, and 'vlan_tci' (else unused, -1 for none) the recorded tag.
// Every packet ends transmitted, queued, held by a stage or freed. The caller
// holds the host's portset lock.
void kr_sched_packet_list(uint32_t src_ltl, vmk_PktList list, uint32_t src_stage, int32_t vlan_tci);

// For stages that make contexts of their own during a call: the context (one
// packet in platform_pkt) goes with its packet onto its active list when
// stages are pending, else onto its complete list. Without that list the
// packet and the context are freed. A null context is ignored.
void kr_enqueue_packet_context_list(kr_packet_ctx_t *ctx);

// Appends 'ctx' at the tail of 'list'. Inline: several times per frame.
inline void kr_ctx_list_append(kr_ctx_list_t *list, kr_packet_ctx_t *ctx)
{
    ctx->next = nullptr;
    if (list->tail != nullptr)
        list->tail->next = ctx;
    else
        list->head = ctx;
    list->tail = ctx;
}

// ---- Scheduler log ----------------------------------------------------------------------------------

enum kr_sched_event_t : uint32_t {
    KR_SCHED_EV_ZERO, KR_SCHED_EV_NONE, KR_SCHED_EV_ENTER, KR_SCHED_EV_PACKET, KR_SCHED_EV_MATCH_ACTIVE,
    KR_SCHED_EV_STAGE, KR_SCHED_EV_ADD_COMPLETE, KR_SCHED_EV_ADD_ACTIVE, KR_SCHED_EV_ACTIVE_LIST,
    KR_SCHED_EV_FLOOD_LIST, KR_SCHED_EV_ACTIVE_PACKET, KR_SCHED_EV_ACTIVE_MATCH, KR_SCHED_EV_COMPLETE_LIST,
    KR_SCHED_EV_LIST_STAGE, KR_SCHED_EV_DROP_LIST, KR_SCHED_EV_DROP_PACKET, KR_SCHED_EV_SEND_LIST,
    KR_SCHED_EV_SEND_PACKET, KR_SCHED_EV_EXIT, KR_SCHED_EV_Q_COMPLETE, KR_SCHED_EV_Q_ACTIVE,
    KR_SCHED_EV_MATCH_COMPL, KR_SCHED_EV_MIDDLE_STAGE,
    KR_SCHED_EV_COUNT
};

// The switches (0 at load, changed by operation 277 only). Callers test the
// master before they call a log function.
extern KR_SCHED_LOCAL std::atomic<uint32_t> kr_sched_log_enabled;
extern std::atomic<uint32_t> kr_sched_log_events_enabled;
extern std::atomic<uint32_t> kr_sched_log_pktlist_enabled;
extern std::atomic<uint32_t> kr_sched_log_pkt_enabled;
extern std::atomic<uint32_t> kr_sched_log_pktdata_enabled;
extern std::atomic<uint32_t> kr_sched_log_pktparse_enabled;
extern std::atomic<uint32_t> kr_sched_log_stage_enabled[KR_MAX_STAGES];

static inline bool kr_sched_logging(void) { return kr_sched_log_enabled.load(std::memory_order_relaxed) != 0; }

// The event's name; "" above 22.
const char *kr_sched_log_name(uint32_t event);
// Lines to the data-path log (module 2, debug class). 'result' -1: before the call.
void kr_sched_log_stage(uint32_t event, kr_packet_ctx_t *ctx, uint32_t stage, int32_t result);
void kr_sched_log_list_stage(uint32_t event, kr_packet_ctx_t *ctx, uint32_t stage, int32_t result);
void kr_sched_log_middle_stage(uint32_t event, kr_packet_ctx_t *ctx, uint32_t stage, int32_t result);
void kr_sched_log_packet(uint32_t event, vmk_PktList list, kr_packet_ctx_t *ctx);
void kr_sched_log_add_list(uint32_t event, kr_ctx_list_t *ctxlist, kr_packet_ctx_t *ctx);
void kr_sched_log_pktlist(uint32_t event, uint32_t ltl, vmk_PktList list);
void kr_sched_log_egress_list(uint32_t event, kr_packet_ctx_t *ctx);
void kr_sched_log_copy_list(uint32_t event, kr_packet_ctx_t *from, kr_packet_ctx_t *to);
void display_pktlist(vmk_PktList list);
void display_packet(vmk_PktHandle *pkt);
void kr_sched_pkt_data_print(vmk_PktHandle *pkt);

// ---- Operations ------------------------------------------------------------------------------------
// Called as handler(argument, buffer); each returns 0, 1 failure, 2 missing
// buffer or bad command, 4 number out of range. Buffers are the records below,
// little-endian, of exactly these sizes; the caller checks the size.

int kr_get_sched_control(uint32_t ident, void *buf);        // 272
int kr_get_sched_log(uint32_t ident, void *buf);            // 273
int kr_get_sched_stats(uint32_t ident, void *buf);          // 274
int kr_get_sched_stage(uint32_t stage, void *buf);          // 275
int kr_set_sched(uint32_t command, void *buf);              // 276
int kr_set_sched_log(uint32_t command, void *buf);          // 277
int kr_get_sched_port_info(uint32_t ltl, void *buf);        // 511
int kr_get_sched_mcast_port_info(uint32_t ident, void *buf);   // 512
int kr_get_sched_flood_port_info(uint32_t ident, void *buf);   // 513
int kr_get_sched_cycles_per_sec(uint32_t ident, void *buf);    // 588
int kr_get_sched_ids_state(uint32_t ident, void *buf);      // 608

// The offset of each counter in the statistics record (the two maxima are
// 32-bit fields at 40 and 44).
uint32_t kr_sched_stat_offset(kr_sched_stat_t s);
