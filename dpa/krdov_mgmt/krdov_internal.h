// What the supervisor-record files share among themselves.
#pragma once
#include <cstdint>

#include "krdovinfo_api.h"
#include "krtableagent.h"

uint32_t kr_dov_now(void);
dov_info *kr_dov_info_by_key(uint32_t key);
// Empties whichever of the data path's two in-band entries holds 'inband_mac'.
int kr_dov_clear_inband_entry(const uint8_t *inband_mac);
// The data path's call, as the agent runtime makes it.
int kr_dov_dpa(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size);
constexpr uint32_t KR_DOV_DPA_OUT = 1, KR_DOV_DPA_IN = 2, KR_DOV_DPA_INOUT = 3;
