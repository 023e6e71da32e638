// The data-path module as a module of the host: load in one fixed order,
// unload, and the one unwinding chain both share.
#include "dravik.h"

#include <cstring>

#include "kr_host_ports.h"
#include "kr_infra_module.h"
#include "krdatapath.h"
#include "krcard.h"
#include "krporttable.h"
#include "krpc_loadbal.h"
#include "krdump.h"
#include "rq9v.h"
#include "plessor.h"
#include "krpod.h"
#include "krhost_od.h"
#include "krdpa_call.h"
#include "krlog_ring.h"
#include "krplatform_vmk.h"

VMK_NAMESPACE_REQUIRED(VMK_NAMESPACE_VMKAPI)

uint32_t kr_debug_print_dravik = KR_DEBUG_DEFAULT;

vmk_ModuleID dravik_module_id = VMK_INVALID_MODULE_ID;
vmk_CharDev dravik_chardev = VMK_INVALID_CHARDEV;
uint32_t dravik_major = 0;

// Whether the platform start of this load succeeded (its failure does not stop
// the load).
static bool dravik_platform_started = false;

const wyr_switch_hooks_t dravik_wyr_switch_hooks = {
    nullptr,
    wyr_switch_state,
    wyr_host_state,
    wyr_netif_port_state_cb,
    wyr_port_data,
    wyr_link_change,
    wyr_portset_notify_up,
    veth_recv,
    wyr_packet_list_receive,
    wyr_port_status,
    dravik_send_syslog,
    wyr_port_query_cb,
    dravik_async_event_hook,
    wyr_zero_mac_received,
    wyr_non_zero_mac_received,
    wyr_set_max_ports,
};

// Lines of the steps before the log ring exists go straight to the host log.
#define DRAVIK_HOST_ALERT(...) vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, __VA_ARGS__)

// ---- Unwinding --------------------------------------------------------------------------

void dravik_reboot_handler(void) { KR_LOG(kr_debug_print_dravik, KR_LVL_NOTICE, "pontak rebooting...\n"); }

// The timers that the hooks start must not run on an exited data path: they are
// stopped once no hook can start them again, before the tables and the data
// path go.
static void dravik_stop_timers(void)
{
    kr_uplink_timer_stop();
    kr_zero_mac_veth_timer_stop();
    if (kr_uplink_timer_running != 0 || kr_zero_mac_veth_timer_running != 0)
        KR_LOG(kr_debug_print_dravik, KR_LVL_LOG, "PLFMESX_INTERNAL_ERR %s: Couldn't not stop timer:%s%s",
               "dravik_exit_module", kr_uplink_timer_running != 0 ? " uplink_timer" : "",
               kr_zero_mac_veth_timer_running != 0 ? " zero_mac_veth_timer" : "");
}

static void dravik_remove_device_port(kr_veth_plessor_entry_t *rec, const char *what)
{
    if (kr_set_port_platform_device(rec->ltl, 0) != 0)
        KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, "Error destroying %s-plessor ltl %d, portID %d (0x%x)\n", what,
               (int)rec->ltl, (int)rec->port_id, rec->port_id);
    rec->port_id = 0;
    rec->in_use = 0;
}

static void dravik_remove_ports(void)
{
    for (uint32_t i = 0; i < KR_VETH_PLESSOR_PORTS; i++)
        if (kr_veth_plessor_table[i].in_use == 1) kr_veth_plessor_remove(i);
    dravik_remove_device_port(&kr_veth_arp_plessor, "ARP");
    dravik_remove_device_port(&kr_veth_vns_plessor, "VNS");
    for (int32_t i = 0; i < kr_max_veth_ports && i < (int32_t)KR_VETH_PORTS; i++)
        if (kr_veth_port_table[i].in_use == 1) kr_veth_port_table_remove(i);
    for (uint32_t i = 0; i < KR_PHYS_PORTS; i++)
        if (kr_phys_port_table[i].in_use == 1) kr_phys_port_table_remove(i);
}

// Where each failure code enters the chain A (reboot handler), B (switch hooks,
// then the module's timers), C (ports), D (data path), E (the failure line).
enum dravik_exit_entry { ENTRY_A, ENTRY_B, ENTRY_C, ENTRY_D, ENTRY_E, ENTRY_INVALID };

static dravik_exit_entry exit_entry(uint32_t code)
{
    switch (code) {
    case 0:
    case 1:
        return ENTRY_A;
    case 2:
        return ENTRY_B;
    case 5:
    case 9:
    case 10:
    case 11:
        return ENTRY_C;
    case 12:
    case 13:
        return ENTRY_D;
    case 14:
        return ENTRY_E;
    default:
        return ENTRY_INVALID;
    }
}

int pontak_do_exit(uint32_t code)
{
    dravik_exit_entry entry = exit_entry(code);
    if (entry == ENTRY_INVALID) {
        KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, "Invalid failure code %d given to infra_module_do_exit()\n",
               (int)code);
        return 1;
    }
    if (entry <= ENTRY_A) vmk_UnregisterRebootHandler(dravik_module_id);
    if (entry <= ENTRY_B) {
        wyr_unregister_switch_hooks();
        dravik_stop_timers();
    }
    if (entry <= ENTRY_C) dravik_remove_ports();
    if (entry <= ENTRY_D) {
        kr_datapath_exit();
        KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, "pontak exit sanity\n");
    }
    if (code != 0) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, "dravik_init failed code %d\n", (int)code);
    return code != 0 ? 1 : 0;
}

// ---- Load ---------------------------------------------------------------------------------

// Each step returns 0, or -1 after logging its failure; the load then unwinds
// from that step (dravik_load_unwind).

static int step_module_id(void)
{
    if (vmk_ModuleRegister(&dravik_module_id, VMK_API_VERSION_2_2) != VMK_OK) {
        DRAVIK_HOST_ALERT("%s: Failed to register dravik module\n\n", "init_module");
        return -1;
    }
    iscsi_pinn_info.count = 0;
    return 0;
}

static int step_heap(void)
{
    dravik_default_heap = static_cast<vmk_HeapID>(
        kr_platform_heap_create("dravik_default_heap", DRAVIK_DEFAULT_HEAP_INITIAL, DRAVIK_DEFAULT_HEAP_MAX));
    if (dravik_default_heap == VMK_INVALID_HEAP_ID) {
        DRAVIK_HOST_ALERT("%s: Failed to create dravik default heap\n\n", "init_module");
        return -1;
    }
    vmk_ModuleSetHeapID(dravik_module_id, dravik_default_heap);
    return 0;
}

static int step_timer_queue(void)
{
    vmk_TimerQueueCreateProps props{};
    props.moduleID = dravik_module_id;
    props.heapID = dravik_default_heap;
    vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
    props.attribs = 0;
    if (vmk_TimerQueueCreate(&props, &kr_timer_queue) != VMK_OK) {
        kr_timer_queue = nullptr;
        DRAVIK_HOST_ALERT("%s: Failed to create dravik timer queue\n\n", "init_module");
        return -1;
    }
    return 0;
}

static int step_platform(void)
{
    dravik_platform_started = platform_module_init() == 0;
    if (!dravik_platform_started) DRAVIK_HOST_ALERT("%s: platform_module_init() failed\n\n", "init_module");
    return 0;
}

static int step_kr_platform(void)
{
    if (kr_platform_module_init() != 0) {
        DRAVIK_HOST_ALERT("%s: kr_platform_module_init() failed\n\n", "init_module");
        return -1;
    }
    // The echo window starts now.
    kr_platform_current_time(&log_ts_sec, &log_ts_usec);
    log_count_in_interval = 0;
    return 0;
}

static int step_infra(void)
{
    if (infra_module_init() != 0) {
        DRAVIK_HOST_ALERT("%s: infra_module_init() failed\n\n", "init_module");
        return -1;
    }
    return 0;
}

static int step_banner(void)
{
    KR_LOG(kr_debug_print_dravik, KR_LVL_NOTICE, "Orvane Q7 RIX Version %s\n", DRAVIK_BUILD_VERSION);
    return 0;
}

static int step_host_log(void)
{
    vmk_LogProperties props{};
    props.module = dravik_module_id;
    props.heap = dravik_default_heap;
    vmk_NameInitialize(&props.name, "dravik");
    props.defaultLevel = 0;
    if (vmk_LogRegister(&props, &dravik_log_handle) != VMK_OK) {
        dravik_log_handle = VMK_INVALID_LOG_HANDLE;
        DRAVIK_HOST_ALERT("failed to register dravik log\n\n");
        return -1;
    }
    return 0;
}

static int step_chardev(void)
{
    vmk_CharDevRegisterProps props{};
    props.moduleID = dravik_module_id;
    vmk_NameInitialize(&props.name, "dravik");
    props.ops = &kr_dpa_chardev_ops;
    props.deviceData = nullptr;
    if (vmk_CharDevRegister(&props, &dravik_chardev) != VMK_OK) {
        dravik_chardev = VMK_INVALID_CHARDEV;
        vmk_LogMessage(dravik_log_handle, VMK_LOG_URGENCY_ALERT, "%s: %s:%d: failed to register dvsdev char dev\n\n",
                       vmk_LogGetName(dravik_log_handle), "dravik_init_module", __LINE__);
        return -1;
    }
    dravik_major = 0;
    KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, "pontak init sanity\n");
    return 0;
}

static int step_datapath(void) { return kr_datapath_init() != 0 ? -1 : 0; }

static int step_port_tables(void)
{
    kr_host_port_tables_reset();
    return 0;
}

static int step_bundle_hash(void)
{
    kr_init_bem_tbl();
    kr_set_bndl_hash_sel();
    return 0;
}

static int step_virtual_linecard(void) { return kr_virtual_linecard_init() != 0 ? -1 : 0; }
static int step_hooks(void) { return wyr_register_switch_hooks(&dravik_wyr_switch_hooks) != 0 ? -1 : 0; }

static int step_reboot_handler(void)
{
    return vmk_RegisterRebootHandler(dravik_module_id, dravik_reboot_handler) != VMK_OK ? -1 : 0;
}

// From here on no result is looked at.

static int step_enable(void)
{
    kr_datapath_enable();
    return 0;
}

static int step_max_ports(void)
{
    uint32_t count = KR_PHYS_PORTS;
    kr_set_card_max_ports(DRAVIK_PHYS_PORT_KIND, &count);
    return 0;
}

static int step_dump(void)
{
    if ((kr_debug_print_dravik & KR_LVL_DEBUG) != 0) kr_port_table_dump(nullptr);
    return 0;
}

static int step_uuid_cache(void)
{
    memset(kr_switch_uuid_cache, 0, sizeof kr_switch_uuid_cache);
    return 0;
}

static int step_opaque_data(void)
{
    krpod_register_features();
    kr_host_od_register_features();
    return 0;
}

static int step_version(void)
{
    uint32_t len = DRAVIK_VERSION_SLOT_SIZE;
    kr_set_card_version(0, DRAVIK_BUILD_VERSION, &len);
    return 0;
}

static int step_log_registration(void)
{
    const wyr_logreg_t l2 = {&log_ts_sec, &log_ts_usec, &log_count_in_interval, 1, kr_log_print, krdebug_add_entry};
    const wyr_logreg_t rq9v = {&log_ts_sec, &log_ts_usec, &log_count_in_interval, 2, kr_log_print, krdebug_add_entry};
    wyr_l2_log_registration(&l2);
    wyr_rq9v_log_registration(&rq9v);
    return 0;
}

static int step_loaded(void) { return 0; }

// The load in its fixed order.
const dravik_load_step_t dravik_load_steps[] = {
    {1, "module id"},
    {2, "default heap"},
    {3, "timer queue"},
    {4, "platform_module_init"},
    {5, "kr_platform_module_init"},
    {6, "infra_module_init"},
    {7, "banner"},
    {8, "host log"},
    {9, "character device"},
    {10, "kr_datapath_init"},
    {11, "host port tables"},
    {12, "kr_init_bem_tbl, kr_set_bndl_hash_sel"},
    {13, "kr_virtual_linecard_init"},
    {14, "wyr_register_switch_hooks"},
    {15, "reboot handler"},
    {16, "kr_datapath_enable"},
    {17, "kr_set_card_max_ports"},
    {18, "kr_port_table_dump"},
    {19, "switch UUID cache"},
    {20, "krpod_register_features, kr_host_od_register_features"},
    {21, "kr_set_card_version"},
    {22, "wyr_l2_log_registration, wyr_rq9v_log_registration"},
    {23, "loaded"},
};
const uint32_t dravik_load_step_count = sizeof dravik_load_steps / sizeof dravik_load_steps[0];

// What runs each step, row for row.
static int (*const dravik_load_run[])(void) = {
    step_module_id,    step_heap,        step_timer_queue,  step_platform,         step_kr_platform,
    step_infra,        step_banner,      step_host_log,     step_chardev,          step_datapath,
    step_port_tables,  step_bundle_hash, step_virtual_linecard, step_hooks,        step_reboot_handler,
    step_enable,       step_max_ports,   step_dump,         step_uuid_cache,       step_opaque_data,
    step_version,      step_log_registration, step_loaded,
};
static_assert(sizeof dravik_load_run / sizeof dravik_load_run[0] ==
              sizeof dravik_load_steps / sizeof dravik_load_steps[0]);

// The failure code each failing step hands the unwinding chain.
static uint32_t unwind_code(uint32_t step)
{
    switch (step) {
    case 8:
    case 9:
        return 14;
    case 10:
        return 12;
    case 13:
        return 9;
    case 14:
        return 5;
    case 15:
        return 2;
    default:
        return 0;   // before the host log: the chain is not entered
    }
}

static void unregister_host_log(void)
{
    if (dravik_log_handle == VMK_INVALID_LOG_HANDLE) return;
    vmk_LogUnregister(dravik_log_handle);
    dravik_log_handle = VMK_INVALID_LOG_HANDLE;
}

static void unregister_chardev(void)
{
    if (dravik_chardev == VMK_INVALID_CHARDEV) return;
    vmk_CharDevUnregister(dravik_chardev);
    dravik_chardev = VMK_INVALID_CHARDEV;
}

// The module-level resources, last made first undone: the platform layers,
// the timer queue and the default heap.
static void release_platform(uint32_t failed_step)
{
    if (failed_step > 6) infra_module_exit();
    if (failed_step > 5) kr_platform_module_exit();
    if (failed_step > 4 && dravik_platform_started) platform_module_exit();
    dravik_platform_started = false;
    if (failed_step > 3 && kr_timer_queue != nullptr) {
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
    }
    if (failed_step > 2 && dravik_default_heap != VMK_INVALID_HEAP_ID) {
        vmk_ModuleSetHeapID(dravik_module_id, VMK_INVALID_HEAP_ID);
        kr_platform_heap_destroy(dravik_default_heap);
        dravik_default_heap = VMK_INVALID_HEAP_ID;
    }
}

// Undoes what the load made before 'failed_step' failed.
static void dravik_load_unwind(uint32_t failed_step)
{
    if (failed_step == 1) return;
    uint32_t code = unwind_code(failed_step);
    if (code == 0) {
        release_platform(failed_step);
        vmk_ModuleUnregister(dravik_module_id);
        return;
    }
    if (failed_step <= 9) {
        unregister_host_log();
        vmk_ModuleUnregister(dravik_module_id);
        pontak_do_exit(code);
        KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, "%s: dravik_init_module() failed\n", "init_module");
    } else {
        // No device operation may reach a data path that is being taken down,
        // nor survive the module: the device goes first, the host log after
        // the failure line.
        unregister_chardev();
        pontak_do_exit(code);
        KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, "%s: dravik_init_module() failed\n", "init_module");
        unregister_host_log();
        vmk_ModuleUnregister(dravik_module_id);
    }
    release_platform(failed_step);
}

int init_module(void)
{
    for (uint32_t i = 0; i < dravik_load_step_count; i++) {
        if (dravik_load_run[i]() != 0) {
            dravik_load_unwind(dravik_load_steps[i].step);
            return -1;
        }
    }
    return 0;
}

// ---- Unload -------------------------------------------------------------------------------------

int cleanup_module(void)
{
    wyr_rq9v_log_deregistration();
    wyr_l2_log_deregistration();
    vmk_LogMessage(dravik_log_handle, VMK_LOG_URGENCY_NORMAL, "%s: %s:%d: Exiting dravik module for version (%s)\n\n",
                   vmk_LogGetName(dravik_log_handle), "cleanup_module", __LINE__, DRAVIK_BUILD_VERSION);
    kr_datapath_disable();
    pontak_do_exit(0);   // the module's timers stop in it, before the data path exits
    if (dravik_chardev != VMK_INVALID_CHARDEV && vmk_CharDevUnregister(dravik_chardev) != VMK_OK)
        vmk_LogMessage(dravik_log_handle, VMK_LOG_URGENCY_ALERT, "%s: %s:%d: failed to unregister dvsdev char dev\n\n",
                       vmk_LogGetName(dravik_log_handle), "dravik_exit_module", __LINE__);
    dravik_chardev = VMK_INVALID_CHARDEV;
    unregister_host_log();
    KR_LOG(kr_debug_print_dravik, KR_LVL_NOTICE, "dravik Exit\n");
    infra_module_exit();
    kr_platform_module_exit();
    platform_module_exit();
    if (kr_timer_queue != nullptr) {
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
    }
    vmk_ModuleSetHeapID(dravik_module_id, VMK_INVALID_HEAP_ID);
    kr_platform_heap_destroy(dravik_default_heap);
    dravik_default_heap = VMK_INVALID_HEAP_ID;
    dravik_platform_started = false;
    vmk_ModuleUnregister(dravik_module_id);
    return 0;
}
