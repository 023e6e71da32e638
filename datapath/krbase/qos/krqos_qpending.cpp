// The queues each QoS table wants per uplink and per port channel, applied
// when a session is committed to the lookup table and at a table switch, and
// the port channels' members, which carry a channel's queues.
#include <cstring>

#include "kr_bytes.h"
#include "krdatapath.h"
#include "krqos_queue_internal.h"
#include "krqos_table_internal.h"

// Holds, per QoS table, the queue settings wanted on uplinks and port channels and turns them into
// real queues on demand. State 1 of a class asks for a queue and state 2 for its removal; applying
// either resets the state to 0. kr_qos_queue_init comes first and leaves all three blocks
// allocated or none. At a switch, kr_qosq_table_switch_prep empties the old table and parks its
// pools. kr_qosq_pool_pending_classes has to run before kr_qosq_create_pending, which uses up the
// states it looks for.
kr_qos_pc_mbr_t *qos_pc_mbr_info;

namespace {

// [table][uplink] and [table][channel], one block each.
kr_qos_qinfo_t *qos_reg_queue_table;
// Flat array: channel k of table t is at t * KR_QOS_PCS + k, so table 1 starts right after the
// last channel of table 0.
kr_qos_qinfo_t *qos_pc_queue_table;

constexpr uint32_t kRegBytes = KR_QOS_MAX_TABLES * KR_QOS_UPLINKS * sizeof(kr_qos_qinfo_t);
constexpr uint32_t kPcBytes = KR_QOS_MAX_TABLES * KR_QOS_PCS * sizeof(kr_qos_qinfo_t);
constexpr uint32_t kMbrBytes = KR_QOS_PCS * sizeof(kr_qos_pc_mbr_t);

// Zeroed memory from the datapath heap, or null when the heap has none; the caller checks for
// null.
void *block(uint32_t bytes)
{
    void *p = kr_heap_alloc(kr_datapath_heap, bytes);
    if (p != nullptr) memset(p, 0, bytes);
    return p;
}

template <typename T>
void unblock(T **p)
{
    // The pointer is nulled after the free, so kr_qos_queue_exit may run on a half-finished init
    // or a second time.
    if (*p != nullptr) kr_heap_free(kr_datapath_heap, *p);
    *p = nullptr;
}

void clear_qinfo(kr_qos_qinfo_t *q)
{
    memset(q, 0, sizeof *q);
    // Zero could be a real policy id, so "no policy" is all ones and has to be set after the
    // memset. The zeroed rest means nothing pending and no bandwidth.
    q->policy_id = 0xFFFFFFFFu;
}

void kr_qosq_clear_table(uint32_t tblid)
{
    // Testing one pointer covers both arrays, because a failed init frees whatever it had
    // obtained.
    if (qos_reg_queue_table == nullptr || tblid >= KR_QOS_MAX_TABLES) return;
    for (uint32_t i = 0; i < KR_QOS_UPLINKS; i++) clear_qinfo(&qos_reg_queue_table[tblid * KR_QOS_UPLINKS + i]);
    for (uint32_t i = 0; i < KR_QOS_PCS; i++) clear_qinfo(&qos_pc_queue_table[tblid * KR_QOS_PCS + i]);
}

kr_qos_pc_mbr_t *members_of(uint32_t pc_ltl)
{
    // Null for an ltl that is no port channel as well as before init, so callers with an unchecked
    // ltl have to test the result.
    return qos_pc_mbr_info != nullptr && kr_qos_is_pc(pc_ltl) ? &qos_pc_mbr_info[pc_ltl - KR_QOS_PC_FIRST] : nullptr;
}

}  // namespace

int kr_qos_queue_init(void)
{
    qos_reg_queue_table = static_cast<kr_qos_qinfo_t *>(block(kRegBytes));
    qos_pc_queue_table = static_cast<kr_qos_qinfo_t *>(block(kPcBytes));
    qos_pc_mbr_info = static_cast<kr_qos_pc_mbr_t *>(block(kMbrBytes));
    // One missing block fails the whole init; the exit call gives back those that were obtained.
    if (qos_reg_queue_table == nullptr || qos_pc_queue_table == nullptr || qos_pc_mbr_info == nullptr) {
        QQ_ERR("QOSQUEUE_NO_MEM %s: Failed to allocate the pending queue tables", __func__);
        kr_qos_queue_exit();
        return -1;
    }
    // The blocks come zeroed, but a policy id of 0 is not "no policy", hence this pass over the
    // tables.
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++) kr_qosq_clear_table(t);
    return 0;
}

void kr_qos_queue_exit(void)
{
    unblock(&qos_reg_queue_table);
    unblock(&qos_pc_queue_table);
    unblock(&qos_pc_mbr_info);
}

// Returns the tables to their empty state without freeing them. Real queues and the channels'
// member lists are not touched.
int kr_qos_init_queues(void)
{
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++) kr_qosq_clear_table(t);
    return 0;
}

kr_qos_qinfo_t *kr_qos_get_reg_qinfo(uint32_t tbl, uint32_t ltl)
{
    if (qos_reg_queue_table == nullptr || tbl >= KR_QOS_MAX_TABLES || !kr_qos_is_uplink(ltl)) return nullptr;
    // The ltl is made relative to the first uplink: the third uplink in table 1 has index
    // KR_QOS_UPLINKS + 2.
    return &qos_reg_queue_table[tbl * KR_QOS_UPLINKS + (ltl - KR_QOS_UPLINK_FIRST)];
}

kr_qos_qinfo_t *kr_qos_get_pc_qinfo(uint32_t tbl, uint32_t pc_ltl)
{
    if (qos_pc_queue_table == nullptr || tbl >= KR_QOS_MAX_TABLES || !kr_qos_is_pc(pc_ltl)) return nullptr;
    return &qos_pc_queue_table[tbl * KR_QOS_PCS + (pc_ltl - KR_QOS_PC_FIRST)];
}

// Replaces a channel's member list with the one in the instance request. A null request or an ltl
// that is no port channel counts as nothing to do and gives 0; -1 is kept for a bad member count.
int kr_qos_upd_pc_mbr_info(const uint8_t *inst_req)
{
    if (inst_req == nullptr) return 0;
    const uint32_t pc_ltl = kr_get_le32(inst_req + KR_QOS_IR_PINST + KR_QOS_PI_LTL);
    kr_qos_pc_mbr_t *m = members_of(pc_ltl);
    if (m == nullptr) return 0;
    const uint32_t count = kr_get_le32(inst_req + KR_QOS_IR_NMEMBERS);
    // Checked before anything is written, so a refused request leaves the old list whole. It also
    // keeps count within member_ltl, which the removal of a member relies on when it indexes by
    // count - 1.
    if (count > KR_QOS_PC_MEMBERS) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: bad member count: %d", __func__, (int)count);
        return -1;
    }
    m->count = count;
    // Runs over the full array so that no member of a longer, earlier list stays behind. With
    // count 2, entries 0 and 1 come from offsets 0 and 4 of the request's list and the others
    // become 0.
    for (uint32_t i = 0; i < KR_QOS_PC_MEMBERS; i++)
        m->member_ltl[i] = i < count ? kr_get_le32(inst_req + KR_QOS_IR_MEMBERS + 4 * i) : 0;
    QQ_TRACE("%s pc_ltl: %d count: %d", __func__, (int)pc_ltl, (int)count);
    return 0;
}

// Removes the channel's queues member by member, passing the channel's ltl along with the
// member's. The member list itself is kept.
int kr_qosq_delete_by_pc_ltl(uint32_t pc_ltl)
{
    const kr_qos_pc_mbr_t *m = members_of(pc_ltl);
    if (m == nullptr) return -1;
    for (uint32_t i = 0; i < m->count && i < KR_QOS_PC_MEMBERS; i++) kr_qosq_delete_by_phy_ltl(m->member_ltl[i], pc_ltl);
    return 0;
}

int kr_qosq_delete_by_table(uint32_t tblid)
{
    QQ_TRACE("%s(%d)", __func__, (int)tblid);
    if (tblid >= KR_QOS_MAX_TABLES) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: bad tblid: %d", __func__, (int)tblid);
        return -1;
    }
    for (uint32_t ltl = KR_QOS_UPLINK_FIRST; ltl <= KR_QOS_UPLINK_LAST; ltl++) {
        kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
        if (up == nullptr) continue;
        for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
            // One mark per table that uses this class's queue on the uplink; tables can share a
            // queue.
            uint8_t *t = up->qref[c].tables;
            t[tblid] = 0;
            // The queue goes when its last mark does. If tables 0 and 1 both hold it, deleting
            // table 0 leaves mark 1 set and the queue stays; deleting table 1 then removes it.
            if ((t[0] | t[1] | t[2] | t[3]) == 0) kr_qosq_uncond_remove(ltl, c);
        }
    }
    // The wanted settings go too, including states not yet applied and the policy ids.
    kr_qosq_clear_table(tblid);
    return 0;
}

int kr_qosq_table_switch_prep(uint32_t old_tblid)
{
    if (old_tblid >= KR_QOS_MAX_TABLES) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: bad tblid %d", __func__, (int)old_tblid);
        return -1;
    }
    QQ_TRACE("%s(%u)", __func__, old_tblid);
    kr_qosq_delete_by_table(old_tblid);
    // Empties the pool slots of the classes and keeps the records, so that the next table can take
    // them over instead of creating pools at the host.
    kr_qosq_hold_respools();
    return 0;
}

int kr_qosq_create_pending(uint32_t tblid)
{
    if (tblid >= KR_QOS_MAX_TABLES || qos_reg_queue_table == nullptr) return -1;
    const uint32_t n = kr_qos_get_highest_classid();
    QQ_TRACE("%s(%u) max_classid: %u", __func__, tblid, n);
    // The highest class id serves as an exclusive bound and is capped at the per-uplink array
    // size: with 5, classes 0 to 4 are visited.
    const uint32_t last = n < KR_QOS_MAX_NODES_PER_LC ? n : KR_QOS_MAX_NODES_PER_LC;
    // Every deletion before any creation: a class moving between uplinks and
    // channels never meets its own old queue.
    for (uint32_t ltl = KR_QOS_UPLINK_FIRST; ltl <= KR_QOS_UPLINK_LAST; ltl++) {
        kr_qos_qinfo_t *q = kr_qos_get_reg_qinfo(tblid, ltl);
        for (uint32_t c = 0; c < last; c++) {
            if (q->state[c] != 2) continue;
            // Reset before the deletion, so a request is applied once and a second call does not
            // repeat it.
            q->state[c] = 0;
            kr_qosq_del_class_on_phy_ltl(ltl, 0xFFFFFFFFu, c);
            // Bandwidth 0 marks the class as having no queue here; for channels
            // kr_qos_q_add_pc_member skips such classes.
            q->entry[c].bw = 0;
        }
    }
    for (uint32_t pc = KR_QOS_PC_FIRST; pc <= KR_QOS_PC_LAST; pc++) {
        kr_qos_qinfo_t *q = kr_qos_get_pc_qinfo(tblid, pc);
        const kr_qos_pc_mbr_t *m = members_of(pc);
        for (uint32_t c = 0; c < last; c++) {
            if (q->state[c] != 2) continue;
            q->state[c] = 0;
            // A channel has no queue of its own: the class is deleted on each member, with the
            // channel's ltl telling it from a queue made for the uplink itself.
            for (uint32_t i = 0; i < m->count && i < KR_QOS_PC_MEMBERS; i++)
                kr_qosq_del_class_on_phy_ltl(m->member_ltl[i], pc, c);
            q->entry[c].bw = 0;
        }
    }
    for (uint32_t ltl = KR_QOS_UPLINK_FIRST; ltl <= KR_QOS_UPLINK_LAST; ltl++) {
        kr_qos_qinfo_t *q = kr_qos_get_reg_qinfo(tblid, ltl);
        for (uint32_t c = 0; c < last; c++) {
            if (q->state[c] != 1) continue;
            q->state[c] = 0;
            // All ones in the channel argument says that the queue belongs to the uplink directly.
            // A failure is logged and the remaining classes are still tried.
            if (kr_qos_add_queue(c, ltl, q->entry[c].bw, q->entry[c].queue_depth, 0xFFFFFFFFu, q->policy_id, tblid) !=
                0) {
                QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: kr_qos_add_queue failed", __func__);
                QOS_SYSLOG("Couldn't create queue ltl %dclassid %d", (int)ltl, (int)c);
            }
        }
    }
    for (uint32_t pc = KR_QOS_PC_FIRST; pc <= KR_QOS_PC_LAST; pc++) {
        kr_qos_qinfo_t *q = kr_qos_get_pc_qinfo(tblid, pc);
        const kr_qos_pc_mbr_t *m = members_of(pc);
        for (uint32_t c = 0; c < last; c++) {
            if (q->state[c] != 1) continue;
            q->state[c] = 0;
            for (uint32_t i = 0; i < m->count && i < KR_QOS_PC_MEMBERS; i++) {
                const uint32_t mbr = m->member_ltl[i];
                // Each member gets the channel's full bandwidth and depth, not a share. The entry
                // keeps both values, from which a member that joins later gets its queues.
                if (kr_qos_add_queue(c, mbr, q->entry[c].bw, q->entry[c].queue_depth, pc, q->policy_id, tblid) != 0) {
                    QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: kr_qos_add_queue failed", __func__);
                    QOS_SYSLOG("Couldn't create queue pc_ltl %dmember: %d classid %d", (int)pc, (int)mbr, (int)c);
                }
            }
        }
    }
    return 0;
}

void kr_qosq_pool_pending_classes(uint32_t tblid)
{
    if (tblid >= KR_QOS_MAX_TABLES || qos_reg_queue_table == nullptr) return;
    const uint32_t n = kr_qos_get_highest_classid();
    const uint32_t last = n < KR_QOS_MAX_NODES_PER_LC ? n : KR_QOS_MAX_NODES_PER_LC;
    auto pool_for = [&](const kr_qos_qinfo_t *q) {
        // The state is read but left at 1 for kr_qosq_create_pending. A class pending on several
        // ports takes one pool, since the later ports find it already there.
        for (uint32_t c = 0; c < last; c++)
            if (q->state[c] == 1 && qq_pool(c) == nullptr && kr_qosq_take_held_respool(c) != 0)
                QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: No respool for lclassid: %d", __func__, (int)c);
    };
    for (uint32_t ltl = KR_QOS_UPLINK_FIRST; ltl <= KR_QOS_UPLINK_LAST; ltl++) pool_for(kr_qos_get_reg_qinfo(tblid, ltl));
    for (uint32_t pc = KR_QOS_PC_FIRST; pc <= KR_QOS_PC_LAST; pc++) pool_for(kr_qos_get_pc_qinfo(tblid, pc));
}

// Gives a port that joins a channel the queues which the live lookup table wants on that channel.
// The request carries the new member list, stored first. A null request, or a channel without a
// policy, is a success with nothing to do.
int kr_qos_q_add_pc_member(uint32_t member, void *inst_req)
{
    if (inst_req == nullptr) {
        QQ_TRACE("krqosq: add pc member - pinst_data is null");
        return 0;
    }
    const auto *r = static_cast<const uint8_t *>(inst_req);
    const uint32_t tbl = kr_qos_get_lookup_tbl_id();
    kr_qos_upd_pc_mbr_info(r);
    const uint32_t pc = kr_get_le32(r + KR_QOS_IR_PINST + KR_QOS_PI_LTL);
    const kr_qos_qinfo_t *q = kr_qos_get_pc_qinfo(tbl, pc);
    if (!kr_qos_is_pc(pc) || q == nullptr) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: Invalid pc_ltl: %u", __func__, pc);
        return -1;
    }
    if (q->policy_id == 0xFFFFFFFFu) {
        QQ_TRACE("%s No policy on pc_ltl: %d", __func__, (int)pc);
        return 0;
    }
    QQ_TRACE("%s Add new pc(%d) member %d", __func__, (int)pc, (int)member);
    const uint32_t n = kr_qos_get_highest_classid();
    int rc = 0;
    for (uint32_t c = 0; c < n && c < KR_QOS_MAX_NODES_PER_LC; c++) {
        if (q->entry[c].bw == 0) continue;
        rc = kr_qos_add_queue(c, member, q->entry[c].bw, q->entry[c].queue_depth, pc, q->policy_id, tbl);
        if (rc != 0) QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: Failed to add queue for new member %d", __func__, (int)member);
    }
    return rc;
}

int kr_qos_q_delete_pc_member(uint32_t member, void *rec)
{
    if (rec == nullptr || member > KR_QOS_UPLINK_LAST) {
        QQ_ERR("QOSQUEUE_INV_ARGS %s: del pc member - Invalid pc member %d to be deleted", __func__, (int)member);
        return -1;
    }
    // Here the record begins with the channel's ltl, unlike the instance request that the add path
    // parses.
    const uint32_t pc = kr_get_le32(static_cast<const uint8_t *>(rec));
    kr_qos_pc_mbr_t *m = members_of(pc);
    if (m == nullptr) {
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: Bad pc ltl: %d", __func__, (int)pc);
        return -1;
    }
    QQ_TRACE("%s(%d, %d)", __func__, (int)member, (int)pc);
    uint32_t i = 0;
    while (i < m->count && i < KR_QOS_PC_MEMBERS && m->member_ltl[i] != member) i++;
    if (i < m->count && i < KR_QOS_PC_MEMBERS) {
        // The last member fills the gap, so the list stays packed but not in order: removing 5
        // from {5, 6, 7} gives {7, 6, 0} with count 2. If the last one is removed, it is copied
        // onto itself and then zeroed.
        m->member_ltl[i] = m->member_ltl[m->count - 1];
        m->member_ltl[m->count - 1] = 0;
        m->count--;
    } else {
        QQ_ERR("QOSQUEUE_INTERNAL_MSG %s: pc_ltl: %d has no member ltl %d", __func__, (int)pc, (int)member);
    }
    // Done even if the list did not name the member, so queues left on the port for this channel
    // still go.
    if (member < KR_QOS_LTL_TABLE_SIZE && kr_qos_ltl_table[member] != nullptr)
        kr_qosq_delete_by_phy_ltl(member, pc);
    else
        QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: del pc member - q_ulink is already NULL, return", __func__);
    return 0;
}

// The policy on an uplink or port channel in the live lookup table. All ones stands for no policy,
// for a port of another kind and for tables that are not allocated.
uint32_t kr_get_qos_queue_policyid(uint32_t ltl)
{
    const uint32_t tbl = kr_qos_get_lookup_tbl_id();
    if (ltl > KR_QOS_PC_LAST || tbl >= KR_QOS_MAX_TABLES) return 0xFFFFFFFFu;
    const kr_qos_qinfo_t *q = kr_qos_is_uplink(ltl) ? kr_qos_get_reg_qinfo(tbl, ltl)
                              : kr_qos_is_pc(ltl)   ? kr_qos_get_pc_qinfo(tbl, ltl)
                                                    : nullptr;
    return q != nullptr ? q->policy_id : 0xFFFFFFFFu;
}
