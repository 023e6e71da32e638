// A host kernel interface made an overlay encapsulation interface on a
// running host with corvald and the supervisor test peer: operation 626 lists
// it, the data path asks the agent for its address (notification 27), the
// agent answers with operation 612 in the byte order the data path reads,
// keltar lists the interface with its address and the star, and the peer
// hears this host's VTEP address in message 148552 (the agent's answer to
// notification 35). With two interfaces each 30-second query asks for both,
// and each takes its new address. Then the supervisor takes the port down
// and up, its link goes down and up, and it is detached. The supervisor pages
// the interface listing by cookie; a vmknic that loses its address keeps the
// one it had.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "netns_ports.h"
#include "overlay_host_util.h"
#include "sup_msgs_l2.h"

namespace {

using krtest::netns_ports;
using krtest::ns_port;
using overlay_test::active_ip;
using overlay_test::host_order;
using overlay_test::paged;

constexpr uint32_t OP_SET_INTERFACE = 626, OP_NEXT_XFACE = 613;
constexpr uint32_t OPC_VTEP_INFO_UPDATE = 148552;

uint32_t first_active()
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(OP_NEXT_XFACE, 0xFFFFFFFF, KR_DPA_COPY_OUT, w, sizeof w, nullptr) != 0) return 0;
    return kr_get_le32(w);
}

// The VTEP addresses of every 148552 the peer heard.
std::vector<uint32_t> reported(sup_link::sup_session &s)
{
    std::vector<uint32_t> out;
    for (const sup_link::peer::message &m : s.notifications) {
        std::vector<std::pair<uint32_t, sup_peer::vtep>> v;
        if (m.h.opcode != OPC_VTEP_INFO_UPDATE || !sup_peer::parse_vtep_info_update(m.payload, &v)) continue;
        for (const auto &e : v) out.push_back(e.second.ip.v4);
    }
    return out;
}

TEST(OverlayHost, AVmknicBecomesThisHostsVtep)
{
    if (std::string why = netns_ports::missing(); !why.empty()) GTEST_SKIP() << why;
    netns_ports n("ovl");
    ASSERT_TRUE(n.ready());
    ASSERT_TRUE(n.start()) << n.host().agent_log();
    ns_port &vmk = n.add_vmknic(1);
    ASSERT_NE(vmk.ltl, 0u);
    // The supervisor enables the port, as for any virtual port.
    ASSERT_TRUE(n.acknowledged(vmk));
    ASSERT_TRUE(n.access(vmk, netns_ports::VLAN_A));
    const uint32_t want = host_order(vmk.ip);

    uint8_t on[4];
    kr_put_le32(on, 1);
    ASSERT_EQ(kr_dpa_call_indirect1(OP_SET_INTERFACE, vmk.ltl, KR_DPA_COPY_IN, on, sizeof on, nullptr), 0);
    EXPECT_TRUE(n.until([&] { return active_ip(vmk.ltl) == want; }, 20))
        << "address " << std::hex << active_ip(vmk.ltl) << " for " << want << "\n" << n.host().agent_log() ;
    EXPECT_EQ(first_active(), vmk.ltl);

    const std::string listing =
        krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " show vxlan interfaces 2>&1");
    bool row = false;
    for (const std::string &l : krtest::lines(listing))
        if (l.find(std::to_string(vmk.ltl) + " ") == 1 && l.find(vmk.ip) != std::string::npos &&
            l.find("vmk1") != std::string::npos && l.back() == '*')
            row = true;
    EXPECT_TRUE(row) << listing;

    // The host strips the address: the agent finds none to give at the next
    // query, sends nothing, and the interface keeps the address it had.
    // The data path asks every 30 seconds of the host's clock, moved a second
    // at a time with the supervisor's heartbeats between.
    auto next_query = [&] {
        for (int i = 0; i < 31; i++) {
            if (!n.advance(1000000)) return false;
            n.tick();
        }
        return true;
    };
    ASSERT_TRUE(n.vmknic_ip(vmk, ""));
    const std::string refusal = "PLFMESX_VMW_ERR kr_query_ip_handler: Cannot get IP for vmknic " + vmk.name;
    std::string log;
    int pieces = 0;
    bool refused = false;
    // A busy host may take more than one period to answer.
    for (int period = 0; period < 3 && !refused; period++) {
        ASSERT_TRUE(next_query());
        refused = n.until([&] {
            // The data path's log is read while it is stopped.
            if (!overlay_test::remote_cli(n, "hasbel stop").has_value()) return false;
            log = paged(n, "hasbel show all", &pieces);
            overlay_test::remote_cli(n, "hasbel start");
            return log.find(refusal) != std::string::npos;
        }, 10);
    }
    EXPECT_TRUE(refused) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    EXPECT_EQ(active_ip(vmk.ltl), want);
    // A new address reaches the data path at the query after.
    ASSERT_TRUE(n.vmknic_ip(vmk, "10.214.0.77"));
    ASSERT_TRUE(next_query());
    EXPECT_TRUE(n.until([&] { return active_ip(vmk.ltl) == host_order("10.214.0.77"); }, 10));
    ASSERT_TRUE(n.vmknic_ip(vmk, vmk.ip));
    ASSERT_TRUE(next_query());
    ASSERT_TRUE(n.until([&] { return active_ip(vmk.ltl) == want; }, 10));

    // A second interface, then the supervisor's pieces, each resumed by the
    // cookie of the one before, rebuild keltar's listing.
    ns_port &vmk2 = n.add_vmknic(2);
    ASSERT_TRUE(n.acknowledged(vmk2));
    ASSERT_TRUE(n.access(vmk2, netns_ports::VLAN_A));
    ASSERT_EQ(kr_dpa_call_indirect1(OP_SET_INTERFACE, vmk2.ltl, KR_DPA_COPY_IN, on, sizeof on, nullptr), 0);
    ASSERT_TRUE(n.until([&] { return active_ip(vmk2.ltl) == host_order(vmk2.ip); }, 20)) << n.host().agent_log();
    const std::string both =
        krtest::run("KR_HOST_ROOT=" + n.host().root() + " " + KR_KELTAR + " show vxlan interfaces 2>&1");
    ASSERT_NE(both.find(vmk2.ip), std::string::npos) << both;
    EXPECT_EQ(paged(n, "keltar show vxlan interfaces", &pieces), both);
    EXPECT_EQ(pieces, 3) << "one piece per interface and the end";

    // With two listed interfaces one 30-second query asks for both: each
    // takes the address the host now gives it, whichever of them changed.
    struct Change {
        const char *name;
        std::string first, second;
    };
    const Change changes[] = {
        {"both", "10.214.0.81", "10.214.0.82"},
        {"the newer only", "10.214.0.81", "10.214.0.92"},
        {"the older only", "10.214.0.91", "10.214.0.92"},
        {"both back", vmk.ip, vmk2.ip},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(n.vmknic_ip(vmk, c.first));
        ASSERT_TRUE(n.vmknic_ip(vmk2, c.second));
        ASSERT_TRUE(next_query());
        EXPECT_TRUE(n.until([&] {
            return active_ip(vmk.ltl) == host_order(c.first) && active_ip(vmk2.ltl) == host_order(c.second);
        }, 10)) << std::hex << active_ip(vmk.ltl) << " " << active_ip(vmk2.ltl);
    }

    EXPECT_TRUE(n.until([&] {
        for (uint32_t ip : reported(n.sup()))
            if (ip == want) return true;
        return false;
    }, 20)) << "message 148552 with " << vmk.ip;

    // The supervisor takes the port down and up again (operation 30, as its
    // port command does): the interface leaves the table and comes back.
    auto admin = [&](uint32_t state) {
        uint8_t b[4];
        kr_put_le32(b, state);
        return kr_dpa_call_indirect1(30, vmk.ltl, KR_DPA_COPY_IN, b, sizeof b, nullptr) == 0;
    };
    ASSERT_TRUE(admin(2));
    EXPECT_TRUE(n.until([&] { return active_ip(vmk.ltl) == 0; }, 10)) << "admin down";
    ASSERT_TRUE(admin(1));
    EXPECT_TRUE(n.until([&] { return active_ip(vmk.ltl) == want; }, 10)) << "admin up";
    // The link of the host's port going down and up leaves the interface as it is.
    ASSERT_TRUE(n.link(vmk, false));
    ASSERT_TRUE(n.link(vmk, true));
    EXPECT_TRUE(n.until([&] { return active_ip(vmk.ltl) == want; }, 10));
    ASSERT_TRUE(n.detach(vmk));
    EXPECT_TRUE(n.until([&] { return first_active() == vmk2.ltl; }, 10)) << "detached";
    ASSERT_TRUE(n.detach(vmk2));
    EXPECT_TRUE(n.until([&] { return first_active() == 0; }, 10)) << "detached";
}

}  // namespace
