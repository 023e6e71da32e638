// The port agent's statistics on the port agent's shared environment
// (agent_env.h): four uplinks, LTL 17 to 20, connected and up, and three
// virtual ports, LTL 49 to 51, made by the data path's own operation; the
// port agent started on the agent's framework, its requests sent and its
// answers read by supervisor peer A over the agent's own transport.
// Counters, rates and port channels are set up through the data path's own
// operations.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent_env.h"
#include "sup_msgs.h"

namespace ps_test {

using agent_env::bytes;
using agent_env::calls;
using agent_env::count_calls;
using agent_env::dp_call;
using agent_env::failing_at;
using agent_env::kCard;
using agent_env::log_lines;
using agent_env::logged;
// Operations that answer 1 instead of reaching the data path.
inline std::set<uint32_t> &failing() { return agent_env::failing_ops(); }

// The data path's 184-byte counters record as 23 values (rates x 100).
using counters = std::array<uint64_t, 23>;
// Indexes of the counters record.
enum : uint32_t {
    RX_PKTS = 0, RX_UCAST = 1, RX_BCAST = 2, RX_MCAST = 3, RX_BYTES = 4, RX_UCAST_BYTES = 5, RX_MCAST_BYTES = 6,
    RX_BCAST_BYTES = 7, RX_DROPS = 8, RX_BYTE_RATE = 9, RX_PKT_RATE = 10, TX_PKTS = 11, TX_UCAST = 12, TX_BCAST = 13,
    TX_MCAST = 14, TX_BYTES = 15, TX_UCAST_BYTES = 16, TX_MCAST_BYTES = 17, TX_BCAST_BYTES = 18, TX_DROPS = 19,
    TX_FLOOD = 20, TX_BYTE_RATE = 21, TX_PKT_RATE = 22,
};
// Every field distinct: base + index (rates included).
counters distinct(uint64_t base);

using agent_env::lveth_ifindex;
using agent_env::pc_ifindex;
using agent_env::uplink_ifindex;
using agent_env::veth_ifindex;

class Stats : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends a request from the supervisor peer and lets the agent take it;
    // the answer carrying the request's token, if one came.
    std::optional<bytes> ask(uint32_t opcode, const bytes &payload);

    // The counters (op 136) and rates (op 315) of a port, set and read by
    // the test itself (not recorded).
    static void set_counters(uint32_t ltl, const counters &c);
    static counters get_counters(uint32_t ltl);

    // A port channel made in the data path: channel number 'channel' with
    // interface index 'ifindex', members per sub-group. Its LTL.
    uint32_t make_channel(uint32_t channel, uint32_t ifindex, const std::vector<std::vector<uint32_t>> &sub_groups);

    // A virtual port's attach record whose slot for the peer is attached,
    // mapping 'lveth' to the supervisor's index 'veth'.
    void attach_record(uint32_t lveth, uint32_t veth);

    static void advance_us(uint64_t us) { agent_env::advance_us(us); }

private:
    std::vector<uint32_t> channels_;   // LTLs to take down
    std::vector<uint32_t> members_;
};

}  // namespace ps_test
