// The stage table and the packet-list scheduler: contexts for a list of
// frames from one port, the per-packet stage loop with its drop accounting,
// the active pass (middle stages and splits), the list stages of finished
// groups, and the scheduler's start and stop.
#include "krsched.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kr_platform.h"
#include "krlog.h"
#include "krporttable.h"
#include <cstdint>
#include "krpacket.h"
#include "krgroup.h"
#include "krparse.h"
#include "krsched_cache.h"
#include "krport_ingress.h"
#include "krl2_lookup.h"
#include "krflood.h"
#include "krport_egress.h"
#include "krport_egress_list.h"
#include "krarp.h"
#include "krlisp.h"

uint32_t kr_debug_print_krsched = KR_DEBUG_DEFAULT;

kr_stage_t kr_stages[KR_MAX_STAGES + 1];
kr_stage_stats_t kr_stage_stats[KR_MAX_STAGES];
kr_stage_stats_t kr_list_stage_stats[KR_MAX_STAGES];
kr_stage_stats_t kr_middle_stage_stats[KR_MAX_STAGES];
kr_sched_control_t kr_sched_control;
std::atomic<uint64_t> kr_sched_stats[KR_STAT_COUNT];
kr_sched_port_stats_t kr_sched_port_stats[KR_SCHED_PORT_ROWS];
constinit thread_local uint64_t kr_sched_list_call = 0;
static std::atomic<uint64_t> kr_sched_list_calls{0};
// The rows with a per-packet and with a list function, for a list call's
// tally of calls.
static std::atomic<uint32_t> kr_stage_func_bits{0};
static std::atomic<uint32_t> kr_stage_list_bits{0};

kr_packet_ctx_t *kr_static_contexts[KR_SCHED_MAX_CPUS];
kr_packet_ctx_t *kr_static_active_contexts[KR_SCHED_MAX_CPUS];
kr_ctx_cache_t kr_ctx_cache[KR_SCHED_MAX_CPUS];
uint64_t static_ctx_max_age;

#define SCHED_ERR(...) KR_LOG(kr_debug_print_krsched, KR_LVL_LOG, __VA_ARGS__)
#define SCHED_DEBUG(...) KR_LOG(kr_debug_print_krsched, KR_LVL_DEBUG, __VA_ARGS__)

// Bit positions of the masks; bit 31 names no stage.
static inline uint32_t lowest_bit(uint32_t mask) { return (uint32_t)__builtin_ctz(mask); }

static inline void stat_inc(std::atomic<uint64_t> &c) { c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

// ---- Stage table -------------------------------------------------------------------------------

void kr_stage_stats_clear(uint32_t stage)
{
    if (stage >= KR_MAX_STAGES) return;
    for (kr_stage_stats_t *table : {kr_stage_stats, kr_list_stage_stats, kr_middle_stage_stats}) {
        kr_stage_stats_t &row = table[stage];
        row.calls.store(0, std::memory_order_relaxed);
        row.unused.store(0, std::memory_order_relaxed);
        row.returned_2.store(0, std::memory_order_relaxed);
        row.drops.store(0, std::memory_order_relaxed);
    }
}

static void kr_stage_bits_set(uint32_t stage, bool func, bool listfunc)
{
    uint32_t bit = 1u << stage;
    if (func)
        kr_stage_func_bits.fetch_or(bit, std::memory_order_relaxed);
    else
        kr_stage_func_bits.fetch_and(~bit, std::memory_order_relaxed);
    if (listfunc)
        kr_stage_list_bits.fetch_or(bit, std::memory_order_relaxed);
    else
        kr_stage_list_bits.fetch_and(~bit, std::memory_order_relaxed);
}

int kr_sched_register_stage(uint32_t stage, const char *name, kr_stage_func_t func, kr_stage_listfunc_t listfunc,
                            kr_stage_midfunc_t midfunc)
{
    if (stage >= KR_MAX_STAGES) {
        SCHED_ERR("SCHED_INVAL_STAGE Invalid stage %d registered", (int)stage);
        return -1;
    }
    kr_stage_t &row = kr_stages[stage];
    if (row.func != nullptr) SCHED_ERR("SCHED_INVAL_STAGE Stage %d function already reg'd", (int)stage);
    if (row.listfunc != nullptr) SCHED_ERR("SCHED_INVAL_STAGE Stage %d listfunc already reg'd", (int)stage);
    if (row.midfunc != nullptr) SCHED_ERR("SCHED_INVAL_STAGE Stage %d midfunc already reg'd", (int)stage);
    kr_stage_stats_clear(stage);
    memset(row.name, 0, sizeof row.name);
    if (name != nullptr) memcpy(row.name, name, strnlen(name, KR_STAGE_NAME_SIZE - 1));
    row.func = func;
    row.listfunc = listfunc;
    row.midfunc = midfunc;
    kr_stage_bits_set(stage, func != nullptr, listfunc != nullptr);
    return 0;
}

int kr_sched_deregister_stage(uint32_t stage)
{
    if (stage >= KR_MAX_STAGES) {
        SCHED_ERR("SCHED_INVAL_STAGE Invalid stage %d registered", (int)stage);
        return -1;
    }
    kr_stage_t &row = kr_stages[stage];
    if (row.func == nullptr) SCHED_ERR("SCHED_INVAL_STAGE Stage %d func not registered", (int)stage);
    row.func = nullptr;
    row.listfunc = nullptr;
    row.midfunc = nullptr;
    memset(row.name, 0, sizeof row.name);
    kr_stage_bits_set(stage, false, false);
    return 0;
}

// ---- Counters --------------------------------------------------------------------------------------

void kr_sched_port_stats_clear(void)
{
    for (kr_sched_port_stats_t &row : kr_sched_port_stats) {
        row.in_use.store(0, std::memory_order_relaxed);
        for (std::atomic<uint32_t> &d : row.drops) d.store(0, std::memory_order_relaxed);
    }
}

void kr_sched_stats_clear(void)
{
    for (std::atomic<uint64_t> &c : kr_sched_stats) c.store(0, std::memory_order_relaxed);
    for (uint32_t s = 0; s < KR_MAX_STAGES; s++) kr_stage_stats_clear(s);
    kr_sched_port_stats_clear();
}

// ---- Start and stop ---------------------------------------------------------------------------------

// The pipeline's own stages, in the order the start registers them.
struct kr_pipeline_stage_t {
    uint32_t stage;
    const char *name;
    kr_stage_func_t func;
    kr_stage_listfunc_t listfunc;
    kr_stage_midfunc_t midfunc;
};
static const kr_pipeline_stage_t kr_pipeline_stages[] = {
    {0, "Ingress", kr_port_ingress_stage, kr_port_ingress_list_stage, nullptr},
    {1, "ARP", kr_arp_input, nullptr, nullptr},
    {7, "Layer2", kr_layer2_lookup, nullptr, nullptr},
    {18, "Flood", kr_flood_stage, nullptr, nullptr},
    {29, "Egress DMAC REWR", kr_port_dmac_rewrite_stage, nullptr, kr_port_dmac_rewrite_mid_stage},
    {21, "EgressSetup", kr_egress_setup_stage, nullptr, nullptr},
    {30, "Egress", kr_port_egress_stage, kr_port_egress_list_stage, nullptr},
};

static void kr_sched_control_defaults(void)
{
    kr_sched_control_t &c = kr_sched_control;
    c.sched_enabled.store(1, std::memory_order_relaxed);
    c.match_depth.store(4, std::memory_order_relaxed);
    c.match_enabled.store(1, std::memory_order_relaxed);
    c.match_vacl_flow.store(0, std::memory_order_relaxed);
    c.l2_lookup_only.store(0, std::memory_order_relaxed);
    c.aipc_list_stages.store(0, std::memory_order_relaxed);
    c.aipc_print.store(0, std::memory_order_relaxed);
    c.tx_list_limit.store(0x1000000, std::memory_order_relaxed);
    c.word8.store(1, std::memory_order_relaxed);
    c.ids_checks.store(1, std::memory_order_relaxed);
    c.persist_enabled.store(1, std::memory_order_relaxed);
    c.quick_match.store(1, std::memory_order_relaxed);
    c.ack_suppress.store(0, std::memory_order_relaxed);
}

int kr_scheduler_init(void)
{
    static_ctx_max_age = kr_platform_cycles_per_second() / 32;
    memset(kr_static_contexts, 0, sizeof kr_static_contexts);
    memset(kr_static_active_contexts, 0, sizeof kr_static_active_contexts);
    memset(kr_ctx_cache, 0, sizeof kr_ctx_cache);
    memset(kr_stages, 0, sizeof kr_stages);
    kr_stage_func_bits.store(0, std::memory_order_relaxed);
    kr_stage_list_bits.store(0, std::memory_order_relaxed);
    for (const kr_pipeline_stage_t &s : kr_pipeline_stages)
        kr_sched_register_stage(s.stage, s.name, s.func, s.listfunc, s.midfunc);
    kr_sched_stats_clear();
    kr_sched_control_defaults();
    return 0;
}

void kr_scheduler_exit(void)
{
    kr_sched_control.sched_enabled.store(0, std::memory_order_relaxed);
    for (uint32_t stage : {0u, 1u, 7u, 18u, 21u, 29u, 30u}) kr_sched_deregister_stage(stage);
}

// ---- Context lists ---------------------------------------------------------------------------------

// A list of 32 broadcast frames keeps 256 contexts live at once, more than
// the first-level cache holds: the passes fetch the next context's lines
// while they work on the current one. The address is only computed, never
// read, so the end of a list (null) needs no test.
[[gnu::always_inline]] static inline void kr_prefetch_at(const kr_packet_ctx_t *ctx, size_t off)
{
    __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(ctx) + off));
}

// What a split and its first stages read of an active context.
[[gnu::always_inline]] static inline void kr_prefetch_active(const kr_packet_ctx_t *ctx)
{
    kr_prefetch_at(ctx, offsetof(kr_packet_ctx_t, next));
    kr_prefetch_at(ctx, offsetof(kr_packet_ctx_t, length));
    kr_prefetch_at(ctx, offsetof(kr_packet_ctx_t, mid_stage_mask));
    kr_prefetch_at(ctx, offsetof(kr_packet_ctx_t, flood_pending));
    kr_prefetch_at(ctx, KR_PACKET_CTX_LIST_OFFSET);
}

// What the last pass reads of a complete group before its list stages.
[[gnu::always_inline]] static inline void kr_prefetch_complete(const kr_packet_ctx_t *ctx)
{
    kr_prefetch_at(ctx, offsetof(kr_packet_ctx_t, next));
    kr_prefetch_at(ctx, offsetof(kr_packet_ctx_t, list_stage_mask));
    kr_prefetch_at(ctx, offsetof(kr_packet_ctx_t, saved_list_stage_mask));
    kr_prefetch_at(ctx, KR_PACKET_CTX_LIST_OFFSET);
}

static kr_packet_ctx_t *kr_ctx_list_pop(kr_ctx_list_t *list)
{
    kr_packet_ctx_t *ctx = list->head;
    if (ctx == nullptr) return nullptr;
    list->head = ctx->next;
    if (list->head == nullptr) list->tail = nullptr;
    ctx->next = nullptr;
    return ctx;
}

void kr_enqueue_packet_context_list(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    ctx->pktlist = kr_packet_embedded_list(ctx);
    kr_platform_pktlist_clear(ctx->pktlist);
    ctx->list_pkts = 0;
    ctx->list_bytes = 0;
    kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
    ctx->list_pkts = 1;
    ctx->list_bytes = ctx->length;
    kr_ctx_list_t *list = ctx->stage_mask != 0 ? ctx->active_list : ctx->complete_list;
    if (list == nullptr) {
        SCHED_ERR("SCHED_NO_LIST %s Warning: no list", __func__);
        kr_sched_count(KR_STAT_NO_CTX_LISTS);
        kr_platform_pktlist_free(ctx->pktlist);
        kr_free_packet(ctx);
        return;
    }
    kr_ctx_list_append(list, ctx);
}

// ---- One call -------------------------------------------------------------------------------------

namespace {

// What a call of more than one frame counts, added to the shared counters
// once at its end. It starts once a second frame is to run the stages; until
// then the counters are raised at once. Only a row with a function can have
// calls: the rows that had one at the start or have one at the end are added.
struct kr_call_tally_t {
    bool on = false;
    uint32_t stage_seen;
    uint32_t list_seen;
    uint32_t to_active;
    uint32_t to_complete;
    uint32_t lists_out;
    uint32_t max_out;
    uint64_t pkts_out;
    uint32_t stage_calls[KR_MAX_STAGES];
    uint32_t list_calls[KR_MAX_STAGES];
};

// The state of one scheduler call.
// A processor's caches belong to one scheduler call at a time. A host that
// runs more threads than it has processors gives some of them one processor,
// and a call nested in another's stage runs on the same one: a call that
// finds its processor's caches in use takes none and goes to the pool.
std::atomic<bool> kr_sched_cpu_busy[KR_SCHED_MAX_CPUS];

struct kr_sched_cpu_claim {
    uint32_t cpu;
    explicit kr_sched_cpu_claim(uint32_t c)
        : cpu(c < KR_SCHED_MAX_CPUS && !kr_sched_cpu_busy[c].exchange(true, std::memory_order_acquire) ? c
                                                                                                          : KR_SCHED_MAX_CPUS)
    {
    }
    ~kr_sched_cpu_claim()
    {
        if (cpu < KR_SCHED_MAX_CPUS) kr_sched_cpu_busy[cpu].store(false, std::memory_order_release);
    }
    kr_sched_cpu_claim(const kr_sched_cpu_claim &) = delete;
    kr_sched_cpu_claim &operator=(const kr_sched_cpu_claim &) = delete;
};

struct kr_sched_call_t {
    uint32_t cpu = 0;
    uint32_t src_ltl = 0;
    uint32_t in_pkts = 0;                   // size of the list received
    uint64_t start = 0;
    vmk_PktList input = nullptr;
    kr_ctx_list_t active{};
    kr_ctx_list_t complete{};
    kr_packet_ctx_t *spare = nullptr;       // reusable context left by the previous packet
    kr_packet_ctx_t *candidate = nullptr;   // quick-match candidate
    kr_call_tally_t tally;
};

inline void stat_add(std::atomic<uint64_t> &c, uint64_t n)
{
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

[[gnu::noinline]] void kr_tally_start(kr_call_tally_t &t)
{
    t.on = true;
    t.stage_seen = kr_stage_func_bits.load(std::memory_order_relaxed);
    t.list_seen = kr_stage_list_bits.load(std::memory_order_relaxed);
    t.to_active = 0;
    t.to_complete = 0;
    t.lists_out = 0;
    t.max_out = 0;
    t.pkts_out = 0;
    memset(t.stage_calls, 0, sizeof t.stage_calls);
    memset(t.list_calls, 0, sizeof t.list_calls);
}

[[gnu::noinline]] void kr_tally_flush(const kr_call_tally_t &t)
{
    for (uint32_t m = t.stage_seen | kr_stage_func_bits.load(std::memory_order_relaxed); m != 0; m &= m - 1) {
        uint32_t s = lowest_bit(m);
        if (s < KR_MAX_STAGES && t.stage_calls[s] != 0) stat_add(kr_stage_stats[s].calls, t.stage_calls[s]);
    }
    for (uint32_t m = t.list_seen | kr_stage_list_bits.load(std::memory_order_relaxed); m != 0; m &= m - 1) {
        uint32_t s = lowest_bit(m);
        if (s < KR_MAX_STAGES && t.list_calls[s] != 0) stat_add(kr_list_stage_stats[s].calls, t.list_calls[s]);
    }
    if (t.to_active != 0) kr_sched_count(KR_STAT_CTX_TO_ACTIVE, t.to_active);
    if (t.to_complete != 0) kr_sched_count(KR_STAT_CTX_TO_COMPLETE, t.to_complete);
    if (t.lists_out != 0) {
        kr_sched_count(KR_STAT_LISTS_OUT, t.lists_out);
        kr_sched_count(KR_STAT_PKTS_OUT, t.pkts_out);
        kr_sched_count_max(KR_STAT_MAX_LIST_OUT, t.max_out);
    }
}

bool kr_is_aipc(const kr_packet_ctx_t *ctx)
{
    return (ctx->src_ltl >= 8 && ctx->src_ltl <= 10) || ctx->dest_ltl == 10;
}

[[gnu::cold]] [[gnu::noinline]] void kr_charge_drop(kr_packet_ctx_t *ctx, uint32_t stage, uint32_t dest_before)
{
    if (stage >= KR_MAX_STAGES) return;
    uint32_t row = KR_SCHED_PORT_ROWS;
    if (stage <= 18) {
        if (ctx->src_ltl <= KR_SCHED_MDST_ROW) row = ctx->src_ltl;
    } else if (dest_before <= KR_MAX_LTL) {
        row = dest_before;
    } else if (dest_before <= 4670) {
        row = KR_SCHED_MDST_ROW;
    }
    if (row < KR_SCHED_PORT_ROWS) {
        kr_sched_port_stats_t &r = kr_sched_port_stats[row];
        r.in_use.store(1, std::memory_order_relaxed);
        std::atomic<uint32_t> &d = r.drops[stage];
        d.store(d.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    stat_inc(kr_stage_stats[stage].drops);
}

// The per-packet stage loop and its drop accounting; kTally: the calls are
// counted in the call's tally, else at once.
template <bool kLogging, bool kTally>
[[gnu::always_inline]] inline void kr_stage_loop(kr_packet_ctx_t *ctx, kr_call_tally_t *tally)
{
    // The mask stays in a register between stages; only a stage that ran
    // can have changed the context's copy.
    uint32_t mask = ctx->stage_mask;
    if (mask == 0) return;
    uint64_t s;
    uint32_t dest_before;
    do {
        s = (uint64_t)__builtin_ctzll(mask);
        mask &= mask - 1;   // the lowest bit off
        ctx->stage_mask = mask;
        dest_before = ctx->dest_ltl;
        kr_stage_func_t func = kr_stages[s].func;   // null for bit 31
        if (func == nullptr) continue;
        if (kTally)
            tally->stage_calls[s]++;
        else
            stat_inc(kr_stage_stats[s].calls);
        if (kLogging) kr_sched_log_stage(KR_SCHED_EV_STAGE, ctx, (uint32_t)s, -1);
        uint32_t r = func(ctx);
        if (kLogging) kr_sched_log_stage(KR_SCHED_EV_STAGE, ctx, (uint32_t)s, r == KR_STAGE_STOP ? 2 : 0);
        if (r != KR_STAGE_CONTINUE) [[unlikely]] {
            if (r == KR_STAGE_STOP) {
                stat_inc(kr_stage_stats[s].returned_2);
                return;
            }
            if (r == KR_STAGE_DROP) {
                ctx->dest_ltl = 0;
                ctx->stage_mask = 0;
            }
        }
        mask = ctx->stage_mask;
    } while (mask != 0);
    if (ctx->dest_ltl == 0) [[unlikely]] kr_charge_drop(ctx, (uint32_t)s, dest_before);
}

// Out of line, the loop has the registers to itself.
template <bool kLogging, bool kTally>
[[gnu::noinline]] void kr_run_stages_as(kr_packet_ctx_t *ctx, kr_call_tally_t *tally)
{
    kr_stage_loop<kLogging, kTally>(ctx, tally);
}

// The stage loop of a context of a group being split; once the call
// tallies its counts, these calls go there too.
[[gnu::always_inline]] inline void kr_run_stages(kr_packet_ctx_t *ctx, kr_call_tally_t &tally)
{
    if (kr_sched_logging()) [[unlikely]]
        kr_run_stages_as<true, false>(ctx, nullptr);
    else if (tally.on)
        kr_run_stages_as<false, true>(ctx, &tally);
    else
        kr_run_stages_as<false, false>(ctx, nullptr);
}

// The list stages of a group below stage 'below' (KR_MAX_STAGES: all),
// lowest first; a result of 2 ends the walk.
template <bool kLogging, bool kTally>
[[gnu::always_inline]] inline void kr_list_stage_loop(kr_packet_ctx_t *ctx, uint32_t below, kr_call_tally_t *tally)
{
    // As in the stage loop, the mask is read back only after a stage ran.
    uint32_t mask = ctx->list_stage_mask;
    while (mask != 0) {
        uint32_t s = lowest_bit(mask);
        if (s >= KR_MAX_STAGES || s >= below) break;
        mask &= mask - 1;
        ctx->list_stage_mask = mask;
        kr_stage_listfunc_t func = kr_stages[s].listfunc;
        if (func == nullptr) continue;
        if (kTally)
            tally->list_calls[s]++;
        else
            stat_inc(kr_list_stage_stats[s].calls);
        if (kLogging) kr_sched_log_list_stage(KR_SCHED_EV_LIST_STAGE, ctx, s, -1);
        uint32_t r = func(ctx);
        if (kLogging) kr_sched_log_list_stage(KR_SCHED_EV_LIST_STAGE, ctx, s, r == 2 ? 2 : 0);
        if (r == 2) [[unlikely]] {
            stat_inc(kr_list_stage_stats[s].returned_2);
            break;
        }
        mask = ctx->list_stage_mask;
    }
}

template <bool kLogging, bool kTally>
[[gnu::noinline]] void kr_run_list_stages_as(kr_packet_ctx_t *ctx, uint32_t below, kr_call_tally_t *tally)
{
    kr_list_stage_loop<kLogging, kTally>(ctx, below, tally);
}

void kr_run_list_stages(kr_packet_ctx_t *ctx, uint32_t below)
{
    if (kr_sched_logging()) [[unlikely]]
        kr_run_list_stages_as<true, false>(ctx, below, nullptr);
    else
        kr_run_list_stages_as<false, false>(ctx, below, nullptr);
}

// A context whose packet a stage took or freed: it is reused.
[[gnu::cold]] [[gnu::noinline]] void kr_place_lost(kr_sched_call_t &call, kr_packet_ctx_t *ctx)
{
    kr_sched_count(KR_STAT_STAGE_LOST_PKTS);
    if (call.spare == nullptr)
        call.spare = ctx;
    else
        kr_sched_release_context(call.cpu, ctx);
}

[[gnu::cold]] [[gnu::noinline]] void kr_aipc_print(const kr_sched_call_t &call, const kr_packet_ctx_t *ctx)
{
    kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "AIPC Packet src %d dest %d vlan %d length %d stages %x inpackets %d",
                (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)ctx->vlan, (int)ctx->length, ctx->stage_mask,
                (int)call.in_pkts);
}

[[gnu::cold]] [[gnu::noinline]] void kr_aipc_list_stages(kr_sched_call_t &call, kr_packet_ctx_t *ctx)
{
    kr_run_list_stages(ctx, KR_MAX_STAGES);
    if (call.spare == nullptr)
        call.spare = ctx;
    else
        kr_sched_release_context(call.cpu, ctx);
}

// Places a context after its stage loop. 'pass1' marks the first pass.
[[gnu::always_inline]] inline void kr_place_ctx(kr_sched_call_t &call, kr_packet_ctx_t *ctx, bool pass1, bool logging)
{
    if (ctx->platform_pkt == nullptr) [[unlikely]] {
        kr_place_lost(call, ctx);
        return;
    }
    kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
    ctx->list_pkts++;
    ctx->list_bytes += ctx->length;
    // The switches first: they are off, and the test of the ports is not free.
    if (pass1 && kr_sched_ctl(kr_sched_control.aipc_print) && kr_is_aipc(ctx)) [[unlikely]]
        kr_aipc_print(call, ctx);
    if (ctx->stage_mask != 0) {
        if (pass1) ctx->sched_state = 2;
        kr_ctx_list_append(&call.active, ctx);
        if (call.tally.on)
            call.tally.to_active++;
        else
            kr_sched_count(KR_STAT_CTX_TO_ACTIVE);
        if (logging) [[unlikely]]
            kr_sched_log_add_list(KR_SCHED_EV_ADD_ACTIVE, &call.active, ctx);
        return;
    }
    if (pass1 && kr_sched_ctl(kr_sched_control.aipc_list_stages) && kr_is_aipc(ctx)) [[unlikely]] {
        kr_aipc_list_stages(call, ctx);
        return;
    }
    kr_ctx_list_append(&call.complete, ctx);
    if (call.tally.on)
        call.tally.to_complete++;
    else
        kr_sched_count(KR_STAT_CTX_TO_COMPLETE);
    if (logging) [[unlikely]]
        kr_sched_log_add_list(KR_SCHED_EV_ADD_COMPLETE, &call.complete, ctx);
    if (pass1) call.candidate = ctx;
}

// The same for a context of a group being split.
void kr_place(kr_sched_call_t &call, kr_packet_ctx_t *ctx, bool pass1)
{
    kr_place_ctx(call, ctx, pass1, kr_sched_logging());
}

void kr_pass1(kr_sched_call_t &call, kr_port_entry_t *port, uint32_t unmatchable_src, uint32_t src_stage,
              int32_t vlan_tci)
{
    bool quick = kr_sched_ctl(kr_sched_control.quick_match) != 0;
    vmk_PktHandle *pkt;
    vmk_PktHandle *next = nullptr;   // the first frame after a run
    while ((pkt = next != nullptr ? next : kr_platform_pktlist_dequeue(call.input, nullptr)) != nullptr) {
        next = nullptr;
        int32_t removed_tci = -1;
        if (quick && call.candidate != nullptr) {
            if (kr_quick_match(call.candidate, &pkt, port, &removed_tci)) continue;
            if (pkt == nullptr) continue;
        }
        kr_packet_ctx_t *ctx = call.spare;
        if (ctx != nullptr) {
            call.spare = nullptr;
            kr_init_packet_context(ctx);
            kr_packet_setup_context(ctx, pkt, call.src_ltl);
            kr_sched_count(KR_STAT_CTX_REUSED);
        } else {
            ctx = call.cpu < KR_SCHED_MAX_CPUS ? kr_sched_take_spare(call.cpu) : nullptr;
            if (ctx == nullptr) ctx = kr_alloc_packet_context();
            if (ctx == nullptr) {
                kr_platform_free_packet(pkt);
                continue;
            }
            kr_packet_setup_context(ctx, pkt, call.src_ltl);
            kr_sched_count(KR_STAT_NEW_CTX);
        }
        ctx->src_stage = src_stage;
        ctx->active_list = &call.active;
        ctx->complete_list = &call.complete;
        int32_t tci = src_stage != 0 ? vlan_tci : removed_tci;
        const uint32_t parsed = kr_packet_parse_basic_told(ctx, port, unmatchable_src, tci);
        if (parsed == 1) {
            kr_platform_free_packet(ctx->platform_pkt);
            ctx->platform_pkt = nullptr;
            call.spare = ctx;
            continue;
        }
        bool logging = kr_sched_logging();
        if (logging) [[unlikely]]
            kr_sched_log_packet(KR_SCHED_EV_PACKET, call.input, ctx);
        if (kr_sched_find_and_add(ctx, &call.active, &call.complete)) {
            call.spare = ctx;
            // A run of the next frames, when no quick match could take them
            // (the frame was parsed without a tag: the caller gives none).
            if (parsed == KR_PARSE_ONE_PASS && call.complete.tail != nullptr &&
                kr_sched_run_may_follow(call.complete.tail) && !kr_platform_pktlist_is_empty(call.input) &&
                !(quick && call.candidate != nullptr && kr_quick_match_may_take(call.candidate)))
                next = kr_sched_repeat_run(ctx, pkt, call.complete.tail, call.input);
            continue;
        }
        if (logging) [[unlikely]] {
            kr_run_stages_as<true, false>(ctx, nullptr);
        } else if (call.tally.on) {
            kr_run_stages_as<false, true>(ctx, &call.tally);
        } else {
            // The first frame that runs the stages counts their calls at
            // once; when more follow, they are tallied.
            kr_run_stages_as<false, false>(ctx, nullptr);
            if (call.in_pkts > 1) kr_tally_start(call.tally);
        }
        kr_place_ctx(call, ctx, true, logging);
    }
}

// The groups of the active list that a split's frames may join: those its
// own frames queued there, after 'after' (the list's tail when the split
// began, null when it was empty). A group queued before the split waits with
// frames that came after the split group's (a later group of their flow, a
// flood's next copies): a frame that joined it would leave behind them.
[[gnu::always_inline]] inline kr_ctx_list_t kr_split_joinable(const kr_sched_call_t &call, const kr_packet_ctx_t *after)
{
    kr_packet_ctx_t *head = after != nullptr ? after->next : call.active.head;
    return head != nullptr ? kr_ctx_list_t{head, call.active.tail} : kr_ctx_list_t{};
}

// The split of a group of one packet, taken off its list: the group's own
// context goes on with it, as the last packet of a split does.
[[gnu::always_inline]] inline void kr_split_lone(kr_sched_call_t &call, kr_packet_ctx_t *group, vmk_PktHandle *pkt,
                                                 const kr_packet_ctx_t *after, bool logging)
{
    group->list_pkts = 0;
    group->list_bytes = 0;
    kr_sched_count(KR_STAT_CTX_REUSED);
    if (call.spare != nullptr) {
        kr_free_packet(call.spare);
        call.spare = nullptr;
    }
    // A fresh flood copy has that packet bound already.
    bool bound = false;
    if (group->flood_kept == KR_FLOOD_KEPT_FRESH_COPY) {
        group->flood_kept = 0;
        bound = pkt == group->platform_pkt;
    }
    if (!bound) kr_packet_setup_context(group, pkt, group->src_ltl);
    kr_sched_reopen(group);   // its frame's group, like every group its split makes
    group->active_list = &call.active;
    group->complete_list = &call.complete;
    if (logging) kr_sched_log_packet(KR_SCHED_EV_ACTIVE_PACKET, call.input, group);
    kr_ctx_list_t joinable = kr_split_joinable(call, after);
    if (kr_sched_find_and_add(group, &joinable, &call.complete)) {
        call.spare = group;   // the spare there was went back above
        return;
    }
    kr_run_stages(group, call.tally);
    kr_place_ctx(call, group, false, kr_sched_logging());
}

void kr_split_many(kr_sched_call_t &call, kr_packet_ctx_t *group, const kr_packet_ctx_t *after, bool logging);

// Splits a group into one context per packet, each going on from the
// group's remaining stages.
[[gnu::always_inline]] inline void kr_split(kr_sched_call_t &call, kr_packet_ctx_t *group)
{
    bool logging = kr_sched_logging();
    const kr_packet_ctx_t *after = call.active.tail;
    // The packet of a group of one (each flood copy of a lone frame) needs
    // no trip through the input list: it would be the last and only one
    // there, as the first pass and every split leave that list empty.
    if (kr_platform_pktlist_size(group->pktlist) == 1) [[likely]] {
        vmk_PktHandle *only = kr_platform_pktlist_head(group->pktlist);
        if (only != nullptr) [[likely]] {
            kr_platform_pktlist_clear(group->pktlist);   // as the dequeue of its one packet leaves it
            kr_split_lone(call, group, only, after, logging);
            return;
        }
    }
    kr_split_many(call, group, after, logging);
}

// The split of a tunnel group (its packets wrapped or stripped by a middle
// function, so alike in every header the stages read): once a copy of the
// group has joined the complete list's tail, the group the first packets
// made, every later packet would join it the same way, as long as the
// comparison reads nothing of the packet's own. It then reads only the
// copy's fields, which are the group's, and the packet's length and mapped
// length: a packet whose lengths pass joins the tail at once, counted as the
// search counts it, and its copy is never made.
struct kr_tail_join_t {
    kr_packet_ctx_t *tail = nullptr;
    uint32_t min_mapped = 0;
};

// Whether 'copy', which has just joined 'tail' without decoding a header,
// lets the packets after it join in its place.
kr_tail_join_t kr_tail_join_for(const kr_packet_ctx_t *group, const kr_packet_ctx_t *copy, kr_packet_ctx_t *tail)
{
    if (tail->platform_pkt == nullptr || copy->hdrs_parsed != group->hdrs_parsed || copy->l2_valid != group->l2_valid ||
        copy->l3_valid != group->l3_valid || copy->l4_valid != group->l4_valid)
        return {};
    // A copy takes the decoded fields of the headers its group holds valid:
    // an IPv4 frame's (with its transport header or not), or none. The
    // packets must keep them valid, which their mapped length decides.
    const bool ip = group->l2_valid && group->l3_valid == KR_L3_VALID_IPV4;
    if (!ip && (group->l2_valid || group->l3_valid || group->l4_valid)) return {};
    uint32_t min_mapped = tail->hdr_len;
    if (ip) min_mapped = std::max<uint32_t>({min_mapped, group->l4_offset, group->hdr_len});
    const uint32_t used = tail->hdrs_used;
    if (used != 0) {
        // The headers the comparison would decode, as headers_agree asks for them.
        const bool udp = tail->ip_proto == 17;
        uint32_t need = used & KR_HDR_L2 ? KR_HDR_L2 : 0;
        if (tail->rx_type == KR_RX_TYPE_IPV4) {
            need |= (used & KR_HDR_L3 ? KR_HDR_L3 : 0) | (used & KR_HDR_L4 ? KR_HDR_L4 : 0);
        } else if (tail->rx_type == KR_RX_TYPE_ARP && (used & KR_HDR_L3) != 0) {
            return {};   // compared from the packets' bytes
        }
        if ((used & KR_HDR_DHCP) != 0 && udp && tail->l4_dport != KR_L2LISP_UDP_DPORT) {
            if ((group->pkt_flags & KR_PKT_DHCP_VALID) == 0) return {};
            need |= KR_HDR_DHCP;
        }
        if ((used & KR_HDR_L2LISP) != 0 && udp && tail->l4_dport == KR_L2LISP_UDP_DPORT) need |= KR_HDR_L2LISP;
        if ((need != 0 && !ip) || ((need & KR_HDR_L4) != 0 && !group->l4_valid)) return {};
        if ((need & ~group->hdrs_parsed) != 0) return {};
    }
    return {tail, min_mapped};
}

// The packet joins the tail as its copy would have; false when its lengths
// would give that copy another verdict, or the log, turned on meanwhile,
// wants the lines of its join.
[[gnu::always_inline]] inline bool kr_tail_join(const kr_tail_join_t &j, vmk_PktHandle *pkt)
{
    if (!kr_platform_packet_live(pkt) || kr_sched_ctl(kr_sched_control.match_enabled) == 0 || kr_sched_logging())
        return false;
    const uint32_t len = kr_platform_packet_length(pkt);
    if (len <= KR_VLAN_SHORT_LEN || std::min<uint32_t>(kr_platform_packet_mapped_length(pkt), 0xFFFF) < j.min_mapped)
        return false;
    kr_platform_pktlist_enqueue(j.tail->pktlist, pkt, nullptr);
    j.tail->list_pkts++;
    j.tail->list_bytes += len;
    kr_sched_count(KR_STAT_COMPLETE_TAIL_MATCH);
    return true;
}

// The split of a group of several packets (or none).
[[gnu::noinline]] void kr_split_many(kr_sched_call_t &call, kr_packet_ctx_t *group, const kr_packet_ctx_t *after,
                                     bool logging)
{
    if (group->flood_kept == KR_FLOOD_KEPT_FRESH_COPY) group->flood_kept = 0;
    kr_platform_pktlist_append(call.input, group->pktlist);
    group->list_pkts = 0;
    group->list_bytes = 0;
    if (kr_platform_pktlist_is_empty(call.input)) {
        // A group left without packets (a persistent active context nobody
        // joined) would be placed nowhere: it goes back to be reused.
        kr_sched_release_context(call.cpu, group);
        return;
    }
    vmk_PktHandle *pkt;
    // Only a tunnel group's later packets may join without their copies.
    const bool tunnel = !logging && (group->lisp_flags & (LISP_ENCAPSULATED | LISP_DECAPSULATED)) != 0;
    kr_tail_join_t join;
    while ((pkt = kr_platform_pktlist_dequeue(call.input, nullptr)) != nullptr) {
        kr_packet_ctx_t *ctx;
        const bool last = kr_platform_pktlist_is_empty(call.input);
        if (join.tail != nullptr && !last && kr_tail_join(join, pkt)) continue;
        if (last) {
            ctx = group;
            kr_sched_reopen(ctx);
            kr_sched_count(KR_STAT_CTX_REUSED);
            if (call.spare != nullptr) {
                kr_free_packet(call.spare);
                call.spare = nullptr;
            }
        } else if (call.spare != nullptr) {
            ctx = call.spare;
            call.spare = nullptr;
            kr_init_packet_context(ctx);
            kr_copy_packet_context(ctx, group);
        } else {
            ctx = kr_alloc_and_copy_packet_context(group);
            if (ctx == nullptr) {
                kr_platform_free_packet(pkt);
                continue;
            }
            kr_sched_count(KR_STAT_NEW_CTX);
        }
        kr_packet_setup_context(ctx, pkt, ctx->src_ltl);
        ctx->active_list = &call.active;
        ctx->complete_list = &call.complete;
        if (logging) kr_sched_log_packet(KR_SCHED_EV_ACTIVE_PACKET, call.input, ctx);
        kr_packet_ctx_t *tail = tunnel ? call.complete.tail : nullptr;
        const uint32_t tail_pkts = tail != nullptr ? tail->list_pkts : 0;
        join.tail = nullptr;
        kr_ctx_list_t joinable = kr_split_joinable(call, after);
        if (kr_sched_find_and_add(ctx, &joinable, &call.complete)) {
            if (tail != nullptr && !last && tail->list_pkts == tail_pkts + 1) join = kr_tail_join_for(group, ctx, tail);
            if (call.spare == nullptr)
                call.spare = ctx;
            else
                kr_sched_release_context(call.cpu, ctx);
            continue;
        }
        kr_run_stages(ctx, call.tally);
        kr_place(call, ctx, false);
    }
}

void kr_pass2(kr_sched_call_t &call)
{
    bool logging = kr_sched_logging();
    while (call.active.head != nullptr) {
        kr_prefetch_active(call.active.head->next);
        kr_packet_ctx_t *ctx = kr_ctx_list_pop(&call.active);
        if (logging) kr_sched_log_pktlist(KR_SCHED_EV_ACTIVE_LIST, ctx->src_ltl, ctx->pktlist);
        if (ctx->pktlist == nullptr) {
            SCHED_DEBUG("Scheduler - NULL Active context pktlist");
            kr_free_packet(ctx);
            kr_sched_count(KR_STAT_NULL_ACTIVE_LISTS);
            continue;
        }
        if (ctx->flood_pending) {
            stat_inc(kr_list_stage_stats[18].calls);
            kr_flood_list_stage(ctx, &call.active);
            continue;
        }
        // The context's flag first: it is almost never set.
        if ((ctx->lisp_flags & LISP_ENCAP_PREPARED) != 0 && call.cpu < KR_SCHED_MAX_CPUS) {
            kr_sched_reopen(ctx);   // a closed group's decisions hold for the next call
            kr_sched_persist_active_copy(call.cpu, ctx, call.start);
        }
        uint32_t mid = ctx->mid_stage_mask;
        if (mid != 0 && lowest_bit(mid) < KR_MAX_STAGES) {
            uint32_t s = lowest_bit(mid);
            ctx->mid_stage_mask &= ~(1u << s);
            if (kr_stages[s].midfunc == nullptr) {
                SCHED_ERR("SCHED_INVAL_STAGE midstage %d func not reg'd", (int)s);
            } else {
                kr_run_list_stages(ctx, s);
                stat_inc(kr_middle_stage_stats[s].calls);
                if (logging) kr_sched_log_middle_stage(KR_SCHED_EV_MIDDLE_STAGE, ctx, s, -1);
                kr_stages[s].midfunc(ctx, &call.active);
                continue;
            }
        }
        kr_split(call, ctx);
    }
    if (call.spare != nullptr) {
        kr_sched_release_context(call.cpu, call.spare);
        call.spare = nullptr;
    }
}

// A finished group's output counters and list stages, counted at once.
[[gnu::noinline]] void kr_complete_list_stages(kr_packet_ctx_t *ctx, uint32_t n, bool logging)
{
    kr_sched_count(KR_STAT_LISTS_OUT);
    kr_sched_count(KR_STAT_PKTS_OUT, n);
    kr_sched_count_max(KR_STAT_MAX_LIST_OUT, n);
    if (logging) [[unlikely]]
        kr_list_stage_loop<true, false>(ctx, KR_MAX_STAGES, nullptr);
    else
        kr_list_stage_loop<false, false>(ctx, KR_MAX_STAGES, nullptr);
}

void kr_pass3(kr_sched_call_t &call)
{
    bool logging = kr_sched_logging();
    const bool tallied = call.tally.on && !logging;
    // Of the groups that would each be kept in turn, every one but the last
    // would be released again by the next: those go back at once, and only
    // the last is kept, at the end.
    kr_packet_ctx_t *keep = nullptr;
    while (call.complete.head != nullptr) {
        kr_prefetch_complete(call.complete.head->next);
        kr_packet_ctx_t *ctx = kr_ctx_list_pop(&call.complete);
        if (logging) kr_sched_log_pktlist(KR_SCHED_EV_COMPLETE_LIST, ctx->dest_ltl, ctx->pktlist);
        if (ctx->pktlist != nullptr && !kr_platform_pktlist_is_empty(ctx->pktlist)) {
            uint32_t n = kr_platform_pktlist_size(ctx->pktlist);
            ctx->saved_list_stage_mask = ctx->list_stage_mask;
            if (tallied) {
                kr_call_tally_t &t = call.tally;
                t.lists_out++;
                t.pkts_out += n;
                if (n > t.max_out) t.max_out = n;
                kr_list_stage_loop<false, true>(ctx, KR_MAX_STAGES, &t);
            } else {
                kr_complete_list_stages(ctx, n, logging);
            }
        }
        if (ctx->active_list != &call.active) kr_sched_count(KR_STAT_INVALID_ACTIVE);
        if (ctx->complete_list != &call.complete) kr_sched_count(KR_STAT_INVALID_COMPLETE);
        if (!kr_sched_would_keep(call.cpu, ctx)) {
            kr_sched_release_context(call.cpu, ctx);
            continue;
        }
        if (keep != nullptr) kr_sched_release_context(call.cpu, keep);
        keep = ctx;
    }
    if (keep != nullptr) {
        kr_sched_reopen(keep);   // its packets have left
        kr_sched_keep_or_release(call.cpu, keep, call.start);
    }
}

}  // namespace

void kr_sched_packet_list(uint32_t src_ltl, vmk_PktList list, uint32_t src_stage, int32_t vlan_tci)
{
    kr_sched_call_t call;
    const kr_sched_cpu_claim claim(kr_platform_current_cpu());
    call.cpu = claim.cpu;
    call.start = kr_platform_cycle_counter();
    call.src_ltl = src_ltl;
    call.input = list;
    kr_sched_count(KR_STAT_LISTS_IN);
    if (list == nullptr) {
        SCHED_DEBUG("scheduler received NULL packet list");
        kr_sched_count(KR_STAT_NULL_LISTS_IN);
        return;
    }
    bool logging = kr_sched_logging();
    if (logging) kr_sched_log_pktlist(KR_SCHED_EV_ENTER, src_ltl, list);
    uint32_t n = kr_platform_pktlist_size(list);
    call.in_pkts = n;
    kr_sched_count(KR_STAT_PKTS_IN, n);
    kr_sched_count_max(KR_STAT_MAX_LIST_IN, n);
    if (kr_sched_ctl(kr_sched_control.sched_enabled) == 0) {
        kr_sched_count(KR_STAT_LISTS_DROPPED_DISABLED);
        kr_platform_pktlist_free(list);
        if (logging) kr_sched_log_pktlist(KR_SCHED_EV_EXIT, src_ltl, list);
        return;
    }
    kr_port_entry_t *port = kr_get_valid_port_entry(src_ltl);
    if (port == nullptr) {
        SCHED_ERR("SCHED_NO_PORT_ENTRY No port entry found for %d, packets %d", (int)src_ltl, (int)n);
        kr_sched_count(KR_STAT_NO_SRC_PORT);
        kr_platform_pktlist_free(list);
        if (logging) kr_sched_log_pktlist(KR_SCHED_EV_EXIT, src_ltl, list);
        return;
    }
    uint32_t unmatchable_src = src_ltl >= KR_LTL_STUN_FIRST && src_ltl <= KR_LTL_STUN_LAST ? 1 : 0;
    if (src_stage == 0 && !unmatchable_src && call.cpu < KR_SCHED_MAX_CPUS) {
        kr_packet_ctx_t *ctx = kr_sched_pickup_persistent(call.cpu, src_ltl, port);
        if (ctx != nullptr) {
            ctx->active_list = &call.active;
            ctx->complete_list = &call.complete;
            if (ctx->sched_state == 2) {
                kr_ctx_list_append(&call.active, ctx);
            } else {
                kr_ctx_list_append(&call.complete, ctx);
                call.candidate = ctx;
            }
        }
    }
    // A call made from inside this one (a stage delivering to a port that
    // runs its own list) has a name of its own and gives the outer one back.
    const uint64_t outer_call = kr_sched_list_call;
    kr_sched_list_call = kr_sched_list_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    kr_packet_batch_begin(n + 1);
    kr_pass1(call, port, unmatchable_src, src_stage, vlan_tci);
    kr_pass2(call);
    kr_pass3(call);
    if (call.tally.on) kr_tally_flush(call.tally);
    kr_packet_batch_end();
    kr_sched_list_call = outer_call;
    uint64_t end = kr_platform_cycle_counter();
    if (end > call.start) {
        kr_sched_count(KR_STAT_TOTAL_CYCLES, end - call.start);
        kr_sched_count_max(KR_STAT_MAX_CYCLES, end - call.start);
    }
    if (kr_sched_logging()) kr_sched_log_pktlist(KR_SCHED_EV_EXIT, src_ltl, list);
}
