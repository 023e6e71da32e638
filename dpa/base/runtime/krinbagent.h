// The in-band agent: prepares the data path's in-band port (LTL 1) and its
// port-security twin (LTL 5) when the feature agents start, learns the
// supervisor's in-band MAC from the supervisor, and switches the in-band
// capture on and off at the supervisor's request. Its state lives in the data
// path and in the supervisor's record.
//
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "mts.h"

extern uint32_t kr_debug_print_krinbagent;

constexpr uint32_t MTS_OPC_INB_MAC_NOTIFY = 9050;
constexpr uint32_t MTS_OPC_INB_MAC_NOTIFY2 = 148509;
constexpr uint32_t MTS_OPC_INB_BEGIN_MONITOR = 9052;
constexpr uint32_t MTS_OPC_INB_END_MONITOR = 9053;

constexpr uint32_t KR_INB_LTL = 1;
constexpr uint32_t KR_INB_PS_LTL = 5;

// The MAC announcement: at least 12 bytes in (MAC at 0, a u32 echoed at 8),
// 284 bytes back. The capture requests: a u32 at 516, 528 bytes back.
// Native (little-endian) byte order.
constexpr uint32_t KR_INB_MAC_REQ_MIN = 12;
constexpr uint32_t KR_INB_MAC_RSP_SIZE = 284;
constexpr uint32_t KR_INB_MAC_RSP_STATUS = 0;
constexpr uint32_t KR_INB_MAC_RSP_MAC = 4;
constexpr uint32_t KR_INB_MAC_RSP_MAC2 = 10;
constexpr uint32_t KR_INB_MAC_RSP_COOKIE = 24;
constexpr uint32_t KR_INB_MAC_RSP_HOSTNAME = 28;
constexpr uint32_t KR_INB_HOSTNAME_SIZE = 256;
static_assert(KR_INB_MAC_RSP_HOSTNAME + KR_INB_HOSTNAME_SIZE == KR_INB_MAC_RSP_SIZE);
constexpr uint32_t KR_INB_MON_SIZE = 528;
constexpr uint32_t KR_INB_MON_WORD = 516;
static_assert(KR_INB_MON_WORD + 4 <= KR_INB_MON_SIZE);

// The in-band ports' interface indexes for a card.
constexpr uint32_t kr_inb_if_index(uint32_t card, uint32_t low)
{
    return ((((card & 0xFF) | 0xF000) << 8) | 0x15000000u) | low;
}
static_assert(kr_inb_if_index(2, 0x10) == 0x15F00210u);

int kr_inb_agent_init(void);
int kr_inb_agent_exit(void);
int kr_inb_agent_do_exit(int code);
int kr_inb_handle_mac_notify(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_inb_handle_begin_monitor(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_inb_handle_end_monitor(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// What the agent uses of the supervisor-connection and port agents (built
// elsewhere).
int kr_program_dov_inband_mac(mts_msg_t *msg, const uint8_t *mac);
int kr_pixm_set_cbl_state(mts_msg_t *msg, uint32_t ltl, uint32_t vlan, uint32_t state, uint32_t flags);
