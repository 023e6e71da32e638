// Hand-written codec sets of the agent messages whose entries are of
// different sizes: a fixed header followed, in one block, by entries that
// each end in their own counted list. The TLV form is an array of the header's
// TLV array and one TLV array per entry; the operations and their arguments
// are those of the generated codec sets (kr_codec_set.h).
//
// Decoding bounds every walk by the given length (0: trust the array's own
// lengths, for arrays built in this process), clears the block, and refuses
// (no record returned) a missing or repeated header, entries before the
// header, a header or entry count that names more parts than arrived, and any
// part that fails to decode. Memory: kr_agent_heap; one kr_heap_free releases
// a decoded record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rix_agents_hulvey_codecs.h"
#include "rix_agents_igmp_codecs.h"
#include "rix_agents_lacp_codecs.h"
#include "rix_agents_port_codecs.h"

// Fabric view: the head, then num_pcs port channels.
struct __attribute__((packed)) rix_agents_hulvey_fabv_pcinfo_t {
    rix_agents_hulvey_fabv_pcinfo_data_t data;
    uint8_t entries[];   // rix_agents_hulvey_fabv_pc_pinning_info_t, end to end
};
static_assert(sizeof(rix_agents_hulvey_fabv_pcinfo_t) == 8);

// One port channel: its head, then num_sgids sub-groups.
struct __attribute__((packed)) rix_agents_hulvey_fabv_pc_pinning_info_t {
    rix_agents_hulvey_fabv_pc_pinning_info_data_t data;
    uint8_t entries[];   // rix_agents_hulvey_fabv_sgidinfo_t with their interfaces
};
static_assert(sizeof(rix_agents_hulvey_fabv_pc_pinning_info_t) == 8);

// LACP channel information reply: the head, then num_channels channels.
struct __attribute__((packed)) rix_agents_get_lacp_channel_info_rsp_t {
    rix_agents_chann_lacp_info_rsp_data_t data;
    uint8_t entries[];   // rix_agents_chann_lacp_info_t with their members
};
static_assert(sizeof(rix_agents_get_lacp_channel_info_rsp_t) == 12);

// Port command message: the head, then num_intf interface entries.
struct __attribute__((packed)) rix_agents_port_cmd_payld_t {
    rix_agents_port_cmd_data_t data;
    uint8_t entries[];   // rix_agents_port_cmd_intf_entry_t with their commands
};
static_assert(sizeof(rix_agents_port_cmd_payld_t) == 8);

// IGMP group message: the head, then num_groups groups.
struct __attribute__((packed)) rix_agents_snoop_v4_group_payld_t {
    rix_agents_snoop_data_t data;
    uint8_t entries[];   // rix_agents_snoop_v4_group_info_t with their members
};
static_assert(sizeof(rix_agents_snoop_v4_group_payld_t) == 8);

// Per-port VLAN states: the CBL word and two parts that, in a decoded record,
// live in the same block right after this head (the list part right after the
// solo part's entries).
struct __attribute__((packed)) rix_agents_set_cbl_req_payld_t {
    rix_agents_cbl_data_t data;
    rix_agents_cbl_solo_data_t *solo;
    rix_agents_cbl_list_data_t *list;
};
static_assert(sizeof(rix_agents_set_cbl_req_payld_t) == 4 + 2 * sizeof(void *));
static_assert(offsetof(rix_agents_set_cbl_req_payld_t, solo) == 4);

// Bytes of one entry as its counts give them.
uint32_t rix_agents_hulvey_fabv_sgidinfo_size(const rix_agents_hulvey_fabv_sgidinfo_t *sg);
uint32_t rix_agents_hulvey_fabv_pc_pinning_info_size(const rix_agents_hulvey_fabv_pc_pinning_info_t *pc);
uint32_t rix_agents_chann_lacp_info_size(const rix_agents_chann_lacp_info_t *ch);
uint32_t rix_agents_port_cmd_intf_entry_size(const rix_agents_port_cmd_intf_entry_t *e);
uint32_t rix_agents_snoop_v4_group_info_size(const rix_agents_snoop_v4_group_info_t *g);

#define KR_VARLIST_CODEC_SET(P, T)                                                                       \
    uint32_t P##_get_tlv_sz(const T *record);                                                            \
    uint32_t P##_to_tlv(const T *record, uint8_t **p_tlv_array, uint32_t *allocated_length,              \
                        uint32_t headroom, uint32_t *used_length, uint32_t flags);                       \
    int32_t P##_get_struct_sz(const tlv_array_t *tlv_array, int32_t tlv_len = 0);                        \
    uint32_t P##_to_struct(T **p_record, const tlv_array_t *tlv_array, int32_t tlv_len, uint32_t flags);

KR_VARLIST_CODEC_SET(rix_agents_hulvey_fabv_pcinfo, rix_agents_hulvey_fabv_pcinfo_t)
KR_VARLIST_CODEC_SET(rix_agents_hulvey_fabv_pc_pinning_info, rix_agents_hulvey_fabv_pc_pinning_info_t)
KR_VARLIST_CODEC_SET(rix_agents_get_lacp_channel_info_rsp, rix_agents_get_lacp_channel_info_rsp_t)
KR_VARLIST_CODEC_SET(rix_agents_port_cmd_payld, rix_agents_port_cmd_payld_t)
KR_VARLIST_CODEC_SET(rix_agents_snoop_v4_group_payld, rix_agents_snoop_v4_group_payld_t)
KR_VARLIST_CODEC_SET(rix_agents_set_cbl_req_payld, rix_agents_set_cbl_req_payld_t)

#undef KR_VARLIST_CODEC_SET

// Size of a port command payload whose n entries all encode like the first
// (TLV headers included). A null record leaves *size alone. Result 0.
uint32_t rix_agents_port_cmd_get_tlv_size(const rix_agents_port_cmd_payld_t *record, uint32_t *size, uint32_t n);
// Encoded size of the CBL request (0 for a null record). Result 0.
uint32_t rix_agents_cbl_req_get_tlv_sz(const rix_agents_set_cbl_req_payld_t *record, uint32_t *size);

// Codes of the fabric-view entry encoder for a failing head and sub-group.
constexpr uint32_t RIX_AGENTS_FABV_E_HEAD = 3000;
constexpr uint32_t RIX_AGENTS_FABV_E_SGID = 4000;
