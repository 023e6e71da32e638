// What the monitor table calls of the exporter library, which is not built
// yet: its calls are placeholders (placeholders_netflow.cpp) answering that
// the feature is unsupported, so no monitor gets an exporter.
#pragma once

#include <cstdint>

#include "flow_status.h"

struct flow_exp_st;
struct kr_nf_dpa_mon_t;

// A monitor's attachment to its exporter.
struct xty_mon_exporter_st {
    flow_exp_st *exporter;
    void *client;                  // the monitor as the exporter's client
    void *send;                    // the client's send function
    void *layout;                  // its data layout, or none
    flow_status activation_status; // of the last activation or deactivation
};

flow_status flow_exp_lookup(flow_exp_st **exporter, uint32_t owner, const char *name, uint32_t table);
flow_status flow_exp_create(flow_exp_st **exporter, uint32_t owner, const char *name, uint32_t table);
// 1 while the exporter has a client.
uint32_t flow_exp_in_use(const flow_exp_st *exporter);
flow_status flow_exp_delete(flow_exp_st **exporter, uint32_t table);
flow_status flow_exp_transport_setup(flow_exp_st *exporter);
flow_status xty_mon_add_exporter(kr_nf_dpa_mon_t *monitor, flow_exp_st *exporter, uint32_t table);
void xty_mon_show_exporter_errors(kr_nf_dpa_mon_t *monitor, xty_mon_exporter_st *attachment);
flow_status xty_mon_remove_exporter(kr_nf_dpa_mon_t *monitor, flow_exp_st *exporter);
