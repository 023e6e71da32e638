// Internet checksums (RFC 1071): one's-complement sums of big-endian words,
// the carries folded back into 16 bits at the end.
#include "krip_cksum.h"

#include <bit>
#include <cstring>

#include "kr_bytes.h"

namespace {

// The sum may be folded once at the end: 2^16 is 1 modulo 0xFFFF, so
// big-endian 32-bit words add up to the same sum as their 16-bit halves.
inline uint32_t fold(uint64_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)sum;
}

// The sum of the big-endian 16-bit words of 'n' bytes, an odd last byte as
// the high byte of a word. Eight bytes at a time in host order: the sum of
// byte-swapped words is the byte-swapped sum (RFC 1071, 2.B); a 20-byte
// header is two wide words and one of four bytes.
uint64_t sum_bytes(const uint8_t *p, uint32_t n)
{
    uint32_t i = 0;
    uint64_t sum = 0;
    if (n >= 8) {
        uint64_t wide = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            memcpy(&w, p + i, 8);
            wide += (w & 0xFFFFFFFFu) + (w >> 32);
        }
        if (i + 4 <= n) {
            uint32_t w;
            memcpy(&w, p + i, 4);
            wide += w;
            i += 4;
        }
        uint32_t s = fold(wide);
        if constexpr (std::endian::native == std::endian::little) s = ((s >> 8) | (s << 8)) & 0xFFFF;
        sum = s;
    }
    for (; i + 2 <= n; i += 2) sum += kr_get_be16(p + i);
    if (i < n) sum += (uint32_t)p[i] << 8;
    return sum;
}

}  // namespace

uint16_t kr_inet_checksum(const uint8_t *p, uint32_t len) { return (uint16_t)~fold(sum_bytes(p, len)); }

void kr_ip_hdr_checksum(uint8_t *iph)
{
    iph[10] = iph[11] = 0;
    kr_put_be16(iph + 10, (uint16_t)~fold(sum_bytes(iph, (iph[0] & 0xFu) * 4u)));
}

uint16_t kr_ip_pseudo_sum(const uint8_t *iph)
{
    const uint32_t ihl = (iph[0] & 0xFu) * 4u;
    const uint32_t total = kr_get_be16(iph + 2);
    return (uint16_t)fold(sum_bytes(iph + 12, 8) + iph[9] + (uint16_t)(total - ihl));
}

int kr_l4_checksum_complete(uint8_t *iph)
{
    const uint8_t proto = iph[9];
    uint32_t at;
    if (proto == 6)
        at = 16;
    else if (proto == 17)
        at = 6;
    else
        return -1;
    const uint32_t ihl = (iph[0] & 0xFu) * 4u;
    const uint32_t seg = kr_get_be16(iph + 2) - ihl;
    uint8_t *l4 = iph + ihl;
    const uint32_t seed = kr_get_be16(l4 + at);
    l4[at] = l4[at + 1] = 0;
    uint16_t c = (uint16_t)~fold(sum_bytes(l4, seg) + seed);
    if (proto == 17 && c == 0) c = 0xFFFF;
    kr_put_be16(l4 + at, c);
    return 0;
}

int kr_l4_checksum_complete_v4(uint8_t *iph, uint32_t room)
{
    if (room < 20) return -1;
    const uint32_t ihl = (iph[0] & 0x0Fu) * 4, total = kr_get_be16(iph + 2);
    const uint32_t field_end = iph[9] == 6 ? 18 : 8;
    if (ihl < 20 || total < ihl + field_end || total > room) return -1;
    return kr_l4_checksum_complete(iph);
}

int kr_l4_checksum_complete_v6(uint8_t *ip6, uint32_t room)
{
    constexpr uint32_t kHdr = 40;
    if (room < kHdr) return -1;
    const uint8_t next = ip6[6];
    if (next != 6 && next != 17) return -1;
    const uint32_t at = next == 6 ? 16 : 6;
    const uint32_t seg = kr_get_be16(ip6 + 4);
    if (seg < at + 2 || seg > room - kHdr) return -1;
    uint8_t *l4 = ip6 + kHdr;
    const uint32_t seed = kr_get_be16(l4 + at);
    l4[at] = l4[at + 1] = 0;
    uint16_t c = (uint16_t)~fold(sum_bytes(l4, seg) + seed);
    if (next == 17 && c == 0) c = 0xFFFF;
    kr_put_be16(l4 + at, c);
    return 0;
}
