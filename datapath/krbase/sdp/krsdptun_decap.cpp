// What comes back from service nodes: the outer head's check, the header
// version's, the reader of that version, the unwrapping of a returned data
// frame; the version PDUs that settle which header version a node gets; the
// lookup of a node by MAC; the joining of two layer-2 fragments and the
// removal of a later fragment's tuple data.
//
// A returned data frame (type 2) and a ping reply name their node inside
// their own header, a version PDU is the node's by its outer source: each is
// held against that node before anything of it is used, at layer 2 one of
// the node's MACs arriving on the node's port, at layer 3 the node's address
// sent to a service interface's by the node's next hop on that hop's port.
#include <cstring>

#include "kr_bytes.h"
#include "if_llatbl.h"
#include "kr_platform.h"
#include "krarp.h"
#include "krbd.h"
#include "krl2table.h"
#include "krlog.h"
#include "krport_link.h"
#include "krporttable.h"
#include "krsdp.h"
#include "krsdp_internal.h"
#include "krsdp_l3.h"
#include "krsdptun.h"
#include "rq9v.h"

#define TUN_TRACE(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_DEBUG, __VA_ARGS__)
#define TUN_ERR(...) KR_LOG(kr_debug_print_lanyxtun, KR_LVL_LOG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_VNS_CNT_DECAP_FAILED = 28;
constexpr uint8_t KR_LANYX_VER_MISMATCH = 0x08;
constexpr uint8_t KR_VSN_TYPE_L3_SWAP_DMAC = 6;
constexpr uint8_t kLlc[3] = {0xAA, 0xAA, 0x03};

inline int sltl(const kr_packet_ctx_t *ctx) { return (int)ctx->src_ltl; }
inline int dltl(const kr_packet_ctx_t *ctx) { return (int)ctx->dest_ltl; }

inline uint8_t *frame_of(kr_packet_ctx_t *ctx)
{
    return ctx->platform_pkt != nullptr ? kr_platform_packet_mac_header(ctx->platform_pkt) : nullptr;
}

inline void count(kr_packet_ctx_t *ctx, uint32_t slot)
{
    if (ctx->vns_counters != nullptr) ctx->vns_counters[slot]++;
}

bool is_zero_mac(const uint8_t *mac)
{
    static constexpr uint8_t zero[6] = {};
    return memcmp(mac, zero, 6) == 0;
}

// The layer-2 outer head: 22 on success, -1 after its messages. The length
// checks before any byte is read: a peer can send a runt.
int vns_tun_snap_decap(kr_packet_ctx_t *ctx)
{
    uint8_t *f = frame_of(ctx);
    if (f == nullptr) {
        TUN_ERR("SDPTUN_INTERNAL_ERR %s: return NULL. pc->platform_pkt = %p", "vns_tun_snap_decap",
                static_cast<void *>(ctx->platform_pkt));
        TUN_TRACE("{%05d-->%05d} DECAP SNAP-Decap failed", sltl(ctx), dltl(ctx));
        return -1;
    }
    if (ctx->length < KR_VNS_L2_ENCAP_LEN || ctx->mapped_len < KR_VNS_L2_ENCAP_LEN) {
        TUN_TRACE("{%05d-->%05d} DECAP SNAP-Decap failed", sltl(ctx), dltl(ctx));
        return -1;
    }
    TUN_TRACE("{%05d-->%05d} DECAP DA %02x:%02x:%02x:%02x:%02x:%02x SA %02x:%02x:%02x:%02x:%02x:%02x", sltl(ctx),
              dltl(ctx), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11]);
    uint8_t port_mac[6] = {};
    uint32_t n = 6;
    if (kr_get_port_mac_addr(KR_LTL_SDP, port_mac, &n) != 0) {
        TUN_TRACE("{%05d-->%05d} Get mac failed for ltl %d", sltl(ctx), dltl(ctx), (int)KR_LTL_SDP);
        TUN_TRACE("{%05d-->%05d} DECAP SNAP-Decap failed", sltl(ctx), dltl(ctx));
        return -1;
    }
    if (memcmp(f, port_mac, 6) != 0)
        TUN_TRACE("{%05d-->%05d} DECAP DMAC is !lanyx MAC %02x:%02x:%02x:%02x:%02x:%02x; ltl %d lanyx MAC "
                  "%02x:%02x:%02x:%02x:%02x:%02x",
                  sltl(ctx), dltl(ctx), f[0], f[1], f[2], f[3], f[4], f[5], (int)KR_LTL_SDP, port_mac[0],
                  port_mac[1], port_mac[2], port_mac[3], port_mac[4], port_mac[5]);
    const uint16_t type_len = kr_get_be16(f + 12);
    if ((type_len != KR_VNS_LANYX_ETHERTYPE && type_len > 1500) || memcmp(f + 14, kLlc, 3) != 0) {
        TUN_TRACE("{%05d-->%05d} DECAP SNAP-Decap failed", sltl(ctx), dltl(ctx));
        return -1;
    }
    const uint16_t pid = kr_get_be16(f + 20);
    if (pid != KR_VNS_LANYX_PID) {
        TUN_TRACE("{%05d-->%05d} Received non KR_INBAND_ETHERTYPE snap encapped packet with snap_type %x",
                  sltl(ctx), dltl(ctx), pid);
        TUN_TRACE("{%05d-->%05d} DECAP SNAP-Decap failed", sltl(ctx), dltl(ctx));
        return -1;
    }
    return (int)KR_VNS_L2_ENCAP_LEN;
}

// Where a frame came from, taken before the reader rewrites the header and
// the context's ports.
struct sender_t {
    bool layer3;
    uint32_t ip_sa, ip_da;
    uint32_t in_ltl, to_ltl;
    uint8_t mac[6];
};

sender_t sender_of(const kr_packet_ctx_t *ctx, const uint8_t *frame)
{
    sender_t s{ctx->rx_type == KR_RX_TYPE_IPV4, ctx->ip_sa, ctx->ip_da, ctx->src_ltl, ctx->dest_ltl, {}};
    memcpy(s.mac, frame + 6, 6);
    return s;
}

bool is_node_mac(const kr_vns_sdp_vsn_t *n, const uint8_t *mac)
{
    uint8_t held[6];
    kr_vsn_mac_get(n->resolved_mac, held);
    if (!is_zero_mac(held) && memcmp(held, mac, 6) == 0) return true;
    kr_vsn_mac_get(n->configured_mac, held);
    return !is_zero_mac(held) && memcmp(held, mac, 6) == 0;
}

// Whether frames to 'mac' in 'bd' leave by 'ltl'.
bool mac_leaves_by(uint16_t bd, const uint8_t *mac, uint32_t ltl)
{
    uint32_t held = 0;
    if (bd == 0 || kr_bd_ft_lock(bd, &held) == 0) return false;
    const uint32_t to = bridge_rtlookup(&ft, mac, bd);
    kr_bd_ft_unlock(bd, &held);
    return to == ltl;
}

// The bridge domain of a service interface's VLAN, where its next hops are; 0 when none.
uint16_t interface_bd(uint32_t ltl)
{
    const kr_port_entry_t *e = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    const uint16_t vlan = e != nullptr ? kr_word_get(e->native_vlan) : 0;
    return vlan != 0 ? (uint16_t)kr_vlan_live_hwbd(vlan) : 0;
}

// Whether 'mac' is the next hop of a layer-3 node at 'ip' in 'bd': the
// gateway's, or what the ARP cache resolved the node's address to there.
bool is_next_hop_mac(uint16_t bd, uint32_t ip, const uint8_t *mac)
{
    if (kr_word_get(dorsel_gw_mac_cfged) != 0) {
        uint8_t gw[6];
        for (int i = 0; i < 6; i++) gw[i] = kr_word_get(dorsel_gw_mac_global[i]);
        if (memcmp(gw, mac, 6) == 0) return true;
    }
    uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
    kr_put_le32(rec + KR_ARPE_IP, ip);
    if (kr_arp_get_entry(bd, rec) != 0 || (kr_get_le16(rec + KR_ARPE_FLAGS) & LLE_VALID) == 0) return false;
    return !is_zero_mac(rec + KR_ARPE_MAC) && memcmp(rec + KR_ARPE_MAC, mac, 6) == 0;
}

// Whether a frame that speaks for node 'index' came from it: one of the
// node's MACs at layer 2, at layer 3 the node's address to a service
// interface's from the MAC the node is reached by there (its ARP entry or
// the gateway's); either in on the port that frames to that MAC leave by.
// Anybody can send from a node's MAC or address; the port tells the node
// apart. 0 when it did, else the reason.
const char *not_from_node(const sender_t &s, uint32_t index)
{
    const kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(index);
    if (n == nullptr) return "not a node";
    if (s.layer3) {
        if (s.ip_sa == 0 || s.ip_sa != kr_vsn_get(n->ip)) return "not the node's address";
        if (!kr_l3vnservice_match_xface(s.to_ltl, s.ip_da)) return "not to a service interface";
        const uint16_t bd = interface_bd(s.to_ltl);
        if (bd == 0 || !is_next_hop_mac(bd, s.ip_sa, s.mac)) return "not the node's next hop";
        return mac_leaves_by(bd, s.mac, s.in_ltl) ? nullptr : "not on the next hop's port";
    }
    if (!is_node_mac(n, s.mac)) return "not a node MAC";
    return mac_leaves_by(kr_vsn_get(n->bd), s.mac, s.in_ltl) ? nullptr : "not on the node's port";
}

// A frame that claims node 'index' and is not its: counted with the
// decapsulation failures, against the node it claimed.
int refuse(kr_packet_ctx_t *ctx, const sender_t &s, uint32_t index, const char *what, const char *why)
{
    if (s.layer3)
        TUN_TRACE("{%05d-->%05d} DECAP %s for vsn %d from %u.%u.%u.%u, %s (%02x:%02x:%02x:%02x:%02x:%02x ltl %d)",
                  sltl(ctx), dltl(ctx), what, (int)index, s.ip_sa >> 24, (s.ip_sa >> 16) & 0xFF, (s.ip_sa >> 8) & 0xFF,
                  s.ip_sa & 0xFF, why, s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4], s.mac[5], (int)s.in_ltl);
    else
        TUN_TRACE("{%05d-->%05d} DECAP %s for vsn %d from %02x:%02x:%02x:%02x:%02x:%02x, %s (ltl %d)", sltl(ctx),
                  dltl(ctx), what, (int)index, s.mac[0], s.mac[1], s.mac[2], s.mac[3], s.mac[4], s.mac[5], why,
                  (int)s.in_ltl);
    count(ctx, KR_VNS_CNT_DECAP_FAILED);
    return -1;
}

// A version PDU: records the sender's versions and picks the highest one
// both sides speak. The sender is found by where the frame came from, never
// by anything inside it.
int vs_update_vsn_version(kr_packet_ctx_t *ctx, const sender_t &s, const uint8_t *hdr, uint32_t hdr_avail,
                          uint32_t w0, uint32_t w1, uint8_t *type)
{
    if (hdr_avail < 3 || hdr[1] != KR_LANYX_VERSION_PDU) {
        TUN_TRACE("{%05d-->%05d} VER-PDU: ERROR encap0,1-0x%08x,0x%08x", sltl(ctx), dltl(ctx), w0, w1);
        return -1;
    }
    TUN_TRACE("{%05d-->%05d} VER-PDU: encap0,1-0x%08x,0x%08x", sltl(ctx), dltl(ctx), w0, w1);
    const uint32_t index = s.layer3 ? kr_vns_sdp_vsn_hash_lookup(s.ip_sa, 0) : vns_lookup_vsn(s.mac);
    kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(index);
    if (n == nullptr) {
        TUN_TRACE("{%05d-->%05d} VER-PDU: ERROR VSN not found", sltl(ctx), dltl(ctx));
        return -1;
    }
    ctx->vsn_index = (uint16_t)index;
    if (const char *why = not_from_node(s, index)) return refuse(ctx, s, index, "version PDU", why);
    const uint8_t offered = hdr[2];
    uint32_t common = offered & kr_vns_sdp_control.version_bitmap.load(std::memory_order_relaxed);
    uint8_t v = 0;
    for (uint32_t x = common >> 1; x != 0; x >>= 1) v++;
    vns_spin_lock(index);
    kr_vsn_set(n->version_bitmap, offered);
    kr_vsn_set(n->version, (uint8_t)((kr_vsn_get(n->version) & ~7u) | (v & 7u)));
    if (v == 0)
        kr_vsn_flags_set(n->flags, KR_VSN_NO_COMMON_VER);
    else
        kr_vsn_flags_clear(n->flags, KR_VSN_NO_COMMON_VER);
    vns_spin_unlock(index);
    TUN_TRACE("%s: Ver Update: primary-ver %d ver-bmap 0x%x vsn %d", "vs_update_vsn_version", (int)v, offered,
              (int)index);
    *type = KR_LANYX_VERSION_PDU;
    return 0;
}

void decode_inner(kr_packet_ctx_t *ctx)
{
    vns_tun_update_packetcontext(ctx);
    kr_ether_decode_encap(ctx);
    kr_nh_decode_encap(ctx);
    kr_th_decode_encap(ctx);
}

}  // namespace

int vs_tun_decap(kr_packet_ctx_t *ctx, void *, uint8_t *type, uint8_t *record)
{
    vmk_PktHandle *pkt = ctx->platform_pkt;
    if (pkt == nullptr) return -1;
    if (ctx->mapped_len < ctx->length || kr_platform_packet_is_writable(pkt) == 0) {
        const uint32_t old_mapped = ctx->mapped_len;
        vmk_PktHandle *clone = kr_platform_clone_packet(pkt, ctx->length, 0);
        kr_platform_free_packet(pkt);
        if (clone == nullptr) {
            TUN_TRACE("DECAP pkt clone for mapping, failed");
            ctx->platform_pkt = nullptr;
            return -1;
        }
        vns_tun_repoint_packetcontext(ctx, clone);
        if (ctx->mapped_len < ctx->length) {
            TUN_TRACE("{%05d-->%05d} DECAP insufficient mapping %d(%d), %d", sltl(ctx), dltl(ctx),
                      (int)ctx->mapped_len, (int)old_mapped, (int)ctx->length);
            return -1;
        }
        pkt = clone;
    }
    if (vns_tun_print_headers != 0 && (kr_debug_print_lanyxtun & KR_LVL_DEBUG) != 0)
        kr_packet_print(ctx, pkt, nullptr, 1, 5, 0, "Decap-1");

    const bool layer3 = ctx->rx_type == KR_RX_TYPE_IPV4;
    uint32_t outer;
    if (layer3) {
        TUN_TRACE("{%05d-->%05d} DECAP L3 encap", sltl(ctx), dltl(ctx));
        outer = KR_VNS_L3_ENCAP_LEN;
    } else {
        const int got = vns_tun_snap_decap(ctx);
        if (got < 0) return -1;
        outer = (uint32_t)got;
    }
    uint8_t *f = frame_of(ctx);
    // Both lengths bound every read below: the whole frame is mapped now.
    const uint32_t avail = ctx->length < ctx->mapped_len ? ctx->length : ctx->mapped_len;
    if (f == nullptr || avail < outer + 4) {
        TUN_TRACE("{%05d-->%05d} DECAP decap failed, decap-length %d", sltl(ctx), dltl(ctx), -1);
        return -1;
    }
    uint8_t *hdr = f + outer;
    const uint32_t hdr_avail = avail - outer;
    const uint32_t w0 = kr_get_be32(hdr);
    const uint32_t w1 = hdr_avail >= 8 ? kr_get_be32(hdr + 4) : 0;
    const uint8_t version = hdr[0] & 7;

    const sender_t sender = sender_of(ctx, f);
    if (version == 0) return vs_update_vsn_version(ctx, sender, hdr, hdr_avail, w0, w1, type);

    if ((hdr[0] & KR_LANYX_VER_MISMATCH) != 0) {
        TUN_TRACE("{%05d-->%05d} VER-MISMATCH: encap0,1:0x%08x,0x%08x", sltl(ctx), dltl(ctx), w0, w1);
        return -1;
    }
    const uint8_t ours = kr_vns_sdp_control.default_version.load(std::memory_order_relaxed) & 7;
    if (version > ours || version >= KR_LANYX_VERSIONS) {
        TUN_TRACE("{%05d-->%05d} DECAP INTEROP-Failure; lanyx: %d(ver-bmap:0x%x) vsn: %d(%c)", sltl(ctx),
                  dltl(ctx), (int)ours, kr_vns_sdp_control.version_bitmap.load(std::memory_order_relaxed),
                  (int)version, '0');
        return -1;
    }
    const int hlen = vs_decap_ops[version](ctx, ctx->length - outer, hdr, type, record);
    if (hlen < 0) {
        TUN_TRACE("{%05d-->%05d} DECAP decap failed, decap-length %d", sltl(ctx), dltl(ctx), hlen);
        return -1;
    }
    if (*type == KR_LANYX_PING_REPLY) {
        // A reply to the agent's ping (index 0) changes no node, nor one to
        // a node not in use.
        const uint16_t named = record != nullptr ? kr_get_be16(record + 2) : 0;
        if (named == 0 || !kr_vns_sdp_vsn_usable(named)) return 0;
        if (const char *why = not_from_node(sender, named)) {
            ctx->vsn_index = named;
            return refuse(ctx, sender, named, "ping reply", why);
        }
        return 0;
    }
    if (*type != KR_LANYX_RESPONSE) return 0;

    const uint32_t index = ctx->vsn_index;
    kr_vns_sdp_vsn_t *n = kr_vns_sdp_vsn(index);
    if (n == nullptr || !kr_vns_sdp_vsn_usable(index)) {
        TUN_TRACE("%s Cannot find VSN ", "vs_tun_decap");
        count(ctx, KR_VNS_CNT_BAD_VSN_E);
        return -1;
    }
    if (const char *why = not_from_node(sender, index)) return refuse(ctx, sender, index, "response", why);
    const uint32_t strip = outer + (uint32_t)hlen;
    if (strip > ctx->length) return -1;
    if (kr_vsn_get(n->type) == KR_VSN_TYPE_L3_SWAP_DMAC && strip + 12 <= avail) {
        uint8_t *inner = f + strip;
        memcpy(inner, f, 6);
        TUN_TRACE("{%05d-->%05d} Post L3 Decap-swapping DMAC DA %02x:%02x:%02x:%02x:%02x:%02x SA "
                  "%02x:%02x:%02x:%02x:%02x:%02x",
                  sltl(ctx), dltl(ctx), inner[0], inner[1], inner[2], inner[3], inner[4], inner[5], inner[6],
                  inner[7], inner[8], inner[9], inner[10], inner[11]);
    }
    if (hlen > 0) {
        vmk_PktHandle *inner_pkt = vns_tun_downsize_pkt(ctx->platform_pkt, strip);
        if (inner_pkt == nullptr) {
            TUN_TRACE("{%05d-->%05d} DECAP downsize failed", sltl(ctx), dltl(ctx));
            return -1;
        }
        vns_tun_repoint_packetcontext(ctx, inner_pkt);
        if (ctx->vns_result == nullptr || ctx->vns_result->frag_offset == 0) decode_inner(ctx);
    }
    return 0;
}

// An unset MAC (all zero) is no node's: a frame sent from 00:00:00:00:00:00
// must not pass for a node that has one MAC only.
uint32_t vns_lookup_vsn(const uint8_t *mac)
{
    if (mac == nullptr || kr_vns_sdp_vsn_table == nullptr || is_zero_mac(mac)) return 0;
    uint8_t held[6];
    for (uint32_t i = 1; i < KR_VNS_MAX_VSN; i++) {
        const kr_vns_sdp_vsn_t &n = kr_vns_sdp_vsn_table->vsn[i];
        if ((kr_vsn_get(n.flags) & KR_VSN_CONFIGURED) == 0) continue;
        kr_vsn_mac_get(n.resolved_mac, held);
        if (memcmp(held, mac, 6) == 0) return i;
        kr_vsn_mac_get(n.configured_mac, held);
        if (memcmp(held, mac, 6) == 0) return i;
    }
    return 0;
}

int vns_tun_coalesce_frags(kr_packet_ctx_t *ctx, vmk_PktHandle *first, vmk_PktHandle *second, uint32_t offset,
                           uint32_t length)
{
    if (first == nullptr || second == nullptr) {
        TUN_ERR("SDPTUN_INTERNAL_ERR %s: return NILL. pktfrag%d = %p", "vns_tun_coalesce_frags",
                first == nullptr ? 1 : 2, static_cast<void *>(first == nullptr ? first : second));
        return -1;
    }
    const uint32_t l1 = kr_platform_packet_length(first);
    const uint32_t l2 = kr_platform_packet_length(second);
    // The longer fragment is copied, with room for the shorter in front.
    vmk_PktHandle *joined =
        l1 < l2 ? kr_platform_packet_alloc_copy(second, l1) : kr_platform_packet_alloc_copy(first, l2);
    if (joined == nullptr) {
        TUN_TRACE("%s:pkt is NULL.", "vns_tun_coalesce_frags");
        return -1;
    }
    uint8_t *to = kr_platform_packet_contents(joined);
    const uint8_t *a = kr_platform_packet_contents(first);
    const uint8_t *b = kr_platform_packet_contents(second);
    const char *missing = to == nullptr ? "pkt" : a == nullptr ? "pktfrag1" : b == nullptr ? "pktfrag2" : nullptr;
    if (missing == nullptr && (kr_platform_packet_mapped_length(joined) < l1 + l2 ||
                               kr_platform_packet_mapped_length(first) < l1 ||
                               kr_platform_packet_mapped_length(second) < l2))
        missing = "mapping";
    if (missing != nullptr) {
        TUN_ERR("SDPTUN_INTERNAL_ERR %s: return NILL. %s = %p", "vns_tun_coalesce_frags", missing,
                static_cast<void *>(joined));
        kr_platform_free_packet(joined);
        return -1;
    }
    memcpy(to, a, l1);
    memcpy(to + l1, b, l2);
    vmk_PktHandle *orig = ctx->platform_pkt;
    const uint32_t orig_len = ctx->length;
    kr_platform_free_packet(first);
    kr_platform_free_packet(second);
    vns_tun_repoint_packetcontext(ctx, joined);
    decode_inner(ctx);
    if (vns_tun_print_headers != 0 && (kr_debug_print_lanyxtun & KR_LVL_DEBUG) != 0)
        kr_packet_print(ctx, joined, nullptr, 1, 5, 0, "Coalesce-1");
    TUN_TRACE("{%05d-->%05d} COALESCE %dB@%d %p(%d)+%p(%d)=%p(%d) orig %p(%d)", sltl(ctx), dltl(ctx),
              (int)length, (int)offset, static_cast<void *>(first), (int)l1, static_cast<void *>(second), (int)l2,
              static_cast<void *>(joined), (int)(l1 + l2), static_cast<void *>(orig), (int)orig_len);
    return 0;
}

int vns_tun_strip_tupledata(kr_packet_ctx_t *ctx)
{
    if (ctx->platform_pkt == nullptr || ctx->vns_result == nullptr) return -1;
    const uint32_t n = ctx->vns_result->residue_len;
    if (n == 0) return 0;
    if (n > ctx->length || kr_strip_packet(ctx->platform_pkt, n) != 0) return -1;
    ctx->length = kr_platform_packet_length(ctx->platform_pkt);
    ctx->mapped_len = (uint16_t)kr_platform_packet_mapped_length(ctx->platform_pkt);
    return 0;
}
