// The module's load and unload: the steps in their order, a load that fails at
// each step undoing exactly what it had made, the unwinding chain by failure
// code, and the unload with the module's timers stopped before the data path
// goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dravik.h"
#include "dravik_test_util.h"
#include "krcard.h"
#include "kr_host_ports.h"
#include "krdatapath.h"
#include "krporttable.h"
#include "krpc_loadbal.h"
#include "krlacp.h"
#include "krpktlog.h"
#include "rq9v.h"
#include "plessor.h"
#include "krpod.h"
#include "krlisp.h"
#include "krlog_ring.h"
#include "krheap.h"
#include "krplatform_vmk.h"

namespace {

using dravik_test::HostLog;
class Load : public ::testing::Test {
protected:
    // One load and unload before the cases, with the module's debug lines on.
    static void SetUpTestSuite()
    {
        const uint32_t saved = kr_debug_print_dravik;
        kr_debug_print_dravik |= KR_LVL_DEBUG;
        ASSERT_EQ(init_module(), 0);
        kr_veth_plessor_table[0].in_use = 1;
        kr_veth_port_table[0].in_use = 1;
        kr_phys_port_table[0].in_use = 1;
        cleanup_module();
        kr_debug_print_dravik = saved;
    }

    void SetUp() override
    {
        vmksim_FailClear();
        kr_uplink_timer_running = 0;
        kr_zero_mac_veth_timer_running = 0;
        memset(kr_veth_plessor_table, 0, sizeof kr_veth_plessor_table);
        leaks_ = vmksim_HeapLeaksReported();
    }
    void TearDown() override { vmksim_FailClear(); }

    // Everything the load makes is gone again and the host holds nothing of it.
    void expect_nothing_left()
    {
        EXPECT_EQ(dravik_default_heap, VMK_INVALID_HEAP_ID);
        EXPECT_EQ(kr_timer_queue, nullptr);
        EXPECT_EQ(kr_mempool_heap, VMK_INVALID_HEAP_ID);
        EXPECT_EQ(kr_log.initialised, 0u);
        EXPECT_EQ(dravik_chardev, VMK_INVALID_CHARDEV);
        EXPECT_EQ(dravik_log_handle, VMK_INVALID_LOG_HANDLE);
        EXPECT_EQ(vmk_ModuleGetHeapID(vmk_ModuleCurrentID), VMK_INVALID_HEAP_ID);
        EXPECT_EQ(vmk_ModuleUnregister(vmk_ModuleCurrentID), VMK_NOT_FOUND);   // not registered
        EXPECT_EQ(vmk_UnregisterRebootHandler(vmk_ModuleCurrentID) == VMK_OK, false);
        EXPECT_EQ(vmksim_HeapLeaksReported(), leaks_);

        // The device and the host log are free for the next load.
        vmk_CharDevRegisterProps dev{};
        dev.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&dev.name, "dravik");
        vmk_CharDevOps ops{};
        dev.ops = &ops;
        vmk_CharDev cd = VMK_INVALID_CHARDEV;
        EXPECT_EQ(vmk_CharDevRegister(&dev, &cd), VMK_OK);
        if (cd != VMK_INVALID_CHARDEV) vmk_CharDevUnregister(cd);
        vmk_LogProperties lp{};
        lp.module = vmk_ModuleCurrentID;
        vmk_NameInitialize(&lp.name, "dravik");
        vmk_LogComponent lc = VMK_INVALID_LOG_HANDLE;
        EXPECT_EQ(vmk_LogRegister(&lp, &lc), VMK_OK);
        if (lc != VMK_INVALID_LOG_HANDLE) vmk_LogUnregister(lc);
    }

    uint64_t leaks_ = 0;
};

// What a failing step leaves: its texts in the host logs, and nothing of the
// load once it has returned.
struct FailCase {
    const char *name;
    std::function<void()> inject;
    std::function<void()> undo_injection;
    std::vector<std::string> lines;   // texts in the module's host logs
};

void no_op() {}

kr_heap_t *g_own_heap = KR_HEAP_NULL;

void hold_reboot_handler()
{
    ASSERT_EQ(vmk_RegisterRebootHandler(vmk_ModuleCurrentID, [] {}), VMK_OK);
}

TEST_F(Load, EachFailingStepUndoesWhatTheLoadHadMade)
{
    const wyr_switch_hooks_t other{};
    const FailCase cases[] = {
        {"default heap", [] { vmksim_FailNext("vmk_HeapCreate", VMK_NO_MEMORY); }, no_op,
         {"init_module: Failed to create dravik default heap\n\n"}},
        {"timer queue", [] { vmksim_FailNext("vmk_TimerQueueCreate", VMK_NO_MEMORY); }, no_op,
         {"init_module: Failed to create dravik timer queue\n\n"}},
        // Its table heap, the default heap's and four of its own after.
        {"kr_platform_module_init", [] { vmksim_FailAfter("vmk_HeapCreate", 5, VMK_NO_MEMORY); }, no_op,
         {"BASE_NO_MEM kr_platform_module_init: Failed to create dravik host od heap\n\n",
          "init_module: kr_platform_module_init() failed\n\n", "platform_module_exit\n\n"}},
        // A heap of the infrastructure heap's name exists already: its start fails.
        {"infra_module_init", [] { g_own_heap = kr_heap_create("infra", 4096, 8192); },
         [] {
             kr_heap_destroy(g_own_heap, 1);
             g_own_heap = KR_HEAP_NULL;
         },
         {"init_module: infra_module_init() failed\n\n", "platform_module_exit\n\n"}},
        {"host log (code 14)", [] { vmksim_FailNext("vmk_LogRegister", VMK_NO_MEMORY); }, no_op,
         {"failed to register dravik log\n\n", "dravik_init failed code 14\n\n",
          "init_module: dravik_init_module() failed\n\n", "infra_module_exit\n\n"}},
        {"character device (code 14)", [] { vmksim_FailNext("vmk_CharDevRegister", VMK_EXISTS); }, no_op,
         {"dravik_init failed code 14\n\n", "infra_module_exit\n\n"}},
        {"kr_datapath_init (code 12)", [] { kr_datapath_fail_hook = [](uint32_t) { return 1; }; },
         [] { kr_datapath_fail_hook = nullptr; },
         {"dravik_init failed code 12\n\n", "init_module: dravik_init_module() failed\n\n"}},
        {"switch hooks: rq9v holds a table (code 5)",
         [&] {
             ASSERT_EQ(wyr_register_switch_hooks(&other), 0);
         },
         [] { wyr_unregister_switch_hooks(); },
         {"dravik_init failed code 5\n\n"}},
        {"reboot handler (code 2)", hold_reboot_handler, [] { vmk_UnregisterRebootHandler(vmk_ModuleCurrentID); },
         {"dravik_init failed code 2\n\n"}},
    };
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        HostLog log;
        c.inject();
        EXPECT_EQ(init_module(), -1);
        for (const std::string &line : c.lines) EXPECT_TRUE(log.has(line)) << line;
        c.undo_injection();
        expect_nothing_left();
    }
}

TEST_F(Load, CharacterDeviceFailureIsReportedInTheModulesLog)
{
    HostLog log;
    vmksim_FailNext("vmk_CharDevRegister", VMK_EXISTS);
    ASSERT_EQ(init_module(), -1);
    bool found = false;
    for (const vmksim_LogLine &l : log.entries()) {
        if (l.log == "dravik" && l.urgency == VMK_LOG_URGENCY_ALERT &&
            l.text.rfind("dravik: dravik_init_module:", 0) == 0 &&
            l.text.find(": failed to register dvsdev char dev\n\n") != std::string::npos)
            found = true;
    }
    EXPECT_TRUE(found);
    expect_nothing_left();
}

TEST_F(Load, LoadAndUnloadRunEveryStepInOrder)
{
    HostLog log;
    ASSERT_EQ(init_module(), 0);
    EXPECT_STREQ(kr_card.version[0], "4.2.1.2.2.2.0-3.2.1");
    EXPECT_EQ(kr_card.max_ports[0], 32u);
    EXPECT_TRUE(dravik_test::ring_has("Orvane Q7 RIX Version 4.2.1.2.2.2.0-3.2.1\n"));
    EXPECT_NE(dravik_chardev, VMK_INVALID_CHARDEV);
    EXPECT_STREQ(vmk_LogGetName(dravik_log_handle), "dravik");
    EXPECT_EQ(vmk_ModuleGetHeapID(vmk_ModuleCurrentID), dravik_default_heap);
    EXPECT_EQ(kr_max_veth_ports, 300);
    EXPECT_EQ(kr_phys_port_table[5].speed, 1000u);
    EXPECT_EQ(kr_phys_port_table[5].attach_status, KR_NO_ATTACH_STATUS);
    EXPECT_EQ(kr_veth_port_table[511].dv_port_id, KR_NO_DV_PORT);
    EXPECT_EQ(dravik_major, 0u);

    vmksim_HostReboot();
    EXPECT_TRUE(log.has("pontak rebooting...\n\n"));

    // The unload's lines get a window of the host log's rate limit of their own.
    log_count_in_interval = 0;
    EXPECT_EQ(cleanup_module(), 0);
    // The timers stop once no hook can start them and before the data path exits.
    bool exit_line = false;
    for (const vmksim_LogLine &l : log.entries())
        if (l.log == "dravik" && l.text.rfind("dravik: cleanup_module:", 0) == 0 &&
            l.text.find(": Exiting dravik module for version (4.2.1.2.2.2.0-3.2.1)\n\n") != std::string::npos)
            exit_line = true;
    EXPECT_TRUE(exit_line);
    EXPECT_TRUE(log.has("dravik Exit\n\n"));
    EXPECT_TRUE(log.has("infra_module_exit\n\n"));
    EXPECT_TRUE(log.has("platform_module_exit\n\n"));
    EXPECT_FALSE(log.contains("Couldn't not stop timer"));
    expect_nothing_left();

    ASSERT_EQ(init_module(), 0);   // and it loads again
    cleanup_module();
    expect_nothing_left();
}

TEST_F(Load, TraceClassAddsTheSanityLinesAndThePortTableDump)
{
    const uint32_t saved = kr_debug_print_dravik;
    kr_debug_print_dravik |= KR_LVL_DEBUG;
    HostLog log;
    ASSERT_EQ(init_module(), 0);
    EXPECT_TRUE(dravik_test::ring_has("pontak init sanity\n"));
    EXPECT_TRUE(log.has("  LTL   if_index   vlan    bndl    device  type  admin state cbl   mode      VM, vmknic, or "
                        "vswif name\n\n"));
    cleanup_module();
    kr_debug_print_dravik = saved;
}

TEST_F(Load, UnloadNamesTheTimersThatWouldNotStop)
{
    struct Case {
        const char *name;
        uint32_t uplink;
        uint32_t zero_mac;
        const char *line;
    };
    const Case cases[] = {
        {"uplink timer", 1, 0, "PLFMESX_INTERNAL_ERR dravik_exit_module: Couldn't not stop timer: uplink_timer\n"},
        {"zero-MAC timer", 0, 1, "PLFMESX_INTERNAL_ERR dravik_exit_module: Couldn't not stop timer: zero_mac_veth_timer\n"},
        {"both", 1, 1,
         "PLFMESX_INTERNAL_ERR dravik_exit_module: Couldn't not stop timer: uplink_timer zero_mac_veth_timer\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(init_module(), 0);
        HostLog log;
        kr_uplink_timer_running = c.uplink;
        kr_zero_mac_veth_timer_running = c.zero_mac;
        cleanup_module();
        EXPECT_TRUE(log.has(c.line));
        kr_uplink_timer_running = 0;
        kr_zero_mac_veth_timer_running = 0;
    }
}

TEST_F(Load, FailingPlatformStartDoesNotStopTheLoad)
{
    // A page heap that exists already makes the platform's start fail.
    void *existing = kr_platform_heap_create("RIX_mempool", 0x20000, 0x6000000);
    ASSERT_NE(existing, nullptr);
    kr_mempool_heap = static_cast<vmk_HeapID>(existing);
    HostLog log;
    ASSERT_EQ(init_module(), 0);
    EXPECT_TRUE(log.has("init_module: platform_module_init() failed\n\n"));
    EXPECT_FALSE(log.has("platform_module_exit\n\n"));
    cleanup_module();
    EXPECT_TRUE(log.has("platform_module_exit\n\n"));   // the unload runs it all the same
    expect_nothing_left();
}

// ---- The unwinding chain by failure code -----------------------------------------------------

class Chain : public ::testing::Test {
protected:
    void SetUp() override
    {
        dravik_module_id = vmk_ModuleCurrentID;
        fill_tables();
    }
    void TearDown() override
    {
        vmk_UnregisterRebootHandler(vmk_ModuleCurrentID);
        wyr_unregister_switch_hooks();
    }

    static void fill_tables()
    {
        memset(kr_veth_plessor_table, 0, sizeof kr_veth_plessor_table);
        memset(kr_veth_port_table, 0, sizeof kr_veth_port_table);
        memset(kr_phys_port_table, 0, sizeof kr_phys_port_table);
        kr_veth_plessor_table[1].in_use = 1;
        kr_veth_plessor_table[5].in_use = 1;
        kr_veth_plessor_table[6].in_use = 2;   // only 1 means in use
        kr_veth_port_table[0].in_use = 1;
        kr_veth_port_table[299].in_use = 1;
        kr_veth_port_table[300].in_use = 1;    // above the configured maximum: outside every scan
        kr_phys_port_table[3].in_use = 1;
        kr_phys_port_table[31].in_use = 1;
        kr_veth_arp_plessor = {};
        kr_veth_arp_plessor.ltl = 16;
        kr_veth_arp_plessor.port_id = 77;
        kr_veth_arp_plessor.in_use = 1;
        kr_veth_vns_plessor = {};
        kr_veth_vns_plessor.ltl = 6;
        kr_veth_vns_plessor.port_id = 88;
        kr_veth_vns_plessor.in_use = 1;
        kr_max_veth_ports = 300;
    }

    dravik_test::OwnRing ring_;
};

TEST_F(Chain, EachCodeEntersTheChainAtItsPlace)
{
    // Every neighbour of the chain announces itself once.
    for (uint32_t code : {0u, 1u}) {
        fill_tables();
        pontak_do_exit(code);
    }
    struct Case {
        uint32_t code;
        bool reboot_handler_removed;
        bool ports_cleared;   // the chain reaches the port tables' clean-up
        int result;
    };
    const Case cases[] = {
        {0, true, true, 0},   {1, true, true, 1},   {2, false, true, 1},   {5, false, true, 1},  {9, false, true, 1},
        {10, false, true, 1}, {11, false, true, 1}, {12, false, false, 1}, {13, false, false, 1}, {14, false, false, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.code);
        fill_tables();
        ASSERT_EQ(vmk_RegisterRebootHandler(vmk_ModuleCurrentID, [] {}), VMK_OK);
        kr_log_clear();
        EXPECT_EQ(pontak_do_exit(k.code), k.result);
        EXPECT_EQ(vmk_UnregisterRebootHandler(vmk_ModuleCurrentID) == VMK_OK, !k.reboot_handler_removed);
        const std::string line = "dravik_init failed code " + std::to_string(k.code) + "\n";
        EXPECT_EQ(dravik_test::ring_has(line), k.code != 0);
        if (k.ports_cleared) {
            EXPECT_EQ(kr_veth_arp_plessor.in_use, 0u);
            EXPECT_EQ(kr_veth_arp_plessor.port_id, 0u);
            EXPECT_EQ(kr_veth_vns_plessor.in_use, 0u);
        }
    }
}

TEST_F(Chain, InvalidCodesUndoNothing)
{
    for (uint32_t code : {3u, 4u, 6u, 7u, 8u, 15u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(pontak_do_exit(code), 1);
        EXPECT_TRUE(dravik_test::ring_has("Invalid failure code " + std::to_string((int)code) +
                                          " given to infra_module_do_exit()\n"));
    }
}

TEST_F(Chain, DevicePortsThatCannotBeClearedAreReportedAndForgotten)
{
    // No port-table entry is in use at LTL 16 or 6: clearing their devices fails.
    pontak_do_exit(9);
    EXPECT_TRUE(dravik_test::ring_has("Error destroying ARP-plessor ltl 16, portID 77 (0x4d)\n"));
    EXPECT_TRUE(dravik_test::ring_has("Error destroying VNS-plessor ltl 6, portID 88 (0x58)\n"));
    EXPECT_EQ(kr_veth_arp_plessor.port_id, 0u);
    EXPECT_EQ(kr_veth_vns_plessor.in_use, 0u);
}

// The table numbers the load's steps in their order.
TEST_F(Load, TheTableNumbersEveryStep)
{
    ASSERT_EQ(dravik_load_step_count, 23u);
    for (uint32_t n = 0; n < dravik_load_step_count; n++) EXPECT_EQ(dravik_load_steps[n].step, n + 1) << dravik_load_steps[n].what;
}

}  // namespace
