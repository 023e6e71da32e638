// QoS policy instances: staging, verify (each instance with its counters and
// policers), commit into one of the four QoS tables, the table switch, the
// clean-up of a table, the deletion of one instance and the recomputation of
// a port's policers for a new speed.
#include <atomic>
#include <cstring>

#include "krlog.h"
#include "krport_link.h"
#include "krqos_queue.h"
#include "krqos_table.h"
#include "krqos_table_internal.h"

namespace {

// Turns staged descriptors into live per-port instances in three steps tied together by a session.
// kr_qos_add_inst copies a descriptor into the session's list, kr_qos_verify builds the instance
// with its counters and running policers, and kr_qos_commit puts it into a slot under the config
// write lock. Verify has to come before commit, since a descriptor without a built instance
// installs nothing. Instances that leave a slot are unlinked under the lock and freed after it.
// The ports' stage bits follow the lookup table alone, so a commit into another table takes effect
// on them at kr_qos_switch_pinst_table.
std::atomic<uint32_t> g_lookup_tbl{0};
// Stays 1 for the whole of a table switch, including the queue work done after the write lock is
// released.
std::atomic<uint32_t> g_table_switch{0};

// The policy id is 64 bits wide and has to be range-checked before it is narrowed: 0x100000001 cut
// to 32 bits would pass for policy 1.
uint64_t pi_policy(const uint8_t *d) { return kr_get_le64(d + KR_QOS_PI_POLICY); }
uint8_t pi_use(const uint8_t *d) { return d[KR_QOS_PI_USE]; }
uint8_t pi_non_port(const uint8_t *d) { return d[KR_QOS_PI_NON_PORT]; }
uint32_t pi_ltl(const uint8_t *d) { return kr_get_le32(d + KR_QOS_PI_LTL); }

// The slot of a use, or -1 for a use no slot takes.
int slot_of_use(uint8_t use)
{
    switch (use) {
    case KR_QOS_USE_INGRESS:
        return KR_QOS_SLOT_INGRESS;
    case KR_QOS_USE_EGRESS:
        return KR_QOS_SLOT_EGRESS;
    case KR_QOS_USE_INGRESS_Q:
        return KR_QOS_SLOT_INGRESS_Q;
    case KR_QOS_USE_EGRESS_Q:
        return KR_QOS_SLOT_EGRESS_Q;
    default:
        return -1;
    }
}
// Tells the direction for qos_stage_bit; the plain and the queuing slot of a direction share one
// stage bit.
bool ingress_slot(int slot) { return slot == KR_QOS_SLOT_INGRESS || slot == KR_QOS_SLOT_INGRESS_Q; }
// The other slot of the same direction.
int partner_slot(int slot)
{
    switch (slot) {
    case KR_QOS_SLOT_INGRESS:
        return KR_QOS_SLOT_INGRESS_Q;
    case KR_QOS_SLOT_INGRESS_Q:
        return KR_QOS_SLOT_INGRESS;
    case KR_QOS_SLOT_EGRESS:
        return KR_QOS_SLOT_EGRESS_Q;
    // Takes KR_QOS_SLOT_EGRESS_Q, the one slot without a case of its own.
    default:
        return KR_QOS_SLOT_EGRESS;
    }
}

// The port's speed in Mbps; 1000 when the port cannot tell.
uint32_t port_speed(uint32_t ltl)
{
    uint8_t buf[4];
    return kr_get_port_speed(ltl, buf) == 0 ? kr_get_le32(buf) : 1000;
}

// Gives null both for an id that is not found and for a node of another type, so callers need a
// single test before they read class map fields.
const uint8_t *find_classmap(uint32_t session, uint32_t id)
{
    const uint8_t *node = qos_find_node(session, id);
    return node != nullptr && node[KR_QOS_NODE_TYPE] == KR_QOS_NODE_CLASSMAP ? node : nullptr;
}

// The type test works on the node's body, so the node header is skipped. The caller must already
// know that the node is a class map.
bool is_queuing_classmap(const uint8_t *node) { return kr_qos_is_queue_type(node + KR_QOS_NODE_BODY) != 0; }

}  // namespace

uint32_t kr_qos_get_lookup_tbl_id(void) { return g_lookup_tbl.load(std::memory_order_relaxed); }
uint32_t kr_qos_is_table_switch(void) { return g_table_switch.load(std::memory_order_relaxed); }

// Resets only the lookup table id and the switch flag; slots and stage bits are not touched.
void qos_tables_reset(void)
{
    g_lookup_tbl.store(0, std::memory_order_relaxed);
    g_table_switch.store(0, std::memory_order_relaxed);
}

// Switches the QoS stage of one direction on or off for a port. The read-modify-write is atomic,
// so a concurrent atomic change to another bit of the same word is not lost.
void qos_stage_bit(kr_port_entry_t *e, bool ingress, bool on)
{
    std::atomic_ref<uint32_t> stages(ingress ? e->ingress_stages : e->egress_stages);
    const uint32_t bit = 1u << (ingress ? KR_QOS_INGRESS_STAGE : KR_QOS_EGRESS_STAGE);
    // Switching off clears the stage bit alone; the parse flags set by an earlier switch-on
    // remain.
    if (!on) {
        stages.fetch_and(~bit, std::memory_order_relaxed);
        return;
    }
    std::atomic_ref<uint32_t>(ingress ? e->ingress_parse : e->egress_parse)
        .fetch_or(KR_QOS_PARSE_FLAGS, std::memory_order_relaxed);
    stages.fetch_or(bit, std::memory_order_relaxed);
}

// Empties a slot and pushes its instance onto the chain without freeing it, so it can run under
// the write lock. The caller passes the chain to qos_release_chain after unlocking. An empty slot
// leaves the chain as it is.
void qos_detach(kr_qos_slot_t *slot, kr_qos_dp_pinst_t **chain)
{
    kr_qos_dp_pinst_t *p = slot->pinst;
    if (p == nullptr) return;
    slot->pinst = nullptr;
    p->free_next = *chain;
    *chain = p;
}

// To be called once the write lock is released; an empty chain is fine.
void qos_release_chain(kr_qos_dp_pinst_t *chain)
{
    while (chain != nullptr) {
        // Read before the free, because the link is stored inside the instance that is about to
        // go.
        kr_qos_dp_pinst_t *next = chain->free_next;
        free_dp_pinst(chain);
        chain = next;
    }
}

// ---- Instances ----------------------------------------------------------------------------------------

void free_dp_pinst(kr_qos_dp_pinst_t *pinst)
{
    // Accepts null and half-built instances: either array may be missing, as happens when
    // alloc_dp_pinst gives up midway.
    if (pinst == nullptr) return;
    for (uint32_t i = 0; i < pinst->classmap_cnt; i++) {
        if (pinst->policers != nullptr && pinst->policers[i] != nullptr) {
            kr_qos_dp_policer_t *pol = pinst->policers[i];
            QT_DEBUG("krqostable: free pinst -now free a dp_policer %x!", (unsigned)pol->node_id);
            // A started bucket has a timer working on it, so it must be stopped before the policer
            // that contains it is freed.
            kr_police_bucket_stop(&pol->bucket);
            qos_free(&pinst->policers[i]);
        }
        // The filter counters hang off the class records and have to go before the array that
        // points to them.
        if (pinst->class_stats != nullptr) qos_free(&pinst->class_stats[i].filters);
    }
    qos_free(&pinst->policers);
    qos_free(&pinst->class_stats);
    qos_free(&pinst);
}

// Builds a running policer from its configuration node. Returns null if the node is not found,
// memory runs out or the bucket does not start, and leaves nothing allocated in those cases.
static kr_qos_dp_policer_t *kr_qos_alloc_policer(uint32_t session, uint32_t node_id, uint32_t speed)
{
    const uint8_t *body = kr_qos_get_policer(session, node_id);
    if (body == nullptr) return nullptr;
    auto *pol = static_cast<kr_qos_dp_policer_t *>(qos_malloc(sizeof(kr_qos_dp_policer_t)));
    if (pol == nullptr) return nullptr;
    pol->node_id = node_id;
    // Any rate unit other than packets per second makes the bucket count bytes. The flag is set
    // before the bucket starts.
    if (kr_get_le32(body + KR_QOS_PLC_RATE_UNIT) != KR_QOS_RATE_PPS) pol->bucket.flags = KR_POLICE_BYTE_MODE;
    // Started before its fills are set: a new bucket is empty until the first tick.
    if (kr_police_bucket_start(&pol->bucket, KR_QOS_POLICER_TICK_US, "qos_bucket") != 0) {
        // The bucket never started, so the policer is freed without a stop.
        qos_free(&pol);
        return nullptr;
    }
    kr_qos_init_bucket(&pol->bucket, speed, body);
    QT_DEBUG("krqostable: allocated a dp_policer %x!", (unsigned)node_id);
    return pol;
}

// Whether the queuing classes of the policy ask for 100 % of the link or less.
static bool kr_qos_validate_queue_bw(const uint8_t *policy, uint32_t session)
{
    // Adds up the bandwidth settings of the queuing classes only; a class map that cannot be found
    // fails the policy as a whole.
    uint64_t total = 0;
    for (uint32_t i = 0; i < kr_qos_policy_classes(policy); i++) {
        const uint8_t *g = kr_qos_policy_group(policy, i);
        const uint8_t *cm = find_classmap(session, kr_qos_group_classmap(g));
        if (cm == nullptr) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s alloc pinst - Couldn't find classmap %d", __func__,
                   (int)kr_qos_group_classmap(g));
            QOS_SYSLOG("function %s Couldn't find classmap %d", __func__, (int)kr_qos_group_classmap(g));
            return false;
        }
        if (!is_queuing_classmap(cm)) continue;
        for (uint32_t k = 0; k < kr_qos_group_num_set(g); k++) {
            const uint8_t *sa = kr_qos_group_set(g, k);
            if (kr_get_le32(sa + KR_QOS_SA_TYPE) != KR_QOS_SET_BW) continue;
            const uint64_t bw = kr_get_le64(sa + KR_QOS_SA_BW);
            // Saturates instead of wrapping. With a total of 60 and a setting of 2^64 - 1, plain
            // addition would give 59 and pass the limit below; here the total sticks at the
            // maximum and is refused.
            total = bw > UINT64_MAX - total ? UINT64_MAX : total + bw;
            QT_DEBUG("krqostable: validate bw - (%llu)", (unsigned long long)total);
        }
    }
    // Exactly 100 passes, so 60 + 40 is accepted and 60 + 41 is not.
    if (total > 100) {
        QOS_SYSLOG("Cannot configure service policy with total bw %llu", (unsigned long long)total);
        return false;
    }
    return true;
}

// Verify's instance for one descriptor, or null with the code in 'result'.
static kr_qos_dp_pinst_t *alloc_dp_pinst(uint32_t session, const uint8_t *desc, void *result)
{
    if (session == 0) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: Bad session ID", __func__);
        qos_result(result, KR_QOS_RC_BAD_SESSION, __LINE__);
    }
    const uint64_t policy_id = pi_policy(desc);
    // The range test is on the full 64-bit id and comes before the cast, so a large id cannot
    // alias a valid one.
    const uint8_t *policy = policy_id < KR_QOS_MAX_POLICIES ? qos_find_policy(session, (uint32_t)policy_id) : nullptr;
    if (policy == nullptr) {
        qos_result(result, KR_QOS_RC_NO_POLICY, __LINE__);
        QT_DEBUG("krqostable: alloc pinst - policy not found %d", (int)policy_id);
        return nullptr;
    }
    auto *pinst = static_cast<kr_qos_dp_pinst_t *>(qos_malloc(sizeof(kr_qos_dp_pinst_t)));
    if (pinst == nullptr) {
        QT_ERR("QOSTABLE_NO_MEM %s: alloc pinst - Out of memory - failed to allocate pinst", __func__);
        QOS_SYSLOG("alloc pinst - Out of memory - failed to allocate pinstpolicy id %d\n", (int)policy_id);
        qos_result(result, KR_QOS_RC_NO_MEMORY, __LINE__);
        return nullptr;
    }
    const uint32_t classes = kr_qos_policy_classes(policy);
    pinst->policy_id = (uint32_t)policy_id;
    // Set before the arrays are allocated, because free_dp_pinst uses it to walk whatever has been
    // built when a later step fails.
    pinst->classmap_cnt = classes;
    const uint8_t non_port = pi_non_port(desc);
    const uint32_t ltl = pi_ltl(desc);
    // Once this turns false the remaining steps are skipped, so the first failure's code stays in
    // the result and control reaches the single clean-up at the end.
    bool ok = true;
    // With the no-stats flag class_stats stays null, and the loop that allocates filter counters
    // is skipped as well.
    if ((desc[KR_QOS_PI_FLAGS] & KR_QOS_PI_NO_STATS) == 0) {
        pinst->class_stats = static_cast<kr_qos_class_stats_t *>(qos_malloc(classes * sizeof(kr_qos_class_stats_t)));
        if (pinst->class_stats == nullptr) {
            qos_result(result, KR_QOS_RC_NO_MEMORY, __LINE__);
            ok = false;
        }
    }
    // One pointer per class. Classes without a policer are recognized later by a null entry, so
    // the array has to start zeroed.
    pinst->policers = static_cast<kr_qos_dp_policer_t **>(qos_malloc(classes * sizeof(kr_qos_dp_policer_t *)));
    if (ok && pinst->policers == nullptr) {
        qos_result(result, KR_QOS_RC_NO_MEMORY, __LINE__);
        ok = false;
    }
    for (uint32_t i = 0; ok && pinst->class_stats != nullptr && i < classes; i++) {
        const uint32_t cm_id = kr_qos_group_classmap(kr_qos_policy_group(policy, i));
        const uint8_t *cm = find_classmap(session, cm_id);
        if (cm == nullptr) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't find classmap %d", __func__, (int)cm_id);
            QOS_SYSLOG("function %s Couldn't find classmap %d", __func__, (int)cm_id);
            qos_result(result, KR_QOS_RC_NO_CLASSMAP, __LINE__);
            ok = false;
            break;
        }
        const uint8_t n = cm[KR_QOS_NODE_BODY + KR_QOS_CM_COUNT];
        // Separate filter counters exist only for class maps that combine their filters with OR
        // and have at least one filter.
        if (cm[KR_QOS_NODE_BODY + KR_QOS_CM_OP] != KR_QOS_OP_OR || n == 0) continue;
        pinst->class_stats[i].filters = static_cast<kr_qos_filter_stats_t *>(qos_malloc(n * sizeof(kr_qos_filter_stats_t)));
        // The count is kept at 0 when the array is missing, so the two fields agree even on the
        // failing path.
        pinst->class_stats[i].nfilters = pinst->class_stats[i].filters != nullptr ? n : 0;
        if (pinst->class_stats[i].filters == nullptr) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't allocate %d filter counters", __func__, (int)n);
            QOS_SYSLOG("function %s Couldn't allocate%d filter counters", __func__, (int)n);
            qos_result(result, KR_QOS_RC_NO_MEMORY, __LINE__);
            ok = false;
        }
    }
    for (uint32_t i = 0; ok && i < classes; i++) {
        const uint32_t pid = kr_qos_group_policer(kr_qos_policy_group(policy, i));
        // An id outside the node range means that the class has no policer; its entry stays null
        // and that is no error.
        if (pid >= KR_QOS_MAX_NODES_PER_LC) continue;
        const uint8_t *body = kr_qos_get_policer(session, (uint32_t)pid);
        if (body == nullptr) {
            QT_DEBUG("krqostable: alloc pinst - policer id %d not found", (int)pid);
            qos_result(result, KR_QOS_RC_NO_POLICER, __LINE__);
            ok = false;
            break;
        }
        // An instance that is not on a port has no speed to ask for and is calculated with 1000
        // Mbps, the same figure port_speed falls back to.
        const uint32_t speed = non_port != 0 ? 1000 : port_speed(ltl);
        // A policer flagged unusable is not built. Its entry stays null and the test below turns
        // that into KR_QOS_RC_BAD_POLICER.
        if ((body[KR_QOS_PLC_FLAGS] & KR_QOS_PLC_UNUSABLE) == 0)
            pinst->policers[i] = kr_qos_alloc_policer(session, (uint32_t)pid, speed);
        if (pinst->policers[i] == nullptr) {
            QT_DEBUG("krqostable: alloc pinst - policer id %d not found", (int)pid);
            qos_result(result, KR_QOS_RC_BAD_POLICER, __LINE__);
            ok = false;
        }
    }
    // Only egress queuing instances get these checks. A physical port needs a valid bandwidth
    // total and a class map for each class, and a non-port instance may have no queuing classes; a
    // port channel is checked for bandwidth only.
    if (ok && pi_use(desc) == KR_QOS_USE_EGRESS_Q) {
        if (kr_ltl_is_phys(ltl)) {
            if (!kr_qos_validate_queue_bw(policy, session)) {
                QT_ERR("QOSTABLE_INTERNAL_ERR %s: alloc pinst - bw validation failed", __func__);
                qos_result(result, KR_QOS_RC_BANDWIDTH, __LINE__);
                ok = false;
            }
            for (uint32_t i = 0; ok && i < classes; i++) {
                const uint32_t cm_id = kr_qos_group_classmap(kr_qos_policy_group(policy, i));
                const uint8_t *cm = find_classmap(session, cm_id);
                if (cm == nullptr) {
                    QT_ERR("QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't find classmap %d", __func__, (int)cm_id);
                    QOS_SYSLOG("function %s Couldn't find classmap %d", __func__, (int)cm_id);
                    qos_result(result, KR_QOS_RC_NO_CLASSMAP, __LINE__);
                    ok = false;
                } else if (non_port != 0 && is_queuing_classmap(cm)) {
                    QT_ERR("QOSTABLE_INTERNAL_ERR %s: Bad pinst type: %d ltl: %d", __func__, (int)non_port, (int)ltl);
                    qos_result(result, KR_QOS_RC_QUEUE_NO_PORT, __LINE__);
                    ok = false;
                }
            }
        } else if (kr_ltl_is_pc(ltl)) {
            QT_DEBUG("krqostable: alloc pinst - this is a pc ltl: %d", (int)ltl);
            if (!kr_qos_validate_queue_bw(policy, session)) {
                QT_ERR("QOSTABLE_INTERNAL_ERR %s: alloc pinst - bw validation failed", __func__);
                qos_result(result, KR_QOS_RC_BANDWIDTH, __LINE__);
                ok = false;
            }
        }
    }
    if (ok) return pinst;
    // Undoes whatever was built, stopping policers that already run. The result code was set at
    // the step that failed.
    free_dp_pinst(pinst);
    QT_ERR("QOSTABLE_INTERNAL_ERR %s: alloc pinst - couldn't allocate pinst for %d", __func__, (int)policy_id);
    return nullptr;
}

// ---- Staging and verify -----------------------------------------------------------------------------------

uint32_t kr_qos_add_inst(uint32_t session, const void *req, void *result)
{
    qos_result(result, KR_QOS_RC_OK, __LINE__);
    // Returns 2 for arguments that cannot be used and 1 for later failures; except when QoS has
    // not been started, the reason for a 1 is in the result.
    if (req == nullptr || session >= KR_QOS_SESSIONS) {
        qos_result(result, KR_QOS_RC_BAD_INSTANCE, __LINE__);
        return 2;
    }
    if (!qos_started()) return 1;
    const uint8_t *r = static_cast<const uint8_t *>(req);
    const uint8_t *desc = r + KR_QOS_IR_PINST;
    // Refused before anything is allocated. activate_pinst derives the slot from the same field
    // again at commit.
    if (slot_of_use(pi_use(desc)) < 0) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: add inst - use_flags not usable %d", __func__, (int)pi_use(desc));
        qos_result(result, KR_QOS_RC_BAD_USE, __LINE__);
        return 1;
    }
    const uint32_t id = kr_get_le32(r + KR_QOS_IR_ID);
    QT_DEBUG("krqostable: alloc pinst cfg - pinst id %d policy id %d", (int)kr_get_le32(desc + KR_QOS_PI_ID),
             (int)pi_policy(desc));
    kr_qos_dp_pinst_config_t *cfg = nullptr;
    if (pi_policy(desc) >= KR_QOS_MAX_POLICIES) {
        QT_DEBUG("krqostable: alloc pinst cfg - local policyid %x out of range", (unsigned)pi_policy(desc));
        qos_result(result, KR_QOS_RC_POLICY_RANGE, __LINE__);
    } else {
        // kr_qos_verify frees a non-null dp_pinst, so this pointer has to be null in a new record.
        // Nothing here sets it, which relies on qos_malloc returning zeroed memory.
        cfg = static_cast<kr_qos_dp_pinst_config_t *>(qos_malloc(sizeof(kr_qos_dp_pinst_config_t)));
        if (cfg == nullptr) qos_result(result, KR_QOS_RC_NO_MEMORY, __LINE__);
    }
    if (cfg == nullptr) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: add inst - couldn't allocate policy data", __func__);
        return 1;
    }
    // The descriptor is copied, so the caller may reuse the request as soon as this returns.
    memcpy(cfg->desc, desc, KR_QOS_PINST_SIZE);
    kr_qos_upd_pc_mbr_info(r);
    kr_int32_list_t *staged = &qos_session[session].qos_add_pinst;
    // An instance id can be staged once per session. A second one is refused and the first stays
    // in the list untouched.
    if (kr_int32_list_find(staged, id)) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s %d: KR_ASSERT FAILURE", __func__, __LINE__);
        qos_free(&cfg);
        qos_result(result, KR_QOS_RC_BAD_INSTANCE, __LINE__);
        QT_ERR("QOSTABLE_INTERNAL_ERR %s %d: Returning Failure", __func__, __LINE__);
        return 1;
    }
    // On success the list holds the record until commit takes it; on failure it is still ours and
    // is freed here.
    if (qos_list_put(staged, id, cfg) != 0) {
        qos_free(&cfg);
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: add inst -  couldn't insert into pending list", __func__);
        qos_result(result, KR_QOS_RC_NO_MEMORY, __LINE__);
        return 1;
    }
    return 0;
}

// Builds the instances of the session's staged descriptors and stops at the first failure. Those
// already built stay attached to their descriptors, where a repeated verify replaces them.
uint32_t kr_qos_verify(uint32_t session, void *result)
{
    qos_result(result, KR_QOS_RC_OK, __LINE__);
    if (session >= KR_QOS_SESSIONS) {
        qos_result(result, KR_QOS_RC_BAD_SESSION, __LINE__);
        return 1;
    }
    if (!qos_started()) return 1;
    QT_DEBUG("krqostable: qos policy being verified");
    kr_int32_list_t *staged = &qos_session[session].qos_add_pinst;
    // Id 0 marks the end of the walk.
    for (uint32_t id = kr_int32_list_find_next(staged, 0); id != 0; id = kr_int32_list_next(staged, id)) {
        auto *cfg = static_cast<kr_qos_dp_pinst_config_t *>(qos_list_get(staged, id));
        if (cfg == nullptr) {
            qos_result(result, KR_QOS_RC_NO_DESCRIPTOR, __LINE__);
            return 1;
        }
        // A second verify would otherwise leave the first instances, and their
        // policers' timers, behind.
        if (cfg->dp_pinst != nullptr) free_dp_pinst(cfg->dp_pinst);
        cfg->dp_pinst = alloc_dp_pinst(session, cfg->desc, result);
        if (cfg->dp_pinst == nullptr) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s: verify - couldn't allocate pinst for %d", __func__, (int)id);
            return 1;
        }
        QT_DEBUG("krqostable: verify - allocated dp_pinst for id %x", (unsigned)id);
    }
    return 0;
}

// ---- Commit ----------------------------------------------------------------------------------------------

// Writes what an egress queuing instance wants of its uplink or port
// channel's queues into the table's pending record.
static void kr_qos_setup_queues(uint32_t session, const kr_qos_dp_pinst_config_t *cfg)
{
    QT_DEBUG("%s(%d, %p)", __func__, (int)session, (const void *)cfg);
    if (session == 0 || cfg == nullptr) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: Bad session ID", __func__);
        return;
    }
    // The pending record belongs to the session's table, which need not be the one in use for
    // lookups.
    const uint32_t tbl = qos_session[session].table_id;
    const uint32_t ltl = pi_ltl(cfg->desc);
    // A port channel record is looked for first, then one of a single uplink; if neither exists
    // the ltl cannot have queues.
    kr_qos_qinfo_t *q = kr_qos_get_pc_qinfo(tbl, ltl);
    if (q == nullptr) q = kr_qos_get_reg_qinfo(tbl, ltl);
    if (q == nullptr) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: Invalid ltl %d for queueing", __func__, (int)ltl);
        return;
    }
    const uint64_t policy_id = pi_policy(cfg->desc);
    // Policies and class maps are read from the installed tables and not from the session. This
    // works because kr_qos_commit installs nodes and policies before it activates instances.
    const uint8_t *policy = policy_id < KR_QOS_MAX_POLICIES ? kr_qos_policy_config_table[policy_id].policy : nullptr;
    if (policy == nullptr) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: Can't find policy", __func__);
        return;
    }
    // Replacing a policy marks each class that had bandwidth with 2, and the loop below sets the
    // classes of the new policy to 1. With old classes 3 and 5 and new classes 5 and 7, class 3
    // ends at 2 while 5 and 7 end at 1.
    if (q->policy_id != 0xFFFFFFFFu)
        for (uint32_t c = 0; c <= kr_qos_max_classid && c < KR_QOS_MAX_NODES_PER_LC; c++)
            if (q->entry[c].bw != 0) q->state[c] = 2;
    for (uint32_t i = 0; i < kr_qos_policy_classes(policy); i++) {
        const uint8_t *g = kr_qos_policy_group(policy, i);
        const uint32_t cm_id = kr_qos_group_classmap(g);
        const uint8_t *cm = cm_id < KR_QOS_MAX_NODES_PER_LC ? kr_qos_pnode_table[cm_id] : nullptr;
        if (cm == nullptr || cm[KR_QOS_NODE_TYPE] != KR_QOS_NODE_CLASSMAP) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s: alloc pinst - Couldn't find classmap %d", __func__, (int)cm_id);
            QOS_SYSLOG("function %s Couldn't find classmap %d", __func__, (int)cm_id);
            return;
        }
        if (!is_queuing_classmap(cm)) continue;
        uint64_t bw = 0, depth = 0;
        for (uint32_t k = 0; k < kr_qos_group_num_set(g); k++) {
            const uint8_t *sa = kr_qos_group_set(g, k);
            if (kr_get_le32(sa + KR_QOS_SA_TYPE) == KR_QOS_SET_BW) {
                bw = kr_get_le64(sa + KR_QOS_SA_BW);
                QT_DEBUG("%s -  SET BW (%llu)", __func__, (unsigned long long)bw);
            } else if (kr_get_le32(sa + KR_QOS_SA_TYPE) == KR_QOS_SET_QLIMIT) {
                depth = kr_get_le64(sa + KR_QOS_SA_QLIMIT);
                QT_DEBUG("%s - SET QLEN (%llu)", __func__, (unsigned long long)depth);
            }
        }
        // A queue limit alone creates no entry; a class needs a bandwidth setting for its limit to
        // count.
        if (bw == 0) {
            QT_DEBUG("%s queues not set, because bw not set", __func__);
            continue;
        }
        // Entries are indexed by class map id, whose range was checked when the map was looked up
        // above.
        q->entry[cm_id] = {bw, depth};
        q->state[cm_id] = 1;
        q->policy_id = (uint32_t)policy_id;
    }
}

// Installs one staged instance into its slot. Under the write lock;
// instances displaced or not installable go onto 'chain'. The descriptor is
// the caller's to free.
static void activate_pinst(uint32_t session, kr_qos_dp_pinst_config_t *cfg, kr_qos_dp_pinst_t **chain)
{
    const uint32_t tbl = qos_session[session].table_id;
    const uint32_t lookup = kr_qos_get_lookup_tbl_id();
    if (cfg == nullptr) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: activate pinst - Could assert here - list entry is corrupt", __func__);
        return;
    }
    kr_qos_dp_pinst_t *pinst = cfg->dp_pinst;
    // Ownership leaves the descriptor here: from now on the instance belongs either to a slot or
    // to the chain.
    cfg->dp_pinst = nullptr;
    const uint32_t ltl = pi_ltl(cfg->desc);
    const int slot = slot_of_use(pi_use(cfg->desc));
    // The descriptor was not verified, so there is nothing to install and the slot keeps what it
    // has.
    if (pinst == nullptr) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: activate pinst - Could assert here - the pinst is now gone", __func__);
        return;
    }
    // Non-port instances are verified but take no slot. They go onto the chain, as do those whose
    // table, ltl or use has no slot, and are freed after the lock.
    if (pi_non_port(cfg->desc) != 0 || tbl >= KR_QOS_MAX_TABLES || ltl > KR_MAX_LTL || slot < 0) {
        pinst->free_next = *chain;
        *chain = pinst;
        return;
    }
    QT_DEBUG("krqostable: activate pinst - Installing pinst ltl %x to policy %d", (unsigned)ltl, (int)pinst->policy_id);
    // The present holder is moved to the chain first; overwriting the pointer would lose it along
    // with its running policers.
    qos_detach(kr_qos_slot(tbl, ltl, (uint32_t)slot), chain);
    kr_qos_slot(tbl, ltl, (uint32_t)slot)->pinst = pinst;
    if (pi_use(cfg->desc) == KR_QOS_USE_EGRESS_Q) kr_qos_setup_queues(session, cfg);
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    // Traffic stages change at once only for the table in use. For another table
    // kr_qos_switch_pinst_table computes them from the slots.
    if (tbl == lookup && e != nullptr)
        qos_stage_bit(e, ingress_slot(slot), true);
    else
        QT_DEBUG("krqostable: activate pinst - tbl id: %d is not same as lkup tbl: %d, skip setting stage till switch "
                 "table.",
                 (int)tbl, (int)lookup);
}

// Creates the host pools of the class ids waiting in qos_pending_respool.
static void kr_qos_add_respools(void)
{
    bool failed = false;
    uint32_t id;
    // Takes the ids from the front of the list until one exceeds kr_qos_max_classid.
    while (qos_list_first(&qos_pending_respool, &id) && id <= kr_qos_max_classid) {
        uint32_t pool = 0;
        kr_int32_list_get_data(&qos_pending_respool, id, &pool);
        // Removed before the pool is created, so an id that fails is not tried again and the loop
        // always advances.
        kr_int32_list_remove(&qos_pending_respool, id);
        if (kr_qos_add_plat_respool(id, pool, 0) != 0) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s: Unable to add platform respool %d", __func__, (int)id);
            failed = true;
        } else {
            QT_DEBUG("%s Added respool class: %d", __func__, (int)id);
        }
    }
    // What is left lies above the highest class id. It is reported and dropped, so that it does
    // not wait for the next call.
    if (kr_int32_list_count(&qos_pending_respool) != 0) {
        kr_assert_bad("!kr_int32_list_count(&qos_pending_respool)", __FILE__, __LINE__);
        kr_int32_list_remove_entries(&qos_pending_respool);
    }
    // Failures are gathered into one syslog message per run, while the error log names each class.
    if (failed) QOS_SYSLOG("function %s Unable to create respools for queueing", __func__);
}

namespace {

// A staged record and its id, in ascending id order.
struct staged_rec {
    uint32_t id;
    // For nodes and policies this is the record itself; for instances it is a
    // kr_qos_dp_pinst_config_t, which kr_qos_commit casts back.
    uint8_t *rec;
};

// Reads 'list' (data: record pointers) into 'out' in one walk of its
// entries; the number read.
uint32_t read_staged(kr_int32_list_t *list, staged_rec *out)
{
    // The output needs room for the whole list, since the walk has no bound of its own;
    // kr_qos_commit sizes it from the list counts. The list keeps its entries.
    uint32_t n = 0;
    kr_spin_lock(&list->busy);
    for (const kr_int32_entry_t *e = list->first; e != nullptr; e = e->next) {
        uint8_t *rec;
        // The entry stores the pointer as raw data, so it is copied out bytewise rather than read
        // through a cast.
        memcpy(&rec, e->data, sizeof rec);
        out[n++] = {e->key, rec};
    }
    kr_spin_unlock(&list->busy);
    return n;
}

// Hands the pool id of each staged queuing class map on to the pools the
// commit or the next switch creates.
void move_respools(kr_qos_session_t &s, void *result)
{
    uint32_t id;
    while (qos_list_first(&s.qos_add_respool, &id)) {
        uint32_t pool = 0;
        kr_int32_list_get_data(&s.qos_add_respool, id, &pool);
        // Removed whether or not the hand-over succeeds, which lets the loop end. A failure only
        // sets the result code, so a commit that returns 0 can still report KR_QOS_RC_RESPOOL
        // there.
        kr_int32_list_remove(&s.qos_add_respool, id);
        if (kr_int32_list_add_data(&qos_pending_respool, id, &pool) != 0) {
            QT_ERR("QOSTABLE_INTERNAL_ERR %s: Unable to add respool classid: %d", "kr_qos_commit", (int)id);
            qos_result(result, KR_QOS_RC_RESPOOL, __LINE__);
            QOS_SYSLOG("function %s Unable to add respool classid: %d", "kr_qos_commit", (int)id);
        }
    }
}

}  // namespace

// Installs nodes, then policies, then instances, each layer relying on the one before. Returns 2
// for a bad session without writing the result, 1 if QoS is not started and otherwise 0.
uint32_t kr_qos_commit(uint32_t session, void *result)
{
    if (session >= KR_QOS_SESSIONS) return 2;
    qos_result(result, KR_QOS_RC_OK, __LINE__);
    if (!qos_started()) return 1;
    kr_qos_session_t &s = qos_session[session];
    QT_DEBUG("krqostable: commit - called pinst size %d", (int)kr_int32_list_count(&s.qos_add_pinst));
    // The staged records are read before the lock, so that it covers only
    // the stores' pointers and the slots; what leaves them is freed after it
    // (or, without room to remember it, under it: no reader holds it either way).
    const uint32_t nn = kr_int32_list_count(&s.qos_add_node), np = kr_int32_list_count(&s.qos_add_policy),
                   ni = kr_int32_list_count(&s.qos_add_pinst);
    const uint32_t total = nn + np + ni;
    // Either allocation may fail without stopping the commit: without the plan the lists are
    // emptied under the lock, and without the other array old records are freed on the spot. The
    // extra element avoids a request for zero bytes.
    auto *plan = static_cast<staged_rec *>(qos_malloc((total + 1) * sizeof(staged_rec)));
    void **old = static_cast<void **>(qos_malloc((total + 1) * sizeof(void *)));
    uint32_t nold = 0;
    // Each staged entry retires at most one record, either the one it displaces or its own
    // descriptor, so an array of total elements is enough.
    auto retire = [&](void *rec) {
        if (rec == nullptr) return;
        if (old != nullptr)
            old[nold++] = rec;
        else
            qos_free(&rec);
    };
    move_respools(s, result);
    uint32_t rn = 0, rp = 0, ri = 0;
    // The three lists lie one after the other in the plan. With 3 nodes, 1 policy and 2 instances
    // they start at 0, 3 and 4.
    if (plan != nullptr) {
        rn = read_staged(&s.qos_add_node, plan);
        rp = read_staged(&s.qos_add_policy, plan + rn);
        ri = read_staged(&s.qos_add_pinst, plan + rn + rp);
    }
    kr_qos_dp_pinst_t *chain = nullptr;
    kr_qos_config_write_lock();
    // Without a plan the lists are read under the lock.
    auto next = [&](kr_int32_list_t *list, const staged_rec *from, uint32_t n, uint32_t *k, staged_rec *out) {
        if (plan != nullptr) {
            if (*k >= n) return false;
            *out = from[(*k)++];
            return true;
        }
        // Without a plan each call takes the first entry off the list, so the loop ends when the
        // list is empty and the counts play no part.
        if (!qos_list_first(list, &out->id)) return false;
        out->rec = static_cast<uint8_t *>(qos_list_get(list, out->id));
        kr_int32_list_remove(list, out->id);
        return true;
    };
    staged_rec r;
    uint32_t k = 0;
    while (next(&s.qos_add_node, plan, rn, &k, &r)) {
        if (r.rec == nullptr || r.id >= KR_QOS_MAX_NODES_PER_LC) continue;
        // The displaced node is put aside before its slot is overwritten; the staged record then
        // belongs to the table.
        retire(kr_qos_pnode_table[r.id]);
        kr_qos_pnode_table[r.id] = r.rec;
        if (r.rec[KR_QOS_NODE_TYPE] == KR_QOS_NODE_CLASSMAP)
            QT_DEBUG("krqostable: commit - Installing node %d op %d there are %d filters", (int)r.id,
                     (int)r.rec[KR_QOS_NODE_BODY + KR_QOS_CM_OP], (int)r.rec[KR_QOS_NODE_BODY + KR_QOS_CM_COUNT]);
    }
    k = 0;
    while (next(&s.qos_add_policy, plan + rn, rp, &k, &r)) {
        if (r.rec == nullptr || r.id >= KR_QOS_MAX_POLICIES) continue;
        kr_qos_policy_entry_t &e = kr_qos_policy_config_table[r.id];
        retire(e.policy);
        e.policy = r.rec;
        // Length of the header plus one fixed-size group per class, worked out from the record's
        // own class count.
        e.len = KR_QOS_POLICY_HDR + KR_QOS_AG_SIZE * kr_qos_policy_classes(r.rec);
        QT_DEBUG("krqostable: commit - Installing policy %d len %d there are %d classes in it", (int)r.id, (int)e.len,
                 (int)kr_qos_policy_classes(r.rec));
    }
    k = 0;
    while (next(&s.qos_add_pinst, plan + rn + rp, ri, &k, &r)) {
        activate_pinst(session, reinterpret_cast<kr_qos_dp_pinst_config_t *>(r.rec), &chain);
        // The instance has moved to a slot or the chain by now, so only the descriptor around it
        // is left to free.
        retire(r.rec);
    }
    kr_qos_config_write_unlock();
    // Removes the list entries and not the records, which the tables own by now or which are
    // waiting in the retire array. Without a plan the lists are already empty.
    kr_int32_list_remove_entries(&s.qos_add_node);
    kr_int32_list_remove_entries(&s.qos_add_policy);
    kr_int32_list_remove_entries(&s.qos_add_pinst);
    // Pools and queues are made at once only when the commit went into the table in use; otherwise
    // they wait for the switch. The pools come before the queues in both places.
    if (s.table_id == kr_qos_get_lookup_tbl_id()) {
        kr_qos_add_respools();
        kr_qosq_create_pending(kr_qos_get_lookup_tbl_id());
    }
    for (uint32_t i = 0; i < nold; i++) qos_free(&old[i]);
    qos_free(&old);
    qos_free(&plan);
    qos_release_chain(chain);
    return 0;
}

// ---- Lookup tables ----------------------------------------------------------------------------------------

uint32_t kr_qos_switch_pinst_table(uint32_t new_tbl, const void *buf)
{
    if (buf == nullptr) return 2;
    if (!qos_started()) return 1;
    const uint32_t prev = kr_get_le32(static_cast<const uint8_t *>(buf));
    const uint32_t lookup = kr_qos_get_lookup_tbl_id();
    QT_DEBUG("kr_qos_switch_pinst_table new_tbl_id: %d, lookup_id :%d, 0ld_tbl_id: %d", (int)new_tbl, (int)lookup,
             (int)prev);
    // This value only sets the lookup table back to 0, and only if the caller also names 0 as the
    // previous table.
    if (new_tbl == KR_QOS_NO_TABLE) {
        if (prev != 0) return 2;
        g_lookup_tbl.store(0, std::memory_order_relaxed);
        return 0;
    }
    if (new_tbl >= KR_QOS_MAX_TABLES || prev >= KR_QOS_MAX_TABLES) return 2;
    // The new table id and the ports' stage bits change under one hold of the write lock.
    kr_qos_config_write_lock();
    g_table_switch.store(1, std::memory_order_relaxed);
    g_lookup_tbl.store(new_tbl, std::memory_order_relaxed);
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        if (e == nullptr) continue;
        auto held = [&](uint32_t k) { return kr_qos_slot(new_tbl, ltl, k)->pinst != nullptr; };
        // Both directions are written for each valid port, because the bits still reflect the old
        // table. If the new table holds only an egress queuing instance on a port, its ingress bit
        // is cleared and its egress bit set.
        qos_stage_bit(e, true, held(KR_QOS_SLOT_INGRESS) || held(KR_QOS_SLOT_INGRESS_Q));
        qos_stage_bit(e, false, held(KR_QOS_SLOT_EGRESS) || held(KR_QOS_SLOT_EGRESS_Q));
    }
    kr_qos_config_write_unlock();
    // Takes the table that was in use until now, which is why its id was read before the new one
    // was stored.
    kr_qosq_table_switch_prep(lookup);
    kr_qos_q_set_respool_tblid(new_tbl);
    kr_qos_add_respools();
    // A table whose pools were made at an earlier switch has none pending
    // any more: its queuing classes take their held pools back.
    kr_qosq_pool_pending_classes(new_tbl);
    kr_qosq_create_pending(new_tbl);
    // Comes after the new table's classes have had the chance to take held pools back.
    kr_qosq_cleanup_rp_hold();
    g_table_switch.store(0, std::memory_order_relaxed);
    return 0;
}

uint32_t kr_qos_cleanup_tbl(uint32_t tbl)
{
    if (!qos_started()) return 1;
    QT_DEBUG("krqostable: cleanup tbl %d, lkup_tbl: %d", (int)tbl, (int)kr_qos_get_lookup_tbl_id());
    // Runs ahead of the range check, so a table id out of range still reaches the queues and
    // empties the pending pool list before the function returns 0.
    kr_qosq_delete_by_table(tbl);
    kr_int32_list_remove_entries(&qos_pending_respool);
    if (tbl >= KR_QOS_MAX_TABLES) return 0;
    kr_qos_dp_pinst_t *chain = nullptr;
    kr_qos_config_write_lock();
    // Only unlinks under the lock; stopping timers and freeing memory for the whole table is left
    // until after it.
    for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
        for (uint32_t k = 0; k < KR_QOS_SLOTS; k++) qos_detach(kr_qos_slot(tbl, ltl, k), &chain);
    kr_qos_config_write_unlock();
    qos_release_chain(chain);
    return 0;
}

uint32_t kr_qos_get_lookup_pinst_tbl_id(uint32_t, void *buf)
{
    if (buf == nullptr) return 2;
    kr_put_le32(static_cast<uint8_t *>(buf), kr_qos_get_lookup_tbl_id());
    return 0;
}

uint32_t kr_qos_get_current_lookup_tbl_id(uint32_t) { return kr_qos_get_lookup_tbl_id(); }

// The pending queue record of a removed egress queuing instance.
static void kr_qos_dealloc_queue_from_pinst(uint32_t ltl, uint32_t policy_id, uint32_t tbl)
{
    // Only the lookup table's instances have their queues deleted right away; for another table
    // resetting the pending record is enough.
    const bool lookup = tbl == kr_qos_get_lookup_tbl_id();
    if (!lookup) QT_DEBUG("%s during mod ins.", __func__);
    kr_qos_qinfo_t *q = nullptr;
    if (kr_ltl_is_phys(ltl) && (q = kr_qos_get_reg_qinfo(tbl, ltl)) != nullptr) {
        memset(q, 0, sizeof *q);
        // The mark for a record without a policy, which kr_qos_setup_queues tests. Zero will not
        // do, as it is a valid policy id.
        q->policy_id = 0xFFFFFFFFu;
        if (lookup) kr_qosq_delete_by_phy_ltl(ltl, 0xFFFFFFFFu);
    } else if (kr_ltl_is_pc(ltl) && (q = kr_qos_get_pc_qinfo(tbl, ltl)) != nullptr) {
        memset(q, 0, sizeof *q);
        q->policy_id = 0xFFFFFFFFu;
        if (lookup) kr_qosq_delete_by_pc_ltl(ltl);
    } else {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: bad lltl: %d, policy %d", __func__, (int)ltl, (int)policy_id);
    }
}

// Returns 2 for a null descriptor or a bad session, and 1 if QoS is not started, the port or slot
// does not exist or the slot is empty.
uint32_t kr_qos_del_inst(uint32_t session, const void *pinst_desc)
{
    if (pinst_desc == nullptr) return 2;
    const uint8_t *desc = static_cast<const uint8_t *>(pinst_desc);
    QT_DEBUG("krqostable: del inst - session id: %d, lltl: %d", (int)session, (int)pi_ltl(desc));
    QT_DEBUG("krqostable: del inst - policy id: %d", (int)pi_policy(desc));
    if (session >= KR_QOS_SESSIONS) return 2;
    if (!qos_started()) return 1;
    const uint32_t lookup = kr_qos_get_lookup_tbl_id();
    // Session 0 acts on the table in use at the moment; other sessions act on the table they are
    // tied to.
    const uint32_t tbl = session == 0 ? lookup : qos_session[session].table_id;
    const uint32_t ltl = pi_ltl(desc);
    const int slot = slot_of_use(pi_use(desc));
    if (slot < 0 || pi_non_port(desc) != 0 || ltl > KR_MAX_LTL || tbl >= KR_QOS_MAX_TABLES) return 1;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    if (e == nullptr) return 1;
    kr_qos_config_write_lock();
    kr_qos_slot_t *sl = kr_qos_slot(tbl, ltl, (uint32_t)slot);
    kr_qos_dp_pinst_t *pinst = sl->pinst;
    if (pinst == nullptr) {
        kr_qos_config_write_unlock();
        return 1;
    }
    // The slot is emptied before the partner is looked at. Deleting the ingress instance while the
    // ingress queuing slot is still held leaves the port's ingress stage on; the last of the two
    // to go clears it.
    sl->pinst = nullptr;
    // Only the lookup table's instances decide the port's stages.
    if (tbl == lookup && kr_qos_slot(tbl, ltl, (uint32_t)partner_slot(slot))->pinst == nullptr)
        qos_stage_bit(e, ingress_slot(slot), false);
    kr_qos_config_write_unlock();
    // Queue deletion and the free both come after the unlock; the instance is out of its slot by
    // then.
    if (pi_use(desc) == KR_QOS_USE_EGRESS_Q) kr_qos_dealloc_queue_from_pinst(ltl, (uint32_t)pi_policy(desc), tbl);
    free_dp_pinst(pinst);
    return 0;
}

// ---- Speed changes ----------------------------------------------------------------------------------------

static void update_buckets(const kr_qos_dp_pinst_t *pinst, uint32_t speed)
{
    // Recalculates an instance's policers from the installed policy and nodes. The instance keeps
    // only ids, so these are looked up afresh.
    const uint8_t *policy =
        pinst->policy_id < KR_QOS_MAX_POLICIES ? kr_qos_policy_config_table[pinst->policy_id].policy : nullptr;
    if (policy == nullptr) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: update buckets -referenced policy not found %d", __func__,
               (int)pinst->policy_id);
        return;
    }
    // Entry i of the policers belongs to class i of the policy. If the installed policy now has a
    // different number of classes that pairing no longer holds, so the instance is left as it is.
    if (kr_qos_policy_classes(policy) != pinst->classmap_cnt) {
        kr_assert_bad("policy->class_array_size == pinst->classmap_cnt", __FILE__, __LINE__);
        QT_ERR("QOSTABLE_INTERNAL_ERR %s %d: KR_ASSERT FAILURE", __func__, __LINE__);
        return;
    }
    for (uint32_t i = 0; i < pinst->classmap_cnt; i++) {
        const uint32_t pid = kr_qos_group_policer(kr_qos_policy_group(policy, i));
        // One class without a usable policer id is skipped and the rest are still updated.
        if (pid >= KR_QOS_MAX_NODES_PER_LC) {
            QT_ERR("QOSTABLE_INTERNAL_MSG %s: update buckets - pinst referenced policer no longer found %d", __func__,
                   (int)pid);
            continue;
        }
        const uint8_t *node = kr_qos_pnode_table[pid];
        if (node == nullptr || node[KR_QOS_NODE_TYPE] != KR_QOS_NODE_POLICER) {
            QT_ERR("QOSTABLE_INTERNAL_MSG %s: update buckets - pinst referenced policer config not found %d", __func__,
                   (int)pid);
            continue;
        }
        // The bucket is set up again in place and its timer keeps running; classes without a
        // policer have a null entry.
        if (pinst->policers[i] != nullptr) kr_qos_init_bucket(&pinst->policers[i]->bucket, speed, node + KR_QOS_NODE_BODY);
    }
}

// Call after a port's speed has changed. The speed is read once, ahead of the lock, and applied to
// the port's instances in each table.
uint32_t kr_qos_update_policers(uint32_t ltl)
{
    if (ltl > KR_MAX_LTL || kr_get_valid_port_entry(ltl) == nullptr || !qos_started()) return 1;
    const uint32_t speed = port_speed(ltl);
    // Tables not in use are updated too, so a later switch finds their policers already at the new
    // speed. The lock is taken anew for each table.
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++) {
        kr_qos_config_write_lock();
        // Covers the plain ingress and egress slots; instances in the queuing slots are not
        // recalculated.
        for (uint32_t k : {KR_QOS_SLOT_INGRESS, KR_QOS_SLOT_EGRESS}) {
            const kr_qos_dp_pinst_t *pinst = kr_qos_slot(t, ltl, k)->pinst;
            if (pinst != nullptr) update_buckets(pinst, speed);
        }
        kr_qos_config_write_unlock();
    }
    return 0;
}
