// Grouping of received frames whose stage decisions come out the same: the
// search over the scheduler call's context lists, the match rule, the quick
// match tried before a frame is parsed, and TCP acknowledgement suppression
// (KR_DATAPATH builds). All of it runs inside one scheduler call and touches
// only that call's lists and contexts.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"

// A group closed to the later frames of its call by a frame of its flow too
// short to join it ('unmatchable', which a stage sets to 1 for good).
constexpr uint8_t KR_GROUP_CLOSED = 2;
// Opens a closed group again where no later frame of its call can be offered
// it any more: split (its context goes on as its last frame's), or kept for
// the next call.
inline void kr_sched_reopen(kr_packet_ctx_t *group)
{
    if (group->unmatchable == KR_GROUP_CLOSED) group->unmatchable = 0;
}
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
// Whether the quick match may take a packet for the candidate 'cand' (not
// null): else it gives every packet back untouched.
inline bool kr_quick_match_may_take(const kr_packet_ctx_t *cand)
{
    return cand->unmatchable == 0 && (cand->hdrs_used & ~0x80u) <= 3 && cand->ip_proto == 6;
}
// Inline: every received frame asks, and most candidates (all but TCP ones)
// fail the first tests.
inline uint32_t kr_quick_match(kr_packet_ctx_t *cand, vmk_PktHandle **pkt, kr_port_entry_t *port, int32_t *tci)
{
    if (tci != nullptr) *tci = -1;
    if (cand == nullptr || pkt == nullptr || *pkt == nullptr || port == nullptr || tci == nullptr) return 0;
    if (!kr_quick_match_may_take(cand)) return 0;
    return kr_quick_match_packet(cand, pkt, port, tci);
}
// A run of one flow's frames in the scheduler's first pass. 'ctx' (the call's
// spare now) was decoded in one pass (KR_PARSE_ONE_PASS) from 'pkt' and
// joined a group; 'tail' is the complete list's tail. When the tail took it,
// every next frame of 'input' of the same length, mapped length and first 34
// bytes, without a tag, would be parsed to the same fields in the same
// reused context and matched to the same group, which nothing changed but
// its packets: it joins that group at once, with the counts the whole path
// gives it (a context reused, a complete tail's match). The caller has no
// quick match to try for these frames and no tag to give them. Returns the
// first frame that takes the whole path (null: 'input' is empty).
vmk_PktHandle *kr_sched_repeat_run(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, kr_packet_ctx_t *tail,
                                   vmk_PktList input);
// Whether a run may follow the frame that joined the complete tail 'tail': its
// group's decisions read no decoded field past the first bytes, and it takes
// more frames. Tested before the call, so that lists of no run pay no call.
inline bool kr_sched_run_may_follow(const kr_packet_ctx_t *tail)
{
    return (tail->hdrs_used & ~(KR_HDR_L2 | KR_HDR_L3)) == 0 && tail->rx_type != KR_RX_TYPE_ARP &&
           tail->platform_pkt != nullptr && tail->unmatchable == 0 && tail->pktlist != nullptr;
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
