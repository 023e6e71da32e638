// Packets and packet lists of the kernel-API stand-in.
//
// A packet is a frame held in one or more buffer pieces (fragments) plus
// metadata: VLAN id and priority, source port id, offload flags. Fragment 0
// starts at the frame start and is the part mapped contiguously: the mapped
// length is its length, which may be shorter than the frame. The room in front
// of fragment 0 is the headroom. Pieces can be shared between packets (a
// reference count per piece): a clone shares all of them and is not writable;
// a partial copy owns its first bytes and shares the rest.
//
// A packet is owned by one caller at a time and belongs to at most one list;
// the calls take no lock. A packet list is a small record that callers may
// embed (vmk_PktListSizeInBytes bytes, 8-aligned); an iterator lives in
// caller storage of vmk_PktListIterSizeOf() bytes, 16-aligned.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "vmkapi.h"

struct vmk_PktHandle;
struct vmk_PktListInternal;
typedef vmk_PktListInternal *vmk_PktList;
struct vmk_PktListIterInternal;
typedef vmk_PktListIterInternal *vmk_PktListIter;

// ---- Records (the stand-in's own; callers go through the calls) ----------------------
// Laid out here so that the cheapest calls below are inline, as on a real host.

// A piece of frame memory, shared by reference count.
struct vmk_PktBuf {
    std::atomic<uint32_t> refs;
    uint32_t size;      // the bytes asked for
    uint32_t cap;       // the bytes behind 'data'
    uint32_t pad;
    uint8_t data[];
};

// One run of frame bytes inside a piece.
struct vmk_PktSeg {
    vmk_PktBuf *buf;
    uint32_t off;
    uint32_t len;
};

constexpr uint32_t VMK_PKT_MAX_SEGS = 8;
constexpr uint32_t VMK_PKT_MAGIC = 0x504b5431;      // "PKT1"
constexpr uint32_t VMK_PKTLIST_MAGIC = 0x4c495354;  // "LIST"

// What a one-piece clone writes and a list walk reads (the magic, the link,
// the length, the metadata and the first piece) is the first cache line: a
// list of broadcast copies keeps hundreds of handles live at once.
struct alignas(64) vmk_PktHandle {
    uint32_t magic;
    uint32_t nsegs;
    vmk_PktHandle *next;    // list link
    uint32_t frame_len;     // the sum of the segment lengths
    uint32_t mss;
    uint32_t src_port;
    uint16_t vlan;
    uint16_t respool_tag;   // the resource pool the host schedules it in (vmkapi_dvs.h)
    uint8_t priority;
    bool must_csum;
    bool large_tcp;
    bool encapsulated;
    uint32_t invalidations;
    bool writable;
    vmk_PktSeg segs[VMK_PKT_MAX_SEGS];   // segs[0] starts at the frame start and is the mapped part
};
static_assert(offsetof(vmk_PktHandle, segs) + sizeof(vmk_PktSeg) <= 64, "the first piece is in the first line");

struct vmk_PktListInternal {
    uint32_t magic;
    uint32_t count;
    vmk_PktHandle *head;
    vmk_PktHandle *tail;
};

// The misuse reports of the calls ('what' names the call): a null or released
// packet, a null or uninitialised list. Both give false.
VMK_API bool vmksim_PktBad(vmk_PktHandle *pkt, const char *what);
VMK_API bool vmksim_PktListBad(vmk_PktList list, const char *what);

inline bool vmksim_PktOk(vmk_PktHandle *pkt, const char *what)
{
    if (pkt != nullptr && pkt->magic == VMK_PKT_MAGIC) [[likely]]
        return true;
    return vmksim_PktBad(pkt, what);
}

inline bool vmksim_PktListOk(vmk_PktList list, const char *what)
{
    if (list != nullptr && list->magic == VMK_PKTLIST_MAGIC) [[likely]]
        return true;
    return vmksim_PktListBad(list, what);
}

// One fragment as the host describes it.
struct vmk_PktFrag {
    uint8_t *addr;
    uint32_t length;
};

// ---- Life, copies and clones -------------------------------------------------------

// A writable packet with room for 'size' frame bytes, frame length 0, no
// headroom, metadata cleared. VMK_NO_MEMORY when it cannot be had.
VMK_API VMK_ReturnStatus vmk_PktAlloc(uint32_t size, vmk_PktHandle **pkt);
// Releases the packet (its pieces when no other packet shares them).
VMK_API void vmk_PktRelease(vmk_PktHandle *pkt);
// A packet sharing every byte of 'pkt', with its metadata; not writable.
VMK_API VMK_ReturnStatus vmk_PktClone(vmk_PktHandle *pkt, vmk_PktHandle **clone);
// A deep, writable copy of the whole frame with the same headroom and metadata.
VMK_API VMK_ReturnStatus vmk_PktDup(vmk_PktHandle *pkt, vmk_PktHandle **dup);
// A writable packet with its own copy of the first min(len, frame length)
// bytes, mapped, behind 'headroom' bytes of room; the rest of the frame is
// shared with 'pkt' and not mapped. Metadata is copied.
VMK_API VMK_ReturnStatus vmk_PktPartialCopyWithHeadroom(vmk_PktHandle *pkt, uint32_t len, uint16_t headroom,
                                                       vmk_PktHandle **copy);
// A writable deep copy of the first min(len, frame length) bytes with the
// given room in front and behind. Metadata is copied.
VMK_API VMK_ReturnStatus vmk_PktDupLenWithHeadroomAndTailroom(vmk_PktHandle *pkt, uint32_t len,
                                                             uint16_t headroom, uint16_t tailroom,
                                                             vmk_PktHandle **copy);
// Copies the metadata (VLAN, priority, source port, offload flags).
VMK_API VMK_ReturnStatus vmk_PktCopyMetaData(vmk_PktHandle *from, vmk_PktHandle *to);

// ---- Frame --------------------------------------------------------------------------

inline uint32_t vmk_PktFrameLenGet(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktFrameLenGet") ? pkt->frame_len : 0;
}
// Shortens the frame, or lengthens it into room behind its last piece.
// VMK_BAD_PARAM when there is no such room.
VMK_API VMK_ReturnStatus vmk_PktFrameLenSet(vmk_PktHandle *pkt, uint32_t len);
inline uint32_t vmk_PktFrameMappedLenGet(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktFrameMappedLenGet") ? pkt->segs[0].len : 0;
}
// The frame start in mapped memory.
inline uint8_t *vmk_PktFrameMappedPointerGet(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktFrameMappedPointerGet") ? pkt->segs[0].buf->data + pkt->segs[0].off : nullptr;
}
// Fragment 'index'. VMK_NOT_FOUND beyond the last one.
VMK_API VMK_ReturnStatus vmk_PktFragGet(vmk_PktHandle *pkt, vmk_PktFrag *frag, uint16_t index);
// Copies 'len' frame bytes from 'offset', mapped or not. VMK_BAD_PARAM when
// they are not all inside the frame (nothing is copied then).
VMK_API VMK_ReturnStatus vmk_PktCopyBytesOut(void *dst, uint32_t len, uint32_t offset, vmk_PktHandle *pkt);
inline uint16_t vmk_PktGetHeadroomLen(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktGetHeadroomLen") ? (uint16_t)(pkt->segs[0].off < 0xFFFF ? pkt->segs[0].off : 0xFFFF)
                                                       : 0;
}
// Pull: the frame starts 'len' bytes earlier, inside its headroom. Push: the
// first 'len' frame bytes become headroom. VMK_BAD_PARAM when the headroom
// (pull) or the mapped part (push) is shorter, VMK_NO_PERMISSION when the
// packet is not writable.
VMK_API VMK_ReturnStatus vmk_PktPullHeadroom(vmk_PktHandle *pkt, uint16_t len);
VMK_API VMK_ReturnStatus vmk_PktPushHeadroom(vmk_PktHandle *pkt, uint16_t len);
// Makes the first 'len' frame bytes mapped (copied into a private first
// piece when they are not); the packet is writable afterwards. VMK_BAD_PARAM
// beyond the frame, VMK_NO_MEMORY.
VMK_API VMK_ReturnStatus vmk_PktPullHdrIntoMappedSpace(vmk_PktHandle *pkt, uint32_t len);
inline vmk_Bool vmk_PktIsBufDescWritable(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktIsBufDescWritable") && pkt->writable ? VMK_TRUE : VMK_FALSE;
}

// ---- Metadata -----------------------------------------------------------------------

VMK_API VMK_ReturnStatus vmk_PktVlanIDSet(vmk_PktHandle *pkt, uint16_t vlan);   // 12 bits kept
inline uint16_t vmk_PktVlanIDGet(vmk_PktHandle *pkt) { return vmksim_PktOk(pkt, "vmk_PktVlanIDGet") ? pkt->vlan : 0; }
VMK_API VMK_ReturnStatus vmk_PktPrioritySet(vmk_PktHandle *pkt, uint8_t priority);   // 3 bits kept
inline uint8_t vmk_PktPriorityGet(vmk_PktHandle *pkt) { return vmksim_PktOk(pkt, "vmk_PktPriorityGet") ? pkt->priority : 0; }
VMK_API VMK_ReturnStatus vmk_PktSrcPortIDSet(vmk_PktHandle *pkt, uint32_t port);
VMK_API uint32_t vmk_PktSrcPortIDGet(vmk_PktHandle *pkt);
VMK_API VMK_ReturnStatus vmk_PktSetEncapsulatedFrame(vmk_PktHandle *pkt);
VMK_API vmk_Bool vmk_PktIsEncapsulatedFrame(vmk_PktHandle *pkt);
inline vmk_Bool vmk_PktIsLargeTcpPacket(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktIsLargeTcpPacket") && pkt->large_tcp ? VMK_TRUE : VMK_FALSE;
}
VMK_API uint32_t vmk_PktGetLargeTcpPacketMss(vmk_PktHandle *pkt);
VMK_API VMK_ReturnStatus vmk_PktSetLargeTcpPacket(vmk_PktHandle *pkt, uint32_t mss);
VMK_API VMK_ReturnStatus vmk_PktClearLargeTcpPacket(vmk_PktHandle *pkt);
inline vmk_Bool vmk_PktIsMustCsum(vmk_PktHandle *pkt)
{
    return vmksim_PktOk(pkt, "vmk_PktIsMustCsum") && pkt->must_csum ? VMK_TRUE : VMK_FALSE;
}
VMK_API VMK_ReturnStatus vmk_PktSetMustCsum(vmk_PktHandle *pkt);
VMK_API VMK_ReturnStatus vmk_PktClearMustCsum(vmk_PktHandle *pkt);

// The host's cached header positions: forgotten by the invalidation, found
// again by the length call (Ethernet with one 802.1Q tag, IPv4, TCP or UDP;
// *len 0 when not even the Ethernet header is mapped).
inline VMK_ReturnStatus vmk_PktHeaderInvalidateIndex(vmk_PktHandle *pkt, uint32_t)
{
    if (!vmksim_PktOk(pkt, "vmk_PktHeaderInvalidateIndex")) return VMK_BAD_PARAM;
    pkt->invalidations++;
    return VMK_OK;
}
VMK_API VMK_ReturnStatus vmk_PktHeaderAllHeadersLenGet(vmk_PktHandle *pkt, uint32_t *len);

// ---- Packet lists ---------------------------------------------------------------------

// Bytes of one list record.
extern "C" __attribute__((visibility("default"))) const uint32_t vmk_PktListSizeInBytes;

// A list record from the host (empty after vmk_PktListInit). VMK_NO_MEMORY.
VMK_API VMK_ReturnStatus vmk_PktListAlloc(vmk_PktList *list);
// Frees a record from vmk_PktListAlloc; its packets must be gone.
VMK_API void vmk_PktListFree(vmk_PktList list);
// Makes the record an empty list; packets it held are not released.
inline VMK_ReturnStatus vmk_PktListInit(vmk_PktList list)
{
    if (list == nullptr) return VMK_BAD_PARAM;
    list->magic = VMK_PKTLIST_MAGIC;
    list->count = 0;
    list->head = nullptr;
    list->tail = nullptr;
    return VMK_OK;
}
inline vmk_PktHandle *vmk_PktListGetFirstPkt(vmk_PktList list)
{
    return vmksim_PktListOk(list, "vmk_PktListGetFirstPkt") ? list->head : nullptr;
}
inline uint32_t vmk_PktListGetCount(vmk_PktList list)
{
    return vmksim_PktListOk(list, "vmk_PktListGetCount") ? list->count : 0;
}
// Moves every packet of 'src' to the end of 'dst'.
inline VMK_ReturnStatus vmk_PktListAppend(vmk_PktList dst, vmk_PktList src)
{
    if (!vmksim_PktListOk(dst, "vmk_PktListAppend") || !vmksim_PktListOk(src, "vmk_PktListAppend")) return VMK_BAD_PARAM;
    if (src == dst || src->head == nullptr) return VMK_OK;
    if (dst->tail != nullptr)
        dst->tail->next = src->head;
    else
        dst->head = src->head;
    dst->tail = src->tail;
    dst->count += src->count;
    src->head = src->tail = nullptr;
    src->count = 0;
    return VMK_OK;
}
inline VMK_ReturnStatus vmk_PktListAppendPkt(vmk_PktList list, vmk_PktHandle *pkt)
{
    if (!vmksim_PktListOk(list, "vmk_PktListAppendPkt") || !vmksim_PktOk(pkt, "vmk_PktListAppendPkt")) return VMK_BAD_PARAM;
    pkt->next = nullptr;
    if (list->tail != nullptr)
        list->tail->next = pkt;
    else
        list->head = pkt;
    list->tail = pkt;
    list->count++;
    return VMK_OK;
}
inline VMK_ReturnStatus vmk_PktListPrependPkt(vmk_PktList list, vmk_PktHandle *pkt)
{
    if (!vmksim_PktListOk(list, "vmk_PktListPrependPkt") || !vmksim_PktOk(pkt, "vmk_PktListPrependPkt")) return VMK_BAD_PARAM;
    pkt->next = list->head;
    list->head = pkt;
    if (list->tail == nullptr) list->tail = pkt;
    list->count++;
    return VMK_OK;
}
// Removes and gives the first packet; null for an empty list.
inline vmk_PktHandle *vmk_PktListPopFirstPkt(vmk_PktList list)
{
    if (!vmksim_PktListOk(list, "vmk_PktListPopFirstPkt")) return nullptr;
    vmk_PktHandle *p = list->head;
    if (p == nullptr) return nullptr;
    list->head = p->next;
    if (list->head == nullptr) list->tail = nullptr;
    list->count--;
    p->next = nullptr;
    return p;
}
// Releases every packet; the list is empty after.
VMK_API VMK_ReturnStatus vmk_PktListReleaseAllPkts(vmk_PktList list);
// True when the links and the count agree.
VMK_API vmk_Bool vmk_PktListIsConsistent(vmk_PktList list);

// ---- Iterators ---------------------------------------------------------------------------

constexpr uint32_t VMK_PKTLIST_ITER_STACK_SIZE = 32;   // at least vmk_PktListIterSizeOf()
VMK_API uint32_t vmk_PktListIterSizeOf(void);
// Starts at the first packet of 'list'.
VMK_API VMK_ReturnStatus vmk_PktListIterStart(vmk_PktListIter iter, vmk_PktList list);
// The packet at the iterator; null at the end.
VMK_API vmk_PktHandle *vmk_PktListIterGetPkt(vmk_PktListIter iter);
VMK_API vmk_Bool vmk_PktListIterIsAtEnd(vmk_PktListIter iter);
// Moves to the next packet. VMK_FAILURE at the end.
VMK_API VMK_ReturnStatus vmk_PktListIterMove(vmk_PktListIter iter);
// Inserts before the iterator's packet (at the end when at the end); the
// iterator stays on its packet.
VMK_API VMK_ReturnStatus vmk_PktListIterInsertPktBefore(vmk_PktListIter iter, vmk_PktHandle *pkt);
// Inserts after the iterator's packet and moves onto the new one (appends at
// the end).
VMK_API VMK_ReturnStatus vmk_PktListIterInsertPktAfter(vmk_PktListIter iter, vmk_PktHandle *pkt);
// Removes the iterator's packet (into '*pkt' when not null) and moves to the
// next. VMK_FAILURE at the end.
VMK_API VMK_ReturnStatus vmk_PktListIterRemovePkt(vmk_PktListIter iter, vmk_PktHandle **pkt);
// Puts 'pkt' in place of the iterator's packet, which goes to '*old' (not
// released). VMK_FAILURE at the end.
VMK_API VMK_ReturnStatus vmk_PktListIterReplace(vmk_PktListIter iter, vmk_PktHandle *pkt, vmk_PktHandle **old);
// Moves the packets from the iterator's one to the end of the list onto the
// end of 'tail'; the iterator is then at the end.
VMK_API VMK_ReturnStatus vmk_PktListIterSplitListBefore(vmk_PktListIter iter, vmk_PktList tail);

// ---- Harness (tests and the host program) ------------------------------------------------

// A writable packet holding 'len' bytes of 'frame' (zeros for a null frame):
// the first min(mapped, len) in fragment 0 behind 'headroom' bytes of room, the
// rest in a second, unmapped fragment. Null when memory is exhausted.
VMK_API vmk_PktHandle *vmksim_PktCreate(const void *frame, uint32_t len, uint32_t mapped, uint16_t headroom);
// Packets alive in the process.
VMK_API uint64_t vmksim_PktLiveCount(void);
// How often the packet's header index was invalidated.
VMK_API uint32_t vmksim_PktHeaderInvalidations(vmk_PktHandle *pkt);
// True when the two packets share a buffer piece.
VMK_API bool vmksim_PktSharesData(vmk_PktHandle *a, vmk_PktHandle *b);
// Of the next calls of 'function' (a packet call that makes a packet or a
// list, or a headroom move), 'pass' succeed and then 'count' fail.
VMK_API void vmksim_PktFailAfter(const char *function, uint32_t pass, uint32_t count);
VMK_API void vmksim_PktFailClear(void);
