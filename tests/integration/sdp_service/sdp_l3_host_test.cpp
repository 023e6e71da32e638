// The layer-3 service interfaces on a running host with corvald and the
// supervisor test peer: a host kernel interface given an address with
// vmkhostctl and added by operation 681 gets that address through the data
// path's notification 27 and the agent's operation 682, becomes the probe
// interface (keltar lists it so), follows the host's new address at the
// 30-second refresh and goes with its removal; the whole-port configuration (operation 363) of a
// vmknic marked as a layer-3 service interface adds it through operation 681.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <utility>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krport_config.h"
#include "netns_ports.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;   // LTL, address

uint32_t host_order(const std::string &ip)
{
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    return ntohl(a.s_addr);
}

// Operation 691 from index 0 until it answers otherwise, as the views walk it.
Pairs interfaces()
{
    Pairs out;
    uint8_t r[KR_VNS_L3_NEXT_SIZE] = {};
    while (out.size() <= 4 &&
           kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_NEXT_L3_INTERFACE, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, r,
                                 sizeof r, nullptr) == 0)
        out.push_back({kr_get_le32(r + KR_VNSN3_LTL), kr_get_le32(r + KR_VNSN3_IP)});
    return out;
}

// Operation 692: the probe interface's LTL, 0 when it answers otherwise.
uint32_t probe_interface()
{
    uint8_t w[KR_VNS_PROBE_IF_SIZE] = {};
    return kr_dpa_call_indirect1(KR_OP_VNS_SDP_GET_PROBE_INTERFACE, 0, KR_DPA_COPY_OUT, w, sizeof w, nullptr) == 0
               ? kr_get_le32(w)
               : 0;
}

int service(uint32_t ltl, uint32_t operation)
{
    uint8_t b[KR_VNS_L3_IF_SIZE];
    kr_put_le32(b, operation);
    return kr_dpa_call_indirect1(KR_OP_VNS_SDP_SET_L3_INTERFACE, ltl, KR_DPA_COPY_IN, b, sizeof b, nullptr);
}

// A vmknic of the host with its address, enabled by the supervisor.
ns_port *enabled_vmknic(netns_ports &n, uint32_t number)
{
    ns_port &p = n.add_vmknic(number);
    if (p.ltl == 0 || !n.acknowledged(p) || !n.access(p, netns_ports::VLAN_A)) return nullptr;
    return &p;
}

TEST(SdpL3Host, AVmknicAddedByOperation681TakesItsAddressFromTheAgent)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("l3if");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_log();
    ns_port *vmk = enabled_vmknic(n, 1);
    ASSERT_NE(vmk, nullptr);
    EXPECT_TRUE(interfaces().empty());
    EXPECT_EQ(probe_interface(), 0u);

    ASSERT_EQ(service(vmk->ltl, 1), 0);
    const Pairs want = {{vmk->ltl, host_order(vmk->ip)}};
    EXPECT_TRUE(n.until([&] { return interfaces() == want; }, 20)) << n.host().agent_log();
    EXPECT_EQ(probe_interface(), vmk->ltl) << "up with its address: registered with the layer-3 module";
    // keltar lists it with its address, marked as the probe interface.
    const std::string listing =
        krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " show vsn interfaces 2>&1");
    bool row = false;
    for (const std::string &l : krtest::lines(listing))
        if (l.find(std::to_string(vmk->ltl) + " ") != std::string::npos && l.find(vmk->ip) != std::string::npos &&
            l.size() >= 2 && l.compare(l.size() - 2, 2, " *") == 0)
            row = true;
    EXPECT_TRUE(row) << listing;

    // The host gives it a new address: the refresh, every 30 s of the host's
    // clock (moved a second at a time with the supervisor's heartbeats
    // between), brings it.
    ASSERT_TRUE(n.vmknic_ip(*vmk, "10.214.0.77"));
    const Pairs moved = {{vmk->ltl, host_order("10.214.0.77")}};
    bool seen = false;
    for (int second = 0; second < 95 && !seen; second++) {
        ASSERT_TRUE(n.advance(1000000));
        n.tick();
        seen = interfaces() == moved;
    }
    EXPECT_TRUE(n.until([&] { return interfaces() == moved; }, 10)) << n.host().agent_log();
    EXPECT_EQ(probe_interface(), vmk->ltl);

    ASSERT_EQ(service(vmk->ltl, 0), 0);
    EXPECT_TRUE(interfaces().empty());
    EXPECT_EQ(probe_interface(), 0u) << "removed from the layer-3 module";
}

TEST(SdpL3Host, TheWholePortConfigurationAddsALayer3ServiceInterface)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("l3pc");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_log();
    ns_port *vmk = enabled_vmknic(n, 1);
    ASSERT_NE(vmk, nullptr);

    // A record that changes only the layer-3 service flag of its port.
    std::vector<uint8_t> rec(KR_PORT_CONFIG_SIZE, 0);
    kr_put_le32(&rec[KR_PC_CFG_LTL], vmk->ltl);
    kr_put_le32(&rec[KR_PC_CFG_L3VNSERVICE], 1);
    rec[KR_PC_FLAG_L3VNSERVICE] = 1;
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_SET_PORT_CONFIG, vmk->ltl, KR_DPA_COPY_IN, rec.data(),
                                    (uint32_t)rec.size(), nullptr),
              0)
        << "the service step succeeds";
    const Pairs want = {{vmk->ltl, host_order(vmk->ip)}};
    EXPECT_TRUE(n.until([&] { return interfaces() == want; }, 20)) << n.host().agent_log();
    EXPECT_EQ(probe_interface(), vmk->ltl);
}

}  // namespace
