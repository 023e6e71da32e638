// rq9v's portset class: activation and deactivation of the switch, the
// hand-off of every received frame list to the data path, the query and
// reserve operations, the port events (connect, link up and down, updates,
// disconnect) turned into the data path's hook records, and the port
// settings that need a portset handle.
#include <cstdio>
#include <cstring>

#include "plessor.h"
#include "rq9v_internal.h"

namespace rq9v {

// Guards the single switch instance: kr_netif_init refuses with ST_EXISTS while this is 1. It is
// set partway through activation, before the ports are made, and cleared by undo_activation,
// kr_netif_fini and portset_reset.
uint8_t vswitch_created = 0;
// Null until an activation has fully succeeded, because kr_netif_init stores it as the last step.
// Readers can therefore take a non-null value as proof of a complete activation, and kr_netif_fini
// uses it that way to decide whether the data path must be told about the switch going away.
std::atomic<const char *> velmora_ps_name{nullptr};
// Unlike the name, this is published at the start of kr_netif_init, before the steps that can
// fail, so a set value does not mean the activation has finished. undo_activation and
// kr_netif_fini take it back.
std::atomic<vmk_Portset *> velmora_ps{nullptr};

namespace {

// Backing store for velmora_ps_name. The name is copied here, cut to the array size if longer, so
// the published pointer does not depend on how long the host keeps its own string.
char g_ps_name[VMK_MISC_NAME_MAX];
// The activation's use count on the module, dropped once by whichever of a
// failed activation and the deactivation comes first.
bool g_use_held = false;

// Heap job passed from wyr_vmw_uplink_mtu to its helper. The submitter owns it until helper_submit
// succeeds; after that the helper frees it on each of its paths.
struct MtuJob {
    uint32_t port;
    uint64_t mtu;
};

struct ResetJob {
    uint32_t port;
};

#define PS_LOG(bit, ...) RQ9V_LOG(kr_debug_print_wyr_portset, (bit), __VA_ARGS__)

// Safe to call twice: the flag is cleared before the count is dropped, so when a failed activation
// is followed by kr_netif_fini the second call returns at once and the module count goes down once
// only.
void drop_use_count(void)
{
    if (!g_use_held) return;
    g_use_held = false;
    vmk_ModuleDecUseCount(mantaro_module_id);
}

int wyr_add_l2_port(vmk_Portset *ps)
{
    char pg[64];
    // Gives "control0", and the same text is stored as pg_name for each of the devices made below.
    snprintf(pg, sizeof pg, "%s%d", "control", 0);
    for (uint32_t i = 0; i < kL2Devices; i++) {
        char client[64] = {};
        uint32_t id = plessor_add_device(ps, client);
        // An id of 0 means the device was not created. The loop then stops at once and leaves the
        // earlier devices in place; the caller, kr_netif_init, removes them through
        // undo_activation.
        kr_l2_devices[i] = id;
        if (id == 0) {
            PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Failed to create l2_port %d\n", __func__, i);
            return static_cast<int>(ST_FAILURE);
        }
        PS_LOG(DBG_TRACE, "%s: Succesfully created l2_port (%s)\n", __func__, client);
        l2_device_map[i].port = id;
        snprintf(l2_device_map[i].client, sizeof l2_device_map[i].client, "%s", client);
        snprintf(l2_device_map[i].pg_name, sizeof l2_device_map[i].pg_name, "%s", pg);
        PS_LOG(DBG_TRACE, "%s: Added plessor portID %d\n", __func__, id);
    }
    return 0;
}

// Undoes a failed activation, so that the switch can be activated again.
void undo_activation(vmk_Portset *ps)
{
    // The ids and the device map are cleared after both removal calls, so the recorded values are
    // still there while the ports are being removed. Clearing vswitch_created is what lets the
    // next kr_netif_init get past its first check.
    wyr_remove_vns_l2_port(ps);
    if (wyr_remove_l2_port(ps) != 0) PS_LOG(DBG_TRACE, "%s: Failed removing l2 port\n", __func__);
    for (uint32_t &id : kr_l2_devices) id = 0;
    for (l2_device_t &d : l2_device_map) d = l2_device_t{};
    vswitch_created = 0;
    velmora_ps.store(nullptr, std::memory_order_release);
}

// Leaves an empty string in 'buf' when the port has no name, whatever the host call may have
// written there, so callers can pass the buffer on without testing the result. 'len' must be at
// least 1. 'caller' makes the log line show the event being handled.
bool read_client_name(uint32_t port, char *buf, uint32_t len, const char *caller)
{
    buf[0] = '\0';
    if (vmk_PortGetClientName(port, buf, len) != VMK_OK) {
        buf[0] = '\0';
        PS_LOG(DBG_TRACE, "%s: DEBUG port %d (%x) clientName is NULL\n", caller, port, port);
        return false;
    }
    PS_LOG(DBG_TRACE, "%s: DEBUG port %d (%x) clientName is %s\n", caller, port, port, buf);
    return true;
}

// The port number in a distributed-switch port id text that starts with a digit.
uint32_t dvport_number(const char *text)
{
    // Empty text fails this test too, since its first character is the terminator, and gives the
    // same 0xFFFFFFFF that update_frp uses for a port without a usable number. For "417" the loop
    // below goes 4, 41, 417.
    if (text[0] < '0' || text[0] > '9') return 0xFFFFFFFF;
    uint32_t n = 0;
    for (const char *c = text; *c != '\0'; c++) n = n * 10 + static_cast<uint32_t>(*c - '0');
    return n;
}

bool all_zero(const uint8_t *mac)
{
    for (int i = 0; i < 6; i++)
        if (mac[i] != 0) return false;
    return true;
}

// Runs 'fn' with the port's portset held for changes: with the handle this
// processor holds (type 3), or taken around the call (type 1). 1 otherwise.
template <typename F>
int with_mutable_hdl(uint32_t port, const char *caller, F fn)
{
    uint32_t type = wyr_get_curr_hdl_type(port);
    if (type == HDL_MUTABLE) return fn();
    // A handle is held but does not allow changes, such as the immutable one that
    // kr_netif_pkt_sched sets while frames are delivered. 'fn' is not run and no second handle is
    // taken on top of the first.
    if (type != HDL_NONE) {
        PS_LOG(DBG_PORT, "%s: Unexpected hdl type portID %d hdl type %d\n", caller, port, type);
        return 1;
    }
    vmk_Portset *ps = nullptr;
    uint32_t st = wyr_acquire_pslock(port, 2, &ps);
    if (st != VMK_OK) {
        PS_LOG(DBG_PORT, "%s: Cannot acquire mutable portset handle. Error %d\n", caller, st);
        return 1;
    }
    // The result is kept so that the handle can be released before returning; 'fn' must not
    // release it itself.
    int rc = fn();
    wyr_release_pslock(&ps);
    return rc;
}

// Runs as a helper request and owns 'data'. Nobody waits for its result, so failures are reported
// through the log and the syslog hook instead of a return value.
void wyr_vmw_uplink_mtu_set_helper(void *data)
{
    auto *job = static_cast<MtuJob *>(data);
    if (job == nullptr || job->port == 0) {
        RQ9V_LOG(kr_debug_print_wyr_portset, DBG_ERR, "PLFMESX_INV_PARAMS %s: NULL argument passed in\n", __func__);
        if (job != nullptr) vmk_HeapFree(heap, job);
        return;
    }
    char text[256];
    if (vmk_PortSetMTU(job->port, static_cast<uint32_t>(job->mtu)) != VMK_OK) {
        snprintf(text, sizeof text, "Failed setting MTU to %ld for %d", static_cast<long>(job->mtu), job->port);
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: %s\n", __func__, text);
        wyr_call_send_syslog_hook(1, "RIX", text);
        vmk_HeapFree(heap, job);
        return;
    }
    // The handle is taken only for reading the value back; the MTU was set above without one. If
    // it cannot be had, the check is skipped and the new setting stays.
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(job->port, 2, &ps) != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", __func__);
        vmk_HeapFree(heap, job);
        return;
    }
    uint32_t now = 0;
    VMK_ReturnStatus st = vmk_PortGetMTU(job->port, &now);
    wyr_release_pslock(&ps);
    // The host can accept the call and still keep another value, for example 1500 after a request
    // for 9000, and that is reported here. A read that fails is not reported, since it says
    // nothing about the setting.
    if (st == VMK_OK && now != job->mtu) {
        snprintf(text, sizeof text, "Setting MTU to %ld for %d fialed", static_cast<long>(job->mtu), job->port);
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: %s\n", __func__, text);
        wyr_call_send_syslog_hook(1, "RIX", text);
    }
    vmk_HeapFree(heap, job);
}

// Helper side of wyr_vmw_uplink_reset. It owns the job and frees it on each path that received
// one.
void help_vmw_uplink_reset(void *data)
{
    auto *job = static_cast<ResetJob *>(data);
    if (job == nullptr) {
        PS_LOG(DBG_TRACE, "%s: Cannot reset link, no portID passed\n", __func__);
        return;
    }
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(job->port, 2, &ps) != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", __func__);
        vmk_HeapFree(heap, job);
        return;
    }
    void *uplink = nullptr;
    if (vmk_PortGetUplink(job->port, &uplink) != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Uplink for PortID 0x%xnot found\n", __func__, job->port);
        wyr_release_pslock(&ps);
        vmk_HeapFree(heap, job);
        return;
    }
    // The handle is needed only to find the uplink behind the port. It is given back before the
    // reset, so the portset is not held while the device is being reset.
    wyr_release_pslock(&ps);
    if (vmk_UplinkReset(uplink) != VMK_OK)
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed resetting port %d (0x%x)\n", __func__, job->port, job->port);
    vmk_HeapFree(heap, job);
}

// ---- Port events -------------------------------------------------------------------------------

VMK_ReturnStatus kr_netif_port_connect(vmk_Portset *ps, vmk_PortID port)
{
    char name[64];
    bool named = read_client_name(port, name, sizeof name, __func__);
    // The module's own ports and the management port are accepted without telling the data path.
    // The return comes before the per-processor handle is set, so there is nothing to clear on
    // this path.
    if (named && (strcmp(name, RQ9V_L2VNS_NAME) == 0 || wyr_is_plessor(name) || strcmp(name, RQ9V_MGMT_NAME) == 0))
        return VMK_OK;
    wyr_port_state_t rec{};
    // Records the host's handle for this processor for the length of the callback, so that code
    // reached from the hook, such as with_mutable_hdl, finds a mutable handle and does not try to
    // take one. Each return after this point has to clear it again.
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    bool uplink = wyr_is_uplink(port) != 0;
    if (uplink) {
        rec.port_type = WYR_PORT_TYPE_PHYSICAL;
        PS_LOG(DBG_TRACE, "%s: WYR_PORT_TYPE_PHYSICAL found for port %d\n", __func__, port);
        if (named) {
            wyr_trim_port_cname(name, rec.client_name, sizeof rec.client_name);
            PS_LOG(DBG_TRACE, "%s: Setting clientName to %s\n", __func__, rec.client_name);
        }
    } else {
        rec.port_type = WYR_PORT_TYPE_VIRTUAL;
        PS_LOG(DBG_TRACE, "%s: WYR_PORT_TYPE_VIRTUAL found for port %d\n", __func__, port);
    }
    char dv[256];
    bool has_dv = vmk_PortGetDVPortID(port, dv, sizeof dv) == VMK_OK;
    bool marked = false;
    // The port has to be in the port map before it can be locked, so the lock is tried only after
    // a successful add. 'marked' remembers whether an unlock is owed; without a lock the connect
    // still goes on.
    if (portmap_add(port, uplink, has_dv ? dv : nullptr, name)) {
        marked = wyr_lock_port(port, HDL_MUTABLE) != 0;
        if (!marked) PS_LOG(DBG_TRACE, "%s: portID %d not found !\n", __func__, port);
    }
    PS_LOG(DBG_TRACE, "%s: Looking for plessor with portID %d\n", "wyr_dvs_get_plessor_clientname", port);
    bool found = false;
    for (uint32_t i = 0; i < kL2Devices && !found; i++) {
        if (l2_device_map[i].port != port && !wyr_is_plessor(rec.client_name)) continue;
        PS_LOG(DBG_TRACE, "%s: Found plessor %s at portID %d\n", "wyr_dvs_get_plessor_clientname",
               l2_device_map[i].client, port);
        snprintf(rec.client_name, sizeof rec.client_name, "%s", l2_device_map[i].client);
        found = true;
    }
    if (!found) PS_LOG(DBG_TRACE, "%s: No plessor entry found\n", "wyr_dvs_get_plessor_clientname");
    wyr_get_plessor_pgname(rec.pg_name, 32, port);
    PS_LOG(DBG_TRACE, "%s: Setting pgName to %s\n", __func__, rec.pg_name);
    PS_LOG(DBG_TRACE, "%s: port %d\n", __func__, port);
    rec.port_id = port;
    // The first argument is the event: 0 for connect here, 1 for disconnect, 2 for link up and 3
    // for link down in the functions below. A non-zero answer makes the host see ST_REFUSED for
    // this port.
    VMK_ReturnStatus result = wyr_call_port_state_hook(0, &rec) == 0 ? VMK_OK : ST_REFUSED;
    PS_LOG(DBG_TRACE, "%s: Returning %d for port id 0x%x\n", __func__, result, port);
    if (marked) wyr_unlock_port(port);
    // The disconnect of such a port is not done inside its own connect callback but handed to a
    // helper. The helper owns the request once it is submitted; it is freed here only if that
    // fails. The connect result is returned unchanged either way.
    if (named && wyr_is_old_plessor(name)) {
        auto *req = static_cast<uint32_t *>(vmk_HeapAlloc(heap, sizeof(uint32_t)));
        if (req == nullptr) {
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Heap Alloc failed /n", __func__);
        } else {
            *req = port;
            if (wyr_submit_helper_request(help_vmw_disconnect_port, req, __func__) != 0) {
                PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: helper request could not be submitted \n", __func__);
                vmk_HeapFree(heap, req);
            }
        }
    }
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    return result;
}

void kr_netif_port_disconnect(vmk_Portset *ps, vmk_PortID port)
{
    char name[64];
    bool named = read_client_name(port, name, sizeof name, __func__);
    wyr_port_state_t rec{};
    // Short path for this port: the record holds just the id and type, with no address, and
    // neither the per-processor handle, the port lock nor the port map is touched.
    if (named && strcmp(name, RQ9V_L2VNS_NAME) == 0) {
        rec.port_id = port;
        rec.port_type = WYR_PORT_TYPE_VIRTUAL;
        wyr_call_port_state_hook(1, &rec);
        return;
    }
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    bool marked = wyr_lock_port(port, HDL_MUTABLE) != 0;
    if (!marked) PS_LOG(DBG_TRACE, "%s: portID %d not found !\n", __func__, port);
    PS_LOG(DBG_TRACE, "%s: port %d\n", __func__, port);
    if (wyr_is_uplink(port)) {
        uint64_t caps = 0;
        // Gives back what kr_netif_port_linkup asked for with kUplinkCaps. The update is made only
        // when some capability is still set, and a failure does not stop the disconnect.
        if (vmk_PortQueryDevCap(port, &caps) == VMK_OK && caps != 0 && vmk_PortUpdateDevCap(port, 0, nullptr) != VMK_OK)
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed releasing device capabilities for device %d (%x)\n", __func__,
                   port, port);
        rec.port_type = WYR_PORT_TYPE_PHYSICAL;
    } else {
        rec.port_type = WYR_PORT_TYPE_VIRTUAL;
    }
    rec.port_id = port;
    vmk_PortFRP frp;
    // Takes the address from the accepted filter, which update_frp fills when it accepts a
    // request. If the filter cannot be read, the record keeps the zero address it was initialised
    // with.
    if (vmk_PortGetFRP(port, &frp) != VMK_OK)
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot get FRP for port %d (%x)\n", __func__, port, port);
    else
        memcpy(rec.mac, frp.acceptedFilter.unicastAddr, 6);
    // The filter has been read by now and the port leaves the map before the data path is told. A
    // hook failure is only logged, so the entry is not put back.
    portmap_remove(port);
    if (wyr_call_port_state_hook(1, &rec) != 0)
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Disconnect failed for port id %d\n", __func__, port);
    if (marked) wyr_unlock_port(port);
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
}

VMK_ReturnStatus kr_netif_port_linkup(vmk_Portset *ps, vmk_PortID port)
{
    char name[64];
    bool named = read_client_name(port, name, sizeof name, __func__);
    if (named && strcmp(name, RQ9V_MGMT_NAME) == 0) {
        PS_LOG(DBG_TRACE, "%s: Skipping linkup of mgmt port\n", __func__);
        return VMK_OK;
    }
    wyr_port_state_t rec{};
    wyr_mac_update_t up{};
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    bool uplink = wyr_is_uplink(port) != 0;
    if (uplink) {
        void *dev = nullptr;
        // The second call runs only if the first one found the uplink, so 'dev' is not used while
        // null. A failure is logged and the link up continues without a usable address.
        if (vmk_PortGetUplink(port, &dev) != VMK_OK || vmk_UplinkGetMACAddr(dev, up.mac) != VMK_OK)
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed getting mac for port %s\n", __func__, name);
        else
            PS_LOG(DBG_TRACE, "%s: Retrieved MAC address of %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x for port %d (%x)\n",
                   __func__, up.mac[0], up.mac[1], up.mac[2], up.mac[3], up.mac[4], up.mac[5], port, port);
        rec.port_type = WYR_PORT_TYPE_PHYSICAL;
        PS_LOG(DBG_TRACE, "%s: WYR_PORT_TYPE_PHYSICAL found for port %d\n", __func__, port);
        up.port_id = port;
        uint64_t granted = 0;
        // 'granted' receives what the host allowed and is used only in the log line. The uplink
        // comes up even if the capabilities are refused.
        VMK_ReturnStatus st = vmk_PortUpdateDevCap(port, kUplinkCaps, &granted);
        if (st != VMK_OK)
            PS_LOG(DBG_ERR,
                   "PLFMESX_VMW_ERR %s: Cannot set uplink tree capabilities %llx for port %d, result cap %llx, error "
                   "returned was %s\n",
                   __func__, static_cast<unsigned long long>(kUplinkCaps), port,
                   static_cast<unsigned long long>(granted), vmk_StatusToString(st));
    } else {
        rec.port_type = WYR_PORT_TYPE_VIRTUAL;
        PS_LOG(DBG_TRACE, "%s: WYR_PORT_TYPE_VIRTUAL found for port %d\n", __func__, port);
    }
    rec.port_id = port;
    if (named) {
        PS_LOG(DBG_TRACE, "%s: Setting clientName to %s for port %d (%x)\n", __func__, name, port, port);
        wyr_trim_port_cname(name, rec.client_name, 32);
    } else {
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Clientname not found for port %d (%x)\n", __func__, port, port);
    }
    wyr_get_plessor_pgname(rec.pg_name, 32, port);
    PS_LOG(DBG_TRACE, "%s: Setting pgName to %s\n", __func__, rec.pg_name);
    if (named) {
        // The vm_uuid field has several uses: the module's own ports carry a fixed text there, an
        // ordinary virtual port carries the id of its virtual machine, and uplinks and ports
        // without a name leave it zero.
        if (wyr_is_plessor(name)) {
            snprintf(rec.vm_uuid, sizeof rec.vm_uuid, "%s", RQ9V_L2_PREFIX);
        } else if (strcmp(name, RQ9V_L2VNS_NAME) == 0) {
            snprintf(rec.vm_uuid, sizeof rec.vm_uuid, "%s", RQ9V_L2VNS_NAME);
        } else if (!uplink && vmk_PortGetVMUUID(port, rec.vm_uuid, sizeof rec.vm_uuid) != VMK_OK) {
            PS_LOG(DBG_ERR,
                   "PLFMESX_VMW_ERR %s: Failed to get BIOS uuid of the vm the port %d (%x) is connected to.\n",
                   __func__, port, port);
            // Clears anything the failed call may have left in the buffer, so the data path sees
            // an empty id and not part of one.
            memset(rec.vm_uuid, 0, sizeof rec.vm_uuid);
        }
    }
    memset(rec.mac, 0, sizeof rec.mac);
    bool marked = wyr_lock_port(port, HDL_MUTABLE) != 0;
    if (!marked) PS_LOG(DBG_TRACE, "%s: portID %d not found !\n", __func__, port);
    VMK_ReturnStatus result;
    if (wyr_call_port_state_hook(2, &rec) == 0) {
        PS_LOG(DBG_TRACE, "%s: Port linkup success %d\n", __func__, port);
        // The module's own ports are unblocked here, and only once the data path has accepted the
        // link up. Other virtual ports stay as they are; update_frp unblocks them when their
        // filter arrives.
        if (named && wyr_is_plessor(name) && vmk_PortUnblock(port) != VMK_OK)
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed unblock plessor port %d (%x)\n", __func__, port, port);
        if (named && strcmp(name, RQ9V_L2VNS_NAME) == 0 && vmk_PortUnblock(port) != VMK_OK)
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed unblock vnsplessor port %d (%x)\n", __func__, port, port);
        result = VMK_OK;
    } else {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Port linkup failure %d\n", __func__, port);
        result = ST_FAILURE;
    }
    if (marked) wyr_unlock_port(port);
    if (uplink) {
        PS_LOG(DBG_TRACE, "%s: About to call notify hook for port %d (%x)\n", __func__, port, port);
        // Uplinks are announced with number 0, which differs from the 0xFFFFFFFF that update_frp
        // sends when a virtual port has no usable number. The announcement is made after the port
        // lock has been released.
        up.dv_port_id = 0;
        wyr_call_mac_update_hook(&up);
        // For an uplink the status of the unblock replaces the result of the link up hook, so the
        // host is told whether the port was opened.
        result = vmk_PortUnblock(port);
        PS_LOG(DBG_TRACE, "%s: returned %s from port unblock uplink port %d (%x)\n", __func__,
               vmk_StatusToString(result), port, port);
    } else {
        PS_LOG(DBG_TRACE, "%s: Skipping notification for non-physical port %d (%x)\n", __func__, port, port);
    }
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    return result;
}

void kr_netif_port_linkdown(vmk_Portset *ps, vmk_PortID port)
{
    // Only the port id and type are filled in; name, address and machine id stay zero, so the data
    // path has to find the port by its id. The callback returns nothing, so a hook failure ends in
    // the log.
    wyr_port_state_t rec{};
    rec.port_type = wyr_is_uplink(port) ? WYR_PORT_TYPE_PHYSICAL : WYR_PORT_TYPE_VIRTUAL;
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    bool marked = wyr_lock_port(port, HDL_MUTABLE) != 0;
    if (!marked) PS_LOG(DBG_TRACE, "%s: portID %d not found !\n", __func__, port);
    PS_LOG(DBG_TRACE, "%s: port %d\n", __func__, port);
    rec.port_id = port;
    if (wyr_call_port_state_hook(3, &rec) == 0)
        PS_LOG(DBG_TRACE, "%s: Port linkdown success %d\n", __func__, port);
    else
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Port linkdown failure %d\n", __func__, port);
    if (marked) wyr_unlock_port(port);
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
}

// Handles a filter request for a virtual port: it reports the address to the data path, accepts
// the request and opens the port. 'data' may be null, in which case the port's current filter is
// read from the host and reported, and there is nothing to accept.
void update_frp(vmk_PortID port, void *data)
{
    // The log lines carry the name of the callback that got here, not of this helper.
    const char *fn = "kr_netif_port_update";
    bool marked = wyr_lock_port(port, HDL_MUTABLE) != 0;
    if (marked)
        PS_LOG(DBG_TRACE, "%s: Locked port %d (%x)\n", fn, port, port);
    else
        PS_LOG(DBG_TRACE, "%s: Could not lock port %d (%x)\n", fn, port, port);
    // Declared at function level because 'f' may point into it until the hooks have run.
    vmk_PortFRP own;
    const vmk_EthFilter *f = nullptr;
    if (data != nullptr) {
        f = &static_cast<vmk_PortFRP *>(data)->requestedFilter;
        PS_LOG(DBG_TRACE, "%s: ethfilter port %d (%x) addr: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", fn, port, port,
               f->unicastAddr[0], f->unicastAddr[1], f->unicastAddr[2], f->unicastAddr[3], f->unicastAddr[4],
               f->unicastAddr[5]);
    } else {
        PS_LOG(DBG_TRACE, "%s: port %d ethFRP data is not passed \n", fn, port);
        if (vmk_PortGetFRP(port, &own) == VMK_OK) {
            f = &own.requestedFilter;
            PS_LOG(DBG_TRACE, "%s: Using port %d (%x) FRP\n", fn, port, port);
        } else {
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: ethfilter is NULL!!!\n", fn);
        }
    }
    if (f != nullptr) {
        // An all-zero address is reported as such whatever the flags say. A non-zero address
        // counts only when the unicast flag is set; without the flag no hook is called, but the
        // request is still accepted and the port still unblocked below.
        if (all_zero(f->unicastAddr)) {
            wyr_call_zero_mac_received_hook(port);
        } else if ((f->flags & VMK_ETH_FILTER_UNICAST_ADDR) != 0) {
            PS_LOG(DBG_TRACE, "%s: Updating MAC for valid port %d (%x)\n", fn, port, port);
            // Called before the address update, so the data path first learns that the port has a
            // real address and then gets the full record.
            wyr_call_non_zero_mac_received_hook(port);
            wyr_mac_update_t up{};
            up.port_id = port;
            char dv[256];
            if (vmk_PortGetDVPortID(port, dv, sizeof dv) == VMK_OK) {
                up.dv_port_id = dvport_number(dv);
                if (up.dv_port_id != 0xFFFFFFFF)
                    PS_LOG(DBG_TRACE, "%s: Setting DVPORT for port %d (%x) to %x (%s)\n", fn, port, port,
                           up.dv_port_id, dv);
                else
                    PS_LOG(DBG_TRACE, "%s: Invalid DV port # for port %d (%x): %s\n", fn, port, port, dv);
            } else {
                // Ports that have no distributed-switch id end up with the same value as ports
                // whose id text does not start with a digit.
                up.dv_port_id = 0xFFFFFFFF;
            }
            memcpy(up.mac, f->unicastAddr, 6);
            char name[64];
            if (vmk_PortGetClientName(port, name, sizeof name) == VMK_OK) {
                wyr_trim_port_cname(name, up.client_name, sizeof up.client_name);
                PS_LOG(DBG_TRACE, "%s: Setting clientName to %s in UPDATE call\n", fn, up.client_name);
            } else {
                PS_LOG(DBG_TRACE, "%s: Not setting clientName for port %d (%x), not set\n", fn, port, port);
            }
            wyr_call_mac_update_hook(&up);
        }
    }
    if (marked) wyr_unlock_port(port);
    if (data != nullptr) {
        auto *frp = static_cast<vmk_PortFRP *>(data);
        // The whole requested filter is accepted as it stands, multicast entries included.
        // kr_netif_port_disconnect later reads the port's address from this accepted copy.
        frp->acceptedFilter = frp->requestedFilter;
        const vmk_EthFilter &a = frp->acceptedFilter;
        PS_LOG(DBG_TRACE, "%s: port %d (%x) FRP accepted ethfilter addr: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", fn,
               port, port, a.unicastAddr[0], a.unicastAddr[1], a.unicastAddr[2], a.unicastAddr[3], a.unicastAddr[4],
               a.unicastAddr[5]);
        // The count comes from the request, so it is cut to the array size before it is used as an
        // index limit. It limits only what is logged; the accepted count is not changed.
        uint32_t n = a.numMulticastAddresses < VMK_ETH_FILTER_MAX_MULTICAST ? a.numMulticastAddresses
                                                                             : VMK_ETH_FILTER_MAX_MULTICAST;
        for (uint32_t i = 0; i < n; i++)
            PS_LOG(DBG_TRACE, "%s: port %d (%x) FRP multicastAddrs[%d]: %2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x\n", fn, port,
                   port, i, a.multicastAddrs[i][0], a.multicastAddrs[i][1], a.multicastAddrs[i][2],
                   a.multicastAddrs[i][3], a.multicastAddrs[i][4], a.multicastAddrs[i][5]);
    }
    // Done on every path, including when no filter could be read or no hook was called, so a
    // virtual port does not stay blocked because its address was not reported.
    vmk_PortUnblock(port);
}

VMK_ReturnStatus kr_netif_port_update(vmk_Portset *ps, vmk_PortID port, uint32_t kind, void *data)
{
    // Updates for the module's own VNS port are ignored. The test against 0 comes first because 0
    // means that port has not been created.
    if (kr_vns_l2dev_port != 0 && port == kr_vns_l2dev_port) return VMK_OK;
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    switch (kind) {
    case VMK_PORT_UPDATE_VMUUID: {
        PS_LOG(DBG_TRACE, "%s: Got VMK_PORT_UPDATE_VMUUID\n", __func__);
        uint32_t max = vmk_PortVMUUIDMaxLen();
        if (max > 48) PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: UUID length[%d] is bigger than expected\n", __func__, max);
        char uuid[48] = {};
        VMK_ReturnStatus st = vmk_PortGetVMUUID(port, uuid, sizeof uuid);
        if (st != VMK_OK) {
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to get UUID, PortID 0x%x status 0x%x\n", __func__, port, st);
            // Leaves the switch instead of returning, so that the per-processor handle is cleared
            // at the end. The other cases do the same, and a new one must too.
            break;
        }
        // Makes sure strlen stops inside the buffer even if the host filled all 48 bytes. A longer
        // maximum length is only logged above; the call is still limited to the size of this
        // buffer.
        uuid[sizeof uuid - 1] = '\0';
        uint32_t len = static_cast<uint32_t>(strlen(uuid));
        PS_LOG(DBG_TRACE, "%s: Instance UUID[%s/%u] for port[0x%x]\n", __func__, uuid, len, port);
        wyr_call_port_data_hook(13, port, uuid, &len);
        break;
    }
    case VMK_PORT_UPDATE_LINK_CHANGE: {
        const char *fn = "kr_netif_port_uplink_policy";
        PS_LOG(DBG_TRACE, "%s: Got VMK_PORT_UPDATE_LINK_CHANGE\n", fn);
        vmk_LinkStatus ls;
        if (vmk_PortGetLinkStatus(port, &ls) != VMK_OK) {
            PS_LOG(DBG_TRACE, "%s: Cannot retrieve link state, speed, or duplex for port %d (%x)\n", fn, port, port);
            break;
        }
        PS_LOG(DBG_TRACE, "%s: Got Link duplex[%d] speed[%d] state[%d] for portID[%d]\n", fn, ls.duplex, ls.speed,
               ls.state, port);
        wyr_link_rec_t rec{};
        rec.port_id = port;
        // The data path's record reads 1 up and 2 down (it treats anything
        // but 1 as down).
        rec.link_state = ls.state == VMK_LINK_STATE_UP ? 1 : 2;
        // Speed and duplex are copied only when the duplex is settled: full duplex at 10000 gives
        // duplex 1 and speed 10000. In the other cases both stay 0, but the link state is still
        // sent, so a link going down is not lost.
        if (ls.duplex == VMK_LINK_DUPLEX_HALF || ls.duplex == VMK_LINK_DUPLEX_FULL) {
            rec.duplex = ls.duplex == VMK_LINK_DUPLEX_FULL ? 1 : 0;
            rec.speed = ls.speed;
        } else if (ls.duplex == VMK_LINK_DUPLEX_AUTO) {
            PS_LOG(DBG_TRACE, "%s: Received invalid case of VMK_UPLINK_AUTO_NEGOTIATION\n", fn);
        } else {
            PS_LOG(DBG_TRACE, "%s: Received invalid duplex %d\n", fn, ls.duplex);
        }
        wyr_call_link_change_hook(&rec);
        break;
    }
    // An uplink has no filter to pass on to the data path and is simply opened; virtual ports take
    // the full route through update_frp.
    case VMK_PORT_UPDATE_ETH_FRP:
        if (wyr_is_uplink(port))
            vmk_PortUnblock(port);
        else
            update_frp(port, data);
        break;
    case VMK_PORT_UPDATE_VLAN:
        PS_LOG(DBG_TRACE, "%s: Got VMK_PORT_UPDATE_VLAN\n", __func__);
        break;
    default:
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: WARNING: Unknown op: %d\n", __func__, kind);
        break;
    }
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    // The host gets VMK_OK for unknown kinds and failed reads as well; those show up only in the
    // log.
    return VMK_OK;
}

VMK_ReturnStatus kr_netif_port_reserve(vmk_Portset *ps, vmk_PortID port)
{
    // Nothing is set aside here: the callback logs the port and its name and agrees to the
    // reservation. kr_netif_port_unreserve mirrors it.
    char name[64];
    bool named = vmk_PortGetClientName(port, name, sizeof name) == VMK_OK;
    PS_LOG(DBG_TRACE, "%s: Entered\n", __func__);
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    if (named)
        PS_LOG(DBG_TRACE, "%s: DEBUG port %d (%x) clientName is %s\n", __func__, port, port, name);
    else
        PS_LOG(DBG_TRACE, "%s: DEBUG port %d (%x) clientName is NULL\n", __func__, port, port);
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    return VMK_OK;
}

VMK_ReturnStatus kr_netif_port_unreserve(vmk_Portset *ps, vmk_PortID port)
{
    char name[64];
    bool named = vmk_PortGetClientName(port, name, sizeof name) == VMK_OK;
    PS_LOG(DBG_TRACE, "%s: Entered\n", __func__);
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    if (named)
        PS_LOG(DBG_TRACE, "%s: DEBUG port %d-%x clientName is %s\n", __func__, port, port, name);
    else
        PS_LOG(DBG_TRACE, "%s: DEBUG port %d (%x) clientName is NULL\n", __func__, port, port);
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    return VMK_OK;
}

}  // namespace

// The callbacks the host runs after kr_netif_init has installed this table. The entries are given
// by position, so their order must match the fields of vmk_PortsetOps; swapping two of the same
// type would compile and send events to the wrong function.
const vmk_PortsetOps ps_ops = {
    0,
    kr_netif_fini,
    kr_netif_pkt_sched,
    kr_netif_port_connect,
    kr_netif_port_disconnect,
    kr_netif_port_linkup,
    kr_netif_port_linkdown,
    kr_netif_port_update,
    kr_netif_query,
    kr_netif_port_reserve,
    kr_netif_port_unreserve,
    nullptr,
};

// Only forgets the state held in memory; it calls neither the host nor the data path. The
// use-count flag is cleared without dropping the count, so a later drop_use_count does nothing.
void portset_reset(void)
{
    vswitch_created = 0;
    velmora_ps_name.store(nullptr);
    velmora_ps.store(nullptr);
    g_use_held = false;
    kr_vns_l2dev_port = 0;
    for (uint32_t &id : kr_l2_devices) id = 0;
}

// Copies a port name, cutting the middle out if it does not fit so that both the start and the
// distinguishing end survive. Returns the length written without the terminator. 0 can mean
// invalid arguments, an empty name or a buffer too small to shorten into. The buffers must not
// overlap.
uint32_t wyr_trim_port_cname(const char *in, char *out, uint32_t n)
{
    if (in == nullptr || out == nullptr || n == 0) {
        PS_LOG(DBG_TRACE, "%s: Invalid args \n", __func__);
        return 0;
    }
    size_t len = strlen(in);
    uint32_t written;
    if (len < n) {
        memcpy(out, in, len + 1);
        // Shortening needs 18 bytes for the dots, the last 14 characters and the terminator, so
        // with 18 or less there is no room for any of the start. 'out' is left untouched here.
        written = static_cast<uint32_t>(len);
    } else if (n <= 18) {
        PS_LOG(DBG_TRACE, "%s: In_str %s in_len %d out_len %d\n", __func__, in, static_cast<int>(len), n);
        return 0;
    } else {
        // With n = 32 and a name of 40 characters, head is 14: characters 0 to 13 come from the
        // start, 14 to 16 are dots, 17 to 30 are the last 14 characters, and the terminator sits
        // at 31. The result is 31. The name is at least n long here, so stepping back 14 from its
        // end stays inside it.
        uint32_t head = n - 18;
        memcpy(out, in, head);
        memcpy(out + head, "...", 3);
        memcpy(out + head + 3, in + len - 14, 14);
        out[n - 1] = '\0';
        written = n - 1;
    }
    if (written != 0) PS_LOG(DBG_TRACE, "%s: In_str %s Out_str %s tlen %d\n", __func__, in, out, written);
    return written;
}

// ---- Activation and deactivation -------------------------------------------------------------------

VMK_ReturnStatus kr_netif_init(vmk_Portset *ps)
{
    PS_LOG(DBG_TRACE, "%s: Entered\n", __func__);
    wyr_switch_rec_t rec{};
    // Checked before anything is taken, so a refused second activation leaves the use count and
    // the state of the running switch alone.
    if (vswitch_created == 1) {
        PS_LOG(DBG_TRACE, "%s: Mantaro vSwitch instance already created, returning error\n", __func__);
        return ST_EXISTS;
    }
    if (vmk_ModuleIncUseCount(mantaro_module_id) != VMK_OK) return ST_FAILURE;
    g_use_held = true;
    const char *name = vmk_PortsetName(ps);
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    velmora_ps.store(ps, std::memory_order_release);
    // Common exit for each failure from here on. Returning directly would leave the use count
    // raised, ports behind and the handle still recorded for this processor.
    auto fail = [&](int line) {
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s:%d Returning %s\n", __func__, line, vmk_StatusToString(ST_FAILURE));
        undo_activation(ps);
        drop_use_count();
        wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
        return static_cast<VMK_ReturnStatus>(ST_FAILURE);
    };
    uint32_t max = kMaxPorts;
    if (vmk_PortsetSetMaxPorts(ps, max) != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Could not set max ports to %d. Trying lower number\n", __func__,
               kMaxPorts);
        // 'max' ends up as the number the host accepted, and that number is what the data path is
        // told below, so both sides work with the same limit.
        max = kMaxPortsFallback;
        if (vmk_PortsetSetMaxPorts(ps, max) != VMK_OK) {
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Could not changed max_ports to %d\n", __func__, kMaxPortsFallback);
            return fail(__LINE__);
        }
    }
    int rc = wyr_call_set_max_ports_hook(max);
    if (rc != 0) {
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR: %s: Could not update portset: %d\n", __func__, rc);
        return fail(__LINE__);
    }
    // Ids from an earlier activation must be gone before the callbacks are installed, because
    // kr_netif_port_update ignores the port whose id matches kr_vns_l2dev_port.
    for (uint32_t &id : kr_l2_devices) id = 0;
    kr_vns_l2dev_port = 0;
    // Installed before any port is created, so that events the host raises for the ports made
    // below arrive at the handlers above.
    vmk_PortsetInstallOps(ps, &ps_ops);
    PS_LOG(DBG_INFO, "%s: DVS switch %s activated with portset size %d, max_ports %d\n", __func__, name,
           vmk_PortsetSize(ps), max);
    vswitch_created = 1;
    if (vmk_PortsetReserveMgmtPort(ps) != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: can't reserve management port\n", __func__);
        return fail(__LINE__);
    }
    if (wyr_add_l2_port(ps) != 0) {
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Cannot create l2 port, exiting\n", __func__);
        return fail(__LINE__);
    }
    if (wyr_add_vns_l2dev_port(ps) != 0) {
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: vns l2 port create failed\n", __func__);
        return fail(__LINE__);
    }
    rec.switch_name = name;
    rec.data = nullptr;
    rec.data_len = 0;
    rec.portset = ps;
    // Event 0 announces the switch to the data path. It is the last step that can fail, so
    // undo_activation has no need to withdraw the announcement.
    if (wyr_call_switch_state_hook(0, &rec) != 0) {
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Failed to create switch!\n", __func__);
        return fail(__LINE__);
    }
    // The text must be complete before the pointer is published; the release store pairs with the
    // acquire load in wyr_set_dvs_host_status, which then sees the whole name.
    snprintf(g_ps_name, sizeof g_ps_name, "%s", name);
    velmora_ps_name.store(g_ps_name, std::memory_order_release);
    PS_LOG(DBG_TRACE, "%s:%d Returning %s\n", __func__, __LINE__, vmk_StatusToString(VMK_OK));
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    return VMK_OK;
}

VMK_ReturnStatus kr_netif_fini(vmk_Portset *ps)
{
    PS_LOG(DBG_TRACE, "%s: Entered\n", __func__);
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    // The ports stay locked while the module's own ports are removed and are unlocked before the
    // switch hook is called. Removal failures are only logged, because deactivation goes on to the
    // end and returns VMK_OK regardless.
    wyr_lock_all_ports(HDL_MUTABLE);
    if (wyr_remove_l2_port(ps) != 0) PS_LOG(DBG_TRACE, "%s: Failed removing l2 port\n", __func__);
    if (wyr_remove_vns_l2_port(ps) != 0) PS_LOG(DBG_TRACE, "%s: Failed removing vns l2 port\n", __func__);
    wyr_switch_rec_t rec{};
    rec.switch_name = vmk_PortsetName(ps);
    rec.data = nullptr;
    rec.data_len = 0;
    wyr_unlock_all_ports();
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    // Event 1 withdraws the switch, and only if its activation got as far as publishing the name.
    // After a failed activation there is nothing to withdraw.
    if (velmora_ps_name.load() != nullptr) {
        wyr_call_switch_state_hook(1, &rec);
        velmora_ps_name.store(nullptr, std::memory_order_release);
    }
    drop_use_count();
    for (uint32_t &id : kr_l2_devices) id = 0;
    vswitch_created = 0;
    velmora_ps.store(nullptr, std::memory_order_release);
    return VMK_OK;
}

// ---- Frames in -----------------------------------------------------------------------------------------

VMK_ReturnStatus kr_netif_pkt_sched(vmk_Portset *ps, vmk_PktList list, vmk_PortID port)
{
    // Collects the frames that nobody took, so they can be released in one call at the end.
    vmk_PktListInternal local;
    vmk_PktListInit(&local);
    wyr_set_pcpu_pshandle(ps, HDL_IMMUTABLE, __func__);
    // A port that is not found does not stop delivery; the result only decides whether an unlock
    // is owed at the end.
    bool found = wyr_lock_port(port, HDL_IMMUTABLE) != 0;
    // The mode is read once per call, so one list is handled in a single way even if the setting
    // changes meanwhile. Relaxed order is enough because no other data is read on the strength of
    // this flag.
    if (__atomic_load_n(&wyr_do_packet_list, __ATOMIC_RELAXED) != 0) {
        if (vmk_PktListGetFirstPkt(list) == nullptr) {
            PS_LOG(DBG_TRACE, "%s: NULL pkt for receive hook\n", __func__);
        } else if (wyr_call_packetlist_receive_hook(port, list, HDL_IMMUTABLE) == -1) {
            vmk_PktListReleaseAllPkts(list);
            PS_LOG(DBG_TRACE, "%s: No packetlist receive hook\n", __func__);
        }
    } else {
        // Each frame is taken off the host's list and ends up in one of two places: with the hook,
        // or on 'local' when no hook is registered or the hook answers -1. Keeping a frame in both
        // would release it twice.
        while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(list)) {
            if (wyr_packet_receive_hook_registered() == 0 ||
                wyr_call_packet_receive_hook(port, pkt, HDL_IMMUTABLE) == -1)
                vmk_PktListAppendPkt(&local, pkt);
        }
        if (vmk_PktListGetFirstPkt(&local) != nullptr) vmk_PktListReleaseAllPkts(&local);
    }
    if (found) wyr_unlock_port(port);
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    return VMK_OK;
}

// ---- Query -------------------------------------------------------------------------------------------------

VMK_ReturnStatus kr_netif_query(vmk_Portset *ps, uint32_t id, void *data)
{
    PS_LOG(DBG_TRACE, "%s: Query_ID %d\n", __func__, id);
    wyr_set_pcpu_pshandle(ps, HDL_MUTABLE, __func__);
    wyr_lock_all_ports(HDL_MUTABLE);
    VMK_ReturnStatus result = VMK_OK;
    // Only an unknown query is reported as a failure. Missing data, too few slots and a hook error
    // are logged, and the host still gets VMK_OK.
    if (id != VMK_PORTSET_QUERY_UPLINK_POLICY) {
        PS_LOG(DBG_TRACE, "%s: Unknown Query\n", __func__);
        result = ST_FAILURE;
    } else {
        PS_LOG(DBG_TRACE, "%s: UplinkPolicyQuery\n", __func__);
        auto *q = static_cast<wyr_port_query_t *>(data);
        if (q == nullptr) {
            PS_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: NULL query_data for query_id %d\n", __func__, id);
        } else if (q->slots < kQuerySlots) {
            PS_LOG(DBG_ERR,
                   "PLFMESX_INTERNAL_WARN %s: VMware provided space for %d uplinks whereas Rq9 supports %d uplinks.\n",
                   __func__, q->slots, kQuerySlots);
        } else {
            // The hook fills the caller's record in place; the uplink count logged below is its
            // answer.
            int rc = wyr_call_port_query_hook(q->port_id, q, kQueryLen);
            PS_LOG(DBG_TRACE, "%s: After: @query=%p len=%u portID=0x%x @upName=%p\n", __func__, data, kQueryLen,
                   q->port_id, static_cast<void *>(q->uplink_names));
            if (rc != 0)
                PS_LOG(DBG_ERR, "%s: Unable to find uplink backing for portID %d\n", __func__, q->port_id);
            else
                PS_LOG(DBG_TRACE, "%s: Bind Port:%d Suceeded, #Uplinks:%d\n", __func__, q->port_id, q->uplink_count);
        }
    }
    wyr_unlock_all_ports();
    wyr_set_pcpu_pshandle(nullptr, HDL_NONE, __func__);
    return result;
}

// ---- The management port -----------------------------------------------------------------------------------

uint32_t wyr_get_mgmt_port_id(void)
{
    uint32_t type = HDL_NONE;
    // Works only while this processor has a handle recorded, as it has inside the portset
    // callbacks; no handle is taken here. 0 stands for both no handle and a failed lookup.
    vmk_Portset *ps = wyr_get_pcpu_pshandle(&type, __func__);
    if (ps == nullptr) return 0;
    vmk_PortID mgmt = 0;
    VMK_ReturnStatus st = vmk_PortsetGetMgmtPortID(ps, &mgmt);
    if (st != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: failed %d for port %d in portset %p\n", __func__, st, mgmt,
               static_cast<void *>(ps));
        return 0;
    }
    return mgmt;
}

}  // namespace rq9v

using namespace rq9v;

// ---- Port settings that need a handle ------------------------------------------------------------------------

int32_t wyr_vmw_uplink_mtu(uint32_t port, uint32_t mtu, uint32_t probe)
{
    // Returns -1 on failure. Otherwise a probe returns the MTU, and a set returns 0. What a set's
    // 0 means depends on the handle: with a mutable one held the change has only been queued,
    // without one it has already been made.
    uint32_t type = wyr_get_curr_hdl_type(port);
    if (type == HDL_MUTABLE) {
        // A read changes nothing: the handle held will do.
        if (probe != 0) {
            uint32_t value = 0;
            return vmk_PortGetMTU(port, &value) == VMK_OK ? static_cast<int32_t>(value) : -1;
        }
        // While a handle is held the change is not made here but passed to
        // wyr_vmw_uplink_mtu_set_helper, which runs it later and reports its own failures.
        auto *job = static_cast<MtuJob *>(vmk_HeapAlloc(heap, sizeof(MtuJob)));
        if (job == nullptr) {
            PS_LOG(DBG_ERR, "PLFMESX_NO_MEMORY %s: Could not malloc MTU structure\n", __func__);
            return -1;
        }
        job->port = port;
        job->mtu = mtu;
        // Once the limit on outstanding helpers is reached the request is refused, not queued. The
        // job still belongs to this function until the submit succeeds, so both failure paths free
        // it.
        if (helper_count() >= kHelperMax) {
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Too many helpers registered\n", __func__);
            vmk_HeapFree(heap, job);
            return -1;
        }
        if (helper_submit(wyr_vmw_uplink_mtu_set_helper, job) != VMK_OK) {
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed submitting MTU helper request\n", __func__);
            vmk_HeapFree(heap, job);
            return -1;
        }
        return 0;
    }
    if (type == HDL_NONE) {
        // With no handle held the host can be called directly. Only the read below takes a handle
        // for itself.
        if (probe == 0) return vmk_PortSetMTU(port, mtu) == VMK_OK ? 0 : -1;
        vmk_Portset *ps = nullptr;
        if (wyr_acquire_pslock(port, 2, &ps) != VMK_OK) {
            PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", __func__);
            return -1;
        }
        uint32_t value = 0;
        VMK_ReturnStatus st = vmk_PortGetMTU(port, &value);
        wyr_release_pslock(&ps);
        // The MTU itself: the data path takes the result as the MTU.
        return st == VMK_OK ? static_cast<int32_t>(value) : -1;
    }
    // Reached with a handle that does not allow changes. Even a probe is refused in this case.
    PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Unexpected handle type portID %d handle type %d\n", __func__, port,
           type);
    return -1;
}

// The reset goes through a helper whatever handle the caller holds. 0 means the request was
// queued; whether the device was really reset is known only from the helper's log lines.
int wyr_vmw_uplink_reset(uint32_t port)
{
    auto *job = static_cast<ResetJob *>(vmk_HeapAlloc(heap, sizeof(ResetJob)));
    if (job == nullptr) {
        PS_LOG(DBG_TRACE, "%s: Failed allocing memory, port %d (0x%x) not reset\n", __func__, port, port);
        return -1;
    }
    job->port = port;
    if (helper_count() >= kHelperMax) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Too may helpers running\n", __func__);
        vmk_HeapFree(heap, job);
        return -1;
    }
    if (helper_submit(help_vmw_uplink_reset, job) != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed submitting input helper request\n", __func__);
        vmk_HeapFree(heap, job);
        return -1;
    }
    return 0;
}


// ---- Headroom of a virtual port and the host status ----------------------------------------------------------

int wyr_set_headroom_on_veth(uint32_t port, uint32_t length)
{
    // Kept in a variable because __func__ inside the lambda below would give the name of the
    // lambda's call operator. The return values are 0 and 1, not the 0 and -1 of the MTU and reset
    // calls.
    const char *fn = __func__;
    PS_LOG(DBG_TRACE, "%s: Entered \n", fn);
    return with_mutable_hdl(port, fn, [&] {
        VMK_ReturnStatus st = vmk_PortSetHeadroomLen(port, length);
        if (st != VMK_OK) {
            PS_LOG(DBG_PORT, "%s: Couldn't enable headroom: portID %d. Err code %d\n", fn, port,
                   static_cast<int>(st));
            return 1;
        }
        PS_LOG(DBG_TRACE, "%s: Set %d headroom on portid %d\n", fn, length, port);
        // The read-back only shows what the host kept; it does not change the result.
        uint32_t kept = 0;
        st = vmk_PortGetHeadroomLen(port, &kept);
        if (st != VMK_OK)
            PS_LOG(DBG_PORT, "%s: Couldn't retrieve headroom: portID %d. Err code %d\n", fn, port,
                   static_cast<int>(st));
        else
            PS_LOG(DBG_TRACE, "%s: Got back headroom value %d\n", fn, kept);
        return 0;
    });
}

// 'port' must point to a 32-bit port id, which is read through the pointer; it is not the id
// itself.
int kr_platform_set_headroom_on_veth(void *port, uint32_t headroom)
{
    if (port == nullptr) {
        PS_LOG(DBG_PORT, "%s: PortId is NULL \n", __func__);
        return 1;
    }
    return wyr_set_headroom_on_veth(*static_cast<const uint32_t *>(port), headroom);
}

int kr_platform_get_headroom_on_veth(void *port, uint32_t *headroom)
{
    if (port == nullptr) {
        PS_LOG(DBG_PORT, "%s: PortId is NULL \n", __func__);
        return 1;
    }
    if (headroom == nullptr) {
        PS_LOG(DBG_PORT, "%s: NULL headroom argument\n", __func__);
        return 1;
    }
    uint32_t id = *static_cast<const uint32_t *>(port);
    const char *fn = __func__;
    // Even this read goes through with_mutable_hdl, so it fails with 1 when called under an
    // immutable handle. Capturing by reference is fine because the lambda has finished before the
    // function returns.
    return with_mutable_hdl(id, fn, [&] {
        VMK_ReturnStatus st = vmk_PortGetHeadroomLen(id, headroom);
        if (st != VMK_OK) {
            PS_LOG(DBG_PORT, "%s: Couldn't retrieve headroom: portID %d. Err code %d\n", fn, id,
                   static_cast<int>(st));
            return 1;
        }
        PS_LOG(DBG_TRACE, "%s:Got headroom value %d on portID %d\n", fn, *headroom, id);
        return 0;
    });
}

static const char *dvs_host_status_name(uint32_t status)
{
    switch (status) {
    case 0: return "ok";
    case 1: return "degraded";
    case 2: return "down";
    default: return "??";
    }
}

int wyr_set_dvs_host_status(uint32_t status, const char *message)
{
    if (message == nullptr) {
        PS_LOG(DBG_ERR, "PLFMESX_INV_PARAMS: %s: info is NULL\n", __func__);
        return static_cast<int>(ST_FAILURE);
    }
    // The host call identifies the switch by name, so this works only between a completed
    // activation and the deactivation. Outside that time the name is null and the caller gets
    // ST_FAILURE.
    const char *name = velmora_ps_name.load(std::memory_order_acquire);
    if (name == nullptr) {
        PS_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: cb. DVS not created\n", __func__);
        return static_cast<int>(ST_FAILURE);
    }
    VMK_ReturnStatus st = vmk_DVSSetHostStatus(name, status, message);
    if (st != VMK_OK) {
        PS_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: dvs_status[%d] Error: %s\n", __func__, status, vmk_StatusToString(st));
        return static_cast<int>(ST_FAILURE);
    }
    PS_LOG(DBG_TRACE, "%s: Set host to %s with VC msg: %s\n", __func__, dvs_host_status_name(status), message);
    return 0;
}
