// The member side of the port-channel tables of a supervisor's cache.
#pragma once

#include <cstdint>

#include "krdov_cache.h"

// Copies the cached channel that holds uplink 'ltl' (272 bytes: words
// ifindex, global LTL, LTL, channel, then the 32 sub-group member bitmaps,
// bit = LTL - 17); -1 when none does.
int kr_get_pc_info_for_mbr_cache(mts_msg_t *msg, uint32_t ltl, kr_pc_cache_entry_t *record);
// The sub-group of 'record' whose bitmap holds 'ltl'; -1 with 32 when none.
int kr_pc_cache_get_mbr_sgid(const kr_pc_cache_entry_t *record, uint32_t ltl, uint32_t *sgid);
// Moves the member from one sub-group to another in the sender's cached
// channel; 0 on success.
int kr_pc_cfg_cache_update_sub_grp_mbrs(mts_msg_t *msg, uint32_t ltl, uint32_t old_sgid, uint32_t new_sgid);
