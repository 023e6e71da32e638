// The data path's switch hooks as rq9v keeps and calls them, the port map
// with the portset handle each processor holds on a port, the layer-2 device
// and service-path ports, and the small services the data path imports.
#include <cstdio>
#include <cstring>

#include "plessor.h"
#include "rq9v_internal.h"

uint32_t wyr_do_packet_list = 1;
uint32_t kr_l2_devices[9] = {};

namespace rq9v {

portmap_entry_t portmap = {&portmap, &portmap, 0, 0, nullptr, 0, HDL_NONE, kNoCpu, {}};
l2_device_t l2_device_map[kL2Devices];
uint32_t kr_vns_l2dev_port = 0;

namespace {

// The module's copy of the table: slot 0's first word is the registered
// flag. Slots are written only by (un)registration and read once per call.
wyr_switch_hooks_t g_hooks{};
uint32_t g_registered = 0;

template <typename T>
T slot(T &field)
{
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

template <typename T>
void set_slot(T &field, T v)
{
    __atomic_store_n(&field, v, __ATOMIC_RELEASE);
}

void async_event(uint32_t v)
{
    int (*fn)(uint32_t) = slot(g_hooks.async_event);
    if (fn != nullptr) fn(v);
}

struct ReadGuard {
    ReadGuard() { if (portmap_lock != nullptr) vmk_SpinlockReadLock(portmap_lock); }
    ~ReadGuard() { if (portmap_lock != nullptr) vmk_SpinlockReadUnlock(portmap_lock); }
};
struct WriteGuard {
    WriteGuard() { if (portmap_lock != nullptr) vmk_SpinlockWriteLock(portmap_lock); }
    ~WriteGuard() { if (portmap_lock != nullptr) vmk_SpinlockWriteUnlock(portmap_lock); }
};

template <typename F>
bool first_match(uint32_t port, F fn)
{
    for (portmap_entry_t *e = portmap.next; e != &portmap; e = e->next) {
        if (e->port == port) {
            fn(e);
            return true;
        }
    }
    return false;
}

void free_entry(portmap_entry_t *e)
{
    if (e->dvport != nullptr) vmk_HeapFree(heap, e->dvport);
    vmk_HeapFree(heap, e);
}

}  // namespace

// ---- Hook callers ------------------------------------------------------------------------

int wyr_call_switch_state_hook(uint32_t state, wyr_switch_rec_t *rec)
{
    int (*fn)(uint32_t, wyr_switch_rec_t *) = slot(g_hooks.switch_state);
    if (fn == nullptr) return -1;
    async_event(1);
    int rc = fn(state, rec);
    async_event(0);
    return rc;
}

int wyr_call_host_state_hook(uint32_t state, wyr_host_rec_t *rec)
{
    int (*fn)(uint32_t, wyr_host_rec_t *) = slot(g_hooks.host_state);
    return fn != nullptr ? fn(state, rec) : -1;
}

void wyr_call_link_change_hook(wyr_link_rec_t *rec)
{
    void (*fn)(wyr_link_rec_t *) = slot(g_hooks.link_change);
    if (fn == nullptr) return;
    async_event(1);
    fn(rec);
    async_event(0);
}

int wyr_call_mac_update_hook(wyr_mac_update_t *rec)
{
    int (*fn)(wyr_mac_update_t *) = slot(g_hooks.portset_notify_up);
    return fn != nullptr ? fn(rec) : 0;
}

int wyr_call_packet_receive_hook(uint32_t port, vmk_PktHandle *pkt, uint32_t type)
{
    int (*fn)(uint32_t, void *, uint32_t) = slot(g_hooks.veth_recv);
    return fn != nullptr ? fn(port, pkt, type) : -1;
}

int wyr_call_packetlist_receive_hook(uint32_t port, vmk_PktList list, uint32_t type)
{
    int (*fn)(uint32_t, void *, uint32_t) = slot(g_hooks.packet_list_receive);
    return fn != nullptr ? fn(port, list, type) : -1;
}

int wyr_call_send_syslog_hook(uint32_t severity, const char *tag, const char *text)
{
    void (*fn)(uint32_t, const char *, const char *) = slot(g_hooks.send_syslog);
    if (fn != nullptr) fn(severity, tag, text);
    return 0;
}

int wyr_call_port_query_hook(uint32_t port, void *query, uint32_t len)
{
    uint32_t (*fn)(uint32_t, void *, uint32_t) = slot(g_hooks.port_query);
    if (fn == nullptr) return -1;
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Passing PortID       %d\n", __func__, port);
    return static_cast<int>(fn(port, query, len));
}

int wyr_call_zero_mac_received_hook(uint32_t port)
{
    void (*fn)(uint32_t) = slot(g_hooks.zero_mac_received);
    if (fn != nullptr) fn(port);
    return 0;
}

int wyr_call_non_zero_mac_received_hook(uint32_t port)
{
    void (*fn)(uint32_t) = slot(g_hooks.non_zero_mac_received);
    if (fn != nullptr) fn(port);
    return 0;
}

int wyr_call_set_max_ports_hook(uint32_t max)
{
    uint32_t (*fn)(int32_t) = slot(g_hooks.set_max_ports);
    if (fn == nullptr) return -1;
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Passing max_ports %d\n", __func__, max);
    return static_cast<int>(fn(static_cast<int32_t>(max)));
}

bool wyr_call_port_status_hook(uint32_t port, uint32_t *admin, uint32_t *link)
{
    void (*fn)(uint32_t, uint32_t *, uint32_t *) = slot(g_hooks.port_status);
    if (fn == nullptr) return false;
    fn(port, admin, link);
    return true;
}

// ---- Port map ------------------------------------------------------------------------------

void portmap_reset(bool free_entries)
{
    WriteGuard g;
    if (free_entries) {
        portmap_entry_t *e = portmap.next;
        while (e != &portmap && e != nullptr) {
            portmap_entry_t *next = e->next;
            free_entry(e);
            e = next;
        }
    }
    portmap.prev = portmap.next = &portmap;
}

bool portmap_add(uint32_t port, bool uplink, const char *dvport, const char *client)
{
    auto *e = static_cast<portmap_entry_t *>(vmk_HeapAlloc(heap, sizeof(portmap_entry_t)));
    if (e == nullptr) return false;
    memset(e, 0, sizeof *e);
    e->hdl_cpu = kNoCpu;
    e->port = port;
    e->vlan_group = 0;
    e->hdl_type = HDL_NONE;
    wyr_trim_port_cname(client, e->client, sizeof e->client);
    if (dvport != nullptr) {
        size_t n = strlen(dvport) + 1;
        e->dvport = static_cast<char *>(vmk_HeapAlloc(heap, n));
        if (e->dvport != nullptr) memcpy(e->dvport, dvport, n);
    }
    e->uplink = uplink ? 1 : 0;
    WriteGuard g;
    e->prev = portmap.prev;
    e->next = &portmap;
    portmap.prev->next = e;
    portmap.prev = e;
    return true;
}

void portmap_remove(uint32_t port)
{
    WriteGuard g;
    first_match(port, [](portmap_entry_t *e) {
        e->prev->next = e->next;
        e->next->prev = e->prev;
        free_entry(e);
    });
}

uint32_t wyr_get_pcpuid(void)
{
    vmk_PCPUID pcpu = 0;
    vmk_PCPUTakeCurrent(&pcpu);
    vmk_PCPUReleaseCurrent();
    return pcpu;
}

int wyr_is_uplink(uint32_t port)
{
    vmk_Bool up = VMK_FALSE;
    if (vmk_PortIsUplink(port, &up) != VMK_OK) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: failed for portID%d\n", __func__, port);
        return 0;
    }
    return up ? 1 : 0;
}

uint32_t wyr_set_vlan_group(uint32_t port, uint64_t group)
{
    WriteGuard g;
    return first_match(port, [&](portmap_entry_t *e) { e->vlan_group = group; }) ? 0 : ST_NOT_FOUND;
}

int wyr_lock_port(uint32_t port, uint32_t type)
{
    uint32_t cpu = wyr_get_pcpuid();
    WriteGuard g;
    return first_match(port, [&](portmap_entry_t *e) {
               e->hdl_type = type;
               e->hdl_cpu = cpu;
           })
               ? 1
               : 0;
}

void wyr_unlock_port(uint32_t port)
{
    WriteGuard g;
    for (portmap_entry_t *e = portmap.next; e != &portmap; e = e->next) {
        if (e->port != port) continue;
        e->hdl_type = HDL_NONE;
        e->hdl_cpu = kNoCpu;
    }
}

void wyr_lock_all_ports(uint32_t type)
{
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Locking all ports\n", __func__);
    uint32_t cpu = wyr_get_pcpuid();
    WriteGuard g;
    for (portmap_entry_t *e = portmap.next; e != &portmap; e = e->next) {
        e->hdl_type = type;
        e->hdl_cpu = cpu;
    }
}

void wyr_unlock_all_ports(void)
{
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Unlocking all ports\n", __func__);
    WriteGuard g;
    for (portmap_entry_t *e = portmap.next; e != &portmap; e = e->next) {
        e->hdl_type = HDL_NONE;
        e->hdl_cpu = kNoCpu;
    }
}

// ---- Layer-2 device and service-path ports ------------------------------------------------

uint32_t wyr_get_plessor_pgname(char *buf, uint32_t, uint32_t port)
{
    buf[0] = '\0';
    char name[64];
    VMK_ReturnStatus st = vmk_PortGetClientName(port, name, sizeof name);
    if (st != VMK_OK) return st;
    for (uint32_t i = 0; i < kL2Devices; i++) {
        if (l2_device_map[i].port != port && !wyr_is_plessor(name)) continue;
        return vmk_StringLCopy(buf, l2_device_map[i].pg_name, 32, nullptr) == VMK_OK ? 0 : ST_FAILURE;
    }
    return 0;
}

namespace {

// The service-path port takes none of the frames delivered to it.
VMK_ReturnStatus vns_output(vmk_PortID, void *, vmk_PktList) { return VMK_OK; }

}  // namespace

int wyr_add_vns_l2dev_port(vmk_Portset *ps)
{
    static const uint8_t zero[6] = {};
    vmk_PortID id = 0;
    VMK_ReturnStatus st = vmk_PortsetConnectPort(ps, RQ9V_L2VNS_NAME, zero, vns_output, nullptr, &id);
    if (st == VMK_OK) {
        kr_vns_l2dev_port = id;
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: vns l2dev port Connected, portID 0x%x\n", __func__, id);
    } else {
        kr_vns_l2dev_port = 0;
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Could not connect vns l2dev port status: %s \n",
                 __func__, vmk_StatusToString(st));
    }
    return 0;
}

int wyr_remove_vns_l2_port(vmk_Portset *ps)
{
    if (kr_vns_l2dev_port == 0) return 0;
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Destroying VNS-port 0x%x\n", __func__, kr_vns_l2dev_port);
    VMK_ReturnStatus st = vmk_PortsetDisconnectPort(ps, kr_vns_l2dev_port);
    if (st != VMK_OK)
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Could not dis-connect vns l2dev port status %s\n",
                 __func__, vmk_StatusToString(st));
    kr_vns_l2dev_port = 0;
    return 0;
}

int wyr_remove_l2_port(vmk_Portset *ps)
{
    const char *name = vmk_PortsetName(ps);
    for (uint32_t i = 0; i < kL2Devices; i++) {
        if (kr_l2_devices[i] == 0) continue;
        int rc = plessor_remove_device(name, kr_l2_devices[i], 1);
        if (rc != 0) return rc;
        l2_device_map[i] = l2_device_t{};
    }
    return 0;
}

void help_vmw_disconnect_port(void *request)
{
    if (request == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INV_PARAMS %s: Disconnect called but portID is NULL\n",
                 __func__);
        return;
    }
    uint32_t port = *static_cast<uint32_t *>(request);
    vmk_Portset *ps = nullptr;
    VMK_ReturnStatus st = wyr_acquire_pslock(port, 2, &ps);
    if (st == VMK_OK) {
        st = vmk_PortsetDisconnectPort(ps, port);
        wyr_release_pslock(&ps);
    }
    if (st != VMK_OK)
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Error in disconnecting port %s \n",
                 __func__, vmk_StatusToString(st));
    else
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Disconnected device %u\n", __func__, port);
    vmk_HeapFree(heap, request);
}

}  // namespace rq9v

using namespace rq9v;

// ---- Hook table -------------------------------------------------------------------------------

int wyr_register_switch_hooks(const wyr_switch_hooks_t *hooks)
{
    if (hooks == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_INV_PARAMS %s: ERROR: Attempt to register NULL switch hooks\n", __func__);
        return -1;
    }
    if (slot(g_registered) != 0) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_INTERNAL_WARN %s: ERROR: Switch hooks already registered\n", __func__);
        return -1;
    }
    set_slot(g_hooks.switch_state, hooks->switch_state);
    set_slot(g_hooks.host_state, hooks->host_state);
    set_slot(g_hooks.netif_port_state, hooks->netif_port_state);
    set_slot(g_hooks.port_data, hooks->port_data);
    set_slot(g_hooks.link_change, hooks->link_change);
    set_slot(g_hooks.portset_notify_up, hooks->portset_notify_up);
    set_slot(g_hooks.veth_recv, hooks->veth_recv);
    set_slot(g_hooks.packet_list_receive, hooks->packet_list_receive);
    set_slot(g_hooks.port_status, hooks->port_status);
    set_slot(g_hooks.send_syslog, hooks->send_syslog);
    set_slot(g_hooks.port_query, hooks->port_query);
    set_slot(g_hooks.async_event, hooks->async_event);
    set_slot(g_hooks.zero_mac_received, hooks->zero_mac_received);
    set_slot(g_hooks.non_zero_mac_received, hooks->non_zero_mac_received);
    set_slot(g_hooks.set_max_ports, hooks->set_max_ports);
    set_slot(g_registered, 1u);
    return 0;
}

int wyr_unregister_switch_hooks(void)
{
    if (slot(g_registered) == 0) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_INTERNAL_WARN %s: ERROR: No switch hooks currently registered\n", __func__);
        return -1;
    }
    set_slot(g_registered, 0u);
    set_slot(g_hooks.switch_state, static_cast<decltype(g_hooks.switch_state)>(nullptr));
    set_slot(g_hooks.host_state, static_cast<decltype(g_hooks.host_state)>(nullptr));
    set_slot(g_hooks.netif_port_state, static_cast<decltype(g_hooks.netif_port_state)>(nullptr));
    set_slot(g_hooks.port_data, static_cast<decltype(g_hooks.port_data)>(nullptr));
    set_slot(g_hooks.link_change, static_cast<decltype(g_hooks.link_change)>(nullptr));
    set_slot(g_hooks.portset_notify_up, static_cast<decltype(g_hooks.portset_notify_up)>(nullptr));
    set_slot(g_hooks.veth_recv, static_cast<decltype(g_hooks.veth_recv)>(nullptr));
    set_slot(g_hooks.packet_list_receive, static_cast<decltype(g_hooks.packet_list_receive)>(nullptr));
    set_slot(g_hooks.port_status, static_cast<decltype(g_hooks.port_status)>(nullptr));
    set_slot(g_hooks.send_syslog, static_cast<decltype(g_hooks.send_syslog)>(nullptr));
    set_slot(g_hooks.port_query, static_cast<decltype(g_hooks.port_query)>(nullptr));
    set_slot(g_hooks.async_event, static_cast<decltype(g_hooks.async_event)>(nullptr));
    set_slot(g_hooks.zero_mac_received, static_cast<decltype(g_hooks.zero_mac_received)>(nullptr));
    set_slot(g_hooks.non_zero_mac_received, static_cast<decltype(g_hooks.non_zero_mac_received)>(nullptr));
    set_slot(g_hooks.set_max_ports, static_cast<decltype(g_hooks.set_max_ports)>(nullptr));
    return 0;
}

int wyr_call_port_state_hook(uint32_t state, wyr_port_state_t *rec)
{
    int (*fn)(uint32_t, wyr_port_state_t *) = slot(g_hooks.netif_port_state);
    if (fn == nullptr) return -1;
    async_event(1);
    int rc = fn(state, rec);
    async_event(0);
    return rc;
}

int wyr_call_port_data_hook(uint32_t op, uint32_t port, void *data, uint32_t *len)
{
    int (*fn)(uint32_t, uint32_t, void *, uint32_t *) = slot(g_hooks.port_data);
    return fn != nullptr ? fn(op, port, data, len) : -1;
}

uint32_t wyr_packet_receive_hook_registered(void) { return slot(g_hooks.veth_recv) != nullptr ? 1 : 0; }

void wyr_scheduler_per_packet(void) { __atomic_store_n(&wyr_do_packet_list, 0u, __ATOMIC_RELAXED); }
void wyr_scheduler_per_packetlist(void) { __atomic_store_n(&wyr_do_packet_list, 1u, __ATOMIC_RELAXED); }

// ---- Port map --------------------------------------------------------------------------------

uint32_t wyr_get_port_type(uint32_t port, uint32_t *type)
{
    if (type != nullptr) *type = 2;
    ReadGuard g;
    return first_match(port, [&](portmap_entry_t *e) {
               if (type != nullptr) *type = e->uplink == 1 ? 0 : 1;
           })
               ? 0
               : ST_NOT_FOUND;
}

uint32_t wyr_get_port_client_name(uint32_t port, char *buf, uint32_t len)
{
    if (buf == nullptr || len == 0) return ST_BAD_PARAM;
    ReadGuard g;
    return first_match(port, [&](portmap_entry_t *e) {
               uint32_t n = (len < 32 ? len : 32) - 1;
               memcpy(buf, e->client, n);
               buf[n] = '\0';
           })
               ? 0
               : ST_NOT_FOUND;
}

const char *wyr_get_dvportid(uint32_t port)
{
    // The text is the entry's; a caller reads it while the port stays connected.
    const char *id = nullptr;
    ReadGuard g;
    first_match(port, [&](portmap_entry_t *e) { id = e->dvport; });
    return id;
}

uint32_t wyr_get_curr_hdl_type(uint32_t port)
{
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Checking port (%d) for lock\n", __func__, port);
    // A thread that holds no handle of the switch holds none on its ports,
    // whichever thread shares its processor.
    vmk_Portset *ps = velmora_ps.load(std::memory_order_acquire);
    if (ps != nullptr && vmk_PortsetHeldMode(ps) == 0) return HDL_NONE;
    uint32_t cpu = wyr_get_pcpuid();
    uint32_t type = HDL_NONE;
    bool found;
    {
        ReadGuard g;
        found = first_match(port, [&](portmap_entry_t *e) {
            RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Found port\n", __func__);
            if (e->hdl_cpu == cpu) type = e->hdl_type;
        });
    }
    // The map keeps no device, service-path or management port, but the data
    // path changes their settings while the host disconnects them under its
    // hold: taking the switch again then would deadlock.
    if (!found && ps != nullptr)
        type = vmk_PortsetHeldMode(ps) == VMK_PORTSET_MUTABLE ? HDL_MUTABLE : HDL_IMMUTABLE;
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Handle type %d\n", __func__, type);
    return type;
}

void kr_platform_assert_portmap_lock(void)
{
    uint32_t cpu = wyr_get_pcpuid();
    ReadGuard g;
    for (portmap_entry_t *e = portmap.next; e != &portmap; e = e->next) {
        if (e->hdl_cpu != cpu || (e->hdl_type != HDL_IMMUTABLE && e->hdl_type != HDL_MUTABLE)) continue;
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_INTERNAL_WARN %s: portID %d is holding the portset handle type %d. Unexpected!\n", __func__,
                 e->port, e->hdl_type);
    }
}

// ---- Client-name tests ------------------------------------------------------------------------------

uint32_t wyr_is_plessor(const char *name)
{
    if (name == nullptr) return 0;
    size_t n = strnlen(name, 32), p = strlen(RQ9V_L2_PREFIX);
    if (n > 30 || strncmp(name, RQ9V_L2_PREFIX, p) != 0) return 0;
    uint32_t value = 0;
    for (size_t i = p; i < n; i++) {
        if (name[i] < '0' || name[i] > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(name[i] - '0');
        if (value > 8) return 0;
    }
    return 1;
}

uint32_t wyr_is_old_plessor(const char *name)
{
    if (name == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INV_PARAMS %s: Client name is NULL \n", __func__);
        return 0;
    }
    if (name[0] == 'l' && name[1] == '2' && name[2] >= '0' && name[2] <= '9' && name[3] == '\0') return 1;
    return strcmp(name, "L2VNS") == 0 ? 1 : 0;
}

uint32_t wyr_is_internal_port(const char *name)
{
    if (name == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INV_PARAMS %s: Client name is NULL\n", __func__);
        return 0;
    }
    return strncmp(name, RQ9V_L2_PREFIX, strlen(RQ9V_L2_PREFIX)) == 0 || strcmp(name, RQ9V_MGMT_NAME) == 0 ||
                   strcmp(name, RQ9V_L2VNS_NAME) == 0
               ? 1
               : 0;
}

// ---- Handles and processors ---------------------------------------------------------------------------

uint32_t wyr_acquire_pslock(uint32_t port, uint32_t mode, vmk_Portset **handle)
{
    if (handle == nullptr) return VMK_BAD_PARAM;
    return vmk_PortsetAcquireByPortID(port, mode == 2 ? VMK_PORTSET_MUTABLE : VMK_PORTSET_IMMUTABLE, handle);
}

uint32_t wyr_release_pslock(vmk_Portset **handle)
{
    if (handle == nullptr || *handle == nullptr) return VMK_BAD_PARAM;
    return vmk_PortsetRelease(*handle);
}

uint32_t wyr_get_cpuid(uint32_t *index)
{
    if (index == nullptr) return VMK_BAD_PARAM;
    *index = 0;
    vmk_PCPUID pcpu = 0;
    vmk_PCPUTakeCurrent(&pcpu);
    if (cpuinfo_storage == VMK_PCPU_STORAGE_HANDLE_INVALID) {
        // Before the module's start (code linked without it): the processor's
        // own number, which is the index its record would hold.
        vmk_PCPUReleaseCurrent();
        *index = pcpu;
        return 0;
    }
    void *obj = nullptr;
    VMK_ReturnStatus st = vmk_PCPUStorageLookUp(cpuinfo_storage, pcpu, &obj);
    vmk_PCPUReleaseCurrent();
    if (st != VMK_OK || obj == nullptr) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: %s:%d: %s Get cpuid failed %d\n", "rq9v", __func__, __LINE__,
                       __func__, st);
        *index = 0xFFFFFFFF;
        return st != VMK_OK ? st : VMK_FAILURE;
    }
    *index = static_cast<wyr_cpuinfo_t *>(obj)->index;
    st = vmk_PCPUStorageRelease(cpuinfo_storage, pcpu);
    if (st != VMK_OK) {
        vmk_LogNoLevel(VMK_LOG_URGENCY_ALERT, "%s: %s:%d: %s Failed release PCPUStorage %d\n", "rq9v", __func__,
                       __LINE__, __func__, st);
        *index = 0xFFFFFFFF;
        return st;
    }
    return 0;
}

uint32_t wyr_get_cpucnt(void)
{
    return cpuinfo_storage != VMK_PCPU_STORAGE_HANDLE_INVALID ? cpu_count : vmk_NumPCPUs();
}

const char *wyr_get_portset_id(void) { return velmora_ps_name.load(std::memory_order_acquire); }

// ---- Other services ----------------------------------------------------------------------------------

int kr_platform_set_switch_status(uint32_t status)
{
    if (wyr_get_portset_id() == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_TRACE, "%s: Cannot set switch status since {switch is not created\n",
                 __func__);
        return -1;
    }
    if (status <= 2) return 0;
    RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Unknown Switch status (%d)\n", __func__,
             status);
    return -1;
}

int wyr_set_morrin_wadu_packet_filter(uint32_t port)
{
    auto *req = static_cast<uint32_t *>(vmk_HeapAlloc(heap, sizeof(uint32_t)));
    if (req == nullptr) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR,
                 "PLFMESX_NO_MEMORY %s: Failed allocing memory, portid %d not programmed for packet filter\n", __func__,
                 port);
        return -1;
    }
    *req = port;
    vmk_HelperRequestProps props;
    vmk_HelperRequestPropsInit(&props);
    props.tag = 0;
    bool full = helper_count() >= kHelperMax;
    vmk_HeapFree(heap, req);
    if (full) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_VMW_ERR %s: Too may helpers running\n", __func__);
        return -1;
    }
    return 0;
}

void wyr_platform_incr_rq9_lock_count(int, const char *, int) {}
uint32_t wyr_platform_get_rq9_lock_count(void) { return 0; }
int kr_platform_lock_switch(void) { return 0; }
int kr_platform_unlock_switch(void) { return 0; }
void wyr_add_priv_vlan_group(void) {}
void wyr_remove_priv_vlan_group(void) {}
void wyr_timer_add_helper(void) {}
