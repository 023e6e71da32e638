// QoS on the frame path: classification of a packet or list into a class of
// the instance's policy, the class's counters, its policer's verdict and set
// actions, and the pool tag of egress queuing.
#include "krqos.h"

#include <atomic>
#include <cstring>

#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "kracl.h"
#include "krcard.h"
#include "krlog.h"
#include "krpacket.h"
#include "krpktlist_walk.h"
#include "krport_ingress.h"
#include "krqos_table_internal.h"
#include "krsched.h"
#include "krstrings.h"

uint32_t kr_debug_print_krqos = KR_DEBUG_DEFAULT;

#define QOS_ERR(...) KR_LOG(kr_debug_print_krqos, KR_LVL_LOG, __VA_ARGS__)
#define QOS_TRACE(...) KR_LOG(kr_debug_print_krqos, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t IP_PROTO_UDP = 17;
constexpr uint32_t HDR_COS = 0x4;
constexpr uint32_t HDR_ETHER = 0x1f;
constexpr uint32_t HDR_IP = 0x100;
constexpr uint32_t HDR_IP_LEN = 0x3e0;
constexpr uint32_t HDR_L4 = 0x400;
constexpr uint32_t LIST_BIT_INGRESS = 1u << KR_QOS_INGRESS_STAGE;
constexpr uint32_t LIST_BIT_EGRESS = 1u << KR_QOS_EGRESS_STAGE;
constexpr uint8_t LIST_STATE_QOS_DROPPED = 3;

bool is_ipv4(kr_packet_ctx_t *ctx, uint32_t hdr)
{
    kr_packet_request_headers(ctx, hdr);
    return ctx->l3_valid == KR_L3_VALID_IPV4;
}

// Bit 'bit' of a stored bitmap of 'size' bytes (its size word first).
[[gnu::always_inline]] inline bool bitmap_has(const uint8_t *value, uint32_t size, uint32_t bit)
{
    if (kr_get_le32(value) != size) kr_assert_bad("b->size == BITBYTES(BITSIZE)", __FILE__, __LINE__);
    if (bit >= size * 8) return false;
    return ((value[4 + bit / 8] >> (bit % 8)) & 1) != 0;
}

[[gnu::always_inline]] inline bool in_ranges(const uint8_t *filter, uint32_t v)
{
    const uint32_t n = kr_get_le32(filter + KR_QOS_FLT_NRANGES);
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *r = filter + KR_QOS_FLT_RANGES + i * KR_QOS_RANGE_SIZE;
        if (kr_get_le32(r) <= v && v <= kr_get_le32(r + 4)) return true;
    }
    return false;
}

bool goes_to_4785(kr_packet_ctx_t *ctx)
{
    kr_packet_request_headers(ctx, HDR_L4);
    const bool yes = ctx->l4_valid == KR_L4_VALID_TCP_UDP && ctx->l4_dport == KR_L3_CTRL_UDP_PORT;
    if (ctx->l4_valid == KR_L4_VALID_TCP_UDP) QOS_TRACE("destination port in pkt %u\n", (unsigned)ctx->l4_dport);
    return yes;
}

// The source address against one of the card's supervisor addresses; an
// all-ones source matches none.
bool smac_is(kr_packet_ctx_t *ctx, int (*getter)(uint32_t, void *))
{
    uint8_t mac[6];
    if (getter(0, mac) != 0) return false;
    if ((kr_debug_print_krqos & KR_LVL_DEBUG) != 0) {
        char a[18], b[18];
        kr_format_mac_address(a, sizeof a, ctx->smac);
        kr_format_mac_address(b, sizeof b, mac);
        QOS_TRACE("macaddr in pkt : %s , krcard mac: %s \n", a, b);
    }
    return !kr_mac_is_bcast(ctx->smac) && kr_mac_equal(ctx->smac, mac);
}

// The port the frame entered on, as ingress recorded it, against a
// supervisor link port; an unrecorded port (0) is none of them.
bool ingress_is(const kr_packet_ctx_t *ctx, uint32_t port_ltl)
{
    QOS_TRACE("%s: pktsource_ltl (%d), supervisor port %d\n", "kr_match_rq9_traffic", (int)ctx->act_src_ltl,
              (int)port_ltl);
    return port_ltl != 0 && ctx->act_src_ltl == port_ltl;
}

}  // namespace

static uint32_t kr_match_rq9_traffic(kr_packet_ctx_t *ctx, uint32_t prot)
{
    kr_packet_request_headers(ctx, HDR_ETHER);
    switch (prot) {
    case KR_QOS_PROT_RQ9_CNTRL:
        QOS_TRACE("%s: in rq9 cntrl pkt, pktsource_ltl (%d), KR_LTL_AIPC_EXT_INDEX:%d\n", __func__,
                  (int)ctx->src_ltl, (int)KR_LTL_AIPC_EXT_INDEX);
        if (ctx->src_ltl == KR_LTL_AIPC_EXT_INDEX || ingress_is(ctx, kr_get_card_pri_dov_lveth()) ||
            ingress_is(ctx, kr_get_card_stby_dov_lveth()) || smac_is(ctx, kr_get_card_pri_dov_mac) ||
            smac_is(ctx, kr_get_card_stby_dov_ctrl_mac) || goes_to_4785(ctx)) {
            QOS_TRACE("CONTROL MATCH\n");
            return 1;
        }
        return 0;
    case KR_QOS_PROT_RQ9_MGMT:
        QOS_TRACE("%s: in KR_QOS_PROT_RQ9_MGMT\n", __func__);
        if (ingress_is(ctx, kr_get_card_pri_dov_mgmt_lveth()) ||
            (smac_is(ctx, kr_get_card_active_dov_mgmt_mac) && !goes_to_4785(ctx))) {
            QOS_TRACE("MGMT MATCH\n");
            return 1;
        }
        return 0;
    default:
        QOS_TRACE("%s: in KR_QOS_PROT_RQ9_PKT\n", __func__);
        if (ctx->src_ltl == KR_LTL_RQ9_PKT_INDEX || ingress_is(ctx, kr_get_card_pri_dov_pkt_lveth()) ||
            smac_is(ctx, kr_get_card_active_dov_pkt_mac) || goes_to_4785(ctx)) {
            QOS_TRACE("PKT MATCH\n");
            return 1;
        }
        return 0;
    }
}

static uint32_t kr_match_vmw_traffic(kr_packet_ctx_t *ctx, uint32_t prot)
{
    static constexpr uint32_t kTags[] = {6, 4, 7, 5, 3};   // ft, iscsi, mgmt, nfs, vmotion
    const uint32_t tag = kr_qos_get_packet_tag(ctx->platform_pkt);
    QOS_TRACE("%s: platform tag got: %d\n", __func__, (int)tag);
    return tag == kTags[prot - KR_QOS_PROT_VMW_FT] ? 1 : 0;
}

static uint32_t kr_qos_match_protocol_handler(kr_packet_ctx_t *ctx, const uint8_t *filter)
{
    // The number is stored in network order.
    const uint32_t prot = kr_get_be16(filter + KR_QOS_FLT_VALUE);
    if (prot >= KR_QOS_PROT_RQ9_CNTRL && prot <= KR_QOS_PROT_RQ9_PKT) return kr_match_rq9_traffic(ctx, prot);
    if (prot >= KR_QOS_PROT_VMW_FT && prot <= KR_QOS_PROT_VMW_VMOTION) return kr_match_vmw_traffic(ctx, prot);
    if (prot == 0 || prot > KR_QOS_PROT_VMW_VMOTION)
        QOS_ERR("QOS_INTERNAL_ERR %s: protocol %d, not supported \n", __func__, (int)prot);
    return 0;
}

namespace {

// The class maps on the way to the one being matched, so that a map that
// names itself again (directly or through others) ends the walk.
struct qos_walk_t {
    uint32_t depth = 0;
    uint32_t maps[KR_QOS_MAX_NESTING];
};

int32_t class_match(kr_packet_ctx_t *ctx, uint32_t id, qos_walk_t *walk);

// Inline in the class walk, which calls it for every filter it passes.
[[gnu::always_inline]] inline uint32_t filter_match(kr_packet_ctx_t *ctx, const uint8_t *f, qos_walk_t *walk)
{
    if (f == nullptr) {
        QOS_ERR("QOS_INV_ARGS %s: Misconfigured classmap has NULL filter\n", "kr_filter_match");
        return 0;
    }
    const uint8_t *v = f + KR_QOS_FLT_VALUE;
    bool m = false;
    switch (f[KR_QOS_FLT_TYPE]) {
    case KR_QOS_MATCH_ACL: {
        const uint32_t r = kr_dp_acl_qos_match(ctx, kr_get_le32(v));
        m = r == 1 || r == 2;
        break;
    }
    case KR_QOS_MATCH_QUEUE:
        QOS_TRACE("\n%s:KR_QOS_MATCH_QUEUE, match cos value. \n", "kr_filter_match");
        [[fallthrough]];
    case KR_QOS_MATCH_COS:
        kr_packet_request_headers(ctx, HDR_COS);
        m = bitmap_has(v, 4, ctx->cos);
        break;
    case KR_QOS_MATCH_DSCP:
        m = is_ipv4(ctx, HDR_IP) && bitmap_has(v, 8, ctx->tos >> 2);
        break;
    case KR_QOS_MATCH_PREC:
        m = is_ipv4(ctx, HDR_IP) && bitmap_has(v, 4, ctx->tos >> 5);
        break;
    case KR_QOS_MATCH_DISCARD:
        m = (ctx->qos_marks & KR_QOS_MARK_DISCARD_VALID) != 0 && bitmap_has(v, 8, ctx->qos_mark0);
        break;
    case KR_QOS_MATCH_QOS_GROUP:
        m = (ctx->qos_marks & KR_QOS_MARK_GROUP_VALID) != 0 && ctx->qos_mark1 < 128 && bitmap_has(v, 16, ctx->qos_mark1);
        break;
    case KR_QOS_MATCH_CLASSMAP:
        m = class_match(ctx, kr_get_le32(v), walk) >= 0;
        break;
    case KR_QOS_MATCH_PKTLEN:
        m = is_ipv4(ctx, HDR_IP_LEN) && in_ranges(f, ctx->ip_len);
        break;
    case KR_QOS_MATCH_RTP:
        if (is_ipv4(ctx, HDR_IP) && ctx->ip_proto == IP_PROTO_UDP) {
            kr_packet_request_headers(ctx, HDR_L4);
            m = ctx->l4_valid == KR_L4_VALID_TCP_UDP && in_ranges(f, ctx->l4_dport);
        }
        break;
    case KR_QOS_MATCH_PROTOCOL:
        m = kr_qos_match_protocol_handler(ctx, f) != 0;
        break;
    default:   // "ANY" and the types above 11 never match
        break;
    }
    if (f[KR_QOS_FLT_NEGATE] != 0) m = !m;
    return m ? 1 : 0;
}

int32_t class_match(kr_packet_ctx_t *ctx, uint32_t id, qos_walk_t *walk)
{
    // A policer's node under a class map's id would be walked as filters
    // past its end.
    const uint8_t *node = id < KR_QOS_MAX_NODES_PER_LC ? kr_qos_pnode_table[id] : nullptr;
    if (node == nullptr || node[KR_QOS_NODE_TYPE] != KR_QOS_NODE_CLASSMAP) {
        QOS_ERR("QOS_INTERNAL_ERR %s: configured classmap not installed!\n", "kr_qos_class_match");
        return -1;
    }
    // The records come from outside: a cycle or a chain deeper than the
    // bound is cut here, as no match.
    for (uint32_t i = 0; i < walk->depth; i++) {
        if (walk->maps[i] == id) {
            QOS_ERR("QOS_INTERNAL_ERR %s: classmap %d nests itself\n", "kr_qos_class_match", (int)id);
            return -1;
        }
    }
    if (walk->depth == KR_QOS_MAX_NESTING) {
        QOS_ERR("QOS_INTERNAL_ERR %s: classmap %d nested deeper than %d\n", "kr_qos_class_match", (int)id,
                (int)KR_QOS_MAX_NESTING);
        return -1;
    }
    walk->maps[walk->depth++] = id;
    const uint8_t *cm = node + KR_QOS_NODE_BODY;
    const bool any = cm[KR_QOS_CM_OP] == KR_QOS_OP_OR;
    const uint32_t count = cm[KR_QOS_CM_COUNT];
    const uint8_t *f = cm + KR_QOS_CM_FILTERS;
    int32_t result = any ? -1 : 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t size = kr_qos_filter_size(f);
        const bool m = filter_match(ctx, f, walk) != 0;
        if (any && m) {
            result = (int32_t)i;
            break;
        }
        if (!any && !m) {
            result = -1;
            break;
        }
        if (size == 0) break;   // a type whose length is unknown ends the walk
        f += size;
    }
    walk->depth--;
    return result;
}

}  // namespace

uint32_t kr_filter_match(kr_packet_ctx_t *ctx, const uint8_t *filter)
{
    qos_walk_t walk;
    return filter_match(ctx, filter, &walk);
}

int32_t kr_qos_class_match(kr_packet_ctx_t *ctx, uint32_t classmap_id)
{
    qos_walk_t walk;
    return class_match(ctx, classmap_id, &walk);
}

int32_t kr_qos_classify(kr_packet_ctx_t *ctx, const uint8_t *policy, int32_t *filter)
{
    if (ctx == nullptr || policy == nullptr) return -1;
    const uint32_t n = kr_qos_policy_classes(policy);
    for (uint32_t i = 0; i < n; i++) {
        const int32_t r = kr_qos_class_match(ctx, kr_qos_group_classmap(kr_qos_policy_group(policy, i)));
        if (filter != nullptr) *filter = r;
        if (r >= 0) return (int32_t)i;
    }
    return -1;
}

// ---- The class walks laid out ---------------------------------------------------------------------

namespace {

// The installed policies' class walks, laid out by the writer at the end of
// every hold of the configuration lock: per policy its classes, per class
// its match-any flag and the filters the walk meets, in order, up to and
// with one whose length is unknown. The stages, under the read lock, walk
// them instead of finding each class map and each filter's length per list.
// A policy whose class map is missing or names another class map is not
// laid out (the walk logs those, and a nested map has walks of its own).
struct laid_class_t {
    uint16_t first;   // in laid_filters
    uint8_t count;
    uint8_t any;
};
struct laid_policy_t {
    uint16_t first;   // in laid_classes
    uint16_t count;
    bool laid;
};
constexpr uint32_t kLaidFilters = 4096;
constexpr uint32_t kLaidClasses = 2048;
const uint8_t *laid_filters[kLaidFilters];
laid_class_t laid_classes[kLaidClasses];
laid_policy_t laid_policies[KR_QOS_MAX_POLICIES];

// Lays out class map 'id' from laid_filters[*nf] on; false when it cannot be.
bool lay_out_class(uint32_t id, uint32_t *nf, laid_class_t *out)
{
    const uint8_t *node = id < KR_QOS_MAX_NODES_PER_LC ? kr_qos_pnode_table[id] : nullptr;
    if (node == nullptr || node[KR_QOS_NODE_TYPE] != KR_QOS_NODE_CLASSMAP) return false;
    const uint8_t *cm = node + KR_QOS_NODE_BODY;
    const uint32_t count = cm[KR_QOS_CM_COUNT];
    const uint8_t *f = cm + KR_QOS_CM_FILTERS;
    out->first = (uint16_t)*nf;
    out->any = cm[KR_QOS_CM_OP] == KR_QOS_OP_OR ? 1 : 0;
    uint32_t n = 0;
    for (; n < count; n++) {
        if (f[KR_QOS_FLT_TYPE] == KR_QOS_MATCH_CLASSMAP || *nf >= kLaidFilters) return false;
        laid_filters[(*nf)++] = f;
        const uint32_t size = kr_qos_filter_size(f);
        if (size == 0) {
            n++;
            break;
        }
        f += size;
    }
    out->count = (uint8_t)n;
    return true;
}

}  // namespace

void qos_lay_out_classes(void)
{
    uint32_t nf = 0, nc = 0;
    for (uint32_t p = 0; p < KR_QOS_MAX_POLICIES; p++) {
        laid_policy_t &lp = laid_policies[p];
        lp.laid = false;
        const uint8_t *policy = kr_qos_policy_config_table[p].policy;
        if (policy == nullptr) continue;
        const uint32_t n = kr_qos_policy_classes(policy);
        if (n > kLaidClasses - nc) continue;
        const uint32_t nf0 = nf;
        bool laid = true;
        for (uint32_t i = 0; i < n && laid; i++)
            laid = lay_out_class(kr_qos_group_classmap(kr_qos_policy_group(policy, i)), &nf, &laid_classes[nc + i]);
        if (!laid) {
            nf = nf0;
            continue;
        }
        lp.first = (uint16_t)nc;
        lp.count = (uint16_t)n;
        lp.laid = true;
        nc += n;
    }
}

namespace {

// kr_qos_classify over the policy's laid-out walk where it has one: the same
// filters in the same order, so the same class, filter and header requests.
int32_t classify(kr_packet_ctx_t *ctx, uint32_t policy_id, const uint8_t *policy, int32_t *filter)
{
    const laid_policy_t &lp = laid_policies[policy_id];
    if (!lp.laid) return kr_qos_classify(ctx, policy, filter);
    qos_walk_t walk;   // no laid-out filter names a class map
    for (uint32_t c = 0; c < lp.count; c++) {
        const laid_class_t &lc = laid_classes[lp.first + c];
        const uint8_t *const *f = laid_filters + lc.first;
        int32_t r = lc.any ? -1 : 0;
        for (uint32_t i = 0; i < lc.count; i++) {
            const bool m = filter_match(ctx, f[i], &walk) != 0;
            if (lc.any && m) {
                r = (int32_t)i;
                break;
            }
            if (!lc.any && !m) {
                r = -1;
                break;
            }
        }
        if (filter != nullptr) *filter = r;
        if (r >= 0) return (int32_t)c;
    }
    return -1;
}

}  // namespace

// ---- Grouping ----------------------------------------------------------------------------------------

namespace {

constexpr uint32_t HDR_IP_PROTO = 0x80;

// What a walk of a policy's classes asked for. The walk records into it and,
// given a context, asks that context for the same fields at once.
struct class_notes_t {
    uint32_t bits = 0;
    bool acl = false;   // it met an access-list filter, whose fields depend on the frame
};

void ask(kr_packet_ctx_t *ctx, class_notes_t *notes, uint32_t bits)
{
    notes->bits |= bits;
    if (ctx != nullptr) kr_packet_request_headers(ctx, bits);
}

// Asks for every header field that a filter of class map 'id' (and of the
// maps it names) can read, whatever the filters before it decide. False when
// a filter reads what the scheduler's grouping does not compare: the IP
// length, or the host's pool tag of the packet.
bool note_classmap(kr_packet_ctx_t *ctx, uint32_t id, qos_walk_t *walk, class_notes_t *notes)
{
    const uint8_t *node = id < KR_QOS_MAX_NODES_PER_LC ? kr_qos_pnode_table[id] : nullptr;
    if (node == nullptr || node[KR_QOS_NODE_TYPE] != KR_QOS_NODE_CLASSMAP || walk->depth == KR_QOS_MAX_NESTING)
        return true;
    for (uint32_t i = 0; i < walk->depth; i++)
        if (walk->maps[i] == id) return true;
    walk->maps[walk->depth++] = id;
    const uint8_t *cm = node + KR_QOS_NODE_BODY;
    const uint32_t count = cm[KR_QOS_CM_COUNT];
    const uint8_t *f = cm + KR_QOS_CM_FILTERS;
    bool groupable = true;
    for (uint32_t i = 0; i < count && groupable; i++) {
        const uint8_t *v = f + KR_QOS_FLT_VALUE;
        switch (f[KR_QOS_FLT_TYPE]) {
        case KR_QOS_MATCH_ACL:
            notes->acl = true;
            if (ctx != nullptr) (void)kr_dp_acl_qos_match(ctx, kr_get_le32(v));   // the list asks for its own fields
            break;
        case KR_QOS_MATCH_QUEUE:
        case KR_QOS_MATCH_COS:
            ask(ctx, notes, HDR_COS);
            break;
        case KR_QOS_MATCH_DSCP:
        case KR_QOS_MATCH_PREC:
            ask(ctx, notes, HDR_IP);
            break;
        case KR_QOS_MATCH_CLASSMAP:
            groupable = note_classmap(ctx, kr_get_le32(v), walk, notes);
            break;
        case KR_QOS_MATCH_PKTLEN:
            groupable = false;
            break;
        case KR_QOS_MATCH_RTP:
            ask(ctx, notes, HDR_IP | HDR_IP_PROTO);
            ask(ctx, notes, HDR_L4);
            break;
        case KR_QOS_MATCH_PROTOCOL: {
            const uint32_t prot = kr_get_be16(v);
            if (prot >= KR_QOS_PROT_VMW_FT && prot <= KR_QOS_PROT_VMW_VMOTION) {
                groupable = false;
            } else if (prot >= KR_QOS_PROT_RQ9_CNTRL && prot <= KR_QOS_PROT_RQ9_PKT) {
                ask(ctx, notes, HDR_ETHER);
                ask(ctx, notes, HDR_IP_PROTO);
                ask(ctx, notes, HDR_L4);
            }
            break;
        }
        default:   // the marks are the list's own; the other types read nothing
            break;
        }
        const uint32_t size = kr_qos_filter_size(f);
        if (size == 0) break;
        f += size;
    }
    walk->depth--;
    return groupable;
}

// The walk of every class of 'policy' in order; false at the first class
// that cannot be grouped on, which ends it.
bool note_classes(kr_packet_ctx_t *ctx, const uint8_t *policy, class_notes_t *notes)
{
    const uint32_t n = kr_qos_policy_classes(policy);
    for (uint32_t i = 0; i < n; i++) {
        qos_walk_t walk;
        if (!note_classmap(ctx, kr_qos_group_classmap(kr_qos_policy_group(policy, i)), &walk, notes)) return false;
    }
    return true;
}

// A policy's walk depends on its records alone (but for an access-list
// filter's fields): it is made once per configuration and kept per policy
// as one word, its header bits, whether it can be grouped on, whether it
// must walk per frame, and the configuration's generation above them.
constexpr uint64_t NOTE_BITS = 0xFFFF;
constexpr uint64_t NOTE_GROUPABLE = 1u << 16;
constexpr uint64_t NOTE_PER_FRAME = 1u << 17;
constexpr uint32_t NOTE_GEN_SHIFT = 24;
static_assert(((HDR_COS | HDR_ETHER | HDR_IP | HDR_IP_PROTO | HDR_L4) & ~NOTE_BITS) == 0, "the bits fit the word");
std::atomic<uint64_t> kr_qos_policy_notes[KR_QOS_MAX_POLICIES];

// Under the read lock: readers that make the same policy's word at once
// make the same word.
uint64_t policy_notes(uint32_t policy_id, const uint8_t *policy)
{
    const uint64_t gen = kr_qos_config_gen.load(std::memory_order_relaxed) << NOTE_GEN_SHIFT;
    std::atomic<uint64_t> &slot = kr_qos_policy_notes[policy_id];
    uint64_t w = slot.load(std::memory_order_relaxed);
    if ((w & ~((1ull << NOTE_GEN_SHIFT) - 1)) == gen) return w;
    class_notes_t notes;
    const bool groupable = note_classes(nullptr, policy, &notes);
    w = gen | notes.bits | (groupable ? NOTE_GROUPABLE : 0) | (notes.acl ? NOTE_PER_FRAME : 0);
    slot.store(w, std::memory_order_relaxed);
    return w;
}

// A list is classified once, by its first packet's context, and the
// scheduler groups a packet with others by the header fields their stages
// asked for: the per-packet stages ask for those that any class of the
// slot's policy can read, so that no list mixes packets of two classes.
// Under the read lock.
void note_class_fields(kr_packet_ctx_t *ctx, const kr_qos_slot_t *slot)
{
    const kr_qos_dp_pinst_t *pinst = slot->pinst;
    if (pinst == nullptr || pinst->policy_id >= KR_QOS_MAX_POLICIES || ctx->unmatchable != 0) return;
    const uint8_t *policy = kr_qos_policy_config_table[pinst->policy_id].policy;
    if (policy == nullptr) return;
    const uint64_t w = policy_notes(pinst->policy_id, policy);
    if ((w & NOTE_PER_FRAME) != 0) {
        class_notes_t notes;
        if (!note_classes(ctx, policy, &notes)) ctx->unmatchable = 1;
        return;
    }
    // One request for the fields the walk asks one by one decodes the same
    // headers: the decoders run in their order whatever is asked first.
    if ((w & NOTE_BITS) != 0) kr_packet_request_headers(ctx, (uint32_t)(w & NOTE_BITS));
    if ((w & NOTE_GROUPABLE) == 0) ctx->unmatchable = 1;
}

}  // namespace

// ---- Marking -----------------------------------------------------------------------------------------

namespace {

// The header's 16-bit words added up, the checksum field's taken out, before
// the carries are folded: whole 32-bit loads in host order, since the
// one's-complement sum does not depend on the order of the bytes it adds
// (RFC 1071, 2.B) as long as the result is swapped back once.
uint64_t ip_header_sum(const uint8_t *hdr, uint32_t words)
{
    uint64_t sum = 0;
    if (words == 10) {
        // The header without options, nearly every frame's, unrolled.
        uint32_t w[5];
        memcpy(w, hdr, sizeof w);
        sum = (uint64_t)w[0] + w[1] + w[2] + w[3] + w[4];
    } else {
        for (uint32_t i = 0; i + 1 < words; i += 2) {
            uint32_t w;
            memcpy(&w, hdr + 2 * i, 4);
            sum += w;
        }
        if ((words & 1) != 0) {
            uint16_t w;
            memcpy(&w, hdr + 2 * (words - 1), 2);
            sum += w;
        }
    }
    uint16_t own;   // the checksum field counts as 0: adding its complement takes it out
    memcpy(&own, hdr + 10, 2);
    return sum + (uint16_t)~own;
}

// The checksum of a header sum, in network order as a number.
uint16_t ip_sum_checksum(uint64_t sum)
{
    // A header's sum (at most 30 words) is below 2^36: two folds leave 17
    // bits at most, and the loop's test then runs once or twice.
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t r = (uint16_t)~sum;
    uint8_t be[2];
    memcpy(be, &r, 2);
    return (uint16_t)((be[0] << 8) | be[1]);
}

}  // namespace

uint16_t kr_qos_ip_checksum(const uint8_t *hdr, uint32_t words) { return ip_sum_checksum(ip_header_sum(hdr, words)); }

uint16_t kr_qos_ip_checksum_update(uint16_t hc, uint16_t old_word, uint16_t new_word)
{
    uint32_t sum = (uint32_t)(uint16_t)~hc + (uint16_t)~old_word + new_word;
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint16_t)~sum;
}

static uint8_t new_tos(uint32_t type, uint32_t value, uint8_t tos)
{
    if (type == KR_QOS_SET_DSCP) return (uint8_t)((value << 2) | (tos & 0x03));
    return (uint8_t)((value << 5) | (tos & 0x1F));
}

// The context's marks, which every packet of its list shares.
static void set_context_mark(kr_packet_ctx_t *ctx, uint32_t type, uint32_t value)
{
    switch (type) {
    case KR_QOS_SET_DISCARD_CLASS:
        ctx->qos_mark0 = (uint8_t)value;
        ctx->qos_marks |= KR_QOS_MARK_DISCARD_VALID;
        break;
    case KR_QOS_SET_COS:
        ctx->cos = (uint8_t)value;
        break;
    case KR_QOS_SET_QOS_GROUP:
        ctx->qos_mark1 = (uint8_t)value;
        ctx->qos_marks |= KR_QOS_MARK_GROUP_VALID;
        break;
    default:   // bandwidth and queue limits are the queues'
        break;
    }
}

void kr_qos_set(kr_packet_ctx_t *ctx, const uint8_t *sa)
{
    const uint32_t type = kr_get_le32(sa + KR_QOS_SA_TYPE);
    const uint32_t value = kr_get_le32(sa + KR_QOS_SA_VALUE);
    if (type != KR_QOS_SET_DSCP && type != KR_QOS_SET_PREC) {
        set_context_mark(ctx, type, value);
        return;
    }
    uint8_t *ip = ctx->nh.raw;
    if (ctx->l3_valid != KR_L3_VALID_IPV4 || ip == nullptr) {
        if (type == KR_QOS_SET_DSCP) QOS_TRACE("ip header data not valid\n");
        return;
    }
    const uint16_t old_word = kr_get_be16(ip);
    const uint8_t tos = new_tos(type, value, ip[1]);
    const uint16_t new_word = (uint16_t)((old_word & 0xFF00) | tos);   // not read back from the byte just written
    ip[1] = tos;
    ctx->tos = tos;
    const uint16_t hc = kr_get_be16(ip + 10);
    if (hc != 0) kr_put_be16(ip + 10, kr_qos_ip_checksum_update(hc, old_word, new_word));
}

void kr_qos_list_set(kr_packet_ctx_t *ctx, const uint8_t *sa)
{
    const uint32_t type = kr_get_le32(sa + KR_QOS_SA_TYPE);
    const uint32_t value = kr_get_le32(sa + KR_QOS_SA_VALUE);
    QOS_TRACE("%s: From ltl %d to ltl %d: %d packets\n", __func__, (int)ctx->src_ltl, (int)ctx->dest_ltl,
              (int)ctx->list_pkts);
    if (type != KR_QOS_SET_DSCP && type != KR_QOS_SET_PREC) {
        set_context_mark(ctx, type, value);
        return;
    }
    if (!is_ipv4(ctx, HDR_IP)) {
        QOS_TRACE("ip header data not valid\n");
        return;
    }
    ctx->tos = new_tos(type, value, ctx->tos);
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *pkt = walk.pkt(); pkt != nullptr; pkt = walk.next()) {
        // Every packet of the list has the head's header layout; one whose
        // header is not mapped whole is left as it is.
        const uint32_t mapped = kr_platform_packet_mapped_length(pkt);
        if (mapped < ctx->l3_offset + 20u) continue;
        uint8_t *ip = kr_platform_packet_data_header(pkt) + ctx->l3_offset;
        const uint32_t words = (uint32_t)(ip[0] & 0x0F) * 2;
        if (words < 10 || mapped < ctx->l3_offset + words * 2) continue;
        // The packet's own ECN bits (and, for a precedence, the rest of its
        // DSCP) stay: the head's may differ. The header is summed before
        // its TOS byte is written, with the first word's share swapped for
        // the new one's (no fold has happened yet, so the sum is exact):
        // loads that met the byte just stored would wait for it.
        const uint8_t tos = new_tos(type, value, ip[1]);
        uint8_t first[4];
        memcpy(first, ip, 4);
        uint32_t before, after;
        memcpy(&before, first, 4);
        first[1] = tos;
        memcpy(&after, first, 4);
        const uint64_t sum = ip_header_sum(ip, words) - before + after;
        ip[1] = tos;
        kr_put_be16(ip + 10, ip_sum_checksum(sum));
    }
}

// ---- Policing -----------------------------------------------------------------------------------------

static void mark_down(kr_packet_ctx_t *ctx, uint32_t map, uint32_t list)
{
    if (!is_ipv4(ctx, HDR_IP)) return;
    uint8_t sa[KR_QOS_SA_SIZE] = {};
    kr_put_le32(sa + KR_QOS_SA_TYPE, KR_QOS_SET_DSCP);
    kr_put_le32(sa + KR_QOS_SA_VALUE, kr_qos_tmap[map].map[ctx->tos >> 2]);
    if (list != 0)
        kr_qos_list_set(ctx, sa);
    else
        kr_qos_set(ctx, sa);
}

uint32_t kr_qos_police(kr_packet_ctx_t *ctx, kr_qos_dp_policer_t *policer, uint32_t list)
{
    const uint8_t *node = policer != nullptr && policer->node_id < KR_QOS_MAX_NODES_PER_LC
                              ? kr_qos_pnode_table[policer->node_id]
                              : nullptr;
    if (node == nullptr || node[KR_QOS_NODE_TYPE] != KR_QOS_NODE_POLICER) {
        QOS_ERR("QOS_INTERNAL_ERR %s: configured policer not installed!\n", __func__);
        return 1;
    }
    const uint8_t *body = node + KR_QOS_NODE_BODY;
    const uint8_t flags = body[KR_QOS_PLC_FLAGS];
    const uint32_t v = list != 0 ? kr_police_list(ctx, &policer->bucket) : kr_police(ctx, &policer->bucket);
    if (v == KR_POLICE_CONFORM) {
        if ((flags & KR_QOS_PLC_CONFORM_DROP) != 0) return 1;
        if ((flags & KR_QOS_PLC_CONFORM_SET) != 0) {
            if (list != 0)
                kr_qos_list_set(ctx, body + KR_QOS_PLC_CONFORM);
            else
                kr_qos_set(ctx, body + KR_QOS_PLC_CONFORM);
        }
        return 0;
    }
    if (v == KR_POLICE_EXCEED) {
        if ((flags & KR_QOS_PLC_MARKDOWN) != 0) {
            mark_down(ctx, KR_QOS_TMAP_MARKDOWN_EXCEED, list);
            return 0;
        }
        return (flags & KR_QOS_PLC_DROP) != 0 ? 1 : 0;
    }
    if ((flags & KR_QOS_PLC_DROP) != 0) return 1;
    if ((flags & KR_QOS_PLC_MARKDOWN) != 0) mark_down(ctx, KR_QOS_TMAP_MARKDOWN_VIOLATE, list);
    return 0;
}

// ---- Stages --------------------------------------------------------------------------------------------

namespace {

const uint8_t *policy_of(const kr_qos_dp_pinst_t *pinst)
{
    return pinst->policy_id < KR_QOS_MAX_POLICIES ? kr_qos_policy_config_table[pinst->policy_id].policy : nullptr;
}

void count(kr_qos_slot_t *slot, kr_qos_dp_pinst_t *pinst, int32_t cls, int32_t filter, uint64_t bytes, uint32_t pkts)
{
    if (pinst->class_stats == nullptr) return;
    kr_qos_class_stats_t &cs = pinst->class_stats[cls];
    vmk_SpinlockLock(slot->lock);
    cs.bytes += bytes;
    cs.packets += pkts;
    if (cs.filters != nullptr && filter >= 0 && (uint32_t)filter < cs.nfilters) {
        cs.filters[filter].bytes += bytes;
        cs.filters[filter].packets += pkts;
    }
    vmk_SpinlockUnlock(slot->lock);
}

// The class's set actions, at most two, single or list form.
void apply_sets(kr_packet_ctx_t *ctx, const uint8_t *group, bool list)
{
    const uint32_t n = kr_qos_group_num_set(group);
    for (uint32_t i = 0; i < n; i++) {
        if (list)
            kr_qos_list_set(ctx, kr_qos_group_set(group, i));
        else
            kr_qos_set(ctx, kr_qos_group_set(group, i));
    }
}

uint32_t drop_list(kr_packet_ctx_t *ctx)
{
    const uint32_t n = ctx->pktlist != nullptr ? kr_platform_pktlist_size(ctx->pktlist) : 0;
    QOS_TRACE(" %s Returning KR_STAGE_DROP\n", "kr_dp_qos_lookup");
    QOS_TRACE(" %s {%05d-->%05d}  LIST freeing %d packets\n", "kr_dp_qos_lookup", (int)ctx->src_ltl,
              (int)ctx->dest_ltl, (int)n);
    if (ctx->pktlist != nullptr) kr_platform_pktlist_free(ctx->pktlist);
    ctx->platform_pkt = nullptr;
    ctx->list_pkts = 0;
    ctx->list_bytes = 0;
    ctx->list_stage_mask &= ~LIST_BIT_EGRESS;
    ctx->dest_ltl = 0;
    ctx->sched_state = LIST_STATE_QOS_DROPPED;
    return 1;
}

// Tags every packet of the list with the class's pool; the last result.
uint32_t tag_list(kr_packet_ctx_t *ctx, uint32_t classmap)
{
    int rc = 0;
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *pkt = walk.pkt(); pkt != nullptr; pkt = walk.next()) rc = kr_qos_tag_packet(classmap, pkt);
    return (uint32_t)rc;
}

// The row of the egress policies: the destination, or the port channel of
// an uplink that belongs to one. False for an uplink without a port entry.
bool egress_row(const kr_packet_ctx_t *ctx, uint32_t *ltl)
{
    *ltl = ctx->dest_ltl;
    if (!kr_ltl_is_phys(*ltl)) return true;
    const kr_port_entry_t *e = kr_get_valid_port_entry(*ltl);
    if (e == nullptr) return false;
    if (e->pc_ltl != 0) *ltl = e->pc_ltl;
    return true;
}

uint32_t lookup_locked(kr_packet_ctx_t *ctx, uint32_t dir)
{
    const uint32_t tbl = kr_qos_get_lookup_tbl_id();
    uint32_t ltl, k;
    if (dir == KR_QOS_DIR_INGRESS) {
        ltl = ctx->src_ltl;
        k = KR_QOS_SLOT_INGRESS;
    } else if (dir == KR_QOS_DIR_EGRESS || dir == KR_QOS_DIR_EGRESS_Q) {
        k = dir == KR_QOS_DIR_EGRESS ? KR_QOS_SLOT_EGRESS : KR_QOS_SLOT_EGRESS_Q;
        if (!egress_row(ctx, &ltl)) {
            QOS_ERR("QOS_INTERNAL_ERR %s: Failed to get Port Entry for LTL %d\n", "kr_dp_qos_lookup", (int)ltl);
            return 1;
        }
    } else {
        return 0;
    }
    if (tbl >= KR_QOS_MAX_TABLES || ltl > KR_MAX_LTL) return 0;
    kr_qos_slot_t *slot = kr_qos_slot(tbl, ltl, k);
    kr_qos_dp_pinst_t *pinst = slot->pinst;
    if (pinst == nullptr) return 0;
    if (dir == KR_QOS_DIR_EGRESS_Q && kr_qos_is_table_switch() != 0) return 0;
    const uint8_t *policy = policy_of(pinst);
    if (policy == nullptr) {
        QOS_ERR("QOS_INTERNAL_ERR %s: Return NULL policy.", "kr_dp_qos_lookup");
        return 0;
    }
    int32_t filter = -1;
    const int32_t cls = classify(ctx, pinst->policy_id, policy, &filter);
    QOS_TRACE("%s Classid is %u class_array_size is %u filterid is %d qos_type is %u \n", "kr_dp_qos_lookup",
              (unsigned)cls, (unsigned)kr_qos_policy_classes(policy), (int)filter, (unsigned)dir);
    if (cls < 0 || (uint32_t)cls >= pinst->classmap_cnt) return 0;
    const uint8_t *group = kr_qos_policy_group(policy, (uint32_t)cls);
    const bool cloned = dir == KR_QOS_DIR_INGRESS && (ctx->flags & KR_PKT_FLAG_REPLICA) != 0;
    if (cloned) {
        QOS_TRACE("%s Cloned packet list\n", "kr_dp_qos_lookup");
    } else {
        count(slot, pinst, cls, filter, ctx->list_bytes, ctx->list_pkts);
        if (KR_ASSERT_FAILS(pinst->policers != nullptr))
            return dir == KR_QOS_DIR_EGRESS_Q && kr_qos_is_queue_supported() == 0 ? tag_list(ctx, kr_qos_group_classmap(group)) : 0;
        kr_qos_dp_policer_t *pol = pinst->policers[cls];
        if (pol != nullptr && kr_qos_police(ctx, pol, 1) == 1) return drop_list(ctx);
    }
    apply_sets(ctx, group, true);
    if (dir == KR_QOS_DIR_EGRESS_Q && kr_qos_is_queue_supported() == 0)
        return tag_list(ctx, kr_qos_group_classmap(group));
    return 0;
}

}  // namespace

uint32_t kr_dp_qos_lookup(kr_packet_ctx_t *ctx, uint32_t dir)
{
    kr_qos_config_read_lock();
    const uint32_t r = lookup_locked(ctx, dir);
    kr_qos_config_read_unlock();
    return r;
}

uint32_t kr_port_ingress_qos(kr_packet_ctx_t *ctx)
{
    if (!kr_mac_is_group(ctx->dmac)) {
        ctx->list_stage_mask |= LIST_BIT_INGRESS;
        kr_qos_config_read_lock();
        const uint32_t tbl = kr_qos_get_lookup_tbl_id();
        if (tbl < KR_QOS_MAX_TABLES && ctx->src_ltl <= KR_MAX_LTL)
            note_class_fields(ctx, kr_qos_slot(tbl, ctx->src_ltl, KR_QOS_SLOT_INGRESS));
        kr_qos_config_read_unlock();
        return KR_STAGE_CONTINUE;
    }
    if ((kr_debug_print_krqos & KR_LVL_DEBUG) != 0) {
        char mac[18];
        kr_format_mac_address(mac, sizeof mac, ctx->dmac);
        QOS_TRACE("%s: Multicast/Broadcast %s\n", __func__, mac);
    }
    kr_qos_config_read_lock();
    const uint32_t tbl = kr_qos_get_lookup_tbl_id();
    if (tbl >= KR_QOS_MAX_TABLES || ctx->src_ltl > KR_MAX_LTL) {
        kr_qos_config_read_unlock();
        return KR_STAGE_CONTINUE;
    }
    kr_qos_slot_t *slot = kr_qos_slot(tbl, ctx->src_ltl, KR_QOS_SLOT_INGRESS);
    kr_qos_dp_pinst_t *pinst = slot->pinst;
    const uint8_t *policy = pinst != nullptr ? policy_of(pinst) : nullptr;
    int32_t filter = -1;
    const int32_t cls = policy != nullptr ? classify(ctx, pinst->policy_id, policy, &filter) : -1;
    kr_qos_dp_policer_t *pol = cls >= 0 && (uint32_t)cls < pinst->classmap_cnt && pinst->policers != nullptr
                                   ? pinst->policers[cls]
                                   : nullptr;
    if (pol == nullptr) {
        // Counted and marked with its list.
        note_class_fields(ctx, slot);
        kr_qos_config_read_unlock();
        ctx->list_stage_mask |= LIST_BIT_INGRESS;
        return KR_STAGE_CONTINUE;
    }
    // Policed one by one: no other frame may join this one's list and pass
    // by the policer.
    ctx->unmatchable = 1;
    count(slot, pinst, cls, filter, ctx->length, 1);
    if (kr_qos_police(ctx, pol, 0) == 1) {
        kr_qos_config_read_unlock();
        return KR_STAGE_DROP;
    }
    apply_sets(ctx, kr_qos_policy_group(policy, (uint32_t)cls), false);
    kr_qos_config_read_unlock();
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_ingress_qos_list(kr_packet_ctx_t *ctx) { return kr_dp_qos_lookup(ctx, KR_QOS_DIR_INGRESS); }

uint32_t kr_port_egress_qos(kr_packet_ctx_t *ctx)
{
    ctx->list_stage_mask |= LIST_BIT_EGRESS;
    kr_qos_config_read_lock();
    const uint32_t tbl = kr_qos_get_lookup_tbl_id();
    uint32_t ltl;
    if (tbl < KR_QOS_MAX_TABLES && egress_row(ctx, &ltl) && ltl <= KR_MAX_LTL) {
        note_class_fields(ctx, kr_qos_slot(tbl, ltl, KR_QOS_SLOT_EGRESS));
        note_class_fields(ctx, kr_qos_slot(tbl, ltl, KR_QOS_SLOT_EGRESS_Q));
    }
    kr_qos_config_read_unlock();
    return KR_STAGE_CONTINUE;
}

uint32_t kr_port_egress_qos_list(kr_packet_ctx_t *ctx)
{
    if (kr_dp_qos_lookup(ctx, KR_QOS_DIR_EGRESS) == 1 && ctx->dest_ltl == 0) return 0;
    (void)kr_dp_qos_lookup(ctx, KR_QOS_DIR_EGRESS_Q);
    return 0;
}
