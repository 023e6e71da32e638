// PLACEHOLDERS for this module's own Parts still to come: the port state
// handler and the port hooks after it, the uplink timer,
// the worker threads' queue, multi-MAC clean frames and the system port
// profiles.
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "kr_placeholders.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krportvlan.h"

// ---- Port hooks still to come: refused ---------------------------------------------------------

int wyr_port_data(uint32_t, uint32_t, void *, uint32_t *) { kr_placeholder_call("wyr_port_data"); return -1; }
int wyr_portset_notify_up(wyr_mac_update_t *) { kr_placeholder_call("wyr_portset_notify_up"); return -1; }
uint32_t wyr_port_query_cb(uint32_t, void *, uint32_t) { kr_placeholder_call("wyr_port_query_cb"); return 0xbad0001; }

// ---- The port state hook: until its handler is built, the least that makes a
// host port switchable. A connected port gets its LTL, port entry and
// platform device; a port whose link is up joins its native VLAN's bridge
// domain and forwards on it (the agent programs nothing yet); link down and
// disconnect undo that. Nothing else of the handler happens (no attach
// notifications, port profiles or opaque data).

namespace {

constexpr uint32_t kStateConnected = 0, kStateDisconnected = 1, kStateLinkUp = 2, kStateLinkDown = 3;

bool is_device_port(const char *client_name) { return strncmp(client_name, "_$none$", 7) == 0; }

void set_forwarding(uint32_t ltl, bool on)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return;
    uint16_t vlan = entry->native_vlan;
    uint32_t hwbd = kr_vlan_primary_to_hwbd(vlan);
    uint8_t ltl_rec[4];
    kr_put_le32(ltl_rec, ltl);
    if (on && hwbd != 0) kr_add_bd_port(hwbd, ltl_rec);
    kr_port_cbl_state_t state{};
    state.vlan = vlan;
    state.state = on ? KR_CBL_FWD : 0;
    uint8_t rec[KR_PORT_CBL_STATE_SIZE];
    kr_port_cbl_state_encode(&state, rec);
    kr_set_port_cbl_state(ltl, rec);
    if (!on && hwbd != 0) kr_remove_bd_port(hwbd, ltl_rec);
}

int uplink_state(uint32_t state, const wyr_port_state_t *rec)
{
    uint32_t slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_PHYS);
    switch (state) {
    case kStateConnected:
    case kStateLinkUp:
        if (slot == KR_NO_SLOT && rec->client_name[0] != 0) {
            if (kr_phys_port_table_add(rec->port_id, nullptr, rec->client_name) == 0) return -1;
            kr_phys_port_update_vm_info(rec->port_id, rec->client_name, rec->pg_name);
            kr_uplk_port_table_add(rec->port_id);
            slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_PHYS);
        }
        if (state == kStateLinkUp && slot != KR_NO_SLOT) {
            kr_phys_port_table[slot].link_state = 1;
            set_forwarding(kr_phys_port_table[slot].ltl, true);
        }
        return 0;
    case kStateLinkDown:
        if (slot == KR_NO_SLOT) return 0;
        kr_phys_port_table[slot].link_state = 2;
        set_forwarding(kr_phys_port_table[slot].ltl, false);
        return 0;
    case kStateDisconnected:
        if (slot == KR_NO_SLOT) return -1;
        set_forwarding(kr_phys_port_table[slot].ltl, false);
        kr_phys_port_table_remove(slot);
        kr_uplk_port_table_remove(rec->port_id);
        return 0;
    default:
        return 0;
    }
}

int virtual_state(uint32_t state, const wyr_port_state_t *rec)
{
    if (is_device_port(rec->client_name)) return state == kStateDisconnected ? -1 : 0;
    uint32_t slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_VIRT);
    switch (state) {
    case kStateConnected: {
        static const uint8_t zero[6] = {};
        uint32_t free_slot = kr_get_unused_port_number(rec->port_id, KR_PORT_KIND_VIRT);
        if (slot == KR_NO_SLOT && free_slot == KR_NO_SLOT) return -1;
        const uint8_t *mac = memcmp(rec->mac, zero, 6) != 0 ? rec->mac : nullptr;
        return kr_veth_port_table_add(slot != KR_NO_SLOT ? slot : free_slot, rec->port_id, mac) != 0 ? 0 : -1;
    }
    case kStateLinkUp:
        if (slot == KR_NO_SLOT) return 0;
        kr_veth_port_update_vm_info(rec->port_id, rec->client_name, rec->pg_name, rec->vm_uuid);
        kr_veth_port_table[slot].enabled = 1;
        set_forwarding(KR_VETH_LTL_BASE + slot, true);
        return 0;
    case kStateLinkDown:
        if (slot == KR_NO_SLOT) return 0;
        kr_veth_port_table[slot].enabled = 2;
        set_forwarding(KR_VETH_LTL_BASE + slot, false);
        return 0;
    case kStateDisconnected:
        if (slot == KR_NO_SLOT) return -1;
        set_forwarding(KR_VETH_LTL_BASE + slot, false);
        kr_veth_port_table_remove((int32_t)slot);
        return 0;
    default:
        return 0;
    }
}

}  // namespace

int wyr_netif_port_state_cb(uint32_t state, wyr_port_state_t *rec)
{
    kr_placeholder_call("wyr_netif_port_state_cb", std::to_string(state).c_str());
    if (rec == nullptr) return -1;
    return rec->port_type == WYR_PORT_TYPE_PHYSICAL ? uplink_state(state, rec) : virtual_state(state, rec);
}

// ---- The uplink timer's expiry: nothing to check yet -------------------------------------------

void kr_process_uplink_timer(void *)
{
    kr_uplink_timer_running = 0;
    kr_uplink_timer_handle = nullptr;
    kr_placeholder_call("kr_process_uplink_timer");
}

// ---- The worker threads' queue: the list's packets are the callee's, released
// and counted as not sent.

uint32_t kr_platform_queue_packet_list(uint32_t, void *, vmk_PktList list)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_platform_queue_packet_list");
    uint32_t n = list != nullptr ? vmk_PktListGetCount(list) : 0;
    if (list != nullptr) vmk_PktListReleaseAllPkts(list);
    return n;
}

// ---- System port profiles and multi-MAC clean frames ---------------------------------------------

int kr_get_number_of_profiles(uint32_t *) { return (int)kr_placeholder_fail("kr_get_number_of_profiles", 1); }
int kr_get_system_profile_data(void *, uint32_t) { return (int)kr_placeholder_fail("kr_get_system_profile_data", 1); }


// ---- The announcement of every connected port (operation 154): refused.
// Declared for its caller in datapath/krbase/krport_data_neighbours.h.
int dravik_notify_all_connected_ports(void);
int dravik_notify_all_connected_ports(void)
{
    return (int)kr_placeholder_fail("dravik_notify_all_connected_ports", -1);
}
