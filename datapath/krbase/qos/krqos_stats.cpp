// QoS statistics of one policy instance of the lookup table: the sizes of the
// reply, the per-class counters and policer state, the match-any filters'
// counters, and the log dump of which policies every LTL has.
#include <cstring>

#include "kr_bytes.h"
#include "krportchannel.h"
#include "krqos_queue_internal.h"
#include "krqos_table_internal.h"

namespace {

// Reports the counters of the policy instance that a caller's descriptor names by LTL and use. The
// lookup maps the descriptor to one slot of the current lookup table, and the reading functions
// then walk the instance's policy class by class, matching class i of the policy with entry i of
// the instance's counter and policer arrays. Queuing classes can instead take their numbers from
// the uplink queues, summed over the members for a port channel. The sizing call comes first,
// since the data calls expect the caller to have sized its buffer from it. Clearing is a mode of
// the data calls and runs after the values have been copied out.
kr_qos_dp_pinst_t *kr_qos_find_lookup_pinst(const uint8_t *desc, kr_qos_slot_t **at = nullptr)
{
    const uint32_t tbl = kr_qos_get_lookup_tbl_id();
    const uint32_t ltl = kr_get_le32(desc + KR_QOS_PI_LTL);
    if (tbl >= KR_QOS_MAX_TABLES || ltl > KR_MAX_LTL || desc[KR_QOS_PI_NON_PORT] != 0 || kr_qos_port_table == nullptr)
        return nullptr;
    uint32_t slot;
    switch (desc[KR_QOS_PI_USE]) {
    case KR_QOS_USE_INGRESS:
        slot = KR_QOS_SLOT_INGRESS;
        break;
    case KR_QOS_USE_EGRESS:
        slot = KR_QOS_SLOT_EGRESS;
        break;
    case KR_QOS_USE_INGRESS_Q:
        slot = KR_QOS_SLOT_INGRESS_Q;
        break;
    case KR_QOS_USE_EGRESS_Q:
        slot = KR_QOS_SLOT_EGRESS_Q;
        break;
    default:
        return nullptr;
    }
    kr_qos_slot_t *s = kr_qos_slot(tbl, ltl, slot);
    if (at != nullptr) *at = s;
    return s->pinst;
}

// The stages count under the slot's lock, the refill tick and the charges
// under the bucket's, while a tool reads; a lock not made is none to take.
void lock_if(vmk_Lock l)
{
    if (l != nullptr) vmk_SpinlockLock(l);
}
void unlock_if(vmk_Lock l)
{
    if (l != nullptr) vmk_SpinlockUnlock(l);
}

// Node ids cover policers as well as class maps, so the type byte is tested too: an id that now
// belongs to a policer gives null, as an empty or out-of-range id does.
const uint8_t *installed_classmap(uint32_t id)
{
    const uint8_t *n = id < KR_QOS_MAX_NODES_PER_LC ? kr_qos_pnode_table[id] : nullptr;
    return n != nullptr && n[KR_QOS_NODE_TYPE] == KR_QOS_NODE_CLASSMAP ? n : nullptr;
}

bool is_or(const uint8_t *cm) { return cm[KR_QOS_NODE_BODY + KR_QOS_CM_OP] == KR_QOS_OP_OR; }
uint8_t filter_count(const uint8_t *cm) { return cm[KR_QOS_NODE_BODY + KR_QOS_CM_COUNT]; }
// The queue test wants the class map body, so the node header is skipped here; passing the node
// itself would read the count and filters from the wrong offsets.
bool is_queuing(const uint8_t *cm) { return kr_qos_is_queue_type(cm + KR_QOS_NODE_BODY) != 0; }

// The uplinks that carry a port channel's queues: every member of every
// sub-group. False when the channel or its members cannot be found.
bool channel_members(uint32_t pc_ltl, uint32_t *members, uint32_t *n)
{
    uint8_t idx[4];
    if (kr_get_port_pc_entry_index(pc_ltl, idx) != 0) return false;
    uint8_t rec[KR_CHANNEL_MEMBERS_SIZE];
    if (kr_get_channel_members(kr_get_le32(idx), rec) != 0) return false;
    *n = 0;
    // The record keeps one count word per sub-group and one 32-byte row of member LTLs per
    // sub-group, so sub-group 1, member 2 lies 32 + 8 = 40 bytes into the member area. The count
    // is clamped before use because it comes from the record and would otherwise index past the
    // row.
    for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
        uint32_t k = kr_get_le32(rec + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g);
        if (k > KR_PC_MAX_MEMBERS) k = KR_PC_MAX_MEMBERS;
        for (uint32_t j = 0; j < k && *n < KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS; j++)
            members[(*n)++] = kr_get_le32(rec + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 32 * g + 4 * j);
    }
    return true;
}

// The two flags separate "no queue answered" from "the queue counted zero": the caller writes a
// group of fields to the reply only when its flag is set.
struct queue_counts {
    uint64_t bytes_in = 0, pkts_in = 0, drop_bytes = 0, drop_pkts = 0, rate_in = 0, rate_out = 0;
    bool stats = false, rate = false;
};

// Adds what a class's queue on one uplink counted since its clear, and its rates.
void add_queue_counts(uint32_t ltl, uint32_t cid, queue_counts *c)
{
    // The buffer is both request and reply: the class id goes in first and selects the queue, and
    // the counters are read back from the same bytes. Sums are added to c, so the caller can call
    // this once per member and get the channel total.
    uint8_t qs[KR_QOS_QSTATS_SIZE] = {};
    kr_put_le32(qs + KR_QOS_QS_CLASS, cid);
    if (kr_qos_get_qstats(ltl, qs) == 0) {
        c->bytes_in += kr_get_le64(qs + KR_QOS_QS_BYTES_IN);
        c->pkts_in += kr_get_le64(qs + KR_QOS_QS_PKTS_IN);
        c->drop_bytes += kr_get_le64(qs + KR_QOS_QS_BYTES_DROP);
        c->drop_pkts += kr_get_le64(qs + KR_QOS_QS_PKTS_DROP);
        c->stats = true;
    }
    uint8_t qr[KR_QOS_QRATE_SIZE] = {};
    kr_put_le32(qr + KR_QOS_QR_CLASS, cid);
    if (kr_qos_get_qrate(ltl, qr) == 0) {
        // The per-uplink rates are 32-bit words, added into 64-bit sums so that several fast
        // members cannot wrap the total.
        c->rate_in += kr_get_le32(qr + KR_QOS_QR_BYTES_IN);
        c->rate_out += kr_get_le32(qr + KR_QOS_QR_BYTES_OUT);
        c->rate = true;
    }
}

}  // namespace

// Tells the caller how many class entries and match-any filter entries the data calls will
// produce. A policy of three classes, two of them match-any with 4 and 2 filters, gives 3 classes
// and 6 filters; the filters of the third class are not counted.
uint32_t kr_qos_get_stats_prep(uint32_t, void *pinst, void *reply)
{
    if (pinst == nullptr || reply == nullptr) return 2;
    auto *out = static_cast<uint8_t *>(reply);
    // The reply is cleared before the descriptor is read, so the two buffers must not overlap. It
    // also means that a failed call leaves zero counts rather than old bytes.
    memset(out, 0, KR_QOS_STATS_PREP_SIZE);
    const kr_qos_dp_pinst_t *p = kr_qos_find_lookup_pinst(static_cast<const uint8_t *>(pinst));
    if (p == nullptr) return 1;
    const uint8_t *policy = p->policy_id < KR_QOS_MAX_POLICIES ? kr_qos_policy_config_table[p->policy_id].policy : nullptr;
    if (policy == nullptr) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: stats prep - Policy not found", __func__);
        QOS_SYSLOG("function %s Policy not found for table ref %d", __func__, (int)kr_qos_get_lookup_tbl_id());
        return 2;
    }
    uint32_t classes = 0, filters = 0;
    for (uint32_t i = 0; i < kr_qos_policy_classes(policy); i++) {
        const uint32_t id = kr_qos_group_classmap(kr_qos_policy_group(policy, i));
        const uint8_t *cm = installed_classmap(id);
        if (cm == nullptr) {
            QT_ERR("QOSTABLE_POLICY_ERR %s: stats prep -  Classmap in the policy not found %d", __func__, (int)id);
            QOS_SYSLOG("function %s Classmap in the policy not found%d", __func__, (int)id);
            return 2;
        }
        classes++;
        if (is_or(cm)) filters += filter_count(cm);
    }
    kr_put_le32(out + KR_QOS_PREP_CLASSES, classes);
    kr_put_le32(out + KR_QOS_PREP_FILTERS, filters);
    return 0;
}

// Fills one entry per class behind the descriptor at the start of buf. The count is the byte size
// of the entries alone, so the buffer must hold KR_QOS_PINST_SIZE bytes more than it says.
uint32_t kr_qos_get_stats_data(uint32_t mode, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0) return 1;
    auto *b = static_cast<uint8_t *>(buf);
    kr_qos_slot_t *slot = nullptr;
    kr_qos_dp_pinst_t *p = kr_qos_find_lookup_pinst(b, &slot);
    if (p == nullptr) return 1;
    const uint32_t ltl = kr_get_le32(b + KR_QOS_PI_LTL);
    const uint8_t *policy = p->policy_id < KR_QOS_MAX_POLICIES ? kr_qos_policy_config_table[p->policy_id].policy : nullptr;
    if (policy == nullptr) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: stats data - Policy not found %d, ltl is %d", __func__, (int)p->policy_id,
               (int)ltl);
        return 1;
    }
    if (p->class_stats == nullptr || p->policers == nullptr) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: stats data - Pinst doesn't have counters", __func__);
        return 4;
    }
    // The size must match exactly: for an instance of 3 classes it has to be 3 * KR_QOS_CS_SIZE,
    // neither a partial entry nor a spare one. A mismatch means that the caller sized its buffer
    // for another policy.
    if (*count % KR_QOS_CS_SIZE != 0 || *count / KR_QOS_CS_SIZE != p->classmap_cnt) {
        QT_ERR("QOSTABLE_INTERNAL_ERR %s: stats data - Class-map count not same", __func__);
        return 1;
    }
    // The policy record can be replaced separately from the instance, so the smaller class count
    // is used; i then stays inside both the policy's groups and the instance's arrays.
    const uint32_t n = p->classmap_cnt < kr_qos_policy_classes(policy) ? p->classmap_cnt : kr_qos_policy_classes(policy);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t id = kr_qos_group_classmap(kr_qos_policy_group(policy, i));
        const uint8_t *cm = installed_classmap(id);
        if (cm == nullptr) return 1;
        uint8_t *e = b + KR_QOS_PINST_SIZE + KR_QOS_CS_SIZE * i;
        kr_put_le32(e + KR_QOS_CS_CLASSMAP, id);
        kr_qos_class_stats_t &cs = p->class_stats[i];
        // A queuing class is normally counted by the queues; KR_QOS_STATS_MODE_OWN asks for the
        // instance's own counters instead. Both values are copied under the slot lock so that
        // bytes and packets belong to the same moment.
        if (!is_queuing(cm) || mode == KR_QOS_STATS_MODE_OWN) {
            lock_if(slot->lock);
            const uint64_t bytes = cs.bytes, packets = cs.packets;
            unlock_if(slot->lock);
            kr_put_le64(e + KR_QOS_CS_BYTES, bytes);
            kr_put_le64(e + KR_QOS_CS_PKTS, packets);
        } else {
            // On an LTL that is neither an uplink nor a port channel both flags stay false, and
            // the counter and rate fields of the entry keep what the caller put there.
            queue_counts c;
            if (kr_qos_is_uplink(ltl)) {
                add_queue_counts(ltl, id, &c);
            } else if (kr_qos_is_pc(ltl)) {
                uint32_t members[KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS];
                uint32_t k = 0;
                uint8_t idx[4];
                // The index is not used here; channel_members looks it up again. This earlier
                // lookup lets the log tell a missing channel entry from missing members.
                if (kr_get_port_pc_entry_index(ltl, idx) != 0) {
                    QT_ERR("QOSTABLE_INTERNAL_ERR %s: stats data - could not find pc_entry_index for ltl %d", __func__,
                           (int)ltl);
                    return 1;
                }
                if (!channel_members(ltl, members, &k)) {
                    QT_ERR("QOSTABLE_INTERNAL_ERR %s: stats data - could not find portchannel members", __func__);
                    return 1;
                }
                // A channel reports zeros even when none of its members has a queue for the class,
                // whereas a single uplink without one leaves the fields untouched.
                c.stats = c.rate = true;
                for (uint32_t m = 0; m < k; m++) add_queue_counts(members[m], id, &c);
            }
            if (c.stats) {
                kr_put_le64(e + KR_QOS_CS_BYTES, c.bytes_in);
                kr_put_le64(e + KR_QOS_CS_PKTS, c.pkts_in);
                kr_put_le64(e + KR_QOS_CS_DROP_BYTES, c.drop_bytes);
                kr_put_le64(e + KR_QOS_CS_DROP_PKTS, c.drop_pkts);
            }
            if (c.rate) {
                kr_put_le64(e + KR_QOS_CS_RATE_IN, c.rate_in);
                kr_put_le64(e + KR_QOS_CS_RATE_OUT, c.rate_out);
            }
        }
        kr_put_le32(e + KR_QOS_CS_NFILTERS, is_or(cm) ? filter_count(cm) : 0);
        kr_qos_dp_policer_t *pol = p->policers[i];
        if (pol == nullptr) {
            // All ones marks a class without a policer, since 0 is a valid node id. The bucket
            // fields are not written in this case, so a reader must test this word first.
            kr_put_le32(e + KR_QOS_CS_POLICER, 0xFFFFFFFFu);
        } else {
            lock_if(pol->bucket.lock);
            // The whole bucket is copied under its lock, so tokens and counters agree with each
            // other, and the slower writes to the reply happen after the lock is dropped.
            const kr_police_bucket_t bk = pol->bucket;
            unlock_if(pol->bucket.lock);
            kr_put_le32(e + KR_QOS_CS_POLICER, pol->node_id);
            kr_put_le64(e + KR_QOS_CS_FILL1, bk.fill1);
            kr_put_le64(e + KR_QOS_CS_FILL2, bk.fill2);
            kr_put_le64(e + KR_QOS_CS_MAX1, bk.max1);
            kr_put_le64(e + KR_QOS_CS_MAX2, bk.max2);
            kr_put_le64(e + KR_QOS_CS_TOKENS1, bk.tokens1);
            kr_put_le64(e + KR_QOS_CS_TOKENS2, bk.tokens2);
            kr_put_le64(e + KR_QOS_CS_CONFORM_BYTES, bk.conform_bytes);
            kr_put_le64(e + KR_QOS_CS_CONFORM_PKTS, bk.conform_pkts);
            kr_put_le64(e + KR_QOS_CS_EXCEED_BYTES, bk.exceed_bytes);
            kr_put_le64(e + KR_QOS_CS_EXCEED_PKTS, bk.exceed_pkts);
            kr_put_le64(e + KR_QOS_CS_VIOLATE_BYTES, bk.violate_bytes);
            kr_put_le64(e + KR_QOS_CS_VIOLATE_PKTS, bk.violate_pkts);
        }
        // The reset follows the copy, so the reply still carries the counts being cleared. Rates,
        // limits and tokens of the bucket are left alone: clearing statistics must not change how
        // traffic is policed. The bucket lock is taken inside the configuration lock.
        if (mode == KR_QOS_STATS_MODE_CLEAR) {
            kr_qos_config_write_lock();
            cs.bytes = cs.packets = 0;
            if (pol != nullptr) {
                kr_police_bucket_t &bk = pol->bucket;
                lock_if(bk.lock);
                bk.conform_bytes = bk.conform_pkts = bk.exceed_bytes = bk.exceed_pkts = 0;
                bk.violate_bytes = bk.violate_pkts = 0;
                unlock_if(bk.lock);
            }
            kr_qos_config_write_unlock();
        }
    }
    return 0;
}

// Fills one entry per filter of the match-any classes, packed without gaps. With classes of 2
// match-any filters, 5 match-all filters and 3 match-any filters, the entries are 0 to 1 for the
// first class and 2 to 4 for the third.
uint32_t kr_qos_get_matchany_data(uint32_t mode, void *buf, uint32_t *count)
{
    if (buf == nullptr || count == nullptr || *count == 0) return 2;
    auto *b = static_cast<uint8_t *>(buf);
    kr_qos_slot_t *slot = nullptr;
    kr_qos_dp_pinst_t *p = kr_qos_find_lookup_pinst(b, &slot);
    if (p == nullptr) return 1;
    const uint32_t ltl = kr_get_le32(b + KR_QOS_PI_LTL);
    const uint8_t *policy = p->policy_id < KR_QOS_MAX_POLICIES ? kr_qos_policy_config_table[p->policy_id].policy : nullptr;
    if (policy == nullptr) {
        QT_ERR("QOSTABLE_POLICY_ERR %s: matchany data - Policy not found %d", __func__, (int)p->policy_id);
        return 1;
    }
    // The byte count excludes the descriptor in front, and a partial entry at the end is dropped
    // by the division.
    const uint32_t room = *count / KR_QOS_MA_SIZE;
    uint32_t k = 0;
    const uint32_t n = p->classmap_cnt < kr_qos_policy_classes(policy) ? p->classmap_cnt : kr_qos_policy_classes(policy);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t id = kr_qos_group_classmap(kr_qos_policy_group(policy, i));
        const uint8_t *cm = installed_classmap(id);
        if (cm == nullptr) {
            QT_ERR("QOSTABLE_POLICY_ERR %s: matchany data - Classmap in the policy not found %d", __func__, (int)id);
            return 2;
        }
        if (!is_or(cm)) continue;
        if (p->class_stats == nullptr || p->class_stats[i].filters == nullptr) {
            QT_ERR("QOSTABLE_POLICY_ERR %s: matchany data - Stats counters are missing for some reason", __func__);
            return 1;
        }
        kr_qos_class_stats_t &cs = p->class_stats[i];
        queue_counts drops;
        // Drops exist only for queues, so in drops mode a class without a queue filter still
        // reports its own filter counters.
        const bool want_drops = is_queuing(cm) && mode == KR_QOS_STATS_MODE_DROPS;
        if (want_drops) {
            if (kr_qos_is_pc(ltl)) {
                uint32_t members[KR_PC_MAX_SUB_GROUPS * KR_PC_MAX_MEMBERS];
                uint32_t m = 0;
                uint8_t idx[4];
                if (kr_get_port_pc_entry_index(ltl, idx) != 0) {
                    QT_ERR("QOSTABLE_POLICY_ERR %s: matchany data - could not find pc_entry_index for ltl %d",
                           __func__, (int)ltl);
                    return 1;
                }
                if (!channel_members(ltl, members, &m)) {
                    QT_ERR("QOSTABLE_POLICY_ERR %s: matchany data - could not find portchannel members", __func__);
                    return 1;
                }
                for (uint32_t j = 0; j < m; j++) add_queue_counts(members[j], id, &drops);
            } else {
                add_queue_counts(ltl, id, &drops);
            }
        }
        // Held across the whole filter walk of the class, and taken before the slot lock inside
        // the loop; that order agrees with the two lock ranks.
        if (mode == KR_QOS_STATS_MODE_CLEAR) kr_qos_config_write_lock();
        const uint8_t *f = cm + KR_QOS_CM_NODE_HDR;
        const uint8_t *end = cm + kr_qos_pnode_size(cm);
        for (uint32_t j = 0; j < filter_count(cm) && j < cs.nfilters; j++) {
            // Filters vary in length, so each size comes from the record itself. The fixed part
            // must lie inside the node before it is read, and a size of 0 or one reaching past the
            // end stops the walk, as f could not be advanced sensibly.
            const uint32_t sz = f + KR_QOS_FILTER_SIZE <= end ? kr_qos_filter_size(f) : 0;
            if (sz == 0 || f + sz > end) break;
            if (k < room) {
                uint8_t *e = b + KR_QOS_PINST_SIZE + KR_QOS_MA_SIZE * k;
                lock_if(slot->lock);
                const kr_qos_filter_stats_t fs = cs.filters[j];
                unlock_if(slot->lock);
                kr_put_le32(e + KR_QOS_MA_ID, kr_get_le32(f + KR_QOS_FLT_ID));
                // Queues count drops per class and not per filter, so each filter of the class
                // shows the class total: 10 drops on a class with 3 filters appear as 10 three
                // times, and must not be added up.
                kr_put_le64(e + KR_QOS_MA_BYTES, want_drops ? drops.drop_bytes : fs.bytes);
                kr_put_le64(e + KR_QOS_MA_PKTS, want_drops ? drops.drop_pkts : fs.packets);
                k++;
            }
            if (!want_drops && mode == KR_QOS_STATS_MODE_CLEAR) cs.filters[j] = kr_qos_filter_stats_t{};
            f += sz;
        }
        if (mode == KR_QOS_STATS_MODE_CLEAR) kr_qos_config_write_unlock();
    }
    return 0;
}

uint32_t kr_qos_dump_pinst_tbls(void)
{
    if (kr_qos_port_table == nullptr) return 0;
    constexpr uint32_t kBit = 0x04;
    // Tested once up front, so that with the trace bit off the walk over all tables and LTLs is
    // skipped altogether.
    if ((kr_debug_print_krqostable & kBit) == 0) return 0;
    KR_LOG(kr_debug_print_krqostable, kBit,
           "krqostable: -1 indicates policy is not configured for the specific type in the respective direction");
    for (uint32_t t = 0; t < KR_QOS_MAX_TABLES; t++) {
        KR_LOG(kr_debug_print_krqostable, kBit, "krqostable: Table %d", (int)t);
        KR_LOG(kr_debug_print_krqostable, kBit, "krqostable:------------------------------------------------");
        KR_LOG(kr_debug_print_krqostable, kBit, "krqostable: LTL  Ingress Egress  Ingress-queue Egress-queue");
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++) {
            int id[KR_QOS_SLOTS];
            bool any = false;
            for (uint32_t s = 0; s < KR_QOS_SLOTS; s++) {
                const kr_qos_dp_pinst_t *p = kr_qos_slot(t, ltl, s)->pinst;
                id[s] = p != nullptr ? (int)p->policy_id : -1;
                any = any || p != nullptr;
            }
            // LTLs without a policy in any slot are left out of the log; a printed row has at
            // least one value other than -1.
            if (any)
                KR_LOG(kr_debug_print_krqostable, kBit, "krqostable: %2d %7d %7d %7d %7d", (int)ltl, id[0], id[1],
                       id[2], id[3]);
        }
    }
    return 0;
}
