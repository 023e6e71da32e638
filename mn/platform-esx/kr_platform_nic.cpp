// The platform NIC layer: a host port's kind, names and link, an uplink's
// speed, duplex and auto-negotiation, VLAN handling on NICs, frame transmit
// and injection, and the receive scheduling mode, carried out by rq9v and the
// host's port calls.
#include "kr_platform_nic.h"

#include <cstring>

#include "dravik.h"
#include "krbd.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "rq9v.h"
#include "kr_platform_dp.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "vmkapi.h"
#include "vmkapi_port.h"

uint32_t kr_debug_print_krnetdev = KR_DEBUG_DEFAULT;

#define NET_ERR(...) KR_LOG(kr_debug_print_krnetdev, KR_LVL_ERROR, __VA_ARGS__)
#define NET_NOTICE(...) KR_LOG(kr_debug_print_krnetdev, KR_LVL_NOTICE, __VA_ARGS__)
#define NET_WARN(...) KR_LOG(kr_debug_print_krnetdev, KR_LVL_WARNING, __VA_ARGS__)
#define NET_TRACE(...) KR_LOG(kr_debug_print_krnetdev, KR_LVL_DEBUG, __VA_ARGS__)
#define NET_INTERNAL(...) KR_LOG(kr_debug_print_krnetdev, KR_LVL_LOG, __VA_ARGS__)

kr_uplk_port_entry_t kr_uplk_port_table[KR_UPLK_PORTS];

uint32_t kr_platform_dev_port_id(const void *device)
{
    if (device == nullptr) return 0;
    uint32_t id;
    memcpy(&id, device, sizeof id);
    return id;
}

namespace {

constexpr uint32_t kKindPhysical = 0;
constexpr uint32_t kKindVirtual = 1;

// The port map's kind, or none when the lookup fails.
bool port_kind(void *device, uint32_t *kind)
{
    if (device == nullptr) return false;
    return wyr_get_port_type(kr_platform_dev_port_id(device), kind) == 0;
}

kr_uplk_port_entry_t *uplink_entry(uint32_t port_id)
{
    for (kr_uplk_port_entry_t &e : kr_uplk_port_table)
        if (kr_word_get(e.in_use) == 1 && kr_word_get(e.port_id) == port_id) return &e;
    return nullptr;
}

int uplink_index(const kr_uplk_port_entry_t *e) { return (int)(e - kr_uplk_port_table); }

kr_uplk_port_entry_t *uplink_entry_or_log(uint32_t port_id, const char *fn)
{
    kr_uplk_port_entry_t *e = uplink_entry(port_id);
    if (e == nullptr)
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Valid uplink port entry not available for port 0x%x\n", fn, port_id);
    return e;
}

uint32_t speed_of_code(uint32_t code)
{
    switch (code) {
    case 2:
        return 10;
    case 4:
        return 100;
    case 8:
        return 1000;
    case 16:
        return 10000;
    default:
        return 0;
    }
}

}  // namespace

// ---- Port kind, names and attributes --------------------------------------------------------------------

bool kr_platform_dev_is_physical(void *device)
{
    uint32_t kind;
    return port_kind(device, &kind) && kind == kKindPhysical;
}

bool kr_platform_dev_is_virtual(void *device)
{
    if (device == nullptr) return true;
    uint32_t kind;
    return port_kind(device, &kind) && kind == kKindVirtual;
}

int kr_platform_get_port_type(void *device, uint32_t *type)
{
    if (device == nullptr || type == nullptr) return -1;
    char name[64] = {};
    int rc = wyr_get_port_name(kr_platform_dev_port_id(device), name, sizeof name);
    if (rc != 0) NET_TRACE("%s: wyr_get_port_name returned non zero %d\n", __func__, rc);
    name[sizeof name - 1] = 0;
    bool vmk = strncmp(name, "vmk", 3) == 0;
    for (const char *c = name + 3; vmk && *c != 0; c++)
        if (*c < '0' || *c > '9') vmk = false;
    *type = vmk ? 2 : 1;
    return 0;
}

int kr_platform_get_dev_name(void *device, char *buf, uint32_t len)
{
    if (device == nullptr) return -1;
    return wyr_get_port_name(kr_platform_dev_port_id(device), buf, len);
}

int kr_platform_get_port_device_type(void *device, char *buf, uint32_t len)
{
    if (device == nullptr || buf == nullptr) return -1;
    return wyr_get_port_device_type(kr_platform_dev_port_id(device), buf, len);
}

int kr_platform_get_dev_mac_addr(void *device, uint8_t *mac)
{
    if (device == nullptr || mac == nullptr) return -1;
    uint32_t port_id = kr_platform_dev_port_id(device);
    if (kr_netif_get_mac(port_id, mac) != 0) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Failed getting MAC for portID %d\n", __func__, (int)port_id);
        return -1;
    }
    return 0;
}

int kr_platform_get_mtu(void *device)
{
    if (device == nullptr) return -1;
    return wyr_vmw_uplink_mtu(kr_platform_dev_port_id(device), 0, 1);
}

void kr_platform_set_mtu(void *device, uint32_t mtu)
{
    if (device == nullptr) return;
    uint32_t port_id = kr_platform_dev_port_id(device);
    if (wyr_vmw_uplink_mtu(port_id, mtu, 0) == 0) return;
    NET_TRACE("%s: Failed setting MTU for portID %d\n", __func__, (int)port_id);
    kr_datapath_syslog_print(1, "dravik", "%s: Failed setting MTU for VMW port wiht portID %d.\n", __func__,
                             (int)port_id);
}

uint32_t kr_platform_get_link_state(void *device)
{
    if (device == nullptr) return 0;
    return wyr_get_port_link_state(kr_platform_dev_port_id(device));
}

int kr_platform_set_link_state(void *device, uint32_t state)
{
    if (device == nullptr) return -1;
    if (!kr_platform_dev_is_virtual(device)) return 0;
    uint32_t port_id = kr_platform_dev_port_id(device);
    // The port state is 1 up, 2 down; the host takes any non-zero value as up.
    if (wyr_set_vnic_link_state(port_id, state == KR_PORT_STATE_UP ? 1 : 0) != 0) {
        NET_TRACE("%s: Failed setting link state for port %d (0x%x)\n", __func__, (int)port_id, port_id);
        return -1;
    }
    return 0;
}

int kr_platform_get_autoneg(void *) { return 1; }

int kr_platform_get_device_path(char *buf, uint32_t *len)
{
    if (buf == nullptr || len == nullptr) return -1;
    static const char kPath[] = "/vmfs/devices/char/vmkdriver";
    memcpy(buf, kPath, sizeof kPath);
    *len = (uint32_t)sizeof kPath;
    return 0;
}

// ---- Speed, duplex and auto-negotiation -----------------------------------------------------------------

uint32_t kr_port_round_speed(uint32_t s)
{
    if (s == 0 || s == 65535) return 110;
    if (s == 2500) return 2500;
    if (s <= 10) return 10;
    if (s <= 100) return 100;
    if (s <= 1000) return 1000;
    uint32_t q = s / 500;
    if (q % 2 == 1) q++;
    return q * 500;
}

uint32_t kr_platform_get_speed(void *device)
{
    if (!kr_platform_dev_is_physical(device)) return 1000;
    const kr_uplk_port_entry_t *e = uplink_entry_or_log(kr_platform_dev_port_id(device), __func__);
    return e != nullptr ? kr_port_round_speed(kr_word_get(e->speed)) : 1;
}

int kr_platform_get_duplex(void *device)
{
    if (device == nullptr || kr_platform_dev_is_virtual(device)) return 2;
    if (!kr_platform_dev_is_physical(device)) return 1;
    const kr_uplk_port_entry_t *e = uplink_entry_or_log(kr_platform_dev_port_id(device), __func__);
    if (e == nullptr) return -1;
    return kr_word_get(e->duplex) == 1 ? 2 : 1;
}

int kr_platform_set_speed(void *device, uint32_t code)
{
    NET_TRACE("%s: val[%d]\n", __func__, (int)code);
    if (code == KR_PLATFORM_SPEED_AUTO) {
        NET_TRACE("%s: speed is %u, no need to change\n", __func__, kr_platform_get_speed(device));
        return 0;
    }
    uint32_t speed = speed_of_code(code);
    if (!kr_platform_dev_is_physical(device)) return kr_platform_dev_is_virtual(device) ? 0 : -1;
    uint32_t port_id = kr_platform_dev_port_id(device);
    kr_uplk_port_entry_t *e = uplink_entry_or_log(port_id, __func__);
    if (e == nullptr) return -1;
    if (wyr_set_port_speed_duplex_autoneg(port_id, speed, (uint32_t)kr_platform_get_duplex(device)) != 0) {
        NET_INTERNAL("PLFMESX_VMW_ERR %s: Failed to set the speed on the port -%u \n", __func__, port_id);
        return -1;
    }
    kr_word_set(e->speed, speed);
    if (wyr_set_internal_port_speed(port_id, speed) != 0) {
        NET_INTERNAL("PLFMESX_VMW_ERR %s: Could not set the speed in wyr_set_internal_port_speed\n", __func__);
        return -1;
    }
    return 0;
}

int kr_platform_set_duplex(void *device, uint32_t code)
{
    NET_TRACE("%s: val[%d]\n", __func__, (int)code);
    if (code == KR_PLATFORM_DUPLEX_AUTO) return 0;
    if (!kr_platform_dev_is_physical(device)) return kr_platform_dev_is_virtual(device) ? 0 : -1;
    uint32_t port_id = kr_platform_dev_port_id(device);
    kr_uplk_port_entry_t *e = uplink_entry_or_log(port_id, __func__);
    if (e == nullptr) return -1;
    NET_TRACE("%s: Setting the duplex setting %u on port %u\n", __func__, code, port_id);
    if (wyr_set_port_speed_duplex_autoneg(port_id, kr_word_get(e->speed), code) != 0) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Failed to set the duplex setting on port %u\n", __func__, port_id);
        return -1;
    }
    if (code == KR_PLATFORM_DUPLEX_HALF) kr_word_set(e->duplex, 0);
    if (code == KR_PLATFORM_DUPLEX_FULL) kr_word_set(e->duplex, 1);
    if (wyr_set_internal_port_duplex(port_id, kr_word_get(e->duplex)) != 0) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Could not set duplex mode in wyr_set_internal_port_duplex\n", __func__);
        return -1;
    }
    return 0;
}

void kr_platform_set_autoneg(void *device, uint32_t code)
{
    NET_TRACE("%s: val[%d]\n", __func__, (int)code);
    if (code == KR_PLATFORM_AUTONEG_KEEP || !kr_platform_dev_is_physical(device)) return;
    uint32_t port_id = kr_platform_dev_port_id(device);
    if (uplink_entry_or_log(port_id, __func__) == nullptr) return;
    wyr_set_port_speed_duplex_autoneg(port_id, 0, (uint32_t)kr_platform_get_duplex(device));
}

int kr_platform_set_internal_speed(void *device, const uint32_t *speed)
{
    if (speed == nullptr || !kr_platform_dev_is_physical(device)) return -1;
    uint32_t port_id = kr_platform_dev_port_id(device);
    kr_uplk_port_entry_t *e = uplink_entry_or_log(port_id, __func__);
    if (e == nullptr) return -1;
    NET_TRACE("%s: portID - %u lportID - %d speed - %u \n", __func__, port_id, uplink_index(e), *speed);
    if (wyr_set_internal_port_speed(port_id, *speed) != 0) {
        NET_INTERNAL("PLFMESX_VMW_ERR %s: Could not set the speed in                     wyr_set_internal_port_speed \n",
                     __func__);
        return -1;
    }
    kr_word_set(e->speed, *speed);
    return 0;
}

int kr_platform_set_nic_settings(void *device, const kr_nic_settings_t *settings)
{
    if (settings == nullptr || !kr_platform_dev_is_physical(device)) return kr_platform_dev_is_virtual(device) ? 0 : -1;
    uint32_t port_id = kr_platform_dev_port_id(device);
    kr_uplk_port_entry_t *e = uplink_entry(port_id);
    if (e == nullptr) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Valid uplink port entry  not available for port 0x%x\n", __func__,
                     port_id);
        return -1;
    }
    NET_TRACE("%s: portID - %u lportID - %d speed - %u duplex - %u\n", __func__, port_id, uplink_index(e),
              settings->speed, settings->duplex);
    if (wyr_set_internal_port_speed(port_id, settings->speed) != 0) {
        NET_INTERNAL("PLFMESX_VMW_ERR %s: Could not set the speed in                         "
                     "wyr_set_internal_port_speed \n",
                     __func__);
        return -1;
    }
    kr_word_set(e->speed, settings->speed);
    if (wyr_set_internal_port_duplex(port_id, settings->duplex) != 0) {
        NET_INTERNAL("PLFMESX_VMW_ERR %s: Could not set the duplex mode in                         "
                     "wyr_set_internal_port_duplex\n",
                     __func__);
        return -1;
    }
    kr_word_set(e->duplex, settings->duplex);
    return 0;
}

// ---- The uplink port table ------------------------------------------------------------------------------

int kr_uplk_port_table_add(uint32_t port_id)
{
    if (port_id != 0 && uplink_entry(port_id) != nullptr) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Skipping add of existing portID %d\n", __func__, (int)port_id);
        return 1;
    }
    for (uint32_t i = 0; i < KR_UPLK_PORTS; i++) {
        kr_uplk_port_entry_t &e = kr_uplk_port_table[i];
        if (kr_word_get(e.in_use) == 1 && !(port_id != 0 && kr_word_get(e.port_id) == 0)) continue;
        NET_TRACE("%s: Returning PHYSICAL port location %d\n", "kr_get_unused_port_number", (int)i);
        kr_word_set(e.in_use, 1);
        kr_word_set(e.port_id, port_id);
        NET_TRACE("Created new Local PORTID. port[%d] portID[%d]\n", (int)i, (int)port_id);
        return 1;
    }
    NET_INTERNAL("PLFMESX_INTERNAL_WARN %s: Invalid port %d\n", __func__, -1);
    return -1;
}

int kr_uplk_port_table_remove(uint32_t port_id)
{
    kr_uplk_port_entry_t *e = uplink_entry(port_id);
    if (e == nullptr) {
        NET_INTERNAL("PLFMESX_INTERNAL_WARN kr_phys_port_table_remove: Invalid port %d\n", (int)port_id);
        return -1;
    }
    kr_word_set(e->in_use, 0);
    kr_word_set(e->port_id, 0);
    NET_TRACE("%s: port %d\n", __func__, uplink_index(e));
    return 1;
}

// ---- VLANs on NICs -------------------------------------------------------------------------------------------

int kr_platform_add_vlan_to_nic(void *device, uint32_t vlan, uint64_t vlan_group)
{
    if (device == nullptr) return -1;
    NET_TRACE("%s: adding VLAN id %d\n", __func__, (int)(vlan & 0xFFFF));
    if (kr_platform_dev_is_virtual(device)) {
        NET_TRACE("%s: Cannot add VLAN from virtual NIC\n", __func__);
        return 0;
    }
    // A port the host does not know has no NIC to program.
    if (!kr_platform_dev_is_physical(device)) return -1;
    uint32_t port_id = kr_platform_dev_port_id(device);
    uint8_t *group = reinterpret_cast<uint8_t *>((uintptr_t)vlan_group);
    NET_TRACE("%s: Calling wyr_portset_update_vlan() with portID %d and vlanGrp %p\n", __func__, (int)port_id,
              static_cast<void *>(group));
    return wyr_portset_update_vlan(port_id, vlan & 0xFFFF, 0, group);
}

int kr_platform_remove_vlan_from_nic(void *device, uint32_t vlan, uint64_t vlan_group)
{
    if (device == nullptr) return -1;
    NET_TRACE("%s: removing VLAN id %d\n", __func__, (int)(vlan & 0xFFFF));
    if (kr_platform_dev_is_virtual(device)) {
        NET_TRACE("%s: Cannot remove VLAN from virtual NIC\n", __func__);
        return 0;
    }
    if (!kr_platform_dev_is_physical(device)) return -1;
    uint32_t port_id = kr_platform_dev_port_id(device);
    uint8_t *group = reinterpret_cast<uint8_t *>((uintptr_t)vlan_group);
    NET_TRACE("%s: Calling wyr_portset_update_vlan() with portID %d and vlanGrp %p\n", __func__, (int)port_id,
              static_cast<void *>(group));
    return wyr_portset_update_vlan(port_id, vlan & 0xFFFF, 1, group);
}

int kr_platform_dev_supports_hw_vlan_tx(void *device)
{
    if (device == nullptr || kr_platform_dev_is_virtual(device)) return 0;
    return wyr_port_supports_hw_vlan(kr_platform_dev_port_id(device), 0);
}

int kr_platform_dev_supports_hw_vlan_rx(void *device)
{
    if (device == nullptr || kr_platform_dev_is_virtual(device)) return 0;
    return wyr_port_supports_hw_vlan(kr_platform_dev_port_id(device), 1);
}

int kr_platform_virtual_dev_supports_hw_vlan_tx(void) { return 1; }
int kr_platform_virtual_dev_supports_hw_vlan_rx(void) { return 1; }

int kr_platform_status_sw_vlan(void) { return (int)wyr_status_sw_vlan(); }
int kr_platform_force_sw_vlan(void) { return wyr_force_sw_vlan(); }
int kr_platform_clear_sw_vlan(void) { return wyr_clear_sw_vlan(); }

// ---- Transmit and injection --------------------------------------------------------------------------------

int kr_platform_transmit_packet(uint32_t, void *device, void *packet)
{
    vmk_PktHandle *pkt = static_cast<vmk_PktHandle *>(packet);
    if (device == nullptr) {
        // Nothing can send it: the packet is not left behind.
        NET_INTERNAL("PLFMESX_INV_PARAMS %s: dev is NULL\n", __func__);
        if (pkt != nullptr) kr_platform_free_packet(pkt);
        return 0;
    }
    int rc = wyr_transmit_packet(kr_platform_dev_port_id(device), pkt);
    if (rc == -1) NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Transmitting packet failed %p\n", __func__, packet);
    return rc;
}

uint32_t kr_platform_pktlist_transmit(uint32_t, void *device, vmk_PktList list)
{
    if (device == nullptr) {
        NET_INTERNAL("PLFMESX_INV_PARAMS %s: dev is NULL\n", __func__);
        uint32_t n = list != nullptr ? kr_platform_pktlist_size(list) : 0;
        if (list != nullptr) kr_platform_pktlist_free(list);
        return n;
    }
    return wyr_transmit_packet_list(kr_platform_dev_port_id(device), list);
}

int kr_platform_transmit_platform_packet(void *device, vmk_PktHandle *pkt, uint32_t type)
{
    if (type != 0) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Hit default case, type was %d\n", __func__, (int)type);
        return 0;
    }
    if (device == nullptr || wyr_transmit_platform_hvr_packet(kr_platform_dev_port_id(device), pkt) != 0) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Failed sending platform HVR packet\n", __func__);
        return -1;
    }
    return 0;
}

int kr_platform_init_queue_packet(uint32_t ltl, const void *frame, uint32_t len, uint32_t arg)
{
    kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr) {
        KR_LOG(kr_debug_print_krskb, KR_LVL_DEBUG, "%s: Can't get port_entry for LTL %d\n", __func__, (int)ltl);
        return -1;
    }
    if (entry->platform_device == nullptr) {
        KR_LOG(kr_debug_print_krskb, KR_LVL_DEBUG, "%s: Platform_device is NULL for LTL %d\n", __func__, (int)ltl);
        return -1;
    }
    uint32_t port_id = kr_platform_dev_port_id(entry->platform_device);
    KR_LOG(kr_debug_print_krskb, KR_LVL_DEBUG, "%s: Found port_entry for LTL %d, setting port_ID to %d\n", __func__,
           (int)ltl, (int)port_id);
    return (int)wyr_queue_input_packet(port_id, frame, len, (uint16_t)arg);
}

// ---- Receive scheduling mode -----------------------------------------------------------------------------------

void kr_platform_sched_old(void) { wyr_scheduler_per_packet(); }
void kr_platform_sched_new(void) { wyr_scheduler_per_packetlist(); }

// ---- An uplink NIC's VLAN group: the host's VLAN bitmap of the port ------------------------------------------

// The frame path's group block is the port's VLAN bitmap, which the host keeps
// the size of; the data path keeps no VLAN group objects of its own.
uint32_t kr_platform_nic_vlan_group_size(void *) { return wyr_portset_get_vlan_group_size(); }

int kr_platform_vlan_group_alloc(void *, void *) { return 0; }

int kr_platform_vlan_group_dealloc(void *, void *) { return 0; }

int kr_platform_set_nic_mode(void *device, uint32_t, void *group)
{
    if (device == nullptr) {
        NET_INTERNAL("PLFMESX_INTERNAL_WARN Cannot set NIC mode. dev is NULL\n");
        return -1;
    }
    if (kr_platform_dev_is_virtual(device)) return -1;
    if (group == nullptr) {
        NET_INTERNAL("PLFMESX_INTERNAL_WARN Cannot set NIC mode, grp is NULL\n");
        return -1;
    }
    int rc = wyr_portset_register_vlan_group_device(kr_platform_dev_port_id(device), static_cast<uint8_t *>(group));
    if (rc != 0) NET_INTERNAL("PLFMESX_INTERNAL_WARN %s: Platform vlan group call failed\n", __func__);
    return rc;
}

// ---- What needs the host's portset: link parameters, receive-side scaling,
// dispatch statistics -------------------------------------------------------------------------------

int kr_platform_get_nic_link_params(uint32_t port_id, kr_nic_link_params_t *out)
{
    if (out == nullptr) return -1;
    out->duplex = 255;
    out->speed = 65535;
    out->link_state = 2;
    out->autoneg = 255;
    uint32_t kind = 2;
    if (wyr_get_port_type(port_id, &kind) != 0 || kind != kKindPhysical) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: portID 0x%x is not a NIC\n", __func__, port_id);
        return -1;
    }
    uint32_t held = wyr_get_curr_hdl_type(port_id);
    if (held != 1) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Found unexpected psHdl: %d portID: 0x%x\n", __func__, (int)held, port_id);
        return -1;
    }
    NET_TRACE("%s: portID=0x%x PShdl=%d\n", __func__, port_id, (int)held);
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(port_id, VMK_PORTSET_MUTABLE, &ps) != 0) {
        NET_INTERNAL("PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset handle. PortID=0x%x\n", __func__, port_id);
        return -1;
    }
    vmk_LinkStatus status{};
    VMK_ReturnStatus st = vmk_PortGetLinkStatus(port_id, &status);
    wyr_release_pslock(&ps);
    if (st != VMK_OK) {
        NET_WARN("%s: vmk_PortGetLinkStatus ret'd 0x%x for portID 0x%x\n", __func__, (unsigned)st, port_id);
        return (int)st;
    }
    out->speed = status.speed;
    out->duplex = status.duplex == VMK_LINK_DUPLEX_HALF ? 0 : 1;
    if (status.state == VMK_LINK_STATE_UP) {
        out->link_state = 1;
        out->autoneg = status.speed == 0 ? 1 : 0;
    }
    NET_TRACE("%s: Returning state=%d speed=%d duplex=%d autoneg=%d\n", __func__, (int)out->link_state,
              (int)out->speed, (int)out->duplex, (int)out->autoneg);
    return 0;
}

namespace {

constexpr uint32_t kFeatureRss = 4;

void rss_enable(uint32_t ltl, uint32_t port_id)
{
    const char *fn = "kr_rss_enable_internal";
    VMK_ReturnStatus st = vmk_PortRequestUplinkFeature(port_id, kFeatureRss);
    if (st != VMK_OK) {
        NET_ERR("%s: Failed to enable RSS on ltl %d (portID 0x%x). Error code %d (%s)\n", fn, (int)ltl, port_id,
                (int)st, vmk_StatusToString(st));
        return;
    }
    NET_TRACE("%s: Enabled RSS on ltl %d (portID 0x%x)\n", fn, (int)ltl, port_id);
    uint32_t features = 0;
    st = vmk_PortGetUplinkFeature(port_id, &features);
    if (st != VMK_OK)
        NET_ERR("%s: vmk_PortGetUplinkFeature failed on ltl %d (portID 0x%x). Status %d (%s)\n", fn, (int)ltl,
                port_id, (int)st, vmk_StatusToString(st));
    else
        NET_TRACE("%s: Req features on ltl %d (portID 0x%x) is 0x%x\n", fn, (int)ltl, port_id, features);
}

void rss_disable(uint32_t ltl, uint32_t port_id)
{
    const char *fn = "kr_rss_disable_internal";
    VMK_ReturnStatus st = vmk_PortClearUplinkFeature(port_id, kFeatureRss);
    if (st != VMK_OK)
        NET_ERR("%s: Failed to clear RSS on ltl %d (portID 0x%x). Error code %d (%s)\n", fn, (int)ltl, port_id, (int)st,
                vmk_StatusToString(st));
    else
        NET_NOTICE("%s Cleared RSS on ltl %d (portID 0x%x)\n", fn, (int)ltl, port_id);
}

}  // namespace

int kr_platform_rss_apply(uint32_t ltl, uint32_t enable)
{
    const char *what = enable == 1 ? "Rq9 RSS enable" : "Rq9 RSS disable";
    uint32_t port_id = kr_veth_ltl_to_port_dev(ltl);
    if (port_id == 0) {
        NET_WARN("%s: Cannot find portID for ltl %d.\n", what, (int)ltl);
        return 1;
    }
    uint32_t held = wyr_get_curr_hdl_type(port_id);
    if (held != 1) {
        NET_ERR("%s: Ps lock should not be held. Found ps hdl %d. ltl %d portID 0x%x\n", what, (int)held, (int)ltl,
                port_id);
        return 1;
    }
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(port_id, VMK_PORTSET_MUTABLE, &ps) != 0) {
        NET_ERR("%s: Failed to get mutable PS handle. ltl %d portID 0x%x\n", what, (int)ltl, port_id);
        return 1;
    }
    if (enable == 1)
        rss_enable(ltl, port_id);
    else
        rss_disable(ltl, port_id);
    wyr_release_pslock(&ps);
    return 0;
}

void kr_platform_vxlan_rss_stats_update(uint32_t ltl, uint64_t packets)
{
    uint32_t port_id = kr_veth_ltl_to_port_dev(ltl);
    NET_TRACE("%s: VXLAN vmk ltl: %d portID: 0x%x\n", __func__, (int)ltl, port_id);
    if (port_id == 0) {
        NET_ERR("%s: portID is 0 for ltl %d\n", __func__, (int)ltl);
        return;
    }
    VMK_ReturnStatus st = vmk_PortUpdateDispatchStats(port_id, 0, packets);
    if (st != VMK_OK)
        NET_ERR("%s: UpdateDispatchStats returned %d (%s)\n", __func__, (int)st, vmk_StatusToString(st));
}
