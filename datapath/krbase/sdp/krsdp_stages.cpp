// The service stages: stage 2 for the frames a bound port sends, stage 23
// for the frames delivered to one, stage 28 that finishes an egress frame
// for a Pellam node, stage 22 for what the nodes send back to the
// service-insertion port, and the list function that completes a lanyx
// encapsulation left to the list stages. Each stage keeps its scratch (the
// 43 one-byte counters, the service result, the flow result) on its own
// stack and folds the counters into the frame's node once, on its way out;
// no pointer to that scratch outlives the stage.
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krlisp.h"
#include "krlog.h"
#include "krport_iscsi.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_internal.h"
#include "krsdp_neighbours.h"
#include "krsdpfm.h"
#include "krsdptun.h"

#define STG_TRACE(...) KR_LOG(kr_debug_print_lanyx, KR_LVL_DEBUG, __VA_ARGS__)
#define STG_ERR(...) KR_LOG(kr_debug_print_lanyx, KR_LVL_LOG, __VA_ARGS__)
#define STG_CFG(...) KR_LOG(kr_debug_print_lanyx, KR_LVL_INFO, __VA_ARGS__)

namespace {

// Counter slots the stages count in themselves (the walk's are in krsdp.h).
enum : uint32_t {
    kChosenI = 0, kChosenE = 14,
    kEncapI = 1, kEncapE = 15,
    kEncapFailI = 2, kEncapFailE = 16,
    kVsnPermitI = 3, kVsnPermitE = 17,
    kVsnDenyI = 4, kVsnDenyE = 18,
    kPermitI = 5, kPermitE = 19,
    kDenyI = 6, kDenyE = 20,
    kDropI = 7, kDropE = 21,
    kRespI = 8, kRespE = 22,
    kPassthruI = 13, kPassthruE = 27,
    kDecapFail = 28,
    kDecapped = 29,
    kIntDrop = 30,
    kNone = 31,
    kNotLanyx = 32,
};

constexpr uint32_t kStageIngress = 2, kStageIntPort = 22, kStageTranspEgress = 23, kStageTermEgress = 28;
constexpr uint32_t kListStageEncap = 12;
constexpr uint32_t bit(uint32_t stage) { return 1u << stage; }
// From the layer-2 lookup on: stages 7, 18, 20, 21 and 30.
constexpr uint32_t kFromLayer2 = bit(7) | bit(18) | bit(20) | bit(21) | bit(30);
// An egress frame re-injected without a destination: lookup, flood, egress.
constexpr uint32_t kFromLayer2NoSetup = bit(7) | bit(18) | bit(30);
constexpr uint32_t kListBase = bit(0) | bit(30);
static_assert(kFromLayer2 == 0x40340080u && kListBase == 0x40000001u);

// The service stage marks (si_tag).
constexpr uint32_t kHandledIngress = 0x1, kHandledEgress = 0x2;

constexpr uint32_t kLtlOther = 16;   // the second of the module's own ports, never walked
constexpr uint8_t kPinningApplies = KR_PKT_FLAG_IP_MCAST_MAC;
constexpr uint32_t kTcpFin = 0x01, kTcpRst = 0x04;
constexpr uint8_t kProtoIcmp = 1, kProtoTcp = 6;
constexpr uint16_t kEthArp = 0x0806, kEthRarp = 0x8035, kEthAarp = 0x80F3;
constexpr uint32_t kHdrEthernet = 0x2, kHdrFirst = 0x3, kHdrTransport = 0x7FE0;
constexpr uint8_t VNS_SDPACTION_REDIRECT_VSN = VNS_ACTION_REDIRECT;

inline int sltl(const kr_packet_ctx_t *p) { return (int)p->src_ltl; }
inline int dltl(const kr_packet_ctx_t *p) { return (int)p->dest_ltl; }
inline char dir(bool ingress) { return ingress ? 'I' : 'E'; }

inline void count(kr_packet_ctx_t *p, uint32_t slot)
{
    if (p->vns_counters != nullptr) p->vns_counters[slot]++;
}
inline void count(kr_packet_ctx_t *p, uint32_t in, uint32_t out, bool ingress) { count(p, ingress ? in : out); }

inline bool came_back(const kr_packet_ctx_t *p) { return (p->vns_flags & KR_VNS_PKT_FROM_VSN) != 0; }

inline const kr_vns_sdp_vsn_t *usable_node(uint32_t index)
{
    return index <= 255 && kr_vns_sdp_vsn_usable(index) ? kr_vns_sdp_vsn(index) : nullptr;
}
inline bool is_pellam(const kr_vns_sdp_vsn_t *n) { return kr_vsn_get(n->type) == KR_VSN_TYPE_PELLAM; }

// Folds what the stage counted into the current node and takes the scratch
// pointers off the packet. The position is kept: only the walk moves it.
void finish(kr_packet_ctx_t *p)
{
    if (p->vns_counters != nullptr || (p->vns_result != nullptr && p->vns_result->fm_pending)) {
        const uint8_t pos = p->vns_position;
        kr_vns_sdp_next_vsn(p, true);
        p->vns_position = pos;
    }
    p->vns_counters = nullptr;
    p->vns_result = nullptr;
    p->vns_fm_stats = nullptr;
}

// The flow result's flags as the frame carries them on.
void apply_flow_result(kr_packet_ctx_t *p, const vns_flow_result_t &fr)
{
    if ((fr.flags & VNS_RESULT_NEW_FLOW) != 0) p->vns_flags |= KR_VNS_PKT_NEW_FLOW;
    if ((fr.flags & (VNS_RESULT_IPFRAG | VNS_RESULT_TCP)) != 0) vns_calculate_options_len(p, fr.flags);
}

// The node's deltas wait in the service result for the stage's own fold.
uint8_t ask_flow_manager(kr_packet_ctx_t *p)
{
    vns_flow_result_t fr{};
    const uint8_t action = vns_flow_process_packet_held(p, &fr);
    apply_flow_result(p, fr);
    return action;
}

// Re-homes an encapsulated frame in the node's bridge domain (layer 2) or
// on the layer-3 interface the encapsulation chose. False for a layer-2
// node whose bridge domain is not in use.
bool rehome(kr_packet_ctx_t *p, const kr_vns_sdp_vsn_t *n, bool ingress)
{
    if ((kr_vsn_get(n->flags) & KR_VSN_L3) != 0) {
        p->vlan = p->encap_vlan;
        p->bd = p->lisp_bd;
        p->src_ltl = p->encap_ltl;
        return true;
    }
    const uint16_t node_bd = kr_vsn_get(n->bd);
    const kr_bd_t *b = kr_vns_sdp_get_bd(node_bd);
    if (b == nullptr) {
        STG_TRACE("{%05d-->%05d} Invalid BD %d", sltl(p), dltl(p), (int)node_bd);
        return false;
    }
    p->vlan = b->vlan;
    p->src_ltl = KR_LTL_SDP;
    p->bd = node_bd;
    p->segment_id = b->segment_id;
    if (!ingress) p->lisp_flags &= ~(uint32_t)LISP_DECAPSULATED;
    return true;
}

uint32_t redirect_ingress(kr_packet_ctx_t *p)
{
    const kr_vns_sdp_vsn_t *n = usable_node(p->vsn_index);
    if (n == nullptr) {
        count(p, KR_VNS_CNT_BAD_VSN_I);
        return 1;
    }
    if (is_pellam(n)) {
        if (vns_tun_encap_preprocess(p) != 0) return 1;
        p->list_stage_mask |= p->segment_id != 0 ? bit(kListStageEncap) : bit(kStageTermEgress);
        return 0;
    }
    const uint32_t dest = p->dest_ltl;
    p->dest_ltl = KR_LTL_SDP;
    uint32_t status = 0;
    const int rc = vs_tun_encap(p, &status, KR_LANYX_REQUEST);
    p->dest_ltl = dest;
    // A frame answered with ICMP is already freed: only the context is touched from here.
    if (rc != 0) {
        STG_TRACE("{%05d-->%05d} ENCAP(I) FAILED", sltl(p), dltl(p));
        count(p, kEncapFailI);
        return 1;
    }
    if (!rehome(p, n, true)) return 1;
    p->orig_src_ltl = 0;
    if ((status & 1) != 0) p->list_stage_mask |= p->segment_id != 0 ? bit(kStageIngress) : bit(kStageTranspEgress);
    STG_TRACE("{%05d-->%05d} ENCAP-PRELIM (I) done, vlan %d bd %d seg %dVSNIndex %x ProfileId %x flags 0x%x", sltl(p),
              dltl(p), (int)p->vlan, (int)p->bd, (int)p->segment_id, (unsigned)p->vsn_index,
              (unsigned)p->vns_profile_id, (unsigned)p->vns_flags);
    p->cos = 6;
    count(p, kEncapI);
    return 0;
}

uint32_t redirect_egress(kr_packet_ctx_t *p)
{
    if (p->orig_src_ltl != 0 && (p->flags & kPinningApplies) != 0 &&
        kr_check_iscsi_vpc_hm_pinning(p->orig_src_ltl, p->dest_ltl) == 1) {
        STG_TRACE("%s: pinning check failed", "kr_vns_sdp_egress_redirect_packet");
        return 1;
    }
    const kr_vns_sdp_vsn_t *n = usable_node(p->vsn_index);
    if (n == nullptr) {
        count(p, KR_VNS_CNT_BAD_VSN_E);
        return 1;
    }
    if (is_pellam(n)) {
        if (vns_tun_encap_preprocess(p) != 0) return 1;
        p->list_stage_mask |= bit(kStageTermEgress);
        return 0;
    }
    uint32_t status = 0;
    if (vs_tun_encap(p, &status, KR_LANYX_REQUEST) != 0) {
        STG_TRACE("{%05d-->%05d} ENCAP (E) FAILED", sltl(p), dltl(p));
        count(p, kEncapFailE);
        return 1;
    }
    if (!rehome(p, n, false)) return 1;
    p->orig_src_ltl = 0;
    p->stage_mask = kFromLayer2;
    p->list_stage_mask = kListBase;
    if ((status & 1) != 0) p->list_stage_mask |= p->segment_id != 0 ? bit(kStageIngress) : bit(kStageTranspEgress);
    STG_TRACE("{%05d-->%05d} ENCAP-PRELIM (E) done, vlan %d, bd %d seg %d VSNIndex %d ProfileId 0x%x flags %x",
              sltl(p), dltl(p), (int)p->vlan, (int)p->bd, (int)p->segment_id, (int)p->vsn_index,
              (unsigned)p->vns_profile_id, (unsigned)p->vns_flags);
    p->cos = 6;
    count(p, kEncapE);
    return 0;
}

// What an abort lets through: a reset of the connection, and for an
// injected frame its ICMP and TCP.
bool abort_passes(kr_packet_ctx_t *p)
{
    kr_packet_request_headers(p, kHdrTransport);
    const bool ipv4 = p->l3_valid == KR_L3_VALID_IPV4;
    const bool tcp = ipv4 && p->ip_proto == kProtoTcp && p->l4_valid == KR_L4_VALID_TCP_UDP;
    if ((p->vns_flags & KR_VNS_PKT_INJECTED) != 0) return tcp || (ipv4 && p->ip_proto == kProtoIcmp);
    if (tcp && (p->offset_flags & kTcpRst) != 0) {
        STG_TRACE("{%05d-->%05d} RST pkt on abort flow, PERMIT", sltl(p), dltl(p));
        return true;
    }
    return false;
}

// Stage 23's and 28's rule for the unmatchable byte after a deny, permit or
// passthru: a node that checks TCP state keeps seeing the connection's
// segments; otherwise only its FIN and RST stay unmatchable.
void unmatchable_rule(kr_packet_ctx_t *p, uint8_t action, const kr_vns_sdp_vsn_t *n, const char *label)
{
    if (action != VNS_ACTION_DENY && action != VNS_ACTION_PERMIT && action != VNS_ACTION_PASSTHRU) return;
    const bool l4_tcp = p->vns_result != nullptr && p->vns_result->flow_layer == 4 && p->ip_proto == kProtoTcp;
    if (l4_tcp && n != nullptr && kr_vsn_get(n->tcp_state_check) != 0) return;
    STG_TRACE("{%05d-->%05d} %s clearing Unmatchable", sltl(p), dltl(p), label);
    p->unmatchable = 0;
    if (l4_tcp && (p->offset_flags & (kTcpFin | kTcpRst)) != 0) {
        STG_TRACE("{%05d-->%05d} %s setting Unmatchable", sltl(p), dltl(p), label);
        p->unmatchable = 1;
    }
}

// Stage 23 step 3 and stage 28: the flow manager's verdict at the chosen node.
uint32_t egress_verdict(kr_packet_ctx_t *p, const char *label)
{
    const kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(p->vsn_index);
    count(p, kChosenE);
    const uint8_t action = ask_flow_manager(p);
    const uint32_t result = kr_vns_sdp_egress_redirect_packet(p, action, false);
    unmatchable_rule(p, action, n, label);
    return result;
}

// Steps 2 to 5 of the prologue of stages 2 and 23: 0 walk the frame, 1 give
// 'result' at once.
int prologue(kr_packet_ctx_t *p, uint8_t *counters, kr_vns_sdp_result_t *res, uint32_t stage, uint32_t *result)
{
    const bool ingress = stage == kStageIngress;
    const uint32_t handled = ingress ? kHandledIngress : kHandledEgress;
    *result = KR_STAGE_CONTINUE;
    if (kr_packet_request_headers(p, kHdrEthernet) != 0 &&
        (p->ethertype == kEthArp || p->ethertype == kEthRarp || p->ethertype == kEthAarp)) {
        p->si_tag |= handled;
        return 1;
    }
    if ((p->si_tag & (ingress ? (kHandledIngress | kHandledEgress) : kHandledEgress)) != 0) {
        p->si_tag |= handled;
        return 1;
    }
    if (kr_vns_sdp_pkt_init(p, counters, res, stage) != 0) {
        p->vns_counters = nullptr;
        p->vns_result = nullptr;
        p->si_tag |= handled;
        *result = KR_STAGE_DROP;
        return 1;
    }
    if (p->src_ltl == KR_LTL_SDP || p->src_ltl == kLtlOther) {
        finish(p);
        p->si_tag |= handled;
        return 1;
    }
    return 0;
}

// Stage 22's answer to a ping reply (the 24-byte body the decapsulation wrote).
void ping_reply(kr_packet_ctx_t *p, const uint8_t *body)
{
    const uint16_t text_len = kr_get_be16(body + 0);
    const uint16_t index = kr_get_be16(body + 2);
    const uint32_t seq = kr_get_be32(body + 4);
    const uint16_t cmd_id = kr_get_be16(body + 8);
    const uint16_t bd = kr_get_be16(body + 10);
    const uint64_t sent = kr_get_be64(body + 16);
    if (index != 0) {
        kr_vns_sdp_vsn_t *n = index <= 255 && kr_vns_sdp_vsn_usable(index) ? kr_vns_sdp_vsn(index) : nullptr;
        if (n == nullptr) {
            STG_ERR("ping response %d matches no vsn", (int)index);
            return;
        }
        kr_vsn_set(n->ping_credit, KR_VSN_PING_CREDIT);
        if ((kr_vsn_get(n->flags) & KR_VSN_UP) == 0) {
            kr_vsn_flags_set(n->flags, KR_VSN_UP);
            STG_CFG("{VSN-%03d} is up", (int)index);
            uint8_t rec[KR_VNS_PROBE_REQ_SIZE] = {};
            kr_put_le16(rec + KR_VNSV_INDEX, index);
            kr_put_le16(rec + KR_VNSV_BD, bd);
            memcpy(rec + KR_VNSV_IP, body + 12, 4);
            (void)kr_vns_sdp_vsn_version_probe(0, rec);
        }
        return;
    }
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    // Both clock readings wrap in the same 32 bits.
    const uint32_t rtt = sec * 1000000u + usec - (uint32_t)sent;
    uint8_t note[KR_VNS_PING_NOTIFY_SIZE] = {};
    kr_put_le16(note + KR_VNSN_CMD_ID, cmd_id);
    kr_put_le16(note + KR_VNSN_BD, bd);
    memcpy(note + KR_VNSN_IP, body + 12, 4);
    kr_put_le16(note + KR_VNSN_TEXT_LEN, text_len);
    kr_put_le32(note + KR_VNSN_SEQ, seq);
    kr_put_le32(note + KR_VNSN_RTT, rtt);
    STG_TRACE("LANYX-PING RESP size %d seq_num %d cmd_id %d bd %d ip %x rtt %u", (int)text_len, (int)seq,
              (int)cmd_id, (int)bd, kr_get_be32(body + 12), rtt);
    if (kr_dp_send_notify(KR_VNS_PING_NOTIFY, note, sizeof note) != 0)
        STG_ERR("%s: ping response notification failed", "kr_vns_sdp_intport_egress_stage");
    (void)p;
}

// Stage 22 step 4 for a response to a redirected frame: 0 go on, 1 drop.
uint32_t response(kr_packet_ctx_t *p, kr_vns_sdp_result_t *res)
{
    const bool ingress = (p->vns_flags & KR_VNS_PKT_INGRESS) != 0;
    if (ingress) {
        p->dest_ltl = 0;
        count(p, kRespI);
        p->si_tag |= kHandledIngress;
    } else {
        count(p, kRespE);
        p->si_tag |= kHandledEgress;
    }
    STG_TRACE("{%05d-->%05d} DECAP (%c) RESP-PDU, vlan/seg %d/%d, bd %d,stages 0x%x, lstages 0x%x, act %d, flags 0x%X",
              sltl(p), dltl(p), dir(ingress), (int)p->vlan, (int)p->segment_id, (int)p->bd, p->stage_mask,
              p->list_stage_mask, (int)res->verdict, (unsigned)p->vns_flags);
    kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(p->vsn_index);
    if (p->vns_path_index == 0 || p->vsn_index == 0 || n == nullptr) {
        STG_TRACE("{%05d-->%05d} DECAP MISSING-ID, path|vsn, action %d", sltl(p), dltl(p), (int)res->verdict);
        return 1;
    }
    kr_vsn_flags_set(n->flags, KR_VSN_TRAFFIC);
    // The flow manager reads the node's verdict as a local action.
    res->verdict = vns_localaction_map(res->verdict);
    vns_flow_result_t fr{};
    const uint8_t type = kr_vsn_get(n->type);
    if (type == 3 || type == 4 || type == 6) {
        (void)vns_flow_process_packet(p, &fr);
        res->flow_id = 0;
        fr = vns_flow_result_t{};
    }
    const int verdict = vns_flow_process_vsn_packet(p, &fr);
    if ((p->vns_flags & KR_VNS_PKT_IN_FRAGLIST) != 0) {
        STG_TRACE("{%05d-->%05d} DECAP (%c) packet was saved in frag list", sltl(p), dltl(p), dir(ingress));
        return 1;
    }
    if (verdict < 0) return 1;
    apply_flow_result(p, fr);
    const uint8_t action = (uint8_t)verdict;
    (void)KR_ASSERT_FAILS(action != VNS_SDPACTION_REDIRECT_VSN);
    if (kr_vns_sdp_egress_redirect_packet(p, action, ingress) != 0) return 1;
    if ((p->vns_flags & KR_VNS_PKT_INJECTED) != 0) {
        if (p->dest_ltl == KR_LTL_SDP) p->dest_ltl = 0;
        p->src_ltl = KR_LTL_SDP;
        STG_TRACE("{%05d-->%05d} DECAP (%c) recirculate vlan/seg %d/%d bd %d", sltl(p), dltl(p), dir(ingress),
                  (int)p->vlan, (int)p->segment_id, (int)p->bd);
        if (ingress) {
            p->lisp_flags &= ~(uint32_t)LISP_DECAPSULATED;
            p->stage_mask = kFromLayer2;
        } else if (p->dest_ltl == 0) {
            p->stage_mask = kFromLayer2NoSetup;
        }
        p->list_stage_mask = kListBase;
        p->no_learn = 1;
    }
    return 0;
}

}  // namespace

// ---- Set-up and the verdict ----------------------------------------------------------------------------

int kr_vns_sdp_pkt_init(kr_packet_ctx_t *packet, uint8_t *counters, kr_vns_sdp_result_t *result, uint32_t stage)
{
    packet->vns_profile_id = 0;
    packet->vns_path_index = 0;
    packet->vns_flags = 0;
    packet->vns_num_svcs = 0;
    packet->vns_position = 0;
    packet->vns_path_version = 0;
    memset(counters, 0, KR_VNS_STAGE_COUNTERS);
    kr_vns_sdp_result_clear(result);
    packet->vns_counters = counters;
    packet->vns_result = result;
    bool ingress;
    switch (stage) {
    case kStageIngress:
        packet->vns_flags |= KR_VNS_PKT_INGRESS;
        ingress = true;
        break;
    case kStageTranspEgress:
    case kStageTermEgress:
        packet->vns_flags |= KR_VNS_PKT_EGRESS;
        ingress = false;
        break;
    case kStageIntPort:
        ingress = false;
        break;
    default:
        (void)KR_ASSERT_FAILS(0);
        return -1;
    }
    if (kr_vns_update_vsnindex(packet, ingress) != 0) return -1;
    packet->unmatchable = 1;
    return 0;
}

uint32_t kr_vns_sdp_egress_redirect_packet(kr_packet_ctx_t *packet, uint8_t action, bool ingress)
{
    kr_vns_sdp_result_t scratch;
    kr_vns_sdp_result_t *res = packet->vns_result;
    if (res == nullptr) {
        kr_vns_sdp_result_clear(&scratch);
        res = &scratch;
    }
    if (packet->vns_position < KR_VNS_MAX_SVCS) res->cached_actions[packet->vns_position] = action;
    uint32_t result = 0;
    while (packet->vns_position < packet->vns_num_svcs && packet->vns_position < KR_VNS_MAX_SVCS) {
        const uint8_t a = res->cached_actions[packet->vns_position];
        STG_TRACE("{%05d-->%05d} cached action %s", sltl(packet), dltl(packet), vns_localaction_str(a));
        bool redirect = false, move_on = false;
        switch (a) {
        case VNS_ACTION_NONE: {
            count(packet, kNone);
            const kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(packet->vsn_index);
            redirect = n != nullptr && (kr_vsn_get(n->flags) & KR_VSN_FAILMODE_OPEN) != 0;
            break;
        }
        case VNS_ACTION_DENY:
            if (came_back(packet))
                count(packet, kVsnDenyI, kVsnDenyE, ingress);
            else
                count(packet, kDenyI, kDenyE, ingress);
            break;
        case VNS_ACTION_ABORT:
            move_on = abort_passes(packet);
            break;
        case VNS_ACTION_PERMIT:
            if (came_back(packet))
                count(packet, kVsnPermitI, kVsnPermitE, ingress);
            else
                count(packet, kPermitI, kPermitE, ingress);
            move_on = true;
            break;
        case VNS_ACTION_PASSTHRU:
            count(packet, kPassthruI, kPassthruE, ingress);
            move_on = true;
            break;
        case VNS_ACTION_REDIRECT:
            redirect = true;
            break;
        default:
            break;
        }
        if (move_on) {
            kr_vns_sdp_next_vsn(packet, ingress);
            // Past the path's last service (or before its first) the walk finds nothing.
            if (packet->vns_position >= packet->vns_num_svcs || packet->vns_position >= KR_VNS_MAX_SVCS) return 0;
            uint32_t drop = 0;
            const int found = kr_vns_sdp_svcpath_validate_vsn(packet, ingress, &drop);
            result = drop;
            if (found != 0) return result;
            continue;
        }
        result = redirect ? (ingress ? redirect_ingress(packet) : redirect_egress(packet)) : 1;
        if (a == VNS_ACTION_REDIRECT && (packet->vns_flags & KR_VNS_PKT_INJECTED) != 0) {
            STG_TRACE("{%05d-->%05d} remove inject flag", sltl(packet), dltl(packet));
            packet->stage_mask &= ~bit(0);
            packet->vns_flags &= (uint16_t)~KR_VNS_PKT_INJECTED;
        }
        break;
    }
    return result;
}

kr_bd_t *kr_vns_sdp_get_bd(uint32_t bd)
{
    const uint32_t hwbd = bd;
    if (KR_ASSERT_FAILS(hwbd < KR_MAX_HWBDS)) return nullptr;
    kr_bd_t *b = &kr_bd_table[hwbd];
    return kr_bd_is_live(b) ? b : nullptr;
}

uint8_t vns_localaction_map(uint8_t verdict)
{
    static constexpr uint8_t map[4] = {VNS_ACTION_DENY, VNS_ACTION_PERMIT, VNS_ACTION_ABORT, VNS_ACTION_DENY};
    return map[verdict & 3];
}

// ---- The stages ------------------------------------------------------------------------------------------

uint32_t kr_vns_sdp_ingress_stage(kr_packet_ctx_t *packet)
{
    STG_TRACE("{%05d-->%05d} INGRESS enc 0x%x eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d", sltl(packet),
              dltl(packet), packet->l2_encap, packet->ethertype, packet->ip_proto, (int)packet->vlan,
              (int)packet->segment_id, (int)packet->bd, (int)packet->length);
    uint8_t counters[KR_VNS_STAGE_COUNTERS];
    kr_vns_sdp_result_t res;
    uint32_t result = 0;
    if (prologue(packet, counters, &res, kStageIngress, &result) != 0) return result;
    uint32_t drop = 0;
    if (kr_vns_sdp_svcpath_validate_vsn(packet, true, &drop) == 0) {
        count(packet, kChosenI);
        const uint8_t action = ask_flow_manager(packet);
        result = kr_vns_sdp_egress_redirect_packet(packet, action, true);
    } else {
        result = drop;
    }
    if (result == KR_STAGE_DROP) count(packet, kDropI);
    finish(packet);
    packet->si_tag |= kHandledIngress;
    return result;
}

uint32_t kr_vns_sdp_transp_egress_stage(kr_packet_ctx_t *packet)
{
    STG_TRACE("{%05d-->%05d} TRANS-EGRESS enc 0x%x, eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d",
              sltl(packet), dltl(packet), packet->l2_encap, packet->ethertype, packet->ip_proto, (int)packet->vlan,
              (int)packet->segment_id, (int)packet->bd, (int)packet->length);
    uint8_t counters[KR_VNS_STAGE_COUNTERS];
    kr_vns_sdp_result_t res;
    uint32_t result = 0;
    if (prologue(packet, counters, &res, kStageTranspEgress, &result) != 0) return result;
    uint32_t drop = 0;
    if (kr_vns_sdp_svcpath_validate_vsn(packet, false, &drop) == 0) {
        const kr_vns_sdp_vsn_t *n = usable_node(packet->vsn_index);
        if (n == nullptr) {
            count(packet, kDropE);
            finish(packet);
            packet->si_tag |= kHandledEgress;
            return KR_STAGE_DROP;
        }
        if (is_pellam(n)) {
            // Stage 28 finishes it; nothing is counted yet.
            packet->stage_mask |= bit(kStageTermEgress);
            packet->vns_counters = nullptr;
            packet->vns_result = nullptr;
            return KR_STAGE_CONTINUE;
        }
        result = egress_verdict(packet, "TRANS-EGRESS");
    } else {
        result = drop;
    }
    if (result == KR_STAGE_DROP) count(packet, kDropE);
    finish(packet);
    packet->si_tag |= kHandledEgress;
    return result;
}

uint32_t kr_vns_sdp_term_egress_stage(kr_packet_ctx_t *packet)
{
    STG_TRACE("{%05d-->%05d} TERM-EGRESS enc 0x%x, eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d",
              sltl(packet), dltl(packet), packet->l2_encap, packet->ethertype, packet->ip_proto, (int)packet->vlan,
              (int)packet->segment_id, (int)packet->bd, (int)packet->length);
    uint8_t counters[KR_VNS_STAGE_COUNTERS] = {};
    kr_vns_sdp_result_t res{};
    packet->vns_counters = counters;
    packet->vns_result = &res;
    uint32_t result;
    if (usable_node(packet->vsn_index) != nullptr) {
        result = egress_verdict(packet, "TERM-EGRESS");
        if (result == KR_STAGE_DROP) count(packet, kDropE);
    } else {
        count(packet, kDropE);
        result = KR_STAGE_DROP;
    }
    finish(packet);
    packet->si_tag |= kHandledEgress;
    return result;
}

uint32_t kr_vns_sdp_intport_egress_stage(kr_packet_ctx_t *packet)
{
    STG_TRACE("{%05d-->%05d} INT-EGRESS enc 0x%x, eth 0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d", sltl(packet),
              dltl(packet), packet->l2_encap, packet->ethertype, packet->ip_proto, (int)packet->vlan,
              (int)packet->segment_id, (int)packet->bd, (int)packet->length);
    uint8_t counters[KR_VNS_STAGE_COUNTERS];
    kr_vns_sdp_result_t res;
    if (kr_vns_sdp_pkt_init(packet, counters, &res, kStageIntPort) != 0) {
        packet->vns_counters = nullptr;
        packet->vns_result = nullptr;
        return KR_STAGE_DROP;
    }
    kr_packet_request_headers(packet, kHdrFirst);
    uint32_t result = KR_STAGE_DROP;
    bool dropped = true;
    [&] {
        if (packet->rx_type == KR_RX_TYPE_IPV4) {
            if (kr_packet_request_headers(packet, kHdrTransport) != 0 && packet->ip_proto == kProtoIcmp &&
                packet->l4_valid == KR_L4_VALID_ICMP) {
                dropped = false;
                if (packet->icmp_type == 3 && packet->icmp_code == 4)
                    result = kr_vns_sdp_l3_handle_icmp_too_big(packet) == 0 ? KR_STAGE_CONTINUE : KR_STAGE_DROP;
                else
                    result = KR_STAGE_CONTINUE;
                return;
            }
        } else if (packet->l2_encap != KR_L2_ENCAP_SNAP_OWN) {
            count(packet, kNotLanyx);
            return;
        }
        count(packet, kDecapped);
        uint8_t type = 0;
        uint8_t ping[KR_VNS_PING_BODY_SIZE] = {};
        const int rc = vs_tun_decap(packet, nullptr, &type, ping);
        if (rc != 0) {
            STG_TRACE("{%05d-->%05d} ERROR: DECAP-FAILED %d", sltl(packet), dltl(packet), rc);
            count(packet, kDecapFail);
            return;
        }
        switch (type) {
        case KR_LANYX_RESPONSE:
            if (response(packet, &res) == 0) {
                result = KR_STAGE_CONTINUE;
                dropped = false;
            }
            return;
        case KR_LANYX_FLOW_NOTES:
            STG_TRACE("{%05d-->%05d} NOTIFICATION PDU", sltl(packet), dltl(packet));
            return;
        case KR_LANYX_PING_REPLY:
            STG_TRACE("{%05d-->%05d} PING PDU RESPONSE", sltl(packet), dltl(packet));
            ping_reply(packet, ping);
            result = KR_STAGE_CONTINUE;
            dropped = false;
            return;
        case KR_LANYX_VERSION_PDU:
            STG_TRACE("{%05d-->%05d} VERSION PDU", sltl(packet), dltl(packet));
            return;
        case KR_LANYX_ERROR_V2:
            STG_TRACE("{%05d-->%05d} ERROR PDU", sltl(packet), dltl(packet));
            return;
        default:
            STG_TRACE("{%05d-->%05d} ERROR: DECAP Invalid pdu_type %d", sltl(packet), dltl(packet), (int)type);
            return;
        }
    }();
    if (dropped) count(packet, kIntDrop);
    finish(packet);
    return result;
}

// ---- The list function -------------------------------------------------------------------------------------

uint32_t kr_vns_sdp_encap_list_stage(kr_packet_ctx_t *packet, const char *label)
{
    vmk_PktList list = packet->pktlist;
    const uint32_t num_pkts = list != nullptr ? kr_platform_pktlist_size(list) : 0;
    STG_TRACE("{%05d-->%05d} %s-LIST numpkts %d en/et 0x%x/0x%x, proto 0x%d, vlan/seg %d/%d, bd %d, len %d",
              sltl(packet), dltl(packet), label, (int)num_pkts, packet->l2_encap, packet->ethertype,
              packet->ip_proto, (int)packet->vlan, (int)packet->segment_id, (int)packet->bd, (int)packet->length);
    if (KR_ASSERT_FAILS(num_pkts == 1)) return 1;
    const uint32_t index = packet->vsn_index;
    const kr_vns_sdp_vsn_t *n = usable_node(index);
    uint32_t result = 1;
    if (n != nullptr) {
        packet->vns_counters = nullptr;
        packet->vns_result = nullptr;
        packet->vns_fm_stats = nullptr;
        vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr);
        STG_TRACE("{%05d-->%05d} %s LIST pkt %p statges %#x list_stages %#x", sltl(packet), dltl(packet), label,
                  static_cast<void *>(pkt), packet->stage_mask, packet->list_stage_mask);
        if (is_pellam(n) && vns_tun_encap_list(packet, &pkt, KR_LANYX_REQUEST) != 0) {
            STG_TRACE("{%05d-->%05d} ENCAP (L) FAILED", sltl(packet), dltl(packet));
            pkt = nullptr;
        }
        if (pkt != nullptr) {
            if (vns_tun_encap_complete(packet, pkt) == 0) return 0;
            // The frame did not go: an encapsulation failure of its direction, and a drop.
            kr_vns_sdp_vsn_count(index, (packet->vns_flags & KR_VNS_PKT_INGRESS) != 0 ? kEncapFailI : kEncapFailE);
        }
    }
    const uint32_t left = kr_platform_pktlist_size(list);
    if (left != 0) {
        STG_TRACE("{%05d-->%05d} %s LIST freeing %d packets", sltl(packet), dltl(packet), label, (int)left);
        kr_platform_pktlist_free(list);
    }
    packet->platform_pkt = nullptr;
    return result;
}
