// The supervisor test peer's attach mode against the running agent: after
// insertion the host's uplinks are offered to it, it acknowledges each with
// a global index and the module accepts; a port that goes away is detached
// and the peer's detach acknowledgement is accepted.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "if_index.h"
#include "sup_attach.h"
#include "sup_host.h"

namespace {

using namespace sup_link;
using namespace suptest;

constexpr mac_t SUP = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};

uint32_t uplink(uint32_t port)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, CARD, port, 0);
    return i;
}

class AttachPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        for (const char *cmd : {"port add dvs0 uplink vmnic1 speed 10000 link up", "port connect vmnic1", "port up vmnic1"})
            ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
    }
    // Runs the peer's attach mode, heartbeating once a second, until 'done'
    // holds for what it saw; every event is kept in 'seen'.
    bool play(sup_session &p, sup_attach &att, const std::function<bool()> &done, int seconds)
    {
        auto next_hb = std::chrono::steady_clock::now();
        return h.until([&] {
            for (const sup_attach::event &e : att.poll()) seen.push_back(e);
            if (std::chrono::steady_clock::now() >= next_hb) {
                p.send_heartbeat({int(CARD)});
                next_hb += std::chrono::seconds(1);
            }
            while (p.take_answer(OPC_HEARTBEAT)) {
            }
            return done();
        }, seconds);
    }
    size_t count(sup_attach::event::kind_t k, uint32_t port, uint32_t status = 0) const
    {
        size_t n = 0;
        for (const sup_attach::event &e : seen) n += e.kind == k && e.local_ifindex == port && e.status == status;
        return n;
    }
    std::vector<sup_attach::event> seen;
    sup_host h;
};

TEST_F(AttachPeer, TheHostsUplinksAreAttachedAndADepartingOneIsDetached)
{
    sup_session &p = h.add_peer(SUP);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(p)) << h.agent_messages();
    ASSERT_TRUE(h.insert(p)) << h.agent_messages();
    sup_attach att(p);
    // Offered 5 s after the insertion began, accepted at once.
    ASSERT_TRUE(play(p, att, [&] {
        return count(sup_attach::event::ATTACH_ANSWER, uplink(0)) > 0 && count(sup_attach::event::ATTACH_ANSWER, uplink(1)) > 0;
    }, 30)) << h.agent_messages();
    ASSERT_EQ(att.attached.count(uplink(1)), 1u);
    EXPECT_EQ(att.kinds[uplink(1)], 1) << "an uplink";
    EXPECT_NE(att.attached[uplink(0)], att.attached[uplink(1)]) << "a fresh global index each";
    EXPECT_EQ(att.attached[uplink(0)] & 0x7F000000u, GLOBAL_VETH_BASE);

    // Accepted: nothing is offered again.
    size_t offers = count(sup_attach::event::ATTACH, uplink(1));
    play(p, att, [] { return false; }, 7);
    EXPECT_EQ(count(sup_attach::event::ATTACH, uplink(1)), offers);

    // vmnic1 goes: its detach is sent, acknowledged and accepted.
    ASSERT_EQ(h.host().ctl("port disconnect vmnic1").find("error"), std::string::npos);
    ASSERT_TRUE(play(p, att, [&] { return count(sup_attach::event::DETACH_ANSWER, uplink(1)) > 0; }, 20))
        << h.agent_messages();
    EXPECT_EQ(count(sup_attach::event::DETACH, uplink(1)), 1u) << "sent once: acknowledged";
    EXPECT_EQ(att.attached.count(uplink(1)), 0u);
    EXPECT_EQ(att.attached.count(uplink(0)), 1u);
    for (const sup_attach::event &e : seen) EXPECT_NE(e.kind, sup_attach::event::BAD);
}

}  // namespace
