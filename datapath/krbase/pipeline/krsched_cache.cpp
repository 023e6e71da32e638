// Per-processor context caches of the scheduler: spares that spare the pool,
// and persistent contexts that let the next list of a port reuse the last
// group's decisions.
#include "krsched_cache.h"

#include <cstring>

#include "kr_platform.h"
#include "krport_sec.h"
#include "krsched.h"

namespace {

constexpr uint8_t SCHED_STATE_PERSIST_ACTIVE = 2;
constexpr uint8_t SCHED_STATE_NO_PERSIST = 3;
static_assert(SCHED_STATE_PERSIST_ACTIVE == 2 && SCHED_STATE_NO_PERSIST == 3, "kr_sched_would_keep tests these");

bool cached_cpu(uint32_t cpu) { return cpu < KR_SCHED_MAX_CPUS; }

void empty_list(kr_packet_ctx_t *ctx)
{
    ctx->pktlist = kr_packet_embedded_list(ctx);
    kr_platform_pktlist_clear(ctx->pktlist);
    ctx->list_pkts = 0;
    ctx->list_bytes = 0;
}

// The overlay encapsulation fields the segment encapsulation preparation
// writes and the ordinary copy leaves out.
void copy_encap_fields(kr_packet_ctx_t *dst, const kr_packet_ctx_t *src)
{
    dst->lisp_drop_reason = src->lisp_drop_reason;
    dst->lisp_flags = src->lisp_flags;
    dst->lisp_src_ltl = src->lisp_src_ltl;
    dst->dest_rloc_ip = src->dest_rloc_ip;
    dst->lisp_hdr_word = src->lisp_hdr_word;
    dst->encap_ltl = src->encap_ltl;
    memcpy(dst->inner_dmac, src->inner_dmac, sizeof dst->inner_dmac);
    memcpy(dst->lisp_smac, src->lisp_smac, sizeof dst->lisp_smac);
    dst->encap_vlan = src->encap_vlan;
    dst->lisp_bd = src->lisp_bd;
    dst->orig_bd = src->orig_bd;
    dst->encap_sip = src->encap_sip;
    dst->encap_dip = src->encap_dip;
    dst->local_flood_ltl = src->local_flood_ltl;
    memcpy(dst->lisp_dmac, src->lisp_dmac, sizeof dst->lisp_dmac);
    dst->encap_mtu = src->encap_mtu;
    dst->md_ltl = src->md_ltl;
    dst->segment_id = src->segment_id;
    dst->encap_aux = src->encap_aux;
}

// Packets that join a kept context run neither the ingress nor the egress
// stage, which are where a port block stops frames: a block set on the
// source or the destination since the decisions were made ends them at once.
bool blocked_since(const kr_packet_ctx_t *ctx, kr_port_entry_t *src)
{
    if (krportblock_is_enabled(src) != 0) return true;
    return ctx->dest_ltl <= KR_MAX_LTL && krportblock_is_enabled(kr_get_ltl_port_entry(ctx->dest_ltl)) != 0;
}

}  // namespace

void kr_sched_keep_spare(uint32_t cpu, kr_packet_ctx_t *ctx)
{
    kr_init_packet_context(ctx);
    empty_list(ctx);
    ctx->platform_pkt = nullptr;
    kr_ctx_cache_t &cache = kr_ctx_cache[cpu];
    cache.slot[cache.count++] = ctx;
}

kr_packet_ctx_t *kr_sched_cache_context(uint32_t cpu, kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return nullptr;
    if (!cached_cpu(cpu) || kr_ctx_cache[cpu].count > 1) return ctx;
    kr_sched_keep_spare(cpu, ctx);
    return nullptr;
}

void kr_cache_cleanup(void)
{
    for (uint32_t cpu = 0; cpu < KR_SCHED_MAX_CPUS; cpu++) {
        kr_ctx_cache_t &cache = kr_ctx_cache[cpu];
        for (uint32_t i = 0; i < cache.count && i < 2; i++)
            if (cache.slot[i] != nullptr) kr_free_packet(cache.slot[i]);
        if (kr_static_contexts[cpu] != nullptr) kr_free_packet(kr_static_contexts[cpu]);
        if (kr_static_active_contexts[cpu] != nullptr) kr_free_packet(kr_static_active_contexts[cpu]);
    }
    memset(kr_ctx_cache, 0, sizeof kr_ctx_cache);
    memset(kr_static_contexts, 0, sizeof kr_static_contexts);
    memset(kr_static_active_contexts, 0, sizeof kr_static_active_contexts);
}

kr_packet_ctx_t *kr_sched_pickup_persistent(uint32_t cpu, uint32_t src_ltl, kr_port_entry_t *port)
{
    if (!cached_cpu(cpu)) return nullptr;
    bool segment = port != nullptr && kr_word_get(port->seg_id) != 0;
    kr_packet_ctx_t *&slot = segment ? kr_static_active_contexts[cpu] : kr_static_contexts[cpu];
    kr_packet_ctx_t *ctx = slot;
    slot = nullptr;
    if (ctx == nullptr) return nullptr;
    uint64_t now = kr_platform_cycle_counter();
    uint64_t age = ctx->persist_stamp < now ? now - ctx->persist_stamp : static_ctx_max_age;
    if (age < static_ctx_max_age && ctx->src_ltl == src_ltl && !blocked_since(ctx, port)) {
        kr_sched_count(KR_STAT_PERSIST_ALLOCATED);
        return ctx;
    }
    kr_sched_count(KR_STAT_PERSIST_EXPIRED);
    kr_sched_release_context(cpu, ctx);
    return nullptr;
}

void kr_sched_persist_active_copy_rest(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start)
{
    if (kr_sched_ctl(kr_sched_control.persist_enabled) == 0 || ctx->unmatchable != 0) return;
    if (!cached_cpu(cpu) || kr_static_active_contexts[cpu] != nullptr) return;
    kr_packet_ctx_t *copy = kr_sched_take_spare(cpu);
    if (copy == nullptr) copy = kr_alloc_packet_context();
    if (copy == nullptr) return;
    kr_copy_packet_context(copy, ctx);
    copy_encap_fields(copy, ctx);
    copy->sched_state = SCHED_STATE_PERSIST_ACTIVE;
    copy->persist_stamp = ctx->persist_stamp != 0 ? ctx->persist_stamp : start;
    empty_list(copy);
    copy->platform_pkt = nullptr;
    copy->h.raw = nullptr;
    copy->nh.raw = nullptr;
    kr_static_active_contexts[cpu] = copy;
}

void kr_sched_keep_or_release(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start)
{
    if (kr_packet_ctx_t *left = kr_sched_keep_or_hand_back(cpu, ctx, start)) kr_free_packet(left);
}

kr_packet_ctx_t *kr_sched_keep_or_hand_back(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start)
{
    if (ctx == nullptr) return nullptr;
    if (!cached_cpu(cpu)) return ctx;
    if (!kr_sched_would_keep(cpu, ctx)) return kr_sched_cache_context(cpu, ctx);
    kr_packet_ctx_t *left = nullptr;
    if (kr_static_contexts[cpu] != nullptr) left = kr_sched_cache_context(cpu, kr_static_contexts[cpu]);
    if (ctx->persist_stamp == 0) ctx->persist_stamp = start;
    empty_list(ctx);
    // Its packets were handed on by the list stages: none may stay current.
    ctx->platform_pkt = nullptr;
    ctx->h.raw = nullptr;
    ctx->nh.raw = nullptr;
    ctx->list_stage_mask = ctx->saved_list_stage_mask;
    kr_static_contexts[cpu] = ctx;
    return left;
}
