// In-band uplinks and the supervisor link VLANs.
#include "krport_inband.h"

#include <cstring>

#include "dravik.h"
#include "kr_bytes.h"
#include "krbd.h"
#include "krcard.h"
#include "krlog.h"
#include "krportchannel.h"
#include "krportvlan.h"

// Decides which VLAN and port carry in-band control and packet traffic and tracks the uplinks that
// serve it. In layer-3 tunnel mode both VLANs are the native VLAN of the control interface marked
// by kr_set_l3_control_if; otherwise they come from the card. kr_inb_phys_port_table holds the
// uplinks and one port channel: kr_update_lacp_vlan_membership changes it port by port and
// kr_l3_control_up_notify_lacp rebuilds it from the bridge domain. The last-uplink test, the
// receive-filter walk and the host management setter work from port entries, bridge domains and
// card fields rather than from that table.
#define PT_ERR(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_ERROR, __VA_ARGS__)
#define PT_TRACE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_TRACE, __VA_ARGS__)
#define PT_INFO(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_INFO, __VA_ARGS__)
#define PT_STATE(...) KR_LOG(kr_debug_print_krporttable, KR_PORT_LVL_STATE, __VA_ARGS__)

namespace {

constexpr uint32_t kNoVlan = KR_BAD_VLAN;
constexpr uint32_t kCtrlPort = 10, kPktPort = 12;

// The getter is called with argument 0 and fills four little-endian bytes. On failure *value keeps
// what the caller put there, so callers initialise it first.
bool read_u32(int (*get)(uint32_t, void *), uint32_t *value)
{
    uint8_t buf[4] = {};
    if (get(0, buf) != KR_DPA_STATUS_OK) return false;
    *value = kr_get_le32(buf);
    return true;
}

// The resolved native VLAN of the layer-3 control interface; 4097 when unknown.
uint32_t l3_ctrl_vlan(const char *fn)
{
    uint32_t ltl = 0;
    if (!read_u32(kr_get_card_l3_ctrl_ltl, &ltl) || ltl == 0) return kNoVlan;
    uint8_t buf[4];
    if (kr_get_port_native_vlan(ltl | KR_LTL_ACTUAL_FLAG, buf) != KR_DPA_STATUS_OK) {
        PT_ERR("%s: Failed getting vlan for l3 ctrl ltl %d", fn, ltl);
        return kNoVlan;
    }
    return kr_get_le32(buf);
}

uint32_t card_vlan(int (*get)(uint32_t, void *), const char *fn, const char *what)
{
    uint32_t vlan = 0;
    if (!read_u32(get, &vlan)) {
        PT_ERR("%s: Failed getting %s vlan", fn, what);
        return kNoVlan;
    }
    return vlan;
}

// The bridge domain of a VLAN between 1 and 4094, through its private-VLAN primary; 0 when none.
uint32_t vlan_bd(uint32_t vlan)
{
    // The range test also catches kNoVlan: 4097 and 0 both give bridge domain 0, which callers
    // take as none.
    if (vlan < 1 || vlan > 4094) return 0;
    return kr_vlan_primary_to_hwbd(vlan);
}

// Walks the ports of 'hwbd' from before the first; false ends the walk.
template <typename Fn>
void for_each_bd_port(uint32_t hwbd, Fn fn)
{
    uint8_t cookie[4];
    // The cookie is the previous port on input and the next port on output; 0xFFFFFFFF asks for
    // the first one.
    kr_put_le32(cookie, 0xFFFFFFFF);
    while (kr_get_next_bd_port(hwbd, cookie) == 0)
        if (!fn(kr_get_le32(cookie))) return;
}

bool usable_uplink(uint32_t ltl) { return kr_get_uplink_link_state(ltl) == 1 && kr_get_port_platform_device(ltl) != nullptr; }

int get_flag(uint32_t ltl, void *buf, uint32_t kr_port_entry_t::*field)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    kr_put_le32(static_cast<uint8_t *>(buf), entry->*field);
    return KR_DPA_STATUS_OK;
}

}  // namespace

// ---- Mode and supervisor VLANs ---------------------------------------------------------------------

uint32_t kr_is_wyr_mode_l3(void)
{
    // A failed read of the tunnel mode answers 0, so callers fall back to the layer-2 ports and
    // VLANs.
    uint32_t mode = 0;
    return read_u32(kr_get_card_tunnel_mode, &mode) && mode == L3_TUNNEL_TRANSPORT ? 1 : 0;
}

// In layer-3 mode this is the LTL that kr_set_l3_control_if recorded, or 0 after a mark was taken
// off, so a caller must allow for LTL 0.
uint32_t kr_get_l2_or_l3_inb_ltl(void) { return kr_is_wyr_mode_l3() ? kr_ltl_l3_ctrl : kPktPort; }

uint32_t kr_get_l2_or_l3_packet_vlan(void)
{
    if (kr_is_wyr_mode_l3()) return l3_ctrl_vlan(__func__);
    return card_vlan(kr_get_card_packet_vlan, __func__, "INBAND");
}

uint32_t kr_get_l2_or_l3_control_vlan(void)
{
    if (kr_is_wyr_mode_l3()) return l3_ctrl_vlan(__func__);
    return card_vlan(kr_get_card_control_vlan, __func__, "AIPC");
}

// ---- Interface marks -------------------------------------------------------------------------------

int kr_get_l3_control_if(uint32_t arg, void *buf) { return get_flag(arg, buf, &kr_port_entry_t::l3_ctrl_if); }

// arg is taken as the bare LTL with no flags masked off, unlike in the feature veth pair below.
int kr_set_l3_control_if(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    kr_port_entry_t *entry = arg <= KR_MAX_LTL ? kr_get_valid_port_entry(arg) : nullptr;
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t value = kr_get_le32(static_cast<const uint8_t *>(buf));
    entry->l3_ctrl_if = value;
    // The entry keeps the value as written while kr_ltl_l3_ctrl follows the latest call: 1 records
    // this LTL, and any other value stores 0.
    kr_ltl_l3_ctrl = value == 1 ? arg : 0;
    PT_STATE("%s : Ltl (%d) is L3 ctrl", __func__, arg);
    return KR_DPA_STATUS_OK;
}

int kr_get_feature_veth_if(uint32_t arg, void *buf)
{
    return get_flag(arg & KR_LTL_MASK, buf, &kr_port_entry_t::feature_veth_if);
}

int kr_set_feature_veth_if(uint32_t arg, const void *buf)
{
    if (buf == nullptr) return KR_DPA_STATUS_BAD_ARG;
    uint32_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr) return KR_DPA_STATUS_NO_ENTRY;
    uint32_t value = kr_get_le32(static_cast<const uint8_t *>(buf));
    entry->feature_veth_if = value;
    kr_ltl_veth = value == 1 ? ltl : 0;
    PT_STATE("%s : Ltl (%d) is veth ctrl", __func__, ltl);
    return KR_DPA_STATUS_OK;
}

// ---- The in-band table -----------------------------------------------------------------------------

int kr_inb_phys_add_port(uint32_t ltl)
{
    uint32_t *slots = kr_inb_phys_port_table.ltl;
    // The whole table is searched for the port before a free slot is taken. With slots {0, 20},
    // adding 20 in a single pass would fill the hole and list the port twice.
    for (uint32_t i = 0; i < KR_INB_PHYS_SLOTS; i++)
        if (slots[i] == ltl) return 0;
    for (uint32_t i = 0; i < KR_INB_PHYS_SLOTS; i++) {
        if (slots[i] != 0) continue;
        slots[i] = ltl;
        PT_TRACE("%s: Added LTL %d to inb phys port table", __func__, ltl);
        return 0;
    }
    PT_ERR("PORTTABLE_MAX_PC_PORT_LIMIT %s: Adding more than %d ports to PC", __func__, KR_INB_PHYS_SLOTS);
    return -1;
}

int kr_inb_phys_remove_port(uint32_t ltl)
{
    uint32_t *slots = kr_inb_phys_port_table.ltl;
    for (uint32_t i = 0; i < KR_INB_PHYS_SLOTS; i++) {
        // 0 marks a free slot, so a request to remove LTL 0 must not match one; it ends in -1 like
        // a port that is not listed.
        if (slots[i] != ltl || ltl == 0) continue;
        slots[i] = 0;
        PT_TRACE("%s: Removed LTL %d from inb phys port table", __func__, ltl);
        return 0;
    }
    return -1;
}

int kr_inb_phys_find_first_port(uint32_t *ltl)
{
    if (ltl == nullptr) return -1;
    *ltl = 0;
    // Slots are tried in table order, not LTL order. With 18 and 19 listed, removing 18 and adding
    // 20 puts 20 in the first slot, so 20 is tried before 19.
    for (uint32_t l : kr_inb_phys_port_table.ltl) {
        if (l == 0 || !usable_uplink(l)) continue;
        *ltl = l;
        return 0;
    }
    return -1;
}

int kr_inb_phys_set_pc_ltl(uint32_t ltl)
{
    kr_inb_phys_port_table.pc_ltl = ltl;
    return 0;
}

uint32_t kr_inb_phys_get_pc_ltl(void) { return kr_inb_phys_port_table.pc_ltl; }

int kr_inb_phys_clear_pc_ltl(void)
{
    kr_inb_phys_port_table.pc_ltl = 0;
    return 0;
}

void kr_inb_phys_table_clear(void)
{
    PT_INFO("Clearing LACP VLAN Table");
    memset(&kr_inb_phys_port_table, 0, sizeof kr_inb_phys_port_table);
}

int kr_inb_phys_get_first_port(uint32_t, void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL Argument", __func__);
        return KR_DPA_STATUS_FAIL;
    }
    uint32_t ltl = 0;
    // The result can be ignored because the search stores 0 first; a caller sees LTL 0 with
    // KR_DPA_STATUS_OK when no uplink is usable.
    kr_inb_phys_find_first_port(&ltl);
    kr_put_le32(static_cast<uint8_t *>(buf), ltl);
    return KR_DPA_STATUS_OK;
}

int kr_inb_phys_get_info(uint32_t, void *buf)
{
    if (buf == nullptr) {
        PT_ERR("PORTTABLE_INV_ARGS %s: NULL Arg for getting INB PHYS Port info", __func__);
        return KR_DPA_STATUS_FAIL;
    }
    uint8_t *out = static_cast<uint8_t *>(buf);
    // The record is KR_INB_PHYS_SLOTS words of four bytes, free slots as 0, then the port
    // channel's LTL, so buf needs room for 4 * (KR_INB_PHYS_SLOTS + 1) bytes.
    for (uint32_t i = 0; i < KR_INB_PHYS_SLOTS; i++) kr_put_le32(out + 4 * i, kr_inb_phys_port_table.ltl[i]);
    kr_put_le32(out + 4 * KR_INB_PHYS_SLOTS, kr_inb_phys_port_table.pc_ltl);
    return KR_DPA_STATUS_OK;
}

// ---- Membership ------------------------------------------------------------------------------------

int kr_update_lacp_vlan_membership(uint32_t ltl, uint32_t vlan, uint32_t add)
{
    if (vlan == kNoVlan) return -1;
    if (!kr_ltl_is_phys(ltl) && !kr_ltl_is_pc(ltl)) return 0;
    uint32_t packet = kr_get_l2_or_l3_packet_vlan();
    if (packet == kNoVlan) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Failed to get LACP VLAN ", __func__);
        return -1;
    }
    if (packet != vlan) return 0;
    PT_INFO("%s %s :: LTL [%d], LACP VLAN [%d]", add ? "Adding" : "Deleting", __func__, ltl, vlan);
    if (add) {
        // Uplinks share the slots while the channel has a single field, so the channel added last
        // is the one recorded.
        if (kr_ltl_is_phys(ltl)) kr_inb_phys_add_port(ltl);
        else kr_inb_phys_set_pc_ltl(ltl);
    } else {
        if (kr_ltl_is_phys(ltl)) kr_inb_phys_remove_port(ltl);
        else kr_inb_phys_clear_pc_ltl();
    }
    return 0;
}

int kr_l3_control_up_notify_lacp(uint32_t vlan, uint32_t l3_ctrl_ltl)
{
    if (!kr_is_wyr_mode_l3() || l3_ctrl_ltl == 0) return 0;
    if (vlan == kNoVlan) {
        PT_ERR("PORTTABLE_INV_ARGS %s: Bad LACP VLAN for L3 Control Up Notify", __func__);
        return -1;
    }
    // The table is emptied before the walk so that ports of an earlier VLAN do not stay listed. It
    // also stays empty when the VLAN has no bridge domain.
    kr_inb_phys_table_clear();
    uint32_t hwbd = vlan_bd(vlan);
    if (hwbd == 0) {
        PT_ERR("PORTTABLE_NO_BD_FOR_VLAN %s: BD not found for VLAN %d", __func__, vlan);
        return -1;
    }
    for_each_bd_port(hwbd, [](uint32_t ltl) {
        if (kr_ltl_is_phys(ltl)) kr_inb_phys_add_port(ltl);
        else if (kr_ltl_is_pc(ltl)) kr_inb_phys_set_pc_ltl(ltl);
        return true;
    });
    uint32_t carrier = 0;
    // The walk must finish first, because the carrier is chosen from the rebuilt slots. With no
    // usable uplink the bridge domain's setting is left as it is and the call still answers 0.
    if (kr_inb_phys_find_first_port(&carrier) == 0) {
        PT_STATE("%s: Re-election of DR for Pkt VLAN %d, LACP carrier %d", __func__, vlan, carrier);
        kr_set_bd_dr_port(hwbd, 1, carrier);
    }
    return 0;
}

// ---- The last control uplink -----------------------------------------------------------------------

int kr_is_last_control_port(uint32_t ltl, uint32_t *out)
{
    // The return code says whether the question could be answered: 2 for a null 'out', 1 for a
    // missing entry or an unknown control VLAN, 0 otherwise. *out becomes 1 when the search finds
    // no other uplink that forwards the control VLAN with its link up. For uplinks A and B outside
    // a port channel, asking about A gives 0 while B is up and forwarding, and 1 once B's link
    // drops.
    if (out == nullptr) return 2;
    *out = 0;
    if (!kr_ltl_is_phys(ltl)) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: ltl %d is not an uplink.", __func__, ltl);
        return 0;
    }
    kr_port_entry_t *entry = kr_get_valid_port_entry(ltl);
    if (entry == nullptr) return 1;
    // Another member of the same port channel can carry the VLAN, so a channel with more than one
    // member in total settles the question early. The index is checked before it selects a row,
    // and members are counted across the row's sub-groups whatever their link state.
    if (entry->pc_ltl != 0 && entry->pc_entry_index < KR_MAX_PC) {
        const kr_portchannel_entry_t &pce = kr_portchannel_table[entry->pc_entry_index];
        if (pce.channel_number != KR_PC_CHANNEL_FREE) {
            uint32_t members = 0;
            for (uint32_t n : pce.num_ports) members += n;
            if (members > 1) {
                PT_TRACE("%s: Not last ltl %d as it is part of PC %d with %d members.", __func__, ltl, entry->pc_ltl,
                         members);
                return 0;
            }
        }
    }
    uint32_t vlan = kr_get_l2_or_l3_control_vlan();
    if (vlan == kNoVlan) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Unable to get L3 ctrl or aipc vlan", __func__);
        return 1;
    }
    bool other = false;
    uint32_t hwbd = vlan_bd(vlan);
    // Without a bridge domain no walk takes place and 'other' stays false, so the port is reported
    // as the last one.
    if (hwbd != 0)
        for_each_bd_port(hwbd, [&](uint32_t port) {
            if (port == ltl || !kr_ltl_is_phys(port) || kr_get_valid_port_entry(port) == nullptr) return true;
            // The record carries the VLAN in and the state out. The state starts at 255, so a
            // record that comes back unchanged does not count as forwarding.
            kr_port_cbl_state_t q = {(uint16_t)vlan, 255, 0, 0};
            uint8_t rec[KR_PORT_CBL_STATE_SIZE];
            kr_port_cbl_state_encode(&q, rec);
            kr_get_port_cbl_state(port | KR_LTL_ACTUAL_FLAG, rec);
            kr_port_cbl_state_decode(rec, &q);
            if (q.state != KR_CBL_FWD) {
                PT_TRACE("%s: CBL State not FWD (%d) on LTL %d, Vlan %d", __func__, q.state, port, vlan);
                return true;
            }
            uint32_t link = kr_get_uplink_link_state(port);
            if (link != 1 || kr_get_port_platform_device(port) == nullptr) {
                PT_TRACE("%s: Link State not UP (%d) on LTL %d, Vlan %d", __func__, link, port, vlan);
                return true;
            }
            other = true;
            return false;
        });
    if (!other) *out = 1;
    return 0;
}

// ---- Receive filters -------------------------------------------------------------------------------

int kr_set_or_clear_ctrl_pkt_netqueue_filters(uint32_t set)
{
    PT_TRACE("%s: set_flag=%d", __func__, set);
    struct turn {
        uint32_t vlan;
        const char *text;
    };
    const turn turns[] = {{kr_card.control_vlan, "PORTTABLE_NO_BD_FOR_VLAN %s: No HWBD for Control VLAN %d"},
                          {kr_card.packet_vlan, "PORTTABLE_NO_BD_FOR_VLAN %s: No HWBD for Packet VLAN %d"}};
    for (const turn &t : turns) {
        uint32_t hwbd = vlan_bd(t.vlan);
        if (hwbd == 0) {
            PT_ERR(t.text, __func__, t.vlan);
            // Without the control VLAN's domain the packet VLAN's turn ends too.
            return 0;
        }
        for_each_bd_port(hwbd, [&](uint32_t port) {
            if (kr_ltl_is_phys(port)) kr_set_or_clear_netqueue_filter(port, t.vlan, set);
            return true;
        });
    }
    return 0;
}

// Reports the change in log lines; port entries and the in-band table stay as they are. The VLAN
// tests are separate rather than chained, so a VLAN that serves as both control and packet VLAN is
// reported for each role.
void kr_set_or_clear_netqueue_filter(uint32_t ltl, uint32_t vlan, uint32_t set)
{
    PT_INFO("%s: LTL=%d VLAN=%d set_flag=%d", __func__, ltl, vlan, set);
    uint32_t uplink = ltl & KR_LTL_MASK;
    if (!kr_ltl_is_phys(uplink)) return;
    const char *how = set ? "Setting" : "Clearing";
    if (vlan == kr_card.control_vlan)
        PT_INFO("%s: %s netq filter for Uplink %d Ctrl Veth %d", __func__, how, uplink, kCtrlPort);
    if (vlan == kr_card.packet_vlan)
        PT_INFO("%s: %s netq filter for Uplink %d Pkt Veth %d", __func__, how, uplink, kPktPort);
    if (vlan == kr_card.host_mgmt_vlan && kr_card.host_mgmt_ltl != 0)
        PT_INFO("%s: %s netq filter for Uplink %d Host Mgmt Veth %d", __func__, how, uplink,
                kr_card.host_mgmt_ltl & KR_LTL_MASK);
}

// ---- Host management port --------------------------------------------------------------------------

void kr_set_host_mgmt_ltl(uint32_t arg)
{
    // The card's LTL, VLAN and MAC are written together at the end, after the checks have passed,
    // so a refused port leaves the previous host management setting whole.
    uint32_t ltl = arg & KR_LTL_MASK;
    kr_port_entry_t *entry = ltl <= KR_MAX_LTL ? kr_get_valid_port_entry(ltl) : nullptr;
    if (entry == nullptr) return;
    if (entry->port_mode != KR_PORT_MODE_ACCESS) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Host mgmt must be access port, but LTL %d is in mode %d", __func__, ltl,
               entry->port_mode);
        return;
    }
    static const uint8_t zero[6] = {};
    if (memcmp(entry->mac, zero, 6) == 0) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Got 0 MAC for LTL %d", __func__, ltl);
        return;
    }
    // The view's own value: the getter reads an unset VLAN back as 1.
    uint32_t vlan = (arg & KR_LTL_PRIV_FLAG)     ? entry->priv_info.native_vlan
                    : (arg & KR_LTL_ACTUAL_FLAG) ? entry->native_vlan
                                                 : entry->cp_info.native_vlan;
    if (vlan == kNoVlan) {
        PT_ERR("PORTTABLE_INTERNAL_ERR %s: Got bad VLAN for LTL %d", __func__, ltl);
        return;
    }
    const uint8_t *m = entry->mac;
    PT_ERR("PORTTABLE_INTERNAL_MSG %s: Setting host mgmt LTL=%d VLAN=%d MAC=0x%02x:%02x:%02x:%02x:%02x:%02x", __func__,
           arg, vlan, m[0], m[1], m[2], m[3], m[4], m[5]);
    // The LTL is stored with its view flags, which is why kr_set_or_clear_netqueue_filter masks it
    // before use.
    kr_card.host_mgmt_ltl = arg;
    kr_card.host_mgmt_vlan = vlan;
    memcpy(kr_card.host_mgmt_mac, m, 6);
}
