// The agent family's parse, build and free operations: one table over every
// parse and every build operation (opcodes as the handler tables name them),
// their traces, the refused payloads, and the free operations against the
// agent heap's block count (and ASan for stray reads).
#include "codec_release.h"
#include "codec_test_util.h"
#include "kr_bytes.h"
#include "mts.h"
#include "rix_agents_msgs_codecs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A received message as the runtime hands it over: header, then payload.
struct fake_msg {
    bytes buf;
    kr_upacket_t pak{};
    mts_msg_t msg{};
    fake_msg(uint32_t opcode, const bytes &payload)
    {
        buf.assign(MTS_HDR_LEN, 0);
        kr_put_be32(buf.data() + MTS_OFF_OPCODE, opcode);
        kr_put_be32(buf.data() + MTS_OFF_TOTAL_LEN, uint32_t(MTS_HDR_LEN + payload.size()));
        buf.insert(buf.end(), payload.begin(), payload.end());
        pak.data_start = pak.network_start = buf.data();
        pak.length = uint32_t(buf.size());
        msg.magic = MTS_MSG_MAGIC;
        msg.pak = &pak;
    }
};

// The array of a zeroed record of T's fixed part, by the record's own codec.
template <class T, class Enc>
bytes zero_array(Enc enc)
{
    std::vector<uint8_t> rec(sizeof(T), 0);
    return encode_with(enc, *reinterpret_cast<const T *>(rec.data()));
}

template <class T>
void release(void *r)
{
    kr_heap_free(kr_agent_heap, r);
}
template <>
void release<rix_agents_mac_update_t>(void *r)
{
    rix_agents_free_mac_update(static_cast<rix_agents_mac_update_t *>(r));
}
template <>
void release<rix_agents_mac_update_rsp_t>(void *r)
{
    rix_agents_free_mac_update_rsp(static_cast<rix_agents_mac_update_rsp_t *>(r));
}
template <>
void release<rix_agents_swbd_vtep_update_req_t>(void *r)
{
    rix_agents_free_swbd_vtep_update_req_payld(static_cast<rix_agents_swbd_vtep_update_req_t *>(r));
}

struct ParseRow {
    const char *name;
    std::vector<uint32_t> opcodes;   // none: any
    uint32_t (*parse)(mts_msg_t *, uint32_t *, void **);
    bytes (*sample)();
    void (*release)(void *);
};

#define PARSE(OP, T, P, ...)                                                      \
    ParseRow{#OP,                                                                 \
             {__VA_ARGS__},                                                       \
             [](mts_msg_t *m, uint32_t *s, void **r) {                           \
                 T *p = static_cast<T *>(*r);                                     \
                 uint32_t rc = OP(m, s, &p);                                      \
                 *r = p;                                                          \
                 return rc;                                                       \
             },                                                                   \
             []() { return zero_array<T>(P##_to_tlv); }, release<T>}

const std::vector<ParseRow> &parse_rows()
{
    static const std::vector<ParseRow> rows = {
    PARSE(rix_agents_parse_evb_stn_ecp_sess_data, rix_agents_evb_stn_ecp_sess_data_t, rix_agents_evb_stn_ecp_sess_data),
    PARSE(rix_agents_parse_evb_stn_vsi_info_data, rix_agents_evb_stn_vsi_info_data_t, rix_agents_evb_stn_vsi_info_data),
    PARSE(rix_agents_parse_evb_stn_cmd_data, rix_agents_evb_stn_cmd_data_t, rix_agents_evb_stn_cmd_data),
    PARSE(rix_agents_parse_evb_stn_config_params_data, rix_agents_evb_stn_config_params_data_t, rix_agents_evb_stn_config_params_data),
    PARSE(rix_agents_parse_vff_config_data, rix_agents_vff_config_data_t, rix_agents_vff_config_data),
    PARSE(rix_agents_parse_sm_update_pp_conf_rsp_payld, rix_agents_dpa_profile_update_info_t, rix_agents_dpa_profile_update_info, 0x2445C),
    PARSE(rix_agents_parse_set_bootvars_rsp_payld, rix_agents_set_bootvars_rsp_t, rix_agents_set_bootvars_rsp, 0x24459),
    PARSE(rix_agents_parse_hamgr_node_update_payld, rix_agents_hamgr_node_update_payld_t, rix_agents_hamgr_node_update_payld, 0x24458),
    PARSE(rix_agents_parse_hamgr_conf_status_payld, rix_agents_hamgr_conf_status_payld_t, rix_agents_hamgr_conf_status_payld),
    PARSE(rix_agents_parse_hamgr_node_info_conf_rsp_payld, rix_agents_hamgr_node_info_conf_t, rix_agents_hamgr_node_info_conf, 0x24457),
    PARSE(rix_agents_parse_swbd_version_publish_pld, rix_agents_swbd_version_publish_pld_t, rix_agents_swbd_version_publish_pld),
    PARSE(rix_agents_parse_get_swbd_info_req, rix_agents_get_swbd_info_req_t, rix_agents_get_swbd_info_req),
    PARSE(rix_agents_parse_swbd_clear_stale_entries_notify_pld, rix_agents_swbd_clear_stale_entries_notify_t, rix_agents_swbd_clear_stale_entries_notify),
    PARSE(rix_agents_parse_mac_update_rsp, rix_agents_mac_update_rsp_t, rix_agents_mac_update_rsp, 0x2444D, 0x24450, 0x2444E),
    PARSE(rix_agents_parse_mac_update, rix_agents_mac_update_t, rix_agents_mac_update, 0x2444D, 0x24450, 0x2444E),
    PARSE(rix_agents_parse_swbd_vtep_update_rsp_payld, rix_agents_swbd_vtep_update_rsp_t, rix_agents_swbd_vtep_update_rsp, 0x24449, 0x24451),
    PARSE(rix_agents_parse_swbd_vtep_update_req_payld, rix_agents_swbd_vtep_update_req_t, rix_agents_swbd_vtep_update_req, 0x24449, 0x24451, 0x31009),
    PARSE(rix_agents_parse_vtep_info_update_rsp_payld, rix_agents_vtep_info_update_rsp_t, rix_agents_vtep_info_update_rsp, 0x24448),
    PARSE(rix_agents_parse_vtep_info_update_payld, rix_agents_vtep_info_update_t, rix_agents_vtep_info_update, 0x24448, 0x2444A),
    PARSE(rix_agents_parse_lacp_get_info_rsp, rix_agents_lacp_get_info_rsp_t, rix_agents_lacp_get_info_rsp, 0x24437),
    PARSE(rix_agents_parse_lacp_clear_counters_rsp, rix_agents_lacp_clear_counters_rsp_t, rix_agents_lacp_clear_counters_rsp, 0x24432),
    PARSE(rix_agents_parse_get_lacp_channel_info_rsp, rix_agents_get_lacp_channel_info_rsp_t, rix_agents_get_lacp_channel_info_rsp, 0x24430),
    PARSE(rix_agents_parse_get_lacp_eth_info_rsp, rix_agents_get_lacp_eth_info_rsp_t, rix_agents_get_lacp_eth_info_rsp, 0x2442F),
    PARSE(rix_agents_parse_get_lacp_info_req, rix_agents_get_lacp_info_req_t, rix_agents_get_lacp_info_req, 0x2442F, 0x24430, 0x24432),
    PARSE(rix_agents_parse_channel_config_notif, rix_agents_channel_config_notif_t, rix_agents_channel_config_notif, 0x2442E),
    PARSE(rix_agents_parse_lacp_tx_hw_en_req, rix_agents_lacp_tx_hw_en_req_t, rix_agents_lacp_tx_hw_en_req, 0x2442D),
    PARSE(rix_agents_parse_lacp_rx_hw_en_rsp, rix_agents_lacp_rx_hw_en_rsp_t, rix_agents_lacp_rx_hw_en_rsp, 0x2442C),
    PARSE(rix_agents_parse_lacp_rx_hw_en_req, rix_agents_lacp_rx_hw_en_req_t, rix_agents_lacp_rx_hw_en_req, 0x2442C),
    PARSE(rix_agents_parse_lacp_proto_up_rsp, rix_agents_lacp_proto_up_rsp_t, rix_agents_lacp_proto_up_rsp, 0x2442B),
    PARSE(rix_agents_parse_lacp_proto_up_req, rix_agents_lacp_proto_up_req_t, rix_agents_lacp_proto_up_req, 0x2442B),
    PARSE(rix_agents_parse_lacp_state_change, rix_agents_lacp_state_change_t, rix_agents_lacp_state_change, 0x2442A),
    PARSE(rix_agents_parse_pvlan_assoc_rsp_payld, rix_agents_pvlan_assoc_rsp_payld_t, rix_agents_pvlan_assoc_rsp_payld, 0x24417),
    PARSE(rix_agents_parse_link_status_payld, rix_agents_link_status_payld_t, rix_agents_link_status_payld, 0x24416),
    PARSE(rix_agents_parse_port_cmd_payld, rix_agents_port_cmd_payld_t, rix_agents_port_cmd_payld, 0x24415, 0x24423),
    PARSE(rix_agents_parse_snoop_rsp_payld, rix_agents_snoop_rsp_payld_t, rix_agents_snoop_rsp_payld, 0x2440E, 0x2440F),
    PARSE(rix_agents_parse_hulvey_modv_pnic_info, rix_agents_hulvey_modv_pnic_info_t, rix_agents_hulvey_modv_pnic_info, 0x39002),
    PARSE(rix_agents_parse_hulvey_fabv_pcinfo, rix_agents_hulvey_fabv_pcinfo_t, rix_agents_hulvey_fabv_pcinfo, 0x39001),
    PARSE(rix_agents_parse_seg_bd_config_rsp_payld, rix_agents_seg_bd_config_payld_t, rix_agents_seg_bd_config_payld, 0x2443A),
    PARSE(rix_agents_parse_bd_config_rsp_payld, rix_agents_bd_config_payld_t, rix_agents_bd_config_payld, 0x24410),
    PARSE(rix_agents_parse_vlan_vxlan_mapping_config_rsp_payld, rix_agents_vlan_vxlan_mapping_config_payld_t, rix_agents_vlan_vxlan_mapping_config_payld, 0x24452),
    PARSE(rix_agents_parse_mod_pc_memb_rsp_payld, rix_agents_mod_pc_memb_payld_t, rix_agents_mod_pc_memb_payld, 0x2440D),
    PARSE(rix_agents_parse_flush_mac_rsp_msg_payld, rix_agents_flush_mac_rsp_msg_t, rix_agents_flush_mac_rsp_msg, 0x24424),
    PARSE(rix_agents_parse_flush_mac_req_msg_payld, rix_agents_flush_mac_req_msg_t, rix_agents_flush_mac_req_msg, 0x24424),
    PARSE(rix_agents_parse_aging_rsp_msg_payld, rix_agents_aging_rsp_msg_t, rix_agents_aging_rsp_msg, 0x24422),
    PARSE(rix_agents_parse_aging_req_msg_payld, rix_agents_aging_req_msg_t, rix_agents_aging_req_msg, 0x24422),
    PARSE(rix_agents_parse_uufb_rsp_msg_payld, rix_agents_uufb_rsp_msg_t, rix_agents_uufb_rsp_msg, 0x24439),
    PARSE(rix_agents_parse_uufb_req_msg_payld, rix_agents_uufb_req_msg_t, rix_agents_uufb_req_msg, 0x24439),
    PARSE(rix_agents_parse_get_mac_rsp_msg_payld, rix_agents_get_mac_rsp_msg_t, rix_agents_get_mac_rsp_msg, 0x24428),
    PARSE(rix_agents_parse_get_mac_req_msg_payld, rix_agents_get_mac_req_msg_t, rix_agents_get_mac_req_msg, 0x24428),
    PARSE(rix_agents_parse_static_mac_rsp_payld, rix_agents_static_mac_rsp_payld_t, rix_agents_static_mac_rsp_payld, 0x24412),
    PARSE(rix_agents_parse_static_mac_req_payld, rix_agents_static_mac_req_payld_t, rix_agents_static_mac_req_payld, 0x24412),
    PARSE(rix_agents_parse_smlist_cfg_dnld_rsp_payld, rix_agents_smlist_cfg_dnld_rsp_msg_t, rix_agents_smlist_cfg_dnld_rsp_msg, 0x24413),
    PARSE(rix_agents_parse_smlist_cfg_dnld_req_payld, rix_agents_smlist_cfg_dnld_req_msg_t, rix_agents_smlist_cfg_dnld_req_msg, 0x24413),
    PARSE(rix_agents_parse_set_cbl_rsp_payld, rix_agents_set_cbl_rsp_payld_t, rix_agents_set_cbl_rsp_payld, 0x2440B, 0x2441E),
    PARSE(rix_agents_parse_set_cbl_req_payld, rix_agents_set_cbl_req_payld_t, rix_agents_set_cbl_req_payld, 0x2440B, 0x2441E),
    };
    return rows;
}

struct BuildRow {
    const char *name;
    bytes (*build_and_decode)(bytes *again);   // the array, and its decode encoded again
};

#define BUILD(OP, T, P)                                                                              \
    BuildRow{#OP, [](bytes *again) {                                                                 \
                 std::vector<uint8_t> rec(sizeof(T), 0);                                             \
                 uint8_t *a = nullptr;                                                               \
                 uint32_t len = 0;                                                                   \
                 EXPECT_EQ(0u, OP(reinterpret_cast<const T *>(rec.data()), &a, &len));               \
                 if (a == nullptr) return bytes{};                                                   \
                 bytes out(a, a + len);                                                              \
                 rix_agents_free_msg_data(a);                                                        \
                 T *d = nullptr;                                                                     \
                 EXPECT_EQ(0u, P##_to_struct(&d, out.data(), int32_t(out.size()), 0));               \
                 if (d != nullptr) {                                                                 \
                     *again = encode_with(P##_to_tlv, *d);                                           \
                     release<T>(d);                                                                  \
                 }                                                                                   \
                 return out;                                                                         \
             }}

const std::vector<BuildRow> &build_rows()
{
    static const std::vector<BuildRow> rows = {
    BUILD(rix_agents_build_evb_stn_ecp_sess_data, rix_agents_evb_stn_ecp_sess_data_t, rix_agents_evb_stn_ecp_sess_data),
    BUILD(rix_agents_build_evb_stn_vsi_info_data, rix_agents_evb_stn_vsi_info_data_t, rix_agents_evb_stn_vsi_info_data),
    BUILD(rix_agents_build_evb_stn_cmd_data, rix_agents_evb_stn_cmd_data_t, rix_agents_evb_stn_cmd_data),
    BUILD(rix_agents_build_evb_stn_config_params_data, rix_agents_evb_stn_config_params_data_t, rix_agents_evb_stn_config_params_data),
    BUILD(rix_agents_build_vff_config_data, rix_agents_vff_config_data_t, rix_agents_vff_config_data),
    BUILD(rix_agents_build_sm_update_pp_conf_req_payld, rix_agents_dpa_profile_update_info_t, rix_agents_dpa_profile_update_info),
    BUILD(rix_agents_build_set_bootvars_req_payld, rix_agents_set_bootvars_req_t, rix_agents_set_bootvars_req),
    BUILD(rix_agents_build_hamgr_conf_status_payld, rix_agents_hamgr_conf_status_payld_t, rix_agents_hamgr_conf_status_payld),
    BUILD(rix_agents_build_hamgr_node_info_conf_lp_req_payld, rix_agents_hamgr_node_info_conf_lp_t, rix_agents_hamgr_node_info_conf_lp),
    BUILD(rix_agents_build_hamgr_node_info_conf_req_payld, rix_agents_hamgr_node_info_conf_t, rix_agents_hamgr_node_info_conf),
    BUILD(rix_agents_build_swbd_version_publish_pld, rix_agents_swbd_version_publish_pld_t, rix_agents_swbd_version_publish_pld),
    BUILD(rix_agents_build_get_swbd_info_req, rix_agents_get_swbd_info_req_t, rix_agents_get_swbd_info_req),
    BUILD(rix_agents_build_swbd_clear_stale_entries_notify_pld, rix_agents_swbd_clear_stale_entries_notify_t, rix_agents_swbd_clear_stale_entries_notify),
    BUILD(rix_agents_build_mac_update_rsp, rix_agents_mac_update_rsp_t, rix_agents_mac_update_rsp),
    BUILD(rix_agents_build_mac_update, rix_agents_mac_update_t, rix_agents_mac_update),
    BUILD(rix_agents_build_swbd_vtep_update_rsp_payld, rix_agents_swbd_vtep_update_rsp_t, rix_agents_swbd_vtep_update_rsp),
    BUILD(rix_agents_build_swbd_vtep_update_req_payld, rix_agents_swbd_vtep_update_req_t, rix_agents_swbd_vtep_update_req),
    BUILD(rix_agents_build_vtep_info_update_rsp_payld, rix_agents_vtep_info_update_rsp_t, rix_agents_vtep_info_update_rsp),
    BUILD(rix_agents_build_vtep_info_update_payld, rix_agents_vtep_info_update_t, rix_agents_vtep_info_update),
    BUILD(rix_agents_build_lacp_get_info_rsp, rix_agents_lacp_get_info_rsp_t, rix_agents_lacp_get_info_rsp),
    BUILD(rix_agents_build_lacp_clear_counters_rsp, rix_agents_lacp_clear_counters_rsp_t, rix_agents_lacp_clear_counters_rsp),
    BUILD(rix_agents_build_get_lacp_channel_info_rsp, rix_agents_get_lacp_channel_info_rsp_t, rix_agents_get_lacp_channel_info_rsp),
    BUILD(rix_agents_build_get_lacp_eth_info_rsp, rix_agents_get_lacp_eth_info_rsp_t, rix_agents_get_lacp_eth_info_rsp),
    BUILD(rix_agents_build_get_lacp_info_req, rix_agents_get_lacp_info_req_t, rix_agents_get_lacp_info_req),
    BUILD(rix_agents_build_channel_config_notif, rix_agents_channel_config_notif_t, rix_agents_channel_config_notif),
    BUILD(rix_agents_build_lacp_tx_hw_en_req, rix_agents_lacp_tx_hw_en_req_t, rix_agents_lacp_tx_hw_en_req),
    BUILD(rix_agents_build_lacp_rx_hw_en_req, rix_agents_lacp_rx_hw_en_req_t, rix_agents_lacp_rx_hw_en_req),
    BUILD(rix_agents_build_lacp_proto_up_req, rix_agents_lacp_proto_up_req_t, rix_agents_lacp_proto_up_req),
    BUILD(rix_agents_build_lacp_rx_hw_en_rsp, rix_agents_lacp_rx_hw_en_rsp_t, rix_agents_lacp_rx_hw_en_rsp),
    BUILD(rix_agents_build_lacp_proto_up_rsp, rix_agents_lacp_proto_up_rsp_t, rix_agents_lacp_proto_up_rsp),
    BUILD(rix_agents_build_lacp_state_change, rix_agents_lacp_state_change_t, rix_agents_lacp_state_change),
    BUILD(rix_agents_build_pvlan_assoc_req_payld, rix_agents_pvlan_assoc_req_payld_t, rix_agents_pvlan_assoc_req_payld),
    BUILD(rix_agents_build_port_cmd_payld, rix_agents_port_cmd_payld_t, rix_agents_port_cmd_payld),
    BUILD(rix_agents_build_snoop_v4_group_req_payld, rix_agents_snoop_v4_group_payld_t, rix_agents_snoop_v4_group_payld),
    BUILD(rix_agents_build_snoop_config_req_payld, rix_agents_snoop_config_payld_t, rix_agents_snoop_config_payld),
    BUILD(rix_agents_build_hulvey_modv_req, rix_agents_hulvey_modv_req_t, rix_agents_hulvey_modv_req),
    BUILD(rix_agents_build_hulvey_fabv_req, rix_agents_hulvey_fabv_req_t, rix_agents_hulvey_fabv_req),
    BUILD(rix_agents_build_seg_bd_config_req_payld, rix_agents_seg_bd_config_payld_t, rix_agents_seg_bd_config_payld),
    BUILD(rix_agents_build_bd_config_req_payld, rix_agents_bd_config_payld_t, rix_agents_bd_config_payld),
    BUILD(rix_agents_build_vlan_vxlan_mapping_config_req_payld, rix_agents_vlan_vxlan_mapping_config_payld_t, rix_agents_vlan_vxlan_mapping_config_payld),
    BUILD(rix_agents_build_mod_pc_memb_req_payld, rix_agents_mod_pc_memb_payld_t, rix_agents_mod_pc_memb_payld),
    BUILD(rix_agents_build_flush_mac_rsp_msg_payld, rix_agents_flush_mac_rsp_msg_t, rix_agents_flush_mac_rsp_msg),
    BUILD(rix_agents_build_flush_mac_req_msg_payld, rix_agents_flush_mac_req_msg_t, rix_agents_flush_mac_req_msg),
    BUILD(rix_agents_build_aging_rsp_msg_payld, rix_agents_aging_rsp_msg_t, rix_agents_aging_rsp_msg),
    BUILD(rix_agents_build_aging_req_msg_payld, rix_agents_aging_req_msg_t, rix_agents_aging_req_msg),
    BUILD(rix_agents_build_uufb_rsp_msg_payld, rix_agents_uufb_rsp_msg_t, rix_agents_uufb_rsp_msg),
    BUILD(rix_agents_build_uufb_req_msg_payld, rix_agents_uufb_req_msg_t, rix_agents_uufb_req_msg),
    BUILD(rix_agents_build_get_mac_rsp_msg_payld, rix_agents_get_mac_rsp_msg_t, rix_agents_get_mac_rsp_msg),
    BUILD(rix_agents_build_get_mac_req_msg_payld, rix_agents_get_mac_req_msg_t, rix_agents_get_mac_req_msg),
    BUILD(rix_agents_build_static_mac_rsp_payld, rix_agents_static_mac_rsp_payld_t, rix_agents_static_mac_rsp_payld),
    BUILD(rix_agents_build_static_mac_req_payld, rix_agents_static_mac_req_payld_t, rix_agents_static_mac_req_payld),
    BUILD(rix_agents_build_smlist_cfg_dnld_rsp_payld, rix_agents_smlist_cfg_dnld_rsp_msg_t, rix_agents_smlist_cfg_dnld_rsp_msg),
    BUILD(rix_agents_build_smlist_cfg_dnld_req_payld, rix_agents_smlist_cfg_dnld_req_msg_t, rix_agents_smlist_cfg_dnld_req_msg),
    BUILD(rix_agents_build_set_cbl_rsp_payld, rix_agents_set_cbl_rsp_payld_t, rix_agents_set_cbl_rsp_payld),
    BUILD(rix_agents_build_set_cbl_req_payld, rix_agents_set_cbl_req_payld_t, rix_agents_set_cbl_req_payld),
    };
    return rows;
}

class MsgOps : public CodecTest {};

TEST_F(MsgOps, EveryParseOperationChecksItsOpcodesAndDecodes)
{
    void *const untouched = reinterpret_cast<void *>(uintptr_t(0x5a5a));
    for (const ParseRow &row : parse_rows()) {
        SCOPED_TRACE(row.name);
        const bytes payload = row.sample();
        ASSERT_FALSE(payload.empty());
        std::vector<uint32_t> good = row.opcodes;
        if (good.empty()) good = {0x12345, 0x2444D, 0};   // any opcode
        for (uint32_t opc : good) {
            SCOPED_TRACE(opc);
            fake_msg m(opc, payload);
            uint32_t size = 0;
            void *rec = nullptr;
            EXPECT_EQ(0u, row.parse(&m.msg, &size, &rec));
            EXPECT_NE(nullptr, rec);
            EXPECT_GT(size, 0u);
            if (rec != nullptr) row.release(rec);
        }
        if (!row.opcodes.empty()) {
            // A foreign opcode (0x24449 is not among those of the MAC update).
            uint32_t foreign = 0x24449;
            for (uint32_t o : row.opcodes)
                if (o == foreign) foreign = 0x2444E;
            fake_msg m(foreign, payload);
            uint32_t size = 77;
            void *rec = untouched;
            EXPECT_EQ(RIX_AGENTS_PARSE_REFUSED, row.parse(&m.msg, &size, &rec));
            EXPECT_EQ(77u, size);
            EXPECT_EQ(untouched, rec);
        }
        fake_msg empty(good[0], {});
        uint32_t size = 77;
        void *rec = untouched;
        EXPECT_EQ(RIX_AGENTS_PARSE_REFUSED, row.parse(&empty.msg, &size, &rec));
        EXPECT_EQ(untouched, rec);
        EXPECT_EQ(77u, size);
    }
}

TEST_F(MsgOps, EveryBuildDecodesBack)
{
    for (const BuildRow &row : build_rows()) {
        SCOPED_TRACE(row.name);
        bytes again;
        bytes a = row.build_and_decode(&again);
        EXPECT_GE(a.size(), 4u);
        EXPECT_EQ(a, again);
    }
}


TEST_F(MsgOps, TracesAndAlternativeNamesPrintTheirLines)
{
    rix_agents_uufb_req_msg_t req{7, 1};
    rix_agents_uufb_rsp_msg_t rsp{7, 0};
    rix_agents_pvlan_assoc_req_payld_t pv{};
    rix_agents_dyn_sec_mac_aged_notif_t aged{};
    aged.if_index = 0x1a000001;
    testing::internal::CaptureStdout();
    uint8_t *a = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, rix_agents_build_uufb_req_msg_payld(&req, &a, &len));
    fake_msg m1(0x24439, bytes(a, a + len));
    rix_agents_free_msg_data(a);
    ASSERT_EQ(0u, rix_agents_build_uufb_rsp_msg_payld(&rsp, &a, &len));
    fake_msg m2(0x24439, bytes(a, a + len));
    rix_agents_free_msg_data(a);
    uint32_t size = 0;
    rix_agents_uufb_req_msg_t *dreq = nullptr;
    rix_agents_uufb_rsp_msg_t *drsp = nullptr;
    EXPECT_EQ(0u, rix_agents_parse_uufb_req_msg_payld(&m1.msg, &size, &dreq));
    EXPECT_EQ(0u, rix_agents_parse_uufb_rsp_msg_payld(&m2.msg, &size, &drsp));
    own(dreq);
    own(drsp);
    ASSERT_EQ(0u, rix_agents_build_pvlan_assoc_req_payld(&pv, &a, &len));
    rix_agents_free_msg_data(a);
    uint32_t alloc = 0, used = 0;
    a = nullptr;
    ASSERT_EQ(0u, rix_agents_dyn_sec_mac_aged_notif_struct_to_tlv(&aged, &a, &alloc, 0, &used, 0));
    EXPECT_EQ(rix_agents_dyn_sec_mac_aged_notif_get_tlv_sz(&aged), rix_agents_dyn_sec_mac_aged_notif_get_tlv_size(&aged));
    rix_agents_dyn_sec_mac_aged_notif_t *back = nullptr;
    EXPECT_EQ(0u, rix_agents_dyn_sec_mac_aged_notif_tlv_to_struct(&back, a, int32_t(used), 0));
    own(back);
    rix_agents_free_msg_data(a);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0x1a000001u, back->if_index);
    for (const char *line :
         {"Inside rix_agents_build_uufb_req_msg_payld\n", "Inside rix_agents_build_uufb_rsp_msg_payld\n",
          "Inside rix_agents_parse_uufb_req_msg_payld\n", "Inside rix_agents_parse_uufb_rsp_msg_payld\n",
          "rix_agents_build_pvlan_assoc_req_payld()\nrix_agents_build_pvlan_assoc_req_payld() return 0\n",
          "inside rix_agents_dyn_sec_mac_aged_notif_struct_to_tlv\n",
          "inside rix_agents_dyn_sec_mac_aged_notif_tlv_to_struct\n",
          "inside rix_agents_dyn_sec_mac_aged_notif_get_tlv_size\n"})
        EXPECT_NE(std::string::npos, out.find(line)) << line << "in:\n" << out;
}

// ---- Records that own lists, built in the agent heap ----

template <class T>
T *heap_record(size_t size)
{
    void *p = kr_heap_alloc(kr_agent_heap, uint32_t(size));
    std::memset(p, 0, size);
    return static_cast<T *>(p);
}

rix_agents_ip_list_t *ip_list(uint32_t n, uint32_t seed)
{
    auto *l = heap_record<rix_agents_ip_list_t>(4 + n * sizeof(inet_addr_t));
    l->ip_count = n;
    for (uint32_t i = 0; i < n; i++) {
        l->ip[i].af = 1;
        uint32_t v = 0x0A000000 + seed * 16 + i;
        std::memcpy(l->ip[i].a, &v, 4);
    }
    return l;
}

rix_agents_mac_list_t *mac_list(uint32_t n, uint32_t seed)
{
    auto *l = heap_record<rix_agents_mac_list_t>(4 + n * sizeof(rix_agents_mac_entry_t));
    l->mac_count = n;
    for (uint32_t i = 0; i < n; i++) {
        rix_agents_mac_entry_t &e = l->mac_entry[i];
        e.op = 1;
        e.if_index = 0x1a000000 + seed * 16 + i;
        e.mac[5] = uint8_t(seed * 16 + i);
        e.vtep_addr.af = 1;
        e.vm_ip_list = ip_list(1 + i % 2, seed * 16 + i);
        e.module = 3;
    }
    return l;
}

// An update with a cookie and 'room' bridge domains, each with a MAC list;
// its count field says 'count'.
rix_agents_mac_update_t *mac_update(uint32_t count, uint32_t room)
{
    auto *u = heap_record<rix_agents_mac_update_t>(sizeof(rix_agents_mac_update_t) +
                                                   room * sizeof(rix_agents_swbd_mac_list_t));
    u->msg_type = 2;
    u->rr_token = 0x77;
    u->cookie_type = 1;
    u->cookie_len = sizeof(rix_agents_dov_mac_cookie_t);
    auto *c = heap_record<rix_agents_dov_mac_cookie_t>(sizeof(rix_agents_dov_mac_cookie_t));
    c->swbd = 4096;
    c->mac[0] = 0x02;
    u->cookie = c;
    u->swbd_count = count;
    for (uint32_t i = 0; i < room; i++) {
        u->swbd_mac_list[i].swbd = 4096 + i;
        u->swbd_mac_list[i].mac_version = 10 + i;
        u->swbd_mac_list[i].mac_list = mac_list(2 + i, i);
    }
    return u;
}

rix_agents_mac_update_rsp_t *mac_update_rsp(uint32_t count, uint32_t room)
{
    auto *u = heap_record<rix_agents_mac_update_rsp_t>(sizeof(rix_agents_mac_update_rsp_t) +
                                                       room * sizeof(rix_agents_swbd_mac_list_rsp_t));
    u->rr_token = 0x78;
    u->cookie_type = 2;
    u->cookie_len = sizeof(rix_agents_rix_mac_cookie_t);
    u->cookie = heap_record<rix_agents_rix_mac_cookie_t>(sizeof(rix_agents_rix_mac_cookie_t));
    u->swbd_count = count;
    for (uint32_t i = 0; i < room; i++) {
        u->swbd_mac_list[i].swbd = 4096 + i;
        auto *l = heap_record<rix_agents_mac_list_rsp_t>(4 + 2 * sizeof(rix_agents_mac_entry_rsp_t));
        l->mac_count = 2;
        l->mac_entry[1].status = 5;
        u->swbd_mac_list[i].mac_list = l;
    }
    return u;
}

rix_agents_swbd_vtep_update_req_t *vtep_update(uint32_t count, uint32_t room)
{
    auto *u = heap_record<rix_agents_swbd_vtep_update_req_t>(sizeof(rix_agents_swbd_vtep_update_req_t) +
                                                             room * sizeof(rix_agents_swbd_vtep_list_update_t));
    u->rr_token = 0x79;
    u->swbd_count = count;
    for (uint32_t i = 0; i < room; i++) {
        u->swbd_vtep_list[i].swbd = 4096 + i;
        auto *l = heap_record<rix_agents_vtep_list_t>(4 + 3 * sizeof(rix_agents_vtep_t));
        l->vtep_count = 3;
        u->swbd_vtep_list[i].vtep_list = l;
    }
    return u;
}

// The blocks the elements of a record own, for the cases whose free leaves
// them (freed here at the end).
struct owned_by_elements {
    std::vector<void *> lists;
    void free_all(tlvu_table_t *list_table)
    {
        for (void *l : lists) test_release::release(list_table, l);
    }
};

struct FreeCase {
    const char *name;
    // A record with 'room' elements and the count 'count', and the lists its
    // elements own.
    void *(*make)(uint32_t count, uint32_t room, owned_by_elements *lists);
    void (*free)(void *record);
    tlvu_table_t *list_table;
    uint32_t record_blocks;   // the record and its cookie
};

const FreeCase free_cases[] = {
    {"rix_agents_free_mac_update",
     [](uint32_t count, uint32_t room, owned_by_elements *o) -> void * {
         auto *u = mac_update(count, room);
         for (uint32_t i = 0; i < room; i++) o->lists.push_back(u->swbd_mac_list[i].mac_list);
         return u;
     },
     [](void *r) { rix_agents_free_mac_update(static_cast<rix_agents_mac_update_t *>(r)); },
     rix_agents_mac_list_tbl, 2},
    {"rix_agents_free_mac_update_rsp",
     [](uint32_t count, uint32_t room, owned_by_elements *o) -> void * {
         auto *u = mac_update_rsp(count, room);
         for (uint32_t i = 0; i < room; i++) o->lists.push_back(u->swbd_mac_list[i].mac_list);
         return u;
     },
     [](void *r) { rix_agents_free_mac_update_rsp(static_cast<rix_agents_mac_update_rsp_t *>(r)); },
     rix_agents_mac_list_rsp_tbl, 2},
    {"rix_agents_free_swbd_vtep_update_req_payld",
     [](uint32_t count, uint32_t room, owned_by_elements *o) -> void * {
         auto *u = vtep_update(count, room);
         for (uint32_t i = 0; i < room; i++) o->lists.push_back(u->swbd_vtep_list[i].vtep_list);
         return u;
     },
     [](void *r) { rix_agents_free_swbd_vtep_update_req_payld(static_cast<rix_agents_swbd_vtep_update_req_t *>(r)); },
     rix_agents_vtep_list_tbl, 1},
};

TEST_F(MsgOps, FreeOperationsReleaseWhatTheCountsNameWithinTheBlock)
{
    for (const FreeCase &c : free_cases) {
        SCOPED_TRACE(c.name);
        const uint32_t base = kr_agent_heap->objects;
        {
            SCOPED_TRACE("three elements");
            owned_by_elements o;
            c.free(c.make(3, 3, &o));
            EXPECT_EQ(base, kr_agent_heap->objects) << "every block released";
        }
        {
            SCOPED_TRACE("count 0: only the cookie and the record");
            owned_by_elements o;
            void *r = c.make(0, 2, &o);
            const uint32_t made = kr_agent_heap->objects - base;
            c.free(r);
            EXPECT_EQ(made - c.record_blocks, kr_agent_heap->objects - base);
            o.free_all(c.list_table);
            EXPECT_EQ(base, kr_agent_heap->objects);
        }
        {
            // A count beyond the elements the block holds: those held are
            // released, nothing past the block is read (ASan).
            SCOPED_TRACE("count 9 in a block of 2");
            owned_by_elements o;
            c.free(c.make(9, 2, &o));
            EXPECT_EQ(base, kr_agent_heap->objects);
        }
    }
}

TEST_F(MsgOps, NullRecordsAreLeftAlone)
{
    const uint64_t null_frees = kr_agent_heap->null_frees;
    rix_agents_free_swbd_version_plublish_pld(nullptr);
    rix_agents_free_get_swbd_info_req(nullptr);
    rix_agents_free_swbd_clear_stale_entries_notify_pld(nullptr);
    rix_agents_free_mac_update(nullptr);
    rix_agents_free_mac_update_rsp(nullptr);
    rix_agents_free_swbd_vtep_update_req_payld(nullptr);
    EXPECT_EQ(null_frees, kr_agent_heap->null_frees);
}

// The update travels and its decode owns fresh lists, which the free
// operation releases.
TEST_F(MsgOps, MacUpdateParsedWithItsListsAndFreed)
{
    const uint32_t base = kr_agent_heap->objects;
    rix_agents_mac_update_t *u = mac_update(3, 3);
    uint32_t want = 0;
    EXPECT_EQ(0u, rix_agents_build_mac_update_get_tlv_sz(u, &want));
    uint8_t *a = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, rix_agents_build_mac_update(u, &a, &len));
    EXPECT_EQ(want, len);
    fake_msg m(0x24450, bytes(a, a + len));
    rix_agents_free_msg_data(a);
    rix_agents_free_mac_update(u);
    ASSERT_EQ(base, kr_agent_heap->objects);

    uint32_t size = 0;
    rix_agents_mac_update_t *d = nullptr;
    ASSERT_EQ(0u, rix_agents_parse_mac_update(&m.msg, &size, &d));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(sizeof(rix_agents_mac_update_t) + 3 * sizeof(rix_agents_swbd_mac_list_t), size);
    ASSERT_EQ(3u, d->swbd_count);
    auto *c = static_cast<rix_agents_dov_mac_cookie_t *>(d->cookie);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(4096u, c->swbd);
    rix_agents_mac_list_t *l = d->swbd_mac_list[2].mac_list;
    ASSERT_NE(nullptr, l);
    ASSERT_EQ(4u, l->mac_count);
    ASSERT_NE(nullptr, l->mac_entry[3].vm_ip_list);
    EXPECT_EQ(2u, l->mac_entry[3].vm_ip_list->ip_count);
    // Cookie, record, 3 MAC lists of 2, 3 and 4 entries with one IP list each.
    EXPECT_EQ(2u + 3 + 9, kr_agent_heap->objects - base);
    rix_agents_free_mac_update(d);
    EXPECT_EQ(base, kr_agent_heap->objects);
}

// Sets the value of the first 32-bit-header TLV of 'type' in a 32-bit array.
void set_tlv32_u32(bytes *a, uint32_t type, uint32_t v)
{
    size_t pos = 4;
    while (pos + 8 <= a->size()) {
        uint32_t t = kr_get_be32(a->data() + pos), l = kr_get_be32(a->data() + pos + 4);
        if (t == type && l == 4) {
            kr_put_be32(a->data() + pos + 8, v);
            return;
        }
        pos += 8 + l;
    }
    ADD_FAILURE() << "no TLV " << type;
}

// A decode that fails after it built lists hands back no record and leaves
// nothing in the heap.
TEST_F(MsgOps, FailedParseReleasesItsPartialRecord)
{
    const uint32_t base = kr_agent_heap->objects;
    rix_agents_mac_update_t *u = mac_update(1, 1);
    uint8_t *a = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, rix_agents_build_mac_update(u, &a, &len));
    bytes arr(a, a + len);
    rix_agents_free_msg_data(a);
    rix_agents_free_mac_update(u);
    set_tlv32_u32(&arr, 182, 2);   // two bridge domains claimed, one sent
    fake_msg m(0x2444D, arr);
    uint32_t size = 0;
    rix_agents_mac_update_t *d = reinterpret_cast<rix_agents_mac_update_t *>(uintptr_t(0x5a5a));
    EXPECT_EQ(TLVU_E_TRUNCATED, rix_agents_parse_mac_update(&m.msg, &size, &d));
    EXPECT_EQ(nullptr, d);
    EXPECT_EQ(base, kr_agent_heap->objects);
}

// A payload whose TLVs run past its length is refused before anything is
// allocated, like an empty one.
TEST_F(MsgOps, PayloadRunningPastItsLengthIsRefused)
{
    rix_agents_uufb_req_msg_t req{7, 1};
    bytes small = encode_with(rix_agents_uufb_req_msg_to_tlv, req);
    rix_agents_mac_update_t *u = mac_update(1, 1);
    uint8_t *a = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0u, rix_agents_build_mac_update(u, &a, &len));
    bytes big(a, a + len);
    rix_agents_free_msg_data(a);
    rix_agents_free_mac_update(u);
    const uint32_t base = kr_agent_heap->objects;
    struct Case {
        const char *name;
        bytes payload;
    } cases[] = {{"last TLV cut", bytes(big.begin(), big.end() - 1)},
                 {"count word only", bytes(big.begin(), big.begin() + 4)},
                 {"three bytes", {0, 0, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_msg m(0x2444E, c.payload);
        uint32_t size = 77;
        rix_agents_mac_update_t *d = nullptr;
        EXPECT_EQ(RIX_AGENTS_PARSE_REFUSED, rix_agents_parse_mac_update(&m.msg, &size, &d));
        EXPECT_EQ(nullptr, d);
        EXPECT_EQ(77u, size);
        EXPECT_EQ(base, kr_agent_heap->objects);
    }
    fake_msg m(0x24439, bytes(small.begin(), small.end() - 2));
    uint32_t size = 0;
    rix_agents_uufb_req_msg_t *d = nullptr;
    EXPECT_EQ(RIX_AGENTS_PARSE_REFUSED, rix_agents_parse_uufb_req_msg_payld(&m.msg, &size, &d));
    EXPECT_EQ(nullptr, d);
}

}   // namespace
