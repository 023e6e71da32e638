// The host port tables: which LTL each host port holds, the lookups in both
// directions, the adds and removes of uplinks, virtual ports and layer-2
// device ports, and the names and attach fields the host reports per port.
#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "kr_host_ports.h"
#include "krpc_pinning.h"
#include "krport_macmove.h"
#include "rq9v.h"
#include "krswitchdata.h"
#include "krhostdata.h"
#include "krcard.h"
#include "krporttable.h"
#include "krport_iscsi.h"
#include "krportvlan.h"

// Keeps the fixed tables that tie a host port id to an LTL, where a port added here gets the LTL
// of its slot: base plus slot number. kr_virtual_linecard_init creates the virtual ports ahead of
// time with port id 0; a later add gives such a slot its id, and a remove takes the id away but
// keeps the slot in use. Uplink slots do drop in_use on removal. Lookups therefore have to
// consider in_use and the id together. The attach status, names and record fields kept here feed
// the port up path, which reads them back when it builds an attach.
#define PORTS_ERR(...) KR_LOG(kr_debug_print_dravik, KR_LVL_ERROR, __VA_ARGS__)
#define PORTS_WARN(...) KR_LOG(kr_debug_print_dravik, KR_LVL_WARNING, __VA_ARGS__)
#define PORTS_TRACE(...) KR_LOG(kr_debug_print_dravik, KR_LVL_DEBUG, __VA_ARGS__)
#define PORTS_INTERNAL(...) KR_LOG(kr_debug_print_dravik, KR_LVL_LOG, __VA_ARGS__)

// Slot i belongs to LTL KR_PHYS_LTL_BASE + i; the address of an entry is also handed out as the
// port's platform device, so entries must not move.
kr_phys_port_entry_t kr_phys_port_table[KR_PHYS_PORTS];
// Slot i belongs to LTL KR_VETH_LTL_BASE + i. The scans here stop at veth_limit, which may be
// below the size of the array.
kr_veth_port_entry_t kr_veth_port_table[KR_VETH_PORTS];
kr_veth_plessor_entry_t kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS];
// This record and the next stand outside the device port table, so the lookups that cover them
// test them one by one.
kr_veth_plessor_entry_t kr_veth_vns_plessor;
kr_veth_plessor_entry_t kr_veth_arp_plessor;
// Signed and changeable at run time through wyr_set_max_ports; the scans read it through
// veth_limit, which brings it into range.
int32_t kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
// Filled at the first successful read in kr_attach_fill_switch_uuid; a zero first byte means not
// read yet.
char kr_switch_uuid_cache[KR_SWITCH_UUID_SIZE];

// Indexed like kr_veth_plessor_table. The values are copied back into an entry after it has been
// wiped, at start and on removal.
const uint32_t kr_veth_plessor_vlans[KR_VETH_PLESSOR_PORTS] = {3969, 3969, 3969, 3968, 3968, 0, 3971, 3971, 3971};

namespace {

// The virtual slots every scan looks at.
uint32_t veth_limit()
{
    // Read once into a local, so that both tests and the result use the same value even if it is
    // changed meanwhile. A negative count gives 0 slots, one above the array gives KR_VETH_PORTS.
    int32_t max = kr_max_veth_ports;
    if (max < 0) return 0;
    return (uint32_t)max < KR_VETH_PORTS ? (uint32_t)max : KR_VETH_PORTS;
}

// Just the value 1 counts as in use; other nonzero words do not.
bool in_use(uint32_t word) { return word == 1; }

// A port added here holds the LTL of its slot: that slot is looked at first,
// the walk only finds LTLs written elsewhere (the frame path asks per list).
// Ports connect and disconnect while frames arrive: the words the lookups
// match on are read and written whole.
kr_phys_port_entry_t *phys_by_ltl(uint32_t ltl)
{
    // Unsigned on purpose of the test below: an LTL under the base wraps to a huge number and
    // fails the range check. With a base of 17, LTL 5 would give 4294967284.
    const uint32_t slot = ltl - KR_PHYS_LTL_BASE;
    auto matches = [ltl](const kr_phys_port_entry_t &e) {
        return in_use(kr_word_get(e.in_use)) && kr_word_get(e.ltl) == ltl;
    };
    if (slot < KR_PHYS_PORTS && matches(kr_phys_port_table[slot])) return &kr_phys_port_table[slot];
    for (kr_phys_port_entry_t &e : kr_phys_port_table)
        if (matches(e)) return &e;
    return nullptr;
}

// Several entries with one id would give the lowest slot.
kr_phys_port_entry_t *phys_by_id(uint32_t port_id)
{
    for (kr_phys_port_entry_t &e : kr_phys_port_table)
        if (in_use(kr_word_get(e.in_use)) && kr_word_get(e.port_id) == port_id) return &e;
    return nullptr;
}

kr_veth_port_entry_t *veth_by_ltl(uint32_t ltl)
{
    const uint32_t limit = veth_limit();
    // Wraps for an LTL below the base, as in phys_by_ltl. The slot is held against the current
    // limit, so a port above a lowered maximum is not found here.
    const uint32_t slot = ltl - KR_VETH_LTL_BASE;
    auto matches = [ltl](const kr_veth_port_entry_t &e) {
        return in_use(kr_word_get(e.in_use)) && kr_word_get(e.ltl) == ltl;
    };
    if (slot < limit && matches(kr_veth_port_table[slot])) return &kr_veth_port_table[slot];
    for (uint32_t i = 0; i < limit; i++)
        if (matches(kr_veth_port_table[i])) return &kr_veth_port_table[i];
    return nullptr;
}

// An id of 0 finds the first in-use slot without a port, since slots stay in use after a remove. A
// nonzero result proves a connected port just when the id asked for is not 0.
kr_veth_port_entry_t *veth_by_id(uint32_t port_id)
{
    for (uint32_t i = 0; i < veth_limit(); i++)
        if (in_use(kr_word_get(kr_veth_port_table[i].in_use)) && kr_word_get(kr_veth_port_table[i].port_id) == port_id)
            return &kr_veth_port_table[i];
    return nullptr;
}

kr_veth_plessor_entry_t *plessor_by_id(uint32_t port_id)
{
    for (kr_veth_plessor_entry_t &e : kr_veth_plessor_table)
        if (in_use(e.in_use) && e.port_id == port_id) return &e;
    return nullptr;
}

kr_veth_plessor_entry_t *plessor_by_ltl(uint32_t ltl)
{
    for (kr_veth_plessor_entry_t &e : kr_veth_plessor_table)
        if (in_use(e.in_use) && e.ltl == ltl) return &e;
    return nullptr;
}

// This and record_has_id serve the two single records, which no table scan reaches.
bool record_has_ltl(const kr_veth_plessor_entry_t &r, uint32_t ltl) { return in_use(r.in_use) && r.ltl == ltl; }
bool record_has_id(const kr_veth_plessor_entry_t &r, uint32_t port_id) { return in_use(r.in_use) && r.port_id == port_id; }

// 1 when 'mac' is given and all six bytes are zero.
bool mac_is_zero(const uint8_t *mac)
{
    static const uint8_t zero[6] = {};
    return memcmp(mac, zero, 6) == 0;
}

// A failure is logged and not returned, so an add goes on with the port it has created.
void set_port_mac(uint32_t ltl, const uint8_t *mac)
{
    uint32_t len = 6;
    if (kr_set_port_mac_addr(ltl, mac, &len) != 0) PORTS_WARN("%s: Can't set port mac for %d\n", __func__, (int)ltl);
}

// 'uuid' may be null because uplink entries have no such field; the other two must be real buffers
// of the full sizes.
void clear_names(char *client, char *pg, char *uuid)
{
    memset(client, 0, KR_NIC_NAME_SIZE);
    memset(pg, 0, KR_PG_NAME_SIZE);
    if (uuid != nullptr) memset(uuid, 0, KR_VM_UUID_SIZE);
}

}  // namespace

// Wipes both tables and then sets the fields whose idle value is not zero. in_use becomes 0 in
// every slot, virtual ones included, so kr_virtual_linecard_init has to mark those again. The
// device port records are not touched.
void kr_host_port_tables_reset(void)
{
    for (kr_phys_port_entry_t &e : kr_phys_port_table) {
        memset(&e, 0, sizeof e);
        e.speed = 1000;
        e.dv_port_id = KR_NO_DV_PORT;
        e.attach_status = KR_NO_ATTACH_STATUS;
    }
    for (kr_veth_port_entry_t &e : kr_veth_port_table) {
        memset(&e, 0, sizeof e);
        e.dv_port_id = KR_NO_DV_PORT;
        e.attach_status = KR_NO_ATTACH_STATUS;
    }
}

// ---- Lookups ------------------------------------------------------------------------------------------

uint32_t kr_is_physical_port(uint32_t port_id) { return phys_by_id(port_id) != nullptr ? 1 : 0; }

// Counts the ports of the device table as virtual, but not the two single records.
uint32_t kr_is_virtual_port(uint32_t port_id)
{
    return veth_by_id(port_id) != nullptr || plessor_by_id(port_id) != nullptr ? 1 : 0;
}

// Returns 0 both for an LTL nobody holds and for one whose entry has no port id.
uint32_t kr_phys_ltl_to_port_dev(uint32_t ltl)
{
    const kr_phys_port_entry_t *e = phys_by_ltl(ltl);
    return e != nullptr ? e->port_id : 0;
}

uint32_t kr_phys_port_dev_to_ltl(uint32_t port_id)
{
    const kr_phys_port_entry_t *e = phys_by_id(port_id);
    return e != nullptr ? e->ltl : 0;
}

// Covers virtual ports and the two single records. The device port table is not searched here;
// kr_veth_plessor_to_port_dev does that.
uint32_t kr_veth_ltl_to_port_dev(uint32_t ltl)
{
    if (const kr_veth_port_entry_t *e = veth_by_ltl(ltl)) return e->port_id;
    if (record_has_ltl(kr_veth_vns_plessor, ltl)) return kr_veth_vns_plessor.port_id;
    if (record_has_ltl(kr_veth_arp_plessor, ltl)) return kr_veth_arp_plessor.port_id;
    return 0;
}

// The reverse direction does include the device port table, between the virtual ports and the
// single records. 0 means no port was found.
uint32_t kr_veth_port_dev_to_ltl(uint32_t port_id)
{
    if (const kr_veth_port_entry_t *e = veth_by_id(port_id)) return e->ltl;
    if (const kr_veth_plessor_entry_t *r = plessor_by_id(port_id)) return r->ltl;
    if (record_has_id(kr_veth_vns_plessor, port_id)) return kr_veth_vns_plessor.ltl;
    if (record_has_id(kr_veth_arp_plessor, port_id)) return kr_veth_arp_plessor.ltl;
    return 0;
}

uint32_t kr_port_dev_to_ltl(uint32_t port_id)
{
    // Only the first physical entry with the id counts, even when its LTL is 0.
    const kr_phys_port_entry_t *e = phys_by_id(port_id);
    if (e != nullptr && e->ltl != 0) return e->ltl;
    return kr_veth_port_dev_to_ltl(port_id);
}

uint32_t kr_veth_plessor_to_port_dev(uint32_t ltl)
{
    const kr_veth_plessor_entry_t *r = plessor_by_ltl(ltl);
    return r != nullptr ? r->port_id : 0;
}

// The first in-use slot with the number wins; 0 means none.
uint32_t kr_veth_dvport_to_ltl(uint32_t dv_port_id)
{
    for (uint32_t i = 0; i < veth_limit(); i++)
        if (in_use(kr_veth_port_table[i].in_use) && kr_veth_port_table[i].dv_port_id == dv_port_id)
            return kr_veth_port_table[i].ltl;
    return 0;
}

uint32_t kr_veth_ltl_to_dvport(uint32_t ltl)
{
    const kr_veth_port_entry_t *e = veth_by_ltl(ltl);
    return e != nullptr ? e->dv_port_id : 0;
}

// The LTL range picks the table, so a number is looked for just where its kind of port can be. An
// LTL outside the three ranges is compared with the one record in the last line. 0 means no entry.
uint32_t kr_get_dv_port_id(uint32_t ltl)
{
    if (ltl >= KR_LTL_VIRT_FIRST && ltl <= KR_LTL_VIRT_LAST) return kr_veth_ltl_to_dvport(ltl);
    if (ltl >= KR_LTL_PHYS_FIRST && ltl <= KR_LTL_PHYS_LAST) {
        const kr_phys_port_entry_t *e = phys_by_ltl(ltl);
        return e != nullptr ? e->dv_port_id : 0;
    }
    if (ltl >= KR_LTL_L2DEV_FIRST && ltl <= KR_LTL_ARP) {
        const kr_veth_plessor_entry_t *r = plessor_by_ltl(ltl);
        return r != nullptr ? r->dv_port_id : 0;
    }
    return record_has_ltl(kr_veth_vns_plessor, ltl) ? kr_veth_vns_plessor.dv_port_id : 0;
}

// Matches on the port id without in_use, and answers KR_NO_DV_PORT when nothing matches, where the
// lookups by LTL above answer 0. A caller has to test for the right one.
uint32_t kr_phys_port_get_dv_port(uint32_t port_id)
{
    for (const kr_phys_port_entry_t &e : kr_phys_port_table) {
        if (e.port_id == port_id) {
            PORTS_TRACE("%s: Returning port %x\n", __func__, e.dv_port_id);
            return e.dv_port_id;
        }
    }
    return KR_NO_DV_PORT;
}

// Same rules as for uplinks, within veth_limit. The attach path copies the answer into the record
// as it is, KR_NO_DV_PORT included.
uint32_t kr_veth_port_get_dv_port(uint32_t port_id)
{
    for (uint32_t i = 0; i < veth_limit(); i++) {
        const kr_veth_port_entry_t &e = kr_veth_port_table[i];
        if (e.port_id == port_id) {
            PORTS_TRACE("%s: Returning for port (0%x) DVS PortID (0x%x)\n", __func__, port_id, e.dv_port_id);
            return e.dv_port_id;
        }
    }
    return KR_NO_DV_PORT;
}

// Any kind other than KR_PORT_KIND_PHYS searches the virtual table. Slot 0 is a valid answer, so
// the result must be compared with KR_NO_SLOT and not tested for zero.
uint32_t kr_get_port_table_index(uint32_t port_id, uint32_t kind)
{
    if (kind == KR_PORT_KIND_PHYS) {
        for (uint32_t i = 0; i < KR_PHYS_PORTS; i++)
            if (in_use(kr_phys_port_table[i].in_use) && kr_phys_port_table[i].port_id == port_id) return i;
        return KR_NO_SLOT;
    }
    for (uint32_t i = 0; i < veth_limit(); i++)
        if (in_use(kr_veth_port_table[i].in_use) && kr_veth_port_table[i].port_id == port_id) return i;
    return KR_NO_SLOT;
}

uint8_t kr_platform_is_veth_enabled(uint32_t ltl)
{
    // The range check comes first because the LTL is turned straight into an array index below.
    if (ltl < KR_LTL_VIRT_FIRST || ltl > KR_LTL_VIRT_LAST) return 0;
    return kr_veth_port_table[ltl - KR_VETH_LTL_BASE].enabled;
}

// ---- Free slots and virtual ports --------------------------------------------------------------------------

uint32_t kr_get_unused_port_number(uint32_t port_id, uint32_t kind)
{
    // Finds a slot but does not reserve it; the slot counts as taken once an add has written to
    // it.
    bool phys = kind == KR_PORT_KIND_PHYS;
    uint32_t limit = phys ? KR_PHYS_PORTS : veth_limit();
    for (uint32_t i = 0; i < limit; i++) {
        uint32_t used = phys ? kr_phys_port_table[i].in_use : kr_veth_port_table[i].in_use;
        uint32_t holder = phys ? kr_phys_port_table[i].port_id : kr_veth_port_table[i].port_id;
        // A slot is free when it is not in use, or, for a real port, when it is in use without an
        // id. With ids 7 and 9 in slots 0 and 1 and slot 2 in use with id 0, a request for port 12
        // gets slot 2, while a request with id 0 passes it by.
        if (!in_use(used) || (port_id != 0 && holder == 0)) {
            PORTS_TRACE(phys ? "%s: Returning PHYSICAL port location %d\n" : "%s: Returning VIRTUAL port location %d\n",
                        __func__, (int)i);
            return i;
        }
    }
    return KR_NO_SLOT;
}

// Returns the port's LTL, or 0 on failure. Called with port id 0 at start to create the port, and
// with a real id to place a host port on the slot.
uint32_t kr_veth_port_table_add(uint32_t slot, uint32_t port_id, const uint8_t *mac)
{
    if (port_id != 0) {
        for (uint32_t i = 0; i < veth_limit(); i++) {
            // A port that is already in the table keeps its slot: the caller gets that slot's LTL,
            // and the slot and MAC passed in are ignored.
            if (kr_veth_port_table[i].port_id == port_id) {
                PORTS_TRACE("%s: Skipping add of existing portID %d\n", __func__, (int)port_id);
                return KR_VETH_LTL_BASE + i;
            }
        }
    }
    if (slot >= veth_limit()) {
        PORTS_WARN("%s: Invalid port %d\n", __func__, (int)slot);
        return 0;
    }
    kr_veth_port_entry_t &e = kr_veth_port_table[slot];
    uint32_t ltl = KR_VETH_LTL_BASE + slot;
    // The id and the LTL are written before in_use, which the lookups test first, so a fresh slot
    // does not count until both words have been set.
    kr_word_set(e.port_id, port_id);
    kr_word_set(e.ltl, ltl);
    kr_word_set(e.in_use, 1);
    e.zero_mac = 0;
    memset(e.change_notify, 0, sizeof e.change_notify);

    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_VIRT);
    if (kr_create_port(ltl | KR_LTL_PRIV_FLAG, type) != 0) {
        PORTS_WARN("%s: Can't create ltl %d\n", __func__, (int)ltl);
        return 0;
    }
    // A port created ahead of time with id 0 has no host port behind it, so it gets no platform
    // device yet.
    if (port_id != 0 && kr_set_port_platform_device(ltl, &e) != 0)
        PORTS_WARN("%s: Can't set netdev for %d\n", __func__, (int)ltl);
    // Null leaves the port's address alone, as at start, when no address is known.
    if (mac != nullptr) set_port_mac(ltl, mac);
    e.enabled = 2;
    PORTS_TRACE("%s: Added virtual LTL %d\n", __func__, (int)ltl);
    return ltl;
}

// Takes the host port off the slot and leaves the slot ready for the next one. The slot number is
// signed, so a negative one is refused before it becomes an index.
void kr_veth_port_table_remove(int32_t slot)
{
    if (slot < 0 || (uint32_t)slot >= veth_limit()) {
        PORTS_WARN("kr_veth_port_table_remove: Invalid port %d\n", (int)slot);
        return;
    }
    kr_veth_port_entry_t &e = kr_veth_port_table[slot];
    uint32_t ltl = KR_VETH_LTL_BASE + (uint32_t)slot;
    // Done first because it can stop the removal: on failure the entry still has its id and names,
    // and the port is still found.
    if (kr_set_port_platform_device(ltl, nullptr) != 0) {
        PORTS_ERR("%s: Cannot clear platform_device for LTL %d\n", __func__, (int)ltl);
        return;
    }
    if (kr_clear_pinned_sgid(ltl) != 0) PORTS_ERR("%s: Cannot clear pinned SGID for LTL %d\n", __func__, (int)ltl);
    static const uint8_t zero[6] = {};
    uint32_t len = 6;
    // Without this the next port on the slot would find the old address when it comes up with a
    // zero MAC, since virtual_attach then reads it from the LTL.
    kr_set_port_mac_addr(ltl, zero, &len);
    kr_make_non_system_port(ltl);
    kr_clear_port_dis_loop_cfg(ltl);

    // The slot stays in use and its port stays created (both from load on).
    kr_word_set(e.port_id, 0);
    // With the LTL at 0 the lookups by LTL no longer find the slot, although in_use stays 1. The
    // id of 0 is what lets kr_get_unused_port_number give it out again.
    kr_word_set(e.ltl, 0);
    // Both marks are cleared so that the next port waits for its own VM information and is not
    // taken for one already attached.
    e.attach_sent = 0;
    e.vm_info_set = 0;
    memset(e.change_notify, 0, sizeof e.change_notify);
    clear_names(e.client_name, e.pg_name, e.vm_uuid);
    e.dv_port_id = KR_NO_DV_PORT;
    e.enabled = 2;
}

void kr_veth_plessor_remove(uint32_t index)
{
    if (index >= KR_VETH_PLESSOR_PORTS) return;
    kr_veth_plessor_entry_t &r = kr_veth_plessor_table[index];
    // A failure is logged and the entry is wiped all the same. The call needs r.ltl, so it must
    // stay ahead of the memset.
    if (kr_destroy_port(r.ltl, nullptr) != 0)
        PORTS_ERR("Error destroying plessor ltl %d, portID %d (%x)\n", (int)r.ltl, (int)r.port_id, r.port_id);
    memset(&r, 0, sizeof r);
    // The memset has wiped the VLAN, which belongs to the position in the table and not to the
    // port, so it is put back.
    r.vlan = kr_veth_plessor_vlans[index];
}

// Does nothing for an LTL above the maximum or without a valid entry, so it can be called for
// ports that were not created.
void kr_destroy_port_if_created(uint32_t ltl, uint32_t mode)
{
    if (ltl > KR_MAX_LTL) return;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return;
    // A virtual port's entry stays in use for the next switch: the port
    // table's own way of keeping an entry through one destruction (its lock,
    // settings and platform device stay valid).
    if (mode == 2) entry->present = 1;
    kr_destroy_port(ltl, nullptr);
}

// Looks for the id among the virtual ports first and then among the uplinks; an id in neither
// table changes nothing.
void wyr_update_dv_port_id(uint32_t port_id, uint32_t dv_port_id)
{
    PORTS_TRACE("%s: PASSED IN DV PORT # %x\n", __func__, dv_port_id);
    // KR_NO_DV_PORT says the caller has no number to give, so the stored one must not be
    // overwritten with it.
    if (dv_port_id == KR_NO_DV_PORT) return;
    if (kr_get_port_table_index(port_id, KR_PORT_KIND_VIRT) != KR_NO_SLOT) {
        PORTS_TRACE("%s: Updating virtual port : portID (0x%x) DVS portID (0x%x)\n", "kr_veth_port_update_dv_port",
                    port_id, dv_port_id);
        for (uint32_t i = 0; i < veth_limit(); i++) {
            if (kr_veth_port_table[i].port_id != port_id) continue;
            PORTS_TRACE("%s: Setting virt port 0x%x DV port to 0x%x\n", "kr_veth_port_update_dv_port", port_id,
                        dv_port_id);
            kr_veth_port_table[i].dv_port_id = dv_port_id;
        }
        return;
    }
    PORTS_TRACE("%s: Updating physical port : portID (0x%x) DVS portID (0x%x)\n", "kr_phys_port_update_dv_port",
                port_id, dv_port_id);
    for (kr_phys_port_entry_t &e : kr_phys_port_table) {
        if (e.port_id != port_id) continue;
        PORTS_TRACE("%s: Setting phys port %x DV port to %x\n", "kr_phys_port_update_dv_port", port_id, dv_port_id);
        e.dv_port_id = dv_port_id;
    }
}

// Runs over the virtual slots up to the current limit, so the maximum has to be set before this
// call to have an effect on how many ports are created.
int kr_virtual_linecard_init(void)
{
    uint32_t made = 0;
    // An add returns the LTL or 0, so 'made' counts the ports that really exist. That count, not
    // the limit, is reported to the card below.
    for (uint32_t slot = 0; slot < veth_limit(); slot++)
        if (kr_veth_port_table_add(slot, 0, nullptr) != 0) made++;
    for (uint32_t i = 0; i < KR_VETH_PLESSOR_PORTS; i++) {
        kr_veth_plessor_entry_t &r = kr_veth_plessor_table[i];
        memset(&r, 0, sizeof r);
        r.attach_sent = 1;
        r.vlan = kr_veth_plessor_vlans[i];
    }
    // Clearing in_use is enough to hide the two records from the lookups; their other fields are
    // left as they are.
    kr_veth_vns_plessor.in_use = 0;
    kr_veth_vns_plessor.port_id = 0;
    kr_veth_arp_plessor.in_use = 0;
    kr_veth_arp_plessor.port_id = 0;
    kr_set_card_max_ports(KR_PORT_KIND_VIRT, &made);
    return 0;
}

// A count above the limit is refused before anything changes. An accepted one applies from the
// next call of veth_limit: lowered from 200 to 100, the scans no longer reach slots 100 to 199.
uint32_t wyr_set_max_ports(int32_t count)
{
    if (count > KR_MAX_VETH_PORTS_LIMIT) {
        PORTS_INTERNAL("PLFMESX_INTERNAL_ERR %s: max ports %d above the limit %d\n", __func__, (int)count,
                       (int)KR_MAX_VETH_PORTS_LIMIT);
        return KR_HOST_FAIL;
    }
    kr_max_veth_ports = count;
    uint32_t value = (uint32_t)count;
    return (uint32_t)kr_set_card_max_ports(KR_PORT_KIND_VIRT, &value);
}

// ---- Uplinks ---------------------------------------------------------------------------------------------

uint32_t kr_phys_port_table_add(uint32_t port_id, const uint8_t *mac, const char *nic_name)
{
    static const uint8_t none[6] = {};
    // Stands in for a missing MAC in the trace line alone; the steps below test 'mac' itself.
    const uint8_t *m = mac != nullptr ? mac : none;
    PORTS_TRACE("%s: Called with args portID %d/%x, nicname %s mac %x:%x:%x:%x:%x:%x\n", __func__, (int)port_id,
                port_id, nic_name != nullptr ? nic_name : "", m[0], m[1], m[2], m[3], m[4], m[5]);
    if (port_id != 0) {
        for (const kr_phys_port_entry_t &e : kr_phys_port_table) {
            if (e.port_id != port_id) continue;
            PORTS_TRACE("%s: Skipping add of existing portID %d at ltl %d\n", __func__, (int)port_id, (int)e.ltl);
            uint8_t current[6];
            uint32_t len = 6;
            // On a repeated add the given MAC is used just to fill a gap: the port's present
            // address must be readable and all zero. An address already set stays.
            if (mac != nullptr && kr_get_port_mac_addr(e.ltl, current, &len) == 0 && mac_is_zero(current))
                set_port_mac(e.ltl, mac);
            return e.ltl;
        }
    }
    uint32_t slot = kr_get_phys_port_table_slot(port_id, nic_name);
    // Catches every answer outside the table, before the slot is used as an index.
    if (slot >= KR_PHYS_PORTS) {
        PORTS_WARN("%s: Invalid port %d\n", __func__, (int)slot);
        return 0;
    }
    if (use_pnic_host_opaque_data == 1) krplatform_update_host_data();
    PORTS_TRACE("%s: Adding port %d with port position %d\n", __func__, (int)port_id, (int)slot);

    kr_phys_port_entry_t &e = kr_phys_port_table[slot];
    uint32_t ltl = KR_PHYS_LTL_BASE + slot;
    // Same order as for virtual ports: id and LTL first, in_use after them.
    kr_word_set(e.port_id, port_id);
    kr_word_set(e.ltl, ltl);
    kr_word_set(e.in_use, 1);
    e.netqueue_filter = 0;
    e.port_up_notified = 0;
    memset(e.change_notify, 0, sizeof e.change_notify);

    uint8_t type[4];
    kr_put_le32(type, KR_PORT_TYPE_PHYS);
    if (kr_create_port(ltl | KR_LTL_PRIV_FLAG, type) != 0) {
        PORTS_WARN("%s: Can't create ltl %d\n", __func__, (int)ltl);
        return 0;
    }
    // From here on a failed step is logged and the add goes on, so the LTL is returned even if a
    // capability could not be set.
    if (kr_set_port_platform_device(ltl, &e) != 0) PORTS_WARN("%s: Can't set netdev for %d\n", __func__, (int)ltl);
    // The setters take a pointer to the value; kr_phys_port_table_remove passes a zero through the
    // same calls to take the settings back.
    const uint32_t one = 1;
    if (kr_set_port_connect_reuse(ltl, &one) != 0) PORTS_WARN("%s: Can't set reuse for %d\n", __func__, (int)ltl);
    if (kr_set_port_cap_hw_iscsi(ltl, nic_name, &one) != 0)
        PORTS_WARN("%s: Can't set cap hw_iscsi for %d\n", __func__, (int)ltl);
    if (kr_phys_port_update_morrin_wadu(ltl, nic_name, &one) != 0)
        PORTS_WARN("%s: Can't set morrin_wadu for %d\n", __func__, (int)ltl);
    if (mac != nullptr) set_port_mac(ltl, mac);
    // Runs after the entry and its port exist, so the host data is processed with this uplink in
    // the table.
    krplatform_read_and_process_host_data();
    e.link_reported = 0;
    return ltl;
}

// Clears the uplink's settings on the port and then its table entry, leaving the slot free for
// another NIC.
void kr_phys_port_table_remove(uint32_t slot)
{
    // The trace comes before the range check, so it has to test the slot itself before reading the
    // entry.
    PORTS_TRACE("%s: port %d ltl %d\n", __func__, (int)slot, slot < KR_PHYS_PORTS ? (int)kr_phys_port_table[slot].ltl : 0);
    if (slot >= KR_PHYS_PORTS) {
        PORTS_WARN("kr_phys_port_table_remove: Invalid port %d\n", (int)slot);
        return;
    }
    kr_phys_port_entry_t &e = kr_phys_port_table[slot];
    uint32_t ltl = KR_PHYS_LTL_BASE + slot;
    kr_port_eth_detach_notify_features(ltl);
    // On failure the function leaves before the table entry is touched, so the uplink is still
    // found under its id and LTL.
    if (kr_set_port_platform_device(ltl, nullptr) != 0) {
        PORTS_ERR("%s: Cannot clear platform_device for LTL %d\n", __func__, (int)ltl);
        return;
    }
    const uint32_t zero = 0;
    if (kr_set_port_connect_reuse(ltl, &zero) != 0) PORTS_WARN("%s: Can't clear reuse for %d\n", __func__, (int)ltl);
    if (kr_set_port_cap_hw_iscsi(ltl, nullptr, &zero) != 0)
        PORTS_WARN("%s: Can't clear hw_iscsi for %d\n", __func__, (int)ltl);
    if (kr_phys_port_update_morrin_wadu(ltl, nullptr, &zero) != 0)
        PORTS_WARN("%s: Can't clear morrin_wadu for %d\n", __func__, (int)ltl);
    kr_make_non_system_port(ltl);

    // The attach status stays, and so does the created port.
    kr_word_set(e.in_use, 0);
    // in_use has been cleared first, the reverse of the add, so the lookups drop the entry before
    // its id and LTL are wiped.
    kr_word_set(e.port_id, 0);
    kr_word_set(e.ltl, 0);
    e.link_reported = 0;
    kr_word_set(e.duplex, 0);
    // The idle speed here is 0, while kr_host_port_tables_reset starts a slot at 1000.
    kr_word_set(e.speed, 0);
    kr_word_set(e.link_state, 2);
    // Needed for the next uplink on this slot: physical_attach skips a slot whose mark is still
    // set.
    e.attach_sent = 0;
    e.flags2 = 0;
    e.morrin_wadu = 0;
    memset(e.change_notify, 0, sizeof e.change_notify);
    // Null because an uplink has no UUID to clear.
    clear_names(e.nic_name, e.pg_name, nullptr);
    e.dv_port_id = KR_NO_DV_PORT;
    e.netqueue_filter = 0;
    e.port_up_notified = 0;
}

// ---- Attach status and what the host reports of a port ---------------------------------------------------

uint32_t kr_set_port_attach_status(uint32_t port_id, uint32_t status)
{
    // Writes the status to the first entry with the id, virtual ports before uplinks. Device ports
    // are in neither table, so for them the answer is KR_HOST_FAIL. The LTL is picked up just for
    // the trace.
    uint32_t ltl = 0;
    if (veth_by_id(port_id) != nullptr) {
        for (uint32_t i = 0; i < veth_limit(); i++) {
            if (kr_veth_port_table[i].port_id != port_id) continue;
            kr_veth_port_table[i].attach_status = status;
            ltl = kr_veth_port_table[i].ltl;
            break;
        }
    } else if (phys_by_id(port_id) != nullptr) {
        for (kr_phys_port_entry_t &e : kr_phys_port_table) {
            if (e.port_id != port_id) continue;
            e.attach_status = status;
            ltl = e.ltl;
            break;
        }
    } else {
        PORTS_TRACE("Failed to get pltfm port for 0x%x\n", port_id);
        return KR_HOST_FAIL;
    }
    PORTS_TRACE("Updating attach_status to %d for portID[%x], ltl[%d]\n", (int)status, port_id, (int)ltl);
    return 0;
}

// Returns 1 when 'dst' was rewritten and 0 when it was left alone, which callers use to act on a
// real change.
uint32_t kr_update_string_if_changed(char *dst, const char *src, uint32_t size)
{
    // An empty or null source means nothing new was reported, so the stored text stays. It cannot
    // be used to clear a field; clear_names does that.
    if (dst == nullptr || src == nullptr || size < 4 || src[0] == 0) return 0;
    if (strncmp(dst, src, size) == 0) return 0;
    // Copies at most size - 1 characters and then ends the text, so a long name is cut: with size
    // 8, "uplink-a1" is stored as "uplink-".
    strncpy(dst, src, size - 1);
    dst[size - 1] = 0;
    return 1;
}

// Updates the first entry with the id and stops. Either name may be null or empty, which leaves
// that field as it is.
void kr_phys_port_update_vm_info(uint32_t port_id, const char *nic_name, const char *pg_name)
{
    for (uint32_t i = 0; i < KR_PHYS_PORTS; i++) {
        kr_phys_port_entry_t &e = kr_phys_port_table[i];
        if (e.port_id != port_id) continue;
        kr_update_string_if_changed(e.nic_name, nic_name, KR_NIC_NAME_SIZE);
        PORTS_TRACE("%s: portid %x port %d pgName %s\n", __func__, port_id, (int)i, pg_name != nullptr ? pg_name : "");
        kr_update_string_if_changed(e.pg_name, pg_name, KR_PG_NAME_SIZE);
        return;
    }
}

void kr_veth_port_update_vm_info(uint32_t port_id, const char *client_name, const char *pg_name, const char *vm_uuid)
{
    // Virtual ports and device ports have different entry types, so the search collects pointers
    // to the fields and the update below is written once for both. 'client' also serves as the
    // mark that an entry was found.
    char *client = nullptr, *pg = nullptr, *uuid = nullptr;
    uint16_t *info_set = nullptr;
    uint32_t ltl = 0, index = 0;
    for (uint32_t i = 0; i < veth_limit() && client == nullptr; i++) {
        kr_veth_port_entry_t &e = kr_veth_port_table[i];
        if (e.port_id != port_id) continue;
        client = e.client_name, pg = e.pg_name, uuid = e.vm_uuid, info_set = &e.vm_info_set, ltl = e.ltl, index = i;
    }
    // Entered just when the virtual table had no match, since the loop condition tests 'client'
    // too.
    for (uint32_t i = 0; i < KR_VETH_PLESSOR_PORTS && client == nullptr; i++) {
        kr_veth_plessor_entry_t &r = kr_veth_plessor_table[i];
        if (r.port_id != port_id) continue;
        client = r.client_name, pg = r.pg_name, uuid = r.vm_uuid, info_set = &r.vm_info_set, ltl = r.ltl, index = i;
    }
    if (client == nullptr) return;
    kr_update_string_if_changed(client, client_name, KR_NIC_NAME_SIZE);
    PORTS_TRACE("update_vm_info portid %x port %d pgName %s\n", port_id, (int)index, pg_name != nullptr ? pg_name : "");
    kr_update_string_if_changed(uuid, vm_uuid, KR_VM_UUID_SIZE);
    // The port group step runs just when the name really changed, and gets the stored, possibly
    // shortened copy. Setting *info_set afterwards gives virtual_attach the half of its gate that
    // says the VM information is there.
    if (kr_update_string_if_changed(pg, pg_name, KR_PG_NAME_SIZE) != 0) dravik_port_pg_data_update(ltl, pg);
    *info_set = 1;
}

// ---- Attach record fields ----------------------------------------------------------------------------------

void kr_attach_fill_switch_uuid(uint8_t *rec)
{
    if (rec == nullptr) return;
    // The UUID is read once and then served from the cache. A failed read is not cached, so the
    // next attach tries again; this one goes out with an empty field.
    if (kr_switch_uuid_cache[0] == 0) {
        char uuid[KR_SWITCH_UUID_SIZE] = {};
        if (wyr_get_switch_uuid(uuid) != 0) {
            rec[KR_ATTACH_DS_UUID_OFF] = 0;
            return;
        }
        memcpy(kr_switch_uuid_cache, uuid, sizeof uuid);
        kr_switch_uuid_cache[KR_SWITCH_UUID_SIZE - 1] = 0;
    }
    kr_put_text(rec + KR_ATTACH_DS_UUID_OFF, KR_SWITCH_UUID_SIZE, kr_switch_uuid_cache);
}

namespace {

// Where the digits at the end of 'name' (length 'len') begin; 'len' when it
// does not end in a digit.
size_t trailing_digits(const char *name, size_t len)
{
    // For "web01.eth2", ten characters long, the walk stops at 9; the digits in the middle are not
    // reached. A name made of digits alone gives 0.
    size_t i = len;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') i--;
    return i;
}

// True when the 'suffix' ends at 'end' with at least one character before it.
bool suffix_before(const char *name, size_t end, const char *suffix)
{
    size_t n = strlen(suffix);
    // The strict comparison asks for a character before the suffix and also keeps the subtraction
    // from going below the start of the name. ".eth2" is refused, since its digits begin at 4 and
    // the suffix is 4 long.
    return end > n && memcmp(name + end - n, suffix, n) == 0;
}

}  // namespace

// Splits the client name inside the record into the machine's name and the adapter number.
// "web01.eth2" becomes "web01" with number 2, and "db ethernet12" becomes "db" with number 12.
void kr_attach_parse_adapter_number(uint8_t *rec)
{
    if (rec == nullptr) return;
    // Both fields are set before the checks, so a name that does not fit the pattern keeps its
    // text and goes out with kind 4 and number 255.
    rec[KR_ATTACH_PORT_KIND_OFF] = 4;
    rec[KR_ATTACH_NIC_NUMBER_OFF] = 255;
    char *name = reinterpret_cast<char *>(rec + KR_ATTACH_CLIENT_NAME_OFF);
    // The length is bounded by the field, so a name that fills it without a final zero is still
    // handled.
    size_t len = strnlen(name, KR_ATTACH_CLIENT_NAME_SIZE);
    if (len < 2) return;
    size_t digits = trailing_digits(name, len);
    if (digits == len) return;
    size_t cut;
    if (suffix_before(name, digits, ".eth"))
        cut = digits - 4;
    else if (suffix_before(name, digits, " ethernet"))
        cut = digits - 9;
    else
        return;
    uint32_t number = 0;
    for (size_t i = digits; i < len; i++) number = number * 10 + (uint32_t)(name[i] - '0');
    // The field is one byte wide, so just the low eight bits are kept: 12 stays 12, while 300
    // would become 44.
    rec[KR_ATTACH_NIC_NUMBER_OFF] = (uint8_t)number;
    // Wipes from the suffix to the end of the old text, so no part of it is left behind the
    // shortened name.
    memset(name + cut, 0, len - cut);
}

// ---- Port query ---------------------------------------------------------------------------------------------

uint32_t wyr_port_query_add_phys_port(uint32_t ltl, wyr_port_query_t *query, uint32_t query_len)
{
    if (query == nullptr) return KR_HOST_STATUS_FAILURE;
    PORTS_TRACE("%s: ltl=%d len=%u nUplinks=%d\n", __func__, (int)ltl, query_len, (int)query->uplink_count);
    const kr_phys_port_entry_t *e = phys_by_ltl(ltl);
    // An entry without a port id has no host port behind it and so no uplink to name.
    if (e == nullptr || e->port_id == 0) {
        PORTS_WARN("%s: Error getting local phys port for phys LTL %d\n", __func__, (int)ltl);
        return KR_HOST_STATUS_FAILURE;
    }
    if (kr_get_port_table_index(e->port_id, KR_PORT_KIND_PHYS) == KR_NO_SLOT) {
        PORTS_WARN("%s: Error getting local port ID for phys LTL %d port %d\n", __func__, (int)ltl, (int)e->port_id);
        return KR_HOST_STATUS_FAILURE;
    }
    // The name goes into the host's array only where the query has room for it.
    if (query_len < sizeof(wyr_port_query_t) || query->uplink_names == nullptr ||
        query->uplink_count >= query->slots || query->uplink_count >= KR_PHYS_PORTS) {
        PORTS_WARN("%s: No room for ltl %d in the uplink list (%u of %u)\n", __func__, (int)ltl, query->uplink_count,
                   query->slots);
        return KR_HOST_STATUS_FAILURE;
    }
    kr_put_text(reinterpret_cast<uint8_t *>(query->uplink_names[query->uplink_count]), KR_PORT_QUERY_NAME_SIZE,
                e->nic_name);
    PORTS_TRACE("%s: Added ltl %d/%s to Uplink List\n", __func__, (int)ltl, e->nic_name);
    // Raised after the name has been written, so the count covers finished names and is the index
    // for the next one.
    query->uplink_count++;
    return 0;
}
