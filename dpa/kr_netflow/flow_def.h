// Flow definitions: what a flow record holds and where. Only what the convert
// registry asks of a definition is declared so far; the definitions
// themselves are placeholders (placeholders_netflow.cpp) until they are
// built here.
#pragma once

#include <cstdint>

#include "flow_status.h"

struct flow_def_st;

// The offset or size of field 'id' in 'def'. 0 with *value set; 2 for a null
// definition or an id outside 1 to 176; 4 when the definition lacks it.
flow_status flow_def_get_field_offset(flow_def_st *def, uint32_t id, uint32_t *value);
flow_status flow_def_get_field_size(flow_def_st *def, uint32_t id, uint32_t *value);
