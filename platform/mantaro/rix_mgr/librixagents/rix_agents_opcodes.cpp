// The agent message family's opcode map, in the order of its opcodes.
#include "rix_agents_opcodes.h"

#include <algorithm>
#include <iterator>

namespace {

// Holds the opcode map as a constant table and looks up rows in it by binary search. The order of
// the rows is part of the contract: the lookup depends on it, and a compile-time check next to the
// table enforces it. The record names are plain text for readers, some of them descriptions rather
// than types, so they are not keys to dispatch on. The direction of a row is that of its request;
// a reply travels the other way.
constexpr rix_agents_dir_t IN = RIX_AGENTS_TO_AGENT;
// The rows with a destination SAP are all of this direction: 347 for opcode 148522 and 602 for
// 148558, 148563 and 148565. Other rows of this direction carry 0, so a sender has to treat 0 as
// no SAP given. An outgoing row can still name a reply, as 148558 does, and a row can lack a
// request type, as 148554 does, so both strings need a null test before use.
constexpr rix_agents_dir_t OUT = RIX_AGENTS_TO_SUPERVISOR;

}   // namespace

// Declared extern in the header, so the map has external linkage.
constexpr rix_agents_opcode_t rix_agents_opcodes[] = {
    {21597, nullptr, OUT, 0, "rix_agents_secure_new_learn_notif_t", nullptr, RIX_AGENTS_L2},
    {25605, nullptr, OUT, 0, "rix_agents_dyn_sec_mac_aged_notif_t", nullptr, RIX_AGENTS_L2},
    {34826, nullptr, IN, 0, "rix_agents_span_erspan_src_prg_t", "rix_agents_span_ssn_hw_prg_resp_t", RIX_AGENTS_SPAN},
    {34832, nullptr, IN, 0, "rix_agents_span_ssn_hw_prg_t", "rix_agents_span_ssn_hw_prg_resp_t", RIX_AGENTS_SPAN},
    {34833, nullptr, IN, 0, "rix_agents_span_ssn_filter_prg_t", "rix_agents_span_ssn_hw_prg_resp_t", RIX_AGENTS_SPAN},
    {34834, nullptr, IN, 0, "rix_agents_span_if_hw_prg_t", "rix_agents_span_if_hw_prg_resp_t", RIX_AGENTS_SPAN},
    {148491, nullptr, IN, 0, "port VLAN-state message", "rix_agents_set_cbl_rsp_payld_t", RIX_AGENTS_PORT},
    {148493, nullptr, IN, 0, "rix_agents_mod_pc_memb_payld_t", "rix_agents_mod_pc_memb_payld_t", RIX_AGENTS_PORT},
    {148494, nullptr, IN, 0, "rix_agents_snoop_config_payld_t", "rix_agents_snoop_rsp_payld_t", RIX_AGENTS_MCAST},
    {148495, nullptr, IN, 0, "snooping group message", "rix_agents_snoop_rsp_payld_t", RIX_AGENTS_MCAST},
    {148496, "MTS_OPC_RIX_AGENTS_BD_CREATE", IN, 0, "rix_agents_bd_config_payld_t", "rix_agents_bd_config_payld_t", RIX_AGENTS_L2},
    {148498, "MTS_OPC_RIX_MGR_STATIC_MAC_REQ", IN, 0, "rix_agents_static_mac_req_payld_t", "rix_agents_static_mac_rsp_payld_t", RIX_AGENTS_L2},
    {148499, "MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG", IN, 0, "rix_agents_smlist_cfg_dnld_req_msg_t", "rix_agents_smlist_cfg_dnld_rsp_msg_t", RIX_AGENTS_L2},
    {148500, "MTS_OPC_RIX_MGR_GET_MAC", IN, 0, "rix_agents_get_mac_req_msg_t", "rix_agents_get_mac_rsp_msg_t", RIX_AGENTS_L2},
    {148501, nullptr, IN, 0, "port command message", "port command message", RIX_AGENTS_PORT},
    {148502, nullptr, OUT, 0, "rix_agents_link_status_payld_t", nullptr, RIX_AGENTS_PORT},
    {148503, "MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE", IN, 0, "rix_agents_pvlan_assoc_req_payld_t", "rix_agents_pvlan_assoc_rsp_payld_t", RIX_AGENTS_L2},
    {148510, nullptr, IN, 0, "port VLAN-state message", "rix_agents_set_cbl_rsp_payld_t", RIX_AGENTS_PORT},
    {148514, "MTS_OPC_RIX_MGR_AGING_TIME_SET", IN, 0, "rix_agents_aging_req_msg_t", "rix_agents_aging_rsp_msg_t", RIX_AGENTS_L2},
    {148515, "MTS_OPC_RIX_MGR_PSEC_CONFIG", IN, 0, "port command message", "port command message", RIX_AGENTS_L2},
    {148516, "MTS_OPC_RIX_MGR_FLUSH_MAC", IN, 0, "rix_agents_flush_mac_req_msg_t", "rix_agents_flush_mac_rsp_msg_t", RIX_AGENTS_L2},
    {148520, "MTS_OPC_RIX_MGR_SDB_GET_MAC", IN, 0, "rix_agents_get_mac_req_msg_t", "rix_agents_get_mac_rsp_msg_t", RIX_AGENTS_L2},
    {148522, nullptr, OUT, 347, "rix_agents_lacp_state_change_t", nullptr, RIX_AGENTS_LACP},
    {148523, nullptr, IN, 0, "rix_agents_lacp_proto_up_req_t", "rix_agents_lacp_proto_up_rsp_t", RIX_AGENTS_LACP},
    {148524, nullptr, IN, 0, "rix_agents_lacp_rx_hw_en_req_t", "rix_agents_lacp_rx_hw_en_rsp_t", RIX_AGENTS_LACP},
    {148525, nullptr, IN, 0, "rix_agents_lacp_tx_hw_en_req_t", nullptr, RIX_AGENTS_LACP},
    {148526, nullptr, IN, 0, "rix_agents_channel_config_notif_t", nullptr, RIX_AGENTS_LACP},
    {148527, nullptr, IN, 0, "rix_agents_get_lacp_info_req_t", "rix_agents_get_lacp_eth_info_rsp_t", RIX_AGENTS_LACP},
    {148528, nullptr, IN, 0, "rix_agents_get_lacp_info_req_t", "channel information reply", RIX_AGENTS_LACP},
    {148530, nullptr, IN, 0, "rix_agents_get_lacp_info_req_t", "rix_agents_lacp_clear_counters_rsp_t", RIX_AGENTS_LACP},
    {148537, "MTS_OPC_RIX_MGR_UUFB_SET", IN, 0, "rix_agents_uufb_req_msg_t", "rix_agents_uufb_rsp_msg_t", RIX_AGENTS_L2},
    {148538, "MTS_OPC_RIX_MGR_SEG_BD_CONFIG", IN, 0, "rix_agents_seg_bd_config_payld_t", "rix_agents_seg_bd_config_payld_t", RIX_AGENTS_L2},
    {148552, nullptr, OUT, 0, "rix_agents_vtep_info_update_t", nullptr, RIX_AGENTS_L2},
    {148553, "MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE", IN, 0, "rix_agents_swbd_vtep_update_req_t", nullptr, RIX_AGENTS_L2},
    {148554, "MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE", IN, 0, nullptr, "rix_agents_vtep_info_update_t", RIX_AGENTS_L2},
    {148557, "MTS_OPC_RIX_MGR_DOV_MAC_UPDATE", IN, 0, "rix_agents_mac_update_t", nullptr, RIX_AGENTS_VXLAN},
    {148558, "MTS_OPC_RIX_MGR_RIX_MAC_UPDATE", OUT, 602, "rix_agents_mac_update_t", "rix_agents_mac_update_rsp_t", RIX_AGENTS_VXLAN},
    {148559, "MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD", IN, 0, "rix_agents_swbd_version_publish_pld_t", nullptr, RIX_AGENTS_VXLAN},
    {148560, "MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE", IN, 0, "rix_agents_mac_update_t", nullptr, RIX_AGENTS_VXLAN},
    {148561, "MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE", IN, 0, "rix_agents_swbd_vtep_update_req_t", nullptr, RIX_AGENTS_L2},
    {148562, "MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG", IN, 0, "rix_agents_vlan_vxlan_mapping_config_payld_t", "rix_agents_vlan_vxlan_mapping_config_payld_t", RIX_AGENTS_L2},
    {148563, "MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE", OUT, 602, "rix_agents_get_swbd_info_req_t", nullptr, RIX_AGENTS_VXLAN},
    {148564, "MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC", IN, 0, "rix_agents_swbd_clear_stale_entries_notify_t", nullptr, RIX_AGENTS_VXLAN},
    {148565, "MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE", OUT, 602, "rix_agents_get_swbd_info_req_t", nullptr, RIX_AGENTS_VXLAN},
    {148566, "MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP", IN, 0, "rix_agents_swbd_clear_stale_entries_notify_t", nullptr, RIX_AGENTS_VXLAN},
    {233473, nullptr, IN, 0, "rix_agents_hulvey_fabv_req_t", "fabric-view reply", RIX_AGENTS_HULVEY},
    {233474, nullptr, IN, 0, "rix_agents_hulvey_modv_req_t", "rix_agents_hulvey_modv_pnic_info_t", RIX_AGENTS_HULVEY},
    {284674, "MTS_OPC_VFF_SET_CONFIG", IN, 0, "rix_agents_vff_config_data_t", nullptr, RIX_AGENTS_L2},
    {285698, nullptr, IN, 0, "rix_agents_evb_stn_config_params_data_t", nullptr, RIX_AGENTS_EVB},
    {285699, nullptr, IN, 0, "rix_agents_evb_stn_cmd_data_t",
     "rix_agents_evb_stn_vsi_info_data_t or rix_agents_evb_stn_ecp_sess_data_t", RIX_AGENTS_EVB},
};

// The build stops when a row is out of order, because the binary search would then miss rows
// without any sign of it. A new opcode goes in by its number: 148504, for example, would belong
// between 148503 and 148510. Equal neighbours pass this check, yet the lookup returns the first of
// them, so a second row with the same opcode would not be found. Evaluating std::is_sorted at
// compile time needs C++20.
static_assert(std::is_sorted(std::begin(rix_agents_opcodes), std::end(rix_agents_opcodes),
                             [](const rix_agents_opcode_t &a, const rix_agents_opcode_t &b) {
                                 // This has to be the same ordering that the lookup uses. If one
                                 // of the two changes to another key, the check no longer vouches
                                 // for the search.
                                 return a.opcode < b.opcode;
                             }));

// The header declares the array without a bound, so other sources cannot take its size and need
// this length. It is computed here, where the array is complete, and therefore follows when rows
// are added or removed. Its initializer is a constant expression, so the value is ready before
// dynamic initialization starts.
const size_t rix_agents_opcodes_len = std::size(rix_agents_opcodes);

// Finds the first row whose opcode is not below the wanted one and then tests it for equality. For
// 148503 that row matches and is returned; for 148504 the search stops at 148510, which differs,
// so the result is null. The pointer leads into the constant table: it stays valid for the whole
// run and must not be freed.
const rix_agents_opcode_t *rix_agents_opcode_find(uint32_t opcode)
{
    const rix_agents_opcode_t *end = rix_agents_opcodes + rix_agents_opcodes_len;
    // The comparison takes a row on the left and a bare number on the right, the order in which
    // std::lower_bound calls it, so no dummy row has to be built for the search.
    const rix_agents_opcode_t *row = std::lower_bound(
        rix_agents_opcodes, end, opcode,
        [](const rix_agents_opcode_t &r, uint32_t opc) { return r.opcode < opc; });
    // The end test comes first: an opcode above 285699, the last row, leaves 'row' one past the
    // table, where nothing may be read.
    return row != end && row->opcode == opcode ? row : nullptr;
}
