// The scheduler's per-processor context caches: two spare contexts taken
// before the "packet" pool, and the persistent (and persistent active)
// context that carries the last group's decisions into the next list of the
// same port for 1/32 of a second (KR_DATAPATH builds). Tables in krsched.h.
//
// Each processor touches only its own entries, inside a scheduler call under
// the host's portset lock; 'cpu' is below KR_SCHED_MAX_CPUS unless said.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"
#include "krsched.h"

// Resets 'ctx' and keeps it as a spare of 'cpu' (below KR_SCHED_MAX_CPUS,
// whose cache has room).
void kr_sched_keep_spare(uint32_t cpu, kr_packet_ctx_t *ctx);
// Resets the context and keeps it as a spare of 'cpu' while the cache has
// room, else frees it to the pool (any 'cpu'). Inline: every group of a call
// goes this way, and most find the two spares there.
inline void kr_sched_release_context(uint32_t cpu, kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    if (cpu >= KR_SCHED_MAX_CPUS || kr_ctx_cache[cpu].count > 1) {
        kr_free_packet(ctx);
        return;
    }
    kr_sched_keep_spare(cpu, ctx);
}
// As kr_sched_release_context, but a context the cache has no room for is
// returned to the caller to free (null when cached).
kr_packet_ctx_t *kr_sched_cache_context(uint32_t cpu, kr_packet_ctx_t *ctx);
// Frees every cached and persistent context of every processor to the pool.
void kr_cache_cleanup(void);
// At a call's entry: the processor's persistent context (the active one when
// 'port' belongs to a segment) when it is young enough and of 'src_ltl', else
// null (an old or foreign one is released). The slot is emptied either way.
kr_packet_ctx_t *kr_sched_pickup_persistent(uint32_t cpu, uint32_t src_ltl, kr_port_entry_t *port);
// A reset spare of the processor, or null (the caller goes to the pool).
// Inline: every received frame that needs a context asks.
inline kr_packet_ctx_t *kr_sched_take_spare(uint32_t cpu)
{
    if (cpu >= KR_SCHED_MAX_CPUS || kr_ctx_cache[cpu].count == 0) return nullptr;
    kr_ctx_cache_t &cache = kr_ctx_cache[cpu];
    cache.count--;
    kr_packet_ctx_t *ctx = cache.slot[cache.count];
    cache.slot[cache.count] = nullptr;
    return ctx;
}
// Before an active group's middle stage: keeps a packet-less copy of a group
// prepared for segment encapsulation as the processor's persistent active
// context. 'start' is the call's starting cycle count.
// The context's overlay flag: prepared for segment encapsulation.
constexpr uint32_t LISP_ENCAP_PREPARED = 1u << 8;
// The rest of kr_sched_persist_active_copy, for a context prepared so.
void kr_sched_persist_active_copy_rest(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start);
// Inline first test: only an overlay context prepared for encapsulation is
// kept, and every popped active context is asked.
inline void kr_sched_persist_active_copy(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start)
{
    if (ctx == nullptr || (ctx->lisp_flags & LISP_ENCAP_PREPARED) == 0) return;
    kr_sched_persist_active_copy_rest(cpu, ctx, start);
}
// After a complete group's list stages: it becomes the processor's
// persistent context or is released (any 'cpu').
void kr_sched_keep_or_release(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start);
// As kr_sched_keep_or_release, but what would go back to the pool is returned
// to the caller to free (null when kept).
kr_packet_ctx_t *kr_sched_keep_or_hand_back(uint32_t cpu, kr_packet_ctx_t *ctx, uint64_t start);
// True when kr_sched_keep_or_release would keep 'ctx' (and so release the
// context kept before it): not a persistent active context (2) nor one
// marked never to persist (3). Inline: asked of every complete group.
inline bool kr_sched_would_keep(uint32_t cpu, const kr_packet_ctx_t *ctx)
{
    return ctx != nullptr && cpu < KR_SCHED_MAX_CPUS && kr_sched_ctl(kr_sched_control.persist_enabled) != 0 &&
           ctx->sched_state != 2 && ctx->sched_state != 3;
}
