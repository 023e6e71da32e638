// The flow-monitoring status codes of the data path's flow caches and their
// names, which label the data path's session statistics. Plain data, linked
// by the agent and the data path alike.
#pragma once

#include <cstdint>

enum xty_status_en : uint32_t {
#define XTY_STATUS(name) name,
#include "xty_status.def"
    XTY_STATUS_MAX   // 41: the number of codes
};

// The names by code, "XTY_STATUS_SUCCESS" for 0 first.
extern const char *const xty_status_names[XTY_STATUS_MAX];

// The name of 'status', null for a code of 41 or above.
const char *xty_status_get_name(uint32_t status);
