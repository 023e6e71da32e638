// The supervisor-bound wrapping of frames that leave through the in-band port
// (LTL 1, or 5 for port security) and of frames the supervisor sends to it:
// an 802.3 header, an LLC/SNAP marker with protocol 0x0115 and a 32-byte
// header carrying the global source and destination, VLAN, type, status and a
// CRC. Also the wrapping of frames the data path fabricates (IGMP queries) and
// the split of big IGMPv3 reports.
//
// The functions run in the caller's stage context on the one packet context
// given; they read the multiplexer table and the port table and take one
// bridge domain's lock (decapsulation of IGMP for a port-channel member).
// Results: 1 success, -1 failure (the caller drops the frame).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krpacket.h"

extern uint32_t kr_debug_print_krdbus;

constexpr uint16_t KR_INBAND_ETHERTYPE = 0x0115;
constexpr uint32_t KR_DBUS_SNAP_LEN = 22;
constexpr uint32_t KR_DBUS_HDR_LEN = 32;
constexpr uint32_t KR_DBUS_ENCAP_LEN = KR_DBUS_SNAP_LEN + KR_DBUS_HDR_LEN;
static_assert(KR_DBUS_ENCAP_LEN == 54);
constexpr uint32_t KR_DBUS_SPLIT_THRESHOLD = 1404;
constexpr uint32_t KR_DBUS_PSEC_TRUNC_LEN = 1458;
constexpr uint32_t KR_LTL_DROP_INDEX = 0;

enum : uint8_t {
    KR_DBUS_TYPE_INBAND = 1,
    KR_DBUS_TYPE_CAPTURE = 2,
    KR_DBUS_TYPE_SPAN = 3,
};
constexpr uint8_t KR_DBUS_STATUS_DIRECTED = 0;
constexpr uint8_t KR_DBUS_STATUS_FLOOD = 1;
constexpr uint8_t KR_DBUS_VERSION = 1;

// Stage masks of a copy queued by the wrapping (second supervisor, IGMP split).
constexpr uint32_t KR_DBUS_COPY_STAGES = 0x40240080;
constexpr uint32_t KR_DBUS_COPY_LIST_STAGES = 0x40000000;

// The 32-byte header as its fields. On the wire eight 32-bit big-endian words:
// 0 source_ltl, 1 dst_ltl, 2 id, 3 cos_field (bits 0-3), cos_type (4-7),
// dbus_type (8-11), frame_status (12-19), version (20-23), bndl_port (24-27),
// rbh (28-31), 4 source_vlan (0-11), sequence_num (12-15), frame_len (16-31),
// 5 tv_sec, 6 tv_usec, 7 the CRC in bits 0-15 (16-31 must be 0).
struct kr_dbus_hdr_t {
    uint32_t source_ltl;
    uint32_t dst_ltl;
    uint32_t id;
    uint8_t cos_field;
    uint8_t cos_type;
    uint8_t dbus_type;
    uint8_t frame_status;
    uint8_t version;
    uint8_t bndl_port;
    uint8_t rbh;
    uint16_t source_vlan;
    uint8_t sequence_num;
    uint16_t frame_len;
    uint32_t tv_sec;
    uint32_t tv_usec;
    uint32_t crc_word;   // word 7 whole
};

void kr_dbus_hdr_to_words(const kr_dbus_hdr_t *hdr, uint32_t words[8]);
void kr_dbus_hdr_from_words(const uint32_t words[8], kr_dbus_hdr_t *hdr);
void kr_dbus_hdr_encode(const kr_dbus_hdr_t *hdr, uint8_t out[KR_DBUS_HDR_LEN]);
void kr_dbus_hdr_decode(const uint8_t in[KR_DBUS_HDR_LEN], kr_dbus_hdr_t *hdr);
// CRC-16/MODBUS over words 0 to 6, each least significant byte first, and two
// zero bytes for the CRC half of word 7.
uint16_t kr_dbus_hdr_crc(const uint32_t words[8]);
uint16_t kr_dbus_crc16(const uint8_t *data, size_t len);

// Wrapping for the supervisor: in-band (type 1), capture (2), SPAN (3).
int kr_dbus_inband_encap(kr_packet_ctx_t *ctx);
int kr_dbus_capture_encap(kr_packet_ctx_t *ctx);
int kr_dbus_span_encap(kr_packet_ctx_t *ctx);
// Chooses the supervisor (or both for the HVR address) and wraps.
int kr_dbus_encap(kr_packet_ctx_t *ctx, uint32_t type);
// Wraps the context's frame for multiplexer entry 'entry' (0 primary).
int kr_dbus_encap_mux(kr_packet_ctx_t *ctx, uint32_t type, uint32_t entry);
// Writes the 22 outer bytes in front of the header.
int kr_dbus_snap_encap(kr_packet_ctx_t *ctx, uint32_t entry);
// The whole 54-byte wrapping in 'buf' (at least 54 bytes, zeroed by the
// caller) for a frame of 'len' bytes the data path built itself.
int kr_dbus_injected_encap(uint8_t *buf, uint32_t len, uint32_t src_ltl, uint32_t dst_ltl, uint32_t vlan,
                           uint32_t status);
// Checks and removes the wrapping of a frame addressed to the MAC of 'ltl'
// and sets the context's LTLs and VLAN from the header.
int kr_dbus_decap(kr_packet_ctx_t *ctx, uint32_t ltl);
// Checks the outer 22 bytes only.
int kr_dbus_snap_decap(kr_packet_ctx_t *ctx, uint32_t ltl);
// The context follows its new frame: MACs from the frame, CoS and parse state cleared.
void kr_dbus_context_update(kr_packet_ctx_t *ctx);
// A copy of 'pkt' with 'n' bytes of headroom in front and the length raised
// by n; 'pkt' is released. Null when no copy can be had ('pkt' kept).
vmk_PktHandle *kr_platform_dbus_encap(vmk_PktHandle *pkt, uint32_t n);
// Makes the packet writable (a copy replaces it, 'pkt' released) and removes
// its first 'n' bytes. Null on failure, with every packet involved released
// (so the caller only forgets its reference).
vmk_PktHandle *kr_platform_dbus_decap(vmk_PktHandle *pkt, uint32_t n);
// Splits an IGMPv3 report of 8-byte group records in two halves, the second
// queued as a context of its own. Anything else is left whole.
void kr_split_igmp_v3_report(kr_packet_ctx_t *ctx);
