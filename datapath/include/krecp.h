// ECP frame hand-off between the uplinks and the agent's edge virtual bridging
// station: frames the bridge sends to the station's address go to the agent
// as notification 34 in pieces, and the agent's frames leave on the uplink
// (and VLAN) it names, whether reception is on or not. The switch
// ecp_status is a plain word written by operation 769 and read per frame
// without a lock.
#pragma once

#include <cstdint>

#include "krbd.h"
#include "krdpa_contract.h"
#include "krpacket.h"
#include "krporttable.h"

extern uint32_t kr_debug_print_krecp;
extern __attribute__((visibility("hidden"))) uint32_t ecp_status;

constexpr uint16_t KR_ECP_ETHERTYPE = 0x8940;
constexpr uint32_t KR_ECP_MAX_FRAME = 1514;
constexpr uint32_t KR_DP_NOTIFY_ECP_PDU = 34;
// A piece: u32 LTL, u16 VLAN, u16 (bit 0 last piece, bits 1-15 data length), data.
constexpr uint32_t KR_ECP_NOTIF_HDR_SIZE = KR_ECP_REC_HEAD;
constexpr uint32_t KR_ECP_NOTIF_PIECE_DATA = KR_ECP_PIECE_DATA;
// Operation 761: u32 uplink LTL, u16 VLAN (0 native), u16 (bits 1-15 frame
// length L), the L-byte frame whose last 4 bytes take the module's trailer.
constexpr uint32_t KR_ECP_TX_HDR_SIZE = KR_ECP_REC_HEAD;
constexpr uint32_t KR_ECP_TRAILER_SIZE = 4;

// 1 consumed (the caller drops the frame), 0 not an ECP frame for the hand-off.
uint32_t kr_proc_ecp_pdu(kr_packet_ctx_t *ctx);
// The ingress stage's look: for any other ethertype one compare. The switch
// gates the bridge's frames only: an agent frame (LTL 16) is injected after
// its operation returned and may be switched when reception is off already,
// and must not be switched with its trailer.
inline uint32_t kr_ecp_input(kr_packet_ctx_t *ctx)
{
    if (ctx != nullptr && ctx->ethertype != KR_ECP_ETHERTYPE) return 0;
    if (kr_word_get(ecp_status) == 0 && (ctx == nullptr || ctx->src_ltl != KR_LTL_ARP)) return 0;
    return kr_proc_ecp_pdu(ctx);
}

int kr_ecp_protocol_status(uint32_t arg, const void *buf);             // 769
// 761: 0 once injected (a frame below the minimum padded to it); 2 for a
// record that does not hold its frame, 4 for an egress that is not an uplink
// in use.
int kr_ecp_tx_pdu(uint32_t arg, const void *record, uint32_t *size);
