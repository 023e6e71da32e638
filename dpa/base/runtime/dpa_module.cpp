// The infrastructure library's start and stop, and the feature agents' start
// and stop chains.
#include "dpa_module.h"

#include <cstdio>

#include "aipc.h"
#include "dpa_platform.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovdbgagent.h"
#include "krportagent.h"
#include "krdpanotify.h"
#include "krevb_agent.h"
#include "krfsm.h"
#include "krheap.h"
#include "krheapagent.h"
#include "krint32list.h"
#include "krlacpagent.h"
#include "krlist.h"
#include "krlog.h"
#include "krmempool.h"
#include "kraclagent.h"
#include "kracllogagent.h"
#include "krccheck.h"
#include "krdhcpsagent.h"
#include "krhulveyagent.h"
#include "krinbagent.h"
#include "kripdbagent.h"
#include "krl2agent.h"
#include "krl2mcastagent.h"
#include "krlispagent.h"
#include "krnfagent.h"
#include "krpdlagent.h"
#include "krpfmagent.h"
#include "krqosagent.h"
#include "krsyslogagent.h"
#include "krtableagent.h"
#include "krvnsagent.h"
#include "krvsimagent.h"
#include "krvxlanagent.h"
#include "krwqsagent.h"
#include "krspanagent.h"

// Starts two layers in a fixed order and unwinds each from the point of failure. A start routine
// hands the failing step's code to its stop routine, which uses it to pick where the teardown
// begins; code 0 asks for the full teardown. The infrastructure unwinds through a fall-through
// switch, the feature agents through a table walked to its end. Each stop routine returns 1 for a
// nonzero code, and the start routine passes that on as its own result. kr_dpa_mod_init_done gates
// the feature agents' full stop.
uint32_t kr_debug_print_dpa_init = KR_DEBUG_DEFAULT;
uint32_t kr_debug_print_infra_module_init = KR_DEBUG_DEFAULT;
uint32_t kr_dpa_mod_init_done = 0;

// The codes are case labels in infra_module_do_exit(), so a new step needs a label at the matching
// place there. If kr_upacket_init() fails, code 10 runs aipc_exit(), kr_list_exit(),
// kr_int32_list_exit(), kr_mempool_exit() and kr_heap_exit(0), and the caller gets 1. The failed
// step's own exit is not called.
int infra_module_init(void)
{
    if (kr_heap_init() != 0) return infra_module_do_exit(4);
    if (kr_mempool_init() != 0) return infra_module_do_exit(5);
    if (kr_int32_list_init() != 0) return infra_module_do_exit(6);
    if (kr_list_init() != 0) return infra_module_do_exit(8);
    if (aipc_init() != 0) return infra_module_do_exit(9);
    if (kr_upacket_init() != 0) return infra_module_do_exit(10);
    if (kr_platform_packet_heap_init() != 0) return infra_module_do_exit(11);
    if (kr_fsm_init() != 0) return infra_module_do_exit(12);
    return 0;
}

int infra_module_do_exit(int code)
{
    // A case undoes the step started just before the one its code names, then falls through to the
    // older ones. The cases must therefore stay in the reverse of the start order.
    switch (code) {
    case 0:
        kr_fsm_exit();
        [[fallthrough]];
    case 12:
        // Messages awaiting acknowledgement, fragments being joined and
        // duplicates remembered hold user packets and buffers: they go back
        // while their pool and heap still stand (the transport's stop below
        // then finds its tables empty).
        cleanup_reassembly_timers();
        cleanup_ack_timers();
        cleanup_dup_pkt_timers();
        kr_platform_packet_heap_exit();
        [[fallthrough]];
    case 11:
        kr_upacket_exit();
        [[fallthrough]];
    case 10:
        aipc_exit();
        [[fallthrough]];
    case 9:
        kr_list_exit();
        [[fallthrough]];
    case 7:
    case 8:
        kr_int32_list_exit();
        [[fallthrough]];
    case 6:
        if (kr_mempool_exit() != 0) printf("kr_mempool_exit() failed\n");
        [[fallthrough]];
    case 5:
        // A heap that does not close with 0 gets a second call with 1. Neither this nor a failed
        // pool exit changes the value returned.
        if (kr_heap_exit(0) != 0) {
            printf("kr_heap_exit() failed\n");
            kr_heap_exit(1);
        }
        [[fallthrough]];
    // Code 4 means the heap itself did not start, so nothing is undone, but the failure is still
    // logged below and 1 returned. Codes 1 to 3 are accepted the same way, though
    // infra_module_init() does not use them.
    case 1:
    case 2:
    case 3:
    case 4:
        break;
    default:
        KR_LOG(kr_debug_print_infra_module_init, KR_LVL_LOG,
               "PLFMESX_INTERNAL_ERR Invalid failure code %d given to infra_module_do_exit()", code);
        return 1;
    }
    if (code != 0) {
        KR_LOG(kr_debug_print_infra_module_init, KR_LVL_LOG, "PLFMESX_INTERNAL_ERR infra_module_init failed code %d",
               code);
        return 1;
    }
    return 0;
}

int infra_module_exit(void)
{
    printf("infra_module_exit\n");
    return infra_module_do_exit(0);
}

// ---- Feature agents -------------------------------------------------------------

struct dpa_start_step_t {
    int (*init)(void);
    int code;
};

// The start order and each step's failure code.
static const dpa_start_step_t dpa_start_steps[] = {
    {kr_sample_agent_init, 34}, {kr_notify_agent_init, 33}, {kr_mping_agent_init, 32},
    {kr_port_agent_init, 30},   {kr_l2_agent_init, 29},     {kr_pixm_agent_init, 28},
    {kr_pfm_agent_init, 27},    {kr_inb_agent_init, 26},    {kr_pdl_agent_init, 25},
    {kr_tableagent_init, 24},   {kr_hulvey_agent_init, 20}, {kr_acl_agent_init, 23},
    {kr_acllog_agent_init, 40}, {kr_qos_agent_init, 22},    {kr_l2mcast_agent_init, 21},
    {kr_span_agent_init, 19},   {kr_nf_agent_init, 35},     {kr_syslog_agent_init, 36},
    {kr_dovdbg_agent_init, 37}, {kr_dhcps_agent_init, 18},  {kr_vsim_agent_init, 16},
    {kr_ipdb_agent_init, 15},   {kr_lisp_agent_init, 8},    {kr_vns_sdp_agent_init, 38},
    {kr_lacp_agent_init, 6},    {kr_evb_agent_init, 4},     {kr_ccheck_init, 3},
    {kr_wqs_agent_init, 5},     {kr_vxlan_init, 2},
};

// The first step that does not return 0 ends the start, and the steps after it are not tried. The
// done flag is set last, so it stands for a complete start.
int dpa_module_do_init(void)
{
    KR_LOG(kr_debug_print_dpa_init, KR_LVL_DEBUG, "dpa_module_init");
    for (const dpa_start_step_t &s : dpa_start_steps)
        if (s.init() != 0) return dpa_module_do_exit(s.code);
    kr_heap_agent_init();
    kr_dpa_mod_init_done = 1;
    return 0;
}

// The stop chain, link by link, and the codes that enter it at each link.
struct dpa_stop_link_t {
    int (*exit)(void);
    // A slot holding -1 is one no start step uses. Two slots are there for links where two start
    // steps enter, such as 20 and 24.
    int codes[2];   // 0 ends the list; code 0 (the full stop) enters at link 1
};

// A link lists the code of the step started after it, so a failed step enters at its predecessor.
// If kr_nf_agent_init() fails, 35 selects kr_span_agent_exit at index 13 and the 17 links from
// there on run. kr_tableagent_init has no link, so its code 24 and the next step's 20 both enter
// at kr_pdl_agent_exit.
static const dpa_stop_link_t dpa_stop_chain[] = {
    {kr_vxlan_exit, {-1, -1}},       {kr_wqs_agent_exit, {2, -1}},     {kr_ccheck_exit, {5, -1}},
    {kr_evb_agent_exit, {3, -1}},    {kr_lacp_agent_exit, {4, -1}},    {kr_vns_sdp_agent_exit, {6, -1}},
    {kr_lisp_agent_exit, {38, -1}},  {kr_ipdb_agent_exit, {8, -1}},    {kr_vsim_agent_exit, {15, -1}},
    {kr_dhcps_agent_exit, {16, -1}}, {kr_dovdbg_agent_exit, {18, -1}}, {kr_syslog_agent_exit, {37, -1}},
    {kr_nf_agent_exit, {36, -1}},    {kr_span_agent_exit, {35, -1}},   {kr_l2mcast_agent_exit, {19, -1}},
    {kr_qos_agent_exit, {21, -1}},   {kr_acl_agent_exit, {22, 40}},    {kr_acllog_agent_exit, {-1, -1}},
    {kr_hulvey_agent_exit, {23, -1}}, {kr_pdl_agent_exit, {20, 24}},   {kr_inb_agent_exit, {25, -1}},
    {kr_pfm_agent_exit, {26, -1}},   {kr_pixm_agent_exit, {27, -1}},   {kr_l2_agent_exit, {28, -1}},
    {kr_port_agent_exit, {29, -1}},  {kr_mping_agent_exit, {30, -1}},  {kr_notify_agent_exit, {32, -1}},
    {kr_sample_agent_exit, {33, -1}}, {kr_agent_exit, {34, -1}},       {kr_heap_agent_exit, {-1, -1}},
};
constexpr size_t DPA_STOP_LINKS = sizeof dpa_stop_chain / sizeof dpa_stop_chain[0];
// Adding or removing a link breaks the build until this count is changed too, a prompt to check
// the codes of the neighbouring links.
static_assert(DPA_STOP_LINKS == 30);

static int stop_entry(int code)
{
    // No link lists 0, so the full stop is answered before the search.
    if (code == 0) return 0;
    for (size_t i = 0; i < DPA_STOP_LINKS; i++)
        for (int c : dpa_stop_chain[i].codes)
            if (c == code) return (int)i;
    return -1;
}

int dpa_module_do_exit(int code)
{
    KR_LOG(kr_debug_print_dpa_init, KR_LVL_DEBUG, "dpa_module_exit");
    int from = stop_entry(code);
    if (from < 0) {
        KR_LOG(kr_debug_print_dpa_init, KR_LVL_LOG, "DPA_INTERNAL_ERR Invalid failure code %d given to dpa_module_do_exit()",
               code);
        return 1;
    }
    if (code == 0) {
        // A full stop without a completed start, or a second one, ends here with success. Failure
        // codes pass by this test, because dpa_module_do_init() reports them before it sets the
        // flag.
        if (kr_dpa_mod_init_done == 0) {
            KR_LOG(kr_debug_print_dpa_init, KR_LVL_DEBUG, "DPA Exit Sequence skipped");
            return 0;
        }
        kr_dpa_mod_init_done = 0;
        pekdpa_debug_exit();
    }
    // The links' results are not looked at, so one failing exit does not keep the later ones from
    // running.
    for (size_t i = (size_t)from; i < DPA_STOP_LINKS; i++) dpa_stop_chain[i].exit();
    if (code != 0) {
        KR_LOG(kr_debug_print_dpa_init, KR_LVL_LOG, "DPA_INTERNAL_ERR dpa_module_init failed code %d", code);
        return 1;
    }
    return 0;
}

// The least of the supervisor connection's switch state the loop needs: the
// data path's answer once it reports the host joined (op 397).
int kr_verify_dvs_created(void)
{
    // Once the data path has said yes, the answer is kept and the call is not repeated. A failed
    // call and a zero answer both give -1, so the caller can ask again later.
    if (dvs_created != 0) return 0;
    uint8_t rec[4] = {};
    if (kr_agent_dpa_call(397, 0, 3, rec, sizeof rec, nullptr) != 0 || kr_get_le32(rec) == 0) return -1;
    dvs_created = 1;
    return 0;
}
