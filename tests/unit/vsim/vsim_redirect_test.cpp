// Virtual-zone redirects through the real pipeline: frames from one port
// through kr_sched_packet_list, the real port, VLAN, MAC and bridge-domain
// tables, stages 10 and 17 among every other stage, to the transmit
// function of the port that receives them; and the port hooks and tests the
// stages rely on, on contexts of the same tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "krvsim.h"
#include "unit/frame_in/frame_env.h"
#include "unit/pcap_fixture.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

#include "vsim_zones.h"

using namespace frame_test;
using namespace vsim_test;

namespace {

// Members M and M2 of the zone, its service VM's inside and outside ports I
// and O, a virtual port X in no zone and the uplink U (a trunk): all in
// VLAN 10.
constexpr uint32_t kM = 50, kM2 = 51, kI = 52, kO = 53, kX = 54, kU = 20;
constexpr uint16_t kVlan = 10;
const uint8_t kMacMember[6] = {0x02, 0, 0, 0, 0x03, 0x01};
const uint8_t kMacMember2[6] = {0x02, 0, 0, 0, 0x03, 0x02};
const uint8_t kMacHost[6] = {0x02, 0, 0, 0, 0x0e, 0x01};
const uint8_t kMacOutsider[6] = {0x02, 0, 0, 0, 0x0e, 0x02};

std::vector<uint8_t> frame(const std::string &name)
{
    return dp_test::pcap_first_frame(std::string(KR_VSIM_FIXTURE_DIR) + "/" + name + ".pcap", true);
}

std::vector<uint32_t> g_sent;   // the port of each packet handed to a transmit function
int g_device;

uint32_t capture(uint32_t ltl, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_sent.push_back(ltl);
        kr_platform_free_packet(pkt);
    }
    return 0;
}

uint32_t g_bd = 0;

void port(uint32_t ltl, uint32_t mode)
{
    kr_port_entry_t *e = make_port(ltl, mode, kVlan);
    ASSERT_NE(e, nullptr);
    if (mode == KR_PORT_MODE_TRUNK) {
        // An uplink's set is its uplink-table row; a virtual port's is made here.
        if (!kr_ltl_is_phys(ltl)) {
            ASSERT_EQ(kr_ltl_set_port_mode(ltl, KR_PORT_MODE_TRUNK), 0);
        }
        e->port_mode = KR_PORT_MODE_TRUNK;
        kr_set_trunk_cbl_state(ltl, kVlan, 1);
        e->hw_vlan_tx_cap = 1;
    } else {
        e->cbl_state = 1;
        e->cp_info.cbl_state = 1;
    }
    e->platform_device = &g_device;
    e->transmit_list = capture;
    uint8_t rec[4];
    kr_put_le32(rec, ltl);
    ASSERT_EQ(kr_add_bd_port(g_bd, rec), 0u) << ltl;
}

uint64_t pool_in_use() { return kr_packet_pool->total_objects - kr_packet_pool->avail_objects; }
uint64_t stage_calls(uint32_t stage) { return kr_stage_stats[stage].calls.load(); }

class VzoneRedirect : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        g_bd = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(g_bd, 0u);
        for (uint32_t ltl : {kM, kM2, kI, kO, kX}) ASSERT_NO_FATAL_FAILURE(port(ltl, KR_PORT_MODE_ACCESS));
        ASSERT_NO_FATAL_FAILURE(port(kU, KR_PORT_MODE_TRUNK));
        zones_start();
    }
    static void TearDownTestSuite() { zones_stop(); }
    void SetUp() override
    {
        bridge_rtflush(&ft, 0xff, (uint16_t)g_bd);
        for (auto [mac, ltl] : {std::pair{kMacMember, kM}, {kMacMember2, kM2}, {kMacHost, kU}, {kMacOutsider, kX}})
            ASSERT_EQ(bridge_rtinsert(&ft, mac, IFBAF_STATIC, ltl, nullptr, (uint16_t)g_bd), 0);
        kr_cache_cleanup();
        g_sent.clear();
        live_ = vmksim_PktLiveCount();
        pool_ = pool_in_use();
    }
    void TearDown() override
    {
        zones_clear();
        for (uint32_t ltl : {kI, kO}) kr_get_ltl_port_entry(ltl)->cbl_state = 1;
        kr_cache_cleanup();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets leaked";
        EXPECT_EQ(pool_in_use(), pool_) << "contexts leaked";
    }
    // Runs 'frame' from 'src' through the scheduler; the ports it reached.
    static std::vector<uint32_t> send(uint32_t src, const std::vector<uint8_t> &bytes)
    {
        g_sent.clear();
        kr_cache_cleanup();
        vmk_PktList list = nullptr;
        EXPECT_EQ(kr_platform_pktlist_init(&list), 0);
        vmk_PktHandle *pkt = vmksim_PktCreate(bytes.data(), (uint32_t)bytes.size(), ~0u, 0);
        if (src == kU) kr_platform_set_hw_vlan_tag(pkt, kVlan);
        kr_platform_pktlist_enqueue(list, pkt, nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        vmk_PktListFree(list);
        kr_cache_cleanup();
        return g_sent;
    }
    uint64_t live_ = 0, pool_ = 0;
};

using Ports = std::vector<uint32_t>;

// The main roads, for zones 3, 9 and 256 alike: each case configures the
// zone, sends one frame and checks where it went and which stages ran.
TEST_F(VzoneRedirect, FramesLeaveAndEnterTheZoneThroughItsServiceVm)
{
    struct Case {
        const char *name;
        uint32_t src;
        const char *frame;
        uint8_t action;          // the zone's default action
        bool outside_forwards;   // the outside port's access VLAN state
        Ports to;
        uint64_t src_stage, dst_stage;   // runs of stage 10 / 17
    } cases[] = {
        {"member to the uplink: the inside port, stage 17 taken off", kM, "vsim_member_to_host", 0, true, {kI}, 1, 0},
        {"the same, outside port not forwarding, deny: dropped", kM, "vsim_member_to_host", 1, false, {}, 1, 0},
        {"the same, outside port not forwarding, allow: to the uplink", kM, "vsim_member_to_host", 0, false, {kU}, 1, 1},
        {"uplink to a member: the outside port", kU, "vsim_host_to_member", 0, true, {kO}, 1, 1},
        {"port in no zone to a member: the outside port", kX, "vsim_outsider_to_member", 1, true, {kO}, 1, 1},
        {"the same while not enabled, deny: dropped by stage 17", kX, "vsim_outsider_to_member", 1, false, {}, 1, 1},
        {"between two members: not redirected", kM, "vsim_member_to_member", 1, true, {kM2}, 1, 1},
        {"UDP to 4785 from a port in no zone: not redirected", kX, "vsim_outsider_ctrl_udp", 1, true, {kM}, 1, 1},
        {"a member's UDP to 4785 passes unserviced", kM, "vsim_member_ctrl_udp", 1, true, {kU}, 1, 1},
        {"a member's supervisor-link SNAP frame passes unserviced", kM, "vsim_member_snap_aipc", 1, true, {kU}, 1, 1},
        {"a member's beacon passes unserviced", kM, "vsim_member_snap_beacon", 1, true, {kU}, 1, 1},
        {"a member's other SNAP frame: the inside port", kM, "vsim_member_snap_other", 1, true, {kI}, 1, 0},
        {"from the inside port: neither stage", kI, "vsim_host_to_member", 1, true, {kM}, 0, 0},
        {"from the outside port out of the zone: stage 17 only", kO, "vsim_member_to_host", 1, true, {kU}, 0, 1},
        {"from the outside port into its zone: delivered", kO, "vsim_host_to_member", 1, true, {kM}, 0, 1},
        {"port in no zone to the uplink: untouched", kX, "vsim_outsider_to_host", 1, true, {kU}, 1, 1},
    };
    for (uint16_t id : {3, 9, 256}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string("zone ") + std::to_string(id) + ": " + c.name);
            zone_set({id, kI, kO, c.action, {kM, kM2}});
            kr_get_ltl_port_entry(kO)->cbl_state = c.outside_forwards ? 1 : 0;
            uint64_t s10 = stage_calls(10), s17 = stage_calls(17);
            EXPECT_EQ(send(c.src, frame(c.frame)), c.to);
            EXPECT_EQ(stage_calls(10) - s10, c.src_stage);
            EXPECT_EQ(stage_calls(17) - s17, c.dst_stage);
            kr_get_ltl_port_entry(kO)->cbl_state = 1;
            zones_clear();
        }
    }
}

// A flood is never redirected: it reaches the ports it reaches without the
// two stages (flooding's own zone rules choose them).
TEST_F(VzoneRedirect, FloodsReachWhatTheyReachWithoutTheStages)
{
    zone_set({3, kI, kO, 1, {kM, kM2}});
    const std::vector<uint8_t> bcast = frame("vsim_member_bcast");
    Ports with = send(kM, bcast);
    const kr_stage_t s10 = kr_stages[10], s17 = kr_stages[17];
    kr_sched_deregister_stage(10);
    kr_sched_deregister_stage(17);
    Ports without = send(kM, bcast);
    kr_sched_register_stage(10, s10.name, s10.func, s10.listfunc, s10.midfunc);
    kr_sched_register_stage(17, s17.name, s17.func, s17.listfunc, s17.midfunc);
    EXPECT_FALSE(with.empty());
    EXPECT_EQ(with, without);
}

// A frame whose source MAC is the in-band port's passes both stages, from a
// member too.
TEST_F(VzoneRedirect, InbandSourceMacPassesUnserviced)
{
    zone_set({3, kI, kO, 1, {kM, kM2}});
    const std::vector<uint8_t> out = frame("vsim_member_to_host"), in = frame("vsim_outsider_to_member");
    EXPECT_EQ(send(kM, out), Ports{kI}) << "redirected while the in-band port has another MAC";
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(KR_LTL_INBAND, type), 0);
    memcpy(kr_get_ltl_port_entry(KR_LTL_INBAND)->mac, kMacMember, 6);
    EXPECT_EQ(send(kM, out), Ports{kU});
    memcpy(kr_get_ltl_port_entry(KR_LTL_INBAND)->mac, kMacOutsider, 6);
    EXPECT_EQ(send(kX, in), Ports{kM});
    EXPECT_EQ(kr_destroy_port(KR_LTL_INBAND, nullptr), 0);
}

TEST_F(VzoneRedirect, ZoneZeroIsNeverEnabledNorZone256TakenForIt)
{
    zone_set({256, kI, kO, 0, {kM}});
    EXPECT_EQ(kr_vsim_is_vzone_enabled(256, kVlan), 1u);
    EXPECT_EQ(kr_vsim_is_vzone_enabled(0, kVlan), 0u);
    EXPECT_EQ(kr_vsim_is_vzone_enabled(257, kVlan), 0u);
    EXPECT_EQ(kr_vsim_is_vzone_enabled(256 + 3, kVlan), 0u);
    // A frame of a port in no zone is not a frame of zone 256's.
    EXPECT_EQ(send(kX, frame("vsim_outsider_to_host")), Ports{kU});
}

// The hook of the port ingress stage: a frame from a service-VM port gets
// the port of its source MAC as actual source; other frames keep theirs.
TEST_F(VzoneRedirect, ActualSourceOfFramesFromServiceVmPorts)
{
    const uint8_t unknown[6] = {0x02, 0, 0, 0, 0x0e, 0x99};
    const uint8_t dropped[6] = {0x02, 0, 0, 0, 0x0e, 0x98};
    ASSERT_EQ(bridge_rtinsert_test(&ft, dropped, IFBAF_STATIC | IFBAF_DROP, 0, 0, (uint16_t)g_bd), 0);
    zone_set({3, kI, kO, 1, {kM}});
    struct Case {
        const char *name;
        uint32_t src;
        const uint8_t *smac;
        uint32_t bd;     // 0: the frame's own domain
        uint32_t actual;
        uint64_t misses;
    } cases[] = {
        {"inside port, known MAC: its port", kI, kMacMember, 0, kM, 0},
        {"outside port, known MAC: its port", kO, kMacHost, 0, kU, 0},
        {"unknown MAC: the domain's flood LTL", kI, unknown, 0, KR_BD_FLOOD_LTL(g_bd), 0},
        {"a drop entry: 0, one miss", kO, dropped, 0, 0, 1},
        {"a domain not in use: unchanged, one miss", kI, kMacMember, 4000, 1234, 1},
        {"a member: unchanged", kM, kMacHost, 0, 1234, 0},
        {"a port in no zone: unchanged", kX, kMacHost, 0, 1234, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        ctx->src_ltl = c.src;
        ctx->bd = (uint16_t)(c.bd != 0 ? c.bd : g_bd);
        memcpy(ctx->smac, c.smac, 6);
        ctx->act_src_ltl = 1234;
        uint64_t misses = kr_sched_stat(KR_STAT_NO_ACT_SRC_LTL);
        kr_vsim_set_actual_src_ltl(ctx);
        EXPECT_EQ(ctx->act_src_ltl, c.actual);
        EXPECT_EQ(kr_sched_stat(KR_STAT_NO_ACT_SRC_LTL) - misses, c.misses);
        kr_free_packet(ctx);
    }
}

TEST_F(VzoneRedirect, StagesTurnedOnByTheSourcePortsRole)
{
    zone_set({3, kI, kO, 1, {kM}});
    struct Case {
        const char *name;
        uint32_t src;
        uint32_t added;
        bool inside;
    } cases[] = {
        {"member", kM, 0x20400, false},   {"port in no zone", kX, 0x20400, false},
        {"outside port", kO, 0x20000, false}, {"inside port", kI, 0, true},
        {"no port", 30, 0, false},           {"past the port table", 600, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *ctx = kr_alloc_packet_context();
        ASSERT_NE(ctx, nullptr);
        ctx->src_ltl = c.src;
        uint32_t before = ctx->stage_mask;
        kr_vsim_turn_on_stages(ctx);
        EXPECT_EQ(ctx->stage_mask ^ before, c.added);
        EXPECT_EQ(kr_vsim_is_src_port_inside(ctx), c.inside);
        kr_free_packet(ctx);
    }
    EXPECT_FALSE(kr_vsim_is_src_port_inside(nullptr));
}

// A frame with a prior source whose port-channel pinning check fails is
// dropped before any redirect.
TEST_F(VzoneRedirect, FailedPinningCheckDrops)
{
    zone_set({3, kI, kO, 0, {kM}});
    kr_debug_print_krvsim |= KR_LVL_DEBUG;
    struct Case {
        const char *name;
        uint32_t prior;
        uint8_t flags;
        uint32_t result, dest;
    } cases[] = {
        {"prior source without a sub-group: dropped", 30, KR_PKT_FLAG_IP_MCAST_MAC, KR_STAGE_DROP, kU},
        {"prior source with a matching sub-group: redirected", kU, KR_PKT_FLAG_IP_MCAST_MAC, KR_STAGE_CONTINUE, kI},
        {"no pinning asked: redirected", 30, 0, KR_STAGE_CONTINUE, kI},
        {"no prior source: redirected", 0, KR_PKT_FLAG_IP_MCAST_MAC, KR_STAGE_CONTINUE, kI},
    };
    const std::vector<uint8_t> bytes = frame("vsim_member_to_host");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_clear();
        kr_packet_ctx_t *ctx = ctx_for(make_pkt(bytes), kM);
        ASSERT_NE(ctx, nullptr);
        ctx->dest_ltl = kU;
        ctx->vlan = kVlan;
        ctx->orig_src_ltl = c.prior;
        ctx->flags = c.flags;
        EXPECT_EQ(kr_vsim_src_redirect_stage(ctx), c.result);
        EXPECT_EQ(ctx->dest_ltl, c.dest);
        EXPECT_EQ(log_count("kr_vsim_src_redirect_stage: pinning check failed"), c.result == KR_STAGE_DROP ? 1 : 0);
        drop_ctx(ctx);
    }
    // Stage 17 checks the same way, for a frame into the zone.
    log_clear();
    kr_packet_ctx_t *ctx = ctx_for(make_pkt(frame("vsim_outsider_to_member")), kX);
    ASSERT_NE(ctx, nullptr);
    ctx->dest_ltl = kM;
    ctx->vlan = kVlan;
    ctx->orig_src_ltl = 30;
    ctx->flags = KR_PKT_FLAG_IP_MCAST_MAC;
    EXPECT_EQ(kr_vsim_dst_redirect_stage(ctx), KR_STAGE_DROP);
    EXPECT_EQ(log_count("kr_vsim_dst_redirect_stage: pinning check failed"), 1);
    EXPECT_EQ(log_count("krvsimdst: VSIM dropping packet"), 1);
    drop_ctx(ctx);
    kr_debug_print_krvsim &= ~KR_LVL_DEBUG;
}

// Port-up per VLAN: a trunk by its own set or its uplink-table row, any
// other mode by its access VLAN's state; no VLAN past the 4096-bit sets is
// read.
TEST_F(VzoneRedirect, PortUpPerVlan)
{
    constexpr uint32_t kTrunk = 55, kFull = 56, kDown = 57;
    ASSERT_NO_FATAL_FAILURE(port(kTrunk, KR_PORT_MODE_TRUNK));
    ASSERT_NO_FATAL_FAILURE(port(kFull, KR_PORT_MODE_TRUNK));
    ASSERT_NO_FATAL_FAILURE(port(kDown, KR_PORT_MODE_ACCESS));
    kr_get_ltl_port_entry(kDown)->cbl_state = 0;
    for (uint32_t v = 0; v < 4096; v++) kr_set_trunk_cbl_state(kFull, (uint16_t)v, 1);
    struct Case {
        const char *name;
        uint32_t ltl, vlan, up;
    } cases[] = {
        {"trunk, forwarding VLAN", kTrunk, kVlan, 1},
        {"trunk, other VLAN", kTrunk, 11, 0},
        {"uplink trunk, forwarding VLAN", kU, kVlan, 1},
        {"uplink trunk, other VLAN", kU, 4095, 0},
        {"trunk forwarding every VLAN: 4095", kFull, 4095, 1},
        {"trunk forwarding every VLAN: 4096 has no bit", kFull, 4096, 0},
        {"trunk forwarding every VLAN: 4101 has no bit", kFull, 4101, 0},
        {"access, forwarding: its VLAN", kM, kVlan, 1},
        {"access, forwarding: any VLAN", kM, 11, 1},
        {"access, forwarding: VLAN 4101", kM, 4101, 1},
        {"access, forwarding: VLAN 4102", kM, 4102, 0},
        {"access, not forwarding", kDown, kVlan, 0},
        {"no port", 30, kVlan, 0},
        {"past the port table", 569, kVlan, 0},
    };
    log_clear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_vsim_is_port_up(c.ltl, c.vlan), c.up);
    }
    EXPECT_EQ(log_count("ASSERT"), 0);
    for (uint32_t ltl : {kTrunk, kFull, kDown}) {
        if (kr_get_ltl_port_entry(ltl)->port_mode == KR_PORT_MODE_TRUNK) kr_free_trunk_cbl_state(ltl);
        kr_get_ltl_port_entry(ltl)->platform_device = nullptr;
        kr_destroy_port(ltl, nullptr);
    }
}

}  // namespace
