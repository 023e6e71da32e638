// A port moved between bridge domains by the supervisor's port commands, on a
// running host with namespaces behind its ports: the ping between two of
// them follows the moves, and the data path's records show where the port is.
#include <gtest/gtest.h>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

constexpr uint32_t CMD_ACCESS_VLAN = 7, CMD_SWBD = 26;
constexpr size_t REC_VLAN = 30, REC_SW_BD = 736;

// True once a ping round fails and the next two fail as well.
bool ping_stops(netns_ports &n, const ns_port &a, const ns_port &b)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
        n.tick();
        if (!n.ping(a, b) && !n.ping(a, b) && !n.ping(a, b)) return true;
    }
    return false;
}

class PortMovesNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
        n = std::make_unique<netns_ports>("portmoves");
        ASSERT_TRUE(n->ready());
        ASSERT_TRUE(n->start()) << n->host().agent_messages();
    }
    // Virtual port 'a' and uplink 'b' on VLAN 10, the uplink by the
    // supervisor's commands; 'a' by them too once the peer acknowledges its
    // attach, else directly in the data path (native VLAN, bridge domain,
    // admin state) as they would.
    void two_ports()
    {
        a = &n->add_vnic();
        b = &n->add_uplink(1);
        ASSERT_NE(a->ltl, 0u);
        ASSERT_NE(b->ltl, 0u);
        ASSERT_TRUE(n->access(*b, netns_ports::VLAN_A)) << n->host().agent_messages();
        if (n->acknowledged(*a, 5)) {
            ASSERT_TRUE(n->access(*a, netns_ports::VLAN_A)) << n->host().agent_messages();
        } else {
            std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n->host().root() + " access 10 " +
                                           std::to_string(a->ltl) + " 2>&1");
            ASSERT_EQ(said, std::to_string(a->ltl) + " ltl " + std::to_string(a->ltl) + "\n");
            uint8_t up[4];
            kr_put_le32(up, 1);
            ASSERT_EQ(kr_dpa_call_indirect1(137, a->ltl, 2, up, 4, nullptr), 0) << "the admin state";
            ASSERT_TRUE(n->forward_vlans(*a));
        }
    }
    bool move(const ns_port &p, uint32_t cmd, uint32_t value)
    {
        sup_peer::port_cmd_msg req;
        req.intfs = {netns_ports::entry(p, {{cmd, value}})};
        std::optional<sup_peer::port_cmd_msg> back = n->command(req);
        return back && back->status == 0 && back->intfs.size() == 1 && back->intfs[0].status == 0;
    }
    uint32_t vlan_of(const ns_port &p)
    {
        std::vector<uint8_t> r = netns_ports::port_record(p.ltl);
        return r.empty() ? 0 : kr_get_le16(r.data() + REC_VLAN);
    }
    uint32_t swbd_of(const ns_port &p)
    {
        std::vector<uint8_t> r = netns_ports::port_record(p.ltl);
        return r.empty() ? 0 : kr_get_le32(r.data() + REC_SW_BD);
    }
    std::unique_ptr<netns_ports> n;
    ns_port *a = nullptr, *b = nullptr;
};

TEST_F(PortMovesNetns, AnAccessVlanMoveStopsThePingAndMovingBackRestoresIt)
{
    two_ports();
    ASSERT_TRUE(n->until_ping(*a, *b)) << "VLAN 10 carries the ping";
    const uint32_t bd10 = netns_ports::hwbd_of_vlan(10), bd20 = netns_ports::hwbd_of_vlan(20);
    EXPECT_EQ(vlan_of(*b), 10u);
    EXPECT_TRUE(netns_ports::in_bd(bd10, b->ltl));

    ASSERT_TRUE(move(*b, CMD_ACCESS_VLAN, netns_ports::VLAN_B)) << n->host().agent_messages();
    EXPECT_EQ(vlan_of(*b), 20u);
    EXPECT_FALSE(netns_ports::in_bd(bd10, b->ltl));
    EXPECT_TRUE(netns_ports::in_bd(bd20, b->ltl));
    EXPECT_TRUE(ping_stops(*n, *a, *b)) << "the uplink left VLAN 10";

    ASSERT_TRUE(move(*b, CMD_ACCESS_VLAN, netns_ports::VLAN_A));
    EXPECT_EQ(vlan_of(*b), 10u);
    EXPECT_TRUE(netns_ports::in_bd(bd10, b->ltl));
    EXPECT_FALSE(netns_ports::in_bd(bd20, b->ltl));
    EXPECT_TRUE(n->until_ping(*a, *b)) << "back in VLAN 10";
}

TEST_F(PortMovesNetns, ASoftwareBridgeDomainMoveStopsThePingAndMovingBackRestoresIt)
{
    two_ports();
    ASSERT_TRUE(n->until_ping(*a, *b));
    const uint32_t bd10 = netns_ports::hwbd_of_swbd(10), bd20 = netns_ports::hwbd_of_swbd(20);

    // A VLAN's bridge domain has the VLAN number as its software bridge domain.
    ASSERT_TRUE(move(*b, CMD_SWBD, 20)) << n->host().agent_messages();
    EXPECT_EQ(swbd_of(*b), 20u);
    EXPECT_EQ(vlan_of(*b), 20u) << "the bridge domain's VLAN";
    EXPECT_FALSE(netns_ports::in_bd(bd10, b->ltl));
    EXPECT_TRUE(netns_ports::in_bd(bd20, b->ltl));
    EXPECT_TRUE(ping_stops(*n, *a, *b));

    ASSERT_TRUE(move(*b, CMD_SWBD, 10));
    EXPECT_EQ(swbd_of(*b), 10u);
    EXPECT_TRUE(netns_ports::in_bd(bd10, b->ltl));
    EXPECT_FALSE(netns_ports::in_bd(bd20, b->ltl));
    EXPECT_TRUE(n->until_ping(*a, *b));
}

// Both ends virtual ports, each named by the global index its acknowledged
// attach gave it.
TEST_F(PortMovesNetns, TwoVirtualPortsFollowTheirVlans)
{
    ns_port &x = n->add_vnic(), &y = n->add_vnic();
    ASSERT_NE(x.ltl, 0u);
    ASSERT_NE(y.ltl, 0u);
    EXPECT_TRUE(n->offered(x) && n->offered(y)) << "in their port group, the switch offers them to the supervisor";
    if (!n->acknowledged(x, 10) || !n->acknowledged(y, 10))
        GTEST_SKIP() << "the supervisor peer does not acknowledge attaches (no global index for the virtual ports)";
    ASSERT_TRUE(n->access(x, netns_ports::VLAN_A) && n->access(y, netns_ports::VLAN_A)) << n->host().agent_messages();
    ASSERT_TRUE(n->until_ping(x, y));
    ASSERT_TRUE(move(y, CMD_ACCESS_VLAN, netns_ports::VLAN_B));
    EXPECT_TRUE(ping_stops(*n, x, y));
    ASSERT_TRUE(move(y, CMD_ACCESS_VLAN, netns_ports::VLAN_A));
    EXPECT_TRUE(n->until_ping(x, y));
}

}  // namespace
