// The data path's heap and pool usage operations: its own heaps and pools
// (operations 298 and 299) and the relay of the agent's heap usage to a tool
// (operation 610 waits for the agent's operation 611).
//
// Locking: kr_getheapusagelock guards the relay's state and the answer record;
// a requester waits with it released. One collection at a time.
#pragma once

#include <cstdint>
#include "krdpa_contract.h"

#include "krheap.h"   // the dump entries: KR_HEAP_DUMP_BATCH of KR_HEAP_DUMP_ENTRY_SIZE

// Log classes of the usage operations (0x10: the stale-collector note).
extern uint32_t kr_debug_print_krmem_api;

// Notification 30, the request to the agent: u32 count, u32 done, u64 the
// collection's number, the heap name (16 bytes), 48 bytes of zeros.
constexpr uint32_t KR_HEAP_USAGE_NOTIFY_TYPE = 30;
constexpr uint32_t KR_HEAP_USAGE_NOTIFY_SIZE = 80;

// How long a requester waits for the agent's answer.
constexpr uint64_t KR_HEAP_USAGE_WAIT_US = 10000000;

// Operation 298: the statistics record (104 bytes, in and out) of the heap
// after the one it names (the first for an empty name). 0; 3 after the last
// heap; 2 without a record.
int kr_get_heap_info(uint32_t ident, uint8_t *rec);

// Operation 299: the same over the memory pools (96-byte record).
int kr_get_mempool_info(uint32_t ident, uint8_t *rec);

// Operation 610, from a tool: asks the agent for its heap usage and waits up
// to 10 s for the answer, which replaces the request in 'rec'. 0 when
// answered; 3 while another collection runs (its offset in the instance
// field); 1 on failure, time-out or a collection in progress; 2 without a
// record. Blocks the calling thread; takes kr_getheapusagelock.
int kr_get_dpa_heap_usage(uint32_t ident, uint8_t *rec);

// Operation 611, from the agent: the answer of the collection in 'rec'. 0
// when handed to the waiting requester; 1 when nobody waits; 2 for another
// collection's answer or without a record. Takes kr_getheapusagelock.
int kr_set_dpa_heap_usage(uint32_t ident, const uint8_t *rec);
