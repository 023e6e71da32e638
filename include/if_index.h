// Interface indexes and interface names.
//
// An if_index_t names one interface by a 32-bit word shared with the
// supervisor: bit 31 marks "all interfaces of a kind", bits 24-30 give the kind
// and bits 0-23 the kind's coordinates. Inside the program an index is in host
// order; hton_if_index/ntoh_if_index convert it for messages in network order.
//
// Result codes: 0 success, IF_INDEX_ERR_TYPE (11) invalid kind,
// IF_INDEX_ERR_NOT_APPLICABLE (12) the operation does not apply to the kind,
// IF_INDEX_ERR_NO_MORE (13) no further kind, IF_INDEX_ERR_RANGE (14) a value out
// of range or a malformed range. Every output pointer must be valid; a call
// that fails leaves its outputs untouched unless it says otherwise.
//
// None of these calls keeps state or takes a lock, except that the name parser
// reads the environment variable SYSMGR_VDC_ID.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t if_index_t;

enum : int {
    IF_INDEX_OK = 0,
    IF_INDEX_ERR_TYPE = 11,
    IF_INDEX_ERR_NOT_APPLICABLE = 12,
    IF_INDEX_ERR_NO_MORE = 13,
    IF_INDEX_ERR_RANGE = 14,
};

// Interface kinds (bits 24-30). Kinds 1 to 74 except 3 are valid; those
// without a name here have no layout.
enum : uint8_t {
    IF_TYPE_PHY_FC = 1,
    IF_TYPE_PHY_ETH = 2,
    IF_TYPE_PORT_CHANNEL = 4,
    IF_TYPE_MGMT_SUP = 5,
    IF_TYPE_INBAND = 6,
    IF_TYPE_EOBC = 7,
    IF_TYPE_VSAN = 8,
    IF_TYPE_VLAN = 9,
    IF_TYPE_FCIP = 10,
    IF_TYPE_ISCSI = 11,
    IF_TYPE_FAPORT = 13,
    IF_TYPE_FV = 14,
    IF_TYPE_FCMPLS_TNNL = 15,
    IF_TYPE_XGFC = 17,
    IF_TYPE_ETH_INBAND = 21,
    IF_TYPE_ETH_PORT_CHANNEL = 22,
    IF_TYPE_NULL = 23,
    IF_TYPE_TUNNEL = 24,
    IF_TYPE_ETH_INBAND_DIAG = 25,
    IF_TYPE_PHY_ETHERNET = 26,
    IF_TYPE_LVETH = 27,
    IF_TYPE_VETH = 28,
    IF_TYPE_ETHER_SERVER_INTERFACE = 29,
    IF_TYPE_FC_SERVER_INTERFACE = 30,
    IF_TYPE_SAT_PHY_ETH = 31,
    IF_TYPE_SAT_PHY_ETH_FIF = 32,
    IF_TYPE_VL3 = 35,
    IF_TYPE_GPC = 36,
    IF_TYPE_RIX_ETH = 37,
    IF_TYPE_MAX = 74,          // highest valid kind
    IF_TYPE_LOOPBACK = 254,    // top byte of a loopback index; not a valid kind
};

// Fixed indexes.
constexpr if_index_t IF_INDEX_NULL_INTERFACE = 0x17000000;
constexpr if_index_t IF_INDEX_ETH_INBAND_DIAG = 0x19200000;
constexpr if_index_t IF_INDEX_LOOPBACK_BASE = 0xFE000000;
constexpr if_index_t IF_INDEX_EOBC_CONTROL = 0x07000000;   // the control interface the module uses

// ---- Kind, validity -------------------------------------------------------

// True for kinds 1 to 74 except 3.
int if_index_is_type_valid(uint8_t type);
// Advances *type to the next kind above it offered in this release and returns
// 0; past the last kind stores 74 and returns 13 (a kind above 73: 13, unchanged).
int if_index_get_next_type(uint8_t *type);
// 1 when 'type' is offered in this release (1, 2, 4-26, 28-33, 35-37), else 0.
int if_index_is_type_valid_in_current_release(uint8_t type);
// The index standing for all interfaces of kind 'type' (1-37 except 3, and the
// loopback byte 254), else 0.
if_index_t if_index_get_if_index_all_for_type(uint8_t type);

// ---- Constructors from zero-based values -----------------------------------
// Each stores the index in *ifidx and returns 0, or returns 14 when a value is
// beyond its limit and leaves *ifidx untouched.

int if_index_phy_fc_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_intf);
int if_index_phy_eth_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_intf);
int if_index_phy_ethernet_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_intf);
int if_index_port_channel_init(if_index_t *ifidx, uint32_t channel);
int if_index_port_channel_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg);
int if_index_eth_port_channel_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg);
int if_index_eth_port_channel_init(if_index_t *ifidx, uint32_t channel);
int if_index_eth_port_channel_init_subintf(if_index_t *ifidx, uint32_t channel, uint32_t sub_intf);
int if_index_mgmt_sup_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_iscsi_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_faport_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_eobc_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_inband_port_init(if_index_t *ifidx, uint32_t sup, uint32_t queue);
int if_index_vsan_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t vsan);
int if_index_vlan_port_init(if_index_t *ifidx, uint32_t vdc, uint32_t vlan);
int if_index_fv_port_init(if_index_t *ifidx, uint32_t slot, uint32_t unit, uint32_t port);
int if_index_fcip_port_init(if_index_t *ifidx, uint32_t tunnel);
int if_index_fcmpls_tnnl_init(if_index_t *ifidx, uint32_t tunnel);
int if_index_xgfc_ifc_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t sub_port);
int if_index_xgfc_port_init(if_index_t *ifidx, uint32_t channel, uint32_t slot, uint32_t port);
// Numbers 0-31 give kind 21; 32 gives the diagnostic in-band 0x19200000.
int if_index_eth_inband_port_init(if_index_t *ifidx, uint32_t number);
int if_index_eth_inband_diag_port_init(if_index_t *ifidx);
int if_index_null_interface_init(if_index_t *ifidx);
int if_index_loopback_port_init(if_index_t *ifidx, uint32_t number);
int if_index_tunnel_init(if_index_t *ifidx, uint32_t vdc, uint32_t number);
// Stores without any check.
void if_index_tunnel_create(if_index_t *ifidx, uint32_t vdc, uint32_t number);
int if_index_lveth_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf);
int if_index_veth_init(if_index_t *ifidx, uint32_t number, uint32_t sub_intf);
int if_index_rix_eth_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf);
int if_index_ether_server_interface_init(if_index_t *ifidx, uint32_t number);
int if_index_fc_server_interface_init(if_index_t *ifidx, uint32_t number);
int if_index_sat_phy_eth_port_init(if_index_t *ifidx, uint32_t unit, uint32_t slot, uint32_t port);
int if_index_sat_phy_eth_port_init_from_slot_port(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_sat_phy_eth_fif_port_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t internal);
int if_index_vl3_interface_init(if_index_t *ifidx, uint32_t number);
int if_index_gpc_interface_init(if_index_t *ifidx, uint32_t ftag, uint32_t switch_id);

// ---- Constructors from the numbers operators type ---------------------------
// Slots, ports, modules, channels and interface numbers are typed from 1 and
// stored less one; sub-interfaces, VSANs, VLANs, queues and virtual devices as
// typed. Same results as above: 0, or 14 with *ifidx untouched.

int if_index_phy_fc_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
// unit 0: kind 26 (respectively 2); otherwise a satellite port (kind 31).
int if_index_phy_ethernet_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t unit, uint32_t sub_intf);
int if_index_phy_eth_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t unit, uint32_t sub_intf);
int if_index_port_channel_cli_init(if_index_t *ifidx, uint32_t channel, uint32_t sub_intf);
int if_index_eth_port_channel_cli_init(if_index_t *ifidx, uint32_t channel, uint32_t sub_intf);
int if_index_port_channel_cli_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg);
int if_index_eth_port_channel_cli_init_internal(if_index_t *ifidx, uint32_t channel, uint32_t subtype, uint32_t arg);
int if_index_mgmt_sup_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_eobc_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_inband_port_cli_init(if_index_t *ifidx, uint32_t sup, uint32_t queue);
int if_index_loopback_port_cli_init(if_index_t *ifidx, uint32_t number);
// Slot 31 is a plain VSAN: slot and port are kept as typed.
int if_index_vsan_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port, uint32_t vsan);
int if_index_vlan_port_cli_init(if_index_t *ifidx, uint32_t vdc, uint32_t vlan);
int if_index_fcip_port_cli_init(if_index_t *ifidx, uint32_t tunnel);
int if_index_fcmpls_tnnl_cli_init(if_index_t *ifidx, uint32_t tunnel);
int if_index_iscsi_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_faport_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t port);
int if_index_fv_port_cli_init(if_index_t *ifidx, uint32_t slot, uint32_t unit, uint32_t port);
int if_index_tunnel_cli_init(if_index_t *ifidx, uint32_t vdc, uint32_t number);
int if_index_lveth_cli_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf);
int if_index_veth_cli_init(if_index_t *ifidx, uint32_t number, uint32_t sub_intf);
int if_index_rix_eth_cli_init(if_index_t *ifidx, uint32_t module, uint32_t port, uint32_t sub_intf);
int if_index_ether_sif_cli_init(if_index_t *ifidx, uint32_t number);
int if_index_fc_sif_cli_init(if_index_t *ifidx, uint32_t number);
int if_index_sat_phy_eth_port_cli_init(if_index_t *ifidx, uint32_t unit, uint32_t slot, uint32_t port);

// ---- Generic accessors ------------------------------------------------------
// Return 0 with the field written, 11 for an invalid kind, 12 when the kind has
// no such field.

int if_index_get_type(if_index_t ifidx, uint8_t *type);
// Kinds 21 and 25 succeed without writing *slot.
int if_index_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_get_port(if_index_t ifidx, uint8_t *port);
int if_index_get_sub_intf(if_index_t ifidx, uint16_t *sub_intf);
// 1 when the index has a non-zero sub-interface, else 0.
int if_index_is_sub_intf(if_index_t ifidx);
// The index with its sub-interface cleared; unchanged for kind 31; 0 for kinds
// without a sub-interface.
if_index_t if_index_get_mainintf_from_subintf(if_index_t ifidx);
// The index with 'sub_intf' (low 12 bits) in its sub-interface field, for kinds
// 1, 2, 26, 4 and 22; 0 for any other kind.
if_index_t if_index_get_subintf_from_mainintf(if_index_t ifidx, uint16_t sub_intf);

// ---- Kind-specific accessors --------------------------------------------------
// Each checks the kind (12 for another kind, 11 for an invalid one) and copies
// out its fields.

int if_index_phy_fc_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_phy_fc_get_port(if_index_t ifidx, uint8_t *port);
int if_index_phy_fc_get_sub_intf(if_index_t ifidx, uint16_t *sub_intf);
int if_index_phy_fc_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint16_t *sub_intf);
// Kinds 2 and 26.
int if_index_phy_eth_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_phy_eth_get_port(if_index_t ifidx, uint8_t *port);
int if_index_phy_eth_get_sub_intf(if_index_t ifidx, uint16_t *sub_intf);
int if_index_phy_eth_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint16_t *sub_intf);
// Kinds 2 and 26 with the sub-interface cleared; 0 for any other kind.
if_index_t if_index_phy_eth_get_mainintf_from_subintf(if_index_t ifidx);
// Kinds 4 and 22: the channel is bits 0-7 (kind 4) or 0-11 (kind 22), the
// argument bits 8-19 (kind 4) or 12-23 (kind 22), the subtype bits 20-21.
int if_index_port_channel_get_channel(if_index_t ifidx, uint16_t *channel);
int if_index_port_channel_get_subtype(if_index_t ifidx, uint8_t *subtype);
int if_index_port_channel_get_subtype_arg(if_index_t ifidx, uint16_t *arg);
int if_index_port_channel_get_fields(if_index_t ifidx, uint16_t *channel, uint8_t *subtype, uint16_t *arg);
// Kind 22 only.
int if_index_eth_port_channel_get_channel(if_index_t ifidx, uint16_t *channel);
int if_index_eth_port_channel_get_subtype(if_index_t ifidx, uint8_t *subtype);
int if_index_eth_port_channel_get_subtype_arg(if_index_t ifidx, uint16_t *arg);
int if_index_eth_port_channel_get_fields(if_index_t ifidx, uint16_t *channel, uint8_t *subtype, uint16_t *arg);
int if_index_mgmt_sup_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_mgmt_sup_get_port(if_index_t ifidx, uint8_t *port);
int if_index_mgmt_sup_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port);
int if_index_inband_get_sup(if_index_t ifidx, uint8_t *sup);
int if_index_inband_get_queue(if_index_t ifidx, uint8_t *queue);
int if_index_inband_get_fields(if_index_t ifidx, uint8_t *sup, uint8_t *queue);
int if_index_eobc_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_eobc_get_port(if_index_t ifidx, uint8_t *port);
int if_index_eobc_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port);
int if_index_vsan_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_vsan_get_port(if_index_t ifidx, uint8_t *port);
int if_index_vsan_get_vsan(if_index_t ifidx, uint16_t *vsan);
int if_index_vsan_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint16_t *vsan);
int if_index_vlan_get_vdc(if_index_t ifidx, uint8_t *vdc);
int if_index_vlan_get_vlan(if_index_t ifidx, uint16_t *vlan);
int if_index_vlan_get_fields(if_index_t ifidx, uint8_t *vdc, uint16_t *vlan);
int if_index_fcip_get_tunnel(if_index_t ifidx, uint16_t *tunnel);
int if_index_iscsi_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_iscsi_get_port(if_index_t ifidx, uint8_t *port);
int if_index_iscsi_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port);
int if_index_faport_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_faport_get_port(if_index_t ifidx, uint8_t *port);
int if_index_faport_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port);
int if_index_fv_get_dpp_num(if_index_t ifidx, uint8_t *dpp_num);
int if_index_fv_get_port(if_index_t ifidx, uint16_t *port);
int if_index_fv_get_fields(if_index_t ifidx, uint8_t *slot, uint8_t *dpp_num, uint16_t *port);
int if_index_fcmpls_tnnl_get_tunnel(if_index_t ifidx, uint16_t *tunnel);
int if_index_tunnel_get_tunnel_num(if_index_t ifidx, uint16_t *number);
int if_index_tunnel_get_tunnel_type(if_index_t ifidx, uint8_t *type);
int if_index_tunnel_get_fields(if_index_t ifidx, uint8_t *vdc, uint8_t *type, uint16_t *number);
int if_index_vl3_get_interface_num(if_index_t ifidx, uint16_t *number);
int if_index_gpc_get_ftag(if_index_t ifidx, uint16_t *ftag);
int if_index_gpc_get_switch_id(if_index_t ifidx, uint16_t *switch_id);
int if_index_gpc_get_fields(if_index_t ifidx, uint16_t *ftag, uint16_t *switch_id);
int if_index_lveth_get_slot(if_index_t ifidx, uint8_t *module);
int if_index_lveth_get_port(if_index_t ifidx, uint16_t *port);
int if_index_lveth_get_sub_intf(if_index_t ifidx, uint8_t *sub_intf);
int if_index_lveth_get_fields(if_index_t ifidx, uint8_t *module, uint16_t *port, uint8_t *sub_intf);
int if_index_veth_get_vport(if_index_t ifidx, uint32_t *vport);
int if_index_veth_get_sub_intf(if_index_t ifidx, uint8_t *sub_intf);
int if_index_veth_get_fields(if_index_t ifidx, uint32_t *vport, uint8_t *sub_intf);
int if_index_rix_eth_get_slot(if_index_t ifidx, uint16_t *module);
int if_index_rix_eth_get_port(if_index_t ifidx, uint8_t *port);
int if_index_rix_eth_get_sub_intf(if_index_t ifidx, uint8_t *sub_intf);
int if_index_rix_eth_get_fields(if_index_t ifidx, uint16_t *module, uint8_t *port, uint8_t *sub_intf);
// Kinds 29 and 30.
int if_index_server_interface_get_sif_num(if_index_t ifidx, uint32_t *sif_num);
// Kind 31. if_index_sat_get_slot/_get_port give 14 when the fields cannot be read.
int if_index_sat_get_fields(if_index_t ifidx, uint8_t *sat_num, uint8_t *slot, uint8_t *port);
int if_index_sat_get_sat_num(if_index_t ifidx, uint8_t *sat_num);
int if_index_sat_get_slot(if_index_t ifidx, uint8_t *slot);
int if_index_sat_get_port(if_index_t ifidx, uint8_t *port);
// Kind 32.
int if_index_sat_get_fif_fields(if_index_t ifidx, uint8_t *slot, uint8_t *port, uint8_t *internal);
// Kinds 21 and 25.
int if_index_eth_inband_get_number(if_index_t ifidx, uint8_t *number);
// A loopback index has an invalid kind byte: these give 11 for it (and for any
// invalid kind) and 12 for every valid kind.
int if_index_loopback_get_port(if_index_t ifidx, uint16_t *port);
int if_index_loopback_get_fields(if_index_t ifidx, uint16_t *port);

// Satellite unit numbering.
uint32_t if_index_sat_get_sat_from_slot(uint32_t slot);         // slot + 67 above 31, else 0
uint32_t if_index_sat_get_sat_mod_from_slot(uint32_t slot);     // the slot up to 31, else 0
uint32_t if_index_sat_get_slot_from_sat_mod(uint32_t sat, uint32_t module);   // sat - 67 + module

// ---- Other operations ---------------------------------------------------------

int32_t if_index_compare(if_index_t a, if_index_t b);   // a - b, signed
// Kind tests without a validity check: 1 or 0.
int if_index_is_port_channel_intf(if_index_t ifidx);         // kind 4
int if_index_is_eth_port_channel_intf(if_index_t ifidx);     // kind 22
int if_index_is_tunnel_intf(if_index_t ifidx);               // kind 24
int if_index_is_eth_sup_inband(if_index_t ifidx);            // kind 21
int if_index_is_eth_sup_inband_diag(if_index_t ifidx);       // kind 25
int if_index_is_port_channel_sub_interface(if_index_t ifidx);
if_index_t if_index_port_channel_subintf_from_mainintf(if_index_t ifidx, uint32_t sub_intf);
if_index_t if_index_port_channel_mainintf_from_subintf(if_index_t ifidx);
uint32_t if_index_port_channel_get_vlan_id(if_index_t ifidx);
int if_index_is_valid_vlan_id(uint32_t vlan);
// 1 for kind 5, and for kinds 1, 2 and 26 without a sub-interface.
int if_index_is_physical_interface(if_index_t ifidx);
if_index_t if_index_vlan_port_convert_to_vdc(if_index_t ifidx, uint8_t vdc);
void if_index_get_tunnel_range(uint8_t vdc, if_index_t *first, if_index_t *last);

if_index_t if_index_inband_get_active_sup_priority_hi(void);
if_index_t if_index_inband_get_active_sup_priority_lo(void);
if_index_t if_index_inband_get_active_sup_bit_bucket(void);
if_index_t if_index_inband_get_local_sup(void);
if_index_t if_index_inband_get_remote_sup(void);
if_index_t if_index_eth_inband_get_priority_hi(void);
if_index_t if_index_eth_inband_get_priority_lo(void);
if_index_t if_index_eth_inband_get_port_security(void);
if_index_t if_index_eth_inband_get_mcast(void);
if_index_t if_index_get_null_interface(void);
if_index_t if_index_get_loopback_port(uint32_t number);

if_index_t hton_if_index(if_index_t ifidx);
if_index_t ntoh_if_index(if_index_t ifidx);

int cli_validate_param(void);          // 1
int cli_is_platform_pq4(void);         // 0
int cli_is_platform_terbel(void);      // 0
int cli_is_platform_mant(void);        // 1
int cli_platform_uses_san_pc(void);    // 1

// Link identifiers of the FC routing protocol, as host-order values (the
// caller writes them big-endian). Kinds 1, 4 and 10 (codes 1, 4, 10) only;
// other kinds give 12, other codes 11.
int convert_if_index_to_fspf_if_index(if_index_t ifidx, uint32_t *fspf);
int convert_fspf_if_index_to_if_index(uint32_t fspf, if_index_t *ifidx);
int convert_if_index_to_fspf16_if_index(if_index_t ifidx, uint16_t *fspf);
int convert_fspf16_if_index_to_if_index(uint16_t fspf, if_index_t *ifidx);

// ---- Ranges -------------------------------------------------------------------
// A range (first, last) is two indexes of one kind in which one field varies.
// Malformed ranges give 14, an invalid kind 11.

// *count := number of indexes in the range; set to 0 before any test.
int if_index_get_num_ports_in_if_index_range(if_index_t first, if_index_t last, uint32_t *count);
// *ifidx := the n-th index of the range (n from 0); 14 past the last.
int if_index_get_if_index_in_range(if_index_t first, if_index_t last, uint32_t n, if_index_t *ifidx);
// *next := the index after 'current', which must lie in the range; 14 past the last.
int if_index_get_next_if_index_in_range(if_index_t first, if_index_t last, if_index_t current, if_index_t *next);

// ---- Interface names ----------------------------------------------------------
// The print calls write at most 'room' bytes including the NUL and return what
// the C library's snprintf reports (more than room - 1 when the name was cut).
// An index of an invalid kind gives an empty buffer and 0.

constexpr size_t IF_INDEX_NAME_ROOM = 32;   // room of the sprintf_ forms

int snprintf_if_index_short(char *buf, size_t room, if_index_t ifidx);       // e.g. Eth3/5
int snprintf_if_index(char *buf, size_t room, if_index_t ifidx);             // e.g. Ethernet3/5
int snprintf_if_index_internal(char *buf, size_t room, if_index_t ifidx);
int snprintf_if_index_short_native(char *buf, size_t room, if_index_t ifidx);
int snprintf_if_index_native(char *buf, size_t room, if_index_t ifidx);
// The name from the host's interface database (kind 1 only); 0 when it has none.
int snprintf_if_index_from_if_db(char *buf, size_t room, if_index_t ifidx);
// The long name of range[0], then "-" and one number of range[1]. Gives 0 and
// writes nothing when the kinds differ or are invalid; gives 0 with the part
// that does not fit emptied when the room is too small.
int snprintf_if_index_range(char *buf, size_t room, const if_index_t range[2]);
int sprintf_if_index_short(char *buf, if_index_t ifidx);      // room 32
int sprintf_if_index(char *buf, if_index_t ifidx);            // room 32
int sprintf_if_index_internal(char *buf, if_index_t ifidx);   // room 32

// The host's interface-database hooks. None is available here: both answer 7.
int if_db_ifindex2str_wrapper(if_index_t ifidx, char *buf, size_t room);
int if_db_str2ifindex_wrapper(const char *name, if_index_t *ifidx);

// Keyword table of the name parser, indexed by interface-kind number; unused
// entries are null.
constexpr int IF_NAME_TYPE_COUNT = 69;
extern const char *const interface_type_names[IF_NAME_TYPE_COUNT];
constexpr int IF_NAME_MAX_NUMBERS = 9;   // a tenth number makes a name fail

// Parses an operator's interface name (e.g. "Ethernet3/5", "veth10"). Returns 1
// with *ifidx set, or 0 with *ifidx untouched. For "vlan" and "tunnel" the
// virtual device is SYSMGR_VDC_ID (decimal, at most 255) or 1 when it is unset;
// any other value of it makes such a name fail.
int vsh_interface_name_to_ifindex(const char *name, if_index_t *ifidx);
// Builds the index for keyword-table entry 'type' from the 'count' numbers
// that followed the keyword. Returns 1 with *ifidx set, or 0 with it untouched.
int vsh_interface_coordinates_to_ifindex(int type, const int32_t *numbers, int count, if_index_t *ifidx);
