// VXLAN encapsulation: stage 15, the encapsulation middle function of
// stages 13 and 15, the per-packet work (local flood copies, the MTU with
// pre-fragmentation or the too-big answer, the 50-byte outer header), the
// UDP source port of a flow, and the header of frames this host builds for
// its own decapsulation.
//
// A context and its packets belong to one processor at a time; only
// kr_lisp_dpstats index 29 is counted under its lock.
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "krip_cksum.h"
#include "kr_platform_pkt.h"
#include "krcard.h"
#include "krlisp.h"
#include "krlisp_icmp.h"
#include "krlisp_l3.h"
#include "krlisp_neighbours.h"
#include "krlog.h"
#include "krpktlist_walk.h"
#include "krporttable.h"
#include "krsched.h"

#define ENC_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define ENC_DEBUG(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t kL2Encap = 15, kReplicate = 16;
constexpr uint32_t kLocalClear = LISP_ENCAP_NEEDED | LISP_L2_ENCAP_NEEDED | LISP_UCAST | LISP_MCAST | LISP_BCAST |
                                 LISP_REPLICATE;
constexpr uint32_t kHdr = KR_VXLAN_OUTER_HDR;
constexpr uint8_t kTtl = 64;

using local_list_t = kr_local_pktlist_t;

void count(kr_packet_ctx_t *ctx, uint32_t index) { kr_l2lisp_count(ctx->src_ltl, index, 1); }

void drop(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint32_t index)
{
    kr_platform_free_packet(pkt);
    count(ctx, index);
}

uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// The TCP or UDP checksum behind an IPv6 header without extension headers,
// whose word holds the pseudo-header's sum. True when it was completed.
bool complete_l4_checksum_v6(uint8_t *ip, uint32_t room)
{
    constexpr uint32_t kIpv6Hdr = 40;
    if (room < kIpv6Hdr) return false;
    const uint32_t seg = kr_get_be16(ip + 4);
    const uint8_t next = ip[6];
    if (next != 6 && next != 17) return false;
    const uint32_t at = next == 6 ? 16 : 6;
    if (kIpv6Hdr + seg > room || seg < at + 2) return false;
    uint8_t *l4 = ip + kIpv6Hdr;
    const uint32_t seed = kr_get_be16(l4 + at);
    l4[at] = l4[at + 1] = 0;
    // The segment's complemented sum, un-complemented, plus the seed.
    uint32_t acc = (uint16_t)~kr_inet_checksum(l4, seg) + seed;
    while (acc >> 16) acc = (acc & 0xFFFF) + (acc >> 16);
    uint16_t c = (uint16_t)~acc;
    if (next == 17 && c == 0) c = 0xFFFF;
    kr_put_be16(l4 + at, c);
    return true;
}

// The inner TCP or UDP checksum completed in software: the word holds the
// pseudo-header's sum. True when it was completed.
bool complete_l4_checksum(uint8_t *inner, uint32_t len, uint32_t l3)
{
    if (l3 + 20 > len) return false;
    uint8_t *ip = inner + l3;
    if ((ip[0] >> 4) == 6) return complete_l4_checksum_v6(ip, len - l3);
    const uint32_t ihl = (ip[0] & 0xF) * 4u;
    const uint32_t total = kr_get_be16(ip + 2);
    if (ihl < 20 || l3 + total > len || total < ihl) return false;
    const uint32_t at = ip[9] == 6 ? 16 : 6;
    if (total - ihl < at + 2) return false;
    return kr_l4_checksum_complete(ip) == 0;
}

// The context's current packet and header pointers after its list changed.
void take_head(kr_packet_ctx_t *ctx)
{
    vmk_PktHandle *head = kr_platform_pktlist_head(ctx->pktlist);
    if (head != nullptr) kr_packet_take(ctx, head);
}

void recount(kr_packet_ctx_t *ctx, uint32_t less)
{
    uint64_t bytes = 0;
    uint32_t n = 0;
    kr_pktlist_walk walk(ctx->pktlist);
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        const uint32_t len = kr_platform_packet_length(p);
        bytes += len > less ? len - less : 0;
        n++;
    }
    ctx->list_pkts = n;
    ctx->list_bytes = bytes;
}

}  // namespace

// ---- Stage 15 ------------------------------------------------------------------------------------

uint32_t kr_l2lisp_encap_stage(kr_packet_ctx_t *ctx)
{
    if (ctx->encap_dip != 0) {
        ctx->lisp_flags |= LISP_ENCAP_NEEDED;
        ctx->mid_stage_mask |= 1u << kL2Encap;
        ENC_DEBUG("%s: Packet to be L2 LISP encaped/routed. pc->lisp_flags 0x%x", "kr_l2lisp_encap_stage",
                  ctx->lisp_flags);
        return KR_STAGE_STOP;
    }
    if ((ctx->lisp_flags & LISP_REPLICATE) != 0) {
        ctx->lisp_flags |= LISP_ENCAP_NEEDED;
        ctx->mid_stage_mask |= 1u << kL2Encap | 1u << kReplicate;
        ENC_DEBUG("%s: Packet to be L2 LISP encaped & replicated. pc->lisp_flags 0x%x", "kr_l2lisp_encap_stage",
                  ctx->lisp_flags);
        return KR_STAGE_STOP;
    }
    return KR_STAGE_CONTINUE;
}

// ---- The header --------------------------------------------------------------------------------------

uint16_t kr_packet_alloc_udp_sport(kr_packet_ctx_t *ctx, const uint8_t *inner, uint32_t mapped)
{
    uint32_t h = 0;
    const uint32_t l3 = ctx->l3_offset;
    if (ctx->rx_type == KR_RX_TYPE_IPV4 && inner != nullptr && l3 + 20 <= mapped) {
        const uint8_t *s = inner + l3 + 12, *d = inner + l3 + 16;
        h = 1025u * s[0] + 767u * s[1] + 97u * s[2] + 19u * s[3] + 2053u * d[0] + 509u * d[1] + 67u * d[2] + d[3];
        if ((ctx->ip_proto == 17 || ctx->ip_proto == 6) && l3 + 24 <= mapped)
            h += 17u * le16(inner + l3 + 20) + 11u * le16(inner + l3 + 22);
    } else if (inner != nullptr && mapped >= 12) {
        h = 1025u * le16(inner) + 767u * le16(inner + 2) + 97u * le16(inner + 4) + 509u * le16(inner + 6) +
            67u * le16(inner + 8) + 19u * le16(inner + 10);
    }
    return (uint16_t)(0xF000 | (h % 4093));
}

namespace {

// What every tunnel frame of a context shares: its outer header with the
// per-frame fields zero, the sum of the outer IPv4 header's fixed words and
// whether the uplink completes inner checksums. Made once per list; the
// context's endpoints and uplink do not change while its list is wrapped.
struct outer_t {
    uint8_t hdr[kHdr];
    uint32_t sum;
    bool offload;
    // The source port of the last frame wrapped, by the inner bytes it was
    // hashed from (kind 1 the IPv4 addresses and ports, 2 the MACs, 0
    // none yet): the frames of a list are mostly one flow's.
    uint8_t memo_kind = 0;
    uint16_t memo_port = 0;
    uint8_t memo_key[12];
};

// kr_packet_alloc_udp_sport of the frame, from the memo when the bytes it
// hashes are the last frame's.
uint16_t source_port(outer_t &k, kr_packet_ctx_t *ctx, const uint8_t *inner, uint32_t mapped)
{
    const uint32_t l3 = ctx->l3_offset;
    uint8_t kind = 0;
    const uint8_t *key = nullptr;
    if (ctx->rx_type == KR_RX_TYPE_IPV4 && l3 + 24 <= mapped) {
        kind = 1;
        key = inner + l3 + 12;
    } else if (ctx->rx_type != KR_RX_TYPE_IPV4 && mapped >= 12) {
        kind = 2;
        key = inner;
    }
    if (kind == 0) return kr_packet_alloc_udp_sport(ctx, inner, mapped);
    if (k.memo_kind == kind && memcmp(k.memo_key, key, sizeof k.memo_key) == 0) return k.memo_port;
    k.memo_kind = kind;
    memcpy(k.memo_key, key, sizeof k.memo_key);
    k.memo_port = kr_packet_alloc_udp_sport(ctx, inner, mapped);
    return k.memo_port;
}

void make_outer(const kr_packet_ctx_t *ctx, outer_t *k)
{
    uint8_t *o = k->hdr;
    memset(o, 0, kHdr);
    memcpy(o, ctx->lisp_dmac, 6);
    memcpy(o + 6, ctx->lisp_smac, 6);
    kr_put_be16(o + 12, 0x0800);
    uint8_t *ip = o + 14;
    ip[0] = 0x45;
    kr_put_be16(ip + 6, 0x4000);
    ip[8] = kTtl;
    ip[9] = 17;
    kr_put_be32(ip + 12, ctx->encap_sip);
    kr_put_be32(ip + 16, ctx->encap_dip);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp + 2, KR_L2LISP_UDP_DPORT);
    uint8_t *vx = udp + 8;
    vx[0] = KR_VXLAN_FLAG_VNI;
    vx[4] = (uint8_t)(ctx->segment_id >> 16);
    vx[5] = (uint8_t)(ctx->segment_id >> 8);
    vx[6] = (uint8_t)ctx->segment_id;
    k->sum = 0x4500u + 0x4000u + (kTtl << 8 | 17u) + (ctx->encap_sip >> 16) + (ctx->encap_sip & 0xFFFF) +
             (ctx->encap_dip >> 16) + (ctx->encap_dip & 0xFFFF);
    k->offload = krplatform_vxlan_offload_supported(ctx->dest_ltl) == 1;
}

// The outer header in front of an inner frame of 'len' bytes: the shared
// bytes, then the type of service, lengths, source port and checksum.
void put_outer(outer_t &k, kr_packet_ctx_t *ctx, vmk_PktHandle *packet, uint32_t len)
{
    uint8_t *o = kr_platform_packet_data_header(packet);
    const uint32_t mapped = kr_platform_packet_mapped_length(packet);
    if (o == nullptr || mapped < kHdr) return;
    const uint8_t *inner = o + kHdr;
    memcpy(o, k.hdr, kHdr);
    uint8_t *ip = o + 14;
    const uint8_t tos =
        ctx->rx_type == KR_RX_TYPE_IPV4 && kHdr + ctx->l3_offset + 2u <= mapped ? inner[ctx->l3_offset + 1] : 0;
    const uint16_t total = (uint16_t)(len + KR_VXLAN_OVERHEAD);
    ip[1] = tos;
    kr_put_be16(ip + 2, total);
    uint8_t *udp = ip + 20;
    kr_put_be16(udp, source_port(k, ctx, inner, mapped - kHdr));
    kr_put_be16(udp + 4, (uint16_t)(len + 16));
    uint32_t sum = k.sum + tos + total;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(ip + 10, (uint16_t)~sum);
}

vmk_PktHandle *encap_one(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, vmk_PktHandle **clone, uint32_t *fragmented,
                         outer_t &k);

}  // namespace

void kr_l2lisp_update_header(kr_packet_ctx_t *ctx, vmk_PktHandle *packet, uint32_t len)
{
    outer_t k;
    make_outer(ctx, &k);
    put_outer(k, ctx, packet, len);
}

// ---- One packet ----------------------------------------------------------------------------------------

vmk_PktHandle *kr_l2lisp_encap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, vmk_PktHandle **clone,
                                       uint32_t *fragmented)
{
    if (ctx == nullptr || pkt == nullptr) return nullptr;
    outer_t k;
    make_outer(ctx, &k);
    return encap_one(ctx, pkt, clone, fragmented, k);
}

namespace {

vmk_PktHandle *encap_one(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, vmk_PktHandle **clone, uint32_t *fragmented,
                         outer_t &k)
{
    const char *fn = "kr_l2lisp_encap_one_pkt";
    if (clone != nullptr) *clone = nullptr;
    bool shared = false;
    if ((ctx->lisp_flags & LISP_LOCAL_FLOOD) != 0 && clone != nullptr) {
        *clone = kr_platform_clone_packet(pkt, kr_platform_packet_mapped_length(pkt), 0);
        if (*clone == nullptr) ENC_ERR("VXLAN_CLONE_FAIL %s: Fail to clone pkt for flood to local", fn);
        shared = *clone != nullptr;
    }
    if (ctx->encap_mtu == KR_NO_MTU) {
        ENC_ERR("VXLAN_NO_MTU %s: Can't get MTU for LTL %d", fn, (int)ctx->dest_ltl);
        drop(ctx, pkt, KR_L2LISP_DROP_REASON_BASE + KR_LISP_DROP_NO_MTU);
        return nullptr;
    }
    uint32_t len = kr_platform_packet_length(pkt);
    const uint32_t l3 = ctx->l3_offset;
    const bool large = kr_platform_packet_is_large_tcp(pkt) != 0;
    const bool csum = kr_platform_packet_is_must_csum(pkt) != 0;
    // The bytes the header work reads and writes, private to this packet:
    // the whole frame to complete a checksum, else up to the quoted header.
    uint32_t need = csum ? len : l3 + 28;
    if (need > len) need = len;
    const bool room = kr_platform_packet_is_writable(pkt) && !shared && vmk_PktGetHeadroomLen(pkt) >= kHdr;
    if (!room || kr_platform_packet_mapped_length(pkt) < need) {
        vmk_PktHandle *copy = kr_platform_clone_packet(pkt, need, kHdr);
        if (copy == nullptr || kr_platform_packet_mapped_length(copy) < need) {
            if (copy != nullptr) kr_platform_free_packet(copy);
            drop(ctx, pkt, KR_L2LISP_COPY_FAIL);
            return nullptr;
        }
        if (!room) count(ctx, KR_L2LISP_HEADROOM_COPY);
        kr_platform_free_packet(pkt);
        pkt = copy;
    }
    if (kr_platform_packet_pull(pkt, kHdr) != 0) {
        drop(ctx, pkt, KR_L2LISP_COPY_FAIL);
        return nullptr;
    }
    uint8_t *frame = kr_platform_packet_data_header(pkt);
    const uint8_t version = l3 + 1 <= len ? frame[kHdr + l3] >> 4 : 0;
    const bool inner_v4 = version == 4;
    // A guest's IPv6 in a segment is ordinary traffic: its large TCP packets
    // and open checksums go on as IPv4's do (cut late, completed here or by
    // the uplink), and a packet too big for the path is answered in ICMPv6.
    const bool inner_ip = inner_v4 || version == 6;
    enum { fits, answer, fragment } mode = fits;
    if (large) {
        if (!inner_ip) {
            drop(ctx, pkt, KR_L2LISP_COPY_FAIL);
            return nullptr;
        }
    } else {
        if (len + KR_VXLAN_OVERHEAD > ctx->encap_mtu) {
            if (version == 6) {
                // No hop fragments IPv6: its sender learns the path's MTU.
                mode = answer;
            } else if (kr_word_get(lisp_prefrag_disable) != 0) {
                ENC_DEBUG("Lisp prefrag disabled");
                if (ctx->rx_type != KR_RX_TYPE_IPV4) {
                    drop(ctx, pkt, KR_L2LISP_TOO_BIG_DROP);
                    return nullptr;
                }
                mode = answer;
            } else {
                if (!inner_v4) {
                    drop(ctx, pkt, KR_L2LISP_DROP_REASON_BASE + KR_LISP_DROP_PREFRAG);
                    return nullptr;
                }
                mode = fragment;
            }
        }
        if (csum && !inner_ip) {
            drop(ctx, pkt, KR_L2LISP_COPY_FAIL);
            return nullptr;
        }
        if (csum && (ctx->rx_type == KR_RX_TYPE_IPV4 || version == 6)) {
            if (k.offload && mode != fragment) {
                kr_platform_pkt_update_header_info(pkt);
            } else if (complete_l4_checksum(frame + kHdr, len, l3)) {
                kr_platform_packet_clear_must_csum(pkt);
            }
        }
        if (mode == fragment) {
            kr_prefrag_t second{};
            const uint32_t rc = do_ip_prefrag(ctx, &pkt, ctx->encap_mtu, &second, l3 + kHdr);
            if (rc == 2) {
                drop(ctx, pkt, KR_L2LISP_DROP_REASON_BASE + KR_LISP_DROP_PREFRAG);
                return nullptr;
            }
            if (rc == 0) {
                put_outer(k, ctx, second.pkt, second.len - kHdr);
                kr_platform_pktlist_add_head(ctx->pktlist, second.pkt);
                if (fragmented != nullptr) *fragmented = 1;
                count(ctx, KR_L2LISP_PREFRAG);
                len = kr_platform_packet_length(pkt) - kHdr;
                mode = fits;
            } else if (rc == 1) {
                mode = answer;
            } else {
                mode = fits;
            }
        }
        if (mode == answer) {
            ENC_DEBUG("%s: MTU Check Failed: PNIC MTU %d: Pkt Length %d", fn, (int)ctx->encap_mtu, (int)len);
            const uint32_t rc = version == 6 ? kr_l2lisp_send_icmp6_too_big(ctx, pkt, ctx->encap_mtu - kHdr)
                                             : kr_l2lisp_send_icmp_unreachable(ctx, pkt, ctx->encap_mtu - kHdr);
            if (rc == 0xFFFFFFFF) ENC_DEBUG("%s: Failed to send ICMP Unreachable Pkt Too Big", fn);
            else if (rc == 0) ENC_DEBUG("%s: Rate limited ICMP Unreachable Pkt Too Big", fn);
            else count(ctx, KR_L2LISP_ICMP_TOO_BIG_TX);
            drop(ctx, pkt, KR_L2LISP_TOO_BIG_DROP);
            return nullptr;
        }
    }
    put_outer(k, ctx, pkt, len);
    if (k.offload) kr_platform_pkt_update_header_info(pkt);
    return pkt;
}

}  // namespace

// ---- The middle function -------------------------------------------------------------------------------

void kr_lisp_encap_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *output)
{
    const char *fn = "kr_lisp_encap_list_stage";
    if (KR_ASSERT_FAILS(output != NULL)) {
        if (ctx->pktlist != nullptr) kr_platform_pktlist_free(ctx->pktlist);
        ctx->platform_pkt = nullptr;
        kr_free_packet(ctx);
        return;
    }
    if ((ctx->lisp_flags & LISP_ENCAP_NEEDED) == 0) {
        kr_ctx_list_append(output, ctx);
        return;
    }
    const bool l2 = (ctx->lisp_flags & LISP_L2_ENCAP_NEEDED) != 0;
    if (l2) ENC_DEBUG("%s: LISP_L2_ENCAP_NEEDED", fn);
    const uint32_t eid = ctx->ip_da;
    local_list_t done, local;
    uint32_t n = kr_platform_pktlist_size(ctx->pktlist);
    ENC_DEBUG("%s: %d packets: lisp_flags 0x%x", fn, (int)n, ctx->lisp_flags);
    uint32_t copies = 0, out_pkts = 0;
    uint64_t out_bytes = 0;
    // The inner bytes of each frame sent on, for the context's counts.
    auto keep = [&](vmk_PktHandle *p) {
        kr_platform_pktlist_enqueue(done.list(), p, nullptr);
        const uint32_t plen = kr_platform_packet_length(p);
        out_bytes += plen > kHdr ? plen - kHdr : 0;
        out_pkts++;
    };
    outer_t k;
    kr_lisp_l3_encap_env_t env{};
    if (l2)
        make_outer(ctx, &k);
    else
        kr_lisp_l3_encap_env_init(&env);
    vmk_PktHandle *pkt;
    while ((pkt = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr)) != nullptr) {
        vmk_PktHandle *clone = nullptr;
        uint32_t fragmented = 0;
        vmk_PktHandle *out =
            l2 ? encap_one(ctx, pkt, &clone, &fragmented, k) : kr_lisp_encap_one_pkt_in(ctx, pkt, &clone, &fragmented, &env);
        if (out != nullptr) {
            // The second fragment, or a large packet's further segments, went
            // to the head of the list, behind which the first now leads them out.
            keep(out);
            for (uint32_t i = 0; i < fragmented; i++) {
                vmk_PktHandle *next = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr);
                if (next == nullptr) break;
                keep(next);
            }
        } else {
            ENC_DEBUG("%s: LISP encapsulation failed for a pkt!", fn);
            if (n > 0) n--;
            kr_lisp_dpstats_locked_add(KR_LISP_DPSTAT_ENCAP_FAILED, 1);
        }
        if (clone != nullptr) {
            kr_platform_pktlist_enqueue(local.list(), clone, nullptr);
            copies++;
        }
    }
    if (!kr_platform_pktlist_is_empty(local.list())) {
        ENC_DEBUG("%s: There are %d packets for local flooding", fn, (int)copies);
        kr_packet_ctx_t *lc = kr_alloc_and_copy_packet_context(ctx);
        if (lc == nullptr) {
            ENC_ERR("VXLAN_CLONE_CONTEXT %s: Failed to clone packet context", fn);
            kr_platform_pktlist_free(local.list());
        } else {
            lc->pktlist = kr_packet_embedded_list(lc);
            kr_platform_pktlist_clear(lc->pktlist);
            kr_platform_pktlist_append(lc->pktlist, local.list());
            take_head(lc);
            recount(lc, 0);
            lc->dest_ltl = ctx->local_flood_ltl;
            lc->lisp_flags &= ~kLocalClear;
            lc->mid_stage_mask &= ~(1u << kReplicate);
            kr_ctx_list_append(output, lc);
        }
    }
    kr_platform_pktlist_clear(ctx->pktlist);
    kr_platform_pktlist_append(ctx->pktlist, done.list());
    if (kr_platform_pktlist_is_empty(ctx->pktlist)) {
        ctx->platform_pkt = nullptr;
        kr_free_packet(ctx);
        return;
    }
    take_head(ctx);
    ctx->list_pkts = out_pkts;
    ctx->list_bytes = out_bytes;
    kr_lisp_reparse_basic(ctx, ctx->platform_pkt);
    if (l2) {
        kr_lisp_dpstats_add(KR_LISP_DPSTAT_VXLAN_LOCAL_COPIES, copies);
        ctx->src_ltl = ctx->encap_ltl;
    } else {
        kr_lisp_update_encap_l3_stats_in(ctx, eid, out_pkts, &env);
    }
    kr_packet_parse_header(ctx, ctx->ingress_parse | KR_HDR_L2);
    kr_ctx_list_append(output, ctx);
    ctx->lisp_flags &= ~(LISP_ENCAP_NEEDED | LISP_L2_ENCAP_NEEDED);
    ctx->lisp_flags |= LISP_ENCAPSULATED;
}

// ---- Frames this host builds ------------------------------------------------------------------------

int kr_vxlan_encap_local_pkt(uint8_t *buf, uint32_t len, uint32_t segment, uint16_t *vlan)
{
    const char *fn = "kr_vxlan_encap_local_pkt";
    if (vlan == nullptr || buf == nullptr) return -1;
    uint32_t ip = 0, ltl = 0;
    kr_l2lisp_get_mcast_xface(&ip, &ltl);
    if (ltl == 0 || ip == 0) {
        ENC_DEBUG("%s : No Encapsulating interface found to send ICMP", fn);
        return -1;
    }
    const kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) {
        ENC_DEBUG("%s : No port entry for ltl %d", fn, (int)ltl);
        return -1;
    }
    *vlan = kr_word_get(e->native_vlan);
    uint8_t internal[6];
    if (kr_get_card_fixed_mac_address(1, internal) != 0) {
        ENC_DEBUG("%s: Could not get internal MAC ", fn);
        return -1;
    }
    // Addressed to the interface's own MAC, from the internal MAC: the frame
    // enters the switch from the layer-2 device port, where a source of the
    // interface's MAC would move the interface's entry there and cut its
    // tunnel traffic off, and a destination of the internal MAC, unknown on
    // the interface's VLAN, would flood the frame out of the uplinks too.
    uint32_t off = 14;
    if (kr_platform_tag_required() != 0) {
        memmove(buf + kHdr + 4, buf + kHdr, len);
        kr_encap_ether_vlan_hdr(buf, internal, e->mac, *vlan);
        off = 18;
    } else {
        kr_encap_ether_hdr(buf, internal, e->mac);
    }
    uint8_t *iph = buf + off;
    iph[0] = 0x45;
    iph[1] = 0;
    kr_put_be16(iph + 2, (uint16_t)(len + KR_VXLAN_OVERHEAD));
    kr_put_be16(iph + 4, 0);
    kr_put_be16(iph + 6, 0x4000);
    iph[8] = kTtl;
    iph[9] = 17;
    kr_put_be32(iph + 12, 0);
    kr_put_be32(iph + 16, ip);
    uint8_t *udp = iph + 20;
    kr_put_be16(udp, KR_L2LISP_UDP_DPORT);
    kr_put_be16(udp + 2, KR_L2LISP_UDP_DPORT);
    kr_put_be16(udp + 4, (uint16_t)(len + 16));
    kr_put_be16(udp + 6, 0);
    uint8_t *vx = udp + 8;
    vx[0] = KR_VXLAN_FLAG_VNI;
    vx[1] = vx[2] = vx[3] = 0;
    vx[4] = (uint8_t)(segment >> 16);
    vx[5] = (uint8_t)(segment >> 8);
    vx[6] = (uint8_t)segment;
    vx[7] = 0;
    ip_hdr_checksum(iph);
    return (int)(len + off + 36);
}
