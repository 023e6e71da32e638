// The flow state machines: the TCP and generic machine descriptions with
// their transition tables, the [state][event] lookup built from each at
// start, the crank that checks a machine against its connection and flow
// before applying an event, the actions, and the trace and dump texts.
//
// The machines look at no packet: the flow manager turns what it sees into
// events. The crank takes no lock; its callers hold the connection's lock.
// The descriptions and lookups are written once at start, then only read.
#include <cstdio>
#include <cstring>

#include "kr_platform.h"
#include "krheap.h"
#include "krlog.h"
#include "krsdp.h"
#include "krsdpfm.h"

// The three macros use separate debug words, so errors from the crank's checks, TCP traces and
// generic traces can be switched on independently.
#define FSM_ERR(...) KR_LOG(kr_debug_print_lanyxfsm, KR_LVL_ERROR, __VA_ARGS__)
#define FSMTCP_TRACE(...) KR_LOG(kr_debug_print_lanyxfsmtcp, KR_LVL_DEBUG, __VA_ARGS__)
#define FSMGEN_TRACE(...) KR_LOG(kr_debug_print_lanyxfsmgen, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Flow timer periods in ticks of "vns-flow-timer" (8 a second).
constexpr uint32_t TCP_OPEN_TICKS = 960;       // into and within an open connection
// At 8 ticks a second, 960 is 120 seconds, 96 is 12 seconds, 32 is 4 seconds and 16 is 2 seconds.
constexpr uint32_t TCP_TOUT_TICKS = 96;        // a state timed out into TIMEWAIT
constexpr uint32_t TCP_SYNRST_TICKS = 32;      // after a SYN or a reset
constexpr uint32_t TCP_LASTACK_TICKS = 16;     // the last acknowledgement of a close

// Generic state timeouts, milliseconds.
constexpr uint32_t GEN_TIMEOUT_MS = 4000;
// Applies to a layer 3 or 4 flow entering CLOSING through an abort; it halves the usual wait.
constexpr uint32_t GEN_ABORT_MS = 2000;

// Turns a generic state's timeout from milliseconds into flow timer ticks. A state without a
// timeout gives 0 ticks.
uint32_t gen_ticks(const vns_flowentry_t *flow, uint8_t state, uint8_t abort)
{
    // Multiplying before dividing keeps fractions of a second: 4000 ms gives 32000 / 1000 = 32
    // ticks and 2000 ms gives 16. The division rounds down, so anything under 125 ms would become
    // 0.
    return (vns_gen_get_state_timeout(flow, state, abort) * 8u) / 1000u;
}

// ---- Actions ------------------------------------------------------------------------------------------

using vns_fsm_event_p = vns_fsm_event_t *;
using vns_fsm_row_p = const vns_fsm_transition_t *;

// Leaves the event's commit flag set, so the crank still stores the row's next state. The rows
// that use this action name their own state there, so nothing changes.
int vns_fsm_NOP(vns_fsm_event_p, vns_fsm_row_p, vns_flowentry_t *, kr_packet_ctx_t *) { return 0; }

// A default row names the event that reached it, not the default event.
uint8_t applied_event(const vns_fsm_event_t *ev, const vns_fsm_transition_t *row)
{
    // The crank stores last_event before it calls the action. A SYN in ESTABLISHED, for example,
    // lands on that state's default row, yet the trace still names the SYN. Without an event or
    // machine the row's own event is used.
    return ev != nullptr && ev->fsm != nullptr ? ev->fsm->last_event : row->event;
}

// Handles an event that a TCP state has no row for. It returns 0, so the crank's caller sees no
// failure, and it starts no timer, so an unexpected event does not extend the flow's life.
int vns_tcp_common_err(vns_fsm_event_p ev, vns_fsm_row_p row, vns_flowentry_t *, kr_packet_ctx_t *)
{
    FSMTCP_TRACE("FSM ERROR: %s -%s-> %s", vns_tcpfsm_state_str[row->state],
                 vns_tcpfsm_event_str[applied_event(ev, row)], vns_tcpfsm_state_str[row->next_state]);
    return 0;
}

// The generic counterpart, used by the default rows of OPEN and CLOSING. It also returns 0 and
// leaves the flow timer as it is.
int vns_gen_common_err(vns_fsm_event_p ev, vns_fsm_row_p row, vns_flowentry_t *, kr_packet_ctx_t *)
{
    FSMGEN_TRACE("FSM ERROR: %s -%s-> %s", vns_genfsm_state_str[row->state],
                 vns_genfsm_event_str[applied_event(ev, row)], vns_genfsm_state_str[row->next_state]);
    return 0;
}

// The flow is marked for delete and the machine released; the crank then
// leaves the state as it was.
int destroy_flow(vns_fsm_event_p ev, vns_flowentry_t *flow)
{
    (void)vns_gen_destroy_flow(flow, flow->cid);
    // Clears the machine's valid mark as well as the commit flag, so a later crank on it is
    // refused until vns_fsm_init runs again.
    vns_fsm_fini(ev);
    return 0;
}

// An open flow that times out before a SYN or its acknowledgement is seen is destroyed at once.
// The later states before TIMEWAIT pass through TIMEWAIT first.
int vns_tcp_open_tout_closed(vns_fsm_event_p ev, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)
{
    return f != nullptr ? destroy_flow(ev, f) : 0;
}

int vns_tcp_timewait_tout_closed(vns_fsm_event_p ev, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)
{
    // With no flow there is nothing to destroy. The commit flag stays set on this path, so the
    // crank would store CLOSED.
    if (f == nullptr) {
        FSMTCP_TRACE("%s: ERROR: fe NULL", "vns_tcp_timewait_tout_closed");
        return 0;
    }
    return destroy_flow(ev, f);
}

// Ends a generic flow: CLOSING is the one state whose timeout destroys it, since a timeout in OPEN
// leads to CLOSING first.
int vns_gen_closing_tout_closed(vns_fsm_event_p ev, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)
{
    if (f == nullptr) {
        FSMGEN_TRACE("%s: ERROR: fe NULL", "vns_gen_closing_tout_closed");
        return 0;
    }
    return destroy_flow(ev, f);
}

// The TCP timer actions differ only in their period.
#define VNS_TCP_TIMER_ACTION(name, ticks)                                                                    \
    int name(vns_fsm_event_p, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)                         \
    {                                                                                                        \
        return vns_flowtimer_start(f, ticks);                                                                \
    }

// In all of these the result of vns_flowtimer_start becomes the crank's result. The crank commits
// the next state without looking at it, so a nonzero result reaches the caller but does not hold
// the machine back. A new action needs both a period here and a row in the table.
VNS_TCP_TIMER_ACTION(vns_tcp_closed_open_open, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_open_syn_synseen, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_open_oacksyn_oacksynseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_open_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synseen_acksyn_synacksynseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synseen_oacksyn_synoacksynseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_any_tout_timewait, TCP_TOUT_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_oacksynseen_syn_synoacksynseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_oacksynseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synacksynseen_oacksyn_est, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synacksynseen_fin_finseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synacksynseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synoacksynseen_acksyn_est, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_synoacksynseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_est_fin_finseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_est_oackfin_ofinseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_est_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finseen_oackfin_finoackfinseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finseen_ackfin_finackfinseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finseen_tout_timewait, TCP_TOUT_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_oackfinseen_fin_oackfinseen, TCP_OPEN_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_oackfinseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_oackfinseen_tout_timewait, TCP_TOUT_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finackfinseen_oackfin_timewait, TCP_LASTACK_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finackfinseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finackfinseen_tout_timewait, TCP_TOUT_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finoackfinseen_ackfin_timewait, TCP_LASTACK_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finoackfinseen_rst_timewait, TCP_SYNRST_TICKS)
VNS_TCP_TIMER_ACTION(vns_tcp_finoackfinseen_tout_timewait, TCP_TOUT_TICKS)

#undef VNS_TCP_TIMER_ACTION

int vns_gen_closed_open_open(vns_fsm_event_p, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)
{
    // The period is asked for the state being entered, not the one being left, because the crank
    // stores the new state after the action returns.
    return vns_flowtimer_start(f, gen_ticks(f, VNS_GEN_OPEN, 0));
}

int vns_gen_open_close_closing(vns_fsm_event_p, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)
{
    // An ordinary close waits the full 4000 ms, 32 ticks, before the timeout destroys the flow.
    return vns_flowtimer_start(f, gen_ticks(f, VNS_GEN_CLOSING, 0));
}

int vns_gen_open_abort_closing(vns_fsm_event_p, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)
{
    // The last argument marks an abort, which gives a layer 3 or 4 flow 2000 ms, 16 ticks, instead
    // of 32.
    return vns_flowtimer_start(f, gen_ticks(f, VNS_GEN_CLOSING, 1));
}

// A quiet flow is not destroyed by its first timeout. It gets another 32 ticks in CLOSING, and the
// timeout after that destroys it.
int vns_gen_open_tout_closing(vns_fsm_event_p, vns_fsm_row_p, vns_flowentry_t *f, kr_packet_ctx_t *)
{
    return vns_flowtimer_start(f, gen_ticks(f, VNS_GEN_CLOSING, 0));
}

// Every row within the description's bounds, the end row last: what the
// lookup build asserts, checked here once for good.
constexpr bool table_sound(const vns_fsm_transition_t *t, size_t rows, uint8_t invalid_state, uint8_t default_event)
{
    // Stops one short of the last row, which has to be the end marker and is tested separately
    // below.
    for (size_t ii = 0; ii + 1 < rows; ii++) {
        // The bounds are inclusive because the INVALID state and the default event have rows of
        // their own.
        if (t[ii].state > invalid_state || t[ii].next_state > invalid_state) return false;
        // Refusing a null action also rules out an all-zero row in the middle, which would end the
        // lookup build early and silently drop the rows after it.
        if (t[ii].event > default_event || t[ii].action == nullptr) return false;
    }
    const vns_fsm_transition_t &end = t[rows - 1];
    return end.state == 0 && end.event == 0 && end.next_state == 0 && end.action == nullptr;
}

}  // namespace

// ---- Descriptions -----------------------------------------------------------------------------------------

const char *const vns_tcpfsm_state_str[13] = {
    "CLOSED",      "OPEN",   "S_SEEN",   "OAS_SEEN",  "S_AS_SEEN",  "S_OAS_SEEN", "ESTABLISHED",
    "F_SEEN",      "OAF_SEEN", "F_AF_SEEN", "F_OAF_SEEN", "TIMEWAIT", "INVALID",
};
// Indexed by event number, so the order must follow the event values. The texts are padded to 11
// characters to keep the traces in columns.
const char *const vns_tcpfsm_event_str[12] = {
    "invalid ---", "open ------", "syn -------", "oackforsyn ", "ackforsyn -", "fin -------",
    "oackforfin ", "ackforfin -", "rst -------", "timeout----", "close -----", "default ---",
};
// The traces index this by state without a bounds check and rely on the table's states having been
// checked against invalid_state.
const char *const vns_genfsm_state_str[4] = {"CLOSED", "OPEN", "CLOSING", "INVALID"};
const char *const vns_genfsm_event_str[6] = {
    "invalid ---", "open ------", "close -----", "abort -----", "timeout ---", "default ---",
};

// Rows read state, event, next state, action. A usual life is OPEN, SYN to S_SEEN, OACKFORSYN to
// S_OAS_SEEN, ACKFORSYN to ESTABLISHED, FIN to F_SEEN, ACKFORFIN to F_AF_SEEN, OACKFORFIN to
// TIMEWAIT, then a timeout that destroys the flow. Each state has a default row that keeps it
// where it is, so no event below the default is left without a row. TIMEWAIT acts on a timeout
// alone; a reset or SYN there is traced and does not restart the timer.
constexpr vns_fsm_transition_t vns_tcpfsm_transitions[51] = {
    {VNS_TCP_CLOSED, VNS_TCPEV_OPEN, VNS_TCP_OPEN, vns_tcp_closed_open_open},
    {VNS_TCP_CLOSED, VNS_TCPEV_DEFAULT, VNS_TCP_CLOSED, vns_tcp_common_err},
    {VNS_TCP_OPEN, VNS_TCPEV_SYN, VNS_TCP_S_SEEN, vns_tcp_open_syn_synseen},
    {VNS_TCP_OPEN, VNS_TCPEV_OACKFORSYN, VNS_TCP_OAS_SEEN, vns_tcp_open_oacksyn_oacksynseen},
    {VNS_TCP_OPEN, VNS_TCPEV_TIMEOUT, VNS_TCP_CLOSED, vns_tcp_open_tout_closed},
    {VNS_TCP_OPEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_open_rst_timewait},
    {VNS_TCP_OPEN, VNS_TCPEV_DEFAULT, VNS_TCP_OPEN, vns_tcp_common_err},
    {VNS_TCP_S_SEEN, VNS_TCPEV_ACKFORSYN, VNS_TCP_S_AS_SEEN, vns_tcp_synseen_acksyn_synacksynseen},
    {VNS_TCP_S_SEEN, VNS_TCPEV_OACKFORSYN, VNS_TCP_S_OAS_SEEN, vns_tcp_synseen_oacksyn_synoacksynseen},
    {VNS_TCP_S_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_any_tout_timewait},
    {VNS_TCP_S_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_synseen_rst_timewait},
    {VNS_TCP_S_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_S_SEEN, vns_tcp_common_err},
    {VNS_TCP_OAS_SEEN, VNS_TCPEV_SYN, VNS_TCP_S_OAS_SEEN, vns_tcp_oacksynseen_syn_synoacksynseen},
    {VNS_TCP_OAS_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_any_tout_timewait},
    {VNS_TCP_OAS_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_oacksynseen_rst_timewait},
    {VNS_TCP_OAS_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_OAS_SEEN, vns_tcp_common_err},
    {VNS_TCP_S_AS_SEEN, VNS_TCPEV_OACKFORSYN, VNS_TCP_ESTABLISHED, vns_tcp_synacksynseen_oacksyn_est},
    {VNS_TCP_S_AS_SEEN, VNS_TCPEV_FIN, VNS_TCP_F_SEEN, vns_tcp_synacksynseen_fin_finseen},
    {VNS_TCP_S_AS_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_any_tout_timewait},
    {VNS_TCP_S_AS_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_synacksynseen_rst_timewait},
    {VNS_TCP_S_AS_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_S_AS_SEEN, vns_tcp_common_err},
    {VNS_TCP_S_OAS_SEEN, VNS_TCPEV_ACKFORSYN, VNS_TCP_ESTABLISHED, vns_tcp_synoacksynseen_acksyn_est},
    {VNS_TCP_S_OAS_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_any_tout_timewait},
    {VNS_TCP_S_OAS_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_synoacksynseen_rst_timewait},
    {VNS_TCP_S_OAS_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_S_OAS_SEEN, vns_tcp_common_err},
    {VNS_TCP_ESTABLISHED, VNS_TCPEV_FIN, VNS_TCP_F_SEEN, vns_tcp_est_fin_finseen},
    {VNS_TCP_ESTABLISHED, VNS_TCPEV_OACKFORFIN, VNS_TCP_OAF_SEEN, vns_tcp_est_oackfin_ofinseen},
    {VNS_TCP_ESTABLISHED, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_any_tout_timewait},
    {VNS_TCP_ESTABLISHED, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_est_rst_timewait},
    {VNS_TCP_ESTABLISHED, VNS_TCPEV_DEFAULT, VNS_TCP_ESTABLISHED, vns_tcp_common_err},
    {VNS_TCP_F_SEEN, VNS_TCPEV_OACKFORFIN, VNS_TCP_F_OAF_SEEN, vns_tcp_finseen_oackfin_finoackfinseen},
    {VNS_TCP_F_SEEN, VNS_TCPEV_ACKFORFIN, VNS_TCP_F_AF_SEEN, vns_tcp_finseen_ackfin_finackfinseen},
    {VNS_TCP_F_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_finseen_rst_timewait},
    {VNS_TCP_F_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_finseen_tout_timewait},
    {VNS_TCP_F_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_F_SEEN, vns_tcp_common_err},
    {VNS_TCP_OAF_SEEN, VNS_TCPEV_FIN, VNS_TCP_F_OAF_SEEN, vns_tcp_oackfinseen_fin_oackfinseen},
    {VNS_TCP_OAF_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_oackfinseen_rst_timewait},
    {VNS_TCP_OAF_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_oackfinseen_tout_timewait},
    {VNS_TCP_OAF_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_OAF_SEEN, vns_tcp_common_err},
    {VNS_TCP_F_AF_SEEN, VNS_TCPEV_OACKFORFIN, VNS_TCP_TIMEWAIT, vns_tcp_finackfinseen_oackfin_timewait},
    {VNS_TCP_F_AF_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_finackfinseen_rst_timewait},
    {VNS_TCP_F_AF_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_finackfinseen_tout_timewait},
    {VNS_TCP_F_AF_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_F_AF_SEEN, vns_tcp_common_err},
    {VNS_TCP_F_OAF_SEEN, VNS_TCPEV_ACKFORFIN, VNS_TCP_TIMEWAIT, vns_tcp_finoackfinseen_ackfin_timewait},
    {VNS_TCP_F_OAF_SEEN, VNS_TCPEV_RST, VNS_TCP_TIMEWAIT, vns_tcp_finoackfinseen_rst_timewait},
    {VNS_TCP_F_OAF_SEEN, VNS_TCPEV_TIMEOUT, VNS_TCP_TIMEWAIT, vns_tcp_finoackfinseen_tout_timewait},
    {VNS_TCP_F_OAF_SEEN, VNS_TCPEV_DEFAULT, VNS_TCP_F_OAF_SEEN, vns_tcp_common_err},
    {VNS_TCP_TIMEWAIT, VNS_TCPEV_TIMEOUT, VNS_TCP_CLOSED, vns_tcp_timewait_tout_closed},
    {VNS_TCP_TIMEWAIT, VNS_TCPEV_DEFAULT, VNS_TCP_TIMEWAIT, vns_tcp_common_err},
    {VNS_TCP_INVALID, VNS_TCPEV_DEFAULT, VNS_TCP_INVALID, vns_fsm_NOP},
    {0, 0, 0, nullptr},
};

// CLOSED ignores stray events silently, while OPEN and CLOSING trace them. Once in CLOSING, a
// further close or abort changes neither the state nor the timer; the timeout is the sole way out.
constexpr vns_fsm_transition_t vns_genfsm_transitions[10] = {
    {VNS_GEN_CLOSED, VNS_GENEV_OPEN, VNS_GEN_OPEN, vns_gen_closed_open_open},
    {VNS_GEN_CLOSED, VNS_GENEV_DEFAULT, VNS_GEN_CLOSED, vns_fsm_NOP},
    {VNS_GEN_OPEN, VNS_GENEV_CLOSE, VNS_GEN_CLOSING, vns_gen_open_close_closing},
    {VNS_GEN_OPEN, VNS_GENEV_ABORT, VNS_GEN_CLOSING, vns_gen_open_abort_closing},
    {VNS_GEN_OPEN, VNS_GENEV_TIMEOUT, VNS_GEN_CLOSING, vns_gen_open_tout_closing},
    {VNS_GEN_OPEN, VNS_GENEV_DEFAULT, VNS_GEN_OPEN, vns_gen_common_err},
    {VNS_GEN_CLOSING, VNS_GENEV_TIMEOUT, VNS_GEN_CLOSED, vns_gen_closing_tout_closed},
    {VNS_GEN_CLOSING, VNS_GENEV_DEFAULT, VNS_GEN_CLOSING, vns_gen_common_err},
    {VNS_GEN_INVALID, VNS_GENEV_DEFAULT, VNS_GEN_INVALID, vns_fsm_NOP},
    {0, 0, 0, nullptr},
};

// The row count is written by hand here and in the array bound, so both change when a row is
// added. A bound larger than the rows written leaves zero rows before the last, and their null
// action stops the compile.
static_assert(table_sound(vns_tcpfsm_transitions, 51, VNS_TCP_INVALID, VNS_TCPEV_DEFAULT));
static_assert(table_sound(vns_genfsm_transitions, 10, VNS_GEN_INVALID, VNS_GENEV_DEFAULT));

// Indexed by machine type, which is why the crank compares a machine's type with VNS_FSM_GEN
// before using it. Each entry owns its lookup block.
vns_fsm_info_t vns_fsm_info[2];

// ---- The lookup -------------------------------------------------------------------------------------------

namespace {

// A single free is enough because the row pointers and the slots share one block. Clearing the
// pointer makes a second call harmless and makes the crank return -1 from then on.
void lookup_free(vns_fsm_info_t *info)
{
    if (info->lookup != nullptr && kr_vns_sdp_heap != nullptr) kr_heap_free(kr_vns_sdp_heap, info->lookup);
    info->lookup = nullptr;
}

// One block of num_states x (num_events + 1) pointers: the state rows'
// pointers first, then the rows of num_events slots they point at.
int vns_fsm_build_lookup(vns_fsm_info_t *info)
{
    const uint32_t states = info->num_states, events = info->num_events;
    // With 8-byte pointers the TCP lookup takes 13 x (12 + 1) x 8 = 1352 bytes and the generic one
    // 4 x (6 + 1) x 8 = 224.
    const uint32_t bytes = (uint32_t)(states * (events + 1) * sizeof(void *));
    // A missing heap is treated like a failed allocation, and the start fails with it.
    void *block = kr_vns_sdp_heap != nullptr ? kr_heap_alloc(kr_vns_sdp_heap, bytes) : nullptr;
    if (block == nullptr) return -1;
    // The default pass below recognises an unfilled slot by its null pointer, so the block must
    // start zeroed.
    memset(block, 0, bytes);
    auto lookup = static_cast<const vns_fsm_transition_t ***>(block);
    // The slots begin right after the state pointers. For TCP, state 2 then points at slot 2 x 12
    // = 24.
    auto slots = static_cast<const vns_fsm_transition_t **>(static_cast<void *>(lookup + states));
    for (uint32_t s = 0; s < states; s++) lookup[s] = slots + s * events;

    const vns_fsm_transition_t *t = info->transitions;
    const uint8_t invalid_state = info->invalid_state, default_event = info->default_event;
    // All four fields are tested together because a real row may hold 0 in some of them; the end
    // row is the one with nothing set.
    for (uint32_t ii = 0; t[ii].action != nullptr || t[ii].state != 0 || t[ii].event != 0 || t[ii].next_state != 0;
         ii++) {
        // A bad row fails the whole build. The block is released and info->lookup stays null, so a
        // partly filled lookup is not reachable.
        if (!(t[ii].state <= invalid_state && t[ii].next_state <= invalid_state)) {
            kr_assert_bad("t[ii].oldstate <= invalid_state && t[ii].newstate <= invalid_state", __FILE__, __LINE__);
            kr_heap_free(kr_vns_sdp_heap, block);
            return -1;
        }
        if (!(t[ii].event <= default_event)) {
            kr_assert_bad("t[ii].event <= default_event", __FILE__, __LINE__);
            kr_heap_free(kr_vns_sdp_heap, block);
            return -1;
        }
        // Stores pointers into the transition table, not copies, so the table must outlive the
        // lookup. If two rows named the same state and event, the later one would win.
        if (t[ii].event != default_event && t[ii].state < states && t[ii].event < events)
            lookup[t[ii].state][t[ii].event] = &t[ii];
    }
    // Gives the state's default row to the slots that have no row of their own. ESTABLISHED has
    // four explicit rows, so the other 8 of its 12 slots point at its default row.
    for (uint32_t ii = 0; t[ii].action != nullptr || t[ii].state != 0 || t[ii].event != 0 || t[ii].next_state != 0;
         ii++) {
        if (t[ii].event != default_event || t[ii].state >= states) continue;
        for (uint32_t e = 0; e < events; e++)
            if (lookup[t[ii].state][e] == nullptr) lookup[t[ii].state][e] = &t[ii];
    }
    // Published after both passes, so the crank finds either null or a complete lookup.
    info->lookup = lookup;
    return 0;
}

}  // namespace

int vns_fsm_module_init(void)
{
    // This drops any lookup pointer without freeing it, so a repeated start must come after
    // vns_fsm_module_fini.
    memset(vns_fsm_info, 0, sizeof vns_fsm_info);
    // 12 and 13 are the lengths of the event and state name arrays; the build sizes its block and
    // vns_fsm_dump walks the names by these counts.
    vns_fsm_info[VNS_FSM_TCP] = {12, 13, VNS_TCP_INVALID, VNS_TCPEV_DEFAULT, vns_tcpfsm_state_str,
                                 vns_tcpfsm_event_str, vns_tcpfsm_transitions, nullptr, vns_tcpfsm_print};
    vns_fsm_info[VNS_FSM_GEN] = {6, 4, VNS_GEN_INVALID, VNS_GENEV_DEFAULT, vns_genfsm_state_str,
                                 vns_genfsm_event_str, vns_genfsm_transitions, nullptr, vns_genfsm_print};
    for (vns_fsm_info_t &info : vns_fsm_info) {
        // If the second build fails, the first lookup is freed too. An entry that was not built
        // still has a null pointer, which lookup_free skips.
        if (vns_fsm_build_lookup(&info) != 0) {
            // Nothing is left for the start's unwinding to find.
            vns_fsm_module_fini();
            return -1;
        }
    }
    return 0;
}

// The crank reads the lookups without a lock, so no crank may be running when this is called. The
// other description fields stay as they are.
void vns_fsm_module_fini(void)
{
    for (vns_fsm_info_t &info : vns_fsm_info) lookup_free(&info);
}

// ---- Machines -----------------------------------------------------------------------------------------------

void vns_fsm_init(vns_fsm_t *fsm, vns_flowentry_t *owner, uint8_t state, uint8_t type)
{
    // State and type are stored unchecked; the crank tests them against the description before it
    // indexes with them.
    if (fsm == nullptr) return;
    fsm->owner = owner;
    fsm->state = state;
    fsm->type = type;
    fsm->valid = 1;
}

// Meant to be called from inside an action, with the event the crank passed in. The state is left
// alone, and dropping the owner cuts the machine's link to its flow.
void vns_fsm_fini(vns_fsm_event_t *event)
{
    if (event == nullptr) return;
    if (event->fsm != nullptr) {
        event->fsm->valid = 0;
        event->fsm->owner = nullptr;
    }
    // Without this the crank would go on to store the row's next state and print the transition
    // with the owner already null.
    event->commit = 0;
}

// Lets an action chain a further event, which the crank applies once the current row is committed.
// One event is held at a time, so a second call replaces the first, and 0 means none.
void vns_fsm_gen_event(vns_fsm_event_t *event, uint8_t next_event)
{
    if (event != nullptr) event->next_event = next_event;
}

uint32_t vns_gen_get_state_timeout(const vns_flowentry_t *flow, uint8_t state, uint8_t abort)
{
    // The trace is followed by the ordinary timeout, not 0, so a caller still gets a usable
    // period.
    if (flow == nullptr) {
        FSMGEN_TRACE("%s: ERROR: fe NULL", "vns_gen_get_state_timeout");
        return GEN_TIMEOUT_MS;
    }
    // Flows of other layers get 4000 ms in any state, even for an abort.
    if (flow->layer != VNS_FLOW_L3 && flow->layer != VNS_FLOW_L4) return GEN_TIMEOUT_MS;
    switch (state) {
    case VNS_GEN_OPEN:
        return GEN_TIMEOUT_MS;
    case VNS_GEN_CLOSING:
        return abort != 0 ? GEN_ABORT_MS : GEN_TIMEOUT_MS;
    // States other than OPEN and CLOSING have no timeout here and give 0.
    default:
        return 0;
    }
}

// Returns -1 when the machine, connection or flow fails a check, otherwise the result of the last
// action run. The checks come first because a mismatch would apply the event to the wrong flow.
int vns_fsm_crank_with_check(vns_fsm_t *fsm, uint8_t event, kr_packet_ctx_t *packet, vns_connentry_t *conn,
                             vns_flowentry_t *flow, const char *caller)
{
    if (caller == nullptr) caller = "";
    // The null test comes first, then the type, which indexes vns_fsm_info further down. A machine
    // released by vns_fsm_fini is stopped by the valid test.
    if (fsm == nullptr || fsm->type > VNS_FSM_GEN || fsm->valid == 0) {
        FSM_ERR("## %s invalid fsm", caller);
        vns_fsm_dump_flow(fsm, conn, flow);
        return -1;
    }
    // Without both the connection and the flow nothing can be compared, so this path returns
    // without a dump and destroys nothing.
    if (conn == nullptr || flow == nullptr) {
        FSM_ERR("## %s invalid cid", caller);
        return -1;
    }
    const char *bad = nullptr;
    const uint32_t cidx = vns_id_index(flow->cid);
    // The first test that fails supplies the text. Index 0 is refused, and the slot is checked
    // before it indexes conn->fid, which has two entries. Protocol 6 is TCP and 17 is UDP; other
    // layer 4 protocols have no type check.
    if (cidx < 1 || cidx >= VNS_CONN_TABLE_SIZE) bad = "invalid cid";
    else if (flow->slot > 1 || conn->fid[flow->slot] != flow->fid) bad = "invalid fid";
    else if (fsm->owner != flow) bad = "invalid appctx";
    else if (flow->layer == VNS_FLOW_L4 && flow->protocol == 6 && fsm->type != VNS_FSM_TCP) bad = "invalid fsm type tcp";
    else if (flow->layer == VNS_FLOW_L4 && flow->protocol == 17 && fsm->type != VNS_FSM_GEN) bad = "invalid fsm type udp";
    // A flow that disagrees with its connection or machine is dumped and destroyed, not just
    // refused, and the event is not applied.
    if (bad != nullptr) {
        FSM_ERR("## %s %s", caller, bad);
        vns_fsm_dump_flow(fsm, conn, flow);
        flow->flags |= VNS_FLOW_COUNT_32;
        (void)vns_gen_destroy_flow(flow, flow->cid);
        return -1;
    }

    const vns_fsm_info_t *info = &vns_fsm_info[fsm->type];
    if (info->lookup == nullptr) return -1;
    // The commit flag starts at 1, so a row takes effect unless its action clears it. It is not
    // set again inside the loop, so once cleared it also holds for chained events.
    vns_fsm_event_t ev{1, 0, fsm};
    int result = 0;
    for (;;) {
        // Cleared on each turn; otherwise one chained event would be applied again without end.
        ev.next_event = 0;
        // The default event marks table rows and is refused as an input, as is anything above it.
        // If a chained event fails here, the transitions already made stay in place.
        if (event >= info->default_event || fsm->state > info->invalid_state) {
            FSM_ERR("%s: %d  %d ", "vns_fsm_crank_with_check", event, fsm->state);
            return -1;
        }
        const vns_fsm_transition_t *row = info->lookup[fsm->state][event];
        if (row == nullptr) return -1;
        // Has to precede the action, because the error actions read it to name the event.
        fsm->last_event = event;
        // The owner equals the checked flow on the first turn. After vns_fsm_fini it is null, so
        // an action reached by a chained event must cope with a null flow.
        result = row->action != nullptr ? row->action(&ev, row, fsm->owner, packet) : 0;
        // For a FIN in ESTABLISHED the action restarts the timer with 960 ticks, commit is still
        // 1, and the state becomes F_SEEN.
        if (ev.commit != 0) {
            const uint8_t old = fsm->state;
            fsm->state = row->next_state;
            // Rows that keep the state print nothing here, which keeps repeated or unexpected
            // events out of the transition trace.
            if (row->next_state != old && info->print != nullptr) info->print(fsm->owner, row);
        }
        // When events are chained, the result of the last action alone is returned.
        if (ev.next_event == 0) return result;
        event = ev.next_event;
    }
}

// ---- Traces and dumps -----------------------------------------------------------------------------------------

namespace {

void print_transition(uint32_t word, const char *machine, const char *const *states, const char *const *events,
                      const vns_flowentry_t *flow, const vns_fsm_transition_t *row)
{
    // Tested here because kr_log_emit is called directly, without the macros that take the debug
    // word.
    if ((word & KR_LVL_DEBUG) == 0 || row == nullptr) return;
    // A missing flow is printed with ids of 0, so the transition itself still shows.
    const uint32_t fid = flow != nullptr ? flow->fid : 0, cid = flow != nullptr ? flow->cid : 0;
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_DEBUG, "[%010d.%02d] <%010d.00> %s |%-12s| --%-12s-> |%-12s| ",
                (int)vns_id_index(fid), (int)vns_id_inc(fid), (int)vns_id_index(cid), machine, states[row->state],
                events[row->event], states[row->next_state]);
}

// 'n' bytes (a multiple of 4) as lines of up to 16, in groups of four.
void dump_bytes(const uint8_t *p, size_t n)
{
    for (size_t off = 0; off < n; off += 16) {
        // Four groups of 8 hex digits and 3 spaces make 35 characters, which fits with its
        // terminator.
        char line[64];
        size_t len = 0;
        // Each step reads p[i] to p[i + 3] but tests i alone, which is why n must be a multiple of
        // 4.
        for (size_t i = off; i < n && i < off + 16; i += 4)
            len += (size_t)snprintf(line + len, sizeof line - len, "%s%02x%02x%02x%02x", i == off ? "" : " ", p[i],
                                    p[i + 1], p[i + 2], p[i + 3]);
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_ERROR, "%s", line);
    }
}

constexpr size_t FLOW_DUMP_BYTES = 128;
// Keeps the fixed-length flow dump from reading past the end of an entry.
static_assert(sizeof(vns_flowentry_t) >= FLOW_DUMP_BYTES);

}  // namespace

void vns_tcpfsm_print(vns_flowentry_t *flow, const vns_fsm_transition_t *row)
{
    // Both states come from the row, not the machine, because the crank has already stored the new
    // state when it calls this.
    print_transition(kr_debug_print_lanyxfsmtcp, "TCPFSM", vns_tcpfsm_state_str, vns_tcpfsm_event_str, flow, row);
}

void vns_genfsm_print(vns_flowentry_t *flow, const vns_fsm_transition_t *row)
{
    print_transition(kr_debug_print_lanyxfsmgen, "GENFSM", vns_genfsm_state_str, vns_genfsm_event_str, flow, row);
}

// Takes no buffer length, so the caller must supply the room. The TCP lookup has 156 event lines
// of 34 characters and 13 headings totalling 154, so 5459 bytes with the terminator.
void vns_fsm_dump(uint8_t type, char *buffer)
{
    const vns_fsm_info_t &info = vns_fsm_info[VNS_FSM_TCP];
    // For any other type, a null buffer or a missing lookup the buffer is left untouched, without
    // even a terminator.
    if (type != VNS_FSM_TCP || buffer == nullptr || info.lookup == nullptr) return;
    constexpr size_t LINE = 120;
    char *out = buffer;
    // snprintf returns the length the text would have had, so the step is capped at the 119
    // characters that can have been written. An error, a negative result, moves nothing.
    auto put = [&out](int n) { out += n < 0 ? 0 : ((size_t)n < LINE ? (size_t)n : LINE - 1); };
    for (uint32_t s = 0; s < info.num_states; s++) {
        put(snprintf(out, LINE, "# %s:\n", info.state_names[s]));
        for (uint32_t e = 0; e < info.num_events; e++) {
            // An event handled by the default row is listed under its own name, with the current
            // state as its next state.
            const vns_fsm_transition_t *row = info.lookup[s][e];
            put(snprintf(out, LINE, "  %-16s : %-12s\n", row != nullptr ? info.event_names[e] : "-",
                         row != nullptr ? info.state_names[row->next_state] : "-"));
        }
    }
}

// The machine pointer is not read, so the crank can call this with a null one. A null flow or
// connection just leaves out its part.
void vns_fsm_dump_flow(const vns_fsm_t *, const vns_connentry_t *conn, const vns_flowentry_t *flow)
{
    if ((kr_debug_print_lanyxfsm & KR_LVL_ERROR) == 0) return;
    if (flow != nullptr) {
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_ERROR, "======flow======");
        dump_bytes(reinterpret_cast<const uint8_t *>(flow), FLOW_DUMP_BYTES);
    }
    if (conn == nullptr) return;
    kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_ERROR, "======conn======");
    dump_bytes(reinterpret_cast<const uint8_t *>(conn), sizeof(vns_connentry_t));
    for (uint32_t slot = 0; slot < 2; slot++) {
        const uint32_t index = vns_id_index(conn->fid[slot]);
        // A zero id is an empty side. The index is checked against the table size before it is
        // used, since a dump is often taken when the ids are already in doubt.
        if (conn->fid[slot] == 0 || vns_flowtable == nullptr || index >= VNS_FLOW_TABLE_SIZE) continue;
        const vns_flowentry_t *other = vns_flowtable[index];
        if (other == nullptr) continue;
        // Either side may be the flow dumped at the top, which then appears twice.
        kr_log_emit(KR_LOG_MOD_DEFAULT, KR_LVL_ERROR, slot == 0 ? "======flow0======" : "======flow1======");
        dump_bytes(reinterpret_cast<const uint8_t *>(other), FLOW_DUMP_BYTES);
    }
}
