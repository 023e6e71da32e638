// The port-channel tables of a supervisor's cache: eight slots of channels,
// each with its uplink members in 32 sub-groups, a cached and a temporary
// (replayed) table per supervisor; the slot choice against the data path's
// own channel table, the member changes with the per-port items they record,
// the comparison of two tables, the rebuild from the data path at insertion
// start, and the programming of a new table into the data path at apply and
// switchover.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdov_cache.h"
#include "krdpa_contract.h"

constexpr uint32_t KR_PC_FIRST_LTL = 561;
constexpr uint32_t KR_PC_FIRST_MEMBER = 17, KR_PC_LAST_MEMBER = 48;
constexpr uint32_t KR_PC_CACHE_SUB_GROUPS = 32;
constexpr uint32_t KR_PC_CACHE_SG_SLOTS = 8;   // members a sub-group holds
// The traffic counters a port's operations 45 and 136 read and write whole.
constexpr uint32_t KR_PC_PORT_STATS_SIZE = 184;

// Every entry of an 8-entry table free: channel 4096, the rest 0, empty
// member sets.
void kr_pc_tbl_init(kr_pc_cache_entry_t *table);
// Copies 'src' over 'dst', then frees every entry of 'src'.
void kr_pc_tbl_updt_cache(kr_pc_cache_entry_t *dst, kr_pc_cache_entry_t *src);
// -1, 0, 1 as a's channel number is below, equal to or above b's.
int kr_comp_pc_cfg_entry(const kr_pc_cache_entry_t *a, const kr_pc_cache_entry_t *b);
uint32_t kr_num_pce_members_cache(const kr_pc_cache_entry_t *e);
// The slot of 'channel' in 'table', the data path's own slot first. 0 with
// *slot and *ltl (8 and 0 when none was found, or with 'allocate' none was
// free); -1 when the table and the data path disagree or an argument is
// missing. A slot found or allocated is written into the table.
int kr_get_pce_lltl_for_channel_cache(kr_pc_cache_entry_t *table, uint32_t channel, uint32_t allocate,
                                      uint32_t *slot, uint32_t *ltl);
// Removes uplink 'ltl' from 'e' (the sub-group that holds it, whichever
// 'sgid' names); with a message the member's channel LTL item records 0,
// without one its node is reset directly. The entry is freed after its last
// member. The answer of the member's item update (0 without one), -1 for bad
// arguments.
int kr_pc_mem_del_cache(kr_dov_cache_t *cache, uint32_t replay, kr_pc_cache_entry_t *e, uint32_t ltl,
                        uint32_t sgid, mts_msg_t *msg);
// Frees the interface node of a member-less entry's channel LTL.
void kr_cleanup_pc_intf_node(kr_pc_cache_entry_t *e, kr_dov_cache_t *cache);
// The Cache diff: true when 'a' and 'b' hold the same channels with the same
// interface indexes and members, whatever their slots and global LTLs. The
// sorted, renumbered copies go to 'sa' and 'sb' when given.
bool kr_pc_tbl_equal(const kr_pc_cache_entry_t *a, const kr_pc_cache_entry_t *b, kr_pc_cache_entry_t *sa = nullptr,
                     kr_pc_cache_entry_t *sb = nullptr);
// Makes the data path's channels those of 'new_tbl' (rebuilding them all
// when it differs from 'old_tbl'), counters carried over. 0; 1 when the data
// path did not answer for a channel; -1 for a missing argument. *equal is 1
// when nothing was programmed.
int kr_prog_pc_updates_cache(const kr_pc_cache_entry_t *old_tbl, kr_pc_cache_entry_t *new_tbl, uint32_t *equal,
                             kr_dov_cache_t *cache);
// Creates one channel of a used entry with members in the data path. 0, or
// -1 when it could not be created (what was done is undone).
int kr_config_channel_cache(const kr_pc_cache_entry_t *e);
// Subtracts the counters of the joined members 'e' holds from its channel's
// base (operation 504), so that the channel's totals do not count what they
// carried before they joined. 0; 1 when the channel's slot or LTL cannot be
// read again; -1 when its slot or members cannot be read.
int kr_program_pc_stats_add_members_cache(const kr_pc_cache_entry_t *e);
// Removes uplink 'ltl' from its channel in every supervisor's cached table
// (an uplink whose link went down or that was detached). 0; -1 when the
// supervisors cannot be listed.
int kr_check_and_remove_from_pc_cache(uint32_t ltl, uint32_t flags);
// A channel's entry as the queries copy it out: 272 bytes, u32 interface
// index, global LTL, channel LTL, channel number, then per sub-group the u32
// size 4 and 4 bytes of member bits (bit n: LTL 17 + n), little-endian.
constexpr uint32_t KR_PC_CACHE_ENTRY_REC_SIZE = 272;
void kr_pc_cache_entry_encode(const kr_pc_cache_entry_t *e, uint8_t *rec);

// ---- What these call in other agents --------------------------------------------------

int kr_cleanup_port_channel(uint32_t pc_ltl);
int kr_qos_pc_member_delete_notify_handler(mts_msg_t *msg, uint32_t pc_ltl, uint32_t member_ltl);
void kr_qos_interface_state_chg(uint32_t ltl);
