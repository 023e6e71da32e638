// Grouping: a received frame whose stage decisions would come out as those
// of a group already built in the same scheduler call joins that group and
// runs no stage of its own.
#include "krgroup.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krnf_packet.h"
#include "krparse.h"
#include "krsched.h"

#define GROUP_DEBUG(...) KR_LOG(kr_debug_print_krsched, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t FLAGS_THAT_MATTER = 0x9b;
constexpr uint8_t IP_PROTO_TCP = 6;
constexpr uint8_t IP_PROTO_UDP = 17;
constexpr uint16_t L2LISP_PORT = 8472;
constexpr uint32_t LIST_STAGE_L2LISP_ENCAP = 1u << 15;
constexpr uint16_t TCP_FIN_RST = 0x5;

bool used(const kr_packet_ctx_t *group, uint32_t bit) { return (group->hdrs_used >> bit) & 1; }

bool eligible(const kr_packet_ctx_t *group) { return group->unmatchable == 0 && group->pktlist != nullptr; }

// The fields of the set bits of one header group, as the match table gives
// them. Inline in both copies of headers_agree.
[[gnu::always_inline]] inline bool l2_fields_agree(const kr_packet_ctx_t *c, const kr_packet_ctx_t *g)
{
    return (!used(g, 0) || c->l2_encap == g->l2_encap) && (!used(g, 1) || c->ethertype == g->ethertype) &&
           (!used(g, 2) || c->cos == g->cos) && (!used(g, 3) || c->type == g->type) &&
           (!used(g, 4) || c->oui == g->oui);
}

// An ARP group's decisions (ARP inspection's, the senders learnt) rest on
// its sender and target: a frame joins only with the same 28 bytes of ARP
// header, read from the packets (the decoded fields of a reused context are
// not reset).
constexpr uint32_t ARP_HDR_LEN = 28;
[[gnu::always_inline]] inline bool arp_headers_agree(const kr_packet_ctx_t *c, const kr_packet_ctx_t *g)
{
    if (c->rx_type != KR_RX_TYPE_ARP || c->l3_offset != g->l3_offset) return false;
    const uint32_t end = (uint32_t)g->l3_offset + ARP_HDR_LEN;
    if (c->platform_pkt == nullptr || g->platform_pkt == nullptr || c->mapped_len < end || g->mapped_len < end)
        return false;
    const uint8_t *a = kr_platform_packet_mac_header(c->platform_pkt);
    const uint8_t *b = kr_platform_packet_mac_header(g->platform_pkt);
    return a != nullptr && b != nullptr && memcmp(a + g->l3_offset, b + g->l3_offset, ARP_HDR_LEN) == 0;
}

[[gnu::always_inline]] inline bool ip_fields_agree(const kr_packet_ctx_t *c, const kr_packet_ctx_t *g)
{
    return (!used(g, 5) || c->ip_da == g->ip_da) && (!used(g, 6) || c->ip_sa == g->ip_sa) &&
           (!used(g, 7) || c->ip_proto == g->ip_proto) && (!used(g, 8) || c->tos == g->tos) &&
           (!used(g, 9) || c->frag == g->frag);
}

// The stage a group's frames entered at. The first pass binds a tunnel
// frame of a host list for a worker with source stage 1, for the worker to
// start there; the next frames of its flow, which enter at 0, must join it,
// or each would take a slot of the worker's ring by itself.
inline uint32_t entry_stage(const kr_packet_ctx_t *group)
{
    return group->dest_ltl == KR_LTL_RESCHED ? 0 : group->src_stage;
}

// The fields that always matter, none of which needs a header decoded.
// The tests most candidates fail come first: the destination (a flood
// copy's port, or the address of a frame not yet looked up).
inline bool same_frame_class(const kr_packet_ctx_t *ctx, const kr_packet_ctx_t *group)
{
    if (ctx->dest_ltl != 0 && ctx->dest_ltl != group->dest_ltl) return false;
    if (!kr_mac_equal(ctx->dmac, group->dmac)) return false;
    if (ctx->vlan != group->vlan) return false;
    if (((ctx->flags ^ group->flags) & FLAGS_THAT_MATTER) != 0) return false;
    // Decisions are shared only between frames that entered the stages at
    // the same point (a re-scheduled list starts at its source stage).
    if (ctx->src_stage != entry_stage(group)) return false;
    if (ctx->mapped_len < group->hdr_len) return false;
    return kr_mac_equal(ctx->smac, group->smac);
}

// A tunnel frame's overlay group, decoded as kr_packet_parse_header decodes
// it over a decoded transport header (the DHCP group, which shares its
// bits, first), without that function's walk over the groups: every frame
// that joins a tunnel group asks for it.
inline uint32_t ensure_l2lisp(kr_packet_ctx_t *ctx)
{
    const uint32_t start = ctx->hdrs_parsed;
    if ((start & KR_HDR_L2LISP) == KR_HDR_L2LISP) return 1;
    if ((start & KR_HDR_L4) != KR_HDR_L4 || ctx->platform_pkt == nullptr) [[unlikely]]
        return kr_packet_parse_header(ctx, KR_HDR_L2LISP);
    if (ctx->l4_valid == KR_L4_VALID_TCP_UDP) {
        kr_dhcps_decode_dhcp_pkt(ctx);
        if (ctx->l4_valid == KR_L4_VALID_TCP_UDP) kr_l2lisp_decode_pkt(ctx);
    }
    ctx->hdrs_parsed = start | KR_HDR_DHCP | KR_HDR_L2LISP;
    return 1;
}

// A TCP FIN or RST: its flow's end, which a group's decisions on the
// transport header do not cover.
inline bool ends_flow(const kr_packet_ctx_t *ctx)
{
    return ctx->ip_proto == IP_PROTO_TCP && (ctx->offset_flags & TCP_FIN_RST) != 0;
}

// The header fields that the group's decisions used (the 'hdrs_used' bits);
// decodes what the new context lacks. 'EndRefused': a flow's end is refused
// by a group whose decisions read the transport header.
template <bool EndRefused = true>
uint32_t headers_agree(kr_packet_ctx_t *ctx, const kr_packet_ctx_t *group)
{
    if (group->hdrs_used == 0) return 1;

    if ((group->hdrs_used & KR_HDR_L2) != 0) {
        if (!kr_sched_ensure_parsed(ctx, KR_HDR_L2)) return 0;
        if (!l2_fields_agree(ctx, group)) return 0;
    }
    if (group->rx_type == KR_RX_TYPE_IPV4) {
        if ((group->hdrs_used & KR_HDR_L3) != 0) {
            if (!kr_sched_ensure_parsed(ctx, KR_HDR_L3)) return 0;
            if (!ip_fields_agree(ctx, group)) return 0;
        }
        if ((group->hdrs_used & KR_HDR_L4) != 0) {
            if (!kr_sched_ensure_parsed(ctx, KR_HDR_L4)) return 0;
            if (used(group, 10) && ctx->l4_dport != group->l4_dport) return 0;
            if (used(group, 11) && ctx->l4_sport != group->l4_sport) return 0;
            if (EndRefused && ends_flow(ctx)) return 0;
        }
    } else if (group->rx_type == KR_RX_TYPE_ARP && (group->hdrs_used & KR_HDR_L3) != 0) {
        if (!kr_sched_ensure_parsed(ctx, KR_HDR_L2)) return 0;
        if (!arp_headers_agree(ctx, group)) return 0;
    }
    bool udp = group->ip_proto == IP_PROTO_UDP;
    if ((group->hdrs_used & KR_HDR_DHCP) != 0 && udp && group->l4_dport != L2LISP_PORT) {
        if (!kr_sched_ensure_parsed(ctx, KR_HDR_DHCP)) return 0;
        if (used(group, 15) && ctx->dhcp_op != group->dhcp_op) return 0;
        if (used(group, 16) && ctx->dhcp_msg_type != group->dhcp_msg_type) return 0;
        if (used(group, 17) && ctx->dhcp_ciaddr != group->dhcp_ciaddr) return 0;
    }
    // Only for the overlay's port: a DHCP group never has an L2 LISP header.
    if ((group->hdrs_used & KR_HDR_L2LISP) != 0 && udp && group->l4_dport == L2LISP_PORT) {
        if (!ensure_l2lisp(ctx)) return 0;
        if (ctx->l2lisp_valid != 1) return 0;
        if (used(group, 15) && ctx->segment_id != group->segment_id) return 0;
        if (used(group, 16) && memcmp(ctx->lisp_smac, group->lisp_smac, 6) != 0) return 0;
        if (used(group, 17) && memcmp(ctx->inner_dmac, group->inner_dmac, 6) != 0) return 0;
    }
    return 1;
}

[[gnu::always_inline]] inline void take_packet(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group)
{
    vmk_PktHandle *pkt = ctx->platform_pkt;
    kr_platform_pktlist_enqueue(group->pktlist, pkt, nullptr);
    if (group->platform_pkt == nullptr) {
        kr_sched_set_context_packet(group, pkt);
        group->h.raw = ctx->h.raw;
        group->nh.raw = ctx->nh.raw;
    }
    group->list_pkts++;
    group->list_bytes += ctx->length;
    ctx->platform_pkt = nullptr;
}

// 'group', which matched, takes the packet (or suppression does).
[[gnu::always_inline]] inline bool join(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group, kr_ctx_list_t *list, bool active,
                                        kr_sched_stat_t counter)
{
    // A group the flow monitor measured has each frame that joins it
    // measured, before the frame gives its packet up.
    if ((group->hdrs_used & KR_HDR_NF_MEMBERS) != 0) [[unlikely]]
        kr_nf_group_member(ctx, group);
    // The suppression's switch read here first: with it off, as it mostly
    // is, a member of an active group pays no call.
    if (active && kr_sched_ctl(kr_sched_control.ack_suppress) != 0 && kr_tcp_ack_suppressed(ctx, group)) {
        kr_sched_count(KR_STAT_ACK_SUPPRESSIONS);
        return true;
    }
    take_packet(ctx, group);
    kr_sched_count(counter);
    if (kr_sched_logging())
        kr_sched_log_add_list(active ? KR_SCHED_EV_MATCH_ACTIVE : KR_SCHED_EV_MATCH_COMPL, list, group);
    return true;
}

// What the cheap tests compare, read once from the new context: the eight
// bytes from the fifth of its destination address to the end of its source
// address (which follows it): the bytes in which addresses differ most; and
// its destination (0 when not yet looked up).
static_assert(offsetof(kr_packet_ctx_t, smac) == offsetof(kr_packet_ctx_t, dmac) + 6, "one load reads both");
static_assert(offsetof(kr_packet_ctx_t, dmac) == offsetof(kr_packet_ctx_t, vlan) + 2, "one load reads the VLAN too");
constexpr size_t MAC_WORD_AT = offsetof(kr_packet_ctx_t, dmac) + 4;
constexpr size_t VLAN_WORD_AT = offsetof(kr_packet_ctx_t, vlan);
struct match_key {
    uint64_t macs;
    uint32_t dest;
};

inline uint64_t word_at(const kr_packet_ctx_t *c, size_t at)
{
    uint64_t w;
    memcpy(&w, reinterpret_cast<const uint8_t *>(c) + at, 8);
    return w;
}

inline match_key key_of(const kr_packet_ctx_t *ctx) { return {word_at(ctx, MAC_WORD_AT), ctx->dest_ltl}; }

inline bool flags_agree(const kr_packet_ctx_t *ctx, const kr_packet_ctx_t *group)
{
    return ((ctx->flags ^ group->flags) & FLAGS_THAT_MATTER) == 0;
}

// Part of same_frame_class, on the fields most candidates differ in: a group
// that fails it cannot match, so passing it over keeps every verdict. 'Dest'
// when the new context has a destination (a flood copy's port, mostly):
// that is the first test, as the copies of a frame differ in nothing else.
// Without one, the flags are tested too: the frames of a broadcast meet
// the groups of the frames before them, which differ in those alone.
template <bool Dest>
inline bool may_match(const match_key &k, const kr_packet_ctx_t *ctx, const kr_packet_ctx_t *g)
{
    if (Dest) return g->dest_ltl == k.dest && word_at(g, MAC_WORD_AT) == k.macs;
    return word_at(g, MAC_WORD_AT) == k.macs && flags_agree(ctx, g);
}

// The rest of same_frame_class, for a group that passed may_match: the VLAN
// with the destination address (its last two bytes again) and the other
// fields.
template <bool Dest>
inline bool rest_of_frame_class(const kr_packet_ctx_t *ctx, const kr_packet_ctx_t *group)
{
    return word_at(ctx, VLAN_WORD_AT) == word_at(group, VLAN_WORD_AT) && (!Dest || flags_agree(ctx, group)) &&
           ctx->src_stage == entry_stage(group) && ctx->mapped_len >= group->hdr_len;
}

// Tries 'group', which passed may_match; 1 when it took the packet (or
// suppression did). The caller holds a context and has tested 'group': the
// match rule runs without its null checks.
template <bool Dest, bool Active>
[[gnu::always_inline]] inline bool offer(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group, kr_ctx_list_t *list,
                                         kr_sched_stat_t counter)
{
    return eligible(group) && rest_of_frame_class<Dest>(ctx, group) &&
           (group->hdrs_used == 0 || headers_agree(ctx, group)) && join(ctx, group, list, Active, counter);
}

// The first of the contexts from 'g' on, stopping before the tail and
// after 'left' of them, that passes may_match; null when none does. A list
// that append and pop keep reaches its tail from its head (an empty one has
// neither): the walk meets no null before the tail.
template <bool Dest>
[[gnu::always_inline]] inline kr_packet_ctx_t *next_from_head(const match_key &k, const kr_packet_ctx_t *ctx,
                                                              kr_packet_ctx_t *g, const kr_packet_ctx_t *tail,
                                                              uint32_t &left)
{
    for (; left != 0 && g != tail; g = g->next) {
        left--;
        if (may_match<Dest>(k, ctx, g)) return g;
    }
    return nullptr;
}

// The same for the usual depth, four, unrolled: no count to keep, and a
// branch of its own for each place, where the copies of a flood find their
// groups.
template <bool Dest>
[[gnu::always_inline]] inline kr_packet_ctx_t *next_of_four(const match_key &k, const kr_packet_ctx_t *ctx,
                                                            kr_packet_ctx_t *g, const kr_packet_ctx_t *tail,
                                                            uint32_t &left)
{
    if (g == tail) return nullptr;
    if (may_match<Dest>(k, ctx, g)) {
        left = 3;
        return g;
    }
    if ((g = g->next) == tail) return nullptr;
    if (may_match<Dest>(k, ctx, g)) {
        left = 2;
        return g;
    }
    if ((g = g->next) == tail) return nullptr;
    if (may_match<Dest>(k, ctx, g)) {
        left = 1;
        return g;
    }
    if ((g = g->next) == tail) return nullptr;
    if (may_match<Dest>(k, ctx, g)) {
        left = 0;
        return g;
    }
    return nullptr;
}

// The search runs inline up to the first group that passes may_match. That
// group is offered the frame out of line, and when it does not take it the
// walk goes on out of line again: a group that takes the frame at once
// costs no registers saved.
template <bool Dest>
uint32_t from_complete_tail(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete);
template <bool Dest>
uint32_t from_active_tail(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete, uint32_t depth);
template <bool Dest>
uint32_t from_complete_head(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete, kr_packet_ctx_t *g,
                            uint32_t left, uint32_t depth);
template <bool Dest>
uint32_t from_active_head(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete, kr_packet_ctx_t *g,
                          uint32_t left);

[[gnu::cold, gnu::noinline]] uint32_t close_groups(kr_packet_ctx_t *ctx, kr_ctx_list_t *active,
                                                   kr_ctx_list_t *complete);

// Where no group took the frame. A flow's end that the groups of its flow's
// earlier frames refused (they read its transport header, decoded then)
// goes on in a group of its own: it closes them.
[[gnu::always_inline]] inline uint32_t no_group(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete)
{
    if ((ctx->hdrs_parsed & KR_HDR_L4) == KR_HDR_L4 && ends_flow(ctx)) [[unlikely]]
        return close_groups(ctx, active, complete);
    return 0;
}

// The walk of the heads at a depth other than four.
template <bool Dest>
uint32_t heads_at_any_depth(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete, uint32_t depth);

// The walk from the first contexts from the active list's head on ('Four':
// 'depth' is four).
template <bool Dest, bool Four>
[[gnu::always_inline]] inline uint32_t search_active_heads(kr_packet_ctx_t *ctx, const match_key &k,
                                                           kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                                           uint32_t depth)
{
    uint32_t left = depth;
    kr_packet_ctx_t *g = Four ? next_of_four<Dest>(k, ctx, active->head, active->tail, left)
                              : next_from_head<Dest>(k, ctx, active->head, active->tail, left);
    return g != nullptr ? from_active_head<Dest>(ctx, active, complete, g, left) : no_group(ctx, active, complete);
}

// The walk from the first contexts from the complete list's head on.
template <bool Dest, bool Four>
[[gnu::always_inline]] inline uint32_t search_heads(kr_packet_ctx_t *ctx, const match_key &k, kr_ctx_list_t *active,
                                                    kr_ctx_list_t *complete, uint32_t depth)
{
    uint32_t left = depth;
    kr_packet_ctx_t *g = Four ? next_of_four<Dest>(k, ctx, complete->head, complete->tail, left)
                              : next_from_head<Dest>(k, ctx, complete->head, complete->tail, left);
    if (g != nullptr) return from_complete_head<Dest>(ctx, active, complete, g, left, depth);
    return search_active_heads<Dest, Four>(ctx, k, active, complete, depth);
}

// The walk after the complete tail: the active tail, then the first
// contexts from each head (stopping before the tail). A depth other than
// the usual one is walked out of line.
template <bool Dest>
[[gnu::always_inline]] inline uint32_t search_after_complete_tail(kr_packet_ctx_t *ctx, const match_key &k,
                                                                  kr_ctx_list_t *active, kr_ctx_list_t *complete)
{
    uint32_t depth = kr_sched_ctl(kr_sched_control.match_depth);
    kr_packet_ctx_t *t = active->tail;
    if (t != nullptr && may_match<Dest>(k, ctx, t)) return from_active_tail<Dest>(ctx, active, complete, depth);
    if (depth != 4) [[unlikely]]
        return heads_at_any_depth<Dest>(ctx, active, complete, depth);
    return search_heads<Dest, true>(ctx, k, active, complete, depth);
}

// The walk from the complete tail on: where a frame of a flow usually ends.
template <bool Dest>
[[gnu::always_inline]] inline uint32_t search(kr_packet_ctx_t *ctx, const match_key &k, kr_ctx_list_t *active,
                                              kr_ctx_list_t *complete)
{
    kr_packet_ctx_t *t = complete->tail;
    if (t != nullptr && may_match<Dest>(k, ctx, t)) return from_complete_tail<Dest>(ctx, active, complete);
    return search_after_complete_tail<Dest>(ctx, k, active, complete);
}

template <bool Dest>
[[gnu::noinline]] uint32_t after_complete_tail(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete)
{
    return search_after_complete_tail<Dest>(ctx, key_of(ctx), active, complete);
}

template <bool Dest>
[[gnu::noinline]] uint32_t from_complete_tail(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete)
{
    if (offer<Dest, false>(ctx, complete->tail, complete, KR_STAT_COMPLETE_TAIL_MATCH)) return 1;
    return after_complete_tail<Dest>(ctx, active, complete);
}

template <bool Dest>
[[gnu::noinline]] uint32_t heads_at_any_depth(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                              uint32_t depth)
{
    return search_heads<Dest, false>(ctx, key_of(ctx), active, complete, depth);
}

template <bool Dest>
[[gnu::noinline]] uint32_t after_active_tail(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                             uint32_t depth)
{
    if (depth != 4) return heads_at_any_depth<Dest>(ctx, active, complete, depth);
    return search_heads<Dest, true>(ctx, key_of(ctx), active, complete, depth);
}

template <bool Dest>
[[gnu::noinline]] uint32_t from_active_tail(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                            uint32_t depth)
{
    if (offer<Dest, true>(ctx, active->tail, active, KR_STAT_ACTIVE_TAIL_MATCH)) return 1;
    return after_active_tail<Dest>(ctx, active, complete, depth);
}

// The rest of the complete list's walk after 'g', which did not take the
// frame, then the active list's.
template <bool Dest>
[[gnu::noinline]] uint32_t after_complete_head(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                               kr_packet_ctx_t *g, uint32_t left, uint32_t depth)
{
    const match_key k = key_of(ctx);
    while ((g = next_from_head<Dest>(k, ctx, g->next, complete->tail, left)) != nullptr)
        if (offer<Dest, false>(ctx, g, complete, KR_STAT_COMPLETE_OTHER_MATCH)) return 1;
    return search_active_heads<Dest, false>(ctx, k, active, complete, depth);
}

template <bool Dest>
[[gnu::noinline]] uint32_t from_complete_head(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                              kr_packet_ctx_t *g, uint32_t left, uint32_t depth)
{
    if (offer<Dest, false>(ctx, g, complete, KR_STAT_COMPLETE_OTHER_MATCH)) return 1;
    return after_complete_head<Dest>(ctx, active, complete, g, left, depth);
}

template <bool Dest>
[[gnu::noinline]] uint32_t after_active_head(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                             kr_packet_ctx_t *g, uint32_t left)
{
    const match_key k = key_of(ctx);
    while ((g = next_from_head<Dest>(k, ctx, g->next, active->tail, left)) != nullptr)
        if (offer<Dest, true>(ctx, g, active, KR_STAT_ACTIVE_OTHER_MATCH)) return 1;
    return no_group(ctx, active, complete);
}

template <bool Dest>
[[gnu::noinline]] uint32_t from_active_head(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete,
                                            kr_packet_ctx_t *g, uint32_t left)
{
    if (offer<Dest, true>(ctx, g, active, KR_STAT_ACTIVE_OTHER_MATCH)) return 1;
    return after_active_head<Dest>(ctx, active, complete, g, left);
}

// Whether the frame of 'ctx' would join 'group' if it were neither too
// short nor its flow's end: the match rule without the test of the new
// frame's mapped length and with a flow's end taken.
template <bool Dest>
bool would_join(const match_key &k, kr_packet_ctx_t *ctx, const kr_packet_ctx_t *group)
{
    return may_match<Dest>(k, ctx, group) && eligible(group) &&
           word_at(ctx, VLAN_WORD_AT) == word_at(group, VLAN_WORD_AT) && (!Dest || flags_agree(ctx, group)) &&
           ctx->src_stage == entry_stage(group) && (group->hdrs_used == 0 || headers_agree<false>(ctx, group));
}

// A frame too short to join any group, or a flow's end that its flow's
// groups refused, goes on in a group of its own, queued after the groups of
// its flow's earlier frames: a later frame of the flow that joined one of
// those would leave before it. It closes every group the search could still
// offer the later frames (the tails and the first ones from each head) that
// it would have joined itself.
template <bool Dest>
void close_joinable(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete)
{
    const match_key k = key_of(ctx);
    const uint32_t depth = kr_sched_ctl(kr_sched_control.match_depth);
    for (kr_ctx_list_t *list : {complete, active}) {
        kr_packet_ctx_t *tail = list->tail;
        if (tail != nullptr && would_join<Dest>(k, ctx, tail)) tail->unmatchable = KR_GROUP_CLOSED;
        uint32_t left = depth;
        for (kr_packet_ctx_t *g = list->head; left != 0 && g != tail; g = g->next, left--)
            if (would_join<Dest>(k, ctx, g)) g->unmatchable = KR_GROUP_CLOSED;
    }
}

// The frame joins no group. Out of line, apart from the search.
[[gnu::cold, gnu::noinline]] uint32_t close_groups(kr_packet_ctx_t *ctx, kr_ctx_list_t *active,
                                                   kr_ctx_list_t *complete)
{
    if (kr_sched_ctl(kr_sched_control.match_enabled) == 0) return 0;
    if (ctx->dest_ltl == 0)
        close_joinable<false>(ctx, active, complete);
    else
        close_joinable<true>(ctx, active, complete);
    return 0;
}

// The egress stage pads a short frame for an access port by itself: one
// that joined a group of larger frames would leave unpadded.
[[gnu::cold, gnu::noinline]] uint32_t short_frame(kr_packet_ctx_t *ctx, kr_ctx_list_t *active,
                                                  kr_ctx_list_t *complete)
{
    if (KR_ASSERT_FAILS(active != NULL && complete != NULL)) return 0;
    return close_groups(ctx, active, complete);
}

// The search past the argument checks, in two copies: with no destination
// yet the walk does not ask for it at every group.
[[gnu::always_inline]] inline uint32_t find_and_add(kr_packet_ctx_t *ctx, kr_ctx_list_t *active,
                                                    kr_ctx_list_t *complete)
{
    if (kr_sched_ctl(kr_sched_control.match_enabled) == 0) return 0;
    const match_key k = key_of(ctx);
    if (k.dest == 0) return search<false>(ctx, k, active, complete);
    return search<true>(ctx, k, active, complete);
}

[[gnu::cold, gnu::noinline]] uint32_t find_and_add_null_args(kr_packet_ctx_t *ctx, kr_ctx_list_t *active,
                                                             kr_ctx_list_t *complete)
{
    if (KR_ASSERT_FAILS(ctx != NULL && active != NULL && complete != NULL)) return 0;
    return find_and_add(ctx, active, complete);
}

// The offset of the IPv4 header in a frame whose first 22 bytes are mapped;
// 0 when it is no IPv4 frame the quick match knows.
uint32_t quick_l3_offset(const uint8_t *f)
{
    uint16_t type = kr_get_be16(f + 12);
    if (type == 0x0800) return 14;
    if (type > 0x05dc && type != 0x8870) return 0;
    if (f[14] == 0xAA && f[15] == 0xAA && kr_get_be16(f + 20) == 0x0800) return 22;
    if (f[14] == 0x06 && f[15] == 0x06) return 17;
    return 0;
}

}  // namespace

uint32_t kr_sched_ensure_parsed(kr_packet_ctx_t *ctx, uint32_t bits)
{
    if ((ctx->hdrs_parsed & bits) == bits) return 1;
    return kr_packet_parse_header(ctx, bits);
}

void kr_sched_set_context_packet(kr_packet_ctx_t *group, vmk_PktHandle *pkt)
{
    kr_packet_take(group, pkt);
}

uint32_t kr_sched_match_context(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group)
{
    if (KR_ASSERT_FAILS(ctx != NULL && group != NULL)) return 0;
    return same_frame_class(ctx, group) && headers_agree(ctx, group);
}

uint32_t kr_tcp_ack_suppressed(kr_packet_ctx_t *ctx, kr_packet_ctx_t *group)
{
    if (kr_sched_ctl(kr_sched_control.ack_suppress) == 0 || group->platform_pkt == nullptr) return 0;
    if ((group->list_stage_mask & LIST_STAGE_L2LISP_ENCAP) == 0) return 0;
    if (group->ip_proto != IP_PROTO_TCP) return 0;
    if (ctx->ip_len != group->ip_len || group->ip_len > 40) return 0;
    if (ctx->mapped_len <= 57 || group->mapped_len <= 57) return 0;
    if (ctx->ip_sa != group->ip_sa || ctx->ip_da != group->ip_da) return 0;
    if (ctx->h.raw == nullptr || group->h.raw == nullptr) return 0;
    if (memcmp(ctx->h.raw, group->h.raw, 4) != 0) return 0;
    if (kr_get_be32(ctx->h.raw + 8) <= kr_get_be32(group->h.raw + 8)) return 0;

    vmk_PktHandle *old = kr_platform_pktlist_dequeue(group->pktlist, nullptr);
    kr_platform_pktlist_enqueue(group->pktlist, ctx->platform_pkt, nullptr);
    kr_sched_set_context_packet(group, ctx->platform_pkt);
    group->h.raw = ctx->h.raw;
    group->nh.raw = ctx->nh.raw;
    if (old != nullptr) kr_platform_free_packet(old);
    ctx->platform_pkt = nullptr;
    return 1;
}

uint32_t kr_sched_find_and_add(kr_packet_ctx_t *ctx, kr_ctx_list_t *active, kr_ctx_list_t *complete)
{
    // The checks' failure path apart: the search itself calls nothing
    // before a group passes the cheap tests.
    if (ctx == nullptr) [[unlikely]]
        return find_and_add_null_args(ctx, active, complete);
    // Before the other tests, so that the search keeps its arguments'
    // registers to itself.
    if (ctx->length <= KR_VLAN_SHORT_LEN) [[unlikely]]
        return short_frame(ctx, active, complete);
    if (active == nullptr) [[unlikely]]
        return find_and_add_null_args(ctx, active, complete);
    if (complete == nullptr) [[unlikely]]
        return find_and_add_null_args(ctx, active, complete);
    return find_and_add(ctx, active, complete);
}

// The quick match past its candidate tests (inline in krgroup.h). Out of
// line: most packets stop at those tests and should not pay for this part's
// setup.
uint32_t kr_quick_match_packet(kr_packet_ctx_t *cand, vmk_PktHandle **pkt, kr_port_entry_t *port, int32_t *tci)
{
    if (kr_platform_packet_mapped_length(*pkt) <= 65) return 0;

    uint16_t tag = 0;
    uint32_t none = 1;
    vmk_PktHandle *untagged = kr_platform_vlan_decap(*pkt, kr_word_get(port->hw_vlan_cap), &tag, &none);
    *pkt = untagged;
    if (untagged == nullptr || none > 1) return 0;
    uint16_t vlan = kr_word_get(port->native_vlan);
    if (none == 0) {
        *tci = tag;
        vlan = tag & 0xFFF;
    }
    if (cand->vlan != vlan) {
        GROUP_DEBUG("%s %d", __func__, __LINE__);
        return 0;
    }
    // 66 bytes are mapped: every offset below is inside them.
    const uint8_t *f = kr_platform_get_contiguous_header(untagged, 0, 14);
    if (f == nullptr) {
        GROUP_DEBUG("%s %d", __func__, __LINE__);
        return 0;
    }
    uint32_t off = quick_l3_offset(f);
    if (off != cand->l3_offset) {
        GROUP_DEBUG("%s %d pkt: %d cont: %d", __func__, __LINE__, (int)off, (int)cand->l3_offset);
        return 0;
    }
    if (off == 0) return 0;
    if (!kr_mac_equal(f, cand->dmac) || !kr_mac_equal(f + 6, cand->smac)) {
        GROUP_DEBUG("%s %d", __func__, __LINE__);
        return 0;
    }
    const uint8_t *nh = f + off;
    uint32_t w0;
    uint16_t w6;
    memcpy(&w0, nh, 4);
    memcpy(&w6, nh + 6, 2);
    uint64_t key = (uint64_t)w0 << 32 | (uint64_t)w6 << 8 | nh[9];
    uint64_t addrs;
    memcpy(&addrs, nh + 12, 8);
    if (key != cand->quick_key || addrs != cand->quick_addrs) return 0;

    uint32_t len = kr_platform_packet_length(untagged);
    kr_platform_pktlist_enqueue(cand->pktlist, untagged, nullptr);
    // A persistent candidate lost its packets: its list stages need one.
    if (cand->platform_pkt == nullptr) kr_sched_set_context_packet(cand, untagged);
    cand->list_pkts++;
    cand->list_bytes += len;
    *pkt = nullptr;
    kr_sched_count(KR_STAT_QUICK_MATCHES);
    return 1;
}

