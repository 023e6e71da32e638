// The data path's start and stop. The steps live in one table in start order;
// the stop walks the same table backwards, so the two orders cannot drift
// apart.
#include "krdatapath.h"

#include <array>
#include <cstring>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_l3_module.h"
#include "kracl.h"
#include "krarp.h"
#include "kracl_flow.h"
#include "krbd.h"
#include "krbeacon.h"
#include "krcard.h"
#include "kr_dp_threads.h"
#include "krdebug.h"
#include "krdhcps.h"
#include "krflood.h"
#include "krinband.h"
#include "kripdb.h"
#include "krl2_lookup.h"
#include "krl2mcasttable.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlisp_ctrl.h"
#include "krnf_parser.h"
#include "krlog.h"
#include "krpacket.h"
#include "krparse.h"
#include "krpixmtable.h"
#include "krpktcapture.h"
#include "krport_macmove.h"
#include "krporttable.h"
#include "krqos_table.h"
#include "krsched.h"
#include "krsdp.h"
#include "krspan.h"
#include "krvsim.h"
#include "krswitchdata.h"
#include "krwqs.h"

uint32_t kr_debug_print_krbase = KR_DEBUG_DEFAULT;

kr_heap_t *kr_datapath_heap = KR_HEAP_NULL;

int (*kr_datapath_fail_hook)(uint32_t code) = nullptr;
void (*kr_datapath_exit_hook)(uint32_t code, const char *exit_name) = nullptr;

#define BASE_ERR(...) KR_LOG(kr_debug_print_krbase, KR_LVL_LOG, __VA_ARGS__)
#define BASE_DEBUG(...) KR_LOG(kr_debug_print_krbase, KR_LVL_DEBUG, __VA_ARGS__)

static constexpr uint32_t KR_DATAPATH_HEAP_INITIAL = 12288000;
static constexpr uint32_t KR_DATAPATH_HEAP_MAX = 20480000;
static constexpr uint32_t KR_DEFAULT_VLAN = 1;

static uint32_t kr_datapath_enabled = 0;
// Bit 'code' is set while that step is started. The module's entry stops the
// data path once more after a failed start, and some features' exits do not
// survive running twice.
static uint64_t kr_dp_started = 0;

// ---- The data-path heap --------------------------------------------------------------------------

int kr_datapath_heap_init(void)
{
    kr_datapath_heap = kr_heap_create("datapath", KR_DATAPATH_HEAP_INITIAL, KR_DATAPATH_HEAP_MAX);
    return kr_datapath_heap != KR_HEAP_NULL ? 0 : -1;
}

int kr_datapath_heap_exit(void)
{
    if (KR_ASSERT_FAILS(kr_datapath_heap != KR_HEAP_NULL)) return -1;
    int rc = kr_heap_destroy(kr_datapath_heap, 1);
    kr_datapath_heap = KR_HEAP_NULL;
    return rc;
}

// ---- The default bridge domains ------------------------------------------------------------------

static void destroy_vlan_hwbd(uint32_t vlan)
{
    uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    if (hwbd == 0) return;
    uint8_t destroyer[4];
    kr_put_le32(destroyer, KR_BD_DESTROYER_EXIT);
    kr_destroy_hwbd(hwbd, destroyer);
}

// VLAN 1 and the inject VLAN, which the frame path needs before any agent
// configuration arrives.
static int kr_datapath_default_bds(void)
{
    kr_bd_info_t request;
    memset(&request, 0, sizeof request);
    request.vlan = KR_DEFAULT_VLAN;
    request.swbd = KR_DEFAULT_VLAN;
    request.bd_type = 0;
    request.vdc = 1;
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_bd_info_encode(&request, rec);
    if (kr_create_bd(KR_BD_CREATOR_DP_INIT, rec) != 0) return 1;

    request.vlan = KR_INJECT_VLAN;
    request.swbd = KR_INJECT_VLAN;
    memset(rec, 0, sizeof rec);
    kr_bd_info_encode(&request, rec);
    if (kr_create_bd(KR_BD_CREATOR_DP_INIT, rec) != 0) {
        BASE_ERR("BASE_INTERNAL_ERR %s: Couldn't create HWBD for VLAN %d", __func__, (int)KR_INJECT_VLAN);
        destroy_vlan_hwbd(KR_DEFAULT_VLAN);
        return 1;
    }
    return 0;
}

static int kr_datapath_default_bds_exit(void)
{
    destroy_vlan_hwbd(KR_INJECT_VLAN);
    destroy_vlan_hwbd(KR_DEFAULT_VLAN);
    return 0;
}

// ---- The step table ------------------------------------------------------------------------------

// A failing step's code is its place counted from the end: the scheduler,
// first, is 37.
static constexpr uint32_t KR_DP_STEPS = 37;

// One start step.
struct kr_dp_step_t {
    uint32_t code;          // what its failure hands to kr_datapath_do_exit
    const char *name;       // the start operation's name
    int (*init)(void);      // non-zero is a failure
    int (*exit)(void);      // undoes init
    const char *exit_name;
};

static int sched_exit(void)
{
    kr_scheduler_exit();
    return 0;
}
static int table_exit(void)
{
    kr_table_exit();
    return 0;
}
static int bd_exit(void) { return kr_bd_exit(1); }
static int pixm_exit(void)
{
    kr_pixmtable_exit();
    return 0;
}
static int porttable_exit(void)
{
    kr_porttable_exit();
    return 0;
}
static int span_exit(void) { return kr_span_do_exit(0); }
static int flood_exit(void)
{
    kr_flood_exit();
    return 0;
}
// DHCP snooping answers 0xFFFFFFFF for a failed start.
static int dhcps_init(void) { return kr_dhcps_init() == 0 ? 0 : -1; }
static int dhcps_exit(void) { return (int)kr_dhcps_exit(); }
static int vsim_exit(void)
{
    kr_vsim_exit();
    return 0;
}
// The reset serves as both the start and the stop of the private-VLAN table.
// The overlay answers 0xFFFFFFFF for a failed start.
static int lisp_init(void) { return kr_lisp_init() == 0 ? 0 : -1; }
static int lisp_exit(void) { return (int)kr_lisp_exit(); }
static int pvlan_reset(void) { return (int)kr_pvlan_table_init(0, nullptr); }

#define KR_DP_STEP(code, init, exit) kr_dp_step_t{code, #init, init, exit, #exit}
#define KR_DP_STEP_AS(code, name, init, exit, exit_name) kr_dp_step_t{code, name, init, exit, exit_name}

static constexpr std::array<kr_dp_step_t, KR_DP_STEPS> kr_dp_steps = {{
    KR_DP_STEP_AS(37, "kr_scheduler_init", kr_scheduler_init, sched_exit, "kr_scheduler_exit"),
    KR_DP_STEP(36, kr_datapath_heap_init, kr_datapath_heap_exit),
    KR_DP_STEP_AS(35, "kr_table_init", kr_table_init, table_exit, "kr_table_exit"),
    KR_DP_STEP(34, kr_card_init, kr_card_exit),
    // The layer-2 start is the MAC entry pool's start.
    KR_DP_STEP(33, kr_layer2_init, kr_layer2_exit),
    KR_DP_STEP_AS(32, "kr_bd_init", kr_bd_init, bd_exit, "kr_bd_exit"),
    KR_DP_STEP_AS(31, "kr_create_bd", kr_datapath_default_bds, kr_datapath_default_bds_exit, "kr_destroy_hwbd"),
    KR_DP_STEP_AS(30, "kr_pixmtable_init", kr_pixmtable_init, pixm_exit, "kr_pixmtable_exit"),
    KR_DP_STEP_AS(29, "kr_porttable_init", kr_porttable_init, porttable_exit, "kr_porttable_exit"),
    KR_DP_STEP_AS(28, "kr_pvlan_table_init", pvlan_reset, pvlan_reset, "kr_pvlan_table_init"),
    KR_DP_STEP(27, kr_l2mcasttable_init, kr_l2mcasttable_exit),
    KR_DP_STEP(26, kr_aipcinit_init, kr_aipcinit_exit),
    KR_DP_STEP(25, kr_inband_init, kr_inband_exit),
    KR_DP_STEP(24, kr_packet_init, kr_packet_exit),
    KR_DP_STEP_AS(23, "kr_flood_init", kr_flood_init, flood_exit, "kr_flood_exit"),
    KR_DP_STEP(22, kr_switch_data_init, kr_switch_data_exit),
    KR_DP_STEP(21, kr_port_mac_move_init, kr_port_mac_move_exit),
    KR_DP_STEP(20, kr_notify_init, kr_notify_exit),
    KR_DP_STEP(19, kr_port_notify_init, kr_port_notify_exit),
    KR_DP_STEP(18, kr_attach_notify_init, kr_attach_notify_exit),
    KR_DP_STEP_AS(17, "kr_span_init", kr_span_init, span_exit, "kr_span_exit"),
    KR_DP_STEP(16, kr_acl_init, kr_acl_exit),
    KR_DP_STEP(15, kr_aclflow_init, kr_aclflow_exit),
    KR_DP_STEP(14, kr_qos_table_init, kr_qos_table_exit),
    KR_DP_STEP(13, kr_netflow_init, kr_netflow_exit),
    KR_DP_STEP_AS(12, "kr_dhcps_init", dhcps_init, dhcps_exit, "kr_dhcps_exit"),
    KR_DP_STEP_AS(11, "kr_vsim_init", kr_vsim_init, vsim_exit, "kr_vsim_exit"),
    KR_DP_STEP(10, kr_arp_init_global_info, kr_arp_exit_global_info),
    KR_DP_STEP(9, kr_ipdb_init, kr_ipdb_exit),
    KR_DP_STEP_AS(8, "kr_lisp_init", lisp_init, lisp_exit, "kr_lisp_exit"),
    KR_DP_STEP(7, kr_vxlan_thread_init, kr_vxlan_thread_exit),
    KR_DP_STEP(6, kr_lispdb_init, kr_lispdb_exit),
    KR_DP_STEP(5, kr_l3_init, kr_l3_exit),
    KR_DP_STEP(4, kr_vns_sdp_init, kr_vns_sdp_exit),
    KR_DP_STEP(3, kr_beacon_init, kr_beacon_exit),
    KR_DP_STEP(2, kr_rix_filter_init, kr_rix_filter_exit),
    KR_DP_STEP(1, kr_wqs_init, kr_wqs_exit),
}};

// Row i carries code 37 - i: the failure codes count down the table.
static constexpr bool kr_dp_steps_numbered(void)
{
    for (uint32_t i = 0; i < KR_DP_STEPS; i++)
        if (kr_dp_steps[i].code != KR_DP_STEPS - i) return false;
    return true;
}
static_assert(kr_dp_steps_numbered(), "step codes must count down from 37");
static_assert(kr_dp_steps[0].init == kr_scheduler_init, "the scheduler starts first and stops last");

// ---- Start and stop ------------------------------------------------------------------------------

static void run_exit(const kr_dp_step_t &step)
{
    if (kr_datapath_exit_hook != nullptr) kr_datapath_exit_hook(step.code, step.exit_name);
    step.exit();
}

int kr_datapath_do_exit(uint32_t code)
{
    // Rows from the one before the failed step back to the heap, in reverse
    // start order, each only while started; codes 36 and 37 leave nothing to
    // undo but the scheduler, which is always stopped.
    for (uint32_t i = KR_DP_STEPS; i-- > 1;) {
        const kr_dp_step_t &step = kr_dp_steps[i];
        if (step.code <= code) continue;
        if ((kr_dp_started & (1ull << step.code)) == 0) continue;
        kr_dp_started &= ~(1ull << step.code);
        run_exit(step);
    }
    if (code >= 1 && code <= KR_DP_STEPS)
        BASE_ERR("BASE_INTERNAL_ERR %s: kr_datapath_init failed code %d", "kr_datapath_do_exit", (int)code);
    kr_dp_started &= ~(1ull << kr_dp_steps[0].code);
    run_exit(kr_dp_steps[0]);
    return code != 0 ? 1 : 0;
}

int kr_datapath_init(void)
{
    BASE_DEBUG("kr_datapath_init");
    for (const kr_dp_step_t &step : kr_dp_steps) {
        bool failed = kr_datapath_fail_hook != nullptr && kr_datapath_fail_hook(step.code) != 0;
        if (!failed) failed = step.init() != 0;
        if (failed) return kr_datapath_do_exit(step.code);
        kr_dp_started |= 1ull << step.code;
    }
    return 0;
}

void kr_datapath_exit(void)
{
    BASE_DEBUG("kr_datapath_exit");
    kr_datapath_enabled = 0;
    kr_datapath_do_exit(0);
}

void kr_datapath_enable(void) { kr_datapath_enabled = 1; }
void kr_datapath_disable(void) { kr_datapath_enabled = 0; }
uint32_t kr_get_datapath_enabled(void) { return kr_datapath_enabled; }
