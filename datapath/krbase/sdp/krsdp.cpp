// The service data path's core: the control record, the start with its
// unwinding and the stop, its heap, control-packet pool, node locks and
// stages, the service-port MAC test and operations 454, 457 and 458.
#include "krsdp.h"

#include <cstdio>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_platform.h"
#include "krdebug.h"
#include "krporttable.h"
#include "krsdp_internal.h"
#include "krsdp_neighbours.h"
#include "rq9v.h"

// Brings the service data path up and down and answers its settings and statistics operations.
// kr_vns_sdp_init makes each resource in a fixed order and, when one fails, passes
// kr_vns_sdp_cleanup a step number that selects what to undo; kr_vns_sdp_exit uses the same ladder
// with 20. The node table, path table, node hash and timer memory share one heap, so they go
// before it does. The ready flag is stored last in the start, and the MAC test and the port-state
// hook do nothing until they see it. Settings and counters are relaxed atomics, used without a
// lock.
uint32_t kr_debug_print_lanyx = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_lanyxapi = KR_DEBUG_DEFAULT;

kr_vns_sdp_control_t kr_vns_sdp_control;
std::atomic<uint64_t> kr_vns_sdp_stats[KR_VNS_STATS_COUNT];
kr_heap_t *kr_vns_sdp_heap = nullptr;
kr_mempool_t *lanyx_ctrlpkt_mempool = nullptr;
aid_timer_t *kr_vns_sdp_timer = nullptr;
// A node's lock is slot index & 7, so nodes 3 and 11 share one. Code holding one node's lock must
// not take that of another node in the same slot.
vmk_Lock vns_vsntable_lock[KR_VNS_NODE_LOCKS];
uint8_t kr_vns_sdp_internal_mac[6];

kr_vns_sdp_vsn_table_t *kr_vns_sdp_vsn_table = nullptr;
kr_vns_sdp_svcpath_t *kr_vns_sdp_svcpath_table = nullptr;
kr_vns_vsn_hash_bucket_t *kr_vns_sdp_vsn_hash_table = nullptr;

// While this is null the start runs normally. A hook that returns nonzero for a step and item
// makes that allocation count as failed, which drives the matching unwinding.
int (*kr_vns_sdp_fail_hook)(uint32_t step, uint32_t item) = nullptr;

namespace {

// In force only while the data path is up: the start sets it and cleanup from step 9 on puts the
// default back.
constexpr uint32_t KR_ARP_STICKY_AGE_SDP = 6;
constexpr uint32_t KR_VNS_FLOW_EXIT_ALL = 24;   // the flow manager's stop from its last stage

// The stage table's list functions take only the packet, so these wrappers supply the stage name
// that the shared list stage needs.
uint32_t list_ingress(kr_packet_ctx_t *p) { return kr_vns_sdp_encap_list_stage(p, "INGRESS"); }
uint32_t list_term_egress(kr_packet_ctx_t *p) { return kr_vns_sdp_encap_list_stage(p, "TERM-EGRESS"); }
uint32_t list_trans_egress(kr_packet_ctx_t *p) { return kr_vns_sdp_encap_list_stage(p, "TRANS-EGRESS"); }
uint32_t list_encap(kr_packet_ctx_t *p) { return kr_vns_sdp_encap_list_stage(p, "ENCAP"); }

// The internal MAC is cached once; readers on any processor see it whole or
// all zero byte by byte.
uint8_t mac_byte(const uint8_t &b)
{
    // The const_cast is there because atomic_ref<uint8_t> binds only to a non-const object;
    // nothing is written through it.
    return std::atomic_ref<uint8_t>(const_cast<uint8_t &>(b)).load(std::memory_order_relaxed);
}

void *heap_block(uint32_t size) { return kr_heap_alloc(kr_vns_sdp_heap, size); }

// Asked before the allocation it guards, so a refused step has made nothing that would need
// freeing.
bool refused(uint32_t step, uint32_t item) { return kr_vns_sdp_fail_hook != nullptr && kr_vns_sdp_fail_hook(step, item) != 0; }

// ---- The node hash's buckets ----

// Every bucket that has its lock: its chain and head go, then its lock; then
// the bucket array. Buckets not reached yet by the start have neither.
void vsn_hash_destroy(void)
{
    kr_vns_vsn_hash_bucket_t *table = kr_vns_sdp_vsn_hash_table;
    if (table == nullptr) return;
    for (uint32_t i = 0; i < KR_VNS_VSN_HASH_BUCKETS; i++) {
        kr_vns_vsn_hash_bucket_t &b = table[i];
        // The start makes a bucket's lock before its head, so a null lock proves there is no head
        // or chain to free either.
        if (b.lock == nullptr) continue;
        vmk_SpinlockWriteLock(b.lock);
        if (b.head != nullptr) {
            kr_vns_vsn_hash_node_t *n = b.head->next;
            while (n != nullptr) {
                // The link is read before the node is freed, since the node's memory may not be
                // touched afterwards.
                kr_vns_vsn_hash_node_t *next = n->next;
                kr_heap_free(kr_vns_sdp_heap, n);
                n = next;
            }
            kr_heap_free(kr_vns_sdp_heap, b.head);
            b.head = nullptr;
        }
        b.count = 0;
        vmk_SpinlockWriteUnlock(b.lock);
        kr_vns_lock_destroy(&b.lock);
    }
    kr_heap_free(kr_vns_sdp_heap, table);
    kr_vns_sdp_vsn_hash_table = nullptr;
}

// On failure this leaves a partly built table behind for cleanup step 6. If bucket 5 fails,
// buckets 0 to 4 are whole and bucket 5 has at most a lock.
int vsn_hash_create(void)
{
    const uint32_t bytes = KR_VNS_VSN_HASH_BUCKETS * sizeof(kr_vns_vsn_hash_bucket_t);
    auto *table = refused(7, KR_VNS_VSN_HASH_BUCKETS) ? nullptr
                                                      : static_cast<kr_vns_vsn_hash_bucket_t *>(heap_block(bytes));
    if (table == nullptr) return -1;
    // The zeroing matters for a failed start: vsn_hash_destroy tells unfinished buckets by their
    // null lock.
    memset(table, 0, bytes);
    // Published before the loop, because vsn_hash_destroy finds the table only through this global
    // and must reach it after a failure halfway.
    kr_vns_sdp_vsn_hash_table = table;
    for (uint32_t i = 0; i < KR_VNS_VSN_HASH_BUCKETS; i++) {
        kr_vns_vsn_hash_bucket_t &b = table[i];
        b.count = 0;
        if (kr_vns_lock_create(&b.lock, "kr_vsn_hashtable_init", VMK_SPINLOCK_RW, KR_VNS_LOCK_RANK) != 0) return -1;
        auto *head = refused(7, i) ? nullptr
                                   : static_cast<kr_vns_vsn_hash_node_t *>(heap_block(sizeof(kr_vns_vsn_hash_node_t)));
        if (head == nullptr) return -1;
        memset(head, 0, sizeof *head);
        b.head = head;
    }
    return 0;
}

// Online nodes' pending control packets go back to the pool; then the node
// locks, the node table, the heap and the pool.
void common_tail(void)
{
    if (kr_vns_sdp_vsn_table != nullptr) {
        // The online count lets the walk stop early. With two online nodes at indexes 1 and 9 the
        // loop ends after 9 instead of running through the whole table. Index 0 is not visited.
        const uint32_t online = kr_vsn_get(kr_vns_sdp_vsn_table->active_count);
        uint32_t counted = 0;
        for (uint32_t i = 1; counted < online && i < KR_VNS_MAX_VSN; i++) {
            kr_vns_sdp_vsn_t &n = kr_vns_sdp_vsn_table->vsn[i];
            if ((kr_vsn_get(n.flags) & KR_VSN_ONLINE) == 0) continue;
            counted++;
            if (n.ctrl_pkt != nullptr) {
                // Packets must go back while the pool still exists; it is destroyed at the end of
                // this function.
                kr_mempool_free(lanyx_ctrlpkt_mempool, n.ctrl_pkt);
                n.ctrl_pkt = nullptr;
            }
        }
    }
    for (vmk_Lock &l : vns_vsntable_lock) kr_vns_lock_destroy(&l);
    // The table is a block of the heap, so it is freed before the heap is destroyed.
    if (kr_vns_sdp_vsn_table != nullptr) kr_heap_free(kr_vns_sdp_heap, kr_vns_sdp_vsn_table);
    kr_vns_sdp_vsn_table = nullptr;
    kr_heap_destroy(kr_vns_sdp_heap, 1);
    kr_vns_sdp_heap = nullptr;
    kr_mempool_destroy(lanyx_ctrlpkt_mempool);
    lanyx_ctrlpkt_mempool = nullptr;
}

void free_path_table(void)
{
    if (kr_vns_sdp_svcpath_table != nullptr) kr_heap_free(kr_vns_sdp_heap, kr_vns_sdp_svcpath_table);
    kr_vns_sdp_svcpath_table = nullptr;
}

void *zeroed_block(uint32_t size)
{
    // Zero is a meaningful state for the tables made here: a node with zero flags is not online,
    // and a path with zero in its valid field is not used.
    void *p = heap_block(size);
    if (p != nullptr) memset(p, 0, size);
    return p;
}

}  // namespace

// The start registers these rows first to last and cleanup step 20 removes them last to first. A
// row may have a packet function, a list function or both. Stage 22 is also the bit that
// kr_vns_sdp_l3_rcv sets in a frame's stage mask, so the two numbers must agree.
const kr_vns_sdp_stage_row_t kr_vns_sdp_stage_rows[KR_VNS_SDP_STAGES] = {
    {2, "IngressVNS", kr_vns_sdp_ingress_stage, list_ingress},
    {28, "EgressVNSTerm", kr_vns_sdp_term_egress_stage, list_term_egress},
    {22, "EgressVNSInt", kr_vns_sdp_intport_egress_stage, nullptr},
    {23, "EgressVNSTransp", kr_vns_sdp_transp_egress_stage, list_trans_egress},
    {12, "EncapVNSList", nullptr, list_encap},
};

// ---- Locks and memory ----------------------------------------------------------------------------

int kr_vns_lock_create(vmk_Lock *lock, const char *fn, uint32_t type, uint32_t rank)
{
    *lock = nullptr;
    vmk_SpinlockCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    // The lock's memory comes from the module's heap, not from kr_vns_sdp_heap, so it does not
    // depend on the data path's own heap.
    props.heapID = vmk_ModuleGetHeapID(vmk_ModuleCurrentID);
    char name[32];
    snprintf(name, sizeof name, "rix_%s", fn);
    // snprintf already ends the string within 32 bytes; this store limits it further, to 30
    // characters. "rix_" with "vns_vsn_lock_init" makes 21 and is kept whole.
    name[30] = 0;
    vmk_NameInitialize(&props.name, name);
    props.type = type;
    props.domain = kr_dp_lock_class;
    props.rank = rank;
    // A failed create leaves the handle null, which is how vns_spin_lock, the hash teardown and
    // kr_vns_lock_destroy recognise a lock that was never made.
    if (vmk_SpinlockCreate(&props, lock) != VMK_OK) {
        *lock = nullptr;
        return -1;
    }
    return 0;
}

// Accepts a null lock and clears the handle, so unwinding may call it for locks that were not
// made, and a second call does nothing.
void kr_vns_lock_destroy(vmk_Lock *lock)
{
    if (*lock != nullptr) vmk_SpinlockDestroy(*lock);
    *lock = nullptr;
}

// Given to aid_timer_create as its allocator, with the first argument unused. The timer's memory
// therefore lives in kr_vns_sdp_heap, and the timer must be destroyed before that heap.
void *vns_common_heap_alloc(void *, uint32_t size) { return heap_block(size); }

void vns_common_heap_free(void *, void *buffer) { kr_heap_free(kr_vns_sdp_heap, buffer); }

// A node lock the start could not make is skipped (the start goes on without it).
void vns_spin_lock(uint32_t index)
{
    vmk_Lock l = vns_vsntable_lock[index & 7];
    if (l == nullptr) return;
    vmk_SpinlockLock(l);
    // Counted after the lock is taken and, in vns_spin_unlock, uncounted before it is released, so
    // the count moves only while the lock is held. A missing lock skips both calls and keeps them
    // balanced.
    wyr_platform_incr_rq9_lock_count(1, "vns_spin_lock", __LINE__);
}

void vns_spin_unlock(uint32_t index)
{
    vmk_Lock l = vns_vsntable_lock[index & 7];
    if (l == nullptr) return;
    wyr_platform_incr_rq9_lock_count(-1, "vns_spin_unlock", __LINE__);
    vmk_SpinlockUnlock(l);
}

// ---- Start and stop ----------------------------------------------------------------------------------

void kr_vns_sdp_cleanup(uint32_t step)
{
    // The number names the step that failed, and the tests below undo what came before it. With
    // 11, setting the alive callback failed: both ARP notifications, the sticky age, the hash, the
    // path table and the common tail are undone, but no timer or callback.
    switch (step) {
    case 20:
        // Stages go first so that the scheduler stops offering frames before the tables they use
        // are freed. The test uses the old value of i, so the body sees the last row down to row 0
        // and never a wrapped index.
        for (uint32_t i = KR_VNS_SDP_STAGES; i-- > 0;) kr_sched_deregister_stage(kr_vns_sdp_stage_rows[i].stage);
        kr_vns_sdp_l3_exit();
        vns_flow_graceful_exit(KR_VNS_FLOW_EXIT_ALL);
        break;
    case 15:
        vns_flow_graceful_exit(KR_VNS_FLOW_EXIT_ALL);
        break;
    case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 11: case 12: case 13: case 14:
        break;
    // Any number not listed returns without undoing anything. 7 is one of these: it is only the
    // fail hook's step for the hash, whose failure is cleaned up as 6.
    default:
        return;
    }
    if (step >= 13) {
        // Destroyed ahead of the tables and the heap, since the timer frees its blocks through
        // vns_common_heap_free.
        aid_timer_destroy(kr_vns_sdp_timer);
        kr_vns_sdp_timer = nullptr;
    }
    if (step >= 12) kr_arp_set_global_sticky_alive_callback(nullptr, KR_VNS_SDP_APP);
    if (step >= 11) kr_dp_unregister_notification(KR_DP_NOTIFY_ARP_DELETED, kr_vns_sdp_arp_entry_deleted);
    if (step >= 10) kr_dp_unregister_notification(KR_DP_NOTIFY_ARP_RESOLVED, kr_vns_sdp_arp_entry_resolved);
    if (step >= 9) kr_arp_set_global_sticky_age(KR_ARP_STICKY_AGE_DEFAULT, KR_VNS_SDP_APP);
    // Step 6 means the hash failed after the path table was made, so both are handled here;
    // vsn_hash_destroy copes with a missing or partial table.
    if (step >= 6) {
        vsn_hash_destroy();
        free_path_table();
    }
    if (step >= 5) {
        common_tail();
        // common_tail has already destroyed the heap and the pool, so falling through would
        // destroy the pool twice.
        return;
    }
    // At step 4 only the heap and the pool exist; at step 3 only the pool, which the lines below
    // remove.
    if (step == 4) {
        kr_heap_destroy(kr_vns_sdp_heap, 1);
        kr_vns_sdp_heap = nullptr;
    }
    kr_mempool_destroy(lanyx_ctrlpkt_mempool);
    lanyx_ctrlpkt_mempool = nullptr;
}

int kr_vns_sdp_init(void)
{
    kr_vns_sdp_control_t &c = kr_vns_sdp_control;
    // These stores bring the switches and versions back to their defaults when the module starts
    // again with old values in memory.
    for (std::atomic<uint8_t> &e : c.enable) e.store(0, std::memory_order_relaxed);
    c.exiting.store(0, std::memory_order_relaxed);
    c.default_version.store(KR_VNS_DEFAULT_VERSION, std::memory_order_relaxed);
    c.version_bitmap.store(KR_VNS_VERSION_BITMAP, std::memory_order_relaxed);

    lanyx_ctrlpkt_mempool = refused(2, 0) ? nullptr : kr_mempool_create("vns-ctrlpkt", KR_VNS_CTRLPKT_SIZE);
    if (lanyx_ctrlpkt_mempool == nullptr) return 1;
    // The limit is set before the first packets are preallocated, so it already applies to them.
    kr_mempool_set_max(lanyx_ctrlpkt_mempool, KR_VNS_CTRLPKT_MAX);
    if (refused(2, 1) || kr_mempool_prealloc(lanyx_ctrlpkt_mempool, KR_VNS_CTRLPKT_PREALLOC) != 0) {
        // The pool exists: it goes with the failed step, which undoes nothing else.
        kr_mempool_destroy(lanyx_ctrlpkt_mempool);
        lanyx_ctrlpkt_mempool = nullptr;
        return 1;
    }
    kr_vns_sdp_heap = refused(3, 0) ? nullptr : kr_heap_create("vns-sdp", KR_VNS_SDP_HEAP_INITIAL, KR_VNS_SDP_HEAP_MAX);
    if (kr_vns_sdp_heap == nullptr) {
        kr_vns_sdp_cleanup(3);
        return 1;
    }
    kr_vns_sdp_vsn_table =
        refused(4, 0) ? nullptr : static_cast<kr_vns_sdp_vsn_table_t *>(zeroed_block(sizeof(kr_vns_sdp_vsn_table_t)));
    if (kr_vns_sdp_vsn_table == nullptr) {
        kr_vns_sdp_cleanup(4);
        return 1;
    }
    // A node lock that cannot be made is left out, as the start has always done.
    for (vmk_Lock &l : vns_vsntable_lock) (void)kr_vns_lock_create(&l, "vns_vsn_lock_init", VMK_SPINLOCK, KR_VNS_LOCK_RANK);
    kr_vns_sdp_svcpath_table =
        refused(6, 0) ? nullptr
                      : static_cast<kr_vns_sdp_svcpath_t *>(zeroed_block(KR_VNS_MAX_SVCPATH * sizeof(kr_vns_sdp_svcpath_t)));
    if (kr_vns_sdp_svcpath_table == nullptr) {
        // 5 and not 6, because the path table is what failed: the node locks, node table, heap and
        // pool are all there is to undo.
        kr_vns_sdp_cleanup(5);
        return 1;
    }
    if (vsn_hash_create() != 0) {
        kr_vns_sdp_cleanup(6);
        return 1;
    }
    // Success is signalled differently by the next calls: a positive result here, 0 from the
    // notification calls and nonzero from the alive callback setter.
    if (kr_arp_set_global_sticky_age(KR_ARP_STICKY_AGE_SDP, KR_VNS_SDP_APP) <= 0) {
        kr_vns_sdp_cleanup(8);
        return 1;
    }
    if (kr_dp_register_notification(KR_DP_NOTIFY_ARP_RESOLVED, kr_vns_sdp_arp_entry_resolved, KR_ARP_NOTIFY_SIZE) !=
        0) {
        kr_vns_sdp_cleanup(9);
        return 1;
    }
    if (kr_dp_register_notification(KR_DP_NOTIFY_ARP_DELETED, kr_vns_sdp_arp_entry_deleted, KR_ARP_NOTIFY_SIZE) != 0) {
        kr_vns_sdp_cleanup(10);
        return 1;
    }
    if (kr_arp_set_global_sticky_alive_callback(kr_vns_sdp_vsn_is_alive, KR_VNS_SDP_APP) == 0) {
        kr_vns_sdp_cleanup(11);
        return 1;
    }
    vns_tun_init();
    kr_vns_sdp_timer = refused(13, 0) ? nullptr : aid_timer_create(KR_VNS_SDP_TIMER_OWNER, "vns-sdp-timer", KR_VNS_SDP_TIMER_SIZE,
                                        KR_VNS_SDP_TIMER_SPOKES, kr_vns_sdp_vsn_timer_handler, vns_common_heap_alloc,
                                        nullptr, vns_common_heap_free, nullptr);
    if (kr_vns_sdp_timer == nullptr) {
        kr_vns_sdp_cleanup(12);
        return 1;
    }
    if (kr_vns_sdp_api_init() < 0) {
        kr_vns_sdp_cleanup(13);
        return 1;
    }
    if (vns_flow_init(nullptr) < 0) {
        kr_vns_sdp_cleanup(14);
        return 1;
    }
    if (kr_vns_sdp_l3_init() < 0) {
        kr_vns_sdp_cleanup(15);
        return 1;
    }
    // Stages are registered only after every earlier step succeeded, so a frame can reach a stage
    // function only once its tables exist.
    for (const kr_vns_sdp_stage_row_t &r : kr_vns_sdp_stage_rows)
        kr_sched_register_stage(r.stage, r.name, r.func, r.listfunc, nullptr);
    // The release store pairs with the acquire loads in the MAC test and
    // kr_vns_sdp_set_port_state: whoever reads 1 also sees everything the start wrote before.
    c.ready.store(1, std::memory_order_release);
    return 0;
}

int kr_vns_sdp_exit(void)
{
    // Raised before anything is torn down, so code that watches the flag can see the stop coming
    // while the tables still exist.
    kr_vns_sdp_control.exiting.store(1, std::memory_order_release);
    kr_vns_sdp_cleanup(20);
    return 0;
}

// ---- The service port's MAC ---------------------------------------------------------------------------

int mac_addr_is_lanyx_internal_mac(const uint8_t *mac)
{
    // Before the start has finished the answer is 0, and the port table is not asked.
    if (kr_vns_sdp_control.ready.load(std::memory_order_acquire) == 0) return 0;
    uint8_t cached[6];
    for (int i = 0; i < 6; i++) cached[i] = mac_byte(kr_vns_sdp_internal_mac[i]);
    static constexpr uint8_t zero[6] = {};
    // All zero means not cached yet. The address is then fetched from the service port's entry and
    // kept for later calls.
    if (memcmp(cached, zero, 6) == 0) {
        uint32_t len = 6;
        // A failed lookup answers 0 and stores nothing, so the next call tries again.
        if (kr_get_port_mac_addr(KR_LTL_SDP, cached, &len) != 0) return 0;
        for (int i = 0; i < 6; i++)
            std::atomic_ref<uint8_t>(kr_vns_sdp_internal_mac[i]).store(cached[i], std::memory_order_relaxed);
    }
    return memcmp(mac, cached, 6) == 0 ? 1 : 0;
}

// ---- Operations 454, 457, 458 --------------------------------------------------------------------------

uint32_t kr_vns_sdp_set(uint32_t operation, void *record)
{
    if (record == nullptr) return KR_DPA_STATUS_BAD_ARG;
    const uint8_t *rec = static_cast<const uint8_t *>(record);
    // The first word has a different meaning per operation: an index for enable and disable, the
    // value for a value operation, a bridge domain id for the add and delete.
    const uint32_t first = kr_get_le32(rec);
    // The trace reads eight bytes of the record, so callers must supply that many even for
    // operations that use only two or four.
    SDPAPI_TRACE("%s: operation %d:%lu (%u)", __func__, (int)operation, (unsigned long)kr_get_le64(rec), first);
    kr_vns_sdp_control_t &c = kr_vns_sdp_control;
    switch (operation) {
    case KR_VNS_SET_ENABLE:
    case KR_VNS_SET_DISABLE:
        if (first >= KR_VNS_SETTINGS) return KR_DPA_STATUS_BAD_ARG;
        c.enable[first].store(operation == KR_VNS_SET_ENABLE ? 1 : 0, std::memory_order_relaxed);
        return KR_DPA_STATUS_OK;
    case KR_VNS_SET_VALUE: {
        // The value comes first and the index second: words 500 and 2 put 500 in value[2].
        const uint32_t index = kr_get_le32(rec + 4);
        if (index >= KR_VNS_SETTINGS) return KR_DPA_STATUS_BAD_ARG;
        c.value[index].store(first, std::memory_order_relaxed);
        return KR_DPA_STATUS_OK;
    }
    case KR_VNS_SET_GLOBAL_VALUE:
        // Only the low 16 bits are kept, so 65537 is stored as 1.
        c.global_value.store((uint16_t)first, std::memory_order_relaxed);
        return KR_DPA_STATUS_OK;
    case KR_VNS_SET_VSNBD_ADD:
    case KR_VNS_SET_VSNBD_DEL:
        if (first >= KR_VNS_MAX_HWBDS) return KR_DPA_STATUS_BAD_ARG;
        // The two arguments swap places: an add passes 0 and the id, a delete the id and 0.
        if (operation == KR_VNS_SET_VSNBD_ADD)
            kr_vns_sdp_vsnbd_update(0, first);
        else
            kr_vns_sdp_vsnbd_update(first, 0);
        return KR_DPA_STATUS_OK;
    case KR_VNS_SET_CLEAR_STATS:
        // Each counter is cleared on its own, so frames counted during the loop may leave some
        // counters above zero.
        for (std::atomic<uint64_t> &s : kr_vns_sdp_stats) s.store(0, std::memory_order_relaxed);
        return KR_DPA_STATUS_OK;
    case KR_VNS_SET_CLEAR_FLOWSTATS:
        vns_clear_flowstats(kr_get_le16(rec));
        return KR_DPA_STATUS_OK;
    case KR_VNS_SET_CLEAR_PKTSTATS:
        vns_clear_pktstats(kr_get_le16(rec));
        return KR_DPA_STATUS_OK;
    case KR_VNS_SET_CLEAR_FLOWTABLE:
        (void)vns_clear_flowtable();
        return KR_DPA_STATUS_OK;
    default:
        return KR_DPA_STATUS_BAD_ARG;
    }
}

uint32_t kr_vns_sdp_get_stats(uint32_t, void *reply)
{
    if (reply == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *out = static_cast<uint8_t *>(reply);
    // Counters are written little-endian, eight bytes each, so counter 3 starts at byte 24 and the
    // reply must hold 8 * KR_VNS_STATS_COUNT bytes. They are read one after another and need not
    // belong to the same instant.
    for (uint32_t i = 0; i < KR_VNS_STATS_COUNT; i++)
        kr_put_le64(out + 8 * i, kr_vns_sdp_stats[i].load(std::memory_order_relaxed));
    return KR_DPA_STATUS_OK;
}

uint32_t kr_vns_sdp_get_info(uint32_t index, void *reply)
{
    if (reply == nullptr || index >= KR_VNS_SETTINGS) return KR_DPA_STATUS_BAD_ARG;
    uint8_t *out = static_cast<uint8_t *>(reply);
    const kr_vns_sdp_control_t &c = kr_vns_sdp_control;
    out[KR_VNS_INFO_ENABLE] = c.enable[index].load(std::memory_order_relaxed);
    // The reply has 16 bits for the value, so a setting of 70000 is reported as 4464.
    kr_put_le16(out + KR_VNS_INFO_VALUE, (uint16_t)c.value[index].load(std::memory_order_relaxed));
    kr_put_le16(out + KR_VNS_INFO_GLOBAL, c.global_value.load(std::memory_order_relaxed));
    return KR_DPA_STATUS_OK;
}
