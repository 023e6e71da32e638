// The distributed switch's properties as rq9v answers them: the eighteen
// names it registers when the switch is created, their set, clear, get and
// poll callbacks (checked for length and termination, then handed to the
// data path's hooks), and the data path's stored switch, host and port
// values in the host's property stores.
#include <cstdio>
#include <cstring>

#include "rq9v_internal.h"

namespace rq9v {

namespace {

#define DP_LOG(bit, ...) RQ9V_LOG(kr_debug_print_krdvsprop, (bit), __VA_ARGS__)

constexpr uint32_t kConfigMax = 8192;
constexpr uint32_t kTextMax = 1024;
constexpr uint32_t kStatusLen = 100;
constexpr uint32_t kStatsLen = 128;
constexpr uint32_t kPortConfigMax = 1024;
constexpr const char *kPortConfigTlv = "com.velmora.wyr.port.config-tlv";
constexpr const char *kHostState = "com.velmora.wyr.host.state";

char g_proxy_name[64];
char g_switch_uuid[256];

// ---- Switch callbacks --------------------------------------------------------------------------

bool too_long(const char *fn, uint32_t len, uint32_t limit)
{
    if (len <= limit) return false;
    DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: datalen %d exceeds limit %d\n", fn, len, limit);
    return true;
}

VMK_ReturnStatus domain_set(vmk_Portset *ps, const char *name, const void *data, uint32_t len, uint32_t flags)
{
    if (ps == nullptr || name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args %p %p %p\n", "wyr_dvs_switch_domain_set",
               static_cast<void *>(ps), static_cast<const void *>(name), data);
        return ST_BAD_PARAM;
    }
    DP_LOG(DBG_TRACE, "%s: (ps %s, name %s, len %d, flags 0x%x)\n", "wyr_dvs_switch_domain_set", vmk_PortsetName(ps),
           name, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus domain_clear(vmk_Portset *ps, const char *name)
{
    if (ps == nullptr || name == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args\n", "wyr_dvs_switch_domain_clear");
        return ST_BAD_PARAM;
    }
    return VMK_OK;
}

VMK_ReturnStatus config_set(vmk_Portset *ps, const char *name, const void *data, uint32_t len, uint32_t)
{
    const char *fn = "wyr_dvs_switch_config_set";
    if (ps == nullptr || name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args %p %p %p\n", fn, static_cast<void *>(ps),
               static_cast<const void *>(name), data);
        return ST_BAD_PARAM;
    }
    const char *text = static_cast<const char *>(data);
    if (too_long(fn, len, kConfigMax)) return ST_BAD_PARAM;
    if (wyr_check_string(name, text, static_cast<int32_t>(len)) != 0) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s: config %s=%s\n", fn, name, text);
    wyr_lock_all_ports(HDL_MUTABLE);
    wyr_switch_rec_t rec{};
    rec.switch_name = vmk_PortsetName(ps);
    rec.data = text;
    rec.data_len = len;
    if (wyr_call_switch_state_hook(2, &rec) != 0)
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Switch config data was not applied\n", fn);
    wyr_unlock_all_ports();
    return VMK_OK;
}

VMK_ReturnStatus config_clear(vmk_Portset *ps, const char *name)
{
    if (ps == nullptr || name == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args %p %p\n", "wyr_dvs_switch_config_clear",
               static_cast<void *>(ps), static_cast<const void *>(name));
        return ST_BAD_PARAM;
    }
    return VMK_OK;
}

VMK_ReturnStatus alias_set(vmk_Portset *ps, const char *name, const void *data, uint32_t len, uint32_t)
{
    const char *fn = "wyr_dvs_switch_alias_set";
    wyr_switch_rec_t rec{};
    if (ps == nullptr || name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args %p %p %p\n", fn, static_cast<void *>(ps),
               static_cast<const void *>(name), data);
        return ST_BAD_PARAM;
    }
    const char *text = static_cast<const char *>(data);
    if (too_long(fn, len, kTextMax)) return ST_BAD_PARAM;
    if (wyr_check_string(name, text, static_cast<int32_t>(len)) != 0) return ST_BAD_PARAM;
    snprintf(g_proxy_name, sizeof g_proxy_name, "%s", text);
    DP_LOG(DBG_TRACE, "%s: Set switch proxy %s\n", fn, g_proxy_name);
    VMK_ReturnStatus st = vmk_DVSGetSwitchID(ps, rec.switch_uuid, sizeof rec.switch_uuid);
    if (st != VMK_OK) {
        DP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: returned NULL. Error: %s\n", fn, vmk_StatusToString(st));
        return ST_BAD_PARAM;
    }
    snprintf(g_switch_uuid, sizeof g_switch_uuid, "%s", rec.switch_uuid);
    DP_LOG(DBG_TRACE, "%s: Set switch UUID %s\n", fn, g_switch_uuid);
    DP_LOG(DBG_TRACE, "%s: alias %s=%s\n", fn, name, text);
    rec.switch_name = vmk_PortsetName(ps);
    DP_LOG(DBG_TRACE, "%s: Sending in switchname %s, switchuuid %s\n", fn, rec.switch_name, rec.switch_uuid);
    rec.data = text;
    rec.data_len = len;
    wyr_call_switch_state_hook(3, &rec);
    return VMK_OK;
}

VMK_ReturnStatus accept_clear(vmk_Portset *, const char *) { return VMK_OK; }

VMK_ReturnStatus proxy_set(vmk_Portset *ps, const char *name, const void *data, uint32_t len, uint32_t)
{
    const char *fn = "wyr_dvs_host_proxy_set";
    if (ps == nullptr || name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args %p %p %p\n", fn, static_cast<void *>(ps),
               static_cast<const void *>(name), data);
        return ST_BAD_PARAM;
    }
    const char *text = static_cast<const char *>(data);
    if (too_long(fn, len, kTextMax)) return ST_BAD_PARAM;
    if (wyr_check_string(name, text, static_cast<int32_t>(len)) != 0) return ST_BAD_PARAM;
    snprintf(g_proxy_name, sizeof g_proxy_name, "%s", text);
    DP_LOG(DBG_TRACE, "%s: Set switch proxy %s\n", fn, g_proxy_name);
    DP_LOG(DBG_TRACE, "%s: proxy %s=%s\n", fn, name, text);
    return VMK_OK;
}

VMK_ReturnStatus host_config_set(vmk_Portset *ps, const char *name, const void *data, uint32_t len, uint32_t)
{
    const char *fn = "wyr_dvs_host_config_set";
    if (ps == nullptr || name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args\n", fn);
        return ST_BAD_PARAM;
    }
    const char *text = static_cast<const char *>(data);
    if (too_long(fn, len, kTextMax)) return ST_BAD_PARAM;
    if (wyr_check_string(name, text, static_cast<int32_t>(len)) != 0) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: host data sanity failed\n", fn);
        return ST_BAD_PARAM;
    }
    DP_LOG(DBG_TRACE, "%s: config %s=%s\n", fn, name, text);
    wyr_host_rec_t rec{vmk_PortsetName(ps), text, len};
    if (wyr_call_host_state_hook(1, &rec) != 0)
        DP_LOG(DBG_ERR,
               "PLFMESX_INTERNAL_WARN %s: Setting Host Data Config failed.Returning VMK_OK to proceed further.\n", fn);
    return VMK_OK;
}

VMK_ReturnStatus host_config_clear(vmk_Portset *ps, const char *name)
{
    if (ps == nullptr || name == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args\n", "wyr_dvs_host_config_clear");
        return ST_BAD_PARAM;
    }
    return VMK_OK;
}

void wyr_portset_notify_helper(void *data)
{
    char *name = static_cast<char *>(data);
    vmk_Portset *ps = nullptr;
    VMK_ReturnStatus st = vmk_PortsetAcquireByName(name, VMK_PORTSET_MUTABLE, &ps);
    if (st != VMK_OK) {
        DP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Acquiring Mutable Portset Handle failed. Error - %s \n", __func__,
               vmk_StatusToString(st));
        vmk_HeapFree(heap, name);
        return;
    }
    st = vmk_PortsetNotifyPropChange(ps, 3);
    if (st != VMK_OK)
        DP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Portset notify failed with error - %s \n", __func__,
               vmk_StatusToString(st));
    else
        DP_LOG(DBG_TRACE, "%s: Portset notify succeeded \n", __func__);
    vmk_HeapFree(heap, name);
    vmk_PortsetRelease(ps);
}

VMK_ReturnStatus host_data_config_set(vmk_Portset *ps, const char *name, const void *data, uint32_t len,
                                      uint32_t flags)
{
    const char *fn = "wyr_dvs_host_data_config_set";
    DP_LOG(DBG_TRACE, "%s(ps %s, name %s, len %d, flags 0x%x)\n", fn, ps != nullptr ? vmk_PortsetName(ps) : "",
           name != nullptr ? name : "", len, flags);
    if (ps == nullptr || name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s bad args\n", fn);
        return ST_BAD_PARAM;
    }
    const char *text = static_cast<const char *>(data);
    if (wyr_check_string(name, text, static_cast<int32_t>(len)) != 0) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: host data sanity failed\n", fn);
        return ST_BAD_PARAM;
    }
    wyr_host_rec_t rec{vmk_PortsetName(ps), text, len};
    if (wyr_call_host_state_hook(2, &rec) != 0) return ST_FAILURE;
    auto *copy = static_cast<char *>(vmk_HeapAlloc(heap, 256));
    if (copy == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_NO_MEMORY %s: Heap alloc failed for helper argument \n", fn);
        return VMK_OK;
    }
    snprintf(copy, 256, "%s", vmk_PortsetName(ps));
    if (wyr_submit_helper_request(wyr_portset_notify_helper, copy, fn) != 0) vmk_HeapFree(heap, copy);
    return VMK_OK;
}

VMK_ReturnStatus host_data_config_clear(vmk_Portset *ps, const char *name)
{
    if (ps == nullptr || name == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s bad args\n", "wyr_dvs_host_data_config_clear");
        return ST_BAD_PARAM;
    }
    return VMK_OK;
}

VMK_ReturnStatus uplink_set(vmk_Portset *ps, const char *name, const void *data, uint32_t len, uint32_t flags)
{
    const char *fn = "wyr_dvs_switch_uplink_set";
    if (ps == nullptr || name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args\n", fn);
        return ST_BAD_PARAM;
    }
    DP_LOG(DBG_TRACE, "%s: (ps %s, name %s, len %d, flags 0x%x)\n", fn, vmk_PortsetName(ps), name, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus uplink_clear(vmk_Portset *ps, const char *name)
{
    if (ps == nullptr || name == nullptr) {
        DP_LOG(DBG_TRACE, "%s: bad args\n", "wyr_dvs_switch_uplink_clear");
        return ST_BAD_PARAM;
    }
    return VMK_OK;
}

VMK_ReturnStatus proxy_state_set(const char *ps_name, void *, const uint32_t *state)
{
    const char *fn = "wyr_dvs_host_proxy_state_set";
    if (state == nullptr) return VMK_OK;
    if (*state == 1) DP_LOG(DBG_TRACE, "%s: psName %s Portset deactivate case\n", fn, ps_name);
    if (*state == 2) DP_LOG(DBG_TRACE, "%s: psName %s Portset HotSwap case\n", fn, ps_name);
    return VMK_OK;
}

// ---- Port callbacks ------------------------------------------------------------------------------

void put_le(uint8_t *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t get_le64(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

VMK_ReturnStatus empty_get(void *, vmk_PortID, const char *name, void *data, uint32_t, uint32_t)
{
    return name != nullptr && data != nullptr ? VMK_OK : ST_BAD_PARAM;
}

vmk_Bool never_poll(void *, vmk_PortID, const char *, uint32_t *) { return VMK_FALSE; }

VMK_ReturnStatus show_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len, uint32_t flags)
{
    const char *fn = "wyr_dvs_port_show_set";
    if (name == nullptr || data == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s Bad arg(portId %d, name %p data %p)\n", fn, port,
               static_cast<const void *>(name), data);
        return ST_BAD_PARAM;
    }
    DP_LOG(DBG_TRACE, "%s(portId %d, name %s, len %d, flags 0x%x)\n", fn, port, name, len, flags);
    return VMK_OK;
}

VMK_ReturnStatus status_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len, uint32_t flags)
{
    if (name == nullptr || data == nullptr || len != kStatusLen) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s(portId %d, name %s, len %d, flags 0x%x status 0x%lx)\n", "wyr_dvs_port_status_set", port,
           name, len, flags, static_cast<unsigned long>(get_le64(static_cast<const uint8_t *>(data))));
    return VMK_OK;
}

// {flags u64, reserved u64, port id u32, text char[80]} in the host's order.
VMK_ReturnStatus status_get(void *, vmk_PortID port, const char *name, void *data, uint32_t len, uint32_t flags)
{
    if (name == nullptr || data == nullptr || len != kStatusLen) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s(portId %d, name %s, len %d, flags 0x%x)\n", "wyr_dvs_port_status_get", port, name, len,
           flags);
    auto *p = static_cast<uint8_t *>(data);
    uint64_t status_flags = 3;
    uint32_t admin = 0, link = 0;
    bool asked = wyr_call_port_status_hook(port, &admin, &link);
    if (asked) {
        char *text = reinterpret_cast<char *>(p + 20);
        memset(text, 0, 80);
        if (admin == 2) {
            status_flags |= 4;
            snprintf(text, 80, "%s", "Port blocked by admin");
        }
    }
    put_le(p, status_flags, 8);
    put_le(p + 8, 0, 8);
    put_le(p + 16, port, 4);
    return VMK_OK;
}

vmk_Bool status_poll(void *, vmk_PortID, const char *name, uint32_t *len)
{
    if (name == nullptr || len == nullptr) return VMK_FALSE;
    *len = kStatusLen;
    return VMK_TRUE;
}

VMK_ReturnStatus vlan_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len, uint32_t flags)
{
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s: portId %d, name %s, len %d, flags 0x%x\n", "wyr_dvs_port_vlan_set", port, name, len, flags);
    return VMK_OK;
}

// A port-data get into the host's buffer: 0, or 0xbad0007 when the hook fails.
VMK_ReturnStatus data_get(uint32_t op, vmk_PortID port, void *data, uint32_t len)
{
    uint32_t n = len;
    return wyr_call_port_data_hook(op, port, data, &n) == 0 ? VMK_OK : ST_BAD_PARAM;
}

VMK_ReturnStatus vlan_get(void *, vmk_PortID port, const char *name, void *data, uint32_t len, uint32_t)
{
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    return data_get(10, port, data, len);
}

vmk_Bool vlan_poll(void *, vmk_PortID port, const char *name, uint32_t *len)
{
    if (name == nullptr || len == nullptr) return VMK_FALSE;
    uint32_t n = 0;
    if (wyr_call_port_data_hook(9, port, nullptr, &n) != 0) return VMK_FALSE;
    *len = n;
    return VMK_TRUE;
}

VMK_ReturnStatus stats_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len, uint32_t)
{
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    uint32_t n = len;
    return wyr_call_port_data_hook(12, port, const_cast<void *>(data), &n) == 0 ? VMK_OK : ST_BAD_PARAM;
}

VMK_ReturnStatus stats_get(void *, vmk_PortID port, const char *name, void *data, uint32_t len, uint32_t)
{
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    return data_get(11, port, data, len);
}

vmk_Bool stats_poll(void *, vmk_PortID, const char *name, uint32_t *len)
{
    if (name == nullptr || len == nullptr) return VMK_FALSE;
    *len = kStatsLen;
    return VMK_TRUE;
}

VMK_ReturnStatus connectid_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len,
                               uint32_t flags)
{
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s (portId %d, name %s, len %d, flags 0x%x)\n", "wyr_dvs_port_connectid_set", port, name, len,
           flags);
    return VMK_OK;
}

VMK_ReturnStatus connectid_get(void *, vmk_PortID port, const char *name, void *data, uint32_t len, uint32_t flags)
{
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s: (portId %d, name %s, len %d, flags 0x%x)\n", "wyr_dvs_port_connectid_get", port, name, len,
           flags);
    return VMK_OK;
}

vmk_Bool connectid_poll(void *, vmk_PortID port, const char *name, uint32_t *)
{
    DP_LOG(DBG_TRACE, "%s: (portId %d, name %s)\n", "wyr_dvs_port_connectid_poll", port, name != nullptr ? name : "");
    return VMK_FALSE;
}

VMK_ReturnStatus pgname_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len, uint32_t flags)
{
    const char *fn = "wyr_dvs_port_pgname_set";
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    const char *text = static_cast<const char *>(data);
    DP_LOG(DBG_TRACE, "%s: portId %d, name %s, len %d, flags 0x%x\n", fn, port, name, len, flags);
    if (wyr_check_string("pgName", text, static_cast<int32_t>(len)) != 0) {
        DP_LOG(DBG_TRACE, "%s: Bad port group name\n", fn);
    } else {
        DP_LOG(DBG_TRACE, "%s: Port group ID %s\n", fn, text);
        DP_LOG(DBG_TRACE, "%s: port OK\n", fn);
        DP_LOG(DBG_TRACE, "%s: dvsPortHdl OK\n", fn);
        DP_LOG(DBG_TRACE, "%s: pg not null\n", fn);
    }
    // Never beyond the value: the check within 81 bytes stops at its length.
    if (wyr_check_string("port group name", text, static_cast<int32_t>(len < 81 ? len : 81)) != 0)
        DP_LOG(DBG_TRACE, "%s: Bad port group name\n", fn);
    bool marked = wyr_lock_port(port, HDL_MUTABLE) != 0;
    wyr_port_state_t rec{};
    rec.port_id = port;
    uint32_t type = 2;
    wyr_get_port_type(port, &type);
    rec.port_type = type;
    size_t n = strnlen(text, len < 79 ? len : 79);
    memcpy(rec.pg_name, text, n);
    VMK_ReturnStatus answer = VMK_OK;
    if (wyr_call_port_state_hook(4, &rec) != 0) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Could not set pgname for port id %d to (%s)\n", fn, port,
               rec.pg_name);
        answer = ST_FAILURE;
    }
    if (marked) wyr_unlock_port(port);
    return answer;
}

VMK_ReturnStatus ifindex_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len, uint32_t flags)
{
    const char *fn = "wyr_dvs_port_ifindex_set";
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s(portId %d, name %s, len %d, flags 0x%x)\n", fn, port, name, len, flags);
    if (len == 0) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s : Invalid Parameter received\n", fn);
        return ST_BAD_PARAM;
    }
    if (wyr_check_string("port ifindex", static_cast<const char *>(data), static_cast<int32_t>(len)) != 0) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Bad port ifindex for portID %d\n", fn, port);
        return ST_BAD_PARAM;
    }
    uint32_t n = len;
    return wyr_call_port_data_hook(2, port, const_cast<void *>(data), &n) == 0 ? VMK_OK : ST_BAD_PARAM;
}

VMK_ReturnStatus tlv_get(uint32_t op, const char *fn, const char *err, vmk_PortID port, const char *name, void *data,
                         uint32_t len, uint32_t flags)
{
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s: portId %d, name %s, len %d, flags 0x%x\n", fn, port, name, len, flags);
    if (len == 0) {
        DP_LOG(DBG_ERR, err, fn);
        return ST_BAD_PARAM;
    }
    return data_get(op, port, data, len);
}

vmk_Bool tlv_poll(uint32_t op, const char *fn, vmk_PortID port, const char *name, uint32_t *len)
{
    if (name == nullptr || len == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: Invalid Parameter received\n", fn);
        return VMK_FALSE;
    }
    DP_LOG(DBG_TRACE, "%s(portId %d, name %s)\n", fn, port, name);
    return wyr_call_port_data_hook(op, port, nullptr, len) == 0 ? VMK_TRUE : VMK_FALSE;
}

VMK_ReturnStatus ifindex_get(void *, vmk_PortID port, const char *name, void *data, uint32_t len, uint32_t flags)
{
    return tlv_get(1, "wyr_dvs_port_ifindex_get", "PLFMESX_INV_PARAMS %s: Invalid Parameter received\n", port, name,
                   data, len, flags);
}

vmk_Bool ifindex_poll(void *, vmk_PortID port, const char *name, uint32_t *len)
{
    return tlv_poll(0, "wyr_dvs_port_ifindex_poll", port, name, len);
}

VMK_ReturnStatus port_config_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len,
                                 uint32_t flags)
{
    const char *fn = "wyr_dvs_port_config_set";
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s(portId %d, name %s, len %d, flags 0x%x)\n", fn, port, name, len, flags);
    if (len == 0) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: Invalid Parameter received\n", fn);
        return ST_BAD_PARAM;
    }
    if (wyr_check_string(name, static_cast<const char *>(data), static_cast<int32_t>(len)) != 0)
        DP_LOG(DBG_TRACE, "%s: Bad port config for portID %d\n", fn, port);
    uint32_t n = len;
    wyr_call_port_data_hook(5, port, const_cast<void *>(data), &n);
    return VMK_OK;
}

VMK_ReturnStatus port_config_get(void *, vmk_PortID port, const char *name, void *data, uint32_t len, uint32_t flags)
{
    return tlv_get(4, "wyr_dvs_port_config_get", "PLFMESX_INV_PARAMS %s: Invalid Parameter received\n", port, name,
                   data, len, flags);
}

vmk_Bool port_config_poll(void *, vmk_PortID port, const char *name, uint32_t *len)
{
    return tlv_poll(3, "wyr_dvs_port_config_poll", port, name, len);
}

VMK_ReturnStatus port_state_set(void *, vmk_PortID port, const char *name, const void *data, uint32_t len,
                                uint32_t flags)
{
    const char *fn = "wyr_dvs_port_state_set";
    if (name == nullptr || data == nullptr) return ST_BAD_PARAM;
    DP_LOG(DBG_TRACE, "%s(portId %d, name %s, len %d, flags 0x%x)\n", fn, port, name, len, flags);
    if (len == 0) {
        DP_LOG(DBG_TRACE, "%s : Invalid Parameter received\n", fn);
        return ST_BAD_PARAM;
    }
    if (wyr_check_string("port state", static_cast<const char *>(data), static_cast<int32_t>(len)) != 0)
        DP_LOG(DBG_TRACE, "%s: Bad port state for portID %d\n", fn, port);
    uint32_t n = len;
    wyr_call_port_data_hook(8, port, const_cast<void *>(data), &n);
    return VMK_OK;
}

VMK_ReturnStatus port_state_get(void *, vmk_PortID port, const char *name, void *data, uint32_t len, uint32_t flags)
{
    return tlv_get(7, "wyr_dvs_port_state_get", "PLFMESX_INV_PARMS %s: Invalid Parameter received\n", port, name,
                   data, len, flags);
}

vmk_Bool port_state_poll(void *, vmk_PortID port, const char *name, uint32_t *len)
{
    return tlv_poll(6, "wyr_dvs_port_state_poll", port, name, len);
}

// ---- The table --------------------------------------------------------------------------------------

enum Scope { SW, PORT, VOLATILE };

const vmk_DVSPropSwitchOps kDomain = {domain_set, nullptr, domain_clear, nullptr};
const vmk_DVSPropSwitchOps kConfig = {config_set, nullptr, config_clear, nullptr};
const vmk_DVSPropSwitchOps kAlias = {alias_set, nullptr, accept_clear, nullptr};
const vmk_DVSPropSwitchOps kProxy = {proxy_set, nullptr, accept_clear, nullptr};
const vmk_DVSPropSwitchOps kHostStateOps = {host_config_set, nullptr, host_config_clear, nullptr};
const vmk_DVSPropSwitchOps kHostConfig = {host_data_config_set, nullptr, host_data_config_clear, nullptr};
const vmk_DVSPropSwitchOps kUplinks = {uplink_set, nullptr, uplink_clear, nullptr};
const vmk_DVSPropSwitchOps kProxyState = {nullptr, proxy_state_set, accept_clear, nullptr};
const vmk_DVSPropPortOps kShow = {show_set, empty_get, never_poll, nullptr};
const vmk_DVSPropPortOps kStatus = {status_set, status_get, status_poll, nullptr};
const vmk_DVSPropPortOps kVlan = {vlan_set, vlan_get, vlan_poll, nullptr};
const vmk_DVSPropPortOps kStats = {stats_set, stats_get, stats_poll, nullptr};
const vmk_DVSPropPortOps kConnectId = {connectid_set, connectid_get, connectid_poll, nullptr};
const vmk_DVSPropPortOps kPgName = {pgname_set, empty_get, never_poll, nullptr};
const vmk_DVSPropPortOps kIfindex = {ifindex_set, ifindex_get, ifindex_poll, nullptr};
const vmk_DVSPropPortOps kPortConfig = {port_config_set, port_config_get, port_config_poll, nullptr};
const vmk_DVSPropPortOps kPortState = {port_state_set, port_state_get, port_state_poll, nullptr};

struct Row {
    const char *name;
    Scope scope;
    const vmk_DVSPropSwitchOps *sw;
    const vmk_DVSPropPortOps *port;
    const char *failed;       // the extra warning of a refused registration
    const char *registered;   // the trace of a registration
};

const Row kRows[] = {
    {"com.velmora.wyr.switch.domain", SW, &kDomain, nullptr, nullptr, nullptr},
    {"com.velmora.wyr.switch.config", SW, &kConfig, nullptr, nullptr, nullptr},
    {"com.vmware.common.alias", SW, &kAlias, nullptr, nullptr, nullptr},
    {"com.vmware.common.host.portset", SW, &kProxy, nullptr, nullptr, nullptr},
    {"com.velmora.wyr.host.state", SW, &kHostStateOps, nullptr, nullptr, nullptr},
    {"com.velmora.wyr.host.config", SW, &kHostConfig, nullptr, nullptr, nullptr},
    {"com.vmware.common.uplinkPorts", SW, &kUplinks, nullptr, nullptr, nullptr},
    {"com.velmora.wyr.port.show", PORT, nullptr, &kShow, nullptr, nullptr},
    {"com.vmware.common.port.volatile.status", PORT, nullptr, &kStatus, nullptr, nullptr},
    {"com.vmware.common.port.volatile.vlan", PORT, nullptr, &kVlan, nullptr, nullptr},
    {"com.vmware.common.port.statistics", PORT, nullptr, &kStats, nullptr, nullptr},
    {"com.vmware.common.port.connectid", PORT, nullptr, &kConnectId, nullptr, nullptr},
    {"com.vmware.common.port.portgroupid", PORT, nullptr, &kPgName, nullptr, nullptr},
    {"com.velmora.wyr.port.config", PORT, nullptr, &kIfindex, "PLFMESX_INTERNAL_WARN %s: Failed registering portIfindex.\n",
     "%s: Registered ifindex prop.\n"},
    {"com.velmora.wyr.port.config-tlv", PORT, nullptr, &kPortConfig,
     "PLFMESX_INTERNAL_WARN %s: Failed registering portConfig.\n", "%s: Registered portConfig prop.\n"},
    {"com.velmora.wyr.port.state-tlv", PORT, nullptr, &kPortState,
     "PLFMESX_INTERNAL_WARN %s: Failed registering portState.\n", "%s: Registered state prop.\n"},
    {"com.velmora.wyr.uplink.config-tlv", PORT, nullptr, &kPortConfig,
     "PLFMESX_INTERNAL_WARN %s: Failed reg uplink portConfig.\n", "%s: Registered uplink portConfig prop.\n"},
    {"com.vmware.common.host.portset.volatile.state", VOLATILE, &kProxyState, nullptr,
     "PLFMESX_INTERNAL_WARN %s: Failed registering hostProxyState.\n", "%s: Registered hostProxyState prop.\n"},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];
static_assert(kRowCount == 18, "eighteen names");

vmk_DVSPropHandle g_handles[kRowCount];

}  // namespace

void dvsprop_reset(void)
{
    for (vmk_DVSPropHandle &h : g_handles) h = nullptr;
    g_proxy_name[0] = '\0';
    g_switch_uuid[0] = '\0';
}

}  // namespace rq9v

using namespace rq9v;

// ---- Registration -----------------------------------------------------------------------------

int wyr_register_dvs_props(void *portset)
{
    auto *ps = static_cast<vmk_Portset *>(portset);
    if (ps == nullptr || vmk_PortsetName(ps) == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INV_PARAMS %s: bad args\n", __func__);
        return -1;
    }
    dvsprop_reset();
    const char *ps_name = vmk_PortsetName(ps);
    for (size_t i = 0; i < kRowCount; i++) {
        const Row &r = kRows[i];
        VMK_ReturnStatus st = r.scope == PORT
                                  ? vmk_DVSPropRegisterPort(ps_name, r.name, r.port, &g_handles[i])
                                  : vmk_DVSPropRegisterSwitch(ps_name, r.name, r.sw,
                                                              r.scope == VOLATILE ? VMK_TRUE : VMK_FALSE, &g_handles[i]);
        if (st != VMK_OK) {
            g_handles[i] = nullptr;
            DP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to register %s. Error: %s\n", __func__, r.name,
                   vmk_StatusToString(st));
            if (r.failed != nullptr) DP_LOG(DBG_ERR, r.failed, __func__);
            wyr_unregister_dvs_props();
            return -1;
        }
        if (r.registered != nullptr) DP_LOG(DBG_TRACE, r.registered, __func__);
    }
    DP_LOG(DBG_TRACE, "%s: wyr_register_dvs_props succeeded\n", __func__);
    return 0;
}

void wyr_unregister_dvs_props(void)
{
    for (int pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < kRowCount; i++) {
            bool port = kRows[i].scope == PORT;
            if (port != (pass == 0) || g_handles[i] == nullptr) continue;
            vmk_DVSPropUnregister(g_handles[i]);
            g_handles[i] = nullptr;
        }
    }
    g_proxy_name[0] = '\0';
    g_switch_uuid[0] = '\0';
    DP_LOG(DBG_TRACE, "%s: wyr_unregister_dvs_props succeeded\n", __func__);
}

int wyr_check_string(const char *label, const char *text, int32_t len)
{
    if (text != nullptr && len > 0 && memchr(text, '\0', static_cast<size_t>(len)) != nullptr) return 0;
    DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Non-terminated string %s\n", __func__, label != nullptr ? label : "");
    return -1;
}

// ---- Stored values ------------------------------------------------------------------------------

int wyr_read_port_config(const char *context, uint32_t port, char *buf, int32_t max)
{
    if (context == nullptr || buf == nullptr || max < 1) return -1;
    DP_LOG(DBG_TRACE, "%s: Entered - maxdatalen (%d) \n", __func__, max);
    const char *dv = wyr_get_dvportid(port);
    if (dv == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Failed getting dvPortId\n", __func__);
        return -1;
    }
    DP_LOG(DBG_TRACE, "%s: Found UUID %s\n", __func__, g_switch_uuid);
    uint32_t expect = static_cast<uint32_t>(max) < kPortConfigMax ? static_cast<uint32_t>(max) : kPortConfigMax;
    // Read aside: the caller's buffer changes only once the value is good.
    auto *stage = static_cast<char *>(vmk_HeapAlloc(heap, expect));
    if (stage == nullptr) return -1;
    uint32_t len = 0;
    if (vmk_DVSPortPropGet(context, dv, kPortConfigTlv, stage, expect, &len) != VMK_OK) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Failed to retriev port data\n", __func__);
        vmk_HeapFree(heap, stage);
        return -1;
    }
    DP_LOG(DBG_TRACE, "%s: Retrieved data (%p) len (%d)\n", __func__, static_cast<void *>(stage), len);
    if (len != expect) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: data len invalid, exp(%d) rcvd(%d)\n", __func__, expect, len);
        vmk_HeapFree(heap, stage);
        return -1;
    }
    memcpy(buf, stage, len);
    vmk_HeapFree(heap, stage);
    return static_cast<int>(len);
}

int wyr_write_port_config(const char *context, uint32_t port, const char *text, int32_t len)
{
    DP_LOG(DBG_TRACE, "%s: Entered\n", __func__);
    if (text == nullptr || context == nullptr || len < 1) return -1;
    // Terminated within the caller's length: nothing past it is read.
    if (wyr_check_string(kPortConfigTlv, text, len) != 0) return -1;
    const char *dv = wyr_get_dvportid(port);
    if (dv == nullptr) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Failed getting dvPortId\n", __func__);
        return -1;
    }
    DP_LOG(DBG_TRACE, "%s: Writing port config %s\n", __func__, text);
    DP_LOG(DBG_TRACE, "%s: Found UUID %s\n", __func__, g_switch_uuid);
    VMK_ReturnStatus st = vmk_DVSPortPropSet(context, dv, kPortConfigTlv, text, static_cast<uint32_t>(len));
    if (st != VMK_OK) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_WARN %s: Failed to save port cfg. Error: %s\n", __func__,
               vmk_StatusToString(st));
        return -1;
    }
    return 0;
}

int wyr_read_host_config(const char *prop, const char *switch_name, char *buf, int32_t len)
{
    if (prop == nullptr || switch_name == nullptr || buf == nullptr || len < 1) return -1;
    uint32_t usable = static_cast<uint32_t>(len);
    if (strcmp(prop, kHostState) == 0 && usable > kTextMax) usable = kTextMax;
    DP_LOG(DBG_TRACE, "%s: Found UUID %s\n", __func__, g_switch_uuid);
    auto *stage = static_cast<char *>(vmk_HeapAlloc(heap, usable));
    if (stage == nullptr) return -1;
    uint32_t host_len = 0;
    VMK_ReturnStatus st = vmk_DVSHostPropGet(switch_name, prop, stage, usable, &host_len);
    if (st != VMK_OK) {
        DP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to read host cfg for %s. Error: %s\n", __func__, prop,
               vmk_StatusToString(st));
        vmk_HeapFree(heap, stage);
        return -1;
    }
    DP_LOG(DBG_TRACE, "%s: Host data length prop (%s) : %d ptr %p\n", __func__, prop, host_len,
           static_cast<void *>(stage));
    if (host_len > usable) {
        DP_LOG(DBG_ERR, "PLFMESX_INTERNAL_ERR %s: Host data len too large for prop %s\n", __func__, prop);
        vmk_HeapFree(heap, stage);
        return -1;
    }
    if (host_len > 0) {
        if (wyr_check_string(prop, stage, static_cast<int32_t>(host_len)) != 0) {
            vmk_HeapFree(heap, stage);
            return -1;
        }
        strncpy(buf, stage, usable - 1);
        buf[usable - 1] = '\0';
    }
    vmk_HeapFree(heap, stage);
    DP_LOG(DBG_TRACE, "%s: Read %d bytes from host data for %s\n", __func__, host_len, prop);
    return static_cast<int>(host_len);
}

int wyr_write_host_config(const char *prop, const char *switch_name, const char *text, int32_t len)
{
    if (prop == nullptr || switch_name == nullptr || text == nullptr || len < 1) return -1;
    if (wyr_check_string(prop, text, len) != 0) return -1;
    DP_LOG(DBG_TRACE, "%s: Writing host config %s for %s\n", __func__, text, prop);
    DP_LOG(DBG_TRACE, "%s: Using switchname %s datalen - %u\n", __func__, switch_name, static_cast<uint32_t>(len));
    VMK_ReturnStatus st = vmk_DVSHostPropSet(switch_name, prop, text, static_cast<uint32_t>(len));
    if (st != VMK_OK) {
        DP_LOG(DBG_ERR, "PLFMESX_VMW_ERR %s: Failed to save host cfg for %s. Error: %s\n", __func__, prop,
               vmk_StatusToString(st));
        return -1;
    }
    return 0;
}

int wyr_seed_prop(const char *name, uint32_t port, const void *value, uint32_t len)
{
    if (name == nullptr) return 0;
    uint32_t have = 0;
    VMK_ReturnStatus st = vmk_DVSPortCacheGet(port, name, nullptr, 0, &have);
    if (st == VMK_OK) {
        DP_LOG(DBG_TRACE, "POD %s for portID %x is present\n", name, port);
    } else if (st == VMK_NOT_FOUND) {
        DP_LOG(DBG_TRACE, "seeding POD %s for portID %x\n", name, port);
        if (vmk_DVSPortCacheSet(port, name, value, len) != VMK_OK)
            DP_LOG(DBG_TRACE, "Could not seed %s for portID %x \n", name, port);
    } else {
        DP_LOG(DBG_TRACE, "Could not get %s for portID %x \n", name, port);
    }
    return 0;
}

uint32_t wyr_switch_uuid(char *buf)
{
    if (buf == nullptr) return ST_FAILURE;
    size_t n = strnlen(g_switch_uuid, 47);
    memcpy(buf, g_switch_uuid, n);
    buf[n] = '\0';
    return 0;
}
