// The port state hook (3): every life-cycle event of a host port reaches the
// data path here. Connect gives a port its slot and LTL, link down takes
// it off the wire, disconnect tells the agent and gives the slot back; the
// link-up and port-group events have files of their own. The uplink timer's
// pass, which reports the links the host changed behind our back, is here too.
#include <cstdlib>

#include "dravik_port_util.h"
#include "krporttable.h"
#include "rq9v.h"
#include "krswitchdata.h"
#include "krlisp.h"
#include "kripdb.h"
#include "krsdp_l3.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krplatform_vmk.h"
#include "krport_inband.h"
#include "krport_iscsi.h"
#include "krportchannel.h"

using namespace dravik_port;

namespace {

// Indexed directly by the state number, so the order must follow the values of the KR_PORT states.
// A new name also needs the bound of 7 in kr_port_state_text raised.
const char *const kStateNames[] = {"CONNECTED", "DISCONNECTED", "LINKUP", "LINKDOWN",
                                   "PORTGROUP", "UPLINK_CONNECT", "ERROR"};

// ---- Connect ------------------------------------------------------------------------------------------------

void refresh_dv_port(uint32_t port_id)
{
    const char *fn = "kr_veth_port_update_dv_port_from_char";
    const char *dv = wyr_get_dvportid(port_id);
    // Without a property the DV port number already in the table stays.
    if (dv == nullptr) return;
    for (uint32_t i = 0; i < veth_limit(); i++) {
        kr_veth_port_entry_t &e = kr_veth_port_table[i];
        if (e.port_id != port_id) continue;
        PS_TRACE("%s: Setting virt port 0x%x DV port to %s\n", fn, port_id, dv);
        // A text that does not start with a digit is refused, since strtoul would turn it into 0
        // and overwrite the stored number. Digits followed by other characters are accepted up to
        // the first non-digit: "12a" gives 12.
        if (dv[0] < '0' || dv[0] > '9') {
            PS_TRACE("%s: dv_port not a number\n", fn);
            return;
        }
        uint32_t value = (uint32_t)strtoul(dv, nullptr, 10);
        PS_TRACE("%s: Updating dv_port for port %d (%x) to %d\n", fn, (int)port_id, port_id, (int)value);
        e.dv_port_id = value;
    }
}

// The record's MAC where the caller gave one.
const uint8_t *given_mac(const wyr_port_state_t *rec) { return mac_is_zero(rec->mac) ? nullptr : rec->mac; }

// The steps are independent: one that fails is logged, the others still run, and the result is 0.
int uplink_connected(wyr_port_state_t *rec)
{
    PS_TRACE("%s: Called with KR_PORT_CONNECTED\n", kStateFn);
    PS_TRACE("%s: physical\n", kStateFn);
    // An uplink without a name is not added to the physical table here. The lookup below then
    // finds a slot only if the port already had one.
    if (rec->client_name[0] != 0) {
        if (kr_phys_port_table_add(rec->port_id, given_mac(rec), rec->client_name) == 0)
            PS_WARN("%s: connect - Cannot add physical port %x\n", kStateFn, rec->port_id);
        else
            kr_phys_port_update_vm_info(rec->port_id, rec->client_name, rec->pg_name);
    }
    // The two tables report failure differently: this one with -1, kr_phys_port_table_add with an
    // LTL of 0.
    if (kr_uplk_port_table_add(rec->port_id) == -1) PS_WARN("%s: Cannot add uplink link %x\n", kStateFn, rec->port_id);
    kr_phys_port_entry_t *e = phys_slot(rec->port_id);
    // The data path is told by LTL, so a port without a slot or with an LTL of 0 sends no notice.
    if (e != nullptr && e->ltl != 0) {
        PS_INFO("%s: Notification being sent to ltl %u\n", kStateFn, e->ltl);
        notify_u32(KR_DP_NOTIFY_UPLINK_CONNECTED, e->ltl);
    } else {
        PS_ERR("%s: Can't find ltl for portID %u\n", kStateFn, rec->port_id);
    }
    static const char init[] = "init=0";
    // The size includes the terminating zero: six characters and the zero make 7 bytes.
    wyr_seed_prop("com.velmora.wyr.uplink.config-tlv", rec->port_id, init, sizeof init);
    // A fresh connect starts with both marks clear, so port_event_notify has nothing to do until a
    // link down sets netqueue_filter.
    if (e != nullptr) {
        e->netqueue_filter = 0;
        e->port_up_notified = 0;
    }
    refresh_dv_port(rec->port_id);
    return 0;
}

int virtual_connected(wyr_port_state_t *rec)
{
    PS_TRACE("%s: Called with KR_PORT_CONNECTED\n", kStateFn);
    PS_TRACE("%s: virtual\n", kStateFn);
    // Layer-2 device ports get their records at link up.
    if (wyr_is_plessor(rec->client_name) != 0) return 0;
    // A port that already holds a slot keeps it, even when every other slot is taken.
    uint32_t slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_VIRT);
    if (slot == KR_NO_SLOT) slot = kr_get_unused_port_number(rec->port_id, KR_PORT_KIND_VIRT);
    // With no slot free the connect is refused with -1 and nothing has been changed for the port.
    if (slot == KR_NO_SLOT) {
        kr_datapath_syslog_print(1, "dravik",
                                 "%s: connect - Cannot add virtual port %d. Max number of veths(%d-%d) exceeded",
                                 kStateFn, (int)rec->port_id, (int)kr_max_veth_ports, (int)KR_MAX_VETH_PORTS_LIMIT);
        PS_ERR("%s: connect - Cannot add virtual port %d. Max number of host veths(%d-%d) exceeded\n", kStateFn,
               (int)rec->port_id, (int)kr_max_veth_ports, (int)KR_MAX_VETH_PORTS_LIMIT);
        return -1;
    }
    // The result is the LTL itself, and 0 stands for failure.
    uint32_t ltl = kr_veth_port_table_add(slot, rec->port_id, given_mac(rec));
    if (ltl == 0) {
        PS_WARN("%s: connect - Cannot add virtual port %x\n", kStateFn, rec->port_id);
        return -1;
    }
    PS_TRACE("%s: Clear POD for ltl %d\n", kStateFn, (int)ltl);
    // An LTL follows from its slot and is used again when the slot is. The flags and address
    // entries of an earlier port must be gone before this one is set up.
    clear_pod_flags(ltl);
    kr_ipdb_port_pod_table_cleanup(ltl);
    static const char init[] = "init=0";
    wyr_init_port_config(rec->port_id, init, sizeof init);
    // The DV port number is written into the slot found by portID, so this has to follow the table
    // add.
    refresh_dv_port(rec->port_id);
    return 0;
}

// ---- Link down ------------------------------------------------------------------------------------------------

int link_down(wyr_port_state_t *rec)
{
    // Neither branch gives up the slot, so a later link up finds the port under the same LTL. A
    // port that cannot be found does not fail the event.
    if (rec->port_type == WYR_PORT_TYPE_PHYSICAL) {
        kr_phys_port_entry_t *e = phys_slot(rec->port_id);
        if (e == nullptr) {
            PS_WARN("%s/%d: Cannot find local port to remove for PID %d\n", kStateFn, 3806, (int)rec->port_id);
            return 0;
        }
        // The value 2 is the one the uplink timer pass compares with the host's answer, so a link
        // already marked down here is not reported a second time.
        kr_word_set(e->link_state, 2);
        kr_cleanup_bd_dr_port(e->ltl);
        // The next link-up enables the control-VLAN filters again and announces the port.
        e->netqueue_filter = 1;
    } else {
        uint32_t slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_VIRT);
        if (slot != KR_NO_SLOT) {
            uint32_t ltl = KR_VETH_LTL_BASE + slot;
            // Here 2 marks the port as down, where vnic_link_up sets 1. This flag is bounded by
            // the limit in force, the POD state below by KR_VETH_PORTS.
            if (slot < veth_limit()) kr_veth_port_table[slot].enabled = 2;
            if (slot < KR_VETH_PORTS) {
                PS_TRACE("%s: ltl %d link down\n", kStateFn, (int)ltl);
                kr_set_port_pod_link_state(ltl, 0);
                PS_TRACE("%s: Clear POD for ltl %d\n", kStateFn, (int)ltl);
                clear_pod_flags(ltl);
            }
        }
    }
    PS_TRACE("LINKDOWN: update port stats here\n");
    return 0;
}

// ---- Uplink connect (the port-group bounce) ------------------------------------------------------------------------

int uplink_connect(wyr_port_state_t *rec)
{
    PS_TRACE("%s: KR_PORT_UPLINK_CONNECT\n", kStateFn);
    // Having no slot is an error on this path, unlike in uplink_connected, where the event goes on
    // after a warning. This path also sends no connect notice and leaves the netqueue marks alone.
    if (kr_phys_port_table_add(rec->port_id, given_mac(rec), rec->client_name) == 0) {
        PS_WARN("%s: Cannot add physical link %x\n", kStateFn, rec->port_id);
        return -1;
    }
    // Passes on the profile name held by the slot, so it has to come after the add.
    for (const kr_phys_port_entry_t &e : kr_phys_port_table)
        if (e.port_id == rec->port_id) dravik_port_pg_data_update(e.ltl, e.pg_name);
    if (kr_uplk_port_table_add(rec->port_id) == -1) PS_WARN("%s: Cannot add uplink link %x\n", kStateFn, rec->port_id);
    kr_phys_port_entry_t *e = phys_slot(rec->port_id);
    if (e != nullptr) {
        // The rate counters start afresh after the bounce.
        reset_rates(e->ltl);
        return 0;
    }
    PS_TRACE("%s: Cannot get local port for portID %d (%x)\n", kStateFn, (int)rec->port_id, rec->port_id);
    return 0;
}

// ---- Disconnect --------------------------------------------------------------------------------------------------

void trace_record(const uint8_t *rec)
{
    // The values are read back from the finished record by offset, so the trace shows what is
    // handed to the agent and not what the caller meant to put in.
    char text[KR_ATTACH_CLIENT_NAME_SIZE + 1];
    PS_TRACE("Sending notification with the following data:\n");
    PS_TRACE("    uuid_type:              %d\n", rec[KR_ATTACH_UUID_TYPE_OFF]);
    PS_TRACE("    alias_type:             %d\n", rec[KR_ATTACH_ALIAS_TYPE_OFF]);
    PS_TRACE("    attach_op:              %d\n", rec[KR_ATTACH_OP_OFF]);
    PS_TRACE("    port_index:             %x\n", kr_get_le32(rec + KR_ATTACH_PORT_INDEX_OFF));
    const uint8_t *m = rec + KR_ATTACH_MAC_OFF;
    PS_TRACE("    MAC:     %x:%x:%x:%x:%x:%x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    kr_get_text(rec + KR_ATTACH_UUID_OFF, KR_ATTACH_UUID_SIZE, text);
    PS_TRACE("    UUID:                   %s\n", text);
    kr_get_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, text);
    PS_TRACE("    VM Name:                %s\n", text);
    kr_get_text(rec + KR_ATTACH_PROFILE_OFF, sizeof text, text);
    PS_TRACE("    Profile Alias:          %s\n", text);
    PS_TRACE("    Port Segment:          %d\n", (int)kr_get_le32(rec + KR_ATTACH_SEGMENT_OFF));
}

// Builds the detach record from the slot, the port and the event. It must run before the slot is
// removed, because the NIC name, the profile and the statistics are still read through it.
void send_physical_detach(uint32_t slot, const wyr_port_state_t *state)
{
    const char *fn = "wyr_send_physical_detach";
    kr_phys_port_entry_t &e = kr_phys_port_table[slot];
    uint32_t ltl = KR_PHYS_LTL_BASE + slot;
    // Zeroed first, so a field whose lookup fails goes out as 0.
    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    rec[KR_ATTACH_OP_OFF] = KR_ATTACH_OP_DETACH;
    rec[KR_ATTACH_ALIAS_TYPE_OFF] = 2;
    kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, slot);
    uint8_t pc[4];
    // A failed lookup of the channel does not hold back the detach; its field stays 0. The four
    // bytes are copied as they come, already little-endian.
    if (kr_get_port_pc_ltl(ltl, pc) != 0) {
        PS_ERR("%s: Get PC ltl failed for ltl %d\n", fn, (int)ltl);
    } else {
        PS_TRACE("%s: ltl %d PC ltl %d\n", fn, (int)ltl, (int)kr_get_le32(pc));
        memcpy(rec + KR_ATTACH_PC_LTL_OFF, pc, 4);
    }
    // The MAC is taken from the event's record, not from the table.
    memcpy(rec + KR_ATTACH_MAC_OFF, state->mac, 6);
    rec[KR_ATTACH_PORT_KIND_OFF] = KR_ATTACH_KIND_UPLINK;
    put_host_uuid(rec, 2);
    kr_put_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, e.nic_name);
    kr_attach_fill_switch_uuid(rec);
    kr_put_text(rec + KR_ATTACH_PROFILE_OFF, KR_ATTACH_PROFILE_SIZE, e.pg_name);
    if (!put_port_stats(rec, ltl)) PS_WARN("%s: get_port_stats failed for ltl %d\n", fn, (int)ltl);
    e.attach_status = 0;
    trace_record(rec);
    kr_datapath_attach(rec);
}

int uplink_disconnected(wyr_port_state_t *rec)
{
    uint32_t slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_PHYS);
    if (slot == KR_NO_SLOT) {
        PS_WARN("%s/%d: Cannot find local port to remove for PID %d\n", kStateFn, 3946, (int)rec->port_id);
        return -1;
    }
    // The LTL is saved before the slot is removed, since the steps after the removal still need
    // it.
    uint32_t ltl = kr_phys_port_table[slot].ltl;
    send_physical_detach(slot, rec);
    kr_phys_port_table_remove(slot);
    kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry != nullptr) {
        uint32_t last = 0;
        // The ports are destroyed only if the query succeeds and says that this is the last
        // control port. Otherwise they stay although the slot is gone.
        if (kr_is_last_control_port(ltl, &last) == 0 && last == 1) {
            // The channel goes first: its LTL is read from the entry of the port that the next
            // line destroys.
            if (entry->pc_ltl != 0) kr_destroy_port_if_created(entry->pc_ltl, 3);
            kr_destroy_port_if_created(ltl, 1);
        }
    }
    kr_cleanup_bd_dr_port(ltl);
    kr_uplk_port_table_remove(rec->port_id);
    return 0;
}

// The counterpart of send_physical_detach for NICs, with the same need to run while the slot is
// still filled. The identity sent depends on the name: the host's UUID for a host kernel NIC, the
// virtual machine's UUID for the others.
void send_virtual_detach(uint32_t slot, const wyr_port_state_t *state)
{
    const char *fn = "wyr_send_detach";
    kr_veth_port_entry_t &e = kr_veth_port_table[slot];
    uint32_t ltl = KR_VETH_LTL_BASE + slot;
    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    rec[KR_ATTACH_OP_OFF] = KR_ATTACH_OP_DETACH;
    rec[KR_ATTACH_ALIAS_TYPE_OFF] = 2;
    kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, slot);
    memcpy(rec + KR_ATTACH_MAC_OFF, state->mac, 6);
    uint8_t number = 0;
    uint8_t kind = kr_attach_host_nic_kind(e.client_name, &number);
    // "vmk0" gives a kind and is sent as a host NIC. "web.eth0" gives 0 and is sent as a virtual
    // machine. The number is not used here.
    if (kind != 0) {
        rec[KR_ATTACH_PORT_KIND_OFF] = kind;
        put_host_uuid(rec, 2);
    } else {
        rec[KR_ATTACH_PORT_KIND_OFF] = KR_ATTACH_KIND_VM;
        rec[KR_ATTACH_UUID_TYPE_OFF] = 1;
        put_field(rec + KR_ATTACH_UUID_OFF, KR_ATTACH_UUID_SIZE, e.vm_uuid, KR_VM_UUID_SIZE);
    }
    kr_put_text(rec + KR_ATTACH_CLIENT_NAME_OFF, KR_ATTACH_CLIENT_NAME_SIZE, e.client_name);
    kr_attach_fill_switch_uuid(rec);
    kr_put_text(rec + KR_ATTACH_PROFILE_OFF, KR_ATTACH_PROFILE_SIZE, e.pg_name);
    // The rates are brought up to date just before the statistics are copied, so that this last
    // report is current.
    kr_update_rate_eth_veth(ltl);
    if (!put_port_stats(rec, ltl)) PS_WARN("%s: get_port_stats failed for ltl %d\n", fn, (int)ltl);
    e.attach_status = 0;
    // The port entry is looked up only for an LTL below KR_LTL_MD_FIRST. Without an entry the
    // segment stays 0 from the initial clearing.
    if (e.ltl < KR_LTL_MD_FIRST) {
        if (kr_port_entry_t *entry = kr_get_valid_port_entry(e.ltl))
            kr_put_le32(rec + KR_ATTACH_SEGMENT_OFF, entry->seg_id);
    }
    trace_record(rec);
    kr_datapath_attach(rec);
}

// The layer-2 device ports have no slot: their records go, no agent is told.
int device_port_disconnected(uint32_t port_id)
{
    for (uint32_t i = 0; i < KR_VETH_PLESSOR_PORTS; i++) {
        // The in-use test is needed along with the portID, so that a record given up earlier is
        // not removed again.
        if (kr_veth_plessor_table[i].in_use == 1 && kr_veth_plessor_table[i].port_id == port_id) {
            kr_veth_plessor_remove(i);
            return 0;
        }
    }
    // The service-node and ARP devices have one record each and are taken down alike, so one loop
    // serves both.
    struct {
        kr_veth_plessor_entry_t *record;
        uint32_t ltl;
        const char *what;
    } const devices[] = {{&kr_veth_vns_plessor, KR_VNS_PLESSOR_LTL, "VNS"},
                         {&kr_veth_arp_plessor, KR_ARP_PLESSOR_LTL, "ARP"}};
    for (const auto &d : devices) {
        if (d.record->in_use != 1 || d.record->port_id != port_id) continue;
        if (kr_destroy_port(d.ltl, nullptr) != 0)
            PS_ERR("Error destroying %s plessor ltl %d, portID %d (%x)\n", d.what, (int)d.ltl, (int)port_id, port_id);
        // The record is cleared even if destroying the port failed. While in_use stayed 1, the
        // next link up would take the device as existing already and set nothing up.
        memset(d.record, 0, sizeof *d.record);
        return 0;
    }
    PS_WARN("%s/%d: Cannot find local port to remove for PID %d\n", kStateFn, 3981, (int)port_id);
    return -1;
}

bool is_port_l3control_port(uint32_t ltl)
{
    // The query is made only for LTLs in the virtual range; one outside it is logged and counts as
    // no control port.
    if (ltl < KR_LTL_VIRT_FIRST || ltl > KR_LTL_VIRT_LAST) {
        PS_ERR("%s: ltl %d is not a virtual port.\n", "is_port_l3control_port", (int)ltl);
        return false;
    }
    uint8_t flag[4] = {};
    // A failed query also counts as no, so the flag is trusted only after a result of 0.
    return kr_get_l3_control_if(ltl, flag) == 0 && kr_get_le32(flag) == 1;
}

int virtual_disconnected(wyr_port_state_t *rec)
{
    uint32_t slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_VIRT);
    // Layer-2 device ports never took a slot at connect, so a portID without one is looked for
    // among their records.
    if (slot == KR_NO_SLOT) return device_port_disconnected(rec->port_id);
    // The detach goes out first because it reads the slot and the port entry, which the steps
    // below take apart.
    send_virtual_detach(slot, rec);
    uint32_t ltl = KR_VETH_LTL_BASE + slot;
    kr_l2lisp_detach_notify(ltl);
    kr_l3vnservice_detach_notify(ltl);
    if (is_port_l3control_port(ltl)) kr_destroy_port_if_created(ltl, 2);
    kr_ipdb_port_pod_table_cleanup(ltl);
    // The LTL was computed beforehand, so the iSCSI cleanup can still use it after the slot is
    // given back.
    kr_veth_port_table_remove((int32_t)slot);
    kr_clean_iscsi_info(ltl);
    return 0;
}

}  // namespace

const char *kr_port_state_text(uint32_t state) { return state < 7 ? kStateNames[state] : "OUT OF RANGE"; }

uint8_t kr_attach_host_nic_kind(const char *client_name, uint8_t *number)
{
    struct {
        const char *prefix;
        uint8_t kind;
    } const kinds[] = {{"vswif", KR_ATTACH_KIND_VSWIF}, {"vmk", KR_ATTACH_KIND_VMK}};
    // A name counts as a host NIC when the prefix is followed by digits alone. "vmk10" gives the
    // vmk kind and the number 10, "vmk1.eth0" stops at the dot and gives 0, and a bare "vmk" is
    // accepted with the number 0.
    for (const auto &k : kinds) {
        size_t n = strlen(k.prefix);
        if (strncmp(client_name, k.prefix, n) != 0) continue;
        uint32_t value = 0;
        const char *p = client_name + n;
        for (; *p >= '0' && *p <= '9' && p < client_name + KR_NIC_NAME_SIZE; p++) value = value * 10 + (uint32_t)(*p - '0');
        if (*p != 0 && p < client_name + KR_NIC_NAME_SIZE) continue;
        // The caller may pass null if the kind is enough. The number is kept in one byte, so
        // "vmk300" would store 44.
        if (number != nullptr) *number = (uint8_t)value;
        return k.kind;
    }
    return 0;
}

// Single entry for the events of both port types, called by the host and by the uplink timer pass.
// The handler's result is returned as it is. A null record gives -1, while an unknown state is
// logged and gives 0.
int wyr_netif_port_state_cb(uint32_t state, wyr_port_state_t *rec)
{
    if (rec == nullptr) return -1;
    PS_TRACE("%s: Found the following from portstate:\n", kStateFn);
    PS_TRACE("    state:          %d  %s\n", (int)state, kr_port_state_text(state));
    PS_TRACE("    porttype:       %d\n", (int)rec->port_type);
    PS_TRACE("    portID:         %d\n", (int)rec->port_id);
    bool uplink = rec->port_type == WYR_PORT_TYPE_PHYSICAL;
    switch (state) {
    case KR_PORT_CONNECTED:
        return uplink ? uplink_connected(rec) : virtual_connected(rec);
    case KR_PORT_DISCONNECTED:
        return uplink ? uplink_disconnected(rec) : virtual_disconnected(rec);
    case KR_PORT_LINKUP:
        return uplink ? kr_uplink_link_up(rec) : kr_virtual_link_up(rec);
    case KR_PORT_LINKDOWN:
        // Link down sorts out the port type itself, and uplink connect takes the physical path
        // whatever the record says.
        return link_down(rec);
    case KR_PORT_PORTGROUP:
        return uplink ? kr_phys_port_update_pg_info(rec) : kr_veth_port_update_pg_info(rec);
    case KR_PORT_UPLINK_CONNECT:
        return uplink_connect(rec);
    default:
        PS_ERR("Invalid port state %d given to wyr\n", (int)state);
        return 0;
    }
}

// ---- The uplink timer ------------------------------------------------------------------------------------------

int kr_process_uplink_timer_pass(void)
{
    const char *fn = "kr_process_uplink_timer";
    // Cleared before the walk, because a link up reported from within it calls
    // kr_uplink_timer_start again.
    kr_uplink_timer_running = 0;
    kr_uplink_timer_handle = nullptr;
    auto *rec = static_cast<wyr_port_state_t *>(vmk_HeapAlloc(dravik_default_heap, sizeof(wyr_port_state_t)));
    if (rec == nullptr) return -1;
    PS_TRACE("%s: Process uplink timer callback\n", fn);
    memset(rec, 0, sizeof *rec);
    int result = 0;
    // A result other than 0 ends the walk, leaving the remaining slots to a later pass.
    for (uint32_t slot = 0; slot < KR_PHYS_PORTS && result == 0; slot++) {
        kr_phys_port_entry_t &e = kr_phys_port_table[slot];
        // Uplinks connect and disconnect while the timer runs.
        if (kr_word_get(e.in_use) == 0) continue;
        const uint32_t port_id = kr_word_get(e.port_id);
        uint32_t state = wyr_get_port_link_state(port_id);
        // A state of 0 gives nothing to compare, and an equal state has been reported already.
        // With 1 stored and 2 from the host the pass goes on and reports a link down.
        if (state == 0 || state == kr_word_get(e.link_state)) continue;
        uint32_t ltl = KR_PHYS_LTL_BASE + slot;
        PS_TRACE("%s: PortID[%d] (ltl = %u)  is actually link %s\n", fn, (int)port_id, ltl,
                 state == 2 ? "DOWN" : "UP");
        // One record serves the whole walk, so the fields used by the handlers are written anew
        // for each reported port.
        rec->port_id = port_id;
        rec->port_type = WYR_PORT_TYPE_PHYSICAL;
        kr_put_text(reinterpret_cast<uint8_t *>(rec->client_name), sizeof rec->client_name, e.nic_name);
        kr_put_text(reinterpret_cast<uint8_t *>(rec->pg_name), sizeof rec->pg_name, e.pg_name);
        // The port is skipped before its new state is stored, so the difference is still there for
        // the next pass.
        if (!get_mac(ltl, rec->mac)) {
            PS_WARN("%s: Failed getting MAC addr for PortID[%d], ltl = %u\n", fn, (int)port_id, ltl);
            continue;
        }
        // Stored ahead of the hook, since kr_uplink_link_up replaces only a state of 0 and would
        // leave an old 2 in place.
        kr_word_set(e.link_state, state);
        uint32_t type = wyr_get_curr_hdl_type(port_id);
        PS_TRACE("%s: Handle Type %d\n", fn, (int)type);
        if (type != 1) {
            PS_ERR("%s: Unexpected hdl type portID %d hdl type %d\n", fn, (int)port_id, (int)type);
            result = -1;
            // Leaves the loop instead of returning, so that the record is freed below.
            break;
        }
        vmk_Portset *ps = nullptr;
        uint32_t status = wyr_acquire_pslock(e.port_id, 2, &ps);
        if (status != 0) {
            PS_TRACE("%s: Cannot acquire mutable portset handle. Error %s\n", fn,
                     vmk_StatusToString((VMK_ReturnStatus)status));
            result = -1;
            break;
        }
        PS_TRACE("%s: Acquired mutable portset handle lock\n", fn);
        // The hook runs with the mutable portset handle held. The handle is acquired and released
        // for one port at a time.
        wyr_netif_port_state_cb(state == 2 ? KR_PORT_LINKDOWN : KR_PORT_LINKUP, rec);
        wyr_release_pslock(&ps);
    }
    vmk_HeapFree(dravik_default_heap, rec);
    return result;
}

// The timer callback has no use for the result, so it is dropped here; callers that want it use
// the pass directly.
void kr_process_uplink_timer(void *) { kr_process_uplink_timer_pass(); }
