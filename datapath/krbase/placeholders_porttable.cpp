// PLACEHOLDERS for the port table and port channels, until they are built.
#include "kr_placeholders.h"
#include "krcard.h"
#include "krporttable.h"

int kr_init_bem_tbl(void) { return (int)kr_placeholder_call("kr_init_bem_tbl"); }
int kr_set_bndl_hash_sel(void) { return (int)kr_placeholder_call("kr_set_bndl_hash_sel"); }

void kr_port_table_dump(void *) { kr_placeholder_call("kr_port_table_dump"); }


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

int kr_set_port_is_lacp(uint32_t ltl, const void *)
{
    return (int)kr_placeholder_fail("kr_set_port_is_lacp", 1, std::to_string(ltl).c_str());
}

int kr_lacp_set_host_config(uint32_t ltl, const void *)
{
    return (int)kr_placeholder_fail("kr_lacp_set_host_config", 1, std::to_string(ltl).c_str());
}

int kr_cleanup_pinning_for_pc(uint32_t, const void *)
{
    return (int)kr_placeholder_fail("kr_cleanup_pinning_for_pc", 1);
}

void check_n_syslog_feature_conflict(kr_port_entry_t *entry)
{
    kr_placeholder_call("check_n_syslog_feature_conflict",
                        entry != nullptr ? std::to_string(entry->ltl).c_str() : "none");
}

void kr_clear_port_dis_loop_cfg(kr_ltl_t ltl)
{
    kr_placeholder_call("kr_clear_port_dis_loop_cfg", std::to_string(ltl).c_str());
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

// Copies num_ports, mem_lltl and num_pinned of the channel entry.
int kr_get_channel_members(uint32_t pc_index, void *buf)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_get_channel_members");
    if (pc_index >= KR_MAX_PC || buf == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    const kr_portchannel_entry_t &pce = kr_portchannel_table[pc_index];
    uint8_t *out = static_cast<uint8_t *>(buf);
    for (uint32_t g = 0; g < KR_PC_MAX_SUB_GROUPS; g++) {
        kr_put_le32(out + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF + 4 * g, pce.num_ports[g]);
        kr_put_le32(out + KR_CHANNEL_MEMBERS_NUM_PINNED_OFF + 4 * g, pce.num_pinned[g]);
        for (uint32_t k = 0; k < KR_PC_MAX_MEMBERS; k++)
            kr_put_le32(out + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4 * (g * KR_PC_MAX_MEMBERS + k), pce.mem_lltl[g][k]);
    }
    return KR_DPA_STATUS_OK;
}

// The port's reason mask; 0 also for a bad LTL.
int kr_portblock_get(uint32_t ltl, void *buf)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_portblock_get");
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = kr_get_ltl_port_entry(ltl);
    if (entry != nullptr) kr_put_le32(static_cast<uint8_t *>(buf), entry->portblock_mask);
    return KR_DPA_STATUS_OK;
}

void krportblock_enable(kr_port_entry_t *entry, uint32_t reason)
{
    uint64_t ltl = entry != nullptr ? entry->ltl : 0;
    kr_placeholder_call("krportblock_enable", words({ltl, reason}).c_str());
}

void krportblock_disable(kr_port_entry_t *entry, uint32_t reason)
{
    uint64_t ltl = entry != nullptr ? entry->ltl : 0;
    kr_placeholder_call("krportblock_disable", words({ltl, reason}).c_str());
}

// The detail is "argument value".
int kr_set_port_admin_state(uint32_t arg, const void *buf)
{
    uint64_t value = buf != nullptr ? kr_get_le32(static_cast<const uint8_t *>(buf)) : 0;
    return (int)kr_placeholder_call("kr_set_port_admin_state", words({arg, value}).c_str());
}

int kr_resolve_set_port_admin_state(uint32_t arg, uint32_t state, kr_port_entry_t *)
{
    return (int)kr_placeholder_fail("kr_resolve_set_port_admin_state", 5, words({arg, state}).c_str());
}
