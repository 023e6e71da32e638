// The LACP state machine's table and actions.
#include "kr_lacp_fsm_ac.h"

#include "kr_lacp_db.h"
#include "kr_lacp_proto.h"
#include "kr_lacp_timer.h"
#include "kr_lacp_utils.h"
#include "kr_platform.h"
#include "krlog.h"

#define AC_ERR(...) KR_LOG(kr_debug_print_kr_lacp_fsm_ac, KR_LVL_LOG, __VA_ARGS__)
#define AC_TRACE(...) KR_LOG(kr_debug_print_kr_lacp_fsm_ac, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// The entry of the event's uplink, found as the library finds it (the
// callback reports a missing one).
kr_lacp_port_t *port_of(const kr_fsm_event_t *ev)
{
    kr_fsm_info_t *info = nullptr;
    if (ev == nullptr || kr_lacp_fsm_get_info(ev->rid, &info) != 0) return nullptr;
    return kr_lacp_db_get_port(ev->rid);
}

uint16_t state_before(const kr_lacp_port_t *p) { return p->fsm.cur_state; }

bool state_in(const kr_lacp_port_t *p, std::initializer_list<uint16_t> states)
{
    for (uint16_t s : states)
        if (state_before(p) == s) return true;
    return false;
}

// Steps shared by the two reinit actions: the port goes down and comes back
// (a headless system uplink chains the up event), every transaction purged.
int reinit(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_proc_pdu(p);
    kr_lacp_proto_bring_port_down(p);
    kr_lacp_utils_reinit_port(p, next_event);
    *out_flags |= KR_FSM_AC_PURGE_ALL;
    return 0;
}

}  // namespace

int kr_lacp_ac_no_op(kr_fsm_event_t *, uint32_t *, kr_fsm_event_t *) { return 0; }

int kr_lacp_ac_init_and_enable_port(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_utils_clear_port(p);
    return kr_lacp_utils_init_port(p);
}

int kr_lacp_ac_disable_and_cleanup_port(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_proc_pdu(p);
    p->partner_oper = {};
    kr_lacp_proto_bring_port_down(p);
    if (state_in(p, {KR_LACP_ST_DETACHED_LAG_UNDETERMINED, KR_LACP_ST_WAIT_CHANNEL_SELECT,
                     KR_LACP_ST_ATTACHED_TO_AGGREGATOR, KR_LACP_ST_COLLECTING}))
        *out_flags |= KR_FSM_AC_CLOSE_TXN;
    return 0;
}

int kr_lacp_ac_process_partner_timed_out(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_timer_stop(&p->partner_sync_timer);
    kr_lacp_proto_record_expiry(p);
    if (state_in(p, {KR_LACP_ST_DETACHED_LAG_UNDETERMINED, KR_LACP_ST_WAIT_CHANNEL_SELECT,
                     KR_LACP_ST_ATTACHED_TO_AGGREGATOR}))
        *out_flags |= KR_FSM_AC_CLOSE_TXN;
    return 0;
}

int kr_lacp_ac_attempt_pdu_tx(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    return kr_lacp_proto_transmit_pdu(p);
}

int kr_lacp_ac_suspend_port(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_set_suspend_params(p);
    kr_lacp_timer_stop(&p->partner_sync_timer);
    *out_flags |= KR_FSM_AC_CLOSE_TXN;
    return 0;
}

int kr_lacp_ac_process_first_pdu(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_proc_pdu(p);
    if (kr_lacp_proto_init_pc_selection(p) != 0) return -1;
    return kr_lacp_proto_transmit_pdu(p);
}

int kr_lacp_ac_rec_pdu_upd_ntt(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_proc_pdu(p);
    return 0;
}

int kr_lacp_ac_reset_to_detached_state(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_timer_stop(&p->partner_sync_timer);
    kr_lacp_proto_proc_pdu(p);
    kr_lacp_proto_set_detached_params(p);
    return 0;
}

int kr_lacp_ac_select_port_for_aggregation(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_set_attached_params(p);
    return kr_lacp_timer_start(&p->partner_sync_timer);
}

int kr_lacp_ac_hot_standby_port_for_aggregation(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_set_standby_params(p);
    kr_lacp_timer_stop(&p->partner_sync_timer);
    *out_flags |= KR_FSM_AC_CLOSE_TXN;
    return 0;
}

int kr_lacp_ac_init_port_channel_member(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_proc_pdu(p);
    kr_lacp_timer_stop(&p->partner_sync_timer);
    kr_lacp_proto_set_collecting_params(p);
    return kr_lacp_timer_start(&p->partner_hw_prog_timer);
}

int kr_lacp_ac_close_bringup_txn(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_timer_stop(&p->partner_hw_prog_timer);
    kr_lacp_proto_proc_pdu(p);
    kr_lacp_proto_set_coll_and_dist_params(p);
    kr_lacp_utils_simulate_hw_prog(KR_LACP_EV_HW_PROGRAMMING_RX_DONE, p, next_event);
    // The supervisor's protocol-up request is answered here.
    const kr_fsm_txn_t *oldest = p->fsm.txn_head;
    if (oldest != nullptr && oldest->event == KR_LACP_EV_LACP_ENABLED_AND_PORT_UP) *out_flags |= KR_FSM_AC_CLOSE_TXN;
    return 0;
}

int kr_lacp_ac_rx_programming_done(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *next_event)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_timer_stop(&p->hw_prog_timer);
    kr_lacp_utils_simulate_hw_prog(KR_LACP_EV_HW_PROGRAMMING_TX_DONE, p, next_event);
    return 0;
}

int kr_lacp_ac_operate_as_port_channel_member(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *)
{
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_timer_stop(&p->hw_prog_timer);
    kr_platform_current_time(&p->aggr_time.sec, &p->aggr_time.usec);
    AC_TRACE("Port LTL %d aggregated at %d seconds\n", (int)p->ltl, (int)p->aggr_time.sec);
    return 0;
}

int kr_lacp_ac_reinit_port_clear_pa_info(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event)
{
    return reinit(ev, out_flags, next_event);
}

int kr_lacp_ac_reinit_port_and_cleanup(kr_fsm_event_t *ev, uint32_t *out_flags, kr_fsm_event_t *next_event)
{
    return reinit(ev, out_flags, next_event);
}

int kr_lacp_ac_proc_pdu_from_suspended(kr_fsm_event_t *ev, uint32_t *, kr_fsm_event_t *next_event)
{
    const char *fn = __func__;
    kr_lacp_port_t *p = port_of(ev);
    if (p == nullptr) return -1;
    kr_lacp_proto_proc_pdu(p);
    kr_lacp_channel_t *c = p->channel_entry;
    if (c == nullptr) {
        AC_ERR("LACP_AGENT_INTERNAL_ERR %s: LTL(%d) does not have a valid PC bound\n", fn, (int)p->ltl);
        return 0;
    }
    if (ev->event == KR_LACP_EV_PARTNER_PDU_OUT_OF_SYNC && (p->port_flags & KR_LACP_PF_PA_SYNC_TIMED_OUT) != 0) {
        AC_TRACE("LTL %d has pa sync timeout set. Skipping re-init\n", (int)p->ltl);
        return 0;
    }
    p->port_flags &= ~KR_LACP_PF_PA_SYNC_TIMED_OUT;
    if (kr_lacp_proto_does_pc_match_port_lag(c, p)) {
        AC_TRACE("LTL(%d): LAG matches PC Lag for Channel(%d). Clearing misconfiguration on port ..\n", (int)p->ltl,
                 (int)c->channel_no);
    } else if (kr_lacp_proto_is_lag_set(&p->lag_id)) {
        AC_TRACE("LTL(%d): LAG Already set to %s != PC LAG", (int)p->ltl, kr_lacp_get_lag_id_str(&p->lag_id));
        AC_TRACE("PC LAG (%s) :: Not clearing miscfg\n", kr_lacp_get_lag_id_str(&c->lag_id));
        return 0;
    } else {
        AC_TRACE("LTL(%d): LAG not set. Clearing Miscfg\n", (int)p->ltl);
    }
    next_event->rid = p->ltl;
    next_event->user = KR_LACP_FSM_USER;
    next_event->event = KR_LACP_EV_MISCONFIGURATION_CLEARED;
    next_event->flags = 0;
    return 0;
}

// ---- The table ----

namespace {

// clang-format off
constexpr kr_fsm_transition_t kr_lacp_st_port_down_or_lacp_disabled_active_row[] = {
    {15, 4, kr_lacp_ac_init_and_enable_port, 0, 0},
    {16, 1, kr_lacp_ac_no_op, 0, 0},
    {29, 1, kr_lacp_ac_no_op, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_detached_lag_undetermined_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 5, kr_lacp_ac_process_partner_timed_out, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {20, 7, kr_lacp_ac_suspend_port, 0, 0},
    {21, 6, kr_lacp_ac_process_first_pdu, 0, 0},
    {22, 6, kr_lacp_ac_process_first_pdu, 0, 0},
    {23, 6, kr_lacp_ac_process_first_pdu, 0, 0},
    {24, 6, kr_lacp_ac_process_first_pdu, 0, 0},
    {25, 6, kr_lacp_ac_process_first_pdu, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_individual_or_default_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 1, kr_lacp_ac_process_partner_timed_out, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 1, 0},
    {19, 3, kr_lacp_ac_reinit_port_clear_pa_info, 0, 0},
    {20, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {21, 3, kr_lacp_ac_reinit_port_clear_pa_info, 0, 0},
    {22, 3, kr_lacp_ac_reinit_port_clear_pa_info, 0, 0},
    {23, 3, kr_lacp_ac_reinit_port_clear_pa_info, 0, 0},
    {24, 3, kr_lacp_ac_reinit_port_clear_pa_info, 0, 0},
    {25, 3, kr_lacp_ac_reinit_port_clear_pa_info, 0, 0},
    {29, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_wait_channel_select_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 5, kr_lacp_ac_process_partner_timed_out, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {19, 4, kr_lacp_ac_reset_to_detached_state, 0, 0},
    {20, 7, kr_lacp_ac_suspend_port, 0, 0},
    {21, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {22, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {23, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {24, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {25, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {26, 7, kr_lacp_ac_suspend_port, 0, 0},
    {27, 9, kr_lacp_ac_select_port_for_aggregation, 0, 0},
    {28, 8, kr_lacp_ac_hot_standby_port_for_aggregation, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_suspended_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 1, kr_lacp_ac_no_op, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {19, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {20, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {21, 1, kr_lacp_ac_proc_pdu_from_suspended, 1, 0},
    {22, 1, kr_lacp_ac_proc_pdu_from_suspended, 0, 0},
    {23, 1, kr_lacp_ac_proc_pdu_from_suspended, 0, 0},
    {24, 1, kr_lacp_ac_proc_pdu_from_suspended, 0, 0},
    {25, 1, kr_lacp_ac_proc_pdu_from_suspended, 0, 0},
    {27, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {28, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {29, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {33, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_hot_standby_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {19, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {20, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {21, 1, kr_lacp_ac_rec_pdu_upd_ntt, 1, 0},
    {22, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {23, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {24, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {25, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {27, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {29, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_attached_to_aggregator_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 5, kr_lacp_ac_process_partner_timed_out, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {19, 4, kr_lacp_ac_reset_to_detached_state, 0, 0},
    {20, 7, kr_lacp_ac_suspend_port, 0, 0},
    {21, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {22, 11, kr_lacp_ac_init_port_channel_member, 0, 0},
    {23, 11, kr_lacp_ac_init_port_channel_member, 0, 0},
    {24, 11, kr_lacp_ac_init_port_channel_member, 0, 0},
    {25, 11, kr_lacp_ac_init_port_channel_member, 0, 0},
    {26, 7, kr_lacp_ac_suspend_port, 0, 0},
    {27, 1, kr_lacp_ac_no_op, 0, 0},
    {28, 8, kr_lacp_ac_hot_standby_port_for_aggregation, 0, 0},
    {30, 7, kr_lacp_ac_suspend_port, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_wait_hw_programming_rx_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {19, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {20, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {21, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {22, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {23, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {24, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {25, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {26, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {27, 1, kr_lacp_ac_no_op, 0, 0},
    {28, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {29, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {34, 12, kr_lacp_ac_rx_programming_done, 0, 0},
    {38, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_collecting_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {19, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {20, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {21, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {22, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {23, 10, kr_lacp_ac_close_bringup_txn, 0, 0},
    {24, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {25, 10, kr_lacp_ac_close_bringup_txn, 0, 0},
    {26, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {27, 1, kr_lacp_ac_no_op, 0, 0},
    {28, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {32, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_wait_hw_programming_tx_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 0, 0},
    {19, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {20, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {21, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {22, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {23, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {24, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {25, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {26, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {27, 1, kr_lacp_ac_no_op, 0, 0},
    {28, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {29, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {35, 13, kr_lacp_ac_operate_as_port_channel_member, 0, 0},
    {38, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
};
constexpr kr_fsm_transition_t kr_lacp_st_collecting_and_distributing_active_row[] = {
    {16, 3, kr_lacp_ac_disable_and_cleanup_port, 0, 0},
    {17, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {18, 1, kr_lacp_ac_attempt_pdu_tx, 1, 0},
    {19, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {20, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {21, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {22, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {23, 1, kr_lacp_ac_rec_pdu_upd_ntt, 0, 0},
    {24, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {25, 1, kr_lacp_ac_rec_pdu_upd_ntt, 1, 0},
    {26, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {27, 1, kr_lacp_ac_no_op, 0, 0},
    {28, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
    {29, 3, kr_lacp_ac_reinit_port_and_cleanup, 0, 0},
};
// clang-format on

template <size_t N>
constexpr kr_fsm_transition_list_t rows(const kr_fsm_transition_t (&r)[N])
{
    return {static_cast<uint16_t>(N), r};
}

constexpr kr_fsm_transition_list_t kr_lacp_st_rows[] = {
    rows(kr_lacp_st_port_down_or_lacp_disabled_active_row),
    rows(kr_lacp_st_detached_lag_undetermined_active_row),
    rows(kr_lacp_st_individual_or_default_active_row),
    rows(kr_lacp_st_wait_channel_select_active_row),
    rows(kr_lacp_st_suspended_active_row),
    rows(kr_lacp_st_hot_standby_active_row),
    rows(kr_lacp_st_attached_to_aggregator_active_row),
    rows(kr_lacp_st_wait_hw_programming_rx_active_row),
    rows(kr_lacp_st_collecting_active_row),
    rows(kr_lacp_st_wait_hw_programming_tx_active_row),
    rows(kr_lacp_st_collecting_and_distributing_active_row),
};

constexpr const kr_fsm_transition_list_t *kr_lacp_fsm_active_state_array[KR_LACP_FSM_STATES] = {
    nullptr,           nullptr,            nullptr,            &kr_lacp_st_rows[0], &kr_lacp_st_rows[1],
    &kr_lacp_st_rows[2], &kr_lacp_st_rows[3], &kr_lacp_st_rows[4], &kr_lacp_st_rows[5], &kr_lacp_st_rows[6],
    &kr_lacp_st_rows[7], &kr_lacp_st_rows[8], &kr_lacp_st_rows[9], &kr_lacp_st_rows[10],
};

}  // namespace

const char *const kr_lacp_fsm_state_names[KR_LACP_FSM_STATES] = {
    "No transition",
    "KR_FSM_ST_NO_CHANGE",
    "KR_FSM_ST_ANY",
    "KR_LACP_ST_PORT_DOWN_OR_LACP_DISABLED",
    "KR_LACP_ST_DETACHED_LAG_UNDETERMINED",
    "KR_LACP_ST_INDIVIDUAL_OR_DEFAULT",
    "KR_LACP_ST_WAIT_CHANNEL_SELECT",
    "KR_LACP_ST_SUSPENDED",
    "KR_LACP_ST_HOT_STANDBY",
    "KR_LACP_ST_ATTACHED_TO_AGGREGATOR",
    "KR_LACP_ST_WAIT_HW_PROGRAMMING_RX",
    "KR_LACP_ST_COLLECTING",
    "KR_LACP_ST_WAIT_HW_PROGRAMMING_TX",
    "KR_LACP_ST_COLLECTING_AND_DISTRIBUTING",
};

// Events 0 to 14 are the library's own; none has a row here.
const char *const kr_lacp_fsm_event_names[KR_LACP_FSM_EVENTS] = {
    "KR_FSM_EV_NONE", "KR_FSM_EV_1", "KR_FSM_EV_2", "KR_FSM_EV_3", "KR_FSM_EV_4", "KR_FSM_EV_5", "KR_FSM_EV_6",
    "KR_FSM_EV_7", "KR_FSM_EV_8", "KR_FSM_EV_9", "KR_FSM_EV_10", "KR_FSM_EV_11", "KR_FSM_EV_12", "KR_FSM_EV_13",
    "KR_FSM_EV_14",
    "KR_LACP_EV_LACP_ENABLED_AND_PORT_UP",
    "KR_LACP_EV_LACP_DOWN_OR_PORT_DOWN",
    "KR_LACP_EV_PARTNER_TIMED_OUT",
    "KR_LACP_EV_TRANSMIT_TIMER_EXPIRED",
    "KR_LACP_EV_AGGREGATOR_UNSELECTED",
    "KR_LACP_EV_PARTNER_PORT_OR_LOCAL_PORT_NOT_AGGREGATABLE",
    "KR_LACP_EV_PARTNER_PDU_OUT_OF_SYNC",
    "KR_LACP_EV_PARTNER_PDU_IN_SYNC",
    "KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_DISABLED",
    "KR_LACP_EV_PARTNER_PDU_SYNC_COLL_DISABLED_DIST_ENABLED",
    "KR_LACP_EV_PARTNER_PDU_SYNC_COLL_ENABLED_DIST_ENABLED",
    "KR_LACP_EV_LOCAL_OR_PARTNER_MISCONFIGURATION",
    "KR_LACP_EV_PORT_SELECTED_MEMBER_FOR_AGGREGATION",
    "KR_LACP_EV_PORT_SELECTED_AS_HOT_STANDBY_FOR_AGGREGATION",
    "KR_LACP_EV_PORT_PRIORITY_CHANGED",
    "KR_LACP_EV_PARTNER_SYNC_TIMED_OUT",
    "",
    "KR_LACP_EV_PARTNER_HW_TIMED_OUT",
    "KR_LACP_EV_MISCONFIGURATION_CLEARED",
    "KR_LACP_EV_HW_PROGRAMMING_RX_DONE",
    "KR_LACP_EV_HW_PROGRAMMING_TX_DONE",
    "KR_LACP_EV_HW_DISABLE_TX_DONE",
    "KR_LACP_EV_HW_DISABLE_TX_FAILED",
    "KR_LACP_EV_HW_PROGRAMMING_TIMER_EXPIRED",
};

const kr_fsm_state_table_t kr_lacp_fsm_state_table = {
    "lacp", kr_lacp_fsm_event_names, kr_lacp_fsm_state_names, KR_LACP_FSM_STATES, KR_LACP_FSM_EVENTS,
    kr_lacp_fsm_active_state_array,
};
