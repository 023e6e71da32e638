// Queue counters of the uplink class queues: the host's readings with a
// baseline that clearing moves, the 8-second rates, and the fair-queuing
// pass's 3-second rates with each class's deficit and the uplink's congestion.
#include <cstring>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krqos_queue_internal.h"
#include "rq9v.h"

namespace {

// Picks one counter by index so that the rate code can loop over them. The index has to be below
// KR_QOS_QC_COUNTERS; it is not checked here.
uint64_t counter(const kr_qos_queue_stats_t &s, uint32_t i)
{
    // The order must match the KR_QOS_QC_* indexes, because prev and rate are filled by position
    // through this array and read back by those names.
    const uint64_t v[KR_QOS_QC_COUNTERS] = {s.pkts_in, s.bytes_in, s.pkts_out, s.bytes_out, s.pkts_dropped,
                                            s.bytes_dropped};
    return v[i];
}

// The host's counters of a class's queue on a port: 0, or the host's result.
int host_read(uint32_t port, uint32_t poolid, kr_qos_queue_stats_t *out)
{
    kr_respool_stats_t s{};
    const int rc = kr_platform_get_queue_statistics(port, poolid, &s);
    // On failure *out is not written, so the caller's last good reading survives.
    if (rc != 0) return rc;
    *out = {s.pkts_in, s.bytes_in, s.pkts_out, s.bytes_out, s.pkts_dropped, s.bytes_dropped};
    return 0;
}

// The checks ops 464 and 707 share, then a fresh reading: the uplink, or
// null with the result in *rc.
kr_qos_uplink_q_t *read_for_op(uint32_t ltl, const void *rec, uint32_t *lclassid, int *rc, const char *fn,
                               const char *err_tag)
{
    *rc = -1;
    // The range is tested before the table is indexed; an ltl above the last uplink is treated
    // like an uplink that does not exist.
    kr_qos_uplink_q_t *up = ltl <= KR_QOS_UPLINK_LAST ? kr_qos_ltl_table[ltl] : nullptr;
    if (up == nullptr) return nullptr;
    if (rec == nullptr) {
        QQ_TRACE("krqosq: get qstats - dpa queue stats structure cannot be null");
        return nullptr;
    }
    *lclassid = kr_get_le32(static_cast<const uint8_t *>(rec) + KR_QOS_QS_CLASS);
    // The class id comes from the caller's record and indexes the per-class arrays below, so it is
    // bounded here before use.
    if (*lclassid >= KR_QOS_MAX_NODES_PER_LC) return nullptr;
    *rc = kr_qos_get_per_uplink_qstats(ltl, *lclassid);
    // -2 is the host's refusal and is logged as an error; the other failures have already been
    // traced by the callee.
    if (*rc == -2) {
        const kr_qos_respool_t *rp = qq_pool(*lclassid);
        QQ_ERR("%s %s: Failed to get stats for poolid: %d, ltl: %d", err_tag, fn, rp != nullptr ? (int)rp->poolid : -1,
               (int)ltl);
    }
    if (*rc != 0) return nullptr;
    *rc = -1;
    if (up->q_stats[*lclassid] == nullptr) {
        QQ_TRACE("krqosq: get qstats - queue_stats cannot be null");
        return nullptr;
    }
    // Both operations dereference the baseline without a test of their own, so its absence has to
    // end here.
    if (up->q_stats_initial[*lclassid] == nullptr) {
        QQ_TRACE("krqosq: get qstats - queue_stats_current cannot be null");
        return nullptr;
    }
    *rc = 0;
    return up;
}

}  // namespace

// Refreshes the stored reading of one class on one uplink from the host. The values are running
// totals that overwrite the previous ones, so a caller that wants a difference must copy the old
// reading first. -1 means that something needed is absent or out of range, -2 that the host call
// failed.
int kr_qos_get_per_uplink_qstats(uint32_t ltl, uint32_t lclassid)
{
    if (!kr_qos_is_uplink(ltl)) {
        QQ_TRACE("krqosq: per uplink qstats - ltl %d is not an uplink port.", (int)ltl);
        return -1;
    }
    const uint32_t port = kr_phys_ltl_to_port_dev(ltl);
    if (lclassid >= KR_QOS_MAX_NODES_PER_LC) {
        QQ_TRACE("krqosq: per uplink qstats - lclassid (%d) is not in the valid range", (int)lclassid);
        return -1;
    }
    // The host finds the counters by port and pool id, so a class without a pool has nothing to
    // read.
    const kr_qos_respool_t *rp = qq_pool(lclassid);
    if (rp == nullptr) return -1;
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    if (up == nullptr) {
        QQ_TRACE("krqosq: per uplink qstats - uplink is null, return");
        return -1;
    }
    if (up->queue[lclassid] == nullptr) {
        QQ_TRACE("krqosq: per uplink qstats - queue for classid %d not found, continue", (int)lclassid);
        return -1;
    }
    if (up->q_stats[lclassid] == nullptr) {
        QQ_TRACE("krqosq: per uplink qstats - queue_stats parameter cannot be null");
        return -1;
    }
    if (host_read(port, rp->poolid, up->q_stats[lclassid]) != 0) {
        QQ_TRACE("krqosq: per uplink qstats - failed stats for poolid: %d, ltl: %d", (int)rp->poolid, (int)ltl);
        return -2;
    }
    return 0;
}

// Reports a class's traffic since the last clear. The record is both input and output: it names
// the class, and the six differences are written back into it. If the reading fails, the record is
// left as it was.
int kr_qos_get_qstats(uint32_t ltl, void *rec)
{
    uint32_t c = 0;
    int rc;
    const kr_qos_uplink_q_t *up = read_for_op(ltl, rec, &c, &rc, __func__, "QOSQUEUE_INTERNAL_MSG");
    if (up == nullptr) return rc;
    const kr_qos_queue_stats_t &now = *up->q_stats[c];
    const kr_qos_queue_stats_t &base = *up->q_stats_initial[c];
    auto *r = static_cast<uint8_t *>(rec);
    // The host's totals run on across a clear, so the baseline is subtracted: with 1500 packets
    // now and 1200 in the baseline, the caller sees 300.
    kr_put_le64(r + KR_QOS_QS_PKTS_IN, now.pkts_in - base.pkts_in);
    kr_put_le64(r + KR_QOS_QS_PKTS_OUT, now.pkts_out - base.pkts_out);
    kr_put_le64(r + KR_QOS_QS_BYTES_IN, now.bytes_in - base.bytes_in);
    kr_put_le64(r + KR_QOS_QS_BYTES_OUT, now.bytes_out - base.bytes_out);
    kr_put_le64(r + KR_QOS_QS_PKTS_DROP, now.pkts_dropped - base.pkts_dropped);
    kr_put_le64(r + KR_QOS_QS_BYTES_DROP, now.bytes_dropped - base.bytes_dropped);
    return 0;
}

// Clears by moving the baseline, without touching the host's counters. The baseline becomes the
// reading just taken: cleared at 1500, a query at 1600 reports 100. The stored reading itself
// stays, since other code takes differences from it.
int kr_qos_clear_qstats(uint32_t ltl, void *rec)
{
    uint32_t c = 0;
    int rc;
    kr_qos_uplink_q_t *up = read_for_op(ltl, rec, &c, &rc, __func__, "QOSQUEUE_INTERNAL_ERR");
    if (up == nullptr) return rc;
    *up->q_stats_initial[c] = *up->q_stats[c];
    return 0;
}

// Refreshes the stored readings of all classes that have a pool and a queue on the uplink. Missing
// storage for a class ends the pass with -2 and a host failure with the host's own code; classes
// already read keep their new values.
int kr_qos_get_per_uplink_stats(uint32_t ltl)
{
    if (!kr_qos_is_uplink(ltl)) {
        QQ_TRACE("krqosq: get uplink stats - ltl %d is not an uplink port.", (int)ltl);
        return -1;
    }
    kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    if (up == nullptr) return -1;
    const uint32_t port = kr_phys_ltl_to_port_dev(ltl);
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        const kr_qos_respool_t *rp = qq_pool(c);
        if (rp == nullptr) continue;
        // An uplink need not carry a queue for every class that has a pool, so this is no error.
        if (up->queue[c] == nullptr) {
            QQ_TRACE("krqosq: get uplink stats - queue for classid %d not found, continue", (int)c);
            continue;
        }
        if (up->q_stats[c] == nullptr) {
            QQ_TRACE("krqosq: get uplink stats - Queue stats for ltl %d is NULL, cannot proceed.", (int)ltl);
            return -2;
        }
        if (const int rc = host_read(port, rp->poolid, up->q_stats[c]); rc != 0) {
            QQ_ERR("QOSQUEUE_INTERNAL_ERR %s: get uplink stats - Failed to get stats for poolid: %d, ltl: %d", __func__,
                   (int)rp->poolid, (int)ltl);
            return rc;
        }
        up->bytes_out_total += up->q_stats[c]->bytes_out;
    }
    return 0;
}

// Prints the stored readings without asking the host, so they are as old as the last refresh. They
// are the host's totals, not reduced by the baseline of a clear.
void kr_qos_display_per_uplink_stats(uint32_t ltl)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (up == nullptr) return;
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        const kr_qos_queue_stats_t *s = up->q_stats[c];
        if (s == nullptr) continue;
        QQ_TRACE("Queuing stats for uplink %d \n=====================================", (int)ltl);
        QQ_TRACE("classid pktsDrop  bytesDrop pktsIn bytesIn pktsOut bytesOut");
        QQ_TRACE("=============================================================");
        QQ_TRACE("%2d %llu %llu %llu %llu %llu %llu", (int)c, (unsigned long long)s->pkts_dropped,
                 (unsigned long long)s->bytes_dropped, (unsigned long long)s->pkts_in,
                 (unsigned long long)s->bytes_in, (unsigned long long)s->pkts_out, (unsigned long long)s->bytes_out);
    }
}

// Reads first and prints after success, so the printed figures are fresh ones.
int kr_test_qos_get_uplink_stats(uint32_t ltl)
{
    const int rc = kr_qos_get_per_uplink_stats(ltl);
    if (rc == 0) {
        QQ_TRACE("%s: uplink %d stats read", __func__, (int)ltl);
        kr_qos_display_per_uplink_stats(ltl);
    } else {
        QQ_TRACE("%s: reading uplink %d stats failed: %d", __func__, (int)ltl, rc);
    }
    return rc;
}

// Works out the 8-second rates. It keeps its own previous totals in q_rate and leaves q_stats
// alone, so it does not shift the interval that the fair-queuing pass measures. The division by 8
// is fixed: the caller has to keep to that period for the rates to be per second.
int kr_per_qrate_update(void)
{
    const uint32_t n = kr_qos_get_highest_classid();
    QQ_TRACE("%s", __func__);
    for (uint32_t ltl = 0; ltl < KR_QOS_LTL_TABLE_SIZE; ltl++) {
        kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
        if (up == nullptr) continue;
        const uint32_t port = kr_phys_ltl_to_port_dev(ltl);
        for (uint32_t c = 0; c < n && c < KR_QOS_MAX_NODES_PER_LC; c++) {
            kr_qos_q_rate_t *r = up->q_rate[c];
            const kr_qos_respool_t *rp = qq_pool(c);
            if (r == nullptr || up->queue[c] == nullptr || rp == nullptr) continue;
            // A local reading on purpose; writing it to q_stats would change the starting point of
            // the 3-second rates.
            kr_qos_queue_stats_t now{};
            // A failed reading leaves this class's rates and previous totals as they were, and the
            // other classes go on.
            if (host_read(port, rp->poolid, &now) != 0) continue;
            // A previous total of 0 packets in is taken as no earlier reading. The first pass then
            // just stores the totals, as a difference from 0 would show all past traffic as one
            // burst.
            if (r->prev[KR_QOS_QC_PKTS_IN] != 0) {
                for (uint32_t i = 0; i < KR_QOS_QC_COUNTERS; i++) {
                    const int64_t d = (int64_t)(counter(now, i) - r->prev[i]);
                    // Shifting by 3 divides by the 8 seconds: 800 before and 1600 now gives 800 >>
                    // 3 = 100 per second. A total that has dropped, say from 5000 to 200, gives a
                    // negative difference and is reported as 0 instead of a huge rate.
                    r->rate[i] = (uint32_t)((d < 0 ? 0 : d) >> 3);
                }
            }
            // Stored after the rates are computed, and also on the first pass, which is what gives
            // the next one its starting point.
            for (uint32_t i = 0; i < KR_QOS_QC_COUNTERS; i++) r->prev[i] = counter(now, i);
        }
    }
    return 0;
}

// Hands out the rates stored by the last 8-second pass and does not read the host. The class id
// comes from the record, which also receives the result.
int kr_qos_get_qrate(uint32_t ltl, void *rec)
{
    if (ltl > KR_QOS_UPLINK_LAST) {
        QQ_TRACE("krqosq: get qrate - Invalid ltl: %d. Cannot exceed %d ", (int)ltl, (int)KR_QOS_UPLINK_LAST);
        return -1;
    }
    const kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
    if (up == nullptr) {
        QQ_TRACE("krqosq: get qrate - Invalid ltl: %d, could not find uplink struct", (int)ltl);
        return -1;
    }
    if (rec == nullptr) {
        QQ_TRACE("krqosq: get qrate - q_rate cannot be null");
        return -1;
    }
    auto *b = static_cast<uint8_t *>(rec);
    const uint32_t c = kr_get_le32(b + KR_QOS_QR_CLASS);
    // The bound has to be tested first, since the second half indexes by the class id.
    if (c >= KR_QOS_MAX_NODES_PER_LC || up->q_rate[c] == nullptr) return -1;
    const uint32_t *r = up->q_rate[c]->rate;
    kr_put_le32(b + KR_QOS_QR_PKTS_IN, r[KR_QOS_QC_PKTS_IN]);
    kr_put_le32(b + KR_QOS_QR_PKTS_OUT, r[KR_QOS_QC_PKTS_OUT]);
    kr_put_le32(b + KR_QOS_QR_BYTES_IN, r[KR_QOS_QC_BYTES_IN]);
    kr_put_le32(b + KR_QOS_QR_BYTES_OUT, r[KR_QOS_QC_BYTES_OUT]);
    kr_put_le32(b + KR_QOS_QR_PKTS_DROP, r[KR_QOS_QC_PKTS_DROP]);
    kr_put_le32(b + KR_QOS_QR_BYTES_DROP, r[KR_QOS_QC_BYTES_DROP]);
    b[KR_QOS_QR_MARK] = 3;
    return 0;
}

// Runs the fair-queuing rate pass over the uplinks that exist. The first error ends it, so uplinks
// with a higher ltl keep their figures from an earlier pass.
int kr_qos_q_calc_rate(void)
{
    for (uint32_t ltl = 0; ltl < KR_QOS_LTL_TABLE_SIZE; ltl++) {
        if (kr_qos_ltl_table[ltl] == nullptr) continue;
        if (kr_qos_q_calc_uplink_rate(ltl) != 0) {
            QQ_TRACE("krqosq: calc rate - Error ltl %d", (int)ltl);
            return -1;
        }
    }
    return 0;
}

// Turns the change in each class's totals since the last stored reading into 3-second rates, then
// derives the class's deficit and the uplink's congestion from them. Packet rates are per second,
// byte rates in units of 1024 bytes per second. The divisors assume that the pass runs every 3
// seconds.
int kr_qos_q_calc_uplink_rate(uint32_t ltl)
{
    kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (up == nullptr) return -1;
    // The classes below add their shares one by one, so both sums have to start from 0 in each
    // pass.
    up->rate_in = up->rate_out = 0;
    QQ_TRACE("krqosq: calc rate - start rate calc for ltl: %d", (int)ltl);
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        const kr_qos_respool_t *rp = qq_pool(c);
        if (rp == nullptr) continue;
        kr_qos_q_rate_t *r = up->q_rate[c];
        if (r == nullptr) {
            QQ_TRACE("krqosq: calc rate - Queue rate for ltl %d, classid: %d is null. continue", (int)ltl, (int)c);
            continue;
        }
        // A copy, not a reference: the call below overwrites the stored reading, and a reference
        // would make each difference 0.
        const kr_qos_queue_stats_t old = up->q_stats[c] != nullptr ? *up->q_stats[c] : kr_qos_queue_stats_t{};
        const uint64_t before = up->bytes_out_total;
        if (const int rc = kr_qos_get_per_uplink_qstats(ltl, c); rc != 0) {
            QQ_TRACE("krqosq: calc rate - Failed to get stats for poolid: %d, ltl: %d", (int)rp->poolid, (int)ltl);
            return rc;
        }
        if (up->q_stats[c] == nullptr) {
            QQ_TRACE("krqosq: calc rate - Queue stats for ltl %d are null. return ", (int)ltl);
            return -1;
        }
        const kr_qos_queue_stats_t &now = *up->q_stats[c];
        uint32_t *p = r->period;
        // Dropped packets are added to those in, so this is the offered load: 270 more in and 30
        // more dropped gives 300 / 3 = 100 per second.
        p[KR_QOS_QC_PKTS_IN] =
            (uint32_t)((now.pkts_in - old.pkts_in) + (now.pkts_dropped - old.pkts_dropped)) / 3;
        // 3072 is 3 seconds times 1024 bytes: 6144000 more bytes gives 2000.
        p[KR_QOS_QC_BYTES_IN] = (uint32_t)(now.bytes_in - old.bytes_in) / 3072;
        p[KR_QOS_QC_PKTS_OUT] = (uint32_t)(now.pkts_out - old.pkts_out) / 3;
        p[KR_QOS_QC_BYTES_OUT] = (uint32_t)(now.bytes_out - old.bytes_out) / 3072;
        p[KR_QOS_QC_PKTS_DROP] = (uint32_t)(now.pkts_dropped - old.pkts_dropped) / 3;
        p[KR_QOS_QC_BYTES_DROP] = (uint32_t)(now.bytes_dropped - old.bytes_dropped) / 3072;
        up->rate_in += p[KR_QOS_QC_BYTES_IN];
        up->rate_out += p[KR_QOS_QC_BYTES_OUT];
        const uint32_t conf = up->pie != nullptr ? (uint32_t)up->pie->bytes[c] : 0xFFFFFFFFu;
        // The outgoing rate plus 5 percent, less the configured rate. With 2000 out and 1900
        // configured it is 2100 - 1900 = 200; with 1000 out it is 1050 - 1900 = -850. Multiplying
        // before dividing keeps the 5 percent in whole numbers.
        up->deficit[c] = (p[KR_QOS_QC_BYTES_OUT] * 105) / 100 - conf;
        // The cast passes a class below its configured rate on as a negative number, not as a huge
        // positive one.
        krqos_dq_update_global_class_deficit(up->pgid, c, (int32_t)up->deficit[c]);
        QQ_TRACE("[ltl:%d, inrate:%d, outrate:%d]", (int)ltl, (int)up->rate_in, (int)up->rate_out);
        QQ_TRACE("ltl:%d [cid:%d, confrate: %llu, inrate:%d, outrate:%d deficit:%d ro before: %llu, aft: %llu]",
                 (int)ltl, (int)c, (unsigned long long)conf, (int)p[KR_QOS_QC_BYTES_IN], (int)p[KR_QOS_QC_BYTES_OUT],
                 (int)up->deficit[c], (unsigned long long)before, (unsigned long long)up->bytes_out_total);
    }
    // 85 percent of the link speed: a speed of 10000 gives 8500, so 8501 out counts as congested
    // and 8500 does not.
    const uint32_t thresh = (uint32_t)(up->speed * 85) / 100;
    QQ_TRACE("Total: ltl: %d, uplink speed: %d, cong-thresh: %d, rate_in: %d, rate_out: %d ", (int)ltl,
             (int)up->speed, (int)thresh, (int)up->rate_in, (int)up->rate_out);
    if (up->rate_out > thresh) {
        up->congested = 1;
        QQ_TRACE("%s: set uplink %d to congested ", __func__, (int)ltl);
    }
    return 0;
}

// The deficit from the last pass, returned unsigned: -850 comes out as 4294966446, so a caller has
// to cast it to int32_t to see the sign. An unknown uplink or class gives 0, the same as a class
// exactly on target.
uint32_t kr_qos_q_get_local_deficit(uint32_t ltl, uint32_t lclassid)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    return up != nullptr && lclassid < KR_QOS_MAX_NODES_PER_LC ? up->deficit[lclassid] : 0;
}

uint8_t kr_qos_q_is_uplink_congested(uint32_t ltl)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    return up != nullptr ? up->congested : 0;
}

// The sum over the classes from the last fair-queuing pass, in units of 1024 bytes per second. 0
// also stands for an unknown uplink.
uint32_t kr_qos_q_get_byte_rateIn(uint32_t ltl)
{
    const kr_qos_uplink_q_t *up = qq_uplink(ltl);
    return up != nullptr ? up->rate_in : 0;
}

// Adds to the ingress bytes of a class; despite the name it sets no rate. A class without a pool
// is refused before either sum changes.
int kr_qos_q_set_ingress_rate(uint32_t ltl, uint32_t lclassid, uint64_t bytes)
{
    kr_qos_uplink_q_t *up = qq_uplink(ltl);
    if (up == nullptr || qq_pool(lclassid) == nullptr) return -1;
    // Both sums grow by the same amount, so the total stays equal to the sum over the classes as
    // far as this function feeds them.
    up->ingress_bytes[lclassid] += bytes;
    up->ingress_total += bytes;
    return 0;
}

// Prints the pools by class, then each uplink with its queues. It shows stored state and asks the
// host for nothing, so deficit and congestion date from the last rate pass.
int kr_qos_dump_queue_info(void)
{
    QQ_TRACE("------ QUEUE DUMP ------");
    QQ_TRACE("===================================\nResource Pools:\n===================================");
    for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
        const kr_qos_respool_t *rp = qq_pool(c);
        if (rp != nullptr)
            QQ_TRACE("Respool %s for lclassid (%d), global_classid: %d, status: %d ", rp->name, (int)c,
                     (int)rp->gclassid, (int)rp->status);
    }
    QQ_TRACE("===================================\nQueues:\n===================================");
    for (uint32_t ltl = 0; ltl < KR_QOS_LTL_TABLE_SIZE; ltl++) {
        const kr_qos_uplink_q_t *up = kr_qos_ltl_table[ltl];
        if (up == nullptr) continue;
        QQ_TRACE("Uplink: %d", (int)ltl);
        QQ_TRACE("-------------");
        QQ_TRACE("Uplink speed: %d ", (int)up->speed);
        if (up->congested != 0)
            QQ_TRACE("Link congested ");
        else
            QQ_TRACE("Link not congested");
        if ((kr_debug_print_krqosqueue & KR_LVL_DEBUG) != 0) kr_qos_q_display_uplink_pie(up->pie);
        for (uint32_t c = 0; c < KR_QOS_MAX_NODES_PER_LC; c++) {
            const kr_qos_queue_t *q = up->queue[c];
            // A class without a queue is left out altogether, including its policy id and deficit.
            if (q == nullptr) continue;
            QQ_TRACE("policy-id: %d ", (int)up->policy_id[c]);
            QQ_TRACE("Deficit %d for class %d ", (int)up->deficit[c], (int)c);
            QQ_TRACE("[%d]: BW: %llu, QDepth: %llu, switchportid: %d ", (int)c, (unsigned long long)q->bw,
                     (unsigned long long)q->queue_depth, (int)q->switchportid);
        }
    }
    QQ_TRACE("------ QUEUE DUMP DONE ------");
    return 0;
}
