// Header decoding on demand: Ethernet (with the 802.3 and SNAP checks), IPv4
// and ARP (with the IPv4 checks), TCP, UDP, ICMP and IGMP, DHCP and L2 LISP.
// Each group runs at most once per context; every read stays inside the
// mapped bytes of the frame.
#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krlog.h"
#include "krpacket.h"
#include "krsched.h"

// All four macros share one debug word and differ only in level. PKT_ERR logs at the general log
// level, while PKT_ERROR is the one that uses the error level.
#define PKT_ERR(...) KR_LOG(kr_debug_print_krpacket, KR_LVL_LOG, __VA_ARGS__)
#define PKT_DEBUG(...) KR_LOG(kr_debug_print_krpacket, KR_LVL_DEBUG, __VA_ARGS__)
#define PKT_IDS(...) KR_LOG(kr_debug_print_krpacket, KR_LVL_PACKET, __VA_ARGS__)
#define PKT_ERROR(...) KR_LOG(kr_debug_print_krpacket, KR_LVL_ERROR, __VA_ARGS__)

constexpr uint16_t KR_ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t KR_ETHERTYPE_ARP = 0x0806;
// This value sits in the type field, but an LLC header follows it, so the decode below sends it
// down the 802.3 path and exempts it from the length check.
constexpr uint16_t KR_ETHERTYPE_JUMBO_LLC = 0x8870;
constexpr uint32_t KR_OUI_OWN = 0x02A7C3;
constexpr uint16_t KR_L2LISP_UDP_PORT = 8472;
constexpr uint32_t KR_BOOTP_SIZE = 236;
constexpr uint32_t KR_DHCP_COOKIE_END = 240;   // bootp header and the magic cookie
constexpr uint32_t KR_L2LISP_HDR_SIZE = 8;
constexpr uint32_t KR_UDP_HDR_SIZE = 8;
constexpr uint32_t KR_ASSERT_EVERY = 1000000;

// Values kept in network order: the u32's bytes are the wire bytes.
static inline uint32_t kr_get_stored32(const uint8_t *p)
{
    // The copy goes through memcpy because header fields may sit at any alignment within the
    // frame.
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
static inline uint16_t kr_get_stored16(const uint8_t *p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

static inline uint8_t kr_rx_type(uint16_t type)
{
    return type == KR_ETHERTYPE_IPV4 ? KR_RX_TYPE_IPV4 : type == KR_ETHERTYPE_ARP ? KR_RX_TYPE_ARP : KR_RX_TYPE_OTHER;
}

static inline bool kr_ids_on(void) { return kr_sched_ctl(kr_sched_control.ids_checks) != 0; }

// A null header pointer: reported on the first occurrence and then once every
// million, each decoder with its own count (raised by every processor).
static void kr_assert_every(uint32_t *count, const char *expr, int line)
{
    // The counters are plain integers that several processors touch, so every access goes through
    // an atomic view. Relaxed order is enough because no other data depends on the count.
    std::atomic_ref<uint32_t> c(*count);
    uint32_t n = c.load(std::memory_order_relaxed);
    c.store(n + 1, std::memory_order_relaxed);
    // The value before the increment is tested, so a counter starting at 0 reports at once and
    // next when it holds 1000000.
    if (n % KR_ASSERT_EVERY == 0) kr_assert_bad(expr, __FILE__, line);
}
static uint32_t kr_nh_null_count;
static uint32_t kr_th_null_count;
static uint32_t kr_dhcp_null_count;
static uint32_t kr_l2lisp_null_count;

// ---- The request ---------------------------------------------------------------------------------

// The groups of 'need' (closed over what each one rests on) in order.
[[gnu::noinline]] static uint32_t kr_parse_header_groups(kr_packet_ctx_t *context, uint32_t start, uint32_t need)
{
    // The closure runs from the top layer down, since each line may add the group the next line
    // tests. A DHCP request on a fresh context picks up L4 here, then L3, then L2. A group counts
    // as done only when all of its bits are set in 'start'.
    if ((need & KR_HDR_DHCP) && (start & KR_HDR_L4) != KR_HDR_L4) need |= KR_HDR_L4;
    if ((need & KR_HDR_L4) && (start & KR_HDR_L3) != KR_HDR_L3) need |= KR_HDR_L3;
    if ((need & KR_HDR_L3) && (start & KR_HDR_L2) != KR_HDR_L2) need |= KR_HDR_L2;
    uint32_t handled = 0;
    if (need & KR_HDR_L2) {
        context->hdrs_parsed |= KR_HDR_L2;
        kr_ether_decode_encap(context);
        handled |= KR_HDR_L2;
    }
    if (need & KR_HDR_L3) {
        context->hdrs_parsed |= KR_HDR_L3;
        kr_nh_decode_encap(context);
        handled |= KR_HDR_L3;
    }
    if (need & KR_HDR_L4) {
        // ARP and other frames have no transport header. The group is still marked as handled
        // below, so it is not tried again for them.
        if (context->rx_type == KR_RX_TYPE_IPV4) kr_th_decode_encap(context);
        handled |= KR_HDR_L4;
    }
    if (need & KR_HDR_DHCP) {
        // The transport decode above must run first, because it sets the l4_valid tested here
        // along with the ports the DHCP decode selects on.
        if (context->l4_valid == KR_L4_VALID_TCP_UDP) kr_dhcps_decode_dhcp_pkt(context);
        handled |= KR_HDR_DHCP;
    }
    if (need & KR_HDR_L2LISP) {
        if (context->l4_valid == KR_L4_VALID_TCP_UDP) kr_l2lisp_decode_pkt(context);
        handled |= KR_HDR_L2LISP;
    }
    // Groups are recorded as handled whether or not their decoder accepted the header. A set bit
    // therefore means "tried", and the l2_valid, l3_valid and l4_valid fields tell whether the
    // values can be used.
    context->hdrs_parsed = start | handled;
    return 1;
}

// Returns 0 only when the context holds no packet. A result of 1 does not promise that the wanted
// headers were present, so callers must still look at the valid fields.
uint32_t kr_packet_parse_header(kr_packet_ctx_t *context, uint32_t wanted)
{
    if (KR_ASSERT_FAILS(context->platform_pkt != NULL)) {
        PKT_ERR("PACKET_PARSE_HDR kr_packet_parse_header: NULL packet!");
        return 0;
    }
    uint32_t start = context->hdrs_parsed;
    // Only groups not yet tried remain, which is what keeps repeated requests from decoding the
    // same header again.
    uint32_t need = wanted & ~start;
    if (need == 0) return 1;
    // The usual late request: the transport group over a decoded network header.
    if ((need & ~KR_HDR_L4) == 0 && (start & KR_HDR_L3) == KR_HDR_L3) {
        // The bit is set even when the frame is not IPv4, so the next request for this group ends
        // at the test for an empty 'need'.
        context->hdrs_parsed = start | KR_HDR_L4;
        if (context->rx_type == KR_RX_TYPE_IPV4) kr_th_decode_encap(context);
        return 1;
    }
    return kr_parse_header_groups(context, start, need);
}

// ---- Ethernet --------------------------------------------------------------------------------------

// The 802.3 forms (LLC, SNAP): 0 decoded, 1 to be dropped, 2 left undecoded.
// Out of line: Ethernet II frames should not pay for these checks' setup.
[[gnu::noinline]] static uint32_t kr_eth_decode_8023(kr_packet_ctx_t *pak, const uint8_t *ether, uint16_t t,
                                                     uint32_t mapped, uint32_t check)
{
    bool ids = kr_ids_on();
    // Seventeen bytes are the Ethernet header and three LLC bytes. SNAP adds five more, so it
    // needs 22, and that can be tested only after bytes 14 and 15 have shown which form this is.
    if (mapped < 17) return 2;
    bool snap = ether[14] == 0xAA && ether[15] == 0xAA;
    if (snap && mapped < 22) return 2;
    // In this form the type field holds the number of bytes after the Ethernet header. A value of
    // 100 needs a frame of at least 114 bytes; a longer frame passes, as short payloads are
    // padded.
    if (t != KR_ETHERTYPE_JUMBO_LLC && pak->length < (uint32_t)t + 14) {
        PKT_IDS("%s:%s L2 802.3 Len[%d < %d] snap[0x%x] src[%d]", "kr_eth_decode_n_check_encap", ids ? "IDS" : "",
                (int)pak->length, (int)t, snap ? kr_get_be16(ether + 20) : 0, (int)pak->src_ltl);
        // Dropping needs both the caller's wish to check and the control that turns the checks on.
        // Otherwise the finding is only logged and decoding goes on.
        if (check && ids) {
            kr_sched_count(KR_STAT_IDS_803_LEN);
            return 1;
        }
    }
    if (snap) {
        pak->oui = (uint32_t)ether[17] << 16 | (uint32_t)ether[18] << 8 | ether[19];
        uint16_t type = kr_get_be16(ether + 20);
        // With a zero OUI the last two SNAP bytes are an ethertype, so a value of 1500 or less,
        // which can only be a length, is inconsistent.
        if (ether[16] == 3 && type <= 1500 && pak->oui == 0) {
            PKT_IDS("%s:%s OUI=0 followed by length[%d] snap[0x%x] src[0x%x]", "kr_eth_decode_n_check_encap",
                    ids ? "IDS" : "", (int)t, type, pak->src_ltl);
            if (check && ids) {
                kr_sched_count(KR_STAT_IDS_SNAP_ZERO_OUI);
                return 1;
            }
        }
        pak->l3_offset = 22;
        pak->nh.raw = const_cast<uint8_t *>(ether) + 22;
        pak->l2_encap = pak->oui == KR_OUI_OWN ? KR_L2_ENCAP_SNAP_OWN : KR_L2_ENCAP_SNAP;
        pak->ethertype = type;
        pak->rx_type = kr_rx_type(type);
    } else {
        // Plain LLC carries no ethertype. rx_type keeps the "other" value that eth_decode set
        // beforehand, so the network decode will mark layer 3 as invalid.
        pak->l3_offset = 17;
        pak->nh.raw = const_cast<uint8_t *>(ether) + 17;
        pak->l2_encap = KR_L2_ENCAP_LLC;
        pak->ethertype = 0;
        pak->oui = 0;
    }
    return 0;
}

// A result of 1 means drop. A result of 0 covers both a decoded frame and one left undecoded, and
// in the second case l2_valid is not set here.
[[gnu::always_inline]] static inline uint32_t eth_decode(kr_packet_ctx_t *pak, uint32_t check)
{
    if (KR_ASSERT_FAILS(pak->platform_pkt != NULL)) return 0;
    uint8_t *ether = kr_platform_packet_mac_header(pak->platform_pkt);
    if (KR_ASSERT_FAILS(ether != NULL)) return 0;
    // Nothing is read beyond the mapped bytes: a header that is not all
    // there leaves the layer-2 group undecoded.
    uint32_t mapped = pak->mapped_len;
    if (mapped < 14) return 0;
    uint16_t t = kr_get_be16(ether + 12);
    // Broadcast also has the group bit set in its first byte, so it is tested first and does not
    // count as multicast.
    pak->mcast = kr_mac_is_bcast(ether) ? 0 : (ether[0] & 1);
    pak->rx_type = KR_RX_TYPE_OTHER;
    // Values up to 1500 are 802.3 lengths and larger ones are ethertypes. For example, 0x0800 is
    // 2048 and takes this branch, while 46 goes to the 802.3 decode.
    if (t > 1500 && t != KR_ETHERTYPE_JUMBO_LLC) {
        pak->ethertype = t;
        pak->l3_offset = 14;
        pak->nh.raw = ether + 14;
        pak->l2_encap = KR_L2_ENCAP_ETHER2;
        pak->oui = 0;
        pak->rx_type = kr_rx_type(t);
    } else {
        uint32_t r = kr_eth_decode_8023(pak, ether, t, mapped, check);
        if (r != 0) return r == 1 ? 1 : 0;
    }
    pak->l2_valid = 1;
    pak->hdrs_parsed |= KR_HDR_L2;
    // hdr_len follows the deepest header decoded so far: the network and transport decodes each
    // replace it with a larger end offset.
    pak->hdr_len = pak->l3_offset;
    return 0;
}

// With 'check' at 0 the same findings are logged, but none of them makes the result non-zero.
uint32_t kr_eth_decode_n_check_encap(kr_packet_ctx_t *pak, uint32_t check) { return eth_decode(pak, check); }
uint32_t kr_ether_decode_encap(kr_packet_ctx_t *pak) { return eth_decode(pak, 0); }

// ---- IPv4 and ARP ---------------------------------------------------------------------------------

// Network and transport invalid, both header pointers gone.
static void kr_nh_none(kr_packet_ctx_t *pkt)
{
    pkt->l3_valid = 0;
    pkt->l4_valid = 0;
    pkt->h.raw = nullptr;
    pkt->nh.raw = nullptr;
}

// The name its lines carry, wherever it is inlined.
static constexpr const char kNhFn[] = "kr_nh_decode_n_check_encap";

// Rests on the layer-2 decode for nh.raw, l3_offset and rx_type, and does nothing unless l2_valid
// is set. A result of 1 means drop, and 0 covers everything else, including headers found
// unusable.
[[gnu::always_inline]] static inline uint32_t nh_decode(kr_packet_ctx_t *pkt, uint32_t check)
{
    if (KR_ASSERT_FAILS(pkt->platform_pkt != NULL)) return 0;
    if (!pkt->l2_valid) return 0;
    if (pkt->nh.raw == NULL) {
        kr_assert_every(&kr_nh_null_count, "pkt->nh.raw != NULL", __LINE__);
        return 0;
    }
    const uint8_t *nh = pkt->nh.raw;
    if (pkt->rx_type != KR_RX_TYPE_IPV4 && pkt->rx_type != KR_RX_TYPE_ARP) {
        pkt->ip_proto = 0;
        pkt->ip_sa = 0;
        pkt->ip_da = 0;
        pkt->l3_valid = 0;
        pkt->l4_valid = 0;
        pkt->frag = 0;
        pkt->hdrs_parsed |= KR_HDR_L3;
        return 0;
    }
    if (pkt->rx_type == KR_RX_TYPE_ARP) {
        // An ARP body for Ethernet and IPv4 is 28 bytes, so with a 14-byte Ethernet header 42
        // bytes must be mapped.
        if ((uint32_t)pkt->l3_offset + 28 > pkt->mapped_len) {
            kr_nh_none(pkt);
            return 0;
        }
        // Only Ethernet hardware with IPv4 protocol addresses is taken, with lengths 6 and 4. The
        // fixed offsets below hold for no other combination.
        if (kr_get_be16(nh) == 1 && kr_get_be16(nh + 2) == KR_ETHERTYPE_IPV4 && nh[4] == 6 && nh[5] == 4) {
            pkt->l3_valid = KR_L3_VALID_ARP;
            pkt->arp_op = kr_get_be16(nh + 6);
            memcpy(pkt->arp_sha, nh + 8, 6);
            // The ARP addresses keep their wire bytes, while ip_sa and ip_da are converted to host
            // order. Convert one side before comparing the two kinds.
            pkt->arp_spa = kr_get_stored32(nh + 14);
            memcpy(pkt->arp_tha, nh + 18, 6);
            pkt->arp_tpa = kr_get_stored32(nh + 24);
            pkt->h.raw = nullptr;
            pkt->l4_valid = 0;
            pkt->hdrs_parsed |= KR_HDR_L3;
            return 0;
        }
        pkt->l3_valid = 0;
        pkt->l4_valid = 0;
        pkt->h.raw = nullptr;
        return 0;
    }
    if ((uint32_t)pkt->l3_offset + 20 > pkt->mapped_len) {
        kr_nh_none(pkt);
        pkt->hdrs_parsed |= KR_HDR_L3;
        return 0;
    }
    // The header length is counted in 32-bit words. A first byte of 0x45 gives 5 words, or 20
    // bytes, so with l3_offset 14 the transport header starts at 34; 0x46 moves it to 38.
    uint32_t ihl = nh[0] & 0xF;
    uint32_t version = nh[0] >> 4;
    pkt->ip_hdr_len = (uint16_t)(4 * ihl);
    pkt->l4_offset = (uint16_t)(pkt->l3_offset + pkt->ip_hdr_len);
    // The upper half holds the first four header bytes: version and length, TOS, and total length.
    // Below it come the fragment field in bits 8 to 23 and the protocol in the low byte. Bits 24
    // to 31 stay zero.
    pkt->quick_key = (uint64_t)kr_get_stored32(nh) << 32 | (uint64_t)kr_get_stored16(nh + 6) << 8 | nh[9];
    memcpy(&pkt->quick_addrs, nh + 12, 8);
    // The fixed 20 bytes are mapped at this point, but options may reach further. Without this
    // test h.raw could point past the mapped bytes.
    if (pkt->l4_offset > pkt->mapped_len) {
        kr_nh_none(pkt);
        pkt->hdrs_parsed |= KR_HDR_L3;
        return 0;
    }
    bool ids = kr_ids_on();
    if (version != 4 || ihl < 5) {
        // The header length is tested before the version, so a dropped frame with both wrong is
        // counted under the length only.
        if (ihl < 5) {
            PKT_IDS("%s:IDS3: IHL[%d] < 5", kNhFn, (int)ihl);
            if (check && ids) {
                kr_sched_count(KR_STAT_IDS_V4_IHL);
                return 1;
            }
        }
        if (version != 4) {
            PKT_IDS("%s:IDS3: Non IPv4 version[%d]", kNhFn, (int)version);
            if (check && ids) {
                kr_sched_count(KR_STAT_IDS_IP_VERSION);
                return 1;
            }
        }
        pkt->l3_valid = 0;
        pkt->l4_valid = 0;
        pkt->h.raw = nullptr;
        pkt->hdrs_parsed |= KR_HDR_L3;
        return 0;
    }
    pkt->l3_valid = KR_L3_VALID_IPV4;
    pkt->ip_proto = nh[9];
    pkt->ip_sa = kr_get_be32(nh + 12);
    pkt->ip_da = kr_get_be32(nh + 16);
    uint32_t frag_off = kr_get_be16(nh + 6) & 0x1FFF;
    // Only a non-zero offset counts as a fragment here. The first fragment has offset 0 and still
    // carries the transport header, so its ports can be read.
    pkt->frag = frag_off != 0 ? 1 : 0;
    pkt->tos = nh[1];
    pkt->newtos = nh[1];
    pkt->ip_len = kr_get_be16(nh + 2);
    // This is where the fragment's data would end in the reassembled packet; offsets count units
    // of 8 bytes. A length of 1500 with a 20-byte header at offset 8189 gives 1480 + 65512 =
    // 66992, which is too large. Signed 64-bit arithmetic keeps a length shorter than the header
    // from wrapping.
    int64_t payload = (int64_t)pkt->ip_len - pkt->ip_hdr_len + 8 * (int64_t)frag_off;
    if (payload > 65535) {
        PKT_IDS("%s:IDS3: sltl[%d] sa[%x] da[%x]: pyl[%d] pkt[%d]-hdr[%d]+8*fr[%d] >64k", kNhFn, (int)pkt->src_ltl,
                pkt->ip_sa, pkt->ip_da, (int)payload, (int)pkt->ip_len, (int)pkt->ip_hdr_len, (int)frag_off);
        if (check && ids) {
            kr_sched_count(KR_STAT_IDS_V4_PAYLOAD);
            return 1;
        }
    }
    // The total length must cover its own header and fit in the frame. With l3_offset 14 a total
    // length of 1500 needs 1514 bytes, and extra bytes behind it are accepted as padding.
    if (pkt->ip_len < pkt->ip_hdr_len || pkt->length < (uint32_t)pkt->l3_offset + pkt->ip_len) {
        PKT_IDS("%s:IDS3: sltl[%d] adr[%x->%x]: pkt[%d]<[%d-%d] hdr[%d]", kNhFn, (int)pkt->src_ltl, pkt->ip_sa,
                pkt->ip_da, (int)pkt->length, (int)pkt->ip_len, (int)pkt->l3_offset, (int)pkt->ip_hdr_len);
        if (check && ids) {
            kr_sched_count(KR_STAT_IDS_V4_CONSISTENCY);
            return 1;
        }
    }
    pkt->h.raw = pkt->nh.raw + pkt->ip_hdr_len;
    pkt->hdr_len = pkt->l4_offset;
    pkt->hdrs_parsed |= KR_HDR_L3;
    return 0;
}

uint32_t kr_nh_decode_n_check_encap(kr_packet_ctx_t *pkt, uint32_t check) { return nh_decode(pkt, check); }
uint32_t kr_nh_decode_encap(kr_packet_ctx_t *pkt) { return nh_decode(pkt, 0); }

// The result names the layer that refused the frame, 1 for Ethernet and 2 for IPv4, which the
// basic parse uses to choose its log line. Layer 2 must run first because the network decode works
// from its results.
uint32_t kr_basic_decode_n_check(kr_packet_ctx_t *ctx)
{
    if (eth_decode(ctx, 1) != 0) return 1;
    if (nh_decode(ctx, 1) != 0) return 2;
    return 0;
}

// ---- Transport ------------------------------------------------------------------------------------

void kr_th_decode_encap(kr_packet_ctx_t *pkt)
{
    if (pkt->l3_valid == 0 || pkt->l3_valid == KR_L3_VALID_ARP) return;
    if (pkt->h.raw == NULL) {
        kr_assert_every(&kr_th_null_count, "pkt->h.raw != NULL", __LINE__);
        return;
    }
    // Cleared before the early returns below, so a fragment or a cut-off header ends up invalid
    // and does not keep an older value.
    pkt->l4_valid = 0;
    if (pkt->frag) return;
    const uint8_t *h = pkt->h.raw;
    // Mapped bytes from the transport header on, held at 0 when the mapping ends before it. With
    // 66 bytes mapped and the header at 34 there are 32.
    uint32_t avail = pkt->mapped_len > pkt->l4_offset ? (uint32_t)pkt->mapped_len - pkt->l4_offset : 0;
    uint32_t hlen = 0;
    switch (pkt->ip_proto) {
    // ICMP and IGMP share the type and code fields, so l4_valid or ip_proto must be consulted to
    // know which protocol they belong to.
    case 1:
    case 2:
        if (avail < 8) return;
        pkt->icmp_type = h[0];
        pkt->icmp_code = h[1];
        pkt->l4_valid = pkt->ip_proto == 1 ? KR_L4_VALID_ICMP : KR_L4_VALID_IGMP;
        hlen = 8;
        break;
    case 6:
        if (avail < 20) return;
        pkt->l4_sport = kr_get_be16(h);
        pkt->l4_dport = kr_get_be16(h + 2);
        pkt->offset_flags = kr_get_be16(h + 12);
        pkt->l4_valid = KR_L4_VALID_TCP_UDP;
        // Only the fixed TCP header is counted, so hdr_len does not include TCP options. Their
        // length can be worked out from the upper four bits of offset_flags.
        hlen = 20;
        break;
    case 17:
        if (avail < 8) return;
        pkt->l4_sport = kr_get_be16(h);
        pkt->l4_dport = kr_get_be16(h + 2);
        pkt->l4_valid = KR_L4_VALID_TCP_UDP;
        hlen = 8;
        break;
    // Other protocols leave l4_valid at 0, yet the group is marked as parsed and hdr_len ends at
    // the network header.
    default:
        break;
    }
    pkt->hdr_len = (uint16_t)(pkt->l4_offset + hlen);
    pkt->hdrs_parsed |= KR_HDR_L4;
}

// ---- DHCP ------------------------------------------------------------------------------------------

// Numbers of the option checks in the "malformed" lines.
enum : int {
    KR_DHCP_CHK_NO_END = 1,
    KR_DHCP_CHK_LEN_BYTE = 2,
    KR_DHCP_CHK_MSG_TYPE = 3,
    KR_DHCP_CHK_LEASE = 4,
    KR_DHCP_CHK_OTHER = 5,
};

// The context is marked as holding valid DHCP data only after the option walk reaches the end
// option. Each earlier return leaves pkt_flags untouched.
void kr_dhcps_decode_dhcp_pkt(kr_packet_ctx_t *pkt)
{
    if (pkt->l4_valid != KR_L4_VALID_TCP_UDP) {
        PKT_DEBUG("%s not tcp udp", __func__);
        return;
    }
    if (pkt->h.raw == NULL) {
        kr_assert_every(&kr_dhcp_null_count, "pkt->h.raw != NULL", __LINE__);
        return;
    }
    // TCP and UDP share one l4_valid value, so the protocol has to be tested separately.
    if (pkt->ip_proto != 17) {
        PKT_DEBUG("%s packet not UDP", __func__);
        return;
    }
    if (!(pkt->l4_sport == 68 || pkt->l4_sport == 67 || pkt->l4_dport == 67 || pkt->l4_dport == 68)) {
        PKT_DEBUG("%s src %d dest %d", __func__, (int)pkt->l4_sport, (int)pkt->l4_dport);
        return;
    }
    uint32_t udp_len = kr_get_be16(pkt->h.raw + 4);
    // Mapping more may replace the packet, so the frame start and the UDP pointer are fetched only
    // afterwards.
    if ((uint32_t)pkt->l4_offset + udp_len > pkt->mapped_len) kr_packet_map_len(pkt, pkt->l4_offset + udp_len);
    int64_t pdu_len = (int64_t)udp_len - KR_UDP_HDR_SIZE;
    if (pdu_len < (int64_t)KR_BOOTP_SIZE) {
        PKT_DEBUG("%s l4_pdu_len %lu", __func__, (unsigned long)(pdu_len < 0 ? 0 : pdu_len));
        return;
    }
    uint8_t *frame = kr_platform_packet_mac_header(pkt->platform_pkt);
    uint8_t *udp = pkt->h.raw;
    uint32_t tmp_length = pkt->mapped_len < pkt->length ? pkt->mapped_len : pkt->length;
    const uint8_t *end = frame != nullptr ? frame + tmp_length : nullptr;
    // The bytes up to the end of the magic cookie are read below: they must be
    // mapped, and the UDP header with them.
    if (frame == nullptr || udp == nullptr || udp <= frame || udp >= end ||
        (size_t)(end - udp) < KR_UDP_HDR_SIZE + KR_DHCP_COOKIE_END) {
        PKT_ERROR("%s pkt->h.raw = %p out of bounds. pkt->platform_pkt = %p,tmp_length = %d", __func__,
                  static_cast<void *>(udp), static_cast<void *>(pkt->platform_pkt), (int)tmp_length);
        return;
    }
    const uint8_t *bootp = udp + KR_UDP_HDR_SIZE;
    // These four bytes are the standard cookie that tells DHCP options apart from a plain BOOTP
    // vendor area.
    if (!(bootp[236] == 99 && bootp[237] == 130 && bootp[238] == 83 && bootp[239] == 99)) {
        PKT_DEBUG("%s magic cookie err", __func__);
        return;
    }
    // Both options may be absent, so they are cleared first, and a zero afterwards can mean that
    // the option was not sent.
    pkt->dhcp_lease_time = 0;
    pkt->dhcp_msg_type = 0;
    uint32_t total = KR_BOOTP_SIZE;
    const uint8_t *opt = bootp + KR_DHCP_COOKIE_END;
    // An option fits when it ends within the payload and within the mapped bytes.
    auto fits = [&](uint32_t size) { return total + size <= (uint64_t)pdu_len && opt + size <= end; };
    // Each pass moves forward by at least one byte, so the walk ends at the end option or at the
    // first option that does not fit.
    for (;;) {
        if (!fits(1)) {
            PKT_DEBUG("%s(%d) malformed packet", __func__, KR_DHCP_CHK_NO_END);
            return;
        }
        uint8_t code = opt[0];
        if (code == 255) break;
        // The pad option is a single byte with no length byte, so it must be handled before the
        // length is read.
        if (code == 0) {
            total += 1;
            opt += 1;
            continue;
        }
        if (!fits(2)) {
            PKT_DEBUG("%s(%d) malformed packet", __func__, KR_DHCP_CHK_LEN_BYTE);
            return;
        }
        // Code byte, length byte and value. Message type 53 with length 1 takes 3 bytes and its
        // value is at opt[2]; the largest option takes 257.
        uint32_t size = 2u + opt[1];
        if (code == 53) {
            if (opt[1] != 1) {
                PKT_ERR("PACKET_DHCP_MALFORMED_PKT %s(%d) Msg opt len invalid", __func__, KR_DHCP_CHK_MSG_TYPE);
                return;
            }
            if (!fits(size)) {
                PKT_ERR("PACKET_DHCP_MALFORMED_PKT %s(%d) malformed packet", __func__, KR_DHCP_CHK_MSG_TYPE);
                return;
            }
            // When an option is repeated, the last one wins.
            pkt->dhcp_msg_type = opt[2];
        } else if (code == 51) {
            if (!fits(size)) {
                PKT_DEBUG("%s(%d) malformed packet", __func__, KR_DHCP_CHK_LEASE);
                return;
            }
            if (opt[1] != 4) {
                PKT_ERR("PACKET_DHCPS_MALFORMED_PKT %s Lease time option len invalid", __func__);
                return;
            }
            pkt->dhcp_lease_time = kr_get_be32(opt + 2);
        } else if (!fits(size)) {
            PKT_DEBUG("%s(%d) malformed packet", __func__, KR_DHCP_CHK_OTHER);
            return;
        }
        total += size;
        opt += size;
    }
    pkt->dhcp_op = bootp[0];
    // These four addresses keep their wire bytes, unlike ip_sa and ip_da, and unlike the lease
    // time, which is in host order.
    pkt->dhcp_ciaddr = kr_get_stored32(bootp + 12);
    pkt->dhcp_yiaddr = kr_get_stored32(bootp + 16);
    pkt->dhcp_siaddr = kr_get_stored32(bootp + 20);
    pkt->dhcp_giaddr = kr_get_stored32(bootp + 24);
    memcpy(pkt->dhcp_chaddr, bootp + 28, 6);
    pkt->hdrs_parsed |= KR_HDR_DHCP;
    // Readers need this flag besides the group bit, because kr_packet_parse_header marks the DHCP
    // group as tried even when this decode stopped early.
    pkt->pkt_flags |= KR_PKT_DHCP_VALID;
    PKT_DEBUG("DHCP parsed fields");
    PKT_DEBUG("pkt->dhcp_op %u", (unsigned)pkt->dhcp_op);
    PKT_DEBUG("pkt->dhcp_ciaddr %u", pkt->dhcp_ciaddr);
    PKT_DEBUG("pkt->dhcp_yiaddr %u", pkt->dhcp_yiaddr);
    PKT_DEBUG("pkt->dhcp_siaddr %u", pkt->dhcp_siaddr);
    PKT_DEBUG("pkt->dhcp_giaddr %u", pkt->dhcp_giaddr);
    PKT_DEBUG("pkt->dhcp_pkt_valid %d", (int)(pkt->pkt_flags & KR_PKT_DHCP_VALID));
}

// ---- L2 LISP ----------------------------------------------------------------------------------------

void kr_l2lisp_decode_pkt(kr_packet_ctx_t *pc)
{
    pc->l2lisp_valid = 0;
    if (pc->l4_valid != KR_L4_VALID_TCP_UDP) return;
    if (pc->h.raw == NULL) {
        kr_assert_every(&kr_l2lisp_null_count, "pc->h.raw != NULL", __LINE__);
        return;
    }
    if (pc->ip_proto != 17 || pc->l4_dport != KR_L2LISP_UDP_PORT) {
        PKT_DEBUG("%s dest port %d", __func__, (int)pc->l4_dport);
        return;
    }
    // The LISP header follows the UDP header, wherever the IPv4 options end it.
    uint32_t lisp_off = (uint32_t)pc->l4_offset + KR_UDP_HDR_SIZE;
    // The LISP header and the inner Ethernet header are both read below. With the transport header
    // at 34 the LISP header starts at 42, and 42 + 8 + 14 = 64 bytes are needed; four bytes of
    // IPv4 options make it 68.
    uint32_t needed = lisp_off + KR_L2LISP_HDR_SIZE + 14;
    if (needed > pc->mapped_len) {
        kr_packet_map_len(pc, needed);
        // The mapping is judged by the resulting mapped_len, so a request that fell short ends
        // here before a byte is read.
        if (needed > pc->mapped_len) {
            PKT_DEBUG("%s: Couldn't map packet", __func__);
            return;
        }
    }
    const uint8_t *frame = kr_platform_packet_mac_header(pc->platform_pkt);
    if (frame == nullptr) return;
    // Computed from the frame start and an offset, since a pointer taken before the mapping might
    // belong to a packet that has been replaced.
    const uint8_t *lisp = frame + lisp_off;
    if (lisp[0] & 0x08) {
        pc->segment_id = (uint32_t)lisp[4] << 16 | (uint32_t)lisp[5] << 8 | lisp[6];
    } else {
        // Without the bit the id becomes 0, but the inner addresses are still taken and the header
        // still counts as valid.
        pc->segment_id = 0;
        PKT_IDS("%s: Got a packet without I bit set", __func__);
    }
    const uint8_t *inner = lisp + KR_L2LISP_HDR_SIZE;
    memcpy(pc->inner_dmac, inner, 6);
    memcpy(pc->lisp_smac, inner + 6, 6);
    pc->l2lisp_valid = 1;
}
