// The segment row of a supervisor's cache: the overlay segments it
// configured, in a cached and a temporary (replayed) list keyed by software
// bridge domain, on a pool of their own; their reconciliation with the data
// path in batches at apply and switchover, and the delayed destruction of
// the segments not replayed, after the static-MAC row.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krdov_cache.h"

constexpr uint32_t KR_SEGMENT_LIST_MAX = 4096;   // segments a list holds
// The pool of one supervisor's two lists: a replay of its whole
// configuration beside the cached one.
constexpr uint32_t KR_SEGMENT_POOL_MAX = 2 * KR_SEGMENT_LIST_MAX;
constexpr uint32_t KR_SEGMENT_BATCH = 100;       // bridge domains per data-path call
// The number in the pool names: taken, then incremented, back to 0 at 1000000.
extern uint32_t mempool_name_counter;

// Sub types of a segment change (configuration type 17).
enum : uint32_t {
    KR_SEG_ADD = 39,
    KR_SEG_DELETE = 40,
    KR_SEG_SET_ID_ENCAP = 41,
    KR_SEG_CLEAR_ID = 42,
    KR_SEG_SET_GROUP = 43,
    KR_SEG_CLEAR_GROUP = 44,
    KR_SEG_SET_ENCAP = 45,
    KR_SEG_CLEAR_ENCAP = 46,
    KR_SEG_SET_FLOOD = 47,
    KR_SEG_CLEAR_FLOOD = 48,
    KR_SEG_SET_ALL = 49,
    KR_SEG_SET_FLAGS = 62,
};

// One change into the cached (list 1) or temporary (list 2) list: 0, or 1
// when it was not stored.
int kr_segment_cfg_set(kr_dov_cache_t *cache, const kr_segment_cfg_t *rec, uint32_t list, uint32_t sub_type);
// Programs every segment of 'src'; with 'move' each is moved into 'dst'.
int kr_apply_segment_config(kr_int32_list_t *dst, kr_int32_list_t *src, uint32_t move);
// Reconciles 'src' with 'dst' and the data path: changed and new segments
// programmed, and with 'alter' moved into 'dst'; segments of 'dst' that
// 'src' lacks marked for delayed deletion.
int kr_find_apply_segment_config(kr_int32_list_t *dst, kr_int32_list_t *src, uint32_t alter);
// Marks every segment of 'list' for delayed deletion. 0 or 1.
int kr_mark_segment_config(kr_int32_list_t *list);
// The bridge-domain record (172 bytes) of a segment.
void kr_segment_bd_record(const kr_segment_cfg_t *seg, uint8_t *rec);

// The heartbeat check of the batches and sweeps; tests count it.
extern int (*kr_segment_heartbeat_check)(uint32_t *last);

// Starts or stops the overlay agent's MAC-distribution timers as the data
// path has a bridge domain with MAC distribution or none; the lines go to
// 'log_word' (its level 128), a failed query's with 'tag' and 'fn'.
void kr_segment_macdistr_timers_sync(uint32_t log_word, const char *fn, const char *tag);

// ---- What these call in the overlay agent -----------------------------------------------

int vxlan_add_bd_version_table(uint32_t swbd);
void vxlan_remove_bd_version_table(uint32_t swbd);
int vxlan_bd_feature_change(uint32_t swbd, uint32_t seg_mode, uint32_t features);
int vxlan_start_macdistr_timers(void);
void vxlan_stop_macdistr_timers(void);
int is_macdistr_timers_running(void);
void vxlan_delete_bd_macs(uint32_t swbd, uint32_t check);
