// Virtual ports arriving on a running host with a port group, as the
// management plane brings a virtual machine's NICs: the data path tells the
// agent of each attach, the agent names the port in the data path and, near
// the host's limit of virtual ports, warns the supervisor by syslog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "if_index.h"
#include "sup_host.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using suptest::sup_host;
using sup_link::sup_session;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
constexpr uint32_t SYSLOG_SAP = 52;
constexpr uint32_t FIRST_VETH_LTL = 49;

std::string hex_text(const std::string &s)
{
    bytes b(s.begin(), s.end());
    b.push_back(0);
    return suptest::hex(b);
}

// The texts of the "VETH_USAGE" syslog messages the supervisor received.
std::vector<std::string> veth_usage(const sup_session &p)
{
    std::vector<std::string> out;
    for (const auto &m : p.notifications) {
        if (m.h.dst_sap != SYSLOG_SAP) continue;
        std::string text(m.payload.begin(), m.payload.end());
        if (text.find("VETH_USAGE") != std::string::npos) out.push_back(text);
    }
    return out;
}

uint32_t dp_u32(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    if (kr_dpa_call_indirect1(op, arg, 1, w, sizeof w, nullptr) != 0) return 0;
    return kr_get_le32(w);
}

TEST(VethAttachHost, ArrivingVirtualPortsAreNamedAndTheSupervisorWarnedNearTheLimit)
{
    sup_host h;
    ASSERT_TRUE(h.ready());
    sup_session &m = h.add_peer(MASTER);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(m)) << h.agent_messages();
    ASSERT_TRUE(h.insert(m)) << h.agent_messages();

    const std::string pg = hex_text("pg-vm");
    // A virtual machine's NIC: made, connected, given its port group, up.
    auto arrive = [&](uint32_t i) {
        char add[96];
        snprintf(add, sizeof add, "port add dvs0 vnic vm%u.eth0 mac 02:00:00:01:%02x:%02x", i, (i >> 8) & 0xFF, i & 0xFF);
        std::vector<std::string> said = krtest::lines(h.host().ctl(add));
        if (said.size() != 2 || said[0] != "ok") return std::string("error: ") + add;
        const std::string &id = said[1];
        for (const std::string &cmd : {"port set " + id + " uuid 42" + std::to_string(1000000 + i), "port connect " + id,
                                       "port set " + id + " prop com.vmware.common.port.portgroupid " + pg,
                                       "port up " + id}) {
            std::string out = h.host().ctl(cmd);
            if (out != "ok\n") return cmd + ": " + out;
        }
        return std::string("ok\n");
    };
    // The first port: named in the data path with its local interface index.
    ASSERT_EQ(arrive(1), "ok\n");
    if_index_t lveth = 0;
    if_index_lveth_init(&lveth, CARD, 0, 0);
    EXPECT_TRUE(h.until([&] { return dp_u32(27, FIRST_VETH_LTL) == lveth; }, 20))
        << std::hex << dp_u32(27, FIRST_VETH_LTL) << " " << h.agent_messages();

    for (uint32_t i = 2; i <= 274; i++) ASSERT_EQ(arrive(i), "ok\n") << i;
    if_index_t last = 0;
    if_index_lveth_init(&last, CARD, 273, 0);
    ASSERT_TRUE(h.until([&] { return dp_u32(27, FIRST_VETH_LTL + 273) == last; }, 60)) << "the 274th is attached";
    EXPECT_TRUE(veth_usage(m).empty()) << "none up to the 274th";

    for (uint32_t i = 275; i <= 281; i++) ASSERT_EQ(arrive(i), "ok\n") << i;
    ASSERT_TRUE(h.until([&] { return veth_usage(m).size() >= 2; }, 60)) << h.agent_messages();
    if_index_lveth_init(&last, CARD, 280, 0);
    ASSERT_TRUE(h.until([&] { return dp_u32(27, FIRST_VETH_LTL + 280) == last; }, 60)) << "the 281st is attached";
    std::vector<std::string> warned = veth_usage(m);
    ASSERT_EQ(warned.size(), 2u);
    for (size_t i = 0; i < warned.size(); i++)
        EXPECT_NE(warned[i].find("Number of veths on the host has reached " + std::to_string(275 + 5 * i) +
                                 " while the total number of veths supported by the host is 300."),
                  std::string::npos)
            << warned[i];
}

}  // namespace
