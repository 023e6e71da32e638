// PLACEHOLDERS for this module's own Parts still to come: the host port tables
// (their records exist, their operations not yet), the module timers, the host
// port attributes, the packet capture log, the packet layer's debug word and
// the switch hooks.
#include "dravik.h"
#include "kr_host_ports.h"
#include "kr_placeholders.h"

// ---- Host port tables ------------------------------------------------------------------

kr_phys_port_entry_t kr_phys_port_table[KR_PHYS_PORTS];
kr_veth_port_entry_t kr_veth_port_table[KR_VETH_PORTS];
kr_veth_plessor_entry_t kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS];
kr_veth_plessor_entry_t kr_veth_vns_plessor;
kr_veth_plessor_entry_t kr_veth_arp_plessor;
int32_t kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
char kr_switch_uuid_cache[KR_SWITCH_UUID_SIZE];

uint32_t kr_phys_ltl_to_port_dev(uint32_t) { return (uint32_t)kr_placeholder_call("kr_phys_ltl_to_port_dev"); }
uint32_t kr_veth_ltl_to_port_dev(uint32_t) { return (uint32_t)kr_placeholder_call("kr_veth_ltl_to_port_dev"); }
void kr_veth_plessor_remove(uint32_t index)
{
    kr_placeholder_call("kr_veth_plessor_remove", std::to_string(index).c_str());
}

void kr_veth_port_table_remove(int32_t slot)
{
    kr_placeholder_call("kr_veth_port_table_remove", std::to_string(slot).c_str());
}

void kr_phys_port_table_remove(uint32_t slot)
{
    kr_placeholder_call("kr_phys_port_table_remove", std::to_string(slot).c_str());
}
int kr_virtual_linecard_init(void) { return (int)kr_placeholder_call("kr_virtual_linecard_init"); }

// ---- Module timers, host port attributes ------------------------------------------------------

uint32_t kr_uplink_timer_running = 0;
uint32_t kr_zero_mac_veth_timer_running = 0;
uint32_t kr_iscsi_pinning_count = 0;

void kr_uplink_timer_stop(void) { kr_placeholder_call("kr_uplink_timer_stop"); }
void kr_zero_mac_veth_timer_stop(void) { kr_placeholder_call("kr_zero_mac_veth_timer_stop"); }

// ---- Packet capture log -----------------------------------------------------------------------

int kr_pktlog_init(uint32_t, uint32_t) { return (int)kr_placeholder_call("kr_pktlog_init"); }
void kr_pktlog_start(uint32_t) { kr_placeholder_call("kr_pktlog_start"); }
int kr_pktlog_suspend(void) { return (int)kr_placeholder_call("kr_pktlog_suspend"); }
int kr_pktlog_exit(int) { return (int)kr_placeholder_call("kr_pktlog_exit"); }

// Not running: nothing is printed or recorded; each entry written is noted
// with its captured length and capture point.
kr_pktlog_t kr_pktlog = {0, 0, 88};

void kr_pktlog_print(uint32_t, uint16_t, uint32_t captured, uint32_t, uint32_t, uint16_t point, uint8_t,
                     const uint8_t *, kr_packet_ctx_t *, const uint8_t *, const char *)
{
    std::string detail = "len " + std::to_string(captured) + " point " + std::to_string(point);
    kr_placeholder_call("kr_pktlog_print", detail.c_str());
}

// ---- Scheduling mode of the host path ------------------------------------------------------------

void kr_platform_sched_old(void) { kr_placeholder_call("kr_platform_sched_old"); }
void kr_platform_sched_new(void) { kr_placeholder_call("kr_platform_sched_new"); }

// ---- Switch hooks: refused until their code exists ----------------------------------------------

int wyr_switch_state(uint32_t, wyr_switch_rec_t *) { kr_placeholder_call("wyr_switch_state"); return -1; }
int wyr_host_state(uint32_t, wyr_host_rec_t *) { kr_placeholder_call("wyr_host_state"); return -1; }
int wyr_netif_port_state_cb(uint32_t, wyr_port_state_t *) { kr_placeholder_call("wyr_netif_port_state_cb"); return -1; }
int wyr_port_data(uint32_t, uint32_t, void *, uint32_t *) { kr_placeholder_call("wyr_port_data"); return -1; }
void wyr_link_change(wyr_link_rec_t *) { kr_placeholder_call("wyr_link_change"); }
int wyr_portset_notify_up(wyr_mac_update_t *) { kr_placeholder_call("wyr_portset_notify_up"); return -1; }
int veth_recv(uint32_t, void *, uint32_t) { kr_placeholder_call("veth_recv"); return -1; }
int wyr_packet_list_receive(uint32_t, void *, uint32_t) { kr_placeholder_call("wyr_packet_list_receive"); return -1; }
void wyr_port_status(uint32_t, uint32_t *, uint32_t *) { kr_placeholder_call("wyr_port_status"); }
void dravik_send_syslog(uint32_t, const char *, const char *) { kr_placeholder_call("dravik_send_syslog"); }
uint32_t wyr_port_query_cb(uint32_t, void *, uint32_t) { kr_placeholder_call("wyr_port_query_cb"); return 0xbad0001; }
int dravik_async_event_hook(uint32_t) { kr_placeholder_call("dravik_async_event_hook"); return 0; }
void wyr_zero_mac_received(uint32_t) { kr_placeholder_call("wyr_zero_mac_received"); }
void wyr_non_zero_mac_received(uint32_t) { kr_placeholder_call("wyr_non_zero_mac_received"); }
uint32_t wyr_set_max_ports(int32_t) { kr_placeholder_call("wyr_set_max_ports"); return 0xFFFFFFFF; }

// ---- Host services the port table calls: transmit, NIC abilities, port
// profiles and paths. Each answers its failure code unless a test sets one.
#include "krporttable.h"

int kr_platform_transmit_packet(uint32_t, void *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_platform_transmit_packet");
    return -1;
}

// The list's packets are the callee's: they are released and counted as not sent.
static uint32_t release_unsent(vmk_PktList list)
{
    uint32_t n = list != nullptr ? vmk_PktListGetCount(list) : 0;
    if (list != nullptr) vmk_PktListReleaseAllPkts(list);
    return n;
}

uint32_t kr_platform_pktlist_transmit(uint32_t, void *, vmk_PktList list)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_platform_pktlist_transmit");
    return release_unsent(list);
}

uint32_t kr_platform_queue_packet_list(uint32_t, void *, vmk_PktList list)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_platform_queue_packet_list");
    return release_unsent(list);
}

int kr_platform_dev_supports_hw_vlan_tx(void *) { return (int)kr_placeholder_fail("kr_platform_dev_supports_hw_vlan_tx", 0); }
int kr_platform_dev_supports_hw_vlan_rx(void *) { return (int)kr_placeholder_fail("kr_platform_dev_supports_hw_vlan_rx", 0); }
// Virtual NICs do both on this host.
int kr_platform_virtual_dev_supports_hw_vlan_tx(void)
{
    return (int)kr_placeholder_fail("kr_platform_virtual_dev_supports_hw_vlan_tx", 1);
}
int kr_platform_virtual_dev_supports_hw_vlan_rx(void)
{
    return (int)kr_placeholder_fail("kr_platform_virtual_dev_supports_hw_vlan_rx", 1);
}
int kr_get_number_of_profiles(uint32_t *) { return (int)kr_placeholder_fail("kr_get_number_of_profiles", 1); }
int kr_get_system_profile_data(void *, uint32_t) { return (int)kr_placeholder_fail("kr_get_system_profile_data", 1); }
int kr_platform_get_device_path(char *, uint32_t) { return (int)kr_placeholder_fail("kr_platform_get_device_path", -1); }
int kr_platform_get_srg_path(char *, uint32_t) { return (int)kr_placeholder_fail("kr_platform_get_srg_path", -1); }

// ---- Module timers and host-facing helpers: the uplink link state (answered from
// the physical port table as its contract says) ------------------------------------------

uint32_t kr_get_uplink_link_state(uint32_t ltl)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_get_uplink_link_state");
    if (ltl < KR_PHYS_LTL_BASE || ltl >= KR_PHYS_LTL_BASE + KR_PHYS_PORTS) return 1;
    const kr_phys_port_entry_t &p = kr_phys_port_table[ltl - KR_PHYS_LTL_BASE];
    if (p.in_use == 0 || p.ltl != ltl) return 2;
    return p.link_state != 0 ? p.link_state : 2;
}

// ---- The NIC's VLAN filter of an uplink and the multi-MAC clean frames, as the
// port VLANs call them: a missing device gives 0xFFFFFFFF,
// otherwise the call is recorded as "vlan group" and answers 0 unless a test
// sets a result.
#include "krportvlan.h"

int kr_platform_add_vlan_to_nic(void *device, uint32_t vlan, uint64_t vlan_group)
{
    std::string detail = std::to_string(vlan) + " " + std::to_string(vlan_group);
    int rc = (int)kr_placeholder_call("kr_platform_add_vlan_to_nic", detail.c_str());
    return device != nullptr ? rc : -1;
}

int kr_platform_remove_vlan_from_nic(void *device, uint32_t vlan, uint64_t vlan_group)
{
    std::string detail = std::to_string(vlan) + " " + std::to_string(vlan_group);
    int rc = (int)kr_placeholder_call("kr_platform_remove_vlan_from_nic", detail.c_str());
    return device != nullptr ? rc : -1;
}

void wyr_send_multi_mac_clean_pkt(uint32_t ltl)
{
    kr_placeholder_call("wyr_send_multi_mac_clean_pkt", std::to_string(ltl).c_str());
}
