// A host kernel NIC moved from the host of card 3 to a running host of card 5
// on another root, as a new user would see it. The old host is the test peer
// card3_port_texts (its data path in that program, where the port's learned
// addresses and the host's endpoints can be filled); its texts arrive with the
// port on the running host (port-arrive, the second half of vmkhostctl move).
// There the agent's operations make the port an access port of VLAN 10 with
// iSCSI pinning on, and the trunk uplinks vmnic3 and vmnic7 join VLAN 10 in
// that order: the port is pinned to vmnic7, the uplink its stored record
// names, where it would take vmnic3 without the record. Mapped to two
// segments and multi-MAC capable, the port starting to forward sends its MAC
// clean frames naming the old host's endpoints, as the host's log ring shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_props.h"

namespace {

using namespace host_props;
using krtest::run;

constexpr uint32_t kOpCreateBd = 4, kOpAddBdPort = 6, kOpSetPortMode = 32, kOpSetNativeVlan = 43, kOpGetMac = 68,
                   kOpSetCblState = 74, kOpAddTrunkVlan = 97, kOpSetPinning = 385, kOpGetPinning = 386,
                   kOpVlanLookupHwbd = 621, kOpSegMap = 734, kOpMultiMac = 735, kOpUpdateSegmentIds = 750;
constexpr size_t kBdInfoSize = 172;

const uint8_t kVmkMac[6] = {0x02, 0, 0, 0, 0, 0x51};

struct Uplink {
    const char *name;
    const char *mac;
    uint8_t bytes[6];
    std::string id;
    uint32_t ltl;
};

class VmotionHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        texts_ = card3_texts();
        ASSERT_EQ(texts_.size(), 2u) << "the card-3 peer gave no texts";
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
    // The old host's two texts for the port, in hex.
    static std::vector<std::string> card3_texts()
    {
        char path[] = "/tmp/kr_card3_XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return {};
        close(fd);
        run(std::string("KR_CARD3_TEXTS=") + path + " " KR_CARD3_PEER " >/dev/null 2>&1");
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) out.push_back(l);
        unlink(path);
        return out;
    }
    static int set32(uint32_t op, uint32_t ident, uint32_t value)
    {
        Bytes b = words({value});
        return call(op, ident, 0x02, b);
    }
    static int cbl(uint32_t ltl, uint16_t vlan)
    {
        Bytes rec(6, 0);
        kr_put_le16(rec.data(), vlan);
        rec[2] = 1;   // forwarding
        return call(kOpSetCblState, ltl, 0x02, rec);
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

    // vmk1 arrives with the old host's texts and becomes an iSCSI-pinned
    // access port of VLAN 10; with 'multi_mac' also mapped and multi-MAC
    // capable. Then the uplinks join VLAN 10, vmnic3 first.
    void bring_in(bool multi_mac)
    {
        std::string answer = ctl("port-arrive dvs0 vmknic vmk1 02:00:00:00:00:51 201 - com.velmora.wyr.port.config-tlv " +
                                 texts_[0] + " com.velmora.wyr.port.state-tlv " + texts_[1]);
        ASSERT_EQ(answer.compare(0, 3, "ok\n"), 0) << answer;
        vmk_ = ltl_of_mac(kVmkMac, 49, 560);
        ASSERT_NE(vmk_, 0u) << "vmk1 did not attach";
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
        for (const Uplink &u : uplinks_) {
            SCOPED_TRACE(u.name);
            // Forwarding before it joins: the stored pinning is only
            // taken on an uplink that forwards in the port's VLAN.
            ASSERT_EQ(set32(kOpSetPortMode, u.ltl, 1), 0);   // trunk
            ASSERT_EQ(cbl(u.ltl, 10), 0);
            ASSERT_EQ(set32(kOpAddTrunkVlan, u.ltl, 10), 0);
        }
    }
    // The uplink vmk1 is pinned to, 0 when none.
    uint32_t pinned()
    {
        Bytes b(4, 0);
        return call(kOpGetPinning, vmk_, 0x01, b) == 0 ? kr_get_le32(b.data()) : 0;
    }

    static constexpr size_t kSegMapHdr = 216;
    std::vector<std::string> texts_;
    std::unique_ptr<krtest::running_host> host_;
    Uplink uplinks_[2] = {{"vmnic3", "02:00:00:00:00:03", {2, 0, 0, 0, 0, 3}, "", 0},
                          {"vmnic7", "02:00:00:00:00:07", {2, 0, 0, 0, 0, 7}, "", 0}};
    uint32_t hwbd10_ = 0, vmk_ = 0;
};

TEST_F(VmotionHost, AnIscsiPortIsPinnedToTheUplinkOfItsStoredName)
{
    ASSERT_NO_FATAL_FAILURE(bring_in(false));
    EXPECT_EQ(pinned(), uplinks_[1].ltl) << "vmnic3 is LTL " << uplinks_[0].ltl << ", vmnic7 LTL " << uplinks_[1].ltl;
}

TEST_F(VmotionHost, TheNewHostSendsCleanFramesNamingTheOldHostsEndpoints)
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
    // The old host's endpoints, in the order its record gave them.
    EXPECT_NE(ring.find(fn + ": Num vteps sending in packet 2"), std::string::npos) << ring;
    EXPECT_NE(ring.find(fn + ": vtep_ip[0] : ac100301"), std::string::npos) << ring;
    EXPECT_NE(ring.find(fn + ": vtep_ip[1] : ac100302"), std::string::npos) << ring;
    // One frame per mapped VLAN, then the untagged one.
    for (const char *vlan : {"100", "200"})
        EXPECT_NE(ring.find(fn + ": Sent[ltl:" + std::to_string(vmk_) + "] CSR encap in a vlan[" + vlan + "]"),
                  std::string::npos)
            << vlan << "\n" << ring;
}

}  // namespace
