// The agent's packet descriptors, their queues and the packet buffers.
#include "kr_upacket.h"

#include <cstring>

#include "krlog.h"

uint32_t kr_debug_print_krupacket = KR_DEBUG_DEFAULT;

kr_mempool_t *kr_upacket_pool = nullptr;
kr_heap_t *kr_platform_packet_heap = KR_HEAP_NULL;

int kr_upacket_pool_init(void)
{
    kr_upacket_pool = kr_mempool_create("uspace packet", sizeof(kr_upacket_t));
    if (kr_upacket_pool == nullptr) return -1;
    kr_mempool_set_max(kr_upacket_pool, KR_UPACKET_POOL_MAX);
    kr_mempool_prealloc(kr_upacket_pool, KR_UPACKET_POOL_PREALLOC);
    return 0;
}

int kr_upacket_pool_exit(void)
{
    if (KR_ASSERT_FAILS(kr_upacket_pool != NULL)) return -1;
    kr_mempool_destroy(kr_upacket_pool);
    kr_upacket_pool = nullptr;
    return 0;
}

int kr_upacket_init(void) { return kr_upacket_pool_init(); }
int kr_upacket_exit(void) { return kr_upacket_pool_exit(); }

kr_upacket_t *kr_alloc_upacket(void)
{
    if (kr_upacket_pool == nullptr) return nullptr;
    // kr_mempool_alloc adds a page itself when the free list is empty.
    auto *pak = static_cast<kr_upacket_t *>(kr_mempool_alloc(kr_upacket_pool));
    KR_LOG(kr_debug_print_krupacket, KR_LVL_DEBUG, "kr_alloc_upacket %p", static_cast<void *>(pak));
    if (pak == nullptr) return nullptr;
    memset(pak, 0, sizeof *pak);
    pak->refcount = 1;
    return pak;
}

void kr_free_upacket(kr_upacket_t *pak)
{
    if (pak == nullptr) return;
    KR_LOG(kr_debug_print_krupacket, KR_LVL_DEBUG, "kr_free_upacket %p", static_cast<void *>(pak));
    if ((pak->flags & KR_UPACKET_OWN_MAC_HDR) != 0) {
        if (kr_agent_heap != KR_HEAP_NULL && pak->mac_start != nullptr) kr_heap_free(kr_agent_heap, pak->mac_start);
        pak->mac_start = nullptr;
        pak->flags &= ~KR_UPACKET_OWN_MAC_HDR;
    }
    pak->nxt = nullptr;
    kr_mempool_free(kr_upacket_pool, pak);
}

void kr_upacket_release(kr_upacket_t *pak)
{
    if (pak == nullptr) return;
    kr_platform_free_packet(pak->pkt);
    pak->pkt = nullptr;
    kr_free_upacket(pak);
}

static uint8_t *moved(uint8_t *p, const uint8_t *from, uint8_t *to)
{
    return p == nullptr ? nullptr : to + (p - from);
}

kr_upacket_t *kr_replicate_upacket(kr_upacket_t *pak)
{
    if (pak == nullptr) return nullptr;
    kr_upacket_t *copy = kr_alloc_upacket();
    if (copy == nullptr) {
        KR_LOG(kr_debug_print_krupacket, KR_LVL_LOG, "DPA_PKT_ERR kr_replicate_upacket: kr_alloc_upacket returned NULL");
        return nullptr;
    }
    copy->pkt = kr_platform_copy_packet(pak->pkt, pak->pkt_size);
    if (copy->pkt == nullptr) {
        KR_LOG(kr_debug_print_krupacket, KR_LVL_LOG,
               "DPA_PKT_NULL kr_replicate_upacket: kr_platform_copy_upacket returned NULL");
        kr_free_upacket(copy);
        return nullptr;
    }
    copy->length = pak->length;
    copy->pkt_size = pak->pkt_size;
    copy->dev = pak->dev;
    copy->replica = 1;
    copy->data_start = moved(pak->data_start, pak->pkt, copy->pkt);
    copy->network_start = moved(pak->network_start, pak->pkt, copy->pkt);
    // An 802.3 header copy owned by the source lives outside its buffer:
    // the copy points into its own buffer only.
    if ((pak->flags & KR_UPACKET_OWN_MAC_HDR) == 0) copy->mac_start = moved(pak->mac_start, pak->pkt, copy->pkt);
    return copy;
}

// ---- Queues ----------------------------------------------------------------

void kr_upacket_queue_init(kr_upacket_queue_t *q)
{
    if (q == nullptr) return;
    q->head = q->tail = nullptr;
    q->count = 0;
}

void kr_upacket_enqueue(kr_upacket_queue_t *q, kr_upacket_t *pak)
{
    if (q == nullptr || pak == nullptr || pak == q->tail || pak->nxt != nullptr) return;
    if (q->tail == nullptr)
        q->head = pak;
    else
        q->tail->nxt = pak;
    q->tail = pak;
    q->count++;
}

kr_upacket_t *kr_upacket_dequeue(kr_upacket_queue_t *q)
{
    if (q == nullptr || q->head == nullptr) return nullptr;
    kr_upacket_t *pak = q->head;
    q->head = pak->nxt;
    if (q->head == nullptr) q->tail = nullptr;
    pak->nxt = nullptr;
    q->count--;
    return pak;
}

void kr_upacket_requeue(kr_upacket_t *pak, kr_upacket_queue_t *q)
{
    if (q == nullptr || pak == nullptr || pak->nxt != nullptr || pak == q->tail) return;
    pak->nxt = q->head;
    q->head = pak;
    if (q->tail == nullptr) q->tail = pak;
    q->count++;
}

void kr_upacket_insqueue(kr_upacket_t *ppak, kr_upacket_t *epak, kr_upacket_queue_t *q)
{
    if (q == nullptr || epak == nullptr) return;
    if (epak->nxt != nullptr || epak == q->tail) {
        KR_LOG(kr_debug_print_krupacket, KR_LVL_LOG, "DPA_PKT_NULL kr_upacket_insqueue failed, epak->nxt != NULL");
        return;
    }
    if (ppak == nullptr || ppak == q->head) {
        epak->nxt = q->head;
        q->head = epak;
        if (q->tail == nullptr) q->tail = epak;
        q->count++;
        return;
    }
    for (kr_upacket_t *p = q->head; p != nullptr; p = p->nxt) {
        if (p->nxt == ppak) {
            epak->nxt = ppak;
            p->nxt = epak;
            q->count++;
            return;
        }
    }
    KR_LOG(kr_debug_print_krupacket, KR_LVL_LOG, "DPA_PKT_NULL kr_upacket_insqueue failed, ppak not found");
}

void kr_upacket_queue_purge(kr_upacket_queue_t *q)
{
    if (q == nullptr) return;
    kr_upacket_t *p = q->head;
    while (p != nullptr) {
        kr_upacket_t *next = p->nxt;
        p->nxt = nullptr;
        kr_upacket_release(p);
        p = next;
    }
    kr_upacket_queue_init(q);
}

kr_upacket_t *kr_upacket_queue_head(const kr_upacket_queue_t *q) { return q == nullptr ? nullptr : q->head; }
kr_upacket_t *kr_upacket_queue_tail(const kr_upacket_queue_t *q) { return q == nullptr ? nullptr : q->tail; }
uint32_t kr_upacket_queue_len(const kr_upacket_queue_t *q) { return q == nullptr ? 0 : q->count; }
int kr_upacket_queue_empty(const kr_upacket_queue_t *q) { return q == nullptr || q->head == nullptr ? 1 : 0; }

// ---- Packet buffers --------------------------------------------------------

int kr_platform_packet_heap_init(void)
{
    kr_platform_packet_heap = kr_heap_create("Platform PKT", 409600, 4096000);
    return kr_platform_packet_heap == KR_HEAP_NULL ? -1 : 0;
}

int kr_platform_packet_heap_exit(void)
{
    if (KR_ASSERT_FAILS(kr_platform_packet_heap != KR_HEAP_NULL)) return -1;
    kr_heap_destroy(kr_platform_packet_heap, 1);
    kr_platform_packet_heap = KR_HEAP_NULL;
    return 0;
}

uint8_t *kr_platform_alloc_packet(uint32_t size)
{
    if (kr_platform_packet_heap == KR_HEAP_NULL) return nullptr;
    auto *buf = static_cast<uint8_t *>(kr_heap_alloc(kr_platform_packet_heap, size));
    if (buf != nullptr) memset(buf, 0, size);
    return buf;
}

void kr_platform_free_packet(uint8_t *buffer)
{
    if (buffer == nullptr || kr_platform_packet_heap == KR_HEAP_NULL) return;
    kr_heap_free(kr_platform_packet_heap, buffer);
}

uint8_t *kr_platform_copy_packet(const uint8_t *buffer, uint32_t length)
{
    if (buffer == nullptr) return nullptr;
    uint8_t *copy = kr_platform_alloc_packet(length + 16);
    if (copy != nullptr) memcpy(copy, buffer, length);
    return copy;
}

uint8_t *kr_platform_clone_packet(const uint8_t *buffer, uint32_t length)
{
    return kr_platform_copy_packet(buffer, length);
}
