// What the supervisor-record files share among themselves.
#pragma once
#include <cstdint>

#include "dpa_timer.h"
#include "krdovinfo_api.h"
#include "krtableagent.h"

uint32_t kr_dov_now(void);
dov_info *kr_dov_info_by_key(uint32_t key);
// Empties whichever of the data path's two in-band entries holds 'inband_mac'.
int kr_dov_clear_inband_entry(const uint8_t *inband_mac);
// The data path's call, as the agent runtime makes it.
int kr_dov_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size);
constexpr uint32_t KR_DOV_DPA_OUT = 1, KR_DOV_DPA_IN = 2, KR_DOV_DPA_INOUT = 3;
// The agent's clock, whole (it can be driven in tests).
dpa_time_t kr_dov_time_now(void);
// The data path's heartbeat indicator (operation 194): 0 while headless or
// inside the reconnect window.
int kr_dov_set_dp_heartbeat(uint32_t value);
