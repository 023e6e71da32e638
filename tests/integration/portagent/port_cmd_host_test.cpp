// Port commands from supervisor test peers to a running host with corvald:
// the peer builds the message and reads the answer with its own layouts,
// and what was applied is read back from the host's data path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "if_index.h"
#include "sup_host.h"
#include "sup_msgs_agents.h"

namespace {

using suptest::bytes;
using suptest::CARD;
using suptest::sup_host;
using sup_link::sup_session;
using sup_peer::port_cmd_intf;
using sup_peer::port_cmd_msg;

const sup_link::mac_t MASTER = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
const sup_link::mac_t SLAVE = {0x00, 0x50, 0x56, 0x0b, 0x00, 0x02};
constexpr uint32_t OPC_PORT_CMD = 148501;

uint32_t uplink(uint32_t port)
{
    if_index_t i = 0;
    if_index_rix_eth_init(&i, CARD, port, 0);
    return i;
}

port_cmd_intf entry(uint32_t ifindex, std::vector<std::pair<uint32_t, uint32_t>> cmds)
{
    port_cmd_intf e;
    e.if_index = ifindex;
    for (const auto &[code, value] : cmds) e.cmds.push_back({code, 0, value, {}});
    return e;
}

uint32_t dp_u32(uint32_t op, uint32_t arg)
{
    uint8_t w[4] = {};
    EXPECT_EQ(kr_dpa_call_indirect1(op, arg, 1, w, sizeof w, nullptr), 0) << op;
    return kr_get_le32(w);
}

// The control-plane admin state of a port (operation 44's record, byte 27).
uint32_t admin_state(uint32_t ltl)
{
    std::vector<uint8_t> r(1044, 0);
    EXPECT_EQ(kr_dpa_call_indirect1(44, ltl, 1, r.data(), (uint32_t)r.size(), nullptr), 0);
    return r[27];
}

class PortCmdHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(h.ready());
        // A second uplink to configure: the supervisors stay reachable through vmnic0.
        for (const char *cmd : {"port add dvs0 uplink vmnic1 speed 10000 link up", "port connect vmnic1", "port up vmnic1"})
            ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
    }
    // Sends 'req' from 'p' and waits for its own answer (by its request
    // token: a repeated answer to an earlier request is not taken for it),
    // as the peer reads it.
    std::optional<port_cmd_msg> command(sup_session &p, const port_cmd_msg &req)
    {
        const uint32_t token = ++token_;
        p.send_raw(OPC_PORT_CMD, sup_peer::build_port_cmd(req), token);
        bytes payload;
        if (!h.until([&] {
                for (const sup_session::answer &a : p.answers)
                    if (a.opcode == OPC_PORT_CMD && (a.rr_token & 0x7FFFFFFF) == token) {
                        payload = a.payload;
                        return true;
                    }
                return false;
            }, 10))
            return std::nullopt;
        port_cmd_msg back;
        if (!sup_peer::parse_port_cmd(payload, &back)) return std::nullopt;
        return back;
    }
    uint32_t token_ = 0x1000;
    sup_host h;
};

TEST_F(PortCmdHost, TheConfiguringSupervisorsCommandsReachTheDataPath)
{
    sup_session &m = h.add_peer(MASTER);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(m)) << h.agent_messages();
    ASSERT_TRUE(h.insert(m)) << h.agent_messages();

    port_cmd_msg req;
    req.intfs = {entry(uplink(1), {{6, 9000}, {2, 1}}), entry(uplink(9), {{1, 0}})};
    std::optional<port_cmd_msg> back = command(m, req);
    ASSERT_TRUE(back.has_value()) << h.agent_messages();
    ASSERT_EQ(back->intfs.size(), 2u);
    EXPECT_EQ(back->intfs[0].if_index, uplink(1));
    EXPECT_EQ(back->intfs[0].status, 0u);
    EXPECT_EQ(back->intfs[1].status, 0x418f000au) << "no port 9 on this host";
    EXPECT_EQ(back->status, 0x418f000au);
    ASSERT_EQ(back->intfs[0].cmds.size(), 2u);
    EXPECT_EQ(back->intfs[0].cmds[0].word, 9000u);

    EXPECT_EQ(admin_state(18), 2u);
    EXPECT_EQ(dp_u32(1, 18), 9000u) << "the control-plane MTU";
    EXPECT_EQ(dp_u32(562, 18) & 0x2, 0x2u) << "blocked for reason 1";

    req.intfs = {entry(uplink(1), {{1, 0}})};
    back = command(m, req);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->status, 0u);
    EXPECT_EQ(admin_state(18), 1u);
    EXPECT_EQ(dp_u32(562, 18), 0u) << "the enable clears the blocking";

    // No entries: the head alone.
    back = command(m, port_cmd_msg{});
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->intfs.empty());
    EXPECT_EQ(back->status, 0u);
}

TEST_F(PortCmdHost, FromTheSupervisorThatMayNotConfigureOnlyTheAlwaysStepsReachTheDataPath)
{
    sup_session &m = h.add_peer(MASTER, 0x0601, 1);
    sup_session &s = h.add_peer(SLAVE, 0x0701, 2);
    m.set_peer_link(1);
    s.set_peer_link(1);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(m)) << h.agent_messages();
    ASSERT_TRUE(h.join(s)) << h.agent_messages();
    ASSERT_TRUE(h.insert(m)) << h.agent_messages();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(h.insert(s)) << h.agent_messages();
    port_cmd_msg up;
    up.intfs = {entry(uplink(1), {{1, 0}})};
    ASSERT_TRUE(command(m, up).has_value()) << h.agent_messages();
    ASSERT_EQ(admin_state(18), 1u);

    port_cmd_msg req;
    req.intfs = {entry(uplink(1), {{2, 1}, {6, 4000}})};
    std::optional<port_cmd_msg> back = command(s, req);
    ASSERT_TRUE(back.has_value()) << h.agent_messages();
    EXPECT_EQ(back->status, 0u);
    EXPECT_EQ(admin_state(18), 1u) << "the admin state is the master's to set";
    EXPECT_NE(dp_u32(1, 18), 4000u);
    EXPECT_EQ(dp_u32(562, 18) & 0x2, 0x2u) << "the blocking runs whatever the cache answered";

    back = command(m, req);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(admin_state(18), 2u);
    EXPECT_EQ(dp_u32(1, 18), 4000u);
}

}  // namespace

namespace {

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// Two namespaces, one behind a virtual port and one behind the second
// uplink, ping each other through the switch; the supervisor's port command
// takes the uplink down and up again.
class PortCmdPing : public PortCmdHost {
protected:
    void TearDown() override
    {
        for (const std::string &n : {ns_a, ns_b}) sh("ip netns del " + n);
        for (const std::string &v : {veth_a, veth_b}) sh("ip link del " + v);
    }
    bool ping() { return sh("ip netns exec " + ns_a + " ping -c 2 -i 0.3 -W 1 10.213.9.2") == 0; }
    const std::string id = std::to_string(getpid());
    const std::string ns_a = "krpc" + id + "a", ns_b = "krpc" + id + "b";
    const std::string veth_a = "krpv" + id + "a", veth_b = "krpv" + id + "b";
};

// The ping right after the disable follows the previous one closely: its
// frames meet the decisions the data path kept for the flow, which the
// block ends at once.
TEST_F(PortCmdPing, ADisableWithBlockingStopsThePingAndAnEnableRestoresIt)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces, veths and AF_PACKET sockets";
    if (sh("command -v ip") != 0 || sh("command -v ping") != 0)
        GTEST_SKIP() << "needs ip and ping (apt-get install -y iproute2 iputils-ping)";
    sup_session &m = h.add_peer(MASTER);
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    ASSERT_TRUE(h.join(m)) << h.agent_messages();
    ASSERT_TRUE(h.insert(m)) << h.agent_messages();

    const std::string addr[2] = {"10.213.9.1/24", "10.213.9.2/24"};
    const std::string ns[2] = {ns_a, ns_b}, veth[2] = {veth_a, veth_b};
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(sh("ip netns add " + ns[i]), 0);
        ASSERT_EQ(sh("ip link add " + veth[i] + " type veth peer name eth0 netns " + ns[i]), 0);
        ASSERT_EQ(sh("ip netns exec " + ns[i] + " ip addr add " + addr[i] + " dev eth0"), 0);
        ASSERT_EQ(sh("ip netns exec " + ns[i] + " ip link set eth0 up"), 0);
        ASSERT_EQ(sh("ip link set " + veth[i] + " up"), 0);
    }
    std::string out = h.host().ctl("port add dvs0 vnic vm1.eth0 mac 02:00:00:00:09:01");
    std::string vnic = out.substr(out.find('\n') + 1);
    vnic = vnic.substr(0, vnic.find('\n'));
    for (const std::string &cmd : {"port attach " + vnic + " afpacket " + veth_a, "port connect " + vnic,
                                   "port up " + vnic, std::string("port disconnect vmnic1"),
                                   "port attach vmnic1 afpacket " + veth_b, std::string("port connect vmnic1"),
                                   std::string("port up vmnic1")})
        ASSERT_EQ(h.host().ctl(cmd).find("error"), std::string::npos) << cmd;
    port_cmd_msg up;
    up.intfs = {entry(uplink(1), {{1, 0}})};
    ASSERT_TRUE(command(m, up).has_value()) << h.agent_messages();
    std::string said = krtest::run(std::string(KR_PORT_AGENT) + " --root " + h.root() + " access 1 49 18 2>&1");
    ASSERT_EQ(said, "49 ltl 49\n18 ltl 18\n");
    ASSERT_TRUE(h.until([&] { return ping(); }, 20)) << "the switch carries the ping";

    port_cmd_msg down;
    down.intfs = {entry(uplink(1), {{2, 1}})};
    ASSERT_TRUE(command(m, down).has_value());
    ASSERT_TRUE(h.until([&] { return admin_state(18) == 2; }, 10));
    EXPECT_FALSE(ping()) << "the blocked uplink carries nothing";

    ASSERT_TRUE(command(m, up).has_value());
    EXPECT_TRUE(h.until([&] { return ping(); }, 20)) << "the enable restores it";
}

}  // namespace

namespace {

// The data path's port record of 'ltl' (control-plane view), empty when it has none.
std::vector<uint8_t> port_record(uint32_t ltl)
{
    std::vector<uint8_t> r(1044, 0);
    if (kr_dpa_call_indirect1(44, ltl, 1, r.data(), (uint32_t)r.size(), nullptr) != 0) r.clear();
    return r;
}

// The global LTL "keltar show ltl-map" lists for 'ltl', or "" when it lists none.
std::string listed_gltl(const std::string &root, uint32_t ltl)
{
    std::string out = krtest::run("KR_HOST_ROOT=" + root + " " + KR_KELTAR + " show ltl-map 2>&1");
    for (const std::string &line : krtest::lines(out)) {
        unsigned l = 0;
        char g[16] = {};
        if (sscanf(line.c_str(), "%u %15s", &l, g) == 2 && l == ltl) return g;
    }
    return "";
}

TEST_F(PortCmdHost, ModuleResetClearsThePinningAndTheLtlMap)
{
    std::string out = h.host().ctl("port add dvs0 vnic vm2.eth0 mac 02:00:00:00:09:02");
    std::string vnic = krtest::lines(out).size() == 2 ? krtest::lines(out)[1] : "";
    ASSERT_EQ(h.host().ctl("port connect " + vnic), "ok\n");
    ASSERT_TRUE(h.until([&] { return !port_record(49).empty(); }, 10));
    uint8_t slots[128];
    for (uint32_t i = 0; i < 32; i++) kr_put_le32(slots + 4 * i, i == 0 ? 3 : 32);
    uint32_t count = sizeof slots;
    ASSERT_EQ(kr_dpa_call_indirect1(602, 49, 6, slots, 0, &count), 0);
    ASSERT_EQ(kr_get_le32(port_record(49).data() + 600), 3u);
    if_index_t global = 0;
    if_index_veth_init(&global, 0xabc, 0);
    uint8_t w[4];
    kr_put_le32(w, 49);
    ASSERT_EQ(kr_dpa_call_indirect1(144, global, 2, w, 4, nullptr), 0);
    char g[16];
    snprintf(g, sizeof g, "%x", global);
    ASSERT_EQ(listed_gltl(h.root(), 49), g);
    uint8_t l[4] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(145, global, 1, l, 4, nullptr), 0);
    ASSERT_EQ(kr_get_le32(l), 49u);

    // The host joins the switch: the agent resets the module.
    ASSERT_TRUE(h.start_agent()) << h.agent_log();
    EXPECT_TRUE(h.until([&] {
        std::vector<uint8_t> r = port_record(49);
        return !r.empty() && kr_get_le32(r.data() + 600) == 32;
    }, 20)) << h.agent_messages();
    // Both halves of the map are cleared: operation 145 no longer finds the
    // global index and keltar lists none for the port.
    EXPECT_TRUE(h.until([&] {
        uint8_t l[4] = {};
        return kr_dpa_call_indirect1(145, global, 1, l, 4, nullptr) != 0 || kr_get_le32(l) == 0;
    }, 20));
    EXPECT_TRUE(h.until([&] { return listed_gltl(h.root(), 49) == "0"; }, 20)) << listed_gltl(h.root(), 49);
}

}  // namespace
