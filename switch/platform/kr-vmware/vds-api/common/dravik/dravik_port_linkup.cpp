// Link up of a host port (state LINKUP of the port state hook). An uplink
// gets or keeps its slot, its profile, the converged adapter's packet
// filter, the control-VLAN filters again after a link down, the uplink
// timer and its offloads. A virtual port is one of four kinds by its client
// name: a layer-2 device port of plessor (one of nine records with a fixed
// VLAN), the service-node device port (LTL 6), the ARP device port (LTL 16),
// or a virtual machine's or host kernel NIC, which is enabled, pinned for
// iSCSI by the host profile and announced through the port-up hook.
#include <cstdio>

#include "dravik_port_util.h"
#include "krporttable.h"
#include "rq9v.h"
#include "krswitchdata.h"
#include "kr_platform_nic.h"
#include "krport_iscsi.h"
#include "krport_link.h"
#include "krportvlan.h"
#include "vmkapi_port.h"

using namespace dravik_port;

namespace {

// ---- Uplinks -----------------------------------------------------------------------------------------------

void update_packet_filter(const wyr_port_state_t *rec)
{
    const char *fn = "kr_phys_port_update_packet_filter";
    kr_phys_port_entry_t *e = phys_slot(rec->port_id);
    if (e == nullptr) {
        PS_WARN("%s: Cannot find physical port\n", fn);
        return;
    }
    // A slot whose morrin_wadu is anything but 1 belongs to an ordinary uplink here and leaves
    // without a trace line.
    if (e->morrin_wadu != 1) return;
    vmk_LinkStatus status{};
    if (vmk_PortGetLinkStatus(rec->port_id, &status) != VMK_OK) {
        PS_TRACE("%s: unable to get morrin link status %s portid %d\n", fn, rec->client_name, (int)rec->port_id);
        return;
    }
    // The filter goes in only when the link status can be read and its state is 1. In the other
    // cases this link up installs nothing, and the rest of kr_uplink_link_up still runs.
    if (status.state != 1) return;
    PS_TRACE("%s: morrin port %s portid %d is UP\n", fn, rec->client_name, (int)rec->port_id);
    wyr_set_morrin_wadu_packet_filter(rec->port_id);
}

// Acts on the netqueue_filter flag that the two other port events leave in the slot: link_down
// sets it to 1, uplink_connected clears it. The first link up after a connect therefore passes
// straight through, while a link up that follows a link down does the work once.
void port_event_notify(uint32_t port_id)
{
    const char *fn = "kr_port_event_notify";
    PS_TRACE("%s: Start... \n", fn);
    kr_phys_port_entry_t *e = phys_slot(port_id);
    if (e == nullptr) {
        PS_ERR("%s: Invalid portID... \n", fn);
        return;
    }
    if (e->netqueue_filter == 0) return;
    PS_TRACE("%s: Enable Netqueue filters... \n", fn);
    kr_set_or_clear_ctrl_pkt_netqueue_filters(1);
    // The second notice needs an LTL and a port_up_notified of 0. The filter flag is cleared below
    // whether or not the notice went out, so a repeated link up without a link down in between
    // does not enable the filters again.
    if (e->port_up_notified == 0 && e->ltl != 0) {
        PS_TRACE("%s: Notify DPA for LTL %d... \n", fn, (int)e->ltl);
        uint8_t rec[8];
        // The notice is eight bytes: the LTL as a little-endian word, then a zero word. An LTL of
        // 0x0102 is sent as 02 01 00 00 00 00 00 00.
        kr_put_le32(rec, e->ltl);
        kr_put_le32(rec + 4, 0);
        kr_dp_send_notify(KR_DP_NOTIFY_UPLINK_UP_AGAIN, rec, sizeof rec);
    }
    e->netqueue_filter = 0;
}

// This is a mask with the single bit 24 set, tested in the hardware capabilities and merged into
// the device capabilities. kUpstreamVxlanCap below is a capability number handed to
// vmk_UplinkCapIsEnabled, not a mask, so the two cannot be exchanged.
constexpr uint64_t kVxlanOffloadCap = 0x1000000;
constexpr uint32_t kUpstreamVxlanCap = 25;
constexpr uint32_t kRssFeature = 4;

// Fills uplink_offload_flags of the uplink's port entry: bit 0x1 for VXLAN, bit 0x2 for RSS. The
// steps depend on each other, so a failing query or request returns at once and keeps whatever
// bits were set before it. Nothing is returned to the caller, so a port without offloads still
// counts as linked up.
void set_offload_flags(uint32_t port_id, const char *client_name)
{
    const char *fn = "kr_set_offload_flags";
    kr_phys_port_entry_t *slot = phys_slot(port_id);
    uint32_t ltl = slot != nullptr ? slot->ltl : 0;
    if (ltl == 0) PS_TRACE("%s: could not get good ltl for portID %d\n", fn, 0);
    void *uplink = nullptr;
    VMK_ReturnStatus st = vmk_PortGetUplink(port_id, &uplink);
    if (st != VMK_OK) {
        PS_WARN("%s: ERROR %s. Could not get uplink from portID\n", fn, vmk_StatusToString(st));
        return;
    }
    // The range test comes first so that kr_get_valid_port_entry is not asked about an LTL above
    // KR_MAX_LTL. Without an entry there is nowhere to keep the flags.
    kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr) {
        PS_TRACE("%s: could not get portEntry for setting offload flags\n", fn);
        return;
    }
    PS_TRACE("%s: (%d:%s) Checking for VXLAN flag on uplink port\n", fn, (int)port_id, client_name);
    uint64_t dev_caps = 0, hw_caps = 0;
    if ((st = vmk_PortQueryDevCap(port_id, &dev_caps)) != VMK_OK) {
        PS_WARN("%s: (%d:%s) ERROR %s. Could not Query DevCap on portID\n", fn, (int)port_id, client_name,
                vmk_StatusToString(st));
        return;
    }
    if ((st = vmk_PortGetHwCapSupported(port_id, &hw_caps)) != VMK_OK) {
        PS_WARN("%s: (%d:%s) ERROR %s. Could not Query HwCap on portID\n", fn, (int)port_id, client_name,
                vmk_StatusToString(st));
        return;
    }
    PS_TRACE("%s: (%d:%s) DevCaps=0x%lx HwCaps=0x%lx\n", fn, (int)port_id, client_name, (unsigned long)dev_caps,
             (unsigned long)hw_caps);
    // hw_caps tells what the adapter can do and dev_caps what is set now. The update is requested
    // only if the hardware has the bit, and a port without it also skips the RSS part below.
    if ((hw_caps & kVxlanOffloadCap) == 0) {
        PS_WARN("%s: (%d:%s) HW does not support VXLAN Offload\n", fn, (int)port_id, client_name);
        return;
    }
    // The bit is added to the current capabilities so that the update keeps the others: 0x3
    // becomes 0x1000003.
    dev_caps |= kVxlanOffloadCap;
    PS_TRACE("%s: (%d:%s) Requesting Cap update to 0x%lx from VMware\n", fn, (int)port_id, client_name,
             (unsigned long)dev_caps);
    // The granted mask is only traced. The V flag is decided by the separate
    // vmk_UplinkCapIsEnabled query below.
    uint64_t granted = 0;
    if ((st = vmk_PortUpdateDevCap(port_id, dev_caps, &granted)) != VMK_OK) {
        PS_WARN("%s: (%d:%s) ERROR %s. Could not Update DevCap on portID\n", fn, (int)port_id, client_name,
                vmk_StatusToString(st));
        return;
    }
    PS_TRACE("%s: (%d:%s) Updated DevCaps is 0x%lx\n", fn, (int)port_id, client_name, (unsigned long)granted);
    vmk_Bool upstream = VMK_FALSE;
    // A failed query counts as a no. It does not end the function, so RSS is still requested.
    if (vmk_UplinkCapIsEnabled(uplink, kUpstreamVxlanCap, &upstream) == VMK_OK && upstream) {
        PS_TRACE("%s: Setting V Flag for upstream switch port\n", fn);
        entry->uplink_offload_flags |= 0x1;
    } else {
        PS_TRACE("%s: Not setting V Flag for upstream switch port\n", fn);
    }
    // Requesting the feature is not proof of having it, so the features are read back before the
    // flag is set.
    if ((st = vmk_PortRequestUplinkFeature(port_id, kRssFeature)) != VMK_OK) {
        PS_TRACE("%s: ERROR %s. Could not Request RSS UplinkFeature from portID\n", fn, vmk_StatusToString(st));
        return;
    }
    uint32_t features = 0;
    if ((st = vmk_PortGetUplinkFeature(port_id, &features)) != VMK_OK) {
        PS_TRACE("%s: ERROR %s. Could not get UplinkFeatures from portID\n", fn, vmk_StatusToString(st));
        return;
    }
    PS_TRACE("%s: PortUplink feature from VMware is 0x%x\n", fn, features);
    // The whole word is compared, not one bit: a value of 4 sets the flag, a value of 5 does not.
    if (features == kRssFeature) {
        PS_TRACE("%s: Initializing RSS flag for uplink port\n", fn);
        entry->uplink_offload_flags |= 0x2;
    }
}

// ---- Layer-2 device ports ------------------------------------------------------------------------------------

uint32_t set_admin_up(uint32_t ltl)
{
    uint8_t one[4];
    kr_put_le32(one, 1);
    // The value travels as four little-endian bytes. The admin state and the creation of a device
    // port are addressed with KR_LTL_PRIV_FLAG merged into the LTL.
    return (uint32_t)kr_set_port_admin_state(ltl | KR_LTL_PRIV_FLAG, one);
}

uint32_t set_trunk(uint32_t ltl)
{
    uint8_t mode[4];
    kr_put_le32(mode, KR_PORT_MODE_TRUNK);
    // The port mode takes the plain LTL, without the privilege flag that set_admin_up and
    // create_device_port add.
    return (uint32_t)kr_set_port_mode(ltl, mode);
}

uint32_t create_device_port(uint32_t ltl)
{
    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    return (uint32_t)kr_create_port(ltl | KR_LTL_PRIV_FLAG, type);
}

void update_vm_info(const wyr_port_state_t *rec)
{
    kr_veth_port_update_vm_info(rec->port_id, rec->client_name, rec->pg_name, rec->vm_uuid);
}

// The index of the record decides everything else about the port: its LTL is
// KR_VETH_PLESSOR_LTL_BASE plus the index and its VLAN comes from the same position in
// kr_veth_plessor_vlans. The result is 0 on every path, so the caller learns of a failure from the
// log alone.
int plessor_add(const wyr_port_state_t *rec)
{
    const char *fn = "kr_veth_plessor_add";
    PS_INFO("%s: KR_PORT_LINKUP found plessor[%s-%d]\n", fn, rec->client_name, (int)rec->port_id);
    // A portID of 0 is never taken as known, because a cleared record also holds 0 and would match
    // it.
    bool known = false;
    for (const kr_veth_plessor_entry_t &r : kr_veth_plessor_table)
        if (rec->port_id != 0 && r.port_id == rec->port_id) known = true;
    if (known) {
        PS_TRACE("%s: Skipping add of existing portID %d\n", fn, (int)rec->port_id);
        update_vm_info(rec);
        return 0;
    }
    // Takes the first record not in use. With records 0 and 1 taken the index is 2, and the LTL is
    // the base plus 2. An index equal to KR_VETH_PLESSOR_PORTS means that no record is free, and
    // the table is left untouched.
    uint32_t index = 0;
    while (index < KR_VETH_PLESSOR_PORTS && kr_veth_plessor_table[index].in_use == 1) index++;
    bool failed = index == KR_VETH_PLESSOR_PORTS;
    if (!failed) {
        kr_veth_plessor_entry_t &r = kr_veth_plessor_table[index];
        uint32_t ltl = KR_VETH_PLESSOR_LTL_BASE + index;
        // The record is filled in before its address is given to the port as its platform device.
        r.port_id = rec->port_id;
        r.ltl = ltl;
        r.in_use = 1;
        // The port must exist before a device can be attached to it, and it is brought up after
        // that. The first step that fails ends the chain.
        if (create_device_port(ltl) != 0) {
            PS_ERR("%s: Can't create ltl %d\n", fn, (int)ltl);
            failed = true;
        } else if (kr_set_port_platform_device(ltl, &r) != 0) {
            PS_ERR("%s: Can't set netdev for %d\n", fn, (int)ltl);
            failed = true;
        } else if (set_admin_up(ltl) != 0) {
            PS_ERR("%s: Cant set the port state for %d\n", fn, (int)ltl);
            failed = true;
        } else if (index != KR_PLESSOR_INTERNAL_RECORD) {
            r.vlan = kr_veth_plessor_vlans[index];
            kr_set_port_to_vlan(ltl, r.vlan);
            PS_TRACE("%s: Added plessor LTL %d\n", fn, (int)ltl);
        } else {
            // The internal record has no VLAN of its own. Its port becomes a trunk and is set
            // forwarding in VLANs 0 to KR_VLAN_COUNT - 1, where the other records are bound to a
            // single VLAN.
            r.vlan = 0;
            if (set_trunk(ltl) != 0) {
                PS_ERR("Could not set KR_PLESSOR_INTERNAL_PORT to trunk mode %d\n", (int)ltl);
            } else {
                for (uint32_t vlan = 0; vlan < KR_VLAN_COUNT; vlan++) kr_set_trunk_cbl_state(ltl, (uint16_t)vlan, 1);
                PS_TRACE("%s: Added plessor LTL %d\n", fn, (int)ltl);
            }
        }
    }
    if (failed) {
        PS_WARN("%s: Failed to add plessor. portID=0x%x\n", fn, rec->port_id);
        return 0;
    }
    update_vm_info(rec);
    return 0;
}

// The service-node device port forwards in every bridge domain whose number
// its 4096-bit forwarding set can hold.
int vns_plessor_add(const wyr_port_state_t *rec)
{
    const char *fn = "kr_veth_vns_plessor_add";
    PS_TRACE("%s: KR_PORT_LINKUP found vnsplessor\n", kStateFn);
    kr_veth_plessor_entry_t &r = kr_veth_vns_plessor;
    const uint32_t ltl = KR_VNS_PLESSOR_LTL;
    bool failed = false;
    // There is one record for this device, so a second link up must not claim it again. It leaves
    // through the failure path with the existing port unchanged and a result of 0.
    if (r.in_use == 1) {
        PS_INFO("VNS-port plessor exists already\n");
        failed = true;
    } else {
        r.ltl = ltl;
        r.in_use = 1;
        r.port_id = rec->port_id;
        if (create_device_port(ltl) != 0) {
            PS_ERR("Could not cereate VNS-port plessor\n");
            failed = true;
        } else if (kr_set_port_platform_device(ltl, &r) != 0) {
            PS_ERR("Could not set VNS-port netdev ltl %d\n", (int)ltl);
            // Trunk mode is set before the port is brought up, and the bridge-domain trunk comes
            // last. The forwarding loop below runs only when the whole chain has succeeded.
            failed = true;
        } else if (set_trunk(ltl) != 0) {
            PS_ERR("Could not set VNS-port to trunk mode %d\n", (int)ltl);
            failed = true;
        } else if (set_admin_up(ltl) != 0) {
            PS_ERR("Could not set VNS-port admin state to UP\n");
            failed = true;
        } else if (kr_set_bd_trunk_port(ltl | KR_LTL_PRIV_FLAG, 1) != 0) {
            PS_ERR("Could not set VNS-port BD Trunk\n");
            failed = true;
        }
    }
    if (failed) {
        PS_INFO("%s: failed to add vnsplessor\n", kStateFn);
        return 0;
    }
    // The call that takes a VLAN for the other device ports is given the bridge domain number
    // here.
    for (uint32_t hwbd = 0; hwbd < KR_VLAN_COUNT; hwbd++) {
        PS_TRACE("%s: Setting ltl %d to FORWARDING on HWBD %d\n", fn, (int)ltl, (int)hwbd);
        kr_set_trunk_cbl_state(ltl, (uint16_t)hwbd, 1);
    }
    if (kr_port_entry_t *entry = kr_get_valid_port_entry(ltl)) {
        // The stage bit is merged in so that egress stages already present stay. The two fields
        // after it are reset, so the port starts without a marker or a layer-3 service interface.
        kr_word_or(entry->egress_stages, 0x400000u);   // EgressVNSInt
        entry->sn_marker = 0;
        entry->l3_vnservice_if = 0;
    }
    // Zeroed because the result of get_mac is not checked and the trace below prints the six bytes
    // in any case.
    uint8_t mac[6] = {};
    get_mac(ltl, mac);
    PS_TRACE("%s: Created VNS port ltl %d MAC %x:%x:%x:%x:%x:%x\n", fn, (int)ltl, mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    update_vm_info(rec);
    return 0;
}

int arp_plessor_add(const wyr_port_state_t *rec)
{
    const char *fn = "kr_veth_arp_plessor_add";
    PS_TRACE("%s: KR_PORT_LINKUP found arpplessor\n", kStateFn);
    kr_veth_plessor_entry_t &r = kr_veth_arp_plessor;
    const uint32_t ltl = KR_ARP_PLESSOR_LTL;
    // A repeated link up ends here and leaves the record, the port and its VM information as they
    // are.
    if (r.in_use == 1) {
        PS_TRACE("ARP-port plessor exists already\n");
        return 0;
    }
    r.ltl = ltl;
    r.in_use = 1;
    r.port_id = rec->port_id;
    if (create_device_port(ltl) != 0) {
        PS_ERR("Could not cereate ARP-port plessor\n");
        return 0;
    }
    if (kr_set_port_platform_device(ltl, &r) != 0) {
        PS_ERR("Could not set ARP-port netdev ltl %d\n", (int)ltl);
        return 0;
    }
    // As with the service-node port, trunk mode precedes admin up. This port gets no bridge-domain
    // trunk, and its forwarding is set by VLAN.
    if (set_trunk(ltl) != 0) {
        PS_ERR("Could not set ARP-port to trunk mode %d\n", (int)ltl);
        return 0;
    }
    if (set_admin_up(ltl) != 0) {
        PS_ERR("Could not set ARP-port admin state to UP\n");
        return 0;
    }
    for (uint32_t vlan = 0; vlan < KR_VLAN_COUNT; vlan++) {
        PS_TRACE("%s: Setting ltl %d to FORWARDING on vlan %d\n", fn, (int)ltl, (int)vlan);
        kr_set_trunk_cbl_state(ltl, (uint16_t)vlan, 1);
    }
    uint8_t mac[6] = {};
    get_mac(ltl, mac);
    PS_TRACE("%s: Created ARP port ltl %d MAC %x:%x:%x:%x:%x:%x\n", fn, (int)ltl, mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    update_vm_info(rec);
    return 0;
}

// ---- Virtual machine and host kernel NICs ------------------------------------------------------------------------

void apply_hostprof_iscsi_pinning(uint32_t port_id)
{
    const char *fn = "wyr_apply_hostprof_iscsipinning";
    if (iscsi_pinn_info.count == 0) {
        PS_TRACE("%s: HostProfile Iscsi PinnInfo un-available\n", fn);
        return;
    }
    uint32_t slot = kr_get_port_table_index(port_id, KR_PORT_KIND_VIRT);
    // Both tests guard the index into kr_veth_port_table below: no slot found, or a slot beyond
    // the limit in force.
    if (slot == KR_NO_SLOT || slot >= veth_limit()) {
        PS_ERR("%s: could not find VETH LTL \n", fn);
        return;
    }
    uint32_t stored = 0;
    const uint32_t veth = KR_VETH_LTL_BASE + slot;
    // A stored pinning with source 1 takes precedence over the host profile. With another source,
    // such as the 2 written below, the profile is applied again.
    if (kr_iscsi_get_stored_pinned_ltl(veth, &stored) == 0 && kr_iscsi_get_stored_pinning_source(veth) == 1) {
        PS_WARN("kriscsi: Stored pinning through POD hence skipping host profile application\n");
        return;
    }
    kr_veth_port_entry_t &e = kr_veth_port_table[slot];
    // The count is capped so that a larger value in the profile cannot lead the loop past
    // KR_ISCSI_PINNING_MAX entries.
    uint32_t count = iscsi_pinn_info.count < KR_ISCSI_PINNING_MAX ? iscsi_pinn_info.count : KR_ISCSI_PINNING_MAX;
    // A match equal to count means not found. With a count of 3 and a hit at index 1, match
    // becomes 1 and the loop stops before index 2.
    uint32_t match = count;
    for (uint32_t i = 0; i < count && match == count; i++) {
        char name[KR_NIC_NAME_SIZE] = {};
        snprintf(name, sizeof name, "%s%d", "vmk", (int)iscsi_pinn_info.vmk[i]);
        // The comparison includes the terminating zero, so a profile entry for "vmk1" does not
        // match a port named "vmk10".
        if (strncmp(name, e.client_name, KR_NIC_NAME_SIZE) == 0) {
            PS_TRACE("%s: HostProfile pinning info present for %s\n", fn, name);
            match = i;
        }
    }
    if (match == count) {
        PS_INFO("%s: HostProfile pinning info not present for %s\n", fn, e.client_name);
        return;
    }
    // The buffer is zeroed and copied whole into the entry, so a short name such as "vmnic4"
    // leaves no rest of a longer one behind it.
    char device[KR_PORT_STORED_DEV_SIZE] = {};
    snprintf(device, sizeof device, "%s%d", "vmnic", (int)iscsi_pinn_info.vmnic[match]);
    kr_port_entry_t *entry = e.ltl < KR_LTL_MD_FIRST ? kr_get_valid_port_entry(e.ltl) : nullptr;
    if (entry == nullptr) {
        PS_ERR("kriscsi: Unable to store iscsi pinning from host profiles veth ltl %d\n", (int)e.ltl);
        return;
    }
    // The port table restores a stored device by its source: 2, the host's binding.
    memcpy(entry->stored_dev, device, sizeof entry->stored_dev);
    entry->stored_source = 2;
    entry->pinning_source = 2;
    PS_WARN("kriscsi: Storing phy device %s for vmk port %d\n", device, (int)e.ltl);
}

// Failures on this path are logged and still give 0. A port that fails before the end is not
// announced.
int vnic_link_up(wyr_port_state_t *rec)
{
    PS_TRACE("%s: KR_PORT_LINKUP found non-plessor\n", kStateFn);
    uint32_t slot = kr_get_unused_port_number(rec->port_id, KR_PORT_KIND_VIRT);
    // A MAC of zeros in the record means that none was given, and the table is told so with a null
    // pointer.
    if (kr_veth_port_table_add(slot, rec->port_id, mac_is_zero(rec->mac) ? nullptr : rec->mac) == 0) {
        PS_WARN("%s: WARNING: Cannot add veth portID %d\n", kStateFn, (int)rec->port_id);
        return 0;
    }
    // The later steps index the table, so the slot is read back by portID after the add.
    slot = kr_get_port_table_index(rec->port_id, KR_PORT_KIND_VIRT);
    if (slot == KR_NO_SLOT) {
        PS_TRACE("%s: Cannot get local port for portID %d (%x)\n", kStateFn, (int)rec->port_id, rec->port_id);
        return 0;
    }
    uint32_t ltl = KR_VETH_LTL_BASE + slot;
    wyr_set_pod_seq_flag(ltl, 2);
    update_vm_info(rec);
    if (slot < veth_limit())
        kr_veth_port_table[slot].enabled = 1;
    else
        PS_ERR("Unable to set veth enabled flag\n");
    // The host profile's device has to be stored in the port entry before kr_iscsi_add_pinning
    // runs for this LTL.
    apply_hostprof_iscsi_pinning(rec->port_id);
    kr_iscsi_add_pinning(ltl);

    wyr_mac_update_t up{};
    up.port_id = rec->port_id;
    up.dv_port_id = kr_get_dv_port_id(ltl);
    kr_put_text(reinterpret_cast<uint8_t *>(up.client_name), sizeof up.client_name, rec->client_name);
    // The announced MAC is the one the port holds, not the one in rec. Without it the function
    // returns before the rates are reset and the hook is called.
    if (!get_mac(ltl, up.mac)) {
        PS_TRACE("%s: Cannot get port %d MAC\n", kStateFn, (int)ltl);
        return 0;
    }
    reset_rates(ltl);
    wyr_portset_notify_up(&up);
    return 0;
}

}  // namespace

// Runs for link ups from the host and for those that the uplink timer pass reports through the
// same hook. It gives -1 only when the table has no place for the uplink; later steps log their
// troubles and do not change the result.
int kr_uplink_link_up(wyr_port_state_t *rec)
{
    const uint8_t *mac = mac_is_zero(rec->mac) ? nullptr : rec->mac;
    if (kr_phys_port_table_add(rec->port_id, mac, rec->client_name) == 0) {
        kr_datapath_syslog_print(1, "dravik", "%s: connect - Cannot add uplink %d. Max number of uplinks(%d) exceeded",
                                 kStateFn, (int)rec->port_id, (int)KR_PHYS_PORTS);
        PS_WARN("%s: Cannot add physical port %x. Max number of host uplinks(%d) exceeded\n", kStateFn, rec->port_id,
                (int)KR_PHYS_PORTS);
        return -1;
    }
    // The names are handed to the table first, because the loop below passes on the slot's pg_name
    // and not the one in rec.
    kr_phys_port_update_vm_info(rec->port_id, rec->client_name, rec->pg_name);
    for (const kr_phys_port_entry_t &e : kr_phys_port_table)
        if (e.port_id == rec->port_id) dravik_port_pg_data_update(e.ltl, e.pg_name);
    update_packet_filter(rec);
    kr_phys_port_entry_t *e = phys_slot(rec->port_id);
    // Only an unset state of 0 becomes 1 here. A 2 left by link_down stays until
    // kr_process_uplink_timer_pass sees that the host reports something else, stores that and
    // reports the link.
    if (e != nullptr && kr_word_get(e->link_state) == 0) kr_word_set(e->link_state, 1);
    port_event_notify(rec->port_id);
    PS_TRACE("%s: PortID[%d] Start uplink timer\n", kStateFn, (int)rec->port_id);
    // The timer pass clears its running mark and handle when it begins, so a link up has to start
    // the timer again.
    kr_uplink_timer_start();
    set_offload_flags(rec->port_id, rec->client_name);
    return 0;
}

// The client name alone selects the kind. The service-node and ARP names are compared as prefixes,
// so a name with a suffix still matches, and a name that fits none of the three tests is treated
// as a NIC.
int kr_virtual_link_up(wyr_port_state_t *rec)
{
    if (wyr_is_plessor(rec->client_name) != 0) return plessor_add(rec);
    if (strncmp(rec->client_name, KR_VNS_PLESSOR_NAME, strlen(KR_VNS_PLESSOR_NAME)) == 0) return vns_plessor_add(rec);
    if (strncmp(rec->client_name, KR_ARP_PLESSOR_NAME, strlen(KR_ARP_PLESSOR_NAME)) == 0) return arp_plessor_add(rec);
    return vnic_link_up(rec);
}
