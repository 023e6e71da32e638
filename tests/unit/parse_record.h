// A context after a parse, as bytes that two parses of one frame can be
// compared by: the pointers into the frame become offsets (1 + the offset,
// 0 for null), the packet and the check mark become markers, the list is
// left out. Fields no parse writes compare equal when both contexts started
// from the same pattern.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kr_platform_pkt.h"
#include "krpacket.h"

inline std::vector<uint8_t> kr_test_parse_record(const kr_packet_ctx_t *ctx)
{
    kr_packet_ctx_t rec;
    memcpy(static_cast<void *>(&rec), ctx, sizeof rec);
    vmk_PktHandle *pkt = ctx->platform_pkt;
    uint8_t *start = pkt != nullptr ? kr_platform_packet_data_header(pkt) : nullptr;
    auto offset = [&](const uint8_t *p) {
        return reinterpret_cast<uint8_t *>(p == nullptr ? 0 : (uintptr_t)(p - start) + 1);
    };
    rec.nh.raw = offset(ctx->nh.raw);
    rec.h.raw = offset(ctx->h.raw);
    rec.basic_checked = reinterpret_cast<const vmk_PktHandle *>(
        ctx->basic_checked == nullptr ? 0 : ctx->basic_checked == pkt ? 1 : 2);
    rec.platform_pkt = reinterpret_cast<vmk_PktHandle *>(pkt != nullptr ? 1 : 0);
    rec.pktlist = nullptr;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&rec);
    return std::vector<uint8_t>(bytes, bytes + sizeof rec);
}
