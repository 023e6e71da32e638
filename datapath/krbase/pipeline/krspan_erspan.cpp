// Encapsulated remote mirroring: a remote session's copy becomes an IPv4
// datagram with a GRE header and a type II or type III remote-mirroring
// header in front of the (possibly cut) frame, sent through LTL 13 to the
// tunnel module; and the data-path IP address the tunnel module gives.
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krcard.h"
#include "krl2_neighbours.h"
#include "krlog.h"
#include "krsched.h"
#include "krspan.h"
#include "krstrings.h"
#include "rq9v.h"

#define SPAN_TRACE(...) KR_LOG(kr_debug_print_krspan, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_ERSPAN_LIST_STAGES = 0x40000000;   // the egress list stage only
constexpr uint32_t KR_ERSPAN_LOOP_MIN_LEN = 50;
constexpr uint32_t KR_ERSPAN_LOOP_OFF = 36;   // GRE type of a datagram in an untagged frame
constexpr uint32_t KR_ETH_MTU = 1500;
constexpr uint32_t KR_ETH_SHORT = 59;

void drop(kr_packet_ctx_t *copy)
{
    if (copy->platform_pkt != nullptr) kr_platform_free_packet(copy->platform_pkt);
    copy->platform_pkt = nullptr;
    kr_free_packet(copy);
}

// The interface index of the mirrored port, 0 when it has none.
uint32_t mirrored_if_index(uint32_t ltl)
{
    uint8_t word[4] = {};
    bool veth = kr_ltl_is_virt(ltl) || ltl == KR_LTL_SDP || ltl == KR_LTL_ARP;
    int rc = veth ? kr_read_port_veth_if_index(ltl, word) : kr_get_port_if_index(ltl, word);
    return rc == 0 ? kr_get_le32(word) : 0;
}

bool bpdu_mac(const uint8_t *mac)
{
    static const uint8_t hvr[6] = {0x03, 0xA7, 0xC3, 0x7D, 0x41, 0xE6};
    return (mac[0] == 0x01 && mac[1] == 0x80 && mac[2] == 0xC2) || memcmp(mac, hvr, 6) == 0;
}

bool already_encapsulated(kr_packet_ctx_t *copy)
{
    if (copy->length < KR_ERSPAN_LOOP_MIN_LEN) return false;
    uint8_t type[2];
    if (kr_platform_copy_unmapped(copy->platform_pkt, 2, KR_ERSPAN_LOOP_OFF, type) != 0) return false;
    uint16_t t = (uint16_t)(type[0] << 8 | type[1]);
    return t == KR_ERSPAN_II_PROTO || t == KR_ERSPAN_III_PROTO;
}

void print_packet(kr_packet_ctx_t *copy, const char *title)
{
    if ((kr_debug_print_krspan & KR_LVL_DEBUG) == 0) return;
    SPAN_TRACE("%s:", title);
    kr_packet_print(copy, copy->platform_pkt, nullptr, 1, 0, 0, nullptr);
}

// The headers into the first 'encap' bytes of 'h'.
void write_headers(uint8_t *h, uint32_t encap, uint32_t total, bool cut, const kr_span_session_t &s,
                   const kr_packet_ctx_t *copy, const kr_packet_ctx_t *orig, uint32_t direction, uint32_t port)
{
    const bool type3 = encap == KR_ERSPAN_III_ENCAP_LEN;
    memset(h, 0, encap);
    uint8_t dscp = kr_span_ld(s.dscp);
    h[0] = 0x45;
    h[1] = dscp != 0 ? (uint8_t)(dscp << 2) : (uint8_t)(kr_span_ld(s.ipp) << 5);
    // The tunnel module's raw socket reads the total length in host order.
    kr_put_le16(h + 2, (uint16_t)total);
    h[8] = kr_span_ld(s.ttl);
    h[9] = 47;
    kr_put_be32(h + 16, kr_span_ld(s.dst));
    SPAN_TRACE("IP header starts at %p", static_cast<void *>(h));

    uint8_t *gre = h + 20;
    gre[0] = 0x10;   // sequence number present, version 0
    kr_put_be16(gre + 2, type3 ? KR_ERSPAN_III_PROTO : KR_ERSPAN_II_PROTO);
    SPAN_TRACE("GRE header starts at %p", static_cast<void *>(gre));

    uint8_t *e = h + 28;
    SPAN_TRACE("ERSPAN header starts at %p", static_cast<void *>(e));
    if (type3)
        SPAN_TRACE("ERSPAN header version: Type-3");
    else
        SPAN_TRACE("ERSPAN header version: Type-%d", 2);
    uint32_t id = kr_span_ld(s.erspan_id) & 0x3FF;   // the header's 10 bits
    uint16_t vlan = copy->vlan;
    uint32_t bso = 0;
    if (type3) {
        bso = total > KR_ETH_MTU ? 2 : total <= KR_ETH_SHORT ? 1 : 0;
        SPAN_TRACE(bso == 2 ? "ERSPAN: bso: Oversized Frame" : bso == 1 ? "ERSPAN: bso: Short Frame"
                                                                           : "ERSPAN: bso: Regular Frame");
    }
    SPAN_TRACE("COS Value is %d", (int)copy->cos);
    e[0] = (uint8_t)((type3 ? 2 : 1) << 4 | ((vlan >> 8) & 0x0F));
    e[1] = (uint8_t)(vlan & 0xFF);
    e[2] = (uint8_t)((copy->cos & 0x7) << 5 | bso << 3 | (cut ? 0x04 : 0) | (id >> 8));
    e[3] = (uint8_t)(id & 0xFF);
    uint32_t if_index = mirrored_if_index(port);
    if (!type3) {
        uint32_t word = 0x80000000u | (direction == 2 ? 0x40000000u : 0) | (if_index & 0x3FFFFFFF);
        kr_put_be32(e + 4, word);
        SPAN_TRACE("ERSPAN: dir: %d src ltl: 0x%x", (int)direction, port);
        SPAN_TRACE("ERSPAN: src ifindex: 0x%x status :%d hdr indx: 0x%x(0x%x)", if_index, cut ? 1 : 0, word, word);
        return;
    }
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    uint32_t stamp = (uint32_t)((uint64_t)sec * 10000u + usec / 100u);
    kr_put_be32(e + 4, stamp);
    bool p = bpdu_mac(orig->dmac);
    e[10] = p ? 0x80 : 0;
    e[11] = (uint8_t)((direction == 2 ? 0x08 : 0) | 0x01);
    uint8_t word[4] = {};
    uint32_t domain = kr_get_card_domain(0, word) == 0 ? kr_get_le32(word) : 0;
    kr_put_be32(e + 12, 0x04000000u | domain);
    kr_put_be32(e + 16, if_index);
    SPAN_TRACE("ERSPAN: domainid:%d timestamp:{sec:%d usec:%d 0x%lx}", (int)domain, (int)sec, (int)usec,
               (unsigned long)stamp);
    SPAN_TRACE("ERSPAN: %s%s src_ltl:0x%x src_ifindex:0x%x", direction == 2 ? "egress" : "ingress", p ? "bpdu " : "",
               port, if_index);
}

}  // namespace

vmk_PktHandle *kr_platform_erspan_encap(vmk_PktHandle *pkt, uint32_t headroom, uint32_t total)
{
    if (pkt == nullptr || total <= headroom) return nullptr;
    vmk_PktHandle *n = kr_platform_packet_alloc_trunc_copy(pkt, headroom, total);
    if (n == nullptr) return nullptr;
    kr_platform_free_packet(pkt);
    kr_platform_set_pkt_len(n, total);
    return n;
}

int kr_erspan_encap(kr_packet_ctx_t *copy, kr_packet_ctx_t *orig, uint32_t direction)
{
    if (copy == nullptr) {
        SPAN_TRACE("ERROR: ERSPAN encap got a NULL pkt");
        return -1;
    }
    if (copy->platform_pkt == nullptr) {
        SPAN_TRACE("ERROR: ERSPAN encap got a NULL platform_pkt");
        kr_free_packet(copy);
        return -1;
    }
    uint32_t ssn = copy->erspan_ssn;
    SPAN_TRACE("ERSPAN encap for ssn %d, length: %d", (int)ssn, (int)copy->length);
    kr_span_session_t *s = kr_span_session_in_use(ssn);
    if (s == nullptr || orig == nullptr) {
        SPAN_TRACE("(%s) hw_ssn_id %d not found", __func__, (int)ssn);
        drop(copy);
        return -1;
    }
    uint32_t hdr_ver = kr_span_ld(s->hdr_ver);
    uint32_t mtu = kr_span_ld(s->mtu);
    uint32_t dst = kr_span_ld(s->dst);
    SPAN_TRACE("ssn %d\n erspan_id: %d\n dest IP: %8.8x\n ttl: %d\n ipp: %d\n dscp: %d\n mtu: %d hdrver:%d", (int)ssn,
               (int)kr_span_ld(s->erspan_id), dst, (int)kr_span_ld(s->ttl), (int)kr_span_ld(s->ipp),
               (int)kr_span_ld(s->dscp), (int)mtu, (int)hdr_ver);
    print_packet(copy, "Original Packet");
    if (already_encapsulated(copy)) {
        SPAN_TRACE("Skipping already copied packet....");
        drop(copy);
        return -1;
    }
    uint32_t encap = kr_erspan_encap_len(hdr_ver);
    // A session is refused such settings; a copy never leaves without them.
    if (mtu <= encap || !kr_span_remote_dst_ok(dst)) {
        SPAN_TRACE("(%s) no usable mtu or destination for hw_ssn_id %d", __func__, (int)ssn);
        drop(copy);
        return -1;
    }
    uint32_t total = encap + copy->length;
    bool cut = false;
    if (total > mtu) {
        SPAN_TRACE("ERSPAN truncating... ");
        total = mtu;
        cut = true;
    }
    vmk_PktHandle *n = kr_platform_erspan_encap(copy->platform_pkt, encap, total);
    if (n == nullptr || kr_platform_packet_mapped_length(n) < encap) {
        SPAN_TRACE("Could not allocate new packet (%s/%d)", __FILE__, __LINE__);
        if (n != nullptr) copy->platform_pkt = n;
        drop(copy);
        return -1;
    }
    copy->platform_pkt = n;
    copy->length = kr_platform_packet_length(n);
    SPAN_TRACE("ERSPAN added %d bytes, total %d bytes ", (int)encap, (int)total);
    uint32_t port = direction == 2 ? copy->dest_ltl : copy->src_ltl;
    write_headers(kr_platform_packet_data_header(n), encap, total, cut, *s, copy, orig, direction, port);

    copy->src_ltl = KR_LTL_SPAN;
    copy->dest_ltl = KR_LTL_ERSPAN;
    if (copy->vlan == 0) copy->vlan = 1;
    print_packet(copy, "ERSPAN Packet");

    if (__atomic_load_n(&wyr_do_packet_list, __ATOMIC_RELAXED) != 0) {
        SPAN_TRACE("Sending ERSPAN Packet the NEW way...");
        copy->stage_mask = 0;
        copy->list_stage_mask = KR_ERSPAN_LIST_STAGES;
        kr_enqueue_packet_context_list(copy);
        return 0;
    }
    SPAN_TRACE("Sending ERSPAN Packet the old way...");
    kr_port_entry_t *e = kr_get_valid_port_entry(KR_LTL_ERSPAN);
    if (e == nullptr || e->transmit == nullptr) {
        SPAN_TRACE("Couldn't get the port entry for ltl %d ...", (int)KR_LTL_ERSPAN);
        drop(copy);
        return -1;
    }
    copy->platform_pkt = nullptr;
    e->transmit(KR_LTL_ERSPAN, e->platform_device, n);
    kr_free_packet(copy);
    return 0;
}

void kr_span_set_dp_ip_addr(uint32_t ip)
{
    SPAN_TRACE("(%s) Setting DP IP: %8.8x", __func__, ip);
    uint32_t old = kr_span_ld(dp_ipAddr);
    if (ip == old) return;
    uint8_t word[4] = {};
    uint32_t module = (kr_get_card_number(0, word) == 0 ? kr_get_le32(word) : 0) + 1;
    if (ip != 0) {
        char text[20];
        snprintf_ip_address(text, sizeof text, ip);
        if (old == 0)
            kr_datapath_syslog_print(5, "ERSPAN-RIX", "L3Control/ERSPAN: module %d vmknic created with ip address: %s",
                                     (int)module, text);
        else
            kr_datapath_syslog_print(5, "ERSPAN-RIX", "L3Control/ERSPAN: module %d vmknic ip address modified %s",
                                     (int)module, text);
    } else {
        kr_datapath_syslog_print(5, "ERSPAN-RIX", "L3Control/ERSPAN: module %d vmknic removed", (int)module);
    }
    kr_span_st(dp_ipAddr, ip);
}
