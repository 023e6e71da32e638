// Host resource pools: one pool of the host module per queuing class, the
// table from class id to pool, the hold of the pools across a table switch so
// that the new table reuses them, and the packet tags of egress queuing.
#include <cstdio>
#include <cstring>

#include "kr_platform.h"
#include "krlog.h"
#include "krqos.h"
#include "rq9v.h"

// Gives each queuing class a pool of the host and tags the class's packets with that pool's id.
// kr_qos_respool_table leads from class id to pool record; a record is filled in before it is
// stored there, and its slot is emptied before the record is freed. At a table switch
// kr_qosq_hold_respools moves the records aside, kr_qosq_take_held_respool and
// kr_qos_add_plat_respool bring them back for the new table, and kr_qosq_cleanup_rp_hold then
// deletes those left over.
uint32_t kr_debug_print_krqosqueue = KR_DEBUG_DEFAULT;

// Errors go out at the LOG level and traces at DEBUG, both governed by kr_debug_print_krqosqueue.
#define QQ_ERR(...) KR_LOG(kr_debug_print_krqosqueue, KR_LVL_LOG, __VA_ARGS__)
#define QQ_TRACE(...) KR_LOG(kr_debug_print_krqosqueue, KR_LVL_DEBUG, __VA_ARGS__)

// The status is kept here by class id as well as in the record, because a class that gave its pool
// away has a status but no record.
kr_qos_respool_table_t kr_qos_respool_table;
// Counts the pools in use by classes and is checked against KR_QOS_MAX_RESPOOLS. Held records are
// not part of it.
uint32_t kr_qos_respool_count;
// Held records fill the front of g_rp_hold without gaps, so this is both their number and the next
// free index.
uint32_t kr_qosq_rp_hold_count;

namespace {

// The pools of the previous table between the start and the end of a switch.
kr_qos_respool_t *g_rp_hold[KR_QOS_MAX_RESPOOLS];
// The class each held record belonged to.
uint32_t g_rp_hold_class[KR_QOS_MAX_RESPOOLS];
// Never reset: a host pool's name is never given twice.
uint32_t g_name_counter = 1;

// Empties a class's slot so that no tagging stage can still reach the record.
void clear_slot(uint32_t lclassid)
{
    // The slot changes under the configuration write lock. Callers keep their own pointer to the
    // record, as the table no longer has one afterwards.
    kr_qos_config_write_lock();
    kr_qos_respool_table.respool[lclassid] = nullptr;
    kr_qos_config_write_unlock();
}

// Deletion as op 604 does it once the pool is known to exist: 0 or -1.
int delete_pool(uint32_t lclassid, const char *fn)
{
    // Fetched before clear_slot, which drops the table's pointer; the pool id and the free below
    // still need the record.
    kr_qos_respool_t *rp = kr_qos_respool_table.respool[lclassid];
    // Refused before anything changes, so the unsigned count cannot wrap below 0.
    if (kr_qos_respool_count == 0) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: del respool - Current resource pool count is 0.", fn);
        return -1;
    }
    clear_slot(lclassid);
    const int rc = kr_platform_delete_resourcepool(rp->poolid);
    // A host failure is logged and does not stop the deletion: the slot is already empty, so the
    // record is freed, the count lowered and 0 returned.
    if (rc != 0) QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: del respool - Failed to delete the resource pool %d", fn, rc);
    qos_free(&rp);
    kr_qos_respool_count--;
    QQ_TRACE("krqos: del respool - Deleted respool %d successfully", (int)lclassid);
    return 0;
}

}  // namespace

// Gives a class its pool, from the held ones if there are any, otherwise a new one from the host.
// A class that already has a pool keeps it unchanged, with its old global class and status, and
// the call succeeds. -1 means a bad class id, too many pools, no memory or a host failure.
int kr_qos_add_plat_respool(uint32_t lclassid, uint32_t gclassid, uint8_t status)
{
    QQ_TRACE("krqosq: add respool - start, classid: %d", (int)lclassid);
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: add respool - lclassid (%d) is not in the valid range", __func__, (int)lclassid);
        return -1;
    }
    if (const kr_qos_respool_t *rp = kr_qos_respool_table.respool[lclassid]) {
        QQ_ERR("QOSQUEUE_INTERNAL_MSG %s: add respool - Respool(%s) for lclassid (%d), already present", __func__,
               rp->name, (int)lclassid);
        return 0;
    }
    if (kr_qos_respool_count >= KR_QOS_MAX_RESPOOLS) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: add respool - Per LC resource pool count cannot exceed %d", __func__,
               (int)KR_QOS_MAX_RESPOOLS);
        return -1;
    }
    kr_qos_respool_t *rp;
    // Takes the last held record, whichever class it came from. Its host pool and name are kept,
    // so no host call is needed; the class-specific fields are overwritten below.
    if (kr_qosq_rp_hold_count != 0) {
        rp = g_rp_hold[--kr_qosq_rp_hold_count];
        g_rp_hold[kr_qosq_rp_hold_count] = nullptr;
        g_rp_hold_class[kr_qosq_rp_hold_count] = 0;
        QQ_TRACE("%s reuse resourcepool for lclassid: %d", __func__, (int)lclassid);
    } else {
        rp = static_cast<kr_qos_respool_t *>(qos_malloc(sizeof(kr_qos_respool_t)));
        if (rp == nullptr) {
            QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: add respool - Failed to allocate %llu bytes", __func__,
                   (unsigned long long)sizeof(kr_qos_respool_t));
            return -1;
        }
        // Gives kr_respool.1, kr_respool.2 and so on. The number is used up even when the host
        // then refuses the pool.
        snprintf(rp->name, sizeof rp->name, "%s.%d", "kr_respool", (int)g_name_counter++);
        if (kr_platform_create_resourcepool(&rp->poolid, rp->name) != 0) {
            QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: add respool - Failed to create a new resource pool for id %d", __func__,
                   (int)lclassid);
            qos_free(&rp);
            return -1;
        }
    }
    // These fields are written before the record goes into the table, for new and reused records
    // alike, so a reader that finds it there sees them complete.
    rp->gclassid = gclassid;
    rp->status = status;
    rp->mapped_classid = KR_QOS_NOT_REMAPPED;
    kr_qos_respool_count++;
    kr_qos_respool_table.status[lclassid] = status;
    // Stored whole: a tagging stage reads the record as soon as it is there.
    __atomic_store_n(&kr_qos_respool_table.respool[lclassid], rp, __ATOMIC_RELEASE);
    QQ_TRACE("krqos: add respool - New respool for lclassid %d, gnodeid: %d created", (int)lclassid, (int)gclassid);
    return 0;
}

// Deletes the pool of one class. A class without a pool counts as already done and gives 0, where
// kr_qos_delete_plat_respool_entry gives -1.
int kr_qos_del_plat_respool(uint32_t lclassid)
{
    QQ_TRACE("krqosq: del respool - Start, for lclassid: %d", (int)lclassid);
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: del respool - lclassid (%d) is not in the valid range", __func__, (int)lclassid);
        return -1;
    }
    if (kr_qos_respool_table.respool[lclassid] == nullptr) {
        QQ_TRACE("krqosq: del respool - Respool for lclassid (%d), not found", (int)lclassid);
        return 0;
    }
    return delete_pool(lclassid, __func__);
}

// Deletes one class's pool, or with an lclassid of all ones sweeps all classes after a table
// change. The sweep goes by status and returns 0 even if single deletions fail.
int kr_qos_delete_plat_respool_entry(uint32_t lclassid, uint32_t tblid)
{
    if (lclassid != 0xFFFFFFFFu) {
        if (lclassid >= KR_QOS_MAX_NODES_PER_LC || kr_qos_respool_table.respool[lclassid] == nullptr) {
            QQ_TRACE("krqosq: del respool entry -  respool for node_id: %d is already null", (int)lclassid);
            return -1;
        }
        if (delete_pool(lclassid, __func__) != 0) {
            QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: del respool entry - Failed to delete the platform respool for lclassid %d",
                   __func__, (int)lclassid);
            return -1;
        }
        QQ_TRACE("krqosq: del respool entry - Deleted platform respool for lclassid: %d", (int)lclassid);
        return 0;
    }
    for (uint32_t id = 0; id < KR_QOS_MAX_NODES_PER_LC; id++) {
        if (kr_qos_respool_table.respool[id] == nullptr) continue;
        switch (kr_qos_respool_table.status[id]) {
        case KR_QOS_RP_OWN:
            // tblid names the table whose pools stay. If the pools were recorded for table 1 and
            // tblid is 1, they are kept; with tblid 0 they are deleted.
            if (kr_qos_respool_table.tblid == tblid) break;
            QQ_TRACE("krqosq: del respool entry - Delete respool for node id: %d", (int)id);
            if (delete_pool(id, __func__) != 0)
                QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: del respool entry - Failed to delete the platform respool for "
                       "lclassid %d",
                       __func__, (int)id);
            break;
        // The record now serves another class, so the pointer alone is dropped and the host pool
        // lives on.
        case KR_QOS_RP_GIVEN:
            QQ_TRACE("krqosq: del respool entry -Set the respool to null for node id: %d", (int)id);
            clear_slot(id);
            break;
        // A pool taken over from another class id lands here and is kept, whatever table the sweep
        // is for.
        default:
            QQ_TRACE("krqosq: del respool entry - respool %d is mapped, skip it.", (int)id);
            break;
        }
    }
    return 0;
}

// Moves a pool to a new local class id when the same global class had another id before, so that
// the class keeps its host pool. 0 means moved; 255 means that no other id holds this global
// class, or that lclassid is out of range.
int kr_qos_update_plat_respool_entry(uint32_t lclassid, uint32_t gclassid)
{
    QQ_TRACE("krqosq: update plat respool - local classid: %d, global classid: %d ", (int)lclassid, (int)gclassid);
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) return 255;
    for (uint32_t old = 0; old < KR_QOS_MAX_NODES_PER_LC; old++) {
        kr_qos_respool_t *rp = kr_qos_respool_table.respool[old];
        // The new id itself is passed over, since a match there would move a record onto its own
        // slot and then clear it.
        if (old == lclassid || rp == nullptr || rp->gclassid != gclassid) continue;
        QQ_TRACE("krqosq: update plat respool - Matched gclassid (%d). New lclassid: %d, mapped to old classid: %d",
                 (int)gclassid, (int)lclassid, (int)old);
        // All changes are made in one locked section, so a holder of the lock does not find the
        // pool under both ids or neither. If global class 77 moves from id 3 to id 5, slot 5 gets
        // the record with mapped_classid 3 and status TAKEN, while slot 3 becomes empty with
        // status GIVEN.
        kr_qos_config_write_lock();
        rp->mapped_classid = old;
        rp->gclassid = gclassid;
        rp->status = KR_QOS_RP_TAKEN;
        kr_qos_respool_table.respool[lclassid] = rp;
        kr_qos_respool_table.status[lclassid] = KR_QOS_RP_TAKEN;
        kr_qos_respool_table.status[old] = KR_QOS_RP_GIVEN;
        kr_qos_respool_table.respool[old] = nullptr;
        kr_qos_config_write_unlock();
        return 0;
    }
    return 255;
}

// Records which QoS table the pools belong to; the sweep in kr_qos_delete_plat_respool_entry
// compares against it.
void kr_qos_q_set_respool_tblid(uint32_t tblid)
{
    QQ_TRACE("krqosq: set respool tableid to: %d ", (int)tblid);
    kr_qos_respool_table.tblid = tblid;
}

// The result points into the pool record, so it is good only until that record is freed; null if
// the class has no pool.
const char *kr_qos_get_respool_name(uint32_t lclassid)
{
    QQ_TRACE("krqosq: get respool name - classid : %d ", (int)lclassid);
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC || kr_qos_respool_table.respool[lclassid] == nullptr) return nullptr;
    return kr_qos_respool_table.respool[lclassid]->name;
}

void kr_qosq_hold_respools(void)
{
    const uint32_t n = kr_qos_get_highest_classid();
    for (uint32_t id = 0; id < n && id < KR_QOS_MAX_NODES_PER_LC; id++) {
        kr_qos_respool_t *rp = kr_qos_respool_table.respool[id];
        if (rp == nullptr) continue;
        if (kr_qosq_rp_hold_count >= KR_QOS_MAX_RESPOOLS) {
            // More records than pools can exist: none is lost, the extra stays.
            kr_assert_bad("kr_qosq_rp_hold_count < KR_QOS_MAX_RESPOOLS", __FILE__, __LINE__);
            break;
        }
        clear_slot(id);
        // The class id is kept beside the record so that kr_qosq_take_held_respool can hand the
        // same class its old pool again.
        g_rp_hold_class[kr_qosq_rp_hold_count] = id;
        g_rp_hold[kr_qosq_rp_hold_count++] = rp;
    }
    QQ_TRACE("%s kr_qosq_rp_hold_count: %d", __func__, (int)kr_qosq_rp_hold_count);
    // Held pools do not count against the limit. The count grows again as the new table takes them
    // back.
    kr_qos_respool_count = 0;
}

// Prefers the pool that the class had before the switch. A class that has one in its slot already
// is a success.
int kr_qosq_take_held_respool(uint32_t lclassid)
{
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) return -1;
    if (kr_qos_respool_table.respool[lclassid] != nullptr) return 0;
    for (uint32_t i = 0; i < kr_qosq_rp_hold_count; i++) {
        if (g_rp_hold_class[i] != lclassid || kr_qos_respool_count >= KR_QOS_MAX_RESPOOLS) continue;
        kr_qos_respool_t *rp = g_rp_hold[i];
        // Moves the later entries down one place: taking class 4 out of {2, 4, 6} leaves {2, 6}.
        // kr_qos_add_plat_respool pops the last entry and relies on there being no gap.
        for (uint32_t k = i + 1; k < kr_qosq_rp_hold_count; k++) {
            g_rp_hold[k - 1] = g_rp_hold[k];
            g_rp_hold_class[k - 1] = g_rp_hold_class[k];
        }
        kr_qosq_rp_hold_count--;
        g_rp_hold[kr_qosq_rp_hold_count] = nullptr;
        rp->status = KR_QOS_RP_OWN;
        rp->mapped_classid = KR_QOS_NOT_REMAPPED;
        kr_qos_respool_count++;
        kr_qos_respool_table.status[lclassid] = KR_QOS_RP_OWN;
        __atomic_store_n(&kr_qos_respool_table.respool[lclassid], rp, __ATOMIC_RELEASE);
        QQ_TRACE("%s lclassid %d takes its own held respool", __func__, (int)lclassid);
        return 0;
    }
    // No held pool of its own: this takes another class's held pool or creates one, with global
    // class 0. A full table ends up here too and is refused there.
    return kr_qos_add_plat_respool(lclassid, 0, KR_QOS_RP_OWN);
}

// Ends the hold by deleting the pools that no class took back. It has to run after the new table
// has its pools, or there is nothing left to reuse.
int kr_qosq_cleanup_rp_hold(void)
{
    QQ_TRACE("%s kr_qosq_rp_hold_count: %d", __func__, (int)kr_qosq_rp_hold_count);
    for (uint32_t i = 0; i < kr_qosq_rp_hold_count; i++) {
        kr_qos_respool_t *rp = g_rp_hold[i];
        QQ_TRACE("%s delete RP id: %d", __func__, (int)rp->poolid);
        const int rc = kr_platform_delete_resourcepool(rp->poolid);
        // Logged and passed over: the record is freed all the same and the loop goes on to the
        // next one.
        if (rc != 0) QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: Error %d deleting RP", __func__, rc);
        qos_free(&rp);
        g_rp_hold[i] = nullptr;
    }
    kr_qosq_rp_hold_count = 0;
    return 0;
}

// Takes down all pools, those in the slots first and then those still held from an unfinished
// switch. Host failures are logged and do not stop it.
void kr_qos_respool_cleanup(void)
{
    for (uint32_t id = 0; id < KR_QOS_MAX_NODES_PER_LC; id++) {
        kr_qos_respool_t *rp = kr_qos_respool_table.respool[id];
        if (rp == nullptr) continue;
        // Emptied before the host pool and the record go, as in a single deletion.
        clear_slot(id);
        // A record given to another class is that class's to delete.
        if (kr_qos_respool_table.status[id] == KR_QOS_RP_GIVEN) continue;
        const int rc = kr_platform_delete_resourcepool(rp->poolid);
        if (rc != 0) QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: del respool - Failed to delete the resource pool %d", __func__, rc);
        qos_free(&rp);
    }
    kr_qos_respool_count = 0;
    kr_qosq_cleanup_rp_hold();
}

// Marks a packet with the host pool of its class. -1 means that the class id is out of range or
// has no pool, in which case the packet is left untagged; otherwise the host's own result is
// returned. The table is read with an acquire load that pairs with the release store of the adding
// side, so the record's fields are complete when its pointer is seen.
int kr_qos_tag_packet(uint32_t lclassid, vmk_PktHandle *pkt)
{
    const kr_qos_respool_t *rp =
        lclassid < KR_QOS_MAX_NODES_PER_LC ? __atomic_load_n(&kr_qos_respool_table.respool[lclassid], __ATOMIC_ACQUIRE)
                                           : nullptr;
    if (rp == nullptr) return -1;
    const int rc = kr_platform_tag_packet(pkt, rp->poolid);
    if (rc != 0)
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: Tag packet failed. poold id: %d, ret:%d", __func__, (int)rp->poolid, rc);
    return rc;
}

uint32_t kr_qos_get_packet_tag(vmk_PktHandle *pkt) { return kr_platform_get_packet_tag(pkt); }

int kr_qos_is_queue_supported(void) { return kr_platform_is_respool_supported(); }

// Test entry that adds a pool for the class id found in the request, with global class 0 and
// status 0. The first argument is ignored.
int kr_test_qos_add_plat_respool(uint32_t, void *request)
{
    if (request == nullptr) return -1;
    const uint32_t id = kr_get_le32(static_cast<const uint8_t *>(request) + KR_QOS_TEST_REQ_CLASS);
    QQ_TRACE("%s: Add respool classid/poolid[%d]", __func__, (int)id);
    const int rc = kr_qos_add_plat_respool(id, 0, 0);
    if (rc == 0)
        QQ_TRACE("%s: Added respool for classid %d", __func__, (int)id);
    else
        QQ_TRACE("%s: Adding respool for classid %d failed: %d", __func__, (int)id, rc);
    return rc;
}
