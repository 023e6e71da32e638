// The ARP cache against real neighbours (root only, netns_ports.h): two
// namespaces behind virtual ports of VLAN 10, whose bridge domain serves a
// service node (operation 454 takes a reference on it) so that stage 1
// learns its ARP traffic. The cache's request leaves through the host
// switch, the Linux stack answers, stage 1 learns the answer and the resolve
// returns the namespace's MAC; arping's reply (-A) and gratuitous request
// (-U) from a namespace are learnt, as the input rules say for a service
// node's bridge domain. And the IP database's aging, operation 445 called as
// the agent's timer calls it: the namespace behind a tracked port answers the
// probes and keeps its address; once it answers ARP no more (arp_ignore 8,
// its interface left up so that the port stays attached) the address goes
// at the fifth pass. And a flood of replies from senders of one bucket, sent
// by scapy: the bucket fills, the rest are refused, and keltar's ARP view
// shows the count the data path hands out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

constexpr uint32_t kTakeVsnBd = 4;   // operation 454: a service-node reference on a bridge domain

uint32_t host_order(const std::string &dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

std::string mac_text(const uint8_t *m)
{
    char t[20];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// Operation 599 without application: the status and the MAC it gave.
std::pair<int, std::string> resolve(uint32_t ltl, uint32_t bd, uint32_t ip)
{
    std::vector<uint8_t> req(KR_ARP_TEST_REQ_SIZE, 0);
    kr_put_le32(&req[KR_ARPT_LTL], ltl);
    kr_put_le16(&req[KR_ARPT_BD], (uint16_t)bd);
    kr_put_le32(&req[KR_ARPT_IP], ip);
    uint32_t len = (uint32_t)req.size();
    const int st = kr_dpa_call_indirect1(KR_OP_ARP_TEST_STICKY_RESOLVE, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED,
                                         req.data(), 0, &len);
    return {st, mac_text(&req[KR_ARPT_MAC])};
}

// The cache's entry of 'ip': op 442's status and MAC.
std::pair<int, std::string> entry(uint32_t bd, uint32_t ip)
{
    std::vector<uint8_t> rec(KR_ARP_ENTRY_INFO_SIZE, 0);
    kr_put_le32(&rec[KR_ARPE_IP], ip);
    const int st = kr_dpa_call_indirect1(KR_OP_ARP_GET_ENTRY, bd, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(),
                                         (uint32_t)rec.size(), nullptr);
    return {st, mac_text(&rec[KR_ARPE_MAC])};
}

TEST(ArpNetns, TheCacheResolvesARealNeighbourAndLearnsArping)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    if (access("/usr/bin/arping", X_OK) != 0) GTEST_SKIP() << "iputils-arping is not installed";
    netns_ports n("arp_ns");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic(), &b = n.add_vnic();
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                         std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a.ltl) + " " +
                                         std::to_string(b.ltl) + " 2>&1");
    ASSERT_EQ(said, std::to_string(a.ltl) + " ltl " + std::to_string(a.ltl) + "\n" + std::to_string(b.ltl) + " ltl " +
                        std::to_string(b.ltl) + "\n");
    ASSERT_TRUE(n.until_ping(a, b));
    const uint32_t bd = netns_ports::hwbd_of_vlan(netns_ports::VLAN_A);
    ASSERT_NE(bd, 0u);
    std::vector<uint8_t> vsn(8, 0);
    kr_put_le32(vsn.data(), bd);
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_VNS_SDP_SET, kTakeVsnBd, KR_DPA_COPY_IN, vsn.data(), (uint32_t)vsn.size(),
                                    nullptr),
              0);

    // The request goes out as b's; a's stack answers b, stage 1 learns it.
    const uint32_t ip_a = host_order(a.ip);
    EXPECT_EQ(resolve(b.ltl, bd, ip_a).first, 1) << "not known yet: a request goes out";
    std::pair<int, std::string> got{1, ""};
    EXPECT_TRUE(n.until([&] { return (got = resolve(b.ltl, bd, ip_a)).first == 0; }, 10)) << got.first;
    EXPECT_EQ(got.second, a.mac);

    // arping from b: an answer (-A) and a gratuitous request (-U) of b's
    // address, both learnt in a service node's bridge domain.
    const uint32_t ip_b = host_order(b.ip);
    ASSERT_EQ(entry(bd, ip_b).first, 4);
    for (const char *mode : {"-A", "-U"}) {
        SCOPED_TRACE(mode);
        krtest::run("ip netns exec " + b.ns + " arping -q -c 1 " + mode + " -I eth0 " + b.ip + " 2>&1");
        std::pair<int, std::string> e{4, ""};
        EXPECT_TRUE(n.until([&] { return (e = entry(bd, ip_b)).first == 0; }, 10));
        EXPECT_EQ(e.second, b.mac);
        std::vector<uint8_t> rec(KR_ARP_ENTRY_INFO_SIZE, 0);
        kr_put_le32(&rec[KR_ARPE_IP], ip_b);
        ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_ARP_DEL_ENTRY, netns_ports::VLAN_A, KR_DPA_COPY_IN, rec.data(),
                                        (uint32_t)rec.size(), nullptr),
                  0);
    }
}

// a and b on VLAN A, whose bridge domain serves a service node so that
// stage 1 learns from its ARP traffic: the bridge domain.
uint32_t service_node_pair(netns_ports &n, const ns_port &a, const ns_port &b)
{
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                         std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a.ltl) + " " +
                                         std::to_string(b.ltl) + " 2>&1");
    EXPECT_EQ(said, std::to_string(a.ltl) + " ltl " + std::to_string(a.ltl) + "\n" + std::to_string(b.ltl) + " ltl " +
                        std::to_string(b.ltl) + "\n");
    if (!n.until_ping(a, b)) return 0;
    const uint32_t bd = netns_ports::hwbd_of_vlan(netns_ports::VLAN_A);
    std::vector<uint8_t> vsn(8, 0);
    kr_put_le32(vsn.data(), bd);
    if (bd == 0 || kr_dpa_call_indirect1(KR_OP_VNS_SDP_SET, kTakeVsnBd, KR_DPA_COPY_IN, vsn.data(), (uint32_t)vsn.size(),
                                         nullptr) != 0)
        return 0;
    return bd;
}

TEST(ArpNetns, RepliesPastAFullBucketAreRefusedAndTheViewCountsThem)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    if (krtest::run("/usr/bin/python3 -c 'import scapy.all; print(1)' 2>/dev/null") != "1\n")
        GTEST_SKIP() << "needs scapy for /usr/bin/python3 (apt-get install -y python3-scapy)";
    netns_ports n("arp_fl");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic(), &b = n.add_vnic();
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    const uint32_t bd = service_node_pair(n, a, b);
    ASSERT_NE(bd, 0u);
    // 200 broadcast replies from senders of 172.16/16 whose addresses fold to
    // one of the table's 32 buckets (its hash: the address's bytes xored).
    const std::string file = "/tmp/kr_arp_flood_" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "from scapy.all import *\n"
            "ips = [a for a in range(0xAC100000, 0xAC110000) if (a ^ a >> 8 ^ a >> 16 ^ a >> 24) & 31 == 5][:200]\n"
            "sendp([Ether(dst='ff:ff:ff:ff:ff:ff', src='%s') / ARP(op=2, hwsrc='%s', psrc=ltoa(ip), "
            "hwdst='ff:ff:ff:ff:ff:ff', pdst='%s') for ip in ips], iface='eth0', verbose=False)\n",
            b.mac.c_str(), b.mac.c_str(), a.ip.c_str());
    fclose(f);
    krtest::run("ip netns exec " + b.ns + " /usr/bin/python3 " + file + " 2>&1");
    unlink(file.c_str());

    // The count out of operation 422, high and low words.
    auto refused = [bd] {
        std::vector<uint8_t> key(4, 0), rec(KR_ARP_ENTRY_INFO_SIZE, 0);
        uint32_t n1 = 4, n2 = (uint32_t)rec.size();
        if (kr_dpa_call_indirect2(KR_OP_ARP_GET_NEXT_ENTRY, bd, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_TWO_BUFFERS,
                                  key.data(), 4, &n1, rec.data(), n2, &n2) != 0)
            return (uint64_t)0;
        return (uint64_t)kr_get_le32(&rec[KR_ARPE_REFUSED_HIGH]) << 32 | kr_get_le32(&rec[KR_ARPE_REFUSED_LOW]);
    };
    uint64_t count = 0, last = ~0ull;
    // Settled once two reads a second apart agree.
    for (int i = 0; i < 10 && (count == 0 || count != last); i++) {
        last = count;
        n.until([] { return false; }, 1);
        count = refused();
    }
    RecordProperty("refused", std::to_string(count));
    EXPECT_GE(count, 1u) << "past 128 in the bucket";
    // A bucket takes 128 learnt senders; at most the two neighbours were in it before.
    EXPECT_LE(count, 200u - (128 - 2));
    const std::string shown = krtest::run(std::string("KR_HOST_ROOT='") + n.host().root() + "' " + KR_KELTAR +
                                          " show arp " + std::to_string(netns_ports::VLAN_A) + " 2>/dev/null");
    EXPECT_TRUE(std::regex_search(shown, std::regex("\n" + std::to_string(netns_ports::VLAN_A) +
                                                    " +Learns refused \\(bucket full\\): " + std::to_string(count) + "\n")))
        << shown;
}

std::vector<uint32_t> learnt_on(uint32_t ltl)
{
    std::vector<uint32_t> out;
    std::vector<uint8_t> rec(KR_IPDB_RECORD_SIZE, 0);
    while (kr_dpa_call_indirect1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(),
                                 (uint32_t)rec.size(), nullptr) == 0 &&
           kr_get_le32(rec.data()) != 0)
        if (kr_get_le32(&rec[KR_IPDB_REC_LTL]) == ltl) out.push_back(kr_get_le32(&rec[KR_IPDB_REC_IP]));
    return out;
}

TEST(ArpNetns, AProbedNeighbourKeepsItsAddressUntilItStopsAnswering)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("ipdb_ns");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic(), &b = n.add_vnic();
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                         std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a.ltl) + " " +
                                         std::to_string(b.ltl) + " 2>&1");
    ASSERT_EQ(said, std::to_string(a.ltl) + " ltl " + std::to_string(a.ltl) + "\n" + std::to_string(b.ltl) + " ltl " +
                        std::to_string(b.ltl) + "\n");
    // a is tracked: a tag makes the layer-2 lookup teach the IP database its senders.
    std::vector<uint8_t> tag(KR_WQS_SGT_CFG_HDR + 4, 0);
    kr_put_le16(&tag[KR_WQS_CFG_SGT], 3005);
    kr_put_le32(&tag[KR_WQS_CFG_COUNT], 1);
    kr_put_le32(&tag[KR_WQS_CFG_LTLS], a.ltl);
    uint32_t count = (uint32_t)tag.size();
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, tag.data(), 0, &count), 0);
    ASSERT_TRUE(n.until_ping(a, b));
    const uint32_t ip_a = host_order(a.ip);
    ASSERT_EQ(learnt_on(a.ltl), std::vector<uint32_t>{ip_a});
    auto pass = [&n] {
        EXPECT_EQ(kr_dpa_call_indirect1(KR_OP_IPDB_TIMER_NOTIFY, 0, KR_DPA_ARG_ONLY, nullptr, 0, nullptr), 0);
        // The probe's answer comes back through the switch before the next pass.
        n.until([] { return false; }, 1);
    };
    for (int i = 0; i < 8; i++) pass();
    EXPECT_EQ(learnt_on(a.ltl), std::vector<uint32_t>{ip_a}) << "answered the probes";
    // The namespace stops answering ARP (its interface stays up, so that the
    // port stays attached): from the next pass on the probes go unanswered.
    krtest::run("ip netns exec " + a.ns + " sysctl -qw net.ipv4.conf.all.arp_ignore=8 net.ipv4.conf.eth0.arp_ignore=8 2>&1");
    // Its last traffic (the pings' frames, its neighbours still known) sets the count back to 0.
    ASSERT_TRUE(n.ping(a, b));
    for (int i = 0; i < 4; i++) pass();
    EXPECT_EQ(learnt_on(a.ltl), std::vector<uint32_t>{ip_a}) << "four passes: not yet";
    pass();
    EXPECT_TRUE(learnt_on(a.ltl).empty()) << "deleted at the fifth";
}

}  // namespace
