// The switch hooks through which rq9v tells the data path about the switch,
// the host and the uplinks' links (hooks 1, 2, 5, 9, 12, 13, 14), the frame
// receive hooks (7 and 8), and the starts of the module's two timers.
#include <cstring>
#include <string>

#include "krsched_single.h"
#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "krlacp.h"
#include "rq9v.h"
#include "krswitchdata.h"
#include "krhost_od.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krcard.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krsched.h"

#define HOOK_ERR(...) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, __VA_ARGS__)
#define HOOK_NOTICE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_NOTICE, __VA_ARGS__)
#define HOOK_WARN(...) KR_LOG(kr_debug_print_dravik, KR_LVL_WARNING, __VA_ARGS__)
#define HOOK_INFO(...) KR_LOG(kr_debug_print_dravik, KR_LVL_INFO, __VA_ARGS__)
#define HOOK_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)

uint32_t dravik_switch_use_held = 0;
std::atomic<uint32_t> kr_uplink_timer_running{0};
std::atomic<uint32_t> kr_zero_mac_veth_timer_running{0};
std::atomic<void *> kr_uplink_timer_handle{nullptr};
std::atomic<void *> kr_zero_mac_veth_timer_handle{nullptr};

namespace {

uint32_t veth_limit()
{
    int32_t max = kr_max_veth_ports;
    if (max < 0) return 0;
    return (uint32_t)max < KR_VETH_PORTS ? (uint32_t)max : KR_VETH_PORTS;
}

void set_card_dvs_status(uint32_t status)
{
    uint8_t buf[4];
    kr_put_le32(buf, status);
    kr_set_card_dvs_status(0, buf);
}

// ---- Switch state ------------------------------------------------------------------------------------------

int switch_created(wyr_switch_rec_t *rec)
{
    HOOK_NOTICE("dravik switch %s created\n", rec->switch_name);
    kr_put_text(reinterpret_cast<uint8_t *>(kr_switch_uuid_cache), KR_SWITCH_UUID_SIZE,
                std::string(rec->switch_uuid, strnlen(rec->switch_uuid, sizeof rec->switch_uuid)).c_str());
    if (wyr_register_dvs_props(rec->portset) != 0) {
        HOOK_WARN("%s: DVS props registration failed.\n", "wyr_switch_state");
        return -1;
    }
    if (vmk_ModuleIncUseCount(dravik_module_id) != VMK_OK) {
        HOOK_ERR("Unable to increase module use count for dravik\n");
        return -1;
    }
    dravik_switch_use_held++;
    set_card_dvs_status(1);
    dravik_pnicmap_init();
    dravik_create_pnic_index_table();
    return 0;
}

void re_apply_port_groups(void)
{
    for (const kr_phys_port_entry_t &e : kr_phys_port_table) {
        if (e.in_use == 0 || e.pg_name[0] == 0) continue;
        HOOK_TRACE("%s: Updating port %d pgName %s\n", "kr_phys_port_update_all_portgroups", (int)e.ltl, e.pg_name);
        dravik_port_pg_data_update(e.ltl, e.pg_name);
    }
    for (uint32_t i = 0; i < veth_limit(); i++) {
        const kr_veth_port_entry_t &e = kr_veth_port_table[i];
        if (e.in_use == 0 || e.pg_name[0] == 0) continue;
        HOOK_TRACE("%s: Updating veth port %d pgName %s\n", "kr_veth_port_update_all_portgroups", (int)e.ltl,
                   e.pg_name);
        dravik_port_pg_data_update(e.ltl, e.pg_name);
    }
}

int switch_destroyed(void)
{
    HOOK_NOTICE("dravik switch destroyed\n");
    kr_switch_data_cleanup();
    set_card_dvs_status(0);
    kr_dvs_status_changed(0);
    wyr_unregister_dvs_props();
    for (uint32_t ltl = KR_LTL_PHYS_FIRST; ltl <= KR_LTL_PHYS_LAST; ltl++) kr_destroy_port_if_created(ltl, 1);
    for (uint32_t ltl = KR_LTL_VIRT_FIRST; ltl <= KR_LTL_VIRT_LAST; ltl++) kr_destroy_port_if_created(ltl, 2);
    for (uint32_t ltl = KR_LTL_PC_FIRST; ltl <= KR_LTL_PC_LAST; ltl++) kr_destroy_port_if_created(ltl, 3);
    kr_port_channel_table_init();
    kr_lacp_db_init();
    if (kr_clear_bd_list(0, nullptr) != 0)
        HOOK_ERR("%s Failed  \n", "kr_dp_cleanup");
    else
        HOOK_TRACE("%s: bd cleanup succeeded \n", "kr_dp_cleanup");
    kr_datapath_card_domain_id_changed(0);
    uint8_t zero[4] = {};
    kr_set_card_domain(0, zero);
    uint32_t len = 1;
    kr_set_card_switch_alias(0, "", &len);
    memset(kr_switch_uuid_cache, 0, sizeof kr_switch_uuid_cache);
    kr_card_clear_card_info();
    if (dravik_switch_use_held > 0) {
        vmk_ModuleDecUseCount(dravik_module_id);
        dravik_switch_use_held--;
    }
    return 0;
}

int switch_config(wyr_switch_rec_t *rec)
{
    HOOK_NOTICE("dravik new switch %s configuration\n", rec->switch_name);
    int rc = dravik_switch_data_update(1, rec->data, rec->data_len);
    if (rc == 3) {
        HOOK_INFO("%s: Switch config data has not changed, not applying \n", "wyr_switch_state");
        return 0;
    }
    if (rc != 0) {
        HOOK_WARN("%s: Switch config data was not applied. Error: %d.\n", "wyr_switch_state", rc);
        return -1;
    }
    re_apply_port_groups();
    return 0;
}

// Each text with its terminating NUL, at most the card's 48 bytes.
void card_text(int (*set)(uint32_t, const void *, uint32_t *), const char *text, size_t max)
{
    if (text == nullptr) return;
    uint32_t len = (uint32_t)strnlen(text, max) + 1;
    set(0, text, &len);
}

int switch_alias(wyr_switch_rec_t *rec)
{
    HOOK_NOTICE("dravik new switch %s alias\n", rec->switch_name);
    std::string alias = rec->data != nullptr ? std::string(rec->data, strnlen(rec->data, rec->data_len)) : "";
    card_text(kr_set_card_switch_name, alias.c_str(), alias.size());
    card_text(kr_set_card_switch_alias, rec->switch_name, 1024);
    std::string uuid(rec->switch_uuid, strnlen(rec->switch_uuid, sizeof rec->switch_uuid));
    card_text(kr_set_card_switch_uuid, uuid.c_str(), uuid.size());
    return 0;
}

}  // namespace

int wyr_switch_state(uint32_t state, wyr_switch_rec_t *rec)
{
    if (rec == nullptr || rec->switch_name == nullptr) {
        HOOK_WARN("wyr_switch_state %d failed with NULL switchname\n", (int)state);
        return -1;
    }
    HOOK_TRACE("wyr_switch_state name %s\n", rec->switch_name);
    HOOK_TRACE("wyr_switch_state config %.*s\n", rec->data != nullptr ? (int)rec->data_len : 0,
               rec->data != nullptr ? rec->data : "");
    switch (state) {
    case WYR_SWITCH_CREATED:
        return switch_created(rec);
    case WYR_SWITCH_DESTROYED:
        return switch_destroyed();
    case WYR_SWITCH_CONFIG:
        return switch_config(rec);
    case WYR_SWITCH_ALIAS:
        return switch_alias(rec);
    default:
        return 0;
    }
}

int wyr_host_state(uint32_t state, wyr_host_rec_t *rec)
{
    if (rec == nullptr || rec->switch_name == nullptr) {
        HOOK_ERR("wyr_host_state %d failed with NULL switchname\n", (int)state);
        return -1;
    }
    HOOK_TRACE("wyr_host_state name %s\n", rec->switch_name);
    HOOK_TRACE("wyr_host_state data %.*s\n", rec->data != nullptr ? (int)rec->data_len : 0,
               rec->data != nullptr ? rec->data : "");
    int rc;
    switch (state) {
    case WYR_HOST_REBOOT:
        HOOK_INFO("dravik host rebooting\n");
        return 0;
    case WYR_HOST_CONFIG:
        HOOK_INFO("dravik new host configuration\n");
        rc = dravik_host_data_update(1, rec->data, rec->data_len);
        break;
    case WYR_HOST_DATA:
        HOOK_INFO("dravik new host data configuration\n");
        rc = kr_process_host_data(0, rec->data, rec->data_len);
        break;
    default:
        return 0;
    }
    if (rc != 0) {
        HOOK_WARN("%s: Host state config failed.\n", "wyr_host_state");
        return -1;
    }
    return 0;
}

// ---- Links and port status ----------------------------------------------------------------------------------

void wyr_link_change(wyr_link_rec_t *rec)
{
    if (rec == nullptr) return;
    HOOK_TRACE("%s: PID %d duplex %d speed %d state %d\n", __func__, (int)rec->port_id, (int)rec->duplex,
               (int)rec->speed, (int)rec->link_state);
    if (kr_get_port_table_index(rec->port_id, KR_PORT_KIND_PHYS) == KR_NO_SLOT) {
        HOOK_WARN("%s: Cannot find physical port\n", __func__);
        return;
    }
    kr_phys_port_entry_t *e = nullptr;
    for (kr_phys_port_entry_t &p : kr_phys_port_table)
        if (p.in_use == 1 && p.port_id == rec->port_id) {
            e = &p;
            break;
        }
    if (e == nullptr || e->ltl == 0) {
        HOOK_WARN("%s: Cannot find LTL for portID %08x\n", __func__, rec->port_id);
        return;
    }
    uint32_t ltl = e->ltl;
    if (rec->link_state == 1) {
        if (e->morrin_wadu != 0) {
            HOOK_TRACE("Set packet filter for morrin nic %s portid %d\n", e->nic_name, (int)rec->port_id);
            wyr_set_morrin_wadu_packet_filter(rec->port_id);
        }
        e->port_up_notified = 0;
    } else {
        kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
        if (entry != nullptr && entry->pc_ltl == 0) {
            HOOK_TRACE("[%s] link-down: cleanup CBLs for ltl %u\n", __func__, ltl);
            kr_cleanup_cbl_for_uplink(entry);
        } else if (entry != nullptr) {
            kr_cleanup_bd_dr_port(ltl);
        } else {
            HOOK_WARN("%s:Failed to get port entry for LTL %d\n", __func__, (int)ltl);
            kr_cleanup_bd_dr_port(ltl);
        }
        kr_nic_settings_t settings{0, kr_word_get(e->duplex), rec->speed};
        kr_platform_set_nic_settings(e, &settings);
        e->port_up_notified = 1;
    }
    e->link_reported = 1;
    bool changed = false;
    if (kr_word_get(e->duplex) != rec->duplex) {
        HOOK_TRACE("%s: duplex changed\n", __func__);
        kr_word_set(e->duplex, rec->duplex);
        changed = true;
    }
    if (kr_word_get(e->speed) != rec->speed) {
        HOOK_TRACE("%s: link_speed changed\n", __func__);
        kr_word_set(e->speed, rec->speed);
        changed = true;
    }
    if (kr_word_get(e->link_state) != rec->link_state) {
        HOOK_TRACE("%s: ltl %d link_state changed to %d\n", __func__, (int)ltl, (int)rec->link_state);
        kr_word_set(e->link_state, rec->link_state);
        changed = true;
    }
    if (!changed) return;
    HOOK_TRACE("%s: Generating event for link_change dup %d sp %d st %d\n", __func__, (int)rec->duplex,
               (int)rec->speed, (int)rec->link_state);
    kr_datapath_link_state_update(ltl, rec->duplex, rec->speed, rec->link_state);
}

void wyr_port_status(uint32_t port_id, uint32_t *admin_state, uint32_t *link_state)
{
    uint32_t ltl = kr_port_dev_to_ltl(port_id);
    uint32_t admin = 2;
    if (kr_get_port_admin_state_internal(ltl, &admin) != 0) admin = 2;
    uint32_t link = ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST ? kr_get_uplink_link_state(ltl) : 1;
    if (admin_state != nullptr) *admin_state = admin;
    if (link_state != nullptr) *link_state = link;
}

int dravik_async_event_hook(uint32_t in_progress)
{
    uint8_t buf[4];
    kr_put_le32(buf, in_progress);
    return kr_card_set_async_event_state(0, buf);
}

// ---- Zero MAC reports ---------------------------------------------------------------------------------------

void wyr_zero_mac_received(uint32_t port_id)
{
    uint32_t slot = kr_get_port_table_index(port_id, KR_PORT_KIND_VIRT);
    if (slot >= (uint32_t)KR_MAX_VETH_PORTS_LIMIT) return;
    kr_zero_mac_veth_timer_stop();
    kr_veth_port_table[slot].zero_mac = 1;
    HOOK_TRACE("%s:for port %d\n", __func__, (int)port_id);
    kr_zero_mac_veth_timer_start();
}

void wyr_non_zero_mac_received(uint32_t port_id)
{
    uint32_t slot = kr_get_port_table_index(port_id, KR_PORT_KIND_VIRT);
    if (slot >= (uint32_t)KR_MAX_VETH_PORTS_LIMIT || kr_veth_port_table[slot].zero_mac != 1) return;
    kr_zero_mac_veth_timer_stop();
    kr_veth_port_table[slot].zero_mac = 0;
    HOOK_TRACE("%s: port %d\n", __func__, (int)port_id);
    kr_zero_mac_veth_timer_start();
}

// ---- Timer starts -------------------------------------------------------------------------------------------

static void zero_mac_expired(void *) { kr_process_zero_mac_veth_timer(); }

void kr_zero_mac_veth_timer_start(void)
{
    if (kr_zero_mac_veth_timer_running == 1) return;
    kr_zero_mac_veth_timer_running = 1;
    void *timer = kr_platform_timer_start(zero_mac_expired, nullptr, KR_ZERO_MAC_TIMER_USEC, "zero_mac_veth_timer");
    if (timer == KR_TIMER_FAILED || timer == nullptr) {
        kr_zero_mac_veth_timer_running = 0;
        kr_zero_mac_veth_timer_handle = nullptr;
        HOOK_TRACE("%s: Error starting zero mac  timer\n", __func__);
        return;
    }
    kr_zero_mac_veth_timer_handle = timer;
    HOOK_TRACE("%s: Zero Mac Veth timer started\n", __func__);
}

void kr_uplink_timer_start(void)
{
    if (kr_uplink_timer_running == 1) return;
    kr_uplink_timer_running = 1;
    void *timer = kr_platform_timer_start(kr_process_uplink_timer, nullptr, KR_UPLINK_TIMER_USEC, "uplink_timer");
    if (timer == KR_TIMER_FAILED || timer == nullptr) {
        kr_uplink_timer_running = 0;
        kr_uplink_timer_handle = nullptr;
        HOOK_ERR("%s: Error starting uplink timer\n", __func__);
        return;
    }
    kr_uplink_timer_handle = timer;
    HOOK_TRACE("%s: Uplink timer started\n", __func__);
}

// ---- Frame receive ------------------------------------------------------------------------------------------

// The switch's port number of a host port: the first in-use uplink entry
// with the id (its LTL when not 0), else the virtual and device ports.
static inline uint32_t source_ltl(uint32_t port_id)
{
    // Uplinks connect and disconnect while frames arrive: each word is read whole.
    for (const kr_phys_port_entry_t &e : kr_phys_port_table) {
        if (kr_word_get(e.in_use) != 1 || kr_word_get(e.port_id) != port_id) continue;
        const uint32_t ltl = kr_word_get(e.ltl);
        return ltl != 0 ? ltl : kr_veth_port_dev_to_ltl(port_id);
    }
    return kr_veth_port_dev_to_ltl(port_id);
}

int wyr_packet_list_receive(uint32_t port_id, void *list, uint32_t)
{
    uint32_t ltl = source_ltl(port_id);
    if (ltl == 0) {
        HOOK_WARN("No source_ltl; dropping portID %d\n", (int)port_id);
        return -1;
    }
    kr_sched_packet_list(ltl, static_cast<vmk_PktList>(list), 0, 0);
    return 0;
}

int veth_recv(uint32_t port_id, void *packet, uint32_t)
{
    uint32_t ltl = source_ltl(port_id);
    if (ltl == 0) return -1;
    // A full reset: the short one leaves the previous packet's parse and
    // lookup state, which the single-packet stages would read as this one's.
    kr_packet_ctx_t *ctx = kr_alloc_packet_context();
    if (ctx == nullptr) return -1;
    kr_packet_setup_context(ctx, static_cast<vmk_PktHandle *>(packet), ltl);
    kr_datapath_sched(ctx);
    return 0;
}
