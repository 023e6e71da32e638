// The SPAN agent: the supervisor's mirroring sessions (local and encapsulated
// remote), their VLAN filters, sources and destinations carried to the data
// path through the sender's configuration cache, the mirroring port LTL 3
// prepared at start, the clean-up of every session and the removal of one
// LTL from every session when a port goes.
//
// The agent keeps no session state of its own: sessions live in the data
// path and in each supervisor's cache, which says whether a change is to be
// programmed now.
//
// Concurrency: everything runs on the agent's main thread.
#pragma once

#include <cstdint>

#include "mts.h"

constexpr uint32_t MTS_OPC_SPAN_ERSPAN_SRC_SSN_HW_PRG = 34826;
constexpr uint32_t MTS_OPC_SPAN_SSN_HW_PRG = 34832;
constexpr uint32_t MTS_OPC_SPAN_SSN_FILTER_PRG = 34833;
constexpr uint32_t MTS_OPC_SPAN_SSN_IF_HW_PRG = 34834;

constexpr uint32_t KR_SPAN_AGENT_LTL = 3;
constexpr uint32_t KR_SPAN_AGENT_IF_INDEX = 0x15F00020;   // | card number << 8

// How the handlers' replies leave (kr_agent_send_response); tests put their own here.
extern int (*kr_span_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);

// Prepares LTL 3 (VLAN, bridge domain, forwarding, interface index, MAC and
// its static entry) and installs the four handlers: 0, or 1 after a failed
// step, with the staged exit run from that step's stage.
int kr_span_agent_init(void);
// The staged exit from stage 0: 0.
int kr_span_agent_exit(void);
// Stage 0 removes the handlers; stages 0 to 4 destroy the mirroring VLAN's
// bridge domain; 5 and 6 do nothing. 0 for stage 0, else 1.
int kr_span_agent_do_exit(int stage);

// The handlers: each sends its reply itself and returns 0.
int kr_span_handle_ssn_if_hw_prg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_span_handle_ssn_hw_prg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_span_handle_ssn_filter_prg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_span_handle_erspan_src_ssn_hw_prg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// Module reset and a supervisor's insertion: with 'flag' set every session
// leaves the data path (operation 246).
void kr_spanagent_cleanup(uint32_t flag);
// A port that goes: no longer a destination in the data path (operation
// 671), and no source or destination of any supervisor's cached session.
void kr_span_agent_explicit_src_dest_remove(uint32_t ltl);
