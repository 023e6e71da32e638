// What the service data path's sources share among themselves: the node
// hash's buckets, the log statements of its two debug words, and the
// helpers that make its locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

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

// Byte counts a frame made in a few of N slots, folded into 64-bit counters.
// The block is read eight bytes at a time, each load written out, so a block
// of zeros costs a few loads and the caller takes its lock only when
// something was counted. Word 'W' of the block; the last holds the N % 8
// bytes past the whole words.
template <uint32_t N, uint32_t W>
inline uint64_t kr_vns_count_word(const uint8_t *block)
{
    uint64_t word = 0;
    memcpy(&word, block + W * 8, W < N / 8 ? 8 : N % 8);
    return word;
}

template <uint32_t N, uint32_t... W>
inline bool kr_vns_counts_any(const uint8_t *block, std::integer_sequence<uint32_t, W...>)
{
    return (kr_vns_count_word<N, W>(block) | ...) != 0;
}
template <uint32_t N>
inline bool kr_vns_counts_any(const uint8_t *block)
{
    return kr_vns_counts_any<N>(block, std::make_integer_sequence<uint32_t, (N + 7) / 8>{});
}

template <uint32_t N, uint32_t W>
inline void kr_vns_counts_add_word(uint64_t *counters, const uint8_t *block)
{
    uint64_t word = kr_vns_count_word<N, W>(block);
    while (word != 0) {
        const uint32_t bit = (uint32_t)__builtin_ctzll(word) & ~7u;
        counters[W * 8 + bit / 8] += (word >> bit) & 0xFF;
        word &= ~(0xFFull << bit);
    }
}
template <uint32_t N, uint32_t... W>
inline void kr_vns_counts_add(uint64_t *counters, const uint8_t *block, std::integer_sequence<uint32_t, W...>)
{
    (kr_vns_counts_add_word<N, W>(counters, block), ...);
}
// Adds each counted byte to its counter; the caller holds the counters' lock.
template <uint32_t N>
inline void kr_vns_counts_add(uint64_t *counters, const uint8_t *block)
{
    kr_vns_counts_add<N>(counters, block, std::make_integer_sequence<uint32_t, (N + 7) / 8>{});
}
