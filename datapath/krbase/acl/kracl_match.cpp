// The match of one packet against one access list: whether the list judges
// the packet at all (its family, the supervisor link's control traffic), the
// key its classifier expects, built from header fields parsed on demand, and
// the classifier's verdict, all under the list's read lock.
#include "kr_bytes.h"
#include "kracl.h"
#include "krcard.h"
#include "krlog.h"
#include "krport_inband.h"
#include "krporttable.h"

#define ACL_DEBUG(...) KR_LOG(kr_debug_print_kracl, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Header request bits.
enum : uint32_t {
    P_L2 = 0x1,
    P_ETHERTYPE = 0x2,
    P_COS = 0x4,
    P_IP_DA = 0x20,
    P_IP_SA = 0x40,
    P_PROTO = 0x80,
    P_TOS = 0x100,
    P_FRAG = 0x200,
    P_DPORT = 0x400,
    P_SPORT = 0x800,
    P_TCP_FLAGS = 0x1000,
    P_ICMP_TYPE = 0x2000,
    P_ICMP_CODE = 0x4000,
};

// The key builders reject a field number above these limits before calling mac_field or
// ipv4_field. That is why the default branches there can stand for field 6 and for fields 8 to 13
// without checking further.
constexpr uint32_t kMacLastField = 6;
constexpr uint32_t kIpv4LastField = 15;
constexpr uint16_t kEthertypeArp = 0x0806;
constexpr uint16_t kAipcUdpPort = 4785;
constexpr uint16_t kAipcSnapIds[] = {0x0120, 0x0132};
constexpr uint8_t kProtoIcmp = 1, kProtoIgmp = 2, kProtoTcp = 6, kProtoUdp = 17;
// TCP flag bits of fields 8 to 13: URG, ACK, PSH, RST, SYN, FIN.
constexpr uint16_t kTcpFlag[] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

void want(kr_packet_ctx_t *ctx, uint32_t bits) { kr_packet_request_headers(ctx, bits); }

// The list's trie when a key can be built for it, else null.
const hcuts_trie_t *keyed_trie(uint32_t acl_id)
{
    if (acl_id >= KR_ACL_MAX_IDS) return nullptr;
    const acl_struct *acl = kr_acl_slot(acl_id);
    if (acl == nullptr || acl->trie == nullptr) return nullptr;
    const hcuts_trie_t *t = acl->trie;
    // The caller's key array holds KR_HCUTS_MAX_DIMS words and the key builders write one word per
    // dimension, so this bound keeps them inside it.
    if (t->num_dims > KR_HCUTS_MAX_DIMS) return nullptr;
    // Without dimensions there is no field to name.
    if (t->num_dims != 0 && t->dim_map == nullptr) return nullptr;
    return t;
}

// Packs three address bytes, first byte highest, so 00:1b:2c becomes 0x001b2c. A 48-bit address
// thus fills two separate key dimensions of 24 bits each.
uint32_t mac_half(const uint8_t *mac) { return (uint32_t)mac[0] << 16 | (uint32_t)mac[1] << 8 | mac[2]; }

uint32_t ipv4_field(kr_packet_ctx_t *ctx, uint32_t field)
{
    switch (field) {
    case 0: want(ctx, P_IP_SA); return ctx->ip_sa;
    case 1: want(ctx, P_IP_DA); return ctx->ip_da;
    case 2: want(ctx, P_TOS); return ctx->tos;
    // Fields 2, 3 and 4 are views of the same byte: a TOS of 0xB8 gives 184 whole, 5 from its top
    // three bits and 46 from its top six.
    case 3: want(ctx, P_TOS); return ctx->tos >> 5;
    case 4: want(ctx, P_TOS); return ctx->tos >> 2;
    case 5: want(ctx, P_PROTO); return ctx->ip_proto;
    case 6:
        want(ctx, P_SPORT);
        // A packet without a TCP or UDP header yields 0, which the classifier cannot tell from a
        // real port 0.
        return ctx->l4_valid == KR_L4_VALID_TCP_UDP ? ctx->l4_sport : 0;
    case 7:
        want(ctx, P_DPORT);
        return ctx->l4_valid == KR_L4_VALID_TCP_UDP ? ctx->l4_dport : 0;
    case 14:
    case 15: {
        want(ctx, (field == 14 ? P_ICMP_TYPE : P_ICMP_CODE) | P_PROTO);
        const bool icmp = (ctx->l4_valid == KR_L4_VALID_ICMP || ctx->l4_valid == KR_L4_VALID_IGMP) &&
                          (ctx->ip_proto == kProtoIcmp || ctx->ip_proto == kProtoIgmp);
        if (!icmp) return 0;
        return field == 14 ? ctx->icmp_type : ctx->icmp_code;
    }
    // Each flag is a dimension of its own with value 0 or 1. Field 12 picks kTcpFlag[4], 0x02, so
    // a SYN gives 1; any packet that is not TCP gives 0.
    default: {   // 8 to 13, the TCP flags
        want(ctx, P_TCP_FLAGS | P_PROTO);
        if (ctx->l4_valid != KR_L4_VALID_TCP_UDP || ctx->ip_proto != kProtoTcp) return 0;
        return (ctx->offset_flags & kTcpFlag[field - 8]) != 0 ? 1 : 0;
    }
    }
}

// Addresses and the VLAN are read here without a request, because kr_dp_acl_lookup_guts asks for
// P_L2 before it builds the key. Anyone calling the key builder directly must have those context
// fields filled already.
uint32_t mac_field(kr_packet_ctx_t *ctx, uint32_t field)
{
    switch (field) {
    case 0: return mac_half(ctx->smac);
    case 1: return mac_half(ctx->smac + 3);
    case 2: return mac_half(ctx->dmac);
    case 3: return mac_half(ctx->dmac + 3);
    case 4: want(ctx, P_ETHERTYPE); return ctx->ethertype;
    case 5: return ctx->vlan;
    default: want(ctx, P_COS); return ctx->cos;
    }
}

// The layer-3 control port in layer-3 tunnel mode, when known and in use.
const kr_port_entry_t *l3_ctrl_port(uint32_t *ltl)
{
    if (kr_is_wyr_mode_l3() == 0) return nullptr;
    uint8_t buf[4] = {};
    if (kr_get_card_l3_ctrl_ltl(0, buf) != 0) return nullptr;
    *ltl = kr_get_le32(buf);
    // The number is range-checked before it selects a port entry. It has already been stored in
    // *ltl by then, so callers must test the returned pointer before they use it.
    if (*ltl == 0 || *ltl > KR_MAX_LTL) return nullptr;
    return kr_get_valid_port_entry(*ltl);
}

}  // namespace

// Fills key[d] with the field that dim_map[d] names: a map of {4, 2} gives the ethertype, then the
// upper half of the destination address. Returns 0 for a full key, 1 when the list has no usable
// trie and 0xFFFFFFFF for an unknown field; after an error the later entries stay unwritten.
uint32_t kr_dp_get_mac_lookup_key(kr_packet_ctx_t *ctx, uint32_t *key, uint32_t acl_id)
{
    const hcuts_trie_t *t = keyed_trie(acl_id);
    if (t == nullptr) return 1;
    for (uint32_t d = 0; d < t->num_dims; d++) {
        key[d] = 0;
        const uint32_t field = t->dim_map[d];
        if (field > kMacLastField) {
            ACL_DEBUG("%s: Shouldn't come here. Returning error\n", __func__);
            return 0xFFFFFFFF;
        }
        key[d] = mac_field(ctx, field);
    }
    return 0;
}

uint32_t kr_dp_get_ipv4_lookup_key(kr_packet_ctx_t *ctx, uint32_t *key, uint32_t acl_id)
{
    const hcuts_trie_t *t = keyed_trie(acl_id);
    if (t == nullptr) return 1;
    for (uint32_t d = 0; d < t->num_dims; d++) {
        key[d] = 0;
        const uint32_t field = t->dim_map[d];
        // Unlike the MAC builder, this one reports an unknown field with the same 1 as an unusable
        // trie.
        if (field > kIpv4LastField) return 1;
        key[d] = ipv4_field(ctx, field);
    }
    return 0;
}

// A return of 0 means either a verdict or a list that does not apply; KR_ACL_ACTION_NA in *action
// marks the latter. The returns before judged_by_none is defined leave the outputs untouched, so
// callers must initialise them. *gen is written only after a successful lookup.
uint32_t kr_dp_acl_lookup_guts(kr_packet_ctx_t *ctx, uint32_t acl_id, uint32_t *match_id, uint32_t *action,
                               uint8_t *gen, uint8_t *log, uint8_t exempt)
{
    const char *fn = __func__;
    if (acl_id >= KR_ACL_MAX_IDS || kr_acl_slot(acl_id) == nullptr) {
        ACL_DEBUG("kracl: acl struct for acl id: %d is null\n", (int)acl_id);
        return KR_ACL_EINVAL;
    }
    uint64_t flags;
    const acl_struct *acl = kr_read_lock_acl(acl_id, &flags);
    // The slot was tested before the lock was taken and may have been emptied since, so it is
    // tested again. The lock is held even when null comes back and must be released here too.
    if (acl == nullptr) {
        kr_read_unlock_acl(acl_id, flags);
        ACL_DEBUG("%s: Could not retrieve acl struct for acl-id-%d, Dropping Packet\n", fn, (int)acl_id);
        return KR_ACL_EINVAL;
    }
    if (acl_id == 0 || ctx == nullptr) {
        kr_read_unlock_acl(acl_id, flags);
        return 0;
    }
    // Every exit without a verdict from here on goes through this once. It drops the lock, so acl
    // must not be touched afterwards.
    auto judged_by_none = [&](uint32_t status) {
        kr_read_unlock_acl(acl_id, flags);
        *action = KR_ACL_ACTION_NA;
        *match_id = KR_HCUTS_NO_MATCH;
        return status;
    };
    uint32_t key[KR_HCUTS_MAX_DIMS];
    uint32_t ltl = 0;
    if (acl->kind == KR_ACL_KIND_IPV4) {
        want(ctx, P_L2 | P_ETHERTYPE);
        want(ctx, P_FRAG);
        // Later fragments carry no layer-4 header, so ports and flags could not be matched on
        // them.
        if (ctx->rx_type != KR_RX_TYPE_IPV4 || ctx->frag != 0) {
            ACL_DEBUG("%s: non-IP packet or non-initial fragment, hence skipping IP ACL %d\n", fn, (int)acl_id);
            return judged_by_none(0);
        }
        // This exemption applies whatever 'exempt' says, while the ARP one for MAC lists needs it
        // set.
        if (const kr_port_entry_t *port = l3_ctrl_port(&ltl);
            port != nullptr && (ltl == ctx->src_ltl || ltl == ctx->dest_ltl)) {
            want(ctx, P_ICMP_TYPE);
            if (ctx->vlan == port->native_vlan && ctx->l4_valid == KR_L4_VALID_ICMP) {
                ACL_DEBUG("\n%s: L3 VLAN PING packet let them through\n", fn);
                return judged_by_none(0);
            }
        }
        if (exempt != 0) {
            want(ctx, P_PROTO);
            // TCP and UDP share one l4_valid value, so the protocol must be checked as well, or
            // TCP port 4785 would be let through too. Testing it first also avoids asking for the
            // port of other packets.
            if (ctx->l3_valid == KR_L3_VALID_IPV4 && ctx->ip_proto == kProtoUdp) {
                want(ctx, P_DPORT);
                if (ctx->l4_valid == KR_L4_VALID_TCP_UDP && ctx->l4_dport == kAipcUdpPort) {
                    ACL_DEBUG("%s: AIPC packet, so skipping IP ACL %d\n", fn, (int)acl_id);
                    return judged_by_none(0);
                }
            }
        }
        if (uint32_t rc = kr_dp_get_ipv4_lookup_key(ctx, key, acl_id); rc != 0) {
            ACL_DEBUG("%s: Dropping the Pkt as getting lookup key failed IP ACL %d\n", fn, (int)acl_id);
            return judged_by_none(rc);
        }
    } else if (acl->kind == KR_ACL_KIND_MAC) {
        want(ctx, P_L2 | P_ETHERTYPE);
        // IPv4 packets are left to IPv4 lists and everything else to MAC lists, so a MAC list
        // never judges an IPv4 packet.
        if (ctx->rx_type == KR_RX_TYPE_IPV4) {
            ACL_DEBUG("%s: IPV4 packet so skipping MAC ACL %d\n", fn, (int)acl_id);
            return judged_by_none(0);
        }
        if (exempt != 0) {
            if (const kr_port_entry_t *port = l3_ctrl_port(&ltl);
                port != nullptr && ctx->vlan == port->native_vlan && ctx->ethertype == kEthertypeArp) {
                ACL_DEBUG("\n%s: L3 VLAN ARP packet let them through\n", fn);
                return judged_by_none(0);
            }
            if (ctx->l2_encap == KR_L2_ENCAP_SNAP_OWN &&
                (ctx->ethertype == kAipcSnapIds[0] || ctx->ethertype == kAipcSnapIds[1])) {
                ACL_DEBUG("%s: AIPC packet, so skipping MAC ACL %d\n", fn, (int)acl_id);
                return judged_by_none(0);
            }
        }
        if (uint32_t rc = kr_dp_get_mac_lookup_key(ctx, key, acl_id); rc != 0) {
            ACL_DEBUG("%s: Dropping the L2 Pkt as getting mac lookupkey failed for MAC ACL %d\n", fn, (int)acl_id);
            return judged_by_none(rc);
        }
    } else {
        ACL_DEBUG("%s: Unknown protocol\n", fn);
        return judged_by_none(KR_ACL_EINVAL);
    }
    // A list without a lookup function counts as a failed lookup. Any failure is returned as
    // KR_ACL_EINVAL, and judged_by_none overwrites whatever the classifier left in the outputs.
    const uint32_t rc = acl->lookup != nullptr ? acl->lookup(acl->trie, key, action, match_id, log) : 0xFFFFFFFF;
    if (rc != 0) {
        ACL_DEBUG("%s: ACL lookup failed\n", fn);
        return judged_by_none(KR_ACL_EINVAL);
    }
    // Copied before the unlock, so that it belongs to the same state of the list as the verdict.
    if (gen != nullptr) *gen = acl->gen;
    kr_read_unlock_acl(acl_id, flags);
    ACL_DEBUG("%s: action %d matchid %d\n", fn, (int)*action, (int)*match_id);
    return 0;
}

// Permit and deny both count as a match, since only a hit matters here; a skipped list or a failed
// lookup gives 0. The starting values matter: list 0 returns success without writing them, and
// KR_ACL_ACTION_NA then yields 0.
uint32_t kr_dp_acl_qos_match(kr_packet_ctx_t *ctx, uint32_t acl_id)
{
    uint32_t match_id = KR_HCUTS_NO_MATCH, action = KR_ACL_ACTION_NA;
    uint8_t log = 0;
    uint32_t matched = 0;
    if (kr_dp_acl_lookup_guts(ctx, acl_id, &match_id, &action, nullptr, &log, 0) == 0)
        matched = action == KR_ACL_ACTION_PERMIT || action == KR_ACL_ACTION_DENY ? 1 : 0;
    ACL_DEBUG("%s: Returning %d for QOS looking up ACL %d\n", __func__, (int)matched, (int)acl_id);
    return matched;
}

uint32_t kr_dp_action_capture_forwarded_packet(kr_packet_ctx_t *) { return 0; }
uint32_t kr_dp_action_redirect_packet(kr_packet_ctx_t *) { return 0; }
uint32_t kr_dp_action_log_dropped_packet(kr_packet_ctx_t *) { return 0; }
