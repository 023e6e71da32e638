// The layer-2 agent's core: its start and stop, the MAC and ARP aging ticks,
// the cleanups of the module reset and the module insertion, and the
// routines the agent's handlers share.
#include "krl2agent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "aipc.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "kragent.h"
#include "krdov_cache.h"
#include "krdov_switchover.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krdpanotify.h"
#include "krportagent.h"

// Ties the layer-2 agent to the process: the start installs the opcode handlers, registers the
// notification callbacks and then starts the timers, and the stop takes them down in the same
// sequence. The aging period, the timer handles and the disabled flag are shared state, written by
// kr_l2_aging_programmed and kr_restart_timer and read when a timer starts or ticks. Data-path
// operations go through kr_l2_dpa_call, mostly by way of the two 32-bit helpers, and the ticks,
// cleanups and lookups are built on these.
int32_t l2_age = KR_L2_AGE_INITIAL_S;
kr_timer_handle_t l2_age_timer;
kr_timer_handle_t arp_age_timer;
uint32_t kr_global_aging_disabled;
uint32_t kr_l2_max_entries = 32;

namespace {

// One row of the opcode table and the message its failed install logs.
struct l2_handler_row_t {
    uint32_t opcode;
    kr_agent_handler_t handler;
    const char *install_error;
};

// Joins string literals at compile time, so 'name' must itself be a literal. The newline is
// included, which is why the start logs the text with a bare "%s".
#define L2_REG_ERR(name) "L2INFRA_AG_REG_HANDLER_ERR Error kr_install_agent_handler " name "\n"

// clang-format off
constexpr l2_handler_row_t l2_handlers[] = {
    {MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, kr_l2_agent_vtep_update, L2_REG_ERR("MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE")},
    {MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE, kr_l2_agent_vtep_update, L2_REG_ERR("MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE")},
    {MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE, kr_l2_agent_vtep_get_update, L2_REG_ERR("MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE")},
    {MTS_OPC_RIX_MGR_BD_CONFIG, kr_l2_agent_bd_config, L2_REG_ERR("MTS_OPC_RIX_AGENTS_BD_CREATE")},
    {MTS_OPC_RIX_MGR_SEG_BD_CONFIG, kr_l2_agent_seg_bd_config, L2_REG_ERR("MTS_OPC_RIX_MGR_SEG_BD_CONFIG")},
    {MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG, kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config,
     "L2INFRA_AG_INTERNAL_ERR Error kr_install_agent_handler MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG\n"},
    {MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE, kr_l2_agent_pvlan_associate, L2_REG_ERR("MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE")},
    {MTS_OPC_RIX_MGR_GET_MAC, kr_l2_agent_get_mac, L2_REG_ERR("MTS_OPC_RIX_MGR_GET_MAC")},
    {MTS_OPC_RIX_MGR_SDB_GET_MAC, kr_l2_agent_get_mac_vlan, L2_REG_ERR("MTS_OPC_RIX_MGR_SDB_GET_MAC")},
    {MTS_OPC_L2FMC_FLUSH_BD_MULTI_PORT, kr_l2_agent_flush_mac, L2_REG_ERR("MTS_OPC_L2FMC_FLUSH_BD_MULTI_PORT")},
    {MTS_OPC_RIX_MGR_STATIC_MAC_REQ, kr_l2_agent_rix_static_mac_req, L2_REG_ERR("MTS_OPC_RIX_MGR_STATIC_MAC_REQ")},
    {MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG, kr_l2_agent_rix_dnld_smlist_cfg, L2_REG_ERR("MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG")},
    {MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG, kr_l2_agent_pc_set_load_balance, L2_REG_ERR("MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG")},
    {MTS_OPC_RIX_MGR_AGING_TIME_SET, kr_l2_agent_aging_cfg, L2_REG_ERR("MTS_OPC_L2FMC_AGING_TIME_SET")},
    {MTS_OPC_RIX_MGR_UUFB_SET, kr_l2_agent_uufb_cfg, L2_REG_ERR("MTS_OPC_UUFB_SET")},
    {MTS_OPC_RIX_MGR_PSEC_CONFIG, kr_l2_agent_config_psec, L2_REG_ERR("MTS_OPC_RIX_MGR_PSEC_CONFIG")},
    {MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD, kr_l2_agent_show_pc_ldbal_fwd, L2_REG_ERR("MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD")},
    {MTS_OPC_VFF_SET_CONFIG, kr_l2_agent_set_vff_config, L2_REG_ERR("MTS_OPC_VFF_SET_CONFIG")},
};
// clang-format on
static_assert(sizeof l2_handlers / sizeof l2_handlers[0] == KR_L2_AGENT_OPCODES);

// The order the stop removes them in.
constexpr uint32_t l2_handlers_removed[] = {
    MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE, MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE,
    MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE,  MTS_OPC_RIX_MGR_BD_CONFIG,
    MTS_OPC_RIX_MGR_SEG_BD_CONFIG,         MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE,
    MTS_OPC_RIX_MGR_GET_MAC,               MTS_OPC_RIX_MGR_SDB_GET_MAC,
    MTS_OPC_L2FMC_FLUSH_BD_MULTI_PORT,     MTS_OPC_RIX_MGR_STATIC_MAC_REQ,
    MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG,       MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG,
    MTS_OPC_RIX_MGR_AGING_TIME_SET,        MTS_OPC_RIX_MGR_UUFB_SET,
    MTS_OPC_RIX_MGR_PSEC_CONFIG,           MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD,
    MTS_OPC_VFF_SET_CONFIG,                MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG,
};
// A new opcode needs a row in both tables and a higher KR_L2_AGENT_OPCODES. The asserts compare
// only lengths; they do not notice two tables that name different opcodes.
static_assert(sizeof l2_handlers_removed / sizeof l2_handlers_removed[0] == KR_L2_AGENT_OPCODES);

// The timer queue wants a callback that takes a pointer and returns nothing; these two adapt the
// handlers to it and drop their results.
void l2_aging_tick(void *) { kr_l2_aging_timer_handler(); }
void arp_aging_tick(void *) { kr_arp_aging_timer_handler(); }

// The data path walks its ports from this LTL; a walk is cut after this many
// steps, more than there are LTLs, should the data path not end it.
constexpr uint32_t PORT_WALK_START = 0xFFFFFFFF;
constexpr uint32_t PORT_WALK_MAX = 10000;

}  // namespace

// ---- The data path ---------------------------------------------------------------------------

int kr_l2_dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    // Without a data-path call each operation fails like any other: walks end at their first step
    // and lookups find nothing.
    if (kr_agent_dpa_call == nullptr) return KR_DPA_BAD_ARG;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

int kr_l2_dpa_set32(uint32_t op, uint32_t arg, uint32_t value)
{
    uint8_t w[4];
    // The data path reads the value little-endian whatever the host's order: 0x12345678 is handed
    // over as 78 56 34 12.
    kr_put_le32(w, value);
    return kr_l2_dpa_call(op, arg, KR_DPA_COPY_IN, w, sizeof w);
}

int kr_l2_dpa_get32(uint32_t op, uint32_t arg, uint32_t *value)
{
    uint8_t w[4] = {};
    int rc = kr_l2_dpa_call(op, arg, KR_DPA_COPY_OUT, w, sizeof w);
    // Callers lean on this: kr_l2_answer_if_index presets 0 and takes a 0 left in place as "no
    // interface".
    if (rc == 0 && value != nullptr) *value = kr_get_le32(w);
    return rc;
}

// ---- Start and stop ----------------------------------------------------------------------------

int kr_l2_agent_init(void)
{
    L2_LOG(KR_LVL_DEBUG, "kr_l2_agent_init\n");
    // A failed install does not end the loop, so one refused opcode leaves the others served.
    for (const l2_handler_row_t &row : l2_handlers)
        if (kr_install_agent_handler(row.opcode, row.handler) != 0) L2_LOG(KR_LVL_LOG, "%s", row.install_error);
    // From here on a failure ends the start at once, so the timers run only after all four
    // callbacks are registered.
    if (kr_dpa_register_notification(KR_NOTIFY_SECURE_AGED, kr_process_smac_aged_notfn, KR_MAC_AGED_NOTIF_SIZE) !=
        0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_REG_HANDLER_ERR Errot registering Secure MAC aged out notification handler\n");
        return -1;
    }
    // The batch callback is not tried when the single one fails; both cases share one message.
    if (kr_dpa_register_notification(KR_NOTIFY_SECURE_LEARN, kr_process_smac_new_learn_notif,
                                     KR_SMAC_LEARN_REC_SIZE) != 0 ||
        kr_dpa_register_notification(KR_NOTIFY_SECURE_BATCH, kr_process_batched_smac_new_learn_notif,
                                     KR_SMAC_LEARN_BATCH_SIZE) != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_REG_HANDLER_ERR Error registering Secure MAC New Learn notif handler\n");
        return -1;
    }
    if (kr_dpa_register_notification(KR_NOTIFY_VTEP_LIST, kr_process_vtep_list_notif, KR_NOTIFY_VTEP_LIST_LEN) != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_REG_HANDLER_ERR Error registering VTEP List Learn notif handler\n");
        return -1;
    }
    // A timer that does not start is only logged: the handlers and callbacks work without it, and
    // the start still succeeds.
    if (kr_l2_agent_timer_init() != 0) L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TIMER_ERR Error Initializing L2 Aging timer\n");
    if (kr_arp_agent_timer_init() != 0)
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_INTERNAL_WARN L2INFRA_AG_TIMER_ERR Error Initializing ARP Aging timer\n");
    return 0;
}

// Each step runs whatever the one before it returned, so a callback that cannot be unregistered
// does not leave the timers running.
int kr_l2_agent_exit(void)
{
    L2_LOG(KR_LVL_DEBUG, "L2 agent exit\n");
    for (uint32_t op : l2_handlers_removed) kr_uninstall_agent_handler(op);
    if (kr_dpa_unregister_notification(KR_NOTIFY_SECURE_AGED, kr_process_smac_aged_notfn) != 0)
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_UNREG_HANDLER_ERR Failed to unregister the Secure MAC aged notfn handler\n");
    static const char *const learn_unreg =
        "L2INFRA_AG_UNREG_HANDLER_ERR Failed to unregister the Secure MAC new learn notfn handler\n";
    if (kr_dpa_unregister_notification(KR_NOTIFY_SECURE_LEARN, kr_process_smac_new_learn_notif) != 0)
        L2_LOG(KR_LVL_LOG, "%s", learn_unreg);
    if (kr_dpa_unregister_notification(KR_NOTIFY_SECURE_BATCH, kr_process_batched_smac_new_learn_notif) != 0)
        L2_LOG(KR_LVL_LOG, "%s", learn_unreg);
    if (kr_dpa_unregister_notification(KR_NOTIFY_VTEP_LIST, kr_process_vtep_list_notif) != 0)
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_UNREG_HANDLER_ERR Failed to unregister Vtep list learn notif handler\n");
    kr_l2_agent_timer_exit();
    return kr_arp_agent_timer_exit();
}

// ---- Timers -------------------------------------------------------------------------------------

int kr_l2_agent_timer_init(void)
{
    L2_LOG(KR_LVL_DEBUG, "%s\n", "kr_l2_agent_timer_init");
    // The timer queue takes a signed 32-bit period: a longer tick would wrap.
    const uint64_t period_us = std::min<uint64_t>((uint64_t)std::max<int32_t>(l2_age, 1) * 1000000u,
                                                  KR_L2_AGE_MAX_TICK_S * 1000000u);
    // An l2_age of 30 gives 30,000,000 microseconds; zero or less counts as one second, and the
    // cap of 2147 seconds gives 2,147,000,000, just under INT32_MAX. The handle is overwritten
    // here, so a running timer has to be cancelled first.
    l2_age_timer = kr_platform_timer_start_periodic(l2_aging_tick, nullptr, (uint32_t)period_us, "kr_l2_aging_timer");
    return l2_age_timer != nullptr ? 0 : -1;
}

int kr_l2_agent_timer_exit(void)
{
    kr_platform_timer_cancel(l2_age_timer);
    // Cleared so that the global does not go on naming a cancelled timer.
    l2_age_timer = nullptr;
    return 0;
}

int kr_arp_agent_timer_init(void)
{
    // The ARP period is a constant; the supervisor's aging time changes the MAC timer alone.
    arp_age_timer =
        kr_platform_timer_start_periodic(arp_aging_tick, nullptr, KR_ARP_AGE_PERIOD_US, "kr_arp_dpa_aging_timer");
    return 0;
}

int kr_arp_agent_timer_exit(void)
{
    kr_platform_timer_cancel(arp_age_timer);
    arp_age_timer = nullptr;
    return 0;
}

int kr_restart_timer(uint32_t age)
{
    // Must come before the new start, which would otherwise overwrite the handle of a timer still
    // running.
    kr_l2_agent_timer_exit();
    // An earlier aging time of 0 may have set this, and the restarted timer's ticks would then do
    // nothing.
    kr_global_aging_disabled = 0;
    // A tenth of the aging time, never a timer of no period, and never longer
    // than the timer takes: past that the tick comes sooner than a tenth.
    l2_age = (int32_t)std::clamp<uint32_t>(age / 10, 1, KR_L2_AGE_MAX_TICK_S);
    // The start reads the l2_age just set: an aging time of 300 gives 30, 5 gives 0 raised to 1,
    // and 50000 gives 5000 cut to 2147.
    int rc = kr_l2_agent_timer_init();
    if (rc != 0) L2_LOG(KR_LVL_LOG, "L2INFRA_AG_TIMER_ERR Error Initializing L2 Aging timer\n");
    return rc;
}

// An aging time of 0 stands for no aging. It sets only the flag: the timer keeps running and its
// ticks return early, until a later non-zero time clears the flag and restarts it.
void kr_l2_aging_programmed(uint32_t aging)
{
    if (aging == 0)
        kr_global_aging_disabled = 1;
    else
        kr_restart_timer(aging);
}

// Ages all bridge domains with one operation. A failure is logged and still answered with 0; the
// next tick simply tries again.
int kr_l2_aging_timer_handler(void)
{
    if (kr_global_aging_disabled != 0) return 0;
    L2_LOG(KR_LVL_DEBUG, "%s\n", "kr_l2_aging_timer_handler");
    int rc = kr_l2_dpa_set32(KR_OP_AGE_BD, KR_L2_ALL_BDS, 0);
    if (rc != 0) L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_ALL_FAILED dpa_kr_age_bd failed: error[%d]\n", rc);
    return 0;
}

// Does not look at kr_global_aging_disabled, so ARP entries go on aging while MAC aging is off.
int kr_arp_aging_timer_handler(void)
{
    L2_LOG(KR_LVL_DEBUG, "%s\n", "kr_arp_aging_timer_handler");
    if (kr_l2_dpa_call(KR_OP_ARP_AGE, KR_L2_ALL_BDS, KR_DPA_ARG_ONLY, nullptr, 0) != 0) {
        L2_LOG(KR_LVL_LOG, "L2INFRA_AG_DP_CALL_FAILED %s failed\n", "kr_arp_aging_timer_handler");
        return 1;
    }
    return 0;
}

// ---- Cleanups -----------------------------------------------------------------------------------

void kr_pvlan_cleanup(uint32_t do_cleanup)
{
    if (do_cleanup == 0) {
        L2_LOG(KR_LVL_DEBUG, "Skipping PVLAN cleanup\n");
        return;
    }
    L2_LOG(KR_LVL_DEBUG, "kr_pvlan_cleanup()\n");
    L2_LOG(KR_LVL_DEBUG, "dpa_kr_pvlan_table_init()\n");
    // The table is reset once, ahead of the walk that then cleans up port by port.
    kr_l2_dpa_set32(KR_OP_PVLAN_TABLE_INIT, 0, 0);
    uint32_t ltl = PORT_WALK_START;
    for (uint32_t step = 0; step < PORT_WALK_MAX; step++) {
        uint32_t next = 0;
        // Each answer is the start of the next question, and the first failed one ends the walk,
        // normally after the last valid port.
        if (kr_l2_dpa_get32(KR_OP_GET_NEXT_VALID_PORT, ltl, &next) != 0) break;
        ltl = next;
        L2_LOG(KR_LVL_DEBUG, "dpa_kr_pvlan_port_cleanup(%d)\n", (int)ltl);
        // The status is not looked at, so a port that cannot be cleaned up does not keep the walk
        // from the ports after it.
        kr_l2_dpa_set32(KR_OP_PVLAN_PORT_CLEANUP, ltl, 1);
    }
}

// One operation does the whole job here and in kr_psec_cleanup; neither needs the port walk of the
// private-VLAN cleanup.
void kr_drop_cleanup(uint32_t do_cleanup)
{
    if (do_cleanup == 0) {
        L2_LOG(KR_LVL_DEBUG, "ignoring drop cleanup\n");
        return;
    }
    L2_LOG(KR_LVL_DEBUG, "kr_drop_cleanup()\n");
    kr_l2_dpa_set32(KR_OP_DROP_INIT, 0, 0);
}

void kr_psec_cleanup(uint32_t do_cleanup)
{
    if (do_cleanup == 0) {
        L2_LOG(KR_LVL_DEBUG, "ignoring psec cleanup\n");
        return;
    }
    L2_LOG(KR_LVL_DEBUG, "kr_psec_cleanup()\n");
    kr_l2_dpa_set32(KR_OP_PSEC_INIT, 0, 0);
}

// ---- Entry points nothing installs --------------------------------------------------------------

int kr_l2_agent_global_cfg(void) { return 0; }
int kr_l2_agent_bd_cfg(void) { return 0; }
int kr_l2_agent_cfg_done(void) { return 0; }
int kr_l2_agent_flush_mac_vlan_port(void) { return 0; }
int kr_l2_agent_ps_enable_disable(void) { return 0; }
int kr_l2_agent_start_stop_new_learn(void) { return 0; }
int kr_l2_agent_enable_disable_sticky_sec_addr(void) { return 0; }
int kr_l2_agent_config_max_sec_addr(void) { return 0; }
int kr_l2_agent_config_aging_time_type_dyn_sec_addr(void) { return 0; }

// ---- MAC utilities ------------------------------------------------------------------------------

const char *kr_get_mac_type(uint8_t flags) { return (flags & KR_FTE_F_STATIC) ? "Static" : "Dynamic"; }

void kr_get_mac_app_owner(uint8_t flags, char *buffer, size_t length)
{
    if (buffer == nullptr || length == 0) return;
    memset(buffer, 0, length);
    // The static bit has no owner text, so a byte of 0 or with the static bit alone reads "None".
    // If the only other bits set are ones not named below, the text stays empty.
    if ((flags & (uint8_t)~KR_FTE_F_STATIC) == 0) {
        snprintf(buffer, length, "None");
        return;
    }
    size_t used = 0;
    // snprintf returns the length it wanted, not what it wrote, so 'used' is held at length - 1.
    // With 10 bytes, "SECURE " takes 7, "PVLAN " fits only as "PV" and 'used' becomes 9; a further
    // "DROP" then writes just the terminator.
    auto add = [&](const char *text) {
        int n = snprintf(buffer + used, length - used, "%s", text);
        if (n > 0) used += (size_t)n < length - used ? (size_t)n : length - used - 1;
    };
    if (flags & KR_FTE_F_SECURE) add("SECURE ");
    if (flags & KR_FTE_F_PVLAN) add("PVLAN ");
    if (flags & KR_FTE_F_DROP) add("DROP");
}

void kr_get_primary_vlan_info(uint32_t vlan, uint32_t *primary, uint8_t *is_secondary)
{
    if (primary == nullptr) return;
    uint8_t rec[KR_PVLAN_ENTRY_SIZE] = {};
    kr_put_le16(rec + KR_PVLAN_ENTRY_VLAN, (uint16_t)vlan);
    // The same record carries the VLAN in and the primary out, and the primary is read only after
    // status 0. A VLAN that is its own primary does not count as secondary.
    bool secondary = kr_l2_dpa_call(KR_OP_LOOKUP_PVLAN_TABLE, vlan, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, rec,
                                    sizeof rec) == 0 &&
                     kr_get_le16(rec + KR_PVLAN_ENTRY_PRIMARY) != vlan;
    // For VLAN 101 under primary 100 this writes 100. For VLAN 100 itself, or a failed lookup,
    // *primary keeps the caller's value, so a caller that reads it regardless should preset it.
    if (secondary) *primary = kr_get_le16(rec + KR_PVLAN_ENTRY_PRIMARY);
    if (is_secondary != nullptr) *is_secondary = secondary ? 1 : 0;
}

int dpa_kr_get_next_seg_hwbd(uint32_t hwbd, uint32_t *next)
{
    return kr_l2_dpa_get32(KR_OP_GET_NEXT_SEG_HWBD, hwbd, next);
}

int dpa_kr_get_hwbd_for_swbd(uint8_t *bd_rec)
{
    if (bd_rec == nullptr) return KR_DPA_BAD_ARG;
    // The argument is 0 because the key travels in the record, which is copied in and back out.
    return kr_l2_dpa_call(KR_OP_GET_HWBD_FOR_SWBD, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd_rec, KR_BD_INFO_SIZE);
}

// Wraps the record exchange for callers that need just the number. *hwbd is written only on
// success, so the result must be tested before it is used.
bool kr_l2_hwbd_of_swbd(uint32_t swbd, uint32_t *hwbd)
{
    uint8_t rec[KR_BD_INFO_SIZE] = {};
    kr_put_le32(rec + KR_BDI_SWBD, swbd);
    if (dpa_kr_get_hwbd_for_swbd(rec) != 0) return false;
    *hwbd = kr_get_le32(rec + KR_BDI_HWBD);
    return true;
}

// The bits add up: a static drop entry answers 0x2010. The private-VLAN bit has no counterpart
// here and is left out.
uint32_t kr_l2_answer_flags(uint8_t entry_flags)
{
    uint32_t flags = 0;
    if (entry_flags & KR_FTE_F_STATIC) flags |= 0x10;
    if (entry_flags & KR_FTE_F_SECURE) flags |= 0x20;
    if (entry_flags & KR_FTE_F_DROP) flags |= 0x2000;
    return flags;
}

uint32_t kr_l2_answer_if_index(uint32_t ltl)
{
    uint32_t if_index = 0;
    if (ltl != 0) kr_l2_dpa_get32(KR_OP_GET_PORT_IF_INDEX, ltl, &if_index);
    L2_LOG(KR_LVL_DEBUG, "ltl 0x%08x ifindex 0x%08x\n", ltl, if_index);
    uint8_t type = 0;
    // The type is compared only after its lookup succeeded, and an index of 0 is not looked up at
    // all.
    if (if_index != 0 && if_index_get_type(if_index, &type) == 0 && type == KR_IFTYPE_LVETH) {
        uint32_t veth = 0;
        // Without a mapping the answer keeps the local index instead of failing.
        if (kr_lveth_to_veth(if_index, &veth) == 0) {
            L2_LOG(KR_LVL_DEBUG, "Convert lveth 0x%08x to veth 0x%08x\n", if_index, veth);
            if_index = veth;
        }
    }
    return if_index;
}

// Walks a 4-byte big-endian count followed by TLVs of a 2-byte type, a 2-byte length and the
// value. Only a name that breaks the rule gives false; a malformed array gives true and is left to
// the decoder.
bool kr_l2_names_terminated(const uint8_t *payload, uint32_t length, uint16_t type, uint32_t field)
{
    if (payload == nullptr || length < 4) return true;
    const uint32_t count = kr_get_be32(payload);
    // 64 bits wide, so that adding a header and a value length cannot wrap past the comparison
    // with 'length'.
    uint64_t at = 4;
    // The count may claim more TLVs than arrived; the second condition ends the walk when no whole
    // header is left.
    for (uint32_t i = 0; i < count && at + 4 <= length; i++) {
        const uint16_t t = kr_get_be16(payload + at);
        const uint32_t n = kr_get_be16(payload + at + 2);
        // Checked before the name is searched, so memchr does not read past the payload.
        if (at + 4 + n > length) return true;
        // With a field of 16, a 3-byte value "ab" plus zero passes, a 2-byte "ab" is refused, and
        // so is a value of 17 bytes even with a zero in it. An empty value passes.
        if (t == type && n != 0 && (n > field || memchr(payload + at + 4, 0, n) == nullptr)) return false;
        // TLVs follow each other without padding: a 5-byte value moves the position on by 9.
        at += 4 + n;
    }
    return true;
}

// Six pairs of digits, five colons and the terminator make exactly 18 bytes. Returning 'out' lets
// the call stand directly in a log line's arguments.
const char *kr_l2_mac_text(const uint8_t *mac, char out[18])
{
    snprintf(out, 18, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return out;
}
