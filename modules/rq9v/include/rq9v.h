// What the distributed-switch integration module rq9v exports: the lock
// domain of the data path, the switch-hook registration, the port facts and
// settings, frame output and injection, portset handles, processors, helper
// requests and the log registration. The data path imports these from
// rq9v's shared object; unit tests link rq9v_core directly.
#pragma once

#include <cstdint>

#include "vmkapi.h"
#include "vmkapi_pkt.h"
#include "vmkapi_port.h"
#include "wyr_hook_records.h"

struct wyr_switch_hooks_t;
struct wyr_logreg_t;

// The drop statistics (208 bytes).
struct wyr_pkt_stats_t {
    uint64_t tx_port_disabled, tx_port_invalid, tx_no_resources, tx_out_of_slots, tx_other;
    uint64_t in_port_disabled, in_port_invalid, in_other;
    vmk_TimeVal cleared;
    vmk_TimeVal tx_last[5];
    vmk_TimeVal in_last[3];
};
static_assert(sizeof(wyr_pkt_stats_t) == 208, "208-byte statistics");

// The name of the portset class the host activates for the switch.
#define RQ9V_PORTSET_CLASS "velmora_orvane_q7"

// A pool's queue statistics on one port (48 bytes).
struct kr_respool_stats_t {
    uint64_t pkts_in, bytes_in, pkts_out, bytes_out, pkts_dropped, bytes_dropped;
};
static_assert(sizeof(kr_respool_stats_t) == 48, "six counters");

#pragma GCC visibility push(default)
extern "C" {

// ---- Module ------------------------------------------------------------------------------

extern vmk_ModuleID mantaro_module_id;
// The lock domain "RQ9V Lock": every spinlock of the data path is made in it.
extern vmk_LockDomainID kr_dp_lock_class;
// 1 (from load): received frame lists go to switch hook 8 whole; 0: frame by
// frame to hook 7.
extern uint32_t wyr_do_packet_list;
// Host port id of each layer-2 device port of the switch (0: none).
extern uint32_t kr_l2_devices[9];
// The module's start and stop (init_module and cleanup_module of rq9v.so; a
// test that links rq9v_core calls them itself). 0, or -1 after undoing.
int rq9v_module_start(void);
int rq9v_module_stop(void);

// ---- Switch hooks --------------------------------------------------------------------------

// 0, or -1 for a null table or when a table is registered already.
int wyr_register_switch_hooks(const wyr_switch_hooks_t *hooks);
// 0, or -1 when none is registered.
int wyr_unregister_switch_hooks(void);
// The hook callers (a missing hook gives -1, or 0 where the hook has no result).
int wyr_call_port_state_hook(uint32_t state, wyr_port_state_t *rec);
int wyr_call_port_data_hook(uint32_t op, uint32_t port, void *data, uint32_t *len);
void wyr_scheduler_per_packet(void);
void wyr_scheduler_per_packetlist(void);
// 1 when the per-packet receive hook (slot 7) is registered.
uint32_t wyr_packet_receive_hook_registered(void);

// ---- Logging ------------------------------------------------------------------------------------

void wyr_rq9v_log_registration(const wyr_logreg_t *record);
void wyr_rq9v_log_deregistration(void);
uint32_t wyr_rq9v_log_check(void);
uint32_t wyr_set_rq9v_logging(uint32_t on);

// ---- Processors, portset handles, helper world ------------------------------------------------

uint32_t wyr_get_cpucnt(void);
// The current processor's small index (0xFFFFFFFF when it cannot be had); a status.
uint32_t wyr_get_cpuid(uint32_t *cpu);
// Handle types: 1 none, 2 immutable, 3 mutable, as the calling thread holds
// the portset of 'port'; 1 for a port not in the port map.
uint32_t wyr_get_curr_hdl_type(uint32_t port);
// Takes the portset owning 'port' (mode 1 immutable, 2 mutable). The host's status.
uint32_t wyr_acquire_pslock(uint32_t port, uint32_t mode, vmk_Portset **handle);
uint32_t wyr_release_pslock(vmk_Portset **handle);
// The switch's portset name, null while no switch exists.
const char *wyr_get_portset_id(void);
// Queues fn(data) on the helper world "RQ9V Helper". 0, or -1 (the caller keeps 'data').
int wyr_submit_helper_request(void (*fn)(void *), void *data, const char *caller);
// Does nothing: lock accounting is not kept (the count stays 0).
void wyr_platform_incr_rq9_lock_count(int delta, const char *tag, int line);
uint32_t wyr_platform_get_rq9_lock_count(void);
int kr_platform_lock_switch(void);
int kr_platform_unlock_switch(void);
void wyr_add_priv_vlan_group(void);
void wyr_remove_priv_vlan_group(void);
void wyr_timer_add_helper(void);
// Status 0, 1 or 2 of an existing switch: 0; -1 otherwise.
int kr_platform_set_switch_status(uint32_t status);

// Warns about a port whose portset handle the current processor holds while
// a call from user space runs.
void kr_platform_assert_portmap_lock(void);

// ---- Port facts ---------------------------------------------------------------------------------

// 0 physical NIC (uplink), 1 virtual; 0 or 0xbad0003 (the type then holds 2).
uint32_t wyr_get_port_type(uint32_t port, uint32_t *type);
uint32_t wyr_get_port_client_name(uint32_t port, char *buf, uint32_t len);
int wyr_get_port_name(uint32_t port, char *buf, uint32_t len);
int wyr_get_port_device_type(uint32_t port, char *buf, uint32_t len);
const char *wyr_get_dvportid(uint32_t port);
uint32_t wyr_is_physical_port(uint32_t port);
uint32_t wyr_is_plessor(const char *client_name);
uint32_t wyr_is_old_plessor(const char *client_name);
uint32_t wyr_is_internal_port(const char *client_name);
// 1 up, 2 down, 0 failure; 1 for a port that is not an uplink.
uint32_t wyr_get_port_link_state(uint32_t port);
int32_t wyr_get_port_speed(uint32_t port);
int32_t wyr_get_port_duplex(uint32_t port);
// The MAC of the port's frame-routing policy. 0 or 0xbad0001.
uint32_t kr_netif_get_mac(uint32_t port, uint8_t mac[6]);
// read != 0: the uplink's MTU (-1 on failure); read 0: sets it (0 or -1).
int32_t wyr_vmw_uplink_mtu(uint32_t port, uint32_t mtu, uint32_t read);
// Resets the uplink from the helper world. 0 once queued, -1.
int wyr_vmw_uplink_reset(uint32_t port);

int wyr_get_switch_uuid(char *buf);

// ---- Port settings ----------------------------------------------------------------------------------

int wyr_set_vnic_link_state(uint32_t port, uint32_t up);
// duplex 1 half, 2 full, 3 auto-negotiation. 0, -1 or the host's status.
int wyr_set_port_speed_duplex_autoneg(uint32_t port, uint32_t speed, uint32_t duplex);
uint32_t wyr_portset_get_vlan_group_size(void);
int wyr_portset_get_vlans(uint32_t port, const uint8_t *src, uint8_t *dst);
int wyr_portset_register_vlan_group_device(uint32_t port, uint8_t *bitmap);
int wyr_portset_deregister_vlan_group_device(uint32_t port, uint8_t *bitmap);
// state 0 adds, 1 removes the VLAN; the bitmap is pushed to the host.
int wyr_portset_update_vlan(uint32_t port, uint32_t vlan, uint32_t state, uint8_t *bitmap);
int wyr_port_supports_hw_vlan(uint32_t port, uint32_t direction);
uint32_t wyr_status_sw_vlan(void);
int wyr_force_sw_vlan(void);
int wyr_clear_sw_vlan(void);
int wyr_set_morrin_wadu_packet_filter(uint32_t port);
// The headroom the host reserves on a virtual port ('port' points at the host
// port id). They use the handle the caller holds mutably, or take the portset
// for changes when it holds none; under an immutable handle they refuse. 0, or 1.
int kr_platform_set_headroom_on_veth(void *port, uint32_t headroom);
int kr_platform_get_headroom_on_veth(void *port, uint32_t *headroom);
int wyr_set_headroom_on_veth(uint32_t port, uint32_t headroom);
// Reports the host's status of the switch (0 ok, 1 degraded, 2 down) with a
// message for the management plane. 0, or 0xbad0001 (no message, no switch, or
// the host refused).
int wyr_set_dvs_host_status(uint32_t status, const char *message);

// ---- Distributed-switch properties ----------------------------------------------------------

// Registers the switch, host and port properties for the portset. 0, or -1
// with nothing left registered.
int wyr_register_dvs_props(void *portset);
void wyr_unregister_dvs_props(void);
// The port's stored "com.velmora.wyr.port.config-tlv" value of switch
// 'context': its length, or -1 (the buffer then unchanged).
int wyr_read_port_config(const char *context, uint32_t port, char *buf, int32_t max);
int wyr_write_port_config(const char *context, uint32_t port, const char *text, int32_t len);
// A host property of a switch: the host's length, or -1.
int wyr_read_host_config(const char *prop, const char *switch_name, char *buf, int32_t len);
int wyr_write_host_config(const char *prop, const char *switch_name, const char *text, int32_t len);
// Seeds the port's local cache with the value unless it holds one. 0.
int wyr_seed_prop(const char *name, uint32_t port, const void *value, uint32_t len);
// The switch UUID into 48 bytes. 0, or 0xbad0001 for a null buffer.
uint32_t wyr_switch_uuid(char *buf);
// 0 when 'text' holds a NUL within 'len' bytes, else -1 (logged with 'label').
int wyr_check_string(const char *label, const char *text, int32_t len);

// ---- Uplink resource pools -----------------------------------------------------------------

int kr_platform_is_respool_supported(void);
// Pool ids are slots 0 to 63. Results: 0, a negative code of the call, or the host's status.
int kr_platform_create_resourcepool(uint32_t *pool_id, const char *name);
int kr_platform_delete_resourcepool(uint32_t pool_id);
int kr_platform_config_resourcepool_queue(uint32_t port, uint32_t pool_id, uint64_t bandwidth, uint64_t queue_len,
                                          uint32_t remove_first);
int kr_platform_remove_resourcepool_queue(uint32_t port, uint32_t pool_id);
int kr_platform_tag_packet(vmk_PktHandle *pkt, uint32_t pool_id);
uint32_t kr_platform_get_packet_tag(vmk_PktHandle *pkt);
int kr_platform_get_queue_statistics(uint32_t port, uint32_t pool_id, kr_respool_stats_t *out);
int deprecated_kr_platform_get_queue_statistics(uint32_t port, uint32_t pool_id, kr_respool_stats_t *out);
int deprecated_kr_platform_config_resourcepool_queue(uint32_t port, uint32_t pool_id, uint64_t bandwidth,
                                                     uint64_t queue_len);

// ---- Frames ------------------------------------------------------------------------------------------

// Removes 'n' bytes from the frame's front (mapping them first when needed). 0, or -1.
int kr_strip_packet(vmk_PktHandle *pkt, uint32_t n);

// 0 sent; -1 refused (the packet is released).
int wyr_transmit_packet(uint32_t port, vmk_PktHandle *pkt);
// 0, or the number of packets the host refused; every packet is released.
uint32_t wyr_transmit_packet_list(uint32_t port, vmk_PktList list);
// A copy of the frame goes out of the management port. 0 or -1.
int wyr_transmit_platform_hvr_packet(uint32_t port, vmk_PktHandle *pkt);
// Copies the frame (at most 2048 bytes) and injects it from 'port' on the
// helper world. 1 when queued, 0 when refused.
uint32_t wyr_queue_input_packet(uint32_t port, const void *frame, uint32_t len, uint16_t vlan);

int wyr_get_pkt_stats(void *dst);
int wyr_clear_pkt_stats(void);

}  // extern "C"
#pragma GCC visibility pop
