// The tunnel module's hooks with the real tunnel module: the data-path
// operations that reach it (tunnel mode 390, layer-3 control LTL 391, the
// secondary supervisor's removal 414 (its address read and set with 409
// and 410), message protection 269 and 270) before
// it registers, while it runs and after it stopped, the refused second
// registration, and the frames of a tunnel LTL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krdebug.h"
#include "krdpa_call.h"
#include "krporttable.h"
#include "krstun_hooks.h"
#include "stun_internal.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmkapi_pkt.h"

namespace {

constexpr uint32_t kUnset = 0xDEADBEEF;
constexpr uint32_t kL3CtrlLtl = 60;

// Runs operation 'op' as the dispatcher does, with a 4-byte buffer holding
// 'value' (kUnset by default). The status; the buffer afterwards in *out.
uint32_t call_op(uint32_t op, uint32_t *out = nullptr, uint32_t value = kUnset)
{
    const kr_dpa_op_t *row = kr_dpa_op_table_lookup(op);
    if (row == nullptr) return 0xBAD;
    uint8_t buf[4];
    kr_put_le32(buf, value);
    uint32_t status = row->handler(0, buf, nullptr);
    if (out != nullptr) *out = kr_get_le32(buf);
    return status;
}

bool has_line(const std::string &text)
{
    for (const std::string &l : dp_test::log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

vmk_PktHandle *frame()
{
    std::vector<uint8_t> f(60, 0x11);
    vmk_PktHandle *p = nullptr;
    EXPECT_EQ(vmk_PktAlloc(static_cast<uint32_t>(f.size()), &p), VMK_OK);
    EXPECT_EQ(vmk_PktFrameLenSet(p, static_cast<uint32_t>(f.size())), VMK_OK);
    memcpy(vmk_PktFrameMappedPointerGet(p), f.data(), f.size());
    return p;
}

vmk_PktList list_of_one()
{
    vmk_PktList list = nullptr;
    EXPECT_EQ(vmk_PktListAlloc(&list), VMK_OK);
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, frame());
    return list;
}

class TunnelHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({}));
        switch_cmd_stun_clear_registered_hooks();
        uint8_t type[4];
        kr_put_le32(type, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(12, type), 0);
        kr_ltl_l3_ctrl = kL3CtrlLtl;
        dp_test::log_clear();
    }
    void TearDown() override
    {
        if (running_) stop_stun();
        kr_destroy_port(12, nullptr);
        kr_ltl_l3_ctrl = 0;
        kr_debug_print_krswitchdata = KR_DEBUG_DEFAULT;
        dp_test::dp_stop();
    }
    // The tunnel module's own start and stop, as its module entry runs them.
    void start_stun()
    {
        stun_module.moduleID = vmk_ModuleCurrentID;
        stun_info.lock = nullptr;
        stun_init_info();
        ASSERT_EQ(stun_init_ports(), 0);
        stun_module.runFlag.store(1);
        running_ = true;
    }
    void stop_stun()
    {
        stun_module.runFlag.store(0);
        stun_cleanup_ports();
        stun_cleanup_info();
        running_ = false;
    }
    // What operations 269 and 270 answer without a tunnel module.
    void expect_protection_refused()
    {
        dp_test::log_clear();
        uint32_t shown = kUnset;
        EXPECT_EQ(call_op(269, &shown), 0xFFFFFFFFu);
        EXPECT_EQ(shown, kUnset);
        EXPECT_EQ(call_op(270, nullptr, 1), 0xFFFFFFFFu);
        EXPECT_TRUE(has_line("STUNDBG_INTERNAL_ERR kr_isec_show: Stun hasn't registered yet."));
        EXPECT_TRUE(has_line("STUNDBG_INTERNAL_ERR kr_isec_set: Stun hasn't registered yet."));
    }

    bool running_ = false;
};

TEST_F(TunnelHooksTest, OperationsBeforeDuringAndAfterTheTunnelModule)
{
    // Before it registers.
    uint32_t mode = 0, ltl = 0;
    EXPECT_EQ(call_op(390, &mode), 0u);
    EXPECT_EQ(mode, 0xFFFFFFFFu);
    EXPECT_EQ(call_op(391, &ltl), 0u);
    EXPECT_EQ(ltl, kUnset) << "the buffer comes back as it went";
    uint32_t addr = 0;
    EXPECT_EQ(call_op(410, nullptr, 0x0902000c), 0u);
    EXPECT_EQ(call_op(409, &addr), 0u);
    EXPECT_EQ(addr, 0x0902000cu);
    EXPECT_EQ(call_op(414), 0u);
    EXPECT_EQ(call_op(409, &addr), 0u);
    EXPECT_EQ(addr, 0u) << "the secondary layer-3 control address is cleared";
    expect_protection_refused();

    // Running: layer-2 tunnel by default, then layer 3.
    ASSERT_NO_FATAL_FAILURE(start_stun());
    EXPECT_EQ(call_op(390, &mode), 0u);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(call_op(391, &ltl), 0u);
    EXPECT_EQ(ltl, kUnset);
    stun_set_tunnel_mode("L3");
    EXPECT_EQ(call_op(390, &mode), 0u);
    EXPECT_EQ(mode, 3u);
    EXPECT_EQ(call_op(391, &ltl), 0u);
    EXPECT_EQ(ltl, kL3CtrlLtl);
    uint32_t shown = kUnset;
    EXPECT_EQ(call_op(270, nullptr, 0), 0u);
    EXPECT_EQ(call_op(269, &shown), 0u);
    EXPECT_EQ(shown, 0u);
    EXPECT_EQ(call_op(270, nullptr, 1), 0u);
    EXPECT_EQ(call_op(269, &shown), 0u);
    EXPECT_EQ(shown, 1u);

    // A second table is refused (a notice); the tunnel module's stays.
    kr_debug_print_krswitchdata |= KR_LVL_INFO;
    dp_test::log_clear();
    kr_stun_hooks_t other{};
    other.get_tunnel_mode = [](uint32_t) -> uint32_t { return 1; };
    switch_cmd_stun_register_hooks(&other);
    EXPECT_TRUE(has_line("switch_cmd_stun_register_hooks : ERROR : STUN hooks already registered"));
    EXPECT_EQ(call_op(390, &mode), 0u);
    EXPECT_EQ(mode, 3u);

    // Stopped: nothing calls into it any more.
    stop_stun();
    EXPECT_EQ(call_op(390, &mode), 0u);
    EXPECT_EQ(mode, 0xFFFFFFFFu);
    expect_protection_refused();
}

TEST_F(TunnelHooksTest, FramesOfLtl12ReachTunnelPort3)
{
    ASSERT_NO_FATAL_FAILURE(start_stun());
    kr_port_entry_t *e = kr_get_valid_port_entry(12);
    ASSERT_NE(e, nullptr);
    vmk_PktList list = list_of_one();
    EXPECT_EQ(e->transmit_list(12, e->platform_device, list), 0u);
    EXPECT_EQ(vmk_PktListGetCount(list), 0u);
    e->transmit(12, e->platform_device, frame());
    for (uint32_t port = 0; port < STUN_PORTS; port++) {
        SCOPED_TRACE(port);
        EXPECT_EQ(kr_platform_pktlist_size(stun_ports[port].rx_queue), port == STUN_PORT_INBD_EXT ? 2u : 0u);
    }
    vmk_PktListFree(list);
}

// Frames for a tunnel port whose hook is empty are released and counted.
TEST_F(TunnelHooksTest, FramesWithoutTheTunnelModuleAreReleasedAndCounted)
{
    ASSERT_NO_FATAL_FAILURE(start_stun());
    stop_stun();
    kr_port_entry_t *e = kr_get_valid_port_entry(12);
    ASSERT_NE(e, nullptr);
    uint64_t live = vmksim_PktLiveCount();
    uint64_t drops = e->tx_drops;
    vmk_PktList list = list_of_one();
    vmk_PktListAppendPkt(list, frame());
    EXPECT_EQ(e->transmit_list(12, e->platform_device, list), 2u) << "the list form's callers count what it returns";
    e->transmit(12, e->platform_device, frame());
    EXPECT_EQ(e->tx_drops, drops + 1);
    vmk_PktListFree(list);
    EXPECT_EQ(vmksim_PktLiveCount(), live);
}

}  // namespace
