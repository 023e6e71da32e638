// The supervisor's beacon configuration (stored in its cache, programmed into
// the data path when the cache says so) and the beacon state answer built from
// the data path's asymmetric port channels.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdov_cache.h"
#include "mts.h"

struct rix_mgr_beacon_state_req_t;
struct rix_mgr_beacon_state_resp_t;

constexpr uint32_t MTS_OPC_BEACON_CFG = 148521;
constexpr uint32_t MTS_OPC_BEACON_GET_STATE = 148529;
constexpr uint32_t KR_BEACON_APPLIED = 0x20, KR_BEACON_FAILED = 0x40;


int kr_beacon_cfg_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_beacon_cfg_update_req(mts_msg_t *msg, uint32_t opcode, const rix_mgr_beacon_cfg_t *cfg);
int kr_beacon_get_state_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_beacon_get_state_req(mts_msg_t *msg, uint32_t opcode, const rix_mgr_beacon_state_req_t *query,
                            rix_mgr_beacon_state_resp_t **answer);
