// rq9v's portset class and switch hooks, kept thin: the module starts and
// stops, registers the class "velmora_orvane_q7", and turns each operation
// the host runs on the switch's portset into the data path's hook call;
// beside it the port map, the portset handles, the helper world and the
// data path's log registration.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <shared_mutex>
#include <string>
#include <vector>

#include "dravik.h"
#include "rq9v_internal.h"

vmk_ModuleID mantaro_module_id = VMK_INVALID_MODULE_ID;
vmk_LockDomainID kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
uint32_t wyr_do_packet_list = 1;

namespace rq9v {

vmk_HeapID heap = VMK_INVALID_HEAP_ID;
vmk_Helper helper = VMK_INVALID_HELPER;

namespace {

vmk_LogComponent g_log = VMK_INVALID_LOG_HANDLE;
bool g_class_registered = false;

// The registered hook table: slot 0's flag and slots 1 to 15. Read per call
// without a lock (written only at the data path's start and stop).
std::atomic<bool> g_hooks_registered{false};
wyr_switch_hooks_t g_hooks{};

// The logging record of the data path (kept, but lines go to the own log).
std::atomic<uint32_t> g_log_registered{0};

// The switch.
vmk_Portset *g_ps = nullptr;
char g_ps_name[VMK_MISC_NAME_MAX];
std::atomic<const char *> g_ps_name_ptr{nullptr};
bool g_created = false;

// The port map: one entry per connected port.
struct MapEntry {
    uint32_t port;
    bool uplink;
    uint64_t vlan_group;
    std::string dvport;
    char client[32];
};
std::shared_mutex g_map_lock;
std::vector<MapEntry> g_map;

const char *const kVns = "_$none$L2VNS";
const char *const kMgmt = "Management";

bool read_client_name(uint32_t port, char *buf, uint32_t len)
{
    buf[0] = '\0';
    return vmk_PortGetClientName(port, buf, len) == VMK_OK;
}

bool is_uplink(uint32_t port)
{
    vmk_Bool up = VMK_FALSE;
    return vmk_PortIsUplink(port, &up) == VMK_OK && up;
}

template <typename F>
auto bracketed(F call)
{
    int (*async)(uint32_t) = g_hooks.async_event;
    if (async != nullptr) async(1);
    auto r = call();
    if (async != nullptr) async(0);
    return r;
}

int call_switch_state(uint32_t state, wyr_switch_rec_t *rec)
{
    if (!g_hooks_registered.load(std::memory_order_acquire) || g_hooks.switch_state == nullptr) return -1;
    return bracketed([&] { return g_hooks.switch_state(state, rec); });
}

void call_link_change(wyr_link_rec_t *rec)
{
    if (!g_hooks_registered.load(std::memory_order_acquire) || g_hooks.link_change == nullptr) return;
    bracketed([&] {
        g_hooks.link_change(rec);
        return 0;
    });
}

int call_mac_update(wyr_mac_update_t *rec)
{
    if (!g_hooks_registered.load(std::memory_order_acquire) || g_hooks.portset_notify_up == nullptr) return 0;
    return g_hooks.portset_notify_up(rec);
}

void call_zero_mac(uint32_t port, bool zero)
{
    if (!g_hooks_registered.load(std::memory_order_acquire)) return;
    void (*fn)(uint32_t) = zero ? g_hooks.zero_mac_received : g_hooks.non_zero_mac_received;
    if (fn != nullptr) fn(port);
}

uint32_t dvport_number(const std::string &text)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') return 0xFFFFFFFF;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n;
}

// ---- The class's operations -------------------------------------------------------------------

VMK_ReturnStatus op_dispatch(vmk_Portset *, vmk_PktList list, vmk_PortID port)
{
    if (wyr_do_packet_list != 0) {
        if (vmk_PktListGetFirstPkt(list) == nullptr) return VMK_OK;
        int rc = -1;
        if (g_hooks_registered.load(std::memory_order_acquire) && g_hooks.packet_list_receive != nullptr)
            rc = g_hooks.packet_list_receive(port, list, HDL_IMMUTABLE);
        if (rc == -1) vmk_PktListReleaseAllPkts(list);
        return VMK_OK;
    }
    vmk_PktListInternal refused;
    vmk_PktListInit(&refused);
    while (vmk_PktHandle *pkt = vmk_PktListPopFirstPkt(list)) {
        int rc = -1;
        if (g_hooks_registered.load(std::memory_order_acquire) && g_hooks.veth_recv != nullptr)
            rc = g_hooks.veth_recv(port, pkt, HDL_IMMUTABLE);
        if (rc == -1) vmk_PktListAppendPkt(&refused, pkt);
    }
    vmk_PktListReleaseAllPkts(&refused);
    return VMK_OK;
}

VMK_ReturnStatus op_connect(vmk_Portset *, vmk_PortID port)
{
    char name[64];
    bool named = read_client_name(port, name, sizeof name);
    if (named && (strcmp(name, kVns) == 0 || wyr_is_plessor(name) || strcmp(name, kMgmt) == 0)) return VMK_OK;
    wyr_port_state_t rec{};
    bool uplink = is_uplink(port);
    rec.port_type = uplink ? WYR_PORT_TYPE_PHYSICAL : WYR_PORT_TYPE_VIRTUAL;
    if (uplink && named) snprintf(rec.client_name, sizeof rec.client_name, "%s", name);
    MapEntry e{};
    e.port = port;
    e.uplink = uplink;
    char dv[64];
    if (vmk_PortGetDVPortID(port, dv, sizeof dv) == VMK_OK) e.dvport = dv;
    snprintf(e.client, sizeof e.client, "%s", name);
    {
        std::unique_lock<std::shared_mutex> g(g_map_lock);
        g_map.push_back(e);
    }
    rec.port_id = port;
    int rc = wyr_call_port_state_hook(0, &rec);
    return rc == 0 ? VMK_OK : static_cast<VMK_ReturnStatus>(0xbad0006);
}

void op_disconnect(vmk_Portset *, vmk_PortID port)
{
    wyr_port_state_t rec{};
    rec.port_id = port;
    rec.port_type = is_uplink(port) ? WYR_PORT_TYPE_PHYSICAL : WYR_PORT_TYPE_VIRTUAL;
    if (rec.port_type == WYR_PORT_TYPE_PHYSICAL) {
        uint64_t caps = 0;
        if (vmk_PortQueryDevCap(port, &caps) == VMK_OK && caps != 0 && vmk_PortUpdateDevCap(port, 0, nullptr) != VMK_OK)
            log("PLFMESX_VMW_ERR %s: Failed releasing device capabilities for device %d (%x)\n", __func__, port, port);
    }
    vmk_PortFRP frp;
    if (vmk_PortGetFRP(port, &frp) == VMK_OK)
        memcpy(rec.mac, frp.acceptedFilter.unicastAddr, 6);
    else
        log("PLFMESX_VMW_ERR %s: Cannot get FRP for port %d (%x)\n", __func__, port, port);
    {
        std::unique_lock<std::shared_mutex> g(g_map_lock);
        for (auto it = g_map.begin(); it != g_map.end(); ++it) {
            if (it->port == port) {
                g_map.erase(it);
                break;
            }
        }
    }
    if (wyr_call_port_state_hook(1, &rec) != 0)
        log("PLFMESX_INTERNAL_WARN %s: Disconnect failed for port id %d\n", __func__, port);
}

VMK_ReturnStatus op_linkup(vmk_Portset *, vmk_PortID port)
{
    char name[64];
    bool named = read_client_name(port, name, sizeof name);
    if (named && strcmp(name, kMgmt) == 0) return VMK_OK;
    wyr_port_state_t rec{};
    wyr_mac_update_t up{};
    bool uplink = is_uplink(port);
    void *dev = nullptr;
    if (uplink) {
        if (vmk_PortGetUplink(port, &dev) != VMK_OK || vmk_UplinkGetMACAddr(dev, up.mac) != VMK_OK)
            log("PLFMESX_VMW_ERR %s: Failed getting mac for port %s\n", __func__, name);
        up.port_id = port;
        uint64_t granted = 0;
        VMK_ReturnStatus st = vmk_PortUpdateDevCap(port, 0xbc032b, &granted);
        if (st != VMK_OK)
            log("PLFMESX_VMW_ERR %s: Cannot set uplink tree capabilities %llx for port %d, result cap %llx, error "
                "returned was %s\n",
                __func__, 0xbc032bull, port, static_cast<unsigned long long>(granted), vmk_StatusToString(st));
    }
    rec.port_type = uplink ? WYR_PORT_TYPE_PHYSICAL : WYR_PORT_TYPE_VIRTUAL;
    rec.port_id = port;
    if (named) snprintf(rec.client_name, 32, "%s", name);
    if (named) {
        if (wyr_is_plessor(name))
            snprintf(rec.vm_uuid, sizeof rec.vm_uuid, "_$none$l2");
        else if (strcmp(name, kVns) == 0)
            snprintf(rec.vm_uuid, sizeof rec.vm_uuid, "%s", kVns);
        else if (!uplink && vmk_PortGetVMUUID(port, rec.vm_uuid, sizeof rec.vm_uuid) != VMK_OK)
            rec.vm_uuid[0] = '\0';
    }
    VMK_ReturnStatus result = VMK_OK;
    if (wyr_call_port_state_hook(2, &rec) == 0) {
        if (!uplink) vmk_PortUnblock(port);
    } else {
        log("PLFMESX_VMW_ERR %s: Port linkup failure %d\n", __func__, port);
        result = VMK_FAILURE;
    }
    if (uplink) {
        call_mac_update(&up);
        result = vmk_PortUnblock(port);
    }
    return result;
}

void op_linkdown(vmk_Portset *, vmk_PortID port)
{
    wyr_port_state_t rec{};
    rec.port_id = port;
    rec.port_type = is_uplink(port) ? WYR_PORT_TYPE_PHYSICAL : WYR_PORT_TYPE_VIRTUAL;
    if (wyr_call_port_state_hook(3, &rec) != 0) log("PLFMESX_VMW_ERR %s: Port linkdown failure %d\n", __func__, port);
}

VMK_ReturnStatus op_update(vmk_Portset *, vmk_PortID port, uint32_t kind, void *data)
{
    switch (kind) {
    case VMK_PORT_UPDATE_VMUUID: {
        char uuid[48] = {};
        if (vmk_PortGetVMUUID(port, uuid, sizeof uuid) != VMK_OK) break;
        uint32_t len = static_cast<uint32_t>(strlen(uuid));
        wyr_call_port_data_hook(13, port, uuid, &len);
        break;
    }
    case VMK_PORT_UPDATE_LINK_CHANGE: {
        vmk_LinkStatus ls;
        if (vmk_PortGetLinkStatus(port, &ls) != VMK_OK) break;
        wyr_link_rec_t rec{};
        rec.port_id = port;
        rec.link_state = ls.state == VMK_LINK_STATE_UP ? 1 : 2;
        if (ls.duplex == VMK_LINK_DUPLEX_HALF || ls.duplex == VMK_LINK_DUPLEX_FULL) {
            rec.duplex = ls.duplex == VMK_LINK_DUPLEX_FULL ? 1 : 0;
            rec.speed = ls.speed;
        }
        call_link_change(&rec);
        break;
    }
    case VMK_PORT_UPDATE_ETH_FRP: {
        if (is_uplink(port)) {
            vmk_PortUnblock(port);
            break;
        }
        vmk_PortFRP frp;
        const vmk_EthFilter *f;
        if (data != nullptr) {
            f = &static_cast<vmk_PortFRP *>(data)->requestedFilter;
        } else if (vmk_PortGetFRP(port, &frp) == VMK_OK) {
            f = &frp.requestedFilter;
        } else {
            log("PLFMESX_VMW_ERR %s: ethfilter is NULL!!!\n", __func__);
            vmk_PortUnblock(port);
            break;
        }
        bool zero = true;
        for (uint8_t b : f->unicastAddr) zero = zero && b == 0;
        if (zero) {
            call_zero_mac(port, true);
        } else if ((f->flags & VMK_ETH_FILTER_UNICAST_ADDR) != 0) {
            call_zero_mac(port, false);
            wyr_mac_update_t up{};
            up.port_id = port;
            memcpy(up.mac, f->unicastAddr, 6);
            char dv[64];
            up.dv_port_id = vmk_PortGetDVPortID(port, dv, sizeof dv) == VMK_OK ? dvport_number(dv) : 0xFFFFFFFF;
            char name[64];
            if (read_client_name(port, name, sizeof name)) snprintf(up.client_name, sizeof up.client_name, "%s", name);
            call_mac_update(&up);
        }
        if (data != nullptr) {
            vmk_PortFRP *d = static_cast<vmk_PortFRP *>(data);
            d->acceptedFilter = d->requestedFilter;
        }
        vmk_PortUnblock(port);
        break;
    }
    case VMK_PORT_UPDATE_VLAN:
        break;
    default:
        log("PLFMESX_INTERNAL_ERR %s: WARNING: Unknown op: %d\n", __func__, kind);
        break;
    }
    return VMK_OK;
}

VMK_ReturnStatus op_query(vmk_Portset *, uint32_t id, void *data)
{
    if (id != VMK_PORTSET_QUERY_UPLINK_POLICY) return VMK_FAILURE;
    if (data == nullptr) return VMK_OK;
    const wyr_port_query_t *q = static_cast<const wyr_port_query_t *>(data);
    uint32_t slots = q->slots;
    if (slots < 32) {
        log("PLFMESX_INTERNAL_WARN %s: VMware provided space for %d uplinks whereas Rq9 supports %d uplinks.\n",
            __func__, slots, 32);
        return VMK_OK;
    }
    if (g_hooks_registered.load(std::memory_order_acquire) && g_hooks.port_query != nullptr) {
        g_hooks.port_query(q->port_id, data, 1064);
    }
    return VMK_OK;
}

VMK_ReturnStatus op_reserve(vmk_Portset *, vmk_PortID) { return VMK_OK; }

VMK_ReturnStatus op_fini(vmk_Portset *ps)
{
    wyr_switch_rec_t rec{};
    rec.switch_name = vmk_PortsetName(ps);
    if (g_ps_name_ptr.load() != nullptr) {
        call_switch_state(1, &rec);
        g_ps_name_ptr.store(nullptr);
    }
    g_ps = nullptr;
    g_created = false;
    vmk_ModuleDecUseCount(mantaro_module_id);
    return VMK_OK;
}

VMK_ReturnStatus op_init(vmk_Portset *ps)
{
    if (g_created) return VMK_EXISTS;
    if (vmk_ModuleIncUseCount(mantaro_module_id) != VMK_OK) return VMK_FAILURE;
    auto fail = [&](const char *what) {
        log("PLFMESX_INTERNAL_WARN %s: %s\n", __func__, what);
        vmk_ModuleDecUseCount(mantaro_module_id);
        return VMK_FAILURE;
    };
    uint32_t max = 300;
    if (vmk_PortsetSetMaxPorts(ps, max) != VMK_OK) {
        log("PLFMESX_VMW_ERR %s: Could not set max ports to %d. Trying lower number\n", __func__, 300);
        max = 216;
        if (vmk_PortsetSetMaxPorts(ps, max) != VMK_OK) {
            log("PLFMESX_VMW_ERR %s: Could not changed max_ports to %d\n", __func__, 216);
            return fail("Returning Failure");
        }
    }
    uint32_t rc = 0xFFFFFFFF;
    if (g_hooks_registered.load(std::memory_order_acquire) && g_hooks.set_max_ports != nullptr)
        rc = g_hooks.set_max_ports(static_cast<int32_t>(max));
    if (rc != 0) {
        log("PLFMESX_INTERNAL_ERR: %s: Could not update portset: %d\n", __func__, rc);
        return fail("Returning Failure");
    }
    vmk_PortsetInstallOps(ps, &ps_ops);
    g_created = true;
    g_ps = ps;
    if (vmk_PortsetReserveMgmtPort(ps) != VMK_OK) {
        log("PLFMESX_VMW_ERR %s: can't reserve management port\n", __func__);
        return fail("Returning Failure");
    }
    wyr_switch_rec_t rec{};
    rec.switch_name = vmk_PortsetName(ps);
    rec.portset = ps;
    if (call_switch_state(0, &rec) != 0) return fail("Failed to create switch!");
    snprintf(g_ps_name, sizeof g_ps_name, "%s", vmk_PortsetName(ps));
    g_ps_name_ptr.store(g_ps_name);
    log("%s: DVS switch %s activated with portset size %d, max_ports %d\n", __func__, g_ps_name,
        vmk_PortsetSize(ps), max);
    return VMK_OK;
}

}  // namespace

const vmk_PortsetOps ps_ops = {
    0, op_fini, op_dispatch, op_connect, op_disconnect, op_linkup, op_linkdown, op_update, op_query,
    op_reserve, op_reserve, nullptr,
};

void log(const char *fmt, ...)
{
    if (g_log == VMK_INVALID_LOG_HANDLE) return;
    va_list ap;
    va_start(ap, fmt);
    vmk_LogMessageV(g_log, VMK_LOG_URGENCY_NORMAL, fmt, ap);
    va_end(ap);
}

bool port_known(uint32_t port, bool *uplink)
{
    std::shared_lock<std::shared_mutex> g(g_map_lock);
    for (const MapEntry &e : g_map) {
        if (e.port == port) {
            if (uplink != nullptr) *uplink = e.uplink;
            return true;
        }
    }
    return false;
}

uint32_t set_vlan_group(uint32_t port, uint64_t group)
{
    std::unique_lock<std::shared_mutex> g(g_map_lock);
    for (MapEntry &e : g_map) {
        if (e.port == port) {
            e.vlan_group = group;
            return 0;
        }
    }
    return 0xbad0003;
}

uint32_t helper_count(void) { return helper != VMK_INVALID_HELPER ? vmk_HelperCurrentRequestCount(helper) : 0; }

bool helper_submit(void (*fn)(void *), void *data)
{
    if (helper == VMK_INVALID_HELPER) return false;
    vmk_HelperRequestProps props;
    vmk_HelperRequestPropsInit(&props);
    props.tag = 0;
    return vmk_HelperSubmitRequest(helper, fn, data, &props) == VMK_OK;
}

}  // namespace rq9v

using namespace rq9v;

// ---- Start and stop -------------------------------------------------------------------------------

int rq9v_module_stop(void)
{
    int result = 0;
    if (g_class_registered) {
        vmk_PortsetClassUnregister(RQ9V_PORTSET_CLASS);
        g_class_registered = false;
    }
    if (helper != VMK_INVALID_HELPER) {
        vmk_HelperCancelRequest(helper, 0);
        for (int i = 0; i < 11 && vmk_HelperCurrentRequestCount(helper) != 0; i++) {
            vmk_HelperCancelRequest(helper, 0);
            vmk_WorldSleep(100000);
        }
        if (vmk_HelperDestroy(helper) != VMK_OK) {
            log("PLFMESX_VMW_ERR %s: Failed destroying helper world\n", __func__);
            result = -1;
        } else {
            helper = VMK_INVALID_HELPER;
        }
    }
    if (kr_dp_lock_class != VMK_LOCKDOMAIN_INVALID) {
        vmk_LockDomainDestroy(kr_dp_lock_class);
        kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
    }
    if (g_log != VMK_INVALID_LOG_HANDLE) {
        vmk_LogUnregister(g_log);
        g_log = VMK_INVALID_LOG_HANDLE;
    }
    if (heap != VMK_INVALID_HEAP_ID && helper == VMK_INVALID_HELPER) {
        vmk_HeapDestroy(heap);
        heap = VMK_INVALID_HEAP_ID;
    }
    return result;
}

int rq9v_module_start(void)
{
    mantaro_module_id = vmk_ModuleCurrentID;
    vmk_HeapCreateProps hp{};
    hp.type = VMK_HEAP_TYPE_SIMPLE;
    vmk_NameInitialize(&hp.name, "rq9v");
    hp.module = mantaro_module_id;
    hp.initial = 0x100000;
    hp.max = 0x4800000;
    if (vmk_HeapCreate(&hp, &heap) != VMK_OK) return -1;
    vmk_LogProperties lp{};
    lp.module = mantaro_module_id;
    lp.heap = heap;
    vmk_NameInitialize(&lp.name, "rq9v");
    if (vmk_LogRegister(&lp, &g_log) != VMK_OK) {
        rq9v_module_stop();
        return -1;
    }
    VMK_ReturnStatus st = vmk_PortsetClassRegister(RQ9V_PORTSET_CLASS, mantaro_module_id, op_init);
    if (st != VMK_OK) {
        log("PLFMESX_VMW_ERR %s: Failed to register portset ops: %s\n", __func__, vmk_StatusToString(st));
        rq9v_module_stop();
        return -1;
    }
    g_class_registered = true;
    vmk_HelperProps props{};
    vmk_NameInitialize(&props.name, "RQ9V Helper");
    props.heap = heap;
    props.preallocRequests = VMK_TRUE;
    props.blockingSubmit = VMK_TRUE;
    props.useIrqSpinlocks = VMK_TRUE;
    props.maxRequests = kHelperMax;
    props.minWorlds = 1;
    props.maxWorlds = 16;
    st = vmk_HelperCreate(&props, &helper);
    if (st != VMK_OK) {
        log("PLFMESX_VMW_ERR %s: Failed creating helper world: %s \n", __func__, vmk_StatusToString(st));
        helper = VMK_INVALID_HELPER;
        rq9v_module_stop();
        return -1;
    }
    vmk_Name domain;
    vmk_NameInitialize(&domain, "RQ9V Lock");
    st = vmk_LockDomainCreate(mantaro_module_id, heap, &domain, &kr_dp_lock_class);
    if (st != VMK_OK) {
        log("PLFMESX_VMW_ERR %s: Failed to create spinlock class: %s\n", __func__, vmk_StatusToString(st));
        kr_dp_lock_class = VMK_LOCKDOMAIN_INVALID;
        rq9v_module_stop();
        return -1;
    }
    {
        std::unique_lock<std::shared_mutex> g(g_map_lock);
        g_map.clear();
    }
    return 0;
}

// ---- Hooks -------------------------------------------------------------------------------------------

int wyr_register_switch_hooks(const wyr_switch_hooks_t *hooks)
{
    if (hooks == nullptr) {
        log("PLFMESX_INV_PARAMS %s: ERROR: Attempt to register NULL switch hooks\n", __func__);
        return -1;
    }
    if (g_hooks_registered.load()) {
        log("PLFMESX_INTERNAL_WARN %s: ERROR: Switch hooks already registered\n", __func__);
        return -1;
    }
    g_hooks = *hooks;
    g_hooks.empty = nullptr;
    g_hooks_registered.store(true, std::memory_order_release);
    return 0;
}

int wyr_unregister_switch_hooks(void)
{
    if (!g_hooks_registered.load()) {
        log("PLFMESX_INTERNAL_WARN %s: ERROR: No switch hooks currently registered\n", __func__);
        return -1;
    }
    g_hooks_registered.store(false, std::memory_order_release);
    g_hooks = wyr_switch_hooks_t{};
    return 0;
}

int wyr_call_port_state_hook(uint32_t state, wyr_port_state_t *rec)
{
    if (!g_hooks_registered.load(std::memory_order_acquire) || g_hooks.netif_port_state == nullptr) return -1;
    return bracketed([&] { return g_hooks.netif_port_state(state, rec); });
}

int wyr_call_port_data_hook(uint32_t op, uint32_t port, void *data, uint32_t *len)
{
    if (!g_hooks_registered.load(std::memory_order_acquire) || g_hooks.port_data == nullptr) return -1;
    return g_hooks.port_data(op, port, data, len);
}

void wyr_scheduler_per_packet(void) { __atomic_store_n(&wyr_do_packet_list, 0u, __ATOMIC_RELAXED); }
void wyr_scheduler_per_packetlist(void) { __atomic_store_n(&wyr_do_packet_list, 1u, __ATOMIC_RELAXED); }

// ---- Logging ---------------------------------------------------------------------------------------------

void wyr_rq9v_log_registration(const wyr_logreg_t *record)
{
    if (record == nullptr) {
        log("PLFMESX_INV_PARAMS %s: Registering NULL logging call\n", __func__);
        return;
    }
    if (record->ts_sec == nullptr || record->ts_usec == nullptr || record->count_in_interval == nullptr ||
        record->log_print == nullptr || record->debug_add_entry == nullptr) {
        log("PLFMESX_INV_PARAMS %s: NULL values in registration\n", __func__);
        return;
    }
    g_log_registered.store(1);
}

void wyr_rq9v_log_deregistration(void) { g_log_registered.store(0); }

uint32_t wyr_rq9v_log_check(void) { return g_log_registered.load(); }

uint32_t wyr_set_rq9v_logging(uint32_t on)
{
    g_log_registered.store(on != 0 ? 1 : 0);
    return g_log_registered.load();
}

// ---- Processors, handles, helper world -----------------------------------------------------------------------

uint32_t wyr_get_cpucnt(void) { return vmk_NumPCPUs(); }

void wyr_get_cpuid(uint32_t *cpu)
{
    if (cpu != nullptr) *cpu = vmk_PCPUGetCurrent();
}

uint32_t wyr_get_curr_hdl_type(uint32_t port)
{
    vmk_Portset *ps = g_ps;
    if (ps == nullptr || !port_known(port, nullptr)) return HDL_NONE;
    switch (vmk_PortsetHeldMode(ps)) {
    case VMK_PORTSET_IMMUTABLE: return HDL_IMMUTABLE;
    case VMK_PORTSET_MUTABLE: return HDL_MUTABLE;
    default: return HDL_NONE;
    }
}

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

const char *wyr_get_portset_id(void) { return g_ps_name_ptr.load(); }

int wyr_submit_helper_request(void (*fn)(void *), void *data, const char *caller)
{
    if (helper_count() >= kHelperMax) {
        log("PLFMESX_VMW_ERR %s: Too many helpers running (%d). Caller=%s\n", __func__, helper_count(),
            caller != nullptr ? caller : "");
        return -1;
    }
    if (fn == nullptr || !helper_submit(fn, data)) {
        log("PLFMESX_VMW_ERR %s: Failed submitting input helper request for caller %s\n", __func__,
            caller != nullptr ? caller : "");
        return -1;
    }
    return 0;
}

void wyr_platform_incr_rq9_lock_count(int, const char *, int) {}

void kr_platform_assert_portmap_lock(void)
{
    vmk_Portset *ps = g_ps;
    if (ps == nullptr || vmk_PortsetHeldMode(ps) == 0) return;
    std::shared_lock<std::shared_mutex> g(g_map_lock);
    for (const MapEntry &e : g_map)
        log("PLFMESX_INTERNAL_WARN %s: portID %d is holding the portset handle type %d. Unexpected!\n", __func__,
            e.port, vmk_PortsetHeldMode(ps) == VMK_PORTSET_MUTABLE ? 3 : 2);
}

// ---- Port map ---------------------------------------------------------------------------------------------------

uint32_t wyr_get_port_type(uint32_t port, uint32_t *type)
{
    if (type != nullptr) *type = 2;
    bool uplink;
    if (!port_known(port, &uplink)) return 0xbad0003;
    if (type != nullptr) *type = uplink ? 0 : 1;
    return 0;
}

uint32_t wyr_get_port_client_name(uint32_t port, char *buf, uint32_t len)
{
    if (buf == nullptr || len == 0) return 0xbad0007;
    std::shared_lock<std::shared_mutex> g(g_map_lock);
    for (const MapEntry &e : g_map) {
        if (e.port != port) continue;
        uint32_t n = std::min<uint32_t>(len, 32) - 1;
        snprintf(buf, n + 1, "%s", e.client);
        return 0;
    }
    return 0xbad0003;
}

const char *wyr_get_dvportid(uint32_t port)
{
    // The text lives in the entry; a caller reads it while the port stays connected.
    std::shared_lock<std::shared_mutex> g(g_map_lock);
    for (const MapEntry &e : g_map)
        if (e.port == port) return e.dvport.empty() ? nullptr : e.dvport.c_str();
    return nullptr;
}

uint32_t wyr_is_plessor(const char *name)
{
    if (name == nullptr) return 0;
    const char *prefix = "_$none$l2";
    size_t n = strlen(name), p = strlen(prefix);
    if (n > 30 || strncmp(name, prefix, p) != 0) return 0;
    uint32_t value = 0;
    for (size_t i = p; i < n; i++) {
        if (name[i] < '0' || name[i] > '9') return 0;
        value = value * 10 + static_cast<uint32_t>(name[i] - '0');
        if (value > 8) return 0;
    }
    return 1;
}
