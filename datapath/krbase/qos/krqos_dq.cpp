// Dynamic fair queuing: uplinks grouped by their host port group; at each
// tick the classes' deficits against their configured shares are summed per
// group and, on every congested member uplink, bandwidth moves from the class
// with the largest surplus to each class in deficit.
#include <cstring>

#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "krqos_queue_internal.h"

// Keeps a table of uplink port groups and, at each tick, shifts queue bandwidth within their
// congested uplinks. Initialization files an uplink under the group that has its port group name,
// and krqos_dq_update_global_class_deficit adds up signed per-class totals, negative meaning a
// deficit. krqos_dq_timer_hdl zeroes those totals, has the rates calculated and runs
// krqos_dq_perform_dfq on the congested members of groups with two or more members. That pass
// sorts and changes copies of the totals, so the group's next uplink starts from the same figures.
uint32_t kr_debug_print_krqosdq = KR_DEBUG_DEFAULT;
// Indexed by group id; a null entry is a free slot. krqos_dq_initialize_pg allocates the groups
// and krqos_dq_cleanup_pg_table frees them with their class records.
kr_qos_uplink_pg_t *uplink_pg_table[KR_QOS_DQ_GROUPS];
uint8_t kr_qos_dq_enabled;

#define DQ_ERR(...) KR_LOG(kr_debug_print_krqosdq, KR_LVL_LOG, __VA_ARGS__)
#define DQ_TRACE(...) KR_LOG(kr_debug_print_krqosdq, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Gives null for an empty slot and for an id out of range. The 0xFFFFFFFF returned by a failed
// krqos_dq_initialize_pg is out of range too, so callers need only the null test.
kr_qos_uplink_pg_t *group(uint32_t pgid) { return pgid < KR_QOS_DQ_GROUPS ? uplink_pg_table[pgid] : nullptr; }

// The first of positions 0..n-1 that holds the class, or null.
kr_qos_dq_stats_t *sorted_of(kr_qos_uplink_pg_t *pg, uint32_t n, uint32_t classid)
{
    // Positions from n on may hold copies left out of the current sort or made by an earlier one,
    // so the search stops short of them.
    for (uint32_t i = 0; i < n; i++)
        if (pg->sorted[i] != nullptr && pg->sorted[i]->classid == classid) return pg->sorted[i];
    return nullptr;
}

// The totals are built by addition, so they must start each tick from zero; otherwise a deficit of
// -300 from the last tick would be counted again.
void krqos_dq_reset(void)
{
    DQ_TRACE("krqosdq: reset pie - start \n");
    kr_qos_q_reset_dq_pie(0);
    for (kr_qos_uplink_pg_t *pg : uplink_pg_table) {
        if (pg == nullptr) continue;
        // The records stay allocated and are only zeroed, class id included; the next update of
        // the class writes the id again.
        for (kr_qos_dq_stats_t *g : pg->global)
            if (g != nullptr) *g = kr_qos_dq_stats_t{};
    }
}

// The first n positions, in ascending order of value; n is cut to the
// records there are.
uint32_t krqos_dq_sort_by_global_deficit(kr_qos_uplink_pg_t *pg, uint32_t ltl)
{
    // The count is the uplink's, while the records belong to the group, so the two can differ and
    // are reconciled after the copying.
    uint32_t n = kr_qos_get_uplink_class_num(ltl);
    pg->nclasses = n;
    DQ_TRACE("krqosdq: sort deficit list - num of classes: %d \n", (int)n);
    uint32_t filled = 0;
    for (uint32_t cid = 0; cid < KR_QOS_MAX_NODES_PER_LC; cid++) {
        const kr_qos_dq_stats_t *g = pg->global[cid];
        if (g == nullptr) continue;
        // A slot gets its record on first use and keeps it for later ticks. Slots fill without
        // gaps, so a position says nothing about the class id it holds.
        if (pg->sorted[filled] == nullptr) {
            pg->sorted[filled] = static_cast<kr_qos_dq_stats_t *>(qos_malloc(sizeof(kr_qos_dq_stats_t)));
            if (pg->sorted[filled] == nullptr) {
                DQ_TRACE("krqosdq: sort deficit list - Failed to allocate %llu bytes for dq stats \n",
                         (unsigned long long)sizeof(kr_qos_dq_stats_t));
                // Without memory the copying ends here and the sort goes on with the records
                // copied so far.
                break;
            }
        }
        *pg->sorted[filled] = *g;
        DQ_TRACE("krqosdq: sort deficit list - Initialize sorted stats , idx: %d, count: %d \n", (int)filled,
                 (int)(filled + 1));
        filled++;
    }
    // With 4 classes on the uplink but only 3 records copied, n becomes 3, which keeps the loops
    // below off null slots.
    if (n > filled) n = filled;
    pg->nclasses = n;
    // An exchange sort that swaps contents and not pointers, so each slot keeps its own
    // allocation. Values 200, -50, 10 become -50, 200, 10 in the first round and -50, 10, 200 in
    // the second.
    for (uint32_t i = 0; i < n; i++)
        for (uint32_t j = i + 1; j < n; j++)
            if (pg->sorted[i]->value > pg->sorted[j]->value) {
                const kr_qos_dq_stats_t t = *pg->sorted[i];
                *pg->sorted[i] = *pg->sorted[j];
                *pg->sorted[j] = t;
            }
    for (uint32_t i = 0; i < n; i++)
        DQ_TRACE("krqosdq: sort deficit list -  IDX [%d] deficit: [%d] \n", (int)i, (int)pg->sorted[i]->value);
    return n;
}

// The smaller of what the deficit class needs and what the surplus class has: a need of 300
// against a surplus of 500 gives 300, against 120 it gives 120.
uint32_t krqos_dq_get_correction(int64_t need, int64_t surplus) { return (uint32_t)(need < surplus ? need : surplus); }

}  // namespace

// ---- Port groups -------------------------------------------------------------------------------------

uint32_t krqos_dq_init(uint32_t ltl) { return krqos_dq_initialize_pg(ltl); }

// Joins the uplink to the group of its port group name, or creates that group in the lowest free
// slot. Returns the group's index, or 0xFFFFFFFF for a bad ltl, a full table or no memory.
uint32_t krqos_dq_initialize_pg(uint32_t ltl)
{
    if (ltl >= KR_QOS_LTL_TABLE_SIZE) return 0xFFFFFFFFu;
    char *name = static_cast<char *>(qos_malloc(KR_QOS_PG_NAME_SIZE));
    if (name == nullptr) {
        DQ_ERR("QOS_DQ_MALLOC_ERR krqosdq: initiaize pg - Failed to allocate %d bytes for pg name. \n",
               (int)KR_QOS_PG_NAME_SIZE);
        return 0xFFFFFFFFu;
    }
    kr_get_pg_name(ltl, name, KR_QOS_PG_NAME_SIZE);
    // Guarantees a terminator for the trace below, whatever length the name has.
    name[KR_QOS_PG_NAME_SIZE - 1] = '\0';
    DQ_TRACE("%s: port-gorup name: %s \n", __func__, name);
    uint32_t idx = krqos_dq_get_pgid_from_name(name);
    if (idx != 0xFFFFFFFFu) {
        uplink_pg_table[idx]->member[ltl] = 1;
        uplink_pg_table[idx]->members++;
    } else {
        DQ_TRACE("krqosdq: initialize pg - Add a new uplink port-group \n");
        // The index is not reserved by this call; the slot counts as taken only once the group
        // pointer is stored in it.
        idx = krqos_dq_get_next_free_pgidx();
        if (idx == 0xFFFFFFFFu) {
            DQ_TRACE("krqosdq: initialize pg - Cannot create an uplink port-group. Max limit reached \n");
        } else {
            auto *pg = static_cast<kr_qos_uplink_pg_t *>(qos_malloc(sizeof(kr_qos_uplink_pg_t)));
            if (pg == nullptr) {
                DQ_ERR("QOS_DQ_MALLOC_ERR krqosdq: initialize pg. Failed to allocate %llu bytes for uplink \n",
                       (unsigned long long)sizeof(kr_qos_uplink_pg_t));
                idx = 0xFFFFFFFFu;
            } else {
                // Only these fields are filled in. The other member flags and the record pointers
                // are used later as if they started at zero, so this relies on qos_malloc
                // returning zeroed memory.
                pg->member[ltl] = 1;
                pg->members = 1;
                memcpy(pg->name, name, KR_QOS_PG_NAME_SIZE);
                for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
                    pg->word1[c] = 0xFFFFFFFFu;
                    pg->word2[c] = 0;
                }
                // Stored last, so the table never points to a group whose name and words are not
                // yet set.
                uplink_pg_table[idx] = pg;
                DQ_TRACE("krqosdq: initialize pg - new uplink pg allocated, added at idx: %d \n", (int)idx);
            }
        }
    }
    // The group holds its own copy of the name, so the buffer is released whether an old group was
    // joined, a new one made or neither.
    qos_free(&name);
    return idx;
}

uint32_t krqos_dq_get_next_free_pgidx(void)
{
    for (uint32_t i = 0; i < KR_QOS_DQ_GROUPS; i++)
        if (uplink_pg_table[i] == nullptr) return i;
    return 0xFFFFFFFFu;
}

// Compares the whole fixed-size buffer, bytes after the terminator included. The argument must
// therefore be KR_QOS_PG_NAME_SIZE bytes long and padded in the same way as the stored names.
uint32_t krqos_dq_get_pgid_from_name(const char *name)
{
    for (uint32_t i = 0; i < KR_QOS_DQ_GROUPS; i++)
        if (uplink_pg_table[i] != nullptr && memcmp(uplink_pg_table[i]->name, name, KR_QOS_PG_NAME_SIZE) == 0)
            return i;
    return 0xFFFFFFFFu;
}

// Clears the flag that krqos_dq_timer_hdl tests, which takes the uplink out of later ticks. The
// group itself stays until krqos_dq_cleanup_pg_table.
void krqos_dq_remove_uplink_from_pg(uint32_t pgid, uint32_t ltl)
{
    kr_qos_uplink_pg_t *pg = group(pgid);
    if (pg != nullptr && ltl < KR_QOS_LTL_TABLE_SIZE) pg->member[ltl] = 0;
}

// Moves a class's words and records to a new class id within the group. Both ids must be in range;
// if they are equal, nothing changes.
uint32_t krqos_dq_update_uplink_pg_entry(uint32_t pgid, uint32_t new_classid, uint32_t old_classid)
{
    kr_qos_uplink_pg_t *pg = group(pgid);
    if (pg == nullptr || new_classid >= KR_QOS_MAX_NODES_PER_LC || old_classid >= KR_QOS_MAX_NODES_PER_LC) {
        DQ_TRACE("krqosdq: update pg entry - Uplink pg entry is null, return \n");
        return 0xFFFFFFFFu;
    }
    pg->word1[new_classid] = pg->word1[old_classid];
    pg->word2[new_classid] = pg->word2[old_classid];
    // The records move: two slots holding one record would free it twice.
    if (new_classid != old_classid) {
        // The target's own records go first, because the assignments below overwrite the only
        // pointers to them.
        qos_free(&pg->global[new_classid]);
        qos_free(&pg->sorted[new_classid]);
        pg->global[new_classid] = pg->global[old_classid];
        pg->sorted[new_classid] = pg->sorted[old_classid];
        pg->global[old_classid] = nullptr;
        pg->sorted[old_classid] = nullptr;
    }
    return 0;
}

uint32_t krqos_dq_delete_uplink_pg_entry(uint32_t pgid, uint32_t classid)
{
    kr_qos_uplink_pg_t *pg = group(pgid);
    if (pg == nullptr || classid >= KR_QOS_MAX_NODES_PER_LC) {
        DQ_TRACE("krqosdq: del pg entry - Uplink pg entry is null, return \n");
        return 0xFFFFFFFFu;
    }
    pg->word1[classid] = 0;
    pg->word2[classid] = 0;
    // Freed, not dropped: nothing else holds them.
    qos_free(&pg->global[classid]);
    qos_free(&pg->sorted[classid]);
    return 0;
}

// Adds one signed contribution to the class's total for the group: -300 followed by 100 leaves
// -200, still a deficit. The record is allocated at the first contribution, and without memory the
// contribution is dropped.
void krqos_dq_update_global_class_deficit(uint32_t pgid, uint32_t classid, int32_t deficit)
{
    kr_qos_uplink_pg_t *pg = group(pgid);
    if (pg == nullptr || classid >= KR_QOS_MAX_NODES_PER_LC) {
        DQ_TRACE("krqosdq: update global class deficit - port group is null. \n");
        return;
    }
    if (pg->global[classid] == nullptr) {
        pg->global[classid] = static_cast<kr_qos_dq_stats_t *>(qos_malloc(sizeof(kr_qos_dq_stats_t)));
        if (pg->global[classid] == nullptr) {
            DQ_TRACE("krqosdq: update global class deficit - Failed to allocate %llu bytes for dq stats \n",
                     (unsigned long long)sizeof(kr_qos_dq_stats_t));
            return;
        }
    }
    kr_qos_dq_stats_t *g = pg->global[classid];
    // Written on each call because krqos_dq_reset zeroes the id along with the value.
    g->classid = classid;
    // The sum is done unsigned, since overflow in signed addition is undefined in C++.
    g->value = (int32_t)((uint32_t)g->value + (uint32_t)deficit);
    DQ_TRACE("krqosdq: update global class deficit - classid: %d, global class deficit updated: %d \n", (int)classid,
             (int)g->value);
}

void krqos_dq_cancel_timer(void) { DQ_TRACE("krqosdq: cancel timer \n"); }

void krqos_dq_cleanup_pg_table(void)
{
    DQ_TRACE("krqosdq: cleanup.\n");
    // Iterates by reference so that qos_free gets the address of the table slot itself and not of
    // a loop copy.
    for (kr_qos_uplink_pg_t *&pg : uplink_pg_table) {
        if (pg == nullptr) continue;
        // The class records go before the group, as the only pointers to them are inside it.
        for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
            qos_free(&pg->global[c]);
            qos_free(&pg->sorted[c]);
        }
        qos_free(&pg);
    }
    DQ_TRACE("krqosdq: cleanup complete... \n");
}

// ---- The tick -------------------------------------------------------------------------------------------

int krqos_dq_perform_dfq(uint32_t pgid, uint32_t ltl)
{
    kr_qos_uplink_pg_t *pg = group(pgid);
    if (pg == nullptr) return -1;
    // The sort leaves the largest deficit first and the largest surplus last. With no records n is
    // 0 and the pass returns success without touching a queue.
    const uint32_t n = krqos_dq_sort_by_global_deficit(pg, ltl);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t cid = pg->sorted[i]->classid;
        DQ_TRACE("krqosdq: perform dfq - handling i: %d, deficit classid: %d \n", (int)i, (int)cid);
        if (pg->sorted[i]->value >= 0) {
            DQ_TRACE("krqosdq: perform dfq - not a deficit, skip it (%d)\n", (int)pg->sorted[i]->value);
            continue;
        }
        // Held in 64 bits so that negating it below cannot overflow, even for the lowest 32-bit
        // value.
        int64_t gdef = pg->sorted[i]->value;
        uint32_t moved = 0;
        uint32_t surplus_bytes = 0;
        DQ_TRACE("krqosdq: perform dfq - global_class_deficit is: %d, local deficit: %d \n", (int)gdef,
                 (int)kr_qos_q_get_local_deficit(ltl, cid));
        // Take values -300, 0, 500 and a surplus class with 1000 pie bytes. The correction is 300,
        // the surplus class is set to the shares of 700 bytes, gdef reaches 0 and the loop ends
        // with 300 bytes moved.
        while (gdef < 0) {
            // The donor is the last position, or the one before it if the last is the deficit
            // class itself. With a single class that gives -1 and there is no donor.
            int64_t sp = (int64_t)n - 1;
            if (sp == (int64_t)i) {
                DQ_TRACE("krqosdq: get surplus - no need to check this idx. Same as deficit cid %d \n", (int)cid);
                sp = (int64_t)n - 2;
            }
            if (sp < 0) break;
            kr_qos_dq_stats_t *s = pg->sorted[sp];
            const int32_t surplus = s->value;
            DQ_TRACE("krqosdq: get surplus - surplus %d found for classid: %d \n", (int)surplus, (int)s->classid);
            uint32_t correction = krqos_dq_get_correction(-gdef, surplus);
            const uint64_t pie = kr_qos_q_get_uplink_pie_bytes(ltl, s->classid);
            // A donor whose pie is smaller than the correction gives up 70 percent of it and keeps
            // the rest: a pie of 1000 against a correction of 1500 yields 700.
            if (pie < (uint64_t)(int64_t)(int32_t)correction) correction = (uint32_t)(pie * 70 / 100);
            // A turn that would move nothing ends the class's turns: a spent
            // surplus (or none from the start) would otherwise repeat it forever.
            if (correction == 0) break;
            surplus_bytes = (uint32_t)pie - correction;
            moved += correction;
            const uint32_t shares = kr_qos_q_convert_bytes_to_shares(surplus_bytes, ltl);
            DQ_TRACE("krqosdq: perform dfq - correction: %d, correction (shares): %d, inc deficit: %d \n",
                     (int)correction, (int)shares, (int)moved);
            // The donor shrinks before the deficit class grows. A failure leaves the pass at once,
            // and changes already made to queues stay.
            if (const int rc = kr_qos_modify_queue_bw(s->classid, ltl, shares); rc != 0) {
                DQ_ERR("QOS_DQ_BW_MOD_ERR krqosdq: perform dfq - failed to modify queue bw to %d \n",
                       (int)surplus_bytes);
                return rc;
            }
            gdef += (int32_t)correction;
            // krqos_dq_reduce_surplus_class: the whole surplus is spent.
            if (kr_qos_dq_stats_t *r = sorted_of(pg, n, s->classid)) {
                r->value = (int32_t)((uint32_t)r->value - (uint32_t)surplus);
                DQ_TRACE("krqosdq: reduce surplus - of class: %d, idx: %d by %d, new deficit: %d \n",
                         (int)r->classid, (int)sp, (int)surplus, (int)r->value);
            } else {
                DQ_ERR("QOS_DQ_DEFICIT_NULL krqosdq: reduce surplus -  this should not have been null \n");
            }
        }
        // The new setting is the class's current shares plus the shares of the bytes collected. It
        // is written even if nothing was moved.
        const uint32_t conf = kr_qos_q_get_uplink_pie_shares(ltl, cid);
        const uint32_t share = conf + kr_qos_q_convert_bytes_to_shares(moved, ltl);
        DQ_TRACE("krqosdq: perform dfq - increase deficit (shares) of deficit class by: %d(%d), prev config_share: %d "
                 "\n",
                 (int)moved, (int)(share - conf), (int)conf);
        if (const int rc = kr_qos_modify_queue_bw(cid, ltl, share); rc != 0) {
            DQ_ERR("QOS_DQ_BW_MOD_ERR krqosdq: perform dfq - failed to modify queue bw to %d \n", (int)surplus_bytes);
            return rc;
        }
        // krqos_dq_increase_deficit_class.
        if (kr_qos_dq_stats_t *r = sorted_of(pg, n, cid)) {
            // Only the sorted copy is credited; the group total keeps its value for the other
            // uplinks of this tick.
            r->value = (int32_t)((uint32_t)r->value + moved);
            DQ_TRACE("krqosdq: increase deficit - of class: %d, idx: %d by %d \n", (int)cid, (int)i, (int)moved);
        } else {
            DQ_ERR("QOS_DQ_DEFICIT_NULL krqosdq: increase deficit - this should not have been null \n");
        }
    }
    return 0;
}

int krqos_dq_timer_hdl(void)
{
    DQ_TRACE("krqosdq: timer handler start\n");
    krqos_dq_reset();
    // An uplink the pass cannot measure ends it there; the tick goes on.
    (void)kr_qos_q_calc_rate();
    for (uint32_t g = 0; g < KR_QOS_DQ_GROUPS; g++) {
        const kr_qos_uplink_pg_t *pg = uplink_pg_table[g];
        // A group with a single uplink is left alone.
        if (pg == nullptr || pg->members < 2) continue;
        DQ_TRACE("krqosdq: timer handler - uplink pg %d \n", (int)g);
        for (uint32_t ltl = 0; ltl < KR_QOS_LTL_TABLE_SIZE; ltl++) {
            if (pg->member[ltl] == 0 || kr_qos_q_is_uplink_congested(ltl) == 0) continue;
            DQ_TRACE("krqosdq: timer handler - uplink %d is congested, perform DFQ \n", (int)ltl);
            // The result is not looked at, so a failure on one uplink does not keep the others
            // from their turn.
            krqos_dq_perform_dfq(g, ltl);
        }
    }
    return 0;
}

// A toggle rather than a plain start: each successful call flips the state and notifies the agent.
// Returns 1 when now on, 0 when now off and -1 without memory.
int kr_qos_dq_start(void)
{
    // Allocated before the flag is touched, so that a failure leaves the state as it was and the
    // agent's view still matches.
    auto *msg = static_cast<uint8_t *>(qos_malloc(KR_QOS_DQ_NOTIFY_SIZE));
    if (msg == nullptr) {
        DQ_TRACE("krqosdq: dfq start - Failed to allocate %llu bytes for dq_notify_msg \n",
                 (unsigned long long)KR_QOS_DQ_NOTIFY_SIZE);
        return -1;
    }
    int rc;
    uint32_t word;
    if (kr_qos_dq_enabled == 0) {
        kr_qos_dq_enabled = 1;
        word = KR_QOS_DQ_ON;
        rc = 1;
    } else {
        kr_qos_dq_enabled = 0;
        word = KR_QOS_DQ_OFF;
        rc = 0;
    }
    // Host order, as the agent reads it.
    memcpy(msg, &word, sizeof word);
    kr_dp_send_notify(KR_DP_NOTIFY_QOS_DQ, msg, KR_QOS_DQ_NOTIFY_SIZE);
    if (rc == 1)
        DQ_TRACE("krqosdq: - DFQ activated \n");
    else
        DQ_TRACE("krqosdq: DFQ de-activated \n");
    qos_free(&msg);
    return rc;
}
