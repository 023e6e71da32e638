// The supervisor's host-wide layer-2 settings and IGMP snooping through
// corvald on a running host (root; scapy and tcpdump): namespaces
// behind the host's virtual ports show a learned MAC aging out after the
// configured time, unknown unicast held back or flooded by the flood-blocking
// switch, multicast frames reaching only a group's member ports, the general
// queries at the end of the reconnect window (tshark), and the in-band MAC
// request answered by the peer's announcement.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "l2_frames.h"
#include "sup_msgs_agents.h"

namespace {

using namespace l2frames;
using suptest::bytes;

constexpr uint32_t OPC_AGING = 148514, OPC_UUFB = 148537, OPC_SNOOP_CFG = 148494, OPC_SNOOP_GROUPS = 148495;
constexpr uint32_t AGE_AS_GIVEN = 1, AGE_OFF = 4;

class L2Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
        n = std::make_unique<netns_ports>("l2set");
        ASSERT_TRUE(n->ready());
        ASSERT_TRUE(n->start()) << n->host().agent_messages();
    }
    // Virtual ports in 'vlan', acknowledged and quiet.
    std::vector<ns_port *> ports(size_t count, uint32_t vlan)
    {
        std::vector<ns_port *> out;
        for (size_t i = 0; i < count; i++) {
            ns_port &p = n->add_vnic();
            EXPECT_TRUE(n->acknowledged(p));
            quiet_ipv6(p);
            EXPECT_TRUE(n->access(p, vlan));
            out.push_back(&p);
        }
        return out;
    }
    // The aging request's answer status (none: 0xFFFFFFFF).
    uint32_t aging(uint32_t seconds, uint32_t type)
    {
        std::optional<bytes> a = n->request(OPC_AGING, sup_peer::build_aging_req(7, 1, seconds, type));
        sup_peer::status_rsp r;
        return a && sup_peer::parse_aging_rsp(*a, &r) && r.token == 7 ? r.status : 0xFFFFFFFF;
    }
    // Advances the host's clock by 'seconds'; whether 'f' then holds within
    // the next few of the agent's aging ticks.
    bool aged_after(uint32_t seconds, const std::function<bool()> &f)
    {
        return n->advance(uint64_t(seconds) * 1000000) && n->until(f, 5);
    }
    std::unique_ptr<netns_ports> n;
};

TEST_F(L2Settings, ALearnedMacAgesOutAfterTheConfiguredTimeAndStaysWithAgingOff)
{
    auto p = ports(1, netns_ports::VLAN_A);
    const uint32_t bd = netns_ports::hwbd_of_vlan(netns_ports::VLAN_A);
    const std::string X = "02:a6:00:00:00:01", Y = "02:a6:00:00:00:02";

    // 20 s: the agent ticks every 2 s of its own; nothing goes before the
    // host's clock has passed the aging time.
    ASSERT_EQ(aging(20, AGE_AS_GIVEN), 0u) << n->host().agent_messages();
    ASSERT_TRUE(scapy(*n, *p[0], frames_from({X})));
    ASSERT_TRUE(n->until([&] { return in_table(bd, X); }, 10));
    EXPECT_FALSE(aged_after(15, [&] { return !in_table(bd, X); })) << "aged before its time";
    EXPECT_TRUE(aged_after(15, [&] { return !in_table(bd, X); })) << "still there 30 s after it was last seen";

    // Aging off: a silent address stays however long the host runs.
    ASSERT_EQ(aging(20, AGE_OFF), 0u);
    ASSERT_TRUE(scapy(*n, *p[0], frames_from({Y})));
    ASSERT_TRUE(n->until([&] { return in_table(bd, Y); }, 10));
    EXPECT_FALSE(aged_after(60, [&] { return !in_table(bd, Y); }));
}

TEST_F(L2Settings, FloodBlockingHoldsBackUnknownUnicastFromTheVlansOtherPorts)
{
    auto p = ports(3, netns_ports::VLAN_A);
    const std::string src = "02:a7:00:00:00:01", unknown = "02:a7:00:00:00:99", marker = "02:a7:00:00:00:ff";
    const std::string mark = "[Ether(src='" + marker + "', dst='ff:ff:ff:ff:ff:ff', type=0x88b5)/Raw(b'mark' * 20)]";
    struct Case {
        uint32_t enabled;
        size_t seen;
    } cases[] = {{1, 0}, {0, 3}, {1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("flood blocking " + std::to_string(c.enabled));
        std::optional<bytes> a = n->request(OPC_UUFB, sup_peer::build_uufb_req(8, c.enabled));
        sup_peer::status_rsp r;
        ASSERT_TRUE(a && sup_peer::parse_uufb_rsp(*a, &r));
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.token, 8u);
        capture at1(*n, *p[1]), at2(*n, *p[2]);
        ASSERT_TRUE(at1.listening() && at2.listening());
        ASSERT_TRUE(scapy(*n, *p[0],
                          "[Ether(src='" + src + "', dst='" + unknown + "', type=0x88b5)/Raw(b'uufb' * 20)] * 3 + " + mark));
        EXPECT_TRUE(at1.stop_after(marker) && at2.stop_after(marker));
        EXPECT_EQ(at1.srcs().count(src), c.seen);
        EXPECT_EQ(at2.srcs().count(src), c.seen);
    }
}

// ---- IGMP snooping -----------------------------------------------------------------

TEST_F(L2Settings, GroupFramesReachOnlyTheGroupsMembers)
{
    // The sender s (the VLAN's router port), members a and b, and c in no group.
    auto v10 = ports(4, netns_ports::VLAN_A);
    ns_port &s = *v10[0], &a = *v10[1], &b = *v10[2], &c = *v10[3];
    uint32_t status = 0, token = 0;
    std::optional<bytes> ans = n->request(
        OPC_SNOOP_CFG, sup_peer::build_snoop_config(21, {{1, uint16_t(netns_ports::VLAN_A)}}));
    ASSERT_TRUE(ans && sup_peer::parse_two_words(*ans, 14, 9, &status, &token));
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(token, 21u);

    const uint32_t group = 0xEF010101;   // 239.1.1.1
    sup_peer::snoop_group g, r10;
    g.bd = group;
    g.vlan = uint16_t(netns_ports::VLAN_A);
    g.members = {a.ifindex, b.ifindex};
    r10.vlan = uint16_t(netns_ports::VLAN_A);
    r10.members = {s.ifindex};
    ans = n->request(OPC_SNOOP_GROUPS, sup_peer::build_snoop_groups(22, {r10, g}));
    ASSERT_TRUE(ans && sup_peer::parse_two_words(*ans, 14, 9, &status, &token));
    EXPECT_EQ(status, 0u) << n->host().agent_messages();
    EXPECT_EQ(token, 22u);

    // Frames to the group: a and b take them, c does not.
    const std::string marker = "02:a8:00:00:00:ff";
    {
        capture at_a(*n, a, "udp or ether proto 0x88b5"), at_b(*n, b, "udp or ether proto 0x88b5"),
            at_c(*n, c, "udp or ether proto 0x88b5");
        ASSERT_TRUE(at_a.listening() && at_b.listening() && at_c.listening());
        ASSERT_TRUE(scapy(*n, s,
                          "[Ether(src='" + s.mac + "', dst='01:00:5e:01:01:01')/IP(src='" + s.ip +
                              "', dst='239.1.1.1', ttl=1)/UDP(sport=5000, dport=5001)/Raw(b'group' * 8)] * 3 + "
                              "[Ether(src='" + marker + "', dst='ff:ff:ff:ff:ff:ff', type=0x88b5)/Raw(b'mark' * 20)]"));
        for (capture *k : {&at_a, &at_b, &at_c}) EXPECT_TRUE(k->stop_after(marker));
        EXPECT_EQ(at_a.srcs().count(s.mac), 3u);
        EXPECT_EQ(at_b.srcs().count(s.mac), 3u);
        EXPECT_EQ(at_c.srcs().count(s.mac), 0u) << "a port in no group";
    }

    const std::string said = n->host().agent_messages();
    EXPECT_NE(said.find("kr_l2mcast_group_update: Response sent"), std::string::npos);
    EXPECT_EQ(said.find("Error sending response"), std::string::npos) << "answers that went out";
}

// The end of the reconnect window: the data path sends a general query into
// each snooping VLAN, through the in-band path as the supervisor's own frame,
// and the VLAN's ports receive it.
TEST_F(L2Settings, TheWindowsEndSendsAGeneralQueryIntoEachSnoopingVlan)
{
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs tshark (apt-get install -y tshark)";
    // A router port and a listener in each of the two VLANs.
    auto v10 = ports(2, netns_ports::VLAN_A), v20 = ports(2, netns_ports::VLAN_B);
    uint32_t status = 0, token = 0;
    std::optional<bytes> ans = n->request(
        OPC_SNOOP_CFG,
        sup_peer::build_snoop_config(31, {{1, uint16_t(netns_ports::VLAN_A)}, {1, uint16_t(netns_ports::VLAN_B)}}));
    ASSERT_TRUE(ans && sup_peer::parse_two_words(*ans, 14, 9, &status, &token));
    ASSERT_EQ(status, 0u);
    sup_peer::snoop_group r10, r20;
    r10.vlan = uint16_t(netns_ports::VLAN_A);
    r10.members = {v10[0]->ifindex};
    r20.vlan = uint16_t(netns_ports::VLAN_B);
    r20.members = {v20[0]->ifindex};
    ans = n->request(OPC_SNOOP_GROUPS, sup_peer::build_snoop_groups(32, {r10, r20}));
    ASSERT_TRUE(ans && sup_peer::parse_two_words(*ans, 14, 9, &status, &token));
    ASSERT_EQ(status, 0u);
    ASSERT_TRUE(n->inband()) << n->host().agent_messages();

    capture at10(*n, *v10[1], "igmp"), at20(*n, *v20[1], "igmp");
    ASSERT_TRUE(at10.listening() && at20.listening());
    ASSERT_TRUE(n->host().insert(n->sup()));
    const std::string fields = " -Y igmp -T fields -e igmp.type -e igmp.maddr -e ip.dst -e ip.ttl 2>/dev/null";
    for (capture *c : {&at10, &at20}) {
        SCOPED_TRACE(c == &at10 ? "VLAN 10" : "VLAN 20");
        std::string seen;
        n->until([&] { return !(seen = krtest::run("tshark -r " + c->file() + fields)).empty(); }, 10);
        c->stop();
        seen = krtest::run("tshark -r " + c->file() + fields);
        EXPECT_EQ(seen, "0x11\t0.0.0.0\t224.0.0.1\t1\n") << "one general query to all hosts";
    }
}

// The in-band path the general queries take: the module asks for the
// supervisor's in-band MAC, the peer announces it and the answer carries the
// module's own in-band MAC and the echoed word.
TEST_F(L2Settings, ThePeerAnswersTheInbandMacRequest)
{
    ASSERT_TRUE(n->inband()) << n->host().agent_messages();
    sup_peer::inband_mac_rsp r;
    uint32_t token = 0;
    for (const sup_link::sup_session::answer &a : n->sup().answers)
        if (a.opcode == sup_peer::OPC_INBAND_MAC && sup_peer::parse_inband_mac_rsp(a.payload, &r))
            token = a.rr_token & 0x7FFFFFFF;
    ASSERT_NE(token, 0u) << "no answer";
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.cookie, token) << "the announcement's word, echoed";
    uint8_t local[6] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(65, 0, KR_DPA_COPY_OUT, local, sizeof local, nullptr), 0);
    EXPECT_EQ(0, memcmp(r.mac.data(), local, 6));
}

}  // namespace
