// Two supervisors of one host, each a test peer behind the uplink: the
// master and the slave of a pair with the peer link up both take the host,
// the master's configuration becomes the host's and the slave's is refused,
// and the slave, once silent, is declared failed while the master keeps the
// host.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sup_host.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SLAVE = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};

// Heartbeats of the two, spaced so that the module's half-second answer
// spacing (one for all supervisors) leaves each its answer.
std::optional<sup_peer::heartbeat_resp> beat(sup_host &h, sup_session &s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return h.heartbeat(s);
}

TEST(SupPair, MasterConfiguresTheSlaveIsRefusedAndASilentSlaveFails)
{
    sup_host h;
    ASSERT_TRUE(h.ready());
    sup_session &m = h.add_peer(MASTER, 0x0601, 1);
    sup_session &s = h.add_peer(SLAVE, 0x0701, 2);
    m.set_peer_link(1);
    s.set_peer_link(1);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(m)) << h.agent_messages();

    // The module goes on asking for its secondary supervisor; the slave of a
    // pair whose peer link is up is taken beside the master.
    ASSERT_TRUE(h.join(s)) << h.agent_messages();
    ASSERT_TRUE(beat(h, m).has_value()) << h.agent_messages();
    ASSERT_TRUE(beat(h, s).has_value()) << h.agent_messages();
    EXPECT_NE(h.agent_messages().find("RIX in vpc mode"), std::string::npos);

    // The master inserts the module and owns its configuration; the slave's
    // insertion is answered, but its configuration is not applied.
    ASSERT_TRUE(h.insert(m)) << h.agent_messages();
    ASSERT_TRUE(h.insert(s)) << h.agent_messages();
    EXPECT_NE(h.agent_messages().find("Not applying cache for DOV (MAC = " + suptest::mac_text(SLAVE) + ")"),
              std::string::npos)
        << h.agent_messages();
    std::optional<sup_peer::heartbeat_resp> r = beat(h, m);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->module_state, 5);

    // The slave falls silent: declared failed after its credit (the module
    // asks for its secondary supervisor again), the master still answered
    // and the module not headless.
    s.nodeid_requests.clear();
    m.nodeid_requests.clear();
    auto last = std::chrono::steady_clock::now();
    bool master_answered = true;
    ASSERT_TRUE(h.until([&] {
        if (std::chrono::steady_clock::now() - last > std::chrono::seconds(2)) {
            master_answered = master_answered && h.heartbeat(m).has_value();
            last = std::chrono::steady_clock::now();
        }
        return !s.nodeid_requests.empty();
    }, 40)) << h.agent_messages();
    EXPECT_TRUE(master_answered);
    EXPECT_EQ(h.dp_heartbeat(), 1) << "one supervisor is left: not headless";
    std::string said = h.agent_messages();
    EXPECT_NE(said.find("hb rcvd cnt for " + suptest::mac_text(SLAVE) + " <= 0"), std::string::npos) << said;
    EXPECT_EQ(said.find("hb rcvd cnt for " + suptest::mac_text(MASTER)), std::string::npos);
    std::optional<sup_peer::heartbeat_resp> after = beat(h, m);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->module_state, 5);
    EXPECT_FALSE(beat(h, s).has_value()) << "the failed slave's heartbeat is not taken";
}

}  // namespace
