// NetFlow version 9: the protocol record, the field type table, the
// exporter's alternates and their conversions, and the packet builder that
// packs a monitor's aged records into export messages: a 19-byte header
// (handle, handle type, version 9, length, record count, source, template
// count) followed by RFC 3954 template and data flowsets, big-endian.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "flow_def_master.h"
#include "flow_exp.h"
#include "flow_transform.h"

struct kr_upacket_t;

constexpr uint32_t FLOW_COMMON_PAK_SIZE = 1400;
constexpr uint32_t FLOW_COMMON_HEADER = 19;
constexpr uint32_t FLOW_COMMON_MAX_RECORD = 1368;
constexpr uint32_t FLOW_COMMON_FLOWSET_HEAD = 4;
constexpr uint32_t FLOW_COMMON_ROOM_ROUNDS = 5;
constexpr uint32_t FLOW_COMMON_PAK_TIMER_US = 1000000;
constexpr uint32_t FLOW_COMMON_MAX_RESEND_INTERVAL = 1024;
constexpr uint32_t FLOW_COMMON_FIELDS = 177;
constexpr uint16_t FLOW_COMMON_VARLEN = 65535;

struct flow_common_layout_st {
    flow_exp_st *exporter;
    uint8_t *template_image;
    uint32_t template_in_pak;
    uint32_t resend_suppressed;
    flow_exp_protocol_config_st config;
    uint32_t template_length;
    flow_transform_t *transform;
    flow_def_st *export_def;
    const flow_def_field_st *var_name;   // the export record's field 130, or none
    flow_def_template_st *templ;
    kr_nf_dpa_mon_t *monitor;
    kr_upacket_t *pak;
    uint8_t *header;
    uint8_t *flowset;        // the data flowset new records extend, or none
    uint8_t *write;
    uint32_t room;
    uint32_t record_size;
    uint32_t records_in_pak;
    flow_exp_timer_st *pak_timer;
    flow_exp_timer_st *template_timer;
    uint32_t resend_interval;
    uint64_t bytes, packets, records;
};

extern uint32_t flow_common_types[FLOW_COMMON_FIELDS];
extern flow_exp_protocol_st flow_exp_v9;
extern flow_def_alternate_group_st *flow_exp_common_alts_group;

void flow_exp_v9_init(void);
void flow_exp_v9_exit(void);
void flow_exp_v9_show_export_ids(void);

flow_status flow_common_is_field_supported(uint32_t field);
void flow_common_init_configuration(flow_exp_protocol_config_st *config);
flow_status flow_common_create_layout(flow_exp_protocol_config_st *config, flow_exp_st *exporter, void **layout);
flow_status flow_common_delete_layout(void **layout);
flow_status flow_common_send_data(void *layout, const uint8_t *record);
flow_status flow_common_set_template_resend_time(void *layout, uint32_t seconds);
void flow_common_get_stats(void *layout, uint64_t *out);
void flow_common_clear_stats(void *layout);
void flow_common_show_layout(void *layout);
// Sends the packet under construction, if any, as it is.
void flow_common_flush_layout(void *layout);
void flow_common_packet_send_timeout(void *layout);
void flow_common_template_send_timeout(void *layout);

void flow_common_if_index_to_snmp_index(const uint8_t *src, uint8_t *dst);
void flow_common_copy_short_to_long(const uint8_t *src, uint8_t *dst);
