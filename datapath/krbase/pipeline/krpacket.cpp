// Packet contexts and the "packet" pool: the resets, the copy of the decoded
// and forwarding state, replicas, re-mapping a packet's first bytes, and the
// two prints of a context.
#include "krpacket.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "krpktlog.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krprint.h"
#include "krsched.h"
#include <cstdint>
#include "krgroup.h"
#include "krparse.h"
#include "krsched_cache.h"
#include "krporttable.h"
#include "krport_ingress.h"
#include "krl2_lookup.h"
#include "krflood.h"
#include "krport_egress.h"
#include "krport_egress_list.h"
#include "krarp.h"
#include "krstrings.h"

uint32_t kr_debug_print_krpacket = KR_DEBUG_DEFAULT;

kr_mempool_t *kr_packet_pool = nullptr;

#define PKT_ERR(...) KR_LOG(kr_debug_print_krpacket, KR_LVL_LOG, __VA_ARGS__)
#define PKT_DEBUG(...) KR_LOG(kr_debug_print_krpacket, KR_LVL_DEBUG, __VA_ARGS__)
// The context prints: the dump module of the log, gated on the debug bit.
#define PKT_DUMP(...)                                                                               \
    do {                                                                                            \
        if ((kr_debug_print_krpacket & KR_LVL_DEBUG) != 0) kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, __VA_ARGS__); \
    } while (0)

// ---- The pool --------------------------------------------------------------------------------

int kr_packet_init(void)
{
    uint32_t size = (uint32_t)KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
    kr_packet_pool = kr_mempool_create("packet", size);
    if (kr_packet_pool == nullptr) return -1;
    uint32_t cpus = kr_platform_cpus();
    if (cpus == 0) cpus = 1;
    kr_mempool_set_max(kr_packet_pool, KR_PACKET_POOL_PER_CPU_MAX * cpus);
    kr_mempool_prealloc(kr_packet_pool, KR_PACKET_POOL_PER_CPU_PREALLOC * cpus);
    return 0;
}

int kr_packet_exit(void)
{
    if (KR_ASSERT_FAILS(kr_packet_pool != NULL)) return -1;
    kr_cache_cleanup();
    int rc = kr_mempool_destroy(kr_packet_pool);
    kr_packet_pool = nullptr;
    return rc;
}

// ---- Resets and allocation ---------------------------------------------------------------------

namespace {

// A run of neighbouring fields, from field 'first' up to the end of field
// 'last' (the padding between them included), pinned to its byte count: a
// field added inside a run, or moved out of it, breaks the build until it is
// sorted in or out.
template <size_t At, size_t End, size_t Bytes>
consteval size_t run_at()
{
    static_assert(End - At == Bytes, "the run's fields and its byte count differ");
    return At;
}
#define KR_RUN_AT(first, last, bytes) \
    run_at<offsetof(kr_packet_ctx_t, first), offsetof(kr_packet_ctx_t, last) + sizeof(kr_packet_ctx_t::last), (bytes)>()
// As the two arguments of clear_run / copy_run.
#define KR_RUN(first, last, bytes) KR_RUN_AT(first, last, bytes), (bytes)

// Cleared as wide stores: the compiler gives a longer memset a string
// instruction, so it goes in pieces of at most 64 bytes.
template <size_t From, size_t Bytes>
[[gnu::always_inline]] inline void clear_run(kr_packet_ctx_t *ctx)
{
    if constexpr (Bytes > 64) {
        memset(reinterpret_cast<uint8_t *>(ctx) + From, 0, 64);
        clear_run<From + 64, Bytes - 64>(ctx);
    } else {
        memset(reinterpret_cast<uint8_t *>(ctx) + From, 0, Bytes);
    }
}

// Two distinct contexts: knowing it lets neighbouring fields move together.
template <size_t From, size_t Bytes>
[[gnu::always_inline]] inline void copy_run(kr_packet_ctx_t *__restrict dst, const kr_packet_ctx_t *__restrict src)
{
    memcpy(reinterpret_cast<uint8_t *>(dst) + From, reinterpret_cast<const uint8_t *>(src) + From, Bytes);
}

// What the reset sets: every field from stage_mask to dhcp_state (those the
// copy takes, those it clears and those it leaves), zero but three.
constexpr size_t kResetBytes = 155;
constexpr size_t kResetAt = KR_RUN_AT(stage_mask, dhcp_state, kResetBytes);
// What the copy takes whole: erspan_ssn .. lisp_drop_reason.
constexpr size_t kCopyTakesBytes = 192;
constexpr size_t kCopyTakesAt = KR_RUN_AT(erspan_ssn, lisp_drop_reason, kCopyTakesBytes);
// What the copy clears: hw_tag .. basic_checked.
constexpr size_t kCopyClearsBytes = 30;
constexpr size_t kCopyClearsAt = KR_RUN_AT(hw_tag, basic_checked, kCopyClearsBytes);
// What the reset sets and the copy leaves (or takes with the headers they
// belong to): persist_stamp .. dhcp_state.
constexpr size_t kCopyLeavesBytes = 19;
constexpr size_t kCopyLeavesAt = KR_RUN_AT(persist_stamp, dhcp_state, kCopyLeavesBytes);
// Nothing outside the three groups lies inside the reset.
static_assert(kCopyClearsAt == kCopyTakesAt + kCopyTakesBytes && kCopyLeavesAt == kCopyClearsAt + kCopyClearsBytes &&
                  kResetAt + kResetBytes == kCopyLeavesAt + kCopyLeavesBytes && kResetAt > kCopyTakesAt,
              "the runs are neighbours");

}  // namespace

// The full reset, inline where a context is taken from the pool.
[[gnu::always_inline]] static inline void full_reset(kr_packet_ctx_t *ctx)
{
    clear_run<kResetAt, kResetBytes>(ctx);
    ctx->stage_mask = KR_STAGE_MASK_INIT;
    ctx->list_stage_mask = KR_LIST_STAGE_MASK_INIT;
    ctx->ip_proto = 255;
}

void kr_init_packet_context(kr_packet_ctx_t *ctx) { full_reset(ctx); }

// The short reset: what a caller that fills in the rest itself needs.
static void kr_short_reset(kr_packet_ctx_t *ctx)
{
    ctx->sched_link = nullptr;
    ctx->basic_checked = nullptr;
    ctx->stage_mask = KR_STAGE_MASK_INIT;
    ctx->flags = 0;
    ctx->orig_src_ltl = 0;
    ctx->dest_ltl = 0;
    ctx->dest_sec_vlan = 0;
    ctx->ethertype = 0;
    ctx->rx_type = 0;
    ctx->hdrs_parsed = 0;
    ctx->hdrs_used = 0;
    ctx->src_stage = 0;
    ctx->qos_marks = 0;
    ctx->acl_count = 0;
    ctx->lisp_flags = 0;
    ctx->inject_flags = 0;
    ctx->relay_flags = 0;
    ctx->span_marker = 0;
    ctx->lacp_flags = 0;
}

// While a scheduler call runs on this thread, its contexts move to and from
// the pool in batches, one take of the pool lock per batch instead of one per
// context: a stack of contexts taken or given back and not handed out yet.
// The outermost call's end returns them all.
thread_local constinit kr_ctx_batch_t kr_ctx_batch [[gnu::tls_model("initial-exec")]]{};

namespace {
constexpr uint32_t kBatchMax = KR_CTX_BATCH_MAX;
using ctx_batch_t = kr_ctx_batch_t;

// Gives back all but the 'keep' newest.
void batch_flush(ctx_batch_t &b, uint32_t keep)
{
    if (b.count <= keep) return;
    uint32_t n = b.count - keep;
    kr_mempool_free_n(kr_packet_pool, reinterpret_cast<void *const *>(b.held), n);
    std::copy(b.held + n, b.held + b.count, b.held);
    b.count = keep;
}
}  // namespace

void kr_packet_batch_begin(uint32_t expected)
{
    ctx_batch_t &b = kr_ctx_batch;
    if (b.depth++ == 0) b.refill = std::clamp<uint32_t>(expected, 1, kBatchMax);
}

void kr_packet_batch_end(void)
{
    ctx_batch_t &b = kr_ctx_batch;
    if (b.depth == 0 || --b.depth != 0 || b.count == 0) return;
    if (kr_packet_pool != nullptr) kr_mempool_free_n(kr_packet_pool, reinterpret_cast<void *const *>(b.held), b.count);
    b.count = 0;
}

[[gnu::noinline]] static kr_packet_ctx_t *kr_pool_take_slow(void)
{
    kr_packet_ctx_t *ctx = nullptr;
    ctx_batch_t &b = kr_ctx_batch;
    if (kr_packet_pool != nullptr && b.depth == 0) {
        ctx = static_cast<kr_packet_ctx_t *>(kr_mempool_alloc(kr_packet_pool));
    } else if (kr_packet_pool != nullptr) {
        b.count = kr_mempool_alloc_n(kr_packet_pool, reinterpret_cast<void **>(b.held), b.refill);
        b.refill = kBatchMax;
        if (b.count != 0) ctx = b.held[--b.count];
    }
    if (ctx == nullptr) kr_sched_count(KR_STAT_OUT_OF_CTX);
    return ctx;
}

// Outside a call the stack is empty.
static inline kr_packet_ctx_t *kr_pool_take(void)
{
    ctx_batch_t &b = kr_ctx_batch;
    if (b.count != 0) return b.held[--b.count];
    return kr_pool_take_slow();
}

kr_packet_ctx_t *kr_alloc_packet_context(void)
{
    kr_packet_ctx_t *ctx = kr_pool_take();
    if (ctx != nullptr) full_reset(ctx);
    return ctx;
}

kr_packet_ctx_t *kr_alloc_packet(void)
{
    kr_packet_ctx_t *ctx = kr_pool_take();
    if (ctx != nullptr) kr_short_reset(ctx);
    return ctx;
}

void kr_free_packet_slow(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) return;
    ctx_batch_t &b = kr_ctx_batch;
    if (b.depth == 0) {
        kr_mempool_free(kr_packet_pool, ctx);
        return;
    }
    // A full stack keeps its newest half: the contexts most likely still in the cache.
    if (b.count == kBatchMax) batch_flush(b, kBatchMax / 2);
    b.held[b.count++] = ctx;
}

// ---- Copy -------------------------------------------------------------------------------------------

// Inline in the allocating copy too: a flood makes one per copy.
[[gnu::always_inline]] static inline void copy_context(kr_packet_ctx_t *__restrict dst,
                                                      const kr_packet_ctx_t *__restrict src)
{
    copy_run<kCopyTakesAt, kCopyTakesBytes>(dst, src);   // erspan_ssn .. lisp_drop_reason
    clear_run<kCopyClearsAt, kCopyClearsBytes>(dst);     // hw_tag .. basic_checked

    if (src->l2_valid) copy_run<KR_RUN(l2_encap, oui, 9)>(dst, src);   // l2_encap, l3_offset, oui
    if (src->l3_valid == KR_L3_VALID_IPV4) {
        copy_run<KR_RUN(ip_sa, l4_offset, 18)>(dst, src);   // ip_sa .. ip_len, l4_offset
        dst->ip_proto = src->ip_proto;
        dst->nh.raw = nullptr;
    } else if (src->l3_valid == KR_L3_VALID_ARP) {
        copy_run<KR_RUN(arp_sha, arp_op, 22)>(dst, src);   // arp_sha, arp_tha, arp_spa, arp_tpa, arp_op
        dst->arp_state = src->arp_state;
    }
    if (src->l4_valid) {
        copy_run<KR_RUN(l4_sport, icmp_code, 8)>(dst, src);   // l4_sport .. icmp_code
        dst->h.raw = nullptr;
    }
    if (src->pkt_flags & KR_PKT_DHCP_VALID) {
        copy_run<KR_RUN(dhcp_chaddr, dhcp_lease_time, 30)>(dst, src);   // dhcp_chaddr .. dhcp_lease_time
        dst->dhcp_state = src->dhcp_state;
    }
    if (src->acl_count != 0) memcpy(dst->acl_results, src->acl_results, sizeof dst->acl_results);
    if ((src->si_tag >> 16) != 0) memcpy(dst->si_hdr, src->si_hdr, sizeof dst->si_hdr);
}

void kr_copy_packet_context(kr_packet_ctx_t *__restrict dst, const kr_packet_ctx_t *__restrict src)
{
    copy_context(dst, src);
}

// The full reset's values for what the copy leaves out (persist_stamp ..
// dhcp_state), then the copy: every other field the reset sets it overwrites.
[[gnu::always_inline]] static inline void reset_and_copy(kr_packet_ctx_t *__restrict ctx,
                                                        const kr_packet_ctx_t *__restrict src)
{
    clear_run<kCopyLeavesAt, kCopyLeavesBytes>(ctx);
    ctx->ip_proto = 255;
    copy_context(ctx, src);
}

[[gnu::noinline]] static kr_packet_ctx_t *alloc_and_copy_slow(const kr_packet_ctx_t *src)
{
    kr_packet_ctx_t *ctx = kr_pool_take_slow();
    if (ctx != nullptr) reset_and_copy(ctx, src);
    return ctx;
}

// What a flood copy writes of a context: its first bytes up to the header
// pointers, and the head of its embedded list.
constexpr size_t kCopyWritesEnd = offsetof(kr_packet_ctx_t, nh) + sizeof(kr_packet_ctx_t::nh);

// The lines of the context the next copy gets, fetched for writing while
// this copy goes on: the stack's contexts were freed long ago and are cold.
[[gnu::always_inline]] static inline void prefetch_next_copy(const kr_packet_ctx_t *ctx)
{
    const char *p = reinterpret_cast<const char *>(ctx);
    for (size_t at = 0; at < kCopyWritesEnd; at += 64) __builtin_prefetch(p + at, 1);
    __builtin_prefetch(p + kCopyWritesEnd - 1, 1);
    __builtin_prefetch(p + KR_PACKET_CTX_LIST_OFFSET, 1);
    __builtin_prefetch(p + KR_PACKET_CTX_LIST_OFFSET + 16, 1);
}

// With contexts on the thread's stack it calls nothing (and what the stack
// holds is never null).
kr_packet_ctx_t *kr_alloc_and_copy_packet_context(const kr_packet_ctx_t *src)
{
    ctx_batch_t &b = kr_ctx_batch;
    if (b.count == 0) [[unlikely]]
        return alloc_and_copy_slow(src);
    kr_packet_ctx_t *ctx = b.held[--b.count];
    if (b.count != 0) prefetch_next_copy(b.held[b.count - 1]);
    reset_and_copy(ctx, src);
    return ctx;
}

// ---- A new packet for a context -----------------------------------------------------------------

namespace {

// The header pointers into 'frame', the packet's mapped start (null when
// neither header is valid, which clears both pointers whatever the frame is).
inline void set_header_ptrs(kr_packet_ctx_t *ctx, uint8_t *frame)
{
    if (frame != nullptr && ctx->l2_valid && ctx->mapped_len >= ctx->l4_offset) {
        ctx->nh.raw = frame + ctx->l3_offset;
    } else {
        ctx->nh.raw = nullptr;
        ctx->l2_valid = 0;
        ctx->l3_valid = 0;
        ctx->l4_valid = 0;
    }
    if (frame != nullptr && ctx->l3_valid && ctx->mapped_len >= ctx->hdr_len) {
        ctx->h.raw = frame + ctx->l4_offset;
    } else {
        ctx->h.raw = nullptr;
        ctx->l3_valid = 0;
        ctx->l4_valid = 0;
    }
}

}  // namespace

void kr_packet_set_header_ptrs(kr_packet_ctx_t *ctx)
{
    set_header_ptrs(ctx, (ctx->l2_valid || ctx->l3_valid) ? kr_platform_packet_mac_header(ctx->platform_pkt) : nullptr);
}

namespace {

[[gnu::always_inline]] inline void take_fields(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt)
{
    // The packet's fields are all read before the context is written, so
    // that its one validity check serves every read.
    uint32_t length = kr_platform_packet_length(pkt);
    uint32_t mapped = kr_platform_packet_mapped_length(pkt);
    uint8_t *frame = (ctx->l2_valid || ctx->l3_valid) ? kr_platform_packet_mac_header(pkt) : nullptr;
    ctx->platform_pkt = pkt;
    ctx->basic_checked = nullptr;
    ctx->length = length;
    ctx->mapped_len = (uint16_t)std::min<uint32_t>(mapped, 0xFFFF);
    set_header_ptrs(ctx, frame);
}

// A null or released packet, whose reads report it, out of line: the take
// of a live one then calls nothing and saves no registers.
[[gnu::noinline]] void take_not_live(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt) { take_fields(ctx, pkt); }

[[gnu::always_inline]] inline void take(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt)
{
    if (!kr_platform_packet_live(pkt)) [[unlikely]] {
        take_not_live(ctx, pkt);
        return;
    }
    take_fields(ctx, pkt);
}

}  // namespace

// Not inlined here, so not split in two either: one body keeps the one test.
[[gnu::noinline]] void kr_packet_take(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt) { take(ctx, pkt); }

void kr_packet_setup_context(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint32_t src_ltl)
{
    ctx->src_ltl = src_ltl;
    ctx->pktlist = kr_packet_embedded_list(ctx);
    kr_platform_pktlist_clear(ctx->pktlist);
    ctx->list_pkts = 0;
    ctx->list_bytes = 0;
    take(ctx, pkt);
}

void kr_packet_map_len(kr_packet_ctx_t *ctx, uint32_t needed)
{
    kr_sched_count(KR_STAT_PKTS_REMAPPED);
    vmk_PktHandle *clone = kr_platform_clone_packet(ctx->platform_pkt, needed, 0);
    if (clone == nullptr) {
        PKT_DEBUG("PKT Mapped Length %d needed %d", (int)ctx->mapped_len, (int)needed);
        kr_sched_count(KR_STAT_REMAP_CLONE_FAIL);
        return;
    }
    kr_platform_free_packet(ctx->platform_pkt);
    kr_packet_take(ctx, clone);
    if (needed > ctx->mapped_len) {
        PKT_DEBUG("Pkt Mapped Length %d needed %d", (int)ctx->mapped_len, (int)needed);
        kr_sched_count(KR_STAT_REMAP_TOO_SMALL);
    }
}

kr_packet_ctx_t *kr_replicate_packet(kr_packet_ctx_t *src, int32_t clone_len)
{
    kr_packet_ctx_t *ctx = kr_alloc_packet();
    if (ctx == nullptr) {
        PKT_ERR("PACKET_NO_MEM %s: kr_alloc_packet returned NULL", __func__);
        return nullptr;
    }
    kr_init_packet_context(ctx);
    vmk_PktHandle *pkt;
    if (clone_len == -1)
        pkt = kr_platform_copy_packet(src->platform_pkt, src->length);
    else
        pkt = kr_platform_clone_packet(src->platform_pkt, std::min((uint32_t)clone_len, src->length), 0);
    if (pkt == nullptr) {
        PKT_ERR("PACKET_CLONE_FAIL %s: kr_platform_clone_packet returned NULL", __func__);
        kr_free_packet(ctx);
        return nullptr;
    }
    kr_packet_take(ctx, pkt);
    // The check reads the source port and its parse requirements: it must
    // not see stale ones, and the replica's egress decodes by them too.
    ctx->src_ltl = src->src_ltl;
    ctx->ingress_parse = src->ingress_parse;
    if (kr_parse_n_check_packet(ctx) == 1) {
        kr_platform_free_packet(pkt);
        kr_free_packet(ctx);
        return nullptr;
    }
    ctx->stage_mask = src->stage_mask;
    ctx->src_ltl = src->src_ltl;
    ctx->orig_src_ltl = src->orig_src_ltl;
    ctx->act_src_ltl = src->act_src_ltl;
    ctx->is_inband = src->is_inband;
    ctx->length = src->length;
    ctx->vlan = src->vlan;
    ctx->src_sec_vlan = src->src_sec_vlan;
    ctx->dest_sec_vlan = src->dest_sec_vlan;
    ctx->cos = src->cos;
    ctx->type = src->type;
    ctx->bd = src->bd;
    ctx->old_ingress = src->old_ingress;
    ctx->erspan_ssn = src->erspan_ssn;
    ctx->rx_type = src->rx_type;
    ctx->ethertype = src->ethertype;
    memcpy(ctx->dmac, src->dmac, 6);
    memcpy(ctx->smac, src->smac, 6);
    ctx->active_list = src->active_list;
    ctx->complete_list = src->complete_list;
    ctx->relay_flags = src->relay_flags;
    ctx->dest_ltl = src->dest_ltl;
    ctx->flags = (uint8_t)(KR_PKT_FLAG_REPLICA | (src->flags & KR_PKT_FLAG_IP_MCAST_MAC));
    return ctx;
}

// ---- Prints -----------------------------------------------------------------------------------------

void kr_packet_print(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, const uint8_t *hdr_data, uint32_t print_flags,
                     uint16_t point, uint32_t max_len, const char *debug_msg)
{
    if (pkt == nullptr) {
        PKT_ERR("PACKET_INVAL_PKT NULL platform_pkt - can't print");
        return;
    }
    uint8_t *frame = kr_platform_packet_mac_header(pkt);
    if (frame == nullptr) {
        PKT_ERR("PACKET_INVAL_PKT NULL packet data - can't print");
        return;
    }
    uint32_t buflen = kr_platform_packet_buffer_length(pkt);
    uint32_t mapped = kr_platform_packet_mapped_length(pkt);
    uint32_t length = ctx != nullptr ? ctx->length : kr_platform_packet_length(pkt);
    uint32_t len = std::min({length, kr_pktlog.capture_size.load(std::memory_order_relaxed), buflen, mapped});
    if (max_len != 0) len = std::min(len, max_len);
    if (kr_pktlog.print != 0) {
        if (print_flags & 1)
            kr_log_emit(KR_LOG_MOD_DUMP, KR_LVL_DEBUG, "Pkt     %p       len %8d buflen  %8d  mapped %8d",
                        static_cast<void *>(frame), (int)length, (int)buflen, (int)mapped);
        krprint_ethernet_header(frame, (int)len, 4);
        krprint_hex(frame, (int)len, 4, 1);
    }
    kr_pktlog_print(2, 1, len, buflen, mapped, point, (uint8_t)print_flags, hdr_data, ctx, frame, debug_msg);
}

// Dotted text of an address held in host order.
static void ip_text(char *buf, size_t size, uint32_t host_order)
{
    uint8_t b[4] = {(uint8_t)(host_order >> 24), (uint8_t)(host_order >> 16), (uint8_t)(host_order >> 8),
                    (uint8_t)host_order};
    uint32_t stored;
    memcpy(&stored, b, 4);
    snprintf_ip_address(buf, size, stored);
}

void kr_packet_print_parse(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr) {
        PKT_ERR("PACKET_NO_MEM %s NULL packet", __func__);
        return;
    }
    char a[24], b[24], c[24], d[24];
    PKT_DUMP("Packet %p Length %d, Source port %d, destination %d, vlan %d %s", static_cast<void *>(ctx),
             (int)ctx->length, (int)ctx->src_ltl, (int)ctx->dest_ltl, (int)ctx->vlan,
             ctx->unmatchable ? "Unmatchable" : "");
    snprintf_mac_address(a, sizeof a, ctx->dmac);
    snprintf_mac_address(b, sizeof b, ctx->smac);
    PKT_DUMP("DA %s, SA %s, mcast %d", a, b, (int)ctx->mcast);
    PKT_DUMP("Headers used %08x parsed %08x length %d mapped %d", ctx->hdrs_used, ctx->hdrs_parsed,
             (int)ctx->hdr_len, (int)ctx->mapped_len);
    PKT_DUMP("Old ingress_parse %x, egress %x", ctx->ingress_parse, ctx->egress_parse);
    PKT_DUMP("COS %d type %d", (int)ctx->cos, (int)ctx->type);
    PKT_DUMP("Source sec vlan %d, destination sec vlan %d", (int)ctx->src_sec_vlan, (int)ctx->dest_sec_vlan);
    if (ctx->l2_valid)
        PKT_DUMP("L2 valid %d Encap size %d type %d ethertype %04x oui %06x", (int)ctx->l2_valid, (int)ctx->l3_offset,
                 (int)ctx->l2_encap, ctx->ethertype, ctx->oui);
    if (ctx->l3_valid == KR_L3_VALID_IPV4) {
        PKT_DUMP("L3 valid %d offset %d rx_type %d", (int)ctx->l3_valid, (int)ctx->l3_offset, (int)ctx->rx_type);
        ip_text(a, sizeof a, ctx->ip_da);
        ip_text(b, sizeof b, ctx->ip_sa);
        PKT_DUMP("IP DA %s SA %s protocol %d frag %d tos %d newtos %d", a, b, (int)ctx->ip_proto, (int)ctx->frag,
                 (int)ctx->tos, (int)ctx->newtos);
        PKT_DUMP("IP header len %d  packet len %d", (int)ctx->ip_hdr_len, (int)ctx->ip_len);
        PKT_DUMP("L4 offset %d", (int)ctx->l4_offset);
    }
    if (ctx->l3_valid == KR_L3_VALID_ARP) {
        PKT_DUMP("ARP Valid pkt Opcode %d", (int)ctx->arp_op);
        snprintf_mac_address(a, sizeof a, ctx->arp_sha);
        snprintf_mac_address(b, sizeof b, ctx->arp_tha);
        PKT_DUMP("ARP Source MAC %s Dest MAC %s", a, b);
        snprintf_ip_address(a, sizeof a, ctx->arp_spa);
        snprintf_ip_address(b, sizeof b, ctx->arp_tpa);
        PKT_DUMP("ARP Source IP %s Dest IP %s", a, b);
    }
    if (ctx->l4_valid)
        PKT_DUMP("L4 valid %d Src Port %d  Dest Port %d offset_flags 0x%x type %d code %d", (int)ctx->l4_valid,
                 (int)ctx->l4_sport, (int)ctx->l4_dport, ctx->offset_flags, (int)ctx->icmp_type, (int)ctx->icmp_code);
    if (ctx->pkt_flags & KR_PKT_DHCP_VALID) {
        snprintf_ip_address(a, sizeof a, ctx->dhcp_ciaddr);
        snprintf_ip_address(b, sizeof b, ctx->dhcp_yiaddr);
        snprintf_ip_address(c, sizeof c, ctx->dhcp_siaddr);
        snprintf_ip_address(d, sizeof d, ctx->dhcp_giaddr);
        PKT_DUMP("DHCP op %d DHCP Msg Type %d DHCP Lease Time %d DHCP ciaddr %s DHCP yiaddr %s DHCP siaddr %s DHCP "
                 "giaddr %s",
                 (int)ctx->dhcp_op, (int)ctx->dhcp_msg_type, (int)ctx->dhcp_lease_time, a, b, c, d);
        snprintf_mac_address(a, sizeof a, ctx->dhcp_chaddr);
        PKT_DUMP("DHCP chaddr %s", a);
    }
    if (ctx->platform_pkt == nullptr) {
        PKT_DUMP("platform_pkt is NULL");
        return;
    }
    uint8_t *frame = kr_platform_packet_mac_header(ctx->platform_pkt);
    // The positions by the pointer rule, without changing the context.
    uint8_t *l3 = frame != nullptr && ctx->l2_valid && ctx->mapped_len >= ctx->l4_offset ? frame + ctx->l3_offset : nullptr;
    uint8_t *l4 = frame != nullptr && l3 != nullptr && ctx->l3_valid && ctx->mapped_len >= ctx->hdr_len
                      ? frame + ctx->l4_offset
                      : nullptr;
    PKT_DUMP(" L2 at %p, L3 at %p, L4 at %p", static_cast<void *>(frame), static_cast<void *>(l3),
             static_cast<void *>(l4));
    PKT_DUMP("Pkt at %p, NH at %p, TH at %p", static_cast<void *>(frame), static_cast<void *>(ctx->nh.raw),
             static_cast<void *>(ctx->h.raw));
}
