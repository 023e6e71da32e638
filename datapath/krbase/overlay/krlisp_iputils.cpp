// IPv4 and Ethernet utilities of the overlay and the service insertion:
// prefix masks, Ethernet header writers, the IPv4 header checksum, the split
// of an IPv4 packet into two fragments, and address printing for traces.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "krip_cksum.h"
#include "kr_platform_pkt.h"
#include "krlisp.h"
#include "krlog.h"

uint32_t kr_debug_print_kriputils = KR_DEBUG_DEFAULT;

#define IPU_ERR(...) KR_LOG(kr_debug_print_kriputils, KR_LVL_LOG, __VA_ARGS__)
#define IPU_TRACE(...) KR_LOG(kr_debug_print_kriputils, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t KR_PREFRAG_RESERVE_UNITS = 12;   // 96 bytes kept free in the first fragment
constexpr uint32_t KR_PREFRAG_HEADROOM = 64;
constexpr uint16_t KR_IP_DF = 0x4000;
constexpr uint16_t KR_IP_MF = 0x2000;

char ip_address_string[8][20];
std::atomic<uint32_t> ip_address_string_next{0};
char ipv6_address_string[8][45];
std::atomic<uint32_t> ipv6_address_string_next{0};

char *next_ip_buf(void) { return ip_address_string[ip_address_string_next.fetch_add(1) % 8]; }
char *next_ipv6_buf(void) { return ipv6_address_string[ipv6_address_string_next.fetch_add(1) % 8]; }

void mac_trace(const char *fn, const char *what, const uint8_t *m)
{
    IPU_TRACE("%s: %s mac - %02x:%02x:%02x:%02x:%02x:%02x\n", fn, what, m[0], m[1], m[2], m[3], m[4], m[5]);
}

// Zero bytes from 'from' on up to the first non-zero one.
uint32_t zero_run(const uint8_t *a, uint32_t from)
{
    uint32_t n = 0;
    while (from + n < 16 && a[from + n] == 0) n++;
    return n;
}

void ipv6_text(char *out, size_t cap, const uint8_t *a, int compress)
{
    size_t len = 0;
    auto put = [&](const char *s) {
        int w = snprintf(out + len, cap - len, "%s", s);
        if (w > 0) len += (size_t)w < cap - len ? (size_t)w : cap - len - 1;
    };
    bool started = false, ended = false;
    for (uint32_t i = 0; i < 8; i++) {
        const uint32_t g = (uint32_t)a[2 * i] << 8 | a[2 * i + 1];
        if (compress && g == 0 && !started) {
            const uint32_t here = zero_run(a, 2 * i);
            uint32_t longest = here;
            for (uint32_t b = 2 * i + here; b < 16; b++) {
                const uint32_t r = zero_run(a, b);
                if (r > longest) longest = r;
                b += r;
            }
            if (longest <= here) {
                started = true;
                put(i == 0 ? "::" : ":");
                continue;
            }
        } else if (started && !ended) {
            if (g == 0) continue;
            ended = true;
        }
        char group[8];
        snprintf(group, sizeof group, "%x", g);
        put(group);
        if (i < 7) put(":");
    }
}

}  // namespace

uint32_t ip_bits2mask(uint32_t len)
{
    if ((len & 0xFF) == 0) return 0;
    return 0xFFFFFFFFu << ((32 - len) % 32);
}

void kr_encap_ether_hdr(uint8_t *buf, const uint8_t *smac, const uint8_t *dmac)
{
    memcpy(buf, dmac, 6);
    memcpy(buf + 6, smac, 6);
    kr_put_be16(buf + 12, 0x0800);
    mac_trace("kr_encap_ether_hdr", "source", smac);
    mac_trace("kr_encap_ether_hdr", "destination", dmac);
}

void kr_encap_ether_vlan_hdr(uint8_t *buf, const uint8_t *smac, const uint8_t *dmac, uint32_t vlan)
{
    memcpy(buf, dmac, 6);
    memcpy(buf + 6, smac, 6);
    kr_put_be16(buf + 12, 0x8100);
    kr_put_be16(buf + 14, (uint16_t)(vlan & 0xFFF));
    kr_put_be16(buf + 16, 0x0800);
    mac_trace("kr_encap_ether_vlan_hdr", "source", smac);
    mac_trace("kr_encap_ether_vlan_hdr", "destination", dmac);
}

void ip_hdr_checksum(uint8_t *iph) { kr_ip_hdr_checksum(iph); }

uint32_t do_ip_prefrag(kr_packet_ctx_t *ctx, vmk_PktHandle **holder, uint32_t limit, kr_prefrag_t *out,
                       uint32_t offset)
{
    if (ctx == nullptr || holder == nullptr || *holder == nullptr || out == nullptr) {
        IPU_ERR("IPUTILS_INVAL_ARGS L%d NULL check failed\n", __LINE__);
        return 2;
    }
    if (ctx->rx_type != KR_RX_TYPE_IPV4) {
        IPU_TRACE("Non-ip pkt\n");
        return 2;
    }
    vmk_PktHandle *pkt = *holder;
    const uint32_t flen = kr_platform_packet_length(pkt);
    const uint8_t *frame = kr_platform_packet_data_header(pkt);
    if (frame == nullptr || offset + 20 > flen || offset + 20 > kr_platform_packet_mapped_length(pkt)) {
        IPU_ERR("IPUTILS_INVAL_ARGS L%d NULL check failed\n", __LINE__);
        return 2;
    }
    const uint16_t fo = kr_get_be16(frame + offset + 6);
    if ((frame[offset] >> 4) != 4 || (fo & KR_IP_DF) != 0) {
        IPU_TRACE("Can't frag - Use icmp\n");
        IPU_TRACE("fo: 0x%04x mask: 0x%04x\n", fo, KR_IP_DF);
        return 1;
    }
    const uint32_t hl = (frame[offset] & 0xF) * 4u;
    const uint32_t total = offset + kr_get_be16(frame + offset + 2);
    const uint32_t hdr = offset + hl;
    // A split needs a header, a first fragment and a whole packet in the frame.
    if (hl < 20 || total > flen || limit < hdr + 8 * (KR_PREFRAG_RESERVE_UNITS + 1) || total <= hdr) {
        IPU_TRACE("Pkt(%d) won't fit in 2 frags\n", (int)total);
        return 1;
    }
    const uint32_t nfb = ((limit - hdr) >> 3) - KR_PREFRAG_RESERVE_UNITS;
    const uint32_t first = hdr + 8 * nfb;
    const uint32_t rest = total > first ? total - first : 0;
    // The second fragment repeats the headers, and must fit the limit too: its
    // outer header carries DF, so a second fragment over the limit is lost.
    if (total + hdr > 2 * limit || rest == 0 || hdr + rest > limit) {
        IPU_TRACE("Pkt(%d) won't fit in 2 frags\n", (int)total);
        return 1;
    }
    if (kr_platform_packet_mapped_length(pkt) < total || !kr_platform_packet_is_writable(pkt)) {
        vmk_PktHandle *clone = kr_platform_clone_packet(pkt, total, KR_PREFRAG_HEADROOM);
        if (clone == nullptr) {
            IPU_ERR("IPUTILS_PKT_CLONE L%d pkt clone failed\n", __LINE__);
            return 2;
        }
        IPU_TRACE("pkt cloned - old maplen: %d\n", (int)ctx->mapped_len);
        kr_platform_free_packet(pkt);
        pkt = clone;
        *holder = clone;
        ctx->mapped_len = (uint16_t)kr_platform_packet_mapped_length(clone);
    }
    uint8_t *data = kr_platform_packet_data_header(pkt);
    vmk_PktHandle *frag = kr_platform_partial_cp_htroom(pkt, hdr, KR_PREFRAG_HEADROOM, rest);
    if (frag == nullptr || kr_platform_set_pkt_len(frag, hdr + rest) != 0 ||
        kr_platform_packet_mapped_length(frag) < hdr + rest) {
        if (frag != nullptr) kr_platform_free_packet(frag);
        IPU_ERR("IPUTILS_PKT_PART_COPY L%d Can't allocate fragment\n", __LINE__);
        return 2;
    }
    uint8_t *f = kr_platform_packet_data_header(frag);
    memcpy(f + hdr, data + first, rest);
    uint8_t *fip = f + offset;
    kr_put_be16(fip + 2, (uint16_t)(hl + rest));
    kr_put_be16(fip + 6, (uint16_t)(kr_get_be16(fip + 6) + nfb));
    ip_hdr_checksum(fip);
    out->pkt = frag;
    out->len = hdr + rest;
    IPU_TRACE("Added frag len: %d nfb: %d\n", (int)out->len, (int)nfb);

    uint8_t *ip = data + offset;
    kr_put_be16(ip + 6, (uint16_t)(kr_get_be16(ip + 6) | KR_IP_MF));
    kr_put_be16(ip + 2, (uint16_t)(hl + 8 * nfb));
    ip_hdr_checksum(ip);
    kr_platform_set_pkt_len(pkt, first);
    ctx->length = first;
    IPU_TRACE("First pkt len: %d\n", (int)first);
    return 0;
}

const char *ip_print_addr(uint32_t addr)
{
    char *b = next_ip_buf();
    snprintf(b, 20, "%d.%d.%d.%d", (int)(addr >> 24), (int)(addr >> 16 & 0xFF), (int)(addr >> 8 & 0xFF),
             (int)(addr & 0xFF));
    return b;
}

const char *ip_print_prefix(const kr_ipv4_prefix_t *p)
{
    char *b = next_ip_buf();
    const uint32_t a = p->addr;
    snprintf(b, 20, "%d.%d.%d.%d/%d", (int)(a >> 24), (int)(a >> 16 & 0xFF), (int)(a >> 8 & 0xFF), (int)(a & 0xFF),
             (int)p->len);
    return b;
}

const char *ipv6_print_addr(const uint8_t *addr, int compress)
{
    if (addr == nullptr) return "0::";
    char *b = next_ipv6_buf();
    ipv6_text(b, 45, addr, compress);
    return b;
}

const char *ipv6_print_prefix(const kr_ipv6_prefix_t *p, int compress)
{
    if (p == nullptr) return "0::";
    char *b = next_ipv6_buf();
    ipv6_text(b, 45, p->addr, compress);
    const size_t len = strlen(b);
    snprintf(b + len, 45 - len, "/%d", (int)p->len);
    return b;
}
