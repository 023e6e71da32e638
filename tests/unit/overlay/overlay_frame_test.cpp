// The overlay's frame: its start and stop leave nothing behind and fail
// cleanly, the layer-3 LISP stages go on only for LISP outside virtual zones,
// and the counters with operations 615 and 636.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krbd.h"
#include "krheap.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krvsim.h"
#include "krplatform_vmk.h"
#include "krporttable.h"
#include "krsched.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_overlay.h"
#include "unit/host_env.h"
#include "vmksim.h"

namespace {

constexpr uint32_t kStages[] = {8, 13, 14, 15, 16, 20};

bool logged(const std::string &needle)
{
    for (const std::string &l : dp_test::log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

bool any_stage(void)
{
    for (uint32_t s : kStages)
        if (kr_stages[s].func != nullptr || kr_stages[s].midfunc != nullptr || kr_stages[s].listfunc != nullptr)
            return true;
    return false;
}

std::unique_ptr<kr_packet_ctx_t> context()
{
    auto c = std::make_unique<kr_packet_ctx_t>();
    memset(static_cast<void *>(c.get()), 0, sizeof *c);
    return c;
}

class OverlayStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.macs = true, .bds = true, .pvlans = true, .check_clean = true}));
        dp_test::log_clear();
    }
    void TearDown() override
    {
        if (kr_timer_queue != nullptr) {
            vmk_TimerQueueDestroy(kr_timer_queue);
            kr_timer_queue = nullptr;
        }
        dp_test::dp_stop();
    }
};

TEST_F(OverlayStart, StartThenStopLeavesNothing)
{
    const uint32_t objects = kr_datapath_heap->objects;
    const uint64_t locks = vmksim_LocksLive("rix_kr_");
    ASSERT_EQ(kr_lisp_init(), 0u);
    EXPECT_EQ(lisp_stage_is_up, 1);
    EXPECT_NE(kr_vlan_primary_to_hwbd(KR_LISP_VLAN), 0u);
    for (uint32_t s : kStages) EXPECT_TRUE(kr_stages[s].func != nullptr || kr_stages[s].midfunc != nullptr) << s;
    EXPECT_STREQ(kr_stages[8].name, "L3 LISP PreProc");
    EXPECT_STREQ(kr_stages[20].name, "L2 LISP Decap");
    EXPECT_GT(vmksim_LocksLive("rix_kr_lisp_init"), 0u);
    EXPECT_EQ(kr_lisp_exit(), 0u);
    EXPECT_EQ(kr_datapath_heap->objects, objects) << "blocks of the data-path heap left";
    EXPECT_EQ(vmksim_LocksLive("rix_kr_"), locks);
    EXPECT_FALSE(any_stage());
    EXPECT_EQ(kr_vlan_primary_to_hwbd(KR_LISP_VLAN), 0u);
    EXPECT_EQ(lisp_stage_is_up, 0);
}

TEST_F(OverlayStart, ExhaustedHeapFailsBeforeAnyStage)
{
    std::vector<void *> taken;
    while (void *p = kr_heap_alloc(kr_datapath_heap, 64 * 1024)) taken.push_back(p);
    EXPECT_EQ(kr_lisp_init(), 0xFFFFFFFFu);
    EXPECT_TRUE(logged("VXLAN_NO_MEM kr_lisp_init: failed to alloc kr_l2lisp_port_stats"));
    EXPECT_FALSE(any_stage());
    for (void *p : taken) kr_heap_free(kr_datapath_heap, p);
}

// A later step that fails undoes what the start made before it.
TEST_F(OverlayStart, LaterFailuresUndoTheirStart)
{
    const uint32_t objects = kr_datapath_heap->objects;
    for (uint32_t step : {2u, 4u, 6u, 7u, 9u}) {
        SCOPED_TRACE(step);
        static uint32_t failing;
        failing = step;
        kr_lisp_fail_hook = [](uint32_t s) { return s == failing ? 1 : 0; };
        EXPECT_EQ(kr_lisp_init(), 0xFFFFFFFFu);
        kr_lisp_fail_hook = nullptr;
        EXPECT_FALSE(any_stage());
        EXPECT_EQ(kr_datapath_heap->objects, objects);
        EXPECT_EQ(vmksim_LocksLive("rix_kr_lisp_init"), 0u);
        EXPECT_EQ(kr_vlan_primary_to_hwbd(KR_LISP_VLAN), 0u);
    }
    EXPECT_TRUE(logged("L3LISP_BD_CREATE kr_lisp_init: Couldn't create HWBD for LISP VLANret_val 3"));
    EXPECT_TRUE(logged("kr_lisp_init: Could not allocate LISP DP stats memory"));
}

TEST_F(OverlayStart, ATimerThatCannotStartIsLoggedAndTheOverlayRuns)
{
    vmk_TimerQueueCreateProps props{};
    props.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
    ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "timer refused" : "timer started");
        if (refused) kr_lisp_fail_hook = [](uint32_t s) { return s == 8 ? 1 : 0; };
        dp_test::log_clear();
        ASSERT_EQ(kr_lisp_init(), 0u);
        kr_lisp_fail_hook = nullptr;
        EXPECT_EQ(logged("VXLAN_TIMER_START_ERR: kr_lisp_init: Couldn't start l2lisp timer"), refused);
        EXPECT_EQ(lisp_stage_is_up, 1);
        EXPECT_NE(kr_stages[20].func, nullptr);
        dp_test::log_clear();
        kr_lisp_exit();
        EXPECT_FALSE(logged("VXLAN_TIMER_STOP_ERR"));
    }
}

TEST_F(OverlayStart, LayerThreeStagesOnlyForLispOutsideVirtualZones)
{
    ASSERT_EQ(kr_lisp_init(), 0u);
    // The frames' source port, a zone's inside service-VM port or not.
    constexpr uint32_t kSvmPort = 50;
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(kSvmPort, type), 0);
    struct Case {
        int lisp, inside;
        bool on;
    } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {0, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lisp) + " " + std::to_string(c.inside));
        kr_lisp_set_enable((uint32_t)c.lisp);
        kr_get_ltl_port_entry(kSvmPort)->vzone_side = c.inside != 0 ? KR_VZONE_INSIDE : KR_VZONE_REGULAR;
        auto ctx = context();
        ctx->src_ltl = kSvmPort;
        ctx->stage_mask = 0x1;
        ctx->list_stage_mask = 0x1;
        kr_lisp_enable_stages(ctx.get());
        EXPECT_EQ(ctx->stage_mask, c.on ? 0x6101u : 0x1u);
        EXPECT_EQ(ctx->list_stage_mask, c.on ? 0x6001u : 0x1u);
        kr_lisp_disable_stages(ctx.get());
        EXPECT_EQ(ctx->stage_mask, 0x1u);
        EXPECT_EQ(ctx->list_stage_mask, 0x1u);
    }
    kr_lisp_set_enable(0);
    kr_lisp_enable_stages(nullptr);
    kr_lisp_disable_stages(nullptr);
    kr_lisp_exit();
    kr_get_ltl_port_entry(kSvmPort)->vzone_side = KR_VZONE_REGULAR;
    EXPECT_EQ(kr_destroy_port(kSvmPort, nullptr), 0);
}

// ---- Counters -----------------------------------------------------------------------------------

constexpr uint32_t kPort = 50;

class OverlayCounters : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(
            {.macs = true, .bds = true, .pvlans = true, .destroy_ports = true, .overlay = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(kPort, t), 0);
        ASSERT_NO_FATAL_FAILURE(dp_test::overlay_vteps({0x0A000001}));
        xface_ = dp_test::overlay_vtep_ltl(0);
        dp_test::log_clear();
    }
    void TearDown() override
    {
        dp_test::overlay_vteps({});
        dp_test::host_stop();
        dp_test::dp_stop();
    }
    static std::vector<uint64_t> port_row(uint32_t ltl)
    {
        uint8_t out[KR_L2LISP_STATS_SIZE];
        EXPECT_EQ(kr_l2lisp_get_port_stats(ltl, out), 0u);
        std::vector<uint64_t> v;
        for (uint32_t i = 0; i < KR_L2LISP_STATS_COUNT; i++) v.push_back(kr_get_le64(out + 8 * i));
        return v;
    }
    static uint32_t bd_row(uint32_t ltl, uint32_t bd, std::vector<uint64_t> *v)
    {
        uint8_t in[4], out[KR_L2LISP_STATS_SIZE];
        kr_put_le32(in, bd);
        const uint32_t rc = kr_l2lisp_get_port_bd_stats(ltl, in, out);
        if (v != nullptr) {
            v->clear();
            for (uint32_t i = 0; i < KR_L2LISP_STATS_COUNT; i++) v->push_back(kr_get_le64(out + 8 * i));
        }
        return rc;
    }
    uint32_t xface_ = 0;
};

TEST_F(OverlayCounters, OperationArgumentEdges)
{
    uint8_t out[KR_L2LISP_STATS_SIZE];
    struct Case {
        const char *name;
        uint32_t ltl;
        bool buffer;
        uint32_t rc;
    } cases615[] = {{"LTL 569", 569, true, 4}, {"port not in use", 300, true, 4}, {"no buffer", kPort, false, 2},
                    {"a port", kPort, true, 0}};
    for (const Case &c : cases615) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_l2lisp_get_port_stats(c.ltl, c.buffer ? out : nullptr), c.rc);
    }
    struct Case636 {
        uint32_t ltl, bd;
        const char *line;
    } cases636[] = {{xface_, 0, "kr_l2lisp_get_port_bd_stats: Invalid HWBD 0"},
                    {xface_, 4102, "kr_l2lisp_get_port_bd_stats: Invalid HWBD 4102"},
                    {kPort, 1, "kr_l2lisp_get_port_bd_stats: LTL 50 stats null bd 1"}};
    for (const Case636 &c : cases636) {
        SCOPED_TRACE(c.line);
        dp_test::log_clear();
        EXPECT_EQ(bd_row(c.ltl, c.bd, nullptr), 2u);
        EXPECT_TRUE(logged(c.line));
    }
    EXPECT_EQ(bd_row(xface_, 4101, nullptr), 0u);
    uint8_t in[4] = {1, 0, 0, 0};
    EXPECT_EQ(kr_l2lisp_get_port_bd_stats(xface_, in, nullptr), 2u);
    EXPECT_TRUE(logged("kr_l2lisp_get_port_bd_stats: Arguments NULL"));
}

TEST_F(OverlayCounters, EncapsulationAndDecapsulationCounts)
{
    const uint32_t bd = 7;
    auto ctx = context();
    ctx->src_ltl = kPort;
    ctx->encap_ltl = xface_;
    ctx->list_pkts = 3;
    ctx->list_bytes = 300;
    ctx->lisp_flags = LISP_UCAST;
    // A context the egress stage already counted is not counted again.
    ctx->flags = KR_PKT_FLAG_INBAND_DECAP;
    kr_l2lisp_encap_stats_upd(ctx.get(), bd);
    EXPECT_EQ(port_row(kPort)[KR_L2LISP_ENCAP_UCAST], 0u);
    EXPECT_EQ(kr_get_valid_port_entry(kPort)->lisp.encap_pkts, 0u);
    ctx->flags = 0;
    kr_l2lisp_encap_stats_upd(ctx.get(), bd);
    std::vector<uint64_t> row;
    EXPECT_EQ(port_row(kPort)[KR_L2LISP_ENCAP_UCAST], 3u);
    EXPECT_EQ(port_row(xface_)[KR_L2LISP_ENCAP_UCAST], 3u);
    ASSERT_EQ(bd_row(xface_, bd, &row), 0u);
    EXPECT_EQ(row[KR_L2LISP_ENCAP_UCAST], 3u);
    const kr_port_lisp_counters_t &src = kr_get_valid_port_entry(kPort)->lisp;
    EXPECT_EQ(src.encap_ucast_bytes, 300u);
    EXPECT_EQ(kr_lisp_dpstats[KR_LISP_DPSTAT_VXLAN_UCAST_ENCAP], 3u);
    ctx->lisp_flags = LISP_BCAST | LISP_REPLICATE;
    kr_l2lisp_encap_stats_upd(ctx.get(), bd);
    EXPECT_EQ(src.encap_bcast_pkts, 3u);
    EXPECT_EQ(port_row(kPort)[KR_L2LISP_ENCAP_MCAST], 3u);

    // One 100-byte inner frame counts 150 decapsulated bytes.
    auto in = context();
    in->encap_ltl = xface_;
    in->dest_ltl = kPort;
    in->lisp_bd = (uint16_t)bd;
    in->list_pkts = 1;
    in->list_bytes = 100;
    kr_l2lisp_decap_stats_upd(in.get());
    const kr_port_lisp_counters_t &x = kr_get_valid_port_entry(xface_)->lisp;
    EXPECT_EQ(x.decap_bytes, 150u);
    EXPECT_EQ(x.decap_ucast_bytes, 150u);
    EXPECT_EQ(port_row(kPort)[KR_L2LISP_DECAP_UCAST], 1u);
    ASSERT_EQ(bd_row(xface_, bd, &row), 0u);
    EXPECT_EQ(row[KR_L2LISP_DECAP_UCAST], 1u);
    in->lisp_dmac[0] = 0x01;
    kr_l2lisp_decap_stats_upd(in.get());
    EXPECT_EQ(x.decap_mcast_bytes, 150u);
    EXPECT_EQ(port_row(xface_)[KR_L2LISP_DECAP_MCAST], 1u);

    // The clear zeroes the row, and for an interface its whole table.
    kr_l2lisp_clear_port_stats(kPort);
    EXPECT_EQ(port_row(kPort), std::vector<uint64_t>(KR_L2LISP_STATS_COUNT, 0));
    EXPECT_EQ(src.encap_pkts, 0u);
    ASSERT_EQ(bd_row(xface_, bd, &row), 0u);
    EXPECT_NE(row, std::vector<uint64_t>(KR_L2LISP_STATS_COUNT, 0)) << "another port's clear leaves the interface";
    kr_l2lisp_clear_port_stats(xface_);
    EXPECT_EQ(port_row(xface_), std::vector<uint64_t>(KR_L2LISP_STATS_COUNT, 0));
    for (uint32_t b : {1u, bd, 4101u}) {
        ASSERT_EQ(bd_row(xface_, b, &row), 0u);
        EXPECT_EQ(row, std::vector<uint64_t>(KR_L2LISP_STATS_COUNT, 0)) << b;
    }
}

TEST_F(OverlayCounters, SmallOperations)
{
    EXPECT_EQ(kr_lisp_prefrag_set(5), 0u);
    EXPECT_EQ(lisp_prefrag_disable, 5u);
    kr_lisp_prefrag_set(0);
    kr_lisp_cfg.itr_etr_enabled = kr_lisp_cfg.glean_mapping = 1;
    kr_lisp_cfg.petr_ip = 0x0A000009;
    kr_lisp_cfg.lisp_is_on = 1;
    EXPECT_EQ(kr_lisp_cleanup(), 0u);
    EXPECT_EQ(kr_lisp_cfg.itr_etr_enabled, 0);
    EXPECT_EQ(kr_lisp_cfg.glean_mapping, 0);
    EXPECT_EQ(kr_lisp_cfg.petr_ip, 0u);
    EXPECT_EQ(kr_lisp_cfg.lisp_is_on, 1) << "the switch itself stays";
    kr_lisp_cfg.lisp_is_on = 0;
}

}  // namespace
