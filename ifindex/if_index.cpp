// Interface indexes: construction, accessors, ranges and link identifiers.
#include "if_index.h"

#include <arpa/inet.h>

// ---- Field helpers -----------------------------------------------------------

static inline uint32_t fld(if_index_t i, unsigned lo, unsigned n)
{
    // Reads 'n' bits starting at bit 'lo'. 'n' must stay below 32, or the shift is undefined. For
    // 0x105007, fld(i, 12, 7) is 0x105 & 0x7F = 5.
    return (i >> lo) & ((1u << n) - 1);
}

// Counterpart of fld: places a value in its field and silently cuts what does not fit, so put(300,
// 0, 8) gives 44. Constructors therefore check ranges first where a larger value must be refused.
// With 0xFFFFFFFF as the value it yields the mask of the field.
static inline uint32_t put(uint32_t v, unsigned lo, unsigned n)
{
    return (v & ((1u << n) - 1)) << lo;
}

// The kind is bits 24 to 30. Bit 31 is left out, so an index made by
// if_index_get_if_index_all_for_type still reports its kind.
static inline uint8_t kind_of(if_index_t i)
{
    return (uint8_t)fld(i, 24, 7);
}

static inline if_index_t kind_bits(uint8_t t)
{
    return (if_index_t)t << 24;
}

int if_index_is_type_valid(uint8_t type)
{
    // Kind 3 is refused although it lies inside the limits.
    return type >= 1 && type <= IF_TYPE_MAX && type != 3;
}

// 0 when 'i' is of kind 'a' (or 'b'), 12 for another valid kind, 11 otherwise.
static int check_kind(if_index_t i, uint8_t a, uint8_t b = 0)
{
    uint8_t t = kind_of(i);
    if (!if_index_is_type_valid(t)) return IF_INDEX_ERR_TYPE;
    // The default 'b' of 0 means that there is no second kind. It cannot match by accident,
    // because kind 0 was refused on the line before.
    if (t != a && (b == 0 || t != b)) return IF_INDEX_ERR_NOT_APPLICABLE;
    return IF_INDEX_OK;
}

// Layouts shared by several kinds.
static inline if_index_t slot_port(uint8_t t, uint32_t slot, uint32_t port)
{
    // Slot in bits 19 to 23, port in bits 12 to 18. Bits 0 to 11 stay zero for the caller to fill,
    // as phy_init does with a sub-interface and if_index_vsan_port_init with a VSAN.
    return kind_bits(t) | put(slot, 19, 5) | put(port, 12, 7);
}

static inline if_index_t pc_layout(uint8_t t, uint32_t channel, uint32_t subtype, uint32_t arg)
{
    // Channel from bit 0, argument in bits 8 to 19, subtype in bits 20 and 21. What the argument
    // means depends on the subtype: a sub-interface number for 0, a slot and port for 1.
    return kind_bits(t) | put(subtype, 20, 2) | put(arg, 8, 12) | put(channel, 0, 8);
}

static inline int store(if_index_t *out, if_index_t v)
{
    *out = v;
    return IF_INDEX_OK;
}

// ---- Kinds --------------------------------------------------------------------

int if_index_is_type_valid_in_current_release(uint8_t type)
{
    // Leaves out 3, 27 and 34 from the run 1 to 37.
    return (type >= 1 && type <= 2) || (type >= 4 && type <= 26) || (type >= 28 && type <= 33) ||
           (type >= 35 && type <= 37);
}

// Steps '*type' to the next kind of the current release, so a caller can start at 0 and repeat
// until IF_INDEX_ERR_NO_MORE. From 2 it goes to 4, from 26 to 28. At the end '*type' becomes
// IF_TYPE_MAX, while a start above 73 is refused with '*type' unchanged.
int if_index_get_next_type(uint8_t *type)
{
    if (*type > 73) return IF_INDEX_ERR_NO_MORE;
    for (unsigned t = *type + 1u; t <= 37; t++) {
        if (if_index_is_type_valid_in_current_release((uint8_t)t)) {
            *type = (uint8_t)t;
            return IF_INDEX_OK;
        }
    }
    *type = IF_TYPE_MAX;
    return IF_INDEX_ERR_NO_MORE;
}

// Builds an index that stands for a whole kind: bit 31 set and the 24 bits below the kind all
// ones. Type 5 gives 0x85FFFFFF. A result of 0 means that the type has no such index.
if_index_t if_index_get_if_index_all_for_type(uint8_t type)
{
    if ((type >= 1 && type <= 37 && type != 3) || type == IF_TYPE_LOOPBACK)
        return 0x80000000u | kind_bits(type) | 0x00FFFFFFu;
    return 0;
}

// ---- Constructors from zero-based values -----------------------------------------

static int phy_init(uint8_t t, if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub)
{
    // The limits are exactly the field widths of 5, 7 and 12 bits, so put cuts nothing. Slot 1,
    // port 2, sub-interface 3 gives 0x082003 below the kind byte.
    if (slot > 31 || port > 127 || sub > 4095) return IF_INDEX_ERR_RANGE;
    return store(ifidx, slot_port(t, slot, port) | put(sub, 0, 12));
}

int if_index_phy_fc_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_intf)
{
    return phy_init(IF_TYPE_PHY_FC, ifidx, slot, port, sub_intf);
}

int if_index_phy_eth_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_intf)
{
    return phy_init(IF_TYPE_PHY_ETH, ifidx, slot, port, sub_intf);
}

int if_index_phy_ethernet_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_intf)
{
    return phy_init(IF_TYPE_PHY_ETHERNET, ifidx, slot, port, sub_intf);
}

int if_index_port_channel_init(if_index_t *ifidx, uint32_t channel)
{
    if (channel > 4095) return IF_INDEX_ERR_RANGE;
    return store(ifidx, pc_layout(IF_TYPE_PORT_CHANNEL, channel, 0, 0));
}

static int pc_internal(uint8_t t, if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg)
{
    if (subtype > 3 || channel > 4095 || arg > 4095) return IF_INDEX_ERR_RANGE;
    return store(ifidx, pc_layout(t, channel, subtype, arg));
}

int if_index_port_channel_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg)
{
    return pc_internal(IF_TYPE_PORT_CHANNEL, ifidx, channel, subtype, arg);
}

int if_index_eth_port_channel_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg)
{
    return pc_internal(IF_TYPE_ETH_PORT_CHANNEL, ifidx, channel, subtype, arg);
}

int if_index_eth_port_channel_init(if_index_t *ifidx, uint32_t channel)
{
    // Sub-interface 0 stands for the main interface.
    return if_index_eth_port_channel_init_subintf(ifidx, channel, 0);
}

int if_index_eth_port_channel_init_subintf(if_index_t *ifidx, uint32_t channel, uint32_t sub_intf)
{
    if (channel > 4095 || sub_intf > 4095) return IF_INDEX_ERR_RANGE;
    // This kind has its own layout: channel in the low 12 bits, sub-interface in the 12 above.
    // Channel 5 with sub-interface 100 gives 0x064005 below the kind byte.
    return store(ifidx, kind_bits(IF_TYPE_ETH_PORT_CHANNEL) | put(sub_intf, 12, 12) | put(channel, 0, 12));
}

// Shared by the kinds that have a slot and a port but no third number; their low 12 bits stay
// zero.
static int sp_init(uint8_t t, if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    if (slot > 31 || port > 127) return IF_INDEX_ERR_RANGE;
    return store(ifidx, slot_port(t, slot, port));
}

int if_index_mgmt_sup_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    return sp_init(IF_TYPE_MGMT_SUP, ifidx, slot, port);
}

int if_index_iscsi_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    return sp_init(IF_TYPE_ISCSI, ifidx, slot, port);
}

int if_index_faport_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    return sp_init(IF_TYPE_FAPORT, ifidx, slot, port);
}

int if_index_eobc_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    return sp_init(IF_TYPE_EOBC, ifidx, slot, port);
}

int if_index_inband_port_init(if_index_t *ifidx, uint32_t sup, uint32_t queue)
{
    if (sup > 3 || queue > 3) return IF_INDEX_ERR_RANGE;
    // The supervisor number goes into the slot field and the queue into the port field, which is
    // why if_index_inband_get_fields can use sp_fields. Both are limited to 3, well below what the
    // fields could hold.
    return store(ifidx, slot_port(IF_TYPE_INBAND, sup, queue));
}

int if_index_vsan_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t vsan)
{
    if (slot > 31 || port > 127 || vsan > 4095) return IF_INDEX_ERR_RANGE;
    // The VSAN takes the low 12 bits, where the physical kinds keep a sub-interface.
    return store(ifidx, slot_port(IF_TYPE_VSAN, slot, port) | put(vsan, 0, 12));
}

int if_index_vlan_port_init(if_index_t *ifidx, uint32_t vdc, uint32_t vlan)
{
    // The VLAN check leaves out 0 and 4095, although both would fit the 12-bit field. VDC 2 with
    // VLAN 10 gives 0x02000A below the kind byte.
    if (vdc > 255 || !if_index_is_valid_vlan_id(vlan)) return IF_INDEX_ERR_RANGE;
    return store(ifidx, kind_bits(IF_TYPE_VLAN) | put(vdc, 16, 8) | put(vlan, 0, 12));
}

int if_index_fv_port_init(if_index_t *ifidx, uint32_t slot, uint32_t unit, uint32_t port)
{
    // The port limit stops one short of the 14-bit field's largest value, 16383. Slot 1, unit 2,
    // port 3 gives 0x088003 below the kind byte.
    if (slot > 31 || unit > 31 || port > 16382) return IF_INDEX_ERR_RANGE;
    return store(ifidx, kind_bits(IF_TYPE_FV) | put(slot, 19, 5) | put(unit, 14, 5) | put(port, 0, 14));
}

int if_index_fcip_port_init(if_index_t *ifidx, uint32_t tunnel)
{
    // The limit is 255 although the field has 12 bits; the FSPF conversions store into the same
    // field without this limit.
    if (tunnel > 255) return IF_INDEX_ERR_RANGE;
    return store(ifidx, kind_bits(IF_TYPE_FCIP) | put(tunnel, 0, 12));
}

int if_index_fcmpls_tnnl_init(if_index_t *ifidx, uint32_t tunnel)
{
    if (tunnel > 255) return IF_INDEX_ERR_RANGE;
    return store(ifidx, kind_bits(IF_TYPE_FCMPLS_TNNL) | put(tunnel, 0, 12));
}

int if_index_xgfc_ifc_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_port)
{
    if (slot > 31 || port > 127) return IF_INDEX_ERR_RANGE;
    // The slot sits at bit 11 here, not at bit 19 as in slot_port. Slot 1, port 2, sub-port 3
    // gives 0x823 below the kind byte.
    return store(ifidx, kind_bits(IF_TYPE_XGFC) | put(slot, 11, 5) | put(port, 4, 7) | put(sub_port, 0, 4));
}

int if_index_xgfc_port_init(if_index_t *ifidx, uint32_t channel, uint32_t slot, uint32_t port)
{
    // Makes a port channel of subtype 1, whose argument bits carry a slot and a port.
    // if_index_get_slot and if_index_get_port read them back only for that subtype. Slot 3 and
    // port 2 contribute 0x132000, with the subtype included.
    return store(ifidx, pc_layout(IF_TYPE_PORT_CHANNEL, channel, 1, 0) | put(slot, 16, 4) | put(port, 12, 4));
}

int if_index_eth_inband_port_init(if_index_t *ifidx, uint32_t number)
{
    if (number > 32) return IF_INDEX_ERR_RANGE;
    // Numbers 0 to 31 are stored in the index; 32 selects the fixed diagnostic index instead.
    if (number == 32) return store(ifidx, IF_INDEX_ETH_INBAND_DIAG);
    return store(ifidx, kind_bits(IF_TYPE_ETH_INBAND) | put(number, 16, 8));
}

int if_index_eth_inband_diag_port_init(if_index_t *ifidx)
{
    return store(ifidx, IF_INDEX_ETH_INBAND_DIAG);
}

int if_index_null_interface_init(if_index_t *ifidx)
{
    return store(ifidx, IF_INDEX_NULL_INTERFACE);
}

int if_index_loopback_port_init(if_index_t *ifidx, uint32_t number)
{
    if (number > 1023) return IF_INDEX_ERR_RANGE;
    return store(ifidx, IF_INDEX_LOOPBACK_BASE | number);
}

int if_index_tunnel_init(if_index_t *ifidx, uint32_t vdc, uint32_t number)
{
    if (number > 65535) return IF_INDEX_ERR_RANGE;
    // The number was checked against 16 bits, so it is ORed in directly. The VDC is cut to 8 bits
    // by put; if_index_tunnel_cli_init checks it beforehand.
    return store(ifidx, kind_bits(IF_TYPE_TUNNEL) | put(vdc, 16, 8) | number);
}

// The unchecked counterpart of if_index_tunnel_init: there is no status, and both numbers are cut
// to their fields, so number 65536 becomes 0.
void if_index_tunnel_create(if_index_t *ifidx, uint32_t vdc, uint32_t number)
{
    *ifidx = kind_bits(IF_TYPE_TUNNEL) | put(vdc, 16, 8) | put(number, 0, 16);
}

int if_index_lveth_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf)
{
    if (port > 4095 || sub_intf > 15) return IF_INDEX_ERR_RANGE;
    // Module 1, port 2, sub-interface 3 gives 0x010023 below the kind byte. Only the port and the
    // sub-interface are checked here; the typed constructor limits the module.
    return store(ifidx, kind_bits(IF_TYPE_LVETH) | put(module, 16, 8) | put(port, 4, 12) | put(sub_intf, 0, 4));
}

int if_index_veth_init(if_index_t *ifidx, uint32_t number, uint32_t sub_intf)
{
    if (number > 0xFFFFF || sub_intf > 15) return IF_INDEX_ERR_RANGE;
    // The number takes 20 bits and the sub-interface the low 4, so number 0x12 with sub-interface
    // 3 gives 0x123 below the kind byte.
    return store(ifidx, kind_bits(IF_TYPE_VETH) | put(number, 4, 20) | put(sub_intf, 0, 4));
}

int if_index_rix_eth_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf)
{
    // The module field has 10 bits, but 254 is the highest number accepted. range_check holds to
    // the same limit.
    if (module > 254 || sub_intf > 63) return IF_INDEX_ERR_RANGE;
    return store(ifidx, kind_bits(IF_TYPE_RIX_ETH) | put(module, 14, 10) | put(port, 6, 8) | put(sub_intf, 0, 6));
}

int if_index_ether_server_interface_init(if_index_t *ifidx, uint32_t number)
{
    return store(ifidx, kind_bits(IF_TYPE_ETHER_SERVER_INTERFACE) | put(number, 0, 20));
}

int if_index_fc_server_interface_init(if_index_t *ifidx, uint32_t number)
{
    return store(ifidx, kind_bits(IF_TYPE_FC_SERVER_INTERFACE) | put(number, 0, 16));
}

int if_index_sat_phy_eth_port_init(if_index_t *ifidx, uint32_t unit, uint32_t slot, uint32_t port)
{
    // Does no range check; the typed constructors check before they call it. Unit 100, slot 0,
    // port 4 gives 0x640100 below the kind byte, with the low 6 bits zero.
    return store(ifidx, kind_bits(IF_TYPE_SAT_PHY_ETH) | put(unit, 16, 8) | put(slot, 12, 4) | put(port, 6, 6));
}

int if_index_sat_phy_eth_port_init_from_slot_port(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    // Satellite slots are numbered 67 below their unit: slot 40 becomes unit 107, slot field 0.
    // if_index_get_slot undoes this with 107 + 0 - 67 = 40.
    return if_index_sat_phy_eth_port_init(ifidx, slot + 67, 0, port);
}

int if_index_sat_phy_eth_fif_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t internal)
{
    // Slot and port sit where the other satellite kind has them, but the internal number takes the
    // top three bits. Internal 1, slot 2, port 3 gives 0x2020C0 below the kind byte.
    return store(ifidx, kind_bits(IF_TYPE_SAT_PHY_ETH_FIF) | put(internal, 21, 3) | put(slot, 12, 4) | put(port, 6, 6));
}

int if_index_vl3_interface_init(if_index_t *ifidx, uint32_t number)
{
    if (number > 65535) return IF_INDEX_ERR_RANGE;
    return store(ifidx, kind_bits(IF_TYPE_VL3) | number);
}

int if_index_gpc_interface_init(if_index_t *ifidx, uint32_t ftag, uint32_t switch_id)
{
    if (ftag > 4095 || switch_id > 4095) return IF_INDEX_ERR_RANGE;
    // Two 12-bit halves: ftag 1 with switch 2 gives 0x001002 below the kind byte.
    return store(ifidx, kind_bits(IF_TYPE_GPC) | put(ftag, 12, 12) | put(switch_id, 0, 12));
}

// ---- Constructors from typed numbers ------------------------------------------------
// A typed 0 becomes 0xFFFFFFFF after the subtraction and fails its limit.

int if_index_phy_fc_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    // Typed numbers start at 1 and the fields at 0, so slots 1 to 32 and ports 1 to 128 are
    // accepted.
    return phy_init(IF_TYPE_PHY_FC, ifidx, slot - 1, port - 1, 0);
}

static int phy_cli_init(uint8_t t, if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t unit, uint32_t sub)
{
    // A unit of 0 means that only slot and port were typed, so it is an ordinary port of kind 't'.
    if (unit == 0) return phy_init(t, ifidx, slot - 1, port - 1, sub);
    // A satellite port: slot, port, unit typed as unit field, slot field, port field.
    uint32_t u = slot - 1, s = port - 1, p = unit - 1;
    // The limits match the 8-, 4- and 6-bit fields, which the constructor below does not check
    // itself. Typed 101, 1, 5 becomes unit 100, slot 0, port 4, and the result is a satellite
    // index whatever 't' is.
    if (u > 255 || s > 15 || p > 63) return IF_INDEX_ERR_RANGE;
    return if_index_sat_phy_eth_port_init(ifidx, u, s, p);
}

int if_index_phy_ethernet_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t unit, uint32_t sub_intf)
{
    return phy_cli_init(IF_TYPE_PHY_ETHERNET, ifidx, slot, port, unit, sub_intf);
}

int if_index_phy_eth_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t unit, uint32_t sub_intf)
{
    return phy_cli_init(IF_TYPE_PHY_ETH, ifidx, slot, port, unit, sub_intf);
}

int if_index_port_channel_cli_init(if_index_t *ifidx, uint32_t channel, uint32_t sub_intf)
{
    // The sub-interface travels as the argument of subtype 0, the form
    // if_index_is_port_channel_sub_interface looks for.
    return pc_internal(IF_TYPE_PORT_CHANNEL, ifidx, channel - 1, 0, sub_intf);
}

int if_index_eth_port_channel_cli_init(if_index_t *ifidx, uint32_t channel, uint32_t sub_intf)
{
    return if_index_eth_port_channel_init_subintf(ifidx, channel - 1, sub_intf);
}

int if_index_port_channel_cli_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg)
{
    return pc_internal(IF_TYPE_PORT_CHANNEL, ifidx, channel - 1, subtype, arg);
}

int if_index_eth_port_channel_cli_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg)
{
    return pc_internal(IF_TYPE_ETH_PORT_CHANNEL, ifidx, channel - 1, subtype, arg);
}

int if_index_mgmt_sup_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    // Nothing is subtracted for this kind: the typed numbers are the field values, so slot 0 and
    // port 0 are accepted. The EOBC, inband and loopback constructors below work the same way.
    return sp_init(IF_TYPE_MGMT_SUP, ifidx, slot, port);
}

int if_index_eobc_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    return sp_init(IF_TYPE_EOBC, ifidx, slot, port);
}

int if_index_inband_port_cli_init(if_index_t *ifidx, uint32_t sup, uint32_t queue)
{
    return if_index_inband_port_init(ifidx, sup, queue);
}

int if_index_loopback_port_cli_init(if_index_t *ifidx, uint32_t number)
{
    return if_index_loopback_port_init(ifidx, number);
}

int if_index_vsan_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t vsan)
{
    // Slot 31 is a special case: it and its port are taken as typed. 31/5 gives fields 31 and 5,
    // while 30/5 gives 29 and 4.
    if (slot == 31) return if_index_vsan_port_init(ifidx, slot, port, vsan);
    return if_index_vsan_port_init(ifidx, slot - 1, port - 1, vsan);
}

int if_index_vlan_port_cli_init(if_index_t *ifidx, uint32_t vdc, uint32_t vlan)
{
    // A VLAN id is stored as it is typed, so there is no shift by one.
    return if_index_vlan_port_init(ifidx, vdc, vlan);
}

int if_index_fcip_port_cli_init(if_index_t *ifidx, uint32_t tunnel)
{
    // Accepts 1 to 255. Without this check a typed 256 would become 255, which
    // if_index_fcip_port_init accepts.
    if (tunnel - 1 > 254) return IF_INDEX_ERR_RANGE;
    return if_index_fcip_port_init(ifidx, tunnel - 1);
}

int if_index_fcmpls_tnnl_cli_init(if_index_t *ifidx, uint32_t tunnel)
{
    // As for FCIP, a typed 256 has to be stopped before the subtraction makes it 255.
    if (tunnel - 1 > 254) return IF_INDEX_ERR_RANGE;
    return if_index_fcmpls_tnnl_init(ifidx, tunnel - 1);
}

int if_index_iscsi_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    return sp_init(IF_TYPE_ISCSI, ifidx, slot - 1, port - 1);
}

int if_index_faport_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port)
{
    return sp_init(IF_TYPE_FAPORT, ifidx, slot - 1, port - 1);
}

int if_index_fv_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t unit, uint32_t port)
{
    // The highest typed port is 16383, stored as 16382.
    return if_index_fv_port_init(ifidx, slot - 1, unit - 1, port - 1);
}

int if_index_tunnel_cli_init(if_index_t *ifidx, uint32_t vdc, uint32_t number)
{
    // Checked here because if_index_tunnel_init keeps only the low 8 bits, and a VDC of 256 would
    // end up as VDC 0.
    if (vdc > 255) return IF_INDEX_ERR_RANGE;
    return if_index_tunnel_init(ifidx, vdc, number);
}

int if_index_lveth_cli_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf)
{
    // Accepts modules 1 to 32, a much tighter limit than the 8-bit field. A port of 0 wraps round
    // and is refused by if_index_lveth_init.
    if (module - 1 > 31) return IF_INDEX_ERR_RANGE;
    return if_index_lveth_init(ifidx, module - 1, port - 1, sub_intf);
}

int if_index_veth_cli_init(if_index_t *ifidx, uint32_t number, uint32_t sub_intf)
{
    return if_index_veth_init(ifidx, number - 1, sub_intf);
}

int if_index_rix_eth_cli_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf)
{
    // The constructor below does not check the port, and its field has 8 bits, so a typed 257
    // would otherwise come out as port 0.
    if (port - 1 > 255) return IF_INDEX_ERR_RANGE;
    return if_index_rix_eth_init(ifidx, module - 1, port - 1, sub_intf);
}

int if_index_ether_sif_cli_init(if_index_t *ifidx, uint32_t number)
{
    // Accepts 1 to 0x100000, stored as 0 to 0xFFFFF. The constructor below would cut a larger
    // number to 20 bits.
    if (number - 1 > 0xFFFFF) return IF_INDEX_ERR_RANGE;
    return if_index_ether_server_interface_init(ifidx, number - 1);
}

int if_index_fc_sif_cli_init(if_index_t *ifidx, uint32_t number)
{
    // Accepts 1 to 61440, stored as 0 to 61439; range_check refuses stored numbers from 61440
    // upwards.
    if (number - 1 > 61439) return IF_INDEX_ERR_RANGE;
    return if_index_fc_server_interface_init(ifidx, number - 1);
}

int if_index_sat_phy_eth_port_cli_init(if_index_t *ifidx, uint32_t unit, uint32_t slot, uint32_t port)
{
    // Slot 1 or 2, unit 1 to 256, port 1 to 64. The slot limit is tighter than that of
    // phy_cli_init, which lets the full 4-bit field through.
    if (slot - 1 > 1 || unit - 1 > 255 || port - 1 > 63) return IF_INDEX_ERR_RANGE;
    return if_index_sat_phy_eth_port_init(ifidx, unit - 1, slot - 1, port - 1);
}

// ---- Generic accessors ---------------------------------------------------------------

int if_index_get_type(if_index_t ifidx, uint8_t *type)
{
    uint8_t t = kind_of(ifidx);
    if (!if_index_is_type_valid(t)) return IF_INDEX_ERR_TYPE;
    *type = t;
    return IF_INDEX_OK;
}

static inline uint32_t pc_subtype(if_index_t i)
{
    return fld(i, 20, 2);
}

// Gives the slot in the form that the kind uses, from whichever field holds it. An unknown kind
// gives IF_INDEX_ERR_TYPE, and a valid kind without a slot gives IF_INDEX_ERR_NOT_APPLICABLE, both
// with '*slot' untouched.
int if_index_get_slot(if_index_t ifidx, uint8_t *slot)
{
    uint8_t t = kind_of(ifidx);
    if (!if_index_is_type_valid(t)) return IF_INDEX_ERR_TYPE;
    switch (t) {
    case IF_TYPE_PHY_FC: case IF_TYPE_PHY_ETH: case IF_TYPE_MGMT_SUP: case IF_TYPE_INBAND:
    case IF_TYPE_EOBC: case IF_TYPE_VSAN: case IF_TYPE_ISCSI: case IF_TYPE_FAPORT:
    case IF_TYPE_FV: case IF_TYPE_PHY_ETHERNET:
        *slot = (uint8_t)fld(ifidx, 19, 5);
        return IF_INDEX_OK;
    case IF_TYPE_LVETH:
        *slot = (uint8_t)fld(ifidx, 16, 8);
        return IF_INDEX_OK;
    // The field has 10 bits, but the constructor allows modules up to 254 only, so its indexes fit
    // the byte.
    case IF_TYPE_RIX_ETH:
        *slot = (uint8_t)fld(ifidx, 14, 10);
        return IF_INDEX_OK;
    case IF_TYPE_PORT_CHANNEL: case IF_TYPE_ETH_PORT_CHANNEL:
        // Only subtype 1 has a slot in its argument bits; in subtype 0 the same bits are a
        // sub-interface number.
        if (pc_subtype(ifidx) != 1) return IF_INDEX_ERR_NOT_APPLICABLE;
        *slot = (uint8_t)fld(ifidx, 16, 4);
        return IF_INDEX_OK;
    // Turns unit and slot field back into one slot number: unit 107 with slot field 0 gives 40.
    case IF_TYPE_SAT_PHY_ETH:
        *slot = (uint8_t)(fld(ifidx, 16, 8) + fld(ifidx, 12, 4) - 67);
        return IF_INDEX_OK;
    case IF_TYPE_ETH_INBAND: case IF_TYPE_ETH_INBAND_DIAG:
        return IF_INDEX_OK;
    default:
        return IF_INDEX_ERR_NOT_APPLICABLE;
    }
}

int if_index_get_port(if_index_t ifidx, uint8_t *port)
{
    uint8_t t = kind_of(ifidx);
    if (!if_index_is_type_valid(t)) return IF_INDEX_ERR_TYPE;
    switch (t) {
    case IF_TYPE_PHY_FC: case IF_TYPE_PHY_ETH: case IF_TYPE_MGMT_SUP: case IF_TYPE_INBAND:
    case IF_TYPE_VSAN: case IF_TYPE_ISCSI: case IF_TYPE_FAPORT: case IF_TYPE_PHY_ETHERNET:
        *port = (uint8_t)fld(ifidx, 12, 7);
        return IF_INDEX_OK;
    // This accessor reports port 0 for EOBC whatever the port field holds; if_index_eobc_get_port
    // returns the field itself.
    case IF_TYPE_EOBC:
        *port = 0;
        return IF_INDEX_OK;
    // The output is a byte, so only the low 8 bits of these wider numbers come back: tunnel 300
    // gives 44. The accessors of each kind return the full number.
    case IF_TYPE_FV: case IF_TYPE_TUNNEL:
        *port = (uint8_t)fld(ifidx, 0, 8);
        return IF_INDEX_OK;
    // The number of an inband index serves as its port.
    case IF_TYPE_ETH_INBAND: case IF_TYPE_ETH_INBAND_DIAG:
        *port = (uint8_t)fld(ifidx, 16, 8);
        return IF_INDEX_OK;
    case IF_TYPE_SAT_PHY_ETH:
        *port = (uint8_t)fld(ifidx, 6, 6);
        return IF_INDEX_OK;
    case IF_TYPE_RIX_ETH:
        *port = (uint8_t)fld(ifidx, 6, 8);
        return IF_INDEX_OK;
    case IF_TYPE_PORT_CHANNEL: case IF_TYPE_ETH_PORT_CHANNEL:
        if (pc_subtype(ifidx) != 1) return IF_INDEX_ERR_NOT_APPLICABLE;
        *port = (uint8_t)fld(ifidx, 12, 4);
        return IF_INDEX_OK;
    default:
        return IF_INDEX_ERR_NOT_APPLICABLE;
    }
}

// Position of the sub-interface field of kind 't', or false when it has none.
static bool sub_field(uint8_t t, unsigned *lo, unsigned *n)
{
    switch (t) {
    case IF_TYPE_PHY_FC: case IF_TYPE_PHY_ETH: case IF_TYPE_PHY_ETHERNET:
        *lo = 0; *n = 12; return true;
    // The argument field of a port channel doubles as its sub-interface number.
    case IF_TYPE_PORT_CHANNEL:
        *lo = 8; *n = 12; return true;
    case IF_TYPE_ETH_PORT_CHANNEL:
        *lo = 12; *n = 12; return true;
    case IF_TYPE_LVETH: case IF_TYPE_VETH:
        *lo = 0; *n = 4; return true;
    case IF_TYPE_RIX_ETH:
        *lo = 0; *n = 6; return true;
    default:
        return false;
    }
}

int if_index_get_sub_intf(if_index_t ifidx, uint16_t *sub_intf)
{
    uint8_t t = kind_of(ifidx);
    unsigned lo = 0, n = 0;
    if (!if_index_is_type_valid(t)) return IF_INDEX_ERR_TYPE;
    // sub_field leaves 'lo' and 'n' alone when it fails, so they must not be used after this
    // error.
    if (!sub_field(t, &lo, &n)) return IF_INDEX_ERR_NOT_APPLICABLE;
    *sub_intf = (uint16_t)fld(ifidx, lo, n);
    return IF_INDEX_OK;
}

int if_index_is_sub_intf(if_index_t ifidx)
{
    uint16_t sub = 0;
    // A kind without a sub-interface field, or an invalid one, counts as not being a
    // sub-interface.
    return if_index_get_sub_intf(ifidx, &sub) == IF_INDEX_OK && sub != 0;
}

if_index_t if_index_get_mainintf_from_subintf(if_index_t ifidx)
{
    uint8_t t = kind_of(ifidx);
    unsigned lo = 0, n = 0;
    // A satellite port has no sub-interface field and is taken as its own main interface. Other
    // kinds without such a field give 0.
    if (t == IF_TYPE_SAT_PHY_ETH) return ifidx;
    if (!sub_field(t, &lo, &n)) return 0;
    // Clears just the sub-interface field, so 0x064005 below an Ethernet port channel's kind byte
    // becomes 0x000005. A main interface comes back unchanged.
    return ifidx & ~put(0xFFFFFFFFu, lo, n);
}

if_index_t if_index_get_subintf_from_mainintf(if_index_t ifidx, uint16_t sub_intf)
{
    uint8_t t = kind_of(ifidx);
    unsigned lo = 0, n = 0;
    // Only the kinds with a 12-bit sub-interface field pass; those with 4 or 6 bits are turned
    // away with 0.
    if (t != IF_TYPE_PHY_FC && t != IF_TYPE_PHY_ETH && t != IF_TYPE_PHY_ETHERNET &&
        t != IF_TYPE_PORT_CHANNEL && t != IF_TYPE_ETH_PORT_CHANNEL)
        return 0;
    // The result can be ignored, because each kind let through above has an entry in sub_field.
    sub_field(t, &lo, &n);
    // The old sub-interface is cleared first, so 'ifidx' may itself be a sub-interface. The
    // constant 12 holds because of the kind check above.
    return (ifidx & ~put(0xFFFFFFFFu, lo, n)) | put(sub_intf, lo, 12);
}

// ---- Kind-specific accessors ------------------------------------------------------------
// Each family reads its fields once in a *_get_fields function; the single-field
// accessors are built on it.

#define KR_GET1(fn, T, fields_fn, ...)                                  \
    int fn(if_index_t ifidx, T *out)                                      \
    {                                                                     \
        return fields_fn(ifidx, __VA_ARGS__);                             \
    }

// A null output is skipped, which is what lets the single-field accessors pass nullptr for the
// rest. Nothing is written when the kind is wrong. The other *_get_fields functions follow the
// same pattern.
int if_index_phy_fc_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint16_t *sub_intf)
{
    int rc = check_kind(ifidx, IF_TYPE_PHY_FC);
    if (rc != IF_INDEX_OK) return rc;
    if (slot) *slot = (uint8_t)fld(ifidx, 19, 5);
    if (port) *port = (uint8_t)fld(ifidx, 12, 7);
    if (sub_intf) *sub_intf = (uint16_t)fld(ifidx, 0, 12);
    return IF_INDEX_OK;
}
// 'out' names the parameter of the generated function. Its place among the nullptr arguments
// selects the field, so the order must match the parameters of the *_get_fields function.
KR_GET1(if_index_phy_fc_get_slot, uint8_t, if_index_phy_fc_get_fields, out, nullptr, nullptr)
KR_GET1(if_index_phy_fc_get_port, uint8_t, if_index_phy_fc_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_phy_fc_get_sub_intf, uint16_t, if_index_phy_fc_get_fields, nullptr, nullptr, out)

int if_index_phy_eth_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint16_t *sub_intf)
{
    // Both Ethernet kinds share one layout, so one reader serves them.
    int rc = check_kind(ifidx, IF_TYPE_PHY_ETH, IF_TYPE_PHY_ETHERNET);
    if (rc != IF_INDEX_OK) return rc;
    if (slot) *slot = (uint8_t)fld(ifidx, 19, 5);
    if (port) *port = (uint8_t)fld(ifidx, 12, 7);
    if (sub_intf) *sub_intf = (uint16_t)fld(ifidx, 0, 12);
    return IF_INDEX_OK;
}
KR_GET1(if_index_phy_eth_get_slot, uint8_t, if_index_phy_eth_get_fields, out, nullptr, nullptr)
KR_GET1(if_index_phy_eth_get_port, uint8_t, if_index_phy_eth_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_phy_eth_get_sub_intf, uint16_t, if_index_phy_eth_get_fields, nullptr, nullptr, out)

if_index_t if_index_phy_eth_get_mainintf_from_subintf(if_index_t ifidx)
{
    // Unlike the general if_index_get_mainintf_from_subintf, this one gives 0 for anything but the
    // two Ethernet kinds.
    if (check_kind(ifidx, IF_TYPE_PHY_ETH, IF_TYPE_PHY_ETHERNET) != IF_INDEX_OK) return 0;
    return ifidx & ~0xFFFu;
}

int if_index_port_channel_get_fields(if_index_t ifidx, uint16_t *channel, uint8_t *subtype, uint16_t *arg)
{
    int rc = check_kind(ifidx, IF_TYPE_PORT_CHANNEL, IF_TYPE_ETH_PORT_CHANNEL);
    if (rc != IF_INDEX_OK) return rc;
    // The two port channel kinds differ in layout: the Ethernet one has 12 bits of channel with
    // the sub-interface above, the other has 8 bits of channel with the argument from bit 8.
    bool eth = kind_of(ifidx) == IF_TYPE_ETH_PORT_CHANNEL;
    if (channel) *channel = (uint16_t)(eth ? fld(ifidx, 0, 12) : fld(ifidx, 0, 8));
    if (subtype) *subtype = (uint8_t)pc_subtype(ifidx);
    if (arg) *arg = (uint16_t)(eth ? fld(ifidx, 12, 12) : fld(ifidx, 8, 12));
    return IF_INDEX_OK;
}
KR_GET1(if_index_port_channel_get_channel, uint16_t, if_index_port_channel_get_fields, out, nullptr, nullptr)
KR_GET1(if_index_port_channel_get_subtype, uint8_t, if_index_port_channel_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_port_channel_get_subtype_arg, uint16_t, if_index_port_channel_get_fields, nullptr, nullptr, out)

int if_index_eth_port_channel_get_fields(if_index_t ifidx, uint16_t *channel, uint8_t *subtype, uint16_t *arg)
{
    // Narrows the accepted kinds to the Ethernet one; the shared reader then picks the layout by
    // kind.
    int rc = check_kind(ifidx, IF_TYPE_ETH_PORT_CHANNEL);
    if (rc != IF_INDEX_OK) return rc;
    return if_index_port_channel_get_fields(ifidx, channel, subtype, arg);
}
KR_GET1(if_index_eth_port_channel_get_channel, uint16_t, if_index_eth_port_channel_get_fields, out, nullptr, nullptr)
KR_GET1(if_index_eth_port_channel_get_subtype, uint8_t, if_index_eth_port_channel_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_eth_port_channel_get_subtype_arg, uint16_t, if_index_eth_port_channel_get_fields, nullptr, nullptr, out)

static int sp_fields(uint8_t t, if_index_t ifidx, uint8_t *slot, uint8_t *port)
{
    int rc = check_kind(ifidx, t);
    if (rc != IF_INDEX_OK) return rc;
    if (slot) *slot = (uint8_t)fld(ifidx, 19, 5);
    if (port) *port = (uint8_t)fld(ifidx, 12, 7);
    return IF_INDEX_OK;
}

int if_index_mgmt_sup_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port)
{
    return sp_fields(IF_TYPE_MGMT_SUP, ifidx, slot, port);
}
KR_GET1(if_index_mgmt_sup_get_slot, uint8_t, if_index_mgmt_sup_get_fields, out, nullptr)
KR_GET1(if_index_mgmt_sup_get_port, uint8_t, if_index_mgmt_sup_get_fields, nullptr, out)

int if_index_inband_get_fields(if_index_t ifidx, uint8_t *sup, uint8_t *queue)
{
    // Supervisor and queue are stored in the slot and port fields.
    return sp_fields(IF_TYPE_INBAND, ifidx, sup, queue);
}
KR_GET1(if_index_inband_get_sup, uint8_t, if_index_inband_get_fields, out, nullptr)
KR_GET1(if_index_inband_get_queue, uint8_t, if_index_inband_get_fields, nullptr, out)

int if_index_eobc_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port)
{
    return sp_fields(IF_TYPE_EOBC, ifidx, slot, port);
}
KR_GET1(if_index_eobc_get_slot, uint8_t, if_index_eobc_get_fields, out, nullptr)
KR_GET1(if_index_eobc_get_port, uint8_t, if_index_eobc_get_fields, nullptr, out)

int if_index_vsan_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint16_t *vsan)
{
    // sp_fields also checks the kind, so the VSAN is read only from an index of the right kind.
    int rc = sp_fields(IF_TYPE_VSAN, ifidx, slot, port);
    if (rc != IF_INDEX_OK) return rc;
    if (vsan) *vsan = (uint16_t)fld(ifidx, 0, 12);
    return IF_INDEX_OK;
}
KR_GET1(if_index_vsan_get_slot, uint8_t, if_index_vsan_get_fields, out, nullptr, nullptr)
KR_GET1(if_index_vsan_get_port, uint8_t, if_index_vsan_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_vsan_get_vsan, uint16_t, if_index_vsan_get_fields, nullptr, nullptr, out)

int if_index_vlan_get_fields(if_index_t ifidx, uint8_t *vdc, uint16_t *vlan)
{
    int rc = check_kind(ifidx, IF_TYPE_VLAN);
    if (rc != IF_INDEX_OK) return rc;
    if (vdc) *vdc = (uint8_t)fld(ifidx, 16, 8);
    if (vlan) *vlan = (uint16_t)fld(ifidx, 0, 12);
    return IF_INDEX_OK;
}
KR_GET1(if_index_vlan_get_vdc, uint8_t, if_index_vlan_get_fields, out, nullptr)
KR_GET1(if_index_vlan_get_vlan, uint16_t, if_index_vlan_get_fields, nullptr, out)

static int tunnel12(uint8_t t, if_index_t ifidx, uint16_t *tunnel)
{
    int rc = check_kind(ifidx, t);
    if (rc != IF_INDEX_OK) return rc;
    *tunnel = (uint16_t)fld(ifidx, 0, 12);
    return IF_INDEX_OK;
}

int if_index_fcip_get_tunnel(if_index_t ifidx, uint16_t *tunnel)
{
    return tunnel12(IF_TYPE_FCIP, ifidx, tunnel);
}

int if_index_fcmpls_tnnl_get_tunnel(if_index_t ifidx, uint16_t *tunnel)
{
    return tunnel12(IF_TYPE_FCMPLS_TNNL, ifidx, tunnel);
}

int if_index_iscsi_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port)
{
    return sp_fields(IF_TYPE_ISCSI, ifidx, slot, port);
}
KR_GET1(if_index_iscsi_get_slot, uint8_t, if_index_iscsi_get_fields, out, nullptr)
KR_GET1(if_index_iscsi_get_port, uint8_t, if_index_iscsi_get_fields, nullptr, out)

int if_index_faport_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port)
{
    return sp_fields(IF_TYPE_FAPORT, ifidx, slot, port);
}
KR_GET1(if_index_faport_get_slot, uint8_t, if_index_faport_get_fields, out, nullptr)
KR_GET1(if_index_faport_get_port, uint8_t, if_index_faport_get_fields, nullptr, out)

int if_index_fv_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *dpp_num, uint16_t *port)
{
    int rc = check_kind(ifidx, IF_TYPE_FV);
    if (rc != IF_INDEX_OK) return rc;
    if (slot) *slot = (uint8_t)fld(ifidx, 19, 5);
    if (dpp_num) *dpp_num = (uint8_t)fld(ifidx, 14, 5);
    if (port) *port = (uint16_t)fld(ifidx, 0, 14);
    return IF_INDEX_OK;
}
KR_GET1(if_index_fv_get_dpp_num, uint8_t, if_index_fv_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_fv_get_port, uint16_t, if_index_fv_get_fields, nullptr, nullptr, out)

int if_index_tunnel_get_fields(if_index_t ifidx, uint8_t *vdc, uint8_t *type, uint16_t *number)
{
    int rc = check_kind(ifidx, IF_TYPE_TUNNEL);
    if (rc != IF_INDEX_OK) return rc;
    if (vdc) *vdc = (uint8_t)fld(ifidx, 16, 8);
    // The type is the top bit of the 16-bit number, and the number below still includes it: 0x8005
    // gives type 1 and number 0x8005.
    if (type) *type = (uint8_t)fld(ifidx, 15, 1);
    if (number) *number = (uint16_t)fld(ifidx, 0, 16);
    return IF_INDEX_OK;
}
KR_GET1(if_index_tunnel_get_tunnel_num, uint16_t, if_index_tunnel_get_fields, nullptr, nullptr, out)
KR_GET1(if_index_tunnel_get_tunnel_type, uint8_t, if_index_tunnel_get_fields, nullptr, out, nullptr)

int if_index_vl3_get_interface_num(if_index_t ifidx, uint16_t *number)
{
    int rc = check_kind(ifidx, IF_TYPE_VL3);
    if (rc != IF_INDEX_OK) return rc;
    *number = (uint16_t)fld(ifidx, 0, 16);
    return IF_INDEX_OK;
}

int if_index_gpc_get_fields(if_index_t ifidx, uint16_t *ftag, uint16_t *switch_id)
{
    int rc = check_kind(ifidx, IF_TYPE_GPC);
    if (rc != IF_INDEX_OK) return rc;
    if (ftag) *ftag = (uint16_t)fld(ifidx, 12, 12);
    if (switch_id) *switch_id = (uint16_t)fld(ifidx, 0, 12);
    return IF_INDEX_OK;
}
KR_GET1(if_index_gpc_get_ftag, uint16_t, if_index_gpc_get_fields, out, nullptr)
KR_GET1(if_index_gpc_get_switch_id, uint16_t, if_index_gpc_get_fields, nullptr, out)

int if_index_lveth_get_fields(if_index_t ifidx, uint8_t *module, uint16_t *port, uint8_t *sub_intf)
{
    int rc = check_kind(ifidx, IF_TYPE_LVETH);
    if (rc != IF_INDEX_OK) return rc;
    if (module) *module = (uint8_t)fld(ifidx, 16, 8);
    if (port) *port = (uint16_t)fld(ifidx, 4, 12);
    if (sub_intf) *sub_intf = (uint8_t)fld(ifidx, 0, 4);
    return IF_INDEX_OK;
}
KR_GET1(if_index_lveth_get_slot, uint8_t, if_index_lveth_get_fields, out, nullptr, nullptr)
KR_GET1(if_index_lveth_get_port, uint16_t, if_index_lveth_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_lveth_get_sub_intf, uint8_t, if_index_lveth_get_fields, nullptr, nullptr, out)

int if_index_veth_get_fields(if_index_t ifidx, uint32_t *vport, uint8_t *sub_intf)
{
    int rc = check_kind(ifidx, IF_TYPE_VETH);
    if (rc != IF_INDEX_OK) return rc;
    // Needs a 32-bit output, since the number has 20 bits.
    if (vport) *vport = fld(ifidx, 4, 20);
    if (sub_intf) *sub_intf = (uint8_t)fld(ifidx, 0, 4);
    return IF_INDEX_OK;
}
KR_GET1(if_index_veth_get_vport, uint32_t, if_index_veth_get_fields, out, nullptr)
KR_GET1(if_index_veth_get_sub_intf, uint8_t, if_index_veth_get_fields, nullptr, out)

int if_index_rix_eth_get_fields(if_index_t ifidx, uint16_t *module, uint8_t *port, uint8_t *sub_intf)
{
    int rc = check_kind(ifidx, IF_TYPE_RIX_ETH);
    if (rc != IF_INDEX_OK) return rc;
    if (module) *module = (uint16_t)fld(ifidx, 14, 10);
    if (port) *port = (uint8_t)fld(ifidx, 6, 8);
    if (sub_intf) *sub_intf = (uint8_t)fld(ifidx, 0, 6);
    return IF_INDEX_OK;
}
KR_GET1(if_index_rix_eth_get_slot, uint16_t, if_index_rix_eth_get_fields, out, nullptr, nullptr)
KR_GET1(if_index_rix_eth_get_port, uint8_t, if_index_rix_eth_get_fields, nullptr, out, nullptr)
KR_GET1(if_index_rix_eth_get_sub_intf, uint8_t, if_index_rix_eth_get_fields, nullptr, nullptr, out)

int if_index_server_interface_get_sif_num(if_index_t ifidx, uint32_t *sif_num)
{
    int rc = check_kind(ifidx, IF_TYPE_ETHER_SERVER_INTERFACE, IF_TYPE_FC_SERVER_INTERFACE);
    if (rc != IF_INDEX_OK) return rc;
    *sif_num = kind_of(ifidx) == IF_TYPE_ETHER_SERVER_INTERFACE ? fld(ifidx, 0, 20) : fld(ifidx, 0, 16);
    return IF_INDEX_OK;
}

// Returns the raw fields, starting at 0. if_index_get_slot instead combines unit and slot into one
// slot number.
int if_index_sat_get_fields(if_index_t ifidx, uint8_t *sat_num, uint8_t *slot, uint8_t *port)
{
    int rc = check_kind(ifidx, IF_TYPE_SAT_PHY_ETH);
    if (rc != IF_INDEX_OK) return rc;
    if (sat_num) *sat_num = (uint8_t)fld(ifidx, 16, 8);
    if (slot) *slot = (uint8_t)fld(ifidx, 12, 4);
    if (port) *port = (uint8_t)fld(ifidx, 6, 6);
    return IF_INDEX_OK;
}
KR_GET1(if_index_sat_get_sat_num, uint8_t, if_index_sat_get_fields, out, nullptr, nullptr)

int if_index_sat_get_slot(if_index_t ifidx, uint8_t *slot)
{
    // Every failure becomes IF_INDEX_ERR_RANGE here, so a caller cannot tell an invalid kind from
    // a wrong one. if_index_sat_get_port does the same.
    return if_index_sat_get_fields(ifidx, nullptr, slot, nullptr) == IF_INDEX_OK ? IF_INDEX_OK : IF_INDEX_ERR_RANGE;
}

int if_index_sat_get_port(if_index_t ifidx, uint8_t *port)
{
    return if_index_sat_get_fields(ifidx, nullptr, nullptr, port) == IF_INDEX_OK ? IF_INDEX_OK : IF_INDEX_ERR_RANGE;
}

int if_index_sat_get_fif_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint8_t *internal)
{
    int rc = check_kind(ifidx, IF_TYPE_SAT_PHY_ETH_FIF);
    if (rc != IF_INDEX_OK) return rc;
    if (slot) *slot = (uint8_t)fld(ifidx, 12, 4);
    if (port) *port = (uint8_t)fld(ifidx, 6, 6);
    if (internal) *internal = (uint8_t)fld(ifidx, 21, 3);
    return IF_INDEX_OK;
}

int if_index_eth_inband_get_number(if_index_t ifidx, uint8_t *number)
{
    // The diagnostic index is accepted too, and its number is read from the same bits.
    int rc = check_kind(ifidx, IF_TYPE_ETH_INBAND, IF_TYPE_ETH_INBAND_DIAG);
    if (rc != IF_INDEX_OK) return rc;
    *number = (uint8_t)fld(ifidx, 16, 8);
    return IF_INDEX_OK;
}

// A loopback index carries kind byte 126, which no accessor accepts.
int if_index_loopback_get_fields(if_index_t ifidx, uint16_t *)
{
    // Both outcomes are errors, so the output is never written and the parameter has no name.
    return if_index_is_type_valid(kind_of(ifidx)) ? IF_INDEX_ERR_NOT_APPLICABLE : IF_INDEX_ERR_TYPE;
}

int if_index_loopback_get_port(if_index_t ifidx, uint16_t *port)
{
    return if_index_loopback_get_fields(ifidx, port);
}

#undef KR_GET1

uint32_t if_index_sat_get_sat_from_slot(uint32_t slot)
{
    // Slots above 31 belong to satellites: slot 40 gives satellite 107. A result of 0 means that
    // the slot is not one of them.
    return slot > 31 ? slot + 67 : 0;
}

uint32_t if_index_sat_get_sat_mod_from_slot(uint32_t slot)
{
    // Complements the function above: slots up to 31 are returned as the module, and satellite
    // slots give 0.
    return slot <= 31 ? slot : 0;
}

uint32_t if_index_sat_get_slot_from_sat_mod(uint32_t sat, uint32_t module)
{
    // Goes back from the two values above for a satellite slot: 107 - 67 + 0 = 40.
    return sat - 67 + module;
}

// ---- Other operations ------------------------------------------------------------------

int32_t if_index_compare(if_index_t a, if_index_t b)
{
    // While bit 31 is clear in both indexes the difference fits an int32_t, and its sign gives the
    // order. The kind is in the top bits, so indexes then sort by kind first.
    return (int32_t)(a - b);
}

// These tests look at the kind alone; a sub-interface passes just like its main interface.
int if_index_is_port_channel_intf(if_index_t ifidx) { return kind_of(ifidx) == IF_TYPE_PORT_CHANNEL; }
int if_index_is_eth_port_channel_intf(if_index_t ifidx) { return kind_of(ifidx) == IF_TYPE_ETH_PORT_CHANNEL; }
int if_index_is_tunnel_intf(if_index_t ifidx) { return kind_of(ifidx) == IF_TYPE_TUNNEL; }
int if_index_is_eth_sup_inband(if_index_t ifidx) { return kind_of(ifidx) == IF_TYPE_ETH_INBAND; }
int if_index_is_eth_sup_inband_diag(if_index_t ifidx) { return kind_of(ifidx) == IF_TYPE_ETH_INBAND_DIAG; }

int if_index_is_port_channel_sub_interface(if_index_t ifidx)
{
    switch (kind_of(ifidx)) {
    case IF_TYPE_ETH_PORT_CHANNEL: return fld(ifidx, 12, 12) != 0;
    // Only subtype 0 keeps a sub-interface in the argument bits. In subtype 1 they hold a slot and
    // port, which must not be taken for one.
    case IF_TYPE_PORT_CHANNEL: return pc_subtype(ifidx) == 0 && fld(ifidx, 8, 12) != 0;
    default: return 0;
    }
}

// Expects a main interface and a number that fits 12 bits. The number is ORed in without clearing
// the field, so an index that already has a sub-interface would end up with a mix of both;
// if_index_get_subintf_from_mainintf replaces it instead.
if_index_t if_index_port_channel_subintf_from_mainintf(if_index_t ifidx, uint32_t sub_intf)
{
    switch (kind_of(ifidx)) {
    case IF_TYPE_ETH_PORT_CHANNEL: return ifidx | (sub_intf << 12);
    case IF_TYPE_PORT_CHANNEL: return ifidx | (sub_intf << 8);
    default: return 0;
    }
}

// Clears the 12 sub-interface bits at the position the kind uses; other kinds give 0.
if_index_t if_index_port_channel_mainintf_from_subintf(if_index_t ifidx)
{
    switch (kind_of(ifidx)) {
    case IF_TYPE_ETH_PORT_CHANNEL: return ifidx & ~put(0xFFF, 12, 12);
    case IF_TYPE_PORT_CHANNEL: return ifidx & ~put(0xFFF, 8, 12);
    default: return 0;
    }
}

// Returns the sub-interface field as the VLAN id. Any kind but the Ethernet port channel is read
// with the plain port channel layout, so the caller must know that it has one of the two.
uint32_t if_index_port_channel_get_vlan_id(if_index_t ifidx)
{
    return kind_of(ifidx) == IF_TYPE_ETH_PORT_CHANNEL ? fld(ifidx, 12, 12) : fld(ifidx, 8, 12);
}

int if_index_is_valid_vlan_id(uint32_t vlan)
{
    return vlan >= 1 && vlan <= 4094;
}

int if_index_is_physical_interface(if_index_t ifidx)
{
    switch (kind_of(ifidx)) {
    case IF_TYPE_MGMT_SUP: return 1;
    // A sub-interface of a physical port does not count as physical, so the low 12 bits must be
    // zero.
    case IF_TYPE_PHY_FC: case IF_TYPE_PHY_ETH: case IF_TYPE_PHY_ETHERNET: return fld(ifidx, 0, 12) == 0;
    default: return 0;
    }
}

if_index_t if_index_vlan_port_convert_to_vdc(if_index_t ifidx, uint8_t vdc)
{
    // Replaces bits 16 to 23 and keeps the rest. The kind is not checked, so the caller must pass
    // a VLAN index.
    return (ifidx & ~put(0xFF, 16, 8)) | put(vdc, 16, 8);
}

// The range takes in all 65536 tunnel numbers of one VDC. For VDC 2 the bits below the kind byte
// run from 0x020000 to 0x02FFFF.
void if_index_get_tunnel_range(uint8_t vdc, if_index_t *first, if_index_t *last)
{
    *first = kind_bits(IF_TYPE_TUNNEL) | put(vdc, 16, 8);
    *last = *first | 0xFFFF;
}

// These are complete indexes. Read with the slot_port layout, the first three have slot field 1
// and port fields 1, 2 and 3, and the next two have slot fields 2 and 3 with port 0.
if_index_t if_index_inband_get_active_sup_priority_hi(void) { return 0x06081000; }
if_index_t if_index_inband_get_active_sup_priority_lo(void) { return 0x06082000; }
if_index_t if_index_inband_get_active_sup_bit_bucket(void) { return 0x06083000; }
if_index_t if_index_inband_get_local_sup(void) { return 0x06100000; }
if_index_t if_index_inband_get_remote_sup(void) { return 0x06180000; }
// In these four, bits 16 to 23 hold the number, as in if_index_eth_inband_port_init: 1, 2, 3 and
// 5.
if_index_t if_index_eth_inband_get_priority_hi(void) { return 0x15010000; }
if_index_t if_index_eth_inband_get_priority_lo(void) { return 0x15020000; }
if_index_t if_index_eth_inband_get_port_security(void) { return 0x15030000; }
if_index_t if_index_eth_inband_get_mcast(void) { return 0x15050000; }
if_index_t if_index_get_null_interface(void) { return IF_INDEX_NULL_INTERFACE; }

if_index_t if_index_get_loopback_port(uint32_t number)
{
    // No range check is made here, so the caller must keep the number within the 1023 that
    // if_index_loopback_port_init allows.
    return IF_INDEX_LOOPBACK_BASE | number;
}

if_index_t hton_if_index(if_index_t ifidx) { return htonl(ifidx); }
if_index_t ntoh_if_index(if_index_t ifidx) { return ntohl(ifidx); }

// Constant answers that depend on no state; of the three platform tests only cli_is_platform_mant
// is true.
int cli_validate_param(void) { return 1; }
int cli_is_platform_pq4(void) { return 0; }
int cli_is_platform_terbel(void) { return 0; }
int cli_is_platform_mant(void) { return 1; }
int cli_platform_uses_san_pc(void) { return 1; }

// ---- FSPF link identifiers -----------------------------------------------------------------

int convert_if_index_to_fspf_if_index(if_index_t ifidx, uint32_t *fspf)
{
    // The identifier holds a link type from bit 16 and the port's own number below it. Fibre
    // Channel slot 2, port 5 becomes 0x00010205. A sub-interface number is not carried over.
    switch (kind_of(ifidx)) {
    case IF_TYPE_PHY_FC: {
        uint32_t slot = fld(ifidx, 19, 5), port = fld(ifidx, 12, 7);
        if (port > 127 || slot > 31) return IF_INDEX_ERR_RANGE;
        *fspf = (1u << 16) | (slot << 8) | port;
        return IF_INDEX_OK;
    }
    case IF_TYPE_PORT_CHANNEL:
        *fspf = (4u << 16) | fld(ifidx, 0, 8);
        return IF_INDEX_OK;
    case IF_TYPE_FCIP:
        *fspf = (10u << 16) | fld(ifidx, 0, 12);
        return IF_INDEX_OK;
    default:
        return IF_INDEX_ERR_NOT_APPLICABLE;
    }
}

int convert_fspf_if_index_to_if_index(uint32_t fspf, if_index_t *ifidx)
{
    switch ((fspf >> 16) & 0xFF) {
    // Slot and port are read as full bytes, so values above 31 or 127 reach the constructor, which
    // refuses them.
    case 1: return if_index_phy_fc_port_init(ifidx, (fspf >> 8) & 0xFF, fspf & 0xFF, 0);
    case 4: return if_index_port_channel_init(ifidx, fspf & 0xFF);
    // Stored directly, so all 12 bits of the tunnel number survive the round trip;
    // if_index_fcip_port_init would stop at 255.
    case 10: return store(ifidx, kind_bits(IF_TYPE_FCIP) | put(fspf, 0, 12));
    default: return IF_INDEX_ERR_TYPE;
    }
}

int convert_if_index_to_fspf16_if_index(if_index_t ifidx, uint16_t *fspf)
{
    // The short form packs 4 bits of type, 5 of slot and 7 of port into exactly 16. Slot 2, port 5
    // becomes 0x1000 | 0x100 | 5 = 0x1105.
    switch (kind_of(ifidx)) {
    case IF_TYPE_PHY_FC:
        *fspf = (uint16_t)((1u << 12) | (fld(ifidx, 19, 5) << 7) | fld(ifidx, 12, 7));
        return IF_INDEX_OK;
    case IF_TYPE_PORT_CHANNEL:
        *fspf = (uint16_t)((4u << 12) | fld(ifidx, 0, 8));
        return IF_INDEX_OK;
    case IF_TYPE_FCIP:
        *fspf = (uint16_t)((10u << 12) | fld(ifidx, 0, 12));
        return IF_INDEX_OK;
    default:
        return IF_INDEX_ERR_NOT_APPLICABLE;
    }
}

int convert_fspf16_if_index_to_if_index(uint16_t fspf, if_index_t *ifidx)
{
    switch (fspf >> 12) {
    // The masks are as wide as the fields, so the range check in the constructor always passes
    // here.
    case 1: return if_index_phy_fc_port_init(ifidx, (fspf >> 7) & 0x1F, fspf & 0x7F, 0);
    case 4: return if_index_port_channel_init(ifidx, fspf & 0xFF);
    case 10: return store(ifidx, kind_bits(IF_TYPE_FCIP) | put(fspf, 0, 12));
    default: return IF_INDEX_ERR_TYPE;
    }
}

// ---- Ranges ----------------------------------------------------------------------------------

// The varying field of a checked range, and the bits of the index that are
// kept when a member of the range is built.
struct range_shape {
    unsigned lo, n;        // varying field
    uint32_t keep_mask;    // bits of 'first' kept in members
};

// Checks that (first, last) is a range and describes it. first == last is
// handled by the callers before this.
static int range_check(if_index_t first, if_index_t last, range_shape *rs)
{
    uint8_t t = kind_of(first);
    if (!if_index_is_type_valid(t) || !if_index_is_type_valid(kind_of(last))) return IF_INDEX_ERR_TYPE;
    // Bit 31 is not part of the kind, so it is compared separately.
    if (t != kind_of(last) || (first & 0x80000000u) != (last & 0x80000000u)) return IF_INDEX_ERR_RANGE;
    uint32_t fixed;   // bits that must be equal in first and last
    rs->keep_mask = 0xFFFFFFFFu;
    switch (t) {
    case IF_TYPE_PHY_FC: case IF_TYPE_PHY_ETH: case IF_TYPE_ISCSI: case IF_TYPE_PHY_ETHERNET:
        // The port varies within one slot. The low 12 bits are neither varied nor compared.
        rs->lo = 12; rs->n = 7;
        fixed = put(0x1F, 19, 5);
        // Members of this kind lose their sub-interface bits; for the other kinds of this case
        // they keep those of 'first'.
        if (t == IF_TYPE_PHY_ETHERNET) rs->keep_mask = ~0xFFFu;
        break;
    case IF_TYPE_RIX_ETH:
        rs->lo = 6; rs->n = 8;
        fixed = put(0x3FF, 14, 10);
        if (fld(first, 14, 10) > 254) return IF_INDEX_ERR_RANGE;
        break;
    case IF_TYPE_SAT_PHY_ETH:
        rs->lo = 6; rs->n = 6;
        fixed = put(0xFF, 16, 8) | put(0xF, 12, 4);
        // Only slot field 0 can form a range, and unit 255 is left out.
        if (fld(first, 16, 8) > 254 || fld(first, 12, 4) != 0) return IF_INDEX_ERR_RANGE;
        break;
    case IF_TYPE_FV:
        rs->lo = 0; rs->n = 14;
        fixed = put(0x1F, 19, 5);
        if (fld(first, 19, 5) > 30) return IF_INDEX_ERR_RANGE;
        break;
    case IF_TYPE_PORT_CHANNEL:
        fixed = put(0x3, 20, 2);
        // A sub-interface at the start means a walk over sub-interfaces, so the channel must be
        // the same at both ends. Otherwise the channels vary, and the end must not be a
        // sub-interface.
        if (pc_subtype(first) == 0 && fld(first, 8, 12) != 0) {
            rs->lo = 8; rs->n = 12;
            fixed |= put(0xFF, 0, 8);
        } else {
            rs->lo = 0; rs->n = 8;
            if (fld(last, 8, 12) != 0) return IF_INDEX_ERR_RANGE;
        }
        break;
    case IF_TYPE_ETH_PORT_CHANNEL:
        fixed = 0;
        // The same choice as for the plain port channel, with this kind's 12-bit channel and
        // sub-interface fields.
        if (fld(first, 12, 12) != 0) {
            rs->lo = 12; rs->n = 12;
            fixed = put(0xFFF, 0, 12);
        } else {
            rs->lo = 0; rs->n = 12;
            if (fld(last, 12, 12) != 0) return IF_INDEX_ERR_RANGE;
        }
        break;
    case IF_TYPE_VLAN: case IF_TYPE_FCIP: case IF_TYPE_FCMPLS_TNNL:
        rs->lo = 0; rs->n = 12;
        // For a VLAN these bits hold the VDC, so a range stays inside one VDC.
        fixed = put(0xFFF, 12, 12);
        break;
    case IF_TYPE_VETH:
        rs->lo = 4; rs->n = 20;
        fixed = 0;
        // The number varies and the low 4 bits are cleared, so members are main interfaces even
        // when 'first' is not.
        rs->keep_mask = ~0xFu;
        break;
    case IF_TYPE_ETHER_SERVER_INTERFACE:
        // All 24 bits are read, not just the number's 20, so an index with bits set above the
        // number fails the limit below.
        rs->lo = 0; rs->n = 24;
        fixed = 0;
        if (fld(first, 0, 24) >= 0x100000 || fld(last, 0, 24) >= 0x100000) return IF_INDEX_ERR_RANGE;
        break;
    case IF_TYPE_FC_SERVER_INTERFACE:
        rs->lo = 0; rs->n = 24;
        fixed = 0;
        // The same upper limit as in if_index_fc_sif_cli_init, whose highest stored number is
        // 61439.
        if (fld(first, 0, 24) >= 61440 || fld(last, 0, 24) >= 61440) return IF_INDEX_ERR_RANGE;
        break;
    default:
        return IF_INDEX_ERR_RANGE;
    }
    if ((first & fixed) != (last & fixed)) return IF_INDEX_ERR_RANGE;
    // A reversed pair is refused, so callers can subtract first from last without wrapping.
    if (fld(first, rs->lo, rs->n) > fld(last, rs->lo, rs->n)) return IF_INDEX_ERR_RANGE;
    return IF_INDEX_OK;
}

static inline if_index_t range_member(if_index_t first, const range_shape &rs, uint32_t v)
{
    // Swaps the varying field for 'v' and takes the remaining kept bits from 'first'. With VDC 2
    // and VLANs 10 to 20, v = 12 gives 0x02000C below the kind byte.
    uint32_t field = put(0xFFFFFFFFu, rs.lo, rs.n);
    return (first & rs.keep_mask & ~field) | put(v, rs.lo, rs.n);
}

int if_index_get_num_ports_in_if_index_range(if_index_t first, if_index_t last, uint32_t *count)
{
    range_shape rs;
    *count = 0;
    // Checked here because an equal pair never reaches range_check. A single index of any valid
    // kind thus counts as 1, even a tunnel, which range_check refuses.
    if (!if_index_is_type_valid(kind_of(first))) return IF_INDEX_ERR_TYPE;
    if (first == last) {
        *count = 1;
        return IF_INDEX_OK;
    }
    // Both ends belong to the range, so ports 3 to 7 give 5. After an error the count stays 0.
    int rc = range_check(first, last, &rs);
    if (rc != IF_INDEX_OK) return rc;
    *count = fld(last, rs.lo, rs.n) - fld(first, rs.lo, rs.n) + 1;
    return IF_INDEX_OK;
}

int if_index_get_if_index_in_range(if_index_t first, if_index_t last, uint32_t n, if_index_t *ifidx)
{
    range_shape rs;
    if (!if_index_is_type_valid(kind_of(first))) return IF_INDEX_ERR_TYPE;
    if (first == last) {
        // 'n' counts from 0, so a range of one has only member 0.
        if (n != 0) return IF_INDEX_ERR_RANGE;
        return store(ifidx, first);
    }
    int rc = range_check(first, last, &rs);
    if (rc != IF_INDEX_OK) return rc;
    // Added in 64 bits, because in 32 bits a start of 5 with n = 0xFFFFFFFF would wrap to 4 and
    // pass the check.
    uint64_t v = (uint64_t)fld(first, rs.lo, rs.n) + n;
    if (v > fld(last, rs.lo, rs.n)) return IF_INDEX_ERR_RANGE;
    return store(ifidx, range_member(first, rs, (uint32_t)v));
}

int if_index_get_next_if_index_in_range(if_index_t first, if_index_t last, if_index_t current, if_index_t *next)
{
    range_shape rs;
    if (!if_index_is_type_valid(kind_of(first))) return IF_INDEX_ERR_TYPE;
    // A range of one has no next member, so the walk ends at once.
    if (first == last) return IF_INDEX_ERR_RANGE;
    int rc = range_check(first, last, &rs);
    if (rc != IF_INDEX_OK) return rc;
    // 'current' lies in the range when (first, current) and (current, last)
    // are both ranges, or it is one of the ends.
    range_shape tmp;
    if (current != first && range_check(first, current, &tmp) != IF_INDEX_OK) return IF_INDEX_ERR_RANGE;
    if (current != last && range_check(current, last, &tmp) != IF_INDEX_OK) return IF_INDEX_ERR_RANGE;
    uint32_t cur = fld(current, rs.lo, rs.n);
    if (kind_of(first) == IF_TYPE_PHY_ETHERNET && fld(current, 0, 12) != 0) {
        // Within one port the walk steps through its sub-interfaces.
        uint32_t sub = fld(current, 0, 12) + 1;
        // The bound is the sub-interface of 'last'; going past it ends the walk with the same
        // error as the end of a port range.
        if (sub > fld(last, 0, 12)) return IF_INDEX_ERR_RANGE;
        return store(next, (current & ~0xFFFu) | sub);
    }
    // IF_INDEX_ERR_RANGE also marks the normal end: for ports 3 to 7, a 'current' of 7 has no
    // successor.
    if (cur + 1 > fld(last, rs.lo, rs.n)) return IF_INDEX_ERR_RANGE;
    return store(next, range_member(current, rs, cur + 1));
}
