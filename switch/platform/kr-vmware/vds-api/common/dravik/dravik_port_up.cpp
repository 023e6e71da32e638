// Port up (hook 6): which virtual machine NIC, host kernel NIC or uplink now
// sits behind which LTL, told to the agent in an attach record; the resend
// of every attach the agent asks for (operation 154); the host's uplink
// policy query for a host kernel NIC (hook 11) and the native-VLAN test of
// the port data hook.
#include "dravik_port_util.h"
#include "krcard.h"
#include "krporttable.h"
#include "krhostdata.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krportchannel.h"
#include "krport_iscsi.h"
#include "krportvlan.h"

using namespace dravik_port;

namespace {

// Sends one attach record when the host reports a port up, and answers two questions about the
// uplinks behind a host kernel NIC. wyr_portset_notify_up reads the agent's heartbeat, drops
// layer-2 device ports, stores the DV port number and hands over to physical_attach or
// virtual_attach. Both mark the table slot with attach_sent so that a repeated port up sends no
// second record; the virtual path also waits for vm_info_set. dravik_notify_all_connected_ports
// re-arms these marks and goes through the same hook. Both queries treat an iSCSI-pinned NIC apart
// and otherwise walk the bridge domain of its native VLAN.
constexpr const char *kUpFn = "wyr_portset_notify_up";

// The return value says whether the heartbeat could be read, and *up whether the agent is there.
// The caller needs the two apart: an agent known to be down still gets the port's data stored, an
// unreadable heartbeat stops everything.
bool agent_up(bool *up)
{
    uint8_t word[4] = {};
    if (kr_get_dpa_heartbeat(0, word) != 0) return false;
    *up = kr_get_le32(word) != 0;
    return true;
}

// Looks at the device port table alone; a match makes the port up hook leave without an attach.
bool is_device_port(uint32_t port_id)
{
    for (const kr_veth_plessor_entry_t &r : kr_veth_plessor_table)
        if (r.in_use == 1 && r.port_id == port_id) return true;
    return false;
}

// The first fields every attach record has.
void start_attach(uint8_t *rec, uint32_t port_index, uint32_t ds_port)
{
    rec[KR_ATTACH_OP_OFF] = KR_ATTACH_OP_ATTACH;
    rec[KR_ATTACH_ALIAS_TYPE_OFF] = 2;
    rec[KR_ATTACH_PARAM1_OFF] = 1;
    kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, port_index);
    kr_put_le32(rec + KR_ATTACH_DS_PORT_OFF, ds_port);
    kr_attach_fill_switch_uuid(rec);
}

// Works on the slot that holds the port and has no attach out yet. The loop tests the port id
// without in_use, because the caller has already found the id in an in-use physical slot.
void physical_attach(wyr_mac_update_t *up)
{
    const char *fn = "wyr_notify_physical_port";
    PS_TRACE("%s: Calling for local port %d (portID %x)\n", fn, (int)kr_phys_port_dev_to_ltl(up->port_id), up->port_id);
    for (uint32_t slot = 0; slot < KR_PHYS_PORTS; slot++) {
        kr_phys_port_entry_t &e = kr_phys_port_table[slot];
        if (e.port_id != up->port_id || e.attach_sent != 0) continue;
        // Set before the record is built, and the error exits below leave it set. A later port up
        // for this uplink is then skipped until dravik_notify_all_connected_ports or
        // kr_phys_port_table_remove clears the mark.
        e.attach_sent = 1;
        uint32_t ltl = KR_PHYS_LTL_BASE + slot;
        uint8_t rec[KR_ATTACH_REC_SIZE] = {};
        // The record carries the slot number, counted from 0, as its port index, while the MAC,
        // the counters and the notification use the LTL, which is the base plus the slot.
        start_attach(rec, slot, kr_phys_port_get_dv_port(up->port_id));
        put_host_uuid(rec, 2);
        rec[KR_ATTACH_PORT_KIND_OFF] = KR_ATTACH_KIND_UPLINK;
        rec[KR_ATTACH_NIC_NUMBER_OFF] = 0xff;
        // An all-zero MAC means the caller has none to give, as in the resend, so the one the LTL
        // holds is read into up->mac. A nonzero MAC goes the other way and is written to the LTL.
        if (mac_is_zero(up->mac)) {
            PS_TRACE("%s: machook mac is zero\n", fn);
            if (!get_mac(ltl, up->mac)) {
                PS_ERR("%s: Cannot get MAC for LTL %d\n", fn, (int)ltl);
                kr_set_port_attach_status(up->port_id, KR_ATTACH_MAC_READ_FAILED);
                // Leaves the loop and not the function, so the host data step at the end still
                // runs.
                break;
            }
        } else if (!set_mac(ltl, up->mac)) {
            const uint8_t *m = up->mac;
            PS_ERR("%s: Cannot set LTL %d MAC[%x:%x:%x:%x:%x:%x]\n", fn, (int)ltl, m[0], m[1], m[2], m[3], m[4], m[5]);
            kr_set_port_attach_status(up->port_id, KR_ATTACH_MAC_SET_FAILED);
            break;
        }
        const uint8_t *m = up->mac;
        PS_INFO("ATTACH for phys port %d (%x) MAC: %x:%x:%x:%x:%x:%x\n", (int)ltl, up->port_id, m[0], m[1], m[2], m[3],
                m[4], m[5]);
        memcpy(rec + KR_ATTACH_MAC_OFF, up->mac, 6);
        kr_put_text(rec + KR_ATTACH_PROFILE_OFF, KR_ATTACH_PROFILE_SIZE, e.pg_name);
        kr_put_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, e.nic_name);
        // Unreadable counters do not hold the attach back; the record then carries zeros.
        if (!put_port_stats(rec, ltl)) PS_WARN("%s: get_port_stats failed for ltl %d\n", fn, (int)ltl);
        int sent = kr_datapath_attach(rec);
        kr_set_port_attach_status(up->port_id, sent == 0 ? KR_ATTACH_SENT : KR_ATTACH_SEND_FAILED);
        PS_INFO("%s: Notification being sent to ltl %u\n", fn, ltl);
        // This notification goes out whatever kr_datapath_attach answered; the attach status above
        // is what tells the two outcomes apart.
        notify_u32(KR_DP_NOTIFY_UPLINK_CONNECTED, ltl);
    }
    krplatform_read_and_process_host_data();
}

// Reads the values back out of the finished record, so the log shows what the agent is sent, for
// example a client name whose adapter suffix has already been cut.
void trace_attach(const uint8_t *rec)
{
    char text[KR_ATTACH_PROFILE_SIZE];
    const uint8_t *m = rec + KR_ATTACH_MAC_OFF;
    PS_TRACE("Sending notification with the following data:\n");
    PS_TRACE("    attach_op:              %d\n", rec[KR_ATTACH_OP_OFF]);
    PS_TRACE("    uuid_type:              %d\n", rec[KR_ATTACH_UUID_TYPE_OFF]);
    PS_TRACE("    alias_type:             %d\n", rec[KR_ATTACH_ALIAS_TYPE_OFF]);
    PS_TRACE("    ds_port:                %d\n", (int)kr_get_le32(rec + KR_ATTACH_DS_PORT_OFF));
    PS_TRACE("    port_index:             %d\n", (int)kr_get_le32(rec + KR_ATTACH_PORT_INDEX_OFF));
    PS_TRACE("    MAC:     %x:%x:%x:%x:%x:%x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    kr_get_text(rec + KR_ATTACH_UUID_OFF, KR_ATTACH_UUID_SIZE, text);
    PS_TRACE("    UUID:                   %s\n", text);
    kr_get_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, text);
    PS_TRACE("    VM Name:                %s\n", text);
    kr_get_text(rec + KR_ATTACH_PROFILE_OFF, KR_ATTACH_PROFILE_SIZE, text);
    PS_TRACE("    Profile Alias:          %s\n", text);
    PS_TRACE("    Connected nic number    %d\n", rec[KR_ATTACH_NIC_NUMBER_OFF]);
}

// Undoes the two marks virtual_attach sets before it builds the record. They are the pair its gate
// tests, so the next port up for this port tries again, while the status keeps the reason for this
// failure.
void back_to_waiting(kr_veth_port_entry_t &e, uint32_t status)
{
    e.vm_info_set = 1;
    e.attach_sent = 0;
    kr_set_port_attach_status(e.port_id, status);
}

// Settles the client name, passes the gate, fills the record and sends it. Failures between the
// gate and the send go through back_to_waiting, so that they can be retried.
void virtual_attach(wyr_mac_update_t *up)
{
    uint32_t slot = kr_get_port_table_index(up->port_id, KR_PORT_KIND_VIRT);
    if (slot == KR_NO_SLOT) {
        PS_ERR("%s: Warning: Trying to add mac for invalid portID %d\n", kUpFn, (int)up->port_id);
        return;
    }
    PS_TRACE("%s: Found virtual port %d for PortID %d\n", kUpFn, (int)slot, (int)up->port_id);
    kr_veth_port_entry_t &e = kr_veth_port_table[slot];
    uint32_t ltl = KR_VETH_LTL_BASE + slot;
    char name[KR_NIC_NAME_SIZE] = {};
    kr_get_text(reinterpret_cast<const uint8_t *>(up->client_name), sizeof up->client_name, name);
    // A name passed by the host wins and is stored in the table, so a later port up without a
    // name, or the resend, still finds it.
    if (name[0] != 0) {
        kr_put_text(reinterpret_cast<uint8_t *>(e.client_name), sizeof e.client_name, name);
        PS_TRACE("%s: Using passed clientName of %s for por %d (%x)\n", kUpFn, name, (int)up->port_id, up->port_id);
    } else {
        kr_get_text(reinterpret_cast<const uint8_t *>(e.client_name), sizeof e.client_name, name);
        PS_TRACE("%s: Using table clientName (%s) for port %d (%x)\n", kUpFn, name, (int)up->port_id, up->port_id);
        if (name[0] == 0)
            PS_WARN("%s: Sending attach for port %d (%x) with blank clientName\n", kUpFn, (int)up->port_id, up->port_id);
    }
    // The gate: VM information has arrived and no attach is out. Otherwise this port up counts as
    // a mere MAC change and just the LTL's address is updated.
    if (!(e.port_id == up->port_id && e.vm_info_set == 1 && e.attach_sent == 0)) {
        const uint8_t *m = up->mac;
        if (set_mac(ltl, up->mac))
            PS_TRACE("%s: Updated portID %d (%x) MAC to %2.2x:%2.2x:%2.2x:%2.2x:%2.2X:%2.2x\n", kUpFn, (int)up->port_id,
                     up->port_id, m[0], m[1], m[2], m[3], m[4], m[5]);
        else
            PS_TRACE("%s: Failed setting LTL %d mac addr\n", kUpFn, (int)ltl);
        return;
    }
    // Closes the gate. With vm_info_set at 0 and attach_sent at 1, a second port up takes the MAC
    // branch above.
    e.vm_info_set = 0;
    e.attach_sent = 1;
    kr_set_port_pod_link_state(ltl, 1);

    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    // The name has to be in the record before kr_attach_parse_adapter_number runs, since that
    // function reads and shortens it there.
    kr_put_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, name);
    uint8_t number = 0;
    // A nonzero kind means the name is one of a host NIC: the record then gets the host's UUID
    // (type 2) and the number found in the name. Zero means a virtual machine's adapter, which
    // gets the VM's UUID (type 1).
    uint8_t kind = kr_attach_host_nic_kind(name, &number);
    if (kind != 0) {
        rec[KR_ATTACH_PORT_KIND_OFF] = kind;
        rec[KR_ATTACH_UUID_TYPE_OFF] = 2;
        rec[KR_ATTACH_NIC_NUMBER_OFF] = number;
    } else {
        kr_attach_parse_adapter_number(rec);
        rec[KR_ATTACH_UUID_TYPE_OFF] = 1;
    }
    start_attach(rec, slot, kr_veth_port_get_dv_port(up->port_id));
    rec[KR_ATTACH_PARAM2_OFF] = 3;

    if (mac_is_zero(up->mac)) {
        if (!get_mac(ltl, up->mac)) {
            PS_ERR("%s: Cannot get MAC for ltl %d\n", kUpFn, (int)ltl);
            back_to_waiting(e, KR_ATTACH_MAC_READ_FAILED);
            return;
        }
        // The read can succeed and still give zeros. No attach is sent with such an address; the
        // port waits with a status of its own and sequence flag 3.
        if (mac_is_zero(up->mac)) {
            PS_TRACE("%s: zero mac addr returned, failing\n", kUpFn);
            back_to_waiting(e, KR_ATTACH_ZERO_MAC);
            wyr_set_pod_seq_flag(ltl, 3);
            return;
        }
    } else if (!set_mac(ltl, up->mac)) {
        PS_ERR("%s: Cannot set LTL %d mac addr\n", kUpFn, (int)ltl);
        back_to_waiting(e, KR_ATTACH_MAC_SET_FAILED);
        return;
    }
    memcpy(rec + KR_ATTACH_MAC_OFF, up->mac, 6);
    // put_host_uuid may turn the type from 2 to 0 when the host's UUID cannot be read; the attach
    // is sent even so.
    if (rec[KR_ATTACH_UUID_TYPE_OFF] == 2)
        put_host_uuid(rec, 2);
    else
        put_field(rec + KR_ATTACH_UUID_OFF, KR_ATTACH_UUID_SIZE, e.vm_uuid, KR_VM_UUID_SIZE);
    // Tested after the MAC step, so the LTL already has its address while the port waits for a
    // port group name.
    if (e.pg_name[0] == 0) {
        PS_WARN("%s: No profile set for port %d, not sending attach\n", kUpFn, (int)ltl);
        back_to_waiting(e, KR_ATTACH_NO_PROFILE);
        return;
    }
    put_field(rec + KR_ATTACH_PROFILE_OFF, KR_ATTACH_PROFILE_SIZE, e.pg_name, KR_PG_NAME_SIZE);
    if (!put_port_stats(rec, ltl)) PS_WARN("%s: get_port_stats failed for ltl %d\n", kUpFn, (int)ltl);
    trace_attach(rec);
    // Unlike the exits above, a failed send leaves attach_sent at 1.
    // dravik_notify_all_connected_ports sets both marks again before its attempt.
    if (kr_datapath_attach(rec) != 0) {
        kr_set_port_attach_status(up->port_id, KR_ATTACH_SEND_FAILED);
        return;
    }
    kr_set_port_attach_status(up->port_id, KR_ATTACH_SENT);
    wyr_set_pod_seq_flag(ltl, 4);
}

// ---- The bridge domain of a host kernel NIC's native VLAN -------------------------------------------------

bool native_vlan(uint32_t ltl, uint32_t *vlan)
{
    // The VLAN comes back as four little-endian bytes; on failure *vlan is left as it was.
    uint8_t word[4] = {};
    if (kr_get_port_native_vlan(ltl | KR_LTL_ACTUAL_FLAG, word) != 0) return false;
    *vlan = kr_get_le32(word);
    return true;
}

// Just 1 to 4094 are usable VLAN numbers, so 0 and 4095 give domain 0 without asking the VLAN
// table.
uint32_t vlan_domain(uint32_t vlan) { return vlan >= 1 && vlan <= 4094 ? kr_vlan_primary_to_hwbd(vlan) : 0; }

// Calls 'visit' for every uplink of the domain, first to last, until it answers true.
template <typename F>
void for_each_uplink(uint32_t hwbd, F visit)
{
    // The cookie is both result and position: zero starts the walk, and the LTL found by one call
    // is handed back unchanged to get the next. Changing it inside the loop would lose the place.
    uint8_t cookie[4] = {};
    while (kr_get_next_bd_port(hwbd, cookie) == 0) {
        uint32_t ltl = kr_get_le32(cookie);
        // A domain can hold other ports too; those outside the physical range are passed over
        // without calling 'visit'.
        if (ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST && visit(ltl)) return;
    }
}

// A successful read is what counts as pinned. 'uplink' may be null when the caller just needs the
// yes or no.
bool iscsi_pinned(uint32_t ltl, uint32_t *uplink)
{
    uint8_t pinned[4] = {};
    if (kr_get_port_veth_to_phys_pinning(ltl, pinned) != 0) return false;
    if (uplink != nullptr) *uplink = kr_get_le32(pinned);
    return true;
}

}  // namespace

// Returns 0 on every path, so the host does not learn of a failure here; the attach status and the
// log carry it.
int wyr_portset_notify_up(wyr_mac_update_t *up)
{
    PS_TRACE("%s\n", kUpFn);
    if (up == nullptr) {
        PS_ERR("wyr_portset_notify_u NULL machook\n");
        return 0;
    }
    bool agent = false;
    if (!agent_up(&agent)) {
        PS_WARN("%s: Failed getting DP heartbeat indicator, not sending notification\n", kUpFn);
        return 0;
    }
    // With no agent to tell, the MAC, the DV port number and the status are kept for later. The
    // resend then finds the number in the table and reads the MAC back from the LTL.
    if (!agent) {
        PS_TRACE("%s: DPA not up, skipping attach notification\n", kUpFn);
        uint32_t vslot = kr_get_port_table_index(up->port_id, KR_PORT_KIND_VIRT);
        if (vslot != KR_NO_SLOT) {
            if (!set_mac(KR_VETH_LTL_BASE + vslot, up->mac))
                PS_TRACE("%s: Failed setting LTL %d mac addr\n", kUpFn, (int)(KR_VETH_LTL_BASE + vslot));
            wyr_update_dv_port_id(up->port_id, up->dv_port_id);
            kr_set_port_attach_status(up->port_id, KR_ATTACH_AGENT_DOWN);
        } else if (kr_phys_port_entry_t *e = phys_slot(up->port_id)) {
            wyr_update_dv_port_id(up->port_id, up->dv_port_id);
            krplatform_read_and_process_host_data();
            // A zero MAC means none was given, so the uplink keeps the address it has.
            if (!mac_is_zero(up->mac) && !set_mac(e->ltl, up->mac))
                PS_ERR("%s: Failed setting LTL %d mac addr\n", kUpFn, (int)e->ltl);
            kr_set_port_attach_status(up->port_id, KR_ATTACH_AGENT_DOWN);
        }
        return 0;
    }
    if (is_device_port(up->port_id)) {
        PS_TRACE("%s: Skipping notification for plessor\n", kUpFn);
        return 0;
    }
    // Must come before the attach, because both attach functions read the DV port number from the
    // table and not from 'up'.
    wyr_update_dv_port_id(up->port_id, up->dv_port_id);
    if (kr_get_port_table_index(up->port_id, KR_PORT_KIND_PHYS) != KR_NO_SLOT)
        physical_attach(up);
    else
        virtual_attach(up);
    return 0;
}

int dravik_notify_all_connected_ports(void)
{
    const char *fn = "dravik_notify_all_connected_ports";
    PS_TRACE("%s: About to notify for all ports\n", fn);
    for (uint32_t slot = 0; slot < (uint32_t)KR_MAX_VETH_PORTS_LIMIT; slot++) {
        kr_veth_port_entry_t &e = kr_veth_port_table[slot];
        // Virtual slots stay in use after their port has gone, so in_use alone does not show a
        // connected port; a port id of 0 marks the empty ones.
        if (e.in_use == 0 || e.port_id == 0) continue;
        // The MAC stays all zero, which makes the attach functions read the address from the LTL.
        wyr_mac_update_t up{};
        up.port_id = e.port_id;
        up.dv_port_id = kr_veth_port_get_dv_port(e.port_id);
        put_field(reinterpret_cast<uint8_t *>(up.client_name), sizeof up.client_name, e.client_name, KR_NIC_NAME_SIZE);
        PS_TRACE("%s: Generating NOTIFY_UP for ltl %d\n", fn, (int)(KR_VETH_LTL_BASE + slot));
        // Opens the gate in virtual_attach; without both marks the hook would take this for a MAC
        // change and send nothing.
        e.attach_sent = 0;
        e.vm_info_set = 1;
        wyr_portset_notify_up(&up);
    }
    for (uint32_t slot = 0; slot < KR_PHYS_PORTS; slot++) {
        kr_phys_port_entry_t &e = kr_phys_port_table[slot];
        if (e.in_use == 0 || e.port_id == 0) continue;
        wyr_mac_update_t up{};
        up.port_id = e.port_id;
        up.dv_port_id = kr_phys_port_get_dv_port(e.port_id);
        PS_TRACE("%s: Generating NOTIFY_UP for ltl %d\n", fn, (int)(KR_PHYS_LTL_BASE + slot));
        // An uplink has no vm_info_set to wait for, so this mark is enough.
        e.attach_sent = 0;
        wyr_portset_notify_up(&up);
    }
    return 0;
}

uint32_t wyr_port_query_cb(uint32_t port_id, void *buf, uint32_t len)
{
    const char *fn = "wyr_port_query_cb";
    auto *query = static_cast<wyr_port_query_t *>(buf);
    if (query == nullptr) return KR_HOST_STATUS_FAILURE;
    // wyr_port_query_add_phys_port appends at this index, so it has to start from zero.
    query->uplink_count = 0;
    uint32_t ltl = kr_veth_port_dev_to_ltl(port_id);
    PS_TRACE("%s: portID:%d ltl=%d queryLen=%u\n", fn, (int)port_id, (int)ltl, len);
    uint32_t pinned = 0;
    // A pinned NIC has exactly one uplink to report, and its VLAN is not looked at.
    if (iscsi_pinned(ltl, &pinned)) {
        if (wyr_port_query_add_phys_port(pinned, query, len) != 0) {
            kr_log_print(2, KR_LVL_DEBUG, "%s: Failed to add ltl %d, iscsi vmknic %d\n", fn, (int)pinned, (int)ltl);
            return KR_HOST_STATUS_FAILURE;
        }
        PS_TRACE("%s: portID[%d] LTL[%d] #Uplinks[%d] Static-PC[%d]\n", fn, (int)port_id, (int)ltl,
                 (int)query->uplink_count, (int)query->static_pc);
        return 0;
    }
    PS_TRACE("%s: vmknic %d is not pinned for iSCSI\n", fn, (int)ltl);
    uint32_t vlan = 0;
    if (!native_vlan(ltl, &vlan)) {
        PS_ERR("%s: Failed getting vlan for ltl %d\n", fn, (int)ltl);
        return KR_HOST_STATUS_FAILURE;
    }
    bool is_static = false;
    for_each_uplink(vlan_domain(vlan), [&](uint32_t phys) {
        uint8_t type[4] = {};
        int status = kr_get_port_channel_type(phys, type);
        // The type counts just when the call succeeded; type 1 is the static channel.
        bool is_static_pc = status == 0 && kr_get_le32(type) == 1;
        PS_TRACE("%s: physLtl=%d pcType=%d is_static=%d status=%d\n", fn, (int)phys, (int)kr_get_le32(type),
                 is_static_pc ? 1 : 0, status);
        // An uplink that cannot be added is logged and the walk goes on. Its channel type is then
        // ignored, so the flag describes uplinks that are really in the list.
        if (wyr_port_query_add_phys_port(phys, query, len) != 0)
            PS_ERR("%s: Failed to add ltl %d, non-iscsi vmknic %d\n", fn, (int)phys, (int)ltl);
        else if (is_static_pc)
            is_static = true;
        return false;
    });
    if (query->uplink_count == 0) {
        kr_log_print(2, KR_LVL_DEBUG, "%s: No uplink backing non-iscsi vmknic %d\n", fn, (int)ltl);
        return KR_HOST_STATUS_FAILURE;
    }
    // One static uplink is enough: with three listed and the second static, the answer is 1.
    query->static_pc = is_static ? 1 : 0;
    PS_TRACE("%s: portID[%d] LTL[%d] PolicyFlags[%d]\n", fn, (int)port_id, (int)ltl, (int)query->static_pc);
    return 0;
}

// Answers 0 when an uplink of the NIC's bridge domain has the same native VLAN, KR_HOST_FAIL in
// other cases, including a port that is not of type 2 or is pinned for iSCSI.
uint32_t wyr_check_if_vmk_vlan_is_uplink_native_vlan(uint32_t port_id)
{
    const char *fn = "wyr_check_if_vmk_vlan_is_uplink_native_vlan";
    uint32_t ltl = kr_veth_port_dev_to_ltl(port_id);
    uint32_t type = 0;
    if (kr_platform_get_port_type(&port_id, &type) != 0 || type != 2) return KR_HOST_FAIL;
    if (iscsi_pinned(ltl, nullptr)) return KR_HOST_FAIL;
    uint32_t vlan = 0;
    if (!native_vlan(ltl, &vlan)) {
        PS_ERR("%s: Failed getting vlan for ltl %d\n", fn, (int)ltl);
        return KR_HOST_FAIL;
    }
    uint32_t result = KR_HOST_FAIL;
    for_each_uplink(vlan_domain(vlan), [&](uint32_t phys) {
        uint32_t uplink_vlan = 0;
        // An uplink whose VLAN cannot be read is skipped like one that differs. For a NIC on VLAN
        // 10 with uplinks on 1 and 10, the first is passed over and the second ends the walk with
        // 0.
        if (!native_vlan(phys, &uplink_vlan) || uplink_vlan != vlan) return false;
        PS_TRACE("%s: portID %d veth_ltl %d phy_ltl %d native vlan %d\n", fn, (int)port_id, (int)ltl, (int)phys,
                 (int)vlan);
        result = 0;
        return true;
    });
    return result;
}
