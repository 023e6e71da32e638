// What the service data path's sources share among themselves: the node
// hash's buckets, the log statements of its two debug words, and the
// helpers that make its locks.
#pragma once

#include <cstdint>

#include "krlog.h"
#include "krsdp.h"
#include "vmkapi.h"

#define SDP_ERR(...) KR_LOG(kr_debug_print_lanyx, KR_LVL_LOG, __VA_ARGS__)
#define SDP_CFG(...) KR_LOG(kr_debug_print_lanyx, KR_LVL_INFO, __VA_ARGS__)
#define SDP_TRACE(...) KR_LOG(kr_debug_print_lanyx, KR_LVL_DEBUG, __VA_ARGS__)
#define SDPAPI_ERR(...) KR_LOG(kr_debug_print_lanyxapi, KR_LVL_LOG, __VA_ARGS__)
#define SDPAPI_CFG(...) KR_LOG(kr_debug_print_lanyxapi, KR_LVL_INFO, __VA_ARGS__)
#define SDPAPI_TRACE(...) KR_LOG(kr_debug_print_lanyxapi, KR_LVL_DEBUG, __VA_ARGS__)

// A chain node of the node hash; a bucket's list head is one whose next
// starts null.
struct kr_vns_vsn_hash_node_t {
    kr_vns_vsn_hash_node_t *next;
    kr_vns_vsn_hash_node_t **prev;   // the previous node's next field
    uint16_t index;
    uint16_t bd;
    uint32_t ip;
};

struct kr_vns_vsn_hash_bucket_t {
    kr_vns_vsn_hash_node_t *head;
    uint32_t count;
    vmk_Lock lock;   // reader/writer, rank 7
};
extern kr_vns_vsn_hash_bucket_t *kr_vns_sdp_vsn_hash_table;   // 64 buckets

constexpr uint32_t KR_VNS_LOCK_RANK = 7;

// A lock in kr_dp_lock_class named "rix_" and 'fn'. 0, or -1.
int kr_vns_lock_create(vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank);
void kr_vns_lock_destroy(vmk_Lock *lock);

// Re-arms the node's timer KR_VSN_TIMER_TICKS ahead under its lock; on
// success clears its traffic bit. The wheel's result.
int kr_vns_vsn_timer_rearm(uint32_t index);
// Removes the node's timer from the wheel under its lock.
void kr_vns_vsn_timer_stop(uint32_t index);
