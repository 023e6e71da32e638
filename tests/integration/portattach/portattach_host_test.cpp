// The port agent on a running host with the real data path and corvald, its
// supervisor the test peer behind the uplink: an uplink connected after the
// agent started is named in the data path by its attach; enabled by the
// supervisor's port command while its link is up, it is reported up to that
// supervisor; its link going down and coming up again on the host is
// reported down at once and up after the link-up timer. With a pair of
// supervisors, a port command's link update goes to the one that sent it
// (also to the one that may not configure), and a link change to each that
// configured the uplink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "if_index.h"
#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "sup_host.h"
#include "sup_msgs_agents.h"

namespace {

using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t SUP_A = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SUP_B = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t OPC_PORT_CMD = 148501, OPC_LINK_STATUS = 148502;
constexpr uint32_t CMD_ENABLE = 1;

uint32_t uplink_if(uint32_t port)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, suptest::CARD, port, 0);
    return i;
}

uint32_t dp_if_index(uint32_t ltl)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(27, ltl, 1, w, 4, nullptr) != 0) return 0;
    return kr_get_le32(w);
}

class PortAttachHost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.ready()) << h.host().log("dravik"); }
    // One supervisor, joined and inserted.
    void single()
    {
        a = &h.add_peer(SUP_A);
        ASSERT_TRUE(h.start_agent()) << h.agent_log();
        ASSERT_TRUE(h.join(*a)) << h.agent_log();
        ASSERT_TRUE(h.insert(*a)) << h.agent_log();
    }
    // The uplink vmnic1 (LTL 18) added, connected and up; true once its
    // attach named it in the data path.
    bool add_uplink()
    {
        for (const char *cmd : {"port add dvs0 uplink vmnic1 speed 10000 link up", "port connect vmnic1",
                                "port up vmnic1"})
            if (h.host().ctl(cmd).find("error") != std::string::npos) return false;
        return h.until([&] { return dp_if_index(18) == uplink_if(1); }, 20);
    }
    // 'p' enables the uplink with a port command; true once answered.
    bool enable(sup_session &p)
    {
        sup_peer::port_cmd_msg m;
        sup_peer::port_cmd_intf e;
        e.if_index = uplink_if(1);
        sup_peer::port_cmd en;
        en.code = CMD_ENABLE;
        e.cmds.push_back(en);
        m.intfs.push_back(e);
        p.send_raw(OPC_PORT_CMD, sup_peer::build_port_cmd(m), 0x51);
        return h.until([&] { return p.take_answer(OPC_PORT_CMD).has_value(); }, 10);
    }
    // The link-status entries of every 148502 the supervisor got since the
    // last look, one vector per message.
    static std::vector<std::vector<sup_peer::link_state>> reports(sup_session &p)
    {
        std::vector<std::vector<sup_peer::link_state>> out;
        for (auto it = p.notifications.begin(); it != p.notifications.end();) {
            if (it->h.opcode != OPC_LINK_STATUS) {
                ++it;
                continue;
            }
            std::vector<sup_peer::link_state> e;
            EXPECT_TRUE(sup_peer::parse_link_status(it->payload, &e));
            out.push_back(e);
            it = p.notifications.erase(it);
        }
        return out;
    }
    // Waits for the next 148502 and returns its entries (empty when none came).
    std::vector<sup_peer::link_state> next_report(int seconds) { return next_report(*a, seconds); }
    std::vector<sup_peer::link_state> next_report(sup_session &p, int seconds)
    {
        std::vector<std::vector<sup_peer::link_state>> got;
        auto beat = std::chrono::steady_clock::now();
        h.until([&] {
            // Heartbeats keep every supervisor of the wait connected.
            if (std::chrono::steady_clock::now() - beat > std::chrono::milliseconds(1500)) {
                for (sup_session *q : alive) q->send_heartbeat({int(suptest::CARD)});
                beat = std::chrono::steady_clock::now();
            }
            auto r = reports(p);
            got.insert(got.end(), r.begin(), r.end());
            return !got.empty();
        }, seconds);
        return got.empty() ? std::vector<sup_peer::link_state>{} : got.front();
    }

    sup_host h{"portattach"};
    sup_session *a = nullptr;
    std::vector<sup_session *> alive;   // heartbeated while a report is awaited
};

TEST_F(PortAttachHost, AnUplinkIsNamedEnabledAndItsLinkChangesReported)
{
    single();
    // The attach names the port in the data path with its interface index.
    ASSERT_TRUE(add_uplink()) << h.agent_log();
    // The supervisor enables it: the command's link update reports it up.
    ASSERT_TRUE(enable(*a)) << h.agent_log();
    std::vector<sup_peer::link_state> up = next_report(10);
    ASSERT_EQ(up.size(), 1u) << h.agent_log();
    EXPECT_EQ(up[0].if_index, uplink_if(1));
    EXPECT_EQ(up[0].state, 1);
    EXPECT_EQ(up[0].speed, 10000u);

    // The host's link goes down: reported at once.
    ASSERT_EQ(h.host().ctl("port link vmnic1 down").find("error"), std::string::npos);
    std::vector<sup_peer::link_state> down = next_report(10);
    ASSERT_EQ(down.size(), 1u) << h.agent_log();
    EXPECT_EQ(down[0].if_index, uplink_if(1));
    EXPECT_EQ(down[0].state, 3);
    EXPECT_EQ(down[0].status, 0x40E50007u);

    // Up again: reported once the link-up timer (5 s) found it still up.
    ASSERT_EQ(h.host().ctl("port link vmnic1 up 10000 full").find("error"), std::string::npos);
    auto t0 = std::chrono::steady_clock::now();
    std::vector<sup_peer::link_state> again = next_report(20);
    ASSERT_EQ(again.size(), 1u) << h.agent_log();
    EXPECT_EQ(again[0].state, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

TEST_F(PortAttachHost, EachOfTwoSupervisorsHearsOfTheLinkOnceItConfiguredTheUplink)
{
    a = &h.add_peer(SUP_A, 0x0601, 1);
    sup_session &b = h.add_peer(SUP_B, 0x0701, 2);
    a->set_peer_link(1);
    b.set_peer_link(1);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(*a)) << h.agent_messages();
    ASSERT_TRUE(h.join(b)) << h.agent_messages();
    ASSERT_TRUE(h.insert(*a)) << h.agent_messages();
    ASSERT_TRUE(h.insert(b)) << h.agent_messages();
    alive = {a, &b};
    ASSERT_TRUE(add_uplink()) << h.agent_log();

    // A's command: its link update goes to A alone.
    ASSERT_TRUE(enable(*a)) << h.agent_log();
    std::vector<sup_peer::link_state> up = next_report(*a, 10);
    ASSERT_EQ(up.size(), 1u) << h.agent_log();
    EXPECT_EQ(up[0].state, 1);
    EXPECT_TRUE(reports(b).empty());

    // B may not configure the host; its command is only recorded, and its
    // link update goes to B alone.
    ASSERT_TRUE(enable(b)) << h.agent_log();
    std::vector<sup_peer::link_state> b_up = next_report(b, 10);
    ASSERT_EQ(b_up.size(), 1u) << h.agent_log();
    EXPECT_EQ(b_up[0].if_index, uplink_if(1));
    h.pump();
    EXPECT_TRUE(reports(*a).empty());

    // Both configured a state for the uplink now: both hear of its link going down.
    ASSERT_EQ(h.host().ctl("port link vmnic1 down").find("error"), std::string::npos);
    for (sup_session *p : {a, &b}) {
        std::vector<sup_peer::link_state> down = next_report(*p, 10);
        ASSERT_EQ(down.size(), 1u) << h.agent_log();
        EXPECT_EQ(down[0].state, 3);
    }
}

}  // namespace
