// The data path's packet layer over the host's packet interface: null and
// writability checks with fixed failure values, header-index invalidation
// after every change, the 96-byte default copy, the copy with room in front,
// locked list hand-off and the failure lines.
#include "kr_platform_pkt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rq9v.h"
#include "kr_platform.h"
#include "krlog.h"

uint32_t kr_debug_print_krskb = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_krpktlist = KR_DEBUG_DEFAULT;

// The assertion source of this layer.
static constexpr const char *KR_PKT_SOURCE = "krpkt_kmdk";

#define KR_SKB_LOG(level, ...) KR_LOG(kr_debug_print_krskb, level, __VA_ARGS__)
#define KR_PKTLIST_LOG(level, ...) KR_LOG(kr_debug_print_krpktlist, level, __VA_ARGS__)

// A null packet where one is required: reported, and the caller fails.
static bool kr_pkt_missing(vmk_PktHandle *vmpkt, int line)
{
    if (vmpkt != nullptr) return false;
    kr_assert_bad("vmpkt != NULL", KR_PKT_SOURCE, line);
    return true;
}

static inline void kr_pkt_invalidate(vmk_PktHandle *pkt) { vmk_PktHeaderInvalidateIndex(pkt, 0); }

// The out-of-line copies of the inline functions exported to the tunnel
// module: taking their addresses makes the module carry them.
[[gnu::used]] static void *const kr_platform_pkt_exports[] = {
    reinterpret_cast<void *>(&kr_platform_packet_length),   reinterpret_cast<void *>(&kr_platform_packet_contents),
    reinterpret_cast<void *>(&kr_platform_pktlist_clear),   reinterpret_cast<void *>(&kr_platform_pktlist_head),
    reinterpret_cast<void *>(&kr_platform_pktlist_size),    reinterpret_cast<void *>(&kr_platform_pktlist_is_empty),
    reinterpret_cast<void *>(&kr_platform_pktlist_enqueue), reinterpret_cast<void *>(&kr_platform_pktlist_dequeue),
};

// ---- Packet attributes and offload flags -----------------------------------------------

int kr_platform_set_hw_vlan_tag(vmk_PktHandle *pkt, uint16_t tag)
{
    vmk_PktPrioritySet(pkt, (uint8_t)(tag >> 13));
    vmk_PktVlanIDSet(pkt, tag & 0xFFF);
    return 0;
}

vmk_PktHandle *kr_platform_vlan_encap(vmk_PktHandle *pkt, uint32_t, uint32_t tag)
{
    kr_platform_set_hw_vlan_tag(pkt, (uint16_t)tag);
    return pkt;
}

// The body of kr_platform_get_hw_vlan_tag, inlined into the VLAN strip;
// 'fn' is the name its lines carry.
static inline uint32_t kr_hw_vlan_tag_read(vmk_PktHandle *pkt, uint16_t *tag, const char *fn)
{
    if (pkt == nullptr || tag == nullptr) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_INV_PARAMS %s: Invalid frame\n", fn);
        return 1;
    }
    uint8_t priority = vmk_PktPriorityGet(pkt);
    uint16_t vlan = vmk_PktVlanIDGet(pkt);
    *tag = (uint16_t)(vlan | (uint16_t)(priority << 13));
    KR_SKB_LOG(KR_LVL_DEBUG, "%s: Found COS field %d\n", fn, priority);
    return vlan == 0 ? 1 : 0;
}

uint32_t kr_platform_get_hw_vlan_tag(vmk_PktHandle *pkt, uint16_t *tag, void *, void *)
{
    return kr_hw_vlan_tag_read(pkt, tag, __func__);
}

vmk_PktHandle *kr_platform_vlan_decap_full(vmk_PktHandle *pkt, uint32_t, uint16_t *tag, uint32_t *result)
{
    uint32_t r = kr_hw_vlan_tag_read(pkt, tag, "kr_platform_get_hw_vlan_tag");
    if (result != nullptr) *result = r;
    // Metadata read as all zero is already clear: no write needed.
    if (pkt != nullptr && (tag == nullptr || *tag != 0)) kr_platform_set_hw_vlan_tag(pkt, 0);
    KR_SKB_LOG(KR_LVL_DEBUG, "TAG found vlan tag %d ret %d\n", tag != nullptr ? *tag : 0, r);
    return pkt;
}

vmk_PktHandle *kr_platform_strip_vlan_encap(vmk_PktHandle *pkt)
{
    if (pkt == nullptr) return nullptr;
    uint8_t *frame = vmk_PktFrameMappedPointerGet(pkt);
    // The addresses move over the tag only when all 16 bytes are there to read.
    if (frame == nullptr || vmk_PktFrameMappedLenGet(pkt) < 16 || kr_platform_packet_is_writable(pkt) == 0) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_WARN %s: kr_strip_packet failed\n", __func__);
        vmk_PktRelease(pkt);
        return nullptr;
    }
    memmove(frame + 4, frame, 12);
    if (kr_strip_packet(pkt, 4) != 0) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_WARN %s: kr_strip_packet failed\n", __func__);
        vmk_PktRelease(pkt);
        return nullptr;
    }
    kr_pkt_invalidate(pkt);
    return pkt;
}

void kr_platform_pkt_mark_vxlan_offload(vmk_PktHandle *pkt)
{
    if (pkt != nullptr) vmk_PktSetEncapsulatedFrame(pkt);
}

uint32_t kr_platform_packet_is_large_tcp(vmk_PktHandle *pkt)
{
    if (kr_pkt_missing(pkt, __LINE__)) return 0;
    return vmk_PktIsLargeTcpPacket(pkt) ? 1 : 0;
}

uint32_t kr_platform_packet_get_large_tcp_mss(vmk_PktHandle *pkt)
{
    if (kr_pkt_missing(pkt, __LINE__)) return 0;
    return vmk_PktGetLargeTcpPacketMss(pkt);
}

void kr_platform_packet_set_large_tcp(vmk_PktHandle *pkt, uint32_t mss)
{
    if (kr_platform_packet_is_writable(pkt) == 0) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Could not set TSO flag is pkt\n", __func__);
        return;
    }
    VMK_ReturnStatus st = vmk_PktSetLargeTcpPacket(pkt, mss);
    KR_SKB_LOG(KR_LVL_DEBUG, "%s:  return status %d\n", __func__, (int)st);
}

void kr_platform_packet_clear_large_tcp(vmk_PktHandle *pkt)
{
    if (kr_platform_packet_is_writable(pkt) == 0) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Could not clear TSO flag is pkt\n", __func__);
        return;
    }
    VMK_ReturnStatus st = vmk_PktClearLargeTcpPacket(pkt);
    KR_SKB_LOG(KR_LVL_DEBUG, "%s:  return status %d\n", __func__, (int)st);
}

uint32_t kr_platform_packet_is_must_csum(vmk_PktHandle *pkt)
{
    if (kr_pkt_missing(pkt, __LINE__)) return 0;
    return vmk_PktIsMustCsum(pkt) ? 1 : 0;
}

VMK_ReturnStatus kr_platform_packet_set_must_csum(vmk_PktHandle *vmpkt)
{
    if (kr_pkt_missing(vmpkt, __LINE__)) return VMK_BAD_PARAM;
    if (vmk_PktIsBufDescWritable(vmpkt) != VMK_TRUE)
        kr_assert_bad("vmk_PktIsBufDescWritable(vmpkt) == VMK_TRUE", KR_PKT_SOURCE, __LINE__);
    return vmk_PktSetMustCsum(vmpkt);
}

VMK_ReturnStatus kr_platform_packet_clear_must_csum(vmk_PktHandle *pkt)
{
    if (kr_pkt_missing(pkt, __LINE__)) return VMK_BAD_PARAM;
    return vmk_PktClearMustCsum(pkt);
}

uint32_t kr_platform_packet_is_writable(vmk_PktHandle *pkt)
{
    if (pkt == nullptr) return 0;
    return vmk_PktIsBufDescWritable(pkt) == VMK_TRUE ? 1 : 0;
}

int kr_platform_set_pkt_dev(vmk_PktHandle *pkt, const uint32_t *port_id)
{
    if (pkt == nullptr || port_id == nullptr || *port_id == 0) return -1;
    vmk_PktSrcPortIDSet(pkt, *port_id);
    return 0;
}

// ---- Frame access ------------------------------------------------------------------------

uint32_t kr_platform_packet_buffer_length(vmk_PktHandle *pkt)
{
    vmk_PktFrag frag{};
    if (pkt == nullptr || vmk_PktFragGet(pkt, &frag, 0) != VMK_OK) return 0;
    return frag.length;
}

uint8_t *kr_platform_contiguous_header_short(uint32_t mapped, uint32_t length)
{
    KR_SKB_LOG(KR_LVL_DEBUG, "%s: pkt only has %ld bytes mapped, trying to get %d bytes\n",
               "kr_platform_get_contiguous_header", (long)mapped, (int)length);
    return nullptr;
}

int kr_platform_copy_unmapped(vmk_PktHandle *pkt, uint32_t length, uint32_t offset, void *dst)
{
    VMK_ReturnStatus st = pkt != nullptr ? vmk_PktCopyBytesOut(dst, length, offset, pkt) : VMK_BAD_PARAM;
    if (st != VMK_OK) {
        KR_PKTLIST_LOG(KR_LVL_ERROR, "%s ret: %d, len: %d, offset: %d\n", __func__, (int)st, (int)length, (int)offset);
        return -1;
    }
    return 0;
}

void kr_platform_pkt_update_header_info(vmk_PktHandle *pkt)
{
    if (pkt == nullptr) return;
    kr_pkt_invalidate(pkt);
    uint32_t len = 0;
    vmk_PktHeaderAllHeadersLenGet(pkt, &len);
}

uint32_t kr_platform_pkt_check(void) { return 1; }

// ---- Life cycle and copies ---------------------------------------------------------------

vmk_PktHandle *kr_platform_packet_alloc(uint32_t size)
{
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAlloc(size, &pkt) != VMK_OK || pkt == nullptr) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_VMW_ERR %s: cannot alloc new pkt\n", __func__);
        return nullptr;
    }
    kr_pkt_invalidate(pkt);
    return pkt;
}

void kr_platform_packet_free(vmk_PktHandle *pkt) { vmk_PktRelease(pkt); }

void kr_platform_free_packet(vmk_PktHandle *pkt)
{
    if (pkt == nullptr) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_INV_PARAMS %s Attempting to free NULL packet\n", __func__);
        return;
    }
    vmk_PktRelease(pkt);
}

vmk_PktHandle *kr_platform_clone_packet(vmk_PktHandle *pkt, uint32_t length, uint32_t headroom)
{
    if (kr_pkt_missing(pkt, __LINE__)) return nullptr;
    uint32_t want = length != 0 ? length : KR_PLATFORM_DEFAULT_COPY_LEN;
    uint32_t n = std::min(want, vmk_PktFrameLenGet(pkt));
    vmk_PktHandle *copy = nullptr;
    if (vmk_PktPartialCopyWithHeadroom(pkt, n, (uint16_t)headroom, &copy) != VMK_OK || copy == nullptr)
        return nullptr;
    kr_pkt_invalidate(copy);
    return copy;
}

vmk_PktHandle *kr_platform_copy_packet(vmk_PktHandle *pkt, uint32_t extra)
{
    if (kr_pkt_missing(pkt, __LINE__)) return nullptr;
    if (extra != 0 && extra != vmk_PktFrameLenGet(pkt)) return kr_platform_packet_alloc_copy(pkt, extra);
    vmk_PktHandle *dup = nullptr;
    if (vmk_PktDup(pkt, &dup) != VMK_OK || dup == nullptr) return nullptr;
    kr_pkt_invalidate(dup);
    return dup;
}

vmk_PktHandle *kr_platform_packet_alloc_copy(vmk_PktHandle *pkt, uint32_t extra)
{
    if (kr_pkt_missing(pkt, __LINE__)) return nullptr;
    uint32_t len = vmk_PktFrameLenGet(pkt);
    vmk_PktHandle *copy = kr_platform_clone_packet(pkt, len, extra);
    if (copy == nullptr) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_VMW_ERR %s: Failed to allocate new packet.\n", __func__);
        return nullptr;
    }
    KR_SKB_LOG(KR_LVL_DEBUG, "%s: After clone. PktLen=%d Headroom=%d\n", __func__, (int)vmk_PktFrameLenGet(copy),
               (int)vmk_PktGetHeadroomLen(copy));
    if (kr_platform_packet_pull(copy, extra) != 0) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Failed to pull headroom.\n", __func__);
        vmk_PktRelease(copy);
        return nullptr;
    }
    kr_platform_set_pkt_len(copy, len + extra);
    kr_pkt_invalidate(copy);
    return copy;
}

vmk_PktHandle *kr_platform_partial_cp_htroom(vmk_PktHandle *pkt, uint32_t length, uint32_t headroom,
                                             uint32_t tailroom)
{
    if (kr_pkt_missing(pkt, __LINE__)) return nullptr;
    vmk_PktHandle *copy = nullptr;
    if (vmk_PktDupLenWithHeadroomAndTailroom(pkt, length, (uint16_t)(headroom & 0xFFFF), (uint16_t)(tailroom & 0xFFFF),
                                             &copy) != VMK_OK ||
        copy == nullptr)
        return nullptr;
    kr_pkt_invalidate(copy);
    return copy;
}

vmk_PktHandle *kr_platform_packet_alloc_trunc_copy(vmk_PktHandle *src, uint32_t offset, uint32_t length)
{
    if (src == nullptr || offset > length) return nullptr;
    uint32_t n = length - offset;
    if (vmk_PktFrameLenGet(src) < n) return nullptr;
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAlloc(length, &pkt) != VMK_OK || pkt == nullptr) return nullptr;
    vmk_PktSrcPortIDSet(pkt, vmk_PktSrcPortIDGet(src));
    if (vmk_PktFrameLenSet(pkt, length) != VMK_OK ||
        vmk_PktCopyBytesOut(vmk_PktFrameMappedPointerGet(pkt) + offset, n, 0, src) != VMK_OK) {
        vmk_PktRelease(pkt);
        return nullptr;
    }
    kr_pkt_invalidate(pkt);
    return pkt;
}

int kr_platform_copy_packet_meta_data(vmk_PktHandle *from, vmk_PktHandle *to)
{
    if (from == nullptr || to == nullptr) return 1;
    vmk_PktCopyMetaData(from, to);
    kr_pkt_invalidate(to);
    return 0;
}

int kr_platform_packet_push(vmk_PktHandle *pkt, uint32_t count)
{
    if (pkt == nullptr) return -1;
    if (vmk_PktIsBufDescWritable(pkt) != VMK_TRUE) {
        KR_SKB_LOG(KR_LVL_DEBUG, "%s: vmk_PktIsBufDescWritable is FALSE\n", __func__);
        return -1;
    }
    if ((count & 0xFFFF) == 0) return 0;
    if (vmk_PktPushHeadroom(pkt, (uint16_t)(count & 0xFFFF)) != VMK_OK) return -1;
    kr_pkt_invalidate(pkt);
    return 0;
}

int kr_platform_packet_pull(vmk_PktHandle *pkt, uint32_t count)
{
    if (pkt == nullptr) return -1;
    if (vmk_PktIsBufDescWritable(pkt) != VMK_TRUE) {
        KR_SKB_LOG(KR_LVL_DEBUG, "%s: vmk_PktIsBufDescWritable is FALSE\n", __func__);
        return -1;
    }
    if (count == 0) return 0;
    uint16_t headroom = vmk_PktGetHeadroomLen(pkt);
    if (count > headroom) {
        KR_SKB_LOG(KR_LVL_DEBUG, "%s: Cannot pull headroom. Req=%d bytes. Avlbl= %d\n", __func__, (int)count,
                   (int)headroom);
        return -1;
    }
    if (vmk_PktPullHeadroom(pkt, (uint16_t)(count & 0xFFFF)) != VMK_OK) {
        KR_SKB_LOG(KR_LVL_LOG, "PLFMESX_VMW_ERR %s: vmk_PktPullHeadroom failed.\n", __func__);
        return -1;
    }
    kr_pkt_invalidate(pkt);
    return 0;
}

int kr_platform_set_pkt_len(vmk_PktHandle *pkt, uint32_t length)
{
    if (pkt == nullptr) return -1;
    if (vmk_PktIsBufDescWritable(pkt) != VMK_TRUE) {
        KR_SKB_LOG(KR_LVL_DEBUG, "%s: vmk_PktIsBufDescWritable is FALSE\n", __func__);
        return -1;
    }
    if (vmk_PktFrameLenSet(pkt, length) != VMK_OK) return -1;
    kr_pkt_invalidate(pkt);
    return 0;
}

uint32_t kr_platform_get_headroom(void) { return 0; }
uint32_t kr_platform_tag_required(void) { return 0; }

// ---- Packet lists --------------------------------------------------------------------------

int kr_platform_pktlist_init(vmk_PktList *list)
{
    if (list == nullptr || vmk_PktListAlloc(list) != VMK_OK || *list == nullptr) return -1;
    vmk_PktListInit(*list);
    return 0;
}


int kr_platform_pktlist_enqueue_locked(vmk_PktList list, vmk_PktHandle *pkt, vmk_Lock *lock)
{
    vmk_SpinlockLock(*lock);
    wyr_platform_incr_rq9_lock_count(1, "kr_platform_pktlist_enqueue", __LINE__);
    vmk_PktListAppendPkt(list, pkt);
    vmk_SpinlockUnlock(*lock);
    wyr_platform_incr_rq9_lock_count(-1, "kr_platform_pktlist_enqueue", __LINE__);
    return 0;
}

vmk_PktHandle *kr_platform_pktlist_dequeue_locked(vmk_PktList list, vmk_Lock *lock)
{
    vmk_SpinlockLock(*lock);
    wyr_platform_incr_rq9_lock_count(1, "kr_platform_pktlist_dequeue", __LINE__);
    vmk_PktHandle *pkt = vmk_PktListGetCount(list) != 0 ? vmk_PktListPopFirstPkt(list) : nullptr;
    vmk_SpinlockUnlock(*lock);
    wyr_platform_incr_rq9_lock_count(-1, "kr_platform_pktlist_dequeue", __LINE__);
    return pkt;
}

VMK_ReturnStatus kr_platform_pktlist_free(vmk_PktList list) { return vmk_PktListReleaseAllPkts(list); }

// An iterator on the caller's stack, started at the head of 'list'.
struct kr_pkt_iter_storage_t {
    alignas(16) uint8_t bytes[VMK_PKTLIST_ITER_STACK_SIZE];
    vmk_PktListIter iter() { return reinterpret_cast<vmk_PktListIter>(bytes); }
};

// Steps the iterator on; the packet there, null at the end.
static vmk_PktHandle *kr_iter_next(vmk_PktListIter iter)
{
    vmk_PktListIterMove(iter);
    return vmk_PktListIterGetPkt(iter);
}

// Moves the iterator onto 'pkt'; false when it reached the end first.
static bool kr_iter_find(vmk_PktListIter iter, vmk_PktHandle *pkt)
{
    while (!vmk_PktListIterIsAtEnd(iter)) {
        if (vmk_PktListIterGetPkt(iter) == pkt) return true;
        vmk_PktListIterMove(iter);
    }
    return false;
}

void kr_platform_pktlist_split(vmk_PktList src, vmk_PktList dst, vmk_PktHandle *pkt)
{
    kr_pkt_iter_storage_t s;
    vmk_PktListInit(dst);
    if (vmk_PktListIterStart(s.iter(), src) != VMK_OK) {
        KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Error in spliting packet list\n", __func__);
        return;
    }
    if (!kr_iter_find(s.iter(), pkt)) return;
    if (vmk_PktListIterSplitListBefore(s.iter(), dst) != VMK_OK)
        KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Error in spliting packet list\n", __func__);
}

vmk_PktHandle *kr_platform_pktlist_next(vmk_PktList list, vmk_PktHandle *pkt)
{
    kr_pkt_iter_storage_t s;
    if (vmk_PktListIterStart(s.iter(), list) != VMK_OK || !kr_iter_find(s.iter(), pkt)) return nullptr;
    vmk_PktListIterMove(s.iter());
    return vmk_PktListIterGetPkt(s.iter());
}

void kr_platform_pktlist_insert_before(vmk_PktList list, vmk_PktHandle *pkt, vmk_PktHandle *new_pkt)
{
    kr_pkt_iter_storage_t s;
    if (vmk_PktListIterStart(s.iter(), list) != VMK_OK) {
        KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s::ERROR in Inserting the packet in list", __func__);
        return;
    }
    kr_iter_find(s.iter(), pkt);
    if (vmk_PktListIterInsertPktBefore(s.iter(), new_pkt) != VMK_OK)
        KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s::ERROR in Inserting the packet in list", __func__);
}

// The walk of both list clones; 'by_len' selects partial copies of 'length'.
static int kr_pktlist_clone_walk(const char *fn, vmk_PktList dst, vmk_PktList src, bool by_len, uint32_t length,
                                 uint32_t headroom)
{
    kr_pkt_iter_storage_t s;
    int result = 0;
    vmk_PktListInit(dst);
    if (vmk_PktListIterStart(s.iter(), src) != VMK_OK) {
        result = -1;
    } else {
        // A list of one (every flood copy) needs no stepping: its head is its only packet.
        bool single = vmk_PktListGetCount(src) == 1;
        vmk_PktHandle *pkt = single ? vmk_PktListGetFirstPkt(src) : vmk_PktListIterGetPkt(s.iter());
        for (; pkt != nullptr; pkt = single ? nullptr : kr_iter_next(s.iter())) {
            if (vmk_PktListGetCount(dst) == 0xFFFFFFFF) {
                KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: PktList is -1\n", fn);
                break;
            }
            vmk_PktHandle *copy = nullptr;
            VMK_ReturnStatus st;
            if (by_len) {
                uint32_t want = length != 0 ? length : KR_PLATFORM_DEFAULT_COPY_LEN;
                st = vmk_PktPartialCopyWithHeadroom(pkt, std::min(vmk_PktFrameLenGet(pkt), want),
                                                    (uint16_t)(headroom & 0xFFFF), &copy);
            } else {
                st = vmk_PktClone(pkt, &copy);
            }
            if (st != VMK_OK || copy == nullptr) {
                KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: vmk_PktClone() failed\n", fn);
                if (vmk_PktListGetCount(dst) != 0) {
                    KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Releasing all packets\n", fn);
                    vmk_PktListReleaseAllPkts(dst);
                }
                result = -1;
                break;
            }
            KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Cloned pkt ok, adding to list\n", fn);
            vmk_PktListAppendPkt(dst, copy);
            if (!by_len) kr_pkt_invalidate(copy);
        }
    }
    KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Returning %d\n", fn, result);
    return result;
}

int kr_platform_pktlist_clone_counted(vmk_PktList dst, vmk_PktList src, uint32_t count)
{
    // The lines name the call the module made.
    static constexpr const char *fn = "kr_platform_pktlist_clone";
    // A list of one (every flood copy of a lone frame) is cloned without an
    // iterator: the same clone, list and lines as the walk's.
    if (count == 1) {
        vmk_PktListInit(dst);
        vmk_PktHandle *copy = nullptr;
        if (vmk_PktClone(vmk_PktListGetFirstPkt(src), &copy) != VMK_OK || copy == nullptr) {
            KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: vmk_PktClone() failed\n", fn);
            KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Returning %d\n", fn, -1);
            return -1;
        }
        // Invalidated before it is listed: the packet's one check serves both.
        kr_pkt_invalidate(copy);
        KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Cloned pkt ok, adding to list\n", fn);
        vmk_PktListAppendPkt(dst, copy);
        KR_PKTLIST_LOG(KR_LVL_DEBUG, "%s: Returning %d\n", fn, 0);
        return 0;
    }
    return kr_pktlist_clone_walk(fn, dst, src, false, 0, 0);
}

int kr_platform_pktlist_clone_by_pktlen(vmk_PktList dst, vmk_PktList src, uint32_t length, uint32_t headroom)
{
    return kr_pktlist_clone_walk(__func__, dst, src, true, length, headroom);
}

uint32_t kr_platform_pktlist_check(void *, vmk_PktList list) { return vmk_PktListIsConsistent(list) ? 1 : 0; }
uint32_t kr_platform_pktlist_struct_size(void) { return vmk_PktListSizeInBytes; }

// ---- List iterators ---------------------------------------------------------------------------

VMK_ReturnStatus kr_platform_iter_start(vmk_PktListIter iter, vmk_PktList list) { return vmk_PktListIterStart(iter, list); }
vmk_PktHandle *kr_platform_iter_get_pkt(vmk_PktListIter iter) { return vmk_PktListIterGetPkt(iter); }
VMK_ReturnStatus kr_platform_iter_move(vmk_PktListIter iter) { return vmk_PktListIterMove(iter); }

VMK_ReturnStatus kr_platform_iter_insert_after(vmk_PktListIter iter, vmk_PktHandle *pkt)
{
    return vmk_PktListIterInsertPktAfter(iter, pkt);
}

VMK_ReturnStatus kr_platform_iter_remove_pkt(vmk_PktListIter iter, vmk_PktHandle **pkt)
{
    return vmk_PktListIterRemovePkt(iter, pkt);
}

VMK_ReturnStatus kr_platform_iter_replace(vmk_PktListIter iter, vmk_PktHandle *pkt, vmk_PktHandle **old)
{
    return vmk_PktListIterReplace(iter, pkt, old);
}

// ---- Text and debug output --------------------------------------------------------------------

int kr_platform_pkt_info(vmk_PktHandle *pkt, char *buf, size_t size)
{
    if (buf == nullptr || size == 0) return 0;
    return snprintf(buf, size, "pkt (%p), len (%d), buflen (%d), mapped (%d) frameVA (%p), headroom (%d)",
                    static_cast<void *>(pkt), (int)kr_platform_packet_length(pkt),
                    (int)kr_platform_packet_buffer_length(pkt), (int)kr_platform_packet_mapped_length(pkt),
                    static_cast<void *>(kr_platform_packet_data_header(pkt)),
                    pkt != nullptr ? (int)vmk_PktGetHeadroomLen(pkt) : 0);
}

int kr_platform_pktlist_info(vmk_PktList list, char *buf, size_t size)
{
    if (buf == nullptr || size == 0) return 0;
    uint32_t count = list != nullptr ? vmk_PktListGetCount(list) : 0;
    return snprintf(buf, size, "pktlist %p  packets %d  empty %d", static_cast<void *>(list), (int)count,
                    count == 0 ? 1 : 0);
}

int check_platform_packet(vmk_PktHandle *pkt)
{
    uint32_t len = kr_platform_packet_length(pkt);
    if (len > KR_PLATFORM_PKT_SANE_LEN) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Pkt sanity: data_len %08x > %08x\n\n", len, KR_PLATFORM_PKT_SANE_LEN);
        return 1;
    }
    return 0;
}

// The dump lines: 16 bytes to a line, "    %05d: " and the bytes.
static void kr_pkt_hex_lines(const uint8_t *data, uint32_t n)
{
    for (uint32_t off = 0; off < n; off += 16) {
        char line[75];
        int pos = snprintf(line, sizeof line, "    %05d: ", (int)off);
        for (uint32_t i = off; i < n && i < off + 16 && pos > 0 && (size_t)pos < sizeof line; i++)
            pos += snprintf(line + pos, sizeof line - (size_t)pos, i == off ? "%02x" : " %02x", data[i]);
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "%s \n", line);
    }
}

void printk_platform_packet(vmk_PktHandle *pkt, uint32_t limit, uint32_t flags)
{
    if (pkt == nullptr) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "BUG: printk_platform_packet(NULL)\n\n");
        return;
    }
    check_platform_packet(pkt);
    uint32_t len = vmk_PktFrameLenGet(pkt);
    if (flags & 1)
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Pkt     %p       len %8d buflen  %8d\n\n", static_cast<void *>(pkt),
                       (int)len, (int)kr_platform_packet_buffer_length(pkt));
    uint32_t n = (uint16_t)std::min(len, limit);
    n = std::min(n, vmk_PktFrameMappedLenGet(pkt));
    kr_pkt_hex_lines(vmk_PktFrameMappedPointerGet(pkt), n);
}

void printk_platform_packet_mac_header(vmk_PktHandle *pkt, uint32_t limit, uint32_t flags)
{
    if (pkt == nullptr) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "BUG: printk_platform_packet_mac_header(NULL)\n\n");
        return;
    }
    uint32_t len = vmk_PktFrameLenGet(pkt);
    const uint8_t *f = vmk_PktFrameMappedPointerGet(pkt);
    // The header line reads 14 bytes: they must be mapped, not only in the frame.
    if (len <= 13 || vmk_PktFrameMappedLenGet(pkt) < 14) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Pkt %p length %d too small\n\n", static_cast<void *>(pkt), (int)len);
        return;
    }
    vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL,
                   "Pkt %p   DA %02x:%02x:%02x:%02x:%02x:%02x  SA %02x:%02x:%02x:%02x:%02x:%02x  type %04x\n\n",
                   static_cast<void *>(pkt), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                   (unsigned)(f[12] << 8 | f[13]));
    printk_platform_packet(pkt, limit, flags);
}

void printk_platform_packet_list(vmk_PktList list, uint32_t limit, uint32_t flags)
{
    if (list == nullptr) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "BUG: printk_platform_packet_list(NULL)\n\n");
        return;
    }
    for (vmk_PktHandle *p = vmk_PktListGetFirstPkt(list); p != nullptr; p = kr_platform_pktlist_next(list, p))
        printk_platform_packet(p, limit, flags);
}

void printk_platform_device(void) { vmk_LogNoLevel(VMK_LOG_URGENCY_NORMAL, "Nothing dumped here yet\n\n"); }

void print_control_register(void) {}
