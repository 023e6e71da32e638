// The virtual-zone, SPAN and service-insertion rows of a supervisor's cache:
// tables of fixed slots in the cache context, each a cached and a temporary
// (replayed) copy, compared slot by slot at apply and switchover and
// programmed into the data path only where they differ.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdov_cache.h"

// ---- Virtual zones (configuration type 12) ------------------------------------------------

// op 338 counts a zone's members in one byte.
constexpr uint32_t KR_VSIM_MAX_MEMBERS = 255;
constexpr uint32_t KR_VSIM_FIRST_LTL = 16;   // member bit n: LTL 16 + n
// Sub types of a zone item: the zone, merged into the slot of its id; or the
// delete of the zone id, which frees that slot.
enum : uint32_t { KR_VSIM_SUB_ADD = 0, KR_VSIM_SUB_DELETE = 1 };

// The temporary table while 'replay', else the cached one.
kr_vsim_zone_t *kr_get_vsim_table(kr_dov_cache_t *cache, uint32_t replay);
// Merges 'value' into the slot of its zone id, or copies it into a free slot;
// its members then leave every other zone. 0, or -1 without a slot, for a
// zone that would pass KR_VSIM_MAX_MEMBERS, or a null argument.
int add_retrieve_valid_idx(kr_vsim_zone_t *table, const kr_vsim_zone_t *value);
// Frees the slot of 'zone_id'; 0, or -1 when the table does not hold it.
int kr_vsim_zone_remove(kr_vsim_zone_t *table, uint16_t zone_id);
// Frees the zones left without ports and members.
void krvsim_dpa_check_cache(kr_vsim_zone_t *table);
// Copies 'src' over 'dst' and leaves 'src' empty.
void kr_vsim_tbl_updt_cache(kr_vsim_zone_t *dst, kr_vsim_zone_t *src);
// -1, 0, 1 as a's zone id is smaller, equal, greater.
int kr_comp_vsim_cfg_entry(const void *a, const void *b);
// Unless both tables hold the same zones in any slot order (*equal tells
// which): deletes the zones of 'old_tbl' that 'new_tbl' does not hold (op
// 340), then sends every zone of 'new_tbl' (op 338).
int kr_prog_vsim_updates_cache(kr_vsim_zone_t *old_tbl, kr_vsim_zone_t *new_tbl, uint32_t *equal);
// The op 338 record of one zone (KR_VSIM_VZONE_REC_SIZE bytes).
void kr_vsim_zone_record(const kr_vsim_zone_t *zone, uint8_t *rec);

// ---- SPAN sessions (configuration type 13) -------------------------------------------------

enum : uint32_t {
    KR_SPAN_SUB_ADD_SSN = 27,
    KR_SPAN_SUB_REM_SSN = 28,
    KR_SPAN_SUB_ADD_SRC = 29,
    KR_SPAN_SUB_REM_SRC = 30,
    KR_SPAN_SUB_ADD_DST = 31,
    KR_SPAN_SUB_REM_DST = 32,
    KR_SPAN_SUB_ADD_FILTER = 33,
    KR_SPAN_SUB_REM_FILTER = 34,
};
constexpr uint32_t KR_SPAN_MAX_SESSION = 64;
constexpr uint32_t KR_SPAN_ERSPAN = 2;
// The pool names "span_cache_N" stay within the pool layer's 15 characters:
// N runs from 0 to 9999 and then starts again, passing over names in use.
constexpr uint32_t KR_SPAN_POOL_NUMBERS = 10000;
extern uint32_t kr_span_pool_name_counter;

// Value records (u32 words in the caller's memory): add session 9 words
// (session, destination, type, ERSPAN id, TTL, precedence, DSCP, MTU, header
// version); source 3 words (-, LTL, direction 1 rx, 2 tx, 3 both);
// destination 6 words (-, -, address, LTL, -, -); filter 2 words (-,
// direction 0 rx, 1 tx) and the 512-byte VLAN bitmap.
int kr_span_remove_dest(kr_span_session_t *table, uint32_t session, const void *value);
int kr_span_remove_source(kr_span_session_t *table, uint32_t session, const void *value);
void kr_span_ssn_clear(kr_span_session_t *rec);
void kr_span_cache_init_lists(kr_span_session_t *rec, kr_mempool_t *pool);
void kr_span_cache_destroy_lists(kr_span_session_t *rec);
void kr_span_cache_copy_list(kr_int32_list_t *dst, kr_int32_list_t *src);
void kr_span_tbl_copy_cache(kr_span_session_t *dst, kr_span_session_t *src);
// 0 when both hold the same keys, else -1.
int kr_span_comp_lists(kr_int32_list_t *a, kr_int32_list_t *b);
int kr_span_prog_cache_diff(kr_span_session_t *old_tbl, kr_span_session_t *new_tbl, uint32_t *equal);
int kr_span_program_ssn_data(kr_span_session_t *rec, uint32_t unprogram);
void kr_span_program_ssn_src_n_dsts(kr_span_session_t *rec, uint32_t unprogram);
void kr_span_program_ssn_filter(kr_span_session_t *rec, uint32_t unprogram);
// Removes 'ltl' as source and destination from every supervisor's cached
// sessions (the data path no longer has it as a destination). 0, or -1 when
// the supervisors cannot be listed.
int kr_remove_src_dest_from_span_cache(uint32_t ltl);

// ---- Service nodes (type 19) and service paths (type 20) ------------------------------------

constexpr uint32_t KR_VNS_VSN_COMPARED = 256;       // indexes 0 to 255
constexpr uint32_t KR_VNS_SVCPATH_COMPARED = 512;   // indexes 0 to 511
constexpr uint32_t KR_VNS_PROBE_FIRST_US = 6000000;

void kr_vns_vsn_tbl_clear(kr_vns_vsn_cfg_t *table);
void kr_vns_svcpath_tbl_clear(kr_vns_svcpath_cfg_t *table);
int kr_vns_vsn_prog_cache_diff(kr_vns_vsn_cfg_t *old_tbl, kr_vns_vsn_cfg_t *new_tbl, uint32_t *equal);
int kr_vns_svcpath_prog_cache_diff(kr_vns_svcpath_cfg_t *old_tbl, kr_vns_svcpath_cfg_t *new_tbl, uint32_t *equal);

// What the service-node row calls of the service-node agent: a node's
// version probe, sent now and then after 'delay_us' (every 60 s after that),
// and its end.
int kr_sdp_verprobe_start(uint32_t indx, uint32_t hw_bd, uint32_t ipaddr, uint32_t delay_us);
int kr_sdp_verprobe_stop(uint32_t indx);
