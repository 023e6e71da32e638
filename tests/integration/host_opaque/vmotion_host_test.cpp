// A host kernel NIC moved from the host of card 3 to a running host of card 5
// on another root, as a new user would see it. The old host runs too (root;
// those cases skip without), in a child process with its corvald and
// supervisor test peer (moved_port.h): there the vmknic vmk3, an access port
// of VLAN 20 with iSCSI pinning on, learns ten addresses from its
// namespace's ARP requests, is pinned to vmnic7, the one uplink that joins
// VLAN 20, and it is mapped to a segment and multi-MAC capable; the host's
// endpoints are its vmknics vmk1 and vmk2, each made an encapsulation
// interface. vmkhostctl move carries the port with its texts to the new
// host, whose data path restores them at the connect, as its log ring shows:
// the learned addresses in its restored-address table, the iSCSI uplink's
// name, the previous-host record with the old host's endpoints (none for a
// text of the new host's own card). There the agent's operations make it an
// access port of VLAN 10 with iSCSI pinning on, and the trunk uplinks vmnic3
// and vmnic7 join VLAN 10 in that order: the port is pinned to vmnic7, the
// uplink its stored record names, where a port without the record takes
// vmnic3. Mapped to two segments and multi-MAC capable, the port starting to
// forward sends its MAC clean frames naming the old host's endpoints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_props.h"
#include "moved_port.h"

namespace {

using namespace host_props;
using krtest::run;

constexpr uint32_t kOpCreateBd = 4, kOpAddBdPort = 6, kOpSetPortMode = 32, kOpSetNativeVlan = 43, kOpGetMac = 68,
                   kOpSetCblState = 74, kOpAddTrunkVlan = 97, kOpSetPinning = 385, kOpGetPinning = 386,
                   kOpVlanLookupHwbd = 621, kOpSegMap = 734, kOpMultiMac = 735, kOpUpdateSegmentIds = 750;
constexpr size_t kBdInfoSize = 172;

int set32(uint32_t op, uint32_t ident, uint32_t value)
{
    Bytes b = words({value});
    return call(op, ident, 0x02, b);
}
// Forwarding on 'vlan' in the port's control-plane view.
int cbl(uint32_t ltl, uint16_t vlan)
{
    Bytes rec(6, 0);
    kr_put_le16(rec.data(), vlan);
    rec[2] = 1;   // forwarding
    return call(kOpSetCblState, ltl, 0x02, rec);
}
// The trunk uplink 'ltl' forwarding in 'vlan', then joining it: forwarding
// first, as the stored pinning is only taken on an uplink that forwards in
// the port's VLAN.
bool trunk_joins(uint32_t ltl, uint16_t vlan)
{
    return set32(kOpSetPortMode, ltl, 1) == 0 && cbl(ltl, vlan) == 0 && set32(kOpAddTrunkVlan, ltl, vlan) == 0;
}
// The uplink 'ltl' is pinned to, 0 when none.
uint32_t pinned(uint32_t ltl)
{
    Bytes b(4, 0);
    return call(kOpGetPinning, ltl, 0x01, b) == 0 ? kr_get_le32(b.data()) : 0;
}

// The ten addresses the moved port's namespace sends from.
std::vector<std::string> port_addresses()
{
    std::vector<std::string> out;
    for (int i = 1; i <= 10; i++) out.push_back("10.214.80." + std::to_string(i));
    return out;
}

// The old host, card 3, in the child: says "ready ROOT PORT MAC VTEP VTEP"
// (its root, the port to move, its MAC and the host's endpoints in the order
// it made them) or "fail WHY", then keeps its supervisor heard and takes
// orders until "done":
//   card N   the host's card number becomes N
int old_host(overlay_test::channel c)
{
    using krtest::netns_ports;
    netns_ports n("vmoa");
    auto fail = [&](const std::string &why) {
        c.say("fail " + why);
        return 1;
    };
    moved_port::side s = moved_port::set_up(n, true);
    if (!s.why.empty()) return fail(s.why);
    krtest::ns_port &vmk2 = n.add_vmknic(2);
    if (!overlay_test::encap_vmknic(n, vmk2)) return fail("the second endpoint: " + n.host().agent_messages());
    krtest::ns_port &port = n.add_vmknic(3);
    if (!n.acknowledged(port) || !n.access(port, netns_ports::VLAN_B) || set32(kOpSetPinning, port.ltl, 1) != 0)
        return fail("the moved port: " + n.host().agent_messages());
    // Its addresses learnt from its own traffic.
    const std::vector<std::string> addrs = port_addresses();
    if (!moved_port::track_addresses(port.ltl, 77) || !moved_port::announce(port.ns, addrs)) return fail("announce");
    if (!n.until([&] {
            std::vector<std::string> got = moved_port::learnt(port.ltl);
            return std::all_of(addrs.begin(), addrs.end(),
                               [&](const std::string &a) { return std::count(got.begin(), got.end(), a) == 1; });
        }, 10))
        return fail("learnt " + ::testing::PrintToString(moved_port::learnt(port.ltl)));
    krtest::ns_port &up7 = n.add_uplink(7);
    if (up7.ltl == 0 || !trunk_joins(up7.ltl, netns_ports::VLAN_B)) return fail("vmnic7");
    if (!n.until([&] { return pinned(port.ltl) == up7.ltl; }, 10))
        return fail("pinned to " + std::to_string(pinned(port.ltl)) + ", not vmnic7 " + std::to_string(up7.ltl));
    if (!moved_port::u32_op(moved_port::OP_SEGMENT_IDS, 0, 0) ||
        !moved_port::multi_mac(port.ltl, {{netns_ports::SEGMENT_SWBD, 100}}))
        return fail("the port's multi-MAC map");
    if (!moved_port::u32_op(moved_port::OP_SET_CARD, 0, 3)) return fail("card 3");
    if (n.host().host().ctl("port set " + port.name + " dvport 301") != "ok\n") return fail("the distributed port");
    c.say("ready " + n.host().root() + " " + port.name + " " + port.mac + " " + s.vmk->ip + " " + vmk2.ip);
    for (;;) {
        n.until([&] { return c.readable(); }, 1);
        if (!c.readable()) continue;
        std::string l;
        if (!c.line(l) || l == "done") return 0;
        unsigned card = 0;
        if (sscanf(l.c_str(), "card %u", &card) == 1)
            c.say(moved_port::u32_op(moved_port::OP_SET_CARD, 0, card) ? "ok" : "fail card");
        else
            c.say("fail unknown order " + l);
    }
}

struct Uplink {
    const char *name;
    const char *mac;
    uint8_t bytes[6];
    std::string id;
    uint32_t ltl;
};

// The new host, card 5, with uplinks vmnic3 and vmnic7, VLAN 10 and two
// segments; the port arrives there without a record of an old host.
class VmotionHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = std::make_unique<krtest::running_host>("vmotion_card5");
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        for (const char *c : {"portset create dvs0", "switch-alias dvs0 DSwitch-A", "host-state dvs0 slot 5"})
            ASSERT_EQ(ctl(c), "ok\n") << c;
        for (Uplink &u : uplinks_) {
            std::vector<std::string> out =
                krtest::lines(ctl(std::string("port add dvs0 uplink ") + u.name + " mac " + u.mac));
            ASSERT_EQ(out.size(), 2u) << u.name;
            u.id = out[1];
            for (const char *c : {"port connect ", "port up "}) ASSERT_EQ(ctl(c + u.id), "ok\n") << u.name;
            ASSERT_EQ(ctl("port link " + u.id + " up 10000 full"), "ok\n");
        }
        ASSERT_EQ(kr_dpa_api_init(), 0) << "the data path's device";
        for (Uplink &u : uplinks_) {
            u.ltl = ltl_of_mac(u.bytes, 17, 48);
            ASSERT_NE(u.ltl, 0u) << u.name;
        }
        // VLAN 10 and two segments, software domains 5000 and 6000.
        ASSERT_NE(make_bd(10, 10, 0), 0u);
        ASSERT_NE(make_bd(0, 5000, 9000), 0u);
        ASSERT_NE(make_bd(0, 6000, 9100), 0u);
        ASSERT_EQ(kr_dpa_call_indirect1(kOpUpdateSegmentIds, 0, 0x10, nullptr, 0, nullptr), 0);
        hwbd10_ = hwbd_of_vlan(10);
        ASSERT_NE(hwbd10_, 0u);
    }
    void TearDown() override
    {
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
        }
    }
    std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + host_->root() + " " + args + " 2>&1");
    }

    std::string hasbel(const std::string &args)
    {
        return run("KR_HOST_ROOT='" + host_->root() + "' " KR_HASBEL " " + args + " 2>&1");
    }
    // The host's log ring once it holds 'line' (10 s).
    std::string ring_with(const std::string &line)
    {
        std::string ring;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            ring = hasbel("show last 20000");
            if (ring.find(line) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return ring;
    }
    static uint32_t make_bd(uint16_t vlan, uint32_t swbd, uint32_t segment)
    {
        Bytes bd(kBdInfoSize, 0);
        kr_put_le16(&bd[4], vlan);
        kr_put_le16(&bd[6], 1);
        kr_put_le32(&bd[32], swbd);
        if (segment != 0) {
            kr_put_le32(&bd[16], segment);
            kr_put_le32(&bd[24], 1);   // native encapsulation
            kr_put_le16(&bd[36], 1);   // a segment
            bd[38] = 1;                // unicast
        }
        return call(kOpCreateBd, 0, 0x03, bd) == 0 ? kr_get_le32(&bd[0]) : 0;
    }
    static uint32_t hwbd_of_vlan(uint16_t vlan)
    {
        Bytes bd(kBdInfoSize, 0);
        kr_put_le16(&bd[4], vlan);
        kr_put_le16(&bd[6], 1);
        return call(kOpVlanLookupHwbd, 0, 0x03, bd) == 0 ? kr_get_le32(&bd[0]) : 0;
    }
    // The LTL in [first, last] whose MAC is 'mac', within 10 s (a port takes
    // that long at most to attach).
    static uint32_t ltl_of_mac(const uint8_t mac[6], uint32_t first, uint32_t last)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            for (uint32_t ltl = first; ltl <= last; ltl++) {
                uint8_t got[6] = {};
                uint32_t count = sizeof got;
                if (kr_dpa_call_indirect1(kOpGetMac, ltl, KR_DPA_COPY_OUT | KR_DPA_COUNTED, got, 0, &count) == 0 &&
                    memcmp(got, mac, 6) == 0)
                    return ltl;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return 0;
    }

    // The port comes to this host: 'vmk_mac_' is its MAC.
    virtual void arrive()
    {
        const std::string answer = ctl("port-arrive dvs0 vmknic vmk1 02:00:00:00:00:51 201 -");
        ASSERT_EQ(answer.compare(0, 3, "ok\n"), 0) << answer;
        vmk_mac_ = "02:00:00:00:00:51";
    }
    // The port arrives and becomes an iSCSI-pinned access port of VLAN 10;
    // with 'multi_mac' also mapped and multi-MAC capable. Then the uplinks
    // join VLAN 10, vmnic3 first.
    void bring_in(bool multi_mac)
    {
        ASSERT_NO_FATAL_FAILURE(arrive());
        uint8_t mac[6];
        unsigned v[6];
        ASSERT_EQ(sscanf(vmk_mac_.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6);
        for (int k = 0; k < 6; k++) mac[k] = (uint8_t)v[k];
        vmk_ = ltl_of_mac(mac, 49, 560);
        ASSERT_NE(vmk_, 0u) << "the port did not attach";
        ASSERT_EQ(set32(kOpSetNativeVlan, vmk_, 10), 0);
        ASSERT_EQ(set32(kOpAddBdPort, hwbd10_, vmk_), 0);
        if (multi_mac) {
            Bytes r(kSegMapHdr + 2 * 8, 0);
            r[0] = 1;   // add
            kr_put_le32(&r[8], 2);
            kr_put_le32(&r[12], 1);
            kr_put_le32(&r[16], vmk_);
            const uint32_t pairs[2][2] = {{5000, 100}, {6000, 200}};
            for (int i = 0; i < 2; i++) {
                kr_put_le32(&r[kSegMapHdr + 8 * i], pairs[i][0]);
                kr_put_le32(&r[kSegMapHdr + 8 * i + 4], pairs[i][1]);
            }
            uint32_t len = static_cast<uint32_t>(r.size());
            ASSERT_EQ(kr_dpa_call_indirect1(kOpSegMap, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, r.data(), 0, &len), 0);
            ASSERT_EQ(set32(kOpMultiMac, vmk_, 1), 0);
        }
        ASSERT_EQ(set32(kOpSetPinning, vmk_, 1), 0);
        for (const Uplink &u : uplinks_) ASSERT_TRUE(trunk_joins(u.ltl, 10)) << u.name;
    }

    static constexpr size_t kSegMapHdr = 216;
    std::unique_ptr<krtest::running_host> host_;
    Uplink uplinks_[2] = {{"vmnic3", "02:00:00:00:00:03", {2, 0, 0, 0, 0, 3}, "", 0},
                          {"vmnic7", "02:00:00:00:00:07", {2, 0, 0, 0, 0, 7}, "", 0}};
    uint32_t hwbd10_ = 0, vmk_ = 0;
    std::string vmk_mac_;
};

// The port comes from the running old host, moved with its texts.
class VmotionFromOldHost : public VmotionHost {
protected:
    void SetUp() override
    {
        if (std::string why = moved_port::missing(); !why.empty()) GTEST_SKIP() << why;
        // Before this host starts: the child has no part of this process's
        // client channel.
        old_ = std::make_unique<overlay_test::child_host>(old_host);
        ASSERT_TRUE(old_->started());
        ASSERT_NO_FATAL_FAILURE(VmotionHost::SetUp());
        std::istringstream ready(old_->ask("", nullptr, 180));
        std::string word;
        ready >> word >> old_root_ >> old_port_ >> old_mac_ >> vteps_[0] >> vteps_[1];
        ASSERT_EQ(word, "ready") << ready.str();
    }
    void arrive() override
    {
        const std::string moved = run(std::string(KR_VMKHOSTCTL) + " --root " + old_root_ + " move " + old_port_ + " " +
                                      host_->root() + " 2>&1");
        ASSERT_EQ(moved.compare(0, 3, "ok\n"), 0) << moved;
        vmk_mac_ = old_mac_;
    }

    // The new host's log ring once the port arrived, its restore traced.
    std::string arrived_ring()
    {
        for (const char *w : {"kripdb", "kripdb_pod", "kriscsi_pod", "krvxlan_pod"})
            if (hasbel(std::string("debug ") + w + " all") != "") return std::string("no debug ") + w;
        if (hasbel("clear") != "Cleared log\n") return "no clear";
        arrive();
        return ring_with("Storing phy device");
    }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
        return n;
    }

    std::unique_ptr<overlay_test::child_host> old_;
    std::string old_root_, old_port_, old_mac_, vteps_[2];
};

TEST_F(VmotionHost, APortWithoutARecordIsPinnedToTheFirstUplinkToJoin)
{
    ASSERT_NO_FATAL_FAILURE(bring_in(false));
    EXPECT_EQ(pinned(vmk_), uplinks_[0].ltl) << "vmnic3 is LTL " << uplinks_[0].ltl << ", vmnic7 LTL " << uplinks_[1].ltl;
}

TEST_F(VmotionFromOldHost, ThePortBringsItsRecordsToTheNewHost)
{
    const std::string ring = arrived_ring();
    // Learnt on card 3, now in card 5's restored-address table.
    EXPECT_EQ(count(ring, "kripdb: IP table entry IP 10.214.80."), port_addresses().size()) << ring;
    EXPECT_EQ(ring.find("IPDB_NO_MEM"), std::string::npos) << ring;
    // The iSCSI uplink by its device name, which names an uplink of this host too.
    EXPECT_NE(ring.find("kriscsi_pod: Storing phy device vmnic7 for vmk port"), std::string::npos) << ring;
    // The previous-host record: the old host's card and its endpoints.
    EXPECT_NE(ring.find("krvxlan: POD Num Vteps 2"), std::string::npos) << ring;
    for (int i = 0; i < 2; i++)
        EXPECT_NE(ring.find("krvxlan: POD VTEP IP " + std::to_string(i) + " " + vteps_[i]), std::string::npos) << ring;
    EXPECT_NE(ring.find("has vMotioned from slot 3 to slot 5"), std::string::npos) << ring;
}

TEST_F(VmotionFromOldHost, ATextOfTheNewHostsOwnCardHangsNoRecord)
{
    ASSERT_EQ(old_->ask("card 5"), "ok");
    const std::string ring = arrived_ring();
    EXPECT_EQ(count(ring, "kripdb: IP table entry IP 10.214.80."), port_addresses().size()) << ring;
    EXPECT_NE(ring.find("krvxlan: POD Slot number 5"), std::string::npos) << ring;
    EXPECT_EQ(ring.find("vMotioned"), std::string::npos) << ring;
}

TEST_F(VmotionFromOldHost, AnIscsiPortIsPinnedToTheUplinkOfItsStoredName)
{
    ASSERT_NO_FATAL_FAILURE(bring_in(false));
    EXPECT_EQ(pinned(vmk_), uplinks_[1].ltl) << "vmnic3 is LTL " << uplinks_[0].ltl << ", vmnic7 LTL " << uplinks_[1].ltl;
}

TEST_F(VmotionFromOldHost, TheNewHostSendsCleanFramesNamingTheOldHostsEndpoints)
{
    ASSERT_EQ(hasbel("debug dravik all"), "");
    ASSERT_NO_FATAL_FAILURE(bring_in(true));
    ASSERT_EQ(hasbel("clear"), "Cleared log\n");
    // The first burst is sent from within the operation; its retries, 3 s
    // apart, are the unit tests' (a reader of the ring suspends the log
    // while it reads, so a poll can miss lines written meanwhile).
    ASSERT_EQ(cbl(vmk_, 10), 0);
    const std::string fn = "wyr_send_multi_mac_clean_pkt";
    const std::string last = fn + ":Pkt sent[ltl:" + std::to_string(vmk_) + "] from Access port";
    std::string ring = ring_with(last);
    ASSERT_NE(ring.find(last), std::string::npos) << "no untagged clean frame\n" << ring;
    // The old host's endpoints, in the order it made them (the log writes
    // them in hex without leading zeros).
    EXPECT_NE(ring.find(fn + ": Num vteps sending in packet 2"), std::string::npos) << ring;
    for (int i = 0; i < 2; i++) {
        std::ostringstream line;
        line << fn << ": vtep_ip[" << i << "] : " << std::hex << overlay_test::host_order(vteps_[i]) << " ";
        EXPECT_NE(ring.find(line.str()), std::string::npos) << vteps_[i] << "\n" << ring;
    }
    // One frame per mapped VLAN, then the untagged one.
    for (const char *vlan : {"100", "200"})
        EXPECT_NE(ring.find(fn + ": Sent[ltl:" + std::to_string(vmk_) + "] CSR encap in a vlan[" + vlan + "]"),
                  std::string::npos)
            << vlan << "\n" << ring;
}

}  // namespace
