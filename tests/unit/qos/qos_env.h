// The data path as the QoS tests start it. Each program acts as the module:
// it serves the data path's device "dravik" below a private host root (so the
// download driver's calls go through the real call channel) and runs on the
// virtual clock. Each case starts the port table, the packet pool, the
// module's timer queue and the QoS tables, and stops them after, checking that
// no lock was taken out of rank order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "krporttable.h"
#include "krqos_table.h"
#include "qos_driver.h"

namespace qos_test {

using qos_driver::bytes;

// Registers the program's environment (root, device, clock); call once from
// a namespace-scope initialiser of each test program.
::testing::Environment *add_environment();

class QosTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    qos_driver::channel &ch() { return *ch_; }

    // A port of the table in use (an uplink, a virtual port or a port channel
    // by its LTL).
    static kr_port_entry_t *make_port(uint32_t ltl);
    static bool ingress_bit(uint32_t ltl);
    static bool egress_bit(uint32_t ltl);
    static uint32_t ingress_parse(uint32_t ltl);
    static uint32_t egress_parse(uint32_t ltl);
    // The instance in a slot of a table, or null.
    static kr_qos_dp_pinst_t *slot(uint32_t tbl, uint32_t ltl, uint32_t k);

    // Stages a class map of one CoS filter as node 'cm', a policer of 10 %
    // of the link (percent units, bursts of one tick) as 'pol' unless
    // 'pol' is kNone, and a one-class policy 'policy' of them, in 'session'.
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    void stage_policy(uint32_t session, uint32_t policy, uint32_t cm, uint32_t pol);
    // One instance through add, verify and commit; the commit's status.
    uint32_t install(uint32_t session, uint32_t inst_id, uint32_t policy, uint8_t use, uint32_t ltl,
                     uint8_t non_port = 0);

    // A context as the scheduler hands a list to a list stage: 'copies'
    // host packets of 'frame' from 'ltl' (made as a trunk port when it does
    // not exist), the first one bound and parsed by the real basic parse
    // (with the host's tag 'tci' unless it is -1),
    // all of them on its list with the list's totals.
    static kr_packet_ctx_t *list_ctx(const bytes &frame, uint32_t ltl, uint32_t copies = 1, int32_t tci = -1);
    // Releases the list's packets and the context.
    static void free_ctx(kr_packet_ctx_t *ctx);
    // The bytes of each packet of the context's list.
    static std::vector<bytes> list_frames(kr_packet_ctx_t *ctx);

private:
    std::unique_ptr<qos_driver::channel> ch_;
};

// The first frame of tests/fixtures/qos/<name>.pcap.
bytes pcap_frame(const std::string &name);

}  // namespace qos_test
