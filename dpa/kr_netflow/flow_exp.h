// The flow exporter library: exporters in four configuration tables, the
// clients that register with them and the data layouts that join a client,
// a flow definition and the exporter's protocol; the registry of export
// protocols (NetFlow version 9 is the only one, flow_common.h); the transport
// that carries every completed export packet to the supervisors as MTS
// notification 55299; the exporter timers and the default conversions.
//
// Statuses are flow_status values. Error lines ("DPANF_") go out under bit
// 0x80 of kr_debug_print_misc, lifecycle lines under 0x08, detail under 0x10.
// Memory: every object comes zeroed from the agent heap; packet buffers from
// the platform packet heap.
// Locking: none; the agent's main thread only (handlers, the aging timer,
// notifications and the exporter timers all run from the select loop).
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "flow_def_alternate.h"
#include "flow_status.h"
#include "kr_platform.h"
#include "krlist.h"

struct kr_nf_dpa_mon_t;
struct kr_upacket_t;
struct flow_exp_st;
struct flow_exp_client_st;
struct flow_exp_data_layout_st;

constexpr uint32_t FLOW_EXP_TABLES = 4;
constexpr uint32_t FLOW_EXP_NAME_SIZE = 41;
constexpr uint32_t FLOW_EXP_DESC_SIZE = 81;

// ---- Timers --------------------------------------------------------------------------------

// The platform's timers take at most 2^31 - 1 microseconds (about 2147 s);
// a longer interval (a template resend time of up to 2^32 - 1 seconds) runs
// as a chain of one-shot parts of at most FLOW_EXP_TIMER_PART_US, and the
// callback runs once the whole interval has passed.
constexpr uint64_t FLOW_EXP_TIMER_PART_US = 2000000000u;
struct flow_exp_timer_st {
    kr_list_element_t element;
    uint64_t interval;       // microseconds
    void *arg;
    kr_timer_cb_t callback;
    kr_timer_handle_t timer; // null while stopped
    uint64_t left;           // of a long interval: still to run after the part running now
    uint32_t periodic;
};

void flow_exp_timers_init(void);
void flow_exp_timers_exit(void);
// Stopped at creation: 0; 1 without memory.
flow_status flow_exp_timer_create(flow_exp_timer_st **timer, kr_timer_cb_t callback, void *arg, uint64_t interval);
// Periodic; a running timer is cancelled first with a warning. 0; 2 without a timer.
flow_status flow_exp_timer_start(flow_exp_timer_st *timer);
flow_status flow_exp_timer_start_aperiodic(flow_exp_timer_st *timer);
void flow_exp_timer_stop(flow_exp_timer_st *timer);
void flow_exp_timer_stop_from_timeout(flow_exp_timer_st *timer);
// Stops, stores the interval, starts periodic: that status; 2 without a
// timer or for 0 (nothing changes).
flow_status flow_exp_timer_adjust_time(flow_exp_timer_st *timer, uint64_t interval);
void flow_exp_timer_delete(flow_exp_timer_st **timer);

// ---- Default conversions ------------------------------------------------------------------

flow_status flow_convert_default_init(void);
flow_status flow_convert_default_exit(void);
flow_status flow_convert_default_check(uint32_t field, struct flow_convert_action_list_st *list, flow_def_st *src,
                                       flow_def_st *dst);
flow_status flow_convert_time_check(uint32_t field, struct flow_convert_action_list_st *list, flow_def_st *src,
                                    flow_def_st *dst);
void flow_convert_uptime_to_abs(uint32_t uptime, uint64_t *absolute);
void flow_convert_abs_to_uptime(uint64_t absolute, uint32_t *uptime);

// ---- Transport -----------------------------------------------------------------------------

constexpr uint32_t FLOW_EXP_MTS_OPCODE = 55299;
constexpr uint32_t FLOW_EXP_MAX_ENCAP = 150;
constexpr uint32_t FLOW_EXP_OUTCOMES = 13;
enum : uint32_t { FLOW_EXP_SENT = 0, FLOW_EXP_NO_REASON = 10, FLOW_EXP_NO_DESTINATION = 12 };

struct flow_exp_transport_ft_st {
    const char *name;
    const char *cli_name;
    const char *cli_help;
    flow_status (*initialise)(flow_exp_st *exporter, void **priv);
    flow_status (*update)(flow_exp_st *exporter, void **priv);
    void (*cleanup)(void *priv);
    uint32_t (*get_encap_size)(void);
    flow_status (*send)(kr_upacket_t *pak, flow_exp_st *exporter, void *priv);
};

struct flow_exp_transport_layer_st {
    kr_list_element_t element;
    flow_exp_transport_ft_st ft;
};

typedef flow_status (*flow_exp_send_fn_t)(kr_upacket_t *pak, flow_exp_st *exporter, void *priv);

struct flow_exp_transport_st {
    flow_exp_st *exporter;
    flow_exp_transport_layer_st *layer;
    flow_exp_send_fn_t send;
    void *priv;
    uint64_t packets[FLOW_EXP_OUTCOMES];
    uint64_t bytes[FLOW_EXP_OUTCOMES];
    uint32_t cleared_at;
};

extern const char *const flow_exp_ipwrite_error_msgs[FLOW_EXP_OUTCOMES];
extern flow_exp_transport_layer_st *transport_layer;
extern const flow_exp_transport_ft_st flow_exp_mts_aipc_ft;

void flow_exp_transport_init(void);
void flow_exp_transport_exit(void);
flow_status flow_exp_transport_layer_create(flow_exp_transport_layer_st **out, const flow_exp_transport_ft_st *ft);
flow_status flow_exp_transport_layer_destroy(flow_exp_transport_layer_st **layer);
flow_exp_transport_layer_st *flow_exp_transport_layer_get_default(void);
flow_exp_transport_layer_st *flow_exp_transport_layer_lookup(const char *name);
flow_status flow_exp_transport_initialise(flow_exp_transport_st *block);
void flow_exp_clear_transport_stats(flow_exp_transport_st *block);
flow_status flow_exp_transport_setup(flow_exp_st *exporter);
// Takes the packet over whatever the outcome.
flow_status flow_exp_transport_send_pak(kr_upacket_t *pak, flow_exp_st *exporter);
void flow_exp_transport_close(flow_exp_transport_st *block);
flow_status flow_exp_transport_none(kr_upacket_t *pak, flow_exp_st *exporter, void *priv);
flow_status flow_exp_set_transport_layer(flow_exp_st *exporter, flow_exp_transport_layer_st *layer);

// ---- Protocols -----------------------------------------------------------------------------

struct flow_exp_protocol_config_st {
    uint32_t template_id;      // low 16 bits used
    uint32_t packet_count;
    uint32_t resend_time;      // seconds
    flow_def_st *def;
    flow_def_alternate_group_st *alts;
    kr_nf_dpa_mon_t *monitor;
    uint32_t headroom;         // the transport's encapsulation size
    uint32_t opts[2];
    flow_exp_transport_st *transport;
    uint32_t flags;
};

struct flow_exp_protocol_st {
    kr_list_element_t element;
    const char *name;
    const char *description;
    uint16_t version;
    void (*init_configuration)(flow_exp_protocol_config_st *config);
    void (*shutdown)(flow_exp_st *exporter);
    uint32_t (*walk_mandatory_fields)(uint32_t previous);
    flow_status (*is_field_supported)(uint32_t field);
    flow_status (*create_layout)(flow_exp_protocol_config_st *config, flow_exp_st *exporter, void **layout);
    flow_status (*delete_layout)(void **layout);
    flow_status (*pre_check_layout)(void *layout);
    flow_status (*send_data)(void *layout, const uint8_t *record);
    void (*show_layout)(void *layout);
    void (*show_export_ids)(void);
    void (*clear_stats)(void *layout);
    void (*get_stats)(void *layout, uint64_t *out);
    flow_status (*set_template_resend_time)(void *layout, uint32_t seconds);
};

flow_status flow_exp_protocol_register(flow_exp_protocol_st *protocol);
flow_status flow_exp_protocol_unregister(flow_exp_protocol_st *protocol);
flow_status flow_exp_protocol_lookup(const char *name, flow_exp_protocol_st **protocol);
flow_exp_protocol_st *flow_exp_get_default_protocol(void);
void flow_exp_set_default_protocol(flow_exp_protocol_st *protocol);

// ---- Exporters, clients, data layouts ------------------------------------------------------

struct flow_exp_st {
    kr_list_element_t element;
    char name[FLOW_EXP_NAME_SIZE];
    char description[FLOW_EXP_DESC_SIZE];
    uint32_t owner;
    uint32_t client_count;
    uint32_t id;
    flow_exp_transport_st transport;
    flow_exp_protocol_st *protocol;
    flow_exp_protocol_config_st config;
    kr_list_t clients;         // "Flow Exporter Client list"
};

typedef flow_status (*flow_exp_client_send_fn_t)(flow_exp_data_layout_st *layout, const uint8_t *record);

struct flow_exp_client_st {
    kr_list_element_t element;
    char name[FLOW_EXP_NAME_SIZE];
    char group[FLOW_EXP_NAME_SIZE];
    uint32_t owner;
    flow_exp_st *exporter;
    kr_list_t layouts;         // "Flow Exporter Client Layout list"
    uint64_t bytes, packets, records;
};

struct flow_exp_data_layout_st {
    kr_list_element_t element;
    uint32_t flags;
    flow_exp_client_st *client;
    flow_def_st *def;
    void *protocol_layout;
    flow_exp_st *exporter;
    flow_status (*send_data)(void *layout, const uint8_t *record);
};

// A monitor's attachment to its exporter.
struct xty_mon_exporter_st {
    flow_exp_st *exporter;
    flow_exp_client_st *client;
    flow_exp_client_send_fn_t send;
    flow_exp_data_layout_st *layout;   // or none
    flow_status activation_status;
};

extern kr_list_t flow_exp_list[FLOW_EXP_TABLES];
extern uint32_t flow_exp_current_id;
extern uint32_t flow_common_source_id;

void flow_exp_init(void);
void flow_exp_exit(void);
flow_status flow_exp_create(flow_exp_st **exporter, uint32_t owner, const char *name, uint32_t table);
flow_status flow_exp_lookup(flow_exp_st **exporter, uint32_t owner, const char *name, uint32_t table);
flow_exp_st *flow_exp_lookup_id(uint32_t id, uint32_t table);
// 1 while the exporter has a client.
uint32_t flow_exp_in_use(const flow_exp_st *exporter);
flow_status flow_exp_delete(flow_exp_st **exporter, uint32_t table);
const char *flow_exp_get_name(const flow_exp_st *exporter);
uint16_t flow_exp_get_version(const flow_exp_st *exporter);
const char *flow_exp_get_version_name(const flow_exp_st *exporter);
flow_status flow_exp_set_template_resend_time(flow_exp_st *exporter, uint32_t seconds);
void flow_exp_set_source_id(uint32_t source_id);
flow_status flow_exp_is_field_supported(const flow_exp_st *exporter, uint32_t field);
uint32_t flow_exp_walk_mandatory_field_list(const flow_exp_st *exporter, uint32_t previous);
uint32_t flow_exp_number_configured(uint32_t table);
void flow_exp_get_statistics(const flow_exp_st *exporter, uint64_t *bytes, uint64_t *packets, uint64_t *records);

flow_status flow_exp_client_register(flow_exp_client_st **client, const char *name, const char *group,
                                     flow_exp_st *exporter, flow_exp_client_send_fn_t *send, uint32_t owner);
flow_status flow_exp_client_unregister(flow_exp_client_st **client);
flow_status flow_exp_client_lookup(flow_exp_client_st **client, flow_exp_st *exporter, const char *name,
                                   const char *group);
flow_status flow_exp_create_data_layout(flow_exp_data_layout_st **layout, flow_exp_client_st *client,
                                        flow_def_st *def, uint32_t flags, uint32_t table);
flow_status flow_exp_delete_data_layout(flow_exp_data_layout_st **layout);
flow_status flow_exp_send_client_data(flow_exp_data_layout_st *layout, const uint8_t *record);
flow_exp_data_layout_st *flow_exp_layout_walk(flow_exp_st *exporter, flow_exp_data_layout_st *previous);

flow_status xty_mon_add_exporter(kr_nf_dpa_mon_t *monitor, flow_exp_st *exporter, uint32_t table);
void xty_mon_show_exporter_errors(kr_nf_dpa_mon_t *monitor, xty_mon_exporter_st *attachment);
flow_status xty_mon_remove_exporter(kr_nf_dpa_mon_t *monitor, flow_exp_st *exporter);
flow_status xty_mon_exporter_activate(kr_nf_dpa_mon_t *monitor, xty_mon_exporter_st *attachment, uint32_t table);
flow_status xty_mon_exporter_deactivate(kr_nf_dpa_mon_t *monitor, xty_mon_exporter_st *attachment);
