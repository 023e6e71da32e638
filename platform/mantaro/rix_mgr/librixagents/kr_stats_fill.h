// Filling the port counters that travel to the supervisor from the data
// path's port statistics.
#pragma once

#include <cstdint>

#include "kr_stats_codecs.h"

// Words of the data path's port statistics block.
constexpr uint32_t KR_DP_PORT_STATS_WORDS = 23;

// Copies the 23 words 'words' into 'stats' as the supervisor reads them: the
// counters word for word, the four rates divided by 100.
void kr_stats_port_from_dp(kr_stats_port_t *stats, const uint64_t words[KR_DP_PORT_STATS_WORDS]);
