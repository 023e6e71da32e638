// The LACP agent's parts not built yet, as the state machine's actions, the
// timers and the database call them: the protocol, the selection and the
// port utilities, and the agent's pending responses and host configuration.
// Each logs that it is not built, records its call for tests (the port's
// LTL, or the channel's number, first) and answers its failure code.
#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "krlacpagent.h"
#include "placeholders_hook.h"

namespace {

uint32_t ltl_of(const kr_lacp_port_t *p) { return p != nullptr ? p->ltl : 0; }
uint32_t no_of(const kr_lacp_channel_t *c) { return c != nullptr ? c->channel_no : KR_LACP_NO_CHANNEL; }

}  // namespace

// ---- The protocol ----
int kr_lacp_proto_proc_pdu(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_bring_port_down(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_record_expiry(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_transmit_pdu(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_set_suspend_params(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_set_detached_params(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_set_attached_params(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_set_standby_params(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_set_collecting_params(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_set_coll_and_dist_params(kr_lacp_port_t *port)
{
    return kr_placeholder_call(__func__, -1, ltl_of(port));
}

// ---- Selection and LAG ids ----
int kr_lacp_proto_init_pc_selection(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
int kr_lacp_proto_proc_sel(kr_lacp_channel_t *channel) { return kr_placeholder_call(__func__, -1, no_of(channel)); }
int kr_lacp_proto_set_sel(kr_lacp_port_t *port, uint16_t sel)
{
    if (port != nullptr) port->sel_info.curr_sel = sel;
    return kr_placeholder_call(__func__, 0, ltl_of(port), sel);
}
bool kr_lacp_proto_does_pc_match_port_lag(kr_lacp_channel_t *channel, kr_lacp_port_t *port)
{
    return kr_placeholder_call(__func__, 0, no_of(channel), ltl_of(port)) != 0;
}
bool kr_lacp_proto_is_lag_set(const kr_lacp_lag_id_t *) { return kr_placeholder_call(__func__, 0) != 0; }
const char *kr_lacp_get_lag_id_str(const kr_lacp_lag_id_t *)
{
    kr_placeholder_call(__func__, 0);
    return "";
}

// ---- Port utilities ----
int kr_lacp_utils_init_port(kr_lacp_port_t *port) { return kr_placeholder_call(__func__, -1, ltl_of(port)); }
void kr_lacp_utils_reinit_port(kr_lacp_port_t *port, kr_fsm_event_t *next_event)
{
    if (next_event != nullptr) *next_event = {};
    kr_placeholder_call(__func__, 0, ltl_of(port));
}
int kr_lacp_utils_simulate_hw_prog(uint16_t event, kr_lacp_port_t *port, kr_fsm_event_t *next_event)
{
    if (next_event != nullptr) {
        *next_event = {};
        next_event->rid = ltl_of(port);
    }
    return kr_placeholder_call(__func__, 0, ltl_of(port), event);
}

// ---- The agent ----
int kr_lacp_agent_send_pending_response(kr_fsm_txn_t *txn)
{
    return kr_placeholder_call(__func__, -1, txn != nullptr ? txn->rid : 0, txn != nullptr ? txn->event : 0);
}
int kr_lacp_agent_set_config(uint32_t clear, kr_lacp_port_t *port)
{
    return kr_placeholder_call(__func__, 1, ltl_of(port), clear);
}
