// The flood stage (stage 18), its list work that copies a context's packet
// list once per extra destination, and the single-packet path's replicas.
#include "krflood.h"

#include <algorithm>
#include <cstring>

#include "kr_platform.h"
#include "krflood_dest.h"
#include "krflood_neighbours.h"
#include "krint32list.h"
#include "krlog.h"
#include "krpixmtable.h"
#include "krsched.h"

uint32_t kr_debug_print_krflood = KR_DEBUG_DEFAULT;

#define FLOOD_ERR(...) KR_LOG(kr_debug_print_krflood, KR_LVL_LOG, __VA_ARGS__)
#define FLOOD_DEBUG(...) KR_LOG(kr_debug_print_krflood, KR_LVL_DEBUG, __VA_ARGS__)

static inline bool is_md_ltl(uint32_t ltl) { return ltl >= KR_LTL_MD_FIRST && ltl <= KR_LTL_MD_LAST; }
static inline bool is_bd_flood_ltl(uint32_t ltl) { return ltl >= KR_LTL_MD_FIRST && ltl < KR_PIXM_POOL_FIRST; }

// One walk over a member list, taking the list's lock once per batch of
// members rather than once per member.
constexpr uint32_t KR_FLOOD_WALK_BATCH = 32;

// The stage's walk past its second member, as far as its batch had read
// (at most the room the context has): the list work goes on from those
// keys without reading the list again for them.
constexpr uint32_t KR_FLOOD_KEPT_REST = sizeof(kr_packet_ctx_t::flood_kept_rest) / sizeof(uint32_t);
constexpr uint8_t KR_FLOOD_KEPT_ENDS = 1u << 3;

struct member_walk_t {
    kr_int32_list_t *list;
    const uint32_t *at;    // the member returned last
    const uint32_t *end;   // past the last one read
    bool more;             // the list may go on past end[-1]
    // With room past a batch for the whole-size copy of what the stage keeps.
    uint32_t keys[KR_FLOOD_WALK_BATCH + KR_FLOOD_KEPT_REST];
};

static inline uint32_t first_member_after(member_walk_t *w, kr_int32_list_t *list, uint32_t key)
{
    uint32_t n = kr_int32_list_next_keys(list, key, w->keys, KR_FLOOD_WALK_BATCH);
    w->list = list;
    w->at = w->keys;
    w->end = w->keys + n;
    w->more = n == KR_FLOOD_WALK_BATCH;
    return n != 0 ? w->keys[0] : 0;
}

static inline uint32_t first_member(member_walk_t *w, kr_int32_list_t *list) { return first_member_after(w, list, 0); }

static inline uint32_t next_member(member_walk_t *w)
{
    if (++w->at < w->end) return *w->at;
    if (!w->more) return 0;
    return first_member_after(w, w->list, w->end[-1]);
}

static inline uint8_t keep_rest(kr_packet_ctx_t *ctx, const member_walk_t *w)
{
    uint32_t rest = (uint32_t)(w->end - w->at - 1);
    bool ends = !w->more;
    if (rest > KR_FLOOD_KEPT_REST) {
        rest = KR_FLOOD_KEPT_REST;
        ends = false;
    }
    memcpy(ctx->flood_kept_rest, w->at + 1, sizeof ctx->flood_kept_rest);
    ctx->flood_kept_rest_n = (uint8_t)rest;
    return ends ? KR_FLOOD_KEPT_ENDS : 0;
}

// The walk goes on over the members kept on the context, where they lie.
static inline uint32_t kept_members(member_walk_t *w, const kr_packet_ctx_t *ctx, kr_int32_list_t *list)
{
    uint32_t n = ctx->flood_kept_rest_n;
    bool ends = (ctx->flood_kept_bits & KR_FLOOD_KEPT_ENDS) != 0;
    if (n == 0) return ends ? 0 : first_member_after(w, list, ctx->flood_kept_second);
    w->list = list;
    w->at = ctx->flood_kept_rest;
    w->end = ctx->flood_kept_rest + n;
    w->more = !ends;
    return ctx->flood_kept_rest[0];
}

// The inside service port of the source's zone, for floods to the
// allocatable multi-destination LTLs that are not mirrored copies.
static void inside_port(kr_packet_ctx_t *ctx, uint32_t *chosen, uint32_t *excluded)
{
    if (kr_word_get(kr_num_vzones) != 0 && ctx->dest_ltl >= KR_PIXM_POOL_FIRST && ctx->src_ltl != KR_LTL_SPAN)
        kr_flood_vsim_inside_ltl(ctx, chosen, excluded);
}

// ---- Stage 18 ------------------------------------------------------------------------------

// The stage's work for a multi-destination LTL, out of line: a frame with
// one destination then passes the stage without the registers this saves.
[[gnu::noinline]] static uint32_t flood_md(kr_packet_ctx_t *ctx)
{
    if (KR_ASSERT_FAILS(ctx != NULL)) return 1;
    uint32_t dest = ctx->dest_ltl;
    if (is_bd_flood_ltl(dest)) ctx->flags |= KR_PKT_FLAG_FLOODED;
    kr_int32_list_t *list = kr_pixm_get_md_list(dest);
    if (list == nullptr) {
        FLOOD_ERR("L2INFRA_FLOOD_EMPTY_LIST Multicasting to empty list, ltl %d", (int)dest);
        ctx->stage_mask = 0;
        ctx->dest_ltl = 0;
        kr_sched_count(KR_STAT_SINGLE_DEST_FLOOD);
        return KR_STAGE_CONTINUE;
    }
    uint32_t chosen = 0, excluded = 0;
    inside_port(ctx, &chosen, &excluded);
    // Without a zone's inside port the list work can go on from this walk.
    bool keep = chosen == 0 && excluded == 0;
    uint32_t first_uplink = 1, is_uplink = 0, first_is_uplink = 0;
    member_walk_t walk;
    const kr_flood_src_t src = kr_flood_src(ctx);
    kr_flood_tally_t tally = {0, 0};
    for (uint32_t m = first_member(&walk, list); m != 0; m = next_member(&walk)) {
        // A member is never 0: no zone's inside port, no match.
        if (!kr_flood_judge(ctx, src, m, &first_uplink, &is_uplink, &tally) || m == excluded)
            continue;
        if (chosen == 0) {
            chosen = m;
            first_is_uplink = is_uplink;
            continue;
        }
        ctx->flood_pending = 1;
        ctx->flood_kept = 0;
        if (keep) {
            ctx->flood_kept = KR_FLOOD_KEPT_WALK;
            ctx->flood_kept_first = chosen;
            ctx->flood_kept_second = m;
            ctx->flood_kept_bits = (uint8_t)(first_is_uplink | is_uplink << 1 | first_uplink << 2 | keep_rest(ctx, &walk));
            ctx->flood_kept_pinned = tally.pinned;
            ctx->flood_kept_blocked = tally.blocked;
        }
        kr_sched_count(KR_STAT_MULTI_DEST_FLOOD);
        return KR_STAGE_STOP;
    }
    ctx->dest_ltl = chosen;
    kr_sched_count(KR_STAT_SINGLE_DEST_FLOOD);
    return KR_STAGE_CONTINUE;
}

uint32_t kr_flood_stage(kr_packet_ctx_t *pc)
{
    if (pc != nullptr && !is_md_ltl(pc->dest_ltl)) [[likely]]
        return KR_STAGE_CONTINUE;
    return flood_md(pc);
}

// ---- The list work -------------------------------------------------------------------------

// One list work's copies: what each takes the same, read once, and where
// the context stands.
struct flood_copies_t {
    kr_packet_ctx_t *ctx;
    vmk_PktList src;       // the context's packet list
    vmk_PktHandle *one;    // its packet when it holds one and the list log is quiet, else null
    kr_ctx_list_t *active;
    uint32_t n;            // packets on it
    uint32_t made;
    uint32_t pending;      // the member the context goes to so far
    uint32_t keep_uplink;  // it stays with the first qualifying uplink
    uint8_t flags;         // the bits a copy adds to the context's
    uint8_t kept;          // a copy's flood_kept
    bool logging;
};

// A copy whose packets could not be cloned: counted, logged and freed.
[[gnu::noinline]] static bool clone_failed(const flood_copies_t *fc, kr_packet_ctx_t *copy)
{
    FLOOD_DEBUG("pktlist_clone failed for ltl %d", (int)fc->ctx->dest_ltl);
    kr_sched_count(KR_STAT_FLOOD_LIST_CLONE_FAIL);
    kr_sched_count(KR_STAT_FLOOD_LIST_CLONE_FAIL_PKTS, fc->n);
    kr_free_packet(copy);
    return false;
}

// A copy of the flooded context and its packet list for destination 'd',
// appended to the active list. False when it cannot be made (counted and
// logged; nothing is left behind): the walk ends then.
static bool flood_copy(flood_copies_t *fc, uint32_t d)
{
    kr_packet_ctx_t *ctx = fc->ctx;
    kr_packet_ctx_t *copy = kr_alloc_and_copy_packet_context(ctx);
    if (copy == nullptr) {
        kr_sched_count(KR_STAT_CTX_CLONE_FAIL);
        return false;
    }
    copy->dest_ltl = d;
    // The clone makes the list empty before it fills it (or fails).
    vmk_PktList list = kr_packet_embedded_list(copy);
    copy->pktlist = list;
    copy->list_pkts = 0;
    copy->list_bytes = 0;
    // A lone packet's clone is the copy's head: nothing to read back.
    vmk_PktHandle *head = nullptr;
    if (fc->one != nullptr) [[likely]] {
        head = kr_platform_pktlist_clone_one(list, fc->one);
        if (head == nullptr) return clone_failed(fc, copy);
    } else if (kr_platform_pktlist_clone(list, fc->src) != 0) {
        return clone_failed(fc, copy);
    }
    copy->flags |= fc->flags;
    if (fc->logging) kr_sched_log_copy_list(KR_SCHED_EV_FLOOD_LIST, ctx, copy);
    if (head == nullptr) [[unlikely]] {
        head = kr_platform_pktlist_head(list);
        if (head == nullptr) {
            FLOOD_ERR("L2INFRA_FLOOD_NO_PKT No pktlist head ltl %d", (int)ctx->dest_ltl);
            kr_free_packet(copy);
            return false;
        }
    }
    kr_packet_take(copy, head);
    copy->flood_kept = fc->kept;
    kr_ctx_list_append(fc->active, copy);
    fc->made++;
    return true;
}

static void log_flood_addresses(kr_packet_ctx_t *ctx)
{
    if ((kr_debug_print_krflood & KR_LVL_DEBUG) == 0 || ctx->platform_pkt == nullptr) return;
    if (kr_platform_packet_mapped_length(ctx->platform_pkt) < 12) return;
    const uint8_t *f = kr_platform_packet_mac_header(ctx->platform_pkt);
    if (f == nullptr) return;
    FLOOD_DEBUG("flood DA %02x:%02x:%02x:%02x:%02x:%02x  SA %02x:%02x:%02x:%02x:%02x:%02x", f[0], f[1], f[2], f[3],
                f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]);
}

int kr_flood_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *ctxlist)
{
    if (KR_ASSERT_FAILS(ctxlist != NULL)) return -1;
    if (KR_ASSERT_FAILS(ctx != NULL)) return -1;
    uint32_t dest = ctx->dest_ltl;
    kr_int32_list_t *list = kr_pixm_get_md_list(dest);
    if (list == nullptr) {
        FLOOD_ERR("L2INFRA_FLOOD_EMPTY_LIST flood_list Flooding to empty list, ltl %d", (int)dest);
        ctx->stage_mask = 0;
        ctx->dest_ltl = 0;
        // The context goes onto no list: its packets and the context end here.
        if (ctx->pktlist != nullptr) kr_platform_pktlist_free(ctx->pktlist);
        ctx->platform_pkt = nullptr;
        kr_free_packet(ctx);
        return 1;
    }
    uint32_t n = ctx->pktlist != nullptr ? kr_platform_pktlist_size(ctx->pktlist) : 0;
    FLOOD_DEBUG("kr_flood_list_stage from ltl %d to ltl %d packets %d firstlen %d pkt %p", (int)ctx->src_ltl,
                (int)dest, (int)n, (int)ctx->length, static_cast<void *>(ctx->platform_pkt));
    log_flood_addresses(ctx);

    flood_copies_t fc;
    fc.ctx = ctx;
    fc.src = ctx->pktlist;
    fc.one = n == 1 && (kr_debug_print_krpktlist & KR_LVL_DEBUG) == 0 ? kr_platform_pktlist_head(fc.src) : nullptr;
    fc.active = ctxlist;
    fc.n = n;
    fc.made = 0;
    fc.pending = 0;
    fc.keep_uplink = 0;
    fc.flags = KR_PKT_FLAG_FLOOD_COPY | (is_bd_flood_ltl(dest) ? KR_PKT_FLAG_FLOODED : 0);
    // A copy waits on the active list for its split; with no middle stage
    // due, nothing runs on it before and its packet is still bound then.
    fc.kept = ctx->mid_stage_mask == 0 ? KR_FLOOD_KEPT_FRESH_COPY : 0;
    fc.logging = kr_sched_logging();
    uint32_t excluded = 0;
    inside_port(ctx, &fc.pending, &excluded);
    uint32_t first_uplink = 1, is_uplink = 0;
    member_walk_t walk;
    // The stage judged the members up to its second one a moment ago: the
    // walk goes on from there with its verdicts.
    bool kept = ctx->flood_kept == KR_FLOOD_KEPT_WALK && fc.pending == 0 && excluded == 0;
    ctx->flood_kept = 0;
    uint32_t kept_left = 0, bits = 0, m;
    if (kept) {
        kept_left = 2;
        bits = ctx->flood_kept_bits;
        m = ctx->flood_kept_first;
        if (ctx->flood_kept_pinned != 0) kr_sched_count(KR_STAT_ISCSI_FLOOD_PIN, ctx->flood_kept_pinned);
        if (ctx->flood_kept_blocked != 0) kr_sched_count(KR_STAT_PORTBLOCK_MDST_EGRESS, ctx->flood_kept_blocked);
    } else {
        m = first_member(&walk, list);
    }
    const kr_flood_src_t src = kr_flood_src(ctx);
    while (m != 0) {
        if (kept_left != 0) {
            is_uplink = bits & 1;
            bits >>= 1;
        } else if (!kr_flood_judge(ctx, src, m, &first_uplink, &is_uplink) || m == excluded) {
            m = next_member(&walk);
            continue;
        }
        // The context itself stays with the first qualifying uplink, else it
        // moves on to each later member and the one it leaves gets a copy.
        uint32_t target = m;
        if (!fc.keep_uplink) {
            fc.keep_uplink = is_uplink;
            target = fc.pending;
            fc.pending = m;
        }
        if (target != 0 && !flood_copy(&fc, target)) break;
        if (kept_left == 0) {
            m = next_member(&walk);
        } else if (--kept_left == 1) {
            m = ctx->flood_kept_second;
        } else {
            first_uplink = bits & 1;
            m = kept_members(&walk, ctx, list);
        }
    }
    if (fc.made != 0) {
        kr_sched_count(KR_STAT_LISTS_CLONED, fc.made);
        kr_sched_count(KR_STAT_PKTS_CLONED, (uint64_t)fc.made * n);
    }
    if (is_bd_flood_ltl(dest)) ctx->flags |= KR_PKT_FLAG_FLOODED;
    ctx->flood_pending = 0;
    ctx->dest_ltl = fc.pending;
    if (fc.logging) kr_sched_log_copy_list(KR_SCHED_EV_FLOOD_LIST, ctx, nullptr);
    kr_ctx_list_append(ctxlist, ctx);
    return 0;
}

// ---- The single-packet path ----------------------------------------------------------------

uint32_t kr_flood_if_needed(kr_packet_ctx_t *pc)
{
    if (KR_ASSERT_FAILS(pc != NULL)) return 1;
    kr_packet_ctx_t *ctx = pc;
    uint32_t dest = ctx->dest_ltl;
    if (!is_md_ltl(dest)) return 0;
    kr_int32_list_t *list = kr_pixm_get_md_list(dest);
    if (list == nullptr) {
        FLOOD_ERR("L2INFRA_FLOOD_EMPTY_LIST Multicasting to empty list, ltl %d", (int)dest);
        return 1;
    }
    FLOOD_DEBUG("kr_flood_multicast to ltl %d first %d pool start %d last %d", (int)dest, (int)KR_LTL_MD_FIRST,
                (int)KR_PIXM_POOL_FIRST, (int)KR_LTL_MD_LAST);
    kr_packet_ctx_t *tail = ctx;
    while (tail->sched_link != nullptr) tail = tail->sched_link;
    uint32_t first_uplink = 1, is_uplink = 0;
    member_walk_t walk;
    const kr_flood_src_t src = kr_flood_src(ctx);
    for (uint32_t m = first_member(&walk, list); m != 0; m = next_member(&walk)) {
        if (!kr_flood_judge(ctx, src, m, &first_uplink, &is_uplink)) continue;
        if (kr_word_get(kr_print_flood) != 0)
            FLOOD_DEBUG("kr_flood_packet(pc %p, ltl %d", static_cast<void *>(ctx), (int)m);
        if (kr_word_get(kr_drop_flood) != 0) continue;
        FLOOD_DEBUG("Flood packet to ltl %5d", (int)m);
        kr_packet_ctx_t *r = kr_replicate_packet(ctx, 0);
        if (r == nullptr) {
            FLOOD_ERR("L2INFRA_FLOOD_REPL_FAIL %s: Can't replicate pkt src_ltl %d ltl %d", "kr_flood_packet",
                      (int)ctx->src_ltl, (int)m);
            continue;
        }
        if (is_bd_flood_ltl(r->dest_ltl)) r->flags |= KR_PKT_FLAG_FLOOD_COPY | KR_PKT_FLAG_FLOODED;
        r->dest_ltl = m;
        r->sched_link = nullptr;
        tail->sched_link = r;
        tail = r;
    }
    return 1;
}

// ---- Start and stop ------------------------------------------------------------------------

int kr_flood_init(void) { return 0; }
void kr_flood_exit(void) {}
