// IP snooping's tables on a running host, as an operator sees them: the
// heaps and pools the start made (keltar show heap, show mempool), the
// security-group switches (show wqs global) and the tags of the addresses a
// tagged virtual port's frames taught the IP database (show wqs ipsgt),
// compared with golden files of tests/golden/ipsnoop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host_announcements.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using krtest::lines;
using krtest::run;

std::string golden(const std::string &name) { return krtest::read_file(std::string(KR_GOLDEN_DIR) + "/" + name); }

// A UDP frame of 100 bytes from MAC 'src' and address 10.0.0.'host' to 02:00:00:00:00:0b.
std::string udp_from(const std::string &src, uint32_t host)
{
    char ip[12];
    snprintf(ip, sizeof ip, "0a0000%02x", host);
    std::string f = "02000000000b" + src + "0800" + "450000560001000040110000" + ip + "0a000002" + "04d204d200420000";
    while (f.size() < 200) f += "00";
    return f;
}

class IpsnoopHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new krtest::running_host("ipsnoop_host_test");
        if (!host_->ready()) return;
        setup_ok_ = setup(&why_);
    }
    static void TearDownTestSuite()
    {
        kr_dpa_api_exit();
        if (host_ != nullptr) {
            EXPECT_EQ(host_->stop(), 0) << "the modules unload cleanly";
        }
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(host_->ready()) << "vmkhost did not start";
        ASSERT_TRUE(setup_ok_) << why_;
    }

    static std::string ctl(const std::string &args)
    {
        return run(std::string(KR_VMKHOSTCTL) + " --root " + host_->root() + " " + args + " 2>&1");
    }
    static std::string keltar(const std::string &args)
    {
        return run("KR_HOST_ROOT='" + host_->root() + "' " KR_KELTAR " " + args + " 2>/dev/null");
    }
    static std::string add(const std::string &args)
    {
        std::vector<std::string> out = lines(ctl("port add dvs0 " + args));
        return out.size() == 2 ? out[1] : "";
    }
    static std::vector<std::string> collect(const std::string &port)
    {
        std::vector<std::string> out;
        for (const std::string &l : lines(ctl("port collect " + port))) {
            if (l == "ok") continue;
            std::istringstream in(l);
            std::string uptime, vlan, src, hex;
            in >> uptime >> vlan >> src >> hex;
            out.push_back(hex);
        }
        return out;
    }
    // Two virtual ports and an uplink on VLAN 1, as the agent leaves them.
    static bool setup(std::string *why)
    {
        auto fail = [why](const std::string &what) {
            *why = what;
            return false;
        };
        if (ctl("portset create dvs0") != "ok\n") return fail("portset");
        a_ = add("vnic web01.eth0 mac 02:00:00:00:00:0a");
        b_ = add("vnic web02.eth0 mac 02:00:00:00:00:0b");
        u_ = add("uplink vmnic1 mac 02:00:00:00:00:0e");
        for (const std::string &p : {a_, b_, u_})
            if (p.empty() || ctl("port connect " + p) != "ok\n" || ctl("port up " + p) != "ok\n")
                return fail("port " + p);
        if (run(std::string(KR_PORT_AGENT) + " --root " + host_->root() + " access 1 49 50 18 2>&1") !=
            "49 ltl 49\n50 ltl 50\n18 ltl 18\n")
            return fail("the ports' VLAN");
        std::string settled = host_announcements::settle(
            {{a_, "02000000000a"}, {b_, "02000000000b"}}, {u_}, [](const std::string &p) { return ctl("port show " + p); },
            collect);
        if (!settled.empty()) return fail(settled);
        if (kr_dpa_api_init() != 0) return fail("the data path's device");
        return true;
    }
    static int set_state(uint8_t state, uint8_t tracking)
    {
        uint8_t rec[KR_WQS_GLOBAL_SIZE] = {state, tracking};
        return kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_CONFIG_STATE, 0, KR_DPA_COPY_IN, rec, sizeof rec, nullptr);
    }
    static int set_tag(uint32_t ltl, uint16_t sgt)
    {
        std::vector<uint8_t> rec(KR_WQS_SGT_CFG_HDR + 4, 0);
        kr_put_le16(&rec[KR_WQS_CFG_SGT], sgt);
        kr_put_le32(&rec[KR_WQS_CFG_COUNT], 1);
        kr_put_le32(&rec[KR_WQS_CFG_LTLS], ltl);
        uint32_t count = (uint32_t)rec.size();
        return kr_dpa_call_indirect1(KR_OP_WQS_SXP_SET_SGT, 0, KR_DPA_COPY_IN | KR_DPA_COUNTED, rec.data(), 0, &count);
    }

    static krtest::running_host *host_;
    static bool setup_ok_;
    static std::string why_, a_, b_, u_;
};
krtest::running_host *IpsnoopHost::host_ = nullptr;
bool IpsnoopHost::setup_ok_ = false;
std::string IpsnoopHost::why_, IpsnoopHost::a_, IpsnoopHost::b_, IpsnoopHost::u_;

// The start's heaps and pools with their sizes.
TEST_F(IpsnoopHost, HeapsAndPoolsOfTheStart)
{
    const std::vector<std::string> heaps = lines(keltar("show heap"));
    auto row = [](const std::vector<std::string> &rows, const std::string &name) {
        for (const std::string &r : rows) {
            std::istringstream in(r);
            std::string first;
            std::vector<std::string> words;
            for (std::string w; in >> w;) words.push_back(w);
            // A name of several words ends where the numbers begin.
            std::string joined;
            size_t i = 0;
            for (; i < words.size() && !isdigit((unsigned char)words[i][0]); i++) joined += (joined.empty() ? "" : " ") + words[i];
            if (joined == name) return std::vector<std::string>(words.begin() + (long)i, words.end());
        }
        return std::vector<std::string>{};
    };
    // Objs ObjBytes Denied DenBytes Min Max MaxObj
    std::vector<std::string> ipdb = row(heaps, "ipdb");
    ASSERT_EQ(ipdb.size(), 7u) << keltar("show heap");
    EXPECT_EQ(ipdb[4], "20480");
    EXPECT_EQ(ipdb[5], "102400");
    for (const char *name : {"DHCP BT", "DHCP static BT"}) {
        std::vector<std::string> h = row(heaps, name);
        ASSERT_EQ(h.size(), 7u) << name;
        EXPECT_EQ(h[4], "20480") << name;
        EXPECT_EQ(h[5], "20480") << name;
        EXPECT_EQ(h[0], "1") << name << ": the bucket array";
    }
    // OSize Pages Min Max LWM HWM Total Avail
    const std::vector<std::string> pools = lines(keltar("show mempool"));
    for (const char *name : {"DHCP snoop BT", "DHCPS SBT"}) {
        std::vector<std::string> p = row(pools, name);
        ASSERT_EQ(p.size(), 8u) << name << "\n" << keltar("show mempool");
        EXPECT_EQ(p[3], "2048") << name;
        EXPECT_GE(std::stoul(p[6]), 2048u) << name << ": all made at the start";
        EXPECT_EQ(p[6], p[7]) << name << ": every element free";
    }
}

// A fresh host's switches, then each of the other two.
TEST_F(IpsnoopHost, GlobalSwitches)
{
    EXPECT_EQ(keltar("show wqs global"), golden("show_wqs_global_00.txt"));
    ASSERT_EQ(set_state(1, 0), 0);
    EXPECT_EQ(keltar("show wqs global"), golden("show_wqs_global_10.txt"));
    ASSERT_EQ(set_state(0, 1), 0);
    EXPECT_EQ(keltar("show wqs global"), golden("show_wqs_global_01.txt"));
    ASSERT_EQ(set_state(0, 0), 0);
}

// A tagged port's frames teach the IP database its two addresses; an
// untagged port's do not. Device tracking off lists none of them (they are
// not DHCP's), on lists both with the port's tag; the feature off lists
// only that.
TEST_F(IpsnoopHost, TagsOfTheLearntAddresses)
{
    ASSERT_EQ(set_tag(49, 3001), 0);
    uint8_t tag[KR_WQS_SGT_SIZE] = {};
    ASSERT_EQ(kr_dpa_call_indirect1(KR_OP_WQS_SXP_GET_SGT, 49, KR_DPA_COPY_OUT, tag, sizeof tag, nullptr), 0);
    EXPECT_EQ(kr_get_le16(tag), 3001);
    ASSERT_EQ(ctl("port inject " + a_ + " " + udp_from("02000000000a", 1)), "ok\n");
    ASSERT_EQ(ctl("port inject " + a_ + " " + udp_from("02000000000a", 3)), "ok\n");
    ASSERT_EQ(ctl("port inject " + b_ + " " + udp_from("02000000000b", 2)), "ok\n");
    // Both of a's frames reached b: the lookup ran on them.
    for (int i = 0; i < 200 && collect(b_).size() < 2; i++) run("sleep 0.01");
    std::vector<uint8_t> rec(KR_IPDB_RECORD_SIZE, 0);
    std::vector<uint32_t> learnt;
    while (kr_dpa_call_indirect1(KR_OP_IPDB_GET_NEXT_IP_TABLE_ENTRY, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec.data(),
                                 (uint32_t)rec.size(), nullptr) == 0 &&
           kr_get_le32(rec.data()) != 0)
        learnt.push_back(kr_get_le32(rec.data()));
    EXPECT_EQ(learnt, (std::vector<uint32_t>{0x0A000001, 0x0A000003}));

    ASSERT_EQ(set_state(0, 0), 0);
    EXPECT_EQ(keltar("show wqs ipsgt"), golden("show_wqs_ipsgt_tracking_off.txt"));
    ASSERT_EQ(set_state(0, 1), 0);
    EXPECT_EQ(keltar("show wqs ipsgt"), golden("show_wqs_ipsgt_tracking_on.txt"));
    ASSERT_EQ(set_state(1, 1), 0);
    EXPECT_EQ(keltar("show wqs ipsgt"), golden("show_wqs_ipsgt_off.txt"));
    ASSERT_EQ(set_state(0, 0), 0);
}

}  // namespace
