// The data path's kernel services over the kernel API: the module's heaps and
// timer queue, and the request record of the netqueue filter helper. The
// functions themselves are declared in kr_platform.h and kr_platform_dp.h.
#pragma once

#include <cstdint>

#include "kr_platform.h"
#include "vmkapi.h"

// Log classes of the kernel services (0x10 trace, 0x80 internal errors).
extern uint32_t kr_debug_print_krvmk;
// Log classes of the packet layer; the helper notification reports through it.
extern __attribute__((visibility("hidden"))) uint32_t kr_debug_print_krskb;   // tested per frame

// The module's default heap "dravik_default_heap" and its one timer queue,
// made at module load (VMK_INVALID_HEAP_ID / null until then). Every timer of
// the module runs on kr_timer_queue.
extern vmk_HeapID dravik_default_heap;
extern vmk_TimerQueue kr_timer_queue;

// The page heap "RIX_mempool", null until the platform starts.
extern vmk_HeapID kr_mempool_heap;

constexpr uint32_t KR_PLATFORM_PAGE_SIZE = 4096;
constexpr uint32_t KR_MEMPOOL_HEAP_INITIAL = 0x20000;
constexpr uint32_t KR_MEMPOOL_HEAP_MAX = 0x6000000;

// What the netqueue filter helper is handed (from dravik_default_heap).
struct kr_netqueue_filter_req_t {
    uint32_t uplink_ltl;
    uint32_t veth_ltl;
    uint8_t mac[6];
    uint32_t set;
};

// Runs on rq9v's helper world: applies or removes the filter the request
// names, then frees the request. 0, or -1 (each failure logged).
void kr_netqueue_filter_helper(void *request);
