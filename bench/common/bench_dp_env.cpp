// The data path's start and stop for the benchmarks.
#include "bench_dp_env.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kr_infra_module.h"
#include "kr_platform_dp.h"
#include "krbd.h"
#include "krdpa_call.h"
#include "krplatform_vmk.h"
#include "krcard.h"
#include "krdhcps.h"
#include "krheap.h"
#include "kripdb.h"
#include "krl2table.h"
#include "krlog_ring.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krpktcapture.h"
#include "krpktlog.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsdp.h"
#include "krswitchdata.h"
#include "vmksim.h"

namespace bench {

namespace {

dp_parts_t g_parts;
bool g_started = false;
std::vector<uint8_t> g_log_buffer, g_pktlog_buffer;
std::string g_root;
vmk_CharDev g_device = VMK_INVALID_CHARDEV;

void check(bool ok, const char *what)
{
    if (ok) return;
    fprintf(stderr, "%s: %s failed\n", g_parts.program, what);
    exit(1);
}

}  // namespace

void dp_start(const dp_parts_t &parts)
{
    g_parts = parts;
    g_started = true;
    g_log_buffer.assign(KR_KLOG_BUFFER_SIZE, 0);
    g_pktlog_buffer.assign(KR_PKTLOG_BUFFER_SIZE, 0);
    vmksim_ModuleSetName(vmk_ModuleCurrentID, "dravik");
    kr_log_set_buffer_ptr(g_log_buffer.data(), KR_KLOG_RING_SIZE);
    kr_pktlog_set_buffer_ptr(g_pktlog_buffer.data(), KR_PKTLOG_RING_SIZE);
    check(platform_module_init() == 0, "platform_module_init");
    check(infra_module_init() == 0, "infra_module_init");
    if (parts.lock_domain != nullptr) {
        vmk_Name name;
        vmk_NameInitialize(&name, parts.lock_domain);
        check(vmk_LockDomainCreate(vmk_ModuleCurrentID, VMK_INVALID_HEAP_ID, &name, &kr_dp_lock_class) == VMK_OK,
              "vmk_LockDomainCreate");
    }
    kr_datapath_heap = kr_heap_create("datapath", 12288000, parts.heap_limit);
    check(kr_datapath_heap != nullptr, "datapath heap");
    if (parts.ports) {
        check(kr_table_init() == 0 && kr_card_init() == 0, "LTL table and card");
        if (parts.ltl_maps) check(kr_pixmtable_init() == 0, "LTL maps");
        check(kr_porttable_init() == 0, "port table");
    }
    if (parts.macs) {
        check(kr_l2_table_init() == 0 && kr_bd_init() == 0, "MAC table and bridge domains");
        kr_pvlan_table_init(0, nullptr);   // every VLAN its own primary
    }
    if (parts.switch_data) check(kr_switch_data_init() == 0, "switch data");
    if (parts.packets) check(kr_packet_init() == 0, "kr_packet_init");
    if (parts.scheduler) check(kr_scheduler_init() == 0, "kr_scheduler_init");
    if (parts.capture_filters) check(kr_rix_filter_init() == 0, "kr_rix_filter_init");
    if (parts.dhcps) check(kr_dhcps_init() == 0, "kr_dhcps_init");
    if (parts.ipdb) check(kr_ipdb_init() == 0, "kr_ipdb_init");
    if (parts.sdp) check(kr_vns_sdp_init() == 0, "kr_vns_sdp_init");
}

void dp_stop()
{
    if (!g_started) return;
    g_started = false;
    const dp_parts_t &parts = g_parts;
    if (parts.sdp) kr_vns_sdp_exit();
    if (parts.ipdb) kr_ipdb_exit();
    if (parts.dhcps) kr_dhcps_exit();
    if (parts.capture_filters) kr_rix_filter_exit();
    if (parts.scheduler) kr_scheduler_exit();
    if (parts.packets) kr_packet_exit();
    if (parts.switch_data) kr_switch_data_exit();
    if (parts.macs) {
        kr_bd_exit(1);
        kr_l2_table_exit();
    }
    if (parts.ports) {
        kr_porttable_exit();
        if (parts.ltl_maps) kr_pixmtable_exit();
        kr_card_exit();
        kr_table_exit();
    }
    kr_heap_destroy(kr_datapath_heap, 1);
    kr_datapath_heap = nullptr;
    if (parts.lock_domain != nullptr) {
        vmk_LockDomainDestroy(kr_dp_lock_class);
        kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
    }
    infra_module_exit();
    platform_module_exit();
    kr_log_set_buffer_ptr(nullptr, 0);
    kr_pktlog_set_buffer_ptr(nullptr, 0);
    // The stop still writes below the host root.
    if (!g_root.empty()) (void)!system(("rm -rf '" + g_root + "'").c_str());
    g_root.clear();
}

void serve_dpa_device(const char *program)
{
    std::string tmpl = std::string("/tmp/") + program + ".XXXXXX";
    const char *root = mkdtemp(tmpl.data());
    if (root == nullptr) {
        fprintf(stderr, "%s: mkdtemp failed\n", program);
        exit(1);
    }
    g_root = root;
    vmksim_SetRoot(root);
    setenv("KR_HOST_ROOT", root, 1);
    vmk_TimerQueueCreateProps tq{};
    tq.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&tq.name, "kr_platform_timer_queue");
    vmk_CharDevRegisterProps dev{};
    dev.moduleID = vmk_ModuleCurrentID;
    vmk_NameInitialize(&dev.name, "dravik");
    dev.ops = &kr_dpa_chardev_ops;
    if (vmk_TimerQueueCreate(&tq, &kr_timer_queue) != VMK_OK || vmk_CharDevRegister(&dev, &g_device) != VMK_OK) {
        fprintf(stderr, "%s: the device failed\n", program);
        exit(1);
    }
}

void serve_dpa_device_stop()
{
    if (g_device != VMK_INVALID_CHARDEV) vmk_CharDevUnregister(g_device);
    g_device = VMK_INVALID_CHARDEV;
    if (kr_timer_queue != nullptr) vmk_TimerQueueDestroy(kr_timer_queue);
    kr_timer_queue = nullptr;
}

}  // namespace bench
