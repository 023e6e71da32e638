// An encapsulation interface's listing (op 614) read by a tool while the
// frame path stamps the interface's IGMP query time, and the overlay's
// counters of a port and an interface cleared while the frame path counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "kr_bytes.h"
#include "krlisp.h"
#include "krpacket.h"
#include "krplatform_vmk.h"
#include "krport_config.h"
#include "krport_link.h"
#include "krport_stats.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/host_env.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

constexpr uint32_t kLtl = 100, kIp = 0x0A000001;
constexpr uint16_t kVlan = 31;

// At namespace scope, since its address is given to the port as its platform device and must stay
// valid after interface() returns, while the worker threads still use the port.
uint32_t g_device;

// Each test runs on a full data path with the host side started. A test calls interface() first,
// then starts its threads, and joins them before TearDown takes the data path away beneath them.
class XfaceThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock counts in microseconds, so time starts at one second and moves only when a
        // test advances it.
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .destroy_ports = true, .check_clean = true, .overlay = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
    }
    void TearDown() override
    {
        // The reverse of SetUp: the host side stops before the data path, and the timer queue goes
        // only after both, when no one is left to arm a timer on it.
        dp_test::host_stop();
        dp_test::dp_stop();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        vmksim_ClockUseReal();
    }
    // A host kernel NIC on the interface's VLAN, listed with its address: active.
    static void interface()
    {
        // One buffer serves all the requests below. Those that take a single word rewrite its
        // first four bytes, and the rest stays zero.
        uint8_t b[KR_L2LISP_SET_IP_SIZE] = {};
        kr_put_le32(b, KR_PORT_TYPE_VIRT);
        // A failed ASSERT leaves only this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(kr_create_port(kLtl, b), 0);
        g_device = dp_test::host_port(VMKSIM_PORT_VMKNIC, "vmk" + std::to_string(kLtl));
        ASSERT_NE(g_device, 0u);
        ASSERT_EQ(kr_set_port_platform_device(kLtl, &g_device), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(kLtl);
        e->automac_learning_disable = 1;
        e->native_vlan = kVlan;
        kr_put_le32(b, 1);
        ASSERT_EQ(kr_set_port_admin_state(kLtl, b), 0);
        ASSERT_EQ(kr_l2lisp_set_interface(kLtl, b), 0);
        kr_put_le32(b, kIp);
        ASSERT_EQ(kr_l2lisp_set_xface_ip(kLtl, b), 0u);
    }
};

TEST_F(XfaceThreads, ListingReadBesideQueryStamps)
{
    ASSERT_NO_FATAL_FAILURE(interface());

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> stamps{0}, reads{0};
    std::atomic<uint32_t> bad{0};   // the last listing that did not show the interface
    // The context is zeroed on each round, so a mark left by one update cannot change how the next
    // one is judged. Protocol 2 is IGMP.
    std::thread frames([&] {
        kr_packet_ctx_t ctx;
        while (!stop.load()) {
            memset(static_cast<void *>(&ctx), 0, sizeof ctx);
            ctx.hdrs_parsed = 0x2080;
            ctx.ip_proto = 2;
            ctx.icmp_type = 0x11;   // a query
            ctx.vlan = kVlan;
            kr_l2lisp_update_ts_if_query(&ctx);
            stamps.fetch_add(1);
        }
    });
    std::thread tool([&] {
        uint8_t info[KR_L2LISP_XFACE_INFO_SIZE];
        while (!stop.load()) {
            const uint32_t st = kr_get_l2lisp_xface_info(kLtl, info);
            // A failing status is kept as it is, and 1 stands for a successful read with the wrong
            // port or address. Later good reads do not reset it, so one bad listing is enough to
            // fail the test.
            if (st != 0 || kr_get_le32(info) != kLtl || kr_get_le32(info + 4) != kIp) bad.store(st == 0 ? 1 : st);
            reads.fetch_add(1);
        }
    });
    // Runs until both threads have done 200 rounds, with 2000 tries as the limit on a slow
    // machine. Each try moves the clock by one second, so the stamps written beside the reads keep
    // changing.
    for (uint32_t i = 0; i < 2000 && (reads.load() < 200 || stamps.load() < 200); i++) {
        vmksim_ClockAdvance(1000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Both threads must be joined before any check that could leave the test, because destroying a
    // joinable std::thread ends the process.
    stop.store(true);
    frames.join();
    tool.join();
    EXPECT_GT(stamps.load(), 0u);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(bad.load(), 0u);
}

// A tool clears the statistics of the sending port and of the interface
// while the frame path counts encapsulations into both.
TEST_F(XfaceThreads, OverlayCountersClearedBesideCounting)
{
    ASSERT_NO_FATAL_FAILURE(interface());
    constexpr uint32_t kVm = 60, kBd = 7;
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_VIRT);
    ASSERT_EQ(kr_create_port(kVm, t), 0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> counted{0};
    std::thread frames([&] {
        kr_packet_ctx_t ctx;
        while (!stop.load()) {
            memset(static_cast<void *>(&ctx), 0, sizeof ctx);
            ctx.src_ltl = kVm;
            ctx.encap_ltl = kLtl;
            ctx.list_pkts = 1;
            ctx.list_bytes = 100;
            ctx.lisp_flags = LISP_UCAST;
            kr_l2lisp_encap_stats_upd(&ctx, kBd);
            counted.fetch_add(1);
        }
    });
    uint32_t clears = 0;
    for (uint32_t i = 0; i < 2000 && (clears < 100 || counted.load() < 100); i++, clears++) {
        // EXPECT and not ASSERT, since returning here would destroy the running thread object.
        EXPECT_EQ(kr_clear_port_stats(kVm, nullptr), KR_DPA_STATUS_OK);
        EXPECT_EQ(kr_clear_port_stats(kLtl, nullptr), KR_DPA_STATUS_OK);
    }
    stop.store(true);
    frames.join();
    EXPECT_GT(counted.load(), 0u);
    // Counted since the last clear, then cleared: every word is zero.
    uint8_t row[KR_L2LISP_STATS_REC_SIZE], bd_in[4];
    kr_put_le32(bd_in, kBd);
    ASSERT_EQ(kr_l2lisp_get_port_bd_stats(kLtl, bd_in, row), 0u);
    // A record is a row of little-endian 64-bit counters, so a counter's index times eight is its
    // byte offset.
    EXPECT_NE(kr_get_le64(row + 8 * KR_L2LISP_ENCAP_UCAST), 0u);
    ASSERT_EQ(kr_clear_port_stats(kVm, nullptr), KR_DPA_STATUS_OK);
    ASSERT_EQ(kr_clear_port_stats(kLtl, nullptr), KR_DPA_STATUS_OK);
    for (uint32_t ltl : {kVm, kLtl}) {
        ASSERT_EQ(kr_l2lisp_get_port_stats(ltl, row), 0u);
        for (uint32_t i = 0; i < KR_L2LISP_STATS_COUNT; i++) EXPECT_EQ(kr_get_le64(row + 8 * i), 0u) << ltl << " " << i;
    }
    ASSERT_EQ(kr_l2lisp_get_port_bd_stats(kLtl, bd_in, row), 0u);
    EXPECT_EQ(kr_get_le64(row + 8 * KR_L2LISP_ENCAP_UCAST), 0u);
    // The port entry keeps totals of its own beside the row of counters, and the clear has to
    // reach both.
    EXPECT_EQ(kr_get_valid_port_entry(kVm)->lisp.encap_pkts, 0u);
}

}  // namespace
