// A tagged virtual port learns the address of the namespace behind it: a
// running host with corvald and the supervisor test peer, two namespaces on
// VLAN 10 that ping each other (root only, netns_ports.h). The IP database
// holds the tagged port's sender and not the other's, and keltar's tag
// view lists it with its tag once device tracking is on.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;

uint32_t host_order(const std::string &dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    return ntohl(a.s_addr);
}

std::vector<std::pair<uint32_t, uint32_t>> learnt()
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    std::vector<uint8_t> rec(KR_IPDB_RECORD_SIZE, 0);
    while (kr_dpa_call_indirect1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(),
                                 (uint32_t)rec.size(), nullptr) == 0 &&
           kr_get_le32(rec.data()) != 0)
        out.emplace_back(kr_get_le32(&rec[KR_IPDB_REC_IP]), kr_get_le32(&rec[KR_IPDB_REC_LTL]));
    return out;
}

TEST(IpsnoopNetns, ATaggedPortLearnsTheAddressBehindIt)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("ipsnoop_ns");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_messages();
    ns_port &a = n.add_vnic(), &b = n.add_vnic();
    ASSERT_NE(a.ltl, 0u);
    ASSERT_NE(b.ltl, 0u);
    // Access ports of VLAN 10 through the data path's own operations.
    const std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + n.host().root() + " access " +
                                         std::to_string(netns_ports::VLAN_A) + " " + std::to_string(a.ltl) + " " +
                                         std::to_string(b.ltl) + " 2>&1");
    ASSERT_EQ(said, std::to_string(a.ltl) + " ltl " + std::to_string(a.ltl) + "\n" + std::to_string(b.ltl) + " ltl " +
                        std::to_string(b.ltl) + "\n");

    std::vector<uint8_t> tag(KR_WQS_SGT_CFG_HDR + 4, 0);
    kr_put_le16(&tag[KR_WQS_CFG_SGT], 3005);
    kr_put_le32(&tag[KR_WQS_CFG_COUNT], 1);
    kr_put_le32(&tag[KR_WQS_CFG_LTLS], a.ltl);
    uint32_t count = (uint32_t)tag.size();
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, tag.data(), 0, &count), 0);
    uint8_t state[KR_WQS_GLOBAL_SIZE] = {0, 1};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_CONFIG_STATE, 0, KR_DPA_COPY_IN, state, sizeof state, nullptr), 0);

    ASSERT_TRUE(n.until_ping(a, b));
    const std::vector<std::pair<uint32_t, uint32_t>> got = learnt();
    EXPECT_NE(std::find(got.begin(), got.end(), std::make_pair(host_order(a.ip), a.ltl)), got.end())
        << "the tagged port's sender";
    for (const auto &e : got) EXPECT_NE(e.second, b.ltl) << "the untagged port is not tracked";

    const std::string view =
        krtest::run("KR_HOST_ROOT='" + n.host().root() + "' " KR_KELTAR " show wqs ipsgt 2>/dev/null");
    char line[128];
    snprintf(line, sizeof line, "%16s %3d  %5d", a.ip.c_str(), (int)a.ltl, (int)netns_ports::VLAN_A);
    const size_t at = view.find(line);
    ASSERT_NE(at, std::string::npos) << view;
    const std::string row = view.substr(at, view.find('\n', at) - at);
    EXPECT_NE(row.find(" 3005 "), std::string::npos) << row;
    EXPECT_NE(row.find("Device Tracking"), std::string::npos) << row;
}

}  // namespace
