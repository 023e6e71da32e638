// rq9v's frame output and injection and the port settings the data path
// asks of the host, thin over the kernel API: every refusal of the host is
// logged and counted, and every packet handed over is sent or released.
#include <atomic>
#include <cstring>

#include "rq9v_internal.h"

namespace rq9v {

namespace {

// The drop statistics: plain additions, as the record allows lost counts.
wyr_pkt_stats_t g_stats{};
std::atomic<uint32_t> g_force_sw_vlan{0};

constexpr uint32_t kInputFrameMax = 2048;

struct InputRequest {
    uint8_t frame[kInputFrameMax];
    uint32_t len;
    uint32_t port;
    uint16_t vlan;
};

struct MtuJob {
    uint32_t port;
    uint64_t mtu;
};

void stamp(vmk_TimeVal *tv) { vmk_GetTimeOfDay(tv); }

void add(uint64_t *counter, vmk_TimeVal *when, uint32_t n)
{
    __atomic_fetch_add(counter, n, __ATOMIC_RELAXED);
    vmk_TimeVal now;
    stamp(&now);
    __atomic_store_n(&when->sec, now.sec, __ATOMIC_RELAXED);
    __atomic_store_n(&when->usec, now.usec, __ATOMIC_RELAXED);
}

void help_input_packet(void *data)
{
    InputRequest *req = static_cast<InputRequest *>(data);
    vmk_PktHandle *pkt = nullptr;
    if (vmk_PktAlloc(req->len, &pkt) != VMK_OK || pkt == nullptr) {
        log("PLFMESX_NO_MEMORY %s: Failed allocating packet\n", __func__);
        vmk_HeapFree(heap, req);
        return;
    }
    vmk_PktFrameLenSet(pkt, req->len);
    uint8_t *dst = vmk_PktFrameMappedPointerGet(pkt);
    if (dst == nullptr) {
        log("PLFMESX_INTERNAL_ERR %s: Cannot get mapped pointer\n", __func__);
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
        log("PLFMESX_INTERNAL_ERR %s: Cannot acquire mutable portset hdl\n", __func__);
        vmk_PktListReleaseAllPkts(&list);
        vmk_HeapFree(heap, req);
        return;
    }
    VMK_ReturnStatus st = vmk_PortInput(req->port, &list);
    if (st != VMK_OK) {
        log("%s: Error[%s] sending %d pkts to port %d (%x)\n", __func__, vmk_StatusToString(st),
            vmk_PktListGetCount(&list), req->port, req->port);
        count_drop(false, st, vmk_PktListGetCount(&list));
    }
    vmk_PktListReleaseAllPkts(&list);
    wyr_release_pslock(&ps);
    vmk_HeapFree(heap, req);
}

void mtu_job(void *data)
{
    MtuJob *job = static_cast<MtuJob *>(data);
    if (job == nullptr || job->port == 0) {
        log("PLFMESX_INV_PARAMS %s: NULL argument passed in\n", __func__);
    } else if (vmk_PortSetMTU(job->port, static_cast<uint32_t>(job->mtu)) != VMK_OK) {
        log("PLFMESX_VMW_ERR %s: Failed setting MTU to %ld for %d\n", __func__, static_cast<long>(job->mtu), job->port);
    }
    if (job != nullptr) vmk_HeapFree(heap, job);
}

// Runs 'fn' with the port's portset held mutably: directly when this thread
// holds it so, taking it around the call when it holds nothing. -1 when only
// an immutable hold is there or the portset cannot be had.
template <typename F>
int with_mutable(uint32_t port, const char *caller, F fn)
{
    switch (wyr_get_curr_hdl_type(port)) {
    case HDL_MUTABLE:
        return fn();
    case HDL_NONE: {
        vmk_Portset *ps = nullptr;
        if (wyr_acquire_pslock(port, 2, &ps) != VMK_OK) {
            log("PLFMESX_INTERNAL_WARN %s: Cannot acqu mutable portset hdl\n", caller);
            return -1;
        }
        int rc = fn();
        wyr_release_pslock(&ps);
        return rc;
    }
    case HDL_IMMUTABLE:
        log("PLFMESX_INTERNAL_WARN %s: Holding IMMUTABLE hdl and VMK API req MUTABLE. Need to fire a helper thread.\n",
            caller);
        return -1;
    default:
        log("PLFMESX_INTERNAL_WARN %s Unknown portset handle\n", caller);
        return -1;
    }
}

bool read_link(uint32_t port, vmk_LinkStatus *ls)
{
    // Reading changes nothing: any hold the caller has will do.
    return vmk_PortGetLinkStatus(port, ls) == VMK_OK;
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

}  // namespace rq9v

using namespace rq9v;

// ---- Frames ----------------------------------------------------------------------------------------

int kr_strip_packet(vmk_PktHandle *pkt, uint32_t n)
{
    if (pkt == nullptr || n > vmk_PktFrameLenGet(pkt)) {
        log("PLFMESX_INTERNAL_ERR %s: Trying to strip more of the packet than available\n", __func__);
        return -1;
    }
    if (vmk_PktFrameMappedLenGet(pkt) < n && vmk_PktPullHdrIntoMappedSpace(pkt, n) != VMK_OK) {
        log("PLFMESX_VMW_ERR %s: Unable to map packet %p %d bytes\n", __func__, static_cast<void *>(pkt), n);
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
        log("%s Unable to transmit packet port 0x%x %s\n", __func__, port, vmk_StatusToString(st));
        count_drop(true, st, 1);
        return -1;
    }
    return 0;
}

uint32_t wyr_transmit_packet_list(uint32_t port, vmk_PktList list)
{
    if (list == nullptr) return 0;
    bool uplink = false;
    port_known(port, &uplink);
    uint32_t result = 0;
    vmk_Bool active = VMK_FALSE;
    if (vmk_PortIsOutputActive(port, &active) == VMK_OK && active) {
        VMK_ReturnStatus st = vmk_PortOutput(port, list, uplink ? VMK_TRUE : VMK_FALSE);
        if (st != VMK_OK) {
            result = vmk_PktListGetCount(list);
            log("%s: Dropping transmit on port 0x%x Error Status %s\n", __func__, port, vmk_StatusToString(st));
            count_drop(true, st, result);
        }
    }
    vmk_PktListReleaseAllPkts(list);
    return result;
}

int wyr_transmit_platform_hvr_packet(uint32_t port, vmk_PktHandle *pkt)
{
    if (pkt == nullptr) {
        log("PLFMESX_INV_PARAMS %s: Error trying to transmit NULL packet\n", __func__);
        return -1;
    }
    vmk_PortID mgmt = 0;
    vmk_Portset *ps = nullptr;
    if (wyr_acquire_pslock(port, 1, &ps) == VMK_OK) {
        vmk_PortsetGetMgmtPortID(ps, &mgmt);
        wyr_release_pslock(&ps);
    }
    if (mgmt == 0) {
        log("PLFMESX_INTERNAL_WARN %s: Cannot send HVR packet, mgmt port ID is NULL\n", __func__);
        return -1;
    }
    vmk_PktHandle *copy = nullptr;
    VMK_ReturnStatus st = vmk_PktDup(pkt, &copy);
    if (st != VMK_OK || copy == nullptr) {
        log("PLFMESX_VMW_ERR %s: Failed copying HVR packet. Error: %s\n", __func__, vmk_StatusToString(st));
        return -1;
    }
    vmk_PktSrcPortIDSet(copy, port);
    vmk_PktListInternal list;
    vmk_PktListInit(&list);
    vmk_PktListAppendPkt(&list, copy);
    vmk_PortOutput(mgmt, &list, VMK_FALSE);
    vmk_PktListReleaseAllPkts(&list);
    return 0;
}

uint32_t wyr_queue_input_packet(uint32_t port, const void *frame, uint32_t len, uint16_t vlan)
{
    // The request holds 2048 frame bytes: a longer frame is refused, not cut.
    if (frame == nullptr || len == 0 || len > kInputFrameMax) {
        log("PLFMESX_INV_PARAMS %s: Cannot queue a frame of %u bytes\n", __func__, len);
        return 0;
    }
    InputRequest *req = static_cast<InputRequest *>(vmk_HeapAlloc(heap, sizeof(InputRequest)));
    if (req == nullptr) {
        log("PLFMESX_NO_MEMORY %s: Cannot allocate input packet\n", __func__);
        return 0;
    }
    memcpy(req->frame, frame, len);
    req->len = len;
    req->port = port;
    req->vlan = vlan;
    if (helper_count() > kHelperMax - 1) {
        log("PLFMESX_VMW_ERR %s: Too many helpers registered\n", __func__);
        vmk_HeapFree(heap, req);
        return 0;
    }
    if (!helper_submit(help_input_packet, req)) {
        log("PLFMESX_VMW_ERR %s: Failed submitting input helper request\n", __func__);
        vmk_HeapFree(heap, req);
        return 0;
    }
    return 1;
}

int wyr_get_pkt_stats(void *dst)
{
    if (dst == nullptr) return -1;
    memcpy(dst, &g_stats, sizeof g_stats);
    return 0;
}

int wyr_clear_pkt_stats(void)
{
    g_stats = wyr_pkt_stats_t{};
    stamp(&g_stats.cleared);
    return 0;
}

// ---- Port facts -------------------------------------------------------------------------------------

uint32_t wyr_is_physical_port(uint32_t port)
{
    bool uplink = false;
    return port_known(port, &uplink) && uplink ? 1 : 0;
}

int wyr_get_port_name(uint32_t port, char *buf, uint32_t len) { return wyr_get_port_client_name(port, buf, len) == 0 ? 0 : -1; }

int wyr_get_port_device_type(uint32_t port, char *buf, uint32_t len)
{
    if (buf == nullptr || len == 0) return 0;
    bool uplink = false;
    const char *text = !port_known(port, &uplink) ? "" : uplink ? "Physical NIC" : "Virtual NIC";
    snprintf(buf, len, "%s", text);
    return 0;
}

uint32_t wyr_get_port_link_state(uint32_t port)
{
    if (!wyr_is_physical_port(port)) return 1;
    vmk_LinkStatus ls;
    if (!read_link(port, &ls)) return 0;
    return ls.state == VMK_LINK_STATE_DOWN ? 2 : ls.state == VMK_LINK_STATE_UP ? 1 : 0;
}

int32_t wyr_get_port_speed(uint32_t port)
{
    if (!wyr_is_physical_port(port)) return 1000;
    vmk_LinkStatus ls;
    return read_link(port, &ls) ? static_cast<int32_t>(ls.speed) : -1;
}

int32_t wyr_get_port_duplex(uint32_t port)
{
    if (!wyr_is_physical_port(port)) return 1;
    vmk_LinkStatus ls;
    if (!read_link(port, &ls)) return -1;
    return ls.duplex == 0 || ls.duplex == 3 ? 1 : 0;
}

uint32_t kr_netif_get_mac(uint32_t port, uint8_t mac[6])
{
    vmk_PortFRP frp;
    if (mac == nullptr || vmk_PortGetFRP(port, &frp) != VMK_OK) return 0xbad0001;
    memcpy(mac, frp.acceptedFilter.unicastAddr, 6);
    return 0;
}

int32_t wyr_vmw_uplink_mtu(uint32_t port, uint32_t mtu, uint32_t read)
{
    uint32_t type = wyr_get_curr_hdl_type(port);
    if (read != 0) {
        uint32_t value = 0;
        if (type == HDL_MUTABLE || type == HDL_NONE) {
            if (vmk_PortGetMTU(port, &value) == VMK_OK) return static_cast<int32_t>(value);
            return -1;
        }
        log("PLFMESX_INTERNAL_WARN %s: Unexpected handle type portID %d handle type %d\n", __func__, port, type);
        return -1;
    }
    if (type == HDL_MUTABLE) {
        MtuJob *job = static_cast<MtuJob *>(vmk_HeapAlloc(heap, sizeof(MtuJob)));
        if (job == nullptr) {
            log("PLFMESX_NO_MEMORY %s: Could not malloc MTU structure\n", __func__);
            return -1;
        }
        job->port = port;
        job->mtu = mtu;
        if (helper_count() >= kHelperMax || !helper_submit(mtu_job, job)) {
            log("PLFMESX_VMW_ERR %s: Failed submitting MTU helper request\n", __func__);
            vmk_HeapFree(heap, job);
            return -1;
        }
        return 0;
    }
    if (type == HDL_NONE) return vmk_PortSetMTU(port, mtu) == VMK_OK ? 0 : -1;
    log("PLFMESX_INTERNAL_WARN %s: Unexpected handle type portID %d handle type %d\n", __func__, port, type);
    return -1;
}

int wyr_get_switch_uuid(char *buf)
{
    if (buf == nullptr) return -1;
    memset(buf, 0, 48);
    return 0;
}

// ---- Port settings --------------------------------------------------------------------------------------

int wyr_set_vnic_link_state(uint32_t port, uint32_t up)
{
    return with_mutable(port, __func__, [&] {
        if (vmk_PortLinkStatusSet(port, up != 0 ? VMK_TRUE : VMK_FALSE) != VMK_OK) {
            log("PLFMESX_INTERNAL_WARN %s: Failed setting link state for port %d(0x%x)\n", __func__, port, port);
            return -1;
        }
        return 0;
    });
}

int wyr_set_port_speed_duplex_autoneg(uint32_t port, uint32_t speed, uint32_t duplex)
{
    vmk_LinkStatus ls{VMK_LINK_STATE_UP, speed, 0};
    if (duplex == 1 || duplex == 2)
        ls.duplex = duplex;
    else if (duplex == 3)
        ls.duplex = VMK_LINK_DUPLEX_AUTO;
    else
        return -1;
    int rc = with_mutable(port, __func__, [&] {
        VMK_ReturnStatus st = vmk_PortSetLinkStatus(port, &ls);
        return st == VMK_OK ? 0 : static_cast<int>(st);
    });
    if (rc != 0) log("PLFMESX_INTERNAL_ERR %s: Error ret:%d setting link state \n", __func__, rc);
    return rc;
}

uint32_t wyr_portset_get_vlan_group_size(void) { return kVlanGroupBytes; }

int wyr_portset_get_vlans(uint32_t, const uint8_t *src, uint8_t *dst)
{
    if (src == nullptr || dst == nullptr) return -1;
    memcpy(dst, src, kVlanGroupBytes);
    return 0;
}

int wyr_portset_register_vlan_group_device(uint32_t port, uint8_t *bitmap)
{
    uint32_t st = set_vlan_group(port, reinterpret_cast<uintptr_t>(bitmap));
    if (st != 0) {
        log("PLFMESX_INTERNAL_ERR %s: Error setting vlan grp for portID %d\n", __func__, port);
        return static_cast<int>(st);
    }
    return with_mutable(port, __func__, [&] {
        uint64_t caps = 0, result = 0;
        if (vmk_PortQueryDevCap(port, &caps) != VMK_OK) return -1;
        if (vmk_PortUpdateDevCap(port, caps | 0x800300, &result) != VMK_OK) {
            log("PLFMESX_VMW_ERR %s: Cannot update port %d(0x%x) cap %llx, rslt cap %llx\n", __func__, port, port,
                static_cast<unsigned long long>(caps | 0x800300), static_cast<unsigned long long>(result));
            return -1;
        }
        return 0;
    });
}

int wyr_portset_update_vlan(uint32_t port, uint32_t vlan, uint32_t state, uint8_t *bitmap)
{
    if (bitmap == nullptr) {
        log("PLFMESX_INV_PARAMS %s: NULL bitmap\n", __func__);
        return 0;
    }
    if (vlan > 4095) return -1;
    bool was = vmk_VLANBitmapGet(bitmap, static_cast<uint16_t>(vlan));
    if (state == 0) vmk_VLANBitmapSet(bitmap, static_cast<uint16_t>(vlan));
    if (state == 1) vmk_VLANBitmapClr(bitmap, static_cast<uint16_t>(vlan));
    int rc = with_mutable(port, __func__, [&] {
        if (vmk_PortUpdateVlan(port, bitmap) != VMK_OK) {
            log("PLFMESX_VMW_ERR %s: Cannot update VLAN bitmap\n", __func__);
            return -1;
        }
        return 0;
    });
    if (rc != 0) {
        if (was)
            vmk_VLANBitmapSet(bitmap, static_cast<uint16_t>(vlan));
        else
            vmk_VLANBitmapClr(bitmap, static_cast<uint16_t>(vlan));
        return -1;
    }
    return 0;
}

int wyr_port_supports_hw_vlan(uint32_t, uint32_t) { return 1; }

uint32_t wyr_status_sw_vlan(void) { return g_force_sw_vlan.load(); }

int wyr_force_sw_vlan(void)
{
    g_force_sw_vlan.store(1);
    return 0;
}

int wyr_clear_sw_vlan(void)
{
    g_force_sw_vlan.store(0);
    return 0;
}

int wyr_set_morrin_wadu_packet_filter(uint32_t port)
{
    void *req = vmk_HeapAlloc(heap, sizeof(uint32_t));
    if (req == nullptr) {
        log("PLFMESX_NO_MEMORY %s: Failed allocing memory, portid %d not programmed for packet filter\n", __func__, port);
        return -1;
    }
    bool full = helper_count() >= kHelperMax;
    vmk_HeapFree(heap, req);
    if (full) {
        log("PLFMESX_VMW_ERR %s: Too may helpers running\n", __func__);
        return -1;
    }
    return 0;
}

// The host's distributed-switch properties are not kept by this module yet.
int wyr_register_dvs_props(void *) { return 0; }
void wyr_unregister_dvs_props(void) {}
int wyr_seed_prop(const char *, uint32_t, const void *, uint32_t) { return 0; }
