// The agent's packet descriptors and packet buffers: every frame the agent's
// transport reads, builds or sends is a descriptor from the "uspace packet"
// pool pointing at a zero-filled buffer of the "Platform PKT" heap.
//
// Locking: none. Descriptors, queues and buffers are used on the agent's main
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krheap.h"
#include "krmempool.h"

extern uint32_t kr_debug_print_krupacket;

// One frame. The pointers into the buffer are kept as the transport moves
// through the headers; the descriptor is widened from its 32-bit form, so its
// size is that of the structure, not 48 bytes.
struct kr_upacket_t {
    kr_upacket_t *nxt;         // queue link; null while in no queue
    uint32_t reserved;
    uint32_t length;           // bytes of frame data from data_start
    uint8_t replica;           // 1 in a copy made by kr_replicate_upacket
    uint32_t refcount;         // 1 when taken from the pool
    uint32_t flags;            // KR_UPACKET_OWN_MAC_HDR
    uint8_t *data_start;       // first byte of frame data
    uint8_t *network_start;    // the AIPC header
    uint8_t *mac_start;        // the 802.3 header
    void *dev;                 // the AIPC device the frame came from or goes to
    uint8_t *pkt;              // the buffer, from kr_platform_packet_heap
    uint32_t pkt_size;         // bytes of the buffer
};

// mac_start points at a block of kr_agent_heap that this descriptor owns.
constexpr uint32_t KR_UPACKET_OWN_MAC_HDR = 0x1;

constexpr uint32_t KR_UPACKET_POOL_MAX = 2000;
constexpr uint32_t KR_UPACKET_POOL_PREALLOC = 200;

struct kr_upacket_queue_t {
    kr_upacket_t *head;
    kr_upacket_t *tail;
    uint32_t count;
};

extern kr_mempool_t *kr_upacket_pool;
extern kr_heap_t *kr_platform_packet_heap;

// The descriptor pool "uspace packet" (2000 at most, 200 made in advance).
// init: 0, or -1 when it cannot be created. exit: destroys it; -1 (an
// assertion) when there is none.
int kr_upacket_pool_init(void);
int kr_upacket_pool_exit(void);
int kr_upacket_init(void);
int kr_upacket_exit(void);

// A zeroed descriptor with refcount 1, growing the pool by a page when it is
// empty; null when the pool is at its limit.
kr_upacket_t *kr_alloc_upacket(void);
// Returns a descriptor to the pool (and the 802.3 header copy it owns); its
// buffer is not released.
void kr_free_upacket(kr_upacket_t *pak);
// A new descriptor with a copy of the buffer whose pointers sit at the same
// offsets in the copy; null when either cannot be had.
kr_upacket_t *kr_replicate_upacket(kr_upacket_t *pak);
// Releases the buffer (when there is one) and the descriptor.
void kr_upacket_release(kr_upacket_t *pak);

// Queues. None of them allocates.
void kr_upacket_queue_init(kr_upacket_queue_t *q);
// Appends at the tail; ignored for the tail itself or a linked descriptor.
void kr_upacket_enqueue(kr_upacket_queue_t *q, kr_upacket_t *pak);
// Removes and returns the head; null for a null or empty queue.
kr_upacket_t *kr_upacket_dequeue(kr_upacket_queue_t *q);
// Puts 'pak' at the head; ignored when it is linked.
void kr_upacket_requeue(kr_upacket_t *pak, kr_upacket_queue_t *q);
// Inserts 'epak' right before 'ppak', or at the head when 'ppak' is null.
// Refused with a log line when 'epak' is linked or 'ppak' is not in 'q'.
void kr_upacket_insqueue(kr_upacket_t *ppak, kr_upacket_t *epak, kr_upacket_queue_t *q);
// Releases every descriptor with its buffer and empties the queue.
void kr_upacket_queue_purge(kr_upacket_queue_t *q);
kr_upacket_t *kr_upacket_queue_head(const kr_upacket_queue_t *q);
kr_upacket_t *kr_upacket_queue_tail(const kr_upacket_queue_t *q);
uint32_t kr_upacket_queue_len(const kr_upacket_queue_t *q);
int kr_upacket_queue_empty(const kr_upacket_queue_t *q);

// The buffer heap "Platform PKT" (limit 4,096,000 bytes). init: 0 or -1.
// exit: destroys it with force; -1 (an assertion) when there is none.
int kr_platform_packet_heap_init(void);
int kr_platform_packet_heap_exit(void);
// A zero-filled buffer of 'size' bytes, or null.
uint8_t *kr_platform_alloc_packet(uint32_t size);
// Frees a buffer; null is ignored.
void kr_platform_free_packet(uint8_t *buffer);
// A buffer of length + 16 bytes with the first 'length' bytes of 'buffer' and
// 16 zero bytes behind; null for a null buffer or when the heap is exhausted.
uint8_t *kr_platform_copy_packet(const uint8_t *buffer, uint32_t length);
uint8_t *kr_platform_clone_packet(const uint8_t *buffer, uint32_t length);
