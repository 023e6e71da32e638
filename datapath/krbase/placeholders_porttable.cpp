// PLACEHOLDERS for the port table and port channels, until they are built.
#include <string>

#include "kr_placeholders.h"
#include "krcard.h"
#include "krporttable.h"


// ---- Parts of the port subsystem that the port table, the LTL maps and the
// card record call (iSCSI pinning, LACP, re-pinning, port features, MAC
// moves, in-band uplinks). Each answers its own failure code unless a test sets a result;
// the table initialisations answer success so that the start goes on.

int kr_pin_table_init(void) { return (int)kr_placeholder_call("kr_pin_table_init"); }
void kr_pin_table_exit(void) { kr_placeholder_call("kr_pin_table_exit"); }
int kr_lacp_table_init(void) { return (int)kr_placeholder_call("kr_lacp_table_init"); }
void kr_lacp_table_exit(void) { kr_placeholder_call("kr_lacp_table_exit"); }

int kr_unpin_veth_to_phys_port(kr_ltl_t veth_ltl, kr_ltl_t phys_ltl)
{
    std::string detail = std::to_string(veth_ltl) + " " + std::to_string(phys_ltl);
    return (int)kr_placeholder_fail("kr_unpin_veth_to_phys_port", -1, detail.c_str());
}

int kr_lacp_set_host_config(uint32_t ltl, const void *)
{
    return (int)kr_placeholder_fail("kr_lacp_set_host_config", 1, std::to_string(ltl).c_str());
}

int kr_cleanup_pinning_for_pc(uint32_t, const void *)
{
    return (int)kr_placeholder_fail("kr_cleanup_pinning_for_pc", 1);
}

int kr_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t set)
{
    return (int)kr_placeholder_fail("kr_set_or_clear_ctrl_pkt_netqueue_filters", -1, std::to_string(set).c_str());
}

void kr_unlearn_stun_ltl_mac_addr(void) { kr_placeholder_call("kr_unlearn_stun_ltl_mac_addr"); }

void kr_update_stun_ltl_mac_addr(uint32_t old_card_number)
{
    kr_placeholder_call("kr_update_stun_ltl_mac_addr", std::to_string(old_card_number).c_str());
}

// ---- What the port VLANs call of the rest of the port subsystem (MAC moves and
// VLAN-to-segment maps, in-band uplinks, pinning and re-pinning, port
// channels, port blocking, administrative state). The actions record their
// calls as "argument ..." and answer 0 unless a test sets a result; the
// getters answer from the tables that exist.
#include "kr_bytes.h"
#include "krportvlan.h"

static std::string words(std::initializer_list<uint64_t> values)
{
    std::string text;
    for (uint64_t v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

void kr_port_mac_unlearn(uint32_t ltl, const uint8_t *, uint32_t vlan)
{
    kr_placeholder_call("kr_port_mac_unlearn", words({ltl, vlan}).c_str());
}

void kr_port_mac_move_and_learn(uint32_t ltl, const uint8_t *, uint32_t vlan, uint32_t tagged, uint32_t hw)
{
    kr_placeholder_call("kr_port_mac_move_and_learn", words({ltl, vlan, tagged, hw}).c_str());
}

uint32_t kr_l2_learn_port_addr(uint32_t hwbd, const uint8_t *, uint32_t ltl, uint32_t vlan)
{
    return (uint32_t)kr_placeholder_call("kr_l2_learn_port_addr", words({hwbd, ltl, vlan}).c_str());
}

void kr_port_mac_unlearn_for_all_mapped_bds_remove_port(uint32_t ltl)
{
    kr_placeholder_call("kr_port_mac_unlearn_for_all_mapped_bds_remove_port", words({ltl}).c_str());
}

void kr_port_mac_move_and_learn_for_mapped_bds_add_port(uint32_t ltl, uint32_t start_series)
{
    kr_placeholder_call("kr_port_mac_move_and_learn_for_mapped_bds_add_port", words({ltl, start_series}).c_str());
}

void kr_set_or_clear_netqueue_filter(uint32_t ltl, uint32_t vlan, uint32_t set)
{
    kr_placeholder_call("kr_set_or_clear_netqueue_filter", words({ltl, vlan, set}).c_str());
}

int kr_update_lacp_vlan_membership(uint32_t ltl, uint32_t vlan, uint32_t add)
{
    return (int)kr_placeholder_call("kr_update_lacp_vlan_membership", words({ltl, vlan, add}).c_str());
}

int kr_inb_phys_remove_port(uint32_t ltl)
{
    return (int)kr_placeholder_call("kr_inb_phys_remove_port", words({ltl}).c_str());
}

void kr_reset_pinning_for_access_virtual_ports(uint32_t vlan, uint32_t pc_index)
{
    kr_placeholder_call("kr_reset_pinning_for_access_virtual_ports", words({vlan, pc_index}).c_str());
}

void kr_pin_unpinned_virtual_ports(uint32_t pc_index)
{
    kr_placeholder_call("kr_pin_unpinned_virtual_ports", words({pc_index}).c_str());
}

// The detail names the port by its LTL.
int kr_update_pinned_sub_group_id(kr_port_entry_t *entry, uint32_t sgid, uint32_t take_lock)
{
    uint64_t ltl = entry != nullptr ? entry->ltl : 0;
    return (int)kr_placeholder_call("kr_update_pinned_sub_group_id", words({ltl, sgid, take_lock}).c_str());
}

// ---- What the host port tables call of the port subsystem: a port's MAC, its
// pinned sub-group, its hardware-iSCSI capability and the LACP table. Each
// answers its failure code unless a test sets a result.

int kr_set_port_mac_addr(uint32_t ltl, const uint8_t *, const uint32_t *)
{
    return (int)kr_placeholder_fail("kr_set_port_mac_addr", 1, std::to_string(ltl).c_str());
}

// Unpins through the sub-group update (itself still a placeholder).
int kr_clear_pinned_sgid(uint32_t ltl)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_clear_pinned_sgid");
    kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    kr_update_pinned_sub_group_id(entry, KR_NO_SUB_GROUP, 1);
    return KR_DPA_STATUS_OK;
}

int kr_set_port_cap_hw_iscsi(uint32_t ltl, const char *, const uint32_t *value)
{
    std::string detail = std::to_string(ltl) + " " + (value != nullptr ? std::to_string(*value) : "none");
    return (int)kr_placeholder_fail("kr_set_port_cap_hw_iscsi", 1, detail.c_str());
}

void kr_lacp_db_init(void) { kr_placeholder_call("kr_lacp_db_init"); }
