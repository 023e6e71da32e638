// The segments' multicast groups: notification 28 as the agent gets it, the
// repeated joins on the driven clock (their ticks, a second start, a stop
// before the first), and the two questions about overlay groups, the report
// question with frames through the header parser.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "krbd.h"
#include "krl2mcasttable.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krpacket.h"
#include "krplatform_vmk.h"
#include "krport_link.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "unit/helper_world.h"
#include "unit/host_env.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

constexpr uint32_t kA = 100, kVnic = 60;
constexpr uint32_t kIfIp = 0x0A010101;   // 10.1.1.1
constexpr uint32_t kGroup = 0xEF010101;  // 239.1.1.1
constexpr uint16_t kIfVlan = 30;

uint32_t g_devices[KR_MAX_LTL + 1];

class Igmp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .destroy_ports = true, .check_clean = true, .overlay = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        dp_test::notify_tap_start();
        saved_debug_ = kr_debug_print_krlisp;
        kr_debug_print_krlisp |= KR_LVL_DEBUG;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_krlisp = saved_debug_;
        for (uint32_t h : bds_) {
            uint8_t d[4];
            kr_put_le32(d, KR_BD_CREATOR_AGENT);
            kr_destroy_hwbd(h, d);
        }
        dp_test::host_stop();
        dp_test::dp_stop();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        vmksim_ClockUseReal();
    }
    // The multicast interface: a host kernel NIC at LTL kA on its native VLAN, 10.1.1.1.
    static void interface()
    {
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(kA, t), 0);
        g_devices[kA] = dp_test::host_port(VMKSIM_PORT_VMKNIC, "vmk" + std::to_string(kA));
        ASSERT_NE(g_devices[kA], 0u);
        ASSERT_EQ(kr_set_port_platform_device(kA, &g_devices[kA]), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(kA);
        e->automac_learning_disable = 1;
        e->native_vlan = kIfVlan;
        e->cp_info.native_vlan = kIfVlan;   // the configured one, which the overlay asks for
        kr_put_le32(t, 1);
        ASSERT_EQ(kr_set_port_admin_state(kA, t), 0);
        ASSERT_EQ(kr_l2lisp_set_interface(kA, t), 0);
        uint8_t r[KR_L2LISP_SET_IP_SIZE] = {};
        kr_put_le32(r, kIfIp);
        ASSERT_EQ(kr_l2lisp_set_xface_ip(kA, r), 0u);
        ASSERT_EQ(l2lisp_num_act_xfaces, 1u);
    }
    // A segment domain in multicast mode with 'group' and no port.
    uint32_t segment(uint32_t swbd, uint32_t group)
    {
        kr_bd_info_t seg{};
        seg.vdc = 1;
        seg.swbd = swbd;
        seg.segment_id = 9000 + swbd;
        seg.group_ip = group;
        seg.bd_type = KR_BD_TYPE_SEGMENT;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &seg), 0u);
        bds_.push_back(seg.hwbd);
        return seg.hwbd;
    }
    static std::vector<dp_test::notice_t> igmp_notices()
    {
        std::vector<dp_test::notice_t> out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == KR_DP_NOTIFY_LISP_IGMP) out.push_back(n);
        return out;
    }
    // One tick of the join timer: a second on the driven clock, then the helper world's run.
    static void tick()
    {
        ASSERT_TRUE(vmksim_ClockAdvance(1000000));
        ASSERT_TRUE(dp_test::helper_world_drained());
    }
    static int joins_sent(uint32_t h) { return dp_test::log_count("Sending IGMP Join for bd " + std::to_string(h)); }
    static bool listed(uint32_t h) { return kr_int32_list_find(&kr_vxlan_igmp_join_bd_list, h) == 1; }

    std::vector<uint32_t> bds_;
    uint32_t saved_debug_ = 0;
};

// The payload as the agent reads it: three words in the host's own order.
std::vector<uint8_t> host_words(uint32_t a, uint32_t b, uint32_t c)
{
    const uint32_t w[3] = {a, b, c};
    std::vector<uint8_t> out(sizeof w);
    memcpy(out.data(), w, sizeof w);
    return out;
}

TEST_F(Igmp, NotificationTwentyEight)
{
    // No active interface: the request goes nowhere.
    kr_lisp_igmp_operation(0, kGroup, 0);
    EXPECT_TRUE(igmp_notices().empty());
    EXPECT_EQ(dp_test::log_count("VXLAN_MCAST_XFACE kr_lisp_igmp_operation: Couldnt join Mcast GrpIP 239.1.1.1.No "
                                 "L2 LISP xface."),
              1);
    // An explicit address needs no interface.
    kr_lisp_igmp_operation(1, kGroup, kIfIp);
    auto n = igmp_notices();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].data, host_words(1, 0xEF010101, 0x0A010101));
    EXPECT_EQ(n[0].data, (std::vector<uint8_t>{1, 0, 0, 0, 0x01, 0x01, 0x01, 0xEF, 0x01, 0x01, 0x01, 0x0A}));

    ASSERT_NO_FATAL_FAILURE(interface());
    dp_test::notify_take();
    struct Case {
        const char *what;
        uint32_t op, group, source;
        std::vector<uint8_t> want;
        const char *trace;
    } cases[] = {
        {"a join on the multicast interface's address", 0, kGroup, 0, host_words(0, kGroup, kIfIp),
         "kr_lisp_igmp_operation: Sent IGMP Join for Group 239.1.1.1 on Interface IP 10.1.1.1"},
        {"a leave on another address", 1, 0xEF000009, 0x0A000002, host_words(1, 0xEF000009, 0x0A000002),
         "Sent IGMP Leave for Group 239.0.0.9 on Interface IP 10.0.0.2"},
        {"only the operation's low byte", 0x101, kGroup, 0, host_words(1, kGroup, kIfIp), "Sent IGMP Leave"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dp_test::log_clear();
        kr_lisp_igmp_operation(c.op, c.group, c.source);
        n = igmp_notices();
        ASSERT_EQ(n.size(), 1u);
        EXPECT_EQ(n[0].data, c.want);
        EXPECT_EQ(dp_test::log_count(c.trace), 1);
    }
    // A notification that cannot be queued is reported, not announced as sent.
    dp_test::notify_refuse(true);
    dp_test::log_clear();
    kr_lisp_igmp_operation(0, kGroup, 0);
    dp_test::notify_refuse(false);
    EXPECT_TRUE(igmp_notices().empty());
    EXPECT_EQ(dp_test::log_count("Sent IGMP"), 0);
    EXPECT_EQ(dp_test::log_count("VXLAN_NOTIFY_FAIL"), 1);
}

TEST_F(Igmp, JoinsFallOnTheirTicks)
{
    ASSERT_NO_FATAL_FAILURE(interface());
    const uint32_t h = segment(900, kGroup), other = segment(901, 0xEF000002);
    kr_lisp_igmp_join_start(h);
    kr_lisp_igmp_join_start(h);   // pending already: the schedule stands
    EXPECT_TRUE(listed(h));
    EXPECT_EQ(kr_vxlan_igmp_joins_left(h), 6u);
    const uint32_t saved_mc = kr_debug_print_krl2mcasttable;
    kr_debug_print_krl2mcasttable |= KR_LVL_DEBUG;
    std::vector<int> at;
    for (int t = 1; t <= 16; t++) {
        const int before = joins_sent(h);
        ASSERT_NO_FATAL_FAILURE(tick());
        if (joins_sent(h) > before) at.push_back(t);
        if (t == 1) kr_lisp_igmp_join_start(h);   // nor does it after the first tick
        if (t == 12) {
            EXPECT_TRUE(listed(h)) << "one join to go";
        }
        if (t == 13) {
            EXPECT_FALSE(listed(h)) << "the sixth join leaves the list";
            EXPECT_EQ(dp_test::log_count("Done with sending the IGMP Joins,removing bd " + std::to_string(h)), 1);
        }
    }
    EXPECT_EQ(at, (std::vector<int>{3, 5, 7, 9, 11, 13}));
    // Each a query asked of the snooping on the interface's port and native VLAN.
    EXPECT_EQ(dp_test::log_count("send_query: for VLAN 30, LTL 100 "), 6);
    kr_debug_print_krl2mcasttable = saved_mc;
    EXPECT_EQ(kr_vxlan_igmp_joins_left(h), 0u);

    // Stopped before its first join: none is sent, and a new start begins afresh.
    dp_test::log_clear();
    kr_lisp_igmp_join_start(other);
    ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_NO_FATAL_FAILURE(tick());
    kr_lisp_igmp_join_stop(other);
    EXPECT_FALSE(listed(other));
    for (int t = 0; t < 14; t++) ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(joins_sent(other), 0);
    kr_lisp_igmp_join_start(other);
    EXPECT_EQ(kr_vxlan_igmp_joins_left(other), 6u);
    for (int t = 0; t < 13; t++) ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(joins_sent(other), 6);
    EXPECT_EQ(joins_sent(h), 0) << "its joins were done";

    // Domains that are not in use are refused.
    dp_test::log_clear();
    for (uint32_t bad : {0u, 4000u, 4102u, 0xFFFFFFFFu}) {
        kr_lisp_igmp_join_start(bad);
        kr_lisp_igmp_join_stop(bad);
        EXPECT_EQ(dp_test::log_count("VXLAN_IGMP_JOIN_FAIL NULL BDP(" + std::to_string((int)bad) + ")"), 1) << bad;
        EXPECT_EQ(dp_test::log_count("VXLAN_JOIN_TIMER NULL BDP(" + std::to_string((int)bad) + ")"), 1) << bad;
        EXPECT_FALSE(listed(bad));
    }
}

// A due join with no interface is not sent but still counts.
TEST_F(Igmp, JoinsWithoutAnInterfaceCount)
{
    const uint32_t h = segment(900, kGroup);
    kr_lisp_igmp_join_start(h);
    for (int t = 0; t < 13; t++) ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(joins_sent(h), 6);
    EXPECT_FALSE(listed(h));
    EXPECT_EQ(dp_test::log_count("No L2 LISP intf to join multicast groups on"), 6);
}

// A stop with joins pending and a new start: the new overlay has none
// pending, its timer runs, and a start gives the full six again.
TEST_F(Igmp, RestartForgetsPendingJoins)
{
    const uint32_t h = segment(900, kGroup);
    kr_lisp_igmp_join_start(h);
    for (int t = 0; t < 4; t++) ASSERT_NO_FATAL_FAILURE(tick());
    ASSERT_EQ(joins_sent(h), 1);
    kr_lisp_exit();
    ASSERT_EQ(kr_lisp_init(), 0u);
    EXPECT_EQ(kr_vxlan_igmp_joins_left(h), 0u);
    EXPECT_FALSE(listed(h));
    dp_test::log_clear();
    kr_lisp_igmp_join_start(h);
    EXPECT_TRUE(listed(h));
    for (int t = 0; t < 15; t++) ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_EQ(joins_sent(h), 6);
    EXPECT_FALSE(listed(h));
}

// A frame of 64 bytes as the host hands it over, untagged: Ethernet, IPv4 with
// the Router Alert option, and the 8-byte IGMP message 'type' for 'group';
// 'proto' replaces IGMP's number.
std::vector<uint8_t> igmp_frame(uint8_t type, uint32_t group, uint8_t proto = 2)
{
    std::vector<uint8_t> f = {0x01, 0x00, 0x5e, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x08, 0x00,
                              0x46, 0xc0, 0x00, 32,   0x00, 0x01, 0x00, 0x00, 0x01, proto, 0x00, 0x00,
                              10,   0,    0,    9,    239,  1,    1,    1,    0x94, 0x04,  0x00, 0x00,
                              type, 0,    0,    0,    0,    0,    0,    0};
    kr_put_be32(&f[42], group);
    f.resize(64, 0);
    return f;
}

TEST_F(Igmp, OverlayGroupQuestions)
{
    ASSERT_NO_FATAL_FAILURE(interface());
    const uint32_t h = segment(900, kGroup);
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(kVnic, t), 0);
    EXPECT_EQ(kr_l2lisp_is_l2lisp_group_ip(kGroup), 1);
    EXPECT_EQ(kr_l2lisp_is_l2lisp_group_ip(0xEF010102), 0);
    EXPECT_EQ(kr_l2lisp_is_l2lisp_group_ip(0), 0) << "the group of a domain without one";

    struct Case {
        const char *what;
        uint16_t vlan;
        std::vector<uint8_t> frame;
        int want;
    } cases[] = {
        {"a version 2 report on the interface's VLAN", kIfVlan, igmp_frame(0x16, kGroup), 1},
        {"a leave", kIfVlan, igmp_frame(0x17, kGroup), 1},
        {"a version 2 report on another VLAN", 31, igmp_frame(0x16, kGroup), 0},
        {"a version 3 report", kIfVlan, igmp_frame(0x22, kGroup), 0},
        {"a query", kIfVlan, igmp_frame(0x11, kGroup), 0},
        {"a report for a group of no segment", kIfVlan, igmp_frame(0x16, 0xEF010102), 0},
        {"type 0x16 in a UDP datagram", kIfVlan, igmp_frame(0x16, kGroup, 17), 0},
    };
    for (const Case &c : cases) {
        vmk_PktHandle *pkt = vmksim_PktCreate(c.frame.data(), (uint32_t)c.frame.size(), ~0u, 0);
        ASSERT_NE(pkt, nullptr);
        auto ctx = std::make_unique<kr_packet_ctx_t>();
        memset(static_cast<void *>(ctx.get()), 0, sizeof *ctx);
        kr_init_packet_context(ctx.get());
        kr_packet_take(ctx.get(), pkt);
        ctx->src_ltl = kVnic;
        ctx->vlan = c.vlan;
        EXPECT_EQ(kr_l2lisp_is_igmp_rep_for_l2lisp_group(ctx.get()), c.want) << c.what;
        kr_platform_free_packet(ctx->platform_pkt);
    }

    uint8_t d[4];
    kr_put_le32(d, KR_BD_CREATOR_AGENT);
    kr_destroy_hwbd(h, d);
    bds_.clear();
    EXPECT_EQ(kr_l2lisp_is_l2lisp_group_ip(kGroup), 0) << "the domain is gone";
}

}  // namespace
