// The LACPDU codec (IEEE 802.1AX, slow-protocols subtype 1), one source built
// into both the agent and the data-path module: it writes the 110-byte data
// unit from its subtype on and checks and reads whole received frames. Its
// messages go to the log of the program it is built into, gated on
// kr_debug_print_kr_lacp_pdu_utils: 0x04 the refusals, 0x10 the decoded values.
// Locking: none; the codec keeps no state.
#pragma once

#include <cstdint>

extern uint32_t kr_debug_print_kr_lacp_pdu_utils;

constexpr uint32_t KR_LACP_FRAME_SIZE = 124;   // 14-byte MAC header and the 110-byte LACPDU
constexpr uint32_t KR_LACP_PDU_SIZE = 110;
constexpr uint32_t KR_LACP_PDU_OFF = 14;
static_assert(KR_LACP_PDU_OFF + KR_LACP_PDU_SIZE == KR_LACP_FRAME_SIZE);
constexpr uint8_t KR_LACP_MAC[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};
constexpr uint16_t KR_LACP_ETHERTYPE = 0x8809;

// Actor and partner state bits.
enum : uint8_t {
    KR_LACP_STATE_ACTIVITY = 0x01,
    KR_LACP_STATE_TIMEOUT = 0x02,
    KR_LACP_STATE_AGGREGATION = 0x04,
    KR_LACP_STATE_SYNC = 0x08,
    KR_LACP_STATE_COLLECTING = 0x10,
    KR_LACP_STATE_DISTRIBUTING = 0x20,
    KR_LACP_STATE_DEFAULTED = 0x40,
    KR_LACP_STATE_EXPIRED = 0x80,
};

// One actor or partner half in host order. The first 14 bytes (up to the
// state) are the identity that comparisons use; the codec takes and fills a
// pair, actor first.
struct kr_lacp_info_t {
    uint16_t sys_priority;
    uint8_t sys_mac[6];
    uint16_t key;
    uint16_t port_priority;
    uint16_t port_number;
    uint8_t state;
    uint8_t pad;
};
static_assert(sizeof(kr_lacp_info_t) == 16);

// Writes 'info' (actor, partner) as the data unit from its subtype on into
// 'out', whose 'length' must be 110; nothing is written otherwise. 0, or -1
// (the failing step's result).
int kr_lacp_encode_pdu(const kr_lacp_info_t info[2], uint8_t *out, uint32_t length);

// Checks a whole frame (124 bytes to 01:80:C2:00:00:02, ethertype 0x8809,
// subtype 1; a marker response refused, a marker request passed on to the
// body, whose information lengths must be 20) and fills 'info' (actor,
// partner). The information types are not read, so swapped halves decode in
// frame order. 'ltl' and 'direction' (0 "RX", else "TX") only name the frame
// in the trace. 0 or -1; on -1 'info' may be partly written.
int kr_lacp_decode_pdu(uint32_t ltl, uint32_t direction, const uint8_t *frame, uint32_t frame_length,
                       kr_lacp_info_t info[2]);

// Write and read one value at '*cursor', moving it and '*remaining' on by
// 'size': sizes 2, 4 and 8 are numbers converted between big-endian and host
// order, any other size is copied byte for byte. 0, or -1 for a null pointer,
// size 0 or too little room (nothing moves then).
int lacp_pkt_enc_val(uint8_t **cursor, uint32_t *remaining, const void *value, uint32_t size);
int lacp_pkt_dec_val(const uint8_t **cursor, uint32_t *remaining, void *out, uint32_t size);
// Reads one value of 'size' at 'in' into 'out' as lacp_pkt_dec_val does. 0 or -1.
int lacp_util_dec_val(const uint8_t *in, uint32_t size, void *out);
