// The uplink class queues as their tests see them: uplinks of the data path
// (LTLs 20 to 23) bound to uplink ports of the host's switch, in one host
// port group, and the host stand-in's view of a class's queue on them (its
// settings, its counters, refusals of either).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krqos_queue.h"
#include "qos_env.h"
#include "unit/host_env.h"
#include "vmkapi_dvs.h"
#include "vmksim_dvs.h"

namespace qos_test {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kSpeedKBps = 128000;   // 1000 Mbit/s: (1000 / 8) x 1024

class QueueTest : public QosTest {
protected:
    void SetUp() override
    {
        QosTest::SetUp();
        // Classes are made here without nodes: every id counts as in use.
        kr_qos_max_classid = KR_QOS_MAX_NODES_PER_LC - 1;
        for (uint32_t ltl = 20; ltl <= 23; ltl++) uplink(ltl, "pg-up");
    }
    void TearDown() override
    {
        kr_host_port_tables_reset();
        QosTest::TearDown();
    }
    // An uplink of the data path on a new host uplink port, in 'pg'.
    static void uplink(uint32_t ltl, const char *pg)
    {
        make_port(ltl);
        kr_phys_port_entry_t &e = kr_phys_port_table[ltl - KR_QOS_UPLINK_FIRST];
        e.port_id = dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic" + std::to_string(ltl));
        e.ltl = ltl;
        e.in_use = 1;
        snprintf(e.pg_name, sizeof e.pg_name, "%s", pg);
    }
    static vmk_PortID port(uint32_t ltl) { return kr_phys_ltl_to_port_dev(ltl); }
    // A host pool for class c (its supervisor class id c + 1000).
    static void pool(uint32_t c) { ASSERT_EQ(kr_qos_add_plat_respool(c, c + 1000, 0), 0) << c; }
    static std::string pool_name(uint32_t c)
    {
        const char *n = kr_qos_get_respool_name(c);
        return n != nullptr ? n : "";
    }
    // The host's settings of class c's queue on the uplink: {share, depth}, or
    // {-1, -1} when none are applied.
    static std::pair<int64_t, int64_t> host_cfg(uint32_t ltl, uint32_t c)
    {
        vmk_PortsetResPoolCfg cfg{};
        if (!vmksim_ResPoolPortCfg(port(ltl), pool_name(c), &cfg)) return {-1, -1};
        return {cfg.reservation, cfg.queueLength};
    }
    // Advances the host's six counters of class c on the uplink.
    static void traffic(uint32_t ltl, uint32_t c, const vmk_PortsetResPoolStats &d)
    {
        ASSERT_TRUE(vmksim_ResPoolAddStats(port(ltl), pool_name(c), d)) << ltl << " " << c;
    }
    static kr_qos_uplink_q_t *up(uint32_t ltl) { return kr_qos_ltl_table[ltl]; }
    static kr_qos_queue_t *queue(uint32_t ltl, uint32_t c) { return up(ltl) != nullptr ? up(ltl)->queue[c] : nullptr; }
    // Op 464 on the uplink: the six counters in the reply's order, or status.
    struct qstats {
        uint32_t status;
        uint64_t pkts_in, pkts_out, bytes_in, bytes_out, pkts_drop, bytes_drop;
    };
    qstats op464(uint32_t ltl, uint32_t c)
    {
        qos_driver::bytes b(KR_QOS_QSTATS_SIZE, 0);
        kr_put_le32(&b[0], c);
        qstats q{};
        q.status = ch().call(KR_OP_QOS_GET_QSTATS, ltl, 3, &b);
        q.pkts_in = kr_get_le64(&b[8]);
        q.pkts_out = kr_get_le64(&b[16]);
        q.bytes_in = kr_get_le64(&b[24]);
        q.bytes_out = kr_get_le64(&b[32]);
        q.pkts_drop = kr_get_le64(&b[40]);
        q.bytes_drop = kr_get_le64(&b[48]);
        return q;
    }
    uint32_t op707(uint32_t ltl, uint32_t c)
    {
        qos_driver::bytes b(4, 0);
        kr_put_le32(&b[0], c);
        return ch().call(KR_OP_QOS_CLEAR_QSTATS, ltl, 2, &b);
    }
    // Op 506: status and the six rates in the reply's order.
    std::pair<uint32_t, std::vector<uint32_t>> op506(uint32_t ltl, uint32_t c)
    {
        qos_driver::bytes b(KR_QOS_QRATE_SIZE, 0);
        kr_put_le32(&b[0], c);
        const uint32_t st = ch().call(KR_OP_QOS_GET_QRATE, ltl, 3, &b);
        std::vector<uint32_t> r;
        for (uint32_t off = 8; off < 32; off += 4) r.push_back(kr_get_le32(&b[off]));
        if (st == 0) {
            EXPECT_EQ(b[32], 3u);
        }
        return {st, r};
    }
};

}  // namespace qos_test
