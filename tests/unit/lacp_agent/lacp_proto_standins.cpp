// Stand-ins of the protocol and the port utilities for the tests of the
// state machine, the timers and the database (lacp_agent_test): the actions
// and the timers reach these instead (linked in with --wrap, by the
// functions' C++ names), so that each action is seen through the calls it
// makes. Each records its call through the stand-in hook (the port's
// LTL, or the channel's number, first) and answers what the hook answers;
// unset, the protocol's own stand-in answer. The protocol itself is tested
// on a running host (lacp_proto_test).
#include <cstdint>

#include "kr_lacp_proto.h"
#include "kr_lacp_utils.h"
#include "lacp_env.h"

namespace {

uint32_t ltl_of(const kr_lacp_port_t *p) { return p != nullptr ? p->ltl : 0; }
uint32_t no_of(const kr_lacp_channel_t *c) { return c != nullptr ? c->channel_no : KR_LACP_NO_CHANNEL; }

template <typename... A>
int seen(const char *fn, int answer, A... a)
{
    const uint32_t args[sizeof...(A) + 1] = {static_cast<uint32_t>(a)..., 0};
    return lacp_env::standin_hook != nullptr ? lacp_env::standin_hook(fn, args, sizeof...(A), answer) : answer;
}

}  // namespace

#define PORT_CALL(name, mangled)                                                             \
    int __wrap_##mangled(kr_lacp_port_t *p) { return seen("kr_lacp_proto_" #name, -1, ltl_of(p)); }

extern "C" {

PORT_CALL(proc_pdu, _Z22kr_lacp_proto_proc_pduP14kr_lacp_port_t)
PORT_CALL(bring_port_down, _Z29kr_lacp_proto_bring_port_downP14kr_lacp_port_t)
PORT_CALL(record_expiry, _Z27kr_lacp_proto_record_expiryP14kr_lacp_port_t)
PORT_CALL(transmit_pdu, _Z26kr_lacp_proto_transmit_pduP14kr_lacp_port_t)
PORT_CALL(set_suspend_params, _Z32kr_lacp_proto_set_suspend_paramsP14kr_lacp_port_t)
PORT_CALL(set_detached_params, _Z33kr_lacp_proto_set_detached_paramsP14kr_lacp_port_t)
PORT_CALL(set_attached_params, _Z33kr_lacp_proto_set_attached_paramsP14kr_lacp_port_t)
PORT_CALL(set_standby_params, _Z32kr_lacp_proto_set_standby_paramsP14kr_lacp_port_t)
PORT_CALL(set_collecting_params, _Z35kr_lacp_proto_set_collecting_paramsP14kr_lacp_port_t)
PORT_CALL(set_coll_and_dist_params, _Z38kr_lacp_proto_set_coll_and_dist_paramsP14kr_lacp_port_t)
PORT_CALL(init_pc_selection, _Z31kr_lacp_proto_init_pc_selectionP14kr_lacp_port_t)

int __wrap__Z22kr_lacp_proto_proc_selP17kr_lacp_channel_t(kr_lacp_channel_t *c)
{
    return seen("kr_lacp_proto_proc_sel", -1, no_of(c));
}

// The selection still changes, as clearing a port relies on it.
int __wrap__Z21kr_lacp_proto_set_selP14kr_lacp_port_tt(kr_lacp_port_t *p, uint16_t sel)
{
    if (p != nullptr) p->sel_info.curr_sel = sel;
    return seen("kr_lacp_proto_set_sel", 0, ltl_of(p), sel);
}

bool __wrap__Z36kr_lacp_proto_does_pc_match_port_lagP17kr_lacp_channel_tP14kr_lacp_port_t(kr_lacp_channel_t *c,
                                                                                         kr_lacp_port_t *p)
{
    return seen("kr_lacp_proto_does_pc_match_port_lag", 0, no_of(c), ltl_of(p)) != 0;
}

bool __wrap__Z24kr_lacp_proto_is_lag_setPK16kr_lacp_lag_id_t(const kr_lacp_lag_id_t *)
{
    return seen("kr_lacp_proto_is_lag_set", 0) != 0;
}

const char *__wrap__Z22kr_lacp_get_lag_id_strPK16kr_lacp_lag_id_t(const kr_lacp_lag_id_t *)
{
    seen("kr_lacp_get_lag_id_str", 0);
    return "";
}

int __wrap__Z23kr_lacp_utils_init_portP14kr_lacp_port_t(kr_lacp_port_t *p)
{
    return seen("kr_lacp_utils_init_port", -1, ltl_of(p));
}

void __wrap__Z25kr_lacp_utils_reinit_portP14kr_lacp_port_tP14kr_fsm_event_t(kr_lacp_port_t *p, kr_fsm_event_t *next)
{
    if (next != nullptr) *next = {};
    seen("kr_lacp_utils_reinit_port", 0, ltl_of(p));
}

int __wrap__Z30kr_lacp_utils_simulate_hw_progtP14kr_lacp_port_tP14kr_fsm_event_t(uint16_t event, kr_lacp_port_t *p,
                                                                                 kr_fsm_event_t *next)
{
    if (next != nullptr) {
        *next = {};
        next->rid = ltl_of(p);
    }
    return seen("kr_lacp_utils_simulate_hw_prog", 0, ltl_of(p), event);
}

}  // extern "C"

// The agent's own answers to the machine and the database, seen the same way.
extern "C" {

int __wrap__Z35kr_lacp_agent_send_pending_responseP12kr_fsm_txn_tj(kr_fsm_txn_t *txn, uint32_t)
{
    return seen("kr_lacp_agent_send_pending_response", -1, txn != nullptr ? txn->rid : 0,
                txn != nullptr ? txn->event : 0);
}

int __wrap__Z24kr_lacp_agent_set_configjP14kr_lacp_port_t(uint32_t clear, kr_lacp_port_t *p)
{
    return seen("kr_lacp_agent_set_config", 1, ltl_of(p), clear);
}

}  // extern "C"
