// The data path's packet layer: every look at a host packet's bytes, lengths,
// headroom, VLAN tag or offload flags, every allocation, copy and release of
// a packet, and every operation on a packet list (KR_DATAPATH builds).
//
// Rules the callers rely on: a function that changes a packet's frame or
// makes a new packet invalidates the host's header index of the result
// before it returns; a copy that fails leaves nothing behind; the default
// copy length is 96 bytes. A packet or a list belongs to one caller at a
// time; the only shared lists are those guarded by the lock handed to
// enqueue and dequeue. Results: -1 is all 32 bits set.
//
// The functions marked KR_DP_EXPORT leave the module's shared object for the
// tunnel module. Those of them that are inline here stay inline for the frame
// path; kr_platform_pkt.cpp makes the module carry an out-of-line copy of
// each under the same name for the tunnel module to call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_platform.h"
#include "kr_platform_dp.h"
#include "krdebug.h"
#include "vmkapi.h"
#include "vmkapi_pkt.h"

// Log classes: packet operations (0x10 trace, 0x80 internal errors and
// warnings, 0x01 errors) and list operations.
extern __attribute__((visibility("hidden"))) uint32_t kr_debug_print_krskb;   // tested per frame
extern uint32_t kr_debug_print_krpktlist;

constexpr uint32_t KR_PLATFORM_DEFAULT_COPY_LEN = 96;
constexpr uint32_t KR_PLATFORM_PKT_SANE_LEN = 0x10000;

// ---- Packet attributes and offload flags -----------------------------------------------

// Sets priority (tag >> 13) and VLAN id (tag & 0xFFF) in the metadata. 0.
int kr_platform_set_hw_vlan_tag(vmk_PktHandle *pkt, uint16_t tag);
// The same; returns the packet.
vmk_PktHandle *kr_platform_vlan_encap(vmk_PktHandle *pkt, uint32_t hw_cap, uint32_t tag);
// '*tag' = VLAN id | priority << 13 from the metadata. 1 when the VLAN id is 0
// (or for a null packet or tag pointer), else 0. 'a' and 'b' are the host's.
uint32_t kr_platform_get_hw_vlan_tag(vmk_PktHandle *pkt, uint16_t *tag, void *a, void *b);
// '*result' = kr_platform_get_hw_vlan_tag; then the metadata tag is cleared.
// Returns the packet.
vmk_PktHandle *kr_platform_vlan_decap_full(vmk_PktHandle *pkt, uint32_t hw_cap, uint16_t *tag, uint32_t *result);
// A packet the host has not released (and not null): one test that serves
// the checked reads of the accessors below that follow it.
inline bool kr_platform_packet_live(const vmk_PktHandle *pkt) { return pkt != nullptr && pkt->magic == VMK_PKT_MAGIC; }
// Inline for the frame without a tag in its metadata, which every frame from
// a virtual port is: nothing to clear and, with tracing off, nothing to log.
// True for a valid packet whose metadata holds no tag while tracing is off.
inline bool kr_platform_untagged_quiet(vmk_PktHandle *pkt)
{
    return kr_platform_packet_live(pkt) && pkt->vlan == 0 && pkt->priority == 0 &&
           (kr_debug_print_krskb & KR_LVL_DEBUG) == 0;
}
inline vmk_PktHandle *kr_platform_vlan_decap(vmk_PktHandle *pkt, uint32_t hw_cap, uint16_t *tag, uint32_t *result)
{
    if (tag != nullptr && kr_platform_untagged_quiet(pkt)) [[likely]] {
        *tag = 0;
        if (result != nullptr) *result = 1;
        return pkt;
    }
    return kr_platform_vlan_decap_full(pkt, hw_cap, tag, result);
}
// Removes an 802.1Q tag from the frame bytes. The packet, or null (the packet
// is then released) when the strip fails; null for a null packet.
vmk_PktHandle *kr_platform_strip_vlan_encap(vmk_PktHandle *pkt);
void kr_platform_pkt_mark_vxlan_offload(vmk_PktHandle *pkt);
uint32_t kr_platform_packet_is_large_tcp(vmk_PktHandle *pkt);
uint32_t kr_platform_packet_get_large_tcp_mss(vmk_PktHandle *pkt);
void kr_platform_packet_set_large_tcp(vmk_PktHandle *pkt, uint32_t mss);
void kr_platform_packet_clear_large_tcp(vmk_PktHandle *pkt);
uint32_t kr_platform_packet_is_must_csum(vmk_PktHandle *pkt);
// The host's status (a non-writable packet is reported and flagged anyway).
VMK_ReturnStatus kr_platform_packet_set_must_csum(vmk_PktHandle *pkt);
VMK_ReturnStatus kr_platform_packet_clear_must_csum(vmk_PktHandle *pkt);
uint32_t kr_platform_packet_is_writable(vmk_PktHandle *pkt);
// Sets the source port id from '*port_id'. 0; -1 for a null argument or id 0.
int kr_platform_set_pkt_dev(vmk_PktHandle *pkt, const uint32_t *port_id);

// ---- Frame access ------------------------------------------------------------------------

// The accessors below are inline: every frame calls them several times.
KR_DP_EXPORT inline uint32_t kr_platform_packet_length(vmk_PktHandle *pkt)   // 0 for a null packet
{
    return pkt != nullptr ? vmk_PktFrameLenGet(pkt) : 0;
}
inline uint32_t kr_platform_packet_mapped_length(vmk_PktHandle *pkt)
{
    return pkt != nullptr ? vmk_PktFrameMappedLenGet(pkt) : 0;
}
uint32_t kr_platform_packet_buffer_length(vmk_PktHandle *pkt);   // fragment 0; 0 on failure
// The mapped frame start (the MAC header); null for a null packet.
inline uint8_t *kr_platform_packet_data_header(vmk_PktHandle *pkt)
{
    return pkt != nullptr ? vmk_PktFrameMappedPointerGet(pkt) : nullptr;
}
inline uint8_t *kr_platform_packet_mac_header(vmk_PktHandle *pkt) { return kr_platform_packet_data_header(pkt); }
KR_DP_EXPORT inline uint8_t *kr_platform_packet_contents(vmk_PktHandle *pkt) { return kr_platform_packet_data_header(pkt); }
// Logs a request for more bytes than are mapped. Null.
uint8_t *kr_platform_contiguous_header_short(uint32_t mapped, uint32_t length);
// Frame start + offset when at least 'length' bytes are mapped, else null.
inline uint8_t *kr_platform_get_contiguous_header(vmk_PktHandle *pkt, uint32_t offset, uint32_t length)
{
    if (pkt == nullptr) return nullptr;
    uint32_t mapped = vmk_PktFrameMappedLenGet(pkt);
    // Never a pointer past the mapped bytes, whatever offset is asked for.
    if (mapped < length || offset > mapped) return kr_platform_contiguous_header_short(mapped, length);
    return vmk_PktFrameMappedPointerGet(pkt) + offset;
}
// Copies 'length' frame bytes from 'offset', mapped or not. 0 or -1.
int kr_platform_copy_unmapped(vmk_PktHandle *pkt, uint32_t length, uint32_t offset, void *dst);
void kr_platform_pkt_update_header_info(vmk_PktHandle *pkt);
uint32_t kr_platform_pkt_check(void);   // 1

// ---- Life cycle and copies ---------------------------------------------------------------

vmk_PktHandle *kr_platform_packet_alloc(uint32_t size);
KR_DP_EXPORT void kr_platform_packet_free(vmk_PktHandle *pkt);   // no checks
void kr_platform_free_packet(vmk_PktHandle *pkt);   // a null packet is logged, not released
// A packet with its own copy of the first min(length or 96, frame length)
// bytes (mapped) behind 'headroom' bytes of room, sharing the rest.
vmk_PktHandle *kr_platform_clone_packet(vmk_PktHandle *pkt, uint32_t length, uint32_t headroom);
// A whole duplicate when 'extra' is 0 or the frame length, else
// kr_platform_packet_alloc_copy.
vmk_PktHandle *kr_platform_copy_packet(vmk_PktHandle *pkt, uint32_t extra);
// The whole frame behind 'extra' new bytes of undefined contents.
vmk_PktHandle *kr_platform_packet_alloc_copy(vmk_PktHandle *pkt, uint32_t extra);
vmk_PktHandle *kr_platform_partial_cp_htroom(vmk_PktHandle *pkt, uint32_t length, uint32_t headroom,
                                             uint32_t tailroom);
// A new packet of 'length' bytes with the source's port id whose bytes from
// 'offset' on are the first length - offset bytes of the source frame. Null
// for a null source, an offset beyond the length, a source frame shorter than
// length - offset, or when nothing can be allocated.
vmk_PktHandle *kr_platform_packet_alloc_trunc_copy(vmk_PktHandle *src, uint32_t offset, uint32_t length);
// 0; 1 when either is null.
int kr_platform_copy_packet_meta_data(vmk_PktHandle *from, vmk_PktHandle *to);
// Push: the first 'count' bytes become headroom. Pull: the frame starts
// 'count' bytes earlier. 0 (also for 0), or -1.
KR_DP_EXPORT int kr_platform_packet_push(vmk_PktHandle *pkt, uint32_t count);
KR_DP_EXPORT int kr_platform_packet_pull(vmk_PktHandle *pkt, uint32_t count);
int kr_platform_set_pkt_len(vmk_PktHandle *pkt, uint32_t length);   // 0 or -1
uint32_t kr_platform_get_headroom(void);    // 0
uint32_t kr_platform_tag_required(void);    // 0

// ---- Packet lists --------------------------------------------------------------------------

// Allocates an empty list into '*list'. 0, or -1.
KR_DP_EXPORT int kr_platform_pktlist_init(vmk_PktList *list);
KR_DP_EXPORT inline VMK_ReturnStatus kr_platform_pktlist_clear(vmk_PktList list) { return vmk_PktListInit(list); }
KR_DP_EXPORT inline vmk_PktHandle *kr_platform_pktlist_head(vmk_PktList list) { return vmk_PktListGetFirstPkt(list); }
KR_DP_EXPORT inline uint32_t kr_platform_pktlist_size(vmk_PktList list) { return vmk_PktListGetCount(list); }
KR_DP_EXPORT inline uint32_t kr_platform_pktlist_is_empty(vmk_PktList list) { return vmk_PktListGetCount(list) == 0 ? 1 : 0; }
inline VMK_ReturnStatus kr_platform_pktlist_append(vmk_PktList dst, vmk_PktList src) { return vmk_PktListAppend(dst, src); }
inline VMK_ReturnStatus kr_platform_pktlist_add_head(vmk_PktList list, vmk_PktHandle *pkt)
{
    return vmk_PktListPrependPkt(list, pkt);
}
// Under '*lock' when 'lock' is not null. Enqueue: 0. Dequeue: the first
// packet, or null for an empty list. The locked forms are out of line so
// that the unlocked ones, the frame path's, stay inline.
// A packet list on the stack, for a stage's own output.
struct kr_local_pktlist_t {
    alignas(16) uint8_t store[64];
    vmk_PktList list() { return reinterpret_cast<vmk_PktList>(store); }
    kr_local_pktlist_t()
    {
        KR_ASSERT_FAILS(vmk_PktListSizeInBytes <= sizeof store);
        vmk_PktListInit(list());
    }
};

int kr_platform_pktlist_enqueue_locked(vmk_PktList list, vmk_PktHandle *pkt, vmk_Lock *lock);
vmk_PktHandle *kr_platform_pktlist_dequeue_locked(vmk_PktList list, vmk_Lock *lock);
KR_DP_EXPORT inline int kr_platform_pktlist_enqueue(vmk_PktList list, vmk_PktHandle *pkt, vmk_Lock *lock)
{
    if (lock != nullptr) return kr_platform_pktlist_enqueue_locked(list, pkt, lock);
    vmk_PktListAppendPkt(list, pkt);
    return 0;
}
KR_DP_EXPORT inline vmk_PktHandle *kr_platform_pktlist_dequeue(vmk_PktList list, vmk_Lock *lock)
{
    if (lock != nullptr) return kr_platform_pktlist_dequeue_locked(list, lock);
    return vmk_PktListGetCount(list) != 0 ? vmk_PktListPopFirstPkt(list) : nullptr;
}
KR_DP_EXPORT VMK_ReturnStatus kr_platform_pktlist_free(vmk_PktList list);
// Empties 'dst', then moves the packets of 'src' from 'pkt' to the end into it.
void kr_platform_pktlist_split(vmk_PktList src, vmk_PktList dst, vmk_PktHandle *pkt);
// The packet after 'pkt'; null for the last one or one not in the list.
vmk_PktHandle *kr_platform_pktlist_next(vmk_PktList list, vmk_PktHandle *pkt);
// Inserts 'new_pkt' before 'pkt' (at the end when 'pkt' is not in the list).
void kr_platform_pktlist_insert_before(vmk_PktList list, vmk_PktHandle *pkt, vmk_PktHandle *new_pkt);
// kr_platform_pktlist_clone of a list of 'count' packets (its count as read).
int kr_platform_pktlist_clone_counted(vmk_PktList dst, vmk_PktList src, uint32_t count);
// kr_platform_pktlist_clone of a list whose one packet is 'first', while
// the list log is quiet: the clone, now the only packet of 'dst', or null
// with 'dst' empty. For callers that clone the same list many times.
inline vmk_PktHandle *kr_platform_pktlist_clone_one(vmk_PktList dst, vmk_PktHandle *first)
{
    vmk_PktHandle *out = nullptr;
    // Read once: the list calls' stores cannot be taken to leave it alone.
    vmk_PktHandle *copy = vmk_PktClone(first, &out) == VMK_OK ? out : nullptr;
    if (copy == nullptr) {
        vmk_PktListInit(dst);
        return nullptr;
    }
    vmk_PktHeaderInvalidateIndex(copy, 0);
    vmk_PktListInit(dst);
    vmk_PktListAppendPkt(dst, copy);
    return copy;
}
// Fills 'dst' with clones of the packets of 'src'. 0, or -1 with 'dst' empty.
// Inline for a list of one while the list log is quiet, which every flood
// copy of a lone frame is.
inline int kr_platform_pktlist_clone(vmk_PktList dst, vmk_PktList src)
{
    uint32_t count = vmk_PktListGetCount(src);
    // The head read next to the count, and 'dst' emptied just before the
    // clone goes in: each list's one check then serves both of its calls.
    vmk_PktHandle *first = count == 1 ? vmk_PktListGetFirstPkt(src) : nullptr;
    if (count != 1 || (kr_debug_print_krpktlist & KR_LVL_DEBUG) != 0) [[unlikely]]
        return kr_platform_pktlist_clone_counted(dst, src, count);
    return kr_platform_pktlist_clone_one(dst, first) != nullptr ? 0 : -1;
}
// The same with partial copies of min(frame length, length or 96) bytes.
int kr_platform_pktlist_clone_by_pktlen(vmk_PktList dst, vmk_PktList src, uint32_t length, uint32_t headroom);
uint32_t kr_platform_pktlist_check(void *unused, vmk_PktList list);   // 1 when consistent
uint32_t kr_platform_pktlist_struct_size(void);

// ---- List iterators (in caller storage of vmk_PktListIterSizeOf() bytes) -----------------

VMK_ReturnStatus kr_platform_iter_start(vmk_PktListIter iter, vmk_PktList list);
vmk_PktHandle *kr_platform_iter_get_pkt(vmk_PktListIter iter);
VMK_ReturnStatus kr_platform_iter_move(vmk_PktListIter iter);
VMK_ReturnStatus kr_platform_iter_insert_after(vmk_PktListIter iter, vmk_PktHandle *pkt);
VMK_ReturnStatus kr_platform_iter_remove_pkt(vmk_PktListIter iter, vmk_PktHandle **pkt);
VMK_ReturnStatus kr_platform_iter_replace(vmk_PktListIter iter, vmk_PktHandle *pkt, vmk_PktHandle **old);

// ---- Text and debug output ------------------------------------------------------------------

int kr_platform_pkt_info(vmk_PktHandle *pkt, char *buf, size_t size);
int kr_platform_pktlist_info(vmk_PktList list, char *buf, size_t size);
// 1 (after a host-log line) when the frame is longer than 0x10000, else 0.
int check_platform_packet(vmk_PktHandle *pkt);
// Hex dumps to the host log: at most 'limit' bytes, never more than mapped;
// flags bit 0 adds the length line.
void printk_platform_packet(vmk_PktHandle *pkt, uint32_t limit, uint32_t flags);
void printk_platform_packet_mac_header(vmk_PktHandle *pkt, uint32_t limit, uint32_t flags);
void printk_platform_packet_list(vmk_PktList list, uint32_t limit, uint32_t flags);
void printk_platform_device(void);
void print_control_register(void);
