// Layer-3 LISP on the frame path: stage 8 classifies the packets of LISP
// ports and of the locator, consults the map cache and prepares the
// context; stages 13 and 14 hand prepared contexts to the encapsulation and
// decapsulation middle functions, which call the per-packet work here; the
// list function counts stage 8's drops by reason. Also the gateway's echo
// replies, the time-exceeded answers and the IPv4/UDP/LISP header.
//
// Every outer and inner header is read field by field from mapped bytes
// whose length was checked first: a LISP packet from another site is
// outside input.
#include <algorithm>
#include <cstring>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krheap.h"
#include "krip_cksum.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krlisp_icmp.h"
#include "krlisp_l3.h"
#include "krlisp_tso.h"
#include "krlisp_mapcache.h"
#include "krlisp_neighbours.h"
#include "krlog.h"
#include "krpktlist_walk.h"
#include "krporttable.h"
#include "krsched.h"

// Three log levels under one switch, kr_debug_print_krlisp: L3_ERR for failures such as a refused
// allocation, L3_ARP for next hops without an ARP entry, L3_TRACE for the steps of single packets.
#define L3_ERR(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_LOG, __VA_ARGS__)
#define L3_ARP(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_DEBUG, __VA_ARGS__)
#define L3_TRACE(...) KR_LOG(kr_debug_print_krlisp, KR_LVL_PACKET, __VA_ARGS__)

// When set, send_reply() calls this with the finished frame before it sends it; the hook is an
// observer and does not replace the send. Null means no call.
void (*kr_lisp_l3_send_hook)(const uint8_t *frame, uint32_t len, uint32_t vlan) = nullptr;

namespace {

// Both are bit positions in mid_stage_mask: stage 13 sets 0x2000 and stage 14 sets 0x4000.
constexpr uint32_t kEncapStage = 13, kDecapStage = 14;
constexpr uint32_t kHdr = KR_LISP_L3_HDR;
constexpr uint16_t kDataPort = 4341, kCtrlPort = 4342;
constexpr uint32_t kInbandLtl = 1;
// The highest ingress LTL that stage 8 looks up; a packet with a higher one counts as having no
// ingress port and is dropped.
constexpr uint32_t kMaxPortLtl = 568;
// The upper bound for a number given to kr_hwbd_to_bd(); a higher one is handled as a bridge
// domain that is not live.
constexpr uint32_t kMaxHwbd = 4101;
// Sized for the longest time-exceeded answer, the one sent back through LISP: 18 bytes of tagged
// Ethernet header, 36 of outer headers, 20 of IPv4, 8 of ICMP and a quote of 68 make 150. A larger
// quote or outer header needs a larger buffer.
constexpr uint32_t kReplyBuf = 150;
// The longest IPv4 header, 15 words or 60 bytes, and the first 8 bytes behind it.
constexpr uint32_t kQuoteMax = 60 + 8;

// What stage 8 copies of the configuration, once per packet, in one read
// of the record: the next hop's resolution uses the same copy.
struct cfg_copy_t {
    // Serves twice: an incoming frame must carry this VLAN to count as sent to the locator, and
    // packets that need a next hop leave on it.
    uint16_t rloc_vlan;
    uint32_t rloc_ip;
    uint32_t rloc_netmask;
    uint32_t rloc_defgw;
    uint32_t rloc_ltl;
    // Zero means that no PETR is configured; destinations with a negative cache entry are then
    // sent native.
    uint32_t petr_ip;
    bool usable;
    uint8_t int_mac[6];
};

// Fills the copy under the read lock, so that addresses, VLAN and usability belong to the same
// state of the configuration. The usability call is the nolock variant because the lock is already
// held here. While the lock pointer is still null the record is read without it.
void read_cfg(cfg_copy_t *c)
{
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockReadLock(kr_lisp_cfg_lock);
    c->rloc_vlan = kr_lisp_cfg.rloc_vlan;
    c->rloc_ip = kr_lisp_cfg.rloc_ip;
    c->rloc_netmask = kr_lisp_cfg.rloc_netmask;
    c->rloc_defgw = kr_lisp_cfg.rloc_defgw;
    c->rloc_ltl = kr_lisp_cfg.rloc_ltl;
    c->petr_ip = kr_lisp_cfg.petr_ip;
    memcpy(c->int_mac, kr_lisp_cfg.int_mac, 6);
    c->usable = kr_lisp_get_rloc_usability_nolock() != 0;
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockReadUnlock(kr_lisp_cfg_lock);
}

// kr_lisp_arp_resolve from a copy of the configuration.
int arp_resolve(const cfg_copy_t &c, uint32_t addr, uint8_t *mac)
{
    const uint32_t target = ((addr ^ c.rloc_ip) & c.rloc_netmask) == 0 ? addr : c.rloc_defgw;
    // The result is turned round: kr_arp_resolve() reports success as 0, this function as 1.
    if (kr_arp_resolve(c.rloc_ltl, c.rloc_ip, c.rloc_vlan, target, mac) == 0) return 1;
    L3_ARP("%s: ARP Lookup: Failed for IP 0x%x.", "kr_lisp_arp_resolve", target);
    return 0;
}

// The stored reason is what the list function later counts. A path that returns KR_STAGE_DROP
// without coming through here, as the answered echo request does, leaves the reason at 0 and is
// not counted.
uint32_t drop(kr_packet_ctx_t *ctx, uint16_t reason)
{
    ctx->lisp_drop_reason = reason;
    return KR_STAGE_DROP;
}

// IPv4 groups map to the lower half of the 01:00:5E block, since 23 bits are taken from the
// address; the top bit of the fourth byte must therefore be clear.
bool ipv4_mcast_mac(const uint8_t *m) { return m[0] == 0x01 && m[1] == 0x00 && m[2] == 0x5E && (m[3] & 0x80) == 0; }

// Adds the carries back in until 16 bits remain. One round may not be enough: 0x1FFFF gives 0xFFFF
// + 1 = 0x10000, and the second round gives 1.
uint32_t fold(uint32_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// The one's-complement sum of 'n' bytes, an odd last byte padded with zero.
uint32_t sum_bytes(const uint8_t *p, uint32_t n, uint32_t sum = 0)
{
    // Sums big-endian 16-bit words. The 32-bit total cannot overflow for an IPv4 packet: 32768
    // words of 0xFFFF stay below 2^31, so folding once at the end is enough.
    for (uint32_t i = 0; i + 1 < n; i += 2) sum += (uint32_t)p[i] << 8 | p[i + 1];
    if (n & 1) sum += (uint32_t)p[n - 1] << 8;
    return fold(sum);
}

// A host key: all 32 bits count, and the fields not set here are zero.
lisp_prefix key_of(uint32_t addr)
{
    lisp_prefix k{};
    k.family = LISP_AF_IPV4;
    k.address.ip4 = addr;
    k.length = 32;
    return k;
}

// Null means no cache or no match. A non-null entry stays held until it goes to release(), so
// callers read and update its fields before that and copy out what they need later.
lisp_mapping *find(uint32_t addr, int exact)
{
    if (lisp_mapcache == nullptr) return nullptr;
    const lisp_prefix k = key_of(addr);
    return lisp_find_mapping(lisp_mapcache, &k, exact);
}

// Gives back what find() returned; null is accepted.
void release(lisp_mapping *m)
{
    if (m != nullptr) lisp_unlock_cache_entry(m, 1);
}

// Sends from the L2 ARP port's LTL. The frame stays the caller's: the callers here free their
// buffer as soon as this returns.
void send_reply(const uint8_t *frame, uint32_t len, uint32_t vlan)
{
    if (kr_lisp_l3_send_hook != nullptr) kr_lisp_l3_send_hook(frame, len, vlan);
    dravik_send_packet(frame, len, dravik_get_l2arp_ltl(), KR_SEND_PORT_VIRT, vlan);
}

// The offending header and the 8 bytes behind it, zero-padded where the
// packet ends sooner, so that the quote never reads past the frame.
void quote_of(const uint8_t *ip, uint32_t avail, uint8_t out[kQuoteMax])
{
    // At least one byte must be readable at 'ip', since the header length comes from it. A 20-byte
    // header asks for 28 bytes; with 24 available, 24 are copied and the last 4 of the 28 stay
    // zero.
    memset(out, 0, kQuoteMax);
    const uint32_t want = (ip[0] & 0xFu) * 4 + 8;
    memcpy(out, ip, std::min(std::min(want, avail), kQuoteMax));
}

// Decrements a non-zero TTL with the header checksum recomputed; true when
// the TTL is 0 afterwards.
bool ttl_runs_out(uint8_t *ip)
{
    // The test keeps a TTL of 0 from wrapping to 255. 64 becomes 63 and the packet goes on; 1
    // becomes 0 and 0 stays 0, and both give true. The header is changed in place, so its bytes
    // must be writable, and a quote taken afterwards shows the lowered TTL.
    if (ip[8] != 0) {
        ip[8]--;
        kr_ip_hdr_checksum(ip);
    }
    return ip[8] == 0;
}

// Null both when the heap does not exist yet and when it is exhausted; callers treat the two
// alike. They clear the buffer themselves before building a frame in it.
void *reply_alloc(uint32_t n)
{
    if (kr_datapath_heap == KR_HEAP_NULL) return nullptr;
    return kr_heap_alloc(kr_datapath_heap, n);
}
void reply_free(void *p)
{
    if (p != nullptr) kr_heap_free(kr_datapath_heap, p);
}

// Whether a LISP data packet holds the outer and inner headers it claims:
// a 20-byte outer header, an inner IPv4 header inside the outer length and
// that length inside the frame. 'ip' is the outer header, 'avail' the bytes
// from it to the end of the frame.
bool lisp_frame_sound(const uint8_t *ip, uint32_t avail, uint32_t mapped_from_ip)
{
    // 'avail' bounds what the length fields may claim, 'mapped_from_ip' what may be read here.
    // Both must cover the 36 outer bytes and a plain inner header, 56 bytes together, before a
    // field is touched.
    if (avail < kHdr + 20 || mapped_from_ip < kHdr + 20) return false;
    // Version 4 and a header of five words in one comparison; this fixes the inner header at
    // offset 36.
    if (ip[0] != 0x45) return false;
    const uint32_t outer_total = kr_get_be16(ip + 2);
    // The outer length may be smaller than what the frame holds, as with a padded short Ethernet
    // frame, but not larger.
    if (outer_total > avail || outer_total < kHdr + 20) return false;
    const uint8_t *in = ip + kHdr;
    const uint32_t ihl = (in[0] & 0xFu) * 4;
    // Inner options are allowed, up to a 60-byte header, but this function does not check that
    // they are mapped; the decapsulation tests that itself before it recomputes the inner
    // checksum.
    if ((in[0] >> 4) != 4 || ihl < 20) return false;
    const uint32_t inner_total = kr_get_be16(in + 2);
    // An outer length of 120 leaves room for an inner packet of at most 84 bytes.
    return inner_total >= ihl && inner_total <= outer_total - kHdr;
}

}  // namespace

// ---- The header ------------------------------------------------------------------------------------

void kr_lisp_encap_lisp_header(uint8_t *h, uint32_t src, uint32_t dst, const uint8_t *inner)
{
    // Writes all 36 bytes: IPv4 at 0, UDP at 20, LISP at 28. The fields not set below stay zero,
    // among them the identification and the UDP checksum, which in IPv4 says that none was
    // computed. 'inner' needs 20 readable bytes, and 24 when its protocol is TCP or UDP.
    memset(h, 0, kHdr);
    const uint32_t inner_total = kr_get_be16(inner + 2);
    const uint8_t proto = inner[9];
    const uint32_t sa = kr_get_be32(inner + 12), da = kr_get_be32(inner + 16);
    uint32_t hash = sa ^ da;
    // Addresses, protocol and ports are combined by XOR, so packets of one flow get the same outer
    // source port, and so do those of the opposite direction. Other protocols are told apart by
    // their addresses alone.
    if (proto == 6 || proto == 17) hash ^= proto ^ kr_get_be16(inner + 20) ^ kr_get_be16(inner + 22);
    h[0] = 0x45;
    h[1] = inner[1];
    // An inner packet of 100 bytes gives an outer length of 136. The value is cut to 16 bits here,
    // and the checksum sum masks it in the same way.
    kr_put_be16(h + 2, (uint16_t)(inner_total + kHdr));
    // Sets don't-fragment on the outer header; the size is therefore compared with the MTU before
    // the packet gets this far.
    kr_put_be16(h + 6, 0x4000);
    // TTL 255 and protocol 17 appear in the checksum sum as the word 0xFF11, and the flags above
    // as 0x4000. Changing one of these fields means changing its term there too.
    h[8] = 255;
    h[9] = 17;
    kr_put_be32(h + 12, src);
    kr_put_be32(h + 16, dst);
    // The header's checksum from the words just written (identification and
    // checksum 0): once per packet, cheaper than summing the bytes again.
    const uint32_t sum = (0x4500u | inner[1]) + ((inner_total + kHdr) & 0xFFFF) + 0x4000u + 0xFF11u + (src >> 16) +
                         (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF);
    // The complement of the folded sum, so that a receiver adding up the whole header, this field
    // included, gets 0xFFFF. lisp_data() makes that same test on arriving packets.
    kr_put_be16(h + 10, (uint16_t)~fold(sum));
    // Only the low 8 bits of the hash are used, which keeps the source port between 0xF000 and
    // 0xF0FF, or 61440 and 61695.
    kr_put_be16(h + 20, (uint16_t)(0xF000 | (hash & 0xFF)));
    kr_put_be16(h + 22, kDataPort);
    // The 8 bytes of UDP and 8 of LISP are counted, the outer IPv4 header is not: 116 for an inner
    // packet of 100.
    kr_put_be16(h + 24, (uint16_t)(inner_total + 16));
    // The second word of the LISP header; the first stays zero from the memset.
    kr_put_be32(h + 32, 1);
}

// ---- Helpers of stage 8 -------------------------------------------------------------------------------

void kr_lisp_print_pkt_hdr(kr_packet_ctx_t *ctx)
{
    // Returns before any formatting unless packet tracing is on, since this runs once per LISP
    // packet.
    if ((kr_debug_print_krlisp & KR_LVL_PACKET) == 0) return;
    // 17 characters of a MAC address and the terminating zero.
    char s[18], d[18];
    snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", ctx->smac[0], ctx->smac[1], ctx->smac[2], ctx->smac[3],
             ctx->smac[4], ctx->smac[5]);
    snprintf(d, sizeof d, "%02x:%02x:%02x:%02x:%02x:%02x", ctx->dmac[0], ctx->dmac[1], ctx->dmac[2], ctx->dmac[3],
             ctx->dmac[4], ctx->dmac[5]);
    L3_TRACE("LISP Pkt : SrcLTL 0x%x DstLTL 0x%x : SrcMAC %s DstMAC %s", ctx->src_ltl, ctx->dest_ltl, s, d);
    L3_TRACE("LISP: SrcIP:%s DstIP:%s", ip_print_addr(ctx->ip_sa), ip_print_addr(ctx->ip_da));
}

int kr_lisp_arp_resolve(uint32_t addr, uint8_t *mac)
{
    // Reads the configuration anew for callers outside stage 8, which works from the copy it
    // already holds. Returns 1 with 'mac' filled in, or 0.
    cfg_copy_t c;
    read_cfg(&c);
    return arp_resolve(c, addr, mac);
}

// Answers an echo request for the port's gateway address and returns 1, after which the caller
// drops the request. Every other outcome is 0, a failed allocation or mapping included, and the
// packet then goes through the rest of the encapsulation checks like any other.
int kr_lisp_def_gw_ping(kr_packet_ctx_t *ctx, const kr_port_entry_t *port)
{
    const char *fn = "kr_lisp_def_gw_ping";
    // The ICMP type tested below is filled in by the parse, so this request has to come first.
    if (kr_packet_request_headers(ctx, KR_HDR_L4) == 0) return 0;
    if (ctx->l3_valid != KR_L3_VALID_IPV4 || ctx->ip_proto != 1 || ctx->l4_valid != KR_L4_VALID_ICMP ||
        ctx->icmp_type != 8 || ctx->ip_da != kr_word_get(port->lisp_info[0]))
        return 0;
    L3_TRACE("%s: ICMP Echo Request for LISP def gw: let's respond.", fn);
    // The reply repeats the request's data and its checksum covers all of it, so the whole frame
    // must be mapped. The length is tested again because the mapping can fall short.
    if (ctx->mapped_len < ctx->length) kr_packet_map_len(ctx, ctx->length);
    if (ctx->mapped_len < ctx->length) return 0;
    const uint32_t l3 = ctx->l3_offset;
    const uint32_t total = ctx->ip_len, hl = ctx->ip_hdr_len;
    // The parse does not hold the total length to the frame.
    if (hl < 20 || total < hl + 8 || l3 + total > ctx->length) return 0;
    // 14 bytes of Ethernet header and a 4-byte VLAN tag come before the IP packet: an 84-byte echo
    // takes 102 bytes.
    uint8_t *buf = static_cast<uint8_t *>(reply_alloc(total + 18));
    if (buf == nullptr) {
        L3_ERR("VXLAN_NO_MEM %s: Couldn't alloc memory for icmp pkt", fn);
        return 0;
    }
    memset(buf, 0, total + 18);
    const uint8_t *frame = kr_platform_packet_mac_header(ctx->platform_pkt);
    if (frame == nullptr) {
        L3_ERR("VXLAN_NO_MEM %s: return NULL pointer. pc->platform_pkt = %p", fn, (void *)ctx->platform_pkt);
        reply_free(buf);
        return 0;
    }
    uint8_t *ip = buf + 18;
    memcpy(ip, frame + l3, total);
    // The addresses are exchanged by reading them from the original frame; reading them from the
    // copy would lose the source with the first write.
    memcpy(ip + 12, frame + l3 + 16, 4);
    memcpy(ip + 16, frame + l3 + 12, 4);
    uint8_t *icmp = ip + hl;
    // Type 0 is the echo reply. The code, identifier, sequence number and data stay as copied.
    icmp[0] = 0;
    // The old checksum must be zero before the sum is taken, or it would be added in.
    icmp[2] = icmp[3] = 0;
    kr_put_be16(icmp + 2, (uint16_t)~sum_bytes(icmp, total - hl));
    kr_ip_hdr_checksum(ip);
    kr_encap_ether_vlan_hdr(buf, frame, frame + 6, KR_LISP_VLAN);
    send_reply(buf, total + 18, KR_LISP_VLAN);
    reply_free(buf);
    return 1;
}

// ---- Stage 8 ------------------------------------------------------------------------------------------

namespace {

// A LISP data packet for the locator (step 5: the decapsulation side).
uint32_t lisp_data(kr_packet_ctx_t *ctx, const cfg_copy_t &cfg)
{
    const char *fn = "kr_l3lisp_preprocess_stage";
    kr_lisp_print_pkt_hdr(ctx);
    const uint32_t need = (uint32_t)ctx->hdr_len + 28;
    // Tried before the usability test but judged after it, so a packet that fails both is counted
    // as RLOC_UNUSABLE and not as MAP.
    if (ctx->mapped_len < need) kr_packet_map_len(ctx, need);
    if (!cfg.usable) {
        L3_TRACE("%s:Drop LISP pkt recvd when RLOC unusable.", fn);
        return drop(ctx, KR_L3LISP_DROP_RLOC_UNUSABLE);
    }
    ctx->unmatchable = 1;
    if (ctx->mapped_len < need) {
        L3_TRACE("%s: Could not map enough of packet!", fn);
        return drop(ctx, KR_L3LISP_DROP_MAP);
    }
    // This flag is what makes stage 14 pick the packet up. The drops further down leave it set,
    // and their return value is what ends the packet.
    ctx->lisp_flags |= LISP_DECAP_NEEDED;
    const uint8_t *frame = kr_platform_packet_mac_header(ctx->platform_pkt);
    const uint32_t l3 = ctx->l3_offset;
    // The frame pointer is taken after the mapping call, and the IP header is bounded by the real
    // offset of layer 3.
    if (frame == nullptr || l3 + 20 > ctx->mapped_len) return drop(ctx, KR_L3LISP_DROP_MAP);
    const uint8_t *ip = frame + l3;
    // Tests the outer destination MAC, the first six bytes of the frame: a packet for the locator
    // must have come as unicast.
    if (ipv4_mcast_mac(frame) || kr_mac_is_bcast(frame)) {
        L3_TRACE("%s: Drop mcast encapped pkt/broadcast pkt on RLOC VLAN with DRLOC=%s", fn,
                 ip_print_addr(ctx->ip_da));
        return drop(ctx, KR_L3LISP_DROP_MCAST_ENCAP);
    }
    const uint32_t ohl = (ip[0] & 0xFu) * 4;
    // Summed with its own checksum field, an intact header gives 0xFFFF. The header length is
    // checked first, because it decides how many bytes are summed.
    if (ohl < 20 || l3 + ohl > ctx->mapped_len || sum_bytes(ip, ohl) != 0xFFFF) {
        L3_TRACE("%s: Outer IP checksum invalid!", fn);
        return drop(ctx, KR_L3LISP_DROP_OUTER_CKSUM);
    }
    // The inner packet lies 36 bytes behind a 20-byte outer header only: a
    // frame with outer options or shorter than it claims is not unwrapped.
    if (!lisp_frame_sound(ip, ctx->length - l3, ctx->mapped_len - l3)) {
        L3_TRACE("%s: Malformed LISP packet from %s", fn, ip_print_addr(ctx->ip_sa));
        return drop(ctx, KR_L3LISP_DROP_DECAP_FAILED);
    }
    const uint8_t *in = ip + kHdr;
    const uint32_t osrc = kr_get_be32(ip + 12);
    const uint32_t isrc = kr_get_be32(in + 12), idst = kr_get_be32(in + 16);
    L3_TRACE("%s: Decap: Look up map cache for source EID %s", fn, ip_print_addr(isrc));
    // Bookkeeping only: a packet whose source has no entry, or an entry with another locator,
    // changes no counter here and goes on to the destination lookup.
    if (lisp_mapping *m = find(isrc, 0)) {
        if (m->local == 0 && m->locator.address.ip4 == osrc) {
            m->decap_pkts++;
            m->last_decap = kr_platform_uptime();
        }
        release(m);
    }
    L3_TRACE("%s: Decap: Look up map cache for dest EID %s", fn, ip_print_addr(idst));
    // The destination must have an entry for exactly this address, and a local one. Without any
    // entry the sending locator gets a rate-limited SMR, as its mapping for this address does not
    // match what is known here.
    lisp_mapping *m = find(idst, 1);
    if (m == nullptr) {
        L3_TRACE("%s: No map cache entry for %s", fn, ip_print_addr(idst));
        L3_TRACE("%s: Rate Limited SMR: remote packet", fn);
        kr_lisp_db_send_ratelimited_smr(cfg.rloc_ip, osrc, idst, isrc, 1);
        return drop(ctx, KR_L3LISP_DROP_NO_ENTRY);
    }
    if (m->local == 0) {
        release(m);
        L3_TRACE("%s: Decap for D-EID %s: non local map cache entry", fn, ip_print_addr(idst));
        return drop(ctx, KR_L3LISP_DROP_REMOTE_ENTRY);
    }
    // Copied before the release, since the entry must not be read after it.
    const uint32_t ltl = m->ltl;
    release(m);
    ctx->dest_ltl = ltl;
    L3_TRACE("%s: Decap: Got LTL 0x%x", fn, ltl);
    const kr_port_entry_t *p = kr_get_valid_port_entry(ltl);
    if (p == nullptr) {
        L3_TRACE("%s: No port entry for ltl 0x%x", fn, ltl);
        return drop(ctx, KR_L3LISP_DROP_NO_DECAP_PORT);
    }
    // kr_lisp_decap_one_pkt() later writes this MAC into the inner frame and moves the context to
    // this VLAN.
    memcpy(ctx->lisp_dmac, p->mac, 6);
    ctx->encap_vlan = kr_word_get(lisp_int_vlan);
    return KR_STAGE_CONTINUE;
}

// A packet of a LISP port (step 6: the encapsulation side).
uint32_t from_lisp_port(kr_packet_ctx_t *ctx, const cfg_copy_t &cfg, const kr_port_entry_t *port, uint32_t in)
{
    const char *fn = "kr_l3lisp_preprocess_stage";
    L3_TRACE("%s: LISP encap preprocessing for port 0x%x", fn, in);
    kr_packet_request_headers(ctx, 0x20);
    // The checks run from the locator's state through packet type and destination MAC to the
    // cache. Their order decides which reason is counted when several apply.
    if (!cfg.usable) {
        L3_TRACE("%s:Drop packet on LISP Veth when RLOC unusable.", fn);
        return drop(ctx, KR_L3LISP_DROP_RLOC_UNUSABLE);
    }
    if (ctx->rx_type != KR_RX_TYPE_IPV4) {
        L3_TRACE("%s: Drop non IP pkt from LISP VM", fn);
        return drop(ctx, KR_L3LISP_DROP_NOT_IPV4);
    }
    if (ipv4_mcast_mac(ctx->dmac) || kr_mac_is_bcast(ctx->dmac)) {
        L3_TRACE("%s: Drop multicast/broadcast pkt from LISP VM with dstIP %s", fn, ip_print_addr(ctx->ip_da));
        return drop(ctx, KR_L3LISP_DROP_VM_MCAST);
    }
    // Comes before the test of the destination MAC, so the gateway answers an echo request
    // whatever unicast MAC it was sent to.
    if (kr_lisp_def_gw_ping(ctx, port) != 0) {
        L3_TRACE("%s: Responded to Echo Request for %s. Drop pkt.", fn, ip_print_addr(ctx->ip_da));
        // The drop reason stays 0 on purpose of the count: an answered request is finished, not
        // lost.
        return KR_STAGE_DROP;
    }
    if (!kr_mac_equal(ctx->dmac, cfg.int_mac)) {
        L3_TRACE("%s: Drop pkt from LISP VM with DMAC, not well-known MAC", fn);
        return drop(ctx, KR_L3LISP_DROP_NOT_INT_MAC);
    }
    const uint32_t dst = ctx->ip_da, src = ctx->ip_sa;
    L3_TRACE("%s: Encap: Look up map cache for EID %s", fn, ip_print_addr(dst));
    lisp_mapping *m = find(dst, 0);
    if (m == nullptr) {
        L3_TRACE("%s: No map cache entry for %s", fn, ip_print_addr(dst));
        // A miss asks for the mapping and gives this packet up. The incomplete entry added below
        // makes later packets for the same address take the INCOMPLETE branch, where they are
        // dropped for the same reason without another subscription or another L3_MISS.
        kr_lisp_ipv4_cache_subscribe(0, dst, src);
        kr_lisp_dpstats_locked_add(KR_LISP_DPSTAT_L3_MISS, 1);
        if (lisp_mapcache != nullptr) {
            const lisp_prefix k = key_of(dst);
            lisp_locator none{};
            none.family = LISP_AF_IPV4;
            lisp_add_mapping_remote(lisp_mapcache, &k, &none, LISP_STATE_INCOMPLETE, 0, 1, 1500, 0, 1);
        }
        return drop(ctx, KR_L3LISP_DROP_MISS);
    }
    bool next_hop = false;
    uint32_t nh = 0;
    if (m->local != 0) {
        L3_TRACE("%s: Local map cache entry: Native send to %s", fn, ip_print_addr(dst));
        // The destination sits on a port of this host, so no next hop is needed: its LTL and MAC
        // come from the entry and the port, and encap_dip stays 0.
        ctx->lisp_flags |= LISP_NATIVE_SEND;
        ctx->encap_vlan = kr_word_get(lisp_int_vlan);
        ctx->dest_ltl = m->ltl;
        const kr_port_entry_t *p = kr_get_valid_port_entry(m->ltl);
        if (p == nullptr) {
            L3_TRACE("%s: No port entry for ltl 0x%x", fn, m->ltl);
            release(m);
            return drop(ctx, KR_L3LISP_DROP_NO_NATIVE_PORT);
        }
        memcpy(ctx->lisp_dmac, p->mac, 6);
    } else if (m->state == LISP_STATE_INCOMPLETE) {
        L3_TRACE("%s: Incomplete cache entry for %s: drop!", fn, ip_print_addr(dst));
        release(m);
        return drop(ctx, KR_L3LISP_DROP_MISS);
    } else if (m->state == LISP_STATE_FWD_NATIVE) {
        // A negative entry means that the destination is no LISP site. With a PETR the packet is
        // encapsulated to it; without one it goes out unencapsulated, and ARP is asked for the
        // destination itself or the gateway.
        if (cfg.petr_ip != 0) {
            ctx->encap_dip = cfg.petr_ip;
            nh = cfg.petr_ip;
            L3_TRACE("%s: Negative cache entry for %s: encap to PETR %s", fn, ip_print_addr(dst),
                     ip_print_addr(cfg.petr_ip));
        } else {
            ctx->lisp_flags |= LISP_NATIVE_SEND;
            nh = dst;
            L3_TRACE("%s: Negative cache entry for %s: send native", fn, ip_print_addr(dst));
        }
        next_hop = true;
    } else {
        ctx->encap_dip = m->locator.address.ip4;
        nh = ctx->encap_dip;
        next_hop = true;
        L3_TRACE("%s: Remote cache entry for %s: encap to RLOC %s", fn, ip_print_addr(dst), ip_print_addr(nh));
    }
    // One reading of the clock for the packet's two uses of it.
    uint32_t now = 0;
    bool have_now = false;
    // The clock is read at the first use and not at all when neither use applies, as for a local
    // destination whose source has no local entry.
    auto uptime = [&] {
        if (!have_now) {
            now = kr_platform_uptime();
            have_now = true;
        }
        return now;
    };
    // These updates need the entry still held. Local entries keep no time of last encapsulation.
    if (m->local == 0) m->last_encap = uptime();
    m->flags |= LISP_FLAG_USED;
    release(m);
    if (next_hop) {
        // Encapsulated packets and native ones that leave the host share this path: both go out on
        // the locator's VLAN to the MAC of their next hop.
        ctx->encap_vlan = cfg.rloc_vlan;
        // Uses the configuration copy taken at the start of the stage, so the VLAN and the ARP
        // lookup agree even if the configuration changes meanwhile. Without an ARP answer the
        // packet is dropped, not queued.
        if (arp_resolve(cfg, nh, ctx->lisp_dmac) == 0) return drop(ctx, KR_L3LISP_DROP_NO_ARP);
        // The VLAN's own bridge domain: its number is the VLAN's only by chance.
        const uint32_t live = kr_vlan_live_hwbd(ctx->encap_vlan);
        // Falls back to the VLAN number when no live bridge domain is found for it.
        const uint32_t bd = live != 0 ? live : ctx->encap_vlan;
        const kr_bd_t *b = bd <= kMaxHwbd ? kr_hwbd_to_bd(bd) : nullptr;
        // Without a live bridge domain there is no table to search. The destination then becomes a
        // number above KR_MAX_LTL that carries the domain instead of a port: domain 10 gives
        // KR_MAX_LTL + 11.
        if (bd > kMaxHwbd || b == nullptr || !kr_bd_is_live(b))
            ctx->dest_ltl = KR_MAX_LTL + 1 + bd;
        else
            ctx->dest_ltl = bridge_rtlookup(&ft, ctx->lisp_dmac, (uint16_t)bd);
    }
    L3_TRACE("%s: Encap Preprocessing done! New VLAN=%d DestLTL=0x%x", fn, (int)ctx->encap_vlan, ctx->dest_ltl);
    L3_TRACE("%s: flags 0x%x dest_rloc_ip 0x%x DIP %s", fn, ctx->lisp_flags, ctx->encap_dip, ip_print_addr(dst));
    L3_TRACE("%s: SMR attempt for local 0x%x", fn, src);
    // The destination's entry was released above, so at most one cache entry is held at a time.
    lisp_mapping *s = find(src, 1);
    if (s == nullptr) {
        L3_TRACE("%s: No local map cache entry for 0x%x", fn, src);
        return KR_STAGE_CONTINUE;
    }
    // 120 stands for "not new" and fails the test below, so an entry that is not local causes no
    // SMR.
    const uint32_t age = s->local != 0 ? uptime() - s->created : 120;
    release(s);
    L3_TRACE("%s: localage %d", fn, (int)age);
    // A local entry made a short while ago means that the source has just appeared here, and the
    // other side may still hold its former mapping. Created at 1000, it causes SMRs up to an
    // uptime of 1060; from 1061 on it does not.
    if (age <= 60) kr_lisp_db_send_ratelimited_smr(cfg.rloc_ip, ctx->encap_dip, src, dst, 0);
    return KR_STAGE_CONTINUE;
}

}  // namespace

// Sorts a packet into one of four ways: data for the locator, control for the locator, traffic of
// a LISP port, or neither, which passes through unchanged. Configuration is read once here and
// handed down.
uint32_t kr_l3lisp_preprocess_stage(kr_packet_ctx_t *ctx)
{
    const char *fn = "kr_l3lisp_preprocess_stage";
    const uint32_t in = kr_l2lisp_ingress_ltl(ctx);
    const kr_port_entry_t *port = in <= kMaxPortLtl ? kr_get_valid_port_entry(in) : nullptr;
    // Cleared before the first possible drop: stages 13 and 14 and the list function decide by
    // these fields alone, and a value left from earlier use would send or count the packet
    // wrongly.
    ctx->encap_dip = 0;
    ctx->lisp_flags = 0;
    ctx->lisp_drop_reason = 0;
    if (port == nullptr) return drop(ctx, KR_L3LISP_DROP_NO_INGRESS_PORT);
    if (kr_packet_request_headers(ctx, 0x80) == 0 || kr_packet_request_headers(ctx, 0x400) == 0)
        return drop(ctx, KR_L3LISP_DROP_PARSE);
    cfg_copy_t cfg;
    read_cfg(&cfg);
    // All of these must hold for a packet to count as sent to the locator, the VLAN included.
    // Usability is not part of the match: data packets are dropped for it in lisp_data(), while
    // control packets are still passed on.
    if (ctx->l3_valid == KR_L3_VALID_IPV4 && ctx->ip_proto == 17 && ctx->l4_valid == KR_L4_VALID_TCP_UDP &&
        ctx->vlan == cfg.rloc_vlan && ctx->ip_da == cfg.rloc_ip) {
        if (ctx->l4_dport == kDataPort) {
            L3_TRACE("%s: Got LISP Data Packet!!", "is_lisp_pkt");
            return lisp_data(ctx, cfg);
        }
        // Either port will do, since a message may come from the control port as well as go to it.
        if (ctx->l4_dport == kCtrlPort || ctx->l4_sport == kCtrlPort) {
            L3_TRACE("%s: Got LISP Control Packet!!", "is_lisp_pkt");
            kr_lisp_print_pkt_hdr(ctx);
            L3_TRACE("%s:Punt LISP control pkt to DOV.", fn);
            kr_lisp_dpstats_locked_add(KR_LISP_DPSTAT_L3_CTRL_PUNT, 1);
            ctx->dest_ltl = kInbandLtl;
            ctx->stage_mask = KR_STAGE_MASK_INIT;
            return KR_STAGE_CONTINUE;
        }
    }
    // Packets of other ports continue with the LISP fields cleared, so the later LISP stages let
    // them pass.
    if (!kr_ltl_is_virt(in) || kr_word_get(port->is_lisp) == 0) return KR_STAGE_CONTINUE;
    return from_lisp_port(ctx, cfg, port, in);
}

// ---- Stages 13 and 14 and their list function ---------------------------------------------------------

uint32_t kr_l3lisp_encap_stage(kr_packet_ctx_t *ctx)
{
    // Native sends are taken too although they get no outer header: the middle function still has
    // to rewrite their MAC addresses.
    if (ctx->encap_dip == 0 && (ctx->lisp_flags & LISP_NATIVE_SEND) == 0) return KR_STAGE_CONTINUE;
    ctx->lisp_flags |= LISP_ENCAP_NEEDED;
    ctx->mid_stage_mask |= 1u << kEncapStage;
    L3_TRACE("%s: Packet to be LISP encaped/routed. pc->lisp_flags 0x%x", "kr_l3lisp_encap_stage", ctx->lisp_flags);
    // Stops the stages here, as the context now waits for the middle function whose bit was set.
    return KR_STAGE_STOP;
}

uint32_t kr_l3lisp_decap_stage(kr_packet_ctx_t *ctx)
{
    // Relies on lisp_data() having set the flag, and with it lisp_dmac, encap_vlan and dest_ltl,
    // which the per-packet work reads.
    if ((ctx->lisp_flags & LISP_DECAP_NEEDED) == 0) return KR_STAGE_CONTINUE;
    ctx->mid_stage_mask |= 1u << kDecapStage;
    ctx->lisp_flags |= LISP_DECAP_QUEUED;
    L3_TRACE("%s: Packet to be LISP decapsulated", "kr_l3lisp_decap_stage");
    return KR_STAGE_STOP;
}

uint32_t kr_l3lisp_drop_list_stage(kr_packet_ctx_t *ctx)
{
    if (ctx == nullptr || ctx->lisp_drop_reason == 0) return 0;
    const uint32_t r = ctx->lisp_drop_reason;
    L3_TRACE("%s: Packet dropped due to reason %d", "kr_l3lisp_drop_list_stage", (int)r);
    // The reason is used as an offset from the base counter, so the order of the drop reasons and
    // of these counters must stay in step. Packets without a reason add nothing.
    kr_lisp_dpstats_locked_add(KR_LISP_DPSTAT_L3_DROP_BASE + r, 1);
    return 0;
}

// ---- One packet ------------------------------------------------------------------------------------------

namespace {

// The packet with at least 'need' bytes mapped and private, or null (freed).
vmk_PktHandle *mapped(vmk_PktHandle *pkt, uint32_t need)
{
    // Callers write into the result, so being mapped is not enough: a shared packet is cloned as
    // well. The packet passed in is used up whenever it is not returned, and the caller must go on
    // with the result and take its header pointers anew.
    if (kr_platform_packet_mapped_length(pkt) >= need && kr_platform_packet_is_writable(pkt)) return pkt;
    vmk_PktHandle *c = kr_platform_clone_packet(pkt, need, kHdr);
    kr_platform_free_packet(pkt);
    if (c == nullptr) return nullptr;
    // The clone may have fewer bytes mapped than asked for, so it is measured before a caller
    // relies on it.
    if (kr_platform_packet_mapped_length(c) < need) {
        kr_platform_free_packet(c);
        return nullptr;
    }
    return c;
}

// The encapsulated large TCP packet cut into segments of its MSS, each with
// its own outer header: no uplink segments LISP frames. The first segment is
// returned, the others go in order to the head of the context's list
// ('*more' of them); the packet itself when it needed no cut; null when it
// could not be cut (freed).
vmk_PktHandle *cut_large(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, uint32_t l3, uint32_t src, uint32_t *more)
{
    kr_local_pktlist_t segs;
    vmk_PktHandle *slot = pkt;
    // The header length handed over covers the frame header, the outer headers and the start of
    // the inner packet, so the cut works on the inner TCP packet.
    const int32_t n = kr_sw_tso(ctx, &slot, segs.list(), (uint16_t)(l3 + kHdr), INT32_MAX);
    if (n < 0) {
        // On failure the packet may or may not still be there; freeing what is left keeps the rule
        // that null means nothing to free.
        if (slot != nullptr) kr_platform_free_packet(slot);
        return nullptr;
    }
    if (n == 0) return slot;
    kr_pktlist_walk walk(segs.list());
    for (vmk_PktHandle *p = walk.pkt(); p != nullptr; p = walk.next()) {
        // Each segment has its own inner length, so outer lengths and checksum are written anew
        // from that segment's inner header.
        uint8_t *outer = kr_platform_packet_data_header(p) + l3;
        kr_lisp_encap_lisp_header(outer, src, ctx->encap_dip, outer + kHdr);
    }
    vmk_PktHandle *first = kr_platform_pktlist_dequeue(segs.list(), nullptr);
    // Joining twice puts the segments in front: with segments s2, s3 left and a, b in the context,
    // the first call makes s2, s3, a, b and the second moves all of it back to the context's list.
    // A single append would send them behind a and b.
    kr_platform_pktlist_append(segs.list(), ctx->pktlist);
    kr_platform_pktlist_append(ctx->pktlist, segs.list());
    if (more != nullptr) *more = (uint32_t)n - 1;
    return first;
}

}  // namespace

// Takes what a run of packets has in common, so that the configuration lock is taken once for the
// run and not per packet. The MTU stays unknown until the first packet that needs it.
void kr_lisp_l3_encap_env_init(kr_lisp_l3_encap_env_t *env)
{
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockReadLock(kr_lisp_cfg_lock);
    memcpy(env->rloc_mac, kr_lisp_cfg.rloc_mac, 6);
    env->rloc_vlan = kr_lisp_cfg.rloc_vlan;
    env->rloc_ip = kr_lisp_cfg.rloc_ip;
    env->petr_ip = kr_lisp_cfg.petr_ip;
    if (kr_lisp_cfg_lock != nullptr) vmk_SpinlockReadUnlock(kr_lisp_cfg_lock);
    env->mtu = KR_NO_MTU;
    env->mtu_known = false;
}

vmk_PktHandle *kr_lisp_encap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, vmk_PktHandle **clone,
                                     uint32_t *fragmented)
{
    if (ctx == nullptr || pkt == nullptr) return nullptr;
    // Layer-2 work is passed on before the configuration is read, as it does not use this
    // environment.
    if ((ctx->lisp_flags & LISP_L2_ENCAP_NEEDED) != 0) return kr_l2lisp_encap_one_pkt(ctx, pkt, clone, fragmented);
    kr_lisp_l3_encap_env_t env;
    kr_lisp_l3_encap_env_init(&env);
    return kr_lisp_encap_one_pkt_in(ctx, pkt, clone, fragmented, &env);
}

// The result replaces 'pkt'. On this layer-3 path null means that the packet has been used up,
// whether answered with ICMP or freed on an error; null arguments return before it is touched.
vmk_PktHandle *kr_lisp_encap_one_pkt_in(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt, vmk_PktHandle **clone,
                                        uint32_t *fragmented, kr_lisp_l3_encap_env_t *env)
{
    if (ctx == nullptr || pkt == nullptr || env == nullptr) return nullptr;
    if ((ctx->lisp_flags & LISP_L2_ENCAP_NEEDED) != 0) return kr_l2lisp_encap_one_pkt(ctx, pkt, clone, fragmented);
    // The layer-3 path makes no clone. '*fragmented' is written only after a cut or a failed one,
    // so the caller sets it beforehand.
    if (clone != nullptr) *clone = nullptr;
    const char *fn = "kr_lisp_encap_one_pkt";
    const uint8_t *rloc_mac = env->rloc_mac;
    const uint32_t rloc_ip = env->rloc_ip;
    const uint32_t l3 = ctx->l3_offset;
    if ((ctx->lisp_flags & LISP_NATIVE_SEND) != 0) {
        // Limited to the packet's length, so that a runt is caught by the test below and not by a
        // failed mapping.
        pkt = mapped(pkt, std::min<uint32_t>(12, kr_platform_packet_length(pkt)));
        if (pkt == nullptr) return nullptr;
        uint8_t *f = kr_platform_packet_data_header(pkt);
        if (kr_platform_packet_length(pkt) < 12) {
            kr_platform_free_packet(pkt);
            return nullptr;
        }
        memcpy(f, ctx->lisp_dmac, 6);
        memcpy(f + 6, rloc_mac, 6);
        L3_TRACE("%s: Native send : rewrite VLAN %d", fn, (int)ctx->encap_vlan);
        return pkt;
    }
    const uint32_t len0 = kr_platform_packet_length(pkt);
    // The inner IPv4 header must be there before anything is moved.
    if (len0 < l3 + 20) {
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    // A pull here adds 36 bytes in front of the frame, and a push in the decapsulation takes them
    // away. When the packet is shared or has no such room, a copy with the room is made.
    if (!kr_platform_packet_is_writable(pkt) || kr_platform_packet_pull(pkt, kHdr) != 0) {
        // The whole frame behind 36 new bytes.
        vmk_PktHandle *c = kr_platform_packet_alloc_copy(pkt, kHdr);
        kr_platform_free_packet(pkt);
        if (c == nullptr) return nullptr;
        pkt = c;
    }
    const uint32_t len = kr_platform_packet_length(pkt);
    // Covers the new bytes, the frame header and 64 bytes of the inner packet: 114 for an untagged
    // frame with l3 at 14.
    pkt = mapped(pkt, std::min(len, kHdr + l3 + 64));
    if (pkt == nullptr) return nullptr;
    uint8_t *f = kr_platform_packet_data_header(pkt);
    const uint32_t map = kr_platform_packet_mapped_length(pkt);
    // Moves the frame header to the new start and opens the gap for the outer headers. With l3 at
    // 14, bytes 36 to 49 go to 0 to 13, the outer headers fill 14 to 49 and the inner packet stays
    // at 50.
    memmove(f, f + kHdr, l3);
    uint8_t *outer = f + l3, *inner = outer + kHdr;
    const uint32_t ihl = (inner[0] & 0xFu) * 4;
    // The whole inner header must be mapped, options included, because lowering the TTL recomputes
    // its checksum.
    if ((inner[0] >> 4) != 4 || ihl < 20 || kHdr + l3 + ihl > map) {
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    const uint32_t avail = len - kHdr - l3;
    const bool large = kr_platform_packet_is_large_tcp(pkt) != 0;
    // Taken from the inner length field and not from the frame, so that padding does not count.
    uint32_t size = kr_get_be16(inner + 2) + kHdr;
    if (large) {
        // A segment's size: the MSS behind the headers it repeats.
        uint8_t off = 0x50;
        // Reads the TCP data offset, which may lie beyond the mapped bytes; if that fails, 0x50
        // stands for a plain 20-byte header.
        kr_platform_copy_unmapped(pkt, 1, kHdr + l3 + ihl + 12, &off);
        // An MSS of 1460 with plain headers gives 1460 + 36 + 20 + 20 = 1536 and is too big for
        // 1500; an MSS of 1424 gives exactly 1500 and fits.
        size = kr_platform_packet_get_large_tcp_mss(pkt) + kHdr + ihl + (off >> 4) * 4u;
    }
    // Every packet of the list goes to the same port and VLAN.
    if (!env->mtu_known) {
        env->mtu = kr_lisp_getmtu(ctx->dest_ltl, env->rloc_vlan);
        // Set even when the lookup failed, so a run asks once. An environment must not be carried
        // over to packets for another port.
        env->mtu_known = true;
    }
    const uint32_t mtu = env->mtu;
    if (mtu == KR_NO_MTU) {
        L3_TRACE("%s: kr_lisp_getmtu() failed.", fn);
    } else if (size > mtu) {
        uint8_t quote[kQuoteMax];
        quote_of(inner, std::min(avail, map - kHdr - l3), quote);
        // Reports the room left for the sender's own packet: an MTU of 1500 becomes 1464. This
        // comes before the TTL is lowered, so the quote shows the header as sent.
        if (kr_lisp_send_icmp_unreachable(ctx, quote, kr_l2lisp_ingress_ltl(ctx), f + 6, KR_LISP_VLAN, mtu - kHdr) ==
            0xFFFFFFFF)
            L3_TRACE("%s: failed in kr_lisp_send_icmp_unreachable.", fn);
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    if (ttl_runs_out(inner)) {
        L3_TRACE("%s: TTL value is 0, sending ICMP time exceeded ", fn);
        // The answer comes from the gateway address of the port the packet came in on, which is
        // why that port must still exist.
        const uint32_t in = kr_l2lisp_ingress_ltl(ctx);
        const kr_port_entry_t *p = kr_get_valid_port_entry(in);
        if (p == nullptr) {
            L3_ERR("VXLAN_NO_PORT %s: Couldn't find port entry for ltl %u", fn, in);
            kr_platform_free_packet(pkt);
            return nullptr;
        }
        uint8_t *buf = static_cast<uint8_t *>(reply_alloc(kReplyBuf));
        if (buf == nullptr) {
            L3_ERR("VXLAN_NO_MEM %s: Could not alloc memory for icmp pkt", fn);
            kr_platform_free_packet(pkt);
            return nullptr;
        }
        memset(buf, 0, kReplyBuf);
        uint8_t quote[kQuoteMax];
        quote_of(inner, std::min(avail, map - kHdr - l3), quote);
        const uint32_t n = kr_icmp_get_time_exceeded_buffer(buf + 18, kr_word_get(p->lisp_info[0]),
                                                            kr_get_be32(inner + 12), quote);
        kr_encap_ether_vlan_hdr(buf, f, f + 6, KR_LISP_VLAN);
        // The builder's length is checked against the buffer before sending; a result shorter than
        // an IPv4 header sends nothing.
        if (n >= 20 && n + 18 <= kReplyBuf) send_reply(buf, n + 18, KR_LISP_VLAN);
        reply_free(buf);
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    // The header's writer reads the ports at bytes 20 to 23 of the inner
    // packet: one that ends sooner lends it a zero-padded copy.
    uint8_t padded[24] = {};
    const uint8_t *hashed = inner;
    if (avail < sizeof padded) {
        memcpy(padded, inner, avail);
        hashed = padded;
    }
    kr_lisp_encap_lisp_header(outer, rloc_ip, ctx->encap_dip, hashed);
    memcpy(f, ctx->lisp_dmac, 6);
    memcpy(f + 6, rloc_mac, 6);
    // Outside Ethernet II, bytes 12 and 13 hold a length and not a type, so they grow with the
    // packet. The decapsulation takes the 36 off again.
    if (ctx->l2_encap != KR_L2_ENCAP_ETHER2 && l3 >= 14) kr_put_be16(f + 12, (uint16_t)(kr_get_be16(f + 12) + kHdr));
    if (large) {
        uint32_t more = 0;
        vmk_PktHandle *first = cut_large(ctx, pkt, l3, rloc_ip, &more);
        // 'more' counts the segments put on the context's list, without the one returned. Zero
        // with a packet means no further segments, and it goes on to the checksum step.
        if (first == nullptr || more > 0) {
            if (fragmented != nullptr) *fragmented = more;
            return first;
        }
        pkt = first;
    }
    if (kr_platform_packet_is_must_csum(pkt) != 0) {
        const uint8_t proto = inner[9];
        const uint32_t total = kr_get_be16(inner + 2);
        // Where the checksum lies in the transport header: byte 16 for TCP, byte 6 for UDP.
        const uint32_t at = proto == 6 ? 16 : 6;
        if ((proto == 6 || proto == 17) && total <= avail) {
            // The checksum covers the whole payload, so everything must be mapped; this can
            // replace the packet, hence the new header pointer below.
            vmk_PktHandle *whole = mapped(pkt, len);
            if (whole == nullptr) return nullptr;
            pkt = whole;
            uint8_t *ip = kr_platform_packet_data_header(pkt) + l3 + kHdr;
            // The inner packet must reach past the checksum field, 38 bytes for TCP behind a plain
            // header. The flag is cleared only once the sum is written; otherwise the request for
            // it stays on the packet.
            if (total >= ihl + at + 2 && kr_l4_checksum_complete(ip) == 0) kr_platform_packet_clear_must_csum(pkt);
        } else {
            L3_TRACE("%s: Checksum offload flag on non-TCP/UDP packet.", fn);
        }
    }
    return pkt;
}

vmk_PktHandle *kr_lisp_decap_one_pkt(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt)
{
    if (ctx == nullptr || pkt == nullptr) return nullptr;
    if ((ctx->lisp_flags & LISP_L2_DECAP_NEEDED) != 0) return kr_l2lisp_decap_one_pkt(ctx, pkt);
    const char *fn = "kr_lisp_decap_one_pkt";
    uint8_t int_mac[6];
    // The internal MAC becomes the source address of the unwrapped frame.
    kr_lisp_get_rloc_int_mac(int_mac);
    const uint32_t l3 = ctx->l3_offset;
    const uint32_t len = kr_platform_packet_length(pkt);
    if (len < l3 + kHdr + 20) {
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    // The inner header's options and the quoted 8 bytes are mapped too.
    uint32_t need = len <= 95 ? len : l3 + 64;
    {
        uint8_t b[1];
        // Peeks at the inner header's first byte, which may not be mapped yet, to learn its
        // length. With l3 at 14 and a plain header, 14 + 36 + 20 + 8 = 78 equals the default; a
        // 60-byte header raises it to 118.
        if (kr_platform_copy_unmapped(pkt, 1, l3 + kHdr, b) == 0) need = std::max(need, l3 + kHdr + (b[0] & 0xFu) * 4 + 8);
    }
    pkt = mapped(pkt, std::min(need, len));
    if (pkt == nullptr) return nullptr;
    uint8_t *f = kr_platform_packet_data_header(pkt);
    const uint32_t map = kr_platform_packet_mapped_length(pkt);
    uint8_t *outer = f + l3;
    // Tests the headers again on the bytes that will be changed, as the mapping may have produced
    // another packet. The second condition keeps inner options within the mapped part.
    if (!lisp_frame_sound(outer, len - l3, map - l3) || l3 + kHdr + (outer[kHdr] & 0xFu) * 4 > map) {
        L3_TRACE("%s: Malformed LISP packet: not decapsulated", fn);
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    uint8_t *inner = outer + kHdr;
    if (ttl_runs_out(inner)) {
        L3_TRACE("%s: TTL value is 0, sending ICMP time exceeded ", fn);
        if (kr_get_valid_port_entry(ctx->dest_ltl) == nullptr) {
            L3_ERR("VXLAN_NO_PORT %s: Couldn't find port entry for ltl %u", fn, ctx->dest_ltl);
            kr_platform_free_packet(pkt);
            return nullptr;
        }
        uint8_t *buf = static_cast<uint8_t *>(reply_alloc(kReplyBuf));
        if (buf == nullptr) {
            L3_ERR("VXLAN_NO_MEM %s: Could not alloc memory for icmp pkt", fn);
            kr_platform_free_packet(pkt);
            return nullptr;
        }
        memset(buf, 0, kReplyBuf);
        uint8_t quote[kQuoteMax];
        // Must run while the outer header is still in place, as the answer takes both locators
        // from it.
        quote_of(inner, std::min(len, map) - l3 - kHdr, quote);
        const uint32_t odst = kr_get_be32(outer + 16), osrc = kr_get_be32(outer + 12);
        // The answer goes back the way the packet came: it is built behind room for 18 bytes of
        // Ethernet and 36 of LISP headers, then wrapped with the locators exchanged, so that the
        // sending site unwraps it for the inner source.
        const uint32_t n = kr_icmp_get_time_exceeded_buffer(buf + 18 + kHdr, odst, kr_get_be32(inner + 12), quote);
        if (n >= 20 && n + 18 + kHdr <= kReplyBuf) {
            kr_lisp_encap_lisp_header(buf + 18, odst, osrc, buf + 18 + kHdr);
            kr_encap_ether_vlan_hdr(buf, f, f + 6, ctx->vlan);
            send_reply(buf, n + 18 + kHdr, kr_lisp_get_rloc_vlan());
        }
        reply_free(buf);
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    // Puts the frame header directly before the inner packet and overwrites the end of the outer
    // headers, so nothing may read those afterwards. With l3 at 14, bytes 0 to 13 move to 36 to
    // 49.
    memmove(f + kHdr, f, l3);
    uint8_t *h = f + kHdr;
    memcpy(h, ctx->lisp_dmac, 6);
    memcpy(h + 6, int_mac, 6);
    if (ctx->l2_encap != KR_L2_ENCAP_ETHER2 && l3 >= 14) {
        const uint16_t v = kr_get_be16(h + 12);
        // Held at 0 so that a length below 36 does not wrap round.
        kr_put_be16(h + 12, (uint16_t)(v >= kHdr ? v - kHdr : 0));
    }
    // Drops the 36 bytes in front, after which the frame starts at 'h'.
    if (kr_platform_packet_push(pkt, kHdr) != 0) {
        kr_platform_free_packet(pkt);
        return nullptr;
    }
    // The context must now describe the inner frame: VLAN, bridge domain and both MAC addresses
    // follow what was written above. A VLAN outside 1 to 4094 gets bridge domain 0.
    ctx->vlan = ctx->encap_vlan;
    ctx->bd = (uint16_t)(ctx->vlan >= 1 && ctx->vlan <= 4094 ? kr_vlan_primary_to_hwbd(ctx->vlan) : 0);
    memcpy(ctx->smac, int_mac, 6);
    memcpy(ctx->dmac, ctx->lisp_dmac, 6);
    return pkt;
}

// ---- Counters --------------------------------------------------------------------------------------------

void kr_lisp_update_decap_l3_stats(uint32_t count) { kr_lisp_dpstats_locked_add(KR_LISP_DPSTAT_L3_DECAP, count); }

// For a single call; a caller with a run of packets uses the variant below with its own
// environment and saves the read of the configuration.
void kr_lisp_update_encap_l3_stats(kr_packet_ctx_t *ctx, uint32_t eid, uint32_t count)
{
    kr_lisp_l3_encap_env_t env;
    kr_lisp_l3_encap_env_init(&env);
    kr_lisp_update_encap_l3_stats_in(ctx, eid, count, &env);
}

void kr_lisp_update_encap_l3_stats_in(kr_packet_ctx_t *ctx, uint32_t eid, uint32_t count,
                                      const kr_lisp_l3_encap_env_t *env)
{
    const uint32_t petr = env->petr_ip;
    // With nothing to count the cache lookup is saved. Entries of local addresses get no
    // encapsulation count.
    if (count > 0) {
        if (lisp_mapping *m = find(eid, 0)) {
            if (m->local == 0) m->encap_pkts += count;
            release(m);
        }
    }
    uint32_t index;
    // Native sends are told apart by the VLAN that stage 8 chose: the internal one for a port of
    // this host, the locator's for a packet that left it.
    if ((ctx->lisp_flags & LISP_NATIVE_SEND) != 0)
        index = ctx->encap_vlan == kr_word_get(lisp_int_vlan) ? KR_LISP_DPSTAT_L3_LOCAL : KR_LISP_DPSTAT_L3_NATIVE;
    else
        index = ctx->encap_dip == petr ? KR_LISP_DPSTAT_L3_PETR : KR_LISP_DPSTAT_L3_ENCAP;
    kr_lisp_dpstats_locked_add(index, count);
}
