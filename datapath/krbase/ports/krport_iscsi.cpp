// iSCSI multipath pinning of virtual ports to uplinks.
#include "krport_iscsi.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "dravik_inject.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "kr_platform_nic.h"
#include "krbd.h"
#include "krheap.h"
#include "krlog.h"
#include "krmempool.h"
#include "krbd_neighbours.h"
#include "krport_info.h"
#include "krportchannel.h"
#include "krportvlan.h"
#include "krsched.h"

// Ties a virtual port used for iSCSI multipathing to one uplink, which is chosen from the VLAN,
// taken from a stored device name or set by an operation. The pinning lives twice, in the entry's
// pinned_phys_ltl and in kr_pin_veth_to_phys_table, so changes go through pin and
// kr_unpin_veth_to_phys_port, which handle both. kr_check_and_add_veth_pinning and
// kr_check_and_remove_veth_pinning react to VLAN membership, while kr_check_iscsi_vpc_hm_pinning
// judges single frames against the pinning. kr_pin_table_init must run before pins can be listed.
// A separate name table decides which uplinks are marked for hardware iSCSI.
#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)
#define PC_ERR(...) KR_LOG(kr_debug_print_krportchannel, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PC_TRACE(...) KR_LOG(kr_debug_print_krportchannel, KR_PORT_LVL_TRACE, __VA_ARGS__)

// Keyed by the virtual port's LTL, with the uplink's LTL as four little-endian bytes of data. Key
// 0 ends a walk, so it cannot stand for a port.
kr_int32_list_t kr_pin_veth_to_phys_table;
// A slot whose first byte is 0 is free. Names are stored padded with zeros, because lookups
// compare all KR_NIC_NAME_SIZE bytes.
char kr_hw_iscsi_nics[KR_HW_ISCSI_NICS][KR_NIC_NAME_SIZE];

namespace {

// Doubles as the sign that the list exists; pin_list_ready tests it before the list is touched.
kr_mempool_t *pin_pool = nullptr;

// The list exists from the port table's start to its exit; the ports that
// the table's exit destroys afterwards are unpinned without it.
bool pin_list_ready() { return pin_pool != nullptr; }

constexpr uint32_t kNoVlan = 4097;

bool veth_pinning_on(const kr_port_entry_t *e) { return e->priv_info.veth_pinning != 0 || e->cp_info.veth_pinning != 0; }

// The bridge domain whose ports a walk over VLAN v visits.
uint32_t vlan_walk_bd(uint32_t v)
{
    if (v < 1 || v > 4094) return 0;
    // Ports of a secondary private VLAN are found under the primary's bridge domain, so the VLAN
    // is mapped first and the result range-checked before it indexes the table.
    uint32_t primary = kr_pvlan_primary(v);
    if (primary < 1 || primary > 4094) return 0;
    return kr_word_get(kr_vlan_hwbd_table[primary]);
}

// Calls 'fn' for each port of VLAN v in ascending order until it answers
// false. With 'veths_only' it jumps over the uplinks and stops at the port
// channels, for a caller that acts on neither: an uplink joining a trunk
// VLAN would otherwise walk every member of the VLAN.
template <typename Fn>
void walk_vlan(uint32_t v, Fn fn, bool veths_only = false)
{
    uint32_t bd = vlan_walk_bd(v);
    uint8_t cookie[4];
    kr_put_le32(cookie, 0xFFFFFFFF);
    while (kr_get_next_bd_port(bd, cookie) == 0) {
        uint32_t port = kr_get_le32(cookie);
        if (veths_only && kr_ltl_is_pc(port)) return;
        if (veths_only && kr_ltl_is_phys(port)) {
            // Setting the cookie to the last uplink makes the next step land beyond the uplink
            // range, which works because the walk goes by ascending LTL.
            kr_put_le32(cookie, KR_LTL_PHYS_LAST);
            continue;
        }
        if (!fn(port)) return;
    }
}

uint32_t pinned_uplink(uint32_t ltl)
{
    uint8_t data[4];
    if (!pin_list_ready()) return 0;
    return kr_int32_list_get_data(&kr_pin_veth_to_phys_table, ltl, data) == 0 ? kr_get_le32(data) : 0;
}

// Calls 'fn(veth, uplink)' for each entry of the pin list in key order.
template <typename Fn>
void walk_pins(Fn fn)
{
    if (!pin_list_ready()) return;
    for (uint32_t key = kr_int32_list_find_next(&kr_pin_veth_to_phys_table, 0); key != 0;
         key = kr_int32_list_next(&kr_pin_veth_to_phys_table, key))
        if (!fn(key, pinned_uplink(key))) return;
}

uint32_t resolved_native_vlan(uint32_t ltl, uint32_t fallback)
{
    uint8_t buf[4];
    if (kr_get_port_native_vlan(ltl | KR_LTL_ACTUAL_FLAG, buf) != 0) return fallback;
    return kr_get_le32(buf);
}

bool dev_name(uint32_t ltl, char (&name)[KR_NIC_NAME_SIZE])
{
    // Cleared first so that a port without a device leaves an empty string, which the log text in
    // kr_check_and_remove_veth_pinning relies on.
    memset(name, 0, sizeof name);
    void *device = kr_get_port_platform_device(ltl);
    if (device == nullptr || kr_platform_get_dev_name(device, name, sizeof name) != 0) return false;
    name[sizeof name - 1] = 0;
    return true;
}

// The name area of operations 490 and 567: a zero byte within the 64 bytes.
bool nic_name_ok(const void *buf) { return buf != nullptr && memchr(buf, 0, KR_NIC_NAME_SIZE) != nullptr; }

// Sets the pinning (steps 3 to 6 of a pin): the entry, the sub-group, the
// MAC announcement, the pin list and the opaque-data mark.
void pin(kr_port_entry_t *entry, uint32_t ltl, uint32_t uplink)
{
    entry->pinned_phys_ltl = uplink;
    // A port that had a pinned sub-group gives it up here, and the frame check then goes by the
    // uplink. The MAC move is sent in that case alone, and is left out when
    // automac_learning_disable is set.
    if (entry->pinned_sub_grp_id != KR_NO_SUB_GROUP) {
        kr_update_pinned_sub_group_id(entry, KR_NO_SUB_GROUP, 1);
        if (!entry->automac_learning_disable) {
            dravik_send_mac_move_ltl(ltl, entry->mac, 0, entry->hw_vlan_cap);
            kr_port_mac_move_start(ltl, 0);
        }
    }
    uint8_t data[4];
    kr_put_le32(data, uplink);
    if (!pin_list_ready() || kr_int32_list_add_data(&kr_pin_veth_to_phys_table, ltl, data) != 0)
        PT_ERR("PORTTABLE_ISCSI_ERR %s: kr_int32_list_add_data failure.", "kr_iscsi_pin_specific_port");
    kr_platform_notify_pod_change(ltl, 4, 2);
}

// Valid for an LTL in the uplink range alone: a smaller one would wrap below zero, so callers test
// kr_ltl_is_phys first.
uint32_t uplink_counter_index(uint32_t uplink) { return uplink - KR_LTL_PHYS_FIRST; }

}  // namespace

int kr_pin_table_init(void)
{
    pin_pool = kr_mempool_create("iSCSIMP Pool", KR_INT32_ENTRY_HDR_SIZE + 4);
    if (pin_pool == nullptr) {
        PT_ERR("PORTTABLE_NO_MEM kriscsi: Mempool creation for Phys Veth Pin Pool failed");
        return -1;
    }
    kr_int32_list_create_data(&kr_pin_veth_to_phys_table, 4, pin_pool);
    return 0;
}

void kr_pin_table_exit(void)
{
    if (pin_pool == nullptr) return;
    // The entries and the list go before the pool that holds their memory. Clearing the pointer
    // turns a second call into a no-op and makes later unpins skip the list.
    kr_int32_list_remove_entries(&kr_pin_veth_to_phys_table);
    kr_int32_list_destroy(&kr_pin_veth_to_phys_table);
    kr_mempool_destroy(pin_pool);
    pin_pool = nullptr;
}

// ---- Who may be pinned ----------------------------------------------------------------------

int kr_is_port_veth_pinning_allowed(uint32_t ltl)
{
    if (ltl > KR_MAX_LTL || kr_get_valid_port_entry(ltl) == nullptr) return 0;
    uint8_t mode[4];
    // A port whose mode cannot be read is treated like a trunk: pinning is refused.
    if (kr_get_port_mode(ltl, mode) != 0 || kr_get_le32(mode) == KR_PORT_MODE_TRUNK) return 0;
    if (kr_ltl_is_phys(ltl) || kr_ltl_is_pc(ltl)) return 0;
    char name[KR_NIC_NAME_SIZE];
    // Three characters decide: vmk1 passes, while vmnic0 differs at the third.
    return dev_name(ltl, name) && strncmp(name, "vmk", 3) == 0 ? 1 : 0;
}

int kr_is_port_veth_pinning_allowed_and_configured(uint32_t ltl)
{
    if (!kr_is_port_veth_pinning_allowed(ltl)) return 0;
    kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
    return e != nullptr && veth_pinning_on(e) ? 1 : 0;
}

// Stores the flag in the view named by arg and answers 5 to go on or 1 to stop. The one stop is
// switching off outside the private view while the private flag is 1. The value is stored even
// then, and the caller leaves the pinning in place.
int kr_resolve_set_port_veth_pinning(uint32_t arg, uint32_t value, kr_port_entry_t *entry)
{
    PT_INFO("Resolve set port_veth_pinning: ltl[%d] enable[%d] flag[%d]", arg & KR_LTL_MASK, value, arg >> 24);
    if (arg & KR_LTL_PRIV_FLAG) {
        kr_word_set(entry->priv_info.veth_pinning, (uint8_t)value);
        return 5;
    }
    // The frame path reads the flags while they change.
    kr_word_set(entry->cp_info.veth_pinning, (uint8_t)value);
    return value == 0 && entry->priv_info.veth_pinning == 1 ? 1 : 5;
}

// ---- Choosing and setting the pinning -------------------------------------------------------------

int kr_pin_veth_to_phys_port(uint32_t ltl, uint32_t vlan)
{
    // Answers 1 when the port ends up pinned, including when it was pinned already, and 0 on
    // failure. The work goes in three steps: count the pins on each uplink, look through the VLAN
    // for free uplinks or a port channel, then pin the target.
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: kriscsi: port entry NULL for ltl %d", __func__, ltl);
        return 0;
    }
    if (entry->pinned_phys_ltl != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: iscsi port %d already pinned to %d", __func__, ltl, entry->pinned_phys_ltl);
        return 1;
    }
    // Counters are indexed by uplink and filled from the pin list, so pins made in other VLANs
    // weigh in as well.
    uint32_t count[KR_LTL_PHYS_LAST - KR_LTL_PHYS_FIRST + 1] = {};
    walk_pins([&](uint32_t veth, uint32_t uplink) {
        if (kr_ltl_is_phys(uplink))
            count[uplink_counter_index(uplink)]++;
        else
            PT_ERR("PORTTABLE_ISCSI_ERR %s: Veth LTL %d mapped to invalid Phys LTL %d", __func__, veth, uplink);
        return true;
    });

    uint32_t candidate = 0, channel = 0;
    bool hw_taken = false;
    walk_vlan(vlan, [&](uint32_t port) {
        kr_port_entry_t *e = kr_get_valid_port_entry(port);
        if (e == nullptr) return true;
        if (kr_ltl_is_phys(port)) {
            // An uplink with a count above 0 is passed over here, so without a port channel there
            // is no target once each uplink of the VLAN carries a pin.
            bool free_uplink = count[uplink_counter_index(port)] == 0;
            if (e->hw_iscsi) {
                if (free_uplink && !hw_taken) {
                    candidate = port;
                    hw_taken = true;
                }
            } else if (free_uplink) {
                candidate = port;
            }
            return true;
        }
        if (kr_ltl_is_pc(port)) {
            // A port channel ends the walk and overrides the uplinks seen so far; the target then
            // comes from its member table.
            channel = port;
            return false;
        }
        return true;
    });

    uint32_t target = candidate;
    if (channel != 0) {
        kr_port_entry_t *pc = kr_get_valid_port_entry(channel);
        // A missing entry and an unset index both end up as KR_PC_INDEX_NONE, and anything from
        // KR_MAX_PC up is refused before it can index the channel table.
        uint32_t index = pc != nullptr ? pc->pc_entry_index : KR_PC_INDEX_NONE;
        if (index >= KR_MAX_PC) {
            if (index == KR_PC_INDEX_NONE)
                PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Port Channel Index invalid for Phys Port %d, when pinning Veth "
                       "Port %d, Vlan %d",
                       channel, ltl, vlan);
            else
                PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Port Channel Entry invalid Phys Port %d PC %d when pinning Veth "
                       "Port %d Vlan %d",
                       channel, index, ltl, vlan);
            return 0;
        }
        const kr_portchannel_entry_t &row = kr_portchannel_table[index];
        uint32_t best_sg = KR_NO_SUB_GROUP, minimum = KR_PC_MAX_MEMBERS;
        uint32_t sg_candidate[KR_PC_MAX_SUB_GROUPS] = {};
        // Each sub-group is scored by the pins its members already carry, and the lowest load with
        // a free member wins. With loads of 1 in sub-group 0 and 0 in sub-group 1, sub-group 1 is
        // taken; the strict comparison leaves ties to the lower number.
        for (uint32_t sg = 0; sg < KR_PC_MAX_SUB_GROUPS; sg++) {
            uint32_t n = row.num_ports[sg];
            // The count is checked before it bounds the member loop, and one bad count, member or
            // entry gives up the whole choice instead of being skipped.
            if (n > KR_PC_MAX_MEMBERS) {
                PT_ERR("PORTTABLE_ISCSI_ERR %s: PC_LTL: %d SG: %d, #pnics: %d", __func__, channel, sg, n);
                return 0;
            }
            uint32_t load = 0, first_free = 0, first_hw = 0;
            for (uint32_t k = 0; k < n; k++) {
                uint32_t member = row.mem_lltl[sg][k];
                if (!kr_ltl_is_phys(member)) {
                    PT_ERR("PORTTABLE_ISCSI_ERR %s: PC_LTL: %d Sub_Group: %d, Invalid member: %d", __func__, channel,
                           sg, member);
                    return 0;
                }
                kr_port_entry_t *m = kr_get_valid_port_entry(member);
                if (m == nullptr) {
                    PT_ERR("PORTTABLE_ISCSI_ERR %s: PC_LTL: %d Sub_Group: %d, Member port null: %d", __func__,
                           channel, sg, member);
                    return 0;
                }
                uint32_t c = count[uplink_counter_index(member)];
                load += c;
                if (c == 0 && first_free == 0) first_free = member;
                if (c == 0 && m->hw_iscsi && first_hw == 0) first_hw = member;
            }
            // Within a sub-group the first free member with hardware iSCSI is preferred, then the
            // first free member of any kind. 0 means that no member is free, which keeps a full or
            // empty sub-group out of the comparison.
            sg_candidate[sg] = first_hw != 0 ? first_hw : first_free;
            if (n != 0 && sg_candidate[sg] != 0 && load < minimum) {
                best_sg = sg;
                minimum = load;
            }
        }
        // With no winner sub-group 0's candidate is used; when that is 0 the uplink test below
        // refuses it.
        target = sg_candidate[best_sg == KR_NO_SUB_GROUP ? 0 : best_sg];
    } else if (target == 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: No Phys port configred in iscsi Vlan %d, Veth %d", __func__, vlan, ltl);
        return 0;
    }
    if (!kr_ltl_is_phys(target)) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Invalid Phys Port %d, Unable to find a Phys port in PC %d", target,
               channel);
        return 0;
    }
    if (kr_iscsi_pin_specific_port(ltl, target) != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s: Unable to pin veth port %d to phys port %d", __func__, ltl, target);
        return 0;
    }
    entry->pinning_source = KR_PIN_SRC_AUTO;
    PT_ERR("PORTTABLE_ISCSI_ERR %s: Pinning source: Auto pinning. Pinned Veth %d to Phys Port %d on Vlan[%d]",
           __func__, ltl, target, vlan);
    return 1;
}

int kr_iscsi_sanity_check_pinning(uint32_t ltl, uint32_t uplink)
{
    // Three conditions hold for a checked pin: the port is eligible and has pinning configured, it
    // has no uplink yet, and no listed port is pinned to this uplink. The last one gives an uplink
    // a single virtual port, except through kr_set_port_iscsi_pinning, which does not come through
    // here.
    if (!kr_is_port_veth_pinning_allowed_and_configured(ltl)) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s:Veth iscsi pinning not configured ", __func__);
        return -1;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s Unable to get port entry for ltl %d", __func__, ltl);
        return -1;
    }
    if (entry->pinned_phys_ltl != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: veth ltl %d alredy pinned to %d", ltl, entry->pinned_phys_ltl);
        return -1;
    }
    int rc = 0;
    walk_pins([&](uint32_t veth, uint32_t pinned) {
        if (pinned != uplink) return true;
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s: Phys ltl %d already has veth ltl %d pinned", __func__, uplink, veth);
        rc = -1;
        return false;
    });
    return rc;
}

int kr_iscsi_pin_specific_port(uint32_t ltl, uint32_t uplink)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s unable to find port entry for veth ltl %d ", __func__, ltl);
        return -1;
    }
    if (kr_iscsi_sanity_check_pinning(ltl, uplink) != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Pinning sanity check failed for veth port %d phy port %d", ltl, uplink);
        // A refused pin also forgets the stored choice, so the next attempt in
        // kr_iscsi_add_pinning selects an uplink automatically.
        kr_clean_iscsi_stored_info(ltl);
        return -1;
    }
    pin(entry, ltl, uplink);
    PT_ERR("PORTTABLE_ISCSI_ERR %s: Veth %d, pinned to Phys Port %d", __func__, ltl, uplink);
    return 0;
}

// 0 means that the port has no entry; an unpinned port answers 1 just like one that was released
// here. Callers can therefore use it without testing for a pin first.
int kr_unpin_veth_to_phys_port(uint32_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return 0;
    uint32_t uplink = entry->pinned_phys_ltl;
    if (uplink == 0) {
        PT_INFO("%s: kriscsi: Trying to clear pinning on unpinned Veth port %d", __func__, ltl);
        return 1;
    }
    if (pin_list_ready()) kr_int32_list_remove(&kr_pin_veth_to_phys_table, ltl);
    entry->pinned_phys_ltl = 0;
    // This wipes the stored source and device name together with the active source, so a later
    // pinning starts without the old choice.
    kr_clean_iscsi_info(ltl);
    PT_ERR("PORTTABLE_ISCSI_ERR %s: Unpinned Veth Port %d from Phys Port %d", __func__, ltl, uplink);
    kr_platform_notify_pod_change(ltl, 4, 2);
    return 1;
}

void kr_clean_iscsi_info(uint32_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return;
    entry->pinning_source = 0;
    entry->stored_source = 0;
    memset(entry->stored_dev, 0, sizeof entry->stored_dev);
    PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Cleaned iscsi information for ltl %d", ltl);
}

// Unlike kr_clean_iscsi_info it leaves pinning_source alone, for callers that drop a stored choice
// while the current state stays.
void kr_clean_iscsi_stored_info(uint32_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return;
    entry->stored_source = 0;
    memset(entry->stored_dev, 0, sizeof entry->stored_dev);
}

uint8_t kr_iscsi_get_stored_pinning_source(uint32_t ltl)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    return entry != nullptr ? entry->stored_source : 0;
}

// Three outcomes matter to callers: -1 for nothing stored, 1 for no memory, and 0 for a stored
// name. With 0, *uplink is the matching uplink, or 0 when no valid port has that name or the match
// is not an uplink.
int kr_iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *uplink)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (uplink == nullptr || entry == nullptr || entry->stored_source == 0 || entry->stored_dev[0] == 0) {
        PT_INFO("kriscsi: %s veth port %d has no stored ltl", __func__, ltl);
        return -1;
    }
    uint8_t *info = static_cast<uint8_t *>(kr_heap_alloc(kr_datapath_heap, KR_PORT_INFO_SIZE));
    if (info == nullptr) {
        PT_ERR("PORTTABLE_NO_MEM %s: Error in alloc from datapath heap", __func__);
        return 1;
    }
    memset(info, 0, KR_PORT_INFO_SIZE);
    // kr_get_port_info_from_ifname takes the wanted name from the record itself, so the stored
    // name is placed in the field that the search reads and overwrites.
    memcpy(info + KR_PI_DEVICE_NAME, entry->stored_dev, KR_PI_DEVICE_NAME_SIZE);
    info[KR_PI_DEVICE_NAME + KR_PI_DEVICE_NAME_SIZE - 1] = 0;
    *uplink = 0;
    if (kr_get_port_info_from_ifname(0, info) == 0) {
        uint32_t found = kr_get_le32(info + KR_PI_LTL);
        if (kr_ltl_is_phys(found)) *uplink = found;
    }
    kr_heap_free(kr_datapath_heap, info);
    return 0;
}

int kr_iscsi_validate_stored_pinning(uint32_t ltl, uint32_t uplink)
{
    uint8_t vbuf[4];
    if (kr_get_port_native_vlan(ltl | KR_LTL_ACTUAL_FLAG, vbuf) != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s:Failed to get VLAN for Veth LTL %d", __func__, ltl);
        return -1;
    }
    uint32_t vlan = kr_get_le32(vbuf);
    kr_port_entry_t *up = kr_get_valid_port_entry(uplink);
    // The uplink must forward the virtual port's native VLAN. The state starts at 255, so a query
    // that leaves it unchanged fails the test for 1.
    kr_port_cbl_state_t rec = {(uint16_t)vlan, 255, 0, 0};
    if (up == nullptr || kr_resolve_get_port_cbl_state(uplink | KR_LTL_ACTUAL_FLAG, &rec, up) != 0 || rec.state != 1) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: CBL State not FWD (%d) on LTL %d, Vlan %d", rec.state, uplink, vlan);
        return -1;
    }
    return 0;
}

int kr_iscsi_add_pinning(uint32_t ltl)
{
    if (!kr_is_port_veth_pinning_allowed_and_configured(ltl)) return 0;
    PT_ERR("PORTTABLE_ISCSI_ERR %s: Select pinning for veth %d", __func__, ltl);
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    // The entry needs no null test: the eligibility check above already found it.
    if (entry->pinned_phys_ltl != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: veth port %d already pinned to phy ltl %d", __func__, ltl,
               entry->pinned_phys_ltl);
        return -1;
    }
    uint32_t uplink = 0;
    // A missing stored choice and a failed allocation both lead to automatic selection; a stored
    // name is followed strictly, without falling back to another uplink.
    if (kr_iscsi_get_stored_pinned_ltl(ltl, &uplink) != 0) {
        uint32_t vlan = resolved_native_vlan(ltl, kNoVlan);
        if (kr_pin_veth_to_phys_port(ltl, vlan) == 0) {
            PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Could not pin phys port to Veth port %d vlan %d", ltl, vlan);
            return -1;
        }
        return 0;
    }
    if (uplink == 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Pinned vmnic not connected yet", __func__);
        // The stored name is kept, so kr_check_and_add_veth_pinning can pin the port when that
        // uplink joins the VLAN.
        return 0;
    }
    if (kr_iscsi_validate_stored_pinning(ltl, uplink) != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s Validation failed for veth %d pinned ltl %d", __func__, ltl, uplink);
        kr_clean_iscsi_stored_info(ltl);
        return -1;
    }
    if (kr_iscsi_pin_specific_port(ltl, uplink) != 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s: Unable to pin veth port %d phys port %d", __func__, ltl, uplink);
        return -1;
    }
    // kr_iscsi_pin_specific_port leaves the stored fields alone on success, so the source can
    // still be copied.
    entry->pinning_source = entry->stored_source;
    PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Pinning src, store src %d", entry->stored_source);
    return 0;
}

int kr_is_port_pnic_pinning_allowed(uint32_t uplink, uint32_t vlan)
{
    kr_port_entry_t *up = kr_get_valid_port_entry(uplink);
    if (up == nullptr) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Port entry null for LTL %d", __func__, uplink);
        return 0;
    }
    // Uplinks without hardware iSCSI have no limit here. With it, a pinned virtual port blocks
    // further pins in its own native VLAN, while a pin whose port resolves to another VLAN does
    // not count.
    if (up->hw_iscsi != 1) return 1;
    int allowed = 1;
    walk_pins([&](uint32_t veth, uint32_t pinned) {
        if (pinned != uplink || resolved_native_vlan(veth, kNoVlan) != vlan) return true;
        PT_INFO("%s: kriscsi: Phys port %d in use by Veth Port %d", __func__, uplink, veth);
        allowed = 0;
        return false;
    });
    return allowed;
}

int kr_check_and_add_veth_pinning(uint32_t ltl, uint32_t vlan)
{
    if (kr_ltl_is_phys(ltl)) {
        if (!kr_is_port_pnic_pinning_allowed(ltl, vlan)) {
            PT_INFO("%s: kriscsi: Phys Port %d HW capable and already in use", __func__, ltl);
            return 0;
        }
        // The walk remembers two ports: 'choice' has stored this very uplink and ends the search,
        // 'fallback' is the first eligible port with nothing stored. If A has nothing stored, B
        // stored another uplink and C stored this one, A becomes the fallback, B is skipped and C
        // is pinned.
        uint32_t choice = 0, fallback = 0;
        int rc = 0;
        auto pick = [&](uint32_t port) {
            kr_port_entry_t *e = kr_get_valid_port_entry(port);
            if (!kr_is_port_veth_pinning_allowed_and_configured(port) || e == nullptr || e->pinned_phys_ltl != 0)
                return true;
            if (!kr_platform_is_veth_enabled(port)) {
                PT_INFO("kriscsi: veth port %d not enabled yet, skipping pinning", port);
                return true;
            }
            uint32_t stored = 0;
            if (kr_iscsi_get_stored_pinned_ltl(port, &stored) != 0) {
                if (fallback == 0) fallback = port;
                return true;
            }
            if (stored != ltl) return true;
            if (kr_iscsi_validate_stored_pinning(port, ltl) != 0) {
                PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s Validation failed for veth %d pinned ltl %d", __func__, port,
                       ltl);
                kr_clean_iscsi_stored_info(port);
                rc = -1;
                return false;
            }
            choice = port;
            return false;
        };
        // Uplinks and port channels are never pinned: the walk skips them.
        walk_vlan(vlan, pick, true);
        if (rc != 0) return rc;
        bool by_stored = choice != 0;
        uint32_t chosen = by_stored ? choice : fallback;
        if (chosen == 0) return 0;
        if (kr_iscsi_pin_specific_port(chosen, ltl) != 0) return -1;
        kr_port_entry_t *e = kr_get_valid_port_entry(chosen);
        if (e == nullptr) {
            PT_ERR("PORTTABLE_ISCSI_ERR kriscsi:%s: Unable to get port entry for ltl %d", __func__, chosen);
            return -1;
        }
        if (by_stored) {
            e->pinning_source = e->stored_source;
            PT_ERR("PORTTABLE_ISCSI_ERR %s: Pinning source: stored source %d", __func__, e->stored_source);
        } else {
            e->pinning_source = KR_PIN_SRC_AUTO;
            PT_ERR("PORTTABLE_ISCSI_ERR %s: Pinning source: auto pinning", __func__);
        }
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Pinned Veth %d, Phys Port %d, Vlan %d", __func__, chosen, ltl, vlan);
        return 0;
    }
    // A virtual port joining a VLAN goes straight to automatic selection; the stored choice is not
    // consulted on this path.
    if (kr_is_port_veth_pinning_allowed_and_configured(ltl)) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Veth %d added to Vlan %d, select pinning", ltl, vlan);
        if (!kr_platform_is_veth_enabled(ltl)) {
            PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: veth port %d not enabled yet, skipping pinning", ltl);
            return -1;
        }
        if (kr_pin_veth_to_phys_port(ltl, vlan) == 0) {
            PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Could not pin phys port to Veth port %d vlan %d", ltl, vlan);
            return -1;
        }
    }
    return 0;
}

// 1 means that the port was pinned and has been released, or has no entry. 0 covers an unpinned
// port and the uplink case, where the ports pinned to it are released, so it does not signal
// failure by itself.
int kr_check_and_remove_veth_pinning(uint32_t ltl, uint32_t vlan)
{
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return 1;
    if (entry->pinned_phys_ltl != 0) {
        if (kr_unpin_veth_to_phys_port(ltl) == 0) {
            PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: Could not unpin phys port from Veth port %d vlan %d", ltl, vlan);
            return 0;
        }
        return 1;
    }
    if (!kr_ltl_is_phys(ltl)) return 0;
    // The ports are collected first and released afterwards, so the list update, the log and the
    // notification run outside the bridge-domain walk.
    std::vector<uint32_t> pinned;
    walk_vlan(vlan, [&](uint32_t port) {
        kr_port_entry_t *e = kr_get_valid_port_entry(port);
        // Matching goes by the entries of this VLAN's ports; ports pinned to the uplink from
        // another VLAN keep their pin.
        if (e != nullptr && e->pinned_phys_ltl == ltl) pinned.push_back(port);
        return true;
    });
    for (uint32_t port : pinned) {
        char up_name[KR_NIC_NAME_SIZE], veth_name[KR_NIC_NAME_SIZE];
        dev_name(ltl, up_name);
        dev_name(port, veth_name);
        kr_datapath_syslog_print(1, "krport",
                                 "Removing Uplink Port %s (ltl %d), when vmknic %s (ltl %d) is pinned to this port for "
                                 "iSCSI Multipathing",
                                 up_name, ltl, veth_name, port);
        if (kr_unpin_veth_to_phys_port(port) == 0)
            PT_ERR("PORTTABLE_ISCSI_ERR %s: Could not unpin Veth port %d, Phys Port %d removed, Vlan %d", __func__,
                   port, ltl, vlan);
    }
    return 0;
}

// ---- The hardware-iSCSI NIC list ------------------------------------------------------------

int kr_is_port_hw_iscsi(const char *name)
{
    if (name == nullptr) return 0;
    char wanted[KR_NIC_NAME_SIZE] = {};
    // The zeroed buffer and the copy of at most KR_NIC_NAME_SIZE - 1 characters give the same
    // padded form as the slots, so the full-width compare works for short names.
    strncpy(wanted, name, sizeof wanted - 1);
    for (const auto &slot : kr_hw_iscsi_nics)
        if (slot[0] != 0 && memcmp(slot, wanted, KR_NIC_NAME_SIZE) == 0) return 1;
    return 0;
}

int kr_set_port_cap_hw_iscsi(uint32_t ltl, const char *name, const uint32_t *flag)
{
    if (flag == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    // 0 clears the mark without a name. Another value does not set it outright: the uplink is
    // marked if its name is in the NIC list and unmarked if not.
    if (*flag == 0) {
        entry->hw_iscsi = 0;
        return 0;
    }
    if (name == nullptr) return KR_DPA_STATUS_FAIL;
    entry->hw_iscsi = kr_is_port_hw_iscsi(name) ? 1 : 0;
    return 0;
}

int kr_set_port_hw_iscsi(uint32_t, const void *buf, uint32_t *length)
{
    if (!nic_name_ok(buf)) return KR_DPA_STATUS_BAD_ARG;
    const char *name = static_cast<const char *>(buf);
    PT_INFO("%s: %s (%d)", __func__, name, length != nullptr ? *length : 0);
    // A listed name answers 0 without using a second slot. Adding a name changes the list alone;
    // entries get their mark through kr_set_port_cap_hw_iscsi.
    if (kr_is_port_hw_iscsi(name)) return 0;
    for (auto &slot : kr_hw_iscsi_nics)
        if (slot[0] == 0) {
            memset(slot, 0, KR_NIC_NAME_SIZE);
            strncpy(slot, name, KR_NIC_NAME_SIZE - 1);
            return 0;
        }
    return KR_DPA_STATUS_FAIL;
}

int kr_clear_port_hw_iscsi(uint32_t, const void *buf, uint32_t *length)
{
    if (!nic_name_ok(buf)) return KR_DPA_STATUS_BAD_ARG;
    char wanted[KR_NIC_NAME_SIZE] = {};
    strncpy(wanted, static_cast<const char *>(buf), sizeof wanted - 1);
    PT_INFO("%s: %s (%d)", __func__, wanted, length != nullptr ? *length : 0);
    // A name that was listed and removed answers 0 also when no connected
    // uplink carries it.
    bool removed = false;
    for (auto &slot : kr_hw_iscsi_nics) {
        if (memcmp(slot, wanted, KR_NIC_NAME_SIZE) != 0 || slot[0] == 0) continue;
        memset(slot, 0, KR_NIC_NAME_SIZE);
        removed = true;
        uint8_t next[4];
        // The walk starts after KR_LTL_ARP and stops at the first port that is not an uplink, so
        // it depends on the uplinks' LTLs coming next in order.
        for (uint32_t prev = KR_LTL_ARP; kr_get_next_valid_port(prev, next) == 0;) {
            uint32_t port = kr_get_le32(next);
            prev = port;
            if (!kr_ltl_is_phys(port)) return 0;
            char name[KR_NIC_NAME_SIZE];
            if (!dev_name(port, name)) continue;
            if (strncmp(name, wanted, KR_NIC_NAME_SIZE) == 0) {
                kr_get_valid_port_entry(port)->hw_iscsi = 0;
                return 0;
            }
        }
    }
    return removed ? 0 : KR_DPA_STATUS_FAIL;
}

// ---- The operations -----------------------------------------------------------------------------

int kr_set_port_veth_to_phys_pinning(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t value = kr_get_le32(static_cast<const uint8_t *>(buf));
    // Ports that cannot be pinned answer 0 without storing the flag, so the caller sees no error
    // for them.
    if (entry->sw_bd > 4095 || !kr_is_port_veth_pinning_allowed(ltl)) return 0;
    if (kr_resolve_set_port_veth_pinning(arg, value, entry) != 5) {
        PT_ERR("PORTTABLE_ISCSI_ERR kriscsi: %s ltl %d Resolver blocked DOV req", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    uint32_t vlan = resolved_native_vlan(ltl, kNoVlan);
    if (value != 0) {
        if (entry->pinned_phys_ltl != 0) {
            PT_ERR("PORTTABLE_ISCSI_ERR %s: Veth Port %d already pinned to Phys Port %d, skipping Enable", __func__,
                   ltl, entry->pinned_phys_ltl);
        } else if (kr_platform_is_veth_enabled(ltl)) {
            // A failed selection still answers 0, because the flag is stored and an uplink that
            // joins the VLAN later can be given to this port.
            if (kr_pin_veth_to_phys_port(ltl, vlan) == 0)
                PT_ERR("PORTTABLE_ISCSI_ERR %s: Could not find a phys port to pin for Veth port %d", __func__, ltl);
        } else {
            PT_ERR("PORTTABLE_ISCSI_ERR %s: veth port %d not enabled yet, skipping pinning", __func__, ltl);
        }
        return 0;
    }
    if (entry->pinned_phys_ltl == 0) {
        PT_INFO("kriscsi: Veth Port %d already unpinned", ltl);
        return 0;
    }
    if (kr_unpin_veth_to_phys_port(ltl) == 0) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Could not unpin phys port from veth port %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    PT_ERR("PORTTABLE_ISCSI_ERR %s: Pinning Disabled on veth %d from phys port", __func__, ltl);
    return 0;
}

int kr_get_port_veth_to_phys_pinning(uint32_t arg, void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    int rc = KR_DPA_STATUS_FAIL;
    walk_pins([&](uint32_t veth, uint32_t uplink) {
        // Keys come in ascending order, so a larger one proves that arg is not listed. arg is
        // compared as it is, without masking flags.
        if (veth > arg) return false;
        if (veth != arg) return true;
        kr_put_le32(static_cast<uint8_t *>(buf), uplink);
        rc = 0;
        return false;
    });
    return rc;
}

int kr_set_port_iscsi_pinning(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_FAIL;
    uint32_t uplink = kr_get_le32(static_cast<const uint8_t *>(buf));
    uint32_t ltl = arg & KR_LTL_MASK;
    if (kr_get_valid_port_entry(uplink) == nullptr) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Port entry for ltl %d not found", __func__, uplink);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Port entry for ltl %d not found", __func__, ltl);
        return KR_DPA_STATUS_NO_ENTRY;
    }
    if (!kr_is_port_veth_pinning_allowed(ltl)) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Pinning not allowed on ltl %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    if (kr_resolve_set_port_veth_pinning(arg, 1, entry) != 5) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Resolver failed on ltl %d", __func__, ltl);
        return KR_DPA_STATUS_FAIL;
    }
    uint32_t vlan = resolved_native_vlan(ltl, 1);
    if (entry->pinned_phys_ltl == uplink) {
        PT_INFO("%s: kriscsi: Veth %d already pinned to Phys port %d", __func__, ltl, uplink);
        return 0;
    }
    // Tested before the old pin is released, so a refusal leaves the port on its present uplink.
    if (!kr_is_port_pnic_pinning_allowed(uplink, vlan)) {
        PT_ERR("PORTTABLE_ISCSI_ERR %s: Phys Port %d HW capable and already in use", __func__, uplink);
        return KR_DPA_STATUS_FAIL;
    }
    // The old pin goes first: unpinning clears the sources and the list entry, so pinning_source
    // must be written after it. pin is called directly, without the check for other ports on the
    // uplink, which lets a manual choice share an uplink.
    if (kr_unpin_veth_to_phys_port(ltl) == 0) PT_INFO("%s: Could not unpin Veth port %d", __func__, ltl);
    pin(entry, ltl, uplink);
    entry->pinning_source = KR_PIN_SRC_MANUAL;
    PT_ERR("PORTTABLE_ISCSI_ERR %s: Override Pin Veth %d, Phys Port %d added on vlan %d", __func__, ltl, uplink, vlan);
    return 0;
}

// ---- The per-frame check -----------------------------------------------------------------------

int kr_check_iscsi_vpc_hm_pinning(uint32_t src, uint32_t dst)
{
    // 0 lets the frame through, 1 blocks it; a missing destination entry or an unreadable
    // sub-group blocks as well.
    kr_port_entry_t *d = kr_get_valid_port_entry(dst);
    if (d == nullptr) {
        PC_ERR("PORTCHANNEL_INTERNAL_ERR %s: port_entry NULL for %d", __func__, dst);
        return 1;
    }
    uint8_t buf[4];
    kr_put_le32(buf, KR_NO_SUB_GROUP);
    if (kr_get_port_sub_grp_id(src, buf) != 0) {
        PC_ERR("PORTCHANNEL_INTERNAL_ERR %s:Get SGid failed for %d", __func__, src);
        return 1;
    }
    uint32_t s_sgid = kr_get_le32(buf);
    if (d->priv_info.veth_pinning == 1 || d->cp_info.veth_pinning == 1) {
        uint32_t pinned = d->pinned_phys_ltl;
        kr_put_le32(buf, KR_NO_SUB_GROUP);
        if (kr_get_port_sub_grp_id(pinned, buf) != 0) {
            PC_ERR("PORTCHANNEL_INTERNAL_ERR %s: Get SGID failed for %d", __func__, pinned);
            return 1;
        }
        // A frame passes from the pinned uplink itself or from another port of its sub-group. If
        // the uplink is in sub-group 1, a source in sub-group 1 passes and a source in sub-group 2
        // is counted and blocked.
        if (kr_get_le32(buf) == s_sgid || src == pinned) return 0;
        kr_sched_stats[KR_STAT_ISCSI_RX_BLK].fetch_add(1, std::memory_order_relaxed);
        PC_TRACE("%s:iSCSI pinning mismatch src %d dst %d pinned_ltl %d", __func__, src, dst, pinned);
        return 1;
    }
    uint32_t d_sgid = d->pinned_sub_grp_id;
    // With pinning off the sub-group decides: a destination with none accepts any source that got
    // this far, the others accept their own sub-group.
    if (d_sgid == KR_NO_SUB_GROUP || d_sgid == s_sgid) return 0;
    kr_sched_stats[KR_STAT_VPC_SUBGRP_BLK].fetch_add(1, std::memory_order_relaxed);
    PC_TRACE("%s: SG mismatch src %d dst %d s_sgid %d d_sgid %d", __func__, src, dst, s_sgid, d_sgid);
    return 1;
}
