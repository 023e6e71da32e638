// The frame path's entry: binding a received frame to its context (the basic
// parse), unwrapping frames injected into a bridge domain, and moving the
// 802.1Q tag between the host packet's metadata and the context (KR_DATAPATH
// builds).
//
// All of these run in the scheduler's thread under the host's portset lock,
// on a context the caller holds.
#pragma once

#include <cstdint>

#include "kr_platform_pkt.h"
#include "krpacket.h"
#include "krporttable.h"

// Tested per frame, only by this module: hidden, read without the GOT.
extern __attribute__((visibility("hidden"))) uint32_t kr_debug_print_krvlan;

// Frames tagged with this VLAN carry a bridge domain in bytes 14-15 and their
// inner frame from byte 50.
constexpr uint16_t KR_INJECT_VLAN = 3972;
constexpr uint32_t KR_INJECT_HDR_LEN = 50;
constexpr uint32_t KR_INJECT_HDR_LEN_TAGGED = 46;   // when the host needs the tag kept
// Frames of this length or less are dropped before any stage.
constexpr uint32_t KR_PARSE_MIN_LEN = 55;
// How much of the frame the parse wants mapped.
constexpr uint32_t KR_PARSE_MAP_LEN = 66;
// Received frames of this length or less are marked unmatchable.
constexpr uint32_t KR_VLAN_SHORT_LEN = 59;

// Basic parse of a context set up with its packet (kr_packet_setup_context):
// addresses, tag, VLAN or bridge domain by the mode of 'port' (the source
// port's entry, not null), injected frames unwrapped, layer-2 and network
// decoders run with their checks. 'unmatchable_src' is the mark of sources
// that must not be grouped; 'tci' the tag the scheduler already has, or -1.
// 0, or 1 when the frame is to be dropped: the parse never frees the packet,
// the caller frees the context's current packet (which may be a clone).
uint32_t kr_packet_parse_basic(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src, int32_t tci);
// The same, but KR_PARSE_ONE_PASS instead of 0 when the frame came without
// a tag in its metadata and was decoded from its first 34 bytes alone (its
// length, mapped length and those bytes, with the port's settings, decided
// every field the parse wrote).
constexpr uint32_t KR_PARSE_ONE_PASS = 2;
uint32_t kr_packet_parse_basic_told(kr_packet_ctx_t *ctx, kr_port_entry_t *port, uint32_t unmatchable_src,
                                    int32_t tci);
// Unwraps an injected frame: 'bd' from the outer header, the outer 50 (46)
// bytes removed. 0, or 1 (the source may not inject, or the inner frame is
// too short or not mapped).
uint32_t kr_decode_injected_bd(kr_packet_ctx_t *ctx);

// Moves the packet's metadata tag into 'vlan' and 'cos' and clears it. 0 when
// the packet carried a tag, 1 when it carried none (the context's 'vlan' is
// kept); 'platform_pkt' is null when the host gave no packet back.
uint32_t kr_vlan_decap_full(kr_packet_ctx_t *ctx, uint32_t hw_cap);
// Inline for the frame without a tag in its metadata: only its length is
// read again.
inline uint32_t kr_vlan_decap(kr_packet_ctx_t *ctx, uint32_t hw_cap)
{
    vmk_PktHandle *pkt = ctx != nullptr ? ctx->platform_pkt : nullptr;
    if (kr_platform_untagged_quiet(pkt) && (kr_debug_print_krvlan & KR_LVL_DEBUG) == 0) [[likely]] {
        ctx->length = pkt->frame_len;
        if (ctx->length <= KR_VLAN_SHORT_LEN) ctx->unmatchable = 1;
        return 1;
    }
    return kr_vlan_decap_full(ctx, hw_cap);
}
// Writes the context's 'vlan' and 'cos' into the packet's metadata. 0, or 1
// when the host gave no packet back ('platform_pkt' is then unchanged).
uint32_t kr_vlan_encap(kr_packet_ctx_t *ctx, uint32_t hw_cap);
