// The usual received frame decoded in one pass for the basic parse:
// Ethernet II carrying IPv4 without options that passes every check. It
// leaves the same fields with the same values as the layer-2 and network
// decoders with their checks (kr_basic_decode_n_check); any other frame is
// left to them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kr_bytes.h"
#include "krpacket.h"

// The bytes it reads: the Ethernet header and an IPv4 header of 20.
constexpr uint32_t KR_QUICK_HDR_LEN = 34;

// Whether the quick decode takes the frame at 'frame' (KR_QUICK_HDR_LEN
// bytes readable there) of 'length' bytes, the length the checks hold the
// IPv4 length against. Its checks' failures (logged, perhaps counted and
// refused) are the decoders' to report.
[[gnu::always_inline]] inline bool kr_ipv4_quick_fits(const uint8_t *frame, uint32_t length)
{
    const uint8_t *nh = frame + 14;
    if (kr_get_be16(frame + 12) != 0x0800 || nh[0] != 0x45) return false;
    uint32_t ip_len = kr_get_be16(nh + 2);
    uint32_t frag_off = kr_get_be16(nh + 6) & 0x1FFF;
    return ip_len >= 20 && length >= 14 + ip_len && ip_len + 8 * frag_off <= 65535 + 20;
}

// Decodes a frame that fits into the context, whose mapped_len is at least
// KR_QUICK_HDR_LEN. Each field is read from the frame where it is written:
// holding the header bytes in registers across the stores costs more than
// reading them again.
[[gnu::always_inline]] inline void kr_ipv4_quick_fill(kr_packet_ctx_t *ctx, uint8_t *frame)
{
    uint8_t *nh = frame + 14;
    // The addresses as two words, the destination's classes from the first.
    static_assert(offsetof(kr_packet_ctx_t, smac) == offsetof(kr_packet_ctx_t, dmac) + 6);
    uint64_t front;
    uint32_t back;
    memcpy(&front, frame, 8);
    memcpy(&back, frame + 8, 4);
    uint8_t *macs = reinterpret_cast<uint8_t *>(ctx) + offsetof(kr_packet_ctx_t, dmac);
    memcpy(macs, &front, 8);
    memcpy(macs + 8, &back, 4);
    constexpr uint64_t past_dmac = std::bit_cast<uint64_t>(std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
    bool bcast = (front | past_dmac) == ~0ull;
    ctx->mcast = bcast ? 0 : (frame[0] & 1);
    ctx->rx_type = KR_RX_TYPE_IPV4;
    ctx->l2_valid = 1;
    ctx->l3_valid = KR_L3_VALID_IPV4;
    ctx->ethertype = 0x0800;
    ctx->l2_encap = KR_L2_ENCAP_ETHER2;
    ctx->oui = 0;
    ctx->l3_offset = 14;
    ctx->l4_offset = KR_QUICK_HDR_LEN;
    ctx->hdr_len = KR_QUICK_HDR_LEN;
    ctx->ip_hdr_len = 20;
    ctx->nh.raw = nh;
    ctx->h.raw = nh + 20;
    uint32_t head;
    uint16_t frag_stored;
    memcpy(&head, nh, 4);
    memcpy(&frag_stored, nh + 6, 2);
    ctx->quick_key = (uint64_t)head << 32 | (uint64_t)frag_stored << 8 | nh[9];
    memcpy(&ctx->quick_addrs, nh + 12, 8);
    ctx->ip_proto = nh[9];
    ctx->ip_sa = kr_get_be32(nh + 12);
    ctx->ip_da = kr_get_be32(nh + 16);
    ctx->frag = (kr_get_be16(nh + 6) & 0x1FFF) != 0 ? 1 : 0;
    ctx->tos = nh[1];
    ctx->newtos = nh[1];
    ctx->ip_len = kr_get_be16(nh + 2);
    ctx->hdrs_parsed |= KR_HDR_L2 | KR_HDR_L3;
}
