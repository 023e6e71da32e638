// The EVB agent: the supervisor switches edge virtual bridging on and off for
// the host (opcode 0x45C01), sets the station's timers and the destination
// of its PDUs (0x45C02) and asks for a VSI's or the ECP session's state
// (0x45C03); the agent starts and stops ECP and VDP with it and keeps the
// uplinks the port agent marked as relay candidates. The VDP agent's and
// the relay election's entries the rest of the agent calls are here too.
//
// Locking: none; the agent's main thread.
#pragma once

#include <cstdint>

#include "krevb_api.h"
#include "mts.h"
#include "rix_agents_evb_codecs.h"

constexpr uint32_t MTS_OPC_EVB_STATUS = 0x45C01;
constexpr uint32_t MTS_OPC_EVB_PARAMS = 0x45C02;
constexpr uint32_t MTS_OPC_EVB_CMD = 0x45C03;

constexpr uint32_t KR_EVB_STATE_ON = 1, KR_EVB_STATE_OFF = 2;
constexpr uint32_t KR_EVB_URP_CACHE_SIZE = 49;   // LTL 0 to 48
extern uint8_t evb_urp_config_cache[KR_EVB_URP_CACHE_SIZE];
extern uint32_t kr_debug_print_kr_vdp_agent;

// How the show replies leave (kr_agent_send_response; tests keep them).
extern int (*kr_evb_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);

int kr_evb_agent_init(void);
int kr_evb_agent_exit(void);
int kr_evb_handle_evb_status_notification(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_evb_params_set(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
void kr_evb_show_urp_info(void);

// ---- The VDP agent (krvdp_agent.cpp) -----------------------------------------------------------
int kr_vdp_agent_init(void);
int kr_vdp_agent_exit(int code);
int kr_vdp_set_evb_parameter(uint8_t rwd, uint8_t rka);
int kr_vdp_ipdb_notify_handler(void *data);
// The supervisor's record of the VSI of 'ltl' (cleared first); 0, or 1 when
// there is no VSI or no command.
int kr_vdp_prepare_vsi_info(uint32_t ltl, rix_agents_evb_stn_vsi_info_data_t *out);
int krvdp_show_vsi_info(uint32_t ltl);
// ---- The relay election (krvdp_urp.cpp) --------------------------------------------------------
void kr_vdp_show_urp_info(uint32_t ltl);
