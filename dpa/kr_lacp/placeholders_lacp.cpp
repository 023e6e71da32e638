// The LACP agent's parts not built yet, as the state machine's actions and
// the port utilities call them: the agent's pending responses, its host
// configuration and its state notification. Each logs that it is not built,
// records its call for tests (the port's LTL first) and answers its failure
// code.
#include "krlacpagent.h"
#include "placeholders_hook.h"

namespace {

uint32_t ltl_of(const kr_lacp_port_t *p) { return p != nullptr ? p->ltl : 0; }

}  // namespace

int kr_lacp_agent_send_pending_response(kr_fsm_txn_t *txn)
{
    return kr_placeholder_call(__func__, -1, txn != nullptr ? txn->rid : 0, txn != nullptr ? txn->event : 0);
}
int kr_lacp_agent_set_config(uint32_t clear, kr_lacp_port_t *port)
{
    return kr_placeholder_call(__func__, 1, ltl_of(port), clear);
}
int kr_lacp_agent_send_state_change_notif(kr_lacp_port_t *port)
{
    return kr_placeholder_call(__func__, 0, ltl_of(port));
}
