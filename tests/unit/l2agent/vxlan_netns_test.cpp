// The MAC-distribution agent over real frames (root; ip and python3): a
// namespace whose 280 interfaces back virtual ports of the host's
// MAC-distribution segment. The data path learns each port's own address
// from its frame, the update ticks fetch them as nodes, and what the data
// path ages out or removes comes back as notification 36, read from layer-2
// device 0 as the agent's notification agent reads it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "dpa_platform.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpanotify.h"
#include "netns_ports.h"
#include "vmkdev.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;
using krtest::netns_ports;
using krtest::ns_link;

constexpr uint32_t kSwbd = 5000, kSegId = 6500;
// The switch holds 300 ports: the environment's and the host's own, and these.
constexpr uint32_t kPorts = 280;
// Beyond one tick's 300, addresses the supervisor configured on the same
// ports (static entries, exported as the ports' own are).
constexpr uint32_t kConfigured = 30;
constexpr uint32_t kFirstLtl = 49 + kVnics;    // after the environment's own virtual ports
constexpr uint32_t kAcked = 2;                 // ports with an acknowledged attach
constexpr uint32_t kFrameType = 106, kFramePayload = 110;   // of a notification frame on device 0

std::string missing()
{
    if (std::string why = netns_ports::missing(); !why.empty()) return why;
    if (system("command -v python3 >/dev/null 2>&1") != 0) return "needs python3";
    return "";
}

mac6 port_mac(uint32_t i) { return {0x02, 0x00, 0x00, 0xd7, uint8_t(i >> 8), uint8_t(i)}; }

std::string text(const mac6 &m)
{
    char t[18];
    snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

class VxlanNetns : public VxEnv {
protected:
    static void SetUpTestSuite()
    {
        if (!missing().empty() || !agent_env::channel_open()) return;
        ns_ = "krvxns" + std::to_string(getpid());
        for (uint32_t i = 0; i < kPorts; i++)
            links_.push_back({"krvx" + std::to_string(getpid()) + "p" + std::to_string(i), "e" + std::to_string(i),
                              text(port_mac(i))});
        std::string why;
        if (!netns_ports::make_links(ns_, links_, &why)) {
            setup_failure_ = why;
            return;
        }
        for (uint32_t i = 0; i < kPorts; i++) {
            const std::string name = "vm" + std::to_string(kVnics + i) + ".eth0";
            for (const std::string &cmd : {"port add dvs0 vnic " + name + " mac " + links_[i].mac,
                                           "port attach " + name + " afpacket-socket " + links_[i].veth,
                                           "port connect " + name, "port up " + name}) {
                std::string out = agent_env::ctl(cmd);
                if (out.compare(0, 2, "ok") != 0) {
                    setup_failure_ = cmd + ": " + out;
                    return;
                }
            }
        }
    }
    static void TearDownTestSuite()
    {
        if (!ns_.empty()) netns_ports::remove_links(ns_, links_);
    }

    void SetUp() override
    {
        if (std::string why = missing(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(setup_failure_, "");
        VxEnv::SetUp();
        if (HasFatalFailure()) return;
        hwbd_ = make_distributing_bd(kSwbd, kSegId, "netns-macd");
        ASSERT_NE(hwbd_, 0u);
        // Each port an access port of the segment, forwarding in it, as the
        // port agent makes one for the supervisor's port commands.
        for (uint32_t i = 0; i < kPorts; i++) {
            const uint32_t ltl = kFirstLtl + i;
            uint8_t got[6] = {};
            uint32_t count = sizeof got;
            ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_GET_PORT_MAC_ADDR, ltl, KR_DPA_COPY_OUT | KR_DPA_COUNTED, got, 0, &count), 0);
            ASSERT_EQ(memcmp(got, port_mac(i).data(), 6), 0) << "LTL " << ltl;
            // The local index a virtual port's attach gives it.
            ASSERT_EQ(dp_set32(KR_OP_SET_PORT_IF_INDEX, ltl, lveth_if(ltl)), 0);
            ASSERT_EQ(dp_set32(KR_OP_SET_PORT_SW_BD, ltl, kSwbd), 0);
            ASSERT_EQ(dp_set32(KR_OP_ADD_BD_PORT, hwbd_, ltl), 0);
            uint8_t cbl[6] = {};
            kr_put_le16(cbl, (uint16_t)kSwbd);
            cbl[2] = 1;
            ASSERT_EQ(dp(KR_OP_SET_PORT_CBL_STATE, ltl, KR_DPA_COPY_IN, cbl, sizeof cbl), 0);
        }
        for (uint32_t i = 0; i < kAcked; i++) attach_acked(kFirstLtl + i, veth_if(700 + i));
        dev0_ = vmkdev_open(KR_AIPC_DEVICE, O_RDWR | O_NONBLOCK);
        ASSERT_GE(dev0_, 0) << "layer-2 device 0";
        drain_notifications();
    }
    void TearDown() override
    {
        if (dev0_ >= 0) vmkdev_close(dev0_);
        destroy_bds();
        VxEnv::TearDown();
    }

    // Every port's namespace interface sends from its own address; "" once
    // the data path holds them all, else the ports it has not learned. A
    // port whose frame did not make it (a burst of hundreds on a loaded
    // machine) sends again.
    std::string learn_all()
    {
        std::vector<uint32_t> left(kPorts);
        for (uint32_t i = 0; i < kPorts; i++) left[i] = i;
        for (int round = 0; round < 30 && !left.empty(); round++) {
            std::vector<std::string> names;
            for (uint32_t i : left) names.push_back(links_[i].ifname);
            if (!netns_ports::send_from(ns_, names)) return "python3 could not send";
            for (int tries = 0; tries < 10 && !left.empty(); tries++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                std::erase_if(left, [&](uint32_t i) { return lookup_mac(hwbd_, port_mac(i)); });
            }
        }
        std::string missing;
        for (uint32_t i : left) missing += " " + links_[i].ifname + " (LTL " + std::to_string(kFirstLtl + i) + ")";
        return missing;
    }
    // Hands the data path's notifications waiting on device 0 to the agent's
    // callbacks, as its notification agent does; how many of 'type' came.
    size_t deliver_notifications(uint32_t type, int wait_ms)
    {
        static uint8_t frame[65536];
        size_t seen = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        do {
            pollfd p = {dev0_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            for (ssize_t n; (n = vmkdev_read(dev0_, frame, sizeof frame)) >= (ssize_t)kFramePayload;) {
                const uint32_t t = kr_get_be32(frame + kFrameType);
                if (t == type) seen++;
                kr_send_dpa_notify(t, frame + kFramePayload);
            }
        } while (seen == 0 && std::chrono::steady_clock::now() < end);
        return seen;
    }
    void drain_notifications()
    {
        static uint8_t frame[65536];
        while (vmkdev_read(dev0_, frame, sizeof frame) > 0) {
        }
    }

    static inline std::string ns_, setup_failure_;
    static inline std::vector<ns_link> links_;
    uint32_t hwbd_ = 0;
    int dev0_ = -1;
};

TEST_F(VxlanNetns, LearnedAddressesBecomeNodesAtMost300ATickInCallsOf50)
{
    one_vtep();
    ASSERT_EQ(learn_all(), "") << "not learned";
    // 280 learned: five calls of 50, one that brings 30, and one asking the 20 left of the tick's 300.
    agent_env::clear_records();
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    auto calls = calls_of(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES);
    ASSERT_EQ(calls.size(), 7u);
    for (size_t c = 0; c < 6; c++) EXPECT_EQ(kr_get_le32(calls[c].sent.data()), 50u);
    EXPECT_EQ(kr_get_le32(calls[6].sent.data()), 20u);
    EXPECT_EQ(nodes_in_table(), kPorts);

    // 310 waiting: 300 in one tick in calls of 50, the rest in the next.
    for (const auto &u : reports()) EXPECT_EQ(answer(u), 0);
    vxlan_destroy_list();
    vxlan_delete_bd_macs(kSwbd, 0);
    for (uint32_t i = 0; i < kConfigured; i++) add_mac(hwbd_, mac_n(i, 0xd9), kFirstLtl + i, KR_FTE_F_STATIC);
    // The mode's marking of the segment's slots, as when it comes on.
    uint8_t cursor[4] = {};
    do {
        ASSERT_EQ(dp(KR_OP_INFORM_DPA_VXLAN_MACS, hwbd_, 3, cursor, 4), 0);
    } while (kr_get_le32(cursor) != 0);
    agent_env::clear_records();
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    calls = calls_of(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES);
    ASSERT_EQ(calls.size(), 6u);
    for (const auto &c : calls) EXPECT_EQ(kr_get_le32(c.sent.data()), 50u);
    EXPECT_EQ(nodes_in_table(), 300u);
    agent_env::clear_records();
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    calls = calls_of(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES);
    ASSERT_EQ(calls.size(), 2u) << "the last 10, then none";
    EXPECT_EQ(nodes_in_table(), kPorts + kConfigured);
    for (uint32_t i = 0; i < kPorts; i++) {
        const vxlan_mac_node_t *n = vxlan_node_lookup(port_mac(i).data(), kSwbd);
        ASSERT_NE(n, nullptr) << text(port_mac(i));
        EXPECT_EQ(n->flags & VXLAN_NODE_LOCAL, VXLAN_NODE_LOCAL);
        // The global index of an acknowledged port, none for the others.
        EXPECT_EQ(n->ifindex, i < kAcked ? veth_if(700 + i) : 0u) << text(port_mac(i));
    }
    // Every address reported once, in two ticks' messages.
    size_t reported = 0;
    for (const auto &u : reports()) {
        for (const auto &bd : u.bds) {
            EXPECT_EQ(bd.swbd, kSwbd);
            reported += bd.macs.size();
        }
        EXPECT_EQ(answer(u), 0);
    }
    EXPECT_EQ(reported, (size_t)(kPorts + kConfigured));
    EXPECT_EQ(total_report_dov_count, 0u);
    expect_counts_consistent();

    // Frames from addresses the data path holds already mark nothing.
    agent_env::clear_records();
    ASSERT_EQ(learn_all(), "") << "not learned";
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    EXPECT_EQ(count_calls(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES), 1u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(VxlanNetns, AnAddressTheDataPathAgesOutComesBackAsNotification36)
{
    one_vtep();
    ASSERT_EQ(learn_all(), "") << "not learned";
    while (nodes_in_table() < kPorts && count_calls(KR_OP_MAC_LEARN_BULK_EXPORT_ENTRIES) < 40)
        ASSERT_EQ(vxlan_update_timer_handler(), 0);
    for (const auto &u : reports()) EXPECT_EQ(answer(u), 0);
    ASSERT_EQ(total_report_dov_count, 0u);

    // A second address of the first port, learned and left to age: the data
    // path tells the agent, which holds no node for it and changes nothing.
    const mac6 extra = {0x02, 0x00, 0x00, 0xd8, 0x00, 0x01};
    ASSERT_TRUE(netns_ports::send_from(ns_, {links_[0].ifname}, text(extra)));
    ASSERT_TRUE([&] {
        for (int tries = 0; tries < 100; tries++, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (lookup_mac(hwbd_, extra)) return true;
        return false;
    }());
    drain_notifications();
    ASSERT_EQ(dp_set32(KR_OP_SET_BD_FT_TIMEOUT, 0, 1), 0);
    uint8_t zero[4] = {};
    size_t aged = 0;
    for (int round = 0; round < 40 && aged == 0; round++) {
        ASSERT_EQ(dp(KR_OP_AGE_BD, 65535, KR_DPA_COPY_IN, zero, sizeof zero), 0);
        aged = deliver_notifications(KR_NOTIFY_VXLAN_MAC_DELETE, 100);
    }
    dp_set32(KR_OP_SET_BD_FT_TIMEOUT, 0, 300);
    ASSERT_EQ(aged, 1u) << "the learned address aged out";
    EXPECT_FALSE(lookup_mac(hwbd_, extra));
    EXPECT_EQ(nodes_in_table(), kPorts);
    EXPECT_EQ(delete_notif_rx, 0u);

    // The port's own address goes with its port: the node is withdrawn.
    drain_notifications();
    ASSERT_EQ(agent_env::ctl("port disconnect vm" + std::to_string(kVnics) + ".eth0").compare(0, 2, "ok"), 0);
    ASSERT_GE(deliver_notifications(KR_NOTIFY_VXLAN_MAC_DELETE, 3000), 1u);
    const vxlan_mac_node_t *n = vxlan_node_lookup(port_mac(0).data(), kSwbd);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->flags & VXLAN_NODE_LOCAL, 0);
    EXPECT_EQ(delete_notif_rx, 1u);
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    auto u = reports();
    ASSERT_EQ(u.size(), 1u);
    ASSERT_EQ(u[0].bds.size(), 1u);
    ASSERT_EQ(u[0].bds[0].macs.size(), 1u);
    EXPECT_EQ(u[0].bds[0].macs[0].op, VXLAN_MAC_OP_DELETE);
    EXPECT_EQ(answer(u[0]), 0);
    EXPECT_EQ(vxlan_node_lookup(port_mac(0).data(), kSwbd), nullptr);
    expect_counts_consistent();
    EXPECT_EQ(agent_env::ctl("port connect vm" + std::to_string(kVnics) + ".eth0").compare(0, 2, "ok"), 0);
}

}  // namespace
