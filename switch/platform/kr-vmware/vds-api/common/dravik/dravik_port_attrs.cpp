// What the module keeps per host port beside the port tables: iSCSI pinning
// of the host profile, converged-adapter marks, the opaque-data sequence and
// property flags and the change notices, an uplink's internal speed and
// duplex, port-group names, the IP query, forwarding VLAN ranges and the seed
// of a new port's host properties.
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "krporttable.h"
#include "rq9v.h"
#include "krbd.h"
#include "krlog_ring.h"
#include "krportvlan.h"

#define ATTR_ERR(...) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, __VA_ARGS__)
#define ATTR_WARN(...) KR_LOG(kr_debug_print_dravik, KR_LVL_WARNING, __VA_ARGS__)
#define ATTR_INFO(...) KR_LOG(kr_debug_print_dravik, KR_LVL_INFO, __VA_ARGS__)
#define ATTR_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)

kr_iscsi_pinning_t iscsi_pinn_info;
char kr_morrin_wadus[KR_MORRIN_WADUS][KR_NIC_NAME_SIZE];
uint8_t kr_pod_seq_flag[KR_VETH_PORTS];
uint8_t kr_port_prop_flag[KR_VETH_PORTS][4];

namespace {

bool is_virtual_ltl(uint32_t ltl) { return ltl >= KR_LTL_VIRT_FIRST && ltl <= KR_LTL_VIRT_LAST; }
bool is_physical_ltl(uint32_t ltl) { return ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST; }

kr_phys_port_entry_t *phys_in_use_by_id(uint32_t port_id, uint32_t *slot)
{
    for (uint32_t i = 0; i < KR_PHYS_PORTS; i++) {
        if (kr_phys_port_table[i].in_use == 1 && kr_phys_port_table[i].port_id == port_id) {
            *slot = i;
            return &kr_phys_port_table[i];
        }
    }
    return nullptr;
}

// A NIC name as the converged-adapter operations take it: present and at most
// 63 characters within the caller's length.
bool nic_name_from_call(const void *buf, const uint32_t *len, char out[KR_NIC_NAME_SIZE])
{
    if (buf == nullptr || len == nullptr) return false;
    const char *text = static_cast<const char *>(buf);
    size_t n = strnlen(text, *len);
    if (n == 0 || n > KR_NIC_NAME_SIZE - 1) return false;
    memcpy(out, text, n);
    memset(out + n, 0, KR_NIC_NAME_SIZE - n);
    return true;
}

// The converged-adapter operations' first line: the name as far as the
// caller's length and 64 characters reach.
void trace_call(const char *fn, const void *buf, const uint32_t *len)
{
    uint32_t n = 0;
    if (buf != nullptr && len != nullptr) n = (uint32_t)strnlen(static_cast<const char *>(buf), *len < 64 ? *len : 64);
    ATTR_TRACE("%s: nic %.*s length %d\n", fn, (int)n, buf != nullptr ? static_cast<const char *>(buf) : "",
               len != nullptr ? (int)*len : 0);
}

}  // namespace

// ---- iSCSI pinning of the host profile ------------------------------------------------------------------

int kr_set_hostprof_iscsipinning(uint32_t, const void *buf)
{
    if (buf == nullptr) return 2;
    const uint8_t *rec = static_cast<const uint8_t *>(buf);
    uint32_t count = kr_get_le32(rec);
    if (count < 1 || count > KR_ISCSI_PINNING_MAX) {
        ATTR_ERR("%s: Invalid HostProfile Iscsi PinnInfo \n", __func__);
        return 1;
    }
    for (uint32_t i = 0; i < count; i++) {
        iscsi_pinn_info.vmk[i] = rec[4 + i];
        iscsi_pinn_info.vmnic[i] = rec[4 + KR_ISCSI_PINNING_MAX + i];
        ATTR_INFO("%s vmk%d mapped to vmnic%d\n", __func__, (int)iscsi_pinn_info.vmk[i], (int)iscsi_pinn_info.vmnic[i]);
    }
    iscsi_pinn_info.count = count;
    return 0;
}

// ---- Opaque-data flags and change notices -----------------------------------------------------------------

uint32_t kr_platform_notify_pod_change(uint32_t ltl, uint32_t, uint32_t kind)
{
    ATTR_TRACE("%s: called for ltl %d\n", __func__, (int)ltl);
    uint32_t *flags;
    uint32_t slot;
    if (is_virtual_ltl(ltl)) {
        slot = ltl - KR_VETH_LTL_BASE;
        flags = kr_veth_port_table[slot].change_notify;
    } else if (is_physical_ltl(ltl)) {
        slot = ltl - KR_PHYS_LTL_BASE;
        flags = kr_phys_port_table[slot].change_notify;
    } else {
        return KR_HOST_FAIL;
    }
    // Set by the data path's threads (the IP database's learners at once),
    // taken by the host's opaque-data reads: a relaxed atomic word.
    if (kind < 4) __atomic_store_n(&flags[kind], 1u, __ATOMIC_RELAXED);
    ATTR_TRACE("%s: setting notfy for ltl %d port %d\n", __func__, (int)ltl, (int)slot);
    return 0;
}

void wyr_set_pod_seq_flag(uint32_t ltl, uint32_t value)
{
    ATTR_TRACE("%s: ltl - %u value - %u \n", __func__, ltl, value);
    if (!is_virtual_ltl(ltl)) {
        ATTR_TRACE("%s: ltl %d not virtual\n", __func__, (int)ltl);
        return;
    }
    uint8_t &flag = kr_pod_seq_flag[ltl - KR_VETH_LTL_BASE];
    if (value == 1 && flag >= 2) ATTR_ERR("%s: POD set call seen after state %u for ltl %u \n", __func__, flag, ltl);
    flag = (uint8_t)value;
}

void wyr_clear_pod_seq_flag(uint32_t ltl)
{
    ATTR_TRACE("%s: Clearing the POD seq flag for ltl %u\n", __func__, ltl);
    if (is_virtual_ltl(ltl)) kr_pod_seq_flag[ltl - KR_VETH_LTL_BASE] = 0;
}

void wyr_set_port_prop_flag(uint32_t ltl, uint32_t prop, uint32_t value)
{
    if (KR_ASSERT_FAILS(value == 0 || value == 1)) {
        ATTR_WARN("%s: Bad value %d for ltl %d prop %d\n", __func__, (int)value, (int)ltl, (int)prop);
        return;
    }
    if (!is_virtual_ltl(ltl)) {
        ATTR_TRACE("%s: ltl %d not virtual\n", __func__, (int)ltl);
        return;
    }
    uint32_t virt = ltl - KR_VETH_LTL_BASE;
    if (prop >= 4) {
        ATTR_WARN("%s: ignoring ltl %d virt_lltl %d prop %d\n", __func__, (int)ltl, (int)virt, (int)prop);
        return;
    }
    kr_port_prop_flag[virt][prop] = (uint8_t)value;
}

// ---- An uplink's internal speed and duplex ------------------------------------------------------------------

static uint32_t set_internal(uint32_t port_id, uint32_t value, bool speed, const char *fn)
{
    uint32_t slot;
    kr_phys_port_entry_t *e = phys_in_use_by_id(port_id, &slot);
    if (e == nullptr) {
        ATTR_ERR("%s: Cannot find physical port\n", fn);
        return KR_HOST_FAIL;
    }
    ATTR_TRACE("%s: port %u speed %u \n", fn, slot, value);
    kr_word_set(speed ? e->speed : e->duplex, value);
    return 0;
}

uint32_t wyr_set_internal_port_duplex(uint32_t port_id, uint32_t duplex)
{
    return set_internal(port_id, duplex, false, __func__);
}

uint32_t wyr_set_internal_port_speed(uint32_t port_id, uint32_t speed)
{
    return set_internal(port_id, speed, true, __func__);
}

// ---- Port groups and the layer-2 ARP port ---------------------------------------------------------------------

uint32_t dravik_get_l2arp_ltl(void)
{
    const kr_veth_plessor_entry_t &r = kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 1];
    return r.in_use == 1 && r.ltl == KR_ARP_PLESSOR_LTL ? KR_ARP_PLESSOR_LTL : 0;
}

void kr_get_pg_name(uint32_t ltl, char *buf, uint32_t size)
{
    if (buf == nullptr || size == 0) return;
    const char *name = nullptr;
    if (is_virtual_ltl(ltl)) {
        for (int32_t i = 0; i < kr_max_veth_ports && name == nullptr; i++)
            if (kr_veth_port_table[i].in_use == 1 && kr_veth_port_table[i].ltl == ltl) name = kr_veth_port_table[i].pg_name;
    } else if (is_physical_ltl(ltl)) {
        for (const kr_phys_port_entry_t &e : kr_phys_port_table)
            if (e.in_use == 1 && e.ltl == ltl) {
                name = e.pg_name;
                break;
            }
    } else if (ltl >= KR_LTL_L2DEV_FIRST && ltl <= KR_LTL_ARP) {
        for (const kr_veth_plessor_entry_t &r : kr_veth_plessor_table)
            if (r.in_use == 1 && r.ltl == ltl) {
                name = r.pg_name;
                break;
            }
    } else if (kr_veth_vns_plessor.in_use == 1 && kr_veth_vns_plessor.ltl == ltl) {
        name = kr_veth_vns_plessor.pg_name;
    }
    if (name == nullptr) return;
    size_t n = strnlen(name, KR_PG_NAME_SIZE);
    if (n > size - 1) n = size - 1;
    memcpy(buf, name, n);
    buf[n] = 0;
    buf[size - 1] = 0;
}

uint32_t kr_platform_get_pg_name(uint32_t port_id, char *buf)
{
    if (buf == nullptr) return KR_HOST_FAIL;
    const char *name = nullptr;
    for (const kr_phys_port_entry_t &e : kr_phys_port_table)
        if (e.port_id == port_id) {
            name = e.pg_name;
            break;
        }
    for (int32_t i = 0; i < KR_MAX_VETH_PORTS_LIMIT && name == nullptr; i++)
        if (kr_veth_port_table[i].port_id == port_id) name = kr_veth_port_table[i].pg_name;
    for (uint32_t i = 0; i < KR_VETH_PLESSOR_PORTS && name == nullptr; i++)
        if (kr_veth_plessor_table[i].port_id == port_id) name = kr_veth_plessor_table[i].pg_name;
    if (name == nullptr) return KR_HOST_FAIL;
    memcpy(buf, name, KR_PG_NAME_SIZE);
    return 0;
}

// ---- Converged adapters ---------------------------------------------------------------------------------------

uint32_t kr_is_port_morrin_wadu(const char *nic_name)
{
    if (nic_name == nullptr) return 0;
    for (const char *slot : kr_morrin_wadus)
        if (slot[0] != 0 && strncmp(slot, nic_name, KR_NIC_NAME_SIZE) == 0) return 1;
    return 0;
}

uint32_t kr_phys_port_update_morrin_wadu(uint32_t ltl, const char *nic_name, const uint32_t *value)
{
    ATTR_TRACE("%s: ltl %d nic %s morrin_wadu %d\n", __func__, (int)ltl, nic_name != nullptr ? nic_name : "0",
               value != nullptr ? (int)*value : 0);
    if (value == nullptr) return 2;
    kr_phys_port_entry_t *e = nullptr;
    for (kr_phys_port_entry_t &p : kr_phys_port_table)
        if (p.in_use == 1 && p.ltl == ltl) {
            e = &p;
            break;
        }
    if (e == nullptr) return 1;
    if (*value != 0 && nic_name == nullptr) return 1;
    e->morrin_wadu = *value != 0 && kr_is_port_morrin_wadu(nic_name) ? 1 : 0;
    return 0;
}

int kr_set_port_morrin_wadu(uint32_t, const void *buf, uint32_t *len)
{
    char name[KR_NIC_NAME_SIZE];
    trace_call(__func__, buf, len);
    if (!nic_name_from_call(buf, len, name)) return 2;
    if (kr_is_port_morrin_wadu(name)) return 0;
    for (char *slot : kr_morrin_wadus) {
        if (slot[0] != 0) continue;
        memcpy(slot, name, KR_NIC_NAME_SIZE);
        return 0;
    }
    return 1;
}

int kr_clear_port_morrin_wadu(uint32_t, const void *buf, uint32_t *len)
{
    char name[KR_NIC_NAME_SIZE];
    trace_call(__func__, buf, len);
    if (!nic_name_from_call(buf, len, name)) return 2;
    for (char *slot : kr_morrin_wadus) {
        if (slot[0] == 0 || strncmp(slot, name, KR_NIC_NAME_SIZE) != 0) continue;
        memset(slot, 0, KR_NIC_NAME_SIZE);
        for (kr_phys_port_entry_t &e : kr_phys_port_table) {
            if (e.in_use != 1 || strncmp(e.nic_name, name, KR_NIC_NAME_SIZE) != 0) continue;
            ATTR_TRACE("%s: Found uplink ltl %d for device %s\n", __func__, (int)e.ltl, name);
            e.morrin_wadu = 0;
        }
        return 0;
    }
    return 1;
}

// ---- The agent's IP query, forwarding VLANs, property seeds ------------------------------------------------

int kr_platform_get_ip(uint32_t ltl, const char *ifname)
{
    ATTR_TRACE("%s: Notifying DPA to query IP for %s: LTL %d\n", __func__, ifname != nullptr ? ifname : "",
               (int)ltl);
    uint8_t payload[4];
    kr_put_le32(payload, ltl);
    return kr_dp_send_notify(KR_DP_NOTIFY_IP_QUERY, payload, sizeof payload);
}

uint32_t kr_get_port_forwarding_vlan_ranges(uint32_t ltl, kr_vlan_range_t *ranges, uint32_t capacity)
{
    uint32_t count = 0;
    bool open = false;
    uint16_t last = 0;
    uint8_t next[4];
    uint32_t vlan = 0;
    while (kr_get_next_vlan(vlan, next) == 0) {
        vlan = kr_get_le32(next);
        kr_port_cbl_state_t q{};
        q.vlan = (uint16_t)vlan;
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&q, rec);
        bool forwarding = false;
        if (kr_get_port_cbl_state(ltl | KR_LTL_ACTUAL_FLAG, rec) == 0) {
            kr_port_cbl_state_decode(rec, &q);
            forwarding = q.state != 0;
        }
        if (!forwarding) {
            open = false;
            continue;
        }
        if (open && vlan == (uint32_t)last + 1) {
            last = (uint16_t)vlan;
            if (ranges != nullptr && count - 1 < capacity) ranges[count - 1].last = last;
            continue;
        }
        // A new range.
        if (ranges != nullptr && count < capacity) ranges[count] = {(uint16_t)vlan, (uint16_t)vlan};
        count++;
        open = true;
        last = (uint16_t)vlan;
    }
    return count;
}

uint32_t wyr_init_port_config(uint32_t port_id, const char *text, uint32_t len)
{
    if (text == nullptr || len < 1) {
        vmk_LogMessage(dravik_log_handle, VMK_LOG_URGENCY_NORMAL, "%s: Bad params\n\n", __func__);
        return KR_HOST_FAIL;
    }
    wyr_seed_prop("com.velmora.wyr.port.config", port_id, text, len);
    wyr_seed_prop("com.velmora.wyr.port.config-tlv", port_id, text, len);
    wyr_seed_prop("com.velmora.wyr.port.state-tlv", port_id, text, len);
    return 0;
}
