// A port's new port group (state PORTGROUP of the port state hook). The
// first name is only kept. A different one re-attaches the port, so that the
// agent and the supervisor see it leave and come back in the new group: the
// handler calls itself with disconnect, connect and link up (an uplink also
// with uplink connect), announces the port through the port-up hook, and
// bounces an uplink's link through the link-change hook.
#include "dravik_port_util.h"
#include "krcard.h"
#include "krporttable.h"
#include "krswitchdata.h"
#include "krplatform_vmk.h"
#include "krportchannel.h"
#include "krportvlan.h"

using namespace dravik_port;

namespace {

// The scratch records of one change, taken from the module's heap.
struct pg_records_t {
    wyr_port_state_t *disconnect = nullptr;
    wyr_port_state_t *connect = nullptr;
    wyr_port_state_t *link_up = nullptr;
    wyr_port_state_t *uplink_connect = nullptr;
    wyr_mac_update_t *port_up = nullptr;

    // False, with nothing kept, when one of them cannot be had.
    bool take(bool uplink)
    {
        disconnect = alloc<wyr_port_state_t>();
        connect = alloc<wyr_port_state_t>();
        link_up = alloc<wyr_port_state_t>();
        if (uplink) uplink_connect = alloc<wyr_port_state_t>();
        port_up = alloc<wyr_mac_update_t>();
        if (disconnect && connect && link_up && port_up && (!uplink || uplink_connect)) return true;
        release();
        return false;
    }
    void release()
    {
        free(disconnect);
        free(connect);
        free(link_up);
        free(uplink_connect);
        free(port_up);
        disconnect = connect = link_up = uplink_connect = nullptr;
        port_up = nullptr;
    }
    ~pg_records_t() { release(); }

private:
    template <typename T>
    static T *alloc()
    {
        T *p = static_cast<T *>(vmk_HeapAlloc(dravik_default_heap, sizeof(T)));
        if (p != nullptr) memset(p, 0, sizeof(T));
        return p;
    }
    static void free(void *p)
    {
        if (p != nullptr) vmk_HeapFree(dravik_default_heap, p);
    }
};

void put_name(char *dst, size_t size, const char *src, size_t src_size)
{
    put_field(reinterpret_cast<uint8_t *>(dst), size, src, src_size);
}

// The uplink that carries the host's control VLAN, alone (in no channel with another member).
bool is_port_aipc_port(uint32_t ltl)
{
    const char *fn = "is_port_aipc_port";
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return false;
    if (KR_ASSERT_FAILS(ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST)) {
        PS_ERR("%s: ltl %d is not an uplink.\n", fn, (int)ltl);
        return false;
    }
    if (entry->pc_ltl != 0) {
        kr_port_entry_t *pc = kr_get_valid_port_entry(entry->pc_ltl);
        uint8_t members[4] = {};
        if (pc != nullptr && kr_get_num_ports_in_pc(pc->pc_entry_index, members) == 0 && kr_get_le32(members) >= 2) {
            PS_INFO("%s: Not cleaning ltl %d as it is part of PC %d with %d members.\n", fn, (int)ltl,
                    (int)entry->pc_ltl, (int)kr_get_le32(members));
            return false;
        }
    }
    uint8_t word[4] = {};
    if (kr_get_card_control_vlan(0, word) != 0) return false;
    uint32_t control = kr_get_le32(word);
    if (control == 4097) return false;
    if (kr_get_port_mode(ltl | KR_LTL_ACTUAL_FLAG, word) != 0) {
        PS_ERR("%s: Failed getting port_mode for ltl %d\n", fn, (int)ltl);
        return false;
    }
    if (kr_get_le32(word) == KR_PORT_MODE_ACCESS) {
        if (kr_get_port_native_vlan(ltl | KR_LTL_ACTUAL_FLAG, word) != 0) {
            PS_ERR("%s: Failed getting vlan for ltl %d\n", fn, (int)ltl);
            return false;
        }
        if (kr_get_le32(word) != control) return false;
    }
    uint8_t cbl[KR_PORT_CBL_STATE_SIZE] = {};
    kr_put_le16(cbl + KR_CBL_REC_VLAN_OFF, (uint16_t)control);
    if (kr_get_port_cbl_state(ltl | KR_LTL_ACTUAL_FLAG, cbl) != 0) return false;
    return cbl[KR_CBL_REC_STATE_OFF] == KR_CBL_FWD;
}

}  // namespace

int kr_phys_port_update_pg_info(wyr_port_state_t *rec)
{
    const char *fn = "kr_phys_port_update_pg_info";
    PS_TRACE("%s: KR_PORT_PORTGROUP for WYR_PORT_TYPE_PHYSICAL\n", kStateFn);
    if (kr_get_port_table_index(rec->port_id, KR_PORT_KIND_PHYS) == KR_NO_SLOT) {
        PS_WARN("%s/%d: Cannot find local port to remove for PID %d\n", kStateFn, 4015, (int)rec->port_id);
        return 0;
    }
    uint32_t slot = 0;
    while (slot < KR_PHYS_PORTS && kr_phys_port_table[slot].port_id != rec->port_id) slot++;
    PS_TRACE("%s: Port group for physical pid %d changed to %s\n", fn, (int)slot, rec->pg_name);
    pg_records_t r;
    if (!r.take(true)) {
        PS_WARN("%s: Can't allocate memory\n", fn);
        return 0;
    }
    if (slot == KR_PHYS_PORTS) {
        PS_WARN("update_port_pg_info portid %x lookup failed\n", rec->port_id);
        return 0;
    }
    kr_phys_port_entry_t &e = kr_phys_port_table[slot];
    uint32_t ltl = KR_PHYS_LTL_BASE + slot;
    const uint32_t link_state = kr_word_get(e.link_state), speed = kr_word_get(e.speed), duplex = kr_word_get(e.duplex);
    PS_TRACE("update_pg_info portid %x port %d pgName %s\n", rec->port_id, (int)slot, rec->pg_name);
    PS_TRACE("%s: Found local LTL %d for port %d\n", fn, (int)ltl, (int)rec->port_id);
    if (e.pg_name[0] == 0) {
        put_name(e.pg_name, KR_PG_NAME_SIZE, rec->pg_name, sizeof rec->pg_name);
        return 0;
    }
    const uint32_t id = rec->port_id;
    r.disconnect->port_id = r.connect->port_id = r.link_up->port_id = r.uplink_connect->port_id = id;
    r.port_up->port_id = id;
    // Compared over the whole field: a name that differs only late still counts.
    if (strncmp(e.pg_name, rec->pg_name, KR_PG_NAME_SIZE) == 0) return 0;
    put_name(r.link_up->client_name, sizeof r.link_up->client_name, e.nic_name, KR_NIC_NAME_SIZE);
    put_name(r.link_up->pg_name, sizeof r.link_up->pg_name, rec->pg_name, sizeof rec->pg_name);
    if (get_mac(ltl, r.uplink_connect->mac)) {
        memcpy(r.port_up->mac, r.uplink_connect->mac, 6);
        const uint8_t *m = r.uplink_connect->mac;
        PS_TRACE("%s: Found mac addr %x:%x:%x:%x:%x:%x\n", fn, m[0], m[1], m[2], m[3], m[4], m[5]);
    } else {
        PS_WARN("%s: Failed getting MAC addr for uplink connect\n", fn);
    }
    if (is_port_aipc_port(ltl)) {
        PS_TRACE("%s: Sending KR_PORT_CONNECT for AIPC port\n", fn);
        wyr_netif_port_state_cb(KR_PORT_CONNECTED, r.connect);
    }
    wyr_netif_port_state_cb(KR_PORT_DISCONNECTED, r.disconnect);
    // The disconnect gave the slot back; the link-up below stores the new
    // name in the slot the uplink gets. A port the disconnect left keeps it here.
    if (e.port_id == id) kr_update_string_if_changed(e.pg_name, rec->pg_name, KR_PG_NAME_SIZE);
    wyr_netif_port_state_cb(KR_PORT_CONNECTED, r.connect);
    wyr_netif_port_state_cb(KR_PORT_LINKUP, r.link_up);
    wyr_netif_port_state_cb(KR_PORT_UPLINK_CONNECT, r.uplink_connect);
    wyr_portset_notify_up(r.port_up);
    PS_TRACE("%s: Simulate NIC bounce for port %d link_state %d\n", fn, (int)id, (int)link_state);
    wyr_link_rec_t down{id, 0, 0, 0, 2};
    wyr_link_change(&down);
    wyr_link_rec_t back{id, 0, duplex, speed, link_state != 0 ? link_state : 2};
    wyr_link_change(&back);
    return 0;
}

int kr_veth_port_update_pg_info(wyr_port_state_t *rec)
{
    const char *fn = "kr_veth_port_update_pg_info";
    if (kr_get_port_table_index(rec->port_id, KR_PORT_KIND_VIRT) == KR_NO_SLOT) {
        PS_WARN("%s/%d: Cannot find local port to remove for PID %d\n", kStateFn, 4031, (int)rec->port_id);
        return -1;
    }
    PS_TRACE("Port group for virtual pid %d changed to %s\n", (int)rec->port_id, rec->pg_name);
    pg_records_t r;
    if (!r.take(false)) {
        PS_WARN("%s: Can't allocate memory\n", fn);
        return 0;
    }
    uint32_t slot = 0;
    while (slot < veth_limit() && kr_veth_port_table[slot].port_id != rec->port_id) slot++;
    if (slot == veth_limit()) {
        PS_WARN("update_port_pg_info portid %x lookup failed\n", rec->port_id);
        return 0;
    }
    kr_veth_port_entry_t &e = kr_veth_port_table[slot];
    PS_TRACE("update_pg_info portid %x port %d pgName %s\n", rec->port_id, (int)slot, rec->pg_name);
    PS_TRACE("%s: Found local LTL %d for port %d\n", fn, (int)(KR_VETH_LTL_BASE + slot), (int)rec->port_id);
    const uint32_t id = rec->port_id;
    if (e.pg_name[0] == 0) {
        put_name(e.pg_name, KR_PG_NAME_SIZE, rec->pg_name, sizeof rec->pg_name);
    } else if (strncmp(e.pg_name, rec->pg_name, KR_PG_NAME_SIZE) != 0) {
        r.disconnect->port_id = r.connect->port_id = r.link_up->port_id = r.port_up->port_id = id;
        r.disconnect->port_type = r.connect->port_type = r.link_up->port_type = WYR_PORT_TYPE_VIRTUAL;
        put_name(r.link_up->client_name, sizeof r.link_up->client_name, e.client_name, KR_NIC_NAME_SIZE);
        put_name(r.link_up->vm_uuid, KR_VM_UUID_SIZE, e.vm_uuid, KR_VM_UUID_SIZE);
        put_name(r.link_up->pg_name, sizeof r.link_up->pg_name, rec->pg_name, sizeof rec->pg_name);
        r.port_up->dv_port_id = e.dv_port_id;
        put_name(r.port_up->client_name, sizeof r.port_up->client_name, e.client_name, KR_NIC_NAME_SIZE);
        if (get_mac(KR_VETH_LTL_BASE + slot, r.link_up->mac))
            memcpy(r.port_up->mac, r.link_up->mac, 6);
        else
            PS_WARN("%s: Failed getting MAC addr for uplink connect\n", fn);
        wyr_netif_port_state_cb(KR_PORT_DISCONNECTED, r.disconnect);
        // As for uplinks: the slot is given back; the link-up stores the name
        // in the slot the port comes back in.
        if (e.port_id == id) kr_update_string_if_changed(e.pg_name, rec->pg_name, KR_PG_NAME_SIZE);
        wyr_netif_port_state_cb(KR_PORT_CONNECTED, r.connect);
        wyr_netif_port_state_cb(KR_PORT_LINKUP, r.link_up);
        wyr_portset_notify_up(r.port_up);
    }
    // After a re-attach the port may hold another slot.
    uint32_t ltl = kr_veth_port_dev_to_ltl(id);
    if (ltl != 0) dravik_port_pg_data_update(ltl, rec->pg_name);
    return 0;
}
