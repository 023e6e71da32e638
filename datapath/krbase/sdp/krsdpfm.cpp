// The flow manager's tables and switches (krsdpfm.h), its identifiers,
// connection entries, binding, statistics blocks and connection locks. The
// start-up creates every table; until then each pointer is null.
#include "krsdpfm.h"

#include <cstring>

#include "krlog.h"
#include "krsdp_internal.h"

uint32_t kr_debug_print_lanyxfm = 0x87;
uint32_t kr_debug_print_lanyxfsm = 0x87;
uint32_t kr_debug_print_lanyxfsmtcp = 0x87;
uint32_t kr_debug_print_lanyxfsmgen = 0x87;

vns_flow_cbinfo_t vns_flow_cbinfo;
vns_flowstats_table_t vns_flowstats_table;

kr_heap_t *vns_flowhashtable_heap;
kr_heap_t *vns_flowtable_heap;
kr_heap_t *vns_conntable_heap;
kr_heap_t *vns_flowtimer_heap;
kr_heap_t *vns_flowhashtable_lock_heap;
kr_heap_t *vns_flowconntable_lock_heap;

vns_hashbucket_t **vns_flowhashtable;
vns_hashbucket_t **vns_flowhashchaintable;
aid_fl_t *vns_flowhashchaintable_fl;
kr_mempool_t *vns_flowhashbucket_mempool;
vns_flowentry_t **vns_flowtable;
kr_mempool_t *vns_flowentry_mempool;
uint8_t *vns_flow_incid;
aid_fl_t *vns_fid_fl;
vns_connentry_t **vns_conntable;
kr_mempool_t *vns_connentry_mempool;
aid_fl_t *vns_cid_fl;
uint8_t *vns_conn_incid;
kr_mempool_t *vns_fraglist_mempool;
kr_mempool_t *vns_flowstatsblk_mempool;
vmk_Lock *vns_flowhashtable_spinlock;
vmk_Lock *vns_flowconntable_spinlock;
vmk_Lock vns_flowhashchaintable_fl_spinlock;
vmk_Lock vns_fid_fl_spinlock;
vmk_Lock vns_cid_fl_spinlock;
aid_timer_t *vns_flowtimer;
std::atomic<uint32_t> vns_emb_flow_count;

#define FM_ERR(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_ERROR, __VA_ARGS__)
#define FM_EVENT(...) KR_LOG(kr_debug_print_lanyxfm, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

constexpr uint32_t NO_ID = 0xFFFFFFFFu;   // aid_fl_alloc: the list is empty

void count(uint8_t *delta, uint32_t index)
{
    if (delta != nullptr) delta[index]++;
}

// Advances an index's incarnation: 1 to 63, never 0.
uint8_t next_incarnation(uint8_t *incid, uint32_t index, uint32_t size)
{
    if (incid == nullptr || index >= size) return 0;
    uint8_t inc = (uint8_t)((incid[index] + 1) & VNS_INCID_MAX);
    if (inc == 0) inc = 1;
    incid[index] = inc;
    return inc;
}

// 0 when the index is free again, else the list's refusal.
int list_give(aid_fl_t *list, vmk_Lock lock, uint32_t index)
{
    if (list == nullptr) return -1;
    vmk_SpinlockLock(lock);
    const int rc = aid_fl_free(list, index > INT32_MAX ? -1 : (int32_t)index);
    vmk_SpinlockUnlock(lock);
    return rc;
}

vns_connentry_t *conn_of(uint32_t cid)
{
    const uint32_t index = vns_id_index(cid);
    if (vns_conntable == nullptr || index >= VNS_CONN_TABLE_SIZE) return nullptr;
    return vns_conntable[index];
}

}  // namespace

// ---- Identifiers ------------------------------------------------------------------------------------

uint8_t vns_alloc_flowincid(uint32_t index) { return next_incarnation(vns_flow_incid, index, VNS_FLOW_TABLE_SIZE); }

uint8_t vns_alloc_connincid(uint32_t index) { return next_incarnation(vns_conn_incid, index, VNS_CONN_TABLE_SIZE); }

uint32_t vns_alloc_flowid(vns_flow_pktctx_t *ctx)
{
    uint8_t *delta = ctx != nullptr ? ctx->stats : nullptr;
    uint32_t value = 0;
    if (vns_fid_fl != nullptr) {
        vmk_SpinlockLock(vns_fid_fl_spinlock);
        const uint32_t index = aid_fl_alloc(vns_fid_fl);
        if (index != NO_ID && index >= 1) value = vns_id_value(index, vns_alloc_flowincid(index));
        vmk_SpinlockUnlock(vns_fid_fl_spinlock);
    }
    count(delta, value != 0 ? VNS_FS_FID_ALLOC : VNS_FS_NO_FID);
    return value;
}

uint32_t vns_alloc_connid(vns_flow_pktctx_t *ctx, uint8_t *delta)
{
    if (delta == nullptr && ctx != nullptr) delta = ctx->stats;
    uint32_t value = 0;
    if (vns_cid_fl != nullptr) {
        vmk_SpinlockLock(vns_cid_fl_spinlock);
        const uint32_t index = aid_fl_alloc(vns_cid_fl);
        if (index != NO_ID && index >= 1) value = vns_id_value(index, vns_alloc_connincid(index));
        vmk_SpinlockUnlock(vns_cid_fl_spinlock);
    }
    count(delta, value != 0 ? VNS_FS_CID_ALLOC : VNS_FS_NO_CID);
    return value;
}

void vns_free_flowid(uint32_t index, uint16_t, uint8_t *delta)
{
    if (index < 1) return;
    const int rc = list_give(vns_fid_fl, vns_fid_fl_spinlock, index);
    if (rc == 0) {
        count(delta, VNS_FS_FID_FREE);
        return;
    }
    FM_ERR("[%010d.%02d] ERROR: freeing flow-id - code %d", (int)index, 0, rc);
}

void vns_free_connid(uint32_t cid, uint16_t, uint8_t *delta)
{
    if (cid <= 0xFF) return;
    const int rc = list_give(vns_cid_fl, vns_cid_fl_spinlock, vns_id_index(cid));
    if (rc == 0) {
        count(delta, VNS_FS_CID_FREE);
        return;
    }
    FM_ERR("[%010d.%02d] Error freeing conn-id - code %d", (int)vns_id_index(cid), (int)vns_id_inc(cid), rc);
}

// ---- Connections ------------------------------------------------------------------------------------

void vns_init_connentry(uint8_t protocol, uint32_t cid, uint16_t node)
{
    vns_connentry_t *conn = conn_of(cid);
    if (conn == nullptr) return;   // a slot the start could not fill
    memset(conn, 0, sizeof *conn);
    conn->cid = cid;
    conn->flags = 0;
    conn->protocol = protocol;
    conn->in_use = 1;
    conn->node_index = node;
    FM_EVENT("<%010d.%02d> CONN-INIT", (int)vns_id_index(cid), (int)vns_id_inc(cid));
}

uint32_t vns_bind_flow_to_conn(vns_flowentry_t *flow, uint32_t cid)
{
    vns_connentry_t *conn = conn_of(cid);
    if (flow == nullptr || conn == nullptr) return 0;
    const uint32_t slot = flow->slot != 0 ? 1 : 0;
    conn->fid[slot] = flow->fid;
    if (conn->protocol != flow->protocol) {
        FM_ERR("### bad proto c %x %d f %x %d", cid, conn->protocol, flow->fid, flow->protocol);
        FM_ERR("### ce %p fe %p", (void *)conn, (void *)flow);
        flow->flags |= VNS_FLOW_COUNT_33;
    }
    conn->flags = (uint16_t)(conn->flags & ~(slot != 0 ? VNS_CONN_REL1 : VNS_CONN_REL0));
    conn->flags = (uint16_t)(conn->flags | (slot != 0 ? VNS_CONN_BOUND1 : VNS_CONN_BOUND0));
    const uint32_t other = conn->fid[slot ^ 1];
    if (flow->layer == VNS_FLOW_L3 || flow->layer == VNS_FLOW_L4) {
        FM_EVENT("[%010d.%02d] == <%010d.%02d> ==[%010d.%02d]", (int)vns_id_index(flow->fid),
                 (int)vns_id_inc(flow->fid), (int)vns_id_index(cid), (int)vns_id_inc(cid), (int)vns_id_index(other),
                 (int)vns_id_inc(other));
    }
    return other;
}

uint32_t vns_get_peer_flowid(uint32_t cid, uint32_t fid)
{
    vns_connentry_t *conn = conn_of(cid);
    if (conn == nullptr || vns_flowconntable_spinlock == nullptr) return 0;
    vns_conn_table_lock(cid);
    uint32_t peer = 0;
    if (conn->fid[0] == fid) {
        peer = conn->fid[1];
    } else if (conn->fid[1] == fid) {
        peer = conn->fid[0];
    }
    vns_conn_table_unlock(cid);
    return peer;
}

void vns_conn_table_lock(uint32_t cid)
{
    vmk_SpinlockLock(vns_flowconntable_spinlock[vns_id_index(cid) & (VNS_CONN_LOCKS - 1)]);
}

void vns_conn_table_unlock(uint32_t cid)
{
    vmk_SpinlockUnlock(vns_flowconntable_spinlock[vns_id_index(cid) & (VNS_CONN_LOCKS - 1)]);
}

// ---- Statistics -------------------------------------------------------------------------------------

void vns_update_flowdestroy_stats(const vns_flowentry_t *flow, uint16_t, uint8_t *delta)
{
    if (flow == nullptr) return;
    switch (flow->layer) {
    case VNS_FLOW_L3:
        count(delta, VNS_FS_L3_DESTROYED);
        break;
    case VNS_FLOW_L4:
        count(delta, flow->protocol == 6    ? VNS_FS_TCP_DESTROYED
                     : flow->protocol == 17 ? VNS_FS_UDP_DESTROYED
                                            : VNS_FS_L4_DESTROYED);
        break;
    case VNS_FLOW_L2:
        count(delta, VNS_FS_L2_DESTROYED);
        break;
    default:
        break;
    }
    count(delta, flow->slot != 0 ? VNS_FS_DESTROYED_SLOT1 : VNS_FS_DESTROYED_SLOT0);
}

void vns_flowstats_update_locked(uint16_t node, uint32_t, const uint8_t *delta, uint32_t count)
{
    if (node >= VNS_FLOWSTATS_NODES || delta == nullptr) return;
    vns_flowstatsblk_t *blk = vns_flowstats_table.flowstatsblk[node];
    if (blk == nullptr) return;
    if (count >= VNS_FLOWSTATS_COUNT) {
        kr_vns_counts_add<VNS_FLOWSTATS_COUNT>(blk->counter, delta);
        return;
    }
    for (uint32_t i = 0; i < count; i++) blk->counter[i] += delta[i];
}

// ---- Memory of the free lists and the wheel ----------------------------------------------------------

void *vns_conntable_heap_alloc(void *, uint32_t size)
{
    return kr_heap_alloc_internal(vns_conntable_heap, size, "vns_conntable_heap_alloc", __LINE__);
}

void *vns_flowtable_heap_alloc(void *, uint32_t size)
{
    return kr_heap_alloc_internal(vns_flowtable_heap, size, "vns_flowtable_heap_alloc", __LINE__);
}

void *vns_flowhashtable_heap_alloc(void *, uint32_t size)
{
    return kr_heap_alloc_internal(vns_flowhashtable_heap, size, "vns_flowhashtable_heap_alloc", __LINE__);
}

void *vns_flowtimer_heap_alloc(void *, uint32_t size)
{
    return kr_heap_alloc_internal(vns_flowtimer_heap, size, "vns_flowtimer_heap_alloc", __LINE__);
}

void vns_conntable_heap_free(void *, void *mem) { kr_heap_free(vns_conntable_heap, mem); }

void vns_flowtable_heap_free(void *, void *mem) { kr_heap_free(vns_flowtable_heap, mem); }

void vns_flowhashtable_heap_free(void *, void *mem) { kr_heap_free(vns_flowhashtable_heap, mem); }

void vns_flowtimer_heap_free(void *, void *mem) { kr_heap_free(vns_flowtimer_heap, mem); }
