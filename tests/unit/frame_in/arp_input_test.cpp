// ARP input, stage 1, on scapy's frames (tests/fixtures/frame_in/
// make_arp_frames.py) through the real parse: requests on overlay ports
// answered for the locator, and what is learnt on which VLAN, with the
// overlay's interfaces and a layer-3 service interface in their tables; the
// injected request of a segment, byte by byte.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "dravik_inject.h"
#include "frame_env.h"
#include "kr_host_ports.h"
#include "kr_bytes.h"
#include "krporttable.h"
#include "krarp.h"
#include "krlisp.h"
#include "krbd.h"
#include "krdpa_contract.h"
#include "krparse.h"
#include "krsched.h"
#include "krsdp_l3.h"
#include "unit/dp_notify_tap.h"
#include "vmksim.h"

namespace {

using namespace frame_test;
using Mac = std::array<uint8_t, 6>;

constexpr uint32_t kVm = 62, kOverlayPort = 63, kOverlayXface = 64, kL3Xface = 65;
constexpr uint16_t kPlain = 130, kRloc = 131, kOverlayIf = 132, kL3Service = 133;
constexpr uint32_t kSender = 0x0a1e0005, kTarget = 0x0a1e0001;
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x30, 0x05}, kNewMac = {0x00, 0x50, 0x56, 0x00, 0x30, 0x0a};
const Mac kIntMac = {0x02, 0x00, 0x0c, 0x00, 0x0f, 0x82};

struct Reply {
    uint32_t ltl, sip, tip, vlan;
    Mac smac, dmac;
    bool operator==(const Reply &) const = default;
};
std::vector<Reply> g_replies;

class ArpInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dp_test::notify_tap_start();
        // The wheel of the sticky entries, which never ticks here.
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        for (uint16_t vlan : {kPlain, kRloc, kOverlayIf, kL3Service, (uint16_t)KR_ARP_OVERLAY_VLAN}) {
            const uint32_t bd = make_bd(1000 + vlan, vlan, 0);
            ASSERT_NE(bd, 0u) << vlan;
            bd_[vlan] = bd;
        }
        ASSERT_NE(make_port(kVm, KR_PORT_MODE_TRUNK, kPlain), nullptr);
        ASSERT_NE(make_port(kOverlayPort, KR_PORT_MODE_ACCESS, KR_ARP_OVERLAY_VLAN), nullptr);
        kr_get_ltl_port_entry(kOverlayPort)->is_lisp = 1;
        kr_lisp_cfg.rloc_vlan = kRloc;
        // An active overlay interface whose port's VLAN is kOverlayIf.
        ASSERT_NE(make_port(kOverlayXface, KR_PORT_MODE_ACCESS, kOverlayIf), nullptr);
        kr_l2lisp_act_xfaces[0].ltl = kOverlayXface;
        l2lisp_num_act_xfaces = 1;
        // A layer-3 service interface whose port's VLAN is kL3Service.
        ASSERT_NE(make_port(kL3Xface, KR_PORT_MODE_ACCESS, kL3Service), nullptr);
        services_ = {};
        services_.xface[0].ltl = kL3Xface;
        services_.count = 1;
        kr_vns_sdp_l3_xface_table = &services_;
        memcpy(kr_lisp_cfg.int_mac, kIntMac.data(), 6);
        g_replies.clear();
        kr_arp_reply_hook = [](uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                               const uint8_t *dmac) {
            Reply r{ltl, sip, tip, vlan, {}, {}};
            memcpy(r.smac.data(), smac, 6);
            memcpy(r.dmac.data(), dmac, 6);
            g_replies.push_back(r);
        };
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        kr_arp_reply_hook = nullptr;
        kr_vns_sdp_l3_xface_table = nullptr;
        l2lisp_num_act_xfaces = 0;
        kr_l2lisp_act_xfaces[0].ltl = 0;
        for (uint32_t ltl : {kVm, kOverlayPort, kOverlayXface, kL3Xface}) {
            kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
            if (e != nullptr && e->valid) kr_destroy_port(ltl, nullptr);
        }
        for (const auto &[vlan, bd] : bd_) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(bd, &destroyer, 0);
        }
        kr_arp_exit_global_info();
        dp_test::notify_take();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
    }
    // One frame from 'src' on 'vlan' through stage 1; its result.
    uint32_t input(const char *frame, uint32_t src, uint16_t vlan)
    {
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(pcap_frame(frame), vlan), src);
        EXPECT_EQ(kr_packet_parse_basic(ctx, kr_get_ltl_port_entry(src), 0, -1), 0u) << frame;
        ctx->bd = (uint16_t)bd_[vlan];
        ctx->vlan = vlan;
        const uint32_t rc = kr_arp_input(ctx);
        drop_ctx(ctx);
        return rc;
    }
    // The entry of the sender in the VLAN's table: op 442's status, flags and MAC.
    std::pair<uint32_t, Mac> entry(uint16_t vlan, uint32_t ip = kSender)
    {
        uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
        kr_put_le32(rec + KR_ARPE_IP, ip);
        const uint32_t st = kr_arp_get_entry(bd_[vlan], rec);
        Mac m;
        memcpy(m.data(), rec + KR_ARPE_MAC, 6);
        return {st, m};
    }
    lltable *table(uint16_t vlan) { return static_cast<lltable *>(kr_bd_table[bd_[vlan]].arp_table); }
    std::map<uint16_t, uint32_t> bd_;
    kr_vns_sdp_l3_xface_table_t services_{};
    uint64_t live_ = 0;
};

TEST_F(ArpInput, WhatIsAnsweredAndWhatIsLearnt)
{
    struct Case {
        const char *what, *frame;
        uint32_t src;
        uint16_t vlan;
        uint32_t result;
        bool learnt, replied;
    };
    const Case cases[] = {
        {"a request on an overlay port", "arp_request", kOverlayPort, KR_ARP_OVERLAY_VLAN, 1, false, true},
        {"a gratuitous request on an overlay port", "arp_garp", kOverlayPort, KR_ARP_OVERLAY_VLAN, 1, false, false},
        {"a reply on an ordinary VLAN", "arp_reply", kVm, kPlain, 0, false, false},
        {"a request on an ordinary VLAN", "arp_request", kVm, kPlain, 0, false, false},
        {"a reply on the locator's VLAN", "arp_reply", kVm, kRloc, 0, true, false},
        {"a reply from sender 0 on the locator's VLAN", "arp_reply_zero", kVm, kRloc, 0, false, false},
        {"opcode 3 on the locator's VLAN", "arp_op3", kVm, kRloc, 0, false, false},
        {"a request on the locator's VLAN", "arp_request", kVm, kRloc, 0, false, false},
        {"a request on an overlay interface's VLAN", "arp_request", kVm, kOverlayIf, 0, true, false},
        {"a reply on an overlay interface's VLAN", "arp_reply", kVm, kOverlayIf, 0, true, false},
        {"a gratuitous request on a layer-3 service VLAN", "arp_garp", kVm, kL3Service, 0, true, false},
        {"a request on a layer-3 service VLAN", "arp_request", kVm, kL3Service, 0, false, false},
        {"IPv4 on the locator's VLAN", "arp_ipv4", kVm, kRloc, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_replies.clear();
        EXPECT_EQ(input(c.frame, c.src, c.vlan), c.result);
        const auto [status, mac] = entry(c.vlan);
        EXPECT_EQ(status, c.learnt ? 0u : 4u);
        if (c.learnt) {
            EXPECT_EQ(mac, kVmMac);
            EXPECT_EQ(lltable_del_entry(table(c.vlan), kSender, 0, 0), 1);
        }
        if (c.replied) {
            // For the locator whatever the target: its internal MAC, VLAN 3970.
            EXPECT_EQ(g_replies, (std::vector<Reply>{{dravik_get_l2arp_ltl(), kTarget, kSender, KR_ARP_OVERLAY_VLAN, kIntMac, kVmMac}}));
        } else {
            EXPECT_TRUE(g_replies.empty());
        }
    }
}

TEST_F(ArpInput, AStaticEntryKeepsItsMacAndAStickyOneIsRestartedByAnyAnswer)
{
    uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
    kr_put_le32(rec + KR_ARPE_IP, kSender);
    ASSERT_EQ(lltable_add_entry(table(kRloc), kSender, kVmMac.data()), 1);
    EXPECT_EQ(input("arp_reply_moved", kVm, kRloc), 0u);
    EXPECT_EQ(entry(kRloc).second, kVmMac) << "a static entry keeps its MAC";
    // Made sticky by an application, its countdown goes back to 3 all the same.
    uint8_t mac[6];
    int owner = 0;
    lltable *t = table(kRloc);
    EXPECT_EQ(kr_arp_sticky_resolve(kVm, 0, bd_[kRloc], kSender, 1, &owner, mac), 0);
    t->lookup(t, 0, kSender)->asked = 0;
    EXPECT_EQ(input("arp_reply_moved", kVm, kRloc), 0u);
    EXPECT_EQ(t->lookup(t, 0, kSender)->asked, KR_ARP_STICKY_REFRESHES);
    EXPECT_EQ(entry(kRloc).second, kVmMac);
    // Its neighbour answering a refresh with the same MAC: the refresh is
    // cleared, the countdown back to 3 and the timer running again, or the
    // next expiry would be its last.
    llentry *e = t->lookup(t, 0, kSender);
    e->asked = 0;
    e->flags |= LLE_REFRESH;
    kr_arp_in_lltable_sticky_timer_stop(e);
    EXPECT_EQ(input("arp_reply", kVm, kRloc), 0u);
    EXPECT_EQ(e->asked, KR_ARP_STICKY_REFRESHES);
    EXPECT_EQ(e->flags & LLE_REFRESH, 0);
    EXPECT_NE(e->sticky_timer.flags & AID_TIMER_ARMED, 0);
    dp_test::notify_take();
    // A learnt entry moves to the new MAC.
    ASSERT_EQ(kr_arp_sticky_del_entry(bd_[kRloc], rec, 1, &owner), 0);
    EXPECT_EQ(input("arp_reply", kVm, kRloc), 0u);
    EXPECT_EQ(input("arp_reply_moved", kVm, kRloc), 0u);
    EXPECT_EQ(entry(kRloc).second, kNewMac);
}

// The injected request of a segment: a 50-byte header left to the sender,
// then the 64-byte frame, every field in network order.
TEST(ArpEncap, TheInnerFrameByteByByte)
{
    uint8_t buf[KR_ARP_ENCAP_BUF_SIZE] = {};
    const uint8_t smac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, dmac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    struct Case {
        const uint8_t *dmac;
        const char *inner;
    };
    const Case cases[] = {
        {nullptr, "ffffffffffff021122334455080600010800060400010211223344550a000001000000000000c0a80a14"},
        {dmac, "005056010203021122334455080600010800060400010211223344550a000001000000000000c0a80a14"},
    };
    for (const Case &c : cases) {
        memset(buf, 0xEE, sizeof buf);
        memset(buf, 0, sizeof buf);
        kr_arp_encap_req_build(buf, 0x0a000001, 0xc0a80a14, smac, c.dmac);
        std::string hex;
        char two[3];
        for (uint32_t i = KR_ARP_ENCAP_HDR; i < KR_ARP_ENCAP_HDR + KR_ARP_FRAME_LEN; i++) {
            snprintf(two, sizeof two, "%02x", buf[i]);
            hex += two;
        }
        EXPECT_EQ(hex, c.inner);
        for (uint32_t i = 0; i < KR_ARP_ENCAP_HDR; i++) EXPECT_EQ(buf[i], 0) << "header byte " << i;
        for (uint32_t i = KR_ARP_ENCAP_HDR + KR_ARP_FRAME_LEN; i < sizeof buf; i++) EXPECT_EQ(buf[i], 0) << "pad " << i;
    }
}

}  // namespace
