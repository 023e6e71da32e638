// DHCP snooping on the frame path: client frames from a port through the
// scheduler (its port ingress stage real), judged by the real stage 3,
// flooded by the real stage 18 and sent by a recording stage 30. A DISCOVER reaches
// the trusted ports only, with option 82 when the switch adds it; one whose
// option-82 copy cannot be made is sent nowhere, and no packet is left
// behind.
#include <map>

#include "dhcp_test_util.h"
#include "krbd.h"
#include "krflood.h"
#include "krpixmtable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"

using namespace dhcp_test;

namespace {

constexpr uint16_t kVlan = 10;
constexpr uint32_t kUplink = 20, kUntrusted = 50, kTrusted = 60, kClient = 70;

// The map is ordered by destination, so the LTLs come out in ascending order. The expected lists
// in the test must be written in the same order, 20 before 60.
std::map<uint32_t, std::vector<Bytes>> g_sent;   // the frames each destination was handed
uint32_t g_bd = 0;

// Runs as stage 7 and sends each packet to the flood list of the test's domain, which stage 18
// then spreads over the members.
uint32_t decide_flood(kr_packet_ctx_t *ctx)
{
    ctx->dest_ltl = KR_BD_FLOOD_LTL(g_bd);
    return KR_STAGE_CONTINUE;
}
// Stage 30 does its work in the list function, so its function for single packets only lets them
// go on.
uint32_t pass(kr_packet_ctx_t *) { return KR_STAGE_CONTINUE; }
// Owns the packets it takes off the list: each is copied into g_sent and then freed. A frame whose
// destination is 0 is freed without being recorded.
uint32_t send_list(kr_packet_ctx_t *ctx)
{
    while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(ctx->pktlist, nullptr)) {
        Bytes f(kr_platform_packet_length(p));
        vmk_PktCopyBytesOut(f.data(), (uint32_t)f.size(), 0, p);
        if (ctx->dest_ltl != 0) g_sent[ctx->dest_ltl].push_back(std::move(f));
        kr_platform_free_packet(p);
    }
    // The packet has been freed above, so the context must not keep pointing at it.
    ctx->platform_pkt = nullptr;
    return 0;
}

// Fixture for one VLAN with an uplink trunk and three access ports, of which one is trusted. Four
// stages are registered, and stage 0 stays as it was.
class DhcpOnTheFramePath : public DhcpFrames {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DhcpFrames::SetUp());
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = kVlan;
        info.swbd = kVlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        g_bd = info.hwbd;
        for (uint32_t ltl : {kUntrusted, kTrusted, kClient}) {
            kr_port_entry_t *e = port(ltl);
            ASSERT_NE(e, nullptr);
            e->port_mode = KR_PORT_MODE_ACCESS;
            e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
            e->native_vlan = kVlan;
            e->cbl_state = 1;
        }
        kr_get_valid_port_entry(kTrusted)->dhcps_flags |= KR_DHCPS_PORT_DHCP_TRUSTED;
        kr_port_entry_t *up = port(kUplink);
        ASSERT_NE(up, nullptr);
        up->port_mode = KR_PORT_MODE_TRUNK;
        // Whatever trunk state an earlier test left is dropped first, then VLAN 10 is set to
        // forward.
        kr_free_trunk_cbl_state(kUplink);
        kr_set_trunk_cbl_state(kUplink, kVlan, 1);
        kr_pixm_clear_list_entry(KR_BD_FLOOD_LTL(g_bd));
        // The client's own port is a member of the flood list too, yet no row expects a frame back
        // on it.
        for (uint32_t m : {kUplink, kUntrusted, kTrusted, kClient})
            ASSERT_EQ(kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(g_bd), m), 0) << m;
        // Snooping on the VLAN: stage 3 for its frames.
        kr_dhcps_vlan_policy_table_ptr->dhcp_snoop_enable = 1;
        kr_dhcps_vlan_policy_table_ptr->dhcp_vlan_enable[kVlan] = 1;
        // The VLAN's policy alone does not bring frames to stage 3. The domain's stage mask has to
        // ask for it as well.
        kr_bd_table[g_bd].stage_mask |= 1u << 3;
        // The loop starts at 1, so the port's ingress stage 0 remains registered while all others
        // make room for the four below.
        for (uint32_t s = 1; s < KR_MAX_STAGES; s++) kr_sched_deregister_stage(s);
        kr_sched_register_stage(3, "Ingress DHCP", kr_ingress_dhcps, kr_ingress_dhcps_list, nullptr);
        kr_sched_register_stage(7, "Decide", decide_flood, nullptr, nullptr);
        kr_sched_register_stage(18, "Flood", kr_flood_stage, nullptr, nullptr);
        kr_sched_register_stage(30, "Send", pass, send_list, nullptr);
        kr_sched_control.persist_enabled.store(0);
    }
    void TearDown() override
    {
        // A failed ASSERT can leave the test body before it disarms the injected failure, so it is
        // done here again.
        vmksim_FailClear();
        // g_bd is still 0 when SetUp stopped before the domain was made, and there is then nothing
        // to clear or destroy.
        if (g_bd != 0) {
            kr_pixm_clear_list_entry(KR_BD_FLOOD_LTL(g_bd));
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(g_bd, &destroyer, 0);
        }
        g_bd = 0;
        kr_free_trunk_cbl_state(kUplink);
        kr_cache_cleanup();
        // SetUp replaced the scheduler's stages, so it is shut down and started again before the
        // next test.
        kr_scheduler_exit();
        kr_scheduler_init();
        DhcpFrames::TearDown();
    }
};

TEST_F(DhcpOnTheFramePath, ADiscoverReachesTheTrustedPortsOnly)
{
    struct Case {
        const char *name;
        const char *fixture;
        bool global_opt82;
        bool copy_fails;
        std::vector<uint32_t> reached;
        int growth;
    };
    // Option 82 adds 106 bytes to every copy that is sent. In the rows that reach no port the
    // growth is not looked at. The uplink is reached although it is not marked as trusted.
    const Case cases[] = {
        {"ciaddr 0.0.0.0", "discover", false, false, {kUplink, kTrusted}, 0},
        {"with option 82", "discover", true, false, {kUplink, kTrusted}, 106},
        {"option 82's copy fails", "discover", true, true, {}, 0},
        {"ciaddr 10.0.0.5", "discover_ciaddr", false, false, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_sent.clear();
        dp_test::log_clear();
        uint8_t on = c.global_opt82;
        ASSERT_EQ(kr_dhcps_enable_global_opt82(0, &on), 0u);
        const Bytes in = fixture(c.fixture);
        // Counted before the packet is made, so the count at the end must be the same whether the
        // frame was sent, dropped or lost.
        const uint64_t live = vmksim_PktLiveCount();
        // The statistic runs on over the rows, so only its increase is compared.
        const uint64_t lost = kr_sched_stat(KR_STAT_STAGE_LOST_PKTS);
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(in.data(), (uint32_t)in.size(), (uint32_t)in.size(), 0),
                                    nullptr);
        // Armed just before the run, and only for the function that makes the roomier copy for
        // option 82.
        if (c.copy_fails) vmksim_FailNext("vmk_PktPartialCopyWithHeadroom", VMK_NO_MEMORY);
        kr_sched_packet_list(kClient, list, 0, -1);
        vmk_PktListFree(list);
        vmksim_FailClear();
        std::vector<uint32_t> reached;
        for (const auto &[dest, frames] : g_sent) {
            reached.push_back(dest);
            ASSERT_EQ(frames.size(), 1u) << dest;
            EXPECT_EQ(frames[0].size(), in.size() + c.growth) << dest;
            // The UDP checksum covers the added option, so it must be right again in each frame
            // sent.
            EXPECT_TRUE(udp_sum_ok(frames[0])) << dest;
        }
        EXPECT_EQ(reached, c.reached);
        EXPECT_EQ(vmksim_PktLiveCount(), live) << "no packet is left behind";
        if (c.copy_fails) {
            EXPECT_EQ(dp_test::log_count("DHCPS_COPY_PACKET_FAIL"), 1);
            EXPECT_EQ(kr_sched_stat(KR_STAT_STAGE_LOST_PKTS), lost + 1) << "the scheduler found the context empty";
        }
    }
}

}  // namespace
