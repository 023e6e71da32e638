// A virtual port moving from the host of card 3 to the host of card 5, on two
// roots. The host of card 3 is this program: its data path runs here, its IP
// database learns the port's addresses and its overlay has its endpoints, as
// learning and the encapsulation interfaces (not built yet) would leave them;
// it gives the port's config and state texts as the host asks for them at
// the port's disconnect. The host of card 5 is a running vmkhost: the port
// arrives there with those texts (port-arrive, the second half of vmkhostctl
// move), and its data path restores them at the connect, as its log ring
// shows: the learned addresses in its restored-address table, the iSCSI
// uplink's name, the previous-host record with the old host's endpoints; a
// text the new host wrote itself hangs no previous-host record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krcard.h"
#include "krpod.h"
#include "krpod_features.h"
#include "krpod_neighbours.h"
#include "krporttable.h"
#include "running_host.h"
#include "unit/dp_overlay.h"
#include "unit/dp_env.h"
#include "unit/host_env.h"

namespace {

using krtest::run;

constexpr uint32_t kVeth = 60, kUplink = 20;

// An IPv4 address as a host-order number.
constexpr uint32_t host_ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t n[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, n, 4);
    return v;
}

// Learns an address (network byte order) on a port through the IP database.
void learn(uint32_t ltl, uint32_t ip_net, uint32_t bd)
{
    kr_ipdb_entry_t req{};
    req.ip_addr = kr_get_be32(reinterpret_cast<const uint8_t *>(&ip_net));
    req.ltl = ltl;
    req.bd = bd;
    kr_ipdb_learn_ip(&req);
}

// Forgets the port's learnt addresses, as its detach does.
void forget(uint32_t ltl)
{
    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    rec[KR_ATTACH_OP_OFF] = 2;
    kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, ltl - KR_LTL_VIRT_FIRST);
    kr_ipdb_attach_notify(rec);
}

std::string hex(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text + std::string(1, '\0')) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class TwoHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = krtest::make_root("two_hosts_card5");
        ASSERT_FALSE(root_.empty());
        host_ = krtest::host_start(root_);
        ASSERT_GT(host_.pid, 0) << "vmkhost did not start";
        for (const char *c : {"portset create dvs0", "switch-alias dvs0 DSwitch-A", "host-state dvs0 slot 5"})
            ASSERT_EQ(ctl(c), "ok\n") << c;
        std::vector<std::string> up = krtest::lines(ctl("port add dvs0 uplink vmnic7 mac 02:00:00:00:00:77 dvport 7"));
        ASSERT_EQ(up.size(), 2u);
        ASSERT_EQ(ctl("port connect " + up[1]), "ok\n");
        for (const char *w : {"kripdb", "kripdb_pod", "kriscsi_pod", "krvxlan_pod"})
            ASSERT_EQ(hasbel(std::string("debug ") + w + " all"), "") << w;

        // This program's data path: the host of card 3.
        dp_test::dp_parts_t parts;
        parts.macs = parts.bds = parts.pvlans = true;
        parts.destroy_ports = true;
            parts.ipsnoop = true;
        parts.overlay = true;
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        krpod_register_features();
        config_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        state_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        uplink_.assign(KRPOD_UPLINK_AREA_BYTES, 0);
        krpod_set_prop_buf_ptrs(config_.data(), state_.data(), uplink_.data());
        ASSERT_NO_FATAL_FAILURE(set_card(3));
    }
    void TearDown() override
    {
        forget(kVeth);
        dp_test::overlay_vteps({});
        krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
        dp_test::host_stop();
        dp_test::dp_stop();
        if (host_.pid > 0) {
            EXPECT_EQ(krtest::host_stop(host_), 0);
        }
        run("rm -rf '" + root_ + "'");
    }
    std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + root_ + " " + args + " 2>&1");
    }
    std::string hasbel(const std::string &args)
    {
        return run("KR_HOST_ROOT='" + root_ + "' " + KR_HASBEL + " " + args + " 2>&1");
    }
    static void set_card(uint32_t card)
    {
        uint8_t b[4];
        kr_put_le32(b, card);
        ASSERT_EQ(kr_set_card_number(0, b), 0);
    }
    // The iSCSI-pinned host kernel NIC vmk1 of this host, in a segment with a
    // multi-MAC capable virtual machine behind it, with ten learned addresses.
    void make_port()
    {
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(kVeth, t), 0);
        kr_put_le32(t, KR_PORT_TYPE_PHYS);
        ASSERT_EQ(kr_create_port(kUplink, t), 0);
        veth_dev_ = static_cast<int>(dp_test::host_port(VMKSIM_PORT_VMKNIC, "vmk1"));
        uplink_dev_ = static_cast<int>(dp_test::host_port(VMKSIM_PORT_UPLINK, "vmnic7"));
        ASSERT_EQ(kr_set_port_platform_device(kVeth, &veth_dev_), 0);
        ASSERT_EQ(kr_set_port_platform_device(kUplink, &uplink_dev_), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(kVeth);
        e->cp_info.veth_pinning = 1;
        e->pinned_phys_ltl = kUplink;
        e->multi_mac_capable = 1;
        e->seg_id = 7000;
        for (uint8_t i = 0; i < 10; i++) learn(kVeth, ip(10, 0, 0, i + 1), 4000 + i);
        dp_test::overlay_vteps({host_ip(172, 16, 3, 1), host_ip(172, 16, 3, 2)});
    }
    // The port's two texts as this host gives them at the disconnect, then
    // the port arriving on the other host as 'name' on distributed port 'dvport'.
    void move(const std::string &name, const std::string &dvport, const std::string &mac)
    {
        char config[1024], state[1024];
        ASSERT_EQ(krpod_config_get(kVeth, config, sizeof config), 0);
        ASSERT_EQ(krpod_state_get(kVeth, state, sizeof state), 0);
        std::string answer = ctl("port-arrive dvs0 vmknic " + name + " " + mac + " " + dvport +
                                 " - com.velmora.wyr.port.config-tlv " + hex(config) +
                                 " com.velmora.wyr.port.state-tlv " + hex(state));
        ASSERT_EQ(answer.compare(0, 3, "ok\n"), 0) << answer;
    }
    // The other host's log ring once it holds 'line' (10 s).
    std::string ring_with(const std::string &line)
    {
        std::string ring;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            ring = hasbel("show last 20000");
            if (ring.find(line) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return ring;
    }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
        return n;
    }

    std::string root_;
    krtest::host_proc host_;
    std::vector<uint8_t> config_, state_, uplink_;
    int veth_dev_ = 0, uplink_dev_ = 0;
};

TEST_F(TwoHosts, APortFromCardThreeBringsItsRecordsToCardFive)
{
    ASSERT_NO_FATAL_FAILURE(make_port());
    ASSERT_EQ(hasbel("clear"), "Cleared log\n");
    ASSERT_NO_FATAL_FAILURE(move("vmk1", "201", "02:00:00:00:00:51"));
    std::string ring = ring_with("Storing phy device vmnic7");
    // Learned on card 3, now in card 5's restored-address table.
    EXPECT_EQ(count(ring, "kripdb: IP table entry IP 10.0.0."), 10u) << ring;
    EXPECT_EQ(ring.find("IPDB_NO_MEM"), std::string::npos) << ring;
    // The iSCSI uplink by its device name, which names an uplink of this host too.
    EXPECT_NE(ring.find("kriscsi_pod: Storing phy device vmnic7 for vmk port"), std::string::npos) << ring;
    // The previous-host record: the old host's card and its endpoints.
    EXPECT_NE(ring.find("krvxlan: POD Num Vteps 2"), std::string::npos) << ring;
    EXPECT_NE(ring.find("krvxlan: POD VTEP IP 1 172.16.3.2"), std::string::npos) << ring;
    EXPECT_NE(ring.find("has vMotioned from slot 3 to slot 5"), std::string::npos) << ring;

    // A text the new host wrote itself (its own card) hangs no record.
    ASSERT_NO_FATAL_FAILURE(set_card(5));
    ASSERT_EQ(hasbel("clear"), "Cleared log\n");
    ASSERT_NO_FATAL_FAILURE(move("vmk2", "202", "02:00:00:00:00:52"));
    ring = ring_with("Storing phy device vmnic7");
    EXPECT_EQ(count(ring, "kripdb: IP table entry IP 10.0.0."), 10u) << ring;
    EXPECT_NE(ring.find("krvxlan: POD Slot number 5"), std::string::npos) << ring;
    EXPECT_EQ(ring.find("vMotioned"), std::string::npos) << ring;
}

}  // namespace
