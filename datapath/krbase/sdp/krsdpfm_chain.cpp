// The service-chain state of flows: a packet's flow layer, the evaluation
// each side of a flow recorded (the path, its version and services), the
// verdicts cached per service position and how a node's verdict is stored,
// ICMP echo replies answered for a Ferrox node, the TCP checks a node asks
// for, and the lanyx layer-2 fragments a flow holds until both halves are in.
//
// Locking: every routine taking a flow runs with the flow's bucket lock held
// (krsdpfm.h); the fragment lists take only the "vns-frag" pool's lock. Node
// and path fields are read unlocked, each whole (kr_vsn_get).
#include <cstring>

#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krlog.h"
#include "krmempool.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_neighbours.h"
#include "krsdp_vsn.h"
#include "krsdpfm.h"
#include "krsdptun.h"

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)
#define FM_EVENT(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint8_t kProtoIcmp = 1;
constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kBadVerdict = 15;
constexpr uint16_t kEthertypeIpv4 = 0x0800;
constexpr uint8_t kRedirect = VNS_ACTION_REDIRECT;   // nothing cached: the node decides
constexpr uint32_t kParseL2 = 0x3;
constexpr uint32_t kParseL3L4 = 0x7FE0;
constexpr uint16_t kTcpChecks = 0x7;

int idx(uint32_t id) { return (int)vns_id_index(id); }
int inc(uint32_t id) { return (int)vns_id_inc(id); }
int sltl(const kr_packet_ctx_t *p) { return (int)p->src_ltl; }
int dltl(const kr_packet_ctx_t *p) { return (int)p->dest_ltl; }

inline bool has(const kr_packet_ctx_t *p, uint16_t flag) { return (p->vns_flags & flag) != 0; }

inline void count(kr_packet_ctx_t *packet, uint32_t counter)
{
    if (packet->vns_fm_stats != nullptr) packet->vns_fm_stats[counter]++;
}

inline bool echo_reply(const kr_packet_ctx_t *p) { return p->ip_proto == kProtoIcmp && p->icmp_type == kIcmpEchoReply; }
inline bool echo_request(const kr_packet_ctx_t *p)
{
    return p->ip_proto == kProtoIcmp && p->icmp_type == kIcmpEchoRequest;
}

// The positions a flow caches; a longer path's later ones always go to their node.
inline uint32_t cached_positions(uint32_t services)
{
    return services < VNS_FLOW_CACHED_SVCS ? services : VNS_FLOW_CACHED_SVCS;
}

// One side's evaluation in a flow entry.
struct side_t {
    uint8_t *services;
    uint16_t *path;
    uint8_t *version;
    uint16_t *eval_path;
    uint8_t *bypass;
    uint32_t *ltl;
    uint8_t *actions;
    uint8_t *offload;
    bool is_a;
};

side_t side_a(vns_flowentry_t *f)
{
    return {&f->services_a, &f->path_a, &f->version_a, &f->eval_path_a, &f->bypass_a, &f->ltl_a,
            f->actions_a,   f->offload_a, true};
}
side_t side_b(vns_flowentry_t *f)
{
    return {&f->services_b, &f->path_b, &f->version_b, &f->eval_path_b, &f->bypass_b, &f->ltl_b,
            f->actions_b,   f->offload_b, false};
}

// Side A is endpoint A's: an ingress packet of direction 1 or an egress one
// of direction 0 enters the chain there.
side_t side_for(vns_flowentry_t *f, int direction, bool ingress)
{
    return (direction == 1) == ingress ? side_a(f) : side_b(f);
}

void record_side(const side_t &s, const kr_packet_ctx_t *packet)
{
    *s.services = packet->vns_num_svcs;
    *s.path = packet->vns_path_index;
    *s.version = packet->vns_path_version;
    *s.eval_path = packet->vns_path_index;
    *s.bypass = packet->vns_result != nullptr ? packet->vns_result->bypass_mask : 0;
}

// Nothing cached for the packet's services: each goes to its node again.
void drop_cached(const side_t &s, uint32_t services)
{
    for (uint32_t i = 0; i < cached_positions(services); i++) {
        s.actions[i] = VNS_ACTION_REDIRECT;
        s.offload[i] = 0;
    }
}

// The side's cached action at 'position' when offloaded there, else redirect.
uint8_t cached_action(const uint8_t *actions, const uint8_t *offload, uint32_t position)
{
    if (position >= VNS_FLOW_CACHED_SVCS || offload[position] == 0) return VNS_ACTION_REDIRECT;
    return actions[position];
}
uint8_t cached_offload(const uint8_t *offload, uint32_t position)
{
    return position < VNS_FLOW_CACHED_SVCS ? offload[position] : 0;
}

uint8_t layer_of_protocol(uint8_t protocol)
{
    return protocol == kProtoTcp || protocol == kProtoUdp ? VNS_FLOW_L4 : VNS_FLOW_L3;
}

const kr_vns_sdp_svcpath_t *path_of(uint32_t index)
{
    if (index == 0 || index >= KR_VNS_MAX_SVCPATH || kr_vns_sdp_svcpath_table == nullptr) return nullptr;
    return &kr_vns_sdp_svcpath_table[index];
}

}  // namespace

// ---- Names and classification ----------------------------------------------------------------------------

const char *vns_localaction_str(uint8_t action)
{
    static constexpr const char *kNames[] = {"none", "deny", "abort", "permit", "passthru", "redirect", "invalid"};
    return action < sizeof kNames / sizeof kNames[0] ? kNames[action] : "invalid";
}

uint8_t vns_classify_packet(kr_packet_ctx_t *packet)
{
    uint8_t layer = 0;
    if (kr_packet_request_headers(packet, kParseL2) != 0 && packet->l2_valid == 1) {
        if (packet->l2_encap != KR_L2_ENCAP_ETHER2 || packet->ethertype != kEthertypeIpv4)
            layer = VNS_FLOW_L2;
        else if (kr_packet_request_headers(packet, kParseL3L4) != 0 && packet->l3_valid == KR_L3_VALID_IPV4)
            layer = layer_of_protocol(packet->ip_proto);
    }
    if (packet->vns_result != nullptr) packet->vns_result->flow_layer = layer;
    FM_EVENT("{%05d-->%05d} CLASSIFY encap 0x%x ethertype 0x%x layer %d", sltl(packet), dltl(packet),
             (unsigned)packet->l2_encap, (unsigned)packet->ethertype, (int)layer);
    if (layer == 0 || (layer == VNS_FLOW_L3 && packet->nh.raw == nullptr))
        FM_ERR("{%05d-->%05d} ERROR PKT-CLASSIFICATION l%d enc/0x%x eth/0x%x rx/0x%x", sltl(packet), dltl(packet),
               (int)layer, (unsigned)packet->l2_encap, (unsigned)packet->ethertype, (unsigned)packet->rx_type);
    return layer;
}

// ---- Nodes and paths -------------------------------------------------------------------------------------

bool vns_svc_use_reply_action(uint32_t path, uint32_t position)
{
    const kr_vns_sdp_svcpath_t *p = path_of(path);
    if (p == nullptr || kr_vsn_get(p->valid) == 0) return false;
    if (position >= kr_vsn_get(p->num_svcs) || position >= KR_VNS_MAX_SVCS) return false;
    const uint16_t node = kr_vsn_get(p->svcs[position].vsn_index);
    const kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(node);
    return n != nullptr && kr_vsn_get(n->type) == KR_VSN_TYPE_FERROX;
}

bool vns_flowchecks_allowed(uint32_t node)
{
    if (node > 255 || !kr_vns_sdp_vsn_usable(node)) return false;
    return kr_vsn_get(kr_vns_sdp_vsn(node)->type) == KR_VSN_TYPE_FERROX;
}

void vns_fm_init_tcpchecks(vns_flowentry_t *flow, vns_tcp_track_t *track)
{
    if (flow == nullptr || track == nullptr || flow->node_index >= KR_VNS_MAX_VSN) return;
    if (!kr_vns_sdp_vsn_usable(flow->node_index)) return;
    track->checks |= kr_vsn_get(kr_vns_sdp_vsn(flow->node_index)->tcp_state_check) & kTcpChecks;
}

void vns_icmp_error_source_check(kr_packet_ctx_t *packet)
{
    if (packet->vns_result == nullptr) return;
    // A free interface entry holds address 0: an error from 0.0.0.0 is no
    // interface's own and must not pass the chain unserviced.
    const bool own = packet->ip_sa != 0 && kr_l3vnservice_match_ip(packet->ip_sa);
    packet->vns_result->local_action = own ? VNS_ACTION_PERMIT : VNS_ACTION_REDIRECT;
}

// ---- Cached actions --------------------------------------------------------------------------------------

void vns_set_peer_reply_path(kr_packet_ctx_t *packet, uint32_t fid, uint32_t cid, uint8_t, uint8_t, int announce)
{
    if (packet->vns_result != nullptr) packet->vns_result->flow_id = fid;
    if (announce == 0) return;
    FM_EVENT("[%010d.%02d] <%010d.%02d> {%05d-->%05d} Peer reply path_id %d", idx(fid), inc(fid), idx(cid), inc(cid),
             sltl(packet), dltl(packet), (int)packet->vns_path_index);
    packet->vns_flags |= KR_VNS_PKT_PEER_REPLY;
}

void vns_get_default_flow_cached_actions(kr_packet_ctx_t *packet)
{
    if (packet->vns_result == nullptr) return;
    for (uint32_t i = 0; i < KR_VNS_MAX_SVCS; i++) packet->vns_result->cached_actions[i] = VNS_ACTION_REDIRECT;
}

void vns_get_flow_cached_actions(kr_packet_ctx_t *packet, const vns_flowentry_t *flow)
{
    kr_vns_sdp_result_t *r = packet->vns_result;
    if (r == nullptr) return;
    const uint32_t n = packet->vns_num_svcs < KR_VNS_MAX_SVCS ? packet->vns_num_svcs : KR_VNS_MAX_SVCS;
    const bool reply = echo_reply(packet);
    for (uint32_t i = 0; i < n; i++) {
        if (reply && vns_svc_use_reply_action(packet->vns_path_index, i))
            r->cached_actions[i] = flow->reply_offload != 0 ? flow->reply_action : kRedirect;
        else if (has(packet, KR_VNS_PKT_EGRESS))
            r->cached_actions[i] = cached_action(flow->actions_b, flow->offload_b, i);
        else if (has(packet, KR_VNS_PKT_INGRESS))
            r->cached_actions[i] = cached_action(flow->actions_a, flow->offload_a, i);
        else
            r->cached_actions[i] = i == 0 ? kRedirect : r->cached_actions[i - 1];
    }
}

uint8_t vns_get_flow_local_action(kr_packet_ctx_t *packet, vns_flowentry_t *flow)
{
    const uint32_t p = packet->vns_position;
    const uint16_t path = packet->vns_path_index;

    if (echo_reply(packet) && vns_svc_use_reply_action(path, p)) {
        const uint8_t action = flow->reply_offload != 0 ? flow->reply_action : kRedirect;
        FM_EVENT("[%010d.%02d] ICMP echo reply {%05d-->%05d}", idx(flow->fid), inc(flow->fid), sltl(packet),
                 dltl(packet));
        FM_EVENT("[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d}", idx(flow->fid), inc(flow->fid),
                 vns_localaction_str(action), (int)packet->vsn_index, (int)action, sltl(packet), dltl(packet));
        vns_set_peer_reply_path(packet, flow->fid, flow->cid, flow->slot, flow->reply_offload, 0);
        return action;
    }

    uint8_t action = VNS_ACTION_NONE;
    uint8_t offload = 0;
    int announce = 0;
    if (has(packet, KR_VNS_PKT_INGRESS)) {
        if (flow->path_a == path) {
            action = cached_action(flow->actions_a, flow->offload_a, p);
            offload = cached_offload(flow->offload_a, p);
        } else {
            action = VNS_ACTION_REDIRECT;
            announce = 1;
            FM_EVENT("[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d} eval_id %d fe {%05d-->%05d} eval_id %d (I)",
                     idx(flow->fid), inc(flow->fid), vns_localaction_str(action), (int)packet->vsn_index, (int)action,
                     sltl(packet), dltl(packet), (int)path, (int)flow->ltl_a, (int)flow->ltl_b, (int)flow->path_a);
        }
    }
    if (has(packet, KR_VNS_PKT_EGRESS)) {
        if (flow->path_b != path) {
            FM_EVENT("[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d} eval_id %d fe {%05d-->%05d} eval_id %d (E)",
                     idx(flow->fid), inc(flow->fid), vns_localaction_str(VNS_ACTION_REDIRECT),
                     (int)packet->vsn_index, (int)VNS_ACTION_REDIRECT, sltl(packet), dltl(packet), (int)path,
                     (int)flow->ltl_a, (int)flow->ltl_b, (int)flow->path_b);
            vns_set_peer_reply_path(packet, flow->fid, flow->cid, flow->slot, 0, announce);
            return VNS_ACTION_REDIRECT;
        }
        action = cached_action(flow->actions_b, flow->offload_b, p);
        offload = cached_offload(flow->offload_b, p);
        FM_EVENT("[%010d.%02d] ACTION %s@%03d (%d) {%05d-->%05d}", idx(flow->fid), inc(flow->fid),
                 vns_localaction_str(action), (int)packet->vsn_index, (int)action, sltl(packet), dltl(packet));
        // From a port outside any path toward a flow whose side A is serviced:
        // the reply goes back along side A's path.
        const kr_port_entry_t *src = kr_get_valid_port_entry(packet->src_ltl);
        if (flow->services_a != 0 && src != nullptr && kr_vsn_get(src->svc_path_index) == 0 && flow->path_a != 0) {
            vns_set_peer_reply_path(packet, flow->fid, flow->cid, flow->slot, offload, 1);
            return action;
        }
    }
    vns_set_peer_reply_path(packet, flow->fid, flow->cid, flow->slot, offload, announce);
    return action;
}

// ---- A node's verdict ------------------------------------------------------------------------------------

uint8_t vns_update_flow_policy_action(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction, int announce)
{
    uint8_t v = packet->vns_result != nullptr ? packet->vns_result->verdict : 0;
    uint8_t o = has(packet, KR_VNS_PKT_OFFLOAD) ? 1 : 0;
    const uint32_t p = packet->vns_position;
    const bool ingress = has(packet, KR_VNS_PKT_INGRESS);

    if (v >= kBadVerdict) {
        count(packet, VNS_FS_BAD_VERDICT);
        v = kBadVerdict;
    } else if ((flow->flags & VNS_FLOW_IPFRAG) != 0) {
        // Later fragments carry no ports: a verdict cached here would answer
        // for every connection between the two addresses.
        o = 0;
    } else if (!ingress && !has(packet, KR_VNS_PKT_EGRESS)) {
        v = 0;
    } else {
        const side_t s = side_for(flow, direction, ingress);
        if (*s.path == packet->vns_path_index && *s.version == packet->vns_path_version) {
            const uint8_t old = p < VNS_FLOW_CACHED_SVCS ? s.actions[p] : kRedirect;
            FM_EVENT("[%010d.%02d] POLICY-ACTION UPDATE to %s@%03d(%s), from %s {%05d-->%05d} %d, %d", idx(flow->fid),
                     inc(flow->fid), vns_localaction_str(v), (int)p, o != 0 ? "offload" : "no-offload",
                     vns_localaction_str(old), sltl(packet), dltl(packet), direction, announce);
            const bool reply_rule = (direction == 1 && echo_reply(packet)) || (direction == 0 && echo_request(packet));
            if (reply_rule && vns_svc_use_reply_action(packet->vns_path_index, p)) {
                flow->reply_action = v;
                flow->reply_offload = o;
                FM_EVENT("[%010d.%02d] updated only for ICMP echo reply", idx(flow->fid), inc(flow->fid));
            } else if (p < VNS_FLOW_CACHED_SVCS) {
                s.actions[p] = v;
                s.offload[p] = o;
            }
        } else {
            FM_EVENT(s.is_a ? "[%010d.%02d] src_eval_id %d.%d-->%d.%d {%05d-->%05d}"
                            : "[%010d.%02d] dst_eval_id %d.%d-->%d.%d {%05d-->%05d}",
                     idx(flow->fid), inc(flow->fid), (int)*s.path, (int)*s.version, (int)packet->vns_path_index,
                     (int)packet->vns_path_version, sltl(packet), dltl(packet));
        }
    }

    if (announce != 0) {
        vns_set_peer_reply_path(packet, flow->fid, flow->cid, flow->slot, o, 0);
        if (has(packet, KR_VNS_PKT_OFFLOAD)) {
            switch (flow->layer) {
            case VNS_FLOW_L3:
                count(packet, VNS_FS_OFFLOAD_L3);
                break;
            case VNS_FLOW_L4:
                count(packet, flow->protocol == kProtoTcp   ? VNS_FS_OFFLOAD_TCP
                              : flow->protocol == kProtoUdp ? VNS_FS_OFFLOAD_UDP
                                                            : VNS_FS_OFFLOAD_L4);
                break;
            case VNS_FLOW_L2:
                count(packet, VNS_FS_OFFLOAD_L2);
                break;
            default:
                break;
            }
        }
    }
    return v;
}

// ---- Evaluations ---------------------------------------------------------------------------------------------

int vns_update_flow_eval_ids(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction)
{
    if (direction != 0 && direction != 1) return 0;
    int changed = 0;
    for (const uint16_t flag : {KR_VNS_PKT_INGRESS, KR_VNS_PKT_EGRESS}) {
        if (!has(packet, flag)) continue;
        const side_t s = side_for(flow, direction, flag == KR_VNS_PKT_INGRESS);
        if (*s.path == 0) {
            *s.path = packet->vns_path_index;
            *s.version = packet->vns_path_version;
            *s.eval_path = packet->vns_path_index;
            continue;
        }
        // Endpoint A is the packet's source in direction 1.
        const uint32_t ltl = s.is_a == (direction == 1) ? packet->src_ltl : packet->dest_ltl;
        if (*s.ltl != ltl) continue;
        const bool moved = *s.path != packet->vns_path_index || *s.version != packet->vns_path_version;
        if (!moved && *s.eval_path == packet->vns_path_index) continue;
        FM_EVENT(s.is_a ? "[%010d.%02d] src_eval_id %d.%d.%d-->%d.%d.%d {%05d-->%05d}"
                        : "[%010d.%02d] dst_eval_id %d.%d.%d-->%d.%d.%d {%05d-->%05d}",
                 idx(flow->fid), inc(flow->fid), (int)*s.path, (int)*s.version, (int)*s.eval_path,
                 (int)packet->vns_path_index, (int)packet->vns_path_version, (int)packet->vns_path_index,
                 sltl(packet), dltl(packet));
        if (moved) drop_cached(s, packet->vns_num_svcs);
        record_side(s, packet);
        changed = 1;
    }
    return changed;
}

int vns_record_flow_eval(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction)
{
    if (!has(packet, KR_VNS_PKT_EGRESS) || (direction != 0 && direction != 1)) return 0;
    const side_t s = direction == 1 ? side_b(flow) : side_a(flow);
    int filled = 0;
    if (*s.ltl == 0 || *s.ltl == KR_LTL_SDP) {
        *s.ltl = packet->dest_ltl;
        filled = 1;
    }
    flow->flags |= direction == 1 ? VNS_FLOW_SIDE_B : VNS_FLOW_SIDE_A;
    if (*s.path == 0) record_side(s, packet);
    return filled;
}

int vns_reset_peer_eval(kr_packet_ctx_t *packet, vns_flowentry_t *flow, int direction)
{
    if (!has(packet, KR_VNS_PKT_PEER_REPLY)) return 0;
    const side_t s = direction == 1 ? side_a(flow) : side_b(flow);
    if (has(packet, KR_VNS_PKT_INGRESS)) {
        *s.services = packet->vns_num_svcs;
        *s.path = packet->vns_path_index;
        *s.version = packet->vns_path_version;
        *s.eval_path = packet->vns_path_index;
        *s.ltl = direction == 1 ? packet->src_ltl : packet->dest_ltl;
        drop_cached(s, packet->vns_num_svcs);
    } else {
        *s.ltl = 0;
        *s.services = 0;
        *s.path = 0;
        *s.version = 0;
        *s.eval_path = 0;
        drop_cached(s, VNS_FLOW_CACHED_SVCS);
    }
    return 1;
}

// ---- Lanyx layer-2 fragments ---------------------------------------------------------------------------------

int vns_l2frag_insert(kr_packet_ctx_t *packet, vns_flowentry_t *flow)
{
    kr_vns_sdp_result_t *r = packet->vns_result;
    if (r == nullptr || packet->platform_pkt == nullptr) return -1;
    const uint32_t seq = r->frag_seq;

    vns_fraglist_t *prev = nullptr;
    vns_fraglist_t *list = nullptr;
    uint32_t at = 0;
    bool found = false;
    for (vns_fraglist_t *l = flow->fraglist, *before = nullptr; l != nullptr && !found; before = l, l = l->next) {
        if (l->count > VNS_FRAGS_PERLIST) {
            (void)kr_assert_bad("fraglist->count <= VNS_FRAGS_PERLIST", __FILE__, __LINE__);
            l->count = VNS_FRAGS_PERLIST;
        }
        for (uint32_t i = 0; i < l->count && !found; i++) {
            if (l->frag[i].seq != seq) continue;
            list = l;
            prev = before;
            at = i;
            found = true;
        }
    }

    if (found) {
        const vns_frag_t held = list->frag[at];
        if (held.offset == r->frag_offset) {
            // The same half again: joining the two would make a frame of one
            // half twice. The held half waits on for its partner.
            (void)kr_assert_bad("VNS_PKTGET_VNS_FRAGOFFSET(pc) != frag->offset", __FILE__, __LINE__);
            return -1;
        }
        vmk_PktHandle *first, *second;
        uint32_t offset, length;
        if (held.offset != 0) {
            first = packet->platform_pkt;
            second = held.pkt;
            offset = held.offset;
            length = held.length;
        } else {
            first = held.pkt;
            second = packet->platform_pkt;
            offset = r->frag_offset;
            length = r->frag_len;
        }
        list->count--;
        list->frag[at] = list->frag[list->count];
        list->frag[list->count] = vns_frag_t{};
        flow->frags--;
        FM_EVENT("[%010d.%02d] L2-FRAG COALESCE seqno %d, off %d len %d pkt frag1 %p frag2 %p (fraglist count %d)",
                 idx(flow->fid), inc(flow->fid), (int)seq, (int)offset, (int)length, static_cast<void *>(first),
                 static_cast<void *>(second), (int)list->count);
        if (list->count == 0) {
            // Later lists stay linked: they hold other frames' halves.
            if (prev != nullptr) {
                prev->next = list->next;
            } else {
                if (flow->fraglist != list) (void)kr_assert_bad("fraglist_prev == fraglist", __FILE__, __LINE__);
                flow->fraglist = list->next;
            }
            kr_mempool_free(vns_fraglist_mempool, list);
        }
        if (vns_tun_coalesce_frags(packet, first, second, offset, length) == 0) return 0;
        // The frame cannot be joined: its held half goes, the caller drops the other.
        kr_platform_free_packet(held.pkt);
        return -1;
    }

    if (flow->frags >= VNS_FRAGS_PERFLOW) return -1;
    vns_fraglist_t *last = nullptr;
    for (list = flow->fraglist; list != nullptr && list->count >= VNS_FRAGS_PERLIST; list = list->next) last = list;
    if (list == nullptr) {
        list = vns_fraglist_mempool != nullptr ? static_cast<vns_fraglist_t *>(kr_mempool_alloc(vns_fraglist_mempool))
                                               : nullptr;
        if (list == nullptr) return -1;
        memset(list, 0, sizeof *list);
        list->fid = flow->fid;
        if (last != nullptr)
            last->next = list;
        else
            flow->fraglist = list;
    }
    vns_frag_t &slot = list->frag[list->count];
    slot.seq = seq;
    slot.offset = r->frag_offset;
    slot.length = r->frag_len;
    slot.pkt = packet->platform_pkt;
    packet->vns_flags |= KR_VNS_PKT_IN_FRAGLIST;
    packet->platform_pkt = nullptr;
    list->count++;
    flow->frags++;
    FM_EVENT("[%010d.%02d] L2-FRAG INSERT seqno %d, off %d len %d pkt %p", idx(flow->fid), inc(flow->fid), (int)seq,
             (int)slot.offset, (int)slot.length, static_cast<void *>(slot.pkt));
    return -1;
}
