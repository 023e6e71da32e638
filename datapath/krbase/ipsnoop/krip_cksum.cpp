// Internet checksums (RFC 1071): one's-complement sums of big-endian words,
// the carry folded back after every addition.
#include "krip_cksum.h"

#include "kr_bytes.h"

namespace {

inline uint32_t fold(uint32_t sum)
{
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

}  // namespace

void kr_ip_hdr_checksum(uint8_t *iph)
{
    iph[10] = iph[11] = 0;
    const uint32_t words = (iph[0] & 0xFu) * 2u;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words; i++) sum = fold(sum + kr_get_be16(iph + 2 * i));
    kr_put_be16(iph + 10, (uint16_t)~sum);
}

uint16_t kr_ip_pseudo_sum(const uint8_t *iph)
{
    const uint32_t ihl = (iph[0] & 0xFu) * 4u;
    const uint32_t total = kr_get_be16(iph + 2);
    uint32_t sum = 0;
    for (uint32_t i = 12; i < 20; i += 2) sum = fold(sum + kr_get_be16(iph + i));
    sum = fold(sum + iph[9]);
    sum = fold(sum + (uint16_t)(total - ihl));
    return (uint16_t)sum;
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
    uint32_t sum = kr_get_be16(l4 + at);
    l4[at] = l4[at + 1] = 0;
    for (uint32_t i = 0; i + 1 < seg; i += 2) sum = fold(sum + kr_get_be16(l4 + i));
    if (seg & 1) sum = fold(sum + ((uint32_t)l4[seg - 1] << 8));
    uint16_t c = (uint16_t)~sum;
    if (proto == 17 && c == 0) c = 0xFFFF;
    kr_put_be16(l4 + at, c);
    return 0;
}
