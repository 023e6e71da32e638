// Grouping of received frames whose stage decisions come out the same: the
// search over the scheduler call's context lists, the match rule, the quick
// match tried before a frame is parsed, and TCP acknowledgement suppression
// (KR_DATAPATH builds). All of it runs inside one scheduler call and touches
// only that call's lists and contexts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "krpacket.h"
#include "krparse.h"
#include "krporttable.h"
#include "krsched.h"

// Offers the new context's one packet to the groups of the call's lists. 1
// when a group took it (the context then has no packet and may be reused), 0
// when the context runs its own stages.
uint32_t kr_sched_find_and_add(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete);
// 1 when 'ctx' may join 'group', else 0. May decode further headers of 'ctx'.
uint32_t kr_sched_match_context(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group);
// The quick match of a received packet against the candidate group 'cand'
// before any context is made. 1 when the packet joined 'cand'; otherwise
// '*pkt' is the packet to parse (the untagged one, null when the tag removal
// gave none back) and '*tci' the tag it removed (-1 when none).
uint32_t kr_quick_match_packet(kr_packet_ctx_t *cand, vmk_PktHandle **pkt, kr_port_entry_t *port, int32_t *tci);
// Inline: every received frame asks, and most candidates (all but TCP ones)
// fail the first tests.
inline uint32_t kr_quick_match(kr_packet_ctx_t *cand, vmk_PktHandle **pkt, kr_port_entry_t *port, int32_t *tci)
{
    if (tci != nullptr) *tci = -1;
    if (cand == nullptr || pkt == nullptr || *pkt == nullptr || port == nullptr || tci == nullptr) return 0;
    if (cand->unmatchable != 0 || (cand->hdrs_used & ~0x80u) > 3 || cand->ip_proto != 6) return 0;
    return kr_quick_match_packet(cand, pkt, port, tci);
}
// A run of one flow's frames in the scheduler's first pass. A frame decoded
// in one pass from its first bytes (kr_packet_parse_basic_told) that joined
// the complete list's tail leaves its group here: a next frame of the same
// length, mapped length and first bytes, without a tag, would be parsed to
// the same fields in the same reused context and matched to the same group,
// which nothing changed but its packets. It joins that group at once, with
// the counts the whole path gives it.
struct kr_sched_repeat_t {
    kr_packet_ctx_t *group = nullptr;   // null: no run
    const uint8_t *frame = nullptr;     // the frame decoded (its packet is in the group's list until the pass ends)
    uint32_t length = 0;
    uint32_t mapped = 0;
};
// After a frame decoded in one pass ('one_pass') was offered to the groups:
// 'tail' the complete list's tail before the offer and 'tail_pkts' its packet
// count then, 'took' the offer's result. Starts a run when the tail took the
// frame, else ends the run.
void kr_sched_repeat_note(kr_sched_repeat_t *run, const kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, bool one_pass,
                          kr_packet_ctx_t *tail, uint32_t tail_pkts, uint32_t took);
// 1 when 'pkt' (untagged by the scheduler) joined the run's group, counted as
// a context reused and a complete tail's match; 0 when it takes the whole
// path. Inline: every frame of a run asks.
[[gnu::always_inline]] inline uint32_t kr_sched_repeat_join(const kr_sched_repeat_t *run, vmk_PktHandle *pkt)
{
    if (!kr_platform_untagged_quiet(pkt) || kr_platform_packet_length(pkt) != run->length) return 0;
    if (std::min<uint32_t>(kr_platform_packet_mapped_length(pkt), 0xFFFF) != run->mapped) return 0;
    if ((kr_debug_print_krvlan & KR_LVL_DEBUG) != 0 || kr_sched_logging()) return 0;
    if (kr_sched_ctl(kr_sched_control.match_enabled) == 0) return 0;
    // The 34 bytes the one-pass decode reads, as words.
    const uint8_t *a = kr_platform_packet_data_header(pkt);
    const uint8_t *b = run->frame;
    auto differs = [&](size_t at) __attribute__((always_inline)) {
        uint64_t x, y;
        memcpy(&x, a + at, 8);
        memcpy(&y, b + at, 8);
        return x ^ y;
    };
    uint16_t xe, ye;
    memcpy(&xe, a + 32, 2);
    memcpy(&ye, b + 32, 2);
    if ((differs(0) | differs(8) | differs(16) | differs(24) | (uint16_t)(xe ^ ye)) != 0) return 0;
    kr_packet_ctx_t *group = run->group;
    kr_sched_count(KR_STAT_CTX_REUSED);
    kr_platform_pktlist_enqueue(group->pktlist, pkt, nullptr);
    group->list_pkts++;
    group->list_bytes += run->length;
    kr_sched_count(KR_STAT_COMPLETE_TAIL_MATCH);
    return 1;
}
// 1 when the new pure acknowledgement replaced the current one of 'group' (an
// active group that matched), else 0.
uint32_t kr_tcp_ack_suppressed(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group);
// 1 when every bit of 'bits' is in hdrs_parsed, else the result of decoding
// those header groups (non-zero on success).
uint32_t kr_sched_ensure_parsed(kr_packet_ctx_t *ctx, uint32_t bits);
// Makes 'pkt' the group's current packet (length, mapped length, header
// pointers re-derived); the group's list is left alone.
void kr_sched_set_context_packet(kr_packet_ctx_t *group, vmk_PktHandle *pkt);
