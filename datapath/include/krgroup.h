// Grouping of received frames whose stage decisions come out the same: the
// search over the scheduler call's context lists, the match rule, the quick
// match tried before a frame is parsed, and TCP acknowledgement suppression
// (KR_DATAPATH builds). All of it runs inside one scheduler call and touches
// only that call's lists and contexts.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"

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
    vmk_PktHandle *pkt = nullptr;       // the frame decoded, in the group's list until the pass ends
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
// path.
uint32_t kr_sched_repeat_join(const kr_sched_repeat_t *run, vmk_PktHandle *pkt);
// 1 when the new pure acknowledgement replaced the current one of 'group' (an
// active group that matched), else 0.
uint32_t kr_tcp_ack_suppressed(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group);
// 1 when every bit of 'bits' is in hdrs_parsed, else the result of decoding
// those header groups (non-zero on success).
uint32_t kr_sched_ensure_parsed(kr_packet_ctx_t *ctx, uint32_t bits);
// Makes 'pkt' the group's current packet (length, mapped length, header
// pointers re-derived); the group's list is left alone.
void kr_sched_set_context_packet(kr_packet_ctx_t *group, vmk_PktHandle *pkt);
