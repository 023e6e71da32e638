// The IP database's aging, operation 445 called as the agent's timer calls
// it, with the addresses taught by a tracked port's frames through the real
// layer-2 lookup (scapy's frames of make_ipdb_frames.py): DHCP's addresses
// never probed, an unrefreshed address probed three times and deleted at
// the fifth pass with the query of notification 18, an ARP frame in between
// starting the count again; the probe of a segment as the overlay's
// encapsulation is handed it, read back field by field and by scapy; and
// the supervisor's answers of operation 501.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "frame_env.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krporttable.h"
#include "krbd.h"
#include "krcard.h"
#include "kripdb.h"
#include "krl2_lookup.h"
#include "krlisp.h"
#include "krparse.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace {

using namespace frame_test;

constexpr uint32_t kVm = 64, kOther = 65, kXface = 66;
constexpr uint16_t kVlan = 140;
constexpr uint32_t kSegment = 0x5001;
constexpr uint32_t kArpSender = 0x0a140006;   // ipdb_arp's sender, 10.20.0.6
constexpr uint32_t kDvport = 4711;

std::vector<std::string> g_probes;   // segment and inner frame in hex, as queued

class IpdbAge : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::notify_tap_start();
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = 2140;
        r.vlan = kVlan;
        r.segment_id = kSegment;
        r.bd_type = KR_BD_TYPE_SEGMENT;
        r.encap_mode = 0;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &r), 0u);
        bd_ = r.hwbd;
        for (uint32_t ltl : {kVm, kOther}) {
            kr_port_entry_t *e = make_port(ltl, KR_PORT_MODE_ACCESS, kVlan);
            ASSERT_NE(e, nullptr);
            e->sgt = 7;
            e->hw_bd = bd_;
        }
        const uint8_t vm_mac[6] = {0x00, 0x50, 0x56, 0x00, 0x20, 0x05};
        memcpy(kr_get_ltl_port_entry(kVm)->mac, vm_mac, 6);
        kr_ipdb_exit();
        ASSERT_EQ(kr_ipdb_init(), 0);
        // The overlay's multicast interface, whose VLAN the probes travel in.
        ASSERT_NE(make_port(kXface, KR_PORT_MODE_ACCESS, 3972), nullptr);
        kr_l2lisp_act_xfaces[0] = {kXface, 0x0a0a0a01, 0, 0, 0};
        l2lisp_num_act_xfaces = 1;
        g_probes.clear();
        kr_ipdb_probe_hook = [](uint32_t, const uint8_t *f, uint32_t len, uint16_t vlan) {
            static const char hex[] = "0123456789abcdef";
            std::string d = std::to_string((uint32_t)f[46] << 16 | (uint32_t)f[47] << 8 | f[48]) + " ";
            for (uint32_t i = 50; i < len; i++) {
                d += hex[f[i] >> 4];
                d += hex[f[i] & 15];
            }
            EXPECT_EQ(vlan, 3972);
            g_probes.push_back(d);
        };
        slot_ = &kr_veth_port_table[0];
        *slot_ = kr_veth_port_entry_t{};
        slot_->in_use = 1;
        slot_->ltl = kVm;
        slot_->dv_port_id = kDvport;
        dp_test::notify_take();
    }
    void TearDown() override
    {
        *slot_ = kr_veth_port_entry_t{};
        kr_ipdb_probe_hook = nullptr;
        l2lisp_num_act_xfaces = 0;
        kr_l2lisp_act_xfaces[0] = {};
        for (uint32_t ltl : {kVm, kOther, kXface}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            if (e != nullptr && e->valid) kr_destroy_port(ltl, nullptr);
        }
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        kr_bd_destroy(bd_, &destroyer, 0);
        kr_ipdb_exit();
        ASSERT_EQ(kr_ipdb_init(), 0);
        dp_test::notify_take();
    }
    void frame(const char *name, uint32_t src = kVm)
    {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(name), kVlan), src);
        ASSERT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1), 0u) << name;
        ctx->bd = (uint16_t)bd_;
        kr_layer2_lookup(ctx);
        drop_ctx(ctx);
    }
    static void learn(uint32_t ip, uint8_t reason)
    {
        kr_ipdb_entry_t r{};
        r.ip_addr = ip;
        r.ltl = kVm;
        r.bd = 0;
        r.reason = reason;
        kr_ipdb_learn_ip(&r);
    }
    // Each address of the IP table with its keepalive count.
    static std::vector<std::pair<uint32_t, uint8_t>> table()
    {
        std::vector<std::pair<uint32_t, uint8_t>> out;
        uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
        while (kr_ipdb_get_next_ip_table_entry(0, rec) == 0 && kr_get_le32(rec) != 0)
            out.push_back({kr_get_le32(rec), rec[KR_IPDB_REC_KA]});
        return out;
    }
    static std::vector<std::string> probes()
    {
        std::vector<std::string> out;
        out.swap(g_probes);
        return out;
    }
    static std::vector<dp_test::notice_t> notices(uint32_t type)
    {
        std::vector<dp_test::notice_t> out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == type) out.push_back(n);
        return out;
    }
    uint32_t bd_ = 0;
    kr_veth_port_entry_t *slot_ = nullptr;
};

TEST_F(IpdbAge, AnUnrefreshedAddressIsProbedThriceAndDeletedAtTheFifthPass)
{
    frame("ipdb_arp");
    ASSERT_EQ(table(), (std::vector<std::pair<uint32_t, uint8_t>>{{kArpSender, 0}}));
    dp_test::notify_take();
    const std::vector<size_t> want_probes = {0, 1, 1, 1};
    for (size_t pass = 0; pass < want_probes.size(); pass++) {
        EXPECT_EQ(kr_ipdb_timer_notify(0), 0u);
        EXPECT_EQ(probes().size(), want_probes[pass]) << "pass " << pass + 1;
        EXPECT_EQ(table(), (std::vector<std::pair<uint32_t, uint8_t>>{{kArpSender, (uint8_t)(pass + 1)}}));
    }
    EXPECT_TRUE(notices(KR_DP_NOTIFY_IPDB_QUERY).empty());
    EXPECT_EQ(kr_ipdb_timer_notify(0), 0u);
    EXPECT_TRUE(probes().empty());
    EXPECT_TRUE(table().empty());
    std::vector<dp_test::notice_t> all = dp_test::notify_take();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].type, KR_DP_NOTIFY_IPDB);
    EXPECT_EQ(all[0].data[KR_IPDB_NTF_OPCODE], KR_IPDB_OP_DELETE);
    EXPECT_EQ(kr_get_le32(&all[0].data[KR_IPDB_NTF_IP]), kArpSender);
    EXPECT_EQ(all[1].type, KR_DP_NOTIFY_IPDB_QUERY);
    ASSERT_EQ(all[1].data.size(), 12u);
    EXPECT_EQ(kr_get_le32(&all[1].data[0]), 1u);
    EXPECT_EQ(kr_get_le32(&all[1].data[4]), kDvport);
    EXPECT_EQ(kr_get_le32(&all[1].data[8]), 0u);
}

TEST_F(IpdbAge, DhcpsAddressesAreNeverProbedAndAFrameStartsTheCountAgain)
{
    learn(0x0a140050, KR_IPDB_REASON_DHCPS);
    frame("ipdb_arp");
    for (int pass = 0; pass < 3; pass++) EXPECT_EQ(kr_ipdb_timer_notify(0), 0u);
    EXPECT_EQ(probes().size(), 2u);
    frame("ipdb_arp");
    for (int pass = 0; pass < 4; pass++) EXPECT_EQ(kr_ipdb_timer_notify(0), 0u);
    EXPECT_EQ(probes().size(), 3u) << "counted from 0 again: passes 2 to 4";
    const auto t = table();
    ASSERT_EQ(t.size(), 2u);
    for (const auto &[ip, ka] : t) EXPECT_EQ(ka, ip == kArpSender ? 4 : 0) << std::hex << ip;
    EXPECT_TRUE(notices(KR_DP_NOTIFY_IPDB_QUERY).empty());
}

// The probe of a segment whose encapsulation is the overlay's: the 42-byte
// request handed to kr_vxlan_encap_local_pkt, to the machine's MAC.
TEST_F(IpdbAge, TheProbeOfASegment)
{
    frame("ipdb_arp");
    kr_ipdb_timer_notify(0);
    kr_ipdb_timer_notify(0);
    const std::vector<std::string> got = probes();
    ASSERT_EQ(got.size(), 1u);
    uint8_t fixed[6];
    ASSERT_EQ(kr_get_card_fixed_mac_address(2, fixed), 0);
    char src[13];
    snprintf(src, sizeof src, "%02x%02x%02x%02x%02x%02x", fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
    const std::string want = std::to_string(kSegment) + " " + "005056002005" + src + "0806" + "0001" + "0800" + "06" +
                             "04" + "0001" + src + "00000000" + "000000000000" + "0a140006";
    EXPECT_EQ(got[0], want);
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string hex = got[0].substr(got[0].find(' ') + 1);
    const std::string cmd = "/usr/bin/python3 -c \"from scapy.all import Ether, ARP; p = Ether(bytes.fromhex('" + hex +
                            "')); print(p.dst, p[ARP].op, p[ARP].psrc, p[ARP].hwdst, p[ARP].pdst)\" 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    if (out.empty()) GTEST_SKIP() << "python3-scapy is not installed";
    EXPECT_EQ(out, "00:50:56:00:20:05 1 0.0.0.0 00:00:00:00:00:00 10.20.0.6\n");
}

// Operation 501: 20 bytes are two answers and four bytes left over; an
// answer for a dvport that is no connected virtual port is skipped.
TEST_F(IpdbAge, TheSupervisorsAnswers)
{
    uint8_t buf[20] = {};
    kr_put_le32(buf + 0, kDvport);
    kr_put_le32(buf + 4, 0x0a140061);
    kr_put_le32(buf + 8, 9999);
    kr_put_le32(buf + 12, 0x0a140062);
    kr_put_le32(buf + 16, 0x0a140063);
    uint32_t len = sizeof buf;
    EXPECT_EQ(kr_ipdb_dov_resp_port_info(0, buf, &len), 0u);
    EXPECT_EQ(table(), (std::vector<std::pair<uint32_t, uint8_t>>{{0x0a140061, 0}}));
    uint8_t rec[KR_IPDB_RECORD_SIZE] = {};
    ASSERT_EQ(kr_ipdb_get_next_ip_table_entry(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + KR_IPDB_REC_LTL), kVm);
    EXPECT_EQ(kr_get_le32(rec + KR_IPDB_REC_BD), bd_);
    EXPECT_EQ(kr_ipdb_dov_resp_port_info(0, nullptr, &len), 2u);
    EXPECT_EQ(kr_ipdb_dov_resp_port_info(0, buf, nullptr), 2u);
}

}  // namespace
