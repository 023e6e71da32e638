// The checks the whole flow library shares: the texts of its status codes
// and the validity of object names and descriptions.
#pragma once

#include <cstdint>

#include "flow_status.h"

constexpr uint32_t FLOW_NAME_MAX = 40;   // characters of an object name
constexpr uint32_t FLOW_DESC_MAX = 80;   // characters of a description

// The status's text; "Invalid failure code" outside 0 to 17.
const char *flow_status_to_string(uint32_t status);
// The same texts under the monitoring agent's name.
const char *kr_nf_flow_status_to_string(uint32_t status);

// 1 for 1 to 40 characters, each a letter, a digit or one of "- _@.()[]{}";
// 0 otherwise, also for a null name.
uint32_t flow_name_is_valid(const char *name);

// 1 for 1 to 80 characters of any kind; 0 otherwise, also for null.
uint32_t flow_desc_is_valid(const char *desc);

// The length of 's', at most 'max'; 0 for null.
uint32_t flow_strnlen(const char *s, uint32_t max);
