// rq9v's frame output and injection and the port facts and settings the
// data path asks of the host, thin over the kernel API: every refusal of the
// host is logged and counted, and every packet handed over is sent or
// released.
#include <cstdio>
#include <cstring>

#include "rq9v_internal.h"

namespace rq9v {

namespace {

// The drop statistics: plain additions, as the record allows lost counts
// (relaxed atomics, so that they stay defined when drops race).
wyr_pkt_stats_t g_stats{};
uint32_t g_force_sw_vlan = 0;

#define IF_LOG(bit, ...) RQ9V_LOG(kr_debug_print_wyr_intf, (bit), __VA_ARGS__)

struct InputRequest {
    uint8_t frame[kInputFrameMax];
    uint32_t len;
    uint32_t port;
    uint16_t vlan;
};
static_assert(sizeof(InputRequest) >= 2060, "frame, length, port and VLAN");

void add(uint64_t *counter, vmk_TimeVal *when, uint32_t n)
{
    __atomic_fetch_add(counter, n, __ATOMIC_RELAXED);
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    __atomic_store_n(&when->sec, now.sec, __ATOMIC_RELAXED);
    __atomic_store_n(&when->usec, now.usec, __ATOMIC_RELAXED);
}

void help_input_packet(void *data)
{
    auto *req = static_cast<InputRequest *>(data);
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAlloc(req->len, &pkt) != VMK_OK || pkt == nullptr) {
        IF_LOG(DBG_ERR, "PLFMESX_NO_MEMORY %s: Failed allocating packet\n", __func__);
        vmk_HeapFree(heap, req);
        return;
    }
    vmk_PktFrameLenSet(pkt, req->len);
    uint8_t *dst = vmk_PktFrameMappedPointerGet(pkt);
    if (dst == nullptr) {
        IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Cannot get mapped pointer\n", __func__);
        vmk_PktRelease(pkt);
        vmk_HeapFree(heap, req);
        return;
    }
    memcpy(dst, req->frame, req->len);
    vmk_PktSrcPortIDSet(pkt, req->port);
    if (req->vlan != 0) vmk_PktVlanIDSet(pkt, req->vlan);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktListAppendPkt(&list, pkt);
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(req->port, 1, &ps) != VMK_OK) {
        IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset hdl\n", __func__);
        vmk_PktListReleaseAllPkts(&list);
        vmk_HeapFree(heap, req);
        return;
    }
    VMK_ReturnStatus st = vmk_PortInput(req->port, &list);
    if (st != VMK_OK) {
        IF_LOG(DBG_TRACE, "%s: Error[%s] sending %d pkts to port %d (%x)\n", __func__, vmk_StatusToString(st),
               vmk_PktListGetCount(&list), req->port, req->port);
        count_drop(false, st, vmk_PktListGetCount(&list));
    }
    // What the switch did not take is still ours.
    vmk_PktListReleaseAllPkts(&list);
    wyr_release_pslock(&ps);
    vmk_HeapFree(heap, req);
}

// Link status of an uplink: read under the handle this thread holds, else
// with the portset taken for the read.
bool read_link(uint32_t port, vmk_LinkStatus *ls, const char *caller, const char *fail_text)
{
    vmk_Portset *held = velmora_ps.load(std::memory_order_acquire);
    if (held != nullptr && vmk_PortsetHeldMode(held) != 0) return vmk_PortGetLinkStatus(port, ls) == VMK_OK;
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(port, 2, &ps) != VMK_OK) {
        IF_LOG(DBG_ERR, fail_text, caller);
        return false;
    }
    bool ok = vmk_PortGetLinkStatus(port, ls) == VMK_OK;
    wyr_release_pslock(&ps);
    return ok;
}

// The handle rule of the settings: directly under a mutable handle this
// processor holds, around a portset taken for changes when it holds none;
// refused under an immutable one. 'texts' are the caller's messages.
struct HandleTexts {
    const char *cannot;      // type 1, the portset cannot be had
    const char *immutable;   // type 2
    const char *unknown;     // any other type
};

template <typename F>
int with_handle(uint32_t port, const char *caller, const HandleTexts &texts, F fn)
{
    switch (wyr_get_curr_hdl_type(port)) {
    case HDL_MUTABLE:
        return fn();
    case HDL_NONE: {
        vmk_Portset *ps = nullptr;
        if (wyr_acquire_pslock(port, 2, &ps) != VMK_OK) {
            IF_LOG(DBG_ERR, texts.cannot, caller);
            return -1;
        }
        int rc = fn();
        wyr_release_pslock(&ps);
        return rc;
    }
    case HDL_IMMUTABLE:
        IF_LOG(DBG_ERR, texts.immutable, caller);
        return -1;
    default:
        IF_LOG(DBG_ERR, texts.unknown, caller);
        return -1;
    }
}

const HandleTexts kLinkTexts = {
    "PLFMESX_INTERNAL_WARN %s: Cannot acqu mutable portset hndl\n",
    "PLFMESX_INTERNAL_ERR %s: Holding IMMUTABLE hdl and VMK API requ MUTABLE. Need to fire a helper thread.\n",
    "PLFMESX_INTERNAL_WARN %s Unknown portset hndl\n"};
const HandleTexts kSpeedTexts = {
    "PLFMESX_INTERNAL_WARN %s: Cannot acqu mutable portset hdl\n",
    "PLFMESX_INTERNAL_WARN %s: Holding IMMUTABLE hdl and VMK API req MUTABLE. Need to fire a helper thread.\n",
    "PLFMESX_INTERNAL_WARN %s Unknown portset handle\n"};
const HandleTexts kVlanTexts = {
    "PLFMESX_INTERNAL_WARN %s: Cannot acqu mutable portset hdl\n",
    "PLFMESX_INTERNAL_WARN %s: Holding IMMUTABLE hdl and VMK API req MUTABLE. Need to fire a helper thread.\n",
    "PLFMESX_INTERNAL_WARN %s Unknown portset hndl\n"};

// The capability calls of a VLAN group: type 3 directly, type 1 under a
// portset taken for changes; -1 otherwise.
template <typename F>
int with_cap_handle(uint32_t port, const char *caller, F fn)
{
    uint32_t type = wyr_get_curr_hdl_type(port);
    if (type == HDL_MUTABLE) return fn();
    if (type != HDL_NONE) {
        IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Unexpected hdl type portID %d hdl type %d\n", caller, port, type);
        return -1;
    }
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(port, 2, &ps) != VMK_OK) {
        IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n", caller);
        return -1;
    }
    int rc = fn();
    wyr_release_pslock(&ps);
    return rc;
}

}  // namespace

void count_drop(bool tx, VMK_ReturnStatus status, uint32_t n)
{
    if (n == 0) return;
    if (tx) {
        switch (status) {
        case VMK_NOT_READY: add(&g_stats.tx_port_disabled, &g_stats.tx_last[0], n); break;
        case VMK_NOT_FOUND: add(&g_stats.tx_port_invalid, &g_stats.tx_last[1], n); break;
        case VMK_NO_RESOURCES: add(&g_stats.tx_no_resources, &g_stats.tx_last[2], n); break;
        case VMK_NOT_SUPPORTED: add(&g_stats.tx_out_of_slots, &g_stats.tx_last[3], n); break;
        default: add(&g_stats.tx_other, &g_stats.tx_last[4], n); break;
        }
    } else {
        switch (status) {
        case VMK_NOT_READY: add(&g_stats.in_port_disabled, &g_stats.in_last[0], n); break;
        case VMK_NOT_FOUND: add(&g_stats.in_port_invalid, &g_stats.in_last[1], n); break;
        default: add(&g_stats.in_other, &g_stats.in_last[2], n); break;
        }
    }
}

void intf_reset(void)
{
    wyr_clear_pkt_stats();
    __atomic_store_n(&g_force_sw_vlan, 0u, __ATOMIC_RELAXED);
}

}  // namespace rq9v

using namespace rq9v;

// ---- Frames --------------------------------------------------------------------------------------

int kr_strip_packet(vmk_PktHandle *pkt, uint32_t n)
{
    if (pkt == nullptr || n > vmk_PktFrameLenGet(pkt) || n > 0xFFFF) {
        IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Trying to strip more of the packet than available\n", __func__);
        return -1;
    }
    if (vmk_PktFrameMappedLenGet(pkt) < n && vmk_PktPullHdrIntoMappedSpace(pkt, n) != VMK_OK) {
        IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Unable to map packet %p %d bytes\n", __func__, static_cast<void *>(pkt), n);
        return -1;
    }
    if (vmk_PktPushHeadroom(pkt, static_cast<uint16_t>(n)) != VMK_OK) return -1;
    vmk_PktHeaderInvalidateIndex(pkt, 0);
    return 0;
}

int wyr_transmit_packet(uint32_t port, vmk_PktHandle *pkt)
{
    if (pkt == nullptr) return -1;
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktListAppendPkt(&list, pkt);
    VMK_ReturnStatus st = vmk_PortOutput(port, &list, VMK_FALSE);
    vmk_PktListReleaseAllPkts(&list);
    if (st != VMK_OK) {
        IF_LOG(DBG_TRACE, "%s Unable to transmit packet port 0x%x %s\n", __func__, port, vmk_StatusToString(st));
        count_drop(true, st, 1);
        return -1;
    }
    return 0;
}

uint32_t wyr_transmit_packet_list(uint32_t port, vmk_PktList list)
{
    if (list == nullptr) {
        IF_LOG(DBG_TRACE, "%s: pktList is NULL portID %d\n", __func__, port);
        return 0;
    }
    vmk_Bool sampling = vmk_PortsetSchedSamplingActive();
    bool physical = wyr_is_physical_port(port) != 0;
    uint32_t result = 0;
    vmk_Bool active = VMK_FALSE;
    if (vmk_PortIsOutputActive(port, &active) == VMK_OK && active) {
        VMK_ReturnStatus st = vmk_PortOutput(port, list, physical ? VMK_TRUE : VMK_FALSE);
        if (st != VMK_OK) {
            result = vmk_PktListGetCount(list);
            IF_LOG(DBG_TRACE, "%s: Dropping transmit on port 0x%x Error Status %s\n", __func__, port,
                   vmk_StatusToString(st));
            count_drop(true, st, result);
        }
    }
    uint32_t left = vmk_PktListGetCount(list);
    if (left != 0 && sampling) {
        VMK_ReturnStatus st = vmk_PortsetSchedBillToPort(port, left);
        if (st != VMK_OK)
            IF_LOG(DBG_TRACE, "%s: Failed to bill ports for port %d (%x) status %d \n", __func__, port, port, st);
    }
    vmk_PktListReleaseAllPkts(list);
    return result;
}

int wyr_transmit_platform_hvr_packet(uint32_t port, vmk_PktHandle *pkt)
{
    if (pkt == nullptr) {
        IF_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: Error trying to transmit NULL packet\n", __func__);
        return -1;
    }
    uint32_t mgmt = wyr_get_mgmt_port_id();
    // Outside a portset operation (the data path's own threads) the switch's
    // management port: there is one switch.
    vmk_Portset *ps = velmora_ps.load(std::memory_order_acquire);
    if (mgmt == 0 && ps != nullptr && vmk_PortsetGetMgmtPortID(ps, &mgmt) != VMK_OK) mgmt = 0;
    if (mgmt == 0) {
        IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Cannot send HVR packet, mgmt port ID is NULL\n", __func__);
        return -1;
    }
    vmk_PktHandle *copy = nullptr;
    VMK_ReturnStatus st = vmk_PktDup(pkt, &copy);
    if (st != VMK_OK || copy == nullptr) {
        IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed copying HVR packet. Error: %s\n", __func__, vmk_StatusToString(st));
        return -1;
    }
    vmk_PktSrcPortIDSet(copy, port);
    IF_LOG(DBG_TRACE, "%s: Calling Port_Output on port %d/%x()\n", __func__, mgmt, mgmt);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktListAppendPkt(&list, copy);
    vmk_PortOutput(mgmt, &list, VMK_FALSE);
    vmk_PktListReleaseAllPkts(&list);
    return 0;
}

uint32_t wyr_queue_input_packet(uint32_t port, const void *frame, uint32_t len, uint16_t vlan)
{
    // The request holds 2048 frame bytes: a longer frame is refused, never
    // copied past the request.
    if (frame == nullptr || len == 0 || len > kInputFrameMax) {
        IF_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: Cannot queue a frame of %u bytes\n", __func__, len);
        return 0;
    }
    auto *req = static_cast<InputRequest *>(vmk_HeapAlloc(heap, sizeof(InputRequest)));
    if (req == nullptr) {
        IF_LOG(DBG_ERR, "PLFMESX_NO_MEMORY %s: Cannot allocate input packet\n", __func__);
        return 0;
    }
    memcpy(req->frame, frame, len);
    req->len = len;
    req->port = port;
    req->vlan = vlan;
    if (helper_count() > kHelperMax - 1) {
        IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Too many helpers registered\n", __func__);
        vmk_HeapFree(heap, req);
        return 0;
    }
    if (helper_submit(help_input_packet, req) != VMK_OK) {
        IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed submitting input helper request\n", __func__);
        vmk_HeapFree(heap, req);
        return 0;
    }
    return 1;
}

int wyr_get_pkt_stats(void *dst)
{
    if (dst == nullptr) return -1;
    auto *out = static_cast<wyr_pkt_stats_t *>(dst);
    const uint64_t *src = reinterpret_cast<const uint64_t *>(&g_stats);
    uint64_t *to = reinterpret_cast<uint64_t *>(out);
    for (size_t i = 0; i < sizeof g_stats / sizeof(uint64_t); i++) to[i] = __atomic_load_n(&src[i], __ATOMIC_RELAXED);
    return 0;
}

int wyr_clear_pkt_stats(void)
{
    uint64_t *words = reinterpret_cast<uint64_t *>(&g_stats);
    for (size_t i = 0; i < sizeof g_stats / sizeof(uint64_t); i++) __atomic_store_n(&words[i], 0ull, __ATOMIC_RELAXED);
    vmk_TimeVal now;
    vmk_GetTimeOfDay(&now);
    __atomic_store_n(&g_stats.cleared.sec, now.sec, __ATOMIC_RELAXED);
    __atomic_store_n(&g_stats.cleared.usec, now.usec, __ATOMIC_RELAXED);
    return 0;
}

// ---- Port facts -------------------------------------------------------------------------------------

uint32_t wyr_is_physical_port(uint32_t port)
{
    uint32_t type = 2;
    return wyr_get_port_type(port, &type) == 0 && type == 0 ? 1 : 0;
}

int wyr_get_port_name(uint32_t port, char *buf, uint32_t len)
{
    return wyr_get_port_client_name(port, buf, len) == 0 ? 0 : -1;
}

int wyr_get_port_device_type(uint32_t port, char *buf, uint32_t len)
{
    if (buf == nullptr || len == 0) return 0;
    uint32_t type = 2;
    const char *text = wyr_get_port_type(port, &type) != 0 ? "" : type == 0 ? "Physical NIC" : "Virtual NIC";
    snprintf(buf, len, "%s", text);
    return 0;
}

uint32_t wyr_get_port_link_state(uint32_t port)
{
    if (!wyr_is_physical_port(port)) return 1;
    vmk_LinkStatus ls;
    if (!read_link(port, &ls, __func__, "PLFMESX_VMW_ERR %s: Cannot acquire mutable portset handle\n")) return 0;
    return ls.state == 0 ? 2 : ls.state == 1 ? 1 : 0;
}

int32_t wyr_get_port_speed(uint32_t port)
{
    if (!wyr_is_physical_port(port)) return 1000;
    vmk_LinkStatus ls;
    if (!read_link(port, &ls, __func__, "PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset hndl\n")) return -1;
    return static_cast<int32_t>(ls.speed);
}

int32_t wyr_get_port_duplex(uint32_t port)
{
    if (!wyr_is_physical_port(port)) return 1;
    vmk_LinkStatus ls;
    if (!read_link(port, &ls, __func__, "PLFMESX_INTERNAL_WARN %s: Cannot acquire mutable portset hndl\n"))
        return -1;
    return ls.duplex == 0 || ls.duplex == 3 ? 1 : 0;
}

uint32_t kr_netif_get_mac(uint32_t port, uint8_t mac[6])
{
    vmk_PortFRP frp;
    if (mac == nullptr || vmk_PortGetFRP(port, &frp) != VMK_OK) return ST_FAILURE;
    memcpy(mac, frp.acceptedFilter.unicastAddr, 6);
    return 0;
}

int wyr_get_switch_uuid(char *buf)
{
    if (buf == nullptr) return -1;
    return wyr_switch_uuid(buf) == 0 ? 0 : -1;
}

// ---- Port settings ------------------------------------------------------------------------------------

int wyr_set_vnic_link_state(uint32_t port, uint32_t up)
{
    IF_LOG(DBG_TRACE, "%s: Setting link state for portId %d (0x%x) to (%d)\n", __func__, port, port, up);
    return with_handle(port, __func__, kLinkTexts, [&] {
        if (vmk_PortLinkStatusSet(port, up != 0 ? VMK_TRUE : VMK_FALSE) != VMK_OK) {
            IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Failed setting link state for port %d(0x%x)\n", __func__, port,
                   port);
            return -1;
        }
        return 0;
    });
}

int wyr_set_port_speed_duplex_autoneg(uint32_t port, uint32_t speed, uint32_t duplex)
{
    IF_LOG(DBG_TRACE, "%s: portID[%d] speed[%d] duplex[%d]\n", __func__, port, speed, duplex);
    vmk_LinkStatus ls{VMK_LINK_STATE_UP, speed, 0};
    int rc;
    if (duplex == 1 || duplex == 2) {
        ls.duplex = duplex;
    } else if (duplex == 3) {
        ls.duplex = VMK_LINK_DUPLEX_AUTO;
    } else {
        IF_LOG(DBG_TRACE, "%s: invalid duplex type %d\n", __func__, duplex);
        rc = -1;
        IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Error ret:%d setting link state \n", __func__, rc);
        return rc;
    }
    rc = with_handle(port, __func__, kSpeedTexts, [&] {
        VMK_ReturnStatus st = vmk_PortSetLinkStatus(port, &ls);
        return st == VMK_OK ? 0 : static_cast<int>(st);
    });
    if (rc != 0) IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Error ret:%d setting link state \n", __func__, rc);
    return rc;
}

uint32_t wyr_portset_get_vlan_group_size(void) { return kVlanGroupBytes; }

int wyr_portset_get_vlans(uint32_t port, const uint8_t *src, uint8_t *dst)
{
    IF_LOG(DBG_TRACE, "%s: portID %d\n", __func__, port);
    if (src == nullptr || dst == nullptr) {
        IF_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: Invalid args\n", __func__);
        return -1;
    }
    memcpy(dst, src, kVlanGroupBytes);
    return 0;
}

int wyr_portset_register_vlan_group_device(uint32_t port, uint8_t *bitmap)
{
    IF_LOG(DBG_TRACE, "%s: Registering vlanGrp %p with portID %d\n", __func__, static_cast<void *>(bitmap), port);
    IF_LOG(DBG_TRACE, "%s: LOOKING FOR PID %d (%x)\n", __func__, port, port);
    uint32_t st = wyr_set_vlan_group(port, reinterpret_cast<uintptr_t>(bitmap));
    if (st != 0) {
        IF_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Error setting vlan grp for portID %d\n", __func__, port);
        return static_cast<int>(st);
    }
    uint64_t caps = 0;
    int rc = with_cap_handle(port, __func__, [&] {
        VMK_ReturnStatus s = vmk_PortQueryDevCap(port, &caps);
        if (s != VMK_OK) {
            IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot get cap for port %d(0x%x). Err: %s\n", __func__, port, port,
                   vmk_StatusToString(s));
            return -1;
        }
        return 0;
    });
    if (rc != 0) return -1;
    rc = with_cap_handle(port, __func__, [&] {
        uint64_t result = 0;
        if (vmk_PortUpdateDevCap(port, caps | 0x800300, &result) != VMK_OK) {
            IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot update port %d(0x%x) cap %llx, rslt cap %llx\n", __func__,
                   port, port, static_cast<unsigned long long>(caps | 0x800300),
                   static_cast<unsigned long long>(result));
            return -1;
        }
        return 0;
    });
    if (rc != 0) return -1;
    IF_LOG(DBG_TRACE, "%s: Returning %d\n", __func__, 0);
    return 0;
}

int wyr_portset_deregister_vlan_group_device(uint32_t port, uint8_t *bitmap)
{
    if (bitmap != nullptr) memset(bitmap, 0, kVlanGroupBytes);
    return static_cast<int>(wyr_set_vlan_group(port, reinterpret_cast<uintptr_t>(bitmap)));
}

int wyr_portset_update_vlan(uint32_t port, uint32_t vlan, uint32_t state, uint8_t *bitmap)
{
    IF_LOG(DBG_TRACE, "%s: Updating VLAN %d on portID %d to state %d\n", __func__, vlan, port, state);
    if (bitmap == nullptr) {
        IF_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: NULL bitmap\n", __func__);
        return 0;
    }
    if (vlan > 4095) return -1;
    uint16_t v = static_cast<uint16_t>(vlan);
    bool was = vmk_VLANBitmapGet(bitmap, v);
    if (state == 0) vmk_VLANBitmapSet(bitmap, v);
    if (state == 1) vmk_VLANBitmapClr(bitmap, v);
    int rc = with_handle(port, __func__, kVlanTexts, [&] {
        if (vmk_PortUpdateVlan(port, bitmap) != VMK_OK) {
            IF_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Cannot update VLAN bitmap\n", __func__);
            return -1;
        }
        return 0;
    });
    if (rc != 0) {
        if (was)
            vmk_VLANBitmapSet(bitmap, v);
        else
            vmk_VLANBitmapClr(bitmap, v);
        rc = -1;
    }
    IF_LOG(DBG_TRACE, "%s: Returning %d\n", __func__, rc);
    return rc;
}

int wyr_port_supports_hw_vlan(uint32_t, uint32_t) { return 1; }

uint32_t wyr_status_sw_vlan(void) { return __atomic_load_n(&g_force_sw_vlan, __ATOMIC_RELAXED); }

int wyr_force_sw_vlan(void)
{
    IF_LOG(DBG_TRACE, "%s: Forcing SW vlan offload\n", __func__);
    __atomic_store_n(&g_force_sw_vlan, 1u, __ATOMIC_RELAXED);
    return 0;
}

int wyr_clear_sw_vlan(void)
{
    IF_LOG(DBG_TRACE, "%s: Clearing SW vlan offload\n", __func__);
    __atomic_store_n(&g_force_sw_vlan, 0u, __ATOMIC_RELAXED);
    return 0;
}
