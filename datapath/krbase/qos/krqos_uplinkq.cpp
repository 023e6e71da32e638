// Uplink class queues and their shares: a queue of the class's host pool on
// an uplink's host port per queuing class, who refers to it, and the
// configured and current share tables.
#include <cstring>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krport_link.h"
#include "krqos_queue_internal.h"
#include "rq9v.h"

// Indexed by LTL. An entry stays null until kr_qos_add_queue has made everything for the uplink's
// first queue. It then outlives the removal of its queues, and only kr_qos_q_cleanup takes it out.
kr_qos_uplink_q_t *kr_qos_ltl_table[KR_QOS_LTL_TABLE_SIZE];

namespace {

// Frees the two share tables and then the record that points to them. It does not look at
// per-class records, so queues, counters and rates must be gone before. After a half-failed
// initialize_uplink_q one of the tables can still be null here.
void free_uplink(kr_qos_uplink_q_t **up)
{
    qos_free(&(*up)->pie);
    qos_free(&(*up)->dq_pie);
    qos_free(up);
}

// A new uplink record with both share tables, its capacity and its port group.
kr_qos_uplink_q_t *initialize_uplink_q(uint32_t ltl, const char *fn)
{
    // The record is not in kr_qos_ltl_table yet: the caller stores it there once the queue is
    // complete, or frees it with free_uplink.
    auto *up = static_cast<kr_qos_uplink_q_t *>(qos_malloc(sizeof(kr_qos_uplink_q_t)));
    if (up == nullptr) {
        QQ_ERR("QOSQUEUE_NO_MEM %s: init uplink_q - Failed to allocate %llu bytes for uplink", fn,
               (unsigned long long)sizeof(kr_qos_uplink_q_t));
        return nullptr;
    }
    up->congested = 0;
    // A failed speed read is only logged. The capacity is then 0, which
    // kr_qos_q_convert_bytes_to_shares checks for before it divides.
    uint8_t speed[4] = {};
    uint32_t mbps = 0;
    if (kr_get_port_speed(ltl, speed) != 0)
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: init uplink_q - Error when getting the uplink port speed", fn);
    else
        mbps = kr_get_le32(speed);
    // The division comes first and drops its remainder: 10000 gives 1250 * 1024 = 1280000, and 100
    // gives 12 * 1024 = 12288. The byte values of both share tables are derived from this number.
    up->speed = (mbps / 8) * 1024;
    // pie holds the configured shares and dq_pie the current ones. kr_qos_q_reset_dq_pie compares
    // the two to find the queues whose bandwidth was changed in between.
    up->pie = static_cast<kr_qos_pie_t *>(qos_malloc(sizeof(kr_qos_pie_t)));
    up->dq_pie = static_cast<kr_qos_pie_t *>(qos_malloc(sizeof(kr_qos_pie_t)));
    if (up->pie == nullptr || up->dq_pie == nullptr) {
        QQ_ERR("QOSQUEUE_NO_MEM %s: init uplink_q - Failed to allocate %llu bytes for uplink pie", fn,
               (unsigned long long)sizeof(kr_qos_pie_t));
        free_uplink(&up);
        return nullptr;
    }
    // Comes after the allocations, so the failure return above is taken before the port group is
    // set up.
    up->pgid = krqos_dq_init(ltl);
    return up;
}

void free_class_records(kr_qos_uplink_q_t *up, uint32_t lclassid)
{
    // Counters, their baseline and the rate record go together. The queue itself and its reference
    // are left to the caller.
    qos_free(&up->q_stats[lclassid]);
    qos_free(&up->q_stats_initial[lclassid]);
    qos_free(&up->q_rate[lclassid]);
}

// Drops the direct or the port-channel reference; the queue goes when the
// other is not there either.
void drop_ref(uint32_t ltl, kr_qos_uplink_q_t *up, uint32_t via, uint32_t lclassid)
{
    // A queue can be held twice, directly and through a port channel, and 0 in a field means no
    // such reference. With both set, dropping one keeps the queue; dropping the second removes it.
    kr_qos_qref_t &ref = up->qref[lclassid];
    uint32_t other;
    // Only the kind of 'via' counts: it selects the field to clear and is not compared with the
    // LTL stored there.
    if (kr_qos_is_pc(via)) {
        ref.pc_ltl = 0;
        other = ref.ltl;
    } else {
        ref.ltl = 0;
        other = ref.pc_ltl;
    }
    if (other == 0)
        kr_qosq_uncond_remove(ltl, lclassid);
    else
        QQ_TRACE("%s - ref to queue remaining ltl: %u pc_ltl: %u", __func__, ref.ltl, ref.pc_ltl);
}

}  // namespace

// ---- Queues ------------------------------------------------------------------------------------------

int kr_qos_add_queue(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth, uint32_t pc_ltl,
                     uint32_t policy_id, uint32_t tblid)
{
    QQ_TRACE("krqos: add queue - pc_ltl (%d) lclassid(%d), ltl (%d), bw (%llu), queue_depth (%llu), policy id: %d",
             (int)pc_ltl, (int)lclassid, (int)ltl, (unsigned long long)bw, (unsigned long long)queue_depth,
             (int)policy_id);
    // The class indexes the per-class arrays of the uplink record, so the range check has to
    // precede every use of it.
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: add queue - lclassid (%d) is not in the valid range", __func__, (int)lclassid);
        return -1;
    }
    if (bw == 0) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: add queue - BW should be greater than 0. For bw 0, we will not create any queue",
               __func__);
        return -1;
    }
    if (!kr_qos_is_uplink(ltl)) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: add queue - queue can only be applied to an uplink port.", __func__);
        return -1;
    }
    const uint32_t port = kr_phys_ltl_to_port_dev(ltl);
    QQ_TRACE("krqosq: add queue - switchport id got from ltl %d is %d", (int)ltl, (int)port);
    const kr_qos_respool_t *rp = qq_pool(lclassid);
    if (rp == nullptr) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: No respool for lclassid: %d", __func__, (int)lclassid);
        return -1;
    }
    // First try to reuse a queue that exists both in the records and on the platform. Then only
    // its parameters and its references change, and neither the policy id nor refcnt is touched.
    // Any failure, such as a missing uplink record, falls through to the full path below.
    if (kr_qos_update_queue_entry(lclassid, ltl, bw, queue_depth, pc_ltl, policy_id, tblid) == 0) {
        QQ_TRACE("krqosq: add queue -  queue entry updated with new lclassid %d", (int)lclassid);
        kr_qos_set_qref(ltl, lclassid, pc_ltl, tblid);
        return 0;
    }

    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    // new_up and the other new_ flags record what this call allocated, so that the fail path can
    // undo just that and leave an older uplink or queue alone.
    const bool new_up = up == nullptr;
    if (new_up && (up = initialize_uplink_q(ltl, __func__)) == nullptr) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: add queue - Failed to allocated %llu bytes", __func__,
               (unsigned long long)sizeof(kr_qos_uplink_q_t));
        return -1;
    }
    up->switchportid = port;
    kr_qos_queue_t *q = up->queue[lclassid];
    // The queue record can exist even though the update above failed, for instance when the
    // platform no longer reports the queue. It is then configured again in place.
    const bool new_q = q == nullptr;
    bool new_stats = false, new_initial = false, new_rate = false;
    if (!new_q) {
        QQ_TRACE("krqosq: add queue - queue for ltl: %d and lclassid: %d already present, just modify params.",
                 (int)ltl, (int)lclassid);
    } else {
        q = static_cast<kr_qos_queue_t *>(qos_malloc(sizeof(kr_qos_queue_t)));
        if (q == nullptr) {
            QQ_ERR("QOSQUEUE_NO_MEM %s: add queue - Failed to allocate %llu bytes", __func__,
                   (unsigned long long)sizeof(kr_qos_queue_t));
            goto fail;
        }
        // Starting at 0 with the policy id already stored makes the comparison further down match,
        // so a new queue leaves here with refcnt 1.
        q->refcnt = 0;
        up->policy_id[lclassid] = policy_id;
        QQ_TRACE("krqosq: add queue - queue created. refcnt set to 0, uplink->policy_id[%d] set to %d", (int)lclassid,
                 (int)policy_id);
    }
    // A platform failure is logged and the call goes on. The values stay in the record, from which
    // kr_qos_reprogram_q can send them again.
    if (const int rc = kr_platform_config_resourcepool_queue(port, rp->poolid, bw, queue_depth, 1); rc != 0)
        QQ_ERR("QOSQUEUE_INTERNAL_MSG %s: add queue - Failed to configure the queue. (%d)", __func__, rc);
    q->bw = bw;
    // The bandwidth is a percentage share. Both tables get the same value, so current and
    // configured shares start out equal: 20 on a capacity of 1280000 is 256000 bytes in each.
    kr_qos_q_update_uplink_pie(up->pie, lclassid, (uint32_t)bw, up->speed);
    kr_qos_q_update_uplink_pie(up->dq_pie, lclassid, (uint32_t)bw, up->speed);
    q->queue_depth = queue_depth;
    q->switchportid = port;
    q->pc_ltl = pc_ltl;
    QQ_TRACE("krqosq: add queue - Overwriting queue tblid from %d to new %d", (int)q->tblid, (int)tblid);
    q->tblid = tblid;
    // Only a repeat by the same policy raises the count. A queue at refcnt 1 from policy 7 goes to
    // 2 when policy 7 comes here again; policy 9 instead takes over policy_id and leaves the count
    // as it is.
    if (up->policy_id[lclassid] == policy_id) {
        q->refcnt++;
        QQ_TRACE("krqosq: add queue - queue refcnt updated: %u", q->refcnt);
    } else {
        up->policy_id[lclassid] = policy_id;
    }
    // Counter records left from an earlier pass are kept; the flag is set only for one allocated
    // now.
    if (up->q_stats[lclassid] == nullptr) {
        new_stats = true;
        up->q_stats[lclassid] = static_cast<kr_qos_queue_stats_t *>(qos_malloc(sizeof(kr_qos_queue_stats_t)));
    }
    if (up->q_stats_initial[lclassid] == nullptr) {
        new_initial = true;
        up->q_stats_initial[lclassid] = static_cast<kr_qos_queue_stats_t *>(qos_malloc(sizeof(kr_qos_queue_stats_t)));
    }
    // One check covers both allocations. If just one failed, the fail path still frees the other,
    // because each has its own flag.
    if (up->q_stats[lclassid] == nullptr || up->q_stats_initial[lclassid] == nullptr) {
        QQ_ERR("QOSQUEUE_NO_MEM %s: add queue - Failed to allocate %llu bytes for uplink stats", __func__,
               (unsigned long long)sizeof(kr_qos_queue_stats_t));
        goto fail;
    }
    if (up->q_rate[lclassid] == nullptr) {
        new_rate = true;
        up->q_rate[lclassid] = static_cast<kr_qos_q_rate_t *>(qos_malloc(sizeof(kr_qos_q_rate_t)));
        if (up->q_rate[lclassid] == nullptr) {
            QQ_ERR("QOSQUEUE_NO_MEM %s: add queue - Failed to allocate %llu bytes for uplink rate", __func__,
                   (unsigned long long)sizeof(kr_qos_q_rate_t));
            goto fail;
        }
    }
    // The queue and a new uplink record are put in place only after the last allocation that can
    // fail. They must be there before kr_qos_set_qref, which looks both up and refuses when either
    // is missing.
    up->queue[lclassid] = q;
    if (new_up) kr_qos_ltl_table[ltl] = up;
    kr_qos_set_qref(ltl, lclassid, pc_ltl, tblid);
    QQ_TRACE("krqosq: add queue - successful");
    return 0;

fail:
    // Only what this call made goes; an existing record keeps what it had.
    if (new_stats) qos_free(&up->q_stats[lclassid]);
    if (new_initial) qos_free(&up->q_stats_initial[lclassid]);
    if (new_rate) qos_free(&up->q_rate[lclassid]);
    // Every jump to the fail path happens before the queue is stored in up->queue, so freeing the
    // local pointer leaves no entry behind.
    if (new_q) qos_free(&q);
    if (new_up) free_uplink(&up);
    return -1;
}

// Returns 0 only if the queue is found in the records and its counters can be read from the
// platform. On -1 kr_qos_add_queue carries on with the full setup. The policy id is accepted but
// not used.
int kr_qos_update_queue_entry(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth, uint32_t pc_ltl,
                              uint32_t, uint32_t tblid)
{
    QQ_TRACE("krqosq: update queue entry - lclassid(%d), ltl (%d), bw (%llu), queue_depth (%llu)", (int)lclassid,
             (int)ltl, (unsigned long long)bw, (unsigned long long)queue_depth);
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: update queue entry - lclassid (%d) is not in the valid range", __func__,
               (int)lclassid);
        return -1;
    }
    if (qq_pool(lclassid) == nullptr) return -1;
    kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (up == nullptr) {
        QQ_TRACE("krqosq: update queue entry - q_uplink is not created, so return error");
        return -1;
    }
    kr_qos_queue_t *q = up->queue[lclassid];
    if (q == nullptr) return -1;
    // This read serves two purposes: its failure shows that the platform has no such queue, and
    // its success refreshes the counters that become the baseline below.
    if (kr_qos_get_per_uplink_qstats(ltl, lclassid) != 0) {
        QQ_TRACE("%s No platform queue %d/%d", __func__, (int)ltl, (int)lclassid);
        return -1;
    }
    q->tblid = tblid;
    // With the same bandwidth and depth the platform is not called at all, so traffic in the queue
    // is not disturbed. The counter baseline is moved in both cases.
    if (q->bw == bw && q->queue_depth == queue_depth) {
        QQ_TRACE("%s No change to parameters (Hitless!)", __func__);
    } else {
        kr_qos_modify_queue_params(lclassid, ltl, bw, queue_depth);
        QQ_TRACE("%s Clearing the queue stats", __func__);
    }
    // The counters were just read: they become the baseline.
    if (up->q_stats[lclassid] != nullptr && up->q_stats_initial[lclassid] != nullptr)
        *up->q_stats_initial[lclassid] = *up->q_stats[lclassid];
    q->pc_ltl = pc_ltl;
    return 0;
}

namespace {

// The checks that the two modifications share: the queue, or null.
kr_qos_queue_t *modifiable(uint32_t lclassid, uint32_t ltl, uint64_t bw, const char *fn, const char *what)
{
    // 'what' is put into the messages and also selects the text for a zero bandwidth, where "bw"
    // is compared literally.
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: modify queue %s - lclassid (%d) is not in the valid range", fn, what,
               (int)lclassid);
        return nullptr;
    }
    if (bw == 0) {
        if (strcmp(what, "bw") == 0)
            QQ_ERR("QOSQUEUE_INV_ARGS %s: modify queue bw - BW should be greater than 0. For bw 0, we will not create "
                   "any queue",
                   fn);
        else
            QQ_ERR("QOSQUEUE_INV_ARGS %s: modify queue params - should be greater than 0. For bw 0, we will not create "
                   "any queue",
                   fn);
        return nullptr;
    }
    if (!kr_qos_is_uplink(ltl)) {
        QQ_TRACE("krqosq: modify queue %s - queue can only be applied to an uplink port.", what);
        return nullptr;
    }
    // A non-null result therefore guarantees that the class has a pool and the uplink has a
    // record. Both callers use them without checking again.
    if (qq_pool(lclassid) == nullptr) return nullptr;
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    kr_qos_queue_t *q = up != nullptr ? up->queue[lclassid] : nullptr;
    if (q == nullptr)
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: modify queue %s - queue for ltl %d and classid: %d, not found", fn, what,
               (int)ltl, (int)lclassid);
    return q;
}

}  // namespace

// Changes bandwidth and depth as configuration: the new share goes into pie, while dq_pie keeps
// its value. kr_qos_modify_queue_bw does the opposite.
int kr_qos_modify_queue_params(uint32_t lclassid, uint32_t ltl, uint64_t bw, uint64_t queue_depth)
{
    QQ_TRACE("krqosq: modify queue params - lclassid(%d), ltl (%d), bw (%llu), queue_depth (%llu)", (int)lclassid,
             (int)ltl, (unsigned long long)bw, (unsigned long long)queue_depth);
    kr_qos_queue_t *q = modifiable(lclassid, ltl, bw, __func__, "params");
    if (q == nullptr) return -1;
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    const int rc =
        kr_platform_config_resourcepool_queue(kr_phys_ltl_to_port_dev(ltl), qq_pool(lclassid)->poolid, bw, queue_depth, 1);
    if (rc != 0)
        QQ_ERR("QOSQUEUE_INTERNAL_MSG %s: modify queue params - Failed to modify the queue configuration (%d)",
               __func__, rc);
    // The new values are recorded even when the platform call failed, and the result is still 0.
    q->bw = bw;
    q->queue_depth = queue_depth;
    kr_qos_q_update_uplink_pie(up->pie, lclassid, (uint32_t)bw, up->speed);
    return 0;
}

// Changes the current bandwidth only. The queue keeps its depth and pie keeps the configured
// share, which is what kr_qos_q_reset_dq_pie later restores from.
int kr_qos_modify_queue_bw(uint32_t lclassid, uint32_t ltl, uint64_t bw)
{
    kr_qos_queue_t *q = modifiable(lclassid, ltl, bw, __func__, "bw");
    if (q == nullptr) return -1;
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    const int rc = kr_platform_config_resourcepool_queue(kr_phys_ltl_to_port_dev(ltl), qq_pool(lclassid)->poolid, bw,
                                                         q->queue_depth, 1);
    if (rc != 0) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: modify queue bw - Failed to modify the queue configuration (%d)", __func__,
               rc);
        // Unlike kr_qos_modify_queue_params, a platform failure here leaves the queue and dq_pie
        // at their old values and is passed to the caller.
        return rc;
    }
    q->bw = bw;
    kr_qos_q_update_uplink_pie(up->dq_pie, lclassid, (uint32_t)bw, up->speed);
    return 0;
}

// Records who uses a queue that already exists. One call sets either the port-channel or the
// direct reference and leaves the other alone, so two calls can set both; drop_ref clears them one
// at a time.
int kr_qos_set_qref(uint32_t ltl, uint32_t lclassid, uint32_t pc_ltl, uint32_t tblid)
{
    QQ_TRACE("%s(%u, %u, %d, %d)", __func__, ltl, lclassid, (int)pc_ltl, (int)tblid);
    kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (!(up && (lclassid < KR_QOS_MAX_NODES_PER_LC) && (tblid < KR_QOS_MAX_TABLES))) {
        kr_assert_bad("uplink && (lclassid < KR_QOS_MAX_NODES_PER_LC) && (tblid < KR_QOS_MAX_TABLES)", KR_QOSQ_SOURCE,
                      __LINE__);
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: uplink: %p", __func__, (void *)up);
        return -1;
    }
    if (!up->queue[lclassid]) {
        kr_assert_bad("uplink->queue[lclassid]", KR_QOSQ_SOURCE, __LINE__);
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: queue: %p", __func__, (void *)up->queue[lclassid]);
        return -1;
    }
    kr_qos_qref_t &ref = up->qref[lclassid];
    // The table marks are only ever added here. drop_ref does not clear them; they go when
    // kr_qosq_uncond_remove resets the whole reference.
    ref.tables[tblid] = 1;
    if (kr_qos_is_pc(pc_ltl))
        ref.pc_ltl = pc_ltl;
    else
        ref.ltl = ltl;
    QQ_TRACE("%s ref set", __func__);
    return 0;
}

// Removes a queue whatever references remain. Without an uplink record or a queue it does nothing,
// so callers can run it over every class. The uplink record stays for later queues.
void kr_qosq_uncond_remove(uint32_t ltl, uint32_t lclassid)
{
    kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (up == nullptr || lclassid >= KR_QOS_MAX_NODES_PER_LC || up->queue[lclassid] == nullptr) return;
    const kr_qos_respool_t *rp = qq_pool(lclassid);
    // Without a pool only the platform call is skipped; the records are still freed.
    if (rp == nullptr) QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: No respool for lclassid: %d", __func__, (int)lclassid);
    const kr_qos_qref_t &ref = up->qref[lclassid];
    QQ_TRACE("%s ref ltl: %d class: %d pc_ltl: %d tables %d %d %d %d", __func__, (int)ref.ltl, (int)lclassid,
             (int)ref.pc_ltl, ref.tables[0], ref.tables[1], ref.tables[2], ref.tables[3]);
    // The port id is taken from the queue record, so the platform call must come before that
    // record is freed.
    kr_qos_queue_t *q = up->queue[lclassid];
    if (rp != nullptr) {
        if (const int rc = kr_platform_remove_resourcepool_queue(q->switchportid, rp->poolid); rc != 0)
            QQ_ERR("QOSQUEUE_INTERNAL_MSG %s: Failed to remove the resource pool queue configuration.ret:(%d), ltl: "
                   "%d, classid: %d",
                   __func__, rc, (int)ltl, (int)lclassid);
    }
    free_class_records(up, lclassid);
    // Zeroing the share in both tables takes the class out of the sums that
    // kr_qos_q_validate_uplink_pie checks new shares against.
    kr_qos_q_resize_uplink_pie(up->pie, lclassid);
    kr_qos_q_resize_uplink_pie(up->dq_pie, lclassid);
    qos_free(&up->queue[lclassid]);
    // Clears both references and all table marks, so a queue made later for this class starts with
    // none of them.
    up->qref[lclassid] = kr_qos_qref_t{};
}

// Gives up one reference to one class: the port-channel one if 'via' is a port channel, else the
// direct one. The queue goes only if the other is not set.
void kr_qosq_del_class_on_phy_ltl(uint32_t ltl, uint32_t via, uint32_t lclassid)
{
    if (!kr_qos_is_uplink(ltl)) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: LTL %d is not phy port", __func__, (int)ltl);
        return;
    }
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    if (up == nullptr) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: No uplink queue", __func__);
        return;
    }
    if (lclassid < KR_QOS_MAX_NODES_PER_LC) drop_ref(ltl, up, via, lclassid);
}

// Removes the class from every uplink without regard to references. Uplinks that have no queue for
// it are passed over.
int kr_qosq_delete_by_class(uint32_t lclassid)
{
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: bad lclassid: %d", __func__, (int)lclassid);
        return -1;
    }
    for (uint32_t ltl = KR_QOS_UPLINK_FIRST; ltl <= KR_QOS_UPLINK_LAST; ltl++)
        if (kr_qos_ltl_table[ltl] != nullptr && kr_qos_ltl_table[ltl]->queue[lclassid] != nullptr)
            kr_qosq_uncond_remove(ltl, lclassid);
    return 0;
}

// Does for a whole range of classes what kr_qosq_del_class_on_phy_ltl does for one, and queues
// still held by the other kind of reference survive.
int kr_qosq_delete_by_phy_ltl(uint32_t ltl, uint32_t via)
{
    if (!kr_qos_is_uplink(ltl)) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: delete queue - LTL %d is not phy port", __func__, (int)ltl);
        return -1;
    }
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    if (up == nullptr) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: No uplink queue", __func__);
        return -1;
    }
    const uint32_t n = kr_qos_get_highest_classid();
    QQ_TRACE("%s(%u, %d) highest: %d", __func__, ltl, (int)via, (int)n);
    // The second bound keeps the index inside the per-class arrays whatever the highest class id
    // is. A class without a queue does no harm, as the removal returns early for it.
    for (uint32_t c = 0; c < n && c < KR_QOS_MAX_NODES_PER_LC; c++) drop_ref(ltl, up, via, c);
    return 0;
}

// Sends the recorded bandwidth and depth of each queue on the uplink to the platform again; the
// records do not change. An LTL without a record counts as success.
int kr_qos_reprogram_q(uint32_t ltl)
{
    QQ_TRACE("Entered %s(%u)", __func__, ltl);
    if (ltl > KR_QOS_UPLINK_LAST) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: bad ltl %u", __func__, ltl);
        return -1;
    }
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    if (up == nullptr) {
        QQ_TRACE("%s ltl %d queues not present", __func__, (int)ltl);
        return 0;
    }
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        const kr_qos_queue_t *q = up->queue[c];
        if (q == nullptr) continue;
        const kr_qos_respool_t *rp = qq_pool(c);
        // A class without a pool, like one the platform refuses, is logged and the loop goes on,
        // so one bad class does not stop the others and the result is still 0.
        if (rp == nullptr) {
            kr_assert_bad("respool", KR_QOSQ_SOURCE, __LINE__);
            QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: No respool for lclassid: %d ltl: %d", __func__, (int)c, (int)ltl);
            continue;
        }
        QQ_TRACE("kr_platform_config_resourcepool_queue(%d, %d, %lu, %lu, TRUE)", (int)up->switchportid,
                 (int)rp->poolid, (unsigned long)q->bw, (unsigned long)q->queue_depth);
        if (kr_platform_config_resourcepool_queue(up->switchportid, rp->poolid, q->bw, q->queue_depth, 1) != 0)
            QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: platform queue config failed - ltl: %d class: %d", __func__, (int)ltl,
                   (int)c);
    }
    return 0;
}

int kr_qos_q_cleanup(uint32_t keep_pools)
{
    // The timer is cancelled before the uplink records it may work with are freed.
    krqos_dq_cancel_timer();
    for (uint32_t ltl = 0; ltl < KR_QOS_LTL_TABLE_SIZE; ltl++) {
        kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
        if (up == nullptr) continue;
        // The queues go while the table entry is still set, because the removal looks the uplink
        // up by LTL. They also go before the pools, since removing a queue from the platform needs
        // its pool id.
        for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) kr_qosq_uncond_remove(ltl, c);
        // The entry is cleared before the record is freed, so the table does not point to freed
        // memory; the local pointer still reaches it.
        kr_qos_ltl_table[ltl] = nullptr;
        free_uplink(&up);
    }
    // A host that refuses a deletion keeps its pool; the record goes all the same.
    if (keep_pools == 0) kr_qos_respool_cleanup();
    krqos_dq_cleanup_pg_table();
    return 0;
}

int kr_qos_delete_queue_from_node(uint32_t, void *, void *) { return 0; }

// Reads the fields of a test request as little-endian 32-bit values and calls kr_qos_add_queue
// with fixed values for the port channel (all ones), the policy (0) and the table (0). The request
// must be long enough for all four fields, as no length is passed.
int kr_test_qos_add_queue(uint32_t, void *request)
{
    if (request == nullptr) return -1;
    const auto *r = static_cast<const uint8_t *>(request);
    const uint32_t bw = kr_get_le32(r + KR_QOS_TQ_BW);
    const uint32_t depth = kr_get_le32(r + KR_QOS_TQ_DEPTH);
    const uint32_t ltl = kr_get_le32(r + KR_QOS_TQ_LTL);
    const uint32_t id = kr_get_le32(r + KR_QOS_TEST_REQ_CLASS);
    const int rc = kr_qos_add_queue(id, ltl, bw, depth, 0xFFFFFFFFu, 0, 0);
    if (rc == 0)
        QQ_TRACE("%s: Added queue for classid %d on ltl %d", __func__, (int)id, (int)ltl);
    else
        QQ_TRACE("%s: Adding queue for classid %d on ltl %d failed: %d", __func__, (int)id, (int)ltl, rc);
    return rc;
}

// Counts the classes that have a queue on the uplink; 0 also stands for an uplink without a
// record.
uint32_t kr_qos_get_uplink_class_num(uint32_t ltl)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    uint32_t n = 0;
    if (up != nullptr)
        for (const kr_qos_queue_t *q : up->queue) n += q != nullptr ? 1 : 0;
    return n;
}

// ---- Shares ------------------------------------------------------------------------------------------

int kr_qos_q_update_uplink_pie(kr_qos_pie_t *pie, uint32_t lclassid, uint32_t shares, uint32_t capacity)
{
    if (pie == nullptr || lclassid >= KR_QOS_MAX_NODES_PER_LC) return -1;
    // An equal share changes nothing, so 'changed' is raised only for a real difference.
    if (pie->shares[lclassid] != shares) {
        pie->shares[lclassid] = shares;
        // The share is a percentage of the capacity: 25 of 1280000 gives 32000000 / 100 = 320000
        // bytes.
        pie->bytes[lclassid] = (uint32_t)(capacity * shares) / 100;
        pie->changed = 1;
    }
    QQ_TRACE("krqosq: update pie - classid: %d, shares: %d, bytes: %llu", (int)lclassid, (int)shares,
             (unsigned long long)pie->bytes[lclassid]);
    return 0;
}

int kr_qos_q_resize_uplink_pie(kr_qos_pie_t *pie, uint32_t lclassid)
{
    if (pie == nullptr || lclassid >= KR_QOS_MAX_NODES_PER_LC) return -1;
    // Unlike the update above, this marks the table as changed even if the share was 0 already.
    pie->shares[lclassid] = 0;
    pie->bytes[lclassid] = 0;
    pie->changed = 1;
    return 0;
}

uint32_t kr_qos_q_get_pie_sum(const kr_qos_pie_t *pie, uint32_t except)
{
    // All ones marks a missing table, since 0 is the valid sum of an empty one.
    if (pie == nullptr) return 0xFFFFFFFFu;
    uint32_t sum = 0;
    // A value of 'except' outside the class range leaves nothing out and gives the full sum.
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++)
        if (c != except) sum += pie->shares[c];
    return sum;
}

int kr_qos_q_validate_uplink_pie(const kr_qos_pie_t *pie, uint32_t lclassid, int32_t shares)
{
    if (pie == nullptr) return -1;
    // The class's present share is left out because the new one would replace it.
    const int32_t total = (int32_t)(kr_qos_q_get_pie_sum(pie, lclassid) + (uint32_t)shares);
    QQ_TRACE("krqosq: validate pie - SUM : %d", (int)total);
    // Returns how far the total would exceed 100, or 0 if it fits. With 80 held by the other
    // classes, a share of 20 gives 0 and one of 35 gives 15. A missing table gives -1, so a caller
    // has to tell negative from positive results.
    return total > 100 ? total - 100 : 0;
}

int kr_qos_q_get_uplink_pie(const kr_qos_pie_t *pie, uint32_t *out)
{
    if (pie == nullptr || out == nullptr) return -1;
    // Copies the whole shares array, so 'out' must have room for all of it. The byte values are
    // not copied.
    memcpy(out, pie->shares, sizeof pie->shares);
    return 0;
}

uint32_t kr_qos_q_get_uplink_pie_shares(uint32_t ltl, uint32_t lclassid)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    // The configured table is read, not the current one. All ones means there is nothing to read,
    // while 0 is the normal value of a class without a share.
    if (up == nullptr || up->pie == nullptr || lclassid >= KR_QOS_MAX_NODES_PER_LC) return 0xFFFFFFFFu;
    return up->pie->shares[lclassid];
}

uint64_t kr_qos_q_get_uplink_pie_bytes(uint32_t ltl, uint32_t lclassid)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (up == nullptr || up->pie == nullptr || lclassid >= KR_QOS_MAX_NODES_PER_LC) return ~0ull;
    return up->pie->bytes[lclassid];
}

uint32_t kr_qos_q_convert_bytes_to_shares(uint32_t rate, uint32_t ltl)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (up == nullptr || up->speed == 0) return 0;
    // The reverse of the byte calculation, rounded down: on a capacity of 1280000, 320000 gives
    // 25, and so does 330000.
    return (uint32_t)(rate * 100) / up->speed;
}

void kr_qos_q_display_uplink_pie(const kr_qos_pie_t *pie)
{
    if (pie == nullptr) return;
    uint32_t total = 0;
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        // Classes without a share are not printed; they would add nothing to the total either.
        if (pie->shares[c] == 0) continue;
        QQ_TRACE("krqosq: display pie - [%d : %d], ", (int)c, (int)pie->shares[c]);
        total += pie->shares[c];
    }
    QQ_TRACE("krqosq: display pie - Total: %d", (int)total);
}

// Ends a period of changed bandwidths on every uplink. With 'restore' at 1 the configured shares
// are put back; with any other value the differences are only traced. The congestion mark is
// cleared in both cases.
void kr_qos_q_reset_dq_pie(uint8_t restore)
{
    for (uint32_t ltl = 0; ltl < KR_QOS_LTL_TABLE_SIZE; ltl++) {
        kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
        if (up == nullptr) continue;
        for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC && up->pie != nullptr && up->dq_pie != nullptr; c++) {
            // Only a class with a queue whose current share differs from the configured one needs
            // work, so queues already at their configured share cause no platform call.
            if (up->queue[c] == nullptr || up->dq_pie->shares[c] == up->pie->shares[c]) continue;
            QQ_TRACE("krqosq: reset dq pie - DQ shares (%d), must have changed from %d in last timer, reset",
                     (int)up->dq_pie->shares[c], (int)up->pie->shares[c]);
            if (restore == 1) {
                QQ_TRACE("krqosq: reset dq pie - Restore shares to configured values");
                // On success this writes the configured share into dq_pie, and the two tables
                // agree again. If the platform refuses, dq_pie keeps its value, so the next call
                // finds the difference and tries once more.
                kr_qos_modify_queue_bw(c, ltl, up->pie->shares[c]);
            }
        }
        up->congested = 0;
    }
}
